/*
 * Keeps a Windows-style last error for each thread next to the errno it came from, and turns
 * either into text. SetLastErrorFromErrno stores both values, while SetLastError stores a code and
 * drops the errno. LastErrorText gives the system's own wording only while the stored pair still
 * matches the code it is asked about. The path functions pass straight through to the UTF helpers.
 */
#include "platform/posix/posix_common.h"

#include <cerrno>
#include <cstring>

#include "platform/errors.h"
#include "platform/process.h"
#include "platform/utf.h"

namespace platform::posix {

namespace {

// Windows codes that types.h does not name, by their documented values.
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_BUSY = 170;
constexpr DWORD ERROR_DIR_NOT_EMPTY = 145;
constexpr DWORD ERROR_FILENAME_EXCED_RANGE = 206;
constexpr DWORD ERROR_WRITE_PROTECT = 19;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;

thread_local DWORD lastError = ERROR_SUCCESS;
// The errno the last error was made from, or 0 when it was set as a code.
thread_local int lastErrno = 0;

}  // namespace

// Several errno values share one code, so the mapping can't be reversed; that is why the errno is
// stored as well. EIO, for one, has no case and becomes 31, yet ErrnoText can still name it.
DWORD WindowsError(int errnoValue) {
  switch (errnoValue) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case EACCES:
    case EPERM:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENOMEM:
    case EAGAIN: return ERROR_NOT_ENOUGH_MEMORY;  // out of processes or threads
    case ENOEXEC: return ERROR_BAD_FORMAT;
    case EEXIST: return ERROR_FILE_EXISTS;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ENOSPC: return ERROR_DISK_FULL;
    case EBUSY: return ERROR_BUSY;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EROFS: return ERROR_WRITE_PROTECT;
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    default: return ERROR_GEN_FAILURE;
  }
}

void SetLastErrorFromErrno(int errnoValue) {
  lastError = WindowsError(errnoValue);
  lastErrno = errnoValue;
}

// Built on the first call, so code that runs during static initialisation can lock it too.
std::mutex& EnvironmentMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string NativePath(const std::u16string& path) { return PathBytes(path); }

std::u16string FromNativePath(std::string_view bytes) { return PathFromBytes(bytes); }

std::string ErrnoText(int errnoValue) {
  const char* name = nullptr;
  switch (errnoValue) {
    case ENOSPC: name = "ENOSPC"; break;
    case EROFS: name = "EROFS"; break;
    case EIO: name = "EIO"; break;
    case EDQUOT: name = "EDQUOT"; break;
    case EMFILE: name = "EMFILE"; break;
    case ENFILE: name = "ENFILE"; break;
    case EAGAIN: name = "EAGAIN"; break;
    case ENOMEM: name = "ENOMEM"; break;
    case EACCES: name = "EACCES"; break;
    case EPERM: name = "EPERM"; break;
    case EFBIG: name = "EFBIG"; break;
    case ENAMETOOLONG: name = "ENAMETOOLONG"; break;
    default: break;
  }
  std::string text = std::strerror(errnoValue);
  if (name != nullptr) text += std::string(" (") + name + ")";
  return text;
}

}  // namespace platform::posix

namespace platform {

DWORD GetLastError() { return posix::lastError; }
void SetLastError(DWORD dwErrCode) {
  posix::lastError = dwErrCode;
  // Without this reset, an earlier errno with the same code would lend its text to this error. A
  // code saved and put back through here therefore reads as a number: ENOSPC gives 112, and after
  // SetLastError(112) the text is "error 112".
  posix::lastErrno = 0;
}

std::string LastErrorText(std::uint32_t code) {
  if (posix::lastErrno != 0 && posix::lastError == code) return posix::ErrnoText(posix::lastErrno);
  return "error " + std::to_string(code);
}

}  // namespace platform
