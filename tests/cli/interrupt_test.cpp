// Ctrl-C: a real interrupt sent to a running storagediag cancels its test
// through the runner, which ends the engine at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "platform/console.h"
#include "platform/files.h"
#include "tests/cli/cli_fixture.h"

namespace {

using namespace cli_testing;

// A test of about two seconds, so that an interrupt surely lands within it.
sim::Device SlowDisk() {
  sim::Device disk = Disk("slow", 0);
  disk.selfTest.progress.clear();
  for (int percent = 0; percent <= 100; percent += 5) disk.selfTest.progress.push_back(std::to_string(percent));
  disk.selfTest.paceMs = 100;
  return disk;
}

// Sends one interrupt once the text appears in the watched stream.
OutputWatch InterruptOnce(const std::string& text, std::atomic<bool>& sent) {
  return [&sent, text](const std::string& soFar, platform::DWORD processId) {
    if (sent.load() || soFar.find(text) == std::string::npos) return;
    sent.store(true);
    EXPECT_TRUE(platform::SendInterrupt(processId));
  };
}

class Interrupt : public CliTest {
 protected:
  void SetUp() override {
    constexpr platform::DWORD kNoSuchProcess = 0x3FFFFFFF;
    if (!platform::SendInterrupt(kNoSuchProcess) && platform::GetLastError() == platform::ERROR_NOT_SUPPORTED)
      GTEST_SKIP() << "no interrupt can be aimed at one process here (SendInterrupt is not supported)";
    CliTest::SetUp();
  }
  // The engine, had it not been ended, would have written its result file
  // by now.
  void ExpectEngineEnded() {
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    EXPECT_FALSE(platform::FileExists(u"disk_results_SATA_0.xml"));
  }
};

TEST_F(Interrupt, CtrlCCancelsARunningTest) {
  Install({SlowDisk()});
  std::atomic<bool> sent{false};
  const CliRun run = RunCli(u"test 1", InterruptOnce("progress  10%", sent));
  ASSERT_TRUE(sent.load()) << run.out;
  EXPECT_EQ(run.exitCode, 2u) << run.out << run.err;
  EXPECT_NE(run.out.find("Verdict: Storage Test Cancelled\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"Storage Test Cancelled\", status 2 (cancelled)"), std::string::npos);
  EXPECT_EQ(run.out.find("progress 100%"), std::string::npos);
  EXPECT_NE(run.err.find("storagediag: cancelling the test"), std::string::npos) << run.err;
  ExpectEngineEnded();
}

TEST_F(Interrupt, CtrlCInAJsonRun) {
  Install({SlowDisk()});
  std::atomic<bool> sent{false};
  // In a JSON run the progress lines are on the standard error.
  const CliRun run = RunCli(u"--json test 1", {}, InterruptOnce("progress  10%", sent));
  ASSERT_TRUE(sent.load()) << run.err;
  EXPECT_EQ(run.exitCode, 2u);
  const nlohmann::json document = Document(run);
  EXPECT_EQ(document["outcome"], "cancelled");
  EXPECT_EQ(document["interrupted"], true);
  EXPECT_EQ(document["exitCode"], 2);
  ExpectEngineEnded();
}

// An interrupt while the device list is made: the test never starts.
TEST_F(Interrupt, CtrlCBeforeTheTestStarts) {
  sim::Machine machine;
  machine.devices = {SlowDisk()};
  machine.configurationRun.durationMs = 1000;
  Install(machine);
  std::atomic<bool> sent{false};
  const CliRun run = RunCli(u"test 1", {}, InterruptOnce("Executing Orvath.exe -conf", sent));
  ASSERT_TRUE(sent.load()) << run.err;
  EXPECT_EQ(run.exitCode, 2u) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("storagediag: cancelled before the test started"), std::string::npos) << run.err;
  EXPECT_FALSE(platform::FileExists(u"disk_results_SATA_0.xml"));
}

}  // namespace
