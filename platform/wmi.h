// WMI queries: a namespace and a WQL query text in, the instances out, in
// the order the service returns them.
//
// Each instance carries its non-system properties by name. A property is
// absent (not in the instance), null, or a value: a string, a boolean, a
// number (a non-negative integer as unsigned, a negative one as signed, a
// fraction as double). A property whose value has none of these forms (an
// array, an embedded object) is left out. Names are matched as WMI matches
// them, without regard to ASCII letter case.
//
// A query that cannot be made or answered (no such namespace, an invalid
// class or query text, a failing provider) raises PlatformError of kind Wmi
// whose message names the query and the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace platform {

using WmiValue = std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::u16string>;

struct WmiInstance {
  std::vector<std::pair<std::string, WmiValue>> properties;  // name (ASCII) and value, in the service's order

  // The value of the property, or nullptr when the instance has none of
  // that name.
  const WmiValue* Find(std::string_view name) const {
    for (const auto& [own, value] : properties)
      if (SameName(own, name)) return &value;
    return nullptr;
  }

  static bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
      char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
      if (x != y) return false;
    }
    return true;
  }
};

// Namespaces as the library names them.
inline constexpr char16_t kWmiDefaultNamespace[] = u"root\\cimv2";
inline constexpr char16_t kWmiStorageNamespace[] = u"\\\\.\\ROOT\\WMI";

std::vector<WmiInstance> QueryWmi(std::u16string_view wmiNamespace, std::u16string_view query);

// The count of queries made, for tests and benchmarks: census.h.

}  // namespace platform
