// The real program's file dialogs on a virtual screen, answered by typing as an
// operator would: a screen capture without a name asks for one, and a page's
// file chooser takes the file picked in the open dialog.
#include <gtest/gtest.h>

#include <string>

#include "one_page_app.h"
#include "virtual_screen.h"

namespace {

class FileDialogs : public e2e::OnePageApp {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  void start(const char* page) {
    writeApp(page);
    startApp({"LUMAVIEW_TRACE=0x100"}, screen_.display);
  }
  // Waits for the dialog of that title, then types the path into it and confirms.
  bool confirm(const std::string& title, const std::string& path) {
    if (!screen_.xdotool({"search", "--sync", "--onlyvisible", "--name", "^" + title + "$", "windowfocus", "--sync",
                          "%1"}))
      return false;
    return screen_.xdotool({"key", "ctrl+a"}) && screen_.xdotool({"type", "--delay", "10", path}) &&
           screen_.xdotool({"key", "Return"});
  }
  e2e::VirtualScreen screen_;
};

TEST_F(FileDialogs, ACaptureWithoutANameSavesWhereTheOperatorTyped) {
  start(
      "version 105\ndimension 640 400\nbackground #2050A0\npainter EventP 0 0 640 400\n"
      "  action REPAINT 2 CO:LV_DumpScreen STRING:\"\" if CO:done == STRING:\"\"\n"
      "  action REPAINT 2 CO:done STRING:1\nend\n");
  ASSERT_TRUE(confirm("Save As", app_.file("typed.bmp"))) << logText();
  std::string picture;
  for (int i = 0; i < 200 && picture.size() < 54; ++i, usleep(50000)) picture = lvtest::readFile(app_.file("typed.bmp"));
  EXPECT_EQ(picture.substr(0, 2), "BM") << logText();
  stopApp();
}

// A capture the page names goes into the application folder (no storage folder set),
// but never over the program's own files there.
TEST_F(FileDialogs, ACaptureThePageNamesNeverReplacesTheSettings) {
  start(
      "version 105\ndimension 640 400\nbackground #2050A0\npainter EventP 0 0 640 400\n"
      "  action REPAINT 2 CO:LV_DumpScreen STRING:\"LumaviewTor.xml\" if CO:done == STRING:\"\"\n"
      "  action REPAINT 2 CO:LV_DumpScreen STRING:\"shot.bmp\" if CO:done == STRING:\"\"\n"
      "  action REPAINT 2 CO:done STRING:1\nend\n");
  std::string picture;
  for (int i = 0; i < 600 && picture.size() < 54; ++i, usleep(50000)) picture = lvtest::readFile(app_.file("shot.bmp"));
  EXPECT_EQ(picture.substr(0, 2), "BM") << logText();
  const std::string text = stopApp();
  const std::string settings = lvtest::readFile(app_.file("LumaviewTor.xml"));
  EXPECT_NE(settings.find("<start_page>Start.html</start_page>"), std::string::npos) << settings.substr(0, 64);
  EXPECT_NE(text.find("Screen capture: file name \"LumaviewTor.xml\" refused"), std::string::npos) << text;
}

TEST_F(FileDialogs, AFileChooserTakesTheFilePickedInTheOpenDialog) {
  lvtest::writeFile(app_.file("recipe.csv"), "a;b\n");
  start(
      "version 105\ndimension 640 400\npainter EventP 0 0 640 400\n"
      "  action REPAINT 24 CO:chosen STRING:\"\" if CO:done == STRING:\"\"\n"
      "  action REPAINT 2 CO:done STRING:1\nend\n");
  ASSERT_TRUE(confirm("Open", app_.file("recipe.csv"))) << logText();
  std::string text;
  for (int i = 0; i < 100 && text.find("chosen=") == std::string::npos; ++i) {
    usleep(100000);
    text = lvtest::readFile(log());
  }
  text = stopApp();
  EXPECT_NE(text.find("Write CO chosen=\"" + app_.file("recipe.csv") + "\""), std::string::npos) << text;
}

}  // namespace
