// The watch-list dialogs of a converted page through the program's own wiring
// against the V2 simulator: the page's button lists the controller's watch lists,
// the dialog's OK loads or saves the one named.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/program_wiring.h"
#include "codesys/cds2_sim.h"
#include "codesys/cdsconv_page_fixture.h"
#include "codesys/cdsconv_pass.h"
#include "codesys/cdsv2_receipts.h"
#include "core/os_files.h"
#include "core/trace.h"
#include "core/ramdisk.h"
#include "data/tcr_table.h"
#include "net/srvr_detect.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/teq_if.h"
#include "page/view_state.h"

namespace {

std::string button(const char* command, int x) {
  return "<element type=\"button\">\n<rect>" + std::to_string(x) + ",10," + std::to_string(x + 50) +
         ",40</rect>\n<execute>INTERN " + command + "</execute>\n</element>\n";
}

class CdsDialogsWiring : public cdstest::CdsPageTest {
 protected:
  void SetUp() override {
    CdsPageTest::SetUp();
    cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 5000;
    cfg.keep_alive = 1;
    cfg.http_version = 1;
    PROGRAM_wireSubsystems();
    // Pages are written into the test's sink and read by the test painters.
    CODESYSTEQWRITER_hooks().openOutput = [](const char*) -> std::unique_ptr<TeqSink> {
      return std::make_unique<cdstest::SharedSink>();
    };
    for (int id = 0; id < PL_COUNT; ++id) TEQ_setPainterLoader(static_cast<PainterLoaderId>(id), pagetest::testLoader);
    OS_setAppFolder(env.dir().c_str());
    ViewState& vs = VM_state();
    vs.serverSelected = 1;
    std::strcpy(vs.serverHost, sim.host().c_str());
    std::strcpy(vs.pageFolder, "plc/");
    vs.targetKind = 2;
    ASSERT_EQ(SRVR_setServer(sim.host().c_str()), 1);
    PPO_link().controllerType = 11;
    PPO_link().linkMode = 1;
    CDSCONV_createSession();
    TCR_reset();
    TCR_setActive(1);
    char name[] = "setpoint";
    ASSERT_NE(TCR_addEntry(name, "4,30,2,3", ""), nullptr);
  }
  void TearDown() override {
    FS_setRemoteMode(0);
    TCR_reset();
    VM_state().targetKind = 0;
    PPO_link().controllerType = 0;
    PPO_link().linkMode = 0;
    CdsPageTest::TearDown();
  }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (size_t i = 0;; ++i) {
      std::string body = sim.control("request?" + std::to_string(i));
      if (body.empty()) break;
      out.push_back(body);
    }
    return out;
  }
  void press(pagetest::TestObject* o) {
    for (uint8_t trigger : {TRIG_MOUSE_DOWN, TRIG_MOUSE_UP})
      ACT_runPainterActionList(&o->header, &o->mp, trigger, o->mp.actions, o->mp.nActions, 1, nullptr);
  }
  static std::string ram(const char* name) {
    FileHandle h = RD_open(name, "rb");
    if (h <= 0) return "<missing>";
    std::string text;
    for (int32_t c; (c = FS_fileGetc(h)) >= 0;) text += static_cast<char>(c);
    FS_fileClose(h);
    return text;
  }

  cds2test::Cds2Sim sim;
};

