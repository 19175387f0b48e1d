// Pictures, gradients and shape lists at 1280 x 800, each beside plain
// QPainter on a QImage doing the same: 200 cached 64 x 64 pictures (plain,
// transparent colour, alpha mask), a rotated 400 x 300 picture, 400 x 300
// radial and linear gradients, 1000 shape-list shapes, and one draw from a
// cache of 1000 entries.
// Before Qt's headers: Qt defines "slots" as a keyword.
#include "draw/draw_shape_list.h"

#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <cstring>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/draw_gradient_fill.h"
#include "draw/draw_image_cache.h"
#include "draw/draw_pixel.h"
#include "draw/draw_prim.h"
#include "widgets/draw3d.h"

namespace {

// Times the program's own drawing calls beside QPainter loops of like size and position. The
// benchmarks of the program's side call freshPage, which rebuilds the draw context and installs a
// decoder that paints a pattern in place of reading a file; where a picture has to be in the
// cache, they draw it once ahead of the loop. The QPainter side needs just the application object
// and its own QImage. freshPage must come before a benchmark installs another decoder or draws,
// because it resets the draw state.
constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;
constexpr int kPictures = 200;

void ensureApplication() {
  if (QCoreApplication::instance() != nullptr) return;
  // A platform chosen in the environment is kept; otherwise offscreen lets the run do without a
  // display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QGuiApplication holds on to argc and argv, so they are static and declared ahead of app, which
  // makes them outlive it.
  static int argc = 1;
  static char name[] = "image_bench";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
}

// Pictures the stand-in decoder makes: a pattern of 64 x 64, white in its
// first column (the transparent colour), with an alpha mask for "a*" names.
int32_t makePicture(ImageRequest* r) {
  ImageEntry* e = GW_PrepareImage(r, 64, 64);
  if (e == nullptr || !GW_BeginImageDraw(e)) return -2;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) GW_SetPixel(x, y, x == 0 ? 0xFFFFFF : pgfx::rgb(uint8_t(x * 4), uint8_t(y * 4), 99));
  GW_EndImageDraw(e, 0);
  // The mask is made for names in 'a' alone. Its values wrap at 256, so i = 37 gives 259 - 256 =
  // 3, and the picture mixes all degrees of alpha.
  if (r->name[0] == 'a' && GW_AllocAlphaMask(e))
    for (int32_t i = 0; i < 64 * 64; ++i) e->pixels[size_t(i)] = uint8_t(i * 7);
  if (r->name[0] == 't') e->transparentColor = 0xFFFFFF;
  return 0;
}

void freshPage() {
  ensureApplication();
  std::memset(&cfg, 0, sizeof cfg);
  CFG_ensureInitialised();
  cfg.img_mem_max = 0xFFFFFFFFu;
  DRAW_reset();
  DrawContext& c = DRAW_ctx();
  c.bitsPerPixel = 32;
  c.bytesPerPixel = 4;
  c.displaySetupPending = 0;
  GW_DetectPixelFormat();
  c.width = kWidth;
  c.height = kHeight;
  GW_CreateVirtualHDC();
  IMG_decoders().bmp = makePicture;
  DRAW3D_registerHooks();
}

std::vector<std::string> names(char kind, int count) {
  std::vector<std::string> out;
  // The first letter steers makePicture and the ending matches the bmp decoder slot: names('t', 2)
  // gives t0.bmp and t1.bmp.
  for (int i = 0; i < count; ++i) out.push_back(std::string(1, kind) + std::to_string(i) + ".bmp");
  return out;
}

