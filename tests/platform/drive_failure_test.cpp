// A failed drive request's reason: ATA PASS-THROUGH replies decoded into
// the Windows code and the drive's detail (sense_data.h), the detail's
// text and names (drive_failure.h), and the thread's record.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/drive.h"
#include "platform/drive_failure.h"
#include "platform/sense_data.h"
#include "tests/support/system_test.h"

namespace {

using platform::DriveFailure;
using Bytes = std::vector<std::uint8_t>;

// The last-failure record belongs to the thread and outlives a test body, so tests running one
// after another on the same thread would see each other's failures; the override clears it through
// the fixture's reset hook.
class DriveFailureTest : public testing_support::SystemTest {
 protected:
  void ResetProcessState() override { platform::ClearLastDriveFailure(); }
};

// Descriptor-format sense data with an ATA status return descriptor.
Bytes AtaSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, std::uint8_t error, std::uint8_t status) {
  // The eight header bytes end in the additional length, 14: the descriptor's type and length
  // bytes plus the 12 bytes that the second of them announces. The count and LBA registers get
  // fixed, distinct low bytes (01h, 10h, 20h, 30h) with zero high bytes between them, so a decoder
  // that picks a wrong offset shows up.
  return {0x72, key, asc, ascq, 0, 0, 0, 14,
          0x09, 12, 0, error, 0, 0x01, 0, 0x10, 0, 0x20, 0, 0x30, 0x40, status};
}

// Builds the failure expected from a CHECK CONDITION status (02h) with sense data. The ATA fields
// keep their defaults, so a row using this alone also asserts that no ATA registers were reported.
DriveFailure Sensed(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  DriveFailure f;
  f.scsi = true;
  f.scsiStatus = 0x02;
  f.sense = true;
  f.senseKey = key;
  f.asc = asc;
  f.ascq = ascq;
  return f;
}

// Works on a copy and returns it, so it can wrap Sensed() or an empty failure. Status comes before
// error here, the reverse of AtaSense: bytes made with (..., 0x40, 0x51) are expected as
// WithAta(..., 0x51, 0x40).
DriveFailure WithAta(DriveFailure f, std::uint8_t status, std::uint8_t error) {
  f.ata = true;
  f.ataStatus = status;
  f.ataError = error;
  return f;
}

