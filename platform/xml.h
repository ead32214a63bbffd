// The XML document reader the library's readers share (over pugixml):
// parse a text, find elements by name at any depth in document order, take
// an element's first child of a name, and its text content.
//
// A text that is not well-formed raises PlatformError (kind Xml) naming the
// document, the place and the reason. The encoding follows a byte-order
// mark when there is one, else UTF-8. No DTD is read and no entity of one is
// expanded: a text that declares entities gains nothing by them.
//
// The texts of nested elements overlap, so a reader that takes the text of
// many elements goes through the document's TextOf and TextContains, which
// cost the document's size once and then little per element. A document is
// for one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

class XmlElement {
 public:
  XmlElement() = default;
  bool IsNull() const { return node_ == nullptr; }
  explicit operator bool() const { return node_ != nullptr; }
  std::string Name() const;
  // The first direct child element of that name, or a null element.
  XmlElement FirstChild(std::string_view name) const;
  // Direct child elements of that name, in document order.
  std::vector<XmlElement> Children(std::string_view name) const;
  // All text inside the element, its descendants' included, in document
  // order (character data and CDATA sections), as UTF-8.
  std::string TextContent() const;

 private:
  friend class XmlDocument;
  explicit XmlElement(const void* node) : node_(node) {}
  const void* node_ = nullptr;  // a pugi::xml_node's internal record
};

class XmlDocument {
 public:
  // origin names the document in error messages (a file name).
  static XmlDocument Parse(std::string_view bytes, std::string_view origin);
  XmlDocument(XmlDocument&&) noexcept;
  XmlDocument& operator=(XmlDocument&&) noexcept;
  ~XmlDocument();

  // Every element of that name at any depth, in document order.
  std::vector<XmlElement> ElementsByName(std::string_view name) const;

  // The element's text content (as XmlElement::TextContent gives it), as a
  // view into the document, valid while the document lives.
  std::string_view TextOf(const XmlElement& element) const;
  // Whether the element's text content contains needle (not empty).
  bool TextContains(const XmlElement& element, std::string_view needle) const;

 private:
  XmlDocument();
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
