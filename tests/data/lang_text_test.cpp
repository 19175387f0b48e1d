/*
 * Loads small CSV files through LANG_loadCsv and checks what LANG_getText returns for their names,
 * along with the return codes and the log. The fixture points the HMI folder at the test's own
 * directory, so relative file names resolve there, and it resets the table and the formatter
 * before and after each test because both outlive a test. Other tests work on the memory beneath
 * the table, whose size comes from cfg.mem_lrheap_kb. Settings in cfg have to be in place before
 * the load or reset that reads them.
 */
#include "data/lang_text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "core/heap.h"
#include "core/log.h"
#include "core/xml_reader.h"
#include "data/fmt_display.h"
#include "data/sys_wiring.h"
#include "data_fixture.h"

namespace {

// Bit in cfg.optionBits that selects the format with comments and quoted values. Without it quotes
// are ordinary characters of the value.
constexpr uint32_t CSV_VERSION_1 = 0x10000;

class LangTextTest : public datatest::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    OS_setHmiPath(dir.path().c_str());
    LANG_resetAll();
    FMT_reset();
    SYSCO_registerHooks();
  }
  void TearDown() override {
    LANG_resetAll();
    FMT_reset();
    DataTest::TearDown();
  }
  std::string write(const std::string& name, const std::string& content) {
    lvtest::writeFile(dir.file(name), content);
    return name;
  }
  static std::string text(const char* name) {
    // A missing name gives a null pointer, which must not reach the std::string constructor. The
    // marker also keeps a missing entry apart from an empty text.
    const char* t = LANG_getText(name);
    return t != nullptr ? t : "<none>";
  }
  // Times the text was logged, repeats the log counted included.
  int count(const std::string& what) {
    LOG_close();  // tells the counts of repeated lines; the next line opens the log again
    return static_cast<int>(lvtest::timesLogged(logText(), what));
  }
};

TEST_F(LangTextTest, PlainFileLoadsLaterLinesWinAndLayoutComesFromPmAm) {
  // In the plain format the value is everything after the first semicolon, so Quote keeps its
  // quotes and the second semicolon. The lines without a name or a separator do not make the load
  // fail.
  write("texts.csv", "Start;Begin\nStart;Go\n;nameless\nno separator\nPM_AM;7\nQuote;\"as is\";x\n");
  EXPECT_EQ(LANG_loadCsv("texts.csv"), 0);
  EXPECT_EQ(text("Start"), "Go");
  EXPECT_EQ(text("Quote"), "\"as is\";x");
  EXPECT_EQ(text("no separator"), "<none>");
  EXPECT_EQ(SV_dateTimeLayout(), 7);

  // The next file replaces everything, and a file without PM_AM sets layout 0.
  write("other.csv", "Other;1\n");
  EXPECT_EQ(LANG_loadCsv("other.csv"), 0);
  EXPECT_EQ(text("Start"), "<none>");
  EXPECT_EQ(SV_dateTimeLayout(), 0);
}

TEST_F(LangTextTest, VersionOneFilesHaveCommentsAndQuotedValues) {
  cfg.optionBits = CSV_VERSION_1;
  // UTF-8 files carry a byte-order mark; without one the text is read in the code page.
  write("v1.csv",
        "\xEF\xBB\xBF#!--A;comment\n"
        "A;\"one; two\"\n"
        "B;\"say \"\"hi\"\"\";ignored\n"
        "C;\"first\n"
        "second\"\n"
        "D;plain;rest\n"
        "E;\"ü\"\n");
  EXPECT_EQ(LANG_loadCsv("v1.csv"), 0);
  // A keeps the semicolon inside its quotes. In B a doubled quote becomes one and the field after
  // the closing quote is dropped. C runs over the line break, and the unquoted D ends at its
  // second semicolon.
  EXPECT_EQ(text("A"), "one; two");
  EXPECT_EQ(text("B"), "say \"hi\"");
  EXPECT_EQ(text("C"), "first\nsecond");
  EXPECT_EQ(text("D"), "plain");
  EXPECT_EQ(text("E"), "ü");
  EXPECT_EQ(text("#!--A"), "<none>");
}

TEST_F(LangTextTest, AnUnclosedQuoteEndsWithTheFile) {
  cfg.optionBits = CSV_VERSION_1;
  write("open.csv", "A;\"never closed\nB;x");
  EXPECT_EQ(LANG_loadCsv("open.csv"), 0);
  EXPECT_EQ(text("A"), "never closed\nB;x");
  EXPECT_EQ(text("B"), "<none>");
}

