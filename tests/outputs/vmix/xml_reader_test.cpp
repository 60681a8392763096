/*
 * Tests the XML reader through one helper, Parses, which runs ParseXmlDocument over a text with
 * given XmlLimits and checks that every refusal reports the same message. Small generators build
 * documents that sit just inside or just past a limit: nesting depth, attribute count, name
 * length. A table of cases covers what is accepted and refused. Further tests cover text runs and
 * entities, name and attribute lookups, the element count, and the document size under the default
 * and under larger limits.
 */
#include <gtest/gtest.h>

#include <string>

#include "outputs/vmix/xml_reader.h"

namespace tessvark {
namespace {

// Every refusal must carry the one message "not well-formed", so each failing case also checks the
// message; the root is moved out only when asked for, even after a failure.
bool Parses(const std::string& text, XmlElement* root_out = nullptr, XmlLimits limits = {}) {
  XmlParser parser(text, limits);
  XmlElement root;
  std::string error;
  const bool ok = ParseXmlDocument(parser, root, error);
  if (!ok) {
    EXPECT_EQ(error, "not well-formed");
  }
  if (root_out != nullptr) *root_out = std::move(root);
  return ok;
}

// Nested(3) yields "<a><a><a></a></a></a>", a depth of 3; the table uses 32 and 33.
std::string Nested(int levels) {
  std::string text;
  for (int i = 0; i < levels; ++i) text += "<a>";
  for (int i = 0; i < levels; ++i) text += "</a>";
  return text;
}

// EmptyElement(2) yields "<nn/>", so the name is exactly name_length bytes.
std::string EmptyElement(std::size_t name_length) {
  std::string text(1, '<');
  text.append(name_length, 'n');
  return text + "/>";
}

// WithAttributes(2) yields <a n0="v" n1="v"/>; the names differ, so only the count can cause a
// refusal.
std::string WithAttributes(int count) {
  std::string text = "<a";
  for (int i = 0; i < count; ++i) text += " n" + std::to_string(i) + "=\"v\"";
  return text + "/>";
}

TEST(XmlReader, AcceptsAndRefusesDocuments) {
  const struct {
    const char* name;
    std::string text;
    bool ok;
  } cases[] = {
      {"empty", "", false},
      {"bom, declaration, comment", "\xEF\xBB\xBF<?xml version=\"1.0\"?><!-- hi --><vmix/>", true},
      {"second declaration", "<?xml version=\"1.0\"?><?xml version=\"1.0\"?><vmix/>", false},
      {"doctype", "<!DOCTYPE vmix><vmix/>", false},
      {"cdata inside", "<vmix><![CDATA[x]]></vmix>", false},
      {"comment inside", "<vmix><!-- x --></vmix>", false},
      {"self-closing comment", "<!--><vmix/>", true},
      {"32 levels", Nested(32), true},
      {"33 levels", Nested(33), false},
      {"128 attributes", WithAttributes(128), true},
      {"129 attributes", WithAttributes(129), false},
      {"name of 256 bytes", EmptyElement(256), true},
      {"name of 257 bytes", EmptyElement(257), false},
      {"attribute value of 16384 bytes", "<a v=\"" + std::string(16384, 'x') + "\"/>", true},
      {"attribute value of 16386 bytes", "<a v=\"" + std::string(16386, 'x') + "\"/>", false},
      {"text after root", "<vmix/>x", false},
      {"space and comment after root", "<vmix/> <!-- end -->\n", true},
      {"end tag with blank", "<vmix></vmix >", true},
      {"end tag in other case", "<vmix></VMIX>", false},
      {"blank between slash and bracket", "<vmix / >", false},
      {"namespaces in braces", "<{urn:x}vmix></{urn:y}vmix>", true},
      {"single-quoted attribute with <", "<a b='<'/>", true},
      {"attributes without blank between", "<a b=\"1\"c=\"2\"/>", true},
      {"missing closing quote", "<a b=\"1/>", false},
      {"stray end tag", "</a>", false},
      {"unclosed", "<a>text", false},
      {"invalid UTF-8", "<a>\xC0\xAF</a>", false},
      {"surrogate in UTF-8", "<a>\xED\xA0\x80</a>", false},
      {"cut UTF-8", "<a/>\xE2\x82", false},
      {"above U+10FFFF", "<a>\xF4\x90\x80\x80</a>", false},
      {"four-byte UTF-8", "<a>\xF0\x9F\x8F\x92</a>", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Parses(c.text), c.ok);
  }
}

TEST(XmlReader, DocumentSizeLimitIsOneMebibyte) {
  // Each element's text is capped, so the padding is spread over children.
  std::string exact = "<a>";
  while (exact.size() + 60007 + 4 <= 1048576) exact += "<b>" + std::string(60000, ' ') + "</b>";
  // Each b child takes 60007 bytes, and 4 are kept for "</a>": the loop adds 17 children (1020122
  // bytes in all), and c's 7 bytes of tags leave it 28443 spaces, for exactly 1048576 bytes.
  exact += "<c>" + std::string(1048576 - 4 - 7 - exact.size(), ' ') + "</c></a>";
  ASSERT_EQ(exact.size(), 1048576u);
  EXPECT_TRUE(Parses(exact));
  // Trailing space after the root is accepted elsewhere, so this refusal comes from the size
  // alone, at 1048577 bytes.
  EXPECT_FALSE(Parses(exact + " "));
}

TEST(XmlReader, TextRunsAndEntities) {
  XmlElement root;
  ASSERT_TRUE(Parses("<r>a<c/>b &amp;lt; &#65; &#x1F3D2; &quot;&apos;&gt;</r>", &root));
  // The runs around <c/> join as "ab"; "&amp;lt;" decodes only once; numeric references stay as
  // written but are still checked, as the refused list shows.
  EXPECT_EQ(root.text, "ab &lt; &#65; &#x1F3D2; \"'>");
  ASSERT_EQ(root.children.size(), 1u);

  const struct {
    const char* name;
    std::string text;
  } refused[] = {
      {"NUL reference", "<r>&#0;</r>"},
      {"surrogate reference", "<r>&#xD800;</r>"},
      {"beyond Unicode", "<r>&#x110000;</r>"},
      {"entity in capitals", "<r>&AMP;</r>"},
      {"unknown entity", "<r>&nbsp;</r>"},
      {"no digits", "<r>&#x;</r>"},
      {"no semicolon within 32 bytes", "<r>&" + std::string(32, 'a') + ";</r>"},
      {"bare ampersand", "<r>a & b</r>"},
      {"bad attribute entity", "<r a=\"&foo;\"/>"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(Parses(c.text));
  }
}

TEST(XmlReader, NamesAndLookups) {
  XmlElement root;
  // The lookup is case-sensitive: title gives "X", not the empty first title and not Title's "Y".
  ASSERT_TRUE(Parses("<{urn:x}Vmix title=\"\" title=\"X\" Title=\"Y\"><v:vmix/>"
                     "<version>  </version><Version><inner><version> 27 </version></inner></Version>"
                     "<version>28</version></{urn:x}Vmix>",
                     &root));
  // The braced namespace is dropped from the name, but a prefix such as "v:" is kept.
  EXPECT_EQ(root.name, "Vmix");
  EXPECT_EQ(XmlLowerLocalName(root.name), "vmix");
  EXPECT_EQ(root.children[0].name, "v:vmix");
  EXPECT_EQ(XmlLowerLocalName("{a}v:VMIX"), "v:vmix");
  EXPECT_EQ(XmlAttributeValue(root, "title"), "X");
  EXPECT_EQ(XmlAttributeValue(root, "missing"), "");
  std::string version;
  // The blank version is skipped and the value is trimmed, so the nested " 27 " wins over the
  // later "28".
  FindXmlElementText(root, "version", version, 1);
  EXPECT_EQ(version, "27");
  std::string none;
  FindXmlElementText(root, "edition", none, 1);
  EXPECT_EQ(none, "");
}

TEST(XmlReader, ElementCountIsLimited) {
  std::string text = "<r>";
  // 65535 children plus the root make 65536 elements, which are accepted; one more child is
  // refused.
  for (int i = 0; i < 65535; ++i) text += "<b/>";
  EXPECT_TRUE(Parses(text + "</r>"));
  EXPECT_FALSE(Parses(text + "<b/></r>"));
}

// A reader given larger limits (vMix's document of a production with long lists) reads what the
// default refuses, and refuses what passes them.
TEST(XmlReader, LargerLimitsAdmitALargerDocument) {
  const XmlLimits twice{2 * 1048576, 2 * 65536};
  std::string text = "<r>";
  // Each item takes 17 bytes, so the text is 1700007 bytes with 100001 elements, counting the
  // root.
  for (int i = 0; i < 100000; ++i) text += "<item>clip</item>";
  text += "</r>";
  ASSERT_GT(text.size(), 1048576u);
  ASSERT_LT(text.size(), twice.document_bytes);
  EXPECT_FALSE(Parses(text));
  XmlElement root;
  ASSERT_TRUE(Parses(text, &root, twice));
  EXPECT_EQ(root.children.size(), 100000u);
  // The root makes one element more than this limit allows.
  EXPECT_FALSE(Parses(text, nullptr, XmlLimits{twice.document_bytes, 100000}));
  EXPECT_FALSE(Parses(text, nullptr, XmlLimits{text.size() - 1, twice.elements}));
}

}  // namespace
}  // namespace tessvark
