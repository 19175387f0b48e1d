// The CoDeSys V3 client through the program's own wiring, against the simulator.
#include "app/program_wiring.h"

#include "app/app_main.h"

#include <string>
#include <vector>

#include "../../tools/cds3paint/cds3_paint_builder.h"
#include "codesys/cds3_fixture.h"
#include "codesys/cds3_paint.h"
#include "widgets/keypad.h"
#include "core/log.h"
#include "core/str.h"
#include "data/co_store.h"
#include "data/sys_co.h"
#include "data/sysvar.h"
#include "page/dialog.h"
#include "page/pointer_input.h"
#include "widgets/text_field.h"

namespace cds3test {
namespace {

class CodesysWiring : public Cds3Test {
 protected:
  void SetUp() override {
    Cds3Test::SetUp();
    IN_reset();
    PROGRAM_wireSubsystems();
    appState.running = 1;
    VM_state().running = 1;
    HTML_state().lookupsEnabled = 1;
    params({{"APPLICATION", "Application"}});
    serveFrom(sim);
    VM_state().targetKind = 3;
    ASSERT_EQ(HTML_hooks().cds3Connect(sim.url("applet.htm").c_str(), 0), 1);
    HTML_hooks().cds3OpenFirstView("Visu");
    sim.control("clear");
  }
  void TearDown() override {
    appState.running = 0;
    IN_reset();
    Cds3Test::TearDown();
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const std::string& e : sim.events()) out.push_back(e.substr(0, e.find(' ', e.find(' ') + 1)));
    return out;
  }
  lvtest::ManualClock clock;
  CodesysSim sim;
};

TEST_F(CodesysWiring, PointerInputNoObjectTookReachesTheServerOnePerRedraw) {
  MH_mouseDown(10, 20, 0);
  VM_hooks().remoteViewStep();
  // The move goes in the input queue, in its place between press and release.
  IN_postPointerMove(11, 21, 0);
  ASSERT_EQ(IN_dispatchEvent(), 1);
  VM_hooks().remoteViewStep();
  MH_mouseUp(12, 22, 0);
  VM_hooks().remoteViewStep();
  EXPECT_EQ(sent(), (std::vector<std::string>{"2 655380", "16 720917", "4 786454"}));
}

TEST_F(CodesysWiring, NothingIsQueuedUnderADialogOrFromOtherSlots) {
  VM_state().dialogKind = 102;
  MH_mouseDown(10, 20, 0);
  MH_mouseUp(10, 20, 0);
  VM_state().dialogKind = 0;
  MH_mouseDown(10, 20, 1);
  MH_mouseUp(10, 20, 1);
  VM_hooks().remoteViewStep();
  EXPECT_EQ(sent(), (std::vector<std::string>{"1 0"}));
}

TEST_F(CodesysWiring, TextsRepairsAndTheLogin) {
  TF_hooks().sendEditTextV3("42", 1);
  LOG_hooks().repairAfterMessageBox();
  EXPECT_EQ(sent(), (std::vector<std::string>{"512 1", "516 7"}));
  EXPECT_TRUE(MU_hooks().isCds3Page());
  VM_state().codesysV3Login = 1;
  EXPECT_TRUE(SYSCO_hooks().cds3LoginPending());
}

// The login page's answer starts the current URL again, or, before any page was
// started, restarts the page run, which then connects with the login.
TEST_F(CodesysWiring, TheLoginStartsTheCurrentUrlOrRestartsThePageRun) {
  SV_installCallbacks();
  struct Case {
    const char* currentUrl;
    bool restart;
  } cases[] = {{"http://127.0.0.1/applet.htm", false}, {"", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.currentUrl);
    VM_state().codesysV3Login = 1;
    VM_state().restartRequested = 0;
    VM_state().changeKind = 0;
    STR_copy(CO_currentUrl(), c.currentUrl, 256);
    CO_setValue("LV_AUTH.user", "operator");
    CO_setValue("LV_AUTH.pass", "secret");
    CO_setValue("LV_AUTH.action", "1");
    EXPECT_EQ(VM_state().restartRequested, c.restart ? 1 : 0);
    EXPECT_EQ(VM_state().changeKind, c.restart ? 0 : VM_CHANGE_URL);
  }
}

TEST_F(CodesysWiring, TheTeardownReleasesTheKeptConnection) {
  https_en = 0;
  VM_hooks().remoteViewStep();
  const int32_t slot = CDS3_keptSlot();
  ASSERT_GT(slot, 0);
  VM_destroy();
  EXPECT_EQ(CDS3_keptSlot(), -1);
  EXPECT_EQ(SRVR_isSlotOpen(slot), 0);
}

// ---- the edit box of the paint commands

class EditBox : public CodesysWiring {
 protected:
  // The keypads' state names objects of this test's pages only.
  void SetUp() override {
    TF_reset();
    KP_reset();
    CodesysWiring::SetUp();
  }
  void TearDown() override {
    TF_reset();
    KP_reset();
    CodesysWiring::TearDown();
  }
  // A paint buffer as the simulator's byte order sends it.
  static void paint(cds3paint::Buffer& b) { CDS3_hooks().runPaintCommands(b.bytes(), b.size(), 0); }
  static void open(uint32_t id, const std::string& text, bool password) {
    cds3paint::Buffer b;
    auto r = b.record(id).u16(0).u16(0).points({100, 50, 199, 79}).u32(0).u16(0).str8("").u16(0).str8(text);
    if (id == 25) r.u16(password ? 1 : 0);
    b.add(r);
    paint(b);
  }
};

TEST_F(EditBox, OnlyCommand25WithItsFlagOpensThePasswordKeypad) {
  struct Case {
    uint32_t id;
    bool flag;
    bool password;
  } cases[] = {{25, true, true}, {25, false, false}, {10, true, false}};
  for (const Case& c : cases) {
    TF_state().keypadObject = -1;
    VM_state().dialogKind = 0;
    open(c.id, "secret", c.flag);
    EXPECT_GE(TF_state().keypadObject, 0) << c.id << c.flag;
    EXPECT_EQ(VM_state().dialogKind, 102);
    EXPECT_EQ(KP_state().password, c.password) << c.id << c.flag;
    EXPECT_STREQ(CO_getValue("cds3_editbox_org"), "secret");
  }
  EXPECT_EQ(logText().find("secret"), std::string::npos) << "edit texts stay out of the log";
  EXPECT_FALSE(CDS3_pointerSuppressed());
  VM_hooks().remoteViewStep();
  EXPECT_EQ(sent(), (std::vector<std::string>{"1 0"})) << "the box's own click is not sent";
}

TEST_F(EditBox, ResponsesRestoreOrEmptyTheBox) {
  open(10, "12.5", false);
  CO_setValue("cds3_editbox", "99");
  TF_state().keypadObject = -1;
  cds3paint::Buffer restore;
  restore.add(restore.record(12).u16(1));
  paint(restore);
  EXPECT_STREQ(CO_getValue("cds3_editbox"), "12.5");
  EXPECT_GE(TF_state().keypadObject, 0) << "opened again";
  EXPECT_FALSE(CDS3_pointerSuppressed());
  cds3paint::Buffer empty;
  empty.add(empty.record(12).u16(2));
  paint(empty);
  EXPECT_STREQ(CO_getValue("cds3_editbox"), "");
  EXPECT_STREQ(CO_getValue("cds3_editbox_org"), "");
  EXPECT_EQ(CDS3_drawing().editBox->header.w, 0);
}

// Through a keypad page the entry reaches the server when the page closes: once,
// then the viewport; a cancel sends an empty text with 2 and resets the box.
TEST_F(EditBox, AnEntryReachesTheServerWhenTheKeypadCloses) {
  open(10, "1", false);
  VM_state().dialogRequest = 0;  // the keypad page is shown
  TF_writeValue("42");
  EXPECT_STREQ(CO_getValue("cds3_editbox"), "42");
  VM_hooks().remoteDialogClosed();
  VM_hooks().remoteDialogClosed();
  const std::vector<std::string> events = sim.events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].substr(0, 6), "512 1 ");
  EXPECT_EQ(events[0].substr(events[0].rfind(' ')), " 34320000") << "padded to whole words";
  EXPECT_EQ(sent(), (std::vector<std::string>{"512 1", "516 7", "516 7"}));
  sim.control("clear");
  TF_hooks().sendEditTextV3("", 0);
  const std::vector<std::string> cancel = sim.events();
  ASSERT_EQ(cancel.size(), 1u);
  EXPECT_EQ(cancel[0].substr(0, 6), "512 2 ");
  EXPECT_EQ(cancel[0].substr(cancel[0].rfind(' ')), " 00000000");
  EXPECT_STREQ(CO_getValue("cds3_editbox"), "") << "a cancel resets the box";
}

