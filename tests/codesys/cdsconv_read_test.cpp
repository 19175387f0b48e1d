// Reading of CoDeSys files: the encodings a start page announces, the byte tables
// against the system's iconv, ParseXML's modes, the element-name ring, the INI
// language files and the IEC string escapes.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdsconv_test_support.h"
#include "core/file_handle.h"
#include "core/xml_reader.h"

namespace {

class CdsRead : public ::testing::Test {
 protected:
  cdstest::CdsEnv env;
};

TEST_F(CdsRead, EncodingNamesSelectCodePages) {
  const struct {
    // The page OS_getServerCodePage must report afterwards is codePage; selected is the spelling
    // CDSCONV_selectedEncoding must return. Case is ignored, but the listed spelling comes back:
    // euc-jp gives 20932 and EUC-JP. An unknown name gives 0, unlike the cleared state, whose page
    // is 1252.
    const char* name;
    uint32_t codePage;
    const char* selected;
  } cases[] = {{"utf-8", 65001, "utf-8"},    {"UTF-8", 65001, "utf-8"},       {"Utf-8", 65001, "utf-8"},
               {"IBM037", 37, "IBM037"},     {"IBM860", 860, "IBM860"},       {"EUC-JP", 20932, "EUC-JP"},
               {"euc-jp", 20932, "EUC-JP"},  {"iso-2022-jp", 50220, "iso-2022-jp"},
               {"windows-1250", 1250, "windows-1250"}, {"", 0, ""}, {"klingon", 0, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDSCONV_clearEncoding();
    CDSCONV_selectEncoding(c.name);
    EXPECT_EQ(OS_getServerCodePage(), static_cast<int32_t>(c.codePage));
    EXPECT_STREQ(CDSCONV_selectedEncoding(), c.selected);
  }
  EXPECT_NE(env.log().find(" WebVisu Encoding 'IBM037', code: 37\n"), std::string::npos);
  CDSCONV_clearEncoding();
  EXPECT_EQ(OS_getServerCodePage(), 1252);
  EXPECT_STREQ(CDSCONV_selectedEncoding(), "");
}

// The code point iconv gives a byte, or 0 when it maps none.
uint32_t iconvByte(const char* name, uint8_t byte) {
  iconv_t cd = iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) return 0;
  char in[1] = {static_cast<char>(byte)};
  char out[16] = {};
  char* ip = in;
  char* op = out;
  size_t il = 1, ol = sizeof out;
  size_t rc = iconv(cd, &ip, &il, &op, &ol);
  // CP1255 and CP1258 have combining marks, so iconv may keep a letter back in case a mark
  // follows. The call with null input flushes it; otherwise such a byte would leave no output and
  // count as unmapped.
  if (rc != static_cast<size_t>(-1)) iconv(cd, nullptr, nullptr, &op, &ol);  // a held base character
  iconv_close(cd);
  if (rc == static_cast<size_t>(-1) || op - out != 4) return 0;
  uint32_t cp;
  std::memcpy(&cp, out, 4);
  return cp;
}

TEST_F(CdsRead, ByteTablesEqualIconvButForUndefinedBytes) {
  const struct {
    uint32_t codePage;
    const char* iconvName;
  } pages[] = {{874, "CP874"},   {1250, "CP1250"}, {1251, "CP1251"}, {1252, "CP1252"},
               {1253, "CP1253"}, {1254, "CP1254"}, {1255, "CP1255"}, {1256, "CP1256"},
               {1257, "CP1257"}, {1258, "CP1258"}, {28595, "ISO-8859-5"}};
  for (const auto& page : pages) {
    SCOPED_TRACE(page.iconvName);
    const int32_t* table = CDSCONV_codePageTable(page.codePage);
    ASSERT_NE(table, nullptr);
    const uint32_t undefined = page.codePage == 1252 ? '?' : '.';
    for (int byte = 0x80; byte <= 0xFF; ++byte) {
      uint32_t expected = iconvByte(page.iconvName, static_cast<uint8_t>(byte));
      // iconv gives control characters for 0x80 to 0x9F of ISO-8859-5, so its answer is not 0
      // there, while the table holds the undefined mark.
      if (expected == 0 || (page.codePage == 28595 && byte < 0xA0)) expected = undefined;
      EXPECT_EQ(static_cast<uint32_t>(table[byte - 0x80]), expected) << "byte " << byte;
    }
  }
  EXPECT_EQ(CDSCONV_codePageTable(65001), nullptr);
  EXPECT_EQ(CDSCONV_codePageTable(37), nullptr);
}

// ParseXML's reader reads 8-bit files through the current table.
std::vector<std::string> seen;
// The name is pushed before the ring is read, so entry 0 is the tag just started and entry 1 the
// one started before it: visu for the inner element, an empty string for the root. Nothing is
// popped at an end tag, so entry 1 is the parent only while the tag has no earlier sibling.
void onStart(XmlReader*, const char* tag) {
  CDSCONV_pushElementName(tag);
  seen.push_back(std::string("<") + tag + "|" + CDSCONV_elementNameAt(1));
}
void onEnd(XmlReader*, const char* tag) { seen.push_back(std::string("/") + tag); }
void onText(XmlReader*, const char* text) { seen.push_back(text); }

TEST_F(CdsRead, ParseXmlRunsTheCallbacksOfItsModeInTheCurrentCodePage) {
  // Byte 0xE9 is the same letter in both pages and becomes the UTF-8 bytes C3 A9. Byte 0x81 is
  // undefined in both, so its mark, a question mark or a full stop, shows which table was used.
  env.write("visu.xml", "<?xml version=\"1.0\"?><visu><element type=\"x\">caf\xe9 \x81</element></visu>");
  const struct {
    const char* encoding;
    std::string text;
  } cases[] = {{"windows-1252", "caf\xc3\xa9 ?"}, {"windows-1250", "caf\xc3\xa9 ."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoding);
    CDSCONV_selectEncoding(c.encoding);
    ASSERT_EQ(CDSCONV_allocBuffers(), 0);
    CDSCONV_parseModes()[3] = {onStart, onEnd, onText};
    seen.clear();
    EXPECT_EQ(ParseXML("visu.xml", 3), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"<visu|", "<element type=\"x\"|visu", c.text, "/element", "/visu"}));
    // Another mode has other callbacks: none here.
    seen.clear();
    EXPECT_EQ(ParseXML("visu.xml", 0), 0);
    EXPECT_TRUE(seen.empty());
    CDSCONV_releaseBuffers();
  }
  // Without the work buffers the file is opened and nothing is parsed.
  seen.clear();
  // The result does not tell whether anything was parsed: it is 0 here, as after a full parse, and
  // 1 for the missing file.
  EXPECT_EQ(ParseXML("visu.xml", 3), 0);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(ParseXML("missing.xml", 3), 1);
}

