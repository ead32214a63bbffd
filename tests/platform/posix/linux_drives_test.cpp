// The Linux drives, WMI inventory and device nodes over a fake sysfs tree
// (STORAGEDIAG_SYSFS_ROOT and STORAGEDIAG_DEV_ROOT name it), with no
// machine named: the drive numbering, the bus types, the host device ids
// and the checks of the requests, without a virtual machine. The device
// nodes are plain files, so every command sent to them fails as it does
// on a device that takes none, and the texts come from sysfs.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/devnode.h"
#include "platform/disk_names.h"
#include "platform/drive_list.h"
#include "platform/files.h"
#include "platform/drive.h"
#include "platform/errors.h"
#include "platform/nvme_admin.h"
#include "platform/process.h"
#include "platform/test_hooks.h"
#include "platform/unique_device_info_list.h"
#include "platform/unique_handle.h"
#include "platform/utf.h"
#include "platform/wmi.h"
#include "tests/support/system_test.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

// Values of the Windows STORAGE_BUS_TYPE enumeration, compared with the BusType of the descriptor
// a drive returns.
constexpr DWORD kBusScsi = 1, kBusUsb = 7, kBusSas = 10, kBusSata = 11, kBusNvme = 17;

// Replaces a file that already exists, so a test can call it again on an attribute such as state
// or wwid to change a disk in place. The temporary stream closes at the end of the statement, so
// the text is on disk before the next line runs. Binary mode keeps the zero bytes of a VPD page.
void Write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// A disk of the fake tree: its device folder under devices/, and
// block/<name> with its device link (and its node under dev/).
struct FakeDisk {
  // Names both the block/ entry and the node under dev/, so it must be unique within one tree.
  std::string name;
  std::string devicePath;  // under devices/
  // An empty wwid leaves the attribute file out, which is how a disk without a world-wide name is
  // made.
  std::string vendor, model, rev, wwid;
  std::string usbSerial;  // written to the USB device three folders up
};

class LinuxDrives : public testing_support::SystemTest {
 protected:
  // The base SetUp must run first, because both folders are placed under WorkFolder(). The block
  // folder is made even with no disks, so an empty tree differs from a missing one, which
  // NoSysfsMeansNoDrives covers.
  void SetUp() override {
    SystemTest::SetUp();
    root_ = fs::path(ToUtf8(WorkFolder())) / "sys";
    dev_ = fs::path(ToUtf8(WorkFolder())) / "dev";
    fs::create_directories(root_ / "block");
    fs::create_directories(dev_);
    // A named machine would take the place of the fake tree, so its value is kept in machine_ and
    // the variable cleared before any drive is looked up.
    if (GetEnvironmentVariableW(u"STORAGEDIAG_MACHINE", &machine_)) SetEnvironmentVariableW(u"STORAGEDIAG_MACHINE", nullptr);
    SetEnvironmentVariableW(u"STORAGEDIAG_SYSFS_ROOT", ToUtf16(root_.string()).c_str());
    SetEnvironmentVariableW(u"STORAGEDIAG_DEV_ROOT", ToUtf16(dev_.string()).c_str());
  }
  // Undoes SetUp in reverse order: the two roots are unset and a saved machine name is put back
  // before the base class tears down. An empty machine_ means that there was nothing to restore.
  void TearDown() override {
    SetEnvironmentVariableW(u"STORAGEDIAG_SYSFS_ROOT", nullptr);
    SetEnvironmentVariableW(u"STORAGEDIAG_DEV_ROOT", nullptr);
    if (!machine_.empty()) SetEnvironmentVariableW(u"STORAGEDIAG_MACHINE", machine_.c_str());
    SystemTest::TearDown();
  }

  // Lays out a SCSI-style disk and returns its device folder, so a caller can change attributes
  // later. The attributes end in a newline as the kernel's do, and the expected texts in the tests
  // have none.
  fs::path Add(const FakeDisk& disk) {
    const fs::path device = root_ / "devices" / disk.devicePath;
    Write(device / "vendor", disk.vendor + "\n");
    Write(device / "model", disk.model + "\n");
    Write(device / "rev", disk.rev + "\n");
    Write(device / "state", "running\n");
    if (!disk.wwid.empty()) Write(device / "wwid", disk.wwid + "\n");
    // Four steps up from the device folder. For sdb they go from 6:0:0:0 over target6:0:0, host6
    // and 2-1:1.0 to 2-1, so the file is usb2/2-1/serial, beside the interface folder and not
    // inside it.
    if (!disk.usbSerial.empty()) Write(device.parent_path().parent_path().parent_path().parent_path() / "serial",
                                       disk.usbSerial + "\n");
    AddBlock(disk.name, device);
    return device;
  }

  // An NVMe namespace of a controller at this PCI path.
  fs::path AddNvme(const std::string& name, const std::string& pciPath, const std::string& controller,
                   const std::string& serial, int nsid) {
    // The device folder is the controller's, not the namespace's. The texts below are padded with
    // blanks, and the inventory is expected to trim them: the model reads back as "Vesk NV2 1TB".
    const fs::path device = root_ / "devices" / pciPath / "nvme" / controller;
    Write(device / "model", "Vesk NV2 1TB                            \n");
    Write(device / "serial", serial + "      \n");
    Write(device / "firmware_rev", "NV2F01  \n");
    Write(device / "state", "live\n");
    AddBlock(name, device);
    // The namespace id belongs to the block entry, since one controller can have several
    // namespaces. It becomes the end of the drive's instance id: serial KN98B1T0002318 with nsid 1
    // gives KN98B1T0002318_1.
    Write(root_ / "block" / name / "nsid", std::to_string(nsid) + "\n");
    return device;
  }

