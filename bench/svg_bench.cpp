// Our SVG decoder (file to image entry: parse, render, rows) against librsvg in
// process (parse with rsvg_handle_new_from_data, render_document into a cleared
// cairo ARGB32 surface of the same size), on drawings made here: four icons and a
// plant drawing of about 1,200 elements; and two hostile drawings that ours refuses
// at the work limit (what they cost a renderer without one shows beside).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <cairo.h>
#include <librsvg/rsvg.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "draw/draw_context.h"
#include "draw/draw_image.h"
#include "draw/draw_pixel.h"
#include "imaging/svg_render.h"

namespace {

// Two fixed decimals keep the coordinates short: 97 becomes "97.00".
std::string num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// Sets a pixel width and height but no viewBox, so the body's coordinates are in pixels of a w by
// h picture.
std::string wrap(const std::string& body, int w, int h) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(w) + "' height='" + std::to_string(h) +
         "'>" + body + "</svg>";
}

// Built once, on the first call. The position in the list is the index the benchmarks take as
// their first argument: 0 to 3 are the icons, 4 is the plant, 5 and 6 are the hostile drawings. A
// new drawing put in the middle shifts kFirstHostile and the indexes in sizes().
const std::vector<std::string>& drawings() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> d;
    d.push_back(wrap("<rect x='4' y='4' width='40' height='40' fill='#3070b0'/><circle cx='24' cy='24' r='12' "
                     "fill='white'/><polygon points='18,16 34,24 18,32' fill='#3070b0'/>",
                     48, 48));
    d.push_back(wrap("<linearGradient id='g' x1='0%' y1='0%' x2='0%' y2='100%'><stop offset='0' "
                     "stop-color='#f0f0f0'/><stop offset='1' stop-color='#a0a0a0'/></linearGradient><rect x='2' "
                     "y='2' width='44' height='44' fill='url(#g)' stroke='#404040' stroke-width='3'/>"
                     "<path d='M12 24 L22 34 L36 14' fill='none' stroke='green' stroke-width='5'/>",
                     48, 48));
    d.push_back(wrap("<path d='M24 4 C 35 4 44 13 44 24 C 44 35 35 44 24 44 C 13 44 4 35 4 24 C 4 13 13 4 24 4 Z "
                     "M24 12 C 17 12 12 17 12 24 C 12 31 17 36 24 36 C 31 36 36 31 36 24 C 36 17 31 12 24 12 Z' "
                     "fill='#c03030' fill-rule='evenodd'/><path d='M20 18 Q 24 10 28 18 T 36 18' fill='none' "
                     "stroke='black' stroke-width='3'/>",
                     48, 48));
    std::string gauge = "<radialGradient id='r' gradientUnits='userSpaceOnUse' cx='24' cy='24' r='22'><stop "
                        "offset='0' stop-color='white'/><stop offset='1' stop-color='#8090a0'/></radialGradient>"
                        "<circle cx='24' cy='24' r='22' fill='url(#r)' stroke='#203040' stroke-width='3'/>";
    // Eleven ticks, 27 degrees apart, turn about the centre (24, 24): i = 0 gives -135, i = 5
    // stands upright at 0, and i = 10 gives 135.
    for (int i = 0; i <= 10; ++i)
      gauge += "<line x1='24' y1='5' x2='24' y2='9' stroke='black' stroke-width='3' transform='rotate(" +
               std::to_string(-135 + i * 27) + " 24 24)'/>";
    gauge += "<polygon points='23,24 25,24 24,8' fill='red' transform='rotate(40 24 24)'/>";
    d.push_back(wrap(gauge, 48, 48));

    // The plant: pipes, tanks, gauges, a trend line and a blob.
    std::string p = "<linearGradient id='tank' x1='0%' y1='0%' x2='100%' y2='0%'><stop offset='0' "
                    "stop-color='#607080'/><stop offset='0.5' stop-color='#e0e8f0'/><stop offset='1' "
                    "stop-color='#506070'/></linearGradient><radialGradient id='lamp' gradientUnits='userSpaceOnUse' "
                    "cx='0' cy='0' r='8'><stop offset='0' stop-color='#ffff80'/><stop offset='1' "
                    "stop-color='#806000'/></radialGradient>";
    // Counts the elements as they are added, gradients left out, so that the filler loop at the
    // end can bring the total to 1200.
    int elements = 0;
    for (int i = 0; i < 300; ++i, ++elements) {
      // The remainders scatter the pipes but give the same picture on every run. For i = 48, x is
      // 1776 + 40 = 1816 and y is 544 + 40 = 584; that pipe ends at x = 1976, beyond the 1920 wide
      // picture, so clipping is exercised too.
      double x = (i * 37) % 1800 + 40, y = (i * 53) % 1000 + 40;
      p += "<path d='M" + num(x) + " " + num(y) + " C " + num(x + 60) + " " + num(y - 40) + " " + num(x + 90) +
           " " + num(y + 70) + " " + num(x + 160) + " " + num(y + 20) + "' fill='none' stroke='#4070a0' "
           "stroke-width='6'/>";
    }
    for (int i = 0; i < 40; ++i, elements += 2) {
      // Ten columns 180 apart and four rows 250 apart. The last row starts at y = 830 and its
      // tanks end at 990, still inside the picture.
      double x = 60 + (i % 10) * 180, y = 80 + (i / 10) * 250;
      p += "<rect x='" + num(x) + "' y='" + num(y) + "' width='80' height='160' fill='url(#tank)' stroke='#303030' "
           "stroke-width='3'/><ellipse cx='" + num(x + 40) + "' cy='" + num(y) + "' rx='40' ry='12' fill='#8090a0'/>";
    }
    for (int g = 0; g < 20; ++g) {
      double cx = 100 + (g % 10) * 180, cy = 600 + (g / 10) * 300;
      // The lamp gradient is given in user space around (0, 0). Moving the whole group, instead of
      // giving each circle its own centre, is what puts the gradient in the middle of every lamp.
      p += "<g transform='translate(" + num(cx) + " " + num(cy) + ")'><circle r='40' fill='white' stroke='black' "
           "stroke-width='3'/><circle r='8' fill='url(#lamp)'/>";
      // The group and its two circles; with the 26 ticks below, each gauge adds 29 elements.
      elements += 3;
      // The angle is worked out in integers, multiplying first: t = 1 gives 270 / 25 = 10, so -125
      // degrees, and t = 25 gives exactly 135. Dividing first would lose the fraction on every
      // tick and end at 115.
      for (int t = 0; t < 26; ++t, ++elements)
        p += "<line x1='0' y1='-36' x2='0' y2='-28' stroke='black' stroke-width='3' transform='rotate(" +
             std::to_string(-135 + t * 270 / 25) + ")'/>";
      p += "</g>";
    }
    std::string points;
    // The trend line runs from x = 20 to about 1879, and its two sine waves keep y between 945 and
    // 1055.
    for (int i = 0; i < 2000; ++i)
      points += num(20 + i * 0.93) + "," + num(1000 + 40 * std::sin(i * 0.05) + 15 * std::sin(i * 0.31)) + " ";
    p += "<polyline points='" + points + "' fill='none' stroke='#c02020' stroke-width='3'/>";
    std::string blob = "M900 500";
    for (int i = 1; i <= 60; ++i) {
      // Sixty steps of 18 degrees make three turns. The radius swings between 60 and 180 and the
      // centre drifts right by one pixel a step, so the outline crosses itself and the even-odd
      // rule has overlaps to resolve.
      double a = i * 2 * 3.14159265 * 3 / 60, r = 120 + 60 * std::sin(i * 0.7);
      blob += " L" + num(900 + r * std::cos(a) + i) + " " + num(500 + r * std::sin(a));
    }
    p += "<path d='" + blob + " Z' fill='#40a040' fill-opacity='0.7' fill-rule='evenodd'/>";
    elements += 2;
    // At this point the count is 300 + 80 + 580 + 2 = 962, so 238 small rectangles fill it up to
    // 1200.
    for (; elements < 1200; ++elements)
      p += "<rect x='" + num((elements * 29) % 1880) + "' y='" + num((elements * 17) % 1050) +
           "' width='12' height='8' fill='#20a020'/>";
    d.push_back(wrap(p, 1920, 1080));
    // Two small files of more work than a picture may take: 1,500 translucent layers
    // each over the whole picture, and one path of 60,000 edges across it.
    std::string layers;
    // Starting at 100000 keeps the number at six digits, up to 101499, so each one reads as a
    // valid hex colour without padding.
    for (int i = 0; i < 1500; ++i)
      layers += "<rect width='1920' height='1080' fill='#" + std::to_string(100000 + i) + "' fill-opacity='0.5'/>";
    d.push_back(wrap(layers, 1920, 1080));
    std::string zigzag = "<path fill='red' d='M0 0";
    // Even points lie on the bottom row and odd ones on the top, so nearly every edge crosses the
    // full height and has to be considered on every row.
    for (int i = 0; i < 60000; ++i) zigzag += " L" + std::to_string((i * 37) % 1900) + (i % 2 != 0 ? " 0" : " 1079");
    d.push_back(wrap(zigzag + " Z'/>", 1920, 1080));
    return d;
  }();
  return all;
}

