// The object emitters and the common painter record: a plain converted
// rectangle, input actions around the marker, access levels, the line's
// directions, the image record, and a table of emitters, text kinds, input modes
// and dynamic lists whose pages read back with every count equal to its records.
#include "codesys/codesys_teq_emitters.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cdsconv_page_fixture.h"

namespace {

using pagetest::Bytes;
using pagetest::operator+;

class CdsEmitters : public cdstest::CdsElementPageTest {
 protected:
  void SetUp() override {
    CdsElementPageTest::SetUp();
    e->x = 10, e->y = 20, e->width = 40, e->height = 30;
  }
};

TEST_F(CdsEmitters, APlainRectangleHasTheMarkerTheNoInputActionAndOneRepaint) {
  pagetest::TestObject* o = program([&] { EXPECT_EQ(CODESYSTEQWRITER_emitRectangle(e), 1); });
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->mp.nActions, 2);
  EXPECT_EQ(o->mp.actions[0].code, 36);
  EXPECT_EQ(o->mp.actions[1].code, 45);
  ASSERT_EQ(o->mp.nRepaints, 1);
  EXPECT_EQ(o->mp.repaints[0].property, 75);
  EXPECT_EQ(e->shapeKind, CDS_SHAPE_RECTANGLE);
}

TEST_F(CdsEmitters, OneInputActionComesBeforeTheMarker) {
  CDSCONV_addAction(&e->actions, 1, CDS_TOKEN_VAR, "plc_prg.x", CDS_TOKEN_CONST, "1");
  pagetest::TestObject* o = program([&] { CODESYSTEQWRITER_emitButton(e); });
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->mp.nActions, 2);
  EXPECT_NE(o->mp.actions[0].code, 36);
  EXPECT_EQ(o->mp.actions[1].code, 36);
  // Two input actions: the marker first.
  CDSCONV_addAction(&e->actions, 3, CDS_TOKEN_VAR, "plc_prg.tap", 0, "");
  o = program([&] { CODESYSTEQWRITER_emitButton(e); });
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->mp.actions[0].code, 36);
  EXPECT_EQ(o->mp.nActions, 1 + 1 + 3) << "marker, write, tap down, hold, tap up";
}

TEST_F(CdsEmitters, AccessLevels) {
  const struct {
    uint32_t mask;
    int32_t actions, repaints;
  } cases[] = {{1u << 4, 3, 1}, {3u << 4, 3, 2}, {(1u << 4) | (3u << 8), 4, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mask);
    e->accessMask = c.mask;
    pagetest::TestObject* o = program([&] { CODESYSTEQWRITER_emitRectangle(e); });
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->mp.nActions, c.actions);
    EXPECT_EQ(o->mp.nRepaints, c.repaints);
    EXPECT_EQ(o->mp.actions[2].code, 15);
    if (c.repaints == 2) {
      EXPECT_EQ(o->mp.repaints[1].property, 2);
    }
  }
}

TEST_F(CdsEmitters, LinesAreNormalisedWithTheirDirection) {
  const struct {
    int16_t x, y, w, h;
    int16_t nx, ny, nw, nh;
    int32_t p[4];
  } cases[] = {
      {10, 50, 20, -30, 10, 20, 20, 30, {30, 50, 10, 20}},
      {10, 20, 20, 30, 10, 20, 20, 30, {30, 20, 10, 50}},
      {30, 20, -20, 30, 10, 20, 20, 30, {10, 20, 30, 50}},
      {30, 50, -20, -30, 10, 20, 20, 30, {10, 50, 30, 20}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "," + std::to_string(c.h));
    CDSCONV_resetElement(1);
    e->x = c.x, e->y = c.y, e->width = c.w, e->height = c.h, e->style = 0x5;
    take();
    ASSERT_EQ(CODESYSTEQWRITER_emitLine(e), 1);
    EXPECT_EQ(e->x, c.nx);
    EXPECT_EQ(e->y, c.ny);
    EXPECT_EQ(e->width, c.nw);
    EXPECT_EQ(e->height, c.nh);
    EXPECT_EQ(e->style & CDS_STYLE_INTERIOR, 0u);
    const Bytes written = take();
    CODESYSTEQWRITER_writeVarint(2);
    CODESYSTEQWRITER_writePoint(c.p[0], c.p[1]);
    CODESYSTEQWRITER_writePoint(c.p[2], c.p[3]);
    const Bytes tail = take();
    ASSERT_GE(written.size(), tail.size());
    EXPECT_EQ(Bytes(written.end() - static_cast<long>(tail.size()), written.end()), tail);
  }
}

