// The ATA SMART attribute report: the attribute and threshold sectors of
// an ATA drive, one line per attribute.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iostream>

#include "platform/drive.h"
#include "smart/storage_diag.h"

namespace {

constexpr std::size_t kDriveTableSize = 32;
constexpr std::size_t kEntries = 30;
constexpr std::size_t kEntrySize = 12;
// The reply opens with the driver's own output header; the drive's sector begins behind it.
constexpr std::size_t kSectorStart = offsetof(platform::SENDCMDOUTPARAMS, bBuffer);  // 16
constexpr std::size_t kReplySize = 531;
// Drive numbers the table has no block for: the report fails as a
// refused request would, with this code.
constexpr platform::DWORD kNoDriveBlockError = platform::ERROR_INVALID_PARAMETER;

// Packs the pair into one map key without collisions, since the id fills only the low 8 bits:
// drive 1 with attribute 194 gives 65536 + 194 = 65730.
std::uint32_t KeyOf(std::uint8_t driveNumber, std::uint8_t attributeId) {
  return (static_cast<std::uint32_t>(driveNumber) << 16) | attributeId;
}

// The label after the id; each begins with the "]" that closes the id.
const char* AttributeLabel(std::uint8_t id) {
  switch (id) {
    case 1: return "] Raw Read Error Rate : ";
    case 3: return "] Spin up Time : ";
    case 4: return "] Start stop count : ";
    case 5: return "] Reallocated Sector Count: ";
    case 7: return "] Seek Error Rate : ";
    case 9: return "] Power On hours count: ";
    case 10: return "] Spin retry count: ";
    case 12: return "] Device Power cycle count: ";
    case 173: return "] SSD Wear Level Count : ";
    case 174: return "] Unexpected Power Loss Count:  ";
    case 177: return "] Wear Range Data : ";
    case 187: return "] Uncorrectable Error Count:  ";
    case 190: return "] Airflow Temperature:  ";
    case 193: return "] Load/Unload cycle Count: ";
    case 194: return "] Temperature:  ";
    case 195: return "] ECC on the fly count : ";
    case 196: return "] Reallocation Event Count : ";
    case 197: return "] Current Pending Sector count : ";
    case 198: return "] Uncorrectable sector count : ";
    case 199: return "] Ultra DMA CRC Error count : ";
    case 200: return "] Write Error rate : ";
    case 202: return "] TA Counter increased : ";
    case 228: return "] Power-off Retract Count: ";
    case 232: return "] Available Reserve Space : ";
    case 241: return "] Total LBA Written : ";
    case 242: return "] Total LBA Read : ";
    default: return "]: ";
  }
}

void WriteFailure(platform::DWORD error) { std::cout << "Error retrieving SMART data, Error Num: " << error << "\n"; }

// Steps over the header and the sector's two leading bytes. Entry 0 starts at byte 18 and entry 29
// ends before byte 378, well within the reply. The attribute and threshold sectors share this
// layout, so both loops use it.
const std::uint8_t* Entry(const std::uint8_t* reply, std::size_t i) { return reply + kSectorStart + 2 + kEntrySize * i; }

}  // namespace

