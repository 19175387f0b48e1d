// Drop shadows: presets, CSS texts and the hard, simplified and soft forms.
#include "widgets/drop_shadow.h"
// Before Qt, whose keywords clash with the object table.
#include "page/mpainter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "draw/draw_fixture.h"
#include "draw/draw_prim.h"
#include "platform/gfx_qt.h"
#include "support/draw_recorder.h"
#include "support/reference_picture.h"

using namespace drawtest;

namespace {

using Calls = std::vector<std::string>;

// The box every case casts its shadow from: (20, 20) 60 x 30.
const uint32_t kXY = DS_pack(20, 20);
const uint32_t kWH = DS_pack(60, 30);

bool g_simplified = false;
const char* simplifiedSetting(const ValueSource* v) {
  if (v != nullptr && v->kind == VK_CO && std::strcmp(v->value.text, "LV_SimplifiedDropShadow") == 0)
    return g_simplified ? "1" : "0";
  return v != nullptr && v->kind == VK_STRING ? v->value.text : nullptr;
}

class DropShadow : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    MP_reset();
    g_simplified = false;
    MP_hooks().valueText = simplifiedSetting;
    makeBuffer(120, 90);
  }
  void TearDown() override {
    MP_reset();
    DrawFixture::TearDown();
  }
  // The shadow the value asks for (DS_drawShadow's arguments, or "" for none).
  static std::string shadowOf(uint8_t flags, const char* text, uint8_t kind = VK_STRING) {
    lvtest::DrawRecorder rec;
    DS_drawForValue(flags, text, kind, kXY, kWH);
    Calls shadows = rec.named("DS_drawShadow");
    return shadows.empty() ? "" : shadows.front();
  }
};

struct ValueCase {
  const char* text;
  uint8_t kind;
  uint8_t flags;
  const char* shadow;
};

// Test names show the case, not the struct's bytes (which hold pointers).
void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << '"' << c.text << "\" kind " << int(c.kind) << " flags " << int(c.flags);
}

class DropShadowValues : public DropShadow, public ::testing::WithParamInterface<ValueCase> {};

TEST_P(DropShadowValues, ChooseTheShadow) {
  const ValueCase& c = GetParam();
  EXPECT_EQ(shadowOf(c.flags, c.text, c.kind), c.shadow) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, DropShadowValues,
    ::testing::Values(
        ValueCase{"drop-shadow(3px 3px)", VK_STRING, 1, "DS_drawShadow(3, 3, 0, 0x000000, 255, 20, 20, 60, 30)"},
        ValueCase{"drop-shadow(3px 3px)", VK_STRING, 0, ""},  // fill off: no shadow at all
        ValueCase{"drop-shadow(3px 3px 4px #808080)", VK_STRING, 1,
                  "DS_drawShadow(3, 3, 4, 0x808080, 255, 20, 20, 60, 30)"},
        ValueCase{"filter: drop-shadow(-2px 1px 0px red); color: blue", VK_STRING, 1,
                  "DS_drawShadow(-2, 1, 0, 0x0000ff, 255, 20, 20, 60, 30)"},
        ValueCase{"drop-shadow(1px 2px rgba(0, 0, 255, 0.5))", VK_STRING, 1,
                  "DS_drawShadow(1, 2, 0, 0xff0000, 128, 20, 20, 60, 30)"},
        ValueCase{"drop-shadow(#808080 3px 3px 4px)", VK_STRING, 1, ""},
        ValueCase{"drop-shadow(rgb(1,2,3) 3px 3px)", VK_STRING, 1, ""},
        ValueCase{"drop-shadow(3px)", VK_STRING, 1, ""},
        ValueCase{"drop-shadow(3 3px)", VK_STRING, 1, ""},
        ValueCase{"drop-shadow(3px 3px 4px", VK_STRING, 1, ""},
        ValueCase{"drop-shadow(3px 3px 300px)", VK_STRING, 1, ""},
        ValueCase{"drop-shadow(3px 3px 4)", VK_STRING, 1, ""},
        ValueCase{"drop-shadow(3px 3px nocolour)", VK_STRING, 1, ""},
        ValueCase{"css_cvdropshadow", VK_STRING, 1, "DS_drawShadow(5, 5, 5, 0x3c3c3c, 255, 20, 20, 60, 30)"},
        ValueCase{"css_cvdropshadow_ok", VK_STRING, 1, "DS_drawShadow(5, 5, 5, 0x00cc00, 255, 20, 20, 60, 30)"},
        ValueCase{"css_cvdropshadow_warning", VK_STRING, 1,
                  "DS_drawShadow(5, 5, 5, 0x00c3f6, 255, 20, 20, 60, 30)"},
        ValueCase{"css_cvdropshadow_error", VK_STRING, 1, "DS_drawShadow(5, 5, 5, 0x0000cc, 255, 20, 20, 60, 30)"},
        ValueCase{"css_cvdropshadow_purple", VK_STRING, 1,
                  "DS_drawShadow(5, 5, 5, 0x3c3c3c, 255, 20, 20, 60, 30)"},
        ValueCase{"css_other", VK_STRING, 1, ""},
        ValueCase{"", VK_UNDEFINED, 1, "DS_drawShadow(5, 5, 5, 0x3c3c3c, 255, 20, 20, 60, 30)"},
        // An empty CO names its preset by its own name.
        ValueCase{"css_cvdropshadow_ok", VK_CO, 1, "DS_drawShadow(5, 5, 5, 0x00cc00, 255, 20, 20, 60, 30)"},
        ValueCase{"", VK_PPO, 1, ""}));

