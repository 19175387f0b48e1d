// The frame page around the pages: read with the release of the visualization, its
// objects kept below every page, the pages moved into its content window, and the
// content window deciding which presses drop the keyboard focus.
#include "page/frame_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/file_handle.h"
#include "page/keyboard.h"
#include "page/pointer_input.h"
#include "page/start_page.h"
#include "page/view_test_support.h"

using viewtest::record;

namespace {

// What the profile hook hands out, and what the frame asked of the window.
struct ProfileFake {
  // The profile hook hands out a pointer into this string, so it must outlive the call; that is
  // why the name is kept here and not in a temporary.
  std::string name;
  int32_t x = 0, y = 0, w = 0, h = 0;
  std::vector<std::pair<int32_t, int32_t>> profileSizes;
  std::vector<std::pair<int32_t, int32_t>> resizes;
  int connectingScreens = 0;
};
// At namespace scope because the hooks are lambdas without captures and read it by name.
ProfileFake profile;

// The defaulted comparison lets whole vectors of boxes be checked with one EXPECT_EQ.
struct Box {
  int16_t x, y, w, h;
  bool operator==(const Box&) const = default;
};

// An id without an object yields a box of -1 values, so a missing object shows up as a failed
// comparison instead of a null dereference.
Box boxOf(int32_t id) {
  const TeqObject* o = OB_get(id);
  return o != nullptr ? Box{o->x, o->y, o->w, o->h} : Box{-1, -1, -1, -1};
}

// Produces two lines for each box in the text form that writePage passes to the page writer; the
// order of the boxes becomes the order of the object ids.
std::string rectangles(const std::vector<Box>& boxes) {
  std::string text;
  for (const Box& b : boxes)
    text += "painter XRectangleP " + std::to_string(b.x) + " " + std::to_string(b.y) + " " + std::to_string(b.w) +
            " " + std::to_string(b.h) + "\nend\n";
  return text;
}

// The frame: a bar over the top and one down the left, around a 640 x 480 window at (80, 60).
const std::vector<Box> frameBoxes{{0, 0, 800, 60}, {0, 60, 80, 540}};

// Each test gets a frame file, two project pages and a start page in the directory of env_.
// Nothing is loaded during SetUp: a test triggers the read itself, with VM_clearAll for the frame
// alone or with start() for the frame and the first page.
class FramePage : public ::testing::Test {
 protected:
  // The profile is refilled before the hooks are installed, so changes a previous test made to its
  // name, origin or size do not carry over.
  void SetUp() override {
    profile = ProfileFake{};
    profile.name = "Frame.teq";
    profile.x = 80, profile.y = 60, profile.w = 640, profile.h = 480;
    VM_resetFrameHooks();
    FramePageHooks& hooks = VM_frameHooks();
    // Reads the fake at the time of the call. A test can therefore change profile.name or the
    // sizes after SetUp and the next release sees the new values.
    hooks.profile = [] { return FrameProfile{profile.name.c_str(), profile.x, profile.y, profile.w, profile.h}; };
    hooks.setProfileSize = [](int32_t w, int32_t h) { profile.profileSizes.emplace_back(w, h); };
    hooks.resizeMainWindow = [](int32_t w, int32_t h) { profile.resizes.emplace_back(w, h); };
    hooks.showConnectingScreen = [] { ++profile.connectingScreens; };
    // As the program wires it.
    OB_hooks().contentFrameOrigin = VM_contentFrameOrigin;
    // The frame file and the project pages consist of XRectangleP painters, so a loader for that
    // kind must be registered before a page is read.
    TEQ_setPainterLoader(PL_XRectangleP, viewtest::rectLoader);
    writePage("Frame.teq", 800, 600, frameBoxes);
    // Proj0.teq gets 2 rectangles and Proj1.teq gets 3. With the 2 objects of the frame the table
    // therefore holds 4 objects on the first page and 5 on the second, which is how the tests tell
    // the pages apart.
    for (int n = 0; n < 2; ++n) ASSERT_TRUE(viewtest::writeRectanglePage(env_.dir(), "Proj" + std::to_string(n) + ".teq", n + 2));
    lvtest::writeFile(env_.dir().file("Start.html"),
                      "<html><applet code=\"pravonTest\">\n<PARAM NAME=\"ProjectName\" VALUE=\"Proj\">\n"
                      "<param name=\"Period\" value=\"250\">\n<param name=\"LastFileIndex\" value=\"1\">\n"
                      "<param name=\"FirstFileIndex\" value=\"0\">\n<param name=\"Main\" value=\"0\">\n</applet></html>\n");
    VM_state().running = 1;
  }
  // The frame, its hooks and the remote mode live outside the fixture, so they are put back here,
  // also after a test that stopped at a failed ASSERT.
  void TearDown() override {
    VM_resetFramePage();
    VM_resetFrameHooks();
    FS_setRemoteMode(0);
  }

