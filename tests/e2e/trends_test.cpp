// Trend graphs of the real program on a controller's pages (default settings) on a
// virtual screen: an offline trend loads its points from the controller's trend
// CGI when the page asks for them, the operator saves them to a numbered trend
// file in the storage folder and opens that file again in the built-in dialog.
#include <gtest/gtest.h>

#include <dirent.h>

#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "demo_app.h"
#include "net/corva_sim.h"
#include "screen_support.h"

namespace {

// Trend 1 of the controller: 60 points 10 s apart, rising from 20.
constexpr int64_t kStart = 1700000000;
constexpr int kPoints = 60;
constexpr QRgb kBackground = 0xE8ECF0;
constexpr QRgb kMessageBox = 0xECE9D8;

// Curve "1" (the controller's trend number), 0 to 100, dark red.
constexpr const char* kList = "\"1\\x090\\x09100\\x09#C00000\\n\"";
// The same curve on the graph of saved files, in blue.
constexpr const char* kSavedList = "\"1\\x090\\x09100\\x09#0060C0\\n\"";

// A REPAINT action that gives a trend property its first value.
std::string firstValue(const std::string& name, const std::string& value) {
  return "  action REPAINT 2 CO:" + name + " STRING:" + value + " if CO:" + name + " == STRING:\"\"\n";
}

// `settings`: more REPAINT actions of the page's first event painter (they run
// before the page's own); `width`: that of the offline trend's graph.
std::string page(const std::string& settings = "", int width = 640) {
  return std::string("version 105\ndimension 1024 768\nbackground #E8ECF0\n"
                     "font \"Liberation Sans\" 0 12\ninterior on\ninterior-color #FFFFFF\noutline on\n"
                     "outline-color #202020\nline-width 1\n"
                     "painter EventP 0 0 10 10\n" +
                     settings + "  action REPAINT 2 CO:@MACROOFTAvailableTrends.1 STRING:") +
         kList + " if CO:@MACROOFTAvailableTrends.1 == STRING:\"\"\n" +
         "  action REPAINT 2 CO:@MACROOFTActiveTrends.1 STRING:" + kList +
         " if CO:@MACROOFTActiveTrends.1 == STRING:\"\"\nend\n"
         "painter EventP 0 0 10 10\n"
         "  action REPAINT 2 CO:@MACROOFSTAvailableTrends.2 STRING:" +
         kSavedList + " if CO:@MACROOFSTAvailableTrends.2 == STRING:\"\"\n" +
         "  action REPAINT 2 CO:@MACROOFSTActiveTrends.2 STRING:" + kSavedList +
         " if CO:@MACROOFSTActiveTrends.2 == STRING:\"\"\nend\n"
         "painter IGraphicP 20 20 " + std::to_string(width) +
         " 340\n  repaint 5 CO:@MACROOFTActiveTrends.1\nend\n"
         "painter IGraphicP 20 400 640 340\n  repaint 5 CO:@MACROOFSTActiveTrends.2\nend\n"
         "font \"Liberation Sans\" 1 16\ninterior-color #C8D0D8\noutline-color #000000\n"
         "painter IButtonP 700 20 200 40 type=22\n"
         "  action MOUSE_UP 2 CO:@MACROOFTActiveTrendsLoadInfos.1 STRING:LOADINFONSTARTDATA\n"
         "  repaint 1 STRING:Load\nend\n"
         "painter IButtonP 700 80 200 40 type=22\n"
         "  action MOUSE_UP 2 CO:@MACROOFTAvailableTrendsAction.1 STRING:SAVELOGSTOFILE\n"
         "  repaint 1 STRING:Save\nend\n"
         "painter IButtonP 700 400 200 40 type=22\n"
         "  action MOUSE_UP 2 CO:@MACROOFSTActiveTrendsLoadDatas.2 STRING:STARTLOADDATAS\n"
         "  repaint 1 STRING:Open\nend\n";
}

std::vector<std::string> filesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    closedir(d);
  }
  return names;
}