TEST_F(LangTextTest, LanguageSymbolFollowsTheFileName) {
  // Only the symbol EN is replaced, and only for the bare names de.csv, fr.csv and es.csv. A path
  // such as lang/de.csv keeps EN, and a file that says IT keeps IT.
  struct Case {
    const char* file;
    const char* symbolLine;
    const char* expected;
  } const cases[] = {
      {"de.csv", "LANG_SYMB;EN\n", "DE"},
      {"fr.csv", "LANG_SYMB;EN\n", "FR"},
      {"es.csv", "LANG_SYMB;EN\n", "ES"},
      {"it.csv", "LANG_SYMB;EN\n", "EN"},
      {"lang/de.csv", "LANG_SYMB;EN\n", "EN"},
      {"de.csv", "LANG_SYMB;IT\n", "IT"},
      {"en.csv", "LANG_SYMB;EN\n", "EN"},
  };
  std::filesystem::create_directories(dir.file("lang"));
  for (const Case& c : cases) {
    write(c.file, c.symbolLine);
    EXPECT_EQ(LANG_loadCsv(c.file), 0);
    EXPECT_EQ(text("LANG_SYMB"), c.expected) << c.file << " " << c.symbolLine;
  }
}

TEST_F(LangTextTest, AMissingFileEmptiesTheTableAndIsReportedWhenNamed) {
  write("texts.csv", "A;1\n");
  ASSERT_EQ(LANG_loadCsv("texts.csv"), 0);
  EXPECT_EQ(LANG_loadCsv("missing.csv"), -1);
  EXPECT_EQ(text("A"), "<none>");
  EXPECT_EQ(count("File not found: missing.csv"), 1);
  EXPECT_EQ(LANG_loadCsv(""), -1);
  // Still the one report from missing.csv: the empty name fails with -1 but logs nothing.
  EXPECT_EQ(count("File not found:"), 1);
}

// "@LANGUAGE" is written by pages and, in converted projects, by the controller:
// the table it names is one of the project's files, never one outside its folder.
TEST_F(LangTextTest, ATableOutsideTheProjectFolderIsRefused) {
  // The project folder is moved one level down, so that secret.csv exists and can be read just
  // outside it. A refusal then cannot be mistaken for a missing file.
  std::filesystem::create_directories(dir.file("hmi"));
  OS_setHmiPath(dir.file("hmi").c_str());
  write("hmi/texts.csv", "A;project\n");
  write("secret.csv", "A;secret\n");
  const std::string cases[] = {"../secret.csv", "..\\secret.csv", "file://" + dir.file("secret.csv"),
                               "file://file://" + dir.file("secret.csv")};
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    // Loaded afresh for each name, so that the empty table afterwards is the work of the refused
    // load.
    ASSERT_EQ(LANG_loadCsv("texts.csv"), 0);
    EXPECT_EQ(LANG_loadCsv(name.c_str()), -1);
    EXPECT_EQ(text("A"), "<none>");
  }
  EXPECT_EQ(count("File name refused, not one of the project's files: "), 4);
  EXPECT_EQ(LANG_loadCsv(("file://" + dir.file("hmi/texts.csv")).c_str()), 0);
  EXPECT_EQ(text("A"), "project");
}

TEST_F(LangTextTest, EntryMessagesOfTheLanguageAreInstalled) {
  write("fr.csv", "LANG_SYMB;fr\nInvalid entry!;Mon texte\n");
  ASSERT_EQ(LANG_loadCsv("fr.csv"), 0);
  // The file's own text wins over the built-in French one, while messages the file lacks are
  // filled in for the symbol fr.
  EXPECT_EQ(text("Invalid entry!"), "Mon texte");
  EXPECT_EQ(text("File not found:"), "Fichier non trouvé:");
  EXPECT_STREQ(FMT_hooks().translate("Value is out of range!"), "La valeur est en dehors des limites établies !");
  EXPECT_STREQ(FMT_hooks().translate("untranslated"), "untranslated");
}

