// The NVMe health report: the NVMe lines of the SMART data log, from the
// device-query library's health information of the drive.
#include <cstdint>
#include <iostream>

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

}  // namespace

// Only the exact marker is replaced: -273 gives 0, while -5 stays -5. In the output an unreported
// sensor therefore looks the same as one at 0 degrees.
std::int32_t CStorageDiag::ToValidTemperature(std::int32_t temperature) {
  return temperature == kUnreportedTemperature ? 0 : temperature;
}

std::int32_t CStorageDiag::ReadSmartAttributesNVME(std::uint8_t disk) {
  // Written before any query, so the heading appears even when no object can be had. It is not
  // flushed here; the first value line does that.
  std::cout << "\nSMART Attribute: Value ,[Optional] Threshold\n";

  {
    // The enclosing block releases this object before the vendor object is requested. The counters
    // are references into it, so they must be printed inside the block.
    TarnixObject<IHealthInfo> health(TXNvmNewHealthInfo(disk));
    if (health) {
      const IHealthInfo& h = *health;
      Line("ID[1] Composite Temperature: ", ToValidTemperature(h.CompositeTemperature()));
      Line("ID[3] Available Spare: ", h.AvailableSpare());
      Line("ID[4] Available Spare Threshold: ", h.AvailableSpareThreshold());
      Line("ID[5] Percentage Used: ", h.PercentageUsed());
      Line("ID[32] Data Unit Read: 0x", h.DataUnitsRead());
      Line("ID[48] Data Unit Written: 0x", h.DataUnitsWritten());
      Line("ID[64] Host Read Commands: 0x", h.HostReadCommands());
      Line("ID[80] Host Written Commands: 0x", h.HostWriteCommands());
      Line("ID[96] Controller Busy Time: 0x", h.ControllerBusyTime());
      Line("ID[112] Power Cycles: 0x", h.PowerCycles());
      Line("ID[128] Power On Hours: 0x", h.PowerOnHours());
      Line("ID[144] Unsafe shutdowns: 0x", h.UnsafeShutdowns());
      Line("ID[160] Media and Data Integrity Errors: 0x", h.MediaAndDataIntegrityErrors());
      Line("ID[176] Number of Error Info Log Entries: 0x", h.NumberOfErrorInformationLogEntries());
      // From here the values are 32-bit or smaller and print in decimal, hence no "0x" in the
      // labels.
      Line("ID[192] Warning Composite Temperature Time: ", h.WarningCompositeTemperatureTime());
      Line("ID[196] Critical Composite Temperature Time: ", h.CriticalCompositeTemperatureTime());
      // Each sensor is converted on its own and keeps its line even when unreported.
      Line("ID[200] Temperature Sensor 1: ", ToValidTemperature(h.TemperatureSensor1()));
      Line("ID[202] Temperature Sensor 2: ", ToValidTemperature(h.TemperatureSensor2()));
      Line("ID[204] Temperature Sensor 3: ", ToValidTemperature(h.TemperatureSensor3()));
      Line("ID[206] Temperature Sensor 4: ", ToValidTemperature(h.TemperatureSensor4()));
      Line("ID[208] Temperature Sensor 5: ", ToValidTemperature(h.TemperatureSensor5()));
      Line("ID[210] Temperature Sensor 6: ", ToValidTemperature(h.TemperatureSensor6()));
      Line("ID[212] Temperature Sensor 7: ", ToValidTemperature(h.TemperatureSensor7()));
      Line("ID[214] Temperature Sensor 8: ", ToValidTemperature(h.TemperatureSensor8()));
      Line("ID[] Thermal Management Temperature 1 Transit Count: ", h.ThermalManagementTemperature1TransitionCount());
      Line("ID[] Thermal Management Temperature 2 Transit Count: ", h.ThermalManagementTemperature2TransitionCount());
      Line("ID[] Total Time for Thermal Management Temperature 1: ", h.TotalTimeForThermalManagementTemperature1());
      Line("ID[] Total Time for Thermal Management Temperature 2: ", h.TotalTimeForThermalManagementTemperature2());

      // The bit groups come after the page's other fields, each released
      // before the next object is asked for.
      {
        // Obtained from the health object, and released before it because this holder sits in an
        // inner scope.
        TarnixObject<IHealthInfo::ICriticalWarning> warning(h.NewCriticalWarning());
        if (warning) WriteCriticalWarning(*warning);
      }
      {
        TarnixObject<IHealthInfo::IEnduranceGroupCriticalWarningSummary> summary(
            h.NewEnduranceGroupCriticalWarningSummary());
        if (summary) WriteEnduranceSummary(*summary);
      }
    }
  }

  TarnixObject<ICustomizedHealthInfo> customized(TXNvmNewCustomizedHealthInfo(disk));
  // With everything available, 37 value lines come before these ten: 28 from the page, six
  // warnings and three summary bits. A null object above moves these lines up.
  if (customized) WriteCustomized(*customized);
  // The result is 1 even when both queries gave null, so it does not tell whether values were
  // printed. An exception from the library leaves the function instead, after the holders have
  // released their objects.
  return 1;
}
