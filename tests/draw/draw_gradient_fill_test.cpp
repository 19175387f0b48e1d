// Gradient fills: straight passes to the pixel, slanted stripes as the lines
// they are drawn with, radial fills, rounded corners and ellipses.
#include "draw/draw_gradient_fill.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "draw/draw_prim.h"
#include "draw_fixture.h"
#include "support/draw_recorder.h"

namespace {

using drawtest::DrawFixture;
using drawtest::kWhite;

constexpr ColorRef kStartColour = 0x102030;  // red 0x30, green 0x20, blue 0x10
constexpr ColorRef kEndColour = 0xF0A050;

// s + trunc(k (e - s) / n) per channel.
ColorRef c(int32_t k, int32_t n, ColorRef s = kStartColour, ColorRef e = kEndColour) {
  auto ch = [&](int shift) {
    int32_t a = int32_t((s >> shift) & 0xFF), b = int32_t((e >> shift) & 0xFF);
    return ColorRef(a + k * (b - a) / n) << shift;
  };
  return ch(0) | ch(8) | ch(16);
}

GradientSpec spec(uint8_t kind, int16_t angle, uint8_t startAlpha = 255, uint8_t endAlpha = 255) {
  return GradientSpec{kind, 50, 50, 0, angle, startAlpha, endAlpha, kStartColour, kEndColour};
}

class GradientFill : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    makeBuffer(64, 48, 32);
  }
  // The run of non-white pixels of column x (first and last row), or {-1, -1}.
  static std::pair<int32_t, int32_t> columnRun(int32_t x) {
    int32_t first = -1, last = -1;
    for (int32_t y = 0; y < buffer().height(); ++y)
      if (at(x, y) != kWhite) {
        if (first < 0) first = y;
        last = y;
      }
    return {first, last};
  }
  static std::pair<int32_t, int32_t> rowRun(int32_t y) {
    int32_t first = -1, last = -1;
    for (int32_t x = 0; x < buffer().width(); ++x)
      if (at(x, y) != kWhite) {
        if (first < 0) first = x;
        last = x;
      }
    return {first, last};
  }
  // The GW_DrawLine calls a fill makes, as "x1, y1, x2, y2, colour, width".
  static std::vector<std::string> stripes(const GradientSpec& g, int32_t x, int32_t y, int32_t w, int32_t h) {
    lvtest::DrawRecorder recorder;
    DRAW_gradientRect(x, y, w, h, &g);
    std::vector<std::string> out;
    for (const lvtest::DrawCall& call : recorder.calls())
      if (call.name == "GW_DrawLine") out.push_back(call.args);
    return out;
  }
  static std::string line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorRef colour, int32_t width) {
    char text[96];
    std::snprintf(text, sizeof text, "%d, %d, %d, %d, 0x%06x, %d", x1, y1, x2, y2, colour, width);
    return text;
  }
};

TEST_F(GradientFill, StraightLinearPassesColourEachColumnOrRow) {
  struct Case {
    int16_t angle;
    bool columns;
    bool reversed;
  } cases[] = {{0, true, false}, {180, true, true}, {90, false, false}, {270, false, true}, {-360, true, false}};
  for (const Case& k : cases) {
    clear();
    GradientSpec g = spec(GRADIENT_LINEAR, k.angle);
    DRAW_gradientRect(2, 3, 8, 5, &g);
    EXPECT_EQ(bounds(), pgfx::Rect::xywh(2, 3, 8, 5)) << k.angle;
    const int32_t n = k.columns ? 8 : 5;
    for (int32_t i = 0; i < n; ++i) {
      ColorRef want = k.reversed ? c(i, n, kEndColour, kStartColour) : c(i, n);
      EXPECT_EQ(k.columns ? at(2 + i, 3) : at(2, 3 + i), want) << k.angle << " line " << i;
      EXPECT_EQ(k.columns ? at(2 + i, 7) : at(9, 3 + i), want) << k.angle << " line " << i;
    }
  }
}

