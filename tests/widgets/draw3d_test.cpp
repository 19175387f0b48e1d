// The painters' 3-D arrow and raised frame, and the scrollbar that draws with
// them.
#include "widgets/draw3d.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "draw/draw_fixture.h"
#include "draw/draw_frame.h"
#include "draw/draw_prim.h"
#include "draw/scrollbar.h"

using namespace drawtest;

namespace {

// The darker shade of the frames, also the colour of a disabled scrollbar arrow.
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
  // Kind 107 points up and 108 down. The widest row is the width less both margins, made odd so
  // that the tip is one pixel: 15 - 2 * 3 = 9, while 16 - 6 = 10 also gives 9 and 20 - 6 = 14
  // gives 13.
  struct Case {
    int32_t kind;
    int32_t w;
    int32_t margin;
    int32_t widest;
    int32_t baseRow;
    int32_t tipRow;
  } cases[] = {{107, 15, 3, 9, 13, 9},   {108, 15, 3, 9, 10, 14}, {107, 16, 3, 9, 14, 10},
               {108, 20, 3, 13, 12, 18}, {107, 10, 1, 7, 11, 8},  {108, 10, 1, 7, 8, 11}};
  for (const Case& c : cases) {
    clear();
    DRAW_3dArrow(c.kind, 5, 5, c.w, c.w, kBlack, 255, c.margin);
    auto r = rows();
    // Each row loses one pixel at both ends: 9, 7, 5, 3, 1 makes 9 / 2 + 1 = 5 rows. For the first
    // case the base covers columns 8 to 16 and the tip sits at column 12.
    ASSERT_EQ(int32_t(r.size()), c.widest / 2 + 1) << c.kind << " " << c.w << picture();
    EXPECT_EQ(r[c.baseRow], std::make_pair(5 + c.margin, 5 + c.margin + c.widest - 1)) << c.kind << " " << c.w;
    int32_t tip = 5 + c.margin + c.widest / 2;
    EXPECT_EQ(r[c.tipRow], std::make_pair(tip, tip)) << c.kind << " " << c.w << picture();
  }
  clear();
  // An unknown kind and an alpha of 0 both draw nothing.
  DRAW_3dArrow(109, 5, 5, 15, 15, kBlack, 255, 3);
  DRAW_3dArrow(107, 5, 5, 15, 15, kBlack, 0, 3);
  EXPECT_TRUE(ink().empty());
  DRAW_3dArrow(108, 5, 5, 15, 15, kBlack, 100, 3);
  // Comparing whole pixel sets shows that every inked pixel has the same blended colour and none
  // was painted twice.
  EXPECT_EQ(pixelsOf(blend(kWhite, kBlack, 100)), ink());
}

TEST_F(Draw3d, RaisedFrameLightTopLeftDarkBottomRight) {
  makeBuffer(40, 40);
  GW_FillRect(0, 0, 40, 40, kBlue);
  // The frame covers columns 5 to 24 and rows 5 to 16. Inside its black outline the light edge
  // keeps both shared corners, (23, 6) and (6, 15); grey starts one pixel further on.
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
  // A frame 2 pixels wide has no room for its edges and one with alpha 0 is invisible, so all 40 *
  // 40 = 1600 pixels stay blue.
  DRAW_3dRaisedFrame(5, 5, 2, 12, 1, kBlack, 255);
  DRAW_3dRaisedFrame(5, 5, 20, 12, 1, kBlack, 0);
  EXPECT_EQ(pixelsOf(kBlue).size(), 1600u);
}

TEST_F(Draw3d, SunkenFrameDarkTopLeftLightBottomRight) {
  makeBuffer(30, 30);
  GW_FillRect(0, 0, 30, 30, kBlue);
  DRAW_3dSunkenFrame(5, 5, 10, 8, 255);  // right edge 14, bottom 12
  // Two nested rings are sampled: grey and white outside, black and the track colour inside. The
  // light sides own the shared corners, so the grey top ends at column 13 and white takes (14, 5)
  // and (5, 12). The last blue points lie inside the frame and just beyond it.
  struct {
    int32_t x, y;
    ColorRef colour;
  } pixels[] = {{5, 5, kGrey},   {13, 5, kGrey},   {5, 11, kGrey},  {6, 6, kBlack},   {12, 6, kBlack}, {6, 10, kBlack},
                {6, 11, kTrack}, {13, 11, kTrack}, {13, 6, kTrack}, {13, 10, kTrack}, {5, 12, kWhite}, {14, 12, kWhite},
                {14, 5, kWhite}, {7, 7, kBlue},    {12, 10, kBlue}, {15, 12, kBlue},  {5, 13, kBlue}};
  for (auto p : pixels) EXPECT_EQ(at(p.x, p.y), p.colour) << p.x << "," << p.y << picture();
  GW_FillRect(0, 0, 30, 30, kBlue);
  // Too narrow, too low and fully transparent: each must leave the 30 * 30 = 900 pixels alone.
  DRAW_3dSunkenFrame(5, 5, 2, 8, 255);
  DRAW_3dSunkenFrame(5, 5, 8, 2, 255);
  DRAW_3dSunkenFrame(5, 5, 8, 8, 0);
  EXPECT_EQ(pixelsOf(kBlue).size(), 900u);
}

