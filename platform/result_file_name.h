// The name of a self-test's result file: one rule for the library, which
// names the file on the engine's command line and reads it, and for the
// engine, which writes it. "disk_results_", the engine device id with its
// ":" made "_", ".xml". An engine device id holds one ":" (SATA:0), so
// making the first ":" "_" and making every ":" "_" agree; an id with a
// second ":" would give two names, and is refused by both.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// What keeps the id from naming a result file in the working folder: a
// second ":", or what FileNamePieceProblem finds in the id with its ":"
// made "_". "" when nothing does (also for an id without ":", which the
// engine's command line refuses on its own).
std::string ResultFileIdProblem(std::u16string_view deviceId);

// "disk_results_<id with its ':' made '_'>.xml".
std::u16string ResultFileNameOf(std::u16string_view deviceId);

}  // namespace platform
