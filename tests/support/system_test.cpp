#include "tests/support/system_test.h"

#include <stdexcept>

namespace testing_support {

SystemTest::SystemTest(SystemPieces pieces) : pieces_(pieces) {
  if (pieces_.warmUp) pieces_.warmUp();
  if (pieces_.census) census_.emplace(pieces_.countHandles);
  // Made last and destroyed with the fixture, so the folder still exists while TearDown counts.
  if (pieces_.workFolder) work_.emplace();
}

void SystemTest::SetUp() { ResetProcessState(); }

void SystemTest::TearDown() {
  ResetProcessState();
  if (!census_ || IsSkipped() || (HasFailure() && !pieces_.censusAfterFailure)) return;
  // A failed test is held to the census of its children and threads, not
  // of its handles: under wine the failure's own report makes the runtime
  // open two handles for good, and the count would wait its whole limit for
  // them and then report them, hiding the failure that came first.
  EXPECT_EQ(census_->Leftovers(/*withHandles=*/!HasFailure()), "");
}

const std::u16string& SystemTest::WorkFolder() const {
  if (!work_) throw std::logic_error("this fixture has no work folder");
  return work_->path();
}

}  // namespace testing_support
