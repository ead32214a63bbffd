// Events and waits over the Windows calls of the same names. A pipe read
// end stands for its pipe here too (pipe_ends_win32.h); its abandon event
// is not for callers to set or reset.

#include <memory>
#include <vector>

#include "platform/process.h"
#include "platform/win32/pipe_ends_win32.h"

#include <windows.h>

namespace platform {
namespace {

using win32::HandleUse;

BOOL Fail(::DWORD error) {
  ::SetLastError(error);
  return 0;
}

}  // namespace

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  HandleUse use(hHandle);
  if (use.IsRetired()) {
    ::SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return ::WaitForSingleObject(use.system(), dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::unique_ptr<HandleUse>> uses;
  std::vector<HANDLE> system;
  uses.reserve(nCount);
  system.reserve(nCount);
  for (DWORD i = 0; i < nCount; ++i) {
    uses.push_back(std::make_unique<HandleUse>(lpHandles[i]));
    if (uses.back()->IsRetired()) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    system.push_back(uses.back()->system());
  }
  return ::WaitForMultipleObjects(nCount, system.data(), bWaitAll, dwMilliseconds);
}

HANDLE CreateEventW(SECURITY_ATTRIBUTES* lpEventAttributes, BOOL bManualReset, BOOL bInitialState,
                    const char16_t* lpName) {
  ::SECURITY_ATTRIBUTES attributes{};
  if (lpEventAttributes != nullptr) {
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = lpEventAttributes->lpSecurityDescriptor;
    attributes.bInheritHandle = lpEventAttributes->bInheritHandle;
  }
  return ::CreateEventW(lpEventAttributes != nullptr ? &attributes : nullptr, bManualReset, bInitialState,
                        reinterpret_cast<const wchar_t*>(lpName));
}

BOOL SetEvent(HANDLE hEvent) {
  HandleUse use(hEvent);
  if (use.IsRetired() || use.pipeEnd() != nullptr) return Fail(ERROR_INVALID_HANDLE);
  return ::SetEvent(use.system()) ? 1 : 0;
}

BOOL ResetEvent(HANDLE hEvent) {
  HandleUse use(hEvent);
  if (use.IsRetired() || use.pipeEnd() != nullptr) return Fail(ERROR_INVALID_HANDLE);
  return ::ResetEvent(use.system()) ? 1 : 0;
}

}  // namespace platform
