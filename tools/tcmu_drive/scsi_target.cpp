/*
 * Answers SCSI commands as a SATA drive behind a SCSI-to-ATA translator does. Execute checks the
 * CDB's length and dispatches on the opcode: identity and mode data are built from the scenario,
 * reads and writes work on an image held in memory, and ATA PASS-THROUGH is decoded into registers
 * for ata_, whose result goes back as data or sense. Errors are returned as CHECK CONDITION
 * responses. The private methods and Decode index the CDB without testing its length, so that
 * check must come first. CdbLength, DirectionOf and Describe look at the CDB alone and change
 * nothing.
 */
#include "tools/tcmu_drive/scsi_target.h"

#include <algorithm>
#include <cstdio>

namespace tcmu_drive {
namespace {

constexpr std::uint32_t kBlock = 512;
constexpr std::uint64_t kChunkBlocks = 128;  // 64 KiB pieces of the image

constexpr std::uint8_t kKeyRecovered = 0x01, kKeyIllegal = 0x05, kKeyAborted = 0x0B;

std::uint32_t Be16(const std::uint8_t* p) { return static_cast<std::uint32_t>(p[0] << 8 | p[1]); }
std::uint32_t Be32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
std::uint64_t Be64(const std::uint8_t* p) { return static_cast<std::uint64_t>(Be32(p)) << 32 | Be32(p + 4); }
// Writes the lowest bytes of v, highest first, and drops what lies above them: 0x238 in two bytes
// becomes 02 38. The caller makes sure the buffer is long enough.
void PutBe(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * (bytes - 1 - i)));
}
// Cuts long text and fills short text with spaces, so "ATA" in 8 bytes is followed by five spaces.
void PutText(std::vector<std::uint8_t>& b, std::size_t at, std::size_t length, const std::string& text) {
  for (std::size_t i = 0; i < length; ++i) b[at + i] = static_cast<std::uint8_t>(i < text.size() ? text[i] : ' ');
}

ScsiResponse Check(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
  ScsiResponse r;
  r.status = kCheckCondition;
  r.sense.assign(18, 0);  // fixed format
  r.sense[0] = 0x70;
  r.sense[2] = key;
  // Counts the bytes after this one: 8 + 10 = 18, the whole sense.
  r.sense[7] = 10;
  r.sense[12] = asc;
  r.sense[13] = ascq;
  return r;
}
ScsiResponse InvalidField() { return Check(kKeyIllegal, 0x24, 0x00); }
ScsiResponse InvalidOpcode() { return Check(kKeyIllegal, 0x20, 0x00); }

// Data beyond the allocation length is cut without an error. Length fields inside the data keep
// the full size, so an initiator that asked for too little can see how much to ask for.
ScsiResponse Data(std::vector<std::uint8_t> data, std::size_t allocation) {
  ScsiResponse r;
  if (data.size() > allocation) data.resize(allocation);
  r.data = std::move(data);
  return r;
}

// Descriptor-format sense with the ATA status return descriptor (09h).
std::vector<std::uint8_t> AtaSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, const AtaRegisters& out,
                                   bool extend) {
  // Eight bytes of header and one descriptor of 14. Byte 7 counts the descriptor, and the
  // descriptor's own length of 0Ch counts the 12 bytes after its first two.
  std::vector<std::uint8_t> s(8 + 14, 0);
  s[0] = 0x72;
  s[1] = key;
  s[2] = asc;
  s[3] = ascq;
  s[7] = 14;
  std::uint8_t* d = &s[8];
  d[0] = 0x09;
  d[1] = 0x0C;
  d[2] = extend ? 0x01 : 0x00;
  // The drive returns its registers in the struct that carried the command, so the error stands in
  // the features slot and the status in the command slot. Descriptor bytes 4, 6, 8 and 10, the
  // upper halves for 48-bit commands, stay 0.
  d[3] = out.features;  // error
  d[5] = out.count;
  d[7] = out.lbaLow;
  d[9] = out.lbaMid;
  d[11] = out.lbaHigh;
  d[12] = out.device;
  d[13] = out.command;  // status
  return s;
}

