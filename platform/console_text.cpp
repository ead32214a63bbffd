// The console service's text handling, the same on every system.
#include "platform/console.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "platform/console_relay.h"

namespace platform {

// A character from U+0080 to U+009F is C2 plus one byte, so a C2 is not shown until the byte after
// it is known. afterC2_ outlives the call, so a character split between two pieces is still
// caught: C2 then 85 gives one '?', while C2 then A9 passes unchanged.
std::string ControlCharacterMask::Apply(std::string_view bytes) {
  std::string shown;
  // One byte more than the input, for a C2 remembered from the call before.
  shown.reserve(bytes.size() + 1);
  for (const char byte : bytes) {
    const unsigned char c = static_cast<unsigned char>(byte);
    if (afterC2_) {
      afterC2_ = false;
      if (c >= 0x80 && c <= 0x9F) {  // U+0080 to U+009F
        shown += '?';
        continue;
      }
      shown += '\xC2';
    }
    if (c == 0xC2) {
      afterC2_ = true;
      continue;
    }
    const bool control = (c < 0x20 && c != '\n' && c != '\r' && c != '\t') || c == 0x7F;
    shown += control ? '?' : byte;
  }
  return shown;
}

namespace {

constexpr char kMarkEnd = ';';

}  // namespace

RelayStream::RelayStream() {
  std::random_device random;
  char text[48];
  std::snprintf(text, sizeof text, "\x1e" "relay-%08x%08x%08x:", static_cast<unsigned>(random()),
                static_cast<unsigned>(random()), static_cast<unsigned>(random()));
  prefix_ = text;
}

std::string RelayStream::Mark(std::uint64_t number) const {
  return prefix_ + std::to_string(number) + kMarkEnd;
}

std::string RelayStream::Take(std::string_view piece) {
  held_.append(piece);
  std::string shown;
  for (;;) {
    const std::size_t at = held_.find(prefix_);
    if (at == std::string::npos) {
      // Hold back the longest end that could be the start of a mark.
      std::size_t keep = std::min(held_.size(), prefix_.size() - 1);
      while (keep > 0 && held_.compare(held_.size() - keep, keep, prefix_, 0, keep) != 0) --keep;
      // keep is at most one less than the prefix's length, because a whole prefix would have been
      // found above.
      shown += mask_.Apply(std::string_view(held_).substr(0, held_.size() - keep));
      held_.erase(0, held_.size() - keep);
      return shown;
    }
    // The search runs on raw bytes and only the text around a mark is masked. Masked first, the
    // mark's leading 0x1E would become '?' and no mark would be found.
    shown += mask_.Apply(std::string_view(held_).substr(0, at));
    const std::size_t end = held_.find(kMarkEnd, at + prefix_.size());
    if (end == std::string::npos) {
      held_.erase(0, at);  // the rest of the mark comes with the next piece
      return shown;
    }
    std::uint64_t number = 0;
    for (std::size_t i = at + prefix_.size(); i < end; ++i)
      if (held_[i] >= '0' && held_[i] <= '9') number = number * 10 + static_cast<std::uint64_t>(held_[i] - '0');
    // passed_ never goes down, even if marks arrive out of number order.
    passed_ = std::max(passed_, number);
    held_.erase(0, end + 1);
  }
}

// A held start of a mark counts as ordinary text here, so its 0x1E comes out as '?'.
std::string RelayStream::Rest() {
  std::string shown = mask_.Apply(held_);
  held_.clear();
  return shown;
}

}  // namespace platform
