// The real program saving its settings while it shows a URL given on the command
// line: the operator's Shift+S writes the operator's settings, never the URL of the
// one run nor its password.
#include <gtest/gtest.h>

#include <string>

#include "controller_page.h"
#include "demo_app.h"
#include "net/corva_sim.h"
#include "screen_support.h"

namespace {

class SettingsSave : public e2e::ProgramOnScreen {
 protected:
  lvtest::TempDir pages_;
};

TEST_F(SettingsSave, ShiftSDuringACommandLineRunKeepsTheOperatorsStartPageAndPort) {
  ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
  nettest::CorvaSim plc("Speed=7\nTarget=0\n", {"--pages", pages_.path()});
  lvtest::writeFile(pages_.file("Start.html"), e2e::controllerStartPage("pravon5", ""));
  e2e::writeServedPage(pages_.path(), "Plant0.teq", e2e::kControllerPage);
  const std::string operatorPage = "http://192.0.2.10/Operator.html";
  lvtest::writeFile(app_.file("LumaviewTor.xml"),
                    e2e::serverSettings(operatorPage, 3, "  <http_port>8086</http_port>\r\n"));
  const std::string oneRun = "http://opuser:Pw91secret@" + plc.host() + "/Start.html?password=Pw92&x=1";
  ASSERT_GT(child_.pid = e2e::startDemo(screen_.display, app_, "0x100", {"-http_port", "9444", oneRun}), 0);
  // The one run's page: the button shows the controller's value.
  ASSERT_TRUE(waitFor([&] { return plc.value("Speed") == "7" && lvtest::readFile(log()).find("Page running") !=
                                                                     std::string::npos; }))
      << logText();
  ASSERT_TRUE(click(900, 700));
  ASSERT_TRUE(screen_.xdotool({"key", "shift+s"}));
  ASSERT_TRUE(waitFor([&] { return lvtest::readFile(log()).find("Save config file...") != std::string::npos; }))
      << logText();
  const std::string saved = lvtest::readFile(app_.file("LumaviewTor.xml"));
  EXPECT_NE(saved.find("<start_page>" + operatorPage + "</start_page>"), std::string::npos) << saved;
  EXPECT_NE(saved.find("<http_port>8086</http_port>"), std::string::npos) << saved;
  for (const char* secret : {"Pw91secret", "Pw92", "opuser"})
    EXPECT_EQ(saved.find(secret), std::string::npos) << secret << " in\n" << saved;
}

}  // namespace
