// Which monitor full screen takes, and the saved window placement.
#include <gtest/gtest.h>

#include "app/monitors.h"

namespace {

TEST(FullScreenMonitor, ChoiceByNumberAndCount) {
  struct Case {
    int32_t monitor, count, nearest;
    int32_t index, screenSizeFixed;
  } const cases[] = {
      {0, 1, 0, -1, 0},  // one monitor: the whole desktop
      {2, 1, 0, -1, 0},
      {0, 2, 1, 1, 1},   // the monitor nearest the frame counts as monitor 1
      {0, 3, 0, 0, 1},
      {1, 2, 1, 0, 1},
      {2, 2, 0, 1, 2},
      {3, 2, 0, 0, 3},   // (3 - 1) modulo 2: the first monitor
      {3, 3, 0, 2, 3},
      {2, 3, 2, 1, 2},
      {0, 2, -1, -1, 0},  // the frame is on no monitor
  };
  for (const Case& c : cases) {
    FullScreenChoice choice = MON_chooseFullScreenMonitor(c.monitor, c.count, c.nearest);
    EXPECT_EQ(choice.index, c.index) << c.monitor << " of " << c.count;
    EXPECT_EQ(choice.screenSizeFixed, c.screenSizeFixed) << c.monitor << " of " << c.count;
  }
}

TEST(SavedPlacement, EdgesBeyondTheScreensMoveBackTo10) {
  // One 1920x1080 monitor whose full-screen client area is 1920x1050.
  const ScreenMetrics one{1920, 1080, 1920, 1050, 1920, 1080};
  struct Case {
    int32_t left, top;
    int32_t expectedLeft, expectedTop;
  } const cases[] = {
      {100, 100, 100, 100},
      {1888, 100, 1888, 100},  // 1920 + 1920 - 1920 - 32 is still on the screen
      {1889, 100, 10, 100},
      {100, 1048, 100, 1048},  // 1080 + 1050 - 1080 - 2
      {100, 1049, 100, 10},
      {5000, 5000, 10, 10},
      {-300, -200, -300, -200},  // left of and above the screen is left alone
  };
  for (const Case& c : cases) {
    WindowPlacement p;
    p.left = c.left;
    p.top = c.top;
    p.right = c.left + 800;
    p.bottom = c.top + 600;
    MON_adjustPlacementToScreens(p, one);
    EXPECT_EQ(p.left, c.expectedLeft) << c.left << "," << c.top;
    EXPECT_EQ(p.top, c.expectedTop) << c.left << "," << c.top;
    EXPECT_EQ(p.right, c.left + 800) << "the other edges stay";
    EXPECT_EQ(p.bottom, c.top + 600);
  }
}

TEST(SavedPlacement, ProfileTextIsThe44ByteRecord) {
  WindowPlacement p;
  p.flags = WPF_RESTORETOMAXIMIZED;
  p.showCmd = SW_SHOWMAXIMIZED;
  p.left = -8;
  p.top = 20;
  p.right = 1000;
  p.bottom = 700;
  std::string text = MON_placementToText(p);
  ASSERT_EQ(text.size(), 88u);
  // length 44, flags 2, show command 3, little-endian words as the record is laid out.
  EXPECT_EQ(text.substr(0, 24), "2C0000000200000003000000");
  EXPECT_EQ(text.substr(56, 8), "F8FFFFFF");
  WindowPlacement back;
  ASSERT_TRUE(MON_placementFromText(text, back));
  EXPECT_EQ(back.left, -8);
  EXPECT_EQ(back.bottom, 700);
  EXPECT_EQ(back.showCmd, SW_SHOWMAXIMIZED);

  for (const std::string& bad : {std::string(), std::string("zz"), text.substr(0, 86), std::string(88, 'G'),
                                 "00" + text.substr(2)}) {
    WindowPlacement untouched;
    untouched.left = 77;
    EXPECT_FALSE(MON_placementFromText(bad, untouched)) << bad;
    EXPECT_EQ(untouched.left, 77);
  }
}

// A page's size (32767 x 32767, or scaled a hundredfold) must not reach the stored
// window: it is stored cut to the limit, and a record past it is not taken.
TEST(SavedPlacement, AWindowPastTheLimitIsStoredCutAndNotTakenBack) {
  struct Case {
    int32_t left, top, right, bottom;
    bool fits;
    int32_t storedRight, storedBottom;
  } const cases[] = {
      {10, 10, 810, 610, true, 810, 610},
      {0, 0, 8192, 8192, true, 8192, 8192},
      {0, 0, 8193, 100, false, 8192, 100},
      {10, 10, 10 + 32769, 10 + 32810, false, 10 + 8192, 10 + 8192},
      {-2000000000, 0, 2000000000, 100, false, -2000000000 + 8192, 100},
  };
  for (const Case& c : cases) {
    WindowPlacement p;
    p.left = c.left, p.top = c.top, p.right = c.right, p.bottom = c.bottom;
    EXPECT_EQ(MON_placementFits(p, 8192), c.fits) << c.right << "," << c.bottom;
    MON_limitPlacementSize(p, 8192);
    EXPECT_EQ(p.right, c.storedRight);
    EXPECT_EQ(p.bottom, c.storedBottom);
    EXPECT_TRUE(MON_placementFits(p, 8192));
  }
}

}  // namespace
