#include "cli/cli_app.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "cli/cli_commands.h"
#include "cli/cli_output.h"
#include "cli/exit_codes.h"
#include "cli/monitoring_commands.h"
#include "cli/options.h"
#include "cli/printable.h"
#include "cli/run_folder.h"
#include "platform/drive_failure.h"
#include "platform/errors.h"
#include "platform/drive_list.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/utf.h"

namespace storagediag_cli {
namespace {

// The project's version; the program holds the library's objects itself.
constexpr const char* kVersion = STORAGEDIAG_CLI_VERSION;

const char* CommandName(Command command) {
  switch (command) {
    case Command::List: return "list";
    case Command::Test: return "test";
    case Command::Smart: return "smart";
    case Command::Health: return "health";
    case Command::Info: return "info";
    case Command::History: return "history";
    case Command::SelftestLog: return "selftest-log";
    case Command::Metrics: return "metrics";
    case Command::Report: return "report";
    case Command::Version: return "version";
    default: return "help";
  }
}

// A simulated machine named on the command line ("builtin" or a machine
// file) is read once here, so that a missing or invalid one is an error of
// its own rather than an empty list; then every process of the run (the
// engine too) uses it.
void UseMachine(const Options& options) {
  if (options.machineFile) {
    const std::u16string& name = *options.machineFile;
    // The built-in name is exempt from the file check, so no file of that name is needed. A
    // missing file throws before the simulated machine is set.
    if (name != platform::kBuiltinMachine && !platform::FileExists(name))
      throw CommandError{kExitCannotRun, "machine file not found: " + platform::ToUtf8(name)};
    platform::UseSimulatedMachine(name);
  }
  platform::CheckSimulatedMachine();  // a bad STORAGEDIAG_MACHINE fails here
}

// A machine the environment names takes the place of the computer's own
// drives for the whole run: whoever did not ask for it on the command line
// (a variable left set) is told so before anything else.
void AnnounceMachineOfTheEnvironment(CliOutput& output) {
  std::u16string name;
  if (!platform::ServicesAreSimulated() || !platform::GetEnvironmentVariableW(platform::kMachineVariable, &name))
    return;
  output.Err("storagediag: " + platform::ToUtf8(platform::kMachineVariable) + " names a simulated machine (" +
             Printable(name) + "): its drives answer, not this computer's\n");
}

int Report(CliOutput& output, const Options& options, const CommandError& error) {
  // The message goes to the error output in JSON mode too; the JSON object comes in addition to
  // it.
  output.Err("storagediag: " + error.message + "\n");
  if (options.json)
    WriteJson(output, {{"command", CommandName(options.command)}, {"error", error.message}, {"exitCode", error.exitCode}});
  return error.exitCode;
}

// The command itself; its errors go to the caller.
int Dispatch(const Options& options, CliOutput& output) {
  if (options.logFile && !output.ConsoleDiverted())
    throw CommandError{kExitNotWritable, "the log file cannot be written: " + platform::ToUtf8(*options.logFile)};
  if (options.command != Command::Help && options.command != Command::Version) UseMachine(options);
  switch (options.command) {
    case Command::List: return ListCommand(options, output);
    case Command::Test: return TestCommand(options, output);
    case Command::Smart: return SmartCommand(options, output);
    case Command::Health: return HealthCommand(options, output);
    case Command::Info: return InfoCommand(options, output);
    case Command::History: return HistoryCommand(options, output);
    case Command::SelftestLog: return SelftestLogCommand(options, output);
    case Command::Metrics: return MetricsCommand(options, output);
    case Command::Report: return ReportCommand(options, output);
    case Command::Version:
      if (options.json)
        WriteJson(output, {{"command", "version"}, {"version", kVersion}, {"exitCode", kExitPassed}});
      else
        output.Out(std::string("storagediag ") + kVersion + "\n");
      return kExitPassed;
    case Command::Help: break;
  }
  if (options.json)
    WriteJson(output, {{"command", "help"}, {"usage", UsageText(options.helpFor)}, {"exitCode", kExitPassed}});
  else
    output.Out(UsageText(options.helpFor));
  return kExitPassed;
}

// The drive's own reasons for the requests of the command that failed
// (sense key and ASC/ASCQ, the ATA status and error, the NVMe status),
// each once, in order: the system's lines give the last-error codes only.
void TellDriveFailures(CliOutput& output, const std::vector<platform::DriveFailure>& failures) {
  std::vector<std::string> told;
  for (const platform::DriveFailure& failure : failures) {
    std::string text = platform::DriveFailureText(failure);
    if (text.empty() || std::find(told.begin(), told.end(), text) != told.end()) continue;
    output.Err("storagediag: a drive request failed: " + text + "\n");
    told.push_back(std::move(text));
  }
}

int RunCommand(const Options& options, CliOutput& output) {
  // The device list is read once for the command: by its discovery, which
  // hands on what it read, or at the first drive it opens.
  const platform::ScopedDriveList listed;
  std::optional<platform::ScopedDriveFailureWatch> failures;
  if (options.verbose) failures.emplace();
  const auto tell = [&] {
    if (failures) TellDriveFailures(output, failures->Take());
  };
  try {
    const int exitCode = Dispatch(options, output);
    tell();
    return exitCode;
  } catch (const CommandError& error) {
    tell();
    return Report(output, options, error);
  } catch (const platform::PlatformError& error) {
    tell();
    return Report(output, options, {kExitCannotRun, error.message()});
  } catch (const std::exception& error) {
    tell();
    return Report(output, options, {kExitCannotRun, error.what()});
  }
}

}  // namespace

int RunCli(const std::vector<std::u16string>& arguments) {
  SetJsonCommandLine(arguments);
  Options options;
  try {
    options = ParseOptions(arguments);
  } catch (const UsageError& error) {
    CliOutput output(false, std::nullopt);
    AnnounceMachineOfTheEnvironment(output);
    output.Err(std::string("storagediag: ") + error.what() + "\nTry 'storagediag --help'.\n");
    if (WantsJson(arguments)) WriteJson(output, {{"error", error.what()}, {"exitCode", kExitUsage}});
    return kExitUsage;
  }
  // The files the command line names are the starting folder's: each
  // command runs in a folder of its own (run_folder.h).
  const std::u16string started = platform::GetCurrentDirectoryW();
  for (std::optional<std::u16string>* path : {&options.historyFile, &options.outputFile, &options.htmlFile})
    if (*path) **path = AbsoluteIn(started, **path);
  CliOutput output(options.verbose, options.logFile);
  if (!options.machineFile) AnnounceMachineOfTheEnvironment(output);
  return RunCommand(options, output);
}

}  // namespace storagediag_cli
