// The real program showing a VNC server's screen full screen on a virtual X
// screen: Debian's Xvnc (security None and VNC authentication) and x11vnc on an
// Xvfb of its own, each showing a test picture. Captures of our screen are compared
// with captures of the server's own display; clicks and typed keys reach a program
// on the server; a server that goes away and comes back is shown again.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "net/net_peers.h"
#include "one_page_app.h"
#include "remote/rfb_peer.h"
#include "screen_support.h"
#include "support/required_peer.h"
#include "support/x_server.h"

#if LV_HAVE_XCB
#include <xcb/xcb.h>
#endif

namespace {

using e2e::SCREEN_HEIGHT;
using e2e::SCREEN_WIDTH;

// A test picture of the screen's size: smooth gradients (every level of each channel),
// colour bars, fine stripes and noise.
void writeTestPicture(const std::string& path, uint32_t seed) {
  QImage image(SCREEN_WIDTH, SCREEN_HEIGHT, QImage::Format_RGB32);
  for (int y = 0; y < SCREEN_HEIGHT; ++y)
    for (int x = 0; x < SCREEN_WIDTH; ++x) {
      int r = x * 255 / (SCREEN_WIDTH - 1), g = y * 255 / (SCREEN_HEIGHT - 1), b = (x + y + static_cast<int>(seed)) & 0xFF;
      image.setPixel(x, y, qRgb(r, g, b));
    }
  QPainter p(&image);
  const QColor bars[] = {Qt::white, Qt::yellow, Qt::cyan, Qt::green, Qt::magenta, Qt::red, Qt::blue, Qt::black};
  for (int i = 0; i < 8; ++i) p.fillRect(64 + i * 40, 400, 40, 120, bars[(i + seed) % 8]);
  for (int x = 500; x < 800; x += 2) p.fillRect(x, 400, 1, 120, Qt::black);
  p.end();
  uint32_t state = seed * 2654435761u + 1;
  for (int y = 560; y < 700; ++y)
    for (int x = 500; x < 900; ++x) {
      state = state * 1103515245u + 12345u;
      image.setPixel(x, y, state >> 8 & 0xFFFFFF);
    }
  image.save(QString::fromStdString(path));
}

// Pixels of the server's display, and the tolerance of the client format.
struct Format {
  const char* name;
  const char* url;  // after the port
  int channel;      // largest difference of a channel the format's quantisation makes
};

// The program full screen on a virtual X screen with a VNC URL as its start page.
class VncViewerApp : public e2e::OnePageApp {
 protected:
  void startViewer(const std::string& url) {
    writeKioskSettings(url);
    startApp({}, screen_.display);
  }