// Drawings from here on are hostile: ours refuses them at the work limit.
constexpr int kFirstHostile = 5;

void ensureBackBuffer() {
  static bool ready = false;
  if (ready) return;
  ready = true;
  // A full-HD drawing needs its ARGB window (8 MB) in the util heap: the
  // configuration's heap size for such pictures, also for the icons.
  CFG_ensureInitialised();
  // 1920 x 1080 x 4 is 8,294,400 bytes; 16384 KB is 16,777,216, which leaves room beside the
  // window for the decoder's other needs.
  cfg.mem_utils_kb = 16384;
  DrawContext& c = DRAW_ctx();
  c.bitsPerPixel = 32;
  c.bytesPerPixel = 4;
  c.displaySetupPending = 0;
  GW_DetectPixelFormat();
  c.width = 64;
  c.height = 64;
  GW_CreateVirtualHDC();
}

// The drawing as a file of this process's own: several benchmark runs may share /tmp.
std::string fileOf(int index) {
  // The caller removes the file when it is done with it.
  std::string name = "/tmp/svg_bench_" + std::to_string(getpid()) + "_" + std::to_string(index) + ".svg";
  FILE* f = std::fopen(name.c_str(), "wb");
  const std::string& text = drawings()[size_t(index)];
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return name;
}