  // Writes a text description beside the target and lets the external writer turn it into the page
  // file. The frame thus passes through the real page reader and is not assembled in memory.
  void writePage(const std::string& name, int w, int h, const std::vector<Box>& boxes) {
    std::string text = "version 105\ndimension " + std::to_string(w) + " " + std::to_string(h) +
                       "\ninterior on\ninterior-color #203040\n" + rectangles(boxes);
    std::string description = env_.dir().file(name + ".txt");
    lvtest::writeFile(description, text);
    // Both paths are in single quotes so that the shell keeps a directory with spaces as one
    // argument.
    std::string command = std::string(TEQWRITE_BIN) + " '" + description + "' '" + env_.dir().file(name) + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }

  // Loads the start page and, through it, the frame and Proj0.teq. The name goes in as an array of
  // the full page-name size, not as a literal.
  void start() {
    char name[VM_PAGE_NAME_SIZE] = "Start.html";
    ASSERT_EQ(loadHtmlFile(name), 1) << env_.log();
  }

  // Covers the half-open id range from first up to but not including end: boxes(0, 2) is the frame
  // and boxes(2, 4) the two objects of Proj0.teq.
  std::vector<Box> boxes(int32_t first, int32_t end) const {
    std::vector<Box> list;
    for (int32_t id = first; id < end; ++id) list.push_back(boxOf(id));
    return list;
  }

