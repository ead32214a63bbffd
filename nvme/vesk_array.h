// Fixed-size arrays as the device-query library hands them out.
//
// vesk::Carray<16> carries a 128-bit counter of the NVMe health page: 16
// bytes, least significant first, each read as an unsigned value.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

namespace vesk {

template <typename T, std::size_t N>
struct Array {
  T elements[N];

  static constexpr std::size_t size() { return N; }
  T& operator[](std::size_t i) { return elements[i]; }
  const T& operator[](std::size_t i) const { return elements[i]; }
  const T* begin() const { return elements; }
  const T* end() const { return elements + N; }

  // The bytes as one hexadecimal number, most significant byte first: two
  // upper-case digits per byte from the highest non-zero byte down (byte 0
  // alone when all are zero). Always 2 to 2N digits, no prefix.
  std::string Hex() const
    requires std::is_same_v<T, char>;
};

template <std::size_t N>
using Carray = Array<char, N>;

template <typename T, std::size_t N>
std::string Array<T, N>::Hex() const
  requires std::is_same_v<T, char>
{
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * N);
  for (std::size_t i = N; i-- > 0;) {
    auto byte = static_cast<unsigned char>(elements[i]);
    if (text.empty() && byte == 0 && i != 0) continue;  // leading zero bytes
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0F]);
  }
  return text;
}

}  // namespace vesk
