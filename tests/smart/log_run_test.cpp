// The SMART log run as a whole: which report the bus type selects, drives
// that cannot be opened or read, drive numbers beyond the drive table, and
// std::cout given back on every way out, and two runs at once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/drive.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/test_hooks.h"
#include "platform/unique_handle.h"
#include "platform/utf.h"
#include "tests/smart/smart_log_fixture.h"

namespace {

using smart_testing::Attribute;
using smart_testing::Disk;
using smart_testing::SmartLogTest;
using smart_testing::StandInJournal;

constexpr char kDriveInfo[] =
    "Drive Information-\r\n"
    "Model Number : Kaldra KS870 SATA SSD 512GB             \r\n"
    "Serial Number : KS87A0512G4471      \r\n"
    "Firmware Rev : KS1B07  \r\n";
constexpr char kAttributeHeader[] = "\r\nSMART Attribute: Raw Value, Threshold Value, Normalized Value, Worst Value \r\n";
constexpr char kNvmeHeader[] = "\r\nSMART Attribute: Value ,[Optional] Threshold\r\n";

struct BusCase {
  std::uint32_t busType;
  const char* line;
};

const BusCase kBusCases[] = {
    {0, "Bus Type : Unknown "},   {1, "Bus Type : SCSI "},     {2, "Bus Type : ATAPI "},
    {3, "Bus Type : ATA "},       {4, "Bus Type : 1394 "},     {5, "Bus Type : SSA "},
    {6, "Bus Type : Fibre "},     {7, "Bus Type : USB "},      {8, "Bus Type : RAID "},
    {9, "Bus Type : iSCSI "},     {10, "Bus Type : SAS "},     {11, "Bus Type : SATA "},
    {12, "Bus Type : SD "},       {13, "Bus Type : MMC "},     {14, "Bus Type : Virtual "},
    {15, "Bus Type : Filebacked Virtual "},                    {16, "Bus Type : Spaces "},
    {17, "Bus Type : NVME "},     {18, "Bus Type : SCM "},     {19, "Bus Type : UFS "},
    {20, "Bus Type : Unknown "},  {42, "Bus Type : Unknown "}, {0xFFFFFFFFu, "Bus Type : Unknown "},
};

// NVMe (17) and RAID (8) get the NVMe report; every other value, also one
// outside the table, the drive information and the ATA report.
TEST_F(SmartLogTest, BusTypeSelectsTheLineAndTheReport) {
  for (const BusCase& c : kBusCases) {
    SCOPED_TRACE("bus type " + std::to_string(c.busType));
    sim::Device disk = Disk(0);
    disk.drive.busType = c.busType;
    Install({disk});
    auto run = Run(0);
    bool nvme = c.busType == 8 || c.busType == 17;
    EXPECT_EQ(run.log, std::string(c.line) + "\r\n" + (nvme ? std::string(kNvmeHeader) : std::string(kDriveInfo) + kAttributeHeader));
    EXPECT_NE(run.result, 0);
    EXPECT_EQ(run.printed, "");
  }
}

TEST_F(SmartLogTest, RaidVolumeGetsTheNvmeReportWithoutDriveInformation) {
  sim::Device volume = Disk(3, sim::Bus::Raid);
  volume.role = sim::Role::RaidVolume;
  volume.mnemonic = "RAID:0";
  volume.drive.attributes = {Attribute(9, 98, 98, 5210, 0)};
  Install({volume});

  auto run = Run(3);
  EXPECT_EQ(run.result, 1);
  EXPECT_EQ(run.log, "Bus Type : RAID \r\n\r\nSMART Attribute: Value ,[Optional] Threshold\r\n");
  EXPECT_EQ(StandInJournal(), "null healthInfo\ndelete null\nnull customizedHealthInfo\ndelete null\n");
}

TEST_F(SmartLogTest, NoDriveBehindTheNumberLeavesAnEmptyLogInPlaceOfTheOldOne) {
  Install({Disk(0)});
  platform::WriteWholeFile(u"disk_smart_data.txt", "the log of an earlier run");

  auto run = Run(5);
  EXPECT_EQ(run.result, 0);
  EXPECT_EQ(run.log, "");
  EXPECT_EQ(run.printed, "");
}

// The drive table has blocks for drives 0 to 31 only: a higher number gets
// its bus-type line and drive information, then the failure line with
// ERROR_INVALID_PARAMETER (87), and nothing of the table is touched.
// The drives changed after the device list: the NVMe drive 0 went and the
// SATA disks 1 and 2 answer as 0 and 1. A listed number is no longer its
// listed drive, so its log stays empty: never the data of the drive that
// moved into its place. The number that no drive answers any more is
// none, as before.
TEST_F(SmartLogTest, ADriveThatChangedAfterTheListGivesNoLog) {
  sim::Device nvme = testing_support::SimDisk("nv", "NVME:0", 0);
  nvme.bus = sim::Bus::Nvme;
  const sim::Machine listed = testing_support::MachineOf(
      "listed", {nvme, testing_support::SimDisk("a", "SATA:1", 1), testing_support::SimDisk("b", "SATA:2", 2)});
  const sim::Machine now = testing_support::GoneAfterTheList(listed, "nv");
  Install(now.devices);
  platform::WriteWholeFile(u"disk_configuration.xml", now.ConfigurationXml());
  CStorageDiag diag;
  for (std::uint8_t drive : {0, 1, 2}) {
    SCOPED_TRACE(static_cast<int>(drive));
    const smart_testing::LogRun run = Run(diag, drive);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.log, "");
  }
}

