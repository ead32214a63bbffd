// The host runtime's text rules: white space, trimming, comparisons, the
// integer readers and the time form.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

#include "platform/utf.h"
#include "wrapper/dotnet_text.h"

namespace {

namespace dotnet = StorageDiag::dotnet;

// A case's text in quotes, with all but printable ASCII as \uXXXX, so
// that its printed name stays on one line.
std::string Shown(const std::u16string& text) {
  // Opening quote; the closing one is added on return, so blanks at either end of a text stay
  // visible.
  std::string shown = "\"";
  for (char16_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F && unit != u'\\' && unit != u'"') {
      shown += static_cast<char>(unit);
    } else {
      // A UTF-16 unit needs at most four hex digits, so an escape takes six characters and the
      // terminator, which fits. A surrogate pair comes out as two escapes.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
      shown += escape;
    }
  }
  return shown + "\"";
}

// Trimming is wider than ASCII here, unlike the number reader below, which refuses a no-break
// space.
TEST(DotnetText, TrimTakesTheUnicodeWhiteSpaceSetAtBothEnds) {
  // The blank inside "SN 1" stays, since only the ends are trimmed. The tail mixes a no-break
  // space, an em space, an ideographic space, next line and line separator.
  EXPECT_EQ(dotnet::Trim(u" \t\r\n\v\f SN 1 \u00A0\u2003\u3000\u0085\u2028"), u"SN 1");
  // Zero-width space and BOM are not white space.
  EXPECT_EQ(dotnet::Trim(u"\u200BSN\uFEFF"), u"\u200BSN\uFEFF");
  // A text made up only of white space trims to an empty one.
  EXPECT_EQ(dotnet::Trim(u"   "), u"");
  EXPECT_TRUE(dotnet::IsEmptyOrWhiteSpace(u""));
  EXPECT_TRUE(dotnet::IsEmptyOrWhiteSpace(u" \u00A0\u205F"));
  EXPECT_FALSE(dotnet::IsEmptyOrWhiteSpace(u" x "));
}

// The kind of a device depends on this comparison, so "raid" must not count as "RAID". An empty
// part is contained in every text, which is why an empty serial number matches a medium.
TEST(DotnetText, ContainsIsOrdinalAndCaseSensitive) {
  EXPECT_TRUE(dotnet::Contains(u"hard_drive RAID", u"RAID"));
  EXPECT_FALSE(dotnet::Contains(u"raid", u"RAID"));
  EXPECT_TRUE(dotnet::Contains(u"anything", u""));
  EXPECT_FALSE(dotnet::Contains(u"", u"x"));
}

// One pair of texts and the answer for them. A row that leaves out contained expects false.
struct IgnoreCaseCase {
  std::u16string text;
  std::u16string part;
  bool contained = false;
};

// Prints the searched part first, as in "abc" in "xabc", with other scripts escaped by Shown.
void PrintTo(const IgnoreCaseCase& c, std::ostream* os) { *os << Shown(c.part) << " in " << Shown(c.text); }

class ContainsIgnoreCase : public ::testing::TestWithParam<IgnoreCaseCase> {};

// Both sides are converted before the search, so the lower-case letters may stand on either side.
TEST_P(ContainsIgnoreCase, ComparesAfterTheInvariantUpperCase) {
  EXPECT_EQ(dotnet::ContainsIgnoreCase(GetParam().text, GetParam().part), GetParam().contained);
}