// CHECK CONDITION alone does not decide the outcome. Two rows share key 1h and 00h/1Dh: ATA status
// 50h has the ERR bit (01h) clear and gives success with an empty failure, while 51h has it set
// and gives an I/O error with the detail kept.
TEST_F(DriveFailureTest, RepliesDecodeIntoTheCallersCodeAndTheDrivesReason) {
  struct Case {
    const char* name;
    // Rows fill in only the statuses; the sense pointer and length are set in the loop, once the
    // row's bytes have their final address.
    platform::ScsiReply reply;
    Bytes sense;
    platform::DWORD code;
    DriveFailure failure;
  } cases[] = {
      {"good, no sense", {0x00}, {}, platform::ERROR_SUCCESS, {}},
      {"CK_COND information available", {0x02, 0, 0x08}, AtaSense(0x01, 0x00, 0x1D, 0x00, 0x50),
       platform::ERROR_SUCCESS, {}},
      {"unrecovered read, UNC", {0x02, 0, 0x08}, AtaSense(0x03, 0x11, 0x00, 0x40, 0x51), platform::ERROR_IO_DEVICE,
       WithAta(Sensed(0x03, 0x11, 0x00), 0x51, 0x40)},
      {"ATA ERR under information available", {0x02, 0, 0x08}, AtaSense(0x01, 0x00, 0x1D, 0x04, 0x51),
       platform::ERROR_IO_DEVICE, WithAta(Sensed(0x01, 0x00, 0x1D), 0x51, 0x04)},
      {"aborted command, ABRT", {0x02, 0, 0x08}, AtaSense(0x0B, 0x00, 0x00, 0x04, 0x51), platform::ERROR_IO_DEVICE,
       WithAta(Sensed(0x0B, 0x00, 0x00), 0x51, 0x04)},
      {"not ready, fixed format", {0x02, 0, 0x08}, {0x70, 0, 0x02, 0, 0, 0, 0, 10, 0, 0, 0, 0, 0x3A, 0x00},
       platform::ERROR_NOT_READY, Sensed(0x02, 0x3A, 0x00)},
      {"illegal request, no ATA descriptor", {0x02, 0, 0x08}, {0x72, 0x05, 0x24, 0x00, 0, 0, 0, 0},
       platform::ERROR_NOT_SUPPORTED, Sensed(0x05, 0x24, 0x00)},
      {"busy, no sense", {0x08}, {}, platform::ERROR_IO_DEVICE, [] {
         DriveFailure f;
         f.scsi = true;
         f.scsiStatus = 0x08;
         return f;
       }()},
      {"transport timed out", {0x00, 0x03}, {}, platform::ERROR_IO_DEVICE, [] {
         // The SCSI status is 00h, yet the request failed in transport, so only hostStatus is
         // expected and scsi stays false.
         DriveFailure f;
         f.hostStatus = 0x03;
         return f;
       }()},
      // A descriptor that claims more than was written is not read past the end.
      {"truncated descriptor", {0x02, 0, 0x08}, {0x72, 0x04, 0x44, 0x00, 0, 0, 0, 14, 0x09, 12, 0, 0x40},
       platform::ERROR_IO_DEVICE, Sensed(0x04, 0x44, 0x00)},
  };
  // Taken by non-const reference because each row's reply is completed in place.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.reply.sense = c.sense.data();
    c.reply.senseLength = c.sense.size();
    platform::AtaReturn registers;
    DriveFailure failure;
    failure.nvme = true;  // whatever was there before is replaced
    EXPECT_EQ(platform::DecodeAtaPassThroughReply(c.reply, registers, failure), c.code);
    EXPECT_EQ(failure, c.failure) << platform::DriveFailureText(failure);
  }
}

TEST_F(DriveFailureTest, StatusReturnDescriptorGivesTheRegisters) {
  // A named vector, since the reply holds only a pointer into it and the bytes must live until the
  // decode is done.
  const Bytes sense = AtaSense(0x01, 0x00, 0x1D, 0x00, 0x50);
  platform::ScsiReply reply{0x02, 0, 0x08, sense.data(), sense.size()};
  platform::AtaReturn r;
  DriveFailure failure;
  ASSERT_EQ(platform::DecodeAtaPassThroughReply(reply, r, failure), platform::ERROR_SUCCESS);
  EXPECT_TRUE(r.present);
  EXPECT_EQ(r.error, 0x00);
  EXPECT_EQ(r.count, 0x01);
  EXPECT_EQ(r.lbaLow, 0x10);
  EXPECT_EQ(r.lbaMid, 0x20);
  EXPECT_EQ(r.lbaHigh, 0x30);
  EXPECT_EQ(r.device, 0x40);
  EXPECT_EQ(r.status, 0x50);
}