class Trends : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    lvtest::writeFile(pages_.file("Start.html"),
                      "<html><body>\n<applet code=\"pravon5.class\" width=\"1024\" height=\"768\">\n"
                      "<param name=\"ProjectName\" value=\"Plant\">\n<param name=\"Period\" value=\"200\">\n"
                      "<param name=\"MainTEQName\" value=\"Trend.teq\">\n</applet></body></html>\n");
    e2e::writeServedPage(pages_.path(), "Trend.teq", page());
  }
  // The page runs on `sim` and its Load button loads trend 1 of the controller
  // (kPoints points 10 s apart from kStart, rising from `value`).
  void startAndLoad(const nettest::CorvaSim& sim, const std::string& value) {
    ASSERT_NE(sim.port(), 0);
    ASSERT_EQ(sim.control("trends?trend=1&start=" + std::to_string(kStart) + "&step=10&points=" +
                          std::to_string(kPoints) + "&value=" + value),
              "OK");
    ASSERT_TRUE(startOn(sim)) << logText();
    ASSERT_TRUE(click(800, 40));
    ASSERT_TRUE(waitFor([&] { return loads(sim) >= 1; })) << sim.control("requests") << logText();
  }
  int loads(const nettest::CorvaSim& sim) const {
    const std::string counts = sim.control("trends?counts=1");
    const size_t at = counts.find("loads=");
    return at == std::string::npos ? 0 : std::atoi(counts.c_str() + at + 6);
  }
  // Opens the first file of the storage folder in the graph of saved files through
  // the built-in dialog.
  void openSavedFile() {
    ASSERT_TRUE(showsColour(400, 380, kBackground));
    ASSERT_TRUE(click(800, 420));
    ASSERT_TRUE(showsColour(160, 195, kMessageBox));
    ASSERT_TRUE(click(70, 30));
    ASSERT_TRUE(click(237, 219));
  }
  // The program on the simulator's pages with the built-in dialogs and the storage
  // folder; true once the trend page runs.
  bool startOn(const nettest::CorvaSim& sim) {
    child_.pid = e2e::startWithSettings(
        screen_.display, app_,
        e2e::serverSettings("http://" + sim.host() + "/Start.html", 3,
                            "  <built_in_dialog>1</built_in_dialog>\r\n  <storage_path>" + storage_.path() +
                                "/</storage_path>\r\n"));
    return child_.pid > 0 && e2e::waitForText(log(), "Page running: Trend.teq", 60);
  }
  lvtest::TempDir pages_;
  lvtest::TempDir storage_;
};

TEST_F(Trends, AnOfflineTrendLoadsFromTheControllerAndSavesToANumberedFile) {
  nettest::CorvaSim sim("", {"--pages", pages_.path(), "--srvinfo", "CGI=1"});
  ASSERT_NO_FATAL_FAILURE(startAndLoad(sim, "20"));
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/trends_offline.png", app_.path(), "trends_offline_actual",
                                 {.channel = 8, .share = 0.002}))
      << logText();

  // Saved through the built-in dialog: the next free number of the page's name in
  // the storage folder, the curve's description and every loaded point.
  ASSERT_TRUE(click(800, 100));
  std::vector<std::string> files;
  ASSERT_TRUE(waitFor([&] { return !(files = filesIn(storage_.path())).empty(); })) << logText();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0], "Trd_Trend.teq_1.csv");
  std::string expectedRows;
  for (int i = 0; i < kPoints; ++i) {
    const time_t t = kStart + 10 * i;
    std::tm local{};
    localtime_r(&t, &local);
    char row[96];
    std::snprintf(row, sizeof row, "%lld;%02d.%02d.%04d;%02d:%02d:%02d;%d;\n", static_cast<long long>(t),
                  local.tm_mday, local.tm_mon + 1, local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  20 + i);
    expectedRows += row;
  }
  const std::string lastRow = expectedRows.substr(expectedRows.rfind('\n', expectedRows.size() - 2) + 1);
  std::string text;
  ASSERT_TRUE(waitFor([&] {
    text = lvtest::readFile(storage_.file(files[0]));
    return text.size() >= lastRow.size() && text.compare(text.size() - lastRow.size(), lastRow.size(), lastRow) == 0;
  })) << text;
  EXPECT_EQ(text.rfind("#!Pravon_SavedTrendFile;Version_4;pravon5;LV_Ver.", 0), 0u) << text;
  const size_t columns = text.find("\n1;\n1\t0\t100\t192,0,0;\n\n#!(s);Date;Time;1;\n");
  ASSERT_NE(columns, std::string::npos) << text;
  EXPECT_EQ(text.substr(text.find("#!(s)")).substr(std::strlen("#!(s);Date;Time;1;\n")), expectedRows);

  // The message box closed, the file is opened in the built-in dialog into the
  // graph of saved files, which draws the same curve.
  ASSERT_TRUE(showsColour(400, 380, kMessageBox));
  ASSERT_TRUE(click(511, 416));
  ASSERT_NO_FATAL_FAILURE(openSavedFile());
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/trends_saved.png", app_.path(), "trends_saved_actual",
                                 {.channel = 8, .share = 0.002}))
      << logText();
}

