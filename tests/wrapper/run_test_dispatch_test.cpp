// RunTest around the verdict table: the device check, the announcement to
// the host and the lock, errors of the runner, test ids without a name,
// disks without a number and the device id's cut.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "platform/sim/engine_gate.h"
#include "tests/wrapper/run_test_fixture.h"

namespace {

using namespace run_test_testing;

constexpr char16_t kPassed[] = u"Storage Test Passed";
constexpr char16_t kCancelled[] = u"Storage Test Cancelled";

TEST_F(RunTestTest, UnknownDeviceIsRecordedWithoutCallingTheHost) {
  wrapper_.DiskIds[u"KNOWN"] = {u"SATA:0", 0};
  int calls = 0;
  const RunTestCallback callback = [&](CallbackData&) { ++calls; };
  DiagWrapper::SetHostProgress(nullptr, nullptr);
  struct Case {
    const char* name;
    std::optional<std::u16string> id;
    std::u16string entryId;
  };
  const Case cases[] = {{"not in the map", u"SCSI\\DISK&VEN_X\\1", u"SCSI\\DISK&VEN_X\\1"},
                        {"differs in case only", u"known", u"known"},
                        {"absent", std::nullopt, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostic::_cancel.store(true);  // left alone: the test never starts
    const Outcome outcome = Run(7, c.id, callback);
    ExpectVerdict(outcome, u"Storage Test Failed", {7, c.entryId, u"", u"Invalid Disk Device ID", STATUSCODE::UnknownDevice});
    EXPECT_FALSE(outcome.returned);
    EXPECT_EQ(outcome.console, std::vector<std::string>{"Invalid Disk Device ID"});
    EXPECT_TRUE(outcome.cancelSet);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(DiagWrapper::cbd(), nullptr);
  EXPECT_EQ(DiagWrapper::runTestcb(), nullptr);
}

TEST_F(RunTestTest, EachTestPutsANewListInPlace) {
  const Outcome first = Run(0, u"A");
  const Outcome second = Run(1, u"B");
  ASSERT_NE(first.entries, second.entries);
  EXPECT_EQ(first.entries->size(), 1u);  // the list the host holds keeps its entry
  EXPECT_EQ(std::get<1>(first.entries->front()), u"A");
  EXPECT_EQ(std::get<1>(second.entries->front()), u"B");
}

// An engine device id without ":" makes the runner raise a standard error
// before the engine starts; so does a disposed runner.
TEST_F(RunTestTest, RunnerErrorsOfTheStandardKindsAreExceptions) {
  InstallMapped({TestDisk("SATA0")});
  int calls = 0;
  const Outcome outcome = Run(0, std::u16string(kHostId), [&](CallbackData&) { ++calls; });
  ExpectVerdict(outcome, u"Storage Test Exception", {0, kHostId, u"", u"Exception", STATUSCODE::Error});
  EXPECT_FALSE(outcome.returned);
  EXPECT_EQ(outcome.console, std::vector<std::string>{kShortLine});
  EXPECT_EQ(calls, 1);  // the announcement only
  EXPECT_TRUE(LockIsFree());
  EXPECT_FALSE(platform::FileExists(u"disk_smart_data.txt"));

  wrapper_.Dispose();
  const Outcome disposed = Run(0, std::u16string(kHostId));
  ExpectVerdict(disposed, u"Storage Test Exception", {0, kHostId, u"", u"Exception", STATUSCODE::Error});
  EXPECT_FALSE(disposed.returned);
  EXPECT_TRUE(LockIsFree());
}

// A platform error of the runner (here the NVMe check of the long test on a
// configuration file that is not well-formed) goes to the caller, after the
// lock has been released; no verdict is recorded.
TEST_F(RunTestTest, RunnerPlatformErrorsPassToTheCaller) {
  InstallMapped({TestDisk()});
  platform::WriteWholeFile(u"disk_configuration.xml", "<SystemConfiguration><Device>");
  try {
    wrapper_testing::Captured([&] { wrapper_.RunTest(1, std::u16string(kHostId), {}); });
    ADD_FAILURE() << "no error";
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.kind(), platform::PlatformError::Kind::Xml) << error.message();
  }
  EXPECT_TRUE(LockIsFree());
  EXPECT_EQ(wrapper_.TestResults, u"");
  ASSERT_NE(wrapper_.GetResultList(), nullptr);
  EXPECT_TRUE(wrapper_.GetResultList()->empty());
}

// The host hears of the test once, with 0 percent, before the lock is
// taken and on its own thread; then the engine's progress, from the
// monitor thread while the lock is held. Each call lets the engine take
// its next step, so each value comes in a read of its own and the engine
// ends only after the last one has been heard.
TEST_F(RunTestTest, AnnouncementComesBeforeTheLock) {
  sim::Device disk = TestDisk();
  disk.selfTest.progress = {"25", "50", "100"};
  sim::EngineGate gate;
  InstallMapped({disk}, gate.folder());

  struct Seen {
    int percent;
    bool lockFree;
    bool onTestThread;
    CallbackData record;
  };
  platform::SlimLock mutex;
  std::vector<Seen> seen;
  const std::thread::id testThread = std::this_thread::get_id();
  const RunTestCallback callback = [&](CallbackData& data) {
    const bool free = LockIsFree();
    {
      std::lock_guard lock(mutex);
      seen.push_back({data.PercentageComplete, free, std::this_thread::get_id() == testThread, data});
    }
    gate.Release();
  };

  const auto before = platform::UtcNow();
  const Outcome outcome = Run(0, std::u16string(kHostId), callback);
  const auto after = platform::UtcNow();
  ExpectVerdict(outcome, kPassed, {0, kCutId, u"", kPassed, STATUSCODE::Passed});

  std::lock_guard lock(mutex);
  std::vector<int> percents;
  for (const Seen& call : seen) percents.push_back(call.percent);
  ASSERT_EQ(percents, (std::vector<int>{0, 25, 50, 100}));
  const Seen& first = seen.front();
  EXPECT_EQ(first.percent, 0);
  EXPECT_TRUE(first.lockFree);
  EXPECT_TRUE(first.onTestThread);
  EXPECT_GE(first.record.TestStartTime, before - std::chrono::seconds(1));
  EXPECT_LE(first.record.TestStartTime, after);
  EXPECT_EQ(first.record.TestName, u"Storage - Short DST Test");
  EXPECT_EQ(first.record.TestKey, u"quorv.storage.short.test");
  EXPECT_EQ(first.record.TestId, 0);
  EXPECT_EQ(first.record.DevId, kHostId);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_FALSE(seen[i].lockFree) << "call " << i;
    EXPECT_FALSE(seen[i].onTestThread) << "call " << i;
  }
  // The record and callback stay for the host after the test.
  ASSERT_NE(DiagWrapper::cbd(), nullptr);
  EXPECT_EQ(DiagWrapper::cbd()->PercentageComplete, 100);
  EXPECT_TRUE(static_cast<bool>(DiagWrapper::runTestcb()));
}

// A later test without a callback leaves the record and callback of the
// earlier one in place, and no progress reaches the host.
TEST_F(RunTestTest, TestWithoutCallbackKeepsTheEarlierOne) {
  InstallMapped({TestDisk()});
  int calls = 0;
  Run(0, std::u16string(kHostId), [&](CallbackData&) { ++calls; });
  const std::shared_ptr<CallbackData> record = DiagWrapper::cbd();
  const int callsBefore = calls;
  const Outcome outcome = Run(1, std::u16string(kHostId));
  ExpectVerdict(outcome, kPassed, {1, kCutId, u"", kPassed, STATUSCODE::Passed});
  EXPECT_EQ(calls, callsBefore);
  EXPECT_EQ(DiagWrapper::cbd(), record);
  EXPECT_EQ(record->TestId, 0);
}

// A cancel flag left set, as a test without a result file leaves it, does
// not stop the next test.
TEST_F(RunTestTest, CancelLeftFromBeforeIsClearedAtTheStart) {
  sim::Device disk = TestDisk();
  disk.selfTest.resultFile = sim::SelfTest::ResultFile::Missing;
  InstallMapped({disk});
  ASSERT_TRUE(Run(0, std::u16string(kHostId)).cancelSet);
  disk.selfTest.resultFile = sim::SelfTest::ResultFile::Fresh;
  Install({disk});
  const Outcome outcome = Run(0, std::u16string(kHostId));
  ExpectVerdict(outcome, kPassed, {0, kCutId, u"", kPassed, STATUSCODE::Passed});
  EXPECT_FALSE(outcome.cancelSet);
}

// Ids other than 0 and 1 go to the runner unchanged, which starts nothing;
// with no result file the test counts as cancelled.
TEST_F(RunTestTest, OtherTestIdsHaveNoNameAndStartNothing) {
  InstallMapped({TestDisk()});
  for (const std::int32_t testCase : {2, -1}) {
    SCOPED_TRACE(testCase);
    std::vector<CallbackData> records;
    const Outcome outcome = Run(testCase, std::u16string(kHostId), [&](CallbackData& d) { records.push_back(d); });
    ExpectVerdict(outcome, kCancelled, {testCase, kHostId, u"", kCancelled, STATUSCODE::Cancelled});
    EXPECT_TRUE(outcome.returned);
    EXPECT_TRUE(outcome.cancelSet);
    EXPECT_TRUE(outcome.console.empty()) << ::testing::PrintToString(outcome.console);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].TestId, testCase);
    EXPECT_EQ(records[0].TestName, u"");
    EXPECT_EQ(records[0].TestKey, u"");
    EXPECT_EQ(records[0].DevId, kHostId);
  }
}

