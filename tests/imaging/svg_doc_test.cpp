// SVG documents into shape lists: the walk and its state, lengths, shapes,
// path data, transform lists, paint, colours and gradient references.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/heap.h"
#include "imaging/svg_doc.h"
#include "support/test_support.h"

namespace {

// SVG texts are parsed into an SvgDiagram whose shapes are then checked number by number. A
// shape's path is a flat list of floats: 0 with a point is a move, 2 with a point a line, 3 with
// three points a cubic, and a lone 1 closes. The points are already transformed to the target's
// pixels. parse() clears the util heap and resets the diagram each time, so a shape returned by
// only() must be read before the next parse.
class SvgDoc : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    MU_clearUtilHeap();
    SVG_initIdTable();
  }
  // Parses a drawing at W x H; the text stays alive with the fixture.
  int32_t parse(const std::string& text, int32_t w = 100, int32_t h = 100) {
    MU_clearUtilHeap();
    SVG_initIdTable();
    // The parser is given a pointer into this stored copy. Adding a text may move earlier ones, so
    // only the results of the latest parse can be relied on.
    buffers.push_back(text);
    diagram = SvgDiagram{};
    return SVG_parseDocument(&diagram, buffers.back().data(), uint32_t(text.size()), w, h);
  }
  // The first shape of a drawing whose root is a 100 x 100 svg holding `body`.
  const SvgShape& only(const std::string& body, int32_t expectedShapes = 1) {
    // The root's size equals the default target, so the initial matrix is the identity and
    // expected paths can be written in the drawing's own units.
    EXPECT_EQ(parse("<svg width='100' height='100'>" + body + "</svg>"), SVG_OK) << body;
    EXPECT_EQ(diagram.shapeCount, uint32_t(expectedShapes)) << body;
    // Gives the reference something to bind to when no shape was made, as in the tests that expect
    // none.
    static SvgShape none{};
    return diagram.shapeCount > 0 ? diagram.shapes[0] : none;
  }
  static std::vector<float> floats(const SvgShape& s) { return std::vector<float>(s.path, s.path + s.pathLength); }
  std::vector<std::string> buffers;
  SvgDiagram diagram{};
};

void expectPath(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
  // A size mismatch ends the helper here, before the loop could index past the shorter list.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-3) << what << " at " << i;
}

