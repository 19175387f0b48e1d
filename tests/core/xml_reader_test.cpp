// The streaming XML reader: events from documents in every encoding, errors,
// nesting, handler scopes, and the escape helpers.
#include "core/xml_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/os_files.h"
#include "support/test_support.h"

namespace {

// The byte source of the tests: a string read front to back, a byte at a time or
// in blocks whose rest waits in the reader's window.
struct MemorySource {
  std::string bytes;
  size_t pos = 0;
  // Zero goes with the byte-wise reader. Larger values are the most bytes handed over at once,
  // capped at the 64 that block holds.
  size_t blockSize = 0;
  uint8_t block[64] = {};
};

int readMemoryByte(XmlReader* r) {
  auto* s = static_cast<MemorySource*>(r->source);
  // The cast keeps a 0xFF byte at 255; as a signed char it would become -1 and look like the end
  // of the input.
  return s->pos < s->bytes.size() ? static_cast<unsigned char>(s->bytes[s->pos++]) : -1;
}

// Returns the first byte and leaves the rest between windowNext and windowEnd, the end being
// exclusive. With blocks of 3 and the input abcd, the first call returns a and leaves bc; the next
// returns d with an empty window. The block is overwritten by each successful call, so the window
// must be used up before then.
int readMemoryBlock(XmlReader* r) {
  auto* s = static_cast<MemorySource*>(r->source);
  const size_t n = std::min({s->blockSize, sizeof s->block, s->bytes.size() - s->pos});
  if (n == 0) return -1;
  std::memcpy(s->block, s->bytes.data() + s->pos, n);
  s->pos += n;
  r->windowNext = s->block + 1;
  r->windowEnd = s->block + n;
  return s->block[0];
}

// Every event as "S:tag", "E:tag" or "T:text", in order.
std::vector<std::string>* events = nullptr;

// Handlers receive the reader and the text, so these reach the running test's list through the
// global pointer.
void recordStart(XmlReader*, const char* tag) { events->push_back(std::string("S:") + tag); }
void recordEnd(XmlReader*, const char* tag) { events->push_back(std::string("E:") + tag); }
void recordText(XmlReader*, const char* text) { events->push_back(std::string("T:") + text); }

struct ParseResult {
  int32_t result;
  std::vector<std::string> events;
};

class XmlReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    events = &recorded_;
  }
  void TearDown() override { events = nullptr; }

  // A reader over `bytes` with the recording handlers.
  XmlReader& reader(const std::string& bytes, int textCapacity = 256) {
    // Everything is set up afresh on the same member, so an earlier returned reference sees the
    // new reader. A test that changes a handler or field has to do so after this call.
    source_ = MemorySource{bytes, 0, blockSize_};
    // Filled with the letter U rather than zeros, so a text left without its terminating zero
    // shows up in the comparison.
    text_.assign(static_cast<size_t>(textCapacity), '\x55');
    reader_ = XmlReader{};
    reader_.source = &source_;
    reader_.readByte = blockSize_ > 0 ? readMemoryBlock : readMemoryByte;
    reader_.text = text_.data();
    reader_.textCapacity = textCapacity;
    reader_.onStartTag = recordStart;
    reader_.onEndTag = recordEnd;
    reader_.onText = recordText;
    return reader_;
  }

  // The events are copied into the result, while reader_ stays as the parse left it, so tests can
  // still look at its depth, state and encoding. Tests that call XML_parse themselves clear
  // recorded_ first.
  ParseResult parse(const std::string& bytes, int textCapacity = 256) {
    recorded_.clear();
    int32_t result = XML_parse(&reader(bytes, textCapacity));
    return {result, recorded_};
  }

  size_t blockSize_ = 0;
  MemorySource source_;
  std::string text_;
  XmlReader reader_;
  std::vector<std::string> recorded_;
};

// Every document read a byte at a time and in blocks of 1, 3 and 64 bytes: runs of
// plain characters are taken from the window in one go, and they must end where
// markup, a character of its own encoding or the room in the buffers does.
class XmlReaderSources : public XmlReaderTest, public ::testing::WithParamInterface<size_t> {
 protected:
  void SetUp() override {
    XmlReaderTest::SetUp();
    blockSize_ = GetParam();
  }
};
// Size 0 selects the byte-wise reader, 1 gives a window that is empty after each read, 3 splits
// markup and multi-byte characters across reads, and 64 fills the source's whole block.
INSTANTIATE_TEST_SUITE_P(ByteAndBlockReads, XmlReaderSources, ::testing::Values(0u, 1u, 3u, 64u));

