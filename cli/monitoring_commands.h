// The commands that watch drives over time: history, selftest-log,
// metrics and report (docs/monitoring.md). Each returns its exit code as
// the commands of cli_commands.h do.
#pragma once

#include "cli/cli_output.h"
#include "cli/options.h"
#include "cli/run_folder.h"
#include "platform/folder_lock.h"

namespace storagediag_cli {

// The folder a monitoring command's working files go to (run_folder.h:
// the engine's device list and the SMART data logs, never the folder the
// program was started in), held for the whole command as the other
// commands hold theirs. Throws CommandError.
class MonitoringFolder {
 public:
  explicit MonitoringFolder(const Options& options);

 private:
  RunFolder folder_;
  platform::WorkingFolderLock lock_;
};

int HistoryCommand(const Options& options, CliOutput& output);
int SelftestLogCommand(const Options& options, CliOutput& output);
int MetricsCommand(const Options& options, CliOutput& output);
int ReportCommand(const Options& options, CliOutput& output);

}  // namespace storagediag_cli
