// Pieces of the C face tests: owning handles for what the library hands
// out, a recording host callback whose context the library releases, and a
// work folder with its own simulated machine.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdint>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "platform/lock.h"
#include "platform/process.h"
#include "platform/services.h"
#include "platform/sim/engine_gate.h"
#include "platform/utf.h"
#include "tests/support/runner_flags.h"
#include "tests/support/system_test.h"
#include "wrapper/diag_wrapper_c.h"

namespace c_face_testing {

inline std::string Utf8(const sd_char16* text) { return text ? platform::ToUtf8(text) : std::string(); }

// A string the library handed out, as UTF-8, released.
inline std::string Take(sd_char16* text) {
  std::string utf8 = Utf8(text);
  sd_free(text);
  return utf8;
}

// An sd_error filled by one call; its message is released with it, or
// before the slot is handed to the next call.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { sd_free(error_.message); }

  sd_error* out() {
    sd_free(error_.message);
    error_ = sd_error{-1, -1, nullptr};
    return &error_;
  }
  const sd_error& operator*() const { return error_; }
  const sd_error* operator->() const { return &error_; }
  std::string message() const { return Utf8(error_.message); }

 private:
  sd_error error_{-1, -1, nullptr};
};

struct WrapperFree {
  void operator()(sd_wrapper* wrapper) const { sd_wrapper_free(wrapper); }
};
using Wrapper = std::unique_ptr<sd_wrapper, WrapperFree>;

inline Wrapper NewWrapper() {
  sd_wrapper* made = nullptr;
  ErrorSlot error;
  EXPECT_EQ(sd_wrapper_new(&made, error.out()), SD_OK) << error.message();
  return Wrapper(made);
}

struct ListRelease {
  void operator()(sd_result_list* list) const { sd_result_list_release(list); }
};
using ResultList = std::unique_ptr<sd_result_list, ListRelease>;

inline ResultList CurrentList(sd_wrapper* wrapper) {
  sd_result_list* list = nullptr;
  ErrorSlot error;
  EXPECT_EQ(sd_wrapper_get_result_list(wrapper, &list, error.out()), SD_OK) << error.message();
  return ResultList(list);
}

struct Entry {
  std::int32_t testId = -1;
  std::string devId;
  std::string text;
  std::string message;
  std::int32_t status = -1;
  bool operator==(const Entry&) const = default;
};

inline void PrintTo(const Entry& e, std::ostream* os) {
  *os << "(" << e.testId << ", \"" << e.devId << "\", \"" << e.text << "\", \"" << e.message << "\", " << e.status
      << ")";
}

inline std::vector<Entry> EntriesOf(const sd_result_list* list) {
  std::vector<Entry> entries;
  for (std::int32_t i = 0; i < sd_result_list_count(list); ++i) {
    Entry entry;
    sd_char16* devId = nullptr;
    sd_char16* text = nullptr;
    sd_char16* message = nullptr;
    ErrorSlot error;
    EXPECT_EQ(sd_result_list_entry(list, i, &entry.testId, &devId, &text, &message, &entry.status, error.out()),
              SD_OK)
        << error.message();
    entry.devId = Take(devId);
    entry.text = Take(text);
    entry.message = Take(message);
    entries.push_back(entry);
  }
  return entries;
}

inline std::string ReadResults(sd_wrapper* wrapper) {
  sd_char16* results = nullptr;
  ErrorSlot error;
  EXPECT_EQ(sd_wrapper_get_results(wrapper, &results, error.out()), SD_OK) << error.message();
  return Take(results);
}

// .NET DateTime ticks of a UTC time: the unit of test_start_time.
inline std::int64_t TicksOf(std::chrono::system_clock::time_point time) {
  constexpr std::int64_t kUnixEpochTicks = 621355968000000000;
  using Tick = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  return kUnixEpochTicks + std::chrono::duration_cast<Tick>(time.time_since_epoch()).count();
}

