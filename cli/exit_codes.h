// The exit codes of storagediag, one per outcome a script needs to tell
// apart (docs/cli.md lists them).
#pragma once

namespace storagediag_cli {

inline constexpr int kExitPassed = 0;       // the test passed; list and smart did their work
inline constexpr int kExitFailed = 1;       // the test failed; smart: the log could not be written
inline constexpr int kExitCancelled = 2;    // the test was cancelled (Ctrl-C, or the engine left no result)
inline constexpr int kExitWarning = 3;      // the test passed with a warning (wear level, failure predicted)
inline constexpr int kExitTestError = 4;    // the test itself went wrong (status 10)
inline constexpr int kExitCannotRun = 5;    // unknown device, bad machine file, an unexpected error
inline constexpr int kExitUsage = 64;       // a bad command line
inline constexpr int kExitInterrupted = 130;  // a second Ctrl-C ended the program at once

}  // namespace storagediag_cli
