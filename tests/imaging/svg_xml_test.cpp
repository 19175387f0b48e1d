// The SVG decoder's XML parser: tree links, decoding, the internal subset,
// UTF-16 input, errors with their line, and the DOM layer over the tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/heap.h"
#include "imaging/svg_xml.h"
#include "support/test_support.h"

namespace {

// Feeds short XML texts to SVG_xmlParse and checks the document that comes back: its error text,
// the root node, the links between children, decoded attributes and joined text, and then the DOM
// wrappers built over those nodes. The tests share the fixture, which resets core state and clears
// the utility heap before each of them. Tests that parse in a loop clear that heap again before
// each pass, so a document is only looked at within its own pass.
class SvgXml : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    MU_clearUtilHeap();
  }
  // Parses a copy kept alive by the fixture.
  SvgXmlDocument* parse(const std::string& text) {
    // The parser is handed a writable pointer into this stored copy together with its length, so a
    // test may pass a literal or a temporary string.
    buffers.push_back(text);
    std::string& b = buffers.back();
    return SVG_xmlParse(b.data(), uint32_t(b.size()));
  }
  std::vector<std::string> buffers;
};

// The link is a pointer to member, so one walk serves both nextInOrder and nextTagGroup. A null
// first node gives an empty list.
std::vector<std::string> names(SvgXmlNode* first, SvgXmlNode* SvgXmlNode::*link) {
  std::vector<std::string> out;
  for (SvgXmlNode* n = first; n != nullptr; n = n->*link) out.push_back(n->name);
  return out;
}

TEST_F(SvgXml, ChildrenAreLinkedInOrderByNameAndByGroup) {
  // The byte order mark and two empty lines before the root must be skipped without an error.
  SvgXmlDocument* d = parse("\xEF\xBB\xBF\n\n<svg><g id='1'/><path/><g id='2'/><rect/></svg>");
  ASSERT_STREQ(d->error, "");
  EXPECT_STREQ(d->root.name, "svg");
  EXPECT_EQ(names(d->root.child, &SvgXmlNode::nextInOrder), (std::vector<std::string>{"g", "path", "g", "rect"}));
  // The group chain holds one node per distinct name, at its first occurrence. The second g is
  // therefore absent here and is reached through nextSameName of the first.
  EXPECT_EQ(names(d->root.child, &SvgXmlNode::nextTagGroup), (std::vector<std::string>{"g", "path", "rect"}));
  SvgXmlNode* g = SVG_xmlChild(&d->root, "g");
  ASSERT_NE(g, nullptr);
  EXPECT_STREQ(SVG_xmlAttr(g, "id"), "1");
  ASSERT_NE(g->nextSameName, nullptr);
  EXPECT_STREQ(SVG_xmlAttr(g->nextSameName, "id"), "2");
  EXPECT_EQ(g->nextSameName->parent, &d->root);
  EXPECT_EQ(SVG_xmlChild(&d->root, "circle"), nullptr);
}

TEST_F(SvgXml, TextAndCdataAreJoinedAndOffsetsOrderChildren) {
  SvgXmlDocument* d = parse("<t>ab<x/>c<![CDATA[<&amp;>]]>d<y/></t>trailing");
  ASSERT_STREQ(d->error, "");
  // References inside CDATA are not decoded, so &amp; stays five characters there. Plain text
  // after the root's end tag is no error and does not join the root's text.
  EXPECT_STREQ(d->root.text, "abc<&amp;>d");
  EXPECT_TRUE(d->root.flags & SVG_XML_TEXT_COPIED);
  // An offset counts the bytes of the parent's joined text that precede the child: 2 for x after
  // "ab", and 2 + 1 + 7 + 1 = 11 for y.
  EXPECT_EQ(d->root.child->offset, 2u);
  EXPECT_EQ(d->root.child->nextInOrder->offset, 11u);
}

// An empty value means the attribute is present but has no value, which is different from an
// absent one.
struct AttrCase {
  const char* xml;
  const char* attribute;
  const char* value;  // null: absent
};

