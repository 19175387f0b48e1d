// A gallery page of every primitive, compared with the reference picture kept
// in tests/data/draw/. A missing reference fails; references are (re)written
// only when the test runs with LV_UPDATE_REFERENCES=1. A failing comparison
// writes the picture it got next to the build and prints its path.
#include <gtest/gtest.h>

#include <QImage>
#include <vector>

#include "core/linked_list.h"
#include "draw/draw_ellipse.h"
#include "draw/draw_frame.h"
#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "draw/draw_stats.h"
#include "draw/draw_text.h"
#include "draw/draw_tooltip.h"
#include "draw/gfx_font_cache.h"
#include "draw_fixture.h"
#include "platform/gfx_qt.h"
#include "support/reference_picture.h"

using namespace drawtest;

namespace {

// Text edges differ a little between font rasterisers: a pixel counts as
// different beyond this per-channel distance, and a few may differ.
constexpr int kChannelTolerance = 24;
// On the 640 x 480 gallery this share allows about 921 of the 307,200 pixels to differ.
constexpr double kDifferentShare = 0.003;

// Red is in the low byte and blue in the high one, so 0x00A5FF is red 255, green 165, blue 0, and
// 0x800000 is a dark blue.
constexpr ColorRef kGreen = 0x008000;
constexpr ColorRef kOrange = 0x00A5FF;
constexpr ColorRef kNavy = 0x800000;

// Paints the whole gallery into the current back buffer. Order matters where shapes overlap, since
// blending and inverting work on what is already there. Moving, adding or reordering a shape
// changes the picture and calls for a new reference.
void drawGallery() {
  // Row 1: dots and lines of widths 1 to 7.
  for (int32_t w = 1; w <= 7; ++w) {
    // Columns are 22 pixels apart, from 10 for width 1 to 142 for width 7, which keeps them left
    // of the dash patterns at 170.
    int32_t x = 10 + (w - 1) * 22;
    // Start and end are the same point, which leaves a dot of the given width.
    GW_DrawLine(x, 12, x, 12, kBlack, w);
    GW_DrawLine(x - 4, 30, x + 12, 30, kRed, w);
    GW_DrawLine(x, 40, x + 10, 70, kBlue, w);
    GW_DrawLineBlend(x + 14, 40, x + 4, 70, kGreen, 140, w, 0);
  }
  // Dash patterns and arrow heads.
  for (int32_t t = 1; t <= 5; ++t) {
    GW_DrawStyledLine(170, 4 + 8 * t, 310, 4 + 8 * t, kBlack, t, 1, 0, 0);
    GW_DrawStyledLine(170, 50 + 6 * t, 310, 60 + 6 * t, kNavy, t, 2, 0, 0);
  }
  DRAW_lineStyled(330, 20, 440, 20, kRed, DRAW_LINE_SOLID, 2, DRAW_ARROW_START | DRAW_ARROW_END);
  DRAW_lineStyled(330, 70, 420, 40, kBlue, DRAW_LINE_DASH, 1, DRAW_ARROW_END);
  DRAW_lineStyled(450, 10, 450, 80, kGreen, DRAW_LINE_DOT, 3, DRAW_ARROW_START);

  // Row 2: rectangles and frames.
  GW_FillRect(10, 100, 50, 40, kOrange);
  GW_DrawRectFrame(70, 100, 50, 40, kBlack, 3);
  DRAW_rectFrameStyled(130, 100, 50, 40, kRed, DRAW_LINE_DASH, 1);
  DRAW_rectFrameStyled(190, 100, 50, 40, kBlue, DRAW_LINE_DASH_DOT, 2);
  // Overlaps the orange rectangle and the black frame, so blending is seen over several colours.
  // By the fixture's blend formula, white under this blue at alpha 100 turns to red (255 * 155) >>
  // 8 = 154, while its blue becomes 254, not 255.
  DRAW_fillRectAlpha(40, 120, 50, 40, kBlue, 100);
  DRAW_rectFrameAlpha(250, 100, 50, 40, kGreen, 120, 4);
  DRAW_fillRoundRectOpaque(310, 100, 60, 40, 16, kOrange);
  DRAW_roundRectFrameStyled(380, 100, 60, 40, 16, kBlack, DRAW_LINE_SOLID, 2);
  DRAW_roundRectFrameTyped(450, 100, 60, 40, 16, kRed, DRAW_LINE_DASH, 1);
  DRAW_fillRoundRectAlpha(520, 100, 60, 40, 20, kBlue, 90);
  DRAW_roundRectFrameAlpha(525, 105, 50, 30, 14, kNavy, 160, 3);
  // Comes after the shapes of its row because it inverts the pixels it crosses.
  GW_InvertRectFrame(DRAW_ctx().memDc.get(), 5, 95, 125, 70);

  // Row 3: ellipses.
  DRAW_fillEllipse(10, 180, 50, 36, kOrange);
  DRAW_ellipseFrame(70, 180, 50, 36, kBlack);
  DRAW_ellipseFrameStyled(130, 180, 50, 36, kRed, DRAW_LINE_DASH, 1);
  DRAW_ellipseFrameTyped(190, 180, 50, 36, kBlue, DRAW_LINE_DOT, 2);
  DRAW_ellipseOutlineScan(250, 180, 50, 36, kGreen);
  DRAW_ellipseWithBorder(310, 180, 50, 36, kOrange, kNavy, 4);
  DRAW_fillEllipseAlpha(370, 180, 50, 36, kBlue, 110);
  // Odd sizes, where most of the ellipses have even ones; the last ellipse of the row is only two
  // pixels high.
  DRAW_ellipseFilledFramed(430, 180, 51, 37, kGreen, 90, kBlack, 200);
  DRAW_ellipseFillFrameAlpha(490, 180, 60, 40, kOrange, 150, kRed, 180, 5);
  DRAW_fillEllipseAlpha(560, 185, 30, 2, kRed, 200);

  // Row 4: polylines and polygons.
  const int16_t zx[] = {0, 30, 30, 60, 60};
  // Points are relative to the offset passed with each call, so one outline can be drawn at
  // several places.
  const int16_t zy[] = {0, 0, 30, 30, 50};
  GW_DrawPolylineWide(zx, zy, 5, 10, 240, kBlack, 3, 0);
  DRAW_polylineStyled(zx, zy, 5, 80, 240, kRed, DRAW_LINE_DASH, 4, DRAW_ARROW_END);
  const int16_t sx[] = {30, 36, 52, 38, 44, 30, 16, 22, 8, 24};
  const int16_t sy[] = {0, 18, 18, 30, 48, 36, 48, 30, 18, 18};
  GW_FillPolygon(sx, sy, 10, 150, 240, kOrange);
  GW_DrawPolygonFrame(sx, sy, 10, 210, 240, kBlue, DRAW_LINE_DOT, 1);
  DRAW_fillPolygon(sx, sy, 10, 270, 240, kGreen, 120);
  DRAW_polygonFrame(sx, sy, 10, 270, 240, kNavy, 200, 2, 0x80);
  DRAW_polygonFrame(sx, sy, 10, 330, 240, kRed, 7, 1, 0x80 | DRAW_LINE_DASH);
  DRAW_polygonFrame(sx, sy, 10, 390, 240, kRed, 100, 1, 0x80 | DRAW_LINE_DASH);
  DRAW_fillPolygonBlended(sx, sy, 10, 450, 240, kBlue, 255);

  // Row 5: text boxes.
  GW_FillRect(10, 300, 600, 80, 0xF0F0F0);
  DRAW_setFont(nullptr);
  // Three texts share one box and differ in their alignment flags, so a wrong alignment makes them
  // collide or move.
  DRAW_text("Left top", 10, 300, 140, 38, 0, kBlack);
  DRAW_text("Centred", 10, 300, 140, 38, 0x5, kRed);
  DRAW_text("Right bottom", 10, 300, 140, 38, 0xA, kBlue);
  DRAW_setFont(GFX_getFont("Times New Roman", GFX_FONT_BOLD | GFX_FONT_ITALIC, 14));
  // The string holds a backslash followed by n as well as a real newline, so both ways of writing
  // a line break are in the picture.
  DRAW_text("First line\\nSecond line\nThird line", 160, 300, 140, 78, 0x24, kNavy);
  DRAW_setFont(GFX_getFont("Courier New", GFX_FONT_UNDERLINE, 12));
  DRAW_text("Bottom\nlines", 310, 300, 120, 78, 0x28, kBlack);
  DRAW_setFont(GFX_getFont("Arial", GFX_FONT_BOLD, 24));
  DRAW_textAlpha("Alpha", 440, 300, 160, 78, 0x5, kRed, 120);
  DRAW_setFont(nullptr);
  int32_t width = GW_TextWidth("Measured", 500, nullptr);
  // Draws the measured width as a line under the text. The end point is part of the line, hence
  // the - 1; a measurement that disagrees with the painted text shows as a line too long or too
  // short.
  GW_DrawLine(20, 372, 20 + width - 1, 372, kRed, 1);
  DRAW_text("Measured", 20, 350, 200, 20, 0, kBlack);

  // Row 6: a clip list of two rectangles, a tooltip and the statistics box.
  LinkedList list;
  LL_init(&list);
  // The list refers to these locals, which therefore have to live until drawing with it is
  // finished.
  DrawRect a{10, 400, 40, 30}, b{60, 410, 30, 30};
  LL_append(&list, &a);
  LL_append(&list, &b);
  DRAW_ctx().clipList = &list;
  // The three shapes reach beyond both rectangles, so the gap between them and the area around
  // them must stay white.
  DRAW_fillEllipse(0, 390, 110, 60, kGreen);
  GW_FillRectAlpha(0, 402, 110, 20, kRed, 128);
  GW_DrawLine(0, 390, 110, 450, kBlack, 3);
  // The context points at a local list, so the pointer is dropped before the list is cleared and
  // goes out of scope.
  DRAW_ctx().clipList = nullptr;
  LL_clear(&list, nullptr);
  cfg.tooltipBackColor = 0xE1FFFF;
  GW_DrawTooltip("A tooltip\\nwith two lines", 130, 390);
  // Arcs.
  GW_DrawArc(300, 430, 30, 0, 135, kBlack, DRAW_LINE_SOLID, 1);
  GW_DrawArc(300, 430, 24, 180, -120, kRed, DRAW_LINE_DASH, 2);
  GW_DrawArc(300, 430, 18, 90, 270, kBlue, DRAW_LINE_DOT, 1);
  GW_DrawArc(390, 430, 30, 0, 360, kNavy, DRAW_LINE_DASH_DOT, 1);
  DRAW_ctx().statsBox = 1;
  // Drawn last, at the top right of the view, so it lies over anything that reaches into its area.
  GW_DrawStatsBox();
}

class Gallery : public DrawFixture {};

TEST_F(Gallery, MatchesTheReferencePicture) {
  makeBuffer(640, 480, 32);
  drawGallery();
  // Conversion to a format without alpha leaves only the colour channels to compare.
  QImage actual = pgfx::toQImage(buffer()).convertToFormat(QImage::Format_RGB32);
  // A null image would make the comparison below meaningless, so the test stops here.
  ASSERT_FALSE(actual.isNull());

  EXPECT_TRUE(lvtest::matchesReference(actual, "tests/data/draw/gallery.png", "draw_gallery_actual",
                                       {kChannelTolerance, kDifferentShare}));
}

}  // namespace
