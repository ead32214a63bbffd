// The device node service: the SetupAPI list calls and the node status
// query, on every backend (under wine the system lists its own disk drives,
// or none), and what the sim backend answers from the simulated machine.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/census.h"
#include "platform/devnode.h"
#include "platform/process.h"
#include "platform/sim/machine.h"
#include "platform/unique_device_info_list.h"
#include "platform/utf.h"
#include "tests/raid/raid_fixture.h"

namespace {

using namespace platform;

// Opens SetupAPI lists of disk drives, reads each record's instance id and node status, and checks
// how lists and records are refused once misused or destroyed. EnumerateDiskDrives carries the
// ordinary path: open the list, step an index until the enumeration ends, query each record,
// destroy the list. A record has to be filled by the enumeration before its id or status can be
// asked for, because both calls identify the device through it. Tests compare
// OpenDeviceInfoLists() with the fixture's lists_ to see that no list stays open. The simulated
// tests install a machine first and then expect exact answers from it.
struct Node {
  std::u16string instanceId;
  ULONG status = 0;
  ULONG problem = 0;
};

HDEVINFO DiskDrives() { return SetupDiGetClassDevsW(&GUID_DEVCLASS_DISKDRIVE, nullptr, nullptr, DIGCF_PRESENT); }

// SetupAPI reads cbSize before it fills a record, so the size must be set first; a record left all
// zero is refused with ERROR_INVALID_USER_BUFFER.
SP_DEVINFO_DATA Record() {
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  return device;
}

// Gives nullopt when the property read fails and makes no further call on that path, so a caller
// can still read the failure from GetLastError.
std::optional<std::u16string> InstanceIdOf(HDEVINFO list, const SP_DEVINFO_DATA& device) {
  char16_t buffer[512] = {};
  DEVPROPTYPE type = 0;
  DWORD required = 0;
  if (!SetupDiGetDevicePropertyW(list, &device, &DEVPKEY_Device_InstanceId, &type, reinterpret_cast<BYTE*>(buffer),
                                 512, &required, 0))
    return std::nullopt;
  EXPECT_EQ(type, DEVPROP_TYPE_STRING);
  std::u16string id(buffer);
  // The required size counts bytes and includes the terminator: the 11 characters of SCSI\DISK&B
  // need (11 + 1) * 2 = 24.
  EXPECT_EQ(required, (id.size() + 1) * sizeof(char16_t));
  return id;
}

// Every present disk drive with its node status, in enumeration order.
std::vector<Node> EnumerateDiskDrives() {
  std::vector<Node> nodes;
  HDEVINFO list = DiskDrives();
  EXPECT_NE(list, INVALID_HANDLE_VALUE) << "last error " << GetLastError();
  // A failed EXPECT does not leave the function, and ASSERT cannot be used in one that returns a
  // value, so the return is written out.
  if (list == INVALID_HANDLE_VALUE) return nodes;
  for (DWORD index = 0;; ++index) {
    // A fresh record for each index keeps cbSize set and carries nothing over from the previous
    // device.
    SP_DEVINFO_DATA device = Record();
    // The end of the list shows up as a failed call. Only the last error tells it from a real
    // failure, so it is checked before anything else can overwrite it.
    if (!SetupDiEnumDeviceInfo(list, index, &device)) {
      EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
      break;
    }
    EXPECT_EQ(device.ClassGuid, GUID_DEVCLASS_DISKDRIVE);
    Node node;
    // A node whose id cannot be read still gets an entry, so positions in the result keep matching
    // the enumeration index.
    node.instanceId = InstanceIdOf(list, device).value_or(u"?");
    // The status query takes the DevInst that the enumeration stored in the record; it does not
    // take the list.
    EXPECT_EQ(CM_Get_DevNode_Status(&node.status, &node.problem, device.DevInst, 0), CR_SUCCESS);
    nodes.push_back(node);
  }
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
  return nodes;
}

class DeviceNodeService : public raid_testing::RaidTest {};

TEST_F(DeviceNodeService, ListsThePresentDiskDrivesAndReleasesTheList) {
  std::vector<Node> nodes = EnumerateDiskDrives();
  for (const Node& node : nodes) EXPECT_FALSE(node.instanceId.empty());
  // The helper has already destroyed its list, so the count must be back at the fixture's starting
  // value, even if no drive was found.
  EXPECT_EQ(OpenDeviceInfoLists(), lists_);
}

TEST_F(DeviceNodeService, OwnedListIsDestroyedWhenItsOwnerGoes) {
  const HDEVINFO list = DiskDrives();
  ASSERT_NE(list, INVALID_DEVINFO_VALUE) << "last error " << GetLastError();
  {
    UniqueDeviceInfoList owner(list);
    // The owner takes over the list that is already open and opens none itself, so the count is
    // one above the start, not two.
    EXPECT_EQ(OpenDeviceInfoLists(), lists_ + 1);
  }
  EXPECT_EQ(OpenDeviceInfoLists(), lists_);
  // The owner's destructor ran at the closing brace, so a second destroy has to fail. This shows
  // that the handle itself was released, not just that the count went down.
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(list)) << "destroyed twice";
  // An owner built from the invalid value tests as false, so callers can wrap the result first and
  // check it afterwards.
  EXPECT_FALSE(UniqueDeviceInfoList(INVALID_DEVINFO_VALUE));
}

