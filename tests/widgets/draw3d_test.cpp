// The painters' 3-D arrow and raised frame, and the scrollbar that draws with them.
#include "widgets/draw3d.h"

#include <gtest/gtest.h>

#include <map>

#include "draw/draw_frame.h"
#include "draw/draw_prim.h"
#include "draw/scrollbar.h"
#include "draw/draw_fixture.h"

using namespace drawtest;

namespace {

constexpr ColorRef kGrey = 0x808080;
constexpr ColorRef kTrack = 0xC0C0C0;

class Draw3d : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    DRAW3D_registerHooks();
  }
  // Rows of ink as [first, last] column per row.
  std::map<int32_t, std::pair<int32_t, int32_t>> rows() {
    std::map<int32_t, std::pair<int32_t, int32_t>> out;
    for (const Pixel& p : ink()) {
      auto it = out.find(p.second);
      if (it == out.end())
        out[p.second] = {p.first, p.first};
      else
        it->second = {std::min(it->second.first, p.first), std::max(it->second.second, p.first)};
    }
    return out;
  }
};

TEST_F(Draw3d, ArrowsNarrowLineByLineTowardsTheirTip) {
  makeBuffer(40, 40);
  struct Case {
    int32_t kind;
    int32_t w;
    int32_t widest;
  } cases[] = {{107, 15, 9}, {108, 15, 9}, {107, 16, 9}, {108, 20, 13}};
  for (const Case& c : cases) {
    clear();
    DRAW_3dArrow(c.kind, 5, 5, c.w, c.w, kBlack, 255, 3);
    auto r = rows();
    int32_t lines = c.widest / 2 + 1;
    ASSERT_EQ(int32_t(r.size()), lines) << c.kind << " " << c.w << picture();
    int32_t top = 5 + c.w / 2 - lines / 2;
    EXPECT_EQ(r.begin()->first, top);
    int32_t baseRow = c.kind == 107 ? top + lines - 1 : top;
    int32_t tipRow = c.kind == 107 ? top : top + lines - 1;
    EXPECT_EQ(r[baseRow], std::make_pair(8, 8 + c.widest - 1)) << c.kind << " " << c.w;
    EXPECT_EQ(r[tipRow].second - r[tipRow].first, c.widest % 2 == 1 ? 0 : 1);
  }
  clear();
  DRAW_3dArrow(109, 5, 5, 15, 15, kBlack, 255, 3);
  DRAW_3dArrow(107, 5, 5, 15, 15, kBlack, 0, 3);
  EXPECT_TRUE(ink().empty());
  DRAW_3dArrow(108, 5, 5, 15, 15, kBlack, 100, 3);
  EXPECT_EQ(pixelsOf(blend(kWhite, kBlack, 100)), ink());
}

TEST_F(Draw3d, RaisedFrameLightTopLeftDarkBottomRight) {
  makeBuffer(40, 40);
  GW_FillRect(0, 0, 40, 40, kBlue);
  DRAW_3dRaisedFrame(5, 5, 20, 12, 1, kBlack, 255);
  EXPECT_EQ(at(5, 5), kBlack);
  EXPECT_EQ(at(24, 16), kBlack);
  EXPECT_EQ(at(6, 6), kWhite);
  EXPECT_EQ(at(23, 6), kWhite);
  EXPECT_EQ(at(6, 15), kWhite);
  EXPECT_EQ(at(23, 7), kGrey);
  EXPECT_EQ(at(7, 15), kGrey);
  EXPECT_EQ(at(12, 10), kBlue);
  GW_FillRect(0, 0, 40, 40, kBlue);
  DRAW_3dRaisedFrame(5, 5, 2, 12, 1, kBlack, 255);
  DRAW_3dRaisedFrame(5, 5, 20, 12, 1, kBlack, 0);
  EXPECT_EQ(pixelsOf(kBlue).size(), 1600u);
}

class Scroll : public Draw3d {
 protected:
  ScrollBar bar() {
    ScrollBar sb{};
    sb.x = 10;
    sb.y = 10;
    sb.w = 15;
    sb.h = 100;
    sb.fillColor = kTrack;
    sb.lineColor = kBlack;
    sb.alpha = 255;
    return sb;
  }
};

