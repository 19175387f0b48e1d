// A page of a VODU controller (target type 101, server letter 'e') served by the
// controller simulator and shown by the real program with default settings on a
// virtual X screen: a numbered alarm history and an alarm event list match their
// references, and the event list again after a click on "Page down". A day file
// with a line a power loss cut short shows every event around that line.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "demo_app.h"
#include "net/corva_sim.h"
#include "screen_support.h"

namespace {

const char kStart[] =
    "<html><body>\n<applet code=\"pravon5.class\" width=\"1024\" height=\"768\">\n"
    "<param name=\"ProjectName\" value=\"Vodu\">\n<param name=\"Period\" value=\"500\">\n"
    "<param name=\"TargetTypeNr\" value=\"101\">\n"
    "<param name=\"MainTEQName\" value=\"Vodu.teq\">\n</applet></body></html>\n";

const char kPage[] = R"(version 105
dimension 1024 768
background #E8ECF0

painter EventP 0 0 1 1
  action REPAINT 2 CO:@MACROALRHISONAlarmsListNr.V STRING:AlarmListName if CO:@MACROALRHISONAlarmsListNr.V == STRING:""
  action REPAINT 2 CO:@MACROALRHISONVersion.V STRING:2 if CO:@MACROALRHISONVersion.V == STRING:""
  action REPAINT 2 CO:@MACROALRHISONStateNoStateColor.V STRING:"255,255,255" if CO:@MACROALRHISONStateNoStateColor.V == STRING:""
  action REPAINT 2 CO:@MACROALRHISONStateOnAckedColor.V STRING:"255,225,225" if CO:@MACROALRHISONStateOnAckedColor.V == STRING:""
  action REPAINT 2 CO:@MACROALRHISONStateOffAckedColor.V STRING:"210,240,210" if CO:@MACROALRHISONStateOffAckedColor.V == STRING:""
  action REPAINT 2 CO:@MACROALRHISONStateOnNackedColor.V STRING:"255,200,200" if CO:@MACROALRHISONStateOnNackedColor.V == STRING:""
  action REPAINT 2 CO:@MACROALRHISONStateOffNackedColor.V STRING:"255,240,180" if CO:@MACROALRHISONStateOffNackedColor.V == STRING:""
  action REPAINT 2 CO:AEL_EvtsListNr_INDCO.E STRING:EvtListName if CO:AEL_EvtsListNr_INDCO.E == STRING:""
  action REPAINT 2 CO:AEL_SelEvtsAct_INDCO.E STRING:0 if CO:AEL_SelEvtsAct_INDCO.E == STRING:""
  action REPAINT 2 CO:AEL_StateColor[0]_INDCO.E STRING:"210,240,210" if CO:AEL_StateColor[0]_INDCO.E == STRING:""
  action REPAINT 2 CO:AEL_StateColor[1]_INDCO.E STRING:"255,200,200" if CO:AEL_StateColor[1]_INDCO.E == STRING:""
  action REPAINT 2 CO:AEL_StateColor[2]_INDCO.E STRING:"255,240,180" if CO:AEL_StateColor[2]_INDCO.E == STRING:""
  action REPAINT 2 CO:AEL_AlrIDFilter_INDCO.E STRING:-1 if CO:AEL_AlrIDFilter_INDCO.E == STRING:""
end

font "Liberation Sans" 0 14
interior on
outline on
interior-color #FFFFFF
outline-color #202020
line-width 1
painter FileViewerP 20 20 984 174
  repaint 5 CO:@MACROALRHISONAlarmsList.V
  repaint 12 STRING:1
  repaint 10 STRING:1
end
painter FileViewerP 20 220 984 174
  repaint 5 CO:AEL_EvtsList_INDCO.E
  repaint 12 STRING:1
  repaint 10 STRING:1
end

font "Liberation Sans" 1 16
interior-color #C8D0D8
outline-color #000000
painter IButtonP 20 420 200 40 type=22
  action MOUSE_UP 2 CO:AEL_SelEvtsAct_INDCO.E STRING:PGDN
  repaint 1 STRING:"Page down"
end
)";

