// The simulated machine's side of the run-time switch (service_backends.h):
// its backends and the machine named for this process.
#include "platform/service_backends.h"
#include "platform/sim/machine.h"

namespace platform::backends {

const Simulation* TheSimulation() {
  static const Simulation simulation{
      SimulatedDrives(),
      SimulatedWmi(),
      SimulatedDeviceNodes(),
      SimulatedPavrin(),
      SimulatedNvmeAdmin(),
      &sim::MachineIsNamed,
      &sim::NameMachine,
      [] { sim::CurrentMachine(); },
  };
  return &simulation;
}

}  // namespace platform::backends
