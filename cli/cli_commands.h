// The commands. Each writes its report (text or one JSON document) and
// returns the exit code; a command that cannot do its work throws a
// CommandError with the exit code of its cause; errors of the platform
// services and of the standard kinds pass to the caller.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_output.h"
#include "cli/device_table.h"
#include "cli/health_rules.h"
#include "cli/json_document.h"
#include "cli/options.h"

namespace StorageDiag {
class DiagWrapper;
}

namespace storagediag_cli {

class RunControl;

// A command's failure with the exit code it ends with; the message is
// reported as the command's error.
struct CommandError {
  int exitCode;
  std::string message;
};

int ListCommand(const Options& options, CliOutput& output);
int TestCommand(const Options& options, CliOutput& output);
int SmartCommand(const Options& options, CliOutput& output);
int HealthCommand(const Options& options, CliOutput& output);
int InfoCommand(const Options& options, CliOutput& output);

// What health judges a drive by, read as health reads it: the wear-level
// rule on this run's SMART data log (written into the current folder), the
// attributes read whole, else the NVMe health values. The failure
// prediction is the caller's. Throws CommandError when the log cannot be
// written.
void ReadHealthFacts(StorageDiag::DiagWrapper& wrapper, int driveNumber, HealthFacts& facts);

// The device list of a discovery (a list that comes back empty is
// explained), and the one device the command line names in it.
std::vector<ListedDevice> Discover(StorageDiag::DiagWrapper& wrapper, RunControl& control);
ListedDevice Resolve(const Options& options, const std::vector<ListedDevice>& devices);

}  // namespace storagediag_cli
