/*
 * Converts between UTF-8, UTF-16 and wchar_t by way of single code points. A decoder walks the
 * input and hands each code point to a callback, and an appender encodes that code point into the
 * output string; the public functions mostly pair one decoder with one appender. The decoders put
 * U+FFFD in place of what is ill-formed, so the appenders can encode without checking. The path
 * functions build on the same pieces but keep undecodable bytes as lone low surrogates, so that
 * the bytes can be restored.
 */
#include "platform/utf.h"

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Calls emit(code point) for each code point of UTF-16 text; an unpaired
// surrogate yields U+FFFD.
template <typename Unit, typename Emit>
void DecodeUtf16(std::basic_string_view<Unit> text, Emit emit) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char16_t>(text[i]);
    // A pair is taken only when both halves are there; the bound is tested first because a high
    // surrogate may be the last unit.
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(static_cast<char16_t>(text[i + 1]))) {
      char32_t low = static_cast<char16_t>(text[++i]);
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The index was moved on to the
      // low half above, so the loop does not see it again.
      emit(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      emit(kReplacement);
    } else {
      emit(c);
    }
  }
}

// Expects a code point up to U+10FFFF that is no surrogate. U+1F600 less 0x10000 is 0xF600: its
// upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give DE00.
template <typename Unit>
void AppendUtf16(std::basic_string<Unit>& out, char32_t c) {
  if (c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<Unit>(0xD800 + (c >> 10)));
    out.push_back(static_cast<Unit>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<Unit>(c));
  }
}

// The lead byte's high bits tell the length and each later byte carries six bits: U+00E9 becomes
// C3 A9, U+20AC becomes E2 82 AC and U+1F600 becomes F0 9F 98 80.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Decodes UTF-8, replacing each maximal ill-formed subpart by one U+FFFD
// (the substitution the Unicode standard recommends), so overlong forms,
// encoded surrogates and truncated sequences never swallow what follows.
template <typename Emit>
void DecodeUtf8(std::string_view text, Emit emit) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      emit(lead);
      ++i;
      continue;
    }
    int needed = 0;
    char32_t value = 0;
    // The range allowed for the next byte. Some leads narrow it for the second byte only, which is
    // how overlong forms, surrogates and values above U+10FFFF are refused before they are
    // decoded.
    unsigned char lower = 0x80;
    unsigned char upper = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      needed = 1;
      value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      needed = 2;
      value = lead & 0x0F;
      if (lead == 0xE0) lower = 0xA0;  // no overlong forms
      if (lead == 0xED) upper = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      needed = 3;
      value = lead & 0x07;
      if (lead == 0xF0) lower = 0x90;  // no overlong forms
      if (lead == 0xF4) upper = 0x8F;  // nothing above U+10FFFF
    } else {
      // A continuation byte with no lead, or C0, C1 and F5 to FF, which start no well-formed
      // sequence.
      emit(kReplacement);
      ++i;
      continue;
    }
    ++i;
    bool complete = true;
    for (int k = 0; k < needed; ++k) {
      if (i >= text.size()) {
        complete = false;
        break;
      }
      unsigned char next = static_cast<unsigned char>(text[i]);
      // The byte that does not fit is not consumed; it is looked at again as a possible lead. E2
      // 82 41 therefore yields one U+FFFD and then the letter A.
      if (next < lower || next > upper) {
        complete = false;
        break;
      }
      lower = 0x80;
      upper = 0xBF;
      value = (value << 6) | (next & 0x3F);
      ++i;
    }
    emit(complete ? value : kReplacement);
  }
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  DecodeUtf16(text, [&](char32_t c) { AppendUtf8(out, c); });
  return out;
}

std::u16string ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes, the longest
  // being four bytes for two units.
  out.reserve(utf8.size());
  DecodeUtf8(utf8, [&](char32_t c) { AppendUtf16(out, c); });
  return out;
}

std::wstring ToWide(std::u16string_view text) {
  std::wstring out;
  out.reserve(text.size());
  if constexpr (sizeof(wchar_t) == 2) {
    DecodeUtf16(text, [&](char32_t c) { AppendUtf16(out, c); });
  } else {
    DecodeUtf16(text, [&](char32_t c) { out.push_back(static_cast<wchar_t>(c)); });
  }
  return out;
}

std::u16string FromWide(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  if constexpr (sizeof(wchar_t) == 2) {
    DecodeUtf16(text, [&](char32_t c) { AppendUtf16(out, c); });
  } else {
    for (wchar_t w : text) {
      auto c = static_cast<char32_t>(w);
      // AppendUtf16 would pass a surrogate through as it is, so UTF-32 units that are no character
      // are replaced here.
      bool valid = c <= 0x10FFFF && !IsHighSurrogate(c) && !IsLowSurrogate(c);
      AppendUtf16(out, valid ? c : kReplacement);
    }
  }
  return out;
}

namespace {

constexpr char16_t kByteEscape = 0xDC00;

// The length of the well-formed UTF-8 sequence at the start of text, and
// its code point; 0 when the first byte starts none.
std::size_t WellFormedSequence(std::string_view text, char32_t& value) {
  // Counts code points, not bytes. Up to four bytes are decoded, the longest sequence there is,
  // and only the first result is kept; text must not be empty.
  std::size_t length = 0;
  DecodeUtf8(text.substr(0, 4), [&](char32_t c) {
    if (length == 0) value = c;
    ++length;
  });
  if (value == kReplacement) {
    // U+FFFD is also a character of its own: EF BF BD.
    return text.substr(0, 3) == "\xEF\xBF\xBD" ? 3 : 0;
  }
  // Only the shortest form is accepted by the decoder, so encoding the value again gives the
  // length it had in the input.
  std::string again;
  AppendUtf8(again, value);
  return again.size();
}

}  // namespace

std::u16string PathFromBytes(std::string_view bytes) {
  std::u16string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    char32_t value = 0;
    const std::size_t length = WellFormedSequence(bytes.substr(i), value);
    if (length == 0) {
      // A byte below 0x80 is well-formed by itself, so only 0x80 to 0xFF come here and become DC80
      // to DCFF.
      out.push_back(static_cast<char16_t>(kByteEscape + static_cast<unsigned char>(bytes[i])));
      ++i;
    } else {
      AppendUtf16(out, value);
      i += length;
    }
  }
  return out;
}

std::string PathBytes(std::u16string_view path) {
  std::string out;
  out.reserve(path.size());
  std::size_t start = 0;
  // Runs one step past the end so that the text after the last escape is written too. For 0061
  // DCFF 0062 the output is 61, FF, 62.
  for (std::size_t i = 0; i <= path.size(); ++i) {
    // A low surrogate after a high one is half of a character, not an escape: D83D DC80 is U+1F480
    // and must reach ToUtf8 whole.
    const bool escape = i < path.size() && path[i] >= kByteEscape + 0x80 && path[i] <= kByteEscape + 0xFF &&
                        (i == 0 || !IsHighSurrogate(path[i - 1]));
    if (i == path.size() || escape) {
      out += ToUtf8(path.substr(start, i - start));
      if (escape) out.push_back(static_cast<char>(path[i] - kByteEscape));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace platform
