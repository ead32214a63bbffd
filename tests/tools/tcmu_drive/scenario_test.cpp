// The scenario file: a full example read as written, and each kind of
// mistake refused with what is wrong.
#include <gtest/gtest.h>

#include "tests/support/system_test.h"
#include "tools/tcmu_drive/scenario.h"

namespace {

using namespace tcmu_drive;

// The tests hand JSON text to ParseScenario and check either the fields of the Scenario it returns
// or the message of the ScenarioError it throws. Fields left out keep their defaults, so each text
// names only what it is about. The last test goes through LoadScenario, where a file that is not
// there ends in the same error type.
class ScenarioTest : public testing_support::SystemTest {};

TEST_F(ScenarioTest, AFullScenarioIsReadAsWritten) {
  // Values sit at their limits or away from the defaults where that tells something: raw
  // 281474976710655 is 2^48 - 1, the largest that six bytes hold, and the seconds have fractions,
  // so a parser that cut them to whole numbers would show.
  const Scenario s = ParseScenario(R"({
    "identity": {"model": "KALDRA KS870", "serial": "KS-1", "firmware": "KS01", "wwn": "0x5000c500deadbeef"},
    "blocks": 65536,
    "smart": {"enabled": true, "returnStatus": "exceeded", "powerOnHours": 4321,
              "attributes": [{"id": 5, "flags": 51, "value": 3, "worst": 3, "raw": 281474976710655, "threshold": 10}]},
    "selfTest": {"short": {"seconds": 23, "pollingMinutes": 1,
                           "countdown": [{"atSeconds": 0, "remainingTenths": 9}, {"atSeconds": 5, "remainingTenths": 7}],
                           "result": 7, "stopsAtPercent": 60, "lba": 123456},
                 "extended": {"seconds": 90.5, "pollingMinutes": 300},
                 "abort": "ignored"},
    "hang": {"afterSelfTestSeconds": 4.5, "fromPassThrough": 9},
    "removal": {"afterSelfTestSeconds": 6}
  })");
  EXPECT_EQ(s.model, "KALDRA KS870");
  EXPECT_EQ(s.wwn, 0x5000c500deadbeefull);
  EXPECT_EQ(s.blocks, 65536u);
  EXPECT_TRUE(s.thresholdExceeded);
  EXPECT_EQ(s.powerOnHours, 4321);
  ASSERT_EQ(s.attributes.size(), 1u);
  EXPECT_EQ(s.attributes[0].raw, 0xFFFFFFFFFFFFull);
  EXPECT_EQ(s.attributes[0].threshold, 10);
  EXPECT_EQ(s.shortTest.countdown.size(), 2u);
  EXPECT_EQ(s.shortTest.result, 7);
  EXPECT_EQ(s.shortTest.lba, 123456u);
  EXPECT_DOUBLE_EQ(s.extendedTest.seconds, 90.5);
  EXPECT_EQ(s.extendedTest.pollingMinutes, 300);
  EXPECT_FALSE(s.abortHonoured);
  EXPECT_EQ(s.hangAfterSelfTestSeconds, 4.5);
  EXPECT_EQ(s.hangFromPassThrough, 9);
  EXPECT_EQ(s.removalAfterSelfTestSeconds, 6.0);
}

TEST_F(ScenarioTest, AnEmptyScenarioIsAHealthyDrive) {
  const Scenario s = ParseScenario("{}");
  EXPECT_TRUE(s.smartEnabled);
  EXPECT_FALSE(s.thresholdExceeded);
  // Leaving attributes out gives a built-in table, not a drive without any.
  EXPECT_FALSE(s.attributes.empty());
  EXPECT_FALSE(s.hangAfterSelfTestSeconds);
}

TEST_F(ScenarioTest, MistakesAreRefusedWithWhatIsWrong) {
  // Each text has one mistake, paired with a piece of the message it must give. Several lie one
  // step past a limit: a serial of 21 characters where 20 fit, raw 2^48, a countdown step at 6
  // seconds in a test of 5. The model's \t is JSON's escape, as the raw string keeps the
  // backslash, and becomes a real tab when parsed. The step without atSeconds is refused for
  // counting up from 3 to 5, not for the missing field.
  const std::pair<const char*, const char*> cases[] = {
      {"not json {", "not JSON"},
      {"[]", "not an object"},
      {R"({"identity": {"model": 5}})", "\"model\" is not a string"},
      {R"({"identity": {"serial": "123456789012345678901"}})", "longer than 20"},
      {R"({"identity": {"model": "tab\there"}})", "printable"},
      {R"({"identity": {"wwn": "0x2000c500deadbeef"}})", "NAA 5"},
      {R"({"blocks": 10})", "\"blocks\" is out of range"},
      {R"({"smart": {"attributes": [{"id": 5, "raw": 281474976710656}]}})", "\"raw\" is out of range"},
      {R"({"smart": {"attributes": [{"id": 0}]}})", "\"id\" is out of range"},
      {R"({"smart": {"attributes": [{"id": 5, "value": 1.5}]}})", "whole number"},
      {R"({"smart": {"returnStatus": "bad"}})", "\"returnStatus\""},
      {R"({"smart": {"enabled": 1}})", "not true or false"},
      {R"({"selfTest": {"short": {"result": 9}}})", "\"result\" is out of range"},
      {R"({"selfTest": {"short": {"countdown": [{"atSeconds": 5}, {"atSeconds": 2}]}}})", "time order"},
      {R"({"selfTest": {"short": {"countdown": [{"remainingTenths": 3}, {"atSeconds": 2, "remainingTenths": 5}]}}})",
       "counts up"},
      {R"({"selfTest": {"short": {"seconds": 5, "countdown": [{"atSeconds": 6}]}}})", "after the test's end"},
      {R"({"selfTest": {"abort": "maybe"}})", "\"abort\""},
      {R"({"hang": []})", "\"hang\" is not an object"},
  };
  for (const auto& [text, what] : cases) {
    SCOPED_TRACE(text);
    // Caught by hand, since EXPECT_THROW would not show the message. An exception of another type,
    // such as the JSON library's own, is not caught here and fails the test.
    try {
      ParseScenario(text);
      ADD_FAILURE() << "taken";
    } catch (const ScenarioError& e) {
      EXPECT_NE(std::string(e.what()).find(what), std::string::npos) << e.what();
    }
  }
}

TEST_F(ScenarioTest, AMissingFileIsAScenarioError) {
  // The name is relative to the working directory, so no such file may lie there.
  EXPECT_THROW(LoadScenario("no-such-scenario.json"), ScenarioError);
}

}  // namespace
