// The commands that watch drives over time, on simulated machines: the
// snapshots smart, health and test record (by the drive's identity, not
// its number), history and what changed, selftest-log, metrics and the
// report's text.
#include <gtest/gtest.h>

#include "cli/history/history_paths.h"
#include "platform/files.h"
#include "tests/cli/cli_fixture.h"

namespace {

using cli_testing::CliRun;
using cli_testing::CliTest;
using cli_testing::Disk;
using cli_testing::Document;
using cli_testing::RunCli;

// Builds a 128-bit counter from its lowest byte, with the braces zeroing the rest, so it can stand
// for 0 to 255. Byte 0 is the least significant one: Counter(5) comes back from the metrics as 5.
sim::Counter128 Counter(std::uint8_t low) {
  sim::Counter128 bytes{};
  bytes[0] = low;
  return bytes;
}

// Each attribute row is id, value, worst, raw, threshold, with the flags as an optional sixth.
// Model and serial are fixed, so disks built here with different numbers or counters are one and
// the same drive to the history. The raw 5210 of attribute 9 is the power-on hours that the
// metrics test expects as seconds.
sim::Device AtaDisk(int number, std::uint64_t reallocated, std::uint64_t pending, int temperature) {
  sim::Device disk = Disk("watched", number);
  disk.model = "Kaldra KS870 SATA SSD 512GB";
  disk.serial = "KS87WATCHED";
  disk.drive.attributes = {{5, 100, 100, reallocated, 10},
                           {9, 98, 98, 5210, 0},
                           {177, 95, 95, 40, 5},
                           {194, 67, 55, static_cast<std::uint64_t>(temperature), 0},
                           {197, 100, 100, pending, 0},
                           {199, 200, 200, 0, 0}};
  return disk;
}

// Starts from the second device of the default machine and changes its number and counters,
// keeping its serial. Calls with different numbers therefore give the same drive, unless the
// caller sets a serial of its own as the health rules test does.
sim::Device NvmeDisk(int number, std::uint8_t mediaErrors, bool warning) {
  sim::Device nvme = sim::Machine::Default().devices[1];
  nvme.diskNumber = number;
  nvme.mnemonic = "NVME:" + std::to_string(number);
  nvme.nvme.healthInfo.values["MediaAndDataIntegrityErrors"] = Counter(mediaErrors);
  // The assignment replaces the whole set of warnings, so this flag is the one that is set.
  if (warning) nvme.nvme.criticalWarning.values = {{"ReliabilityDegraded", true}};
  return nvme;
}

// Two snapshots with counters grown between them: history shows both, the
// growth and a line for each change that matters, in the table and in JSON.
TEST_F(CliTest, HistoryShowsTheSnapshotsAndTheCountersThatGrew) {
  if (!storagediag_history::HistoryAvailable()) GTEST_SKIP() << "this build has no history store";
  Install({AtaDisk(0, 0, 0, 33)});
  ASSERT_EQ(RunCli(u"smart 1").exitCode, 0u);
  // A second Install puts the same drive back with worse counters, while the store with the first
  // snapshot stays. The growth expected below is the difference of the two: 24 - 0 reallocated, 3
  // - 0 pending, and 58 degrees as the highest seen.
  Install({AtaDisk(0, 24, 3, 58)});
  ASSERT_EQ(RunCli(u"health 1").exitCode, 0u);

  const nlohmann::json document = Document(RunCli(u"--json history 1"));
  EXPECT_EQ(document["command"], "history");
  ASSERT_EQ(document["snapshots"].size(), 2u) << document.dump(1);
  EXPECT_EQ(document["snapshots"][0]["command"], "smart");
  EXPECT_EQ(document["snapshots"][1]["command"], "health");
  EXPECT_EQ(document["snapshots"][1]["verdict"], "passed");
  EXPECT_EQ(document["snapshots"][1]["temperatureCelsius"], 58);
  // Keyed by what changed, so that the checks don't depend on the order in which the changes are
  // listed.
  std::map<std::string, nlohmann::json> changes;
  for (const auto& change : document["changes"]) changes[change["what"]] = change;
  ASSERT_TRUE(changes.count("ata.5")) << document["changes"].dump(1);
  // A counter's growth is a JSON number, while the temperature's "to" below is a string;
  // nlohmann's comparison would fail if the two were mixed.
  EXPECT_EQ(changes["ata.5"]["growth"], 24);
  EXPECT_EQ(changes["ata.5"]["matters"], true);
  EXPECT_EQ(changes["ata.197"]["growth"], 3);
  EXPECT_EQ(changes["temperature"]["to"], "58");
  EXPECT_EQ(changes.count("ata.199"), 0u);  // unchanged

  // Still two snapshots after the JSON run above: showing the history records nothing itself.
  const CliRun table = RunCli(u"history 1");
  EXPECT_EQ(table.exitCode, 0u) << table.err;
  EXPECT_NE(table.out.find("2 snapshot(s)"), std::string::npos) << table.out;
  // The "!" at the start of the line is the table's form of "matters" in the JSON.
  EXPECT_NE(table.out.find("  ! Reallocated sectors grew from 0 to 24 (+24)"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("  ! Sectors pending reallocation grew from 0 to 3 (+3)"), std::string::npos) << table.out;
}

// The history follows the drive, not its row or number: the same drive
// found at another number keeps its snapshots; another drive at its old
// number has none of them.
TEST_F(CliTest, HistoryIsKeptByTheDrivesIdentityNotItsNumber) {
  if (!storagediag_history::HistoryAvailable()) GTEST_SKIP() << "this build has no history store";
  Install({AtaDisk(0, 1, 0, 30)});
  // --drive takes the disk number, counted from 0, where the bare argument of the other tests is
  // the row in the list, counted from 1. Numbers are used here because the test is about a drive
  // whose number changes.
  ASSERT_EQ(RunCli(u"smart --drive 0").exitCode, 0u);
  sim::Device other = Disk("other", 0);
  // The watched drive moves from number 0 to 1 and another drive takes its place. Its two
  // snapshots must then be found under number 1, though the first was recorded under number 0.
  Install({other, AtaDisk(1, 2, 0, 30)});
  ASSERT_EQ(RunCli(u"smart --drive 1").exitCode, 0u);
  EXPECT_EQ(Document(RunCli(u"--json history --drive 1"))["snapshots"].size(), 2u);
  EXPECT_EQ(Document(RunCli(u"--json history --drive 0"))["snapshots"].size(), 0u);
}

// The default store is history.db in the current folder. --no-history must not create it, and
// --history must write to the named file in its place, so the default is looked for after both
// runs.
TEST_F(CliTest, NoHistoryAndHistoryFileChooseTheStore) {
  if (!storagediag_history::HistoryAvailable()) GTEST_SKIP() << "this build has no history store";
  Install({AtaDisk(0, 0, 0, 30)});
  ASSERT_EQ(RunCli(u"--no-history smart 1").exitCode, 0u);
  EXPECT_FALSE(platform::FileExists(u"history.db"));
  ASSERT_EQ(RunCli(u"--history other.db health 1").exitCode, 0u);
  EXPECT_FALSE(platform::FileExists(u"history.db"));
  // Just the health run is in other.db; the smart run before it had --no-history and went nowhere.
  EXPECT_EQ(Document(RunCli(u"--json --history other.db history 1"))["snapshots"].size(), 1u);
  // Asking to see the history while turning it off is an error of its own (5), unlike the two
  // options that contradict each other on one command line below (64, as for wrong usage).
  const CliRun none = RunCli(u"--no-history history 1");
  EXPECT_EQ(none.exitCode, 5u);
  EXPECT_NE(none.err.find("there is no history to show"), std::string::npos) << none.err;
  EXPECT_EQ(RunCli(u"--no-history --history x.db history 1").exitCode, 64u);
  // A store that cannot be opened costs the command nothing but a line.
  platform::CreateDirectories(u"folder.db");
  // A folder bears the store's name, so opening it as a database file fails. The smart command
  // must still do its work and exit with 0, with the reason on the standard error.
  const CliRun unkept = RunCli(u"--history folder.db smart 1");
  EXPECT_EQ(unkept.exitCode, 0u);
  EXPECT_NE(unkept.err.find("storagediag: no snapshot recorded: "), std::string::npos) << unkept.err;
}

TEST_F(CliTest, SelftestLogOfADriveThatRanNone) {
  sim::Device broken = Disk("broken", 1);
  // Makes the read of the SMART log fail on the second disk, so that an unreadable log is told
  // apart from an empty one.
  broken.drive.failures = {{"smartReadLog", 1117}};
  Install({Disk("fresh", 0), broken});
  const CliRun run = RunCli(u"selftest-log 1");
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  const std::vector<std::string> lines = cli_testing::SplitLines(run.out);
  // The exact count shows that no empty table follows the sentence. It is an ASSERT because the
  // lines are indexed next.
  ASSERT_EQ(lines.size(), 3u) << run.out;
  EXPECT_EQ(lines[1], "Self-test log (ATA SMART log 06h)");
  EXPECT_EQ(lines[2], "No self-tests have been logged.");
  const nlohmann::json document = Document(RunCli(u"--json selftest-log --drive 0"));
  EXPECT_EQ(document["bus"], "ata");
  EXPECT_EQ(document["entries"], nlohmann::json::array());
  // Row 2 is the disk with number 1, and the message names the number, not the row.
  const CliRun failing = RunCli(u"selftest-log 2");
  EXPECT_EQ(failing.exitCode, 1u);
  EXPECT_NE(failing.err.find("the self-test log of drive 1 cannot be read"), std::string::npos) << failing.err;
}

// Every drive's gauges and counters, with the health of a failing drive
// and the growth the history saw; --output replaces the file whole and
// leaves no temporary file beside it.
TEST_F(CliTest, MetricsOfEveryDriveWithTheHistorysGrowth) {
  if (!storagediag_history::HistoryAvailable()) GTEST_SKIP() << "this build has no history store";
  Install({AtaDisk(0, 0, 0, 30), NvmeDisk(1, 0, false)});
  ASSERT_EQ(RunCli(u"smart --drive 0").exitCode, 0u);
  ASSERT_EQ(RunCli(u"smart --drive 1").exitCode, 0u);
  // The metrics run below reads these values itself and compares them with the smart snapshots: 8
  // - 0 reallocated sectors and 5 - 0 media errors. No other command records them first.
  Install({AtaDisk(0, 8, 0, 41), NvmeDisk(1, 5, true)});
  platform::CreateDirectories(u"textfile");
  // An older file is there already, so the run has to replace it. The folder listing afterwards
  // must hold this one name, which a leftover temporary file would break.
  platform::WriteWholeFile(u"textfile/storagediag.prom", "old\n");
  const CliRun run = RunCli(u"metrics --output textfile/storagediag.prom");
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_EQ(platform::ListDirectory(u"textfile"), std::vector<std::u16string>{u"storagediag.prom"});
  const std::string text = platform::ReadWholeFile(u"textfile/storagediag.prom");
  // The identity is "ms:", the model, a slash and the serial. The label order matters too, since
  // the samples are compared as plain text.
  const std::string ata = "drive=\"0\",identity=\"ms:Kaldra KS870 SATA SSD 512GB/KS87WATCHED\"";
  // Entries that end in a newline pin the value as well, the others just the start of a sample.
  // Power-on time is in seconds: 5210 hours * 3600 = 18756000. The bare literals are wrapped in
  // std::string because a braced list in a range-for needs one element type.
  for (const std::string& line :
       {std::string("# TYPE storagediag_drive_health_status gauge\n"),
        "storagediag_ata_attribute_raw{" + ata + ",id=\"5\",name=\"Reallocated_Sector_Ct\"} 8\n",
        "storagediag_drive_temperature_celsius{" + ata + "} 41\n",
        "storagediag_drive_power_on_seconds{" + ata + "} 18756000\n",
        "storagediag_history_raw_growth{" + ata + ",counter=\"ata.5\",name=\"Reallocated sectors\"} 8\n",
        std::string("# TYPE storagediag_nvme_media_errors_total counter\n"),
        std::string("storagediag_nvme_critical_warning{drive=\"1\""),
        std::string(",counter=\"nvme.mediaAndDataIntegrityErrors\",name=\"NVMe media and data integrity errors\"} 5\n")})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_NE(text.find("storagediag_drive_health_status{" + ata + ",model="), std::string::npos);
  // The NVMe drive's critical warning fails it.
  const std::size_t nvmeHealth = text.find("storagediag_drive_health_status{drive=\"1\"");
  ASSERT_NE(nvmeHealth, std::string::npos);
  // The value follows the brace that closes the labels. The gauge counts 0 passed, 1 warning, 2
  // failed, so " 2\n" is a failed drive.
  EXPECT_EQ(text.substr(text.find('}', nvmeHealth) + 1, 3), " 2\n");
  // The run was the day's snapshot of every drive, as the daily timer has it.
  const nlohmann::json history = Document(RunCli(u"--json history --drive 1"));
  ASSERT_EQ(history["snapshots"].size(), 2u);
  EXPECT_EQ(history["snapshots"][1]["command"], "metrics");
  EXPECT_EQ(history["snapshots"][1]["verdict"], "failed");
  // Without the store the health gauges are still there; they come from the drives and not from
  // the snapshots.
  EXPECT_NE(RunCli(u"--no-history metrics").out.find("storagediag_drive_health_status{drive=\"1\""), std::string::npos);

  // The parent folder does not exist and the command does not create it, so the write fails with
  // an exit code of its own.
  const CliRun unwritable = RunCli(u"metrics --output missing/folder/x.prom");
  EXPECT_EQ(unwritable.exitCode, 9u);
  EXPECT_NE(unwritable.err.find("the metrics file cannot be written"), std::string::npos) << unwritable.err;
}

// The metrics' health gauge and the report's badge are health's verdict,
// rule by rule: each drive below meets one of health's rules (or none),
// and the three never disagree on it.
TEST_F(CliTest, MetricsAndReportJudgeHealthByHealthsRules) {
  // NvmeDisk copies one default device each time, so name, serial and PnP id are made unique here;
  // otherwise the machine would hold several copies of one drive.
  const auto nvme = [](int number) {
    sim::Device d = NvmeDisk(number, 0, false);
    d.name = "nvme" + std::to_string(number);
    d.serial = "NV" + std::to_string(number);
    d.pnpDeviceId = "SCSI\\DISK&VEN_NVME&PROD_WATCH\\" + std::to_string(number);
    return d;
  };
  // An empty list keeps the attributes that Disk gives, which meet no rule; any other list
  // replaces them whole.
  const auto ata = [](int number, std::vector<sim::SmartAttribute> attributes) {
    sim::Device d = Disk("rule" + std::to_string(number), number);
    if (!attributes.empty()) d.drive.attributes = std::move(attributes);
    return d;
  };
  std::vector<sim::Device> devices;
  struct Case {
    const char* rule;  // the rule the drive meets; "" none
    const char* outcome;
  };
  std::vector<Case> cases;
  // Keeps the two vectors in step. The loop below uses the index both for the case and for
  // --drive, so the disks must be added with the numbers 0, 1, 2 and so on, without a gap. A new
  // case belongs at the end with the next number.
  const auto add = [&](sim::Device d, const char* rule, const char* outcome) {
    devices.push_back(std::move(d));
    cases.push_back({rule, outcome});
  };
  add(ata(0, {}), "", "passed");
  sim::Device predicted = ata(1, {});
  predicted.failurePredict.properties = {{"PredictFailure", true}};
  add(predicted, "failure-predicted", "failed");
  add(ata(2, {{177, 99, 99, 5, 10}}), "wear-level", "warning");
  sim::Device critical = nvme(3);
  critical.nvme.criticalWarning.values = {{"ReliabilityDegraded", true}};
  add(critical, "nvme-critical-warning", "failed");
  // The value 9 is under the threshold 10, and the lowest flag bit (0x0033) marks a pre-failure
  // attribute, so the drive fails. The next case is also under its threshold (20 against 30), but
  // with that bit clear (0x0032) it is an old-age attribute and gives just a warning.
  add(ata(4, {{9, 98, 98, 5210, 0}, {5, 9, 9, 120, 10, 0x0033}}), "prefailure-failing-now", "failed");
  add(ata(5, {{199, 20, 20, 4000, 30, 0x0032}}), "oldage-failing-now", "warning");
  // The value has recovered to 99, above the threshold 80, but the worst value was 80. Reaching
  // the threshold counts, it need not be passed below.
  add(ata(6, {{187, 99, 80, 3, 80, 0x0032}}), "failed-in-the-past", "warning");
  sim::Device spare = nvme(7);
  // The spare left (5) is below the drive's own threshold (10). The whole map is replaced, so no
  // other health value can decide the case.
  spare.nvme.healthInfo.values = {{"AvailableSpare", std::int64_t{5}}, {"AvailableSpareThreshold", std::int64_t{10}}};
  add(spare, "nvme-spare-low", "failed");
  sim::Device usedUp = nvme(8);
  // The percentage used may go past 100 on a drive that outlives its rated endurance, so 103 is a
  // real reading and not a broken one.
  usedUp.nvme.healthInfo.values = {{"PercentageUsed", std::int64_t{103}}};
  add(usedUp, "nvme-used-up", "failed");
  sim::Device worn = nvme(9);
  worn.nvme.customizedHealthInfo.values = {{"WearLevelingCount", std::int64_t{95}}};
  add(worn, "wear-level", "warning");
  add(nvme(10), "", "passed");
  Install(devices);

  // All commands here run with --no-history, so the test also works in a build without the store.
  const CliRun metrics = RunCli(u"--no-history metrics");
  ASSERT_EQ(metrics.exitCode, 0u) << metrics.err;
  ASSERT_EQ(RunCli(u"--no-history report --html report.html").exitCode, 0u);
  const std::string html = platform::ReadWholeFile(u"report.html");
  const char* names[] = {"passed", "warning", "failed"};
  for (std::size_t n = 0; n < cases.size(); ++n) {
    SCOPED_TRACE("drive " + std::to_string(n) + ": " + cases[n].rule);
    const nlohmann::json health = Document(RunCli(u"--json --no-history health --drive " + platform::ToUtf16(std::to_string(n))));
    EXPECT_EQ(health["outcome"], cases[n].outcome);
    // An empty rule name stands for no rule met, which the JSON gives as null and not as an empty
    // string.
    EXPECT_EQ(health["decidedBy"], *cases[n].rule ? nlohmann::json(cases[n].rule) : nlohmann::json(nullptr));
    // The quote after the number is needed: without it drive 1 would also match drive 10.
    const std::size_t at = metrics.out.find("storagediag_drive_health_status{drive=\"" + std::to_string(n) + "\"");
    ASSERT_NE(at, std::string::npos) << metrics.out;
    const std::size_t value = metrics.out.find("} ", at) + 2;
    const int gauge = std::stoi(metrics.out.substr(value, 1));
    // The gauge is used as an index into names, so its range is asserted first.
    ASSERT_GE(gauge, 0);
    ASSERT_LE(gauge, 2);
    EXPECT_EQ(names[gauge], health["outcome"]) << "the gauge is " << gauge;
    const std::size_t section = html.find("id=\"drive-" + std::to_string(n) + "\"");
    ASSERT_NE(section, std::string::npos);
    // 13 is the length of the searched text up to the class name: from class="badge failed" the
    // part read is "failed", up to the closing quote.
    const std::size_t badge = html.find("class=\"badge ", section) + 13;
    EXPECT_EQ(html.substr(badge, html.find('"', badge) - badge), health["outcome"]);
  }
}

// The value of the metrics sample that starts with `head` (its name and
// first labels); -1 when there is none.
double SampleValue(const std::string& metrics, const std::string& head) {
  const std::size_t at = metrics.find("\n" + head);
  if (at == std::string::npos) return -1;
  const std::size_t value = metrics.find("} ", at) + 2;
  return std::stod(metrics.substr(value, metrics.find('\n', value) - value));
}

// The power-on hours and the temperature are decoded once, as the SMART
// table shows them: smart, metrics and the history's snapshot read the same
// hours and degrees out of raw values whose other bytes are set.
TEST_F(CliTest, SmartMetricsAndHistoryDecodeHoursAndTemperatureAlike) {
  if (!storagediag_history::HistoryAvailable()) GTEST_SKIP() << "this build has no history store";
  // The hours must come out right with byte 3 and byte 4 set; read as 32 bits, the second case
  // would give 301995098 instead of 5210. The degrees are the lowest byte alone: in the last case
  // 0x2A0123 must give 0x23 = 35, where 16 bits would give 0x0123 = 291.
  const struct {
    const char* name;
    std::uint64_t hoursRaw;
    std::uint64_t temperatureRaw;
    int hours;
    int celsius;
  } cases[] = {
      {"plain values", 5210, 35, 5210, 35},
      {"minutes and seconds beside the hours", 5210 + (0x12ull << 24) + (0x34ull << 32), 35, 5210, 35},
      {"the lowest and highest temperature beside it", 77, 35 + (20ull << 16) + (48ull << 32), 77, 35},
      {"other bytes beside the degrees", 1, 0x2A0123, 1, 0x23},
  };
  int round = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Device disk = AtaDisk(0, 0, 0, 30);
    // A new serial makes each round a new drive to the history, so the snapshots of earlier rounds
    // in the same store are not counted in this one.
    disk.serial = "KS87DECODE" + std::to_string(round++);
    for (sim::SmartAttribute& a : disk.drive.attributes) {
      if (a.id == 9) a.raw = c.hoursRaw;
      if (a.id == 194) a.raw = c.temperatureRaw;
    }
    Install({disk});
    // Recorded nowhere, so that the metrics run below makes the round's one snapshot, which the
    // history check counts.
    const nlohmann::json smart = Document(RunCli(u"--json --no-history smart --drive 0"));
    for (const nlohmann::json& a : smart["attributes"]) {
      const std::string shown = a["raw"]["string"];
      if (a["id"] == 9) {
        // std::stoi reads the leading digits and ignores what the shown text adds after them, such
        // as the minimum and maximum temperature.
        EXPECT_EQ(std::stoi(shown), c.hours) << shown;
      } else if (a["id"] == 194) {
        EXPECT_EQ(std::stoi(shown), c.celsius) << shown;
      }
    }
    const CliRun metrics = RunCli(u"metrics");
    ASSERT_EQ(metrics.exitCode, 0u) << metrics.err;
    EXPECT_EQ(SampleValue(metrics.out, "storagediag_drive_power_on_seconds{drive=\"0\""), c.hours * 3600.0) << metrics.out;
    EXPECT_EQ(SampleValue(metrics.out, "storagediag_drive_temperature_celsius{drive=\"0\""), c.celsius) << metrics.out;
    const nlohmann::json history = Document(RunCli(u"--json history --drive 0"));
    ASSERT_EQ(history["snapshots"].size(), 1u);
    EXPECT_EQ(history["snapshots"][0]["temperatureCelsius"], c.celsius);
  }
}

// The monitoring commands run the engine's device list and the SMART data
// logs in a folder of their own, as the other commands do: nothing of
// theirs lands in the folder they were started in.
TEST_F(CliTest, MonitoringCommandsWriteNothingIntoTheCurrentFolder) {
  Install({AtaDisk(0, 0, 0, 30), NvmeDisk(1, 0, false)});
  // Made before the first listing, so the folder itself is part of what is expected. The files the
  // commands are told to write go inside it, where the listing of the current folder does not
  // reach.
  platform::CreateDirectories(u"out");
  const auto entries = [] { return platform::ListDirectory(platform::GetCurrentDirectoryW()); };
  const std::vector<std::u16string> before = entries();
  // selftest-log runs without --no-history on purpose of the check: it records no snapshot, so no
  // history.db may appear either.
  std::vector<const char16_t*> commands = {u"--no-history metrics", u"--no-history metrics --output out/m.prom",
                                           u"--no-history report --html out/r.html", u"selftest-log 1"};
  // A build without the history store refuses the history command.
  if (storagediag_history::HistoryAvailable()) commands.push_back(u"--history out/h.db history 1");
  for (const char16_t* arguments : commands) {
    SCOPED_TRACE(platform::ToUtf8(arguments));
    const CliRun run = RunCli(arguments);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    // Compared after each command and not once at the end, so the trace names the command that
    // left something behind.
    EXPECT_EQ(entries(), before);
  }
}

TEST_F(CliTest, ReportHoldsTheStoresValues) {
  if (!storagediag_history::HistoryAvailable()) GTEST_SKIP() << "this build has no history store";
  Install({AtaDisk(0, 0, 0, 30), NvmeDisk(1, 0, false)});
  ASSERT_EQ(RunCli(u"smart --drive 0").exitCode, 0u);
  // The same drive with 8 reallocated sectors; health records it as the second snapshot. The
  // report then shows the growth from 0 to 8 and counts 2 snapshots, so it adds none of its own.
  Install({AtaDisk(0, 8, 2, 44), NvmeDisk(1, 0, false)});
  ASSERT_EQ(RunCli(u"health 1").exitCode, 0u);
  const CliRun run = RunCli(u"report --html report.html");
  ASSERT_EQ(run.exitCode, 0u) << run.err;
  const std::string html = platform::ReadWholeFile(u"report.html");
  for (const char* text : {"<!DOCTYPE html>", "KS87WATCHED", "Reallocated_Sector_Ct", "History (2 snapshots)",
                           "Reallocated sectors grew from 0 to 8 (+8)", "compositeTemperatureCelsius", "<svg"})
    EXPECT_NE(html.find(text), std::string::npos) << text;
  // Nothing of the page comes from elsewhere.
  for (const char* fetch : {"http:", "https:", "src=", "@import", "url("})
    EXPECT_EQ(html.find(fetch), std::string::npos) << fetch;
  // A report needs to be told its file; without --html the command line is refused as wrong usage.
  EXPECT_EQ(RunCli(u"report").exitCode, 64u);
}

}  // namespace
