#include "engine/progress_match.h"

#include <cstddef>
#include <limits>

namespace Diagnostic {
namespace {

constexpr std::string_view kOpenTag = "<percent>";
constexpr std::string_view kCloseTag = "</percent>";

bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }

// Whether `tag` starts at `at`, where the piece holds a '<'. Compared byte
// by byte with an early way out, so that runs of '<' or of broken tags cost
// little more than a byte each.
bool TagAt(std::string_view piece, std::size_t at, std::string_view tag) {
  if (piece.size() - at < tag.size()) return false;
  for (std::size_t k = 1; k < tag.size(); ++k) {
    if (piece[at + k] != tag[k]) return false;
  }
  return true;
}

// The "C" locale's white space, independent of whatever locale the host
// process has set.
bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::string_view> FindProgressCapture(std::string_view piece) {
  // Neither tag holds a line end, and their only '<' is their first byte, so
  // tags never overlap and never cross a line end: one forward scan of each
  // line, looking only at '<', finds them all.
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t i = 0;
  while (i < piece.size()) {
    std::size_t lastOpen = kNone;  // the latest "<percent>" of this line so far
    std::size_t captureBegin = kNone;
    std::size_t captureEnd = kNone;
    for (; i < piece.size() && !IsLineEnd(piece[i]); ++i) {
      if (piece[i] != '<') continue;
      if (TagAt(piece, i, kOpenTag)) {
        lastOpen = i;
        i += kOpenTag.size() - 1;
      } else if (TagAt(piece, i, kCloseTag)) {
        if (lastOpen != kNone) {
          captureBegin = lastOpen + kOpenTag.size();
          captureEnd = i;
        }
        i += kCloseTag.size() - 1;
      }
    }
    if (captureEnd != kNone) return piece.substr(captureBegin, captureEnd - captureBegin);
    ++i;  // past the line end
  }
  return std::nullopt;
}

std::optional<std::int32_t> ReadProgressValue(std::string_view capture) {
  std::size_t i = 0;
  while (i < capture.size() && IsSpace(capture[i])) ++i;
  bool negative = false;
  if (i < capture.size() && (capture[i] == '+' || capture[i] == '-')) {
    negative = capture[i] == '-';
    ++i;
  }
  const std::size_t firstDigit = i;
  // The magnitude saturates just past the largest one that can fit, so that
  // any number of digits reads without overflow.
  constexpr std::int64_t kLargestMagnitude = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  std::int64_t magnitude = 0;
  for (; i < capture.size() && IsDigit(capture[i]); ++i) {
    magnitude = magnitude * 10 + (capture[i] - '0');
    if (magnitude > kLargestMagnitude) magnitude = kLargestMagnitude + 1;
  }
  if (i == firstDigit) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<std::int32_t>(value);
}

}  // namespace Diagnostic
