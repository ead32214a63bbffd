#include "tools/orvath/pacing.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/sim/engine_gate.h"

namespace orvath {
namespace {

// A test releases each step in answer to an event of its own, promptly;
// only a test that forgot its engine leaves it this long.
constexpr std::chrono::seconds kStepLimit{120};

}  // namespace

void Pacing::Pause(int ms) const {
  if (!gate_) {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  if (!sim::TakeEngineStep(*gate_, kStepLimit))
    throw std::runtime_error("no step was released in the gate " + *gate_ + " within " +
                             std::to_string(kStepLimit.count()) + " s");
}

}  // namespace orvath
