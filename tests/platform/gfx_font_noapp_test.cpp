// Before the application object exists fonts cannot be had: text operations
// must fail quietly instead of bringing the process down.
#include <gtest/gtest.h>

#include "gfx_test_util.h"

using namespace pgfx;

namespace {

TEST(FontsWithoutApplication, FailWithTheirErrorAndDrawNothing) {
  ASSERT_EQ(QCoreApplication::instance(), nullptr);
  EXPECT_FALSE(Font::systemReady());
  setLastError(kErrorNone);
  EXPECT_FALSE(Font::create(FontSpec{"Arial", 15}));
  EXPECT_EQ(lastError(), kErrorNoFontSystem);

  gfxtest::Canvas c(40, 20);
  EXPECT_FALSE(c.dc.textOut(1, 1, "text"));
  EXPECT_EQ(c.dc.drawText("text", {0, 0, 40, 20}, kTextSingleLine), 0);
  EXPECT_EQ(c.dc.textExtent("text"), (Size{0, 0}));
  EXPECT_EQ(c.dc.textMetrics().height, 0);
  EXPECT_TRUE(gfxtest::pixelsNot(c.surface, 0xFFFFFF).empty());
  // Everything else works without it.
  EXPECT_TRUE(c.dc.fillRect({0, 0, 4, 4}, 0));
}

}  // namespace
