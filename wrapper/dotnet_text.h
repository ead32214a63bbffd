// The text rules of the host's runtime (.NET) that the wrapper follows, in
// one place: white space, trimming, comparisons, the integer readers and
// the "yyyy-MM-dd HH:mm:ss" time form. Texts are UTF-16, as the host's.
//
// Errors of the readers are standard-library errors, the kinds the host's
// runtime raises for the same texts:
// - std::invalid_argument: the text is not in the form (.NET FormatException);
// - std::out_of_range: a number in the form that does not fit 32 bits
//   (.NET OverflowException).
// Their messages quote the text (its first 40 characters).
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace StorageDiag::dotnet {

// White space as Char.IsWhiteSpace: U+0009 to U+000D, U+0020, U+0085,
// U+00A0, U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool IsWhiteSpace(char16_t c);

// String.Trim(): white space (as above) taken away at both ends.
std::u16string Trim(std::u16string_view text);

// String.IsNullOrWhiteSpace for a present string: empty or all white space.
bool IsEmptyOrWhiteSpace(std::u16string_view text);

// String.Contains: ordinal, case-sensitive; every text contains "".
bool Contains(std::u16string_view text, std::u16string_view part);

// String.IndexOf(part, StringComparison.OrdinalIgnoreCase) >= 0: code unit
// by code unit after the invariant simple upper-case mapping (ASCII, Latin-1,
// Latin Extended-A, Greek, Cyrillic, Armenian and the full-width Latin
// letters; other characters compare as they are).
bool ContainsIgnoreCase(std::u16string_view text, std::u16string_view part);
char16_t ToUpperInvariant(char16_t c);

// Int32.Parse(text) (NumberStyles.Integer): optional leading and trailing
// white space (U+0009 to U+000D and U+0020 only), an optional "+" or "-",
// then ASCII decimal digits.
std::int32_t ParseInt32(std::u16string_view text);

// A hexadecimal number with an optional "0x" or "0X" in front, nothing
// else around it, read as the 32 bits of an integer (up to 0xFFFFFFFF).
std::uint32_t ParseHex32(std::u16string_view text);

// A local date and time to the second; compares chronologically.
struct DateTime {
  int year = 1;  // 1 to 9999
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  auto operator<=>(const DateTime&) const = default;
};

// DateTime.ParseExact(text, "yyyy-MM-dd HH:mm:ss"): exactly that form
// (4-digit year, 2-digit month, day, 24-hour hour, minute and second, no
// white space around), and a date that exists.
DateTime ParseDateTime(std::u16string_view text);

// The same form written, e.g. "2025-03-14 09:26:53".
std::u16string FormatDateTime(const DateTime& when);

DateTime DateTimeOf(const platform::SYSTEMTIME& when);

}  // namespace StorageDiag::dotnet
