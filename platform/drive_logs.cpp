/*
 * Reads a drive's model, serial, SMART attributes and self-test log, and decodes the raw bytes
 * into records. The attribute and self-test reads by number ask for the NVMe self-test log first,
 * and only ERROR_NOT_SUPPORTED sends them on to open the drive and use ATA SMART commands. Those
 * commands go through Receive, which fetches one 512-byte sector each time. The decoders work on
 * bytes alone and touch no drive. Nothing is kept between calls: failures come back as last-error
 * codes.
 */
#include "platform/drive_logs.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/drive.h"
#include "platform/process.h"
#include "platform/unique_handle.h"
#include "platform/utf.h"

namespace platform {
namespace {

constexpr std::size_t kReplyHeader = 16;  // SENDCMDOUTPARAMS before the sector
// Must hold at least the header and the sector that Receive copies out: 16 + 512 = 528 bytes.
constexpr DWORD kSmartReplySize = 531;
// Slots of 12 bytes from offset 2, so the last one ends at 2 + 30 * 12 = 362, inside the sector.
constexpr std::size_t kAtaAttributes = 30;
// Descriptors of 24 bytes from offset 2, ending at 506, before the index byte at 508.
constexpr std::size_t kAtaLogEntries = 21;
constexpr std::size_t kNvmeLogEntries = 20;

// Goes from the highest byte down, so the result depends on neither the host's byte order nor
// alignment: bytes 34h 12h give 1234h. At most 8 bytes fit the value.
std::uint64_t LittleEndian(const std::uint8_t* at, std::size_t bytes) {
  std::uint64_t value = 0;
  for (std::size_t i = bytes; i-- > 0;) value = value << 8 | at[i];
  return value;
}

SENDCMDINPARAMS SmartRecord(int diskNumber, BYTE features, BYTE sectorNumber) {
  SENDCMDINPARAMS in{};
  in.cBufferSize = 512;
  in.irDriveRegs.bFeaturesReg = features;
  in.irDriveRegs.bSectorCountReg = 1;
  in.irDriveRegs.bSectorNumberReg = sectorNumber;
  // SMART commands require this signature in the two cylinder registers; the features register
  // then picks the subcommand.
  in.irDriveRegs.bCylLowReg = SMART_CYL_LOW;
  in.irDriveRegs.bCylHighReg = SMART_CYL_HI;
  in.irDriveRegs.bDriveHeadReg = DRIVE_HEAD_MASTER;
  in.irDriveRegs.bCommandReg = SMART_CMD;
  in.bDriveNumber = static_cast<BYTE>(diskNumber);
  return in;
}

// Fails in two ways: the request itself fails and gives its last error, or it goes through but the
// reply's driver status reports an error. The sector is written only on success.
DWORD Receive(HANDLE drive, int diskNumber, BYTE features, BYTE sectorNumber, AtaSector& sector) {
  SENDCMDINPARAMS in = SmartRecord(diskNumber, features, sectorNumber);
  std::vector<BYTE> reply(kSmartReplySize, 0);
  DWORD returned = 0;
  if (!DeviceIoControl(drive, SMART_RCV_DRIVE_DATA, &in, sizeof in, reply.data(), kSmartReplySize, &returned,
                       nullptr))
    return GetLastError();
  if (reply[4] != 0) return ERROR_IO_DEVICE;  // SMART_IDE_ERROR: the drive aborted it
  std::memcpy(sector.data(), reply.data() + kReplyHeader, sector.size());
  return ERROR_SUCCESS;
}

// The handle may be invalid; callers test it and take GetLastError before making another request.
UniqueHandle OpenDrive(int diskNumber) {
  const std::u16string path = ToUtf16("\\\\.\\PHYSICALDRIVE" + std::to_string(diskNumber));
  return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, 0, nullptr));
}

std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
  const std::size_t start = text.find_first_not_of(' ');
  return start == std::string::npos ? std::string() : text.substr(start);
}

// The descriptor's zero-terminated text at the offset it names.
std::string DescriptorText(const std::vector<BYTE>& descriptor, std::size_t offsetAt) {
  // Offset 0 means the descriptor has no such text. The loop below also stops at the buffer's end,
  // in case the terminating zero is absent.
  const DWORD offset = static_cast<DWORD>(LittleEndian(&descriptor[offsetAt], 4));
  if (offset == 0 || offset >= descriptor.size()) return {};
  std::string text;
  for (std::size_t i = offset; i < descriptor.size() && descriptor[i] != 0; ++i)
    text.push_back(static_cast<char>(descriptor[i]));
  return Trimmed(text);
}

