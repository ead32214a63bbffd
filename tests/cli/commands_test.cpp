// storagediag's commands on the simulated machine: the device table, tests
// with their progress and exit codes, the SMART log, and the same as JSON
// documents with the system's console lines kept out of them.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "tests/cli/cli_fixture.h"

namespace {

using namespace cli_testing;

sim::Device Volume() {
  return testing_support::RaidVolume("vol", "VRV1-3A4B", "SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A4B&0&000100",
                                     "RAID:0", 9);
}

// One disk per verdict, then a RAID volume.
std::vector<sim::Device> Devices() {
  sim::Device failing = Disk("failing", 1);
  failing.selfTest.outcome = sim::SelfTest::Outcome::Fail;
  failing.selfTest.errorCode = 0x20;
  sim::Device silent = Disk("silent", 2);
  silent.selfTest.resultFile = sim::SelfTest::ResultFile::Missing;
  sim::Device worn = Disk("worn", 3);
  worn.drive.attributes = {{177, 99, 99, 5, 10}};
  sim::Device broken = Disk("broken", 4);
  broken.selfTest.outcome = sim::SelfTest::Outcome::Fail;
  broken.selfTest.errorCode = 0x136;
  return {Disk("good", 0), failing, silent, worn, broken, Volume()};
}

const std::string kGoodId = "SCSI\\DISK&VEN_CLI&PROD_good\\4&1&0&000000";

TEST_F(CliTest, ListShowsTheDeviceTable) {
  Install(Devices());
  const CliRun run = RunCli(u"list");
  EXPECT_EQ(run.exitCode, 0u);
  const std::vector<std::string> lines = SplitLines(run.out);
  ASSERT_EQ(lines.size(), 7u) << run.out;
  EXPECT_EQ(lines[0].substr(0, 17), "#  DRIVE  MODEL  ");
  EXPECT_EQ(lines[1], "1      0  Model good          SN-good     " + kGoodId + "               Disk Drive");
  EXPECT_EQ(lines[6],
            "6      0  Vesk RAID 1 Volume  VRV1-3A4B   SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A4B&0&000100  RAID");
  // Quiet by default: the system's console lines show only when asked
  // for, and then as diagnostics.
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(run.out.find("Executing"), std::string::npos);
  const CliRun verbose = RunCli(u"-v list");
  EXPECT_NE(verbose.err.find("Executing Orvath.exe -conf"), std::string::npos);
  EXPECT_EQ(verbose.out, run.out);
  const CliRun logged = RunCli(u"--log console.log list");
  EXPECT_EQ(logged.err, "");
  EXPECT_NE(platform::ReadWholeFile(u"console.log").find("Executing Orvath.exe -conf"), std::string::npos);
}

TEST_F(CliTest, ListAsJson) {
  Install(Devices());
  const CliRun run = RunCli(u"list --json");
  EXPECT_EQ(run.exitCode, 0u);
  const nlohmann::json document = Document(run);
  EXPECT_EQ(document["command"], "list");
  ASSERT_EQ(document["devices"].size(), 6u);
  EXPECT_EQ(document["devices"][0],
            nlohmann::json({{"row", 1}, {"model", "Model good"}, {"serial", "SN-good"}, {"deviceId", kGoodId},
                            {"kind", "Disk Drive"}, {"engineDeviceId", "SATA:0"}, {"diskNumber", 0}}));
  EXPECT_EQ(document["devices"][5]["kind"], "RAID");
  EXPECT_EQ(document["devices"][5]["serial"], "VRV1-3A4B");
  EXPECT_EQ(document["formatVersion"], 2);
}

TEST_F(CliTest, ListOfAMachineFile) {
  sim::Machine machine;
  machine.devices = {Disk("only", 0)};
  platform::WriteWholeFile(u"machine.json", machine.ToJson());
  const CliRun run = RunCli(u"--machine machine.json --json list");
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  const nlohmann::json document = Document(run);
  ASSERT_EQ(document["devices"].size(), 1u);
  EXPECT_EQ(document["devices"][0]["model"], "Model only");
}

// "builtin" names the built-in machine on the command line as in the
// variable; the option wins over the variable.
TEST_F(CliTest, ListOfTheBuiltInMachine) {
  sim::Machine other;
  other.devices = {Disk("only", 0)};
  platform::WriteWholeFile(u"machine.json", other.ToJson());
  struct Case {
    const char16_t* arguments;
    const char16_t* variable;
  };
  const Case cases[] = {
      {u"--machine builtin --json list", nullptr},
      {u"--machine=builtin --json list", u"machine.json"},
      {u"--json list", u"builtin"},
  };
  std::u16string previous;
  const bool hadOne = platform::GetEnvironmentVariableW(sim::kMachineVariable, &previous) != 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.arguments) + (c.variable ? " with " + platform::ToUtf8(c.variable) : ""));
    platform::SetEnvironmentVariableW(sim::kMachineVariable, c.variable);
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    const nlohmann::json document = Document(run);
    std::vector<std::string> models;
    for (const nlohmann::json& device : document["devices"]) models.push_back(device.value("model", ""));
    EXPECT_EQ(models, (std::vector<std::string>{"Kaldra KS870 SATA SSD 512GB", "Kaldra KN980 NVMe SSD 1TB",
                                                "Ruvex Portable SSD 1TB USB Device", "Vesk RAID 1 Volume"}));
  }
  platform::SetEnvironmentVariableW(sim::kMachineVariable, hadOne ? previous.c_str() : nullptr);
}