// One form for both pass-through CDBs, so PassThrough need not know which of them came.
struct PassThroughCdb {
  int protocol = 0;
  bool extend = false, checkCondition = false, fromDevice = false, inBlocks = false;
  int lengthField = 0;  // T_LENGTH
  AtaRegisters registers;
};

// Reads up to byte 14 of the 16-byte form and byte 9 of the 12-byte form, so the caller must have
// checked the length.
PassThroughCdb Decode(std::span<const std::uint8_t> c) {
  PassThroughCdb p;
  // Bits 1 to 4 hold the protocol: a byte of 0x08 gives 4 (PIO data-in), 0x06 gives 3 (non-data).
  p.protocol = (c[1] >> 1) & 0x0F;
  p.checkCondition = (c[2] & 0x20) != 0;
  p.fromDevice = (c[2] & 0x08) != 0;
  p.inBlocks = (c[2] & 0x04) != 0;
  p.lengthField = c[2] & 0x03;
  if (c[0] == 0x85) {
    p.extend = (c[1] & 0x01) != 0;
    // The 16-byte form has two bytes for each of the first five registers. The low ones are taken,
    // and the high ones in bytes 3, 5, 7, 9 and 11 are left out.
    p.registers = {c[4], c[6], c[8], c[10], c[12], c[13], c[14]};
  } else {
    p.registers = {c[3], c[4], c[5], c[6], c[7], c[8], c[9]};
  }
  return p;
}

std::string Hex2(unsigned v) {
  char t[8];
  std::snprintf(t, sizeof t, "%02Xh", v & 0xFF);
  return t;
}

std::string DescribeAta(const AtaRegisters& r) {
  switch (r.command) {
    case kAtaIdentify: return "IDENTIFY DEVICE";
    case kAtaCheckPowerMode: return "CHECK POWER MODE";
    case kAtaSmart:
      switch (r.features) {
        case kSmartReadData: return "SMART READ DATA";
        case kSmartReadThresholds: return "SMART READ THRESHOLDS";
        case kSmartReturnStatus: return "SMART RETURN STATUS";
        case kSmartEnable: return "SMART ENABLE OPERATIONS";
        case kSmartDisable: return "SMART DISABLE OPERATIONS";
        // LBA low selects the log in this command, and the test to run or abort in EXECUTE
        // OFF-LINE IMMEDIATE, so the text shows it for both.
        case kSmartReadLog: return "SMART READ LOG " + Hex2(r.lbaLow);
        case kSmartExecuteOffline: return "SMART EXECUTE OFF-LINE IMMEDIATE " + std::to_string(r.lbaLow);
        default: return "SMART " + Hex2(r.features);
      }
    default: return "ATA command " + Hex2(r.command);
  }
}

}  // namespace

// The top three bits of an opcode are its group, and the group fixes the length: 28h is group 1
// and 10 bytes long, 85h is group 4 and 16 bytes long. Groups 3, 6 and 7 give 0, which Execute
// refuses and Ring::At replaces with 16.
std::size_t CdbLength(std::uint8_t opcode) {
  switch (opcode >> 5) {
    case 0: return 6;
    case 1:
    case 2: return 10;
    case 4: return 16;
    case 5: return 12;
    default: return 0;
  }
}

// Covers more opcodes than Execute serves: 15h, 55h, A8h and AAh have a direction here but are
// refused there.
Direction DirectionOf(std::span<const std::uint8_t> cdb) {
  if (cdb.empty()) return Direction::None;
  switch (cdb[0]) {
    case 0x0A:
    case 0x2A:
    case 0x8A:
    case 0xAA:
    case 0x15:
    case 0x55: return Direction::Out;
    case 0x03:
    case 0x08:
    case 0x28:
    case 0x88:
    case 0xA8:
    case 0x12:
    case 0x1A:
    case 0x5A:
    case 0x25:
    case 0x9E: return Direction::In;
    case 0x85:
    case 0xA1:
      // A T_LENGTH of 0 means no data, whatever the direction bit says. Byte 2 = 0Eh has T_LENGTH
      // 2 and the direction bit set, so it is In. The size test comes first because the CDB may be
      // short.
      if (cdb.size() < CdbLength(cdb[0]) || (cdb[2] & 0x03) == 0) return Direction::None;
      return (cdb[2] & 0x08) ? Direction::In : Direction::Out;
    default: return Direction::None;
  }
}

