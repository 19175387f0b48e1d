// Frames: the view size and the back buffer, presenting to the window picture,
// page transitions stepped with the manual clock, alignment, page size, the
// loading and connecting screens and the statistics box.
#include "draw/draw_frame.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <QImage>

#include "core/clock.h"
#include "draw/draw_page_hooks.h"
#include "draw/draw_prim.h"
#include "draw/draw_stats.h"
#include "draw/draw_text.h"
#include "draw/gfx_font_cache.h"
#include "draw_fixture.h"
#include "page/teq_hooks.h"
#include "platform/gfx_qt.h"

using namespace drawtest;

namespace {

// Record shared by the hook functions below and the tests. The counters and last arguments carry
// what the drawing layer asked of its host, and the bool flags are answers a test sets before it
// calls the layer. Frame::SetUp replaces it with a fresh value, so counts start at zero in each
// test.
struct Calls {
  int invalidate = 0;
  int fullRepaint = 0;
  int resize = 0;
  int changed = 0;
  int32_t resizeW = 0, resizeH = 0;
  bool dialog = false;
  bool pageChange = false;
  bool fullScreen = false;
  bool frameLoaded = false;
  std::string imageAsked;
};
// The hooks are installed as plain functions with no test object to reach, so their record has to
// live at namespace scope.
Calls calls;

void countInvalidate() { ++calls.invalidate; }
void countRepaint() { ++calls.fullRepaint; }
void countChanged() { ++calls.changed; }
void recordResize(int32_t w, int32_t h) {
  ++calls.resize;
  calls.resizeW = w;
  calls.resizeH = h;
}
bool dialogOpen() { return calls.dialog; }
bool pageChange() { return calls.pageChange; }
bool fullScreen() { return calls.fullScreen; }
bool frameLoaded() { return calls.frameLoaded; }
// Notes the name and paints the requested rectangle blue, so a test can find by colour where an
// image would have been placed.
bool drawImage(const char* name, int32_t x, int32_t y, int32_t w, int32_t h) {
  calls.imageAsked = name;
  GW_FillRect(x, y, w, h, kBlue);
  return true;
}

// Fixture for frame tests: the drawing layer's hooks lead to the functions above and the window is
// an in-memory picture. No back buffer is made here; a test sets a page size and lets
// GW_BeginFrame build one.
class Frame : public DrawFixture {
 protected:
  void SetUp() override {
    // The base resets the drawing layer, so it has to run before the hooks and the pixel format
    // are put in place.
    DrawFixture::SetUp();
    calls = Calls{};
    DrawHooks& h = DRAW_hooks();
    h.invalidateWindow = countInvalidate;
    h.requestFullRepaint = countRepaint;
    h.resizeMainWindow = recordResize;
    h.dialogOpen = dialogOpen;
    h.pageChangeInProgress = pageChange;
    h.fullScreen = fullScreen;
    h.framePageLoaded = frameLoaded;
    h.drawImage = drawImage;
    h.markChanged = countChanged;
    DrawContext& c = DRAW_ctx();
    // The depth is fixed at 32 bits and the pending display setup is cleared before detection, so
    // the result does not depend on the screen of the machine.
    c.bitsPerPixel = 32;
    c.displaySetupPending = 0;
    GW_DetectPixelFormat();
  }
  void TearDown() override {
    // The attached callback captures this fixture, so the window is detached before the fixture
    // goes away.
    GW_DetachWindow();
    DrawFixture::TearDown();
  }
  // Writes the page size straight into the context. Unlike DRAW_setPageSize, this leaves the
  // invalidate and resize counts and the log untouched.
  void page(int32_t w, int32_t h) {
    DRAW_ctx().pageWidth = w;
    DRAW_ctx().pageHeight = h;
  }
  // A window picture that records every change it is told of.
  pgfx::Surface attach(int32_t w, int32_t h) {
    // The rectangle is stored before onCopy runs, so a test's callback finds the current copy
    // already in the list. onCopy is empty unless a test sets it, hence the check.
    return GW_AttachWindow(w, h, [this](const pgfx::Rect& r) {
      copies.push_back(r);
      if (onCopy) onCopy();
    });
  }
  std::vector<pgfx::Rect> copies;
  std::function<void()> onCopy;
};

// Settings win over the display size, which wins over the page size. Each axis is decided on its
// own: with a set width of 800, no set height and no display size, a 1024 x 768 page gives 800 x
// 768.
TEST_F(Frame, ViewSizeComesFromSettingsDisplayOrPage) {
  struct Case {
    int32_t setW, setH, displayW, displayH;
    int32_t w, h;
  } cases[] = {{800, 0, 0, 0, 800, 768}, {0, 0, 0, 0, 1024, 768}, {0, 0, 640, 480, 640, 480}, {320, 200, 640, 480, 320, 200}};
  page(1024, 768);
  for (const Case& c : cases) {
    cfg.set_width = c.setW;
    cfg.set_height = c.setH;
    cfg.displayWidth = c.displayW;
    cfg.displayHeight = c.displayH;
    GW_BeginFrame();
    ASSERT_TRUE(DRAW_ctx().memDc);
    EXPECT_EQ(DRAW_ctx().bitmap.width(), c.w);
    EXPECT_EQ(DRAW_ctx().bitmap.height(), c.h);
  }
}

// While a dialog is open each axis keeps the larger of its old and new size: 800 x 600 stays for a
// 640 x 480 page, and a 1024 x 500 page then gives 1024 x 600. Once the dialog closes, the next
// frame takes the page size exactly, even when that is smaller.
TEST_F(Frame, UnderADialogTheBackBufferOnlyGrows) {
  page(800, 600);
  GW_BeginFrame();
  calls.dialog = true;
  page(640, 480);
  GW_BeginFrame();
  EXPECT_EQ(DRAW_ctx().bitmap.width(), 800);
  EXPECT_EQ(DRAW_ctx().bitmap.height(), 600);
  page(1024, 500);
  GW_BeginFrame();
  EXPECT_EQ(DRAW_ctx().bitmap.width(), 1024);
  EXPECT_EQ(DRAW_ctx().bitmap.height(), 600);
  calls.dialog = false;
  page(640, 480);
  GW_BeginFrame();
  EXPECT_EQ(DRAW_ctx().bitmap.width(), 640);
  EXPECT_EQ(DRAW_ctx().bitmap.height(), 480);
}

TEST_F(Frame, AHugePageSizeIsRefusedNotAllocated) {
  page(32767, 32767);
  // Three frames are begun so that a message repeated per frame would show up in the log.
  for (int i = 0; i < 3; ++i) GW_BeginFrame();
  EXPECT_FALSE(DRAW_ctx().memDc);
  EXPECT_EQ(std::string(LOG_lastErrorText()),
            "Error 8: Back buffer of 32767 x 32767 pixels refused (at most 8192 x 8192)\n");
  std::string log = logText();
  // Equal first and last positions mean the word occurs no more than once; the error text checked
  // above shows that it was reported at all.
  EXPECT_EQ(log.find("refused"), log.rfind("refused")) << "reported once, not every frame";
  // Drawing is a no-op meanwhile; a sane size works again.
  GW_FillRect(0, 0, 10, 10, kRed);
  // Filling and presenting must both cope with a null memDc, the state the refused buffer leaves
  // behind.
  GW_PresentFrame();
  page(800, 600);
  GW_BeginFrame();
  EXPECT_TRUE(DRAW_ctx().memDc);
  EXPECT_EQ(DRAW_ctx().bitmap.width(), 800);
}

TEST_F(Frame, PresentCopiesTheBufferAtTheScrollPosition) {
  page(100, 60);
  pgfx::Surface picture = attach(80, 50);
  GW_BeginFrame();
  // Building a new back buffer asks for one full repaint, because its contents start out as bare
  // background.
  EXPECT_EQ(calls.fullRepaint, 1);
  GW_FillRect(30, 20, 5, 5, kRed);
  // The offset is the page position shown at the window's top left corner. With (10, 5), the red
  // square at page (30, 20) lands at window (20, 15).
  GW_SetViewOffset(10, 5);
  copies.clear();
  GW_PresentFrame();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0], (pgfx::Rect{0, 0, 80, 50}));
  EXPECT_EQ(gfxtest::pixelsOf(picture, kRed), gfxtest::rectPixels({20, 15, 25, 20}));
  EXPECT_EQ(DRAW_ctx().frameCount, 1);
  // One rectangle straight to the window.
  GW_FillRect(50, 30, 4, 4, kBlue);
  // DrawRect holds position and size while pgfx::Rect holds edges. So 50, 30, 4, 4 less the offset
  // (10, 5) becomes left 40, top 25, right 44, bottom 29.
  DrawRect r{50, 30, 4, 4};
  GW_BlitRectToWindow(&r);
  EXPECT_EQ(copies.back(), (pgfx::Rect{40, 25, 44, 29}));
  EXPECT_EQ(gfxtest::pixelsOf(picture, kBlue), gfxtest::rectPixels({40, 25, 44, 29}));
}

