// Gradient strips and the three gradient painters, read from written pages.
#include "widgets/gradient.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "../page/act_fixture.h"
#include "data/co_store.h"
#include "draw/draw_fixture.h"
#include "draw/draw_prim.h"
#include "shape_fixture.h"
#include "widgets/idegrade_hp.h"
#include "widgets/xdegrade_vp.h"

using namespace drawtest;
using acttest::value;

namespace {

constexpr ColorRef kGreen = 0x00FF00;

// The fixture writes a page with one painter, reads it back, then drives the object by its id
// through OB_notify and reads the pixels of a 40x40 buffer. The painters must be registered and
// the buffer made before load() and the first event.
class Gradient : public shapetest::PainterFixture {
 protected:
  void SetUp() override {
    PainterFixture::SetUp();
    IDEGRADEHP_register();
    XDEGRADEVP_register();
    makeBuffer(40, 40);
  }
  // One painter on a version-105 page, fill blue and line red; answers its id.
  int16_t load(const char* name, int number, const TeqWMPainter* mp, bool outline = false) {
    TeqWPainter p;
    p.classNumber = number;
    p.className = name;
    // Class number 0 makes the record go by name, so load("IDegradeVP", 0, ...) is found by its
    // name and load("XDegradeVP", 11, ...) by its number.
    p.classByName = number == 0;
    // The box covers columns 5 to 8 and rows 6 to 8. Bounds have an exclusive right and bottom
    // edge, so a full drawing measures {5, 6, 9, 9}.
    p.x = 5, p.y = 6, p.w = 4, p.h = 3;
    pagetest::Bytes bytes = pagetest::page(105, [&](TeqWriter& w) {
      w.interiorColor(kBlue);
      w.outlineColor(kRed);
      w.interior(true);
      w.outline(outline);
      if (mp != nullptr)
        w.painterWithCommonPart(p, *mp);
      else
        w.painter(p, {});
      w.endMarker();
    });
    EXPECT_EQ(pagetest::readPage(bytes), 0);
    EXPECT_GT(OB_table().count, 0);
    // The painter just read is the last entry of the object table, so its index serves as its id.
    return static_cast<int16_t>(OB_table().count - 1);
  }
  std::vector<ColorRef> row(int32_t y, int32_t x0, int32_t n) {
    std::vector<ColorRef> out;
    for (int32_t x = x0; x < x0 + n; ++x) out.push_back(at(x, y));
    return out;
  }
  std::vector<ColorRef> column(int32_t x, int32_t y0, int32_t n) {
    std::vector<ColorRef> out;
    for (int32_t y = y0; y < y0 + n; ++y) out.push_back(at(x, y));
    return out;
  }
  static ColorRef grey(int v) { return pgfx::rgb(v, v, v); }
  // Red fading to blue over four columns or rows.
  static std::vector<ColorRef> blueToRed4() {
    // Entry i lies i/4 of the way from blue to red with the fraction of each channel dropped: 255
    // * 1/4 = 63.75 gives 63 and 255 * 3/4 = 191.25 gives 191. Pure red is not reached.
    return {kBlue, pgfx::rgb(63, 0, 191), pgfx::rgb(127, 0, 127), pgfx::rgb(191, 0, 63)};
  }
  static std::vector<ColorRef> blueToRed3() { return {kBlue, pgfx::rgb(85, 0, 170), pgfx::rgb(170, 0, 85)}; }
  // Builds a record whose condition compares a CO with "1", so a test switches it on with "1" and
  // off with "0".
  TeqWRepaint whenCo(uint16_t property, TeqWValue v, const char* co) {
    return TeqWRepaint{property, v, TeqWCondition::comparison(1, value(VK_CO, co), value(VK_STRING, "1")), {}};
  }
};

TEST_F(Gradient, StripsStopOneStepShortOfTheEndColour) {
  DRAW_verticalGradient(kBlack, kWhite, 2, 2, 4, 3);
  // Three rows from black to white step by 255 / 3 = 85. The fourth pixel read, at y 5, lies below
  // the strip and shows the white background.
  EXPECT_EQ(column(3, 2, 4), (std::vector<ColorRef>{grey(0), grey(85), grey(170), kWhite})) << picture();
  EXPECT_EQ(row(4, 1, 6), (std::vector<ColorRef>{kWhite, grey(170), grey(170), grey(170), grey(170), kWhite}));
  clear();
  DRAW_horizontalGradient(kBlue, kRed, 2, 2, 4, 2);
  EXPECT_EQ(row(3, 2, 4), blueToRed4()) << picture();
  EXPECT_EQ(bounds(), (pgfx::Rect{2, 2, 6, 4}));
  struct {
    int32_t w, h;
  } empty[] = {{4, 0}, {4, -3}, {0, 3}, {-4, 0}};
  // The horizontal call takes the sizes swapped, so the zero or negative length meets the
  // direction of the steps in one call and the direction across them in the other.
  for (auto e : empty) {
    clear();
    DRAW_verticalGradient(kBlack, kWhite, 10, 10, e.w, e.h);
    DRAW_horizontalGradient(kBlack, kWhite, 10, 10, e.h, e.w);
    EXPECT_TRUE(ink().empty()) << e.w << "x" << e.h << picture();
  }
}

TEST_F(Gradient, ActionlessPaintersDrawTheirDirectionOnFullPaints) {
  int16_t hp = load("IDegradeHP", 0, nullptr);
  EXPECT_EQ(OB_notify(hp, NE_REPAINT_CHANGED, 0, nullptr), hp);
  EXPECT_TRUE(ink().empty()) << "IDegradeHP ignores updates" << picture();
  EXPECT_EQ(OB_notify(hp, NE_PAINT, 0, nullptr), hp);
  EXPECT_EQ(row(7, 5, 4), blueToRed4()) << picture();
  EXPECT_EQ(bounds(), (pgfx::Rect{5, 6, 9, 9}));

  clear();
  // Empties the object table so that the second painter is tested without the first one beside it.
  OB_reset();
  int16_t vp = load("IDegradeVP", 0, nullptr, true);
  EXPECT_EQ(OB_notify(vp, NE_REPAINT_CHANGED, 0, nullptr), vp);
  EXPECT_TRUE(ink().empty()) << picture();
  EXPECT_EQ(OB_notify(vp, NE_PAINT, 0, nullptr), vp);
  EXPECT_EQ(column(6, 6, 3), blueToRed3()) << "the gradient alone, no outline" << picture();
  // The corner would be red if the page's outline flag had any effect on this painter.
  EXPECT_EQ(at(5, 6), kBlue);
}

TEST_F(Gradient, XDegradeVPWithoutRecordsDrawsItsHeader) {
  TeqWMPainter none;
  int16_t id = load("XDegradeVP", 11, &none, true);
  EXPECT_EQ(OB_notify(id, NE_PAINT, 0, nullptr), id);
  // The box is three rows high and the red outline takes the first and the last, so the middle row
  // alone shows the gradient, one third of the way: (85, 0, 170).
  EXPECT_EQ(column(7, 6, 3), (std::vector<ColorRef>{kRed, pgfx::rgb(85, 0, 170), kRed})) << picture();
  EXPECT_EQ(row(7, 5, 4), (std::vector<ColorRef>{kRed, pgfx::rgb(85, 0, 170), pgfx::rgb(85, 0, 170), kRed}))
      << "the outline over the gradient";
  clear();
  EXPECT_EQ(OB_notify(id, NE_REPAINT_CHANGED, 0, nullptr), id);
  EXPECT_TRUE(ink().empty()) << "nothing changed" << picture();
}

TEST_F(Gradient, XDegradeVPRepaintProperties) {
  TeqWMPainter mp;
  mp.repaints = {whenCo(51, value(VK_STRING, ""), "hide"), whenCo(22, value(VK_STRING, ""), "across"),
                 whenCo(39, TeqWValue::colour(kGreen), "green"),
                 TeqWRepaint{52, value(VK_CO, "dx"), TeqWCondition::always(), {}}};
  int16_t id = load("XDegradeVP", 0, &mp);
  auto* object = reinterpret_cast<XDegradeVPObject*>(OB_get(id));
  ASSERT_NE(object->mpainter, nullptr);
  // The cases run in order on one object, and a CO set by one case keeps its value for the
  // following ones. The move to x 15 (5 + 10) therefore shows at the next full paint and stays for
  // the later rows.
  struct Case {
    const char* co;
    int16_t event;
    bool draws;
    int32_t x;       // left edge of the drawing
    bool across;     // left to right
    ColorRef first;  // first row or column
  } cases[] = {
      {nullptr, NE_PAINT, true, 5, false, kBlue},
      {nullptr, NE_REPAINT_CHANGED, false, 0, false, 0},
      {"dx", NE_REPAINT_CHANGED, false, 0, false, 0},  // a box offset alone does not redraw
      {nullptr, NE_PAINT, true, 15, false, kBlue},
      {"across", NE_REPAINT_CHANGED, true, 15, true, kBlue},
      {"green", NE_REPAINT_CHANGED, true, 15, true, kGreen},
      {"hide", NE_PAINT, false, 0, false, 0},
  };
  const char* set[] = {"dx", "across", "green", "hide"};
  // Every CO starts at "0", so the first paint shows the plain header: no offset, top to bottom,
  // starting in blue.
  for (const char* name : set) CO_setValue(name, "0");
  for (const Case& c : cases) {
    clear();
    if (c.co != nullptr) CO_setValue(c.co, std::string(c.co) == "dx" ? "10" : "1");
    EXPECT_EQ(OB_notify(id, c.event, 0, nullptr), id);
    SCOPED_TRACE(c.co != nullptr ? c.co : "-");
    if (!c.draws) {
      EXPECT_TRUE(ink().empty()) << picture();
      continue;
    }
    EXPECT_EQ(bounds().left, c.x) << picture();
    EXPECT_EQ(at(c.x, 6), c.first) << picture();
    // Pixels across the direction of the fade share a colour. Left to right, the first column is
    // equal at y 6 and y 8; top to bottom, the first row is equal at its first and fourth pixel.
    EXPECT_EQ(c.across ? at(c.x, 8) : at(c.x + 3, 6), c.first) << "the direction" << picture();
  }
  // The last case hid the object, which must leave its mark in the state bits besides drawing
  // nothing.
  EXPECT_NE(object->header.state & 0x02, 0) << "hidden";
}

// Box offsets that turn the box upside down leave nothing drawn; a negative width
// mirrors the strips and the fill like any box.
TEST_F(Gradient, XDegradeVPTurnedUpsideDownDrawsNothing) {
  // The offsets add to the 4x3 box. A dh of -6 gives height -3, which draws nothing; a dw of -8
  // gives width -4, so the box runs from x 5 back to x 1 and covers {1, 6, 5, 9}.
  struct Case {
    const char* dw;
    const char* dh;
    pgfx::Rect drawn;  // empty: nothing
  } cases[] = {
      {"0", "0", {5, 6, 9, 9}},
      {"0", "-6", {}},
      {"-8", "-6", {}},
      {"-8", "0", {1, 6, 5, 9}},
  };
  TeqWMPainter mp;
  mp.repaints = {TeqWRepaint{54, value(VK_CO, "dw"), TeqWCondition::always(), {}},
                 TeqWRepaint{55, value(VK_CO, "dh"), TeqWCondition::always(), {}}};
  // The outline is on, so the empty cases also prove that no frame is left behind when the
  // gradient is dropped.
  int16_t id = load("XDegradeVP", 11, &mp, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.dw) + " " + c.dh);
    CO_setValue("dw", c.dw);
    CO_setValue("dh", c.dh);
    clear();
    EXPECT_EQ(OB_notify(id, NE_PAINT, 0, nullptr), id);
    EXPECT_EQ(bounds(), c.drawn) << picture();
  }
}

}  // namespace
