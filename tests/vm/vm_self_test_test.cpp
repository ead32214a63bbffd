// The drives' own self-tests end to end on the guest's real drives:
// `storagediag test` starts Orvath.exe, which runs the SATA disk's short
// and extended self-tests over ATA PASS-THROUGH; the drive's self-test log
// then holds the new entry. The NVMe controller has no Device Self-test in
// this qemu: the engine says so and the verdict is a test error.
// (scripts/vm/run-scenario.sh healthy build/linux/bin/vm_self_test with
// Orvath.exe and storagediag.exe beside it.)
//
// Drives: the NVMe namespace 0, the SATA disks of ide.0 and ide.1 1 and 2;
// rows of `storagediag list` in that order.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "platform/drive.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/utf.h"
#include "tests/support/test_support.h"

namespace {

using namespace platform;

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

struct LogEntry {
  int index = 0;  // byte 508: the newest descriptor, 0 when none
  BYTE subcommand = 0;
  BYTE status = 0;
};

// The newest entry of the drive's SMART self-test log (log 06h).
std::optional<LogEntry> NewestSelfTest(int disk) {
  const std::u16string path = ToUtf16("\\\\.\\PHYSICALDRIVE" + std::to_string(disk));
  HANDLE drive = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, 0, nullptr);
  if (drive == INVALID_HANDLE_VALUE) return std::nullopt;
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
  if (!ok) return std::nullopt;
  const BYTE* log = reply.data() + 16;
  LogEntry entry;
  entry.index = log[508];
  if (entry.index >= 1 && entry.index <= 21) {
    entry.subcommand = log[2 + (entry.index - 1) * 24];
    entry.status = log[2 + (entry.index - 1) * 24 + 1];
  }
  return entry;
}

testing_support::ChildRun StorageDiag(const std::u16string& arguments) {
  testing_support::ChildRun run =
      testing_support::RunAndCapture(testing_support::ProgramCommand(u"storagediag.exe", arguments));
  EXPECT_TRUE(run.started) << "storagediag.exe beside the test: error " << run.startError;
  return run;
}

class VmSelfTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(Env("SDVM_SCENARIO").empty()) << "runs only in the test bed's guest";
    ASSERT_TRUE(Env("STORAGEDIAG_MACHINE").empty()) << "a simulated machine is named";
  }
};

// Row 2 is the SATA disk of ide.0, drive 1; row 3 that of ide.1, drive 2.
TEST_F(VmSelfTest, SataSelfTestsPassAndEnterTheDrivesLog) {
  struct Case {
    const char* name;
    const char16_t* arguments;
    int disk;
    BYTE subcommand;
  } cases[] = {{"short", u"test 2", 1, SMART_SHORT_SELFTEST_OFFLINE},
               {"extended", u"test 3 --long", 2, SMART_EXTENDED_SELFTEST_OFFLINE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<LogEntry> before = NewestSelfTest(c.disk);
    ASSERT_TRUE(before.has_value()) << "SMART READ LOG over SG_IO";
    const testing_support::ChildRun run = StorageDiag(c.arguments);
    EXPECT_EQ(run.exitCode, 0u) << run.output;
    EXPECT_NE(run.output.find("Verdict: Storage Test Passed"), std::string::npos) << run.output;
    const std::optional<LogEntry> after = NewestSelfTest(c.disk);
    ASSERT_TRUE(after.has_value());
    EXPECT_NE(after->index, before->index) << "a new entry";
    EXPECT_EQ(after->subcommand, c.subcommand);
    EXPECT_EQ(after->status >> 4, 0) << "completed without error";
  }
}

// The engine on its own: what it says of the NVMe drive, and its result.
TEST_F(VmSelfTest, NvmeWithoutDeviceSelfTestIsATestErrorWithItsReason) {
  const testing_support::ChildRun engine = testing_support::RunAndCapture(
      testing_support::ProgramCommand(u"Orvath.exe", u"-d:NVME:0 -f:1 -o:disk_results_NVME_0.xml"));
  EXPECT_EQ(engine.exitCode, 0u) << engine.output;
  EXPECT_NE(engine.output.find("cannot test drive 0: the drive has no self-test (the controller has no Device "
                               "Self-test (OACS bit 4))"),
            std::string::npos)
      << engine.output;
  const std::string result = ReadWholeFile(u"disk_results_NVME_0.xml");
  EXPECT_NE(result.find("<DeviceStatus>Fail</DeviceStatus>"), std::string::npos) << result;
  EXPECT_NE(result.find("<ErrorCode>0x103</ErrorCode>"), std::string::npos) << result;

  const testing_support::ChildRun run = StorageDiag(u"test 1");
  EXPECT_EQ(run.exitCode, 4u) << "the test itself went wrong";
  EXPECT_NE(run.output.find("Verdict: Storage Test Failed"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find("Storage Test Internal Error"), std::string::npos) << run.output;
}

}  // namespace
