// Redraw passes, the URL history, the release of pages and the style-sheet rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "core/codepage.h"
#include "core/file_handle.h"
#include "data/lang_text.h"
#include "data/tcr_table.h"
#include "page/view_test_support.h"

using viewtest::record;

namespace {

// SetUp adds objects 0 to 5 once env_ exists. The recorded pairs of object id and event show what
// a pass drew and in which order.
class Redraw : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 6; ++i) viewtest::addObject();
  }
  std::vector<std::pair<int16_t, int16_t>> events() const { return record().notifies; }
  viewtest::ViewEnv env_;
};

// The pass uses up the request: fullRedraw goes back to 0 and the state moves from VS_LOADED to
// VS_DRAWN. Without the request the objects get NE_REPAINT_CHANGED instead.
TEST_F(Redraw, AFullPassPaintsEveryObjectAndPresentsOnce) {
  VM_state().fullRedraw = 1;
  VM_state().state = VS_LOADED;
  VM_redraw();
  std::vector<std::pair<int16_t, int16_t>> expected;
  for (int16_t id = 0; id < 6; ++id) expected.emplace_back(id, NE_PAINT);
  EXPECT_EQ(events(), expected);
  EXPECT_EQ(record().frames, 1);
  EXPECT_EQ(VM_state().fullRedraw, 0);
  EXPECT_EQ(VM_state().state, VS_DRAWN);
}

// The remote screen a VNC step drew is the page's background: a full redraw paints
// the objects over it; only a step that changed the view (1) starts from a clear page,
// cleared before the objects.
TEST_F(Redraw, AVncPageIsNotClearedOverTheRemoteScreen) {
  static std::vector<std::string> order;
  static int32_t step = 0;
  VM_hooks().clearPage = [] { order.push_back("clear"); };
  VM_hooks().vncStep = [] {
    order.push_back("vnc");
    return step;
  };
  // The VNC step comes first in every case and its result decides about clearing: 0 suppresses it
  // even on a full redraw, 1 clears without one, and with -1 the full redraw clears.
  struct Case {
    int32_t step;
    uint8_t fullRedraw;
    std::vector<std::string> order;
  } cases[] = {
      {0, 1, {"vnc"}},
      {0, 0, {"vnc"}},
      {1, 0, {"vnc", "clear"}},
      {-1, 1, {"vnc", "clear"}},  // no VNC page
  };
  for (const Case& c : cases) {
    order.clear();
    record().notifies.clear();
    step = c.step;
    VM_state().fullRedraw = c.fullRedraw;
    VM_redraw();
    EXPECT_EQ(order, c.order) << c.step << " " << int(c.fullRedraw);
    // A VNC page paints its objects in full every time.
    if (c.step >= 0 || c.fullRedraw) {
      EXPECT_EQ(events().front().second, NE_PAINT);
    }
  }
}

TEST_F(Redraw, AnUpdatePassStopsOnceTheInputPumpReportsWork) {
  // With 4, objects 0 to 2 are drawn and object 3 is not, so the pump's answer counts before an
  // object is drawn, not after it.
  record().pumpReportsWorkAt = 4;
  VM_redraw();
  std::vector<std::pair<int16_t, int16_t>> expected{{0, NE_REPAINT_CHANGED}, {1, NE_REPAINT_CHANGED}, {2, NE_REPAINT_CHANGED}};
  EXPECT_EQ(events(), expected);
  EXPECT_EQ(record().frames, 1) << "what was drawn is still presented";
}

TEST_F(Redraw, TheCapturedObjectIsDrawnLast) {
  for (uint8_t full : {1, 0}) {
    record().notifies.clear();
    // Object 2 loses its usual place in the order and comes at the end, once per pass and with the
    // event that suits the kind of pass.
    OB_table().capturingId = 2;
    VM_state().fullRedraw = full;
    VM_redraw();
    auto seen = events();
    ASSERT_EQ(seen.size(), 6u);
    EXPECT_EQ(seen.back().first, 2);
    EXPECT_EQ(std::count_if(seen.begin(), seen.end(), [](auto e) { return e.first == 2; }), 1);
    EXPECT_EQ(seen.back().second, full ? NE_PAINT : NE_REPAINT_CHANGED);
  }
}

