// The real program on start pages of ILR and OPC XML-DA controllers (the simulator's
// ILR CGIs and OPC endpoint), with default settings over both HTTP engines: the
// page shows the controller's value, and a press writes one value once.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "demo_app.h"
#include "net/corva_sim.h"
#include "screen_support.h"

namespace {

// A button that shows the value of Speed and, pressed, writes Target=42.
constexpr const char* kPage =
    "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
    "font \"Liberation Sans\" 1 24\ninterior-color #C8D0D8\noutline-color #000000\nline-width 1\n"
    "painter IButtonP 40 40 300 100 type=22\n  action MOUSE_UP 2 PPO:Target STRING:42\n"
    "  repaint 1 PPO:Speed\nend\n";

std::string startPage(const std::string& applet, const std::string& parameters) {
  return "<html><body>\n<applet code=\"" + applet + ".class\" width=\"1024\" height=\"768\">\n"
         "<param name=\"ProjectName\" value=\"Plant\">\n<param name=\"Period\" value=\"200\">\n"
         "<param name=\"MainTEQName\" value=\"Plant0.teq\">\n" +
         parameters + "</applet></body></html>\n";
}

std::string settings(const std::string& startUrl, int engine) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
         "  <version>148</version>\r\n  <start_page>" +
         startUrl + "</start_page>\r\n  <config_page></config_page>\r\n  <mfc_http_en>" + std::to_string(engine) +
         "</mfc_http_en>\r\n  <kiosk>1</kiosk>\r\n  <debug_level>1</debug_level>\r\n</Lumvu>\r\n";
}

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
                      ilr ? startPage("pravon5", "<param name=\"WebService\" value=\"ILR=1, V.1.2\">\n")
                          : startPage("pravonBeckhoff", "<param name=\"XMLOPCWebserviceAdress\" value=\"/opc/xmlda\">\n"));
    e2e::writePage(pages_, "Plant0.teq", kPage);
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
  lvtest::writeFile(app_.file("LumaviewTor.xml"), settings("http://" + sim.host() + "/Start.html", GetParam().engine));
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

}  // namespace
