// The progress matcher against std::regex_search, on pieces of engine output
// of 64 to 4096 bytes in the shapes that are hardest for either of them.
//
// std::regex runs on the main thread: on a 4096-byte line it recurses about
// 2 MB deep, which a Linux main thread (8 MB by default) holds. Each std::regex
// run also checks that both give the same capture.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "engine/progress_match.h"

namespace {

enum class Shape {
  Text,          // no line break, no tag
  OpeningTags,   // "<percent>" over and over, never closed: std::regex's worst
  ClosingTags,   // one "<percent>", then "</percent>" over and over
  BrokenTags,    // "<percent" over and over: every eighth byte starts a tag comparison
  LessThans,     // '<' and nothing else: a tag comparison at every byte
  TagStarts,     // "<p" over and over: a tag comparison at every other byte
  ValueAtEnd,    // one long line with a value at its very end
  EngineLines,   // "<percent>42</percent>" lines, as the engine writes them
  TextLines,     // 80-byte lines without tags
};

std::string Fill(std::string_view unit, std::size_t size) {
  std::string piece;
  while (piece.size() < size) piece += unit;
  piece.resize(size);
  return piece;
}

std::string MakePiece(Shape shape, std::size_t size) {
  switch (shape) {
    case Shape::Text:
      return Fill("self-test running ", size);
    case Shape::OpeningTags:
      return Fill("<percent>", size);
    case Shape::ClosingTags:
      return "<percent>" + Fill("</percent>", size - 9);
    case Shape::BrokenTags:
      return Fill("<percent", size);
    case Shape::LessThans:
      return std::string(size, '<');
    case Shape::TagStarts:
      return Fill("<p", size);
    case Shape::ValueAtEnd:
      return Fill("self-test running ", size - 21) + "<percent>42</percent>";
    case Shape::EngineLines:
      return Fill("<percent>42</percent>\n", size);
    case Shape::TextLines:
      return Fill(std::string(79, 'x') + "\n", size);
  }
  return {};
}

std::optional<std::string_view> RegexCapture(const std::string& piece, const std::regex& pattern) {
  std::smatch match;
  if (!std::regex_search(piece, match, pattern)) return std::nullopt;
  return std::string_view(piece).substr(static_cast<std::size_t>(match.position(1)),
                                        static_cast<std::size_t>(match.length(1)));
}

void BM_Matcher(benchmark::State& state, Shape shape) {
  const std::string piece = MakePiece(shape, static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::optional<std::string_view> capture = Diagnostic::FindProgressCapture(piece);
    benchmark::DoNotOptimize(capture);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_StdRegex(benchmark::State& state, Shape shape) {
  static const std::regex pattern(".*<percent>(.*)</percent>");
  const std::string piece = MakePiece(shape, static_cast<std::size_t>(state.range(0)));
  std::optional<std::string_view> capture;
  for (auto _ : state) {
    capture = RegexCapture(piece, pattern);
    benchmark::DoNotOptimize(capture);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
  if (capture != Diagnostic::FindProgressCapture(piece)) state.SkipWithError("the matcher and std::regex disagree");
}

#define PROGRESS_BENCH(shape)                                                                              \
  BENCHMARK_CAPTURE(BM_Matcher, shape, Shape::shape)->RangeMultiplier(4)->Range(64, 4096);                  \
  BENCHMARK_CAPTURE(BM_StdRegex, shape, Shape::shape)->RangeMultiplier(4)->Range(64, 4096)->Unit(           \
      benchmark::kMicrosecond)

PROGRESS_BENCH(Text);
PROGRESS_BENCH(OpeningTags);
PROGRESS_BENCH(ClosingTags);
PROGRESS_BENCH(BrokenTags);
PROGRESS_BENCH(LessThans);
PROGRESS_BENCH(TagStarts);
PROGRESS_BENCH(ValueAtEnd);
PROGRESS_BENCH(EngineLines);
PROGRESS_BENCH(TextLines);

}  // namespace

BENCHMARK_MAIN();
