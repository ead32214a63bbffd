// Cancels that arrive after the result file has been judged: while the
// SMART log is written and read. (A cancel before a line of the log is read
// already ends the log's judge; one between its warning and the verdict
// must drop the warning too.) A watcher sets the cancel flag the moment
// the log appears; a cancel can land too late for the step it aims at, so
// each case is tried until one landed in time, and every try must end in
// one of the two verdicts the timing allows.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/files.h"
#include "tests/wrapper/run_test_fixture.h"

namespace {

using namespace run_test_testing;

constexpr int kTries = 40;

// Sets the cancel flag as soon as disk_smart_data.txt exists in the current
// directory; when stopped, it looks once more, so that a log it had no turn
// to see (a busy machine) still gets its cancel, late.
class CancelWhenLogAppears {
 public:
  explicit CancelWhenLogAppears(DiagWrapper& wrapper)
      : thread_([this, &wrapper] {
          for (;;) {
            const bool stopping = stop_.load();
            if (platform::FileExists(u"disk_smart_data.txt")) {
              wrapper.SetCancelFlag(true);
              return;
            }
            if (stopping) return;
          }
        }) {}
  ~CancelWhenLogAppears() {
    stop_.store(true);
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class LateCancel : public RunTestTest {
 protected:
  // One test in a fresh folder, with the watcher running.
  Outcome TryOnce(const sim::Device& disk) {
    testing_support::ScopedWorkDir folder;
    InstallMapped({disk});
    Outcome outcome;
    {
      CancelWhenLogAppears watcher(wrapper_);
      outcome = Run(0, std::u16string(kHostId));
    }
    // A cancel set after the run came too late for every step; the verdict
    // shows it.
    outcome.cancelSet = Diagnostic::_cancel.load();
    sim::ResetMachine();
    return outcome;
  }
};

// A cancel while the log is read drops the wear-level warning; the verdict
// then comes from the failure prediction.
TEST_F(LateCancel, CancelWhileTheSmartLogIsReadDropsTheWearWarning) {
  SKIP_UNLESS_SIMULATED();
  sim::Device disk = TestDisk();
  disk.drive.attributes = {{177, 99, 99, 5, 10}};  // a wear-level warning
  int dropped = 0;
  for (int i = 0; i < kTries && dropped == 0; ++i) {
    const Outcome cancelled = TryOnce(disk);
    ASSERT_TRUE(cancelled.cancelSet);
    if (Utf8(cancelled.results) == "Storage Test Warning") {
      // Too late: the warning was recorded before the cancel came.
      ExpectVerdict(cancelled, u"Storage Test Warning",
                    {0, kHostId, u"", u"SMART SSD Wear Level Warning", STATUSCODE::Warning});
      continue;
    }
    ExpectVerdict(cancelled, u"Storage Test Passed", {0, kCutId, u"", u"Storage Test Passed", STATUSCODE::Passed});
    EXPECT_TRUE(cancelled.returned);
    ++dropped;
  }
  EXPECT_EQ(dropped, 1) << "no cancel landed while the log was read in " << kTries << " tries";
}

// A cancel after the result file, with a SMART log that failed: cancelled,
// with the cut id; without the cancel the same test is an internal error.
TEST_F(LateCancel, CancelAfterTheResultFileMakesAFailedLogCancelled) {
  SKIP_UNLESS_SIMULATED();
  sim::Device disk = TestDisk();
  disk.drive.failures["smartReadData"] = 31;
  int cancelled = 0;
  for (int i = 0; i < kTries && cancelled == 0; ++i) {
    const Outcome outcome = TryOnce(disk);
    ASSERT_TRUE(outcome.cancelSet);
    if (Utf8(outcome.results) == "Storage Test Failed") {
      ExpectVerdict(outcome, u"Storage Test Failed",
                    {0, kCutId, u"", u"Storage Test Internal Error", STATUSCODE::Error});
      continue;
    }
    ExpectVerdict(outcome, u"Storage Test Cancelled", {0, kCutId, u"", u"Storage Test Cancelled", STATUSCODE::Cancelled});
    EXPECT_TRUE(outcome.returned);
    ++cancelled;
  }
  EXPECT_EQ(cancelled, 1) << "no cancel landed before the final verdict in " << kTries << " tries";
}

}  // namespace
