/*
 * Hands out PCIe wrapper objects from one process-wide factory slot guarded by a lock, falling
 * back to an adapter over the machine's own wrapper while the slot is empty.
 */
#include "raid/pcie_sibling.h"

#include <mutex>
#include <utility>

#include "platform/errors.h"
#include "platform/lock.h"
#include "platform/pavrin.h"

namespace raid {
namespace {

// The machine's own wrapper behind the interface.
class MachinePcieDiagWrapper final : public PcieDiagWrapper {
 public:
  std::string GetConfiguration() override { return wrapper_.GetConfiguration(); }
  bool RunTest(std::int32_t testNumber, std::u16string_view deviceId,
               const RunTestCallback& /*callback: the machine's wrapper reports no progress*/) override {
    return wrapper_.RunTest(testNumber, deviceId);
  }

 private:
  platform::PavrinWrapper wrapper_;
};

struct Registration {
  platform::SlimLock lock;
  PcieDiagWrapperFactory factory;
};

// Built on first use, so a factory can be registered even during another source file's static
// initialisation.
Registration& Registered() {
  static Registration registration;
  return registration;
}

}  // namespace

PcieDiagWrapperFactory SetPcieDiagWrapperFactory(PcieDiagWrapperFactory factory) {
  Registration& registration = Registered();
  std::lock_guard guard(registration.lock);
  // After the swap the parameter holds the replaced factory, which is therefore never destroyed
  // under the lock.
  std::swap(registration.factory, factory);
  return factory;
}

std::unique_ptr<PcieDiagWrapper> NewPcieDiagWrapper() {
  PcieDiagWrapperFactory factory;
  {
    Registration& registration = Registered();
    std::lock_guard guard(registration.lock);
    // A copy, so that a concurrent registration cannot destroy the factory while it is being
    // called below.
    factory = registration.factory;
  }
  // Called outside the lock: a factory may take its time, or register another.
  if (!factory) return std::make_unique<MachinePcieDiagWrapper>();
  std::unique_ptr<PcieDiagWrapper> wrapper = factory();
  // Callers use the wrapper without testing it, so a null one must stop here.
  if (!wrapper)
    throw platform::PlatformError(platform::PlatformError::Kind::Library,
                                  "the PCIe diagnostic wrapper Pavrin could not be created");
  return wrapper;
}

}  // namespace raid
