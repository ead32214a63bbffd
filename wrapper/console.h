// Console lines of the wrapper: one message per line on the process's
// standard output, as the host runtime's Console.WriteLine writes them (the
// text, then a line feed), flushed at once so that they keep their place
// among the engine's own printf output.
//
// A step that writes many lines with nothing else writing to the standard
// output in between (device discovery) gathers them in a ConsoleBatch, so
// that they cost one write per batch instead of one per line.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Writes of console text to the standard output made by this process so
// far (a line, or a batch of lines, each), for tests and benchmarks.
std::uint64_t ConsoleWriteCount();

// Lines gathered in order and written together, each as WriteConsoleLine
// would write it: when the gathered text reaches the limit, on Flush and
// when the object ends. Between two writes the lines wait here, so nothing
// else may write to the standard output while a batch holds lines that
// must come before it: flush first.
class ConsoleBatch {
 public:
  // Takes gathered lines (UTF-8, each with its line feed); the standard
  // output in the library, something else in a test.
  using Writer = std::function<void(std::string_view utf8Lines)>;
  static constexpr std::size_t kDefaultLimit = 64 * 1024;

  ConsoleBatch();  // writes to the standard output, flushed at each write
  explicit ConsoleBatch(Writer writer, std::size_t limit = kDefaultLimit);
  ~ConsoleBatch();
  ConsoleBatch(const ConsoleBatch&) = delete;
  ConsoleBatch& operator=(const ConsoleBatch&) = delete;

  void Add(std::u16string_view line);
  // Writes what is gathered, if anything.
  void Flush();
  // A sink that adds to this batch; it must not outlive the batch.
  ConsoleSink Sink();

 private:
  Writer writer_;
  std::size_t limit_;
  std::string pending_;
};

}  // namespace StorageDiag
