// A page of a VODU controller (target type 101, server letter 'e') served by the
// controller simulator and shown by the real program with default settings on a
// virtual X screen: a numbered alarm history and an alarm event list match their
// references, and the event list again after a click on "Page down". A day file
// with a line a power loss cut short shows every event around that line. Today's
// file that grows while its newest page is shown is still paged down to its end; a
// trend's clear beside the list and RAM reloads over a long run lose no event. An
// event the controller writes in two parts is shown once, and a day file made at
// midnight and still empty leaves yesterday's events shown, on both HTTP engines.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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
    e2e::writeServedPage(pages_.path(), "Vodu.teq", page());
    sim_ = std::make_unique<nettest::CorvaSim>(
        "AlarmListName=PLANT\nEvtListName=EVLOG\nNT-Alarm2,2,sta=1\nNT-Alarm2,2,sta,log=1\nNT-Alarm2,5,sta=7\n",
        std::vector<std::string>{"--pages", pages_.path()});
    ASSERT_EQ(sim_->control("vodu?reset=1&list=EVLOG&number=2&" + events()), "OK");
    for (const std::string& more : moreEvents()) ASSERT_EQ(sim_->control("vodu?" + more), "OK");
    ASSERT_EQ(sim_->control("vodu?list=PLANT&number=5&numbered=5&rows=40"), "OK");
    const std::string url = "http://" + sim_->host() + "/Start.html";
    ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_, e2e::serverSettings(url, engine(), settings())), 0);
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

  // The controller's event log (the simulator's settings), and more files of it.
  virtual std::string events() { return "ram=25"; }
  virtual std::vector<std::string> moreEvents() { return {}; }
  virtual const char* page() const { return kPage; }
  // The HTTP engine: 0 our own, 3 the library's.
  virtual int engine() const { return 3; }
  // More settings of the program.
  virtual std::string settings() const { return ""; }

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

// Today's file holds 1,000 events (51 to 1050) and yesterday's 50 (1 to 50); RAM
// holds event 2001. The list fills most of the page, about 40 rows.
class VoduEventFileGrowing : public VoduLists, public ::testing::WithParamInterface<int> {
 protected:
  int engine() const override { return GetParam(); }
  std::string events() override {
    return "ramtext=2001;1;11;5F3B8000;x;1;1&file=D2020230&events=1000&start=51";
  }
  std::vector<std::string> moreEvents() override { return {"file=D2020229&events=50&start=1&base=5F38C980"}; }
  const char* page() const override { return kTallPage; }
  static constexpr const char* kTallPage = R"(version 105
dimension 1024 768
background #E8ECF0

painter EventP 0 0 1 1
  action REPAINT 2 CO:AEL_EvtsListNr_INDCO.E STRING:EvtListName if CO:AEL_EvtsListNr_INDCO.E == STRING:""
  action REPAINT 2 CO:AEL_SelEvtsAct_INDCO.E STRING:0 if CO:AEL_SelEvtsAct_INDCO.E == STRING:""
  action REPAINT 2 CO:AEL_AlrIDFilter_INDCO.E STRING:-1 if CO:AEL_AlrIDFilter_INDCO.E == STRING:""
end

font "Liberation Sans" 0 14
interior on
outline on
interior-color #FFFFFF
outline-color #202020
line-width 1
painter FileViewerP 20 20 984 660
  repaint 5 CO:AEL_EvtsList_INDCO.E
  repaint 12 STRING:1
  repaint 10 STRING:1
end

font "Liberation Sans" 1 16
interior-color #C8D0D8
outline-color #000000
painter IButtonP 20 700 200 40 type=22
  action MOUSE_UP 2 CO:AEL_SelEvtsAct_INDCO.E STRING:PGDN
  repaint 1 STRING:"Page down"
end
)";

  // The requests of event files the simulator served ("GET D2020230 bytes=-10240").
  std::vector<std::string> served() {
    std::vector<std::string> out;
    const std::string text = sim_->control("vodu_served");
    for (size_t pos = 0; pos < text.size();) {
      const size_t end = std::min(text.find('\n', pos), text.size());
      out.push_back(text.substr(pos, end - pos));
      pos = end + 1;
    }
    return out;
  }
  bool wasServed(const std::string& start) {
    const std::vector<std::string> s = served();
    return std::any_of(s.begin(), s.end(), [&](const std::string& r) { return r.rfind(start, 0) == 0; });
  }
  std::string servedText() {
    std::string text;
    for (const std::string& r : served()) text += r + "\n";
    return text;
  }
  // The list's part of the screen as it is now.
  QImage listShown() {
    return e2e::captureScreen(screen_, app_.file("list.png")).copy(20, 20, 984, 660);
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
    for (const auto& [key, value] : link()) sim_->option(key, value);
    const std::string url = "http://" + sim_->host() + "/Start.html";
    ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_, e2e::serverSettings(url, GetParam())), 0);
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Vodu.teq", 60)) << logText();
  }
  void TearDown() override {
    if (sim_ != nullptr) {
      sim_->option("file_rate", "0");
      sim_->option("file_stall", "-1");
    }
    e2e::ProgramOnScreen::TearDown();
  }
  // The simulator's options for the link the event files come over.
  virtual std::vector<std::pair<const char*, const char*>> link() const { return {{"file_rate", "100"}}; }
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
class VoduStalledEventFile : public VoduSlowEventFile {
 protected:
  std::vector<std::pair<const char*, const char*>> link() const override {
    return {{"trickle_s", "120"}, {"file_stall", "200"}};
  }
};