constexpr DWORD kBusTypeNvme = 17;

}  // namespace

DWORD ReadDriveDescriptor(int diskNumber, DriveDescriptor& result) {
  if (diskNumber < 0 || diskNumber > 255) return ERROR_FILE_NOT_FOUND;
  const UniqueHandle drive = OpenDrive(diskNumber);
  if (!HandleTraits::Valid(drive.get())) return GetLastError();
  return QueryDriveDescriptor(drive.get(), result);
}

// Asks twice: first for the header alone, to learn the descriptor's full size, then for the whole
// of it. The result is filled only once both have succeeded.
DWORD QueryDriveDescriptor(HANDLE drive, DriveDescriptor& result) {
  STORAGE_PROPERTY_QUERY query{};
  query.PropertyId = StorageDeviceProperty;
  query.QueryType = PropertyStandardQuery;
  STORAGE_DESCRIPTOR_HEADER header{};
  DWORD returned = 0;
  if (!DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, &header, sizeof header,
                       &returned, nullptr))
    return GetLastError();
  // The lower bound keeps the fixed fields read below inside the buffer; the upper one caps the
  // allocation at 65536 bytes.
  if (header.Size < sizeof(STORAGE_DEVICE_DESCRIPTOR) || header.Size > 64 * 1024) return ERROR_INVALID_DATA;
  std::vector<BYTE> descriptor(header.Size);
  if (!DeviceIoControl(drive, IOCTL_STORAGE_QUERY_PROPERTY, &query, sizeof query, descriptor.data(),
                       header.Size, &returned, nullptr))
    return GetLastError();
  result.nvme = LittleEndian(&descriptor[offsetof(STORAGE_DEVICE_DESCRIPTOR, BusType)], 4) == kBusTypeNvme;
  result.model = DescriptorText(descriptor, offsetof(STORAGE_DEVICE_DESCRIPTOR, ProductIdOffset));
  result.serial = DescriptorText(descriptor, offsetof(STORAGE_DEVICE_DESCRIPTOR, SerialNumberOffset));
  return ERROR_SUCCESS;
}

std::vector<AtaAttributeRecord> DecodeAtaAttributes(const AtaSector& data, const AtaSector& thresholds) {
  std::vector<AtaAttributeRecord> records;
  for (std::size_t i = 0; i < kAtaAttributes; ++i) {
    // Slot 0 starts at byte 2, slot 1 at byte 14, and so on.
    const std::uint8_t* a = &data[2 + i * 12];
    if (a[0] == 0) continue;  // id 0: an unused slot
    AtaAttributeRecord record;
    record.id = a[0];
    record.flags = a[1] | a[2] << 8;
    record.value = a[3];
    record.worst = a[4];
    record.raw = LittleEndian(a + 5, 6);
    // Thresholds are matched by attribute id rather than by slot, so the two sectors need not
    // share an order. Without a match the threshold stays 0.
    for (std::size_t t = 0; t < kAtaAttributes; ++t)
      if (thresholds[2 + t * 12] == a[0]) record.threshold = thresholds[3 + t * 12];
    records.push_back(record);
  }
  return records;
}

std::vector<SelfTestLogEntry> DecodeAtaSelfTestLog(const AtaSector& log) {
  std::vector<SelfTestLogEntry> entries;
  const std::size_t newest = log[508];  // 1 to 21; 0: no test logged yet
  if (newest < 1 || newest > kAtaLogEntries) return entries;
  for (std::size_t n = 0; n < kAtaLogEntries; ++n) {
    // Walks backwards round the ring. With newest 3 the indexes are 2, 1, 0, then 20, 19 and so
    // on; adding kAtaLogEntries keeps the unsigned subtraction from going below zero.
    const std::size_t index = (newest - 1 + kAtaLogEntries - n) % kAtaLogEntries;
    const std::uint8_t* d = &log[2 + index * 24];
    bool empty = true;
    for (std::size_t b = 0; b < 9; ++b) empty = empty && d[b] == 0;
    if (empty) break;  // the log has not wrapped round yet
    SelfTestLogEntry entry;
    entry.kind = d[0];
    // One byte holds both fields: 79h means result 7 with 90 percent remaining.
    entry.result = d[1] >> 4;
    entry.remainingPercent = 10 * (d[1] & 0x0F);
    entry.powerOnHours = LittleEndian(d + 2, 2);
    // The failing LBA is only meaningful for a test that found one.
    if (entry.result >= 3 && entry.result <= 8) entry.failingLba = LittleEndian(d + 5, 4);
    entries.push_back(entry);
  }
  return entries;
}