TEST_F(CdsDialogsWiring, TheWatchListDialogsListLoadAndSaveThroughTheController) {
  sim.control("watch?w2.wtc=setpoint:=5;%0A");
  sim.control("watch?w1.wtc=setpoint:=1;%0A");
  lvtest::writeFile(env.dir() + "/main.xml", "<?xml version=\"1.0\"?>\n<visualisation>\n<size>640,480</size>\n" +
                                                 button("LOADWATCH", 10) + button("SAVEWATCH", 100) +
                                                 "</visualisation>\n");
  char name[64] = "main";
  ASSERT_EQ(CDSCONV_convertPage(name, sizeof name), 0) << env.log();
  const int32_t first = OB_table().count;
  ASSERT_EQ(pagetest::readPage(sink.bytes), 0) << env.log();
  const int16_t x = (639 - 320) / 2, y = (479 - 180) / 2;
  std::vector<pagetest::TestObject*> oks;
  for (int32_t id = first; id < OB_table().count; ++id) {
    pagetest::TestObject* o = pagetest::object(id);
    if (o->header.x == x + 180 && o->header.y == y + 150 && o->header.painterType != 27) oks.push_back(o);
  }
  ASSERT_EQ(oks.size(), 2u);

  // Open: the button asks the controller for its watch lists.
  sim.control("clear");
  press(pagetest::object(first));
  EXPECT_EQ(sent(), std::vector<std::string>{"|2|"});
  EXPECT_EQ(ram("RA://_dirlist_"), "w1.wtc\nw2.wtc\n");
  EXPECT_STREQ(CO_getValue("$BS12_HideOpenFileDlg"), "0");
  // A line chosen in the viewer names the list; OK loads it into the controller.
  CO_setValue("$BS64_filename", "w2.wtc");
  FS_setRemoteMode(1);
  sim.control("clear");
  press(oks[0]);
  EXPECT_EQ(sent(), std::vector<std::string>{"|1|1|0|4|30|2|3|5|"}) << env.log();
  EXPECT_STREQ(CO_getValue("$BS12_HideOpenFileDlg"), "1");

  // Save: the current receipt's values under the typed name.
  CdsReceipt* r = CODESYS_addReceipt("Watch");
  CODESYS_addReceiptItem(r, TCR_findByName("setpoint"), "12");
  CO_setValue("$BS64_receipt", "Watch");
  press(pagetest::object(first + 1));
  CO_setValue("$BS64_filename", "set1");
  sim.control("clear");
  press(oks[1]);
  EXPECT_EQ(sent(), std::vector<std::string>{"|3|set1.wtc|setpoint:=12;\n"});
  EXPECT_STREQ(CO_getValue("$BS12_HideSaveFileDlg"), "1");
}