// A trend of Version 6 saves the plain CSV form, every digit of its values, and the
// graph of saved files opens that file again.
TEST_F(Trends, APlainTrendFileOfVersionSixOpensAgain) {
  e2e::writeServedPage(pages_.path(), "Trend.teq", page(firstValue("@MACROOFTVersion.1", "6")));
  nettest::CorvaSim sim("", {"--pages", pages_.path(), "--srvinfo", "CGI=1"});
  ASSERT_NO_FATAL_FAILURE(startAndLoad(sim, "20.123456789"));
  ASSERT_TRUE(click(800, 100));
  const std::string file = storage_.file("Trd_Trend.teq_1.csv");
  std::string text;
  ASSERT_TRUE(waitFor([&] { return (text = lvtest::readFile(file)).find(";79.123456789;\n") != std::string::npos; }))
      << text << logText();
  EXPECT_EQ(text.rfind("Timestamp (s);Date;Time;1;\n", 0), 0u) << text;
  EXPECT_NE(text.find(";20.123456789;\n"), std::string::npos) << text;

  ASSERT_TRUE(showsColour(400, 380, kMessageBox));
  ASSERT_TRUE(click(511, 416));
  ASSERT_NO_FATAL_FAILURE(openSavedFile());
  // The curve in the colour the saved graph's own list gives it.
  const QRect savedPlot(22, 402, 636, 336);
  EXPECT_TRUE(showsPixels(savedPlot, 0x0060C0, 100));
  EXPECT_EQ(logText().find("Unsupported file version"), std::string::npos) << logText();
}

// A saved file of times after 2038 (times the file keeps in full): a press on its
// curve reads out that time and draws the cursor line there.
TEST_F(Trends, APressOnACurveAfterTwentyThirtyEightShowsItsCursor) {
  e2e::writeServedPage(pages_.path(), "Trend.teq",
                       page(firstValue("@MACROOFSTActiveTrendsMouseDownAction.2", "ON") +
                            firstValue("@MACROOFSTActiveTrendsMouseDownVal.2", "-")));
  std::string file = "#!Pravon_SavedTrendFile;Version_4;pravon5;LV_Ver.1;\n#!generated;\n1;\n1\t0\t100\t0,96,192;\n\n"
                     "#!(s);Date;Time;1;\n";
  for (int i = 0; i < kPoints; ++i) file += std::to_string(2200000000LL + 10 * i) + ";d;t;" + std::to_string(20 + i) + ";\n";
  lvtest::writeFile(storage_.file("Trd_2039.csv"), file);
  nettest::CorvaSim sim("", {"--pages", pages_.path(), "--srvinfo", "CGI=1"});
  ASSERT_NE(sim.port(), 0);
  ASSERT_TRUE(startOn(sim)) << logText();
  ASSERT_NO_FATAL_FAILURE(openSavedFile());
  const QRect savedPlot(22, 402, 636, 336);
  ASSERT_TRUE(showsPixels(savedPlot, 0x0060C0, 100));
  // The cursor line: the user-click colour down the column pressed.
  ASSERT_TRUE(click(340, 570));
  EXPECT_TRUE(showsPixels(QRect(337, 402, 7, 336), 0x00CC00, 100));
}

