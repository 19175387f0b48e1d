// The rectangle painter: fill and frame from its header.
#include "widgets/xrectangle.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "draw/draw_fixture.h"
#include "page/object_table.h"
#include "page/pointer_input.h"
#include "page/view_state.h"
#include "support/draw_recorder.h"
#include "widgets/painter_common.h"

using namespace drawtest;

namespace {

// Checks the rectangle painter in two ways: the first tests paint into a small back buffer and
// read pixels, the later ones record the draw calls a repaint makes and compare them as text.
// Objects are made in the object table and driven by OB_notify events, so the table, its hooks and
// the VM target kind are shared state that the fixtures reset. The last part tests the gradient
// text parser alone, without an object. Colours hold red in the lowest byte, so 0x0000FF is red
// and 0xFF0000 is blue.
constexpr ColorRef kRed = 0x0000FF;
constexpr ColorRef kBlue = 0xFF0000;

// Base fixture: an emptied object table and a 60 x 60 buffer per test. The boxes used here end at
// 55 at the latest, which leaves a margin where stray pixels would show.
class XRectangle : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    OB_reset();
    OB_resetHooks();
    makeBuffer(60, 60);
  }
  // Runs in the reverse order of SetUp: the table is emptied while the drawing fixture is still
  // up.
  void TearDown() override {
    OB_reset();
    DrawFixture::TearDown();
  }
  // Makes a rectangle with blue fill and red line, then sets the header fields directly. In flags,
  // 0x01 turns on the fill and 0x02 the frame.
  TeqObject* make(int16_t x, int16_t y, int16_t w, int16_t h, uint8_t width, uint8_t style, uint8_t flags) {
    TeqObject* o = XRectangleP_create(x, y, w, h, kBlue, kRed);
    o->lineWidth = width;
    o->lineStyle = style;
    o->flags = flags;
    return o;
  }
};

TEST_F(XRectangle, PaintFillsInsideAFrameOfTheLineWidth) {
  TeqObject* o = make(10, 10, 30, 20, 3, 0, 0x03);
  EXPECT_EQ(OB_notify(o->id, NE_PAINT, 0, nullptr), o->id);
  // Right and bottom are exclusive: x 10 plus width 30 gives 40, y 10 plus height 20 gives 30.
  EXPECT_EQ(bounds(), (pgfx::Rect{10, 10, 40, 30})) << picture();
  EXPECT_EQ(at(10, 10), kRed);
  EXPECT_EQ(at(12, 12), kRed) << "the frame lies inside the box";
  // With width 3 the frame takes pixels 10 to 12, so the fill starts at 13. On the far side it
  // ends at 40 - 3 - 1 = 36 and 30 - 3 - 1 = 26, the next pixel checked.
  EXPECT_EQ(at(13, 13), kBlue);
  EXPECT_EQ(at(36, 26), kBlue);
  EXPECT_EQ(at(39, 29), kRed);
}

// One header combination and the two pixels that tell fill and frame apart; kWhite stands for a
// pixel left unpainted.
struct FlagCase {
  uint8_t flags;
  uint8_t style;
  uint8_t width;
  ColorRef corner;  // colour at the box corner
  ColorRef centre;
};

// GoogleTest picks this up by its name and argument types. The casts to int matter: a uint8_t
// would be streamed as a character.
void PrintTo(const FlagCase& c, std::ostream* os) {
  *os << "flags " << int(c.flags) << " style " << int(c.style) << " width " << int(c.width);
}

// Uses WithParamInterface because XRectangle already brings in the test base class; TestWithParam
// would add a second one.
class XRectangleFlags : public XRectangle, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(XRectangleFlags, FillAndOutlineFollowTheHeader) {
  const FlagCase& c = GetParam();
  TeqObject* o = make(10, 10, 20, 20, c.width, c.style, c.flags);
  OB_notify(o->id, NE_PAINT, 0, nullptr);
  EXPECT_EQ(at(10, 10), c.corner) << picture();
  EXPECT_EQ(at(20, 20), c.centre) << picture();
}

// The corner separates the cases: with both flags set but style 8 or width 0 it is blue, since the
// fill then reaches the edge of the box.
INSTANTIATE_TEST_SUITE_P(Cases, XRectangleFlags,
                         ::testing::Values(FlagCase{0x01, 0, 1, kBlue, kBlue},     // fill only
                                           FlagCase{0x02, 0, 1, kRed, kWhite},     // frame only
                                           FlagCase{0x03, 8, 1, kBlue, kBlue},     // style "none": no frame
                                           FlagCase{0x03, 0, 0, kBlue, kBlue},     // width 0: no frame
                                           FlagCase{0x00, 0, 1, kWhite, kWhite}));  // neither

