#include "cli/options.h"

#include <string_view>

#include "platform/utf.h"

namespace storagediag_cli {
namespace {

std::string Quoted(std::u16string_view word) { return "'" + platform::ToUtf8(word) + "'"; }

// A physical drive number, 0 to 255, in decimal.
int DriveNumber(std::u16string_view text) {
  if (text.empty() || text.size() > 3) throw UsageError("the drive must be a number from 0 to 255, not " + Quoted(text));
  int number = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') throw UsageError("the drive must be a number from 0 to 255, not " + Quoted(text));
    number = number * 10 + (c - u'0');
  }
  if (number > 255) throw UsageError("the drive must be a number from 0 to 255, not " + Quoted(text));
  return number;
}

}  // namespace

Options ParseOptions(const std::vector<std::u16string>& arguments) {
  Options options;
  std::vector<std::u16string> operands;
  bool help = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::u16string& word = arguments[i];
    if (optionsEnded || word.empty() || word[0] != u'-' || word == u"-") {
      operands.push_back(word);
    } else if (word == u"--") {
      optionsEnded = true;
    } else if (word == u"--help" || word == u"-h") {
      help = true;
    } else if (word == u"--json") {
      options.json = true;
    } else if (word == u"--quiet" || word == u"-q") {
      options.quiet = true;
    } else if (word == u"--long") {
      options.longTest = true;
    } else if (word == u"--machine" || word.rfind(u"--machine=", 0) == 0) {
      if (options.machineFile) throw UsageError("--machine is given twice");
      if (word == u"--machine") {
        if (i + 1 == arguments.size()) throw UsageError("--machine needs a file");
        options.machineFile = arguments[++i];
      } else {
        options.machineFile = word.substr(10);
      }
      if (options.machineFile->empty()) throw UsageError("--machine needs a file");
    } else {
      throw UsageError("unknown option " + Quoted(word));
    }
  }
  if (help) return options;
  if (operands.empty()) throw UsageError("no command given");

  const std::u16string& command = operands[0];
  const std::size_t extra = operands.size() - 1;
  if (command == u"help") {
    options.command = Command::Help;
  } else if (command == u"list") {
    options.command = Command::List;
    if (extra != 0) throw UsageError("list takes no operand, got " + Quoted(operands[1]));
  } else if (command == u"test") {
    options.command = Command::Test;
    if (extra != 1) throw UsageError("test takes one device: a device id from the list or its row number");
    options.device = operands[1];
    if (options.device.empty()) throw UsageError("the device is empty");
  } else if (command == u"smart") {
    options.command = Command::Smart;
    if (extra != 1) throw UsageError("smart takes one physical drive number");
    options.drive = DriveNumber(operands[1]);
  } else {
    throw UsageError("unknown command " + Quoted(command));
  }
  if (options.longTest && options.command != Command::Test) throw UsageError("--long goes with test only");
  return options;
}

bool WantsJson(const std::vector<std::u16string>& arguments) {
  for (const std::u16string& word : arguments) {
    if (word == u"--") return false;
    if (word == u"--json") return true;
  }
  return false;
}

const char* UsageText() {
  return R"(Usage: storagediag [OPTIONS] COMMAND

Storage diagnostics: the machine's storage devices, their drive self-tests
and SMART data.

Commands:
  list               the storage devices: row, model, serial, device id, kind
  test DEVICE        a drive self-test of DEVICE (a device id from the list,
                     or its row number), or the RAID checks of a RAID volume;
                     shows the progress and the verdict. Ctrl-C cancels it.
  smart DRIVE        writes the SMART data log of physical drive DRIVE
                     (0 to 255) to disk_smart_data.txt and prints it
  help               this text

Options:
  --long             test: the long self-test instead of the short one
  --json             one JSON document on standard output, for scripts
  --machine FILE     the simulated machine to use: a machine file, or
                     "builtin" for the built-in one (as the variable
                     STORAGEDIAG_MACHINE names it)
  -q, --quiet        drop the system's console lines
  -h, --help         this text

The system's own console lines are diagnostics: they go to standard error
(or nowhere with --quiet), never into a table or a JSON document.
Working files (disk_configuration.xml, disk_results_*.xml,
disk_smart_data.txt) are written to the current directory.

Exit codes:
  0    test passed; list and smart did their work
  1    test failed; smart: the log could not be written
  2    test cancelled (Ctrl-C, or the engine left no result)
  3    test passed with a warning (wear level, failure predicted)
  4    the test itself went wrong (an error status)
  5    could not run: unknown device, bad machine file, unexpected error
  64   bad command line
  130  a second Ctrl-C ended the program at once
)";
}

}  // namespace storagediag_cli