class VoduLists : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    lvtest::writeFile(pages_.file("Start.html"), kStart);
    e2e::writeServedPage(pages_.path(), "Vodu.teq", kPage);
    sim_ = std::make_unique<nettest::CorvaSim>(
        "AlarmListName=PLANT\nEvtListName=EVLOG\nNT-Alarm2,2,sta=1\nNT-Alarm2,2,sta,log=1\nNT-Alarm2,5,sta=7\n",
        std::vector<std::string>{"--pages", pages_.path()});
    ASSERT_EQ(sim_->control("vodu?reset=1&list=EVLOG&number=2&" + events()), "OK");
    ASSERT_EQ(sim_->control("vodu?list=PLANT&number=5&numbered=5&rows=40"), "OK");
    const std::string url = "http://" + sim_->host() + "/Start.html";
    ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_, e2e::serverSettings(url, 3)), 0);
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Vodu.teq", 60)) << logText();
    ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
    ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  }
  bool requested(const std::string& part, int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
      const std::vector<std::string> r = sim_->requests();
      if (std::any_of(r.begin(), r.end(), [&](const std::string& q) { return q.find(part) != std::string::npos; }))
        return true;
      usleep(50000);
    }
    return false;
  }
  ::testing::AssertionResult shows(const std::string& reference) {
    return e2e::screenMatches(screen_, "tests/data/e2e/" + reference + ".png", app_.path(), reference + "_actual",
                              {.channel = 8, .share = 0.002});
  }
  std::string requestsText() {
    std::string text;
    for (const std::string& r : sim_->requests()) text += r + "\n";
    return text;
  }

  // The controller's event log (the simulator's settings).
  virtual std::string events() { return "ram=25"; }

  lvtest::TempDir pages_;
  std::unique_ptr<nettest::CorvaSim> sim_;
};

// Yesterday's file holds 30 events and, before its last five, a line cut short as a
// power loss leaves it; today's RAM holds event 2001.
class VoduEventFileWithACutLine : public VoduLists {
 protected:
  std::string events() override {
    return "ramtext=2001;1;11;5F3B8000;x;1;1&file=D2020230&events=30&insert=25&text=26;1;11;5F3A%5Cn";
  }
};

TEST_F(VoduLists, ANumberedListAndAnEventListAndPageDown) {
  ASSERT_TRUE(requested("5&lbk&his&0,10,0,0,0,0,0")) << requestsText();
  ASSERT_TRUE(requested("2&ram&log")) << requestsText();
  EXPECT_TRUE(shows("vodu_lists"));
  ASSERT_TRUE(click(120, 440));  // Page down
  EXPECT_TRUE(shows("vodu_lists_page2"));
}

// The event list runs from the RAM event on through the file's newest events, those
// behind the cut line included: 2001, then 30 down to 22.
TEST_F(VoduEventFileWithACutLine, ShowsTheEventsBehindTheCutLine) {
  ASSERT_TRUE(requested("2&ram&log")) << requestsText();
  ASSERT_TRUE(requested("D2020230")) << requestsText();
  EXPECT_TRUE(shows("vodu_events_cut_line"));
}

// The event list beside a live value (Speed, copied into CO:shown at each redraw)
// while the controller sends its event file at 100 bytes a second, as a busy
// controller or a slow remote link does: the file takes minutes, and the page's
// value goes on being read and shown meanwhile.
const char kLivePage[] = R"(version 105
dimension 1024 768
background #E8ECF0

painter EventP 0 0 1 1
  action REPAINT 2 CO:AEL_EvtsListNr_INDCO.E STRING:EvtListName if CO:AEL_EvtsListNr_INDCO.E == STRING:""
  action REPAINT 2 CO:AEL_SelEvtsAct_INDCO.E STRING:0 if CO:AEL_SelEvtsAct_INDCO.E == STRING:""
  action REPAINT 2 CO:AEL_AlrIDFilter_INDCO.E STRING:-1 if CO:AEL_AlrIDFilter_INDCO.E == STRING:""