TEST_P(VoduStalledEventFile, APeerThatStopsSendingFailsWithALine) {
  ASSERT_TRUE(fileAsked(60)) << sim_->control("vodu_served");
  EXPECT_TRUE(e2e::waitForText(log(), "No reply byte within", 90)) << logText();
  sim_->control("set?Speed=79");
  EXPECT_TRUE(e2e::waitForText(log(), "Write CO shown=\"79\"", 25)) << logText();
}

INSTANTIATE_TEST_SUITE_P(Engines, VoduStalledEventFile, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "OwnEngine" : "Libcurl");
                         });

INSTANTIATE_TEST_SUITE_P(Engines, VoduSlowEventFile, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "OwnEngine" : "Libcurl");
                         });

// The controller writes one event while the operator looks at the newest page: the
// new event is read, and paging down still reaches every older event of today's file
// (its range from byte 0) and then yesterday's file.
TEST_P(VoduEventFileGrowing, PagingDownAfterANewEventReachesEveryOlderEvent) {
  ASSERT_TRUE(requested("2&ram&log")) << requestsText();
  ASSERT_TRUE(waitFor([&] { return wasServed("GET D2020230 bytes=-10240"); })) << servedText();
  ASSERT_TRUE(waitFor([&] { return !listShown().isNull(); }));
  // Event 1051 at the end of today's file, and the log counter moves.
  ASSERT_EQ(sim_->control("vodu?file=D2020230&events=1001&start=51"), "OK");
  ASSERT_EQ(sim_->control("set?NT-Alarm2,2,sta,log=2"), "OK");
  ASSERT_TRUE(waitFor([&] { return wasServed("HEAD D2020230"); })) << servedText() << logText();
  const auto newLinesRead = [&] {
    const std::vector<std::string> s = served();
    return std::any_of(s.begin(), s.end(), [](const std::string& r) {
      return r.rfind("GET D2020230 bytes=", 0) == 0 && r.find("bytes=-") == std::string::npos &&
             r.find("bytes=0-") == std::string::npos;
    });
  };
  ASSERT_TRUE(waitFor(newLinesRead)) << servedText();
  const auto reachedTheEnd = [&] { return wasServed("GET D2020230 bytes=0-") && wasServed("GET D2020229"); };
  // Page down, each time once the list shows another page, until both files were
  // read to their start (about 27 pages), or the list no longer moves.
  for (int press = 0; press < 60 && !reachedTheEnd(); ++press) {
    const QImage before = listShown();
    ASSERT_TRUE(click(120, 720));
    ASSERT_TRUE(waitFor([&] { return reachedTheEnd() || e2e::differingShare(before, listShown(), 8) > 0; }, 20))
        << "the list did not move after " << press << " presses\n"
        << servedText();
  }
  EXPECT_TRUE(reachedTheEnd()) << servedText();
}

