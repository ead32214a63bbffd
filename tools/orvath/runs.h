// The two runs of the stand-in engine. Each returns the process's exit code.
#pragma once

#include <chrono>

#include "platform/sim/machine.h"
#include "tools/orvath/command_line.h"

namespace orvath {

int RunConfiguration(const sim::Machine& machine, const ConfigurationRequest& request);

// machine: the simulated machine named, or null for the machine's own
// drives. started: the moment the engine started, which the result file
// gives as the algorithm's start time.
int RunSelfTest(const sim::Machine* machine, const SelfTestRequest& request,
                std::chrono::system_clock::time_point started);

}  // namespace orvath
