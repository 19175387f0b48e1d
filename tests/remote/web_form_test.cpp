// Form pages: the filler's rules as golden bytes, the form data, and the page
// served after the writes.
#include <gtest/gtest.h>

#include "cgi_fixture.h"
#include "remote/web_form.h"

namespace {

using webtest::CgiTest;
using webtest::Reply;

// Runs the filler over a page held in a string and collects what it writes. LV_DisableTouch is the
// one name with a value here; the others read as empty.
std::string fill(const std::string& page, const std::string& touchLock = "0") {
  size_t at = 0;
  std::string out;
  // The cast keeps characters above 127 positive; a byte 0xFF in a signed char would otherwise
  // look like the -1 that marks the end of the page.
  WEB_fillFormPage([&]() -> int { return at < page.size() ? static_cast<unsigned char>(page[at++]) : -1; },
                   [&](std::string_view text) { out.append(text); },
                   [&](const std::string& name) { return name == "LV_DisableTouch" ? touchLock : std::string(); });
  return out;
}

// A filled input gets its VALUE just before the closing bracket, and a known or unknown type is
// written back in lower case. A placeholder runs to the next percent sign or blank, and that
// character is used up with it: "%%LV_DisableTouch is" gives "1is". One that is still open when
// the page ends is written as it stood.
TEST(FormFiller, FillsInputsAndPlaceholdersAsWritten) {
  struct Case {
    const char* name;
    std::string page;
    std::string filled;
  };
  // Holds 300 characters, more than the rest of a tag may have, so the tag of the last row comes
  // back without the VALUE that its name would otherwise get.
  const std::string long254(300, 'a');
  const Case cases[] = {
      {"a capital text input", "<INPUT TYPE=\"Text\" NAME=\"LV_DisableTouch\">",
       "<INPUT TYPE=\"text\" NAME=\"LV_DisableTouch\" VALUE=\"1\">"},
      {"a hidden input stays", "<input type=\"hidden\" name=\"LV_DisableTouch\" value=\"%%LV_DisableTouch%\">",
       "<input type=\"hidden\" name=\"LV_DisableTouch\" value=\"%%LV_DisableTouch%\">"},
      {"an input without type", "<input name=LV_DisableTouch size=3>", "<input name=LV_DisableTouch size=3 VALUE=\"1\">"},
      {"a name ending the tag", "<input name=LV_DisableTouch>", "<input name=LV_DisableTouch VALUE=\"1\">"},
      {"an unknown name", "<input type='text' name='Other'>", "<input type='text' name='Other' VALUE=\"\">"},
      {"percent signs inside a name are dropped", "<input name=\"LV_%Disable%Touch%\">",
       "<input name=\"LV_DisableTouch\" VALUE=\"1\">"},
      {"a password input is not filled", "<input type=PASSWORD name=LV_DisableTouch>",
       "<input type=password name=LV_DisableTouch>"},
      {"a radio input is not filled", "<input type=Radio name=LV_DisableTouch>", "<input type=radio name=LV_DisableTouch>"},
      {"an unknown type keeps the tag open", "<input type=Range name=LV_DisableTouch>",
       "<input type=range name=LV_DisableTouch VALUE=\"1\">"},
      {"not an input", "<select name=LV_DisableTouch>", "<select name=LV_DisableTouch>"},
      {"a placeholder in text", "<p>Lock %%LV_DisableTouch% now</p>", "<p>Lock 1 now</p>"},
      {"a placeholder ended by a blank", "%%LV_DisableTouch is", "1is"},
      {"a placeholder of another name", "[%%Param_1%]", "[]"},
      {"a lone percent", "100%<b>50%x", "100%<b>50%x"},
      {"a placeholder in another tag is filled", "<a href=\"%%LV_DisableTouch%\">", "<a href=\"1\">"},
      {"a placeholder in an input's tag stays", "<input size=%%LV_DisableTouch%>", "<input size=%%LV_DisableTouch%>"},
      {"an open placeholder at the end", "end %%LV_Disable", "end %%LV_Disable"},
      {"a percent at the end", "end %", "end %"},
      {"a tag too long to fill", "<input name=x " + long254 + ">", "<input name=x " + long254 + ">"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fill(c.page, "1"), c.filled) << c.name;
  }
}

TEST(FormFiller, ATagOverItsRoomIsWrittenUnfilled) {
  // 254 characters of the tag's rest fit; with the VALUE the tag would pass 528.
  const std::string rest(240, 'r');
  const std::string page = "<input name=LV_DisableTouch " + rest + ">";
  // The tag has 269 characters, and a VALUE with one digit adds 10, which leaves it far below the
  // limit.
  EXPECT_EQ(fill(page), "<input name=LV_DisableTouch " + rest + " VALUE=\"0\">");
  // A value of 300 characters adds 309, and 269 + 309 = 578 is over 528. The tag is then written
  // as it came: neither the value nor the tag is cut.
  EXPECT_EQ(fill(page, std::string(300, '7')), page);
}

// A pair needs an equals sign but not a value: "a=" writes an empty text, while "b" alone is
// dropped. The submit button's pair is left out in either case of its name.
TEST(FormData, PairsBecomeWrites) {
  struct Case {
    const char* data;
    std::vector<std::pair<std::string, std::string>> writes;
  };
  // The data is split at the ampersands before escapes are decoded, so %26 ends up as an ampersand
  // inside the value of Param_2. A plus sign becomes a blank in values but stays a plus sign in
  // names.
  const Case cases[] = {
      {"Param_1=a+b&submit=Go&Param_2=%41%26", {{"Param_1", "a b"}, {"Param_2", "A&"}}},
      {"SUBMIT=x&LV%5FDisableTouch=1", {{"LV_DisableTouch", "1"}}},
      {"a=&b", {{"a", ""}}},
      {"noequals", {}},
      {"", {}},
      {"n+m=1", {{"n+m", "1"}}},
  };
  for (const Case& c : cases) {
    std::vector<WebVarOp> ops = WEB_parseForm(c.data);
    // The sizes have to agree before the loop, which uses one index for both lists.
    ASSERT_EQ(ops.size(), c.writes.size()) << c.data;
    for (size_t i = 0; i < ops.size(); ++i) {
      EXPECT_TRUE(ops[i].write);
      EXPECT_EQ(ops[i].name, c.writes[i].first) << c.data;
      EXPECT_EQ(ops[i].value, c.writes[i].second) << c.data;
    }
  }
  std::vector<WebVarOp> cut = WEB_parseForm(std::string(300, 'n') + "=" + std::string(300, 'v'));
  ASSERT_EQ(cut.size(), 1u);
  // Names and values that are too long are cut to 255 characters and still written, not dropped.
  EXPECT_EQ(cut[0].name.size(), 255u);
  EXPECT_EQ(cut[0].value.size(), 255u);
}

TEST_F(CgiTest, AFormIsWrittenThenShownAndTheConnectionCloses) {
  file("form.htm", "<form><INPUT TYPE=\"Text\" NAME=\"LV_DisableTouch\"> %%LV_DisableTouch%</form>");
  // The input and the placeholder both show the 1 from the request itself, so the writes have to
  // be done before the page is filled.
  webtest::Exchange e = exchange({"GET /cgi-bin/form.htm?LV_DisableTouch=1&Param_1=x&submit=Go HTTP/1.1\r\n\r\n"});
  EXPECT_EQ(e.result, 1) << "the page ends with the connection";
  const std::string head = "HTTP/1.0 200 OK\r\n";
  ASSERT_EQ(e.reply.rfind(head, 0), 0u) << e.reply;
  EXPECT_NE(e.reply.find("Content-Type: text/html\r\n\r\n"), std::string::npos);
  // The page goes out without its length, so only the end of the connection tells the client where
  // it ends. For the same reason the body is cut from the raw text below and not taken from
  // parseReplies.
  EXPECT_EQ(e.reply.find("Content-Length"), std::string::npos);
  EXPECT_EQ(e.reply.substr(e.reply.find("\r\n\r\n") + 4),
            "<form><INPUT TYPE=\"text\" NAME=\"LV_DisableTouch\" VALUE=\"1\"> 1</form>");
  // Param_1 does not occur on the page and is written all the same: the request decides what is
  // written, not the form.
  EXPECT_EQ(slot(1), "x");

  // Posted, to a page in a folder: the last segment names the page.
  webtest::Exchange posted = exchange(
      {"POST /cgi-bin/sub/form.htm HTTP/1.1\r\nContent-Length: 17\r\n\r\nLV_DisableTouch=0"});
  // The 17 announced bytes are exactly "LV_DisableTouch=0". No folder "sub" was made, so the page
  // can only come from form.htm itself.
  EXPECT_EQ(posted.result, 1);
  EXPECT_NE(posted.reply.find("VALUE=\"0\"> 0</form>"), std::string::npos) << posted.reply;

  // A missing page does state its length, 0, unlike a form page.
  EXPECT_EQ(exchange({"GET /cgi-bin/missing.html HTTP/1.1\r\n\r\n"}).reply,
            "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace
