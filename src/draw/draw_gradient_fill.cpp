/*
 * Fills rectangles, rounded rectangles and ellipses with a colour gradient. The three entry points
 * first get an average alpha, where 0 ends the call, pack the box and colours into a Fill, and
 * then pick a pass by kind and angle. Radial gradients are computed pixel by pixel; straight ones
 * are built from one-pixel columns or rows, and slanted ones in a plain rectangle from lines.
 * Rounded corners reach the straight passes as a function that shortens each line. All passes
 * limit their work to the visible bounds but compute colours from the whole box, so clipping does
 * not shift the gradient.
 */
#include "draw/draw_gradient_fill.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "draw/draw_ellipse.h"
#include "draw/draw_image.h"
#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "draw/draw_trace.h"

namespace {

constexpr float kPi = 3.1415927f;

// The alpha the fill is drawn with; 0 when nothing is to be drawn.
uint8_t averageAlpha(const GradientSpec* spec) {
  // Callers read spec after seeing a non-zero alpha, so the null test here protects them too. The
  // sum is halved downwards: 255 and 254 give 254, which blends, so the opaque path needs 255 at
  // both ends.
  if (spec == nullptr || spec->kind > GRADIENT_AXIAL) return 0;
  return static_cast<uint8_t>((spec->startAlpha + spec->endAlpha) / 2);
}

// Red sits in the low byte and blue in the third. colourOf does not mask its arguments, so each
// channel must already be within 0 to 255.
int32_t red(ColorRef c) { return int32_t(c & 0xFF); }
int32_t green(ColorRef c) { return int32_t((c >> 8) & 0xFF); }
int32_t blue(ColorRef c) { return int32_t((c >> 16) & 0xFF); }
ColorRef colourOf(int32_t r, int32_t g, int32_t b) { return ColorRef(r) | ColorRef(g) << 8 | ColorRef(b) << 16; }

// s + trunc(k * (e - s) / n) per channel, truncating toward zero.
ColorRef step(ColorRef s, ColorRef e, int64_t k, int64_t n) {
  if (n == 0) return s;
  // The 64-bit k keeps the product from overflowing. From 200 to 100 with k = 1 and n = 3 the
  // channel is 200 + (-100 / 3) = 167.
  auto ch = [&](int32_t a, int32_t b) { return int32_t(a + k * (b - a) / n); };
  return colourOf(ch(red(s), red(e)), ch(green(s), green(e)), ch(blue(s), blue(e)));
}

// What every pass needs: the box, the two colours and the average alpha.
struct Fill {
  int32_t x, y, w, h;
  ColorRef s, e;
  uint8_t alpha;
  int32_t angle;  // the C remainder of the angle by 360
};

Fill fillOf(int32_t x, int32_t y, int32_t w, int32_t h, const GradientSpec* spec, uint8_t alpha) {
  // The remainder keeps its sign: 450 becomes 90 and -360 becomes 0, but -90 stays -90, and the
  // entry points draw nothing for a negative angle unless the kind is radial.
  return Fill{x, y, w, h, spec->startColour, spec->endColour, alpha, spec->angle % 360};
}

// A box may be far larger than the page: only the part the back buffer shows
// (within its clip) is computed. Lines and boxes that lie wholly outside it
// are left out; those that cross it draw exactly the pixels they drew whole.
struct Visible {
  // Right and bottom are exclusive, as column() and row() show.
  pgfx::Rect r;
  bool column(int32_t x) const { return x >= r.left && x < r.right; }
  bool row(int32_t y) const { return y >= r.top && y < r.bottom; }
  // Whether the line from (x0, y0) to (x1, y1) passes within `margin` pixels
  // of the visible part (clipped as a segment, so a long slanted line that
  // passes beside it does not count).
  bool meets(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t margin) const {
    if (r.isEmpty()) return false;
    const double dx = double(x1) - x0, dy = double(y1) - y0;
    // Each edge in turn narrows the part t0..t1 of the segment that lies inside. For a visible x
    // range of 0 to 100, a margin of 2 and a level line from x -50 to 50, the left edge gives t0 =
    // 48 / 100 and the right edge leaves t1 at 1, so the line counts. Working in double keeps
    // far-off coordinates from overflowing.
    const double p[4] = {-dx, dx, -dy, dy};
    const double q[4] = {x0 - (double(r.left) - margin), (double(r.right) + margin) - x0,
                         y0 - (double(r.top) - margin), (double(r.bottom) + margin) - y0};
    double t0 = 0, t1 = 1;
    for (int i = 0; i < 4; ++i) {
      if (p[i] == 0) {
        // The line runs parallel to this edge, so it is either wholly outside it or not limited by
        // it; dividing by p would fail here.
        if (q[i] < 0) return false;
        continue;
      }
      const double t = q[i] / p[i];
      if (p[i] < 0)
        t0 = std::max(t0, t);
      else
        t1 = std::min(t1, t);
    }
    return t0 <= t1;
  }
};

// Straight one-pixel lines (and boxes), opaque at 255, else blended.
void box(int32_t x, int32_t y, int32_t w, int32_t h, ColorRef colour, uint8_t alpha) {
  if (w <= 0 || h <= 0) return;
  if (alpha == 255)
    GW_FillRect(x, y, w, h, colour);
  else
    GW_FillRectAlpha(x, y, w, h, colour, alpha);
}
void column(int32_t x, int32_t y0, int32_t y1, ColorRef colour, uint8_t alpha) {
  // Both ends are included: 5 to 9 is five pixels. If shortening has made the ends cross, the
  // length is zero or less and box() drops the line.
  box(x, y0, 1, y1 - y0 + 1, colour, alpha);
}
void row(int32_t y, int32_t x0, int32_t x1, ColorRef colour, uint8_t alpha) { box(x0, y, x1 - x0 + 1, 1, colour, alpha); }

// cut(rho, d) = trunc(rho - sqrt(rho^2 - d^2) + 0.5), single precision with the
// square root taken in double.
int32_t cut(float rho, float d) {
  // This is how far a circle of radius rho has drawn in from its bounding edge at distance d from
  // the centre. cut(10, 9.5) takes the root of 9.75, about 3.12, and gives 7. For d beyond rho the
  // root counts as 0, which avoids the square root of a negative number.
  const float inside = rho * rho - d * d;
  const float root = inside > 0.0f ? static_cast<float>(std::sqrt(static_cast<double>(inside))) : 0.0f;
  return static_cast<int32_t>(rho - root + 0.5f);
}

// ---------------------------------------------------------------- radial

enum class Shape { Rect, RoundRect, Ellipse };

void radial(const Fill& f, const GradientSpec* spec, Shape shape, float R) {
  // The centre is given in percent of the box: 50 with w 200 and x 10 gives 110.
  const float cx = float(spec->centreX) * float(f.w) / 100.0f + float(f.x);
  const float cy = float(spec->centreY) * float(f.h) / 100.0f + float(f.y);
  const float span = DRAW_gradientRadius(f.x, f.y, f.w, f.h, int32_t(cx), int32_t(cy));
  const float sr = float(red(f.s)), sg = float(green(f.s)), sb = float(blue(f.s));
  const float dr = float(red(f.e) - red(f.s)), dg = float(green(f.e) - green(f.s)), db = float(blue(f.e) - blue(f.s));
  const float sa = float(spec->startAlpha), da = float(int32_t(spec->endAlpha) - int32_t(spec->startAlpha));
  auto inShape = [&](int32_t px, int32_t py) {
    switch (shape) {
      case Shape::Rect: return true;
      case Shape::Ellipse: {
        // The pixel is scaled so that the ellipse becomes a unit circle around the middle of the
        // pixel grid: with w 10 the middle is 4.5, and the first column gives u = -0.9.
        const double u = (px - ((f.w - 1) * 0.5 + f.x)) * 2 / f.w, v = (py - ((f.h - 1) * 0.5 + f.y)) * 2 / f.h;
        return u * u + v * v <= 1.0;
      }
      case Shape::RoundRect: {
        const bool left = px <= f.x + R - 1, right = px >= f.x + f.w - R;
        const bool top = py <= f.y + R - 1, bottom = py >= f.y + f.h - R;
        // Just the four corner squares need the distance test. With x 0, w 20 and R 5 the left
        // squares end at column 4 and the right ones start at 15, and those columns are also the
        // circle centres.
        if (!((left || right) && (top || bottom))) return true;
        const float ccx = left ? f.x + R - 1 : f.x + f.w - R, ccy = top ? f.y + R - 1 : f.y + f.h - R;
        const float dx = float(px) - ccx, dy = float(py) - ccy;
        return std::sqrt(dx * dx + dy * dy) <= R;
      }
    }
    return true;
  };
  // The pixels are independent: drawn a row at a time, both ends included,
  // only those the back buffer shows.
  const pgfx::Rect visible = GW_VisibleBounds();
  // The box end f.x + f.w is itself included, so x 10 with w 100 covers columns 10 to 110, whereas
  // visible.right is exclusive and gives up one.
  const int32_t left = std::max(f.x, visible.left), right = std::min(f.x + f.w, visible.right - 1);
  const int32_t top = std::max(f.y, visible.top), bottom = std::min(f.y + f.h, visible.bottom - 1);
  // An empty overlap must return here, since the row size below would otherwise be computed from a
  // negative width.
  if (left > right || top > bottom) return;
  std::vector<ColorRef> line(size_t(right - left + 1));
  for (int32_t py = top; py <= bottom; ++py) {
    for (int32_t px = left; px <= right; ++px) {
      ColorRef& out = line[size_t(px - left)];
      // Pixels outside the shape keep this marker in the row handed to GW_SetPixelRow.
      out = GW_PIXEL_SKIP;
      if (!inShape(px, py)) continue;
      const float d = std::sqrt((cy - float(py)) * (cy - float(py)) + (cx - float(px)) * (cx - float(px)));
      // A zero span gives every pixel the start colour instead of dividing by zero.
      const float t = span != 0.0f ? d / span : 0.0f;
      const ColorRef c = colourOf(int32_t(dr * t + sr), int32_t(dg * t + sg), int32_t(db * t + sb));
      if (f.alpha == 255)
        out = c;
      else
        GW_BlendPixel(px, py, c, static_cast<uint8_t>(int32_t(da * t + sa)));
    }
    if (f.alpha == 255) GW_SetPixelRow(left, py, line.data(), right - left + 1);
  }
}

// ---------------------------------------------------------------- stripes

// The stripe layout of a slanted angle class: corner, band and far-corner
// stripes as the lines they are drawn with.
struct Stripes {
  // Held by reference, so the Fill must outlive this object.
  const Fill& f;
  int32_t theta;  // 1..89 or 91..179
  float t = 0;
  int32_t n = 0, N = 0;
  Visible visible{GW_VisibleBounds()};