// Four curves with a value scale each leave a graph 120 pixels wide no plot width:
// what they draw still stays inside the graph's box.
TEST_F(Trends, ANarrowGraphWithManyScalesDrawsInsideItsBox) {
  const std::string list = "\"1\\x090\\x09100\\x09#C00000\\n2\\x090\\x09100\\x09#C00000\\n"
                           "3\\x090\\x09100\\x09#C00000\\n4\\x090\\x09100\\x09#C00000\\n\"";
  e2e::writeServedPage(pages_.path(), "Trend.teq",
                       page(firstValue("@MACROOFTAvailableTrends.1", list) + firstValue("@MACROOFTActiveTrends.1", list) +
                                firstValue("@MACROOFTAutoYAxeDescr.1", "1"),
                            120));
  nettest::CorvaSim sim("", {"--pages", pages_.path(), "--srvinfo", "CGI=1"});
  ASSERT_NE(sim.port(), 0);
  for (const char* nr : {"1", "2", "3", "4"})
    ASSERT_EQ(sim.control(std::string("trends?trend=") + nr + "&start=" + std::to_string(kStart) +
                          "&step=10&points=" + std::to_string(kPoints) + "&value=20"),
              "OK");
  ASSERT_TRUE(startOn(sim)) << logText();
  ASSERT_TRUE(click(800, 40));
  ASSERT_TRUE(waitFor([&] { return loads(sim) >= 4; })) << sim.control("requests") << logText();
  const QRect box(20, 20, 120, 340);
  ASSERT_TRUE(showsPixels(box, 0xC00000, 0));
  // Right of the box up to the buttons, and below it.
  EXPECT_EQ(pixelsOf(QRect(140, 0, 550, 768), 0xC00000), 0);
  EXPECT_EQ(pixelsOf(QRect(0, 360, 140, 408), 0xC00000), 0);
}

// An online trend samples a controller variable while the page runs: its saved
// points hold the value before and after the controller changed it, in time order.
TEST_F(Trends, AnOnlineTrendSamplesAControllerVariable) {
  e2e::writeServedPage(pages_.path(), "Trend.teq",
                       "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
                       "painter EventP 0 0 10 10\n"
                       "  action REPAINT 2 CO:@MACROActiveTrends.3 STRING:\"Speed\\x090\\x09100\\x09#008000\\n\" if "
                       "CO:@MACROActiveTrends.3 == STRING:\"\"\n"
                       "  action REPAINT 2 CO:@MACROMaxStoreTime.3 STRING:600 if CO:@MACROMaxStoreTime.3 == STRING:\"\"\n"
                       "end\n"
                       "painter IGraphicP 20 20 640 340\n  repaint 5 CO:@MACROActiveTrends.3\nend\n"
                       "font \"Liberation Sans\" 1 16\ninterior on\ninterior-color #C8D0D8\noutline on\n"
                       "outline-color #000000\n"
                       "painter IButtonP 700 80 200 40 type=22\n"
                       "  action MOUSE_UP 2 CO:@MACROAvailableTrendsAction.3 STRING:SAVELOGSTOFILE\n"
                       "  repaint 1 STRING:Save\nend\n");
  nettest::CorvaSim sim("Speed=40\n", {"--pages", pages_.path(), "--srvinfo", "CGI=1"});
  ASSERT_NE(sim.port(), 0);
  ASSERT_TRUE(startOn(sim)) << logText();
  auto reads = [&] {
    int n = 0;
    for (const std::string& r : sim.requests()) n += r.find("Speed") != std::string::npos ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(waitFor([&] { return reads() >= 3; })) << sim.control("requests") << logText();
  sim.control("set?Speed=80");
  const int before = reads();
  ASSERT_TRUE(waitFor([&] { return reads() >= before + 3; })) << sim.control("requests");

  ASSERT_TRUE(click(800, 100));
  std::vector<std::string> files;
  ASSERT_TRUE(waitFor([&] { return !(files = filesIn(storage_.path())).empty(); })) << logText();
  std::string text;
  ASSERT_TRUE(waitFor([&] {
    text = lvtest::readFile(storage_.file(files[0]));
    return text.find(";80;\n") != std::string::npos && text.back() == '\n';
  })) << text << logText();
  // Rows after the column header: time;date;time;value;
  std::vector<std::pair<long long, int>> rows;
  const char* p = text.c_str() + text.find("#!(s);Date;Time;Speed;\n");
  while ((p = std::strchr(p, '\n')) != nullptr && *++p != '\0') {
    long long t = 0;
    char date[32], time[32];
    int value = 0;
    if (std::sscanf(p, "%lld;%31[^;];%31[^;];%d;", &t, date, time, &value) == 4) rows.emplace_back(t, value);
  }
  ASSERT_GE(rows.size(), 2u) << text;
  EXPECT_EQ(rows.front().second, 40) << text;
  EXPECT_EQ(rows.back().second, 80) << text;
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_LT(rows[i - 1].first, rows[i].first) << text;
    EXPECT_LE(rows[i - 1].second, rows[i].second) << "40 until the change, then 80\n" << text;
  }
}

}  // namespace