// Each unit maps to exactly one unit. Small sigma and final sigma both become U+03A3, so the two
// match a pair of capitals. The sharp s is not expanded to SS, and the Kelvin sign does not become
// a plain K.
INSTANTIATE_TEST_SUITE_P(
    DotnetText, ContainsIgnoreCase,
    ::testing::Values(
        IgnoreCaseCase{.text = u"SCSI\\DISK&VEN_A\\4&1_0", .part = u"scsi\\disk&ven_a", .contained = true},
        IgnoreCaseCase{.text = u"abc", .part = u"ABCD", .contained = false},
        IgnoreCaseCase{.text = u"x", .part = u"", .contained = true},
        IgnoreCaseCase{.text = u"\u00C9T\u00C9", .part = u"\u00E9t\u00E9", .contained = true},  // Latin-1
        IgnoreCaseCase{.text = u"\u0104", .part = u"\u0105", .contained = true},                // Latin Extended-A
        // Greek sigma and final sigma
        IgnoreCaseCase{.text = u"\u03A3\u03A3", .part = u"\u03C3\u03C2", .contained = true},
        IgnoreCaseCase{.text = u"\u0414\u0401", .part = u"\u0434\u0451", .contained = true},  // Cyrillic
        IgnoreCaseCase{.text = u"\u00DF", .part = u"SS", .contained = false},                 // no expansion
        // the Kelvin sign has no simple mapping
        IgnoreCaseCase{.text = u"K", .part = u"\u212A", .contained = false}));

// Three outcomes in two fields: a value means success, no value with overflow means out_of_range,
// and no value without it means invalid_argument.
struct IntCase {
  std::u16string text;
  std::optional<std::int32_t> value = std::nullopt;  // none: an error
  bool overflow = false;                             // which error
};

// Shown keeps blanks and line breaks in the input visible in the test's output.
void PrintTo(const IntCase& c, std::ostream* os) { *os << Shown(c.text); }

class ParseInt32 : public ::testing::TestWithParam<IntCase> {};

// The two exception types are siblings in the standard library, so neither check would accept the
// other type.
TEST_P(ParseInt32, ReadsAsInt32Parse) {
  const IntCase& c = GetParam();
  if (c.value) {
    EXPECT_EQ(dotnet::ParseInt32(c.text), *c.value);
  } else if (c.overflow) {
    EXPECT_THROW(dotnet::ParseInt32(c.text), std::out_of_range);
  } else {
    EXPECT_THROW(dotnet::ParseInt32(c.text), std::invalid_argument);
  }
}

// The range is lopsided: -2147483648 is read, but 2147483648 overflows. A text with a wrong
// character is a form error however long it is, so 99999999999x gives invalid_argument although
// its digits alone would overflow. Blanks are allowed around the number but not within it, and one
// sign at most.
INSTANTIATE_TEST_SUITE_P(
    DotnetText, ParseInt32,
    ::testing::Values(IntCase{.text = u"2", .value = 2}, IntCase{.text = u" \t 42 \r\n", .value = 42},
                      IntCase{.text = u"+7", .value = 7}, IntCase{.text = u"-0", .value = 0},
                      IntCase{.text = u"007", .value = 7}, IntCase{.text = u"-2147483648", .value = -2147483648},
                      IntCase{.text = u"2147483647", .value = 2147483647},
                      IntCase{.text = u"2147483648", .overflow = true},
                      IntCase{.text = u"-2147483649", .overflow = true},
                      IntCase{.text = u"99999999999999999999", .overflow = true},
                      // the form is checked before the size
                      IntCase{.text = u"99999999999x", .overflow = false}, IntCase{.text = u""},
                      IntCase{.text = u"   "}, IntCase{.text = u"-"}, IntCase{.text = u"1 2"},
                      IntCase{.text = u"+-1"}, IntCase{.text = u"0x10"}, IntCase{.text = u"1.0"},
                      // only ASCII white space and digits
                      IntCase{.text = u"\u00A01"}, IntCase{.text = u"\u0663"}, IntCase{.text = u"\uFF11"}));

// Uses the same three outcomes as IntCase, with an unsigned value.
struct HexCase {
  std::u16string text;
  std::optional<std::uint32_t> value = std::nullopt;  // none: an error
  bool overflow = false;                              // which error
};

void PrintTo(const HexCase& c, std::ostream* os) { *os << Shown(c.text); }

class ParseHex32 : public ::testing::TestWithParam<HexCase> {};

