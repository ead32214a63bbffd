/*
 * Decides which drive requests are accepted and lays out the bytes of their replies, without
 * touching a drive. The Check functions compare the caller's record with the few exact forms
 * supported; on a mismatch they set the last error and return nothing, so their callers add no
 * code of their own. The Write functions check no sizes and rely on the matching Check function
 * having accepted the output buffer first. For the SMART requests the checked copy of the record
 * goes back to the caller, which takes the registers to send from it.
 */
#include "platform/devices/drive_requests.h"

#include <cstring>

#include "platform/process.h"

namespace platform::drive_requests {
namespace {

bool AllZero(const void* bytes, std::size_t size) {
  const BYTE* b = static_cast<const BYTE*>(bytes);
  for (std::size_t i = 0; i < size; ++i)
    if (b[i] != 0) return false;
  return true;
}

// Builds a whole register set to compare a request with. Sector count and sector number are 1
// unless a log address or subcommand takes the latter's place, and the last, reserved byte must be
// 0.
IDEREGS Registers(BYTE features, BYTE cylLow, BYTE cylHigh, BYTE command, BYTE sectorNumber = 1) {
  return {features, 1, sectorNumber, cylLow, cylHigh, DRIVE_HEAD_MASTER, command, 0};
}

// What every SMART request shares: the access, the record's size, the
// drive's number and the zeroed reserved bytes.
bool CheckRecord(DWORD access, int diskNumber, const void* in, DWORD inSize, const void* out, DWORD bufferSize,
                 SENDCMDINPARAMS& command) {
  // Both rights are needed, not either one. As this comes first, a handle with too little access
  // gets ERROR_ACCESS_DENIED even for a malformed record.
  if ((access & (GENERIC_READ | GENERIC_WRITE)) != (GENERIC_READ | GENERIC_WRITE)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (in != nullptr && inSize == sizeof(SENDCMDINPARAMS) && out != nullptr) {
    // Copied before it is examined: the caller's pointer need not be aligned, and the fields
    // checked are then the same ones that are later sent.
    std::memcpy(&command, in, sizeof command);
    if (command.cBufferSize == bufferSize && command.bDriveNumber == diskNumber &&
        AllZero(command.bReserved, sizeof command.bReserved) &&
        AllZero(command.dwReserved, sizeof command.dwReserved) && command.bBuffer[0] == 0)
      return true;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return false;
}

}  // namespace

std::optional<int> DiskNumberOf(const char16_t* path) {
  static constexpr char kPrefix[] = "\\\\.\\PHYSICALDRIVE";
  std::size_t i = 0;
  for (; kPrefix[i] != '\0'; ++i) {
    char16_t c = path[i];
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    // A path shorter than the prefix stops here too, because its terminator differs from the
    // expected character, so nothing past its end is read.
    if (c != static_cast<char16_t>(kPrefix[i])) return std::nullopt;
  }
  const char16_t* digits = path + i;
  // One spelling per drive: "0" and "12" are numbers, while "", "01" and "x" are not.
  if (digits[0] < u'0' || digits[0] > u'9' || (digits[0] == u'0' && digits[1] != u'\0')) return std::nullopt;
  int number = 0;
  for (std::size_t k = 0; digits[k] != u'\0'; ++k) {
    // At most six digits pass, so the largest result is 999999 and the sum cannot overflow an int.
    if (digits[k] < u'0' || digits[k] > u'9' || k >= 6) return std::nullopt;  // no drive has a number that long
    number = number * 10 + (digits[k] - u'0');
  }
  return number;
}

// The result is the fixed structure followed by model, firmware and serial, each ended by a zero
// byte. Offsets count from the start of the descriptor: a model of 4 characters puts the firmware
// at sizeof fixed + 5, and a firmware of 3 puts the serial at sizeof fixed + 9.
std::vector<BYTE> DeviceDescriptor(const std::string& model, const std::string& firmware, const std::string& serial,
                                   DWORD busType, bool removable) {
  STORAGE_DEVICE_DESCRIPTOR fixed{};
  std::vector<BYTE> texts;
  auto addText = [&](const std::string& text) {
    DWORD offset = static_cast<DWORD>(sizeof fixed + texts.size());
    texts.insert(texts.end(), text.begin(), text.end());
    texts.push_back(0);
    return offset;
  };
  fixed.ProductIdOffset = addText(model);
  fixed.ProductRevisionOffset = addText(firmware);
  fixed.SerialNumberOffset = addText(serial);
  fixed.Version = sizeof fixed;
  // Computed after the last text is added, since it covers the texts as well as the structure.
  fixed.Size = static_cast<DWORD>(sizeof fixed + texts.size());
  fixed.RemovableMedia = removable ? 1 : 0;
  fixed.BusType = busType;
  std::vector<BYTE> bytes(sizeof fixed + texts.size());
  std::memcpy(bytes.data(), &fixed, sizeof fixed);
  std::memcpy(bytes.data() + sizeof fixed, texts.data(), texts.size());  // three texts: never empty
  return bytes;
}

std::optional<PropertyReply> CheckPropertyQuery(const void* in, DWORD inSize, const void* out, DWORD outSize,
                                                std::size_t descriptorSize) {
  // An all-zero query is the standard query for the device property, both of whose codes are 0.
  // The output size must match exactly; a larger buffer is refused as well. The descriptor always
  // exceeds the header, so the two sizes cannot be confused.
  if (in != nullptr && inSize == sizeof(STORAGE_PROPERTY_QUERY) && AllZero(in, inSize) && out != nullptr) {
    if (outSize == sizeof(STORAGE_DESCRIPTOR_HEADER)) return PropertyReply::Header;
    if (outSize == descriptorSize) return PropertyReply::Descriptor;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return std::nullopt;
}

std::optional<AtaRequest> CheckDriveData(DWORD access, int diskNumber, const void* in, DWORD inSize, const void* out,
                                         DWORD outSize, SENDCMDINPARAMS& command) {
  auto fail = [](DWORD error) -> std::optional<AtaRequest> {
    SetLastError(error);
    return std::nullopt;
  };
  if (!CheckRecord(access, diskNumber, in, inSize, out, kSectorSize, command)) return std::nullopt;
  auto is = [&](const IDEREGS& wanted, DWORD replySize) {
    // All register bytes must match, so a request that differs in one byte, even the reserved one,
    // is refused. The structure is made of single bytes and has no padding to upset the
    // comparison.
    return std::memcmp(&command.irDriveRegs, &wanted, sizeof wanted) == 0 && outSize == replySize;
  };
  if (is(Registers(0, 0, 0, ID_CMD), kIdentifyReplySize)) return AtaRequest::Identify;
  if (is(Registers(READ_ATTRIBUTES, SMART_CYL_LOW, SMART_CYL_HI, SMART_CMD), kSmartReplySize))
    return AtaRequest::SmartReadData;
  if (is(Registers(READ_THRESHOLDS, SMART_CYL_LOW, SMART_CYL_HI, SMART_CMD), kSmartReplySize))
    return AtaRequest::SmartReadThresholds;
  if (is(Registers(SMART_READ_LOG, SMART_CYL_LOW, SMART_CYL_HI, SMART_CMD, SMART_SELF_TEST_LOG), kSmartReplySize))
    return AtaRequest::SmartReadSelfTestLog;
  return fail(ERROR_INVALID_PARAMETER);
}

std::optional<BYTE> CheckSendCommand(DWORD access, int diskNumber, const void* in, DWORD inSize, const void* out,
                                     DWORD outSize, SENDCMDINPARAMS& command) {
  // The 0 is the cBufferSize the record must state, as these commands carry no data.
  if (!CheckRecord(access, diskNumber, in, inSize, out, 0, command)) return std::nullopt;
  if (outSize == kSendReplySize) {
    for (BYTE subcommand :
         {SMART_SHORT_SELFTEST_OFFLINE, SMART_EXTENDED_SELFTEST_OFFLINE, SMART_ABORT_OFFLINE_SELFTEST}) {
      const IDEREGS wanted =
          Registers(EXECUTE_OFFLINE_DIAGS, SMART_CYL_LOW, SMART_CYL_HI, SMART_CMD, subcommand);
      // Returns the subcommand itself, by which the caller tells an abort from a start.
      if (std::memcmp(&command.irDriveRegs, &wanted, sizeof wanted) == 0) return subcommand;
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return std::nullopt;
}

void WriteSendCommandReply(void* out, DWORD* returned) {
  std::memset(out, 0, kSendReplySize);  // no data, driver status: no error
  *returned = kSendReplySize;
}

void WriteDriveDataReply(void* out, const BYTE* sector, DWORD* returned) {
  BYTE* reply = static_cast<BYTE*>(out);
  std::memset(reply, 0, kReplyHeaderSize);  // driver status: no error
  // With a sector of 512 bytes, 0x200, these two bytes are 0x00 and 0x02; the upper two of the
  // field stay 0 from the memset.
  reply[0] = static_cast<BYTE>(kSectorSize & 0xFF);  // cBufferSize, little-endian
  reply[1] = static_cast<BYTE>(kSectorSize >> 8);
  std::memcpy(reply + kReplyHeaderSize, sector, kSectorSize);
  *returned = kIdentifyReplySize;
}

}  // namespace platform::drive_requests