// A negative size extends the box left or up from its origin: x 40 with width -20 covers 20 to 40,
// y 40 with height -10 covers 30 to 40. A zero width draws nothing even with fill and frame both
// on.
TEST_F(XRectangle, NegativeSizesMirrorTheBoxAndEmptyBoxesDrawNothing) {
  TeqObject* o = make(40, 40, -20, -10, 1, 0, 0x01);
  OB_notify(o->id, NE_PAINT, 0, nullptr);
  EXPECT_EQ(bounds(), (pgfx::Rect{20, 30, 40, 40})) << picture();
  // Without this the first rectangle's pixels would still count as ink for the empty box.
  clear();
  TeqObject* empty = make(5, 5, 0, 10, 1, 0, 0x03);
  OB_notify(empty->id, NE_PAINT, 0, nullptr);
  EXPECT_TRUE(ink().empty()) << picture();
}

TEST_F(XRectangle, DashedFrameLeavesGaps) {
  TeqObject* o = make(5, 5, 50, 50, 1, 1, 0x02);
  OB_notify(o->id, NE_PAINT, 0, nullptr);
  int red = 0;
  // Walks the 50 pixels of the top edge. The bounds leave the dash pattern open and require just
  // that some pixels are drawn and some are not.
  for (int32_t x = 5; x < 55; ++x) red += at(x, 5) == kRed ? 1 : 0;
  EXPECT_GT(red, 10);
  EXPECT_LT(red, 50) << picture();
}

// An update (218) draws nothing where nothing changed, also for the background
// rectangle made in code: drawn on every update it would cover the objects above it.
TEST_F(XRectangle, RectanglesRepaintOnlyOnAFullPaint) {
  MPainter painter{};
  painter.x = 12;
  painter.y = 14;
  painter.w = 20;
  painter.h = 20;
  // The cast gives both list elements the same pointer type, which the braced list needs. The
  // painter record has no repaint records, so it contributes its box alone.
  for (MPainter* record : {static_cast<MPainter*>(nullptr), &painter}) {
    clear();
    TeqObject* o = make(10, 10, 20, 20, 1, 0, 0x03);
    auto* rect = reinterpret_cast<XRectangleObject*>(o);
    rect->mpainter = record;
    // The event still returns the object's id although nothing is drawn.
    EXPECT_EQ(OB_notify(o->id, NE_REPAINT_CHANGED, 0, nullptr), o->id);
    EXPECT_TRUE(ink().empty()) << "nothing changed: no repaint" << picture();
    OB_notify(o->id, NE_PAINT, 0, nullptr);
    // The record's box starts at 12, 14 and is 20 x 20, hence 32, 34; the object's own box would
    // end at 30, 30.
    EXPECT_EQ(bounds(), record == nullptr ? (pgfx::Rect{10, 10, 30, 30}) : (pgfx::Rect{12, 14, 32, 34}))
        << "the box comes from the painter record when there is one" << picture();
    // The record is a local variable, while the object stays in the table until TearDown, so the
    // pointer is dropped first.
    rect->mpainter = nullptr;
  }
}

// A hit returns the object's id and a miss -1. The box covers 10 to 30, so 15, 15 is inside and
// 50, 50 outside.
TEST_F(XRectangle, OtherEventsGoToTheDefaultHandler) {
  TeqObject* o = make(10, 10, 20, 20, 1, 0, 0x03);
  ObPoint inside{15, 15}, outside{50, 50};
  EXPECT_EQ(OB_notify(o->id, NE_HIT_TEST, 0, &inside), o->id);
  EXPECT_EQ(OB_notify(o->id, NE_HIT_TEST, 0, &outside), -1);
  EXPECT_EQ(OB_notify(o->id, NE_CLASS, 0, nullptr), 0);
}

// ---- the repaint walk, on the recording layer

constexpr ConditionNode kHolds{};                                  // no condition
constexpr ConditionNode kFails{3, {0, {nullptr}}, {0, {nullptr}}};  // NOT (true)

// Short form of a repaint record: property number, value text, and whether its condition holds. In
// the table below, 38 and 39 set the line and fill colour, 84 the line width, 92 the line style
// and 105 the object alpha.
struct Record {
  uint16_t property;
  const char* text;
  bool holds = true;
};