  // Shared by both kinds of disk, and used directly for block devices that are no drives. The
  // entry's folder must exist before the link is made in it. Making the link throws if it is
  // already there, so a name can be added once per tree.
  void AddBlock(const std::string& name, const fs::path& device) {
    fs::create_directories(root_ / "block" / name);
    fs::create_directory_symlink(device, root_ / "block" / name / "device");
    Write(root_ / "block" / name / "removable", "0\n");
    // An empty regular file can be opened like a node, but it refuses the ioctls sent to it. That
    // is where the ERROR_NOT_SUPPORTED results in the tests come from.
    Write(dev_ / name, "");
  }

  // The healthy machine of most tests: kernel names on purpose in another
  // order than the ports.
  void AddUsualDisks() {
    // On ata10, while sda is on ata2: a plain text comparison would put ata10 first, so this pair
    // shows that the port numbers are compared as numbers.
    Add({"sdc", "pci0000:00/0000:00:1f.2/ata10/host9/target9:0:0/9:0:0:0", "ATA", "Kaldra KS870 SAT", "7B", "naa.5000c500a1b2c3d4", ""});
    Add({"sda", "pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0", "ATA", "Kaldra KS870 SAT", "7B", "naa.5000c500a1b2c3d5", ""});
    AddNvme("nvme1n1", "pci0000:00/0000:00:01.0/0000:01:00.0", "nvme1", "KN98B1T0002318", 1);
    // Has no wwid, so its identity has to come from the serial of the USB device above it.
    Add({"sdb", "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0", "Ruvex", "Portable SSD", "1.00", "", "RX1T0042A7"});
  }

  fs::path root_, dev_;
  // The machine name found by SetUp, empty if none was set.
  std::u16string machine_;
};

std::u16string PathOf(int number) { return u"\\\\.\\PHYSICALDRIVE" + ToUtf16(std::to_string(number)); }

// Asks for both access rights by default, because the SMART requests are refused without write
// access. The sharing flags let a test hold several handles to one drive. A failed open gives an
// empty handle, and the tests read the reason from GetLastError straight afterwards.
UniqueHandle Open(int number, DWORD access = GENERIC_READ | GENERIC_WRITE) {
  return UniqueHandle(CreateFileW(PathOf(number).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM, nullptr));
}

std::u16string Text(const WmiInstance& instance, const char* name) {
  const WmiValue* value = instance.Find(name);
  return value != nullptr && std::holds_alternative<std::u16string>(*value) ? std::get<std::u16string>(*value)
                                                                             : u"<none>";
}

// The two blanks after FROM are accepted just as the single blank in other queries of these tests
// is.
std::vector<WmiInstance> DiskDrives() { return QueryWmi(kWmiDefaultNamespace, u"SELECT * FROM  Win32_DiskDrive"); }

struct Described {
  DWORD bus;
  std::string product, revision, serial;
};

// Asks twice, as Windows callers do: first for the header alone, which tells the full size, then
// for the whole descriptor. The two calls show up separately at the hook point, as busQueryHeader
// and busQueryDescriptor. The zeroed query selects the standard query of the device property.
// Gives nullopt if either call fails.
std::optional<Described> Describe(HANDLE drive) {
  STORAGE_PROPERTY_QUERY query{};
  STORAGE_DESCRIPTOR_HEADER header{};
  DWORD returned = 0;
  if (!DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &header, sizeof header, &returned,
                       nullptr))
    return std::nullopt;
  std::vector<BYTE> bytes(header.Size);
  if (!DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, bytes.data(), header.Size,
                       &returned, nullptr))
    return std::nullopt;
  STORAGE_DEVICE_DESCRIPTOR fixed;
  // Copied out instead of cast, since a byte buffer is not a descriptor object. The offsets count
  // from the start of the buffer, so the texts are read from the bytes and not from the copy.
  std::memcpy(&fixed, bytes.data(), sizeof fixed);
  auto at = [&](DWORD offset) { return std::string(reinterpret_cast<const char*>(bytes.data() + offset)); };
  return Described{fixed.BusType, at(fixed.ProductIdOffset), at(fixed.ProductRevisionOffset),
                   at(fixed.SerialNumberOffset)};
}

// Lists the present disk drives in enumeration order. With devInsts given, their DEVINSTs are
// appended in the same order, so the same index names the same drive in both lists.
std::vector<std::u16string> InstanceIds(std::vector<DEVINST>* devInsts = nullptr) {
  std::vector<std::u16string> ids;
  UniqueDeviceInfoList list(SetupDiGetClassDevsW(&GUID_DEVCLASS_DISKDRIVE, nullptr, nullptr, DIGCF_PRESENT));
  EXPECT_TRUE(list);
  // An invalid list skips the loop, after the expectation above has reported it. Otherwise the
  // loop ends at the first index that fails, and the reason must be the end of the list and not
  // some other error.
  for (DWORD index = 0; list; ++index) {
    SP_DEVINFO_DATA data{};
    // The caller has to fill in the structure's size before the call, as the Windows API requires.
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInfo(list.get(), index, &data)) {
      EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
      break;
    }
    char16_t buffer[256] = {};
    DEVPROPTYPE type = 0;
    EXPECT_TRUE(SetupDiGetDevicePropertyW(list.get(), &data, &DEVPKEY_Device_InstanceId, &type,
                                          reinterpret_cast<BYTE*>(buffer), sizeof buffer, nullptr, 0));
    ids.push_back(buffer);
    if (devInsts != nullptr) devInsts->push_back(data.DevInst);
  }
  return ids;
}

