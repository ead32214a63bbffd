// Which backend answers the services Linux lacks (drives, WMI, device
// nodes, the sibling PCIe wrapper): the simulated machine or the system's
// own calls. The choice is made at run time, call by call.
//
// The simulated machine is in force while one is named: installed in this
// process by sim::InstallMachine, named by the environment variable
// STORAGEDIAG_MACHINE (a machine file, or kBuiltinMachine), or by
// UseSimulatedMachine. Otherwise the system's own services answer (on Linux
// the kernel's disks); where the system has none yet (the posix sibling
// PCIe wrapper), the built-in machine answers in its place. A build without the simulation (STORAGEDIAG_SIMULATION
// OFF) always uses the system's services.
#pragma once

#include <string_view>

#include "platform/builtin_machine.h"

namespace platform {

// Whether the simulated machine answers at this moment.
bool ServicesAreSimulated();

// Names the simulated machine for this process and the processes it starts
// (through STORAGEDIAG_MACHINE): kBuiltinMachine, or the path of a machine
// file, which is read at once. A file that cannot be read or holds no valid
// machine raises its PlatformError (Machine) and names nothing; so does a
// build without the simulation. Takes the place of an installed machine.
void UseSimulatedMachine(std::u16string_view nameOrPath);

// Reads the simulated machine when one is in force, so that a bad machine
// file is reported before any service is asked: raises its PlatformError.
void CheckSimulatedMachine();

}  // namespace platform
