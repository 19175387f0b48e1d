// The real program on start pages of ILR and OPC XML-DA controllers (the simulator's
// ILR CGIs and OPC endpoint), with default settings over both HTTP engines: the
// page shows the controller's value, and a press writes one value once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <string>

#include "controller_page.h"
#include "demo_app.h"
#include "net/corva_sim.h"
#include "screen_support.h"

namespace {

struct Run {
  const char* protocol;  // "ILR" or "OPC"
  int engine;
};

std::string runName(const ::testing::TestParamInfo<Run>& info) {
  return std::string(info.param.protocol) + (info.param.engine == 0 ? "OwnEngine" : "Libcurl");
}

class ControllerProtocols : public e2e::ProgramOnScreen, public ::testing::WithParamInterface<Run> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    bool ilr = std::string(GetParam().protocol) == "ILR";
    lvtest::writeFile(pages_.file("Start.html"),
                      ilr ? e2e::controllerStartPage("pravon5", "<param name=\"WebService\" value=\"ILR=1, V.1.2\">\n")
                          : e2e::controllerStartPage("pravonBeckhoff",
                                                     "<param name=\"XMLOPCWebserviceAdress\" value=\"/opc/xmlda\">\n"));
    e2e::writePage(pages_, "Plant0.teq", e2e::kControllerPage);
  }
  bool waitFor(const std::function<bool()>& condition, int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (condition()) return true;
      usleep(50000);
    }
    return false;
  }
  // Reads the simulator saw: ILR documents or OPC Read envelopes.
  static int reads(const nettest::CorvaSim& sim) {
    int n = 0;
    for (const std::string& r : sim.requests())
      if (r.find("<action>Read</action>") != std::string::npos || r.find("<Read xmlns") != std::string::npos) ++n;
    return n;
  }
  lvtest::TempDir pages_;
};

TEST_P(ControllerProtocols, ShowAValueAndAPressWritesOne) {
  nettest::CorvaSim sim("Speed=77\nTarget=0\n", {"--pages", pages_.path()});
  ASSERT_NE(sim.port(), 0);
  lvtest::writeFile(app_.file("LumaviewTor.xml"),
                    e2e::controllerSettings("http://" + sim.host() + "/Start.html", GetParam().engine));
  child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
  ASSERT_GT(child_.pid, 0);
  ASSERT_TRUE(waitFor([&] { return reads(sim) >= 3; })) << sim.control("requests") << logText();
  ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  std::string name = std::string("controller_") + GetParam().protocol + "_value";
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/controller_value.png", app_.path(), name + "_actual",
                                 {.channel = 8, .share = 0.002}));
  EXPECT_EQ(sim.control("opc_refused"), "");

  ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
  ASSERT_TRUE(click(190, 90));
  EXPECT_TRUE(waitFor([&] { return !sim.writes().empty(); })) << sim.control("requests") << logText();
  int readsBefore = reads(sim);
  EXPECT_TRUE(waitFor([&] { return reads(sim) >= readsBefore + 5; })) << logText();
  EXPECT_EQ(sim.writes(), std::vector<std::string>{"Target=42"});
  EXPECT_EQ(logText().find("Failed to update PPOs"), std::string::npos) << logText();
}

INSTANTIATE_TEST_SUITE_P(Engines, ControllerProtocols,
                         ::testing::Values(Run{"ILR", 3}, Run{"ILR", 0}, Run{"OPC", 3}, Run{"OPC", 0}), runName);

// Controllers that turn hostile once the page shows their values, with default
// settings but short socket time-outs (a request deadline of 500 + 6 x 500 ms).
class HostileController : public ControllerProtocols {
 protected:
  void startOn(const nettest::CorvaSim& sim) {
    std::string settings = e2e::controllerSettings("http://" + sim.host() + "/Start.html", GetParam().engine);
    settings.insert(settings.find("</Lumvu>"),
                    "  <soc_contimeo_ms>500</soc_contimeo_ms>\r\n  <soc_rcvtimeo_ms>500</soc_rcvtimeo_ms>\r\n");
    lvtest::writeFile(app_.file("LumaviewTor.xml"), settings);
    child_.pid = e2e::startDemo(screen_.display, app_, "0x100", {"-v"});
    ASSERT_GT(child_.pid, 0);
    ASSERT_TRUE(waitFor([&] { return reads(sim) >= 3; })) << sim.control("requests") << logText();
  }
  static int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  }
};

// A reply that never completes ends at the request deadline, as a time-out with its
// line in the log, read after read; SIGTERM ends the program while it waits.
class HostileOpc : public HostileController {};
class HostileIlr : public HostileController {};

