// The real program on a controller: a start URL on the loopback controller simulator
// with the project's files kept locally (remote_mode 1). The page copies a controller
// value into a CO on every redraw (its write shows in the CO trace of the log) and
// writes a value to the controller when it gains the focus.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "net/corva_sim.h"
#include "screen_support.h"

namespace {

constexpr const char* kPage =
    "version 105\n"
    "dimension 1024 768\n"
    "background #E8ECF0\n"
    "interior on\n"
    "interior-color #3060C0\n"
    "painter XRectangleP 40 40 300 200\n"
    "end\n"
    "painter EventP 400 40 300 200\n"
    "  action REPAINT 2 CO:shown PPO:Speed\n"
    "  action GAINED_FOCUS 2 PPO:Target STRING:42\n"
    "end\n";

constexpr const char* kStartPage =
    "<html><body>\n"
    "<applet code=\"pravon5.class\" width=\"1024\" height=\"768\">\n"
    "<param name=\"ProjectName\" value=\"Plant\">\n"
    "<param name=\"Period\" value=\"200\">\n"
    "<param name=\"MainTEQName\" value=\"Plant0.teq\">\n"
    "</applet></body></html>\n";

// The project in the application folder, which the simulator serves as its pages too.
void makeProject(const lvtest::TempDir& app, uint16_t port) {
  lvtest::writeFile(app.file("Start.html"), kStartPage);
  lvtest::writeFile(app.file("Plant0.txt"), kPage);
  std::string command = std::string(TEQWRITE_BIN) + " '" + app.file("Plant0.txt") + "' '" + app.file("Plant0.teq") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  lvtest::writeFile(app.file("LumaviewTor.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
                    "  <version>148</version>\r\n"
                    "  <start_page>http://127.0.0.1:" +
                        std::to_string(port) +
                        "/Start.html</start_page>\r\n"
                        "  <config_page></config_page>\r\n  <remote_mode>1</remote_mode>\r\n"
                        "  <kiosk>1</kiosk>\r\n  <debug_level>1</debug_level>\r\n</Lumvu>\r\n");
}

// Starts the program on the project with its CO writes traced; its pid once the
// first controller value (Speed=5) was shown, else 0 (the program is ended then).
pid_t startShowingValues(const lvtest::TempDir& app, std::vector<std::string> environment, const char* platform) {
  environment.push_back("LUMAVIEW_TRACE=0x100");
  e2e::ChildGuard child{e2e::start({.appDir = app.path(),
                                    .environment = environment,
                                    .platform = platform,
                                    .stdoutPath = app.file("stdout.txt"),
                                    .stderrPath = app.file("stderr.txt")})};
  if (!e2e::waitForText(app.file("LumaviewTor_log.txt"), "Write CO shown=\"5\"", 60)) return 0;
  pid_t pid = child.pid;
  child.pid = 0;
  return pid;
}

bool waitForWrite(const nettest::CorvaSim& sim, const std::string& write, int seconds) {
  for (int i = 0; i < seconds * 20; ++i) {
    for (const std::string& w : sim.writes())
      if (w == write) return true;
    usleep(50000);
  }
  return false;
}

TEST(ControllerLink, PageReadsAndWritesTheControllerVariables) {
  e2e::VirtualScreen screen;
  ASSERT_TRUE(screen.start()) << "Xvfb did not start";
  lvtest::TempDir app;
  nettest::CorvaSim sim("Speed=5\nTarget=0\n", {"--pages", app.path()});
  ASSERT_NE(sim.port(), 0);
  makeProject(app, sim.port());
  std::string log = app.file("LumaviewTor_log.txt");
  e2e::ChildGuard child{startShowingValues(
      app, {"DISPLAY=" + screen.display, "LSAN_OPTIONS=suppressions=" + lvtest::sourceDir() + "/tests/e2e/x11_leaks.supp"},
      "xcb")};
  ASSERT_GT(child.pid, 0) << lvtest::readFile(log) << lvtest::readFile(app.file("stderr.txt"));
  EXPECT_TRUE(waitForWrite(sim, "Target=42", 30)) << sim.control("requests");
  EXPECT_EQ(sim.value("Target"), "42");

  // A value changed in the controller reaches the page in the next cycles.
  sim.control("set?Speed=77");
  EXPECT_TRUE(e2e::waitForText(log, "Write CO shown=\"77\"", 30)) << sim.control("requests");

  // A login page in place of the values is no read: the value is not available, not
  // current, so the page's copy of it is not run, and the log says why.
  sim.option("readfile_reply", "%3Chtml%3E%3Cform%20action=/login%3E%3C/form%3E%3C/html%3E");
  sim.control("set?Speed=78");
  EXPECT_TRUE(e2e::waitForText(log, "Action WRITE not run: PPO \"Speed\" holds no value the controller gave", 30))
      << lvtest::readFile(log);
  EXPECT_NE(lvtest::readFile(log).find("brings no value for \"Speed\""), std::string::npos) << lvtest::readFile(log);
  sim.option("readfile_reply", "");
  EXPECT_TRUE(e2e::waitForText(log, "Write CO shown=\"78\"", 30)) << sim.control("requests");

  std::vector<std::string> requests = sim.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.front(), "/cgi-bin/GetSrvInfo.exe");
  EXPECT_NE(std::find(requests.begin(), requests.end(), "/cgi-bin/writeVal.exe?Target+42"), requests.end());

  ASSERT_TRUE(e2e::waitForTerminationHandler(child.pid, 20));
  kill(child.pid, SIGTERM);
  EXPECT_EQ(child.wait(30), 0);
}

// Passwords the page writes to the controller, through a password destination (the
// variable's name says nothing) and to a variable named as a password's, and one
// it keeps in a container named so: at
// debug_level 4 with every trace on, the requests of each protocol that traces
// them are in the log, on either HTTP engine, but no line holds a password.
TEST(ControllerLink, AWrittenPasswordShowsInNoLogLine) {
  constexpr const char* kSecretPage =
      "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
      "painter EventP 400 40 300 200\n  action REPAINT 2 CO:shown PPO:Speed\n"
      "  action REPAINT 2 PWPPO:Target STRING:hunter2-secret\n"
      "  action REPAINT 2 PPO:Pin_pass STRING:hunter4-secret\n"
      "  action REPAINT 2 CO:Line_pass STRING:hunter5-secret\nend\n";
  struct Row {
    const char* name;
    const char* applet;
    const char* parameters;
    int engine;
    const char* traced;  // a written value's line as the log shows it
    const char* option;  // of the simulator, "" none
  };
  const Row rows[] = {
      {"CorvaLink, library engine", "pravon5", "", 3, "writeVal.exe?Target+***", ""},
      {"CorvaLink, own engine", "pravon5", "", 0, "writeVal.exe?Target+*** HTTP/1.1", ""},
      // The controller answers with the value as it kept it, which is no echo.
      {"CorvaLink, another answer", "pravon5", "", 3, "writeVal of \"Target\" not taken, the controller answered: ***",
       "writeval_reply=hunter2-secret%20(kept)"},
      {"OPC XML-DA", "pravonBeckhoff", "<param name=\"XMLOPCWebserviceAdress\" value=\"/opc/xmlda\">\n", 3,
       "ItemName=\"Pin_pass\"><Value xsi:type=\"xsd:string\">***</Value>", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    lvtest::TempDir app;
    nettest::CorvaSim sim("Speed=5\nTarget=0\nPin_pass=0\n", {"--pages", app.path()});
    ASSERT_NE(sim.port(), 0);
    if (row.option[0] != '\0') sim.control(std::string("option?") + row.option);
    lvtest::writeFile(app.file("Start.html"),
                      std::string("<html><body>\n<applet code=\"") + row.applet +
                          ".class\" width=\"1024\" height=\"768\">\n<param name=\"ProjectName\" value=\"Plant\">\n"
                          "<param name=\"Period\" value=\"200\">\n<param name=\"MainTEQName\" value=\"Plant0.teq\">\n" +
                          row.parameters + "</applet></body></html>\n");
    lvtest::writeFile(app.file("Plant0.txt"), kSecretPage);
    const std::string command =
        std::string(TEQWRITE_BIN) + " '" + app.file("Plant0.txt") + "' '" + app.file("Plant0.teq") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    lvtest::writeFile(app.file("LumaviewTor.xml"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
                      "  <version>148</version>\r\n  <start_page>http://" +
                          sim.host() + "/Start.html</start_page>\r\n  <config_page></config_page>\r\n"
                          "  <mfc_http_en>" + std::to_string(row.engine) +
                          "</mfc_http_en>\r\n  <kiosk>1</kiosk>\r\n  <debug_level>4</debug_level>\r\n</Lumvu>\r\n");
    e2e::ChildGuard child{e2e::start({.appDir = app.path(),
                                      .environment = {"LUMAVIEW_TRACE=0xFFFFFFFF"},
                                      .platform = "offscreen",
                                      .stdoutPath = app.file("stdout.txt"),
                                      .stderrPath = app.file("stderr.txt")})};
    if (row.option[0] != '\0') {
      // Such a controller keeps no write: its answer ends the wait.
      EXPECT_TRUE(e2e::waitForText(app.file("LumaviewTor_log.txt"), "writeVal of \"Pin_pass\" not taken", 30));
    } else {
      EXPECT_TRUE(waitForWrite(sim, "Target=hunter2-secret", 30)) << sim.control("requests");
      EXPECT_TRUE(waitForWrite(sim, "Pin_pass=hunter4-secret", 30)) << sim.control("requests");
    }
    ASSERT_TRUE(e2e::waitForTerminationHandler(child.pid, 20));
    kill(child.pid, SIGTERM);
    EXPECT_EQ(child.wait(30), 0);
    const std::string text = lvtest::readFile(app.file("LumaviewTor_log.txt")) +
                             lvtest::readFile(app.file("stdout.txt")) + lvtest::readFile(app.file("stderr.txt"));
    EXPECT_EQ(text.find("hunter"), std::string::npos) << text;
    EXPECT_NE(text.find(row.traced), std::string::npos) << "the request is traced, masked";
  }
}

// Resident memory of a process in KB.
long residentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

long countOf(const std::vector<std::string>& requests, const std::string& prefix) {
  return std::count_if(requests.begin(), requests.end(),
                       [&](const std::string& r) { return r.rfind(prefix, 0) == 0; });
}

// A controller whose OrderValues reply is 1.5 GiB long: the program reads no more
// than its reply buffer of it, stays within 100 MB of its memory at start, keeps
// ordering, shows values again once the controller is sane, and ends on SIGTERM
// at once.
TEST(ControllerLink, AHugeOrderReplyNeitherGrowsNorStopsTheProgram) {
  lvtest::TempDir app;
  nettest::CorvaSim sim("Speed=5\nTarget=0\n", {"--pages", app.path()});
  ASSERT_NE(sim.port(), 0);
  makeProject(app, sim.port());
  std::string log = app.file("LumaviewTor_log.txt");
  e2e::ChildGuard child{startShowingValues(app, {}, "offscreen")};
  ASSERT_GT(child.pid, 0) << lvtest::readFile(log) << lvtest::readFile(app.file("stderr.txt"));
  long startKb = residentKb(child.pid);
  long orders = countOf(sim.requests(), "/cgi-bin/OrderValues.exe");
  sim.option("order_flood", "1610612736");

  // Orders come again at least every 20th cycle (200 ms each): watch a few of them.
  long peakKb = startKb;
  long flooded = 0;
  for (int i = 0; i < 300 && flooded < 3; ++i) {
    peakKb = std::max(peakKb, residentKb(child.pid));
    flooded = countOf(sim.requests(), "/cgi-bin/OrderValues.exe") - orders;
    usleep(100000);
  }
  EXPECT_GE(flooded, 3) << "the program keeps ordering";
  EXPECT_LT(peakKb - startKb, 100L * 1024) << "start " << startKb << " KB, peak " << peakKb << " KB";
  EXPECT_NE(lvtest::readFile(log).find("Reply body larger than"), std::string::npos);
  // Once the controller answers sanely again, so does the page.
  sim.option("order_flood", "0");
  sim.control("set?Speed=77");
  EXPECT_TRUE(e2e::waitForText(log, "Write CO shown=\"77\"", 30)) << sim.control("requests");

  ASSERT_TRUE(e2e::waitForTerminationHandler(child.pid, 20));
  kill(child.pid, SIGTERM);
  EXPECT_EQ(child.wait(2), 0) << "ends within 2 s with exit code 0";
}

}  // namespace

namespace {

// A page of every painter that draws a controller value as a picture: an
// analog gauge, a bar graph, a synoptic shape, a slider's knob, a rectangle
// whose height and one whose level fill follow the value, all over Level, and
// a drop-down list showing the entry Mode chooses. While no reply carries Level they show the not-available look (grey
// with a hatch of #707070) and none of the value's colours; the first good
// read draws the value again.
constexpr const char* kValuePainters =
    "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
    "font \"Liberation Sans\" 1 16\ninterior on\noutline on\n"
    "interior-color #F8F8F8\noutline-color #203040\nline-width 3\n"
    "painter CircularGaugeP 40 300 200 200 type=22\n  repaint 34 STRING:225\n  repaint 35 STRING:-45\n"
    "  repaint 31 STRING:\"\"\n  repaint 58 COLOR:#30A050\n  repaint 5 PPO:Level\nend\n"
    "interior-color #FFFFFF\nline-width 1\n"
    "painter IBarGraphP 300 300 60 200 type=22\n  repaint 58 COLOR:#3060C0\n  repaint 5 PPO:Level\nend\n"
    "painter IBarGraphP 400 300 150 60 type=22\n  repaint 1 STRING:\"@FILE_SynoptR.csv\"\n"
    "  repaint 5 PPO:Level\nend\n"
    "interior-color #C8D0D8\n"
    "painter IButtonP 600 300 40 40 type=22\n"
    "  action MOUSE_DOWN 38 PPO:Level STRING:\"\" STRING:0 STRING:100 STRING:1 STRING:0 STRING:200\n"
    "  repaint 1 STRING:\"\"\nend\n"
    "painter IButtonP 40 40 300 60 type=22\n  repaint 1 PPO:Level\nend\n"
    "interior-color #C04040\noutline off\n"
    "painter XRectangleP 900 300 60 100 type=22\n  repaint 55 PPO:Level\nend\n"
    "interior-color #A040C0\n"
    "painter XRectangleP 700 420 40 200 type=22\n  repaint 85 PPO:Level\n  repaint 87 STRING:100\n"
    "  repaint 88 STRING:2\nend\n"
    "interior-color #FFFFFF\noutline on\n"
    "painter DropDownListP 60 600 200 30 type=22\n"
    "  action MOUSE_DOWN 8 STRING:\"\" STRING:\"\" STRING:Stop STRING:Slow STRING:Fast STRING:Full\n"
    "  repaint 5 PPO:Mode\n  repaint 6 STRING:\"\"\nend\n";

class ValuePainters : public e2e::ProgramOnScreen {
 protected:
  void start(uint16_t port) {
    lvtest::writeFile(app_.file("Start.html"), kStartPage);
    lvtest::writeFile(app_.file("Plant0.txt"), kValuePainters);
    std::string command =
        std::string(TEQWRITE_BIN) + " '" + app_.file("Plant0.txt") + "' '" + app_.file("Plant0.teq") + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    lvtest::writeFile(app_.file("LumaviewTor.xml"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
                      "  <version>148</version>\r\n  <start_page>http://127.0.0.1:" +
                          std::to_string(port) +
                          "/Start.html</start_page>\r\n  <config_page></config_page>\r\n"
                          "  <remote_mode>1</remote_mode>\r\n  <kiosk>1</kiosk>\r\n  <debug_level>1</debug_level>\r\n"
                          "</Lumvu>\r\n");
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    child_.pid = e2e::start({.appDir = app_.path(),
                             .environment = {"DISPLAY=" + screen_.display, "LSAN_OPTIONS=suppressions=" +
                                                                               lvtest::sourceDir() +
                                                                               "/tests/e2e/x11_leaks.supp"},
                             .platform = "xcb",
                             .stdoutPath = app_.file("stdout.txt"),
                             .stderrPath = app_.file("stderr.txt")});
    ASSERT_GT(child_.pid, 0);
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Plant0.teq", 60)) << logText();
    ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
    ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  }
  // Waits until `area` shows no pixel of `colour`.
  ::testing::AssertionResult showsNone(const QRect& area, QRgb colour, int seconds = 30) {
    int seen = -1;
    if (waitFor([&] { return (seen = pixelsOf(area, colour)) == 0; }, seconds)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << seen << " pixels of " << std::hex << colour << " left\n" << logText();
  }
};

TEST_F(ValuePainters, AValueNoReplyCarriedIsDrawnAsNotAvailableUntilTheFirstGoodRead) {
  nettest::CorvaSim sim("Level=70\nMode=2\n", {"--pages", app_.path()});
  ASSERT_NE(sim.port(), 0);
  start(sim.port());
  constexpr QRgb kHatch = 0x707070;
  struct Painter {
    const char* what;
    QRect area;
    QRgb valueColour;  // a colour only the drawn value shows (0: none)
    int least;         // pixels of it, and of the hatch, that show the state
  } painters[] = {
      {"gauge", QRect(40, 300, 200, 200), 0x30A050, 200},
      {"bar graph", QRect(300, 300, 60, 200), 0x3060C0, 200},
      {"synoptic shape", QRect(400, 300, 150, 60), 0x00CC00, 50},
      {"slider", QRect(600, 300, 250, 40), 0, 20},
      {"rectangle of a height", QRect(900, 300, 60, 260), 0xC04040, 200},
      {"level fill", QRect(700, 420, 40, 200), 0xA040C0, 200},
      {"drop-down list", QRect(60, 600, 200, 30), 0, 50},
  };
  for (const Painter& p : painters) {
    if (p.valueColour != 0) {
      EXPECT_TRUE(showsPixels(p.area, p.valueColour, p.least)) << p.what;
    }
    EXPECT_EQ(pixelsOf(p.area, kHatch), 0) << p.what;
  }

  // The controller answers its login page: Level is not available.
  sim.option("readfile_reply", "%3Chtml%3E%3Cform%20action=/login%3E%3C/form%3E%3C/html%3E");
  for (const Painter& p : painters) {
    EXPECT_TRUE(showsPixels(p.area, kHatch, p.least)) << p.what;
    if (p.valueColour != 0) {
      EXPECT_TRUE(showsNone(p.area, p.valueColour)) << p.what;
    }
  }

  // The first good read draws the value again, and the hatch goes.
  sim.control("set?Level=40");
  sim.option("readfile_reply", "");
  for (const Painter& p : painters) {
    if (p.valueColour != 0) {
      EXPECT_TRUE(showsPixels(p.area, p.valueColour, p.least)) << p.what;
    }
    EXPECT_TRUE(showsNone(p.area, kHatch)) << p.what;
  }
}

}  // namespace