  e2e::VirtualScreen screen_;
};

class VncScreen : public VncViewerApp {
 protected:
  void SetUp() override {
    const std::pair<const char*, const char*> programs[] = {
        {"Xvnc", "tigervnc-standalone-server"}, {"vncpasswd", "tigervnc-tools"}, {"x11vnc", "x11vnc"}, {"xev", "x11-utils"}};
    for (const auto& [program, package] : programs)
      LV_REQUIRE_PEER(lvtest::programOnPath(program), std::string(program) + " is not installed", package);
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    // The VNC port of our own screen's display: no other server takes it, also while
    // a test starts its server again.
    port_ = screen_.server.vncPort();
  }
  void TearDown() override {
    OnePageApp::TearDown();
    x11vnc_.reset();
  }
  // Xvnc of the screen's size on port_, with a password file when `password` is given.
  void startXvnc(lvtest::XServer& server, const std::string& password = "") {
    std::vector<std::string> args{"Xvnc", "-rfbport", std::to_string(port_), "-localhost", "-geometry",
                                  std::to_string(SCREEN_WIDTH) + "x" + std::to_string(SCREEN_HEIGHT), "-depth", "24"};
    if (password.empty()) {
      args.insert(args.end(), {"-SecurityTypes", "None"});
    } else {
      const std::string file = app_.file("server_passwd");
      ASSERT_EQ(std::system(("echo '" + password + "' | vncpasswd -f > " + file).c_str()), 0);
      args.insert(args.end(), {"-SecurityTypes", "VncAuth", "-PasswordFile", file});
    }
    ASSERT_TRUE(server.start(args)) << "Xvnc did not start";
    ASSERT_TRUE(lvtest::waitForVncGreeting(port_));
  }
  // x11vnc serving a second Xvfb on port_.
  void startX11vnc(e2e::VirtualScreen& shown) {
    ASSERT_TRUE(shown.start()) << "Xvfb did not start";
    x11vnc_ = std::make_unique<nettest::ChildProcess>(std::vector<std::string>{
        "x11vnc", "-display", shown.display, "-rfbport", std::to_string(port_), "-localhost", "-nopw", "-forever",
        "-shared", "-quiet", "-noxdamage", "-nocursor", "-o", app_.file("x11vnc.log")});
    ASSERT_TRUE(lvtest::waitForVncGreeting(port_)) << lvtest::readFile(app_.file("x11vnc.log"));
  }
  // The test picture as the root window's background of `display`.
  void showPicture(const std::string& display, uint32_t seed) {
    const std::string path = app_.file("picture" + std::to_string(seed) + ".png");
    writeTestPicture(path, seed);
    e2e::runOnDisplay(display, {"display", "-window", "root", path});
  }
  std::string url(const std::string& rest) const { return "vnc://127.0.0.1:" + std::to_string(port_) + rest; }
  // Waits until our screen equals the server's within `channel` (bounded).
  ::testing::AssertionResult showsServer(const std::string& serverDisplay, int channel, int seconds = 40) {
    double share = 1;
    for (int i = 0; i < seconds * 2; ++i) {
      QImage theirs = capture(serverDisplay, app_.file("server.png"));
      QImage ours = e2e::captureScreen(screen_, app_.file("ours.png"));
      share = e2e::differingShare(ours, theirs, channel);
      if (share == 0.0) return ::testing::AssertionSuccess();
      usleep(500000);
    }
    return ::testing::AssertionFailure() << share * 100 << "% of the pixels differ by more than " << channel << "\n"
                                         << logText();
  }
  static QImage capture(const std::string& display, const std::string& path) {
    if (e2e::runOnDisplay(display, {"import", "-window", "root", path}) != 0) return QImage();
    return QImage(QString::fromStdString(path));
  }
  std::string serverPointer(const std::string& display) {
    return nettest::commandOutput("DISPLAY=" + display + " xdotool getmouselocation 2>&1");
  }

