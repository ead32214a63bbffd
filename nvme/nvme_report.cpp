// The NVMe health report: the NVMe lines of the SMART data log, from the
// device-query library's health information of the drive.
#include <cstddef>
#include <cstdint>
#include <iostream>
#include <iterator>
#include <string>

#include "nvme/nvme_health.h"
#include "nvme/tarnix.h"
#include "nvme/tarnix_object.h"
#include "smart/storage_diag.h"

namespace {

using vesk::tarnix::TarnixObject;
using vesk::tarnix::nvme::ICustomizedHealthInfo;
using vesk::tarnix::nvme::IHealthInfo;

// Prints a drive's NVMe health values to standard output as labelled lines, standard page first
// and vendor values second. ReadSmartAttributesNVME asks the library for one object at a time,
// holds each in a TarnixObject, and passes its values to the line writers, which keep no state. An
// object that cannot be had only drops its own lines, and for the standard page the two bit groups
// obtained from it. Celsius readings of the standard page pass through ToValidTemperature first,
// which turns the -273 marker into 0.
constexpr std::int32_t kUnreportedTemperature = -273;

// One line: label, value, line break, flushed. 8-bit values print as
// numbers, truth values as 1 or 0.
void Line(const char* label, std::int64_t value) { std::cout << label << value << std::endl; }
// Hex() adds no prefix, so labels of 128-bit counters end in "0x". A counter whose first bytes are
// 0x34 and 0x12, the rest zero, prints as 0x1234; an all-zero one prints as 0x00.
void Line(const char* label, const vesk::Carray<16>& counter) { std::cout << label << counter.Hex() << std::endl; }
void Truth(const char* label, bool value) { Line(label, value ? 1 : 0); }

// Takes a reference, so the caller must have checked the holder for null.
void WriteCriticalWarning(const IHealthInfo::ICriticalWarning& w) {
  Truth("ID[0] Critical Warning - Low Available Space: ", w.LowAvailableSpare());
  Truth("ID[0] Critical Warning - Temperature exceeded threshold: ", w.TemperatureExceeded());
  Truth("ID[0] Critical Warning - Reliability Degraded: ", w.ReliabilityDegraded());
  Truth("ID[0] Critical Warning - Media in Read Only: ", w.MediaReadOnly());
  Truth("ID[0] Critical Warning - Volatile Memory Backup Failed: ", w.VolatileMemoryBackupFailed());
  Truth("ID[0] Critical Warning - Unreliable Persistent Memory Region: ", w.PersistentMemoryRegionUnreliable());
}

void WriteEnduranceSummary(const IHealthInfo::IEnduranceGroupCriticalWarningSummary& s) {
  Truth("ID[] Endurance Critical Warning Summary - Low Available Space Capacity : ", s.LowAvailableSpareCapacity());
  Truth("ID[] Endurance Critical Warning Summary - Degraded Reliability: ", s.ReliabilityDegraded());
  Truth("ID[] Endurance Critical Warning Summary - Read Only: ", s.ReadOnly());
}

// Lines 38 to 47; not in the interface's order.
void WriteCustomized(const ICustomizedHealthInfo& c) {
  Line("ID[173] Wear leveling count: ", c.WearLevelingCount());
  Line("ID[178] Used Reserved Block Count:", c.UsedReservedBlockCount());
  Line("ID[] Used Reserved Block Count Worst Case Component: ", c.UsedReservedBlockCountWorstCase());
  // The cast makes the count signed before it widens to 64 bits: 0xFFFFFFFF prints as -1, not
  // 4294967295.
  Line("ID[180] Reserved Block Count : ", static_cast<std::int32_t>(c.ReservedBlockCount()));
  Line("ID[241] Total Data Written by Controller : 0x", c.TotalDataWrittenByController());
  // Both vendor temperatures are unsigned 16-bit values, which cannot hold -273, so they are
  // printed as read.
  Line("ID[] Minimum Temperature : ", c.MinimumTemperature());
  Line("ID[] Maximum Temperature : ", c.MaximumTemperature());
  Line("ID[] Accumulated Host Active Idle Counter: ", c.AccumulatedHostActiveIdleCounter());
  Line("ID[] Accumulated Non Operational Power State Counter : ", c.AccumulatedNonOperationalPowerStateCounter());
  Line("ID[] Abnormal Input VCC Voltage : ", c.AbnormalInputVccVoltage());
}

// The log's lines of the values, each written as it is taken; NoLines
// takes only the record's values.
struct ReportLines {
  static constexpr bool kWrites = true;
  template <typename Value>
  void operator()(const char* label, const Value& value) const {
    Line(label, value);
  }
};
struct NoLines {
  static constexpr bool kWrites = false;
  template <typename Value>
  void operator()(const char*, const Value&) const {}
};

// The health object's values in the report's order; the log shows each
// temperature as temperature() makes it.
template <typename Lines, typename Temperature>
NvmeHealthRecord TakeHealthValues(const IHealthInfo& h, Lines lines, Temperature temperature) {
  NvmeHealthRecord r;
  lines("ID[1] Composite Temperature: ", temperature(r.compositeTemperature = h.CompositeTemperature()));
  lines("ID[3] Available Spare: ", r.availableSpare = h.AvailableSpare());
  lines("ID[4] Available Spare Threshold: ", r.availableSpareThreshold = h.AvailableSpareThreshold());
  lines("ID[5] Percentage Used: ", r.percentageUsed = h.PercentageUsed());
  // The 128-bit counters, in the page's order.
  struct Counter {
    const char* label;
    vesk::Carray<16> NvmeHealthRecord::*field;
    const vesk::Carray<16>& (IHealthInfo::*read)() const;
  };
  static constexpr Counter kCounters[] = {
      {"ID[32] Data Unit Read: 0x", &NvmeHealthRecord::dataUnitsRead, &IHealthInfo::DataUnitsRead},
      {"ID[48] Data Unit Written: 0x", &NvmeHealthRecord::dataUnitsWritten, &IHealthInfo::DataUnitsWritten},
      {"ID[64] Host Read Commands: 0x", &NvmeHealthRecord::hostReadCommands, &IHealthInfo::HostReadCommands},
      {"ID[80] Host Written Commands: 0x", &NvmeHealthRecord::hostWriteCommands, &IHealthInfo::HostWriteCommands},
      {"ID[96] Controller Busy Time: 0x", &NvmeHealthRecord::controllerBusyTime, &IHealthInfo::ControllerBusyTime},
      {"ID[112] Power Cycles: 0x", &NvmeHealthRecord::powerCycles, &IHealthInfo::PowerCycles},
      {"ID[128] Power On Hours: 0x", &NvmeHealthRecord::powerOnHours, &IHealthInfo::PowerOnHours},
      {"ID[144] Unsafe shutdowns: 0x", &NvmeHealthRecord::unsafeShutdowns, &IHealthInfo::UnsafeShutdowns},
      {"ID[160] Media and Data Integrity Errors: 0x", &NvmeHealthRecord::mediaAndDataIntegrityErrors,
       &IHealthInfo::MediaAndDataIntegrityErrors},
      {"ID[176] Number of Error Info Log Entries: 0x", &NvmeHealthRecord::errorInformationLogEntries,
       &IHealthInfo::NumberOfErrorInformationLogEntries},
  };
  for (const Counter& counter : kCounters) lines(counter.label, r.*counter.field = (h.*counter.read)());
  lines("ID[192] Warning Composite Temperature Time: ",
        r.warningCompositeTemperatureTime = h.WarningCompositeTemperatureTime());
  lines("ID[196] Critical Composite Temperature Time: ",
        r.criticalCompositeTemperatureTime = h.CriticalCompositeTemperatureTime());
  using Sensor = std::int32_t (IHealthInfo::*)() const;
  static constexpr Sensor kSensors[] = {&IHealthInfo::TemperatureSensor1, &IHealthInfo::TemperatureSensor2,
                                        &IHealthInfo::TemperatureSensor3, &IHealthInfo::TemperatureSensor4,
                                        &IHealthInfo::TemperatureSensor5, &IHealthInfo::TemperatureSensor6,
                                        &IHealthInfo::TemperatureSensor7, &IHealthInfo::TemperatureSensor8};
  for (std::size_t i = 0; i < std::size(kSensors); ++i) {
    const std::string label =
        "ID[" + std::to_string(200 + 2 * i) + "] Temperature Sensor " + std::to_string(i + 1) + ": ";
    lines(label.c_str(), temperature(r.temperatureSensors[i] = (h.*kSensors[i])()));
  }
  // Only the log shows these: a reader of the record alone asks nothing more.
  if constexpr (Lines::kWrites) {
    lines("ID[] Thermal Management Temperature 1 Transit Count: ", h.ThermalManagementTemperature1TransitionCount());
    lines("ID[] Thermal Management Temperature 2 Transit Count: ", h.ThermalManagementTemperature2TransitionCount());
    lines("ID[] Total Time for Thermal Management Temperature 1: ", h.TotalTimeForThermalManagementTemperature1());
    lines("ID[] Total Time for Thermal Management Temperature 2: ", h.TotalTimeForThermalManagementTemperature2());
  }
  r.criticalWarning = h.Raw().criticalWarning;
  return r;
}

}  // namespace

