// The run-time switch between the system's services and the simulated
// machine's (services.h, service_backends.h).
#include "platform/services.h"

#include "platform/errors.h"
#include "platform/service_backends.h"

namespace platform {
namespace backends {
namespace {

// The simulated machine's backend (`pick` takes it from the simulation)
// while a machine is named or the system has no backend of the service,
// else the system's.
template <class Backend, class Pick>
const Backend& InForce(const Backend& system, Pick pick) {
  const Simulation* simulation = TheSimulation();
  // The null test comes first, so without a simulation the system's backend is returned even when
  // its Real() is false. With one, a backend that is not Real() settles the choice before
  // machineIsNamed() is asked.
  if (simulation != nullptr && (!system.Real() || simulation->machineIsNamed())) return pick(*simulation);
  return system;
}

}  // namespace

const DriveBackend& Drives() {
  return InForce(SystemDrives(), [](const Simulation& s) -> const DriveBackend& { return s.drives; });
}
const WmiBackend& Wmi() {
  return InForce(SystemWmi(), [](const Simulation& s) -> const WmiBackend& { return s.wmi; });
}
const DeviceNodeBackend& DeviceNodes() {
  return InForce(SystemDeviceNodes(), [](const Simulation& s) -> const DeviceNodeBackend& { return s.deviceNodes; });
}
const PavrinBackend& Pavrin() {
  return InForce(SystemPavrin(), [](const Simulation& s) -> const PavrinBackend& { return s.pavrin; });
}

const NvmeAdminBackend& NvmeAdmin() {
  return InForce(SystemNvmeAdmin(), [](const Simulation& s) -> const NvmeAdminBackend& { return s.nvmeAdmin; });
}

// Ownership is asked before the current choice: a drive opened on the simulated machine still goes
// there after the machine is no longer named. A handle neither side owns, such as one already
// closed, falls through to Drives().
const DriveBackend& DrivesOf(HANDLE drive) {
  const Simulation* simulation = TheSimulation();
  if (simulation != nullptr && simulation->drives.Owns(drive)) return simulation->drives;
  if (SystemDrives().Owns(drive)) return SystemDrives();
  return Drives();
}

const DeviceNodeBackend& DeviceNodesOf(HDEVINFO list) {
  const Simulation* simulation = TheSimulation();
  if (simulation != nullptr && simulation->deviceNodes.Owns(list)) return simulation->deviceNodes;
  if (SystemDeviceNodes().Owns(list)) return SystemDeviceNodes();
  return DeviceNodes();
}

}  // namespace backends

// Gives one answer for five services that are switched separately. If only the sibling PCIe
// wrapper lacks a real backend and no machine is named, this is true while Drives() still returns
// the system's drives.
bool ServicesAreSimulated() {
  using namespace backends;
  const Simulation* simulation = TheSimulation();
  if (simulation == nullptr) return false;
  const bool systemHasAll = SystemDrives().Real() && SystemWmi().Real() &&
                            SystemDeviceNodes().Real() && SystemPavrin().Real() &&
                            SystemNvmeAdmin().Real();
  return !systemHasAll || simulation->machineIsNamed();
}

void UseSimulatedMachine(std::u16string_view nameOrPath) {
  const backends::Simulation* simulation = backends::TheSimulation();
  if (simulation == nullptr)
    throw PlatformError(PlatformError::Kind::Machine, "this build has no simulated machine");
  simulation->useMachine(nameOrPath);
}

void CheckSimulatedMachine() {
  // The pointer needs no second null test: ServicesAreSimulated() returns true only after it has
  // found a simulation.
  if (ServicesAreSimulated()) backends::TheSimulation()->readMachine();
}

}  // namespace platform
