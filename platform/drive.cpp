// Drives and drive requests (drive.h), answered by the backend in force.
// An open of a drive the device list names is checked: the drive behind
// the number must give the listed serial (drive_list.h).
#include "platform/drive.h"

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/drive_failure.h"
#include "platform/drive_list.h"
#include "platform/devices/drive_requests.h"
#include "platform/process.h"
#include "platform/service_backends.h"

namespace platform {
namespace {

// The serial the drive's device descriptor gives, or none when the drive
// does not answer the query (the caller's own requests then fail alike).
std::optional<std::string> DescriptorSerial(const backends::DriveBackend& drives, HANDLE drive) {
  // Asks twice: first into a bare header to learn the descriptor's size, then into a buffer of
  // that size. The zeroed query already means the device property as a standard query, since both
  // constants are 0.
  STORAGE_PROPERTY_QUERY query{};
  STORAGE_DESCRIPTOR_HEADER header{};
  DWORD returned = 0;
  // A size under the 40-byte fixed part would let the copy below read past the buffer; the 64 KiB
  // limit bounds what a reported size can make us allocate.
  if (!drives.DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &header, sizeof header,
                              &returned) ||
      header.Size < sizeof(STORAGE_DEVICE_DESCRIPTOR) || header.Size > 64 * 1024)
    return std::nullopt;
  std::vector<BYTE> descriptor(header.Size);
  if (!drives.DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, descriptor.data(),
                              header.Size, &returned))
    return std::nullopt;
  STORAGE_DEVICE_DESCRIPTOR fixed{};
  std::copy_n(descriptor.begin(), sizeof fixed, reinterpret_cast<BYTE*>(&fixed));
  std::string serial;
  // Offset 0 means no serial, and an offset past the end skips the loop; both give an empty
  // string, not none. A text without its terminator stops at the buffer's end.
  for (std::size_t i = fixed.SerialNumberOffset; fixed.SerialNumberOffset != 0 && i < descriptor.size(); ++i) {
    if (descriptor[i] == 0) break;
    serial.push_back(static_cast<char>(descriptor[i]));
  }
  return serial;
}

}  // namespace

HANDLE CreateFileW(const char16_t* lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   SECURITY_ATTRIBUTES* lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  const backends::DriveBackend& drives = backends::Drives();
  HANDLE drive = drives.CreateFileW(lpFileName, dwDesiredAccess, dwShareMode, lpSecurityAttributes,
                                    dwCreationDisposition, dwFlagsAndAttributes, hTemplateFile);
  if (drive == INVALID_HANDLE_VALUE || drive == nullptr || lpFileName == nullptr) return drive;
  const std::optional<int> number = drive_requests::DiskNumberOf(lpFileName);
  if (!number) return drive;
  const std::optional<ListedDrive> listed = ListedDriveOf(*number);
  // Without a listed serial there is nothing to compare, so the open stands as the backend
  // answered it.
  if (!listed || listed->identity.serial.empty()) return drive;
  // The descriptor queries may change the last error, so the value the open left is kept and put
  // back on success.
  const DWORD error = GetLastError();
  const std::optional<std::string> serial = DescriptorSerial(drives, drive);
  // A drive that gives no descriptor is let through; only a serial that was read and differs
  // refuses the open.
  if (!serial || SerialMatches(listed->identity, *serial)) {
    SetLastError(error);
    return drive;
  }
  CloseHandle(drive);
  // Set after CloseHandle, so that closing cannot overwrite the reason the caller reads.
  SetLastError(ERROR_DRIVE_CHANGED);
  return INVALID_HANDLE_VALUE;
}

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, void* lpInBuffer, DWORD nInBufferSize,
                     void* lpOutBuffer, DWORD nOutBufferSize, DWORD* lpBytesReturned, void* lpOverlapped) {
  if (lpOverlapped != nullptr || lpBytesReturned == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Dropped before the request, so that a drive's reason left by an earlier one is not taken for
  // this one's.
  ClearLastDriveFailure();
  return backends::DrivesOf(hDevice).DeviceIoControl(hDevice, dwIoControlCode, lpInBuffer, nInBufferSize,
                                                     lpOutBuffer, nOutBufferSize, lpBytesReturned);
}

}  // namespace platform
