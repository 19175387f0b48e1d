// Whole pictures compared exactly (integer code, no tolerance) with the
// references under tests/data/imaging/: caps, strokes of curves and ellipses,
// both fill rules, a transformed surface composite and stroke-font text.
#include "ras_fixture.h"

using namespace rastest;

namespace {

class Picture : public RasFixture {
 protected:
  RasSurface* canvas(int32_t w, int32_t h) {
    RasSurface* s = RAS_createSurface(RAS_ARGB8888, w, h, nullptr);
    fill(s, 0xFFFFFFFF);
    return s;
  }
  static void expectReference(const RasSurface* s, const std::string& name) {
    EXPECT_TRUE(lvtest::matchesReference(picture(s), "tests/data/imaging/" + name + ".png", "imaging_" + name + "_actual"));
  }
  static RasMatrix rotation(int32_t angle, double scale, double tx, double ty) {
    auto s = static_cast<int64_t>(scale * kOne);
    auto c = static_cast<int32_t>(RAS_cos(angle) * s >> 16), n = static_cast<int32_t>(RAS_sin(angle) * s >> 16);
    return RasMatrix{c, n, -n, c, px(tx), px(ty)};
  }
};

void drawText(RasSurface* dst, const char* text, double x, double y, double size, int16_t style,
              RasMatrix matrix = RAS_IDENTITY) {
  RasPath* path = RAS_newPath();
  path->matrix = matrix;
  path->size = px(size);
  path->style = style;
  RAS_moveTo(path, px(x), px(y));
  for (const char* p = text;;) {
    int32_t cp = 0;
    int32_t n = RAS_utf8Decode(p, &cp);
    if (n <= 0) break;
    RAS_drawGlyph(path, cp);
    p += n;
  }
  RasPaint ink = RasFixture::solid(0xFF000000);
  RAS_fillPath(dst, &ink, path, nullptr);
}

TEST_F(Picture, Caps) {
  RasSurface* dst = canvas(120, 90);
  const int32_t caps[] = {RAS_CAP_ROUND, RAS_CAP_BUTT, RAS_CAP_SQUARE};
  for (int i = 0; i < 3; ++i) {
    RasPath* path = RAS_newPath();
    path->capMode = caps[i];
    RAS_moveTo(path, px(15), px(15 + 30 * i));
    RAS_lineTo(path, px(70), px(15 + 30 * i));
    RAS_lineTo(path, px(100), px(5 + 30 * i));
    RasPaint paint = solid(0xFF2050C0);
    RAS_strokePath(dst, &paint, path, px(10), nullptr);
    RasPath* centre = RAS_newPath();
    centre->capMode = RAS_CAP_BUTT;
    RAS_moveTo(centre, px(15), px(15 + 30 * i));
    RAS_lineTo(centre, px(70), px(15 + 30 * i));
    RAS_lineTo(centre, px(100), px(5 + 30 * i));
    RasPaint line = solid(0xFFFFFF00);
    RAS_strokePath(dst, &line, centre, px(1), nullptr);
  }
  expectReference(dst, "caps");
}

TEST_F(Picture, StrokedCurvesAndEllipses) {
  RasSurface* dst = canvas(200, 120);
  MaskSlot slot;
  const double widths[] = {1, 7.5};
  for (int i = 0; i < 2; ++i) {
    RasPath* curve = RAS_newPath();
    curve->capMode = i == 0 ? RAS_CAP_ROUND : RAS_CAP_SQUARE;
    RAS_moveTo(curve, px(10), px(50 + 60 * i));
    RAS_curveTo(curve, px(30), px(-10 + 60 * i), px(70), px(110 + 60 * i), px(90), px(10 + 60 * i));
    RasPaint red = solid(0xC0D02020);
    RAS_strokePath(dst, &red, curve, px(widths[i]), &slot.surface);
    RasPath* ellipse = RAS_newPath();
    ellipse->matrix = rotation(i == 0 ? 0 : 400, 1, 145, 30 + 60 * i);
    RAS_moveTo(ellipse, px(40), 0);
    RAS_addEllipse(ellipse, px(40), px(18));
    RAS_closePath(ellipse);
    RasPaint green = solid(0xFF108040);
    RAS_strokePath(dst, &green, ellipse, px(widths[i]), &slot.surface);
  }
  expectReference(dst, "strokes");
}

TEST_F(Picture, FillRules) {
  RasSurface* dst = canvas(200, 100);
  for (int32_t rule : {0, 1}) {
    double x = rule * 100;
    RasPath* path = RAS_newPath();
    // A five-pointed star in one contour, two squares nested the same way, two
    // overlapping circles.
    polygon(path, {{x + 30, 5}, {x + 48, 55}, {x + 5, 24}, {x + 55, 24}, {x + 12, 55}});
    rect(path, x + 60, 5, x + 95, 40);
    rect(path, x + 70, 15, x + 85, 30);
    for (double cx : {x + 30, x + 55}) {
      RasPath* circle = RAS_newPath();
      circle->matrix = RasMatrix{kOne, 0, 0, kOne, px(cx), px(78)};
      RAS_moveTo(circle, px(18), 0);
      RAS_addEllipse(circle, px(18), px(18));
      RAS_closePath(circle);
      RAS_appendPath(path, circle);
      RAS_endContour(path);
    }
    RasPaint paint = solid(0xFF3060A0, rule);
    RAS_fillPath(dst, &paint, path, nullptr);
  }
  expectReference(dst, "fill_rules");
}

TEST_F(Picture, RotatedAndScaledSurface) {
  // A 16 x 16 source: a colour ramp with a dark frame, half-transparent at the bottom.
  RasSurface* src = RAS_createSurface(RAS_ARGB8888, 16, 16, nullptr);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      uint32_t a = y < 12 ? 0xFF : 0x80;
      uint32_t c = (x == 0 || y == 0 || x == 15 || y == 15) ? 0x202020 : (x * 16u) << 16 | (y * 16u) << 8 | 0x80;
      reinterpret_cast<uint32_t*>(src->pixels + y * src->stride)[x] = a << 24 | c;
    }
  }
  // Destination pixel (k, i) reads the source at M * (k, i): rotated by about 30 degrees
  // and enlarged 2.4 times about the centres.
  src->matrix = rotation(341, 0.42, 3.7, -8.07);
  RasSurface* dst = canvas(64, 64);
  RasPaint paint = surfacePaint(src);
  RAS_composite(dst, 4, 4, &paint, 0, 0, nullptr, 56, 56);
  // The same source through a transformed circular A8 mask, into an RGB565 surface.
  RasSurface* mask = RAS_createSurface(RAS_A8, 16, 16, nullptr);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      int d = (x - 8) * (x - 8) + (y - 8) * (y - 8);
      mask->pixels[y * 16 + x] = static_cast<uint8_t>(d < 49 ? 255 : d < 64 ? 128 : 0);
    }
  }
  mask->matrix = RasMatrix{kOne / 2, 0, 0, kOne / 2, 0, 0};
  RasSurface* rgb = RAS_createSurface(RAS_RGB565, 40, 40, nullptr);
  fill(rgb, 0xFFFF);
  src->matrix = rotation(-200, 0.5, -2.04, 2.8);
  RasPaint maskPaint = surfacePaint(mask);
  RAS_composite(rgb, 4, 4, &paint, 0, 0, &maskPaint, 32, 32);
  RasSurface* both = canvas(104, 64);
  RasPaint first = surfacePaint(dst), second = surfacePaint(rgb);
  RAS_composite(both, 0, 0, &first, 0, 0, nullptr, 64, 64);
  RAS_composite(both, 64, 12, &second, 0, 0, nullptr, 40, 40);
  expectReference(both, "transformed_surface");
}