struct TestCase {
  const char16_t* arguments;
  unsigned exitCode;
  const char* verdict;
  const char* message;
  int status;
  const char* outcome;
};

const TestCase kTestCases[] = {
    {.arguments = u"test 1", .exitCode = 0,
     .verdict = "Storage Test Passed", .message = "Storage Test Passed", .status = 0, .outcome = "passed"},
    {.arguments = u"test 2", .exitCode = 1,
     .verdict = "Storage Test Failed", .message = "Storage Test Failed", .status = 1, .outcome = "failed"},
    // Nobody cancelled: the engine left no result file.
    {.arguments = u"test 3", .exitCode = 7,
     .verdict = "Storage Test Cancelled", .message = "Storage Test Cancelled", .status = 2, .outcome = "engine failed"},
    {.arguments = u"test 4", .exitCode = 3,
     .verdict = "Storage Test Warning", .message = "SMART SSD Wear Level Warning", .status = 5, .outcome = "warning"},
    {.arguments = u"test 5", .exitCode = 4,
     .verdict = "Storage Test Failed", .message = "Storage Test Internal Error", .status = 10, .outcome = "error"},
    {.arguments = u"test 6", .exitCode = 0,
     .verdict = "Storage Test Passed", .message = "Storage Test Passed", .status = 0, .outcome = "passed"},
    {.arguments = u"test SCSI\\DISK&VEN_CLI&PROD_good\\4&1&0&000000 --long", .exitCode = 0,
     .verdict = "Storage Test Passed", .message = "Storage Test Passed", .status = 0, .outcome = "passed"},
    {.arguments = u"test scsi\\disk&ven_cli&prod_GOOD\\4&1&0&000000", .exitCode = 0,
     .verdict = "Storage Test Passed", .message = "Storage Test Passed", .status = 0, .outcome = "passed"},
    {.arguments = u"test --drive 1", .exitCode = 1,
     .verdict = "Storage Test Failed", .message = "Storage Test Failed", .status = 1, .outcome = "failed"},
};

