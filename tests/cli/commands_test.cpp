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
#include <optional>
#include <thread>
#include <string>
#include <thread>
#include <vector>

#include "platform/drive_failure.h"
#include "platform/errors.h"
#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/sim/engine_gate.h"
#include "tests/cli/cli_fixture.h"

namespace {

using namespace cli_testing;

// The serial and the device id are spelled out again in the list tests, so a change here has to be
// made there too.
sim::Device Volume() {
  return testing_support::RaidVolume("vol", "VRV1-3A4B", "SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A4B&0&000100",
                                     "RAID:0", 9);
}

// One disk per verdict, then a RAID volume.
std::vector<sim::Device> Devices() {
  // Order matters: the commands name devices by row, counted from 1, while the disk numbers given
  // here count from 0. "test 2" therefore means this disk, and so does "test --drive 1". Inserting
  // a device shifts the rows that kTestCases and the list tests rely on.
  sim::Device failing = Disk("failing", 1);
  failing.selfTest.outcome = sim::SelfTest::Outcome::Fail;
  failing.selfTest.errorCode = 0x20;
  sim::Device silent = Disk("silent", 2);
  // The self-test ends without leaving a result, which the program must report as an engine
  // failure with exit code 7, not as a cancellation by the user.
  silent.selfTest.resultFile = sim::SelfTest::ResultFile::Missing;
  sim::Device worn = Disk("worn", 3);
  // The fields are id, value, worst, raw and threshold. The value 99 is far above the threshold
  // 10, yet the wear-level warning is expected, so this disk shows that the warning does not wait
  // for the value to fall to its threshold.
  worn.drive.attributes = {{177, 99, 99, 5, 10}};
  sim::Device broken = Disk("broken", 4);
  broken.selfTest.outcome = sim::SelfTest::Outcome::Fail;
  // Same outcome as the failing disk, but this code must be told apart from 0x20: it gives status
  // 10 and exit code 4 instead of status 1 and exit code 1.
  broken.selfTest.errorCode = 0x136;
  return {Disk("good", 0), failing, silent, worn, broken, Volume()};
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = std::min(text.find(' ', start), text.size());
    if (end > start) words.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

// The instance id of Disk("good", 0). kTestCases repeats it as a UTF-16 literal, once as it stands
// and once with its case changed, so the two places must stay in step.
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
                            {"kind", "Disk Drive"}, {"engineDeviceId", "SATA:0"}, {"diskNumber", 0},
                            {"kernelName", nullptr}}));  // the simulated machine has no kernel names
  EXPECT_EQ(document["devices"][5]["kind"], "RAID");
  EXPECT_EQ(document["devices"][5]["serial"], "VRV1-3A4B");
}

// Every document begins as scripts expect it: the format version as
// [major, minor], the program and its command line, the local time, and
// the messages, where an error is one.
TEST_F(CliTest, EveryDocumentHasItsEnvelope) {
  Install(Devices());
  for (const char16_t* arguments : {u"list --json", u"-j smart 99", u"-j help test", u"--json frob"}) {
    SCOPED_TRACE(platform::ToUtf8(arguments));
    const nlohmann::json document = Document(RunCli(arguments));
    EXPECT_EQ(document["formatVersion"], nlohmann::json::array({3, 0}));
    EXPECT_EQ(document["program"]["name"], "storagediag");
    EXPECT_TRUE(document["program"]["version"].is_string());
    std::vector<std::string> words;
    for (const std::string& word : SplitWords(platform::ToUtf8(arguments))) words.push_back(word);
    EXPECT_EQ(document["program"]["commandLine"], nlohmann::json(words));
    const std::string stamp = document["localTime"]["asString"];
    EXPECT_EQ(stamp.size(), 19u) << stamp;  // yyyy-MM-dd HH:mm:ss
    EXPECT_TRUE(document["localTime"]["epochSeconds"].is_number_integer());
    if (document.contains("error")) {
      ASSERT_EQ(document["messages"].size(), 1u);
      EXPECT_EQ(document["messages"][0]["severity"], "error");
      EXPECT_EQ(document["messages"][0]["text"], document["error"]);
    } else {
      EXPECT_EQ(document["messages"], nlohmann::json::array());
    }
  }
}

