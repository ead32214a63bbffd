#include "engine/progress_match.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace Diagnostic {
namespace {

constexpr std::string_view kOpenTag = "<percent>";
constexpr std::string_view kCloseTag = "</percent>";

constexpr std::size_t kNone = std::string_view::npos;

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

// 16 bytes compared at once, with GCC's vector extensions (GCC and Clang,
// every target): no intrinsics of one processor.
using Bytes = unsigned char __attribute__((vector_size(16)));
constexpr std::size_t kBlock = sizeof(Bytes);

Bytes Load(const char* at) {
  Bytes bytes;
  std::memcpy(&bytes, at, sizeof bytes);
  return bytes;
}

Bytes Splat(char c) {
  const auto b = static_cast<unsigned char>(c);
  return Bytes{b, b, b, b, b, b, b, b, b, b, b, b, b, b, b, b};
}

Bytes Equal(Bytes bytes, char c) { return reinterpret_cast<Bytes>(bytes == Splat(c)); }

// Whether the tag stands at `at`, where a block's compares found its '<',
// its second byte and its '>': its first eight bytes compared as one word,
// and for the closing tag its ninth. Reads only bytes the block's reach
// covers.
std::uint64_t WordOf(std::string_view text) {
  std::uint64_t word = 0;
  std::memcpy(&word, text.data(), sizeof word);
  return word;
}
bool OpenTagAt(const char* at) {
  static const std::uint64_t kWord = WordOf(kOpenTag);
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word == kWord;
}
bool CloseTagAt(const char* at) {
  static const std::uint64_t kWord = WordOf(kCloseTag);
  std::uint64_t word;
  std::memcpy(&word, at, sizeof word);
  return word == kWord && at[8] == kCloseTag[8];
}

// One bit per byte of a compare result (0x00 or 0xFF), bit k for byte k.
// x86-64 (every one has SSE2) takes the byte mask in one instruction;
// elsewhere each half's bytes keep one distinct bit each and are summed
// into one byte by a multiplication, which no byte order changes.
std::uint32_t BitsOf(Bytes result) {
#if defined(__SSE2__)
  using SignedBytes = char __attribute__((vector_size(16)));
  return static_cast<std::uint32_t>(__builtin_ia32_pmovmskb128(reinterpret_cast<SignedBytes>(result)));
#else
  constexpr Bytes kWeights = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const Bytes weighted = result & kWeights;
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  std::memcpy(&low, &weighted, 8);
  std::memcpy(&high, reinterpret_cast<const char*>(&weighted) + 8, 8);
  constexpr std::uint64_t kSum = 0x0101010101010101u;
  return static_cast<std::uint32_t>(((low * kSum) >> 56) | (((high * kSum) >> 56) << 8));
#endif
}

bool AnySet(Bytes result) {
  std::uint64_t halves[2];
  std::memcpy(halves, &result, sizeof halves);
  return (halves[0] | halves[1]) != 0;
}

// What a search looks for: Block gives the candidates among the 16 bytes
// from `at` (a superset: each is checked with At), reading kReach bytes
// from `at`; At checks one position.
struct LineEnds {
  static constexpr std::size_t kReach = kBlock;
  static Bytes Block(const char* at) {
    const Bytes bytes = Load(at);
    return Equal(bytes, '\n') | Equal(bytes, '\r');
  }
  static bool At(std::string_view piece, std::size_t at) { return IsLineEnd(piece[at]); }
};

// A tag by its '<', its second byte and its closing '>'.
template <const std::string_view& kTag>
struct Tags {
  static constexpr std::size_t kLast = kTag.size() - 1;
  static constexpr std::size_t kReach = kBlock + kLast;
  static Bytes Block(const char* at) {
    return Equal(Load(at), '<') & Equal(Load(at + 1), kTag[1]) & Equal(Load(at + kLast), '>');
  }
  static bool At(std::string_view piece, std::size_t at) { return piece.substr(at, kTag.size()) == kTag; }
};
using OpenTags = Tags<kOpenTag>;
using CloseTags = Tags<kCloseTag>;

// The first position in [from, to) that holds what Kind looks for.
template <class Kind>
std::size_t FindFirst(std::string_view piece, std::size_t from, std::size_t to) {
  std::size_t at = from;
  for (; at < to && piece.size() - at >= Kind::kReach; at += kBlock) {
    const Bytes candidates = Kind::Block(piece.data() + at);
    if (!AnySet(candidates)) continue;
    std::uint32_t bits = BitsOf(candidates);
    if (to - at < kBlock) bits &= (1u << (to - at)) - 1;
    for (; bits != 0; bits &= bits - 1) {
      const std::size_t found = at + static_cast<std::size_t>(std::countr_zero(bits));
      if (Kind::At(piece, found)) return found;
    }
  }
  for (; at < to; ++at) {
    if (Kind::At(piece, at)) return at;
  }
  return kNone;
}

// The last position in [from, to) that holds what Kind looks for.
template <class Kind>
std::size_t FindLast(std::string_view piece, std::size_t from, std::size_t to) {
  // Blocks must end early enough for their reach; the positions after the
  // last such block are looked at one by one.
  const std::size_t blocksEnd = piece.size() >= Kind::kReach ? piece.size() - Kind::kReach + kBlock : 0;
  std::size_t at = to;
  for (; at > from && at > blocksEnd; --at) {
    if (Kind::At(piece, at - 1)) return at - 1;
  }
  for (; at > from && at >= kBlock; at -= kBlock) {
    const std::size_t start = at - kBlock;
    const Bytes candidates = Kind::Block(piece.data() + start);
    if (!AnySet(candidates)) continue;
    std::uint32_t bits = BitsOf(candidates);
    if (start < from) bits &= ~((1u << (from - start)) - 1);
    while (bits != 0) {
      const int highest = 31 - std::countl_zero(bits);
      const std::size_t found = start + static_cast<std::size_t>(highest);
      if (Kind::At(piece, found)) return found;
      bits &= ~(1u << highest);
    }
  }
  for (; at > from; --at) {
    if (Kind::At(piece, at - 1)) return at - 1;
  }
  return kNone;
}

}  // namespace

