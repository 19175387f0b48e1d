// The "LV_CDS_" system commands of converted V2 pages through the program's own
// wiring against the V2 simulator: a page writes the command CO, the request
// reaches the controller and its answer is applied.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "app/program_wiring.h"
#include "codesys/cds2_sim.h"
#include "codesys/cdsconv.h"
#include "codesys/cdsv2_receipts.h"
#include "core/codepage.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "core/trace.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "data/val_access.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "page/view_state.h"

namespace {

class CdsV2Commands : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    OS_setAppFolder(dir_.path().c_str());
    std::strcpy(cfg.log_file, "v2cmd_log.txt");
    cfg.debug_level = 1;
    cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 5000;
    cfg.keep_alive = 1;
    cfg.http_version = 1;
    LOG_enable(true);
    PPO_reset();
    CDSCONV_reset();
    CO_resetStore();
    TCR_reset();
    PROGRAM_wireSubsystems();
    ViewState& vs = VM_state();
    vs.serverSelected = 1;
    std::strcpy(vs.serverHost, sim_.host().c_str());
    std::strcpy(vs.pageFolder, "plc/");
    vs.targetKind = 2;
    ASSERT_EQ(SRVR_setServer(sim_.host().c_str()), 1);
    PPO_link().controllerType = 11;
    PPO_link().linkMode = 1;
    CDSCONV_createSession();
    TCR_setActive(1);
    const std::pair<const char*, const char*> symbols[] = {{"currentuserid", "4,10,2,3"},
                                                           {"currentuserlevel", "4,12,2,3"},
                                                           {"bmotor", "4,20,1,0"},
                                                           {"setpoint", "4,30,2,3"},
                                                           {"label", "4,32,20,8"}};
    for (const auto& [name, address] : symbols) {
      char copy[32];
      std::strcpy(copy, name);
      ASSERT_NE(TCR_addEntry(copy, address, ""), nullptr);
    }
  }
  void TearDown() override {
    async_en = 1;
    FS_setRemoteMode(0);
    PPO_reset();
    CDSCONV_reset();
    TCR_reset();
    CO_resetStore();
    VM_state().targetKind = 0;
    PPO_link().controllerType = 0;
    PPO_link().linkMode = 0;
    LOG_reset();
  }
  std::string log() {
    LOG_flush();
    return lvtest::readFile(dir_.file("v2cmd_log.txt"));
  }
  // What a page action does: the command CO is written.
  static void command(const char* name, const char* value) { VAL_assign(value, name, VAL_CO); }
  static void co(const char* name, const char* value) { VAL_assign(value, name, VAL_CO); }
  std::vector<std::string> sent() {
    std::vector<std::string> out;
    for (size_t i = 0; i < sim_.requests().size() + 8; ++i) {
      std::string body = sim_.control("request?" + std::to_string(i));
      if (body.empty()) break;
      out.push_back(body);
    }
    return out;
  }
  static std::string ramFile(const char* name) {
    std::string text;
    const int32_t handle = RD_open(name, "r", 1);
    if (handle < RD_FILE_HANDLE_BASE) return "<missing>";
    char block[256];
    for (int32_t n; (n = RD_read(handle - RD_FILE_HANDLE_BASE, block, sizeof block)) > 0;)
      text.append(block, static_cast<size_t>(n));
    RD_closeHandle(handle - RD_FILE_HANDLE_BASE);
    return text;
  }
  static CdsReceipt* receipt(const char* name, const std::vector<std::pair<const char*, const char*>>& items) {
    CdsReceipt* r = CODESYS_addReceipt(name);
    for (const auto& [symbol, value] : items) CODESYS_addReceiptItem(r, TCR_findByName(symbol), value);
    return r;
  }
  static std::string itemValue(const CdsReceipt* r, int32_t index) {
    return static_cast<CdsReceiptItem*>(LL_getAt(&r->items, index))->value;
  }

  lvtest::TempDir dir_;
  cds2test::Cds2Sim sim_;
};

