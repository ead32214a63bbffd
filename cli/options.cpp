/*
 * Turns the words of the command line into Options or throws a UsageError that says what is wrong.
 * ParseOptions first sorts the words into options and operands, wherever they stand, then lets the
 * operands choose the command, and only then checks the options against it, because the command
 * may come after them. OptionValue and the number parsers refuse bad values during the sorting, so
 * those errors come even beside --help. WantsJson is a separate scan that accepts any command
 * line, and UsageText holds the help texts.
 */
#include "cli/options.h"

#include <string_view>

#include "platform/utf.h"

namespace storagediag_cli {
namespace {

// For error messages, which are UTF-8 while the arguments are UTF-16.
std::string Quoted(std::u16string_view word) { return "'" + platform::ToUtf8(word) + "'"; }

// A physical drive number, 0 to 255, in decimal.
int DriveNumber(std::u16string_view text) {
  const std::string message = "the drive must be a number from 0 to 255, not " + Quoted(text);
  // At most three digits keep the number below 1000, so the int cannot overflow and the range can
  // wait until the end. Leading zeros pass within that length: 007 is drive 7, 0007 is refused for
  // its length and 256 for its value.
  if (text.empty() || text.size() > 3) throw UsageError(message);
  int number = 0;
  for (char16_t c : text) {
    // Signs and spaces are refused here as well, so neither -1 nor +1 is a drive.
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
  // The reference stays on the option's own word. i moves on only when the value is the following
  // word, so that the caller's loop does not read that word again.
  const std::u16string& word = arguments[i];
  std::u16string value;
  if (word == name) {
    if (i + 1 == arguments.size()) throw UsageError(platform::ToUtf8(name) + " needs " + what);
    // The next word is the value whatever it looks like: in "--log -x" the file is -x, not an
    // option.
    value = arguments[++i];
  } else if (word.size() > name.size() && word.compare(0, name.size(), name) == 0 && word[name.size()] == u'=') {
    // Only the = right after the name separates, so --log=a=b gives a=b. A longer word such as
    // --logs=a fails the condition above and is not taken for --log.
    value = word.substr(name.size() + 1);
  } else {
    // i is unchanged here, so the caller can try the same word against the next option.
    return std::nullopt;
  }
  // Catches both forms of an empty value, "--log=" and an empty word after --log.
  if (value.empty()) throw UsageError(platform::ToUtf8(name) + " needs " + what);
  return value;
}

// The commands that work on one device. ParseOptions names the same six in the branch that asks
// for a device, and the two lists have to agree: a command missing here would have its --drive
// refused at the end, after that branch had accepted it.
bool TakesDevice(Command command) {
  return command == Command::Test || command == Command::Smart || command == Command::Health ||
         command == Command::Info || command == Command::History || command == Command::SelftestLog;
}

// The match is exact and case-sensitive. What an unknown name means is left to the caller: "help
// NAME" refuses it, while "NAME --help" goes on with no command chosen for the help.
std::optional<Command> CommandNamed(std::u16string_view name) {
  if (name == u"list") return Command::List;
  if (name == u"test") return Command::Test;
  if (name == u"smart") return Command::Smart;
  if (name == u"health") return Command::Health;
  if (name == u"info") return Command::Info;
  if (name == u"history") return Command::History;
  if (name == u"selftest-log") return Command::SelftestLog;
  if (name == u"metrics") return Command::Metrics;
  if (name == u"report") return Command::Report;
  if (name == u"version") return Command::Version;
  if (name == u"help") return Command::Help;
  return std::nullopt;
}

}  // namespace

// The leading digits are the number and all the rest is the unit; no unit means seconds. So 90 and
// 90s both give 90000 ms and 5m gives 300000 ms, while 1.5h is refused because ".5h" is no unit.
std::chrono::milliseconds ParseDuration(std::u16string_view text) {
  const std::string message = "the timeout must be a whole number with ms, s, m or h, not " + Quoted(text);
  std::size_t digits = 0;
  std::int64_t number = 0;
  while (digits < text.size() && text[digits] >= u'0' && text[digits] <= u'9') {
    // Tested before the multiplication: number is at most 1,000,000,000 when it passes, so the
    // next step gives at most 10,000,000,009, which 64 bits hold easily. However many digits
    // follow, it cannot overflow.
    if (number > 1'000'000'000) throw UsageError(message);
    number = number * 10 + (text[digits] - u'0');
    ++digits;
  }
  // No digit at the start, as in "s", "-5s" or an empty text.
  if (digits == 0) throw UsageError(message);
  const std::u16string_view unit = text.substr(digits);
  std::int64_t scale = 0;
  if (unit.empty() || unit == u"s") scale = 1000;
  else if (unit == u"ms") scale = 1;
  else if (unit == u"m") scale = 60'000;
  else if (unit == u"h") scale = 3'600'000;
  else throw UsageError(message);
  constexpr std::int64_t kWeek = 7LL * 24 * 3'600'000;
  // The week is divided instead of the number multiplied, so the test itself cannot overflow. For
  // h the limit is 604,800,000 / 3,600,000 = 168: 168h passes and 169h does not. scale is not 0
  // here, since an unknown unit has thrown above.
  if (number == 0 || number > kWeek / scale) throw UsageError("the timeout must be more than 0 and at most a week, not " + Quoted(text));
  return std::chrono::milliseconds(number * scale);
}

Options ParseOptions(const std::vector<std::u16string>& arguments) {
  Options options;
  std::vector<std::u16string> operands;
  // help and version are only noted in the loop and acted on after it, when all operands are
  // known.
  bool help = false;
  bool version = false;
  bool optionsEnded = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::u16string& word = arguments[i];
    // optionsEnded comes first, so that after "--" even --json is an operand. An empty word and a
    // lone "-" are operands too; the empty one is refused later, as a command or as a device.
    if (optionsEnded || word.empty() || word[0] != u'-' || word == u"-") {
      operands.push_back(word);
    } else if (word == u"--") {
      // The "--" itself is dropped. A second one is an operand like any other word after the
      // first.
      optionsEnded = true;
    } else if (word == u"--help" || word == u"-h") {
      help = true;
    } else if (word == u"--version" || word == u"-V") {
      version = true;
    } else if (word == u"--json" || word == u"-j") {
      options.json = true;
    } else if (word == u"--quiet" || word == u"-q") {
      options.verbose = false;  // the default; kept for the scripts that ask for it
    } else if (word == u"--verbose" || word == u"-v") {
      // --quiet and --verbose set the same field, so the later of the two wins.
      options.verbose = true;
    } else if (word == u"--long") {
      options.longTest = true;
    } else if (auto machine = OptionValue(arguments, i, u"--machine", "a file")) {
      // The options with a value share this pattern: OptionValue has already stepped over the
      // value, and a second use is an error, so that neither value is silently dropped.
      if (options.machineFile) throw UsageError("--machine is given twice");
      options.machineFile = std::move(machine);
    } else if (auto workDir = OptionValue(arguments, i, u"--work-dir", "a folder")) {
      if (options.workDir) throw UsageError("--work-dir is given twice");
      options.workDir = std::move(workDir);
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
      // Parsed at once, so a bad number is reported before it is known whether the command takes a
      // drive at all.
      options.drive = DriveNumber(*drive);
    } else if (auto timeout = OptionValue(arguments, i, u"--timeout", "a duration")) {
      if (options.timeout) throw UsageError("--timeout is given twice");
      options.timeout = ParseDuration(*timeout);
    } else if (auto progress = OptionValue(arguments, i, u"--progress", "a style")) {
      // With json as the only style a repeated --progress changes nothing, so it needs no check
      // for a second use.
      if (*progress != u"json") throw UsageError("--progress takes json, not " + Quoted(*progress));
      options.progress = ProgressStyle::Json;
    } else {
      // Any other word with a leading dash ends here, joined short options such as -jv and flags
      // with a value such as --json=1 among them.
      throw UsageError("unknown option " + Quoted(word));
    }
  }
  if (help) {
    // "COMMAND --help": that command's help, whatever else is given.
    if (!operands.empty()) options.helpFor = CommandNamed(operands[0]);
    return options;
  }
  // Stands before the test for a missing command, so that -V works alone, and after help, which
  // wins when both are given.
  if (version) {
    options.command = Command::Version;
    return options;
  }
  if (operands.empty()) throw UsageError("no command given");

  const std::u16string& command = operands[0];
  // Counts the operands after the command. operands is not empty here, so the subtraction cannot
  // wrap.
  const std::size_t extra = operands.size() - 1;
  if (command == u"help") {
    options.command = Command::Help;
    // More than one extra means that operands[2] exists: 0 is "help" itself and 1 the command
    // asked about.
    if (extra > 1) throw UsageError("help takes at most one command, got " + Quoted(operands[2]));
    if (extra == 1) {
      options.helpFor = CommandNamed(operands[1]);
      if (!options.helpFor) throw UsageError("help: unknown command " + Quoted(operands[1]));
    }
  } else if (command == u"version") {
    options.command = Command::Version;
    if (extra != 0) throw UsageError("version takes no operand, got " + Quoted(operands[1]));
  } else if (command == u"list") {
    options.command = Command::List;
    if (extra != 0) throw UsageError("list takes no operand, got " + Quoted(operands[1]));
  } else if (command == u"metrics" || command == u"report") {
    // CommandNamed knows both names of this branch, so the optional holds a value. A name added to
    // the condition has to be added there too.
    options.command = *CommandNamed(command);
    if (extra != 0) throw UsageError(platform::ToUtf8(command) + " takes no operand, got " + Quoted(operands[1]));
  } else if (command == u"test" || command == u"smart" || command == u"health" || command == u"info" ||
             command == u"history" || command == u"selftest-log") {
    options.command = *CommandNamed(command);
    const std::string name = platform::ToUtf8(command);
    // An operand and --drive each count as one, and the sum has to be exactly one. "test 1" and
    // "test --drive 0" both give 1 and pass; "test" alone gives 0 and "test 1 --drive 0" gives 2,
    // and both are refused.
    if (extra + (options.drive ? 1 : 0) != 1)
      throw UsageError(name + " takes one device: a row number or device id from the list, or --drive N");
    if (extra == 1) {
      // Set only when the device came as an operand; with --drive the number in options.drive
      // names it.
      options.device = operands[1];
      if (options.device.empty()) throw UsageError("the device is empty");
    }
  } else {
    throw UsageError("unknown command " + Quoted(command));
  }
  // These checks wait until the command is known, since "--long test 1" is as good as "test 1
  // --long". An option that does not fit is an error, so that nobody believes it had an effect.
  if (options.longTest && options.command != Command::Test) throw UsageError("--long goes with test only");
  if (options.timeout && options.command != Command::Test) throw UsageError("--timeout goes with test only");
  if (options.drive && !TakesDevice(options.command))
    throw UsageError("--drive goes with test, smart, health, info, history and selftest-log only");
  if (options.historyFile && options.noHistory) throw UsageError("--history and --no-history exclude each other");
  if (options.outputFile && options.command != Command::Metrics) throw UsageError("--output goes with metrics only");
  if (options.htmlFile && options.command != Command::Report) throw UsageError("--html goes with report only");
  // Together with the line above this ties the two to each other: --html is accepted only for
  // report, and report only with --html.
  if (options.command == Command::Report && !options.htmlFile) throw UsageError("report needs --html FILE");
  return options;
}

// Looks at the bare words without checking them and throws no UsageError, so it can also answer
// for a command line that ParseOptions refuses.
bool WantsJson(const std::vector<std::u16string>& arguments) {
  for (const std::u16string& word : arguments) {
    // After "--" the word --json is an operand, as it is in ParseOptions.
    if (word == u"--") return false;
    if (word == u"--json" || word == u"-j") return true;
  }
  return false;
}

// The result points to a string literal: it stays valid for the whole run and is not the caller's
// to free. The texts repeat rules that ParseOptions enforces, so a changed option has to be
// changed in its command's text and in the general one.
const char* UsageText(std::optional<Command> command) {
  // Each case returns its own text. Without a command the switch is skipped and the general text
  // at the end is returned.
  if (command) switch (*command) {
      case Command::List:
        // In a raw string line breaks and backslashes print as they stand. The text ends at the
        // first closing parenthesis followed by a double quote, so no help text may contain that
        // pair.
        return R"(Usage: storagediag [OPTIONS] list

The storage devices, one row each: row number, physical drive number (DRIVE,
'-' for none), model, serial, device id and kind (Disk Drive or RAID). The
row number, the device id or the drive number names a device for test,
smart and health.

Options: -j/--json, --machine FILE, -v/--verbose, --log FILE, -q/--quiet.

Example:
  storagediag list
  storagediag --json list
)";
      case Command::Test:
        // The durations shown are forms ParseDuration takes: a bare 90 is seconds, and 2h becomes
        // 7,200,000 ms.
        return R"(Usage: storagediag [OPTIONS] test DEVICE [--long] [--timeout DURATION]

A drive self-test of DEVICE (the short one; --long the extended one), or
the RAID checks of a RAID volume. The progress shows as a bar on a terminal,
else one line per value; then the verdict, the result entry, the rule that
decided, for a failed run the drive's result in words (where it stopped,
the first failing LBA), and health's verdict where it differs. Ctrl-C
cancels the test.

DEVICE: a row number of the list, a device id from the list, or --drive N.

Options:
  --long             the long self-test
  --timeout DURATION cancel the test when it runs longer (90, 90s, 500ms,
                     5m, 2h); exit code 6
  --progress=json    one JSON line per progress value on standard error
  -j, --json         one JSON document on standard output

Exit codes: 0 passed, 1 failed, 2 cancelled, 3 warning, 4 test error,
6 timed out (storagediag --help lists them all).

Examples:
  storagediag test 1
  storagediag test --drive 0 --long --timeout 2h
)";
      case Command::Smart:
        return R"(Usage: storagediag [OPTIONS] smart DEVICE

The SMART data of DEVICE's drive: for ATA the attribute table (flags,
value, worst, threshold, type, updated, WHEN_FAILED and the raw value
decoded by the attribute's format), for NVMe the health values with their
units. The SMART data log disk_smart_data.txt is written too. A RAID volume
has no SMART data of its own.

DEVICE: a row number of the list, a device id from the list, or --drive N.

Options: -j/--json (raw values as {value, string}).

Exit codes: 0 shown, 12 a value is failing now (FAILING_NOW, an NVMe
critical warning), 1 the log could not be written, 5 no such device or a
RAID volume, 10 access denied.

Examples:
  storagediag smart 1
  storagediag --json smart --drive 0
)";
      case Command::Health:
        return R"(Usage: storagediag [OPTIONS] health DEVICE

