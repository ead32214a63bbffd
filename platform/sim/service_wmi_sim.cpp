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

namespace platform {
namespace {

enum class Namespace { Cimv2, Wmi };

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

std::optional<Namespace> NamespaceOf(std::string_view name) {
  constexpr std::string_view kLocal = "\\\\.\\";
  if (name.size() >= kLocal.size() && name.substr(0, kLocal.size()) == kLocal) name.remove_prefix(kLocal.size());
  if (SameIgnoringCase(name, "root\\cimv2")) return Namespace::Cimv2;
  if (SameIgnoringCase(name, "root\\wmi")) return Namespace::Wmi;
  return std::nullopt;
}

// Takes a keyword and the spaces after it; false when the text does not go
// on so.
bool TakeWord(std::string_view& text, std::string_view word) {
  if (text.size() < word.size() || !SameIgnoringCase(text.substr(0, word.size()), word)) return false;
  text.remove_prefix(word.size());
  std::size_t spaces = 0;
  while (spaces < text.size() && text[spaces] == ' ') ++spaces;
  if (spaces == 0) return false;
  text.remove_prefix(spaces);
  return true;
}

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The class of "SELECT * FROM <class>", or none for any other text.
std::optional<std::string> ClassOf(std::string_view query) {
  if (!TakeWord(query, "SELECT") || !TakeWord(query, "*") || !TakeWord(query, "FROM")) return std::nullopt;
  while (!query.empty() && query.back() == ' ') query.remove_suffix(1);
  if (query.empty()) return std::nullopt;
  for (char c : query)
    if (!IsNameCharacter(c)) return std::nullopt;
  return std::string(query);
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

PlatformError WmiError(std::string_view wmiNamespace, std::string_view query, std::string_view reason) {
  return PlatformError(PlatformError::Kind::Wmi, "WMI query \"" + std::string(query) + "\" in " +
                                                     std::string(wmiNamespace) + ": " + std::string(reason));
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
  if (!where) throw WmiError(space, text, "Invalid namespace");
  std::optional<std::string> className = ClassOf(text);
  if (!className) throw WmiError(space, text, "Invalid query");
  if (HomeOf(*className) != *where) throw WmiError(space, text, "Invalid class");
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