TEST_F(LinuxDrives, DrivesAreNumberedByDevicePathWithTheBusOfTheirPath) {
  AddUsualDisks();
  // This path has the port-4:0 and end_device-4:0 folders of a SAS transport, and the disk is
  // expected as SAS. The next disk's path has no such folder and names no ATA or USB port either,
  // so it is expected as plain SCSI.
  Add({"sdd", "pci0000:00/0000:03:00.0/host4/port-4:0/end_device-4:0/target4:0:0/4:0:0:0", "SEAGATE", "ST4000NM", "E003", "naa.5000c500ffff0001", ""});
  // With neither a wwid nor a serial, the id falls back on the SCSI address: folder 5:0:0:0 gives
  // 5_0_0_0.
  Add({"sde", "pci0000:00/0000:04:00.0/host5/target5:0:0/5:0:0:0", "VESK", "Virtual Disk", "1.0", "", ""});
  // PCI 00:01.0 (NVMe) < 00:14.0 (USB) < 00:1f.2 (ata2 before ata10) < 03:00.0 (SAS) < 04:00.0 (SCSI).
  const struct {
    int number;
    DWORD bus;
    std::u16string serialPart;
  } expected[] = {{0, kBusNvme, u"KN98B1T0002318_1"}, {1, kBusUsb, u"RX1T0042A7"},
                  {2, kBusSata, u"naa.5000c500a1b2c3d5"}, {3, kBusSata, u"naa.5000c500a1b2c3d4"},
                  {4, kBusSas, u"naa.5000c500ffff0001"}, {5, kBusScsi, u"5_0_0_0"}};
  std::vector<WmiInstance> drives = DiskDrives();
  // Has to stop the test on a mismatch, because the loop indexes the drives by the expected
  // numbers.
  ASSERT_EQ(drives.size(), std::size(expected));
  for (const auto& want : expected) {
    SCOPED_TRACE(want.number);
    const WmiInstance& drive = drives[static_cast<std::size_t>(want.number)];
    EXPECT_EQ(Text(drive, "DeviceID"), PathOf(want.number));
    const std::u16string pnp = Text(drive, "PNPDeviceID");
    EXPECT_EQ(pnp.substr(pnp.rfind(u'\\') + 1), want.serialPart);
    UniqueHandle handle = Open(want.number);
    ASSERT_TRUE(handle) << GetLastError();
    std::optional<Described> described = Describe(handle.get());
    ASSERT_TRUE(described);
    EXPECT_EQ(described->bus, want.bus);
  }
}