TEST_F(DeviceNodeService, RefusesRecordsAndListsItDidNotHandOut) {
  HDEVINFO list = DiskDrives();
  ASSERT_NE(list, INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenDeviceInfoLists(), lists_ + 1);

  // Zero initialised on purpose, without Record(), so that cbSize is 0.
  SP_DEVINFO_DATA unsized{};
  EXPECT_FALSE(SetupDiEnumDeviceInfo(list, 0, &unsized));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
  SP_DEVINFO_DATA device = Record();
  // With a properly sized record, an index past the last device reports the end of the list and
  // not a bad buffer.
  EXPECT_FALSE(SetupDiEnumDeviceInfo(list, 100000, &device));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);

  SP_DEVINFO_DATA first = Record();
  // The system may list no drive at all, so the property check runs only if there is a first
  // record.
  if (SetupDiEnumDeviceInfo(list, 0, &first)) {
    // Too small a buffer: the size the id needs, and the id's type.
    BYTE tiny[2] = {};
    DEVPROPTYPE type = 0;
    DWORD required = 0;
    // Two bytes hold a single char16_t, which the terminator alone would fill, so an id of one
    // character or more cannot fit.
    EXPECT_FALSE(SetupDiGetDevicePropertyW(list, &first, &DEVPKEY_Device_InstanceId, &type, tiny, sizeof tiny,
                                           &required, 0));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_GT(required, sizeof tiny);
  }

  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
  EXPECT_EQ(OpenDeviceInfoLists(), lists_);
  // A destroyed list is gone for every call.
  device = Record();
  // The record is valid again here, so the error can only be about the destroyed list.
  EXPECT_FALSE(SetupDiEnumDeviceInfo(list, 0, &device));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(list));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(nullptr));

  ULONG status = 0;
  // The missing problem pointer decides the result: CR_INVALID_POINTER comes back whether or not a
  // node numbered 1 exists.
  EXPECT_EQ(CM_Get_DevNode_Status(&status, nullptr, 1, 0), CR_INVALID_POINTER);
}

// --- the simulated machine ---------------------------------------------------

class SimulatedDeviceNodes : public raid_testing::RaidTest {};

