// The Web menu's "OXA-Agent" of the real program on a virtual X screen: the first
// click starts the tunnel agent against the portal simulator and says so, the
// second stops it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "one_page_app.h"
#include "remote/portal_sim.h"
#include "virtual_screen.h"

namespace {

class TunnelAgentMenu : public e2e::OnePageApp {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  // Web > OXA-Agent, the last item of the menu, by keys.
  bool chooseOxaAgent() {
    return screen_.xdotool({"search", "--sync", "--class", "lumaview", "windowfocus", "--sync"}) &&
           screen_.xdotool({"key", "alt+w"}) && screen_.xdotool({"key", "Up"}) &&
           screen_.xdotool({"key", "Return"});
  }
  // Ids of the visible windows titled "Lumaview".
  std::vector<std::string> lumaviewWindows() {
    std::string command = "DISPLAY=" + screen_.display + " xdotool search --onlyvisible --name '^Lumaview$' 2>/dev/null";
    std::vector<std::string> ids;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char line[64];
      while (std::fgets(line, sizeof line, p) != nullptr) ids.emplace_back(line, std::strcspn(line, "\n"));
      ::pclose(p);
    }
    return ids;
  }
  e2e::VirtualScreen screen_;
};

TEST_F(TunnelAgentMenu, TheFirstClickStartsTheAgentTheSecondStopsIt) {
  oxatest::PortalSim sim(R"({"fast": [{"line": "dummy"}], "fast_end": "hold"})");
  ASSERT_TRUE(sim.started());
  std::string folder = app_.path() + "/config/Corvane/Lumaview";
  ASSERT_EQ(::system(("mkdir -p " + folder).c_str()), 0);
  lvtest::writeFile(folder + "/tls_trust.txt",
                    "127.0.0.1:" + std::to_string(sim.port()) + " pin " + sim.certificate().fingerprint() + "\n");
  lvtest::writeFile(app_.file("OxaAgent.ini.txt"),
                    "tunnelhost=" + sim.host() + "\ntunnelId=T-1\nfast=1\nlogFile=agent_log.txt\n");
  writeApp("version 105\ndimension 640 400\nbackground #2050A0\n");
  startApp({}, screen_.display);
  ASSERT_TRUE(waitRunning()) << logText();
  ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
  size_t windows = lumaviewWindows().size();

  ASSERT_TRUE(chooseOxaAgent());
  ASSERT_TRUE(e2e::waitForText(log(), "OXA: Starting OxaAgent succeed", 30)) << logText();
  EXPECT_EQ(sim.events("request").size(), 1u) << sim.recordText();
  // The message box is up; Return on it closes it.
  std::vector<std::string> now;
  for (int i = 0; i < 100 && (now = lumaviewWindows()).size() <= windows; ++i) usleep(100000);
  ASSERT_EQ(now.size(), windows + 1) << logText();
  ASSERT_TRUE(screen_.xdotool({"windowfocus", "--sync", now.back()}));
  ASSERT_TRUE(screen_.xdotool({"key", "Return"}));
  for (int i = 0; i < 100 && lumaviewWindows().size() > windows; ++i) usleep(100000);
  ASSERT_EQ(lumaviewWindows().size(), windows);

  ASSERT_TRUE(chooseOxaAgent());
  EXPECT_EQ(sim.waitFor("closed", 1).size(), 1u) << sim.recordText();
  EXPECT_TRUE(e2e::waitForText(app_.file("agent_log.txt"), "Tunnel shutdown!", 20))
      << lvtest::readFile(app_.file("agent_log.txt"));
  std::string text = stopApp();
  EXPECT_EQ(text.find("Failed to start OxaAgent"), std::string::npos) << text;
}

}  // namespace
