// The CoDeSys V2 converter through the program's own wiring: a served applet
// page creates the session with its flags and code page, the start visualization
// converts and opens, a changed download id restarts the start page, and the
// view's teardown puts the code page back.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include <string>

#include "../page/view_test_support.h"
#include "codesys/cdsconv.h"
#include "codesys/cdsconv_frames.h"
#include "data/tcr_table.h"
#include "core/clock.h"
#include "core/file_handle.h"
#include "core/os_files.h"
#include "net/corva_sim.h"
#include "net/net_hooks.h"
#include "net/opc_xmlda.h"
#include "net/srvr_detect.h"
#include "net/srvr_host.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "page/html_page.h"
#include "page/teq_reader.h"
#include "page/view_state.h"

namespace {

constexpr const char* kApplet =
    "<html><body><applet code=\"webvisu.WebVisu\" name=\"WebVisu\" width=\"640\" height=\"480\">\n"
    "<param name=\"STARTVISU\" value=\"PLC_VISU\">\n<param name=\"ENCODINGSTRING\" value=\"windows-1250\">\n"
    "<param name=\"USECURRENTVISU\" value=\"TRUE\">\n<param name=\"WRITEACCESSLOCK\" value=\"TRUE\">\n"
    "</applet></body></html>\n";
constexpr const char* kVisu = "<?xml version=\"1.0\"?><visualisation><element type=\"simple\"/></visualisation>";

std::string visuIni(int id) {
  return "<visu-ini-file><download-id>" + std::to_string(id) + "</download-id></visu-ini-file>";
}

constexpr const char* kFramedVisu =
    "<?xml version=\"1.0\"?>\n<visualisation>\n"
    "<element type=\"reference\">\n<rect>0,0,100,100</rect>\n<name>PLC_VISU</name>\n</element>\n"
    "<element type=\"group\">\n<rect>10,20,110,70</rect>\n"
    "<element type=\"simple\">\n<rect>0,0,200,50</rect>\n"
    "<variable name=\".PLC_PRG.Level\">4,0,2,2</variable>\n</element>\n</element>\n"
    "</visualisation>\n";

class CdsConvWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    CDSCONV_reset();
    PROGRAM_wireSubsystems();
  }
  void TearDown() override {
    CDSCONV_reset();
    OS_setServerCodePage(1252);
    VM_state().targetKind = 0;
  }
  void write(const char* name, const std::string& text) { lvtest::writeFile(env_.dir().file(name), text); }
  viewtest::ViewEnv env_;
};

TEST_F(CdsConvWiring, AnAppletPageStartsASessionThatConvertsAndOpensItsVisualization) {
  write("webvisu.htm", kApplet);
  ASSERT_GT(HTML_analysePage("webvisu.htm"), 0) << env_.log();
  EXPECT_EQ(VM_state().targetKind, 2);
  ASSERT_NE(CDSCONV_session(), nullptr);
  EXPECT_EQ(CDSCONV_session()->flags, CDS_FLAG_CURRENT_VISU | CDS_FLAG_WRITE_ACCESS_LOCK);
  EXPECT_EQ(OS_getServerCodePage(), 1250);
  EXPECT_STREQ(CDSCONV_selectedEncoding(), "windows-1250");
  EXPECT_TRUE(NET_hooks().codesysV2StartPage());
  EXPECT_TRUE(FS_pageHooks().isCodesysPage());

  // The start visualization: converted into the RAM disk under its lower-case name and read.
  write("plc_visu.xml", kVisu);
  CDSCONV_hooks().currentVisuVariable = [] { return "plc_prg.visu"; };
  EXPECT_EQ(VM_loadTeqFile("PLC_VISU.teq", 1, 0), 0) << env_.log();
  EXPECT_TRUE(RD_exists("plc_visu.teq"));
  EXPECT_STREQ(TEQ_reader().pageName, "plc_visu.teq");
  EXPECT_NE(PPO_find("plc_prg.visu"), nullptr) << "the opened page registers the current-visu variable";
  // A visualization the server does not have is a page not found.
  EXPECT_EQ(VM_loadTeqFile("Absent.teq", 1, 0), 404);

  // The view goes: the code page is back at 1252 and the session is forgotten.
  VM_hooks().releaseRemoteView();
  EXPECT_EQ(OS_getServerCodePage(), 1252);
  EXPECT_EQ(CDSCONV_session(), nullptr);
}

