// The converter's element record: fresh and inherited resets, the states groups
// pass on, the last adjustments before writing (box, display formats,
// enumerations), beziers, the text display and the group dynamics written into
// a page, read back and run.
#include "codesys/cdsconv_element.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cdsconv_page_fixture.h"

namespace {

// Fills the converter's one shared element record by hand, runs a single conversion step on it and
// compares the fields. Steps that write an event painter go through program(), which reads the
// painter back from the page; run() then executes it and number() reads the result variables. The
// record, the session's counters and the variables are shared by all steps, so a case starts with
// CDSCONV_resetElement() and sets its inputs afterwards. Result names end in a session counter or
// a frame index, which is why the tests give those fixed, different values.
class CdsElementRecord : public cdstest::CdsElementPageTest {
 protected:
  std::string log() {
    // Flushed first so that lines still buffered are in the text returned.
    LOG_flush();
    return env.log();
  }
};

// Stops at the count or at the end of the chain, whichever comes first, so a count larger than the
// chain shows up as a shorter result.
std::vector<std::pair<int, int>> pointsOf(const CdsPointList& l) {
  std::vector<std::pair<int, int>> out;
  int32_t i = 0;
  for (const CdsPointNode* p = l.head; p != nullptr && i < l.count; p = p->next, ++i) out.push_back({p->x, p->y});
  return out;
}

TEST_F(CdsElementRecord, FreshAndInheritedResets) {
  CdsSession* s = CDSCONV_session();
  // Two different values, so that a mix-up of the counters shows in dynamicIndex and
  // elementNumber.
  s->dynamicCounter = 7, s->elementCounter = 9;
  CdsFrame frame{};
  e->lineWidth = 3, e->fontHeight = 20, e->fontStyle = 1, e->textAlignment = 2, e->groupDepth = 2;
  // Bits that must survive are combined with bits that must not; the inherited reset leaves 0x5.
  e->style = 0x5 | CDS_STYLE_BITMAP | CDS_STYLE_GRADIENT;
  e->fillColor = {1, 2, 3}, e->frameColor = {4, 5, 6}, e->cellNumber = 11, e->frame = &frame;
  std::strcpy(e->text, "left over");
  // With 0 the record keeps the drawing state of the element before it; with 1, further down, it
  // starts from the defaults.
  CDSCONV_resetElement(0);
  EXPECT_EQ(e->style, 0x5u) << "only the interior and outline modes are inherited";
  EXPECT_EQ(e->lineWidth, 3);
  EXPECT_EQ(e->fontHeight, 20);
  EXPECT_EQ(e->fontStyle, 1);
  EXPECT_EQ(e->textAlignment, 2);
  EXPECT_EQ(e->fillColor.blue, 3);
  EXPECT_EQ(e->frameColor.red, 4);
  EXPECT_EQ(e->groupDepth, 2);
  EXPECT_EQ(e->frame, &frame);
  EXPECT_EQ(e->cellNumber, 11);
  EXPECT_STREQ(e->text, "");
  EXPECT_EQ(e->x, -1);
  EXPECT_EQ(e->centerY, -1);
  EXPECT_EQ(e->textId, -1);
  EXPECT_EQ(e->textVariableType, -1);
  EXPECT_EQ(e->formatKind, 3);
  EXPECT_STREQ(e->fontName, "Arial");
  EXPECT_EQ(e->recordNumber, s->elementRecordCounter);
  EXPECT_EQ(e->dynamicIndex, 7);
  EXPECT_EQ(e->elementNumber, 9);

  const uint16_t before = s->elementRecordCounter;
  CDSCONV_resetElement(1);
  // Every reset takes the next record number, whichever kind it is.
  EXPECT_EQ(s->elementRecordCounter, before + 1);
  EXPECT_EQ(e->style, 0u);
  EXPECT_EQ(e->lineWidth, 1);
  EXPECT_EQ(e->fontHeight, 12);
  EXPECT_EQ(e->fontStyle, 0);
  EXPECT_EQ(e->groupDepth, 0);
  EXPECT_EQ(e->frame, nullptr);
  EXPECT_EQ(e->cellNumber, 11) << "kept across resets";
}

TEST_F(CdsElementRecord, GroupsPassTheirStateInSixteenSlots) {
  // Runs one step past both ends: depth 0 and depth CDS_SAVED_STATES + 1 have no slot, so saving
  // there must neither store anything nor disturb a neighbour.
  for (int depth = 0; depth <= CDS_SAVED_STATES + 1; ++depth) {
    CDSCONV_resetElement(1);
    // Text, font, colour, height and mask depend on the depth, so a state from the wrong slot
    // cannot pass.
    std::snprintf(e->text, sizeof e->text, "text %d", depth);
    std::snprintf(e->fontName, sizeof e->fontName, "Font%d", depth);
    e->fillColor = {static_cast<uint8_t>(depth), 0, 0};
    e->style = CDS_STYLE_BITMAP | CDS_STYLE_TRANSPARENT_BITMAP | (2u << 15) | (3u << 12);
    e->fontHeight = static_cast<uint16_t>(10 + depth), e->accessMask = 0x100u + depth, e->textKind = 3;
    e->textVariableType = depth, e->formatKind = depth;
    std::strcpy(e->format, "%d"), std::strcpy(e->fileName, "a.bmp"), std::strcpy(e->formatKey, "time_24");
    CDSCONV_saveElementState(depth);
  }
  // All depths are saved before the first is restored, so a slot overwritten by a later save would
  // be noticed.
  for (int depth = CDS_SAVED_STATES + 1; depth >= 0; --depth) {
    SCOPED_TRACE(depth);
    // The reset clears what the last round left. Where nothing is restored, the defaults remain:
    // Arial, height 12 and variable type -1.
    CDSCONV_resetElement(1);
    CDSCONV_restoreElementState(depth);
    const bool kept = depth >= 1 && depth <= CDS_SAVED_STATES;
    EXPECT_EQ(std::string(e->text), kept ? "text " + std::to_string(depth) : "");
    EXPECT_EQ(std::string(e->fontName), kept ? "Font" + std::to_string(depth) : "Arial");
    EXPECT_EQ(e->fillColor.red, kept ? depth : 0);
    EXPECT_EQ(e->style, kept ? CDS_STYLE_BITMAP | CDS_STYLE_TRANSPARENT_BITMAP | (2u << 15) | (3u << 12) : 0u);
    EXPECT_EQ(e->fontHeight, kept ? 10 + depth : 12);
    EXPECT_EQ(e->accessMask, kept ? 0x100u + depth : 0u);
    EXPECT_EQ(e->textVariableType, kept ? depth : -1);
    EXPECT_STREQ(e->formatKey, kept ? "time_24" : "");
  }
  // A new page forgets them.
  CDSCONV_resetPageState();
  CDSCONV_restoreElementState(1);
  EXPECT_STREQ(e->text, "");
}

TEST_F(CdsElementRecord, DisplayFormatsOfTheTimeTypes) {
  CdsSession* s = CDSCONV_session();
  std::strcpy(s->timeFormat, "hh:mm");
  std::strcpy(s->dateFormat, "dd.MM.yyyy");
  std::strcpy(s->dateTimeFormat, "dd.MM.yyyy hh:mm");
  // Without the flag a time type gets a built-in format key; with it the session's own pattern
  // becomes the key. In both cases the plain format is emptied. Type 0 gets its key only for %s,
  // and type 2 keeps a format with more in it than %s.
  const struct {
    int32_t type;
    const char* format;
    bool own;
    const char* key;
    const char* formatAfter;
  } cases[] = {
      {0, "%s", false, "cds_boolean", ""},     {0, "%d", false, "", "%d"},
      {7, "%s", false, "time_24", ""},         {7, "%s", true, "hh:mm", ""},
      {18, "", false, "date_26", ""},          {18, "", true, "dd.MM.yyyy", ""},
      {19, "", false, "time_23", ""},          {19, "", true, "hh:mm", ""},
      {20, "", false, "date_27", ""},          {20, "", true, "dd.MM.yyyy hh:mm", ""},
      {2, "%s", true, "", ""},                 {2, "x=%s", false, "", "x=%s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.type) + (c.own ? " own" : ""));
    // Assigned as a whole, so the flag of one case does not reach the next.
    s->flags = c.own ? CDS_FLAG_TIME_FORMATS : 0;
    CDSCONV_resetElement(1);
    e->textVariableType = c.type;
    std::strcpy(e->format, c.format);
    CDSCONV_finishElementRecord();
    EXPECT_STREQ(e->formatKey, c.key);
    EXPECT_STREQ(e->format, c.formatAfter);
  }
  // A hidden input of a variable shows its number as text.
  CDSCONV_resetElement(1);
  // Only the first placeholder changes: %d kg %d becomes %s kg %d.
  e->textKind = CDS_TEXT_VARIABLE, e->style = 2u << 10;
  std::strcpy(e->format, "%d kg %d");
  CDSCONV_finishElementRecord();
  EXPECT_STREQ(e->format, "%s kg %d");
}

TEST_F(CdsElementRecord, EnumerationsToggleWithInputOrShowTheirText) {
  for (const bool input : {true, false}) {
    SCOPED_TRACE(input);
    CDSCONV_resetElement(1);
    // The same enumeration runs once with the input bits set and once without. With input it
    // becomes a toggle and the text stays the variable's name; without, the text becomes a lookup.
    e->textVariableType = 10, e->textKind = CDS_TEXT_VARIABLE, e->style = input ? 1u << 10 : 0;
    std::strcpy(e->format, "%s");
    std::strcpy(e->text, "plc_prg.mode");
    CDSCONV_finishElementRecord();
    if (input) {
      EXPECT_EQ(e->textKind, CDS_TEXT_ENUM_TOGGLE);
      ASSERT_EQ(e->actions.count, 1);
      EXPECT_EQ(e->actions.head->action.type, 3);
      // The record number at the end keeps the toggle sources of different elements apart.
      EXPECT_EQ(std::string(e->actions.head->action.destination),
                "$BS12_toggleSrc." + std::to_string(e->recordNumber));
      EXPECT_STREQ(e->text, "plc_prg.mode");
    } else {
      EXPECT_EQ(e->textKind, CDS_TEXT_INTERNAL);
      EXPECT_EQ(e->actions.count, 0);
      // The variable's name appears twice: in the list's name and as the reference in brackets,
      // whose value selects the entry when the page runs.
      EXPECT_STREQ(e->text, "$BS64_enum_plc_prg.mode[@CO_plc_prg.mode@]");
    }
  }
}

TEST_F(CdsElementRecord, TheBoxMakesRoomForTheOutline) {
  // The box grows by half the line width, rounded down, on each side: width 5 gives 2, so x 10
  // becomes 8 and the width 40 becomes 44. Width 1 gives 0. Without an outline the box loses one
  // pixel in each direction, except for lines.
  const struct {
    uint8_t shape;
    uint32_t style;
    int16_t lineWidth;
    int16_t x, y, w, h;
  } cases[] = {
      {CDS_SHAPE_RECTANGLE, 0x4, 5, 8, 18, 44, 24},   // outline 5: 2 on every side
      {CDS_SHAPE_RECTANGLE, 0x4, 1, 10, 20, 40, 20},  // thin outline: unchanged
      {CDS_SHAPE_LINE, 0x4, 5, 10, 20, 40, 20},       // lines keep their points
      {CDS_SHAPE_POLYLINE, 0x4, 5, 10, 20, 40, 20},
      {CDS_SHAPE_RECTANGLE, 0x1, 5, 10, 20, 39, 19},  // no outline: one pixel less
      {CDS_SHAPE_LINE, 0x1, 5, 10, 20, 40, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.shape) + "/" + std::to_string(c.style));
    CDSCONV_resetElement(1);
    e->shapeKind = c.shape, e->style = c.style, e->lineWidth = c.lineWidth;
    e->x = 10, e->y = 20, e->width = 40, e->height = 20;
    CDSCONV_finishElementRecord();
    EXPECT_EQ(e->x, c.x);
    EXPECT_EQ(e->y, c.y);
    EXPECT_EQ(e->width, c.w);
    EXPECT_EQ(e->height, c.h);
  }
  // Near the page's corner the grown box starts at 0.
  CDSCONV_resetElement(1);
  // Half of 9 is 4, which would put the corner at -3 and -2; both are raised to 0.
  e->shapeKind = CDS_SHAPE_RECTANGLE, e->style = 0x4, e->lineWidth = 9, e->x = 1, e->y = 2;
  CDSCONV_finishElementRecord();
  EXPECT_EQ(e->x, 0);
  EXPECT_EQ(e->y, 0);
  // A constant frame-flags expression is the line style.
  CDSCONV_resetElement(1);
  // A constant needs no calculation when the page runs, so its value moves into the record and the
  // expression is emptied.
  e->dynamics[CDS_PROP_OUTLINE_FILL_FLAGS] = cdstest::list({{CDS_TOKEN_CONST, "3"}});
  CDSCONV_finishElementRecord();
  EXPECT_EQ(e->lineStyle, 3);
  EXPECT_EQ(e->dynamics[CDS_PROP_OUTLINE_FILL_FLAGS].count, 0);
}

TEST_F(CdsElementRecord, AClippedBitmapTakesItsImagesSizeThroughTheFrame) {
  // Takes the place of the image lookup and knows a single image of 100 by 60; for other names it
  // answers 0 and leaves the sizes alone.
  CDSCONV_elementHooks().imageSize = [](const char* name, int32_t* w, int32_t* h) {
    if (std::strcmp(name, "known.bmp") != 0) return 0;
    *w = 100, *h = 60;
    return 1;
  };
  CdsFrame half{};
  // Scales are in thousandths: 500 halves the image's width from 100 to 50, and 1000 keeps the
  // height of 60.
  half.scaleX = 500, half.scaleY = 1000;
  const struct {
    const char* file;
    CdsFrame* frame;
    int16_t w, h;
    uint32_t mode;
  } cases[] = {{"known.bmp", nullptr, 100, 60, CDS_BITMAP_CLIP},
               {"known.bmp", &half, 50, 60, CDS_BITMAP_ANISOTROPIC},
               {"unknown.bmp", nullptr, 30, 30, CDS_BITMAP_CLIP}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    CDSCONV_resetElement(1);
    // The outline bit with the default line width of 1 keeps the outline step from changing the
    // size, so the differences come from the image alone.
    e->style = CDS_STYLE_BITMAP | (CDS_BITMAP_CLIP << 15) | 0x4;
    e->frame = c.frame;
    std::strcpy(e->fileName, c.file);
    e->x = 0, e->y = 0, e->width = 30, e->height = 30;
    CDSCONV_finishElementRecord();
    EXPECT_EQ(e->width, c.w);
    EXPECT_EQ(e->height, c.h);
    EXPECT_EQ((e->style & CDS_STYLE_BITMAP_MODE) >> 15, c.mode);
  }
  // The hook outlives this test, so it is replaced by one that knows no image.
  CDSCONV_elementHooks().imageSize = [](const char*, int32_t*, int32_t*) { return 0; };
}

TEST_F(CdsElementRecord, BeziersFlattenWithoutReadingPastTheirPoints) {
  // A curve needs four points and each further one three more, and every curve is drawn with 11
  // points. Seven points are two curves, 22 points; five are one curve and a remaining point, 12.
  const struct {
    std::vector<std::pair<int, int>> in;
    size_t count;
  } cases[] = {
      {{{0, 0}, {0, 100}, {100, 100}, {100, 0}, {200, 0}, {200, 100}, {300, 100}}, 22},
      {{{0, 0}, {0, 100}, {100, 100}, {100, 0}, {150, 0}}, 12},
      {{{5, 6}}, 1},
      {{{5, 6}, {7, 8}}, 1},
      {{{5, 6}, {7, 8}, {9, 10}}, 3},
      {{}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.size());
    CdsPointList l{};
    for (const auto& [x, y] : c.in) CDSCONV_appendPoint(&l, static_cast<int16_t>(x), static_cast<int16_t>(y));
    CDSCONV_flattenBezier(&l);
    const auto out = pointsOf(l);
    // Must hold before the fixed positions below are read.
    ASSERT_EQ(out.size(), c.count);
    // Below four points there is no curve, so what comes out must match the input from its start.
    if (c.in.size() < 4) {
      for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], c.in[i]);
      continue;
    }
    EXPECT_EQ(out.front(), c.in.front());
    // Index 10 is the eleventh point, the end of the first curve.
    EXPECT_EQ(out[10], c.in[3]);
    if (c.count == 22) {
      EXPECT_EQ(out[11], out[10]) << "a segment's end starts the next";
      EXPECT_EQ(out.back(), c.in.back());
      // At the middle the four points weigh 1, 3, 3 and 1 eighths: x is (300 + 100) / 8 = 50 and y
      // is (300 + 300) / 8 = 75.
      EXPECT_EQ(out[5], (std::pair<int, int>{50, 75}));  // t = 1/2 of the first arch
    } else {
      EXPECT_EQ(out.back(), c.in.back()) << "the remaining point follows unchanged";
    }
  }
}

