// Reading WMI properties the way the wrapper relies on them. A property
// that is absent, null or of another type than the one read raises
// platform::PlatformError (kind Wmi) naming the class and the property.
#pragma once

#include <string>
#include <string_view>

#include "platform/wmi.h"

namespace StorageDiag {

// Whether the instance has the property with a value (present, not null).
bool WmiHasValue(const platform::WmiInstance& instance, std::string_view property);

std::u16string WmiString(const platform::WmiInstance& instance, std::string_view className,
                         std::string_view property);
bool WmiBool(const platform::WmiInstance& instance, std::string_view className, std::string_view property);

}  // namespace StorageDiag
