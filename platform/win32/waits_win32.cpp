// Events and waits over the Windows calls of the same names, through our
// handles (handle_table_win32.h).

#include <memory>
#include <vector>

#include "platform/process.h"
#include "platform/win32/handle_table_win32.h"

#include <windows.h>

namespace platform {
namespace {

using win32::HandleKind;
using win32::HandleUse;

// Sets the last error and returns FALSE in one step, so that a caller sees what the Windows call
// itself would show.
BOOL Fail(::DWORD error) {
  ::SetLastError(error);
  return 0;
}

DWORD WaitFailed(::DWORD error) {
  ::SetLastError(error);
  return WAIT_FAILED;
}

}  // namespace

// Accepts an open handle of any kind, whereas SetEvent and ResetEvent insist on an event.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  HandleUse use(hHandle);
  if (!use.IsOpen()) return WaitFailed(ERROR_INVALID_HANDLE);
  return ::WaitForSingleObject(use.system(), dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr)
    return WaitFailed(ERROR_INVALID_PARAMETER);
  // Lives until the function returns, so every HandleUse is held for the whole wait, not just
  // while its system handle is looked up.
  std::vector<std::unique_ptr<HandleUse>> uses;
  std::vector<HANDLE> system;
  uses.reserve(nCount);
  system.reserve(nCount);
  for (DWORD i = 0; i < nCount; ++i) {
    uses.push_back(std::make_unique<HandleUse>(lpHandles[i]));
    // One handle that is not open fails the whole call before any waiting starts.
    if (!uses.back()->IsOpen()) return WaitFailed(ERROR_INVALID_HANDLE);
    // Keeps the caller's order, so an index in the result, such as WAIT_OBJECT_0 + 2, refers to
    // lpHandles[2].
    system.push_back(uses.back()->system());
  }
  return ::WaitForMultipleObjects(nCount, system.data(), bWaitAll, dwMilliseconds);
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES* lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    const char16_t* lpName) {
  ::SECURITY_ATTRIBUTES attributes{};
  if (lpEventAttributes != nullptr) {
    // The size is that of the system's structure; the caller's own nLength is not read.
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = lpEventAttributes->lpSecurityDescriptor;
    attributes.bInheritHandle = lpEventAttributes->bInheritHandle;
  }
  HANDLE event = ::CreateEventW(lpEventAttributes != nullptr ? &attributes : nullptr, bManualReset, bInitialState,
                                reinterpret_cast<const wchar_t*>(lpName));
  // Nothing has run since the system call, so its last error still stands for the caller.
  if (event == nullptr) return nullptr;
  HANDLE ours = win32::AddHandle(HandleKind::Event, event);
  // Without an entry in the table nobody could close the event, so it is closed here. The last
  // error is set after CloseHandle, which might change it.
  if (ours == nullptr) {
    ::CloseHandle(event);
    ::SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  }
  return ours;
}

BOOL SetEvent(HANDLE hEvent) {
  HandleUse use(hEvent);
  if (!use.Is(HandleKind::Event)) return Fail(ERROR_INVALID_HANDLE);
  return ::SetEvent(use.system()) ? 1 : 0;
}

BOOL ResetEvent(HANDLE hEvent) {
  HandleUse use(hEvent);
  if (!use.Is(HandleKind::Event)) return Fail(ERROR_INVALID_HANDLE);
  return ::ResetEvent(use.system()) ? 1 : 0;
}

}  // namespace platform
