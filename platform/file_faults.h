// Things a test puts in the working folder in place of a working file, to
// show that the file services refuse them, and write failures a test
// brings about: for tests only (the layering check keeps it out of the
// library's own code).
#pragma once

#include <string>

namespace platform {

// A symbolic link at link to target (which need not exist). False where the
// system or the account cannot make one.
bool MakeSymbolicLink(const std::u16string& link, const std::u16string& target);

// A FIFO (named pipe in the folder) at path. False where the system has none.
bool MakeFifo(const std::u16string& path);

// A second name (hard link) at link for the file target. False where the
// system or the file system cannot make one.
bool MakeHardLink(const std::u16string& link, const std::u16string& target);

// Gives the file to another user (on POSIX the user "nobody", 65534), as a
// file another user put in the working folder would be. False where the
// account cannot (not root) or the system has no owners to check (Windows).
bool GiveToAnotherUser(const std::u16string& path);

// How a write fails.
enum class WriteFault {
  DiskFull,  // ENOSPC, ERROR_DISK_FULL
  ReadOnly,  // EROFS, ERROR_WRITE_PROTECT
  IoError,   // EIO, ERROR_IO_DEVICE
};

// While the object lives, every write of this process to a file whose path
// ends with nameEnd fails with the fault, as the system's write would: the
// file is made, its bytes are not written. So a test shows a full disk
// without filling one.
class ScopedWriteFault {
 public:
  ScopedWriteFault(std::u16string nameEnd, WriteFault fault);
  ~ScopedWriteFault();
  ScopedWriteFault(const ScopedWriteFault&) = delete;
  ScopedWriteFault& operator=(const ScopedWriteFault&) = delete;
};

// A small file system of its own at the folder (made here), full or
// read-only, while the object lives: a real full disk, where the account may
// mount one (root on Linux). Mounted() is false elsewhere (Windows, other
// accounts), and a test then passes over its case.
class ScopedFileSystem {
 public:
  enum class State { Full, ReadOnly };
  ScopedFileSystem(const std::u16string& folder, State state);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::u16string folder_;
  bool mounted_ = false;
};

}  // namespace platform
