// Linux md arrays in the inventory over a fake sysfs tree, with no machine
// named: the array's place after the whole disks, its host device id, its
// Status in each state (healthy, degraded, failed), its device node, the
// storage inventory the engine's configuration run reads, and that run's
// disk_configuration.xml.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "platform/devnode.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/unique_device_info_list.h"
#include "platform/utf.h"
#include "platform/wmi.h"
#include "smart/storage_diag.h"
#include "tests/support/system_test.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

// Missing parent folders are made first, so a caller can name any depth of the tree in one call.
// An existing file is replaced whole, which lets Set rewrite the same attributes. The stream is a
// temporary, so the text is flushed and closed when the statement ends, before any query reads it.
void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// The uuid is also the last segment of kArrayId; change the two together.
constexpr char kUuid[] = "b517ccef-b0d9-0181-8235-de99a637c9a4";
// The RAID1 segment follows the text "raid1" that SetUp writes to the array's level file, and the
// last segment follows its uuid file.
constexpr char16_t kArrayId[] = u"MD\\DISK&VEN_LINUX&PROD_RAID1\\b517ccef-b0d9-0181-8235-de99a637c9a4";

// Two SATA disks on one AHCI controller and an md raid1 of both, as the
// kernel shows them.
class MdArrays : public testing_support::SystemTest {
 protected:
  void SetUp() override {
    SystemTest::SetUp();
    root_ = fs::path(ToUtf8(WorkFolder())) / "sys";
    const fs::path dev = fs::path(ToUtf8(WorkFolder())) / "dev";
    fs::create_directories(root_ / "block");
    fs::create_directories(dev);
    // A machine named by the caller's environment is set aside for the length of the test, so that
    // the drives come from the tree built here; TearDown puts the name back.
    if (GetEnvironmentVariableW(u"STORAGEDIAG_MACHINE", &machine_)) SetEnvironmentVariableW(u"STORAGEDIAG_MACHINE", nullptr);
    SetEnvironmentVariableW(u"STORAGEDIAG_SYSFS_ROOT", ToUtf16(root_.string()).c_str());
    SetEnvironmentVariableW(u"STORAGEDIAG_DEV_ROOT", ToUtf16(dev.string()).c_str());
    // Port 1 gives sda at ata1/host0/target0:0:0/0:0:0:0 with a wwid ending in 0; port 2 gives sdb
    // at ata2/host1/target1:0:0/1:0:0:0 with a wwid ending in 1. Neither disk gets a serial file,
    // so tests that list serial numbers have none to expect for them.
    for (int port : {1, 2}) {
      const std::string name = port == 1 ? "sda" : "sdb";
      const std::string n = std::to_string(port - 1);
      const fs::path device = root_ / "devices/pci0000:00/0000:00:1f.2" / ("ata" + std::to_string(port)) /
                              ("host" + n) / ("target" + n + ":0:0") / (n + ":0:0:0");
      Write(device / "vendor", "ATA\n");
      Write(device / "model", "Kaldra KS870 SAT\n");
      Write(device / "state", "running\n");
      Write(device / "wwid", "naa.5000c500a1b2c3d" + n + "\n");
      // Set points an array member's block link at this folder.
      fs::create_directories(device / "block" / name);
      fs::create_directories(root_ / "block" / name);
      // Set reads this link back to find the disk's device folder, so it must exist before the
      // first call of Set.
      fs::create_directory_symlink(device, root_ / "block" / name / "device");
      Write(dev / name, "");
    }
    md_ = root_ / "devices/virtual/block/md0/md";
    // The link is made before its target: md0 appears only when the next line writes the level
    // file. That works because a POSIX symlink may dangle; its own parent, root_/block, was made
    // at the start.
    fs::create_directory_symlink(root_ / "devices/virtual/block/md0", root_ / "block/md0");
    Write(md_ / "level", "raid1\n");
    Write(md_ / "uuid", std::string(kUuid) + "\n");
    Write(dev / "md0", "");
    // Each test starts from a healthy array. This comes last because Set resolves the members
    // through the disk links made in the loop above.
    Set("clean", 0, {"in_sync", "in_sync"});
  }
  void TearDown() override {
    SetEnvironmentVariableW(u"STORAGEDIAG_SYSFS_ROOT", nullptr);
    SetEnvironmentVariableW(u"STORAGEDIAG_DEV_ROOT", nullptr);
    // An empty machine_ means that SetUp found no name to set aside, so the variable stays unset.
    if (!machine_.empty()) SetEnvironmentVariableW(u"STORAGEDIAG_MACHINE", machine_.c_str());
    SystemTest::TearDown();
  }