A verdict without a self-test, one reason line per rule met:
  FAILED   the drive predicts its failure (SMART RETURN STATUS), a
           pre-failure attribute is failing now, an NVMe critical warning
           bit is set, the NVMe spare is below its threshold, 100 % used
  WARNING  an old-age attribute is failing now, an attribute failed in the
           past, the SSD wear-level rule (attributes 173 and 177)
Where a self-test's verdict would differ, health says which rule decided.

DEVICE: a row number of the list, a device id from the list, or --drive N.

Options: -j/--json.

Exit codes: 0 passed, 3 warning, 1 failed, 5 no such device or a RAID
volume, 8 the failure prediction query failed.

Example:
  storagediag health 1
)";
      case Command::Info:
        return R"(Usage: storagediag [OPTIONS] info DEVICE

What DEVICE's drive is and offers: model, serial, firmware, interface,
capacity, rotation (ATA), whether SMART is supported and enabled, which
self-tests it has and the polling times it recommends for them (ATA: the
SMART data's short and extended minutes; NVMe: the extended self-test
time), and for NVMe the controller's facts (version, PCI vendor,
controller id, namespaces, total capacity).

DEVICE: a row number of the list, a device id from the list, or --drive N.

Options: -j/--json.

Exit codes: 0 shown, 5 no such device, no answer from the drive, or a
RAID volume, 10 access denied.

