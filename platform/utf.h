// Conversions between UTF-8, UTF-16 and the platform's wide characters.
//
// Strings that cross the library's faces are UTF-16 (char16_t); files,
// engine output and console lines are 8-bit. Ill-formed input is never an
// error here: an unpaired surrogate or a broken UTF-8 sequence becomes
// U+FFFD, so a conversion cannot fail or lose the rest of the text.
#pragma once

#include <string>
#include <string_view>

namespace platform {

std::string ToUtf8(std::u16string_view text);
std::u16string ToUtf16(std::string_view utf8);

// wchar_t is UTF-16 on Windows and UTF-32 elsewhere; "%ls" in the printf
// family takes this form.
std::wstring ToWide(std::u16string_view text);
std::u16string FromWide(std::wstring_view text);

// A POSIX path is bytes, which need not be UTF-8. PathFromBytes converts
// well-formed UTF-8 as ToUtf16 does and keeps every other byte b as the
// lone surrogate U+DC00 + b (b is 0x80 or more), which PathBytes turns back
// into that byte, so a path read from the system reaches the system again
// unchanged. Well-formed UTF-8 never holds such a surrogate, so no name can
// stand for another.
std::u16string PathFromBytes(std::string_view bytes);
std::string PathBytes(std::u16string_view path);

}  // namespace platform