TEST_F(SmartLogTest, DriveNumbersBeyondTheTableFailTheAtaReport) {
  for (int d : {31, 32, 200, 255}) {
    SCOPED_TRACE("drive " + std::to_string(d));
    sim::Device disk = Disk(d);
    disk.drive.attributes = {Attribute(5, 100, 100, 0, 10)};
    Install({disk});
    CStorageDiag diag;
    auto run = Run(diag, static_cast<std::uint8_t>(d));
    std::string head = std::string("Bus Type : SATA \r\n") + kDriveInfo;
    if (d < 32) {
      EXPECT_NE(run.result, 0);
      EXPECT_EQ(run.log, head + kAttributeHeader + "\r\nID[5] Reallocated Sector Count: 0, 10, 100, 100");
    } else {
      EXPECT_EQ(run.result, 0);
      EXPECT_EQ(run.log, head + "Error retrieving SMART data, Error Num: 87\r\n");
    }
  }
}

// What the process writes to std::cout after a run reaches its standard
// output, not the closed log.
void ExpectStdoutReachesTheConsole() {
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  std::cout << "after the run" << std::flush;
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "after the run");
}

TEST_F(SmartLogTest, StdoutReachesTheConsoleAgainAfterAFailedRun) {
  sim::Device disk = Disk(0);
  disk.drive.failures = {{"smartReadData", 21}};
  Install({disk});
  auto run = Run(0);
  EXPECT_EQ(run.result, 0);
  ExpectStdoutReachesTheConsole();
  EXPECT_EQ(platform::ReadWholeFile(u"disk_smart_data.txt"), run.log) << "nothing more reaches the log";
}

TEST_F(SmartLogTest, StdoutReachesTheConsoleAgainAfterARunThatThrew) {
  sim::Device nvme = Disk(1, sim::Bus::Nvme);
  nvme.nvme.throwFrom = "healthInfo.PowerCycles";
  Install({nvme});

  auto run = Run(1);
  ASSERT_TRUE(run.error.has_value());
  EXPECT_NE(run.error->find("healthInfo.PowerCycles"), std::string::npos) << *run.error;
  // Everything written before the error stays in the log, which is closed.
  const std::string lastLine = "ID[96] Controller Busy Time: 0x02F4\r\n";
  ASSERT_GE(run.log.size(), lastLine.size());
  EXPECT_EQ(run.log.substr(run.log.size() - lastLine.size()), lastLine);
  ExpectStdoutReachesTheConsole();
  EXPECT_EQ(platform::ReadWholeFile(u"disk_smart_data.txt"), run.log);
}

// The system's drive calls, with no machine named: a drive number that no
// drive answers IDENTIFY at gives no log and leaves the standard output as
// it was. Under wine that is every number (wine's one emulated disk, drive
// 0, answers the bus query alone); on a PC or a Linux machine with drives of
// its own, the numbers that a real drive answers at are left out.
class SmartLogOnTheSystemsDrives : public testing_support::SystemTest {};

