// Closing our handles and their inheritance flag (handle_table_win32.h).

#include "platform/process.h"
#include "platform/win32/handle_table_win32.h"

#include <windows.h>

namespace platform {
namespace {

BOOL Fail(::DWORD error) {
  ::SetLastError(error);
  return 0;
}

}  // namespace

// A value already closed and an object that may not be closed here fail alike, with
// ERROR_INVALID_HANDLE.
BOOL CloseHandle(HANDLE hObject) { return win32::CloseValue(hObject) ? 1 : Fail(ERROR_INVALID_HANDLE); }

BOOL SetHandleInformation(HANDLE hObject, DWORD dwMask, DWORD dwFlags) {
  // Counts as a call in flight until return, so a CloseHandle on another thread cannot close the
  // system handle under the call below.
  win32::HandleUse use(hObject);
  if (!use.IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  // The system's error survives, since the destructor of `use` restores it.
  return ::SetHandleInformation(use.system(), dwMask, dwFlags) ? 1 : 0;
}

BOOL GetHandleInformation(HANDLE hObject, DWORD* lpdwFlags) {
  if (lpdwFlags == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  win32::HandleUse use(hObject);
  if (!use.IsOpen()) return Fail(ERROR_INVALID_HANDLE);
  ::DWORD flags = 0;
  // On failure the caller's flags stay unwritten.
  if (!::GetHandleInformation(use.system(), &flags)) return 0;
  *lpdwFlags = flags;
  return 1;
}

}  // namespace platform
