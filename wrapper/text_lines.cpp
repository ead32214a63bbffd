/*
 * Decodes the raw bytes of a text to UTF-16 in one go, then hands out its lines as views. The mark
 * at the front picks the decoder, which gets only the bytes after the mark; without one, the bytes
 * go straight to the platform's UTF-8 conversion. LineReader copies nothing, so the decoded string
 * must outlive both the reader and the lines it has returned.
 */
#include "wrapper/text_lines.h"

#include <cstdint>

#include "platform/utf.h"

namespace StorageDiag {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// Without the unsigned cast, a byte from 0x80 up could be sign-extended and fill the high bits of
// the unit it is combined into.
std::uint32_t Byte(std::string_view bytes, std::size_t at) { return static_cast<unsigned char>(bytes[at]); }

bool StartsWith(std::string_view bytes, std::string_view mark) {
  return bytes.size() >= mark.size() && bytes.substr(0, mark.size()) == mark;
}

std::u16string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  std::u16string text;
  text.reserve(bytes.size() / 2 + 1);
  std::size_t i = 0;
  // Written as i + 1 < size, since size - 1 would wrap around for empty input.
  for (; i + 1 < bytes.size(); i += 2) {
    std::uint32_t first = Byte(bytes, i), second = Byte(bytes, i + 1);
    text += static_cast<char16_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
  }
  if (i < bytes.size()) text += kReplacement;  // an odd byte at the end
  return text;
}

void AppendCodePoint(std::u16string& text, std::uint32_t point) {
  if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF)) {
    text += kReplacement;
  } else if (point >= 0x10000) {
    // U+1F600 leaves 0xF600 here: its upper bits, 0x3D, give 0xD83D and its low ten bits, 0x200,
    // give 0xDE00.
    point -= 0x10000;
    text += static_cast<char16_t>(0xD800 + (point >> 10));
    text += static_cast<char16_t>(0xDC00 + (point & 0x3FF));
  } else {
    text += static_cast<char16_t>(point);
  }
}

std::u16string DecodeUtf32(std::string_view bytes, bool bigEndian) {
  std::u16string text;
  text.reserve(bytes.size() / 4 + 1);
  std::size_t i = 0;
  for (; i + 3 < bytes.size(); i += 4) {
    std::uint32_t b0 = Byte(bytes, i), b1 = Byte(bytes, i + 1), b2 = Byte(bytes, i + 2), b3 = Byte(bytes, i + 3);
    AppendCodePoint(text, bigEndian ? (b0 << 24) | (b1 << 16) | (b2 << 8) | b3 : (b3 << 24) | (b2 << 16) | (b1 << 8) | b0);
  }
  if (i < bytes.size()) text += kReplacement;  // a cut-off unit at the end
  return text;
}

}  // namespace

std::u16string DecodeText(std::string_view bytes) {
  using namespace std::string_view_literals;
  // UTF-32 LE before UTF-16 LE: its mark begins with the other's.
  if (StartsWith(bytes, "\xFF\xFE\x00\x00"sv)) return DecodeUtf32(bytes.substr(4), false);
  // The sv suffix keeps the zero bytes of the mark; as a plain literal it would end at the first
  // one, become empty and match every text.
  if (StartsWith(bytes, "\x00\x00\xFE\xFF"sv)) return DecodeUtf32(bytes.substr(4), true);
  if (StartsWith(bytes, "\xFF\xFE"sv)) return DecodeUtf16(bytes.substr(2), false);
  if (StartsWith(bytes, "\xFE\xFF"sv)) return DecodeUtf16(bytes.substr(2), true);
  if (StartsWith(bytes, "\xEF\xBB\xBF"sv)) bytes.remove_prefix(3);
  return platform::ToUtf16(bytes);
}

std::optional<std::u16string_view> LineReader::Next() {
  if (position_ >= text_.size()) return std::nullopt;
  std::size_t end = text_.find_first_of(u"\r\n", position_);
  if (end == text_.npos) {
    std::u16string_view line = text_.substr(position_);
    position_ = text_.size();
    return line;
  }
  std::u16string_view line = text_.substr(position_, end - position_);
  position_ = end + 1;
  // Skips the second half of a "\r\n" pair, or "a\r\nb" would yield an empty line between "a" and
  // "b".
  if (text_[end] == u'\r' && position_ < text_.size() && text_[position_] == u'\n') ++position_;
  return line;
}

}  // namespace StorageDiag