  uint16_t port_ = 0;
  std::unique_ptr<nettest::ChildProcess> x11vnc_;
};

class VncFormats : public VncScreen, public ::testing::WithParamInterface<Format> {};

// Exact at 32 bits; the 16- and 8-bit formats within the steps of their channels:
// the server rounds to the nearest level (half a step: 4 of 32 levels, 42 of 4); 16-bit
// levels are shown by their bits (31 as 248, 7 more).
TEST_P(VncFormats, XvncScreenIsShownAsTheServerShowsIt) {
  lvtest::XServer xvnc;
  startXvnc(xvnc);
  showPicture(xvnc.display(), 1);
  startViewer(url(GetParam().url));
  EXPECT_TRUE(showsServer(xvnc.display(), GetParam().channel));
}

INSTANTIATE_TEST_SUITE_P(Vnc, VncFormats,
                         ::testing::Values(Format{"Bits32", "/32", 0}, Format{"Bits16", "/16", 11},
                                           Format{"Bits16Depth15", "/16.15", 11}, Format{"Bits8", "/8", 42},
                                           Format{"Bits8Depth6", "/8.6", 42}),
                         [](const ::testing::TestParamInfo<Format>& info) { return std::string(info.param.name); });

TEST_F(VncScreen, X11vncScreenIsShownExactly) {
  e2e::VirtualScreen shown;
  startX11vnc(shown);
  showPicture(shown.display, 2);
  startViewer(url("/32"));
  EXPECT_TRUE(showsServer(shown.display, 0));
}

// A click moves the server's pointer there and presses its button over a program
// there; typed keys reach that program.
TEST_F(VncScreen, ClicksAndTypedKeysReachAProgramOnTheServer) {
  lvtest::XServer xvnc;
  startXvnc(xvnc);
  const std::string events = app_.file("xev.txt");
  ::setenv("DISPLAY", xvnc.display().c_str(), 1);
  nettest::ChildProcess xev({"sh", "-c", "exec xev -geometry 400x300+100+100 > " + events});
  ::unsetenv("DISPLAY");
  ASSERT_TRUE(e2e::waitForText(events, "MapNotify", 20));
  startViewer(url("/32"));
  ASSERT_TRUE(showsServer(xvnc.display(), 0));
  ASSERT_TRUE(screen_.xdotool({"mousemove", "250", "200"}));
  ASSERT_TRUE(screen_.xdotool({"click", "1"}));
  EXPECT_TRUE(e2e::waitForText(events, "ButtonRelease event", 20)) << lvtest::readFile(events);
  EXPECT_NE(serverPointer(xvnc.display()).find("x:250 y:200 "), std::string::npos) << serverPointer(xvnc.display());
  ASSERT_TRUE(screen_.xdotool({"type", "--delay", "100", "hi"}));
  EXPECT_TRUE(e2e::waitForText(events, "keysym 0x69, i)", 20)) << lvtest::readFile(events);
  EXPECT_NE(lvtest::readFile(events).find("keysym 0x68, h)"), std::string::npos);
}

// A click and a key typed right after it, three rounds: the program on the server
// gets the button before the key each time, so the key reaches what the click chose.
TEST_F(VncScreen, AClickThenAKeyReachAProgramOnTheServerInTheirOrder) {
  lvtest::XServer xvnc;
  startXvnc(xvnc);
  const std::string events = app_.file("xev.txt");
  ::setenv("DISPLAY", xvnc.display().c_str(), 1);
  nettest::ChildProcess xev({"sh", "-c", "exec xev -geometry 400x300+100+100 > " + events});
  ::unsetenv("DISPLAY");
  ASSERT_TRUE(e2e::waitForText(events, "MapNotify", 20));
  startViewer(url("/32"));
  ASSERT_TRUE(showsServer(xvnc.display(), 0));
  const char* letters[] = {"x", "y", "z"};
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(screen_.xdotool({"mousemove", std::to_string(200 + 50 * round), "200", "click", "1", "key", letters[round]}));
    const std::string key = std::string("keysym 0x") + (round == 0 ? "78" : round == 1 ? "79" : "7a");
    ASSERT_TRUE(e2e::waitForText(events, key, 20)) << lvtest::readFile(events);
  }
  // The presses and key presses in the order the program got them.
  std::string order;
  const std::string text = lvtest::readFile(events);
  for (size_t at = 0; (at = text.find(" event,", at)) != std::string::npos; ++at) {
    const size_t start = text.rfind('\n', at) + 1;
    const std::string kind = text.substr(start, at - start);
    if (kind == "ButtonPress") order += "B";
    if (kind == "KeyPress") order += "K";
  }
  EXPECT_EQ(order, "BKBKBK") << text << logText();
}

// The server goes away: the program keeps trying and shows it again once it is back.
TEST_F(VncScreen, AServerThatComesBackIsShownAgain) {
  auto xvnc = std::make_unique<lvtest::XServer>();
  startXvnc(*xvnc);
  showPicture(xvnc->display(), 3);
  startViewer(url("/32"));
  ASSERT_TRUE(showsServer(xvnc->display(), 0));
  xvnc.reset();
  auto again = std::make_unique<lvtest::XServer>();
  startXvnc(*again);
  showPicture(again->display(), 4);
  EXPECT_TRUE(showsServer(again->display(), 0, 60));
  const std::string text = stopApp();
  size_t first = text.find("VNC: version RFB 003.008");
  ASSERT_NE(first, std::string::npos) << text;
  EXPECT_NE(text.find("VNC: version RFB 003.008", first + 1), std::string::npos) << "no second connection\n" << text;
}

// The remote machine boots after the panel: its VNC server answers only after the
// viewer's quick tries (five, 5 s apart) have failed. The viewer goes on trying and
// shows the screen once the server is up, never giving up with a white page.
TEST_F(VncScreen, AServerThatComesUpAfterThePanelIsShown) {
  startViewer(url("/32"));
  // The quick tries are over: the tries go on slower, or the page gave up.
  bool over = false;
  for (int i = 0; i < 360 && !over; ++i) {
    const std::string text = logText();
    over = text.find("does not answer: trying again every 30 s") != std::string::npos ||
           text.find("VNC connection closed.") != std::string::npos;
    if (!over) usleep(250000);
  }
  ASSERT_TRUE(over) << logText();
  lvtest::XServer xvnc;
  startXvnc(xvnc);
  showPicture(xvnc.display(), 6);
  EXPECT_TRUE(showsServer(xvnc.display(), 0, 90));
  EXPECT_EQ(logText().find("VNC connection closed."), std::string::npos) << logText();
}

