// The drive's own records as a monitor reads them, over the drive and NVMe
// admin services (drive.h, nvme_admin.h), so that the simulated, the Linux
// and the Windows drives answer alike: the ATA SMART attributes with their
// flags and whole 48-bit raw values, and the self-test logs (ATA SMART log
// 06h, NVMe Device Self-test log 06h), decoded once here for every reader
// (the disk test engine takes its newest entry from the same decoding).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/nvme_admin.h"
#include "platform/types.h"

namespace platform {

using AtaSector = std::array<std::uint8_t, 512>;

// One attribute of SMART READ DATA with its threshold (0 when the
// threshold sector does not name it).
struct AtaAttributeRecord {
  int id = 0;
  int flags = 0;   // the 16-bit status flags (bit 0: pre-failure)
  int value = 0;
  int worst = 0;
  int threshold = 0;
  std::uint64_t raw = 0;  // all 48 bits, as the drive holds them
};

// One result of a self-test log, newest first in a log.
struct SelfTestLogEntry {
  // ATA: the subcommand the test ran with (1 short, 2 extended, 3
  // conveyance, 4 selective; 129, 130 ... the same in captive mode).
  // NVMe: the self-test code (1 short, 2 extended, Eh vendor specific).
  int kind = 0;
  // ATA: the self-test execution status's result (0 completed without
  // error, 1 aborted by the host, 2 interrupted by a reset, 3 fatal, 4 to
  // 7 a failed element, 8 handling damage). NVMe: the result (0 no error,
  // 1 aborted by a Device Self-test, 2 by a controller reset, 3 by a
  // namespace removal, 4 by a format, 5 fatal, 6 unknown segment, 7 failed
  // segments, 8 aborted, unknown reason, 9 sanitize).
  int result = 0;
  std::optional<int> remainingPercent;  // ATA: the work left when it ended
  std::uint64_t powerOnHours = 0;       // when it ran, in the drive's lifetime
  std::optional<std::uint64_t> failingLba;
  std::optional<int> failingSegment;    // NVMe: the segment that failed
};

struct SelfTestLog {
  bool nvme = false;
  // NVMe: the self-test running now (0: none) and how far it is, in percent.
  int currentOperation = 0;
  int currentPercent = 0;
  std::vector<SelfTestLogEntry> entries;  // newest first
};

// The attributes of a SMART READ DATA sector and its threshold sector.
std::vector<AtaAttributeRecord> DecodeAtaAttributes(const AtaSector& data, const AtaSector& thresholds);
// The entries of SMART log 06h, newest first, from its descriptor index.
std::vector<SelfTestLogEntry> DecodeAtaSelfTestLog(const AtaSector& log);
SelfTestLog DecodeNvmeSelfTestLog(const NvmeSelfTestLog& page);

// Reads over an open drive (CreateFileW with reading and writing): the
// SMART data and thresholds, the self-test log. ERROR_SUCCESS or the
// request's last-error code; ERROR_IO_DEVICE when the drive aborted it.
DWORD ReadAtaSmartSectors(HANDLE drive, int diskNumber, AtaSector& data, AtaSector& thresholds);
DWORD ReadAtaSelfTestLog(HANDLE drive, int diskNumber, AtaSector& log);

// The drive's model, serial and bus as its storage device descriptor gives
// them (IOCTL_STORAGE_QUERY_PROPERTY), by its number.
struct DriveDescriptor {
  std::string model;
  std::string serial;
  bool nvme = false;
};
DWORD ReadDriveDescriptor(int diskNumber, DriveDescriptor& descriptor);
// The same over a drive already open (the disk test engine's): one reading
// of the descriptor, its texts trimmed of spaces and zero bytes.
DWORD QueryDriveDescriptor(HANDLE drive, DriveDescriptor& descriptor);

// The drive's self-test log by its number, whichever bus it is on: the
// NVMe log when the drive is NVMe, else the ATA one. ERROR_SUCCESS or the
// failing request's code.
DWORD ReadSelfTestLog(int diskNumber, SelfTestLog& log);
// The drive's ATA attributes by its number; ERROR_NOT_SUPPORTED for an
// NVMe drive.
DWORD ReadAtaAttributes(int diskNumber, std::vector<AtaAttributeRecord>& attributes);

}  // namespace platform