std::optional<std::string_view> FindProgressCapturePlain(std::string_view piece) {
  // Neither tag holds a line end, and their only '<' is their first byte, so
  // tags never overlap and never cross a line end: one forward scan of each
  // line, looking only at '<', finds them all.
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

namespace {

// The line-by-line state of the scan, event by event, as the plain scan
// keeps it: the latest opening tag of the line, and the capture its latest
// closing tag gives. Armed while the line holds an opening tag: only then
// do closing tags and line ends change anything.
struct LineScan {
  std::size_t lastOpen = kNone;
  std::size_t captureBegin = kNone;
  std::size_t captureEnd = kNone;

  bool Armed() const { return lastOpen != kNone; }
  void Open(std::size_t at) { lastOpen = at; }
  void Close(std::size_t at) {
    captureBegin = lastOpen + kOpenTag.size();
    captureEnd = at;
  }
  // At a line end: true when the line gave the answer; else the next line
  // starts afresh.
  bool LineEnd() {
    if (captureEnd != kNone) return true;
    lastOpen = kNone;
    return false;
  }
  std::optional<std::string_view> Answer(std::string_view piece) const {
    if (captureEnd == kNone) return std::nullopt;
    return piece.substr(captureBegin, captureEnd - captureBegin);
  }
};

// The offset of the highest bit of `bits` at which `isTag` holds, or -1.
template <class Check>
int LatestTag(std::uint32_t bits, const char* block, Check isTag) {
  while (bits != 0) {
    const int offset = 31 - std::countl_zero(bits);
    if (isTag(block + offset)) return offset;
    bits &= ~(1u << offset);
  }
  return -1;
}

// The bits above `offset`.
std::uint32_t Above(int offset) { return ~((2u << offset) - 1); }

// The answer from `from` on, where a line starts: one pass over the rest
// of the piece, 16 bytes at a time.
std::optional<std::string_view> ScanLines(std::string_view piece, std::size_t from) {
  // A block gives the candidates of opening tags ('<', 'p', and '>' where the tag ends), of
  // closing tags ('<', '/', '>') and the line ends. A block is taken a
  // stretch between line ends at a time, and within a stretch only the
  // tags the answer can depend on are checked in full: the stretch's last
  // closing tag, the last opening tag before it and the last one after it.
  // While no opening tag is pending on the line, a block with no opening
  // candidate is passed over at once, so that a piece without tags,
  // however many line ends or '<' it holds, costs one vector pass; a block
  // with no closing candidate costs the same whatever it holds.
  const char* data = piece.data();
  const std::size_t size = piece.size();
  constexpr std::size_t kReach = kBlock + kCloseTag.size() - 1;  // the bytes a block's compares read
  LineScan scan;
  std::size_t at = from;
  for (; size >= kReach && at <= size - kReach; at += kBlock) {
    const char* block = data + at;
    const Bytes first = Load(block);
    const Bytes second = Load(block + 1);
    const Bytes lessThan = Equal(first, '<');
    const Bytes opens = lessThan & Equal(second, kOpenTag[1]) & Equal(Load(block + kOpenTag.size() - 1), '>');
    if (!scan.Armed() && !AnySet(opens)) continue;
    const Bytes closes = lessThan & Equal(second, kCloseTag[1]) & Equal(Load(block + kCloseTag.size() - 1), '>');
    const Bytes lineEnds = Equal(first, '\n') | Equal(first, '\r');
    std::uint32_t openBits = BitsOf(opens);
    std::uint32_t closeBits = BitsOf(closes);
    std::uint32_t lineEndBits = BitsOf(lineEnds);
    if (closeBits == 0) {
      // No capture can start here: the first line end ends a line that has
      // one, and each other line end only starts a line afresh.
      // Without branches on what the block holds, which follows the
      // piece's bytes and so would be guessed wrong half the time.
      if (lineEndBits != 0 && scan.captureEnd != kNone) return scan.Answer(piece);
      const std::uint32_t afterLastEnd = ~((std::uint32_t{1} << (32 - std::countl_zero(lineEndBits))) - 1) |
                                         (lineEndBits == 0 ? ~0u : 0u);
      scan.lastOpen = lineEndBits != 0 ? kNone : scan.lastOpen;
      const int open = LatestTag(openBits & afterLastEnd, block, OpenTagAt);
      scan.lastOpen = open >= 0 ? at + static_cast<std::size_t>(open) : scan.lastOpen;
      continue;
    }
    for (;;) {
      const std::uint32_t stretch = lineEndBits != 0 ? (lineEndBits & (~lineEndBits + 1)) - 1 : ~0u;
      const int close = LatestTag(closeBits & stretch, block, CloseTagAt);
      if (close >= 0) {
        const int openBefore = LatestTag(openBits & ((1u << close) - 1), block, OpenTagAt);
        if (openBefore >= 0) scan.Open(at + static_cast<std::size_t>(openBefore));
        if (scan.Armed()) scan.Close(at + static_cast<std::size_t>(close));
        const int openAfter = LatestTag(openBits & stretch & Above(close), block, OpenTagAt);
        if (openAfter >= 0) scan.Open(at + static_cast<std::size_t>(openAfter));
      } else {
        const int open = LatestTag(openBits & stretch, block, OpenTagAt);
        if (open >= 0) scan.Open(at + static_cast<std::size_t>(open));
      }
      if (lineEndBits == 0) break;
      if (scan.LineEnd()) return scan.Answer(piece);
      const std::uint32_t after = Above(std::countr_zero(lineEndBits));
      openBits &= after;
      closeBits &= after;
      lineEndBits &= after;
    }
  }
  // The last bytes, too few for a block's reach, one by one.
  for (; at < size; ++at) {
    const char c = data[at];
    if (IsLineEnd(c)) {
      if (scan.LineEnd()) return scan.Answer(piece);
    } else if (c == '<') {
      if (TagAt(piece, at, kOpenTag)) {
        scan.Open(at);
      } else if (scan.Armed() && TagAt(piece, at, kCloseTag)) {
        scan.Close(at);
      }
    }
  }
  return scan.Answer(piece);
}

}  // namespace

std::optional<std::string_view> FindProgressCapture(std::string_view piece) {
  // Each search moves over the piece 16 bytes at a time, and only what the
  // answer needs is searched: an opening tag, the first closing tag after
  // it, and the last line end between them, if any. A piece without both
  // tags costs one pass of the first search that fails.
  const std::size_t open = FindFirst<OpenTags>(piece, 0, piece.size());
  if (open == kNone) return std::nullopt;
  const std::size_t close = FindFirst<CloseTags>(piece, open + kOpenTag.size(), piece.size());
  if (close == kNone) return std::nullopt;
  // Searched backwards: when there is one, the last is what is needed.
  const std::size_t lastBetween = FindLast<LineEnds>(piece, open + kOpenTag.size(), close);
  if (lastBetween == kNone) {
    // The first line with a match: no opening tag lies before this one.
    // Its answer is the line's last closing tag and the last opening tag
    // before that (which ends before it: neither tag holds a second '<').
    std::size_t lineEnd = FindFirst<LineEnds>(piece, close + kCloseTag.size(), piece.size());
    if (lineEnd == kNone) lineEnd = piece.size();
    const std::size_t lastClose = FindLast<CloseTags>(piece, close, lineEnd);
    const std::size_t lastOpen = FindLast<OpenTags>(piece, open, lastClose);
    return piece.substr(lastOpen + kOpenTag.size(), lastClose - lastOpen - kOpenTag.size());
  }
  // The line of `open` has no closing tag after it, and the lines after it
  // up to the one of `close` have none at all. Searching on this way, lines
  // that each hold one of the tags would cost three short searches each:
  // from here one pass that follows every tag and line end serves better.
  return ScanLines(piece, lastBetween + 1);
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