// Presenting goes back to the default font entry; text drawn after it is in
// that font, and a page that selects its own font again writes in its own.
TEST_F(Frame, AfterPresentTextIsInTheDefaultFontUntilThePageSelectsItsOwn) {
  page(200, 40);
  pgfx::Surface picture = attach(200, 40);
  GW_BeginFrame();
  FontEntry* big = GFX_getFont("Times New Roman", GFX_FONT_BOLD, 20);
  int32_t count = 0;
  // Measured before another font is selected, as the baseline for the default font.
  const int32_t defaultWidth = GW_TextWidth("Wide text", 1000, &count);
  DRAW_setFont(big);
  const int32_t bigWidth = GW_TextWidth("Wide text", 1000, &count);
  // If both fonts gave the same width, the comparisons below could not tell which one is in use,
  // so the test stops here.
  ASSERT_GT(bigWidth, defaultWidth);
  GW_PresentFrame();
  EXPECT_EQ(DRAW_ctx().font, GFX_defaultFont());
  EXPECT_EQ(GW_TextWidth("Wide text", 1000, &count), defaultWidth);
  DRAW_text("Wide text", 0, 0, 200, 20, 0, kRed);
  // Checks the font held by the device context itself; the context's font entry could be right
  // while text was still painted with the old one.
  EXPECT_EQ(DRAW_ctx().memDc->font().spec().height, 15);
  // The right edge of the ink shows which font was painted, with two pixels of slack for glyphs
  // that reach past their measured width.
  EXPECT_LE(gfxtest::boundsOf(gfxtest::pixelsNot(DRAW_ctx().memDc->surface(), DRAW_ctx().backgroundColor)).right,
            defaultWidth + 2);
  DRAW_setFont(big);
  EXPECT_EQ(GW_TextWidth("Wide text", 1000, &count), bigWidth);
}