INSTANTIATE_TEST_SUITE_P(Engines, VoduEventFileGrowing, ::testing::Values(0, 3),
                         [](const auto& info) { return std::string(info.param == 0 ? "Own" : "Library"); });

// RAM events 1 and 2 and today's file of 100 events (101 to 200), on either HTTP
// engine. The page copies the list's rows and its busy mark into variables of its
// own at each redraw, whose writes the program logs.
class VoduEventFileAsWritten : public VoduLists, public ::testing::WithParamInterface<int> {
 protected:
  int engine() const override { return GetParam(); }
  std::string events() override { return "ram=2&base=5F3B8000"; }
  std::vector<std::string> moreEvents() override { return {"file=D2020230&events=100&start=101"}; }
  // The page of both lists and "Page down"; its list rows and busy mark copied.
  const char* page() const override {
    static const std::string page = std::string(kPage) +
                                    "\npainter EventP 0 0 1 1\n"
                                    "  action REPAINT 2 CO:listShown CO:AEL_EvtsList_INDCO.E\n"
                                    "  action REPAINT 2 CO:busyShown CO:AEL_LoadingBusy_INDCO.E\nend\n";
    return page.c_str();
  }
  // The value last written to a page variable, as the log shows it.
  std::string lastWritten(const std::string& name) {
    const std::string text = lvtest::readFile(log());
    const std::string lead = " Write CO " + name + "=\"";
    const size_t at = text.rfind(lead);
    if (at == std::string::npos) return "";
    const size_t from = at + lead.size();
    return text.substr(from, text.find('"', from) - from);
  }
  // The event numbers of the list's rows, from the top (each row begins with its
  // colour markup and a TAB).
  std::vector<int> rows() {
    std::vector<int> out;
    const std::string text = lastWritten("listShown");
    for (size_t at = text.find("#sbc;"); at != std::string::npos; at = text.find("#sbc;", at + 1)) {
      const size_t tab = text.find('\t', at);
      if (tab != std::string::npos) out.push_back(std::atoi(text.c_str() + tab + 1));
    }
    return out;
  }
  std::string rowsText() {
    std::string text;
    for (int n : rows()) text += std::to_string(n) + " ";
    return text;
  }
  // The list shows `top` at its top.
  bool showsAtTop(const std::vector<int>& top) {
    const std::vector<int> shown = rows();
    return shown.size() >= top.size() && std::equal(top.begin(), top.end(), shown.begin());
  }
  // The controller's log counter moves.
  void logCounter(int n) { ASSERT_EQ(sim_->control("set?NT-Alarm2,2,sta,log=" + std::to_string(n)), "OK"); }
  int fileReads() {
    int n = 0;
    const std::string served = sim_->control("vodu_served");
    for (size_t at = served.find("GET D2020230"); at != std::string::npos; at = served.find("GET D2020230", at + 1)) ++n;
    return n;
  }
};

// The controller writes event 201 while the panel reads today's new lines: the read
// catches its first 12 bytes, the rest comes with the next growth. The event is shown
// once, at the top of the file's events.
TEST_P(VoduEventFileAsWritten, AnEventWrittenInTwoPartsIsShownOnce) {
  ASSERT_TRUE(waitFor([&] { return showsAtTop({2, 1, 200, 199}); }, 60)) << rowsText() << logText();
  ASSERT_EQ(sim_->control("vodu?file=D2020230&events=101&start=101&part=12"), "OK");
  const int reads = fileReads();
  logCounter(2);
  ASSERT_TRUE(waitFor([&] { return fileReads() > reads; })) << sim_->control("vodu_served");
  ASSERT_EQ(sim_->control("vodu?file=D2020230&events=101&start=101"), "OK");
  logCounter(3);
  EXPECT_TRUE(waitFor([&] { return showsAtTop({2, 1, 201, 200, 199}); }))
      << rowsText() << "\n" << sim_->control("vodu_served");
  const std::vector<int> shown = rows();
  EXPECT_EQ(std::count(shown.begin(), shown.end(), 201), 1) << rowsText();
}

