// The start-page analysis on small start pages, its scanners and CSV readers, and
// the page-type probe through a fake HTTP client.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "core/file_handle.h"
#include "data/ppo_store.h"
#include "page/html_page.h"
#include "page/start_page.h"
#include "page/view_test_support.h"

namespace {

// What the fakes of the analysis saw.
struct Seen {
  // The names handed to the server detection, in order; tests use them to see which attribute of
  // the applet was chosen.
  std::vector<std::string> detected;
  int codesysSessions = 0;
  std::map<std::string, std::pair<int32_t, std::string>> replies;  // url -> status, body
  std::vector<std::string> probed;
  // Status and location of the last reply as the analysis asks for them when a page cannot be
  // opened. An empty location is reported as a null pointer.
  int32_t status = 0;
  std::string location;
};
// Reached through a function so that the hooks, which capture nothing, can use it; the object is
// created at the first call.
Seen& seen() {
  static Seen s;
  return s;
}

// Detection as the controller side does it: V2 and V3 CoDeSys pages by name.
void fakeDetect(const char* name) {
  seen().detected.emplace_back(name);
  std::string text = name;
  // The comparison is case-sensitive and the exact name comes first: "webvisu" gives 13, a name
  // starting with "WebVisu" or the id "visu1" gives 11, and other names give 1.
  PPO_link().controllerType = text == "webvisu" ? 13 : text.rfind("WebVisu", 0) == 0 || text == "visu1" ? 11 : 1;
  PPO_link().serverLetter = 'd';
}

// Feeds small pages through HTML_analysePage. Everything that would reach a controller or a server
// goes through hooks which answer from seen() and note what they were asked.
class Analysis : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clears the records and replies before the hooks are set, since seen() outlives the single
    // test.
    seen() = Seen();
    PPO_reset();
    HtmlHooks& h = HTML_hooks();
    h.detectServerType = fakeDetect;
    h.cdsCreateSession = [] { ++seen().codesysSessions; };
    h.cds3ReadStartVisuFromJson = [](const char*) { return int32_t{1}; };
    h.replyStatus = [] { return seen().status; };
    h.replyLocation = [] { return seen().location.empty() ? nullptr : seen().location.c_str(); };
    // An address without a prepared reply is answered with 404 and an empty body, so a probe that
    // asks for an unexpected page fails visibly instead of reaching the network.
    h.probeGet = [](const char* url, char* body, int32_t size) {
      seen().probed.emplace_back(url);
      auto it = seen().replies.find(url);
      if (it == seen().replies.end()) {
        body[0] = '\0';
        return int32_t{404};
      }
      // A body longer than the caller's buffer is cut and still terminated.
      snprintf(body, static_cast<size_t>(size), "%s", it->second.second.c_str());
      return it->second.first;
    };
    VM_state().running = 1;
  }

  // Writes the text into the test directory and analyses it by its bare name. A second call in the
  // same test overwrites the file but keeps the state of the first, which some tests rely on.
  int32_t analyse(const std::string& html, const char* name = "Start.html") {
    lvtest::writeFile(env_.dir().file(name), html);
    return HTML_analysePage(name);
  }

  std::string tag(const char* name) {
    char buffer[HTML_TAG_TEXT_SIZE];
    HTML_state().lookupsEnabled = 1;
    return HTML_lookupTag(0, name, buffer) == 1 ? buffer : "<none>";
  }

  viewtest::ViewEnv env_;
};

struct PageCase {
  const char* label;
  const char* html;
  int32_t result;
  int32_t targetKind;
  std::vector<std::pair<const char*, const char*>> tags;
};

// Prints the label alone, so a failing case is named without dumping its HTML.
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.label; }

class AnalysedPage : public Analysis, public ::testing::WithParamInterface<PageCase> {};

TEST_P(AnalysedPage, GivesItsResultAndTags) {
  const PageCase& c = GetParam();
  // The log is attached because the analysis reports the reason for a refused page there.
  EXPECT_EQ(analyse(c.html), c.result) << env_.log();
  EXPECT_EQ(VM_state().targetKind, c.targetKind);
  for (const auto& [name, text] : c.tags) EXPECT_EQ(tag(name), text) << name;
}

