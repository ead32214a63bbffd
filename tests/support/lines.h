// Captured output as lines.
#pragma once

#include <string>
#include <vector>

namespace testing_support {

// The lines of a program's or the library's output, without their ends: a
// line ends at LF or CR LF (the Windows runtime writes CR LF), a last line
// without an end counts, and nothing after the last end makes no line.
std::vector<std::string> SplitLines(const std::string& output);

}  // namespace testing_support