Example:
  storagediag info 1
)";
      case Command::History:
        return R"(Usage: storagediag [OPTIONS] history DEVICE

The snapshots that smart, health and test recorded of DEVICE's drive in the
history store (keyed by the drive's identity, not its row), and what
changed between them: counters that grew (reallocated, pending and
uncorrectable sectors, CRC errors, NVMe media errors), the worst
temperature, the wear, the verdict, the newest self-test.

DEVICE: a row number of the list, a device id from the list, or --drive N.

Options: -j/--json, --history FILE.

Exit codes: 0 shown, 5 no such device or no snapshot.
)";
      case Command::SelftestLog:
        return R"(Usage: storagediag [OPTIONS] selftest-log DEVICE

The drive's own self-test log (ATA log 06h, NVMe log 06h): each entry's
type, status, remaining percent, lifetime hours and first failing LBA.

DEVICE: a row number of the list, a device id from the list, or --drive N.

Options: -j/--json.

Exit codes: 0 shown, 1 the log could not be read, 5 no such device.
)";
      case Command::Metrics:
        // --output is described in this text and the general one only, as ParseOptions refuses it
        // with any other command.
        return R"(Usage: storagediag [OPTIONS] metrics [--output FILE]

Every drive's health in the Prometheus text format, on standard output or,
with --output FILE, replaced whole (for node_exporter's textfile collector).

Options: --output FILE, --history FILE, --no-history.
)";
      case Command::Report:
        // --html stands without brackets in the usage line because ParseOptions refuses report
        // without it.
        return R"(Usage: storagediag [OPTIONS] report --html FILE

