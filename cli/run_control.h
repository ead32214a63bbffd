// What may stop a command from outside: Ctrl-C, a request to end the
// program (SIGTERM, SIGHUP, SIGPIPE, a closed console) and the test's
// timeout. Each reaches the running test through one cancel function
// (DiagWrapper::SetCancelFlag(true), which ends the engine at once) before
// the program ends, so no engine outlives it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "cli/cli_output.h"
#include "platform/console.h"

namespace storagediag_cli {

class RunControl {
 public:
  // cancel may be called on any thread, more than once.
  RunControl(CliOutput& output, std::function<void()> cancel);
  // Stops the timeout, then the handlers; no call of cancel starts after.
  ~RunControl();
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  // From now on a Ctrl-C cancels the test; before, the first one only says
  // what the program waits for (the device list, unless told otherwise),
  // and the command stops once that is done (ThrowIfInterrupted).
  void TestStarted();
  void WaitingFor(std::string what);
  // While the object lives, the engine's configuration run is under way:
  // no cancel reaches it, so a request to end (a second Ctrl-C too) ends
  // its engine and waits for the run to give up before the program ends;
  // the destructor then does not return: the program ends from there.
  class Discovery {
   public:
    explicit Discovery(RunControl& control);
    ~Discovery();
    Discovery(const Discovery&) = delete;
    Discovery& operator=(const Discovery&) = delete;

   private:
    RunControl& control_;
  };

  // Throws the cancel's CommandError, with this message, when a Ctrl-C came.
  void ThrowIfInterrupted(const char* message = "cancelled") const;
  // Cancels the test when it runs longer than this from now; StopTimeout
  // once it has ended (a timeout that came first stays recorded).
  void StartTimeout(std::chrono::milliseconds limit);
  void StopTimeout();
  bool Interrupted() const { return interrupted_.load(); }
  bool TimedOut() const { return timedOut_.load(); }
  // Whether something asked the test to stop (then the cancel is asked for
  // again where the test may have cleared it).
  bool StopRequested() const { return Interrupted() || TimedOut() || ending_.load(); }

 private:
  void OnInterrupt();
  [[noreturn]] void OnTermination(platform::Termination kind);
  // Ends the configuration run's engine, now and for any run still to
  // start, and waits (a bounded time) for the device list to be left.
  void EndDiscovery();
  void Cancel();

  CliOutput& output_;
  std::function<void()> cancel_;
  std::atomic<bool> testing_{false};
  std::atomic<bool> interrupted_{false};
  std::atomic<bool> timedOut_{false};
  std::atomic<bool> ending_{false};  // the program ends now: a test that starts is cancelled at once
  std::atomic<int> interrupts_{0};

  std::mutex waitingMutex_;
  std::string waitingFor_ = "the device list: the disk test engine's configuration run ends by itself";

  std::mutex discoveryMutex_;
  std::condition_variable discoveryEnded_;
  bool discovering_ = false;

  std::mutex timerMutex_;
  std::condition_variable timerWake_;
  bool timerStop_ = false;
  std::thread timer_;

  // Last, so that they go first.
  platform::InterruptHandler interruptHandler_;
  platform::TerminationHandler terminationHandler_;
};

}  // namespace storagediag_cli
