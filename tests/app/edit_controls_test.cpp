// The in-place edit controls on the offscreen platform: placed over the field
// with its font, and what their keys hand back to the worker (events, the text,
// named keys) without ever writing the field's own buffer.
#include "app/edit_controls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTextCursor>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/lumaview_view.h"
#include "core/config_record.h"
#include "platform/window_requests.h"
#include "platform/gfx_font.h"
#include "platform/virtual_keys.h"
#include "support/qt_test_app.h"

namespace {

// Registered during static initialisation, before the tests run; googletest then owns the
// environment. The pointer exists only so that the registration has somewhere to happen.
const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new lvtest::QtEnvironment);

// One list takes the entries of the recording hooks, so a comparison with it also checks the order
// between events and named keys. It is static because the hooks capture nothing, and it outlives a
// test, hence the clear in SetUp.
std::vector<std::string>& posted() {
  static std::vector<std::string> list;
  return list;
}

// Replaces the controls' way to the worker with hooks that write text entries into posted(), so
// most tests run on one thread without a page. Each test starts from object 3 with the text "12",
// fully selected, and changes the request before showing it.
class EditControls : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::qtApp();
    EDIT_reset();
    posted().clear();
    EditControlHooks& h = EDIT_controlHooks();
    // An entry reads id:event:argument:record, so "3:214:0:13" is event 214 for object 3 with
    // argument 0 and record 13.
    h.postObjectEvent = [](int16_t id, int16_t event, int32_t argument, uint32_t record) {
      posted().push_back(std::to_string(id) + ":" + std::to_string(event) + ":" + std::to_string(argument) + ":" +
                         std::to_string(record));
    };
    h.pushNamedKey = [](const char* name, int32_t kind) { posted().push_back(std::string(name) + "/" + std::to_string(kind)); };
    h.pushChar = [](int32_t c) { posted().push_back("char " + std::to_string(c)); };
    view = std::make_unique<QWidget>();
    view->resize(400, 300);
    // Qt reports a child as visible only while its parents are, so the isVisible checks need the
    // view shown first.
    view->show();
    TF_createEditControls(view.get());
    std::strcpy(buffer, "12");
    request.objectId = 3;
    request.x = 20, request.y = 30, request.w = 120, request.h = 24;
    // The request points at the fixture's buffer instead of holding a copy. A test can therefore
    // change the start text through buffer, and can also tell whether a control wrote to it.
    request.text = buffer;
    request.selectAll = 1;
    std::strcpy(request.fontFace, "Arial");
    request.fontSize = 13;
    request.fontStyle = 1;
  }
  void TearDown() override {
    // The view goes first, while the recording hooks are still installed and the request and
    // buffer still exist.
    view.reset();
    EDIT_resetControlHooks();
    EDIT_reset();
  }

  // sendEvent delivers synchronously, so whatever a key causes directly is in posted() when this
  // returns.
  static void key(QWidget* w, int qtKey, const QString& text = QString(), bool release = true) {
    QKeyEvent press(QEvent::KeyPress, qtKey, Qt::NoModifier, text);
    QApplication::sendEvent(w, &press);
    if (!release) return;
    QKeyEvent up(QEvent::KeyRelease, qtKey, Qt::NoModifier, text);
    QApplication::sendEvent(w, &up);
  }
  // "(none)" keeps a missing handover apart from one whose text is empty.
  static std::string handedOver(int16_t id) {
    char out[EDIT_TEXT_SIZE];
    return EDIT_takeText(id, out) ? out : "(none)";
  }
  QLineEdit* single() { return dynamic_cast<QLineEdit*>(TF_editControl(0)); }
  QPlainTextEdit* multi() { return dynamic_cast<QPlainTextEdit*>(TF_editControl(1)); }

  std::unique_ptr<QWidget> view;
  char buffer[EDIT_TEXT_SIZE] = {};
  EditFieldRecord request;
};

