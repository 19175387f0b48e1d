// The drawing commands and images of V3 paint data: state commands, shapes,
// texts, buttons, pies, images with their flags and the image-name lookup,
// checked pixel by pixel and as a whole against a reference picture.
#include <QImage>
#include <filesystem>
#include <fstream>

#include "cds3_paint_fixture.h"
#include "core/os_files.h"
#include "imaging/img_decoders.h"
#include "platform/gfx_qt.h"
#include "support/reference_picture.h"

using namespace cds3painttest;

namespace {

// Used both in the font records and in GFX_getFont, so widths measured by a test belong to the
// font the commands draw with.
constexpr char kFont[] = "DejaVu Sans";

// Adds a project folder to the paint fixture: pictures and pool files written into the test's
// directory are what the image commands find. The drawing tests build a buffer, run it, then read
// pixels back through at(), ink() and bounds().
class PaintDraw : public PaintTest {
 protected:
  // The base set-up resets the session and makes the screen buffer, so it runs first. The path
  // gets its closing slash here, as file names are appended to it.
  void SetUp() override {
    PaintTest::SetUp();
    IMG_registerDecoders();
    OS_setHmiPath((dir.path() + "/").c_str());
  }
  // A failed ASSERT returns from this helper alone; the test that called it goes on and then fails
  // on the absent picture.
  void writePng(const std::string& name, int w, int h, QRgb argb) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(argb);
    ASSERT_TRUE(image.save(QString::fromStdString(dir.file(name)), "PNG"));
  }
  // The image pool of the page's application (its default name): its lines.
  void writePool(const std::string& lines) {
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the loader opens it. A named stream could still hold the lines in its buffer.
    std::ofstream(dir.file("application.imagepoolcollection.csv")) << lines;
    ASSERT_EQ(CDS3_loadImagePool(0), 1) << logText();
  }
  // One shape in a fresh page with the given fill and line.
  Buffer shape(uint32_t fillArgb, uint32_t lineStyle, uint32_t lineWidth) const {
    // Starts from page(), which invalidates the whole page, then sets fill before line. Tests that
    // look at the fill alone pass style 5 with width 0, which draws no outline.
    Buffer b = page();
    b.add(cds3paint::fill(b, 0, fillArgb));
    b.add(cds3paint::line(b, lineStyle, kServerBlack, lineWidth));
    return b;
  }
  // Clears before running, so the set holds the pixels of this buffer alone. The picture stays on
  // the screen afterwards: a following at() or bounds() refers to the buffer run last.
  std::set<drawtest::Pixel> inkOf(const Buffer& b) {
    clear();
    run(b);
    return ink();
  }
  // Takes two opposite corners and sends all four, clockwise from the top left, so the first edge
  // is horizontal. The record is returned rather than added, which lets a caller append the
  // optional scale factors.
  static cds3paint::Record image(const Buffer& b, const std::string& space, const std::string& id, int x0, int y0,
                                 int x2, int y2, uint32_t flags, uint32_t argb = 0) {
    return b.record(19).str8(space).str8(id).points({x0, y0, x2, y0, x2, y2, x0, y2}).u32(flags).color(argb);
  }
};

// The first edge is horizontal in both records but runs backwards in the second, from x 60 to 10.
// The forward set is stored first because inkOf clears the screen.
TEST_P(PaintDraw, ReversedCornersDrawTheSameBox) {
  Buffer forward = shape(kServerRed, 0, 1);
  forward.add(cds3paint::rect(forward, 0, 10, 10, 60, 40));
  Buffer reversed = shape(kServerRed, 0, 1);
  reversed.add(reversed.record(1).u16(0).points({60, 40, 10, 40, 10, 10, 60, 10}));
  const auto expected = inkOf(forward);
  EXPECT_EQ(inkOf(reversed), expected);
  // Corners are inclusive while right and bottom of the bounds are exclusive, so a box to (60, 40)
  // ends at 61 and 41.
  EXPECT_EQ(bounds(), (pgfx::Rect{10, 10, 61, 41}));
}

TEST_P(PaintDraw, AVerticalFirstEdgeTakesThePolygonPath) {
  // The corners turned by 90 degrees: (x1 - x0) is 0.
  Buffer b = shape(kServerRed, 5, 0);
  // The first edge goes up from (10, 60) to (10, 10). The box still covers x 10 to 80 and y 10 to
  // 60, so (40, 30) lies inside and (5, 30) left of it.
  b.add(b.record(1).u16(0).points({10, 60, 10, 10, 80, 10, 80, 60}));
  run(b);
  EXPECT_EQ(at(40, 30), kRed);
  EXPECT_EQ(at(5, 30), kWhite);
}