  Stripes(const Fill& fill, int32_t angle) : f(fill), theta(angle) {
    // n stripes cut each of two opposite corners and N is the total. At 30 degrees with w 100 and
    // h 50, t is about 0.577, so n = 28 and N = 128. Stripes are counted along the top edge up to
    // 45 degrees and from 135 on, and along the left or right edge in between. Multiples of 90 are
    // handled elsewhere, so t is not zero and div() can divide by it.
    if (theta <= 89) {
      t = std::tan(float(theta) * kPi / 180.0f);
      if (theta <= 45) {
        n = int32_t(float(f.h) * t);
        N = f.w + n;
      } else {
        n = int32_t(float(f.w) / t);
        N = f.h + n;
      }
    } else {
      t = std::tan(float(theta - 90) * kPi / 180.0f);
      if (theta <= 134) {
        n = int32_t(float(f.w) * t);
        N = f.h + n;
      } else {
        n = int32_t(float(f.h) / t);
        N = f.w + n;
      }
    }
  }

  void line(int32_t x1, int32_t y1, int32_t x2, int32_t y2, ColorRef c, int32_t width) const {
    // The extra margin keeps a thick line whose ideal path runs just outside the visible part but
    // whose edge reaches into it.
    if (visible.meets(x1, y1, x2, y2, width + 1)) GW_DrawLine(x1, y1, x2, y2, c, width);
  }
  int32_t div(int32_t k) const { return int32_t(float(k) / t); }
  int32_t mul(int32_t k) const { return int32_t(float(k) * t); }

