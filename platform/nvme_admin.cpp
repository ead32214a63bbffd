// NVMe admin commands (nvme_admin.h): the front of every world's backend.
// Each call goes to the backend in force; a drive the device list names is
// checked first: its controller's serial (Identify Controller bytes 4-23)
// must be the listed one (drive_list.h). Then the drive number (no drive
// is numbered above 255) and the self-test code are checked here for every
// backend, and the self-test's requests reach their hook point
// (test_hooks.h) and the fault the world gives them by name.
#include "platform/nvme_admin.h"

#include <optional>
#include <string>

#include "platform/drive_failure.h"
#include "platform/drive_list.h"
#include "platform/service_backends.h"
#include "platform/test_hooks.h"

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

// The listed drive's check, then the drive number's.
DWORD CheckDrive(std::uint32_t diskNumber) {
  if (const DWORD error = CheckListed(diskNumber); error != ERROR_SUCCESS) return error;
  ClearLastDriveFailure();
  return diskNumber > 255 ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

// A self-test request's hook point, then the fault the world gives it.
DWORD Admit(const backends::NvmeAdminBackend& admin, std::uint32_t diskNumber, const char* request) {
  test_hooks::Reach(test_hooks::Point::DriveRequest, request);
  const std::optional<devices::RequestFault> fault = admin.FaultOf(diskNumber, request);
  if (!fault) return ERROR_SUCCESS;
  if (fault->detail) SetLastDriveFailure(*fault->detail);
  return fault->error;
}

}  // namespace

DWORD ReadNvmeIdentifyController(std::uint32_t diskNumber, NvmeIdentifyData& data) {
  data.fill(0);
  if (const DWORD error = CheckDrive(diskNumber); error != ERROR_SUCCESS) return error;
  return backends::NvmeAdmin().ReadIdentifyController(diskNumber, data);
}

DWORD ReadNvmeHealthLog(std::uint32_t diskNumber, NvmeHealthLog& page) {
  page.fill(0);
  if (const DWORD error = CheckDrive(diskNumber); error != ERROR_SUCCESS) return error;
  return backends::NvmeAdmin().ReadHealthLog(diskNumber, page);
}

DWORD ReadNvmeSelfTestLog(std::uint32_t diskNumber, NvmeSelfTestLog& page) {
  page.fill(0);
  if (const DWORD error = CheckDrive(diskNumber); error != ERROR_SUCCESS) return error;
  const backends::NvmeAdminBackend& admin = backends::NvmeAdmin();
  if (const DWORD error = Admit(admin, diskNumber, "nvmeSelfTestLog"); error != ERROR_SUCCESS) return error;
  return admin.ReadSelfTestLog(diskNumber, page);
}

DWORD SendNvmeDeviceSelfTest(std::uint32_t diskNumber, std::uint8_t code) {
  if (const DWORD error = CheckListed(diskNumber); error != ERROR_SUCCESS) return error;
  ClearLastDriveFailure();
  if (code != kNvmeShortSelfTest && code != kNvmeExtendedSelfTest && code != kNvmeAbortSelfTest)
    return ERROR_INVALID_PARAMETER;
  if (diskNumber > 255) return ERROR_FILE_NOT_FOUND;
  const backends::NvmeAdminBackend& admin = backends::NvmeAdmin();
  const char* request = code == kNvmeAbortSelfTest ? "nvmeAbortSelfTest" : "nvmeDeviceSelfTest";
  if (const DWORD error = Admit(admin, diskNumber, request); error != ERROR_SUCCESS) return error;
  return admin.DeviceSelfTest(diskNumber, code);
}

}  // namespace platform
