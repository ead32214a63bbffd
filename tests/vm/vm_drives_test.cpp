// The Linux drives, WMI inventory and device nodes against the guest's real
// disks (scripts/vm/run-scenario.sh SCENARIO build/linux/bin/vm_drives, run
// by make test-vm in the healthy, io-errors and nvme-critical-warning
// scenarios). Every value read is compared with what qemu's command line
// set (SDVM_* in the environment), never with values read from the guest.
//
// The bed's machine is q35: the NVMe controller behind the root port at
// 0000:00:01.0, the two SATA disks on the AHCI controller at 0000:00:1f.2,
// ports ide.0 then ide.1. Drives are numbered by that path, so the NVMe
// namespace is drive 0 and the SATA disks follow in port order, whichever
// kernel names they came up with.
#include <grp.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/devnode.h"
#include "platform/errors.h"
#include "platform/drive.h"
#include "platform/process.h"
#include "platform/unique_device_info_list.h"
#include "platform/unique_handle.h"
#include "platform/utf.h"
#include "platform/wmi.h"

namespace {

using namespace platform;

// Puts the same drives through separate routes and holds the answers against one table,
// ExpectedDrives. Open and Descriptor use the storage property query, DriveData sends ATA
// commands, QueryWmi returns the inventory and DiskNodes the device nodes. The drive number ties
// the routes together: it forms the path, goes into the ATA request and indexes the node list. The
// tests share the guest's disks, so the one that takes a disk offline sets it running again, and
// the one that gives up root does so in a child process.
constexpr DWORD kBusSata = 11;
constexpr DWORD kBusNvme = 17;
constexpr DWORD kErrorInvalidFunction = 1;
// 16 bytes of reply header and the 512-byte sector: 16 + 512 = 528. DriveData expects this count
// back for the SMART reads too, although their buffer is kSmartReply bytes long.
constexpr DWORD kIdentifyReply = 528;
constexpr DWORD kSmartReply = 531;

// Unset and empty variables look the same to the caller; SetUp relies on that to tell whether it
// runs in the guest.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

struct Expected {
  int number;
  DWORD bus;
  std::string serial;
  std::string model;     // empty: not set by the command line (qemu's NVMe model is its own)
  std::string firmware;  // likewise
  // Left empty for the NVMe drive. The inventory test cuts off the 0x with substr(2), which throws
  // on an empty string, so it does that for the SATA disks only.
  std::string wwn = {};   // SATA: 0x and 16 hex digits
};

// The entries stand in drive-number order, so that index and number agree; the offline test takes
// expected[2] as drive 2.
std::vector<Expected> ExpectedDrives() {
  return {{0, kBusNvme, Env("SDVM_NVME0_SERIAL"), "", ""},
          {1, kBusSata, Env("SDVM_SATA0_SERIAL"), Env("SDVM_SATA0_MODEL"), Env("SDVM_SATA0_FIRMWARE"), Env("SDVM_SATA0_WWN")},
          {2, kBusSata, Env("SDVM_SATA1_SERIAL"), Env("SDVM_SATA1_MODEL"), Env("SDVM_SATA1_FIRMWARE"), Env("SDVM_SATA1_WWN")}};
}

// PathOf(1) is \\.\PHYSICALDRIVE1. The inventory gives the same text as DeviceID and Tag, so the
// path also serves as the lookup key there.
std::u16string PathOf(int number) { return u"\\\\.\\PHYSICALDRIVE" + ToUtf16(std::to_string(number)); }

// Asserts nothing itself: callers test the handle, since one of them expects the open to fail.
// Write access is asked for because the SMART request is refused on a read-only handle.
UniqueHandle Open(int number) {
  return UniqueHandle(CreateFileW(PathOf(number).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM,
                                  nullptr));
}

// An offset of 0 means the descriptor lacks the field, and one past the end is treated alike: both
// give an empty string. Otherwise the text runs up to its NUL.
std::string TextAt(const std::vector<BYTE>& descriptor, DWORD offset) {
  if (offset == 0 || offset >= descriptor.size()) return {};
  return std::string(reinterpret_cast<const char*>(descriptor.data() + offset));
}

// The device descriptor, asked for as the library asks: header, then the size it names.
std::vector<BYTE> Descriptor(HANDLE drive) {
  // All zeros is a valid query: StorageDeviceProperty and PropertyStandardQuery both have the
  // value 0.
  STORAGE_PROPERTY_QUERY query{};
  STORAGE_DESCRIPTOR_HEADER header{};
  DWORD returned = 0;
  EXPECT_TRUE(DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &header, sizeof header,
                              &returned, nullptr))
      << GetLastError();
  // If the first call failed, Size is still 0 and the result is empty. The EXPECTs do not stop the
  // function, so callers must check the size before they read the fixed part.
  std::vector<BYTE> descriptor(header.Size);
  EXPECT_GE(header.Size, sizeof(STORAGE_DEVICE_DESCRIPTOR));
  EXPECT_TRUE(DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, descriptor.data(),
                              header.Size, &returned, nullptr))
      << GetLastError();
  EXPECT_EQ(returned, header.Size);
  return descriptor;
}

