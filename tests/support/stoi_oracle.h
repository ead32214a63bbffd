// std::stoi as the oracle the engine's progress value reading must match:
// strtol's rules limited to 32 bits, with "no number" and "out of range" as
// no value. Header only and free of GoogleTest, so that the fuzz targets
// use it too.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace testing_support {

inline std::optional<std::int32_t> StoiValue(const std::string& text) {
  try {
    return static_cast<std::int32_t>(std::stoi(text, nullptr, 10));
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  } catch (const std::out_of_range&) {
    return std::nullopt;
  }
}

}  // namespace testing_support
