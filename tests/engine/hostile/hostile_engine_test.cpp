// TestEvent::Run against a hostile engine: a script started as Orvath.exe
// beside this program (tests/engine/hostile/hostile_engine.sh), the device
// id choosing its fault. Each row: the run's verdict, a bound on the memory
// the run takes, and nothing left behind: no descendant of the engine
// running, no file but those the engine wrote (the base fixture checks the
// handles and child processes).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/test_event.h"
#include "platform/census.h"
#include "platform/files.h"
#include "platform/folder_lock.h"
#include "platform/utf.h"
#include "tests/engine/engine_fixture.h"

namespace {

using engine_testing::EngineTest;
using engine_testing::ProgressLog;

// More than a run needs for its buffers, far less than the 100 MB flood or
// the 10 MB line it must not keep.
constexpr std::size_t kMemoryBound = 32u << 20;

struct Fault {
  const char* name;
  const char16_t* deviceId;
  std::uint64_t result;
  // The files the run leaves in the folder, sorted.
  std::vector<std::string> files;
  // The engine leaves a descendant that names itself in holder.pid.
  bool descendant = false;
  // Cancelled once the engine's 5 is heard.
  bool cancel = false;
};

void PrintTo(const Fault& fault, std::ostream* os) { *os << fault.name; }

const std::vector<Fault> kFaults = {
    {.name = "a_100_MB_flood", .deviceId = u"FLOOD:0", .result = 1, .files = {"disk_results_FLOOD_0.xml"}},
    {.name = "a_10_MB_line", .deviceId = u"LINE:0", .result = 1, .files = {"disk_results_LINE_0.xml"}},
    {.name = "stdout_closed_while_running",
     .deviceId = u"CLOSED:0",
     .result = 1,
     .files = {"disk_results_CLOSED_0.xml"}},
    {.name = "a_grandchild_holding_stdout",
     .deviceId = u"HOLDER:0",
     .result = 1,
     .files = {"disk_results_HOLDER_0.xml", "holder.pid"},
     .descendant = true},
    {.name = "a_daemonised_grandchild_holding_stdout",
     .deviceId = u"DAEMON:0",
     .result = 1,
     .files = {"disk_results_DAEMON_0.xml", "holder.pid"},
     .descendant = true},
    {.name = "a_crash_after_the_result_file",
     .deviceId = u"CRASH:0",
     .result = 1,
     .files = {"disk_results_CRASH_0.xml"}},
    {.name = "a_crash_without_a_result_file", .deviceId = u"BARECRASH:0", .result = 0, .files = {}},
    {.name = "a_cancel_with_a_grandchild_holding_stdout",
     .deviceId = u"HOLDERHANGS:0",
     .result = 0,
     .files = {"holder.pid"},
     .descendant = true,
     .cancel = true},
    {.name = "a_cancel_with_a_daemonised_grandchild",
     .deviceId = u"DAEMONHANGS:0",
     .result = 0,
     .files = {"holder.pid"},
     .descendant = true,
     .cancel = true},
};

class HostileEngine : public EngineTest, public ::testing::WithParamInterface<Fault> {};

std::atomic<Diagnostic::TestEvent*> cancelOnFive{nullptr};

void CancelOnFive(std::int32_t value) {
  ProgressLog::Record(value);
  if (Diagnostic::TestEvent* test = cancelOnFive.load(); test != nullptr && value == 5) test->SetCancelFlag(true);
}

// What the engine left: the folder's lock file is the library's own.
std::vector<std::string> FilesHere() {
  std::vector<std::string> names;
  for (const std::u16string& name : platform::ListDirectory(platform::GetCurrentDirectoryW()))
    if (name != platform::kWorkingFolderLockFile) names.push_back(platform::ToUtf8(name));
  std::sort(names.begin(), names.end());
  return names;
}

TEST_P(HostileEngine, GivesItsVerdictAndLeavesNothingBehind) {
  const Fault& fault = GetParam();
  Diagnostic::TestEvent test;
  if (fault.cancel) cancelOnFive.store(&test);
  const std::size_t memoryBefore = platform::ProcessMemoryBytes();
  std::uint64_t result = 7;
  Printed([&] { result = test.Run(0, fault.deviceId, nullptr, fault.cancel ? CancelOnFive : ProgressLog::Record); });
  const std::size_t memoryAfter = platform::ProcessMemoryBytes();
  cancelOnFive.store(nullptr);

  RecordProperty("memory_before", std::to_string(memoryBefore));
  RecordProperty("memory_after", std::to_string(memoryAfter));
  EXPECT_EQ(result, fault.result);
  EXPECT_LT(memoryAfter, memoryBefore + kMemoryBound) << "before " << memoryBefore << ", after " << memoryAfter;
  EXPECT_EQ(FilesHere(), fault.files);
  if (fault.descendant) {
    const unsigned long holder = platform::FileExists(u"holder.pid")
                                     ? std::stoul(platform::ReadWholeFile(u"holder.pid"))
                                     : 0;
    EXPECT_NE(holder, 0ul);
    EXPECT_FALSE(platform::ProcessIsRunning(holder)) << "the engine's descendant " << holder << " still runs";
  }
}

INSTANTIATE_TEST_SUITE_P(Engine, HostileEngine, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