bool DriveAnswersIdentify(int number) {
  using namespace platform;
  const std::u16string path = u"\\\\.\\PHYSICALDRIVE" + ToUtf16(std::to_string(number));
  UniqueHandle drive(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_SYSTEM, nullptr));
  if (!drive) return false;
  SENDCMDINPARAMS in{};
  in.cBufferSize = 512;
  in.irDriveRegs = {0, 1, 1, 0, 0, DRIVE_HEAD_MASTER, ID_CMD, 0};
  in.bDriveNumber = static_cast<BYTE>(number);
  BYTE reply[offsetof(SENDCMDOUTPARAMS, bBuffer) + 512] = {};
  DWORD returned = 0;
  return DeviceIoControl(drive.get(), SMART_RCV_DRIVE_DATA, &in, sizeof in, reply, sizeof reply, &returned,
                         nullptr) != 0;
}

TEST_F(SmartLogOnTheSystemsDrives, ADriveThatDoesNotAnswerGivesNoLog) {
  if (platform::ServicesAreSimulated())
    GTEST_SKIP() << "the simulated machine answers here; the system's drive calls answer with no machine named";
  std::streambuf* own = std::cout.rdbuf();
  int tried = 0;
  for (int d : {0, 1, 7, 200, 255}) {
    if (DriveAnswersIdentify(d)) continue;
    SCOPED_TRACE("drive " + std::to_string(d));
    ++tried;
    CStorageDiag diag;
    EXPECT_EQ(diag.ReadSmartData(static_cast<std::uint8_t>(d)), 0);
    EXPECT_EQ(std::cout.rdbuf(), own);
    if (d != 0) {
      EXPECT_EQ(platform::ReadWholeFile(u"disk_smart_data.txt"), "");
    }
  }
  EXPECT_GT(tried, 0) << "every drive number answered";
}

}  // namespace

namespace {

// Two SMART log runs at once, of two objects on two threads: the second
// reaches the drive while the first is in the middle of its log, and the
// first ends first. std::cout is the process's one stream, so the runs take
// it one after the other: the log that stays is the later run's, whole;
// no log line reaches the console; std::cout has its own buffer back (the
// later run must not give it the earlier one's, closed by then).
class TwoLogRunsAtOnce : public SmartLogTest {};

// Two log runs at once in one process: each writes its own whole log (the
// working folder's lock and std::cout's turn take them one after the
// other), std::cout gets its own buffer back, and no log line reaches the
// console. A race, repeated a few rounds.
TEST_F(TwoLogRunsAtOnce, EachRunWritesItsOwnWholeLog) {
  sim::Device first = Disk(0);
  sim::Device second = Disk(1);
  second.model = "Orvane QX2 SATA SSD 1TB";
  second.serial = "QX2B1000Z9";
  Install({first, second});
  const std::string alone[2] = {Run(0).log, Run(1).log};
  ASSERT_NE(alone[0], alone[1]);

  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    std::streambuf* own = std::cout.rdbuf();
    std::int32_t results[2] = {-1, -1};
    const std::string printed = testing_support::Captured([&] {
      std::vector<std::thread> runs;
      for (int drive = 0; drive < 2; ++drive) {
        runs.emplace_back([&, drive] {
          CStorageDiag diag;
          results[drive] = diag.ReadSmartData(static_cast<std::uint8_t>(drive));
        });
      }
      for (std::thread& run : runs) run.join();
      const bool given = std::cout.rdbuf() == own;
      if (!given) std::cout.rdbuf(own);  // the test goes on with a stream that works
      EXPECT_TRUE(given) << "std::cout was left on another run's buffer";
    });
    EXPECT_NE(results[0], 0);
    EXPECT_NE(results[1], 0);
    const std::string log = platform::ReadWholeFile(u"disk_smart_data.txt");
    EXPECT_TRUE(log == alone[0] || log == alone[1]) << "the log is not one run's, whole:\n" << log;
    EXPECT_EQ(printed.find("Bus Type"), std::string::npos) << "log lines reached the console: " << printed;
  }
}

}  // namespace
