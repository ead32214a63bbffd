// Drives on Linux (drive.h): the system's own are not reached yet, so this
// backend only holds their place; the simulated machine answers instead
// (services.h). Without the simulation no drive opens.
#include "platform/process.h"
#include "platform/service_backends.h"

namespace platform {
namespace {

class NoDriveBackend final : public backends::DriveBackend {
 public:
  bool Real() const override { return false; }

  HANDLE CreateFileW(const char16_t* /*lpFileName*/, DWORD /*dwDesiredAccess*/, DWORD /*dwShareMode*/,
                     SECURITY_ATTRIBUTES* /*lpSecurityAttributes*/, DWORD /*dwCreationDisposition*/,
                     DWORD /*dwFlagsAndAttributes*/, HANDLE /*hTemplateFile*/) const override {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }

  BOOL DeviceIoControl(HANDLE /*hDevice*/, DWORD /*dwIoControlCode*/, void* /*lpInBuffer*/, DWORD /*nInBufferSize*/,
                       void* /*lpOutBuffer*/, DWORD /*nOutBufferSize*/, DWORD* /*lpBytesReturned*/) const override {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }

  bool Owns(HANDLE /*handle*/) const override { return false; }
};

}  // namespace

const backends::DriveBackend& backends::SystemDrives() {
  static const NoDriveBackend drives;
  return drives;
}

}  // namespace platform