TEST_F(Frame, ALostWindowReleasesTheBackBuffer) {
  // The one-second wait after a failed copy passes on this manual clock, so the test itself does
  // not have to wait for it.
  lvtest::ManualClock clock;
  page(100, 60);
  pgfx::Surface picture = attach(100, 60);
  GW_BeginFrame();
  // The returned surface shares its state with the one the drawing layer holds, so marking it lost
  // makes the next copy fail.
  picture.markLost();
  int64_t before = CLK_tickMs();
  GW_PresentFrame();
  EXPECT_EQ(std::string(LOG_lastErrorText()), "Error 6: BitBlt() failed, Desktop becomes suspend!\n");
  EXPECT_EQ(CLK_tickMs() - before, 1000);
  EXPECT_FALSE(DRAW_ctx().memDc);
  // A failed presentation is not counted as a frame.
  EXPECT_EQ(DRAW_ctx().frameCount, 0);
  // A new window: the next frame rebuilds the buffer and repaints everything.
  attach(100, 60);
  GW_BeginFrame();
  EXPECT_TRUE(DRAW_ctx().memDc);
  // One repaint request came from the first buffer and the second from its replacement.
  EXPECT_EQ(calls.fullRepaint, 2);
}

TEST_F(Frame, AResetRequestRebuildsTheBufferAtTheNextFrame) {
  page(50, 40);
  GW_BeginFrame();
  // The whole buffer is painted red first, so a white pixel afterwards can only come from a new
  // background fill.
  GW_FillRect(0, 0, 50, 40, kRed);
  GW_RequestReset();
  GW_BeginFrame();
  EXPECT_EQ(calls.fullRepaint, 2);
  EXPECT_EQ(at(10, 10), kWhite);  // filled with the background again
}