TEST_F(Redraw, WithADialogOpenOnlyTheDialogLayerRepaints) {
  // The last two objects are the dialog.
  OB_table().modal = 1;
  OB_table().foregroundCount = 2;
  VM_state().dialogKind = VM_DIALOG_MESSAGE_BOX;
  // The dialog begins at 6 - 2 = 4. A lowest changed id of 5 lies within it, so objects 0 to 3 are
  // left alone; the later value 1 lies below 4 and brings in all six.
  VM_state().lowestChangedId = 5;
  VM_redraw();
  std::vector<std::pair<int16_t, int16_t>> expected{{4, NE_REPAINT_CHANGED}, {5, NE_REPAINT_CHANGED}};
  EXPECT_EQ(events(), expected);

  // A change below the dialog repaints the page too.
  record().notifies.clear();
  VM_state().lowestChangedId = 1;
  VM_redraw();
  EXPECT_EQ(events().size(), 6u);
}

// A request raised inside a pass goes through repaintAll and has become fullRedraw by the end, so
// the pass does not swallow it. The replaced notify has to record the event and return the id
// itself.
TEST_F(Redraw, AFullRepaintAskedDuringThePassMakesTheNextRedrawFull) {
  OB_get(1)->notify = [](int16_t id, int16_t event, int32_t, void*) -> int16_t {
    record().notifies.emplace_back(id, event);
    VM_state().repaintAll = 1;
    return id;
  };
  VM_redraw();
  EXPECT_EQ(VM_state().fullRedraw, 1);
  EXPECT_EQ(VM_state().repaintAll, 0);
}

// The window thread asks for a full redraw (a text field's edit control hidden) while
// the worker is in the middle of a pass: the request is handed over, not written into
// the worker's state, and the next pass paints every object.
TEST_F(Redraw, AFullRedrawAskedFromAnotherThreadDuringThePassIsNotLost) {
  OB_get(2)->notify = [](int16_t id, int16_t event, int32_t, void*) -> int16_t {
    record().notifies.emplace_back(id, event);
    // join() fixes the moment of the request, before object 2 returns from its notification, so
    // the outcome does not depend on thread timing.
    std::thread([] { VM_state().fullRedrawRequest = 1; }).join();
    return id;
  };
  VM_redraw();
  record().notifies.clear();
  VM_redraw();
  const std::vector<std::pair<int16_t, int16_t>> painted = events();
  ASSERT_EQ(painted.size(), 6u);
  EXPECT_TRUE(std::all_of(painted.begin(), painted.end(), [](auto& e) { return e.second == NE_PAINT; }));
}

// Suspension stops the frame as well as the notifications.
TEST_F(Redraw, NothingWhileSuspended) {
  VM_state().redrawSuspended = 1;
  VM_redraw();
  EXPECT_TRUE(events().empty());
  EXPECT_EQ(record().frames, 0);
}

class ViewCore : public ::testing::Test {
 protected:
  viewtest::ViewEnv env_;
};

// The start page is recognised by comparison with cfg.config_page. It is not entered in the
// history itself, but @CURRENT_URL is still updated.
TEST_F(ViewCore, HistoryIsEmptiedWhenTheStartPageBecomesCurrent) {
  std::strcpy(cfg.config_page, "Start.html");
  VM_setCurrentUrl("http://plc/a.html");
  VM_setCurrentUrl("http://plc/b.html");
  EXPECT_EQ(VM_state().urlHistory.size(), 2u);
  EXPECT_STREQ(CO_getValue("@CURRENT_URL"), "http://plc/b.html");
  VM_setCurrentUrl("Start.html");
  EXPECT_TRUE(VM_state().urlHistory.empty());
  EXPECT_STREQ(CO_getValue("@CURRENT_URL"), "Start.html");
}

// The generation rises by exactly one per clear, and heap 1 must be down to 0 bytes, so nothing
// allocated there outlives the page.
TEST_F(ViewCore, ClearingAPageRaisesTheGenerationAndEmptiesHeapOne) {
  viewtest::addObject();
  int32_t generation = VM_state().viewGeneration;
  VM_clearView();
  EXPECT_EQ(VM_state().viewGeneration, generation + 1);
  EXPECT_EQ(OB_table().count, 0);
  EXPECT_EQ(MU_getHeapUsed(1), 0u);
}

// At VS_CLEARED the second call has nothing to do. The value is stored between the two calls, so
// its survival is the proof.
TEST_F(ViewCore, ClearAllTwiceDoesTheWorkOnce) {
  VM_init();
  VM_clearAll();
  EXPECT_EQ(VM_state().state, VS_CLEARED);
  CO_setValue("KeptValue", "1");
  VM_clearAll();
  EXPECT_STREQ(CO_getValue("KeptValue"), "1") << "the second clear left the store alone";
}