  viewtest::ViewEnv env_;
};

TEST_F(FramePage, TheReleaseReadsTheFrameBelowThePageAndSizesTheWindowForIt) {
  // The release is what reads the frame; no page has been opened at this point, so the objects
  // counted below can come from the frame alone.
  VM_clearAll();
  ASSERT_TRUE(VM_framePageLoaded()) << env_.log();
  EXPECT_EQ(OB_table().count, 2);
  EXPECT_EQ(OB_table().firstOfPage, 2) << "later pages begin behind the frame";
  EXPECT_EQ(boxes(0, 2), frameBoxes) << "the frame itself is not moved";
  EXPECT_EQ(MU_getHeapUsed(1), 0u) << "the frame's objects are not the page's heap";
  using Sizes = std::vector<std::pair<int32_t, int32_t>>;
  // 800 x 600 is the dimension stored in the frame file, not the 640 x 480 of the content window
  // in the profile.
  EXPECT_EQ(profile.profileSizes, (Sizes{{800, 600}}));
  EXPECT_EQ(profile.resizes, (Sizes{{800, 600}}));
  EXPECT_EQ(record().frames, 1) << "the frame is drawn at once";
  EXPECT_EQ(profile.connectingScreens, 0);
  EXPECT_EQ(VM_state().state, VS_CLEARED);
}

TEST_F(FramePage, PagesAreMovedIntoTheContentWindowAndTheFrameOutlivesThem) {
  start();
  ASSERT_EQ(OB_table().count, 4) << env_.log();
  // The address is kept to compare it after the page change. Equal boxes alone would not show
  // whether the frame had been read again at another place.
  const TeqObject* frameTop = OB_get(0);
  // Page coordinates plus the window origin: the first rectangle lies at (10, 10) in its page, so
  // it ends at 10 + 80 = 90 and 10 + 60 = 70.
  EXPECT_EQ(boxes(2, 4), (std::vector<Box>{{90, 70, 30, 30}, {130, 70, 30, 30}}));

  VM_pageCommand("1");
  ASSERT_EQ(VM_switchPage(), 1);
  EXPECT_STREQ(CO_getValue("@CURRENT_PAGE"), "Proj1.teq");
  ASSERT_EQ(OB_table().count, 5);
  EXPECT_EQ(OB_get(0), frameTop) << "the frame's objects stay where they are";
  EXPECT_EQ(boxes(0, 2), frameBoxes) << "the new page's heap must not overwrite the frame";
  EXPECT_EQ(boxes(2, 5), (std::vector<Box>{{90, 70, 30, 30}, {130, 70, 30, 30}, {170, 70, 30, 30}}));

  // A full redraw paints the frame under the page.
  record().notifies.clear();
  VM_state().fullRedraw = 1;
  VM_redraw();
  // Ids 0 and 1 are the frame and 2 to 4 the page. Painting in ascending order puts the frame
  // first and the page on top of it.
  std::vector<std::pair<int16_t, int16_t>> painted;
  for (int16_t id = 0; id < 5; ++id) painted.emplace_back(id, NE_PAINT);
  EXPECT_EQ(record().notifies, painted);
}

TEST_F(FramePage, AnotherReleaseReadsTheFrameAfreshInsteadOfAddingIt) {
  start();
  // Taken while the first frame is in place. If a release kept the old frame's bytes and cut off
  // another piece for the new one, the second reading would be smaller.
  const uint32_t heapSize = MU_getHeapSize(1);
  VM_state().state = VS_RUNNING;
  VM_clearAll();
  EXPECT_EQ(OB_table().count, 2);
  EXPECT_EQ(OB_table().firstOfPage, 2);
  EXPECT_EQ(boxes(0, 2), frameBoxes);
  EXPECT_EQ(MU_getHeapSize(1), heapSize) << "the old frame's part of heap 1 came back";
  EXPECT_TRUE(VM_hasContentFrame());
}

TEST_F(FramePage, ALeadingSlashOrBackslashIsSkipped) {
  // The second name is a backslash followed by a slash, so more than one leading separator has to
  // be skipped.
  for (const char* name : {"/Frame.teq", "\\/Frame.teq"}) {
    // Without this reset the frame read in the previous round could satisfy the checks of this
    // one.
    VM_resetFramePage();
    VM_state().state = VS_INITIALISED;
    profile.name = name;
    // Asked before the release: a frame counts as configured by its name, before anything has been
    // read.
    EXPECT_TRUE(VM_framePageConfigured());
    VM_clearAll();
    EXPECT_TRUE(VM_framePageLoaded()) << name;
    EXPECT_EQ(OB_table().firstOfPage, 2) << name;
  }
}

TEST_F(FramePage, TheFrameIsReadLocallyWhilePagesComeFromAServer) {
  // Without a server every remote open fails: the frame must not be asked for there.
  FS_setRemoteMode(1);
  VM_clearAll();
  EXPECT_TRUE(VM_framePageLoaded()) << env_.log();
  EXPECT_EQ(FS_isRemoteMode(), 1) << "remote mode is back after the read";
  EXPECT_EQ(profile.connectingScreens, 1) << "the frame's redraw covered the connecting screen";
}

TEST_F(FramePage, WithoutAFrameNothingMovesAndEveryPointIsInside) {
  // An empty name means that no frame is configured, while Missing.teq is configured but cannot be
  // opened. Both must end in the same frameless state.
  for (const char* name : {"", "Missing.teq"}) {
    VM_resetFramePage();
    VM_state().state = VS_INITIALISED;
    profile.name = name;
    VM_clearAll();
    EXPECT_FALSE(VM_framePageLoaded()) << name;
    EXPECT_FALSE(VM_hasContentFrame()) << name;
    EXPECT_TRUE(VM_inContentFrame(0, 0)) << name;
    EXPECT_TRUE(VM_inContentFrame(5000, -5)) << name;
    // Starts at 1 so that the zeros checked below prove that the function wrote to both outputs.
    int16_t x = 1, y = 1;
    VM_contentFrameOrigin(&x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);
    // No ids are reserved, so the objects of a page start at 0 again.
    EXPECT_EQ(OB_table().firstOfPage, 0) << name;
    EXPECT_TRUE(profile.resizes.empty()) << name;
  }
}

TEST_F(FramePage, TheContentWindowIsHalfOpenAndNeedsAWidthAndAHeight) {
  struct Case {
    int32_t w, h;
    int32_t px, py;
    bool hasFrame, inside;
  };
  // The window spans 80 to 80 + 640 = 720 and 60 to 60 + 480 = 540, with the end values outside.
  // In the last two cases the frame file still loads, but there is no window and any point counts
  // as inside.
  const Case cases[] = {
      {640, 480, 80, 60, true, true},     // top left corner
      {640, 480, 719, 539, true, true},   // last pixel
      {640, 480, 720, 100, true, false},  // right edge
      {640, 480, 100, 540, true, false},  // bottom edge
      {640, 480, 79, 100, true, false},   // on the frame's left bar
      {640, 480, 100, 59, true, false},   // on the frame's top bar
      {0, 480, 10, 10, false, true},      // no width: no content window
      {640, -1, 10, 10, false, true},     // no height
  };
  for (const Case& c : cases) {
    VM_resetFramePage();
    VM_state().state = VS_INITIALISED;
    profile.w = c.w;
    profile.h = c.h;
    VM_clearAll();
    ASSERT_TRUE(VM_framePageLoaded());
    EXPECT_EQ(VM_hasContentFrame(), c.hasFrame) << c.w << "x" << c.h;
    EXPECT_EQ(VM_inContentFrame(c.px, c.py), c.inside) << c.px << "," << c.py << " in " << c.w << "x" << c.h;
  }
}

TEST_F(FramePage, TheOffsetNeedsAnOriginOtherThanZero) {
  // With the origin at (0, 0) the page keeps its own coordinates, yet the content window still
  // exists because its width and height decide that.
  profile.x = profile.y = 0;
  start();
  EXPECT_EQ(boxOf(2), (Box{10, 10, 30, 30}));
  EXPECT_TRUE(VM_hasContentFrame());
}

TEST_F(FramePage, TheOffsetScalesWithThePage) {
  // Set before start(), because the boxes are already scaled once the pages have been read.
  cfg.scaleMode = cfg.scale_factor = 0.5f;
  start();
  EXPECT_EQ(boxes(0, 2), (std::vector<Box>{{0, 0, 400, 30}, {0, 30, 40, 270}}));
  // (10 + 40 scaled by 0.5) + (80, 60) scaled by 0.5.
  EXPECT_EQ(boxOf(2), (Box{45, 35, 15, 15}));
  // The scaled window begins at 80 * 0.5 = 40 and 60 * 0.5 = 30, so x = 39 is still on the left
  // bar.
  EXPECT_TRUE(VM_inContentFrame(40, 30));
  EXPECT_FALSE(VM_inContentFrame(39, 30));
}

TEST_F(FramePage, ACentredKeypadTakesTheFramesXButNotItsY) {
  VM_clearAll();
  TeqReader& reader = TEQ_reader();
  reader.dialogKind = 102;
  reader.keypadWidth = 200;
  reader.keypadHeight = 100;
  TEQ_hooks().pageWidth = [] { return int16_t{800}; };
  TEQ_hooks().pageHeight = [] { return int16_t{600}; };
  int16_t x = 5, y = 5;
  OB_applyDialogOffset(&x, &y);
  // Horizontally the keypad is centred at (800 - 200) / 2 = 300 and the frame's 80 is added.
  // Vertically (600 - 100) / 2 = 250 stands alone, without the frame's 60.
  EXPECT_EQ(x, 5 + 80 + 300);
  EXPECT_EQ(y, 5 + 250);
  // The reader is shared, so a dialog kind left behind would shift whatever is loaded next.
  reader.dialogKind = 0;
}

// Presses on the frame reach its objects; only those inside the window drop the focus.
TEST_F(FramePage, APressOnTheFrameKeepsThePagesFocus) {
  IN_reset();
  IN_resetHooks();
  start();
  ASSERT_EQ(OB_table().count, 4);
  auto press = [](int16_t x, int16_t y) {
    record().notifies.clear();
    // Object 3, the last one of the page, gets the focus anew before each press, so the two
    // presses do not depend on each other.
    OB_table().focusId = 3;
    MH_mouseDown(x, y, 0);
    MH_mouseUp(x, y, 0);
  };
  press(20, 300);  // on the left bar
  EXPECT_EQ(OB_table().focusId, 3);
  // The search runs from the topmost id downwards. The page's objects 3 and 2 are asked first,
  // then the frame's 1 and 0, although the point lies on the frame.
  std::vector<std::pair<int16_t, int16_t>> pressed{{3, NE_PRESS}, {2, NE_PRESS}, {1, NE_PRESS}, {0, NE_PRESS}};
  EXPECT_EQ(record().notifies, pressed) << "the search goes down to the frame's objects";

  // No rectangle of the page lies under this point, since they end at y = 100. The focus is
  // dropped because of the position alone.
  press(300, 300);  // in the content window
  EXPECT_EQ(OB_table().focusId, -1);
  IN_reset();
}

}  // namespace
