// Result evaluation: the engine's result file, the SMART data log and the
// failure prediction, each judged from a small fixture.
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/test_event.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "tests/wrapper/wrapper_fixture.h"
#include "wrapper/diag_wrapper.h"
#include "wrapper/result_evaluation.h"

namespace {

using wrapper_testing::Captured;
using wrapper_testing::Instance;
using wrapper_testing::WrapperTest;

// What a judge gives: a code, or an error of one of the documented kinds.
enum class Outcome { Code, XmlError, FormatError, RangeError, WmiError };

// The code counts only when the outcome is Code. The error constants below carry a 0 that
// ExpectOutcome does not look at.
struct Expected {
  Outcome outcome = Outcome::Code;
  std::int32_t code = 0;
};
Expected Code(std::int32_t code) { return {Outcome::Code, code}; }
constexpr Expected kXmlError{Outcome::XmlError, 0};
constexpr Expected kFormatError{Outcome::FormatError, 0};
constexpr Expected kRangeError{Outcome::RangeError, 0};
constexpr Expected kWmiError{Outcome::WmiError, 0};

// Runs the judge once, inside the check that fits the expected outcome. The judge is passed as a
// callable so that its exception is raised within that check and not while the arguments are
// built.
template <class Judge>
void ExpectOutcome(const Expected& expected, Judge&& judge) {
  switch (expected.outcome) {
    case Outcome::Code: EXPECT_EQ(judge(), expected.code); break;
    // Raised for text that is not a number or not a time in the expected form, such as 0x2G or
    // 14.03.2025 09:26:53.
    case Outcome::FormatError: EXPECT_THROW(judge(), std::invalid_argument); break;
    // Raised for a number beyond 32 bits, and also for a log line whose ID[ has no closing bracket
    // after it.
    case Outcome::RangeError: EXPECT_THROW(judge(), std::out_of_range); break;
    // Written out instead of EXPECT_THROW because the kind has to be checked too: a PlatformError
    // of another kind must not pass.
    case Outcome::XmlError:
      try {
        judge();
        ADD_FAILURE() << "no error";
      } catch (const platform::PlatformError& error) {
        EXPECT_EQ(error.kind(), platform::PlatformError::Kind::Xml) << error.message();
      }
      break;
    // The file judges have no WMI outcome, so a row that expects one is a mistake in the table.
    // The failure prediction test checks that kind itself.
    case Outcome::WmiError: ADD_FAILURE() << "not a judge of files"; break;
  }
}

// The start of the test run, to the second. Each algorithm's StartTime is compared with it.
constexpr char16_t kTestStart[] = u"2025-03-14 09:26:53";

// Both arguments go into the XML as they are, without escaping. Rows use this to build files that
// are not well formed, for example with an unclosed ResultsPacket.
std::string Algorithm(const std::string& startTime, const std::string& packets) {
  return "<DiskTestAlgorithm><Name>Short Self-Test</Name><StartTime>" + startTime + "</StartTime>" + packets +
         "</DiskTestAlgorithm>";
}
// The code is hexadecimal text with or without 0x, so "136" means 0x136, which is 310, and not
// decimal 136.
std::string Packet(const std::string& status, const std::string& code) {
  return "<ResultsPacket><DeviceStatus>" + status + "</DeviceStatus><ErrorCode>" + code +
         "</ErrorCode></ResultsPacket>";
}
std::string Results(const std::string& body) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DiskTestResults generator=\"Orvath\">" + body +
         "</DiskTestResults>\n";
}

struct ResultFileCase {
  const char* name;
  std::string xml;
  Expected expected;
  // Only the rows about a bad start argument replace this, as their last value.
  std::u16string startTime = kTestStart;
};

void PrintTo(const ResultFileCase& c, std::ostream* os) { *os << c.name; }

class ResultFile : public WrapperTest, public ::testing::WithParamInterface<ResultFileCase> {};

// Goes through a real file, so reading and decoding are covered along with the judgement.
TEST_P(ResultFile, IsJudged) {
  platform::WriteWholeFile(u"disk_results_SATA_0.xml", GetParam().xml);
  StorageDiag::DiagWrapper wrapper;
  ExpectOutcome(GetParam().expected,
                [&] { return wrapper.ParseDiskTestResult(u"disk_results_SATA_0.xml", GetParam().startTime); });
}

