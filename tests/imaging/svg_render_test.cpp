// SVG files into image entries: pixels, alphas, gradients, failures, the size
// query, and drawings compared with rsvg-convert composited on white.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/trace.h"
#include "imaging/svg_doc.h"
#include "imaging/svg_render.h"
#include "imaging_fixture.h"

using namespace imgtest;

namespace {

class SvgRender : public DecoderFixture {
 protected:
  // Writes the drawing and converts it at w x h.
  int32_t load(const std::string& svg, int32_t w, int32_t h, ImageRequest& request, const char* name = "t.svg") {
    lvtest::writeFile(path(name), svg);
    file_ = path(name);
    request.name = file_.c_str();
    request.w = int16_t(w);
    request.h = int16_t(h);
    return SVG_convertImage(&request);
  }
  Picture render(const std::string& svg, int32_t w, int32_t h) {
    ImageRequest request;
    EXPECT_EQ(load(svg, w, h, request), 0) << svg;
    if (request.entry == nullptr) return {};
    return entryPicture(*request.entry);
  }
  // Converts a 60 x 60 drawing behind a comment of `padding` spaces: the
  // padding moves the point where a small util heap runs out.
  int32_t convertPadded(const std::string& body, int32_t padding, ImageRequest& request);
  // The shortest padding whose conversion fails.
  int32_t firstFailingPadding(const std::string& body) {
    int32_t fits = 0, fails = 1 << 20;
    while (fails - fits > 1) {
      int32_t mid = (fits + fails) / 2;
      ImageRequest request;
      (convertPadded(body, mid, request) == 0 ? fits : fails) = mid;
    }
    return fails;
  }
  // The many-fills drawing converted at 97 x 83, `bandRows` rows at a time.
  Picture manyFillsInBands(int32_t bandRows);
  std::string file_;
};

std::string svg(int w, int h, const std::string& body) {
  return "<svg xmlns='http://www.w3.org/2000/svg' width='" + std::to_string(w) + "' height='" + std::to_string(h) +
         "'>" + body + "</svg>";
}

int32_t SvgRender::convertPadded(const std::string& body, int32_t padding, ImageRequest& request) {
  return load(svg(60, 60, "<!--" + std::string(size_t(padding), ' ') + "-->" + body), 60, 60, request, "padded.svg");
}

TEST_F(SvgRender, OpaqueRectCoveringThePictureIsRedEverywhere) {
  Picture p = render(svg(10, 8, "<rect width='10' height='8' fill='red'/>"), 10, 8);
  ASSERT_EQ(p.width, 10);
  for (Rgba px : p.pixels) ASSERT_EQ(px, rgba(255, 0, 0, 255));
}

TEST_F(SvgRender, PixelsOutsideShapesAreTransparentBlack) {
  Picture p = render(svg(10, 10, "<rect x='5' width='5' height='10' fill='#0000ff'/>"), 10, 10);
  EXPECT_EQ(p.at(1, 5), rgba(0, 0, 0, 0));
  EXPECT_EQ(p.at(8, 5), rgba(0, 0, 255, 255));
}

TEST_F(SvgRender, DrawingScalesToTheRequestedSize) {
  Picture p = render(svg(10, 10, "<rect width='5' height='5' fill='lime'/>"), 40, 20);
  ASSERT_EQ(p.width, 40);
  EXPECT_EQ(p.at(18, 8), rgba(0, 255, 0, 255));
  EXPECT_EQ(p.at(22, 8) >> 24, 0u);
}

TEST_F(SvgRender, StrokeWithoutFillHasSquareEnds) {
  Picture p = render(svg(40, 20, "<path d='M10 10 L30 10' fill='none' stroke='black' stroke-width='6'/>"), 40, 20);
  EXPECT_EQ(p.at(20, 10), rgba(0, 0, 0, 255));
  EXPECT_EQ(p.at(8, 10) >> 24, 255u);  // half the width beyond the end point
  EXPECT_EQ(p.at(31, 10) >> 24, 255u);
  EXPECT_EQ(p.at(20, 15) >> 24, 0u);
  EXPECT_EQ(p.at(5, 10) >> 24, 0u);
}

TEST_F(SvgRender, LinearGradientAlongYGivesEachRowOneColour) {
  Picture p = render(svg(20, 20,
                         "<linearGradient id='g' x1='0%' y1='0%' x2='0%' y2='100%'><stop offset='0.25' "
                         "stop-color='#ff0000'/><stop offset='1' stop-color='#0000ff'/></linearGradient>"
                         "<rect width='20' height='20' fill='url(#g)'/>"),
                     20, 20);
  for (int y = 0; y < 20; ++y)
    for (int x = 1; x < 20; ++x) ASSERT_EQ(p.at(x, y), p.at(0, y)) << x << "," << y;
  EXPECT_EQ(p.at(0, 2), rgba(255, 0, 0, 255));  // before the first stop: exactly its colour
  EXPECT_GT(p.at(0, 19) & 0xFF, 200u);
  EXPECT_LT(p.at(0, 12) & 0xFF, p.at(0, 16) & 0xFF);
}

TEST_F(SvgRender, DegenerateGradientsPaintTheLastStop) {
  const char* stops = "<stop offset='0' stop-color='#ff0000'/><stop offset='1' stop-color='#00ff00'/>";
  const std::string cases[] = {
      std::string("<linearGradient id='g' x1='50%' x2='50%'>") + stops + "</linearGradient>",
      std::string("<radialGradient id='g' r='0'>") + stops + "</radialGradient>",
      std::string("<linearGradient id='g' gradientTransform='scale(0)'>") + stops + "</linearGradient>",
  };
  for (const auto& g : cases) {
    Picture p = render(svg(10, 10, g + "<rect width='10' height='10' fill='url(#g)'/>"), 10, 10);
    for (Rgba px : p.pixels) ASSERT_EQ(px, rgba(0, 255, 0, 255)) << g;
  }
}

TEST_F(SvgRender, RadialFocusOutsideTheCircleStaysFinite) {
  Picture p = render(svg(20, 20,
                         "<radialGradient id='g' fx='150%' fy='-20%'><stop offset='0' stop-color='#ff0000'/>"
                         "<stop offset='1' stop-color='#0000ff'/></radialGradient>"
                         "<rect width='20' height='20' fill='url(#g)'/>"),
                     20, 20);
  for (Rgba px : p.pixels) {
    ASSERT_GE(px >> 24, 254u);  // interpolated channels are truncated
    ASSERT_EQ((px >> 8) & 0xFF, 0u);
    // a mix of the two stops (each channel truncated)
    ASSERT_GE(((px >> 16) & 0xFF) + (px & 0xFF), 253u) << std::hex << px;
  }
}

TEST_F(SvgRender, FillOpacityLowersTheMask) {
  Picture p = render(svg(4, 4, "<rect width='4' height='4' fill='blue' fill-opacity='0.5'/>"), 4, 4);
  EXPECT_EQ(p.at(2, 2), rgba(0, 0, 255, 127));
}

TEST_F(SvgRender, HugeAndNonFiniteGeometryIsClampedAndDrawn) {
  const char* bodies[] = {
      "<rect width='1e30' height='1e30' fill='red'/>",
      "<rect x='-99999999' width='199999999' height='10' fill='red'/>",
      "<path d='M0 0 L1e38 5 L0 10 Z' fill='red' stroke='red' stroke-width='1e20'/>",
      "<circle cx='5' cy='5' r='1e25' fill='red'/>",
      "<rect width='10' height='10' fill='red' transform='scale(1e38) scale(1e38)'/>",
  };
  for (const char* b : bodies) {
    ImageRequest request;
    EXPECT_EQ(load(svg(10, 10, b), 10, 10, request), 0) << b;
    ASSERT_NE(request.entry, nullptr);
    EXPECT_TRUE(request.entry->pixels) << b;
  }
}

TEST_F(SvgRender, FailuresReturnTheirCodes) {
  ImageRequest empty;
  EXPECT_EQ(load("", 10, 10, empty), -1);
  ImageRequest missing;
  missing.name = "/nonexistent/x.svg";
  missing.w = missing.h = 10;
  EXPECT_EQ(SVG_convertImage(&missing), -1);
  EXPECT_EQ(logText().find("SVG:"), std::string::npos);

  // A drawing that does not parse is not a want of memory.
  const std::string bad[] = {"<html/>", svg(10, 10, "<circle/>")};
  for (const std::string& b : bad) {
    ImageRequest request;
    EXPECT_EQ(load(b, 10, 10, request), 1) << b;
  }
  EXPECT_NE(logText().find("SVG: Failed to convert image"), std::string::npos);
  EXPECT_EQ(logText().find("SVG: Not enough memory"), std::string::npos);
}

// The drawing's own trace (debug level 3 with its trace bit) writes an excerpt of the
// text, never the whole file: a drawing of megabytes used to fill the log's budget.
TEST_F(SvgRender, TheTraceOfALargeDrawingWritesAnExcerpt) {
  const int32_t savedLevel = cfg.debug_level;
  cfg.debug_level = 3;
  const uint32_t savedTrace = traceFlags.exchange(0x8000);
  ImageRequest request;
  EXPECT_EQ(load(svg(10, 10, "<!--" + std::string(200000, 'x') + "--><rect width='10' height='10' fill='red'/>"), 10,
                 10, request),
            0);
  traceFlags = savedTrace;
  cfg.debug_level = savedLevel;
  const std::string log = logText();
  EXPECT_NE(log.find("SVG [<svg"), std::string::npos) << log.substr(0, 400);
  EXPECT_LT(log.size(), 10000u) << "the drawing's text was written whole";
}

// A stroke's pen and outline are given back once drawn: 2,200 outlined rectangles
// (a drawing of a plain 1024 x 768 panel page) filled the util heap's block table and
// were refused as "not enough memory". A drawing of so many shapes that their
// records alone fill the table stops as at an exhausted heap, with one line each
// that names the cause. It used to draw on with a line for every block past the
// table, thousands a draw, until the log stopped.
TEST_F(SvgRender, AFullBlockTableStopsTheDrawingWithOneLine) {
  struct Case {
    int shapes;
    const char* fill;
    int32_t result;
    size_t linesSoFar;  // the log holds every case's
  } const cases[] = {{1000, "none", 0, 0}, {2200, "none", 0, 0}, {3000, "blue", 0, 0},
                     {4000, "none", 0, 0}, {5000, "none", 1, 1}, {8000, "blue", 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shapes);
    std::string body;
    for (int i = 0; i < c.shapes; ++i)
      body += "<rect x='" + std::to_string(i % 190) + "' y='" + std::to_string((i / 190) % 190) +
              "' width='8' height='8' fill='" + c.fill + "' stroke='red'/>";
    ImageRequest request;
    EXPECT_EQ(load(svg(200, 200, body), 200, 200, request, "shapes.svg"), c.result);
    LOG_close();
    const std::string log = logText();
    EXPECT_EQ(lvtest::timesLogged(log, "Too many pointers allocated in util heap\n"), c.linesSoFar);
    EXPECT_EQ(lvtest::timesLogged(log, "SVG: Too many shapes to convert image"), c.linesSoFar);
    EXPECT_EQ(log.find("SVG: Not enough memory"), std::string::npos);
  }
  EXPECT_EQ(cfg.debug_level, 1);
}

// A drawing may cost 32 times its pixels (at least 32 Mi): a thousand translucent
// shapes each covering the picture, or one path of thousands of edges across it, are
// refused with a line before they are drawn. They took seconds of the page run.
TEST_F(SvgRender, ADrawingOfMoreWorkThanAPictureMayTakeIsRefusedWithALine) {
  std::string fills, zigzag = "<path fill='red' d='M0 0";
  for (int i = 0; i < 1500; ++i)
    fills += "<rect width='200' height='200' fill='#" + std::to_string(100000 + i) + "' fill-opacity='0.5'/>";
  for (int i = 0; i < 20000; ++i) zigzag += " L" + std::to_string((i * 37) % 200) + (i % 2 != 0 ? " 0" : " 199");
  zigzag += " Z'/>";
  struct Case {
    const char* name;
    std::string body;
    const char* shapes;  // what the refusal says of the shapes; null: drawn
  } const cases[] = {
      {"a few layers", "<rect width='200' height='200' fill='red'/><circle cx='100' cy='100' r='90' fill='blue'/>",
       nullptr},
      {"1,500 layers over the picture", fills, " of 1500 shapes: more work than a picture may take\n"},
      {"a path of 20,000 edges across it", zigzag, " 1 of 1 shapes: more work than a picture may take\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = logText().size();
    ImageRequest request;
    EXPECT_EQ(load(svg(200, 200, c.body), 200, 200, request, "work.svg"), c.shapes != nullptr ? 1 : 0);
    const std::string lines = logText().substr(before);
    const size_t refusal = lines.find("SVG: 200 x 200 picture refused after ");
    EXPECT_EQ(refusal != std::string::npos, c.shapes != nullptr) << lines;
    if (c.shapes != nullptr) {
      EXPECT_NE(lines.find(c.shapes, refusal), std::string::npos) << lines;
    }
  }
}

// Where the util heap runs out while the shapes are drawn, the conversion
// fails: up to the first padding of the file that fails, every conversion has
// all its shapes. Paths grow (a long polyline, the strokes' outlines) until
// late, so near the limit it is their growth that runs out first.
TEST_F(SvgRender, AHeapRunningOutNeverLosesShapesQuietly) {
  std::string points;
  for (int i = 0; i < 300; ++i)
    points += std::to_string(5 + (i * 7) % 50) + "," + std::to_string(5 + (i * 13) % 50) + " ";
  const std::string body = "<polyline points='" + points + "' fill='none' stroke='blue' stroke-width='3'/>"
                           "<circle cx='30' cy='30' r='20' fill='red' stroke='green' stroke-width='4'/>";
  const Picture whole = render(svg(60, 60, body), 60, 60);
  const uint32_t kept = cfg.mem_utils_kb;
  cfg.mem_utils_kb = 1024;
  MU_resetAll();
  const int32_t fails = firstFailingPadding(body);
  for (int32_t padding = std::max(0, fails - 8000); padding < fails; padding += 16) {
    ImageRequest request;
    ASSERT_EQ(convertPadded(body, padding, request), 0) << padding;
    ASSERT_TRUE(entryPicture(*request.entry) == whole) << padding;
  }
  cfg.mem_utils_kb = kept;
  MU_resetAll();
}

// Each conversion starts from an empty window and writes every pixel of its
// entry: nothing of an earlier drawing shows through, whether the entry or
// only the util heap is shared with it.
TEST_F(SvgRender, NothingOfAnEarlierConversionShows) {
  const std::string red = svg(20, 20, "<rect width='20' height='20' fill='red'/>");
  const std::string glass = svg(20, 20, "<rect x='5' y='5' width='10' height='10' fill='blue' fill-opacity='0.5'/>");
  const Picture alone = render(glass, 20, 20);
  ASSERT_EQ(alone.width, 20);
  ASSERT_EQ(alone.at(0, 0), rgba(0, 0, 0, 0));

  render(red, 20, 20);
  EXPECT_EQ(render(glass, 20, 20), alone) << firstDifference(render(glass, 20, 20), alone);

  ImageRequest first;
  ASSERT_EQ(load(red, 20, 20, first), 0);
  ImageRequest again;
  again.entry = first.entry;
  ASSERT_EQ(load(glass, 20, 20, again, "g.svg"), 0);
  Picture reused = entryPicture(*first.entry);
  EXPECT_EQ(reused, alone) << firstDifference(reused, alone);
}

// The gradient ids of one drawing are gone in the next: a reference to an id
// only an earlier drawing (or many earlier ids) defined paints nothing, and a
// drawing that defines it again finds its own gradient.
TEST_F(SvgRender, GradientIdsOfAnEarlierConversionAreGone) {
  auto gradients = [](int count, const char* colour) {
    std::string defs;
    for (int i = 0; i < count; ++i)
      defs += "<linearGradient id='g" + std::to_string(i) + "'><stop offset='0' stop-color='" + colour +
              "'/><stop offset='1' stop-color='" + colour + "'/></linearGradient>";
    return defs;
  };
  const std::string user = "<rect width='10' height='10' fill='url(#g0)'/>";
  const std::string orphan = svg(10, 10, user);
  const Picture nothing = render(orphan, 10, 10);
  ASSERT_EQ(nothing.width, 10);
  ASSERT_EQ(nothing.at(5, 5), rgba(0, 0, 0, 0));
  for (int count : {1, 40}) {
    ASSERT_EQ(render(svg(10, 10, gradients(count, "red") + user), 10, 10).at(5, 5), rgba(255, 0, 0, 255)) << count;
    EXPECT_EQ(render(orphan, 10, 10), nothing) << count;
    EXPECT_EQ(render(svg(10, 10, gradients(count, "blue") + user), 10, 10).at(5, 5), rgba(0, 0, 255, 255)) << count;
  }
}

// A reused entry's bitmap holds the earlier picture where a conversion has not
// drawn yet: wide and narrow shapes apart on one row (the columns between
// them), translucent and antialiased pixels over what was there, gradient rows
// partly translucent, at several band heights, must show the same picture
// whatever was there before (two earlier pictures, opaque and translucent),
// and the picture a fresh entry shows.
TEST_F(SvgRender, AReusedEntryShowsOnlyTheNewPicture) {
  const std::string earlier[] = {
      svg(200, 47,
          "<linearGradient id='e' gradientUnits='userSpaceOnUse' x1='0' y1='0' x2='200' y2='47'><stop offset='0' "
          "stop-color='#f00'/><stop offset='1' stop-color='#0f8'/></linearGradient><rect width='200' height='47' "
          "fill='url(#e)'/>"),
      svg(200, 47, "<rect width='200' height='47' fill='#00f' fill-opacity='0.25'/>")};
  const std::vector<std::string> drawings = {
      svg(200, 47,
          "<rect x='70' y='0' width='55' height='47' fill='#68a'/><rect x='2' y='3' width='55' height='30' "
          "fill='#246'/><rect x='60' y='3' width='9' height='30' fill='#468'/><rect x='140' y='8' width='58' "
          "height='9' fill='#8ac'/><rect x='160' y='30' width='30' height='9' fill='#8ca'/>"
          "<rect x='30' y='10' width='90' height='9' fill='#0f0' fill-opacity='0.5'/>"
          "<rect x='0' y='20' width='200' height='5' fill='#00f' fill-opacity='0.3'/>"),
      svg(200, 47,
          "<circle cx='50' cy='10' r='6.3' fill='#a50'/><circle cx='8' cy='40' r='4.7' fill='#05a'/>"
          "<polygon points='30,2 33,45 27,45' fill='#333'/>"
          "<path d='M5 5 L56 41' stroke='#c0c' stroke-width='1.5'/>"),
      svg(200, 47,
          "<linearGradient id='g' x1='0' y1='0' x2='1' y2='0'><stop offset='0' stop-color='#f00' "
          "stop-opacity='0.2'/><stop offset='0.5' stop-color='#ff0'/><stop offset='1' stop-color='#00f' "
          "stop-opacity='0.7'/></linearGradient><radialGradient id='r'><stop offset='0' stop-color='#fff'/>"
          "<stop offset='1' stop-color='#080'/></radialGradient>"
          "<rect x='4.5' y='6.5' width='90' height='20' fill='url(#g)'/>"
          "<ellipse cx='44' cy='31' rx='14' ry='11' fill='url(#r)'/>"
          "<rect x='10' y='36' width='6' height='9' fill='url(#g)'/>"),
  };
  for (int e = 0; e < 2; ++e) lvtest::writeFile(path("earlier" + std::to_string(e) + ".svg"), earlier[e]);
  auto convertAfter = [&](int e, int32_t bandRows) {
    const std::string earlierFile = path("earlier" + std::to_string(e) + ".svg");
    ImageRequest first;
    first.name = earlierFile.c_str();
    first.w = 200;
    first.h = 47;
    EXPECT_EQ(SVG_convertImage(&first), 0);
    ImageRequest again;
    again.entry = first.entry;
    again.name = file_.c_str();
    again.w = 200;
    again.h = 47;
    EXPECT_EQ(SVG_convertImageInBands(&again, bandRows), 0);
    return first.entry == nullptr ? Picture{} : entryPicture(*first.entry);
  };
  for (size_t d = 0; d < drawings.size(); ++d) {
    const Picture fresh = render(drawings[d], 200, 47);
    ASSERT_EQ(fresh.width, 200);
    lvtest::writeFile(path("later.svg"), drawings[d]);
    file_ = path("later.svg");
    for (int32_t bandRows : {1, 7, 47}) {
      const Picture overOpaque = convertAfter(0, bandRows), overTranslucent = convertAfter(1, bandRows);
      EXPECT_EQ(overOpaque, overTranslucent)
          << "drawing " << d << ", " << bandRows << " rows: " << firstDifference(overOpaque, overTranslucent);
      EXPECT_EQ(overOpaque, fresh) << "drawing " << d << ", " << bandRows << " rows: "
                                   << firstDifference(overOpaque, fresh);
    }
  }
}

// Rows go to the entry in blocks of 32, 16 and single pixels: a gradient fixed
// in pixels gives every width the same colours and alphas, column by column.
TEST_F(SvgRender, EveryRowLengthKeepsColumnsInPlace) {
  auto drawing = [](int w) {
    return svg(w, 2,
               "<linearGradient id='g' gradientUnits='userSpaceOnUse' x1='0' y1='0' x2='70' y2='0'>"
               "<stop offset='0' stop-color='#ff0000' stop-opacity='0.1'/><stop offset='1' stop-color='#00ff80'/>"
               "</linearGradient><rect width='" + std::to_string(w) + "' height='2' fill='url(#g)'/>");
  };
  const Picture widest = render(drawing(70), 70, 2);
  ASSERT_EQ(widest.width, 70);
  ASSERT_NE(widest.at(3, 1), widest.at(40, 1));
  for (int w = 1; w < 70; ++w) {
    const Picture p = render(drawing(w), w, 2);
    ASSERT_EQ(p.width, w);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < w; ++x) ASSERT_EQ(p.at(x, y), widest.at(x, y)) << "width " << w << " at " << x << ", " << y;
  }
}

// A util heap that runs out after the entry is made: no row was written, so
// every row is blank (black, alpha 0), never a colour or an alpha left from the
// masks or an earlier picture. The drawing's length moves the
// point where the heap runs out; the shortest that fails runs out last.
TEST_F(SvgRender, RowsNeverWrittenAreBlank) {
  const uint32_t kept = cfg.mem_utils_kb;
  cfg.mem_utils_kb = 1024;
  MU_resetAll();
  const std::string red = "<rect width='60' height='60' fill='red'/>";
  ImageRequest failed;
  int32_t rc = convertPadded(red, firstFailingPadding(red), failed);
  cfg.mem_utils_kb = kept;
  ASSERT_EQ(rc, 1);
  EXPECT_NE(logText().find("SVG: Not enough memory to convert image"), std::string::npos);
  ASSERT_TRUE(failed.entry != nullptr && failed.entry->bitmap);
  Picture p = entryPicture(*failed.entry);
  ASSERT_EQ(p.width, 60);
  for (int32_t y = 0; y < p.height; ++y)
    for (int32_t x = 0; x < p.width; ++x) ASSERT_EQ(p.at(x, y), rgba(0, 0, 0, 0)) << x << "," << y;
}

// Many fills crossing each other and the band ends: gradients in three
// directions and a radial one, translucent and even-odd fills, strokes, shapes
// reaching outside.
std::string manyFills() {
  return svg(
      97, 83,
      "<defs><linearGradient id='across' x1='0' y1='0' x2='1' y2='0'><stop offset='0' stop-color='#f00'/>"
      "<stop offset='0.4' stop-color='#0f0' stop-opacity='0.5'/><stop offset='1' stop-color='#00f'/>"
      "</linearGradient>"
      "<linearGradient id='down' x1='0' y1='0' x2='0' y2='1'><stop offset='0.1' stop-color='#ff0'/>"
      "<stop offset='0.5' stop-color='#0ff'/><stop offset='0.9' stop-color='#f0f' stop-opacity='0.3'/>"
      "</linearGradient>"
      "<linearGradient id='slant' x1='0' y1='1' x2='1' y2='0'><stop offset='0' stop-color='#123'/>"
      "<stop offset='1' stop-color='#fed'/></linearGradient>"
      "<radialGradient id='ring' cx='0.5' cy='0.5' r='0.5' fx='0.9' fy='0.2'><stop offset='0' stop-color='#fff'/>"
      "<stop offset='0.7' stop-color='#08f'/><stop offset='1' stop-color='#800' stop-opacity='0.6'/>"
      "</radialGradient></defs>"
      "<rect x='-15' y='3' width='70' height='50' fill='url(#across)'/>"
      "<ellipse cx='60' cy='45' rx='30' ry='38' fill='url(#down)' fill-opacity='0.8'/>"
      "<rect x='70' y='-9' width='11' height='100' fill='url(#down)'/>"
      "<circle cx='30' cy='60' r='28' fill='url(#ring)'/>"
      "<polygon points='48,2 60,78 20,20 80,20 35,78' fill='url(#slant)' fill-rule='evenodd'/>"
      "<polygon points='10,10 90,70 90,10 10,70' fill='#0a0' fill-opacity='0.5' fill-rule='evenodd'/>"
      "<polyline points='0,80 20,5 40,75 60,8 99,60' fill='none' stroke='#000' stroke-width='3'/>"
      "<path d='M5 40 C30 -20 70 120 95 30' fill='none' stroke='#c60' stroke-opacity='0.7' stroke-width='6'/>"
      "<rect x='40' y='70' width='80' height='40' fill='#369' stroke='#fff' stroke-width='2'/>"
      "<rect x='3' y='41' width='90' height='1' fill='#f80'/>"
      "<circle cx='90' cy='5' r='12' fill='#abc' fill-opacity='0.4'/>");
}

Picture SvgRender::manyFillsInBands(int32_t bandRows) {
  lvtest::writeFile(path("bands.svg"), manyFills());
  file_ = path("bands.svg");
  ImageRequest request;
  request.name = file_.c_str();
  request.w = 97;
  request.h = 83;
  EXPECT_EQ(SVG_convertImageInBands(&request, bandRows), 0) << bandRows;
  return request.entry == nullptr ? Picture{} : entryPicture(*request.entry);
}

// Drawn a band of rows at a time, a drawing of many fills crossing the band
// ends gives the same colours and alphas at every band height: each pixel gets
// the same composites in the same order, and each gradient its spans.
TEST_F(SvgRender, EveryBandHeightDrawsTheSamePicture) {
  const std::string drawing = manyFills();
  const Picture whole = manyFillsInBands(83);
  ASSERT_EQ(whole.width, 97);
  int32_t shown = 0;  // pixels neither blank nor opaque: edges and translucent paints
  for (Rgba px : whole.pixels) shown += (px >> 24) != 0 && (px >> 24) != 255;
  EXPECT_GT(shown, 500);
  for (int32_t rows : {1, 2, 7, 13, 40, 82, 500}) {
    const Picture banded = manyFillsInBands(rows);
    EXPECT_EQ(banded, whole) << rows << " rows: " << firstDifference(banded, whole);
  }
  ImageRequest request;
  EXPECT_EQ(load(drawing, 97, 83, request, "bands.svg"), 0);
  ASSERT_NE(request.entry, nullptr);
  EXPECT_EQ(entryPicture(*request.entry), whole);
}

// On a 16-bit screen the bands are drawn into a window and written to the
// entry row by row: the alphas of a 32-bit picture, its colours to within a
// step of the 16-bit channels, and the same picture at every band height.
TEST_F(SvgRender, SixteenBitPicturesMatchThirtyTwoBitOnes) {
  const Picture deep = manyFillsInBands(83);
  ASSERT_EQ(deep.width, 97);
  makeBuffer(8, 8, 16);
  const Picture shallow = manyFillsInBands(83);
  ASSERT_EQ(shallow.width, 97);
  for (int32_t y = 0; y < 83; ++y)
    for (int32_t x = 0; x < 97; ++x) {
      const Rgba a = deep.at(x, y), b = shallow.at(x, y);
      ASSERT_EQ(a >> 24, b >> 24) << "alpha at " << x << "," << y;
      for (int shift : {0, 8, 16})
        ASSERT_LE(std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)), 8) << "colour at " << x << "," << y;
    }
  for (int32_t rows : {1, 7, 40}) {
    const Picture banded = manyFillsInBands(rows);
    EXPECT_EQ(banded, shallow) << rows << " rows: " << firstDifference(banded, shallow);
  }
}