// Returns 0 when the drive number is out of range or a request fails, after writing the error;
// otherwise the nonzero result of the second request. The attribute lines are written only once
// both requests have succeeded.
std::int32_t CStorageDiag::ReadSmartAttributes(platform::HANDLE drive, std::uint8_t driveNumber) {
  // Must come before anything else, as driveNumber later indexes the drive table without another
  // test.
  if (driveNumber >= kDriveTableSize) {
    WriteFailure(kNoDriveBlockError);
    return 0;
  }

  platform::SENDCMDINPARAMS command{};
  command.cBufferSize = platform::READ_ATTRIBUTE_BUFFER_SIZE;
  command.irDriveRegs.bFeaturesReg = platform::READ_ATTRIBUTES;
  command.irDriveRegs.bSectorCountReg = 1;
  command.irDriveRegs.bSectorNumberReg = 1;
  command.irDriveRegs.bCylLowReg = platform::SMART_CYL_LOW;
  command.irDriveRegs.bCylHighReg = platform::SMART_CYL_HI;
  command.irDriveRegs.bDriveHeadReg = platform::DRIVE_HEAD_MASTER;
  command.irDriveRegs.bCommandReg = platform::SMART_CMD;
  command.bDriveNumber = driveNumber;
  std::uint8_t reply[kReplySize] = {};
  platform::DWORD returned = 0;
  if (!platform::DeviceIoControl(drive, platform::SMART_RCV_DRIVE_DATA, &command, sizeof command, reply, sizeof reply,
                                 &returned, nullptr)) {
    // The error code is fetched before anything is written, since output calls may change it.
    WriteFailure(platform::GetLastError());
    return 0;
  }

  // The threshold sector lands in the same reply, so everything needed of
  // the data sector goes into the records first.
  ST_DRIVE_SMART& block = drives[driveNumber];
  // Reset only after the first request has succeeded, so a failure there leaves the drive's
  // earlier records as they were.
  block.attributeCount = 0;
  block.driveNumber = driveNumber;
  for (std::size_t i = 0; i < kEntries; ++i) {
    const std::uint8_t* entry = Entry(reply, i);
    // An id of 0 marks an unused slot. Skipping it packs the records: slots with ids 1, 0, 5
    // become records 0 and 1, so a record's index can differ from its slot.
    if (entry[0] == 0) continue;
    ST_SMART_INFO& record = block.attributes[block.attributeCount];
    record.attributeId = entry[0];
    record.currentValue = entry[3];
    record.worstValue = entry[4];
    // Four bytes, lowest first: 10 27 00 00 in hex gives 0x2710, or 10000. They are widened to
    // unsigned before shifting so that a high top byte cannot overflow a signed int; from
    // 0x80000000 up the stored value is negative.
    std::uint32_t raw = static_cast<std::uint32_t>(entry[5]) | static_cast<std::uint32_t>(entry[6]) << 8 |
                        static_cast<std::uint32_t>(entry[7]) << 16 | static_cast<std::uint32_t>(entry[8]) << 24;
    record.rawValue = static_cast<std::int32_t>(raw);
    // Stays 0 if the threshold request fails or its sector has no entry for this id.
    record.threshold = 0;
    // Stores a position, which GetSMARTValue turns into a record. If an id occurs twice, both
    // records are kept and printed, but the index leads to the later one.
    attributeIndex[KeyOf(driveNumber, record.attributeId)] = ST_SMART_POSITION{driveNumber, block.attributeCount};
    ++block.attributeCount;
  }

  // Only these two fields change; the registers and drive number set for the first request serve
  // again.
  command.irDriveRegs.bFeaturesReg = platform::READ_THRESHOLDS;
  command.cBufferSize = platform::READ_THRESHOLD_BUFFER_SIZE;
  platform::BOOL ok = platform::DeviceIoControl(drive, platform::SMART_RCV_DRIVE_DATA, &command, sizeof command, reply,
                                                sizeof reply, &returned, nullptr);
  if (!ok) {
    WriteFailure(platform::GetLastError());
    return 0;
  }
  for (std::size_t j = 0; j < kEntries; ++j) {
    const std::uint8_t* entry = Entry(reply, j);
    if (entry[0] == 0) continue;
    // Matched by id rather than by slot, so the two sectors need not list attributes in the same
    // order. An id that the index does not know is passed over.
    if (ST_SMART_INFO* record = GetSMARTValue(driveNumber, entry[0])) record->threshold = entry[1];
  }

  std::cout << "\nSMART Attribute: Raw Value, Threshold Value, Normalized Value, Worst Value \n";
  for (std::size_t k = 0; k < block.attributeCount; ++k) {
    const ST_SMART_INFO& record = block.attributes[k];
    // A stream writes a byte-sized value as a character, so the casts make these come out as
    // numbers.
    std::cout << "\nID[" << static_cast<unsigned>(record.attributeId) << AttributeLabel(record.attributeId)
              << record.rawValue << ", " << record.threshold << ", " << static_cast<unsigned>(record.currentValue)
              << ", " << static_cast<unsigned>(record.worstValue);
  }
  return ok;
}

// The pointer leads into the drive table itself, so writing through it changes the stored record,
// and the next read of that drive can overwrite what it shows.
ST_SMART_INFO* CStorageDiag::GetSMARTValue(std::uint8_t driveNumber, std::uint8_t attributeId) {
  auto found = attributeIndex.find(KeyOf(driveNumber, attributeId));
  // Looked up with find because operator[] would add an entry for an unknown pair, leading to some
  // unrelated record. Callers must test for null.
  if (found == attributeIndex.end()) return nullptr;
  return &drives[found->second.driveNumber].attributes[found->second.recordIndex];
}
