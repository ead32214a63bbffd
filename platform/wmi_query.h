// Reading the WMI queries the library sends, for the backends that answer
// them without WMI (the simulated machine, Linux): "SELECT * FROM <class>",
// any number of spaces between the words, keywords in any case, in a
// namespace with or without the "\\.\" of the local machine in front.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace platform::wmi_query {

enum class Namespace { Cimv2, Wmi, Storage };  // root\cimv2, root\WMI, root\Microsoft\Windows\Storage

// ASCII letters compared without their case.
bool SameIgnoringCase(std::string_view a, std::string_view b);

std::optional<Namespace> NamespaceOf(std::string_view name);

// The class of "SELECT * FROM <class>", or none for any other text.
std::optional<std::string> ClassOf(std::string_view query);

// The error a failing query raises: the query, its namespace and the reason.
PlatformError Error(std::string_view wmiNamespace, std::string_view query, std::string_view reason);

}  // namespace platform::wmi_query
