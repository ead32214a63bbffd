// The kernel's names of the physical drives, where the system has them:
// on Linux, \\.\PHYSICALDRIVE<n> is a whole disk (sda, nvme0n1) or an md
// array (md0) of block_devices_posix's numbering, and a device path
// (/dev/sda, /dev/nvme0n1, a link to one such as /dev/disk/by-id/...)
// names it. Windows has no such names, and neither has the simulated
// machine: there both calls answer none.
#pragma once

#include <optional>
#include <string>

namespace platform {

// The kernel's name of the drive ("sda", "nvme0n1", "md0"); none when the
// system gives none or there is no such drive.
std::optional<std::string> KernelDiskName(int driveNumber);

// The drive that a device path names, links followed; none for a path
// that names no whole disk or array (a partition, a missing file).
std::optional<int> DriveNumberOfDevicePath(const std::string& path);

}  // namespace platform
