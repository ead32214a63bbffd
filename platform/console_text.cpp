// The console service's text handling, the same on every system.
#include "platform/console.h"

namespace platform {

std::string ControlCharacterMask::Apply(std::string_view bytes) {
  std::string shown;
  shown.reserve(bytes.size() + 1);
  for (const char byte : bytes) {
    const unsigned char c = static_cast<unsigned char>(byte);
    if (afterC2_) {
      afterC2_ = false;
      if (c >= 0x80 && c <= 0x9F) {  // U+0080 to U+009F
        shown += '?';
        continue;
      }
      shown += '\xC2';
    }
    if (c == 0xC2) {
      afterC2_ = true;
      continue;
    }
    const bool control = (c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F;
    shown += control ? '?' : byte;
  }
  return shown;
}

}  // namespace platform
