// Exit codes of the stand-in engine for the runs it refuses or cannot
// finish (docs/simulated-machine.md). A run that goes through exits with
// the code the machine gives it.
#pragma once

namespace orvath {

inline constexpr int kExitUsage = 1;        // unknown, missing or conflicting switches
inline constexpr int kExitNoDevice = 2;     // no device id, or no device with that id
inline constexpr int kExitMachine = 3;      // the simulated machine cannot be read
inline constexpr int kExitWriteFailed = 4;  // the output file cannot be written
inline constexpr int kExitUnexpected = 5;   // any other error (a bug of the engine)

}  // namespace orvath
