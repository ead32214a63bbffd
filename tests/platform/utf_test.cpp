#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/utf.h"

namespace {

using platform::FromWide;
using platform::ToUtf16;
using platform::ToUtf8;
using platform::ToWide;

// One text in both encodings. For broken input the UTF-16 side is the expected repair, not an
// equal of the UTF-8 side.
struct WellFormed {
  const char* what;
  std::string utf8;
  std::u16string utf16;
};

TEST(Utf, WellFormedTextConvertsBothWays) {
  const std::vector<WellFormed> cases = {
      {"empty", "", u""},
      {"ASCII", "Storage - Short DST Test", u"Storage - Short DST Test"},
      {"two-byte", "Gr\xC3\xBC\xC3\x9F" "e", u"Gr\u00FC\u00DFe"},
      {"three-byte", "\xE2\x82\xAC 5", u"\u20AC 5"},
      {"four-byte (surrogate pair)", "\xF0\x9F\x92\xBE", u"\U0001F4BE"},
      {"embedded NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const WellFormed& c : cases) {
    EXPECT_EQ(ToUtf16(c.utf8), c.utf16) << c.what;
    EXPECT_EQ(ToUtf8(c.utf16), c.utf8) << c.what;
  }
}

// The number of U+FFFD follows the longest valid start of a sequence. E2 82 could still become a
// character, so the pair gives one. In E0 80 AF the 80 may not follow E0, so each of the three
// bytes gives its own. ED A0 80 gives three and F4 90 80 80 four for the same reason.
TEST(Utf, BrokenUtf8BecomesReplacementCharactersWithoutLosingTheRest) {
  const std::vector<WellFormed> cases = {
      {"lone continuation byte", "a\x80z", u"a\uFFFDz"},
      {"invalid byte", "a\xFFz", u"a\uFFFDz"},
      {"truncated three-byte sequence", "a\xE2\x82z", u"a\uFFFDz"},
      {"truncated at the end", "a\xF0\x9F\x92", u"a\uFFFD"},
      {"overlong form of '/'", "\xC0\xAFz", u"\uFFFD\uFFFDz"},
      {"overlong three-byte form", "\xE0\x80\xAFz", u"\uFFFD\uFFFD\uFFFDz"},
      {"encoded surrogate", "\xED\xA0\x80z", u"\uFFFD\uFFFD\uFFFDz"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80z", u"\uFFFD\uFFFD\uFFFD\uFFFDz"},
  };
  for (const WellFormed& c : cases) EXPECT_EQ(ToUtf16(c.utf8), c.utf16) << c.what;
}

TEST(Utf, UnpairedSurrogatesBecomeReplacementCharacters) {
  const std::u16string loneHigh{u'a', static_cast<char16_t>(0xD83D), u'z'};
  const std::u16string loneLow{u'a', static_cast<char16_t>(0xDCBE), u'z'};
  const std::u16string highAtEnd{u'a', static_cast<char16_t>(0xD83D)};
  EXPECT_EQ(ToUtf8(loneHigh), "a\xEF\xBF\xBDz");
  EXPECT_EQ(ToUtf8(loneLow), "a\xEF\xBF\xBDz");
  EXPECT_EQ(ToUtf8(highAtEnd), "a\xEF\xBF\xBD");
  EXPECT_EQ(FromWide(ToWide(loneHigh)), u"a\uFFFDz");
}

// A path's bytes survive the trip to UTF-16 and back, whatever they are:
// well-formed UTF-8 reads as ToUtf16 reads it, and each byte of anything
// else stands for itself, so a folder whose name is not UTF-8 can still be
// opened by the name that was listed.
TEST(Utf, PathBytesSurviveTheRoundTrip) {
  const std::vector<std::string> paths = {
      "", "/work/plain", "/work/Gr\xC3\xBC\xC3\x9F" "e", "/work/caf\xE9", "\xFF\xFE", "a\x80z", "a\xE2\x82z",
      "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\xF0\x9F\x92", "\xEF\xBF\xBD (a real U+FFFD)",
      "\xF0\x9F\x92\xBE\xFF",
  };
  for (const std::string& path : paths) {
    EXPECT_EQ(platform::PathBytes(platform::PathFromBytes(path)), path) << ::testing::PrintToString(path);
  }
  EXPECT_EQ(platform::PathFromBytes("/work/Gr\xC3\xBC\xC3\x9F" "e"), ToUtf16("/work/Gr\xC3\xBC\xC3\x9F" "e"));
  EXPECT_EQ(platform::PathFromBytes("caf\xE9"), (std::u16string{u'c', u'a', u'f', static_cast<char16_t>(0xDCE9)}));
  // Two names that differ stay two names.
  EXPECT_NE(platform::PathFromBytes("caf\xE9"), platform::PathFromBytes("caf\xEF\xBF\xBD"));
}

TEST(Utf, WideTextRoundTrips) {
  const std::u16string text = u"Disk \u00E9 \u20AC \U0001F4BE";
  EXPECT_EQ(FromWide(ToWide(text)), text);
  // One wide character per code point or per UTF-16 unit, as wchar_t is wide.
  std::wstring wide = ToWide(text);
  // The text has 11 UTF-16 units, two of them for the last character. A four-byte wchar_t holds
  // that pair as one, which leaves 10.
  EXPECT_EQ(wide.size(), sizeof(wchar_t) == 2 ? text.size() : text.size() - 1);
  EXPECT_EQ(ToWide(u"plain"), L"plain");
}

}  // namespace