TEST_F(CdsEmitters, AnImageNamesItsFile) {
  std::strcpy(e->fileName, "logo.bmp");
  for (const uint32_t mode : {0u, 1u}) {
    e->style = CDS_STYLE_BITMAP | (mode << 15);
    pagetest::TestObject* o = program([&] { CODESYSTEQWRITER_emitImage(e); });
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->mp.nActions, 0);
    ASSERT_EQ(o->mp.nRepaints, mode == 1 ? 2 : 1);
    EXPECT_EQ(o->mp.repaints[0].property, 1);
    EXPECT_STREQ(o->mp.repaints[0].value.value.text, "logo.bmp");
  }
}

TEST_F(CdsEmitters, AnElementOutsideTheViewIsNotWritten) {
  e->x = 900;
  EXPECT_EQ(program([&] { EXPECT_EQ(CODESYSTEQWRITER_emitRectangle(e), 0); }), nullptr);
}

TEST_F(CdsEmitters, EveryEmitterTextKindAndInputReadsBackWithItsCounts) {
  using Emit = int (*)(CdsElement*);
  const Emit emitters[] = {CODESYSTEQWRITER_emitRectangle, CODESYSTEQWRITER_emitTextfield,
                           CODESYSTEQWRITER_emitButton,    CODESYSTEQWRITER_emitOval,
                           CODESYSTEQWRITER_emitIGraphic,  CODESYSTEQWRITER_emitDropdown,
                           CODESYSTEQWRITER_emitFileviewer};
  CdsFrame outer{}, inner{};
  outer.index = 0, outer.accessMask = 3u << 2;
  outer.dynamics[CDS_GROUP_SCALE] = cdstest::list({{CDS_TOKEN_VAR, "plc_prg.s"}});
  outer.dynamics[CDS_GROUP_HIDE] = cdstest::list({{CDS_TOKEN_VAR, "plc_prg.h"}});
  inner.index = 1, inner.parent = &outer, inner.x = 5, inner.y = 5, inner.width = 300, inner.height = 300;
  inner.dynamics[CDS_GROUP_X_OFFSET] = cdstest::list({{CDS_TOKEN_VAR, "plc_prg.dx"}});
  inner.dynamics[CDS_GROUP_ANGLE] = cdstest::list({{CDS_TOKEN_VAR, "plc_prg.a"}});
  int pages = 0;
  for (size_t m = 0; m < std::size(emitters); ++m)
    for (const int32_t kind : {0, 1, 2, 3, 4, 5, 33})
      for (const uint32_t input : {0u, 1u, 2u})
        for (const bool framed : {false, true}) {
          SCOPED_TRACE(std::to_string(m) + "/" + std::to_string(kind) + "/" + std::to_string(input) +
                       (framed ? " framed" : ""));
          CDSCONV_resetElement(1);
          e->x = 10, e->y = 20, e->width = 40, e->height = 30;
          e->textKind = kind, e->secondTextKind = kind == 4 ? 3 : 0;
          std::strcpy(e->text, kind == 5 ? "" : "plc_prg.t");
          std::strcpy(e->fileName, "a.bmp");
          e->style = (input << 10) | 0x5 | (input == 1 ? CDS_STYLE_FONT_WRITTEN | CDS_STYLE_TRANSPARENT_BITMAP : 0);
          e->accessMask = input == 2 ? 0x5u : 0u;
          if (input != 0) CDSCONV_addAction(&e->actions, 2, CDS_TOKEN_VAR, "plc_prg.b", 0, "");
          e->dynamics[CDS_PROP_HIDE] = cdstest::list({{CDS_TOKEN_VAR, "a"}, {CDS_TOKEN_VAR, "b"}, {CDS_TOKEN_OP, "OR"}});
          e->dynamics[CDS_PROP_FILL_COLOR] = cdstest::list({{CDS_TOKEN_VAR, "plc_prg.c"}});
          e->dynamics[CDS_PROP_FILL_FLAGS] = cdstest::list({{CDS_TOKEN_VAR, "plc_prg.f"}});
          e->dynamics[CDS_PROP_LEFT] = cdstest::list({{CDS_TOKEN_VAR, "plc_prg.l"}});
          e->dynamics[CDS_PROP_X_OFFSET] = cdstest::list({{CDS_TOKEN_VAR, "plc_prg.x"}});
          e->frame = framed ? &inner : nullptr;
          pagetest::TestObject* o = program([&] { EXPECT_EQ(emitters[m](e), 1); });
          ASSERT_NE(o, nullptr);
          EXPECT_GT(o->mp.nActions, 0);
          EXPECT_GT(o->mp.nRepaints, 0);
          ++pages;
        }
  EXPECT_EQ(pages, 7 * 7 * 3 * 2);
}

}  // namespace
