// Hostile working files, end to end: RunTest with the stand-in engine as a
// real child, and the working folder holding what a hostile or careless
// program may leave there. Each row is a verdict, and a link's target (or a
// file a hostile id points to) is left as it was: never read as this test's
// result, never written. The base fixture's census shows that no handle,
// descriptor or child is left behind.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/file_faults.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/test_hooks.h"
#include "tests/wrapper/run_test_fixture.h"

namespace {

using namespace run_test_testing;
using platform::test_hooks::Point;
using platform::test_hooks::ScopedHook;

constexpr char16_t kPassed[] = u"Storage Test Passed";
constexpr char16_t kFailed[] = u"Storage Test Failed";
constexpr char16_t kCancelled[] = u"Storage Test Cancelled";
constexpr char16_t kException[] = u"Storage Test Exception";
constexpr char16_t kInternalError[] = u"Storage Test Internal Error";

constexpr char16_t kResultFile[] = u"disk_results_SATA_0.xml";
constexpr char16_t kSmartLog[] = u"disk_smart_data.txt";
constexpr char16_t kTarget[] = u"target.txt";

// A result file that would pass any test: later than every start.
const std::string kPassingResult =
    "<DiskTestResults><DiskTestAlgorithm><StartTime>9999-12-31 23:59:59</StartTime>"
    "<ResultsPacket><DeviceStatus>Pass</DeviceStatus></ResultsPacket></DiskTestAlgorithm></DiskTestResults>";

// A result file that passes any test, as the engine writes one: of this
// tested device and test.
std::string PassingResultOf(const std::string& device, const std::string& algorithm) {
  return "<DiskTestResults><TestedDevice><DeviceMnemonic>" + device +
         "</DeviceMnemonic><SerialNumber>SN-ssd</SerialNumber></TestedDevice><DiskTestAlgorithm><Name>" + algorithm +
         "</Name><StartTime>9999-12-31 23:59:59</StartTime><ResultsPacket><DeviceStatus>Pass</DeviceStatus>"
         "</ResultsPacket></DiskTestAlgorithm></DiskTestResults>";
}

// The SMART data log of another, healthy drive, as the log run writes one.
const std::string kOtherDrivesLog =
    "Bus Type : SATA \r\nDrive Information-\r\nModel Number : Model other\r\nSerial Number : SN-other\r\n"
    "Firmware Rev : 1.0\r\n";

std::string Nested(int depth, const std::string& open, const std::string& middle, const std::string& close) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += open;
  text += middle;
  for (int i = 0; i < depth; ++i) text += close;
  return text;
}

// 40,000 packets, each inside the status of the one before; only the
// innermost fails, so the outermost status holds "Fail" and its code (a
// disk error) decides.
std::string FortyThousandNestedPackets() {
  return "<DiskTestResults>" +
         Nested(40000, "<ResultsPacket><ErrorCode>0x20</ErrorCode><DeviceStatus>Pass ", "Fail",
                "</DeviceStatus></ResultsPacket>") +
         "</DiskTestResults>";
}

// Entities chained ten deep, each ten of the one below: expanded, the
// status would read "Fail" a billion times. No DTD is read, so the
// reference stays as written and the packet passes.
std::string EntityChain() {
  std::string text = "<!DOCTYPE r [<!ENTITY e0 \"Fail\">";
  for (int level = 1; level < 10; ++level) {
    text += "<!ENTITY e" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) text += "&e" + std::to_string(level - 1) + ";";
    text += "\">";
  }
  return text + "]><DiskTestResults><ResultsPacket><DeviceStatus>&e9;</DeviceStatus><ErrorCode>0x20</ErrorCode>"
                "</ResultsPacket></DiskTestResults>";
}