// The first edge runs upwards from (20, 120) to (20, 20). Ink of some kind is asked for, not its
// place, because glyph pixels depend on the font.
TEST_P(PaintDraw, ATextWithAVerticalFirstEdgeIsDrawnTurned) {
  Buffer b = page();
  b.add(cds3paint::font(b, kServerBlack, 0, 12, kFont));
  b.add(b.record(3).points({20, 120, 20, 20, 60, 20, 60, 120}).u32(0).str8("Up"));
  run(b);
  EXPECT_FALSE(ink().empty()) << "a short turned text is drawn as the drawing layer allows";
}

// Compares whole pixel sets of the same box, with the fill off so the outline alone counts.
TEST_P(PaintDraw, LineStylesThreeAndFourDrawAsStyleOne) {
  auto framed = [&](uint32_t style) {
    Buffer b = shape(0, style, 1);
    b.add(b.record(4).u32(1).color(kServerRed));  // no fill
    b.add(cds3paint::rect(b, 0, 10, 10, 100, 50));
    return inkOf(b);
  };
  const auto dashed = framed(1);
  // Keeps the two checks below meaningful: if style 1 came out solid, styles 3 and 4 could match
  // it without being dashed.
  EXPECT_NE(dashed, framed(0));
  EXPECT_EQ(framed(3), dashed);
  EXPECT_EQ(framed(4), dashed);
}

TEST_P(PaintDraw, AGradientAppliesToTheNextShapeOnly) {
  Buffer b = shape(kServerRed, 5, 0);
  // The first word is 0 for an active gradient and 1 for a disabled one, as the second half of the
  // test sends it; the two colours follow.
  b.add(b.record(30).u32(0).color(kServerBlue).color(kServerGreen).u32(0).u32(50).u32(50).u32(0).u32(0).color(0));
  b.add(cds3paint::rect(b, 0, 0, 0, 99, 19));
  b.add(cds3paint::rect(b, 0, 0, 40, 99, 59));
  run(b);
  // Two pixels near opposite ends are compared with each other and with the fill, not with exact
  // colours, so the test does not depend on how the blend is rounded.
  EXPECT_NE(at(2, 10), kRed);
  EXPECT_NE(at(2, 10), at(97, 10)) << "the first shape is a gradient";
  // No fill command came in between, so red here shows that the gradient was used up by the first
  // box and the state's own fill is back.
  EXPECT_EQ(at(2, 50), kRed);
  EXPECT_EQ(at(97, 50), kRed) << "the second is plain";
  // A disabled gradient turns the fill off.
  Buffer off = shape(kServerRed, 5, 0);
  off.add(off.record(30).u32(1).color(kServerBlue).color(kServerGreen).u32(0).u32(50).u32(50).u32(0).u32(0).color(0));
  // With line style 5 there is no outline either, so an empty page proves the fill was left out
  // and not replaced by red.
  off.add(cds3paint::rect(off, 0, 0, 0, 99, 19));
  EXPECT_TRUE(inkOf(off).empty());
}

// The result is that of swapping the two low bits: 1 (binary 01) becomes 2 (binary 10) and the
// reverse, while 0 and 3 look the same after the swap. The gallery's italic text sends 1 and its
// bold text 2.
TEST_P(PaintDraw, FontStylesOneAndTwoAreSwapped) {
  for (auto [sent, kept] : {std::pair{1, 2}, {2, 1}, {3, 3}, {0, 0}}) {
    Buffer b = buffer();
    b.add(cds3paint::font(b, kServerBlack, static_cast<uint32_t>(sent), 14, kFont));
    run(b);
    const FontEntry* f = CDS3_drawing().currentState->font;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->style, kept) << sent;
    EXPECT_EQ(f->size, 14);
    EXPECT_STREQ(f->name, kFont);
  }
  // 117: the first of a list of names.
  Buffer b = buffer();
  // Size 11 is followed by the number of names, 2, and then the names; the first is taken and the
  // second must merely be read past.
  b.add(b.record(117).color(kServerBlack).u32(0).u16(11).u16(2).str8("Liberation Sans").str8("Other"));
  run(b);
  EXPECT_STREQ(CDS3_drawing().currentState->font->name, "Liberation Sans");
}

// A font is never taller than the page (200 pixels here), whatever size commands
// 6 and 117 ask for: a larger one shows nothing more and costs memory and time.
TEST_P(PaintDraw, FontSizesAreBoundedByThePageHeight) {
  // 199 and 200 pass unchanged, which fixes the limit at the height itself and not one below.
  // 65535 is the largest 16-bit size; taken as signed it would be -1 and slip under an upper
  // bound.
  for (auto [sent, kept] : {std::pair{199, 199}, {200, 200}, {1400, 200}, {65535, 200}}) {
    for (uint32_t id : {6u, 117u}) {
      Buffer b = buffer();
      cds3paint::Record r = b.record(id).color(kServerBlack).u32(0).u16(static_cast<uint32_t>(sent));
      // Command 117 has a count of names before the first name, command 6 has the name directly.
      if (id == 117) r.u16(1);
      b.add(r.str8(kFont));
      run(b);
      EXPECT_EQ(CDS3_drawing().currentState->font->size, kept) << id << " " << sent;
    }
  }
}