// kind: 'p' plain, 't' transparent colour, 'a' alpha mask.
void BM_CachedPictures(benchmark::State& state) {
  freshPage();
  const char kind = "pta"[state.range(0)];
  const std::vector<std::string> list = names(kind, kPictures);
  // One untimed draw of each name has it decoded, so the loop below measures drawing from the
  // cache.
  for (const std::string& n : list) DRAW_imageAt(n.c_str(), 0, 0, 64, 64, 0);
  for (auto _ : state) {
    // The positions scatter the pictures but keep them whole: x stays below 1280 - 64 = 1216, so
    // picture 19 wraps from 1273 to 57.
    for (int i = 0; i < kPictures; ++i)
      DRAW_imageAt(list[size_t(i)].c_str(), (i * 67) % (kWidth - 64), (i * 41) % (kHeight - 64), 64, 64, 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPictures);
  state.SetLabel(kind == 'p' ? "plain" : kind == 't' ? "transparent" : "alpha");
}
BENCHMARK(BM_CachedPictures)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime();

// QPainter's drawImage of the same pictures: RGB32, and premultiplied ARGB for alpha.
void BM_QPainterPictures(benchmark::State& state) {
  ensureApplication();
  QImage page(kWidth, kHeight, QImage::Format_RGB32);
  page.fill(Qt::white);
  const bool alpha = state.range(0) != 0;
  std::vector<QImage> pictures;
  for (int i = 0; i < kPictures; ++i) {
    QImage p(64, 64, alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) p.setPixel(x, y, qRgba(x * 4, y * 4, 99, alpha ? (y * 64 + x) * 7 % 256 : 255));
    pictures.push_back(p);
  }
  // The painter is declared after the page and so ends before the QImage is destroyed, as Qt
  // requires.
  QPainter painter(&page);
  for (auto _ : state) {
    for (int i = 0; i < kPictures; ++i)
      painter.drawImage(QPoint((i * 67) % (kWidth - 64), (i * 41) % (kHeight - 64)), pictures[size_t(i)]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kPictures);
  state.SetLabel(alpha ? "alpha" : "plain");
}
BENCHMARK(BM_QPainterPictures)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

int32_t makeLarge(ImageRequest* r) {
  ImageEntry* e = GW_PrepareImage(r, 400, 300);
  if (e == nullptr || !GW_BeginImageDraw(e)) return -2;
  for (int32_t y = 0; y < 300; y += 10) GW_FillRect(0, y, 400, 10, pgfx::rgb(uint8_t(y), 80, uint8_t(255 - y / 2)));
  GW_EndImageDraw(e, 0);
  return 0;
}

void BM_RotatedPicture(benchmark::State& state) {
  freshPage();
  IMG_decoders().bmp = makeLarge;
  // The turning point 600, 400 is the picture's centre, 400 + 200 and 250 + 150. This first draw
  // leaves the decoding outside the timing.
  DRAW_image("large.bmp", 400, 250, 400, 300, 0, 600, 400, 30.0);
  for (auto _ : state) {
    DRAW_image("large.bmp", 400, 250, 400, 300, 0, 600, 400, 30.0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RotatedPicture)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_QPainterRotatedPicture(benchmark::State& state) {
  ensureApplication();
  QImage page(kWidth, kHeight, QImage::Format_RGB32);
  QImage picture(400, 300, QImage::Format_RGB32);
  picture.fill(Qt::darkCyan);
  QPainter painter(&page);
  for (auto _ : state) {
    painter.save();
    // The origin moves to the turning point and the picture is drawn from minus half its size, so
    // it turns about its centre. Qt counts positive angles clockwise, hence -30 for the 30 degrees
    // given to DRAW_image. save and restore keep the turns from adding up over the rounds.
    painter.translate(600, 400);
    painter.rotate(-30.0);
    painter.drawImage(QPoint(-200, -150), picture);
    painter.restore();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_QPainterRotatedPicture)->Unit(benchmark::kMicrosecond)->UseRealTime();

// kind 0 linear at 30 degrees, 1 radial.
void BM_Gradient(benchmark::State& state) {
  freshPage();
  const uint8_t kind = state.range(0) == 0 ? GRADIENT_LINEAR : GRADIENT_RADIAL;
  const GradientSpec spec{kind, 40, 60, 0, 30, 255, 255, 0x2040F0, 0xF08010};
  for (auto _ : state) {
    DRAW_gradientRect(100, 100, 400, 300, &spec);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kind == GRADIENT_LINEAR ? "linear" : "radial");
}
BENCHMARK(BM_Gradient)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_QPainterGradient(benchmark::State& state) {
  ensureApplication();
  QImage page(kWidth, kHeight, QImage::Format_RGB32);
  QPainter painter(&page);
  // These are the colours 0x2040F0 and 0xF08010 of BM_Gradient, where red is the low byte.
  const QColor s(0xF0, 0x40, 0x20), e(0x10, 0x80, 0xF0);
  QBrush brush;
  if (state.range(0) == 0) {
    // 0.866 and 0.5 are the cosine and sine of 30 degrees, which puts the end at about 446, 250.
    QLinearGradient g(QPointF(100, 100), QPointF(100 + 400 * 0.866, 100 + 300 * 0.5));
    g.setColorAt(0, s);
    g.setColorAt(1, e);
    brush = QBrush(g);
  } else {
    // The centre lies at 40 and 60 percent of the rectangle, 160 of 400 and 180 of 300, the
    // figures in the spec of BM_Gradient. The farthest corner, 240 across and 180 up, is 300 away,
    // so the radius of 330 reaches past the whole rectangle.
    QRadialGradient g(QPointF(100 + 160, 100 + 180), 330);
    g.setColorAt(0, s);
    g.setColorAt(1, e);
    brush = QBrush(g);
  }
  for (auto _ : state) {
    painter.fillRect(QRect(100, 100, 400, 300), brush);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(state.range(0) == 0 ? "linear" : "radial");
}
BENCHMARK(BM_QPainterGradient)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->UseRealTime();

// 1000 shapes: rectangles, lines and ellipses in pixels across the page.
struct ShapeCall {
  std::string shape;
  std::vector<std::string> texts;
  std::vector<ValueSource> params;
  ActionRecord record{};
};

std::vector<ShapeCall> shapeCalls() {
  // The vector gets its full size at once: each record points into the texts and params of its own
  // element. Growing the vector would move the elements and could leave those pointers stale,
  // above all for short strings kept inside the string object.
  std::vector<ShapeCall> calls(1000);
  for (int i = 0; i < 1000; ++i) {
    ShapeCall& c = calls[size_t(i)];
    // For i = 40 this gives x = 1480 - 1200 = 280 and y = 2120 - 1480 = 640, a line to 330, 670.
    // The limits 1200 and 740 leave room for the largest shape inside the page.
    const int x = (i * 37) % 1200, y = (i * 53) % 740;
    const std::string px = "px";
    switch (i % 3) {
      case 0:
        c.shape = "Rect";
        c.texts = {std::to_string(x) + px, std::to_string(y) + px, "40px", "25px", "", "#2060C0"};
        break;
      case 1:
        c.shape = "Line";
        c.texts = {std::to_string(x) + px, std::to_string(y) + px, std::to_string(x + 50) + px,
                   std::to_string(y + 30) + px, "#C02020", "", "2"};
        break;
      default:
        c.shape = "Ellipse";
        c.texts = {std::to_string(x + 20) + px, std::to_string(y + 20) + px, "18px", "12px", "#20A040"};
        break;
    }
    for (std::string& t : c.texts) c.params.push_back(ValueSource{0, VK_STRING, {t.data()}});
    c.record.trigger = TRIG_REPAINT;
    c.record.code = 52;
    c.record.nParams = uint16_t(c.params.size());
    // Taken after the loop has filled params, since a push_back can move the array.
    c.record.params = c.params.data();
  }
  return calls;
}

void BM_ShapeList1000(benchmark::State& state) {
  freshPage();
  std::vector<ShapeCall> calls = shapeCalls();
  for (auto _ : state) {
    for (const ShapeCall& c : calls) Draw_runShapeList(c.shape.c_str(), &c.record, 255, 0, 0, kWidth, kHeight);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_ShapeList1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_QPainterShapes1000(benchmark::State& state) {
  ensureApplication();
  QImage page(kWidth, kHeight, QImage::Format_RGB32);
  QPainter painter(&page);
  painter.setRenderHint(QPainter::Antialiasing, false);
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) {
      const int x = (i * 37) % 1200, y = (i * 53) % 740;
      switch (i % 3) {
        case 0:
          painter.fillRect(QRect(x, y, 40, 25), QColor(0x20, 0x60, 0xC0));
          break;
        case 1:
          painter.setPen(QPen(QColor(0xC0, 0x20, 0x20), 2));
          painter.drawLine(x, y, x + 50, y + 30);
          break;
        default:
          painter.setPen(Qt::NoPen);
          painter.setBrush(QColor(0x20, 0xA0, 0x40));
          // The shape list is given a centre and two radii, Qt the box around them: x + 20 - 18 =
          // x + 2 and y + 20 - 12 = y + 8, 36 by 24.
          painter.drawEllipse(QRect(x + 2, y + 8, 36, 24));
          break;
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_QPainterShapes1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// One draw of the oldest of 1000 cached pictures: the look-up walks them all.
void BM_DrawFrom1000EntryCache(benchmark::State& state) {
  freshPage();
  const std::vector<std::string> list = names('p', 1000);
  for (const std::string& n : list) DRAW_imageAt(n.c_str(), 0, 0, 64, 64, 0);
  for (auto _ : state) {
    DRAW_imageAt(list.front().c_str(), 100, 100, 64, 64, 0);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DrawFrom1000EntryCache)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