// One presentation with a transition: the text handed to DRAW_setTransition, how long the first
// step appears to take, and the copies and clock time expected from that.
struct TransitionCase {
  const char* name;
  const char* text;
  int64_t firstStepMs;
  size_t copies;           // window copies the presentation makes
  int64_t clockAdvanceMs;  // sleeps and the simulated first step
};

// GoogleTest finds this overload by argument type and prints the name and text instead of the raw
// bytes of the struct.
void PrintTo(const TransitionCase& c, std::ostream* os) { *os << c.name << " (" << c.text << ")"; }

class Transition : public Frame, public ::testing::WithParamInterface<TransitionCase> {};

// Checks that the time taken by the first step sets the number of steps, that the window ends with
// the whole new page whatever happened in between, and that the transition is used up by one
// presentation.
TEST_P(Transition, PacedToTwoHundredMilliseconds) {
  const TransitionCase& t = GetParam();
  lvtest::ManualClock clock;
  page(800, 100);
  pgfx::Surface picture = attach(800, 100);
  GW_BeginFrame();
  GW_FillRect(0, 0, 800, 100, kRed);
  DRAW_setTransition(t.text);
  copies.clear();
  bool first = true;
  // Only the first copy advances the clock. That stands for a slow first step, the measurement
  // from which the pace of the rest is worked out.
  onCopy = [&] {
    if (first) CLK_advanceMs(t.firstStepMs);
    first = false;
  };
  int64_t start = CLK_tickMs();
  GW_PresentFrame();
  EXPECT_EQ(copies.size(), t.copies) << t.name;
  EXPECT_EQ(CLK_tickMs() - start, t.clockAdvanceMs) << t.name;
  EXPECT_EQ(copies.back(), (pgfx::Rect{0, 0, 800, 100})) << "the final full copy";
  // All 80,000 pixels must be red, so no strip of the old picture is left behind even when the
  // animation was cut short.
  EXPECT_EQ(gfxtest::pixelsOf(picture, kRed).size(), 800u * 100u);
  EXPECT_EQ(DRAW_ctx().transitionPending, 0);
  // Consumed: the next presentation is a single copy.
  copies.clear();
  GW_PresentFrame();
  EXPECT_EQ(copies.size(), 1u);
}

// The final full copy is the + 1 in each count. A first step of 10 ms fits 20 times into 200 ms:
// 19 animated steps of two copies, then the full one, make 39. With instant copies, 39 steps have
// 38 sleeps of 5 ms between them, which is 190 ms. The last three texts give a single plain copy
// and take no time.
INSTANTIATE_TEST_SUITE_P(
    Frame, Transition,
    ::testing::Values(
        // Push left: two copies a step; 10 ms for the first makes 20 steps of 40 pixels, no sleeps.
        TransitionCase{"push slow", "LP", 10, 2 * 19 + 1, 10},
        // 250 ms for the first step: the animation stops after it.
        TransitionCase{"push too slow", "LP", 250, 2 + 1, 250},
        // Instant copies: 39 steps, each later one sleeping 5 ms.
        TransitionCase{"cover fast", "RC", 0, 39 + 1, 38 * 5},
        TransitionCase{"reveal", "RT", 0, 39 + 1, 38 * 5},
        TransitionCase{"up", "UP", 0, 1, 0}, TransitionCase{"down", "D", 0, 1, 0},
        TransitionCase{"other", "XP", 0, 1, 0}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in a parameter name, so "push too
      // slow" becomes push_too_slow.
      std::string n = info.param.name;
      for (char& c : n)
        if (c == ' ') c = '_';
      return n;
    });

