// The kernel's names of the Linux drives (disk_names.h), over the numbering
// of block_devices_posix.
#include <climits>
#include <cstdlib>

#include "platform/disk_names.h"
#include "platform/posix/block_devices_posix.h"
#include "platform/services.h"

namespace platform {
namespace {

// The path with every link followed; none when it does not exist.
std::optional<std::string> Resolved(const std::string& path) {
  // Given a null buffer, realpath allocates the result with malloc, so it is copied and then
  // released with free.
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::string text = resolved;
  std::free(resolved);
  return text;
}

}  // namespace

// Whole disks are tried first, then the arrays numbered after them; a number matching neither
// gives none.
std::optional<std::string> KernelDiskName(int driveNumber) {
  if (ServicesAreSimulated()) return std::nullopt;
  if (std::optional<posix::BlockDevice> disk = posix::WholeDisk(driveNumber)) return disk->name;
  for (const posix::RaidArray& array : posix::RaidArraysAfterDisks())
    if (array.number == driveNumber) return array.name;
  return std::nullopt;
}

// Both sides are resolved before comparing, so a link such as one under /dev/disk/by-id matches
// the disk it leads to. A disk whose own node fails to resolve yields none, which cannot equal the
// resolved path.
std::optional<int> DriveNumberOfDevicePath(const std::string& path) {
  if (ServicesAreSimulated() || path.empty()) return std::nullopt;
  const std::optional<std::string> named = Resolved(path);
  if (!named) return std::nullopt;
  const std::vector<posix::BlockDevice> disks = posix::WholeDisks();
  for (const posix::BlockDevice& disk : disks)
    if (Resolved(disk.node) == named) return disk.number;
  // The arrays' numbering is based on the size of the list just searched: with three disks, 3 is
  // passed.
  for (const posix::RaidArray& array : posix::RaidArrays(static_cast<int>(disks.size())))
    if (Resolved(posix::DevRoot() + "/" + array.name) == named) return array.number;
  return std::nullopt;
}

}  // namespace platform
