#include "data/perco.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "data/sys_wiring.h"
#include "data_fixture.h"
#include "support/full_disk.h"

namespace {

class PercoTest : public datatest::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    PCO_reset();
    SYSCO_registerHooks();
    std::strcpy(cfg.perco_file, "perco.xml");
  }
  void TearDown() override {
    PCO_reset();
    DataTest::TearDown();
  }
  std::string fileText() { return lvtest::readFile(dir.file("perco.xml")); }
  void clearStore() {
    CO_resetStore();
    CO_setValue("other", "x");  // starts the store again, which loads the file
  }
};

TEST_F(PercoTest, SavedFileHasTheFixedFormWithTwentyValues) {
  CO_setValue("LV_PERCO_0", "first");
  CO_setValue("LV_PERCO_19", "last");
  EXPECT_EQ(PCO_savePersistentCO(), 1);
  std::string expected =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<LumvuCo>\n"
      "<!--Persistent Containers \"LV_PERCO_n\" with n:[0..19] -->\n"
      "<size>20</size>\n"
      "<Values>\n"
      "<string>first</string>\n";
  for (int i = 1; i < 19; ++i) expected += "<string></string>\n";
  expected +=
      "<string>last</string>\n"
      "</Values>\n"
      "</LumvuCo>\n";
  EXPECT_EQ(fileText(), expected);
}

TEST_F(PercoTest, MarkupCharactersRoundTrip) {
  const char* values[] = {"a<b", "R&D", "x</string>y", "&lt;kept&gt;", "\"quoted\" 'too'", "two\nlines", "ünï"};
  for (int i = 0; i < 7; ++i) CO_setValue(("LV_PERCO_" + std::to_string(i)).c_str(), values[i]);
  ASSERT_EQ(PCO_savePersistentCO(), 1);
  EXPECT_EQ(fileText().find("</string>y"), std::string::npos);
  clearStore();
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(CO_getValue(("LV_PERCO_" + std::to_string(i)).c_str()), values[i]) << i;
}

TEST_F(PercoTest, OlderUnescapedFilesStillRead) {
  lvtest::writeFile(dir.file("perco.xml"),
                    "<?xml version=\"1.0\"?><LumvuCo><size>20</size><Values>"
                    "<string>a</string><string></string><string>c & d</string><string>5 > 4</string>"
                    "<string>unclosed<string>x</string></Values></LumvuCo>");
  CO_setValue("LV_PERCO_1", "kept");
  PCO_loadPersistentCO();
  EXPECT_STREQ(CO_getValue("LV_PERCO_0"), "a");
  EXPECT_STREQ(CO_getValue("LV_PERCO_1"), "kept");
  EXPECT_STREQ(CO_getValue("LV_PERCO_2"), "c & d");
  EXPECT_STREQ(CO_getValue("LV_PERCO_3"), "5 > 4");
  // "<string>unclosed<string>x</string>" is one item.
  EXPECT_STREQ(CO_getValue("LV_PERCO_4"), "unclosed<string>x");
}

TEST_F(PercoTest, FilesWithoutValuesOrNameAreLeftAlone) {
  lvtest::writeFile(dir.file("perco.xml"), "<LumvuCo><string>a</string></LumvuCo>");
  PCO_loadPersistentCO();
  EXPECT_STREQ(CO_getValue("LV_PERCO_0"), "");
  EXPECT_NE(logText().find("PCO_loadPersistentCO() failed,\n <Values> tag not found !"), std::string::npos);
  // A large file without its values (here 1 MB of another file's bytes) shows in the
  // log as an excerpt: the log keeps its room for the lines after it.
  const size_t before = logText().size();
  lvtest::writeFile(dir.file("perco.xml"), "<LumvuCo>" + std::string(1 << 20, '\x01'));
  PCO_loadPersistentCO();
  EXPECT_LT(logText().size(), before + 4096) << "the file's text as an excerpt";
  EXPECT_STREQ(CO_getValue("LV_PERCO_0"), "");

  cfg.perco_file[0] = '\0';
  EXPECT_EQ(PCO_savePersistentCO(), 0);
  std::strcpy(cfg.perco_file, "no/such/folder/perco.xml");
  EXPECT_EQ(PCO_savePersistentCO(), 0);
}