// Outside a terminal the progress is one plain line per value; the verdict
// and the entry follow, and the exit code tells the outcome.
TEST_F(CliTest, TestReportsProgressVerdictAndExitCode) {
  Install(Devices());
  for (const TestCase& c : kTestCases) {
    SCOPED_TRACE(platform::ToUtf8(c.arguments));
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    const std::vector<std::string> lines = SplitLines(run.out);
    ASSERT_GE(lines.size(), 5u) << run.out;
    EXPECT_EQ(lines[0].rfind("Device:  ", 0), 0u);
    const bool isLong = std::u16string(c.arguments).find(u"--long") != std::u16string::npos;
    const std::string name = isLong ? "Storage - Long DST Test" : "Storage - Short DST Test";
    EXPECT_EQ(lines[2], "progress   0%  " + name);
    for (std::size_t i = 2; i + 2 < lines.size(); ++i) EXPECT_EQ(lines[i].rfind("progress ", 0), 0u) << lines[i];
    EXPECT_EQ(lines[lines.size() - 2], std::string("Verdict: ") + c.verdict);
    const std::string& result = lines.back();
    EXPECT_EQ(result.rfind("Result:  test " + std::string(isLong ? "1" : "0") + ", ", 0), 0u) << result;
    const std::string entryOutcome = c.status == 2 ? "cancelled" : c.outcome;  // the entry's own outcome
    EXPECT_NE(result.find(std::string("\"") + c.message + "\", status " + std::to_string(c.status) + " (" +
                          entryOutcome + ")"),
              std::string::npos)
        << result;
    EXPECT_EQ(run.out.find("DST In Progress"), std::string::npos);  // the system's line is a diagnostic
    if (c.exitCode == 7) {
      EXPECT_NE(run.err.find("the disk test engine ended without a result file"), std::string::npos) << run.err;
    }
  }
}

TEST_F(CliTest, TestAsJson) {
  Install(Devices());
  for (const TestCase& c : kTestCases) {
    SCOPED_TRACE(platform::ToUtf8(c.arguments));
    const CliRun run = RunCli(u"--json " + std::u16string(c.arguments));
    EXPECT_EQ(run.exitCode, c.exitCode);
    const nlohmann::json document = Document(run);
    EXPECT_EQ(document["command"], "test");
    EXPECT_EQ(document["verdict"], c.verdict);
    EXPECT_EQ(document["outcome"], c.outcome);
    EXPECT_EQ(document["exitCode"], c.exitCode);
    EXPECT_EQ(document["interrupted"], false);
    ASSERT_EQ(document["results"].size(), 1u);
    EXPECT_EQ(document["results"][0]["message"], c.message);
    EXPECT_EQ(document["results"][0]["status"], c.status);
    ASSERT_FALSE(document["progress"].empty());
    EXPECT_EQ(document["progress"][0], 0);
    // Progress and the system's lines are diagnostics in a JSON run.
    EXPECT_NE(run.err.find("progress   0%"), std::string::npos);
  }
}