TEST_F(CdsConvWiring, AChangedDownloadIdRestartsTheStartPage) {
  ViewState& vs = VM_state();
  CDSCONV_createSession();
  vs.targetKind = 2;
  vs.serverSelected = 1;
  cfg.check_for_update = 1;
  CO_setValue("@CURRENT_URL", "http://plc/webvisu.htm");
  write("visu_ini.xml", visuIni(1234));
  auto poll = [&] {
    CLK_advanceMs(1500);
    VM_pollTimestamp();
  };
  poll();
  EXPECT_EQ(CDSCONV_session()->downloadId, 1234);
  EXPECT_EQ(vs.timestampChanged, 0);
  poll();
  EXPECT_EQ(vs.timestampChanged, 0) << "the same id changes nothing";
  write("visu_ini.xml", visuIni(1235));
  poll();
  EXPECT_EQ(vs.timestampChanged, 1);
  EXPECT_EQ(CDSCONV_session()->downloadId, 1235);
  poll();
  EXPECT_EQ(vs.changeKind, VM_CHANGE_URL);
  EXPECT_STREQ(vs.pageName, "http://plc/webvisu.htm");
  cfg.check_for_update = 0;
}

TEST_F(CdsConvWiring, ABeckhoffPageReadsItsTwoListsOnceOverOpc) {
  nettest::CorvaSim sim("V=2.5\nItem=7\n");
  ASSERT_NE(sim.port(), 0);
  sim.option("opc_types", "V:double");
  ASSERT_EQ(SRVR_setServer(sim.host().c_str()), 1);
  SRVR_setLinkMode(1);
  cfg.mfc_http_en = 3;
  PPO_link().controllerType = 3;
  PPO_link().serverLetter = 'g';
  OPC_setEndpointUrl(("http://" + sim.host() + "/opc/xmlda").c_str());
  VM_state().targetKind = 2;
  CDSCONV_createSession();
  PPO_registerName("V");
  PPO_addSecondaryName("Item");
  CDSCONV_onPageOpened();
  auto reads = [&] {
    const std::string text = sim.control("opc_parsed");
    int n = 0;
    for (size_t at = text.find("Read 1"); at != std::string::npos; at = text.find("Read 1", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(reads(), 2) << sim.control("opc_parsed") << env_.log();
  EXPECT_STREQ(PPO_find("V")->value, "2.5");
  // Other servers read nothing over OPC.
  sim.control("clear");
  PPO_link().serverLetter = 'd';
  CDSCONV_onPageOpened();
  EXPECT_EQ(reads(), 0);
  OPC_reset();
  SRVR_setLinkMode(0);
}

// The preparse: the frames and variables of the page, and a reference to itself
// refused with one log line while the rest of the page converts.
TEST_F(CdsConvWiring, OpeningAPagePreparsesItsFramesAndVariables) {
  TCR_reset();  // its tables were in the heap an earlier test left
  write("webvisu.htm", kApplet);
  ASSERT_GT(HTML_analysePage("webvisu.htm"), 0) << env_.log();
  TCR_setActive(1);  // as the start page's load leaves it
  write("plc_visu.xml", kFramedVisu);
  ASSERT_EQ(VM_loadTeqFile("PLC_VISU.teq", 1, 0), 0) << env_.log();
  EXPECT_TRUE(RD_exists("plc_visu.teq"));

  const CdsParseState& s = CDSCONV_parseState();
  ASSERT_EQ(s.frameCount, 2);
  EXPECT_EQ(s.depth, 0);
  const CdsFrame* g = s.head->next->frame;
  EXPECT_EQ(g->parent, nullptr);
  EXPECT_EQ(g->scaleX, 500);
  EXPECT_EQ(g->scaleY, 1000);
  EXPECT_NE(TCR_findByName("plc_prg.level"), nullptr);
  const std::string log = env_.log();
  EXPECT_NE(log.find("'plc_visu.xml' is already being read"), std::string::npos) << log;
}

}  // namespace