Every drive in one self-contained HTML page: identity, verdict, attributes
against their thresholds, NVMe values, the self-test log and the history.

Options: --html FILE, --history FILE.
)";
      // An ordinary literal, so its line ends are written as escapes, unlike in the raw strings
      // around it.
      case Command::Version: return "Usage: storagediag version\n\nThe program's version (also -V, --version).\n";
      case Command::Help:
        return "Usage: storagediag help [COMMAND]\n\nThe usage text, or one command's (also COMMAND --help).\n";
    }
  // The general text, for a call without a command. The device id in its example can keep its
  // single backslashes because this is a raw string too.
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
  info DEVICE        the drive's identity, capacity, interface, SMART and
                     self-test support, recommended polling times
  health DEVICE      a verdict without a self-test, one line per rule met:
                     the drive's failure prediction, the attributes
                     against their thresholds, the NVMe health values and
                     the SSD wear level
  history DEVICE     the snapshots smart, health and test recorded of the
                     drive, and what changed between them
  selftest-log DEVICE  the drive's own self-test log (ATA log 06h, NVMe
                     log 06h)
  metrics            every drive's health in the Prometheus text format, on
                     standard output or (--output FILE) replaced atomically
  report --html FILE every drive in one self-contained HTML page
  version            the program's version
  help [COMMAND]     this text, or a command's own (also COMMAND --help)

