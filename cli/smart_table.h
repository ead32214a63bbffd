// The SMART data of one drive as the program shows it: the ATA attributes
// the library's log run read (smart/), or the NVMe health values of the
// device-query library (nvme/), as rows of a table and as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/ata_smart_read.h"
#include "nvme/nvme_health.h"
#include "smart/smart_records.h"

namespace vesk::tarnix::nvme {
class IHealthInfo;
}

namespace storagediag_cli {

// An attribute's state against its threshold, as the drive's values show
// it: the normalised value at or below a nonzero threshold now, or the
// worst value at or below it some time before.
enum class WhenFailed { Never, Now, Past };

// The attribute's flags word (entry bytes 1 and 2).
inline constexpr int kFlagPrefailure = 0x0001;     // pre-failure; else old-age (advisory)
inline constexpr int kFlagOnline = 0x0002;         // updated during normal operation; else only off-line
inline constexpr int kFlagPerformance = 0x0004;
inline constexpr int kFlagErrorRate = 0x0008;
inline constexpr int kFlagEventCount = 0x0010;
inline constexpr int kFlagSelfPreserving = 0x0020;

struct AtaAttributeRow {
  int id = 0;
  std::string name;
  std::optional<int> flags;  // none when only the log run's records were there
  int value = 0;
  int worst = 0;
  int threshold = 0;
  std::uint64_t raw = 0;     // the whole 48-bit raw value
  std::string rawString;     // decoded as the attribute's format says (AtaRawString)
  WhenFailed whenFailed = WhenFailed::Never;

  bool Prefailure() const { return flags && (*flags & kFlagPrefailure) != 0; }
  bool FailingNow() const { return whenFailed == WhenFailed::Now; }
};

// The raw value as text, by the attribute's format: 3 the low 16 bits and
// "(Average N)" of the next 16 when not 0; 5 and 196 the low 16 bits and
// "(W2 W1)" of the next two words when either is not 0; 9 and 240 the low
// 24 bits (hours) and "(B5 B4 B3)" of the other bytes when any is not 0;
// 190 and 194 the temperature byte and "(Min/Max L/H)" of bytes 2 and 4
// when both are set, below 128, frame it and bytes 1, 3 and 5 are 0; any
// other id the 48-bit number.
std::string AtaRawString(int id, std::uint64_t raw);

// What a drive keeps in a raw value, decoded here once for the table, the
// history and the metrics: the current degrees of 190 and 194 (the lowest
// byte) and the power-on hours of 9 and 240 (the low 24 bits; the other
// bytes hold minutes or seconds on some drives).
unsigned AtaTemperatureCelsius(std::uint64_t raw);
std::uint32_t AtaPowerOnHours(std::uint64_t raw);

WhenFailed WhenFailedOf(int value, int worst, int threshold);

// The attributes of the drive's own sectors, thresholds by id.
std::vector<AtaAttributeRow> AtaRows(const AtaSmartSectors& sectors);
// The attributes as the log run kept them: the low 32 bits, no flags.
std::vector<AtaAttributeRow> AtaRows(const ST_DRIVE_SMART& block);
std::string FormatAtaTable(const std::vector<AtaAttributeRow>& rows);
nlohmann::ordered_json AtaJson(const std::vector<AtaAttributeRow>& rows);
// "FAILING_NOW", "In_the_past" or "-".
const char* WhenFailedText(WhenFailed whenFailed);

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

// The table's values of the health log's values: those a log run read
// (CStorageDiag::LastNvmeHealth), or a health object's.
NvmeHealth NvmeHealthOf(const NvmeHealthRecord& health);
NvmeHealth NvmeHealthOf(const vesk::tarnix::nvme::IHealthInfo& health);
std::string FormatNvmeTable(const NvmeHealth& health);
nlohmann::ordered_json NvmeJson(const NvmeHealth& health);

// The critical warning's bits that are set, by name.
std::vector<std::string> CriticalWarningNames(int criticalWarning);

// A 128-bit little-endian counter times a factor, in decimal.
std::string Decimal128(const unsigned char (&bytes)[16], std::uint32_t factor = 1);

}  // namespace storagediag_cli
