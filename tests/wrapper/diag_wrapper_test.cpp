// The wrapper object: its state after construction, disposal, the verdict
// text and result list, cancel and the progress bridge.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "engine/test_event.h"
#include "tests/wrapper/wrapper_fixture.h"
#include "wrapper/diag_wrapper.h"

namespace {

using StorageDiag::CallbackData;
using StorageDiag::DiagWrapper;
using StorageDiag::ResultList;
using StorageDiag::STATUSCODE;
using wrapper_testing::Captured;
using wrapper_testing::WrapperTest;

// A new wrapper owns its StorageTest at once, but it has no result list until someone puts one in
// place.
TEST(WrapperObject, StartsWithNothingKnown) {
  DiagWrapper wrapper;
  EXPECT_NE(wrapper.StorageTest, nullptr);
  EXPECT_TRUE(wrapper.DiskIds.empty());
  EXPECT_EQ(wrapper.TestResults, u"");
  // Null, not an empty list, so a caller has to test the pointer before reading entries.
  EXPECT_EQ(wrapper.GetResultList(), nullptr);
  EXPECT_EQ(wrapper.GetResults(), u"");
}

// The values have gaps (2, 5, 10, 15), so they cannot come from the enum's default counting.
// Adding or reordering members must leave these numbers as they are.
TEST(WrapperObject, StatusCodesHaveTheContractsValues) {
  EXPECT_EQ(static_cast<int>(STATUSCODE::Passed), 0);
  EXPECT_EQ(static_cast<int>(STATUSCODE::Failed), 1);
  EXPECT_EQ(static_cast<int>(STATUSCODE::Cancelled), 2);
  EXPECT_EQ(static_cast<int>(STATUSCODE::Warning), 5);
  EXPECT_EQ(static_cast<int>(STATUSCODE::Error), 10);
  EXPECT_EQ(static_cast<int>(STATUSCODE::UnknownDevice), 15);
}

// GetResults hands the text over and clears TestResults, so a second call returns an empty text
// until a new verdict is stored.
TEST(WrapperObject, VerdictTextIsReadOnce) {
  DiagWrapper wrapper;
  wrapper.TestResults = u"Storage Test Passed";
  EXPECT_EQ(wrapper.GetResults(), u"Storage Test Passed");
  EXPECT_EQ(wrapper.GetResults(), u"");
  EXPECT_EQ(wrapper.TestResults, u"");
}

// Entries go to whatever list TestResultList points to at the time of the call, and the list is
// shared with whoever fetched it.
TEST(WrapperObject, ResultEntriesGoToTheCurrentListOnly) {
  DiagWrapper wrapper;
  wrapper.UpdateTestResult(0, u"dev", u"Storage Test Passed", STATUSCODE::Passed);  // no list yet: dropped
  EXPECT_EQ(wrapper.GetResultList(), nullptr);

  wrapper.TestResultList = std::make_shared<ResultList>();
  // A second owner of the same list. It sees entries added later and keeps the list alive once the
  // wrapper moves on to another.
  std::shared_ptr<ResultList> held = wrapper.GetResultList();
  EXPECT_EQ(held, wrapper.TestResultList);  // the list itself, not a copy
  wrapper.UpdateTestResult(1, u"PNP\\X", u"SMART SSD Wear Level Warning", STATUSCODE::Warning);
  ASSERT_EQ(held->size(), 1u);
  // The third field stays empty because UpdateTestResult has no argument for it. The outer
  // parentheses keep the macro from splitting the braces at their commas.
  EXPECT_EQ((*held)[0], (StorageDiag::ResultEntry{1, u"PNP\\X", u"", u"SMART SSD Wear Level Warning", STATUSCODE::Warning}));

  // A new list in place: the one the host holds keeps its entries.
  wrapper.TestResultList = std::make_shared<ResultList>();
  // Lands in the new list only, so each of the two lists ends up with one entry.
  wrapper.UpdateTestResult(0, u"Y", u"Storage Test Failed", STATUSCODE::Failed);
  EXPECT_EQ(held->size(), 1u);
  EXPECT_EQ(wrapper.GetResultList()->size(), 1u);
}

// The flag is static and outlives the wrapper. The test ends with false so that tests run later in
// the same process do not start out cancelled.
TEST(WrapperObject, CancelGoesToTheProcessWideFlag) {
  DiagWrapper wrapper;
  wrapper.SetCancelFlag(true);
  EXPECT_TRUE(Diagnostic::_cancel.load());
  wrapper.SetCancelFlag(false);
  EXPECT_FALSE(Diagnostic::_cancel.load());
}

// Dispose releases StorageTest, and a second call must do nothing. Later calls differ:
// SetCancelFlag throws, while GetConfiguration reports on the console and returns an empty text.
TEST_F(WrapperTest, DisposalIsIdempotent) {
  DiagWrapper wrapper;
  wrapper.Dispose();
  EXPECT_EQ(wrapper.StorageTest, nullptr);
  wrapper.Dispose();
  EXPECT_THROW(wrapper.SetCancelFlag(true), StorageDiag::ObjectDisposedError);
  // The check for disposal has to come before the store, or the failed call would still cancel the
  // whole process.
  EXPECT_FALSE(Diagnostic::_cancel.load());
  // Starts non-empty, so the later comparison proves that the call really returned an empty text.
  std::u16string list = u"x";
  EXPECT_EQ(Captured([&] { list = wrapper.GetConfiguration(); }), "StorageDiag::DiagWrapper has been disposed\n");
  EXPECT_EQ(list, u"");
  // The failed GetConfiguration must not leave mut locked. The lock taken by this check is given
  // back at once.
  EXPECT_TRUE(wrapper.mut.try_lock());
  wrapper.mut.unlock();
}

// Calls the host would receive, process-wide like the callback itself.
struct HostCalls {
  // Static, so the callback can reach it without capturing anything.
  static inline std::vector<int> percentages;
  // The addresses are only compared, to show which record was passed.
  static inline std::vector<const CallbackData*> records;
};

std::atomic<int> integerCallbackCalls{0};
// Counts its calls; the expected count is zero.
void IntegerCallback(std::int32_t) { integerCallbackCalls.fetch_add(1); }

// Tries the combinations of record and callback. The values 10, 20 and 30 are sent while at least
// one is absent and must vanish; 40 and 55 arrive.
TEST(ProgressBridge, ReachesTheHostOnlyWithRecordAndCallback) {
  // The lists are static, so they are cleared in case the test runs more than once in a process.
  HostCalls::percentages.clear();
  HostCalls::records.clear();
  const StorageDiag::RunTestCallback callback = [](CallbackData& data) {
    HostCalls::percentages.push_back(data.PercentageComplete);
    HostCalls::records.push_back(&data);
  };
  // SetProgress is the plain function the runner gets.
  const StorageDiag::ProgressCallback bridge = &DiagWrapper::SetProgress;

  DiagWrapper::SetHostProgress(nullptr, nullptr);
  bridge(10);
  DiagWrapper::SetHostProgress(nullptr, callback);
  bridge(20);
  auto record = std::make_shared<CallbackData>();
  record->TestName = u"Storage - Short DST Test";
  DiagWrapper::SetHostProgress(record, nullptr);
  bridge(30);
  EXPECT_TRUE(HostCalls::percentages.empty());

  DiagWrapper::SetHostProgress(record, callback);
  bridge(40);
  bridge(55);
  EXPECT_EQ(HostCalls::percentages, (std::vector<int>{40, 55}));
  // The same address twice: the bridge updates the one record in place, which is why it holds 55
  // at the end.
  EXPECT_EQ(HostCalls::records, (std::vector<const CallbackData*>{record.get(), record.get()}));
  EXPECT_EQ(record->PercentageComplete, 55);
  EXPECT_EQ(DiagWrapper::cbd(), record);
  EXPECT_TRUE(static_cast<bool>(DiagWrapper::runTestcb()));
  // Removes the process-wide record and callback, so later tests start without them.
  DiagWrapper::SetHostProgress(nullptr, nullptr);
}

// A record and a host callback are set as well, so SetProgress(70) takes its full path and the
// count of zero means something.
TEST(ProgressBridge, TheIntegerCallbackIsStoredButNeverCalled) {
  DiagWrapper wrapper;
  wrapper.SetProgressUpdateCallback(&IntegerCallback);
  EXPECT_EQ(StorageDiag::_callbackwithinteger.load(), &IntegerCallback);
  auto record = std::make_shared<CallbackData>();
  DiagWrapper::SetHostProgress(record, [](CallbackData&) {});
  DiagWrapper::SetProgress(70);
  EXPECT_EQ(integerCallbackCalls.load(), 0);
  // Null clears the stored pointer, which is process-wide and would otherwise stay set.
  wrapper.SetProgressUpdateCallback(nullptr);
  EXPECT_EQ(StorageDiag::_callbackwithinteger.load(), nullptr);
  DiagWrapper::SetHostProgress(nullptr, nullptr);
}

}  // namespace
