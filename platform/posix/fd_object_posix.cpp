#include "platform/posix/fd_object_posix.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>

#include "platform/posix/posix_common.h"
#include "platform/process.h"

namespace platform::posix {

namespace {

void CloseQuietly(int fd) {
  if (fd >= 0) ::close(fd);  // close is never retried on Linux, even after EINTR
}

// Keeps a write to a pipe whose reader is gone from killing the process:
// SIGPIPE is blocked on this thread for the write, and one it raised is
// taken back before the mask is restored. Nothing changes process-wide.
class SigpipeGuard {
 public:
  SigpipeGuard() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    sigset_t pending;
    sigemptyset(&pending);
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &previous_);
  }
  ~SigpipeGuard() {
    if (raised_ && !wasPending_) {
      timespec zero{};
      while (sigtimedwait(&pipeSet_, nullptr, &zero) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeGuard(const SigpipeGuard&) = delete;
  SigpipeGuard& operator=(const SigpipeGuard&) = delete;
  void Raised() { raised_ = true; }

 private:
  sigset_t pipeSet_;
  sigset_t previous_;
  bool wasPending_ = false;
  bool raised_ = false;
};

bool IsPipeLike(int fd) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode));
}

}  // namespace

FdObject::FdObject(Kind kind, int fd, bool ownsFd, int wakeFd)
    : kind_(kind), fd_(fd), ownsFd_(ownsFd), wakeFd_(wakeFd) {}

std::shared_ptr<FdObject> FdObject::Create(Kind kind, int fd, bool ownsFd) {
  int wakeFd = -1;
  if (kind == Kind::PipeRead) {
    wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
      SetLastErrorFromErrno(errno);
      if (ownsFd) CloseQuietly(fd);
      return nullptr;
    }
  }
  try {
    return std::make_shared<FdObject>(kind, fd, ownsFd, wakeFd);
  } catch (const std::bad_alloc&) {
    CloseQuietly(wakeFd);
    if (ownsFd) CloseQuietly(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

FdObject::~FdObject() {
  CloseQuietly(wakeFd_);
  if (ownsFd_) CloseQuietly(fd_);
}

int FdObject::InheritableDescriptor() const { return fd_; }

void FdObject::OnClose() { AbandonReads(); }

void FdObject::AbandonReads() {
  if (wakeFd_ < 0) return;
  if (!aborted_.exchange(true)) {
    std::uint64_t one = 1;
    // Cannot fail short of a counter overflow, which one write never makes.
    [[maybe_unused]] ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
}

BOOL FdObject::Read(void* buffer, DWORD size, DWORD* got) {
  if (got) *got = 0;
  if (kind_ == Kind::PipeWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!buffer && size > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return kind_ == Kind::PipeRead ? ReadPipe(buffer, size, got) : ReadPlain(buffer, size, got);
}

BOOL FdObject::ReadPipe(void* buffer, DWORD size, DWORD* got) {
  std::lock_guard serial(readMutex_);
  for (;;) {
    if (aborted_.load()) {
      SetLastError(ERROR_OPERATION_ABORTED);
      return FALSE;
    }
    if (size == 0) return TRUE;
    pollfd watch[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    if (::poll(watch, 2, -1) < 0) {
      if (errno == EINTR) continue;
      SetLastErrorFromErrno(errno);
      return FALSE;
    }
    if (watch[1].revents != 0) continue;  // the abort check above answers
    if (watch[0].revents == 0) continue;
    ssize_t n = ::read(fd_, buffer, size);
    if (n > 0) {
      if (got) *got = static_cast<DWORD>(n);
      return TRUE;
    }
    if (n == 0) {
      SetLastError(ERROR_BROKEN_PIPE);  // every write end is closed
      return FALSE;
    }
    if (errno == EINTR || errno == EAGAIN) continue;
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
}

BOOL FdObject::ReadPlain(void* buffer, DWORD size, DWORD* got) {
  if (size == 0) return TRUE;
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n > 0) {
      if (got) *got = static_cast<DWORD>(n);
      return TRUE;
    }
    if (n == 0) {
      // End of file: a pipe reports it as broken, a file as a read of 0.
      if (IsPipeLike(fd_)) {
        SetLastError(ERROR_BROKEN_PIPE);
        return FALSE;
      }
      return TRUE;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      // A standard handle someone made non-blocking: wait for data.
      pollfd watch{fd_, POLLIN, 0};
      ::poll(&watch, 1, -1);
      continue;
    }
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
}

BOOL FdObject::Write(const void* buffer, DWORD size, DWORD* written) {
  if (written) *written = 0;
  if (kind_ == Kind::PipeRead) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (!buffer && size > 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  SigpipeGuard sigpipe;
  const char* bytes = static_cast<const char*>(buffer);
  DWORD done = 0;
  while (done < size) {
    ssize_t n = ::write(fd_, bytes + done, size - done);
    if (n >= 0) {
      done += static_cast<DWORD>(n);
      if (written) *written = done;
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      pollfd watch{fd_, POLLOUT, 0};
      ::poll(&watch, 1, -1);
      continue;
    }
    if (errno == EPIPE) {
      sigpipe.Raised();
      SetLastError(ERROR_NO_DATA);  // the reader is gone: "The pipe is being closed"
      return FALSE;
    }
    SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

}  // namespace platform::posix
