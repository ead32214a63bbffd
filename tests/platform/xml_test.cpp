#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/errors.h"
#include "platform/xml.h"
#include "tests/platform/platform_test_helpers.h"

namespace platform_tests {
namespace {

using platform::XmlDocument;

// The document's text of an element is the element's own text content, for
// nested, mixed and CDATA content alike, and a search for a piece finds it
// only inside the element's own text, also across a child's border.
TEST(XmlText, DocumentTextIsTheElementsOwnTextContent) {
  const XmlDocument document = XmlDocument::Parse(
      "<r>ab<e>Fa<i>il</i><![CDATA[<x>]]></e>cd<e/><e>F</e><e>ail</e></r>", "test.xml");
  struct Case {
    const char* name;
    std::size_t element;  // which <e>, in document order
    std::string_view text;
    bool fail;
  };
  const Case cases[] = {
      {.name = "nested and CDATA", .element = 0, .text = "Fail<x>", .fail = true},
      {.name = "empty", .element = 1, .text = "", .fail = false},
      {.name = "a piece before the next element", .element = 2, .text = "F", .fail = false},
      {.name = "the rest after it", .element = 3, .text = "ail", .fail = false},
  };
  const auto elements = document.ElementsByName("e");
  ASSERT_EQ(elements.size(), 4u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(document.TextOf(elements[c.element]), c.text);
    EXPECT_EQ(document.TextOf(elements[c.element]), elements[c.element].TextContent());
    EXPECT_EQ(document.TextContains(elements[c.element], "Fail"), c.fail);
  }
  const auto root = document.ElementsByName("r");
  EXPECT_EQ(document.TextOf(root[0]), "abFail<x>cdFail");
  EXPECT_TRUE(document.TextContains(root[0], "dFa"));
  EXPECT_FALSE(document.TextContains(root[0], "Failed"));
  EXPECT_FALSE(document.TextContains(root[0], ""));
}

// Hostile documents: a declared entity is not expanded (no DTD is read; its
// reference stays as written, so a chain of entities costs nothing), and
// a nesting far deeper than any call stack holds is read without recursion.
TEST(XmlText, HostileDocumentsAreReadSafely) {
  std::string laughs = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\">";
  for (int level = 1; level < 10; ++level)
    laughs += "<!ENTITY " + std::string(1, static_cast<char>('a' + level)) + " \"" +
              [level] {
                std::string references;
                for (int i = 0; i < 10; ++i) references += "&" + std::string(1, static_cast<char>('a' + level - 1)) + ";";
                return references;
              }() + "\">";
  laughs += "]><r><e>x&j;</e></r>";
  const XmlDocument declared = XmlDocument::Parse(laughs, "laughs.xml");
  EXPECT_EQ(declared.TextOf(declared.ElementsByName("e")[0]), "x&j;");

  constexpr int kDepth = 200000;
  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += "<e>";
  deep += "Fail";
  for (int i = 0; i < kDepth; ++i) deep += "</e>";
  const XmlDocument nested = XmlDocument::Parse(deep, "deep.xml");
  const auto elements = nested.ElementsByName("e");
  ASSERT_EQ(elements.size(), static_cast<std::size_t>(kDepth));
  EXPECT_TRUE(nested.TextContains(elements.front(), "Fail"));
  EXPECT_TRUE(nested.TextContains(elements.back(), "Fail"));
  EXPECT_EQ(nested.TextOf(elements.back()), "Fail");
}

}  // namespace
}  // namespace platform_tests
