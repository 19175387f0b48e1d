// The program's wiring: the connections between system COs, dialogs, keypads and
// text fields whose two ends could be crossed without any module noticing.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "../page/page_test_support.h"
#include "../page/view_test_support.h"
#include "data/keypad_var.h"
#include "data/val_access.h"
#include "net/corva_sim.h"
#include "page/start_page.h"
#include "net/http_types.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "data/sys_co.h"
#include "data/sys_wiring.h"
#include "page/dialog.h"
#include "widgets/keypad.h"
#include "widgets/text_field.h"

namespace {

// The program's own wiring over fresh stores, with recording painters for every
// class so that pages load without drawing.
class Wiring : public ::testing::Test {
 protected:
  viewtest::ViewEnv env;

  Wiring() {
    SYSCO_reset();
    SV_resetKeypad();
    TF_reset();
    DLG_reset();
    SV_installCallbacks();
    SYSCO_registerHooks();
    PROGRAM_wireViewManager();
    PROGRAM_wireSystemCos();
    TEQ_resetPainterLoaders();
    for (int id = 0; id < PL_COUNT; ++id) TEQ_setPainterLoader(static_cast<PainterLoaderId>(id), pagetest::testLoader);
    TEQ_hooks().loadTeqFile = [](const char* name) { return static_cast<int>(VM_loadTeqFile(name, 0, 0)); };
  }

  void loadPage() {
    auto bytes = pagetest::page(105, [](TeqWriter& w) {
      w.dimension(400, 300);
      TeqWPainter p;
      p.className = "XRectangleP", p.classNumber = 1, p.withLength = true;
      p.x = 10, p.y = 10, p.w = 50, p.h = 40;
      w.painterWithCommonPart(p, TeqWMPainter{});
      w.endMarker();
    });
    lvtest::writeFile(env.dir().file("Page.teq"), std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(VM_loadTeqFile("Page.teq", 1, 1), 0);
  }

  // A keypad edit of the CO "Target" as a text field starts it.
  static void editTarget() {
    KeypadState& kp = KP_state();
    std::snprintf(kp.targetName, sizeof kp.targetName, "Target");
    kp.targetKind = VK_CO;
    CO_setValue("Target", "old");
    CO_setValue("_KEYPAD", "42");
  }
};

TEST_F(Wiring, MessageBoxCloseActionClosesTheOpenBox) {
  loadPage();
  ASSERT_EQ(VM_setMessageBoxPage("MsgBox"), 1);
  ASSERT_EQ(VM_openMessageBox(), 1);
  ASSERT_EQ(VM_openDialogView(), 1);
  ASSERT_NE(VM_state().dialogKind, 0);
  CO_setValue("LV_MBox.action", "CLOSE");
  EXPECT_EQ(VM_state().dialogKind, 0);
  EXPECT_EQ(OB_table().count, 1) << "the page's own object stays";
}

TEST_F(Wiring, KeypadCloseMinusOneWritesTheValueAndEndsTheInput) {
  editTarget();
  CO_setValue("_KEYPADCLOSE", "-1");
  EXPECT_STREQ(CO_getValue("Target"), "42");
  EXPECT_TRUE(KP_state().writeDone);
  EXPECT_EQ(SV_keypadCloseMode(), 0) << "closing the keypad view ended the keypad input";
}

TEST_F(Wiring, KeypadCloseZeroDropsTheEntry) {
  editTarget();
  CO_setValue("_KEYPADCLOSE", "0");
  EXPECT_STREQ(CO_getValue("Target"), "old");
  EXPECT_FALSE(KP_state().writeDone);
  EXPECT_EQ(SV_keypadCloseMode(), 0);
}

TEST_F(Wiring, KeypadOpenNamesTheKeypadDialog) {
  loadPage();
  CO_setValue("_KEYPAD_OPEN", "alphapad.teq");
  EXPECT_EQ(VM_state().dialogKind, DLG_KIND_KEYPAD);
  EXPECT_STREQ(VM_state().dialogName, "alphapad.teq");
}

TEST_F(Wiring, FileOpenDialogVariablesReachTheDialogState) {
  EXPECT_STREQ(CO_getValue("LV_FileOpenDlg.filter"), "*.*");
  CO_setValue("LV_FileOpenDlg.filter", "*.csv");
  ASSERT_NE(DLG_fileOpenState(), nullptr);
  EXPECT_STREQ(DLG_fileOpenState()->filter, "*.csv");
  EXPECT_STREQ(CO_getValue("@LV_FileOpenDlg.filter"), "*.csv");
}

}  // namespace

// The HTTP client after the whole program's wiring, on both engines (mfc_http_en 0
// and 3): the start page's fetch keeps its server's name (which the WAGO check
// reads), every request names the page's server base as its Referer, and a listed
// file type downloads into the storage folder.
TEST(HttpWiring, TheClientFollowsTheViewManager) {
  lvtest::resetCoreState();
  lvtest::TempDir dir;
  OS_setAppFolder(dir.path().c_str());
  VM_resetState();
  NET_resetHooks();
  INET_reset();
  HTTPS_reset();
  PROGRAM_wireSubsystems();
  nettest::CorvaSim sim("Speed=5\n", {"--pages", dir.path()});
  ASSERT_NE(sim.port(), 0);
  sim.option("server", "WAGO_Webs");
  const std::string root = "http://" + sim.host() + "/";
  lvtest::writeFile(dir.file("values.csv"), "a;b\n");
  for (int32_t engine : {0, 3}) {
    SCOPED_TRACE(engine);
    cfg.mfc_http_en = engine;
    auto fetch = [&](const std::string& path) {
      int length = 0, error = 0, status = 0;
      std::free(HTTP_requestText((root + path).c_str(), &length, &error, &status));
      return status;
    };
    serverName[0] = '\0';
    VM_state().startPageLoading = 1;
    EXPECT_EQ(fetch("values.csv"), 200);
    EXPECT_STREQ(serverName, "WAGO_Webs");
    VM_state().startPageLoading = 0;
    serverName[0] = '\0';
    EXPECT_EQ(fetch("values.csv"), 200);
    EXPECT_STREQ(serverName, "") << "only the start page's server is kept";

    VM_setServerBase((root + "remote/plc1/Start.html?x=1").c_str());
    EXPECT_EQ(fetch("cgi-bin/readVal.exe?Speed"), 200);
    auto referers = sim.headers("referer");
    ASSERT_FALSE(referers.empty());
    EXPECT_EQ(referers.back().second, root + "remote/plc1/Start.html");
    VM_setServerBase("");
  }

  cfg.built_in_dialog = 1;
  std::snprintf(cfg.storage_path, sizeof cfg.storage_path, "%s", dir.file("store").c_str());
  ASSERT_EQ(::mkdir(dir.file("store").c_str(), 0700), 0);
  VAL_downloadToFile((root + "values.csv").c_str());
  EXPECT_EQ(lvtest::readFile(dir.file("store/values.csv")), "a;b\n");
  NET_resetHooks();
  INET_resetHooks();
  INET_reset();
  HTTPS_reset();
}