struct HostileCase {
  const char* name;
  // What is in the working folder before the test. False: the system cannot
  // make it (a FIFO or, without the right, a link on Windows); the row is
  // then passed over.
  std::function<bool()> before;
  // The engine writes no result file; what the row's during() writes while
  // the engine runs is then the run's own.
  bool engineWritesNone = false;
  std::function<void()> during = nullptr;  // at the engine's start, or none
  // Where during() runs instead: at the first read of this file.
  std::u16string duringRead = u"";
  // Just before the result file is read, once the engine has closed it, or
  // none (another user replacing the file then).
  std::function<void()> atResultRead = nullptr;
  std::function<void(sim::Device&)> shape = nullptr;  // the disk, or as TestDisk() makes it
  // Every write of the SMART log fails so (a full disk), or none.
  std::optional<platform::WriteFault> smartLogWrites = std::nullopt;
  std::int32_t testCase = 0;
  std::u16string engineId = u"SATA:0";
  const char16_t* results;
  const char16_t* message;
  STATUSCODE status;
  bool cutId;
  std::string lineSays = "";  // a piece of some console line, or ""
  // What the earlier result file, moved aside, holds afterwards, if any.
  std::optional<std::string> previousHolds = std::nullopt;
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

// Whether this account can give a file to another user (root can).
bool CanGiveFilesAway() {
  platform::WriteWholeFile(u"probe.txt", "");
  const bool given = platform::GiveToAnotherUser(u"probe.txt");
  platform::DeleteFileW(u"probe.txt");
  return given;
}

bool HardLinkTo(const std::u16string& link) {
  platform::WriteWholeFile(kTarget, kPassingResult);
  return platform::MakeHardLink(link, kTarget);
}

bool LinkTo(const std::u16string& link) {
  platform::WriteWholeFile(kTarget, kPassingResult);
  return platform::MakeSymbolicLink(link, platform::JoinPath(platform::GetCurrentDirectoryW(), kTarget));
}

const std::vector<HostileCase>& Cases() {
  static const std::vector<HostileCase> cases = {
      {.name = "SymlinkedResultFile",
       .before = [] { return LinkTo(kResultFile); },
       .results = kException, .message = u"Exception", .status = STATUSCODE::Error, .cutId = false,
       .lineSays = "symbolic link"},
      {.name = "FifoResultFile",
       .before = [] { return platform::MakeFifo(kResultFile); },
       .results = kException, .message = u"Exception", .status = STATUSCODE::Error, .cutId = false,
       .lineSays = "FIFO"},
      {.name = "FolderResultFile",
       .before = [] {
         platform::CreateDirectories(kResultFile);
         return true;
       },
       .results = kCancelled, .message = kCancelled, .status = STATUSCODE::Cancelled, .cutId = false},
      {.name = "OversizedResultFile",
       .before = [] { return true; },
       .engineWritesNone = true,
       .during = [] { platform::WriteWholeFile(kResultFile, std::string(platform::kMaxFileReadBytes + 1, ' ')); },
       .results = kException, .message = u"Exception", .status = STATUSCODE::Error, .cutId = false,
       .lineSays = "larger than"},
      {.name = "StaleResultFileOfTheSameSecond",
       .before = [] {
         platform::WriteWholeFile(kResultFile, kPassingResult);
         return true;
       },
       .engineWritesNone = true,
       .results = kCancelled, .message = kCancelled, .status = STATUSCODE::Cancelled, .cutId = false,
       .previousHolds = kPassingResult},
      {.name = "TestNumberThatStartsNothing",
       .before = [] {
         platform::WriteWholeFile(kResultFile, kPassingResult);
         return true;
       },
       .testCase = 2,
       .results = kCancelled, .message = kCancelled, .status = STATUSCODE::Cancelled, .cutId = false},
      // Files of other tests: what a run beside this one in the same folder
      // leaves under this test's names is never judged as this test's.
      {.name = "ResultFileOfAnotherDevice",
       .before = [] { return true; },
       .engineWritesNone = true,
       .during = [] { platform::WriteWholeFile(kResultFile, PassingResultOf("SATA:1", "Short Self-Test")); },
       .results = kCancelled, .message = kCancelled, .status = STATUSCODE::Cancelled, .cutId = false,
       .lineSays = "is not this test's result: it is the result of device \"SATA:1\""},
      {.name = "ShortTestResultInALongTest",
       .before = [] { return true; },
       .engineWritesNone = true,
       .during = [] { platform::WriteWholeFile(kResultFile, PassingResultOf("SATA:0", "Short Self-Test")); },
       .testCase = 1,
       .results = kCancelled, .message = kCancelled, .status = STATUSCODE::Cancelled, .cutId = false,
       .lineSays = "not of a \"Extended Self-Test\""},
      {.name = "SmartLogOfAnotherDrive",
       .before = [] { return true; },
       .during = [] { platform::WriteWholeFile(kSmartLog, kOtherDrivesLog); },
       .duringRead = kSmartLog,
       .shape = [](sim::Device& d) { d.drive.attributes = {{177, 99, 99, 5, 10}}; },  // worn
       .results = kFailed, .message = kInternalError, .status = STATUSCODE::Error, .cutId = true,
       .lineSays = "names the drive with serial number \"SN-other\""},
      {.name = "SymlinkedSmartLog",
       .before = [] { return LinkTo(kSmartLog); },
       .results = kFailed, .message = kInternalError, .status = STATUSCODE::Error, .cutId = true,
       .lineSays = "symbolic link"},
      // A failing drive: another user who may write the folder puts a
      // passing result file of theirs in place of the engine's.
      {.name = "ResultFileReplacedByAnotherUser",
       .before = CanGiveFilesAway,
       .atResultRead = [] {
         platform::WriteWholeFile(kResultFile, kPassingResult);
         platform::GiveToAnotherUser(kResultFile);
       },
       .shape = [](sim::Device& d) {
         d.selfTest.outcome = sim::SelfTest::Outcome::Fail;
         d.selfTest.errorCode = 0x20;
       },
       .results = kException, .message = u"Exception", .status = STATUSCODE::Error, .cutId = false,
       .lineSays = "belongs to user"},
      // A second name of a file elsewhere: the engine's write must not land
      // there, and what is there is no result of this run.
      {.name = "HardLinkedResultFile",
       .before = [] { return HardLinkTo(kResultFile); },
       .results = kException, .message = u"Exception", .status = STATUSCODE::Error, .cutId = false,
       .lineSays = "2 links"},
      {.name = "HardLinkedSmartLog",
       .before = [] { return HardLinkTo(kSmartLog); },
       .results = kFailed, .message = kInternalError, .status = STATUSCODE::Error, .cutId = true,
       .lineSays = "2 links"},
      // A worn drive on a full disk: the log cannot be written, and an empty
      // log must not pass the drive.
      {.name = "SmartLogOnAFullDisk",
       .before = [] { return true; },
       .shape = [](sim::Device& d) { d.drive.attributes = {{177, 99, 99, 5, 10}}; },
       .smartLogWrites = platform::WriteFault::DiskFull,
       .results = kFailed, .message = kInternalError, .status = STATUSCODE::Error, .cutId = true,
       .lineSays = "disk_smart_data.txt"},
      // The engine and the library would name its result file apart.
      {.name = "IdWithASecondColon",
       .before = [] { return true; },
       .engineId = u"SATA:0:1",
       .results = kCancelled, .message = kCancelled, .status = STATUSCODE::Cancelled, .cutId = false,
       .lineSays = "holds a second \":\""},
      {.name = "IdLeadingOutOfTheFolder",
       .before = [] {
         // Were the id taken, its result file would be sub/x.xml.
         platform::CreateDirectories(u"disk_results_SATA_0");
         platform::CreateDirectories(u"sub");
         platform::WriteWholeFile(platform::JoinPath(u"sub", u"x.xml"), kPassingResult);
         return true;
       },
       .engineId = u"SATA:0/../sub/x",
       .results = kCancelled, .message = kCancelled, .status = STATUSCODE::Cancelled, .cutId = false,
       .lineSays = "path separator"},
      {.name = "IdWithAControlCharacter",
       .before = [] { return true; },
       .engineId = u"SATA:0\n-conf",
       .results = kCancelled, .message = kCancelled, .status = STATUSCODE::Cancelled, .cutId = false,
       .lineSays = "control character"},
      {.name = "EntityExpansion",
       .before = [] { return true; },
       .engineWritesNone = true,
       .during = [] { platform::WriteWholeFile(kResultFile, EntityChain()); },
       .results = kPassed, .message = kPassed, .status = STATUSCODE::Passed, .cutId = true},
      {.name = "DeepNesting",
       .before = [] { return true; },
       .engineWritesNone = true,
       .during = [] {
         platform::WriteWholeFile(
             kResultFile, Nested(300000, "<a>",
                                 "<ResultsPacket><DeviceStatus>Fail</DeviceStatus><ErrorCode>0x21</ErrorCode>"
                                 "</ResultsPacket>",
                                 "</a>"));
       },
       .results = kFailed, .message = kFailed, .status = STATUSCODE::Failed, .cutId = true},
      {.name = "FortyThousandNestedPackets",
       .before = [] { return true; },
       .engineWritesNone = true,
       .during = [] { platform::WriteWholeFile(kResultFile, FortyThousandNestedPackets()); },
       .results = kFailed, .message = kFailed, .status = STATUSCODE::Failed, .cutId = true},
  };
  return cases;
}

class HostileFiles : public RunTestTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileFiles, GiveTheirVerdictAndTouchNothingElse) {
  const HostileCase& c = GetParam();
  sim::Device disk = TestDisk();
  if (c.shape) c.shape(disk);
  if (c.engineWritesNone) disk.selfTest.resultFile = sim::SelfTest::ResultFile::Missing;
  InstallMapped({disk});
  wrapper_.DiskIds[kHostId] = {c.engineId, 0};
  if (!c.before()) GTEST_SKIP() << "this system cannot make the row's file";
  const bool hadTarget = platform::FileExists(kTarget);

