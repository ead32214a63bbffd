// The relay of the standard output's diversion to the standard error
// (StdoutDiversion's MaskedStandardError), the part the same on every
// system: what it passes on, and the marks by which a flush knows that
// everything written before it has been passed on.
//
// A flush writes a mark into the pipe, after whatever the process wrote
// there before; the relay, reading the pipe in order, takes the mark out
// and tells that it got so far. The mark holds a random part of the
// relay's own, so no writer's bytes pass for one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace platform {

class RelayStream {
 public:
  RelayStream();

  // The bytes of the flush mark with this number (numbers rise from 1).
  std::string Mark(std::uint64_t number) const;
  // Takes the next piece read from the pipe; returns what to pass on, its
  // control characters masked, marks taken out. A piece that ends with the
  // start of a mark holds that start back until the next piece.
  std::string Take(std::string_view piece);
  // What is held back, masked, for the pipe's end.
  std::string Rest();
  // The highest mark number taken so far (0 for none).
  std::uint64_t Passed() const { return passed_; }

 private:
  ControlCharacterMask mask_;
  std::string prefix_;  // the start of every mark of this relay
  std::string held_;
  std::uint64_t passed_ = 0;
};

}  // namespace platform