TEST_F(EditControls, ShownOverTheFieldWithItsFont) {
  // The last two arguments are subtracted from the field's position: 20 - 5 = 15 and 30 - 10 = 20,
  // while the size stays 120 by 24.
  TF_showEditControl(&request, 5, 10);
  QLineEdit* e = single();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->isVisible());
  EXPECT_FALSE(multi()->isVisible());
  EXPECT_EQ(e->geometry(), QRect(15, 20, 120, 24));
  EXPECT_EQ(e->text(), "12");
  EXPECT_EQ(e->selectedText(), "12");
  EXPECT_EQ(e->font().family().toStdString(), pgfx::Font::mapFaceName("Arial"));
  EXPECT_EQ(e->font().pixelSize(), 16);
  EXPECT_EQ(e->font().weight(), QFont::Bold);
  EXPECT_FALSE(e->font().italic());
  EXPECT_EQ(e->echoMode(), QLineEdit::Normal);
  TF_hideEditControls();
  EXPECT_FALSE(e->isVisible());

  request.passwordChar = 5;
  // Without the selection the caret goes behind the start text, which is position 2 for "12".
  request.selectAll = 0;
  TF_showEditControl(&request, 0, 0);
  EXPECT_EQ(e->echoMode(), QLineEdit::Password);
  EXPECT_EQ(e->cursorPosition(), 2);
  request.multiLine = 1;
  TF_showEditControl(&request, 0, 0);
  EXPECT_TRUE(multi()->isVisible());
  EXPECT_EQ(multi()->toPlainText(), "12");
}

TEST_F(EditControls, EnterQueuesTheTextAndCommitThenIgnoresKeys) {
  TF_showEditControl(&request, 0, 0);
  // End drops the selection and puts the caret behind "12", so the 3 is appended to give "123".
  // Without it the 3 would replace the selected text.
  key(single(), Qt::Key_End);
  key(single(), Qt::Key_3, "3");
  key(single(), Qt::Key_Return, "\r");
  EXPECT_EQ(posted(), (std::vector<std::string>{"3:215:0:0", "3:214:0:13"}));
  EXPECT_EQ(handedOver(3), "123");
  EXPECT_TRUE(EDIT_entryConfirmed());
  EXPECT_STREQ(buffer, "12") << "the window thread never writes the field";
  posted().clear();
  key(single(), Qt::Key_4, "4");
  EXPECT_TRUE(posted().empty()) << "detached until shown again";
}

TEST_F(EditControls, DownLeavesTheSingleLineControlAndMovesTheCaretInTheMultiLineOne) {
  TF_showEditControl(&request, 0, 0);
  key(single(), Qt::Key_Down);
  // The record of 214 is 1 here, the value KB_serviceKeyCode gives for VK_DOWN. No 215 comes first
  // because nothing was typed, yet the text is still handed over.
  EXPECT_EQ(posted(), (std::vector<std::string>{"3:214:0:1", "DOWN/3"}));
  EXPECT_EQ(handedOver(3), "12");

  posted().clear();
  std::strcpy(buffer, "a\nb");
  request.multiLine = 1;
  request.selectAll = 0;
  TF_showEditControl(&request, 0, 0);
  // textCursor returns a copy, so the move takes effect only through setTextCursor. From the first
  // line, Down has a second line to go to.
  QTextCursor start = multi()->textCursor();
  start.movePosition(QTextCursor::Start);
  multi()->setTextCursor(start);
  key(multi(), Qt::Key_Down);
  EXPECT_EQ(multi()->textCursor().blockNumber(), 1);
  EXPECT_TRUE(posted().empty());
}

TEST_F(EditControls, EscQueuesEndOfInputAndLeavesTheText) {
  TF_showEditControl(&request, 0, 0);
  key(single(), Qt::Key_Escape, "\x1b");
  EXPECT_EQ(posted(), (std::vector<std::string>{"3:255:0:0"}));
  EXPECT_EQ(handedOver(3), "(none)");
  EXPECT_FALSE(EDIT_entryConfirmed());
}