TEST_F(SvgRender, SizeQueryReadsTheRootSize) {
  lvtest::writeFile(path("s.svg"), "<svg width='120' height='1in'/>");
  int16_t w = 0, h = 0;
  EXPECT_EQ(SVG_getImageSize(path("s.svg").c_str(), &w, &h), 1);
  EXPECT_EQ(w, 120);
  EXPECT_EQ(h, 90);
  lvtest::writeFile(path("n.svg"), "<html/>");
  EXPECT_EQ(SVG_getImageSize(path("n.svg").c_str(), &w, &h), 0);
  EXPECT_EQ(SVG_getImageSize(path("none.svg").c_str(), &w, &h), 0);
}

// ---- gradient spans at every lane width

struct SpanCase {
  const char* name;
  int32_t kind;  // SVG_PAINT_LINEAR or SVG_PAINT_RADIAL
  const char* geometry[4];  // x1 y1 x2 y2, or cx cy r (fx fy in the radial's extra pair)
  const char* focus[2];
  float transform[6];
  std::vector<SvgGradientStop> stops;
  float opacity;
};

// A shape whose gradient is set up as the renderer sets it up, on a 40 x 40 viewport.
SvgShape spanShape(const SpanCase& c, std::vector<DomString>& strings) {
  strings.clear();
  strings.reserve(6);
  auto text = [&](const char* t) -> DomString* {
    if (t == nullptr) return nullptr;
    strings.push_back({const_cast<char*>(t), uint32_t(std::strlen(t))});
    return &strings.back();
  };
  SvgShape shape{};
  shape.fillKind = c.kind;
  shape.opacity = c.opacity;
  SvgGradient& g = shape.gradient;
  g.userSpaceOnUse = 1;
  std::copy(c.transform, c.transform + 6, g.transform);
  g.stopCount = uint32_t(c.stops.size());
  std::copy(c.stops.begin(), c.stops.end(), g.stops);
  SvgParseState state{};
  state.viewportWidth = state.viewportHeight = 40;
  state.opacity = c.opacity;
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  std::copy(identity, identity + 6, state.matrix);
  const float path[] = {SVG_PATH_MOVE, 0, 0, SVG_PATH_LINE, 40, 40};
  if (c.kind == SVG_PAINT_LINEAR) {
    g.x1 = text(c.geometry[0]), g.y1 = text(c.geometry[1]), g.x2 = text(c.geometry[2]), g.y2 = text(c.geometry[3]);
    SVG_linearGradientSetup(path, 6, &state, &g);
  } else {
    g.cx = text(c.geometry[0]), g.cy = text(c.geometry[1]), g.r = text(c.geometry[2]);
    g.fx = text(c.focus[0]), g.fy = text(c.focus[1]);
    SVG_radialGradientSetup(path, 6, &state, &g);
  }
  return shape;
}