using Events = std::vector<std::string>;

TEST_P(XmlReaderSources, DocumentsGiveTheirEvents) {
  struct Case {
    const char* name;
    std::string xml;
    Events expected;
    int32_t depthAfter = 0;
  };
  // Tag text is passed on whole, attributes and closing slash included, and an empty element gets
  // both events with the same text. CDATA and the text after it are separate events, and text made
  // up of white space alone gives none. A stray end tag is reported but leaves the depth at 0,
  // while the two unclosed elements leave it at 2.
  const Case cases[] = {
      {"empty element", "<a x='1'/>", {"S:a x='1'/", "E:a x='1'/"}},
      {"element with text", "<a>t</a>", {"S:a", "T:t", "E:a"}},
      {"references", "<a>a &lt;b&gt; &#65;&#x42;&amp;&quot;&apos;</a>", {"S:a", "T:a <b> AB&\"'", "E:a"}},
      {"cdata", "<a><![CDATA[x<y]]></a>", {"S:a", "T:x<y", "E:a"}},
      {"brackets inside cdata", "<a><![CDATA[a]]b]]]></a>", {"S:a", "T:a]]b]", "E:a"}},
      {"text after cdata", "<a><![CDATA[x]]>tail</a>", {"S:a", "T:x", "T:tail", "E:a"}},
      {"declaration, comment, instruction", "<?xml version='1.0'?>\r\n<!-- c -> -- --><?pi x?><a/><!---->",
       {"S:a/", "E:a/"}},
      {"doctype with internal subset", "<!DOCTYPE a [<!ENTITY e 'v'>]><a>t</a>", {"S:a", "T:t", "E:a"}},
      {"leading white space dropped, trailing kept", "<a>\r\n\t<b>  hi </b>\n</a>",
       {"S:a", "S:b", "T:hi ", "E:b", "E:a"}},
      {"'>' inside an attribute value", "<a t=\"x>y\" u='>'>z</a>", {"S:a t=\"x>y\" u='>'", "T:z", "E:a"}},
      {"end tags hand over their text", "<a ><b></b ></a>", {"S:a ", "S:b", "E:b ", "E:a"}},
      {"text at the end of the input", "<a/>tail", {"S:a/", "E:a/", "T:tail"}},
      {"zero bytes stored as '?'", std::string("<a b='\0'>x\0y</a>", 16), {"S:a b='?'", "T:x?y", "E:a"}},
      {"unclosed element at the end", "<a><b>x", {"S:a", "S:b", "T:x"}, 2},
      {"stray end tag at the top", "</z><a>t</a>", {"E:z", "S:a", "T:t", "E:a"}},
      {"nothing at all", "", {}},
  };
  for (const Case& c : cases) {
    ParseResult r = parse(c.xml);
    EXPECT_EQ(r.result, 0) << c.name;
    EXPECT_EQ(r.events, c.expected) << c.name;
    EXPECT_EQ(reader_.depth, c.depthAfter) << c.name;
  }
}

// One document in the encodings a byte-order mark announces.
std::string utf16(const std::u16string& s, bool little) {
  std::string out = little ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t u : s) {
    char lo = static_cast<char>(u & 0xFF), hi = static_cast<char>(u >> 8);
    out += little ? std::string{lo, hi} : std::string{hi, lo};
  }
  return out;
}