TEST_F(SvgXml, AttributeValuesAreDecoded) {
  // Malformed, zero and unknown references stay as written, while a tab or line break becomes a
  // blank. An NMTOKENS value is trimmed and its inner blanks are collapsed, whether it comes from
  // the declared default or from the tag itself. A default gives way to the tag's own value.
  const AttrCase cases[] = {
      {"<a v='&amp;red'/>", "v", "&red"},
      {"<a v='&#x41;&#66;'/>", "v", "AB"},
      {"<a v='a\tb\nc'/>", "v", "a b c"},
      {"<a v='&#0;x'/>", "v", "&#0;x"},
      {"<a v='&#65'/>", "v", "&#65"},
      {"<a v='&nope;'/>", "v", "&nope;"},
      {"<a v=\"it's\"/>", "v", "it's"},
      {"<a v='&#xE9;'/>", "v", "\xC3\xA9"},
      {"<a v=x w='1'/>", "w", "1"},
      {"<a v=x w='1'/>", "x", ""},
      {"<a v/>", "v", ""},
      {"<a V='1'/>", "v", nullptr},
      {"<!DOCTYPE a [<!ENTITY e \"&#60;b&gt;\">]><a v='&e;!'/>", "v", "<b>!"},
      {"<!DOCTYPE a [<!ATTLIST a d CDATA 'dflt' n NMTOKEN '  p   q  '>]><a/>", "d", "dflt"},
      {"<!DOCTYPE a [<!ATTLIST a d CDATA 'dflt'>]><a d='own'/>", "d", "own"},
      {"<!DOCTYPE a [<!ATTLIST a n NMTOKENS '  p   q  '>]><a/>", "n", "p q"},
      {"<!DOCTYPE a [<!ATTLIST a n NMTOKENS #IMPLIED>]><a n='  p   q '/>", "n", "p q"},
      {"<!DOCTYPE a [<!ATTLIST a f CDATA #FIXED 'fx' r CDATA #REQUIRED>]><a/>", "f", "fx"},
      {"<!DOCTYPE a [<!ATTLIST a e (x|y) 'y'>]><a/>", "e", "y"},
  };
  for (const auto& c : cases) {
    MU_clearUtilHeap();
    SvgXmlDocument* d = parse(c.xml);
    ASSERT_STREQ(d->error, "") << c.xml;
    const char* v = SVG_xmlAttr(&d->root, c.attribute);
    if (c.value == nullptr)
      EXPECT_EQ(v, nullptr) << c.xml;
    else
      EXPECT_STREQ(v, c.value) << c.xml;
  }
}

// A null rootName means parsing stopped before the root's start tag was complete; from then on the
// root keeps its name despite a later error.
struct ErrorCase {
  const char* xml;
  const char* error;
  const char* rootName;  // the partial tree's root
};