// A page-file rectangle at (10, 10) 20 x 10, fill blue, line red, width 1,
// with the given repaint records.
class XRectangleRepaint : public XRectangle {
 protected:
  // The target kind lives in global state, so a case that sets 2 or 3 would otherwise change how
  // later tests draw.
  void TearDown() override {
    VM_state().targetKind = 0;
    XRectangle::TearDown();
  }
  // Builds the object and links it to records owned by the fixture. A second call refills the same
  // vectors and painter_, so an object from an earlier call must not be painted after it.
  TeqObject* withRecords(std::vector<Record> records, uint8_t width = 1, uint8_t style = 0) {
    TeqObject* o = make(10, 10, 20, 10, width, style, FLAG_FILL | FLAG_OUTLINE);
    texts_.clear();
    repaints_.assign(records.size(), MpRepaint{});
    for (size_t i = 0; i < records.size(); ++i) {
      texts_.push_back(records[i].text);
      repaints_[i].property = records[i].property;
      repaints_[i].value.kind = VK_STRING;
      repaints_[i].value.value.text = texts_.back().data();
      repaints_[i].condition = records[i].holds ? kHolds : kFails;
    }
    // The texts must not move once pointed at.
    for (size_t i = 0; i < records.size(); ++i) repaints_[i].value.value.text = texts_[i].data();
    painter_ = MPainter{};
    painter_.nRepaints = static_cast<uint16_t>(repaints_.size());
    painter_.repaints = repaints_.data();
    // The painter record's box takes precedence over the object's, so it must be filled in too;
    // left at zero, the rectangle would be empty.
    painter_.x = o->x, painter_.y = o->y, painter_.w = o->w, painter_.h = o->h;
    reinterpret_cast<XRectangleObject*>(o)->mpainter = &painter_;
    return o;
  }
  // Sends one event and returns the calls it drew. The recorder is new on each call, so results of
  // successive events don't mix.
  std::vector<std::string> paint(TeqObject* o, int16_t event = NE_PAINT) {
    lvtest::DrawRecorder rec;
    EXPECT_EQ(OB_notify(o->id, event, 0, nullptr), o->id);
    return rec.top();
  }
  std::vector<std::string> texts_;
  std::vector<MpRepaint> repaints_;
  MPainter painter_{};
};

using Calls = std::vector<std::string>;
// The arguments are colour, alpha, line width, line style, corner size, then x, y, width and
// height.
const std::string kFrame1 = "DRAW_objectFrame(0x0000ff, 255, 1, 0, 0, 10, 10, 20, 10)";
// The arguments are x, y, width, height, colour and alpha. A line of 1 moves the 20 x 10 box in by
// 1 on each side: 11, 11, 18, 8.
const std::string kFillInset1 = "DRAW_fillRectAlpha(11, 11, 18, 8, 0xff0000, 255)";

// The defaults keep table rows short: a number after the calls is the target kind. The line-width
// rules differ by kind: a width of 0 means no line for kind 0 but becomes 1 for kind 2.
struct RepaintCase {
  const char* name;
  std::vector<Record> records;
  Calls calls;
  int32_t targetKind = 0;
  uint8_t width = 1;
  uint8_t style = 0;
};

void PrintTo(const RepaintCase& c, std::ostream* os) { *os << c.name; }

class XRectangleRepaintTable : public XRectangleRepaint, public ::testing::WithParamInterface<RepaintCase> {};

// Compares the full list, so the order counts too: the fill comes before the frame.
TEST_P(XRectangleRepaintTable, DrawCalls) {
  const RepaintCase& c = GetParam();
  VM_state().targetKind = c.targetKind;
  TeqObject* o = withRecords(c.records, c.width, c.style);
  EXPECT_EQ(paint(o), c.calls) << c.name;
}

