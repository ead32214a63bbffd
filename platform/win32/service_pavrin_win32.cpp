// The sibling PCIe wrapper on Windows (pavrin.h): a .NET class that only
// the host's runtime can create, so without a host binding there is none.

#include "platform/errors.h"
#include "platform/service_backends.h"

namespace platform {
namespace {

class NoPavrinBackend final : public backends::PavrinBackend {
 public:
  // The system's true answer: no wrapper outside the host's runtime.
  bool Real() const override { return true; }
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