TEST_F(EditControls, TypedTextIsHandedOverWithinTheLengthLimit) {
  request.maxLength = 3;
  TF_showEditControl(&request, 0, 0);
  for (auto [k, t] : {std::pair{Qt::Key_A, "a"}, {Qt::Key_B, "b"}, {Qt::Key_C, "c"}, {Qt::Key_D, "d"}})
    key(single(), k, t);
  EXPECT_EQ(handedOver(3), "abc") << "the first key replaced the selected text";
  EXPECT_EQ(single()->text(), "abc");
  // The d is rejected by the limit of 3 but still posts its event, so four keys give four entries.
  EXPECT_EQ(posted().size(), 4u);
  EXPECT_EQ(posted().back(), "3:215:0:0");
}

// Keys typed before the control was shown, waiting behind the tap that opened it,
// are typed into it as it is shown, as if it had been there at once: the first one
// replaces a selected start text, a caret key moves the caret, the length holds.
// The text is handed over without an event; the worker waiting for the control takes it.
TEST_F(EditControls, KeysWaitingWhenShownAreTypedAsTheControlWouldHaveTypedThem) {
  // A character travels in code with an empty name; a caret or editing key such as LEFT travels in
  // name with code 0.
  struct WaitingKey {
    int32_t code;
    const char* name;
  };
  static std::vector<WaitingKey> waiting;
  // Returns 1 with the oldest key filled in, or 0 once none is left, which ends the control's
  // fetching. The list is static so that this hook can reach it without a capture.
  EDIT_controlHooks().takeWaitingKey = [](int32_t* code, char* name, int32_t* modifiers) {
    if (waiting.empty()) return 0;
    *code = waiting.front().code;
    std::snprintf(name, 32, "%s", waiting.front().name);
    *modifiers = 0;
    waiting.erase(waiting.begin());
    return 1;
  };
  struct Row {
    const char* name;
    uint8_t selectAll;
    uint16_t maxLength;
    std::vector<WaitingKey> keys;
    const char* text;       // handed over and shown
    const char* thenNine;  // handed over after a 9 typed into the control
  };
  const WaitingKey four{'4', ""}, three{'3', ""}, two{'2', ""}, one{'1', ""};
  // CaretKeysAndDeletes in steps: "12" becomes "123", LEFT goes before the 3, code 8 removes the
  // 2, HOME and DELETE remove the 1, and the 4 goes in front to give "43". The caret stays behind
  // the 4, so a later 9 makes "493". In WithinTheLength both the 1 and the 9 find the text full.
  const Row rows[] = {
      {"TheFirstReplacesTheSelection", 1, 255, {four, three, two, one}, "4321", "43219"},
      {"CaretAtTheEnd", 0, 255, {four, three}, "1243", "12439"},
      {"CaretKeysAndDeletes", 0, 255, {three, {0, "LEFT"}, {8, ""}, {0, "HOME"}, {0, "DELETE"}, four}, "43", "493"},
      {"WithinTheLength", 1, 3, {four, three, two, one}, "432", "432"},
      {"NoneWaiting", 1, 255, {}, "(none)", "9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    posted().clear();
    request.selectAll = row.selectAll;
    request.maxLength = row.maxLength;
    waiting = row.keys;
    TF_showEditControl(&request, 0, 0);
    EXPECT_EQ(handedOver(3), row.text);
    // With no keys waiting, row.text is the "(none)" marker and not what the control shows, which
    // is still the start text.
    if (!row.keys.empty()) {
      EXPECT_EQ(single()->text().toStdString(), row.text);
    }
    EXPECT_TRUE(posted().empty());
    EXPECT_TRUE(waiting.empty());
    // Keys typed into it afterwards go on from there, at the caret.
    key(single(), Qt::Key_9, "9");
    EXPECT_EQ(handedOver(3), row.thenNine);
    TF_hideEditControls();
  }
}

TEST_F(EditControls, FunctionKeysAndTabGoToThePage) {
  TF_showEditControl(&request, 0, 0);
  key(single(), Qt::Key_F3);
  key(single(), Qt::Key_Tab, "\t");
  // F3 gives two entries for its press and release and does not leave the field. Tab first posts
  // 214 and then its name.
  EXPECT_EQ(posted(), (std::vector<std::string>{"FKEY_3/1", "FKEY_3/2", "3:214:0:0", "TAB/3"}));
}

TEST_F(EditControls, APressOnTheViewCommitsAChangedControl) {
  TF_showEditControl(&request, 0, 0);
  // setText changes the control without a key event, so the commit has to find the difference from
  // the shown "12" itself.
  single()->setText("77");
  TF_commitEditField();
  EXPECT_EQ(posted(), (std::vector<std::string>{"3:215:0:0", "3:214:0:0"}));
  EXPECT_EQ(handedOver(3), "77");
  EXPECT_FALSE(single()->isVisible());
  posted().clear();
  TF_showEditControl(&request, 0, 0);
  // The worker may change its record once the request returned: the control
  // goes by what it was shown.
  std::strcpy(buffer, "zz");
  // Neither change may count: the control still holds the "12" it was shown, so comparing it with
  // the buffer's "zz" would wrongly report an edit.
  request.objectId = 9;
  TF_commitEditField();
  EXPECT_TRUE(posted().empty()) << "an unchanged text is not sent";
  TF_showEditControl(&request, 0, 0);
  single()->setText("1");
  request.objectId = 4;
  TF_commitEditField();
  // The events carry 9, the id at the time of showing, and not the 4 set afterwards.
  EXPECT_EQ(posted(), (std::vector<std::string>{"9:215:0:0", "9:214:0:0"}));
}

TEST_F(EditControls, ServiceKeyCodes) {
  // The function keys repeat after six: F7 gives 17 like F1, and F12 gives 22 like F6. Return
  // gives 0 here, although an Enter in the control posts 13.
  const std::pair<int32_t, int32_t> cases[] = {{VK_DOWN, 1}, {VK_UP, 2},       {VK_LEFT, 3},       {VK_RIGHT, 4},
                                               {VK_F1, 17},  {VK_F1 + 6, 17},  {VK_F1 + 5, 22},    {VK_F12, 22},
                                               {VK_HOME, 0}, {VK_RETURN, 0}};
  for (auto [vk, code] : cases) EXPECT_EQ(KB_serviceKeyCode(vk), code) << vk;
}

TEST_F(EditControls, TheWorkersRequestsReachTheControlsThroughTheView) {
  auto window = std::make_unique<QWidget>();
  // Creating the view makes its own pair of controls, which single() returns from here on in place
  // of the fixture's.
  auto* view = new CLumaviewView(window.get());
  view->setGeometry(0, 0, 400, 300);
  window->show();
  QLineEdit* e = single();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->parentWidget(), view->viewport()) << "a child of the client area, which scrolls";
  EXPECT_FALSE(e->isVisible());
  // Counts the worker's finished requests. A wrong mark after hiding gives 4, which still ends the
  // last wait but fails the exact comparison with 3.
  std::atomic<int> step{0};
  std::thread worker([&] {
    OS_showEditField(&request);
    step = 1;
    std::strcpy(buffer, "345");
    OS_updateEditField(&request);
    step = 2;
    int16_t mark = 7;
    OS_hideEditField(&mark);
    step = mark == -1 ? 3 : 4;
  });
  // The requests are served on this thread, so it has to pump events while it waits. The text is
  // not checked at this step because the worker may already be changing it.
  ASSERT_TRUE(lvtest::pumpUntil([&] { return step.load() >= 1; }));
  EXPECT_TRUE(e->isVisible());
  EXPECT_EQ(e->geometry(), QRect(20, 30, 120, 24));
  ASSERT_TRUE(lvtest::pumpUntil([&] { return step.load() >= 2; }));
  EXPECT_EQ(e->text(), "345");
  // An update leaves the caret at the end, position 3 for "345", even though the request still has
  // selectAll set.
  EXPECT_EQ(e->cursorPosition(), 3);
  ASSERT_TRUE(lvtest::pumpUntil([&] { return step.load() >= 3; }));
  // The worker uses the request, the buffer and locals of this test, so it must end before they
  // and the window go.
  worker.join();
  EXPECT_EQ(step.load(), 3);
  EXPECT_FALSE(e->isVisible());
  window.reset();
}

}  // namespace