SelfTestLog DecodeNvmeSelfTestLog(const NvmeSelfTestLog& page) {
  SelfTestLog log;
  log.nvme = true;
  log.currentOperation = page[0] & 0x0F;
  log.currentPercent = page[1] & 0x7F;
  for (std::size_t i = 0; i < kNvmeLogEntries; ++i) {
    const std::uint8_t* e = &page[4 + i * 28];
    // Skips only this entry, where the ATA decoder stops at its first empty one. The others keep
    // the page's order.
    if ((e[0] & 0x0F) == 0x0F) continue;  // entry not used
    SelfTestLogEntry entry;
    // The halves are the other way up in meaning from a plain number: 27h is self-test code 2 with
    // result 7, and only result 7 has its segment taken from the next byte.
    entry.kind = e[0] >> 4;
    entry.result = e[0] & 0x0F;
    entry.powerOnHours = LittleEndian(e + 4, 8);
    if (entry.result == 7) entry.failingSegment = e[1];
    // Bit 1 of the valid-information byte says whether the failing LBA field holds anything;
    // without it the LBA stays unset.
    if ((e[2] & 0x02) != 0) entry.failingLba = LittleEndian(e + 16, 8);
    log.entries.push_back(entry);
  }
  return log;
}

// If the second read fails, data already holds the new sector, so use neither unless the call
// succeeds.
DWORD ReadAtaSmartSectors(HANDLE drive, int diskNumber, AtaSector& data, AtaSector& thresholds) {
  if (DWORD error = Receive(drive, diskNumber, READ_ATTRIBUTES, 1, data); error != ERROR_SUCCESS) return error;
  return Receive(drive, diskNumber, READ_THRESHOLDS, 1, thresholds);
}

DWORD ReadAtaSelfTestLog(HANDLE drive, int diskNumber, AtaSector& log) {
  // For a log read, the sector number register carries the log's address.
  return Receive(drive, diskNumber, SMART_READ_LOG, SMART_SELF_TEST_LOG, log);
}

DWORD ReadSelfTestLog(int diskNumber, SelfTestLog& log) {
  if (diskNumber < 0 || diskNumber > 255) return ERROR_FILE_NOT_FOUND;
  NvmeSelfTestLog page{};
  const DWORD nvme = ReadNvmeSelfTestLog(static_cast<std::uint32_t>(diskNumber), page);
  if (nvme == ERROR_SUCCESS) {
    log = DecodeNvmeSelfTestLog(page);
    return ERROR_SUCCESS;
  }
  // Any other failure is returned as it is, so an NVMe drive that failed its request is not asked
  // again as an ATA one.
  if (nvme != ERROR_NOT_SUPPORTED) return nvme;
  const UniqueHandle drive = OpenDrive(diskNumber);
  if (!HandleTraits::Valid(drive.get())) return GetLastError();
  AtaSector sector{};
  if (DWORD error = ReadAtaSelfTestLog(drive.get(), diskNumber, sector); error != ERROR_SUCCESS) return error;
  // Clears the NVMe fields a reused log could still carry from an earlier call.
  log = SelfTestLog{};
  log.entries = DecodeAtaSelfTestLog(sector);
  return ERROR_SUCCESS;
}

DWORD ReadAtaAttributes(int diskNumber, std::vector<AtaAttributeRecord>& attributes) {
  if (diskNumber < 0 || diskNumber > 255) return ERROR_FILE_NOT_FOUND;
  NvmeSelfTestLog page{};
  // Serves only to tell the bus: the page is not used, and a successful read means the drive is
  // NVMe.
  const DWORD probe = ReadNvmeSelfTestLog(static_cast<std::uint32_t>(diskNumber), page);
  if (probe == ERROR_SUCCESS) return ERROR_NOT_SUPPORTED;  // an NVMe drive has no ATA attributes
  if (probe != ERROR_NOT_SUPPORTED) return probe;
  const UniqueHandle drive = OpenDrive(diskNumber);
  if (!HandleTraits::Valid(drive.get())) return GetLastError();
  AtaSector data{};
  AtaSector thresholds{};
  if (DWORD error = ReadAtaSmartSectors(drive.get(), diskNumber, data, thresholds); error != ERROR_SUCCESS)
    return error;
  // Reached only with both sectors read, so on failure the caller's records stay as they were.
  attributes = DecodeAtaAttributes(data, thresholds);
  return ERROR_SUCCESS;
}

}  // namespace platform
