// The report of `storagediag report --html FILE`: one self-contained HTML
// page (inline CSS and SVG, nothing fetched) with each drive's identity,
// verdict, attribute table drawn against the thresholds, NVMe health
// values, self-test log and its history as small plots.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/metrics_text.h"

namespace storagediag_cli {

std::string HtmlReport(const std::vector<DriveMetrics>& drives, std::int64_t generatedAt);

}  // namespace storagediag_cli
