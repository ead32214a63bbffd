#include "cli/smart_table.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "cli/ata_attribute_names.h"
#include "nvme/tarnix.h"

namespace storagediag_cli {
namespace {

using json = nlohmann::ordered_json;
using vesk::tarnix::nvme::IHealthInfo;

// A temperature equal to this counts as absent: it is 0 kelvin in whole degrees Celsius, so no
// real reading collides with it.
constexpr std::int32_t kUnreportedTemperature = -273;
constexpr std::uint32_t kBytesPerDataUnit = 512'000;

unsigned Byte(std::uint64_t raw, int n) { return static_cast<unsigned>((raw >> (8 * n)) & 0xFF); }
unsigned Word(std::uint64_t raw, int n) { return static_cast<unsigned>((raw >> (16 * n)) & 0xFFFF); }

std::string FlagsText(int flags) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(flags & 0xFFFF));
  return text;
}

// Characters, not bytes, so that a name with accents keeps the columns.
std::size_t Width(const std::string& utf8) {
  // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so the two bytes C3 A9 of
  // an accented e give a width of 1.
  return static_cast<std::size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Rows of cells as columns padded to their widest cell; the columns in
// `right` are aligned to the right.
std::string Columns(const std::vector<std::vector<std::string>>& rows, const std::vector<bool>& right) {
  // A row may be shorter than `right` but not longer, because its cells index both `right` and
  // `widths`.
  std::vector<std::size_t> widths(right.size(), 0);
  for (const auto& row : rows)
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], Width(row[c]));
  std::string text;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // Cannot wrap below zero: the first pass made widths[c] at least as wide as this cell.
      const std::string pad(widths[c] - Width(row[c]), ' ');
      // A left-aligned last cell gets no padding of its own. If it is empty, the separator and
      // earlier padding still end the line, and the trim below removes them.
      line += right[c] ? pad + row[c] : row[c] + (c + 1 < row.size() ? pad : "");
      if (c + 1 < row.size()) line += "  ";
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    text += line + "\n";
  }
  return text;
}

std::string Decimal(const vesk::Carray<16>& counter, std::uint32_t factor = 1) {
  unsigned char bytes[16];
  for (std::size_t i = 0; i < 16; ++i) bytes[i] = static_cast<unsigned char>(counter[i]);
  return Decimal128(bytes, factor);
}

// A decimal text as a JSON number where it fits 64 bits, else as the text.
json Number(const std::string& decimal) {
  // The limit is 2^64 - 1, which has 20 digits; texts of equal length without leading zeros
  // compare the way their numbers do. The text must hold digits, as Decimal128 gives: stoull
  // throws on an empty one, so NvmeJson needs a health value that NvmeHealthOf filled.
  if (decimal.size() < 20 || (decimal.size() == 20 && decimal <= "18446744073709551615"))
    return std::stoull(decimal);
  return decimal;
}

// The index is the bit number in the critical warning byte, so the order is fixed and the number
// of entries must match the loop in CriticalWarningNames.
constexpr const char* kWarningBits[] = {
    "available spare below threshold", "temperature outside its thresholds", "reliability degraded",
    "media read-only", "volatile memory backup failed", "persistent memory region unreliable"};

}  // namespace

// Multiplies the counter by the factor limb by limb, then divides by 10 again and again, each
// remainder being the next digit. A 128-bit value times a 32-bit factor fits the 160 bits of the
// five limbs, so nothing is lost.
std::string Decimal128(const unsigned char (&bytes)[16], std::uint32_t factor) {
  // Little-endian 32-bit limbs, one more for the product's carry.
  std::array<std::uint64_t, 5> limbs{};
  // Byte 5, for example, lands in limb 1, shifted left by 8.
  for (std::size_t i = 0; i < 16; ++i) limbs[i / 4] |= static_cast<std::uint64_t>(bytes[i]) << (8 * (i % 4));
  std::uint64_t carry = 0;
  for (std::uint64_t& limb : limbs) {
    // Cannot overflow: with both factors and the carry at 2^32 - 1, the sum is still below 2^64.
    const std::uint64_t product = limb * factor + carry;
    limb = product & 0xFFFFFFFFu;
    carry = product >> 32;
  }
  std::string digits;
  // The digit is stored before the test for zero, so a counter of 0 gives "0" and not an empty
  // text.
  for (;;) {
    std::uint64_t remainder = 0;
    bool zero = true;
    // Long division from the highest limb down. The remainder is below 10, so `current` is below
    // 10 * 2^32 and each quotient fits back into its 32-bit limb.
    for (std::size_t i = limbs.size(); i-- > 0;) {
      const std::uint64_t current = (remainder << 32) | limbs[i];
      limbs[i] = current / 10;
      remainder = current % 10;
      if (limbs[i] != 0) zero = false;
    }
    digits.push_back(static_cast<char>('0' + remainder));
    if (zero) break;
  }
  // The digits came out lowest first: 3 units times 512000 were collected as "0006351" and read
  // "1536000" once reversed.
  std::reverse(digits.begin(), digits.end());
  return digits;
}