struct PasswordCase {
  const char* name;
  const char* urlPassword;   // in the URL
  const char* filePassword;  // in the configuration folder's password file ("" none)
};

class VncPasswords : public VncScreen, public ::testing::WithParamInterface<PasswordCase> {};

// VNC authentication with the password from the URL or the password file: the
// screen is shown, and the password shows in no log, profile or capture.
TEST_P(VncPasswords, XvncWithVncAuthenticationIsShownAndThePasswordStaysHidden) {
  lvtest::XServer xvnc;
  startXvnc(xvnc, "Tr1ckyPw");
  showPicture(xvnc.display(), 5);
  const std::string folder = app_.file("config/Corvane/Lumaview");
  if (*GetParam().filePassword != '\0') {
    std::filesystem::create_directories(folder);
    lvtest::writeFile(folder + "/vnc_passwords.txt",
                      "127.0.0.1:" + std::to_string(port_) + "=" + GetParam().filePassword + "\n");
  }
  startViewer(url(std::string("/32") + GetParam().urlPassword));
  EXPECT_TRUE(showsServer(xvnc.display(), 0));
  const std::string text = stopApp();
  EXPECT_NE(text.find("VNC: Authentication"), std::string::npos) << text;
  EXPECT_EQ(text.find("Tr1ckyPw"), std::string::npos) << text;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(app_.path())) {
    if (!entry.is_regular_file() || entry.path().filename() == "LumaviewTor.xml" ||
        entry.path().filename() == "server_passwd")
      continue;
    EXPECT_EQ(lvtest::readFile(entry.path().string()).find("Tr1ckyPw"), std::string::npos) << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Vnc, VncPasswords,
                         ::testing::Values(PasswordCase{"FromTheUrl", "/Tr1ckyPw", ""},
                                           PasswordCase{"FromThePasswordFile", "", "Tr1ckyPw"}),
                         [](const ::testing::TestParamInfo<PasswordCase>& info) { return std::string(info.param.name); });

// A wrong password: the server refuses it, the viewer closes, and the password shows nowhere.
TEST_F(VncScreen, AWrongPasswordClosesTheViewerAndStaysHidden) {
  lvtest::XServer xvnc;
  startXvnc(xvnc, "Tr1ckyPw");
  startViewer(url("/32/Wr0ngPw"));
  ASSERT_TRUE(e2e::waitForText(log(), "VNC connection closed.", 40)) << logText();
  const std::string text = stopApp();
  EXPECT_NE(text.find("VNC: Authentication"), std::string::npos) << text;
  EXPECT_EQ(text.find("Wr0ngPw"), std::string::npos) << text;
}

// A server that asks for a password the viewer does not know: the alphapad opens for
// it at the top left, and its entry line shows the same masks for any letters typed.
TEST_F(VncScreen, ThePasswordTypedOnTheAlphapadShowsMasked) {
  lvtest::XServer xvnc;
  startXvnc(xvnc, "Tr1ckyPw");
  startViewer(url("/32"));
  const std::string shot = app_.file("keypad.png");
  // The alphapad's entry line (10, 28, 460 x 36), inside its frame.
  auto entryLine = [&] { return e2e::captureScreen(screen_, shot).copy(12, 30, 456, 32); };
  auto waitForLine = [&](auto done) {
    for (int i = 0; i < 80; ++i) {
      if (done(entryLine())) return true;
      usleep(250000);
    }
    return false;
  };
  const QRgb white = qRgb(255, 255, 255);
  auto blank = [&](const QImage& line) {
    for (int y = 0; y < line.height(); ++y)
      for (int x = 0; x < line.width(); ++x)
        if (line.pixel(x, y) != white) return false;
    return true;
  };
  // The alphapad is up: its grey face below an empty entry line.
  bool shown = false;
  for (int i = 0; i < 80 && !shown; ++i) {
    const QImage screen = e2e::captureScreen(screen_, shot);
    shown = !screen.isNull() && screen.pixel(240, 90) == qRgb(0xE4, 0xE4, 0xE4) && blank(screen.copy(12, 30, 456, 32));
    if (!shown) usleep(250000);
  }
  ASSERT_TRUE(shown) << logText();
  auto press = [&](int x, int y, int times) {
    for (int i = 0; i < times; ++i) {
      ASSERT_TRUE(screen_.xdotool({"mousemove", std::to_string(x), std::to_string(y)}));
      ASSERT_TRUE(screen_.xdotool({"click", "1"}));
      usleep(150000);
    }
  };
  // Four narrow letters; the line once it holds still.
  press(311, 132, 4);  // I
  QImage narrow;
  ASSERT_TRUE(waitForLine([&](const QImage& line) {
    const bool settled = !blank(line) && line == narrow;
    narrow = line;
    return settled;
  })) << logText();
  // After four backspaces, four wide letters look the same.
  press(233, 328, 4);  // BACKSPACE
  ASSERT_TRUE(waitForLine(blank)) << logText();
  press(347, 157, 4);  // W
  EXPECT_TRUE(waitForLine([&](const QImage& line) { return line == narrow; }))
      << "the entry line shows the typed letters\n" << logText();
}

