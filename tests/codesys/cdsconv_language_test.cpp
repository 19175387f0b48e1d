// visu_ini.xml read in mode 2 (settings, symbols, receipts, the mirror
// variable) and the language files turned into "<language>.csv" files in the RAM
// disk, checked byte for byte as the language table reads them.
#include "codesys/cdsconv_language.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdsconv_test_support.h"
#include "codesys/cdsv2_receipts.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/str.h"
#include "net/opc_xmlda.h"
#include "data/tcr_table.h"
#include "net/srvr_host.h"
#include "page/html_page.h"

namespace {

// Feeds project settings and language files through the RAM disk and checks the session, the
// symbol table and the CSV files that come out. A visu_ini.xml is parsed directly in mode 2, while
// language files are first registered with the session and then converted in one call. Session,
// configuration, page tags and symbol table are shared state, so tests that need a clean start
// create a new session or reset the tables between steps. The CSV checks compare complete
// contents, beginning with this byte order mark.
const std::string kBom = "\xEF\xBB\xBF";
// Expected directly after the byte order mark in a German CSV, before the rows from the language
// file itself.
const std::string kGermanRows =
    "LANG_SYMB;DE\nAcknowledge;Auswahl best\u00e4tigen\nAcknowledge All;Alle best\u00e4tigen\n"
    "History;Geschichte\nStop;Stopp\n";

// Each test starts with cleared heaps, an empty symbol table, a new session and the parser
// handlers installed, so the order of the tests does not matter to them.
class CdsLanguage : public ::testing::Test {
 protected:
  void SetUp() override {
    MU_clearHeap2();
    MU_clearHeap3();
    HTML_reset();
    TCR_reset();
    TCR_setActive(1);
    CDSCONV_createSession();
    // The index is the mode number given to ParseXML: visuIni below parses with 2 and so reaches
    // the second set of handlers.
    CDSCONV_parseModes()[1] = {CDSCONV_langStartElement, CDSCONV_langEndElement, CDSCONV_langTextCallback};
    CDSCONV_parseModes()[2] = {CDSCONV_visuIniStartElement, CDSCONV_visuIniEndElement, CDSCONV_visuIniTextCallback};
    CdsConvHooks& hooks = CDSCONV_hooks();
    // The conversion reaches the CSV writer and the ini reader through these hooks, so they have
    // to be set before a test calls CDSCONV_convertLanguages.
    hooks.writeLanguageCsv = CDSCONV_writeLanguageCsv;
    hooks.iniLanguageEntry = CDSCONV_iniLanguageEntry;
    ASSERT_EQ(CDSCONV_allocBuffers(), 0);
  }
  void TearDown() override {
    HTML_reset();
    TCR_reset();
    // cfg is global. BestFitFitsThePageAndLeavesTheKioskWindowResizable changes both values, and
    // they would otherwise carry over into later tests.
    cfg.kiosk = 0;
    cfg.scaleMode = 1.0f;
  }
  // A failed assertion returns only from this helper. The calling test goes on and then fails on
  // the missing file.
  static void ramWrite(const char* name, const std::string& text) {
    FileHandle h = RD_open(name, "wb", 1);
    ASSERT_GE(h, 0);
    FS_fileWrite(text.data(), static_cast<int32_t>(text.size()), h);
    FS_fileClose(h);
  }
  // A file that cannot be opened gives "(none)", which keeps a missing CSV apart from an empty
  // one.
  static std::string ram(const char* name) {
    FileHandle h = RD_open(name, "rb", 1);
    if (h < 0) return "(none)";
    std::string text;
    // The result stays an int32_t until it has been tested, because a negative value marks the
    // end. Narrowing to char first could make a byte above 0x7F look negative and end the text
    // early.
    for (int32_t c; (c = FS_fileGetc(h)) >= 0;) text += static_cast<char>(c);
    FS_fileClose(h);
    return text;
  }
  // Names in list order, which is the order CDSCONV_languageIndex counts in.
  static std::vector<std::string> languages() {
    std::vector<std::string> out;
    for (const CdsTextNode* n = CDSCONV_session()->languages.head; n != nullptr; n = n->next) out.push_back(n->data);
    return out;
  }
  // Wraps the body in the root element and parses it at once, so flags that steer the parsing have
  // to be set before the call.
  void visuIni(const std::string& body) {
    ramWrite("visu_ini.xml", "<?xml version=\"1.0\"?>\n<visu-ini-file>\n" + body + "</visu-ini-file>\n");
    ASSERT_EQ(ParseXML("visu_ini.xml", 2), 0);
  }
  cdstest::CdsEnv env;
};

// Format texts are matched exactly: HH':'mm gives time_20, while the unquoted hh:mm falls back to
// time_22. One trailing space turns a known date-time format into the fallback date_4. The switch
// is accepted in any case, but it has to come before the formats, since a format read earlier
// leaves its field empty.
TEST_F(CdsLanguage, ProjectSettingsChooseFlagsAndDisplayFormats) {
  const struct {
    const char* name;
    const char* body;
    uint32_t flags;
    const char* time;
    const char* date;
    const char* dateTime;
  } cases[] = {
      {"known formats", "<use-time-formats>true</use-time-formats><time-format>HH':'mm</time-format>"
                        "<date-format>dd'.'MM'.'yyyy</date-format><dt-format>dd'.'MM'.'yyyy HH':'mm</dt-format>",
       CDS_FLAG_TIME_FORMATS, "time_20", "date_15", "date_14"},
      {"unknown formats", "<use-time-formats>TRUE</use-time-formats><time-format>hh:mm</time-format>"
                          "<date-format>MM/dd/yyyy</date-format><dt-format>dd'.'MM'.'yyyy HH':'mm </dt-format>",
       CDS_FLAG_TIME_FORMATS, "time_22", "date_25", "date_4"},
      {"formats off", "<use-time-formats>false</use-time-formats><time-format>HH':'mm</time-format>"
                      "<date-format>dd'.'MM'.'yyyy</date-format><dt-format>dd'.'MM'.'yyyy HH':'mm</dt-format>",
       0, "", "", ""},
      {"formats before the switch", "<dt-format>dd'.'MM'.'yyyy HH':'mm</dt-format><use-time-formats>true</use-time-formats>",
       CDS_FLAG_TIME_FORMATS, "", "", ""},
      {"compression", "<compression>True</compression><unknown>x</unknown>", CDS_FLAG_COMPRESSED, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session for each row, or the flags and formats of the row before would still be there.
    CDSCONV_createSession();
    visuIni(c.body);
    const CdsSession* s = CDSCONV_session();
    EXPECT_EQ(s->flags, c.flags);
    EXPECT_STREQ(s->timeFormat, c.time);
    EXPECT_STREQ(s->dateFormat, c.date);
    EXPECT_STREQ(s->dateTimeFormat, c.dateTime);
  }
}

// With best-fit the scale becomes 0 and kiosk 6 becomes 5, while kiosk 2 stays. The value false
// changes neither setting.
TEST_F(CdsLanguage, BestFitFitsThePageAndLeavesTheKioskWindowResizable) {
  const struct {
    const char* text;
    int32_t kiosk, kioskAfter;
    float scaleAfter;
  } cases[] = {{"true", 6, 5, 0.0f}, {"true", 2, 2, 0.0f}, {"false", 6, 6, 1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " kiosk " + std::to_string(c.kiosk));
    cfg.kiosk = c.kiosk;
    // Set again for each row, because a row with true leaves 0 behind and the false row expects to
    // find 1.
    cfg.scaleMode = 1.0f;
    visuIni(std::string("<best-fit>") + c.text + "</best-fit>");
    EXPECT_EQ(cfg.kiosk, c.kioskAfter);
    EXPECT_EQ(cfg.scaleMode, c.scaleAfter);
  }
}

TEST_F(CdsLanguage, TheVariableListAndTheReceiptsEnterTheSymbolTable) {
  // Both texts are longer than their buffers. 249 characters survive, which with the terminator
  // makes 250 bytes.
  const std::string longValue(400, 'v');
  const std::string longName(400, 'n');
  // The body also holds a variable without an address and a name element outside any receipt.
  // Neither may leave an entry: the symbol is not found and the receipt count stays at 2.
  visuIni("<variablelist>\n"
          "<variable name=\".PLC_PRG.Speed\">4,10,2,1</variable>\n"
          "<variable name=\"PLC_PRG.State\">4,2,2,3,0:Aus,1:Ein</variable>\n"
          "<variable name=\"PLC_PRG.Empty\"/>\n"
          "<variable name=\"" + longName + "\">4,20,2,1</variable>\n"
          "</variablelist>\n<name>outside</name>\n"
          "<receiptlist>\n<receipt><name>Summer</name>\n"
          "<variable name=\"PLC_PRG.Speed\" value=\"12\">4,10,2,1</variable>\n"
          "<variable name=\"PLC_PRG.Level\" value=\"" + longValue + "\">4,12,2,1</variable>\n"
          "</receipt>\n<receipt><name>Winter</name>\n"
          "<variable name=\"PLC_PRG.Speed\" value=\"3\">4,10,2,1</variable>\n</receipt>\n"
          "</receiptlist>\n");
  // The leading dot is dropped and the name lower-cased, so .PLC_PRG.Speed is found as
  // plc_prg.speed.
  const TcrEntry* speed = TCR_findByName("plc_prg.speed");
  ASSERT_NE(speed, nullptr);
  EXPECT_STREQ(speed->address, "4,10,2,1");
  // The address text was also split into its fields when the symbol was entered.
  ASSERT_NE(speed->fields, nullptr);
  const TcrEntry* state = TCR_findByName("plc_prg.state");
  ASSERT_NE(state, nullptr);
  EXPECT_STREQ(state->address, "4,2,2,3") << "the enumeration texts belong to the page";
  EXPECT_EQ(TCR_findByName("plc_prg.empty"), nullptr);
  EXPECT_NE(TCR_findByName(std::string(249, 'n').c_str()), nullptr) << "the name is cut to its buffer";

  const LinkedList& receipts = CDSCONV_session()->receipts;
  ASSERT_EQ(receipts.count, 2);
  const auto* summer = static_cast<const CdsReceipt*>(receipts.head->data);
  const auto* winter = static_cast<const CdsReceipt*>(receipts.head->next->data);
  EXPECT_STREQ(summer->name, "Summer");
  EXPECT_STREQ(winter->name, "Winter");
  ASSERT_EQ(summer->itemCount, 2);
  const auto* first = static_cast<const CdsReceiptItem*>(summer->items.head->data);
  const auto* second = static_cast<const CdsReceiptItem*>(summer->items.head->next->data);
  // Compares pointers: the receipt item refers to the entry the variable list made and not to a
  // second one of the same name.
  EXPECT_EQ(first->symbol, TCR_findByName("plc_prg.speed"));
  EXPECT_STREQ(first->value, "12");
  // Level occurs only in the receipt, so reading a receipt enters its variables into the symbol
  // table as well.
  EXPECT_STREQ(second->symbol->address, "4,12,2,1");
  EXPECT_EQ(std::string(second->value), std::string(249, 'v')) << "the value is cut to its buffer";
  EXPECT_EQ(winter->itemCount, 1);

  // A Beckhoff server reads its symbols over OPC: nothing registered, no receipt items.
  TCR_reset();
  CDSCONV_createSession();
  // The server letter has to be set before parsing, since it decides whether variables are
  // registered at all. The receipt itself is still listed, but with no items.
  PPO_link().serverLetter = 'g';
  visuIni("<variablelist><variable name=\"PLC_PRG.Speed\">4,10,2,1</variable></variablelist>"
          "<receiptlist><receipt><name>R</name><variable name=\"PLC_PRG.Speed\" value=\"1\">4,10,2,1</variable>"
          "</receipt></receiptlist>");
  EXPECT_EQ(TCR_findByName("plc_prg.speed"), nullptr);
  ASSERT_EQ(CDSCONV_session()->receipts.count, 1);
  EXPECT_EQ(static_cast<const CdsReceipt*>(CDSCONV_session()->receipts.head->data)->itemCount, 0);
}

// Without the flag CurrentVisu is a plain symbol. With it the page tag receives the variable's
// address, and the session's variable name is the lower-cased one.
TEST_F(CdsLanguage, TheCurrentVisuVariableBecomesTheMirrorVariable) {
  const char* list = "<variablelist><variable name=\"CurrentVisu\">4,4,20,8</variable></variablelist>";
  // Without USECURRENTVISU the variable is an ordinary symbol.
  visuIni(list);
  EXPECT_NE(TCR_findByName("currentvisu"), nullptr);
  EXPECT_EQ(HTML_tagText("MirrorPPOName"), nullptr);
  EXPECT_STREQ(CDSCONV_currentVisuVariable(), "");

  // The flag is read while the file is parsed, so it has to be set first.
  CDSCONV_setFlags(CDS_FLAG_CURRENT_VISU);
  visuIni(list);
  ASSERT_NE(HTML_tagText("MirrorPPOName"), nullptr);
  EXPECT_STREQ(HTML_tagText("MirrorPPOName"), "4,4,20,8");
  EXPECT_STREQ(CDSCONV_currentVisuVariable(), "currentvisu");
  // A new session has not read its visu_ini.xml yet.
  CDSCONV_createSession();
  EXPECT_STREQ(CDSCONV_currentVisuVariable(), "");

  // Beckhoff: nothing registered, the name as the page writer prefixes it.
  HTML_reset();
  // The flags belong to the session, and the session created above starts without them.
  CDSCONV_setFlags(CDS_FLAG_CURRENT_VISU);
  PPO_link().serverLetter = 'g';
  STR_copy(opcItemPrefix, "PLC1", sizeof opcItemPrefix);
  CODESYSTEQWRITER_hooks().isBeckhoff = [] { return true; };
  // Joined with a dot to the variable name. The file's own leading dot is not doubled, so
  // .currentvisu becomes PLC1.currentvisu, and here the tag holds this name instead of the
  // address.
  CODESYSTEQWRITER_hooks().variablePrefix = [] { return "PLC1"; };
  visuIni("<variablelist><variable name=\".currentvisu\">4,4,20,8</variable></variablelist>");
  EXPECT_STREQ(HTML_tagText("MirrorPPOName"), "PLC1.currentvisu");
  EXPECT_STREQ(CDSCONV_currentVisuVariable(), "PLC1.currentvisu");
  // The prefix is global and has to be emptied again for the tests that follow.
  opcItemPrefix[0] = '\0';
}

// Covers both line endings, both attribute quotes, a language that first appears in the second
// text and a single-byte umlaut. That literal is split after \xFC because the b and e that follow
// are hex digits and would be read as part of the escape.
constexpr const char* kLanguageXml =
    "<?xml version=\"1.0\"?>\n<dynamic-text>\n<header>\n"
    "<default-language>English</default-language>\n</header>\n<text-list>\n"
    "<text prefix=\"alm\" id=\"3\">\n<deutsch>Zeile1\r\nZeile2</deutsch>\n<english>line1\nline2</english>\n</text>\n"
    "<text prefix='Main' id='1'>\n<deutsch>Pumpe \xFC" "ber</deutsch>\n<english>Pump</english>\n"
    "<french>Pompe</french>\n</text>\n"
    "</text-list>\n</dynamic-text>\n";

TEST_F(CdsLanguage, AnXmlLanguageFileBecomesOneCsvPerLanguage) {
  ramWrite("texts.xml", kLanguageXml);
  // Folder and case are ignored when files are compared, so the second call below is recognised as
  // the same file and its texts are not written twice.
  EXPECT_EQ(CDSCONV_addLanguageFile("Texts.XML"), 1);
  EXPECT_EQ(CDSCONV_addLanguageFile("C:\\project\\texts.xml"), 2) << "the same file referenced twice";
  CDSCONV_convertLanguages();

  // The languages come from the first text's children, in their order; a later
  // text with more children adds the ones behind them.
  EXPECT_EQ(languages(), (std::vector<std::string>{"deutsch.csv", "english.csv", "french.csv"}));
  // Each text gives two rows, one under PREFIX.ID and one under PREFIX alone, both in upper case.
  // CR LF and a lone LF each become a backslash and an n, which keeps a row on one line, and the
  // single-byte umlaut comes out as UTF-8.
  EXPECT_EQ(ram("deutsch.csv"), kBom + kGermanRows +
                                    "ALM.3;Zeile1\\nZeile2\nALM;Zeile1\\nZeile2\n"
                                    "MAIN.1;Pumpe \u00fcber\nMAIN;Pumpe \u00fcber\n");
  // English has no built-in rows, so the file's own rows follow the byte order mark directly.
  EXPECT_EQ(ram("english.csv"), kBom + "ALM.3;line1\\nline2\nALM;line1\\nline2\nMAIN.1;Pump\nMAIN;Pump\n");
  // The first text has no French child, so there is no ALM row, not even an empty one.
  EXPECT_EQ(ram("french.csv"), kBom +
                                   "LANG_SYMB;FR\nAcknowledge;Confirmer\nAcknowledge All;Confirmer tous\n"
                                   "History;Historique\nMAIN.1;Pompe\nMAIN;Pompe\n");
  EXPECT_FALSE(RD_exists("texts.xml")) << "the language file is deleted once converted";
  // Taken from default-language in the header. It wins over deutsch.csv, the first in the list.
  EXPECT_STREQ(CDSCONV_session()->defaultLanguageFile, "english.csv");
  EXPECT_STREQ(CDSCONV_currentLanguageCsv(), "english.csv");

  // Once per session: a later call leaves the CSVs as they are.
  ramWrite("texts.xml", "<dynamic-text><text prefix=\"x\" id=\"1\"><english>other</english></text></dynamic-text>");
  // The file exists again with other content, so an unchanged english.csv shows that the second
  // call did not convert.
  CDSCONV_convertLanguages();
  EXPECT_EQ(ram("english.csv"), kBom + "ALM.3;line1\\nline2\nALM;line1\\nline2\nMAIN.1;Pump\nMAIN;Pump\n");
}

// A refused name costs only its own language: deutsch comes after x..y and is still converted.
TEST_F(CdsLanguage, LanguageNamesThatWouldMakeAPathAreRefused) {
  ramWrite("texts.xml", "<dynamic-text><text prefix=\"a\" id=\"1\"><english>one</english><x..y>bad</x..y>"
                        "<deutsch>eins</deutsch></text></dynamic-text>");
  CDSCONV_addLanguageFile("texts.xml");
  CDSCONV_convertLanguages();
  EXPECT_EQ(languages(), (std::vector<std::string>{"english.csv", "deutsch.csv"}));
  EXPECT_NE(env.log().find("CoDeSys: refused file name 'x..y.csv'"), std::string::npos) << env.log();
  EXPECT_EQ(ram("deutsch.csv"), kBom + kGermanRows + "A.1;eins\nA;eins\n");

  // Two dots, either slash and an empty name are refused with a null result. Accepted names are
  // lower-cased.
  const struct {
    const char* language;
    const char* csv;
  } cases[] = {{"English", "english.csv"}, {"../etc", nullptr}, {"a/b", nullptr}, {"a\\b", nullptr}, {"", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const char* csv = CDSCONV_addLanguage(c.language);
    if (c.csv == nullptr) {
      EXPECT_EQ(csv, nullptr);
    } else {
      EXPECT_STREQ(csv, c.csv);
    }
  }
  // A long name is cut to its 100-byte buffer.
  const char* cut = CDSCONV_addLanguage(std::string(300, 'q').c_str());
  ASSERT_NE(cut, nullptr);
  // Only the language name is cut, to 99 characters and a terminator. The extension is added
  // afterwards and is complete.
  EXPECT_EQ(std::string(cut), std::string(99, 'q') + ".csv");
}

// Each language is a CSV and one more pass over every language file: a file whose
// text names 3,000 languages cost 3,000 passes over itself. 100 are kept, said once.
TEST_F(CdsLanguage, AtMostAHundredLanguagesAreKept) {
  // Names run from l0 to l2999, so the hundredth kept language is l99 and l100 is the first one
  // left out.
  std::string text = "<dynamic-text><text prefix=\"a\" id=\"1\">";
  for (int i = 0; i < 3000; ++i) text += "<l" + std::to_string(i) + ">x</l" + std::to_string(i) + ">";
  // The second text uses a language that was kept, to show that later texts are still converted
  // once the limit is reached.
  ramWrite("texts.xml", text + "</text><text prefix=\"b\" id=\"2\"><l0>y</l0></text></dynamic-text>");
  CDSCONV_addLanguageFile("texts.xml");
  CDSCONV_convertLanguages();
  const std::vector<std::string> kept = languages();
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.back(), "l99.csv");
  EXPECT_EQ(ram("l0.csv"), kBom + "A.1;x\nA;x\nB.2;y\nB;y\n");
  EXPECT_EQ(ram("l100.csv"), "(none)");
  const std::string full = "CoDeSys: more than 100 languages, 'l100.csv' and any further ones left out\n";
  // 2,900 languages are dropped but the line appears once, naming the first of them.
  EXPECT_EQ(lvtest::timesLogged(env.log(), full), 1u) << env.log();
}

// Only deutsch.csv is blocked. It keeps its old content while english.csv is still written in
// full.
TEST_F(CdsLanguage, ACsvThatCannotBeCreatedWritesNothing) {
  ramWrite("texts.xml", kLanguageXml);
  ramWrite("deutsch.csv", "old");
  FileHandle reader = RD_open("deutsch.csv", "rb", 1);  // an open reader keeps the file from being rewritten
  ASSERT_GE(reader, 0);
  CDSCONV_addLanguageFile("texts.xml");
  CDSCONV_convertLanguages();
  // Closed only after the conversion, since the open handle is what makes creating the file fail.
  FS_fileClose(reader);
  EXPECT_EQ(ram("deutsch.csv"), "old");
  EXPECT_EQ(ram("english.csv"), kBom + "ALM.3;line1\\nline2\nALM;line1\\nline2\nMAIN.1;Pump\nMAIN;Pump\n");
  EXPECT_NE(env.log().find("CoDeSys: cannot create language file deutsch.csv"), std::string::npos);
}

// Numbered lines name the languages and each bracketed section fills one CSV. Keys are
// upper-cased, the doubled single quotes around a value are removed and $N becomes a backslash and
// an n. The second English section adds to the first, and the rows of the refused section go
// nowhere.
TEST_F(CdsLanguage, AnIniLanguageFileBecomesOneCsvPerSection) {
  ramWrite("lang.txt",
           "1 English\n2 Deutsch\n[English]\nPump=''Pump$Nrunning''\nsize=Size\n"
           "[Deutsch]\nPump=Pumpe\n[../evil]\nx=y\n[English]\nLast=last\n");
  CDSCONV_setIniLanguageFile("lang.txt");
  CDSCONV_setIniLanguageFile("other.txt");
  EXPECT_STREQ(CDSCONV_session()->iniLanguageFile, "lang.txt") << "set once per session";
  CDSCONV_convertLanguages();
  EXPECT_EQ(languages(), (std::vector<std::string>{"english.csv", "deutsch.csv"}));
  EXPECT_EQ(ram("english.csv"), kBom + "PUMP;Pump\\nrunning\nSIZE;Size\nLAST;last\n");
  EXPECT_EQ(ram("deutsch.csv"), kBom + kGermanRows + "PUMP;Pumpe\n");
  EXPECT_NE(env.log().find("refused file name '../evil.csv'"), std::string::npos);
  EXPECT_EQ(CDSCONV_session()->languageCsvWritten, 1);
}

// Both short codes and longer names are recognised, such as D and German_x. A shared first letter
// is not enough: dk gets no German rows and e no Spanish ones.
TEST_F(CdsLanguage, BuiltInRowsFollowTheLanguageName) {
  const struct {
    const char* language;
    const char* firstRow;
  } cases[] = {{"D", "LANG_SYMB;DE\n"},         {"German_x", "LANG_SYMB;DE\n"},  {"fr", "LANG_SYMB;FR\n"},
               {"Francais", "LANG_SYMB;FR\n"},  {"spanish", "LANG_SYMB;ES\n"},   {"es", "LANG_SYMB;ES\n"},
               {"ita", "LANG_SYMB;IT\n"},       {"italiano", "LANG_SYMB;IT\n"},  {"english", ""},
               {"dk", ""},                      {"e", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    ASSERT_EQ(CDSCONV_openLanguageCsv("rows.csv"), 1);
    CDSCONV_writeBuiltInLanguageRows(c.language);
    CDSCONV_openLanguageCsv(nullptr);  // finishes the CSV
    // Compares only the start of the file, up to the end of the first built-in row.
    EXPECT_EQ(ram("rows.csv").substr(0, kBom.size() + std::strlen(c.firstRow)), kBom + c.firstRow);
    // For an empty expected row the comparison above checks just the byte order mark, so this one
    // makes sure that nothing follows it.
    if (c.firstRow[0] == '\0') {
      EXPECT_EQ(ram("rows.csv"), kBom);
    }
  }
}

TEST_F(CdsLanguage, KnownLanguagesAndTheDefault) {
  EXPECT_EQ(CDSCONV_currentLanguageCsv(), nullptr);
  // -1 stands for a name that is not in the list. Found names count from 0.
  EXPECT_EQ(CDSCONV_languageIndex("english.csv"), -1);
  CDSCONV_addLanguage("English");
  CDSCONV_addLanguage("Deutsch");
  EXPECT_STREQ(CDSCONV_addLanguage("ENGLISH"), "english.csv") << "known languages are not added twice";
  EXPECT_EQ(CDSCONV_languageIndex("deutsch.csv"), 1);
  EXPECT_EQ(CDSCONV_languageIndex("Deutsch.csv"), -1) << "exact comparison";
  EXPECT_EQ(CDSCONV_languageIndex(""), -1);
  EXPECT_EQ(CDSCONV_isKnownLanguage("DEUTSCH.CSV"), 1);
  EXPECT_EQ(CDSCONV_isKnownLanguage("french.csv"), 0);
  EXPECT_STREQ(CDSCONV_currentLanguageCsv(), "english.csv") << "without a default the first language";
  CDSCONV_setDefaultLanguage("French");
  EXPECT_STREQ(CDSCONV_currentLanguageCsv(), "english.csv") << "an unknown default is not taken";
  // A new session empties the list and the default, so the languages have to be added again before
  // the default can be set.
  CDSCONV_createSession();
  CDSCONV_addLanguage("English");
  CDSCONV_addLanguage("Deutsch");
  CDSCONV_setDefaultLanguage("DEUTSCH");
  // English is known as well, so keeping deutsch.csv shows that the first accepted default stays.
  CDSCONV_setDefaultLanguage("English");
  EXPECT_STREQ(CDSCONV_currentLanguageCsv(), "deutsch.csv") << "the default is set once per session";
}

// The folder is dropped and anything after .xml is cut off, so texts.xml?v=2 gives texts.xml. The
// case is kept here; CDSCONV_addLanguageFile lower-cases the name before storing it.
TEST_F(CdsLanguage, LanguageFileBaseNames) {
  const struct {
    const char* name;
    const char* base;
  } cases[] = {{"lang.xml", "lang.xml"},
               {"C:\\project\\Lang.XML", "Lang.XML"},
               {"texts.xml.bak", "texts.xml"},
               {"dir\\texts.xml?v=2", "texts.xml"},
               {"lang.txt", nullptr},
               {"xml", nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char buffer[64];
    // The function gets a writable copy, because it shortens names and a string literal must not
    // be modified.
    STR_copy(buffer, c.name, sizeof buffer);
    const char* base = CDSCONV_languageFileBaseName(buffer);
    if (c.base == nullptr) {
      EXPECT_EQ(base, nullptr);
    } else {
      EXPECT_STREQ(base, c.base);
    }
  }
  // 0 reports a name that is not an XML file, and nothing is added: B.xml below becomes the head
  // of the list.
  EXPECT_EQ(CDSCONV_addLanguageFile("lang.txt"), 0);
  EXPECT_EQ(CDSCONV_addLanguageFile("a\\B.xml"), 1);
  EXPECT_STREQ(CDSCONV_session()->languageFiles.head->data, "b.xml");
}

}  // namespace
