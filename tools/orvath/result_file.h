// The result file of a self-test (DiskTestResults with one
// DiskTestAlgorithm and its ResultsPacket elements), written with pugixml.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvath {

struct TestedDevice {
  std::string mnemonic;
  std::string model;
  std::string serial;
};

struct ResultPacket {
  std::string deviceStatus;  // "Pass", or a text with "Fail" in it
  std::uint32_t errorCode = 0;
  // For people reading the file (the evaluation reads none of them):
  // Reason, DriveResult, StoppedAtPercent, FirstFailingLba when known.
  std::string reason{};
  std::optional<int> driveResult{};
  std::optional<int> stoppedAtPercent{};
  std::optional<std::uint64_t> failingLba{};
};

// startTime and endTime are stamps in the form "yyyy-MM-dd HH:mm:ss".
// A malformed file stops halfway, as a run that broke off while writing.
std::string ResultFileText(const TestedDevice& device, int testKind, const std::vector<ResultPacket>& packets,
                           const std::string& startTime, const std::string& endTime, bool malformed = false);

}  // namespace orvath
