#pragma once
// The real program on one page of our own in a temporary application folder,
// offscreen or on a virtual screen.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <string>
#include <vector>

#include "demo_app.h"
#include "e2e_support.h"

namespace e2e {

// A start page naming the project `project` with its period.
inline std::string appletPage(const std::string& project, int periodMs = 200) {
  return "<html><body>\n<applet code=\"PravonApplet.class\" width=\"640\" height=\"400\">\n"
         "<param name=\"ProjectName\" value=\"" + project + "\">\n<param name=\"Period\" value=\"" +
         std::to_string(periodMs) +
         "\">\n<param name=\"FirstFileIndex\" value=\"0\">\n<param name=\"LastFileIndex\" value=\"0\">\n"
         "<param name=\"Main\" value=\"0\">\n</applet>\n</body></html>\n";
}

class OnePageApp : public ::testing::Test {
 protected:
  void TearDown() override {
    if (child_.pid <= 0) return;
    kill(child_.pid, SIGTERM);
    EXPECT_EQ(child_.wait(30), 0) << logText();
  }
  // Panel.teq from the description, a start page naming it with its period, and
  // the settings file with extra settings.
  void writeApp(const char* page, const std::string& settings = "", int periodMs = 200) {
    writePage(app_, "Panel.teq", page);
    lvtest::writeFile(app_.file("Start.html"), appletPage("Panel", periodMs));
    lvtest::writeFile(app_.file("LumaviewTor.xml"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
                      "  <version>148</version>\r\n  <start_page>Start.html</start_page>\r\n"
                      "  <config_page>Start.html</config_page>\r\n  <debug_level>1</debug_level>\r\n" +
                          settings + "</Lumvu>\r\n");
  }
  // Default settings in kiosk mode, starting at `startPage` (a page of a controller or a
  // VNC server) instead of a page of the application folder.
  void writeKioskSettings(const std::string& startPage) {
    lvtest::writeFile(app_.file("LumaviewTor.xml"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
                      "  <version>148</version>\r\n  <start_page>" + startPage + "</start_page>\r\n"
                      "  <config_page></config_page>\r\n  <kiosk>1</kiosk>\r\n  <debug_level>1</debug_level>\r\n"
                      "</Lumvu>\r\n");
  }
  // Starts the program; with a display it runs on that X server.
  void startApp(std::vector<std::string> environment = {}, const std::string& display = "",
                std::vector<std::string> args = {}) {
    environment.push_back("LSAN_OPTIONS=suppressions=" + lvtest::sourceDir() + "/tests/e2e/x11_leaks.supp");
    environment.push_back("TSAN_OPTIONS=suppressions=" + lvtest::sourceDir() + "/tests/e2e/qt_threads.supp");
    if (!display.empty()) environment.push_back("DISPLAY=" + display);
    child_.pid = start({.appDir = app_.path(),
                        .args = std::move(args),
                        .environment = environment,
                        .platform = display.empty() ? "offscreen" : "xcb",
                        .stdoutPath = app_.file("stdout.txt"),
                        .stderrPath = app_.file("stderr.txt"),
                        .inChild = inChild_});
  }
  // Ends the program as the system would (its log is then complete) and answers the log.
  std::string stopApp() {
    kill(child_.pid, SIGTERM);
    EXPECT_EQ(child_.wait(30), 0);
    return logText();
  }
  bool waitRunning(int seconds = 60) { return waitForText(log(), "Page running: Panel.teq", seconds); }
  std::string log() const { return app_.file("LumaviewTor_log.txt"); }
  std::string logText() const { return lvtest::readFile(log()) + lvtest::readFile(app_.file("stderr.txt")); }

  lvtest::TempDir app_;
  ChildGuard child_{-1};
  // Run in the program's process before it starts (a mount of its own).
  std::function<void()> inChild_;
};

}  // namespace e2e
