// The names of the well-known ATA SMART attribute ids, the one table the
// program names attributes from.
#pragma once

#include <string_view>

namespace storagediag_cli {

// The attribute's common name, or "Unknown_Attribute" for an id no table
// entry names.
std::string_view AtaAttributeName(int id);

}  // namespace storagediag_cli
