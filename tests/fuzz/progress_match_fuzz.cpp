// Fuzzes the progress matcher and the value reading against the standard
// library they must agree with (std::regex_search, std::stoi), and the
// matcher against its plain reference; any disagreement aborts with the
// piece shown.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>
#include <string_view>

#include "engine/progress_match.h"
#include "tests/support/stoi_oracle.h"

namespace {

using testing_support::StoiValue;

// std::regex recurses once per byte of a line and backtracks in cubic time
// on lines full of opening tags: short pieces keep it quick and shallow.
constexpr std::size_t kMaxPiece = 128;

// Fragments of engine output. Raw bytes seldom form two tags on one line, so
// an input whose first byte is odd is read as a list of fragments, one per
// further byte; any other input is the piece itself, byte for byte.
constexpr std::string_view kFragments[32] = {
    "<percent>", "</percent>", "<percent>", "</percent>", "<perc", "ent>", "</", "<",
    "\n", "\r", "\r\n", " ", "\t", "\v", "\f", "%",
    "0", "1", "7", "9", "42", "+", "-", "2147483648",
    "x", "p", std::string_view("\0", 1), "\xff", "Progress: ", "<percent", "</percent", ">",
};

std::string MakePiece(const std::uint8_t* data, std::size_t size) {
  std::string piece;
  if (size > 0 && data[0] % 2 == 1) {
    for (std::size_t i = 1; i < size && piece.size() < kMaxPiece; ++i) piece += kFragments[data[i] % 32];
  } else {
    piece.assign(reinterpret_cast<const char*>(data), size);
  }
  if (piece.size() > kMaxPiece) piece.resize(kMaxPiece);
  return piece;
}

void Fail(const char* what, std::string_view piece) {
  std::fprintf(stderr, "%s on a piece of %zu bytes:", what, piece.size());
  for (char c : piece) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The whole input, of any length, against the plain matcher: the vector
  // search's blocks and the bytes it reads past them.
  const std::string_view whole(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string_view> vector = Diagnostic::FindProgressCapture(whole);
  const std::optional<std::string_view> plain = Diagnostic::FindProgressCapturePlain(whole);
  const bool same = vector.has_value() == plain.has_value() &&
                    (!vector || (vector->data() == plain->data() && vector->size() == plain->size()));
  if (!same) {
    Fail("the matcher and the plain matcher disagree", whole);
  }

  const std::string piece = MakePiece(data, size);

  static const std::regex pattern(".*<percent>(.*)</percent>");
  std::smatch match;
  const bool expected = std::regex_search(piece, match, pattern);
  const std::optional<std::string_view> capture = Diagnostic::FindProgressCapture(piece);
  if (expected != capture.has_value()) Fail("std::regex and the matcher disagree on a match", piece);
  if (capture) {
    const auto offset = static_cast<std::size_t>(capture->data() - piece.data());
    const bool sameText = offset == static_cast<std::size_t>(match.position(1)) &&
                          capture->size() == static_cast<std::size_t>(match.length(1));
    if (!sameText) {
      Fail("std::regex and the matcher capture different text", piece);
    }
    if (Diagnostic::ReadProgressValue(*capture) != StoiValue(std::string(*capture))) {
      Fail("std::stoi and the value reading disagree on the capture", piece);
    }
  }
  if (Diagnostic::ReadProgressValue(piece) != StoiValue(piece)) Fail("std::stoi and the value reading disagree", piece);
  return 0;
}
