// Drives and drive requests (drive.h): the system's calls, with the opened
// drive entered in our handle table so that CloseHandle takes it like any
// other handle.
//
// A failed DeviceIoControl gives only the system's error code
// (GetLastError): the SMART requests carry no sense data, and the driver's
// status in the reply is the caller's to read. So LastDriveFailure
// (drive_failure.h) stays empty here; only a SCSI or ATA pass-through
// reply, which this backend does not send, would give more.

#include "platform/drive.h"
#include "platform/service_backends.h"
#include "platform/win32/handle_table_win32.h"

#include <windows.h>

namespace platform {
namespace {

// Opens drives through the system and gives callers handle table values in place of the system's
// handles. CreateFileW registers each opened drive as a Device, and DeviceIoControl and Owns look
// the value up again through HandleUse and accept only that kind. Failures are reported by the
// return value, with the reason in the last error.
HANDLE FailOpen(::DWORD error) {
  ::SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

class SystemDriveBackend final : public backends::DriveBackend {
 public:
  bool Real() const override { return true; }

  HANDLE CreateFileW(const char16_t* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                     SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                     DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) const override {
    // A template would be one of our values; drives take none.
    if (lpFileName == nullptr || hTemplateFile != nullptr) return FailOpen(ERROR_INVALID_PARAMETER);
    ::SECURITY_ATTRIBUTES security{};
    ::SECURITY_ATTRIBUTES* securityPointer = nullptr;
    // Null stays null, which gives the system's default security and a handle that children do not
    // inherit.
    if (lpSecurityAttributes != nullptr) {
      security.nLength = sizeof security;
      security.lpSecurityDescriptor = lpSecurityAttributes->lpSecurityDescriptor;
      security.bInheritHandle = lpSecurityAttributes->bInheritHandle;
      securityPointer = &security;
    }
    ::HANDLE system = ::CreateFileW(reinterpret_cast<const wchar_t*>(lpFileName), dwDesiredAccess, dwShareMode,
                                    securityPointer, dwCreationDisposition, dwFlagsAndAttributes, nullptr);
    if (system == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
    HANDLE value = win32::AddHandle(win32::HandleKind::Device, system);
    // The table did not take the handle, so it is closed here or it would leak. The error is set
    // after the close, which could otherwise change it.
    if (value == nullptr) {
      ::CloseHandle(system);
      return FailOpen(ERROR_NOT_ENOUGH_MEMORY);
    }
    return value;
  }

  BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, void* lpInBuffer, DWORD nInBufferSize,
                       void* lpOutBuffer, DWORD nOutBufferSize, DWORD* lpBytesReturned) const override {
    win32::HandleUse use(hDevice);
    // A value of another kind, such as a pipe end, is refused before it reaches the system.
    if (!use.Is(win32::HandleKind::Device)) {
      ::SetLastError(ERROR_INVALID_HANDLE);
      return 0;
    }
    ::DWORD returned = 0;
    // The null OVERLAPPED makes the call wait for the result. The byte count is written on failure
    // as well as success, so lpBytesReturned must not be null.
    BOOL ok = ::DeviceIoControl(use.system(), dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer,
                                nOutBufferSize, &returned, nullptr)
                  ? 1
                  : 0;
    *lpBytesReturned = returned;
    return ok;
  }

  bool Owns(HANDLE handle) const override { return win32::HandleUse(handle).Is(win32::HandleKind::Device); }
};

}  // namespace

const backends::DriveBackend& backends::SystemDrives() {
  static const SystemDriveBackend drives;
  return drives;
}

}  // namespace platform