  // Stripe 0 lies at the corner itself and later ones grow away from it: top left below 90
  // degrees, top right up to 134, bottom left from 135. At 30 degrees k = 10 runs from (x + 10, y)
  // to (x, y + 17).
  void corner(int32_t k, ColorRef c) const {
    const int32_t x = f.x, y = f.y, w = f.w, h = f.h;
    if (theta <= 45)
      line(x + k, y, x, y + div(k), c, 2);
    else if (theta <= 89)
      line(x, y + k, x + mul(k), y, c, 2);
    else if (theta <= 134)
      line(x + w - div(k), y, x + w - 1, y + k, c, 2);
    else
      line(x, y + h - mul(k), x + k, y + h - 1, c, 2);
  }
  // Needs k from n to N - n - 1, which keeps both ends inside the box: at up to 45 degrees the top
  // end then goes no further than x + w - 1 and the bottom end no further left than x.
  void band(int32_t k, ColorRef c) const {
    const int32_t x = f.x, y = f.y, w = f.w, h = f.h;
    if (theta <= 45)
      line(x + k, y, x + k - n, y + h - 1, c, 1);
    else if (theta <= 89)
      line(x, y + k, x + w - 1, y + k - n, c, 1);
    else if (theta <= 134)
      line(x, y + k - n, x + w - 1, y + k, c, 1);
    else
      line(x + k - n, y, x + k, y + h - 1, c, 1);
  }
  // Here j = 0 is the longest stripe, next to the band, and the lines shrink towards the corner as
  // j grows.
  void farCorner(int32_t j, ColorRef c) const {
    const int32_t x = f.x, y = f.y, w = f.w, h = f.h;
    if (theta <= 45)
      line(x + w - 2, y + div(j), x + w - n - 1 + j, y + h - 1, c, 2);
    else if (theta <= 89)
      line(x + mul(j), y + h - 2, x + w - 1, y + h - n - 1 + j, c, 2);
    else if (theta <= 134)
      line(x, y + h - n + j, x + w - 1 - div(j), y + h - 2, c, 2);
    else
      line(x + w - n + j, y, x + w - 2, y + h - 1 - mul(j), c, 2);
  }
};

void linearSlanted(const Fill& f, int32_t theta, ColorRef s, ColorRef e) {
  const Stripes st(f, theta);
  // From 135 degrees the stripes are counted from the bottom left instead of the top right, so the
  // colours are exchanged to keep the start colour at the same end as at 134.
  if (theta >= 135) std::swap(s, e);
  // The three loops share one colour index. With n = 28 and N = 128 the corner uses 0 to 27, the
  // band 28 to 99 and the far corner 100 to 127.
  for (int32_t k = 0; k < st.n; ++k) st.corner(k, step(s, e, k, st.N));
  for (int32_t k = st.n; k <= st.N - st.n - 1; ++k) st.band(k, step(s, e, k, st.N));
  for (int32_t j = 0; j < st.n; ++j) st.farCorner(j, step(s, e, st.N - st.n + j, st.N));
}

void axialSlanted(const Fill& f, int32_t theta) {
  const Stripes st(f, theta);
  // Both halves meet in the end colour along the middle.
  for (int32_t k = 0; k <= st.N / 2; ++k) {
    // The index is doubled because each half spans the full colour range: with N = 128, k = 64
    // reaches the end colour exactly. Each stripe is paired with its mirror, n - k in the far
    // corner or N - k in the band.
    const ColorRef c = step(f.s, f.e, 2 * int64_t(k), st.N);
    if (k < st.n) {
      st.corner(k, c);
      st.farCorner(st.n - k, c);
    } else {
      st.band(k, c);
      st.band(st.N - k, c);
    }
  }
}

// The four straight passes of the linear and axial kinds, each line shortened
// by `shorten(index)` at both ends (0 for the plain rectangle).
template <typename Shorten>
void linearStraight(const Fill& f, Shorten&& shorten) {
  ColorRef s = f.s, e = f.e;
  if (f.angle == 180 || f.angle == 270) std::swap(s, e);
  const Visible visible{GW_VisibleBounds()};
  if (f.angle == 0 || f.angle == 180) {
    // The loop starts at the first visible column, but i still counts from the box edge, so colour
    // and shortening match an unclipped fill.
    for (int32_t i = std::max(0, visible.r.left - f.x); i < f.w && f.x + i < visible.r.right; ++i) {
      const int32_t c = shorten(i);
      column(f.x + i, f.y + c, f.y + f.h - 1 - c, step(s, e, i, f.w), f.alpha);
    }
  } else {
    for (int32_t i = std::max(0, visible.r.top - f.y); i < f.h && f.y + i < visible.r.bottom; ++i) {
      const int32_t c = shorten(i);
      row(f.y + i, f.x + c, f.x + f.w - 1 - c, step(s, e, i, f.h), f.alpha);
    }
  }
}

template <typename Shorten>
void axialStraight(const Fill& f, Shorten&& shorten) {
  const Visible visible{GW_VisibleBounds()};
  if (f.angle == 0 || f.angle == 180) {
    // About 45 percent on each side carries the gradient and the middle is solid: w 100 gives n =
    // 45 and a middle of 10 columns in the end colour. That middle box is drawn at full height,
    // without shorten.
    const int32_t n = ((f.w + 1) * 9) / 20;
    for (int32_t i = 0; i < n; ++i) {
      const bool near = visible.column(f.x + i), far = visible.column(f.x + f.w - 1 - i);
      if (!near && !far) continue;
      const int32_t c = shorten(i);
      const ColorRef colour = step(f.s, f.e, i, n);
      if (near) column(f.x + i, f.y + c, f.y + f.h - 1 - c, colour, f.alpha);
      if (far) column(f.x + f.w - 1 - i, f.y + c, f.y + f.h - 1 - c, colour, f.alpha);
    }
    box(f.x + n, f.y, f.w - 2 * n, f.h, f.e, f.alpha);
  } else {
    const int32_t n = ((f.h + 1) * 9) / 20;
    for (int32_t i = 0; i < n; ++i) {
      const bool near = visible.row(f.y + i), far = visible.row(f.y + f.h - 1 - i);
      if (!near && !far) continue;
      // One inset serves both mirrored rows, so shorten gets indexes counted from the nearer edge,
      // below n.
      const int32_t c = shorten(i);
      const ColorRef colour = step(f.s, f.e, i, n);
      if (near) row(f.y + i, f.x + c, f.x + f.w - 1 - c, colour, f.alpha);
      if (far) row(f.y + f.h - 1 - i, f.x + c, f.x + f.w - 1 - c, colour, f.alpha);
    }
    box(f.x, f.y + n, f.w, f.h - 2 * n, f.e, f.alpha);
  }
}

bool straight(int32_t angle) { return angle % 90 == 0; }

// The average of the two colours per channel: e + (s - e) / 2 at 0 and 180
// degrees, s + (e - s) / 2 otherwise.
ColorRef average(const Fill& f) {
  const bool horizontal = f.angle == 0 || f.angle == 180;
  // The two forms differ by one when the difference is odd: 10 and 13 give 12 in the horizontal
  // case and 11 otherwise.
  auto ch = [&](int32_t s, int32_t e) { return horizontal ? e + (s - e) / 2 : s + (e - s) / 2; };
  return colourOf(ch(red(f.s), red(f.e)), ch(green(f.s), green(f.e)), ch(blue(f.s), blue(f.e)));
}

}  // namespace

