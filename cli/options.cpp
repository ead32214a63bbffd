#include "cli/options.h"

#include <string_view>

#include "platform/utf.h"

namespace storagediag_cli {
namespace {

std::string Quoted(std::u16string_view word) { return "'" + platform::ToUtf8(word) + "'"; }

// A physical drive number, 0 to 255, in decimal.
int DriveNumber(std::u16string_view text) {
  const std::string message = "the drive must be a number from 0 to 255, not " + Quoted(text);
  if (text.empty() || text.size() > 3) throw UsageError(message);
  int number = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') throw UsageError(message);
    number = number * 10 + (c - u'0');
  }
  if (number > 255) throw UsageError(message);
  return number;
}

// The value of an option given as "--name VALUE" or "--name=VALUE"; none
// when the word is not this option.
std::optional<std::u16string> OptionValue(const std::vector<std::u16string>& arguments, std::size_t& i,
                                          std::u16string_view name, const char* what) {
  const std::u16string& word = arguments[i];
  std::u16string value;
  if (word == name) {
    if (i + 1 == arguments.size()) throw UsageError(platform::ToUtf8(name) + " needs " + what);
    value = arguments[++i];
  } else if (word.size() > name.size() && word.compare(0, name.size(), name) == 0 && word[name.size()] == u'=') {
    value = word.substr(name.size() + 1);
  } else {
    return std::nullopt;
  }
  if (value.empty()) throw UsageError(platform::ToUtf8(name) + " needs " + what);
  return value;
}

bool TakesDevice(Command command) {
  return command == Command::Test || command == Command::Smart || command == Command::Health ||
         command == Command::History || command == Command::SelftestLog;
}

}  // namespace

std::chrono::milliseconds ParseDuration(std::u16string_view text) {
  const std::string message = "the timeout must be a whole number with ms, s, m or h, not " + Quoted(text);
  std::size_t digits = 0;
  std::int64_t number = 0;
  while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9') {
    if (number > 1'000'000'000) throw UsageError(message);
    number = number * 10 + (text[digits] - u'0');
    ++digits;
  }
  if (digits == 0) throw UsageError(message);
  const std::u16string_view unit = text.substr(digits);
  std::int64_t scale = 0;
  if (unit.empty() || unit == u"s") scale = 1000;
  else if (unit == u"ms") scale = 1;
  else if (unit == u"m") scale = 60'000;
  else if (unit == u"h") scale = 3'600'000;
  else throw UsageError(message);
  constexpr std::int64_t kWeek = 7LL * 24 * 3'600'000;
  if (number == 0 || number > kWeek / scale) throw UsageError("the timeout must be more than 0 and at most a week, not " + Quoted(text));
  return std::chrono::milliseconds(number * scale);
}

Options ParseOptions(const std::vector<std::u16string>& arguments) {
  Options options;
  std::vector<std::u16string> operands;
  bool help = false;
  bool version = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::u16string& word = arguments[i];
    if (optionsEnded || word.empty() || word[0] != u'-' || word == u"-") {
      operands.push_back(word);
    } else if (word == u"--") {
      optionsEnded = true;
    } else if (word == u"--help" || word == u"-h") {
      help = true;
    } else if (word == u"--version" || word == u"-V") {
      version = true;
    } else if (word == u"--json") {
      options.json = true;
    } else if (word == u"--quiet" || word == u"-q") {
      options.verbose = false;  // the default; kept for the scripts that ask for it
    } else if (word == u"--verbose" || word == u"-v") {
      options.verbose = true;
    } else if (word == u"--long") {
      options.longTest = true;
    } else if (auto machine = OptionValue(arguments, i, u"--machine", "a file")) {
      if (options.machineFile) throw UsageError("--machine is given twice");
      options.machineFile = std::move(machine);
    } else if (auto log = OptionValue(arguments, i, u"--log", "a file")) {
      if (options.logFile) throw UsageError("--log is given twice");
      options.logFile = std::move(log);
    } else if (word == u"--no-history") {
      options.noHistory = true;
    } else if (auto history = OptionValue(arguments, i, u"--history", "a file")) {
      if (options.historyFile) throw UsageError("--history is given twice");
      options.historyFile = std::move(history);
    } else if (auto output = OptionValue(arguments, i, u"--output", "a file")) {
      if (options.outputFile) throw UsageError("--output is given twice");
      options.outputFile = std::move(output);
    } else if (auto html = OptionValue(arguments, i, u"--html", "a file")) {
      if (options.htmlFile) throw UsageError("--html is given twice");
      options.htmlFile = std::move(html);
    } else if (auto drive = OptionValue(arguments, i, u"--drive", "a drive number")) {
      if (options.drive) throw UsageError("--drive is given twice");
      options.drive = DriveNumber(*drive);
    } else if (auto timeout = OptionValue(arguments, i, u"--timeout", "a duration")) {
      if (options.timeout) throw UsageError("--timeout is given twice");
      options.timeout = ParseDuration(*timeout);
    } else if (auto progress = OptionValue(arguments, i, u"--progress", "a style")) {
      if (*progress != u"json") throw UsageError("--progress takes json, not " + Quoted(*progress));
      options.progress = ProgressStyle::Json;
    } else {
      throw UsageError("unknown option " + Quoted(word));
    }
  }
  if (help) return options;
  if (version) {
    options.command = Command::Version;
    return options;
  }
  if (operands.empty()) throw UsageError("no command given");

  const std::u16string& command = operands[0];
  const std::size_t extra = operands.size() - 1;
  if (command == u"help") {
    options.command = Command::Help;
  } else if (command == u"version") {
    options.command = Command::Version;
    if (extra != 0) throw UsageError("version takes no operand, got " + Quoted(operands[1]));
  } else if (command == u"list") {
    options.command = Command::List;
    if (extra != 0) throw UsageError("list takes no operand, got " + Quoted(operands[1]));
  } else if (command == u"metrics" || command == u"report") {
    options.command = command == u"metrics" ? Command::Metrics : Command::Report;
    if (extra != 0) throw UsageError(platform::ToUtf8(command) + " takes no operand, got " + Quoted(operands[1]));
  } else if (command == u"test" || command == u"smart" || command == u"health" || command == u"history" ||
             command == u"selftest-log") {
    options.command = command == u"test"      ? Command::Test
                      : command == u"smart"   ? Command::Smart
                      : command == u"health"  ? Command::Health
                      : command == u"history" ? Command::History
                                              : Command::SelftestLog;
    const std::string name = platform::ToUtf8(command);
    if (extra + (options.drive ? 1 : 0) != 1)
      throw UsageError(name + " takes one device: a row number or device id from the list, or --drive N");
    if (extra == 1) {
      options.device = operands[1];
      if (options.device.empty()) throw UsageError("the device is empty");
    }
  } else {
    throw UsageError("unknown command " + Quoted(command));
  }
  if (options.longTest && options.command != Command::Test) throw UsageError("--long goes with test only");
  if (options.timeout && options.command != Command::Test) throw UsageError("--timeout goes with test only");
  if (options.drive && !TakesDevice(options.command))
    throw UsageError("--drive goes with test, smart, health, history and selftest-log only");
  if (options.historyFile && options.noHistory) throw UsageError("--history and --no-history exclude each other");
  if (options.outputFile && options.command != Command::Metrics) throw UsageError("--output goes with metrics only");
  if (options.htmlFile && options.command != Command::Report) throw UsageError("--html goes with report only");
  if (options.command == Command::Report && !options.htmlFile) throw UsageError("report needs --html FILE");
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