// A curve takes four points for its first segment and three for each further one, since segments
// share an end point. The cases go through counts that fit this and counts that do not.
TEST_P(PaintDraw, BeziersReadOnlyThePointsTheyHold) {
  // Writes a count that matches the points given; the record with a false count is built by hand
  // at the end.
  auto bezier = [&](std::vector<int> xy) {
    Buffer b = shape(0, 0, 1);
    auto r = b.record(2).u16(2).u16(static_cast<uint32_t>(xy.size() / 2));
    r.points(xy);
    b.add(r);
    return inkOf(b);
  };
  EXPECT_TRUE(bezier({}).empty());
  EXPECT_TRUE(bezier({50, 50}).empty()) << "one point draws nothing";
  // Two points make a straight line. The pixel at 59 is asked for instead of 60, leaving open
  // whether the end point itself is drawn.
  const auto two = bezier({10, 10, 60, 10});
  EXPECT_TRUE(two.count({10, 10}) && two.count({59, 10}));
  // Seven points: two segments meeting at the fourth point, ending at the seventh.
  const auto seven = bezier({10, 100, 30, 60, 50, 60, 70, 100, 90, 140, 110, 140, 130, 100});
  EXPECT_TRUE(seven.count({10, 100}));
  EXPECT_TRUE(seven.count({70, 100}));
  EXPECT_GE(bounds().right, 130);
  EXPECT_LE(bounds().right, 131);
  // Five points: one segment and one extra point appended as read.
  const auto five = bezier({10, 100, 30, 60, 50, 60, 70, 100, 150, 100});
  EXPECT_TRUE(five.count({149, 100}) || five.count({150, 100}));
  EXPECT_TRUE(five.count({110, 100}));
  // A count beyond the record reads nothing past it.
  Buffer b = shape(0, 0, 1);
  // Announces 60000 points and holds two. The fill and box after it must still be drawn, which
  // shows that reading stopped at the record's end and the next record was found.
  b.add(b.record(2).u16(2).u16(60000).points({10, 10, 20, 20}));
  b.add(cds3paint::fill(b, 0, kServerRed));
  b.add(cds3paint::rect(b, 0, 200, 100, 209, 109));
  run(b);
  EXPECT_EQ(at(205, 105), kRed);
}

TEST_P(PaintDraw, WordWrapBreaksAfterAHyphenKeepingTheSecondWordWhole) {
  // Widths depend on the font in the drawing context, so it is set before the first measurement.
  DRAW_ctx().font = GFX_getFont(kFont, 0, 12);
  char out[256];
  // Room for the first piece and four pixels more, too little for the whole word, so the break has
  // to come after the hyphen, which stays on the first line.
  const int32_t narrow = GW_TextWidth("Pressure-", 1000, nullptr) + 4;
  CDS3_wrapText("Pressure-valve", narrow, out, sizeof out);
  EXPECT_STREQ(out, "Pressure-\nvalve");
  CDS3_wrapText("Pump on line two", GW_TextWidth("Pump on", 1000, nullptr) + 4, out, sizeof out);
  EXPECT_STREQ(out, "Pump on\nline two");
  CDS3_wrapText("Overlongword", 10, out, sizeof out);
  EXPECT_STREQ(out, "Overlongword") << "a first piece that is too wide stays whole";
  // With ample width nothing wraps: the slash does not break the text, and the sent CR LF comes
  // out as a single LF.
  CDS3_wrapText("a/b\r\nc", 1000, out, sizeof out);
  EXPECT_STREQ(out, "a/b\nc");
}

// Flag 0x40 chains texts in one box: "Tank" starts at the box's left, 10, and "Level" at 10 plus
// the width of "Tank". Offsets count from the box's left, positions from the page's.
TEST_P(PaintDraw, TextFlowAndRectanglesRelativeToIt) {
  Buffer b = page();
  b.add(cds3paint::font(b, kServerBlack, 0, 12, kFont));
  b.add(cds3paint::text(b, 10, 10, 300, 30, 0, "Tank"));
  b.add(cds3paint::text(b, 10, 10, 300, 30, 0x40, "Level"));
  run(b);
  DRAW_ctx().font = GFX_getFont(kFont, 0, 12);
  const int32_t tank = GW_TextWidth("Tank", 1000, nullptr), level = GW_TextWidth("Level", 1000, nullptr);
  const Cds3Drawing& d = CDS3_drawing();
  EXPECT_EQ(d.textStartX, 10 + tank) << "0x40 continues where the last text ended";
  EXPECT_EQ(d.textEndX, 10 + tank + level);
  EXPECT_EQ(d.textOffset, tank + level);
  // 0x800 draws at the previous offset and leaves the flow as it was.
  Buffer again = page();
  again.add(cds3paint::font(again, kServerBlack, 0, 12, kFont));
  again.add(cds3paint::text(again, 10, 10, 300, 30, 0, "Tank"));
  again.add(cds3paint::text(again, 10, 10, 300, 30, 0x40, "Level"));
  // 0x840 is 0x800 with 0x40: the text goes where "Level" began, and the offset must afterwards
  // still be the width of both earlier texts.
  again.add(cds3paint::text(again, 10, 10, 300, 30, 0x840, "X"));
  again.add(again.record(8).points({0, 50, 300, 100}));
  again.add(cds3paint::fill(again, 0, kServerRed));
  // Style 5 leaves out the outline, so the pixels tested below come from the fill.
  again.add(cds3paint::line(again, 5, kServerBlack, 0));
  again.add(again.record(31).u16(0).u16(0).u16(3).u16(0).u16(20).u32(4));
  clear();
  run(again);
  EXPECT_EQ(d.textOffset, tank + level);
  EXPECT_EQ(at(10 + tank + 1, 71), kRed) << "31 with flag 4 spans the last text, at the clip origin's y plus the offset";
  // Two pixels left of where "Level" began must stay white: the rectangle starts at the last text
  // and not at the box's left edge.
  EXPECT_EQ(at(10 + tank - 2, 71), kWhite);
}

