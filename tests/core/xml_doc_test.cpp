/*
 * Exercises the XD document tree through its public calls: loading from bytes or a file, looking
 * up and editing elements, escaping, indenting and writing. A load fills an XdDocument with a
 * status, a declaration and a root. Most checks then flatten that tree with describe, or print it
 * through writeDoc and writeElement, and compare the result with a literal. Tests that need real
 * paths use the fixture's temporary folder.
 */
#include "core/xml_doc.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/os_files.h"
#include "support/test_support.h"

namespace {

const std::string kBom = "\xEF\xBB\xBF";
const std::string kDefaultDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>";

// Works on code units and adds no byte-order mark, so callers prepend FF FE when they want one. A
// character above U+FFFF leaves as its two halves: U+1F600 is D83D DE00 and becomes the bytes 3D
// D8 00 DE.
std::string utf16le(const std::u16string& text) {
  std::string bytes;
  for (char16_t u : text) {
    bytes += static_cast<char>(u & 0xFF);
    bytes += static_cast<char>(u >> 8);
  }
  return bytes;
}

void loadString(XdDocument& doc, const std::string& bytes) {
  XD_docLoadBuffer(&doc, bytes.data(), bytes.size());
}

// Everything a document holds, in one comparable text.
std::string describe(const XdElement* e) {
  std::string s = "<" + e->name;
  for (const auto& a : e->attributes) s += " " + a.name + "=" + a.value;
  s += ">";
  // The number after the kind letter is the node's position, which counts the children standing
  // before it: T0 precedes the first child, T3 follows the third.
  auto nodes = [&](const char* kind, const std::vector<XdNode>& list) {
    for (const auto& n : list) s += std::string(kind) + std::to_string(n.position) + "[" + n.text + "]";
  };
  nodes("T", e->texts);
  nodes("C", e->comments);
  nodes("D", e->cdata);
  for (const auto& c : e->children) s += describe(c.get());
  return s + "</>";
}

// Declaration and root are dereferenced without a check, so both must be set before the call.
// Comments outside the root belong to the declaration and print as dc0 before the root and dc1
// after it.
std::string describe(const XdDocument& doc) {
  std::string s = "status " + std::to_string(doc.status) + " decl[" + doc.declaration->text + "]";
  for (const auto& c : doc.declaration->comments)
    s += " dc" + std::to_string(c.position) + "[" + c.text + "]";
  return s + " " + describe(doc.root.get());
}

// The callback writes to the stream and returns true on success. The size is taken from the stream
// position, so the callback must leave it at the end of its output. std::tmpfile opens in binary
// mode, which keeps CR LF pairs as they are.
template <class Fn>
std::string writeToString(Fn write) {
  FILE* f = std::tmpfile();
  EXPECT_NE(f, nullptr);
  EXPECT_TRUE(write(f));
  std::string out;
  long size = std::ftell(f);
  out.resize(static_cast<size_t>(size));
  // C requires a repositioning call between writing and reading on the same stream.
  std::rewind(f);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

std::string writeDoc(const XdDocument& doc) {
  return writeToString([&](FILE* f) { return XD_docWrite(f, &doc); });
}

std::string writeElement(const XdElement* e, bool recurse = true, bool stored = true) {
  return writeToString([&](FILE* f) { return XD_elementWrite(f, e, 0, recurse, stored); });
}

// A missing element or one without text yields a marker, so a failed lookup shows up as a readable
// mismatch. The text is decoded, so callers compare against plain characters.
std::string firstText(const XdElement* e) {
  return e == nullptr || e->texts.empty() ? "<none>" : XD_unescapeText(e->texts[0].text);
}

std::unique_ptr<XdElement> newRoot(const char* name) {
  auto root = std::make_unique<XdElement>();
  XD_elementInit(root.get(), nullptr, name);
  return root;
}

class XmlDocFile : public ::testing::Test {
 protected:
  lvtest::TempDir dir;
};

// ---- Loading files ------------------------------------------------------------

struct EncodingCase {
  const char* label;
  std::string bytes;
  bool bomInDeclaration;
};

// The same settings arrive in four byte forms and must load alike. The last row has no mark, so
// the loader has to recognise UTF-16 from the other bytes.
TEST_F(XmlDocFile, LoadsUtf8AndUtf16leWithAndWithoutByteOrderMark) {
  const std::string utf8 =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Lumvu>\r\n"
      "  <start_page>http://h/\xC3\xA9\xF0\x9F\x98\x80</start_page>\r\n  <kiosk>5</kiosk>\r\n</Lumvu>\r\n";
  const std::u16string utf16 =
      u"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<Lumvu>\r\n"
      u"  <start_page>http://h/\u00E9\U0001F600</start_page>\r\n  <kiosk>5</kiosk>\r\n</Lumvu>\r\n";
  const std::vector<EncodingCase> cases = {
      {"utf8", utf8, false},
      {"utf8 bom", kBom + utf8, true},
      {"utf16le bom", "\xFF\xFE" + utf16le(utf16), true},
      {"utf16le", utf16le(utf16), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string path = dir.file("settings.xml");
    lvtest::writeFile(path, c.bytes);
    XdDocument doc;
    XD_docLoad(&doc, path.c_str());
    EXPECT_EQ(doc.status, XD_STATUS_LOADED);
    EXPECT_EQ(doc.fileName, path);
    // Searching backwards from offset 0 can match at the very start and nowhere else, so this is a
    // prefix test. It also catches a mark added to input that had none.
    EXPECT_EQ(doc.declaration->text.rfind(kBom, 0) == 0, c.bomInDeclaration);
    EXPECT_EQ(doc.declaration->text.substr(doc.declaration->text.size() - 2), "?>");
    EXPECT_TRUE(XD_declIsValid(doc.declaration.get()));
    EXPECT_TRUE(XD_elementIsValid(doc.root.get()));
    EXPECT_EQ(doc.root->name, "Lumvu");
    EXPECT_EQ(firstText(XD_elementFindChild(doc.root.get(), "start_page")),
              "http://h/\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(firstText(XD_elementFindChild(doc.root.get(), "kiosk")), "5");
  }
}

TEST_F(XmlDocFile, UnreadableFileGivesDefaultDocumentMarkedFailed) {
  XdDocument doc;
  for (std::string path : {dir.file("missing.xml"), dir.path()}) {  // absent, and a folder
    SCOPED_TRACE(path);
    XD_docLoad(&doc, path.c_str());
    EXPECT_EQ(doc.status, XD_STATUS_FAILED);
    EXPECT_EQ(doc.fileName, path);
    EXPECT_EQ(doc.declaration->text, kDefaultDecl);
    EXPECT_EQ(describe(doc.root.get()), "<root></>");
  }
}

// D800 without its partner turns into U+FFFD, the bytes EF BF BD. The two zero bytes form one
// UTF-16 zero character and end the text, so neither the element behind them nor the single
// leftover byte is converted.
TEST(XmlDocRead, Utf16FileIsCutAtItsFirstZeroCharacterAndKeepsLonePairHalves) {
  std::string bytes = "\xFF\xFE" + utf16le(u"<a>") + std::string("\x00\xD8", 2) + utf16le(u"</a>") +
                      std::string(2, '\0') + utf16le(u"<ignored/>") + "\x41";  // odd tail byte
  EXPECT_EQ(XD_bytesToUtf8(bytes.data(), bytes.size()), kBom + "<a>\xEF\xBF\xBD</a>");
  std::string utf8 = std::string("<a>1</a>\0<b/>", 13);
  EXPECT_EQ(XD_bytesToUtf8(utf8.data(), utf8.size()), "<a>1</a>");
}

// ---- Status, declaration and root -----------------------------------------------

struct StatusCase {
  const char* label;
  std::string text;
  int32_t status;
  std::string declaration;
  std::string root;
};

// Loaded needs both a declaration and an element; lacking either gives the defaults status, except
// that markup without an element counts as failed. For the root, an element with content replaces
// an earlier choice, while an empty one is taken only if nothing was chosen yet: of an empty a, a
// filled b and an empty c, b stays.
TEST(XmlDocLoad, StatusDeclarationAndRootFollowWhatTheTextHolds) {
  const std::string decl = "<?xml version=\"1.0\"?>";
  const std::vector<StatusCase> cases = {
      {"complete", decl + "\n<r><k>v</k></r>", XD_STATUS_LOADED, decl, "<r><k>T0[v]</></>"},
      {"no declaration", "<r><k>v</k></r>", XD_STATUS_DEFAULTS, kBom + kDefaultDecl, "<r><k>T0[v]</></>"},
      {"no element", decl + " just text", XD_STATUS_DEFAULTS, decl, "<root></>"},
      // Markup but no element: nothing a reader could use, so not a usable empty document.
      {"comment only", decl + "<!-- c -->", XD_STATUS_FAILED, decl, "<root></>"},
      {"stray end tag only", decl + "</r>", XD_STATUS_FAILED, decl, "<root></>"},
      {"empty", "", XD_STATUS_DEFAULTS, kBom + kDefaultDecl, "<root></>"},
      {"text before the declaration is part of it", "junk<?xml?><r/>", XD_STATUS_LOADED, "junk<?xml?>",
       "<r></>"},
      {"last top-level element with content wins", "<?x?><a>1</a><b>2</b>", XD_STATUS_LOADED, "<?x?>",
       "<b>T0[2]</>"},
      {"empty one only before any with content", "<?x?><a/><b>2</b><c/>", XD_STATUS_LOADED, "<?x?>",
       "<b>T0[2]</>"},
      {"first empty one when none has content", "<?x?><a/><b/>", XD_STATUS_LOADED, "<?x?>", "<a></>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    XdDocument doc;
    // A buffer has no file behind it, so loading one must clear a name left from earlier use.
    doc.fileName = "stale";
    loadString(doc, c.text);
    EXPECT_EQ(doc.status, c.status);
    EXPECT_EQ(doc.declaration->text, c.declaration);
    EXPECT_EQ(describe(doc.root.get()), c.root);
    EXPECT_TRUE(doc.fileName.empty());
  }
}

TEST_F(XmlDocFile, DocumentWithoutDeclarationDropsItsFileName) {
  std::string path = dir.file("plain.xml");
  lvtest::writeFile(path, "<r/>");
  XdDocument doc;
  XD_docLoad(&doc, path.c_str());
  EXPECT_EQ(doc.status, XD_STATUS_DEFAULTS);
  EXPECT_EQ(doc.fileName, "");
}

// ---- Malformed input ------------------------------------------------------------

std::string nested(int levels, bool closed) {
  std::string s = "<?xml?>";
  for (int i = 0; i < levels; ++i) s += "<e>";
  if (closed)
    for (int i = 0; i < levels; ++i) s += "</e>";
  return s;
}

TEST(XmlDocLoad, MalformedDocumentsFailCleanly) {
  // The unterminated quote swallows the rest of the text, and an end tag inside a comment closes
  // nothing, so r stays open in both rows. The last row is a single level over XD_MAX_DEPTH and,
  // with the next test, fixes the limit exactly.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"truncated after a child", "<?xml?><r><k>1</k>"},
      {"truncated inside the end tag", "<?xml?><r><k>1</k></r"},
      {"truncated inside a start tag", "<?xml?><r><k a=\"1\""},
      {"unterminated quote", "<?xml?><r><k a=\"1></k></r>"},
      {"unterminated comment", "<?xml?><r><!-- </r>"},
      {"unterminated comment before the root", "<?xml?><!-- old\r\n<r><k>1</k></r>"},
      {"unterminated CDATA", "<?xml?><r><![CDATA[ </r>"},
      {"mismatched tags", "<?xml?><r><a><b></a></r>"},
      {"end tag only inside a comment", "<?xml?><r><!-- </r> -->"},
      {"document type declaration", "<?xml?><!DOCTYPE r><r/>"},
      {"10000 levels, closed", nested(10000, true)},
      {"10000 levels, open", nested(10000, false)},
      {"one level too deep", nested(XD_MAX_DEPTH + 1, true)},
  };
  for (const auto& [label, text] : cases) {
    SCOPED_TRACE(label);
    XdDocument doc;
    loadString(doc, text);
    EXPECT_EQ(doc.status, XD_STATUS_FAILED);
    ASSERT_NE(doc.root, nullptr);
    ASSERT_NE(doc.declaration, nullptr);
    EXPECT_TRUE(XD_elementIsValid(doc.root.get()));
  }
}

TEST(XmlDocLoad, NestingUpToTheLimitLoads) {
  XdDocument doc;
  loadString(doc, nested(XD_MAX_DEPTH, true));
  EXPECT_EQ(doc.status, XD_STATUS_LOADED);
  int depth = 1;
  for (const XdElement* e = doc.root.get(); !e->children.empty(); e = e->children[0].get()) ++depth;
  EXPECT_EQ(depth, XD_MAX_DEPTH);
}

// ---- Structure --------------------------------------------------------------------

TEST(XmlDocLoad, ContentLandsInItsListsAtTheRightPositions) {
  XdDocument doc;
  loadString(doc,
             "<?xml version=\"1.0\"?>\r\n<!--before-->\r\n"
             "<r>\r\n\t head \r\n\t<a x=\"1/2\" y =\"a>b\" z='no'>in a</a>\r\n"
             "\tbetween<!--c1--><![CDATA[<raw> & ]]>\r\n\t<a><a>deep</a></a>\r\n"
             "\t<e\r\n\t  k=\"v\"/><?pi skipped?>tail\r\n</r>\r\ntext after root is ignored<!--after-->");
  // Text after the third child gets position 3. Texts lose the blanks and line breaks around them,
  // while CDATA keeps its trailing blank. The single-quoted z, the processing instruction and the
  // text after the root leave no trace, but the comment after the root is kept.
  EXPECT_EQ(describe(doc),
            "status 0 decl[<?xml version=\"1.0\"?>] dc0[before] dc1[after] "
            "<r>T0[head]T1[between]T3[tail]C1[c1]D1[<raw> & ]"
            "<a x=1/2 y=a>b>T0[in a]</><a><a>T0[deep]</></><e k=v></></>");
}

// The result is the offset just past the end tag that brings the depth back to zero, or npos.
// Names are not compared, so b may close a in the third row. In the first row the tags take
// 3+3+4+4 bytes, which gives 14.
TEST(XmlDocParse, FindCloseTagBalancesByDepthOnly) {
  struct Case {
    std::string text;
    std::string rest;  // what follows the balancing end tag
  };
  const std::vector<Case> cases = {
      {"<a><a></a></a>tail", "tail"},
      {"<a x=\"/\"><b/></a>tail", "tail"},
      {"<a x=\"></a>\"></b>tail", "tail"},
      {"<a><!-- </a> --></a>tail", "tail"},
      {"<a><![CDATA[</a>]]></a>tail", "tail"},
      {"<a><?pi </a> ?></a>tail", "tail"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    size_t end = XD_findCloseTag(c.text);
    // Has to stop on npos, because substr throws when the offset lies beyond the end.
    ASSERT_NE(end, std::string_view::npos);
    EXPECT_EQ(c.text.substr(end), c.rest);
  }
  for (const char* open : {"<a><a></a>", "<a>", "<a><b></b", "<a><!-- </a>"})
    EXPECT_EQ(XD_findCloseTag(open), std::string_view::npos) << open;
}

TEST(XmlDocElement, StartTagGivesEscapedNameAndAttributes) {
  XdElement e;
  // The raw ampersand in the name is escaped on storage, while the reference in b is taken over as
  // it stands. A missing blank before c is accepted; the single-quoted d is skipped, hence three
  // attributes.
  XD_elementInit(&e, nullptr, "<n&m a = \"1\" b=\"x&amp;y\"c=\"\" d='q'>");
  EXPECT_EQ(e.name, "n&amp;m");
  ASSERT_EQ(e.attributes.size(), 3u);
  EXPECT_EQ(e.attributes[0].name, "a");
  EXPECT_EQ(e.attributes[0].value, "1");
  EXPECT_EQ(e.attributes[1].value, "x&amp;y");
  EXPECT_EQ(e.attributes[2].name, "c");
  EXPECT_EQ(e.attributes[2].value, "");

  XD_elementAddChild(&e, "child");
  XD_elementSetTag(&e, "<other/>");
  EXPECT_EQ(e.name, "other");
  EXPECT_TRUE(e.children.empty());
  EXPECT_TRUE(e.attributes.empty());
}

// Lookup takes the plain name although the stored one is escaped, so searching for the escaped
// spelling finds nothing. A null parent gives null, which lets lookups be chained.
TEST(XmlDocElement, FindChildComparesPlainNamesCaseSensitively) {
  auto root = newRoot("r");
  XdElement* amp = XD_elementAddChild(root.get(), "a&b");
  XdElement* upper = XD_elementAddChild(root.get(), "K");
  EXPECT_EQ(amp->name, "a&amp;b");
  EXPECT_EQ(XD_elementFindChild(root.get(), "a&b"), amp);
  EXPECT_EQ(XD_elementFindChild(root.get(), "a&amp;b"), nullptr);
  EXPECT_EQ(XD_elementFindChild(root.get(), "K"), upper);
  EXPECT_EQ(XD_elementFindChild(root.get(), "k"), nullptr);
  EXPECT_EQ(XD_elementFindChild(nullptr, "K"), nullptr);
}

TEST(XmlDocElement, ValidityCatchesIncompleteNodesAndBrokenLinks) {
  auto root = newRoot("r");
  XdElement* child = XD_elementAddChild(root.get(), "c");
  XD_elementAddText(child, "t");
  EXPECT_TRUE(XD_elementIsValid(root.get()));

  // One link is broken at a time and mended before the next, so each failure has a single cause.
  child->texts[0].parent = root.get();
  EXPECT_FALSE(XD_elementIsValid(root.get()));
  child->texts[0].parent = child;

  child->parent = nullptr;
  EXPECT_FALSE(XD_elementIsValid(root.get()));
  child->parent = root.get();

  XD_elementAddChild(child, "");
  EXPECT_FALSE(XD_elementIsValid(root.get()));

  EXPECT_FALSE(XD_elementIsValid(nullptr));
  EXPECT_FALSE(XD_declIsValid(nullptr));
  XdDeclaration empty;
  EXPECT_FALSE(XD_declIsValid(&empty));
}

// ---- Escaping -----------------------------------------------------------------------

TEST(XmlDocEscape, UnescapeDecodesEntitiesAndReferences) {
  // Unknown names and references without digits stay as they are. Zero, 1F600, a surrogate and a
  // number that overflows each become a question mark.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a &amp; b &#233;", "a & b \xC3\xA9"},
      {"&#x41;&#X42;&#x20AC;", "AB\xE2\x82\xAC"},
      {"&lt;&gt;&quot;&apos;", "<>\"'"},
      {"&nbsp; & &am", "&nbsp; & &am"},
      {"x&#12abc", "xabc"},         // digits without ';' are left out
      {"&#;&#x;&#abc", "&#;&#x;&#abc"},  // no digits: not a reference
      {"&#0;&#x1F600;&#xD800;&#99999999999999999999;", "????"},
      {"trailing &#", "trailing &#"},
  };
  for (const auto& [escaped, plain] : cases) {
    SCOPED_TRACE(escaped);
    EXPECT_EQ(XD_unescapeText(escaped), plain);
    // With a null buffer, XD_unescape returns an upper bound, the input length, rather than the
    // exact size: a six-byte &#233; decodes to two bytes. The extra byte holds the terminating
    // zero.
    std::vector<char> buffer(XD_unescape(escaped, nullptr) + 1);
    EXPECT_EQ(buffer.size(), escaped.size() + 1);
    size_t n = XD_unescape(escaped, buffer.data());
    EXPECT_EQ(std::string(buffer.data(), n), plain);
    EXPECT_EQ(buffer[n], '\0');
  }
}

// A blank at either edge becomes a reference because loading trims texts; inner blanks and tabs
// stay. Quotes are replaced for attributes alone.
TEST(XmlDocEscape, EscapeProtectsMarkupEdgeBlanksAndControls) {
  struct Case {
    std::string plain;
    bool attribute;
    std::string escaped;
  };
  const std::vector<Case> cases = {
      {"a<b>&c", false, "a&lt;b&gt;&amp;c"},
      {"\"q'", false, "\"q'"},
      {"\"q'", true, "&quot;q&apos;"},
      {" a b ", false, "&#32;a b&#32;"},
      {" ", false, "&#32;"},
      {"l1\nl2\r\tx\x7F\x01", false, "l1&#10;l2&#13;\tx&#127;&#1;"},
      {"\xC3\xA9", false, "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(XD_escapeText(c.plain, c.attribute), c.escaped);
    // Unlike XD_unescape, the null-buffer call gives the exact length without the zero:
    // 1+4+1+4+5+1, or 16, for the first row.
    EXPECT_EQ(XD_escape(c.plain, nullptr, c.attribute), c.escaped.size());
    std::vector<char> buffer(c.escaped.size() + 1);
    XD_escape(c.plain, buffer.data(), c.attribute);
    EXPECT_STREQ(buffer.data(), c.escaped.c_str());
    EXPECT_EQ(XD_unescapeText(c.escaped), c.plain);
  }
}

// The trailing blank survives because trimming sees the stored reference, which becomes a blank
// when firstText decodes it.
TEST(XmlDocLoad, EntitiesInLoadedTextsDecode) {
  XdDocument doc;
  loadString(doc, "<?xml?><r><k>a &amp; b &#233; &#x41;&#32;</k></r>");
  EXPECT_EQ(firstText(XD_elementFindChild(doc.root.get(), "k")), "a & b \xC3\xA9 A ");
}

// ---- Writing ----------------------------------------------------------------------------

TEST_F(XmlDocFile, SettingsStyleDocumentIsWrittenByteForByte) {
  XdDocument doc;
  doc.declaration = std::make_unique<XdDeclaration>();
  XD_declInit(doc.declaration.get(), "");
  XD_declSetEncoding(doc.declaration.get(), "UTF-8");
  doc.root = newRoot("root");
  EXPECT_EQ(XD_elementAddConfigComment(doc.root.get()), 1);
  EXPECT_EQ(XD_elementAddText(XD_elementAddChild(doc.root.get(), "a"), "1"), 1);
  XD_elementAddChild(doc.root.get(), "b");
  // The call comes after the children exist because it sets the indentation fields on the elements
  // already in the subtree.
  XD_elementSetIndent(doc.root.get(), {true, 2, true});

  std::string path = dir.file("out.xml");
  FILE* f = OS_fopenUtf8(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  EXPECT_TRUE(XD_docWrite(f, &doc));
  std::fclose(f);
  EXPECT_EQ(lvtest::readFile(path),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n"
            "<root>\r\n"
            "  <!--Configuration file of the LumaviewTor-->\r\n"
            "  <a>1</a>\r\n"
            "  <b/>\r\n"
            "</root>\r\n");
}

struct WriteCase {
  const char* label;
  std::function<std::unique_ptr<XdElement>()> build;
  std::string expected;
};

TEST(XmlDocWrite, LayoutRules) {
  // The default unit is one tab per level. A text shares the line of its tags when compact is on
  // and it is the element's sole content; otherwise it gets a line one level deeper.
  const std::vector<WriteCase> cases = {
      {"no content: one self-closing tag with attributes",
       [] { return newRoot("<e a=\"1\" b=\"x&amp;y\">"); },
       "<e a=\"1\" b=\"x&amp;y\"/>\r\n"},
      {"one text without compact: three lines",
       [] {
         auto r = newRoot("r");
         XdElement* k = XD_elementAddChild(r.get(), "k");
         XD_elementAddText(k, "v");
         return r;
       },
       "<r>\r\n\t<k>\r\n\t\tv\r\n\t</k>\r\n</r>\r\n"},
      {"text of position 1 between the children, compact on but not alone",
       [] {
         XdDocument doc;
         loadString(doc, "<?x?><r><a/>mid<b/></r>");
         XD_elementSetIndent(doc.root.get(), {true, 1, true});
         return std::move(doc.root);
       },
       "<r>\r\n <a/>\r\n mid\r\n <b/>\r\n</r>\r\n"},
      {"comments, texts, CDATA before each child; leftovers after",
       [] {
         // Ahead of a child the order is comments, texts, CDATA, but what follows the last child
         // goes out as comments, CDATA, texts.
         XdDocument doc;
         loadString(doc,
                    "<?x?><r><!--c0-->t0<![CDATA[d0]]><a/><!--c1--><![CDATA[d1]]>t1</r>");
         return std::move(doc.root);
       },
       "<r>\r\n\t<!--c0-->\r\n\tt0\r\n\t<![CDATA[d0]]>\r\n\t<a/>\r\n"
       "\t<!--c1-->\r\n\t<![CDATA[d1]]>\r\n\tt1\r\n</r>\r\n"},
      {"indent count 80 is 50 units, children indented by their own unit",
       [] {
         auto r = newRoot("r");
         XD_elementAddChild(XD_elementAddChild(r.get(), "a"), "b");
         XD_elementSetIndent(r.get(), {true, 80, false});
         // Has to follow XD_elementSetIndent, which would overwrite it. An element multiplies its
         // own unit by its level, so b at level 2 gets two tabs inside a parent indented by 50
         // blanks.
         r->children[0]->children[0]->indentSpaces = false;
         r->children[0]->children[0]->indentCount = 1;
         return r;
       },
       "<r>\r\n" + std::string(50, ' ') + "<a>\r\n\t\t<b/>\r\n" + std::string(50, ' ') + "</a>\r\n</r>\r\n"},
      {"escaped texts stand in the file escaped",
       [] {
         auto r = newRoot("r");
         XD_elementAddText(XD_elementAddChild(r.get(), "k"), " a<b");
         XD_elementSetIndent(r.get(), {true, 2, true});
         return r;
       },
       "<r>\r\n  <k>&#32;a&lt;b</k>\r\n</r>\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto root = c.build();
    EXPECT_EQ(writeElement(root.get()), c.expected);
  }
}

TEST(XmlDocWrite, WithoutRecurseOrStoredForm) {
  XdDocument doc;
  loadString(doc, "<?x?><r a=\"x&amp;y\">a &amp; b<k/></r>");
  EXPECT_EQ(writeElement(doc.root.get(), false, true), "<r a=\"x&amp;y\">\r\n\ta &amp; b\r\n</r>\r\n");
  EXPECT_EQ(writeElement(doc.root.get(), true, false),
            "<r a=\"x&y\">\r\n\ta & b\r\n\t<k/>\r\n</r>\r\n");
  auto bare = newRoot("k");
  EXPECT_EQ(writeElement(bare.get(), false, true), "<k/>\r\n");
}

TEST(XmlDocWrite, WriteErrorsAreReported) {
  FILE* f = std::fopen("/dev/full", "wb");
  if (f == nullptr) GTEST_SKIP() << "no /dev/full";
  XdDocument doc;
  loadString(doc, "<?x?><r><k>v</k></r>");
  // Without buffering, the error appears during the write call; a document this short could
  // otherwise wait in the stream's buffer until it is flushed. setvbuf must precede any output on
  // the stream.
  std::setvbuf(f, nullptr, _IONBF, 0);
  EXPECT_FALSE(XD_docWrite(f, &doc));
  std::fclose(f);
  XdDocument empty;
  FILE* t = std::tmpfile();
  EXPECT_FALSE(XD_docWrite(t, &empty));
  std::fclose(t);
}

TEST_F(XmlDocFile, LoadWriteLoadKeepsEverything) {
  const std::string source =
      kBom + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!--head-->\n"
      "<Lumvu ver=\"1 &amp; 2\">\n  <!--Configuration file of the LumaviewTor-->\n"
      "  <start_page>http://h/?a=1&amp;b=&#233;</start_page>\n  <empty/>\n"
      "  between\n  <box><![CDATA[<x> & y]]><in k=\"v\">deep</in></box>\n</Lumvu>\n<!--tail-->\n";
  std::string first = dir.file("first.xml");
  lvtest::writeFile(first, source);
  XdDocument doc;
  XD_docLoad(&doc, first.c_str());
  ASSERT_EQ(doc.status, XD_STATUS_LOADED);
  std::string written = writeDoc(doc);

  std::string second = dir.file("second.xml");
  lvtest::writeFile(second, written);
  XdDocument again;
  XD_docLoad(&again, second.c_str());
  // The written file may differ from the source in line ends and indentation, so the trees are
  // compared. The next line is stricter: a document once written must come out with the same bytes
  // again.
  EXPECT_EQ(describe(again), describe(doc));
  EXPECT_EQ(writeDoc(again), written);
  EXPECT_EQ(firstText(XD_elementFindChild(again.root.get(), "start_page")), "http://h/?a=1&b=\xC3\xA9");
}

// ---- Building -------------------------------------------------------------------------

TEST(XmlDocBuild, IndentReachesTheSubtreeAndCompactDropsSpareRoom) {
  XdDocument doc;
  loadString(doc, "<?x?><!--a--><r x=\"1\"><!--c--><k><j/></k><k/></r>");
  XD_elementSetIndent(doc.root.get(), {true, -3, true});
  const XdElement* j = doc.root->children[0]->children[0].get();
  EXPECT_TRUE(j->indentSpaces);
  EXPECT_TRUE(j->compactText);
  // The negative count given above is stored as 0.
  EXPECT_EQ(j->indentCount, 0);

  // Makes sure there is spare room to drop; with an already tight list the capacity checks below
  // would prove nothing.
  EXPECT_GT(doc.root->children.capacity(), doc.root->children.size());
  XD_elementCompact(doc.root.get());
  XD_declCompact(doc.declaration.get());
  EXPECT_EQ(doc.root->children.capacity(), 2u);
  EXPECT_EQ(doc.root->attributes.capacity(), 1u);
  EXPECT_EQ(doc.root->comments.capacity(), 1u);
  EXPECT_EQ(doc.root->children[0]->children.capacity(), 1u);
  EXPECT_EQ(doc.declaration->comments.capacity(), 1u);
}

}  // namespace
