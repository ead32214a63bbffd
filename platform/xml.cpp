#include "platform/xml.h"

#include <pugixml.hpp>
#include <algorithm>
#include <map>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/errors.h"

namespace platform {
namespace {

pugi::xml_node NodeOf(const void* record) {
  // xml_node is a thin wrapper over its internal record pointer.
  return pugi::xml_node(static_cast<pugi::xml_node_struct*>(const_cast<void*>(record)));
}

const void* RecordOf(pugi::xml_node node) { return node.internal_object(); }

// Pushes the children of a node so that they pop in document order. An
// explicit stack: a deeply nested document must not exhaust the call stack.
void PushChildren(pugi::xml_node node, std::vector<pugi::xml_node>& pending) {
  for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling()) pending.push_back(child);
}

void AppendText(pugi::xml_node node, std::string& out) {
  std::vector<pugi::xml_node> pending;
  PushChildren(node, pending);
  while (!pending.empty()) {
    pugi::xml_node child = pending.back();
    pending.pop_back();
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) out += child.value();
    if (child.type() == pugi::node_element) PushChildren(child, pending);
  }
}

// Every element's text content is one stretch of the document's character
// data taken in document order; the index holds that text once and each
// element's stretch of it, made in one walk when first asked for.
struct TextIndex {
  std::string text;
  std::unordered_map<const void*, std::pair<std::size_t, std::size_t>> stretches;  // element: begin, end
  std::map<std::string, std::vector<std::size_t>, std::less<>> occurrences;       // needle: where it starts

  explicit TextIndex(pugi::xml_node root) {
    // An explicit stack of (node, entered): an element's stretch begins when
    // it is entered and ends when it is left.
    std::vector<std::pair<pugi::xml_node, bool>> pending;
    for (pugi::xml_node child = root.last_child(); child; child = child.previous_sibling())
      pending.emplace_back(child, false);
    std::vector<std::size_t> begins;
    while (!pending.empty()) {
      auto [node, entered] = pending.back();
      pending.pop_back();
      if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) {
        text += node.value();
      } else if (node.type() == pugi::node_element) {
        if (entered) {
          stretches.emplace(RecordOf(node), std::make_pair(begins.back(), text.size()));
          begins.pop_back();
        } else {
          begins.push_back(text.size());
          pending.emplace_back(node, true);
          for (pugi::xml_node child = node.last_child(); child; child = child.previous_sibling())
            pending.emplace_back(child, false);
        }
      }
    }
  }

  std::pair<std::size_t, std::size_t> StretchOf(const void* element) const {
    auto found = stretches.find(element);
    return found == stretches.end() ? std::make_pair(std::size_t{0}, std::size_t{0}) : found->second;
  }

  const std::vector<std::size_t>& Occurrences(std::string_view needle) {
    auto found = occurrences.find(needle);
    if (found != occurrences.end()) return found->second;
    std::vector<std::size_t> starts;
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
      starts.push_back(at);
    return occurrences.emplace(std::string(needle), std::move(starts)).first->second;
  }
};

}  // namespace

struct XmlDocument::Impl {
  pugi::xml_document document;
  std::unique_ptr<TextIndex> index;  // made on first use

  TextIndex& Index() {
    if (!index) index = std::make_unique<TextIndex>(document);
    return *index;
  }
};

XmlDocument::XmlDocument() : impl_(std::make_unique<Impl>()) {}
XmlDocument::XmlDocument(XmlDocument&&) noexcept = default;
XmlDocument& XmlDocument::operator=(XmlDocument&&) noexcept = default;
XmlDocument::~XmlDocument() = default;

XmlDocument XmlDocument::Parse(std::string_view bytes, std::string_view origin) {
  XmlDocument doc;
  pugi::xml_parse_result result =
      doc.impl_->document.load_buffer(bytes.data(), bytes.size(), pugi::parse_default, pugi::encoding_auto);
  if (!result) {
    throw PlatformError(PlatformError::Kind::Xml, std::string(origin) + ": not well-formed XML at offset " +
                                                      std::to_string(result.offset) + ": " +
                                                      result.description());
  }
  return doc;
}

std::vector<XmlElement> XmlDocument::ElementsByName(std::string_view name) const {
  std::vector<XmlElement> found;
  std::vector<pugi::xml_node> pending;
  PushChildren(impl_->document, pending);
  while (!pending.empty()) {
    pugi::xml_node node = pending.back();
    pending.pop_back();
    if (node.type() != pugi::node_element) continue;
    if (name == node.name()) found.push_back(XmlElement(RecordOf(node)));
    PushChildren(node, pending);
  }
  return found;
}

namespace {

// The text of an element whose only child is one piece of character data
// (the common case), without the index: each such piece has one parent, so
// taking it costs no more than its own length. None for other elements.
std::optional<std::string_view> SingleText(const void* record) {
  pugi::xml_node node = NodeOf(record);
  pugi::xml_node child = node.first_child();
  if (!child) return std::string_view();
  if (child.next_sibling() || (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata))
    return std::nullopt;
  return std::string_view(child.value());
}

}  // namespace

std::string_view XmlDocument::TextOf(const XmlElement& element) const {
  if (!element) return {};
  if (std::optional<std::string_view> single = SingleText(element.node_)) return *single;
  TextIndex& index = impl_->Index();
  auto [begin, end] = index.StretchOf(element.node_);
  return std::string_view(index.text).substr(begin, end - begin);
}

bool XmlDocument::TextContains(const XmlElement& element, std::string_view needle) const {
  if (!element || needle.empty()) return false;
  if (std::optional<std::string_view> single = SingleText(element.node_))
    return single->find(needle) != std::string_view::npos;
  TextIndex& index = impl_->Index();
  auto [begin, end] = index.StretchOf(element.node_);
  if (end - begin < needle.size()) return false;
  const std::vector<std::size_t>& starts = index.Occurrences(needle);
  auto first = std::lower_bound(starts.begin(), starts.end(), begin);
  return first != starts.end() && *first + needle.size() <= end;
}

std::string XmlElement::Name() const { return node_ ? NodeOf(node_).name() : ""; }

XmlElement XmlElement::FirstChild(std::string_view name) const {
  if (!node_) return {};
  for (pugi::xml_node child = NodeOf(node_).first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && name == child.name()) return XmlElement(RecordOf(child));
  return {};
}

std::vector<XmlElement> XmlElement::Children(std::string_view name) const {
  std::vector<XmlElement> found;
  if (!node_) return found;
  for (pugi::xml_node child = NodeOf(node_).first_child(); child; child = child.next_sibling())
    if (child.type() == pugi::node_element && name == child.name()) found.push_back(XmlElement(RecordOf(child)));
  return found;
}

std::string XmlElement::TextContent() const {
  std::string text;
  if (node_) AppendText(NodeOf(node_), text);
  return text;
}

}  // namespace platform
