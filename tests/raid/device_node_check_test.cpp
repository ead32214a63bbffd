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

// The status a node gets unless a case gives another. It has neither 0x40000000 nor 0x400 set, so
// the cases can add each of them on its own.
constexpr std::uint32_t kStarted = 0x0180200A;

// The problem comes before the status here, but after it in the node. Both are plain 32-bit
// numbers, so a mix-up would still compile.
sim::DeviceNode Node(std::string instanceId, std::uint32_t problem = 0, std::uint32_t status = kStarted) {
  return {std::move(instanceId), status, problem, {}};
}

// The line expected for each node whose id could be read, whether it matches or not. Both ids
// appear exactly as given, with their spaces and letter case.
std::string Seen(const std::string& instanceId, const std::u16string& deviceId = kVolumeId16) {
  return "device instance id " + instanceId + ", input id " + platform::ToUtf8(deviceId) + "\n";
}

// Printed after a node's own line and only when its id matches, so its presence shows that a match
// was found.
const std::string kChecking = "StorageDeviceNodeStatusCheck: checking node status\n";
const std::string kOtherId = "USBSTOR\\DISK&VEN_RUVEX&PROD_PORTABLE_SSD&REV_1.00\\RX1T0042A7&0";

struct NodeCase {
  const char* name;
  std::vector<sim::DeviceNode> nodes;
  // 1 when the check passes, 0 when it fails.
  std::int32_t expected;
  std::string printed;
  // Stands last and has a default, so a case names it only when it looks for another id.
  std::u16string deviceId = kVolumeId16;
};

void PrintTo(const NodeCase& c, std::ostream* out) { *out << c.name; }

// The parameter comes in through WithParamInterface because the fixture already derives from
// GoogleTest's Test; TestWithParam would bring in that base a second time.
class DeviceNodeCheck : public raid_testing::RaidTest, public ::testing::WithParamInterface<NodeCase> {
 protected:
  // The machine is built without devices, so the given nodes are the only ones the check meets. A
  // listError makes the listing itself fail, whatever nodes are there.
  void InstallNodes(std::vector<sim::DeviceNode> nodes, std::optional<std::uint32_t> listError = std::nullopt) {
    sim::Machine machine = raid_testing::MachineWith({});
    machine.extraDeviceNodes = std::move(nodes);
    machine.deviceNodeListError = listError;
    Install(machine);
  }

  std::int32_t Check(const std::u16string& deviceId) {
    // -1 is neither verdict, so a result that was never assigned cannot pass for one.
    std::int32_t result = -1;
    printed_ = Printed([&] { result = CStorageDiag().StorageDeviceNodeStatusCheck(deviceId.c_str()); });
    return result;
  }

  // What the latest Check wrote; the next call replaces it.
  std::string printed_;
};

TEST_P(DeviceNodeCheck, JudgesTheMatchingNode) {
  InstallNodes(GetParam().nodes);
  EXPECT_EQ(Check(GetParam().deviceId), GetParam().expected);
  EXPECT_EQ(printed_, GetParam().printed);
}

// The output for one node with the default id. It is the same for a passing and a failing node, so
// only the returned value tells them apart.
std::string OneMatch() { return Seen(kVolumeId) + kChecking; }