// SMART_RCV_DRIVE_DATA as the SMART log run sends it; the 512-byte sector, or none.
std::optional<std::vector<BYTE>> DriveData(HANDLE drive, int number, BYTE features, BYTE cylLow, BYTE cylHigh,
                                           BYTE command, DWORD replySize, DWORD* error = nullptr) {
  SENDCMDINPARAMS in{};
  in.cBufferSize = 512;
  // Register order: features, sector count, sector number, cylinder low, cylinder high,
  // drive/head, command, reserved.
  in.irDriveRegs = {features, 1, 1, cylLow, cylHigh, DRIVE_HEAD_MASTER, command, 0};
  // Has to be the number of the drive behind the handle; a different one is refused with
  // ERROR_INVALID_PARAMETER.
  in.bDriveNumber = static_cast<BYTE>(number);
  std::vector<BYTE> reply(replySize);
  DWORD returned = 0;
  // A refusal is not a test failure here, because some tests expect it; they get the code through
  // error.
  if (!DeviceIoControl(drive, SMART_RCV_DRIVE_DATA, &in, sizeof in, reply.data(), replySize, &returned, nullptr)) {
    if (error != nullptr) *error = GetLastError();
    return std::nullopt;
  }
  EXPECT_EQ(returned, kIdentifyReply);
  // Drops what precedes the sector: the 4-byte buffer size and the 12-byte driver status.
  return std::vector<BYTE>(reply.begin() + 16, reply.begin() + 16 + 512);
}

