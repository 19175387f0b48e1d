// The demo's pages lead to each other on a virtual X screen: a press on a button of
// the row along the bottom opens that page, which then shows its own button dark.
#include <gtest/gtest.h>

#include <string>

#include "demo_app.h"
#include "screen_support.h"

namespace {

class DemoPages : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    e2e::makeDemoApp(app_, "  <kiosk>1</kiosk>\r\n");
    child_.pid = e2e::startDemo(screen_.display, app_, "0");
    ASSERT_TRUE(e2e::waitForText(log(), running(0), 60)) << logText();
  }
  static std::string running(int page) {
    return "Page running: Demo" + std::to_string(page) + ".teq, period 1000 ms";
  }
  // How often the log says the page started running.
  int starts(int page) const {
    const std::string text = lvtest::readFile(log()), line = running(page);
    int n = 0;
    for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
    return n;
  }
};

// The button of page i lies at 40 + 190 i, 728, 170 x 32.
int buttonX(int page) { return 40 + 190 * page; }
constexpr int kButtonY = 728;
constexpr QRgb kOwnButton = 0x203040;

TEST_F(DemoPages, EachButtonOpensItsPage) {
  // Each step presses a button of the page shown, so every page's row is used once;
  // a colour of its own on each page tells that it was drawn.
  struct Step {
    int page;
    int x, y;
    QRgb colour;
  } steps[] = {{1, 160, 160, 0xFF0000},  // the red swatch
               {2, 500, 120, 0xF0F0F0},  // the light stripe
               {3, 995, 60, 0xA0B0C0},   // the stripes under the pictures
               {4, 200, 128, 0xFFFFFF},  // the drop-down list
               {0, 140, 190, 0x3060C0}}; // the blue box
  for (const Step& step : steps) {
    SCOPED_TRACE("Demo" + std::to_string(step.page));
    const int before = starts(step.page);
    ASSERT_TRUE(click(buttonX(step.page) + 85, kButtonY + 16));
    ASSERT_TRUE(waitFor([&] { return starts(step.page) > before; })) << logText();
    EXPECT_TRUE(showsColour(step.x, step.y, step.colour));
    EXPECT_TRUE(showsColour(buttonX(step.page) + 10, kButtonY + 6, kOwnButton));
  }
}

}  // namespace