// Every span of a fixed sequence (row lengths 1..40 at several starts and
// rows), run on one shape, so the stop search carries over between spans.
std::vector<uint32_t> spanSequence(SvgShape shape, int32_t lanes) {
  std::vector<uint32_t> out;
  uint32_t row[48];
  for (int32_t y : {0, 7, 19, 33})
    for (int32_t first : {-3, 0, 1, 5, 12})
      for (int32_t length = 1; length <= 40; ++length) {
        SVG_gradientSpanLanes(&shape, row, first, first + length - 1, y, lanes);
        out.insert(out.end(), row, row + length);
      }
  return out;
}

TEST(SvgGradientSpan, EveryLaneWidthGivesTheScalarColours) {
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  const float turned[6] = {0.8f, 0.6f, -0.6f, 0.8f, 3, -2};
  const float sheared[6] = {1, 0.3f, 0.5f, 1.2f, 0, 0};
  const std::vector<SvgGradientStop> two = {{0, 0xFFFF0000, 1}, {1, 0xFF0000FF, 1}};
  // Two stops at one offset make a hard edge whose colour depends on the
  // search state; a half-transparent stop checks the alpha channel.
  const std::vector<SvgGradientStop> edged = {
      {0.1f, 0xFF20C040, 1}, {0.5f, 0xFFFFFF00, 0.5f}, {0.5f, 0xFF000080, 1}, {0.9f, 0xFFF0F0F0, 0.25f}};
  // Offsets out of order, one stop, and stops short of both ends: the search
  // restarts or pads where a value lies past them.
  const std::vector<SvgGradientStop> unordered = {{0.6f, 0xFF102030, 1}, {0.2f, 0xFFA0B0C0, 0.8f}, {0.4f, 0xFF00FF00, 1}};
  const std::vector<SvgGradientStop> one = {{0.3f, 0xFF336699, 1}};
  const std::vector<SvgGradientStop> inner = {{0.25f, 0xFFFF8000, 1}, {0.75f, 0xFF0080FF, 1}};
  const SpanCase cases[] = {
      {"linear across", SVG_PAINT_LINEAR, {"2", "0", "38", "0"}, {}, {}, two, 1},
      {"linear diagonal turned", SVG_PAINT_LINEAR, {"5", "30", "30", "4"}, {}, {}, edged, 0.7f},
      {"linear down", SVG_PAINT_LINEAR, {"0", "3", "0", "36"}, {}, {}, edged, 1},
      {"linear ends meet", SVG_PAINT_LINEAR, {"9", "9", "9", "9"}, {}, {}, edged, 1},
      {"radial centred", SVG_PAINT_RADIAL, {"20", "20", "15"}, {"20", "20"}, {}, two, 1},
      {"radial focus off centre", SVG_PAINT_RADIAL, {"18", "22", "14"}, {"12", "25"}, {}, edged, 0.9f},
      {"radial focus past circle", SVG_PAINT_RADIAL, {"20", "20", "10"}, {"35", "20"}, {}, edged, 1},
      {"radial sheared", SVG_PAINT_RADIAL, {"20", "20", "12"}, {"24", "18"}, {}, edged, 1},
      {"radial zero radius", SVG_PAINT_RADIAL, {"20", "20", "0"}, {"20", "20"}, {}, two, 1},
      {"radial unordered stops", SVG_PAINT_RADIAL, {"20", "20", "16"}, {"20", "20"}, {}, unordered, 1},
      {"radial one stop", SVG_PAINT_RADIAL, {"20", "20", "16"}, {"22", "20"}, {}, one, 1},
      {"radial inner stops", SVG_PAINT_RADIAL, {"20", "20", "12"}, {"20", "20"}, {}, inner, 1},
      {"linear unordered stops", SVG_PAINT_LINEAR, {"40", "0", "0", "30"}, {}, {}, unordered, 1},
      {"linear inner stops", SVG_PAINT_LINEAR, {"10", "0", "30", "0"}, {}, {}, inner, 0.5f},
  };
  std::vector<DomString> strings;
  for (SpanCase c : cases) {
    const std::string name = c.name;
    const float* transform = name.find("turned") != std::string::npos    ? turned
                             : name.find("sheared") != std::string::npos ? sheared
                                                                         : identity;
    std::copy(transform, transform + 6, c.transform);
    SvgShape shape = spanShape(c, strings);
    const std::vector<uint32_t> scalar = spanSequence(shape, 1);
    for (int32_t lanes : {4, 8}) EXPECT_EQ(spanSequence(shape, lanes), scalar) << c.name << ", " << lanes << " lanes";
  }
}