// The scripted server of tests/sim/rfb_server.py, whose record holds every message
// the viewer sent in its order.
class VncScripted : public VncViewerApp {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  // The viewer's pointer events after the record's line `from`: "MASK X,Y".
  static std::vector<std::string> pointerEvents(const rfbtest::RfbServer& server, const std::string& from) {
    std::vector<std::string> out;
    bool after = false;
    for (const std::string& line : server.record()) {
      after = after || line == from;
      if (!after || line.rfind("msg 05", 0) != 0 || line.size() < 16) continue;
      const auto field = [&](size_t at, size_t digits) { return std::stoi(line.substr(at, digits), nullptr, 16); };
      out.push_back(std::to_string(field(6, 2)) + " " + std::to_string(field(8, 4)) + "," +
                    std::to_string(field(12, 4)));
    }
    return out;
  }
  static std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines) out += l + "\n";
    return out;
  }
};

// Two quick taps at A and B while the worker reads a message that comes slowly: the
// server gets press and release at A, then press and release at B, and never the
// button held anywhere but where it was pressed (the pointer's newest position with
// the button of the moment was sent between them: a drag from A to B).
TEST_F(VncScripted, TwoQuickTapsReachTheServerAsTwoTapsInTheirOrder) {
  rfbtest::Connection connection;
  connection.init = rfbtest::serverInit(e2e::SCREEN_WIDTH, e2e::SCREEN_HEIGHT, rfbtest::kServer32);
  // A cut text whose bytes come 100 ms apart: the worker reads it for about 1.2 s.
  connection.hold = "03000000" + rfbtest::u32(8) + rfbtest::text("12345678");
  connection.holdAfterFile = app_.file("hold");
  rfbtest::RfbServer server({connection});
  startViewer("vnc://" + server.host() + "/32");
  auto asksForUpdates = [&] {
    for (const std::string& m : server.messages())
      if (m.rfind("03", 0) == 0) return true;
    return false;
  };
  bool running = false;
  for (int i = 0; i < 600 && !running; ++i) {
    running = asksForUpdates();
    if (!running) usleep(50000);
  }
  ASSERT_TRUE(running) << logText();
  lvtest::writeFile(app_.file("hold"), "");
  ASSERT_TRUE(server.waitFor("held")) << logText();
  ASSERT_TRUE(screen_.xdotool({"mousemove", "300", "200", "click", "1", "sleep", "0.08", "mousemove", "600", "400",
                               "click", "1"}));
  // Button changes and moves with the button held; a move without it is no input.
  auto taps = [&] {
    std::vector<std::string> out;
    bool held = false;
    for (const std::string& e : pointerEvents(server, "held")) {
      const bool down = e[0] != '0';
      if (down || held) out.push_back(e);
      held = down;
    }
    return out;
  };
  const std::vector<std::string> expected{"1 300,200", "0 300,200", "1 600,400", "0 600,400"};
  for (int i = 0; i < 600 && taps().size() < expected.size(); ++i) usleep(50000);
  EXPECT_EQ(taps(), expected) << joined(pointerEvents(server, "held")) << logText();
}

// ---------------------------------------------------------------- the scripted server

