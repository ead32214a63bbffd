// The library's objects over what the drive itself returns: its SMART /
// Health Information log page (02h), read through the platform's NVMe
// admin service (platform/nvme_admin.h). A drive reports no vendor values
// of a page this library knows, so it has no customized health
// information: that export answers null.
#pragma once

#include <cstdint>

#include "nvme/tarnix.h"
#include "tools/tarnix/object_registry.h"

namespace tarnix_drive {

using vesk::tarnix::nvme::_StandardNvmeHealthInfo;
using vesk::tarnix::nvme::IHealthInfo;

// The decoding of the page's fields.
// A two-byte Kelvin field in whole degrees Celsius: 0 (not reported) reads -273.
std::int32_t CelsiusOf(const std::uint8_t (&kelvin)[2]);
// A little-endian four-byte field.
std::uint32_t DwordOf(const std::uint8_t (&field)[4]);
// A 16-byte counter, least significant byte first, as it stands in the page.
vesk::Carray<16> CounterOf(const std::uint8_t (&field)[16]);

// IHealthInfo over a copy of the page; its bit groups come from bytes 0
// and 6 of that copy.
class PageHealthInfo final : public IHealthInfo, public tarnix_stand_in::Handed {
 public:
  explicit PageHealthInfo(const _StandardNvmeHealthInfo& page);

  const _StandardNvmeHealthInfo& Raw() const override { return page_; }
  ICriticalWarning* NewCriticalWarning() const override;
  std::int32_t CompositeTemperature() const override { return CelsiusOf(page_.compositeTemperature); }
  std::uint8_t AvailableSpare() const override { return page_.availableSpare; }
  std::uint8_t AvailableSpareThreshold() const override { return page_.availableSpareThreshold; }
  std::uint8_t PercentageUsed() const override { return page_.percentageUsed; }
  IEnduranceGroupCriticalWarningSummary* NewEnduranceGroupCriticalWarningSummary() const override;
  const vesk::Carray<16>& DataUnitsRead() const override { return counters_[0]; }
  const vesk::Carray<16>& DataUnitsWritten() const override { return counters_[1]; }
  const vesk::Carray<16>& HostReadCommands() const override { return counters_[2]; }
  const vesk::Carray<16>& HostWriteCommands() const override { return counters_[3]; }
  const vesk::Carray<16>& ControllerBusyTime() const override { return counters_[4]; }
  const vesk::Carray<16>& PowerCycles() const override { return counters_[5]; }
  const vesk::Carray<16>& PowerOnHours() const override { return counters_[6]; }
  const vesk::Carray<16>& UnsafeShutdowns() const override { return counters_[7]; }
  const vesk::Carray<16>& MediaAndDataIntegrityErrors() const override { return counters_[8]; }
  const vesk::Carray<16>& NumberOfErrorInformationLogEntries() const override { return counters_[9]; }
  std::uint32_t WarningCompositeTemperatureTime() const override {
    return DwordOf(page_.warningCompositeTemperatureTime);
  }
  std::uint32_t CriticalCompositeTemperatureTime() const override {
    return DwordOf(page_.criticalCompositeTemperatureTime);
  }
  std::int32_t TemperatureSensor1() const override { return CelsiusOf(page_.temperatureSensor[0]); }
  std::int32_t TemperatureSensor2() const override { return CelsiusOf(page_.temperatureSensor[1]); }
  std::int32_t TemperatureSensor3() const override { return CelsiusOf(page_.temperatureSensor[2]); }
  std::int32_t TemperatureSensor4() const override { return CelsiusOf(page_.temperatureSensor[3]); }
  std::int32_t TemperatureSensor5() const override { return CelsiusOf(page_.temperatureSensor[4]); }
  std::int32_t TemperatureSensor6() const override { return CelsiusOf(page_.temperatureSensor[5]); }
  std::int32_t TemperatureSensor7() const override { return CelsiusOf(page_.temperatureSensor[6]); }
  std::int32_t TemperatureSensor8() const override { return CelsiusOf(page_.temperatureSensor[7]); }
  std::uint32_t ThermalManagementTemperature1TransitionCount() const override {
    return DwordOf(page_.thermalManagementTemperature1TransitionCount);
  }
  std::uint32_t ThermalManagementTemperature2TransitionCount() const override {
    return DwordOf(page_.thermalManagementTemperature2TransitionCount);
  }
  std::uint32_t TotalTimeForThermalManagementTemperature1() const override {
    return DwordOf(page_.totalTimeForThermalManagementTemperature1);
  }
  std::uint32_t TotalTimeForThermalManagementTemperature2() const override {
    return DwordOf(page_.totalTimeForThermalManagementTemperature2);
  }

 private:
  const _StandardNvmeHealthInfo page_;
  vesk::Carray<16> counters_[10];
};

// The exports' answers for the drive of that disk number: its health log
// read now (null when it cannot be read: no such drive, not NVMe, no
// rights, a failed command), and no customized information.
IHealthInfo* NewHealthInfo(std::uint32_t diskNumber);
vesk::tarnix::nvme::ICustomizedHealthInfo* NewCustomizedHealthInfo(std::uint32_t diskNumber);

}  // namespace tarnix_drive