  // The array's state, its missing members and each member's state.
  void Set(const std::string& arrayState, int degraded, const std::vector<std::string>& members) {
    Write(md_ / "array_state", arrayState + "\n");
    Write(md_ / "degraded", std::to_string(degraded) + "\n");
    // The array has two slots, sda and sdb, and a shorter list leaves out the later ones:
    // {"in_sync"} keeps dev-sda and removes dev-sdb, and {} removes both.
    for (std::size_t i = 0; i < 2; ++i) {
      const std::string name = i == 0 ? "sda" : "sdb";
      const fs::path member = md_ / ("dev-" + name);
      if (i >= members.size()) {
        // remove_all deletes the member's block link without following it, so the disk's own
        // folder stays whole.
        fs::remove_all(member);
        continue;
      }
      Write(member / "state", members[i] + "\n");
      // The link outlives repeated calls, and making it a second time would throw because it
      // exists. A member removed by an earlier call has lost it and gets it anew here.
      if (!fs::is_symlink(member / "block")) {
        const fs::path target = fs::read_symlink(root_ / "block" / name / "device") / "block" / name;
        fs::create_directory_symlink(target, member / "block");
      }
    }
  }

  // An NVMe namespace and a USB disk before the SATA disks (by PCI path).
  void AddNvmeAndUsb() {
    // The PCI addresses decide the numbering: 00:01.0 (NVMe) comes before 00:14.0 (USB) and
    // 00:1f.2 (SATA), so the drives are 0, 1, then 2 and 3 for sda and sdb.
    const fs::path nvme = root_ / "devices/pci0000:00/0000:00:01.0/0000:01:00.0/nvme/nvme0";
    Write(nvme / "model", "Vesk NV2 1TB\n");
    Write(nvme / "serial", "KN98B1T0002318\n");
    Write(nvme / "state", "live\n");
    const fs::path usb = root_ / "devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
    Write(usb / "vendor", "Ruvex\n");
    Write(usb / "model", "Portable SSD\n");
    Write(usb / "state", "running\n");
    Write(usb.parent_path().parent_path().parent_path() / "serial", "RX1T0042A7\n");
    for (const auto& [name, device] : {std::pair{"nvme0n1", nvme}, std::pair{"sdc", usb}}) {
      fs::create_directories(root_ / "block" / name);
      fs::create_directory_symlink(device, root_ / "block" / name / "device");
      Write(fs::path(ToUtf8(WorkFolder())) / "dev" / name, "");
    }
  }

  // root_ is the root of the sysfs tree, and md_ the array's own md folder below it, where Set
  // writes.
  fs::path root_, md_;
  std::u16string machine_;
};

std::u16string Text(const WmiInstance& instance, const char* name) {
  const WmiValue* value = instance.Find(name);
  return value != nullptr && std::holds_alternative<std::u16string>(*value) ? std::get<std::u16string>(*value)
                                                                             : u"<none>";
}

std::vector<WmiInstance> Query(const char16_t* space, const char16_t* query) { return QueryWmi(space, query); }
std::vector<WmiInstance> DiskDrives() { return Query(kWmiDefaultNamespace, u"SELECT * FROM  Win32_DiskDrive"); }

