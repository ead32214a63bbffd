// Cancels at random moments of a run, including while Run closes its
// handles: no callback after Run returns, no process ended through a closed
// handle, nothing left behind. Meant to run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "engine/test_event.h"
#include "tests/engine/engine_fixture.h"

namespace {

using engine_testing::Disk;
using engine_testing::EngineTest;
using engine_testing::Progress;
using engine_testing::ProgressLog;

TEST_F(EngineTest, CancelsAtRandomMomentsLeaveNoLateCallbackOrHandle) {
  sim::SelfTest busy = Progress({"5", "10", "15", "20", "25", "30", "35", "40", "45", "50", "100"});
  busy.paceMs = 3;
  Install({Disk("ssd", "SATA:0", busy)});
  Diagnostic::TestEvent test;
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> delayMs(0, 60);

  for (int round = 0; round < 25; ++round) {
    Diagnostic::_cancel.store(false);
    ProgressLog::Reset();
    const int delay = delayMs(random);
    std::atomic<bool> stop{false};
    // One thread cancels once at a random moment; another keeps cancelling
    // until after Run has returned, so that some cancels meet the clean-up.
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      test.SetCancelFlag(true);
    });
    std::thread hammer([&] {
      while (!stop.load()) {
        if (Diagnostic::_cancel.load()) test.SetCancelFlag(true);
        std::this_thread::yield();
      }
    });
    std::uint64_t result = test.Run(0, u"SATA:0", nullptr, ProgressLog::Record);
    ProgressLog::runReturned.store(true);
    canceller.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.store(true);
    hammer.join();

    EXPECT_LE(result, 1u);
    std::vector<std::int32_t> values = ProgressLog::Take();
    for (std::size_t i = 1; i < values.size(); ++i) EXPECT_LT(values[i - 1], values[i]) << "round " << round;
  }
  EXPECT_EQ(ProgressLog::lateCalls.load(), 0);
}

}  // namespace