TEST_P(XmlReaderSources, EncodingsWithByteOrderMarkReadAlike) {
  // The musical clef lies above U+FFFF, so it is expected as a question mark both from its four
  // UTF-8 bytes and from its UTF-16 pair. The check mark comes from a numeric reference.
  const Events expected = {"S:t a='é'", "T:Grüße 25 °C € ? ✓", "E:t", "S:u/", "E:u/"};
  const std::u16string doc = u"<t a='é'>Grüße 25 °C € 𝄞 &#x2713;</t><u/>";
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The literal is split after 9F and B0 because the letters that follow, e and C, are hexadecimal
  // digits and would be read as part of the escape.
  const Case cases[] = {
      {"UTF-8", "\xEF\xBB\xBF<t a='\xC3\xA9'>Gr\xC3\xBC\xC3\x9F" "e 25 \xC2\xB0" "C \xE2\x82\xAC \xF0\x9D\x84\x9E &#x2713;</t><u/>"},
      {"UTF-16LE", utf16(doc, true)},
      {"UTF-16BE", utf16(doc, false)},
  };
  for (const Case& c : cases) {
    ParseResult r = parse(c.bytes);
    EXPECT_EQ(r.result, 0) << c.name;
    EXPECT_EQ(r.events, expected) << c.name;
  }
  EXPECT_EQ(reader_.encoding, XML_ENCODING_UTF16BE);
}

TEST_P(XmlReaderSources, EightBitDocumentsAreConverted) {
  // A table that maps 0x80 to the euro sign and 0xE4 to 'Ж'; every other byte to '?'.
  int32_t table[128] = {};
  // The index is the byte minus 0x80, so entry 0 serves byte 0x80 and entry 100 serves 0xE4; the
  // values are Unicode code points.
  table[0x00] = 0x20AC;
  table[0xE4 - 0x80] = 0x0416;
  // The reference 228 names a code point and gives the same letter in all rows, while the raw E4
  // byte depends on the table or code page.
  const std::string doc = "<a n='\xE4'>\x80 &#228; &amp;</a>";
  struct Case {
    const char* name;
    const int32_t* table;
    int32_t serverCodePage;
    Events expected;
  };
  const Case cases[] = {
      {"own table", table, 1252, {"S:a n='Ж'", "T:€ ä &", "E:a"}},
      {"server code page 1252", nullptr, 1252, {"S:a n='ä'", "T:€ ä &", "E:a"}},
      {"server code page 28591", nullptr, 28591, {"S:a n='ä'", "T:\xC2\x80 ä &", "E:a"}},
      {"server code page 1251", nullptr, 1251, {"S:a n='д'", "T:Ђ ä &", "E:a"}},
  };
  for (const Case& c : cases) {
    OS_setServerCodePage(c.serverCodePage);
    recorded_.clear();
    // The table is set after reader() because that call resets the whole XmlReader; parse() would
    // wipe it for the same reason.
    XmlReader& r = reader(doc);
    r.codePage = c.table;
    EXPECT_EQ(XML_parse(&r), 0) << c.name;
    EXPECT_EQ(recorded_, c.expected) << c.name;
    EXPECT_EQ(r.encoding, XML_ENCODING_8BIT);
  }
}

TEST_P(XmlReaderSources, BytesThatOnlyLookLikeAMarkStay) {
  // This code page maps a byte to the code point of the same number, so bytes that turned out to
  // be no mark are visible in the events.
  OS_setServerCodePage(28591);
  struct Case {
    std::string bytes;
    Events expected;
  };
  // After a false start the bytes read while looking for a mark return as text, except for EF BB.
  // Without a mark the input is 8-bit, so the two UTF-8 bytes in the last row come out as two
  // letters.
  const Case cases[] = {
      {"\xEFx<a/>", {"T:ïx", "S:a/", "E:a/"}},
      {"\xFF<a/>", {"T:ÿ", "S:a/", "E:a/"}},
      {"\xFE\xFE<a/>", {"T:þþ", "S:a/", "E:a/"}},
      {"\xEF\xBBx<a/>", {"T:x", "S:a/", "E:a/"}},  // EF BB without BF is dropped
      {"<a>plain UTF-8 \xC3\xA4</a>", {"S:a", "T:plain UTF-8 Ã¤", "E:a"}},
  };
  for (const Case& c : cases) {
    ParseResult r = parse(c.bytes);
    EXPECT_EQ(r.result, 0) << c.bytes;
    EXPECT_EQ(r.events, c.expected) << c.bytes;
  }
}