TEST_F(Frame, TransitionStepsMoveTheNewPageIn) {
  lvtest::ManualClock clock;
  page(800, 10);
  attach(800, 10);
  GW_BeginFrame();
  DRAW_setTransition("LP");
  copies.clear();
  bool first = true;
  onCopy = [&] {
    // The 10 ms first step selects 20 steps of 40 pixels over the 800-pixel width; the widths
    // below depend on it.
    if (first) CLK_advanceMs(10);
    first = false;
  };
  GW_PresentFrame();
  // Page copies of a left push end at the right edge and widen by 40 after the first 20.
  std::vector<int32_t> widths;
  // Each step makes two copies, the old content at the even index and the new page at the odd one.
  // The bound leaves out the last entry, the full copy, so 39 copies yield 19 widths.
  for (size_t i = 1; i + 1 < copies.size(); i += 2) {
    EXPECT_EQ(copies[i].right, 800);
    widths.push_back(copies[i].width());
  }
  ASSERT_EQ(widths.size(), 19u);
  EXPECT_EQ(widths[0], 20);
  // The first step is narrower because the pace is not known yet. From here the width is 40 times
  // the index plus one: 80 at index 1 and 760 at index 18.
  EXPECT_EQ(widths[1], 80);
  EXPECT_EQ(widths[18], 760);
  // The old content moves left: the window copies start at 0.
  EXPECT_EQ(copies[0].left, 0);
  // The old content fills what the new page leaves free: 800 - 20 = 780.
  EXPECT_EQ(copies[0].width(), 780);
}

TEST_F(Frame, AlignmentInFullScreen) {
  // The free space is 1024 - 640 = 384 across and 768 - 480 = 288 down. The remainder of the code
  // by 3 selects none, half or all of it across, and the quotient does the same downwards: code 5
  // has remainder 2 and quotient 1, giving 384 and 144. Origins are negative because they are the
  // page position of the window's corner.
  struct Case {
    int32_t code;
    pgfx::Point origin;
  } cases[] = {{0, {0, 0}},      {1, {-192, 0}},   {2, {-384, 0}},     {3, {0, -144}},
               {4, {-192, -144}}, {5, {-384, -144}}, {7, {-192, -288}}, {8, {-384, -288}}};
  page(640, 480);
  DRAW_ctx().screenWidth = 1024;
  DRAW_ctx().screenHeight = 768;
  calls.fullScreen = true;
  for (const Case& c : cases) {
    cfg.view_alignment = c.code;
    pgfx::Point o;
    GW_GetViewOrigin(&o);
    EXPECT_EQ(o, c.origin) << c.code;
  }
  // Code 4 shows the page at (192, 144).
  cfg.view_alignment = 4;
  pgfx::Surface picture = attach(1024, 768);
  GW_BeginFrame();
  GW_FillRect(0, 0, 1, 1, kRed);
  GW_PresentFrame();
  EXPECT_EQ(gfxtest::pixelsOf(picture, kRed), gfxtest::rectPixels({192, 144, 193, 145}));
  // Only in full screen.
  calls.fullScreen = false;
  pgfx::Point o;
  GW_GetViewOrigin(&o);
  EXPECT_EQ(o, (pgfx::Point{0, 0}));
}

TEST_F(Frame, PageSizeChangesInvalidateAndLog) {
  DRAW_setPageSize(640, 480);
  EXPECT_EQ(calls.invalidate, 1);
  EXPECT_NE(logText().find("TEQ size: 640 x 480\n"), std::string::npos);
  // Setting the same size again must neither invalidate nor write a second log line.
  DRAW_setPageSize(640, 480);
  EXPECT_EQ(calls.invalidate, 1);
  EXPECT_EQ(calls.resize, 0);
  // With this setting a new page size also asks for the main window to be resized; the change
  // before it did not.
  cfg.kiosk = 6;
  DRAW_setPageSize(800, 600);
  EXPECT_EQ(calls.resize, 1);
  EXPECT_EQ(calls.resizeW, 800);
  // While a frame page is loaded a new size is ignored, so the page stays 800 wide.
  calls.frameLoaded = true;
  DRAW_setPageSize(1024, 768);
  EXPECT_EQ(DRAW_ctx().pageWidth, 800);
  std::string log = logText();
  EXPECT_EQ(log.find("TEQ size: 640"), log.rfind("TEQ size: 640"));
}

