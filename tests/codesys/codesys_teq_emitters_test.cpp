// The object emitters and the common painter record: a plain converted
// rectangle, input actions around the marker, access levels, the line's
// directions, the image record, and a table of emitters, text kinds, input modes
// and dynamic lists whose pages read back with every count equal to its records.
#include "codesys/codesys_teq_emitters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cdsconv_page_fixture.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "page/cond_eval.h"
#include "page/codesys_teq_writer.h"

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

std::vector<int> properties(const pagetest::TestObject* o) {
  std::vector<int> p;
  for (int i = 0; i < o->mp.nRepaints; ++i) p.push_back(o->mp.repaints[i].property);
  return p;
}

std::string text(const ValueSource& v) { return v.kind != VK_COLOR && v.value.text != nullptr ? v.value.text : ""; }

// The repaints of a property whose condition holds now.
std::vector<std::string> shown(const pagetest::TestObject* o, int property) {
  std::vector<std::string> values;
  for (int i = 0; i < o->mp.nRepaints; ++i)
    if (o->mp.repaints[i].property == property && COND_isTrue(&o->mp.repaints[i].condition) != 0)
      values.push_back(std::to_string(o->mp.repaints[i].value.kind) + ":" + text(o->mp.repaints[i].value));
  return values;
}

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

TEST_F(CdsEmitters, ColourTogglesShowTheAlarmColoursWhileTheToggleIsSet) {
  const struct {
    int (*emit)(CdsElement*);
    uint32_t style;
    std::vector<int> toggled;  // properties that follow the toggle
  } cases[] = {
      {CODESYSTEQWRITER_emitRectangle, 0x0, {38, 39, 41, 40}},
      {CODESYSTEQWRITER_emitRectangle, 0x5, {38, 39}},
      {CODESYSTEQWRITER_emitRectangle, CDS_STYLE_GRADIENT, {38, 39, 41, 40, 103}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.style);
    CDSCONV_resetElement(1);
    e->x = 10, e->y = 20, e->width = 40, e->height = 30, e->style = c.style, e->elementNumber = 7;
    e->fillColor = {1, 2, 3}, e->fillColorAlarm = {255, 0, 16};
    e->dynamics[CDS_PROP_TOGGLE_COLOR] = cdstest::list({{CDS_TOKEN_VAR, "a"}, {CDS_TOKEN_VAR, "b"}, {CDS_TOKEN_OP, "OR"}});
    pagetest::TestObject* o = program([&] { EXPECT_EQ(c.emit(e), 1); });
    ASSERT_NE(o, nullptr);
    CO_setValue("$BS12_toggleColorRes.7", "1");
    std::vector<int> on;
    for (int p : properties(o))
      if (p != 75 && !shown(o, p).empty() && (on.empty() || on.back() != p)) on.push_back(p);
    EXPECT_EQ(on, c.toggled);
    if (c.style == CDS_STYLE_GRADIENT) {
      EXPECT_EQ(shown(o, 103), std::vector<std::string>{"3:2 0 #000000 #FF0010"});
    }
    CO_setValue("$BS12_toggleColorRes.7", "0");
    for (int p : {38, 39, 40, 41}) EXPECT_TRUE(shown(o, p).empty()) << p;
    if (c.style == CDS_STYLE_GRADIENT) {
      EXPECT_EQ(shown(o, 103), std::vector<std::string>{"3:2 0 #000000 #010203"});
    }
  }
}

