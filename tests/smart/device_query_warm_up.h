// On Windows the device-query library is a DLL with a runtime of its own:
// its first call and the first error it throws each open handles of that
// runtime, kept for good. A fixture whose tests reach the library brings
// both about once, before its census (SystemPieces::warmUp), so that they
// are not taken for what a test left behind.
#pragma once

#include "nvme/tarnix.h"
#include "platform/errors.h"
#include "platform/sim/machine.h"
#include "tests/support/test_support.h"
#include "tools/tarnix/tarnix_stand_in.h"

namespace smart_testing {

inline void WarmUpDeviceQuery() {
  static const bool done = [] {
    testing_support::ScopedWorkDir work;
    sim::Device nvme;
    nvme.name = "warm-up";
    nvme.bus = sim::Bus::Nvme;
    nvme.model = "Warm-up NVMe";
    nvme.serial = "WARMUP";
    nvme.pnpDeviceId = "SCSI\\DISK&VEN_NVME&PROD_WARM_UP\\1&1&0&000000";
    nvme.mnemonic = "NVME:0";
    nvme.diskNumber = 0;
    nvme.nvme.throwFrom = "healthInfo.PowerCycles";
    sim::Machine machine;
    machine.devices = {nvme};
    sim::InstallMachine(machine, work.path());
    if (auto* info = TXNvmNewHealthInfo(0)) {
      try {
        info->PowerCycles();
      } catch (const platform::PlatformError&) {
      }
      TXDelete(info);
    }
    TXStandInReset();
    sim::ResetMachine();
    return true;
  }();
  (void)done;
}

}  // namespace smart_testing
