// TestEvent::Run against the stand-in engine as a real child process.
#include <chrono>
#include <future>
#include <ostream>
#include <stdexcept>
#include <thread>

#include "engine/test_event.h"
#include "platform/files.h"
#include "platform/sim/engine_gate.h"
#include "tests/engine/engine_fixture.h"

namespace {

using engine_testing::Disk;
using engine_testing::EngineTest;
using engine_testing::Progress;
using engine_testing::ProgressLog;

// Runs TestEvent::Run against a simulated machine and checks what a caller can observe: the return
// value, the console text, the values handed to the callback and the result file left on disk. A
// test usually installs a machine made of Disk entries with a scripted SelfTest, then calls Run
// inside Printed, which captures the console text. The callback is ProgressLog::Record, and Take
// hands back what it collected. Tests that compare an exact list of values use InstallStepped,
// while the others use Install. Diagnostic::_cancel is shared by the whole process and Run leaves
// it as it finds it, so a set flag carries over into the next Run until something clears it.
class RunTest : public EngineTest {};

// Disk without a Progress argument falls back to the fixture's default script, which yields the
// ten values expected below. The result file takes its name from the device id with the colon
// turned into an underscore: SATA:0 gives disk_results_SATA_0.xml.
TEST_F(RunTest, ShortTestReportsRisingProgressAndFindsItsResultFile) {
  InstallStepped({Disk("ssd", "SATA:0")});
  Diagnostic::TestEvent test;
  std::uint64_t result = 0;
  std::string printed = Printed([&] { result = test.Run(0, u"SATA:0", nullptr, ProgressLog::Record); });

  EXPECT_EQ(result, 1u);
  EXPECT_EQ(printed, "Storage Short DST In Progress...\n");
  EXPECT_EQ(ProgressLog::Take(), (std::vector<std::int32_t>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  EXPECT_TRUE(platform::FileExists(u"disk_results_SATA_0.xml"));
}

// The written values are strings, not numbers, so that a case can also feed text that does not
// parse or does not fit an int32.
struct ProgressCase {
  const char* name;
  std::vector<std::string> written;
  std::vector<std::int32_t> reported;
};

// GoogleTest finds this overload through the namespace of ProgressCase, so it has to stay beside
// the struct. Failure messages then show the case name.
void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

// EngineTest is already a GoogleTest fixture, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class ProgressValues : public EngineTest, public ::testing::WithParamInterface<ProgressCase> {};

// A value reaches the callback only if it is higher than those reported before it, counting from
// 0. With 5, 3, 7 the 3 is dropped and the 7 still counts as a rise. The run returns 1 in every
// case, even where 100 never comes, because progress does not decide the result.
TEST_P(ProgressValues, OnlyRisesAreReported) {
  InstallStepped({Disk("ssd", "SATA:0", Progress(GetParam().written))});
  Diagnostic::TestEvent test;
  std::uint64_t result = 0;
  Printed([&] { result = test.Run(0, u"SATA:0", nullptr, ProgressLog::Record); });
  EXPECT_EQ(ProgressLog::Take(), GetParam().reported);
  EXPECT_EQ(result, 1u);
}

// Monitoring stops at exactly 100, not at 100 or more: 90, 150, 160 all arrive, but after 40, 100
// the later 120 does not, although it would be a rise. The sign matters too: were -4 read as 4, it
// would be reported and would hide the 2 after it. 2147483647 is the largest int32 and is
// reported, while 2147483648 is one too many and is skipped without disturbing the 6 that follows.
INSTANTIATE_TEST_SUITE_P(
    Engine, ProgressValues,
    ::testing::Values(ProgressCase{.name = "falls_are_not_reported",
                                   .written = {"5", "3", "7"},
                                   .reported = {5, 7}},
                      ProgressCase{.name = "zero_and_negatives_never",
                                   .written = {"0", "-4", "2"},
                                   .reported = {2}},
                      ProgressCase{.name = "above_100_is_reported_and_monitoring_goes_on",
                                   .written = {"90", "150", "160"},
                                   .reported = {90, 150, 160}},
                      ProgressCase{.name = "100_ends_monitoring",
                                   .written = {"40", "100", "50", "120"},
                                   .reported = {40, 100}},
                      ProgressCase{.name = "space_digits_percent", .written = {" 42%"}, .reported = {42}},
                      ProgressCase{.name = "no_digits_or_out_of_range_is_ignored",
                                   .written = {"abc", "2147483648", "", "6"},
                                   .reported = {6}},
                      ProgressCase{.name = "largest_value",
                                   .written = {"2147483647"},
                                   .reported = {2147483647}}),
    [](const auto& info) { return std::string(info.param.name); });

// Neither 10 nor 20 is reported when its tag arrives in two pieces, since the monitor does not
// join one read to the next. The result is still 1, as it does not depend on any progress having
// been heard.
TEST_F(RunTest, TagsSplitAcrossWritesAreNotSeen) {
  sim::SelfTest split = Progress({"10", "20"});
  split.output = sim::SelfTest::Output::SplitTag;
  // A step between the halves too: the monitor reads each half alone.
  InstallStepped({Disk("ssd", "SATA:0", split)});
  Diagnostic::TestEvent test;
  std::uint64_t result = 0;
  Printed([&] { result = test.Run(0, u"SATA:0", nullptr, ProgressLog::Record); });
  EXPECT_TRUE(ProgressLog::Take().empty());
  EXPECT_EQ(result, 1u);
}

// The engine goes on writing after 100, yet 100 stays the last value heard and the run still
// counts as a success.
TEST_F(RunTest, OutputAfter100IsNotWaitedFor) {
  sim::SelfTest chatty = Progress({"50", "100"});
  chatty.output = sim::SelfTest::Output::MoreAfter100;
  InstallStepped({Disk("ssd", "SATA:0", chatty)});
  Diagnostic::TestEvent test;
  std::uint64_t result = 0;
  Printed([&] { result = test.Run(0, u"SATA:0", nullptr, ProgressLog::Record); });
  EXPECT_EQ(ProgressLog::Take(), (std::vector<std::int32_t>{50, 100}));
  EXPECT_EQ(result, 1u);
}

// With no output there is never a 100 to stop at, so Run has to notice the end of the process
// itself. If it waited for output alone, this test would hang.
TEST_F(RunTest, SilentEngineEndsTheRunWhenItExits) {
  sim::SelfTest silent = Progress({});
  silent.output = sim::SelfTest::Output::Silent;
  Install({Disk("ssd", "SATA:0", silent)});
  Diagnostic::TestEvent test;
  std::uint64_t result = 0;
  Printed([&] { result = test.Run(0, u"SATA:0", nullptr, ProgressLog::Record); });
  EXPECT_TRUE(ProgressLog::Take().empty());
  EXPECT_EQ(result, 1u);
}

// expected is the return value of Run: 1 for a finished test, 0 otherwise.
struct OutcomeCase {
  const char* name;
  int exitCode;
  sim::SelfTest::ResultFile file;
  std::uint64_t expected;
};

void PrintTo(const OutcomeCase& c, std::ostream* os) { *os << c.name; }

class Outcomes : public EngineTest, public ::testing::WithParamInterface<OutcomeCase> {};

// Both conditions must hold for a 1: the exit code is not 99, and the result file can be opened.
TEST_P(Outcomes, ExitCodeAndResultFileDecide) {
  // No 100: the engine's own end, not the monitor's, ends the polling, so
  // the exit code read afterwards is the engine's.
  sim::SelfTest selfTest = Progress({"50"});
  selfTest.exitCode = GetParam().exitCode;
  selfTest.resultFile = GetParam().file;
  Install({Disk("ssd", "SATA:0", selfTest)});
  Diagnostic::TestEvent test;
  std::uint64_t result = 0;
  Printed([&] { result = test.Run(0, u"SATA:0", nullptr, ProgressLog::Record); });
  EXPECT_EQ(result, GetParam().expected);
}

// Each 0 case fails one condition alone: exit code 99 comes with a fresh file, and the missing
// file comes with exit code 0. Exit code 3 still gives 1, so nonzero does not mean failure. The
// stale case shows that the age of the file is not looked at. The case names become part of the
// test names, so they must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Engine, Outcomes,
    ::testing::Values(OutcomeCase{.name = "finished",
                                  .exitCode = 0,
                                  .file = sim::SelfTest::ResultFile::Fresh,
                                  .expected = 1},
                      OutcomeCase{.name = "other_exit_code_is_a_finished_run",
                                  .exitCode = 3,
                                  .file = sim::SelfTest::ResultFile::Fresh,
                                  .expected = 1},
                      OutcomeCase{.name = "exit_99_by_itself_is_never_a_success",
                                  .exitCode = 99,
                                  .file = sim::SelfTest::ResultFile::Fresh,
                                  .expected = 0},
                      OutcomeCase{.name = "missing_result_file",
                                  .exitCode = 0,
                                  .file = sim::SelfTest::ResultFile::Missing,
                                  .expected = 0},
                      OutcomeCase{.name = "a_stale_file_still_opens",
                                  .exitCode = 0,
                                  .file = sim::SelfTest::ResultFile::Stale,
                                  .expected = 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunTest, WithoutCallbackWaitsForTheEngineAndReturnsZero) {
  Install({Disk("ssd", "SATA:0", Progress({"50", "100"}))});
  Diagnostic::TestEvent test;
  // Starts at the opposite of the expected value, so the check cannot pass unless Run's result was
  // assigned. Without a callback 0 is returned even though the engine finished, so here it does
  // not mean a failed test.
  std::uint64_t result = 1;
  std::string printed = Printed([&] { result = test.Run(0, u"SATA:0", nullptr, nullptr); });
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(printed, "Storage Short DST In Progress...\n");
  // The engine ran to its end: it left its result file.
  EXPECT_TRUE(platform::FileExists(u"disk_results_SATA_0.xml"));
}

TEST_F(RunTest, OtherTestNumbersStartNothing) {
  Install({Disk("ssd", "SATA:0")});
  Diagnostic::TestEvent test;
  // An unknown number is turned away before the progress line is printed, hence the empty text.
  for (std::int32_t number : {2, -1, 100}) {
    std::uint64_t result = 1;
    EXPECT_EQ(Printed([&] { result = test.Run(number, u"SATA:0", nullptr, ProgressLog::Record); }), "") << number;
    EXPECT_EQ(result, 0u) << number;
  }
  EXPECT_FALSE(platform::FileExists(u"disk_results_SATA_0.xml"));
}

// The progress line is printed before the id is taken apart at its colon, so it appears even
// though the run then fails with an exception.
TEST_F(RunTest, DeviceIdWithoutColonRaisesOutOfRangeBeforeTheEngineStarts) {
  Install({Disk("ssd", "SATA0")});
  Diagnostic::TestEvent test;
  EXPECT_THROW(Printed([&] { test.Run(0, u"SATA0", nullptr, ProgressLog::Record); }), std::out_of_range);
  // The exception leaves Printed before it can return its text, so the fixture keeps what was
  // printed up to then.
  EXPECT_EQ(printedBeforeError_, "Storage Short DST In Progress...\n");
  EXPECT_TRUE(ProgressLog::Take().empty());
}

// No machine is installed, since the length check comes first. Unlike an id without a colon, a too
// long one is refused before the progress line.
TEST_F(RunTest, TooLongDeviceIdIsRefusedBeforeAnythingStarts) {
  const char16_t* id = u"SATA:0123456789012345678901";  // 27 characters
  Diagnostic::TestEvent test;
  std::uint64_t result = 1;
  std::string printed = Printed([&] { result = test.Run(0, id, nullptr, ProgressLog::Record); });
  EXPECT_EQ(result, 0u);
  EXPECT_NE(printed.find("longer than 26 characters"), std::string::npos) << printed;
  EXPECT_EQ(printed.find("In Progress"), std::string::npos);
}

// The upper limit itself is accepted: SATA: is 5 characters and the digits are 21, together 26.
// The whole id also reaches the file name uncut.
TEST_F(RunTest, DeviceIdOf26CharactersRuns) {
  const std::string id = "SATA:012345678901234567890";  // 26 characters
  Install({Disk("ssd", id, Progress({"100"}))});
  Diagnostic::TestEvent test;
  std::uint64_t result = 0;
  // Widens character by character, which is correct only because the id is plain ASCII.
  std::u16string wide(id.begin(), id.end());
  Printed([&] { result = test.Run(0, wide.c_str(), nullptr, ProgressLog::Record); });
  EXPECT_EQ(result, 1u);
  EXPECT_TRUE(platform::FileExists(u"disk_results_SATA_012345678901234567890.xml"));
}

TEST_F(RunTest, DeviceIdWithSpacesStaysOneArgument) {
  // Were the id split into words, the engine would see a second test
  // or unknown switch and refuse to run.
  const std::string id = "A -f2 B:1";
  Install({Disk("odd", id, Progress({"100"}))});
  Diagnostic::TestEvent test;
  std::uint64_t result = 0;
  std::u16string wide(id.begin(), id.end());
  Printed([&] { result = test.Run(0, wide.c_str(), nullptr, ProgressLog::Record); });
  EXPECT_EQ(result, 1u);
  // Only the colon is replaced in the file name; the spaces stay.
  EXPECT_TRUE(platform::FileExists(u"disk_results_A -f2 B_1.xml"));
}

// A null id raises no out_of_range, unlike one without a colon: the progress line is printed and
// Run returns 0.
TEST_F(RunTest, NullDeviceIdRunsTheEngineWithoutOne) {
  Install({Disk("ssd", "SATA:0")});
  Diagnostic::TestEvent test;
  std::uint64_t result = 1;
  std::string printed = Printed([&] { result = test.Run(0, nullptr, nullptr, ProgressLog::Record); });
  EXPECT_EQ(printed, "Storage Short DST In Progress...\n");
  // The stand-in engine refuses a test without a device: no result file.
  EXPECT_EQ(result, 0u);
  EXPECT_FALSE(platform::FileExists(u"disk_results.xml"));
}

TEST_F(RunTest, CancelAlreadySetEndsTheEngineAndReturnsZero) {
  // Its gate is never opened: only the cancel can end this engine.
  sim::EngineGate closed;
  Install({Disk("ssd", "SATA:0", Progress({"10", "20", "30"}))}, closed.folder());
  Diagnostic::TestEvent test;
  // Set before Run, so Run must not clear the flag when it starts. If it did, the engine would
  // wait at its closed gate and the run would not end.
  Diagnostic::_cancel.store(true);
  std::uint64_t result = 1;
  Printed([&] { result = test.Run(0, u"SATA:0", nullptr, ProgressLog::Record); });
  EXPECT_EQ(result, 0u);
  // The fixture checks that no engine process is left behind.
}

TEST_F(RunTest, CancelDuringPollingEndsTheEngineAtOnce) {
  // The engine reports 10 and then waits until it is ended: the cancel
  // comes after the 10, while Run polls a running engine.
  sim::SelfTest endless = Progress({"10"});
  endless.hang = true;
  Install({Disk("ssd", "SATA:0", endless)});
  Diagnostic::TestEvent test;

  std::promise<void> heard;
  // Lets the canceller wait for the first reported value instead of a guessed delay. The log holds
  // only a pointer, so the promise has to outlive the run.
  ProgressLog::firstValueHeard.store(&heard);
  // Run blocks this thread until the engine is gone, so the cancel has to come from another one,
  // started beforehand.
  std::thread canceller([&] {
    heard.get_future().wait_for(std::chrono::minutes(1));  // only a limit for a run gone wrong
    test.SetCancelFlag(true);
  });
  std::uint64_t result = 1;
  Printed([&] { result = test.Run(0, u"SATA:0", nullptr, ProgressLog::Record); });
  // The thread uses heard and test by reference, so it must finish before they go out of scope.
  // Joining first also means the flag has been set by the time it is checked.
  canceller.join();
  EXPECT_EQ(result, 0u);
  EXPECT_TRUE(Diagnostic::_cancel.load()) << "Run never writes the cancel flag";
}

TEST_F(RunTest, CancelWithoutRunningTestEndsNothing) {
  Install({Disk("ssd", "SATA:0", Progress({"100"}))});
  Diagnostic::TestEvent test;
  test.SetCancelFlag(true);  // nothing runs yet
  // The call above left the flag set although nothing was running; without this the next Run would
  // be cancelled and return 0.
  Diagnostic::_cancel.store(false);
  std::uint64_t result = 0;
  Printed([&] { result = test.Run(0, u"SATA:0", nullptr, ProgressLog::Record); });
  EXPECT_EQ(result, 1u);
  test.SetCancelFlag(true);  // right after a finished run: the handles are closed
  test.SetCancelFlag(false);
}

// Needs no fixture: the type is read from static members, without an engine or a TestEvent object.
TEST(TestEventType, IsStorageTest) {
  EXPECT_STREQ(Diagnostic::TestEvent::GetType(), "Storage Test");
  EXPECT_EQ(Diagnostic::TestEvent::GetType(), Diagnostic::TestEvent::TYPE);
}

}  // namespace
