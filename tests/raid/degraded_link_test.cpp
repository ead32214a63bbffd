// The degraded-link rule on single messages, and the judgement of whole
// results files.
#include <gtest/gtest.h>

#include <string>

#include "platform/errors.h"
#include "raid/degraded_link.h"

namespace {

struct MessageCase {
  const char* name;
  std::string message;
  bool degraded;
};

void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

class DegradedLinkRule : public ::testing::TestWithParam<MessageCase> {};

TEST_P(DegradedLinkRule, JudgesTheMessage) {
  EXPECT_EQ(raid::ReportsDegradedLink(GetParam().message), GetParam().degraded) << GetParam().message;
}

const std::string kDegraded = "PCIe link (0000:03:00.0) link speed and width now 0104 capable 0304 / Link Degraded";

INSTANTIATE_TEST_SUITE_P(
    Messages, DegradedLinkRule,
    ::testing::Values(
        MessageCase{"Degraded", kDegraded, true},
        MessageCase{"WithoutSlash", "PCIe link (0000:03:00.0) link speed and width now 0104 capable 0304 Link Degraded",
                    false},
        MessageCase{"WithoutLinkDegraded", "PCIe link (0000:03:00.0) link speed and width now 0104 capable 0304 / Link Up",
                    false},
        MessageCase{"LinkDegradedInOtherCase",
                    "PCIe link (0000:03:00.0) link speed and width now 0104 capable 0304 / link degraded", false},
        MessageCase{"WithoutParenthesis", "PCIe link 0000:03:00.0 link speed and width now 0104 capable / Link Degraded",
                    false},
        MessageCase{"SlashAndLinkDegradedBeforeTheParenthesis", "Link Degraded / (x) a b c d e 0104", true},
        // Runs of spaces make blank pieces, which do not count.
        MessageCase{"SeveralSpaces", "PCIe link (x)    link   speed  and   width now     0104 capable / Link Degraded",
                    true},
        // A tab separates nothing: "link\tspeed" is one word, so 0104 is fifth.
        MessageCase{"TabJoinsWords", "PCIe link (x) link\tspeed and width now 0104 extra / Link Degraded", false},
        MessageCase{"TabOnlyPieceIsBlank", "(x) a \t b c d e 0104 / Link Degraded", true},
        MessageCase{"SixthWord0105", "PCIe link (x) link speed and width now 0105 capable 0304 / Link Degraded", false},
        MessageCase{"SixthWord0204", "PCIe link (x) link speed and width now 0204 capable 0304 / Link Degraded", false},
        MessageCase{"SixthWordLongerThanFour", "(x) a b c d e 01040x4 / Link Degraded", true},
        MessageCase{"SixthWordOfThree", "(x) a b c d e 010 / Link Degraded", false},
        MessageCase{"SixthWordOfTwo", "(x) a b c d e 01 / Link Degraded", false},
        MessageCase{"FiveWordsOnly", "(x) a b c d e / Link Degraded", false},
        MessageCase{"OnlyTheSixthCounts", "(x) a b c d e f 0104 / Link Degraded", false},
        // The part ends at the next ")".
        MessageCase{"PartEndsAtTheNextParenthesis", "(x) a b c d e) 0104 / Link Degraded", false},
        MessageCase{"SixthWordBeforeTheNextParenthesis", "(x) a b c d e 0104) tail / Link Degraded", true},
        MessageCase{"OnlyTheFirstParenthesisOpensThePart", "(x) (y) a b c d e 0104 / Link Degraded", false},
        MessageCase{"BlankPart", "(x)   ) a b c d e 0104 / Link Degraded", false},
        MessageCase{"EmptyPart", "(x)", false}, MessageCase{"Empty", "", false}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return std::string(info.param.name); });

TEST(ResultsJudgement, ExaminesMsgElementsAtAnyDepthByTheirWholeText) {
  EXPECT_TRUE(raid::ResultsReportDegradedLink("<R><A><B><C><Msg>" + kDegraded + "</Msg></C></B></A></R>"));
  // The text of elements inside a Msg is part of its text.
  EXPECT_TRUE(raid::ResultsReportDegradedLink(
      "<R><Msg>PCIe link (0000:03:00.0) link speed <b>and width</b> now <i>0104</i> capable / Link "
      "<![CDATA[Degraded]]></Msg></R>"));
  // A Msg inside a Msg is examined on its own too.
  EXPECT_TRUE(raid::ResultsReportDegradedLink("<R><Msg>(y) healthy<Msg>" + kDegraded + "</Msg></Msg></R>"));
  EXPECT_TRUE(raid::ResultsReportDegradedLink("<R><Msg>fine</Msg><Msg>" + kDegraded + "</Msg></R>"));
}

TEST(ResultsJudgement, ReadsNothingButMsgTexts) {
  EXPECT_FALSE(raid::ResultsReportDegradedLink("<R><Message>" + kDegraded + "</Message></R>"));
  EXPECT_FALSE(raid::ResultsReportDegradedLink("<R><msg>" + kDegraded + "</msg></R>"));
  EXPECT_FALSE(raid::ResultsReportDegradedLink("<R><Msg text=\"" + kDegraded + "\"/></R>"));
  EXPECT_FALSE(raid::ResultsReportDegradedLink("<R/>"));
}

TEST(ResultsJudgement, RaisesAnXmlErrorForATextThatIsNotWellFormed) {
  for (const std::string& text : {std::string("<R><Msg>") + kDegraded, std::string(""), std::string("not xml"),
                                 std::string("<R><Msg>a</msg></R>")}) {
    try {
      raid::ResultsReportDegradedLink(text);
      ADD_FAILURE() << "no error for \"" << text << "\"";
    } catch (const platform::PlatformError& error) {
      EXPECT_EQ(error.kind(), platform::PlatformError::Kind::Xml);
      EXPECT_NE(error.message().find("pcie_results.xml"), std::string::npos) << error.message();
    }
  }
}

}  // namespace
