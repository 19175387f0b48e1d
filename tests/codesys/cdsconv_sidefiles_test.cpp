// The converter's side files as their readers meet them: "static.csv" loaded
// into the HTML-tag table, "webvisu.tcr" by the symbol-table loader, and the
// export files as the exact texts a page editor reads.
#include "codesys/cdsconv_sidefiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "cdsconv_test_support.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/linked_list.h"
#include "core/str.h"
#include "data/tcr_table.h"
#include "net/srvr_host.h"
#include "page/html_page.h"
#include "support/full_disk.h"

namespace {

// Stands in the session's alarm list as a plain pointer; the alarmText hook set in SetUp turns it
// back into this type, so nothing else may be put into that list here.
struct Definition {
  const char* group;
  int32_t alarmId, textId;
  const char* message;
};

class CdsSideFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The closing slash matters, since file names are appended to the folder directly.
    exportDir = env.dir() + "/";  // the symbol-table loader reads from here
    STR_copy(cfg.export_path, exportDir.c_str(), sizeof cfg.export_path);
    cfg.export_en = 1;
    CDSCONV_createSession();
    CDSCONV_wireSideFiles();
    HTML_reset();
    TCR_reset();
    TCR_setActive(1);
    CDSCONV_sideFileHooks().alarmText = [](const void* data, CdsStaticTagSource* out) {
      const auto* d = static_cast<const Definition*>(data);
      *out = {d->group, d->alarmId, d->textId, d->message};
      return true;
    };
  }
  void TearDown() override {
    // The list holds addresses of elements in a test's own vector, so it is emptied without a
    // function to free them. The session may be absent, hence the check.
    if (CdsSession* session = CDSCONV_session()) LL_clear(&session->alarmDefinitions, nullptr);
    CDSCONV_sideFileHooks() = saved;
    cfg.export_en = 0;
    cfg.export_path[0] = '\0';
    SRVR_setHostText(nullptr);
    OS_setPageFolder("");
    HTML_reset();
    TCR_reset();
  }
  std::string exported(const char* name) { return lvtest::readFile(exportDir + name); }
  bool exists(const char* name) {
    struct stat st{};
    return ::stat((exportDir + name).c_str(), &st) == 0;
  }
  // Reads a file from the RAM disk, not from the export folder. A file that cannot be opened gives
  // "(none)", so a test can tell it from an empty one.
  static std::string ram(const char* name) {
    FileHandle h = RD_open(name, "rb");
    if (h <= 0) return "(none)";
    std::string text;
    for (int32_t c; (c = FS_fileGetc(h)) >= 0;) text += static_cast<char>(c);
    FS_fileClose(h);
    return text;
  }
  // LL_append is given no size and can keep only the address, so the vector must not grow or go
  // away while the session uses the list.
  void define(std::vector<Definition>& list) {
    LinkedList& l = CDSCONV_session()->alarmDefinitions;
    LL_init(&l);
    for (Definition& d : list) LL_append(&l, &d);
  }

  cdstest::CdsEnv env;
  std::string exportDir;
  // Copied while the fixture is built, before SetUp replaces the alarmText hook, so TearDown puts
  // back what was there before the test.
  CdsSideFileHooks saved = CDSCONV_sideFileHooks();
};

