// WMI answered from the simulated machine (devices/wmi_provider.h, behind
// the WMI front devices/wmi_front.h): the devices' Win32_DiskDrive,
// Win32_PhysicalMedia and MSStorageDriver_FailurePredictStatus views, the
// machine's extra instances, and its failing queries.
//
// The machine has root\cimv2 and root\WMI. Classes named MSStorageDriver_*
// live in root\WMI, every other class in root\cimv2, so that a query sent to
// the wrong namespace fails as it would on Windows.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/devices/wmi_front.h"
#include "platform/devices/wmi_provider.h"
#include "platform/errors.h"
#include "platform/service_backends.h"
#include "platform/sim/machine.h"
#include "platform/utf.h"
#include "platform/wmi.h"
#include "platform/wmi_query.h"

namespace platform {
namespace {

using wmi_query::Namespace;
using wmi_query::SameIgnoringCase;

Namespace HomeOf(std::string_view className) {
  constexpr std::string_view kStorageDriver = "MSStorageDriver_";
  return className.size() >= kStorageDriver.size() &&
                 SameIgnoringCase(className.substr(0, kStorageDriver.size()), kStorageDriver)
             ? Namespace::Wmi
             : Namespace::Cimv2;
}

WmiValue ValueOf(const sim::WmiValue& value) {
  struct Convert {
    WmiValue operator()(std::nullptr_t) const { return nullptr; }
    WmiValue operator()(bool v) const { return v; }
    WmiValue operator()(std::int64_t v) const {
      if (v >= 0) return static_cast<std::uint64_t>(v);
      return v;
    }
    WmiValue operator()(std::uint64_t v) const { return v; }
    WmiValue operator()(double v) const { return v; }
    WmiValue operator()(const std::string& v) const { return ToUtf16(v); }
  };
  return std::visit(Convert{}, value);
}


class SimulatedWmiProvider final : public devices::WmiProvider {
 public:
  // The storage namespace is not one of the machine's.
  bool HasNamespace(Namespace where) const override { return where != Namespace::Storage; }

  bool HasClass(Namespace where, std::string_view className) const override { return HomeOf(className) == where; }

  std::vector<WmiInstance> InstancesOf(std::string_view className, const devices::WmiQueryText&) const override {
    std::shared_ptr<const sim::Machine> machine = sim::CurrentMachine();
    const std::string name(className);
    // A failing query carries the machine's own message, as a provider's
    // failure carries its own.
    if (std::optional<std::string> failure = machine->WmiQueryFailure(name))
      throw PlatformError(PlatformError::Kind::Wmi, *failure);

    std::vector<WmiInstance> instances;
    for (const sim::WmiInstance& source : machine->WmiInstancesOf(name)) {
      WmiInstance instance;
      instance.properties.reserve(source.properties.size());
      for (const auto& [property, value] : source.properties) instance.properties.emplace_back(property, ValueOf(value));
      instances.push_back(std::move(instance));
    }
    return instances;
  }
};

}  // namespace

const backends::WmiBackend& backends::SimulatedWmi() {
  static const SimulatedWmiProvider provider;
  static const devices::WmiFront wmi(provider);
  return wmi;
}

}  // namespace platform