// 1 stands for a usable applet or script page, 301 for a refresh and HTML_INVALID for a page that
// offers neither. In "Family" TEQ0NAME is not kept as a tag, while a parameter without a value is
// kept as empty text. In "CodesysV2" the parameters are translated: STARTVISU "PLC_VISU" becomes
// MainTEQName "PLC_VISU.teq" and UPDATETIME becomes Period. A parameter behind the closing applet
// tag is ignored. The two cases with unquoted values check that the '>' ending the value also ends
// the tag.
INSTANTIATE_TEST_SUITE_P(
    Pages, AnalysedPage,
    ::testing::Values(
        PageCase{"Family",
                 "<html><body><applet code=\"pravonVodu.class\" width=\"800\" height=\"100%\">\n"
                 "<param name=\"ProjectName\" value=\"Plant\">\n<PARAM NAME=\"Period\" VALUE=\"500\">\n"
                 "<param name=\"TEQ0NAME\" value=\"Plant0.teq\">\n<param name=Title value=\"Two words\">\n"
                 "<param name=\"Empty\">\n</applet></body></html>\n",
                 1,
                 0,
                 {{"ProjectName", "Plant"}, {"Period", "500"}, {"TEQ0NAME", "<none>"}, {"Title", "Two words"},
                  {"Empty", ""}}},
        PageCase{"CodesysV2",
                 "<html><applet code=\"webvisu.WebVisu\" name=\"WebVisu\" id=\"visu1\" width=640 height=480>\n"
                 "<param name=\"STARTVISU\" value=\"PLC_VISU\">\n<param name=\"UPDATETIME\" value=\"200\">\n"
                 "<param name=\"MYTAG\" value=\"x\">\n</applet>\n<param name=\"AFTER\" value=\"y\">\n</html>\n",
                 1,
                 2,
                 {{"ProjectName", "CoDeSys"}, {"MainTEQName", "PLC_VISU.teq"}, {"Period", "200"}, {"MYTAG", "x"},
                  {"AFTER", "<none>"}, {"MessageBox", "MsgBox.teq"}}},
        PageCase{"WebvisuJs",
                 "<html><head><script src=\"webvisu.js\"></script></head>\n<body width=\"1024\" height=\"600\">\n",
                 1,
                 3,
                 {{"ProjectName", "CoDeSysV3"}, {"encodeSpecialChar", "on"}}},
        PageCase{"LoginForm",
                 "<html><form action=\"login.cgi\" method=\"post\" accept-charset=\"utf-8\">\n"
                 "<input type=\"text\" name=\"user\"><input type=\"password\" name=\"pwd\"></form></html>\n",
                 HTML_LOGIN_FORM,
                 0,
                 {}},
        // A tag that ends right behind an unquoted value loses nothing that follows.
        PageCase{"UnquotedCodeEndsTheTag", "<applet code=pravonX><param name=\"ProjectName\" value=\"P\"></applet>", 1, 0,
                 {{"ProjectName", "P"}}},
        PageCase{"UnquotedMethodEndsTheForm", "<form action=\"login.cgi\" method=post><input name=\"pwd\"></form>",
                 HTML_LOGIN_FORM, 0, {}},
        PageCase{"OtherForm", "<form action=\"search.cgi\"><input name=\"pwd\"></form>", HTML_INVALID, 0, {}},
        PageCase{"MetaRefresh", "<head><meta http-equiv=\"refresh\" content=\"0; url=Next.html\"></head>", 301, 0, {}},
        PageCase{"UnsupportedApplet", "<applet code=\"Other.class\"><param name=\"ProjectName\" value=\"P\"></applet>",
                 HTML_INVALID, 0, {{"ProjectName", "<none>"}}},
        PageCase{"FamilyWithoutProject", "<applet code=\"pravonX\"><param name=\"Period\" value=\"5\"></applet>",
                 HTML_INVALID, 0, {}},
        PageCase{"Nothing", "<html><body>Hello</body></html>", HTML_INVALID, 0, {}},
        // Whatever construct comes first decides.
        PageCase{"RefreshBeforeApplet",
                 "<meta http-equiv=\"refresh\" content=\"1;url=A.html\"><applet code=\"pravonX\">"
                 "<param name=\"ProjectName\" value=\"P\"></applet>",
                 301, 0, {{"ProjectName", "<none>"}}}));