// Each name gets a block entry, a device link and a node, so none is passed over for lack of
// those. Among them are a partition (md0p1), an NVMe controller without a namespace (nvme0) and a
// multipath path (nvme0c0n1).
TEST_F(LinuxDrives, OtherBlockDevicesAreNoDrives) {
  for (const char* name : {"loop0", "ram0", "zram0", "dm-0", "md0p1", "sr0", "vda", "nvme0c0n1", "nvme0"}) {
    fs::create_directories(root_ / "devices/virtual/block" / name);
    AddBlock(name, root_ / "devices/virtual/block" / name);
  }
  EXPECT_TRUE(DiskDrives().empty());
  EXPECT_TRUE(InstanceIds().empty());
  // Cleared first, so that an error left by an earlier call cannot satisfy the check below. The
  // other tests do this for the same reason.
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(Open(0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(LinuxDrives, HostDeviceIdsNameBusVendorModelAndTheDrive) {
  AddUsualDisks();
  std::vector<WmiInstance> drives = DiskDrives();
  ASSERT_EQ(drives.size(), 4u);
  // An NVMe disk has no vendor file, so the vendor part is the fixed NVME. Vendor and model are
  // put in upper case with underscores for blanks, while the part after the last backslash keeps
  // its case. Of the ids checked here, the USB one alone carries a REV part.
  EXPECT_EQ(Text(drives[0], "PNPDeviceID"), u"SCSI\\DISK&VEN_NVME&PROD_VESK_NV2_1TB\\KN98B1T0002318_1");
  EXPECT_EQ(Text(drives[1], "PNPDeviceID"), u"USBSTOR\\DISK&VEN_RUVEX&PROD_PORTABLE_SSD&REV_1.00\\RX1T0042A7");
  EXPECT_EQ(Text(drives[2], "PNPDeviceID"), u"SCSI\\DISK&VEN_ATA&PROD_KALDRA_KS870_SAT\\naa.5000c500a1b2c3d5");
  // The device nodes carry the same ids, in the same order.
  std::vector<std::u16string> expected;
  for (const WmiInstance& drive : drives) expected.push_back(Text(drive, "PNPDeviceID"));
  EXPECT_EQ(InstanceIds(), expected);
  // Without the disks' answers the texts are sysfs's.
  EXPECT_EQ(Text(drives[0], "Model"), u"Vesk NV2 1TB");
  EXPECT_EQ(Text(drives[0], "SerialNumber"), u"KN98B1T0002318");
  EXPECT_EQ(Text(drives[1], "SerialNumber"), u"RX1T0042A7");
  std::vector<WmiInstance> media = QueryWmi(kWmiDefaultNamespace, u"SELECT * FROM  Win32_PhysicalMedia");
  ASSERT_EQ(media.size(), 4u);
  // The Tag is the drive's path, which ties a medium to its Win32_DiskDrive entry.
  EXPECT_EQ(Text(media[1], "Tag"), PathOf(1));
  EXPECT_EQ(Text(media[1], "SerialNumber"), u"RX1T0042A7");
}

TEST_F(LinuxDrives, PropertyQueryAnswersInTheSimulatedDrivesShapes) {
  AddUsualDisks();
  UniqueHandle drive = Open(2, 0);  // no access needed for the property query
  ASSERT_TRUE(drive) << GetLastError();
  std::optional<Described> described = Describe(drive.get());
  ASSERT_TRUE(described);
  EXPECT_EQ(described->bus, kBusSata);
  EXPECT_EQ(described->product, "Kaldra KS870 SAT");
  EXPECT_EQ(described->revision, "7B");

  STORAGE_PROPERTY_QUERY query{};
  BYTE out[256] = {};
  DWORD returned = 0;
  // True only if the request fails and fails with ERROR_INVALID_PARAMETER. The && makes sure that
  // the error is read after the call.
  auto refused = [&](const void* in, DWORD inSize, DWORD outSize) {
    SetLastError(ERROR_SUCCESS);
    return !DeviceIoControl(drive.get(), IOCTL_STORAGE_QUERY_PROPERTY, const_cast<void*>(in), inSize, out, outSize,
                            &returned, nullptr) &&
           GetLastError() == ERROR_INVALID_PARAMETER;
  };
  // The header is 8 bytes. A reply buffer of 12 would hold it with room to spare, yet the size has
  // to match one of the two accepted shapes.
  EXPECT_TRUE(refused(&query, sizeof query, 12)) << "neither the header's size nor the descriptor's";
  // The reply size is a valid one here, so the query that is one byte short is the sole reason for
  // the refusal.
  EXPECT_TRUE(refused(&query, sizeof query - 1, 8));
  STORAGE_PROPERTY_QUERY other{};
  other.QueryType = 1;
  EXPECT_TRUE(refused(&other, sizeof other, 8));
  SetLastError(ERROR_SUCCESS);
  // A control code the drive does not know gets ERROR_INVALID_PARAMETER too.
  EXPECT_FALSE(DeviceIoControl(drive.get(), 0x00070000u, &query, sizeof query, out, 8, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(LinuxDrives, SmartRequestsAreCheckedByteForByte) {
  AddUsualDisks();
  UniqueHandle sata = Open(2);
  UniqueHandle nvme = Open(0);
  UniqueHandle readOnly = Open(2, GENERIC_READ);
  ASSERT_TRUE(sata && nvme && readOnly);
  // Builds a request that passes the checks, so that each refused row below can spoil one thing.
  // The registers are in IDEREGS order: features, sector count, sector number, cylinder low and
  // high, drive/head, command, reserved.
  auto identify = [](int number) {
    SENDCMDINPARAMS in{};
    in.cBufferSize = 512;
    in.irDriveRegs = {0, 1, 1, 0, 0, DRIVE_HEAD_MASTER, ID_CMD, 0};
    in.bDriveNumber = static_cast<BYTE>(number);
    return in;
  };
  // 528 is the 16 bytes ahead of the data in SENDCMDOUTPARAMS plus the 512 bytes of IDENTIFY data.
  // ERROR_NOT_SUPPORTED marks a request that passed the checks and was refused by the node; the
  // other errors come from the checks. The drive number inside the request must match the handle's
  // drive, so identify(1) fails on drive 2.
  const struct {
    const char* what;
    HANDLE drive;
    SENDCMDINPARAMS in;
    DWORD outSize;
    DWORD error;
  } cases[] = {
      // A well-formed IDENTIFY reaches the node, which is no disk here.
      {"well-formed", sata.get(), identify(2), 528, ERROR_NOT_SUPPORTED},
      {"another drive's number", sata.get(), identify(1), 528, ERROR_INVALID_PARAMETER},
      {"SMART's reply size", sata.get(), identify(2), 531, ERROR_INVALID_PARAMETER},
      {"buffer size", sata.get(), [&] { auto in = identify(2); in.cBufferSize = 511; return in; }(), 528,
       ERROR_INVALID_PARAMETER},
      {"reserved byte", sata.get(), [&] { auto in = identify(2); in.bReserved[1] = 1; return in; }(), 528,
       ERROR_INVALID_PARAMETER},
      {"sector count", sata.get(), [&] { auto in = identify(2); in.irDriveRegs.bSectorCountReg = 2; return in; }(), 528,
       ERROR_INVALID_PARAMETER},
      {"not opened for writing", readOnly.get(), identify(2), 528, ERROR_ACCESS_DENIED},
      {"NVMe", nvme.get(), identify(0), 528, 1 /* ERROR_INVALID_FUNCTION */},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // As large as the biggest outSize in the table, so no row claims more room than there is.
    BYTE out[531] = {};
    DWORD returned = 0;
    SENDCMDINPARAMS in = c.in;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(DeviceIoControl(c.drive, SMART_RCV_DRIVE_DATA, &in, sizeof in, out, c.outSize, &returned, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// The self-test's start and abort go through the same checks before they
// reach the disk.
TEST_F(LinuxDrives, SelfTestCommandsAreCheckedByteForByte) {
  AddUsualDisks();
  UniqueHandle sata = Open(2);
  UniqueHandle nvme = Open(0);
  UniqueHandle readOnly = Open(2, GENERIC_READ);
  ASSERT_TRUE(sata && nvme && readOnly);
  // The subcommand goes in the sector number register, and the two cylinder registers hold the
  // signature that ATA SMART commands need. cBufferSize stays 0 because these commands carry no
  // data.
  auto execute = [](int number, BYTE subcommand) {
    SENDCMDINPARAMS in{};
    in.irDriveRegs = {EXECUTE_OFFLINE_DIAGS, 1, subcommand, SMART_CYL_LOW, SMART_CYL_HI, DRIVE_HEAD_MASTER,
                      SMART_CMD, 0};
    in.bDriveNumber = static_cast<BYTE>(number);
    return in;
  };
  // The reply is 16 bytes, the SENDCMDOUTPARAMS without any data. Of the subcommands tried, the
  // short self-test and the abort pass, while 3 is refused although the rest of its request is
  // well formed.
  const struct {
    const char* what;
    HANDLE drive;
    SENDCMDINPARAMS in;
    DWORD outSize;
    DWORD error;
  } cases[] = {
      // Well-formed, they reach the node, which is no disk here.
      {"short self-test", sata.get(), execute(2, SMART_SHORT_SELFTEST_OFFLINE), 16, ERROR_NOT_SUPPORTED},
      {"abort", sata.get(), execute(2, SMART_ABORT_OFFLINE_SELFTEST), 16, ERROR_NOT_SUPPORTED},
      {"conveyance self-test", sata.get(), execute(2, 3), 16, ERROR_INVALID_PARAMETER},
      {"another drive's number", sata.get(), execute(1, SMART_SHORT_SELFTEST_OFFLINE), 16, ERROR_INVALID_PARAMETER},
      {"a data buffer", sata.get(), [&] { auto in = execute(2, 1); in.cBufferSize = 512; return in; }(), 16,
       ERROR_INVALID_PARAMETER},
      {"a reply with data", sata.get(), execute(2, SMART_SHORT_SELFTEST_OFFLINE), 531, ERROR_INVALID_PARAMETER},
      {"not opened for writing", readOnly.get(), execute(2, SMART_SHORT_SELFTEST_OFFLINE), 16, ERROR_ACCESS_DENIED},
      {"NVMe", nvme.get(), execute(0, SMART_SHORT_SELFTEST_OFFLINE), 16, ERROR_INVALID_FUNCTION},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BYTE out[531] = {};
    DWORD returned = 0;
    SENDCMDINPARAMS in = c.in;
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(DeviceIoControl(c.drive, SMART_SEND_DRIVE_COMMAND, &in, sizeof in, out, c.outSize, &returned, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

// A Linux drive's requests (its NVMe self-test's too) reach the same hook
// points as a simulated drive's, by the same names, after their checks and before the disk: a
// refused request reaches none.
TEST_F(LinuxDrives, RequestsReachTheHookPointsByName) {
  AddUsualDisks();
  std::vector<std::string> reached;
  // Declared after the vector it writes to, so it is removed before the vector is destroyed.
  test_hooks::ScopedHook hook(test_hooks::Point::DriveRequest,
                              [&](std::string_view request) { reached.emplace_back(request); });
  UniqueHandle sata = Open(2);
  ASSERT_TRUE(sata);
  ASSERT_TRUE(Describe(sata.get()));
  SENDCMDINPARAMS in{};
  in.cBufferSize = 512;
  in.irDriveRegs = {0, 1, 1, 0, 0, DRIVE_HEAD_MASTER, ID_CMD, 0};
  in.bDriveNumber = 2;
  BYTE out[531] = {};
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(sata.get(), SMART_RCV_DRIVE_DATA, &in, sizeof in, out, 528, &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED) << "the node is no disk here";
  // Same request with a reply size that is refused, so the list below has "identify" once and not
  // twice.
  EXPECT_FALSE(DeviceIoControl(sata.get(), SMART_RCV_DRIVE_DATA, &in, sizeof in, out, 531, &returned, nullptr));
  in.irDriveRegs = {EXECUTE_OFFLINE_DIAGS, 1, SMART_ABORT_OFFLINE_SELFTEST, SMART_CYL_LOW, SMART_CYL_HI,
                    DRIVE_HEAD_MASTER, SMART_CMD, 0};
  // The request is reused from the IDENTIFY above, and a self-test command with a data buffer
  // would be refused before its hook point.
  in.cBufferSize = 0;
  EXPECT_FALSE(DeviceIoControl(sata.get(), SMART_SEND_DRIVE_COMMAND, &in, sizeof in, out, 16, &returned, nullptr));
  // The NVMe drive's self-test requests too (drive 0; its node is no disk either).
  NvmeSelfTestLog log{};
  // These calls take a drive number instead of a handle, and they add no second "open" to the
  // list.
  EXPECT_NE(ReadNvmeSelfTestLog(0, log), ERROR_SUCCESS);
  EXPECT_NE(SendNvmeDeviceSelfTest(0, kNvmeAbortSelfTest), ERROR_SUCCESS);
  EXPECT_EQ(SendNvmeDeviceSelfTest(0, 3), ERROR_INVALID_PARAMETER) << "no such self-test: refused before its point";
  // Compares the whole list, so a missing, repeated or reordered name fails as well.
  EXPECT_EQ(reached, (std::vector<std::string>{"open", "busQueryHeader", "busQueryDescriptor", "identify",
                                               "smartAbortSelfTest", "nvmeSelfTestLog", "nvmeAbortSelfTest"}));
}

// A Linux WMI query reaches the hook point a simulated one does, with the
// class it asks for, once it is read; one refused reaches none.
TEST_F(LinuxDrives, WmiQueriesReachTheirHookPoint) {
  AddUsualDisks();
  std::vector<std::string> reached;
  test_hooks::ScopedHook hook(test_hooks::Point::WmiQuery,
                              [&](std::string_view className) { reached.emplace_back(className); });
  EXPECT_EQ(DiskDrives().size(), 4u);
  // Refused while it is read, so its class is missing from the list below.
  EXPECT_THROW(QueryWmi(kWmiDefaultNamespace, u"SELECT * FROM Win32_Nothing"), PlatformError);
  EXPECT_EQ(reached, (std::vector<std::string>{"Win32_DiskDrive"}));
}

TEST_F(LinuxDrives, OpenFailsAsWindowsDoes) {
  AddUsualDisks();
  // The sysfs entry stays, so the disk still counts as drive 2 and the later numbers do not move;
  // opening it is what fails.
  fs::remove(dev_ / "sda");
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(Open(2)) << "no node";
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A leading zero, no number at all, a number past the last drive, and a path that names no
  // drive: they all count as not found.
  for (const char16_t* path : {u"\\\\.\\PHYSICALDRIVE01", u"\\\\.\\PHYSICALDRIVE", u"\\\\.\\PHYSICALDRIVE9", u"C:\\x"}) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  EXPECT_EQ(CreateFileW(PathOf(0).c_str(), GENERIC_READ, 0, nullptr, 2 /* CREATE_ALWAYS */, 0, nullptr),
            INVALID_HANDLE_VALUE);
  // Needs no reset before it: the loop above leaves ERROR_FILE_NOT_FOUND, which this check would
  // not accept.
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Letter case does not matter.
  UniqueHandle lower(CreateFileW(u"\\\\.\\physicaldrive0", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_TRUE(lower);
}

TEST_F(LinuxDrives, NodeStatusFollowsTheDiskState) {
  AddUsualDisks();
  std::vector<DEVINST> devInsts;
  ASSERT_EQ(InstanceIds(&devInsts).size(), 4u);
  ULONG status = 0, problem = 0;
  // Index 2 is sda on ata2, the disk whose state file is changed below.
  ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, devInsts[2], 0), CR_SUCCESS);
  EXPECT_EQ(problem, 0u);
  EXPECT_EQ(status & DN_HAS_PROBLEM, 0u);

  const fs::path device = root_ / "devices/pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0";
  // The list is not read again: the DEVINST obtained earlier must report the new state, so the
  // status is looked up at each call.
  Write(device / "state", "offline\n");
  ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, devInsts[2], 0), CR_SUCCESS);
  EXPECT_EQ(problem, CM_PROB_DISABLED);
  EXPECT_NE(status & DN_HAS_PROBLEM, 0u);
  std::vector<WmiInstance> drives = DiskDrives();
  EXPECT_EQ(Text(drives[2], "Status"), u"Error");
  // 22 is the value of CM_PROB_DISABLED, so WMI and the device node give the same reason. The
  // drive after it stays OK.
  EXPECT_EQ(std::get<std::uint64_t>(*drives[2].Find("ConfigManagerErrorCode")), 22u);
  EXPECT_EQ(Text(drives[3], "Status"), u"OK");

  // Gone: its node keeps its DEVINST and reports the device not there;
  // the others keep theirs too.
  fs::remove_all(root_ / "block/sda");
  ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, devInsts[2], 0), CR_SUCCESS);
  EXPECT_EQ(problem, 24u);
  std::vector<DEVINST> after;
  ASSERT_EQ(InstanceIds(&after).size(), 3u);
  EXPECT_EQ(after[0], devInsts[0]);
  // sdc has moved from index 3 to index 2 of the list but keeps its DEVINST, so a DEVINST does not
  // depend on the position.
  EXPECT_EQ(after[2], devInsts[3]);
  EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, 0, 0), CR_INVALID_DEVNODE);
  EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, 0x7FFFFFFF, 0), CR_NO_SUCH_DEVNODE);
  EXPECT_EQ(CM_Get_DevNode_Status(nullptr, &problem, devInsts[0], 0), CR_INVALID_POINTER);
}

TEST_F(LinuxDrives, QueriesTheLibraryDoesNotSendAreRefused) {
  AddUsualDisks();
  // A known class is refused in the wrong namespace, and the next line tries the opposite pairing.
  // The others use an unknown namespace and a list of columns in place of the star.
  EXPECT_THROW(QueryWmi(kWmiStorageNamespace, u"SELECT * FROM Win32_DiskDrive"), PlatformError);
  EXPECT_THROW(QueryWmi(kWmiDefaultNamespace, u"SELECT * FROM MSStorageDriver_FailurePredictStatus"), PlatformError);
  EXPECT_THROW(QueryWmi(u"root\\other", u"SELECT * FROM Win32_DiskDrive"), PlatformError);
  EXPECT_THROW(QueryWmi(kWmiDefaultNamespace, u"SELECT Model FROM Win32_DiskDrive"), PlatformError);
  // Nodes that take no command say nothing of a failure.
  EXPECT_TRUE(QueryWmi(kWmiStorageNamespace, u"SELECT * FROM MSStorageDriver_FailurePredictStatus").empty());
  // A list of another class is empty; a wrong call is refused.
  const GUID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  UniqueDeviceInfoList list(SetupDiGetClassDevsW(&other, nullptr, nullptr, DIGCF_PRESENT));
  ASSERT_TRUE(list);
  SP_DEVINFO_DATA data{};
  data.cbSize = sizeof data;
  EXPECT_FALSE(SetupDiEnumDeviceInfo(list.get(), 0, &data));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
  // Without DIGCF_PRESENT the request is refused, even for the right class.
  EXPECT_EQ(SetupDiGetClassDevsW(&GUID_DEVCLASS_DISKDRIVE, nullptr, nullptr, 0), INVALID_DEVINFO_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  // A device information list is no kernel handle, so CloseHandle must turn it down. The list
  // object still owns it afterwards.
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(list.get())));
}

TEST_F(LinuxDrives, NoSysfsMeansNoDrives) {
  fs::remove_all(root_);
  EXPECT_TRUE(DiskDrives().empty());
  EXPECT_TRUE(InstanceIds().empty());
  EXPECT_FALSE(Open(0));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(LinuxDrives, NvmeAdminReadsGoToTheNvmeDriveOfTheNumberOnly) {
  AddUsualDisks();
  NvmeHealthLog page;
  // Filled with a non-zero pattern, so that the zeroing checked below can be told from a page that
  // was never touched.
  page.fill(0xAA);
  EXPECT_EQ(ReadNvmeHealthLog(0, page), ERROR_NOT_SUPPORTED) << "the node is a plain file: the ioctl is refused";
  EXPECT_EQ(page[0], 0) << "the page comes back zeroed";
  EXPECT_EQ(ReadNvmeHealthLog(1, page), ERROR_NOT_SUPPORTED) << "a USB disk";
  EXPECT_EQ(ReadNvmeHealthLog(4, page), ERROR_FILE_NOT_FOUND);
  // Cut to 8 bits, 256 would become 0 and reach the NVMe drive, which answers ERROR_NOT_SUPPORTED
  // instead.
  EXPECT_EQ(ReadNvmeHealthLog(256, page), ERROR_FILE_NOT_FOUND) << "disk numbers are not cut to 8 bits";
  NvmeIdentifyData identify;
  EXPECT_EQ(ReadNvmeIdentifyController(2, identify), ERROR_NOT_SUPPORTED) << "a SATA disk";
  fs::remove(dev_ / "nvme1n1");
  EXPECT_EQ(ReadNvmeIdentifyController(0, identify), ERROR_FILE_NOT_FOUND) << "no device node";
}

// The device list, as the engine's configuration run records it from the
// inventory (MSFT_PhysicalDisk: the drive number, serial, place and
// world-wide name), written into the working folder.
void WriteDeviceListOfNow() {
  std::string xml = "<SystemConfiguration><Storage>";
  for (const WmiInstance& disk : QueryWmi(u"root\\Microsoft\\Windows\\Storage", u"SELECT * FROM MSFT_PhysicalDisk")) {
    const std::string number = ToUtf8(Text(disk, "DeviceId"));
    xml += "<Device><Commodity>hard_drive</Commodity><SerialNumber>" + ToUtf8(Text(disk, "SerialNumber")) +
           "</SerialNumber><PhysicalDrive>" + number + "</PhysicalDrive><DeviceMnemonic>SATA:" + number +
           "</DeviceMnemonic><PhysicalLocation>" + ToUtf8(Text(disk, "PhysicalLocation")) + "</PhysicalLocation>";
    if (disk.Find("UniqueId") != nullptr) xml += "<UniqueId>" + ToUtf8(Text(disk, "UniqueId")) + "</UniqueId>";
    xml += "</Device>";
  }
  WriteWholeFile(u"disk_configuration.xml", xml + "</Storage></SystemConfiguration>");
}

// The unit serial number page (VPD 80h) of a fake disk.
void WriteSerialPage(const fs::path& device, const std::string& serial) {
  // The header is four bytes: device type, page code 80h and a two-byte length, of which the last
  // byte is the size. "SDA-1" gives 00 80 00 05 and then the text. The explicit count of 3 is
  // needed, because the literal starts with a zero byte and would otherwise be an empty string.
  // The serial must fit in one length byte, so at most 255 characters.
  Write(device / "vpd_pg80", std::string("\x00\x80\x00", 3) + static_cast<char>(serial.size()) + serial);
}

// The disks change after the list was made; each drive number then opens
// the disk the list named under it, where the list found it, or fails as
// changed: never the disk that moved into its place in the current order.
struct AfterTheList {
  const char* name;
  std::function<void(const fs::path& root)> change;
  int number;
  DWORD openError = ERROR_SUCCESS;
  std::string serial = "";  // of the disk opened
  DWORD nvmeError = ERROR_NOT_SUPPORTED;  // of a health log read of the number (the nodes are plain files)
};

TEST_F(LinuxDrives, ListedNumbersOpenTheListedDiskOrFailAsChanged) {
  const fs::path sdaDevice = "pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0";
  // With the NVMe disk gone, the current order is sdb 0, sda 1, sdc 2. Going by that order, number
  // 2 would open sdc and read "SDC-3", and number 0 would open the USB disk. The expected results
  // are "SDA-1" for 2 and ERROR_DRIVE_CHANGED for 0. In the last row the place is the same but the
  // world-wide name differs, so it counts as another disk.
  const AfterTheList rows[] = {
      {.name = "NothingChanged", .change = [](const fs::path&) {}, .number = 2, .serial = "SDA-1"},
      {.name = "TheNvmeWentItsNumberFailsAsChanged",
       .change = [](const fs::path& root) { fs::remove_all(root / "block/nvme1n1"); },
       .number = 0, .openError = ERROR_DRIVE_CHANGED, .nvmeError = ERROR_DRIVE_CHANGED},
      {.name = "TheNvmeWentTheSataDiskKeepsItsNumber",
       .change = [](const fs::path& root) { fs::remove_all(root / "block/nvme1n1"); },
       .number = 2, .serial = "SDA-1"},
      {.name = "AnotherDiskAtTheListedPlace",
       .change = [&sdaDevice](const fs::path& root) { Write(root / "devices" / sdaDevice / "wwid", "naa.5000c500ffffffff\n"); },
       .number = 2, .openError = ERROR_DRIVE_CHANGED, .nvmeError = ERROR_DRIVE_CHANGED},
  };
  for (const AfterTheList& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh tree, because the row before may have removed or altered disks
    // and adding a disk whose link still exists would throw.
    fs::remove_all(root_);
    fs::remove_all(dev_);
    fs::create_directories(root_ / "block");
    fs::create_directories(dev_);
    AddUsualDisks();
    // sda and sdc have the same model and revision, so these serials are what tells which of them
    // was opened.
    WriteSerialPage(root_ / "devices" / sdaDevice, "SDA-1");
    WriteSerialPage(root_ / "devices/pci0000:00/0000:00:1f.2/ata10/host9/target9:0:0/9:0:0:0", "SDC-3");
    WriteDeviceListOfNow();
    row.change(root_);

    SetLastError(ERROR_SUCCESS);
    UniqueHandle drive = Open(row.number);
    // GetLastError is read only when the open failed; after a success it would say nothing.
    EXPECT_EQ(drive ? ERROR_SUCCESS : GetLastError(), row.openError);
    if (drive && row.openError == ERROR_SUCCESS) {
      const std::optional<Described> described = Describe(drive.get());
      ASSERT_TRUE(described);
      EXPECT_EQ(described->serial, row.serial);
    }
    NvmeHealthLog page;
    // The list is consulted before the bus: for the replaced SATA disk the result is
    // ERROR_DRIVE_CHANGED and not the ERROR_NOT_SUPPORTED that a SATA disk gets otherwise.
    EXPECT_EQ(ReadNvmeHealthLog(static_cast<std::uint32_t>(row.number), page), row.nvmeError);
  }
}

}  // namespace

namespace {

// The kernel's names of the drives, and the drive a device path names:
// the node itself, a link to it as /dev/disk/by-id has them, and no drive
// for a partition, a missing path or the simulated machine.
TEST_F(LinuxDrives, KernelNamesAndDevicePathsNameTheDrives) {
  AddUsualDisks();
  const std::vector<std::pair<int, std::string>> names = {{0, "nvme1n1"}, {1, "sdb"}, {2, "sda"}, {3, "sdc"}};
  for (const auto& [number, name] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(KernelDiskName(number), name);
    EXPECT_EQ(DriveNumberOfDevicePath((dev_ / name).string()), number);
  }
  EXPECT_EQ(KernelDiskName(4), std::nullopt);
  fs::create_directories(dev_ / "disk/by-id");
  // The target is relative to the link's own folder: from dev/disk/by-id, ../../sdc leads to
  // dev/sdc, which is drive 3.
  fs::create_symlink("../../sdc", dev_ / "disk/by-id/ata-Kaldra_KS870_SAT_S1");
  EXPECT_EQ(DriveNumberOfDevicePath((dev_ / "disk/by-id/ata-Kaldra_KS870_SAT_S1").string()), 3);
  // The node exists, so the null result comes from its being a partition and not from a missing
  // file, which is the case after it.
  Write(dev_ / "sda1", "");
  EXPECT_EQ(DriveNumberOfDevicePath((dev_ / "sda1").string()), std::nullopt);
  EXPECT_EQ(DriveNumberOfDevicePath((dev_ / "sdz").string()), std::nullopt);
  EXPECT_EQ(DriveNumberOfDevicePath(""), std::nullopt);

  // The fake tree and its nodes are still there, so the machine's name alone turns the answers
  // off.
  SetEnvironmentVariableW(u"STORAGEDIAG_MACHINE", u"builtin");
  EXPECT_EQ(KernelDiskName(0), std::nullopt);
  EXPECT_EQ(DriveNumberOfDevicePath((dev_ / "sda").string()), std::nullopt);
  // Has to be cleared here: TearDown writes the variable only if SetUp saved a value, so "builtin"
  // would otherwise stay set for whatever runs next in this process.
  SetEnvironmentVariableW(u"STORAGEDIAG_MACHINE", nullptr);
}

}  // namespace