TEST_P(XmlReaderSources, BadInputEndsTheParseWithAnError) {
  const std::string bom = "\xEF\xBB\xBF";
  // One byte more than a tag may hold, since the buffer of XML_TAG_SIZE also needs room for the
  // terminating zero.
  const std::string longName(XML_TAG_SIZE, 'n');
  struct Case {
    const char* name;
    std::string bytes;
    int32_t state;
    Events expected;
  };
  // Events before the fault are still delivered, but text being collected when it occurs is not:
  // ab in the first row is lost, while the t before the lone bracket was already handed over. C0
  // BC would decode to 3C, a bracket smuggled in as two bytes, and F4 90 80 80 to 110000, one past
  // the last code point.
  const Case cases[] = {
      {"truncated UTF-8 character", bom + "<a>ab\xC3", XML_STATE_BAD_CHARACTER, {"S:a"}},
      {"truncated character in a tag", bom + "<a\xE2\x82", XML_STATE_BAD_CHARACTER, {}},
      {"stray continuation byte", bom + "<a>\x80</a>", XML_STATE_BAD_CHARACTER, {"S:a"}},
      {"lead byte without continuation", bom + "<a>\xC3x</a>", XML_STATE_BAD_CHARACTER, {"S:a"}},
      {"overlong '<'", bom + "<a>\xC0\xBC" "b></a>", XML_STATE_BAD_CHARACTER, {"S:a"}},
      {"encoded surrogate", bom + "<a>\xED\xA0\x80</a>", XML_STATE_BAD_CHARACTER, {"S:a"}},
      {"beyond U+10FFFF", bom + "<a>\xF4\x90\x80\x80</a>", XML_STATE_BAD_CHARACTER, {"S:a"}},
      {"UTF-16 odd byte count", utf16(u"<a/>", true) + "x", XML_STATE_BAD_CHARACTER, {"S:a/", "E:a/"}},
      {"UTF-16 lone low surrogate", utf16(u"<a>\xDC00</a>", true), XML_STATE_BAD_CHARACTER, {"S:a"}},
      {"UTF-16 high surrogate without low", utf16(u"<a>\xD800x</a>", false), XML_STATE_BAD_CHARACTER, {"S:a"}},
      {"input ends inside a tag", "<a><b x='1'", XML_STATE_BAD_TAG, {"S:a"}},
      {"input ends after '<'", "<a>t<", XML_STATE_BAD_TAG, {"S:a", "T:t"}},
      {"empty tag", "<a><></a>", XML_STATE_BAD_TAG, {"S:a"}},
      {"empty end tag", "<a></></a>", XML_STATE_BAD_TAG, {"S:a"}},
      {"tag longer than 2047 bytes", "<" + longName + ">t</" + longName + ">", XML_STATE_BAD_TAG, {}},
      {"unbalanced quote runs past the limit", "<a b='" + longName + ">", XML_STATE_BAD_TAG, {}},
  };
  for (const Case& c : cases) {
    ParseResult r = parse(c.bytes);
    EXPECT_EQ(r.result, c.state) << c.name;
    EXPECT_EQ(reader_.state, c.state) << c.name;
    EXPECT_EQ(r.events, c.expected) << c.name;
  }
}

TEST_P(XmlReaderSources, TagTextHoldsAtMost2047Bytes) {
  const std::string fits(XML_TAG_SIZE - 1, 'n');
  ParseResult r = parse("<" + fits + ">t</" + fits + ">");
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.events, (Events{"S:" + fits, "T:t", "E:" + fits}));

  // A two-byte character with one byte of room left cannot be stored at all.
  const std::string almost(XML_TAG_SIZE - 2, 'n');
  // The name takes 2046 of the 2047 bytes and the letter needs two, so the tag is refused rather
  // than cut in the middle of a character.
  r = parse("\xEF\xBB\xBF<" + almost + "\xC3\xA4/>");
  EXPECT_EQ(r.result, XML_STATE_BAD_TAG);
  EXPECT_TRUE(r.events.empty());
}

