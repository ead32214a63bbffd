// The commands. Each writes its report (text or one JSON document) and
// returns the exit code; a command that cannot do its work throws a
// CommandError with the exit code of its cause; errors of the platform
// services and of the standard kinds pass to the caller.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli_output.h"
#include "cli/options.h"

namespace storagediag_cli {

// The version of the JSON documents' form, in each as "formatVersion":
// [major, minor]; the major changes when a field changes its meaning or
// type, the minor when fields are added.
inline constexpr int kJsonFormatVersion = 3;
inline constexpr int kJsonFormatMinor = 0;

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

// Writes the document, indented, with a line end; text that is not UTF-8
// is replaced, never an error. Every document begins with the envelope:
// the format version, the program (name, version, the command line as
// SetJsonCommandLine gave it), the local time and the messages (an
// "error" of the document is one).
void WriteJson(CliOutput& output, const nlohmann::ordered_json& document);
// The arguments after the program's name, for the envelope.
void SetJsonCommandLine(const std::vector<std::u16string>& arguments);

}  // namespace storagediag_cli
