// The commands that watch drives over time: history, selftest-log,
// metrics and report (docs/monitoring.md). Each returns its exit code as
// the commands of cli_commands.h do.
#pragma once

#include "cli/cli_output.h"
#include "cli/options.h"

namespace storagediag_cli {

int HistoryCommand(const Options& options, CliOutput& output);
int SelftestLogCommand(const Options& options, CliOutput& output);
int MetricsCommand(const Options& options, CliOutput& output);
int ReportCommand(const Options& options, CliOutput& output);

}  // namespace storagediag_cli