// The reader finds a file's encoding itself: a text mode some other open left
// behind on the thread must not decode the bytes once more. The euro sign lies
// across the first two blocks the file is read in.
TEST_F(CdsRead, ParseXmlReadsPlainBytesWhateverTheThreadsTextMode) {
  const std::string head = "\xEF\xBB\xBF<visu><element type=\"x\">";
  // The head is 27 bytes long, so the filler takes 4068 and the first byte of the euro sign lands
  // at offset 4095, its second at 4096.
  const std::string filler(4095 - head.size(), 'x');
  env.write("visu.xml", head + filler + "\xE2\x82\xAC 5</element></visu>");
  for (int32_t mode : {FS_TEXT_8BIT, FS_TEXT_UTF8, FS_TEXT_UTF16LE}) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(CDSCONV_allocBuffers(), 0);
    CDSCONV_parseModes()[3] = {onStart, onEnd, onText};
    FS_setTextMode(mode);
    seen.clear();
    EXPECT_EQ(ParseXML("visu.xml", 3), 0);
    ASSERT_EQ(seen.size(), 5u);
    // Compared as a bool so that a failure prints the tail of the text instead of some four
    // thousand characters.
    EXPECT_TRUE(seen[2] == filler + "\xE2\x82\xAC 5") << seen[2].substr(filler.size() - 4);
    seen[2] = "text";
    EXPECT_EQ(seen, (std::vector<std::string>{"<visu|", "<element type=\"x\"|visu", "text", "/element", "/visu"}));
    CDSCONV_releaseBuffers();
  }
}

