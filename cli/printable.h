// Texts that come from drives and the inventory (models, serials, ids) as
// the program shows them: every control character (C0, DEL, C1) becomes
// "?", so that an escape sequence in a model name never reaches a terminal.
#pragma once

#include <string>
#include <string_view>

namespace storagediag_cli {

std::string Printable(std::u16string_view text);

}  // namespace storagediag_cli
