// Converted scrollbars and sliders: the parts and their steps as the page is
// written, then the page read back and run: the repaint keeps the variable in its
// bounds and places the page areas, the range rectangle measures the knob's
// travel and a knob drag writes the value of its offset.
#include "codesys/cdsconv_scrollbar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdsconv_convert_fixture.h"
#include "data/tcr_table.h"
#include "page/pointer_input.h"
#include "widgets/ibutton.h"

namespace {

using pagetest::TestObject;

// Gives "kind:text", the form the expectations below are written in: 1 stands before a symbol such
// as plc_prg.level, 3 before a constant and 5 before a $BS variable. For a color or a font the
// text member is not read, so nothing follows the colon.
std::string operand(const ValueSource& v) {
  return std::to_string(v.kind) + ":" + (v.kind != VK_COLOR && v.kind != VK_FONT && v.value.text != nullptr ? v.value.text : "");
}

// "code dest<-source" of every action but the input marker.
std::vector<std::string> actionsOf(const TestObject* o) {
  std::vector<std::string> out;
  for (int i = 0; i < o->mp.nActions; ++i) {
    const ActionRecord& a = o->mp.actions[i];
    if (a.code == 36) continue;
    out.push_back(std::to_string(a.code) + " " + operand(a.destination) + "<-" + operand(a.source));
  }
  return out;
}

// Lists the values of the repaint records for one property number, in record order; an empty list
// means the part never repaints that property.
std::vector<std::string> repaintsOf(const TestObject* o, int property) {
  std::vector<std::string> out;
  for (int i = 0; i < o->mp.nRepaints; ++i)
    if (o->mp.repaints[i].property == property) out.push_back(operand(o->mp.repaints[i].value));
  return out;
}

// The pattern must hold exactly one %d for the number, so "$BS12_WOffset.%d" with 4 gives
// "$BS12_WOffset.4". Tests need it because the generated variables carry a running counter in
// their names.
std::string cdsrecName(const char* pattern, int n) {
  char text[96];
  std::snprintf(text, sizeof text, pattern, n);
  return text;
}

// Both bounds go into their expr as they are, so a caller can pass a single const or a whole
// sequence of operands and operators. The variable is written .PLC_PRG.Level but is looked up
// without the leading dot and in lower case, which is why the tests register plc_prg.level.
std::string scrollbar(const char* rect, const std::string& lower, const std::string& upper) {
  return std::string("<element type=\"scrollbar\">\n<rect>") + rect +
         "</rect>\n<expr-tap-var><expr><var>.PLC_PRG.Level</var></expr></expr-tap-var>\n"
         "<expr-lower-bound><expr>" + lower + "</expr></expr-lower-bound>\n"
         "<expr-upper-bound><expr>" + upper + "</expr></expr-upper-bound>\n</element>\n";
}

using CdsScrollbar = cdstest::CdsConvertTest;

// Track, two arrow buttons, the event painter, two page areas, the range
// rectangle, the knob and two arrow triangles.
constexpr int PARTS[] = {20, 22, 22, 27, 20, 20, 20, 22, 30, 30};
// These are positions in PARTS and in the list of objects, which come in the order they were
// created; a change in the order of creation must be made here and in PARTS together.
enum Part { TRACK, FIRST, SECOND, EVENT, AREA1, AREA2, RANGE, KNOB, TRI1, TRI2 };

TEST_F(CdsScrollbar, SizesAndStepsFollowTheBoxAndTheBounds) {
  const struct {
    const char* name;
    const char* rect;
    const char* fields;  // of the variable's symbol: its format decides whole-number steps
    const char* lower;
    const char* upper;
    int16_t button, knob;
    // With a whole-number format the arrows step by 1 and the page areas by a fifth of the range:
    // 0 to 100 gives 1 and 20. The float format takes a hundredth and a fifth: 0 to 3 gives 0.03
    // and 0.6. The signs turn round for a vertical bar, whose top is the upper bound, and for a
    // reversed range. For 1e30 the page step is a fifth of 9e18, so the range is limited first.
    std::vector<std::string> steps;  // first and second arrow, first and second page area
  } cases[] = {
      {"horizontal, knob raised to 20", "0,0,200,20", "", "0", "10", 20, 20, {"-1", "1", "-2", "2"}},
      {"vertical and short", "0,0,20,60", "", "0", "10", 15, 20, {"1", "-1", "2", "-2"}},
      {"float steps", "0,0,200,20", " ; ;float; ", "0", "3", 20, 20,
       {"-0.030000", "0.030000", "-0.600000", "0.600000"}},
      {"reversed range", "0,0,200,20", "", "10", "0", 20, 20, {"1", "-1", "2", "-2"}},
      {"long bar, knob two thirds of the thickness", "0,0,400,40", "", "0", "100", 40, 26, {"-1", "1", "-20", "20"}},
      {"bounds past the range of whole numbers", "0,0,200,20", "", "0", "1e30", 20, 20,
       {"-1", "1", "-1800000000000000000", "1800000000000000000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The variable is registered again for each case because its fields decide the form of the
    // steps; an entry left from the case before would keep its old format.
    TCR_reset();
    TCR_setActive(1);
    char name[] = "plc_prg.level";
    TCR_addEntry(name, "4,0,2,3", c.fields);
    const auto objects = convert(scrollbar(c.rect, std::string("<const>") + c.lower + "</const>",
                                           std::string("<const>") + c.upper + "</const>"));
    ASSERT_EQ(objects.size(), std::size(PARTS)) << env.log();
    for (size_t i = 0; i < objects.size(); ++i) EXPECT_EQ(objects[i]->header.painterType, PARTS[i]) << i;
    // A bar at least as wide as it is high counts as horizontal. The button and knob sizes in the
    // table are measured along the bar, so this chooses between width and height.
    const bool horizontal = objects[TRACK]->header.w >= objects[TRACK]->header.h;
    const TestObject* first = objects[FIRST];
    EXPECT_EQ(horizontal ? first->header.w : first->header.h, c.button);
    const TestObject* knob = objects[KNOB];
    EXPECT_EQ(horizontal ? knob->header.w : knob->header.h, c.knob);
    EXPECT_EQ(horizontal ? knob->header.x : knob->header.y, c.button) << "the knob starts after the first button";
    const Part stepped[] = {FIRST, SECOND, AREA1, AREA2};
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(actionsOf(objects[stepped[i]]), std::vector<std::string>{"14 1:plc_prg.level<-3:" + c.steps[i]}) << i;
  }
}

// Whatever start tag the pass takes for an element starts a scrollbar's own
// record: none is left over from an earlier page to be written into.
TEST_F(CdsScrollbar, EveryElementStartThePassTakesGetsItsOwnRecord) {
  char name[] = "plc_prg.level";
  TCR_addEntry(name, "4,0,2,3", "");
  std::string first = scrollbar("0,0,200,20", "<const>0</const>", "<const>3</const>");
  // Without the end tag the first page leaves its element unfinished, which is the state in which
  // a record could be carried over to the next page.
  first.resize(first.find("</element>"));  // the page ends inside the element
  convert(first);
  std::string odd = scrollbar("0,0,200,20", "<const>0</const>", "<const>10</const>");
  // Turns the blank after the tag name into a colon, giving "<element:type=", which the pass must
  // still take for the start of an element.
  odd.replace(0, std::strlen("<element "), "<element:");
  const auto objects = convert(odd);
  ASSERT_EQ(objects.size(), std::size(PARTS)) << env.log();
  EXPECT_EQ(actionsOf(objects[SECOND]), std::vector<std::string>{"14 1:plc_prg.level<-3:1"});
}

TEST_F(CdsScrollbar, AComputedBoundMakesEveryStepAVariableAndGuardsTheClampsByTheReversedFlag) {
  char name[] = "plc_prg.level";
  TCR_addEntry(name, "4,0,2,3", "");
  char top[] = "plc_prg.top";
  TCR_addEntry(top, "4,4,2,3", "");
  // The bound is written operands first, operator last, and stands for plc_prg.top + 5. It is not
  // known while the page is converted, so neither are the steps, and the arrows and page areas
  // must refer to variables instead of constants.
  const auto objects =
      convert(scrollbar("0,0,200,20", "<const>0</const>", "<var>PLC_PRG.top</var><const>5</const><op>+</op>"));
  ASSERT_EQ(objects.size(), std::size(PARTS)) << env.log();
  const std::string plus = actionsOf(objects[FIRST])[0], minus = actionsOf(objects[SECOND])[0];
  EXPECT_NE(plus.find("<-5:$BS12_scrbarIncrPlus."), std::string::npos) << plus;
  EXPECT_NE(minus.find("<-5:$BS12_scrbarIncrMinus."), std::string::npos) << minus;
  EXPECT_NE(actionsOf(objects[AREA1])[0].find("<-5:$BS12_scrbarFastIncrPlus."), std::string::npos);
  EXPECT_NE(actionsOf(objects[AREA2])[0].find("<-5:$BS12_scrbarFastIncrMinus."), std::string::npos);
  // The event painter works out the bounds at run time. It sets the reversed flag in one of two
  // ways and then clamps, and since the range may run either way, each bound needs a clamp for
  // both directions.
  const std::vector<std::string> program = actionsOf(objects[EVENT]);
  auto writes = [&](const std::string& item) {
    return std::count(program.begin(), program.end(), item);
  };
  EXPECT_EQ(writes("2 5:$BS2_sbar_reversed<-3:1"), 1);
  EXPECT_EQ(writes("2 5:$BS2_sbar_reversed<-3:0"), 1);
  EXPECT_EQ(writes("2 1:plc_prg.level<-3:0"), 2) << "clamps to the lower bound, one per direction";
  int upper = 0;
  // Only the start of the text is compared, because the name of the computed bound ends in a
  // counter.
  for (const std::string& a : program)
    if (a.rfind("2 1:plc_prg.level<-5:$BS12_uppBndRes.", 0) == 0) ++upper;
  EXPECT_EQ(upper, 2);
  EXPECT_EQ(actionsOf(objects[KNOB]).size(), 1u);
}

// A table's scrollbar: a CO between constant bounds, built straight from params.
class CdsScrollbarRun : public cdstest::CdsElementPageTest {
 protected:
  void SetUp() override {
    CdsElementPageTest::SetUp();
    TEQ_setPainterLoader(PL_XPolygoneP, cdstest::pointsLoader);
  }
  // Emits one scrollbar and returns its parts. The box is taken from the current element and not
  // from the params, so it is set on e first. The new objects are those whose ids run from the old
  // table count to the new one, which relies on ids being handed out in sequence.
  std::vector<TestObject*> emit(const char* lower, const char* upper, int32_t flags, int16_t w, int16_t h,
                                int lowerKind = VK_STRING, int upperKind = VK_STRING) {
    ScrollbarParams p{};
    std::strcpy(p.variable, "$BS12_v");
    p.variableKind = VK_CO;
    std::strcpy(p.lowerBound, lower);
    p.lowerKind = lowerKind;
    std::strcpy(p.upperBound, upper);
    p.upperKind = upperKind;
    p.flags = flags;
    e->x = 100, e->y = 50, e->width = w, e->height = h;
    const int32_t before = OB_table().count;
    program([&] { CDSCONV_emitScrollbar(&p, nullptr); });
    std::vector<TestObject*> out;
    for (int32_t id = before; id < OB_table().count; ++id) out.push_back(pagetest::object(id));
    return out;
  }
  // Runs the actions of one part for a trigger directly, so no pointer event or hit test decides
  // which part is meant.
  static void run(TestObject* o, uint8_t trigger) {
    ACT_runPainterActionList(&o->header, &o->mp, trigger, o->mp.actions, o->mp.nActions, 1, nullptr);
  }
};

TEST_F(CdsScrollbarRun, TheRepaintClampsTheVariableAndLaysThePageAreasAroundTheKnob) {
  // Read before the emission, because the new variables take their numbers from this counter: the
  // first page area gets n, the second n + 1, and it stands at n + 2 afterwards.
  const int32_t n = CDSCONV_session()->dynamicCounter;
  auto objects = emit("0", "10", 7, 200, 20);
  ASSERT_EQ(objects.size(), std::size(PARTS));
  CO_setValue("$BS12_v", "15");
  run(objects[EVENT], TRIG_REPAINT);
  EXPECT_EQ(number("$BS12_v"), 10) << "set back to the upper bound";
  // The knob travels 200 - 2 x 20 - 20 pixels; at the upper bound it is at its end.
  EXPECT_EQ(number(cdsrecName("$BS12_xOffRes.%d", n).c_str()), 140);
  EXPECT_EQ(number(cdsrecName("$BS12_WOffset.%d", n).c_str()), 140);
  // The second area moves right by 140 and becomes 140 narrower, so its right edge stays in place
  // while its left edge follows the knob.
  EXPECT_EQ(number(cdsrecName("$BS12_XOffset.%d", n + 1).c_str()), 140);
  EXPECT_EQ(number(cdsrecName("$BS12_WOffset.%d", n + 1).c_str()), -140);
  EXPECT_EQ(repaintsOf(objects[AREA1], 54), std::vector<std::string>{cdsrecName("5:$BS12_WOffset.%d", n)});
  EXPECT_EQ(repaintsOf(objects[AREA2], 52), std::vector<std::string>{cdsrecName("5:$BS12_XOffset.%d", n + 1)});
  CO_setValue("$BS12_v", "-3");
  run(objects[EVENT], TRIG_REPAINT);
  EXPECT_EQ(number("$BS12_v"), 0);
  EXPECT_EQ(CDSCONV_session()->dynamicCounter, n + 2);

  // The arrows step until they reach their bound.
  CO_setValue("$BS12_v", "9");
  run(objects[SECOND], TRIG_MOUSE_UP);
  EXPECT_EQ(number("$BS12_v"), 10);
  run(objects[SECOND], TRIG_MOUSE_UP);
  EXPECT_EQ(number("$BS12_v"), 10) << "held at the upper bound";
  // One page step is a fifth of the range 0 to 10, so the value goes from 10 to 8.
  run(objects[AREA1], TRIG_MOUSE_UP);
  EXPECT_EQ(number("$BS12_v"), 8);
}

TEST_F(CdsScrollbarRun, AVerticalBarShowsTheUpperBoundAtTheTop) {
  const int32_t n = CDSCONV_session()->dynamicCounter;
  auto objects = emit("1", "7", 6, 20, 100);
  ASSERT_EQ(objects.size(), std::size(PARTS));
  CO_setValue("$BS12_v", "7");
  run(objects[EVENT], TRIG_REPAINT);
  // The lower bound is 1, not 0, so the offset has to be measured from the bounds: 7 puts the knob
  // at the top with offset 0, and 1 puts it at the far end.
  EXPECT_EQ(number(cdsrecName("$BS12_yOffRes.%d", n).c_str()), 0);
  CO_setValue("$BS12_v", "1");
  run(objects[EVENT], TRIG_REPAINT);
  // 100 - 2 x 20 (the buttons are the thickness) - 20.
  EXPECT_EQ(number(cdsrecName("$BS12_yOffRes.%d", n).c_str()), 40);
  EXPECT_EQ(number(cdsrecName("$BS12_HOffset.%d", n + 1).c_str()), -40);
}

TEST_F(CdsScrollbarRun, ComputedBoundsClampOnTheReversedRangeToo) {
  auto objects = emit("$BS12_lo", "$BS12_hi", 7, 200, 20, VK_CO, VK_CO);
  ASSERT_EQ(objects.size(), std::size(PARTS));
  CO_setValue("$BS12_lo", "0");
  // The range now runs from 0 down to -15, so its lower bound is the larger number: 3 is set back
  // to 0, and -20 below to -15.
  CO_setValue("$BS12_hi", "-15");
  CO_setValue("$BS12_v", "3");
  run(objects[EVENT], TRIG_REPAINT);
  EXPECT_EQ(CO_getValue("$BS2_sbar_reversed"), std::string("1"));
  EXPECT_EQ(number("$BS12_v"), 0);
  CO_setValue("$BS12_v", "-20");
  run(objects[EVENT], TRIG_REPAINT);
  EXPECT_EQ(number("$BS12_v"), -15);
  // The same objects are used with a new bound, so the flag and the clamps must be worked out
  // afresh at each repaint: the range is 0 to 20 again and 30 becomes 20.
  CO_setValue("$BS12_hi", "20");
  CO_setValue("$BS12_v", "30");
  run(objects[EVENT], TRIG_REPAINT);
  EXPECT_EQ(CO_getValue("$BS2_sbar_reversed"), std::string("0"));
  EXPECT_EQ(number("$BS12_v"), 20);
  // The arrows step by one toward their end, whatever the direction of the range.
  run(objects[FIRST], TRIG_MOUSE_UP);
  EXPECT_EQ(number("$BS12_v"), 19);
}

TEST_F(CdsScrollbarRun, TheRangeRectangleMeasuresTheTravelAndAKnobDragWritesItsValue) {
  // The drag below goes through the knob's own notifications and the object is used as a
  // ButtonObject, so the real button painter has to be loaded before the parts are emitted.
  TEQ_setPainterLoader(PL_IButtonP, IButtonP_load);
  auto objects = emit("0", "10", 6 | SCROLLBAR_HORIZONTAL, 200, 20);
  ASSERT_EQ(objects.size(), std::size(PARTS));
  PAINTER_copyBox(&objects[RANGE]->mp, &objects[RANGE]->header);  // as a loaded painter has it
  run(objects[RANGE], TRIG_GAINED_FOCUS);
  const std::string range = cdsrecName("$BS12_scrollrange.%d", CDSCONV_session()->scrollbarCounter);
  // The measured range is one more than the 140 pixels the knob can travel, and the drag divides
  // by it: an offset of 47 gives 10 x 47 / 141, about 3.33.
  EXPECT_EQ(number(range.c_str()), 141);
  CO_setValue("$BS12_v", "0");
  auto* knob = reinterpret_cast<ButtonObject*>(objects[KNOB]);
  ASSERT_EQ(OB_notify(knob->header.id, NE_SELECT, 0, nullptr), BUTTON_SLIDER_HORIZONTAL);
  MoveRecord m{0, 0, 47, 0, 0, 0};
  OB_notify(knob->header.id, NE_MOVE, 0, &m);
  EXPECT_NEAR(number("$BS12_v"), 10.0 * 47 / 141, 1e-4);
  // An offset far beyond the range must end at the bound instead of running on past 10.
  m.dx = 500;
  OB_notify(knob->header.id, NE_MOVE, 0, &m);
  EXPECT_EQ(number("$BS12_v"), 10) << "the far end";
}

TEST_F(CdsScrollbarRun, TheTrianglesAndTheRangeLetAPressThroughToWhatLiesBelow) {
  auto objects = emit("0", "10", 7, 200, 20);
  ASSERT_EQ(objects.size(), std::size(PARTS));
  // The test takes action 45 as the mark of a part that keeps a press for itself. The triangles
  // are created after the arrow buttons they belong to, so with that action they would take the
  // press from them.
  for (Part p : {RANGE, TRI1, TRI2})
    for (int i = 0; i < objects[p]->mp.nActions; ++i) EXPECT_NE(objects[p]->mp.actions[i].code, 45) << p;
}

TEST_F(CdsScrollbarRun, ATranslucentTrackHasNoOutline) {
  auto objects = emit("0", "10", 7 | SCROLLBAR_TRANSLUCENT, 200, 20);
  ASSERT_EQ(objects.size(), std::size(PARTS));
  // The track must have a single fixed value for property 39, and the arrow button none at all.
  EXPECT_EQ(repaintsOf(objects[TRACK], 39), std::vector<std::string>{"3:#c0c0c080"});
  EXPECT_TRUE(repaintsOf(objects[FIRST], 39).empty());
}

}  // namespace