// One call of the host callback, copied while the record was valid.
struct HostCall {
  std::int32_t percentage = -1;
  std::int64_t startTicks = 0;
  std::string testName;
  std::int32_t testId = -1;
  std::string testKey;
  std::string devId;
  const void* record = nullptr;
  platform::DWORD thread = 0;  // the system id of the thread that called
};

// What a host callback saw. Shared by the test and the context the library
// holds: the library may keep a context beyond the test that gave it (the
// process-wide slot), so the context owns its share and the release
// function deletes it.
class HostLog {
 public:
  // The call (0 the first) at which the callback returns non-zero; none
  // for a callback that never fails.
  explicit HostLog(std::optional<std::size_t> failAt = std::nullopt) : failAt_(failAt) {}

  static std::shared_ptr<HostLog> Make(std::optional<std::size_t> failAt = std::nullopt) {
    return std::make_shared<HostLog>(failAt);
  }

  // A new context for one sd_wrapper_run_test; the library releases it.
  static void* Context(const std::shared_ptr<HostLog>& log) { return new std::shared_ptr<HostLog>(log); }

  static int32_t Callback(void* context, const sd_callback_data* data) {
    return (*static_cast<std::shared_ptr<HostLog>*>(context))->Record(*data);
  }

  static void Release(void* context) {
    auto* share = static_cast<std::shared_ptr<HostLog>*>(context);
    ++(*share)->releases;
    delete share;
  }

  std::vector<HostCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<std::int32_t> percentages() const {
    std::vector<std::int32_t> values;
    for (const HostCall& call : calls()) values.push_back(call.percentage);
    return values;
  }

  // Called once, on the callback's thread, with the first progress call
  // after the announcement. A waiter waits on something of its own: the
  // library may keep this log beyond the test (the process-wide slot), and
  // a waited-on condition variable holds kernel objects as long as it lives.
  void OnFirstProgress(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    onFirstProgress_ = std::move(hook);
  }

  // Each of the first `calls` calls then releases the engine's next step
  // (sim/engine_gate.h): the engine writes a value only after the host has
  // heard the one before, and ends only after the host has heard the last.
  // A call that fails opens the gate, since the host hears no more.
  void HandOutSteps(sim::EngineGate& gate, std::size_t calls = SIZE_MAX) {
    std::lock_guard lock(mutex_);
    gate_ = &gate;
    stepCalls_ = calls;
  }

  std::atomic<int> releases{0};

 private:
  int32_t Record(const sd_callback_data& data) {
    HostCall call{data.percentage_complete, data.test_start_time, Utf8(data.test_name),       data.test_id,
                  Utf8(data.test_key),      Utf8(data.dev_id),    data.record,                platform::GetCurrentThreadId()};
    std::function<void()> hook;
    bool fail = false;
    {
      std::lock_guard lock(mutex_);
      calls_.push_back(call);
      if (calls_.size() == 2) hook = std::move(onFirstProgress_);
      fail = failAt_ && calls_.size() - 1 == *failAt_;
      if (gate_ != nullptr && fail)
        gate_->Open();
      else if (gate_ != nullptr && calls_.size() <= stepCalls_)
        gate_->Release();
    }
    if (hook) hook();
    return fail ? 1 : 0;
  }

  std::optional<std::size_t> failAt_;
  sim::EngineGate* gate_ = nullptr;
  std::size_t stepCalls_ = 0;
  // The library's process-wide slot may keep this log beyond the test, so
  // its lock holds no kernel object: a contended std::mutex of the Windows
  // runtime keeps an event for its life, which the census would count.
  mutable platform::SlimLock mutex_;
  std::vector<HostCall> calls_;
  std::function<void()> onFirstProgress_;
};

inline sd_result RunTest(sd_wrapper* wrapper, std::int32_t testCase, const std::u16string& devId,
                         const std::shared_ptr<HostLog>& host, std::int32_t* verdict, ErrorSlot& error) {
  if (!host) return sd_wrapper_run_test(wrapper, testCase, devId.c_str(), nullptr, nullptr, nullptr, verdict, error.out());
  return sd_wrapper_run_test(wrapper, testCase, devId.c_str(), &HostLog::Callback, HostLog::Context(host),
                             &HostLog::Release, verdict, error.out());
}