  std::optional<ScopedHook> during;
  bool done = false;
  if (c.during && c.duringRead.empty()) during.emplace(Point::ProcessStarted, [&c](std::string_view) { c.during(); });
  if (c.during && !c.duringRead.empty())
    during.emplace(Point::FileRead, [&](std::string_view path) {
      if (done || path != platform::ToUtf8(c.duringRead)) return;
      done = true;
      c.during();
    });
  std::optional<ScopedHook> atRead;
  if (c.atResultRead)
    atRead.emplace(Point::FileRead, [&c](std::string_view path) {
      if (path == platform::ToUtf8(kResultFile)) c.atResultRead();
    });
  std::optional<platform::ScopedWriteFault> smartLogFault;
  if (c.smartLogWrites) smartLogFault.emplace(kSmartLog, *c.smartLogWrites);
  const Outcome outcome = Run(c.testCase, std::u16string(kHostId));
  smartLogFault.reset();
  atRead.reset();
  during.reset();

  ExpectVerdict(outcome, c.results, {c.testCase, c.cutId ? kCutId : kHostId, u"", c.message, c.status});
  if (!c.lineSays.empty()) {
    bool said = false;
    for (const std::string& line : outcome.console) said = said || line.find(c.lineSays) != std::string::npos;
    EXPECT_TRUE(said) << ::testing::PrintToString(outcome.console);
  }
  if (c.previousHolds) {
    EXPECT_EQ(platform::ReadFileIfPresent(std::u16string(kResultFile) + u".previous"), c.previousHolds);
  }
  // The working files' names go first: a target with a second name is read
  // only once it has one again.
  platform::DeleteFileW(kResultFile);
  platform::DeleteFileW(kSmartLog);
  EXPECT_EQ(platform::ReadFileIfPresent(kTarget), hadTarget ? std::optional(kPassingResult) : std::nullopt)
      << "a link's target was written";
}

