// The result table (outcome_table.h, docs/engine.md).
#include "tools/orvath/outcome_table.h"

namespace orvath {
namespace {

// Test errors: the low 9 bits of each are in no entry of the disk error list.
constexpr std::uint32_t kAbortedByHost = 0x101;
constexpr std::uint32_t kInterrupted = 0x102;
constexpr std::uint32_t kNotSupported = 0x103;
constexpr std::uint32_t kSmartDisabled = 0x104;
constexpr std::uint32_t kNoPassThrough = 0x105;
constexpr std::uint32_t kAlreadyRunning = 0x106;
constexpr std::uint32_t kNoDrive = 0x107;
constexpr std::uint32_t kRequestFailed = 0x108;
constexpr std::uint32_t kUnknownResult = 0x109;
constexpr std::uint32_t kNamespaceRemoved = 0x10A;
constexpr std::uint32_t kFormatted = 0x10B;
constexpr std::uint32_t kAbortedUnknown = 0x10C;
// A further code must stay below 0x200 to keep its value in 9 bits, and clear of 0x130 to 0x132,
// which NvmeOutcome gives for failed disks.
constexpr std::uint32_t kSanitized = 0x10D;

// The fields for what the drive said stay empty here; only the verdict, code and reason are set.
Outcome Failed(std::uint32_t code, std::string reason) { return {false, code, std::move(reason)}; }

}  // namespace

// Results 3 to 8 blame the disk and map in order to 0x20 to 0x25, so 6 gives 0x23. Results 1 and 2
// mean the run was stopped and get codes from 0x101 up. ATA's 15, a test still in progress, would
// fall to the default, so the status has to be read after the test has ended.
Outcome AtaOutcome(int result) {
  switch (result) {
    case 0: return {true, 0, "completed without error"};
    case 1: return Failed(kAbortedByHost, "aborted by the host");
    case 2: return Failed(kInterrupted, "interrupted by a reset");
    case 3: return Failed(0x20, "a fatal error or unknown test error");
    case 4: return Failed(0x21, "a test element failed, which one is not known");
    case 5: return Failed(0x22, "the electrical element failed");
    case 6: return Failed(0x23, "the servo or seek element failed");
    case 7: return Failed(0x24, "the read element failed");
    case 8: return Failed(0x25, "handling damage");
    default: return Failed(kUnknownResult, "an unknown result (" + std::to_string(result) + ")");
  }
}

// Not the ATA numbering: 3 is a removed namespace here but a fatal error there. Only 5 to 7 blame
// the disk, as 0x130 to 0x132. Results from 0xA up share one code and keep their number, in
// decimal, in the reason alone.
Outcome NvmeOutcome(int result) {
  switch (result) {
    case 0x0: return {true, 0, "completed without error"};
    case 0x1: return Failed(kAbortedByHost, "aborted by a Device Self-test command");
    case 0x2: return Failed(kInterrupted, "aborted by a controller reset");
    case 0x3: return Failed(kNamespaceRemoved, "aborted: a namespace was removed");
    case 0x4: return Failed(kFormatted, "aborted by a Format NVM command");
    case 0x5: return Failed(0x130, "a fatal error or unknown test error");
    case 0x6: return Failed(0x131, "a segment failed, which one is not known");
    case 0x7: return Failed(0x132, "one or more segments failed");
    case 0x8: return Failed(kAbortedUnknown, "aborted for an unknown reason");
    case 0x9: return Failed(kSanitized, "aborted by a sanitize operation");
    default: return Failed(kUnknownResult, "an unknown result (" + std::to_string(result) + ")");
  }
}

Outcome UnableOutcome(Unable unable) {
  switch (unable) {
    case Unable::NoDrive: return Failed(kNoDrive, "no drive to test");
    case Unable::NoPassThrough: return Failed(kNoPassThrough, "the drive takes no self-test commands");
    case Unable::NotSupported: return Failed(kNotSupported, "the drive has no self-test");
    case Unable::SmartDisabled: return Failed(kSmartDisabled, "SMART is turned off");
    case Unable::Busy: return Failed(kAlreadyRunning, "a self-test is already running");
    case Unable::RequestFailed: return Failed(kRequestFailed, "a drive request failed");
  }
  // Reached only by a value outside the enumeration; the switch has no default, so a compiler can
  // warn when a new Unable is not handled.
  return Failed(kRequestFailed, "a drive request failed");
}

// Shares its code with Unable::RequestFailed, so looking the code up again gives "a drive request
// failed", not these words.
Outcome LostOutcome() { return Failed(kRequestFailed, "the drive stopped answering"); }

// Searches the table backwards by running the forward functions, ATA first. A code that both drive
// kinds use therefore gets the ATA words: 0x102 gives "interrupted by a reset" even for an NVMe
// drive.
std::string ReasonOfCode(std::uint32_t errorCode) {
  // Zero has to leave first, or result 0 would match and return "completed without error".
  if (errorCode == 0) return "";
  // The bounds here and below stop at the last named result. One step further would reach the
  // default and answer 0x109 with a made-up number, "an unknown result (9)".
  for (int result = 0; result <= 8; ++result)
    if (AtaOutcome(result).errorCode == errorCode) return AtaOutcome(result).reason;
  for (int result = 0; result <= 9; ++result)
    if (NvmeOutcome(result).errorCode == errorCode) return NvmeOutcome(result).reason;
  for (Unable unable : {Unable::NoDrive, Unable::NoPassThrough, Unable::NotSupported, Unable::SmartDisabled,
                        Unable::Busy, Unable::RequestFailed})
    if (UnableOutcome(unable).errorCode == errorCode) return UnableOutcome(unable).reason;
  if (errorCode == 0x109) return "an unknown result";
  return "";
}

}  // namespace orvath
