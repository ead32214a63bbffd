// What the disk test engine's result file says of a failed run beyond the
// verdict: the drive's result in words, where the run stopped and the
// first failing LBA (the engine writes them beside the packet's code; the
// library's evaluation reads only the code).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace storagediag_cli {

struct TestDetail {
  std::uint32_t errorCode = 0;
  std::string reason;  // the drive's result in words; empty when the file gives none
  std::optional<int> driveResult;
  std::optional<int> stoppedAtPercent;
  std::optional<std::uint64_t> failingLba;
};

// The first failed packet of the result file of the engine device id;
// none when there is no file, no failed packet, or the file cannot be read.
std::optional<TestDetail> ReadTestDetail(const std::u16string& engineDeviceId);

// One line for people: "the read element failed (drive result 7), stopped
// at 60 %, first failing LBA 0x13C000 (1294336)".
std::string DetailText(const TestDetail& detail);
nlohmann::ordered_json DetailJson(const TestDetail& detail);

}  // namespace storagediag_cli