Storage diagnostics: the machine's storage devices, their drive self-tests,
SMART data and health.

Commands:
  list               the storage devices: row, drive number, model, serial,
                     device id, kind
  test DEVICE        a drive self-test of DEVICE, or the RAID checks of a
                     RAID volume; shows the progress and the verdict.
                     Ctrl-C cancels it.
  smart DEVICE       the SMART attributes (ATA) or health values (NVMe) of
                     DEVICE as a table; the log disk_smart_data.txt is
                     written too
  health DEVICE      a verdict without a self-test: the failure prediction,
                     the SSD wear level and the NVMe critical warning
  history DEVICE     the snapshots smart, health and test recorded of the
                     drive, and what changed between them
  selftest-log DEVICE  the drive's own self-test log (ATA log 06h, NVMe
                     log 06h)
  metrics            every drive's health in the Prometheus text format, on
                     standard output or (--output FILE) replaced atomically
  report --html FILE every drive in one self-contained HTML page
  version            the program's version
  help               this text

DEVICE is a row number of the list, a device id from the list (any case),
or --drive N for the device with physical drive number N. Device ids hold
backslashes and '&': quote them for the shell, e.g.
  storagediag test 'SCSI\DISK&VEN_KALDRA&PROD_KS870_SATA_SSD\4&2F1A3C5D&0&000000'

Options:
  --drive N          the device with physical drive number N (0 to 255)
  --long             test: the long self-test instead of the short one
  --timeout DURATION test: cancel the test when it runs longer (90, 90s,
                     500ms, 5m, 2h)
  --json             one JSON document on standard output, for scripts
  --progress=json    test: one JSON line per progress value on standard
                     error, for programs that drive this one
  --machine FILE     the simulated machine to use: a machine file, or
                     "builtin" for the built-in one (as the variable
                     STORAGEDIAG_MACHINE names it); without one, the
                     machine's real drives
  --history FILE     the history store to use (default: STORAGEDIAG_HISTORY,
                     else /var/lib/storagediag/history.db for root,
                     else $XDG_DATA_HOME/storagediag/history.db)
  --no-history       smart, health and test record no snapshot
  --output FILE      metrics: write the file for node_exporter's textfile
                     collector (a temporary file renamed into place)
  --html FILE        report: the HTML file to write
  -v, --verbose      show the system's own console lines on standard error
  --log FILE         append the system's own console lines to FILE
  -q, --quiet        the system's console lines stay hidden (the default)
  -V, --version      the program's version
  -h, --help         this text

Errors always show on standard error. Working files (disk_configuration.xml,
disk_results_*.xml, disk_smart_data.txt) are written to the current
directory. On real hardware the drives need root, or CAP_SYS_RAWIO and
read/write access to the device nodes.

Exit codes:
  0    test or health passed; list and smart did their work
  1    test failed, health failed (NVMe critical warning); smart: no log
  2    test cancelled (Ctrl-C)
  3    passed with a warning (wear level, failure predicted)
  4    the test itself went wrong (an error status)
  5    could not run: unknown device or drive, bad machine file, unexpected error
  6    test: the timeout ran out and the test was cancelled
  7    the disk test engine could not be started or left no result
  8    the disk inventory or failure prediction query failed
  9    the working folder or the log file is not writable
  10   access to the drives was denied (needs root on real hardware)
  64   bad command line
  130  a second Ctrl-C ended the program at once
  129, 141, 143  ended by a hang-up, a closed output, SIGTERM (the test
       was cancelled first)
)";
}

}  // namespace storagediag_cli
