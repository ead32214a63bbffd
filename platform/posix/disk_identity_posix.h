// What a disk says of itself, for the drive, WMI and device-node backends:
// its identity texts and its failure prediction. Platform-internal.
#pragma once

#include <optional>
#include <string>

#include "platform/posix/block_devices_posix.h"
#include "platform/types.h"

namespace platform::posix {

// Opens the disk's device node (O_NONBLOCK | O_CLOEXEC and `flags`):
// the descriptor, or -1 with the Windows last-error code in `error`
// (ERROR_DRIVE_CHANGED when the node is no longer the disk's device: its
// kernel name went to another disk since sysfs was read).
int OpenDisk(const BlockDevice& disk, int flags, DWORD& error);

// The model, serial and firmware texts, trimmed: from ATA IDENTIFY DEVICE
// (words 27-46, 10-19, 23-26) or the NVMe Identify Controller data (bytes
// 24-63, 4-23, 64-71) when the descriptor can send it, else sysfs's (an
// ATA disk's model there is cut to 16 characters).
struct DiskIdentity {
  std::string model;
  std::string serial;
  std::string firmware;
  bool fromDevice = false;
};
DiskIdentity IdentityOf(const BlockDevice& disk, int fd);

// Whether the disk predicts its failure: ATA SMART RETURN STATUS (LBA mid
// and high F4h/2Ch), NVMe health log 02h's critical warning not zero. None,
// with the last-error code in `error`, when it cannot be asked (USB and
// other buses: ERROR_NOT_SUPPORTED).
std::optional<bool> PredictsFailure(const BlockDevice& disk, int fd, DWORD& error);

// The ATA text field of an IDENTIFY sector: the two characters of each
// word the other way round, trimmed.
std::string AtaText(const BYTE* field, std::size_t length);

}  // namespace platform::posix