// Without a disk number the SMART log is not written: the drive is not
// opened for it, and the verdict comes from the result file and the
// failure prediction.
TEST_F(RunTestTest, DiskWithoutNumberSkipsTheSmartLog) {
  struct Case {
    const char* name;
    bool predictFailure;
    const char16_t* results;
    const char16_t* message;
    STATUSCODE status;
  };
  const Case cases[] = {
      {.name = "healthy",
       .predictFailure = false,
       .results = kPassed,
       .message = kPassed,
       .status = STATUSCODE::Passed},
      {.name = "failure predicted",
       .predictFailure = true,
       .results = u"Storage Test Warning",
       .message = u"SMART Predict Failure status Warning",
       .status = STATUSCODE::Warning}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::ScopedWorkDir folder;
    sim::Device disk = TestDisk();
    disk.failurePredict.properties["PredictFailure"] = c.predictFailure;
    InstallMapped({disk});
    wrapper_.DiskIds[kHostId].second = -1;
    const Outcome outcome = Run(0, std::u16string(kHostId));
    ExpectVerdict(outcome, c.results, {0, kCutId, u"", c.message, c.status});
    EXPECT_EQ(outcome.returned, !c.predictFailure);
    EXPECT_EQ(outcome.console, std::vector<std::string>{kShortLine});
    EXPECT_FALSE(platform::FileExists(u"disk_smart_data.txt"));
    sim::ResetMachine();
  }
}