TEST_F(CdsElementRecord, GroupDynamicsComputeTheGroupsMovement) {
  CdsFrame parent{};
  // Scales are in thousandths, so the parent halves x and doubles y; the different factors show if
  // the axes are mixed up.
  parent.scaleX = 500, parent.scaleY = 2000;
  CdsFrame f{};
  f.index = 4, f.parent = &parent, f.x = 10, f.y = 20, f.centerX = 0, f.centerY = 0;
  f.dynamics[CDS_GROUP_X_OFFSET] = cdstest::list({{CDS_TOKEN_CO, "$BS12_dx"}});
  // Expressions are lists with the operator after its operands, here a + b.
  f.dynamics[CDS_GROUP_Y_OFFSET] =
      cdstest::list({{CDS_TOKEN_CO, "$BS12_a"}, {CDS_TOKEN_CO, "$BS12_b"}, {CDS_TOKEN_OP, "+"}});
  f.dynamics[CDS_GROUP_HIDE] =
      cdstest::list({{CDS_TOKEN_CO, "$BS12_a"}, {CDS_TOKEN_CO, "$BS12_b"}, {CDS_TOKEN_OP, ">"}});
  f.dynamics[CDS_GROUP_ANGLE] = cdstest::list({{CDS_TOKEN_CO, "$BS12_angle"}});
  pagetest::TestObject* o = program([&] { CDSCONV_emitGroupDynamics(&f); });
  ASSERT_NE(o, nullptr);
  // The single x variable takes one action including its scaling, while the computed y offset
  // needs one for the sum and one for the scaling.
  EXPECT_EQ(o->mp.nActions, CODESYSTEQWRITER_expressionActionCount(&f.dynamics[CDS_GROUP_HIDE]) + 1 + (1 + 1) + 10)
      << "hide, x offset, y offset and its scaling, rotation";
  EXPECT_EQ(o->header.x, 10);
  // The inputs give 8 * 0.5 = 4 and (1 + 2) * 2 = 6. The hide expression 1 > 2 is false, so its
  // result is 0.
  CO_setValue("$BS12_dx", "8"), CO_setValue("$BS12_a", "1"), CO_setValue("$BS12_b", "2"),
      CO_setValue("$BS12_angle", "0");
  run(o);
  EXPECT_EQ(number("$BS12_g_xOffRes.4"), 4) << "through the parent's x scale";
  EXPECT_EQ(number("$BS12_g_yOffRes.4"), 6) << "a + b through the parent's y scale";
  EXPECT_EQ(number("$BS12_g_hideRes.4"), 0);
  EXPECT_EQ(number("$BS12_g_rotResX.4"), 0);

  // At top level the offset is taken as it is.
  f.parent = nullptr;
  o = program([&] { CDSCONV_emitGroupDynamics(&f); });
  run(o);
  EXPECT_EQ(number("$BS12_g_xOffRes.4"), 8);
  EXPECT_EQ(number("$BS12_g_yOffRes.4"), 3);
}

