// Finds the program a command line names, the way CreateProcessW does.
#pragma once

#include <string>

#include "platform/types.h"

namespace platform::posix {

// The first word of a command line to the path of the program to execute:
// ".exe" is added when its last component has no extension; a word with a
// path separator ('/' or '\\', taken as '/') is used as a path, any other
// is looked up in the running executable's folder, then the current
// directory, then each folder of PATH. Returns ERROR_SUCCESS with *path
// set, ERROR_FILE_NOT_FOUND when nothing is found, ERROR_ACCESS_DENIED when
// what is found cannot be executed.
DWORD FindProgram(const std::u16string& firstWord, std::string* path);

// The program at a full path (CreateProcessW's application name): no
// search, no extension added. ERROR_SUCCESS, ERROR_FILE_NOT_FOUND or
// ERROR_ACCESS_DENIED as for FindProgram.
DWORD CheckProgramPath(const std::string& path);

// The folder of the running executable (no trailing separator).
std::string ExecutableFolder();

// The folder of the file (shared library or executable) this code was
// loaded from, or "" when it cannot be told.
std::string ModuleFolder();

}  // namespace platform::posix