// The prefix is optional and does not change the base: "1020" is read as 0x1020, not as decimal.
TEST_P(ParseHex32, ReadsHexadecimalWithAnOptionalPrefix) {
  const HexCase& c = GetParam();
  if (c.value) {
    EXPECT_EQ(dotnet::ParseHex32(c.text), *c.value);
  } else if (c.overflow) {
    EXPECT_THROW(dotnet::ParseHex32(c.text), std::out_of_range);
  } else {
    EXPECT_THROW(dotnet::ParseHex32(c.text), std::invalid_argument);
  }
}

// Size is judged by value, not by the number of digits. 000000020 has nine digits and is 0x20,
// while 100000000 needs 33 bits and overflows. Unlike ParseInt32, no blanks or signs are accepted.
// The prefix needs digits after it and may appear once.
INSTANTIATE_TEST_SUITE_P(
    DotnetText, ParseHex32,
    ::testing::Values(HexCase{.text = u"1020", .value = 0x1020}, HexCase{.text = u"0x136", .value = 0x136},
                      HexCase{.text = u"0X20", .value = 0x20}, HexCase{.text = u"aBcD", .value = 0xABCD},
                      HexCase{.text = u"0", .value = 0}, HexCase{.text = u"FFFFFFFF", .value = 0xFFFFFFFFu},
                      HexCase{.text = u"000000020", .value = 0x20}, HexCase{.text = u"100000000", .overflow = true},
                      HexCase{.text = u"0x"}, HexCase{.text = u""}, HexCase{.text = u" 20"}, HexCase{.text = u"20 "},
                      HexCase{.text = u"-1"}, HexCase{.text = u"g"}, HexCase{.text = u"0x0x1"}));

// Reading and formatting must be exact inverses. 2024 is a leap year, so 29 February is accepted,
// while the same day in 2023 heads the list of bad texts.
TEST(DotnetText, DateTimeReadsExactlyTheForm) {
  const dotnet::DateTime when = dotnet::ParseDateTime(u"2024-02-29 23:59:07");
  EXPECT_EQ(when, (dotnet::DateTime{2024, 2, 29, 23, 59, 7}));
  EXPECT_EQ(dotnet::FormatDateTime(when), u"2024-02-29 23:59:07");
  // Each field is padded with zeros, the year to four digits.
  EXPECT_EQ(dotnet::FormatDateTime(dotnet::DateTime{7, 1, 2, 3, 4, 5}), u"0007-01-02 03:04:05");
  // Covers missing padding, a T as separator, blanks at the ends, values outside their range such
  // as 24:00:00 and second 60, year 0, missing parts, and a full-width digit in the last place.
  for (const char16_t* bad :
       {u"2023-02-29 10:00:00", u"2025-3-14 09:26:53", u"2025-03-14 9:26:53", u"2025-03-14T09:26:53",
        u"2025-03-14 09:26:53 ", u" 2025-03-14 09:26:53", u"2025-13-01 00:00:00", u"2025-04-31 00:00:00",
        u"2025-03-14 24:00:00", u"2025-03-14 23:60:00", u"2025-03-14 23:00:60", u"0000-01-01 00:00:00",
        u"2025-03-14", u"", u"2025-03-14 09:26:5\uFF13"}) {
    // The text is added to the message because the loop uses one assertion for all of them.
    EXPECT_THROW(dotnet::ParseDateTime(bad), std::invalid_argument) << platform::ToUtf8(bad);
  }
}

// Equal seconds compare as equal, and one second is enough for an order.
TEST(DotnetText, DateTimesCompareToTheSecond) {
  const auto at = [](const char16_t* text) { return dotnet::ParseDateTime(text); };
  EXPECT_LT(at(u"2025-03-14 09:26:52"), at(u"2025-03-14 09:26:53"));
  EXPECT_EQ(at(u"2025-03-14 09:26:53"), at(u"2025-03-14 09:26:53"));
  // The earlier time has the larger month, day, hour, minute and second, so this holds only if the
  // year is compared first.
  EXPECT_LT(at(u"2024-12-31 23:59:59"), at(u"2025-01-01 00:00:00"));
}

}  // namespace