TEST_P(XmlReaderSources, NestingIsBoundedWithoutExhaustingTheStack) {
  auto nested = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<e>";
    s += "x";
    for (int i = 0; i < levels; ++i) s += "</e>";
    return s;
  };
  ParseResult r = parse(nested(XML_MAX_DEPTH));
  EXPECT_EQ(r.result, 0);
  // One start and one end event for each level plus the single text, which sits right after the
  // XML_MAX_DEPTH start events.
  EXPECT_EQ(r.events.size(), 2u * XML_MAX_DEPTH + 1);
  EXPECT_EQ(r.events[XML_MAX_DEPTH], "T:x");

  for (int levels : {XML_MAX_DEPTH + 1, 1000000}) {
    r = parse(nested(levels));
    EXPECT_EQ(r.result, XML_STATE_TOO_DEEP) << levels;
    // The start tag that would exceed the limit gives no event, and the parse stops before
    // reaching the text, however many levels follow.
    EXPECT_EQ(r.events.size(), static_cast<size_t>(XML_MAX_DEPTH)) << levels;
  }

  // Stray end tags at the top buy no extra levels.
  std::string stray;
  // If an unmatched end tag took the depth below zero, a thousand of them would let the nested
  // part go deeper than the limit.
  for (int i = 0; i < 1000; ++i) stray += "</b><a/>";
  r = parse(stray + nested(XML_MAX_DEPTH));
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(reader_.depth, 0);
  r = parse(stray + nested(XML_MAX_DEPTH + 1));
  EXPECT_EQ(r.result, XML_STATE_TOO_DEEP);
}

TEST_P(XmlReaderSources, OverlongTextIsCutAndReported) {
  struct Case {
    const char* name;
    std::string xml;
    int capacity;
    const char* text;
    bool reported;
  };
  // A capacity of 8 means 7 bytes of text and the zero. In the third row five digits are stored
  // and the three-byte euro sign does not fit; the 5 behind it is dropped too, although it would
  // fit. The parse goes on to the next element and still returns 0.
  const Case cases[] = {
      {"text fills the buffer", "<a>0123456</a><b/>", 8, "0123456", false},
      {"text one byte too long", "<a>01234567</a><b/>", 8, "0123456", true},
      {"character that does not fit whole", "\xEF\xBB\xBF<a>01234\xE2\x82\xAC" "5</a><b/>", 8, "01234", true},
      {"cdata fills the buffer before ]]>", "<a><![CDATA[0123456]]></a><b/>", 8, "0123456", false},
      {"cdata too long", "<a><![CDATA[0123456]x]]></a><b/>", 8, "0123456", true},
  };
  for (const Case& c : cases) {
    LOG_reset();
    ParseResult r = parse(c.xml, c.capacity);
    EXPECT_EQ(r.result, 0) << c.name;
    EXPECT_EQ(r.events, (Events{"S:a", std::string("T:") + c.text, "E:a", "S:b/", "E:b/"})) << c.name;
    if (c.reported) {
      EXPECT_STREQ(LOG_lastErrorText(), "Content is too long in XML file for tag name\n 'a'") << c.name;
    } else {
      EXPECT_STREQ(LOG_lastErrorText(), "") << c.name;
    }
  }
}

// Handlers that switch handlers: inside <list>, texts go to the list collector and
// every <item> counts; the words set for the list must be gone after it.
std::vector<std::string>* listTexts = nullptr;

void listText(XmlReader* r, const char* text) {
  listTexts->push_back(std::to_string(r->userWord2) + "/" + std::to_string(r->userWord3) + ":" + text);
}
// Runs in place of listStart inside the list, so item starts are counted but not recorded. The
// first item sets the third word to 101, which its own text then shows.
void itemStart(XmlReader* r, const char* tag) {
  r->userWord1++;
  r->userWord3 = 100 + r->userWord1;
  if (std::strcmp(tag, "skip/") == 0) r->onText = nullptr;  // only for this empty element
  // With no text handler the d inside this element is lost, and the e after it arrives again.
  if (std::strcmp(tag, "mute") == 0) r->onText = nullptr;
}
void listStart(XmlReader* r, const char* tag) {
  recordStart(r, tag);
  // The empty list element arrives with its slash and does not match, so its handlers stay as they
  // were.
  if (std::strcmp(tag, "list") != 0) return;
  r->userWord2 = 7;
  r->userWord3 = 8;
  // The end handler is left alone, which is why the end tags of the items still appear among the
  // recorded events.
  r->onStartTag = itemStart;
  r->onText = listText;
}

