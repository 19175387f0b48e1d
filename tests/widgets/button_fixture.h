/*
 * Builds a page with one button in memory, has the page reader load it, and gives tests short ways
 * to paint the button and look at the pixels. A test calls makeBuffer() before it paints, then
 * load() or loadRepaints(), and sends notifications through the object table. Drawing context,
 * view state and painter hooks are shared by the whole process, so SetUp() and TearDown() both
 * reset them to keep one test's state out of the next.
 */
#pragma once
// Buttons read from pages written with the page writer, with the process data
// and the action engine running and a white back buffer to draw into.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "../page/act_fixture.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/draw_pixel.h"
#include "page/view_state.h"
#include "platform/gfx_test_util.h"
#include "widgets/ibutton.h"
#include "widgets/painter_input.h"
#include "widgets/painter_services.h"

namespace buttontest {

// Colours hold red in the lowest byte and blue in the third, so 0xFF0000 is blue and 0x0000FF red,
// the reverse of the usual web notation.
constexpr ColorRef kWhite = 0xFFFFFF;
constexpr ColorRef kBlack = 0x000000;
constexpr ColorRef kBlue = 0xFF0000;
constexpr ColorRef kRed = 0x0000FF;
constexpr ColorRef kGreen = 0x00FF00;

using acttest::action;
using acttest::value;

inline TeqWRepaint repaint(uint16_t property, TeqWValue v = value(VK_STRING, ""),
                           TeqWCondition condition = TeqWCondition::always(),
                           std::vector<std::pair<int32_t, uint32_t>> extras = {}) {
  TeqWRepaint r;
  r.property = property;
  r.value = std::move(v);
  r.condition = std::move(condition);
  r.extras = std::move(extras);
  return r;
}

struct Box {
  int x = 10, y = 10, w = 100, h = 30;
};

class ButtonTest : public acttest::ActTest {
 protected:
  static void SetUpTestSuite() { gfxtest::ensureGuiApplication(); }

  // The hooks are cleared before IBUTTON_register() runs, so that whatever it installs is not
  // wiped again.
  void SetUp() override {
    ActTest::SetUp();
    DRAW_reset();
    VM_resetState();
    PAINTER_resetServices();
    PAINTER_resetInputHooks();
    IBUTTON_register();
    cfg.show_selection = 0;
    cfg.full_redraw = 0;
  }
  void TearDown() override {
    GW_DetachWindow();
    DRAW_reset();
    PAINTER_resetServices();
    VM_resetState();
    cfg.show_selection = 0;
    ActTest::TearDown();
  }

  // A white 32-bit back buffer of w x h.
  void makeBuffer(int32_t w, int32_t h) {
    // GW_DetectPixelFormat() and GW_CreateVirtualHDC() take no arguments: depth and size have to
    // stand in the context before each is called.
    DrawContext& c = DRAW_ctx();
    c.bitsPerPixel = 32;
    c.bytesPerPixel = 4;
    c.displaySetupPending = 0;
    GW_DetectPixelFormat();
    c.width = w;
    c.height = h;
    c.pageWidth = w;
    c.pageHeight = h;
    // A failed ASSERT returns from this helper only, not from the calling test.
    ASSERT_EQ(GW_CreateVirtualHDC(), 1);
    clear();
  }
  static void clear() {
    const pgfx::Surface& b = DRAW_ctx().bitmap;
    DRAW_ctx().memDc->fillRect({0, 0, b.width(), b.height()}, kWhite);
  }
  static ColorRef at(int32_t x, int32_t y) { return gfxtest::colorAt(DRAW_ctx().bitmap, x, y); }
  static std::set<std::pair<int32_t, int32_t>> ink() { return gfxtest::pixelsNot(DRAW_ctx().bitmap, kWhite); }
  static std::string picture() { return gfxtest::picture(DRAW_ctx().bitmap, kWhite); }

  // Reads a page of one button filled blue and framed black (line width 1).
  ButtonObject* load(const TeqWMPainter& mp, Box b = {}, int version = 105, int typeCode = 22) {
    TeqWPainter p;
    p.classNumber = 3;
    p.className = "IButtonP";
    p.x = b.x, p.y = b.y, p.w = b.w, p.h = b.h;
    p.typeCode = typeCode;
    // The fill and line attributes are written ahead of the painter, which is drawn with the
    // attributes in force at its place in the page.
    pagetest::Bytes bytes = pagetest::page(version, [&](TeqWriter& w) {
      w.interior(true);
      w.interiorColor(kBlue);
      w.outline(true);
      w.outlineColor(kBlack);
      w.lineWidth(1);
      w.painterWithCommonPart(p, mp);
      // The end marker is written from version 105 on; pages of an older version go without it.
      if (version >= 105) w.endMarker();
    });
    EXPECT_EQ(pagetest::readPage(bytes), 0) << env.log();
    // The page's button is the last object in the table. The cast is checked through the notify
    // function, which tells a button from objects of other classes.
    auto* o = reinterpret_cast<ButtonObject*>(OB_get(OB_table().count - 1));
    EXPECT_TRUE(o != nullptr && o->header.notify == IButtonP_notify);
    return o;
  }
  ButtonObject* loadRepaints(std::vector<TeqWRepaint> repaints, std::vector<TeqWAction> actions = {}, Box b = {}) {
    TeqWMPainter mp;
    mp.repaints = std::move(repaints);
    mp.actions = std::move(actions);
    return load(mp, b);
  }

  static int16_t paint(ButtonObject* o) { return OB_notify(o->header.id, NE_PAINT, 0, nullptr); }
  static int16_t repaintChanged(ButtonObject* o) { return OB_notify(o->header.id, NE_REPAINT_CHANGED, 0, nullptr); }
  // A null text gives "(none)", which keeps it distinct from an empty one and avoids building a
  // string from a null pointer.
  static std::string shown(const ButtonObject* o) { return o->text != nullptr ? o->text : "(none)"; }
};

}  // namespace buttontest