TEST(SvgGradientSpan, ScalarColoursFollowTheStops) {
  const float identity[6] = {1, 0, 0, 1, 0, 0};
  const std::vector<SvgGradientStop> two = {{0, 0xFFFF0000, 1}, {1, 0xFF0000FF, 1}};
  std::vector<DomString> strings;
  SpanCase linear{"", SVG_PAINT_LINEAR, {"0", "0", "40", "0"}, {}, {}, two, 1};
  SpanCase radial{"", SVG_PAINT_RADIAL, {"20", "20", "10"}, {"20", "20"}, {}, two, 1};
  std::copy(identity, identity + 6, linear.transform);
  std::copy(identity, identity + 6, radial.transform);
  for (int32_t lanes : {1, 8}) {
    SvgShape l = spanShape(linear, strings);
    uint32_t row[40];
    SVG_gradientSpanLanes(&l, row, 0, 39, 5, lanes);
    EXPECT_EQ(row[0], 0xFFFF0000u);
    EXPECT_EQ(row[20], 0xFF7F007Fu);  // t = 0.5: both channels truncate 127.5
    SvgShape r = spanShape(radial, strings);
    SVG_gradientSpanLanes(&r, row, 0, 39, 20, lanes);
    EXPECT_EQ(row[20], 0xFFFF0000u) << lanes;  // the centre
    EXPECT_EQ(row[35], 0xFF0000FFu) << lanes;  // past the circle: padded
  }
}

