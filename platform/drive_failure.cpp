// The drive's reason for a failed request (drive_failure.h): the calling
// thread's record and its names from the public SPC, SAT, ATA and NVMe
// tables. The tables hold the values drives commonly give; others show
// as their numbers.
#include "platform/drive_failure.h"

#include <cstdio>
#include <utility>

namespace platform {
namespace {

// One record per thread, so requests running in parallel do not overwrite each other's reason. It
// stays until the next set or clear.
thread_local DriveFailure lastFailure;
// The innermost live watch of this thread, or null; each watch links to the one outside it through
// outer_.
thread_local ScopedDriveFailureWatch* watch = nullptr;

// Pads to two digits: 0x0B gives "0Bh".
std::string Hex2(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", value);
  return text;
}

// Adds the name in brackets when the tables have one; a null name leaves the number alone, so
// callers can pass a lookup's result unchecked.
std::string Named(std::string text, const char* name) {
  if (name != nullptr) text += std::string(" (") + name + ")";
  return text;
}

const char* ScsiStatusName(std::uint8_t status) {
  switch (status) {
    case 0x00: return "GOOD";
    case 0x02: return "CHECK CONDITION";
    case 0x08: return "BUSY";
    case 0x18: return "RESERVATION CONFLICT";
    case 0x28: return "TASK SET FULL";
    case 0x30: return "ACA ACTIVE";
    case 0x40: return "TASK ABORTED";
    default: return nullptr;
  }
}

// The Linux SCSI midlayer's host byte (DID_*), which a transport that
// failed leaves in place of a status.
const char* HostStatusName(std::uint8_t host) {
  switch (host) {
    case 0x01: return "no connection";
    case 0x02: return "bus busy";
    case 0x03: return "time-out";
    case 0x04: return "bad target";
    case 0x05: return "aborted";
    case 0x06: return "parity error";
    case 0x07: return "host error";
    case 0x08: return "reset";
    default: return nullptr;
  }
}

struct AdditionalSense {
  std::uint8_t asc, ascq;
  const char* name;
};

// Matched on both bytes together: 04h/01h has its own text, while 04h/03h finds none and does not
// fall back to 04h/00h.
constexpr AdditionalSense kAdditionalSense[] = {
    {0x00, 0x00, "no additional sense information"},
    {0x00, 0x16, "operation in progress"},
    {0x00, 0x1D, "ATA pass through information available"},
    {0x04, 0x00, "logical unit not ready, cause not reportable"},
    {0x04, 0x01, "logical unit is in process of becoming ready"},
    {0x04, 0x02, "logical unit not ready, initializing command required"},
    {0x04, 0x09, "logical unit not ready, self-test in progress"},
    {0x0C, 0x00, "write error"},
    {0x11, 0x00, "unrecovered read error"},
    {0x11, 0x04, "unrecovered read error - auto reallocate failed"},
    {0x14, 0x01, "record not found"},
    {0x20, 0x00, "invalid command operation code"},
    {0x21, 0x00, "logical block address out of range"},
    {0x24, 0x00, "invalid field in cdb"},
    {0x25, 0x00, "logical unit not supported"},
    {0x26, 0x00, "invalid field in parameter list"},
    {0x29, 0x00, "power on, reset, or bus device reset occurred"},
    {0x3A, 0x00, "medium not present"},
    {0x3E, 0x03, "logical unit failed self-test"},
    {0x44, 0x00, "internal target failure"},
    {0x47, 0x00, "scsi parity error"},
    {0x4B, 0x00, "data phase error"},
    {0x5D, 0x00, "failure prediction threshold exceeded"},
};

}  // namespace

const DriveFailure& LastDriveFailure() { return lastFailure; }
// Replaces the thread's record, even with an empty failure, but a watch collects only failures
// that hold something. Only the innermost watch gets it; an outer one does not see what happens
// while a nested one lives.
void SetLastDriveFailure(const DriveFailure& failure) {
  lastFailure = failure;
  if (watch != nullptr && failure.Any()) watch->seen_.push_back(failure);
}

// Watches nest like a stack: the constructor remembers the current one and the destructor puts it
// back. They must therefore end in reverse order, on the thread that made them, or the pointer
// would be left on a dead or wrong watch.
ScopedDriveFailureWatch::ScopedDriveFailureWatch() : outer_(watch) { watch = this; }
ScopedDriveFailureWatch::~ScopedDriveFailureWatch() { watch = outer_; }
// Hands the collected failures over and leaves the list empty, so a second call returns only what
// came since.
std::vector<DriveFailure> ScopedDriveFailureWatch::Take() { return std::exchange(seen_, {}); }
// Resets the record alone; what a watch has already collected stays with it.
void ClearLastDriveFailure() { lastFailure = DriveFailure{}; }

const char* SenseKeyName(std::uint8_t key) {
  // Indexed by the key itself, so the order matters and the null at 12 must stay: without it, 13
  // to 15 would shift by one.
  static const char* const kNames[16] = {
      "NO SENSE",     "RECOVERED ERROR", "NOT READY",       "MEDIUM ERROR",    "HARDWARE ERROR", "ILLEGAL REQUEST",
      "UNIT ATTENTION", "DATA PROTECT",  "BLANK CHECK",     "VENDOR SPECIFIC", "COPY ABORTED",   "ABORTED COMMAND",
      nullptr,        "VOLUME OVERFLOW", "MISCOMPARE",      "COMPLETED"};
  return key < 16 ? kNames[key] : nullptr;
}

const char* AdditionalSenseName(std::uint8_t asc, std::uint8_t ascq) {
  for (const AdditionalSense& entry : kAdditionalSense)
    if (entry.asc == asc && entry.ascq == ascq) return entry.name;
  return nullptr;
}

// The error register's bits ACS still defines: ICRC (7), UNC (6), IDNF
// (4), ABRT (2).
std::string AtaErrorBits(std::uint8_t error) {
  // Listed from the highest bit down, which is the order of the names: 0x44 gives "UNC, ABRT".
  // Bits outside the table add nothing, so 0x01 gives an empty text.
  static const struct {
    std::uint8_t bit;
    const char* name;
  } kBits[] = {{0x80, "ICRC"}, {0x40, "UNC"}, {0x10, "IDNF"}, {0x04, "ABRT"}};
  std::string names;
  for (const auto& b : kBits)
    if ((error & b.bit) != 0) names += (names.empty() ? "" : ", ") + std::string(b.name);
  return names;
}

const char* NvmeStatusName(std::uint8_t type, std::uint8_t code) {
  // Type and code are joined into one number, the type above the low byte: type 2 with code 0x81
  // is 0x281. The bytes widen to int before the shift, so the type's bits are not lost.
  switch (type << 8 | code) {
    case 0x001: return "Invalid Command Opcode";
    case 0x002: return "Invalid Field in Command";
    case 0x004: return "Data Transfer Error";
    case 0x006: return "Internal Error";
    case 0x007: return "Command Abort Requested";
    case 0x00B: return "Invalid Namespace or Format";
    case 0x109: return "Invalid Log Page";
    case 0x11D: return "Device Self-test in Progress";
    case 0x280: return "Write Fault";
    case 0x281: return "Unrecovered Read Error";
    case 0x285: return "Compare Failure";
    case 0x286: return "Access Denied";
    default: return nullptr;
  }
}

// Transport, SCSI status and sense parts are joined with commas into one group; the ATA and NVMe
// groups follow after semicolons. A failure with none of these gives an empty text. Sense key 3
// with 11h/00h reads "sense key 3h (MEDIUM ERROR), ASC/ASCQ 11h/00h (unrecovered read error)".
std::string DriveFailureText(const DriveFailure& f) {
  std::string scsi;
  auto add = [&scsi](const std::string& part) { scsi += (scsi.empty() ? "" : ", ") + part; };
  if (f.hostStatus != 0) add(Named("transport status " + Hex2(f.hostStatus), HostStatusName(f.hostStatus)));
  // CHECK CONDITION goes without saying when its sense data follow.
  if (f.scsi && !(f.sense && f.scsiStatus == 0x02))
    add(Named("SCSI status " + Hex2(f.scsiStatus), ScsiStatusName(f.scsiStatus)));
  if (f.sense) {
    char key[8];
    // The key is the low four bits, so one hex digit is enough and the lookup stays within its 16
    // names.
    std::snprintf(key, sizeof key, "%Xh", f.senseKey & 0x0F);
    add(Named(std::string("sense key ") + key, SenseKeyName(f.senseKey & 0x0F)));
    add(Named("ASC/ASCQ " + Hex2(f.asc) + "/" + Hex2(f.ascq), AdditionalSenseName(f.asc, f.ascq)));
  }
  std::string text = scsi;
  auto part = [&text](const std::string& next) { text += (text.empty() ? "" : "; ") + next; };
  if (f.ata) {
    const std::string bits = AtaErrorBits(f.ataError);
    // The bracket appears only when a known bit is set: error 40h shows as "error 40h (UNC)",
    // error 00h as the number alone.
    part("ATA status " + Hex2(f.ataStatus) + ", error " + Hex2(f.ataError) + (bits.empty() ? "" : " (" + bits + ")"));
  }
  if (f.nvme) {
    char type[8];
    std::snprintf(type, sizeof type, "%Xh", f.nvmeStatusType & 0x07);
    part(Named(std::string("NVMe status type ") + type + ", code " + Hex2(f.nvmeStatusCode),
               NvmeStatusName(f.nvmeStatusType, f.nvmeStatusCode)));
  }
  return text;
}

}  // namespace platform