// The final entry and the failure prediction use the id without its last
// "_" part; an id without "_" stays whole.
TEST_F(RunTestTest, FinalEntryCarriesTheIdCutAtItsLastUnderscore) {
  struct Case {
    const char* pnp;
    const char16_t* entryId;
  };
  const Case cases[] = {{"DISK_A_B", u"DISK_A"}, {"PNPDISK0", u"PNPDISK0"}, {"DISK_", u"DISK"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pnp);
    testing_support::ScopedWorkDir folder;
    sim::Device disk = TestDisk();
    disk.pnpDeviceId = c.pnp;
    InstallMapped({disk});
    const Outcome outcome = Run(0, platform::ToUtf16(c.pnp));
    ExpectVerdict(outcome, kPassed, {0, c.entryId, u"", kPassed, STATUSCODE::Passed});
    sim::ResetMachine();
  }

  // Only the cut id "DISK_A" names the instance that predicts a failure:
  // "DISK_A_B" neither contains "DISK_A_Q" nor is contained in it.
  sim::Machine machine;
  sim::Device disk = TestDisk();
  disk.pnpDeviceId = "DISK_A_B";
  disk.failurePredict.present = false;
  machine.devices = {disk};
  machine.extraWmiInstances["MSStorageDriver_FailurePredictStatus"] = {
      {{{"InstanceName", std::string("DISK_A_Q")}, {"PredictFailure", true}}}};
  wrapper_.DiskIds[u"DISK_A_B"] = {u"SATA:0", 0};
  Install(machine);
  const Outcome outcome = Run(0, std::u16string(u"DISK_A_B"));
  ExpectVerdict(outcome, u"Storage Test Warning",
                {0, u"DISK_A", u"", u"SMART Predict Failure status Warning", STATUSCODE::Warning});
  EXPECT_FALSE(outcome.returned);
}

// The host's whole road on the built-in machine: the device list, then a
// short test of each device on it, all healthy.
TEST_F(RunTestTest, EveryDeviceOfTheBuiltInMachinePasses) {
  Install(sim::Machine::Default());
  wrapper_testing::Captured([&] { wrapper_.GetConfiguration(); });
  ASSERT_EQ(wrapper_.DiskIds.size(), 4u);
  const StorageDiag::DiskIdMap devices = wrapper_.DiskIds;
  for (const auto& [hostId, engine] : devices) {
    SCOPED_TRACE(Utf8(hostId));
    const bool raid = engine.first.find(u"RAID") != std::u16string::npos;
    const std::u16string entryId = raid ? hostId : hostId.substr(0, hostId.rfind(u'_'));
    const Outcome outcome = Run(0, hostId);
    ExpectVerdict(outcome, u"Storage Test Passed", {0, entryId, u"", u"Storage Test Passed", STATUSCODE::Passed});
    EXPECT_TRUE(outcome.returned);
  }
}

}  // namespace
