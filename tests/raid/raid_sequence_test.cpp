// The RAID test sequence over the simulated machine (the PCIe check through
// the machine's own sibling wrapper): the order of the checks, the progress
// after each, the cancel point after each report, and errors of a check.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/census.h"
#include "platform/errors.h"
#include "platform/sim/machine.h"
#include "platform/test_state.h"
#include "smart/storage_diag.h"
#include "tests/raid/raid_fixture.h"
#include "tests/support/runner_flags.h"

namespace {

using raid_testing::kVolumeId;
using raid_testing::kVolumeId16;

// The progress callback is a plain function, so what it saw is kept here.
// It sets the cancel flag when it is handed cancelAt: the sequence reads
// the flag only at its cancel point after that report, so a cancel that
// arrives at any time during the step behaves exactly so.
struct Progress {
  static inline std::vector<std::int32_t> seen;
  static inline std::optional<std::int32_t> cancelAt;
  static void Report(std::int32_t percent) {
    seen.push_back(percent);
    if (cancelAt && *cancelAt == percent) Diagnostic::_cancel.store(true);
  }
};

enum class Failing { None, Pcie, Volume, Node };

sim::Machine MachineFailing(Failing failing) {
  sim::Device volume = raid_testing::Volume("volume", kVolumeId, 3);
  if (failing == Failing::Volume) volume.diskDrive.properties["Status"] = std::string("Degraded");
  if (failing == Failing::Node) volume.deviceNode.problem = 22;
  sim::Machine machine = raid_testing::MachineWith({volume});
  if (failing == Failing::Pcie) machine.pcie.devices[0].messages = {raid_testing::kHealthy, raid_testing::kDegraded};
  return machine;
}

struct SequenceCase {
  const char* name;
  Failing failing;
  std::optional<std::int32_t> cancelAt = std::nullopt;  // the report after which the host cancels
  std::int32_t expected;
  std::vector<std::int32_t> progress;
};

void PrintTo(const SequenceCase& c, std::ostream* out) { *out << c.name; }

class RaidSequence : public raid_testing::RaidTest, public ::testing::WithParamInterface<SequenceCase> {
 protected:
  void SetUp() override {
    RaidTest::SetUp();
    Progress::seen.clear();
    Progress::cancelAt.reset();
  }
  void ResetProcessState() override {
    RaidTest::ResetProcessState();
    testing_support::ClearRunnerFlags();
  }

  // Runs the sequence; notes whether the volume check (the one WMI query)
  // and the node check (its console lines) ran.
  std::int32_t Run(Diagnostic::ProgressCallback progress) {
    const std::uint64_t queries = platform::WmiQueryCount();
    std::int32_t result = -1;
    printed_ = Printed([&] { result = CStorageDiag().RunRaidStorageTests(kVolumeId16.c_str(), progress); });
    volumeChecked_ = platform::WmiQueryCount() != queries;
    nodeChecked_ = printed_.find("device instance id ") != std::string::npos;
    return result;
  }

