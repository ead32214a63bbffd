// Serves the ring: each command the kernel puts there goes to the SCSI
// target and its answer back into the ring, and a line of the command log
// says what came, when, and what was answered. The scenario's faults act
// here: from the moment of a hang no command is answered any more (each
// is still logged, "answered": false), and the removal of the LUN is asked
// for once, at its moment (the caller tears it down, off this thread).
// A hung drive's commands still end when the initiator aborts them (a
// task management ABORT TASK or reset naming them): the translator in
// front of the drive answers them ABORTED COMMAND, as a host adapter ends
// a command its host gave up on, while the drive answers nothing new.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <set>

#include "tools/tcmu_drive/ring.h"
#include "tools/tcmu_drive/scenario.h"
#include "tools/tcmu_drive/scsi_target.h"

namespace tcmu_drive {

// Milliseconds of the wall clock, for the log (a test in the same machine
// compares them with its own times).
using WallClock = std::function<long long()>;

class Handler {
 public:
  Handler(const Scenario& scenario, Clock clock, WallClock wall, std::ostream& log, std::function<void()> remove);

  // Every entry the kernel has put in the ring; true when the tail moved
  // (the kernel is then told).
  bool Serve(Ring& ring);
  // The scenario's moments that come without a command (the removal).
  void Tick();
  bool Hung() const { return hung_; }

 private:
  void Log(const RingEntry& entry, const std::string& what, const ScsiResponse* answer);
  bool HangNow(const RingEntry& entry);
  // While hung: ends the aborted commands at the tail; true when it moved.
  bool EndAborted(Ring& ring);

  Scenario scenario_;
  WallClock wall_;
  std::ostream& log_;
  std::function<void()> remove_;
  ScsiTarget target_;
  bool hung_ = false;
  bool removed_ = false;
  int passThroughs_ = 0;
  std::optional<std::uint32_t> seenUpTo_;  // while hung: entries already logged end here
  std::set<std::uint16_t> aborted_;        // while hung: commands the initiator aborted
};

}  // namespace tcmu_drive
