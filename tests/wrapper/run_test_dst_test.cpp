// RunTest's drive self-test path end to end: the stand-in engine runs as a
// real child process, the result file, the SMART log and the failure
// prediction come from the simulated machine. One case per row of the
// decision, with the console lines each leaves.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "tests/wrapper/run_test_fixture.h"

namespace {

using namespace run_test_testing;

constexpr char16_t kPassed[] = u"Storage Test Passed";
constexpr char16_t kFailed[] = u"Storage Test Failed";
constexpr char16_t kCancelled[] = u"Storage Test Cancelled";
constexpr char16_t kWarning[] = u"Storage Test Warning";
constexpr char16_t kException[] = u"Storage Test Exception";
constexpr char16_t kInternalError[] = u"Storage Test Internal Error";
constexpr char kAnyLine[] = "*";

struct DstCase {
  const char* name;
  void (*shape)(sim::Device& disk);
  void (*before)() = nullptr;  // leaves files in the work folder before the test, or null
  std::int32_t testCase = 0;
  const char16_t* results;
  const char16_t* message;
  STATUSCODE status;
  bool returns;
  bool cutId;       // the entry carries the id without its last "_" part
  bool cancelLeft;  // the process-wide cancel flag is set afterwards
  bool smartLog;    // disk_smart_data.txt was written
  std::vector<std::string> console;  // every line, kAnyLine for a line of any text
};

void Healthy(sim::Device&) {}

// A result file that this test's engine leaves in place (it writes none):
// new enough, and with an error code that is no hexadecimal number, but
// never read: the run did not change it, so it is an earlier run's.
void UnreadableCodeFile() {
  platform::WriteWholeFile(u"disk_results_SATA_0.xml",
                           "<DiskTestResults><DiskTestAlgorithm><StartTime>9999-12-31 23:59:59</StartTime>"
                           "<ResultsPacket><DeviceStatus>Fail</DeviceStatus><ErrorCode>0xZZ</ErrorCode>"
                           "</ResultsPacket></DiskTestAlgorithm></DiskTestResults>");
}

void PrintTo(const DstCase& c, std::ostream* os) { *os << c.name; }

// The configuration file a host's device discovery leaves; the long test
// reads it to tell an NVMe drive in AHCI mode.
void ConfigurationFile() { platform::WriteWholeFile(u"disk_configuration.xml", "<SystemConfiguration/>"); }

const std::vector<DstCase>& Cases() {
  static const std::vector<DstCase> cases = {
      {.name = "TestErrorCode",
       .shape = [](sim::Device& d) {
         d.selfTest.outcome = sim::SelfTest::Outcome::Fail;
         d.selfTest.errorCode = 0x136;  // not a disk error
       },
       .results = kFailed, .message = kInternalError, .status = STATUSCODE::Error,
       .returns = false, .cutId = false, .cancelLeft = false, .smartLog = false,
       .console = {kShortLine}},
      {.name = "MalformedResultFile",
       .shape = [](sim::Device& d) { d.selfTest.resultFile = sim::SelfTest::ResultFile::Malformed; },
       .results = kException, .message = u"Exception", .status = STATUSCODE::Error,
       .returns = true, .cutId = false, .cancelLeft = false, .smartLog = false,
       .console = {kShortLine, kAnyLine}},
      {.name = "LeftOverResultFileIsNotRead",
       .shape = [](sim::Device& d) { d.selfTest.resultFile = sim::SelfTest::ResultFile::Missing; },
       .before = UnreadableCodeFile,
       .results = kCancelled, .message = kCancelled, .status = STATUSCODE::Cancelled,
       .returns = true, .cutId = false, .cancelLeft = true, .smartLog = false,
       .console = {kShortLine}},
      {.name = "NoResultFile",
       .shape = [](sim::Device& d) { d.selfTest.resultFile = sim::SelfTest::ResultFile::Missing; },
       .results = kCancelled, .message = kCancelled, .status = STATUSCODE::Cancelled,
       .returns = true, .cutId = false, .cancelLeft = true, .smartLog = false,
       .console = {kShortLine}},
      {.name = "StaleResultFile",
       .shape = [](sim::Device& d) { d.selfTest.resultFile = sim::SelfTest::ResultFile::Stale; },
       .results = kCancelled, .message = kCancelled, .status = STATUSCODE::Cancelled,
       .returns = true, .cutId = false, .cancelLeft = true, .smartLog = false,
       .console = {kShortLine}},
      // A failed packet of an old file still counts as an old file.
      {.name = "StaleFileWithDiskFailure",
       .shape = [](sim::Device& d) {
         d.selfTest.resultFile = sim::SelfTest::ResultFile::Stale;
         d.selfTest.outcome = sim::SelfTest::Outcome::Fail;
         d.selfTest.errorCode = 0x20;
       },
       .results = kCancelled, .message = kCancelled, .status = STATUSCODE::Cancelled,
       .returns = true, .cutId = false, .cancelLeft = true, .smartLog = false,
       .console = {kShortLine}},
      {.name = "AtaWearLevelWarning",
       .shape = [](sim::Device& d) { d.drive.attributes = {{177, 99, 99, 5, 10}}; },
       .results = kWarning, .message = u"SMART SSD Wear Level Warning", .status = STATUSCODE::Warning,
       .returns = false, .cutId = false, .cancelLeft = false, .smartLog = true,
       .console = {kShortLine}},
      {.name = "NvmeWearLevelWarning",
       .shape = [](sim::Device& d) {
         d.bus = sim::Bus::Nvme;
         d.nvme.customizedHealthInfo.values["WearLevelingCount"] = std::int64_t{95};
       },
       .results = kWarning, .message = u"SMART SSD Wear Level Warning", .status = STATUSCODE::Warning,
       .returns = false, .cutId = false, .cancelLeft = false, .smartLog = true,
       .console = {kShortLine}},
      // The wear level is judged before the operating system is asked.
      {.name = "WearWarningBeforeFailurePrediction",
       .shape = [](sim::Device& d) {
         d.drive.attributes = {{173, 10, 10, 4, 5}};
         d.failurePredict.properties["PredictFailure"] = true;
       },
       .results = kWarning, .message = u"SMART SSD Wear Level Warning", .status = STATUSCODE::Warning,
       .returns = false, .cutId = false, .cancelLeft = false, .smartLog = true,
       .console = {kShortLine}},
      {.name = "FailurePredicted",
       .shape = [](sim::Device& d) { d.failurePredict.properties["PredictFailure"] = true; },
       .results = kWarning, .message = u"SMART Predict Failure status Warning", .status = STATUSCODE::Warning,
       .returns = false, .cutId = true, .cancelLeft = false, .smartLog = true,
       .console = {kShortLine}},
      {.name = "Passed",
       .shape = Healthy,
       .results = kPassed, .message = kPassed, .status = STATUSCODE::Passed,
       .returns = true, .cutId = true, .cancelLeft = false, .smartLog = true,
       .console = {kShortLine}},
      {.name = "LongTestPassed",
       .shape = Healthy,
       .before = ConfigurationFile, .testCase = 1,
       .results = kPassed, .message = kPassed, .status = STATUSCODE::Passed,
       .returns = true, .cutId = true, .cancelLeft = false, .smartLog = true,
       .console = {kLongLine}},
      {.name = "NvmePassed",
       .shape = [](sim::Device& d) { d.bus = sim::Bus::Nvme; },
       .results = kPassed, .message = kPassed, .status = STATUSCODE::Passed,
       .returns = true, .cutId = true, .cancelLeft = false, .smartLog = true,
       .console = {kShortLine}},
      // A disk failure skips the SMART log.
      {.name = "DiskFailure",
       .shape = [](sim::Device& d) {
         d.selfTest.outcome = sim::SelfTest::Outcome::Fail;
         d.selfTest.errorCode = 0x1020;  // low 9 bits 0x20
       },
       .results = kFailed, .message = kFailed, .status = STATUSCODE::Failed,
       .returns = false, .cutId = true, .cancelLeft = false, .smartLog = false,
       .console = {kShortLine}},
      // The drive's own self-test stops with a read failure at 60 %: the
      // engine's packet carries its code from the disk error list.
      {.name = "DriveReadFailureAt60",
       .shape = [](sim::Device& d) {
         d.selfTest.driveResult = 7;
         d.selfTest.stopsAt = 60;
       },
       .results = kFailed, .message = kFailed, .status = STATUSCODE::Failed,
       .returns = false, .cutId = true, .cancelLeft = false, .smartLog = false,
       .console = {kShortLine}},
      // Aborted by someone else: a test error, not the disk's.
      {.name = "DriveSelfTestAborted",
       .shape = [](sim::Device& d) { d.selfTest.driveResult = 1; },
       .results = kFailed, .message = kInternalError, .status = STATUSCODE::Error,
       .returns = false, .cutId = false, .cancelLeft = false, .smartLog = false,
       .console = {kShortLine}},
      {.name = "SmartLogDriveMissing",
       // Gone once the engine is done with it: the SMART log alone reads thresholds.
       .shape = [](sim::Device& d) { d.drive.failures["smartReadThresholds"] = 2; },
       .results = kFailed, .message = kInternalError, .status = STATUSCODE::Error,
       .returns = false, .cutId = true, .cancelLeft = false, .smartLog = true,
       .console = {kShortLine, "Error generating SMART Data log"}},
      {.name = "SmartReadFails",
       .shape = [](sim::Device& d) { d.drive.failures["smartReadThresholds"] = 31; },  // read by the SMART log alone
       .results = kFailed, .message = kInternalError, .status = STATUSCODE::Error,
       .returns = false, .cutId = true, .cancelLeft = false, .smartLog = true,
       .console = {kShortLine, "Error generating SMART Data log"}},
      {.name = "SmartLogLibraryError",
       .shape = [](sim::Device& d) {
         d.bus = sim::Bus::Nvme;
         d.nvme.throwFrom = "healthInfo.PowerCycles";
       },
       .results = kFailed, .message = kInternalError, .status = STATUSCODE::Error,
       .returns = false, .cutId = true, .cancelLeft = false, .smartLog = true,
       .console = {kShortLine, kAnyLine}},
  };
  return cases;
}

class DstVerdict : public RunTestTest, public ::testing::WithParamInterface<DstCase> {};

TEST_P(DstVerdict, RecordsItsRow) {
  const DstCase& c = GetParam();
  sim::Device disk = TestDisk();
  c.shape(disk);
  InstallMapped({disk});
  if (c.before != nullptr) c.before();

  const Outcome outcome = Run(c.testCase, std::u16string(kHostId));

  ExpectVerdict(outcome, c.results, {c.testCase, c.cutId ? kCutId : kHostId, u"", c.message, c.status});
  EXPECT_EQ(outcome.returned, c.returns);
  EXPECT_EQ(outcome.cancelSet, c.cancelLeft);
  EXPECT_EQ(platform::FileExists(u"disk_smart_data.txt"), c.smartLog);
  ASSERT_EQ(outcome.console.size(), c.console.size()) << ::testing::PrintToString(outcome.console);
  for (std::size_t i = 0; i < c.console.size(); ++i)
    if (c.console[i] != kAnyLine) {
      EXPECT_EQ(outcome.console[i], c.console[i]) << "line " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, DstVerdict, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<DstCase>& info) { return std::string(info.param.name); });

// The message of an error in the result-file step and in the SMART step is
// the console line, after the step's own prefix.
TEST_F(RunTestTest, ErrorMessagesReachTheConsole) {
  struct Case {
    const char* name;
    void (*shape)(sim::Device&);
    std::string prefix;
    std::string part;  // a piece of the error's own message
  };
  const Case cases[] = {
      {"result file", [](sim::Device& d) { d.selfTest.resultFile = sim::SelfTest::ResultFile::Malformed; }, "",
       "disk_results_SATA_0.xml"},
      {"SMART log", [](sim::Device& d) {
         d.bus = sim::Bus::Nvme;
         d.nvme.throwFrom = "healthInfo.PowerCycles";
       }, "StorageDiag::DiagWrapper::RunTest Exception while generating SMART DATA log: ", "PowerCycles"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScopedWorkDir folder;
    sim::Device disk = TestDisk();
    c.shape(disk);
    InstallMapped({disk});
    const Outcome outcome = Run(0, std::u16string(kHostId));
    ASSERT_EQ(outcome.console.size(), 2u);
    EXPECT_EQ(outcome.console[1].rfind(c.prefix, 0), 0u) << outcome.console[1];
    EXPECT_NE(outcome.console[1].find(c.part), std::string::npos) << outcome.console[1];
    sim::ResetMachine();
  }
}

}  // namespace