TEST_F(CdsRead, NamesFromControllerFilesStayInTheirFolder) {
  env.write("ok.xml", "<a/>");
  for (const char* bad : {"../secret.xml", "..\\secret.xml", "/etc/passwd", "sub/x.xml", "sub\\x.xml", "C:\\x.xml",
                          "c:x.xml", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(CDSCONV_isSafeFileName(bad));
    // A refused name gives the same result as a missing file, 1, and the language reader must
    // return before it could use the null callback.
    EXPECT_EQ(ParseXML(bad, 3), 1);
    EXPECT_EQ(CDSCONV_readLanguageFile(bad, nullptr), 0);
    EXPECT_EQ(CDSCONV_fetchCompressedFile(bad), 0);
  }
  EXPECT_TRUE(CDSCONV_isSafeFileName("ok.xml"));
  EXPECT_NE(env.log().find("CoDeSys: refused file name '../secret.xml'\n"), std::string::npos);
  // A project's text may be 20 KB long: its line shows an excerpt, so that a few
  // such names cannot fill the log.
  const size_t before = env.log().size();
  EXPECT_FALSE(CDSCONV_isSafeFileName(("sub/" + std::string(20000, 'a') + ".xml").c_str()));
  EXPECT_NE(env.log().find("CoDeSys: refused file name 'sub/aaaa"), std::string::npos);
  EXPECT_LT(env.log().size() - before, 400u);
}

TEST_F(CdsRead, ElementNameRingAndTagPrefix) {
  ASSERT_EQ(CDSCONV_allocBuffers(), 0);
  EXPECT_EQ(CDSCONV_buffers()->ringIndex, 3);
  for (const char* name : {"a", "b", "c", "d", "e"}) CDSCONV_pushElementName(name);
  // Entries count back from the newest: after five pushes 0 is e and 3 is b.
  EXPECT_STREQ(CDSCONV_elementNameAt(0), "e");
  EXPECT_STREQ(CDSCONV_elementNameAt(3), "b");
  CDSCONV_pushElementName(nullptr);  // only advances
  EXPECT_STREQ(CDSCONV_elementNameAt(1), "e");
  std::string longName(3000, 'n');
  CDSCONV_pushElementName(longName.c_str());
  // A long name is cut to 2047 characters, which with the terminator makes 2048 bytes.
  EXPECT_EQ(std::strlen(CDSCONV_elementNameAt(0)), 2047u);
  // The prefix ends at the first dot, not the last, so Pump.v2.xml gives PUMP.
  EXPECT_STREQ(CDSCONV_fileTagPrefix("main.xml"), "MAIN");
  EXPECT_STREQ(CDSCONV_fileTagPrefix("Pump.v2.xml"), "PUMP");
  CDSCONV_releaseBuffers();
  EXPECT_STREQ(CDSCONV_elementNameAt(0), "");
}

TEST_F(CdsRead, StringLiteralEscapes) {
  // Escapes count only after an opening pair of single quotes, and what follows the closing pair
  // is dropped. Inside, $N becomes a backslash and an n, $T two spaces, $R nothing, $$ a dollar
  // and $' a quote, while an unknown escape such as $x stays.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"''first$Nsecond$T''tail", "first\\nsecond  "},
               {"''a$$b$'c$Rd''", "a$b'cd"},
               {"''$x$N''", "$x\\n"},
               {"''it's''", "it's"},
               {"plain $N text", "plain $N text"},
               {"'single'", "'single'"},
               {"''", ""}};
  for (const auto& c : cases) {
    std::vector<char> text(c.in, c.in + std::strlen(c.in) + 1);
    EXPECT_STREQ(CDSCONV_unescapeStringLiteral(text.data()), c.out) << c.in;
  }
}

struct Entry {
  // Counts the keys of a section from 0 and starts again in the next: Hello is 0 in both
  // languages, Bye is 1.
  int32_t index;
  std::string section, key, value;
  bool operator==(const Entry&) const = default;
};
std::vector<Entry> entries;
int32_t stopAfter = 1000;
// Returns 1 to go on and 0 to stop. The entry is stored before the test, so with stopAfter at 2
// the second entry is still kept.
int32_t collect(int32_t index, const char* section, const char* key, const char* value) {
  entries.push_back({index, section, key, value});
  return static_cast<int32_t>(entries.size()) < stopAfter ? 1 : 0;
}

TEST_F(CdsRead, LanguageFilesInTwoPhases) {
  // The numbered lines, 1 english and 2 deutsch, end the head, whose own key is not reported. In
  // the english section the empty key, the line with no equals sign and the unclosed section name
  // yield no entry.
  env.write("early.ini",
            "[Head]\nskipped=1\n"
            "1 english\n2 deutsch\n"
            "[english]\nHello=''Hello$Nworld''\n=empty key\nno equals\n[broken\n"
            "[deutsch]\nHello=Hallo\nBye=''Tsch$T''\n");
  entries.clear();
  stopAfter = 1000;
  EXPECT_EQ(CDSCONV_readLanguageFile("early.ini", collect), 2);
  EXPECT_EQ(entries, (std::vector<Entry>{{0, "english", "Hello", "Hello\\nworld"},
                                         {0, "deutsch", "Hello", "Hallo"},
                                         {1, "deutsch", "Bye", "Tsch  "}}));
  // The callback stops the reading.
  entries.clear();
  stopAfter = 2;
  // A complete reading gave 2; a stopped one gives 1, and an absent file or one without numbered
  // lines gives 0.
  EXPECT_EQ(CDSCONV_readLanguageFile("early.ini", collect), 1);
  EXPECT_EQ(entries.size(), 2u);
  EXPECT_EQ(CDSCONV_readLanguageFile("absent.ini", collect), 0);
  // A head without digit lines never starts the second phase.
  env.write("nodigits.ini", "[a]\nx=1\n[b]\ny=2\n");
  entries.clear();
  EXPECT_EQ(CDSCONV_readLanguageFile("nodigits.ini", collect), 0);
  EXPECT_TRUE(entries.empty());
}

}  // namespace
