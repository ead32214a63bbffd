// DiagWrapper: construction, disposal and the small operations.
#include "wrapper/diag_wrapper.h"

#include <tuple>
#include <utility>

namespace StorageDiag {

std::atomic<Funct> _callbackwithinteger{nullptr};

DiagWrapper::DiagWrapper() : StorageTest(std::make_unique<Diagnostic::TestEvent>()) {}

DiagWrapper::~DiagWrapper() { Dispose(); }

void DiagWrapper::Dispose() {
  // The runner goes with everything it holds; the lock is a member and goes
  // with the object.
  StorageTest.reset();
}

Diagnostic::TestEvent& DiagWrapper::Runner() {
  if (!StorageTest) throw ObjectDisposedError("StorageDiag::DiagWrapper has been disposed");
  return *StorageTest;
}

std::u16string DiagWrapper::GetResults() {
  std::u16string results = std::move(TestResults);
  TestResults = u"";
  return results;
}

std::shared_ptr<ResultList> DiagWrapper::GetResultList() const { return TestResultList; }

void DiagWrapper::SetCancelFlag(bool cancel) { Runner().SetCancelFlag(cancel); }

void DiagWrapper::SetProgressUpdateCallback(Funct ip) { _callbackwithinteger.store(ip); }

void DiagWrapper::UpdateTestResult(std::int32_t testId, const std::u16string& devId, const std::u16string& TestResult,
                                   STATUSCODE code) {
  if (TestResultList) TestResultList->emplace_back(testId, devId, u"", TestResult, code);
}

}  // namespace StorageDiag
