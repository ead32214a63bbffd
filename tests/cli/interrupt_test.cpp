// Ctrl-C and the requests to end: real signals sent to a running
// storagediag cancel its test through the runner, which ends the engine at
// once, before the program ends. The engine takes each step only when the
// test lets it, so each signal lands where it aims; the test adopts what
// the program leaves behind, so an engine left running is counted.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/census.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/sim/engine_gate.h"
#include "tests/cli/cli_fixture.h"

namespace {

using namespace cli_testing;

constexpr char kCancelling[] = "storagediag: cancelling the test";
constexpr char kWaitingForTheList[] = "storagediag: waiting for the device list";
constexpr char kConfigurationRunEnded[] = "storagediag: the disk test engine's configuration run was ended\n";

// A test that reports 5 to 100 and takes each step of the engine when the
// test hands it out (sim/engine_gate.h).
sim::Device SteppedDisk() {
  sim::Device disk = Disk("slow", 0);
  disk.selfTest.progress.clear();
  for (int percent = 5; percent <= 100; percent += 5) disk.selfTest.progress.push_back(std::to_string(percent));
  return disk;
}

// Hands the engine its next step for each progress line storagediag
// prints, so the engine writes a value only once the last one has been
// shown; at the line `interruptAt` it sends one interrupt instead, and the
// engine is left waiting for a step that never comes until it is ended.
class StepsUntilInterrupt {
 public:
  using Send = std::function<bool(platform::DWORD processId)>;
  StepsUntilInterrupt(sim::EngineGate& gate, std::string interruptAt,
                      Send send = [](platform::DWORD processId) { return platform::SendInterrupt(processId) != 0; })
      : gate_(gate), interruptAt_(std::move(interruptAt)), send_(std::move(send)) {}

  OutputWatch Watch() {
    return [this](const std::string& soFar, platform::DWORD processId) {
      if (sent_) return;
      if (soFar.find(interruptAt_) != std::string::npos) {
        sent_ = true;
        EXPECT_TRUE(send_(processId));
        return;
      }
      std::size_t lines = 0;
      for (std::size_t at = soFar.find("progress "); at != std::string::npos; at = soFar.find("progress ", at + 1))
        ++lines;
      for (; released_ < lines; ++released_) gate_.Release();
    };
  }
  bool sent() const { return sent_; }

 private:
  sim::EngineGate& gate_;
  std::string interruptAt_;
  Send send_;
  bool sent_ = false;
  std::size_t released_ = 0;
};

class Interrupt : public CliTest {
 protected:
  void SetUp() override {
    constexpr platform::DWORD kNoSuchProcess = 0x3FFFFFFF;
    if (!platform::SendInterrupt(kNoSuchProcess) && platform::GetLastError() == platform::ERROR_NOT_SUPPORTED)
      GTEST_SKIP() << "no interrupt can be aimed at one process here (SendInterrupt is not supported)";
    CliTest::SetUp();
    adopts_ = platform::AdoptOrphanedDescendants();
  }
  // Nothing the program started is left: with the orphans adopted, a
  // running engine would be a child of this process now (one that ended
  // after the program is reaped first).
  void ExpectNoEngineLeft() {
    if (!adopts_) return;
    platform::ReapAdoptedChildren(false);
    EXPECT_EQ(platform::CountChildProcesses(), 0u);
  }
  // The machine with the gate; the configuration run takes its one step at
  // once when `discoveryRuns`.
  void InstallGated(bool discoveryRuns) {
    Install({SteppedDisk()}, gate_.folder());
    if (discoveryRuns) gate_.Release();
  }

