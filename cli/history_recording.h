// Which history store a run uses, and the snapshot smart, health and test
// record in it.
#pragma once

#include <optional>
#include <string>

#include "cli/cli_output.h"
#include "cli/options.h"
#include "cli/smart_table.h"

namespace storagediag_cli {

// The store's file: --history FILE, else the variable STORAGEDIAG_HISTORY,
// else the default place (history_paths.h); none with --no-history, or
// when no data folder is known.
std::optional<std::string> HistoryFile(const Options& options);

// Records a snapshot of the drive for the command with its verdict (empty:
// none). The history is an addition: a snapshot that cannot be taken or
// kept is a line on standard error, never the command's failure. nvmeRead:
// the NVMe health values the command has read already, kept instead of a
// second read of the drive's health log.
void RecordSnapshot(const Options& options, CliOutput& output, int diskNumber, const std::string& command,
                    const std::string& verdict, std::optional<bool> failurePredicted,
                    const std::optional<NvmeHealth>& nvmeRead = std::nullopt);

}  // namespace storagediag_cli