// Worked numbers for the 20 x 10 box. Offset -30 on the right edge gives width -10, mirrored to x
// 0 and width 10. A solid line of 3 needs 6 and insets the fill; 6 needs 12, more than the height,
// so the fill keeps the whole box. Rounded fills move in by half the line width, rounded down: 1
// gives 0, 4 gives 2. Corner 27% of 20 is 5.4, so 5; 7px doubles to 14 and is capped at 10. The
// level case keeps the bottom 3 rows, y 17 to 20.
INSTANTIATE_TEST_SUITE_P(
    Cases, XRectangleRepaintTable,
    ::testing::Values(
        RepaintCase{"plain", {}, {kFillInset1, kFrame1}},
        RepaintCase{"41 failing: no fill", {{41, "", false}}, {kFrame1}},
        RepaintCase{"40 failing: no frame, fill to the edge",
                    {{40, "", false}},
                    {"DRAW_fillRectAlpha(10, 10, 20, 10, 0xff0000, 255)"}},
        RepaintCase{"2 hides", {{38, "#00FF00"}, {2, ""}}, {}},
        RepaintCase{"51 hides", {{51, ""}}, {}},
        RepaintCase{"116 hides", {{116, ""}}, {}},
        RepaintCase{"a failing hide draws", {{2, "", false}}, {kFillInset1, kFrame1}},
        RepaintCase{"colours with alpha",
                    {{39, "#00FF0080"}, {38, "0,0,0"}},
                    {"DRAW_fillRectAlpha(11, 11, 18, 8, 0x00ff00, 128)",
                     "DRAW_objectFrame(0x000000, 255, 1, 0, 0, 10, 10, 20, 10)"}},
        RepaintCase{"negative sizes mirror",
                    {{54, "-30"}, {55, "-20"}},
                    {"DRAW_fillRectAlpha(1, 1, 8, 8, 0xff0000, 255)",
                     "DRAW_objectFrame(0x0000ff, 255, 1, 0, 0, 0, 0, 10, 10)"}},
        RepaintCase{"width 0 from an offset draws nothing", {{54, "-20"}}, {}},
        RepaintCase{"object alpha 128",
                    {{105, "128"}},
                    {"DRAW_fillRectAlpha(11, 11, 18, 8, 0xff0000, 128)",
                     "DRAW_objectFrame(0x0000ff, 128, 1, 0, 0, 10, 10, 20, 10)"}},
        RepaintCase{"object alpha 0x80",
                    {{105, "0x80"}},
                    {"DRAW_fillRectAlpha(11, 11, 18, 8, 0xff0000, 128)",
                     "DRAW_objectFrame(0x0000ff, 128, 1, 0, 0, 10, 10, 20, 10)"}},
        RepaintCase{"object alpha 0", {{105, "0"}}, {}},
        RepaintCase{"width 3 solid: inset only when 6 fits",
                    {{84, "3"}},
                    {"DRAW_fillRectAlpha(13, 13, 14, 4, 0xff0000, 255)",
                     "DRAW_objectFrame(0x0000ff, 255, 3, 0, 0, 10, 10, 20, 10)"}},
        RepaintCase{"width 6: 12 does not fit the height",
                    {{84, "6"}},
                    {"DRAW_fillRectAlpha(10, 10, 20, 10, 0xff0000, 255)",
                     "DRAW_objectFrame(0x0000ff, 255, 6, 0, 0, 10, 10, 20, 10)"}},
        RepaintCase{"dashed: the fill covers the box",
                    {{84, "3"}, {92, "1"}},
                    {"DRAW_fillRectAlpha(10, 10, 20, 10, 0xff0000, 255)",
                     "DRAW_objectFrame(0x0000ff, 255, 3, 1, 0, 10, 10, 20, 10)"}},
        RepaintCase{"89 insets a dashed fill",
                    {{92, "1"}, {89, ""}},
                    {kFillInset1, "DRAW_objectFrame(0x0000ff, 255, 1, 1, 0, 10, 10, 20, 10)"}},
        RepaintCase{"family page: width 0 has no line",
                    {{84, "0"}},
                    {"DRAW_fillRectAlpha(10, 10, 20, 10, 0xff0000, 255)"}},
        RepaintCase{"CoDeSys V2: width 0 becomes 1", {{84, "0"}}, {kFillInset1, kFrame1}, 2},
        RepaintCase{"CoDeSys V2: width 4 centred on the edge",
                    {{84, "4"}},
                    {"DRAW_fillRectAlpha(14, 14, 12, 2, 0xff0000, 255)",
                     "GW_DrawRectFrame(10, 10, 20, 10, 0x0000ff, 4)"}, 2},
        RepaintCase{"CoDeSys V3: width 4 inside the box",
                    {{84, "4"}},
                    {"DRAW_fillRectAlpha(14, 14, 12, 2, 0xff0000, 255)",
                     "DRAW_objectFrame(0x0000ff, 255, 4, 0, 0, 10, 10, 20, 10)"}, 3},
        RepaintCase{"rounded corners 50%",
                    {{45, "50"}},
                    {"DRAW_fillRoundRectAlpha(10, 10, 20, 10, 10, 0xff0000, 255)",
                     "DRAW_objectFrame(0x0000ff, 255, 1, 0, 10, 10, 10, 20, 10)"}},
        RepaintCase{"rounded corners, empty value: a quarter",
                    {{45, ""}, {84, "2"}},
                    {"DRAW_fillRoundRectAlpha(11, 11, 18, 8, 2, 0xff0000, 255)",
                     "DRAW_objectFrame(0x0000ff, 255, 2, 0, 2, 10, 10, 20, 10)"}},
        RepaintCase{"corner 100%: at most the smaller side",
                    {{45, "100"}},
                    {"DRAW_fillRoundRectAlpha(10, 10, 20, 10, 10, 0xff0000, 255)",
                     "DRAW_objectFrame(0x0000ff, 255, 1, 0, 10, 10, 10, 20, 10)"}},
        RepaintCase{"corner 7px: twice the pixels, at most the smaller side",
                    {{45, "7px"}},
                    {"DRAW_fillRoundRectAlpha(10, 10, 20, 10, 10, 0xff0000, 255)",
                     "DRAW_objectFrame(0x0000ff, 255, 1, 0, 10, 10, 10, 20, 10)"}},
        RepaintCase{"corner 27%: 5.4 rounds to 5",
                    {{45, "27"}},
                    {"DRAW_fillRoundRectAlpha(10, 10, 20, 10, 5, 0xff0000, 255)",
                     "DRAW_objectFrame(0x0000ff, 255, 1, 0, 5, 10, 10, 20, 10)"}},
        RepaintCase{"rounded on CoDeSys V2 with width 4",
                    {{45, "3px"}, {84, "4"}},
                    {"DRAW_fillRoundRectAlpha(12, 12, 16, 6, 6, 0xff0000, 255)",
                     "DRAW_roundRectFrameAlpha(10, 10, 20, 10, 6, 0x0000ff, 255, 4)"}, 2},
        RepaintCase{"gradient", {{103, "radial 50 50 #FF0000 #0000FF"}}, {"DRAW_gradientRect(11, 11, 18, 8, 1)", kFrame1}},
        RepaintCase{"unknown gradient word: plain", {{103, "spiral"}}, {kFillInset1, kFrame1}},
        RepaintCase{"level fill",
                    {{85, "25"}, {87, "100"}, {88, "0.1"}},
                    {"DRAW_fillRectAlpha(11, 18, 18, 1, 0xff0000, 255)",
                     "DRAW_objectFrame(0x0000ff, 255, 1, 0, 0, 10, 17, 20, 3)"}},
        RepaintCase{"level fill without a maximum changes nothing",
                    {{85, "25"}, {88, "0.1"}},
                    {kFillInset1, kFrame1}}));

