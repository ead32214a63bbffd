/*
 * Reads, compares and writes UTF-16 text by fixed rules that do not depend on the machine's
 * locale. The parsers check the form of the whole text and throw std::invalid_argument when it is
 * wrong; the two integer parsers throw std::out_of_range when only the size is. DateTimeOf and
 * FormatDateTime turn a system time into the same form that ParseDateTime reads. The functions
 * share no changing state, so their calls need no order.
 */
#include "wrapper/dotnet_text.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

#include "platform/utf.h"

namespace StorageDiag::dotnet {
namespace {

// The text as it appears in an error message: bounded, since the texts come
// from files of any size.
std::string Quoted(std::u16string_view text) {
  constexpr std::size_t kShown = 40;
  std::string quoted(1, '"');
  quoted.append(platform::ToUtf8(text.substr(0, kShown)));
  // The dots show that the text was cut: 40 units appear whole, 41 appear as the first 40 and
  // "...".
  quoted.append(text.size() > kShown ? "...\"" : "\"");
  return quoted;
}

// White space as the number readers allow it around a number.
bool IsNumberWhiteSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// 2024 and 2000 are leap years, 1900 is not.
bool IsLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month must be 1 to 12, since it indexes the table; ParseDateTime checks that first.
int DaysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace

bool IsWhiteSpace(char16_t c) {
  if (c == u' ' || (c >= u'\t' && c <= u'\r')) return true;
  // Ends the test early for the rest of ASCII and the controls below 0x85, before the longer list
  // is compared.
  if (c < 0x85) return false;
  return c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

// Text that is all white space, or empty, gives an empty string, because both loops stop when
// begin meets end.
std::u16string Trim(std::u16string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsWhiteSpace(text[end - 1])) --end;
  return std::u16string(text.substr(begin, end - begin));
}

bool IsEmptyOrWhiteSpace(std::u16string_view text) {
  return std::all_of(text.begin(), text.end(), [](char16_t c) { return IsWhiteSpace(c); });
}

bool Contains(std::u16string_view text, std::u16string_view part) { return text.find(part) != text.npos; }

// Maps one UTF-16 unit to one unit, so a text keeps its length. Units outside the ranges below,
// surrogates among them, come back unchanged.
char16_t ToUpperInvariant(char16_t c) {
  auto minus = [c](int offset) { return static_cast<char16_t>(c - offset); };
  if (c < 0x80) return c >= u'a' && c <= u'z' ? minus(0x20) : c;
  if (c == 0x00B5) return 0x039C;  // micro sign: Greek capital mu
  // 0x00F7 is the division sign, which sits among the small letters and has no capital.
  if (c >= 0x00E0 && c <= 0x00FE) return c == 0x00F7 ? c : minus(0x20);
  if (c == 0x00FF) return 0x0178;
  if (c >= 0x0100 && c <= 0x017F) {  // Latin Extended-A: pairs of capital and small
    if (c == 0x0131) return u'I';
    if (c == 0x017F) return u'S';
    if (c == 0x0138 || c == 0x0149 || c == 0x0178) return c;
    // In these two stretches the capitals have odd codes, so 0x013A becomes 0x0139. In the rest of
    // the block they have even codes, so 0x0101 becomes 0x0100.
    if ((c >= 0x0139 && c <= 0x0148) || (c >= 0x0179 && c <= 0x017E)) return c % 2 == 0 ? minus(1) : c;
    return c % 2 == 1 ? minus(1) : c;
  }
  if (c >= 0x0370 && c <= 0x03FF) {  // Greek
    if (c == 0x03AC) return 0x0386;
    if (c >= 0x03AD && c <= 0x03AF) return minus(0x25);
    if (c == 0x03C2) return 0x03A3;  // final sigma
    if (c >= 0x03B1 && c <= 0x03CB) return minus(0x20);
    if (c == 0x03CC) return 0x038C;
    if (c == 0x03CD || c == 0x03CE) return minus(0x3F);
    return c;
  }
  if (c >= 0x0400 && c <= 0x052F) {  // Cyrillic and its supplement
    if (c >= 0x0430 && c <= 0x044F) return minus(0x20);
    if (c >= 0x0450 && c <= 0x045F) return minus(0x50);
    if ((c >= 0x0460 && c <= 0x0481) || (c >= 0x048A && c <= 0x04BF) || (c >= 0x04D0 && c <= 0x052F))
      return c % 2 == 1 ? minus(1) : c;
    // The parity is reversed here as well: 0x04C2 becomes 0x04C1.
    if (c >= 0x04C1 && c <= 0x04CE) return c % 2 == 0 ? minus(1) : c;
    if (c == 0x04CF) return 0x04C0;
    return c;
  }
  if (c >= 0x0561 && c <= 0x0586) return minus(0x30);  // Armenian
  if (c >= 0xFF41 && c <= 0xFF5A) return minus(0x20);  // full-width Latin
  return c;
}

// Compares unit by unit after mapping both sides to capitals, so a letter never matches a longer
// spelling: the German sharp s does not match "SS".
bool ContainsIgnoreCase(std::u16string_view text, std::u16string_view part) {
  auto same = [](char16_t a, char16_t b) { return ToUpperInvariant(a) == ToUpperInvariant(b); };
  return std::search(text.begin(), text.end(), part.begin(), part.end(), same) != text.end();
}

std::int32_t ParseInt32(std::u16string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && IsNumberWhiteSpace(text[begin])) ++begin;
  while (end > begin && IsNumberWhiteSpace(text[end - 1])) --end;
  bool negative = false;
  // One sign at most, directly before the digits: "-5" is read, while "- 5" and "--5" fail the
  // digit check and "-" alone is refused as empty.
  if (begin < end && (text[begin] == u'+' || text[begin] == u'-')) {
    negative = text[begin] == u'-';
    ++begin;
  }
  if (begin == end) throw std::invalid_argument(Quoted(text) + " is not a decimal integer");
  // The whole text is checked for its form before its size: a text that is
  // not a number is a format error even when its digits would not fit.
  std::int64_t magnitude = 0;
  // Once set, no more digits are added, so magnitude cannot overflow however long the text is; the
  // loop goes on only to check the form.
  bool tooLarge = false;
  for (std::size_t i = begin; i < end; ++i) {
    if (!IsDigit(text[i])) throw std::invalid_argument(Quoted(text) + " is not a decimal integer");
    if (!tooLarge) {
      magnitude = magnitude * 10 + (text[i] - u'0');
      // The limit is one above the largest positive value, because -2147483648 is valid. Without a
      // minus sign, 2147483648 is refused after the loop.
      tooLarge = magnitude > 2147483648LL;
    }
  }
  if (tooLarge || (!negative && magnitude > 2147483647LL))
    throw std::out_of_range(Quoted(text) + " is outside the 32-bit integer range");
  // The sign is applied in 64 bits, where 2147483648 can still be negated, and only then is the
  // value narrowed.
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// Takes no sign and no surrounding white space. The prefix is optional, but "0x" alone is refused.
// "0x1F" gives 1 * 16 + 15 = 31.
std::uint32_t ParseHex32(std::u16string_view text) {
  std::size_t begin = 0;
  if (text.size() >= 2 && text[0] == u'0' && (text[1] == u'x' || text[1] == u'X')) begin = 2;
  if (begin == text.size()) throw std::invalid_argument(Quoted(text) + " is not a hexadecimal number");
  std::uint64_t value = 0;
  bool tooLarge = false;
  for (std::size_t i = begin; i < text.size(); ++i) {
    int digit = HexDigit(text[i]);
    if (digit < 0) throw std::invalid_argument(Quoted(text) + " is not a hexadecimal number");
    if (!tooLarge) {
      value = value * 16 + static_cast<std::uint64_t>(digit);
      // The value is tested, not the number of digits, so leading zeros do no harm: "0x00000000FF"
      // is 255.
      tooLarge = value > 0xFFFFFFFFull;
    }
  }
  if (tooLarge) throw std::out_of_range(Quoted(text) + " is outside the 32-bit range");
  return static_cast<std::uint32_t>(value);
}

DateTime ParseDateTime(std::u16string_view text) {
  // yyyy-MM-dd HH:mm:ss
  static constexpr char16_t kPattern[] = u"dddd-dd-dd dd:dd:dd";
  // Less one for the terminating zero, which leaves 19 units.
  constexpr std::size_t kLength = sizeof kPattern / sizeof kPattern[0] - 1;
  auto refuse = [&text]() {
    return std::invalid_argument(Quoted(text) + " is not a date and time in the form yyyy-MM-dd HH:mm:ss");
  };
  if (text.size() != kLength) throw refuse();
  for (std::size_t i = 0; i < kLength; ++i) {
    bool fits = kPattern[i] == u'd' ? IsDigit(text[i]) : text[i] == kPattern[i];
    if (!fits) throw refuse();
  }
  // Relies on the pattern check above: every position it is given already holds a digit.
  auto number = [&text](std::size_t at, std::size_t digits) {
    int value = 0;
    for (std::size_t i = at; i < at + digits; ++i) value = value * 10 + (text[i] - u'0');
    return value;
  };
  DateTime when{number(0, 4), number(5, 2), number(8, 2), number(11, 2), number(14, 2), number(17, 2)};
  // The order matters: the month is checked before DaysInMonth uses it. "2023-02-29" is refused
  // and "2024-02-29" is taken.
  if (when.year < 1 || when.month < 1 || when.month > 12 || when.day < 1 ||
      when.day > DaysInMonth(when.year, when.month) || when.hour > 23 || when.minute > 59 || when.second > 59)
    throw refuse();
  return when;
}

std::u16string FormatDateTime(const DateTime& when) {
  char text[32];
  // The zero padding is needed to read the text back: month 7 must be written "07" to fit the
  // pattern.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", when.year, when.month, when.day, when.hour,
                when.minute, when.second);
  return platform::ToUtf16(text);
}

// Milliseconds are dropped, so two times within the same second become equal.
DateTime DateTimeOf(const platform::SYSTEMTIME& when) {
  return DateTime{when.wYear, when.wMonth, when.wDay, when.wHour, when.wMinute, when.wSecond};
}

}  // namespace StorageDiag::dotnet
