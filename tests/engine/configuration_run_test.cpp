// TestEvent::GetConfiguration: the engine's configuration run.
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string_view>
#include <thread>

#include "engine/configuration_run_end.h"
#include "engine/test_event.h"
#include "platform/census.h"
#include "platform/files.h"
#include "platform/sim/engine_gate.h"
#include "platform/test_hooks.h"
#include "tests/engine/engine_fixture.h"

namespace {

using engine_testing::Disk;
using engine_testing::EngineTest;

// Checks that GetConfiguration judges the engine's run only by whether the configuration file can
// be opened afterwards, and that a cancel does not cut that run short. The table drives simulated
// runs that differ in exit code and in the file they leave. The last test uses a gate to hold the
// engine back until the cancel has been set.
struct ConfigurationCase {
  const char* name;
  sim::ConfigurationRun run;
  std::uint64_t expected;
};

void PrintTo(const ConfigurationCase& c, std::ostream* os) { *os << c.name; }

class ConfigurationRun : public EngineTest, public ::testing::WithParamInterface<ConfigurationCase> {};

TEST_P(ConfigurationRun, ReturnsWhetherTheFileCanBeOpened) {
  sim::Machine machine;
  machine.devices = {Disk("ssd", "SATA:0")};
  machine.configurationRun = GetParam().run;
  Install(machine);

  Diagnostic::TestEvent test;
  std::uint64_t result = 0;
  EXPECT_EQ(Printed([&] { result = test.GetConfiguration(); }),
            "Executing Orvath.exe -conf -o:disk_configuration.xml -xml");
  EXPECT_EQ(result, GetParam().expected);
}

// Exit code 5 with a file gives 1, while exit code 0 without a file gives 0. The malformed file
// also gives 1, since its content is not parsed at this point.
INSTANTIATE_TEST_SUITE_P(
    Engine, ConfigurationRun,
    ::testing::Values(ConfigurationCase{.name = "normal",
                                        .run = {.exitCode = 0, .file = sim::ConfigurationRun::File::Normal},
                                        .expected = 1},
                      ConfigurationCase{.name = "exit_code_is_not_read",
                                        .run = {.exitCode = 5, .file = sim::ConfigurationRun::File::Normal},
                                        .expected = 1},
                      ConfigurationCase{.name = "a_malformed_file_still_opens",
                                        .run = {.exitCode = 0, .file = sim::ConfigurationRun::File::Malformed},
                                        .expected = 1},
                      ConfigurationCase{.name = "no_file",
                                        .run = {.exitCode = 0, .file = sim::ConfigurationRun::File::Missing},
                                        .expected = 0}),
    [](const auto& info) { return std::string(info.param.name); });

// The cancel comes as soon as the engine has started; the engine writes
// its file only after that, when the test lets it.
TEST_F(EngineTest, CancelCannotEndAConfigurationRun) {
  // Must exist before Install, which hands its folder to the simulated engine.
  sim::EngineGate gate;
  Install({Disk("ssd", "SATA:0")}, gate.folder());
  Diagnostic::TestEvent test;
  int started = 0;
  platform::test_hooks::ScopedHook onStart(platform::test_hooks::Point::ProcessStarted, [&](std::string_view) {
    ++started;
    // Cancel first, then open the gate. The other way round the engine could finish before the
    // cancel arrived, and the test would prove nothing.
    test.SetCancelFlag(true);
    gate.Open();
  });
  Printed([&] { EXPECT_EQ(test.GetConfiguration(), 1u); });
  // Shows that the hook ran, and with it the cancel, and that one process was started.
  EXPECT_EQ(started, 1);
  EXPECT_TRUE(platform::FileExists(u"disk_configuration.xml"));
}

// A host that ends while the list is made ends the configuration run's
// engine, which no cancel reaches: while the engine waits at its gate for
// a step that never comes, or before the engine has started (then it is
// ended as soon as it has). GetConfiguration then returns 0 at once, and
// the engine is gone. Cleared again, the next run goes on as before.
TEST_F(EngineTest, EndingTheConfigurationRunsEndsTheirEngine) {
  struct Case {
    const char* name;
    bool beforeTheStart;  // else: once the engine waits at its gate
  };
  const Case cases[] = {{"WhileTheEngineWaits", false}, {"BeforeTheEngineStarts", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::DeleteFileW(u"disk_configuration.xml");  // the row before wrote one
    sim::EngineGate gate;
    Install({Disk("ssd", "SATA:0")}, gate.folder());
    Diagnostic::TestEvent test;
    int started = 0;
    platform::test_hooks::ScopedHook onStart(platform::test_hooks::Point::ProcessStarted, [&](std::string_view) {
      if (c.beforeTheStart && started++ == 0) Diagnostic::EndConfigurationRuns(true);
    });
    std::thread ender;
    if (!c.beforeTheStart) {
      ender = std::thread([&] {
        // A limit, not an order: the engine names itself at once.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (gate.Engines().empty() && std::chrono::steady_clock::now() < limit)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        Diagnostic::EndConfigurationRuns(true);
      });
    }
    std::uint64_t ended = 7;
    Printed([&] { ended = test.GetConfiguration(); });
    if (ender.joinable()) ender.join();
    EXPECT_EQ(ended, 0u);
    EXPECT_FALSE(platform::FileExists(u"disk_configuration.xml"));
    for (const unsigned long engine : gate.Engines())
      EXPECT_FALSE(platform::ProcessIsRunning(engine)) << "the engine " << engine << " still runs";

    Diagnostic::EndConfigurationRuns(false);
    gate.Open();
    std::uint64_t again = 7;
    Printed([&] { again = test.GetConfiguration(); });
    EXPECT_EQ(again, 1u) << "once cleared";
  }
}

}  // namespace
