// The degraded-link rule on single messages, and the judgement of whole
// results files.
#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "raid/degraded_link.h"

namespace {

// A message and the verdict expected for it. The name also becomes part of the test's name, so it
// may hold only letters, digits and underscores and must not repeat.
struct MessageCase {
  const char* name;
  std::string message;
  bool degraded;
};

void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

// Taken together, the cases pin this rule: the message holds a "/" and the exact text "Link
// Degraded" anywhere, and the sixth word after the first ")" begins with 0104. Words are split at
// spaces only, blank pieces are skipped, and the counting stops at the next ")".
class DegradedLinkRule : public ::testing::TestWithParam<MessageCase> {};

TEST_P(DegradedLinkRule, JudgesTheMessage) {
  EXPECT_EQ(raid::ReportsDegradedLink(GetParam().message), GetParam().degraded) << GetParam().message;
}

// After the first ")" the words are link, speed, and, width, now, 0104, so the sixth one matches.
// The text holds no "<" or "&", which lets the tests below put it into XML without escaping.
const std::string kDegraded = "PCIe link (0000:03:00.0) link speed and width now 0104 capable 0304 / Link Degraded";

// Most cases change one thing in a message that would otherwise match. In "(x) a \t b c d e 0104"
// the lone tab would make 0104 the seventh piece if it counted. In "(x) (y) a b c d e 0104" the
// part ends at the second ")", so it holds just "(y". The value 01040x4 matches by its first four
// characters, while 010 is too short to match.
INSTANTIATE_TEST_SUITE_P(
    Messages, DegradedLinkRule,
    ::testing::Values(
        MessageCase{.name = "Degraded", .message = kDegraded, .degraded = true},
        MessageCase{.name = "WithoutSlash",
                    .message = "PCIe link (0000:03:00.0) link speed and width now 0104 capable 0304 Link Degraded",
                    .degraded = false},
        MessageCase{.name = "WithoutLinkDegraded",
                    .message = "PCIe link (0000:03:00.0) link speed and width now 0104 capable 0304 / Link Up",
                    .degraded = false},
        MessageCase{.name = "LinkDegradedInOtherCase",
                    .message = "PCIe link (0000:03:00.0) link speed and width now 0104 capable 0304 / link degraded",
                    .degraded = false},
        MessageCase{.name = "WithoutParenthesis",
                    .message = "PCIe link 0000:03:00.0 link speed and width now 0104 capable / Link Degraded",
                    .degraded = false},
        MessageCase{.name = "SlashAndLinkDegradedBeforeTheParenthesis",
                    .message = "Link Degraded / (x) a b c d e 0104",
                    .degraded = true},
        // Runs of spaces make blank pieces, which do not count.
        MessageCase{.name = "SeveralSpaces",
                    .message = "PCIe link (x)    link   speed  and   width now     0104 capable / Link Degraded",
                    .degraded = true},
        // A tab separates nothing: "link\tspeed" is one word, so 0104 is fifth.
        MessageCase{.name = "TabJoinsWords",
                    .message = "PCIe link (x) link\tspeed and width now 0104 extra / Link Degraded",
                    .degraded = false},
        MessageCase{
            .name = "TabOnlyPieceIsBlank", .message = "(x) a \t b c d e 0104 / Link Degraded", .degraded = true},
        MessageCase{.name = "SixthWord0105",
                    .message = "PCIe link (x) link speed and width now 0105 capable 0304 / Link Degraded",
                    .degraded = false},
        MessageCase{.name = "SixthWord0204",
                    .message = "PCIe link (x) link speed and width now 0204 capable 0304 / Link Degraded",
                    .degraded = false},
        MessageCase{
            .name = "SixthWordLongerThanFour", .message = "(x) a b c d e 01040x4 / Link Degraded", .degraded = true},
        MessageCase{.name = "SixthWordOfThree", .message = "(x) a b c d e 010 / Link Degraded", .degraded = false},
        MessageCase{.name = "SixthWordOfTwo", .message = "(x) a b c d e 01 / Link Degraded", .degraded = false},
        MessageCase{.name = "FiveWordsOnly", .message = "(x) a b c d e / Link Degraded", .degraded = false},
        MessageCase{.name = "OnlyTheSixthCounts", .message = "(x) a b c d e f 0104 / Link Degraded", .degraded = false},
        // The part ends at the next ")".
        MessageCase{.name = "PartEndsAtTheNextParenthesis",
                    .message = "(x) a b c d e) 0104 / Link Degraded",
                    .degraded = false},
        MessageCase{.name = "SixthWordBeforeTheNextParenthesis",
                    .message = "(x) a b c d e 0104) tail / Link Degraded",
                    .degraded = true},
        MessageCase{.name = "OnlyTheFirstParenthesisOpensThePart",
                    .message = "(x) (y) a b c d e 0104 / Link Degraded",
                    .degraded = false},
        MessageCase{.name = "BlankPart", .message = "(x)   ) a b c d e 0104 / Link Degraded", .degraded = false},
        MessageCase{.name = "EmptyPart", .message = "(x)", .degraded = false},
        MessageCase{.name = "Empty", .message = "", .degraded = false}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

// Child elements and CDATA add their text in place, so a message split by markup reads as one. In
// the nested case the outer text has only three words between its first and second ")":
// healthyPCIe, link and (0000:03:00.0. The outer Msg therefore does not match, and the result must
// come from the inner one.
TEST(ResultsJudgement, ExaminesMsgElementsAtAnyDepthByTheirWholeText) {
  EXPECT_TRUE(raid::ResultsReportDegradedLink("<R><A><B><C><Msg>" + kDegraded + "</Msg></C></B></A></R>"));
  // The text of elements inside a Msg is part of its text.
  EXPECT_TRUE(raid::ResultsReportDegradedLink(
      "<R><Msg>PCIe link (0000:03:00.0) link speed <b>and width</b> now <i>0104</i> capable / Link "
      "<![CDATA[Degraded]]></Msg></R>"));
  // A Msg inside a Msg is examined on its own too.
  EXPECT_TRUE(raid::ResultsReportDegradedLink("<R><Msg>(y) healthy<Msg>" + kDegraded + "</Msg></Msg></R>"));
  // A healthy message does not end the search; one degraded message among several is enough.
  EXPECT_TRUE(raid::ResultsReportDegradedLink("<R><Msg>fine</Msg><Msg>" + kDegraded + "</Msg></R>"));
}

// Each file carries the degraded text where it must not count: in an element with a longer name,
// in one that differs only in letter case, and in an attribute. A file without any Msg is a plain
// "no", not an error.
TEST(ResultsJudgement, ReadsNothingButMsgTexts) {
  EXPECT_FALSE(raid::ResultsReportDegradedLink("<R><Message>" + kDegraded + "</Message></R>"));
  EXPECT_FALSE(raid::ResultsReportDegradedLink("<R><msg>" + kDegraded + "</msg></R>"));
  EXPECT_FALSE(raid::ResultsReportDegradedLink("<R><Msg text=\"" + kDegraded + "\"/></R>"));
  EXPECT_FALSE(raid::ResultsReportDegradedLink("<R/>"));
}

TEST(ResultsJudgement, RaisesAnXmlErrorForATextThatIsNotWellFormed) {
  // The texts are an element left open, an empty text, a text without markup, and an end tag that
  // differs from its start tag in letter case, which XML treats as another name.
  for (const std::string& text : {std::string("<R><Msg>") + kDegraded, std::string(""), std::string("not xml"),
                                 std::string("<R><Msg>a</msg></R>")}) {
    try {
      raid::ResultsReportDegradedLink(text);
      // Reached only if the call returned. It records the failure and lets the loop go on to the
      // remaining texts.
      ADD_FAILURE() << "no error for \"" << text << "\"";
    } catch (const platform::PlatformError& error) {
      EXPECT_EQ(error.kind(), platform::PlatformError::Kind::Xml);
      // The call receives only the text, so the file name in the message has to come from the
      // function under test.
      EXPECT_NE(error.message().find("pcie_results.xml"), std::string::npos) << error.message();
    }
  }
}

}  // namespace