TEST_F(DriveFailureTest, TextNamesKeyAdditionalSenseAndRegisters) {
  DriveFailure nvme;
  nvme.nvme = true;
  nvme.nvmeStatusType = 2;
  nvme.nvmeStatusCode = 0x81;
  DriveFailure busy;
  busy.scsi = true;
  busy.scsiStatus = 0x08;
  DriveFailure timedOut;
  timedOut.hostStatus = 0x03;
  // Details that are absent or unknown are left out of the text: an empty failure gives an empty
  // string, 99h/7Fh has no name in brackets, and error 01h is printed without a bit name. Error
  // 84h is 80h + 04h, listed from the high bit down as ICRC, ABRT.
  struct Case {
    DriveFailure failure;
    const char* text;
  } cases[] = {
      {{}, ""},
      {WithAta(Sensed(0x03, 0x11, 0x00), 0x51, 0x40),
       "sense key 3h (MEDIUM ERROR), ASC/ASCQ 11h/00h (unrecovered read error); ATA status 51h, error 40h (UNC)"},
      {WithAta(Sensed(0x0B, 0x00, 0x00), 0x51, 0x84),
       "sense key Bh (ABORTED COMMAND), ASC/ASCQ 00h/00h (no additional sense information); ATA status 51h, error "
       "84h (ICRC, ABRT)"},
      {Sensed(0x05, 0x24, 0x00), "sense key 5h (ILLEGAL REQUEST), ASC/ASCQ 24h/00h (invalid field in cdb)"},
      {Sensed(0x04, 0x99, 0x7F), "sense key 4h (HARDWARE ERROR), ASC/ASCQ 99h/7Fh"},
      {WithAta({}, 0x41, 0x01), "ATA status 41h, error 01h"},
      {busy, "SCSI status 08h (BUSY)"},
      {timedOut, "transport status 03h (time-out)"},
      {nvme, "NVMe status type 2h, code 81h (Unrecovered Read Error)"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::DriveFailureText(c.failure), c.text);
}

TEST_F(DriveFailureTest, EverySenseKeyButTheReservedOneHasAName) {
  for (int key = 0; key < 16; ++key) {
    SCOPED_TRACE(key);
    // Comparing the two conditions checks both directions: 0Ch must have no name, and the other 15
    // keys must have one.
    EXPECT_EQ(platform::SenseKeyName(static_cast<std::uint8_t>(key)) == nullptr, key == 0x0C);
  }
  // One past the four-bit range also yields null, so a caller must test the result before printing
  // it.
  EXPECT_EQ(platform::SenseKeyName(16), nullptr);
}

// The record is the thread's, as its last-error code is: another thread's
// failure does not show here.
TEST_F(DriveFailureTest, LastFailureIsTheCallingThreads) {
  platform::SetLastDriveFailure(Sensed(0x03, 0x11, 0x00));
  std::thread other([] {
    EXPECT_FALSE(platform::LastDriveFailure().Any());
    platform::SetLastDriveFailure(Sensed(0x02, 0x04, 0x00));
  });
  // Joining first ensures the other thread has already stored its own failure, so the next check
  // would notice an overwrite.
  other.join();
  EXPECT_EQ(platform::LastDriveFailure(), Sensed(0x03, 0x11, 0x00));
  platform::ClearLastDriveFailure();
  EXPECT_FALSE(platform::LastDriveFailure().Any());
}

// A watch keeps every failure with the drive's detail of its thread, in
// order, though later requests clear the last one; a failure without
// detail, another thread's, and those before the watch are not kept; the
// inner of two watches keeps what comes while it lives.
TEST_F(DriveFailureTest, AWatchKeepsTheThreadsFailuresInOrder) {
  platform::SetLastDriveFailure(Sensed(0x05, 0x24, 0x00));  // before the watch
  platform::ScopedDriveFailureWatch watch;
  platform::SetLastDriveFailure(Sensed(0x03, 0x11, 0x00));
  platform::ClearLastDriveFailure();                        // the next request
  platform::SetLastDriveFailure(platform::DriveFailure{});  // a failure without detail
  std::thread([] { platform::SetLastDriveFailure(Sensed(0x02, 0x04, 0x00)); }).join();
  {
    platform::ScopedDriveFailureWatch inner;
    platform::SetLastDriveFailure(Sensed(0x04, 0x44, 0x00));
    // Taking also empties the watch, which is why the second call returns nothing.
    EXPECT_EQ(inner.Take(), std::vector{Sensed(0x04, 0x44, 0x00)});
    EXPECT_TRUE(inner.Take().empty());
  }
  platform::SetLastDriveFailure(Sensed(0x0B, 0x00, 0x00));
  // The 04h/44h failure went to the inner watch alone, and recording resumed here once that one
  // was destroyed. The extra parentheses keep the macro from splitting its argument at the comma
  // inside the braces.
  EXPECT_EQ(watch.Take(), (std::vector{Sensed(0x03, 0x11, 0x00), Sensed(0x0B, 0x00, 0x00)}));
  platform::ClearLastDriveFailure();
}

}  // namespace
