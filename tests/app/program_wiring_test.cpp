// The program's wiring: the connections between system COs, dialogs, keypads and
// text fields whose two ends could be crossed without any module noticing.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include <string>

#include "../page/page_test_support.h"
#include "../page/view_test_support.h"
#include "data/keypad_var.h"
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
