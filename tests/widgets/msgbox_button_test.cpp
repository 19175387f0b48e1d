// The message-box button: hidden while no error is pending, shown on top of the
// page once an error reaches the operator, and a release on it asks for the
// message-box page as a dialog.
#include "widgets/msgbox_button.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "button_fixture.h"
#include "core/log.h"
#include "data/co_store.h"
#include "page/pointer_input.h"
#include "page/teq_scale.h"
#include "page/view_state.h"

using namespace buttontest;

namespace {

// Loads a one-painter page through VM_loadPage and checks the message-box button that the load
// puts after it in the object table. SetUp gives the button a known place, colour and text and
// wires the hooks; loadPage writes and loads the page and hands back the button or nullptr. The
// tests raise errors, paint and click, then read pixels, CO values and VM_state(). Settings, hooks
// and error state are global, so TearDown puts them back for the next test.
class MsgBoxButton : public ButtonTest {
 protected:
  void SetUp() override {
    ButtonTest::SetUp();
    makeBuffer(200, 150);
    savedSetting = cfg.warn_btn;
    cfg.warn_btn.flag = 1;
    cfg.warn_btn.option = 0;  // no display time: the count stays
    // Left, top, width and height: unscaled, the button covers pixels 1 to 50 both ways, and the
    // pixels and clicks tested below rely on that.
    cfg.warn_btn.box[0] = 1, cfg.warn_btn.box[1] = 1, cfg.warn_btn.box[2] = 50, cfg.warn_btn.box[3] = 50;
    cfg.warn_btn.color1 = 0x4080FF;
    cfg.warn_btn.color2 = 0;
    std::memset(cfg.warn_btn.text, 0, sizeof cfg.warn_btn.text);
    std::strcpy(cfg.warn_btn.text, "!");
    // The error count reaches "MSGBOX_NR" through the system variables.
    SV_installCallbacks();
    errorReporter = ErrorReporterState{};
    errorReporter.msgBoxPageAvailable = 1;
    LOG_hooks().messageBoxText = CO_messageBoxText;
    VAL_hooks().pageCommand = VM_pageCommand;
    VM_hooks().createMessageBoxButton = IButtonP_createMsgBox;
    IN_reset();
  }
  void TearDown() override {
    cfg.warn_btn = savedSetting;
    errorReporter = ErrorReporterState{};
    // The cast gives the lambda the return type char*; a bare nullptr would make it
    // std::nullptr_t.
    LOG_hooks().messageBoxText = [] { return static_cast<char*>(nullptr); };
    VM_resetHooks();
    TEQ_resetScale();
    IN_reset();
    ButtonTest::TearDown();
  }

  // A page with one button under the message-box button's place, read as the view does.
  ButtonObject* loadPage(const char* name = "page.teq") {
    TeqWPainter p;
    p.classNumber = 3;
    p.className = "IButtonP";
    p.x = 0, p.y = 0, p.w = 200, p.h = 150;
    TeqWMPainter mp;
    // The painter fills the whole page, so a click at (25, 25) lies on it and on the button alike.
    // Its release action writes "1" to the CO "below", which tells who took the click.
    mp.actions = {action(TRIG_MOUSE_UP, 14, value(VK_CO, "below"), value(VK_STRING, "1"))};
    pagetest::Bytes bytes = pagetest::page(105, [&](TeqWriter& w) {
      w.dimension(200, 150);
      w.painterWithCommonPart(p, mp);
      w.endMarker();
    });
    std::string path = env.dir() + "/" + name;
    lvtest::writeFile(path, std::string(bytes.begin(), bytes.end()));
    // The load compares this name with messageBoxName to decide whether the page gets a button, so
    // both are set before it.
    std::snprintf(VM_state().pageName, sizeof VM_state().pageName, "%s", name);
    // The start page's message box, as its loader leaves it.
    std::snprintf(VM_state().messageBoxName, sizeof VM_state().messageBoxName, "%s", "MsgBox.teq");
    VM_state().messageBoxEnabled = 1;
    EXPECT_EQ(VM_loadPage(VM_CHANGE_PAGE), 0) << env.log();
    // The page's own object is 0; the message-box button comes after it.
    TeqObject* last = OB_get(1);
    // The notify function identifies the button before the cast; an empty slot or another object
    // there gives nullptr, meaning the page got no button.
    return last != nullptr && last->notify == IButtonP_notify ? reinterpret_cast<ButtonObject*>(last) : nullptr;
  }

  static void click(int16_t x, int16_t y) {
    MH_mouseDown(x, y, 0);
    MH_mouseUp(x, y, 0);
  }