TEST_P(PaintDraw, AutoScalingShrinksTextsToTheirBox) {
  // Runs the same text with and without command 66, which is sent before the font and the text.
  // Bounds are returned at once because the next call clears the screen.
  auto inked = [&](bool scaled) {
    Buffer b = page();
    if (scaled) b.add(b.record(66).u16(4).u32(1));
    b.add(cds3paint::font(b, kServerBlack, 0, 24, kFont));
    b.add(cds3paint::text(b, 10, 10, 70, 60, 0, "Temperature"));
    clear();
    run(b);
    return bounds();
  };
  const pgfx::Rect plain = inked(false);
  // The scaled run has to be the last one, as the font size checked at the end is read from the
  // state it leaves behind.
  const pgfx::Rect scaled = inked(true);
  EXPECT_LT(scaled.height(), plain.height());
  EXPECT_LE(scaled.right, 71);
  EXPECT_EQ(CDS3_drawing().currentState->font->size, 24) << "the state's font is not changed";
}

// The first three points give the box: x from 100 to 200, y from 50 to the third point's 150, so
// the centre is (150, 100). Angles follow in degrees, and a last word of 1 asks for the filled
// form.
TEST_P(PaintDraw, PiesAndArcs) {
  Buffer b = shape(kServerRed, 0, 1);
  // A quarter from 0 to 90 degrees, filled, then the same box as an arc.
  b.add(b.record(36).points({100, 50, 200, 50, 0, 150}).u16(0).u16(0).u16(0).u16(90).u16(1));
  run(b);
  // The four probes lie 20 pixels from the centre in each direction, one per quarter. Only the
  // lower right is filled, so angles grow clockwise from the right on a screen whose y points
  // down.
  EXPECT_EQ(at(170, 120), kRed) << "the quarter from 0 to 90 degrees of the server's turn";
  EXPECT_EQ(at(130, 80), kWhite);
  EXPECT_EQ(at(130, 120), kWhite);
  EXPECT_EQ(at(170, 80), kWhite);
  // A rotated pie is not drawn.
  Buffer turned = shape(kServerRed, 0, 1);
  // The second point lies 10 pixels lower than the first, which makes the top edge slanted.
  turned.add(turned.record(36).points({100, 50, 200, 60, 0, 150}).u16(0).u16(0).u16(0).u16(90).u16(1));
  EXPECT_TRUE(inkOf(turned).empty());
}

TEST_P(PaintDraw, ButtonModes) {
  // All three channels are equal, so the value reads the same in the server's channel order and in
  // the screen's, and one byte is enough to compare brightness.
  const ColorRef grey = 0xC0C0C0;
  // Only the first and third points carry the box, 10 to 110 by 10 to 50; the other two are zeros.
  // The tail depends on the mode: 1 and 3 send a width and one colour, the others three colours.
  auto button = [&](uint8_t pressed, uint8_t mode) {
    Buffer b = page();
    auto r = b.record(23).points({10, 10, 0, 0, 110, 50, 0, 0}).u8(pressed).u8(mode);
    if (mode == 1 || mode == 3)
      r.u16(3).color(0xFFC0C0C0);
    else
      r.color(0xFFC0C0C0).color(0xFFFFFFFF).color(0xFF808080);
    b.add(r);
    clear();
    run(b);
  };
  // The bevel colours are not sent here, so the test asks merely for lighter or darker than the
  // face. The black frame appears although no line command was sent.
  for (uint8_t mode : {1, 3}) {
    button(0, mode);
    EXPECT_EQ(at(50, 30), grey) << int(mode);
    EXPECT_EQ(at(10, 10), kBlack);
    EXPECT_GT(at(11, 20) & 0xFF, 0xC0u) << "light bevel on the left";
    EXPECT_LT(at(108, 20) & 0xFF, 0xC0u) << "dark bevel on the right";
    button(1, mode);
    EXPECT_EQ(at(10, 10), grey) << "pressed: the frame in the colour, no bevel";
    EXPECT_EQ(at(11, 20), grey);
  }
  // Here the second and third colours are the edges: white at the upper left and dark at the lower
  // right when released, dark at the upper left when pressed.
  for (uint8_t mode : {2, 4}) {
    button(0, mode);
    EXPECT_EQ(at(50, 30), grey) << int(mode);
    EXPECT_EQ(at(11, 11), kWhite);
    EXPECT_EQ(at(108, 48), 0x808080u);
    button(1, mode);
    EXPECT_EQ(at(10, 10), 0x808080u);
    EXPECT_EQ(at(11, 11), grey);
  }
  // Mode 5 matches neither group and must leave the page white.
  button(0, 5);
  EXPECT_TRUE(ink().empty());
}