TEST_F(CdsV2Commands, LoginSendsEscapedFieldsAppliesTheAnswerAndForgetsThePassword) {
  cfg.debug_level = 4;
  // The CO and HTTP traces too, as LUMAVIEW_TRACE would set them.
  const uint32_t traces = traceFlags.exchange(trace::CoCreate | trace::CoWrite | trace::HttpTrace);
  sim_.control("user?op|1=se|cret,7,3,Main");
  // The controller keeps its users in its 8-bit code page: typed letters go in it.
  CP_setDefault();
  sim_.control("user?b%C3%A4r=p%C3%A4ss,7,3,Main");
  struct Case {
    const char* user;
    const char* password;
    const char* request;
    bool accepted;
  };
  for (const Case& c : {Case{"op|1", "se|cret", "|5|op||1|se||cret|", true},
                        Case{"b\xC3\xA4r", "p\xC3\xA4ss", "|5|b\xE4r|p\xE4ss|", true},
                        Case{"guest", "", "|5|guest||", false}}) {
    SCOPED_TRACE(c.user);
    sim_.control("clear");
    VM_state().pageName[0] = '\0';
    co("currentusername", c.user);
    co("currentpassword", c.password);
    command("LV_CDS_login", "1");
    std::vector<std::string> expected{c.request};
    // |true|7|3|Main|: id and level are written to their variables.
    if (c.accepted) expected.insert(expected.end(), {"|1|1|0|4|10|2|3|7|", "|1|1|0|4|12|2|3|3|"});
    EXPECT_EQ(sent(), expected);
    EXPECT_STREQ(CO_getValue("currentpassword"), "");
    EXPECT_EQ(std::string(VM_state().pageName) == "Main", c.accepted);
  }
  // A password the controller's code page cannot hold is not sent (another password
  // would be), and is forgotten all the same.
  sim_.control("clear");
  co("currentusername", "op");
  co("currentpassword", "\xD0\x96");
  command("LV_CDS_login", "1");
  EXPECT_TRUE(sent().empty());
  EXPECT_STREQ(CO_getValue("currentpassword"), "");
  EXPECT_EQ(RD_exists("_CODESYS_.req"), 0);
  const std::string text = log();
  traceFlags = traces;
  EXPECT_NE(text.find("CDS: Login not sent: the user name or password holds characters"), std::string::npos) << text;
  EXPECT_EQ(text.find("cret"), std::string::npos) << text;
  EXPECT_NE(text.find("currentpassword"), std::string::npos) << text;
}

