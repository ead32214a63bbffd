/*
 * Masks control characters while the text is still UTF-16, so no UTF-8 byte is mistaken for one.
 */
#include "cli/printable.h"

#include "platform/utf.h"

namespace storagediag_cli {

std::string Printable(std::u16string_view text) {
  std::u16string shown(text);
  for (char16_t& c : shown)
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) c = u'?';
  return platform::ToUtf8(shown);
}

}  // namespace storagediag_cli
