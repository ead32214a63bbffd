// The command line of storagediag: a command, its operands and the options,
// in any order.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace storagediag_cli {

enum class Command { Help, List, Test, Smart };

struct Options {
  Command command = Command::Help;
  std::u16string device;  // test: a device id or a row number of the list
  bool longTest = false;  // test: the long self-test
  int drive = 0;          // smart: the physical drive number
  bool json = false;
  bool quiet = false;     // the system's console lines are dropped, not shown on the standard error
  std::optional<std::u16string> machineFile;
};

// A command line that cannot be run; the message says why.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The arguments after the program's name. Throws UsageError.
Options ParseOptions(const std::vector<std::u16string>& arguments);

// Whether --json is among the arguments, for a usage error's own report.
bool WantsJson(const std::vector<std::u16string>& arguments);

// The text of --help.
const char* UsageText();

}  // namespace storagediag_cli
