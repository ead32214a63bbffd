// The Linux world's device nodes (devices/devnode_provider.h), behind the
// device-node front (devices/devnode_front.h): the disk-drive class lists
// the whole disks (block_devices_posix.h) in drive order, each with the
// host device id of its Win32_DiskDrive.PNPDeviceID as its instance id and
// its sysfs device path as its key (so its DEVINST stays the same for the
// life of the process). Other classes list nothing. A node's status is the
// disk's state at the call: a disk that works is started, one with a
// problem (ProblemOf: offline 22, going or gone 24) has DN_HAS_PROBLEM and
// that code. md arrays follow the disks, each named by its array's host
// device id and started while its block device is there (how well it runs
// is the inventory's Status).
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/devnode_front.h"
#include "platform/devices/devnode_provider.h"
#include "platform/posix/block_devices_posix.h"
#include "platform/service_backends.h"

namespace platform {
namespace {

constexpr ULONG kStartedDisk = 0x0180200A;  // DN_ bits of a started disk
constexpr ULONG kStarted = 0x00000008;      // DN_STARTED

class LinuxDeviceNodeProvider final : public devices::DeviceNodeProvider {
 public:
  DWORD ListNodes(bool diskDrives, std::vector<devices::ListedNode>& nodes) const override {
    if (!diskDrives) return ERROR_SUCCESS;
    for (const posix::BlockDevice& disk : posix::WholeDisks())
      nodes.push_back({disk.devicePath, posix::HostDeviceId(disk), {}});
    for (const posix::RaidArray& array : posix::RaidArrays(0))
      nodes.push_back({array.blockPath, posix::HostDeviceId(array), {}});
    return ERROR_SUCCESS;
  }

  std::optional<devices::NodeStatus> StatusOf(const std::string& path) const override {
    std::optional<posix::BlockDevice> disk = posix::WholeDiskAt(path);
    ULONG problem = disk ? posix::ProblemOf(*disk) : posix::kProblemDeviceNotThere;
    if (!disk)
      for (const posix::RaidArray& array : posix::RaidArrays(0))
        if (array.blockPath == path) problem = 0;
    devices::NodeStatus status;
    status.status = problem == 0 ? kStartedDisk : (kStartedDisk & ~kStarted) | DN_HAS_PROBLEM;
    status.problem = problem;
    return status;
  }
};

}  // namespace

const backends::DeviceNodeBackend& backends::SystemDeviceNodes() {
  static const LinuxDeviceNodeProvider provider;
  static const devices::DeviceNodeFront nodes(provider);
  return nodes;
}

}  // namespace platform
