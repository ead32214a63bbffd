// The simulated drives' self-tests through the drive service and the NVMe
// admin service: a start, the status that counts down one step per poll,
// the result where the machine stops it, the self-test log, the abort, a
// run that is already going, and the requests' bytes checked strictly.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <vector>

#include "platform/drive.h"
#include "platform/nvme_admin.h"
#include "platform/process.h"
#include "tests/support/machine_test.h"
#include "tests/support/sim_devices.h"

namespace {

using namespace platform;

// The default access of Send. A self-test start on a handle with GENERIC_READ alone is refused
// with ERROR_ACCESS_DENIED, as SpoiledSelfTestRequestsAreRefused shows.
constexpr DWORD kReadWrite = GENERIC_READ | GENERIC_WRITE;

// Builds a SMART request with a sector count of 1 and the SMART signature in the cylinder
// registers. The sector number register carries the self-test subcommand or the log address. The
// braces zero the remaining bytes, which matters because a reserved byte that is not zero gets the
// request refused.
SENDCMDINPARAMS Record(DWORD bufferSize, BYTE features, BYTE sectorNumber, BYTE drive) {
  SENDCMDINPARAMS c{};
  c.cBufferSize = bufferSize;
  c.irDriveRegs = {features, 1, sectorNumber, SMART_CYL_LOW, SMART_CYL_HI, DRIVE_HEAD_MASTER, SMART_CMD, 0};
  c.bDriveNumber = drive;
  return c;
}

class DriveSelfTests : public testing_support::MachineTest {
 protected:
  DriveSelfTests() : MachineTest("self-tests") {}

  // The progress list gives the percentages that successive polls report. The shape function runs
  // after these defaults and before the install, so a test can replace any of them.
  void InstallDisk(const std::function<void(sim::Device&)>& shape = {}) {
    sim::Device disk = testing_support::SimDisk("a", "SATA:0", 0);
    disk.selfTest.progress = {"0", "50", "100"};
    if (shape) shape(disk);
    Install({disk});
  }

  // The drive is number 1 here, so the NVMe calls in the tests pass 1, and number 0 names no
  // drive.
  void InstallNvme(const std::function<void(sim::Device&)>& shape = {}) {
    sim::Device disk = testing_support::SimDisk("n", "NVME:1", 1);
    disk.bus = sim::Bus::Nvme;
    disk.selfTest.progress = {"0", "50", "100"};
    if (shape) shape(disk);
    Install({disk});
  }

