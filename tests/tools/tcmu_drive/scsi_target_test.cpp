// The drive's answers to each CDB sd and the system send, as a SCSI-to-ATA
// translator gives them: data, status and the sense bytes.
#include <gtest/gtest.h>

#include <string>

#include "platform/drive.h"
#include "platform/drive_failure.h"
#include "platform/sense_data.h"
#include "tests/support/system_test.h"
#include "tests/tools/tcmu_drive/cdbs.h"
#include "tools/tcmu_drive/scsi_target.h"

namespace {

using namespace tcmu_drive;
using namespace tcmu_drive_test;

// The tests send raw CDBs to a ScsiTarget and check status, data and sense byte by byte. Run()
// builds the target from scenario_ at its first call and keeps it, so written blocks and the SMART
// switch last through a test; tests that try several scenarios reset target_ to get a new one. Two
// sense formats come back: 18 bytes in fixed format when the SCSI side refuses a CDB, and 22 bytes
// in descriptor format when an ATA command's registers are reported. Text and AtaText cut strings
// out of the answers.
std::string Text(const Bytes& b, std::size_t at, std::size_t n) { return std::string(b.begin() + at, b.begin() + at + n); }
// An ATA string (two characters a word, the first in the high byte).
std::string AtaText(const Bytes& b, std::size_t at, std::size_t n) {
  std::string s;
  // Works on whole words, so n must be even: the bytes "ES", "-R", "24" give "SER-42". The blanks
  // that pad the field are cut at the end, and a field of blanks alone gives an empty string, as
  // npos + 1 is 0.
  for (std::size_t i = 0; i < n; i += 2) {
    s += static_cast<char>(b[at + i + 1]);
    s += static_cast<char>(b[at + i]);
  }
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

class ScsiTargetTest : public testing_support::SystemTest {
 protected:
  // The lengths are chosen against the fields: the model's 29 characters overflow INQUIRY's 16 but
  // fit IDENTIFY's 40, and of the firmware's eight INQUIRY holds four.
  ScsiTargetTest() {
    scenario_.model = "SDTCMU MODEL WITH A LONG NAME";
    scenario_.serial = "SER-42";
    scenario_.firmware = "FW12AB34";
    scenario_.wwn = 0x5000c500a1b2c3d4ull;
  }
  // `in` is the room for data-in and `out` the data the command brings along; Execute takes them
  // in the other order.
  ScsiResponse Run(const Bytes& cdb, std::size_t in = 4096, const Bytes& out = {}) {
    if (!target_) target_ = std::make_unique<ScsiTarget>(scenario_, [this] { return now_; });
    return target_->Execute(cdb, out, in);
  }
  Scenario scenario_;
  double now_ = 100;
  std::unique_ptr<ScsiTarget> target_;
};

struct SenseCase {
  const char* name;
  Bytes cdb;
  std::uint8_t key, asc;
};

// Fixed-format sense: what sd and the system read of a refusal.
TEST_F(ScsiTargetTest, RefusalsCarryTheirSenseKeyAndCode) {
  // The codes tell the refusals apart: 20h is an unknown opcode, 24h a bad field in the CDB, 21h
  // an address out of range. READ(10) asks for blocks 32767 and 32768, so the default drive may
  // have at most 32768 blocks for this case to hold. The pass-through cases contradict themselves,
  // a data protocol without a transfer length or the reverse, and are refused before any ATA
  // command runs.
  const SenseCase cases[] = {
      {.name = "unknown opcode", .cdb = {0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0}, .key = 5, .asc = 0x20},
      {.name = "vendor opcode group", .cdb = {0xC0, 0, 0, 0, 0, 0}, .key = 5, .asc = 0x20},
      {.name = "INQUIRY page without EVPD", .cdb = {0x12, 0, 0x80, 0, 96, 0}, .key = 5, .asc = 0x24},
      {.name = "VPD page not offered", .cdb = {0x12, 1, 0xB0, 0, 96, 0}, .key = 5, .asc = 0x24},
      {.name = "MODE SENSE page not offered", .cdb = {0x1A, 0, 0x1C, 0, 255, 0}, .key = 5, .asc = 0x24},
      {.name = "SERVICE ACTION IN other than RC16", .cdb = {0x9E, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0},
       .key = 5, .asc = 0x24},
      {.name = "READ(10) past the end", .cdb = {0x28, 0, 0, 0, 0x7F, 0xFF, 0, 0, 2, 0}, .key = 5, .asc = 0x21},
      {.name = "PIO data-out pass-through", .cdb = Pt16(5, 0x06, 0, 1, 0, 0, 0, 0x30), .key = 5, .asc = 0x24},
      {.name = "PIO in without T_LENGTH", .cdb = Pt16(kPioIn, 0x08, 0, 1, 0, 0, 0, 0xEC), .key = 5, .asc = 0x24},
      {.name = "non-data with T_LENGTH", .cdb = Pt16(kNonData, 0x0E, 0xDA, 0, 0, 0x4F, 0xC2, 0xB0), .key = 5,
       .asc = 0x24},
      {.name = "short CDB", .cdb = {0x28, 0, 0}, .key = 5, .asc = 0x20},
  };
  for (const SenseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ScsiResponse r = Run(c.cdb);
    EXPECT_EQ(r.status, kCheckCondition);
    // Fixed format, even for the pass-through cases: no ATA command ran, so there are no registers
    // to report. The key is in byte 2, the ASC in byte 12.
    ASSERT_EQ(r.sense.size(), 18u);
    EXPECT_EQ(r.sense[0], 0x70);
    EXPECT_EQ(r.sense[2], c.key);
    EXPECT_EQ(r.sense[12], c.asc);
    EXPECT_TRUE(r.data.empty());
  }
}

TEST_F(ScsiTargetTest, InquiryAndItsVpdPagesNameTheDriveAsATranslatorDoes) {
  ScsiResponse r = Run({0x12, 0, 0, 0, 96, 0});
  ASSERT_EQ(r.status, kGood);
  ASSERT_EQ(r.data.size(), 96u);
  EXPECT_EQ(r.data[0], 0x00) << "direct-access device";
  EXPECT_EQ(Text(r.data, 8, 8), "ATA     ");
  EXPECT_EQ(Text(r.data, 16, 16), "SDTCMU MODEL WIT");
  EXPECT_EQ(Text(r.data, 32, 4), "AB34") << "the firmware's last four characters";
  EXPECT_EQ(Run({0x12, 0, 0, 0, 36, 0}).data.size(), 36u) << "cut to the allocation length";

  r = Run({0x12, 1, 0x00, 0, 255, 0});
  // Four bytes of header, then the list of pages. It must agree with what is served: 80h, 83h and
  // 89h are read below, and B0h, which is not listed, is refused above.
  EXPECT_EQ(r.data, (Bytes{0, 0, 0, 4, 0x00, 0x80, 0x83, 0x89}));

  r = Run({0x12, 1, 0x80, 0, 255, 0});
  EXPECT_EQ(Text(r.data, 4, 20), "SER-42              ");

  r = Run({0x12, 1, 0x83, 0, 255, 0});
  ASSERT_GE(r.data.size(), 16u);
  // The page length does not count the four bytes of header that hold it.
  EXPECT_EQ(r.data[3] + 4u, r.data.size()) << "page length";
  EXPECT_EQ(r.data[4] & 0x0F, 1) << "binary";
  EXPECT_EQ(r.data[5] & 0x0F, 3) << "NAA";
  EXPECT_EQ(Bytes(r.data.begin() + 8, r.data.begin() + 16), (Bytes{0x50, 0x00, 0xc5, 0x00, 0xa1, 0xb2, 0xc3, 0xd4}));

  // The allocation length takes two bytes, 023Ch = 572. Reading only the low one would cut the
  // page to 60 bytes.
  r = Run({0x12, 1, 0x89, 0x02, 0x3C, 0});
  ASSERT_EQ(r.data.size(), 572u);
  // 238h = 568, the 572 bytes without the header of four.
  EXPECT_EQ((r.data[2] << 8) | r.data[3], 0x238);
  EXPECT_EQ(r.data[36], 0x34) << "a register FIS in the signature";
  EXPECT_EQ(r.data[56], 0xEC);
  // The IDENTIFY sector fills the page from byte 60: 60 + 512 = 572. The model is at word 27,
  // which is byte 54 of it.
  const Bytes identify(r.data.begin() + 60, r.data.end());
  EXPECT_EQ(AtaText(identify, 54, 40), scenario_.model);
  EXPECT_EQ(identify[510], 0xA5);
  // The last byte is set so that all 512 add up to 0 modulo 256; byte 510, A5h, marks the checksum
  // as present.
  EXPECT_EQ(Sum(identify), 0u) << "the integrity word's checksum";
}

TEST_F(ScsiTargetTest, CapacityAndModePages) {
  scenario_.blocks = 40000;
  ScsiResponse r = Run({0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  // READ CAPACITY gives the last block's address, not the count: 40000 - 1 = 9C3Fh, then the block
  // size 200h = 512.
  EXPECT_EQ(r.data, (Bytes{0, 0, 0x9C, 0x3F, 0, 0, 2, 0}));
  r = Run({0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0});
  ASSERT_EQ(r.data.size(), 32u);
  EXPECT_EQ(Bytes(r.data.begin(), r.data.begin() + 12), (Bytes{0, 0, 0, 0, 0, 0, 0x9C, 0x3F, 0, 0, 2, 0}));

  r = Run({0x1A, 0, 0x3F, 0, 255, 0});
  ASSERT_EQ(r.status, kGood);
  // Page 3Fh asks for all pages: 4 bytes of header, 8 of block descriptor, 20 of page 08h and 12
  // of page 0Ah. The pages therefore start at 4 + 8 = 12 and 12 + 20 = 32.
  ASSERT_EQ(r.data.size(), 4u + 8 + 20 + 12);
  EXPECT_EQ(r.data[0], r.data.size() - 1) << "mode data length";
  EXPECT_EQ(r.data[2] & 0x80, 0) << "not write-protected";
  EXPECT_EQ(r.data[3], 8) << "one block descriptor";
  EXPECT_EQ(r.data[12], 0x08);
  EXPECT_EQ(r.data[32], 0x0A);
  // The 08h in byte 1 is DBD, which leaves out the block descriptor, so the page follows the
  // header of 8 bytes at once. The length field has two bytes here and does not count itself: 26 +
  // 2 = 28.
  r = Run({0x5A, 0x08, 0x08, 0, 0, 0, 0, 0, 255, 0});
  ASSERT_EQ(r.data.size(), 8u + 20);
  EXPECT_EQ((r.data[0] << 8 | r.data[1]) + 2, 28);
  EXPECT_EQ(r.data[8], 0x08);
}

TEST_F(ScsiTargetTest, WhatIsWrittenReadsBackAndTheRestReadsZero) {
  Bytes block(1024);
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7);
  // Across a 64 KiB piece of the image.
  EXPECT_EQ(Run({0x2A, 0, 0, 0, 0, 127, 0, 0, 2, 0}, 0, block).status, kGood);
  // Blocks 127 and 128 are bytes 65024 to 66047, with the 65536 boundary between the two. A read
  // or write that stopped at a piece's end would lose the second block.
  EXPECT_EQ(Run({0x28, 0, 0, 0, 0, 127, 0, 0, 2, 0}, 1024).data, block);
  // Starts one block early, at 126, which was never written: 512 zeros come first, then the two
  // written blocks.
  const ScsiResponse r16 = Run({0x88, 0, 0, 0, 0, 0, 0, 0, 0, 126, 0, 0, 0, 3, 0, 0}, 1536);
  EXPECT_EQ(Bytes(r16.data.begin(), r16.data.begin() + 512), Bytes(512, 0));
  EXPECT_EQ(Bytes(r16.data.begin() + 512, r16.data.end()), block);
  EXPECT_EQ(Run({0x08, 0, 0, 1, 1, 0}, 512).data, Bytes(512, 0)) << "READ(6)";
}

TEST_F(ScsiTargetTest, PassThroughTwelveAndSixteenReadTheSameSectors) {
  // Must come before the first Run, which builds the target. The six bytes of the raw value all
  // differ, so a swapped or dropped byte shows.
  scenario_.attributes.push_back({.id = 241, .flags = 0x32, .value = 100, .worst = 100, .raw = 0x123456789ABCull});
  for (const Bytes& cdb : {Identify16(), Pt12(kPioIn, kSectorIn, 0, 1, 0, 0, 0, 0xEC)}) {
    const ScsiResponse r = Run(cdb, 512);
    ASSERT_EQ(r.status, kGood);
    ASSERT_EQ(r.data.size(), 512u);
    EXPECT_EQ(AtaText(r.data, 20, 20), "SER-42");
    EXPECT_EQ(AtaText(r.data, 46, 8), "FW12AB34");
    // IDENTIFY offsets are word numbers times two. Words 82 and 84 say what the drive supports,
    // word 85 what is switched on.
    EXPECT_EQ(r.data[82 * 2] & 1, 1) << "SMART supported";
    EXPECT_EQ(r.data[85 * 2] & 1, 1) << "SMART enabled";
    EXPECT_EQ(r.data[84 * 2] & 2, 2) << "self-test";
    EXPECT_EQ((r.data[216] | r.data[217] << 8) >> 12, 5) << "word 108: NAA 5";
    EXPECT_EQ(Sum(r.data), 0u);
  }
  const ScsiResponse data = Run(ReadData(), 512);
  ASSERT_EQ(data.data.size(), 512u);
  EXPECT_EQ(Sum(data.data), 0u);
  // The table starts after two bytes of revision and has 12 bytes an attribute; the one added
  // above is the last.
  const std::size_t at = 2 + (scenario_.attributes.size() - 1) * 12;
  EXPECT_EQ(data.data[at], 241);
  // Within an entry come the id, two bytes of flags, value and worst, so raw starts at byte 5,
  // lowest byte first.
  EXPECT_EQ(Bytes(data.data.begin() + static_cast<long>(at) + 5, data.data.begin() + static_cast<long>(at) + 11),
            (Bytes{0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12}))
      << "48 bits of raw value";
  // Bit 0 is EXECUTE OFF-LINE IMMEDIATE, bit 4 the self-test; a reader looks here before it starts
  // one.
  EXPECT_EQ(data.data[367] & 0x11, 0x11);
  EXPECT_EQ(data.data[372], 1) << "short polling minutes";
  const ScsiResponse thresholds = Run(ReadThresholds(), 512);
  EXPECT_EQ(Sum(thresholds.data), 0u);
  // The second entry of the default attributes, in the same 12-byte steps as the data sector: id,
  // then threshold.
  EXPECT_EQ(thresholds.data[2 + 12], 5);
  EXPECT_EQ(thresholds.data[3 + 12], 10);
}

// `mid` and `high` are the LBA registers expected back. RETURN STATUS leaves 4Fh/C2h as they were
// sent when the drive passes and turns them to F4h/2Ch when a threshold is exceeded.
struct StatusCase {
  const char* name;
  bool exceeded;
  bool checkCondition;
  std::uint8_t mid = 0, high = 0;
};

// RETURN STATUS answers in the registers, which only the ATA status
// return descriptor carries back: with CK_COND, recovered error 00h/1Dh.
TEST_F(ScsiTargetTest, ReturnStatusAnswersInTheStatusReturnDescriptor) {
  const StatusCase cases[] = {
      {.name = "passing", .exceeded = false, .checkCondition = true, .mid = 0x4F, .high = 0xC2},
      {.name = "exceeded", .exceeded = true, .checkCondition = true, .mid = 0xF4, .high = 0x2C},
      {.name = "no CK_COND: no registers", .exceeded = true, .checkCondition = false},
  };
  for (const StatusCase& c : cases) {
    SCOPED_TRACE(c.name);
    scenario_.thresholdExceeded = c.exceeded;
    // The next Run has to build a target from the changed scenario; the old one would go on
    // answering for the case before.
    target_.reset();
    const ScsiResponse r = Run(Smart16(0xDA, 0, false, c.checkCondition), 0);
    // Without CK_COND a success has no way to carry registers: even a drive past its threshold
    // answers GOOD, and the caller learns nothing.
    if (!c.checkCondition) {
      EXPECT_EQ(r.status, kGood);
      EXPECT_TRUE(r.sense.empty());
      continue;
    }
    EXPECT_EQ(r.status, kCheckCondition);
    // A header of 8 bytes and one descriptor of 14. The descriptor is code 09h with 0Ch = 12 bytes
    // after its first two, and the registers sit at fixed places in it: error at 3, LBA mid at 9,
    // LBA high at 11, status at 13.
    ASSERT_EQ(r.sense.size(), 22u);
    EXPECT_EQ(Bytes(r.sense.begin(), r.sense.begin() + 4), (Bytes{0x72, 0x01, 0x00, 0x1D}));
    EXPECT_EQ(r.sense[7], 14);
    EXPECT_EQ(r.sense[8], 0x09);
    EXPECT_EQ(r.sense[9], 0x0C);
    EXPECT_EQ(r.sense[8 + 9], c.mid);
    EXPECT_EQ(r.sense[8 + 11], c.high);
    EXPECT_EQ(r.sense[8 + 13], 0x50) << "status DRDY DSC";
  }
}

// The switches default to on, so a case names only the one it turns off.
struct AbortCase {
  const char* name;
  Bytes cdb;
  bool smartEnabled = true, smartSupported = true, selfTest = true;
};

// An ATA command the drive refuses: ABORTED COMMAND with the registers
// (ERR in the status, ABRT in the error).
TEST_F(ScsiTargetTest, RefusedAtaCommandsAbortWithTheirRegisters) {
  // Subcommand 129 is the short test, 1, with the captive bit, 128. The first case sends the SMART
  // command with both signature registers at 0.
  const AbortCase cases[] = {
      {.name = "SMART without its signature", .cdb = Pt16(kPioIn, kSectorIn, 0xD0, 1, 0, 0, 0, 0xB0)},
      {.name = "unknown ATA command", .cdb = Pt16(kNonData, 0, 0, 0, 0, 0, 0, 0x99)},
      {.name = "READ LOG of no such log", .cdb = Smart16(0xD5, 0x80)},
      {.name = "captive self-test", .cdb = ExecuteOffline(129)},
      {.name = "SMART disabled", .cdb = ReadData(), .smartEnabled = false},
      {.name = "SMART not supported", .cdb = ReturnStatus(), .smartSupported = false},
      {.name = "no self-test", .cdb = ExecuteOffline(1), .selfTest = false},
  };
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(c.name);
    scenario_.smartEnabled = c.smartEnabled;
    scenario_.smartSupported = c.smartSupported;
    scenario_.selfTestSupported = c.selfTest;
    target_.reset();
    const ScsiResponse r = Run(c.cdb, 512);
    EXPECT_EQ(r.status, kCheckCondition);
    ASSERT_EQ(r.sense.size(), 22u);
    EXPECT_EQ(r.sense[0], 0x72);
    EXPECT_EQ(r.sense[1], 0x0B);
    EXPECT_EQ(r.sense[8 + 3], 0x04) << "ABRT";
    // 51h is the normal 50h, DRDY and DSC, with ERR (01h) added.
    EXPECT_EQ(r.sense[8 + 13], 0x51) << "ERR";
    EXPECT_TRUE(r.data.empty());
  }
}

// The scenario's chosen sense: the SMART command it names fails with it,
// and reads back, through the system's own decoding, as the drive's reason.
TEST_F(ScsiTargetTest, SenseAnswerFailsTheNamedSmartCommandWithItsSense) {
  // Only the SMART feature is named; the key, the codes and the registers expected below are the
  // defaults of SenseAnswer.
  scenario_.senseAnswer = Scenario::SenseAnswer{.smartFeature = 0xD0};
  const ScsiResponse failed = Run(ReadData(), 512);
  EXPECT_EQ(failed.status, kCheckCondition);
  EXPECT_TRUE(failed.data.empty());
  platform::AtaReturn registers;
  platform::DriveFailure failure;
  EXPECT_EQ(platform::DecodeAtaPassThroughReply({failed.status, 0, 0x08, failed.sense.data(), failed.sense.size()},
                                                registers, failure),
            platform::ERROR_IO_DEVICE);
  EXPECT_EQ(platform::DriveFailureText(failure),
            "sense key 3h (MEDIUM ERROR), ASC/ASCQ 11h/00h (unrecovered read error); ATA status 51h, error 40h (UNC)");
  // Other SMART commands are answered as ever.
  EXPECT_EQ(Run(ReturnStatus(), 0).sense[1], 0x01);
}

TEST_F(ScsiTargetTest, SmartDisabledShowsInIdentifyAndEnableTurnsItOn) {
  scenario_.smartEnabled = false;
  EXPECT_EQ(Run(Identify16(), 512).data[85 * 2] & 1, 0);
  EXPECT_EQ(Run(ReadData(), 512).status, kCheckCondition);
  // D8h is SMART ENABLE OPERATIONS. It changes the target and not scenario_, so the later reads
  // succeed only because Run keeps the same target.
  EXPECT_EQ(Run(Smart16(0xD8, 0, false, false), 0).status, kGood);
  EXPECT_EQ(Run(Identify16(), 512).data[85 * 2] & 1, 1);
  EXPECT_EQ(Run(ReadData(), 512).status, kGood);
}

TEST_F(ScsiTargetTest, CommandsAreNamedForTheLog) {
  EXPECT_EQ(Describe(ExecuteOffline(127)), "ATA PASS-THROUGH(16) SMART EXECUTE OFF-LINE IMMEDIATE 127");
  EXPECT_EQ(Describe(ReadSelfTestLog()), "ATA PASS-THROUGH(16) SMART READ LOG 06h");
  EXPECT_EQ(Describe(Pt12(kPioIn, kSectorIn, 0, 1, 0, 0, 0, 0xEC)), "ATA PASS-THROUGH(12) IDENTIFY DEVICE");
  EXPECT_EQ(Describe(Bytes{0x12, 1, 0x89, 0, 0, 0}), "INQUIRY VPD 89h");
  // Two bytes of a 16-byte CDB: the ATA command register lies beyond them, so Describe must say so
  // and not read on.
  EXPECT_EQ(Describe(Bytes{0x85, 0}), "short ATA PASS-THROUGH");
}

}  // namespace
