// A build without the simulated machine (STORAGEDIAG_SIMULATION OFF): the
// system's own services answer every call.
#include "platform/service_backends.h"

namespace platform::backends {

const Simulation* TheSimulation() { return nullptr; }

}  // namespace platform::backends