INSTANTIATE_TEST_SUITE_P(Rows, HostileFiles, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<HostileCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

using namespace run_test_testing;

class HeldFolder : public RunTestTest {};

// A test whose working folder another run holds (here another thread of
// the process; another process's hold is the command-line host's table)
// does not start: no announcement, no engine, the cancel flag as it was,
// the verdict of a run that could not start, and a line that says why.
TEST_F(HeldFolder, ATestIsRefusedAndTouchesNothing) {
  InstallMapped({TestDisk()});
  std::promise<void> taken, done;
  std::thread other([&] {
    const platform::WorkingFolderLock lock(0);
    EXPECT_TRUE(lock.Held()) << lock.Refusal();
    taken.set_value();
    done.get_future().wait();
  });
  taken.get_future().wait();
  int started = 0;
  std::optional<ScopedHook> starts(std::in_place, Point::ProcessStarted, [&](std::string_view) { ++started; });
  int announced = 0;
  Diagnostic::_cancel.store(true);  // as another run's cancel left it
  const Outcome outcome = Run(0, std::u16string(kHostId), [&](CallbackData&) { ++announced; });
  starts.reset();
  done.set_value();
  other.join();

  ExpectVerdict(outcome, u"Storage Test Exception", {0, kHostId, u"", u"Exception", STATUSCODE::Error});
  EXPECT_FALSE(outcome.returned);
  EXPECT_TRUE(outcome.cancelSet) << "the other run's cancel flag was cleared";
  EXPECT_EQ(started, 0);
  EXPECT_EQ(announced, 0);
  ASSERT_EQ(outcome.console.size(), 1u);
  EXPECT_NE(outcome.console[0].find("Storage test not started: the working folder "), std::string::npos);
  EXPECT_NE(outcome.console[0].find("is in use by another test of this process"), std::string::npos);
}

}  // namespace
