// storagediag's commands on the simulated machine: the device table, tests
// with their progress and exit codes, the SMART log, and the same as JSON
// documents with the system's console lines kept out of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/sim/engine_gate.h"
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
  EXPECT_EQ(AfterAnnouncement(run.err), "");
  EXPECT_EQ(run.out.find("Executing"), std::string::npos);
  const CliRun verbose = RunCli(u"-v list");
  EXPECT_NE(verbose.err.find("Executing Orvath.exe -conf"), std::string::npos);
  EXPECT_EQ(verbose.out, run.out);
  const CliRun logged = RunCli(u"--log console.log list");
  EXPECT_EQ(AfterAnnouncement(logged.err), "");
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

// A simulated machine that only the environment names is announced: one
// line on the standard error before anything else, and "simulated" in
// every JSON document; one named on the command line is not announced.
TEST_F(CliTest, AMachineNamedByTheEnvironmentIsAnnounced) {
  sim::Machine other;
  other.devices = {Disk("only", 0)};
  platform::WriteWholeFile(u"machine.json", other.ToJson());
  struct Case {
    const char* name;
    const char16_t* arguments;
    const char16_t* variable;
    bool announced;
    bool simulated;
    unsigned exitCode = 0;
  };
  const Case cases[] = {
      {.name = "List", .arguments = u"--json list", .variable = u"builtin", .announced = true, .simulated = true},
      {.name = "Test", .arguments = u"--json test 1", .variable = u"machine.json", .announced = true,
       .simulated = true},
      {.name = "Smart", .arguments = u"--json smart --drive 0", .variable = u"machine.json", .announced = true,
       .simulated = true},
      {.name = "Health", .arguments = u"--json health 1", .variable = u"machine.json", .announced = true,
       .simulated = true},
      {.name = "Version", .arguments = u"--json --version", .variable = u"builtin", .announced = true,
       .simulated = true},
      {.name = "AnError", .arguments = u"--json test 9", .variable = u"builtin", .announced = true,
       .simulated = true, .exitCode = 5},
      {.name = "ABadCommandLine", .arguments = u"--json --no-such-option", .variable = u"builtin",
       .announced = true, .simulated = true, .exitCode = 64},
      {.name = "ABadMachineFile", .arguments = u"--json list", .variable = u"no-such-machine.json",
       .announced = true, .simulated = true, .exitCode = 5},
      {.name = "TheOptionInstead", .arguments = u"--machine builtin --json list", .variable = u"machine.json",
       .announced = false, .simulated = true},
      {.name = "NoMachine", .arguments = u"--json --version", .variable = nullptr, .announced = false,
       .simulated = false},
  };
  std::u16string previous;
  const bool hadOne = platform::GetEnvironmentVariableW(sim::kMachineVariable, &previous) != 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::SetEnvironmentVariableW(sim::kMachineVariable, c.variable);
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    const std::string announcement =
        c.variable ? kAnnouncementStart + platform::ToUtf8(c.variable) + "): its drives answer, not this computer's"
                   : "";
    if (c.announced) {
      const std::vector<std::string> errLines = SplitLines(run.err);
      EXPECT_EQ(errLines.empty() ? "" : errLines[0], announcement) << run.err;
      EXPECT_EQ(AfterAnnouncement(run.err).find(kAnnouncementStart), std::string::npos) << "once: " << run.err;
    } else {
      EXPECT_EQ(run.err.find(kAnnouncementStart), std::string::npos) << run.err;
    }
    const nlohmann::json document = Document(run);
    EXPECT_EQ(document.value("simulated", !c.simulated), c.simulated) << run.out;
    // The envelope comes first.
    const std::vector<std::string> outLines = SplitLines(run.out);
    EXPECT_EQ(std::vector<std::string>(outLines.begin(), outLines.begin() + std::min<std::size_t>(3, outLines.size())),
              (std::vector<std::string>{"{", "  \"formatVersion\": 2,",
                                        std::string("  \"simulated\": ") + (c.simulated ? "true," : "false,")}))
        << run.out;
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine machine = testing_support::MachineOf("cli", {Disk("good", 0)});
    c.change(machine);
    Install(machine);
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
  EXPECT_EQ(AfterAnnouncement(inTime.err), "");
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
    EXPECT_NE(run.out.find("Evil?]0;owned?Model"), std::string::npos) << run.out;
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

// Each line of `expected` begins a line of `lines` after the one the line
// before it began: they came in this order.
void ExpectInOrder(const std::vector<std::string>& lines, const std::vector<std::string>& expected) {
  std::size_t at = 0;
  for (const std::string& start : expected) {
    while (at < lines.size() && lines[at].rfind(start, 0) != 0) ++at;
    if (at == lines.size()) {
      ADD_FAILURE() << "\"" << start << "\" not found after the lines before it";
      return;
    }
    ++at;
  }
}

// The system's console lines and the progress reach the reader in the
// order they were written: with --verbose on a terminal's one stream, with
// --log in the log. The discovery of many devices writes a long batch of
// lines, the program's own line follows at once; then the engine writes
// each value only once the last line has been seen (its gate), the
// system's line "... In Progress" coming between the first two values.
TEST_F(CliTest, TheSystemsLinesAndTheProgressKeepTheirOrder) {
  sim::Device stepped = Disk("stepped", 0);
  stepped.selfTest.progress.clear();
  std::vector<std::string> progress = {"progress   0%"};
  for (int percent = 5; percent <= 100; percent += 5) {
    stepped.selfTest.progress.push_back(std::to_string(percent));
    char line[16];
    std::snprintf(line, sizeof line, "progress %3d%%", percent);
    progress.push_back(line);
  }
  std::vector<sim::Device> devices = {stepped};
  constexpr int kDevices = 200;
  for (int number = 1; number < kDevices; ++number) devices.push_back(Disk("d" + std::to_string(number), number));
  const std::string lastListed = "model_PNPDeviceID =(Model d" + std::to_string(kDevices - 1) + ",";
  struct Case {
    const char* name;
    const char16_t* arguments;
    bool oneStream;                 // --verbose: the order on the one stream
    std::vector<std::string> ownLines;  // the program's own lines that come between
  };
  const Case cases[] = {
      {.name = "Verbose", .arguments = u"-v test 1", .oneStream = true, .ownLines = {"Device:  1  Model stepped"}},
      {.name = "Log", .arguments = u"--log console.log test 1", .oneStream = false, .ownLines = {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::EngineGate gate;
    Install(devices, gate.folder());
    gate.Release();  // the configuration run
    std::size_t released = 0;
    const OutputWatch steps = [&](const std::string& soFar, platform::DWORD) {
      std::size_t lines = 0;
      for (std::size_t at = soFar.find("progress "); at != std::string::npos; at = soFar.find("progress ", at + 1))
        ++lines;
      for (; released < lines; ++released) gate.Release();
    };
    const CliRun run = c.oneStream ? RunCliOneStream(c.arguments, steps) : RunCli(c.arguments, steps);
    EXPECT_EQ(run.exitCode, 0u) << run.out << run.err;
    std::vector<std::string> expected = {lastListed};
    expected.insert(expected.end(), c.ownLines.begin(), c.ownLines.end());
    expected.push_back(progress[0]);
    expected.push_back("Storage Short DST In Progress...");
    expected.insert(expected.end(), progress.begin() + 1, progress.end());
    ExpectInOrder(SplitLines(c.oneStream ? run.out : platform::ReadWholeFile(u"console.log")), expected);
    if (!c.oneStream) platform::DeleteFileW(u"console.log");
  }
}

// The program's own line waits for the system's lines written before it
// even when the relay cannot pass them on at once: the standard error is a
// small pipe that is not read until the program's own line has come, or
// for a while; the discovery's batch fills it long before that. A
// program that writes its own line regardless shows it within that while
// (only a machine too slow to get there in time lets it pass).
TEST_F(CliTest, TheProgramsOwnLineWaitsForTheSystemsLinesBeforeIt) {
  using namespace platform;
  std::vector<sim::Device> devices;
  constexpr int kDevices = 200;
  for (int number = 0; number < kDevices; ++number) devices.push_back(Disk("d" + std::to_string(number), number));
  Install(devices);
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE outRead = nullptr, outWrite = nullptr, errRead = nullptr, errWrite = nullptr;
  ASSERT_TRUE(CreatePipe(&outRead, &outWrite, &inheritable, 0));
  ASSERT_TRUE(CreatePipe(&errRead, &errWrite, &inheritable, 4096));
  SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);
  PROCESS_INFORMATION process{};
  const bool started = StartCli(u"-v list", outWrite, errWrite, process);
  CloseHandle(outWrite);
  CloseHandle(errWrite);
  ASSERT_TRUE(started);

  std::mutex mutex;
  std::condition_variable changed;
  bool ownLineCame = false;
  bool errReading = false;  // the standard error is being read
  bool ownLineBeforeErrRead = false;
  std::string err;
  std::thread errReader([&] {
    {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::seconds(1), [&] { return ownLineCame; });
      errReading = true;
    }
    ReadAll(errRead, err);
  });
  std::string out;
  ReadAll(outRead, out, [&] {
    std::lock_guard lock(mutex);
    if (ownLineCame || out.find("#  DRIVE") == std::string::npos) return;
    ownLineCame = true;
    ownLineBeforeErrRead = !errReading;
    changed.notify_all();
  });
  {
    std::lock_guard lock(mutex);
    ownLineCame = true;
    changed.notify_all();
  }
  errReader.join();
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exitCode = 1;
  GetExitCodeProcess(process.hProcess, &exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  CloseHandle(outRead);
  CloseHandle(errRead);
  EXPECT_EQ(exitCode, 0u) << err;
  EXPECT_FALSE(ownLineBeforeErrRead) << "the table came while the system's lines before it were still held";
  EXPECT_NE(err.find("model_PNPDeviceID =(Model d" + std::to_string(kDevices - 1) + ","), std::string::npos);
}

// One JSON object per progress value on the standard error: the values the
// host callback received, as the JSON document lists them.
TEST_F(CliTest, ProgressAsJsonLines) {
  Install({Disk("good", 0)});
  const CliRun run = RunCli(u"--json test 1 --progress=json");
  EXPECT_EQ(run.exitCode, 0u);
  nlohmann::json values = nlohmann::json::array();
  for (const std::string& line : SplitLines(AfterAnnouncement(run.err))) {
    const nlohmann::json value = nlohmann::json::parse(line);
    EXPECT_EQ(value["test"], "Storage - Short DST Test");
    values.push_back(value["progress"]);
  }
  ASSERT_FALSE(values.empty()) << run.err;
  EXPECT_EQ(values, Document(run)["progress"]);
  EXPECT_EQ(values[0], 0);
}

}  // namespace