  sim::EngineGate gate_;
  bool adopts_ = false;
};

// The shown values are exactly those before the interrupt: the engine was
// ended while it waited to write its next one, and left no result file.
TEST_F(Interrupt, CtrlCCancelsARunningTest) {
  InstallGated(true);
  StepsUntilInterrupt steps(gate_, "progress  10%");
  const CliRun run = RunCli(u"test 1 --work-dir .", steps.Watch());
  ASSERT_TRUE(steps.sent()) << run.out;
  EXPECT_EQ(run.exitCode, 2u) << run.out << run.err;
  EXPECT_NE(run.out.find("Verdict: Storage Test Cancelled\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"Storage Test Cancelled\", status 2 (cancelled)"), std::string::npos);
  std::vector<std::string> shown;
  for (const std::string& line : SplitLines(run.out))
    if (line.rfind("progress ", 0) == 0) shown.push_back(line.substr(0, 13));
  EXPECT_EQ(shown, (std::vector<std::string>{"progress   0%", "progress   5%", "progress  10%"})) << run.out;
  EXPECT_NE(run.err.find(kCancelling), std::string::npos) << run.err;
  EXPECT_FALSE(platform::FileExists(u"disk_results_SATA_0.xml"));
  ExpectNoEngineLeft();
}

TEST_F(Interrupt, CtrlCInAJsonRun) {
  InstallGated(true);
  StepsUntilInterrupt steps(gate_, "progress  10%");
  // In a JSON run the progress lines are on the standard error.
  const CliRun run = RunCli(u"--json test 1 --work-dir .", {}, steps.Watch());
  ASSERT_TRUE(steps.sent()) << run.err;
  EXPECT_EQ(run.exitCode, 2u);
  const nlohmann::json document = Document(run);
  EXPECT_EQ(document["outcome"], "cancelled");
  EXPECT_EQ(document["interrupted"], true);
  EXPECT_EQ(document["exitCode"], 2);
  EXPECT_EQ(document["progress"], nlohmann::json::array({0, 5, 10}));
  EXPECT_FALSE(platform::FileExists(u"disk_results_SATA_0.xml"));
}

// An interrupt while the device list is made: the configuration run is let
// go only once storagediag has taken the interrupt, and the test never
// starts.
TEST_F(Interrupt, CtrlCBeforeTheTestStarts) {
  InstallGated(false);
  bool sent = false;
  bool opened = false;
  const CliRun run = RunCli(u"-v test 1 --work-dir .", {}, [&](const std::string& soFar, platform::DWORD processId) {
    if (!sent && soFar.find("Executing Orvath.exe -conf") != std::string::npos) {
      sent = true;
      EXPECT_TRUE(platform::SendInterrupt(processId));
    }
    if (sent && !opened && soFar.find(kWaitingForTheList) != std::string::npos) {
      opened = true;
      gate_.Open();
    }
  });
  ASSERT_TRUE(opened) << run.err;
  EXPECT_EQ(run.exitCode, 2u) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("storagediag: cancelled before the test started"), std::string::npos) << run.err;
  EXPECT_FALSE(platform::FileExists(u"disk_results_SATA_0.xml"));
}

// `storagediag test 1 | head -n 3`: the reader goes away, the next line the
// program writes meets a closed pipe (SIGPIPE, or on Windows the failing
// write), and the test is cancelled before the program ends. The engine
// writes that line only once the pipe is closed.
TEST_F(CliTest, AReaderThatGoesAwayCancelsTheTest) {
  const bool adopts = platform::AdoptOrphanedDescendants();
  sim::EngineGate gate;
  Install({SteppedDisk()}, gate.folder());
  gate.Release();  // the configuration run
  const CliRun run = RunCli(u"test 1 --work-dir .", {}, {},
                            {.when = [](const std::string& out) { return out.find("progress   0%") != std::string::npos; },
                             .afterClose = [&gate] { gate.Release(); }});
  EXPECT_EQ(run.exitCode, 141u) << run.err;
  EXPECT_NE(run.err.find("storagediag: the output was closed; cancelling the test and ending"), std::string::npos)
      << run.err;
  EXPECT_FALSE(platform::FileExists(u"disk_results_SATA_0.xml"));
  if (adopts) {
    platform::ReapAdoptedChildren(false);
    EXPECT_EQ(platform::CountChildProcesses(), 0u);
  }
}

// A limit, never an order: what must happen at once fails only past it.
constexpr auto kPrompt = std::chrono::seconds(30);