// The device nodes of the disk class: instance id and problem code.
std::vector<std::pair<std::u16string, ULONG>> Nodes() {
  std::vector<std::pair<std::u16string, ULONG>> nodes;
  UniqueDeviceInfoList list(SetupDiGetClassDevsW(&GUID_DEVCLASS_DISKDRIVE, nullptr, nullptr, DIGCF_PRESENT));
  EXPECT_TRUE(list);
  // The list is tested in the loop condition because the expectation above does not stop the
  // function: an invalid list gives no nodes, and the caller's size check then fails.
  for (DWORD index = 0; list; ++index) {
    SP_DEVINFO_DATA data{};
    // SetupAPI requires the size to be filled in before the structure is passed.
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInfo(list.get(), index, &data)) break;
    char16_t buffer[256] = {};
    DEVPROPTYPE type = 0;
    EXPECT_TRUE(SetupDiGetDevicePropertyW(list.get(), &data, &DEVPKEY_Device_InstanceId, &type,
                                          reinterpret_cast<BYTE*>(buffer), sizeof buffer, nullptr, 0));
    // The problem code starts at a value other than 0, so a call that leaves it unwritten cannot
    // pass for a node without a problem.
    ULONG status = 0, problem = 99;
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, data.DevInst, 0), CR_SUCCESS);
    nodes.emplace_back(buffer, problem);
  }
  return nodes;
}

TEST_F(MdArrays, TheArrayFollowsTheDisksWithAnIdOfItsOwn) {
  std::vector<WmiInstance> drives = DiskDrives();
  // A wrong count ends the test here, before drives[2] is read out of range.
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(Text(drives[0], "DeviceID"), u"\\\\.\\PHYSICALDRIVE0");
  EXPECT_EQ(Text(drives[1], "DeviceID"), u"\\\\.\\PHYSICALDRIVE1");
  EXPECT_EQ(Text(drives[2], "DeviceID"), u"\\\\.\\PHYSICALDRIVE2");
  EXPECT_EQ(Text(drives[2], "PNPDeviceID"), kArrayId);
  EXPECT_EQ(Text(drives[2], "Model"), u"Linux md raid1");
  EXPECT_EQ(Text(drives[2], "SerialNumber"), ToUtf16(kUuid));
  EXPECT_EQ(Text(drives[2], "Status"), u"OK");

  std::vector<WmiInstance> media = Query(kWmiDefaultNamespace, u"SELECT * FROM  Win32_PhysicalMedia");
  ASSERT_EQ(media.size(), 3u);
  EXPECT_EQ(Text(media[2], "Tag"), u"\\\\.\\PHYSICALDRIVE2");
  EXPECT_EQ(Text(media[2], "SerialNumber"), ToUtf16(kUuid));
  // No failure prediction of its own.
  for (const WmiInstance& predict : Query(kWmiStorageNamespace, u"SELECT * FROM MSStorageDriver_FailurePredictStatus"))
    EXPECT_NE(Text(predict, "InstanceName").rfind(u"MD\\", 0), 0u);

  const auto nodes = Nodes();
  ASSERT_EQ(nodes.size(), 3u);
  EXPECT_EQ(nodes[2].first, kArrayId);
  EXPECT_EQ(nodes[2].second, 0u);
}