// Four nodes are set up and three are listed: the one that is not present drops out, the remaining
// devices keep their order, and the extra node follows them.
TEST_F(SimulatedDeviceNodes, EnumeratesTheDevicesNodesThenTheExtraOnes) {
  sim::Device volume = raid_testing::Volume("volume", raid_testing::kVolumeId, 3);
  volume.deviceNode.status = 0x0180200A | DN_NO_SHOW_IN_DM;
  volume.deviceNode.problem = 22;
  sim::Device hidden = raid_testing::Volume("hidden", "SCSI\\DISK&HIDDEN", 4);
  hidden.deviceNode.present = false;
  sim::Device renamed = raid_testing::Volume("renamed", "SCSI\\DISK&PNP", 5);
  // The node's own instance id takes precedence over the id the device was built with, so this
  // drive is listed as SCSI\DISK&NODE and not as SCSI\DISK&PNP.
  renamed.deviceNode.instanceId = "SCSI\\DISK&NODE";
  sim::Machine machine = raid_testing::MachineWith({volume, hidden, renamed});
  // This node belongs to no simulated device; it exists only in the device list.
  machine.extraDeviceNodes.push_back({"USBSTOR\\DISK&EXTRA", 0x01802000, 10, {}});
  Install(machine);

  std::vector<Node> nodes = EnumerateDiskDrives();
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[0].instanceId, raid_testing::kVolumeId16);
  EXPECT_EQ(nodes[0].status, 0x0180200Au | DN_NO_SHOW_IN_DM);
  EXPECT_EQ(nodes[0].problem, 22u);
  // Index 1 is the renamed drive, because the hidden one before it takes up no index.
  EXPECT_EQ(nodes[1].instanceId, u"SCSI\\DISK&NODE");
  // The test sets no status or problem on this drive, so these are the values a node has by
  // default.
  EXPECT_EQ(nodes[1].status, 0x0180200Au);
  EXPECT_EQ(nodes[1].problem, 0u);
  EXPECT_EQ(nodes[2].instanceId, u"USBSTOR\\DISK&EXTRA");
  EXPECT_EQ(nodes[2].problem, 10u);
}

// Failures apply per node and per call: the first node loses only its property read and the second
// only its status query, so each one's other call must still succeed.
TEST_F(SimulatedDeviceNodes, FailsTheCallsTheMachineNames) {
  sim::Device unreadable = raid_testing::Volume("unreadable", "SCSI\\DISK&A", 1);
  unreadable.deviceNode.failures = {{"propertyRead", 13}};
  sim::Device unqueried = raid_testing::Volume("unqueried", "SCSI\\DISK&B", 2);
  unqueried.deviceNode.failures = {{"statusQuery", CR_NO_SUCH_DEVNODE}};
  Install(raid_testing::MachineWith({unreadable, unqueried}));

  HDEVINFO list = DiskDrives();
  ASSERT_NE(list, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA first = Record();
  SP_DEVINFO_DATA second = Record();
  ASSERT_TRUE(SetupDiEnumDeviceInfo(list, 0, &first));
  ASSERT_TRUE(SetupDiEnumDeviceInfo(list, 1, &second));
  EXPECT_EQ(InstanceIdOf(list, first), std::nullopt);
  // The simulated failure code arrives unchanged as the last error, and has to be read before the
  // next call.
  EXPECT_EQ(GetLastError(), 13u);
  EXPECT_EQ(InstanceIdOf(list, second), u"SCSI\\DISK&B");
  ULONG status = 0;
  ULONG problem = 0;
  EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, first.DevInst, 0), CR_SUCCESS);
  EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, second.DevInst, 0), CR_NO_SUCH_DEVNODE);
  // Two nodes are listed, and the number after the second one's belongs to neither, so it is
  // answered as no such node.
  EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, second.DevInst + 1, 0), CR_NO_SUCH_DEVNODE);
  // The first node answered with flags 0 just above, so the refusal here is due to the flags value
  // 1 alone.
  EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, first.DevInst, 1), CR_INVALID_FLAG);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));

  sim::Machine noList = raid_testing::MachineWith({unreadable});
  // This fails the opening of the list itself, so there is no handle to destroy afterwards.
  noList.deviceNodeListError = 5;
  Install(noList);
  EXPECT_EQ(DiskDrives(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), 5u);
}

