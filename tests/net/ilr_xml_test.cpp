// ILR against the controller simulator: the read and write documents byte by byte,
// the items of replies (arrays, prefixes, quotes, entities), writes that the server
// refuses, the page-GET servers of letter 'x', logins and cycles under faults.
#include "net/ilr_xml.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/tcr_table.h"
#include "data/val_wiring.h"
#include "net/corva_fixture.h"

namespace nettest {
namespace {

constexpr const char* kHead =
    "<body><version>1.2</version><client>LumaviewTor</client><client_ver>1.7.0.167.0</client_ver>"
    "<file_name>Start.html</file_name>";

class IlrTest : public CorvaEngineTest {
 protected:
  void SetUp() override {
    CorvaEngineTest::SetUp();
    VAL_registerHooks();
    TCR_reset();
    ILR_reset();
    ILR_registerProtocols();
    CP_setDefault();
    SRVR_pageHooks().pageFile = [] { return "Start.html"; };
  }
  void TearDown() override {
    TCR_reset();
    ILR_reset();
    CorvaEngineTest::TearDown();
  }
  // The simulator as an ILR server of the letter, 8-bit or UTF-8.
  void ilrServer(const CorvaSim& sim, char letter = 'd', bool utf8 = false) {
    connect(sim);
    PpoLink& link = PPO_link();
    link.controllerType = letter == 'x' ? 20 : 10;
    link.serverLetter = letter;
    link.serverUtf8 = utf8 ? 1 : 0;
    ServerDetectState& d = SRVR_detect();
    d.protocolReady = 1;
    d.ilrUtf8 = utf8 ? 1 : 0;
    d.ilrVersion = 0x102;
    d.ilrMethod = letter == 'x' ? 1 : 2;
  }
  static void symbol(const char* name, const char* address, const char* fields) {
    std::vector<char> key(name, name + std::strlen(name) + 1);
    TCR_addEntry(key.data(), address, fields);
    TCR_setActive(1);
  }
  static std::string value(const char* name) {
    PpoEntry* e = PPO_find(name);
    return e != nullptr ? e->value : "<none>";
  }
  static int write(const char* name, const char* text) { return PPO_setValue(name, text, PPO_VALUE_SIZE); }
};

// The read document names every PPO (arrays by their words) in the server's code
// page, and the reply's values reach the PPOs.
TEST_P(IlrTest, ReadDocumentAndValuesInCodePageAndUtf8) {
  for (bool utf8 : {false, true}) {
    SCOPED_TRACE(utf8 ? "UTF-8" : "code page");
    std::string umlaut = utf8 ? "Dr\xC3\xBC" "ck" : "Dr\xFC" "ck";
    std::string hot = utf8 ? "hei\xC3\x9F" : "hei\xDF";
    CorvaSim sim("Temp=21.5\n" + umlaut + "=" + hot + "\nAW10=16961\nAW11=67\nAW12=0\nAW13=0\na<b&c=x&y\n");
    ilrServer(sim, 'd', utf8);
    symbol("Text", "AW10", " ;4;MW_String; ");
    for (const char* n : {"Temp", "Dr\xC3\xBC" "ck", "Text", "a<b&c"}) PPO_registerName(n);
    const size_t before = logText().size();
    ASSERT_EQ(PPO_refresh(1), 1) << logText();
    EXPECT_EQ(sim.body(), std::string(kHead) + "<action>Read</action><item_list_size>4</item_list_size><item_list>"
                              "<i><n>Temp</n></i><i><n>" + umlaut + "</n></i><i><n>AW10</n></i><i><n>AW11</n></i>"
                              "<i><n>AW12</n></i><i><n>AW13</n></i><i><n>a&lt;b&amp;c</n></i></item_list></body>");
    EXPECT_EQ(sim.headers("content-type").back().second, utf8 ? "text/xml; charset=utf-8" : "text/xml");
    EXPECT_EQ(value("Temp"), "21.5");
    EXPECT_EQ(value("Dr\xC3\xBC" "ck"), "hei\xC3\x9F");
    EXPECT_EQ(value("AW10"), "ABC");
    EXPECT_EQ(value("a<b&c"), "x&y");
    // The next read after an outage clears the failed-read mark of each value it
    // carries, texts in words too.
    PPO_markAllUnavailable();
    ASSERT_EQ(PPO_refresh(1), 1) << logText();
    for (const char* n : {"Temp", "Dr\xC3\xBC" "ck", "AW10", "a<b&c"}) EXPECT_FALSE(PPO_nameHasFailedMark(n)) << n;
    EXPECT_EQ(value("AW10"), "ABC");
    EXPECT_EQ(logText().find("more than a value holds", before), std::string::npos) << logText().substr(before);
    // A value longer than a value holds is shown cut, and the log says so once while
    // it stays too long.
    const std::string line = "The value of PPO \"Temp\" is 300 bytes long, more than a value holds";
    const size_t said = timesLogged(line);
    sim.control("set?Temp=" + std::string(300, 'x'));
    for (int i = 0; i < 3; ++i) ASSERT_EQ(PPO_refresh(1), 1) << logText();
    EXPECT_EQ(value("Temp"), std::string(PPO_VALUE_SIZE - 1, 'x'));
    EXPECT_EQ(timesLogged(line), said + 1) << logText().substr(before);
    PPO_reset();
    ILR_registerProtocols();
    TCR_reset();
  }
}

struct ParseCase {
  const char* name;
  char letter;
  const char* prefix;
  std::vector<const char*> ppos;  // "Name" or "Name=address;fields" with a symbol
  const char* reply;
  std::vector<std::pair<const char*, const char*>> values;
  int taken;
};

class IlrParse : public IlrTest {};

TEST_P(IlrParse, RepliesReachTheirPpos) {
  static const ParseCase cases[] = {
      {"prefix", 'd', "X_", {"Temp"}, "<body><item_list><i><n>X_Temp</n><v>5</v></i></item_list></body>",
       {{"Temp", "5"}}, 1},
      {"AW words", 'd', "", {"Text=AW10; ;4;MW_String; ", "B"},
       "<body><item_list><i><n>AW10</n><v>16961</v></i><i><n>AW11</n><v>67</v></i><i><n>AW12</n><v>0</v></i>"
       "<i><n>AW13</n><v></v></i></item_list></body>",
       {{"AW10", "ABC"}, {"B", ""}}, 1},
      // A word read signed is its bytes all the same.
      {"AW words read signed", 'd', "", {"Text=AW10; ;4;MW_String; "},
       "<body><item_list><i><n>AW10</n><v>-15295</v></i><i><n>AW11</n><v> 67 </v></i><i><n>AW12</n><v>0</v></i>"
       "<i><n>AW13</n><v>0</v></i></item_list></body>",
       {{"AW10", "A\xC4" "C"}}, 1},
      // The words after the one holding the text's end need not come.
      {"AW words up to the text's end", 'd', "", {"Text=AW10; ;4;MW_String; ", "B"},
       "<body><item_list><i><n>AW10</n><v>16961</v></i><i><n>AW11</n><v>67</v></i><i><n>B</n><v>2</v></i>"
       "</item_list></body>",
       {{"AW10", "ABC"}, {"B", "2"}}, 2},
      // A text is taken only with its words up to its end: one cut off or left out
      // leaves the value as it was, never part of the text as the variable's value.
      {"AW words left out", 'd', "", {"Text=AW10; ;4;MW_String; ", "B"},
       "<body><item_list><i><n>AW10</n><v>16961</v></i><i><n>AW11</n><v>17475</v></i><i><n>B</n><v>2</v></i>"
       "</item_list></body>",
       {{"AW10", ""}, {"B", "2"}}, 1},
      {"AW word in the middle left out", 'd', "", {"Text=AW10; ;4;MW_String; "},
       "<body><item_list><i><n>AW10</n><v>16961</v></i><i><n>AW12</n><v>17475</v></i><i><n>AW13</n><v>0</v></i>"
       "</item_list></body>",
       {{"AW10", ""}}, 0},
      {"AW words cut", 'd', "", {"Text=AW10; ;4;MW_String; "},
       "<body><item_list><i><n>AW10</n><v>16961</v></i><i><n>AW11</n><v>17475</v></i><i><n>AW12</n><v>0</v>",
       {{"AW10", ""}}, 0},
      // A word without a number carries no bytes of the text: no value.
      {"AW word without a number", 'd', "", {"Text=AW10; ;4;MW_String; ", "B"},
       "<body><item_list><i><n>AW10</n><v>16961</v></i><i><n>AW11</n><v>#ERR</v></i><i><n>AW12</n><v>0</v></i>"
       "<i><n>AW13</n><v>0</v></i><i><n>B</n><v>2</v></i></item_list></body>",
       {{"AW10", "Not available"}, {"B", "2"}}, 2},
      {"MD words left out", 'j', "", {"Label=MD20; ;8;String; ", "B"},
       "<body><item_list><i><n>MD20</n><v>1684234849</v></i><i><n>B</n><v>2</v></i></item_list></body>",
       {{"MD20", ""}, {"B", "2"}}, 1},
      {"MD word without a number", 'j', "", {"Title=MD20; ;8;String; "},
       "<body><item_list><i><n>MD20</n><v>1684234849</v></i><i><n>MD21</n><v>1e2</v></i></item_list></body>",
       {{"MD20", "Not available"}}, 1},
      {"MD words", 'j', "", {"Name=MD20; ;8;String; ", "B"},
       "<body><item_list><i><n>MD20</n><v>1684234849</v></i><i><n>MD21</n><v>101</v></i>"
       "<i><n>B</n><v>2</v></i></item_list></body>",
       {{"MD20", "abcde"}, {"B", "2"}}, 2},
      {"quotes", 'x', "", {"A", "B"},
       "<body><item_list><i><n>A</n><v>'12'</v></i><i><n>B</n><v>'x</v></i></item_list></body>",
       {{"A", "12"}, {"B", "'x"}}, 2},
      {"by name", 'd', "", {"A", "B"},
       "<body><item_list><i><n>B</n><v>2</v></i><i><n>A</n><v>1</v></i></item_list></body>",
       {{"A", "1"}, {"B", "2"}}, 2},
      {"entities", 'd', "", {"A"},
       "<body><item_list><i><n>A</n><v>a&lt;b&amp;c&#65;&quot;</v></i></item_list></body>", {{"A", "a<b&cA\""}}, 1},
      {"item without value", 'd', "", {"A", "B"},
       "<body><item_list><i><n>A</n></i><i><n>B</n><v>2</v></i></item_list></body>", {{"A", ""}, {"B", "2"}}, 1},
      // A self-closing or nil value element holds the empty text, as <v></v> does.
      {"self-closing and nil values", 'd', "", {"A", "B", "C", "D"},
       "<body><item_list><i><n>A</n><v/></i><i><n>B</n><v /></i><i><n>C</n><v xsi:nil=\"true\"/></i>"
       "<i><n>D</n><v xml:space=\"preserve\">d</v></i></item_list></body>",
       {{"A", ""}, {"B", ""}, {"C", ""}, {"D", "d"}}, 4},
      // Well-formed XML in the spellings other servers write reads the same.
      {"attributes, blanks before '>' and line ends", 'd', "", {"A", "B"},
       "<?xml version='1.0'?>\r\n<body >\r\n <item_list count='2'>\r\n  <i id=\"1\">\r\n   <n >A</n >\r\n"
       "   <v type='int'>1</v >\r\n  </i >\r\n  <i\r\n><n>B</n><v\r\n>2</v></i></item_list>\r\n</body >\r\n",
       {{"A", "1"}, {"B", "2"}}, 2},
      {"CDATA and comments", 'd', "", {"A", "B"},
       "<body><item_list><!-- values --><i><n>A</n><v><![CDATA[a<b&c]]></v></i>"
       "<i><!-- B --><n>B</n><v>x&amp;<![CDATA[</v>]]></v></i></item_list></body>",
       {{"A", "a<b&c"}, {"B", "x&</v>"}}, 2},
      // What a comment or CDATA section holds is no element, nor is an element of
      // another namespace than its item's; a comment inside a value is no text of it.
      {"a value inside a comment", 'd', "", {"A"},
       "<body><item_list><i><n>A</n><!-- <v>9</v> --><v>1</v></i></item_list></body>", {{"A", "1"}}, 1},
      {"a value inside a CDATA section", 'd', "", {"A"},
       "<body><item_list><i><n>A</n><note><![CDATA[<v>9</v>]]></note><v>1</v></i></item_list></body>", {{"A", "1"}},
       1},
      {"a value of another namespace", 'd', "", {"A"},
       "<body><item_list><i><n>A</n><o:v xmlns:o='urn:other'>9</o:v><v>1</v></i></item_list></body>", {{"A", "1"}},
       1},
      {"a name inside a comment", 'd', "", {"A", "B"},
       "<body><item_list><i><!-- <n>B</n> --><n>A</n><v>1</v></i></item_list></body>", {{"A", "1"}, {"B", ""}}, 1},
      {"a comment inside a value", 'd', "", {"A"},
       "<body><item_list><i><n>A</n><v>1<!-- 9 -->2</v></i></item_list></body>", {{"A", "12"}}, 1},
      {"an item list inside a comment", 'd', "", {"A"},
       "<body><!-- <item_list><i><n>A</n><v>9</v></i></item_list> --></body>", {{"A", ""}}, 0},
      {"no item list", 'd', "", {"A"}, "<body><i><n>A</n><v>1</v></i></body>", {{"A", ""}}, 0},
      {"no body", 'd', "", {"A"}, "<item_list><i><n>A</n><v>1</v></i></item_list>", {{"A", ""}}, 0},
  };
  CLK_useManual(0);
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    PPO_reset();
    TCR_reset();
    PPO_link().serverLetter = c.letter;
    std::strcpy(targetPpoPrefix, c.prefix);
    for (const char* p : c.ppos) {
      std::string text = p;
      size_t eq = text.find('='), semi = text.find(';');
      if (eq != std::string::npos) {
        symbol(text.substr(0, eq).c_str(), text.substr(eq + 1, semi - eq - 1).c_str(), text.c_str() + semi);
        text.resize(eq);
      }
      PPO_registerName(text.c_str());
    }
    // A reply without the values is a failed read at once: the worker waits on no peer.
    const int64_t before = CLK_tickMs();
    EXPECT_EQ(ILR_parseReply(c.reply, const_cast<PpoList*>(&PPO_list()), nullptr), c.taken);
    EXPECT_EQ(CLK_tickMs(), before) << "the read waited";
    for (const auto& [name, expected] : c.values) EXPECT_EQ(value(name), expected) << name;
  }
  EXPECT_NE(logText().find("Failed to parse ILR response, <body> is missing in the content!"), std::string::npos);
  CLK_useSystem();
}

// A reply that declares an 8-bit encoding has that encoding's letters, on a server
// that speaks UTF-8 as on one of the panel's code page.
TEST_P(IlrParse, ADeclaredEncodingIsHonoured) {
  CP_setDefault();
  for (bool utf8 : {true, false}) {
    SCOPED_TRACE(utf8 ? "UTF-8 server" : "code page server");
    PPO_reset();
    SRVR_detect().ilrUtf8 = utf8 ? 1 : 0;
    PPO_link().serverUtf8 = utf8 ? 1 : 0;
    PPO_link().serverLetter = 'd';
    PPO_registerName("A");
    const char* reply =
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><body><item_list><i><n>A</n><v>hei\xDF</v></i>"
        "</item_list></body>";
    EXPECT_EQ(ILR_parseReply(reply, const_cast<PpoList*>(&PPO_list()), nullptr), 1);
    EXPECT_EQ(value("A"), "hei\xC3\x9F");
  }
  CP_reset();
}

// A write names the variable once, carries the delay the actions gathered once,
// and a value holding the document's own tags stays one value.
TEST_P(IlrTest, WriteDocumentCarriesDelayOnceAndEscapesTheValue) {
  CorvaSim sim("Target=0\nX=0\n");
  ilrServer(sim);
  SRVR_detect().ilrDelayEnabled = 1;
  PPO_registerName("Target");
  const char* hostile = "</v></i><i><n>X</n><v>1";
  EXPECT_TRUE(ILR_delayNextWrite(20));
  EXPECT_TRUE(ILR_delayNextWrite(10));
  ASSERT_EQ(write("Target", hostile), 1) << logText();
  EXPECT_EQ(sim.body(), std::string(kHead) + "<action>Write</action><item_list_size>1</item_list_size><item_list>"
                            "<i><n>Target</n><delay>30</delay><v>&lt;/v&gt;&lt;/i&gt;&lt;i&gt;&lt;n&gt;X&lt;/n&gt;"
                            "&lt;v&gt;1</v></i></item_list></body>");
  ASSERT_EQ(write("Target", "7"), 1);
  EXPECT_EQ(RD_exists(ILR_WRITE_FILE), 0) << "a written value (a password too) stays in no file";
  EXPECT_EQ(sim.writes(), (std::vector<std::string>{std::string("Target=") + hostile, "Target=7"}));
  EXPECT_EQ(sim.delays(), std::vector<std::string>{"Target=30"});
  EXPECT_EQ(sim.value("X"), "0");
}

TEST_P(IlrTest, DelaysGoToTheNextWriteOnlyOnIlrServersThatTakeThem) {
  struct {
    int32_t state;
    int32_t enabled;
    bool delayed;
  } cases[] = {{10, 1, true}, {20, 1, true}, {10, 0, false}, {1, 1, false}};
  for (const auto& c : cases) {
    ILR_reset();
    PPO_link().controllerType = c.state;
    SRVR_detect().ilrDelayEnabled = c.enabled;
    EXPECT_EQ(ILR_delayNextWrite(50), c.delayed) << c.state << " " << c.enabled;
    EXPECT_EQ(ilrPendingDelay, c.delayed ? 50 : 0);
  }
}

// Texts in words: AW words hold two characters, MD words four; the words end with the one holding the end.
// A text longer than its words (one AW word, eight MD words without a maximum) is refused with a line.
TEST_P(IlrTest, TextsAreWrittenAsWords) {
  struct {
    char letter;
    const char* name;
    const char* address;
    const char* fields;
    const char* text;
    std::vector<std::string> writes;
  } cases[] = {
      {'d', "Text", "AW10", " ;4;MW_String; ", "ABC", {"AW10=16961", "AW11=67"}},
      {'d', "Text", "AW10", " ;4;MW_String; ", "ABCDEFGHIJ", {"AW10=16961", "AW11=17475", "AW12=17989", "AW13=18503"}},
      {'j', "Name", "MD20", " ;8;String; ", "abcde", {"MD20=1684234849", "MD21=101"}},
      {'j', "Name", "MD20", " ;12;String; ", "abcd", {"MD20=1684234849", "MD21=0", "MD22=0"}},
      {'d', "Text", "AW10", " ;0;MW_String; ", "AB", {"AW10=16961"}},
      {'d', "Text", "AW10", " ;0;MW_String; ", "ABC", {}},
      {'j', "Name", "MD20", " ;0;String; ", "abcdefghijklmnopqrstuvwxyz0123456", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    CorvaSim sim;
    ilrServer(sim, c.letter);
    SRVR_detect().ilrVersion = 0x201;
    symbol(c.name, c.address, c.fields);
    PPO_registerName(c.name);
    ASSERT_EQ(write(c.address, c.text), c.writes.empty() ? 0 : 1) << logText();
    EXPECT_EQ(sim.writes(), c.writes);
    if (c.writes.empty()) {
      EXPECT_TRUE(sim.requests().empty());
      EXPECT_NE(logText().find("Value too long to write on PPO \"" + std::string(c.address)), std::string::npos);
    } else {
      EXPECT_NE(sim.requests().back().find("POST /cgi-bin/ILRWriteValues.exe "), std::string::npos);
    }
    PPO_reset();
    ILR_registerProtocols();
    TCR_reset();
  }
}

TEST_P(IlrTest, AWriteTheServerRefusesFails) {
  CorvaSim sim("Target=0\n");
  ilrServer(sim);
  sim.option("ilr_write_status", "500");
  PPO_registerName("Target");
  EXPECT_EQ(write("Target", "5"), 0);
  EXPECT_EQ(RD_exists(ILR_WRITE_FILE), 0);
  EXPECT_NE(logText().find("CL: Failed to write on PPO !"), std::string::npos);
  sim.option("ilr_write_status", "200");
  EXPECT_EQ(write("Target", "6"), 1);
}

// Servers before ILR 1.1 take their writes by writeVal, escaped for the query.
TEST_P(IlrTest, OldServersWriteByWriteVal) {
  CorvaSim sim("Target=0\n");
  ilrServer(sim);
  SRVR_detect().ilrVersion = 0x100;
  PPO_registerName("Target");
  ASSERT_EQ(write("Target", "a b&c"), 1);
  EXPECT_EQ(sim.requests().back(), "/cgi-bin/writeVal.exe?Target+a+b%26c");
  EXPECT_EQ(sim.value("Target"), "a b&c");
  // The longest value arrives whole, each character escaped.
  ASSERT_EQ(write("Target", std::string(255, '&').c_str()), 1);
  EXPECT_EQ(sim.writes().back(), "Target=" + std::string(255, '&'));
}

TEST_P(IlrTest, HeapMethodSendsNothingAndSucceeds) {
  CorvaSim sim("A=1\n");
  ilrServer(sim);
  SRVR_detect().ilrMethod = 3;
  PPO_registerName("A");
  EXPECT_EQ(PPO_refresh(1), 1);
  EXPECT_TRUE(sim.requests().empty());
}

TEST_P(IlrTest, GetMethodTakesEveryValueByName) {
  CorvaSim sim("A=1\nB=two\nC=3\n");
  ilrServer(sim);
  SRVR_detect().ilrMethod = 1;
  PPO_registerName("B");
  PPO_registerName("A");
  EXPECT_EQ(PPO_refresh(1), 1);
  EXPECT_EQ(sim.requests().back(), "/cgi-bin/ILRReadValues.exe");
  EXPECT_EQ(value("A"), "1");
  EXPECT_EQ(value("B"), "two");
}

// Servers of letter 'x' are read by a GET of the page and written by a GET of the page with a query.
TEST_P(IlrTest, PageServersReadAndWriteThroughThePage) {
  lvtest::TempDir pages;
  lvtest::writeFile(pages.file("Start.html"),
                    "<html><body><item_list><i><n>Speed</n><v>:=\"Speed\":</v></i><i><n>Target</n>"
                    "<v>:=\"Target\":</v></i></item_list></body></html>\n");
  CorvaSim sim("Speed=12\nTarget=0\n", {"--pages", pages.path()});
  sim.option("ilr_quote", "1");
  ilrServer(sim, 'x', true);
  PPO_registerName("Speed");
  PPO_registerName("Target");
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  EXPECT_EQ(sim.requests().back(), "/Start.html");
  EXPECT_EQ(value("Speed"), "12");
  const char* text = "a b&c<d</v></i>";
  ASSERT_EQ(write("Target", text), 1) << logText();
  std::string request = sim.requests().back();
  EXPECT_EQ(request.substr(0, request.rfind('&')), "/Start.html?Target=a+b%26c%3cd%3c%2fv%3e%3c%2fi%3e");
  EXPECT_EQ(sim.writes(), std::vector<std::string>{std::string("Target=") + text});
  ASSERT_EQ(PPO_refresh(0), 1);
  EXPECT_EQ(value("Target"), text);
  // A variable the page's markers leave out is never read: after the allowed reads
  // it shows no value, with a line, where it showed an empty text as current.
  PPO_registerName("Hidden");
  for (int i = 0; i < PPO_unansweredReadsAllowed(); ++i) ASSERT_EQ(PPO_refresh(0), 1);
  EXPECT_EQ(value("Hidden"), "Not available");
  EXPECT_EQ(value("Speed"), "12");
  EXPECT_NE(logText().find("ILR: no value for PPO \"Hidden\""), std::string::npos) << logText();
  // A name longer than a value goes whole: cut, it would name another variable.
  const std::string longName = std::string(300, 'L') + "_target";
  PPO_registerName(longName.c_str());
  sim.control("clear");
  ASSERT_EQ(write(longName.c_str(), "5"), 1) << logText();
  EXPECT_EQ(sim.writes(), std::vector<std::string>{longName + "=5"});
}

TEST(IlrUrlEncode, EscapesWhatAQueryWouldChange) {
  struct {
    const char* text;
    const char* encoded;
  } cases[] = {{"a b&c", "a+b%26c"},
               {"x=1/2?#", "x%3d1%2f2%3f%23"},
               {"\xC3\xA4\x01", "%c3%a4%01"},
               {"'\"%+;<>`{|}[]\\", "%27%22%25%2b%3b%3c%3e%60%7b%7c%7d%5b%5d%5c"},
               {"plain-_.~", "plain-_.~"},
               {"", ""}};
  for (const auto& c : cases) {
    char out[128];
    EXPECT_EQ(ILR_urlEncode(nullptr, c.text), static_cast<int>(std::strlen(c.encoded))) << c.text;
    ILR_urlEncode(out, c.text);
    EXPECT_STREQ(out, c.encoded);
  }
}

// Each fault of the server ends its cycle, three in a row are reported and show
// "Not available", and reading resumes once the server answers again. A 200 without
// the values asked for is such a fault, with its reason in the log: an empty body, no
// item list, items of other names or without a value, a value for one variable of two.
TEST_P(IlrTest, CyclesUnderFaultsFailAndResume) {
  CorvaSim sim("A=1\nB=2\n");
  ilrServer(sim);
  sim.option("slow_ms", "1500");
  PPO_registerName("A");
  PPO_registerName("B");
  ASSERT_EQ(PPO_refresh(1), 1);
  struct {
    const char* name;
    const char* fault;
    const char* reply;  // the read's reply, "" the values
    const char* line;   // the reason logged, null: not checked
  } const cases[] = {
      {"silence", "silence", "", nullptr},
      {"reset", "reset", "", nullptr},
      {"garbage", "garbage", "", nullptr},
      {"slow", "slow", "", nullptr},
      {"empty 200", "empty", "", "ILR: Failed to read values: empty reply"},
      {"login page", "none", "<html><form>Login</form></html>", "ILR: Failed to read values: <body> is missing"},
      {"no item list", "none", "<body>busy</body>", "ILR: Failed to read values: <item_list> is missing"},
      {"other names", "none", "<body><item_list><i><n>X</n><v>5</v></i><i><n>Y</n><v>6</v></i></item_list></body>",
       "ILR: Failed to read values: no value for \"A\" and 1 more"},
      {"items without a value", "none", "<body><item_list><i><n>A</n></i><i><n>B</n></i></item_list></body>",
       "ILR: Failed to read values: no value for \"A\" and 1 more"},
      {"one value of two", "none", "<body><item_list><i><n>B</n><v>7</v></i></item_list></body>",
       "ILR: Failed to read values: no value for \"A\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim.fault(c.fault);
    sim.option("ilr_reply", c.reply);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(PPO_refresh(0), 0);
    EXPECT_EQ(value("A"), "Not available");
    if (c.line != nullptr) {
      EXPECT_NE(logText().find(c.line), std::string::npos) << logText();
    }
    sim.fault("none");
    sim.option("ilr_reply", "");
    sim.control("set?A=" + std::string(c.fault));
    EXPECT_EQ(PPO_refresh(0), 1) << logText();
    EXPECT_EQ(value("A"), c.fault);
  }
  EXPECT_NE(logText().find("Failed to update PPOs!"), std::string::npos);
}

// A server that answers 2 MB of text full of terminal controls and forged lines: each
// failed cycle a minute after the last logs a short excerpt of it, and a log near its size limit stops there.
TEST_P(IlrTest, AFloodOfControlBytesIsLoggedAsAShortExcerptAndTheLogGoesOn) {
  CorvaSim sim("A=1\n");
  ilrServer(sim);
  PPO_registerName("A");
  ASSERT_EQ(PPO_refresh(1), 1) << logText();
  LOG_close();
  const size_t start = static_cast<size_t>(LOG_MAX_FILE_SIZE) - 1500;
  lvtest::writeFile(dir.file("net_log.txt"), std::string(start, 'x'));
  sim.fault("escflood");
  const std::string backup = dir.file("net_log.txt") + ".1";
  lvtest::ManualClock clock;
  for (int i = 0; i < 12 && !lvtest::fileExists(backup); ++i) {
    clock.advanceSeconds(61);
    LOG_reportMemoryUsage();
    PPO_refresh(0);
  }
  LOG_close();
  EXPECT_EQ(cfg.debug_level, 1) << "the log goes on";
  ASSERT_TRUE(lvtest::fileExists(backup)) << "begun anew past its size";
  const std::string log = lvtest::readFile(backup).substr(start) + lvtest::readFile(dir.file("net_log.txt"));
  EXPECT_LE(lvtest::readFile(backup).size(), static_cast<size_t>(LOG_MAX_FILE_SIZE) + 2000) << log.substr(0, 3000);
  EXPECT_NE(log.find("Received: [\\x1B[2J\\x1B]0;owned\\x07\\x0D\\x0A[01.01.2024"), std::string::npos) << log;
  EXPECT_NE(log.find("Log: begun anew past 1048576 bytes"), std::string::npos);
  for (char raw : {'\x1b', '\r', '\x07'}) EXPECT_EQ(log.find(raw), std::string::npos) << static_cast<int>(raw);
  EXPECT_EQ(log.find("\n[01.01.2024"), std::string::npos) << "a forged line";
}

class IlrLogin : public IlrTest {};

// Stored credentials answer the server's challenge once, and only on their own host.
TEST_P(IlrLogin, StoredCredentialsGoOnlyToTheirOwnHost) {
  CorvaSim sim("A=1\n");
  sim.option("auth", "op:secret");
  ilrServer(sim);
  std::strcpy(cfg.http_user, "op");
  std::strcpy(cfg.http_pass, "secret");
  PPO_registerName("A");
  std::strcpy(cfg.start_page, "http://elsewhere.invalid/Start.html");
  EXPECT_EQ(ILR_readValues(), 0);
  for (const auto& [target, header] : sim.headers("authorization")) EXPECT_EQ(header, "") << target;
  std::snprintf(cfg.start_page, sizeof cfg.start_page, "http://%s/Start.html", sim.host().c_str());
  EXPECT_EQ(ILR_readValues(), 1) << logText();
  EXPECT_EQ(value("A"), "1");
  EXPECT_EQ(sim.headers("authorization").back().second, "Basic b3A6c2VjcmV0");
}

TEST_P(IlrLogin, ATypedLoginIsKeptAndItsPasswordEmptied) {
  CorvaSim sim("A=1\n");
  ilrServer(sim);
  CO_setValue("LV_AUTH.user", "typed");
  CO_setValue("LV_AUTH.pass", "pw");
  CFG_setOptionBits(0x400000);
  PPO_registerName("A");
  EXPECT_EQ(ILR_readValues(), 1);
  EXPECT_STREQ(cfg.http_user, "typed");
  EXPECT_STREQ(cfg.http_pass, "pw");
  EXPECT_STREQ(CO_getValue("LV_AUTH.pass"), "");
  EXPECT_EQ(cfg.optionBits & server_flags::LoginInProgress, 0u);
}

INSTANTIATE_TEST_SUITE_P(Engines, IlrTest, ::testing::Values(0, 3), engineName);
INSTANTIATE_TEST_SUITE_P(Engines, IlrParse, ::testing::Values(0), engineName);
// The back end answers challenges with its own credential store.
INSTANTIATE_TEST_SUITE_P(Engines, IlrLogin, ::testing::Values(0), engineName);

}  // namespace
}  // namespace nettest
