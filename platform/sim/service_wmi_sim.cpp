// WMI answered from the simulated machine: the devices' Win32_DiskDrive,
// Win32_PhysicalMedia and MSStorageDriver_FailurePredictStatus views, the
// machine's extra instances, and its failing queries.
//
// Only what the library sends is understood: "SELECT * FROM <class>" (any
// number of spaces between the words, keywords in any case) in root\cimv2
// or root\WMI, with or without the "\\.\" of the local machine in front.
// Classes named MSStorageDriver_* live in root\WMI, every other class in
// root\cimv2, so that a query sent to the wrong namespace fails as it would
// on Windows.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/census.h"
#include "platform/errors.h"
#include "platform/service_backends.h"
#include "platform/sim/machine.h"
#include "platform/test_hooks.h"
#include "platform/utf.h"
#include "platform/wmi.h"
#include "platform/wmi_query.h"

namespace platform {
namespace {

using wmi_query::ClassOf;
using wmi_query::Namespace;
using wmi_query::SameIgnoringCase;

// The machine's two namespaces; the storage namespace is not one of them.
std::optional<Namespace> NamespaceOf(std::string_view name) {
  std::optional<Namespace> where = wmi_query::NamespaceOf(name);
  if (where == Namespace::Storage) return std::nullopt;
  return where;
}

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


class SimulatedWmiBackend final : public backends::WmiBackend {
 public:
  bool Real() const override { return true; }
  std::vector<WmiInstance> QueryWmi(std::u16string_view wmiNamespace, std::u16string_view query) const override;
};

std::vector<WmiInstance> SimulatedWmiBackend::QueryWmi(std::u16string_view wmiNamespace,
                                                       std::u16string_view query) const {
  const std::string space = ToUtf8(wmiNamespace);
  const std::string text = ToUtf8(query);

  std::optional<Namespace> where = NamespaceOf(space);
  if (!where) throw wmi_query::Error(space, text, "Invalid namespace");
  std::optional<std::string> className = ClassOf(text);
  if (!className) throw wmi_query::Error(space, text, "Invalid query");
  if (HomeOf(*className) != *where) throw wmi_query::Error(space, text, "Invalid class");
  test_hooks::Reach(test_hooks::Point::WmiQuery, *className);

  std::shared_ptr<const sim::Machine> machine = sim::CurrentMachine();
  // A failing query carries the machine's own message, as a provider's
  // failure carries its own.
  if (std::optional<std::string> failure = machine->WmiQueryFailure(*className))
    throw PlatformError(PlatformError::Kind::Wmi, *failure);

  std::vector<WmiInstance> instances;
  for (const sim::WmiInstance& source : machine->WmiInstancesOf(*className)) {
    WmiInstance instance;
    instance.properties.reserve(source.properties.size());
    for (const auto& [name, value] : source.properties) instance.properties.emplace_back(name, ValueOf(value));
    instances.push_back(std::move(instance));
  }
  return instances;
}

}  // namespace

const backends::WmiBackend& backends::SimulatedWmi() {
  static const SimulatedWmiBackend wmi;
  return wmi;
}

}  // namespace platform
