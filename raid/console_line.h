// Console lines of the RAID checks: the text and a line feed on the
// process's standard output in one write, flushed at once so that lines
// keep their order among std::cout and printf output.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace raid {

inline void WriteConsoleLine(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

}  // namespace raid