TEST_F(Analysis, FamilyAppletNamesTheServerAndSizesTheApplet) {
  ASSERT_EQ(analyse("<applet code=\"pravonVodu.class\" width=\"800\" height=\"600\">"
                    "<param name=\"ProjectName\" value=\"P\"><param name=\"TargetTypeNr\" value=\"122\"></applet>"),
            1);
  // The detection must run exactly once for the page, with the one name checked next.
  ASSERT_EQ(seen().detected.size(), 1u);
  EXPECT_EQ(seen().detected[0], "pravonVodu") << "the applet name is cut at its first '.'";
  EXPECT_EQ(HTML_state().appletWidth, 800);
  EXPECT_EQ(HTML_state().appletHeight, 600);
  EXPECT_EQ(VM_state().serverLetter, 'z');
  // The detection fake gives type 1 for this applet name. The page's TargetTypeNr of 122 replaces
  // it with 22.
  EXPECT_EQ(PPO_link().controllerType, 22);
}

TEST_F(Analysis, CodesysV2PageOpensItsClientSession) {
  analyse("<applet code=\"webvisu.WebVisu\" name=\"WebVisu\" id=\"visu1\"><param name=\"STARTVISU\" value=\"V\">"
          "</applet>");
  // The session is opened while the page is analysed, without a further call by the test.
  EXPECT_EQ(seen().codesysSessions, 1);
  EXPECT_EQ(seen().detected.back(), "visu1") << "a WebVisu applet is named by its id";
  // The page names no redundant systems, so redundancy stays off.
  EXPECT_EQ(HTML_state().redundancyOn, 0);
}

TEST_F(Analysis, CodesysV2RedundancyNeedsAllFourParts) {
  // Holds the address of system A and both variable names but not system B, so the same text
  // serves for the complete and for the incomplete page.
  const std::string applet = "<applet code=\"webvisu.WebVisu\" name=\"WebVisu\" id=\"visu1\">"
                             "<param name=\"STARTVISU\" value=\"V\">"
                             "<param name=\"REDUNDANTSYSTEMSSYSTEMA\" value=\"http://plc-a:8080/x\">"
                             "<param name=\"REDUNDANTSYSTEMSVARIABLENAMES\" value=\"A:.State_A|B:.State_B\">";
  analyse(applet + "<param name=\"REDUNDANTSYSTEMSSYSTEMB\" value=\"https://plc-b/\"></applet>");
  HtmlState& s = HTML_state();
  EXPECT_EQ(s.redundancyOn, 1);
  EXPECT_STREQ(s.redundant[0].host, "plc-a:8080");
  EXPECT_STREQ(s.redundant[1].host, "plc-b");
  // The list is split at '|', the leading "A:" or "B:" is dropped and the rest is turned to lower
  // case.
  EXPECT_STREQ(s.redundantVariable[0], ".state_a");
  EXPECT_STREQ(s.redundantVariable[1], ".state_b");
  // Analysed after the complete page on purpose: the entries of the first run are still there and
  // must be cleared, not merely left unused.
  analyse(applet + "</applet>");
  EXPECT_EQ(s.redundancyOn, 0);
  EXPECT_STREQ(s.redundant[0].url, "") << "an incomplete redundancy is forgotten";
}

TEST_F(Analysis, LoginFormKeepsMethodAndCharset) {
  analyse("<form action=\"login.cgi\" method=\"post\" accept-charset=\"utf-8\"><input name=\"pwd\"></form>");
  // The page says "post"; the method is stored in upper case, while the charset keeps its
  // spelling.
  EXPECT_STREQ(CO_getValue("LV_LOGIN.method"), "POST");
  EXPECT_STREQ(CO_getValue("LV_LOGIN.encoding"), "utf-8");
}