TEST_F(CliTest, TestOfAnUnknownDevice) {
  Install(Devices());
  for (const char16_t* device : {u"7", u"0", u"SCSI\\DISK&VEN_NONE", u"--drive 7"}) {
    SCOPED_TRACE(platform::ToUtf8(device));
    const CliRun run = RunCli(u"test " + std::u16string(device));
    EXPECT_EQ(run.exitCode, 5u);
    EXPECT_EQ(run.out, "");
    const std::string named = device[0] == u'-' ? "drive 7" : "device '" + platform::ToUtf8(device) + "'";
    EXPECT_NE(run.err.find("storagediag: unknown " + named + ": 'storagediag list' shows the 6 device(s)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Document(RunCli(u"--json test " + std::u16string(device))).value("exitCode", 0), 5);
  }
  Install(std::vector<sim::Device>{});
  EXPECT_NE(RunCli(u"test 1").err.find("no storage devices were found"), std::string::npos);
}

// The ATA table of the attributes the log run read, beside the log
// itself; the JSON holds the same values as numbers.
TEST_F(CliTest, SmartShowsTheAttributeTable) {
  sim::Device disk = Disk("good", 0);
  disk.drive.attributes = {{9, 98, 98, 5210, 0}, {194, 67, 55, 0x00140021, 0}, {5, 9, 9, 120, 10}};
  Install({disk});
  const CliRun run = RunCli(u"smart 1");
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  const std::vector<std::string> lines = SplitLines(run.out);
  ASSERT_GE(lines.size(), 7u) << run.out;
  EXPECT_EQ(lines[3], " ID  ATTRIBUTE              VALUE  WORST  THRESH     RAW  ALERT");
  EXPECT_EQ(lines[4], "  9  Power_On_Hours            98     98       0  5210 h");
  EXPECT_EQ(lines[5], "194  Temperature_Celsius       67     55       0    33 C");
  EXPECT_EQ(lines[6], "  5  Reallocated_Sector_Ct      9      9      10     120  at/below threshold");
  EXPECT_TRUE(platform::FileExists(u"disk_smart_data.txt"));
  EXPECT_NE(platform::ReadWholeFile(u"disk_smart_data.txt").find("ID[9] Power On hours count: 5210"), std::string::npos);

  const nlohmann::json document = Document(RunCli(u"smart --drive 0 --json"));
  EXPECT_EQ(document["formatVersion"], 2);
  EXPECT_EQ(document["bus"], "ata");
  ASSERT_EQ(document["attributes"].size(), 3u);
  EXPECT_EQ(document["attributes"][2], nlohmann::json({{"id", 5}, {"name", "Reallocated_Sector_Ct"}, {"value", 9},
                                                       {"worst", 9}, {"threshold", 10}, {"raw", 120},
                                                       {"rawDecoded", "120"}, {"failing", true}}));
  EXPECT_EQ(document["lines"][0], "Bus Type : SATA ");
}

TEST_F(CliTest, SmartOfAnNvmeDriveInDecimalWithUnits) {
  Install({sim::Machine::Default().devices[1]});
  const CliRun run = RunCli(u"smart --drive 1");
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  for (const char* line : {"Composite Temperature            38 C", "Data Units Read                  2780956 (1423849472000 bytes)",
                           "Power On Hours                   1234 h", "Available Spare                  100 %"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  const nlohmann::json document = Document(RunCli(u"--json smart --drive 1"));
  EXPECT_EQ(document["bus"], "nvme");
  EXPECT_EQ(document["nvme"]["compositeTemperatureCelsius"], 38);
  EXPECT_EQ(document["nvme"]["bytesRead"], 1423849472000u);
  EXPECT_EQ(document["nvme"]["powerOnHours"], 1234);
  EXPECT_EQ(document["attributes"], nlohmann::json::array());
}

// A drive that is not there, or refuses access (smart, test and health
// alike), says so; a log that could not be written leaves no older log on
// the screen.
TEST_F(CliTest, DriveFailuresSaySo) {
  sim::Device refusing = Disk("refusing", 1);
  refusing.drive.failures = {{"open", platform::ERROR_ACCESS_DENIED}};
  sim::Device broken = Disk("broken", 2);
  broken.drive.failures = {{"smartReadData", 1117}};
  Install({Disk("good", 0), refusing, broken});
  ASSERT_EQ(RunCli(u"smart 1").exitCode, 0u);  // an older log is there
  struct Case {
    const char16_t* arguments;
    unsigned exitCode;
    const char* message;
  };
  const Case cases[] = {
      {u"smart --drive 8", 5, "there is no drive 8"},
      {u"smart 9", 5, "unknown device '9'"},
      {u"smart --drive 1", 10, "access to the drive was denied"},
      {u"test 2", 10, "access to the drive was denied"},
      {u"health 2", 10, "access to the drive was denied"},
      {u"smart 3", 1, "the SMART data log of drive 2 could not be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.arguments));
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(std::string("storagediag: ") + c.message), std::string::npos) << run.err;
    const nlohmann::json document = Document(RunCli(u"--json " + std::u16string(c.arguments)));
    EXPECT_EQ(document.value("exitCode", 0), static_cast<int>(c.exitCode));
    EXPECT_EQ(document.count("lines"), 0u);
  }
}

// Health without a self-test: the failure prediction, the wear-level rule
// and the NVMe critical warning, with the test's exit codes.
TEST_F(CliTest, HealthVerdicts) {
  sim::Device predicted = Disk("predicted", 1);
  predicted.failurePredict.properties = {{"PredictFailure", true}};
  sim::Device worn = Disk("worn", 2);
  worn.drive.attributes = {{177, 99, 99, 5, 10}};
  sim::Device nvme = sim::Machine::Default().devices[1];
  nvme.diskNumber = 3;
  nvme.mnemonic = "NVME:3";
  nvme.nvme.criticalWarning.values = {{"ReliabilityDegraded", true}};
  Install({Disk("good", 0), predicted, worn, nvme});
  struct Case {
    const char16_t* device;
    unsigned exitCode;
    const char* line;
    const char* outcome;
  };
  const Case cases[] = {
      {u"1", 0, "Health:                 PASSED", "passed"},
      {u"2", 3, "Failure prediction:     FAILURE PREDICTED", "warning"},
      {u"3", 3, "SSD wear level:         WARNING", "warning"},
      {u"--drive 3", 1, "NVMe critical warning:  reliability degraded", "failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.device));
    const CliRun run = RunCli(u"health " + std::u16string(c.device));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    const nlohmann::json document = Document(RunCli(u"--json health " + std::u16string(c.device)));
    EXPECT_EQ(document["outcome"], c.outcome);
    EXPECT_EQ(document["exitCode"], c.exitCode);
  }
}

// A failure to run is never "No storage devices found.": each cause has a
// line that names it and an exit code of its own.
TEST_F(CliTest, FailureCausesHaveTheirExitCodes) {
  struct Case {
    const char* name;
    std::function<void(sim::Machine&)> change;
    const char16_t* arguments;
    unsigned exitCode;
    const char* message;
    // What the row puts in the working folder; false: the system cannot
    // make it, and the row is passed over.
    std::function<bool()> files = [] { return true; };
    bool folderHeld = false;  // another process holds the working folder
  };
  const Case cases[] = {
      {"no drives", [](sim::Machine& m) { m.devices.clear(); }, u"list", 0, ""},
      {"engine writes nothing", [](sim::Machine& m) { m.configurationRun.file = sim::ConfigurationRun::File::Missing; },
       u"list", 7, "the disk test engine Orvath.exe could not be started"},
      {"engine crashes",
       [](sim::Machine& m) {
         m.configurationRun.file = sim::ConfigurationRun::File::Missing;
         m.configurationRun.exitCode = 139;
       },
       u"list", 7, "the disk test engine Orvath.exe could not be started"},
      {"engine writes garbage", [](sim::Machine& m) { m.configurationRun.file = sim::ConfigurationRun::File::Malformed; },
       u"list", 7, "the disk test engine wrote a configuration file that cannot be read"},
      {"inventory fails", [](sim::Machine& m) { m.failingWmiQueries["Win32_DiskDrive"] = "Invalid class"; },
       u"list", 8, "the inventory query failed: "},
      {"inventory refuses", [](sim::Machine& m) { m.failingWmiQueries["Win32_DiskDrive"] = "Access denied"; },
       u"list", 10, "access to the drive was denied"},
      {"prediction fails",
       [](sim::Machine& m) { m.failingWmiQueries["MSStorageDriver_FailurePredictStatus"] = "Invalid class"; },
       u"health 1", 8, "the failure prediction query failed: "},
      {"log file", [](sim::Machine&) {}, u"--log no-such-folder/x.log list", 9, "the log file cannot be written"},
      // The log is opened as a working file: never followed, never waited on.
      {"log file is a symbolic link", [](sim::Machine&) {}, u"--log linked.log list", 9,
       "the log file cannot be written",
       [] {
         platform::WriteWholeFile(u"target.txt", "the target");
         return platform::MakeSymbolicLink(u"linked.log",
                                           platform::JoinPath(platform::GetCurrentDirectoryW(), u"target.txt"));
       }},
      {"log file is a FIFO", [](sim::Machine&) {}, u"--log fifo.log list", 9, "the log file cannot be written",
       [] { return platform::MakeFifo(u"fifo.log"); }},
      {"folder held", [](sim::Machine&) {}, u"test 1", 11,
       "the working folder ", [] { return true; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScopedWorkDir folder;
    if (!c.files()) continue;
    sim::Machine machine = testing_support::MachineOf("cli", {Disk("good", 0)});
    c.change(machine);
    Install(machine);
    std::optional<platform::WorkingFolderLock> held;
    if (c.folderHeld) held.emplace(0);
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    if (c.exitCode == 0) {
      EXPECT_EQ(SplitLines(run.out), std::vector<std::string>{"No storage devices found."});
      continue;
    }
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(std::string("storagediag: ") + c.message), std::string::npos) << run.err;
    const nlohmann::json document = Document(RunCli(u"--json " + std::u16string(c.arguments)));
    EXPECT_EQ(document.value("exitCode", 0), static_cast<int>(c.exitCode));
    if (platform::FileExists(u"target.txt")) {
      EXPECT_EQ(platform::ReadWholeFile(u"target.txt"), "the target") << "the log followed a link";
    }
  }
}

// A working folder on a full disk or a read-only file system: each command
// says so, naming the cause, before it runs anything: never a SMART log
// shown as written that is empty, never "the engine ended without a result
// file".
TEST_F(CliTest, FullAndReadOnlyWorkingFoldersNameTheCause) {
  Install({Disk("good", 0)});
  using State = platform::ScopedFileSystem::State;
  const struct {
    const char* name;
    State state;
    const char16_t* arguments;
    const char* says;
  } cases[] = {
      {"full disk, smart", State::Full, u"smart 1", "No space left on device (ENOSPC)"},
      {"full disk, smart of a drive", State::Full, u"smart --drive 0", "No space left on device (ENOSPC)"},
      {"full disk, test", State::Full, u"test 1", "No space left on device (ENOSPC)"},
      {"read-only, test", State::ReadOnly, u"test 1", "Read-only file system (EROFS)"},
  };
  const std::u16string home = platform::GetCurrentDirectoryW();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string folder = platform::JoinPath(home, u"fs");
    platform::ScopedFileSystem fileSystem(folder, c.state);
    if (!fileSystem.Mounted()) GTEST_SKIP() << "this account cannot mount a file system";
    ASSERT_TRUE(platform::SetCurrentDirectoryW(folder));
    const CliRun run = RunCli(c.arguments);
    ASSERT_TRUE(platform::SetCurrentDirectoryW(home));
    EXPECT_EQ(run.exitCode, 9u) << run.out << run.err;
    EXPECT_NE(run.err.find("storagediag: the working folder is not writable: "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

// A working folder that takes no file: one removed under the program
// (where the system lets a process's current folder go).
TEST_F(CliTest, AWorkingFolderThatTakesNoFile) {
  Install({Disk("good", 0)});
  const std::u16string home = platform::GetCurrentDirectoryW();
  const std::u16string gone = platform::JoinPath(home, u"gone");
  platform::CreateDirectories(gone);
  ASSERT_TRUE(platform::SetCurrentDirectoryW(gone));
  try {
    platform::RemoveDirectoryTree(gone);
  } catch (const platform::PlatformError&) {
    // Windows keeps a process's current folder.
  }
  const bool removed = !platform::DirectoryExists(gone);
  CliRun run;
  if (removed) run = RunCli(u"list");
  ASSERT_TRUE(platform::SetCurrentDirectoryW(home));
  if (!removed) GTEST_SKIP() << "the current folder cannot be removed here";
  EXPECT_EQ(run.exitCode, 9u) << run.err;
  EXPECT_NE(run.err.find("storagediag: the working folder is not writable: "), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

// The clock is no luck here: the engine never ends by itself, so only the
// timeout can end the test.
TEST_F(CliTest, TimeoutEndsATestThatNeverEnds) {
  sim::Device endless = Disk("endless", 0);
  endless.selfTest.progress = {"10"};
  endless.selfTest.hang = true;
  Install({endless, Disk("good", 1)});
  const CliRun run = RunCli(u"test 1 --timeout 2s");
  EXPECT_EQ(run.exitCode, 6u) << run.out << run.err;
  EXPECT_NE(run.err.find("storagediag: the test ran longer than the timeout and was cancelled"), std::string::npos)
      << run.err;
  EXPECT_EQ(Document(RunCli(u"--json test 1 --timeout 1s"))["outcome"], "timed out");
  // A test that ends in time is not touched by its timeout.
  const CliRun inTime = RunCli(u"test 2 --timeout 1h");
  EXPECT_EQ(inTime.exitCode, 0u) << inTime.err;
  EXPECT_EQ(inTime.err, "");
}

// Texts from the drive reach the terminal without their control
// characters; JSON carries them escaped.
TEST_F(CliTest, ControlCharactersNeverReachTheOutput) {
  sim::Device evil = Disk("evil", 0);
  evil.model = "Evil\x1b]0;owned\x07Model";
  Install({evil});
  for (const char16_t* arguments : {u"list", u"test 1", u"health 1"}) {
    SCOPED_TRACE(platform::ToUtf8(arguments));
    const CliRun run = RunCli(arguments);
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("Evil?]0;owned?Model"), std::string::npos)
        << "exit code " << run.exitCode << "\nout: " << run.out << "\nerr: " << run.err;
  }
  EXPECT_EQ(Document(RunCli(u"--json list"))["devices"][0]["model"], "Evil\x1b]0;owned\x07Model");
  // The system's own lines name the model too: with --verbose they are
  // masked on their way to the standard error, in a log file they stay whole.
  const CliRun verbose = RunCli(u"-v test 1");
  EXPECT_NE(verbose.err.find("Evil?]0;owned?Model"), std::string::npos) << verbose.err;
  EXPECT_EQ(verbose.err.find('\x1b'), std::string::npos) << verbose.err;
  EXPECT_NE(verbose.err.find("Storage Short DST In Progress..."), std::string::npos) << verbose.err;
  RunCli(u"--log console.log list");
  EXPECT_NE(platform::ReadWholeFile(u"console.log").find("Evil\x1b]0;owned\x07Model"), std::string::npos);
}

// One JSON object per progress value on the standard error: the values the
// host callback received, as the JSON document lists them.
TEST_F(CliTest, ProgressAsJsonLines) {
  Install({Disk("good", 0)});
  const CliRun run = RunCli(u"--json test 1 --progress=json");
  EXPECT_EQ(run.exitCode, 0u);
  nlohmann::json values = nlohmann::json::array();
  for (const std::string& line : SplitLines(run.err)) {
    const nlohmann::json value = nlohmann::json::parse(line);
    EXPECT_EQ(value["test"], "Storage - Short DST Test");
    values.push_back(value["progress"]);
  }
  ASSERT_FALSE(values.empty()) << run.err;
  EXPECT_EQ(values, Document(run)["progress"]);
  EXPECT_EQ(values[0], 0);
}

}  // namespace

namespace {

using namespace cli_testing;

// Two tests of two drives at once in one working folder, as two users or
// scripts may start them: each verdict is its own drive's (the worn drive
// warns, the healthy one passes), never judged on the other's SMART log or
// failed on the other's files. A race, repeated a bounded number of rounds;
// the folder's lock lets one wait for the other.
TEST_F(CliTest, TwoTestsInOneFolderAtOnceEachJudgeTheirOwnDrive) {
  sim::Device worn = Disk("worn", 1);
  worn.drive.attributes = {{177, 99, 99, 5, 10}};
  Install({Disk("good", 0), worn});
  constexpr int kRounds = 10;
  int wrong = 0;
  std::string last;
  for (int round = 0; round < kRounds; ++round) {
    CliRun good, bad;
    std::thread first([&] { good = RunCli(u"test 1"); });
    std::thread second([&] { bad = RunCli(u"test 2"); });
    first.join();
    second.join();
    if (good.exitCode != 0u) {
      ++wrong;
      last = "healthy drive: exit " + std::to_string(good.exitCode) + "\n" + good.out + good.err;
    }
    if (bad.exitCode != 3u) {
      ++wrong;
      last = "worn drive: exit " + std::to_string(bad.exitCode) + "\n" + bad.out + bad.err;
    }
  }
  EXPECT_EQ(wrong, 0) << "wrong verdicts in " << kRounds << " rounds of two tests; the last:\n" << last;
}

}  // namespace
