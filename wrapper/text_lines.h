// A text file read as the host runtime's StreamReader reads it: the
// encoding from a byte-order mark (UTF-8, UTF-16 or UTF-32, either byte
// order), else UTF-8; lines end at "\r\n", "\r" or "\n", and a line end at
// the very end of the text starts no further line. Broken sequences become
// U+FFFD; decoding never fails.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace StorageDiag {

std::u16string DecodeText(std::string_view bytes);

class LineReader {
 public:
  explicit LineReader(std::u16string_view text) : text_(text) {}
  // The next line without its line end, or none at the end of the text.
  std::optional<std::u16string_view> Next();

 private:
  std::u16string_view text_;
  std::size_t position_ = 0;
};

}  // namespace StorageDiag
