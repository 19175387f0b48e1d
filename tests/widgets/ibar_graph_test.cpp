// The bar graph and analog gauge: the bar, its scale, labels and limit marks,
// the instrument's needle, sector and arc ticks, updates, and the synoptic shapes.
#include "widgets/ibar_graph.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "button_fixture.h"
#include "data/ppo_store.h"
#include "page/view_state.h"
#include "support/draw_recorder.h"
#include "support/reference_picture.h"
#include "widgets/synoptic.h"

#include <QImage>

#include "platform/gfx_qt.h"

using namespace buttontest;

namespace {

using Records = std::vector<std::pair<uint16_t, std::string>>;

// The fixture turns records into a page, reads the page into an object and hands that object to
// the test. Tests then send it paint or update events and check either the recorded drawing calls
// or the pixels of the 200x160 buffer. The painter must be registered before a page is read, and a
// recorder must be alive while the event runs.
class Gauge : public ButtonTest {
 protected:
  void SetUp() override {
    ButtonTest::SetUp();
    IBARGRAPH_register();
    makeBuffer(200, 160);
  }

  // A record of a STRING value; "CO:name" gives a CO value, "!" a condition that fails.
  static TeqWRepaint record(uint16_t property, const std::string& text) {
    if (text == "!") return repaint(property, value(VK_STRING, ""), TeqWCondition::node(3, {TeqWCondition{}}));
    // rfind with position 0 tests for the prefix; the + 3 then skips "CO:" so that the bare name
    // is left, as in "CO:level" giving "level".
    if (text.rfind("CO:", 0) == 0) return repaint(property, value(VK_CO, text.c_str() + 3));
    return repaint(property, value(VK_STRING, text.c_str()));
  }
  // Holds while the CO `name` is "1".
  static TeqWRepaint recordIf(uint16_t property, const char* text, const char* name) {
    return repaint(property, value(VK_STRING, text), TeqWCondition::comparison(1, value(VK_CO, name), value(VK_STRING, "1")));
  }
  // A bar graph filled blue, framed black with `width`, read from a page.
  BarGraphObject* loadRecords(std::vector<TeqWRepaint> repaints, Box b, int width = 1,
                              std::vector<TeqWAction> actions = {}, int number = 4) {
    TeqWMPainter mp;
    mp.repaints = std::move(repaints);
    mp.actions = std::move(actions);
    TeqWPainter p;
    p.classNumber = number;
    // Number 4 gets the bar's name and any other number the gauge's; the one other number the
    // tests use is 16.
    p.className = number == 4 ? "IBarGraphP" : "CircularGaugeP";
    p.x = b.x, p.y = b.y, p.w = b.w, p.h = b.h;
    p.typeCode = 22;
    pagetest::Bytes bytes = pagetest::page(105, [&](TeqWriter& w) {
      w.interior(true);
      w.interiorColor(kBlue);
      w.outline(true);
      w.outlineColor(kBlack);
      w.lineWidth(width);
      w.painterWithCommonPart(p, mp);
      w.endMarker();
    });
    EXPECT_EQ(pagetest::readPage(bytes), 0) << env.log();
    // The newest object is the last table entry, so a test may load several gauges in a row and
    // keep each pointer without a reset.
    auto* o = reinterpret_cast<BarGraphObject*>(OB_get(OB_table().count - 1));
    // The cast above is meaningful if the object belongs to this painter; comparing the notify
    // function confirms that for both class numbers.
    EXPECT_TRUE(o != nullptr && o->header.notify == IBarGraphP_notify);
    return o;
  }
  BarGraphObject* load(const Records& records, Box b, int width = 1, std::vector<TeqWAction> actions = {},
                       int number = 4) {
    std::vector<TeqWRepaint> repaints;
    // Records keep the order of the list.
    for (const auto& [property, text] : records) repaints.push_back(record(property, text));
    return loadRecords(std::move(repaints), b, width, std::move(actions), number);
  }
  // Sends one event with a recorder alive for just that event and returns the calls of one name in
  // drawing order. Each use notifies the object again, so two calls in a test mean two paints.
  static std::vector<std::string> paintCalls(BarGraphObject* o, const std::string& name, int16_t event = NE_PAINT) {
    lvtest::DrawRecorder rec;
    EXPECT_EQ(OB_notify(o->header.id, event, 0, nullptr), o->header.id);
    return rec.named(name);
  }
};

// A vertical box whose bar area is 100 pixels long inside a 1-pixel border:
// one pixel per unit of the default range 0..100.
constexpr Box kTall{10, 10, 40, 102};
// The same bar area lying down: 102 - 2 = 100 pixels of width, again one pixel per unit.
constexpr Box kWide{10, 10, 102, 40};

struct BarCase {
  const char* name;
  Records records;
  Box box;
  int width;
  std::vector<std::string> bars;  // DRAW_fillRoundRectAlpha calls
  // The value the object remembers after the paint: clamped, negated when the bar is reversed, and
  // 0 when no bar was drawn.
  double last;
};

// GoogleTest finds this overload when it prints a parameter; without it a failure would show the
// raw bytes of the struct.
void PrintTo(const BarCase& c, std::ostream* os) { *os << c.name; }

class GaugeBars : public Gauge, public ::testing::WithParamInterface<BarCase> {};

// The paint must both issue the expected fills and store the value it drew, because later updates
// compare against what was drawn last.
TEST_P(GaugeBars, TheBarSpansFromTheBaseToTheClampedValue) {
  const BarCase& c = GetParam();
  BarGraphObject* o = load(c.records, c.box, c.width);
  EXPECT_EQ(paintCalls(o, "DRAW_fillRoundRectAlpha"), c.bars);
  EXPECT_DOUBLE_EQ(o->lastValue, c.last);
}

// The shared end of a fill call in the page's blue at full alpha; cases with another colour or
// alpha spell out their own ending.
const std::string kBlueArgs = ", 0, 0xff0000, 255)";

// In kTall the bar area spans y 11 to 111, so a value of 30 starts at 111 - 30 = 81. With a range
// of -50 to 50 zero lies at 61, and -20 hangs 20 pixels down from there. In the box without a
// border, half of 102 is 51, which starts at 112 - 51 = 61. A scale takes 9 pixels of the 38 plus
// one border pixel, leaving 30; at the start side it moves the bar from x 11 to x 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, GaugeBars,
    ::testing::Values(
        BarCase{"value", {{5, "30"}}, kTall, 1, {"DRAW_fillRoundRectAlpha(11, 81, 38, 30" + kBlueArgs}, 30},
        BarCase{"swapped range", {{13, "100"}, {14, "0"}, {5, "30"}}, kTall, 1,
                {"DRAW_fillRoundRectAlpha(11, 81, 38, 30" + kBlueArgs}, 30},
        BarCase{"above the maximum", {{5, "150"}}, kTall, 1, {"DRAW_fillRoundRectAlpha(11, 11, 38, 100" + kBlueArgs},
                100},
        BarCase{"below a zero base", {{13, "-50"}, {14, "50"}, {5, "-20"}}, kTall, 1,
                {"DRAW_fillRoundRectAlpha(11, 61, 38, 20" + kBlueArgs}, -20},
        BarCase{"reversed from the top", {{31, ""}, {5, "30"}}, kTall, 1,
                {"DRAW_fillRoundRectAlpha(11, 11, 38, 30" + kBlueArgs}, -30},
        BarCase{"horizontal", {{22, ""}, {5, "30"}}, kWide, 1, {"DRAW_fillRoundRectAlpha(11, 11, 30, 38" + kBlueArgs},
                30},
        BarCase{"horizontal reversed from the right", {{22, ""}, {31, ""}, {5, "30"}}, kWide, 1,
                {"DRAW_fillRoundRectAlpha(81, 11, 30, 38" + kBlueArgs}, -30},
        // 10 pixels are too thin for a border of 5: the bar takes the whole box.
        BarCase{"border 0", {{5, "50"}}, Box{10, 10, 10, 102}, 5,
                {"DRAW_fillRoundRectAlpha(10, 61, 10, 51" + kBlueArgs}, 50},
        BarCase{"a value that does not parse is 0", {{5, "abc"}}, kTall, 1,
                {"DRAW_fillRoundRectAlpha(11, 111, 38, 0" + kBlueArgs}, 0},
        BarCase{"an empty range draws no bar", {{13, "7"}, {14, "7"}, {5, "7"}}, kTall, 1, {}, 0},
        BarCase{"not a number is no number", {{13, "nan"}, {14, "inf"}, {5, "30"}}, kTall, 1,
                {"DRAW_fillRoundRectAlpha(11, 81, 38, 30" + kBlueArgs}, 30},
        BarCase{"bar colour with the area fill first", {{58, "#00A000"}, {5, "30"}}, kTall, 1,
                {"DRAW_fillRoundRectAlpha(10, 10, 40, 102" + kBlueArgs, "DRAW_fillRoundRectAlpha(11, 81, 38, 30, 0, 0x00a000, 255)"},
                30},
        // The area of 89 keeps the border and the scale area (8 + 1) free.
        BarCase{"area inset by the border and the scale",
                {{58, "#00A000"}, {89, ""}, {26, ""}, {5, "30"}},
                kTall,
                1,
                {"DRAW_fillRoundRectAlpha(11, 11, 29, 100" + kBlueArgs, "DRAW_fillRoundRectAlpha(11, 81, 30, 30, 0, 0x00a000, 255)"},
                30},
        BarCase{"scale at the start side", {{26, ""}, {73, ""}, {5, "30"}}, kTall, 1,
                {"DRAW_fillRoundRectAlpha(20, 81, 30, 30" + kBlueArgs}, 30},
        BarCase{"hidden", {{5, "30"}, {2, ""}}, kTall, 1, {}, 0}),
    [](const ::testing::TestParamInfo<BarCase>& info) {
      // Test names may hold only letters, digits and underscores, so "border 0" becomes
      // "border_0". Two cases whose names differ just in punctuation would collide.
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// ---- scale

TEST_F(Gauge, TicksRunFromTheMinimumEndEveryStepWithEveryFifthLong) {
  // With no step record the ticks come every 10 units, so 0 to 100 gives 11 ticks, and the base
  // line makes 12 calls.
  BarGraphObject* o = load({{26, ""}}, kTall);
  std::vector<std::string> rects = paintCalls(o, "DRAW_fillRectAlpha");
  // The base line along the bar at the scale edge (x 41, 2 wide), then ticks
  // every 10 pixels up from the bottom end (y 111): two rows, 10 or 4 long.
  ASSERT_EQ(rects.size(), 12u) << ::testing::PrintToString(rects);
  EXPECT_EQ(rects[0], "DRAW_fillRectAlpha(41, 11, 2, 100, 0x000000, 255)");
  // A tick starts one row above its value's row: value 0 lies at 111 and its tick at 110, value 50
  // at 61 and its tick at 60. The long ones checked here are the ticks at 0, 50 and 100, five
  // steps apart.
  EXPECT_EQ(rects[1], "DRAW_fillRectAlpha(41, 110, 10, 2, 0x000000, 255)");
  EXPECT_EQ(rects[2], "DRAW_fillRectAlpha(41, 100, 4, 2, 0x000000, 255)");
  EXPECT_EQ(rects[6], "DRAW_fillRectAlpha(41, 60, 10, 2, 0x000000, 255)");
  EXPECT_EQ(rects[11], "DRAW_fillRectAlpha(41, 10, 10, 2, 0x000000, 255)");
}

TEST_F(Gauge, TinyStepsEndWithOneTickPerPixelAtMost) {
  // A step of 1e-300 asks for 1e302 ticks over the default range, far beyond any integer, so the
  // number of ticks has to be limited by pixels and not by counting steps.
  for (const char* step : {"1e-9", "1e-300", "0.0001"}) {
    OB_reset();
    BarGraphObject* o = load({{26, ""}, {24, step}}, kTall);
    // The base line and a tick on each of the 102 rows from end to end.
    EXPECT_LE(paintCalls(o, "DRAW_fillRectAlpha").size(), 1u + 102u) << step;
    OB_reset();
    o = load({{33, ""}, {26, ""}, {24, step}, {5, "30"}}, Box{10, 10, 100, 100});
    // r = 50: the full circle is 314 pixels round.
    EXPECT_LE(paintCalls(o, "GW_DrawLine").size(), 2u + 315u) << step;
  }
}

TEST_F(Gauge, AHugeDialDrawsItsLinesOnlyWhereTheBufferIs) {
  // A dial of 30000 pixels with a step that asks for a tick per pixel of its
  // arc, translucent ticks and a needle 40 lines wide.
  BarGraphObject* o =
      load({{33, ""}, {26, ""}, {24, "1e-9"}, {105, "128"}, {84, "40"}, {5, "10"}}, Box{-14900, -14900, 30000, 30000});
  // The dial's centre is -14900 + 15000 = 100 in both directions, inside the buffer, while its rim
  // lies almost 15000 pixels away. Lines to the rim must be cut before they reach the line
  // functions.
  lvtest::DrawRecorder rec;
  OB_notify(o->header.id, NE_PAINT, 0, nullptr);
  // The ticks and the needle, in the line colour (the sector is the drawing layer's).
  std::vector<std::string> lines;
  // Plain and blended lines are both collected because the alpha record of 128 can send a line
  // down either way.
  for (const char* name : {"GW_DrawLine", "GW_DrawLineBlend"})
    for (const std::string& l : rec.named(name))
      if (l.find("0x000000") != std::string::npos) lines.push_back(l);
  // Without this check the loop below would pass on an empty list.
  ASSERT_FALSE(lines.empty());
  for (const std::string& l : lines) {
    int x1, y1, x2, y2;
    // Parsing starts behind the opening bracket; the four numbers are the two end points.
    ASSERT_EQ(std::sscanf(l.substr(l.find('(') + 1).c_str(), "%d, %d, %d, %d", &x1, &y1, &x2, &y2), 4) << l;
    // The limits are the size that SetUp gives the buffer, 200 by 160, and have to change along
    // with it.
    for (int x : {x1, x2}) EXPECT_TRUE(x >= 0 && x < 200) << l;
    for (int y : {y1, y2}) EXPECT_TRUE(y >= 0 && y < 160) << l;
  }
}

// One scale: the label count and the range as record texts, and the start of each expected text
// call in drawing order.
struct LabelCase {
  const char* count;
  const char* minimum;
  const char* maximum;
  std::vector<std::string> texts;
};

class GaugeLabels : public Gauge, public ::testing::WithParamInterface<LabelCase> {};

TEST_P(GaugeLabels, LabelsShowTheEndsAndTheCountsMiddles) {
  const LabelCase& c = GetParam();
  BarGraphObject* o =
      load({{26, ""}, {74, c.count}, {13, c.minimum}, {14, c.maximum}, {5, "0"}}, Box{10, 10, 80, 102});
  std::vector<std::string> texts;
  // Cuts each call at its first comma, which leaves the quoted text and drops the position, font
  // and colour arguments. This works as long as no label contains a comma.
  for (const std::string& call : paintCalls(o, "DRAW_textAlpha")) texts.push_back(call.substr(0, call.find(',')));
  EXPECT_EQ(texts, c.texts);
}

// A count of 3 over 0 to 1 puts one label at 0.5, and 6 puts four at steps of 0.2. A count of 4
// would need thirds, and there just the two ends are printed. A count of 1 prints nothing, and
// 1e10 comes out as 1E10.
INSTANTIATE_TEST_SUITE_P(
    Cases, GaugeLabels,
    ::testing::Values(LabelCase{"2", "0", "100", {"DRAW_textAlpha(\"0\"", "DRAW_textAlpha(\"100\""}},
                      LabelCase{"3", "0", "1", {"DRAW_textAlpha(\"0\"", "DRAW_textAlpha(\"0.5\"", "DRAW_textAlpha(\"1\""}},
                      LabelCase{"3", "0", "100", {"DRAW_textAlpha(\"0\"", "DRAW_textAlpha(\"50\"", "DRAW_textAlpha(\"100\""}},
                      LabelCase{"6", "0", "1",
                                {"DRAW_textAlpha(\"0\"", "DRAW_textAlpha(\"0.2\"", "DRAW_textAlpha(\"0.4\"",
                                 "DRAW_textAlpha(\"0.6\"", "DRAW_textAlpha(\"0.8\"", "DRAW_textAlpha(\"1\""}},
                      LabelCase{"4", "0", "1", {"DRAW_textAlpha(\"0\"", "DRAW_textAlpha(\"1\""}},
                      LabelCase{"1", "0", "100", {}},
                      LabelCase{"2", "0", "1e10", {"DRAW_textAlpha(\"0\"", "DRAW_textAlpha(\"1E10\""}}));

TEST_F(Gauge, ElevenLabelsPrintEveryTenthAndLabelsKeepTheirRoomWhenOne) {
  BarGraphObject* eleven = load({{26, ""}, {74, "11"}, {5, "0"}}, Box{10, 10, 80, 102});
  // Ten steps over 0 to 100 fall on whole tens, so all eleven labels are printed.
  EXPECT_EQ(paintCalls(eleven, "DRAW_textAlpha").size(), 11u);
  // One label shows nothing but reserves its column: the bar is 80 - 2 - 38 wide.
  BarGraphObject* one = load({{26, ""}, {74, "1"}, {5, "30"}}, Box{10, 10, 80, 102});
  EXPECT_EQ(paintCalls(one, "DRAW_fillRoundRectAlpha"),
            std::vector<std::string>{"DRAW_fillRoundRectAlpha(11, 81, 40, 30" + kBlueArgs});
  // A column too wide for the box is dropped, the ticks stay.
  BarGraphObject* narrow = load({{26, ""}, {74, "3"}, {5, "30"}}, kTall);
  EXPECT_TRUE(paintCalls(narrow, "DRAW_textAlpha").empty());
}

TEST_F(Gauge, LimitMarksLieAtTheirClampedValuesAcrossTheBar) {
  // Neither mark depends on a bar value. The one at y 90 stands for 20 (111 - 20 - 1), which no
  // record here supplies; the 250 is clamped to 100 and lands at 111 - 100 - 1 = 10.
  BarGraphObject* o = load({{17, ""}, {18, ""}, {20, "250"}}, kTall);
  EXPECT_EQ(paintCalls(o, "DRAW_fillRectAlpha"),
            (std::vector<std::string>{"DRAW_fillRectAlpha(11, 90, 38, 2, 0x000000, 255)",
                                      "DRAW_fillRectAlpha(11, 10, 38, 2, 0x000000, 255)"}));
  // Equal ends give no scale on which a mark could be placed, so none is drawn.
  BarGraphObject* empty = load({{17, ""}, {13, "5"}, {14, "5"}}, kTall);
  EXPECT_TRUE(paintCalls(empty, "DRAW_fillRectAlpha").empty());
}

TEST_F(Gauge, TheOutlineLeavesOutTheScaleAreaAndFollowsTheLineStyle) {
  BarGraphObject* scaled = load({{26, ""}, {5, "30"}}, kTall);
  // The frame is 40 - 9 = 31 wide: it ends where the scale area begins, while its height stays
  // that of the box.
  EXPECT_EQ(paintCalls(scaled, "DRAW_roundRectFrameAlpha"),
            std::vector<std::string>{"DRAW_roundRectFrameAlpha(10, 10, 31, 102, 0, 0x000000, 255, 1)"});
  // The line style decides which function draws the frame: style 1 goes to the styled one, and
  // style 8 must reach neither, which is why both are checked.
  BarGraphObject* dashed = load({{92, "1"}, {5, "30"}}, kTall);
  EXPECT_EQ(paintCalls(dashed, "DRAW_rectFrameStyled").size(), 1u);
  BarGraphObject* none = load({{92, "8"}, {5, "30"}}, kTall);
  EXPECT_TRUE(paintCalls(none, "DRAW_roundRectFrameAlpha").empty());
  EXPECT_TRUE(paintCalls(none, "DRAW_rectFrameStyled").empty());
}

TEST_F(Gauge, OverallAlphaScalesTheBarAndZeroDrawsNothing) {
  // The alpha text is hexadecimal here, and 0x80 arrives as 128 in the fill call.
  BarGraphObject* half = load({{105, "0x80"}, {5, "30"}}, kTall);
  EXPECT_EQ(paintCalls(half, "DRAW_fillRoundRectAlpha"),
            std::vector<std::string>{"DRAW_fillRoundRectAlpha(11, 81, 38, 30, 0, 0xff0000, 128)"});
  BarGraphObject* none = load({{105, "0"}, {5, "30"}}, kTall);
  // With alpha 0 the whole recording must be empty, not just the bar fill, so the frame is covered
  // as well.
  lvtest::DrawRecorder rec;
  OB_notify(none->header.id, NE_PAINT, 0, nullptr);
  EXPECT_TRUE(rec.calls().empty()) << rec.dump();
}

// ---- updates

int procedureDraws;

TEST_F(Gauge, AnUnchangedUpdateDrawsOnlyTheDrawProcedures) {
  // The counter is a global because the lambda captures nothing, and it has to be set back here as
  // it outlives a single test.
  procedureDraws = 0;
  // The stub counts and draws nothing, so a call to the draw procedures does not show up in the
  // recordings below.
  PAINTER_services().callDrawProcedures = [](TeqObject*, MPainter*, uint8_t, int32_t, int32_t, int32_t, int32_t) {
    ++procedureDraws;
  };
  CO_setValue("level", "30");
  BarGraphObject* o = load({{26, ""}, {17, ""}, {5, "CO:level"}}, kTall, 1,
                           {action(TRIG_REPAINT, 52, value(VK_STRING, ""), value(VK_STRING, "Draw_Rect"))});
  // The full paint stores the value and the state of the records; the update that follows can be
  // recognised as unchanged only after it.
  OB_notify(o->header.id, NE_PAINT, 0, nullptr);
  EXPECT_EQ(procedureDraws, 1);
  {
    // The inner block ends this recorder before the next one is created further down.
    lvtest::DrawRecorder rec;
    OB_notify(o->header.id, NE_REPAINT_CHANGED, 0, nullptr);
    EXPECT_TRUE(rec.calls().empty()) << rec.dump();
    EXPECT_EQ(procedureDraws, 2);
  }
  // A changed value draws the bar, the marks and the outline, not the scale.
  CO_setValue("level", "60");
  lvtest::DrawRecorder rec;
  OB_notify(o->header.id, NE_REPAINT_CHANGED, 0, nullptr);
  // An update with a new value draws the bar in a single call and leaves the ticks alone, since
  // the scale does not depend on the value.
  EXPECT_EQ(rec.named("GAUGE_drawBar").size(), 1u) << rec.dump();
  EXPECT_TRUE(rec.named("GAUGE_drawBarTicks").empty()) << rec.dump();
  EXPECT_EQ(rec.named("DRAW_roundRectFrameAlpha").size(), 1u);
  EXPECT_EQ(procedureDraws, 3);
  // Taken in: the next update with the same value draws nothing again.
  rec.clear();
  // The preceding update must have stored 60 as drawn; otherwise each update would repeat the
  // drawing.
  OB_notify(o->header.id, NE_REPAINT_CHANGED, 0, nullptr);
  EXPECT_TRUE(rec.calls().empty()) << rec.dump();
}

TEST_F(Gauge, AShrinkingBarWithoutAnAreaOfItsOwnAsksForAFullRedraw) {
  CO_setValue("level", "60");
  BarGraphObject* o = load({{5, "CO:level"}}, kTall);
  OB_notify(o->header.id, NE_PAINT, 0, nullptr);
  // The flag stays set once raised, so it is cleared by hand to see whether the following updates
  // raise it.
  VM_state().repaintAll = 0;
  CO_setValue("level", "80");
  OB_notify(o->header.id, NE_REPAINT_CHANGED, 0, nullptr);
  EXPECT_EQ(VM_state().repaintAll, 0) << "a growing bar covers the old one";
  // At 80 the bar's top is y 31 and at 20 it is y 91. The rows 31 to 90 keep the old colour, and
  // the object has no area fill that would cover them, so it needs the page beneath drawn again.
  CO_setValue("level", "20");
  OB_notify(o->header.id, NE_REPAINT_CHANGED, 0, nullptr);
  EXPECT_EQ(VM_state().repaintAll, 1) << "the old bar would stay above the new one";
}

TEST_F(Gauge, AChangedConditionRedrawsWhole) {
  CO_setValue("alarm", "0");
  // The value is fixed at 30, so the condition of the scale record is the one thing that changes
  // between the paint and the update.
  BarGraphObject* o = loadRecords({record(5, "30"), recordIf(26, "", "alarm")}, kTall);
  OB_notify(o->header.id, NE_PAINT, 0, nullptr);
  CO_setValue("alarm", "1");
  lvtest::DrawRecorder rec;
  OB_notify(o->header.id, NE_REPAINT_CHANGED, 0, nullptr);
  // Ticks on an update show that the whole gauge was drawn: a change of value alone leaves them
  // out.
  EXPECT_EQ(rec.named("GAUGE_drawBarTicks").size(), 1u) << rec.dump();
}

// ---- the instrument

struct SpanCase {
  int32_t start, end;
  bool clockwise;
  // Signed degrees: positive runs counter-clockwise, negative clockwise.
  int32_t sweep;
};

// The difference is brought into one turn in the wanted direction, and 0 becomes a full turn. From
// 225 to 315 clockwise is -270, from 350 to 10 counter-clockwise is 20 across zero, and from 10 to
// 730 is two whole turns that count as one, 360.
TEST(GaugeAngleSpan, SweepsStayWithinOneTurnInTheirDirection) {
  const SpanCase cases[] = {{0, 90, false, 90},    {0, 0, false, 360},   {0, 0, true, -360},  {225, 315, true, -270},
                            {90, 0, false, 270},   {0, 90, true, -270},  {10, 730, false, 360}, {350, 10, false, 20},
                            {10, 350, true, -20}};
  for (const SpanCase& c : cases)
    EXPECT_EQ(GAUGE_angleSpan(c.start, c.end, c.clockwise), c.sweep) << c.start << " " << c.end << " " << c.clockwise;
}

// One dial with the calls expected from it: the line at the start angle comes first, then the
// needle, and a sector if the two differ.
struct DialCase {
  const char* name;
  Records records;
  std::vector<std::string> lines;    // GW_DrawLine: radial lines from the centre (60, 60), r 50
  std::vector<std::string> sectors;  // DRAW_ellipse start and end angles
};

void PrintTo(const DialCase& c, std::ostream* os) { *os << c.name; }

class GaugeDials : public Gauge, public ::testing::WithParamInterface<DialCase> {};

TEST_P(GaugeDials, TheNeedleAndTheSectorFollowTheValue) {
  const DialCase& c = GetParam();
  BarGraphObject* o = load(c.records, Box{10, 10, 100, 100});
  lvtest::DrawRecorder rec;
  OB_notify(o->header.id, NE_PAINT, 0, nullptr);
  std::vector<std::string> lines;
  for (const std::string& l : rec.named("GW_DrawLine")) lines.push_back(l);
  EXPECT_EQ(lines, c.lines) << rec.dump();
  std::vector<std::string> sectors;
  // Cuts the call at its first colour, so that the angles alone are compared.
  for (const std::string& s : rec.named("DRAW_ellipse")) sectors.push_back(s.substr(0, s.find(", 0x")));
  EXPECT_EQ(sectors, c.sectors);
  EXPECT_TRUE(rec.named("DRAW_roundRectFrameAlpha").empty()) << "an instrument has no bar frame";
}

// The needle's angle is the start plus the sweep times the value's share of the range. The first
// case gives 225 - 270 * 0.5 = 90, straight up to (60, 10). In a full circle 150 gives 1.5 * 360 =
// 540, which points the same way as 180, to (10, 60). With ends at 0 and 180 a value of 400 is
// clamped to 100 and stops at 180.
INSTANTIATE_TEST_SUITE_P(
    Cases, GaugeDials,
    ::testing::Values(
        // The -270 sweep: clockwise from 225 through the top to 315; half way points up.
        DialCase{"clockwise through the top",
                 {{34, "225"}, {35, "-45"}, {31, ""}, {5, "50"}},
                 {"GW_DrawLine(60, 60, 25, 95, 0x000000, 1)", "GW_DrawLine(60, 60, 60, 10, 0x000000, 1)"},
                 {"DRAW_ellipse(225, 90"}},
        // A full circle: the value is not clamped and turns the needle 360 degrees over the range.
        DialCase{"full circle beyond the range",
                 {{33, ""}, {5, "150"}},
                 {"GW_DrawLine(60, 60, 110, 60, 0x000000, 1)", "GW_DrawLine(60, 60, 10, 60, 0x000000, 1)"},
                 {"DRAW_ellipse(540, 0"}},
        DialCase{"a quarter counter-clockwise",
                 {{33, ""}, {35, "180"}, {5, "50"}},
                 {"GW_DrawLine(60, 60, 110, 60, 0x000000, 1)", "GW_DrawLine(60, 60, 60, 10, 0x000000, 1)"},
                 {"DRAW_ellipse(90, 0"}},
        DialCase{"clamped to the maximum",
                 {{34, "0"}, {35, "180"}, {5, "400"}},
                 {"GW_DrawLine(60, 60, 110, 60, 0x000000, 1)", "GW_DrawLine(60, 60, 10, 60, 0x000000, 1)"},
                 {"DRAW_ellipse(180, 0"}},
        // An empty range leaves the needle at the start and draws no ticks.
        DialCase{"empty range",
                 {{34, "90"}, {35, "180"}, {13, "5"}, {14, "5"}, {26, ""}, {5, "9"}},
                 {"GW_DrawLine(60, 60, 60, 10, 0x000000, 1)", "GW_DrawLine(60, 60, 60, 10, 0x000000, 1)"},
                 {}},
        DialCase{"the value at the start draws no sector",
                 {{34, "90"}, {35, "180"}, {5, "0"}},
                 {"GW_DrawLine(60, 60, 60, 10, 0x000000, 1)", "GW_DrawLine(60, 60, 60, 10, 0x000000, 1)"},
                 {}}),
    [](const ::testing::TestParamInfo<DialCase>& info) {
      // The same name cleaning as for the bars: spaces and hyphens become underscores, as in
      // "a_quarter_counter_clockwise".
      std::string n = info.param.name;
      for (char& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

TEST_F(Gauge, WideNeedlesAreParallelLinesAndArcTicksRunOverTheSweep) {
  // The "!" record carries a condition that fails, which is what switches the fill off. A value of
  // 0 keeps the needle at angle 0, pointing right.
  BarGraphObject* o = load({{34, "0"}, {35, "90"}, {26, ""}, {24, "50"}, {84, "3"}, {5, "0"}, {41, "!"}},
                           Box{10, 10, 100, 100});
  // Fill off: no start line, only the needle, 3 lines moved downwards (flat).
  // Ticks at 0, 50 and 100: from radius 50 to 45.
  std::vector<std::string> lines = paintCalls(o, "GW_DrawLine");
  // The middle tick is at 45 degrees, and the distances from the centre lose their fraction before
  // they are added. 50 * 0.707 = 35.4 gives 35, so the outer end is (95, 25); 45 * 0.707 = 31.8
  // gives 31, so the inner end is (91, 29).
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "GW_DrawLine(60, 60, 110, 60, 0x000000, 1)",
                       "GW_DrawLine(60, 61, 110, 61, 0x000000, 1)",
                       "GW_DrawLine(60, 62, 110, 62, 0x000000, 1)",
                       "GW_DrawLine(110, 60, 105, 60, 0x000000, 1)",
                       "GW_DrawLine(95, 25, 91, 29, 0x000000, 1)",
                       "GW_DrawLine(60, 10, 60, 15, 0x000000, 1)",
                   }));
}

// Number 16 goes through the same registration, reports BAR_CLASS when asked for its class, and
// still draws a sector for a value of 25.
TEST_F(Gauge, TheSecondClassNumberIsTheSamePainter) {
  BarGraphObject* o = load({{33, ""}, {5, "25"}}, Box{10, 10, 100, 100}, 1, {}, 16);
  EXPECT_EQ(OB_notify(o->header.id, NE_CLASS, 0, nullptr), BAR_CLASS);
  EXPECT_FALSE(paintCalls(o, "DRAW_ellipse").empty());
}

// ---- synoptic shapes

struct ShapeCase {
  const char* shape;
  const char* level;
};

class GaugeShapes : public Gauge, public ::testing::WithParamInterface<ShapeCase> {};

TEST_P(GaugeShapes, ShapesFilledToTheLevelMatchTheirReferences) {
  const ShapeCase& c = GetParam();
  // Replaces the buffer of SetUp with one that leaves a margin of 5 pixels around the 150x60 box,
  // since the whole bitmap is compared with the stored picture.
  makeBuffer(160, 70);
  std::string name = std::string("@FILE_") + c.shape;
  BarGraphObject* o = load({{1, name}, {5, c.level}}, Box{5, 5, 150, 60});
  OB_notify(o->header.id, NE_PAINT, 0, nullptr);
  // The record's name must have led to a shape before the pictures are worth comparing.
  ASSERT_NE(o->synoptic, nullptr);
  // The first seven characters drop the file ending, so "SynoptL.csv" at level 50 is compared with
  // SynoptL_50.png. A new shape needs a name of the same length.
  std::string stem = std::string(c.shape).substr(0, 7) + "_" + c.level;
  EXPECT_TRUE(lvtest::matchesReference(pgfx::toQImage(DRAW_ctx().bitmap), "tests/data/widgets/" + stem + ".png", stem));
}

INSTANTIATE_TEST_SUITE_P(Cases, GaugeShapes,
                         ::testing::Values(ShapeCase{"SynoptL.csv", "0"}, ShapeCase{"SynoptL.csv", "50"},
                                           ShapeCase{"SynoptL.csv", "100"}, ShapeCase{"SynoptR.csv", "0"},
                                           ShapeCase{"SynoptR.csv", "50"}, ShapeCase{"SynoptR.csv", "100"}),
                         [](const ::testing::TestParamInfo<ShapeCase>& info) {
                           // Builds the same text as the picture's stem, which also keeps the dot
                           // of the file ending out of the test name.
                           return std::string(info.param.shape).substr(0, 7) + "_" + info.param.level;
                         });

TEST_F(Gauge, TheLeftShapeIsAllEmptyAtZeroAndAllFilledAtOneHundredPercent) {
  // No fill colour is given by a record, so these are the shape's own colours: the first for the
  // empty part, the second for the filled part.
  for (auto [level, colour] : {std::pair{"0", ColorRef{0x4080FF}}, std::pair{"100", ColorRef{0x00CC00}}}) {
    clear();
    OB_reset();
    BarGraphObject* o = load({{1, "@FILE_SynoptL.csv"}, {5, level}}, Box{0, 0, 150, 60});
    OB_notify(o->header.id, NE_PAINT, 0, nullptr);
    std::set<std::pair<int32_t, int32_t>> drawn = ink();
    EXPECT_FALSE(drawn.empty());
    // Every drawn pixel must have the one colour, so a stray outline or a leftover row of the
    // other part would fail the test.
    for (const auto& [x, y] : drawn) ASSERT_EQ(at(x, y), colour) << level << "% at " << x << "," << y << "\n" << picture();
  }
}

TEST_F(Gauge, ShapeColoursComeFromTheFirstThreeFillRecordsAndTheFirstsCondition) {
  CO_setValue("on", "1");
  // The same property appears three times and the order counts. While the first record's condition
  // holds, a full shape takes the first colour; when it fails, the second. The third record has no
  // influence on the pixel checked here.
  BarGraphObject* o = loadRecords({record(1, "@FILE_SynoptL.csv"), record(5, "100"), recordIf(39, "#FF0000", "on"),
                                   record(39, "#00FF00"), record(39, "#0000FF")},
                                  Box{0, 0, 150, 60});
  OB_notify(o->header.id, NE_PAINT, 0, nullptr);
  EXPECT_EQ(at(30, 2), kRed) << "held: filled in the first colour";
  CO_setValue("on", "0");
  // A full paint is sent after the change, so this checks the choice of colour and not the
  // detection of a changed condition.
  OB_notify(o->header.id, NE_PAINT, 0, nullptr);
  EXPECT_EQ(at(30, 2), kGreen) << "not held: filled in the second colour";
}

TEST_F(Gauge, UnknownShapesDrawNothingAndAChangedLevelRedrawsTheShape) {
  // A name that belongs to no known shape must leave the box blank and not fall back to an
  // ordinary bar at 50.
  BarGraphObject* other = load({{1, "@FILE_Tank.csv"}, {5, "50"}}, Box{0, 0, 150, 60});
  OB_notify(other->header.id, NE_PAINT, 0, nullptr);
  EXPECT_TRUE(ink().empty()) << picture();
  CO_setValue("level", "0");
  BarGraphObject* o = load({{1, "@FILE_SynoptL.csv"}, {5, "CO:level"}}, Box{0, 0, 150, 60});
  OB_notify(o->header.id, NE_PAINT, 0, nullptr);
  // At level 0 this pixel has the colour of the empty part, so the change to the filled colour
  // below can come from the update alone.
  EXPECT_EQ(at(30, 2), 0x4080FF);
  CO_setValue("level", "100");
  OB_notify(o->header.id, NE_REPAINT_CHANGED, 0, nullptr);
  EXPECT_EQ(at(30, 2), 0x00CC00) << "the update fills the shape to the new level";
}

TEST(GaugeLevels, TheGivenRowsStandAndTheRestLieBetween) {
  const SynopticShape* left = SYN_findShape("SynoptL.csv");
  const SynopticShape* right = SYN_findShape("SynoptR.csv");
  ASSERT_NE(left, nullptr);
  ASSERT_NE(right, nullptr);
  EXPECT_EQ(SYN_findShape("SynoptX.csv"), nullptr);
  // Joins the four coordinates and the side into one string, so that a failure shows the whole
  // row. The side is the last character, which the checks with back() rely on.
  auto text = [](SynopticLevel l) {
    return std::to_string(l.x0) + "," + std::to_string(l.y0) + "," + std::to_string(l.x1) + "," +
           std::to_string(l.y1) + "," + std::to_string(l.side);
  };
  EXPECT_EQ(text(SYN_level(left, 0)), "1,3,14,8,0");
  EXPECT_EQ(text(SYN_level(left, 2)), "4,2,16,7,0");
  EXPECT_EQ(text(SYN_level(left, 99)), "120,17,140,11,0");
  EXPECT_EQ(text(SYN_level(left, 100)), "121,18,142,12,0");
  EXPECT_EQ(text(SYN_level(right, 0)), "8,18,26,13,0");
  // The right shape changes its side between levels 31 and 32, so both neighbours of the switch
  // are pinned.
  EXPECT_EQ(text(SYN_level(right, 31)).back(), '0');
  EXPECT_EQ(text(SYN_level(right, 32)).back(), '1');
  EXPECT_EQ(text(SYN_level(right, 100)), "1,46,30,57,1");
  // Checks the pairs from rows 2 and 3 up to rows 97 and 98. The left edge may not move back and
  // may advance by 2 at most; from 4 at row 2 to 120 at row 99 it needs about 1.2 per row.
  for (int r = 3; r < 99; ++r) {
    SynopticLevel a = SYN_level(left, r - 1), b = SYN_level(left, r);
    EXPECT_GE(b.x0, a.x0) << r;
    EXPECT_LE(b.x0 - a.x0, 2) << r;
  }
}

}  // namespace

namespace {

// A value, or a range, from a controller variable no reply carried is no value:
// the bar, the dial and the shape show the not-available look until a read
// carries it again. A page redraw follows when the look changes on an update.
TEST_F(Gauge, AValueOrRangeNoReplyCarriedShowsNotAvailableUntilAGoodRead) {
  // A grey that the gauges do not use in their normal look, so finding it in the bitmap means that
  // the not-available look was drawn.
  constexpr ColorRef kHatch = 0x707070;
  PPO_link().linkMode = 1;
  // The names must be registered before PPO_find can supply the entries that are stored to and
  // marked as failed.
  PPO_registerName("Plc.Level");
  PPO_registerName("Plc.Max");
  PPO_storeValue(PPO_find("Plc.Level"), nullptr, "60");
  PPO_storeValue(PPO_find("Plc.Max"), nullptr, "100");
  struct Case {
    const char* what;
    std::vector<TeqWRepaint> records;
    Box box;
    int number;
    // The variable whose read fails. In the second case it is the maximum while the value stays
    // good, so a missing range end alone must be enough.
    const char* marked;
  } cases[] = {
      {"bar, value", {repaint(5, value(VK_PPO, "Plc.Level"))}, kTall, 4, "Plc.Level"},
      {"bar, maximum", {repaint(14, value(VK_PPO, "Plc.Max")), repaint(5, value(VK_PPO, "Plc.Level"))}, kTall, 4,
       "Plc.Max"},
      {"dial", {repaint(33, value(VK_STRING, "")), repaint(5, value(VK_PPO, "Plc.Level"))}, Box{10, 10, 100, 100},
       16, "Plc.Level"},
      {"synoptic shape",
       {repaint(1, value(VK_STRING, "@FILE_SynoptR.csv")), repaint(5, value(VK_PPO, "Plc.Level"))},
       Box{10, 10, 100, 80}, 4, "Plc.Level"},
  };
  for (const Case& c : cases) {
    clear();
    BarGraphObject* o = loadRecords(c.records, c.box, 1, {}, c.number);
    ASSERT_NE(o, nullptr) << c.what;
    OB_notify(o->header.id, NE_PAINT, 0, nullptr);
    EXPECT_TRUE(gfxtest::pixelsOf(DRAW_ctx().bitmap, kHatch).empty()) << c.what;
    // The amount of ink in the good state, kept for comparison with the picture after the
    // recovery.
    const size_t drawn = ink().size();

    PPO_markFailed(PPO_find(c.marked));
    // Cleared before each update, so that a 1 afterwards comes from this update and not from an
    // earlier one.
    VM_state().repaintAll = 0;
    OB_notify(o->header.id, NE_REPAINT_CHANGED, 0, nullptr);
    EXPECT_EQ(VM_state().repaintAll, 1) << c.what << ": the update asks for the whole page";
    clear();
    // The update just asks for the page to be redrawn; the test sends the paint itself to see the
    // new look.
    OB_notify(o->header.id, NE_PAINT, 0, nullptr);
    EXPECT_FALSE(gfxtest::pixelsOf(DRAW_ctx().bitmap, kHatch).empty()) << c.what;
    EXPECT_TRUE(gfxtest::pixelsOf(DRAW_ctx().bitmap, kBlue).empty()) << c.what << ": no bar, sector or fill";

    // Stores the same value as at the start, which has two uses: the picture must come back with
    // the same amount of ink, and the next case finds both variables good again. The std::string
    // makes the comparison one of text and not of pointers.
    PPO_storeValue(PPO_find(c.marked), nullptr, c.marked == std::string("Plc.Max") ? "100" : "60");
    VM_state().repaintAll = 0;
    OB_notify(o->header.id, NE_REPAINT_CHANGED, 0, nullptr);
    EXPECT_EQ(VM_state().repaintAll, 1) << c.what << ": back, the whole page again";
    clear();
    OB_notify(o->header.id, NE_PAINT, 0, nullptr);
    EXPECT_TRUE(gfxtest::pixelsOf(DRAW_ctx().bitmap, kHatch).empty()) << c.what;
    EXPECT_EQ(ink().size(), drawn) << c.what;
  }
}

}  // namespace
