// The button painter: value texts, the pressed look on the window before the
// actions run, sliders, repaints that cost nothing when nothing changed, and
// the box, mode, centre and angle of its images.
#include "widgets/ibutton.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "button_fixture.h"
#include "core/str.h"
#include "data/co_store.h"
#include "page/pointer_input.h"

using namespace buttontest;

namespace {

// ---------------------------------------------------------------- value texts

struct TextCase {
  // Printed by PrintTo when a case fails; it takes no part in building the button.
  const char* name;
  uint8_t kind;
  const char* value;  // written into the CO "v" (kind CO) or the element's own text
  // Property number and text pairs, loaded after record 1 in the order written, so a case can
  // combine scaling, format and unit on one element.
  std::vector<std::pair<uint16_t, const char*>> records;
  const char* shown;
};

// gtest picks this overload up by argument type when it prints a parameter, so a failing case is
// reported by its name instead of a dump of its bytes.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class ButtonValueText : public ButtonTest, public ::testing::WithParamInterface<TextCase> {};

// The value of a VK_CO case goes into the CO "v" and the record holds just that name. The other
// kinds carry their text in the record itself, so the VK_PWCO case names "v" without a value ever
// being stored there.
TEST_P(ButtonValueText, BuildsTheElementText) {
  const TextCase& c = GetParam();
  makeBuffer(120, 50);
  if (c.kind == VK_CO) CO_setValue("v", c.value);
  std::vector<TeqWRepaint> records{repaint(1, value(c.kind, c.kind == VK_CO ? "v" : c.value))};
  for (const auto& [property, text] : c.records) records.push_back(repaint(property, value(VK_STRING, text)));
  ButtonObject* o = loadRepaints(records);
  // Stops here on a failed load, because paint and shown below would work on a null button.
  ASSERT_NE(o, nullptr);
  paint(o);
  EXPECT_EQ(shown(o), c.shown);
}

// The first case traces the order of the steps: 12.5 * 2 + 1 = 26, then three digits give "26.0",
// then a blank and the unit. METRIC3 turns 1500 with the unit V into "1.50 kV", moving the prefix
// into the unit, and "%05.1f" prints 4 * 0.5 as "002.0". A text that is no number skips the
// scaling but still gets its unit. The mask is four stars even for the six letters of "secret", so
// it does not give away the length.
INSTANTIATE_TEST_SUITE_P(
    Cases, ButtonValueText,
    ::testing::Values(
        TextCase{"ScaledOffsetNdigitWithUnit", VK_CO, "12.5", {{94, "2"}, {95, "1"}, {80, "NDIGIT3"}, {83, "bar"}},
                 "26.0 bar"},
        TextCase{"PasswordPpoIsMasked", VK_PWPPO, "secret", {}, "****"},
        TextCase{"PasswordCoIsMasked", VK_PWCO, "v", {{83, "bar"}}, "**** bar"},
        TextCase{"TextThatIsNoNumberStaysUnscaled", VK_CO, "open", {{94, "2"}, {83, "bar"}}, "open bar"},
        TextCase{"ScaledExponentLosesItsLeadingZeros", VK_CO, "12.5", {{94, "1e6"}}, "1.25E7"},
        TextCase{"MetricTakesTheUnitIntoItsPrefix", VK_CO, "1500", {{80, "METRIC3"}, {83, "V"}}, "1.50 kV"},
        TextCase{"DisplayFormatPrintsTheScaledValue", VK_CO, "4", {{94, "0.5"}, {67, "%05.1f"}}, "002.0"},
        TextCase{"FixedText", VK_STRING, "Start", {}, "Start"},
        TextCase{"LanguageTextWithoutAnEntryShowsItsName", VK_LANG, "Start", {{83, "bar"}}, "Start bar"}));

// ---------------------------------------------------------------- value kinds

TeqWValue ofKind(uint8_t kind) {
  // A colour is built from its RGB value and has no name to look up. The other kinds all carry
  // "v", the name of the CO the test sets to "7", and a font needs a face name as well.
  if (kind == VK_COLOR) return TeqWValue::colour(kRed);
  TeqWValue v = value(kind, "v");
  if (kind == VK_FONT) v.font.name = "Arial";
  return v;
}

// A page may put a value of any kind into any record the button reads; a colour
// or a font carries no text and shows none.
class ButtonValueKind : public ButtonTest, public ::testing::WithParamInterface<uint16_t> {};

// For most kinds the test has no expected picture: it passes when loading, drawing, pressing,
// dragging and releasing all get through. The text is compared just where the answer is known, for
// a colour or a font as the element itself.
TEST_P(ButtonValueKind, EveryKindIsDrawnPressedDraggedAndReleased) {
  const uint16_t property = GetParam();
  makeBuffer(120, 50);
  CO_setValue("v", "7");
  for (int kind = 0; kind <= 15; ++kind) {
    SCOPED_TRACE(kind);
    std::vector<TeqWRepaint> records;
    // Record 1 gives the button an ordinary text, except when property 1 is the one under test,
    // since a second record 1 would blur which of the two is drawn.
    if (property != 1) records.push_back(repaint(1, value(VK_STRING, "Go")));
    records.push_back(repaint(property, ofKind(static_cast<uint8_t>(kind))));
    // The tested kind also goes into the slider action, as its target and as the low end of its
    // range, so the drag below has to cope with it too. The other parameters are usable: high end
    // 100, flags 1, pixels 0 to 200.
    ButtonObject* o = loadRepaints(
        records, {action(TRIG_MOUSE_UP, 14, value(VK_CO, "up"), value(VK_STRING, "1")),
                  action(TRIG_MOUSE_DOWN, 38, ofKind(static_cast<uint8_t>(kind)), value(VK_STRING, ""),
                         {ofKind(static_cast<uint8_t>(kind)), value(VK_STRING, "100"), value(VK_STRING, "1"),
                          value(VK_STRING, "0"), value(VK_STRING, "200")})});
    ASSERT_NE(o, nullptr);
    paint(o);
    PressRecord press{60, 25, 1, 0, 0, nullptr};
    // Press, select, move and release follow the order of a real drag, so the later notifications
    // meet the state the earlier ones left behind.
    OB_notify(o->header.id, NE_PRESS, 0, &press);
    OB_notify(o->header.id, NE_SELECT, 0, nullptr);
    int16_t move[4] = {0, 0, 37, 0};
    OB_notify(o->header.id, NE_MOVE, 0, move);
    OB_notify(o->header.id, NE_RELEASE, 0, &press);
    repaintChanged(o);
    if (property == 1 && (kind == VK_COLOR || kind == VK_FONT)) {
      EXPECT_EQ(shown(o), "");
    }
  }
}

// Fifteen property numbers, each loaded with the kinds 0 to 15, make 240 buttons.
INSTANTIATE_TEST_SUITE_P(ElementAndTextRecords, ButtonValueKind,
                         ::testing::Values(1, 79, 77, 80, 83, 67, 94, 95, 9, 28, 84, 92, 105, 56, 104));

// A page of one button whose text, pressed element and unit are colours and whose
// further element is a font (102 bytes): it is drawn, pressed and released.
TEST_F(ButtonTest, APageWithAColourForTheButtonTextDrawsAnEmptyButton) {
  makeBuffer(160, 80);
  std::string file = lvtest::readFile(lvtest::sourceDir() + "/tests/data/widgets/colour_text_button.teq");
  // Checks that the data file is the one meant before its bytes are parsed; a changed file would
  // otherwise show up as a puzzling drawing error.
  ASSERT_EQ(file.size(), 102u);
  ASSERT_EQ(pagetest::readPage(pagetest::Bytes(file.begin(), file.end())), 0) << env.log();
  // Takes the last object in the table as the button. The cast alone proves nothing, so the next
  // line compares the notify function before any button field is used.
  auto* o = reinterpret_cast<ButtonObject*>(OB_get(OB_table().count - 1));
  ASSERT_TRUE(o != nullptr && o->header.notify == IButtonP_notify);
  PressRecord press{70, 30, 1, 0, 0, nullptr};
  // Step 0 draws the button, step 1 presses it and step 2 releases it. The buffer is cleared each
  // time, so the pixel counts below belong to a single step.
  for (int step = 0; step < 3; ++step) {
    clear();
    if (step == 0) {
      paint(o);
    } else if (step == 1) {
      // No paint follows here: the press draws the button itself, and the checks below look at
      // that drawing. The release does not, so step 2 paints.
      EXPECT_EQ(OB_notify(o->header.id, NE_PRESS, 0, &press), o->header.id);
    } else {
      EXPECT_EQ(OB_notify(o->header.id, NE_RELEASE, 0, &press), o->header.id);
      paint(o);
    }
    EXPECT_EQ(shown(o), "") << step;
    // The black line round (10, 10, 120, 40), the fill inside it and no text.
    std::set<std::pair<int32_t, int32_t>> line = gfxtest::pixelsOf(DRAW_ctx().bitmap, kBlack);
    std::set<std::pair<int32_t, int32_t>> fill = gfxtest::pixelsOf(DRAW_ctx().bitmap, 0xD8D0C8);
    // A one pixel line round 120 x 40 has two rows of 120 and two columns of 38, the corners
    // counted once: 316 pixels. That leaves 118 x 38 = 4484 for the fill, and a single pixel of
    // text would make that count smaller.
    EXPECT_EQ(line.size(), 2u * 120 + 2u * 38) << step << picture();
    EXPECT_EQ(fill.size(), 118u * 38) << step << picture();
  }
  EXPECT_EQ(co("presses"), "1");
}

// ---------------------------------------------------------------- press and release

std::vector<ColorRef>& seenOnWindow() {
  // Static because the hook that fills it is a lambda without captures. It outlives a test, so
  // SetUp empties it.
  static std::vector<ColorRef> list;
  return list;
}
// Points at the picture of the running ButtonPress test, for the same hook. It is valid from SetUp
// to TearDown.
pgfx::Surface* window;

class ButtonPress : public ButtonTest {
 protected:
  void SetUp() override {
    ButtonTest::SetUp();
    seenOnWindow().clear();
    makeBuffer(120, 50);
    // The window has the size of the paint buffer, so the point (60, 25) means the same place in
    // both.
    picture = GW_AttachWindow(120, 50, nullptr);
    window = &picture;
    // What the window shows when an action runs.
    MP_hooks().runObjectAction = [](TeqObject* object, MPainter* painter, ActionRecord* a, int32_t* result) {
      // Reads the window before handing the action on, so the entry shows what the user saw at
      // that moment and not what the action changed. The real action still runs, which lets the
      // tests check its COs too.
      seenOnWindow().push_back(gfxtest::colorAt(*window, 60, 25));
      return static_cast<int>(ACT_runObjectAction(object, painter, a, result));
    };
  }
  void TearDown() override {
    // Cleared before the base class tears down, because picture dies with the fixture and the
    // pointer must not outlive it.
    window = nullptr;
    ButtonTest::TearDown();
  }
  // Blue button that turns red while pressed; MOUSE_DOWN and MOUSE_UP count in COs.
  ButtonObject* counter() {
    return loadRepaints({repaint(1, value(VK_STRING, "Go")), repaint(98, TeqWValue::colour(kRed))},
                        {action(TRIG_MOUSE_DOWN, 14, value(VK_CO, "down"), value(VK_STRING, "1")),
                         action(TRIG_MOUSE_UP, 14, value(VK_CO, "up"), value(VK_STRING, "1"))});
  }
  // Hides the picture() that the plain ButtonTest tests print on failure; within this fixture the
  // name means the window surface.
  pgfx::Surface picture;
};

TEST_F(ButtonPress, ThePressedLookIsOnTheWindowBeforeTheMouseDownActionsRun) {
  ButtonObject* o = counter();
  paint(o);
  // Copies the buffer to the window, so the blue checked next is really on the window and the red
  // seen later can only come from the press.
  GW_PresentFrame();
  EXPECT_EQ(gfxtest::colorAt(picture, 60, 25), kBlue);
  PressRecord press{60, 25, 1, 0, 0, nullptr};
  // A handled notification answers with the object's own id; a declined one answers -1.
  EXPECT_EQ(OB_notify(o->header.id, NE_PRESS, 0, &press), o->header.id);
  ASSERT_EQ(seenOnWindow().size(), 1u);
  EXPECT_EQ(seenOnWindow()[0], kRed) << "drawn and copied before the action ran";
  EXPECT_EQ(co("down"), "1");
  EXPECT_EQ(co("up"), "") << "MOUSE_UP waits for the release";
  EXPECT_EQ(press.answer, 1) << "an action ran";

  EXPECT_EQ(OB_notify(o->header.id, NE_RELEASE, 0, &press), o->header.id);
  EXPECT_EQ(co("up"), "1");
  EXPECT_EQ(o->header.flags & BUTTON_FLAG_PRESSED, 0);
  // The release clears the pressed flag but the blue look is checked after this repaint, which has
  // to notice that the look changed although the text did not.
  repaintChanged(o);
  EXPECT_EQ(at(60, 25), kBlue) << "the release brings the normal look back";
}

TEST_F(ButtonPress, APressedElementIsShownWhilePressedAndTheReleaseAsksForARedraw) {
  CO_setValue("a", "Off");
  CO_setValue("b", "On");
  ButtonObject* o = loadRepaints({repaint(1, value(VK_CO, "a")), repaint(77, value(VK_CO, "b"))},
                                 {action(TRIG_MOUSE_UP, 14, value(VK_CO, "up"), value(VK_STRING, "1"))});
  paint(o);
  EXPECT_EQ(shown(o), "Off");
  PressRecord press{60, 25, 1, 0, 0, nullptr};
  OB_notify(o->header.id, NE_PRESS, 0, &press);
  // Read without a paint in between: the press itself has already drawn the pressed element. The
  // button has just a MOUSE_UP action, so the pressed look does not depend on a MOUSE_DOWN one.
  EXPECT_EQ(shown(o), "On");
  // Both are reset after the press, so that what is found below was set by the release alone.
  VM_state().redrawRequest = 0;
  VM_state().changed = 0;
  OB_notify(o->header.id, NE_RELEASE, 0, &press);
  EXPECT_NE(VM_state().redrawRequest.load(), 0);
  EXPECT_EQ(VM_state().changed, 1);
  repaintChanged(o);
  EXPECT_EQ(shown(o), "Off");
}

TEST_F(ButtonPress, AKeyBoundClickRunsTheActionsWithoutDrawingFirst) {
  ButtonObject* o = counter();
  paint(o);
  GW_PresentFrame();
  PressRecord press{60, 25, 1, 0, 0, nullptr};
  // The third argument is 1 here and 0 for a pointer press. The action runs either way, but the
  // window still shows blue when it does, where a pointer press would already show red.
  EXPECT_EQ(OB_notify(o->header.id, NE_PRESS, 1, &press), o->header.id);
  ASSERT_EQ(seenOnWindow().size(), 1u);
  EXPECT_EQ(seenOnWindow()[0], kBlue);
}

TEST_F(ButtonPress, PressesOutsideTheBoxOnBlockedOrIdleButtonsAreDeclined) {
  ButtonObject* o = counter();
  paint(o);
  // The button covers x from 10 to 109, so 200 lies well outside it.
  PressRecord outside{200, 25, 1, 0, 0, nullptr};
  EXPECT_EQ(OB_notify(o->header.id, NE_PRESS, 0, &outside), -1);
  EXPECT_EQ(OB_notify(o->header.id, NE_RELEASE, 0, &outside), -1) << "a release outside runs nothing";
  ButtonObject* idle = loadRepaints({repaint(1, value(VK_STRING, "Label"))});
  PressRecord inside{60, 25, 1, 0, 0, nullptr};
  EXPECT_EQ(OB_notify(idle->header.id, NE_PRESS, 0, &inside), -1) << "no actions: nothing to press";
  EXPECT_EQ(OB_notify(idle->header.id, NE_FOCUSABLE, 0, nullptr), 0);
  // This bit blocks a button that has actions and was pressable until now: the press inside the
  // box is declined, and the button can no longer take the focus either.
  o->header.state |= 0x04;
  EXPECT_EQ(OB_notify(o->header.id, NE_PRESS, 0, &inside), -1);
  EXPECT_EQ(OB_notify(o->header.id, NE_FOCUSABLE, 0, nullptr), 0);
  // Covers all the presses above at once: none of the declined ones reached an action.
  EXPECT_TRUE(seenOnWindow().empty());
}

// This MOUSE_DOWN action, 45, changes how the press is treated. The button takes the press and
// answers with its id, but it stays in its normal look and reports through answer 0 that nothing
// has run yet.
TEST_F(ButtonPress, ALongPressIsAcceptedWithoutPressedLookOrActions) {
  ButtonObject* o = loadRepaints({repaint(1, value(VK_STRING, "Hold")), repaint(98, TeqWValue::colour(kRed))},
                                 {action(TRIG_MOUSE_DOWN, 45, value(VK_CO, "x"), value(VK_STRING, "1"))});
  paint(o);
  PressRecord press{60, 25, 1, 0, 0, nullptr};
  EXPECT_EQ(OB_notify(o->header.id, NE_PRESS, 0, &press), o->header.id);
  EXPECT_EQ(o->header.flags & BUTTON_FLAG_PRESSED, 0);
  EXPECT_TRUE(seenOnWindow().empty());
  EXPECT_EQ(press.answer, 0);
}

TEST_F(ButtonPress, EnterRunsMouseDownThenMouseUp) {
  ButtonObject* o = counter();
  // Reset first, since the 1 expected below must come from this activation. The button was never
  // painted, so activating it does not depend on a draw.
  MP_flags().actionsRan = 0;
  EXPECT_EQ(OB_notify(o->header.id, NE_ACTIVATE, 0, nullptr), o->header.id);
  EXPECT_EQ(co("down"), "1");
  EXPECT_EQ(co("up"), "1");
  EXPECT_EQ(MP_flags().actionsRan, 1);
}

TEST_F(ButtonPress, PressesAreAudited) {
  // Static so that the lambda can reach it without a capture, and therefore emptied by hand at the
  // start.
  static std::vector<std::array<int16_t, 3>> audited;
  audited.clear();
  PAINTER_services().auditMouseEnabled = [] { return true; };
  PAINTER_services().auditMouse = [](int16_t id, const ObPoint* p) { audited.push_back({id, p->x, p->y}); };
  ButtonObject* o = counter();
  paint(o);
  PressRecord press{61, 26, 1, 0, 0, nullptr};
  OB_notify(o->header.id, NE_PRESS, 0, &press);
  ASSERT_EQ(audited.size(), 1u);
  // The audit gets the point of the press as it was passed in, (61, 26), not a position relative
  // to the button.
  EXPECT_EQ(audited[0], (std::array<int16_t, 3>{o->header.id, 61, 26}));
}

// ---------------------------------------------------------------- sliders

class ButtonSlider : public ButtonTest {
 protected:
  // Values low..high over pixels 0..200 into the CO "level".
  ButtonObject* slider(const char* flags, const char* low = "0", const char* high = "100") {
    // The five parameters of action 38 are the low value, the high value, the flags, and the first
    // and last pixel. With the defaults one pixel is worth 0.5. The button itself is the knob, a
    // 20 x 20 box that starts at (0, 0).
    return loadRepaints({repaint(1, value(VK_CO, "level"))},
                        {action(TRIG_MOUSE_DOWN, 38, value(VK_CO, "level"), value(VK_STRING, ""),
                                {value(VK_STRING, low), value(VK_STRING, high), value(VK_STRING, flags),
                                 value(VK_STRING, "0"), value(VK_STRING, "200")})},
                        Box{0, 0, 20, 20});
  }
  static void move(ButtonObject* o, int16_t dx, int16_t dy) {
    // The pointer is taken to have grabbed the knob at its middle, (10, 10). dx and dy are totals
    // since the drag began and not steps from the last move: in the wide range below, 150 followed
    // by 50 gives the values for 150 and for 50, not for 200.
    MoveRecord m{static_cast<int16_t>(10 + dx), static_cast<int16_t>(10 + dy), dx, dy, 0, 0};
    OB_notify(o->header.id, NE_MOVE, 0, &m);
  }
};

TEST_F(ButtonSlider, DraggingWritesTheValueOfTheKnobOffset) {
  makeBuffer(300, 300);
  CO_setValue("level", "0");
  ButtonObject* o = slider("1");
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(OB_notify(o->header.id, NE_SELECT, 0, nullptr), BUTTON_SLIDER_HORIZONTAL);
  // 50 of 200 pixels is a quarter of the range 0 to 100, hence 25.
  move(o, 50, 0);
  EXPECT_EQ(co("level"), "25");
  EXPECT_EQ(o->knobX, 50);
  move(o, 250, 0);
  EXPECT_EQ(co("level"), "100") << "held at the high end";
  EXPECT_EQ(o->knobX, 200);
  // dx is 0 here, which as an offset would mean the value 0. The level stays at 100, so a move
  // without a horizontal part writes nothing at all.
  move(o, 0, 40);
  EXPECT_EQ(co("level"), "100") << "a horizontal slider ignores vertical moves";
}

TEST_F(ButtonSlider, WholeNumbersRoundAndVerticalSlidersUseTheYAxis) {
  makeBuffer(300, 300);
  CO_setValue("level", "0");
  ButtonObject* o = slider("2", "0", "10");
  EXPECT_EQ(OB_notify(o->header.id, NE_SELECT, 0, nullptr), BUTTON_SLIDER_VERTICAL);
  // 33 / 200 * 10 = 1.65, written as the whole number 2.
  move(o, 0, 33);
  EXPECT_EQ(co("level"), "2") << "1.65 rounded";
  move(o, 0, -5);
  EXPECT_EQ(co("level"), "0") << "held at the low end";
  EXPECT_EQ(o->knobY, 0);
  // A range past 32 bits and below 0 keeps its whole numbers.
  ButtonObject* wide = slider("2", "-10000000000", "10000000000");
  EXPECT_EQ(OB_notify(wide->header.id, NE_SELECT, 0, nullptr), BUTTON_SLIDER_VERTICAL);
  // The range spans 20000000000, so 150 of 200 pixels is 15000000000 above the low end:
  // -10000000000 + 15000000000 = 5000000000. Arithmetic in 32 bits could not hold any of these.
  move(wide, 0, 150);
  EXPECT_EQ(co("level"), "5000000000");
  move(wide, 0, 50);
  EXPECT_EQ(co("level"), "-5000000000");
}

TEST_F(ButtonSlider, AnUnusableSliderIsNotEnabledButItsKnobStillFollowsTheValue) {
  makeBuffer(300, 300);
  ButtonObject* o = loadRepaints({repaint(1, value(VK_CO, "level"))},
                                 {action(TRIG_MOUSE_DOWN, 38, value(VK_CO, "level"), value(VK_STRING, ""),
                                         {value(VK_STRING, "0"), value(VK_STRING, "100"), value(VK_STRING, "1"),
                                          value(VK_STRING, "0"), value(VK_STRING, "")})},
                                 Box{0, 0, 20, 20});
  // The last pixel is empty, so there is no track to convert an offset with, and the select
  // answers 0 instead of a direction.
  EXPECT_EQ(OB_notify(o->header.id, NE_SELECT, 0, nullptr), 0);
  // The knob's place is checked on a second slider, whose range is complete: painting it with the
  // level 50 puts the knob at 50 / 100 * 200 = 100.
  ButtonObject* usable = slider("1");
  CO_setValue("level", "50");
  paint(usable);
  EXPECT_EQ(usable->knobX, 100);
  EXPECT_EQ(usable->header.x, 100) << "the knob is drawn at its offset";
}

// A range read from the controller that a failed read left "Not available" (0 as a
// number) would turn the knob's place into another value: the drag writes nothing
// and the knob stays where the value left it.
TEST_F(ButtonSlider, ARangeNoReplyCarriedWritesNothing) {
  makeBuffer(300, 300);
  PPO_link().linkMode = 1;
  CO_setValue("level", "0");
  ButtonObject* o = loadRepaints({repaint(1, value(VK_CO, "level"))},
                                 {action(TRIG_MOUSE_DOWN, 38, value(VK_CO, "level"), value(VK_STRING, ""),
                                         {value(VK_STRING, "0"), value(VK_PPO, "Plc.Max"), value(VK_STRING, "1"),
                                          value(VK_STRING, "0"), value(VK_STRING, "200")})},
                                 Box{0, 0, 20, 20});
  PPO_registerName("Plc.Max");
  // Stores a good reply first. The drag to 50 then gives 25, which shows that the range works
  // while the controller's value is valid.
  PPO_storeValue(PPO_find("Plc.Max"), nullptr, "100");
  EXPECT_EQ(OB_notify(o->header.id, NE_SELECT, 0, nullptr), BUTTON_SLIDER_HORIZONTAL);
  move(o, 50, 0);
  EXPECT_EQ(co("level"), "25");
  PPO_markFailed(PPO_find("Plc.Max"));
  // With the high end still 100 this offset would write 50. The level keeps the 25 from the first
  // drag.
  move(o, 100, 0);
  EXPECT_EQ(co("level"), "25");
  EXPECT_NE(env.log().find("PPO \"Plc.Max\" holds no value the controller gave"), std::string::npos) << env.log();
}

// A slider on a controller variable writes the knob's value with every digit, and the
// value shown is what the controller took: a refused write leaves the value read.
TEST_F(ButtonSlider, ItsValueReachesTheControllerWholeAndARefusedOneIsNotShown) {
  std::vector<std::string>& writes = acttest::controllerWrites;
  makeBuffer(300, 300);
  acttest::useRecordingController();
  ButtonObject* o = loadRepaints({repaint(1, value(VK_PPO, "Plc.Level"))},
                                 {action(TRIG_MOUSE_DOWN, 38, value(VK_PPO, "Plc.Level"), value(VK_STRING, ""),
                                         {value(VK_STRING, "1000000"), value(VK_STRING, "1000200"),
                                          value(VK_STRING, "1"), value(VK_STRING, "0"), value(VK_STRING, "200")})},
                                 Box{0, 0, 20, 20});
  PPO_registerName("Plc.Level");
  PPO_storeValue(PPO_find("Plc.Level"), nullptr, "1000000");
  ASSERT_EQ(OB_notify(o->header.id, NE_SELECT, 0, nullptr), BUTTON_SLIDER_HORIZONTAL);
  // Drops whatever was recorded before the drag, so the comparison sees the writes of this one
  // move.
  writes.clear();
  move(o, 7, 0);
  EXPECT_EQ(writes, std::vector<std::string>{"Plc.Level=1000007"}) << "\"%G\" wrote 1.00001E6";
  EXPECT_STREQ(PPO_getValue("Plc.Level"), "1000007");
  // From here the recording controller refuses. The write of 1000009 is still sent and recorded,
  // but the stored value must not run ahead of it.
  acttest::controllerTakes = 0;
  writes.clear();
  move(o, 9, 0);
  EXPECT_EQ(writes, std::vector<std::string>{"Plc.Level=1000009"});
  EXPECT_STREQ(PPO_getValue("Plc.Level"), "1000007") << "the controller refused 1000009";
}

TEST_F(ButtonSlider, AReleasedKnobKeepsItsPlaceForFourDraws) {
  makeBuffer(300, 300);
  CO_setValue("level", "0");
  ButtonObject* o = slider("1");
  OB_notify(o->header.id, NE_SELECT, 0, nullptr);
  move(o, 100, 0);
  // At level 10 the knob belongs at pixel 20, far from the 100 it was dragged to, so the draws
  // below can tell the two places apart.
  CO_setValue("level", "10");  // the controller has not taken the new value yet
  MoveRecord m{};
  EXPECT_EQ(OB_notify(o->header.id, NE_SLOT_RELEASED, 0, &m), 1);
  // The hold is counted in draws, not in time: four of them keep the knob at 100 and the fifth
  // moves it to 20. This stops the knob from jumping back while the old value is still the one
  // known.
  for (int draw = 0; draw < 4; ++draw) {
    paint(o);
    EXPECT_EQ(o->knobX, 100) << draw;
  }
  paint(o);
  EXPECT_EQ(o->knobX, 20) << "then it follows the value again";
}

// ---------------------------------------------------------------- translucent fills

long residentKb() {
  std::string status = lvtest::readFile("/proc/self/status");
  size_t at = status.find("VmRSS:");
  // The 6 skips "VmRSS:"; strtol then passes over the blanks and stops at the unit, which is kB. A
  // result of -1 means that the line, or the file itself, was not there.
  return at == std::string::npos ? -1 : std::strtol(status.c_str() + at + 6, nullptr, 10);
}

// A translucent button of 16000 x 16000 over a small page blends the page's
// pixels and holds no memory of its own size (a box-sized scratch is 1 GB).
TEST_F(ButtonTest, AHugeTranslucentButtonBlendsOnlyThePageAndKeepsNoScratch) {
  makeBuffer(120, 50);
  ButtonObject* o = loadRepaints({repaint(105, value(VK_STRING, "0x80"))}, {}, Box{-8000, -8000, 16000, 16000});
  const long before = residentKb();
  // Without a reading of the memory the limit below would prove nothing, so the test ends here.
  ASSERT_GT(before, 0);
  for (int draw = 0; draw < 3; ++draw) {
    clear();
    paint(o);
  }
  // The limit is 64 MB. One scratch bitmap at 4 bytes a pixel would need 16000 * 16000 * 4, about
  // 1 GB, so a single one that was kept would exceed it by far.
  EXPECT_LT(residentKb() - before, 64 * 1024) << "kB grown";
  // Blue at alpha 128 over white: (255 * 127 + c * 128) >> 8 per channel.
  EXPECT_EQ(gfxtest::pixelsOf(DRAW_ctx().bitmap, 0xFE7E7E).size(), 120u * 50) << picture();
}

// ---------------------------------------------------------------- repaints

int procedureDraws;

TEST_F(ButtonTest, AnUnchangedRepaintDrawsOnlyTheDrawProceduresAndTheFocusFrame) {
  makeBuffer(120, 50);
  cfg.show_selection = 1;
  procedureDraws = 0;
  // Counts the calls and draws nothing, so any ink found after the second repaint comes from the
  // button itself.
  PAINTER_services().callDrawProcedures = [](TeqObject*, MPainter*, uint8_t, int32_t, int32_t, int32_t, int32_t) {
    ++procedureDraws;
  };
  CO_setValue("v", "1");
  ButtonObject* o = loadRepaints({repaint(1, value(VK_CO, "v"))},
                                 {action(TRIG_REPAINT, 52, value(VK_STRING, ""), value(VK_STRING, "Draw_Rect")),
                                  action(TRIG_MOUSE_UP, 14, value(VK_CO, "x"), value(VK_STRING, "1"))});
  ASSERT_NE(o->header.state & 0x40, 0);
  OB_notify(o->header.id, NE_FOCUS_GAINED, 0, nullptr);
  paint(o);
  EXPECT_EQ(at(60, 25), 0x444444) << "a focused button is filled dark grey";
  EXPECT_EQ(procedureDraws, 1);
  // Wipes the buffer without telling the button, which still holds its last look as current. What
  // appears afterwards is exactly what the unchanged repaint draws.
  clear();
  repaintChanged(o);
  EXPECT_EQ(procedureDraws, 2);
  // Only the dotted frame 3 pixels inside the box (10, 10, 100, 30).
  std::set<std::pair<int32_t, int32_t>> drawn = ink();
  ASSERT_FALSE(drawn.empty());
  for (const auto& [x, y] : drawn) {
    // The box covers x 10 to 109 and y 10 to 39, so three pixels inside it are the columns 13 and
    // 106 and the rows 13 and 36.
    bool onFrame = ((x == 13 || x == 106) && y >= 13 && y <= 36) || ((y == 13 || y == 36) && x >= 13 && x <= 106);
    EXPECT_TRUE(onFrame) << x << "," << y << "\n" << picture();
  }
  // The middle is still white from the clear: the dark fill was not drawn a second time.
  EXPECT_EQ(at(60, 25), kWhite);
  CO_setValue("v", "2");
  repaintChanged(o);
  EXPECT_EQ(at(60, 25), 0x444444) << "a changed value redraws";
  EXPECT_EQ(shown(o), "2");
}

TEST_F(ButtonTest, AnUnchangedRepaintOfAnUnfocusedButtonDrawsNothing) {
  makeBuffer(120, 50);
  // The condition on record 41 reads the CO "fill", so the look can change while the text "Same"
  // does not. Comparing texts alone would miss that.
  ButtonObject* o = loadRepaints({repaint(1, value(VK_STRING, "Same")), repaint(41, value(VK_STRING, ""),
                                                                             TeqWCondition::comparison(
                                                                                 1, value(VK_CO, "fill"),
                                                                                 value(VK_STRING, "1")))});
  CO_setValue("fill", "1");
  paint(o);
  clear();
  repaintChanged(o);
  EXPECT_TRUE(ink().empty()) << picture();
  CO_setValue("fill", "0");
  repaintChanged(o);
  // Something was drawn although the middle stays white, so the button was redrawn without its
  // fill and not merely skipped.
  EXPECT_FALSE(ink().empty()) << "a condition that changed redraws";
  EXPECT_EQ(at(60, 25), kWhite) << "without fill now";
}

TEST_F(ButtonTest, HidePropertiesDrawNothingAndBlockPresses) {
  makeBuffer(120, 50);
  // Record 116 carries no value; its presence is enough to hide the button. The MOUSE_UP action is
  // there so that the declined press below is due to the hiding and not to a button without
  // actions.
  ButtonObject* o = loadRepaints({repaint(1, value(VK_STRING, "X")), repaint(116)},
                                 {action(TRIG_MOUSE_UP, 14, value(VK_CO, "x"), value(VK_STRING, "1"))});
  paint(o);
  EXPECT_TRUE(ink().empty()) << picture();
  PressRecord press{60, 25, 1, 0, 0, nullptr};
  EXPECT_EQ(OB_notify(o->header.id, NE_PRESS, 0, &press), -1);
  EXPECT_EQ(OB_notify(o->header.id, NE_CLASS, 0, nullptr), 102);
}

TEST_F(ButtonTest, OldPagesCentreTheTextAndRaiseTheFrame) {
  makeBuffer(120, 50);
  TeqWMPainter mp;
  mp.repaints = {repaint(1, value(VK_STRING, "Old"))};
  // Calls load directly in order to pass 99. No record asks for a raised frame, yet the button
  // gets one.
  ButtonObject* o = load(mp, Box{}, 99);
  ASSERT_NE(o, nullptr);
  paint(o);
  EXPECT_NE(o->header.flags & BUTTON_FLAG_RAISED, 0);
  EXPECT_EQ(at(11, 11), kWhite) << "the raised edge is white at the top left\n" << picture();
}

// ---------------------------------------------------------------- images

struct ImageCall {
  // A copy of the name, so an entry stays readable after the call that passed the pointer has
  // returned.
  std::string name;
  int32_t x, y, w, h, mode, cx, cy;
  double angle;
};
std::vector<ImageCall>& images() {
  // Shared by the tests through the recording lambda, which has no captures; SetUp empties it.
  static std::vector<ImageCall> list;
  return list;
}

class ButtonImage : public ButtonTest {
 protected:
  void SetUp() override {
    ButtonTest::SetUp();
    makeBuffer(200, 100);
    images().clear();
    // Records the request instead of drawing it. The tests check the box, mode, centre and angle
    // the button works out, and need no image files.
    PAINTER_services().drawImage = [](const char* name, int32_t x, int32_t y, int32_t w, int32_t h, int32_t mode,
                                      int32_t cx, int32_t cy, double angle) {
      images().push_back({name, x, y, w, h, mode, cx, cy, angle});
    };
    // Gives every image the size 40 x 20, the figures behind the fitted sizes expected below.
    PAINTER_services().imageSize = [](const char*, int32_t* w, int32_t* h) {
      *w = 40, *h = 20;
      return 1;
    };
  }
  ButtonObject* image(const char* name, std::vector<TeqWRepaint> more = {},
                      std::vector<std::pair<int32_t, uint32_t>> layout = {}) {
    // The layout pairs belong to the image's own record 1, while further properties follow as
    // records of their own.
    std::vector<TeqWRepaint> records{repaint(1, value(VK_FILE, name), TeqWCondition::always(), layout)};
    for (auto& r : more) records.push_back(std::move(r));
    return loadRepaints(records);
  }
};

TEST_F(ButtonImage, TheButtonModeSizesTheImage) {
  paint(image("plain.png"));
  paint(image("fit.png", {repaint(9, value(VK_STRING, "1"))}));
  paint(image("stretch.png", {repaint(9, value(VK_STRING, ""))}));
  ASSERT_EQ(images().size(), 3u);
  const ImageCall& plain = images()[0];
  EXPECT_EQ(plain.name, "plain.png");
  EXPECT_EQ((std::vector<int32_t>{plain.x, plain.y, plain.w, plain.h, plain.mode}),
            (std::vector<int32_t>{10, 10, 100, 30, 0}))
      << "the box, mode 0";
  const ImageCall& fit = images()[1];
  // The width would allow a factor of 100 / 40 = 2.5 and the height 30 / 20 = 1.5. The smaller one
  // wins, which gives 60 x 30.
  EXPECT_EQ((std::vector<int32_t>{fit.w, fit.h, fit.mode}), (std::vector<int32_t>{60, 30, 1}))
      << "40 x 20 fitted into 100 x 30 by its height";
  const ImageCall& stretch = images()[2];
  EXPECT_EQ((std::vector<int32_t>{stretch.w, stretch.h, stretch.mode}), (std::vector<int32_t>{100, 30, 1}));
  EXPECT_EQ(plain.angle, 0);
}

TEST_F(ButtonImage, ALayoutWordTakesTheSizeFromTheNameAndPlacesTheImage) {
  // Image mode 1, right and bottom, 10 % from the right and 20 % from the bottom.
  paint(image("pic.png|pic_20_10", {}, {{8, 1}, {10, 2 | 8}, {11, 10}, {12, 20}}));
  paint(image("pic.png", {}, {{8, 2}}));
  ASSERT_EQ(images().size(), 2u);
  const ImageCall& sized = images()[0];
  // The size in the name is hexadecimal: "_20_10" means 32 x 16, not 20 x 10. It replaces the 40 x
  // 20 that imageSize reports.
  EXPECT_EQ((std::vector<int32_t>{sized.w, sized.h, sized.mode}), (std::vector<int32_t>{32, 16, 0}));
  // The box leaves 68 pixels free beside the image, less 10 % of its width of 100: x = 10 + 68 -
  // 10 = 68.
  EXPECT_EQ(sized.x, 10 + (100 - 32) - 10);
  // In the same way 14 pixels are free above, less 20 % of the height of 30: y = 10 + 14 - 6 = 18.
  EXPECT_EQ(sized.y, 10 + (30 - 16) - 6);
  const ImageCall& area = images()[1];
  EXPECT_EQ((std::vector<int32_t>{area.x, area.y, area.w, area.h, area.mode}),
            (std::vector<int32_t>{10, 10, 100, 30, 1}));
}

TEST_F(ButtonImage, ARotatedImageTurnsAboutTheBoxCentre) {
  paint(image("dial.png", {repaint(56, value(VK_STRING, "90")), repaint(31)}));
  ASSERT_EQ(images().size(), 1u);
  const ImageCall& c = images()[0];
  // The box starts at (10, 10) and measures 100 x 30, so its centre is (10 + 50, 10 + 15) = (60,
  // 25).
  EXPECT_EQ((std::vector<int32_t>{c.x, c.y, c.w, c.h, c.cx, c.cy}), (std::vector<int32_t>{10, 10, 100, 30, 60, 25}));
  // Record 31 turns the sign round; without it, as in the next test, an angle of 30 arrives as 30.
  EXPECT_EQ(c.angle, -90.0) << "clockwise";
}

TEST_F(ButtonImage, TheRotationCentreMovesWithTheBoxUnlessItIsAbsolute) {
  paint(image("a.png", {repaint(56, value(VK_STRING, "30")), repaint(52, value(VK_STRING, "10")),
                        repaint(63, value(VK_STRING, "5"))}));
  paint(image("b.png", {repaint(56, value(VK_STRING, "30")), repaint(52, value(VK_STRING, "10")),
                        repaint(65, value(VK_STRING, "40")), repaint(66, value(VK_STRING, "12"))}));
  ASSERT_EQ(images().size(), 2u);
  // Record 52 shifts the box by 10 and takes the centre along, and record 63 moves the centre by
  // another 5, which makes 75.
  EXPECT_EQ(images()[0].cx, 60 + 10 + 5);
  EXPECT_EQ(images()[0].cy, 25);
  EXPECT_EQ(images()[0].x, 20) << "the box moved";
  // The same shift of 10 has no effect here: records 65 and 66 give the centre in page
  // coordinates, (40, 12).
  EXPECT_EQ(images()[1].cx, 40);
  EXPECT_EQ(images()[1].cy, 12);
  EXPECT_EQ(images()[1].angle, 30.0);
}

struct NameCase {
  const char* value;  // of the CO the image name refers to
  bool drawn;
};

// The quotes keep the backslashes and bars of these names easy to tell from the rest of a failure
// message.
void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.value << '"'; }

