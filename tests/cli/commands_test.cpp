// storagediag's commands on the simulated machine: the device table, tests
// with their progress and exit codes, the SMART log, and the same as JSON
// documents with the system's console lines kept out of them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files.h"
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
  EXPECT_EQ(lines[0].substr(0, 10), "#  MODEL  ");
  EXPECT_EQ(lines[1], "1  Model good          SN-good     " + kGoodId + "               Disk Drive");
  EXPECT_EQ(lines[6], "6  Vesk RAID 1 Volume  VRV1-3A4B   SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A4B&0&000100  RAID");
  // The system's console lines are diagnostics.
  EXPECT_NE(run.err.find("Executing Orvath.exe -conf"), std::string::npos);
  EXPECT_EQ(run.out.find("Executing"), std::string::npos);

  EXPECT_EQ(RunCli(u"--quiet list").err, "");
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
  EXPECT_NE(run.err.find("Executing Orvath.exe -conf"), std::string::npos);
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
    {.arguments = u"test 3", .exitCode = 2,
     .verdict = "Storage Test Cancelled", .message = "Storage Test Cancelled", .status = 2, .outcome = "cancelled"},
    {.arguments = u"test 4", .exitCode = 3,
     .verdict = "Storage Test Warning", .message = "SMART SSD Wear Level Warning", .status = 5, .outcome = "warning"},
    {.arguments = u"test 5", .exitCode = 4,
     .verdict = "Storage Test Failed", .message = "Storage Test Internal Error", .status = 10, .outcome = "error"},
    {.arguments = u"test 6", .exitCode = 0,
     .verdict = "Storage Test Passed", .message = "Storage Test Passed", .status = 0, .outcome = "passed"},
    {.arguments = u"test SCSI\\DISK&VEN_CLI&PROD_good\\4&1&0&000000 --long", .exitCode = 0,
     .verdict = "Storage Test Passed", .message = "Storage Test Passed", .status = 0, .outcome = "passed"},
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
    EXPECT_NE(result.find(std::string("\"") + c.message + "\", status " + std::to_string(c.status) + " (" +
                          c.outcome + ")"),
              std::string::npos)
        << result;
    EXPECT_EQ(run.out.find("DST In Progress"), std::string::npos);  // the system's line is a diagnostic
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
  for (const char16_t* device : {u"7", u"0", u"SCSI\\DISK&VEN_NONE"}) {
    SCOPED_TRACE(platform::ToUtf8(device));
    const CliRun run = RunCli(u"test " + std::u16string(device));
    EXPECT_EQ(run.exitCode, 5u);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("storagediag: unknown device '" + platform::ToUtf8(device) +
                           "': 'storagediag list' shows the 6 device(s)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Document(RunCli(u"--json test " + std::u16string(device))).value("exitCode", 0), 5);
  }
  Install(std::vector<sim::Device>{});
  EXPECT_NE(RunCli(u"test 1").err.find("no storage devices were found"), std::string::npos);
}

TEST_F(CliTest, SmartWritesAndPrintsTheLog) {
  Install(Devices());
  const CliRun run = RunCli(u"smart 0");
  EXPECT_EQ(run.exitCode, 0u);
  const std::vector<std::string> lines = SplitLines(run.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "Bus Type : SATA ");
  EXPECT_NE(run.out.find("ID[177] Wear Range Data : 60, 10, 99, 99"), std::string::npos) << run.out;
  // The log's own CR LF line ends are not passed on: each line ends as the
  // program's other lines end on this system.
  const std::string lineEnd = RunCli(u"help").out.find("\r\n") != std::string::npos ? "\r\n" : "\n";
  std::string unified = run.out;
  for (std::size_t at = unified.find(lineEnd); at != std::string::npos; at = unified.find(lineEnd, at + 1))
    unified.replace(at, lineEnd.size(), "\n");
  EXPECT_EQ(unified.find('\r'), std::string::npos);
  EXPECT_TRUE(platform::FileExists(u"disk_smart_data.txt"));

  const nlohmann::json document = Document(RunCli(u"smart 0 --json"));
  EXPECT_EQ(document["written"], true);
  EXPECT_EQ(document["lines"], nlohmann::json(lines));

  const CliRun missing = RunCli(u"smart 8");  // no drive 8
  EXPECT_EQ(missing.exitCode, 1u);
  EXPECT_NE(missing.err.find("storagediag: the SMART data log of drive 8 could not be written"), std::string::npos);
  const nlohmann::json failed = Document(RunCli(u"--json smart 8"));
  EXPECT_EQ(failed["written"], false);
  EXPECT_EQ(failed["exitCode"], 1);
}

}  // namespace