// A file the load could not read whole is kept beside it as "perco.xml.bad" when a
// save replaces it: the values it held are not lost under this run's.
TEST_F(PercoTest, AFileThatCouldNotBeReadIsKeptAsideBeforeASave) {
  const std::string sound = "<?xml version=\"1.0\"?><LumvuCo><Values><string>a</string></Values></LumvuCo>";
  struct Case {
    const char* what;
    std::string text;
    bool kept;
  };
  const Case cases[] = {
      {"without its values", "<LumvuCo><string>a</string></LumvuCo>", true},
      {"cut inside a value", "<LumvuCo><Values><string>a</string><string>recipe 7", true},
      {"NUL bytes of a power cut", std::string(4096, '\0'), true},
      {"larger than a file of them can be", "<LumvuCo><Values>" + std::string(5 << 20, ' '), true},
      {"whole", sound, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(dir.file("perco.xml.bad"));
    lvtest::writeFile(dir.file("perco.xml"), c.text);
    PCO_reset();
    PCO_loadPersistentCO();
    CO_setValue("LV_PERCO_5", "new");
    ASSERT_EQ(PCO_savePersistentCO(), 1) << logText();
    EXPECT_NE(fileText().find("<string>new</string>"), std::string::npos);
    EXPECT_EQ(lvtest::fileExists(dir.file("perco.xml.bad")), c.kept);
    if (c.kept) {
      EXPECT_TRUE(lvtest::readFile(dir.file("perco.xml.bad")) == c.text);
    }
    CO_setValue("LV_PERCO_5", "");
  }

  // The copy cannot be made: the file stays as it is, and the save is tried again.
  const std::string cut = "<LumvuCo><Values><string>a</string><string>rec";
  lvtest::writeFile(dir.file("perco.xml"), cut);
  std::filesystem::remove(dir.file("perco.xml.bad"));
  std::filesystem::create_directory(dir.file("perco.xml.bad"));
  PCO_reset();
  PCO_loadPersistentCO();
  CO_setValue("LV_PERCO_5", "new");
  EXPECT_EQ(PCO_savePersistentCO(), 0);
  EXPECT_EQ(fileText(), cut);
  std::filesystem::remove(dir.file("perco.xml.bad"));
  EXPECT_EQ(PCO_savePersistentCO(), 1);
  EXPECT_EQ(lvtest::readFile(dir.file("perco.xml.bad")), cut);
}

TEST_F(PercoTest, ASaveRequestIsServedOnce) {
  EXPECT_EQ(PCO_saveIfRequested(), 0);
  PCO_requestSave();
  EXPECT_EQ(PCO_saveIfRequested(), 1);
  EXPECT_TRUE(lvtest::fileExists(dir.file("perco.xml")));
  EXPECT_EQ(PCO_saveIfRequested(), 0);
}

// A save writes the file only when the values differ from those it last wrote: a
// value changed and back within a cycle asks for a save, and the file stays the
// very file it was (a save each cycle costs a write and two syncs).
TEST_F(PercoTest, OnlyChangedValuesAreWritten) {
  const auto fileNumber = [&] {
    struct stat info {};
    return ::stat(dir.file("perco.xml").c_str(), &info) == 0 ? info.st_ino : 0;
  };
  CO_setValue("LV_PERCO_3", "20.5");
  PCO_requestSave();
  ASSERT_EQ(PCO_saveIfRequested(), 1);
  const ino_t first = fileNumber();
  struct Case {
    const char* value;  // LV_PERCO_3 changed to "21" and then to this within one cycle
    bool written;
  } cases[] = {{"20.5", false}, {"21", true}, {"21", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const ino_t before = fileNumber();
    CO_setValue("LV_PERCO_3", c.value == std::string("21") ? "20.5" : "21");
    CO_setValue("LV_PERCO_3", c.value);
    PCO_requestSave();
    EXPECT_EQ(PCO_saveIfRequested(), 1);
    EXPECT_EQ(fileNumber() != before, c.written);
    EXPECT_NE(fileText().find(std::string("<string>") + c.value + "</string>"), std::string::npos);
  }
  EXPECT_NE(fileNumber(), first);
}

// A save that cannot be written whole (writes fail past 8 KB, as on a full disk)
// keeps the file as it was and the request with it: each cycle tries again, the
// operator hears of the first failure, the log of one a minute, and the first
// cycle with room writes the values, which a restart reads back.
TEST_F(PercoTest, AFailedSaveKeepsTheFileAndTheRequest) {
  CO_setValue("LV_PERCO_18", "stored");
  CO_setValue("LV_PERCO_19", "DE");
  ASSERT_EQ(PCO_savePersistentCO(), 1);
  const std::string saved = fileText();
  const std::string large(200, '&');  // 1 KB each once escaped
  const lvtest::ChildRun run = lvtest::runInChild([&] {
    for (int i = 0; i < 18; ++i) CO_setValue(("LV_PERCO_" + std::to_string(i)).c_str(), large.c_str());
    PCO_requestSave();
    {
      lvtest::FileSizeLimit limit(8192);
      for (int cycle = 0; cycle < 5; ++cycle) std::printf("%d", PCO_saveIfRequested());
      clock.advanceSeconds(61);
      std::printf("%d", PCO_saveIfRequested());
      std::printf(" kept:%d ", fileText() == saved ? 1 : 0);
    }
    std::printf("%d", PCO_saveIfRequested());
    std::printf("%d\n", PCO_saveIfRequested());
    LOG_flush();
    return 0;
  });
  EXPECT_EQ(run.output, "000000 kept:1 10\n");
  const std::string log = logText();
  size_t lines = 0;
  for (size_t at = 0; (at = log.find("Failed to save LV_PERCO file perco.xml", at)) != std::string::npos; ++at) ++lines;
  EXPECT_EQ(lines, 2u) << log;
  EXPECT_NE(log.find("Failed to save LV_PERCO file perco.xml (since 61 s)"), std::string::npos) << log;
  EXPECT_EQ(lvtest::entriesOf(dir.path()), (std::vector<std::string>{"data_log.txt", "perco.xml"}));
  clearStore();
  EXPECT_EQ(CO_getValue("LV_PERCO_0"), large);
  EXPECT_STREQ(CO_getValue("LV_PERCO_19"), "DE");
}

// Another instance holds the file (stopped in the middle of its save in place) as
// the store loads it: nothing is waited for, nothing is read, and no save puts this
// run's values over the file's meanwhile. Once the file is free, the cycle reads it
// (a value the run changed meanwhile is the newer one) and then saves.
TEST_F(PercoTest, AFileHeldByAnotherInstanceIsReadOnceFreeBeforeAnySave) {
  CO_setValue("LV_PERCO_0", "kept");
  CO_setValue("LV_PERCO_1", "also kept");
  ASSERT_EQ(PCO_savePersistentCO(), 1);
  const std::string stored = fileText();
  const int other = ::open(dir.file("perco.xml").c_str(), O_RDWR | O_CLOEXEC);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(other, F_OFD_SETLK, &lock), 0);
  clearStore();
  EXPECT_STREQ(CO_getValue("LV_PERCO_0"), "");
  CO_setValue("LV_PERCO_1", "changed");
  PCO_requestSave();
  EXPECT_EQ(PCO_saveIfRequested(), 0);
  EXPECT_EQ(PCO_saveIfRequested(), 0);
  EXPECT_EQ(fileText(), stored) << "the file's values are not replaced before they are read";
  ::close(other);
  EXPECT_EQ(PCO_saveIfRequested(), 1);
  EXPECT_STREQ(CO_getValue("LV_PERCO_0"), "kept");
  EXPECT_STREQ(CO_getValue("LV_PERCO_1"), "changed") << "changed since: the newer value";
  EXPECT_NE(fileText().find("<string>kept</string>\n<string>changed</string>\n"), std::string::npos) << fileText();
}

}  // namespace