// The arguments are drawing index, width and height. The file is written before the loop and
// removed after it, so neither is timed, while reading it through SVG_convertImage is.
void BM_SvgOurs(benchmark::State& state) {
  ensureBackBuffer();
  int index = int(state.range(0));
  auto w = int16_t(state.range(1)), h = int16_t(state.range(2));
  std::string name = fileOf(index);
  bool refused = false;
  for (auto _ : state) {
    ImageRequest request;
    request.name = name.c_str();
    request.w = w;
    request.h = h;
    // Any result but 0 counts as a refusal. That is an error for the ordinary drawings, but the
    // expected outcome from kFirstHostile on, where it goes into a counter instead.
    refused = SVG_convertImage(&request) != 0;
    if (refused && index < kFirstHostile) state.SkipWithError("convert failed");
    benchmark::DoNotOptimize(request.entry);
  }
  if (index >= kFirstHostile) state.counters["refused"] = refused ? 1 : 0;
  std::remove(name.c_str());
}

// Parses from memory, so unlike our decoder it has no file to open. Handle, surface and context
// are made anew in each pass, to pay for a whole conversion every time.
void BM_SvgLibrsvg(benchmark::State& state) {
  const std::string& text = drawings()[size_t(state.range(0))];
  int w = int(state.range(1)), h = int(state.range(2));
  for (auto _ : state) {
    RsvgHandle* handle =
        rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(text.data()), gsize(text.size()), nullptr);
    // Cairo hands out a new image surface already cleared to transparent, so no separate clearing
    // step is needed.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface);
    RsvgRectangle viewport{0, 0, double(w), double(h)};
    if (handle == nullptr || !rsvg_handle_render_document(handle, cr, &viewport, nullptr))
      state.SkipWithError("render failed");
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    // The context holds its own reference to the surface; the pixels are freed only when both are
    // released. Doing this in every pass keeps memory use level however many passes run.
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    if (handle != nullptr) g_object_unref(handle);
  }
}

// The floor under any decoder into an entry of this size: its bitmap and alpha
// mask taken from the C heap and written once.
void BM_SvgEntryFloor(benchmark::State& state) {
  // Five bytes a pixel, four for the bitmap and one for the mask: 1920 x 1080 comes to 10,368,000
  // bytes. The drawing index plays no part, so rows of equal size measure the same work.
  size_t pixels = size_t(state.range(1)) * size_t(state.range(2));
  for (auto _ : state) {
    auto* bitmap = static_cast<uint8_t*>(std::malloc(pixels * 4));
    auto* alpha = static_cast<uint8_t*>(std::malloc(pixels));
    std::memset(bitmap, 0, pixels * 4);
    std::memset(alpha, 0, pixels);
    // Makes the buffers count as used; otherwise the compiler could drop the writes, and the
    // allocations with them.
    benchmark::DoNotOptimize(bitmap);
    benchmark::DoNotOptimize(alpha);
    std::free(alpha);
    std::free(bitmap);
  }
}

// The 48 x 48 icons are scaled up to two square sizes; the plant is drawn once small and once at
// its own 1920 x 1080.
void sizes(benchmark::internal::Benchmark* b) {
  for (int i = 0; i < 4; ++i) {
    b->Args({i, 200, 200});
    b->Args({i, 1080, 1080});
  }
  b->Args({4, 200, 200});
  b->Args({4, 1920, 1080});
  b->Unit(benchmark::kMillisecond);
}

void hostile(benchmark::internal::Benchmark* b) {
  b->Args({kFirstHostile, 1920, 1080});
  b->Args({kFirstHostile + 1, 1920, 1080});
  // A fixed count of three, since a renderer that does the full work can be slow here and the
  // library would otherwise choose the number of passes itself.
  b->Unit(benchmark::kMillisecond)->Iterations(3);
}

}  // namespace

BENCHMARK(BM_SvgOurs)->Apply(sizes);
BENCHMARK(BM_SvgLibrsvg)->Apply(sizes);
BENCHMARK(BM_SvgEntryFloor)->Apply(sizes);
BENCHMARK(BM_SvgOurs)->Apply(hostile);
BENCHMARK(BM_SvgLibrsvg)->Apply(hostile);
