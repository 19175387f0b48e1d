// visu_ini.xml and the language files through the program's own wiring: a
// project written by the simulator's project writer, started as an operator's
// start page; the project description's settings, symbols and receipts, the
// converted language files switched by "@LANGUAGE", and the page followed when
// the controller's "CurrentVisu" names another visualization.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../page/view_test_support.h"
#include "app/app_main.h"
#include "codesys/cds2_sim.h"
#include "codesys/cdsconv.h"
#include "codesys/cdsconv_language.h"
#include "core/config_record.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/lang_text.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "net/srvr_detect.h"
#include "page/html_page.h"
#include "page/start_page.h"
#include "page/view_state.h"

namespace {

class CdsLanguageWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    CDSCONV_reset();
    TCR_reset();
    PROGRAM_wireSubsystems();
    cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 5000;
    appState.running = 1;
    VM_state().running = 1;
  }
  void TearDown() override {
    appState.running = 0;
    CDSCONV_reset();
    TCR_reset();
    PPO_link().controllerType = 0;
    PPO_link().linkMode = 0;
    VM_state().targetKind = 0;
    cfg.kiosk = 0;
  }
  void project(const std::string& options) {
    const std::string command = "python3 '" + lvtest::sourceDir() + "/tests/sim/cds2_project.py' '" +
                                env_.dir().path() + "' " + options;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  void start() {
    char name[VM_PAGE_NAME_SIZE] = "webvisu.htm";
    ASSERT_EQ(loadHtmlFile(name), 1) << env_.log();
  }
  static std::string current() { return CO_getValue("@CURRENT_PAGE"); }
  viewtest::ViewEnv env_;
};

TEST_F(CdsLanguageWiring, TheProjectDescriptionAndTheLanguageFilesReachTheProgram) {
  project("--languages deutsch,english --visu-ini best-fit=true "
          "--visu-ini \"dt-format=dd'.'MM'.'yyyy HH':'mm\" --receipt R1:PLC_PRG.hide=1,PLC_PRG.state=2");
  cfg.kiosk = 6;
  start();
  const CdsSession* s = CDSCONV_session();
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->timeFormat, "time_18");
  EXPECT_STREQ(s->dateTimeFormat, "date_14");
  EXPECT_EQ(cfg.kiosk, 5) << "a fitted page leaves the window resizable";
  ASSERT_NE(TCR_findByName("plc_prg.state"), nullptr);
  EXPECT_STREQ(TCR_findByName("plc_prg.state")->address, "4,2,2,3");
  ASSERT_EQ(s->receipts.count, 1);
  EXPECT_FALSE(RD_exists("visu_ini.xml"));

  // The first visualization converted its language file: one CSV per language,
  // the project's default language switched on.
  EXPECT_EQ(current(), "PLC_VISU.teq");
  EXPECT_TRUE(RD_exists("deutsch.csv"));
  EXPECT_TRUE(RD_exists("english.csv"));
  EXPECT_FALSE(RD_exists("lang.xml"));
  EXPECT_STREQ(CO_getValue("@LANGUAGE"), "deutsch.csv") << env_.log();
  ASSERT_NE(LANG_getText("MAIN.1"), nullptr) << env_.log();
  EXPECT_STREQ(LANG_getText("MAIN.1"), "Pumpe");
  EXPECT_STREQ(LANG_getText("MAIN.2"), "Gr\u00fc\u00dfe") << "the server's Windows-1252 text is UTF-8 in the CSV";
  EXPECT_STREQ(LANG_getText("LANG_SYMB"), "DE");

  // The operator's language switch.
  CO_setValue("@LANGUAGE", "english.csv");
  EXPECT_STREQ(LANG_getText("MAIN.1"), "Pump");
  EXPECT_STREQ(LANG_getText("MAIN.2"), "Size");
  EXPECT_EQ(LANG_getText("LANG_SYMB"), nullptr);
}

TEST_F(CdsLanguageWiring, AnIniLanguageFileIsConvertedWhenThePageNamesIt) {
  // The language file is named by the visualization itself, after its elements.
  project("--live --ini-language texts.txt");
  start();
  EXPECT_EQ(current(), "PLC_VISU.teq");
  EXPECT_STREQ(CO_getValue("@LANGUAGE"), "english.csv") << env_.log();
  EXPECT_STREQ(LANG_getText("PUMP"), "Pumpe\\nl\u00e4uft");
  EXPECT_STREQ(LANG_getText("SIZE"), "Gr\u00f6\u00dfe");
}

TEST_F(CdsLanguageWiring, TheControllersCurrentVisuIsFollowed) {
  project("--visu PLC_VISU --visu SECOND");
  cds2test::Cds2Sim sim({}, env_.dir().path());
  start();
  ASSERT_EQ(current(), "PLC_VISU.teq");
  // visu_ini.xml's "CurrentVisu" is the mirror variable of the USECURRENTVISU page.
  EXPECT_STREQ(HTML_tagText("MirrorPPOName"), "4,4,20,8");
  EXPECT_STREQ(VM_state().mirrorName, "4,4,20,8");
  EXPECT_STREQ(CDSCONV_hooks().currentVisuVariable(), "currentvisu");

  ViewState& vs = VM_state();
  vs.serverSelected = 1;
  std::strcpy(vs.serverHost, sim.host().c_str());
  ASSERT_EQ(SRVR_setServer(sim.host().c_str()), 1);
  PPO_link().controllerType = 11;
  PPO_link().linkMode = 1;
  ASSERT_NE(PPO_find("4,4,20,8"), nullptr) << "the opened page reads the variable";
  EXPECT_EQ(PPO_refreshByTarget(1, 1000), 1) << env_.log();
  EXPECT_STREQ(PPO_getValue("4,4,20,8"), "PLC_VISU");
  VM_followMirrorPage();
  EXPECT_EQ(vs.changeKind, 0) << "the controller shows the page the panel shows";

  // The controller switches to the second visualization: the panel follows.
  sim.control("set?4,4,20,8=SECOND");
  EXPECT_EQ(PPO_refreshByTarget(1, 1000), 1);
  VM_followMirrorPage();
  EXPECT_EQ(vs.changeKind, VM_CHANGE_PAGE);
  EXPECT_STREQ(vs.pageName, "SECOND.TEQ");
  VM_switchPage();
  EXPECT_EQ(current(), "SECOND.TEQ") << env_.log();
  // The panel's own page change reaches the controller in upper case.
  VM_pageCommand("PLC_VISU");
  EXPECT_NE(sim.control("store").find("4,4,20,8=PLC_VISU\n"), std::string::npos) << sim.control("store");
}

}  // namespace