// A page is at least one pixel each way, whatever a page file or a peer names (a
// width of -30000 once made a dialog's rescale factor -300); the page reader's
// 16-bit view of a wider page is held at its edge instead of wrapping.
TEST_F(Frame, PageSizesBelowOneAreHeldAtOne) {
  // Connects the page reader's hooks to the drawing layer, so the same size can be read back
  // through both.
  DRAW_registerPageHooks();
  const struct {
    int32_t w, h;
    int32_t wantW, wantH;
    int16_t readerW, readerH;
  } cases[] = {
      {640, 480, 640, 480, 640, 480},         {-30000, 480, 1, 480, 1, 480},
      {0, 0, 1, 1, 1, 1},                     {800, -1, 800, 1, 800, 1},
      {40000, 70000, 40000, 70000, 32767, 32767},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    DRAW_setPageSize(c.w, c.h);
    EXPECT_EQ(DRAW_ctx().pageWidth, c.wantW);
    EXPECT_EQ(DRAW_ctx().pageHeight, c.wantH);
    // The reader's values are 16 bits wide: 40000 is held at 32767, where plain truncation would
    // give a negative number.
    EXPECT_EQ(TEQ_hooks().pageWidth(), c.readerW);
    EXPECT_EQ(TEQ_hooks().pageHeight(), c.readerH);
  }
  // The limit also holds for a size that arrives through the hook and not by a direct call.
  TEQ_hooks().setPageSize(-30000, 0);
  EXPECT_EQ(DRAW_ctx().pageWidth, 1);
  EXPECT_EQ(DRAW_ctx().pageHeight, 1);
  // The hook table is global, so it is put back before the next test.
  TEQ_resetHooks();
}

TEST_F(Frame, BackgroundColourAndInitialScreen) {
  page(60, 40);
  GW_BeginFrame();
  calls.invalidate = 0;
  DRAW_setBackgroundColor(kBlue);
  EXPECT_EQ(calls.invalidate, 1);
  DRAW_setBackgroundColor(kBlue);
  EXPECT_EQ(calls.invalidate, 1);
  // The new colour reaches the pixels when the buffer is rebuilt, which the reset forces.
  GW_RequestReset();
  GW_BeginFrame();
  EXPECT_EQ(at(5, 5), kBlue);
  GW_FillRect(0, 0, 10, 10, kRed);
  // Clearing must paint the background over the red square, not just change state.
  DRAW_clearPage();
  EXPECT_EQ(at(5, 5), kBlue);
  std::strcpy(cfg.bg_color, "red");  // a configured background: no invalidation
  DRAW_setBackgroundColor(kRed);
  EXPECT_EQ(calls.invalidate, 1);
  // Emptied again so that the configured colour does not carry over into the page run below.
  cfg.bg_color[0] = '\0';
  // A page run starts white.
  attach(60, 40);
  EXPECT_EQ(DRAW_initScreen(), 0);
  EXPECT_EQ(DRAW_ctx().backgroundColor, kWhite);
  EXPECT_EQ(calls.invalidate, 2);
}

// Adds an enabled loading message and a 200 x 100 page to the frame fixture; the tests vary the
// option and the flag.
class Screens : public Frame {
 protected:
  void SetUp() override {
    Frame::SetUp();
    cfg.loading_msg.flag = 1;
    cfg.loading_msg.option = 0;
    cfg.loading_msg.color2 = kBlack;
    std::strcpy(cfg.loading_msg.text, "Loading...");
    page(200, 100);
  }
};

