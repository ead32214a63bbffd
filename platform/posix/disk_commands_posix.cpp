// ATA PASS-THROUGH(16) over SG_IO and the NVMe admin ioctl
// (disk_commands_posix.h).
#include "platform/posix/disk_commands_posix.h"

#include <linux/nvme_ioctl.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/drive_failure.h"
#include "platform/lock.h"
#include "platform/posix/posix_common.h"
#include "platform/sense_data.h"

namespace platform::posix {
namespace {

constexpr BYTE kAtaPassThrough16 = 0x85;
constexpr BYTE kProtocolNonData = 3;
constexpr BYTE kProtocolPioDataIn = 4;
constexpr unsigned kTimeoutMs = 20000;

constexpr unsigned kHostTimedOut = 0x03;  // DID_TIME_OUT

// The disks (by device number) that let a command of this process run
// into the time-out. They are asked nothing more: each further command
// would cost the whole time-out again (and a little more, while the SCSI
// layer aborts it), so that a SMART log run of a dozen commands would take
// minutes on a drive that stopped answering.
class TimedOutDisks {
 public:
  bool Has(dev_t disk) {
    std::lock_guard<SlimLock> hold(lock_);
    return disks_.count(disk) != 0;
  }
  void Add(dev_t disk) {
    std::lock_guard<SlimLock> hold(lock_);
    disks_.insert(disk);
  }

 private:
  SlimLock lock_;
  std::set<dev_t> disks_;
};

TimedOutDisks& TimedOut() {
  static TimedOutDisks disks;
  return disks;
}

DWORD PassThrough(int fd, BYTE protocol, bool checkCondition, AtaRegisters& registers, BYTE* data,
                  unsigned dataSize) {
  struct stat node {};
  const bool known = ::fstat(fd, &node) == 0 && S_ISBLK(node.st_mode);
  if (known && TimedOut().Has(node.st_rdev)) {
    DriveFailure timedOut;
    timedOut.hostStatus = static_cast<std::uint8_t>(kHostTimedOut);
    SetLastDriveFailure(timedOut);
    return ERROR_IO_DEVICE;
  }
  BYTE cdb[16] = {};
  cdb[0] = kAtaPassThrough16;
  cdb[1] = static_cast<BYTE>(protocol << 1);
  // CK_COND, T_DIR from the device, BYT_BLOK in blocks, T_LENGTH in the
  // sector count field; none of them for a non-data command but CK_COND.
  cdb[2] = static_cast<BYTE>((checkCondition ? 0x20 : 0) | (dataSize > 0 ? 0x0E : 0));
  cdb[4] = registers.features;
  cdb[6] = registers.count;
  cdb[8] = registers.lbaLow;
  cdb[10] = registers.lbaMid;
  cdb[12] = registers.lbaHigh;
  cdb[13] = registers.device;
  cdb[14] = registers.command;

  BYTE sense[64] = {};
  sg_io_hdr_t io{};
  io.interface_id = 'S';
  io.dxfer_direction = dataSize > 0 ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
  io.cmd_len = sizeof cdb;
  io.mx_sb_len = sizeof sense;
  io.dxfer_len = dataSize;
  io.dxferp = data;
  io.cmdp = cdb;
  io.sbp = sense;
  io.timeout = kTimeoutMs;
  if (::ioctl(fd, SG_IO, &io) != 0) return DiskError(errno);

  if (io.host_status == kHostTimedOut && known) TimedOut().Add(node.st_rdev);
  const ScsiReply reply{io.status, io.host_status, io.driver_status, sense, io.sb_len_wr};
  AtaReturn back;
  DriveFailure failure;
  const DWORD error = DecodeAtaPassThroughReply(reply, back, failure);
  if (back.present) {
    registers.error = back.error;
    registers.count = back.count;
    registers.lbaLow = back.lbaLow;
    registers.lbaMid = back.lbaMid;
    registers.lbaHigh = back.lbaHigh;
    registers.device = back.device;
    registers.command = back.status;
  }
  if (error != ERROR_SUCCESS) SetLastDriveFailure(failure);
  return error;
}

}  // namespace

DWORD DiskError(int errnoValue) {
  switch (errnoValue) {
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case ENOTTY:
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENODEV:
    case ENXIO:
    case ENOMEDIUM: return ERROR_NOT_READY;
    case EIO:
    case ETIMEDOUT: return ERROR_IO_DEVICE;
    default: return WindowsError(errnoValue);
  }
}

DWORD AtaReadSector(int fd, AtaRegisters& registers, std::array<BYTE, 512>& sector) {
  sector.fill(0);
  return PassThrough(fd, kProtocolPioDataIn, false, registers, sector.data(), static_cast<unsigned>(sector.size()));
}

DWORD AtaNonData(int fd, AtaRegisters& registers) { return PassThrough(fd, kProtocolNonData, true, registers, nullptr, 0); }

DWORD NvmeAdminRead(int fd, BYTE opcode, std::uint32_t nsid, std::uint32_t cdw10, void* data, std::uint32_t size) {
  nvme_admin_cmd command{};
  command.opcode = opcode;
  command.nsid = nsid;
  command.addr = reinterpret_cast<std::uintptr_t>(data);
  command.data_len = size;
  command.cdw10 = cdw10;
  command.timeout_ms = kTimeoutMs;
  const int result = ::ioctl(fd, NVME_IOCTL_ADMIN_CMD, &command);
  if (result < 0) return DiskError(errno);
  if (result == 0) return ERROR_SUCCESS;
  // An NVMe status: type in bits 10:8, code in bits 7:0.
  DriveFailure failure;
  failure.nvme = true;
  failure.nvmeStatusType = static_cast<std::uint8_t>(result >> 8 & 0x07);
  failure.nvmeStatusCode = static_cast<std::uint8_t>(result & 0xFF);
  SetLastDriveFailure(failure);
  constexpr int kSelfTestInProgress = 0x11D;
  return (result & 0x7FF) == kSelfTestInProgress ? ERROR_BUSY : ERROR_IO_DEVICE;
}

}  // namespace platform::posix
