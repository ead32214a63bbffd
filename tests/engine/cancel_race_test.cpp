// Cancels during a run: at each read of the monitor, one exact moment per
// case; and at random moments, including while Run closes its handles
// (under its run guard, where no hook can cancel), whose checks hold at
// every moment: no callback after Run returns, no process ended through a
// closed handle, nothing left behind. Meant to run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/test_event.h"
#include "platform/census.h"
#include "platform/sim/engine_gate.h"
#include "platform/test_hooks.h"
#include "tests/engine/engine_fixture.h"

namespace {

using engine_testing::Disk;
using engine_testing::EngineTest;
using engine_testing::Progress;
using engine_testing::ProgressLog;

// The engine writes its next tag only when the monitor reads again; at the
// monitor's read number `cancelAt` the cancel comes instead, from the
// monitor's own thread, while the engine waits for that step. So the host
// has heard exactly the values before it, and the engine is ended while it
// is running.
TEST_F(EngineTest, CancelAtEachReadOfTheMonitorEndsTheRunThere) {
  const std::vector<std::string> written = {"5", "10", "15", "20", "25", "30", "35", "40", "45", "50"};
  // One read per tag, then the read after the last tag (the engine's end).
  for (std::size_t cancelAt = 1; cancelAt <= written.size() + 1; ++cancelAt) {
    // No SCOPED_TRACE: under wine gtest's first trace on a thread starts a
    // watcher thread that lasts, which the census would count.
    const std::string at = "cancel at read " + std::to_string(cancelAt);
    Diagnostic::_cancel.store(false);
    ProgressLog::Reset();
    sim::EngineGate gate;
    Install({Disk("ssd", "SATA:0", Progress(written))}, gate.folder());
    Diagnostic::TestEvent test;
    std::size_t reads = 0;
    platform::test_hooks::ScopedHook onRead(platform::test_hooks::Point::PipeRead, [&](std::string_view) {
      if (++reads == cancelAt)
        test.SetCancelFlag(true);
      else
        gate.Release();
    });
    std::uint64_t result = 1;
    Printed([&] { result = test.Run(0, u"SATA:0", nullptr, ProgressLog::Record); });
    ProgressLog::runReturned.store(true);

    EXPECT_EQ(result, 0u) << at;
    EXPECT_EQ(reads, cancelAt) << at << ": the monitor read on after the cancel";
    std::vector<std::int32_t> heard;
    for (std::size_t i = 0; i + 1 < cancelAt; ++i) heard.push_back(std::stoi(written[i]));
    EXPECT_EQ(ProgressLog::Take(), heard) << at;
    EXPECT_EQ(ProgressLog::lateCalls.load(), 0) << at;
    sim::ResetMachine();
  }
}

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

namespace {

// A monitor thread that cannot start (the system refuses a thread for want
// of address space or processes) leaves no engine running unwatched: the
// run ends the engine at once, as a cancel ends it, and says why. The
// engine's gate is never opened: only the library can end it.
TEST_F(EngineTest, AMonitorThatCannotStartEndsTheEngineAndSaysWhy) {
  sim::EngineGate closed;
  Install({Disk("ssd", "SATA:0", Progress({"10", "20"}))}, closed.folder());
  Diagnostic::TestEvent test;
  platform::test_hooks::ScopedHook refuse(platform::test_hooks::Point::ThreadStart, [](std::string_view purpose) {
    if (purpose == "progress monitor") platform::test_hooks::RefuseThisCall();
  });
  const std::size_t childrenBefore = platform::CountChildProcesses();
  std::uint64_t result = 1;
  const std::string printed = Printed([&] { result = test.Run(0, u"SATA:0", nullptr, ProgressLog::Record); });
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(platform::CountChildProcesses(), childrenBefore) << "the engine was left running";
  EXPECT_NE(printed.find("Storage DST stopped: the progress monitor could not start ("), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("); the disk test engine was ended\n"), std::string::npos) << printed;
  EXPECT_NE(printed.find("Exception occurred: "), std::string::npos) << printed;
  EXPECT_TRUE(ProgressLog::Take().empty());
  EXPECT_FALSE(Diagnostic::_cancel.load()) << "Run never writes the cancel flag";
}

}  // namespace
