// NVMe admin reads (nvme_admin.h): each call goes to the backend in force.
// A drive the device list names is checked first: its controller's serial
// (Identify Controller bytes 4-23) must be the listed one (drive_list.h).
#include "platform/nvme_admin.h"

#include <optional>
#include <string>

#include "platform/drive_failure.h"
#include "platform/drive_list.h"
#include "platform/service_backends.h"

namespace platform {
namespace {

std::string SerialOf(const NvmeIdentifyData& data) { return std::string(data.begin() + 4, data.begin() + 24); }

// ERROR_DRIVE_CHANGED when the number's drive is not the listed one; else
// ERROR_SUCCESS (a drive that does not answer Identify is left to the call,
// which fails alike).
DWORD CheckListed(std::uint32_t diskNumber) {
  ClearLastDriveFailure();
  if (diskNumber > 255) return ERROR_SUCCESS;
  const std::optional<ListedDrive> listed = ListedDriveOf(static_cast<int>(diskNumber));
  if (!listed || listed->identity.serial.empty()) return ERROR_SUCCESS;
  NvmeIdentifyData data{};
  if (backends::NvmeAdmin().ReadIdentifyController(diskNumber, data) != ERROR_SUCCESS) return ERROR_SUCCESS;
  return SerialMatches(listed->identity, SerialOf(data)) ? ERROR_SUCCESS : ERROR_DRIVE_CHANGED;
}

}  // namespace

DWORD ReadNvmeIdentifyController(std::uint32_t diskNumber, NvmeIdentifyData& data) {
  data.fill(0);
  if (const DWORD error = CheckListed(diskNumber); error != ERROR_SUCCESS) return error;
  ClearLastDriveFailure();
  return backends::NvmeAdmin().ReadIdentifyController(diskNumber, data);
}

DWORD ReadNvmeHealthLog(std::uint32_t diskNumber, NvmeHealthLog& page) {
  page.fill(0);
  if (const DWORD error = CheckListed(diskNumber); error != ERROR_SUCCESS) return error;
  ClearLastDriveFailure();
  return backends::NvmeAdmin().ReadHealthLog(diskNumber, page);
}

DWORD ReadNvmeSelfTestLog(std::uint32_t diskNumber, NvmeSelfTestLog& page) {
  page.fill(0);
  if (const DWORD error = CheckListed(diskNumber); error != ERROR_SUCCESS) return error;
  ClearLastDriveFailure();
  return backends::NvmeAdmin().ReadSelfTestLog(diskNumber, page);
}

DWORD SendNvmeDeviceSelfTest(std::uint32_t diskNumber, std::uint8_t code) {
  if (const DWORD error = CheckListed(diskNumber); error != ERROR_SUCCESS) return error;
  ClearLastDriveFailure();
  return backends::NvmeAdmin().DeviceSelfTest(diskNumber, code);
}

}  // namespace platform
