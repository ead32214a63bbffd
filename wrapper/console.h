// Console lines of the wrapper: one message per line on the process's
// standard output, as the host runtime's Console.WriteLine writes them (the
// text, then a line feed), flushed at once so that they keep their place
// among the engine's own printf output.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace StorageDiag {

// Where a piece of logic writes its console lines: the standard output in
// the library, something else in a test or a fuzz run.
using ConsoleSink = std::function<void(std::u16string_view line)>;

// Writes the line (as UTF-8) and a line feed to the standard output.
void WriteConsoleLine(std::u16string_view line);
void WriteConsoleLine(std::string_view utf8Line);

// A sink that writes with WriteConsoleLine.
ConsoleSink StandardConsole();

}  // namespace StorageDiag