TEST_F(CliTest, ListOfAMachineFile) {
  // No Install here: the machine comes solely from the file named on the command line, which also
  // shows that what ToJson writes can be read back by the program.
  sim::Machine machine;
  machine.devices = {Disk("only", 0)};
  platform::WriteWholeFile(u"machine.json", machine.ToJson());
  const CliRun run = RunCli(u"--machine machine.json --json list");
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  const nlohmann::json document = Document(run);
  ASSERT_EQ(document["devices"].size(), 1u);
  EXPECT_EQ(document["devices"][0]["model"], "Model only");
}

// Each row is the device discovery listed, split as discovery knew it:
// serials with dashes, and two drives that the inventory gives one device
// id (the list's text names them alike, so a row found by its id in the
// device map would take the other drive's serial and engine id).
TEST_F(CliTest, RowsAreTheDevicesDiscoveryListed) {
  sim::Machine machine;
  machine.devices = {Disk("a-b", 0), Disk("c", 1)};
  machine.devices[0].serial = "AB-1-X";
  machine.devices[1].serial = "CD-2";
  machine.devices[1].pnpDeviceId = machine.devices[0].pnpDeviceId;
  platform::WriteWholeFile(u"machine.json", machine.ToJson());
  const nlohmann::json document = Document(RunCli(u"--machine machine.json --json list"));
  ASSERT_EQ(document["devices"].size(), 2u) << document.dump();
  const struct {
    const char* model;
    const char* serial;
    const char* engineDeviceId;
    int diskNumber;
  } rows[] = {{"Model a-b", "AB-1-X", "SATA:0", 0}, {"Model c", "CD-2", "SATA:1", 1}};
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& row = document["devices"][i];
    EXPECT_EQ(row["model"], rows[i].model);
    EXPECT_EQ(row["serial"], rows[i].serial);
    EXPECT_EQ(row["engineDeviceId"], rows[i].engineDeviceId);
    EXPECT_EQ(row["diskNumber"], rows[i].diskNumber);
  }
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
  // The option alone, the option against a variable that names another machine, and the variable
  // alone. In the second case the list would be just "Model only" if the variable won.
  const Case cases[] = {
      {u"--machine builtin --json list", nullptr},
      {u"--machine=builtin --json list", u"machine.json"},
      {u"--json list", u"builtin"},
  };
  // Kept so that the variable can be restored after the loop, which sets or removes it for each
  // case.
  std::u16string previous;
  const bool hadOne = platform::GetEnvironmentVariableW(sim::kMachineVariable, &previous) != 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.arguments) + (c.variable ? " with " + platform::ToUtf8(c.variable) : ""));
    // A null entry removes the variable, so the first case does not depend on what the fixture or
    // the shell had set.
    platform::SetEnvironmentVariableW(sim::kMachineVariable, c.variable);
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    const nlohmann::json document = Document(run);
    std::vector<std::string> models;
    for (const nlohmann::json& device : document["devices"]) models.push_back(device.value("model", ""));
    // Comparing the whole vector also fixes the order of the devices and proves that no other one
    // is listed.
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
    // The envelope comes first: the format version, then whether the
    // machine is simulated.
    const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(run.out);
    auto member = ordered.begin();
    ASSERT_NE(member, ordered.end()) << run.out;
    EXPECT_EQ(member.key(), "formatVersion") << run.out;
    ++member;
    ASSERT_NE(member, ordered.end()) << run.out;
    EXPECT_EQ(member.key(), "simulated") << run.out;
  }
  platform::SetEnvironmentVariableW(sim::kMachineVariable, hadOne ? previous.c_str() : nullptr);
}

// Shared by the plain and the JSON test, so that both forms are held to the same results. verdict
// and outcome describe the run as a whole, message and status the one result entry it leaves.
struct TestCase {
  const char16_t* arguments;
  unsigned exitCode;
  const char* verdict;
  const char* message;
  int status;
  const char* outcome;
};

