// Identity and failure prediction of a disk (disk_identity_posix.h).
#include "platform/posix/disk_identity_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "platform/drive.h"
#include "platform/drive_list.h"
#include "platform/posix/disk_commands_posix.h"

namespace platform::posix {
namespace {

constexpr BYTE kNvmeIdentify = 0x06;
constexpr BYTE kNvmeGetLogPage = 0x02;
constexpr std::uint32_t kIdentifyController = 1;  // CNS
constexpr std::uint32_t kHealthLog = 0x02;
constexpr std::uint32_t kAllNamespaces = 0xFFFFFFFFu;
constexpr BYTE kSmartReturnStatus = 0xDA;

// For fields whose characters are already in reading order, as in the NVMe identify data; the
// length is passed because such a field has no terminating null.
std::string PlainText(const BYTE* field, std::size_t length) {
  return TrimmedText(std::string(reinterpret_cast<const char*>(field), length));
}

}  // namespace

// ATA strings hold two characters per 16-bit word, the first in the high byte, so each pair of
// bytes is swapped: the bytes "BADC" become "ABCD". With an odd length the last position stays a
// space.
std::string AtaText(const BYTE* field, std::size_t length) {
  std::string text(length, ' ');
  for (std::size_t i = 0; i + 1 < length; i += 2) {
    text[i] = static_cast<char>(field[i + 1]);
    text[i + 1] = static_cast<char>(field[i]);
  }
  return TrimmedText(text);
}

// On success the caller owns the descriptor and `error` is left as it was; on failure the result
// is negative and `error` is set.
int OpenDisk(const BlockDevice& disk, int flags, DWORD& error) {
  const int fd = ::open(disk.node.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = DiskError(errno);
    return fd;
  }
  // The kernel's name may have gone to another disk since sysfs was read:
  // the node opened must be the device sysfs named.
  struct stat status {};
  // Both sides are "major:minor" text, such as "8:16". Without a recorded number there is nothing
  // to compare, and the descriptor is returned as opened.
  if (!disk.dev.empty() && ::fstat(fd, &status) == 0 && S_ISBLK(status.st_mode) &&
      std::to_string(major(status.st_rdev)) + ":" + std::to_string(minor(status.st_rdev)) != disk.dev) {
    ::close(fd);
    error = ERROR_DRIVE_CHANGED;
    return -1;
  }
  return fd;
}

DiskIdentity IdentityOf(const BlockDevice& disk, int fd) {
  // The values already in `disk` are the fallback: they stay, with the flag false, when there is
  // no descriptor or the identify command fails.
  DiskIdentity identity{disk.model, disk.serial, disk.revision, false};
  if (fd < 0) return identity;
  if (disk.nvme) {
    std::array<BYTE, 4096> data{};
    if (NvmeAdminRead(fd, kNvmeIdentify, 0, kIdentifyController, data.data(), data.size()) == ERROR_SUCCESS)
      identity = {PlainText(&data[24], 40), PlainText(&data[4], 20), PlainText(&data[64], 8), true};
  } else {
    AtaRegisters registers;
    registers.count = 1;
    registers.lbaLow = 1;
    registers.device = DRIVE_HEAD_MASTER;
    registers.command = ID_CMD;
    std::array<BYTE, 512> sector{};
    // Byte offsets are twice the IDENTIFY word numbers: model at word 27 (byte 54), serial at word
    // 10 (byte 20), firmware revision at word 23 (byte 46).
    if (AtaReadSector(fd, registers, sector) == ERROR_SUCCESS)
      identity = {AtaText(&sector[54], 40), AtaText(&sector[20], 20), AtaText(&sector[46], 8), true};
  }
  return identity;
}

// An empty result means the disk gave no verdict, and `error` says why.
std::optional<bool> PredictsFailure(const BlockDevice& disk, int fd, DWORD& error) {
  if (disk.nvme) {
    std::array<BYTE, 512> log{};
    const std::uint32_t dwords = static_cast<std::uint32_t>(log.size() / 4);
    // The length field counts dwords from zero: 512 bytes are 128 dwords, so 127 goes into the
    // upper half, giving 0x007F0002.
    error = NvmeAdminRead(fd, kNvmeGetLogPage, kAllNamespaces, ((dwords - 1) << 16) | kHealthLog, log.data(),
                          static_cast<std::uint32_t>(log.size()));
    if (error != ERROR_SUCCESS) return std::nullopt;
    return log[0] != 0;  // the critical warning
  }
  // SATA, and SCSI or SAS disks with a SCSI-to-ATA translator before the
  // drive; one without refuses the pass-through (ERROR_NOT_SUPPORTED).
  if (disk.busType != kBusSata && disk.busType != kBusScsi && disk.busType != kBusSas) {
    error = ERROR_NOT_SUPPORTED;
    return std::nullopt;
  }
  AtaRegisters registers;
  registers.features = kSmartReturnStatus;
  registers.lbaMid = SMART_CYL_LOW;
  registers.lbaHigh = SMART_CYL_HI;
  registers.device = DRIVE_HEAD_MASTER;
  registers.command = SMART_CMD;
  error = AtaNonData(fd, registers);
  if (error != ERROR_SUCCESS) return std::nullopt;
  // The drive answers in the two registers that carried the SMART key: the key unchanged means no
  // threshold was exceeded, F4h and 2Ch mean one was.
  if (registers.lbaMid == SMART_CYL_LOW && registers.lbaHigh == SMART_CYL_HI) return false;
  if (registers.lbaMid == 0xF4 && registers.lbaHigh == 0x2C) return true;
  error = ERROR_IO_DEVICE;  // neither answer: the registers did not come back
  return std::nullopt;
}

}  // namespace platform::posix
