// Which backend answers the services Linux lacks (drives, WMI, device
// nodes): the simulated machine, or the real Windows calls. Tests that read
// what the simulated machine says skip themselves on the real backend.
#pragma once

namespace platform {

bool ServicesAreSimulated();

}  // namespace platform
