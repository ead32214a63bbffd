// The drive calls of drive.h (CreateFileW on "\\.\PHYSICALDRIVE<n>",
// DeviceIoControl) over a world's drive provider (drive_provider.h): the
// one place where their arguments, request records and reply buffers are
// read and written (drive_requests.h), where the handle object is made, and
// where each request reaches its hook point (test_hooks.h) and the fault
// the world gives it by name. The Linux drives and the simulated machine's
// each have one front over their provider; the Windows build's own drives
// go to the system's calls, which decode them themselves. Platform-internal.
#pragma once

#include "platform/devices/drive_provider.h"
#include "platform/service_backends.h"

namespace platform::devices {

class DriveFront final : public backends::DriveBackend {
 public:
  explicit DriveFront(const DriveProvider& provider) : provider_(provider) {}

  bool Real() const override { return true; }
  HANDLE CreateFileW(const char16_t* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                     SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                     DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) const override;
  BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, void* lpInBuffer, DWORD nInBufferSize,
                       void* lpOutBuffer, DWORD nOutBufferSize, DWORD* lpBytesReturned) const override;
  // A drive this front opened, not another front's.
  bool Owns(HANDLE handle) const override;

 private:
  const DriveProvider& provider_;
};

}  // namespace platform::devices
