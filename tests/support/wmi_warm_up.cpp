// The first WMI query of a process brings up the COM runtime's lasting
// state (on Windows and under wine: a few handles kept for the process's
// life). One query before any test makes that state part of every test's
// starting census, so that the leftover checks see only what a test itself
// leaves, whatever order the tests run in. Built as objects that a test
// program links whole: nothing refers to the registration below.
#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/wmi.h"

namespace {

class WmiWarmUp : public ::testing::Environment {
 public:
  void SetUp() override {
    try {
      platform::QueryWmi(platform::kWmiDefaultNamespace, u"SELECT * FROM  Win32_DiskDrive");
    } catch (const platform::PlatformError&) {
      // The query's answer does not matter here; the WMI tests judge it.
    }
  }
};

const ::testing::Environment* const warmUp = ::testing::AddGlobalTestEnvironment(new WmiWarmUp);

}  // namespace
