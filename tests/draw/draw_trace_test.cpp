// The drawing-call watcher and the recording layer the painter tests read.
#include "draw/draw_trace.h"

#include <gtest/gtest.h>

#include "draw/draw_fixture.h"
#include "draw/draw_prim.h"
#include "draw/draw_shapes.h"
#include "support/draw_recorder.h"

using namespace drawtest;

namespace {

// Checks that a recorder logs drawing calls as text while the calls still reach the 40 by 40
// buffer. A recorder logs from its construction to the end of its scope, so each test creates one
// before it draws. Calls made by the test itself appear in top(), and calls they make in turn
// carry a greater depth.
class DrawTrace : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    makeBuffer(40, 40);
  }
};

TEST_F(DrawTrace, CallsAreLoggedWithArgumentsAndNestingAndStillDraw) {
  lvtest::DrawRecorder rec;
  DRAW_fillRectAlpha(2, 3, 4, 5, kRed, 255);
  const int16_t xs[] = {1, 9, 5};
  const int16_t ys[] = {1, 1, 8};
  GW_FillPolygon(xs, ys, 3, 10, 20, kBlue);
  GW_BlendFillRect(kBlack, 7, DrawRect{1, 2, 3, 4});
  ASSERT_EQ(rec.top(), (std::vector<std::string>{"DRAW_fillRectAlpha(2, 3, 4, 5, 0x0000ff, 255)",
                                                 "GW_FillPolygon([(1,1) (9,1) (5,8)], 10, 20, 0xff0000)",
                                                 "GW_BlendFillRect(0x000000, 7, {1, 2, 3, 4})"}));
  // The opaque fill goes on to the plain rectangle, one level down.
  ASSERT_FALSE(rec.named("GW_FillRect").empty());
  // The nested call is logged right behind its caller, so index 1 belongs to the fill at index 0.
  EXPECT_EQ(rec.calls()[1].depth, 1);
  // The corner pixel of the filled area: 2 + 4 - 1 = 5 across and 3 + 5 - 1 = 7 down.
  EXPECT_EQ(at(5, 7), kRed) << "recording does not stop drawing";
}

TEST_F(DrawTrace, NothingIsLoggedOnceTheRecorderEnds) {
  { lvtest::DrawRecorder rec; }
  EXPECT_EQ(DRAW_tracer().call, nullptr);
  lvtest::DrawRecorder later;
  GW_SetPixel(1, 1, kRed);
  EXPECT_EQ(later.top(), (std::vector<std::string>{"GW_SetPixel(1, 1, 0x0000ff)"}));
}

}  // namespace