TEST_F(GradientFill, SlantedLinearStripesFollowTheLayoutOfTheirAngle) {
  // 8 x 6 at 30 degrees: n 3, N 11.
  std::vector<std::string> got = stripes(spec(GRADIENT_LINEAR, 30), 10, 20, 8, 6);
  ASSERT_EQ(got.size(), 11u);
  EXPECT_EQ(got[0], line(10, 20, 10, 20, c(0, 11), 2));  // the 2 x 2 square at the corner
  EXPECT_EQ(got[1], line(11, 20, 10, 21, c(1, 11), 2));
  for (int32_t k = 3; k <= 7; ++k) EXPECT_EQ(got[size_t(k)], line(10 + k, 20, 7 + k, 25, c(k, 11), 1)) << k;
  EXPECT_EQ(got[8], line(16, 20, 14, 25, c(8, 11), 2));
  EXPECT_EQ(got[10], line(16, 23, 16, 25, c(10, 11), 2));

  // 40 x 30 at 60 degrees: n 23; the last corner stripe meets the first band stripe.
  got = stripes(spec(GRADIENT_LINEAR, 60), 0, 0, 40, 30);
  const int32_t N = 30 + 23;
  ASSERT_EQ(got.size(), size_t(N));
  EXPECT_EQ(got[22], line(0, 22, 38, 0, c(22, N), 2));
  EXPECT_EQ(got[23], line(0, 23, 39, 0, c(23, N), 1));

  // 210 degrees is 30 with the colours exchanged; 135..179 exchange them too.
  got = stripes(spec(GRADIENT_LINEAR, 210), 10, 20, 8, 6);
  EXPECT_EQ(got[0], line(10, 20, 10, 20, kEndColour, 2));
  got = stripes(spec(GRADIENT_LINEAR, 150), 10, 20, 8, 6);
  EXPECT_EQ(got[0].substr(got[0].size() - 11), "0xf0a050, 2");
}

TEST_F(GradientFill, AxialPassesMeetInTheEndColour) {
  GradientSpec g = spec(GRADIENT_AXIAL, 0);
  DRAW_gradientRect(0, 0, 40, 10, &g);
  for (int32_t i = 0; i < 18; ++i) {
    EXPECT_EQ(at(i, 5), c(i, 18)) << i;
    EXPECT_EQ(at(39 - i, 5), c(i, 18)) << i;
  }
  for (int32_t x = 18; x < 22; ++x) EXPECT_EQ(at(x, 5), kEndColour) << x;

  // Slanted, in a tall box: stripes come in pairs and never pass the end colour.
  std::vector<std::string> got = stripes(spec(GRADIENT_AXIAL, 40), 0, 0, 10, 50);
  ASSERT_FALSE(got.empty());
  for (const std::string& s : got) {
    unsigned colour = 0;
    ASSERT_EQ(std::sscanf(s.c_str(), "%*d, %*d, %*d, %*d, %x", &colour), 1) << s;
    for (int shift : {0, 8, 16}) {
      int32_t v = int32_t((colour >> shift) & 0xFF), lo = int32_t((kStartColour >> shift) & 0xFF),
              hi = int32_t((kEndColour >> shift) & 0xFF);
      EXPECT_TRUE(v >= std::min(lo, hi) && v <= std::max(lo, hi)) << s;
    }
  }
  EXPECT_EQ(got.size() % 2, 0u);
  // 40 and 220 degrees draw the same.
  EXPECT_EQ(stripes(spec(GRADIENT_AXIAL, 220), 0, 0, 10, 50), got);
}

TEST_F(GradientFill, RadialVisitsBothEndsAndReachesTheEndColourAtTheFarCorner) {
  GradientSpec g = spec(GRADIENT_RADIAL, 0);
  DRAW_gradientRect(4, 6, 10, 8, &g);
  EXPECT_EQ(bounds(), pgfx::Rect::xywh(4, 6, 11, 9));
  EXPECT_EQ(ink().size(), size_t(11 * 9));
  for (auto [x, y] : {std::pair{4, 6}, {14, 6}, {14, 14}, {4, 14}}) EXPECT_EQ(at(x, y), kEndColour) << x << "," << y;
  EXPECT_EQ(at(9, 10), kStartColour);  // the centre

  // An empty box still visits its one pixel.
  clear();
  DRAW_gradientRect(30, 30, 0, 0, &g);
  EXPECT_EQ(ink(), (std::set<drawtest::Pixel>{{30, 30}}));
}

TEST_F(GradientFill, AlphasAndKindsThatDrawNothingOrBlend) {
  struct Case {
    const char* what;
    uint8_t kind;
    int16_t angle;
    uint8_t a0, a1;
    bool draws;
  } cases[] = {
      {"average alpha 0", GRADIENT_LINEAR, 0, 0, 1, false},
      {"unknown kind", 3, 0, 255, 255, false},
      {"negative angle", GRADIENT_LINEAR, -30, 255, 255, false},
      {"negative axial angle", GRADIENT_AXIAL, -90, 255, 255, false},
      {"alpha 1 blends", GRADIENT_LINEAR, 0, 1, 1, true},
  };
  for (const Case& k : cases) {
    clear();
    GradientSpec g = spec(k.kind, k.angle, k.a0, k.a1);
    DRAW_gradientRect(0, 0, 8, 4, &g);
    EXPECT_EQ(!ink().empty(), k.draws) << k.what;
  }
  // Blended with alpha 1: white moves one step towards the colour.
  EXPECT_EQ(at(0, 0), drawtest::blend(kWhite, kStartColour, 1));
}

