// The sibling PCIe wrapper on Linux (pavrin.h): a .NET class that only the
// host's runtime can create. This backend holds the place of the stand-in
// that the simulated machine serves (services.h); without the simulation
// there is none, as on Windows.
#include "platform/errors.h"
#include "platform/service_backends.h"

namespace platform {
namespace {

class NoPavrinBackend final : public backends::PavrinBackend {
 public:
  bool Real() const override { return false; }
  std::unique_ptr<backends::PavrinSession> Open() const override {
    throw PlatformError(PlatformError::Kind::Library, "the PCIe diagnostic wrapper Pavrin is not available");
  }
};

}  // namespace

const backends::PavrinBackend& backends::SystemPavrin() {
  static const NoPavrinBackend pavrin;
  return pavrin;
}

}  // namespace platform
