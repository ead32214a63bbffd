// Two drives of one make: their host ids differ only after the last "_", so
// both cut to the same id, and that cut id is in both drives' failure
// prediction instance names. Each drive's verdict must come from its own
// instance, whichever of the two predicts a failure.
#include <gtest/gtest.h>

#include <string>

#include "tests/wrapper/run_test_fixture.h"

namespace {

using namespace run_test_testing;

constexpr char kFirstPnp[] = "SCSI\\DISK&VEN_TEST&PROD_SSD\\4&1&0&000000";
constexpr char kSecondPnp[] = "SCSI\\DISK&VEN_TEST&PROD_SSD\\4&1&0&000001";

TEST_F(RunTestTest, EachOfTwoDrivesOfOneMakeGetsItsOwnFailurePrediction) {
  for (int predicting = 0; predicting < 2; ++predicting) {
    for (int tested = 0; tested < 2; ++tested) {
      SCOPED_TRACE("drive " + std::to_string(predicting) + " predicts a failure, drive " + std::to_string(tested) +
                   " is tested");
      testing_support::ScopedWorkDir folder;
      sim::Device first = TestDisk("SATA:0", 0);
      sim::Device second = TestDisk("SATA:1", 1);
      second.name = "ssd2";
      first.pnpDeviceId = kFirstPnp;
      second.pnpDeviceId = kSecondPnp;
      (predicting == 0 ? first : second).failurePredict.properties["PredictFailure"] = true;
      InstallMapped({first, second});

      const std::u16string hostId = platform::ToUtf16(tested == 0 ? kFirstPnp : kSecondPnp);
      const Outcome outcome = Run(0, hostId);
      if (predicting == tested) {
        ExpectVerdict(outcome, u"Storage Test Warning",
                      {0, kCutId, u"", u"SMART Predict Failure status Warning", STATUSCODE::Warning});
        EXPECT_FALSE(outcome.returned);
      } else {
        ExpectVerdict(outcome, u"Storage Test Passed", {0, kCutId, u"", u"Storage Test Passed", STATUSCODE::Passed});
        EXPECT_TRUE(outcome.returned);
      }
      sim::ResetMachine();
    }
  }
}

}  // namespace
