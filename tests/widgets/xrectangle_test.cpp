// The rectangle painter: fill and frame from its header.
#include "widgets/xrectangle.h"

#include <gtest/gtest.h>

#include "draw/draw_fixture.h"
#include "page/object_table.h"

using namespace drawtest;

namespace {

constexpr ColorRef kRed = 0x0000FF;
constexpr ColorRef kBlue = 0xFF0000;

class XRectangle : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    OB_reset();
    OB_resetHooks();
    makeBuffer(60, 60);
  }
  void TearDown() override {
    OB_reset();
    DrawFixture::TearDown();
  }
  TeqObject* make(int16_t x, int16_t y, int16_t w, int16_t h, uint8_t width, uint8_t style, uint8_t flags) {
    TeqObject* o = XRectangleP_create(x, y, w, h, kBlue, kRed);
    o->lineWidth = width;
    o->lineStyle = style;
    o->flags = flags;
    return o;
  }
};

TEST_F(XRectangle, PaintAndRepaintFillInsideAFrameOfTheLineWidth) {
  for (int16_t event : {NE_PAINT, NE_REPAINT_CHANGED}) {
    clear();
    TeqObject* o = make(10, 10, 30, 20, 3, 0, 0x03);
    EXPECT_EQ(OB_notify(o->id, event, 0, nullptr), o->id);
    EXPECT_EQ(bounds(), (pgfx::Rect{10, 10, 40, 30})) << picture();
    EXPECT_EQ(at(10, 10), kRed);
    EXPECT_EQ(at(12, 12), kRed) << "the frame lies inside the box";
    EXPECT_EQ(at(13, 13), kBlue);
    EXPECT_EQ(at(36, 26), kBlue);
    EXPECT_EQ(at(39, 29), kRed);
    OB_reset();
  }
}

struct FlagCase {
  uint8_t flags;
  uint8_t style;
  uint8_t width;
  ColorRef corner;  // colour at the box corner
  ColorRef centre;
};

class XRectangleFlags : public XRectangle, public ::testing::WithParamInterface<FlagCase> {};

TEST_P(XRectangleFlags, FillAndOutlineFollowTheHeader) {
  const FlagCase& c = GetParam();
  TeqObject* o = make(10, 10, 20, 20, c.width, c.style, c.flags);
  OB_notify(o->id, NE_PAINT, 0, nullptr);
  EXPECT_EQ(at(10, 10), c.corner) << picture();
  EXPECT_EQ(at(20, 20), c.centre) << picture();
}

INSTANTIATE_TEST_SUITE_P(Cases, XRectangleFlags,
                         ::testing::Values(FlagCase{0x01, 0, 1, kBlue, kBlue},     // fill only
                                           FlagCase{0x02, 0, 1, kRed, kWhite},     // frame only
                                           FlagCase{0x03, 8, 1, kBlue, kBlue},     // style "none": no frame
                                           FlagCase{0x03, 0, 0, kBlue, kBlue},     // width 0: no frame
                                           FlagCase{0x00, 0, 1, kWhite, kWhite}));  // neither

TEST_F(XRectangle, NegativeSizesMirrorTheBoxAndEmptyBoxesDrawNothing) {
  TeqObject* o = make(40, 40, -20, -10, 1, 0, 0x01);
  OB_notify(o->id, NE_PAINT, 0, nullptr);
  EXPECT_EQ(bounds(), (pgfx::Rect{20, 30, 40, 40})) << picture();
  clear();
  TeqObject* empty = make(5, 5, 0, 10, 1, 0, 0x03);
  OB_notify(empty->id, NE_PAINT, 0, nullptr);
  EXPECT_TRUE(ink().empty()) << picture();
}

TEST_F(XRectangle, DashedFrameLeavesGaps) {
  TeqObject* o = make(5, 5, 50, 50, 1, 1, 0x02);
  OB_notify(o->id, NE_PAINT, 0, nullptr);
  int red = 0;
  for (int32_t x = 5; x < 55; ++x) red += at(x, 5) == kRed ? 1 : 0;
  EXPECT_GT(red, 10);
  EXPECT_LT(red, 50) << picture();
}

TEST_F(XRectangle, APageFileRectangleRepaintsOnlyOnAFullPaint) {
  TeqObject* o = make(10, 10, 20, 20, 1, 0, 0x03);
  auto* rect = reinterpret_cast<XRectangleObject*>(o);
  MPainter painter{};
  painter.x = 12;
  painter.y = 14;
  painter.w = 20;
  painter.h = 20;
  rect->mpainter = &painter;
  OB_notify(o->id, NE_REPAINT_CHANGED, 0, nullptr);
  EXPECT_TRUE(ink().empty()) << "nothing changed: no repaint" << picture();
  OB_notify(o->id, NE_PAINT, 0, nullptr);
  EXPECT_EQ(bounds(), (pgfx::Rect{12, 14, 32, 34})) << "the box comes from the painter record" << picture();
  rect->mpainter = nullptr;
}

TEST_F(XRectangle, OtherEventsGoToTheDefaultHandler) {
  TeqObject* o = make(10, 10, 20, 20, 1, 0, 0x03);
  ObPoint inside{15, 15}, outside{50, 50};
  EXPECT_EQ(OB_notify(o->id, NE_HIT_TEST, 0, &inside), o->id);
  EXPECT_EQ(OB_notify(o->id, NE_HIT_TEST, 0, &outside), -1);
  EXPECT_EQ(OB_notify(o->id, NE_CLASS, 0, nullptr), 0);
}

}  // namespace