  // One request on a new handle to drive 0; the last-error code, 0 on success.
  DWORD Send(DWORD code, SENDCMDINPARAMS in, DWORD outSize, DWORD access = kReadWrite,
             std::vector<BYTE>* reply = nullptr) {
    HANDLE drive = CreateFileW(u"\\\\.\\PHYSICALDRIVE0", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(drive, INVALID_HANDLE_VALUE);
    // The fill value keeps bytes that the service left unwritten from passing as zeros.
    std::vector<BYTE> out(outSize, 0xCC);
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(drive, code, &in, sizeof in, out.data(), outSize, &returned, nullptr);
    // Read before CloseHandle, which could change the last error.
    const DWORD error = ok ? 0 : GetLastError();
    EXPECT_TRUE(CloseHandle(drive));
    if (ok) {
      // A command answers with a header of 16 bytes alone, a read with that header and a sector of
      // 512 bytes: 16 + 512 = 528, even when the buffer has 531. This is why the helpers look for
      // the data from byte 16 on.
      EXPECT_EQ(returned, code == SMART_SEND_DRIVE_COMMAND ? 16u : 528u);
    }
    if (reply) *reply = out;
    return error;
  }

  DWORD Execute(BYTE subcommand) {
    return Send(SMART_SEND_DRIVE_COMMAND, Record(0, EXECUTE_OFFLINE_DIAGS, subcommand, 0), 16);
  }

  // SMART READ DATA's self-test execution status byte: one poll.
  BYTE Status() {
    // Calling this moves a run on, so the number and order of calls are part of a test. The high
    // four bits hold the state or result and the low four the tenths still to do: 0xF5 is a
    // running test with five tenths left.
    std::vector<BYTE> reply;
    EXPECT_EQ(Send(SMART_RCV_DRIVE_DATA, Record(512, READ_ATTRIBUTES, 1, 0), 531, kReadWrite, &reply), 0u);
    return reply[16 + 363];
  }

  std::array<BYTE, 512> Log() {
    std::vector<BYTE> reply;
    EXPECT_EQ(Send(SMART_RCV_DRIVE_DATA, Record(512, SMART_READ_LOG, SMART_SELF_TEST_LOG, 0), 531, kReadWrite, &reply),
              0u);
    std::array<BYTE, 512> sector{};
    std::memcpy(sector.data(), reply.data() + 16, sector.size());
    BYTE sum = 0;
    // The sum wraps at 256, and the sector's last byte is chosen so that all 512 bytes together
    // give zero.
    for (BYTE b : sector) sum = static_cast<BYTE>(sum + b);
    EXPECT_EQ(sum, 0) << "the log's checksum";
    return sector;
  }
};

// Each poll reports the next step; the last one ends the run and writes
// the log's newest descriptor; after it the status stays.
TEST_F(DriveSelfTests, AtaRunCountsDownOneStepPerPoll) {
  InstallDisk();
  // A poll before the start uses up no step: the run below still begins at 0 %.
  EXPECT_EQ(Status(), 0x00) << "never ran";
  EXPECT_EQ(Log()[508], 0) << "no descriptor yet";
  ASSERT_EQ(Execute(SMART_EXTENDED_SELFTEST_OFFLINE), 0u);
  EXPECT_EQ(Status(), 0xF9) << "0 % done: nine tenths left (ten do not fit)";
  // At 50 % five tenths are left, hence 0xF5. The next poll reaches 100 %, where both halves of
  // the byte become zero.
  EXPECT_EQ(Status(), 0xF5);
  EXPECT_EQ(Status(), 0x00) << "ended without error";
  EXPECT_EQ(Status(), 0x00);
  const std::array<BYTE, 512> log = Log();
  EXPECT_EQ(log[0] | log[1] << 8, 1) << "revision";
  // Byte 508 is the number of the newest descriptor, counted from 1, with 0 for an empty log. The
  // first descriptor starts at byte 2 with the subcommand, followed by the status byte.
  EXPECT_EQ(log[508], 1);
  EXPECT_EQ(log[2], SMART_EXTENDED_SELFTEST_OFFLINE) << "the subcommand that started it";
  EXPECT_EQ(log[3], 0x00);
}

// The machine stops the run at its point with its result: the status
// keeps the remaining work, the log the failing LBA.
TEST_F(DriveSelfTests, AtaRunStopsWithTheMachinesResult) {
  InstallDisk([](sim::Device& d) {
    // The polls at 0, 20 and 40 % give 0xF9, 0xF8 and 0xF6. At 60 % the run stops with result 7 in
    // the high half and 10 - 6 = 4 tenths in the low half, so the steps 80 and 100 are not
    // reached.
    d.selfTest.progress = {"0", "20", "40", "60", "80", "100"};
    d.selfTest.driveResult = 7;
    d.selfTest.stopsAt = 60;
  });
  ASSERT_EQ(Execute(SMART_SHORT_SELFTEST_OFFLINE), 0u);
  EXPECT_EQ(Status(), 0xF9);
  EXPECT_EQ(Status(), 0xF8);
  EXPECT_EQ(Status(), 0xF6);
  EXPECT_EQ(Status(), 0x74) << "read failure, four tenths left";
  const std::array<BYTE, 512> log = Log();
  EXPECT_EQ(log[508], 1);
  EXPECT_EQ(log[3], 0x74);
  // The address takes bytes 5 to 8 of the descriptor, lowest byte first. The test asks only that
  // it is not zero, not for a particular sector.
  EXPECT_NE(log[2 + 5] | log[2 + 6] << 8 | log[2 + 7] << 16 | log[2 + 8] << 24, 0) << "a failing LBA";
}

TEST_F(DriveSelfTests, AtaAbortEndsTheRunAndIsHarmlessWithoutOne) {
  InstallDisk([](sim::Device& d) { d.selfTest.progress = {"0", "10", "20", "30", "100"}; });
  EXPECT_EQ(Execute(SMART_ABORT_OFFLINE_SELFTEST), 0u) << "nothing runs";
  EXPECT_EQ(Log()[508], 0) << "and nothing is logged";
  ASSERT_EQ(Execute(SMART_SHORT_SELFTEST_OFFLINE), 0u);
  EXPECT_EQ(Status(), 0xF9);
  EXPECT_EQ(Execute(SMART_SHORT_SELFTEST_OFFLINE), ERROR_BUSY) << "one runs already";
  EXPECT_EQ(Execute(SMART_ABORT_OFFLINE_SELFTEST), 0u);
  // The abort keeps the remaining work of the last poll: 0xF9 becomes 0x19, where 1 is the code
  // for a host's abort. The log's descriptor must carry the same byte.
  EXPECT_EQ(Status(), 0x19) << "aborted by the host";
  EXPECT_EQ(Log()[3], 0x19);
  EXPECT_EQ(Execute(SMART_SHORT_SELFTEST_OFFLINE), 0u) << "a new run after the abort";
}

// A run the machine says is going: half done, no poll moves it, a start is
// refused, the abort ends it.
TEST_F(DriveSelfTests, RunningSelfTestStaysUntilAborted) {
  // The flag makes the drive busy without a start from here, and the progress list set by
  // InstallDisk does not apply to such a run. The abort keeps its five tenths, so 0xF5 turns into
  // 0x15.
  InstallDisk([](sim::Device& d) { d.drive.selfTestRunning = true; });
  EXPECT_EQ(Status(), 0xF5);
  EXPECT_EQ(Status(), 0xF5);
  EXPECT_EQ(Execute(SMART_EXTENDED_SELFTEST_OFFLINE), ERROR_BUSY);
  EXPECT_EQ(Execute(SMART_ABORT_OFFLINE_SELFTEST), 0u);
  EXPECT_EQ(Status(), 0x15);
}

// What the drive says of its self-test, and what it does when it has none
// or SMART is off.
TEST_F(DriveSelfTests, CapabilitiesFollowTheDriveView) {
  // The last member is the code expected from a start. A drive without self-tests and one with
  // SMART switched off refuse it with the same error.
  struct Case {
    bool supported;
    bool enabled;
    DWORD start;
  } cases[] = {{true, true, 0}, {false, true, ERROR_IO_DEVICE}, {true, false, ERROR_IO_DEVICE}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.supported) + std::to_string(c.enabled));
    InstallDisk([&](sim::Device& d) {
      d.drive.selfTestSupported = c.supported;
      d.drive.smartEnabled = c.enabled;
    });
    SENDCMDINPARAMS identify{};
    identify.cBufferSize = 512;
    // IDENTIFY goes through the same control code as the SMART reads, but with its own command and
    // without the signature in the cylinder registers, so Record cannot build it. It has to
    // succeed with SMART off too.
    identify.irDriveRegs = {0, 1, 1, 0, 0, DRIVE_HEAD_MASTER, ID_CMD, 0};
    std::vector<BYTE> reply;
    ASSERT_EQ(Send(SMART_RCV_DRIVE_DATA, identify, 528, kReadWrite, &reply), 0u);
    const BYTE* words = reply.data() + 16;
    // Word n starts at byte 2n with its low byte first, so word 84 is at bytes 168 and 169. Its
    // top two bits must read 01 for the word to count as valid, which is the 0x40 checked in the
    // high byte.
    EXPECT_EQ(words[2 * 84] & 0x02, c.supported ? 0x02 : 0) << "word 84 bit 1";
    EXPECT_EQ(words[2 * 84 + 1] & 0xC0, 0x40) << "word 84 valid";
    EXPECT_EQ(words[2 * 85] & 0x01, c.enabled ? 1 : 0) << "word 85 bit 0";
    // The SMART data is read only while SMART is on. The polling times are expected even from a
    // drive without self-tests; only the capability bit tells the two apart.
    if (c.enabled) {
      std::vector<BYTE> data;
      ASSERT_EQ(Send(SMART_RCV_DRIVE_DATA, Record(512, READ_ATTRIBUTES, 1, 0), 531, kReadWrite, &data), 0u);
      EXPECT_EQ(data[16 + 367] & 0x10, c.supported ? 0x10 : 0) << "self-test implemented";
      EXPECT_GT(data[16 + 372], 0) << "a short polling time";
      EXPECT_GT(data[16 + 373], 0) << "an extended polling time";
    }
    EXPECT_EQ(Execute(SMART_SHORT_SELFTEST_OFFLINE), c.start);
  }
}