TEST_P(XmlReaderSources, HandlersChangedInAnElementAreRestoredWhenItEnds) {
  std::vector<std::string> collected;
  listTexts = &collected;
  recorded_.clear();
  XmlReader& r = reader("<r><list>a<item>b</item><skip/>c<mute>d</mute>e</list>f<list/>g</r>");
  r.onStartTag = listStart;
  r.userWord2 = 1;
  r.userWord3 = 2;
  EXPECT_EQ(XML_parse(&r), 0);
  listTexts = nullptr;

  EXPECT_EQ(collected, (std::vector<std::string>{"7/8:a", "7/101:b", "7/8:c", "7/8:e"}));
  EXPECT_EQ(recorded_, (Events{"S:r", "S:list", "E:item", "E:skip/", "E:mute", "E:list", "T:f", "S:list/", "E:list/",
                               "T:g", "E:r"}));
  EXPECT_EQ(r.userWord1, 3);  // not restored: a counter across elements
  EXPECT_EQ(r.userWord2, 1);
  EXPECT_EQ(r.userWord3, 2);
  EXPECT_EQ(r.onStartTag, &listStart);
  EXPECT_EQ(r.onText, &recordText);
}

TEST_P(XmlReaderSources, AHandlerCanStopTheParse) {
  recorded_.clear();
  XmlReader& r = reader("<a><stop/><b/></a>");
  r.onEndTag = [](XmlReader* reader, const char* tag) {
    recordEnd(reader, tag);
    // Setting this state counts as a regular end: the result is 0 and no further events follow,
    // not even the end of the enclosing element.
    if (std::strcmp(tag, "stop/") == 0) reader->state = XML_STATE_END;
  };
  EXPECT_EQ(XML_parse(&r), 0);
  EXPECT_EQ(recorded_, (Events{"S:a", "S:stop/", "E:stop/"}));
}

TEST_F(XmlReaderTest, AReaderWithoutInputOrTextBufferIsRefused) {
  XmlReader& r = reader("<a>t</a>");
  r.text = nullptr;
  EXPECT_EQ(XML_parse(&r), XML_STATE_NOT_READY);
  // This is the same object as r, with the text buffer set up again, so the missing byte source is
  // the single cause of the refusal.
  XmlReader& s = reader("<a>t</a>");
  s.readByte = nullptr;
  EXPECT_EQ(XML_parse(&s), XML_STATE_NOT_READY);
}

char hookBlock[XML_CONVERT_BLOCK_SIZE];
char* testScratchBlock() { return hookBlock; }

TEST_F(XmlReaderTest, ConversionWritesIntoTheRegisteredBlockOnlyWhenNeeded) {
  XML_hooks().scratchBlock = testScratchBlock;
  XmlReader r{};
  char plain[] = "plain";
  // With the conversion flag at zero the input pointer itself comes back and nothing is copied.
  EXPECT_EQ(XML_convertText(&r, plain), plain);

  OS_setServerCodePage(1252);
  char high[] = "\x80x";
  r.needsConversion = 1;
  EXPECT_EQ(XML_convertText(&r, high), hookBlock);
  EXPECT_STREQ(hookBlock, "€x");
  EXPECT_EQ(r.needsConversion, 0);
  EXPECT_EQ(XML_convertText(&r, high), high);  // the flag was cleared

  // A long 8-bit text is cut at a whole character within the block.
  std::string longText(6000, '\xE4');
  r.needsConversion = 1;
  char* converted = XML_convertText(&r, longText.data());
  // The 6000 letters need two bytes each, 12000 in all; the cut at 8190 leaves 4095 whole letters.
  EXPECT_EQ(std::strlen(converted), 8190u);
  EXPECT_EQ(std::string(converted, 2), "ä");
}

