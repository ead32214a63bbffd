// The drive's own SMART sectors, read for the table: the log run keeps only
// the low 32 bits of each raw value and no flags, so the program asks the
// drive once more, with the same two requests, for the whole entries.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace storagediag_cli {

using SmartSector = std::array<std::uint8_t, 512>;

struct AtaSmartSectors {
  SmartSector data{};        // SMART READ DATA
  SmartSector thresholds{};  // SMART READ ATTRIBUTE THRESHOLDS
};

// Both sectors of the drive, or none when the drive cannot be opened or
// refuses either request.
std::optional<AtaSmartSectors> ReadAtaSmartSectors(int driveNumber);

// The drive's IDENTIFY DEVICE data (words 0 to 255); none when the drive
// cannot be opened or refuses it.
std::optional<SmartSector> ReadAtaIdentify(int driveNumber);

}  // namespace storagediag_cli