inline constexpr char16_t kMachineVariable[] = u"STORAGEDIAG_MACHINE";

// The library's first console line and its first error thrown and caught
// make some runtimes (wine's) open handles of their own for good; both
// happen once, before any census.
inline void WarmUpLibrary() {
  static const bool done = [] {
    sd_wrapper* wrapper = nullptr;
    int32_t verdict = 0;
    if (sd_wrapper_new(&wrapper, nullptr) == SD_OK) {
      sd_wrapper_run_test(wrapper, 0, nullptr, nullptr, nullptr, nullptr, &verdict, nullptr);
      sd_wrapper_dispose(wrapper, nullptr);
      sd_wrapper_set_cancel_flag(wrapper, 0, nullptr);  // raises inside, as a disposed object does
    }
    sd_wrapper_free(wrapper);
    return true;
  }();
  (void)done;
}

// The base fixture with a work folder as the current directory; afterwards
// the machine variable as it was, the machine's own PCIe wrapper, the
// runner's flags clear, and no handle, child or thread left behind. A
// failure prints, and under wine the runtime opens handles and a thread of
// its own for that: a failed test is not held to the census.
// Where the library and this program each carry a threads runtime of their
// own (the Windows build links one into every module), a runtime keeps a
// handle of a thread the other started, at a moment no test chooses (seen
// under wine on a loaded machine, after tests whose monitor thread calls
// back into this program); there the census counts children and threads
// only. The Linux builds share one runtime and count handles too.
#ifndef STORAGEDIAG_RUNTIME_PER_MODULE
#define STORAGEDIAG_RUNTIME_PER_MODULE 0
#endif
inline constexpr bool kRuntimePerModule = STORAGEDIAG_RUNTIME_PER_MODULE != 0;

class CFaceTest : public testing_support::SystemTest {
 protected:
  CFaceTest()
      : SystemTest(
            {.censusAfterFailure = false, .countHandles = !kRuntimePerModule, .warmUp = &WarmUpLibrary}) {
    std::u16string value;
    if (platform::GetEnvironmentVariableW(kMachineVariable, &value)) savedMachine_ = value;
  }

  // The runner's process-wide flags outlive a test (a cancel, a finished
  // monitor), and so does a registered PCIe wrapper; each test starts from
  // the state of a fresh process.
  void ResetProcessState() override {
    SystemTest::ResetProcessState();
    sd_set_pcie_wrapper(nullptr, nullptr);
    testing_support::ClearRunnerFlags();
  }

  void TearDown() override {
    platform::SetEnvironmentVariableW(kMachineVariable, savedMachine_ ? savedMachine_->c_str() : nullptr);
    SystemTest::TearDown();
  }

  // The built-in default machine, named as a user names it.
  void UseDefaultMachine() { platform::SetEnvironmentVariableW(kMachineVariable, platform::kBuiltinMachine); }

  // A machine file in the work folder, named by the variable; the library
  // and the engine it starts read it from there.
  void UseMachine(const std::string& json) {
    const std::u16string path = platform::JoinPath(WorkFolder(), u"machine.json");
    platform::WriteWholeFile(path, json);
    platform::SetEnvironmentVariableW(kMachineVariable, path.c_str());
  }

  // Device discovery, whose result the caller usually needs: it fills the
  // wrapper's device map.
  std::string Configure(sd_wrapper* wrapper) {
    sd_char16* configuration = nullptr;
    ErrorSlot error;
    EXPECT_EQ(sd_wrapper_get_configuration(wrapper, &configuration, error.out()), SD_OK) << error.message();
    return Take(configuration);
  }

  std::optional<std::u16string> savedMachine_;
};

}  // namespace c_face_testing
