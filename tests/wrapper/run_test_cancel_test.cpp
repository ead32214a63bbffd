// Cancels that arrive after the engine has finished, while the test is
// judged. Each case sets the cancel flag from a hook at one named point of
// the platform layer, on the test's own thread as it reaches that point, so
// the cancel lands exactly there and the case has one verdict.
//
// While the result file is read, a cancel still ends the test as cancelled,
// with the host's id. Once the result file has been judged, a cancel no
// longer makes a good test cancelled: while the SMART log is written or
// read it stops the log's judge before its first line, so a wear warning
// is never recorded and the failure prediction decides; while the
// prediction is queried it changes nothing. Only a SMART log that failed
// becomes a cancel then, with the cut id. (A cancel between the judge's
// warning and the verdict has no platform call to land on; the judge's own
// tests ask for the flag before each line.)
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/test_hooks.h"
#include "tests/wrapper/run_test_fixture.h"

namespace {

using namespace run_test_testing;
using platform::test_hooks::Point;

constexpr char16_t kPassed[] = u"Storage Test Passed";
constexpr char16_t kCancelled[] = u"Storage Test Cancelled";
constexpr char16_t kWarning[] = u"Storage Test Warning";

// Where the cancel lands: a point and the end of its detail (a file name,
// a drive request, a WMI class).
struct Landing {
  Point point;
  const char* detailEnd;
};

enum class Disk { Healthy, WearWarning, SmartReadFails, FailurePredicted };

struct LateCancelCase {
  const char* name;
  Disk disk;
  std::optional<Landing> cancelAt;  // none: the same test without a cancel
  const char16_t* results;
  const char16_t* entryId;
  const char16_t* message;
  STATUSCODE status;
  bool returned;
  bool smartLogWritten;
};

void PrintTo(const LateCancelCase& c, std::ostream* os) { *os << c.name; }

sim::Device DiskOf(Disk kind) {
  sim::Device disk = TestDisk();
  switch (kind) {
    case Disk::Healthy: break;
    case Disk::WearWarning: disk.drive.attributes = {{177, 99, 99, 5, 10}}; break;
    case Disk::SmartReadFails: disk.drive.failures["smartReadThresholds"] = 31; break;  // the engine reads none
    case Disk::FailurePredicted: disk.failurePredict.properties["PredictFailure"] = true; break;
  }
  return disk;
}

bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

class LateCancel : public RunTestTest, public ::testing::WithParamInterface<LateCancelCase> {};

TEST_P(LateCancel, LandsAtOnePointWithOneVerdict) {
  const LateCancelCase& c = GetParam();
  InstallMapped({DiskOf(c.disk)});

  int landed = 0;
  std::optional<platform::test_hooks::ScopedHook> hook;
  if (c.cancelAt)
    hook.emplace(c.cancelAt->point, [&](std::string_view detail) {
      if (landed > 0 || !EndsWith(detail, c.cancelAt->detailEnd)) return;
      ++landed;
      wrapper_.SetCancelFlag(true);
    });
  const Outcome outcome = Run(0, std::u16string(kHostId));
  hook.reset();

  EXPECT_EQ(landed, c.cancelAt ? 1 : 0) << "the run never reached the point";
  EXPECT_EQ(outcome.cancelSet, c.cancelAt.has_value());
  ExpectVerdict(outcome, c.results, {0, c.entryId, u"", c.message, c.status});
  EXPECT_EQ(outcome.returned, c.returned);
  EXPECT_EQ(platform::FileExists(u"disk_smart_data.txt"), c.smartLogWritten);
}

const Landing kResultFileRead{Point::FileRead, "disk_results_SATA_0.xml"};
const Landing kSmartLogWritten{Point::DriveRequest, "smartReadData"};
const Landing kSmartLogRead{Point::FileRead, "disk_smart_data.txt"};
const Landing kPredictionQueried{Point::WmiQuery, "MSStorageDriver_FailurePredictStatus"};

INSTANTIATE_TEST_SUITE_P(
    RunTest, LateCancel,
    ::testing::Values(
        LateCancelCase{.name = "WhileTheResultFileIsRead", .disk = Disk::Healthy, .cancelAt = kResultFileRead, .results = kCancelled, .entryId = kHostId, .message = kCancelled, .status = STATUSCODE::Cancelled, .returned = true, .smartLogWritten = false},
        LateCancelCase{.name = "WearWarningWithoutCancel", .disk = Disk::WearWarning, .cancelAt = std::nullopt, .results = kWarning, .entryId = kHostId, .message = u"SMART SSD Wear Level Warning", .status = STATUSCODE::Warning, .returned = false, .smartLogWritten = true},
        LateCancelCase{.name = "WhileTheSmartLogIsWrittenDropsTheWearWarning", .disk = Disk::WearWarning, .cancelAt = kSmartLogWritten, .results = kPassed, .entryId = kCutId, .message = kPassed, .status = STATUSCODE::Passed, .returned = true, .smartLogWritten = true},
        LateCancelCase{.name = "WhileTheSmartLogIsReadDropsTheWearWarning", .disk = Disk::WearWarning, .cancelAt = kSmartLogRead, .results = kPassed, .entryId = kCutId, .message = kPassed, .status = STATUSCODE::Passed, .returned = true, .smartLogWritten = true},
        LateCancelCase{.name = "FailedSmartLogWithoutCancel", .disk = Disk::SmartReadFails, .cancelAt = std::nullopt, .results = u"Storage Test Failed", .entryId = kCutId, .message = u"Storage Test Internal Error", .status = STATUSCODE::Error, .returned = false, .smartLogWritten = true},
        LateCancelCase{.name = "AfterTheResultFileMakesAFailedSmartLogCancelled", .disk = Disk::SmartReadFails, .cancelAt = kSmartLogWritten, .results = kCancelled, .entryId = kCutId, .message = kCancelled, .status = STATUSCODE::Cancelled, .returned = true, .smartLogWritten = true},
        LateCancelCase{.name = "WhileTheFailurePredictionIsQueriedChangesNothing", .disk = Disk::Healthy, .cancelAt = kPredictionQueried, .results = kPassed, .entryId = kCutId, .message = kPassed, .status = STATUSCODE::Passed, .returned = true, .smartLogWritten = true},
        LateCancelCase{.name = "WhileAPredictedFailureIsQueriedChangesNothing", .disk = Disk::FailurePredicted, .cancelAt = kPredictionQueried, .results = kWarning, .entryId = kCutId, .message = u"SMART Predict Failure status Warning", .status = STATUSCODE::Warning, .returned = false, .smartLogWritten = true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