// The controller's clock passes midnight: the day's new file with event 201 is shown
// on the newest page, without an operator's command and whatever the RAM events do.
// Its clock is then set back an hour: event 202 goes into yesterday's file and is
// shown there, in the order the controller wrote the files.
TEST_P(VoduEventFileAsWritten, ADayChangeAndAClockSetBackShowTheirEvents) {
  ASSERT_TRUE(waitFor([&] { return showsAtTop({2, 1, 200, 199}); }, 60)) << rowsText() << logText();
  ASSERT_EQ(sim_->control("vodu?file=D2020231&events=1&start=201&base=5F3B6C80"), "OK");
  logCounter(2);
  EXPECT_TRUE(waitFor([&] { return showsAtTop({2, 1, 201, 200}); })) << rowsText();
  ASSERT_EQ(sim_->control("vodu?file=D2020230&events=100&start=101&insert=100&text=202;1;12;5F3B6000;x;2;2%5Cn"),
            "OK");
  logCounter(3);
  EXPECT_TRUE(waitFor([&] { return showsAtTop({2, 1, 201, 202, 200}); })) << rowsText() << "\n"
                                                                          << sim_->control("vodu_served");
}

// A quiet plant after midnight: the day's file is made empty, its first event is
// written in two parts, then a second event. Each event is shown once when its line
// has ended.
TEST_P(VoduEventFileAsWritten, TheDaysFirstEventsAreShownOnceEach) {
  ASSERT_TRUE(waitFor([&] { return showsAtTop({2, 1, 200, 199}); }, 60)) << rowsText() << logText();
  const std::vector<std::pair<const char*, std::vector<int>>> steps = {
      {"events=0", {2, 1, 200, 199}},
      {"events=1&part=7", {2, 1, 200, 199}},
      {"events=1", {2, 1, 201, 200, 199}},
      {"events=2", {2, 1, 202, 201, 200, 199}},
  };
  int counter = 2;
  for (const auto& [file, top] : steps) {
    SCOPED_TRACE(file);
    const int reads = static_cast<int>(sim_->control("vodu_served").size());
    ASSERT_EQ(sim_->control(std::string("vodu?file=D2020231&start=201&base=5F3B6C80&") + file), "OK");
    logCounter(counter++);
    // The file is asked for, and then what it holds shown.
    ASSERT_TRUE(waitFor([&] { return sim_->control("vodu_served").find("D2020231", reads) != std::string::npos; }))
        << sim_->control("vodu_served");
    EXPECT_TRUE(waitFor([&] { return showsAtTop(top) && lastWritten("busyShown") == "0"; }))
        << rowsText() << "\n" << sim_->control("vodu_served");
  }
}

// Today's file (D2020231) is listed and empty: its last bytes are refused (416) and
// its HEAD says 0 bytes.
class VoduEmptyDayFile : public VoduEventFileAsWritten {
 protected:
  std::vector<std::string> moreEvents() override {
    return {"file=D2020230&events=100&start=101", "file=D2020231&events=0"};
  }
};

