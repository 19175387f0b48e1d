#pragma once
// The demo project in a temporary application folder: its start page, its pages
// written from their descriptions, and a settings file with extra settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/test_support.h"

namespace e2e {

// A page file of the application folder written from its description text.
inline void writePage(const lvtest::TempDir& app, const std::string& name, const char* text) {
  std::string description = app.file(name + ".txt");
  lvtest::writeFile(description, text);
  std::string command = std::string(TEQWRITE_BIN) + " '" + description + "' '" + app.file(name) + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// A page file written from its description into a server's folder.
inline void writeServedPage(const std::string& folder, const std::string& name, const std::string& text) {
  std::string description = folder + "/" + name + ".txt";
  lvtest::writeFile(description, text);
  std::string command = std::string(TEQWRITE_BIN) + " '" + description + "' '" + folder + "/" + name + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::filesystem::remove(description);
}

inline void makeDemoApp(const lvtest::TempDir& app, const std::string& settings) {
  std::string demo = lvtest::sourceDir() + "/examples/demo";
  lvtest::writeFile(app.file("Start.html"), lvtest::readFile(demo + "/Start.html"));
  std::filesystem::copy(demo + "/pictures", app.file("pictures"), std::filesystem::copy_options::recursive);
  for (const auto& entry : std::filesystem::directory_iterator(demo + "/pages")) {
    if (entry.path().extension() != ".txt") continue;
    std::string out = app.file(entry.path().stem().string() + ".teq");
    std::string command = std::string(TEQWRITE_BIN) + " '" + entry.path().string() + "' '" + out + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  lvtest::writeFile(app.file("LumaviewTor.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
                    "  <version>148</version>\r\n  <start_page>Start.html</start_page>\r\n"
                    "  <config_page>Start.html</config_page>\r\n  <debug_level>1</debug_level>\r\n" +
                        settings + "</Lumvu>\r\n");
}

// Settings of a program that starts at a server's URL: kiosk mode 1, debug level 1,
// the HTTP engine `engine` (mfc_http_en) and the `extra` settings lines.
inline std::string serverSettings(const std::string& startUrl, int engine, const std::string& extra = "") {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
         "  <version>148</version>\r\n  <start_page>" +
         startUrl + "</start_page>\r\n  <config_page></config_page>\r\n  <mfc_http_en>" + std::to_string(engine) +
         "</mfc_http_en>\r\n  <kiosk>1</kiosk>\r\n  <debug_level>1</debug_level>\r\n" + extra + "</Lumvu>\r\n";
}

// The program on the X display with the trace bits and the X11 leak suppressions;
// its output goes to stdout.txt and stderr.txt of the application folder; `args`
// follow the application folder on the command line.
inline pid_t startDemo(const std::string& display, const lvtest::TempDir& app, const std::string& trace,
                       const std::vector<std::string>& args = {}, std::vector<std::string> environment = {}) {
  environment.insert(environment.end(),
                     {"DISPLAY=" + display, "LUMAVIEW_TRACE=" + trace,
                      "LSAN_OPTIONS=suppressions=" + lvtest::sourceDir() + "/tests/e2e/x11_leaks.supp"});
  return start({.appDir = app.path(),
                .args = args,
                .environment = environment,
                .platform = "xcb",
                .stdoutPath = app.file("stdout.txt"),
                .stderrPath = app.file("stderr.txt")});
}

// The program started with this settings file (trace 0x100).
inline pid_t startWithSettings(const std::string& display, const lvtest::TempDir& app, const std::string& settings,
                               const std::vector<std::string>& args = {}) {
  lvtest::writeFile(app.file("LumaviewTor.xml"), settings);
  return startDemo(display, app, "0x100", args);
}

}  // namespace e2e