TEST_F(CdsV2Commands, OnlyACompleteTrueLoginAnswerIsApplied) {
  const std::string longId(40, '1');
  struct Case {
    std::string reply;
    std::vector<std::string> writes;
  };
  const Case cases[] = {
      {"|false|7|3|Main|", {}},
      {"|true|7|3|", {}},  // no page named
      {"|true|" + longId + "|3||", {"|1|1|0|4|10|2|3|" + longId.substr(0, 31) + "|", "|1|1|0|4|12|2|3|3|"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    sim_.control("clear");
    sim_.control("login_reply?" + c.reply);
    command("LV_CDS_login", "1");
    std::vector<std::string> expected{"|5|||"};
    expected.insert(expected.end(), c.writes.begin(), c.writes.end());
    EXPECT_EQ(sent(), expected);
    EXPECT_STREQ(VM_state().pageName, "");
  }
}

TEST_F(CdsV2Commands, ListingBecomesLinesOfTheRamFile) {
  // A line break inside a field parts it: no entry spans lines, none is empty.
  for (const char* reply : {"|a.wtc||b.wtc|", "|a.wtc%0D%0A%0Ab.wtc|"}) {
    SCOPED_TRACE(reply);
    sim_.control("clear");
    sim_.control(std::string("listing?") + reply);
    command("LV_CDS_dirlisting", "RA://_dirlist_");
    EXPECT_EQ(sent(), std::vector<std::string>{"|2|"});
    EXPECT_EQ(ramFile("RA://_dirlist_"), "a.wtc\nb.wtc\n");
  }
}

TEST_F(CdsV2Commands, OverTheKeptConnectionAnswersAreAppliedToo) {
  async_en = 0;
  sim_.control("listing?|a.wtc||b.wtc|");
  command("LV_CDS_dirlisting", "RA://_dirlist_");
  EXPECT_EQ(ramFile("RA://_dirlist_"), "a.wtc\nb.wtc\n");
  sim_.control("user?op=pw,7,3,Main");
  co("currentusername", "op");
  co("currentpassword", "pw");
  command("LV_CDS_login", "1");
  EXPECT_STREQ(VM_state().pageName, "Main");
  EXPECT_EQ(sent(), (std::vector<std::string>{"|2|", "|5|op|pw|", "|1|1|0|4|10|2|3|7|", "|1|1|0|4|12|2|3|3|"}));
  // One kept connection carried the commands and the writes they led to.
  EXPECT_EQ(sim_.control("connections"), "1");
}

// A command answered by anything but the controller's '|' reply (a login or error page,
// an empty 200) is not done, on both transports: it fails with a line and its answer
// is not applied (no listing made of the page's text, no receipt shown as written).
TEST_F(CdsV2Commands, CommandsAnsweredWithoutAControllerReplyFail) {
  VM_state().pageName[0] = '\0';
  receipt("Recipe 1", {{"setpoint", "12"}});
  co("$BS64_receipt", "Recipe 1");
  sim_.control("listing?|a.wtc|");
  command("LV_CDS_dirlisting", "RA://_dirlist_");
  ASSERT_EQ(ramFile("RA://_dirlist_"), "a.wtc\n");
  struct Case {
    const char* command;
    const char* value;
    const char* control;  // how the simulator answers it
  } const cases[] = {
      {"LV_CDS_dirlisting", "RA://_dirlist_", "listing?<html>login</html>"},
      {"LV_CDS_login", "1", "login_reply?<html>login</html>"},
      {"LV_CDS_receipt", "WRITERECEIPT", "option?reply=<html>login</html>"},
      {"LV_CDS_receipt", "WRITERECEIPT", "option?reply="},
  };
  // The request engine on each back end, and the kept connection.
  const std::pair<int32_t, int32_t> transports[] = {{1, 0}, {1, 3}, {0, 3}};
  for (const auto& [async, engine] : transports)
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.command) + " " + c.control + (async != 0 ? " engine " : " kept ") +
                   std::to_string(engine));
      async_en = async;
      cfg.mfc_http_en = engine;
      sim_.control("clear");
      sim_.control(c.control);
      command(c.command, c.value);
      EXPECT_EQ(sent().size(), 1u);
      EXPECT_EQ(ramFile("RA://_dirlist_"), "a.wtc\n");
      EXPECT_STREQ(VM_state().pageName, "");
      sim_.control("listing?|a.wtc|");
      sim_.control("login_reply?");
      sim_.control("option?reply=none");
    }
  // Every failed command has its two lines; a line the same as the last one of its
  // call is counted in the log, not written again.
  LOG_close();
  const std::string text = lvtest::readFile(dir_.file("v2cmd_log.txt"));
  const size_t rows = std::size(transports) * std::size(cases);
  EXPECT_EQ(lvtest::timesLogged(text, "CL: Failed to write on PPO !\n"), rows) << text;
  EXPECT_EQ(lvtest::timesLogged(text, "CDS: Write not taken, the reply is no answer of the controller"), rows) << text;
  for (const Case& c : cases)
    EXPECT_NE(text.find("CL: Failed to write on PPO !\n \"" + std::string(c.command) + "\""), std::string::npos)
        << c.command;
}