// The change-password dialog against the controller, with every trace on: the
// passwords are read and written but reach neither the log nor the dumps.
TEST_F(CdsDialogsWiring, PasswordsTravelToTheControllerButNotIntoTheLog) {
  for (int i = 0; i < 8; ++i) {
    char symbol[32];
    std::snprintf(symbol, sizeof symbol, "currentpasswords[%d]", i);
    ASSERT_NE(TCR_addEntry(symbol, ("4," + std::to_string(100 + 20 * i) + ",20,8").c_str(), ""), nullptr);
  }
  char level[] = "currentuserlevel";
  ASSERT_NE(TCR_addEntry(level, "4,12,2,3", ""), nullptr);
  sim.control("set?4,12,2,3=5");
  sim.control("set?4,200,20,8=Zebra42");
  cfg.debug_level = 4;
  const uint32_t traces = traceFlags.exchange(trace::CoCreate | trace::CoWrite | trace::HttpTrace);
  lvtest::writeFile(env.dir() + "/main.xml", "<?xml version=\"1.0\"?>\n<visualisation>\n<size>640,480</size>\n" +
                                                 button("CHANGEPASSWORD", 10) + "</visualisation>\n");
  char name[64] = "main";
  ASSERT_EQ(CDSCONV_convertPage(name, sizeof name), 0) << env.log();
  const int32_t first = OB_table().count;
  ASSERT_EQ(pagetest::readPage(sink.bytes), 0) << env.log();
  const PpoProtocol* v2 = PPO_protocol(11);
  ASSERT_NE(v2, nullptr);
  auto refresh = [&] { EXPECT_EQ(v2->refresh(1, 0), 1) << env.log(); };
  auto runAll = [&](uint8_t trigger) {
    for (int32_t id = first; id < OB_table().count; ++id) {
      pagetest::TestObject* o = pagetest::object(id);
      ACT_runPainterActionList(&o->header, &o->mp, trigger, o->mp.actions, o->mp.nActions, 1, nullptr);
    }
  };
  runAll(TRIG_GAINED_FOCUS);
  refresh();
  press(pagetest::object(first));  // the page's button opens the dialog at the controller's level
  EXPECT_STREQ(CO_getValue("$BS12_tmpUserLvl"), "5");
  refresh();  // the chosen level's password, read under its own address
  const int16_t x = (639 - 180) / 2, y = (479 - 280) / 2;
  pagetest::TestObject* ok = nullptr;
  for (int32_t id = first; id < OB_table().count; ++id) {
    pagetest::TestObject* o = pagetest::object(id);
    if (o->header.x == x + 10 && o->header.y == y + 245 && o->header.painterType != 27) ok = o;
  }
  ASSERT_NE(ok, nullptr);
  CO_setValue("$BS32_tmpChgPwdOldPwd", "zebra42");
  CO_setValue("$BS32_tmpChgPwdNewPwd", "Quokka77");
  CO_setValue("$BS32_tmpChgPwdNewPwd2", "Quokka77");
  press(ok);
  EXPECT_NE(sim.control("store").find("4,200,20,8=Quokka77\n"), std::string::npos) << sim.control("requests");
  EXPECT_STREQ(CO_getValue("$BS12_HideChangePwdDlg"), "1");
  refresh();
  CO_dumpTable();
  PPO_dumpTable();
  traceFlags.store(traces);
  const std::string log = env.log();
  for (const char* secret : {"Zebra42", "zebra42", "Quokka77"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  cfg.debug_level = 1;
}

// A button of the visualization assigns constants to the login's password and
// user: the action trace at level 4 (no trace bits) hides the password, not the user.
TEST_F(CdsDialogsWiring, APasswordConstantStaysOutOfTheActionTrace) {
  cfg.debug_level = 4;
  const uint32_t traces = traceFlags.exchange(0);
  auto assign = [](const char* variable, const char* constant) {
    return "<expr-assign><lvalue><expr><var>" + std::string(variable) + "</var></expr></lvalue><rvalue><expr><const>" +
           constant + "</const></expr></rvalue></expr-assign>\n";
  };
  lvtest::writeFile(env.dir() + "/main.xml",
                    "<?xml version=\"1.0\"?>\n<visualisation>\n<size>640,480</size>\n"
                    "<element type=\"button\">\n<rect>10,10,60,40</rect>\n" +
                        assign("currentpassword", "Tapir99") + "</element>\n<element type=\"button\">\n"
                        "<rect>70,10,120,40</rect>\n" + assign("currentusername", "operator7") +
                        "</element>\n</visualisation>\n");
  char name[64] = "main";
  ASSERT_EQ(CDSCONV_convertPage(name, sizeof name), 0) << env.log();
  const int32_t first = OB_table().count;
  ASSERT_EQ(pagetest::readPage(sink.bytes), 0) << env.log();
  ASSERT_EQ(OB_table().count, first + 2);
  press(pagetest::object(first));
  press(pagetest::object(first + 1));
  traceFlags.store(traces);
  EXPECT_STREQ(CO_getValue("currentpassword"), "Tapir99");
  EXPECT_STREQ(CO_getValue("currentusername"), "operator7");
  const std::string log = env.log();
  EXPECT_EQ(log.find("Tapir99"), std::string::npos) << log;
  EXPECT_NE(log.find(" Source STRING(\"********\")\n Destination CO(\"currentpassword\")"), std::string::npos) << log;
  EXPECT_NE(log.find(" Source STRING(\"operator7\")\n Destination CO(\"currentusername\")"), std::string::npos) << log;
  cfg.debug_level = 1;
}

}  // namespace
