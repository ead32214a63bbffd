// The stand-in's health-information objects, made from the simulated
// machine's device with that disk number; null where the machine says the
// library has none.
#pragma once

#include <cstdint>

#include "nvme/tarnix.h"

namespace tarnix_stand_in {

vesk::tarnix::nvme::IHealthInfo* NewHealthInfo(std::uint32_t diskNumber);
vesk::tarnix::nvme::ICustomizedHealthInfo* NewCustomizedHealthInfo(std::uint32_t diskNumber);

}  // namespace tarnix_stand_in