class VncSim : public e2e::OnePageApp {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  void startViewer(const rfbtest::RfbServer& server, const std::string& rest = "") {
    lvtest::writeFile(app_.file("LumaviewTor.xml"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
                      "  <version>148</version>\r\n  <start_page>vnc://" + server.host() + rest +
                      "</start_page>\r\n  <config_page></config_page>\r\n  <kiosk>1</kiosk>\r\n"
                      "  <debug_level>1</debug_level>\r\n</Lumvu>\r\n");
    startApp({}, screen_.display);
  }
  // The screen's pixel at x, y (0 when it cannot be captured).
  QRgb pixel(int x, int y) {
    const QImage screen = e2e::captureScreen(screen_, app_.file("ours.png"));
    return screen.isNull() ? 0 : screen.pixel(x, y);
  }
  // Waits (bounded, `tries` captures a quarter second apart) until x, y shows `colour`.
  bool showsPixel(int x, int y, QRgb colour, int tries = 400) {
    for (int i = 0; i < tries; ++i) {
      if (pixel(x, y) == colour) return true;
      usleep(250000);
    }
    return false;
  }
  e2e::VirtualScreen screen_;
};

// The key events the server got, one a line.
std::string keyEvents(const rfbtest::RfbServer& server) {
  std::string out;
  for (const std::string& m : server.messages())
    if (m.rfind("04", 0) == 0) out += m + "\n";
  return out;
}

rfbtest::Connection fullScreen() {
  rfbtest::Connection c;
  c.init = rfbtest::serverInit(SCREEN_WIDTH, SCREEN_HEIGHT, rfbtest::kServer32);
  return c;
}

// The server answers the first request with a cut text of a megabyte, four bytes at a
// time (after 20 s the rest at once). The operator's clicks meanwhile reach the server
// while it still trickles: the program does not wait for the whole message.
TEST_F(VncSim, ClicksReachAServerWhoseMessageTricklesIn) {
  rfbtest::Connection c = fullScreen();
  std::string cutText = "03000000" + rfbtest::u32(1 << 20);
  cutText.append(2 << 20, '0');
  c.replies = {cutText};
  c.trickleBytes = 4;
  c.trickleEveryMs = 250;
  c.trickleForMs = 20000;
  rfbtest::RfbServer server({c});
  startViewer(server);
  ASSERT_TRUE(server.waitFor("trickle start", 60)) << logText();
  const int points[][2] = {{100, 120}, {300, 200}, {500, 330}, {700, 450}};
  for (const auto& p : points) {
    ASSERT_TRUE(screen_.xdotool({"mousemove", std::to_string(p[0]), std::to_string(p[1])}));
    ASSERT_TRUE(screen_.xdotool({"click", "1"}));
  }
  for (const auto& p : points) {
    const std::string press = "msg 0501" + rfbtest::u16(p[0]) + rfbtest::u16(p[1]);
    ASSERT_TRUE(server.waitFor(press, 40)) << press << "\n" << logText();
    const int end = server.indexOf("trickle end");
    EXPECT_TRUE(end < 0 || end > server.indexOf(press)) << press << ": the click waited for the whole message";
  }
}

// The first update over an honest link of 100 B/s: 4 KB of Raw take about 42 s, past
// any deadline made of 30 s and a millisecond a byte. It comes whole and shows, on
// the first connection; a click made meanwhile reaches the server while the update
// still comes.
TEST_F(VncSim, AFirstUpdateOverASlowHonestLinkComesWholeAndShows) {
  rfbtest::Connection c = fullScreen();
  std::string raw = rfbtest::update(1) + rfbtest::rect(0, 0, 32, 32, 0);
  for (int i = 0; i < 32 * 32; ++i) raw += rfbtest::px32(0x0000FF);
  c.replies = {raw};
  c.still = true;
  c.trickleBytes = 10;
  c.trickleEveryMs = 100;
  rfbtest::RfbServer server({c});
  startViewer(server);
  ASSERT_TRUE(server.waitFor("trickle start", 60)) << logText();
  ASSERT_TRUE(screen_.xdotool({"mousemove", "500", "400", "click", "1"}));
  const std::string press = "msg 0501" + rfbtest::u16(500) + rfbtest::u16(400);
  ASSERT_TRUE(server.waitFor(press, 20)) << logText();
  EXPECT_LT(server.indexOf("trickle end"), 0) << "the click waited for the whole update";
  // The last pixel of the last row: the update came whole.
  EXPECT_TRUE(showsPixel(31, 31, qRgb(0, 0, 255))) << "the update did not show\n" << logText();
  EXPECT_EQ(server.indexOf("connection 2"), -1) << logText();
  EXPECT_EQ(logText().find("VNC: a message of"), std::string::npos) << logText();
}

// A server that stops answering (also the one-pixel question) after it drew its screen:
// the screen is cleared well before two minutes, with a line.
TEST_F(VncSim, ASilentServersScreenIsNotShownAsLive) {
  rfbtest::Connection c = fullScreen();
  c.replies = {rfbtest::update(1) + rfbtest::rect(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, 2) + rfbtest::u32(0) +
               rfbtest::px32(0xFF0000)};
  c.silent = true;
  rfbtest::RfbServer server({c}, 1);
  startViewer(server);
  const QRgb red = qRgb(255, 0, 0);
  bool shown = false;
  for (int i = 0; i < 120 && !shown; ++i) {
    shown = pixel(500, 400) == red;
    if (!shown) usleep(250000);
  }
  ASSERT_TRUE(shown) << logText();
  bool cleared = false;
  for (int i = 0; i < 240 && !cleared; ++i) {
    cleared = pixel(500, 400) != red;
    if (!cleared) usleep(250000);
  }
  EXPECT_TRUE(cleared) << "the silent server's screen still shows as live\n" << logText();
  EXPECT_TRUE(e2e::waitForText(log(), "VNC: no answer from " + server.host(), 10)) << logText();
}

// The link goes down for 40 s while an update is half sent, then comes back: the
// viewer takes the cut message as a lost connection, connects again and shows the
// server's screen, never giving up with a blank page.
TEST_F(VncSim, AMessageCutByALinkOutageIsALostConnectionAndTheViewerComesBack) {
  const std::string red = rfbtest::update(1) + rfbtest::rect(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, 2) +
                          rfbtest::u32(0) + rfbtest::px32(0xFF0000);
  rfbtest::Connection cut = fullScreen();
  cut.replies = {red};
  cut.cutAt = 8;
  cut.cutPauseMs = 40000;
  cut.silent = true;
  rfbtest::Connection again = fullScreen();
  again.replies = {rfbtest::update(1) + rfbtest::rect(0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, 2) + rfbtest::u32(0) +
                   rfbtest::px32(0x00FF00)};
  again.still = true;
  rfbtest::RfbServer server({cut, again});
  startViewer(server);
  ASSERT_TRUE(server.waitFor("cut", 60)) << logText();
  EXPECT_TRUE(showsPixel(500, 400, qRgb(0, 255, 0))) << "the server's screen is not shown again after the outage\n"
                                                     << logText();
  EXPECT_NE(server.indexOf("connection 2"), -1) << logText();
  EXPECT_EQ(logText().find("VNC connection closed."), std::string::npos) << logText();
}

// A tap and a key typed right after it while the screen stands still (each step of
// the viewer waits for the server): the server gets the tap first, then the key, in
// every round, so the key lands where the tap put the focus.
TEST_F(VncSim, ATapThenAKeyReachTheServerInTheirOrder) {
  rfbtest::Connection c = fullScreen();
  c.still = true;
  rfbtest::RfbServer server({c});
  startViewer(server);
  bool running = false;
  for (int i = 0; i < 600 && !running; ++i) {
    for (const std::string& m : server.messages()) running = running || m.rfind("03", 0) == 0;
    if (!running) usleep(50000);
  }
  ASSERT_TRUE(running) << logText();
  const char* letters[] = {"x", "y", "z"};
  for (int round = 0; round < 3; ++round) {
    const int x = 200 + 150 * round, y = 150 + 100 * round;
    ASSERT_TRUE(screen_.xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1", "key", letters[round]}));
    const std::string keyDown = "msg 04010000" + rfbtest::u32(static_cast<uint32_t>(letters[round][0]));
    ASSERT_TRUE(server.waitFor(keyDown, 20)) << keyDown << "\n" << keyEvents(server) << logText();
  }
  // Button changes and key downs in the order the server got them.
  std::vector<std::string> got;
  int held = 0;
  for (const std::string& m : server.messages()) {
    if (m.rfind("05", 0) == 0 && m.size() >= 12) {
      const int mask = std::stoi(m.substr(2, 2), nullptr, 16);
      if (mask != held) got.push_back(std::string(mask != 0 ? "press " : "release ") + std::to_string(std::stoi(m.substr(4, 4), nullptr, 16)));
      held = mask;
    } else if (m.rfind("0401", 0) == 0 && m.size() >= 16) {
      got.push_back(std::string("key ") + static_cast<char>(std::stoi(m.substr(8, 8), nullptr, 16)));
    }
  }
  const std::vector<std::string> expected{"press 200", "release 200", "key x", "press 350", "release 350",
                                          "key y",     "press 500",   "release 500", "key z"};
  std::string text;
  for (const std::string& g : got) text += g + "\n";
  EXPECT_EQ(got, expected) << text << logText();
}

#if LV_HAVE_XCB
// Gives each keysym a keycode of its own on the display (keycodes that carry nothing).
// Without it xdotool lends one spare keycode to every character it types and maps it
// back after each key, and a program reading the keys while the map changes under it
// can take one key for another: a race of the test's typing, not a panel's keyboard.
bool mapKeysyms(const std::string& display, const std::vector<uint32_t>& keysyms) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  bool done = false;
  if (xcb_connection_has_error(c) == 0) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const int first = setup->min_keycode, count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t* map =
        xcb_get_keyboard_mapping_reply(c, xcb_get_keyboard_mapping(c, setup->min_keycode, count), nullptr);
    if (map != nullptr) {
      const int perKey = map->keysyms_per_keycode;
      const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
      size_t next = 0;
      for (int k = count - 1; k >= 0 && next < keysyms.size(); --k) {
        bool empty = true;
        for (int i = 0; i < perKey; ++i) empty = empty && syms[k * perKey + i] == 0;
        if (!empty) continue;
        std::vector<xcb_keysym_t> entry(perKey, 0);
        entry[0] = keysyms[next];
        if (perKey > 1) entry[1] = keysyms[next];
        xcb_change_keyboard_mapping(c, 1, static_cast<xcb_keycode_t>(first + k), perKey, entry.data());
        ++next;
      }
      done = next == keysyms.size();
      free(map);
      free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // the changes are made
    }
  }
  xcb_disconnect(c);
  return done;
}
#endif