TEST_P(HostileOpc, AReplyThatNeverCompletesEndsAtTheDeadline) {
  nettest::CorvaSim sim("Speed=77\nTarget=0\n", {"--pages", pages_.path()});
  ASSERT_NE(sim.port(), 0);
  startOn(sim);
  sim.fault("continue");
  const auto faulted = std::chrono::steady_clock::now();
  const std::string line = "No complete reply within 3500 ms";
  EXPECT_TRUE(waitFor([&] { return count(logText(), line) >= 1; }, 25)) << logText();
  RecordProperty("first_line_ms", static_cast<int>(std::chrono::duration<double>(std::chrono::steady_clock::now() - faulted).count() * 1000));
  EXPECT_TRUE(waitFor([&] { return count(logText(), line) >= 2; }, 25)) << logText();
  ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
  auto started = std::chrono::steady_clock::now();
  kill(child_.pid, SIGTERM);
  EXPECT_EQ(child_.wait(30), 0) << logText();
  child_.pid = -1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  RecordProperty("sigterm_ms", static_cast<int>(seconds * 1000));
  EXPECT_LT(seconds, 10.0);
}

// A controller that answers its reads with "200, Content-Length: 0" while its value
// moves on: no such read counts, so the page shows the value as not available after
// three instead of the last one; the reason and the failed update are logged once,
// not every cycle; the page shows the controller's value again once it answers.
TEST_P(HostileOpc, AnEmptyReplyIsAFailedRead) {
  nettest::CorvaSim sim("Speed=77\nTarget=0\n", {"--pages", pages_.path()});
  ASSERT_NE(sim.port(), 0);
  startOn(sim);
  ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  sim.fault("empty");
  sim.control("set?Speed=79");
  const std::string reason = "empty reply []";
  EXPECT_TRUE(waitFor([&] { return count(logText(), "Failed to update PPOs!") >= 1; }, 30)) << logText();
  // The button's text, right of the error mark the failures raise in the corner.
  const QRect button(51, 41, 288, 98);
  const std::string engine = GetParam().engine == 0 ? "own" : "lib";
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/controller_button_unavailable.png", app_.path(),
                                 "controller_unavailable_" + engine, {.channel = 8, .share = 0.002}, 30, button));
  EXPECT_EQ(count(logText(), reason), 1) << logText();
  EXPECT_EQ(count(logText(), "Failed to update PPOs!"), 1) << logText();
  sim.control("set?Speed=77");
  sim.fault("none");
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/controller_button_77.png", app_.path(),
                                 "controller_again_" + engine, {.channel = 8, .share = 0.002}, 30, button));
}

// A controller that answers 2 MB of text full of terminal controls and line ends:
// the log and the console copy keep one line per message, with a short excerpt of
// the reply and no raw control byte.
TEST_P(HostileIlr, AFloodOfControlBytesStaysAShortExcerpt) {
  nettest::CorvaSim sim("Speed=77\nTarget=0\n", {"--pages", pages_.path()});
  ASSERT_NE(sim.port(), 0);
  startOn(sim);
  sim.fault("escflood");
  EXPECT_TRUE(waitFor([&] { return count(logText(), "<body> is missing") >= 3; }, 30)) << logText().substr(0, 4000);
  kill(child_.pid, SIGTERM);
  EXPECT_EQ(child_.wait(30), 0);
  child_.pid = -1;
  for (const std::string& name : {std::string("LumaviewTor_log.txt"), std::string("stdout.txt")}) {
    SCOPED_TRACE(name);
    const std::string text = lvtest::readFile(app_.file(name));
    RecordProperty(name == "stdout.txt" ? "console_bytes" : "log_bytes", static_cast<int>(text.size()));
    EXPECT_LT(text.size(), 200000u);
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find('\x07'), std::string::npos);
    size_t longest = 0;
    for (size_t pos = 0; pos < text.size();) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      longest = std::max(longest, end - pos);
      EXPECT_NE(text.compare(pos, 11, "[01.01.2024"), 0) << "a forged line";
      pos = end + 1;
    }
    // 200 bytes of reply, each at most four characters escaped, and the message.
    EXPECT_LT(longest, 1000u);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, HostileOpc, ::testing::Values(Run{"OPC", 3}, Run{"OPC", 0}), runName);
INSTANTIATE_TEST_SUITE_P(Engines, HostileIlr, ::testing::Values(Run{"ILR", 3}), runName);

}  // namespace