TEST_F(CdsElementRecord, GroupDynamicsRefuseAPainterOf256Actions) {
  CdsFrame f{};
  std::vector<std::pair<int32_t, const char*>> tokens{{CDS_TOKEN_VAR, "a"}};
  // One operand followed by 300 pairs of operand and plus makes 300 additions, one action each,
  // which is the number in the logged message.
  for (int i = 0; i < 300; ++i) tokens.push_back({CDS_TOKEN_VAR, "b"}), tokens.push_back({CDS_TOKEN_OP, "+"});
  CdsTokenList big{};
  for (const auto& [kind, text] : tokens) CDSCONV_appendToken(&big, text, kind);
  f.dynamics[CDS_GROUP_LEFT] = big;
  // Emptied so that the check below sees only what this call writes; a painter with too many
  // actions must not be written even in part.
  sink.bytes.clear();
  CDSCONV_emitGroupDynamics(&f);
  EXPECT_TRUE(sink.bytes.empty());
  EXPECT_NE(log().find("Number of actions in an event painter exceeded (300)."), std::string::npos) << log();
}

TEST_F(CdsElementRecord, TextDisplayBecomesTheTextSource) {
  // One variable or constant is used directly as the text, and a real expression is calculated
  // into a result variable. Two operands without an operator are no expression: the first is used
  // and the list is logged. With no tokens the style decides the kind.
  const struct {
    std::vector<std::pair<int32_t, const char*>> tokens;
    uint32_t style;
    int32_t kind;
    const char* text;
    const char* logged;
  } cases[] = {
      {{}, CDS_STYLE_TEXT_DISPLAY, CDS_TEXT_VARIABLE, "", nullptr},
      {{}, 0, CDS_TEXT_NONE, "", nullptr},
      {{{CDS_TOKEN_VAR, "plc_prg.t"}}, 1u << 10, CDS_TEXT_VARIABLE, "plc_prg.t", nullptr},
      {{{CDS_TOKEN_CONST, "hello"}}, 1u << 10, CDS_TEXT_CONSTANT, "hello", nullptr},
      {{{CDS_TOKEN_VAR, "x"}, {CDS_TOKEN_VAR, "y"}}, 0, CDS_TEXT_VARIABLE, "x",
       "Unknown expr in text-display [101:'x', 101:'y']"},
      {{{CDS_TOKEN_CO, "$BS12_a"}, {CDS_TOKEN_CO, "$BS12_b"}, {CDS_TOKEN_OP, "+"}}, 1u << 10, CDS_TEXT_INTERNAL,
       "$BS64_textDispRes.", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tokens.size());
    CDSCONV_resetElement(1);
    e->style = c.style, e->x = 5, e->y = 6;
    for (const auto& [kind, text] : c.tokens) CDSCONV_appendToken(&e->dynamics[CDS_PROP_TEXT_DISPLAY], text, kind);
    sink.bytes.clear();
    pagetest::TestObject* o = program([&] { CDSCONV_convertTextDisplay(); });
    EXPECT_EQ(e->textKind, c.kind);
    // Compares only the beginning, because the name of a result variable goes on with a number.
    EXPECT_EQ(std::string(e->text).rfind(c.text, 0), 0u) << e->text;
    // The step uses up the expression, whichever case applied.
    EXPECT_EQ(e->dynamics[CDS_PROP_TEXT_DISPLAY].count, 0);
    if (c.kind == CDS_TEXT_INTERNAL) {
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(o->mp.nActions, 1);
      // A calculated text cannot be typed into, so the input bits that the case had set are gone.
      EXPECT_EQ((e->style & CDS_STYLE_TEXT_INPUT), 0u);
      CO_setValue("$BS12_a", "2"), CO_setValue("$BS12_b", "3");
      run(o);
      // The text now names the result variable, which holds 2 + 3 after the run.
      EXPECT_EQ(number(e->text), 5);
    }
    if (c.kind == CDS_TEXT_CONSTANT) {
      EXPECT_EQ((e->style & CDS_STYLE_TEXT_INPUT), 0u);
    }
    if (c.logged != nullptr) {
      EXPECT_NE(log().find(c.logged), std::string::npos) << log();
    }
  }
}