// What a visualization leaves behind (cached pages, language texts, a loaded code
// page, an active symbol table) must not reach the next one. A page run clears at
// state 1, a new start URL inside a run at state 5 (after the page's release).
TEST_F(ViewCore, ClearAllForgetsWhatTheVisualizationBeforeLeft) {
  // A handle from RD_FILE_HANDLE_BASE up shows that the file went to the RAM disk. A failed ASSERT
  // here leaves the lambda, not the test.
  auto writeRam = [](const char* name, const std::string& text) {
    FileHandle h = RD_open(name, "w", 1);
    ASSERT_GE(h, RD_FILE_HANDLE_BASE) << name;
    FS_fileWrite(text.data(), static_cast<int32_t>(text.size()), h);
    FS_fileClose(h);
  };
  for (int32_t from : {VS_INITIALISED, VS_DRAWN}) {
    SCOPED_TRACE(from);
    LANG_resetAll();
    TCR_reset();
    CP_reset();
    writeRam("Plant0.teq", "old page");
    writeRam("MsgBox.teq", "the old project's message box");
    writeRam("symbols.tcr", "Temp;MW100;0;100;dec.1;C\n");
    writeRam("cp.txt", "80\t0410\n");
    FileHandle held = RD_open("held.txt", "w", 1);  // another thread still writing
    ASSERT_GE(held, RD_FILE_HANDLE_BASE);
    ASSERT_EQ(LANG_addText("Start", "Anfang"), 0);
    ASSERT_EQ(CP_loadFile("cp.txt"), 0);
    // Byte 0x80 tells the code pages apart: the loaded file maps it to 0x0410, the default to
    // 0x20AC.
    ASSERT_EQ(CP_mapByte(0x80), 0x0410u);
    ASSERT_EQ(TCR_loadFile("symbols.tcr"), 0);
    TCR_setActive(1);
    ASSERT_NE(TCR_findByAddress("MW100"), nullptr);
    ASSERT_EQ(HTML_addTag("ProjectName", "Old"), 0);
    HTML_state().lookupsEnabled = 1;

    VM_state().state = from;
    VM_clearAll();

    EXPECT_EQ(VM_state().state, VS_CLEARED);
    for (const char* name : {"Plant0.teq", "MsgBox.teq", "symbols.tcr"}) EXPECT_EQ(RD_exists(name), 0) << name;
    EXPECT_EQ(RD_exists("held.txt"), 1) << "a file in use stays";
    EXPECT_EQ(LANG_getText("Start"), nullptr);
    EXPECT_EQ(HTML_findText("ProjectName"), nullptr) << "the old start page's parameters";
    EXPECT_EQ(HTML_state().lookupsEnabled, 0);
    EXPECT_EQ(CP_mapByte(0x80), 0x20ACu) << "back to the default code page";
    EXPECT_EQ(TCR_isActive(), 0);
    // Switched on again before the search, so that a null result cannot come from the table merely
    // being inactive.
    TCR_setActive(1);
    EXPECT_EQ(TCR_findByAddress("MW100"), nullptr) << "the table itself is gone";
    // The open handle kept this file through the clear; closing and deleting it lets the next
    // round start without it.
    FS_fileCloseDelete(held);
  }
  LANG_resetAll();
  TCR_reset();
  CP_reset();
}

TEST_F(ViewCore, TheReleaseTakesTheConfiguredScale) {
  struct Case {
    float configured;
    float mode, factor;
  };
  // 0 fits the page to the view; -1 stretches it and leaves the factors to the page.
  for (Case c : {Case{1.5f, 1.5f, 1.5f}, Case{0.0f, 0.0f, 0.0f}, Case{-1.0f, -1.0f, 2.0f}}) {
    // Each round ends at VS_CLEARED, where VM_clearAll() would skip its work, so the state is set
    // back first.
    VM_state().state = VS_INITIALISED;
    cfg.scale_factor = c.configured;
    cfg.scaleMode = 1.0f;
    // The 2 is a marker: the configured 1.5 and 0 replace it, while -1 leaves it in place.
    TEQ_pageScale().xFactor = TEQ_pageScale().yFactor = 2.0f;
    VM_clearAll();
    EXPECT_EQ(cfg.scaleMode, c.mode) << c.configured;
    EXPECT_EQ(TEQ_pageScale().xFactor, c.factor) << c.configured;
    EXPECT_EQ(TEQ_pageScale().yFactor, c.factor) << c.configured;
  }
}