// Problem codes 22, 29 and 39 fail, while 10 and 28 pass. Of the status only 0x40000000 counts:
// 0x4180200A fails although the problem is 0, and 0xBFFFFFFF, with every bit but that one, passes.
INSTANTIATE_TEST_SUITE_P(
    States, DeviceNodeCheck,
    ::testing::Values(
        NodeCase{.name = "Started", .nodes = {Node(kVolumeId)}, .expected = 1, .printed = OneMatch()},
        NodeCase{.name = "Disabled", .nodes = {Node(kVolumeId, 22)}, .expected = 0, .printed = OneMatch()},
        NodeCase{.name = "HardwareDisabled", .nodes = {Node(kVolumeId, 29)}, .expected = 0, .printed = OneMatch()},
        NodeCase{.name = "DriverFailedToLoad", .nodes = {Node(kVolumeId, 39)}, .expected = 0, .printed = OneMatch()},
        NodeCase{.name = "OtherProblem10", .nodes = {Node(kVolumeId, 10)}, .expected = 1, .printed = OneMatch()},
        NodeCase{.name = "OtherProblem28", .nodes = {Node(kVolumeId, 28)}, .expected = 1, .printed = OneMatch()},
        NodeCase{.name = "HiddenFromTheDeviceManager",
                 .nodes = {Node(kVolumeId, 0, kStarted | 0x40000000)},
                 .expected = 0,
                 .printed = OneMatch()},
        NodeCase{.name = "HasProblemBitAlone",
                 .nodes = {Node(kVolumeId, 0, kStarted | 0x400)},
                 .expected = 1,
                 .printed = OneMatch()},
        NodeCase{.name = "EveryOtherBit",
                 .nodes = {Node(kVolumeId, 0, ~0x40000000u)},
                 .expected = 1,
                 .printed = OneMatch()}),
    [](const ::testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

// Ids must be equal to the character. The near misses carry problem 22, so a looser comparison
// would return 0 instead of 1. The result starts at 1 and each match overwrites it: problem 22
// sets 0 and the later started node sets 1 again, while the reverse order ends at 0.
INSTANTIATE_TEST_SUITE_P(
    Matching, DeviceNodeCheck,
    ::testing::Values(
        NodeCase{.name = "NoNodes", .nodes = {}, .expected = 1, .printed = ""},
        NodeCase{.name = "OnlyOtherNodes", .nodes = {Node(kOtherId, 22)}, .expected = 1, .printed = Seen(kOtherId)},
        NodeCase{.name = "OtherLetterCase",
                 .nodes = {Node(kVolumeId, 22)},
                 .expected = 1,
                 .printed = Seen(kVolumeId, u"scsi\\disk&ven_vesk&prod_raid_1_volume\\4&3a4b5c6d&0&000100"),
                 .deviceId = u"scsi\\disk&ven_vesk&prod_raid_1_volume\\4&3a4b5c6d&0&000100"},
        NodeCase{.name = "DeviceIdWithSpaces",
                 .nodes = {Node(kVolumeId, 22)},
                 .expected = 1,
                 .printed = Seen(kVolumeId, u" " + kVolumeId16 + u" "),
                 .deviceId = u" " + kVolumeId16 + u" "},
        NodeCase{.name = "InstanceIdWithSpaces",
                 .nodes = {Node(kVolumeId + " ", 22)},
                 .expected = 1,
                 .printed = Seen(kVolumeId + " ")},
        // Every node is enumerated; a later match decides.
        NodeCase{.name = "FailingThenStarted",
                 .nodes = {Node(kVolumeId, 22), Node(kOtherId), Node(kVolumeId)},
                 .expected = 1,
                 .printed = OneMatch() + Seen(kOtherId) + OneMatch()},
        NodeCase{.name = "StartedThenFailing",
                 .nodes = {Node(kVolumeId), Node(kVolumeId, 39)},
                 .expected = 0,
                 .printed = OneMatch() + OneMatch()}),
    [](const ::testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

// Works on its own copy of the node and makes the named call on it fail with the code. The cases
// use "propertyRead" for the id and "statusQuery" for the state.
sim::DeviceNode Failing(sim::DeviceNode node, const char* call, std::uint32_t code) {
  node.failures[call] = code;
  return node;
}

// The limit counts the closing NUL: 255 characters take 256 units of two bytes, exactly 512, while
// 256 characters would need 514. A failing status query still leaves both lines in the output, as
// they are written before it. The result stays at 1 if nothing had failed yet, or at the 0 of an
// earlier node.
INSTANTIATE_TEST_SUITE_P(
    Failures, DeviceNodeCheck,
    ::testing::Values(
        // A node whose id cannot be read is skipped without a line.
        NodeCase{.name = "UnreadableInstanceId",
                 .nodes = {Failing(Node(kVolumeId, 22), "propertyRead", 13)},
                 .expected = 1,
                 .printed = ""},
        NodeCase{.name = "UnreadableThenReadable",
                 .nodes = {Failing(Node(kOtherId), "propertyRead", 13), Node(kVolumeId, 22)},
                 .expected = 0,
                 .printed = OneMatch()},
        // An id longer than the 512-byte buffer holds cannot be read.
        NodeCase{.name = "InstanceIdTooLong",
                 .nodes = {Node(std::string(256, 'X'), 22)},
                 .expected = 1,
                 .printed = "",
                 .deviceId = std::u16string(256, u'X')},
        NodeCase{.name = "LongestInstanceId",
                 .nodes = {Node(std::string(255, 'X'), 22)},
                 .expected = 0,
                 .printed = Seen(std::string(255, 'X'), std::u16string(255, u'X')) + kChecking,
                 .deviceId = std::u16string(255, u'X')},
        // A failed status query leaves the result as it stood.
        NodeCase{.name = "StatusQueryFails",
                 .nodes = {Failing(Node(kVolumeId, 22), "statusQuery", 0x0D)},
                 .expected = 1,
                 .printed = OneMatch()},
        NodeCase{.name = "StatusQueryFailsAfterAFailure",
                 .nodes = {Node(kVolumeId, 22), Failing(Node(kVolumeId), "statusQuery", 0x0D)},
                 .expected = 0,
                 .printed = OneMatch() + OneMatch()}),
    [](const ::testing::TestParamInfo<NodeCase>& info) { return std::string(info.param.name); });

// Shares the helpers under a suite name of its own. These tests run without a parameter, so they
// must not call GetParam.
class DeviceNodeList : public DeviceNodeCheck {};

TEST_F(DeviceNodeList, WithoutAListOfDiskDrivesItPassesSilently) {
  // The node would fail the check if it were reached, so a result of 1 shows that it was not.
  InstallNodes({Node(kVolumeId, 22)}, 5);
  EXPECT_EQ(Check(kVolumeId16), 1);
  EXPECT_EQ(printed_, "");
}

TEST_F(DeviceNodeList, ReadsTheDevicesOwnNodes) {
  sim::Device volume = raid_testing::Volume("volume", kVolumeId, 3);
  // The node belongs to the device itself and does not come from the extra nodes, so this test
  // installs its machine directly.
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
  // Remembers whether the variable was set, so that the end of the test can tell restoring a value
  // from removing the variable.
  const bool hadVariable = platform::GetEnvironmentVariableW(sim::kMachineVariable, &previous) != 0;
  sim::ResetMachine();
  const std::u16string path = platform::JoinPath(WorkFolder(), u"broken.json");
  platform::SetEnvironmentVariableW(sim::kMachineVariable, path.c_str());
  std::int32_t result = Check(kVolumeId16);
  // Restored before the expectations, so the tests that follow find the old setting whatever the
  // outcome. Null stands for a variable that was not set before.
  platform::SetEnvironmentVariableW(sim::kMachineVariable, hadVariable ? previous.c_str() : nullptr);
  EXPECT_EQ(result, 1);
  EXPECT_NE(printed_.find("broken.json"), std::string::npos) << printed_;
  // The first line break is also the last character, so there is exactly one line. An empty text
  // would satisfy this comparison too, but the search for the file name above rules that out.
  EXPECT_EQ(printed_.find('\n'), printed_.size() - 1) << "one line: " << printed_;
}

// On every backend (under wine: the system's own disk drives, if any) a
// device id that no drive has passes, and the list is released.
class DeviceNodeCheckOfTheSystem : public raid_testing::RaidTest {};

TEST_F(DeviceNodeCheckOfTheSystem, PassesForADeviceIdThatNoDriveHas) {
  std::int32_t result = -1;
  std::string printed = Printed([&] { result = CStorageDiag().StorageDeviceNodeStatusCheck(u"NO\\SUCH\\DRIVE\\0"); });
  EXPECT_EQ(result, 1);
  // The drives of a real system are not known here, so the lines for them cannot be compared. The
  // test only requires that none of them was taken for a match.
  EXPECT_EQ(printed.find(kChecking), std::string::npos) << printed;
}

}  // namespace