void DRAW_gradientRect(int32_t x, int32_t y, int32_t w, int32_t h, const GradientSpec* spec) {
  DRAW_TRACE(x, y, w, h, spec == nullptr ? GRADIENT_NONE : spec->kind);
  const uint8_t alpha = averageAlpha(spec);
  if (alpha == 0) return;
  const Fill f = fillOf(x, y, w, h, spec, alpha);
  if (spec->kind == GRADIENT_RADIAL) {
    radial(f, spec, Shape::Rect, 0.0f);
    return;
  }
  if (f.angle < 0) return;
  const auto none = [](int32_t) { return 0; };
  if (spec->kind == GRADIENT_LINEAR) {
    if (straight(f.angle)) {
      linearStraight(f, none);
    } else if (f.angle > 180) {
      // Beyond 180 degrees the same stripes are used with the colours reversed: 225 is drawn as 45
      // from end to start.
      linearSlanted(f, f.angle - 180, f.e, f.s);
    } else {
      linearSlanted(f, f.angle, f.s, f.e);
    }
    return;
  }
  if (straight(f.angle))
    axialStraight(f, none);
  else
    axialSlanted(f, f.angle > 180 ? f.angle - 180 : f.angle);
}

void DRAW_gradientRoundRect(int32_t x, int32_t y, int32_t w, int32_t h, int32_t corner, const GradientSpec* spec) {
  DRAW_TRACE(x, y, w, h, corner, spec == nullptr ? GRADIENT_NONE : spec->kind);
  if (corner == 0) {
    DRAW_gradientRect(x, y, w, h, spec);
    return;
  }
  const uint8_t alpha = averageAlpha(spec);
  if (alpha == 0) return;
  const Fill f = fillOf(x, y, w, h, spec, alpha);
  // The corner value is a diameter. A corner of 9 gives R = 4.5 and Rt = 4, while the column pass
  // below rounds up to Ri = 5.
  const float R = float(corner) / 2.0f;
  const int32_t Rt = int32_t(R);
  if (spec->kind == GRADIENT_RADIAL) {
    radial(f, spec, Shape::RoundRect, R);
    return;
  }
  if (f.angle < 0) return;
  if (!straight(f.angle)) {
    // No stripe pass follows rounded corners: the shape in the average colour.
    DRAW_fillRoundRectAlpha(x, y, w, h, corner, average(f), alpha);
    return;
  }
  const bool columns = f.angle == 0 || f.angle == 180;
  if (spec->kind == GRADIENT_LINEAR) {
    if (columns) {
      const int32_t Ri = (corner + 1) / 2;
      linearStraight(f, [&](int32_t j) {
        // Distances are taken at column centres. With Ri = 5 the first column is cut(5, 4.5) = 3
        // and the fifth is 0; the right side mirrors this through w - 1 - j.
        if (j < Ri) return cut(float(Ri), float(Ri - j) - 0.5f);
        if (j >= w - Ri) return cut(float(Ri), float(Ri - (w - 1 - j)) - 0.5f);
        return 0;
      });
    } else {
      // Offsets at each row's upper edge: the top zone has Rt rows, the bottom one Rt - 1.
      linearStraight(f, [&](int32_t i) {
        // With R = 5 the first row is cut(5, 5) = 5 and the second cut(5, 4) = 2, which is also
        // the inset of the last row.
        if (i < Rt) return cut(R, float(Rt - i));
        if (i > h - Rt) return cut(R, float(i - h) + R);
        return 0;
      });
    }
    return;
  }
  // Only the near side is described, because axialStraight applies the same inset to the mirrored
  // line.
  axialStraight(f, [&](int32_t i) { return i < Rt ? cut(R, R - float(i) - 0.5f) : 0; });
}

