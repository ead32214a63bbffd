// What the device-node front (devnode_front.h) asks of a world: the present
// nodes of the disk-drive class and a node's status, as data. Each world
// has one provider: Linux (sysfs; posix/devnode_provider_posix.cpp) and the
// simulated machine (sim/devnode_provider_sim.cpp). The front owns the
// SetupAPI and Configuration Manager calls of devnode.h: their arguments,
// records and buffers, the list handles and the DEVINST values.
// Platform-internal.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/devnode.h"
#include "platform/types.h"

namespace platform::devices {

struct ListedNode {
  // Names the node in its world for the life of the process (a disk's
  // sysfs path); the front hands out one DEVINST per key.
  std::string key;
  std::string instanceId;
  // Calls the world makes fail, by name: "propertyRead" (the instance id's
  // read, with this last-error code).
  std::map<std::string, std::uint32_t> faults;
};

struct NodeStatus {
  ULONG status = 0;   // DN_ bits
  ULONG problem = 0;  // CM_PROB_ code
  // The CONFIGRET the world makes the status query return instead.
  std::optional<CONFIGRET> fault;
};

class DeviceNodeProvider {
 public:
  virtual ~DeviceNodeProvider() = default;

  // The present nodes of the disk-drive class (diskDrives), or of another
  // class (none), in the world's order; ERROR_SUCCESS or the last-error
  // code the world fails the list with.
  virtual DWORD ListNodes(bool diskDrives, std::vector<ListedNode>& nodes) const = 0;

  // The status of the node of that key as it is now; none when the world
  // knows no such node any more.
  virtual std::optional<NodeStatus> StatusOf(const std::string& key) const = 0;
};

}  // namespace platform::devices