TEST_F(CdsSideFiles, StaticTextsAreKeyedByTheUpperCasedGroupAndTheirId) {
  // The two ids of each alarm differ, so the key shows which one was used: the first is
  // PLANT.BOILER.7 by its text id and PLANT.BOILER.3 by its alarm id.
  std::vector<Definition> alarms = {{"Plant.Boiler", 3, 7, "Pressure high"}, {"Plant.Pump", 4, 8, "Dry run"}};
  define(alarms);
  const struct {
    const char* name;
    uint32_t flags;
    int32_t lines;
    std::string text;
  } cases[] = {
      {"neither language file nor dynamic texts", 0, 0, ""},
      {"language file: the text id", CDS_FLAG_LANGUAGE_FILE, 2, "PLANT.BOILER.7;Pressure high\nPLANT.PUMP.8;Dry run\n"},
      {"dynamic texts: the alarm id", CDS_FLAG_DYNAMIC_TEXT, 2, "PLANT.BOILER.3;Pressure high\nPLANT.PUMP.4;Dry run\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tags loaded by the case before must go, or the checks for StaticHTMLTagsFileName and for
    // the message could pass on old data.
    HTML_reset();
    CDSCONV_session()->flags = c.flags;
    EXPECT_EQ(CDSCONV_writeStaticTags(), c.lines);
    // With neither flag the RAM file is still there but empty, while the export file is not
    // written at all.
    EXPECT_EQ(ram("static.csv"), c.text);
    EXPECT_EQ(exists("static.csv"), c.flags != 0);
    if (c.flags != 0) {
      EXPECT_EQ(exported("static.csv"), c.text);
    }
    EXPECT_EQ(HTML_tagText("StaticHTMLTagsFileName") != nullptr, c.flags != 0);
    // As the alarm table loads it: "@HTML_" references find the messages.
    if (c.lines > 0) {
      ASSERT_EQ(HTML_loadStaticCsv("static.csv"), 0);
      char text[256] = "";
      ASSERT_EQ(HTML_lookupTag(0, (c.flags & CDS_FLAG_LANGUAGE_FILE) ? "PLANT.BOILER.7" : "PLANT.BOILER.3", text), 1)
          << env.log();
      EXPECT_STREQ(text, "Pressure high");
    }
    ::unlink((exportDir + "static.csv").c_str());
  }
}

TEST_F(CdsSideFiles, TheViewListNamesEachConvertedViewOnce) {
  SRVR_setHostText("plc7");
  OS_setPageFolder("visu/");
  // A name ending in _xml.zip is listed as its .xml, so alarms_xml.zip and the later alarms.xml
  // make one line. The bare _xml.zip, x.zip, the bitmap and the empty name add nothing.
  for (const char* name : {"main.xml", "Second.xml", "main.xml", "alarms_xml.zip", "a_xml.zip", "_xml.zip", "x.zip",
                           "logo.bmp", "", "alarms.xml"})
    CDSCONV_addToViewList(name);
  EXPECT_EQ(exported("CDSviews.cxvl"),
            "#!-- Codesys XML View List for Corvaen SCADA\n"
            "#!-- FormatVersion=1\n"
            "#!-- XMLViewOrigin='http://plc7/visu/'\n"
            "#!-- Start XML View List\n"
            "main.xml\nSecond.xml\nalarms.xml\na.xml\n");
  EXPECT_NE(env.log().find("[alarms.xml] added in CDSviews.cxvl"), std::string::npos);
  // A new session starts the list afresh.
  CDSCONV_createSession();
  CDSCONV_addToViewList("other.xml");
  // The first "List" followed by a line break ends the last header line, since the title line goes
  // on after that word; adding 5 skips it, and only the names remain.
  EXPECT_EQ(exported("CDSviews.cxvl").substr(exported("CDSviews.cxvl").find("List\n") + 5), "other.xml\n");
  // Without export_en nothing is written.
  cfg.export_en = 0;
  CDSCONV_addToViewList("third.xml");
  EXPECT_EQ(exported("CDSviews.cxvl").find("third"), std::string::npos);
}

TEST_F(CdsSideFiles, TheSymbolFileReadsBackAsASymbolTable) {
  char name[] = "plc_prg.speed";
  // With the hook set, TCR_addEntry writes the new symbol to the export file itself, so the first
  // line comes from there and the others from direct calls.
  TCR_hooks().exportEntry = CDSCONV_appendTcrEntry;
  ASSERT_NE(TCR_addEntry(name, "4,0,2,3", ""), nullptr);
  CDSCONV_appendTcrEntry("plc_prg.temp", "4,2,2,3", "0;100;%d;C");
  // An entry with no name or with no address must leave no line. Empty fields of a written entry
  // become a single space between the semicolons.
  CDSCONV_appendTcrEntry("", "4,4,2,3", "");
  CDSCONV_appendTcrEntry("nothing", "", "");
  EXPECT_EQ(exported("webvisu.tcr"),
            "#!-- PPO FILE GENERATED FROM CoDeSys Lumaview\n"
            "plc_prg.speed;4,0,2,3; ; ; ; ; ; ; ; ; ;\n"
            "plc_prg.temp;4,2,2,3;0;100;%d;C; ; ; ; ; ;\n");
  // The hook is removed before the file is read back, so that loading the symbols cannot append
  // them to the same file again.
  TCR_hooks() = TcrHooks{};
  TCR_reset();
  TCR_setActive(1);
  ASSERT_EQ(TCR_loadFile("webvisu.tcr"), 0) << env.log();
  const TcrEntry* speed = TCR_findByName("plc_prg.speed");
  ASSERT_NE(speed, nullptr) << env.log();
  EXPECT_STREQ(speed->address, "4,0,2,3");
  const TcrEntry* temp = TCR_findByName("plc_prg.temp");
  ASSERT_NE(temp, nullptr);
  EXPECT_STREQ(TCR_getMin(temp), "0");
  EXPECT_STREQ(TCR_getMax(temp), "100");
}

TEST_F(CdsSideFiles, TrendLinesAreNumberedFromOneUnderTheirHeader) {
  CDSCONV_writeTrendConfig("plc_prg.t1");
  // The empty name is neither written nor counted: plc_prg.t2 gets number 2.
  CDSCONV_writeTrendConfig("");
  CDSCONV_writeTrendConfig("plc_prg.t2");
  EXPECT_EQ(exported("TrdCfg.csv"), "TRDCFG\n5\nTRDLIST_CDS\n50;100;1;\nX\n1;0;0;1.0;10;plc_prg.t1\n2;0;0;1.0;10;plc_prg.t2\n");
  cfg.export_en = 0;
  CDSCONV_writeTrendConfig("plc_prg.t3");
  EXPECT_EQ(exported("TrdCfg.csv").find("t3"), std::string::npos);
}

TEST_F(CdsSideFiles, AlarmConfigurationAndTextsComeFromAlmIni) {
  env.write("alm_ini.xml",
            "<?xml version=\"1.0\"?>\n<alarm-configuration>\n"
            "<alarmclass name=\"Warn\"/>\n"
            "<alarm><alarm-state-var><var>.PLC_PRG.a1</var></alarm-state-var><alarm-message>Pump failure</alarm-message></alarm>\n"
            "<alarm><alarm-state-var><var>PLC_PRG.a2</var></alarm-state-var><alarm-message>Tank full</alarm-message></alarm>\n"
            "</alarm-configuration>\n");
  // The work buffers must exist first, since without them ParseXML returns 0 and parses nothing.
  ASSERT_EQ(CDSCONV_allocBuffers(), 0);
  ASSERT_EQ(ParseXML("alm_ini.xml", 4), 0) << env.log();
  CDSCONV_releaseBuffers();
  // Alarms are numbered from 1, while their text keys start at 2: alarm 1 has the text
  // ALRLIST_CDS_2. The leading dot of the first variable is dropped, and each alarm variable also
  // becomes a symbol whose address is its own name.
  EXPECT_EQ(exported("AlrCfg.csv"),
            "ALRCFG\n5\nALRLIST_CDS\n20;50;100;1;\n0;1;1;19200;8;0;1;0;\nAlarmText.csv\nX\n"
            "1;3;0;0;PLC_PRG.a1\n2;3;0;0;PLC_PRG.a2\n");
  EXPECT_EQ(exported("AlrTxt.csv"), "ALRLIST_CDS_2;Pump failure\nALRLIST_CDS_3;Tank full\n");
  EXPECT_EQ(exported("webvisu.tcr"),
            "#!-- PPO FILE GENERATED FROM CoDeSys Lumaview\n"
            "PLC_PRG.a1;PLC_PRG.a1; ; ; ; ; ; ; ; ; ;\nPLC_PRG.a2;PLC_PRG.a2; ; ; ; ; ; ; ; ; ;\n");
  // The texts follow the rows of a language file being written.
  FileHandle csv = RD_open("german.csv", "w");
  ASSERT_GT(csv, 0);
  FS_fileWriteString("HELLO;Hallo\n", csv);
  CDSCONV_appendAlarmTexts(csv);
  FS_fileClose(csv);
  EXPECT_EQ(ram("german.csv"), "HELLO;Hallo\nALRLIST_CDS_2;Pump failure\nALRLIST_CDS_3;Tank full\n");
}

// The alarm texts go into a language file byte by byte: on a full RAM disk the copy
// ends at the first refused byte, with the disk's report once, not once a byte.
TEST_F(CdsSideFiles, AlarmTextsIntoAFullRamDiskStopAtTheFirstRefusedByte) {
  std::string texts;
  // Makes over 100,000 bytes of texts for a RAM disk of 4 KB, so the copy is bound to run out of
  // room long before its end.
  for (int i = 0; texts.size() < 100000; ++i) texts += "ALRLIST_CDS_" + std::to_string(i) + ";Pump failure\n";
  lvtest::writeFile(exportDir + "AlrTxt.csv", texts);
  cfg.mem_ramdisk_kb = 4;
  // The reset follows the change of size both here and at the end, so the later tests do not go on
  // with the small disk.
  RD_reset();
  FileHandle csv = RD_open("german.csv", "w");
  ASSERT_GT(csv, 0);
  CDSCONV_appendAlarmTexts(csv);
  FS_fileClose(csv);
  EXPECT_LT(ram("german.csv").size(), texts.size());
  LOG_close();
  EXPECT_LE(lvtest::timesLogged(env.log(), "Error: Out of memory in Ramdisk\n"), 1u);
  cfg.mem_ramdisk_kb = 0;
  RD_reset();
}

// A conversion on a full disk (writes fail past 1,000 bytes) leaves every export file
// with whole lines only, each one the conversion meant, in its order: no symbol,
// curve or alarm line cut short that a reader would take for a whole one.
TEST_F(CdsSideFiles, AFullDiskLeavesNoCutLineInTheExportFiles) {
  const auto convert = [] {
    // A new session starts the export files afresh, so the second run in the child replaces the
    // complete files of the first instead of adding to them.
    CDSCONV_createSession();
    for (int i = 0; i < 100; ++i) {
      const std::string name = "PLC_PRG.var" + std::to_string(i);
      CDSCONV_appendTcrEntry(name.c_str(), "4,1234,2,3", "");
      CDSCONV_writeTrendConfig(name.c_str());
      CDSCONV_writeAlarmConfig(name.c_str());
      CDSCONV_addToViewList((name + ".xml").c_str());
    }
  };
  const auto lines = [](const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  };
  convert();
  const char* files[] = {"webvisu.tcr", "TrdCfg.csv", "AlrCfg.csv", "CDSviews.cxvl"};
  std::vector<std::string> whole;
  // The complete texts are kept before the limited run, as it writes to the same file names.
  for (const char* file : files) whole.push_back(exported(file));

  // The size limit holds for a whole process, so it is set in a child, where it cannot affect the
  // log or the files of this one.
  const lvtest::ChildRun run = lvtest::runInChild([&] {
    lvtest::FileSizeLimit limit(1000);
    convert();
    return 0;
  });
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (size_t i = 0; i < std::size(files); ++i) {
    SCOPED_TRACE(files[i]);
    const std::string text = exported(files[i]);
    ASSERT_FALSE(text.empty());
    EXPECT_LT(text.size(), whole[i].size()) << "the disk was full";
    EXPECT_EQ(text.back(), '\n');
    // Its lines are lines of the whole file, in their order.
    const std::vector<std::string> meant = lines(whole[i]);
    auto next = meant.begin();
    for (const std::string& line : lines(text)) {
      // The search goes on from behind the last match, so a repeated line or one out of order is
      // reported like a cut one. Lines of the complete file may be missing in between.
      next = std::find(next, meant.end(), line);
      if (next == meant.end()) {
        ADD_FAILURE() << "not a line of the conversion: " << line;
        break;
      }
      ++next;
    }
  }
  // No file whose name starts with a dot may be left in the folder after the failed writes.
  for (const std::string& name : lvtest::entriesOf(env.dir())) EXPECT_NE(name[0], '.') << name;
}

TEST_F(CdsSideFiles, AnExportFileThatCannotBeOpenedIsTriedAgain) {
  // The folder does not exist yet, so the first three calls cannot open their files.
  exportDir = env.dir() + "/export/";
  STR_copy(cfg.export_path, exportDir.c_str(), sizeof cfg.export_path);
  CDSCONV_writeAlarmConfig("PLC_PRG.a1");
  CDSCONV_writeTrendConfig("plc_prg.t1");
  CDSCONV_addToViewList("main.xml");
  // The failed alarm must not use up a number: the next one, PLC_PRG.a2, is written as 1 below,
  // and the trend line likewise.
  EXPECT_EQ(CDSCONV_session()->alarmCount, 0);
  ::mkdir(exportDir.c_str(), 0700);
  CDSCONV_writeAlarmConfig("PLC_PRG.a2");
  CDSCONV_writeTrendConfig("plc_prg.t2");
  // The same name as before the folder existed: had the failed attempt been remembered as listed,
  // the rule of one line for each view would drop it now.
  CDSCONV_addToViewList("main.xml");
  EXPECT_EQ(exported("AlrCfg.csv").substr(0, 7), "ALRCFG\n");
  EXPECT_NE(exported("AlrCfg.csv").find("\n1;3;0;0;PLC_PRG.a2\n"), std::string::npos);
  EXPECT_NE(exported("TrdCfg.csv").find("\n1;0;0;1.0;10;plc_prg.t2\n"), std::string::npos);
  EXPECT_NE(exported("CDSviews.cxvl").find("main.xml"), std::string::npos);
}

}  // namespace
