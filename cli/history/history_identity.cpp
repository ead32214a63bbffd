/*
 * Turns the names a drive reports into one key, trying the world-wide name, then the EUI, then
 * model with serial. Each is normalised first, so that different spellings of one name meet in the
 * same key.
 */
#include "cli/history/history_identity.h"

#include <cctype>

namespace storagediag_history {
namespace {

std::string Trimmed(const std::string& text) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return {};
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// Drops a leading 0x and whatever is not a hex digit, and lowers the case: "0x5000C500" and
// "5000-c500" both give 5000c500.
std::string Hex(const std::string& text) {
  std::string digits = Trimmed(text);
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) digits.erase(0, 2);
  std::string hex;
  for (char c : digits)
    if (std::isxdigit(static_cast<unsigned char>(c))) hex.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  return hex;
}

// "/" separates model and serial; "%" escapes itself and "/".
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '%') out += "%25";
    else if (c == '/') out += "%2F";
    else out.push_back(c);
  }
  return out;
}

}  // namespace

std::string HistoryIdentity(const std::string& wwn, const std::string& eui, const std::string& model,
                            const std::string& serial) {
  // An all-zero name is "not given", as the drives report it.
  const auto given = [](const std::string& hex) { return hex.find_first_not_of('0') != std::string::npos; };
  if (const std::string w = Hex(wwn); given(w)) return "wwn:" + w;
  if (const std::string e = Hex(eui); given(e)) return "eui:" + e;
  const std::string m = Trimmed(model), s = Trimmed(serial);
  // One of the two is enough: model A/B without a serial gives ms:A%2FB/.
  if (m.empty() && s.empty()) return {};
  return "ms:" + Escaped(m) + "/" + Escaped(s);
}

}  // namespace storagediag_history
