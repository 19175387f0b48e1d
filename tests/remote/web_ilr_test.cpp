// The ILR XML exchange and the library call: replies byte for byte, the parser's
// states, entities, and bodies that are cut or too long.
#include <gtest/gtest.h>

#include "cgi_fixture.h"
#include "remote/web_ilr.h"

namespace {

using webtest::CgiTest;
using webtest::Reply;

// Builds the whole expected reply, so a header that is added, dropped or moved fails the test. The
// length counts bytes, and DATE matches what withoutDate() leaves behind.
std::string xmlReply(const std::string& body) {
  return "HTTP/1.0 200 OK\r\nServer: Lumaview/2.22, (Windows)\r\nDate: DATE\r\nPragma: no-cache\r\n"
         "Cache-Control: no-cache\r\nConnection: keep-alive\r\nContent-Type: text/xml; charset=utf-8\r\n"
         "Content-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Replaces the text between "Date: " (6 characters) and the end of that line, as the time differs
// from run to run. A reply without the header comes back unchanged.
std::string withoutDate(std::string reply) {
  size_t at = reply.find("Date: ");
  if (at != std::string::npos) reply.replace(at + 6, reply.find("\r\n", at) - at - 6, "DATE");
  return reply;
}

class Ilr : public CgiTest {
 protected:
  // The announced length is that of the body given, so a body cut by a test is complete as a
  // request and broken only as XML.
  webtest::Exchange postIlr(const std::string& target, const std::string& body, uint32_t peer = WEB_LOOPBACK) {
    return exchange({"POST /cgi-bin/" + target + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) +
                     "\r\n\r\n" + body},
                    peer);
  }
};

TEST_F(Ilr, RepliesAreTheBodyWithTheValuesOfItsReads) {
  // Gives the reads below a value to find; names without one are answered with an empty value
  // element.
  LVLIB_writeVariable("LV_DisableTouch", "1", &webtest::kLocalConnection);
  struct Case {
    const char* name;
    const char* target;
    std::string body;
    std::string reply;
  };
  // A read puts the value element right after the name's end tag and leaves the rest as it came.
  // The echo stops at the body's end tag, so "trailer" is gone. An escaped name is decoded for the
  // look-up only (&#84; is T) and echoed as sent.
  const Case cases[] = {
      {"a read", "ILRReadValues.exe",
       "<body><item_list_size>1</item_list_size><i><n>LV_DisableTouch</n></i></body>",
       "<body><item_list_size>1</item_list_size><i><n>LV_DisableTouch</n><v>1</v></i></body>"},
      {"a read of another name", "ILRReadValues.cgi", "<body><i><n>Line.Speed</n></i></body>trailer",
       "<body><i><n>Line.Speed</n><v></v></i></body>"},
      {"an escaped name", "ILRReadValues.exe", "<body><i><n>LV_Disable&#84;ouch</n></i></body>",
       "<body><i><n>LV_Disable&#84;ouch</n><v>1</v></i></body>"},
      {"a write echoes unchanged", "ILRWriteValues.exe",
       "<body><delay>5</delay><item_list_size>1</item_list_size><i><n>Param_1</n><v>5</v></i></body>",
       "<body><delay>5</delay><item_list_size>1</item_list_size><i><n>Param_1</n><v>5</v></i></body>"},
      {"other elements are ignored", "ILRReadValues.exe", "<?xml?><body><x>1</x><name>a</name><i><n>A</n></i></body>",
       "<?xml?><body><x>1</x><name>a</name><i><n>A</n><v></v></i></body>"},
  };
  for (const Case& c : cases) {
    webtest::Exchange e = postIlr(c.target, c.body);
    EXPECT_EQ(withoutDate(e.reply), xmlReply(c.reply)) << c.name;
  }
  // The write's reply is the same as its request, so only the stored value proves that it was
  // carried out.
  EXPECT_EQ(slot(1), "5");
  EXPECT_EQ(RD_exists("ILR-4294967295.tmp"), 0) << "the spool goes";
}

TEST_F(Ilr, WrittenValuesAreDecoded) {
  postIlr("ILRWriteValues.cgi", "<body><n>Param_&#49;</n><v>a&lt;b&amp;c&#x20AC;</v></body>");
  // The name is decoded too: &#49; is the digit 1, which makes it Param_1. The last entity,
  // &#x20AC;, becomes the three UTF-8 bytes at the end.
  EXPECT_EQ(slot(1), "a<b&c\xE2\x82\xAC");
  // In a read, a value after the name writes too; the name stays for a later value.
  postIlr("ILRReadValues.exe", "<body><n>Param_2</n><v>x</v><v>y</v></body>");
  // Both values belong to the same name and are written in order, so the second one remains.
  EXPECT_EQ(slot(2), "y");
}

TEST_F(Ilr, ACountThatDiffersIsReportedButAnswered) {
  webtest::Exchange e =
      postIlr("ILRReadValues.exe", "<body><item_list_size>3</item_list_size><i><n>A</n></i></body>");
  EXPECT_EQ(webtest::parseReplies(e.reply).at(0).statusLine, "HTTP/1.0 200 OK");
  // The log shows parsed against announced, 1/3. The text is matched letter by letter, its
  // spelling included.
  EXPECT_NE(logText().find("ILR ReadValues RA: Nr of PPO sucessfully parsed: 1/3 (item_list_size)!"), std::string::npos)
      << logText();
}

// The bodies break off after a complete pair, inside a value and inside the end tag. Even the
// complete pair must not be written, so the writes have to wait until the body's end tag has been
// seen.
TEST_F(Ilr, ACutBodyGetsOne500AndWritesNothing) {
  for (const std::string& body : {std::string("<body><n>Param_1</n><v>cut</v>"), std::string("<body><n>Param_1</n><v>c"),
                                  std::string("<body></bod")}) {
    webtest::Exchange e = postIlr("ILRWriteValues.exe", body);
    std::vector<Reply> replies = webtest::parseReplies(e.reply);
    ASSERT_EQ(replies.size(), 1u) << e.reply;
    EXPECT_EQ(replies[0].statusLine, "HTTP/1.0 500 General Error");
    EXPECT_EQ(slot(1), "") << body;
  }
  // These are the numbers of the first body: it is 30 characters long, one pair was parsed, and no
  // item_list_size was given, hence 1/0.
  EXPECT_NE(logText().find("ILR ReadValues RA: parsing failed in state: 0, Content-Length: 30, nrOfPPO: 1/0 !"),
            std::string::npos)
      << logText();
  // An empty body has no end tag either and is refused in the same way.
  EXPECT_EQ(postIlr("ILRReadValues.exe", "").reply.rfind("HTTP/1.0 500 General Error", 0), 0u);
}

TEST_F(Ilr, AFullRamDiskAnswers500) {
  // Another reply's spool takes all the room clients have: this reply's spool cannot
  // take it.
  int handle = RD_createClientSpool("filler.bin");
  ASSERT_GE(handle, 0);
  std::string block(4096, 'f');
  while (RD_write(handle, block.data(), 4096) >= 0) {
  }
  // The large blocks can leave up to 4095 bytes free, enough for the short reply of this test, so
  // single bytes use up what is left.
  while (RD_write(handle, block.data(), 1) >= 0) {
  }
  RD_closeHandle(handle);
  webtest::Exchange e = postIlr("ILRReadValues.exe", "<body><i><n>A</n></i></body>");
  EXPECT_EQ(e.reply.rfind("HTTP/1.0 500 General Error", 0), 0u) << e.reply;
  EXPECT_NE(logText().find("ILR ReadValues RA"), std::string::npos);
}

// Checks the parser one character at a time. A beginning that only looks like the end tag belongs
// to the text, so "a</nx" is a whole name. After a name, read mode stops in ILR_NAME_DONE, while
// write mode goes back to state 0 because the value is still to come.
TEST(IlrParser, StatesFollowTheCharacters) {
  struct Case {
    const char* text;
    bool writeMode;
    int state;
    const char* name;
    const char* value;
  };
  const Case cases[] = {
      {"<n>a<b</n>", false, ILR_NAME_DONE, "a<b", ""},
      {"<n>a<<b</n>", false, ILR_NAME_DONE, "a<<b", ""},
      {"<n>a</x</n>", false, ILR_NAME_DONE, "a</x", ""},
      {"<n>a</nx</n>", false, ILR_NAME_DONE, "a</nx", ""},
      {"<n>a</n>", true, 0, "a", ""},
      {"<v>1</w</v>", false, ILR_PAIR_DONE, "", "1</w"},
      {"<v>1</vx</v>", false, ILR_PAIR_DONE, "", "1</vx"},
      {"</body>", false, ILR_BODY_END, "", ""},
      {"</bodx>", false, 0, "", ""},
  };
  for (const Case& c : cases) {
    IlrParser p;
    WEB_ilrInit(p, c.writeMode);
    for (const char* t = c.text; *t != '\0'; ++t) WEB_ilrParse(p, *t);
    EXPECT_EQ(p.state, c.state) << c.text;
    EXPECT_STREQ(p.name, c.name) << c.text;
    EXPECT_STREQ(p.value, c.value) << c.text;
  }
  IlrParser p;
  WEB_ilrInit(p, false);
  for (char ch : std::string("<delay>250</delay><item_list_size>12</item_list_size><i><i>")) WEB_ilrParse(p, ch);
  EXPECT_EQ(p.delay, 250);
  EXPECT_EQ(p.itemListSize, 12);
  // Each opening item tag counts, even though neither of the two holds a name or a value.
  EXPECT_EQ(p.items, 2);
  // One character more than a name holds drops it.
  WEB_ilrInit(p, false);
  for (char ch : "<n>" + std::string(256, 'x')) WEB_ilrParse(p, ch);
  // State 0 shows that the parser gave the name up after 256 characters; form data, in contrast,
  // keeps the first 255.
  EXPECT_EQ(p.state, 0);
}

TEST(XmlEntities, DecodeAndEncode) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Entities without their semicolon, with no digits or with an unknown name stay as they are, and
  // so does number 0, which would end the string. The character beyond four hex digits becomes a
  // question mark.
  const Case decode[] = {
      {"a&gt;b&lt;c&amp;d&quot;e&apos;f", "a>b<c&d\"e'f"},
      {"&#65;&#x42;&#X43;", "ABC"},
      {"&#233;&#x20AC;", "\xC3\xA9\xE2\x82\xAC"},
      {"&#x1F600;", "?"},
      {"&#0;&#65&amp", "&#0;&#65&amp"},
      {"&unknown;&#x;&#;", "&unknown;&#x;&#;"},
  };
  for (const Case& c : decode) {
    std::string text = c.in;
    // Decoding works in the string's own memory, which is enough because the result is shorter
    // than the entity: the 8 characters of &#x20AC; become 3 bytes.
    WEB_decodeXmlEntities(text.data());
    EXPECT_STREQ(text.c_str(), c.out) << c.in;
  }
  char small[12] = "a<b>\"c'";
  WEB_encodeXmlEntities(small, sizeof small);
  // The result fills the array: 1 + 4 + 1 + 4 + 1 = 11 characters and the terminator, so the last
  // two characters are dropped. The double quote is not encoded.
  EXPECT_STREQ(small, "a&lt;b&gt;\"");
  char cut[8] = "&&&";
  WEB_encodeXmlEntities(cut, sizeof cut);
  // One entity takes 5 of the 7 usable characters. The second does not fit in the 2 that remain
  // and is left out whole, not cut in the middle.
  EXPECT_STREQ(cut, "&amp;") << "cut at an entity's edge";
}