// A list shares the handle table with the kernel handles but is none:
// CloseHandle refuses it and leaves it whole. It stays the simulated
// machine's until destroyed, also once no machine is named any more.
TEST_F(SimulatedDeviceNodes, AListIsNoHandleAndKeepsToTheMachineThatMadeIt) {
  Install(raid_testing::MachineWith({raid_testing::Volume("volume", raid_testing::kVolumeId, 3)}));
  HDEVINFO list = DiskDrives();
  ASSERT_NE(list, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(list)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // The list is still open when its machine is taken away. The calls below must go by the list,
  // and would not find the volume if they asked for the machine now in force.
  sim::ResetMachine();
  SP_DEVINFO_DATA device = Record();
  ASSERT_TRUE(SetupDiEnumDeviceInfo(list, 0, &device));
  EXPECT_EQ(InstanceIdOf(list, device), raid_testing::kVolumeId16);
  // The refused CloseHandle did not lower the count: the list is still open until
  // SetupDiDestroyDeviceInfoList takes it.
  EXPECT_EQ(OpenDeviceInfoLists(), lists_ + 1);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
  EXPECT_EQ(OpenDeviceInfoLists(), lists_);
}

TEST_F(SimulatedDeviceNodes, AnswersOnlyWhatTheNodeCheckAsks) {
  Install(raid_testing::MachineWith({raid_testing::Volume("volume", raid_testing::kVolumeId, 3)}));
  // Flags without DIGCF_PRESENT are refused outright; they do not produce a list that includes
  // absent devices.
  EXPECT_EQ(SetupDiGetClassDevsW(&GUID_DEVCLASS_DISKDRIVE, nullptr, nullptr, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  // An enumerator filter and a missing class are refused too, even with the right flags.
  EXPECT_EQ(SetupDiGetClassDevsW(&GUID_DEVCLASS_DISKDRIVE, u"SCSI", nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);
  EXPECT_EQ(SetupDiGetClassDevsW(nullptr, nullptr, nullptr, DIGCF_PRESENT), INVALID_HANDLE_VALUE);

  // Another class has no devices here.
  GUID otherClass = GUID_DEVCLASS_DISKDRIVE;
  // Flipping the lowest bit gives a GUID that surely differs from the disk drive class in one
  // field.
  otherClass.Data1 ^= 1;
  HDEVINFO other = SetupDiGetClassDevsW(&otherClass, nullptr, nullptr, DIGCF_PRESENT);
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA device = Record();
  // An unknown class still opens a valid list, which is empty: the first index already reports the
  // end, and the list must be destroyed like any other.
  EXPECT_FALSE(SetupDiEnumDeviceInfo(other, 0, &device));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(other));

  HDEVINFO list = DiskDrives();
  ASSERT_TRUE(SetupDiEnumDeviceInfo(list, 0, &device));
  char16_t buffer[256] = {};
  DEVPROPTYPE type = 0;
  DEVPROPKEY otherKey = DEVPKEY_Device_InstanceId;
  // Only pid changes and the rest of the key stays the same, so a lookup that ignored pid would
  // wrongly find the instance id.
  otherKey.pid = 257;
  EXPECT_FALSE(SetupDiGetDevicePropertyW(list, &device, &otherKey, &type, reinterpret_cast<BYTE*>(buffer),
                                         sizeof buffer, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_FOUND);
  EXPECT_FALSE(SetupDiGetDevicePropertyW(list, &device, &DEVPKEY_Device_InstanceId, &type,
                                         reinterpret_cast<BYTE*>(buffer), sizeof buffer, nullptr, 1));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  // The same call with the right key and flags 0 succeeds, which ties the two refusals above to
  // the key and the flags. The required size may be null.
  EXPECT_TRUE(SetupDiGetDevicePropertyW(list, &device, &DEVPKEY_Device_InstanceId, &type,
                                        reinterpret_cast<BYTE*>(buffer), sizeof buffer, nullptr, 0));
  EXPECT_EQ(std::u16string(buffer), raid_testing::kVolumeId16);
  EXPECT_TRUE(SetupDiDestroyDeviceInfoList(list));
}

}  // namespace
