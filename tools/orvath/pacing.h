// The engine's pauses: the times the machine gives, or, when the machine
// names a gate (sim/engine_gate.h), a step the test releases in place of
// each of them, so that the test orders the engine's output after its own
// events.
#pragma once

#include <optional>
#include <string>

#include "platform/sim/machine.h"

namespace orvath {

class Pacing {
 public:
  explicit Pacing(const sim::Machine& machine) : gate_(machine.engineGate) {}
  explicit Pacing(std::optional<std::string> gate) : gate_(std::move(gate)) {}

  // A pause of ms milliseconds, or the next released step. A step that is
  // never released ends the engine with an error (thrown) after a limit far
  // beyond any test's, rather than leave it waiting for good.
  void Pause(int ms) const;

 private:
  std::optional<std::string> gate_;
};

}  // namespace orvath
