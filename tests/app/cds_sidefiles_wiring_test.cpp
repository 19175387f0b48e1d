// The converter's side files and built-in dialogs through the program's own
// wiring: in export mode, opening a converted visualization lists it in the view
// list, the variables it meets go into the exported symbol file, and the page
// carries the dialog its button asks for.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "../page/view_test_support.h"
#include "codesys/cdsconv.h"
#include "core/config_record.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "data/co_store.h"
#include "data/tcr_table.h"
#include "page/html_page.h"
#include "page/object_table.h"
#include "page/view_state.h"

namespace {

// Both tests take the same path: the applet page is analysed first, the symbol table is switched
// on, and only then is the visualization written and loaded, which runs the conversion. The
// fixture points the global configuration at an export folder inside the test's temporary
// directory, so the side files can be read back from disk. The second test repeats the path with
// the export flag cleared and expects neither file.
constexpr const char* kApplet =
    "<html><body><applet code=\"webvisu.WebVisu\" name=\"WebVisu\" width=\"640\" height=\"480\">\n"
    "<param name=\"STARTVISU\" value=\"PLC_VISU\">\n</applet></body></html>\n";
constexpr const char* kVisu =
    "<?xml version=\"1.0\"?>\n<visualisation>\n<size>640,480</size>\n"
    "<element type=\"simple\">\n<simple-shape>rectangle</simple-shape>\n<rect>0,0,200,50</rect>\n"
    "<variable name=\".PLC_PRG.Level\">4,0,2,2</variable>\n</element>\n"
    "<element type=\"button\">\n<rect>10,60,90,90</rect>\n<execute>INTERN CHANGEUSERLEVEL</execute>\n</element>\n"
    "</visualisation>\n";

class CdsSideFilesWiring : public ::testing::Test {
 protected:
  // Needs env_ already constructed, since the export folder lies inside its temporary directory.
  void SetUp() override {
    CDSCONV_reset();
    TCR_reset();
    PROGRAM_wireSubsystems();
    // The trailing slash matters: file names are appended to this string directly.
    exportDir = env_.dir().path() + "/export/";
    ::mkdir(exportDir.c_str(), 0700);
    STR_copy(cfg.export_path, exportDir.c_str(), sizeof cfg.export_path);
    cfg.export_en = 1;
  }
  // cfg and the view state are global and outlive the fixture, so they are put back for the next
  // test.
  void TearDown() override {
    cfg.export_en = 0;
    cfg.export_path[0] = '\0';
    CDSCONV_reset();
    TCR_reset();
    VM_state().targetKind = 0;
  }
  void write(const char* name, const std::string& text) { lvtest::writeFile(env_.dir().file(name), text); }
  std::string exported(const char* name) { return lvtest::readFile(exportDir + name); }
  viewtest::ViewEnv env_;
  std::string exportDir;
};

TEST_F(CdsSideFilesWiring, AnExportedConversionListsItsViewAndVariablesAndCarriesItsDialog) {
  write("webvisu.htm", kApplet);
  ASSERT_GT(HTML_analysePage("webvisu.htm"), 0) << env_.log();
  TCR_setActive(1);
  write("plc_visu.xml", kVisu);
  // Taken before the load, so the later difference counts just the objects this page adds.
  const int32_t before = OB_table().count;
  ASSERT_EQ(VM_loadTeqFile("PLC_VISU.teq", 1, 0), 0) << env_.log();
  EXPECT_TRUE(RD_exists("plc_visu.teq"));

  const std::string views = exported("CDSviews.cxvl");
  // 45 is the length of the header line including its newline.
  EXPECT_EQ(views.substr(0, 45), "#!-- Codesys XML View List for Corvaen SCADA\n") << views;
  EXPECT_NE(views.find("\nplc_visu.xml\n"), std::string::npos) << views;
  const std::string symbols = exported("webvisu.tcr");
  EXPECT_EQ(symbols.rfind("#!-- PPO FILE GENERATED FROM CoDeSys Lumaview\n", 0), 0u) << symbols;
  // The variable ".PLC_PRG.Level" is listed in lower case without its leading dot, followed by its
  // address; the leading newline pins the match to a line start.
  EXPECT_NE(symbols.find("\nplc_prg.level;4,0,2,2;"), std::string::npos) << symbols;

  // The page holds the user-level dialog: hidden once the page has opened.
  EXPECT_GT(OB_table().count - before, 8) << "the rectangle, the button and the dialog's objects";
  EXPECT_STREQ(CO_getValue("$BS12_tmpUserLvl"), "0");
  EXPECT_TRUE(CO_isPasswordName("$BS32_tmpChgLvlPwd"));
}

TEST_F(CdsSideFilesWiring, WithoutExportModeNoExportFileIsWritten) {
  // SetUp has already set the path and made the folder, so the flag alone decides here.
  cfg.export_en = 0;
  write("webvisu.htm", kApplet);
  ASSERT_GT(HTML_analysePage("webvisu.htm"), 0) << env_.log();
  TCR_setActive(1);
  write("plc_visu.xml", kVisu);
  ASSERT_EQ(VM_loadTeqFile("PLC_VISU.teq", 1, 0), 0) << env_.log();
  struct stat st{};
  EXPECT_NE(::stat((exportDir + "CDSviews.cxvl").c_str(), &st), 0);
  EXPECT_NE(::stat((exportDir + "webvisu.tcr").c_str(), &st), 0);
}

}  // namespace