TEST_P(PaintDraw, ImageFlags) {
  writePng("valve.png", 20, 10, qRgb(255, 0, 0));
  // A BMP without an alpha channel, used for the transparent colour below.
  QImage tank(20, 10, QImage::Format_RGB32);
  tank.fill(qRgb(255, 0, 0));
  ASSERT_TRUE(tank.save(QString::fromStdString(dir.file("tank.bmp")), "BMP"));
  writePool("Pool;Ns;Valve;valve.png;\nPool;Ns;Tank;tank.bmp;\n");
  struct Case {
    const char* what;
    uint32_t flags;
    pgfx::Rect drawn;
  };
  // The box from (50, 50) to (110, 90) is 61 by 41 pixels, the picture 20 by 10. Keeping the
  // aspect takes the smaller factor, 61 / 20 = 3.05, giving 61 by 30. Centring starts at 50 + 41 /
  // 2 = 70 and 50 + 31 / 2 = 65, halves dropped. Right and bottom start at 50 + 61 - 20 = 91 and
  // 50 + 41 - 10 = 81.
  const Case cases[] = {
      {"natural size", 0x00, pgfx::Rect::xywh(50, 50, 20, 10)},
      {"fit, natural size", 0x04, pgfx::Rect::xywh(50, 50, 20, 10)},
      {"keep aspect", 0x05, pgfx::Rect::xywh(50, 50, 61, 30)},
      {"stretched", 0x06, pgfx::Rect::xywh(50, 50, 61, 41)},
      {"centred", 0x480, pgfx::Rect::xywh(70, 65, 20, 10)},
      {"right, bottom", 0x900, pgfx::Rect::xywh(91, 81, 20, 10)},
  };
  for (const Case& c : cases) {
    Buffer b = page();
    b.add(image(b, "Ns", "Valve", 50, 50, 110, 90, c.flags));
    clear();
    run(b);
    EXPECT_EQ(bounds(), c.drawn) << c.what;
  }
  // Scale factors after the colour.
  Buffer scaled = page();
  // The factors apply to the natural size: 20 x 2 = 40 wide, 10 x 0.5 = 5 high.
  scaled.add(image(scaled, "Ns", "Valve", 50, 50, 110, 90, 0).f32(2.0f).f32(0.5f));
  clear();
  run(scaled);
  EXPECT_EQ(bounds(), pgfx::Rect::xywh(50, 50, 40, 5));
  // 0x10 clips to the box, 0x20 shows the colour as transparent, 0x08 frames.
  Buffer clipped = page();
  // The inclusive box is 10 by 5, smaller than the picture, so without clipping the ink would
  // reach 20 by 10.
  clipped.add(image(clipped, "Ns", "Valve", 50, 50, 59, 54, 0x10));
  clear();
  run(clipped);
  EXPECT_EQ(bounds(), pgfx::Rect::xywh(50, 50, 10, 5));
  Buffer transparent = page();
  // The colour sent is the one that fills the whole picture, so nothing at all may remain.
  transparent.add(image(transparent, "Ns", "Tank", 50, 50, 110, 90, 0x20, 0xFFFF0000));
  clear();
  run(transparent);
  EXPECT_TRUE(ink().empty());
  // The key colour lives in the shared drawing context. Left set, it would also punch holes in
  // pictures drawn later.
  EXPECT_EQ(DRAW_ctx().imageTransparentColor, -1);
  Buffer framed = page();
  framed.add(cds3paint::line(framed, 0, kServerBlue, 1));
  framed.add(image(framed, "Ns", "Valve", 50, 50, 110, 90, 0x08));
  clear();
  run(framed);
  // The frame follows the box, not the picture: (110, 90) is the box's corner, while the picture
  // at natural size ends at (69, 59).
  EXPECT_EQ(at(110, 90), kBlue);
  EXPECT_EQ(at(55, 55), kRed);
  // A vertical first edge: drawn turned, no division by zero.
  Buffer turned = page();
  turned.add(turned.record(19).str8("Ns").str8("Valve").points({50, 90, 50, 50, 110, 50, 110, 90}).u32(0).color(0));
  clear();
  run(turned);
  EXPECT_FALSE(ink().empty());
}