TEST_F(XmlReaderTest, EscapeAppendsWithinTheMargin) {
  struct Case {
    const char* before;
    const char* text;
    int size;
    const char* expected;
  };
  // A new character is started as long as the length is below the size minus 8. With size 11 that
  // bound is 3: after ab the length is 2, so the bracket is still written as four bytes and the
  // result ends at 6. The margin leaves room for the longest replacement here, six bytes, and the
  // zero.
  const Case cases[] = {
      {"", "<&\"'>", 64, "&lt;&amp;&quot;&apos;&gt;"},
      {"x=", "a\nb\tc\x01\x7F", 64, "x=a&#10;b\tc&#1;&#127;"},
      {"", "äé€", 64, "äé€"},
      {"", "abcdefghij", 12, "abcd"},       // stops 8 bytes before the end
      {"", "ab<cd", 11, "ab&lt;"},          // an entity started before the margin is whole
      {"", "a€b", 10, "a€"},                // so is a UTF-8 sequence
      {"", "x", 8, ""},
      {"abcdefg", "x", 8, "abcdefg"},
  };
  for (const Case& c : cases) {
    std::vector<char> buffer(static_cast<size_t>(c.size) + 8, '#');  // guard bytes behind
    std::strcpy(buffer.data(), c.before);
    int32_t length = XML_escape(buffer.data(), c.size, c.text);
    EXPECT_STREQ(buffer.data(), c.expected) << c.text << " " << c.size;
    EXPECT_EQ(length, static_cast<int32_t>(std::strlen(c.expected)));
    for (size_t i = static_cast<size_t>(c.size); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '#');
  }
  char unterminated[4] = {'a', 'b', 'c', 'd'};
  // No zero lies within the given size, so the last byte is replaced by one before anything is
  // appended, and the result is 3.
  EXPECT_EQ(XML_escape(unterminated, 4, "x"), 3);
  EXPECT_STREQ(unterminated, "abc");
}

TEST_F(XmlReaderTest, UnescapeDecodesReferencesInPlace) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Decoding makes a single pass, so an escaped ampersand followed by lt; stays as a reference.
  // The hexadecimal x must be lower case here, and digits not directly followed by a semicolon
  // stay in place, both unlike XD_unescapeText. Zero, surrogates, 1F600 and overflowing numbers
  // become question marks.
  const Case cases[] = {
      {"a &lt;b&gt; &#65;", "a <b> A"},
      {"&amp;lt; &apos;&quot;", "&lt; '\""},
      {"&#x20AC;&#8364;&#xe9;&#XE9;", "€€é&#XE9;"},
      {"&#0; &#x1F600; &#xD800; &#99999999999999;", "? ? ? ?"},
      {"&nbsp; &#; &#x; &#65 ; &#65xyz; &lt & ;", "&nbsp; &#; &#x; &#65 ; &#65xyz; &lt & ;"},
      {"tail &#66", "tail &#66"},
      {"&#9", "&#9"},  // shorter than 4 bytes
      {"no ref", "no ref"},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    int32_t length = static_cast<int32_t>(text.size());
    XML_unescape(text.data(), &length);
    // Read through c_str because the string object keeps its old size; the decoded text ends at
    // the zero written into it.
    EXPECT_EQ(std::string(text.c_str()), c.out) << c.in;
    EXPECT_EQ(length, static_cast<int32_t>(std::strlen(c.out))) << c.in;
  }
  // Only the given length is looked at.
  char partial[] = "&lt;&gt;";
  int32_t length = 4;
  XML_unescape(partial, &length);
  EXPECT_EQ(length, 1);
  EXPECT_STREQ(partial, "<");
}

