// Windows drives have no kernel names of their own (disk_names.h): they are
// named \\.\PHYSICALDRIVE<n> alone.
#include "platform/disk_names.h"

namespace platform {

std::optional<std::string> KernelDiskName(int) { return std::nullopt; }

std::optional<int> DriveNumberOfDevicePath(const std::string&) { return std::nullopt; }

}  // namespace platform