TEST_F(CdsElementRecord, DynamicShapesComputeTheirPropertiesInOnePainter) {
  CdsSession* session = CDSCONV_session();
  // Different values show which counter a result name uses: colours end in the element counter 12,
  // offsets and rotation in the dynamic counter 3.
  session->elementCounter = 12, session->dynamicCounter = 3;
  const auto sum = [] { return cdstest::list({{CDS_TOKEN_CO, "$BS12_a"}, {CDS_TOKEN_CO, "$BS12_b"}, {CDS_TOKEN_OP, "+"}}); };
  const auto one = [](const char* name) { return cdstest::list({{CDS_TOKEN_CO, name}}); };
  // The element lies in inner, which lies in outer. Each of them has one moving property, so both
  // need their own step in the painter.
  CdsFrame outer{}, inner{};
  outer.index = 0, outer.scaleX = outer.scaleY = 1000;
  outer.dynamics[CDS_GROUP_SCALE] = one("$BS12_s0");
  inner.index = 1, inner.parent = &outer, inner.x = 10, inner.y = 20, inner.scaleX = inner.scaleY = 1000;
  inner.dynamics[CDS_GROUP_LEFT] = one("$BS12_l1");
  // A single variable can be used where it stands and needs no painter; an expression is
  // calculated into a result variable first.
  const struct {
    const char* name;
    std::function<void(CdsElement*)> set;
    int32_t actions;  // -1: no painter
    std::function<void(CdsElement*)> check;
  } cases[] = {
      {"single fill colour", [&](CdsElement* x) { x->dynamics[CDS_PROP_FILL_COLOR] = one("$BS12_c"); }, -1, nullptr},
      {"computed fill colour", [&](CdsElement* x) { x->dynamics[CDS_PROP_FILL_COLOR] = sum(); }, 1,
       [](CdsElement*) { EXPECT_EQ(number("$BS12_intColRes.12"), 5); }},
      {"two moving groups", [&](CdsElement* x) { x->frame = &inner; }, 12,
       [](CdsElement*) {
         // Worked from the inner group outwards. The inner one, index 1, has scale 2 and offset 7:
         // the width is 40 * 2 = 80 and x, taken from the group's left edge at 10, is 20 * 2 + 7 =
         // 47. The outer one, index 0, has scale 3 and offset 9: the height is 20 * 3 = 60 and y
         // is 40 * 3 + 9 = 129.
         EXPECT_EQ(number("$BS12_g_WOffset.3.1"), 40 * 2);
         EXPECT_EQ(number("$BS12_g_XOffset.3.1"), (30 - 10) * 2 + 7);
         EXPECT_EQ(number("$BS12_g_HOffset.3.0"), 20 * 3);
         EXPECT_EQ(number("$BS12_g_YOffset.3.0"), 40 * 3 + 9);
       }},
      {"rectangle turned by a variable", [&](CdsElement* x) { x->dynamics[CDS_PROP_ANGLE] = one("$BS12_angle"); }, 10,
       nullptr},
      {"polygon turned by a variable, no text",
       [&](CdsElement* x) {
         // Unlike the rectangle above, a polygon without text needs no painter for an angle held
         // in a variable.
         x->shapeKind = CDS_SHAPE_POLYGON;
         x->dynamics[CDS_PROP_ANGLE] = one("$BS12_angle");
       },
       -1, nullptr},
      {"polygon turned by an expression",
       [&](CdsElement* x) {
         x->shapeKind = CDS_SHAPE_POLYGON;
         // The two actions are the sum and its change of sign: 2 + 3 gives -5.
         x->dynamics[CDS_PROP_ANGLE] = sum();
       },
       2, [](CdsElement*) { EXPECT_EQ(number("$BS12_rotRes.3"), -5); }},
      {"button's computed frame colour fills it",
       [&](CdsElement* x) {
         x->shapeKind = CDS_SHAPE_BUTTON;
         x->dynamics[CDS_PROP_FRAME_COLOR] = sum();
       },
       1,
       [](CdsElement* x) {
         // The fill colour now refers to the result of the frame colour's expression, although the
         // case set no fill colour.
         EXPECT_EQ(cdstest::tokens(x->dynamics[CDS_PROP_FILL_COLOR]),
                   (std::vector<std::string>{"103:$BS12_outColRes.12"}));
       }},
      {"computed x offset stays for the movement", [&](CdsElement* x) { x->dynamics[CDS_PROP_X_OFFSET] = sum(); }, 1,
       [](CdsElement* x) {
         // The expression is replaced by a reference to its result instead of being emptied, so
         // the movement can still use it.
         EXPECT_EQ(cdstest::tokens(x->dynamics[CDS_PROP_X_OFFSET]), (std::vector<std::string>{"103:$BS12_xOffRes.3"}));
       }},
      {"font and alignment by variables",
       [&](CdsElement* x) {
         x->dynamics[CDS_PROP_FONT_HEIGHT] = one("$BS12_fh");
         x->dynamics[CDS_PROP_TEXT_FLAGS] = one("$BS12_tf");
       },
       13 + 18,
       [](CdsElement* x) {
         EXPECT_NE(x->style & CDS_STYLE_FONT_WRITTEN, 0u);
         EXPECT_EQ(x->textAlignment, 128);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CDSCONV_resetElement(1);
    e->x = 30, e->y = 40, e->width = 40, e->height = 20, e->centerX = 50, e->centerY = 50;
    e->shapeKind = CDS_SHAPE_RECTANGLE;
    // Called after the common box is set, so a case can override any of it.
    c.set(e);
    pagetest::TestObject* o = program([&] { CDSCONV_emitDynamicShape(0); });
    // Without a painter there is nothing to run, so the case ends here.
    if (c.actions < 0) {
      EXPECT_EQ(o, nullptr) << "no event painter";
      continue;
    }
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->mp.nActions, c.actions);
    // The inputs are set between writing and running, since the painter reads them when it runs.
    // Cases that do not use a variable ignore it.
    CO_setValue("$BS12_a", "2"), CO_setValue("$BS12_b", "3"), CO_setValue("$BS12_angle", "0");
    CO_setValue("$BS12_g_XScale.1", "2"), CO_setValue("$BS12_g_XOffset.1", "7");
    CO_setValue("$BS12_g_YScale.0", "3"), CO_setValue("$BS12_g_YOffset.0", "9");
    CO_setValue("$BS12_fh", "14"), CO_setValue("$BS12_tf", "1");
    run(o);
    // Some cases check only the number of actions and carry an empty function, which must not be
    // called.
    if (c.check) c.check(e);
  }
}

}  // namespace
