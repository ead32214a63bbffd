// The WMI queries of wmi.h over a world's WMI provider (wmi_provider.h):
// the one place where a query is read ("SELECT * FROM <class>" in a
// namespace, wmi_query.h), refused as WMI refuses it ("Invalid namespace",
// "Invalid query", "Invalid class"), and where it reaches its hook point
// (test_hooks.h, the class queried). The Linux build and the simulated
// machine each have one front over their provider; the Windows build's own
// queries go to the system's WMI. Platform-internal.
#pragma once

#include "platform/devices/wmi_provider.h"
#include "platform/service_backends.h"

namespace platform::devices {

class WmiFront final : public backends::WmiBackend {
 public:
  explicit WmiFront(const WmiProvider& provider) : provider_(provider) {}

  bool Real() const override { return true; }
  std::vector<WmiInstance> QueryWmi(std::u16string_view wmiNamespace, std::u16string_view query) const override;

 private:
  const WmiProvider& provider_;
};

}  // namespace platform::devices