// Can be given a CDB that Execute would refuse, so it tests the size itself before reading past
// the first byte.
std::string Describe(std::span<const std::uint8_t> cdb) {
  if (cdb.empty()) return "empty CDB";
  switch (cdb[0]) {
    case 0x00: return "TEST UNIT READY";
    case 0x03: return "REQUEST SENSE";
    case 0x12: return cdb.size() > 2 && (cdb[1] & 1) ? "INQUIRY VPD " + Hex2(cdb[2]) : "INQUIRY";
    case 0x1A: return "MODE SENSE(6)";
    case 0x5A: return "MODE SENSE(10)";
    case 0x25: return "READ CAPACITY(10)";
    case 0x9E: return "READ CAPACITY(16)";
    case 0x08: return "READ(6)";
    case 0x28: return "READ(10)";
    case 0x88: return "READ(16)";
    case 0x0A: return "WRITE(6)";
    case 0x2A: return "WRITE(10)";
    case 0x8A: return "WRITE(16)";
    case 0x35: return "SYNCHRONIZE CACHE(10)";
    case 0x85:
    case 0xA1:
      if (cdb.size() < CdbLength(cdb[0])) return "short ATA PASS-THROUGH";
      return std::string(cdb[0] == 0x85 ? "ATA PASS-THROUGH(16) " : "ATA PASS-THROUGH(12) ") +
             DescribeAta(Decode(cdb).registers);
    default: return "opcode " + Hex2(cdb[0]);
  }
}

ScsiTarget::ScsiTarget(const Scenario& scenario, Clock clock) : scenario_(scenario), ata_(scenario, std::move(clock)) {}

ScsiResponse ScsiTarget::Execute(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> dataOut,
                                 std::size_t dataInLength) {
  // The length check that the rest of the class depends on. Longer CDBs pass, and the extra bytes
  // are not looked at.
  if (cdb.empty() || CdbLength(cdb[0]) == 0 || cdb.size() < CdbLength(cdb[0])) return InvalidOpcode();
  ScsiResponse r;
  switch (cdb[0]) {
    // Accepted with nothing to do; for the two cache commands that holds because writes go
    // straight into the image.
    case 0x00:  // TEST UNIT READY
    case 0x1B:  // START STOP UNIT
    case 0x1E:  // PREVENT ALLOW MEDIUM REMOVAL
    case 0x2F:  // VERIFY(10)
    case 0x35:  // SYNCHRONIZE CACHE(10)
    case 0x91:  // SYNCHRONIZE CACHE(16)
      break;
    case 0x03: {  // REQUEST SENSE: nothing pending
      std::vector<std::uint8_t> s(18, 0);
      s[0] = 0x70;
      s[7] = 10;
      r = Data(std::move(s), cdb[4]);
      break;
    }
    case 0x12: r = Inquiry(cdb); break;
    case 0x1A:
    case 0x5A: r = ModeSense(cdb); break;
    case 0x25: {
      std::vector<std::uint8_t> b(8, 0);
      // The address of the last block, not the number of blocks: 32768 blocks answer 7FFFh.
      PutBe(b, 0, std::min<std::uint64_t>(scenario_.blocks - 1, 0xFFFFFFFF), 4);
      PutBe(b, 4, kBlock, 4);
      r = Data(std::move(b), 8);
      break;
    }
    case 0x9E: {
      if ((cdb[1] & 0x1F) != 0x10) return InvalidField();  // READ CAPACITY(16) only
      std::vector<std::uint8_t> b(32, 0);
      PutBe(b, 0, scenario_.blocks - 1, 8);
      PutBe(b, 8, kBlock, 4);
      r = Data(std::move(b), Be32(&cdb[10]));
      break;
    }
    case 0x08:
    case 0x28:
    case 0x88:
    case 0x0A:
    case 0x2A:
    case 0x8A: r = ReadWrite(cdb, dataOut); break;
    case 0x85:
    case 0xA1: r = PassThrough(cdb); break;
    default: return InvalidOpcode();
  }
  // A second limit after the allocation length: the data may not exceed the initiator's buffer.
  // Sense is not affected.
  if (r.data.size() > dataInLength) r.data.resize(dataInLength);
  return r;
}

