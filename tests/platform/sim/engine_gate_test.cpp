// The gate through which a test hands the stand-in engine its steps: each
// release lets one step go, an open gate every step.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/sim/engine_gate.h"
#include "platform/utf.h"

namespace {

using std::chrono::milliseconds;

// No wait at all: whether a step is there to take now.
bool TakeNow(const sim::EngineGate& gate) { return sim::TakeEngineStep(gate.folder(), milliseconds(0)); }

TEST(EngineGate, EachReleaseLetsOneStepGo) {
  sim::EngineGate gate;
  EXPECT_FALSE(TakeNow(gate)) << "a new gate is closed";
  gate.Release(2);
  EXPECT_TRUE(TakeNow(gate));
  EXPECT_TRUE(TakeNow(gate));
  EXPECT_FALSE(TakeNow(gate)) << "two releases, two steps";
  gate.Release();
  EXPECT_TRUE(TakeNow(gate));
  // A step taken is gone; what is left names the process that took it.
  EXPECT_EQ(platform::ListDirectory(platform::ToUtf16(gate.folder())),
            std::vector<std::u16string>{u"engine-" + platform::ToUtf16(std::to_string(platform::GetCurrentProcessId()))});
  EXPECT_EQ(gate.Engines(), std::vector<unsigned long>{platform::GetCurrentProcessId()});
}

TEST(EngineGate, AnOpenGateLetsEveryStepGo) {
  sim::EngineGate gate;
  gate.Open();
  for (int step = 0; step < 5; ++step) EXPECT_TRUE(TakeNow(gate)) << step;
}

TEST(EngineGate, TheFolderGoesWithTheGate) {
  auto gate = std::make_unique<sim::EngineGate>();
  const std::string folder = gate->folder();
  EXPECT_TRUE(platform::DirectoryExists(platform::ToUtf16(folder)));
  gate->Release();
  gate.reset();
  EXPECT_FALSE(platform::DirectoryExists(platform::ToUtf16(folder)));
  // An engine whose gate is gone cannot wait for it.
  EXPECT_THROW(sim::TakeEngineStep(folder, milliseconds(0)), platform::PlatformError);
}

}  // namespace