// ATA strings hold the two characters of each 16-bit word swapped, so the bytes "EQUM" read
// "QEMU". The length must be even and the field must lie inside the sector. The padding spaces at
// the end are cut, so the result compares directly with the configured text.
std::string AtaText(const std::vector<BYTE>& sector, std::size_t offset, std::size_t length) {
  std::string text;
  for (std::size_t i = 0; i < length; i += 2) {
    text += static_cast<char>(sector[offset + i + 1]);
    text += static_cast<char>(sector[offset + i]);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// The last byte of a SMART sector is chosen so that all 512 add up to 0 modulo 256; the sum is
// kept in a BYTE to wrap there.
bool ChecksumHolds(const std::vector<BYTE>& sector) {
  BYTE sum = 0;
  for (BYTE b : sector) sum = static_cast<BYTE>(sum + b);
  return sum == 0;
}

std::u16string StringOf(const WmiInstance& instance, const char* name) {
  const WmiValue* value = instance.Find(name);
  if (value == nullptr || !std::holds_alternative<std::u16string>(*value)) return u"<none>";
  return std::get<std::u16string>(*value);
}

// The result points into the vector passed in: keep that vector in a variable, unchanged, for as
// long as the pointer is used. No match gives nullptr.
const WmiInstance* ByProperty(const std::vector<WmiInstance>& instances, const char* name, const std::u16string& v) {
  for (const WmiInstance& instance : instances)
    if (StringOf(instance, name) == v) return &instance;
  return nullptr;
}

// Copied out of the device list, which is gone once DiskNodes returns; devInst is still used for
// status calls after that.
struct Node {
  std::u16string instanceId;
  DEVINST devInst;
};

// The list's order matters to callers: they take the node at index n to be that of drive n.
std::vector<Node> DiskNodes() {
  std::vector<Node> nodes;
  UniqueDeviceInfoList list(SetupDiGetClassDevsW(&GUID_DEVCLASS_DISKDRIVE, nullptr, nullptr, DIGCF_PRESENT));
  EXPECT_TRUE(list) << GetLastError();
  // A list that could not be opened skips the loop and gives no nodes; otherwise the first index
  // past the last device ends it.
  for (DWORD index = 0; list; ++index) {
    SP_DEVINFO_DATA data{};
    // SetupAPI rejects the structure unless its size is filled in before the call.
    data.cbSize = sizeof data;
    if (!SetupDiEnumDeviceInfo(list.get(), index, &data)) break;
    // Zeroed, so the id is an empty string if the property read fails. The call takes the size in
    // bytes, hence sizeof and not the element count.
    char16_t buffer[256] = {};
    DEVPROPTYPE type = 0;
    EXPECT_TRUE(SetupDiGetDevicePropertyW(list.get(), &data, &DEVPKEY_Device_InstanceId, &type,
                                          reinterpret_cast<BYTE*>(buffer), sizeof buffer, nullptr, 0));
    nodes.push_back({buffer, data.DevInst});
  }
  return nodes;
}

// The kernel name of the SATA disk of that serial (VPD page 80h); for the
// device-state test only, which has to write the disk's sysfs state.
std::string KernelNameOf(const std::string& serial) {
  for (const char* name : {"sda", "sdb"}) {
    std::ifstream page(std::string("/sys/block/") + name + "/device/vpd_pg80", std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(page)), {});
    // The serial follows the page's header bytes, so it is searched for in the whole page. A name
    // without such a file reads as empty and is passed over.
    if (bytes.find(serial) != std::string::npos) return name;
  }
  return {};
}

// The kernel takes the state only with its line feed.
void SetDeviceState(const std::string& name, const char* state) {
  // The temporary stream is closed at the end of the statement, so the write has been made by the
  // time the function returns.
  std::ofstream("/sys/block/" + name + "/device/state") << state << '\n';
}

class VmDrives : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so no request is sent outside the
    // guest.
    ASSERT_FALSE(Env("SDVM_SCENARIO").empty()) << "runs only in the test bed's guest";
    ASSERT_TRUE(Env("STORAGEDIAG_MACHINE").empty()) << "a simulated machine is named";
  }
};

