// Reading a log as lines: byte-order marks and the three line ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wrapper/text_lines.h"

namespace {

using namespace std::string_view_literals;

std::vector<std::u16string> Lines(std::string_view bytes) {
  const std::u16string text = StorageDiag::DecodeText(bytes);
  StorageDiag::LineReader reader(text);
  std::vector<std::u16string> lines;
  while (auto line = reader.Next()) lines.emplace_back(*line);
  return lines;
}

using Lines16 = std::vector<std::u16string>;

TEST(TextLines, LineEndsAreCrLfCrOrLf) {
  EXPECT_EQ(Lines("a\r\nb\rc\nd"), (Lines16{u"a", u"b", u"c", u"d"}));
  EXPECT_EQ(Lines("a\n\nb\r\n"), (Lines16{u"a", u"", u"b"}));
  EXPECT_EQ(Lines("a\r\r\n"), (Lines16{u"a", u""}));
  EXPECT_EQ(Lines(""), Lines16{});
  EXPECT_EQ(Lines("\n"), (Lines16{u""}));
}

TEST(TextLines, TheByteOrderMarkChoosesTheEncoding) {
  EXPECT_EQ(Lines("\xEF\xBB\xBFID[5]\r\n"), (Lines16{u"ID[5]"}));
  EXPECT_EQ(Lines("\xFF\xFEI\0D\0\r\0\n\0x\0"sv), (Lines16{u"ID", u"x"}));
  EXPECT_EQ(Lines("\xFE\xFF\0I\0D\0\n"sv), (Lines16{u"ID"}));
  EXPECT_EQ(Lines("\xFF\xFE\0\0I\0\0\0\n\0\0\0"sv), (Lines16{u"I"}));
  EXPECT_EQ(Lines("\0\0\xFE\xFF\0\x01\xF6\0"sv), (Lines16{u"\U0001F600"}));
  // Without a mark: UTF-8, broken sequences replaced.
  EXPECT_EQ(Lines("\xC3\xA9\xFF"), (Lines16{u"\u00E9\uFFFD"}));
  // An odd byte at the end of UTF-16 text.
  EXPECT_EQ(Lines("\xFF\xFEx\0y"sv), (Lines16{u"x\uFFFD"}));
}

}  // namespace
