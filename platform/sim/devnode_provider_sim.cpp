// The simulated machine's device nodes (devices/devnode_provider.h), behind
// the device-node front (devices/devnode_front.h): a list is the machine's
// present disk-drive nodes as they are when it is made, each keyed by its
// place in that order (so its DEVINST is its place plus one); a node's
// status is read from the machine at the time of the query, by that place.
// The machine's failures reach the calls: the list's last-error code, and
// each node's "propertyRead" and "statusQuery".
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/devices/devnode_front.h"
#include "platform/devices/devnode_provider.h"
#include "platform/service_backends.h"
#include "platform/sim/machine.h"

namespace platform {
namespace {

// The place a key names; none for a key that names none.
std::optional<std::size_t> PlaceOf(const std::string& key) {
  if (key.empty() || key.size() > 9) return std::nullopt;
  std::size_t place = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    place = place * 10 + static_cast<std::size_t>(c - '0');
  }
  return place;
}

class SimulatedDeviceNodeProvider final : public devices::DeviceNodeProvider {
 public:
  DWORD ListNodes(bool diskDrives, std::vector<devices::ListedNode>& nodes) const override {
    std::shared_ptr<const sim::Machine> machine = sim::CurrentMachine();
    if (machine->deviceNodeListError) return *machine->deviceNodeListError;
    if (!diskDrives) return ERROR_SUCCESS;
    const std::vector<sim::DeviceNode> present = machine->DeviceNodes();
    for (std::size_t i = 0; i < present.size(); ++i)
      nodes.push_back({std::to_string(i), present[i].instanceId, present[i].failures});
    return ERROR_SUCCESS;
  }

  std::optional<devices::NodeStatus> StatusOf(const std::string& key) const override {
    const std::optional<std::size_t> place = PlaceOf(key);
    const std::vector<sim::DeviceNode> nodes = sim::CurrentMachine()->DeviceNodes();
    if (!place || *place >= nodes.size()) return std::nullopt;
    const sim::DeviceNode& node = nodes[*place];
    devices::NodeStatus status;
    status.status = node.status;
    status.problem = node.problem;
    if (auto failure = node.failures.find("statusQuery"); failure != node.failures.end())
      status.fault = failure->second;
    return status;
  }
};

}  // namespace

const backends::DeviceNodeBackend& backends::SimulatedDeviceNodes() {
  static const SimulatedDeviceNodeProvider provider;
  static const devices::DeviceNodeFront nodes(provider);
  return nodes;
}

}  // namespace platform
