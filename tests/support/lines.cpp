/*
 * Cuts text into lines in one forward scan, so "a\r\n\nb" gives "a", an empty line and "b".
 */
#include "tests/support/lines.h"

namespace testing_support {

std::vector<std::string> SplitLines(const std::string& output) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < output.size()) {
    std::size_t end = output.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(output.substr(start));
      break;
    }
    std::size_t cut = end;
    // For an empty first line, cut - 1 would wrap below index 0.
    if (cut > start && output[cut - 1] == '\r') --cut;
    lines.push_back(output.substr(start, cut - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace testing_support
