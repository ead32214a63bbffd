// The device node check over the simulated machine's device nodes: which
// node matches, which states fail, the console lines, and the failures of
// each call.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/devnode.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sim/machine.h"
#include "platform/utf.h"
#include "smart/storage_diag.h"
#include "tests/raid/raid_fixture.h"

namespace {

using raid_testing::kVolumeId;
using raid_testing::kVolumeId16;

constexpr std::uint32_t kStarted = 0x0180200A;

sim::DeviceNode Node(std::string instanceId, std::uint32_t problem = 0, std::uint32_t status = kStarted) {
  return {std::move(instanceId), status, problem, {}};
}

std::string Seen(const std::string& instanceId, const std::u16string& deviceId = kVolumeId16) {
  return "device instance id " + instanceId + ", input id " + platform::ToUtf8(deviceId) + "\n";
}

const std::string kChecking = "StorageDeviceNodeStatusCheck: checking node status\n";
const std::string kOtherId = "USBSTOR\\DISK&VEN_RUVEX&PROD_PORTABLE_SSD&REV_1.00\\RX1T0042A7&0";

struct NodeCase {
  const char* name;
  std::vector<sim::DeviceNode> nodes;
  std::int32_t expected;
  std::string printed;
  std::u16string deviceId = kVolumeId16;
};

void PrintTo(const NodeCase& c, std::ostream* out) { *out << c.name; }

class DeviceNodeCheck : public raid_testing::RaidTest, public ::testing::WithParamInterface<NodeCase> {
 protected:
  void InstallNodes(std::vector<sim::DeviceNode> nodes, std::optional<std::uint32_t> listError = std::nullopt) {
    sim::Machine machine = raid_testing::MachineWith({});
    machine.extraDeviceNodes = std::move(nodes);
    machine.deviceNodeListError = listError;
    Install(machine);
  }

  std::int32_t Check(const std::u16string& deviceId) {
    std::int32_t result = -1;
    printed_ = Printed([&] { result = CStorageDiag().StorageDeviceNodeStatusCheck(deviceId.c_str()); });
    return result;
  }