// The start and abort, and the log read, are taken only in their exact
// form: any other byte is refused as a real drive would misread it.
TEST_F(DriveSelfTests, SpoiledSelfTestRequestsAreRefused) {
  // Each case takes a request that is accepted elsewhere in these tests and changes one thing
  // about it, so a refusal can be put down to that change. Where the function does nothing, the
  // reply size is what is wrong.
  InstallDisk();
  const SENDCMDINPARAMS start = Record(0, EXECUTE_OFFLINE_DIAGS, SMART_SHORT_SELFTEST_OFFLINE, 0);
  const SENDCMDINPARAMS log = Record(512, SMART_READ_LOG, SMART_SELF_TEST_LOG, 0);
  const struct {
    const char* name;
    DWORD code;
    SENDCMDINPARAMS in;
    DWORD outSize;
    std::function<void(SENDCMDINPARAMS&)> spoil;
  } cases[] = {
      {"start with a buffer", SMART_SEND_DRIVE_COMMAND, start, 16, [](auto& c) { c.cBufferSize = 512; }},
      {"start of another drive", SMART_SEND_DRIVE_COMMAND, start, 16, [](auto& c) { c.bDriveNumber = 1; }},
      {"conveyance test", SMART_SEND_DRIVE_COMMAND, start, 16, [](auto& c) { c.irDriveRegs.bSectorNumberReg = 3; }},
      {"captive short test", SMART_SEND_DRIVE_COMMAND, start, 16,
       [](auto& c) { c.irDriveRegs.bSectorNumberReg = 0x81; }},
      {"start with features 0xD0", SMART_SEND_DRIVE_COMMAND, start, 16,
       [](auto& c) { c.irDriveRegs.bFeaturesReg = READ_ATTRIBUTES; }},
      {"start without the SMART signature", SMART_SEND_DRIVE_COMMAND, start, 16,
       [](auto& c) { c.irDriveRegs.bCylHighReg = 0; }},
      {"start reply of 17 bytes", SMART_SEND_DRIVE_COMMAND, start, 17, [](auto&) {}},
      {"start reply of 15 bytes", SMART_SEND_DRIVE_COMMAND, start, 15, [](auto&) {}},
      {"start with a reserved byte", SMART_SEND_DRIVE_COMMAND, start, 16, [](auto& c) { c.bReserved[0] = 1; }},
      {"log 07h", SMART_RCV_DRIVE_DATA, log, 531, [](auto& c) { c.irDriveRegs.bSectorNumberReg = 7; }},
      {"log of two sectors", SMART_RCV_DRIVE_DATA, log, 531, [](auto& c) { c.irDriveRegs.bSectorCountReg = 2; }},
      {"log reply of 528 bytes", SMART_RCV_DRIVE_DATA, log, 528, [](auto&) {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The spoiling is done on a copy because the cases are const.
    SENDCMDINPARAMS in = c.in;
    c.spoil(in);
    EXPECT_EQ(Send(c.code, in, c.outSize), ERROR_INVALID_PARAMETER);
  }
  EXPECT_EQ(Send(SMART_SEND_DRIVE_COMMAND, start, 16, GENERIC_READ), ERROR_ACCESS_DENIED);
  // A start that had slipped through would show here as a running status, 0xF in the high half.
  EXPECT_EQ(Status(), 0x00) << "no refused request started anything";
}

// Reading the log is the poll here, as reading the SMART data is for ATA, but byte 1 counts the
// percentage done upwards instead of the tenths left. Entries of 28 bytes follow from byte 4, the
// newest first. The first byte of an entry holds the test's code in its high half and the result
// in its low half, where 0xF marks an unused entry.
TEST_F(DriveSelfTests, NvmeRunGoesThroughTheSelfTestLog) {
  InstallNvme();
  NvmeIdentifyData identify{};
  ASSERT_EQ(ReadNvmeIdentifyController(1, identify), ERROR_SUCCESS);
  EXPECT_EQ(identify[256] & kNvmeOacsSelfTest, kNvmeOacsSelfTest);
  EXPECT_GT(identify[316] | identify[317] << 8, 0) << "EDSTT";

  NvmeSelfTestLog log{};
  ASSERT_EQ(ReadNvmeSelfTestLog(1, log), ERROR_SUCCESS);
  EXPECT_EQ(log[0], 0) << "nothing runs";
  EXPECT_EQ(log[4] & 0x0F, 0x0F) << "no entry used";
  EXPECT_EQ(SendNvmeDeviceSelfTest(1, 0x3), ERROR_INVALID_PARAMETER) << "no such code";
  ASSERT_EQ(SendNvmeDeviceSelfTest(1, kNvmeExtendedSelfTest), ERROR_SUCCESS);
  // The refused start must leave the running test alone: the next reads still report code 2, the
  // extended test, from 0 % on.
  EXPECT_EQ(SendNvmeDeviceSelfTest(1, kNvmeShortSelfTest), ERROR_BUSY);
  ASSERT_EQ(ReadNvmeSelfTestLog(1, log), ERROR_SUCCESS);
  EXPECT_EQ(log[0], 2);
  EXPECT_EQ(log[1], 0);
  ASSERT_EQ(ReadNvmeSelfTestLog(1, log), ERROR_SUCCESS);
  EXPECT_EQ(log[0], 2);
  EXPECT_EQ(log[1], 50);
  ASSERT_EQ(ReadNvmeSelfTestLog(1, log), ERROR_SUCCESS);
  EXPECT_EQ(log[0], 0) << "ended";
  // Code 2 and result 0 give 0x20. The short test aborted below has code 1 and result 1, so its
  // entry reads 0x11 and pushes this one to byte 32.
  EXPECT_EQ(log[4], 0x20) << "extended, no error";
  EXPECT_EQ(log[4 + 28] & 0x0F, 0x0F) << "one entry only";

  ASSERT_EQ(SendNvmeDeviceSelfTest(1, kNvmeShortSelfTest), ERROR_SUCCESS);
  ASSERT_EQ(SendNvmeDeviceSelfTest(1, kNvmeAbortSelfTest), ERROR_SUCCESS);
  ASSERT_EQ(ReadNvmeSelfTestLog(1, log), ERROR_SUCCESS);
  EXPECT_EQ(log[4], 0x11) << "the newest first: short, aborted by the command";
  EXPECT_EQ(log[4 + 28], 0x20);
}

TEST_F(DriveSelfTests, NvmeWithoutSelfTestSaysSo) {
  InstallNvme([](sim::Device& d) { d.drive.selfTestSupported = false; });
  NvmeIdentifyData identify{};
  ASSERT_EQ(ReadNvmeIdentifyController(1, identify), ERROR_SUCCESS);
  EXPECT_EQ(identify[256] & kNvmeOacsSelfTest, 0);
  // An NVMe drive without self-tests answers with a different error from the ATA one, which gives
  // ERROR_IO_DEVICE. A missing drive has its own code, so a caller can tell the two cases apart.
  EXPECT_EQ(SendNvmeDeviceSelfTest(1, kNvmeShortSelfTest), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(SendNvmeDeviceSelfTest(0, kNvmeShortSelfTest), ERROR_FILE_NOT_FOUND) << "no drive 0";
}

}  // namespace