DEVICE is a row number of the list, a device id from the list (any case),
or --drive N for the device with physical drive number N. Device ids hold
backslashes and '&': quote them for the shell, e.g.
  storagediag test 'SCSI\DISK&VEN_KALDRA&PROD_KS870_SATA_SSD\4&2F1A3C5D&0&000000'

Options:
  --drive N          the device with physical drive number N (0 to 255)
  --long             test: the long self-test instead of the short one
  --timeout DURATION test: cancel the test when it runs longer (90, 90s,
                     500ms, 5m, 2h)
  -j, --json         one JSON document on standard output, for scripts
  --progress=json    test: one JSON line per progress value on standard
                     error, for programs that drive this one
  --machine FILE     the simulated machine to use: a machine file, or
                     "builtin" for the built-in one (as the variable
                     STORAGEDIAG_MACHINE names it); without one, the
                     machine's real drives
  --work-dir DIR     keep the working files in DIR (made when missing);
                     without it they go to a private folder of the run,
                     removed afterwards
  --history FILE     the history store to use (default: STORAGEDIAG_HISTORY,
                     else /var/lib/storagediag/history.db for root,
                     else $XDG_DATA_HOME/storagediag/history.db)
  --no-history       smart, health and test record no snapshot
  --output FILE      metrics: write the file for node_exporter's textfile
                     collector (a temporary file renamed into place)
  --html FILE        report: the HTML file to write
  -v, --verbose      show the system's own console lines on standard error,
                     and the drive's reason for each request that failed
  --log FILE         append the system's own console lines to FILE, with
                     the progress values among them
  -q, --quiet        the system's console lines stay hidden (the default)
  -V, --version      the program's version
  -h, --help         this text

Errors always show on standard error. The working files
(disk_configuration.xml, disk_results_*.xml, disk_smart_data.txt) go to a
private folder of the run, removed when it ends, or to --work-dir DIR; the
current directory gets none. On real hardware the drives need root, or CAP_SYS_RAWIO and
read/write access to the device nodes.

Exit codes:
  0    test or health passed; list and smart did their work
  1    test failed, health FAILED; smart: no log
  2    test cancelled (Ctrl-C)
  3    test passed with a warning (wear level, failure predicted); health WARNING
  4    the test itself went wrong (an error status)
  5    could not run: unknown device or drive, bad machine file, unexpected error
  6    test: the timeout ran out and the test was cancelled
  7    the disk test engine could not be started or left no result
  8    the disk inventory or failure prediction query failed
  9    the working folder or the log file is not writable
  10   access to the drives was denied (needs root on real hardware)
  11   another test or command holds the working folder
  12   smart: a value is failing now (FAILING_NOW, NVMe critical warning)
  64   bad command line
  130  a second Ctrl-C ended the program at once
  129, 141, 143  ended by a hang-up, a closed output, SIGTERM (the test
       was cancelled first)
)";
}

}  // namespace storagediag_cli
