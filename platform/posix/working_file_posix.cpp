/*
 * Opens, creates and writes files by path, refusing those whose kind, link count, owner or folder
 * breaks the rules. CreateFresh and CreateBeside judge the target through ReplaceProblem and then
 * make a file with CreateNew; OpenForAppend tries CreateNew first and turns to OpenRegular when
 * the name is taken. Each open returns either a descriptor, which the caller must close, or an
 * errno with a readable reason. WriteAll then puts bytes through such a descriptor and reports
 * failure through errno.
 */
#include "platform/posix/working_file_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/posix/posix_common.h"
#include "platform/test_hooks.h"
#include "platform/write_faults.h"

namespace platform::posix {
namespace {

constexpr mode_t kNewFileMode = 0644;

// What is at the path instead of a regular file, for a refusal's message.
std::string KindOf(const struct stat& info) {
  if (S_ISLNK(info.st_mode)) return "a symbolic link";
  if (S_ISDIR(info.st_mode)) return "a folder";
  if (S_ISFIFO(info.st_mode)) return "a FIFO";
  if (S_ISSOCK(info.st_mode)) return "a socket";
  if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) return "a device";
  return "not a regular file";
}

std::string NotRegular(const struct stat& info) {
  std::string kind = KindOf(info);
  // Kinds starting with "a " are wrapped, giving "it is a FIFO, not a regular file"; the fallback
  // "not a regular file" already reads as a reason and passes unchanged.
  return kind.rfind("a ", 0) == 0 ? "it is " + kind + ", not a regular file" : kind;
}

// Why a file of this kind, links and owner is not used, or "".
std::string Problem(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return NotRegular(info);
  if (info.st_nlink != 1)
    return "it has " + std::to_string(info.st_nlink) + " links (a hard link to a file elsewhere), not one";
  const uid_t self = ::geteuid();
  if (info.st_uid != self && info.st_uid != 0)
    return "it belongs to user " + std::to_string(info.st_uid) + ", not to this program's user " +
           std::to_string(self);
  return "";
}

std::string FolderOf(const std::string& native) {
  const std::size_t slash = native.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return native.substr(0, slash);
}

// Why no file is made in the folder of native, or "".
std::string FolderProblem(const std::string& native) {
  const std::string folder = FolderOf(native);
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return "";  // the open says why
  // Mode 0777 is refused, while 1777, as /tmp usually has, passes because of its sticky bit.
  if ((info.st_mode & S_IWOTH) != 0 && (info.st_mode & S_ISVTX) == 0)
    return "its folder \"" + folder + "\" is writable by other users and has no sticky bit";
  return "";
}

OpenedFile Refused(int error, std::string reason) {
  OpenedFile opened;
  opened.error = error;
  opened.reason = std::move(reason);
  return opened;
}

// A new file at native, made here and now (O_EXCL), 0644.
OpenedFile CreateNew(const std::string& native) {
  // The umask can only take bits from the mode given here, so the file starts at 0600 and the
  // fchmod below, which ignores the umask, sets the final mode.
  const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Saved first, because the lstat below may overwrite errno.
    const int error = errno;
    struct stat info {};
    if (error == EEXIST && ::lstat(native.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      return Refused(error, NotRegular(info));
    return Refused(error, ErrnoText(error));
  }
  // On failure the file just made is removed again, so no empty file stays under the name.
  if (::fchmod(fd, kNewFileMode) != 0) {
    const int error = errno;
    ::close(fd);
    ::unlink(native.c_str());
    return Refused(error, ErrnoText(error));
  }
  OpenedFile opened;
  opened.fd = fd;
  return opened;
}

// Shared by all threads, so two calls in one process get different temporary names.
std::atomic<unsigned> temporaryCounter{0};

}  // namespace

OpenedFile OpenRegular(const std::string& native, int flags) {
  test_hooks::Reach(test_hooks::Point::FileOpen, native);
  const int fd = ::open(native.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    // Only to name what is there; nothing is opened on this answer.
    struct stat info {};
    // O_NOFOLLOW makes the open of a symbolic link fail with a bare errno; the lstat lets the
    // reason name the link instead.
    if (error != ENOENT && ::lstat(native.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
      return Refused(error, NotRegular(info));
    return Refused(error, ErrnoText(error));
  }
  struct stat info {};
  // Asks the descriptor, not the path, so the file judged is the one opened even if the name has
  // been given to another since.
  if (::fstat(fd, &info) != 0) {
    const int error = errno;
    ::close(fd);
    return Refused(error, ErrnoText(error));
  }
  if (std::string problem = Problem(info); !problem.empty()) {
    ::close(fd);
    // A folder can be opened read-only without error, so EISDIR is set here by hand; the other
    // refusals have no errno of their own and get EINVAL.
    return Refused(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, std::move(problem));
  }
  OpenedFile opened;
  opened.fd = fd;
  return opened;
}

std::string ReplaceProblem(const std::string& native) {
  if (std::string problem = FolderProblem(native); !problem.empty()) return problem;
  struct stat info {};
  if (::lstat(native.c_str(), &info) != 0) return "";  // nothing there, or the create says why
  return Problem(info);
}

OpenedFile CreateFresh(const std::string& native) {
  if (std::string problem = ReplaceProblem(native); !problem.empty()) return Refused(EACCES, std::move(problem));
  // ENOENT is fine: there was nothing to replace. If something takes the name after this, O_EXCL
  // in CreateNew makes the call fail rather than open it.
  if (::unlink(native.c_str()) != 0 && errno != ENOENT) {
    const int error = errno;
    return Refused(error, ErrnoText(error));
  }
  return CreateNew(native);
}

OpenedFile CreateBeside(const std::string& native, std::string& temporary) {
  if (std::string problem = ReplaceProblem(native); !problem.empty()) return Refused(EACCES, std::move(problem));
  const std::size_t slash = native.rfind('/');
  const std::string name = slash == std::string::npos ? native : native.substr(slash + 1);
  for (int attempt = 0;; ++attempt) {
    // For /data/out.xml in process 1234 with the counter at 0 this gives
    // /data/.out.xml.1234.0.tmp. Staying in the same folder lets a later rename replace the target
    // in one step.
    temporary = (slash == std::string::npos ? std::string() : native.substr(0, slash + 1)) + "." + name + "." +
                std::to_string(::getpid()) + "." + std::to_string(temporaryCounter.fetch_add(1)) + ".tmp";
    OpenedFile opened = CreateNew(temporary);
    // Only a taken name is worth another try, with the next counter value; attempt 100, the 101st
    // try, returns its error. The path is cleared on failure, so the caller has no name to clean
    // up.
    if (opened.fd >= 0 || opened.error != EEXIST || attempt == 100) {
      if (opened.fd < 0) temporary.clear();
      return opened;
    }
  }
}

OpenedFile OpenForAppend(const std::string& native) {
  if (std::string problem = FolderProblem(native); !problem.empty()) return Refused(EACCES, std::move(problem));
  OpenedFile opened = CreateNew(native);
  // No O_CREAT here: if the file vanishes between the two opens, the result is ENOENT.
  if (opened.fd < 0 && opened.error == EEXIST) opened = OpenRegular(native, O_WRONLY | O_APPEND);
  if (opened.fd >= 0) {
    // Appended to with blocking writes, as any standard output.
    const int flags = ::fcntl(opened.fd, F_GETFL);
    // F_SETFL replaces the status flags, hence the start from the current ones. O_APPEND is added
    // because CreateNew opens without it.
    if (flags >= 0) ::fcntl(opened.fd, F_SETFL, (flags & ~O_NONBLOCK) | O_APPEND);
  }
  return opened;
}

bool WriteAll(int fd, const std::string& native, const char* bytes, std::size_t size) {
  if (size > 0) {
    // An empty write never meets a test's fault, and succeeds without touching the descriptor.
    if (std::optional<WriteFault> fault = write_faults::FaultFor(FromNativePath(native))) {
      errno = *fault == WriteFault::DiskFull ? ENOSPC : *fault == WriteFault::ReadOnly ? EROFS : EIO;
      return false;
    }
  }
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A write may take only part: of 10 bytes with 4 written, the next round sends the remaining
    // 6. After a later failure the earlier bytes stay in the file.
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace platform::posix
