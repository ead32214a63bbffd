#include "platform/xml.h"

#include <pugixml.hpp>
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

}  // namespace

struct XmlDocument::Impl {
  pugi::xml_document document;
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