TEST_F(SvgXml, ErrorsNameTheReasonAndLineAndKeepThePartialTree) {
  const ErrorCase cases[] = {
      {"", "[error near line 1]: root tag missing", nullptr},
      {"just text", "[error near line 1]: root tag missing", nullptr},
      {"<a>\n<b>\n</c>", "[error near line 3]: unexpected closing tag </c>", "a"},
      {"<a></a>text<b/>", "[error near line 1]: markup outside of root element", "a"},
      {"<a v='x></a>", "[error near line 1]: missing '", nullptr},
      {"<a/ >", "[error near line 1]: missing >", nullptr},
      {"<a><!-- x -></a>", "[error near line 1]: unclosed <!--", "a"},
      {"<a><![CDATA[x</a>", "[error near line 1]: unclosed <![CDATA[", "a"},
      {"<!DOCTYPE a [ x <a/>", "[error near line 1]: unclosed <!DOCTYPE", nullptr},
      {"<?xml x <a/>", "[error near line 1]: unclosed <?", nullptr},
      {"<a>< b/></a>", "[error near line 1]: unexpected <", "a"},
      // Texts ending inside a tag: the last byte is read like every other.
      {"<abc", "[error near line 1]: missing >", nullptr},
      {"<a bc", "[error near line 1]: missing >", nullptr},
      {"<a b='1'", "[error near line 1]: missing >", nullptr},
      {"<a b='1", "[error near line 1]: missing '", nullptr},
      {"<a b='1'/", "[error near line 1]: missing >", nullptr},
      {"<a>\n<b>", "[error near line 2]: unclosed tag <b>", "a"},
      {"<!DOCTYPE a [<!ENTITY a \"&b;\"><!ENTITY b \"x&a;\">]><a/>",
       "[error near line 1]: circular entity declaration &b;", nullptr},
      {"<!DOCTYPE a [<!ENTITY a \"&a;\">]><a/>", "[error near line 1]: circular entity declaration &a;", nullptr},
      {"<!DOCTYPE a [<!ATTLIST >]><a/>", "[error near line 1]: unclosed <!ATTLIST", nullptr},
      {"<!DOCTYPE a [<!ATTLIST a b>]><a/>", "[error near line 1]: malformed <!ATTLIST", nullptr},
  };
  for (const auto& c : cases) {
    MU_clearUtilHeap();
    SvgXmlDocument* d = parse(c.xml);
    // A failed parse, even of empty input, still returns a document, because the error text is
    // read from it.
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->error, c.error) << c.xml;
    if (c.rootName == nullptr)
      EXPECT_EQ(d->root.name, nullptr) << c.xml;
    else
      EXPECT_STREQ(d->root.name, c.rootName) << c.xml;
  }
}

TEST_F(SvgXml, Utf16InputGivesTheSameTreeAsUtf8) {
  // The first character lies above U+FFFF and takes two UTF-16 units, the second takes one, so
  // both forms are covered.
  const std::u16string source = u"<svg v='\U0001F600\u00E9'>x</svg>";
  for (bool big : {false, true}) {
    MU_clearUtilHeap();
    std::string bytes = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t u : source) {
      char hi = char(u >> 8), lo = char(u & 0xFF);
      // The braces build a string of exactly two bytes. One of them is zero for ASCII letters ('s'
      // is 00 73 in big-endian order) and must not end the string.
      bytes += big ? std::string{hi, lo} : std::string{lo, hi};
    }
    SvgXmlDocument* d = parse(bytes);
    ASSERT_STREQ(d->error, "");
    EXPECT_STREQ(d->root.name, "svg");
    // The surrogate pair becomes one four-byte UTF-8 sequence, not two separate ones.
    EXPECT_STREQ(SVG_xmlAttr(&d->root, "v"), "\xF0\x9F\x98\x80\xC3\xA9");
    EXPECT_STREQ(d->root.text, "x");
  }
}

TEST_F(SvgXml, EntityExpansionStopsPastItsLimit) {
  std::string dtd = "<!DOCTYPE a [<!ENTITY e0 \"0123456789\">";
  for (int i = 1; i < 8; ++i)
    dtd += "<!ENTITY e" + std::to_string(i) + " \"" + std::string(10, '&') + "\">";
  // Build the classic chain: each level names the previous one ten times.
  dtd = "<!DOCTYPE a [<!ENTITY e0 \"0123456789\">";
  // Each level is ten times as long as the one before: e0 has 10 bytes, e4 has 100,000 and e7
  // would have 100,000,000.
  for (int i = 1; i < 8; ++i) {
    std::string ref = "&e" + std::to_string(i - 1) + ";";
    std::string value;
    for (int k = 0; k < 10; ++k) value += ref;
    dtd += "<!ENTITY e" + std::to_string(i) + " \"" + value + "\">";
  }
  // The declaration is kept without its closing "]>", so the same chain serves both documents.
  SvgXmlDocument* d = parse(dtd + "]><a>&e7;</a>");
  EXPECT_NE(std::string(d->error).find("entity expansion over"), std::string::npos) << d->error;
  EXPECT_STREQ(d->root.name, "a");

  MU_clearUtilHeap();
  d = parse(dtd + "]><a>&e4;</a>");  // 100 KB: within the limit
  EXPECT_STREQ(d->error, "");
  EXPECT_EQ(d->root.textLength, 100000u);
}