// Looks up names only, so none of the pictures exists on disk. Pool lines cover a full entry, a
// blank namespace, empty pool and namespace, and a line with too few fields. Names are asked for
// in lower case although the pool has capitals.
TEST_P(PaintDraw, ImageLookupCascade) {
  writePool(
      "Pool;Ns;Valve;valve.png;\n"
      "Pool; ;Pump;pump.png;\n"
      ";;Motor;motor.png;\n"
      "Short;Line\n"
      "Pool;Other;Fan;fan.png\n");
  struct Case {
    const char* name;
    const char* file;
  };
  // The full name puts the namespace before the pool, the reverse of the columns. Shorter and
  // longer forms still reach an entry, as "valve" and "x.y.motor" do. The fan line has no closing
  // semicolon, and the name expected for it is one character shorter.
  const Case cases[] = {
      {"pump", "pump.png"},           {"motor", "motor.png"},        {"ns.pool.valve", "valve.png"},
      {"pool.pump", "pump.png"},      {"valve", "valve.png"},        {"ns.valve", "valve.png"},
      {"x.y.motor", "motor.png"},     {"fan", "fan.pn"},             {"nothing", nullptr},
      {"a.b.c.nothing", nullptr},
  };
  for (const Case& c : cases) {
    const char* file = CDS3_findImage(c.name);
    if (c.file == nullptr)
      EXPECT_EQ(file, nullptr) << c.name;
    else
      EXPECT_STREQ(file != nullptr ? file : "(none)", c.file) << c.name;
  }
  // Name-table aliases: "site.area" and "ns.pool" share id 1, so "site.area.valve"
  // is found as "ns.pool.valve".
  Buffer b = buffer();
  // Four strings, then two entries of the form length, string indices, id. The first is 2, 0, 1
  // with id 1, "site.area"; the second is 2, 2, 3 with id 1, "ns.pool".
  b.add(b.record(49).u16(4).str8("Site").str8("Area").str8("Ns").str8("Pool").u16(2).u16(2).u16(0).u16(1).u16(1)
            .u16(2).u16(2).u16(3).u16(1));
  run(b);
  EXPECT_STREQ(CDS3_findImage("site.area.valve"), "valve.png");
  EXPECT_EQ(CDS3_findImage("site.other.valve2"), nullptr);
  // An image that is not found logs its name and draws nothing.
  Buffer missing = page();
  missing.add(image(missing, "Ns", "Gone", 50, 50, 110, 90, 0));
  clear();
  run(missing);
  EXPECT_TRUE(ink().empty());
  EXPECT_NE(logText().find("Image with ID not found: ns.gone"), std::string::npos);
}

// The controller names the pool's files: one outside the project folder is no
// picture of it, by ".." or by "file://".
TEST_P(PaintDraw, APoolEntryOutsideTheProjectFolderIsNotDrawn) {
  std::filesystem::create_directories(dir.file("hmi"));
  writePng("secret.png", 20, 10, qRgb(255, 0, 0));
  writePng("hmi/valve.png", 20, 10, qRgb(255, 0, 0));
  // The project folder becomes the subfolder, so secret.png lies just outside it. It exists and
  // can be decoded, hence a blank page means refusal and not a missing file.
  OS_setHmiPath((dir.path() + "/hmi/").c_str());
  std::ofstream(dir.file("hmi/application.imagepoolcollection.csv"))
      << "Pool;Ns;Up;../secret.png;\nPool;Ns;Abs;file://" << dir.file("secret.png") << ";\nPool;Ns;Valve;valve.png;\n";
  // The pool itself loads; the refusal concerns single entries, and the valid one among them must
  // stay usable.
  ASSERT_EQ(CDS3_loadImagePool(1), 1) << logText();
  for (const char* id : {"Up", "Abs", "Valve"}) {
    SCOPED_TRACE(id);
    Buffer b = page();
    b.add(image(b, "Ns", id, 50, 50, 110, 90, 0));
    clear();
    run(b);
    // "Valve" is the counter-check: the same picture inside the folder does draw.
    EXPECT_EQ(ink().empty(), std::string(id) != "Valve");
  }
  EXPECT_NE(logText().find("File name refused, not one of the project's files: ../secret.png"), std::string::npos);
}