TEST_F(MdArrays, StatusFollowsTheArrayState) {
  // The rows run in order over one tree, each replacing the state the last one left. Two rows show
  // that the members' own states count besides the degraded number: with "clean" and 1 missing,
  // {"in_sync", "faulty"} is Degraded, but {"faulty", "faulty"} is Error.
  struct Case {
    const char* what;
    std::string arrayState;
    int degraded;
    std::vector<std::string> members;
    const char16_t* status;
  } cases[] = {
      {"healthy", "clean", 0, {"in_sync", "in_sync"}, u"OK"},
      {"healthy, writing", "active", 0, {"in_sync", "in_sync,write_mostly"}, u"OK"},
      {"a member failed", "clean", 1, {"in_sync", "faulty"}, u"Degraded"},
      {"a member removed", "clean", 1, {"in_sync"}, u"Degraded"},
      {"rebuilding onto a spare", "active", 1, {"in_sync", "spare"}, u"Degraded"},
      {"stopped", "inactive", 0, {"in_sync", "in_sync"}, u"Error"},
      {"not set up", "clear", 0, {}, u"Error"},
      {"broken", "broken", 1, {"in_sync"}, u"Error"},
      {"no member works", "clean", 1, {"faulty", "faulty"}, u"Error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Set(c.arrayState, c.degraded, c.members);
    std::vector<WmiInstance> drives = DiskDrives();
    ASSERT_EQ(drives.size(), 3u);
    EXPECT_EQ(Text(drives[2], "Status"), c.status);
    // The disks keep their numbers and their own state whatever the array's.
    EXPECT_EQ(Text(drives[0], "Status"), u"OK");
    EXPECT_EQ(Text(drives[1], "DeviceID"), u"\\\\.\\PHYSICALDRIVE1");
    // The library's volume check reads that Status.
    EXPECT_EQ(CStorageDiag().RaidVolumeHealthCheck(kArrayId), c.status == std::u16string(u"OK") ? 1 : 0);
    // The device node check passes in every row, the failed ones included: the array's state shows
    // in its Status, not in its node.
    EXPECT_EQ(CStorageDiag().StorageDeviceNodeStatusCheck(kArrayId), 1);
  }
}

TEST_F(MdArrays, AnArrayWithoutUuidIsNamedByTheKernelsName) {
  // With the uuid file gone, md0 takes its place both in the id's last segment and as the serial
  // number, while RAID1 still comes from the level.
  fs::remove(md_ / "uuid");
  std::vector<WmiInstance> drives = DiskDrives();
  ASSERT_EQ(drives.size(), 3u);
  EXPECT_EQ(Text(drives[2], "PNPDeviceID"), u"MD\\DISK&VEN_LINUX&PROD_RAID1\\md0");
  EXPECT_EQ(Text(drives[2], "SerialNumber"), u"md0");
}

TEST_F(MdArrays, TheStorageInventoryGivesEachDrivesBusType) {
  std::vector<WmiInstance> disks = Query(u"root\\Microsoft\\Windows\\Storage", u"SELECT * FROM MSFT_PhysicalDisk");
  ASSERT_EQ(disks.size(), 3u);
  // The two SATA disks report bus type 11 and the array 8, in the order of their drive numbers.
  const std::uint64_t buses[] = {11, 11, 8};
  for (std::size_t i = 0; i < disks.size(); ++i) {
    EXPECT_EQ(Text(disks[i], "DeviceId"), ToUtf16(std::to_string(i)));
    const WmiValue* bus = disks[i].Find("BusType");
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(std::get<std::uint64_t>(*bus), buses[i]);
  }
  EXPECT_EQ(Text(disks[2], "SerialNumber"), ToUtf16(kUuid));
}

// The engine's configuration run, started as the library starts it, lists
// these drives in the simulated machine's form.
TEST_F(MdArrays, TheConfigurationRunListsTheRealDrivesAndTheArray) {
  AddNvmeAndUsb();
  const testing_support::ChildRun run = testing_support::RunAndCapture(
      testing_support::ProgramCommand(u"Orvath.exe", u"-conf -o:disk_configuration.xml -xml"));
  ASSERT_TRUE(run.started);
  EXPECT_EQ(run.exitCode, 0u) << run.output;
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_string(ReadWholeFile(u"disk_configuration.xml").c_str()));
  // An empty serial is not compared. A null drive means that the device must have neither a
  // PhysicalDrive nor a PhysicalLocation element. A disk's mnemonic ends in its drive number, as
  // in SATA:2, while the array has a count of its own and is RAID:0.
  struct Expected {
    const char *commodity, *serial, *drive, *mnemonic, *type, *mode;
  } expected[] = {
      {"hard_drive", "KN98B1T0002318", "0", "NVME:0", "HDDNVME", "NVME"},
      {"hard_drive", "RX1T0042A7", "1", "USB:1", "HDDUSB", "USB"},
      {"hard_drive", "", "2", "SATA:2", "HDDSATA", "AHCI"},
      {"hard_drive", "", "3", "SATA:3", "HDDSATA", "AHCI"},
      {"RAID", kUuid, nullptr, "RAID:0", "RAIDVOLUME", "RAID"},
  };
  std::size_t i = 0;
  for (pugi::xml_node device : doc.child("SystemConfiguration").child("Storage").children("Device")) {
    // A device too many stops the test before the table is read past its end; the count after the
    // loop catches one too few.
    ASSERT_LT(i, std::size(expected));
    const Expected& e = expected[i++];
    SCOPED_TRACE(e.mnemonic);
    EXPECT_STREQ(device.child_value("Commodity"), e.commodity);
    if (*e.serial != '\0') {
      EXPECT_STREQ(device.child_value("SerialNumber"), e.serial);
    }
    if (e.drive) {
      EXPECT_STREQ(device.child_value("PhysicalDrive"), e.drive);
    } else {
      // The element itself is looked for, since child_value gives an empty string for a missing
      // element and an empty one alike.
      EXPECT_FALSE(device.child("PhysicalDrive"));
    }
    EXPECT_STREQ(device.child_value("DeviceMnemonic"), e.mnemonic);
    EXPECT_STREQ(device.child_value("DeviceTypeString"), e.type);
    EXPECT_STREQ(device.child_value("DeviceMode"), e.mode);
    // Where the list finds the disk again: its device's resolved path.
    if (e.drive) {
      const std::string location = device.child_value("PhysicalLocation");
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      // The root is made canonical because the location is a resolved path and the work folder may
      // itself lie behind a link.
      EXPECT_EQ(location.rfind(fs::canonical(root_).string() + "/devices/pci0000:00/", 0), 0u) << location;
    } else {
      EXPECT_FALSE(device.child("PhysicalLocation"));
    }
  }
  EXPECT_EQ(i, std::size(expected));
}