// The newest page shows the RAM events and then yesterday's, with no busy mark; the
// day's first event comes at the top of the files' events when it is written; "Page
// down" shows the rows below.
TEST_P(VoduEmptyDayFile, YesterdaysEventsAreShown) {
  ASSERT_TRUE(waitFor([&] { return showsAtTop({2, 1, 200, 199}); }, 60)) << rowsText() << logText();
  EXPECT_TRUE(waitFor([&] { return lastWritten("busyShown") == "0"; }))
      << lastWritten("busyShown") << "\n" << sim_->control("vodu_served");
  ASSERT_EQ(sim_->control("vodu?file=D2020231&events=1&start=201&base=5F3B6C80"), "OK");
  logCounter(2);
  ASSERT_TRUE(waitFor([&] { return showsAtTop({2, 1, 201, 200, 199}); })) << rowsText() << "\n"
                                                                          << sim_->control("vodu_served");
  const std::vector<int> first = rows();
  ASSERT_TRUE(click(120, 440));  // Page down
  EXPECT_TRUE(waitFor([&] { return showsAtTop({first.back() - 1, first.back() - 2}); })) << rowsText();
  EXPECT_TRUE(waitFor([&] { return lastWritten("busyShown") == "0"; }));
}

INSTANTIATE_TEST_SUITE_P(Engines, VoduEventFileAsWritten, ::testing::Values(0, 3),
                         [](const auto& info) { return std::string(info.param == 0 ? "Own" : "Library"); });
INSTANTIATE_TEST_SUITE_P(Engines, VoduEmptyDayFile, ::testing::Values(0, 3),
                         [](const auto& info) { return std::string(info.param == 0 ? "Own" : "Library"); });

// RAM events 1 to 5 and today's file of 100 events (101 to 200), the list beside an
// offline trend of the controller, whose points share heap 3 with the events.
class VoduEventListBesideATrend : public VoduLists {
 protected:
  std::string events() override { return "ram=5&base=5F3B8000&file=D2020230&events=100&start=101"; }
  const char* page() const override { return kTrendPage; }
  static constexpr const char* kTrendPage = R"(version 105
dimension 1024 768
background #E8ECF0

painter EventP 0 0 1 1
  action REPAINT 2 CO:AEL_EvtsListNr_INDCO.E STRING:EvtListName if CO:AEL_EvtsListNr_INDCO.E == STRING:""
  action REPAINT 2 CO:AEL_SelEvtsAct_INDCO.E STRING:0 if CO:AEL_SelEvtsAct_INDCO.E == STRING:""
  action REPAINT 2 CO:AEL_AlrIDFilter_INDCO.E STRING:-1 if CO:AEL_AlrIDFilter_INDCO.E == STRING:""
  action REPAINT 2 CO:@MACROOFTAvailableTrends.1 STRING:"1\x090\x09100\x09#C00000\n" if CO:@MACROOFTAvailableTrends.1 == STRING:""
  action REPAINT 2 CO:@MACROOFTActiveTrends.1 STRING:"1\x090\x09100\x09#C00000\n" if CO:@MACROOFTActiveTrends.1 == STRING:""
end

font "Liberation Sans" 0 14
interior on
outline on
interior-color #FFFFFF
outline-color #202020
line-width 1
painter FileViewerP 20 20 984 400
  repaint 5 CO:AEL_EvtsList_INDCO.E
  repaint 12 STRING:1
  repaint 10 STRING:1
end
painter IGraphicP 20 440 640 300
  repaint 5 CO:@MACROOFTActiveTrends.1
end

font "Liberation Sans" 1 16
interior-color #C8D0D8
outline-color #000000
painter IButtonP 700 460 200 40 type=22
  action MOUSE_UP 2 CO:AEL_SelEvtsAct_INDCO.E STRING:PGDN
  repaint 1 STRING:"Page down"
end
painter IButtonP 700 520 200 40 type=22
  action MOUSE_UP 2 CO:@MACROOFTAvailableTrendsAction.1 STRING:CLEARLOGS
  repaint 1 STRING:"Clear logs"
end
)";
  QImage listShown() { return e2e::captureScreen(screen_, app_.file("list.png")).copy(20, 20, 984, 400); }
  int ramLoads() {
    int n = 0;
    for (const std::string& q : sim_->requests()) n += q.find("2&ram&log") != std::string::npos ? 1 : 0;
    return n;
  }
};