// Rows 1 to 6 follow the order of Devices(). The later cases reach the good disk by its device id,
// the second time with upper and lower case changed, so ids must match regardless of case. The
// last one uses the disk number: drive 1 is row 2, the failing disk.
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
    // The progress, the verdict and the result entry, then the rule that
    // decided (and what else explains it).
    std::size_t verdictLine = 2;
    while (verdictLine < lines.size() && lines[verdictLine].rfind("progress ", 0) == 0) ++verdictLine;
    ASSERT_LT(verdictLine + 2, lines.size()) << run.out;
    EXPECT_EQ(lines[verdictLine], std::string("Verdict: ") + c.verdict);
    EXPECT_EQ(lines[verdictLine + 2].rfind("Decided: ", 0), 0u) << run.out;
    for (std::size_t i = verdictLine + 3; i < lines.size(); ++i)
      EXPECT_TRUE(lines[i].rfind("Drive:   ", 0) == 0 || lines[i].rfind("Health:  ", 0) == 0) << lines[i];
    const std::string& result = lines[verdictLine + 1];
    EXPECT_EQ(result.rfind("Result:  test " + std::string(isLong ? "1" : "0") + ", ", 0), 0u) << result;
    const std::string entryOutcome = c.status == 2 ? "cancelled" : c.outcome;  // the entry's own outcome
    EXPECT_NE(result.find(std::string("\"") + c.message + "\", status " + std::to_string(c.status) + " (" +
                          entryOutcome + ")"),
              std::string::npos)
        << result;
    EXPECT_EQ(run.out.find("DST In Progress"), std::string::npos);  // the system's line is a diagnostic
    if (c.exitCode == 7) {
      EXPECT_NE(run.err.find("the disk test engine left no result file of this test, and nobody cancelled it"), std::string::npos) << run.err;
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
    // Same cases as the plain test, read from the document. Document fails the test if anything
    // besides the JSON stands on standard output.
    EXPECT_EQ(document["command"], "test");
    EXPECT_EQ(document["verdict"], c.verdict);
    EXPECT_EQ(document["outcome"], c.outcome);
    // The exit code is stored in the document as well, and both must agree with the table.
    EXPECT_EQ(document["exitCode"], c.exitCode);
    EXPECT_EQ(document["interrupted"], false);
    ASSERT_EQ(document["results"].size(), 1u);
    EXPECT_EQ(document["results"][0]["message"], c.message);
    EXPECT_EQ(document["results"][0]["status"], c.status);
    // Fatal, so that the first element below exists. Progress starts at 0 for every outcome, even
    // for the runs that fail.
    ASSERT_FALSE(document["progress"].empty());
    EXPECT_EQ(document["progress"][0], 0);
    // Progress and the system's lines are diagnostics in a JSON run.
    EXPECT_NE(run.err.find("progress   0%"), std::string::npos);
  }
}