ScsiResponse ScsiTarget::Inquiry(std::span<const std::uint8_t> cdb) {
  const bool vpd = (cdb[1] & 0x01) != 0;
  const std::uint8_t page = cdb[2];
  const std::size_t allocation = Be16(&cdb[3]);
  if (!vpd) {
    // A page code has a meaning with the VPD bit alone, so one without it is an error.
    if (page != 0) return InvalidField();
    std::vector<std::uint8_t> b(96, 0);
    b[2] = 0x06;  // SPC-4
    b[3] = 0x02;
    // Counts the bytes after byte 4, here 91 of 96.
    b[4] = static_cast<std::uint8_t>(b.size() - 5);
    b[7] = 0x02;  // command queueing
    PutText(b, 8, 8, "ATA");
    // The field holds 16 characters, so the default model shows as "STORAGEDIAG TCMU"; VPD page
    // 83h carries up to 40.
    PutText(b, 16, 16, scenario_.model.substr(0, 16));
    std::string firmware = scenario_.firmware;
    // Padded to 8 first, because substr(4, 4) throws on a string shorter than 4. "TCMU0001"
    // becomes "0001".
    firmware.resize(8, ' ');
    PutText(b, 32, 4, firmware.substr(4, 4));  // as a translator shows it: the last four
    return Data(std::move(b), allocation);
  }
  std::vector<std::uint8_t> b;
  switch (page) {
    // The list of supported pages, its length in byte 3. A page added to this switch must be added
    // here too, in ascending order.
    case 0x00: b = {0x00, 0x00, 0x00, 0x04, 0x00, 0x80, 0x83, 0x89}; break;
    case 0x80:
      b.assign(4 + 20, 0);
      b[1] = 0x80;
      b[3] = 20;
      PutText(b, 4, 20, scenario_.serial);
      break;
    case 0x83: {
      b.assign(4, 0);
      b[1] = 0x83;
      // NAA (the WWN), binary; then the T10 vendor id as libata makes it.
      const std::vector<std::uint8_t> naa = {0x01, 0x03, 0x00, 0x08};
      b.insert(b.end(), naa.begin(), naa.end());
      for (int i = 7; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(scenario_.wwn >> (8 * i)));
      // A header of 4, then vendor, model and serial; byte 3 counts what follows the header, 72 -
      // 4 = 68.
      std::vector<std::uint8_t> t10(4 + 8 + 40 + 20, 0);
      t10[0] = 0x02;
      t10[1] = 0x01;
      t10[3] = 68;
      PutText(t10, 4, 8, "ATA");
      PutText(t10, 12, 40, scenario_.model);
      PutText(t10, 52, 20, scenario_.serial);
      b.insert(b.end(), t10.begin(), t10.end());
      // Filled in last, once both designators are in place: 4 + 12 + 72 = 88 bytes in all, so the
      // length is 84.
      PutBe(b, 2, b.size() - 4, 2);
      break;
    }
    case 0x89: b = AtaInformationPage(); break;
    default: return InvalidField();
  }
  return Data(std::move(b), allocation);
}

// 60 bytes of header and 512 of IDENTIFY data make 572. The page length 238h is 568, the total
// without its first four bytes.
std::vector<std::uint8_t> ScsiTarget::AtaInformationPage() {
  std::vector<std::uint8_t> b(572, 0);
  b[1] = 0x89;
  PutBe(b, 2, 0x238, 2);
  PutText(b, 8, 8, "SDTCMU");
  PutText(b, 16, 16, "storagediag SAT");
  PutText(b, 32, 4, "1.0");
  // The device signature: a register Device-to-Host FIS of an ATA device.
  b[36] = 0x34;
  b[38] = 0x50;
  b[39] = 0x01;
  b[40] = 0x01;
  b[48] = 0x01;
  b[56] = kAtaIdentify;
  const std::vector<std::uint8_t> id = ata_.Identify();
  // Copied with no bound of its own, so Identify must not return more than 512 bytes.
  std::copy(id.begin(), id.end(), b.begin() + 60);
  return b;
}