TEST_F(LangTextTest, HeapSizeFollowsTheSetting) {
  struct Case {
    uint32_t kb;
    uint32_t bytes;
  } const cases[] = {{0, 2048 * 1024}, {1, 9 * 1024}, {5, 9 * 1024}, {9, 9 * 1024}, {10, 10 * 1024}, {300, 300 * 1024}};
  // 0 stands for the default of 2048 KB, and 1 to 8 are raised to the minimum of 9 KB.
  for (const Case& c : cases) EXPECT_EQ(LANG_heapSizeFor(c.kb), c.bytes) << c.kb;
  cfg.mem_lrheap_kb = 5;
  LANG_resetHeap();
  EXPECT_EQ(MU_getHeapSize(7), 9u * 1024);
}

TEST_F(LangTextTest, ASmallHeapReportsExhaustionOncePerReset) {
  cfg.mem_lrheap_kb = 5;
  std::string lines;
  for (int i = 0; i < 200; ++i) lines += "Name" + std::to_string(i) + ";Text number " + std::to_string(i) + "\n";
  write("big.csv", lines);
  // The table alone does not fit in 9 KB: the first line fails and stops the reading.
  EXPECT_EQ(LANG_loadCsv("big.csv"), -2);
  EXPECT_EQ(LANG_alloc(16 * 1024), nullptr);
  EXPECT_EQ(LANG_addText("more", "text"), -2);
  const std::string message = "Out of memory in language resource, increase <mem_lrheap_kb>";
  // Three requests have failed by now, the load, the 16 KB block and the added text, but only the
  // first is logged.
  EXPECT_EQ(count(message), 1);

  LANG_resetHeap();
  // 16 KB exceeds the whole 9 KB heap, so this fails even right after a reset.
  EXPECT_EQ(LANG_alloc(16 * 1024), nullptr);
  EXPECT_EQ(LANG_alloc(16 * 1024), nullptr);
  EXPECT_EQ(count(message), 2);

  // A clear of heap 2 re-arms the report as well.
  MU_clearHeap2();
  EXPECT_EQ(LANG_alloc(16 * 1024), nullptr);
  EXPECT_EQ(count(message), 3);
  EXPECT_GT(MU_getHeapUsed(7), 0u);
  EXPECT_LE(MU_getHeapUsed(7), 9u * 1024);
}

TEST_F(LangTextTest, MemoryIsZeroedAlignedAndGoneAtEachReset) {
  cfg.mem_lrheap_kb = 64;
  auto* a = static_cast<uint8_t*>(LANG_alloc(3));
  auto* b = static_cast<uint8_t*>(LANG_alloc(5));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 8, 0u);
  // Sizes are rounded up to 8, so the 3-byte block is followed by the next one 8 bytes on.
  EXPECT_EQ(b - a, 8);
  // Dirties the block, so that the zero read after the reset proves the memory was cleared again.
  std::memset(a, 0xAB, 3);
  LANG_resetHeap();
  auto* again = static_cast<uint8_t*>(LANG_alloc(3));
  EXPECT_EQ(again, a);
  EXPECT_EQ(again[0], 0);
  EXPECT_EQ(LANG_heapUsed(), 8u);
}

TEST_F(LangTextTest, TheScratchBlockIsTheXmlReadersOncePerReset) {
  cfg.mem_lrheap_kb = 64;
  char* block = XML_hooks().scratchBlock();
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(XML_hooks().scratchBlock(), block);
  // The second request returned the same block without using more of the heap.
  EXPECT_EQ(LANG_heapUsed(), static_cast<uint32_t>(LANG_SCRATCH_SIZE));
  write("texts.csv", "A;1\n");
  ASSERT_EQ(LANG_loadCsv("texts.csv"), -2);  // 64 KB cannot hold the 20000 buckets
  char* fresh = LANG_scratchBlock();
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(LANG_scratchBlock(), fresh);
}

TEST_F(LangTextTest, AddingIfAbsentKeepsTheFirstText) {
  EXPECT_EQ(LANG_addText("", "x"), 0);
  EXPECT_EQ(LANG_addText("k", "first"), 0);
  EXPECT_EQ(LANG_addTextIfAbsent("k", "second"), -1);
  EXPECT_EQ(LANG_addTextIfAbsent("j", "other"), 0);
  EXPECT_EQ(text("k"), "first");
  EXPECT_EQ(text("j"), "other");
}

TEST_F(LangTextTest, TraceShowsAdditions) {
  traceFlags = trace::TagTableAdd;
  EXPECT_EQ(LANG_addText("Key", "Value"), 0);
  // The number in brackets is the length of the value, 5 for "Value".
  EXPECT_EQ(count(" Add LR \"Key\"=[5]\"Value\""), 1);
}

}  // namespace
