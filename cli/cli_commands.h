// The commands. Each writes its report (text or one JSON document) and
// returns the exit code; a command that cannot do its work throws a
// CommandError with the exit code of its cause; errors of the platform
// services and of the standard kinds pass to the caller.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_output.h"
#include "cli/json_document.h"
#include "cli/options.h"

namespace storagediag_cli {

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

}  // namespace storagediag_cli
