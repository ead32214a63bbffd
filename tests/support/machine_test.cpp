/*
 * Ties the simulated machine to the base fixture's reset and work folder, with both ways of
 * installing ending in the same call.
 */
#include "tests/support/machine_test.h"

#include <utility>

#include "tests/support/sim_devices.h"

namespace testing_support {

MachineTest::MachineTest(std::string machineName, SystemPieces pieces)
    : SystemTest(pieces), machineName_(std::move(machineName)) {}

void MachineTest::ResetProcessState() {
  SystemTest::ResetProcessState();
  sim::ResetMachine();
}

// Needs a fixture with a work folder: WorkFolder() throws when the pieces left it out.
void MachineTest::Install(const sim::Machine& machine) { sim::InstallMachine(machine, WorkFolder()); }

void MachineTest::Install(std::vector<sim::Device> devices, std::optional<std::string> engineGate) {
  sim::Machine machine = MachineOf(machineName_, std::move(devices));
  machine.engineGate = std::move(engineGate);
  Install(machine);
}

}  // namespace testing_support
