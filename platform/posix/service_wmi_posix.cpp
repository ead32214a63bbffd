// WMI on Linux (wmi.h): there is none; this backend only holds its place,
// and the simulated machine answers instead (services.h). Without the
// simulation every query fails.
#include "platform/errors.h"
#include "platform/service_backends.h"
#include "platform/utf.h"

namespace platform {
namespace {

class NoWmiBackend final : public backends::WmiBackend {
 public:
  bool Real() const override { return false; }

  std::vector<WmiInstance> QueryWmi(std::u16string_view wmiNamespace, std::u16string_view query) const override {
    throw PlatformError(PlatformError::Kind::Wmi, "WMI query \"" + ToUtf8(query) + "\" in " + ToUtf8(wmiNamespace) +
                                                      ": no WMI service on this system");
  }
};

}  // namespace

const backends::WmiBackend& backends::SystemWmi() {
  static const NoWmiBackend wmi;
  return wmi;
}

}  // namespace platform