  std::string printed_;
};

TEST_P(DeviceNodeCheck, JudgesTheMatchingNode) {
  InstallNodes(GetParam().nodes);
  EXPECT_EQ(Check(GetParam().deviceId), GetParam().expected);
  EXPECT_EQ(printed_, GetParam().printed);
}

std::string OneMatch() { return Seen(kVolumeId) + kChecking; }

INSTANTIATE_TEST_SUITE_P(
    States, DeviceNodeCheck,
    ::testing::Values(NodeCase{"Started", {Node(kVolumeId)}, 1, OneMatch()},
                      NodeCase{"Disabled", {Node(kVolumeId, 22)}, 0, OneMatch()},
                      NodeCase{"HardwareDisabled", {Node(kVolumeId, 29)}, 0, OneMatch()},
                      NodeCase{"DriverFailedToLoad", {Node(kVolumeId, 39)}, 0, OneMatch()},
                      NodeCase{"OtherProblem10", {Node(kVolumeId, 10)}, 1, OneMatch()},
                      NodeCase{"OtherProblem28", {Node(kVolumeId, 28)}, 1, OneMatch()},
                      NodeCase{"HiddenFromTheDeviceManager", {Node(kVolumeId, 0, kStarted | 0x40000000)}, 0, OneMatch()},
                      NodeCase{"HasProblemBitAlone", {Node(kVolumeId, 0, kStarted | 0x400)}, 1, OneMatch()},
                      NodeCase{"EveryOtherBit", {Node(kVolumeId, 0, ~0x40000000u)}, 1, OneMatch()}),
    [](const ::testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Matching, DeviceNodeCheck,
    ::testing::Values(
        NodeCase{"NoNodes", {}, 1, ""},
        NodeCase{"OnlyOtherNodes", {Node(kOtherId, 22)}, 1, Seen(kOtherId)},
        NodeCase{"OtherLetterCase",
                 {Node(kVolumeId, 22)},
                 1,
                 Seen(kVolumeId, u"scsi\\disk&ven_vesk&prod_raid_1_volume\\4&3a4b5c6d&0&000100"),
                 u"scsi\\disk&ven_vesk&prod_raid_1_volume\\4&3a4b5c6d&0&000100"},
        NodeCase{"DeviceIdWithSpaces", {Node(kVolumeId, 22)}, 1, Seen(kVolumeId, u" " + kVolumeId16 + u" "),
                 u" " + kVolumeId16 + u" "},
        NodeCase{"InstanceIdWithSpaces", {Node(kVolumeId + " ", 22)}, 1, Seen(kVolumeId + " ")},
        // Every node is enumerated; a later match decides.
        NodeCase{"FailingThenStarted",
                 {Node(kVolumeId, 22), Node(kOtherId), Node(kVolumeId)},
                 1,
                 OneMatch() + Seen(kOtherId) + OneMatch()},
        NodeCase{"StartedThenFailing", {Node(kVolumeId), Node(kVolumeId, 39)}, 0, OneMatch() + OneMatch()}),
    [](const ::testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

sim::DeviceNode Failing(sim::DeviceNode node, const char* call, std::uint32_t code) {
  node.failures[call] = code;
  return node;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, DeviceNodeCheck,
    ::testing::Values(
        // A node whose id cannot be read is skipped without a line.
        NodeCase{"UnreadableInstanceId", {Failing(Node(kVolumeId, 22), "propertyRead", 13)}, 1, ""},
        NodeCase{"UnreadableThenReadable",
                 {Failing(Node(kOtherId), "propertyRead", 13), Node(kVolumeId, 22)},
                 0,
                 OneMatch()},
        // An id longer than the 512-byte buffer holds cannot be read.
        NodeCase{"InstanceIdTooLong", {Node(std::string(256, 'X'), 22)}, 1, "", std::u16string(256, u'X')},
        NodeCase{"LongestInstanceId", {Node(std::string(255, 'X'), 22)}, 0,
                 Seen(std::string(255, 'X'), std::u16string(255, u'X')) + kChecking, std::u16string(255, u'X')},
        // A failed status query leaves the result as it stood.
        NodeCase{"StatusQueryFails", {Failing(Node(kVolumeId, 22), "statusQuery", 0x0D)}, 1, OneMatch()},
        NodeCase{"StatusQueryFailsAfterAFailure",
                 {Node(kVolumeId, 22), Failing(Node(kVolumeId), "statusQuery", 0x0D)},
                 0,
                 OneMatch() + OneMatch()}),
    [](const ::testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

class DeviceNodeList : public DeviceNodeCheck {};

TEST_F(DeviceNodeList, WithoutAListOfDiskDrivesItPassesSilently) {
  InstallNodes({Node(kVolumeId, 22)}, 5);
  EXPECT_EQ(Check(kVolumeId16), 1);
  EXPECT_EQ(printed_, "");
}

TEST_F(DeviceNodeList, ReadsTheDevicesOwnNodes) {
  sim::Device volume = raid_testing::Volume("volume", kVolumeId, 3);
  volume.deviceNode.problem = 22;
  Install(raid_testing::MachineWith({volume}));
  EXPECT_EQ(Check(kVolumeId16), 0);
  EXPECT_EQ(printed_, OneMatch());
}

// An error while the check runs (here: a machine that cannot be read) is
// written out, and the check returns what it had.
TEST_F(DeviceNodeList, AnErrorInsideTheCheckIsWrittenOut) {
  platform::WriteWholeFile(u"broken.json", "{");
  std::u16string previous;
  const bool hadVariable = platform::GetEnvironmentVariableW(sim::kMachineVariable, &previous) != 0;
  sim::ResetMachine();
  const std::u16string path = platform::JoinPath(work_.path(), u"broken.json");
  platform::SetEnvironmentVariableW(sim::kMachineVariable, path.c_str());
  std::int32_t result = Check(kVolumeId16);
  platform::SetEnvironmentVariableW(sim::kMachineVariable, hadVariable ? previous.c_str() : nullptr);
  EXPECT_EQ(result, 1);
  EXPECT_NE(printed_.find("broken.json"), std::string::npos) << printed_;
  EXPECT_EQ(printed_.find('\n'), printed_.size() - 1) << "one line: " << printed_;
}

// On every backend (under wine: the system's own disk drives, if any) a
// device id that no drive has passes, and the list is released.
class DeviceNodeCheckOfTheSystem : public raid_testing::RaidTest {};

TEST_F(DeviceNodeCheckOfTheSystem, PassesForADeviceIdThatNoDriveHas) {
  std::int32_t result = -1;
  std::string printed = Printed([&] { result = CStorageDiag().StorageDeviceNodeStatusCheck(u"NO\\SUCH\\DRIVE\\0"); });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(printed.find(kChecking), std::string::npos) << printed;
}

}  // namespace
