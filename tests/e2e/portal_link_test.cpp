// The real program with a start URL on the relay path of the maker's remote-access
// portal, default settings but the start URL and the portal account: it logs in at
// the portal first, and the controller's requests that follow carry the portal's
// session cookie and the start page as their Referer. The loopback controller
// simulator plays the portal and the relayed controller.
#include <gtest/gtest.h>

#include <string>

#include "e2e_support.h"
#include "net/corva_sim.h"

namespace {

constexpr const char* kPage =
    "version 105\n"
    "dimension 640 480\n"
    "background #E8ECF0\n"
    "painter EventP 40 40 300 200\n"
    "  action REPAINT 2 CO:shown PPO:Speed\n"
    "end\n";

constexpr const char* kStartPage =
    "<html><body>\n"
    "<applet code=\"pravon5.class\" width=\"640\" height=\"480\">\n"
    "<param name=\"ProjectName\" value=\"Plant\">\n"
    "<param name=\"Period\" value=\"200\">\n"
    "<param name=\"MainTEQName\" value=\"Plant0.teq\">\n"
    "</applet></body></html>\n";

TEST(PortalLink, LogsInAtThePortalAndSendsItsSessionAndTheReferer) {
  lvtest::TempDir app;
  nettest::CorvaSim sim("Speed=5\n");
  ASSERT_NE(sim.port(), 0);
  // The project's files are kept in the application folder (remote_mode 1).
  lvtest::writeFile(app.file("Start.html"), kStartPage);
  lvtest::writeFile(app.file("Plant0.txt"), kPage);
  std::string command = std::string(TEQWRITE_BIN) + " '" + app.file("Plant0.txt") + "' '" + app.file("Plant0.teq") + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string startUrl = "http://127.0.0.1:" + std::to_string(sim.port()) + "/remote/plc1/Start.html";
  lvtest::writeFile(app.file("LumaviewTor.xml"),
                    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
                    "  <version>148</version>\r\n  <start_page>" + startUrl + "</start_page>\r\n"
                    "  <config_page></config_page>\r\n  <oxa_user>good</oxa_user>\r\n"
                    "  <oxa_pass>secret</oxa_pass>\r\n  <remote_mode>1</remote_mode>\r\n  <kiosk>1</kiosk>\r\n"
                    "  <debug_level>1</debug_level>\r\n</Lumvu>\r\n");
  std::string log = app.file("LumaviewTor_log.txt");
  e2e::ChildGuard child{e2e::start({.appDir = app.path(),
                                    .environment = {"LUMAVIEW_TRACE=0x100"},
                                    .stdoutPath = app.file("stdout.txt"),
                                    .stderrPath = app.file("stderr.txt")})};
  ASSERT_TRUE(e2e::waitForText(log, "Write CO shown=\"5\"", 60))
      << lvtest::readFile(log) << lvtest::readFile(app.file("stderr.txt")) << sim.control("header?cookie");

  auto cookies = sim.headers("cookie");
  ASSERT_FALSE(cookies.empty());
  EXPECT_EQ(cookies.front().first, "/servlet/oxalogin?user=good&password=secret") << "the login comes first";
  bool home = false, sessionOnCgi = false;
  for (const auto& [target, cookie] : cookies) {
    if (target == "/servlet/oxahome") home = true;
    if (target.find("/remote/plc1/cgi-bin/") == 0 && cookie.find("JSESSIONID=PORTAL1") != std::string::npos)
      sessionOnCgi = true;
  }
  EXPECT_TRUE(home);
  EXPECT_TRUE(sessionOnCgi) << sim.control("header?cookie");

  // Once the start page is in, the controller's requests name it as their Referer.
  bool refererOnCgi = false;
  for (const auto& [target, referer] : sim.headers("referer"))
    if (target.find("/remote/plc1/cgi-bin/ReadFile.exe") == 0 && referer == startUrl) refererOnCgi = true;
  EXPECT_TRUE(refererOnCgi) << sim.control("header?referer");

  ASSERT_TRUE(e2e::waitForTerminationHandler(child.pid, 20));
  kill(child.pid, SIGTERM);
  EXPECT_EQ(child.wait(30), 0);
}

}  // namespace