// A whole reply is read as XML reads it: comments, processing instructions and a
// document type are no markup, a CDATA section is text whatever it holds, a '>' or
// "<!--" inside a quoted attribute value is the value's, and the letters of a
// declared 8-bit encoding are that encoding's.
TEST_F(XmlReaderTest, PlainDocumentKeepsOnlyWhatXmlReadsAsMarkup) {
  struct Case {
    const char* name;
    std::string in;
    bool ok;
    std::string out;  // or the reason
  };
  // The output is UTF-8 without declaration or mark. Dropping a comment joins the texts around it,
  // so 1 and 2 become 12, and CDATA is rewritten as escaped text. A high byte in an unknown
  // encoding becomes U+FFFD, while a declared UTF-16 is ignored for bytes that plainly are not.
  const Case cases[] = {
      {"comments and instructions", "<?xml version='1.0'?><!-- a --><r><?pi <v>?><v>1<!--<v>9</v>-->2</v></r><!-- z -->",
       true, "<r><v>12</v></r>"},
      {"CDATA", "<r><![CDATA[<v>9</v> & ]]]></r>", true, "<r>&lt;v&gt;9&lt;/v&gt; &amp; ]</r>"},
      {"a quoted '>' and comment opener", "<r a='x>y' b=\"<!--\"><v/></r>", true, "<r a='x>y' b=\"<!--\"><v/></r>"},
      {"a document type with an internal subset", "<!DOCTYPE r [<!ENTITY e '>'>]><r>1</r>", true, "<r>1</r>"},
      {"a byte-order mark and blanks before the declaration", "\xEF\xBB\xBF <?xml version=\"1.0\" ?><r>\xC3\xA9</r>",
       true, "<r>\xC3\xA9</r>"},
      {"ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r a='\xE9'>\xE9\x80</r>", true,
       "<r a='\xC3\xA9'>\xC3\xA9\xC2\x80</r>"},
      {"windows-1252 in any case", "<?xml version='1.0' encoding = 'Windows-1252'?><r>\x80\x81\x9F</r>", true,
       "<r>\xE2\x82\xAC\xC2\x81\xC5\xB8</r>"},
      {"ISO-8859-15", "<?xml version='1.0' encoding='iso-8859-15'?><r>\xA4</r>", true, "<r>\xE2\x82\xAC</r>"},
      {"UTF-8 declared", "<?xml version='1.0' encoding='UTF-8'?><r>\xC3\xA9</r>", true, "<r>\xC3\xA9</r>"},
      {"an encoding the reader does not know", "<?xml version='1.0' encoding='ISO-8859-2'?><r a='\xB1'>7\xB1</r>",
       true, "<r a='\xEF\xBF\xBD'>7\xEF\xBF\xBD</r>"},
      {"UTF-16 declared on bytes read as ASCII", "<?xml version='1.0' encoding='utf-16'?><r>\xC3\xA9</r>", true,
       "<r>\xC3\xA9</r>"},
      {"a comment that does not end", "<r><!-- <v>1</v></r>", false, "a comment does not end"},
      {"a CDATA section that does not end", "<r><![CDATA[1</r>", false, "a CDATA section does not end"},
      {"a declaration that does not end", "<?xml version='1.0'", false, "the XML declaration does not end"},
      {"a tag that does not end is left as it came", "<r><v a='1", true, "<r><v a='1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out;
    std::string why;
    ASSERT_EQ(XML_plainDocument(c.in, &out, &why), c.ok);
    EXPECT_EQ(c.ok ? out : why, c.out);
  }
  // A reader of the server's code page takes the declared letters as they came.
  std::string out;
  std::string why;
  // The last argument turns the conversion off; the declaration is still removed.
  ASSERT_TRUE(XML_plainDocument("<?xml version='1.0' encoding='ISO-8859-1'?><r>\xE9</r>", &out, &why, false));
  EXPECT_EQ(out, "<r>\xE9</r>");
}

// The namespace of an element is the one its prefix is bound to where it stands:
// bindings end with the element that made them.
TEST_F(XmlReaderTest, NamespaceWalkFollowsTheScopeOfEachBinding) {
  const std::string text =
      "<e:a xmlns:e='urn:e' xmlns='urn:d'><b/><c xmlns='urn:c'><d/></c><e/><x:f/>"
      "<g xmlns:e='urn:g'><e:h/></g><e:i/><k xmlns=''/><l xmlns:p=\"urn:p\"/><p:m/></e:a>";
  // The search strings are long enough to find the intended tag first. An unbound prefix is
  // reported as itself with its colon: x is bound nowhere, and the binding of p ended with the
  // empty element l. An empty xmlns removes the default, so k has no namespace.
  const struct {
    const char* tag;
    const char* ns;
  } cases[] = {{"<e:a", "urn:e"}, {"<b/>", "urn:d"}, {"<c ", "urn:c"},  {"<d/>", "urn:c"},   {"<e/>", "urn:d"},
               {"<x:f", "x:"},    {"<e:h", "urn:g"}, {"<e:i", "urn:e"}, {"<k ", ""},        {"<p:m", "p:"}};
  // One walk answers all rows, which are listed in document order, so the offsets passed to it
  // rise steadily.
  XmlNamespaceWalk walk(text);
  for (const auto& c : cases) EXPECT_EQ(walk.namespaceAt(text.find(c.tag)), c.ns) << c.tag;
}

}  // namespace
