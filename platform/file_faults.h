// Things a test puts in the working folder in place of a working file, to
// show that the file services refuse them: for tests only (the layering
// check keeps it out of the library's own code).
#pragma once

#include <string>

namespace platform {

// A symbolic link at link to target (which need not exist). False where the
// system or the account cannot make one.
bool MakeSymbolicLink(const std::u16string& link, const std::u16string& target);

// A FIFO (named pipe in the folder) at path. False where the system has none.
bool MakeFifo(const std::u16string& path);

}  // namespace platform