unsigned AtaTemperatureCelsius(std::uint64_t raw) { return Byte(raw, 0); }

std::uint32_t AtaPowerOnHours(std::uint64_t raw) { return static_cast<std::uint32_t>(raw & 0xFF'FFFF); }

std::string AtaRawString(int id, std::uint64_t raw) {
  raw &= 0xFFFF'FFFF'FFFFull;
  const auto number = [](unsigned n) { return std::to_string(n); };
  switch (id) {
    case 3:
      return number(Word(raw, 0)) + (Word(raw, 1) != 0 ? " (Average " + number(Word(raw, 1)) + ")" : "");
    case 5:
    case 196:
      return number(Word(raw, 0)) +
             (Word(raw, 1) != 0 || Word(raw, 2) != 0 ? " (" + number(Word(raw, 2)) + " " + number(Word(raw, 1)) + ")"
                                                     : "");
    case 9:
    case 240: {
      const std::string hours = std::to_string(AtaPowerOnHours(raw));
      if ((raw >> 24) == 0) return hours;
      return hours + " (" + number(Byte(raw, 5)) + " " + number(Byte(raw, 4)) + " " + number(Byte(raw, 3)) + ")";
    }
    case 190:
    case 194: {
      // Many drives keep the lowest and highest temperature seen in bytes
      // 2 and 4 (either order, neither 0), the other bytes 0; anything else is not a
      // range and only the current degrees are shown.
      const unsigned now = AtaTemperatureCelsius(raw);
      const unsigned low = std::min(Byte(raw, 2), Byte(raw, 4));
      const unsigned high = std::max(Byte(raw, 2), Byte(raw, 4));
      const bool range = Byte(raw, 1) == 0 && Byte(raw, 3) == 0 && Byte(raw, 5) == 0 && low != 0 && high < 128 &&
                         low <= now && now <= high;
      return number(now) + (range ? " (Min/Max " + number(low) + "/" + number(high) + ")" : "");
    }
    default: return std::to_string(raw);
  }
}

WhenFailed WhenFailedOf(int value, int worst, int threshold) {
  if (threshold == 0) return WhenFailed::Never;
  if (value <= threshold) return WhenFailed::Now;
  if (worst <= threshold) return WhenFailed::Past;
  return WhenFailed::Never;
}

const char* WhenFailedText(WhenFailed whenFailed) {
  switch (whenFailed) {
    case WhenFailed::Now: return "FAILING_NOW";
    case WhenFailed::Past: return "In_the_past";
    default: return "-";
  }
}

std::vector<AtaAttributeRow> AtaRows(const AtaSmartSectors& sectors) {
  constexpr std::size_t kEntries = 30;
  constexpr std::size_t kEntrySize = 12;
  std::vector<AtaAttributeRow> rows;
  for (std::size_t i = 0; i < kEntries; ++i) {
    const std::uint8_t* entry = sectors.data.data() + 2 + kEntrySize * i;
    if (entry[0] == 0) continue;
    AtaAttributeRow row;
    row.id = entry[0];
    row.name = std::string(AtaAttributeName(row.id));
    row.flags = entry[1] | entry[2] << 8;
    row.value = entry[3];
    row.worst = entry[4];
    for (int b = 5; b >= 0; --b) row.raw = row.raw << 8 | entry[5 + b];
    for (std::size_t j = 0; j < kEntries; ++j) {
      const std::uint8_t* limit = sectors.thresholds.data() + 2 + kEntrySize * j;
      if (limit[0] == entry[0]) {
        row.threshold = limit[1];
        break;
      }
    }
    row.rawString = AtaRawString(row.id, row.raw);
    row.whenFailed = WhenFailedOf(row.value, row.worst, row.threshold);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<AtaAttributeRow> AtaRows(const ST_DRIVE_SMART& block) {
  std::vector<AtaAttributeRow> rows;
  const std::size_t count = std::min<std::size_t>(block.attributeCount, std::size(block.attributes));
  for (std::size_t i = 0; i < count; ++i) {
    const ST_SMART_INFO& record = block.attributes[i];
    AtaAttributeRow row;
    row.id = record.attributeId;
    row.name = std::string(AtaAttributeName(row.id));
    row.value = record.currentValue;
    row.worst = record.worstValue;
    row.threshold = record.threshold;
    row.raw = static_cast<std::uint32_t>(record.rawValue);
    row.rawString = AtaRawString(row.id, row.raw);
    row.whenFailed = WhenFailedOf(row.value, row.worst, row.threshold);
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string FormatAtaTable(const std::vector<AtaAttributeRow>& rows) {
  std::vector<std::vector<std::string>> cells = {
      {"ID", "ATTRIBUTE", "FLAGS", "VALUE", "WORST", "THRESH", "TYPE", "UPDATED", "WHEN_FAILED", "RAW"}};
  for (const AtaAttributeRow& row : rows)
    cells.push_back({std::to_string(row.id), row.name, row.flags ? FlagsText(*row.flags) : "-",
                     std::to_string(row.value), std::to_string(row.worst), std::to_string(row.threshold),
                     !row.flags ? "-" : row.Prefailure() ? "Pre-fail" : "Old_age",
                     !row.flags ? "-" : (*row.flags & kFlagOnline) != 0 ? "Always" : "Offline",
                     WhenFailedText(row.whenFailed), row.rawString});
  return Columns(cells, {true, false, false, true, true, true, false, false, false, false});
}

json AtaJson(const std::vector<AtaAttributeRow>& rows) {
  json list = json::array();
  for (const AtaAttributeRow& row : rows) {
    json flags = nullptr;
    if (row.flags)
      flags = {{"value", *row.flags},
               {"string", FlagsText(*row.flags)},
               {"prefailure", (*row.flags & kFlagPrefailure) != 0},
               {"updatedOnline", (*row.flags & kFlagOnline) != 0},
               {"performance", (*row.flags & kFlagPerformance) != 0},
               {"errorRate", (*row.flags & kFlagErrorRate) != 0},
               {"eventCount", (*row.flags & kFlagEventCount) != 0},
               {"selfPreserving", (*row.flags & kFlagSelfPreserving) != 0}};
    list.push_back({{"id", row.id},
                    {"name", row.name},
                    {"flags", flags},
                    {"value", row.value},
                    {"worst", row.worst},
                    {"threshold", row.threshold},
                    {"raw", {{"value", row.raw}, {"string", row.rawString}}},
                    {"whenFailed", row.whenFailed == WhenFailed::Now    ? "now"
                                   : row.whenFailed == WhenFailed::Past ? "past"
                                                                        : ""},
                    {"failing", row.FailingNow()}});
  }
  return list;
}

NvmeHealth NvmeHealthOf(const NvmeHealthRecord& h) {
  NvmeHealth health;
  health.criticalWarning = h.criticalWarning;
  if (h.compositeTemperature != kUnreportedTemperature) health.compositeTemperatureCelsius = h.compositeTemperature;
  health.availableSparePercent = h.availableSpare;
  health.availableSpareThresholdPercent = h.availableSpareThreshold;
  health.percentageUsed = h.percentageUsed;
  health.dataUnitsRead = Decimal(h.dataUnitsRead);
  health.dataUnitsWritten = Decimal(h.dataUnitsWritten);
  health.bytesRead = Decimal(h.dataUnitsRead, kBytesPerDataUnit);
  health.bytesWritten = Decimal(h.dataUnitsWritten, kBytesPerDataUnit);
  health.hostReadCommands = Decimal(h.hostReadCommands);
  health.hostWriteCommands = Decimal(h.hostWriteCommands);
  health.controllerBusyMinutes = Decimal(h.controllerBusyTime);
  health.powerCycles = Decimal(h.powerCycles);
  health.powerOnHours = Decimal(h.powerOnHours);
  health.unsafeShutdowns = Decimal(h.unsafeShutdowns);
  health.mediaErrors = Decimal(h.mediaAndDataIntegrityErrors);
  health.errorLogEntries = Decimal(h.errorInformationLogEntries);
  health.warningTemperatureMinutes = h.warningCompositeTemperatureTime;
  health.criticalTemperatureMinutes = h.criticalCompositeTemperatureTime;
  for (int i = 0; i < 8; ++i)
    if (h.temperatureSensors[i] != kUnreportedTemperature)
      health.sensorsCelsius.emplace_back(i + 1, h.temperatureSensors[i]);
  return health;
}

NvmeHealth NvmeHealthOf(const IHealthInfo& health) { return NvmeHealthOf(NvmeHealthRecordOf(health)); }

std::vector<std::string> CriticalWarningNames(int criticalWarning) {
  std::vector<std::string> names;
  // Bits 6 and 7 have no name and are passed over. A warning of 0x05 has bits 0 and 2 set and
  // gives the spare and reliability names.
  for (int bit = 0; bit < 6; ++bit)
    if (criticalWarning & (1 << bit)) names.emplace_back(kWarningBits[bit]);
  return names;
}

std::string FormatNvmeTable(const NvmeHealth& h) {
  char warning[8];
  // The mask limits the text to two hex digits, so it fits the buffer with its terminator. A
  // warning of 0x08 becomes "0x08, media read-only".
  std::snprintf(warning, sizeof warning, "0x%02X", static_cast<unsigned>(h.criticalWarning & 0xFF));
  std::string warningText = warning;
  for (const std::string& name : CriticalWarningNames(h.criticalWarning)) warningText += ", " + name;
  std::vector<std::vector<std::string>> cells = {
      {"FIELD", "VALUE"},
      {"Critical Warning", warningText},
      {"Composite Temperature",
       h.compositeTemperatureCelsius ? std::to_string(*h.compositeTemperatureCelsius) + " C" : "not reported"},
      {"Available Spare", std::to_string(h.availableSparePercent) + " %"},
      {"Available Spare Threshold", std::to_string(h.availableSpareThresholdPercent) + " %"},
      {"Percentage Used", std::to_string(h.percentageUsed) + " %"},
      {"Data Units Read", h.dataUnitsRead + " (" + h.bytesRead + " bytes)"},
      {"Data Units Written", h.dataUnitsWritten + " (" + h.bytesWritten + " bytes)"},
      {"Host Read Commands", h.hostReadCommands},
      {"Host Write Commands", h.hostWriteCommands},
      {"Controller Busy Time", h.controllerBusyMinutes + " min"},
      {"Power Cycles", h.powerCycles},
      {"Power On Hours", h.powerOnHours + " h"},
      {"Unsafe Shutdowns", h.unsafeShutdowns},
      {"Media and Data Integrity Errors", h.mediaErrors},
      {"Error Information Log Entries", h.errorLogEntries},
      {"Warning Comp. Temperature Time", std::to_string(h.warningTemperatureMinutes) + " min"},
      {"Critical Comp. Temperature Time", std::to_string(h.criticalTemperatureMinutes) + " min"},
  };
  // These rows follow the fixed ones, so the table's length varies with the sensors reported.
  for (const auto& [sensor, degrees] : h.sensorsCelsius)
    cells.push_back({"Temperature Sensor " + std::to_string(sensor), std::to_string(degrees) + " C"});
  return Columns(cells, {false, false});
}

json NvmeJson(const NvmeHealth& h) {
  json sensors = json::array();
  for (const auto& [sensor, degrees] : h.sensorsCelsius) sensors.push_back({{"sensor", sensor}, {"celsius", degrees}});
  // Every key is present whatever the drive reports: a missing composite temperature is null, and
  // no warnings or sensors give empty arrays. A counter too large for 64 bits appears as a string,
  // so a reader must accept both types.
  return {{"criticalWarning", h.criticalWarning},
          {"criticalWarnings", CriticalWarningNames(h.criticalWarning)},
          {"compositeTemperatureCelsius",
           h.compositeTemperatureCelsius ? json(*h.compositeTemperatureCelsius) : json(nullptr)},
          {"availableSparePercent", h.availableSparePercent},
          {"availableSpareThresholdPercent", h.availableSpareThresholdPercent},
          {"percentageUsed", h.percentageUsed},
          {"dataUnitsRead", Number(h.dataUnitsRead)},
          {"dataUnitsWritten", Number(h.dataUnitsWritten)},
          {"bytesRead", Number(h.bytesRead)},
          {"bytesWritten", Number(h.bytesWritten)},
          {"hostReadCommands", Number(h.hostReadCommands)},
          {"hostWriteCommands", Number(h.hostWriteCommands)},
          {"controllerBusyMinutes", Number(h.controllerBusyMinutes)},
          {"powerCycles", Number(h.powerCycles)},
          {"powerOnHours", Number(h.powerOnHours)},
          {"unsafeShutdowns", Number(h.unsafeShutdowns)},
          {"mediaAndDataIntegrityErrors", Number(h.mediaErrors)},
          {"errorInformationLogEntries", Number(h.errorLogEntries)},
          {"warningCompositeTemperatureMinutes", h.warningTemperatureMinutes},
          {"criticalCompositeTemperatureMinutes", h.criticalTemperatureMinutes},
          {"temperatureSensors", sensors}};
}

}  // namespace storagediag_cli
