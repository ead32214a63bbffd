// Which history store a run uses, and the snapshot smart, health and test
// record in it.
#pragma once

#include <optional>
#include <string>

#include "cli/cli_output.h"
#include "cli/options.h"

namespace storagediag_cli {

// The store's file: --history FILE, else the variable STORAGEDIAG_HISTORY,
// else the default place (history_paths.h); none with --no-history, or
// when no data folder is known.
std::optional<std::string> HistoryFile(const Options& options);

// Records a snapshot of the drive for the command with its verdict (empty:
// none). The history is an addition: a snapshot that cannot be taken or
// kept is a line on standard error, never the command's failure.
void RecordSnapshot(const Options& options, CliOutput& output, int diskNumber, const std::string& command,
                    const std::string& verdict, std::optional<bool> failurePredicted);

}  // namespace storagediag_cli
