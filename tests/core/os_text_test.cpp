// Text conversion and the two time functions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "core/clock.h"
#include "core/log.h"
#include "core/os_files.h"
#include "files_fixture.h"

namespace {

using TextTest = FilesTest;

// Each text goes to UTF-16 and back and must return byte for byte, so a loss in either direction
// shows. The samples cover one- to four-byte UTF-8 sequences and control characters.
TEST_F(TextTest, Utf8AndWideRoundTrip) {
  const char* texts[] = {"plain", "Grüße, 25 °C", "温度 € 𝄞", "a\tb\nc"};
  for (const char* text : texts) {
    std::u16string wide = OS_utf8ToWide(text);
    char back[64];
    EXPECT_STREQ(OS_wideToUtf8(back, wide, sizeof back), text);
  }
  EXPECT_EQ(OS_utf8ToWide("€𝄞"), std::u16string(u"€𝄞"));
  // The euro sign is one UTF-16 unit; the clef lies above U+FFFF and needs a surrogate pair, so 1
  // + 2 = 3.
  EXPECT_EQ(OS_utf8ToWide("€𝄞").size(), 3u);
  EXPECT_TRUE(OS_utf8ToWide("").empty());
  EXPECT_TRUE(OS_utf8ToWide(nullptr).empty());
}

TEST_F(TextTest, InvalidTextsGiveEmptyResultsAndAnError) {
  // In order: an overlong slash, an encoded surrogate, a sequence cut after two of its three
  // bytes, a lone continuation byte, a value above U+10FFFF and a three-byte overlong slash.
  const char* invalid[] = {"\xC0\xAF", "\xED\xA0\x80", "ab\xE2\x82", "\x80", "\xF5\x80\x80\x80", "\xE0\x80\xAF"};
  for (const char* text : invalid) {
    // Without this, the error of the previous text would satisfy the check.
    LOG_clearErrors();
    EXPECT_TRUE(OS_utf8ToWide(text).empty()) << text;
    EXPECT_NE(std::string(LOG_lastErrorText()).find("Error while parsing string!\n "), std::string::npos);
  }
  // The old content shows that a failed conversion empties the buffer instead of leaving it as it
  // was.
  char out[16] = "stale";
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  EXPECT_STREQ(OS_wideToUtf8(out, lone, sizeof out), "");
  EXPECT_STREQ(LOG_lastErrorText(), "Error while parsing CString!\n");
}

TEST_F(TextTest, WideToUtf8CutsAtWholeCharacters) {
  struct Case {
    size_t size;
    const char* expected;
  };
  // The size counts the terminator, and the characters take 1, 2 and 3 bytes. Size 3 leaves two
  // bytes, too few for "a" and "ä" together (3); the whole text needs 6 + 1 = 7.
  const Case cases[] = {{1, ""}, {2, "a"}, {3, "a"}, {4, "aä"}, {6, "aä"}, {7, "aä€"}, {64, "aä€"}};
  for (const Case& c : cases) {
    char out[64];
    EXPECT_STREQ(OS_wideToUtf8(out, u"aä€", c.size), c.expected) << c.size;
  }
}

TEST_F(TextTest, WideToAnsiUsesWindows1252) {
  char out[16];
  // The Chinese character has no Windows-1252 code and becomes "?". The result counts bytes
  // without the terminator, so size 4 below yields 3.
  EXPECT_EQ(OS_wideToAnsi(out, u"€ä漢x", sizeof out), 4);
  EXPECT_STREQ(out, "\x80\xE4?x");
  EXPECT_EQ(OS_wideToAnsi(out, u"abcdef", 4), 3);
  EXPECT_STREQ(out, "abc");
}

TEST_F(TextTest, ServerTextsConvertByTheServerCodePage) {
  struct Case {
    int32_t codePage;
    const char* text;
    std::u16string expected;
  };
  // The same byte 0x80 is the euro sign in 1252 but a control character in 28591. Under 65001 an
  // invalid byte becomes U+FFFD and the rest of the text is kept, unlike in OS_utf8ToWide.
  const Case cases[] = {
      {1252, "\x80 \xE4", u"€ ä"},       {28591, "\x80\xE4", u"\u0080ä"},
      {1250, "\xA5\x8A", u"ĄŠ"},         {932, "\x82\xA0", u"あ"},
      {1251, "\xC0\xE1", u"Аб"},         {65001, "ok \xE2\x82\xAC \xFF", u"ok € \uFFFD"},
      {0, "\x80", u"€"},                 {850, "\x81", u"ü"},
  };
  for (const Case& c : cases) {
    OS_setServerCodePage(c.codePage);
    std::u16string wide;
    EXPECT_EQ(OS_serverTextToWide(wide, c.text), static_cast<int32_t>(c.expected.size())) << c.codePage;
    EXPECT_EQ(wide, c.expected) << c.codePage;
  }

  // A code page the system cannot convert falls back to the ANSI code page.
  OS_setServerCodePage(99999);
  std::u16string wide;
  EXPECT_EQ(OS_serverTextToWide(wide, "\x80"), 1);
  EXPECT_EQ(wide, u"€");
  EXPECT_EQ(OS_getServerCodePage(), 0);
  EXPECT_NE(logText().find("Error: Invalid parameter for code page code: 99999\n"), std::string::npos);

  OS_setServerCodePage(1252);
  char utf8[OS_SERVER_TEXT_SIZE];
  // The literal is split because "e" is a hex digit and would join the \xDF escape. Two of the
  // five letters take two bytes in UTF-8, hence 7.
  EXPECT_EQ(OS_serverTextToUtf8(utf8, "Gr\xFC\xDF" "e"), 7);
  EXPECT_STREQ(utf8, "Grüße");
  EXPECT_EQ(OS_serverTextToWide(wide, ""), 0);
}

TEST_F(TextTest, WideErrorsAreLoggedWithoutTheirLineBreak) {
  OS_logWideError(u"Zugriff verweigert\r\n");
  EXPECT_STREQ(LOG_lastErrorText(), "Error: Zugriff verweigert\n");
}

TEST_F(TextTest, TimeComesFromTheProgramClock) {
  CLK_useManual(1250);
  EXPECT_EQ(OS_timeMs(), 1250);

  const char* previous = std::getenv("TZ");
  // A copy is needed, since setenv may invalidate the pointer getenv returned.
  std::string saved = previous != nullptr ? previous : "";
  setenv("TZ", "UTC", 1);
  tzset();
  CLK_useManual(1709251199000);  // 2024-02-29 23:59:59 UTC, a Thursday
  const std::tm* t = OS_localTimeNow();
  EXPECT_EQ(t->tm_year + 1900, 2024);
  EXPECT_EQ(t->tm_mon, 1);
  EXPECT_EQ(t->tm_mday, 29);
  EXPECT_EQ(t->tm_hour, 23);
  EXPECT_EQ(t->tm_wday, 4);
  // Days count from 0: 31 in January plus 28 before the 29th give 59.
  EXPECT_EQ(t->tm_yday, 59);
  CLK_useSystem();
  if (previous != nullptr)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

}  // namespace
