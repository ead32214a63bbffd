// The result file of a self-test (DiskTestResults with one
// DiskTestAlgorithm and its ResultsPacket elements), written with pugixml.
#pragma once

#include <string>

#include "platform/sim/machine.h"

namespace orvath {

// startTime and endTime are stamps in the form "yyyy-MM-dd HH:mm:ss".
std::string ResultFileText(const sim::Device& device, int testKind, const sim::SelfTest& test,
                           const std::string& startTime, const std::string& endTime);

}  // namespace orvath