TEST_F(Ilr, TheLibraryCallAnswersItsResult) {
  // Param_0 names the function, Param_2 and Param_3 are its operands and Param_4 names the result,
  // so the reply pairs the name "sum" with 2 + 3 = 5.
  const std::string call =
      "<body><item_list_size>4</item_list_size><n>Param_0</n><v>add</v><n>Param_2</n><v>2</v>"
      "<n>Param_3</n><v>3</v><n>Param_4</n><v>sum</v></body>";
  for (const char* target : {"LVLibService.cgi", "LVService.cgi"}) {
    webtest::Exchange e = postIlr(target, call);
    EXPECT_EQ(withoutDate(e.reply),
              xmlReply("<body><version>1.0</version><client>Lumaview</client><client_ver>1.0</client_ver>"
                       "<file_name>Result</file_name><action>Write</action><item_list_size>1</item_list_size>\r\n"
                       "<item_list><i><n>sum</n><v>5</v></i></item_list></body>"))
        << target;
  }
  // One call names a function that is not offered, the other lacks the body's end tag; both get
  // the same 500.
  for (const std::string& refused : {std::string("<body><n>Param_0</n><v>divide</v></body>"),
                                     std::string("<body><n>Param_0</n><v>add</v>")}) {
    Reply r = webtest::parseReplies(postIlr("LVLibService.cgi", refused).reply).at(0);
    EXPECT_EQ(r.statusLine, "HTTP/1.0 500 General Error") << refused;
  }
}

}  // namespace
