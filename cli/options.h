// The command line of storagediag: a command, its operands and the options,
// in any order.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace storagediag_cli {

enum class Command { Help, Version, List, Test, Smart, Health, Info, History, SelftestLog, Metrics, Report };

// How a test's progress is shown: a bar or plain lines, or one JSON object
// per value on the standard error.
enum class ProgressStyle { Display, Json };

struct Options {
  Command command = Command::Help;
  // test, smart, health: the device, as a row number of the list or a
  // device id (any case); empty when --drive names it.
  std::u16string device;
  std::optional<int> drive;  // --drive N: the device with physical drive number N
  bool longTest = false;     // test: the long self-test
  bool json = false;
  bool verbose = false;      // the system's console lines on the standard error
  std::optional<std::u16string> logFile;  // the system's console lines appended to this file
  ProgressStyle progress = ProgressStyle::Display;
  std::optional<std::chrono::milliseconds> timeout;  // test: cancelled when it runs longer
  std::optional<std::u16string> machineFile;
  // The folder the run's working files go to and stay in; none: a private
  // folder of the run, removed afterwards (run_folder.h).
  std::optional<std::u16string> workDir;
  // help: the command whose help is asked for ("help test", "test --help");
  // none for the whole usage text.
  std::optional<Command> helpFor;
  // The history store: --history FILE names it, --no-history keeps none
  // (history_recording.h has the rest of the rule).
  std::optional<std::u16string> historyFile;
  bool noHistory = false;
  std::optional<std::u16string> outputFile;  // metrics: --output FILE
  std::optional<std::u16string> htmlFile;    // report: --html FILE
};

// A command line that cannot be run; the message says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program's name. Throws UsageError.
Options ParseOptions(const std::vector<std::u16string>& arguments);

// A duration: a whole number with a unit ms, s, m or h (seconds without
// one), more than 0 and at most a week. Throws UsageError.
std::chrono::milliseconds ParseDuration(std::u16string_view text);

// Whether --json (or -j) is among the arguments, for a usage error's own report.
bool WantsJson(const std::vector<std::u16string>& arguments);

// The text of --help; of one command's help with `command`.
const char* UsageText(std::optional<Command> command = std::nullopt);

}  // namespace storagediag_cli
