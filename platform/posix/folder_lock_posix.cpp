// The working folder's lock file over flock: a lock of the open file, which
// the kernel gives back when the descriptor closes or the process ends. The
// descriptor is not inherited (the engine must not keep the folder locked).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/folder_lock.h"
#include "platform/posix/posix_common.h"

namespace platform::folder_lock {
namespace {

std::string ErrorText(int error) {
  if (error == ELOOP) return "it is a symbolic link, not a regular file";
  return std::generic_category().message(error);
}

}  // namespace

long long OpenLockFile(std::string& reason) {
  const std::string name = posix::NativePath(kWorkingFolderLockFile);
  // Never follows a link, never waits on a FIFO; a lock file another user
  // made (and we may only read) locks as well.
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = ::open(name.c_str(), O_RDWR | O_CREAT | flags, 0644);
  if (fd < 0 && (errno == EACCES || errno == EROFS)) fd = ::open(name.c_str(), O_RDONLY | flags);
  if (fd < 0) {
    reason = name + ": " + ErrorText(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    reason = name + ": it is not a regular file";
    return -1;
  }
  return fd;
}

Attempt TryLock(long long file, std::string& reason) {
  if (::flock(static_cast<int>(file), LOCK_EX | LOCK_NB) == 0) return Attempt::Taken;
  if (errno == EWOULDBLOCK || errno == EINTR) return Attempt::Busy;
  reason = posix::NativePath(kWorkingFolderLockFile) + ": " + ErrorText(errno);
  return Attempt::Failed;
}

void Close(long long file) {
  if (file < 0) return;
  ::flock(static_cast<int>(file), LOCK_UN);
  ::close(static_cast<int>(file));
}

}  // namespace platform::folder_lock