TEST_F(CliTest, TestOfAnUnknownDevice) {
  Install(Devices());
  // Six devices are installed, so row 7 lies past the end and row 0 before the first. The third is
  // an id that no device has, the last a disk number that none has.
  for (const char16_t* device : {u"7", u"0", u"SCSI\\DISK&VEN_NONE", u"--drive 7"}) {
    SCOPED_TRACE(platform::ToUtf8(device));
    const CliRun run = RunCli(u"test " + std::u16string(device));
    EXPECT_EQ(run.exitCode, 5u);
    EXPECT_EQ(run.out, "");
    // The message repeats what the user gave: "--drive 7" is named as drive 7, the others as a
    // quoted device.
    const std::string named = device[0] == u'-' ? "drive 7" : "device '" + platform::ToUtf8(device) + "'";
    EXPECT_NE(run.err.find("storagediag: unknown " + named + ": 'storagediag list' shows the 6 device(s)"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(Document(RunCli(u"--json test " + std::u16string(device))).value("exitCode", 0), 5);
  }
  // The type is written out because Install is called with device lists and with whole machines,
  // and bare braces would not show which is meant. With no devices at all, the advice to look at
  // the list gives way to a message of its own.
  Install(std::vector<sim::Device>{});
  EXPECT_NE(RunCli(u"test 1").err.find("no storage devices were found"), std::string::npos);
}

// The ATA table from the drive's whole entries (48-bit raw values decoded
// by each attribute's format, the flags, WHEN_FAILED), beside the log the
// library wrote with its low 32 bits; the JSON holds the same values, the
// raw value as a number and its text. An attribute failing now gives smart
// its own exit code.
TEST_F(CliTest, SmartShowsTheAttributeTable) {
  sim::Device disk = Disk("good", 0);
  disk.drive.attributes = {{9, 98, 98, 0x0000'2D00'145Aull, 0},
                           {194, 67, 55, 0x0000'0037'0014'0021ull, 0, 0x0022},
                           {5, 100, 100, 0x0000'002B'002Bull, 10, 0x0033},
                           {241, 99, 99, 0x0012'3456'789Aull, 0},
                           {187, 99, 80, 3, 80}};
  sim::Device failing = Disk("failing", 1);
  failing.drive.attributes = {{5, 9, 9, 120, 10, 0x0033}};
  Install({disk, failing});
  const CliRun run = RunCli(u"smart 1 --work-dir .");
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  const std::vector<std::string> lines = SplitLines(run.out);
  ASSERT_GE(lines.size(), 9u) << run.out;
  EXPECT_EQ(lines[3], " ID  ATTRIBUTE              FLAGS   VALUE  WORST  THRESH  TYPE      UPDATED  WHEN_FAILED  RAW");
  EXPECT_EQ(lines[4], "  9  Power_On_Hours         0x0032     98     98       0  Old_age   Always   -            5210 (0 0 45)");
  EXPECT_EQ(lines[5], "194  Temperature_Celsius    0x0022     67     55       0  Old_age   Always   -            33 (Min/Max 20/55)");
  EXPECT_EQ(lines[6], "  5  Reallocated_Sector_Ct  0x0033    100    100      10  Pre-fail  Always   -            43 (0 43)");
  EXPECT_EQ(lines[7], "241  Total_LBAs_Written     0x0032     99     99       0  Old_age   Always   -            78187493530");
  EXPECT_EQ(lines[8], "187  Reported_Uncorrect     0x0032     99     80      80  Old_age   Always   In_the_past  3");
  // The log keeps the library's own form: the low 32 bits.
  const std::string log = platform::ReadWholeFile(u"disk_smart_data.txt");
  EXPECT_NE(log.find("ID[9] Power On hours count: 754979930, 0, 98, 98"), std::string::npos) << log;
  EXPECT_NE(log.find("ID[241] Total LBA Written : 878082202, 0, 99, 99"), std::string::npos) << log;

  const nlohmann::json document = Document(RunCli(u"smart --drive 0 --json"));
  EXPECT_EQ(document["formatVersion"], nlohmann::json::array({3, 0}));
  EXPECT_EQ(document["bus"], "ata");
  EXPECT_EQ(document["exitCode"], 0);
  ASSERT_EQ(document["attributes"].size(), 5u);
  EXPECT_EQ(document["attributes"][2],
            nlohmann::json({{"id", 5},
                            {"name", "Reallocated_Sector_Ct"},
                            {"flags",
                             {{"value", 0x33},
                              {"string", "0x0033"},
                              {"prefailure", true},
                              {"updatedOnline", true},
                              {"performance", false},
                              {"errorRate", false},
                              {"eventCount", true},
                              {"selfPreserving", true}}},
                            {"value", 100},
                            {"worst", 100},
                            {"threshold", 10},
                            {"raw", {{"value", 0x2B002B}, {"string", "43 (0 43)"}}},
                            {"whenFailed", ""},
                            {"failing", false}}));
  EXPECT_EQ(document["attributes"][3]["raw"]["value"], 0x0012'3456'789Aull);
  EXPECT_EQ(document["attributes"][4]["whenFailed"], "past");
  EXPECT_EQ(document["lines"][0], "Bus Type : SATA ");

  const CliRun failingRun = RunCli(u"smart 2");
  EXPECT_EQ(failingRun.exitCode, 12u) << failingRun.err;
  EXPECT_NE(failingRun.out.find("Pre-fail  Always   FAILING_NOW  120"), std::string::npos) << failingRun.out;
  const nlohmann::json failingDocument = Document(RunCli(u"smart 2 --json"));
  EXPECT_EQ(failingDocument["exitCode"], 12);
  EXPECT_EQ(failingDocument["attributes"][0]["whenFailed"], "now");
}

TEST_F(CliTest, SmartOfAnNvmeDriveInDecimalWithUnits) {
  // The second device of the built-in machine, installed alone. It keeps its disk number, so it is
  // drive 1 although it stands in row 1 of the list.
  Install({sim::Machine::Default().devices[1]});
  const CliRun run = RunCli(u"smart --drive 1");
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  // An NVMe data unit is 1000 blocks of 512 bytes, so 2780956 units are 2780956 * 512000 =
  // 1423849472000 bytes.
  for (const char* line : {"Composite Temperature            38 C", "Data Units Read                  2780956 (1423849472000 bytes)",
                           "Power On Hours                   1234 h", "Available Spare                  100 %"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  const nlohmann::json document = Document(RunCli(u"--json smart --drive 1"));
  EXPECT_EQ(document["bus"], "nvme");
  EXPECT_EQ(document["nvme"]["compositeTemperatureCelsius"], 38);
  // Too large for 32 bits, so this also checks that the byte count is not cut short on its way
  // into the document.
  EXPECT_EQ(document["nvme"]["bytesRead"], 1423849472000u);
  EXPECT_EQ(document["nvme"]["powerOnHours"], 1234);
  // The key is present with an empty array, so a reader of the document can loop over it for
  // either kind of bus.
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
  // What the drive said (an unrecovered read), which --verbose names.
  platform::DriveFailure said;
  said.sense = true;
  said.senseKey = 0x03;
  said.asc = 0x11;
  said.ata = true;
  said.ataStatus = 0x51;
  said.ataError = 0x40;
  broken.drive.failureDetails = {{"smartReadData", said}};
  Install({Disk("good", 0), refusing, broken});
  ASSERT_EQ(RunCli(u"smart 1 --work-dir .").exitCode, 0u);  // an older log is there
  struct Case {
    const char16_t* arguments;
    unsigned exitCode;
    const char* message;
    const char* driveSaid = nullptr;  // the drive's reason, shown before the message
  };
  constexpr char kSaid[] =
      "storagediag: a drive request failed: sense key 3h (MEDIUM ERROR), ASC/ASCQ 11h/00h (unrecovered read "
      "error); ATA status 51h, error 40h (UNC)";
  const Case cases[] = {
      {u"smart --drive 8", 5, "there is no drive 8"},
      {u"smart 9", 5, "unknown device '9'"},
      {u"smart --drive 1", 10, "access to the drive was denied"},
      {u"test 2", 10, "access to the drive was denied"},
      {u"health 2", 10, "access to the drive was denied"},
      {u"smart 3", 1, "the SMART data log of drive 2 could not be written"},
      {u"-v smart 3", 1, "the SMART data log of drive 2 could not be written", kSaid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.arguments));
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out, "");
    const std::size_t message = run.err.find(std::string("storagediag: ") + c.message);
    EXPECT_NE(message, std::string::npos) << run.err;
    const std::size_t said = run.err.find("a drive request failed");
    if (c.driveSaid == nullptr) {
      EXPECT_EQ(said, std::string::npos) << run.err;
    } else {
      EXPECT_NE(run.err.find(c.driveSaid), std::string::npos) << run.err;
      EXPECT_LT(said, message) << run.err;
    }
    const nlohmann::json document = Document(RunCli(u"--json " + std::u16string(c.arguments)));
    EXPECT_EQ(document.value("exitCode", 0), static_cast<int>(c.exitCode));
    EXPECT_EQ(document.count("lines"), 0u);
  }
}

sim::Device NvmeDisk(int number) {
  sim::Device nvme = sim::Machine::Default().devices[1];
  nvme.name = "nvme" + std::to_string(number);
  nvme.serial = "NV" + std::to_string(number);
  nvme.pnpDeviceId = "SCSI\\DISK&VEN_NVME&PROD_CLI\\" + std::to_string(number);
  nvme.diskNumber = number;
  nvme.mnemonic = "NVME:" + std::to_string(number);
  return nvme;
}

// Health without a self-test: each rule that is met is a reason with its
// rule's name, the worst decides, with the test's exit codes; and where a
// self-test's verdict would differ, health says so.
TEST_F(CliTest, HealthVerdicts) {
  sim::Device predicted = Disk("predicted", 1);
  predicted.failurePredict.properties = {{"PredictFailure", true}};
  sim::Device worn = Disk("worn", 2);
  worn.drive.attributes = {{177, 99, 99, 5, 10}};
  sim::Device critical = NvmeDisk(3);
  critical.nvme.criticalWarning.values = {{"ReliabilityDegraded", true}};
  sim::Device prefail = Disk("prefail", 4);
  prefail.drive.attributes = {{9, 98, 98, 5210, 0}, {5, 9, 9, 120, 10, 0x0033}};
  sim::Device oldAge = Disk("oldage", 5);
  oldAge.drive.attributes = {{199, 20, 20, 4000, 30, 0x0032}};
  sim::Device past = Disk("past", 6);
  past.drive.attributes = {{187, 99, 80, 3, 80, 0x0032}};
  sim::Device spare = NvmeDisk(7);
  spare.nvme.healthInfo.values = {{"AvailableSpare", std::int64_t{5}}, {"AvailableSpareThreshold", std::int64_t{10}}};
  sim::Device usedUp = NvmeDisk(8);
  usedUp.nvme.healthInfo.values = {{"PercentageUsed", std::int64_t{103}}};
  Install({Disk("good", 0), predicted, worn, critical, prefail, oldAge, past, spare, usedUp});
  struct Case {
    const char16_t* device;
    unsigned exitCode;
    const char* line;
    const char* outcome;
    const char* decidedBy;      // null: PASSED
    const char* testVerdict;    // what a self-test's verdict makes of the same findings
  };
  const Case cases[] = {
      {u"1", 0, "Health:                 PASSED", "passed", nullptr, "passed"},
      {u"2", 1, "Failure prediction:     FAILURE PREDICTED", "failed", "failure-predicted", "warning"},
      {u"3", 3, "SSD wear level:         WARNING", "warning", "wear-level", "warning"},
      {u"--drive 3", 1, "NVMe critical warning:  reliability degraded", "failed", "nvme-critical-warning", "passed"},
      {u"5", 1, "FAILED: attribute 5 Reallocated_Sector_Ct is failing now: value 9, worst 9, threshold 10 (pre-failure)",
       "failed", "prefailure-failing-now", "passed"},
      {u"6", 3, "WARNING: attribute 199 UDMA_CRC_Error_Count is failing now", "warning", "oldage-failing-now", "passed"},
      {u"7", 3, "WARNING: attribute 187 Reported_Uncorrect failed in the past", "warning", "failed-in-the-past", "passed"},
      {u"--drive 7", 1, "FAILED: available spare 5 % is below its threshold 10 %", "failed", "nvme-spare-low", "passed"},
      {u"--drive 8", 1, "FAILED: percentage used 103 %", "failed", "nvme-used-up", "passed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.device));
    const CliRun run = RunCli(u"health " + std::u16string(c.device));
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE(run.out.find(c.line), std::string::npos) << run.out;
    const bool differs = std::string(c.outcome) != c.testVerdict;
    EXPECT_EQ(run.out.find("Test:                   a self-test's verdict would be") != std::string::npos, differs)
        << run.out;
    const nlohmann::json document = Document(RunCli(u"--json health " + std::u16string(c.device)));
    EXPECT_EQ(document["outcome"], c.outcome);
    EXPECT_EQ(document["exitCode"], c.exitCode);
    EXPECT_EQ(document["testVerdict"], c.testVerdict);
    EXPECT_EQ(document.contains("testDiffers"), differs);
    if (c.decidedBy) {
      EXPECT_EQ(document["decidedBy"], c.decidedBy);
      ASSERT_FALSE(document["reasons"].empty());
      EXPECT_EQ(document["reasons"][0]["rule"], c.decidedBy);
      EXPECT_EQ(document["reasons"][0]["severity"], c.outcome);
    } else {
      EXPECT_TRUE(document["decidedBy"].is_null());
      EXPECT_EQ(document["reasons"], nlohmann::json::array());
    }
  }
}

// Where test and health judge one drive differently, the test's output
// says which rule decided each; a failed self-test names the drive's own
// result, where it stopped and the first failing LBA.
TEST_F(CliTest, TestSaysWhatDecidedAndWhereHealthDiffers) {
  sim::Device critical = NvmeDisk(1);
  critical.nvme.criticalWarning.values = {{"LowAvailableSpare", true}, {"TemperatureExceeded", true}};
  sim::Device readFailure = Disk("readfail", 2);
  readFailure.selfTest.driveResult = 7;
  readFailure.selfTest.stopsAt = 60;
  sim::Device nvmeFailure = NvmeDisk(3);
  nvmeFailure.selfTest.driveResult = 7;
  nvmeFailure.selfTest.stopsAt = 40;
  Install({Disk("good", 0), critical, readFailure, nvmeFailure});

  const CliRun good = RunCli(u"test 1");
  EXPECT_EQ(good.exitCode, 0u) << good.err;
  EXPECT_NE(good.out.find("Decided: the self-test passed, no wear-level warning, no failure predicted"), std::string::npos)
      << good.out;
  EXPECT_EQ(good.out.find("Health:"), std::string::npos) << good.out;

  const CliRun warned = RunCli(u"test 2");
  EXPECT_EQ(warned.exitCode, 0u) << warned.err;
  EXPECT_NE(warned.out.find("Health:  FAILED by nvme-critical-warning: NVMe critical warning 0x03: available spare "
                            "below threshold, temperature outside its thresholds; the test's verdict rests on the "
                            "self-test passed"),
            std::string::npos)
      << warned.out;
  const nlohmann::json warnedDocument = Document(RunCli(u"--json test 2"));
  EXPECT_EQ(warnedDocument["outcome"], "passed");
  EXPECT_EQ(warnedDocument["health"]["outcome"], "failed");
  EXPECT_EQ(warnedDocument["health"]["decidedBy"], "nvme-critical-warning");
  EXPECT_TRUE(warnedDocument["driveResult"].is_null());

  const CliRun failed = RunCli(u"test 3");
  EXPECT_EQ(failed.exitCode, 1u) << failed.err;
  EXPECT_NE(failed.out.find("Decided: the drive's self-test result (a disk failure)"), std::string::npos) << failed.out;
  EXPECT_NE(failed.out.find("Drive:   the read element failed (drive result 7), stopped at 60 %, first failing LBA "
                            "0x13C000 (1294336)"),
            std::string::npos)
      << failed.out;
  const nlohmann::json failedDocument = Document(RunCli(u"--json test 3"));
  EXPECT_EQ(failedDocument["driveResult"],
            nlohmann::json({{"errorCode", 0x24}, {"reason", "the read element failed"}, {"driveResult", 7},
                            {"stoppedAtPercent", 60}, {"firstFailingLba", 0x13C000}}));

  const nlohmann::json nvmeDocument = Document(RunCli(u"--json test 4"));
  EXPECT_EQ(nvmeDocument["driveResult"]["reason"], "one or more segments failed");
  EXPECT_EQ(nvmeDocument["driveResult"]["errorCode"], 0x132);
  EXPECT_TRUE(nvmeDocument["driveResult"]["firstFailingLba"].is_number());
}

// A RAID volume has no SMART data of its own: smart and health say which
// command reaches the array and its members, and show no drive's table.
TEST_F(CliTest, SmartAndHealthOfARaidVolume) {
  Install({Disk("good", 0), Volume()});
  for (const char16_t* command : {u"smart 2", u"health 2"}) {
    SCOPED_TRACE(platform::ToUtf8(command));
    const CliRun run = RunCli(command);
    EXPECT_EQ(run.exitCode, 5u);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("device 2 is a RAID volume: it has no SMART data of its own. 'storagediag test 2' runs its "
                           "RAID checks"),
              std::string::npos)
        << run.err;
    EXPECT_FALSE(platform::FileExists(u"disk_smart_data.txt"));
  }
}

// info: what the drive is and offers, ATA from IDENTIFY and the SMART
// data, NVMe from Identify Controller; a RAID volume is no drive.
TEST_F(CliTest, InfoShowsWhatTheDriveIsAndOffers) {
  sim::Device noSelfTest = Disk("plain", 1);
  noSelfTest.drive.selfTestSupported = false;
  Install({Disk("good", 0), NvmeDisk(2), noSelfTest, Volume()});
  struct Case {
    const char16_t* arguments;
    std::vector<const char*> lines;
  };
  const Case cases[] = {
      {u"info 1",
       {"Interface:              ATA, SATA", "Model:                  Model good", "Serial:                 SN-good",
        "SMART:                  supported, enabled", "Self-tests:             short, extended",
        "Recommended polling:    short 2 min, extended 45 min"}},
      {u"info 2", {"Interface:              NVMe", "Self-tests:             short, extended (Device Self-test)",
                   "Recommended polling:    short up to 2 min, extended 45 min"}},
      {u"info --drive 1", {"Drive:   1", "Self-tests:             not supported"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::ToUtf8(c.arguments));
    const CliRun run = RunCli(c.arguments);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    for (const char* line : c.lines) EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  }
  const nlohmann::json ata = Document(RunCli(u"-j info 1"));
  EXPECT_EQ(ata["bus"], "ata");
  EXPECT_EQ(ata["ata"]["interface"], "SATA");
  EXPECT_EQ(ata["ata"]["smartEnabled"], true);
  EXPECT_EQ(ata["ata"]["shortPollingMinutes"], 2);
  EXPECT_EQ(ata["ata"]["extendedPollingMinutes"], 45);
  EXPECT_TRUE(ata["nvme"].is_null());
  const nlohmann::json nvme = Document(RunCli(u"-j info 2"));
  EXPECT_EQ(nvme["bus"], "nvme");
  EXPECT_EQ(nvme["nvme"]["extendedSelfTestMinutes"], 45);
  EXPECT_EQ(nvme["nvme"]["serial"], "NV2");
  const CliRun volume = RunCli(u"info 4");
  EXPECT_EQ(volume.exitCode, 5u);
  EXPECT_NE(volume.err.find("is a RAID volume"), std::string::npos) << volume.err;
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
      {"folder held", [](sim::Machine&) {}, u"--work-dir . test 1", 11,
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

// A working folder (named with --work-dir) on a full disk or a read-only
// file system: each command says so, naming the cause, before it runs anything: never a SMART log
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
      {"full disk, smart", State::Full, u"--work-dir . smart 1", "No space left on device (ENOSPC)"},
      {"full disk, smart of a drive", State::Full, u"--work-dir . smart --drive 0", "No space left on device (ENOSPC)"},
      {"full disk, test", State::Full, u"--work-dir . test 1", "No space left on device (ENOSPC)"},
      {"read-only, test", State::ReadOnly, u"--work-dir . test 1", "Read-only file system (EROFS)"},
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
// The working files go to a private folder of the run, so a starting
// folder that takes no file does not matter; a --work-dir that cannot be
// made or written is an error of its own.
TEST_F(CliTest, AWorkingFolderThatTakesNoFile) {
  Install({Disk("good", 0)});
  const std::u16string home = platform::GetCurrentDirectoryW();
  platform::WriteWholeFile(u"occupied", "");
  for (const char16_t* arguments : {u"list --work-dir occupied", u"smart 1 --work-dir occupied/below"}) {
    SCOPED_TRACE(platform::ToUtf8(arguments));
    const CliRun run = RunCli(arguments);
    EXPECT_EQ(run.exitCode, 9u) << run.err;
    EXPECT_NE(run.err.find("storagediag: the working folder cannot be made: "), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
  }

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
  EXPECT_EQ(run.exitCode, 0u) << run.err;
  EXPECT_NE(run.out.find("Model good"), std::string::npos) << run.out;
}

// A query leaves nothing in the folder it was started in, nor a private
// folder behind; --work-dir keeps the files where it says.
TEST_F(CliTest, QueriesWriteNothingIntoTheCurrentFolder) {
  Install({Disk("good", 0), NvmeDisk(1)});
  const auto entries = [] { return platform::ListDirectory(platform::GetCurrentDirectoryW()); };
  // The private folders are made in a temporary folder of this test's own.
  const std::u16string temporary = platform::JoinPath(WorkFolder(), u"temporary");
  platform::CreateDirectories(temporary);
  std::u16string saved[3];
  const char16_t* variables[] = {u"TMPDIR", u"TMP", u"TEMP"};
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    had[i] = platform::GetEnvironmentVariableW(variables[i], &saved[i]);
    platform::SetEnvironmentVariableW(variables[i], temporary.c_str());
  }
  const std::vector<std::u16string> before = entries();
  // No history store either: the fixture names one in the current folder.
  for (const char16_t* arguments : {u"list", u"--no-history smart 1", u"--no-history health 2", u"info 1",
                                    u"--no-history test 1", u"-j --no-history smart --drive 1"}) {
    SCOPED_TRACE(platform::ToUtf8(arguments));
    const CliRun run = RunCli(arguments);
    EXPECT_EQ(run.exitCode, 0u) << run.err;
    EXPECT_EQ(entries(), before);
    EXPECT_EQ(platform::ListDirectory(temporary), std::vector<std::u16string>{});  // removed again
  }
  for (int i = 0; i < 3; ++i) platform::SetEnvironmentVariableW(variables[i], had[i] ? saved[i].c_str() : nullptr);
  const nlohmann::json removed = Document(RunCli(u"-j smart 1"));
  EXPECT_TRUE(removed["file"].is_null());
  EXPECT_NE(RunCli(u"smart 1").out.find("--work-dir DIR keeps it"), std::string::npos);

  const nlohmann::json kept = Document(RunCli(u"-j smart 1 --work-dir kept"));
  const std::u16string log = platform::JoinPath(platform::JoinPath(platform::GetCurrentDirectoryW(), u"kept"),
                                                u"disk_smart_data.txt");
  EXPECT_EQ(kept["file"], platform::ToUtf8(log));
  EXPECT_TRUE(platform::FileExists(log));
  EXPECT_TRUE(platform::FileExists(u"kept/disk_configuration.xml"));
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

namespace {

using namespace cli_testing;

// Two tests of two drives at once in one working folder (--work-dir), as two users or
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
    std::thread first([&] { good = RunCli(u"-v --work-dir . test 1"); });
    std::thread second([&] { bad = RunCli(u"-v --work-dir . test 2"); });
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
