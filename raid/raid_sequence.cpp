// The RAID test: three checks in a fixed order, each followed by its
// progress report and a cancel point. An error of a check leaves the
// sequence before that step's report.
#include <cstdint>
#include <functional>
#include <utility>

#include "platform/test_state.h"
#include "smart/storage_diag.h"

std::int32_t CStorageDiag::RunRaidStorageTests(const char16_t* deviceId, ProgressFunction progressCb) {
  const std::pair<std::int32_t, std::function<std::int32_t()>> steps[] = {
      {33, [this] { return StorageControllerPcieStatusCheck(); }},
      {66, [this, deviceId] { return RaidVolumeHealthCheck(deviceId); }},
      {99, [this, deviceId] { return StorageDeviceNodeStatusCheck(deviceId); }},
  };
  std::int32_t result = 1;
  for (const auto& [percent, check] : steps) {
    result = check();
    if (progressCb != nullptr) progressCb(percent);
    // A cancel does not interrupt a check; it is seen here, once the
    // check and its report are done, and outweighs the check's result.
    if (Diagnostic::_cancel.load()) return 2;
    if (result == 0) return 0;
  }
  return result;
}