TEST_F(Screens, LoadingTextOverTheWholeViewOrInItsBox) {
  pgfx::Surface picture = attach(200, 100);
  GW_BeginFrame();
  copies.clear();
  GW_ShowLoadingScreen();
  ASSERT_EQ(copies.size(), 1u);
  // Option 0 uses the whole 200 x 100 view less two pixels on each side.
  EXPECT_EQ(copies[0], (pgfx::Rect{2, 2, 198, 98}));
  pgfx::Rect text = gfxtest::boundsOf(gfxtest::pixelsNot(picture, kWhite));
  EXPECT_FALSE(text.isEmpty());
  // Centred both ways.
  EXPECT_NEAR((text.left + text.right) / 2, 100, 3);
  EXPECT_NEAR((text.top + text.bottom) / 2, 50, 4);

  // Option 1 takes the box as position and size: 10, 10, 80, 30 gives the edges 10, 10, 90, 40.
  cfg.loading_msg.option = 1;
  cfg.loading_msg.box[0] = 10;
  cfg.loading_msg.box[1] = 10;
  cfg.loading_msg.box[2] = 80;
  cfg.loading_msg.box[3] = 30;
  // The earlier text is wiped, since bounds() covers all ink in the buffer.
  clear();
  copies.clear();
  GW_ShowLoadingScreen();
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(copies[0], (pgfx::Rect{10, 10, 90, 40}));
  pgfx::Rect inBox = bounds();
  EXPECT_GE(inBox.left, 10);
  EXPECT_LE(inBox.right, 91);

  // With option 2 the text is the name of an image, drawn through the hook into the same box.
  cfg.loading_msg.option = 2;
  std::strcpy(cfg.loading_msg.text, "wait.png");
  GW_ShowLoadingScreen();
  EXPECT_EQ(calls.imageAsked, "wait.png");
  EXPECT_EQ(gfxtest::pixelsOf(picture, kBlue), gfxtest::rectPixels({10, 10, 90, 40}));

  cfg.loading_msg.flag = 0;
  copies.clear();
  GW_ShowLoadingScreen();
  EXPECT_TRUE(copies.empty());
}

TEST_F(Screens, ANewBufferDuringAPageChangeShowsTheLoadingBox) {
  attach(200, 100);
  calls.pageChange = true;
  // Building a buffer during a page change draws the loading message into it and copies it to the
  // window once.
  GW_BeginFrame();
  EXPECT_FALSE(ink().empty());
  EXPECT_EQ(copies.size(), 1u);
  // Without a window there is nothing to show it on.
  GW_DetachWindow();
  // Without a reset the old buffer, with its ink, would be kept and the check below would fail.
  GW_RequestReset();
  GW_BeginFrame();
  EXPECT_TRUE(ink().empty());
}

TEST_F(Screens, ConnectingScreen) {
  GW_ShowConnectingScreen();  // no window: nothing
  EXPECT_FALSE(DRAW_ctx().memDc);
  pgfx::Surface picture = attach(200, 100);
  // No GW_BeginFrame runs here to work out the view size, so it is set by hand; the connecting
  // screen then creates the buffer itself.
  DRAW_ctx().width = 200;
  DRAW_ctx().height = 100;
  DRAW_ctx().backgroundColor = 0xEEEEEE;
  GW_ShowConnectingScreen();
  ASSERT_TRUE(DRAW_ctx().memDc);
  EXPECT_EQ(at(1, 1), 0xEEEEEEu);
  EXPECT_FALSE(pixelsOf(kBlack).empty());
  EXPECT_EQ(copies.back(), (pgfx::Rect{2, 2, 198, 98}));
  EXPECT_FALSE(gfxtest::pixelsOf(picture, kBlack).empty());
}

// Lies outside Calls, so SetUp does not reset it; the test that changes it puts it back to 0.
uint32_t pollPeriod = 0;
uint32_t poll() { return pollPeriod; }
uint32_t pagePeriod() { return 500; }

TEST_F(Frame, StatisticsBoxAtTheTopRight) {
  page(800, 600);
  GW_BeginFrame();
  GW_FillRect(0, 0, 800, 600, kBlue);
  DRAW_hooks().pollPeriodMs = poll;
  DRAW_hooks().pagePeriodMs = pagePeriod;
  DRAW_ctx().statsBox = 1;
  GW_PresentFrame();
  // The box is 140 pixels wide and 102 high: in an 800-pixel view it covers columns 660 to 799 and
  // rows 0 to 101, with a black border around white.
  EXPECT_EQ(at(659, 0), kBlue);
  EXPECT_EQ(at(660, 0), kBlack);
  EXPECT_EQ(at(799, 101), kBlack);
  EXPECT_EQ(at(700, 102), kBlue);
  EXPECT_EQ(at(661, 1), kWhite);
  // Text in each of the five lines.
  for (int32_t line = 0; line < 5; ++line) {
    bool any = false;
    // Lines are 20 pixels apart from row 2. The limits on x and y keep the black border out, as it
    // would otherwise count as text; the last line is cut at row 100.
    for (int32_t y = 2 + 20 * line; y < 22 + 20 * line && y < 101; ++y)
      for (int32_t x = 662; x < 799; ++x) any = any || at(x, y) != kWhite;
    EXPECT_TRUE(any) << line;
  }
  pollPeriod = 100;
  GW_DrawStatsBox();
  GW_DrawStatsBox();
  EXPECT_EQ(calls.changed, 1);  // a new poll period is noticed once
  pollPeriod = 0;
}