// Waits (at most kPrompt) until the condition holds.
bool Within(const std::function<bool()>& condition) {
  const auto limit = std::chrono::steady_clock::now() + kPrompt;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Opens the gate once the program has not ended within kPrompt of the
// request, so that a program that waits for the configuration run ends
// (and fails its test) rather than hangs.
class GateOpener {
 public:
  explicit GateOpener(sim::EngineGate& gate) : gate_(gate) {}
  ~GateOpener() { Stop(); }
  void Start() {
    thread_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      if (wake_.wait_for(lock, kPrompt, [this] { return stopped_; })) return;
      opened_ = true;
      gate_.Open();
    });
  }
  // Whether it had to open the gate.
  bool Stop() {
    {
      std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    return opened_;
  }

 private:
  sim::EngineGate& gate_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  bool opened_ = false;
  std::thread thread_;
};

// A request to end while the list is made (a second Ctrl-C, SIGTERM,
// SIGHUP) ends the configuration run's engine, which no cancel reaches,
// and the program with it: the engine waits at its gate for a step that
// never comes, so only the program's end of it lets the program end.
TEST_F(Interrupt, RequestsToEndDuringTheListEndTheConfigurationRun) {
  struct Case {
    const char* name;
    bool interruptFirst;  // a Ctrl-C first, which only waits for the list
    StepsUntilInterrupt::Send send;
    unsigned exitCode;
    const char* message;
    std::optional<platform::Termination> kind;
  };
  const auto termination = [](platform::Termination kind) {
    return [kind](platform::DWORD processId) { return platform::SendTermination(processId, kind) != 0; };
  };
  const Case cases[] = {
      {"SecondCtrlC", true, [](platform::DWORD processId) { return platform::SendInterrupt(processId) != 0; }, 130,
       "storagediag: interrupted again, stopping at once", std::nullopt},
      {"SIGTERM", false, termination(platform::Termination::Terminate), 143,
       "storagediag: asked to end; ending the disk test engine's configuration run", platform::Termination::Terminate},
      {"SIGHUP", false, termination(platform::Termination::HangUp), 129,
       "storagediag: the terminal went away; ending the disk test engine's configuration run",
       platform::Termination::HangUp},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.kind && platform::TerminationIgnored(*c.kind)) continue;  // started so (nohup)
    sim::EngineGate gate;
    Install({SteppedDisk()}, gate.folder());
    GateOpener opener(gate);
    bool interrupted = false;
    bool sent = false;
    bool endSaid = false;
    const CliRun run = RunCli(u"-v test 1 --work-dir .", {}, [&](const std::string& soFar, platform::DWORD processId) {
      // Said while the program still runs (so nothing else has ended the
      // engine yet), once it has ended it.
      if (sent && !endSaid && soFar.find(kConfigurationRunEnded) != std::string::npos) {
        endSaid = true;
        const std::vector<unsigned long> engines = gate.Engines();
        for (const unsigned long engine : engines)
          EXPECT_FALSE(platform::ProcessIsRunning(engine)) << "the engine " << engine << " still runs";
      }
      if (sent || soFar.find("Executing Orvath.exe -conf") == std::string::npos) return;
      // The configuration run's engine waits at its gate.
      if (!interrupted && !Within([&] { return !gate.Engines().empty(); })) return;
      if (c.interruptFirst && !interrupted) {
        interrupted = true;
        EXPECT_TRUE(platform::SendInterrupt(processId));
      }
      if (c.interruptFirst && soFar.find(kWaitingForTheList) == std::string::npos) return;
      sent = true;
      EXPECT_TRUE(c.send(processId));
      opener.Start();
    });
    const bool opened = opener.Stop();
    ASSERT_TRUE(sent) << run.err;
    EXPECT_FALSE(opened) << "the program waited for the configuration run";
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_TRUE(endSaid) << run.err;
    EXPECT_FALSE(platform::FileExists(u"disk_results_SATA_0.xml"));
    const std::vector<unsigned long> engines = gate.Engines();
    ASSERT_EQ(engines.size(), 1u) << "the configuration run's engine only";
    EXPECT_TRUE(Within([&] { return !platform::ProcessIsRunning(engines[0]); }))
        << "the configuration run's engine " << engines[0] << " still runs";
    gate.Open();  // whatever is left may end now, and is reaped
    ExpectNoEngineLeft();
    platform::ReapAdoptedChildren(true);
  }
}

