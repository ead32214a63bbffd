// Latencies of a monitored self-test against the stand-in engine:
// - from the engine's end to the return of Run,
// - from SetCancelFlag(true) to the return of Run,
// - from the engine's write of a progress tag to the callback: the first
//   tag of a monitor, and the tags after it (steady state).
// Each figure is one measurement per iteration; read the median aggregate.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/test_event.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sim/machine.h"

namespace {

using Clock = std::chrono::steady_clock;

// A work folder of its own with a machine of two devices: "FAST:0" reports
// 50 and ends at once; "HANG:0" reports 10 and then runs until ended.
class BenchMachine {
 public:
  BenchMachine() : previous_(platform::GetCurrentDirectoryW()), folder_(platform::CreateTemporaryDirectory(u"sdbench")) {
    platform::SetCurrentDirectoryW(folder_);
    sim::Machine machine;
    machine.name = "bench";
    machine.devices = {Device("fast", "FAST:0", 0, false), Device("hang", "HANG:0", 1, true)};
    sim::InstallMachine(machine, folder_);
  }
  ~BenchMachine() {
    sim::ResetMachine();
    platform::SetCurrentDirectoryW(previous_);
    platform::RemoveDirectoryTree(folder_);
  }

 private:
  static sim::Device Device(const std::string& name, const std::string& mnemonic, int disk, bool hang) {
    sim::Device device;
    device.name = name;
    device.model = "Bench " + name;
    device.serial = "SN-" + name;
    device.pnpDeviceId = "SCSI\\DISK&VEN_BENCH&PROD_" + name + "\\1";
    device.mnemonic = mnemonic;
    device.diskNumber = disk;
    device.selfTest.progress = {hang ? "10" : "50"};
    device.selfTest.paceMs = 0;
    device.selfTest.hang = hang;
    return device;
  }
  std::u16string previous_;
  std::u16string folder_;
};

BenchMachine& Machine() {
  static BenchMachine machine;
  return machine;
}

std::atomic<std::int64_t> g_lastCallback{0};
std::atomic<int> g_lastValue{0};

void RecordCallback(std::int32_t value) {
  g_lastCallback.store(Clock::now().time_since_epoch().count());
  g_lastValue.store(value);
}

// The engine reports 50 as its last output, then writes its result file
// and exits: the time from that callback to Run's return bounds the time
// from the engine's end to Run's return from above.
void BM_EngineEndToRunReturn(benchmark::State& state) {
  Machine();
  Diagnostic::TestEvent test;
  for (auto _ : state) {
    Diagnostic::_cancel.store(false);
    g_lastCallback.store(0);
    test.Run(0, u"FAST:0", nullptr, RecordCallback);
    const auto returned = Clock::now().time_since_epoch().count();
    if (g_lastCallback.load() == 0) {
      state.SkipWithError("no progress arrived");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::duration(returned - g_lastCallback.load())).count());
  }
}
BENCHMARK(BM_EngineEndToRunReturn)->UseManualTime()->Iterations(1)->Repetitions(25)->Unit(benchmark::kMillisecond);

void BM_CancelToRunReturn(benchmark::State& state) {
  Machine();
  Diagnostic::TestEvent test;
  for (auto _ : state) {
    Diagnostic::_cancel.store(false);
    g_lastCallback.store(0);
    std::atomic<std::int64_t> cancelledAt{0};
    std::thread canceller([&] {
      while (g_lastCallback.load() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
      cancelledAt.store(Clock::now().time_since_epoch().count());
      test.SetCancelFlag(true);
    });
    test.Run(0, u"HANG:0", nullptr, RecordCallback);
    const auto returned = Clock::now().time_since_epoch().count();
    canceller.join();
    state.SetIterationTime(std::chrono::duration<double>(Clock::duration(returned - cancelledAt.load())).count());
  }
  Diagnostic::_cancel.store(false);
}
BENCHMARK(BM_CancelToRunReturn)->UseManualTime()->Iterations(1)->Repetitions(25)->Unit(benchmark::kMillisecond);

// The monitor on a pipe of its own, beside a running engine whose process
// handle keeps it going; the bench writes the tags, as the engine does.
class MonitorOnPipe {
 public:
  MonitorOnPipe() {
    Machine();
    platform::SECURITY_ATTRIBUTES attributes{sizeof(attributes), nullptr, platform::FALSE};
    platform::CreatePipe(&readEnd_, &writeEnd_, &attributes, 0);
    platform::STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = platform::STARTF_USESTDHANDLES;  // no output of its own
    std::u16string line = u"Orvath.exe -d:HANG:0 -f:1 -o:disk_results_HANG_0.xml";
    started_ = platform::CreateProcessW(nullptr, line.data(), nullptr, nullptr, platform::FALSE, 0, nullptr, nullptr,
                                        &startup, &engine_) != 0;
    if (!started_) return;
    Diagnostic::_cancel.store(false);
    g_lastValue.store(0);
    monitor_ = std::thread([this] { Diagnostic::MonitorProgress(engine_.hProcess, readEnd_, RecordCallback); });
  }
  ~MonitorOnPipe() {
    if (started_) {
      platform::TerminateProcess(engine_.hProcess, 99);
      platform::CloseHandle(writeEnd_);  // the monitor's read ends
      monitor_.join();
      platform::CloseHandle(engine_.hProcess);
      platform::CloseHandle(engine_.hThread);
    } else {
      platform::CloseHandle(writeEnd_);
    }
    platform::CloseHandle(readEnd_);
  }
  bool started() const { return started_; }

  // Writes the next value's tag and waits for its callback: the seconds
  // from the write to the callback.
  double TagToCallback() {
    ++value_;
    if (value_ == 100) ++value_;  // 100 ends the monitor; values above it go on rising
    const std::string tag = "<percent>" + std::to_string(value_) + "</percent>";
    const auto written = Clock::now();
    platform::DWORD put = 0;
    platform::WriteFile(writeEnd_, tag.data(), static_cast<platform::DWORD>(tag.size()), &put, nullptr);
    while (g_lastValue.load() != value_) std::this_thread::yield();
    return std::chrono::duration<double>(Clock::duration(g_lastCallback.load() - written.time_since_epoch().count()))
        .count();
  }

 private:
  platform::HANDLE readEnd_ = nullptr;
  platform::HANDLE writeEnd_ = nullptr;
  platform::PROCESS_INFORMATION engine_{};
  bool started_ = false;
  std::thread monitor_;
  int value_ = 0;
};

// The first tag of a monitor just started: its thread may not have reached
// its first read yet. One measurement per repetition.
void BM_FirstTagToCallback(benchmark::State& state) {
  for (auto _ : state) {
    MonitorOnPipe monitor;
    if (!monitor.started()) {
      state.SkipWithError("the engine did not start");
      return;
    }
    state.SetIterationTime(monitor.TagToCallback());
  }
}
BENCHMARK(BM_FirstTagToCallback)->UseManualTime()->Iterations(1)->Repetitions(25)->Unit(benchmark::kMicrosecond);

// Steady state: a monitor that has reported a tag already and waits in its
// read for the next one.
void BM_TagToCallback(benchmark::State& state) {
  MonitorOnPipe monitor;
  if (!monitor.started()) {
    state.SkipWithError("the engine did not start");
    return;
  }
  monitor.TagToCallback();  // the first one, not counted
  for (auto _ : state) state.SetIterationTime(monitor.TagToCallback());
}
BENCHMARK(BM_TagToCallback)->UseManualTime()->Repetitions(5)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
