// Hex() of a 128-bit counter: most significant byte first, leading zero
// bytes dropped, two upper-case digits per byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>

#include "nvme/vesk_array.h"

namespace {

// Bytes given as (index, value) pairs; all others 0.
vesk::Carray<16> Counter(std::initializer_list<std::pair<int, std::uint8_t>> bytes) {
  vesk::Carray<16> counter{};
  for (auto [index, value] : bytes) counter[static_cast<std::size_t>(index)] = static_cast<char>(value);
  return counter;
}

TEST(CounterHex, ReadsMostSignificantByteFirst) {
  vesk::Carray<16> allOnes;
  for (char& byte : allOnes.elements) byte = static_cast<char>(0xFF);
  const struct {
    vesk::Carray<16> counter;
    const char* hex;
  } cases[] = {
      {Counter({}), "00"},
      {Counter({{0, 5}}), "05"},
      {Counter({{1, 1}}), "0100"},
      {Counter({{0, 0xEF}, {1, 0xCD}, {2, 0xAB}}), "ABCDEF"},
      {Counter({{0, 0x80}}), "80"},
      {Counter({{3, 0x10}, {0, 0x01}}), "10000001"},
      {Counter({{15, 0x01}}), "01000000000000000000000000000000"},
      {allOnes, "FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.counter.Hex(), c.hex);
}

}  // namespace