// Each request to end cancels the running test first: the engine is ended,
// not left behind, and the exit code tells which request it was.
TEST_F(Interrupt, RequestsToEndCancelTheTestFirst) {
  struct Case {
    const char* name;
    StepsUntilInterrupt::Send send;
    unsigned exitCode;
    const char* message;
    platform::Termination kind;
  };
  const auto termination = [](platform::Termination kind) {
    return [kind](platform::DWORD processId) { return platform::SendTermination(processId, kind) != 0; };
  };
  const Case cases[] = {
      {"SIGTERM", termination(platform::Termination::Terminate), 143, "storagediag: asked to end; cancelling the test",
       platform::Termination::Terminate},
      {"SIGHUP", termination(platform::Termination::HangUp), 129, "storagediag: the terminal went away; cancelling",
       platform::Termination::HangUp},
      {"SIGPIPE", termination(platform::Termination::BrokenPipe), 141, "storagediag: the output was closed; cancelling",
       platform::Termination::BrokenPipe},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Started with it ignored (nohup), the program keeps ignoring it; the
    // program's child start gives SIGPIPE its default back.
    if (c.kind != platform::Termination::BrokenPipe && platform::TerminationIgnored(c.kind)) continue;
    sim::EngineGate gate;
    Install({SteppedDisk()}, gate.folder());
    gate.Release();  // the configuration run
    StepsUntilInterrupt steps(gate, "progress  10%", c.send);
    const CliRun run = RunCli(u"test 1 --work-dir .", steps.Watch());
    ASSERT_TRUE(steps.sent()) << run.out;
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    EXPECT_EQ(run.out.find("Verdict:"), std::string::npos);
    EXPECT_FALSE(platform::FileExists(u"disk_results_SATA_0.xml"));
    ExpectNoEngineLeft();
  }
}

// A request to end takes the run's private folder along: the program ends
// at once, without its usual way out, and removes the folder first.
TEST_F(Interrupt, ARequestToEndRemovesTheRunsPrivateFolder) {
  if (platform::TerminationIgnored(platform::Termination::Terminate)) GTEST_SKIP() << "started with SIGTERM ignored";
  const std::u16string temporary = platform::JoinPath(WorkFolder(), u"temporary");
  platform::CreateDirectories(temporary);
  const char16_t* variables[] = {u"TMPDIR", u"TMP", u"TEMP"};
  std::u16string saved[3];
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    had[i] = platform::GetEnvironmentVariableW(variables[i], &saved[i]);
    platform::SetEnvironmentVariableW(variables[i], temporary.c_str());
  }
  InstallGated(true);
  bool sawFolder = false;
  StepsUntilInterrupt steps(gate_, "progress  10%", [&](platform::DWORD processId) {
    sawFolder = platform::ListDirectory(temporary).size() == 1;  // the run's folder, while it runs
    return platform::SendTermination(processId, platform::Termination::Terminate) != 0;
  });
  const CliRun run = RunCli(u"test 1", steps.Watch());
  for (int i = 0; i < 3; ++i) platform::SetEnvironmentVariableW(variables[i], had[i] ? saved[i].c_str() : nullptr);
  ASSERT_TRUE(steps.sent()) << run.out;
  EXPECT_EQ(run.exitCode, 143u) << run.err;
  EXPECT_TRUE(sawFolder);
  const std::vector<std::u16string> left = platform::ListDirectory(temporary);
  EXPECT_EQ(left, std::vector<std::u16string>{});
  for (const std::u16string& folder : left)
    for (const std::u16string& name : platform::ListDirectory(platform::JoinPath(temporary, folder)))
      ADD_FAILURE() << "left in the run's folder: " << platform::ToUtf8(name);
  ExpectNoEngineLeft();
}

}  // namespace
