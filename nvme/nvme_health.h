// The values of a drive's NVMe health log (log page 02h) as the
// device-query library's health object gives them, taken in one reading:
// the SMART data log's NVMe report prints each as it takes it, and keeps
// the record (CStorageDiag::LastNvmeHealth), so that a caller that shows
// or judges the values after the log run reads the log no second time.
#pragma once

#include <cstdint>

#include "nvme/vesk_array.h"

namespace vesk::tarnix::nvme {
class IHealthInfo;
}

struct NvmeHealthRecord {
  std::uint8_t criticalWarning = 0;       // the byte
  std::int32_t compositeTemperature = 0;  // degrees Celsius; -273 when not reported
  std::uint8_t availableSpare = 0;
  std::uint8_t availableSpareThreshold = 0;
  std::uint8_t percentageUsed = 0;
  vesk::Carray<16> dataUnitsRead{};
  vesk::Carray<16> dataUnitsWritten{};
  vesk::Carray<16> hostReadCommands{};
  vesk::Carray<16> hostWriteCommands{};
  vesk::Carray<16> controllerBusyTime{};
  vesk::Carray<16> powerCycles{};
  vesk::Carray<16> powerOnHours{};
  vesk::Carray<16> unsafeShutdowns{};
  vesk::Carray<16> mediaAndDataIntegrityErrors{};
  vesk::Carray<16> errorInformationLogEntries{};
  std::uint32_t warningCompositeTemperatureTime = 0;
  std::uint32_t criticalCompositeTemperatureTime = 0;
  std::int32_t temperatureSensors[8] = {};  // sensors 1 to 8, as the composite
};

// The record of a health object, its values taken in the report's order
// (an error of the library passes through).
NvmeHealthRecord NvmeHealthRecordOf(const vesk::tarnix::nvme::IHealthInfo& health);
