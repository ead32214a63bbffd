// The progress matcher on pieces of engine output of 64 to 4096 bytes, in
// the shapes that are hardest for it, its byte-by-byte reference and
// std::regex_search.
//
// Each iteration takes the next piece of a pool of 256 different pieces of
// the shape (random contents, random offsets), so that neither the caches
// nor the branch predictor learn one piece: a replayed piece measures a
// matcher that has seen the answer. Read the time per iteration as the time
// per fresh piece.
//
// std::regex runs on the main thread: on a 4096-byte line it recurses about
// 2 MB deep, which a Linux main thread (8 MB by default) holds. It runs on
// the smaller pieces only, and each run checks that all three agree.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <optional>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "engine/progress_match.h"

namespace {

enum class Shape {
  RandomLtPSlashCr,  // '<', 'p', '/' and CR at random: a tag start at every fourth byte, lines of four
  RandomTagBytes,    // the bytes of both tags and LF at random
  DenseTags,         // "<percent>", broken closing tags and values at random, few line ends: no match
  OpeningTags,       // "<percent>" over and over, never closed: std::regex's worst
  ClosingTags,       // one "<percent>", then "</percent>" over and over
  ClosingTagLines,   // "</percent>" lines without an opening tag: a close, then a line end, each line
  AlternatingLines,  // a line with an opening tag, a line with a closing one, over and over: no match
  AlternatingThenDense,  // a few alternating lines, then dense tags: the line scan over the densest bytes
  LessThans,         // '<' and nothing else
  PlainText,         // words and spaces, a line end now and then, no tag
  ValueAtEnd,        // one long line of text with a value at its very end
  EngineLines,       // "<percent>N</percent>" lines, as the engine writes them
};

constexpr std::size_t kPool = 256;

std::string Fill(std::mt19937& rng, const std::vector<std::string_view>& units, std::size_t size) {
  std::uniform_int_distribution<std::size_t> pick(0, units.size() - 1);
  std::string piece;
  while (piece.size() < size) piece += units[pick(rng)];
  piece.resize(size);
  return piece;
}

// A unit repeated after a random lead of up to 15 bytes, so that tags fall
// at every offset of a 16-byte block.
std::string Repeated(std::mt19937& rng, std::string_view lead, std::string_view unit, std::size_t size) {
  std::string piece(std::uniform_int_distribution<std::size_t>(0, 15)(rng), 'x');
  piece += lead;
  while (piece.size() < size) piece += unit;
  piece.resize(size);
  return piece;
}

std::string MakePiece(std::mt19937& rng, Shape shape, std::size_t size) {
  std::uniform_int_distribution<int> value(0, 100);
  switch (shape) {
    case Shape::RandomLtPSlashCr:
      return Fill(rng, {"<", "p", "/", "\r"}, size);
    case Shape::RandomTagBytes:
      return Fill(rng, {"<", "/", "p", "e", "r", "c", "n", "t", ">", "\n"}, size);
    case Shape::DenseTags:
      return Fill(rng, {"<percent>", "<percent>", "</perc", "</percent", "<percent", "42", "<", "/", "\r\n"}, size);
    case Shape::OpeningTags:
      return Repeated(rng, "", "<percent>", size);
    case Shape::ClosingTags:
      return Repeated(rng, "<percent>", "</percent>", size);
    case Shape::ClosingTagLines:
      return Fill(rng, {"</percent>\n", "</percent>\r\n", "x</percent>\n", "</percent>ab\n"}, size);
    case Shape::AlternatingLines:
      return Fill(rng, {"<percent>1\n</percent>\n", "<percent>\r</percent>\r", "x<percent>\n</percent>x\n"}, size);
    case Shape::AlternatingThenDense: {
      std::string piece = MakePiece(rng, Shape::AlternatingLines, std::min<std::size_t>(size, 48));
      return piece + MakePiece(rng, Shape::DenseTags, size - piece.size());
    }
    case Shape::LessThans:
      return Repeated(rng, "", "<", size);
    case Shape::PlainText:
      return Fill(rng, {"self", "test", "running", "sector", " ", " ", " ", "\r\n"}, size);
    case Shape::ValueAtEnd: {
      std::string piece = Fill(rng, {"self", "test", "running", " "}, size);
      const std::string tag = "<percent>" + std::to_string(value(rng)) + "</percent>";
      if (tag.size() <= piece.size()) piece.replace(piece.size() - tag.size(), tag.size(), tag);
      return piece;
    }
    case Shape::EngineLines: {
      std::string piece(std::uniform_int_distribution<std::size_t>(0, 15)(rng), ' ');
      while (piece.size() < size) piece += "<percent>" + std::to_string(value(rng)) + "</percent>\n";
      piece.resize(size);
      return piece;
    }
  }
  return {};
}

std::vector<std::string> Pool(Shape shape, std::size_t size) {
  std::mt19937 rng(static_cast<unsigned>(shape) * 7919u + static_cast<unsigned>(size));
  std::vector<std::string> pool;
  for (std::size_t i = 0; i < kPool; ++i) pool.push_back(MakePiece(rng, shape, size));
  return pool;
}

template <std::optional<std::string_view> (*Match)(std::string_view)>
void BM_Fresh(benchmark::State& state, Shape shape) {
  const std::vector<std::string> pool = Pool(shape, static_cast<std::size_t>(state.range(0)));
  std::size_t next = 0;
  for (auto _ : state) {
    std::optional<std::string_view> capture = Match(pool[next]);
    benchmark::DoNotOptimize(capture);
    next = (next + 1) % kPool;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_Matcher(benchmark::State& state, Shape shape) { BM_Fresh<Diagnostic::FindProgressCapture>(state, shape); }
void BM_Plain(benchmark::State& state, Shape shape) { BM_Fresh<Diagnostic::FindProgressCapturePlain>(state, shape); }

std::optional<std::string_view> RegexCapture(const std::string& piece) {
  static const std::regex pattern(".*<percent>(.*)</percent>");
  std::smatch match;
  if (!std::regex_search(piece, match, pattern)) return std::nullopt;
  return std::string_view(piece).substr(static_cast<std::size_t>(match.position(1)),
                                        static_cast<std::size_t>(match.length(1)));
}

void BM_StdRegex(benchmark::State& state, Shape shape) {
  const std::vector<std::string> pool = Pool(shape, static_cast<std::size_t>(state.range(0)));
  std::size_t next = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(RegexCapture(pool[next]));
    next = (next + 1) % kPool;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  // The same view of the piece, not only the same text.
  const auto same = [](std::optional<std::string_view> a, std::optional<std::string_view> b) {
    return a.has_value() == b.has_value() && (!a || (a->data() == b->data() && a->size() == b->size()));
  };
  for (const std::string& piece : pool) {
    const std::optional<std::string_view> expected = RegexCapture(piece);
    if (!same(Diagnostic::FindProgressCapture(piece), expected) ||
        !same(Diagnostic::FindProgressCapturePlain(piece), expected)) {
      state.SkipWithError("the matchers and std::regex disagree");
      break;
    }
  }
}

#define PROGRESS_BENCH(shape)                                                                                    \
  BENCHMARK_CAPTURE(BM_Matcher, shape, Shape::shape)->RangeMultiplier(4)->Range(64, 4096);                        \
  BENCHMARK_CAPTURE(BM_Plain, shape, Shape::shape)->RangeMultiplier(4)->Range(64, 4096);                          \
  BENCHMARK_CAPTURE(BM_StdRegex, shape, Shape::shape)->RangeMultiplier(4)->Range(64, 256)->Unit(benchmark::kMicrosecond)

PROGRESS_BENCH(RandomLtPSlashCr);
PROGRESS_BENCH(RandomTagBytes);
PROGRESS_BENCH(DenseTags);
PROGRESS_BENCH(OpeningTags);
PROGRESS_BENCH(ClosingTags);
PROGRESS_BENCH(ClosingTagLines);
PROGRESS_BENCH(AlternatingLines);
PROGRESS_BENCH(AlternatingThenDense);
PROGRESS_BENCH(LessThans);
PROGRESS_BENCH(PlainText);
PROGRESS_BENCH(ValueAtEnd);
PROGRESS_BENCH(EngineLines);

}  // namespace

BENCHMARK_MAIN();