TEST_F(Frame, LoadStatisticsTimeTheFirstFiveReads) {
  lvtest::ManualClock clock;
  DrawContext& c = DRAW_ctx();
  c.loadStart = uint32_t(CLK_tickMs());
  // Six reads lasting 10, 20, 30, 40, 50 and 60 ms add up to 210 ms of loading, but only the first
  // five are timed one by one.
  for (int32_t i = 0; i < 6; ++i) {
    // The guard keeps the sixth start time from being written past the end of the array.
    if (c.readCount < DRAW_MAX_TIMED_READS) c.readStart[c.readCount] = uint32_t(CLK_tickMs());
    clock.advanceMs(10 * (i + 1));
    GW_StampTeqReaderCall();
  }
  EXPECT_EQ(c.readCount, 5);
  GW_PrintLoadStats();
  std::string log = logText();
  EXPECT_NE(log.find("teqFileReader() called at least 5 times on the same page!\n"), std::string::npos);
  EXPECT_EQ(log.find("called at least"), log.rfind("called at least"));
  EXPECT_NE(log.find("\t210 ms\t-> loading TEQ\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\t50 ms\t-> teqFileReader()\n"), std::string::npos);
  // The sixth read counts in the total but has no line of its own.
  EXPECT_EQ(log.find("\t60 ms\t-> teqFileReader()"), std::string::npos);
  // Printing also clears the start time.
  EXPECT_EQ(c.loadStart, 0u);
}

// The window thread attaches new pictures, scrolls and copies frames while
// the worker draws and presents; every copy it takes is a whole frame.
class FrameThreads : public Frame {};

TEST_F(FrameThreads, WindowThreadCopiesWholeFramesWhileTheWorkerPresents) {
  page(64, 48);
  // The window thread only counts in these atomics; the expectations run on the test's own thread
  // after the join.
  std::atomic<bool> stop{false};
  std::atomic<int> copiesTaken{0};
  std::atomic<int> torn{0};
  std::thread window([&] {
    pgfx::Surface picture;
    for (int i = 0; !stop; ++i) {
      if (i % 50 == 0) {
        // A new picture every 50 rounds makes attaching overlap with presenting. The callback does
        // nothing, so the fixture's copies list is not touched from two threads.
        picture = GW_AttachWindow(64, 48, [](const pgfx::Rect&) {});
        GW_SetViewOffset(0, 0);
      }
      QImage frame = pgfx::toQImage(picture);
      if (frame.isNull()) continue;
      // Each frame is one colour all over.
      QRgb first = frame.pixel(0, 0);
      // Two opposite corners and the centre are compared; a copy taken halfway through a present
      // would mix two colours.
      if (frame.pixel(63, 47) != first || frame.pixel(32, 24) != first) ++torn;
      ++copiesTaken;
    }
  });
  // At least 300 frames, and on until the window thread has copied some (a busy
  // machine may start it late).
  for (int f = 0; f < 300 || (copiesTaken < 20 && f < 1000000); ++f) {
    GW_BeginFrame();
    // Colours alternate from frame to frame, so parts of two successive frames can be told apart.
    GW_FillRect(0, 0, 64, 48, f % 2 ? kRed : kBlue);
    GW_PresentFrame();
  }
  stop = true;
  // The thread uses locals of this test by reference, so it has to end before they are read for
  // the last time and destroyed.
  window.join();
  EXPECT_GT(copiesTaken.load(), 0);
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
