// The working folder's lock file over LockFileEx: an exclusive lock of its
// first byte, which the system gives back when the handle closes or the
// process ends. The handle is not inheritable.
#include <string>

#include "platform/folder_lock.h"
#include "platform/win32/system_error_win32.h"
#include "platform/win32/working_file_win32.h"

#include <windows.h>

namespace platform::folder_lock {
namespace {

constexpr ::DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

::HANDLE HandleOf(long long file) { return reinterpret_cast<::HANDLE>(static_cast<INT_PTR>(file)); }

}  // namespace

long long OpenLockFile(std::string& reason) {
  // A reparse point is refused, not followed; a lock file we may only read
  // locks as well.
  win32::OpenedFile opened =
      win32::OpenRegular(kWorkingFolderLockFile, GENERIC_READ | GENERIC_WRITE, kShareAll, OPEN_ALWAYS);
  if (opened.handle == INVALID_HANDLE_VALUE && opened.error == ERROR_ACCESS_DENIED && !opened.folder)
    opened = win32::OpenRegular(kWorkingFolderLockFile, GENERIC_READ, kShareAll, OPEN_EXISTING);
  if (opened.handle == INVALID_HANDLE_VALUE) {
    reason = "storagediag.lock: " + opened.reason;
    return -1;
  }
  return static_cast<long long>(reinterpret_cast<INT_PTR>(opened.handle));
}

Attempt TryLock(long long file, std::string& reason) {
  ::OVERLAPPED at{};
  if (::LockFileEx(HandleOf(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
    return Attempt::Taken;
  const ::DWORD error = ::GetLastError();
  if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return Attempt::Busy;
  reason = "storagediag.lock: " + win32::SystemErrorText(error);
  return Attempt::Failed;
}

void Close(long long file) {
  if (file < 0) return;
  ::OVERLAPPED at{};
  ::UnlockFileEx(HandleOf(file), 0, 1, 0, &at);
  ::CloseHandle(HandleOf(file));
}

}  // namespace platform::folder_lock
