// Commands sent to a disk's device node: ATA commands as SCSI ATA
// PASS-THROUGH(16) (SAT) through SG_IO, NVMe admin commands through
// NVME_IOCTL_ADMIN_CMD. Platform-internal.
//
// Each returns ERROR_SUCCESS or the Windows last-error code of its failure:
// ERROR_ACCESS_DENIED without the rights (SG_IO of a pass-through and the
// admin ioctl need CAP_SYS_RAWIO / CAP_SYS_ADMIN), ERROR_NOT_SUPPORTED when
// the device does not take the command's kind (no SG_IO, a SAT layer that
// refuses pass-through), ERROR_NOT_READY when the device is not ready or
// gone, ERROR_IO_DEVICE when the command failed on the device (ATA status
// ERR or DF, an NVMe error status, a transport error).
#pragma once

#include <array>
#include <cstdint>

#include "platform/devices/drive_provider.h"
#include "platform/drive.h"
#include "platform/types.h"

namespace platform::posix {

// The ATA registers of a command, and as the device left them.
using AtaRegisters = devices::AtaRegisters;

// A PIO data-in command of one 512-byte sector (IDENTIFY DEVICE, SMART
// READ DATA ...). `registers` gets the device's status and error when the
// reply carries them.
DWORD AtaReadSector(int fd, AtaRegisters& registers, std::array<BYTE, 512>& sector);

// A non-data command whose result is in the registers (SMART RETURN
// STATUS): sent with CK_COND, so the registers come back also on success.
DWORD AtaNonData(int fd, AtaRegisters& registers);

// An NVMe admin command that reads `size` bytes into `data` (none: a
// command without data). A Device Self-test refused because one is in
// progress (status 11Dh) answers ERROR_BUSY.
DWORD NvmeAdminRead(int fd, BYTE opcode, std::uint32_t nsid, std::uint32_t cdw10, void* data, std::uint32_t size);

// The errno of an ioctl or open as a Windows last-error code, for disks.
DWORD DiskError(int errnoValue);

}  // namespace platform::posix
