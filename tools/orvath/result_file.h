// The result file of a self-test (DiskTestResults with one
// DiskTestAlgorithm and its ResultsPacket elements), written with pugixml.
#pragma once

#include <cstdint>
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
};

// startTime and endTime are stamps in the form "yyyy-MM-dd HH:mm:ss".
// A malformed file stops halfway, as a run that broke off while writing.
std::string ResultFileText(const TestedDevice& device, int testKind, const std::vector<ResultPacket>& packets,
                           const std::string& startTime, const std::string& endTime, bool malformed = false);

}  // namespace orvath
