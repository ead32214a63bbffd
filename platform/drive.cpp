// Drives and drive requests (drive.h), answered by the backend in force.
#include "platform/drive.h"

#include "platform/process.h"
#include "platform/service_backends.h"

namespace platform {

// The path decides nothing here: the backend in force opens it, and later requests follow the
// handle instead.
HANDLE CreateFileW(const char16_t* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  return backends::Drives().CreateFileW(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                                        dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, void* lpInBuffer, DWORD nInBufferSize,
                     void* lpOutBuffer, DWORD nOutBufferSize, DWORD* lpBytesReturned, void* lpOverlapped) {
  // Checked before any backend is chosen, because the backend call below has no overlapped
  // argument and would silently drop it. On this failure the returned count is not written.
  if (lpOverlapped != nullptr || lpBytesReturned == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The handle picks the backend, so a drive opened earlier keeps its own even if another is now
  // in force.
  return backends::DrivesOf(hDevice).DeviceIoControl(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize,
                                                     lpOutBuffer, nOutBufferSize, lpBytesReturned);
}

}  // namespace platform