TEST_F(VmDrives, DrivesAreNumberedByControllerAndPortWithTheBusAndIdentitySet) {
  for (const Expected& want : ExpectedDrives()) {
    SCOPED_TRACE("drive " + std::to_string(want.number));
    UniqueHandle drive = Open(want.number);
    ASSERT_TRUE(drive) << GetLastError();
    std::vector<BYTE> descriptor = Descriptor(drive.get());
    ASSERT_GE(descriptor.size(), sizeof(STORAGE_DEVICE_DESCRIPTOR));
    STORAGE_DEVICE_DESCRIPTOR fixed;
    // The descriptor is a plain byte buffer; copying its fixed part avoids reading a structure
    // through a cast pointer.
    std::memcpy(&fixed, descriptor.data(), sizeof fixed);
    EXPECT_EQ(fixed.BusType, want.bus);
    EXPECT_EQ(TextAt(descriptor, fixed.SerialNumberOffset), want.serial);
    if (!want.model.empty()) {
      EXPECT_EQ(TextAt(descriptor, fixed.ProductIdOffset), want.model);
    }
    if (!want.firmware.empty()) {
      EXPECT_EQ(TextAt(descriptor, fixed.ProductRevisionOffset), want.firmware);
    }
  }
  // Cleared first, so that the code checked below comes from this open. Drives 0 to 2 exist, which
  // makes 3 the first unused number.
  SetLastError(ERROR_SUCCESS);
  EXPECT_FALSE(Open(3));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(VmDrives, SataDisksAnswerIdentifyAndSmartDataWithValidChecksums) {
  for (const Expected& want : ExpectedDrives()) {
    if (want.bus != kBusSata) continue;
    SCOPED_TRACE(want.serial);
    UniqueHandle drive = Open(want.number);
    ASSERT_TRUE(drive) << GetLastError();
    auto identify = DriveData(drive.get(), want.number, 0, 0, 0, ID_CMD, kIdentifyReply);
    ASSERT_TRUE(identify) << GetLastError();
    // IDENTIFY counts in 16-bit words, so offsets are doubled: the serial starts at word 10 (byte
    // 20), the firmware at word 23 (byte 46), the model at word 27 (byte 54).
    EXPECT_EQ(AtaText(*identify, 20, 20), want.serial);
    EXPECT_EQ(AtaText(*identify, 46, 8), want.firmware);
    EXPECT_EQ(AtaText(*identify, 54, 40), want.model);
    // Word 82, bit 0; the low byte of a word comes first, so it is byte 164.
    EXPECT_TRUE((*identify)[2 * 82] & 0x01) << "SMART supported";

    // SMART commands are valid only with the signature in the cylinder registers; the features
    // register selects attributes or thresholds.
    auto data = DriveData(drive.get(), want.number, READ_ATTRIBUTES, SMART_CYL_LOW, SMART_CYL_HI, SMART_CMD, kSmartReply);
    auto thresholds =
        DriveData(drive.get(), want.number, READ_THRESHOLDS, SMART_CYL_LOW, SMART_CYL_HI, SMART_CMD, kSmartReply);
    ASSERT_TRUE(data && thresholds) << GetLastError();
    EXPECT_TRUE(ChecksumHolds(*data));
    EXPECT_TRUE(ChecksumHolds(*thresholds));
    std::vector<int> ids;
    // After the 2-byte revision come 30 entries of 12 bytes, each starting with its id: entry 0 at
    // byte 2, entry 1 at 14, entry 29 at 350. Id 0 marks an unused entry.
    for (int i = 0; i < 30; ++i)
      if (int id = (*data)[2 + 12 * i]; id != 0) ids.push_back(id);
    // A sector of zeros also adds up to 0, so the checksum alone does not show that there are
    // attributes.
    EXPECT_FALSE(ids.empty());
    EXPECT_EQ((*thresholds)[2], (*data)[2]) << "the first threshold entry is the first attribute's";
  }
}

TEST_F(VmDrives, RequestsAreCheckedAsTheSimulatedDriveChecksThem) {
  UniqueHandle drive = Open(1);
  ASSERT_TRUE(drive);
  DWORD error = 0;
  // Another drive's number, a wrong reply size.
  EXPECT_FALSE(DriveData(drive.get(), 2, 0, 0, 0, ID_CMD, kIdentifyReply, &error));
  EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(DriveData(drive.get(), 1, 0, 0, 0, ID_CMD, kSmartReply, &error));
  EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
  STORAGE_PROPERTY_QUERY query{};
  // 12 bytes hold more than the 8-byte header but less than the fixed descriptor; such a size is
  // refused, not answered with a cut-off descriptor.
  BYTE small[12];
  DWORD returned = 0;
  EXPECT_FALSE(DeviceIoControl(drive.get(), IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, small, sizeof small,
                               &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Opening for reading alone succeeds; it is the ATA request that needs write access as well.
  UniqueHandle readOnly(CreateFileW(PathOf(1).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(readOnly);
  EXPECT_FALSE(DriveData(readOnly.get(), 1, 0, 0, 0, ID_CMD, kIdentifyReply, &error));
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

TEST_F(VmDrives, NvmeDriveRefusesTheAtaRequests) {
  UniqueHandle drive = Open(0);
  ASSERT_TRUE(drive);
  DWORD error = 0;
  // Drive number and reply size are right here, so the refusal concerns the kind of drive, and its
  // code differs from the one for bad parameters.
  EXPECT_FALSE(DriveData(drive.get(), 0, 0, 0, 0, ID_CMD, kIdentifyReply, &error));
  EXPECT_EQ(error, kErrorInvalidFunction);
}

TEST_F(VmDrives, InventoryCarriesTheIdentitySetAndAgreesWithTheDeviceNodes) {
  std::vector<WmiInstance> drives = QueryWmi(kWmiDefaultNamespace, u"SELECT * FROM  Win32_DiskDrive");
  std::vector<WmiInstance> media = QueryWmi(kWmiDefaultNamespace, u"SELECT * FROM  Win32_PhysicalMedia");
  std::vector<Node> nodes = DiskNodes();
  ASSERT_EQ(drives.size(), 3u);
  ASSERT_EQ(media.size(), 3u);
  // Also guards the indexing of nodes by drive number below.
  ASSERT_EQ(nodes.size(), 3u);
  for (const Expected& want : ExpectedDrives()) {
    SCOPED_TRACE(want.serial);
    const std::u16string path = PathOf(want.number);
    const WmiInstance* drive = ByProperty(drives, "DeviceID", path);
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(StringOf(*drive, "SerialNumber"), ToUtf16(want.serial));
    if (!want.model.empty()) {
      EXPECT_EQ(StringOf(*drive, "Model"), ToUtf16(want.model));
    }
    EXPECT_EQ(StringOf(*drive, "Status"), u"OK");
    const WmiInstance* medium = ByProperty(media, "Tag", path);
    ASSERT_NE(medium, nullptr);
    EXPECT_EQ(StringOf(*medium, "SerialNumber"), ToUtf16(want.serial));
    // The host device id names the drive by its world-wide name (NVMe: its
    // serial), and is the node's instance id.
    const std::u16string pnp = StringOf(*drive, "PNPDeviceID");
    // A wwn of 0x5000000000000001 is looked for as "naa.5000000000000001", an NVMe serial ABC as
    // "ABC_1".
    EXPECT_NE(pnp.find(ToUtf16(want.bus == kBusNvme ? want.serial + "_1" : "naa." + want.wwn.substr(2))),
              std::u16string::npos)
        << ToUtf8(pnp);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(pnp.rfind(u"SCSI\\DISK&VEN_", 0), 0u) << ToUtf8(pnp);
    EXPECT_EQ(ToUtf8(nodes[static_cast<std::size_t>(want.number)].instanceId), ToUtf8(pnp));
  }
}

TEST_F(VmDrives, FailurePredictionFollowsTheCriticalWarningSet) {
  std::vector<WmiInstance> drives = QueryWmi(kWmiDefaultNamespace, u"SELECT * FROM  Win32_DiskDrive");
  std::vector<WmiInstance> predictions =
      QueryWmi(kWmiStorageNamespace, u"SELECT * FROM MSStorageDriver_FailurePredictStatus");
  ASSERT_EQ(predictions.size(), 3u);
  // Base 0 lets the variable be written as 0x04 or as 4.
  const bool warned = std::stoi(Env("SDVM_NVME0_CRITICAL_WARNING"), nullptr, 0) != 0;
  for (const Expected& want : ExpectedDrives()) {
    SCOPED_TRACE(want.serial);
    const WmiInstance* drive = ByProperty(drives, "DeviceID", PathOf(want.number));
    ASSERT_NE(drive, nullptr);
    // The storage namespace names its instances by the device id with "_0" appended.
    const WmiInstance* prediction = ByProperty(predictions, "InstanceName", StringOf(*drive, "PNPDeviceID") + u"_0");
    ASSERT_NE(prediction, nullptr);
    const WmiValue* predicts = prediction->Find("PredictFailure");
    ASSERT_TRUE(predicts != nullptr && std::holds_alternative<bool>(*predicts));
    // qemu's SATA disks always answer SMART RETURN STATUS with "passed".
    EXPECT_EQ(std::get<bool>(*predicts), want.bus == kBusNvme && warned);
  }
}

TEST_F(VmDrives, DeviceNodeOfAnOfflineDiskHasAProblem) {
  const std::vector<Expected> expected = ExpectedDrives();
  // Which of sda and sdb is drive 2 can differ between boots, so the name is found by the serial.
  const std::string name = KernelNameOf(expected[2].serial);
  ASSERT_FALSE(name.empty());
  std::vector<Node> nodes = DiskNodes();
  ASSERT_EQ(nodes.size(), 3u);
  // 99 is a value no check below expects, so the 0 has to come from the call.
  ULONG status = 0, problem = 99;
  ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, nodes[2].devInst, 0), CR_SUCCESS);
  EXPECT_EQ(problem, 0u);
  EXPECT_EQ(status & DN_HAS_PROBLEM, 0u);

  SetDeviceState(name, "offline");
  // The same devInst is queried again without a new list: the status follows the disk's present
  // state.
  ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, nodes[2].devInst, 0), CR_SUCCESS);
  EXPECT_EQ(problem, CM_PROB_DISABLED);
  EXPECT_NE(status & DN_HAS_PROBLEM, 0u);
  std::vector<WmiInstance> drives = QueryWmi(kWmiDefaultNamespace, u"SELECT * FROM  Win32_DiskDrive");
  const WmiInstance* drive = ByProperty(drives, "DeviceID", PathOf(2));
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(StringOf(*drive, "Status"), u"Error");
  // The state outlasts the test, and other tests use this disk.
  SetDeviceState(name, "running");

  ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, nodes[2].devInst, 0), CR_SUCCESS);
  EXPECT_EQ(problem, 0u);
  // The other nodes never had one.
  ASSERT_EQ(CM_Get_DevNode_Status(&status, &problem, nodes[1].devInst, 0), CR_SUCCESS);
  EXPECT_EQ(problem, 0u);
}

