/*
 * Judges PCIe messages by cutting views out of the text, first the part behind a closing
 * parenthesis and then that part's sixth word, so nothing is copied and the parsed document must
 * outlive the message being judged.
 */
#include "raid/degraded_link.h"

#include <algorithm>
#include <cstddef>

#include "platform/xml.h"

namespace raid {
namespace {

constexpr std::size_t kLinkWord = 6;  // the piece that carries speed and width

bool IsWhiteSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// True for an empty text too, which is how the empty pieces between adjacent spaces get dropped.
bool IsBlank(std::string_view text) { return std::all_of(text.begin(), text.end(), IsWhiteSpace); }

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The sixth non-blank piece of the part, split at single spaces; empty
// when there are fewer.
std::string_view LinkWord(std::string_view part) {
  std::size_t seen = 0;
  std::size_t start = 0;
  for (;;) {
    std::size_t space = part.find(' ', start);
    std::string_view piece = part.substr(start, space == std::string_view::npos ? std::string_view::npos : space - start);
    if (!IsBlank(piece) && ++seen == kLinkWord) return piece;
    if (space == std::string_view::npos) return {};
    start = space + 1;
  }
}

}  // namespace

bool ReportsDegradedLink(std::string_view message) {
  if (!Contains(message, ")") || !Contains(message, "/") || !Contains(message, "Link Degraded")) return false;
  // Relies on the test for ")" above: without one, npos + 1 would wrap to 0 and select the whole
  // message.
  std::string_view part = message.substr(message.find(')') + 1);
  part = part.substr(0, part.find(')'));
  if (IsBlank(part)) return false;
  std::string_view word = LinkWord(part);
  // In "Slot 3) a b c d e 0104/x Link Degraded" the word is "0104/x", a match. The size test comes
  // first because substr(2, 2) throws on a word shorter than two.
  return word.size() >= 4 && word.substr(0, 2) == "01" && word.substr(2, 2) == "04";
}

bool ResultsReportDegradedLink(std::string_view resultsXml) {
  platform::XmlDocument document = platform::XmlDocument::Parse(resultsXml, "pcie_results.xml");
  for (const platform::XmlElement& message : document.ElementsByName("Msg"))
    if (ReportsDegradedLink(document.TextOf(message))) return true;
  return false;
}

}  // namespace raid
