/*
 * Recognises the one query form "SELECT * FROM <class>" and three namespaces by plain text
 * matching, without a WQL parser. ClassOf consumes the query word by word from the front, and what
 * remains must be a bare class name. Anything else yields nullopt, leaving the caller to decide on
 * an error.
 */
#include "platform/wmi_query.h"

namespace platform::wmi_query {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Takes a keyword and the spaces after it; false when the text does not go
// on so.
bool TakeWord(std::string_view& text, std::string_view word) {
  if (text.size() < word.size() || !SameIgnoringCase(text.substr(0, word.size()), word)) return false;
  text.remove_prefix(word.size());
  std::size_t spaces = 0;
  while (spaces < text.size() && text[spaces] == ' ') ++spaces;
  // At least one space must follow, so "SELECT*" and a query ending at "FROM" are refused. The
  // word is already removed by then, so text is of no use after a false.
  if (spaces == 0) return false;
  text.remove_prefix(spaces);
  return true;
}

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

std::optional<Namespace> NamespaceOf(std::string_view name) {
  constexpr std::string_view kLocal = "\\\\.\\";
  // "\\.\ROOT\WMI" becomes "ROOT\WMI" and matches without regard to case. The prefix is removed
  // once at most.
  if (name.substr(0, kLocal.size()) == kLocal) name.remove_prefix(kLocal.size());
  if (SameIgnoringCase(name, "root\\cimv2")) return Namespace::Cimv2;
  if (SameIgnoringCase(name, "root\\wmi")) return Namespace::Wmi;
  if (SameIgnoringCase(name, "root\\Microsoft\\Windows\\Storage")) return Namespace::Storage;
  return std::nullopt;
}

std::optional<std::string> ClassOf(std::string_view query) {
  if (!TakeWord(query, "SELECT") || !TakeWord(query, "*") || !TakeWord(query, "FROM")) return std::nullopt;
  while (!query.empty() && query.back() == ' ') query.remove_suffix(1);
  if (query.empty()) return std::nullopt;
  // An inner space is not a name character, so a WHERE clause is refused here, while "select *
  // from Win32_Fan " gives "Win32_Fan".
  for (char c : query)
    if (!IsNameCharacter(c)) return std::nullopt;
  return std::string(query);
}

PlatformError Error(std::string_view wmiNamespace, std::string_view query, std::string_view reason) {
  return PlatformError(PlatformError::Kind::Wmi, "WMI query \"" + std::string(query) + "\" in " +
                                                     std::string(wmiNamespace) + ": " + std::string(reason));
}

}  // namespace platform::wmi_query
