#include "wrapper/console.h"

#include <cstdio>

#include "platform/utf.h"

namespace StorageDiag {

void WriteConsoleLine(std::string_view utf8Line) {
  // One write per line, so that lines of two threads do not interleave.
  std::string line(utf8Line);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void WriteConsoleLine(std::u16string_view line) { WriteConsoleLine(platform::ToUtf8(line)); }

ConsoleSink StandardConsole() {
  return [](std::u16string_view line) { WriteConsoleLine(line); };
}

}  // namespace StorageDiag