// The engine's self-test goes to the drive its list names for the id: the
// NVMe drive gone after the list is no drive to test, and the USB disk,
// which the kernel's order now puts first, is still its listed drive 1.
// An id the list does not name is no device.
TEST_F(MdArrays, TheEngineTestsTheDriveItsListNamesOrNone) {
  AddNvmeAndUsb();
  auto engine = [](const std::u16string& arguments) {
    return testing_support::RunAndCapture(testing_support::ProgramCommand(u"Orvath.exe", arguments));
  };
  // This run must come first: it writes the list by which the later runs look up their ids.
  ASSERT_EQ(engine(u"-conf -o:disk_configuration.xml -xml").exitCode, 0u);
  // Only the block entry goes, not the device folder its link leads to. A fresh count would now
  // give the USB disk number 0 and the SATA disks 1 and 2.
  fs::remove_all(root_ / "block/nvme0n1");

  const testing_support::ChildRun gone = engine(u"-d:NVME:0 -f:1 -o:disk_results_NVME_0.xml");
  // The run itself ends normally; that the drive could not be tested is told in its output and as
  // error code 0x107 in the result file.
  EXPECT_EQ(gone.exitCode, 0u) << gone.output;
  EXPECT_NE(gone.output.find("cannot test drive 0: the drive changed since the device list: drive 0 is no longer "
                             "NVME:0 (serial KN98B1T0002318)"),
            std::string::npos)
      << gone.output;
  EXPECT_NE(ReadWholeFile(u"disk_results_NVME_0.xml").find("<ErrorCode>0x107</ErrorCode>"), std::string::npos);

  const testing_support::ChildRun usb = engine(u"-d:USB:1 -f:1 -o:disk_results_USB_1.xml");
  EXPECT_NE(usb.output.find("testing USB:1, drive 1 (ATA, Portable SSD)"), std::string::npos) << usb.output;

  const testing_support::ChildRun unlisted = engine(u"-d:SATA:7 -f:1 -o:disk_results_SATA_7.xml");
  // The list holds SATA:2 and SATA:3 but no SATA:7. An id that was never listed ends with exit
  // code 2, unlike the listed drive that has gone, which ends with 0.
  EXPECT_EQ(unlisted.exitCode, 2u) << unlisted.output;
}

}  // namespace
