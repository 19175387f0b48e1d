// The drawing layer at 1280 x 800: clearing and presenting a whole frame,
// filled rectangles, short texts, one full page of mixed primitives, and a
// 1000-object page (framed rectangles, short texts in two fonts, framed
// ellipses) and shapes with wide pens, arcs and dashed curves, drawn both
// through our layer and with plain QPainter on a QImage, the yardstick. Every
// figure is wall time: the worker waits for its frame whatever threads the
// work runs on.
#include <benchmark/benchmark.h>

#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <array>
#include <cstdio>

#include "core/config_record.h"
#include "draw/draw_context.h"
#include "draw/draw_ellipse.h"
#include "draw/draw_frame.h"
#include "draw/draw_pixel.h"
#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "draw/draw_text.h"
#include "draw/gfx_font_cache.h"
#include "platform/gfx_dc.h"

namespace {

// Draws generated scenes through the program's layer and, for the last two groups, the same scenes
// through QPainter. The page benchmarks start with freshPage, which sets up the drawing context, a
// window picture and an open frame; those that present begin a new frame on each pass. Positions,
// sizes and colours are computed from the shape's index, so both sides get identical input without
// sharing stored data. The stroke benchmarks bypass the frame and draw on a surface of their own.
constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;
// Shapes or texts drawn in one timed pass; the item counts are scaled by it, so rates are for
// single shapes.
constexpr int kBatch = 10000;

// Fonts need the application object; headless.
void ensureApplication() {
  // Qt allows one application object in a process, so later calls return here.
  if (QCoreApplication::instance() != nullptr) return;
  // Must come before the application is built, since its constructor picks the platform plugin. A
  // platform chosen by the user is left alone.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication keeps references to argc and argv for its whole life, so these have to be
  // static like the application itself.
  static int argc = 1;
  static char name[] = "draw_bench";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
}

// A 32-bit page of 1280 x 800 presented to a window picture of the same size.
void freshPage() {
  ensureApplication();
  // Zeroes the settings first so that values from an earlier benchmark don't carry over, then lets
  // CFG_ensureInitialised fill them in.
  std::memset(&cfg, 0, sizeof cfg);
  CFG_ensureInitialised();
  DRAW_reset();
  DrawContext& c = DRAW_ctx();
  // The two depth fields describe the same format and must agree: 32 bits are 4 bytes. They are
  // set before the format is detected and the page is sized.
  c.bitsPerPixel = 32;
  c.bytesPerPixel = 4;
  c.displaySetupPending = 0;
  GW_DetectPixelFormat();
  DRAW_setPageSize(kWidth, kHeight);
  // The callback does nothing, so presenting costs the copy into the window picture but no repaint
  // of a real window.
  GW_AttachWindow(kWidth, kHeight, [](const pgfx::Rect&) {});
  // Leaves a frame open for the benchmarks that only draw and don't begin one themselves, such as
  // BM_FilledRectangles.
  GW_BeginFrame();
}

void BM_ClearAndPresent(benchmark::State& state) {
  freshPage();
  for (auto _ : state) {
    GW_BeginFrame();
    DRAW_clearPage();
    GW_PresentFrame();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("frames");
}
BENCHMARK(BM_ClearAndPresent)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilledRectangles(benchmark::State& state) {
  freshPage();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      // The moduli keep each box on the page: x is at most 1219 and the width at most 59, which
      // ends at 1278; y is at most 759 and the height at most 39. So no clipping is measured here.
      int32_t x = (i * 37) % (kWidth - 60), y = (i * 53) % (kHeight - 40);
      // The unsigned product wraps and the mask keeps 24 bits, which scatters the colours: i = 1
      // gives 0x3779B1.
      GW_FillRect(x, y, 20 + i % 40, 10 + i % 30, ColorRef(i * 2654435761u) & 0xFFFFFF);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetLabel("rectangles");
}
BENCHMARK(BM_FilledRectangles)->Unit(benchmark::kMillisecond)->UseRealTime();

// A translucent fill of the whole page, and one of a 16000 x 16000 box over the
// same page: the part off the page should cost nothing.
void BM_TranslucentFill(benchmark::State& state, int32_t w, int32_t h) {
  freshPage();
  for (auto _ : state) {
    // The large box covers 256 million pixels against about 1 million on the page, so a fill that
    // didn't clip first would take some 250 times as long.
    GW_FillRectAlpha(0, 0, w, h, 0xC08030, 128);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("fills");
}
BENCHMARK_CAPTURE(BM_TranslucentFill, page, kWidth, kHeight)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_TranslucentFill, box_16000, 16000, 16000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ShortTexts(benchmark::State& state) {
  freshPage();
  // The font is chosen once, outside the loop, so the figure holds text formatting and drawing but
  // no font lookup.
  DRAW_setFont(GFX_getFont("Arial", 0, 12));
  char text[16];
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      // The longest text is "999.9 bar", nine characters, so the buffer of 16 is enough. Changing
      // numbers keep the texts from being all alike.
      std::snprintf(text, sizeof text, "%d.%d bar", i % 1000, i % 10);
      int32_t x = (i * 37) % (kWidth - 80), y = (i * 53) % (kHeight - 20);
      DRAW_text(text, x, y, 80, 18, 0x4, 0x000000);
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetLabel("texts");
}
BENCHMARK(BM_ShortTexts)->Unit(benchmark::kMillisecond)->UseRealTime();

// A page like an operator panel: a background, framed tiles with values,
// gauges, alpha overlays, lines and polygons, then presented.
void drawMixedPage() {
  // Seven corners of an arrow pointing right, within a box of 60 by 40, relative to the position
  // given when it is drawn.
  static const int16_t arrowX[] = {0, 40, 40, 60, 40, 40, 0};
  static const int16_t arrowY[] = {10, 10, 0, 20, 40, 30, 30};
  DRAW_clearPage();
  DRAW_setFont(GFX_getFont("Arial", 0, 12));
  char text[32];
  for (int32_t row = 0; row < 8; ++row) {
    for (int32_t col = 0; col < 8; ++col) {
      // The last tile starts at 1116, 696 and ends at 1266, 786, so the 8 by 8 grid fits the page.
      int32_t x = 10 + col * 158, y = 10 + row * 98;
      int32_t n = row * 8 + col;
      DRAW_fillRoundRectAlpha(x, y, 150, 90, 12, 0xF0E0D0, 255);
      // Alpha 255 here and lower values below put both opaque and blended fills into one page.
      DRAW_roundRectFrameStyled(x, y, 150, 90, 12, 0x404040, n % 3 == 0 ? 1 : 0, 1);
      std::snprintf(text, sizeof text, "Tank %d", n);
      DRAW_text(text, x + 6, y + 4, 140, 16, 0, 0x000000);
      std::snprintf(text, sizeof text, "%d.%d m3", n * 7 % 100, n % 10);
      DRAW_text(text, x + 6, y + 22, 140, 16, 0x2, 0x800000);
      DRAW_fillRectAlpha(x + 6, y + 44, 100, 12, 0x00A000, 255);
      // Covers the part of the bar beyond the value with translucent white: for n = 37 it starts
      // 37 pixels in and is 63 wide. It has to follow the green fill, and the frame comes last so
      // that it stays on top.
      DRAW_fillRectAlpha(x + 6 + n % 100, y + 44, 100 - n % 100, 12, 0xFFFFFF, 160);
      DRAW_rectFrameAlpha(x + 6, y + 44, 100, 12, 0x000000, 255, 1);
      DRAW_ellipseFillFrameAlpha(x + 112, y + 40, 30, 30, n % 2 ? 0x00FF00 : 0x0000FF, 255, 0x000000, 255, 2);
      GW_DrawLine(x + 6, y + 70, x + 140, y + 80 - n % 10, 0x0000FF, 2);
      // Odd tiles get an opaque arrow and even ones a half-transparent one.
      DRAW_fillPolygon(arrowX, arrowY, 7, x + 80, y + 60, 0x0080FF, n % 2 ? 255 : 128);
    }
  }
  // Completes the frame that the caller opened with GW_BeginFrame.
  GW_PresentFrame();
}

void BM_MixedPage(benchmark::State& state) {
  freshPage();
  for (auto _ : state) {
    GW_BeginFrame();
    drawMixedPage();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("pages");
}
BENCHMARK(BM_MixedPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- the 1000-object page, ours and the yardstick

constexpr int kPageRects = 600;
constexpr int kPageTexts = 300;
constexpr int kPageEllipses = 100;
constexpr ColorRef kPageBackground = 0xE0E0E0;

// Which part of the page a run draws; Whole adds the clear and the present.
enum class PagePart { Rects, Texts, Ellipses, Whole };

struct PageRect {
  int32_t x, y, w, h;
  ColorRef fill, frame;
};

// Derived from i alone, so both versions of the page draw the same boxes, and all of them lie on
// the page. The frame mask caps each channel at 127 for a dark edge. pageRect(1) is at 37, 53,
// sized 31 by 17, with fill 0x3779B1 and frame 0x001E37.
PageRect pageRect(int i) {
  return {(i * 37) % (kWidth - 60), (i * 53) % (kHeight - 40), 30 + i % 30, 16 + i % 20,
          ColorRef(i * 2654435761u) & 0xFFFFFF, ColorRef(i * 40503u) & 0x7F7F7F};
}

// As pageRect, with other factors so that the ellipses fall elsewhere; the furthest edges possible
// are 1274 and 792, still on the page.
PageRect pageEllipse(int i) {
  return {(i * 71) % (kWidth - 60), (i * 43) % (kHeight - 50), 24 + i % 32, 20 + i % 24,
          ColorRef(i * 2246822519u) & 0xFFFFFF, 0x000000};
}

struct PageText {
  char text[16];
  int32_t x, y;
  int font;  // 0 .. fonts - 1
};

// fonts must be at least 1, as it is used as a divisor, and no more than the length of kPageFonts.
// With two or three fonts, neighbouring texts differ in font, so each text forces a switch; with
// one there is no change.
std::array<PageText, kPageTexts> pageTexts(int fonts) {
  std::array<PageText, kPageTexts> out{};
  for (int i = 0; i < kPageTexts; ++i) {
    PageText& t = out[size_t(i)];
    std::snprintf(t.text, sizeof t.text, "%d.%d bar", (i * 7) % 1000, i % 10);
    t.x = (i * 59) % (kWidth - 80);
    t.y = (i * 31) % (kHeight - 20);
    t.font = i % fonts;
  }
  return out;
}

// Face, style and size of the page's fonts (the last one only in the three-font page).
struct PageFont {
  const char* face;
  int32_t style;
  int32_t size;
};
// Bit 0 of the style is read as bold by BM_PageQPainter, so the second font is the bold one. The
// extra pair of braces belongs to the array inside std::array.
constexpr std::array<PageFont, 3> kPageFonts{{{"Arial", 0, 12}, {"Arial", 1, 14}, {"Times New Roman", 0, 13}}};

// Draws one kind of shape or all three. A run of a single part draws onto the frame that freshPage
// opened, without clearing or presenting, so earlier passes stay underneath.
void drawOurPage(PagePart part, const std::array<PageText, kPageTexts>& texts, FontEntry* const* fonts) {
  bool whole = part == PagePart::Whole;
  if (whole) {
    GW_BeginFrame();
    DRAW_clearPage();
  }
  if (whole || part == PagePart::Rects) {
    for (int i = 0; i < kPageRects; ++i) {
      PageRect r = pageRect(i);
      GW_FillRect(r.x, r.y, r.w, r.h, r.fill);
      // The frame goes over the edge of its own fill, so the order of the two calls matters.
      GW_DrawRectFrame(r.x, r.y, r.w, r.h, r.frame, 1);
    }
  }
  if (whole || part == PagePart::Texts) {
    for (const PageText& t : texts) {
      DRAW_setFont(fonts[t.font]);
      DRAW_text(t.text, t.x, t.y, 80, 18, 0x4, 0x000000);
    }
  }
  if (whole || part == PagePart::Ellipses) {
    for (int i = 0; i < kPageEllipses; ++i) {
      PageRect e = pageEllipse(i);
      DRAW_ellipseWithBorder(e.x, e.y, e.w, e.h, e.fill, e.frame, 1);
    }
  }
  if (whole) GW_PresentFrame();
}

void BM_Page(benchmark::State& state, PagePart part, int fontCount) {
  freshPage();
  DRAW_setBackgroundColor(kPageBackground);
  // All three fonts are fetched before the loop whatever fontCount is, so looking them up isn't
  // timed and each index in the texts has an entry.
  std::array<FontEntry*, 3> fonts{};
  for (size_t i = 0; i < fonts.size(); ++i)
    fonts[i] = GFX_getFont(kPageFonts[i].face, kPageFonts[i].style, kPageFonts[i].size);
  const auto texts = pageTexts(fontCount);
  for (auto _ : state) drawOurPage(part, texts, fonts.data());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_Page, rects, PagePart::Rects, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Page, texts, PagePart::Texts, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Page, ellipses, PagePart::Ellipses, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Page, whole, PagePart::Whole, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
// Differs from "whole" only in how many fonts the texts use, so together with the next line it
// shows what switching fonts costs.
BENCHMARK_CAPTURE(BM_Page, whole_one_font, PagePart::Whole, 1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Page, whole_three_fonts, PagePart::Whole, 3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A ColorRef holds red in its low byte and blue in the third: 0x3779B1 becomes red 177, green 121,
// blue 55.
QColor qtColor(ColorRef c) { return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF)); }

// The same page with QPainter straight on a QImage back buffer, presented by
// drawing it into a window picture of the same size.
void BM_PageQPainter(benchmark::State& state, PagePart part, int fontCount) {
  ensureApplication();
  QImage back(kWidth, kHeight, QImage::Format_RGB32);
  QImage window(kWidth, kHeight, QImage::Format_RGB32);
  window.fill(Qt::white);
  std::array<QFont, 3> fonts;
  for (size_t i = 0; i < fonts.size(); ++i) {
    // Uses the Liberation families, whose character widths match Arial and Times New Roman.
    fonts[i] = QFont(QString::fromLatin1(i == 2 ? "Liberation Serif" : "Liberation Sans"));
    // The sizes 12, 14 and 13 become 15, 17 and 16 pixels.
    fonts[i].setPixelSize(kPageFonts[i].size + 3);
    fonts[i].setBold(kPageFonts[i].style & 1);
  }
  const auto texts = pageTexts(fontCount);
  bool whole = part == PagePart::Whole;
  for (auto _ : state) {
    // Created and ended inside the loop, so the painter's setup counts as part of each page.
    QPainter p(&back);
    p.setRenderHint(QPainter::Antialiasing, false);
    if (whole) back.fill(qtColor(kPageBackground));
    if (whole || part == PagePart::Rects) {
      for (int i = 0; i < kPageRects; ++i) {
        PageRect r = pageRect(i);
        p.fillRect(r.x, r.y, r.w, r.h, qtColor(r.fill));
        p.setPen(qtColor(r.frame));
        p.setBrush(Qt::NoBrush);
        // With a one-pixel pen, drawRect covers one pixel more than its width and height.
        // Subtracting 1 puts the outline on the edge of the filled box: a width of 30 is passed as
        // 29 and covers 30 columns.
        p.drawRect(r.x, r.y, r.w - 1, r.h - 1);
      }
    }
    if (whole || part == PagePart::Texts) {
      p.setPen(Qt::black);
      for (const PageText& t : texts) {
        p.setFont(fonts[size_t(t.font)]);
        p.drawText(QRect(t.x, t.y, 80, 18), Qt::AlignVCenter, QString::fromUtf8(t.text));
      }
    }
    if (whole || part == PagePart::Ellipses) {
      for (int i = 0; i < kPageEllipses; ++i) {
        PageRect e = pageEllipse(i);
        p.setPen(qtColor(e.frame));
        p.setBrush(qtColor(e.fill));
        p.drawEllipse(e.x, e.y, e.w - 1, e.h - 1);
      }
    }
    // Painting on the back buffer must be finished before it is read as the source for the window.
    p.end();
    if (whole) {
      QPainter w(&window);
      w.drawImage(0, 0, back);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(BM_PageQPainter, rects, PagePart::Rects, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PageQPainter, texts, PagePart::Texts, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PageQPainter, ellipses, PagePart::Ellipses, 2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_PageQPainter, whole, PagePart::Whole, 2)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- shapes with wide pens, arcs and dashed curves, ours and the yardstick

enum class StrokeWork { Lines, Polylines, Frames, Arcs, DashedEllipses };
constexpr int kStrokeShapes = 200;

struct StrokeShape {
  int32_t x, y, w, h;
};

// The offset of 10 leaves room for wide pens at the left and top edges. The furthest possible
// corner is 1278, 792, so the shapes stay on the surface.
StrokeShape strokeShape(int i) {
  return {(i * 67) % (kWidth - 120) + 10, (i * 41) % (kHeight - 100) + 10, 30 + i % 80, 24 + i % 60};
}

// Through the drawing contexts of the platform layer, on a 1280 x 800 surface.
void BM_Strokes(benchmark::State& state, StrokeWork work) {
  pgfx::Surface surface = pgfx::Surface::create(kWidth, kHeight, pgfx::PixelFormat::Bgrx32);
  pgfx::Dc dc(surface);
  // Done once, so the passes paint over one another, as they do on the QPainter image.
  dc.fillRect({0, 0, kWidth, kHeight}, 0xFFFFFF);
  const pgfx::Pen wide = pgfx::Pen::solid(0x202020, 3);
  for (auto _ : state) {
    for (int i = 0; i < kStrokeShapes; ++i) {
      StrokeShape s = strokeShape(i);
      switch (work) {
        case StrokeWork::Lines:
          // The pen is selected again for each shape, even when unchanged, as the QPainter loop
          // does with setPen.
          dc.selectPen(wide);
          dc.moveTo(s.x, s.y);
          dc.lineTo(s.x + s.w, s.y + s.h);
          break;
        case StrokeWork::Polylines: {
          dc.selectPen(wide);
          const pgfx::Point pts[] = {{s.x, s.y}, {s.x + s.w / 3, s.y + s.h}, {s.x + s.w / 2, s.y + 4},
                                     {s.x + s.w, s.y + s.h / 2}, {s.x + s.w, s.y + s.h}};
          dc.polyline(pts);
          break;
        }
        case StrokeWork::Frames: {
          dc.selectPen(wide);
          dc.selectBrush(pgfx::Brush::solid(ColorRef(i * 2654435761u) & 0xFFFFFF));
          pgfx::Rect box{s.x, s.y, s.x + s.w, s.y + s.h};
          // Ellipse, rounded rectangle and four-cornered polygon take turns, so the figure is a
          // mix of the three.
          if (i % 3 == 0) {
            dc.ellipse(box);
          } else if (i % 3 == 1) {
            // The corner is given as a full width and height of 12; drawRoundedRect takes radii,
            // so the yardstick passes 6.
            dc.roundRect(box, 12, 12);
          } else {
            const pgfx::Point pts[] = {{s.x, s.y}, {s.x + s.w, s.y + 5}, {s.x + s.w - 6, s.y + s.h}, {s.x + 3, s.y + s.h}};
            dc.polygon(pts);
          }
          break;
        }
        case StrokeWork::Arcs:
          dc.selectPen(i % 2 ? wide : pgfx::Pen::solid(0x202020, 1));
          // Starts at the middle of the right edge, so a line leads from there to the start of the
          // arc. The sweep runs from 90 to 289 degrees over the 200 shapes, with wide and thin
          // pens in turn.
          dc.moveTo(s.x + s.w, s.y + s.h / 2);
          dc.angleArc(s.x + s.w / 2, s.y + s.h / 2, s.h / 2, 0, float(90 + i % 240));
          break;
        case StrokeWork::DashedEllipses:
          dc.selectPen(pgfx::Pen{pgfx::PenStyle::Dash, 1, 0x202020});
          dc.selectBrush(pgfx::Brush::solid(ColorRef(i * 2246822519u) & 0xFFFFFF));
          dc.ellipse({s.x, s.y, s.x + s.w, s.y + s.h});
          break;
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kStrokeShapes);
}
BENCHMARK_CAPTURE(BM_Strokes, wide_lines, StrokeWork::Lines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Strokes, wide_polylines, StrokeWork::Polylines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Strokes, wide_frames, StrokeWork::Frames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Strokes, arcs, StrokeWork::Arcs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Strokes, dashed_ellipses, StrokeWork::DashedEllipses)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same shapes with QPainter, aliased, on a QImage.
void BM_StrokesQPainter(benchmark::State& state, StrokeWork work) {
  ensureApplication();
  QImage image(kWidth, kHeight, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPen wide(QColor(0x20, 0x20, 0x20), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  // Width 0 is Qt's cosmetic pen, which is one pixel wide at any scale.
  QPen thin(QColor(0x20, 0x20, 0x20), 0);
  QPen dashed = thin;
  // Dash lengths count in pen widths, so for this pen they are 18 pixels drawn and 6 left out.
  dashed.setDashPattern({18, 6});
  for (auto _ : state) {
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int i = 0; i < kStrokeShapes; ++i) {
      StrokeShape s = strokeShape(i);
      switch (work) {
        case StrokeWork::Lines:
          p.setPen(wide);
          p.drawLine(s.x, s.y, s.x + s.w, s.y + s.h);
          break;
        case StrokeWork::Polylines: {
          p.setPen(wide);
          const QPoint pts[] = {{s.x, s.y}, {s.x + s.w / 3, s.y + s.h}, {s.x + s.w / 2, s.y + 4},
                                {s.x + s.w, s.y + s.h / 2}, {s.x + s.w, s.y + s.h}};
          p.drawPolyline(pts, 5);
          break;
        }
        case StrokeWork::Frames: {
          p.setPen(wide);
          p.setBrush(qtColor(ColorRef(i * 2654435761u) & 0xFFFFFF));
          if (i % 3 == 0) {
            // One less than the box, because the outline would otherwise reach one pixel past the
            // edge that the drawing context stays within.
            p.drawEllipse(s.x, s.y, s.w - 1, s.h - 1);
          } else if (i % 3 == 1) {
            p.drawRoundedRect(QRectF(s.x, s.y, s.w - 1, s.h - 1), 6, 6);
          } else {
            const QPoint pts[] = {{s.x, s.y}, {s.x + s.w, s.y + 5}, {s.x + s.w - 6, s.y + s.h}, {s.x + 3, s.y + s.h}};
            p.drawPolygon(pts, 4);
          }
          break;
        }
        case StrokeWork::Arcs: {
          p.setPen(i % 2 ? wide : thin);
          QPainterPath path;
          path.moveTo(s.x + s.w, s.y + s.h / 2);
          // An integer division, to match the radius passed to angleArc: a height of 25 gives 12,
          // not 12.5.
          double r = s.h / 2;
          // arcTo joins the current point to the start of the arc with a line, so the path has the
          // same lead-in as the version above. The square of side 2 * r is centred on the same
          // point.
          path.arcTo(QRectF(s.x + s.w / 2 - r, s.y + s.h / 2 - r, 2 * r, 2 * r), 0, 90 + i % 240);
          p.drawPath(path);
          break;
        }
        case StrokeWork::DashedEllipses:
          p.setPen(dashed);
          p.setBrush(qtColor(ColorRef(i * 2246822519u) & 0xFFFFFF));
          p.drawEllipse(s.x, s.y, s.w - 1, s.h - 1);
          break;
      }
    }
    p.end();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kStrokeShapes);
}
BENCHMARK_CAPTURE(BM_StrokesQPainter, wide_lines, StrokeWork::Lines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StrokesQPainter, wide_polylines, StrokeWork::Polylines)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StrokesQPainter, wide_frames, StrokeWork::Frames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StrokesQPainter, arcs, StrokeWork::Arcs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StrokesQPainter, dashed_ellipses, StrokeWork::DashedEllipses)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