TEST_F(Scroll, TrackButtonsArrowsAndThumb) {
  makeBuffer(60, 130);
  ScrollBar sb = bar();
  SB_draw(&sb);
  EXPECT_EQ(at(10, 50), kBlack);                      // outline
  EXPECT_EQ(at(17, 50), blend(kWhite, kTrack, 128));  // track at half the alpha
  EXPECT_EQ(at(11, 11), kWhite);                      // raised edge of the up button
  EXPECT_EQ(at(17, 19), kBlack);                      // up arrow base row
  EXPECT_EQ(at(17, 100), kBlack);                     // down arrow base row
  EXPECT_EQ(at(17, 60), blend(kWhite, kTrack, 128));  // no thumb

  clear();
  sb.flags = SB_THUMB | SB_UP_DISABLED;
  sb.thumbPos = 60;
  SB_draw(&sb);
  EXPECT_EQ(at(17, 19), kGrey);   // disabled arrow
  EXPECT_EQ(at(12, 53), kBlack);  // the thumb's frame at 60 - 15 / 2
  EXPECT_EQ(at(12, 54), kWhite);
  EXPECT_EQ(at(17, 58), kTrack);
  EXPECT_EQ(at(17, 52), blend(kWhite, kTrack, 128));
  // Thumb positions near the ends stay between the buttons.
  for (int16_t pos : {int16_t(0), int16_t(12), int16_t(500)}) {
    clear();
    sb.thumbPos = pos;
    SB_draw(&sb);
    int32_t top = pos == 500 ? 10 + 100 - 30 + 1 : 25;
    EXPECT_EQ(at(12, top + 1), kWhite) << pos;
  }
}

TEST_F(Scroll, PressedButtonIsMarkedInverted) {
  makeBuffer(60, 130);
  ScrollBar sb = bar();
  SB_draw(&sb);
  ColorRef before = at(11, 11);
  clear();
  sb.flags = SB_UP_PRESSED;
  SB_draw(&sb);
  EXPECT_NE(at(11, 11), before);
  EXPECT_EQ(at(11, 11), pgfx::rgb(0, 0, 0));  // white inverted
}

TEST_F(Scroll, HitTests) {
  ScrollBar sb = bar();
  EXPECT_TRUE(SB_isValid(&sb));
  EXPECT_FALSE(SB_isValid(nullptr));
  struct {
    int32_t x, y;
    bool inside;
  } points[] = {{10, 50}, {25, 50}, {17, 10}, {17, 110}, {11, 11, true}, {24, 109, true}, {17, 60, true}};
  for (auto p : points) EXPECT_EQ(SB_contains(&sb, p.x, p.y), p.inside) << p.x << "," << p.y;

  int32_t hit = -1;
  EXPECT_FALSE(SB_hitDownArrow(&sb, 17, 60, &hit));
  EXPECT_EQ(hit, 0);
  EXPECT_EQ(sb.flags & SB_DOWN_PRESSED, 0);
  EXPECT_TRUE(SB_hitDownArrow(&sb, 17, 100, &hit));
  EXPECT_EQ(hit, 1);
  EXPECT_NE(sb.flags & SB_DOWN_PRESSED, 0);
}

TEST_F(Scroll, PressingAnArrowShowsOnTheWindowAtOnce) {
  makeBuffer(60, 130);
  pgfx::Surface picture = GW_AttachWindow(60, 130, nullptr);
  ScrollBar sb = bar();
  SB_draw(&sb);
  GW_PresentFrame();
  std::vector<uint8_t> shown = picture.dibBytes();
  std::vector<uint8_t> page = buffer().dibBytes();
  EXPECT_FALSE(SB_pressArrow(&sb, 17, 60));
  EXPECT_EQ(picture.dibBytes(), shown);
  EXPECT_TRUE(SB_pressArrow(&sb, 17, 15));
  EXPECT_NE(sb.flags & SB_UP_PRESSED, 0);
  EXPECT_NE(picture.dibBytes(), shown);
  EXPECT_EQ(buffer().dibBytes(), page);  // the page itself is not touched
  EXPECT_EQ(gfxtest::colorAt(picture, 10, 10), kWhite);  // black outline inverted
  sb.flags = 0;
  EXPECT_TRUE(SB_pressArrow(&sb, 17, 105));
  EXPECT_NE(sb.flags & SB_DOWN_PRESSED, 0);
  ScrollBar none{};
  EXPECT_FALSE(SB_pressArrow(&none, 0, 0));
  EXPECT_FALSE(SB_pressArrow(nullptr, 0, 0));
  GW_DetachWindow();
}

}  // namespace