// Characters typed on the panel reach the server as those characters: Latin-1 ones as
// their own keysyms, the others as Unicode keysyms.
TEST_F(VncSim, TypedCharactersBeyondLatin1ReachTheServerAsThemselves) {
#if !LV_HAVE_XCB
  GTEST_SKIP() << "needs xcb to give the characters keys of their own";
#else
  ASSERT_TRUE(mapKeysyms(screen_.display, {0xE4u, 0x10003A9u, 0x10020ACu})) << "no spare keycodes";
  rfbtest::RfbServer server({fullScreen()});
  startViewer(server);
  bool running = false;
  for (int i = 0; i < 600 && !running; ++i) {
    for (const std::string& m : server.messages()) running = running || m.rfind("03", 0) == 0;
    if (!running) usleep(50000);
  }
  ASSERT_TRUE(running) << logText();
  ASSERT_TRUE(screen_.xdotool({"mousemove", "250", "200", "click", "1"}));
  ASSERT_TRUE(screen_.xdotool({"type", "--delay", "150", "\xC3\xA4\xCE\xA9\xE2\x82\xAC"}));  // äΩ€
  for (uint32_t keysym : {0xE4u, 0x10003A9u, 0x10020ACu}) {
    const std::string down = "msg 04010000" + rfbtest::u32(keysym);
    EXPECT_TRUE(server.waitFor(down, 20)) << down << "\n" << keyEvents(server) << logText();
  }
#endif
}

// A server that asks for a password the program does not know: the keypad that opens
// is the panel's own; the VNC server is asked for nothing over HTTP.
TEST_F(VncSim, ThePasswordKeypadIsThePanelsOwn) {
  rfbtest::Connection c;
  c.security = "0102";
  c.auth = true;
  c.result = "";
  rfbtest::RfbServer server({c});
  startViewer(server);
  ASSERT_TRUE(e2e::waitForText(log(), "Open Teq File: alphapad.teq", 60)) << logText();
  // The keypad is up (drawn from the built-in page).
  bool shown = false;
  for (int i = 0; i < 80 && !shown; ++i) {
    shown = pixel(240, 90) == qRgb(0xE4, 0xE4, 0xE4);
    if (!shown) usleep(250000);
  }
  EXPECT_TRUE(shown) << logText();
  const std::string text = stopApp();
  EXPECT_EQ(server.indexOf("version GET"), -1) << "the VNC server was asked for a page over HTTP\n" << text;
  EXPECT_EQ(server.indexOf("connection 2"), -1) << text;
}

}  // namespace