TEST_F(Picture, StrokeFontText) {
  RasSurface* dst = canvas(330, 250);
  // Hinted on the left, not hinted on the right, at 9, 15 and 30 pixels.
  const std::pair<double, double> sizes[] = {{9, 14}, {15, 36}, {30, 76}};
  for (auto [size, baseline] : sizes) {
    drawText(dst, "AaBb!?", 4, baseline, size, 0);
    drawText(dst, "AaBb!?", 170, baseline, size, RAS_STYLE_NO_HINTING);
  }
  double y = 110;
  const int16_t styles[] = {RAS_STYLE_BOLD, RAS_STYLE_ITALIC, RAS_STYLE_BOLD | RAS_STYLE_ITALIC};
  for (int16_t style : styles) {
    drawText(dst, "AaBb!?", 4, y, 15, style);
    drawText(dst, "AaBb!?", 90, y + 8, 30, style);
    drawText(dst, "AaBb!?", 230, y, 15, static_cast<int16_t>(style | RAS_STYLE_NO_HINTING));
    y += 40;
  }
  // Code points from 128 draw the box; an invalid byte ends the text.
  drawText(dst, "\xC3\xA9\xE2\x82\xAC|ok\x80hidden", 4, 240, 15, 0);
  // Rotated a quarter turn (still hinted) and by 20 degrees (not hinted).
  drawText(dst, "Ab!", 0, 0, 15, 0, RasMatrix{0, kOne, -kOne, 0, px(316), px(90)});
  drawText(dst, "Ab!", 0, 0, 15, 0, rotation(228, 1, 240, 215));
  expectReference(dst, "text");
}

}  // namespace
