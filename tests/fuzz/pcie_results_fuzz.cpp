// Fuzzes the judgement of pcie_results.xml: any text either is judged or
// raises an XML error, never anything else; and the judgement of each
// message agrees with a second, plainly written form of the rule. Any
// disagreement aborts with the input shown.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"
#include "platform/xml.h"
#include "raid/degraded_link.h"

namespace {

constexpr std::size_t kMaxText = 512;

// Fragments of results files. Raw bytes seldom form a message that comes
// near the rule, so an input whose first byte is odd is read as a list of
// fragments, one per further byte; any other input is the text itself.
constexpr std::string_view kFragments[32] = {
    "<Msg>", "</Msg>", "<R>", "</R>", "<a>", "</a>", "<![CDATA[", "]]>",
    "(", ")", "/", " ", "  ", "\t", "\n", "Link Degraded",
    "Link", " Degraded", "0104", "01", "04", "0105", "0204", "010",
    "x", "word", "&amp;", "&", "<", "<?xml version=\"1.0\"?>", "<Msg/>", "\r",
};

std::string MakeText(const std::uint8_t* data, std::size_t size) {
  std::string text;
  if (size > 0 && data[0] % 2 == 1) {
    for (std::size_t i = 1; i < size && text.size() < kMaxText; ++i) text += kFragments[data[i] % 32];
  } else {
    text.assign(reinterpret_cast<const char*>(data), size);
  }
  if (text.size() > kMaxText) text.resize(kMaxText);
  return text;
}

[[noreturn]] void Fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "%s on a text of %zu bytes:", what, text.size());
  for (char c : text) std::fprintf(stderr, " %02x", static_cast<unsigned char>(c));
  std::fprintf(stderr, "\n");
  std::abort();
}

bool Blank(const std::string& piece) {
  for (char c : piece)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') return false;
  return true;
}

// The rule written another way: pieces read with getline at each space.
bool Reference(const std::string& message) {
  std::size_t open = message.find(')');
  if (open == std::string::npos || message.find('/') == std::string::npos ||
      message.find("Link Degraded") == std::string::npos)
    return false;
  std::string part = message.substr(open + 1);
  std::size_t close = part.find(')');
  if (close != std::string::npos) part.erase(close);
  std::vector<std::string> words;
  std::istringstream in(part);
  for (std::string piece; std::getline(in, piece, ' ');)
    if (!Blank(piece)) words.push_back(piece);
  return words.size() >= 6 && words[5].rfind("0104", 0) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = MakeText(data, size);

  if (raid::ReportsDegradedLink(text) != Reference(text)) Fail("the rule and its reference disagree", text);

  bool judged = false;
  bool degraded = false;
  try {
    degraded = raid::ResultsReportDegradedLink(text);
    judged = true;
  } catch (const platform::PlatformError& error) {
    if (error.kind() != platform::PlatformError::Kind::Xml) Fail("an error other than an XML error", text);
  }
  if (!judged) return 0;

  bool anyMessage = false;
  const platform::XmlDocument document = platform::XmlDocument::Parse(text, "pcie_results.xml");
  for (const platform::XmlElement& message : document.ElementsByName("Msg"))
    anyMessage = anyMessage || Reference(message.TextContent());
  if (anyMessage != degraded) Fail("the file's judgement and its messages' disagree", text);
  return 0;
}