TEST_F(CdsEmitters, RulesOfTheCommonRecordReadBack) {
  struct Case {
    const char* name;
    int (*emit)(CdsElement*);
    std::function<void()> setUp;
    std::vector<std::pair<int, std::string>> expected;  // property, "kind:value" shown now
  };
  const Case cases[] = {
      {"alignment by variable", CODESYSTEQWRITER_emitTextfield,
       [&] {
         e->textAlignment = 0x80, e->recordNumber = 4;
         CO_setValue("$BS12_txtAlHor.4", "2");
         CO_setValue("$BS12_txtAlVer.4", "1");
       },
       {{8, "3:"}, {6, "3:"}}},
      {"enumeration toggle", CODESYSTEQWRITER_emitTextfield,
       [&] {
         e->textKind = CDS_TEXT_ENUM_TOGGLE, e->recordNumber = 3, e->style = 1u << 10;
         std::strcpy(e->text, "plc_prg.mode");
         CO_setValue("$BS12_toggleSrc.3", "1");
       },
       {{5, "5:$BS64_enum_plc_prg.mode[@CO_plc_prg.mode@]"}, {5, "1:plc_prg.mode"}}},
      {"pie angles", CODESYSTEQWRITER_emitOval,
       [&] {
         e->shapeKind = CDS_SHAPE_PIE;
         e->dynamics[CDS_PROP_ANGLE1] = cdstest::list({{CDS_TOKEN_CONST, "30"}});
       },
       {{34, "3:30"}, {35, "3:"}, {47, "3:4"}}},
      {"limits take the type's format", CODESYSTEQWRITER_emitTextfield,
       [&] {
         e->textVariableType = 2;
         e->dynamics[CDS_PROP_INPUT_MIN] = cdstest::list({{CDS_TOKEN_CONST, "-5"}});
         e->dynamics[CDS_PROP_INPUT_MAX] = cdstest::list({{CDS_TOKEN_CONST, "abc"}});
         e->dynamics[CDS_PROP_UPPER_BOUND] = cdstest::list({{CDS_TOKEN_VAR, "plc_prg.hi"}});
       },
       {{80, "3:" + [] {
           char k[64] = "";
           CDSCONV_typeToValueKind(k, 2);
           return std::string(k);
         }()},
        {81, "3:-5"}, {82, "3:"}, {94, "3:"}, {95, "1:plc_prg.hi"}}},
      {"keypad", CODESYSTEQWRITER_emitTextfield, [&] { e->style = (1u << 10) | (2u << 12); },
       {{72, "3:alphapad.teq"}}},
      {"pressed toggle button", CODESYSTEQWRITER_emitButton,
       [&] {
         e->style = (1u << 8) | (1u << 20), e->elementNumber = 9, e->frameColorAlarm = {0, 0x80, 0xff};
         CDSCONV_addAction(&e->actions, 2, CDS_TOKEN_CO, "$t", 0, "");
         e->dynamics[CDS_PROP_FILL_COLOR_ALARM] = cdstest::list({{CDS_TOKEN_VAR, "a"}, {CDS_TOKEN_VAR, "b"}, {CDS_TOKEN_OP, "+"}});
         CO_setValue("$t", "1");
       },
       {{70, "3:"}, {98, "5:$BS12_intAlmColRes.9"}, {99, "3:#0080ff"}}},
      {"tooltip", CODESYSTEQWRITER_emitRectangle, [&] { std::strcpy(e->tooltip, "Pumpe 1"); }, {{104, "3:Pumpe 1"}}},
      {"display format and format name", CODESYSTEQWRITER_emitTextfield,
       [&] {
         e->textKind = CDS_TEXT_VARIABLE;
         std::strcpy(e->text, "plc_prg.t"), std::strcpy(e->format, "T = %d s"), std::strcpy(e->formatKey, "time_24");
       },
       {{5, "1:plc_prg.t"}, {67, "3:T = %d s"}, {80, "3:time_24"}}},
      {"display format from a language text", CODESYSTEQWRITER_emitTextfield,
       [&] {
         e->textKind = CDS_TEXT_VARIABLE, e->formatKind = VK_LANG;
         std::strcpy(e->text, "plc_prg.t"), std::strcpy(e->format, "visu.4");
       },
       {{5, "1:plc_prg.t"}, {67, "2:visu.4"}}},
      {"no display format without a text", CODESYSTEQWRITER_emitTextfield, [&] { std::strcpy(e->format, "%d"); }, {{67, ""}}},
      {"a drop-down's format is no display format", CODESYSTEQWRITER_emitDropdown,
       [&] {
         e->textKind = CDS_TEXT_INTERNAL;
         std::strcpy(e->text, "$sel"), std::strcpy(e->format, "%d");
       },
       {{5, "5:$sel"}, {67, ""}}},
      {"file viewer with a variable", CODESYSTEQWRITER_emitFileviewer,
       [&] { std::strcpy(e->selectVariable, "$BS64_filename"); }, {{12, "3:"}, {50, ""}}},
      {"file viewer without a variable wraps", CODESYSTEQWRITER_emitFileviewer, [] {}, {{12, "3:"}, {50, "3:"}}},
      {"edge list", CODESYSTEQWRITER_emitRectangle,
       [&] {
         e->style = 1u << 27;
         const char* top[14] = {"0", "plc_prg.level", "0", "7", "0", "12.5", "0", "0", "0", "0", "0", "0", "0", "0"};
         for (int i = 0; i < 14; ++i)
           CDSCONV_appendToken(&e->dynamics[CDS_PROP_TOP], top[i], i == 1 ? CDS_TOKEN_VAR : CDS_TOKEN_CONST);
       },
       {{85, "1:plc_prg.level"}, {87, "3:7"}, {88, "3:12.5"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CDSCONV_resetElement(1);
    e->x = 10, e->y = 20, e->width = 40, e->height = 30;
    c.setUp();
    pagetest::TestObject* o = program([&] { EXPECT_EQ(c.emit(e), 1); });
    ASSERT_NE(o, nullptr);
    std::vector<std::pair<int, std::string>> got;
    for (const auto& [property, value] : c.expected) {
      for (const std::string& s : shown(o, property))
        if (std::find(got.begin(), got.end(), std::pair{property, s}) == got.end()) got.emplace_back(property, s);
    }
    std::vector<std::pair<int, std::string>> want;
    for (const auto& p : c.expected)
      if (!p.second.empty()) want.push_back(p);
    for (const auto& p : want) EXPECT_NE(std::find(got.begin(), got.end(), p), got.end()) << p.first << " " << p.second;
    std::vector<std::pair<int, std::string>> extra;
    for (const auto& p : got)
      if (std::find(want.begin(), want.end(), p) == want.end()) extra.push_back(p);
    EXPECT_TRUE(extra.empty()) << extra.size() << " unexpected, first " << extra[0].first << " " << extra[0].second;
  }
}

TEST_F(CdsEmitters, RotationTurnsPointsOnlyOutsideV2Mode) {
  const auto saved = CODESYSTEQWRITER_hooks().isBeckhoff;
  for (const bool beckhoff : {false, true}) {
    SCOPED_TRACE(beckhoff);
    CODESYSTEQWRITER_hooks().isBeckhoff = beckhoff ? +[] { return true; } : +[] { return false; };
    CDSCONV_resetElement(1);
    e->x = 10, e->y = 20, e->width = 40, e->height = 30, e->centerX = 30, e->centerY = 35, e->dynamicIndex = 2;
    e->shapeKind = CDS_SHAPE_PIE;  // turns its points like polygons (whose points the test reader does not read)
    e->dynamics[CDS_PROP_ANGLE] = cdstest::list({{CDS_TOKEN_VAR, "plc_prg.angle"}});
    pagetest::TestObject* o = program([&] { EXPECT_EQ(CODESYSTEQWRITER_emitOval(e), 1); });
    ASSERT_NE(o, nullptr);
    if (beckhoff) {
      EXPECT_EQ(shown(o, 56), std::vector<std::string>{"1:plc_prg.angle"});
      EXPECT_EQ(shown(o, 63), std::vector<std::string>{"3:30"});
      EXPECT_EQ(shown(o, 64), std::vector<std::string>{"3:35"});
    } else {
      EXPECT_EQ(shown(o, 52), std::vector<std::string>{"5:$BS12_rotResX.2"});
      EXPECT_EQ(shown(o, 53), std::vector<std::string>{"5:$BS12_rotResY.2"});
      EXPECT_TRUE(shown(o, 56).empty());
    }
  }
  CODESYSTEQWRITER_hooks().isBeckhoff = saved;
}

// Press actions of an object, as "code destination<-source [parameter]".
std::vector<std::string> pressActions(const pagetest::TestObject* o) {
  std::vector<std::string> out;
  for (int i = 0; i < o->mp.nActions; ++i) {
    const ActionRecord& a = o->mp.actions[i];
    if (a.trigger != 0 || a.code == 45) continue;
    std::string line = std::to_string(a.code) + " " + std::to_string(a.destination.kind) + ":" + text(a.destination) +
                       "<-" + std::to_string(a.source.kind) + ":" + text(a.source);
    for (int p = 0; p < a.nParams; ++p) line += " [" + std::to_string(a.params[p].kind) + ":" + text(a.params[p]) + "]";
    out.push_back(line);
  }
  return out;
}

TEST_F(CdsEmitters, ListsAndTextEntriesTakeTheirInputUnlessTheirGroupDoes) {
  CdsFrame group{};
  group.actionsEmitted = 1;
  const struct {
    const char* name;
    int (*emit)(CdsElement*);
    std::function<void()> setUp;
    std::vector<std::string> free, grouped;  // press actions alone and inside a group with actions
  } cases[] = {
      {"drop-down with a selection variable", CODESYSTEQWRITER_emitDropdown,
       [&] {
         e->textKind = CDS_TEXT_INTERNAL, e->itemList = "Level 0\\nLevel 1";
         std::strcpy(e->text, "$BS12_tmpUserLvl"), std::strcpy(e->selectVariable, "$BS32_level");
       },
       {"8 3:<-3: [3:Level 0\\nLevel 1]", "6 5:$BS12_tmpUserLvl<-3:", "7 5:$BS32_level<-3:"},
       {}},
      {"drop-down without", CODESYSTEQWRITER_emitDropdown,
       [&] { std::strcpy(e->text, "$idx"); },
       {"8 3:<-3: [3:]", "6 5:$idx<-3:"},
       {}},
      {"file viewer", CODESYSTEQWRITER_emitFileviewer, [&] { std::strcpy(e->selectVariable, "$BS64_filename"); },
       {"7 5:$BS64_filename<-3:"}, {}},
      {"text entry with a keypad title", CODESYSTEQWRITER_emitTextfield,
       [&] {
         e->textKind = CDS_TEXT_VARIABLE, e->style = (1u << 10) | (1u << 12);
         std::strcpy(e->text, "plc_prg.t");
         e->inputDialogTitle = const_cast<char*>("Sollwert");
       },
       {"3 3:<-3:", "2 5:_KEYPAD_TEXT<-3:Sollwert"}, {}},
      {"text entry without", CODESYSTEQWRITER_emitTextfield,
       [&] {
         e->textKind = CDS_TEXT_VARIABLE, e->style = 1u << 10;
         std::strcpy(e->text, "plc_prg.t");
       },
       {"3 3:<-3:"}, {}},
      {"tap input", CODESYSTEQWRITER_emitButton,
       [&] { CDSCONV_addAction(&e->actions, 3, CDS_TOKEN_CO, "$x", 0, ""); }, {"2 5:$x<-3:1"}, {}},
  };
  for (const auto& c : cases)
    for (const bool grouped : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (grouped ? " in a group" : ""));
      CDSCONV_resetElement(1);
      e->x = 10, e->y = 20, e->width = 40, e->height = 30;
      c.setUp();
      e->frame = grouped ? &group : nullptr;
      pagetest::TestObject* o = program([&] { EXPECT_EQ(c.emit(e), 1); });
      ASSERT_NE(o, nullptr);
      EXPECT_EQ(pressActions(o), grouped ? c.grouped : c.free);
      // Without input of its own a V2 element is marked as such, unless its group takes the input.
      bool noInput = false;
      for (int i = 0; i < o->mp.nActions; ++i) noInput = noInput || o->mp.actions[i].code == 45;
      EXPECT_EQ(noInput, !grouped && e->actions.count == 0);
    }
}

TEST_F(CdsEmitters, PressingATextEntryTitlesTheKeypad) {
  e->textKind = CDS_TEXT_VARIABLE, e->style = (1u << 10) | (1u << 12);
  std::strcpy(e->text, "plc_prg.t");
  e->inputDialogTitle = const_cast<char*>("Sollwert \xC3\xBC");
  pagetest::TestObject* o = program([&] { EXPECT_EQ(CODESYSTEQWRITER_emitTextfield(e), 1); });
  ASSERT_NE(o, nullptr);
  ACT_runPainterActionList(&o->header, &o->mp, TRIG_MOUSE_DOWN, o->mp.actions, o->mp.nActions, 1, nullptr);
  ASSERT_NE(CO_getValue("_KEYPAD_TEXT"), nullptr);
  EXPECT_STREQ(CO_getValue("_KEYPAD_TEXT"), "Sollwert \xC3\xBC");
}

TEST_F(CdsEmitters, AnEmulatedElementsExtraRecordsAreCountedAndLastForOneElement) {
  CdsCommonExtras& x = CODESYSTEQWRITER_commonExtras();
  x.actions = 1, x.repaints = 1;
  x.writeActions = [](void*) { CODESYSTEQWRITER_writeWriteAction("5", VK_STRING, "$extra", VK_CO, 0); };
  x.writeRepaints = [](void*) {
    CODESYSTEQWRITER_writeVarint(11), CODESYSTEQWRITER_writeVarint(104);
    CODESYSTEQWRITER_writeOperand(VK_STRING, "logo");
    CODESYSTEQWRITER_writeVarint(3), CODESYSTEQWRITER_writeVarint(4);
  };
  pagetest::TestObject* o = program([&] { EXPECT_EQ(CODESYSTEQWRITER_emitRectangle(e), 1); });
  ASSERT_NE(o, nullptr);
  ASSERT_EQ(o->mp.nActions, 3);
  EXPECT_EQ(o->mp.actions[2].code, 2);
  EXPECT_EQ(properties(o), (std::vector<int>{75, 104}));
  o = program([&] { EXPECT_EQ(CODESYSTEQWRITER_emitRectangle(e), 1); });
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->mp.nActions, 2);
  EXPECT_EQ(properties(o), (std::vector<int>{75}));
}

TEST_F(CdsEmitters, AnEdgeListElementTogglesByComparingItsVariable) {
  const auto linkMode = PPO_link().linkMode;
  PPO_link().linkMode = 1;  // values from the controller list
  e->style = 1u << 27, e->elementNumber = 7;
  e->dynamics[CDS_PROP_TOGGLE_COLOR] =
      cdstest::list({{CDS_TOKEN_VAR, "plc_prg.level"}, {CDS_TOKEN_CONST, "10"}, {CDS_TOKEN_OP, ">"}});
  pagetest::TestObject* o = program([&] { EXPECT_EQ(CODESYSTEQWRITER_emitRectangle(e), 1); });
  ASSERT_NE(o, nullptr);
  PPO_storeByName("plc_prg.level", "50");
  EXPECT_EQ(shown(o, 38).size(), 1u);
  EXPECT_EQ(shown(o, 39).size(), 1u);
  PPO_storeByName("plc_prg.level", "5");
  EXPECT_TRUE(shown(o, 38).empty());
  EXPECT_TRUE(shown(o, 39).empty());
  PPO_link().linkMode = linkMode;
}

}  // namespace