// Puts together header, optional block descriptor and pages in that order, and fills in the total
// length last.
ScsiResponse ScsiTarget::ModeSense(std::span<const std::uint8_t> cdb) {
  const bool six = cdb[0] == 0x1A;
  const bool noBlocks = (cdb[1] & 0x08) != 0;
  const std::uint8_t page = cdb[2] & 0x3F;
  const bool changeable = (cdb[2] >> 6) == 1;
  const std::uint8_t subpage = cdb[3];
  // The one subpage accepted is FFh together with page 3Fh, the request for all pages and
  // subpages.
  if (subpage != 0 && !(page == 0x3F && subpage == 0xFF)) return InvalidField();
  // Each page's second byte counts what follows it: 12h is 18 of the 20 bytes, 0Ah is 10 of the
  // 12.
  std::vector<std::uint8_t> caching(20, 0), control(12, 0);
  caching[0] = 0x08;
  caching[1] = 0x12;
  control[0] = 0x0A;
  control[1] = 0x0A;
  std::vector<std::uint8_t> pages;
  if (page == 0x08 || page == 0x3F) pages.insert(pages.end(), caching.begin(), caching.end());
  if (page == 0x0A || page == 0x3F) pages.insert(pages.end(), control.begin(), control.end());
  if (pages.empty()) return InvalidField();
  // A request for changeable values gets a mask, and zeros say that nothing can be changed. The
  // walk goes from page to page by the length byte and leaves the two header bytes alone.
  if (changeable)
    for (std::size_t at = 0; at < pages.size(); at += 2u + pages[at + 1])
      std::fill(pages.begin() + static_cast<long>(at) + 2, pages.begin() + static_cast<long>(at) + 2 + pages[at + 1], 0);
  std::vector<std::uint8_t> blocks;
  if (!noBlocks) {
    blocks.assign(8, 0);
    // Three bytes hold at most FFFFFFh, one less than the largest drive a scenario allows (1 << 24
    // blocks), so that size is clipped.
    PutBe(blocks, 1, std::min<std::uint64_t>(scenario_.blocks, 0xFFFFFF), 3);
    PutBe(blocks, 5, kBlock, 3);
  }
  std::vector<std::uint8_t> b(six ? 4 : 8, 0);
  if (six) {
    b[3] = static_cast<std::uint8_t>(blocks.size());
  } else {
    PutBe(b, 6, blocks.size(), 2);
  }
  b.insert(b.end(), blocks.begin(), blocks.end());
  b.insert(b.end(), pages.begin(), pages.end());
  // The length does not count its own field. With a descriptor and both pages the short form has
  // 44 bytes and says 43, the long one has 48 and says 46.
  if (six)
    b[0] = static_cast<std::uint8_t>(b.size() - 1);
  else
    PutBe(b, 0, b.size() - 2, 2);
  return Data(std::move(b), six ? cdb[4] : Be16(&cdb[7]));
}