// ---- against rsvg-convert, both on white

struct Comparison {
  double meanDifference;  // per channel
  double within4;         // share of pixels with every channel within 4
};

class SvgVersusRsvg : public SvgRender {
 protected:
  Comparison compare(const std::string& drawing, int32_t w, int32_t h) {
    lvtest::writeFile(path("c.svg"), drawing);
    run("rsvg-convert -b white -w " + std::to_string(w) + " -h " + std::to_string(h) + " -o '" + path("c.png") +
        "' '" + path("c.svg") + "'");
    run("cd '" + dir.path() + "' && convert-im6.q16 c.png -alpha off -depth 8 rgb:c.rgb");
    std::string theirs = lvtest::readFile(path("c.rgb"));
    Picture ours = render(drawing, w, h);
    if (ours.width != w || theirs.size() != size_t(w) * size_t(h) * 3) return {255, 0};
    double total = 0;
    size_t close = 0;
    for (int32_t i = 0; i < w * h; ++i) {
      Rgba p = ours.pixels[size_t(i)];
      double a = double(p >> 24) / 255;
      int worst = 0;
      for (int c = 0; c < 3; ++c) {
        double v = double((p >> (16 - 8 * c)) & 0xFF) * a + 255 * (1 - a);
        int d = std::abs(int(std::lround(v)) - int(uint8_t(theirs[size_t(i) * 3 + size_t(c)])));
        total += d;
        worst = std::max(worst, d);
      }
      close += worst <= 4;
    }
    return {total / (double(w) * h * 3), double(close) / (double(w) * h)};
  }
};