TEST_F(GradientFill, RoundedCornersShortenTheLinesInTheirZones) {
  struct Case {
    uint8_t kind;
    int16_t angle;
    bool columns;
    int32_t index;
    int32_t from, to;  // run along the line
  } cases[] = {
      {GRADIENT_LINEAR, 0, true, 0, 7, 22},   {GRADIENT_LINEAR, 0, true, 1, 5, 24},
      {GRADIENT_LINEAR, 0, true, 39, 7, 22},  {GRADIENT_LINEAR, 0, true, 20, 0, 29},
      {GRADIENT_LINEAR, 90, false, 0, 10, 29}, {GRADIENT_LINEAR, 90, false, 1, 6, 33},
      {GRADIENT_LINEAR, 90, false, 29, 6, 33}, {GRADIENT_LINEAR, 90, false, 28, 4, 35},
      {GRADIENT_AXIAL, 0, true, 0, 7, 22},    {GRADIENT_AXIAL, 0, true, 39, 7, 22},
      {GRADIENT_AXIAL, 0, true, 19, 0, 29},   // the middle box is not shortened
  };
  for (const Case& k : cases) {
    clear();
    GradientSpec g = spec(k.kind, k.angle);
    DRAW_gradientRoundRect(0, 0, 40, 30, 20, &g);
    auto run = k.columns ? columnRun(k.index) : rowRun(k.index);
    EXPECT_EQ(run, std::make_pair(k.from, k.to)) << int(k.kind) << " at " << k.angle << ", line " << k.index;
  }
  // The bottom corner zone of the rows is one row shorter than the top one.
  clear();
  GradientSpec g = spec(GRADIENT_LINEAR, 90);
  DRAW_gradientRoundRect(0, 0, 40, 30, 20, &g);
  EXPECT_NE(rowRun(0), rowRun(29));
}

TEST_F(GradientFill, EllipsesTakeChordsOrTheAverageColour) {
  // A linear gradient in an ellipse is one colour: the average.
  GradientSpec g = spec(GRADIENT_LINEAR, 45);
  DRAW_gradientEllipse(0, 0, 20, 10, &g);
  const ColorRef expected = pgfx::rgb(0x30 + (0x50 - 0x30) / 2, 0x20 + (0xA0 - 0x20) / 2, 0x10 + (0xF0 - 0x10) / 2);
  EXPECT_EQ(pixelsOf(expected), ink());
  EXPECT_FALSE(ink().empty());

  // Axial at 0 degrees over a box 9 wide: V 4.5, n 4; column 0 from the chord's inset.
  clear();
  g = spec(GRADIENT_AXIAL, 0);
  DRAW_gradientEllipse(0, 0, 9, 20, &g);
  for (int32_t j = 0; j < 5; ++j) {
    const double half = std::sqrt(4.5 * 4.5 - (4.5 - j - 0.5) * (4.5 - j - 0.5));
    const int32_t inset = int32_t((0.5 - half / 9) * 20 + 0.5);
    EXPECT_EQ(columnRun(j), std::make_pair(inset, 19 - inset)) << j;
    EXPECT_EQ(columnRun(8 - j), std::make_pair(inset, 19 - inset)) << j;
    EXPECT_EQ(at(j, 10), j < 4 ? c(j, 4) : kEndColour) << j;
  }
}

}  // namespace