// An inch is 90 units, so 2pt is 2 * 90 / 72 = 2.5. A percentage first drops the viewport's
// fraction: 50% of 301.7 is half of 301, or 150.5. Exponents, surrounding spaces and unknown units
// make the whole length 0, yet letters after "px" are ignored.
TEST_F(SvgDoc, LengthsFollowTheirUnits) {
  const struct {
    const char* text;
    float viewport;
    float value;
  } cases[] = {
      {"12", 0, 12},       {"12px", 0, 12},      {"12pxq", 0, 12},   {"2pt", 0, 2.5f},   {"2pc", 0, 30},
      {"1mm", 0, 3.543307f}, {"1cm", 0, 35.43307f}, {"1in", 0, 90},   {"1em", 0, 20},     {"1ex", 0, 10},
      {"50%", 301.7f, 150.5f}, {"1e2", 0, 0},     {" 5", 0, 0},       {"5 ", 0, 0},       {"5km", 0, 0},
      {"-2.5", 0, -2.5f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(SVG_parseLength(c.text, c.viewport), c.value) << c.text;
}

TEST_F(SvgDoc, RootSizeAndViewBoxSetTheMatrix) {
  // The initial matrix is visible through a unit rect's transformed corners.
  ASSERT_EQ(parse("<svg width='200' height='100'><rect width='1' height='1'/></svg>", 100, 50), SVG_OK);
  // The diagram keeps the root's own size; only the path is scaled to the target, here by 100 /
  // 200 = 0.5.
  EXPECT_EQ(diagram.width, 200);
  EXPECT_EQ(diagram.height, 100);
  expectPath(floats(diagram.shapes[0]), {0, 0, 0, 2, 0.5f, 0, 2, 0.5f, 0.5f, 2, 0, 0.5f, 1}, "no viewBox");
  ASSERT_EQ(parse("<svg width='200' height='100' viewBox='10 10 400 200'><rect x='10' y='10' width='4' "
                  "height='4'/></svg>",
                  100, 50),
            SVG_OK);
  // The viewBox origin is subtracted before scaling by 100 / 400: x 10 becomes 0, and x 14 becomes
  // 4 * 0.25 = 1.
  expectPath(floats(diagram.shapes[0]), {0, 0, 0, 2, 1, 0, 2, 1, 1, 2, 0, 1, 1}, "viewBox");
  ASSERT_EQ(parse("<svg viewBox='0,0,50,50'><rect width='1' height='1'/></svg>", 100, 100), SVG_OK);
  EXPECT_EQ(diagram.width, 100);  // absent: the target's size
  expectPath(floats(diagram.shapes[0]), {0, 0, 0, 2, 2, 0, 2, 2, 2, 2, 0, 2, 1}, "comma viewBox");
}

// The root has to be svg in lower case; an svg nested in another root does not count.
TEST_F(SvgDoc, DocumentsThatAreNotSvgAreRejected) {
  EXPECT_EQ(parse("<SVG/>"), SVG_NOT_SVG);
  EXPECT_EQ(parse("no tags"), SVG_NOT_SVG);
  EXPECT_EQ(parse("<html><svg/></html>"), SVG_NOT_SVG);
}

TEST_F(SvgDoc, SizeQueryUsesAZeroViewport) {
  const struct {
    const char* text;
    float w, h;
  } cases[] = {{"<svg width='30' height='2in'/>", 30, 180}, {"<svg width='50%'/>", 0, 0}};
  for (const auto& c : cases) {
    MU_clearUtilHeap();
    std::string b = c.text;
    // The preset -1 shows that both sizes are written, even when the attribute is absent or is a
    // percentage of the zero viewport.
    float w = -1, h = -1;
    SvgDiagram d{};
    ASSERT_EQ(SVG_parseForSize(&d, b.data(), uint32_t(b.size()), &w, &h), SVG_OK);
    EXPECT_FLOAT_EQ(w, c.w) << c.text;
    EXPECT_FLOAT_EQ(h, c.h) << c.text;
  }
}

struct ShapeCase {
  const char* body;
  std::vector<float> path;
};

// A rect without width and height takes the full viewport, so x 10 reaches 110. A leftover
// coordinate is dropped, as the final 5 of the polygon, and a minus sign separates numbers, as in
// "3-4". line and polygon end with a close, polyline does not; a polygon with empty points is a
// close alone.
TEST_F(SvgDoc, BasicShapesBecomePaths) {
  // The distance of a cubic's control points from the ends of a quarter circle, as a share of the
  // radius: with r 2 it is about 1.105, so the first control point lies at y 11.105.
  const float k = 0.5522848f;
  const ShapeCase cases[] = {
      {"<rect x='10' y='20'/>", {0, 10, 20, 2, 110, 20, 2, 110, 120, 2, 10, 120, 1}},
      {"<line x1='1' y1='2' x2='1' y2='2'/>", {0, 1, 2, 2, 1, 2, 1}},
      {"<polygon points='0,0 10,0 10,10 5'/>", {0, 0, 0, 2, 10, 0, 2, 10, 10, 1}},
      {"<polyline points='1 2,3-4'/>", {0, 1, 2, 2, 3, -4}},
      {"<polygon points=''/>", {1}},
      {"<circle cx='10' cy='10' r='2'/>",
       {0, 12, 10, 3, 12, 10 + 2 * k, 10 + 2 * k, 12, 10, 12, 3, 10 - 2 * k, 12, 8, 10 + 2 * k, 8, 10,
        3, 8, 10 - 2 * k, 10 - 2 * k, 8, 10, 8, 3, 10 + 2 * k, 8, 12, 10 - 2 * k, 12, 10, 1}},
      {"<ellipse rx='2' ry='1'/>",
       {0, 2, 0, 3, 2, k, 2 * k, 1, 0, 1, 3, -2 * k, 1, -2, k, -2, 0, 3, -2, -k, -2 * k, -1, 0, -1, 3, 2 * k, -1,
        2, -k, 2, 0, 1}},
      {"<g transform='translate(5)'><line x2='1'/></g>", {0, 5, 0, 2, 6, 0, 1}},
  };
  for (const auto& c : cases) expectPath(floats(only(c.body)), c.path, c.body);
}

TEST_F(SvgDoc, ElementErrorsEndTheWalkAndKeepEarlierShapes) {
  const struct {
    const char* body;
    const char* message;
  } cases[] = {
      {"<circle/>", "circle: r missing or negative"},
      {"<circle r='-1'/>", "circle: r missing or negative"},
      {"<ellipse rx='1'/>", "ellipse: rx or ry missing or negative"},
      {"<polyline/>", "polyline/polygon: missing points attribute"},
      {"<path/>", "path: missing d attribute"},
  };
  for (const auto& c : cases) {
    // The rect in front proves that earlier shapes survive, and the one behind that the walk
    // stopped: a count of 2 would mean it had gone on.
    std::string body = std::string("<rect/>") + c.body + "<rect/>";
    EXPECT_EQ(parse("<svg>" + body + "</svg>"), SVG_SVG_ERROR) << c.body;
    EXPECT_EQ(diagram.shapeCount, 1u) << c.body;
    EXPECT_EQ(diagram.errorLine, 65535) << c.body;
    EXPECT_STREQ(diagram.errorMessage, c.message);
  }
}

TEST_F(SvgDoc, SkippedElementsAddNothing) {
  const char* bodies[] = {
      "<circle r='0'/>",
      "<ellipse rx='0' ry='3'/>",
      "<g display='none'><rect/></g>",
      "<defs><rect/></defs>",
      "<text>hello<tspan>there</tspan></text>",
      "<path d=''/>",
      "<path d='M 10 10'/>",
      "<path d='M0 0 Z'/>",
      "<use/><image/><clipPath><rect/></clipPath>",
  };
  for (const char* b : bodies) only(b, 0);
  // On the shape itself display='none' has no effect; it hides content only when set on the group,
  // as above.
  only("<rect display='none'/>", 1);
}

TEST_F(SvgDoc, DeepNestingIsSkippedPast64Levels) {
  std::string deep;
  for (int i = 0; i < 62; ++i) deep += "<g>";
  std::string within = deep + "<rect/>" + std::string(62 * 4, ' ');
  // Each closing tag is exactly four characters and replaces four of the spaces reserved above, so
  // the string's length, and with it the computed position, stays the same throughout the loop.
  for (int i = 0; i < 62; ++i) within.replace(within.size() - 62 * 4 + i * 4, 4, "</g>");
  only(within, 1);  // root + 62 groups: 63 levels
  std::string tooDeep;
  for (int i = 0; i < 5000; ++i) tooDeep += "<g>";
  tooDeep += "<rect/>";
  for (int i = 0; i < 5000; ++i) tooDeep += "</g>";
  only(tooDeep + "<rect/>", 1);  // the deep rect is skipped, the walk goes on
}

// Pairs after a move are lines, relative ones after 'm'. A quadratic becomes a cubic with control
// points two thirds of the way to its own: for Q 10 0 10 10 they are (6.67, 0) and (10, 3.33). T
// and s mirror the previous control point about the current one, so s after (12, 12) and (13, 13)
// begins with (14, 14). An arc is a straight line to its end, an unknown letter ends the path, and
// a relative command after Z starts from the subpath's first point.
TEST_F(SvgDoc, PathDataBecomesMovesLinesAndCubics) {
  const ShapeCase cases[] = {
      {"<path d='M0 0 L10 10'/>", {0, 0, 0, 2, 10, 10}},
      {"<path d='M0,0 10,0 10,10z'/>", {0, 0, 0, 2, 10, 0, 2, 10, 10, 1}},
      {"<path d='m5 5 10 0'/>", {0, 5, 5, 2, 15, 5}},
      {"<path d='M0 0 H10 V10 h-5 v-5'/>", {0, 0, 0, 2, 10, 0, 2, 10, 10, 2, 5, 10, 2, 5, 5}},
      {"<path d='M0 0 Q 10 0 10 10'/>", {0, 0, 0, 3, 20.f / 3, 0, 10, 10.f / 3, 10, 10}},
      {"<path d='M0 0 Q 10 0 10 10 T 10 30'/>",
       {0, 0, 0, 3, 20.f / 3, 0, 10, 10.f / 3, 10, 10, 3, 10, 10 + 20.f / 3, 10, 20 + 10.f / 3, 10, 30}},
      {"<path d='M0 0 Q 10 0 10 10 t 0 20'/>",
       {0, 0, 0, 3, 20.f / 3, 0, 10, 10.f / 3, 10, 10, 3, 10, 10 + 20.f / 3, 10, 20 + 10.f / 3, 10, 30}},
      {"<path d='M0 0 A 5 5 0 0 1 10 0'/>", {0, 0, 0, 2, 10, 0}},
      {"<path d='M0 0 L10 10 X 20 20'/>", {0, 0, 0, 2, 10, 10}},
      {"<path d='M10 10 c 1 1 2 2 3 3 s 4 4 5 5'/>", {0, 10, 10, 3, 11, 11, 12, 12, 13, 13, 3, 14, 14, 17, 17, 18, 18}},
      {"<path d='M1-2.5.5.5'/>", {0, 1, -2.5f, 2, 0.5f, 0.5f}},
      {"<path d='M0 0 L1 1 Z l 2 0'/>", {0, 0, 0, 2, 1, 1, 1, 2, 2, 0}},
      // Commas, tabs and line ends separate alike, after a letter too.
      {"<path d='M,1\t2,L\n3,,4'/>", {0, 1, 2, 2, 3, 4}},
      // A group cut short ends the path: the close after it is not read.
      {"<path d='M0 0 L1 1 2 Z'/>", {0, 0, 0, 2, 1, 1}},
      // An 'e' without digits is no exponent and starts no command.
      {"<path d='M0 0 L1 1e L2 2'/>", {0, 0, 0, 2, 1, 1}},
  };
  for (const auto& c : cases) expectPath(floats(only(c.body)), c.path, c.body);
}

TEST_F(SvgDoc, LongPathDataGrowsItsBuffer) {
  std::string d = "M0 0";
  for (int i = 1; i <= 2000; ++i) d += " L" + std::to_string(i) + " " + std::to_string(i % 7);
  const SvgShape& s = only("<path d='" + d + "'/>");
  // One move and 2000 lines of three floats each. Command i starts at 3 * i with its code, so its
  // x and y are at offsets 1 and 2.
  ASSERT_EQ(s.pathLength, 3u * 2001u);
  EXPECT_FLOAT_EQ(s.path[3 * 2000 + 1], 2000);
  EXPECT_FLOAT_EQ(s.path[3 * 2000 + 2], 2000 % 7);
}

// The rightmost transform meets the point first: with "translate(10) scale(2)" x 20 becomes 40 and
// then 50. An unknown function ends the list, which is why the translate after foo(1) does not
// count and x stays 40.
TEST_F(SvgDoc, TransformListsComposeLeftToRight) {
  const struct {
    const char* text;
    float x, y;  // image of (20, 10)
  } cases[] = {
      {"translate(10) scale(2)", 50, 20},
      {"rotate(90 10 10)", 10, 20},
      {"scale(2) foo(1) translate(5)", 40, 20},
      {"matrix(1,0,0,1,3,4)", 23, 14},
      {"translate(1,2)translate(1 2)", 22, 14},
      {"scale(1 -1)", 20, -10},
      {"skewX(45)", 30, 10},
      {"skewY(45)", 20, 30},
      {"rotate(180)", -20, -10},
  };
  for (const auto& c : cases) {
    std::string t = c.text;
    // The parser multiplies onto the matrix passed in, so it starts as the identity.
    float a = 1, b = 0, cc = 0, d = 1, e = 0, f = 0;
    SVG_parseTransform(t.data(), a, b, cc, d, e, f);
    EXPECT_NEAR(a * 20 + cc * 10 + e, c.x, 1e-4) << c.text;
    EXPECT_NEAR(b * 20 + d * 10 + f, c.y, 1e-4) << c.text;
  }
}

struct PaintCase {
  const char* attributes;  // on a rect inside <g fill='#010203'>
  // Alpha in the top byte, then red, green and blue.
  uint32_t fill;
  // 0 is a plain colour, 1 no paint, 2 a linear gradient and 3 a radial one.
  int32_t fillKind;
};

// A value that is not understood leaves the inherited colour, so 0xFF010203 in the table marks a
// refused value. Channels above 255 are clamped and fractions cut off: 50% is 127.5 and becomes
// 0x7F. "#12345g" reads as 12, 34 and 5, because the last field stops at the g. A reference to an
// unknown id paints nothing instead of falling back to the inherited colour.
TEST_F(SvgDoc, FillValuesSetColourAndKind) {
  const PaintCase cases[] = {
      {"fill='#F00'", 0xFFFF0000, 0},
      {"fill='#f80'", 0xFFFF8800, 0},
      {"fill='Red'", 0xFFFF0000, 0},
      {"fill='RED'", 0xFFFF0000, 0},
      {"fill='green'", 0xFF008000, 0},
      {"fill='greenyellow'", 0xFFADFF2F, 0},
      {"fill='LightGoldenrodYellow'", 0xFFFAFAD2, 0},
      {"fill='none'", 0, 1},
      {"fill='#00ff7f'", 0xFF00FF7F, 0},
      {"fill='rgb(0%,50%,100%)'", 0xFF007FFF, 0},
      {"fill='rgb(255,0,0)'", 0xFFFF0000, 0},
      {"fill='rgb(255 0 0)'", 0xFF010203, 0},
      {"fill='rgb(300,0,0)'", 0xFFFF0000, 0},
      {"fill='currentColor'", 0xFF010203, 0},
      {"fill='#12'", 0xFF010203, 0},
      // Each hex field skips white space and takes up to its width of digits.
      {"fill='#1 2345'", 0xFF012345, 0},
      {"fill='#12345g'", 0xFF123405, 0},
      {"fill='# 12'", 0xFF010203, 0},
      {"fill='#ggg'", 0xFF010203, 0},
      {"style='fill: rgb(255, 0, 0)'", 0xFF010203, 0},
      {"style='fill:blue;stroke:red'", 0xFF0000FF, 0},
      {"fill='blue' fill-opacity='0.5'", 0x7F0000FF, 0},
      {"fill='blue' fill-opacity='50%'", 0x7F0000FF, 0},
      {"fill='blue' fill-opacity='2'", 0xFF0000FF, 0},
      {"fill='url(#missing)'", 0, 1},
      {"fill='url(nohash)'", 0xFF010203, 0},
  };
  for (const auto& c : cases) {
    std::string body = std::string("<g fill='#010203'><rect ") + c.attributes + "/></g>";
    const SvgShape& s = only(body);
    EXPECT_EQ(s.fill, c.fill) << c.attributes;
    EXPECT_EQ(s.fillKind, c.fillKind) << c.attributes;
  }
  // Fill opacity is kept in two places, the alpha of the fill and the shape's opacity.
  EXPECT_FLOAT_EQ(only("<rect fill='blue' fill-opacity='0.5'/>").opacity, 0.5f);
  EXPECT_EQ(only("<g fill='none'><rect fill='#000000'/></g>").fillKind, 0);
}

TEST_F(SvgDoc, StylePropertiesAndStrokes) {
  const SvgShape& a = only("<rect stroke='red' style='fill:none'/>");
  EXPECT_EQ(a.strokeKind, 1);  // the style's fill copies its kind to the stroke
  EXPECT_EQ(a.fillKind, 1);
  // This parse replaces the diagram's shapes, so the checks on a have to come before it.
  const SvgShape& b = only("<rect stroke='red' stroke-opacity='0.5' stroke-width='3'/>");
  EXPECT_EQ(b.stroke, 0x7FFF0000u);
  EXPECT_EQ(b.strokeKind, 0);
  EXPECT_FLOAT_EQ(b.strokeWidth, 3);
  EXPECT_EQ(b.fill, 0xFF000000u);
  EXPECT_EQ(only("<rect fill-rule='evenodd'/>").fillRule, 1);
  EXPECT_EQ(only("<rect fill-rule='nonzero'/>").fillRule, 0);
  EXPECT_FLOAT_EQ(only("<g opacity='0.25'><rect/></g>").opacity, 0.25f);
  EXPECT_FLOAT_EQ(only("<rect opacity='3'/>").opacity, 1);
  EXPECT_FLOAT_EQ(only("<rect stroke='red' stroke-width='0.1'/>").strokeWidth, 1);  // thin strokes stay visible
  // Stroke widths scale with the matrix (mean of a and d).
  ASSERT_EQ(parse("<svg width='50' height='50'><rect stroke='red' stroke-width='3'/></svg>"), SVG_OK);
  // A root of 50 on a target of 100 doubles the width of 3.
  EXPECT_FLOAT_EQ(diagram.shapes[0].strokeWidth, 6);
}

TEST_F(SvgDoc, GradientReferencesResolveToStops) {
  const char* two = "<linearGradient id='g'><stop offset='0' stop-color='red'/><stop offset='1' "
                    "stop-color='blue'/></linearGradient>";
  // only() returns the first shape, the plain rect; the gradient's user is the second and is read
  // from the diagram below.
  const SvgShape& s = only(std::string(two) + "<rect fill='#123456'/><rect fill='url(#g)'/>", 2);
  (void)s;
  const SvgShape& g = diagram.shapes[1];
  EXPECT_EQ(g.fillKind, 2);
  EXPECT_EQ(g.fill, 0xFF000000u);  // the colour stays as it was (inherited black)
  ASSERT_EQ(g.gradient.stopCount, 2u);
  EXPECT_EQ(g.gradient.stops[0].colour, 0xFFFF0000u);
  EXPECT_EQ(g.gradient.stops[1].colour, 0xFF0000FFu);

  const SvgShape& one = only("<linearGradient id='g'><stop offset='0' stop-color='lime'/><stop offset='10px' "
                             "stop-color='red'/><stop offset='1'/></linearGradient><rect fill='url(#g)'/>");
  // Only the lime stop is usable: "10px" is no valid offset and the last stop names no colour. A
  // gradient left with one stop becomes a plain fill of that colour.
  EXPECT_EQ(one.fillKind, 0);
  EXPECT_EQ(one.fill, 0xFF00FF00u);

  // Gradients inside defs are skipped with the rest of its content, so the id stays unknown.
  EXPECT_EQ(only("<defs><linearGradient id='g'><stop offset='0' stop-color='red'/><stop offset='1' "
                 "stop-color='blue'/></linearGradient></defs><rect fill='url(#g)'/>")
                .fillKind,
            1);
  EXPECT_EQ(only("<rect fill='url(#g)'/>" + std::string(two)).fillKind, 1);  // placed after its user

  std::string eleven = "<radialGradient id='r'>";
  for (int i = 0; i < 11; ++i) eleven += "<stop offset='" + std::to_string(i / 10.0) + "' stop-color='#0000" +
                                        (i < 10 ? "0" + std::to_string(i) : std::string("ff")) + "'/>";
  const SvgShape& r = only(eleven + "</radialGradient><rect fill='url(#r)'/>");
  EXPECT_EQ(r.fillKind, 3);
  // Ten stops are kept and the eleventh is dropped, so the last one is #000009 and the final
  // #0000ff is lost.
  EXPECT_EQ(r.gradient.stopCount, 10u);
  EXPECT_EQ(r.gradient.stops[9].colour, 0xFF000009u);
}

TEST_F(SvgDoc, StopOffsetsAndOpacities) {
  const struct {
    const char* text;
    // A result of -1 marks an unusable offset. It cannot be confused with the text "-1", which is
    // clamped to 0.
    float value;
  } offsets[] = {{"0.5", 0.5f}, {"50%", 0.5f}, {"2", 1}, {"-1", 0}, {"10px", -1}, {"150%", 1}};
  for (const auto& c : offsets) EXPECT_FLOAT_EQ(SVG_parseStopOffset(c.text), c.value) << c.text;
  const SvgShape& s =
      only("<linearGradient id='g'><stop offset='0' stop-color='red' stop-opacity='0.5'/><stop offset='1' "
           "stop-color='blue' stop-opacity='0.5' style='stop-opacity:0.25'/></linearGradient><rect fill='url(#g)'/>");
  EXPECT_FLOAT_EQ(s.gradient.stops[0].opacity, 0.5f);
  EXPECT_FLOAT_EQ(s.gradient.stops[1].opacity, 0.25f);  // the style wins
}

TEST_F(SvgDoc, GradientHrefsInheritAndCyclesEnd) {
  // r takes its x1 and its stops from base but keeps its own cx.
  const SvgShape& s = only(
      "<linearGradient id='base' x1='10%'><stop offset='0' stop-color='red'/><stop offset='1' "
      "stop-color='blue'/></linearGradient><radialGradient id='r' href='#base' cx='20%'/><rect fill='url(#r)'/>");
  EXPECT_EQ(s.fillKind, 3);
  EXPECT_EQ(s.gradient.stopCount, 2u);
  EXPECT_STREQ(s.gradient.x1->data, "10%");
  EXPECT_STREQ(s.gradient.fx->data, "20%");  // no fx of its own: its cx

  const SvgShape& cyc = only(
      "<linearGradient id='a' href='#b'><stop offset='0' stop-color='red'/><stop offset='1' stop-color='blue'/>"
      "</linearGradient><linearGradient id='b' href='#a'/><linearGradient id='self' href='#self'/>"
      "<rect fill='url(#b)'/><rect fill='url(#self)'/>",
      2);
  // b has no stops and takes those of a, and the link from a back to b ends there. The gradient
  // that refers to itself finds no stops and paints nothing.
  EXPECT_EQ(cyc.fillKind, 2);
  EXPECT_EQ(diagram.shapes[1].fillKind, 1);

  std::string chain = "<linearGradient id='g0'><stop offset='0' stop-color='red'/><stop offset='1' "
                      "stop-color='blue'/></linearGradient>";
  for (int i = 1; i <= 40; ++i)
    chain += "<linearGradient id='g" + std::to_string(i) + "' href='#g" + std::to_string(i - 1) + "'/>";
  // g10 reaches the stops of g0 in 10 links, g40 would need 40.
  EXPECT_EQ(only(chain + "<rect fill='url(#g10)'/>").fillKind, 2);
  EXPECT_EQ(only(chain + "<rect fill='url(#g40)'/>").fillKind, 1);  // cut after 16 links
}

TEST_F(SvgDoc, ShapeArrayHoldsManyShapes) {
  std::string body;
  for (int i = 0; i < 3000; ++i) body += "<rect x='" + std::to_string(i) + "' width='1' height='1'/>";
  only(body, 3000);
  EXPECT_FLOAT_EQ(diagram.shapes[2999].path[1], 2999);
}

TEST_F(SvgDoc, ScanningIgnoresTheProcessLocale) {
  // German number formatting uses a decimal comma, so a locale-aware scan of "1.5" would stop at
  // 1. Where that locale is not installed the call changes nothing and the check proves little.
  std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
  EXPECT_FLOAT_EQ(SVG_parseLength("1.5", 0), 1.5f);
  // The locale belongs to the whole process, so it is put back before other tests run.
  std::setlocale(LC_NUMERIC, "C");
  const char* big = "1e999";
  float v[1];
  ASSERT_EQ(SVG_scan(big, "%f", v, nullptr, nullptr), 1);
  // A value beyond the float range still counts as a number and has to come out finite, while
  // "nan" below is not accepted as a number at all.
  EXPECT_TRUE(std::isfinite(v[0]));
  EXPECT_EQ(SVG_scan("nan", "%f", v, nullptr, nullptr), 0);
}

}  // namespace
