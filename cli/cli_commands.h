// The commands. Each writes its report (text or one JSON document) and
// returns the exit code; a command that cannot do its work throws a
// CommandError with the exit code of its cause; errors of the platform
// services and of the standard kinds pass to the caller.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "cli/cli_output.h"
#include "cli/options.h"

namespace storagediag_cli {

// The version of the JSON documents' form, in each as "formatVersion".
inline constexpr int kJsonFormatVersion = 3;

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

// Writes the document, indented, with a line end; text that is not UTF-8
// is replaced, never an error.
void WriteJson(CliOutput& output, const nlohmann::ordered_json& document);

}  // namespace storagediag_cli