TEST_F(SvgVersusRsvg, DrawingsWithinTheSubsetMatch) {
  // Bounding-box gradients agree on a square box; radial ones in user space.
  const char* lin = "<linearGradient id='lg' x1='0%' y1='0%' x2='100%' y2='100%'><stop offset='0' "
                    "stop-color='#3070a0'/><stop offset='0.6' stop-color='#a0a060'/><stop offset='1' "
                    "stop-color='#c06040'/></linearGradient>";
  const char* rad = "<radialGradient id='rg' gradientUnits='userSpaceOnUse' cx='60' cy='65' r='30'><stop "
                    "offset='0' stop-color='#e0e0e0'/><stop offset='1' stop-color='#408040'/></radialGradient>";
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"rect and circle", "<rect x='10' y='12' width='50' height='30' fill='#3070b0'/>"
                          "<circle cx='70' cy='60' r='25' fill='orange'/>"},
      {"ellipse, polygon, polyline",
       "<ellipse cx='50' cy='30' rx='40' ry='15' fill='teal'/>"
       "<polygon points='10,90 50,50 90,90' fill='purple'/>"
       "<polyline points='5,5 30,20 60,5 95,25' fill='none' stroke='#202020' stroke-width='4' "
       "stroke-linecap='square' stroke-linejoin='round'/>"},
      {"paths and transforms",
       "<g transform='translate(50 50) rotate(30) scale(1.2)'><path d='M-30 -20 L30 -20 C 40 0 20 30 0 30 Q -30 30 "
       "-30 -20 Z' fill='#8040a0'/></g><path d='M5 95 h30 v-20 z' fill='green' transform='skewX(10)'/>"},
      {"fill-opacity and fill rules",
       "<rect x='0' y='0' width='100' height='100' fill='#ffffff'/>"
       "<path d='M10 10 H90 V90 H10 Z M30 30 H70 V70 H30 Z' fill='navy' fill-rule='evenodd'/>"
       "<path d='M20 20 H80 V80 H20 Z M40 40 H60 V60 H40 Z' fill='red' fill-opacity='0.5'/>"},
      {"gradients", std::string(lin) + rad + "<rect x='5' y='5' width='50' height='50' fill='url(#lg)'/>"
                                             "<circle cx='60' cy='65' r='30' fill='url(#rg)'/>"},
      {"strokes", "<path d='M10 20 C 30 -10 70 50 90 20' fill='none' stroke='#c03030' stroke-width='5' "
                  "stroke-linecap='square' stroke-linejoin='round'/>"
                  "<rect x='20' y='50' width='60' height='30' fill='#eeeeee' stroke='black' stroke-width='3' "
                  "stroke-linecap='square' stroke-linejoin='round'/>"},
  };
  // Uniform scales only: stroke widths follow the mean scale, so stretched strokes differ.
  // 99 % within 4 is out of reach with 4 x 4 samples: coverage comes in steps of
  // 1/16 while 4 levels of a dark edge on white are 1/64, so even exact geometry
  // sampled at the same points leaves about half of the edge pixels off by more
  // than 4 (98.9 % and 98.7 % on the stroke drawings at 300 px). rsvg-convert also
  // covers a half-pixel horizontal edge by 7/15 or 8/15, not 1/2: 0.8 % of the
  // pixels of the strokes drawing at 300 px on the rectangle's stroke alone.
  for (const auto& c : cases) {
    for (int32_t size : {300, 420}) {
      Comparison r = compare(svg(100, 100, c.body), size, size);
      EXPECT_LE(r.meanDifference, 1.0) << c.what << " at " << size;
      EXPECT_GE(r.within4, 0.98) << c.what << " at " << size;
    }
  }
}

}  // namespace