// The name table comes again with the paint data: what it held is kept once, and
// a controller that keeps naming new aliases fills a bounded list, not heap 2.
TEST_P(PaintDraw, NameTablesSentAgainKeepTheSessionsHeap) {
  writePool("Pool;Ns;Valve;valve.png;\n");
  Buffer same = buffer();
  same.add(same.record(49).u16(4).str8("Site").str8("Area").str8("Ns").str8("Pool").u16(2).u16(2).u16(0).u16(1)
               .u16(1).u16(2).u16(2).u16(3).u16(1));
  // Taken after the pool is loaded and before the first table, so the differences below count the
  // name tables alone. They are unsigned: use falling below this value would wrap and fail.
  const uint32_t before = MU_getHeapUsed(2);
  // The number of runs makes small leaks visible: 4 bytes kept per run would add up to 80,000,
  // above the 65,536 allowed.
  for (int i = 0; i < 20000; ++i) run(same);
  EXPECT_LT(MU_getHeapUsed(2) - before, 64u * 1024);
  EXPECT_STREQ(CDS3_findImage("site.area.valve"), "valve.png");
  // 200 tables of 100 new names each: 4,096 of them are kept, said once.
  for (int t = 0; t < 200; ++t) {
    Buffer fresh = buffer();
    cds3paint::Record r = fresh.record(49).u16(100);
    for (int n = 0; n < 100; ++n) r.str8("alias" + std::to_string(t * 100 + n));
    r.u16(100);
    // Each entry is one string long and has id 1, the id "site.area" and "ns.pool" share.
    for (int n = 0; n < 100; ++n) r.u16(1).u16(n).u16(1);
    fresh.add(r);
    run(fresh);
  }
  EXPECT_LT(MU_getHeapUsed(2) - before, 2u * 1024 * 1024);
  EXPECT_EQ(logText().find("Out of memory in heap 2"), std::string::npos);
  const std::string log = logText();
  const std::string full = "CDS3: The image name table holds 4096 names: further names are not kept";
  const size_t first = log.find(full);
  EXPECT_NE(first, std::string::npos);
  // Searches again behind the first hit: many names are turned away, but the message may appear
  // once.
  EXPECT_EQ(log.find(full, first + 1), std::string::npos);
  // Aliases stored before the table filled up must still resolve.
  EXPECT_STREQ(CDS3_findImage("site.area.valve"), "valve.png");
}

// Pictures of the pool are loaded ahead at most as many as the image cache holds:
// each further one only pushed out one loaded before it, at a decode each.
TEST_P(PaintDraw, APoolLoadsAheadAtMostWhatTheCacheHolds) {
  // 4096 + 400 entries, more than the cache takes, so the limit is reached with some left over.
  std::string pool;
  for (int i = 0; i < IMAGE_CACHE_MAX_ENTRIES + 400; ++i) {
    pool += "Pool;Ns;I" + std::to_string(i) + ";p" + std::to_string(i) + ".bmp;\n";
    // A file each, which the decoder is asked about (and refuses).
    std::ofstream(dir.file("p" + std::to_string(i) + ".bmp")) << "BM";
  }
  std::ofstream(dir.file("application.imagepoolcollection.csv")) << pool;
  // A lambda without captures can reach a static variable but not a local one. Being static it
  // survives into the run for the other byte order, hence the reset on the next line.
  static int decodes;
  decodes = 0;
  // Counts attempts and refuses each, so the limit has to hold for pictures tried and not just for
  // those that decode. Set-up registers the decoders again for the next test.
  IMG_decoders().bmp = [](ImageRequest*) {
    ++decodes;
    return -1;
  };
  ASSERT_EQ(CDS3_loadImagePool(1), 1);
  EXPECT_EQ(decodes, IMAGE_CACHE_MAX_ENTRIES);
  EXPECT_NE(logText().find("CDS3: 4096 pictures of the image pool loaded ahead, the others load when drawn"),
            std::string::npos);
  // Entry 4399 lies beyond the 4096 loaded ahead, so the limit must not cut the list of names.
  EXPECT_STREQ(CDS3_findImage("ns.pool.i4399"), "p4399.bmp") << "every entry is still known";
}

// The application's name comes with the start page: a name that leaves the
// project folder names no pool.
TEST_P(PaintDraw, APoolOutsideTheProjectFolderIsNotLoaded) {
  // The pool file outside does exist, in lower case as the loader spells it, so a result of 0
  // cannot be blamed on a missing file.
  std::filesystem::create_directories(dir.file("hmi"));
  std::ofstream(dir.file("outside.imagepoolcollection.csv")) << "Pool;Ns;Valve;valve.png;\n";
  OS_setHmiPath((dir.path() + "/hmi/").c_str());
  HTML_state().lookupsEnabled = 1;  // as after the start page
  // One name climbs out with "..", the other gives a full path as a file URL; neither may register
  // an entry.
  for (const std::string& application : {std::string("../Outside"), "file://" + dir.file("outside")}) {
    SCOPED_TRACE(application);
    HTML_addTag("APPLICATION", application.c_str());
    EXPECT_EQ(CDS3_loadImagePool(0), 0);
    EXPECT_EQ(CDS3_findImage("ns.pool.valve"), nullptr);
  }
  EXPECT_NE(logText().find("File name refused, not one of the project's files: ../outside.imagepoolcollection.csv"),
            std::string::npos)
      << logText();
}

// No pool is written here, so the loader returns 0 and logs the file name it built from the
// default application name.
TEST_P(PaintDraw, AMissingPoolFileIsLogged) {
  EXPECT_EQ(CDS3_loadImagePool(0), 0);
  EXPECT_NE(logText().find("CDS3: Failed to load Image Pool file: \"application.imagepoolcollection.csv\"!"),
            std::string::npos);
}