namespace {

// A fill's box may pass the page many times over: what shows is what the whole
// fill shows there, and the work is that of the part that shows.
class LargeGradientFill : public GradientFill {
 protected:
  enum class Shape { Rect, Round, Ellipse };
  struct Case {
    const char* what;
    Shape shape;
    uint8_t kind;
    int16_t angle;
    uint8_t alpha;
  };
  static void fill(const Case& k, int32_t x, int32_t y, int32_t w, int32_t h) {
    GradientSpec g = spec(k.kind, k.angle, k.alpha, k.alpha);
    g.centreX = 30, g.centreY = 70;
    switch (k.shape) {
      case Shape::Rect: DRAW_gradientRect(x, y, w, h, &g); break;
      case Shape::Round: DRAW_gradientRoundRect(x, y, w, h, 60, &g); break;
      case Shape::Ellipse: DRAW_gradientEllipse(x, y, w, h, &g); break;
    }
  }
};

TEST_F(LargeGradientFill, ABoxPastThePageShowsWhatTheWholeBoxShowsThere) {
  const Case cases[] = {
      {"radial", Shape::Rect, GRADIENT_RADIAL, 0, 255},
      {"radial blended", Shape::Rect, GRADIENT_RADIAL, 0, 128},
      {"radial rounded", Shape::Round, GRADIENT_RADIAL, 0, 255},
      {"radial ellipse", Shape::Ellipse, GRADIENT_RADIAL, 0, 255},
      {"linear columns", Shape::Rect, GRADIENT_LINEAR, 0, 255},
      {"linear rows reversed", Shape::Rect, GRADIENT_LINEAR, 270, 255},
      {"linear 30", Shape::Rect, GRADIENT_LINEAR, 30, 255},
      {"linear 60", Shape::Rect, GRADIENT_LINEAR, 60, 255},
      {"linear 120", Shape::Rect, GRADIENT_LINEAR, 120, 255},
      {"linear 160", Shape::Rect, GRADIENT_LINEAR, 160, 255},
      {"linear 210", Shape::Rect, GRADIENT_LINEAR, 210, 255},
      {"linear rounded columns", Shape::Round, GRADIENT_LINEAR, 0, 200},
      {"linear rounded rows", Shape::Round, GRADIENT_LINEAR, 90, 255},
      {"axial columns", Shape::Rect, GRADIENT_AXIAL, 180, 255},
      {"axial rows", Shape::Rect, GRADIENT_AXIAL, 90, 100},
      {"axial 45", Shape::Rect, GRADIENT_AXIAL, 45, 255},
      {"axial 100", Shape::Rect, GRADIENT_AXIAL, 100, 255},
      {"axial rounded", Shape::Round, GRADIENT_AXIAL, 0, 255},
      {"axial ellipse columns", Shape::Ellipse, GRADIENT_AXIAL, 0, 255},
      {"axial ellipse rows", Shape::Ellipse, GRADIENT_AXIAL, 270, 255},
  };
  // The whole box (10, 12, 220 x 170) on a buffer that holds it; then windows
  // of it: a small buffer the box passes on every side, and a clip on the big one.
  const pgfx::Rect window = pgfx::Rect::xywh(70, 50, 64, 48);
  const pgfx::Rect clip = pgfx::Rect::xywh(20, 150, 50, 40);
  for (const Case& k : cases) {
    makeBuffer(240, 200);
    fill(k, 10, 12, 220, 170);
    std::vector<ColorRef> whole;
    for (int32_t y = 0; y < 200; ++y)
      for (int32_t x = 0; x < 240; ++x) whole.push_back(at(x, y));
    auto wholeAt = [&whole](int32_t x, int32_t y) { return whole[size_t(y * 240 + x)]; };
    makeBuffer(window.width(), window.height());
    fill(k, 10 - window.left, 12 - window.top, 220, 170);
    for (int32_t y = 0; y < window.height(); ++y)
      for (int32_t x = 0; x < window.width(); ++x)
        ASSERT_EQ(at(x, y), wholeAt(x + window.left, y + window.top)) << k.what << " at " << x << "," << y;
    makeBuffer(240, 200);
    {
      DrawBoxClip inside(DrawRect{int16_t(clip.left), int16_t(clip.top), int16_t(clip.width()), int16_t(clip.height())});
      fill(k, 10, 12, 220, 170);
    }
    for (int32_t y = 0; y < 200; ++y)
      for (int32_t x = 0; x < 240; ++x)
        ASSERT_EQ(at(x, y), clip.contains(x, y) ? wholeAt(x, y) : kWhite)
            << k.what << " clipped, at " << x << "," << y;
  }
}

TEST_F(LargeGradientFill, ABoxPastThePageCostsThePartThatShows) {
  // 800 x 600 around a 64 x 48 page: the pixels and lines the fill works out
  // are those of the page, not of the box.
  struct Count {
    Case fill;
    const char* call;
    size_t most;
  } cases[] = {
      {{"radial blended", Shape::Rect, GRADIENT_RADIAL, 0, 128}, "GW_BlendPixel", 65 * 49},
      {{"radial blended ellipse", Shape::Ellipse, GRADIENT_RADIAL, 0, 128}, "GW_BlendPixel", 65 * 49},
      // Stripes at 30 degrees cross the page about 64 + 48 tan 30 times.
      {{"linear 30", Shape::Rect, GRADIENT_LINEAR, 30, 255}, "GW_DrawLine", 64 + 48 + 8},
      {{"axial 120", Shape::Rect, GRADIENT_AXIAL, 120, 255}, "GW_DrawLine", 2 * (64 + 48 + 8)},
      {{"linear columns", Shape::Rect, GRADIENT_LINEAR, 0, 255}, "GW_FillRect", 64},
      {{"axial rows", Shape::Rect, GRADIENT_AXIAL, 90, 255}, "GW_FillRect", 48 + 1},
      {{"axial ellipse columns", Shape::Ellipse, GRADIENT_AXIAL, 0, 255}, "GW_FillRect", 64},
  };
  for (const Count& k : cases) {
    lvtest::DrawRecorder recorder;
    fill(k.fill, -300, -250, 800, 600);
    EXPECT_LE(recorder.named(k.call).size(), k.most) << k.fill.what;
    EXPECT_FALSE(ink().empty()) << k.fill.what;
  }
}

}  // namespace
