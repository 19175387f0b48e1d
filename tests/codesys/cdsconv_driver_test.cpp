// The converter's driver with recording parse passes: the page cache and the jump
// parameters, the failures, compressed projects, the start language, the forced
// pages and the hooks after a page opened or a system variable was read.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdsconv_test_support.h"
#include "core/xml_reader.h"
#include "data/co_store.h"
#include "page/html_page.h"
#include "page/object_table.h"
#include "page/teq_reader.h"

namespace {

// Puts recording functions in place of the converter's parse passes, so that the list of start
// tags shows whether a page was parsed, by which pass and in which order. The page pass also
// writes a header, which gives the driver a real page to cache and reopen. CdsDriver renews the
// stores, installs the passes and creates a session; the tests then write XML files, call
// convert() and look at the answer, the rewritten name, the log and the variables. The recording
// lists are globals shared by the tests and have to be cleared before use.
std::vector<std::string> passes;

// The page pass writes a page header when the root element starts.
void pageStart(XmlReader*, const char* tag) {
  passes.push_back(std::string("0<") + tag);
  // The tag text arrives with its attributes, as in the recorded element entries, so only the 13
  // characters of the name are compared. The elements inside write nothing.
  if (std::strncmp(tag, "visualisation", 13) != 0) return;
  TeqPageHeader h{};
  h.pageWidth = 320, h.pageHeight = 240;
  std::strcpy(h.fontName, "Arial");
  CODESYSTEQWRITER_emitTeqHeader(&h);
}
void preparseStart(XmlReader*, const char* tag) { passes.push_back(std::string("3<") + tag); }

// An ASSERT here leaves only this helper, not the calling test. Entry names are stored as given,
// which lets a test mix upper and lower case.
void writeZip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  zipFile zf = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
  ASSERT_NE(zf, nullptr);
  for (const auto& [name, data] : entries) {
    zip_fileinfo info{};
    ASSERT_EQ(zipOpenNewFileInZip(zf, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                  Z_DEFAULT_COMPRESSION),
              ZIP_OK);
    ASSERT_EQ(zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
    ASSERT_EQ(zipCloseFileInZip(zf), ZIP_OK);
  }
  // Closing writes the archive's directory; without it the file cannot be read as a zip.
  ASSERT_EQ(zipClose(zf, nullptr), ZIP_OK);
}

// The root and one element give two start tags per pass, so a complete conversion records four
// entries.
constexpr const char* kVisu = "<?xml version=\"1.0\"?><visualisation><element type=\"simple\"/></visualisation>";

class CdsDriver : public ::testing::Test {
 protected:
  // The stores are renewed first and the session is created last, on top of them. Passes 0 and 3
  // record only start tags; their other two callbacks stay empty.
  void SetUp() override {
    CO_resetStore();
    CO_initStore();
    HTML_reset();
    passes.clear();
    CDSCONV_parseModes()[0] = {pageStart, nullptr, nullptr};
    CDSCONV_parseModes()[3] = {preparseStart, nullptr, nullptr};
    CDSCONV_createSession();
    ASSERT_NE(CDSCONV_session(), nullptr);
  }
  void TearDown() override {
    CO_resetStore();
    HTML_reset();
    // The forced-page test changes the target kind; resetting it here also works when that test
    // ends early.
    VM_state().targetKind = 0;
  }
  // The converter writes the resulting page name back into the buffer, so the argument is copied.
  // With its closing zero a name must fit into 64 bytes. The name is handed out on failure as
  // well.
  int32_t convert(const char* page, std::string* name = nullptr) {
    char buffer[64];
    std::strcpy(buffer, page);
    int32_t rc = CDSCONV_convertPage(buffer, sizeof buffer);
    if (name != nullptr) *name = buffer;
    return rc;
  }
  cdstest::CdsEnv env;
};

TEST_F(CdsDriver, ASecondOpenHitsTheCacheUnlessJumpParametersAreSet) {
  env.write("main.xml", kVisu);
  std::string name;
  EXPECT_EQ(convert("Main", &name), 0);
  EXPECT_EQ(name, "main.teq");
  // Pass 3 goes through the whole file before the page pass starts.
  EXPECT_EQ(passes, (std::vector<std::string>{"3<visualisation", "3<element type=\"simple\"/", "0<visualisation",
                                              "0<element type=\"simple\"/"}));
  EXPECT_TRUE(RD_exists("main.teq"));
  EXPECT_EQ(CDSCONV_buffers(), nullptr);  // forgotten after the conversion
  passes.clear();
  // Case and extension do not matter: Main and MAIN.TEQ both lead to main.teq, and the empty list
  // proves that nothing was parsed again.
  EXPECT_EQ(convert("MAIN.TEQ", &name), 0);
  EXPECT_EQ(name, "main.teq");
  EXPECT_TRUE(passes.empty());

  CO_setValue("$BS512_viewjumpparams", "x=1");
  // With jump parameters set neither call uses the cache: two conversions of four tags make the 8.
  EXPECT_EQ(convert("main"), 0);
  EXPECT_EQ(convert("main"), 0);
  EXPECT_EQ(passes.size(), 8u);
  // The converted page reads back.
  int32_t h = RD_openForRead("main.teq");
  ASSERT_GE(h, 0);
  std::vector<uint8_t> bytes(static_cast<size_t>(RD_handleSize(h)));
  RD_read(h, bytes.data(), static_cast<int32_t>(bytes.size()));
  RD_closeHandle(h);
  EXPECT_EQ(bytes.front(), 105);
}

TEST_F(CdsDriver, FailuresReportAndAnswer) {
  std::string name;
  EXPECT_EQ(convert("Missing", &name), 404);
  EXPECT_EQ(name, "missing.teq");
  EXPECT_NE(env.log().find("Error while parsing CoDeSys file.\n  - File not found: missing.xml\n"),
            std::string::npos);
  CDSCONV_setFlags(CDS_FLAG_COMPRESSED);
  // With the compressed flag the same answer comes with another message, and the failed conversion
  // leaves no page behind.
  EXPECT_EQ(convert("Packed", &name), 404);
  EXPECT_EQ(name, "packed.teq");
  EXPECT_NE(env.log().find("Error while parsing CoDeSys file.\n  - Compressed file not found: packed.xml\n"),
            std::string::npos);
  EXPECT_FALSE(RD_exists("packed.teq"));
}

TEST_F(CdsDriver, AHeapTooSmallForTheWorkBuffers) {
  env.write("main.xml", kVisu);
  // The store is dropped before the heaps are rebuilt, then store and session are set up anew on
  // them. The end of the test repeats this with the size back at 0, so later tests get the usual
  // heaps.
  CO_resetStore();
  cfg.mem_heap3_kb = 16;
  MU_resetAll();  // the heaps anew, the small heap 3 among them
  CO_initStore();
  CDSCONV_createSession();
  std::string name;
  EXPECT_EQ(convert("main", &name), -2);
  EXPECT_EQ(name, "main.teq");
  // The failure comes before the first pass starts.
  EXPECT_TRUE(passes.empty());
  CO_resetStore();
  CDSCONV_reset();
  cfg.mem_heap3_kb = 0;
  MU_resetAll();
  CO_initStore();
}

TEST_F(CdsDriver, ACompressedProjectIsFetchedFromItsArchive) {
  // For main.xml the driver looks for main_xml.zip: the dot becomes an underscore and .zip is
  // added.
  writeZip(env.file("main_xml.zip"), {{"Main.xml", kVisu}, {"Pump.bmp", "BM"}});
  CDSCONV_setFlags(CDS_FLAG_COMPRESSED);
  EXPECT_EQ(convert("Main"), 0);
  EXPECT_EQ(passes.size(), 4u);
  EXPECT_TRUE(RD_exists("pump.bmp"));    // every entry, lower case
  EXPECT_FALSE(RD_exists("main.xml"));   // the visualization goes after its conversion
  EXPECT_FALSE(RD_exists("main_xml.zip"));
  EXPECT_NE(env.log().find(" Decompress 2 files\n"), std::string::npos);
  // Names that cannot hold a three-letter extension are refused.
  EXPECT_EQ(CDSCONV_fetchCompressedFile(".xml"), 0);
  EXPECT_EQ(CDSCONV_fetchCompressedFile("x"), 0);
  EXPECT_NE(env.log().find("name without an extension refused: x\n"), std::string::npos);
}

// The session's list points to these nodes, so they are globals. The tests link english to deutsch
// themselves, and the cast only satisfies the field's type.
CdsTextNode english{const_cast<char*>("english.csv"), nullptr};
CdsTextNode deutsch{const_cast<char*>("deutsch.csv"), nullptr};

TEST_F(CdsDriver, TheStartLanguageFallsBackToTheDefault) {
  env.write("main.xml", kVisu);
  // The index is the position in the list, english 0 and deutsch 1. An unknown stored language
  // falls back to the default, compared without case, then to the first language; with an empty
  // list both variables stay empty.
  const struct {
    const char* name;
    const char* stored;
    const char* defaultFile;
    bool languages;
    const char* language;
    const char* index;
  } cases[] = {{"stored language", "english.csv", "deutsch.csv", true, "english.csv", "0"},
               {"unknown stored, default named", "klingon.csv", "DEUTSCH.CSV", true, "deutsch.csv", "1"},
               {"unknown stored, no default", "klingon.csv", "french.csv", true, "english.csv", "0"},
               {"no languages", "english.csv", "deutsch.csv", false, "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The start language is applied once per session, so each case needs a new one.
    CDSCONV_createSession();
    CdsSession* s = CDSCONV_session();
    english.next = &deutsch;
    if (c.languages) s->languages = {2, &english, &deutsch};
    s->defaultLanguageFile = const_cast<char*>(c.defaultFile);
    CO_setValue("LV_PERCO_19", c.stored);
    CO_setValue("@LANGUAGE", "");
    CO_setValue("$BS12_tmpLanguageIndex", "");
    // main.teq exists from the first case on; the jump parameters keep the cache from answering
    // for it.
    CO_setValue("$BS512_viewjumpparams", "1");
    EXPECT_EQ(convert("main"), 0);
    EXPECT_STREQ(CO_getValue("@LANGUAGE"), c.language);
    EXPECT_STREQ(CO_getValue("$BS12_tmpLanguageIndex"), c.index);
    EXPECT_EQ(s->startLanguageApplied, 1);
    // Once per session.
    CO_setValue("@LANGUAGE", "");
    // The variable was emptied by hand and stays empty, since the session has already applied its
    // start language.
    EXPECT_EQ(convert("main"), 0);
    EXPECT_STREQ(CO_getValue("@LANGUAGE"), "");
  }
}

std::vector<std::string> forced;

TEST_F(CdsDriver, ForcedPagesAreConvertedAndLoaded) {
  VM_state().targetKind = 2;
  VM_hooks().convertCodesysPage = CDSCONV_convertPage;
  // The hook is a lambda without captures, so it records into a global list.
  CDSCONV_hooks().forcedPageLoaded = [] { forced.push_back(TEQ_reader().pageName); };
  for (const char* page : {"a.xml", "b.xml", "c.xml"}) env.write(page, kVisu);
  // Names are trimmed, put in lower case and loaded in list order, and empty entries are passed
  // over. A name that is too long costs only itself: b after it is still loaded.
  const struct {
    const char* list;
    std::vector<std::string> loaded;
  } cases[] = {{"A, b", {"a.teq", "b.teq"}},
               {"a,b,", {"a.teq", "b.teq"}},
               {" c ,, a", {"c.teq", "a.teq"}},
               {"averyveryverylongvisualization,b", {"b.teq"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    // The reset removes the list of the previous case; lookups have to be enabled again after it.
    HTML_reset();
    HTML_state().lookupsEnabled = 1;
    HTML_addTag("FORCEDLOAD", c.list);
    forced.clear();
    CDSCONV_forceLoadPages();
    EXPECT_EQ(forced, c.loaded);
  }
  EXPECT_NE(env.log().find("FORCEDLOAD: name too long, skipped: averyveryverylongvisualization\n"),
            std::string::npos);
  HTML_reset();
  HTML_state().lookupsEnabled = 1;
  forced.clear();
  CDSCONV_forceLoadPages();
  EXPECT_TRUE(forced.empty());
  VM_resetHooks();
}

// Holds registered names and the OPC mark in one list, which makes their order visible.
std::vector<std::string> registered;

TEST_F(CdsDriver, OpenedPagesAndSystemVariables) {
  CdsConvHooks& h = CDSCONV_hooks();
  h.registerVariable = [](const char* name) { registered.push_back(name); };
  h.currentVisuVariable = [] { return "plc_prg.visu"; };
  h.readOpcLists = [] { registered.push_back("OPC"); };
  registered.clear();
  // Without the two flags nothing is registered.
  CDSCONV_onPageOpened();
  EXPECT_TRUE(registered.empty());
  CDSCONV_setFlags(CDS_FLAG_CURRENT_VISU | CDS_FLAG_CURRENT_LANGUAGE);
  PPO_link().serverLetter = 'g';
  CDSCONV_onPageOpened();
  EXPECT_EQ(registered, (std::vector<std::string>{"plc_prg.visu", "currentlanguage", "OPC"}));

  CdsSession* s = CDSCONV_session();
  english.next = &deutsch;
  s->languages = {2, &english, &deutsch};
  // A writable buffer, because the handler may replace the value in place, as it does below with
  // the client id 42.
  char value[32] = "deutsch";
  CO_setValue("$BS12_HideChangeLangDlg", "1");
  // The controller sends the bare name; it is matched to deutsch.csv, the second entry, hence
  // index 1.
  CDSCONV_onSystemVariableRead("currentlanguage", value, sizeof value);
  EXPECT_STREQ(CO_getValue("@LANGUAGE"), "deutsch.csv");
  EXPECT_STREQ(CO_getValue("$BS12_tmpLanguageIndex"), "1");
  s->clientId = 42;
  std::strcpy(value, "7");
  CDSCONV_onSystemVariableRead("currentclientid", value, sizeof value);
  EXPECT_STREQ(value, "7");  // without the write-access lock the value stays
  CDSCONV_setFlags(CDS_FLAG_WRITE_ACCESS_LOCK);
  CDSCONV_onSystemVariableRead("currentclientid", value, sizeof value);
  EXPECT_STREQ(value, "42");
}

TEST_F(CdsDriver, ProjectStartAndDownloadId) {
  // Without the file the id is 0.
  EXPECT_EQ(CDSCONV_readDownloadId(), 0);
  env.write("visu_ini.xml", "<visu-ini-file><download-id>1234</download-id></visu-ini-file>");
  EXPECT_EQ(CDSCONV_readDownloadId(), 1234);
  CDSCONV_parseModes()[2] = {[](XmlReader*, const char* tag) { passes.push_back(std::string("2<") + tag); },
                             nullptr, nullptr};
  RD_reset();
  EXPECT_EQ(CDSCONV_loadProject(), 0);
  EXPECT_EQ(passes, (std::vector<std::string>{"2<visu-ini-file", "2<download-id"}));
  EXPECT_EQ(CDSCONV_buffers(), nullptr);
  std::remove(env.file("visu_ini.xml").c_str());
  // A file that cannot be read does not change the answer 0; only the log tells.
  EXPECT_EQ(CDSCONV_loadProject(), 0);
  EXPECT_NE(env.log().find("Error while parsing visu_ini.xml.\n"), std::string::npos);
}

}  // namespace