// Only the exact marker is replaced: -273 gives 0, while -5 stays -5. In the output an unreported
// sensor therefore looks the same as one at 0 degrees.
std::int32_t CStorageDiag::ToValidTemperature(std::int32_t temperature) {
  return temperature == kUnreportedTemperature ? 0 : temperature;
}

NvmeHealthRecord NvmeHealthRecordOf(const IHealthInfo& health) {
  return TakeHealthValues(health, NoLines{}, [](std::int32_t degrees) { return degrees; });
}

std::int32_t CStorageDiag::ReadSmartAttributesNVME(std::uint8_t disk) {
  std::cout << "\nSMART Attribute: Value ,[Optional] Threshold\n";

  {
    TarnixObject<IHealthInfo> health(TXNvmNewHealthInfo(disk));
    if (health) {
      const IHealthInfo& h = *health;
      const NvmeHealthRecord record = TakeHealthValues(h, ReportLines{}, &CStorageDiag::ToValidTemperature);
      // The bit groups come after the page's other fields, each released
      // before the next object is asked for.
      {
        TarnixObject<IHealthInfo::ICriticalWarning> warning(h.NewCriticalWarning());
        if (warning) WriteCriticalWarning(*warning);
      }
      {
        TarnixObject<IHealthInfo::IEnduranceGroupCriticalWarningSummary> summary(
            h.NewEnduranceGroupCriticalWarningSummary());
        if (summary) WriteEnduranceSummary(*summary);
      }
      nvmeHealth = record;
      nvmeHealthDrive = disk;
    }
  }

  TarnixObject<ICustomizedHealthInfo> customized(TXNvmNewCustomizedHealthInfo(disk));
  if (customized) WriteCustomized(*customized);
  return 1;
}