TEST_F(Draw3d, GlyphsBySevenPixels) {
  makeBuffer(20, 20);
  // Both lists hold offsets from the glyph's top left corner. `inked` must be black and `clear`
  // white, which tells filled shapes from outlined ones and one direction from another.
  struct Case {
    int32_t kind;
    std::vector<Pixel> inked;
    std::vector<Pixel> clear;
  } cases[] = {
      {5, {{0, 0}, {6, 3}, {0, 6}, {2, 3}}, {{6, 0}, {6, 6}}},           // right, filled
      {7, {{3, 0}, {0, 6}, {6, 6}, {3, 4}}, {{0, 0}, {6, 0}}},           // up
      {8, {{0, 0}, {6, 0}, {3, 6}, {3, 2}}, {{0, 6}, {6, 6}}},           // down
      {9, {{0, 0}, {6, 3}, {0, 6}, {0, 3}}, {{2, 3}, {6, 0}}},           // right, outlined: hollow
      {10, {{6, 0}, {0, 3}, {6, 6}, {6, 3}}, {{4, 3}, {0, 0}}},          // left
      {11, {{3, 0}, {0, 6}, {6, 6}, {3, 6}}, {{3, 4}, {0, 0}}},          // up
      {12, {{0, 0}, {6, 0}, {3, 6}, {3, 0}}, {{3, 2}, {0, 6}}},          // down
      {15, {{0, 0}, {5, 5}}, {{6, 6}, {6, 0}}},                          // square
      {16, {{0, 0}, {1, 5}, {4, 0}, {5, 5}}, {{2, 2}, {3, 2}, {6, 0}}},  // pause bars
  };
  for (const Case& c : cases) {
    clear();
    // The size of 99 by 99 must have no effect: the expected points are those of a 7-pixel glyph.
    DRAW_3dArrowGlyph(c.kind, 5, 5, 99, 99, kBlack);
    for (Pixel p : c.inked)
      EXPECT_EQ(at(5 + p.first, 5 + p.second), kBlack) << c.kind << " " << p.first << "," << p.second << picture();
    for (Pixel p : c.clear)
      EXPECT_EQ(at(5 + p.first, 5 + p.second), kWhite) << c.kind << " " << p.first << "," << p.second << picture();
  }
  // Numbers between and around the known kinds draw nothing; 21 is left out because it is the info
  // glyph, tested on its own.
  for (int32_t kind : {0, 6, 13, 14, 17, 18, 19, 20, 22, 99}) {
    clear();
    DRAW_3dArrowGlyph(kind, 5, 5, 7, 7, kBlack);
    EXPECT_TRUE(ink().empty()) << kind << picture();
  }
  clear();
  // Kind 107 is an arrow kind, accepted here too. With a widest row of 7 it has 7 / 2 + 1 = 4
  // rows, and its base on row 9 spans columns 5 to 11.
  DRAW_3dArrowGlyph(107, 5, 5, 0, 0, kBlack);
  auto r = rows();
  EXPECT_EQ(r.size(), 4u) << "an up arrow in a 7-pixel box" << picture();
  EXPECT_EQ(r[9], std::make_pair(5, 11));
}

TEST_F(Draw3d, InfoGlyphBarContrastsWithItsDot) {
  makeBuffer(20, 20);
  // The last two dots sit on either side of the switch: 0xC9 in every channel gets a black bar,
  // 0xC8 a white one. Yellow still gets white, so two full channels are not enough.
  struct {
    ColorRef dot;
    ColorRef bar;
  } cases[] = {{0x00FFFF, kWhite}, {kWhite, kBlack}, {0xC9C9C9, kBlack}, {0xC8C8C8, kWhite}};
  for (auto c : cases) {
    GW_FillRect(0, 0, 20, 20, kBlue);
    DRAW_3dArrowGlyph(21, 5, 5, 0, 0, c.dot);
    EXPECT_EQ(at(8, 7), c.bar) << std::hex << c.dot << picture();
    EXPECT_EQ(at(9, 10), c.bar);
    EXPECT_EQ(at(10, 10), c.dot);
    EXPECT_EQ(at(8, 11), c.dot);
  }
}