end
painter EventP 400 500 300 100
  action REPAINT 2 CO:shown PPO:Speed
end

font "Liberation Sans" 0 14
interior on
outline on
interior-color #FFFFFF
outline-color #202020
line-width 1
painter FileViewerP 20 220 984 174
  repaint 5 CO:AEL_EvtsList_INDCO.E
  repaint 12 STRING:1
  repaint 10 STRING:1
end
)";

class VoduSlowEventFile : public e2e::ProgramOnScreen, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    lvtest::writeFile(pages_.file("Start.html"), kStart);
    e2e::writeServedPage(pages_.path(), "Vodu.teq", kLivePage);
    sim_ = std::make_unique<nettest::CorvaSim>("EvtListName=EVLOG\nNT-Alarm2,2,sta=1\nNT-Alarm2,2,sta,log=1\nSpeed=5\n",
                                               std::vector<std::string>{"--pages", pages_.path()});
    ASSERT_EQ(sim_->control("vodu?reset=1&list=EVLOG&number=2&ram=5&file=D2020230&events=1000&start=100"), "OK");
    sim_->option("file_rate", "100");
    const std::string url = "http://" + sim_->host() + "/Start.html";
    ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_, e2e::serverSettings(url, GetParam())), 0);
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Vodu.teq", 60)) << logText();
  }
  void TearDown() override {
    if (sim_ != nullptr) sim_->option("file_rate", "0");
    e2e::ProgramOnScreen::TearDown();
  }
  bool fileAsked(int seconds) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (sim_->control("vodu_served").find("GET D2020230") != std::string::npos) return true;
      usleep(50000);
    }
    return false;
  }
  int requestCount() const { return static_cast<int>(sim_->requests().size()); }

  lvtest::TempDir pages_;
  std::unique_ptr<nettest::CorvaSim> sim_;
};

TEST_P(VoduSlowEventFile, ThePagesValuesGoOnWhileTheFileComes) {
  ASSERT_TRUE(fileAsked(60)) << sim_->control("vodu_served");
  // A changed value reaches the page while the file is still on its way (100 bytes a
  // second: its first range alone takes more than a minute and a half).
  sim_->control("set?Speed=77");
  EXPECT_TRUE(e2e::waitForText(log(), "Write CO shown=\"77\"", 25)) << logText();
  // The controller is read on, period after period, while the transfer goes on.
  const int before = requestCount();
  bool readOn = false;
  for (int i = 0; i < 25 * 20 && !readOn; ++i) {
    readOn = requestCount() - before >= 8;
    usleep(50000);
  }
  EXPECT_TRUE(readOn) << sim_->control("requests");
  EXPECT_EQ(sim_->control("vodu_served").find("GET D2020230", sim_->control("vodu_served").find("GET D2020230") + 1),
            std::string::npos)
      << "the file is asked for once while it comes: " << sim_->control("vodu_served");
}

// A controller that stops sending after the head of the file's reply: the transfer
// fails with a line after the receive time-out, the values go on meanwhile.
TEST_P(VoduSlowEventFile, APeerThatStopsSendingFailsWithALine) {
  ASSERT_TRUE(fileAsked(60)) << sim_->control("vodu_served");
  sim_->option("trickle_s", "120");
  sim_->option("file_rate", "0");
  sim_->option("file_stall", "100");
  // The next ask of the file (after the slow one is given up) meets the silent peer.
  EXPECT_TRUE(e2e::waitForText(log(), "No reply byte within", 150)) << logText();
  sim_->control("set?Speed=79");
  EXPECT_TRUE(e2e::waitForText(log(), "Write CO shown=\"79\"", 25)) << logText();
  sim_->option("file_stall", "-1");
}

INSTANTIATE_TEST_SUITE_P(Engines, VoduSlowEventFile, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "OwnEngine" : "Libcurl");
                         });

}  // namespace
