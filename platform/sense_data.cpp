// ATA PASS-THROUGH replies (sense_data.h).
#include "platform/sense_data.h"

#include <algorithm>

#include "platform/drive.h"

namespace platform {
namespace {

constexpr BYTE kGood = 0x00;
constexpr BYTE kCheckCondition = 0x02;
constexpr BYTE kSenseRecovered = 0x01;
constexpr BYTE kSenseNotReady = 0x02;
constexpr BYTE kSenseIllegalRequest = 0x05;
constexpr BYTE kAtaStatusReturn = 0x09;  // the sense data descriptor of the ATA registers
constexpr BYTE kStatusErr = 0x01;
constexpr BYTE kStatusDf = 0x20;

struct Sense {
  BYTE key = 0, asc = 0, ascq = 0;
  const BYTE* ataStatus = nullptr;  // the 14-byte ATA status return descriptor, if any
};

// Descriptor-format sense data (response code 72h/73h) with its ATA
// status return descriptor; fixed format (70h/71h) carries the key and
// ASC/ASCQ only.
Sense SenseOf(const BYTE* sense, std::size_t length) {
  Sense s;
  if (length < 8) return s;
  const BYTE code = sense[0] & 0x7F;
  if (code == 0x72 || code == 0x73) {
    s.key = sense[1] & 0x0F;
    s.asc = sense[2];
    s.ascq = sense[3];
    const std::size_t end = std::min<std::size_t>(length, 8u + sense[7]);
    for (std::size_t at = 8; at + 2 <= end;) {
      const std::size_t size = 2u + sense[at + 1];
      if (at + size > end) break;
      if (sense[at] == kAtaStatusReturn && size >= 14) s.ataStatus = sense + at;
      at += size;
    }
  } else if ((code == 0x70 || code == 0x71) && length >= 14) {
    s.key = sense[2] & 0x0F;
    s.asc = sense[12];
    s.ascq = sense[13];
  }
  return s;
}

// The Windows code of a reply, as the callers act on it.
DWORD Outcome(const ScsiReply& io, const Sense& s) {
  const unsigned driver = io.driverStatus & 0x0F;  // DRIVER_SENSE (8) only says that sense data came
  if (io.hostStatus != 0 || (driver != 0 && driver != 0x08)) return ERROR_IO_DEVICE;  // the transport failed
  if (io.status == kGood && s.key == 0) return ERROR_SUCCESS;
  if (io.status != kCheckCondition) return ERROR_IO_DEVICE;
  if (s.ataStatus != nullptr && (s.ataStatus[13] & (kStatusErr | kStatusDf)) != 0) return ERROR_IO_DEVICE;
  // CK_COND: a command that went well answers "ATA pass-through information
  // available" (recovered error, 00h/1Dh) with its registers.
  if (s.key == kSenseRecovered && s.asc == 0x00 && s.ascq == 0x1D) return ERROR_SUCCESS;
  if (s.key == kSenseNotReady) return ERROR_NOT_READY;
  if (s.key == kSenseIllegalRequest) return ERROR_NOT_SUPPORTED;
  return ERROR_IO_DEVICE;
}

// What the reply said beyond the code, for LastDriveFailure.
DriveFailure FailureOf(const ScsiReply& io, const Sense& s) {
  DriveFailure f;
  f.hostStatus = static_cast<std::uint8_t>(io.hostStatus);
  f.scsi = io.hostStatus == 0;
  f.scsiStatus = io.status;
  f.sense = s.key != 0 || s.asc != 0 || s.ascq != 0;
  f.senseKey = s.key;
  f.asc = s.asc;
  f.ascq = s.ascq;
  if (s.ataStatus != nullptr) {
    f.ata = true;
    f.ataError = s.ataStatus[3];
    f.ataStatus = s.ataStatus[13];
  }
  return f;
}

}  // namespace

DWORD DecodeAtaPassThroughReply(const ScsiReply& reply, AtaReturn& registers, DriveFailure& failure) {
  const Sense s = SenseOf(reply.sense, reply.sense == nullptr ? 0 : reply.senseLength);
  registers = AtaReturn{};
  if (s.ataStatus != nullptr) {
    registers.present = true;
    registers.error = s.ataStatus[3];
    registers.count = s.ataStatus[5];
    registers.lbaLow = s.ataStatus[7];
    registers.lbaMid = s.ataStatus[9];
    registers.lbaHigh = s.ataStatus[11];
    registers.device = s.ataStatus[12];
    registers.status = s.ataStatus[13];
  }
  const DWORD error = Outcome(reply, s);
  failure = error == ERROR_SUCCESS ? DriveFailure{} : FailureOf(reply, s);
  return error;
}

}  // namespace platform