// A paint stores the condition results that later updates compare with, so the order of events
// matters here.
TEST_F(XRectangleRepaint, AnUpdateDrawsOnlyWhenAConditionOrTheBoxChanged) {
  TeqObject* o = withRecords({{41, ""}, {38, "#00FF00", false}});
  EXPECT_EQ(paint(o, NE_PAINT).size(), 2u);
  EXPECT_TRUE(paint(o, NE_REPAINT_CHANGED).empty()) << "conditions unchanged";
  EXPECT_EQ(paint(o, NE_PAINT).size(), 2u) << "a full paint always draws";
  // Changes the record in place; the painter points into repaints_, so the next event sees it. The
  // update then draws the whole rectangle again, now with the green line.
  repaints_[1].condition = kHolds;
  EXPECT_EQ(paint(o, NE_REPAINT_CHANGED),
            (Calls{kFillInset1, "DRAW_objectFrame(0x00ff00, 255, 1, 0, 0, 10, 10, 20, 10)"}));
  // The update stored the new result itself, so a second one finds no change.
  EXPECT_TRUE(paint(o, NE_REPAINT_CHANGED).empty());
  // A box offset redraws on every update.
  TeqObject* moved = withRecords({{52, "0"}});
  // Painting first rules out that the update draws merely because the object was never painted.
  // The offset is 0, so it redraws although the box stays the same.
  paint(moved, NE_PAINT);
  EXPECT_EQ(paint(moved, NE_REPAINT_CHANGED).size(), 2u);
}

