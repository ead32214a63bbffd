// The simulated machine's fixture for tests that run the stand-in engine as
// a real child process: the runner's flags and the progress log start fresh,
// and the base checks on the way out that the test left nothing behind.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/test_event.h"
#include "platform/lock.h"
#include "platform/sim/engine_gate.h"
#include "platform/sim/machine.h"
#include "platform/test_hooks.h"
#include "tests/support/machine_test.h"
#include "tests/support/runner_flags.h"
#include "tests/support/sim_devices.h"

namespace engine_testing {

// A SATA disk (disk 0) whose self-test behaves as given.
inline sim::Device Disk(const std::string& name, const std::string& mnemonic, sim::SelfTest selfTest = {}) {
  sim::Device device = testing_support::SimDisk(name, mnemonic, 0);
  device.model = "Test Disk " + name;
  device.selfTest = std::move(selfTest);
  return device;
}

inline sim::SelfTest Progress(std::vector<std::string> values) {
  sim::SelfTest test;
  test.progress = std::move(values);
  test.paceMs = 1;
  return test;
}

// For tests that count every value the monitor reports. Each read is
// judged on its own and only its first matching line counts, and the
// monitor stops reading once the engine has ended. So the engine's steps
// (sim/engine_gate.h) are handed out by the monitor's reads: each time the
// monitor comes back to its pipe read, the engine may write its next piece,
// so every piece arrives in a read of its own, and the engine ends only
// once the monitor has read all it wrote. After 100 the monitor reads no
// more: the callback's 100 opens the gate.
class SteppedEngine {
 public:
  SteppedEngine()
      : onRead_(platform::test_hooks::Point::PipeRead, [this](std::string_view) { gate_.Release(); }) {
    current_.store(this);
  }
  ~SteppedEngine() { current_.store(nullptr); }
  SteppedEngine(const SteppedEngine&) = delete;
  SteppedEngine& operator=(const SteppedEngine&) = delete;

  const std::string& folder() const { return gate_.folder(); }
  static void Heard(std::int32_t value) {
    if (SteppedEngine* engine = current_.load(); engine != nullptr && value == 100) engine->gate_.Open();
  }

 private:
  static inline std::atomic<SteppedEngine*> current_{nullptr};
  sim::EngineGate gate_;
  platform::test_hooks::ScopedHook onRead_;
};

// Progress values received by the callback, process-wide since the callback
// is a plain function.
class ProgressLog {
 public:
  static void Record(std::int32_t value) {
    {
      std::lock_guard lock(Mutex());
      Values().push_back(value);
      if (runReturned.load()) lateCalls.fetch_add(1);
    }
    if (std::promise<void>* heard = firstValueHeard.exchange(nullptr)) heard->set_value();
    SteppedEngine::Heard(value);
  }
  static std::vector<std::int32_t> Take() {
    std::lock_guard lock(Mutex());
    std::vector<std::int32_t> values;
    values.swap(Values());
    return values;
  }
  static void Reset() {
    Take();
    runReturned.store(false);
    lateCalls.store(0);
  }
  // Set by a test when Run has returned: a call after that is counted.
  static inline std::atomic<bool> runReturned{false};
  static inline std::atomic<int> lateCalls{0};
  // Fulfilled (once) by the next value recorded.
  static inline std::atomic<std::promise<void>*> firstValueHeard{nullptr};

 private:
  static platform::SlimLock& Mutex() {
    static platform::SlimLock mutex;
    return mutex;
  }
  static std::vector<std::int32_t>& Values() {
    static std::vector<std::int32_t> values;
    return values;
  }
};

class EngineTest : public testing_support::MachineTest {
 protected:
  EngineTest() : MachineTest("engine test") {}

  void ResetProcessState() override {
    MachineTest::ResetProcessState();
    testing_support::ClearRunnerFlags();
    ProgressLog::Reset();
    ProgressLog::firstValueHeard.store(nullptr);
  }

  // The devices, with the engine's steps handed out by the monitor's reads.
  void InstallStepped(std::vector<sim::Device> devices) {
    stepped_ = std::make_unique<SteppedEngine>();
    Install(std::move(devices), stepped_->folder());
  }

  std::unique_ptr<SteppedEngine> stepped_;
};

}  // namespace engine_testing
