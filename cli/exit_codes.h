// The exit codes of storagediag, one per outcome a script needs to tell
// apart (docs/cli.md and the man page list them).
#pragma once

namespace storagediag_cli {

// A test's outcome, and health's verdict in the same terms.
inline constexpr int kExitPassed = 0;       // passed; list and smart did their work
inline constexpr int kExitFailed = 1;       // failed; smart: the log could not be written
inline constexpr int kExitCancelled = 2;    // cancelled by Ctrl-C
inline constexpr int kExitWarning = 3;      // passed with a warning (wear level, failure predicted)
inline constexpr int kExitTestError = 4;    // the test itself went wrong (status 10)
// Why a command could not do its work.
inline constexpr int kExitCannotRun = 5;         // unknown device or drive, bad machine file, an unexpected error
inline constexpr int kExitTimedOut = 6;          // test: --timeout ran out, the test was cancelled
inline constexpr int kExitEngineFailed = 7;      // the disk test engine could not start, or left no result
inline constexpr int kExitInventoryFailed = 8;   // the disk inventory (or failure prediction) query failed
inline constexpr int kExitNotWritable = 9;       // the working folder (or the --log file) cannot be written
inline constexpr int kExitAccessDenied = 10;     // the drives refuse access: root is needed on real hardware
inline constexpr int kExitFolderBusy = 11;       // another test or command holds the working folder
inline constexpr int kExitUsage = 64;            // a bad command line
inline constexpr int kExitInterrupted = 130;     // a second Ctrl-C ended the program at once
// Ended by a termination request: 128 + the signal's number
// (platform::TerminationExitCode): 129 hang-up, 141 closed output, 143 SIGTERM.

}  // namespace storagediag_cli