  std::string printed_;
  bool volumeChecked_ = false;
  bool nodeChecked_ = false;
};

TEST_P(RaidSequence, RunsTheChecksInOrderWithProgressAndCancelPoints) {
  const SequenceCase& c = GetParam();
  Install(MachineFailing(c.failing));
  Progress::cancelAt = c.cancelAt;
  EXPECT_EQ(Run(&Progress::Report), c.expected);
  EXPECT_EQ(Progress::seen, c.progress);
  // Each check runs only when the one before it let the sequence go on.
  EXPECT_EQ(volumeChecked_, c.progress.size() >= 2);
  EXPECT_EQ(nodeChecked_, c.progress.size() == 3);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, RaidSequence,
    ::testing::Values(
        SequenceCase{.name = "AllPass", .failing = Failing::None, .expected = 1, .progress = {33, 66, 99}},
        SequenceCase{.name = "PcieFails", .failing = Failing::Pcie, .expected = 0, .progress = {33}},
        SequenceCase{.name = "VolumeFails", .failing = Failing::Volume, .expected = 0, .progress = {33, 66}},
        SequenceCase{.name = "NodeFails", .failing = Failing::Node, .expected = 0, .progress = {33, 66, 99}},
        SequenceCase{.name = "CancelDuringStep1", .failing = Failing::None, .cancelAt = 33, .expected = 2,
                     .progress = {33}},
        SequenceCase{.name = "CancelDuringStep1ThatFails", .failing = Failing::Pcie, .cancelAt = 33, .expected = 2,
                     .progress = {33}},
        SequenceCase{.name = "CancelDuringStep2", .failing = Failing::None, .cancelAt = 66, .expected = 2,
                     .progress = {33, 66}},
        SequenceCase{.name = "CancelDuringStep2ThatFails", .failing = Failing::Volume, .cancelAt = 66, .expected = 2,
                     .progress = {33, 66}},
        SequenceCase{.name = "CancelDuringStep3ThatFails", .failing = Failing::Node, .cancelAt = 99, .expected = 2,
                     .progress = {33, 66, 99}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

class RaidSequenceRun : public RaidSequence {};

// Without a progress function the sequence gives the same results.
TEST_F(RaidSequenceRun, GivesTheSameResultsWithoutProgress) {
  struct Case {
    Failing failing;
    bool cancelled;
    std::int32_t expected;
    int checksRun;
  };
  const Case cases[] = {{.failing = Failing::None, .cancelled = false, .expected = 1, .checksRun = 3},
                        {.failing = Failing::Pcie, .cancelled = false, .expected = 0, .checksRun = 1},
                        {.failing = Failing::Volume, .cancelled = false, .expected = 0, .checksRun = 2},
                        {.failing = Failing::Node, .cancelled = false, .expected = 0, .checksRun = 3},
                        {.failing = Failing::None, .cancelled = true, .expected = 2, .checksRun = 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.failing));
    Install(MachineFailing(c.failing));
    Diagnostic::_cancel.store(c.cancelled);
    EXPECT_EQ(Run(nullptr), c.expected);
    EXPECT_EQ(volumeChecked_, c.checksRun >= 2);
    EXPECT_EQ(nodeChecked_, c.checksRun == 3);
  }
}

// A cancel does not interrupt a check: one set before the sequence starts
// is seen after the first check and its report.
TEST_F(RaidSequenceRun, ACancelSetBeforehandIsSeenAfterTheFirstCheck) {
  Install(MachineFailing(Failing::None));
  Diagnostic::_cancel.store(true);
  EXPECT_EQ(Run(&Progress::Report), 2);
  EXPECT_EQ(Progress::seen, std::vector<std::int32_t>{33});
  EXPECT_FALSE(volumeChecked_);
}

// An error of the PCIe or the volume check leaves the sequence before that
// step's report; the later checks do not run.
TEST_F(RaidSequenceRun, AnErrorOfTheFirstCheckLeavesWithoutReport) {
  sim::Machine machine = MachineFailing(Failing::None);
  machine.pcie.throwFrom = "RunTest";
  Install(machine);
  const std::uint64_t queries = platform::WmiQueryCount();
  EXPECT_THROW(CStorageDiag().RunRaidStorageTests(kVolumeId16.c_str(), &Progress::Report), platform::PlatformError);
  EXPECT_TRUE(Progress::seen.empty());
  EXPECT_EQ(platform::WmiQueryCount(), queries);
}

TEST_F(RaidSequenceRun, AnErrorOfTheVolumeCheckLeavesAfterTheFirstReport) {
  sim::Machine machine = MachineFailing(Failing::Node);
  machine.failingWmiQueries["Win32_DiskDrive"] = "Provider failure";
  Install(machine);
  try {
    printed_ = Printed([&] { CStorageDiag().RunRaidStorageTests(kVolumeId16.c_str(), &Progress::Report); });
    FAIL() << "no error";
  } catch (const platform::PlatformError& error) {
    EXPECT_EQ(error.kind(), platform::PlatformError::Kind::Wmi);
  }
  EXPECT_EQ(Progress::seen, std::vector<std::int32_t>{33});
  EXPECT_EQ(printedBeforeError_.find("device instance id "), std::string::npos) << "the node check ran";
}

}  // namespace
