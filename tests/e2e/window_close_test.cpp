// Closing the main window as a user does, through the window system: the close
// ends the page run within its bound, the program exits cleanly and keeps the
// window placement in the profile; the display going away ends it as a signal
// does. Needs Xvfb; skipped without it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "e2e_support.h"
#include "virtual_screen.h"
#include "support/required_peer.h"

#if LV_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

// The program on the server's display (the xcb plug-in), its start complete.
pid_t startOnScreen(const e2e::VirtualScreen& server, const lvtest::TempDir& app) {
  std::string displayEntry = "DISPLAY=" + server.display;
  std::string leakEntry = "LSAN_OPTIONS=suppressions=" + lvtest::sourceDir() + "/tests/e2e/x11_leaks.supp";
  pid_t child = e2e::start({.appDir = app.path(), .environment = {displayEntry, leakEntry}, .platform = "xcb"});
  std::string log = app.file("LumaviewTor_log.txt");
  EXPECT_TRUE(e2e::waitForText(log, e2e::START_COMPLETE, 20)) << lvtest::readFile(log);
  return child;
}

// The program running on a display of its own, its start complete.
class WindowClose : public ::testing::Test {
 protected:
  void SetUp() override {
    LV_REQUIRE_PEER(lvtest::programOnPath("Xvfb"), "Xvfb is not installed", "xvfb");
    ASSERT_TRUE(server.start());
    child.pid = startOnScreen(server, app);
    ASSERT_FALSE(HasFailure());
  }
  e2e::VirtualScreen server;
  lvtest::TempDir app;
  e2e::ChildGuard child{0};
  const std::string log = app.file("LumaviewTor_log.txt");
};

#if LV_HAVE_XCB

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  free(reply);
  return a;
}

// The top-level window titled `title`, or none.
xcb_window_t findWindow(xcb_connection_t* c, xcb_window_t root, const std::string& title) {
  xcb_window_t found = XCB_WINDOW_NONE;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
  if (tree == nullptr) return found;
  xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_WINDOW_NONE; ++i) {
    xcb_get_property_reply_t* name = xcb_get_property_reply(
        c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
    if (name != nullptr) {
      std::string text(static_cast<const char*>(xcb_get_property_value(name)),
                       static_cast<size_t>(xcb_get_property_value_length(name)));
      if (text == title) found = children[i];
      free(name);
    }
  }
  free(tree);
  return found;
}

TEST_F(WindowClose, UserCloseDuringAPageRunEndsTheProgramCleanly) {
  xcb_connection_t* c = xcb_connect(server.display.c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  xcb_window_t window = XCB_WINDOW_NONE;
  for (int i = 0; i < 200 && window == XCB_WINDOW_NONE; ++i) {
    window = findWindow(c, root, "Lumaview");
    if (window == XCB_WINDOW_NONE) usleep(50000);
  }
  ASSERT_NE(window, static_cast<xcb_window_t>(XCB_WINDOW_NONE)) << "no window titled Lumaview";

  xcb_client_message_event_t close{};
  close.response_type = XCB_CLIENT_MESSAGE;
  close.format = 32;
  close.window = window;
  close.type = atom(c, "WM_PROTOCOLS");
  close.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
  close.data.data32[1] = XCB_CURRENT_TIME;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&close));
  xcb_flush(c);

  EXPECT_EQ(child.wait(20), 0);
  xcb_disconnect(c);
  std::string text = lvtest::readFile(log);
  EXPECT_NE(text.find("-- closed --"), std::string::npos) << text;
  std::string profile = lvtest::readFile(app.file("config/Corvane/Lumaview/profile.ini"));
  size_t wp = profile.find("WP=");
  ASSERT_NE(wp, std::string::npos) << profile;
  EXPECT_EQ(profile.find_first_of("\r\n", wp) - (wp + 3), 88u) << "the 44-byte placement record";
}

#endif

// The X server going away under a running page: the program ends as a termination
// signal ends it, its log closed behind its last line, never by a crash.
TEST_F(WindowClose, TheDisplayGoingAwayEndsTheProgramAsASignalDoes) {
  server.stop();
  EXPECT_EQ(child.wait(20), 1) << "the exit the window system's library asks for, not a signal";
  std::string text = lvtest::readFile(log);
  size_t gone = text.find("The display went away: the program ends");
  EXPECT_NE(gone, std::string::npos) << text;
  EXPECT_NE(text.find("-- closed --", gone), std::string::npos) << text;
}

#if !LV_HAVE_XCB

TEST(WindowCloseWithoutXcb, UserCloseDuringAPageRunEndsTheProgramCleanly) {
  LV_REQUIRE_PEER(false, "built without xcb", "libxcb1-dev");
}

#endif

}  // namespace