// The state bits are set while painting, so the paint must come before the focus and press checks.
TEST_F(XRectangleRepaint, HidingSetsTheStateAndBlockingRefusesPresses) {
  TeqObject* o = withRecords({{116, ""}});
  paint(o);
  EXPECT_EQ(o->state & (PAINTER_STATE_HIDDEN | PAINTER_STATE_BLOCKED), PAINTER_STATE_HIDDEN | PAINTER_STATE_BLOCKED);
  EXPECT_EQ(OB_notify(o->id, NE_FOCUSABLE, 0, nullptr), 0);
  // The point lies inside the box, so the refusal can't be put down to a miss.
  PressRecord press{15, 15, 1, 0, 0, nullptr};
  EXPECT_EQ(OB_notify(o->id, NE_PRESS, 0, &press), -1);
  // Once the hiding condition fails, the next paint draws fill and frame again and clears both
  // bits.
  repaints_[0].condition = kFails;
  EXPECT_EQ(paint(o).size(), 2u);
  EXPECT_EQ(o->state & (PAINTER_STATE_HIDDEN | PAINTER_STATE_BLOCKED), 0);
}

// kind is the parser's return value, 255 when the text names no known gradient; in those cases the
// spec must stay as it was.
struct GradientCase {
  const char* text;
  uint8_t kind;
  GradientSpec spec;  // expected, from a start of kind none, fill blue to line red
};

// The start values differ from each other, so a colour the text leaves out is seen to keep its
// place: blue at the start, red at the end.
constexpr GradientSpec kStart{GRADIENT_NONE, 0, 0, 0, 0, 255, 255, kBlue, kRed};

void PrintTo(const GradientCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class GradientText : public ::testing::TestWithParam<GradientCase> {};

TEST_P(GradientText, Parses) {
  const GradientCase& c = GetParam();
  // A fresh copy per case, because the parser writes into the spec and leaves what the text
  // doesn't give.
  GradientSpec spec = kStart;
  EXPECT_EQ(DRAW_parseGradientSpec(c.text, &spec), c.kind) << c.text;
  // Compares the whole struct byte by byte, so a field changed by mistake fails the case even if
  // the message doesn't print it.
  EXPECT_EQ(std::memcmp(&spec, &c.spec, sizeof spec), 0) << c.text << ": kind " << int(spec.kind) << " centre "
                                                          << int(spec.centreX) << "," << int(spec.centreY) << " angle "
                                                          << spec.angle << " colours " << std::hex << spec.startColour
                                                          << " " << spec.endColour << std::dec << " alphas "
                                                          << int(spec.startAlpha) << " " << int(spec.endAlpha);
}

// Out-of-range numbers keep a remainder with its sign: centre 150 becomes 49 (150 - 101), -1 ends
// up as 255 in its byte, angle 450 becomes 90 and -370 becomes -10. Colour #FFFF0080 splits into
// 0x00FFFF and alpha 128. A word that isn't a colour uses up its position, so "nocolour #000000"
// changes the end colour alone. Likewise "x" takes the place of the angle and the 10 after it is
// not used.
INSTANTIATE_TEST_SUITE_P(
    Texts, GradientText,
    ::testing::Values(
        GradientCase{"radial 50 50 #00FF00 #FFFF0080", 1, {1, 50, 50, 0, 0, 255, 128, 0x00FF00, 0x00FFFF}},
        GradientCase{"RADIAL 150 -1", 1, {1, 49, 255, 0, 0, 255, 255, kBlue, kRed}},
        GradientCase{"  linear 450", 0, {0, 0, 0, 0, 90, 255, 255, kBlue, kRed}},
        GradientCase{"linear -370 nocolour #000000", 0, {0, 0, 0, 0, -10, 255, 255, kBlue, 0}},
        GradientCase{"Axially 45", 2, {2, 0, 0, 0, 45, 255, 255, kBlue, kRed}},
        GradientCase{"2", 2, {2, 0, 0, 0, 0, 255, 255, kBlue, kRed}},
        GradientCase{"linear", 0, {0, 0, 0, 0, 0, 255, 255, kBlue, kRed}},
        GradientCase{"linear x 10", 0, {0, 0, 0, 0, 0, 255, 255, kBlue, kRed}},
        GradientCase{"3", 255, kStart},
        GradientCase{"spiral 10", 255, kStart},
        GradientCase{"", 255, kStart}));

}  // namespace