class Scroll : public Draw3d {
 protected:
  // The braces zero flags and thumbPos, so the bar starts without a thumb and with neither button
  // pressed or disabled.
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
  EXPECT_EQ(at(17, 18), kBlack);                      // up arrow base row
  EXPECT_EQ(at(17, 100), kBlack);                     // down arrow base row
  EXPECT_EQ(at(17, 60), blend(kWhite, kTrack, 128));  // no thumb

  clear();
  sb.flags = SB_THUMB | SB_UP_DISABLED;
  // thumbPos is the middle of the thumb, not its top. The thumb is as high as the bar is wide, 15
  // pixels, so it starts at 60 - 7 = 53 and row 52 still shows the track.
  sb.thumbPos = 60;
  SB_draw(&sb);
  EXPECT_EQ(at(17, 18), kGrey);   // disabled arrow
  EXPECT_EQ(at(12, 53), kBlack);  // the thumb's frame at 60 - 15 / 2
  EXPECT_EQ(at(12, 54), kWhite);
  EXPECT_EQ(at(17, 58), kTrack);
  EXPECT_EQ(at(17, 52), blend(kWhite, kTrack, 128));
  // Thumb positions near the ends stay between the buttons.
  for (int16_t pos : {int16_t(0), int16_t(12), int16_t(500)}) {
    clear();
    sb.thumbPos = pos;
    SB_draw(&sb);
    // Positions 0 and 12 are held at 10 + 15 = 25, right below the up button. Position 500 is held
    // at 81, leaving 30 rows for the thumb and the down button.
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
  // The unpressed button has its white raised edge at this pixel, so inverting it gives black.
  EXPECT_EQ(at(11, 11), pgfx::rgb(0, 0, 0));  // white inverted
}

TEST_F(Scroll, HitTests) {
  ScrollBar sb = bar();
  EXPECT_TRUE(SB_isValid(&sb));
  EXPECT_FALSE(SB_isValid(nullptr));
  // Points without a third value expect false. The outline does not belong to the bar: columns 10
  // and 25 and rows 10 and 110 miss, while 11 and 24 hit.
  struct {
    int32_t x, y;
    bool inside;
  } points[] = {{10, 50}, {25, 50}, {17, 10}, {17, 110}, {11, 11, true}, {24, 109, true}, {17, 60, true}};
  for (auto p : points) EXPECT_EQ(SB_contains(&sb, p.x, p.y), p.inside) << p.x << "," << p.y;

  // Starting from -1 shows that a miss writes 0 instead of leaving the variable alone. The bar's
  // lowest 15 rows are the down button, so y 100 hits and y 60 does not.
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
  // `picture` shows what the window displays, buffer() holds the page. Copies of both are taken
  // after presenting, so that a later change can be traced to one or the other.
  pgfx::Surface picture = GW_AttachWindow(60, 130, nullptr);
  ScrollBar sb = bar();
  SB_draw(&sb);
  GW_PresentFrame();
  std::vector<uint8_t> shown = picture.dibBytes();
  std::vector<uint8_t> page = buffer().dibBytes();
  EXPECT_FALSE(SB_pressArrow(&sb, 17, 60));
  EXPECT_EQ(picture.dibBytes(), shown);
  // No frame is presented after the press: the inverted button has to reach the window from within
  // this call.
  EXPECT_TRUE(SB_pressArrow(&sb, 17, 15));
  EXPECT_NE(sb.flags & SB_UP_PRESSED, 0);
  EXPECT_NE(picture.dibBytes(), shown);
  EXPECT_EQ(buffer().dibBytes(), page);  // the page itself is not touched
  EXPECT_EQ(gfxtest::colorAt(picture, 10, 10),
            kWhite);  // black outline inverted
  // Clearing the flags drops the up button's mark before the down button is tried.
  sb.flags = 0;
  EXPECT_TRUE(SB_pressArrow(&sb, 17, 105));
  EXPECT_NE(sb.flags & SB_DOWN_PRESSED, 0);
  // A zeroed bar and a null pointer are both refused, even at a point that matches the zeroed
  // position.
  ScrollBar none{};
  EXPECT_FALSE(SB_pressArrow(&none, 0, 0));
  EXPECT_FALSE(SB_pressArrow(nullptr, 0, 0));
  GW_DetachWindow();
}

}  // namespace