TEST_F(SvgXml, ExternalEntitiesAreNeverRead) {
  SvgXmlDocument* d = parse("<!DOCTYPE a [<!ENTITY x SYSTEM \"/etc/passwd\">]><a v='&x;'>&x;</a>");
  EXPECT_STREQ(d->error, "");
  // The reference stays as written in attribute and text alike, as an undeclared one does, and the
  // parse reports no error.
  EXPECT_STREQ(SVG_xmlAttr(&d->root, "v"), "&x;");
  EXPECT_STREQ(d->root.text, "&x;");
}

TEST_F(SvgXml, StandaloneDeclarationIsRead) {
  // Blanks around the equals sign and either kind of quote are accepted.
  EXPECT_EQ(parse("<?xml version='1.0' standalone = \"yes\"?><a/>")->standalone, 1);
  EXPECT_EQ(parse("<?xml version='1.0' standalone='no'?><a/>")->standalone, 0);
}

TEST_F(SvgXml, DomLayerWrapsTheTree) {
  SvgXmlDocument* d = parse("<svg a='1' b='x'><stop/><g/><stop o='2'/><g><stop/></g></svg>");
  ASSERT_STREQ(d->error, "");
  DomNode* root;
  ASSERT_EQ(SVG_domWrapNode(&d->root, &root), DOM_OK);
  DomString *name, *attr, *value, *missing;
  ASSERT_EQ(SVG_domStringCreate("stop", 4, &name), DOM_OK);
  DomNodeList* list;
  ASSERT_EQ(SVG_domElementsByTagName(root, name, &list), DOM_OK);
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 2u);  // direct children only
  // Matches are listed in document order, so the second item is the stop that follows the g.
  EXPECT_STREQ(SVG_xmlAttr(list->items[1]->node, "o"), "2");
  ASSERT_EQ(SVG_domStringCreate("nothing", 7, &name), DOM_OK);
  EXPECT_EQ(SVG_domElementsByTagName(root, name, &list), DOM_OK);
  // No match is still DOM_OK, so callers must test the list pointer. It was non-null before, which
  // shows that the call overwrites it.
  EXPECT_EQ(list, nullptr);

  ASSERT_EQ(SVG_domStringCreate("b", 1, &attr), DOM_OK);
  ASSERT_EQ(dom_element_get_attribute(root, attr, &value), DOM_OK);
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value->data, "x");
  ASSERT_EQ(SVG_domStringCreate("c", 1, &attr), DOM_OK);
  // An absent attribute also gives DOM_OK, and the call must set the output itself, since missing
  // has no value beforehand.
  EXPECT_EQ(dom_element_get_attribute(root, attr, &missing), DOM_OK);
  EXPECT_EQ(missing, nullptr);

  DomString* nodeName;
  ASSERT_EQ(SVG_domNodeName(root, &nodeName), DOM_OK);
  EXPECT_STREQ(nodeName->data, "svg");
  DomString* same;
  ASSERT_EQ(SVG_domStringCreate("svg", 3, &same), DOM_OK);
  EXPECT_EQ(SVG_domStringEqual(nodeName, same), 1);
  EXPECT_EQ(SVG_domStringEqual(nodeName, value), 0);

  // Several types share a kind: 3 and 4 both give 2, 9 and 21 both give 4.
  const std::pair<int32_t, int32_t> kinds[] = {{1, 0}, {2, 1}, {3, 2}, {4, 2}, {8, 3}, {9, 4}, {21, 4}, {5, 6}};
  for (auto [type, kind] : kinds) {
    SvgXmlNode n{};
    n.type = type;
    DomNode wrapped{&n};
    // No expected kind is -1, so a call that leaves the output untouched fails the check.
    int32_t out = -1;
    SVG_domNodeType(&wrapped, &out);
    EXPECT_EQ(out, kind) << type;
  }
  // An array rather than a pointer to a literal, because SVG_domLower changes the text in place.
  // Digits and blanks stay as they are.
  char text[] = "MiXeD 12";
  SVG_domLower(text);
  EXPECT_STREQ(text, "mixed 12");
}

}  // namespace
