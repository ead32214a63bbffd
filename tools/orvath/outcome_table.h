// From the drive's self-test result to the result file's packet: its
// status ("Pass", or "Fail" for the evaluation to read its code) and an
// error code. Codes of the disk error list (0x20 to 0x25, 0x130 to 0x132)
// say the disk itself failed; the codes from 0x101 up, in none of that
// list, say the test run went wrong. The table is in docs/engine.md.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tools/orvath/self_test_drive.h"

namespace orvath {

struct Outcome {
  bool passed = false;
  std::uint32_t errorCode = 0;
  std::string reason;  // for the engine's output and the result file
  // What the drive said of a run that ended, for the result file.
  std::optional<int> driveResult{};         // its result code
  std::optional<int> stoppedAtPercent{};    // where a failed run stopped
  std::optional<std::uint64_t> failingLba{};  // the first failing LBA, when the drive gives one
};

// The ATA self-test execution status value (0 to 15).
Outcome AtaOutcome(int result);
// The NVMe Device Self-test result code (0 to 15).
Outcome NvmeOutcome(int result);
// A test that could not be run, or whose result is not known.
Outcome UnableOutcome(Unable unable);
// The drive stopped answering the engine's polls.
Outcome LostOutcome();
// The words of the table's entry with this error code; empty for a code
// the table has not (a machine's scripted packet can carry any).
std::string ReasonOfCode(std::uint32_t errorCode);

}  // namespace orvath
