#pragma once
// Pages of one shape painter written with the page writer and read back, and
// the drawing calls of painting them.
#include <gtest/gtest.h>

// Before Qt, whose keywords clash with the object table.
#include <optional>

#include "../page/act_fixture.h"
#include "core/heap.h"
#include "page/pointer_input.h"
#include "data/co_store.h"
#include "draw/draw_fixture.h"
#include "support/draw_recorder.h"
#include "widgets/xline.h"
#include "widgets/xoval.h"
#include "widgets/xpolygon.h"

namespace shapetest {

using Calls = std::vector<std::string>;
constexpr ColorRef kFill = 0xFF0000;  // blue
constexpr ColorRef kLine = 0x0000FF;  // red

// A page environment with the CO store and the actions wired, over the drawing
// fixture; which painters are registered and the buffer size are each fixture's own.
class PainterFixture : public drawtest::DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    env.emplace();
    CO_resetStore();
    COND_resetHooks();
    ACT_resetHooks();
    CO_initStore();
    ACT_registerHooks();
  }
  void TearDown() override {
    OB_reset();
    CO_resetStore();
    ACT_resetHooks();
    COND_resetHooks();
    env.reset();
    DrawFixture::TearDown();
  }

  std::optional<pagetest::PageEnv> env;
};

class ShapeFixture : public PainterFixture {
 protected:
  void SetUp() override {
    PainterFixture::SetUp();
    XLINE_register();
    XOVAL_register();
    XPOLYGON_register();
    makeBuffer(120, 120);
  }

  // One painter on a page of that version; body() writes the class body
  // after the painter record (when the class has one). Answers its id, -1 none.
  template <typename F>
  int16_t load(int version, const char* name, int number, const TeqWMPainter* mp, F body, int x = 10, int y = 20,
               int w = 30, int h = 40) {
    TeqWPainter p;
    p.classNumber = version >= 104 ? number : 0;
    p.className = name;
    p.fallbackName = name;
    p.x = x, p.y = y, p.w = w, p.h = h;
    TeqVectorSink part;
    TeqWriter bodyWriter(part, version);
    if (mp != nullptr) bodyWriter.mpainter(*mp, 0);
    body(bodyWriter);
    pagetest::Bytes bytes = pagetest::page(version, [&](TeqWriter& w) {
      w.interiorColor(kFill);
      w.outlineColor(kLine);
      w.interior(true);
      w.outline(true);
      w.painter(p, part.bytes);
      if (version >= 105) w.endMarker();
    });
    int16_t before = OB_table().count;
    EXPECT_EQ(pagetest::readPage(bytes), 0);
    return OB_table().count > before ? static_cast<int16_t>(OB_table().count - 1) : -1;
  }
  // Records whose condition holds; the text "!" gives a record whose condition fails.
  static TeqWMPainter painterWith(std::vector<std::pair<uint16_t, std::string>> repaints) {
    TeqWMPainter mp;
    for (auto& [property, text] : repaints) {
      TeqWRepaint r;
      r.property = property;
      r.value = TeqWValue::of(VK_STRING, text);
      if (text == "!") r.condition = TeqWCondition::node(3, {TeqWCondition{}});  // NOT (no condition)
      mp.repaints.push_back(r);
    }
    return mp;
  }
  static Calls paint(int16_t id, int16_t event = NE_PAINT) {
    lvtest::DrawRecorder rec;
    EXPECT_EQ(OB_notify(id, event, 0, nullptr), id);
    return rec.top();
  }
};

// A case's repaint records as its name in test lists: "84=0 41=!", or "none".
inline std::string recordsText(const std::vector<std::pair<uint16_t, std::string>>& records) {
  std::string text;
  for (const auto& [property, value] : records) text += (text.empty() ? "" : " ") + std::to_string(property) + "=" + value;
  return text.empty() ? "none" : text;
}

}  // namespace shapetest
