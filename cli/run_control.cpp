#include "cli/run_control.h"

#include <cstdlib>
#include <string>
#include <utility>

#include "cli/cli_commands.h"
#include "cli/exit_codes.h"
#include "cli/run_folder.h"
#include "engine/configuration_run_end.h"

namespace storagediag_cli {
namespace {

const char* WhatEnds(platform::Termination kind) {
  switch (kind) {
    case platform::Termination::Terminate: return "asked to end";
    case platform::Termination::HangUp: return "the terminal went away";
    case platform::Termination::BrokenPipe: return "the output was closed";
  }
  return "asked to end";
}

// How long the program waits, once the configuration run's engine is
// ended, for the device list to give up before it ends anyway.
constexpr auto kDiscoveryEndLimit = std::chrono::seconds(10);

}  // namespace

RunControl::RunControl(CliOutput& output, std::function<void()> cancel)
    : output_(output),
      cancel_(std::move(cancel)),
      interruptHandler_([this] { OnInterrupt(); }),
      terminationHandler_([this](platform::Termination kind) { OnTermination(kind); }) {
  // Where a closed pipe raises no signal (Windows), the failing write says it.
  output_.SetOnClosed([this] { OnTermination(platform::Termination::BrokenPipe); });
}

RunControl::~RunControl() {
  output_.SetOnClosed(nullptr);
  StopTimeout();
}

void RunControl::StopTimeout() {
  if (!timer_.joinable()) return;
  {
    std::lock_guard lock(timerMutex_);
    timerStop_ = true;
  }
  timerWake_.notify_all();
  timer_.join();
}

void RunControl::Cancel() {
  try {
    cancel_();
  } catch (...) {
    // A runner that is gone has nothing left to cancel.
  }
}

void RunControl::TestStarted() { testing_.store(true); }

RunControl::Discovery::Discovery(RunControl& control) : control_(control) {
  std::unique_lock lock(control_.discoveryMutex_);
  // The program ends now, from the thread that took the request: no
  // configuration run starts after it.
  if (control_.ending_.load()) control_.discoveryEnded_.wait(lock, [] { return false; });
  control_.discovering_ = true;
}

RunControl::Discovery::~Discovery() {
  std::unique_lock lock(control_.discoveryMutex_);
  control_.discovering_ = false;
  control_.discoveryEnded_.notify_all();
  // A request to end that came during the run ends the program from the
  // thread that took it, now that the run is over; this thread starts
  // nothing more (no test engine that could still write its result).
  if (control_.ending_.load()) control_.discoveryEnded_.wait(lock, [] { return false; });
}

void RunControl::WaitingFor(std::string what) {
  std::lock_guard lock(waitingMutex_);
  waitingFor_ = std::move(what);
}

void RunControl::ThrowIfInterrupted(const char* message) const {
  if (Interrupted()) throw CommandError{kExitCancelled, message};
}

void RunControl::StartTimeout(std::chrono::milliseconds limit) {
  timer_ = std::thread([this, limit] {
    std::unique_lock lock(timerMutex_);
    if (timerWake_.wait_for(lock, limit, [this] { return timerStop_; })) return;
    lock.unlock();
    timedOut_.store(true);  // before the cancel: the test's end reads it
    output_.Err("storagediag: the test ran longer than the timeout; cancelling it\n");
    Cancel();
  });
}

void RunControl::EndDiscovery() {
  // ending_ is set: a device list not yet begun never begins (Discovery).
  bool discovering = false;
  {
    std::lock_guard lock(discoveryMutex_);
    discovering = discovering_;
  }
  // Every configuration run from now on too: one that is only about to
  // start its engine is ended as soon as it has.
  Diagnostic::EndConfigurationRuns(true);
  if (!discovering) return;
  std::unique_lock lock(discoveryMutex_);
  const bool left = discoveryEnded_.wait_for(lock, kDiscoveryEndLimit, [this] { return !discovering_; });
  lock.unlock();
  output_.Err(left ? "storagediag: the disk test engine's configuration run was ended\n"
                   : "storagediag: the device list did not give up; ending anyway\n");
}

void RunControl::OnInterrupt() {
  if (interrupts_.fetch_add(1) > 0) {
    ending_.store(true);
    output_.End();
    output_.Err("storagediag: interrupted again, stopping at once\n");
    EndDiscovery();
    Cancel();
    RemoveRunFolderNow();
    std::_Exit(kExitInterrupted);
  }
  interrupted_.store(true);  // before the message: whoever reads it may count on the flag
  if (testing_.load()) {
    output_.Err("storagediag: cancelling the test (Ctrl-C again stops at once)\n");
    Cancel();
  } else {
    std::string what;
    {
      std::lock_guard lock(waitingMutex_);
      what = waitingFor_;
    }
    output_.Err("storagediag: waiting for " + what + " (Ctrl-C again stops at once)\n");
  }
}

void RunControl::OnTermination(platform::Termination kind) {
  // Before the cancel: a test that clears the flag as it starts asks for
  // it again at its announcement (see StopRequested).
  ending_.store(true);
  bool discovering = false;
  {
    std::lock_guard lock(discoveryMutex_);
    discovering = discovering_;
  }
  // The cancelled test's verdict is not the program's answer: the request is.
  output_.End();
  output_.Err(std::string("storagediag: ") + WhatEnds(kind) +
              (discovering ? "; ending the disk test engine's configuration run and the program\n"
                           : "; cancelling the test and ending\n"));
  EndDiscovery();
  Cancel();
  RemoveRunFolderNow();
  std::_Exit(platform::TerminationExitCode(kind));
}

}  // namespace storagediag_cli
