// After a cancel has ended the engine, the drive's own self-test is told
// to stop: once, on the tested drive, and not when the test had ended by
// itself.
#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "engine/test_event.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/sim/self_test_runs.h"
#include "platform/utf.h"
#include "tests/engine/engine_fixture.h"

namespace engine_testing {
namespace {

// The aborts the simulated drives of this process take, by request name.
class AbortsSeen {
 public:
  AbortsSeen()
      : hook_(platform::test_hooks::Point::DriveRequest, [this](std::string_view request) {
          if (request != "smartAbortSelfTest" && request != "nvmeAbortSelfTest") return;
          std::lock_guard lock(mutex_);
          names_.emplace_back(request);
        }) {}

  std::vector<std::string> Names() {
    std::lock_guard lock(mutex_);
    return names_;
  }

 private:
  platform::SlimLock mutex_;
  std::vector<std::string> names_;
  platform::test_hooks::ScopedHook hook_;
};

class SelfTestAbortTest : public EngineTest {
 protected:
  // Two drives; the second (disk 1) is the one tested, as the
  // configuration file names it.
  sim::Machine TwoDrives(bool nvmeTested, sim::SelfTest test) {
    sim::Device other = Disk("other", "SATA:0");
    sim::Device tested = testing_support::SimDisk("tested", nvmeTested ? "NVME:1" : "SATA:1", 1);
    if (nvmeTested) tested.bus = sim::Bus::Nvme;
    tested.selfTest = std::move(test);
    sim::Machine machine;
    machine.devices = {other, tested};
    return machine;
  }

  void InstallWithConfiguration(const sim::Machine& machine) {
    Install(machine);
    platform::WriteWholeFile(u"disk_configuration.xml", machine.ConfigurationXml());
  }
};

// The cancel lands while the engine waits for good after its first value;
// the drive's own run (started here, as the engine started it there) is
// ended by the one abort, and only on the tested drive.
TEST_F(SelfTestAbortTest, CancelSendsOneAbortToTheTestedDrive) {
  for (bool nvme : {false, true}) {
    SCOPED_TRACE(nvme ? "NVMe" : "ATA");
    sim::SelfTest endless = Progress({"10"});
    endless.hang = true;
    const sim::Machine machine = TwoDrives(nvme, endless);
    InstallWithConfiguration(machine);
    const std::optional<sim::DriveState> tested = sim::CurrentMachine()->DriveOf(1);
    ASSERT_TRUE(tested.has_value());
    ASSERT_EQ(sim::StartSelfTest(1, *tested, 2), sim::SelfTestStart::Started);

    AbortsSeen aborts;
    Diagnostic::TestEvent test;
    std::promise<void> heard;
    ProgressLog::firstValueHeard.store(&heard);
    std::future_status progress = std::future_status::timeout;
    std::thread canceller([&] {
      progress = heard.get_future().wait_for(std::chrono::minutes(1));  // only a limit for a run gone wrong
      test.SetCancelFlag(true);
    });
    std::uint64_t result = 1;
    const std::u16string id = nvme ? u"NVME:1" : u"SATA:1";
    const std::string console = Printed([&] { result = test.Run(1, id.c_str(), nullptr, ProgressLog::Record); });
    canceller.join();

    EXPECT_EQ(progress, std::future_status::ready) << "no progress heard; the run's console:\n" << console;
    EXPECT_EQ(result, 0u);
    EXPECT_EQ(aborts.Names(), std::vector<std::string>{nvme ? "nvmeAbortSelfTest" : "smartAbortSelfTest"});
    const std::vector<sim::SelfTestLogEntry> log = sim::SelfTestLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].result, 1) << "aborted by the host";
    EXPECT_TRUE(sim::SelfTestLog(0).empty()) << "the other drive was told nothing";
    ResetProcessState();
  }
}

// The configuration file is made anew while the test runs, and names
// another drive for the tested id by the time of the cancel: the abort
// still goes to the drive the test started on, held since its start.
TEST_F(SelfTestAbortTest, CancelAbortsTheDriveTheTestStartedOnEvenIfTheListChanged) {
  sim::SelfTest endless = Progress({"10"});
  endless.hang = true;
  const sim::Machine machine = TwoDrives(false, endless);
  InstallWithConfiguration(machine);
  sim::Machine renumbered = machine;
  renumbered.devices[0].configuration.physicalDrive = "1";
  renumbered.devices[1].configuration.physicalDrive = "0";
  const std::optional<sim::DriveState> tested = sim::CurrentMachine()->DriveOf(1);
  ASSERT_TRUE(tested.has_value());
  ASSERT_EQ(sim::StartSelfTest(1, *tested, 2), sim::SelfTestStart::Started);

  AbortsSeen aborts;
  Diagnostic::TestEvent test;
  std::promise<void> heard;
  ProgressLog::firstValueHeard.store(&heard);
  std::thread canceller([&] {
    heard.get_future().wait_for(std::chrono::minutes(1));  // only a limit for a run gone wrong
    platform::WriteWholeFile(u"disk_configuration.xml", renumbered.ConfigurationXml());
    test.SetCancelFlag(true);
  });
  std::uint64_t result = 1;
  Printed([&] { result = test.Run(1, u"SATA:1", nullptr, ProgressLog::Record); });
  canceller.join();

  EXPECT_EQ(result, 0u);
  EXPECT_EQ(aborts.Names(), std::vector<std::string>{"smartAbortSelfTest"});
  const std::vector<sim::SelfTestLogEntry> log = sim::SelfTestLog(1);
  ASSERT_EQ(log.size(), 1u) << "the tested drive's run was ended";
  EXPECT_EQ(log[0].result, 1) << "aborted by the host";
}

// A cancel before the engine starts ends it at once; the abort still goes
// out, and a drive that runs nothing takes it as nothing.
TEST_F(SelfTestAbortTest, AbortWhereNothingRunsIsHarmless) {
  sim::EngineGate closed;
  sim::Machine machine = TwoDrives(false, Progress({"10", "20"}));
  machine.engineGate = closed.folder();
  InstallWithConfiguration(machine);
  AbortsSeen aborts;
  Diagnostic::TestEvent test;
  Diagnostic::_cancel.store(true);
  std::uint64_t result = 1;
  Printed([&] { result = test.Run(0, u"SATA:1", nullptr, ProgressLog::Record); });
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(aborts.Names(), std::vector<std::string>{"smartAbortSelfTest"});
  EXPECT_TRUE(sim::SelfTestLog(1).empty()) << "no run, none ended";
}

// The engine had ended by itself when the cancel was seen (the flag set
// once 100 came, without ending anything): no abort. Nor after the run.
TEST_F(SelfTestAbortTest, NoAbortWhenTheTestHadEnded) {
  InstallWithConfiguration(TwoDrives(false, Progress({"50", "100"})));
  AbortsSeen aborts;
  Diagnostic::TestEvent test;
  const auto cancelAt100 = [](std::int32_t value) {
    ProgressLog::Record(value);
    if (value == 100) Diagnostic::_cancel.store(true);
  };
  // Whether the run sees the flag or the engine's own end first is the
  // machine's choice (and with it the run's result); either way the engine
  // ended by itself, so the drive is left alone.
  Printed([&] { test.Run(0, u"SATA:1", nullptr, cancelAt100); });
  test.SetCancelFlag(true);  // after the run: nothing to end
  EXPECT_TRUE(aborts.Names().empty());
}

}  // namespace
}  // namespace engine_testing