TEST_F(DropShadow, HardShadowsFillTheShiftedBox) {
  lvtest::DrawRecorder rec;
  DS_drawCss(1, "drop-shadow(3px 3px)", kXY, kWH);
  DS_drawCss(1, "drop-shadow(3px -2px 8px #0000000A)", kXY, kWH);  // alpha 10: hard despite the blur
  DS_drawShadow(3, 3, 0, 0, 0, kXY, kWH);                            // alpha 0: nothing
  DS_drawShadow(3, 3, 0, 0, 255, DS_pack(-60, 20), kWH);             // left of the page
  EXPECT_EQ(rec.named("GW_FillRect"), (Calls{"GW_FillRect(23, 23, 60, 30, 0x000000)"}));
  EXPECT_EQ(rec.named("GW_BlendFillRect"), (Calls{"GW_BlendFillRect(0x000000, 10, {23, 18, 60, 30})"}));
}

TEST_F(DropShadow, SimplifiedShadowStepsDownItsLinesAndStopsAtZero) {
  g_simplified = true;
  {
    lvtest::DrawRecorder rec;
    DS_drawShadow(4, 9, 5, 0x202020, 255, kXY, kWH);
    Calls expected;
    for (int i = 0, a = 200; i < 5; ++i, a -= 40) {
      expected.push_back("GW_BlendFillRect(0x202020, " + std::to_string(a) + ", {" + std::to_string(20 + i) + ", " +
                         std::to_string(50 + i) + ", 61, 1})");
      expected.push_back("GW_BlendFillRect(0x202020, " + std::to_string(a) + ", {" + std::to_string(80 + i) + ", " +
                         std::to_string(20 + i) + ", 1, 30})");
    }
    expected.push_back("GW_BlendFillRect(0x202020, 51, {19, 19, 62, 1})");
    expected.push_back("GW_BlendFillRect(0x202020, 51, {19, 20, 1, 31})");
    EXPECT_EQ(rec.named("GW_BlendFillRect"), expected);
  }
  // 21 steps from alpha 12: twelve pairs of lines fade out, the rest draw nothing.
  lvtest::DrawRecorder rec;
  DS_drawShadow(20, 0, 5, 0x202020, 12, kXY, kWH);
  EXPECT_TRUE(rec.named("GW_FillRect").empty()) << "the alpha never wraps round to opaque";
  Calls lines = rec.named("GW_BlendFillRect");
  ASSERT_EQ(lines.size(), 2u * 12 + 2);
  EXPECT_EQ(lines[22], "GW_BlendFillRect(0x202020, 1, {31, 61, 61, 1})");
  EXPECT_EQ(lines[24], "GW_BlendFillRect(0x202020, 2, {19, 19, 62, 1})");
}

TEST_F(DropShadow, SoftShadowBlurStopsAt49AndTheBoxLimitsTheRamp) {
  auto soft = [](uint8_t blur, uint32_t wh) {
    lvtest::DrawRecorder rec;
    DS_drawShadow(2, 2, blur, 0, 255, kXY, wh);
    Calls c = rec.calls().empty() ? Calls{} : Calls{};
    for (const lvtest::DrawCall& call : rec.calls())
      if (call.depth == 1) c.push_back(call.text());
    return c;
  };
  const uint32_t wide = DS_pack(200, 30);
  EXPECT_EQ(soft(49, wide), soft(120, wide));
  EXPECT_NE(soft(48, wide), soft(49, wide));
  EXPECT_EQ(soft(30, kWH), soft(40, kWH)) << "r is at most half the width";
  // The centre row: the span in the full alpha, ramps from its ends.
  Calls row = soft(3, kWH);
  ASSERT_FALSE(row.empty());
  EXPECT_EQ(row.front(), "GW_FillRect(26, 37, 52, 1, 0x000000)");
  EXPECT_EQ(row[1], "GW_BlendPixel(25, 37, 0x000000, 223)");
  EXPECT_EQ(row[2], "GW_BlendPixel(78, 37, 0x000000, 223)");
  // A box one pixel wide casts nothing rather than dividing by zero.
  EXPECT_TRUE(soft(5, DS_pack(1, 30)).empty());
}

TEST_F(DropShadow, ASoftShadowFarTallerThanThePageCostsTheRowsThatShow) {
  // A box 30000 pixels tall around the 120 x 90 buffer: only its rows reach
  // the drawing calls, and they look as the shadow of a box the page holds
  // does in its middle rows.
  lvtest::DrawRecorder rec;
  DS_drawShadow(0, 0, 20, 0x404040, 255, DS_pack(10, -15000), DS_pack(100, 30000));
  size_t rows = 0;
  for (const lvtest::DrawCall& call : rec.calls())
    if (call.name == "GW_FillRect" || call.name == "GW_FillRectAlpha") ++rows;
  EXPECT_LE(rows, size_t(90)) << "one span per row that shows";
  EXPECT_LE(rec.named("GW_BlendPixel").size(), size_t(90 * 2 * 42));
  for (int32_t y = 0; y < 90; ++y) EXPECT_EQ(at(60, y), ColorRef(0x404040)) << y;
}

TEST_F(DropShadow, SoftShadowPicture) {
  DS_drawShadow(6, 6, 8, 0x404040, 255, kXY, kWH);
  GW_FillRect(20, 20, 60, 30, 0xE0E0E0);
  EXPECT_TRUE(lvtest::matchesReference(pgfx::toQImage(buffer()), "tests/data/widgets/soft_shadow.png",
                                       "widgets_soft_shadow_actual"));
}

}  // namespace
