// The Prometheus text exposition (format 0.0.4, which node_exporter's
// textfile collector reads) of every drive's state: names and units as
// the Prometheus conventions ask (base units: seconds, ratios 0 to 1,
// _celsius, _total for counters), one HELP and TYPE per family, every
// family's samples together.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/drive_survey.h"
#include "cli/history/history_store.h"

namespace storagediag_cli {

struct DriveMetrics {
  DriveState state;
  std::string deviceId;
  // The drive's history (oldest first), for the counters' growth; may be empty.
  std::vector<storagediag_history::Snapshot> history;
};

// health's verdict of the drive (health_rules.h): 0 passed, 1 warning,
// 2 failed.
int HealthStatus(const DriveState& state);

std::string MetricsText(const std::vector<DriveMetrics>& drives);

class RunControl;
// Every disk drive of the device list with its state, its failure
// prediction and its history (when a store is there).
std::vector<DriveMetrics> SurveyDrives(const Options& options, CliOutput& output, RunControl& control,
                                       StorageDiag::DiagWrapper& wrapper);

}  // namespace storagediag_cli
