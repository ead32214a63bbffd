// The opens of a working file on POSIX. The working folder may hold what
// any program, or another user who can write there, put under a working
// file's name, so a file is used only when it is:
//   - a regular file: a symbolic link is not followed (O_NOFOLLOW), a FIFO
//     or device not waited on (O_NONBLOCK), a folder not taken;
//   - of one link: a hard link would make a write land in a file elsewhere;
//   - owned by the effective user or by root: a file another user made
//     could say anything and be changed after it was judged.
// A new file is made 0644 whatever the umask. A file is not written in a
// folder that other users may write without the sticky bit (there they
// could remove or rename this program's files at will).
#pragma once

#include <string>
#include <sys/types.h>

namespace platform::posix {

// An opened working file: fd >= 0, or the open's errno (ENOENT: nothing
// there; EISDIR: a folder) and why, as text.
struct OpenedFile {
  int fd = -1;
  int error = 0;
  std::string reason;
};

// Opens the regular file at native with flags (O_NOFOLLOW, O_NONBLOCK and
// O_CLOEXEC added) when it meets the rules above.
OpenedFile OpenRegular(const std::string& native, int flags);

// Makes a new file at native for writing, in place of a file there that
// meets the rules (it is removed first, so the new file shares nothing
// with it, not even an open descriptor of another process).
OpenedFile CreateFresh(const std::string& native);

// The same at a name of its own beside native (temporary), for a file that
// is written whole and then renamed to native; temporary gets its path.
OpenedFile CreateBeside(const std::string& native, std::string& temporary);

// Opens the file at native for appending, made when it is missing (--log).
OpenedFile OpenForAppend(const std::string& native);

// Why what is at native may not be replaced, or "" when nothing is there or
// a file that meets the rules.
std::string ReplaceProblem(const std::string& native);

// Writes all bytes; false with errno set when a write fails (a write fault
// a test asked for included).
bool WriteAll(int fd, const std::string& native, const char* bytes, std::size_t size);

}  // namespace platform::posix