TEST_F(Analysis, MetaRefreshStartsItsUrl) {
  // "URL=" is matched in any case, the blanks behind it are skipped and the address ends at the
  // next ';', so "  Next.html;x" becomes "Next.html".
  ASSERT_EQ(analyse("<meta http-equiv=\"refresh\" content=\"0; URL=  Next.html;x\">"), 301);
  EXPECT_EQ(VM_state().changeKind, VM_CHANGE_URL);
  EXPECT_STREQ(VM_state().pageName, "Next.html");
}

TEST_F(Analysis, UnsupportedAppletIsLogged) {
  analyse("<applet code=\"Other.class\"></applet>");
  EXPECT_NE(env_.log().find("Error: Applet [Other.class] not supported!"), std::string::npos);
}

// When the file cannot be opened, the status of the reply decides. 401, 407 and 302 are returned
// as they are, while 404 and 200 become -1. A redirect with a location additionally starts the new
// address.
TEST_F(Analysis, UnopenedPageGivesTheReplyStatus) {
  struct Case {
    bool remote;
    int32_t status;
    const char* location;
    int32_t result;
    bool started;
  };
  // The first remote case has another header line behind the location, as in a raw reply; the
  // redirect must start all the same.
  const Case cases[] = {
      {false, 401, "", 401, false},  {false, 407, "", 407, false}, {false, 302, "", 302, false},
      {false, 404, "", -1, false},   {false, 200, "", -1, false},  {true, 302, "Moved.html\r\nX: y", 302, true},
      {true, 301, "/top/Moved.html", 301, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    // A change started by the previous case would otherwise be taken for one of this case.
    VM_state().changeKind = 0;
    FS_setRemoteMode(c.remote ? 1 : 0);
    seen().status = c.status;
    seen().location = c.location;
    EXPECT_EQ(HTML_analysePage("Absent.html"), c.result);
    EXPECT_EQ(VM_state().changeKind == VM_CHANGE_URL, c.started);
  }
  FS_setRemoteMode(0);
  EXPECT_NE(env_.log().find("File not found: Absent.html"), std::string::npos);
}

TEST_F(Analysis, StyleSheetMarkOnlyForFamilyPagesThatNameIt) {
  // Takes the place of the usual detection fake and sets an option bit, so the option bits are
  // filled during the analysis itself and not before it.
  HTML_hooks().detectServerType = [](const char*) { CFG_setOptionBits(0x2000000); };
  // The page without the quoted name runs first, so a mark set by the other page cannot disturb
  // the check for its absence.
  analyse("<applet code=\"pravonX\"><param name=\"ProjectName\" value=\"P\"></applet><link href=CV_Styles.css>");
  EXPECT_EQ(cfg.optionBits & 0x1000000, 0u) << "without the quotes the name does not count";
  analyse("<applet code=\"pravonX\"><param name=\"ProjectName\" value=\"P\"></applet><link href=\"CV_Styles.css\">"
          "<x a=\"CV_Styles.css\">");
  EXPECT_NE(cfg.optionBits & 0x1000000, 0u);
}

// ---------------------------------------------------------------- scanners

class Scanner : public Analysis {
 protected:
  // Remembers the handle so that TearDown can close it. Only one is remembered: a test that opens
  // a second text closes the first itself.
  FileHandle open(const std::string& text) {
    lvtest::writeFile(env_.dir().file("scan.txt"), text);
    handle_ = FS_open("scan.txt", "rb");
    return handle_;
  }
  // Runs after a failed ASSERT too, so the file does not stay open; -1 means that nothing was
  // opened.
  void TearDown() override {
    if (handle_ > 0) FS_close(handle_);
  }
  FileHandle handle_ = -1;
};

TEST_F(Scanner, SeekRestartsWithoutComparingTheMismatchAgain) {
  // The text contains "aab", yet 0 is right here. After "aa" the third 'a' does not match 'b', and
  // the search starts over behind it without trying that 'a' as a new beginning; the remaining 'b'
  // cannot start a match.
  EXPECT_EQ(HTML_seekString(open("xaaab"), "aab"), 0);
  FS_close(handle_);
  EXPECT_EQ(HTML_seekString(open("xAaB"), "aab"), 1) << "characters are compared in lower case";
  FS_close(handle_);
  // The '>' comes before "value=", so the search ends there with -1. This keeps a search for an
  // attribute inside its own tag.
  EXPECT_EQ(HTML_seekStringBefore(open("name> value="), "value=", '>'), -1);
  FS_close(handle_);
  // Returns the position of the text found first, counted from 1 in the argument list. Null
  // entries are skipped but keep their number, hence 3 for "<form ".
  EXPECT_EQ(HTML_seekFirstOf(open("<FORM <applet"), "<applet", nullptr, "<form ", nullptr), 3);
}

// The tokens are read one after the other from a single handle, so each check also proves that the
// previous call stopped at the right character.
TEST_F(Scanner, ReadTokenForms) {
  FileHandle h = open("  \"two words\" plain>next <  \\ \"escaped \"value\\ " + std::string(300, 'x') + " tail");
  char token[256];
  // The result is the length of the token without its quotes: "two words" has 9 characters.
  EXPECT_EQ(HTML_readToken(h, token, sizeof token), 9);
  EXPECT_STREQ(token, "two words");
  HTML_readToken(h, token, sizeof token);
  EXPECT_STREQ(token, "plain") << "the '>' is read and dropped";
  HTML_readToken(h, token, sizeof token);
  EXPECT_STREQ(token, "next");
  HTML_readToken(h, token, sizeof token);
  EXPECT_STREQ(token, "<");
  HTML_readToken(h, token, sizeof token);
  // A backslash in front of the opening quote changes the end mark: the token runs to the next
  // backslash, and the quote in its middle belongs to the text.
  EXPECT_STREQ(token, "escaped \"value");
  // The 256 bytes hold 255 characters and the terminator. The other 45 of the 300 are read and
  // thrown away, so the next call starts at "tail".
  EXPECT_EQ(HTML_readToken(h, token, sizeof token), 255) << "a long token is cut and its rest dropped";
  HTML_readToken(h, token, sizeof token);
  EXPECT_STREQ(token, "tail");
  // Length 0 signals the end of the file.
  EXPECT_EQ(HTML_readToken(h, token, sizeof token), 0);
}

// ---------------------------------------------------------------- CSV readers

std::vector<std::pair<std::string, std::string>>& rows() {
  // Shared by the tests through a static, which is why each of them clears it before reading.
  static std::vector<std::pair<std::string, std::string>> r;
  return r;
}
// Returns 0 to go on and 7 from the tenth row on. The value differs from the readers' own results,
// so a test can recognise it when it is passed through.
int32_t collect(const char* name, const char* value) {
  rows().emplace_back(name, value);
  return rows().size() >= 10 ? 7 : 0;
}

TEST_F(Scanner, QuotedCsvJoinsLinesAndUnescapesQuotes) {
  rows().clear();
  // The comment line and the line without a semicolon give no row. Of the others the second field
  // alone is taken, so "rest" and "x" are dropped, and the quoted field of C runs on over the line
  // break.
  FileHandle h = open("#!-- comment;x\nA;plain;rest\nB;\"say \"\"hi\"\"\";x\nC;\"two\nlines\"\nnosemicolon\nD;\n");
  EXPECT_EQ(HTML_readCsvQuoted(h, collect), 0);
  std::vector<std::pair<std::string, std::string>> expected = {
      {"A", "plain"}, {"B", "say \"hi\""}, {"C", "two\nlines"}, {"D", ""}};
  EXPECT_EQ(rows(), expected);
}

TEST_F(Scanner, LineCsvTakesTheRestOfTheLine) {
  rows().clear();
  // Here later semicolons belong to the value: "A;x;y" gives "x;y", and the carriage return is
  // removed. Lines with an empty name or without a semicolon are skipped, while an empty value is
  // kept.
  FileHandle h = open("A;x;y\r\n;empty name\nnone\nB;\n");
  EXPECT_EQ(HTML_readCsvLines(h, collect), 0);
  std::vector<std::pair<std::string, std::string>> expected = {{"A", "x;y"}, {"B", ""}};
  EXPECT_EQ(rows(), expected);
}

TEST_F(Scanner, CallbackStopsTheReading) {
  rows().clear();
  std::string text;
  for (int i = 0; i < 20; ++i) text += "N" + std::to_string(i) + ";v\n";
  // Twenty rows are offered. The callback answers 7 at the tenth, and the reader stops there and
  // returns that number to its caller.
  EXPECT_EQ(HTML_readCsvLines(open(text), collect), 7);
  EXPECT_EQ(rows().size(), 10u);
}

TEST_F(Analysis, StaticCsvFillsTheTagTable) {
  lvtest::writeFile(env_.dir().file("static.csv"), "Greeting;Hello\nGreeting;Hi again\nPM_AM;1\n");
  EXPECT_EQ(HTML_loadStaticCsv("static.csv"), 0);
  EXPECT_EQ(tag("Greeting"), "Hi again") << "a later addition replaces the earlier one";
  // PM_AM is not just a tag: its value also sets a field of the analysis state.
  EXPECT_EQ(HTML_state().pmAm, 1);
  // A file that cannot be opened is told apart from one that was read, which gives 0.
  EXPECT_EQ(HTML_loadStaticCsv("absent.csv"), -1);
}

TEST_F(Analysis, ImageMappingChecksTheSvgName) {
  cfg.svg_enabled = 2;
  // Of the four rows the first is good. The second has an SVG name of 25 + 4 = 29 characters and
  // is too long, the third does not name an SVG file, and the fourth contains a letter of two
  // bytes outside ASCII.
  lvtest::writeFile(env_.dir().file("$$ImageMapping.csv"),
                    "pics/pump.svg;pump.gif;\npics/" + std::string(25, 'a') + ".svg;long.gif;\nx.png;y.gif;\n"
                    "pics/v\xc3\xa4lve.svg;valve.gif;\n");
  EXPECT_EQ(HTML_loadImageMapping(), 1);
  // The GIF name is the key, and the SVG name is stored without its directory.
  EXPECT_EQ(tag("pump.gif"), "pump.svg");
  EXPECT_NE(env_.log().find(" (too long)"), std::string::npos);
  EXPECT_NE(env_.log().find(" (Invalid char)"), std::string::npos);
}

TEST_F(Analysis, LookupsAnswerTheNameWhileDisabled) {
  HTML_addTag("Name", "Text");
  char buffer[HTML_TAG_TEXT_SIZE];
  HTML_state().lookupsEnabled = 0;
  // While lookups are off the result is 0, but the buffer still receives the name, so a caller can
  // show it without checking the result.
  EXPECT_EQ(HTML_lookupTag(0, "Name", buffer), 0);
  EXPECT_STREQ(buffer, "Name");
  HTML_state().lookupsEnabled = 1;
  EXPECT_EQ(HTML_lookupTag(0, "Name", buffer), 1);
  EXPECT_STREQ(buffer, "Text");
  // The hook knows "Name" alone; null for anything else sends the lookup on to the tag table.
  HTML_hooks().languageText = [](const char* name) -> const char* { return std::string(name) == "Name" ? "Texte" : nullptr; };
  EXPECT_EQ(HTML_lookupTag(1, "Name", buffer), 1);
  EXPECT_STREQ(buffer, "Texte") << "the language table is asked first";
  // The two functions differ for an unknown name: HTML_getText falls back to the name itself and
  // HTML_findText reports null.
  EXPECT_STREQ(HTML_getText("Other"), "Other");
  EXPECT_EQ(HTML_findText("Other"), nullptr);
}

TEST(HtmlUrl, TellsStartPagesFromOtherNames) {
  struct Case {
    const char* name;
    int32_t html;
  };
  // An address with nothing behind the host or ending in a slash counts as a start page. Otherwise
  // the extension decides, in any case and without the query and fragment behind it. A dot in a
  // directory name must not be taken for the extension, and a null name is answered with 0.
  const Case cases[] = {{"http://plc", 1},          {"https://plc/", 1},           {"http://plc/dir/", 1},
                        {"http://plc/a/start.html", 1}, {"http://plc/a/b.txt", 0}, {"Start.HTM?x=1#top", 1},
                        {"notes.txt", 0},           {"Start", 0},                  {"vnc://panel", 1},
                        {"dir.v2/page.html", 1},    {nullptr, 0}};
  for (const Case& c : cases) EXPECT_EQ(HTML_isHtmlUrl(c.name), c.html) << (c.name != nullptr ? c.name : "null");
}

// ---------------------------------------------------------------- the probe

TEST_F(Analysis, ProbeTellsThePageKind) {
  // The probe works with this setting alone; the last check of the test switches it off.
  cfg.mfc_http_en = 3;
  auto& r = seen().replies;
  r["http://plc/saia.html"] = {200, "<APPLET CODE=\"PravonSaia.class\">"};
  r["http://plc/xx7.html"] = {200, "<applet code=pravonXX7>"};
  r["http://plc/fam.html"] = {200, "<applet code=\"pravonWago\">"};
  r["http://plc/v2.html"] = {200, "<applet code=\"webvisu.class\">"};
  r["http://plc/3s.html"] = {200, "<applet code=\"_3S.x\">"};
  r["http://plc/js.html"] = {200, "<script src=\"webvisu.js\"></script>"};
  r["http://plc/login.html"] = {200, "<form action=\"LOGIN.CGI\"><input name=\"pwd\"></form>"};
  r["http://plc/form.html"] = {200, "<form action=\"x.cgi\"><input name=\"pwd\"></form>"};
  r["http://plc/empty.html"] = {200, ""};
  r["http://plc/auth.html"] = {401, ""};
  r["http://plc/moved.html"] = {301, ""};
  r["http://plc/plain.html"] = {200, "<html>text</html>"};
  // The relative address is resolved against the directory of the page, so this one leads to
  // /a/fam.html, which is prepared with another applet than /fam.html. The page root.html below
  // uses a leading slash and must reach the latter.
  r["http://plc/a/hop.html"] = {200, "<meta http-equiv=\"refresh\" content=\"0; url=fam.html\">"};
  r["http://plc/a/fam.html"] = {200, "<applet code=\"webvisu\">"};
  r["http://plc/a/root.html"] = {200, "<meta http-equiv=\"refresh\" content=\"0; url=/fam.html\">"};
  r["http://other/"] = {200, "<applet code=\"pravon5x\">"};
  // Thousands tell the kind of page, and for the family the last digit tells the variant, such as
  // 1006 or 1007. A status other than 200 is returned as it is. -3 is an empty body, -7 a page
  // without anything known, and -14 an address that is not probed, such as ftp or a local name.
  const std::pair<const char*, int32_t> cases[] = {
      {"http://plc/saia.html", 1006}, {"http://plc/xx7.html", 1007},    {"http://plc/fam.html", 1000},
      {"http://plc/v2.html", 2000},   {"http://plc/3s.html", 3000},     {"http://plc/js.html", 4000},
      {"http://plc/login.html", 0},   {"http://plc/form.html", -7},     {"http://plc/empty.html", -3},
      {"http://plc/auth.html", 401},  {"http://plc/moved.html", 301},   {"http://plc/missing.html", 404},
      {"http://plc/plain.html", -7},  {"http://plc/a/hop.html", 2000},  {"http://plc/a/root.html", 1000},
      {"http://other", 1005},         {"vnc://panel", 0},               {"ftp://x/y.html", -14},
      {"local.html", -14},
  };
  for (const auto& [url, kind] : cases) EXPECT_EQ(HTML_probePageType(url), kind) << url;
  cfg.mfc_http_en = 0;
  EXPECT_EQ(HTML_probePageType("http://plc/fam.html"), 0) << "only the alternative back end probes";
}

TEST_F(Analysis, ProbeOfASelfRefreshingPageEnds) {
  cfg.mfc_http_en = 3;
  // The page refers to itself, so following it without a limit would never come to an end.
  seen().replies["http://plc/loop.html"] = {200, "<meta http-equiv=\"refresh\" content=\"1; url=loop.html\">"};
  EXPECT_EQ(HTML_probePageType("http://plc/loop.html"), -7);
  // The first request plus HTML_MAX_REDIRECTS followed ones; after that the probe gives up with
  // the result for an unknown page.
  EXPECT_EQ(seen().probed.size(), static_cast<size_t>(HTML_MAX_REDIRECTS + 1));
}

}  // namespace
