// The SMART data of one drive as the program shows it: the ATA attributes
// the library's log run read (smart/), or the NVMe health values of the
// device-query library (nvme/), as rows of a table and as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "smart/smart_records.h"

namespace vesk::tarnix::nvme {
class IHealthInfo;
}

namespace storagediag_cli {

struct AtaAttributeRow {
  int id = 0;
  std::string name;
  int value = 0;
  int worst = 0;
  int threshold = 0;
  std::uint32_t raw = 0;    // the low 32 bits of the raw value, as the drive's log holds them
  std::string rawDecoded;   // with its unit where the attribute has a known one
  bool failing = false;     // a threshold above 0, and the value at or below it
};

std::vector<AtaAttributeRow> AtaRows(const ST_DRIVE_SMART& block);
std::string FormatAtaTable(const std::vector<AtaAttributeRow>& rows);
nlohmann::ordered_json AtaJson(const std::vector<AtaAttributeRow>& rows);

// The NVMe health values in decimal with their units.
struct NvmeHealth {
  int criticalWarning = 0;  // the byte
  std::optional<int> compositeTemperatureCelsius;  // none when not reported
  int availableSparePercent = 0;
  int availableSpareThresholdPercent = 0;
  int percentageUsed = 0;
  std::string dataUnitsRead;     // decimal; a unit is 1000 blocks of 512 bytes
  std::string dataUnitsWritten;
  std::string bytesRead;         // the units as bytes
  std::string bytesWritten;
  std::string hostReadCommands;
  std::string hostWriteCommands;
  std::string controllerBusyMinutes;
  std::string powerCycles;
  std::string powerOnHours;
  std::string unsafeShutdowns;
  std::string mediaErrors;
  std::string errorLogEntries;
  std::uint32_t warningTemperatureMinutes = 0;
  std::uint32_t criticalTemperatureMinutes = 0;
  std::vector<std::pair<int, int>> sensorsCelsius;  // (sensor 1 to 8, degrees) of the sensors reported
};

NvmeHealth NvmeHealthOf(const vesk::tarnix::nvme::IHealthInfo& health);
std::string FormatNvmeTable(const NvmeHealth& health);
nlohmann::ordered_json NvmeJson(const NvmeHealth& health);

// The critical warning's bits that are set, by name.
std::vector<std::string> CriticalWarningNames(int criticalWarning);

// A 128-bit little-endian counter times a factor, in decimal.
std::string Decimal128(const unsigned char (&bytes)[16], std::uint32_t factor = 1);

}  // namespace storagediag_cli