TEST_F(ViewCore, DestroyEndsAtStateZero) {
  VM_init();
  VM_clearAll();
  // Set by hand so that VM_destroy() starts from a running page instead of the cleared state.
  VM_state().state = VS_RUNNING;
  viewtest::addObject();
  VM_destroy();
  EXPECT_EQ(VM_state().state, VS_NONE);
  EXPECT_EQ(OB_table().count, 0);
  EXPECT_NE(env_.log().find("VM: on detroy\n"), std::string::npos);
}

// used is the number of characters taken, closing brace included, or 0 if the rule was not
// applied. A null name means that the store is not checked.
struct CssCase {
  const char* text;
  int32_t used;
  const char* name;
  const char* value;
};

// The selector names the case.
void PrintTo(const CssCase& c, std::ostream* os) {
  const std::string text = c.text;
  *os << text.substr(0, text.find_first_of(" {"));
}

class CssRule : public ::testing::TestWithParam<CssCase> {
 protected:
  viewtest::ViewEnv env_;
};

TEST_P(CssRule, SetsTheSelectorsContainer) {
  const CssCase& c = GetParam();
  std::string text = c.text;
  EXPECT_EQ(VM_applyCssRule(text.data()), c.used);
  if (c.name != nullptr) {
    const char* value = CO_getValue(c.name);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, c.value);
  }
}

// The first rule has 72 characters up to and including its brace, so the trailing x is left over;
// of its two declarations the filter alone is stored. The last two give 0: one has another
// selector behind the css_cv prefix, the other lacks its closing brace.
INSTANTIATE_TEST_SUITE_P(
    Rules, CssRule,
    ::testing::Values(CssCase{"css_cvdropshadow1 { filter: drop-shadow(2px 2px 2px #000); color: red; } x", 72,
                              "css_cvdropshadow1", "filter: drop-shadow(2px 2px 2px #000);"},
                      CssCase{"css_cvdropshadow2{filter:none;}", 31, "css_cvdropshadow2", "filter:none;"},
                      CssCase{"css_cvother { filter: none; }", 0, nullptr, nullptr},
                      CssCase{"css_cvdropshadow3 { filter: none;", 0, nullptr, nullptr}));

// The stored values contain no comments, tabs or line breaks, so these must be gone by then.
// css_cv_plain stands between the two shadow rules: a rule that is not applied must not end the
// reading.
TEST_F(ViewCore, StyleSheetWithCommentsAndLineBreaksAppliesEveryRule) {
  lvtest::writeFile(env_.dir().file("CV_Styles.css"),
                    "/* shadows */\ncss_cvdropshadow1 {\n\tfilter: a;\n}\ncss_cv_plain { x: y; }\n"
                    "css_cvdropshadow2 { /* none */ filter:\n b; }\n");
  EXPECT_EQ(VM_readStyleSheet(), 0);
  EXPECT_STREQ(CO_getValue("css_cvdropshadow1"), "filter: a;");
  EXPECT_STREQ(CO_getValue("css_cvdropshadow2"), "filter: b;");
}

// Two bytes are no readable archive, so 0 without an Open File line shows that the existing name
// was enough. A missing archive also returns 0 and shows up in the log alone.
TEST_F(ViewCore, AProjectZipAlreadyInTheRamDiskIsNotUnpackedAgain) {
  int32_t handle = RD_createForWrite("Proj.zip");
  ASSERT_GE(handle, 0);
  RD_write(handle, "PK", 2);
  RD_closeHandle(handle);
  EXPECT_EQ(VM_unzipProject("Proj.zip"), 0);
  EXPECT_EQ(env_.log().find("Open File: Proj.zip"), std::string::npos);

  EXPECT_EQ(VM_unzipProject("Missing.zip"), 0);
  EXPECT_NE(env_.log().find(" ZIP File not found: Missing.zip\n"), std::string::npos) << env_.log();
}

// Unlike a missing project archive, a missing style sheet shows in the return value too.
TEST_F(ViewCore, MissingStyleSheetIsLogged) {
  EXPECT_EQ(VM_readStyleSheet(), -1);
  EXPECT_NE(env_.log().find("File not found: \"CV_Styles.css\"\n"), std::string::npos);
}

}  // namespace