  BoxRecord savedSetting{};
};

TEST_F(MsgBoxButton, AnErrorMakesItAppearAndAPressAsksForTheMessageBoxPage) {
  ButtonObject* button = loadPage();
  ASSERT_NE(button, nullptr) << "built after the page load, on top";
  EXPECT_EQ(OB_table().foregroundCount, 1);
  paint(button);
  EXPECT_EQ(at(20, 20), kWhite) << "hidden while no error is pending";

  LOG_error(0, "Something failed\n");
  EXPECT_EQ(co("MSGBOX_NR"), "1");
  paint(button);
  EXPECT_EQ(at(20, 40), 0x4080FF) << picture();
  EXPECT_EQ(at(2, 2), 0xFFFFFF) << "raised edge inside the black line";
  EXPECT_EQ(at(1, 1), 0x000000);
  EXPECT_EQ(shown(button), "!") << "its text, untranslated";
  // Counts the pixels that differ from the face colour. The range 5 to 45 stays clear of the black
  // line and the raised edge, so these cannot pass for the text.
  size_t mark = 0;
  for (int32_t y = 5; y < 46; ++y)
    for (int32_t x = 5; x < 46; ++x) mark += at(x, y) != 0x4080FF;
  EXPECT_GT(mark, 10u) << "the mark is drawn inside the frame" << picture();

  click(25, 25);
  EXPECT_EQ(VM_state().dialogRequest, VM_DIALOG_MESSAGE_BOX);
  EXPECT_STREQ(VM_state().dialogName, "MsgBox.teq");
  EXPECT_EQ(co("below"), "") << "the press stayed with the button";
}

TEST_F(MsgBoxButton, WithoutPendingErrorsPressesReachTheObjectsBelow) {
  ButtonObject* button = loadPage();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(co("MSGBOX_NR"), "0");
  click(25, 25);
  EXPECT_EQ(co("below"), "1");
  EXPECT_EQ(VM_state().dialogRequest, 0);
}

// The flag is back at 1 before the second load, so only the page name can suppress the button
// there. The third load shows that an ordinary page still gets one.
TEST_F(MsgBoxButton, NoButtonWhenDisabledOrOnTheMessageBoxPageItself) {
  cfg.warn_btn.flag = 0;
  EXPECT_EQ(loadPage(), nullptr);
  cfg.warn_btn.flag = 1;
  EXPECT_EQ(loadPage("msgbox.TEQ"), nullptr) << "names compare without case";
  EXPECT_NE(loadPage("other.teq"), nullptr);
}

// With the configured box at 1 and 50 wide, a factor of 0.5 would give 25 but the width stays 50;
// a factor of 2 moves x to 2 and makes the width 100.
TEST_F(MsgBoxButton, ItNeverShrinksWithThePageButGrowsWithIt) {
  cfg.scaleMode = 0.5f;
  ButtonObject* small = loadPage();
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(small->mpainter.w, 50);
  EXPECT_EQ(small->mpainter.h, 50);
  EXPECT_EQ(TEQ_pageScale().xFactor, 0.5f) << "the page keeps its factors";
  cfg.scaleMode = 2.0f;
  ButtonObject* big = loadPage();
  // Reset ahead of the check, because a failing ASSERT_NE leaves the test at once.
  cfg.scaleMode = 1.0f;
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->mpainter.x, 2);
  EXPECT_EQ(big->mpainter.w, 100);
  EXPECT_EQ(big->mpainter.h, 100);
}

TEST_F(MsgBoxButton, AFullTableGivesUpItsLastObjectWithALogLine) {
  // Takes every free slot, so the button can only replace an object: the count stays the same and
  // the highest id, 9999, gets a new one.
  while (OB_table().count < OB_MAX_OBJECTS) {
    int16_t id = -1;
    ASSERT_NE(OB_LoadObj(sizeof(TeqObject), &id), nullptr);
  }
  TeqObject* last = OB_get(OB_MAX_OBJECTS - 1);
  IButtonP_createMsgBox();
  EXPECT_EQ(OB_table().count, OB_MAX_OBJECTS);
  TeqObject* now = OB_get(OB_MAX_OBJECTS - 1);
  ASSERT_NE(now, nullptr);
  EXPECT_NE(now, last);
  EXPECT_EQ(now->notify, IButtonP_notify);
  EXPECT_NE(env.log().find("object 9999 gives way to the message-box button"), std::string::npos) << env.log();
}

TEST(MsgBoxCondition, TheComparisonIsBuiltInHeapOne) {
  pagetest::PageEnv env;
  ConditionNode node{};
  // Starts from a value other than 0, so that the 0 expected below proves the call wrote the
  // operator.
  node.op = COND_OP_ALWAYS;
  ASSERT_EQ(IButtonP_addMsgBoxNr(&node, 4), 1);
  EXPECT_EQ(node.op, 0u);
  ASSERT_EQ(node.a.kind, 1u);
  const ConditionCompare& c = *node.a.target.compare;
  EXPECT_EQ(c.op, 4);
  EXPECT_EQ(c.leftKind, VK_CO);
  EXPECT_EQ(c.rightKind, VK_STRING);
  EXPECT_STREQ(c.left, "MSGBOX_NR");
  EXPECT_STREQ(c.right, "0");
  EXPECT_EQ(node.b.kind, 0u);
  EXPECT_EQ(IButtonP_addMsgBoxNr(nullptr, 1), 0);
}

}  // namespace