// Device nodes are root's (0600) and the commands need CAP_SYS_RAWIO: a
// process without them is refused, and nothing breaks.
TEST_F(VmDrives, WithoutRootEveryRequestIsRefusedWithAccessDenied) {
  // Collected while still root, for the child to compare with what it sees without rights.
  std::vector<std::u16string> rootIds;
  for (const WmiInstance& drive : QueryWmi(kWmiDefaultNamespace, u"SELECT * FROM  Win32_DiskDrive"))
    rootIds.push_back(StringOf(drive, "PNPDeviceID"));
  ASSERT_EQ(rootIds.size(), 3u);
  // The statement runs in a child process, so the dropped ids do not affect later tests. The order
  // counts: chmod and the group calls need root, so setuid comes last. The exit code names the
  // step that failed: 2 chmod, 3 dropping rights, 4 the open, 5 a query that was answered, 6
  // differing ids, 7 an exception, 8 the node count.
  EXPECT_EXIT(
      {
        // The guest's initramfs root is 0700; a real system's is not.
        if (::chmod("/", 0755) != 0) std::_Exit(2);
        if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) std::_Exit(3);
        SetLastError(ERROR_SUCCESS);
        HANDLE drive = CreateFileW(PathOf(1).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                   nullptr);
        if (drive != INVALID_HANDLE_VALUE || GetLastError() != ERROR_ACCESS_DENIED) {
          std::fprintf(stderr, "CreateFileW: last error %u\n", static_cast<unsigned>(GetLastError()));
          std::_Exit(4);
        }
        try {
          QueryWmi(kWmiStorageNamespace, u"SELECT * FROM MSStorageDriver_FailurePredictStatus");
          std::_Exit(5);
        } catch (...) {  // PlatformError, "Access denied"
        }
        // The inventory still lists the drives, with what sysfs says.
        try {
          // The host device ids do not depend on the rights.
          std::vector<std::u16string> ids;
          for (const WmiInstance& drive : QueryWmi(kWmiDefaultNamespace, u"SELECT * FROM  Win32_DiskDrive"))
            ids.push_back(StringOf(drive, "PNPDeviceID"));
          // Compares order as well as content, so the numbering must not depend on rights either.
          if (ids != rootIds) std::_Exit(6);
          if (DiskNodes().size() != 3) std::_Exit(8);
        } catch (const PlatformError& error) {
          std::fprintf(stderr, "%s\n", error.message().c_str());
          std::_Exit(7);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
