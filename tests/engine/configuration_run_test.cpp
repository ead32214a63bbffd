// TestEvent::GetConfiguration: the engine's configuration run.
#include <gtest/gtest.h>

#include <string_view>

#include "engine/test_event.h"
#include "platform/files.h"
#include "platform/sim/engine_gate.h"
#include "platform/test_hooks.h"
#include "tests/engine/engine_fixture.h"

namespace {

using engine_testing::Disk;
using engine_testing::EngineTest;

struct ConfigurationCase {
  const char* name;
  sim::ConfigurationRun run;
  std::uint64_t expected;
};

class ConfigurationRun : public EngineTest, public ::testing::WithParamInterface<ConfigurationCase> {};

TEST_P(ConfigurationRun, ReturnsWhetherTheFileCanBeOpened) {
  sim::Machine machine;
  machine.devices = {Disk("ssd", "SATA:0")};
  machine.configurationRun = GetParam().run;
  sim::InstallMachine(machine, work_.path());

  Diagnostic::TestEvent test;
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  std::uint64_t result = test.GetConfiguration();
  std::fflush(stdout);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Executing Orvath.exe -conf -o:disk_configuration.xml -xml");
  EXPECT_EQ(result, GetParam().expected);
}

sim::ConfigurationRun Run(int exitCode, sim::ConfigurationRun::File file) {
  sim::ConfigurationRun run;
  run.exitCode = exitCode;
  run.file = file;
  return run;
}

INSTANTIATE_TEST_SUITE_P(
    Engine, ConfigurationRun,
    ::testing::Values(ConfigurationCase{"normal", Run(0, sim::ConfigurationRun::File::Normal), 1},
                      ConfigurationCase{"exit_code_is_not_read", Run(5, sim::ConfigurationRun::File::Normal), 1},
                      ConfigurationCase{"a_malformed_file_still_opens", Run(0, sim::ConfigurationRun::File::Malformed), 1},
                      ConfigurationCase{"no_file", Run(0, sim::ConfigurationRun::File::Missing), 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The cancel comes as soon as the engine has started; the engine writes
// its file only after that, when the test lets it.
TEST_F(EngineTest, CancelCannotEndAConfigurationRun) {
  sim::EngineGate gate;
  Install({Disk("ssd", "SATA:0")}, gate.folder());
  Diagnostic::TestEvent test;
  int started = 0;
  platform::test_hooks::ScopedHook onStart(platform::test_hooks::Point::ProcessStarted, [&](std::string_view) {
    ++started;
    test.SetCancelFlag(true);
    gate.Open();
  });
  std::fflush(stdout);
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(test.GetConfiguration(), 1u);
  ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(platform::FileExists(u"disk_configuration.xml"));
}

}  // namespace
