// Fuzzes the SMART data log judge with any bytes: it must give 0 or 5 or
// one of its documented errors, and a cancel may only drop a verdict, never
// make one: a scan cancelled before line k that warns means the whole scan
// warns (or fails on a later line).
//
// The first byte chooses the line before which the cancelled scan stops.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "wrapper/result_evaluation.h"

namespace {

// The verdict, or none when the judge raised one of its errors.
std::optional<std::int32_t> Judge(std::string_view bytes, int cancelBeforeLine) {
  int asked = 0;
  try {
    const std::int32_t code = StorageDiag::JudgeSmartLogText(bytes, [&] { return ++asked >= cancelBeforeLine; });
    if (code != 0 && code != 5) {
      std::fprintf(stderr, "a code outside the judge's: %d\n", code);
      std::abort();
    }
    return code;
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const int cancelBeforeLine = 1 + data[0] % 16;

  const std::optional<std::int32_t> whole = Judge(bytes, 1 << 30);
  const std::optional<std::int32_t> cancelled = Judge(bytes, cancelBeforeLine);
  if (cancelled == 5 && whole.has_value() && *whole != 5) {
    std::fprintf(stderr, "a cancelled scan warns where the whole scan does not\n");
    std::abort();
  }
  if (!cancelled.has_value() && whole == 0) {
    std::fprintf(stderr, "a cancelled scan fails where the whole scan passes\n");
    std::abort();
  }
  return 0;
}
