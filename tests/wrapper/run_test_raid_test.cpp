// RunTest's RAID path end to end on the simulated machine: an engine device
// id holding "RAID" runs the RAID checks with the host device id; their
// result alone decides, with no result file, SMART log or failure
// prediction, and the entry carries the id as the host passed it.
#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/lock.h"
#include "tests/wrapper/run_test_fixture.h"

namespace {

using namespace run_test_testing;

constexpr char16_t kVolumeId[] = u"SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A4B5C6D&0&000100";
constexpr char16_t kPassed[] = u"Storage Test Passed";
constexpr char16_t kFailed[] = u"Storage Test Failed";
constexpr char16_t kCancelled[] = u"Storage Test Cancelled";

sim::Device& VolumeOf(sim::Machine& machine) {
  for (sim::Device& device : machine.devices)
    if (device.role == sim::Role::RaidVolume) return device;
  throw std::logic_error("the default machine has a RAID volume");
}

// The built-in machine, whose volume discovery maps as a RAID device does.
class RaidRunTest : public RunTestTest {
 protected:
  void InstallVolume(const sim::Machine& machine) {
    wrapper_.DiskIds[kVolumeId] = {u"RAID:0", 0};
    Install(machine);
  }
};

struct RaidCase {
  const char* name;
  void (*shape)(sim::Machine& machine);
  bool cancelAt33;  // the host's callback asks for a cancel at the first check's report
  const char16_t* results;
  STATUSCODE status;
  bool returns;
};

void PrintTo(const RaidCase& c, std::ostream* os) { *os << c.name; }

const std::vector<RaidCase>& Cases() {
  static const std::vector<RaidCase> cases = {
      {.name = "Healthy",
       .shape = [](sim::Machine&) {},
       .cancelAt33 = false, .results = kPassed, .status = STATUSCODE::Passed, .returns = true},
      // Nothing of the DST evaluation is asked: a failure prediction for the
      // volume, an old result file of its id and a drive that cannot be read
      // change nothing.
      {.name = "DstJudgesNotAsked",
       .shape = [](sim::Machine& m) {
         m.extraWmiInstances["MSStorageDriver_FailurePredictStatus"] = {
             {{{"InstanceName", std::string("SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A4B5C6D&0&000100_0")},
               {"PredictFailure", true}}}};
         VolumeOf(m).drive.present = false;
       },
       .cancelAt33 = false, .results = kPassed, .status = STATUSCODE::Passed, .returns = true},
      {.name = "LinkDegraded",
       .shape = [](sim::Machine& m) { m.pcie.devices[0].messages = {sim::kPcieDegradedMessage}; },
       .cancelAt33 = false, .results = kFailed, .status = STATUSCODE::Failed, .returns = false},
      {.name = "VolumeDegraded",
       .shape = [](sim::Machine& m) {
         VolumeOf(m).diskDrive.properties["Status"] = std::string("Degraded");
       },
       .cancelAt33 = false, .results = kFailed, .status = STATUSCODE::Failed, .returns = false},
      {.name = "DeviceNodeDisabled",
       .shape = [](sim::Machine& m) { VolumeOf(m).deviceNode.problem = 22; },
       .cancelAt33 = false, .results = kFailed, .status = STATUSCODE::Failed, .returns = false},
      {.name = "Cancelled",
       .shape = [](sim::Machine&) {},
       .cancelAt33 = true, .results = kCancelled, .status = STATUSCODE::Cancelled, .returns = true},
      // The cancel outweighs the failed check before it.
      {.name = "CancelledAfterAFailedCheck",
       .shape = [](sim::Machine& m) {
         m.pcie.devices[0].messages = {sim::kPcieDegradedMessage};
       },
       .cancelAt33 = true, .results = kCancelled, .status = STATUSCODE::Cancelled, .returns = true},
  };
  return cases;
}

class RaidVerdict : public RaidRunTest, public ::testing::WithParamInterface<RaidCase> {};

TEST_P(RaidVerdict, RecordsItsRow) {
  const RaidCase& c = GetParam();
  sim::Machine machine = sim::Machine::Default();
  c.shape(machine);
  InstallVolume(machine);
  platform::WriteWholeFile(u"disk_results_RAID_0.xml", "<DiskTestResults/>");  // a left-over file, never read

  RunTestCallback callback;
  if (c.cancelAt33)
    callback = [this](CallbackData& data) {
      if (data.PercentageComplete == 33) wrapper_.SetCancelFlag(true);
    };
  const Outcome outcome = Run(0, std::u16string(kVolumeId), callback);

  ExpectVerdict(outcome, c.results, {0, kVolumeId, u"", c.results, c.status});
  EXPECT_EQ(outcome.returned, c.returns);
  EXPECT_EQ(outcome.cancelSet, c.cancelAt33);
  EXPECT_FALSE(platform::FileExists(u"disk_smart_data.txt"));
  for (const std::string& line : outcome.console) EXPECT_EQ(line.find("DST In Progress"), std::string::npos) << line;
}

INSTANTIATE_TEST_SUITE_P(Rows, RaidVerdict, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<RaidCase>& info) { return std::string(info.param.name); });

// The checks report on the calling thread while the lock is held; the host
// sees the announcement, then 33, 66 and 99.
TEST_F(RaidRunTest, ProgressArrivesOnTheCallingThreadUnderTheLock) {
  InstallVolume(sim::Machine::Default());
  struct Seen {
    int percent;
    bool lockFree;
    bool onTestThread;
  };
  std::vector<Seen> seen;
  const std::thread::id testThread = std::this_thread::get_id();
  const Outcome outcome = Run(1, std::u16string(kVolumeId), [&](CallbackData& data) {
    seen.push_back({data.PercentageComplete, LockIsFree(), std::this_thread::get_id() == testThread});
  });
  ExpectVerdict(outcome, kPassed, {1, kVolumeId, u"", kPassed, STATUSCODE::Passed});
  ASSERT_EQ(seen.size(), 4u);
  const int percents[] = {0, 33, 66, 99};
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].percent, percents[i]);
    EXPECT_EQ(seen[i].lockFree, i == 0) << "call " << i;
    EXPECT_TRUE(seen[i].onTestThread) << "call " << i;
  }
  EXPECT_EQ(DiagWrapper::cbd()->TestName, u"Storage - Long DST Test");
}

// An error of the sibling PCIe wrapper is a platform error: it leaves the
// checks and RunTest, with the lock released and no verdict recorded.
TEST_F(RaidRunTest, PlatformErrorOfTheChecksPassesToTheCaller) {
  sim::Machine machine = sim::Machine::Default();
  machine.pcie.throwFrom = "construct";
  InstallVolume(machine);
  try {
    wrapper_testing::Captured([&] { wrapper_.RunTest(0, std::u16string(kVolumeId), {}); });
    ADD_FAILURE() << "no error";
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.kind(), platform::PlatformError::Kind::Library) << error.message();
  }
  EXPECT_TRUE(LockIsFree());
  EXPECT_EQ(wrapper_.TestResults, u"");
  EXPECT_TRUE(wrapper_.GetResultList()->empty());
}

}  // namespace
