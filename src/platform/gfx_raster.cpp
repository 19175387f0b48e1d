// Shapes rasterised with QPainter (antialiasing off) into an 8-bit mask: the
// mask then reaches any surface format through the clip and the pen mix.
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

#include "platform/gfx_internal.h"

namespace pgfx::detail {

namespace {

constexpr double kPi = 3.14159265358979323846;
// The old platform's default miter limit (Qt's is 2).
constexpr double kMiterLimit = 10.0;

QRectF ellipseBox(const Rect& b) {
  // A box's ellipse touches left .. right - 1: its path spans the box less one.
  return QRectF(b.left, b.top, std::max(0, b.width() - 1), std::max(0, b.height() - 1));
}

// The result holds the outermost coordinates themselves: right and bottom are the largest values
// seen, not one past them, so the caller adds one. An arc counts its whole circle, whatever its
// sweep.
Rect shapeBounds(const PathDesc& path) {
  Rect b;
  // The first point replaces b instead of widening it, so that b's starting value never pulls the
  // bounds towards it.
  auto addPoint = [&b, first = true](int32_t x, int32_t y) mutable {
    if (first) {
      b = {x, y, x, y};
      first = false;
      return;
    }
    b.left = std::min(b.left, x);
    b.top = std::min(b.top, y);
    b.right = std::max(b.right, x);
    b.bottom = std::max(b.bottom, y);
  };
  switch (path.kind) {
    case PathDesc::Kind::Polyline:
    case PathDesc::Kind::Polygon:
      for (const Point& p : path.points) addPoint(p.x, p.y);
      break;
    case PathDesc::Kind::Ellipse:
    case PathDesc::Kind::RoundRect:
      addPoint(path.box.left, path.box.top);
      addPoint(path.box.right, path.box.bottom);
      break;
    case PathDesc::Kind::Arc:
      for (const Point& p : path.points) addPoint(p.x, p.y);
      addPoint(path.cx - path.radius, path.cy - path.radius);
      addPoint(path.cx + path.radius, path.cy + path.radius);
      break;
  }
  return b;
}

Qt::PenCapStyle qtCap(PenCap c) {
  switch (c) {
    case PenCap::Round: return Qt::RoundCap;
    case PenCap::Square: return Qt::SquareCap;
    case PenCap::Flat: return Qt::FlatCap;
  }
  // Reached only by a value outside the enum.
  return Qt::RoundCap;
}

Qt::PenJoinStyle qtJoin(PenJoin j) {
  switch (j) {
    case PenJoin::Round: return Qt::RoundJoin;
    case PenJoin::Bevel: return Qt::BevelJoin;
    case PenJoin::Miter: return Qt::MiterJoin;
  }
  return Qt::RoundJoin;
}

QPolygonF toPolygon(const std::vector<Point>& points) {
  QPolygonF poly;
  poly.reserve(qsizetype(points.size()));
  for (const Point& p : points) poly << QPointF(p.x, p.y);
  return poly;
}

QPainterPath curvePath(const PathDesc& path) {
  QPainterPath qp;
  switch (path.kind) {
    case PathDesc::Kind::Ellipse:
      qp.addEllipse(ellipseBox(path.box));
      break;
    case PathDesc::Kind::RoundRect: {
      QRectF r = ellipseBox(path.box);
      // The corner sizes are full widths and heights, hence the halving, and opposite corners may
      // at most meet. In a box 11 wide r is 10 wide, so a cornerW of 16 gives min(8, 5) = 5.
      double rx = std::min(path.cornerW / 2.0, r.width() / 2.0);
      double ry = std::min(path.cornerH / 2.0, r.height() / 2.0);
      qp.addRoundedRect(r, rx, ry, Qt::AbsoluteSize);
      break;
    }
    case PathDesc::Kind::Arc: {
      // arcTo joins the current point to the arc's start with a straight line, so the first point,
      // or the centre if there is none, decides where that line begins.
      Point lead = path.points.empty() ? Point{path.cx, path.cy} : path.points.front();
      qp.moveTo(lead.x, lead.y);
      double r = path.radius;
      qp.arcTo(QRectF(path.cx - r, path.cy - r, 2 * r, 2 * r), path.start, path.sweep);
      break;
    }
    default:
      break;
  }
  return qp;
}

}  // namespace

// Angles run counter-clockwise while y grows downwards, hence the minus for y. Centre (100, 100),
// radius 50, start 0 and sweep 90 give (100, 50).
Point arcEndPoint(int32_t cx, int32_t cy, int32_t radius, float startDegrees, float sweepDegrees) {
  double a = (double(startDegrees) + double(sweepDegrees)) * kPi / 180.0;
  return {int32_t(std::lround(cx + radius * std::cos(a))), int32_t(std::lround(cy - radius * std::sin(a)))};
}

// Writes 0 for untouched pixels, 1 for the interior and 2 for the outline, the outline last so
// that it wins where they overlap. On false, out is left as it was.
bool rasterizePath(const PathDesc& path, bool fill, FillMode fillMode, const Pen& pen, const Rect& limit, Mask& out) {
  bool withPen = pen.style != PenStyle::Null;
  bool thin = pen.width <= 1;
  Rect b = shapeBounds(path);
  int32_t margin = 2;
  // Miter tips reach far beyond their corner: a pen 4 wide gets 2 + 4 * 10 / 2 + 1 = 23 pixels of
  // margin, against 2 + 4 = 6 with other joins.
  if (withPen && !thin) margin += pen.join == PenJoin::Miter ? int32_t(pen.width * kMiterLimit / 2) + 1 : pen.width;
  Rect box = Rect{b.left - margin, b.top - margin, b.right + margin + 1, b.bottom + margin + 1}.intersected(limit);
  if (box.isEmpty()) return false;

  bool straight = path.kind == PathDesc::Kind::Polyline || path.kind == PathDesc::Kind::Polygon;
  QImage image(box.width(), box.height(), QImage::Format_Grayscale8);
  if (image.isNull()) return false;
  image.fill(0);
  {
    // The inner block ends the painter before the image's rows are accessed directly further down.
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // From here on shapes are drawn in their own coordinates, with the corner of box landing on
    // pixel (0, 0).
    p.translate(-box.left, -box.top);

    // Curves are traced through pixel centres, so that a one-pixel outline
    // touches left .. right - 1 of its box on every side. Without a pen the
    // interior alone ends a pixel short at the right and bottom.
    if (fill && path.kind != PathDesc::Kind::Polyline && path.kind != PathDesc::Kind::Arc) {
      // The half-pixel shift below must not outlive the fill, or the pen's own shift would add to
      // it and move the outline a whole pixel.
      p.save();
      p.setPen(Qt::NoPen);
      // The colour is really a mask value: grey (1, 1, 1) is stored as byte 1, as the pen's grey
      // is stored as 2.
      p.setBrush(QColor(1, 1, 1));
      if (path.kind == PathDesc::Kind::Polygon) {
        p.drawPolygon(toPolygon(path.points), fillMode == FillMode::Winding ? Qt::WindingFill : Qt::OddEvenFill);
      } else {
        if (withPen) p.translate(0.5, 0.5);
        p.drawPath(curvePath(path));
      }
      p.restore();
    }

    // Thin polylines and polygons are left to stepLine below. Only thin pens take a dash pattern
    // here; wider ones are stroked solid.
    if (withPen && !(thin && straight)) {
      QPen qpen(QColor(2, 2, 2));
      if (thin) {
        qpen.setWidth(0);  // cosmetic: one pixel whatever the transform
        std::span<const int32_t> pattern = dashPattern(pen.style);
        if (!pattern.empty()) {
          QList<qreal> dashes;
          for (int32_t n : pattern) dashes << qreal(n);
          qpen.setDashPattern(dashes);
        }
      } else {
        qpen.setWidth(pen.width);
        qpen.setCapStyle(qtCap(pen.cap));
        qpen.setJoinStyle(qtJoin(pen.join));
        qpen.setMiterLimit(kMiterLimit);
      }
      p.setPen(qpen);
      p.setBrush(Qt::NoBrush);
      if (!straight) p.translate(0.5, 0.5);
      if (path.kind == PathDesc::Kind::Polyline)
        p.drawPolyline(toPolygon(path.points));
      else if (path.kind == PathDesc::Kind::Polygon)
        p.drawPolygon(toPolygon(path.points));
      else
        p.drawPath(curvePath(path));
    }
  }

  if (withPen && thin && straight) {
    // One-pixel outlines are stepped like every other one-pixel line.
    std::span<const int32_t> pattern = dashPattern(pen.style);
    // The phase runs on from one segment to the next, so dashes do not restart at corners. It also
    // advances for pixels outside box, which keeps the dashes in place when limit cuts the shape.
    int32_t phase = 0;
    auto plot = [&](int32_t x, int32_t y) {
      bool on = dashOn(pattern, phase++);
      if (on && box.contains(x, y)) image.scanLine(y - box.top)[x - box.left] = 2;
    };
    const std::vector<Point>& pts = path.points;
    for (size_t i = 1; i < pts.size(); ++i) stepLine(pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y, plot);
    if (path.kind == PathDesc::Kind::Polygon && pts.size() > 1)
      stepLine(pts.back().x, pts.back().y, pts.front().x, pts.front().y, plot);
  }

  out.reset(box);
  // Copied row by row because QImage pads its rows to four bytes while the mask is packed: a box 5
  // wide takes 8 bytes a row in the image and 5 in the mask.
  for (int32_t y = 0; y < box.height(); ++y)
    std::memcpy(out.data.data() + size_t(y) * size_t(box.width()), image.constScanLine(y), size_t(box.width()));
  return true;
}

}  // namespace pgfx::detail