// The trend's "clear logs" empties heap 3 under the list; a new RAM event then takes
// records there. The list reads its events again: its last page (the fifth of 23
// rows) shows the file's oldest events, 114 to 101, none of the RAM events and no
// stale row.
TEST_F(VoduEventListBesideATrend, ATrendsClearLeavesTheListWhole) {
  ASSERT_TRUE(requested("2&ram&log")) << requestsText();
  ASSERT_TRUE(requested("D2020230")) << requestsText();
  ASSERT_TRUE(waitFor([&] { return !listShown().isNull(); }));
  const auto heap3Clears = [&] {
    const std::string text = lvtest::readFile(log());
    int n = 0;
    for (size_t at = text.find("Clear Heap 3"); at != std::string::npos; at = text.find("Clear Heap 3", at + 1)) ++n;
    return n;
  };
  // The controller logs event 6; the trend is cleared; then the RAM counter moves.
  ASSERT_EQ(sim_->control("vodu?ram=6&base=5F3B8000"), "OK");
  const int clearsBefore = heap3Clears();
  ASSERT_TRUE(click(800, 540));  // Clear logs
  ASSERT_TRUE(waitFor([&] { return heap3Clears() > clearsBefore; })) << logText();
  const int loadsBefore = ramLoads();
  ASSERT_EQ(sim_->control("set?NT-Alarm2,2,sta=2"), "OK");
  ASSERT_TRUE(waitFor([&] { return ramLoads() > loadsBefore; })) << requestsText();
  for (int press = 0; press < 4; ++press) {
    const QImage before = listShown();
    ASSERT_TRUE(click(800, 480));  // Page down
    ASSERT_TRUE(waitFor([&] { return e2e::differingShare(before, listShown(), 8) > 0; }, 20))
        << "the list did not move after " << press << " presses\n"
        << requestsText();
  }
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/vodu_events_after_trend_clear.png", app_.path(),
                                 "vodu_events_after_trend_clear_actual", {.channel = 8, .share = 0.002}, 30,
                                 QRect(20, 20, 984, 400)));
}

// 50 RAM events and a heap 3 of 48 KB, in which about 15 reloads of them would not
// fit one after the other.
class VoduRamEventsLongRun : public VoduLists {
 protected:
  std::string events() override { return "ram=50"; }
  std::string settings() const override { return "  <mem_heap3_kb>48</mem_heap3_kb>\r\n"; }
  int ramLoads() {
    int n = 0;
    for (const std::string& q : sim_->requests()) n += q.find("2&ram&log") != std::string::npos ? 1 : 0;
    return n;
  }
};

// The controller's RAM counter moves 40 times, as over hours of a running panel: each
// reload takes again what the one before took, heap 3 never fills, and no reload fails.
TEST_F(VoduRamEventsLongRun, RamReloadsNeverUseUpHeap3) {
  ASSERT_TRUE(requested("2&ram&log")) << requestsText();
  for (int counter = 2; counter < 42; ++counter) {
    const int loads = ramLoads();
    ASSERT_EQ(sim_->control("vodu?ram=" + std::to_string(50 - counter % 7) + "&base=" +
                            (counter % 2 == 0 ? "5F3A1B00" : "5F3B8000")),
              "OK");
    ASSERT_EQ(sim_->control("set?NT-Alarm2,2,sta=" + std::to_string(counter)), "OK");
    ASSERT_TRUE(waitFor([&] { return ramLoads() > loads; })) << requestsText();
  }
  // One more, of 37 events: it is read whole.
  ASSERT_EQ(sim_->control("vodu?ram=37"), "OK");
  ASSERT_EQ(sim_->control("set?NT-Alarm2,2,sta=42"), "OK");
  ASSERT_TRUE(waitFor([&] { return lvtest::readFile(log()).find(" Nr. of lines: 37") != std::string::npos; }))
      << logText();
  EXPECT_EQ(logText().find("Failed to parse alarm data"), std::string::npos) << logText();
  EXPECT_EQ(logText().find("Out of memory in heap 3"), std::string::npos) << logText();
}

}  // namespace
