// The sibling PCIe wrapper on Windows (pavrin.h): a .NET class that only
// the host's runtime can create, so without a host binding there is none.

#include "platform/errors.h"
#include "platform/pavrin.h"

namespace platform {
namespace {

[[noreturn]] void NotAvailable() {
  throw PlatformError(PlatformError::Kind::Library, "the PCIe diagnostic wrapper Pavrin is not available");
}

}  // namespace

struct PavrinWrapper::State {};

PavrinWrapper::PavrinWrapper() { NotAvailable(); }

PavrinWrapper::~PavrinWrapper() = default;

std::string PavrinWrapper::GetConfiguration() { NotAvailable(); }

bool PavrinWrapper::RunTest(std::int32_t /*testNumber*/, std::u16string_view /*deviceId*/) { NotAvailable(); }

}  // namespace platform
