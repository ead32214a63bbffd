// The C face of the wrapper, called as a C host calls it: through the
// shared library's exports, on the simulated machine where a test needs
// devices.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/engine_gate.h"
#include "platform/sim/machine.h"
#include "platform/unique_handle.h"
#include "tests/library/c_face_fixture.h"

namespace c_face_testing {
namespace {

using Entries = std::vector<Entry>;

// The wide ids are passed to the calls and the UTF-8 twins are compared with list entries. Both
// must spell the same text as the pnpDeviceId values in Machine, where the doubled backslashes are
// JSON escapes rather than C++ ones.
constexpr char16_t kSataId[] = u"SCSI\\DISK&VEN_KALDRA&PROD_KS870\\4&2F1A3C5D&0&000000";
constexpr char16_t kRaidId[] = u"SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A4B5C6D&0&000100";
constexpr char kSataIdUtf8[] = "SCSI\\DISK&VEN_KALDRA&PROD_KS870\\4&2F1A3C5D&0&000000";
constexpr char kRaidIdUtf8[] = "SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A4B5C6D&0&000100";
// The SATA id in a DST's final entry: without its last "_" part.
constexpr char kSataCutId[] = "SCSI\\DISK&VEN_KALDRA&PROD";

// A text as a JSON string.
std::string JsonString(const std::string& text) {
  // Escapes just the quote and the backslash, which is enough for a folder path: C:\gate becomes
  // "C:\\gate" with its quotes. A control character would pass through raw and make the JSON
  // invalid.
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// A SATA disk whose short test reports 10 to 100, and a healthy RAID volume
// with one member (the machine's own PCIe section: one healthy controller).
// With a gate the engine takes each step only when the test releases it.
std::string Machine(const sim::EngineGate* gate = nullptr) {
  // The raw literal is broken in two so that the engineGate member can be slipped in after the
  // name. Without a gate an empty string goes there, and the JSON stays valid because the comma
  // belongs to the inserted line.
  return R"({
  "name": "c face",)" +
         (gate ? "\n  \"engineGate\": " + JsonString(gate->folder()) + "," : std::string()) + R"(
  "devices": [
    {"name": "sata", "model": "Kaldra KS870", "serial": "KS87A0512G4471",
     "pnpDeviceId": "SCSI\\DISK&VEN_KALDRA&PROD_KS870\\4&2F1A3C5D&0&000000",
     "mnemonic": "SATA:0", "diskNumber": 0,
     "selfTest": {"progress": [10, 20, 30, 40, 50, 60, 70, 80, 90, 100], "paceMs": 0}},
    {"name": "volume", "role": "RaidVolume", "bus": "RAID", "model": "Vesk RAID 1 Volume",
     "serial": "VRV1-3A4B5C6D", "pnpDeviceId": "SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A4B5C6D&0&000100",
     "mnemonic": "RAID:0", "diskNumber": 3},
    {"name": "member-0", "role": "RaidMember", "raidVolume": "volume", "serial": "KS87A1T0G5102"}
  ]
})";
}

// Fixes the test number at 0 and leaves the third field empty, so it suits entries of the short
// test and of the RAID test. An entry of the long test has number 1 and must be written out in
// full.
Entry Verdict(const char* devId, const char* message, std::int32_t status) { return {0, devId, "", message, status}; }

// ---------------------------------------------------------------- usage