ScsiResponse ScsiTarget::ReadWrite(std::span<const std::uint8_t> cdb, std::span<const std::uint8_t> dataOut) {
  std::uint64_t lba = 0, count = 0;
  switch (cdb[0]) {
    case 0x08:
    case 0x0A:
      lba = static_cast<std::uint64_t>(cdb[1] & 0x1F) << 16 | Be16(&cdb[2]);
      // In the 6-byte commands a count of 0 means 256 blocks; in the longer ones it means none.
      count = cdb[4] == 0 ? 256 : cdb[4];
      break;
    case 0x28:
    case 0x2A:
      lba = Be32(&cdb[2]);
      count = Be16(&cdb[7]);
      break;
    default:
      lba = Be64(&cdb[2]);
      count = Be32(&cdb[10]);
      break;
  }
  // Subtracting avoids an overflow of lba + count. On 32768 blocks, 8 blocks from 32760 fit and 9
  // do not.
  if (lba > scenario_.blocks || count > scenario_.blocks - lba) return Check(kKeyIllegal, 0x21, 0x00);
  const bool write = cdb[0] == 0x0A || cdb[0] == 0x2A || cdb[0] == 0x8A;
  ScsiResponse r;
  // Starts as zeros, so blocks that were never written read as zeros.
  if (!write) r.data.assign(count * kBlock, 0);
  for (std::uint64_t n = 0; n < count; ++n) {
    const std::uint64_t block = lba + n;
    // Block 300 lies in chunk 2, which starts at block 256, at byte 44 * 512 = 22528.
    const std::uint64_t chunk = block / kChunkBlocks;
    const std::size_t at = (block % kChunkBlocks) * kBlock;
    if (write) {
      // Keeps the copy inside dataOut, whose length comes from the initiator's buffer and not from
      // the CDB.
      if ((n + 1) * kBlock > dataOut.size()) break;
      // The lookup creates an empty piece, which gets its 64 KiB on the first write, so memory
      // grows with what is written and not with the drive's size.
      std::vector<std::uint8_t>& piece = chunks_[chunk];
      if (piece.empty()) piece.assign(kChunkBlocks * kBlock, 0);
      std::copy_n(dataOut.begin() + static_cast<long>(n * kBlock), kBlock, piece.begin() + static_cast<long>(at));
    } else if (auto found = chunks_.find(chunk); found != chunks_.end()) {
      std::copy_n(found->second.begin() + static_cast<long>(at), kBlock, r.data.begin() + static_cast<long>(n * kBlock));
    }
  }
  return r;
}

// Checks that protocol, direction and length field agree before the drive sees the command, so a
// refused CDB cannot change the drive's state.
ScsiResponse ScsiTarget::PassThrough(std::span<const std::uint8_t> cdb) {
  const PassThroughCdb p = Decode(cdb);
  constexpr int kNonData = 3, kPioIn = 4;
  std::size_t length = 0;
  if (p.protocol == kPioIn) {
    // T_LENGTH 2 says the transfer length is in the sector count register. It counts blocks or
    // bytes by the next flag: a count of 1 is 512 bytes or a single one.
    if (!p.fromDevice || p.lengthField != 2) return InvalidField();
    length = p.inBlocks ? std::size_t{p.registers.count} * kBlock : p.registers.count;
    if (length == 0) return InvalidField();
  } else if (p.protocol == kNonData) {
    if (p.lengthField != 0) return InvalidField();
  } else {
    return InvalidField();  // resets, PIO data-out, DMA, FPDMA: not this drive's
  }
  ScsiResponse r;
  // The scripted failure comes before ata_.Execute, so the command has no effect on the drive. The
  // command's registers are sent back with the error and status replaced.
  if (const auto& answer = scenario_.senseAnswer;
      answer && p.registers.command == kAtaSmart && p.registers.features == answer->smartFeature) {
    AtaRegisters out = p.registers;
    out.features = answer->ataError;
    out.command = answer->ataStatus;
    r.status = kCheckCondition;
    r.sense = AtaSense(answer->senseKey, answer->asc, answer->ascq, out, p.extend);
    return r;
  }
  AtaResult result = ata_.Execute(p.registers, p.protocol == kPioIn);
  // Reported whether or not the CDB asked for the registers, with the drive's own error and status
  // in the sense.
  if (result.failed) {
    r.status = kCheckCondition;
    r.sense = AtaSense(kKeyAborted, 0x00, 0x00, result.registers, p.extend);
    return r;
  }
  if (p.protocol == kPioIn) {
    // The initiator gets exactly the length it asked for: a shorter answer is filled with zeros, a
    // longer one is cut.
    result.data.resize(length, 0);
    r.data = std::move(result.data);
  }
  // The CDB asked for the registers, and sense is the way to return them, so even a success ends
  // in CHECK CONDITION, with the key for a recovered error. SMART RETURN STATUS needs this, as its
  // verdict is in LBA mid and high. Data already in r stays there beside the sense.
  if (p.checkCondition) {
    r.status = kCheckCondition;
    r.sense = AtaSense(kKeyRecovered, 0x00, 0x1D, result.registers, p.extend);  // ATA PASS-THROUGH INFORMATION AVAILABLE
  }
  return r;
}

}  // namespace tcmu_drive