// Measured against kTestStart, these are the same second, one second before, and 33 minutes 7
// seconds after. An equal time still counts as this run's, since both sides are exact only to the
// second.
const std::string kSameSecond = "2025-03-14 09:26:53";
const std::string kSecondEarlier = "2025-03-14 09:26:52";
const std::string kLater = "2025-03-14 10:00:00";

// Results: 0 passed, 1 failed, 2 test error, 4 older than the start. Only the low 9 bits of a code
// count: 0x1020 becomes 0x20 and gives 1, and 0x337 becomes 0x137, which is 311, and gives 1,
// while 0x136, which is 310, gives 2. Age is judged before packets, and one old algorithm is
// enough for 4. The start argument is read only if there is an algorithm, so "soon" does no harm
// without one. A code is read only for a failed packet, so "zz" beside "fail" raises nothing.
INSTANTIATE_TEST_SUITE_P(
    Evaluation, ResultFile,
    ::testing::Values(
        ResultFileCase{"no_algorithm_and_no_packet", Results("<TestedDevice/>"), Code(0)},
        ResultFileCase{"passed_in_the_same_second", Results(Algorithm(kSameSecond, Packet("Pass", "0x0"))), Code(0)},
        ResultFileCase{"code_1020_keeps_its_low_9_bits", Results(Algorithm(kLater, Packet("Fail", "1020"))), Code(1)},
        ResultFileCase{"code_136_is_a_test_error", Results(Algorithm(kLater, Packet("Fail", "136"))), Code(2)},
        ResultFileCase{"code_0x337_is_311", Results(Algorithm(kLater, Packet("Fail", "0x337"))), Code(1)},
        ResultFileCase{"code_0x0_is_a_test_error", Results(Algorithm(kLater, Packet("Fail", "0x0"))), Code(2)},
        ResultFileCase{"one_second_earlier_is_older", Results(Algorithm(kSecondEarlier, Packet("Pass", "0x0"))),
                       Code(4)},
        ResultFileCase{"age_before_packets", Results(Algorithm(kSecondEarlier, Packet("Fail", "0x20"))), Code(4)},
        ResultFileCase{"an_older_second_algorithm",
                       Results(Algorithm(kLater, Packet("Pass", "0")) + Algorithm(kSecondEarlier, "")), Code(4)},
        ResultFileCase{"only_the_first_failed_packet_counts",
                       Results(Algorithm(kLater, Packet("Pass", "0x20") + Packet("Fail", "0x136") +
                                                     Packet("Fail", "0x20"))),
                       Code(2)},
        ResultFileCase{"status_contains_Fail", Results(Algorithm(kLater, Packet("Test Failed", "0x25"))), Code(1)},
        ResultFileCase{"status_is_case_sensitive", Results(Algorithm(kLater, Packet("fail", "zz"))), Code(0)},
        ResultFileCase{"packets_at_any_depth", Results("<Other><ResultsPacket><DeviceStatus>Fail</DeviceStatus>"
                                                       "<ErrorCode>0x29</ErrorCode></ResultsPacket></Other>"),
                       Code(1)},
        ResultFileCase{"passed_packet_needs_no_code",
                       Results(Algorithm(kLater, "<ResultsPacket><DeviceStatus>Pass</DeviceStatus></ResultsPacket>")),
                       Code(0)},
        ResultFileCase{"bad_start_argument_without_algorithms", Results(Packet("Pass", "0")), Code(0), u"soon"},
        ResultFileCase{"bad_start_argument", Results(Algorithm(kLater, "")), kFormatError, u"2025-03-14"},
        ResultFileCase{"algorithm_without_start_time", Results("<DiskTestAlgorithm/>"), kXmlError},
        ResultFileCase{"start_time_not_in_the_form", Results(Algorithm("14.03.2025 09:26:53", "")), kFormatError},
        ResultFileCase{"packet_without_status",
                       Results("<ResultsPacket><ErrorCode>0x20</ErrorCode></ResultsPacket>"), kXmlError},
        ResultFileCase{"failed_packet_without_code",
                       Results("<ResultsPacket><DeviceStatus>Fail</DeviceStatus></ResultsPacket>"), kXmlError},
        ResultFileCase{"code_not_hexadecimal", Results(Packet("Fail", "0x2G")), kFormatError},
        ResultFileCase{"code_with_white_space", Results(Packet("Fail", " 0x20")), kFormatError},
        ResultFileCase{"code_beyond_32_bits", Results(Packet("Fail", "0x100000020")), kRangeError},
        ResultFileCase{"not_well_formed", Results(Algorithm(kLater, "<ResultsPacket>")), kXmlError},
        ResultFileCase{"empty_file", "", kXmlError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WrapperTest, ResultFileAbsentOrMissingIsThree) {
  // A folder under the asked name must count as no file, not as a read error.
  platform::CreateDirectories(u"folder.xml");
  StorageDiag::DiagWrapper wrapper;
  // No name, an empty name, a name without a file and a folder's name all give 3, which keeps "no
  // result" apart from the verdicts on a file that was read.
  EXPECT_EQ(wrapper.ParseDiskTestResult(std::nullopt, kTestStart), 3);
  EXPECT_EQ(wrapper.ParseDiskTestResult(u"", kTestStart), 3);
  EXPECT_EQ(wrapper.ParseDiskTestResult(u"disk_results_none.xml", kTestStart), 3);
  EXPECT_EQ(wrapper.ParseDiskTestResult(u"folder.xml", kTestStart), 3);
}

// The XML declaration inside still says UTF-8, so the byte order mark has to win over it.
TEST_F(WrapperTest, ResultFileInUtf16WithByteOrderMark) {
  const std::string xml = Results(Algorithm(kLater, Packet("Fail", "0x54")));
  std::string bytes = "\xFF\xFE";
  // Each character is ASCII, so following it with a zero byte makes it little-endian UTF-16. The
  // braces append exactly two characters; a string literal would end at the zero.
  for (char c : xml) bytes += {c, '\0'};
  platform::WriteWholeFile(u"utf16.xml", bytes);
  StorageDiag::DiagWrapper wrapper;
  EXPECT_EQ(wrapper.ParseDiskTestResult(u"utf16.xml", kTestStart), 1);
}

struct SmartLogCase {
  const char* name;
  std::string log;
  Expected expected;
};

void PrintTo(const SmartLogCase& c, std::ostream* os) { *os << c.name; }

class SmartLog : public WrapperTest, public ::testing::WithParamInterface<SmartLogCase> {};

// The text is written as given, so the rows decide about line ends, including a last line that has
// none.
TEST_P(SmartLog, IsJudged) {
  platform::WriteWholeFile(u"disk_smart_data.txt", GetParam().log);
  StorageDiag::DiagWrapper wrapper;
  ExpectOutcome(GetParam().expected, [&] { return wrapper.ParseSmartResult(u"disk_smart_data.txt"); });
}

// With three or more fields, attributes 173 and 177 warn (5) when the first is at or below a
// non-zero second: 10,10 warns, 11,10 does not. With a single field, 173 warns above 90: 91 does,
// 90 does not. Two fields are not judged or even read. Three fields are read for any non-blank id,
// so ID[9]: abc,1,2 raises an error, but a blank among the first two ends the judgement quietly. A
// warning is not cleared by later good lines, yet a later unreadable line still raises.
INSTANTIATE_TEST_SUITE_P(
    Evaluation, SmartLog,
    ::testing::Values(
        SmartLogCase{"ata_raw_below_threshold", "Bus Type: SATA\r\nID[177]: 5,10,100,100\r\n", Code(5)},
        SmartLogCase{"ata_raw_at_threshold", "ID[173]: 10,10,90,90\n", Code(5)},
        SmartLogCase{"ata_raw_above_threshold", "ID[173]: 11,10,1,1\n", Code(0)},
        SmartLogCase{"ata_threshold_zero", "ID[177]: 0,0,1,1\nID[177]: -5,0,1,1\n", Code(0)},
        SmartLogCase{"ata_other_attribute", "ID[5]: 0,10,100,100\n", Code(0)},
        SmartLogCase{"ata_raw_is_compared_not_normalized", "ID[177]: 50,10,3,3\n", Code(0)},
        SmartLogCase{"nvme_91", "ID[173]: 91\n", Code(5)},
        SmartLogCase{"nvme_90", "ID[173]: 90\n", Code(0)},
        SmartLogCase{"nvme_attribute_5_never_judged", "ID[5]: 100\nID[5]: abc\n", Code(0)},
        SmartLogCase{"empty_id_passed_over", "ID[]: 99\nID[ ]: x,y,z\n", Code(0)},
        SmartLogCase{"id_is_not_trimmed", "ID[ 173]: 95\n", Code(0)},
        SmartLogCase{"two_fields_no_judgement", "ID[177]: 5,10\nID[177]: abc,def\n", Code(0)},
        SmartLogCase{"blank_single_field", "ID[173]:  \t\n", Code(0)},
        SmartLogCase{"blank_first_fields", "ID[177]: ,10,5\nID[177]: 5, ,5\n", Code(0)},
        SmartLogCase{"white_space_and_sign", "ID[177]:  +5 , 10 ,1,1\n", Code(5)},
        SmartLogCase{"warning_stays", "ID[177]: 5,10,1,1\nID[177]: 50,10,1,1\nID[173]: 3\n", Code(5)},
        SmartLogCase{"lines_without_id_ignored", "Model: X [a]\nSerial: 1:2,3,4\n", Code(0)},
        SmartLogCase{"last_line_without_line_end", "ID[173]: 99", Code(5)},
        SmartLogCase{"empty_log", "", Code(0)},
        SmartLogCase{"no_closing_bracket", "ID[173: 5\n", kRangeError},
        SmartLogCase{"closing_bracket_only_before", "]ID[173: 5\n", kRangeError},
        SmartLogCase{"three_fields_always_read", "ID[9]: abc,1,2\n", kFormatError},
        SmartLogCase{"one_wear_field_not_a_number", "ID[173]: 9x\n", kFormatError},
        SmartLogCase{"without_colon_the_whole_line_is_split", "ID[177] 5,10,100\n", kFormatError},
        SmartLogCase{"value_beyond_32_bits", "ID[177]: 2147483648,1,1,1\n", kRangeError},
        SmartLogCase{"error_after_a_warning", "ID[177]: 5,10,1,1\nID[9]: x,1,1\n", kFormatError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WrapperTest, SmartLogAbsentOrMissingIsThree) {
  StorageDiag::DiagWrapper wrapper;
  EXPECT_EQ(wrapper.ParseSmartResult(std::nullopt), 3);
  EXPECT_EQ(wrapper.ParseSmartResult(u"disk_smart_data.txt"), 3);
}

// Calls the text judge directly with its own cancel check, so the test can choose the exact line
// before which the scan ends.
TEST(SmartLogCancel, TheFlagIsAskedBeforeEachLine) {
  // The warning is on line 2 and an unreadable line on line 3: a cancel seen
  // before line 2 ends the scan with what was found so far.
  const std::string log = "ID[9]: 1,1,1\nID[177]: 5,10,1,1\nID[9]: x,1,1\n";
  for (int cancelAt : {1, 2, 3}) {
    int asked = 0;
    auto cancelled = [&] { return ++asked >= cancelAt; };
    EXPECT_EQ(StorageDiag::JudgeSmartLogText(log, cancelled), cancelAt == 3 ? 5 : 0) << cancelAt;
    // No further question is asked once the answer was yes.
    EXPECT_EQ(asked, cancelAt);
  }
  int asked = 0;
  EXPECT_THROW(StorageDiag::JudgeSmartLogText(log, [&] { return ++asked > 3; }), std::invalid_argument);
}

TEST_F(WrapperTest, SmartLogScanStopsOnTheProcessWideCancel) {
  platform::WriteWholeFile(u"disk_smart_data.txt", "ID[177]: 5,10,1,1\nID[9]: x\n");
  StorageDiag::DiagWrapper wrapper;
  // Set before the scan, so not even the first line is judged and its warning is not reported.
  Diagnostic::_cancel.store(true);
  EXPECT_EQ(wrapper.ParseSmartResult(u"disk_smart_data.txt"), 0);
  // The flag is shared by the whole process: left set, it would end the second scan here and reach
  // into later tests.
  Diagnostic::_cancel.store(false);
  EXPECT_EQ(wrapper.ParseSmartResult(u"disk_smart_data.txt"), 5);
}

// Failure prediction instances: InstanceName and PredictFailure.
platform::WmiInstance Prediction(std::u16string name, bool predictFailure) {
  // Active is not needed by the judge: rows that build their instances without it are decided all
  // the same.
  return Instance({{"InstanceName", std::move(name)}, {"PredictFailure", predictFailure}, {"Active", true}});
}

struct PredictionCase {
  const char* name;
  std::vector<platform::WmiInstance> instances;
  std::u16string devId;
  Expected expected;  // Code(1) true, Code(0) false
  // When given, an instance named after this id is preferred to one that merely contains devId.
  std::u16string ownId = u"";  // the drive's own host id, or none
};

void PrintTo(const PredictionCase& c, std::ostream* os) { *os << c.name; }

// Needs no working folder and no simulated machine, because the judge gets its instances as
// arguments.
class FailurePrediction : public ::testing::TestWithParam<PredictionCase> {};

TEST_P(FailurePrediction, FirstMatchingInstanceDecides) {
  const PredictionCase& c = GetParam();
  if (c.expected.outcome == Outcome::Code) {
    // True means that no failure is predicted, the reverse of the PredictFailure property.
    EXPECT_EQ(StorageDiag::JudgeFailurePrediction(c.instances, c.devId, c.ownId), c.expected.code == 1);
  } else {
    try {
      StorageDiag::JudgeFailurePrediction(c.instances, c.devId, c.ownId);
      ADD_FAILURE() << "no error";
    } catch (const platform::PlatformError& error) {
      EXPECT_EQ(error.kind(), platform::PlatformError::Kind::Wmi);
    }
  }
}

const std::u16string kPnp = u"SCSI\\DISK&VEN_KALDRA&PROD_KS870\\4&2F1A3C5D&0&000000";
// A second drive of the same make, and the id both cut to.
const std::u16string kPnpTwin = u"SCSI\\DISK&VEN_KALDRA&PROD_KS870\\4&2F1A3C5D&0&000001";
// Ends right after PROD, before the part that names the model, so it is contained in the ids of
// both drives and cannot tell them apart.
const std::u16string kCutPnp = u"SCSI\\DISK&VEN_KALDRA&PROD";

// A name matches when it contains the id or the id contains it, ignoring case. With no match the
// answer is true. Empty, null and absent names are passed over, so even an empty id goes to the
// first instance that has a name. On a match, a missing or non-boolean PredictFailure raises an
// error. The own form needs digits after the underscore: "_" and "_0x" do not have it, and the
// search falls back to the first containment.
INSTANTIATE_TEST_SUITE_P(
    Evaluation, FailurePrediction,
    ::testing::Values(
        PredictionCase{"no_instances", {}, kPnp, Code(1)},
        PredictionCase{"no_match", {Prediction(u"SCSI\\OTHER_0", true)}, kPnp, Code(1)},
        PredictionCase{"name_contains_id", {Prediction(kPnp + u"_0", true)}, kPnp, Code(0)},
        PredictionCase{"id_contains_name", {Prediction(u"VEN_KALDRA", true)}, kPnp, Code(0)},
        PredictionCase{"ignores_case", {Prediction(u"scsi\\disk&ven_kaldra&prod_ks870\\4&2f1a3c5d&0&000000_0", false)},
                       kPnp, Code(1)},
        PredictionCase{"first_match_decides",
                       {Prediction(u"SCSI\\OTHER_0", true), Prediction(kPnp + u"_0", false),
                        Prediction(kPnp + u"_1", true)},
                       kPnp, Code(1)},
        PredictionCase{"empty_id_matches_the_first_named",
                       {Instance({{"InstanceName", u""}, {"PredictFailure", false}}),
                        Instance({{"InstanceName", nullptr}, {"PredictFailure", false}}),
                        Instance({{"PredictFailure", false}}), Prediction(u"X_0", true)},
                       u"", Code(0)},
        PredictionCase{"match_without_predict_failure", {Instance({{"InstanceName", kPnp}})}, kPnp, kWmiError},
        PredictionCase{"predict_failure_not_a_boolean",
                       {Instance({{"InstanceName", kPnp}, {"PredictFailure", std::uint64_t{1}}})}, kPnp, kWmiError},
        PredictionCase{"name_not_a_string", {Instance({{"InstanceName", std::uint64_t{7}}})}, kPnp, kWmiError},
        // Two drives of one make: the cut id is in both names, so the own
        // instance (host id, "_", a number, any case) decides first.
        PredictionCase{"own_instance_after_its_twin",
                       {Prediction(kPnpTwin + u"_0", true), Prediction(kPnp + u"_0", false)}, kCutPnp, Code(1), kPnp},
        PredictionCase{"own_instance_predicting_before_its_twin",
                       {Prediction(kPnpTwin + u"_0", false), Prediction(u"scsi\\disk&ven_kaldra&prod_ks870\\4&2f1a3c5d&0&000000_12", true)},
                       kCutPnp, Code(0), kPnp},
        PredictionCase{"containment_when_no_name_has_the_own_form",
                       {Prediction(kPnp + u"_", false), Prediction(kPnp + u"_0x", false), Prediction(kCutPnp, true)},
                       kCutPnp, Code(1), kPnp},
        PredictionCase{"own_form_needs_the_whole_host_id",
                       {Prediction(kPnp + u"0_0", false), Prediction(kPnp + u"_0", true)}, kCutPnp, Code(0), kPnp}),
    [](const auto& info) { return std::string(info.param.name); });

// GetWmiSmartStatus against the simulated machine's failure prediction.
struct SmartStatusCase {
  const char* name;
  // Properties that replace the simulated drive's failure prediction values; empty leaves them as
  // they are.
  sim::WmiProperties overrides;
  // The error text of a failing query, or nothing when the query answers.
  std::optional<std::string> queryFailure;
  bool expected;
  std::string console;
};

void PrintTo(const SmartStatusCase& c, std::ostream* os) { *os << c.name; }

class WmiSmartStatus : public WrapperTest, public ::testing::WithParamInterface<SmartStatusCase> {};

TEST_P(WmiSmartStatus, AsksTheFailurePrediction) {
  sim::Machine machine;
  machine.devices = {wrapper_testing::SimDisk("a", "SATA:0", 0)};
  machine.devices[0].failurePredict.properties = GetParam().overrides;
  // The failure is tied to this one class name; queries for other classes are not affected by it.
  if (GetParam().queryFailure) machine.failingWmiQueries["MSStorageDriver_FailurePredictStatus"] = *GetParam().queryFailure;
  Install(machine);

  StorageDiag::DiagWrapper wrapper;
  // Starts false, so the rows that expect true cannot pass on the initial value.
  bool status = false;
  // The id ends in a capital A while the drive's own has a small a. The failure_predicted row can
  // give false only if the instance is found in spite of that.
  const std::string console = Captured([&] { status = wrapper.GetWmiSmartStatus(u"SCSI\\DISK&VEN_TEST&PROD_A"); });
  EXPECT_EQ(status, GetParam().expected);
  EXPECT_EQ(console, GetParam().console);
}

// Unlike JudgeFailurePrediction, GetWmiSmartStatus lets no WMI error out: a failing query and a
// value of the wrong type are both printed and answered with true, the same as no predicted
// failure. Only the console text tells these cases apart, which is why each row compares it in
// full.
INSTANTIATE_TEST_SUITE_P(
    Evaluation, WmiSmartStatus,
    ::testing::Values(
        SmartStatusCase{.name = "no_failure_predicted",
                        .overrides = {},
                        .queryFailure = std::nullopt,
                        .expected = true,
                        .console = ""},
        SmartStatusCase{.name = "failure_predicted",
                        .overrides = {{"PredictFailure", true}},
                        .queryFailure = std::nullopt,
                        .expected = false,
                        .console = ""},
        SmartStatusCase{
            .name = "query_fails",
            .overrides = {},
            .queryFailure = "Provider load failure",
            .expected = true,
            .console = "StorageDiag::DiagWrapper::GetWmiSmartStatus Management Object Not found: Provider load "
                       "failure\n"},
        SmartStatusCase{
            .name = "wrong_type",
            .overrides = {{"PredictFailure", std::int64_t{-1}}},
            .queryFailure = std::nullopt,
            .expected = true,
            .console = "StorageDiag::DiagWrapper::GetWmiSmartStatus Management Object Not found: "
                       "MSStorageDriver_FailurePredictStatus.PredictFailure: the value is not a boolean\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
