// A drive that goes away right after the device list, on the guest's real
// drives: the list is made (DiagWrapper::GetConfiguration, the engine's
// configuration run as a child), then the NVMe controller is removed from
// the guest's PCI bus, which moves the SATA disks' current place in the
// kernel's order down by one. Each listed drive number still opens the
// drive the list named under it, or fails as changed: `storagediag smart
// --drive` of the NVMe's number says that the drive changed, that of the
// first SATA disk shows its own serial, and RunTest of the NVMe fails while
// RunTest of the first SATA disk self-tests that disk, never the second.
// (scripts/vm/run-scenario.sh healthy build/linux/bin/vm_drive_gone with
// Orvath.exe and storagediag.exe beside it.)
//
// Drives as listed: the NVMe namespace 0, the SATA disks of ide.0 and
// ide.1 1 and 2.
#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "platform/drive.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "tests/support/test_support.h"
#include "wrapper/diag_wrapper.h"

namespace {

namespace fs = std::filesystem;
using namespace platform;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The serial of the drive's device descriptor.
std::string SerialOf(HANDLE drive) {
  STORAGE_PROPERTY_QUERY query{};
  STORAGE_DESCRIPTOR_HEADER header{};
  DWORD returned = 0;
  if (!DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &header, sizeof header, &returned,
                       nullptr) ||
      header.Size < sizeof(STORAGE_DEVICE_DESCRIPTOR))
    return {};
  std::string bytes(header.Size, '\0');
  if (!DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, bytes.data(), header.Size,
                       &returned, nullptr))
    return {};
  STORAGE_DEVICE_DESCRIPTOR fixed{};
  bytes.copy(reinterpret_cast<char*>(&fixed), sizeof fixed);
  return fixed.SerialNumberOffset == 0 ? std::string() : std::string(bytes.c_str() + fixed.SerialNumberOffset);
}

// The newest entry's index in the SMART self-test log (byte 508 of log
// 06h) of the SATA disk with this serial, whichever number opens it now.
std::optional<int> NewestSelfTestIndexOf(const std::string& serial) {
  for (int disk = 0; disk < 4; ++disk) {
    const std::u16string path = ToUtf16("\\\\.\\PHYSICALDRIVE" + std::to_string(disk));
    HANDLE drive = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
    if (drive == INVALID_HANDLE_VALUE) continue;
    if (SerialOf(drive) != serial) {
      CloseHandle(drive);
      continue;
    }
    SENDCMDINPARAMS in{};
    in.cBufferSize = 512;
    in.irDriveRegs = {SMART_READ_LOG, 1, SMART_SELF_TEST_LOG, SMART_CYL_LOW, SMART_CYL_HI, DRIVE_HEAD_MASTER,
                      SMART_CMD, 0};
    in.bDriveNumber = static_cast<BYTE>(disk);
    std::array<BYTE, 531> reply{};
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(drive, SMART_RCV_DRIVE_DATA, &in, sizeof in, reply.data(),
                                    static_cast<DWORD>(reply.size()), &returned, nullptr);
    CloseHandle(drive);
    if (ok) return reply[16 + 508];
  }
  return std::nullopt;
}

// It works in the test's folder, so that the device list made before the
// drive went is the one its commands find.
testing_support::ChildRun StorageDiag(const std::u16string& arguments) {
  testing_support::ChildRun run =
      testing_support::RunAndCapture(testing_support::ProgramCommand(u"storagediag.exe", u"--work-dir . " + arguments));
  EXPECT_TRUE(run.started) << "storagediag.exe beside the test: error " << run.startError;
  return run;
}

// The NVMe controller's PCI device, from the namespace's sysfs path
// (.../0000:01:00.0/nvme/nvme0).
std::string NvmePciDevice() {
  const fs::path controller = fs::canonical("/sys/block/nvme0n1/device");
  return controller.parent_path().parent_path().string();
}

// Removes the NVMe controller from the PCI bus, as a drive that fails or
// is pulled; the kernel's view is awaited, a limit only for a kernel that
// never lets go of it.
bool RemoveTheNvme() {
  const std::string device = NvmePciDevice();
  std::ofstream(device + "/remove") << "1\n";
  for (int i = 0; i < 1000 && fs::exists("/sys/block/nvme0n1"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !fs::exists("/sys/block/nvme0n1");
}

void IgnoreProgress(StorageDiag::CallbackData&) {}

TEST(VmDriveGone, ListedNumbersOpenTheirListedDriveOrFailAsChanged) {
  ASSERT_FALSE(Env("SDVM_SCENARIO").empty()) << "runs only in the test bed's guest";
  ASSERT_TRUE(Env("STORAGEDIAG_MACHINE").empty()) << "a simulated machine is named";

  StorageDiag::DiagWrapper wrapper;
  const std::u16string list = wrapper.GetConfiguration();
  std::u16string nvmeId, firstSataId;
  for (const auto& [hostId, engine] : wrapper.DiskIds) {
    if (engine.first == u"NVME:0") nvmeId = hostId;
    if (engine.first == u"SATA:1") firstSataId = hostId;
  }
  ASSERT_FALSE(nvmeId.empty()) << ToUtf8(list);
  ASSERT_FALSE(firstSataId.empty()) << ToUtf8(list);
  const std::string configuration = ReadWholeFile(u"disk_configuration.xml");
  EXPECT_NE(configuration.find("<PhysicalLocation>"), std::string::npos) << configuration;

  ASSERT_TRUE(RemoveTheNvme());
  const std::string firstSerial = Env("SDVM_SATA0_SERIAL"), secondSerial = Env("SDVM_SATA1_SERIAL");
  const std::optional<int> firstBefore = NewestSelfTestIndexOf(firstSerial);
  const std::optional<int> secondBefore = NewestSelfTestIndexOf(secondSerial);
  ASSERT_TRUE(firstBefore.has_value());
  ASSERT_TRUE(secondBefore.has_value());

  // The CLI's reads by number go to the listed drives of the folder's list.
  const testing_support::ChildRun gone = StorageDiag(u"smart --drive 0");
  EXPECT_EQ(gone.exitCode, 5u) << gone.output;
  EXPECT_NE(gone.output.find("the drive changed since the device list: drive 0 is no longer NVME:0"),
            std::string::npos)
      << gone.output;
  const testing_support::ChildRun first = StorageDiag(u"--json smart --drive 1");
  EXPECT_EQ(first.exitCode, 0u) << first.output;
  EXPECT_NE(first.output.find(firstSerial), std::string::npos) << first.output;
  EXPECT_EQ(first.output.find(secondSerial), std::string::npos) << "the second disk's data";

  // The NVMe's test fails: its number is no drive of the list any more,
  // and no SATA disk is tested in its place.
  EXPECT_FALSE(wrapper.RunTest(0, nvmeId, IgnoreProgress));
  EXPECT_NE(ToUtf8(wrapper.GetResults()), "Storage Test Passed");
  EXPECT_EQ(NewestSelfTestIndexOf(firstSerial), firstBefore) << "the first SATA disk ran a self-test";

  // The first SATA disk's test self-tests that disk, not the second.
  EXPECT_TRUE(wrapper.RunTest(0, firstSataId, IgnoreProgress));
  EXPECT_EQ(ToUtf8(wrapper.GetResults()), "Storage Test Passed");
  EXPECT_NE(NewestSelfTestIndexOf(firstSerial), firstBefore) << "the first SATA disk has a new self-test entry";
  EXPECT_EQ(NewestSelfTestIndexOf(secondSerial), secondBefore) << "the second SATA disk ran a self-test";
}

}  // namespace