// Every kind of drawing on one page, as the reference picture shows it.
TEST_P(PaintDraw, GalleryMatchesTheReferencePicture) {
  writePng("valve.png", 20, 10, qRgb(0, 128, 255));
  writePool("Pool;Ns;Valve;valve.png;\n");
  Buffer b = page();
  b.add(b.record(42).u32(2));
  b.add(cds3paint::font(b, kServerBlack, 0, 11, kFont));
  // Row 1: the shapes with a solid and a dashed outline, blended fills.
  b.add(cds3paint::fill(b, 0, 0xFFFFA500));
  b.add(cds3paint::line(b, 0, kServerBlack, 2));
  // The five kinds of command 1 side by side, 60 pixels apart and 50 wide: kind 4 spans x 250 to
  // 300.
  for (uint32_t s = 0; s < 5; ++s) b.add(cds3paint::rect(b, s, 10 + 60 * static_cast<int>(s), 10, 60 + 60 * static_cast<int>(s), 40));
  // Alpha 0x80 over the row already drawn: the overlap shows the blending, so these two shapes
  // must come after the opaque ones.
  b.add(cds3paint::fill(b, 0, 0x800000FF));
  b.add(cds3paint::line(b, 1, 0xC0FF0000, 1));
  b.add(cds3paint::rect(b, 1, 40, 25, 120, 55));
  b.add(cds3paint::rect(b, 2, 160, 25, 240, 55));
  // Row 2: polygon, polyline, bezier, points, pie and arc.
  b.add(cds3paint::fill(b, 0, kServerGreen));
  b.add(cds3paint::line(b, 0, kServerBlue, 1));
  b.add(b.record(2).u16(0).u16(4).points({10, 70, 50, 60, 60, 100, 20, 95}));
  b.add(b.record(59).u16(1).u16(3).f32(70).f32(70).f32(100.7f).f32(100).f32(120).f32(65));
  b.add(b.record(2).u16(2).u16(7).points({130, 100, 140, 60, 160, 60, 170, 100, 180, 140, 200, 100, 210, 70}));
  b.add(b.record(44).u16(3).points({220, 70, 222, 70, 224, 70}));
  b.add(b.record(36).points({230, 65, 280, 65, 0, 105}).u16(0).u16(0).u16(45).u16(270).u16(1));
  b.add(b.record(36).points({285, 65, 315, 65, 0, 95}).u16(0).u16(0).u16(0).u16(180).u16(0));
  // Row 3: texts: aligned, bold and italic, wrapped, UTF-16.
  b.add(cds3paint::text(b, 10, 110, 100, 130, 1, "Centre"));
  b.add(cds3paint::font(b, 0xFFFF0000, 1, 12, kFont));
  b.add(cds3paint::text(b, 110, 110, 200, 130, 0, "Italic"));
  b.add(cds3paint::font(b, 0xFF0000FF, 2, 12, kFont));
  b.add(cds3paint::text(b, 200, 110, 300, 130, 2, "Bold"));
  b.add(cds3paint::font(b, kServerBlack, 0, 10, kFont));
  b.add(cds3paint::text(b, 10, 135, 70, 170, 0x100, "Pressure-valve open"));
  b.add(b.record(11).points({80, 135, 200, 135, 200, 150, 80, 150}).u32(0).str16(u"K\u00fchlwasser"));
  // Row 4: buttons and images.
  b.add(b.record(23).points({10, 175, 0, 0, 60, 195, 0, 0}).u8(0).u8(1).u16(2).color(0xFFC0C0C0));
  b.add(b.record(23).points({65, 175, 0, 0, 115, 195, 0, 0}).u8(1).u8(1).u16(2).color(0xFFC0C0C0));
  b.add(b.record(23).points({120, 175, 0, 0, 170, 195, 0, 0}).u8(0).u8(2).color(0xFFD0D0D0).color(0xFFFFFFFF).color(0xFF606060));
  b.add(image(b, "Ns", "Valve", 180, 172, 230, 197, 0x05));
  // 0x48C combines 0x480 for centred, 0x08 for the frame and 0x04 for fitting at natural size.
  b.add(image(b, "Ns", "Valve", 240, 172, 300, 197, 0x48C));
  run(b);
  const QImage actual = pgfx::toQImage(drawtest::DrawFixture::buffer());
  // Both byte orders are held to the same reference, so they must draw alike. Their output names
  // differ so that one run does not overwrite the other's picture.
  EXPECT_TRUE(lvtest::matchesReference(actual, "tests/data/codesys/paint_gallery.png",
                                       big() ? "paint_gallery_big_actual" : "paint_gallery_actual", {24, 0.004}));
}

// Runs each test twice; the flag reaches both the session and the record builder through the
// fixture's big().
INSTANTIATE_TEST_SUITE_P(ByteOrders, PaintDraw, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "BigEndian" : "LittleEndian"; });

}  // namespace
