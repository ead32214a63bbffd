/*
 * Writes the new bytes to a temporary file beside the target, syncs and closes it, then renames it
 * over the target, so that a failure at any step throws a PlatformError and leaves the old content
 * under the target's name.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/utf.h"

namespace platform {
namespace {

[[noreturn]] void Fail(const std::string& path, const char* step, int error) {
  throw PlatformError(PlatformError::Kind::FileAccess,
                      path + ": " + step + " failed: " + std::strerror(error));
}

}  // namespace

void ReplaceFileAtomically(const std::u16string& path, const std::string& bytes) {
  const std::string target = ToUtf8(path);
  const std::string temporary = target + ".tmp." + std::to_string(::getpid());
  // O_EXCL makes a name already in use fail with EEXIST instead of being overwritten.
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) Fail(temporary, "creating the temporary file", errno);
  std::size_t written = 0;
  int error = 0;
  while (written < bytes.size() && error == 0) {
    const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) written += static_cast<std::size_t>(n);
  }
  // Synced before the rename, so that the target's name is not given to bytes still unwritten.
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temporary.c_str());
    Fail(target, "writing the file", error);
  }
}

}  // namespace platform
