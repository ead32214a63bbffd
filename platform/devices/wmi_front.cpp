// The WMI front (wmi_front.h).
#include "platform/devices/wmi_front.h"

#include <optional>
#include <string>

#include "platform/test_hooks.h"
#include "platform/utf.h"

namespace platform::devices {

// Refuses from the outside in: namespace, then query form, then class. Only a query that passes
// all three reaches the hook point, just before the provider is asked.
std::vector<WmiInstance> WmiFront::QueryWmi(std::u16string_view wmiNamespace, std::u16string_view query) const {
  const std::string space = ToUtf8(wmiNamespace);
  const std::string text = ToUtf8(query);
  const std::optional<wmi_query::Namespace> where = wmi_query::NamespaceOf(space);
  if (!where || !provider_.HasNamespace(*where)) throw wmi_query::Error(space, text, "Invalid namespace");
  const std::optional<std::string> className = wmi_query::ClassOf(text);
  if (!className) throw wmi_query::Error(space, text, "Invalid query");
  if (!provider_.HasClass(*where, *className)) throw wmi_query::Error(space, text, "Invalid class");
  test_hooks::Reach(test_hooks::Point::WmiQuery, *className);
  // WmiQueryText only views space and text, which end with this call, so a provider must not keep
  // it.
  return provider_.InstancesOf(*className, WmiQueryText{space, text});
}

}  // namespace platform::devices