// The answer to a keypad's text jumps to another page. The jump closes the keypad,
// which hands its text back and asks for the view again; that happens once the
// answer is read, not in the middle of it, where each request would carry only
// the continuation of the paint data and the rest of the answer would be lost.
// The answer to that request jumps again: the later jump is the page shown, the
// one the visualization's name says.
TEST_F(EditBox, APageJumpAnsweringAKeypadsTextWaitsForTheAnswerToBeRead) {
  lvtest::TempDir scripted;
  auto jump = [&](const char* event, const char* url, const char* name) {
    cds3paint::Buffer b;
    b.add(b.record(17).u16(4).str8(url));
    b.add(b.record(37).str8(name));
    lvtest::writeFile(scripted.file(event), b.data());
  };
  jump("512.bin", "first.htm", "First");
  jump("516.bin", "second.htm", "Second");
  sim.option("paint_dir", scripted.path());
  open(10, "1", false);
  VM_state().dialogRequest = 0;  // the keypad page is shown
  ASSERT_EQ(VM_openDialogView(), 1) << logText();
  // The keypad's entry goes out while its page is still shown, as an entry the
  // text field owns is written when OK is pressed.
  TF_hooks().sendEditTextV3("42", 1);
  EXPECT_EQ(sent(), (std::vector<std::string>{"512 1", "516 7"}));
  EXPECT_STREQ(CO_getValue("@CURRENT_PAGE"), "Second") << "the records behind the jumps ran";
  EXPECT_NE(std::string(VM_state().pageName).find("second.htm"), std::string::npos) << VM_state().pageName;
  EXPECT_EQ(VM_state().dialogKind, 0) << "the keypad is closed";
}

}  // namespace
}  // namespace cds3test