// Inherits the recording drawImage, so a refused name shows up as an empty list of calls.
class ButtonImageName : public ButtonImage, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ButtonImageName, NamesFromControllerValuesStayInsideThePageFolders) {
  CO_setValue("pic", GetParam().value);
  // The name is just a reference to the CO, so the check has to be made on the text the value
  // brings in and not on the one written in the page.
  paint(image("@CO_pic@"));
  EXPECT_EQ(images().size(), GetParam().drawn ? 1u : 0u) << GetParam().value;
  // The expectation above does not end the test, so the list may still be empty here and must not
  // be indexed blindly.
  if (GetParam().drawn && !images().empty()) {
    EXPECT_EQ(images()[0].name, GetParam().value);
  }
}

// Refused are names that start at a root, a host or a drive, and names with ".." as a folder step,
// also further along the path. Two dots inside a file name, as in "a..b.png", are no such step and
// are drawn. A bar splits off a second part that is held to the same rules, so "ok.png|../x.png"
// is refused despite its harmless first half.
INSTANTIATE_TEST_SUITE_P(Cases, ButtonImageName,
                         ::testing::Values(NameCase{"lamp_on.png", true}, NameCase{"img/lamp.png", true},
                                           NameCase{"/etc/passwd", false}, NameCase{"\\\\host\\share\\a.png", false},
                                           NameCase{"C:/Windows/a.bmp", false}, NameCase{"../../secret.png", false},
                                           NameCase{"img/../../x.png", false}, NameCase{"a..b.png", true},
                                           NameCase{"ok.png|../x.png", false}, NameCase{"ok.png|/etc/x", false}));

// The empty brackets mark a name whose slot was not filled in; no drawImage call may be made for
// it.
TEST_F(ButtonImage, PlaceholderNamesAreNotDrawn) {
  paint(image("slot[].png"));
  EXPECT_TRUE(images().empty());
}

}  // namespace
