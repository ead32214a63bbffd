// The progress matcher against std::regex, the behaviour it must reproduce,
// and the reading of the captured value against std::stoi.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <regex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/progress_match.h"
#include "tests/support/stoi_oracle.h"

namespace {

using Diagnostic::FindProgressCapture;
using Diagnostic::FindProgressCapturePlain;
using Diagnostic::ReadProgressValue;
using testing_support::StoiValue;

// std::regex recurses about once per byte of the line it scans, with a few
// hundred bytes of stack each time; lines up to this length stay far below
// any thread's stack, also under the sanitizers and under wine.
constexpr std::size_t kOracleLineLimit = 512;

// Where the capture lies in the piece: offset and length.
struct Span {
  // Counted in bytes from the start of the whole piece, not of the line the match is on.
  std::size_t offset;
  std::size_t length;
  // Also makes optional spans comparable: two missing matches are equal, while an empty capture
  // (length 0) differs from no match.
  bool operator==(const Span&) const = default;
};

// The dot stops at line ends, so a match stays within one line, and the search takes the first
// line that has one. The leading greedy part runs to the last opening tag that still has a closing
// tag after it, and the greedy group runs to the last closing tag. With two pairs on a line
// holding 1 and 2, the first pair takes 20 bytes and the second opening tag 9, so the result is
// offset 29, length 1.
std::optional<Span> RegexCapture(const std::string& piece) {
  static const std::regex pattern(".*<percent>(.*)</percent>");
  std::smatch match;
  if (!std::regex_search(piece, match, pattern)) return std::nullopt;
  return Span{static_cast<std::size_t>(match.position(1)), static_cast<std::size_t>(match.length(1))};
}

using Matcher = std::optional<std::string_view> (*)(std::string_view);

// Turns the returned view into an offset by subtracting the start of the piece. That is only
// meaningful because the matchers return a view into the piece they were given, not into a copy.
std::optional<Span> MatcherCapture(const std::string& piece, Matcher matcher = FindProgressCapture) {
  std::optional<std::string_view> capture = matcher(piece);
  if (!capture) return std::nullopt;
  return Span{static_cast<std::size_t>(capture->data() - piece.data()), capture->size()};
}

// Makes a piece readable in a failure message. Backslashes are doubled so that a real line end and
// a literal backslash followed by n look different.
std::string Visible(std::string_view text) {
  std::string out;
  for (char c : text) {
    // Where char is signed, 0xff would reach the hex format as -1 and print as ffffffff.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (byte < 0x20 || byte >= 0x7f) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

std::string Describe(const std::optional<Span>& span) {
  if (!span) return "no match";
  return "capture at " + std::to_string(span->offset) + ", " + std::to_string(span->length) + " bytes";
}

// Measures the longest stretch without CR or LF, the two bytes that stop the pattern's dot,
// because that stretch governs how deep std::regex recurses. A last line without a line end counts
// too: "ab", LF, "cde" gives 3.
std::size_t LongestLine(std::string_view piece) {
  std::size_t longest = 0;
  std::size_t current = 0;
  for (char c : piece) {
    current = (c == '\n' || c == '\r') ? 0 : current + 1;
    if (current > longest) longest = current;
  }
  return longest;
}

// Checks both matchers against std::regex on every piece; reports the
// first few disagreements in full.
void ExpectAgreement(const std::vector<std::string>& pieces) {
  // Counts every disagreement, though only the first five are printed: the increment below runs
  // before the comparison with 5. A piece on which both matchers are wrong counts twice.
  int reported = 0;
  for (const std::string& piece : pieces) {
    // Must stand before the regex call, which could otherwise exhaust the stack. A failure leaves
    // this function at once, so the remaining pieces go unchecked.
    ASSERT_LE(LongestLine(piece), kOracleLineLimit) << "a piece too long for the oracle";
    const std::optional<Span> expected = RegexCapture(piece);
    // The plain matcher is held to the regex as well, because a later test uses it as the
    // reference on pieces too long for std::regex.
    for (const auto& [name, matcher] : {std::pair<const char*, Matcher>{"the matcher", FindProgressCapture},
                                        std::pair<const char*, Matcher>{"the plain matcher", FindProgressCapturePlain}}) {
      const std::optional<Span> actual = MatcherCapture(piece, matcher);
      if (expected != actual && reported++ < 5) {
        ADD_FAILURE() << "piece \"" << Visible(piece) << "\": std::regex gives " << Describe(expected) << ", "
                      << name << " " << Describe(actual);
      }
    }
  }
  EXPECT_EQ(reported, 0) << "pieces on which a matcher and std::regex disagree";
}

// Fragments that engine output, and damaged engine output, is made of.
const std::vector<std::string> kFragments = {
    "<percent>", "<percent>", "<percent>", "</percent>", "</percent>", "</percent>", "<perc", "ent>", "</",
    "</perc", "percent>", "<", ">", "/", "%", "0", "1", "4", "7", "9", "42", "100", "2147483648", "+", "-",
    " ", " ", "\t", "\v", "\f", "\r", "\n", "\r\n", "a", "x", "Progress: ", "<percent", "</percent",
    std::string(1, '\0'), "\xff", "\x85",
};

// Joins 0 to 24 fragments. The longest fragment has 10 bytes, so a piece has at most 240 and stays
// under the 512-byte limit even without a line end. Whole tags are listed three times among the
// fragments, which makes complete pairs more frequent.
std::string ShortPiece(std::mt19937& rng) {
  std::uniform_int_distribution<int> count(0, 24);
  std::uniform_int_distribution<std::size_t> pick(0, kFragments.size() - 1);
  std::string piece;
  for (int n = count(rng); n > 0; --n) piece += kFragments[pick(rng)];
  return piece;
}

// A line of up to `size` bytes that is mostly text without tags, with a few
// fragments strewn in; sometimes broken once or twice.
std::string LongLine(std::mt19937& rng, std::size_t size) {
  // Holds digits, a slash and a closing bracket but no opening bracket, so filler alone can never
  // form a tag.
  static const std::string filler = "abcxyz 0123456789+-%\t/>";
  std::uniform_int_distribution<std::size_t> fillerPick(0, filler.size() - 1);
  std::uniform_int_distribution<std::size_t> fragmentPick(0, kFragments.size() - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::string piece;
  while (piece.size() < size) {
    // Of 100 rolls, 0 to 2 add a random fragment, 3 an opening tag, 4 a closing tag, and the other
    // 95 a single filler byte.
    const int roll = percent(rng);
    if (roll < 3) {
      piece += kFragments[fragmentPick(rng)];
    } else if (roll == 3) {
      piece += "<percent>";
    } else if (roll == 4) {
      piece += "</percent>";
    } else {
      piece += filler[fillerPick(rng)];
    }
  }
  // The last addition may overshoot, so the line is cut to the exact size, possibly in the middle
  // of a tag. It never needs padding.
  piece.resize(size);
  return piece;
}

TEST(ProgressCapture, AgreesWithStdRegexOnShortPieces) {
  // Fixed seeds, here and below, make a failing piece come back on the next run.
  std::mt19937 rng(20240611);
  std::vector<std::string> pieces;
  for (int n = 0; n < 40000; ++n) pieces.push_back(ShortPiece(rng));
  ExpectAgreement(pieces);
}

TEST(ProgressCapture, AgreesWithStdRegexOnLongLines) {
  std::mt19937 rng(7);
  // The upper bound is the oracle's own limit, so even a line that happens to get no line end
  // passes the length check.
  std::uniform_int_distribution<std::size_t> size(kOracleLineLimit / 2, kOracleLineLimit);
  std::vector<std::string> pieces;
  for (int n = 0; n < 200; ++n) pieces.push_back(LongLine(rng, size(rng)));
  ExpectAgreement(pieces);
}

TEST(ProgressCapture, AgreesWithStdRegexOnFullPiecesOfShortLines) {
  // A full read of 4096 bytes; its lines are short, which keeps std::regex
  // both shallow and quick.
  std::mt19937 rng(99);
  std::vector<std::string> pieces;
  for (int n = 0; n < 20; ++n) {
    std::string piece;
    while (piece.size() < 4096) piece += ShortPiece(rng) + (n % 2 == 0 ? "\n" : "\r\n");
    // Cuts wherever byte 4096 falls, so a piece may end inside a tag or between CR and LF.
    piece.resize(4096);
    pieces.push_back(piece);
  }
  ExpectAgreement(pieces);
}

TEST(ProgressCapture, AgreesWithStdRegexOnEveryByteValue) {
  // Only LF and CR end a line for std::regex; every other byte, NUL and the
  // bytes above 0x7f included, is an ordinary character.
  std::vector<std::string> pieces;
  for (int value = 0; value < 256; ++value) {
    // Built by count, because a NUL in a plain C string would end it.
    const std::string byte(1, static_cast<char>(value));
    pieces.push_back("<percent>" + byte + "</percent>");
    pieces.push_back("<percent>1" + byte + "</percent>");
    // Tells line ends from other bytes: after LF or CR the first line wins and the capture is 1,
    // while with any other byte both pairs share a line and the last one gives 2.
    pieces.push_back("<percent>1</percent>" + byte + "<percent>2</percent>");
    // The capture is 3 in either case, by different routes: a line end splits the first pair, and
    // any other byte leaves one line whose last pair counts.
    pieces.push_back("<percent>1" + byte + "2</percent>" + byte + "<percent>3</percent>");
  }
  ExpectAgreement(pieces);
}

// The vector search looks at 16 bytes at a time and at bytes up to 9 past
// them: tags, broken tags and line ends at every offset across two block
// boundaries, with every length of text after them.
TEST(ProgressCapture, AgreesWithStdRegexAcrossBlockBoundaries) {
  // Besides whole tags the list has near-tags, such as one with the right length, first two bytes
  // and last byte but the wrong middle, which a search that compared only the outline would
  // accept.
  const std::vector<std::string> bodies = {
      "<percent>42</percent>",
      "<percent></percent>",
      "</percent><percent>5</percent>",
      "<percent><percent>7</percent>x</percent>",
      "<percent>1\n</percent>",
      "<percent>1\r\n<percent>2</percent>",
      "<percent>3</perc",
      "<percent>3</percent",
      "<percen>3</percent>",
      "<pxxxxxx>3</xxxxxxx>",
      "<percent>9</percent>\n<percent>8</percent>",
      "</percent>\n<percent>",
      "<<percent>>4<</percent>>",
  };
  std::vector<std::string> pieces;
  for (const std::string& body : bodies) {
    // Leads of 0 to 40 put the start of each body at every position of a 16-byte block, and trails
    // of 0 to 20 vary how many bytes remain after it. The 13 bodies give 33306 pieces.
    for (std::size_t lead = 0; lead <= 40; ++lead) {
      for (std::size_t trail = 0; trail <= 20; ++trail) {
        pieces.push_back(std::string(lead, 'x') + body + std::string(trail, 'y'));
        // Pads with the tags' own bracket bytes, so that false candidates lie right against the
        // real ones.
        pieces.push_back(std::string(lead, '<') + body + std::string(trail, '>'));
        // The line end takes the last place of the lead, which keeps the body at the same offset.
        // A lead of 0 has no room for it, and the unsigned subtraction would wrap.
        if (lead > 0) pieces.push_back(std::string(lead - 1, 'x') + "\n" + body + std::string(trail, '\r'));
      }
    }
  }
  ExpectAgreement(pieces);
}

// Random pieces of every length from 0 to 64 bytes, from small alphabets
// whose bytes form tags and near-tags often.
TEST(ProgressCapture, AgreesWithStdRegexOnEveryShortLength) {
  const std::vector<std::string> alphabets = {"<p/\r", "<p/>\r", "<percnt/>\n", "<percent>/\r\n42 "};
  std::mt19937 rng(4096);
  std::vector<std::string> pieces;
  // Each length gets 60 pieces from each of the four alphabets and 60 from the fragments, so 300
  // per length and 19500 in all. Length 0 is the empty piece.
  for (std::size_t length = 0; length <= 64; ++length) {
    for (const std::string& alphabet : alphabets) {
      std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
      for (int n = 0; n < 60; ++n) {
        std::string piece;
        for (std::size_t i = 0; i < length; ++i) piece += alphabet[pick(rng)];
        pieces.push_back(piece);
      }
    }
    for (int n = 0; n < 60; ++n) {
      std::string piece;
      while (piece.size() < length) piece += ShortPiece(rng);
      // Cuts the joined fragments to the wanted length, which often leaves a tag broken at the
      // very end of the piece.
      piece.resize(length);
      pieces.push_back(piece);
    }
  }
  ExpectAgreement(pieces);
}

// Full 4096-byte pieces with long lines are beyond std::regex's stack, so
// there the vector search is checked against the plain matcher, which the
// tests above check against std::regex.
TEST(ProgressCapture, AgreesWithThePlainMatcherOnFullPieces) {
  std::mt19937 rng(17);
  std::vector<std::string> pieces;
  for (const std::string alphabet : {"<p/\r", "<p/>\n", "<percnt/>\r", "ab <>\n"}) {
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (int n = 0; n < 50; ++n) {
      std::string piece;
      while (piece.size() < 4096) piece += alphabet[pick(rng)];
      // No cut is needed here: bytes are added one at a time, so the loop stops at exactly 4096.
      pieces.push_back(piece);
    }
  }
  for (int n = 0; n < 200; ++n) {
    std::string piece;
    while (piece.size() < 4096) piece += kFragments[std::uniform_int_distribution<std::size_t>(0, kFragments.size() - 1)(rng)];
    piece.resize(4096);
    pieces.push_back(piece);
    // A line this long may hold no line end for thousands of bytes, far over the limit that
    // ExpectAgreement asserts, so these pieces must not be passed to it.
    pieces.push_back(LongLine(rng, 4096));
  }
  // An opening tag, a line end, then a closing tag: past that the answer
  // comes from the one pass over the lines, here fed with lines that hold
  // one tag or several, matches late or none, across every block offset.
  const std::vector<std::string_view> lineUnits = {"<percent>1\n", "</percent>\r", "x</percent>y</percent>",
                                                   "<percent><percent>", "<percent>5</percent>", "<percent",
                                                   "</percent", "\r\n", "ab", "<"};
  for (int n = 0; n < 400; ++n) {
    // The 0 to 15 spaces shift what follows through every offset of a block. Neither of the two
    // prefix lines can match, as one has only the opening tag and the other only the closing one.
    std::string piece = std::string(static_cast<std::size_t>(n % 16), ' ') + "<percent>\n</percent>\n";
    std::uniform_int_distribution<std::size_t> pick(0, lineUnits.size() - 1);
    // Even rounds fill a whole read; odd rounds give lengths from 65 to 463, so the end of the
    // piece falls at varying places in a block.
    const std::size_t size = n % 2 == 0 ? 4096 : 64 + static_cast<std::size_t>(n);
    while (piece.size() < size) piece += lineUnits[pick(rng)];
    piece.resize(size);
    pieces.push_back(piece);
  }
  int reported = 0;
  for (const std::string& piece : pieces) {
    // The plain matcher is the reference here, so a mistake shared by both would not show in this
    // test.
    const std::optional<Span> expected = MatcherCapture(piece, FindProgressCapturePlain);
    const std::optional<Span> actual = MatcherCapture(piece, FindProgressCapture);
    if (expected != actual && reported++ < 5) {
      ADD_FAILURE() << "piece \"" << Visible(piece) << "\": the plain matcher gives " << Describe(expected)
                    << ", the matcher " << Describe(actual);
    }
  }
  EXPECT_EQ(reported, 0);
}

struct CaptureCase {
  const char* name;
  std::string piece;
  // No value means no match at all; an empty string means a pair of tags with nothing between
  // them.
  std::optional<std::string> capture;
};

std::string Repeat(std::string_view text, std::size_t times) {
  std::string out;
  for (std::size_t n = 0; n < times; ++n) out += text;
  return out;
}

TEST(ProgressCapture, GivesTheCaptureOfHandPickedPieces) {
  // The full-piece rows are sized to the 4096-byte read: 4076 + 9 + 1 + 10, 9 + 4077 + 10, and 454
  // * 9 + 10 all give 4096, while 455 opening tags give 4095. With 408 closing tags the last one
  // ends the match, so the other 407 are the capture. The NUL row passes its length of 20, since
  // the literal would otherwise end at the NUL.
  const std::vector<CaptureCase> cases = {
      {"plain value", "<percent>42</percent>", "42"},
      {"engine line", "Progress: <percent> 42%</percent>\r\n", " 42%"},
      {"empty piece", "", std::nullopt},
      {"no tags", "self-test running\n", std::nullopt},
      {"empty capture", "<percent></percent>", ""},
      {"last of two values on a line", "<percent>1</percent><percent>2</percent>", "2"},
      {"last closing tag of the line", "<percent>1</percent>x</percent>", "1</percent>x"},
      {"last opening tag before the close", "<percent><percent>5</percent>", "5"},
      {"opening tag after the last close", "<percent>7</percent><percent>8", "7"},
      {"close before open only", "</percent><percent>5", std::nullopt},
      {"stray close first", "</percent><percent>5</percent>", "5"},
      {"first matching line wins", "<percent>4</percent>\n<percent>5</percent>", "4"},
      {"LF splits the pair", "<percent>4\n5</percent>", std::nullopt},
      {"CR splits the pair", "<percent>4\r5</percent>", std::nullopt},
      {"next line after an open without close", "<percent>1\n</percent><percent>2</percent>", "2"},
      {"line without open is skipped", "<percent>1\r</percent>x\n<percent>3</percent>", "3"},
      {"tag broken by a line end", "<percent>3</perc\nent>", std::nullopt},
      {"tag names are case-sensitive", "<Percent>3</percent>", std::nullopt},
      {"text before the tag", "ab<percent>5</percent>", "5"},
      {"NUL is an ordinary byte", std::string("<percent>\0</percent>", 20), std::string(1, '\0')},
      {"value at the end of a full piece", std::string(4076, 'a') + "<percent>5</percent>", "5"},
      {"full piece of one long value", "<percent>" + std::string(4077, '7') + "</percent>", std::string(4077, '7')},
      {"full piece of opening tags, one close", Repeat("<percent>", 454) + "</percent>", ""},
      {"full piece of opening tags only", Repeat("<percent>", 455), std::nullopt},
      {"full piece of closing tags", "<percent>" + Repeat("</percent>", 408), Repeat("</percent>", 407)},
      {"full piece, no line end, no tag", std::string(4096, 'x'), std::nullopt},
  };
  for (const CaptureCase& c : cases) {
    for (const Matcher matcher : {FindProgressCapture, FindProgressCapturePlain}) {
      std::optional<std::string_view> capture = matcher(c.piece);
      std::optional<std::string> actual;
      // Copies the text only when there is a capture, so that no match and an empty capture stay
      // distinct in the comparison.
      if (capture) actual = std::string(*capture);
      EXPECT_EQ(actual, c.capture) << c.name << (matcher == FindProgressCapture ? "" : " (plain)");
    }
  }
}

TEST(ProgressCapture, ViewsThePieceItself) {
  const std::string piece = "x<percent>12</percent>";
  std::optional<std::string_view> capture = FindProgressCapture(piece);
  ASSERT_TRUE(capture);
  // One byte of text and nine of the opening tag come first, so the capture starts at offset 10.
  // Since it points into the piece, it is valid only as long as the piece is.
  EXPECT_EQ(capture->data(), piece.data() + 10);
}

TEST(ProgressValue, ReadsTheTableOfCaptures) {
  struct ValueCase {
    std::string text;
    // Empty when the text has no number at its start or the number does not fit in 32 signed bits.
    std::optional<std::int32_t> value;
  };
  // Leading white space and one sign are accepted, and whatever follows the digits is ignored.
  // Overflow goes by value, not by digit count: 25 digits that are mostly leading zeros still read
  // as 42. Two literals are split before the 5 because the escape sequence would otherwise swallow
  // that digit.
  const std::vector<ValueCase> cases = {
      {.text = " 42%", .value = 42},
      {.text = "42", .value = 42},
      {.text = "+7", .value = 7},
      {.text = "-3", .value = -3},
      {.text = "0", .value = 0},
      {.text = "-0", .value = 0},
      {.text = "007", .value = 7},
      {.text = "100</percent>x", .value = 100},
      {.text = " \t\n\v\f\r12", .value = 12},
      {.text = "2147483647", .value = 2147483647},
      {.text = "-2147483648", .value = INT32_MIN},
      {.text = "2147483648", .value = std::nullopt},
      {.text = "-2147483649", .value = std::nullopt},
      {.text = "99999999999999999999999", .value = std::nullopt},
      {.text = "0000000000000000000000042", .value = 42},
      {.text = "", .value = std::nullopt},
      {.text = "   ", .value = std::nullopt},
      {.text = "abc", .value = std::nullopt},
      {.text = "%42", .value = std::nullopt},
      {.text = "+", .value = std::nullopt},
      {.text = "-", .value = std::nullopt},
      {.text = "+-5", .value = std::nullopt},
      {.text = "- 5", .value = std::nullopt},
      {.text = "\xa0" "5", .value = std::nullopt},
      {.text = std::string("\0" "5", 2), .value = std::nullopt},
  };
  for (const ValueCase& c : cases) {
    EXPECT_EQ(ReadProgressValue(c.text), c.value) << "text \"" << Visible(c.text) << "\"";
  }
}

TEST(ProgressValue, AgreesWithStoiOnGeneratedCaptures) {
  // Any byte before a digit, then random runs of signs, digits and spaces.
  std::vector<std::string> texts;
  for (int value = 0; value < 256; ++value) {
    // The first byte decides the outcome: a space gives 5, a minus sign -5, the digit 4 gives 45,
    // and a letter gives no value.
    texts.push_back(std::string(1, static_cast<char>(value)) + "5");
    // Here a second sign or a digit stands before the minus: the digit 4 gives 4, and a plus sign
    // gives no value.
    texts.push_back(std::string(1, static_cast<char>(value)) + "-5");
  }
  // The last three parts sit at the limit of 32 bits. For example, 214748364 followed by 1 still
  // fits, and followed by 9 it does not.
  const std::vector<std::string> parts = {" ",   "\t", "\n", "\v",         "\f",          "\r", "+",
                                          "-",   "0",  "1",  "9",          "42",          "x",  "%",
                                          "000", "<",  "214748364", "2147483647", "2147483648"};
  std::mt19937 rng(31);
  std::uniform_int_distribution<int> count(0, 6);
  std::uniform_int_distribution<std::size_t> pick(0, parts.size() - 1);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    // Between 0 and 6 parts are joined, so the empty text comes up as well.
    for (int k = count(rng); k > 0; --k) text += parts[pick(rng)];
    texts.push_back(text);
  }
  int reported = 0;
  for (const std::string& text : texts) {
    if (ReadProgressValue(text) != StoiValue(text) && reported++ < 5) {
      ADD_FAILURE() << "text \"" << Visible(text) << "\" reads differently from std::stoi";
    }
  }
  EXPECT_EQ(reported, 0);
}

}  // namespace
