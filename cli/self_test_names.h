// The self-test log's codes in words, as the common SMART and NVMe tools
// show them.
#pragma once

#include <string>

#include "platform/drive_logs.h"

namespace storagediag_cli {

std::string SelfTestKindName(bool nvme, int kind);
std::string SelfTestResultName(bool nvme, const platform::SelfTestLogEntry& entry);

}  // namespace storagediag_cli
