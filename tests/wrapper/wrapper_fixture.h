// Shared pieces of the wrapper tests: the base fixture on the simulated
// machine with the runner's flags cleared around each test, WMI instances
// in code, and the shared helpers under the names these tests use.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/utf.h"
#include "platform/wmi.h"
#include "tests/smart/device_query_warm_up.h"
#include "tests/support/lines.h"
#include "tests/support/machine_test.h"
#include "tests/support/runner_flags.h"
#include "tests/support/sim_devices.h"
#include "tests/support/system_test.h"

namespace wrapper_testing {

using testing_support::Captured;
using testing_support::SimDisk;

using Property = std::pair<std::string, platform::WmiValue>;
inline platform::WmiInstance Instance(std::initializer_list<Property> properties) {
  platform::WmiInstance instance;
  instance.properties.assign(properties.begin(), properties.end());
  return instance;
}

inline std::string Utf8(const std::u16string& text) { return platform::ToUtf8(text); }

// A work folder of its own, the runner's flags clear, and no simulated
// machine or open handle left behind.
class WrapperTest : public testing_support::MachineTest {
 protected:
  WrapperTest() : MachineTest("wrapper test", {.warmUp = &smart_testing::WarmUpDeviceQuery}) {}

  void ResetProcessState() override {
    MachineTest::ResetProcessState();
    testing_support::ClearRunnerFlags();
  }
};

}  // namespace wrapper_testing