void DRAW_gradientEllipse(int32_t x, int32_t y, int32_t w, int32_t h, const GradientSpec* spec) {
  DRAW_TRACE(x, y, w, h, spec == nullptr ? GRADIENT_NONE : spec->kind);
  const uint8_t alpha = averageAlpha(spec);
  if (alpha == 0) return;
  const Fill f = fillOf(x, y, w, h, spec, alpha);
  if (spec->kind == GRADIENT_RADIAL) {
    radial(f, spec, Shape::Ellipse, 0.0f);
    return;
  }
  if (f.angle < 0) return;
  // These cases have no pass that follows the curve, so the ellipse is filled evenly with the
  // average colour.
  if (spec->kind == GRADIENT_LINEAR || !straight(f.angle)) {
    int32_t bx = x, by = y, bw = w, bh = h;
    if (bw < 0) bx += bw, bw = -bw;
    if (bh < 0) by += bh, bh = -bh;
    DRAW_fillEllipseAlpha(bx, by, bw, bh, average(f), alpha);
    return;
  }
  // Axial along x: chords of the columns, mirrored; along y: of the rows.
  const bool columns = f.angle == 0 || f.angle == 180;
  const int32_t across = columns ? w : h, along = columns ? h : w;
  const double V = across / 2.0;
  const int32_t n = ((across + 1) * 9) / 20;
  const Visible visible{GW_VisibleBounds()};
  // Half of the lines are visited and each is paired with its mirror. A zero or negative size runs
  // no iteration, so the division by across below is not reached.
  for (int32_t j = 0; j < (across + 1) / 2; ++j) {
    const bool near = columns ? visible.column(x + j) : visible.row(y + j);
    const bool far = columns ? visible.column(x + w - 1 - j) : visible.row(y + h - 1 - j);
    if (!near && !far) continue;
    // The half chord is found in a circle as wide as the box and then scaled to the other axis.
    // With w 10 and h 20, column 0 has half = sqrt(25 - 20.25), about 2.18, and inset 6, so it
    // runs from y + 6 to y + 13.
    const double half = std::sqrt(V * V - (V - j - 0.5) * (V - j - 0.5));
    const int32_t inset = int32_t((0.5 - half / across) * along + 0.5);
    // Lines from n on form the solid middle: with 100 across, j from 45 to 49 takes the end
    // colour.
    const ColorRef colour = j < n ? step(f.s, f.e, j, n) : f.e;
    if (columns) {
      if (near) column(x + j, y + inset, y + h - 1 - inset, colour, alpha);
      if (far) column(x + w - 1 - j, y + inset, y + h - 1 - inset, colour, alpha);
    } else {
      if (near) row(y + j, x + inset, x + w - 1 - inset, colour, alpha);
      if (far) row(y + h - 1 - j, x + inset, x + w - 1 - inset, colour, alpha);
    }
  }
}
