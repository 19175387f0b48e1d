#pragma once
// The paint interpreter's fixture: a white screen buffer of the page size, a
// session as the connect makes it, the V3 back buffer, and paint buffers built
// with the record builder in either byte order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "../../tools/cds3paint/cds3_paint_builder.h"
#include "../draw/draw_fixture.h"
#include "codesys/cds3_paint.h"
#include "codesys/cds3_paint_internal.h"
#include "draw/draw_prim.h"
#include "codesys/cds3_session.h"
#include "core/heap.h"
#include "data/co_store.h"
#include "draw/draw_image_cache.h"
#include "draw/gfx_font_cache.h"
#include "page/html_page.h"
#include "page/view_state.h"

namespace cds3painttest {

using cds3paint::Buffer;
using drawtest::kBlack;
using drawtest::kBlue;
using drawtest::kRed;
using drawtest::kWhite;

// Colours as the server sends them (A, R, G, B) and as the screen holds them.
constexpr uint32_t kServerRed = 0xFFFF0000u;
constexpr uint32_t kServerBlue = 0xFF0000FFu;
constexpr uint32_t kServerGreen = 0xFF00FF00u;
constexpr uint32_t kServerBlack = 0xFF000000u;
constexpr ColorRef kGreen = 0x00FF00;

inline size_t occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

class PaintTest : public drawtest::DrawFixture, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    CDS3_reset();
    CDS3_resetHooks();
    HTML_reset();
    CO_resetStore();
    VM_resetState();
    GFX_resetFontCache();
    makeBuffer(kWidth, kHeight);
    ASSERT_EQ(CDS3_init(), 0);
    CDS3_session()->serverBigEndian = big() ? 1 : 0;
    ASSERT_EQ(CDS3_resetDrawingState(), 0);
    CDS3_installPaintInterpreter();
  }
  void TearDown() override {
    CDS3_reset();
    CDS3_resetHooks();
    GW_ClearImageCache();
    DrawFixture::TearDown();
  }
  bool big() const { return GetParam(); }
  // The log with every count of repeated lines written (it is closed for that).
  std::string closedLogText() {
    LOG_close();
    return logText();
  }
  Buffer buffer() const { return Buffer(big()); }
  // A buffer that first invalidates the whole page.
  Buffer page() const {
    Buffer b(big());
    b.add(cds3paint::invalidate(b, 0, 0, kWidth - 1, kHeight - 1));
    return b;
  }
  static void run(const Buffer& b) { CDS3_hooks().runPaintCommands(b.bytes(), b.size(), b.bigEndian() ? 1 : 0); }
  static int32_t count(const LinkedList& list) { return list.count; }
  static DrawRect rectAt(const LinkedList& list, int32_t i) { return *static_cast<DrawRect*>(LL_getAt(&list, i)); }
  static ColorRef backAt(int32_t x, int32_t y) {
    return gfxtest::colorAt(CDS3_drawing().backBuffer->bitmap, x, y);
  }

  static constexpr int32_t kWidth = 320;
  static constexpr int32_t kHeight = 200;
};

}  // namespace cds3painttest