TEST_F(CdsV2Commands, ReceiptsAreWrittenAndRead) {
  CdsReceipt* r = receipt("Recipe 1", {{"setpoint", "12"}, {"label", "a|b"}});
  receipt("Other", {{"bmotor", "1"}});
  // Nothing is sent for an unknown receipt or keyword.
  co("$BS64_receipt", "Recipe");
  command("LV_CDS_receipt", "WRITERECEIPT");
  co("$BS64_receipt", "Recipe 1");
  command("LV_CDS_receipt", "READ");
  EXPECT_TRUE(sent().empty());

  command("LV_CDS_receipt", "WRITERECEIPT");
  EXPECT_NE(sim_.control("store").find("4,30,2,3=12\n4,32,20,8=a|b\n"), std::string::npos) << sim_.control("store");
  sim_.control("set?4,30,2,3=99");
  sim_.control("set?4,32,20,8=x|y");
  command("LV_CDS_receipt", "READRECEIPT");
  EXPECT_EQ(sent(), (std::vector<std::string>{"|1|2|0|4|30|2|3|12|1|4|32|20|8|a||b|", "|0|2|0|4|30|2|3|1|4|32|20|8|"}));
  EXPECT_EQ(itemValue(r, 0), "99");
  EXPECT_EQ(itemValue(r, 1), "x|y");
  // A reply without one value per item (a page, one value too many) takes none.
  for (const char* reply : {"<html>busy</html>", "|1|2|3|"}) {
    SCOPED_TRACE(reply);
    sim_.control(std::string("option?reply=") + reply);
    command("LV_CDS_receipt", "READRECEIPT");
    EXPECT_EQ(itemValue(r, 0), "99");
    EXPECT_EQ(itemValue(r, 1), "x|y");
  }
  sim_.control("option?reply=none");
  EXPECT_NE(log().find("CDS: Failed to read values: not a value reply [<html>busy</html>]"), std::string::npos);

  // A controller with client ids: its heads, and the id of its answer taken.
  sim_.control("clear");
  sim_.control("option?client_ids=1");
  sim_.control("set?4,30,2,3=7");
  CDSCONV_session()->flags |= CDS_FLAG_WRITE_ACCESS_LOCK;
  CDSCONV_session()->clientId = 5;
  VM_state().period = 250;
  command("LV_CDS_receipt", "READRECEIPT");
  command("LV_CDS_receipt", "WRITERECEIPT");
  EXPECT_EQ(sent(), (std::vector<std::string>{"|b|5|0|250||2|0|4|30|2|3|1|4|32|20|8|",
                                              "|c|42||2|0|4|30|2|3|7|1|4|32|20|8|x||y|"}));
  EXPECT_EQ(itemValue(r, 0), "7");
}

TEST_F(CdsV2Commands, WatchListsAreSavedLoadedAndTakeOnlyPlainNames) {
  receipt("Watch", {{"setpoint", "12"}, {"bmotor", "0"}});
  co("$BS64_receipt", "Watch");
  co("$BS64_filename", "set1");
  command("LV_CDS_watch", "SAVEWATCH");
  EXPECT_EQ(sent(), std::vector<std::string>{"|3|set1.wtc|setpoint:=12;\nbmotor:=0;\n"});
  EXPECT_STREQ(CO_getValue("$BS64_filename"), "set1.wtc");

  // Loading fetches the list from the controller's folder; an empty line is skipped.
  FS_setRemoteMode(1);
  sim_.control("clear");
  sim_.control("watch?w2.wtc=bMotor:=TRUE;%0A%0Asetpoint:=5;%0Aunknown:=1;%0A");
  co("$BS64_filename", "w2");
  command("LV_CDS_watch", "LOADWATCH");
  EXPECT_EQ(sent(), (std::vector<std::string>{"|1|1|0|4|20|1|0|1|", "|1|1|0|4|30|2|3|5|"})) << log();

  sim_.control("clear");
  const std::string tooLong(60, 'n');
  for (const std::string& name : {std::string("../x"), std::string("/etc/passwd"), std::string("a|b"), tooLong}) {
    co("$BS64_filename", name.c_str());
    command("LV_CDS_watch", "SAVEWATCH");
    command("LV_CDS_watch", "LOADWATCH");
    EXPECT_STREQ(CO_getValue("$BS64_filename"), name.c_str());
  }
  EXPECT_TRUE(sent().empty());
  const std::string text = log();
  EXPECT_NE(text.find("refused file name '../x'"), std::string::npos) << text;
  EXPECT_NE(text.find("too long for \".wtc\": " + tooLong), std::string::npos) << text;
}

TEST_F(CdsV2Commands, WriteAccessCarriesTheClientId) {
  CDSCONV_session()->clientId = 42;
  command("LV_CDS_writeaccess", "0");
  CDSCONV_dropSession();
  command("LV_CDS_writeaccess", "2");
  EXPECT_EQ(sent(), (std::vector<std::string>{"|d|0|42|", "|d|2|-1|"}));
  EXPECT_EQ(sim_.control("writeaccess"), "0,42\n2,-1\n");
  command("LV_CDS_nothing", "1");
  EXPECT_EQ(sent().size(), 2u);
}

}  // namespace