struct UsageCase {
  const char* name;
  // Must accept a null error, because the test body makes the same call twice, the second time
  // without a record. The wrapper it is given is live; the cases that need a null handle ignore
  // it.
  std::function<sd_result(sd_wrapper* wrapper, sd_error* error)> call;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on a failure.
// Without it the parameter would be shown as raw bytes.
void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class UsageErrors : public ::testing::TestWithParam<UsageCase> {};

TEST_P(UsageErrors, AreReportedWithAMessage) {
  Wrapper wrapper = NewWrapper();
  ErrorSlot error;
  // The message check below covers the text, while platform_kind stays 0 because a usage error
  // does not come from the platform.
  EXPECT_EQ(GetParam().call(wrapper.get(), error.out()), SD_ERROR_USAGE);
  EXPECT_EQ(error->kind, SD_ERROR_USAGE);
  EXPECT_EQ(error->platform_kind, 0);
  EXPECT_NE(error.message(), "");
  // Without an error record the result alone tells.
  EXPECT_EQ(GetParam().call(wrapper.get(), nullptr), SD_ERROR_USAGE);
}

// Valid targets for the out parameters, so that the argument a case leaves null is the sole thing
// wrong with its call. They are globals so that the lambdas can name them without a capture, and
// nothing frees them because no call here is expected to succeed.
sd_char16* g_text = nullptr;
sd_result_list* g_list = nullptr;
int32_t g_number = 0;

INSTANTIATE_TEST_SUITE_P(
    CFace, UsageErrors,
    ::testing::Values(
        UsageCase{"NewWithoutOut", [](sd_wrapper*, sd_error* e) { return sd_wrapper_new(nullptr, e); }},
        UsageCase{"DisposeNull", [](sd_wrapper*, sd_error* e) { return sd_wrapper_dispose(nullptr, e); }},
        UsageCase{"ConfigurationNull",
                  [](sd_wrapper*, sd_error* e) { return sd_wrapper_get_configuration(nullptr, &g_text, e); }},
        UsageCase{"ConfigurationWithoutOut",
                  [](sd_wrapper* w, sd_error* e) { return sd_wrapper_get_configuration(w, nullptr, e); }},
        UsageCase{"RunTestNull",
                  [](sd_wrapper*, sd_error* e) {
                    // The verdict pointer is valid here, so the refusal can come only from the
                    // null handle. The next case turns this round, with a live wrapper and no
                    // verdict.
                    return sd_wrapper_run_test(nullptr, 0, kSataId, nullptr, nullptr, nullptr, &g_number, e);
                  }},
        UsageCase{"RunTestWithoutVerdict",
                  [](sd_wrapper* w, sd_error* e) {
                    return sd_wrapper_run_test(w, 0, kSataId, nullptr, nullptr, nullptr, nullptr, e);
                  }},
        UsageCase{"ResultsNull", [](sd_wrapper*, sd_error* e) { return sd_wrapper_get_results(nullptr, &g_text, e); }},
        UsageCase{"ResultsWithoutOut",
                  [](sd_wrapper* w, sd_error* e) { return sd_wrapper_get_results(w, nullptr, e); }},
        UsageCase{"ResultListNull",
                  [](sd_wrapper*, sd_error* e) { return sd_wrapper_get_result_list(nullptr, &g_list, e); }},
        UsageCase{"ResultListWithoutOut",
                  [](sd_wrapper* w, sd_error* e) { return sd_wrapper_get_result_list(w, nullptr, e); }},
        UsageCase{"CancelNull", [](sd_wrapper*, sd_error* e) { return sd_wrapper_set_cancel_flag(nullptr, 1, e); }},
        UsageCase{"ProgressUpdateNull",
                  [](sd_wrapper*, sd_error* e) { return sd_wrapper_set_progress_update_callback(nullptr, nullptr, e); }},
        UsageCase{"EntryOfNoList",
                  [](sd_wrapper*, sd_error* e) {
                    // The same targets are passed for several fields, which does no harm as a
                    // refused call has nothing to report through them.
                    return sd_result_list_entry(nullptr, 0, &g_number, &g_text, &g_text, &g_text, &g_number, e);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// The context goes back at once on the early returns: nothing keeps it.
TEST(CFaceContext, IsReleasedOnUsageErrors) {
  Wrapper wrapper = NewWrapper();
  int32_t verdict = -1;
  // Each pass gets exactly one argument wrong: true gives a null handle with a valid verdict
  // pointer, false a live wrapper with a null one. Both early returns must give the context back.
  for (bool nullHandle : {true, false}) {
    SCOPED_TRACE(nullHandle ? "null handle" : "null verdict");
    auto host = HostLog::Make();
    ErrorSlot error;
    EXPECT_EQ(sd_wrapper_run_test(nullHandle ? nullptr : wrapper.get(), 0, kSataId, &HostLog::Callback,
                                  HostLog::Context(host), &HostLog::Release, nullHandle ? &verdict : nullptr,
                                  error.out()),
              SD_ERROR_USAGE);
    // The log is made anew in each pass, so the count is 1 both times. A count of 0 would mean a
    // leaked context, and 2 a double release.
    EXPECT_EQ(host->releases.load(), 1);
    EXPECT_TRUE(host->calls().empty());
  }
}

struct NullMemberCase {
  const char* name;
  void (*clear)(sd_pcie_wrapper_functions& functions);
};

void PrintTo(const NullMemberCase& c, std::ostream* os) { *os << c.name; }

class PcieTableWithANullMember : public ::testing::TestWithParam<NullMemberCase> {};

TEST_P(PcieTableWithANullMember, IsAUsageError) {
  // Starts from a table with all four functions filled in, so that the member cleared next is its
  // one defect. The stubs capture nothing, which is what lets them convert to plain function
  // pointers.
  sd_pcie_wrapper_functions functions{
      nullptr, [](void*, void**) -> int32_t { return 0; }, [](void*, void*, sd_text*) -> int32_t { return 0; },
      [](void*, void*, int32_t, const sd_char16*, int32_t*) -> int32_t { return 0; }, [](void*, void*) {}};
  GetParam().clear(functions);
  ErrorSlot error;
  EXPECT_EQ(sd_set_pcie_wrapper(&functions, error.out()), SD_ERROR_USAGE);
  EXPECT_EQ(error->kind, SD_ERROR_USAGE);
  EXPECT_NE(error.message(), "");
  // No table at all is accepted, unlike a table with a hole in it. The setting belongs to no
  // wrapper object, so this also keeps it from reaching later tests.
  EXPECT_EQ(sd_set_pcie_wrapper(nullptr, error.out()), SD_OK);
}

INSTANTIATE_TEST_SUITE_P(
    CFace, PcieTableWithANullMember,
    ::testing::Values(NullMemberCase{"Create", [](sd_pcie_wrapper_functions& f) { f.create = nullptr; }},
                      NullMemberCase{"GetConfiguration",
                                     [](sd_pcie_wrapper_functions& f) { f.get_configuration = nullptr; }},
                      NullMemberCase{"RunTest", [](sd_pcie_wrapper_functions& f) { f.run_test = nullptr; }},
                      NullMemberCase{"Destroy", [](sd_pcie_wrapper_functions& f) { f.destroy = nullptr; }}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------- object and list

// Disposal takes the runner. The object's handlers meet its absence as the
// standard error it is: the configuration run reports it and gives ""; the
// cancel, which has no handler, fails.
TEST_F(CFaceTest, DisposedObjectHasNoRunner) {
  Wrapper wrapper = NewWrapper();
  ErrorSlot error;
  ASSERT_EQ(sd_wrapper_dispose(wrapper.get(), error.out()), SD_OK);
  EXPECT_EQ(sd_wrapper_dispose(wrapper.get(), error.out()), SD_OK) << "a second disposal does nothing";

  sd_char16* configuration = nullptr;
  // The pointer starts null, so the two checks after this tell an allocated empty text from no
  // text. The caller owns even an empty one and gives it back with sd_free.
  ASSERT_EQ(sd_wrapper_get_configuration(wrapper.get(), &configuration, error.out()), SD_OK) << error.message();
  ASSERT_NE(configuration, nullptr);
  EXPECT_EQ(configuration[0], u'\0');
  sd_free(configuration);

  // The handle still answers after disposal; what is gone is the runner behind it, which is why
  // this is a distinct error kind and not a usage error.
  EXPECT_EQ(sd_wrapper_set_cancel_flag(wrapper.get(), 1, error.out()), SD_ERROR_DISPOSED);
  EXPECT_EQ(error->kind, SD_ERROR_DISPOSED);
  EXPECT_NE(error.message(), "");
}

// An unknown device id (no discovery yet) is a verdict, not an error: the
// host is not called, and nothing keeps its context.
TEST_F(CFaceTest, UnknownDeviceIsAVerdictAndReleasesTheContextAtOnce) {
  Wrapper wrapper = NewWrapper();
  EXPECT_EQ(CurrentList(wrapper.get()), nullptr) << "no list before the first test";

  auto host = HostLog::Make();
  ErrorSlot error;
  // Starting from -1 shows that the call really wrote its verdict. SD_OK says that the call
  // worked, and the 0 in the verdict says that the storage test did not pass.
  int32_t verdict = -1;
  ASSERT_EQ(RunTest(wrapper.get(), 0, kSataId, host, &verdict, error), SD_OK) << error.message();
  EXPECT_EQ(verdict, 0);
  EXPECT_EQ(host->releases.load(), 1);
  EXPECT_TRUE(host->calls().empty());

  EXPECT_EQ(ReadResults(wrapper.get()), "Storage Test Failed");
  EXPECT_EQ(ReadResults(wrapper.get()), "") << "the verdict text is read once";

  ResultList list = CurrentList(wrapper.get());
  ASSERT_NE(list, nullptr);
  // The entry carries the whole device id. The shortened form appears in the final entry of a DST,
  // and no DST was started here.
  EXPECT_EQ(EntriesOf(list.get()), Entries{Verdict(kSataIdUtf8, "Invalid Disk Device ID", 15)});
  // The list has one entry, so 0 is its only valid index; -1 and 1 are the nearest values on
  // either side. The message pointer must stay null, which leaves the caller nothing to free.
  for (int32_t index : {-1, 1}) {
    sd_char16* message = nullptr;
    EXPECT_EQ(sd_result_list_entry(list.get(), index, nullptr, nullptr, nullptr, &message, nullptr, error.out()),
              SD_ERROR_USAGE)
        << index;
    EXPECT_EQ(message, nullptr);
    EXPECT_NE(error.message(), "");
  }
}

TEST_F(CFaceTest, MalformedConfigurationIsAnXmlPlatformError) {
  UseMachine(R"({"configurationRun": {"file": "Malformed"},
                 "devices": [{"name": "sata", "mnemonic": "SATA:0", "serial": "S1", "diskNumber": 0}]})");
  Wrapper wrapper = NewWrapper();
  sd_char16* configuration = nullptr;
  ErrorSlot error;
  // Differs from the disposed object, where the configuration call returns SD_OK and an empty
  // text. Here the failure reaches the caller, and the out pointer stays null.
  EXPECT_EQ(sd_wrapper_get_configuration(wrapper.get(), &configuration, error.out()), SD_ERROR_PLATFORM);
  EXPECT_EQ(configuration, nullptr);
  EXPECT_EQ(error->kind, SD_ERROR_PLATFORM);
  EXPECT_EQ(error->platform_kind, SD_PLATFORM_XML);
  EXPECT_NE(error.message(), "");
}

// --------------------------------------------------------- a test's run

// The default machine, its SATA SSD reporting 10 to 100 (its 0 is no rise
// and reaches nobody) and taking each step when the host has heard the last.
TEST_F(CFaceTest, ShortTestOnTheDefaultMachineReportsToTheHost) {
  sim::Machine machine = sim::Machine::Default();
  machine.devices[0].selfTest.progress = {"10", "20", "30", "40", "50", "60", "70", "80", "90", "100"};
  sim::EngineGate gate;
  // The gate's folder has to be in the machine before its JSON is handed to UseMachine, as that
  // text is how the simulated engine learns where to wait.
  machine.engineGate = gate.folder();
  UseMachine(machine.ToJson());
  // Released ahead of time because Configure blocks this thread while the engine runs. Without the
  // step the engine would wait for a release that nobody is left to make.
  gate.Release();  // the configuration run's one step
  Wrapper wrapper = NewWrapper();
  // This machine's id has more "_" parts than kSataId. Cutting at the last one, before SSD, leaves
  // the text ending in PROD_KS870_SATA that the final entry is checked against.
  const std::u16string sata = u"SCSI\\DISK&VEN_KALDRA&PROD_KS870_SATA_SSD\\4&2F1A3C5D&0&000000";

  const std::string configuration = Configure(wrapper.get());
  // A configuration line reads name-serial, then the device id, then the kind, separated by commas
  // and ended by a line feed.
  EXPECT_NE(configuration.find("Kaldra KS870 SATA SSD 512GB-KS87A0512G4471,"
                                       "SCSI\\DISK&VEN_KALDRA&PROD_KS870_SATA_SSD\\4&2F1A3C5D&0&000000,Disk Drive\n"), std::string::npos) << configuration;
  EXPECT_NE(configuration.find(",SCSI\\DISK&VEN_VESK&PROD_RAID_1_VOLUME\\4&3A4B5C6D&0&000100,RAID\n"), std::string::npos) << configuration;

  auto host = HostLog::Make();
  // Ties the engine's pace to the host's calls, so that no progress value is overwritten before it
  // is heard. The exact list of percentages below depends on this.
  host->HandOutSteps(gate);
  ErrorSlot error;
  int32_t verdict = -1;
  const auto before = std::chrono::system_clock::now();
  ASSERT_EQ(RunTest(wrapper.get(), 0, sata, host, &verdict, error), SD_OK) << error.message();
  const auto after = std::chrono::system_clock::now();
  EXPECT_EQ(verdict, 1);

  const std::vector<HostCall> calls = host->calls();
  // The leading 0 is the announcement and the other ten values are the engine's, eleven calls in
  // all.
  EXPECT_EQ(host->percentages(), (std::vector<int32_t>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
  ASSERT_GE(calls.size(), 2u) << "the announcement and some progress";
  EXPECT_EQ(calls[0].thread, platform::GetCurrentThreadId()) << "the announcement comes on the caller's thread";
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE("call " + std::to_string(i));
    if (i > 0) {
      EXPECT_GT(calls[i].percentage, calls[i - 1].percentage);
    }
    // One record serves the whole run. Since every call is compared with the first, the null check
    // on the second call's record after the loop holds for all of them.
    EXPECT_EQ(calls[i].record, calls[0].record);
    EXPECT_EQ(calls[i].testName, "Storage - Short DST Test");
    EXPECT_EQ(calls[i].testKey, "quorv.storage.short.test");
    EXPECT_EQ(calls[i].testId, 0);
    EXPECT_EQ(calls[i].devId, platform::ToUtf8(sata));
    // The start time must fall within the call, widened by a second at both ends so that a small
    // difference in rounding between the clocks does not fail the test.
    EXPECT_GE(calls[i].startTicks, TicksOf(before - std::chrono::seconds(1)));
    EXPECT_LE(calls[i].startTicks, TicksOf(after + std::chrono::seconds(1)));
  }
  EXPECT_NE(calls[1].record, nullptr);

  EXPECT_EQ(ReadResults(wrapper.get()), "Storage Test Passed");
  EXPECT_EQ(ReadResults(wrapper.get()), "");
  ResultList list = CurrentList(wrapper.get());
  ASSERT_NE(list, nullptr);
  // The final entry carries the id without its last "_" part.
  EXPECT_EQ(EntriesOf(list.get()), Entries{Verdict("SCSI\\DISK&VEN_KALDRA&PROD_KS870_SATA", "Storage Test Passed", 0)});
}

// The process-wide slot keeps the host callback, and with it the context,
// until a later test with a callback replaces it. A list the host holds
// outlives the next test's.
TEST_F(CFaceTest, LaterTestReplacesTheContextAndTheList) {
  UseMachine(Machine());
  Wrapper wrapper = NewWrapper();
  Configure(wrapper.get());
  ErrorSlot error;
  int32_t verdict = -1;

  auto first = HostLog::Make();
  ASSERT_EQ(RunTest(wrapper.get(), 0, kSataId, first, &verdict, error), SD_OK) << error.message();
  EXPECT_EQ(first->releases.load(), 0) << "the slot still holds the first context";
  ResultList held = CurrentList(wrapper.get());
  ASSERT_NE(held, nullptr);
  // Two fetches with no test between them must give the same list. The identity is compared rather
  // than the handles, since the temporary handle is let go at the end of this statement.
  EXPECT_EQ(sd_result_list_identity(CurrentList(wrapper.get()).get()), sd_result_list_identity(held.get()));
  const std::vector<Entry> firstEntries = EntriesOf(held.get());
  EXPECT_EQ(firstEntries, Entries{Verdict(kSataCutId, "Storage Test Passed", 0)});

  auto second = HostLog::Make();
  // Test number 1 selects the long test, which shows in the announced name and in the number of
  // the new entry.
  ASSERT_EQ(RunTest(wrapper.get(), 1, kSataId, second, &verdict, error), SD_OK) << error.message();
  EXPECT_EQ(first->releases.load(), 1);
  EXPECT_EQ(second->releases.load(), 0);
  EXPECT_EQ(second->calls().front().testName, "Storage - Long DST Test");

  ResultList current = CurrentList(wrapper.get());
  ASSERT_NE(current, nullptr);
  EXPECT_NE(sd_result_list_identity(current.get()), sd_result_list_identity(held.get()));
  EXPECT_EQ(EntriesOf(held.get()), firstEntries) << "the held list keeps its entry";
  EXPECT_EQ(EntriesOf(current.get()), (Entries{Entry{1, kSataCutId, "", "Storage Test Passed", 0}}));

  // A test without a callback leaves the slot as it is.
  ASSERT_EQ(RunTest(wrapper.get(), 0, kSataId, nullptr, &verdict, error), SD_OK) << error.message();
  EXPECT_EQ(second->releases.load(), 0);
  EXPECT_EQ(first->releases.load(), 1);
}

struct HostFailureCase {
  const char* name;
  const char16_t* devId;
  std::size_t failAt;  // the call that returns non-zero
  int32_t verdict;
  const char* results;
  std::vector<Entry> entries;
};

void PrintTo(const HostFailureCase& c, std::ostream* os) { *os << c.name; }

// Takes WithParamInterface and not TestWithParam, because CFaceTest is already a fixture and a
// second ::testing::Test base would make the class ambiguous.
class HostCallbackFailure : public CFaceTest, public ::testing::WithParamInterface<HostFailureCase> {};

// A failure on the caller's thread ends the test at once; one on the
// monitor thread lets it run to its verdict. Either way the host hears no
// more and the call reports SD_ERROR_HOST.
TEST_P(HostCallbackFailure, EndsTheCallWithAHostError) {
  const HostFailureCase& c = GetParam();
  sim::EngineGate gate;
  UseMachine(Machine(&gate));
  gate.Release();  // the configuration run's one step
  Wrapper wrapper = NewWrapper();
  Configure(wrapper.get());

  auto host = HostLog::Make(c.failAt);
  host->HandOutSteps(gate);
  ErrorSlot error;
  int32_t verdict = -1;
  EXPECT_EQ(RunTest(wrapper.get(), 0, c.devId, host, &verdict, error), SD_ERROR_HOST);
  EXPECT_EQ(error->kind, SD_ERROR_HOST);
  EXPECT_NE(error.message(), "");
  // failAt counts from 0, so the number of calls is one more: failing at call 1 means that the
  // announcement and one progress report were heard.
  EXPECT_EQ(host->calls().size(), c.failAt + 1) << "no call after the failure";
  // The verdict is written even when the call returns an error. It is 0 where the failure ended
  // the test at once, and 1 in the MonitorThread case, where the DST went on to pass.
  EXPECT_EQ(verdict, c.verdict);
  EXPECT_EQ(ReadResults(wrapper.get()), c.results);
  ResultList list = CurrentList(wrapper.get());
  // A test that was ended early still leaves a list, though an empty one; null is what a wrapper
  // gives before its first test.
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(EntriesOf(list.get()), c.entries);
}

INSTANTIATE_TEST_SUITE_P(
    CFace, HostCallbackFailure,
    ::testing::Values(
        HostFailureCase{.name = "Announcement", .devId = kSataId, .failAt = 0, .verdict = 0, .results = "",
                        .entries = {}},
        HostFailureCase{.name = "MonitorThread", .devId = kSataId, .failAt = 1, .verdict = 1,
                        .results = "Storage Test Passed", .entries = {Verdict(kSataCutId, "Storage Test Passed", 0)}},
        HostFailureCase{.name = "RaidProgress", .devId = kRaidId, .failAt = 1, .verdict = 0, .results = "",
                        .entries = {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The engine writes its 10 and waits for a step that only the announcement
// would have released: the cancel comes while it runs.
TEST_F(CFaceTest, CancelFromAnotherThreadEndsTheTestAsCancelled) {
  sim::EngineGate gate;
  UseMachine(Machine(&gate));
  gate.Release();  // the configuration run's one step
  Wrapper wrapper = NewWrapper();
  Configure(wrapper.get());

  auto host = HostLog::Make();
  // The limit of one step holds the engine after its 10, so the run cannot finish by itself before
  // the cancel arrives.
  host->HandOutSteps(gate, 1);
  // An event, not a promise: the hook runs on the library's monitor thread,
  // which the test program's own threads runtime would take in (and keep
  // a handle of) at a promise's first use there.
  platform::UniqueHandle progressed(platform::CreateEventW(nullptr, platform::TRUE, platform::FALSE, nullptr));
  ASSERT_TRUE(progressed);
  // The hook takes the raw handle by value, and progressed stays the owner. The event is
  // manual-reset and starts unset, so it does not matter whether the canceller begins to wait
  // before or after the first progress.
  host->OnFirstProgress([event = progressed.get()] { platform::SetEvent(event); });
  // The -1 stands for a cancel that was never sent, and it is what remains if the wait below times
  // out.
  std::atomic<sd_result> cancelled{-1};
  // Declared after the event and the result it uses. If an assertion leaves the test early, the
  // jthread is destroyed first and joins while both are still alive.
  std::jthread canceller([&] {
    // At most a minute, only so that a run gone wrong fails rather than hangs.
    if (platform::WaitForSingleObject(progressed.get(), 60000) == platform::WAIT_OBJECT_0)
      cancelled = sd_wrapper_set_cancel_flag(wrapper.get(), 1, nullptr);
  });
  ErrorSlot error;
  int32_t verdict = -1;
  ASSERT_EQ(RunTest(wrapper.get(), 0, kSataId, host, &verdict, error), SD_OK) << error.message();
  // The run may return before the canceller has stored its result, so the result is read only
  // after the join.
  canceller.join();
  ASSERT_EQ(cancelled.load(), SD_OK) << "no progress arrived to cancel after";

  // The ended engine leaves no result file: a cancel, with the verdict
  // flag as the DST evaluation left it.
  EXPECT_EQ(verdict, 1);
  EXPECT_EQ(ReadResults(wrapper.get()), "Storage Test Cancelled");
  EXPECT_EQ(EntriesOf(CurrentList(wrapper.get()).get()), Entries{Verdict(kSataIdUtf8, "Storage Test Cancelled", 2)});
  EXPECT_EQ(host->percentages(), (std::vector<int32_t>{0, 10})) << "the test was cut short";
  // Lowers the flag again so that this cancel does not carry over into a later test.
  ASSERT_EQ(sd_wrapper_set_cancel_flag(wrapper.get(), 0, error.out()), SD_OK);
}

// A test of a known device on a disposed object has nothing to run on: the
// runner's standard error becomes the "Exception" verdict.
TEST_F(CFaceTest, DisposedObjectGivesTheExceptionVerdict) {
  UseMachine(Machine());
  Wrapper wrapper = NewWrapper();
  // Must come before the disposal. Without discovery the device would be unknown, and the verdict
  // would be "Invalid Disk Device ID" with status 15 instead of "Exception" with status 10.
  Configure(wrapper.get());
  ErrorSlot error;
  ASSERT_EQ(sd_wrapper_dispose(wrapper.get(), error.out()), SD_OK);
  int32_t verdict = -1;
  ASSERT_EQ(RunTest(wrapper.get(), 0, kSataId, nullptr, &verdict, error), SD_OK) << error.message();
  EXPECT_EQ(verdict, 0);
  EXPECT_EQ(ReadResults(wrapper.get()), "Storage Test Exception");
  EXPECT_EQ(EntriesOf(CurrentList(wrapper.get()).get()), Entries{Verdict(kSataIdUtf8, "Exception", 10)});
}

// ------------------------------------------- dispose, cancel and a running test

// A dispose from another thread while a test runs waits for the test: the
// test ends with its own verdict, and only then is the runner destroyed
// (it used to go from under the running test). The host's first progress
// call gives the dispose half a second to come back, which it may only once
// the test is over.
TEST_F(CFaceTest, DisposeDuringATestWaitsForIt) {
  sim::EngineGate gate;
  UseMachine(Machine(&gate));
  gate.Release();  // the configuration run's one step
  Wrapper wrapper = NewWrapper();
  Configure(wrapper.get());

  auto host = HostLog::Make();
  host->HandOutSteps(gate);
  platform::UniqueHandle progressed(platform::CreateEventW(nullptr, platform::TRUE, platform::FALSE, nullptr));
  platform::UniqueHandle disposed(platform::CreateEventW(nullptr, platform::TRUE, platform::FALSE, nullptr));
  ASSERT_TRUE(progressed && disposed);
  host->OnFirstProgress([progressed = progressed.get(), disposed = disposed.get()] {
    platform::SetEvent(progressed);
    platform::WaitForSingleObject(disposed, 500);
  });
  // What the host had heard when the dispose came back: the whole test
  // (0 to 100) once the test is over.
  std::atomic<std::size_t> heardWhenDisposed{0};
  std::atomic<sd_result> disposal{-1};
  std::jthread disposer([&] {
    if (platform::WaitForSingleObject(progressed.get(), 60000) != platform::WAIT_OBJECT_0) return;
    disposal = sd_wrapper_dispose(wrapper.get(), nullptr);
    heardWhenDisposed = host->percentages().size();
    platform::SetEvent(disposed.get());
  });
  ErrorSlot error;
  int32_t verdict = -1;
  const sd_result ran = RunTest(wrapper.get(), 0, kSataId, host, &verdict, error);
  disposer.join();

  EXPECT_EQ(ran, SD_OK) << error.message();
  EXPECT_EQ(disposal.load(), SD_OK);
  EXPECT_EQ(heardWhenDisposed.load(), 11u) << "the dispose came back while the test was running";
  EXPECT_EQ(host->percentages().size(), 11u);
  EXPECT_EQ(verdict, 1);
  EXPECT_EQ(ReadResults(wrapper.get()), "Storage Test Passed");
  EXPECT_EQ(sd_wrapper_set_cancel_flag(wrapper.get(), 1, error.out()), SD_ERROR_DISPOSED) << "not disposed";
}

// From within the object's own test callback (the announcement on the
// caller's thread, the progress on the monitor thread) a dispose would wait
// for the test that waits for the callback: it is refused, and the test
// ends as it would have.
// Each call releases the engine's next step, so progress comes.
struct DisposingHost {
  sd_wrapper* wrapper = nullptr;
  sim::EngineGate* gate = nullptr;
  std::atomic<int> calls{0};
  std::atomic<int> refused{0};

  static int32_t Callback(void* context, const sd_callback_data*) {
    auto& self = *static_cast<DisposingHost*>(context);
    ++self.calls;
    ErrorSlot error;
    if (sd_wrapper_dispose(self.wrapper, error.out()) == SD_ERROR_USAGE && error.message() != "") ++self.refused;
    self.gate->Release();
    return 0;
  }
};

TEST_F(CFaceTest, DisposeFromTheTestsOwnCallbackIsRefused) {
  sim::EngineGate gate;
  UseMachine(Machine(&gate));
  gate.Release();  // the configuration run's one step
  Wrapper wrapper = NewWrapper();
  Configure(wrapper.get());
  DisposingHost host{wrapper.get(), &gate};
  ErrorSlot error;
  int32_t verdict = -1;
  ASSERT_EQ(sd_wrapper_run_test(wrapper.get(), 0, kSataId, &DisposingHost::Callback, &host, nullptr, &verdict,
                                error.out()),
            SD_OK)
      << error.message();
  EXPECT_EQ(host.calls.load(), 11) << "the announcement and the ten values";
  EXPECT_EQ(host.refused.load(), host.calls.load());
  EXPECT_EQ(verdict, 1);
  EXPECT_EQ(ReadResults(wrapper.get()), "Storage Test Passed");
  ASSERT_EQ(sd_wrapper_dispose(wrapper.get(), error.out()), SD_OK) << "after the test, the dispose is done";
}

// A cancel and a dispose of one object at once, from two threads: the
// cancel either reaches the runner or finds it disposed, never one being
// destroyed (the sanitizer builds see the difference).
TEST_F(CFaceTest, CancelAndDisposeAtOnceExcludeEachOther) {
  for (int round = 0; round < 50; ++round) {
    Wrapper wrapper = NewWrapper();
    std::atomic<bool> go{false};
    std::atomic<sd_result> cancelled{-1};
    std::thread canceller([&] {
      while (!go.load()) {
      }
      cancelled = sd_wrapper_set_cancel_flag(wrapper.get(), 1, nullptr);
    });
    go = true;
    const sd_result disposal = sd_wrapper_dispose(wrapper.get(), nullptr);
    canceller.join();
    EXPECT_EQ(disposal, SD_OK) << round;
    EXPECT_TRUE(cancelled.load() == SD_OK || cancelled.load() == SD_ERROR_DISPOSED) << round << ": " << cancelled.load();
  }
}

// ------------------------------------------------- the host's PCIe wrapper

constexpr char kHealthyLink[] = "PCIe link (0000:03:00.0) link speed and width now 0304 capable 0304 / Link Up";
constexpr char kDegradedLink[] = "PCIe link (0000:03:00.0) link speed and width now 0104 capable 0304 / Link Degraded";
constexpr char kFirstPort[] = "PCI\\VEN_1D9A&DEV_0A54\\4&1C3B2A19&0&0008";
constexpr char kSecondPort[] = "PCI\\VEN_1D9A&DEV_0B00\\4&2&0&0010";

// A host's sibling wrapper: lists two ports, and each test run writes
// pcie_results.xml with one message. Records the calls.
class PcieHost {
 public:
  const char* message = kHealthyLink;
  bool failCreate = false;
  bool failConfiguration = false;
  bool failRun = false;

  std::vector<const void*> made;
  std::vector<const void*> destroyed;
  int configurations = 0;
  std::vector<std::pair<int32_t, std::string>> runs;

  // The table carries this object's address as its context, so the object must neither move nor be
  // destroyed while a test can still call through the table.
  sd_pcie_wrapper_functions Functions() { return {this, &Create, &GetConfiguration, &Run, &Destroy}; }

 private:
  static PcieHost& Of(void* context) { return *static_cast<PcieHost*>(context); }

  static int32_t Create(void* context, void** instance) {
    PcieHost& host = Of(context);
    // Fails before anything is recorded, so made stays empty and a Destroy call after a failed
    // Create would show up as a mismatch.
    if (host.failCreate) return 1;
    // The int only provides a distinct address to act as the instance. objects_ keeps it allocated
    // even after Destroy, so an address cannot be reused and make two instances look like one.
    host.objects_.push_back(std::make_unique<int>(0));
    *instance = host.objects_.back().get();
    host.made.push_back(*instance);
    return 0;
  }

  // The length given to sd_text_set cuts off what follows it.
  static int32_t GetConfiguration(void* context, void*, sd_text* configuration) {
    PcieHost& host = Of(context);
    ++host.configurations;
    if (host.failConfiguration) return 1;
    const std::u16string lines = u"Vesk VRC-4 RAID Controller," + platform::ToUtf16(kFirstPort) + u",PCIe\n" +
                                 u"Second Port," + platform::ToUtf16(kSecondPort) + u",PCIe\n";
    const std::u16string withTail = lines + u"not a port";
    // The length counts UTF-16 units, not bytes. It ends just after the second port's line feed,
    // so the tail must not be read as a third line.
    sd_text_set(configuration, withTail.c_str(), static_cast<int32_t>(lines.size()));
    return 0;
  }

  static int32_t Run(void* context, void*, int32_t testNumber, const sd_char16* deviceId, int32_t* result) {
    PcieHost& host = Of(context);
    // Recorded before the failure check, which is why the RunFails case still lists the first port
    // as tested.
    host.runs.emplace_back(testNumber, Utf8(deviceId));
    if (host.failRun) return 1;
    // The message decides the link check. The result is set to 1 for a degraded link too, so the
    // failed verdict in the DegradedLink case can come only from this text.
    platform::WriteWholeFile(u"pcie_results.xml",
                             std::string("<?xml version=\"1.0\"?><PcieTestResults><Test number=\"2\"><Messages><Msg>") +
                                 host.message + "</Msg></Messages></Test></PcieTestResults>");
    *result = 1;
    return 0;
  }

  // Records the instance without deleting it, so that the test can compare destroyed with made,
  // order included.
  static void Destroy(void* context, void* instance) { Of(context).destroyed.push_back(instance); }

  std::vector<std::unique_ptr<int>> objects_;
};

struct PcieCase {
  const char* name;
  std::function<void(PcieHost&)> setUp;
  sd_result result;
  int32_t verdict;
  const char* results;
  std::vector<std::string> portsTested;
  std::vector<int32_t> percentages;  // what the host callback hears
};

void PrintTo(const PcieCase& c, std::ostream* os) { *os << c.name; }

class HostPcieWrapper : public CFaceTest, public ::testing::WithParamInterface<PcieCase> {};

TEST_P(HostPcieWrapper, DecidesTheLinkCheckOfARaidTest) {
  const PcieCase& c = GetParam();
  UseMachine(Machine());
  Wrapper wrapper = NewWrapper();
  Configure(wrapper.get());

  PcieHost pcie;
  c.setUp(pcie);
  const sd_pcie_wrapper_functions functions = pcie.Functions();
  ErrorSlot error;
  ASSERT_EQ(sd_set_pcie_wrapper(&functions, error.out()), SD_OK) << error.message();

  auto host = HostLog::Make();
  int32_t verdict = -1;
  EXPECT_EQ(RunTest(wrapper.get(), 0, kRaidId, host, &verdict, error), c.result) << error.message();
  EXPECT_EQ(verdict, c.verdict);
  EXPECT_EQ(ReadResults(wrapper.get()), c.results);
  EXPECT_EQ(host->percentages(), c.percentages);

  // Holds for the failing cases as well: when the configuration or a run fails, the instance
  // already made must still be destroyed.
  EXPECT_EQ(pcie.destroyed, pcie.made) << "each object made is destroyed once";
  EXPECT_LE(pcie.made.size(), 1u);
  std::vector<std::string> tested;
  for (const auto& [number, id] : pcie.runs) {
    // The caller asked for test 0, yet the host's wrapper is always run with its own test number
    // 2, the one that its results file carries.
    EXPECT_EQ(number, 2);
    tested.push_back(id);
  }
  EXPECT_EQ(tested, c.portsTested);
}

// Progress rises in whole thirds: 33, 66, 99. The 33 follows the first port's run, since
// DegradedLink hears it and RunFails, stopped inside that run, does not. A degraded first port
// also keeps the second from being tested.
INSTANTIATE_TEST_SUITE_P(
    CFace, HostPcieWrapper,
    ::testing::Values(
        PcieCase{.name = "HealthyLinks", .setUp = [](PcieHost&) {},
                 .result = SD_OK, .verdict = 1, .results = "Storage Test Passed",
                 .portsTested = {kFirstPort, kSecondPort}, .percentages = {0, 33, 66, 99}},
        PcieCase{.name = "DegradedLink", .setUp = [](PcieHost& p) { p.message = kDegradedLink; },
                 .result = SD_OK, .verdict = 0, .results = "Storage Test Failed",
                 .portsTested = {kFirstPort}, .percentages = {0, 33}},
        PcieCase{.name = "CreateFails", .setUp = [](PcieHost& p) { p.failCreate = true; },
                 .result = SD_ERROR_HOST, .verdict = 0, .results = "",
                 .portsTested = {}, .percentages = {0}},
        PcieCase{.name = "ConfigurationFails", .setUp = [](PcieHost& p) { p.failConfiguration = true; },
                 .result = SD_ERROR_HOST, .verdict = 0, .results = "",
                 .portsTested = {}, .percentages = {0}},
        PcieCase{.name = "RunFails", .setUp = [](PcieHost& p) { p.failRun = true; },
                 .result = SD_ERROR_HOST, .verdict = 0, .results = "",
                 .portsTested = {kFirstPort}, .percentages = {0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CFaceTest, NullPcieWrapperBringsBackTheMachinesOwn) {
  UseMachine(Machine());
  Wrapper wrapper = NewWrapper();
  Configure(wrapper.get());
  PcieHost pcie;
  pcie.message = kDegradedLink;
  const sd_pcie_wrapper_functions functions = pcie.Functions();
  ErrorSlot error;
  ASSERT_EQ(sd_set_pcie_wrapper(&functions, error.out()), SD_OK) << error.message();
  int32_t verdict = -1;
  ASSERT_EQ(RunTest(wrapper.get(), 0, kRaidId, nullptr, &verdict, error), SD_OK) << error.message();
  EXPECT_EQ(verdict, 0) << "the host's wrapper reports a degraded link";

  ASSERT_EQ(sd_set_pcie_wrapper(nullptr, error.out()), SD_OK) << error.message();
  ASSERT_EQ(RunTest(wrapper.get(), 0, kRaidId, nullptr, &verdict, error), SD_OK) << error.message();
  EXPECT_EQ(verdict, 1) << "the machine's own controller is healthy";
  // Configure ran before the table was set, so the single count comes from the first RAID test.
  // Had the second test asked the host again, this would be 2.
  EXPECT_EQ(pcie.configurations, 1) << "the host's wrapper is no longer asked";
  // The RAID entry keeps its full id, unlike the final entry of a DST.
  EXPECT_EQ(EntriesOf(CurrentList(wrapper.get()).get()), Entries{Verdict(kRaidIdUtf8, "Storage Test Passed", 0)});
}

}  // namespace
}  // namespace c_face_testing
