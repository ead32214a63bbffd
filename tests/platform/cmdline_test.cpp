/*
 * Checks command line splitting and quoting in three ways: against tables of expected words,
 * against each other, and against a real child process. LaterWordCases feeds both the direct split
 * test and the child test, so a row added there has to hold for SplitCommandLine and for the argv
 * the child receives. The program name follows other rules than the later words and has a table of
 * its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cmdline.h"
#include "platform/utf.h"
#include "tests/platform/platform_test_helpers.h"
#include "tests/support/lines.h"

namespace platform_tests {
namespace {

using Words = std::vector<std::u16string>;

// In LaterWordCases, line and words leave out the program name, which the tests put in front; in
// the program name test they hold the whole command line and its full result.
struct SplitCase {
  const char* what;
  std::u16string line;
  Words words;
};

// The words after the program name, as the C runtime splits them.
const std::vector<SplitCase>& LaterWordCases() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const std::vector<SplitCase> cases = {
      {"runs of spaces make no empty word", u"a  b   c", {u"a", u"b", u"c"}},
      {"tabs separate like spaces", u"a\t\tb \t c", {u"a", u"b", u"c"}},
      {"trailing blanks make no word", u"a   ", {u"a"}},
      {"quotes keep spaces", u"\"a b\" c", {u"a b", u"c"}},
      {"quotes may start mid-word", u"a\"b c\"d", {u"ab cd"}},
      {"empty quotes are an empty word", u"\"\" x \"\"", {u"", u"x", u""}},
      {"\"\" inside quotes is a literal quote", u"\"a\"\"b\" c", {u"a\"b", u"c"}},
      {"backslash-quote is a literal quote", u"a\\\"b", {u"a\"b"}},
      {"two backslashes before a quote give one, the quote acts", u"a\\\\\"b c\"", {u"a\\b c"}},
      {"three backslashes before a quote give one and a quote", u"a\\\\\\\"b", {u"a\\\"b"}},
      {"backslashes elsewhere are literal", u"a\\\\b c\\", {u"a\\\\b", u"c\\"}},
      {"a trailing backslash in quotes stays", u"\"c:\\dir\\\\\" x", {u"c:\\dir\\", u"x"}},
      {"an unterminated quote runs to the end", u"\"open word  here", {u"open word  here"}},
  };
  return cases;
}

TEST(SplitCommandLine, LaterWordsFollowTheRuntimeRules) {
  for (const SplitCase& c : LaterWordCases()) {
    Words expected{u"prog"};
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(SplitCommandLine(u"prog " + c.line), expected) << c.what;
  }
}

TEST(SplitCommandLine, ProgramNameKeepsBackslashesAndDropsQuotes) {
  const std::vector<SplitCase> cases = {
      {"plain", u"prog.exe a", {u"prog.exe", u"a"}},
      {"quoted with spaces", u"\"C:\\Program Files\\x.exe\" a", {u"C:\\Program Files\\x.exe", u"a"}},
      {"backslashes are literal", u"C:\\dir\\x.exe \"y\\\\\"", {u"C:\\dir\\x.exe", u"y\\"}},
      {"a backslash before a quote does not escape it", u"\"C:\\dir\\\" a", {u"C:\\dir\\", u"a"}},
      {"tab ends it", u"prog\ta", {u"prog", u"a"}},
      {"quotes toggle inside it", u"\"C:\\a b\"\\x.exe y", {u"C:\\a b\\x.exe", u"y"}},
      {"alone", u"prog", {u"prog"}},
  };
  for (const SplitCase& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.what;
  // An empty line gives no words at all, not one empty program name.
  EXPECT_TRUE(SplitCommandLine(u"").empty());
}

TEST(QuoteArgument, LeavesPlainWordsAlone) {
  EXPECT_EQ(QuoteArgument(u"plain"), u"plain");
  EXPECT_EQ(QuoteArgument(u"-o:disk_results_SATA_0.xml"), u"-o:disk_results_SATA_0.xml");
  // Without a blank or a quote the word stays bare, and its last backslash needs no doubling
  // because no quote follows it.
  EXPECT_EQ(QuoteArgument(u"c:\\dir\\"), u"c:\\dir\\");
  // An empty argument has to become a pair of quotes, or it would vanish between the blanks.
  EXPECT_EQ(QuoteArgument(u""), u"\"\"");
  // The last backslash is doubled because a single one would escape the closing quote and let the
  // argument run on into the next.
  EXPECT_EQ(QuoteArgument(u"a b\\"), u"\"a b\\\\\"");
  EXPECT_EQ(QuoteArgument(u"say \"hi\""), u"\"say \\\"hi\\\"\"");
}

TEST(QuoteArgument, RoundTripsThroughSplitCommandLine) {
  const Words words = {
      u"",           u"plain",      u"two words",   u"tab\there",   u"quote\"inside", u"\"",
      u"\"\"",       u"trail\\",    u"trail\\\\",   u"with space\\", u"back\\\"quote", u"\\\\server\\share\\",
      u"a\\\\\\\"b", u" leading",   u"trailing ",   u"\\",          u"\\\"",          u"x\"\"y z",
  };
  std::u16string line = u"prog";
  // All words share one line, so a word quoted wrongly also spoils the split of those after it.
  for (const auto& word : words) line += u" " + QuoteArgument(word);
  Words expected{u"prog"};
  expected.insert(expected.end(), words.begin(), words.end());
  EXPECT_EQ(SplitCommandLine(line), expected) << ToUtf8(line);
}

// What a real child gets as argv for the same command lines.
class ChildArguments : public PlatformTest {};

TEST_F(ChildArguments, MatchSplitCommandLine) {
  for (const SplitCase& c : LaterWordCases()) {
    std::u16string line = ChildCommand(u"args " + c.line);
    testing_support::ChildRun run = testing_support::RunAndCapture(line);
    // Stops here if the child did not start, since its exit code and output would mean nothing.
    ASSERT_TRUE(run.started) << "error " << run.startError;
    EXPECT_EQ(run.exitCode, 0u) << c.what;

    // The child prints one bracketed argument per line, which makes empty words and outer blanks
    // visible. The first is the program name that ChildCommand put into the line, the second the
    // word that selects this mode.
    std::vector<std::string> expected{"[" + ToUtf8(SplitCommandLine(line)[0]) + "]", "[args]"};
    for (const auto& word : c.words) expected.push_back("[" + ToUtf8(word) + "]");
    EXPECT_EQ(testing_support::SplitLines(run.output), expected) << c.what;
  }
}

}  // namespace
}  // namespace platform_tests
