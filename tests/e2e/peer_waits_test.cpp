// The real program waits for no peer, on both HTTP engines: while the controller
// sends an event file at 100 bytes a second, while the file commander copies such a
// file, and while an audit server takes a batch and never answers, a live value goes
// on being shown and a web client's library calls (ReadContainer, LoadTEQ) are
// answered within a second; a page change in the middle loads the next page at once.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>

#include "demo_app.h"
#include "net/corva_sim.h"
#include "remote/web_client.h"
#include "screen_support.h"

namespace {

std::string startPage(const std::string& main) {
  return "<html><body>\n<applet code=\"pravon5.class\" width=\"1024\" height=\"768\">\n"
         "<param name=\"ProjectName\" value=\"Vodu\">\n<param name=\"Period\" value=\"500\">\n"
         "<param name=\"TargetTypeNr\" value=\"101\">\n"
         "<param name=\"MainTEQName\" value=\"" + main + "\">\n</applet></body></html>\n";
}

// The live value: Speed copied into CO:shown at each redraw (the log tells each write).
const char kLiveValue[] = R"(painter EventP 400 500 300 100
  action REPAINT 2 CO:shown PPO:Speed
end
)";

const char kHead[] = "version 105\ndimension 1024 768\nbackground #E8ECF0\n";

const char kEventList[] = R"(painter EventP 0 0 1 1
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
painter FileViewerP 20 220 984 174
  repaint 5 CO:AEL_EvtsList_INDCO.E
  repaint 12 STRING:1
  repaint 10 STRING:1
end
)";


class PeerWaits : public e2e::ProgramOnScreen, public ::testing::WithParamInterface<int> {
 protected:
  // The controller serves Start.html, Main.teq (`page`) and Other.teq.
  void start(const std::string& page, const std::string& variables) {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    lvtest::writeFile(pages_.file("Start.html"), startPage("Main.teq"));
    e2e::writeServedPage(pages_.path(), "Main.teq", kHead + page + kLiveValue);
    e2e::writeServedPage(pages_.path(), "Other.teq", std::string(kHead) + kLiveValue);
    sim_ = std::make_unique<nettest::CorvaSim>(variables + "Speed=5\n", std::vector<std::string>{"--pages", pages_.path()});
  }
  void launch() {
    port_ = webtest::freePort();
    const std::string url = "http://" + sim_->host() + "/Start.html";
    const std::string web = "  <httpd_enabled>1</httpd_enabled>\r\n  <http_port>" + std::to_string(port_) + "</http_port>\r\n";
    ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_, e2e::serverSettings(url, GetParam(), web)), 0);
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Main.teq", 60)) << logText();
  }
  // A library call of a web client: its HTTP status and the seconds it took.
  std::pair<int, double> libraryCall(const std::string& function, const std::string& name, const std::string& value = "") {
    const std::string third = value.empty() ? "" : "<n>Param_3</n><v>" + value + "</v>";
    const std::string out = lvtest::commandOutput("curl -s -o /dev/null -w '%{http_code} %{time_total}' --max-time 10 --data-binary "
                                "'<body><n>Param_0</n><v>" + function + "</v><n>Param_2</n><v>" + name +
                                "</v>" + third + "</body>' http://127.0.0.1:" + std::to_string(port_) + "/cgi-bin/LVLibService.cgi");
    int status = 0;
    double seconds = 99;
    std::sscanf(out.c_str(), "%d %lf", &status, &seconds);
    return {status, seconds};
  }
  // For `seconds`: each library call answered 200 within a second, and each new value
  // of Speed shown; the number of values shown.
  int keepsAnswering(int seconds) {
    int shown = 0;
    for (int i = 0; i < seconds; ++i) {
      const auto [status, took] = libraryCall("ReadContainer", "shown");
      EXPECT_EQ(status, 200) << "call " << i;
      EXPECT_LT(took, 1.0) << "call " << i;
      const std::string value = std::to_string(100 + i);
      sim_->control("set?Speed=" + value);
      if (e2e::waitForText(log(), "Write CO shown=\"" + value + "\"", 10)) ++shown;
    }
    return shown;
  }
  // A page change asked for by a web client: answered within a second, the next page
  // running soon after.
  void changesPage() {
    const auto [status, took] = libraryCall("LoadTEQ", "Other.teq");
    EXPECT_EQ(status, 200);
    EXPECT_LT(took, 1.0);
    EXPECT_TRUE(e2e::waitForText(log(), "Page running: Other.teq", 10)) << logText();
  }
  bool asked(const std::string& part, int seconds = 60) {
    return waitFor([&] { return sim_->control("requests").find(part) != std::string::npos; }, seconds);
  }

  lvtest::TempDir pages_;
  std::unique_ptr<nettest::CorvaSim> sim_;
  uint16_t port_ = 0;
};

TEST_P(PeerWaits, AnEventFileAtAHundredBytesASecond) {
  start(kEventList, "EvtListName=EVLOG\nNT-Alarm2,2,sta=1\nNT-Alarm2,2,sta,log=1\n");
  ASSERT_EQ(sim_->control("vodu?reset=1&list=EVLOG&number=2&ram=5&file=D2020230&events=1000&start=100"), "OK");
  sim_->option("file_rate", "100");
  launch();
  ASSERT_TRUE(waitFor([&] { return sim_->control("vodu_served").find("GET D2020230") != std::string::npos; }, 60))
      << sim_->control("vodu_served");
  EXPECT_EQ(keepsAnswering(6), 6) << logText();
  // The list's transfer is nobody's once the page is left: it ends at once.
  changesPage();
  EXPECT_TRUE(e2e::waitForText(log(), "no longer asked for (the view changed)", 5)) << logText();
  sim_->option("file_rate", "0");
}

TEST_P(PeerWaits, ACommanderCopyOfAFileAtAHundredBytesASecond) {
  const std::string local = app_.file("copies") + "/";
  const std::string page = "font \"Liberation Sans\" 1 16\ninterior-color #C8D0D8\noutline-color #000000\n"
                           "painter IButtonP 20 20 200 40 type=22\n"
                           "  action MOUSE_UP 2 CO:LV_HTTP_FT.local.path STRING:\"" + local + "\"\n"
                           "  action MOUSE_UP 2 CO:LV_HTTP_FT.remote.path STRING:\"/webpages/\"\n"
                           "  action MOUSE_UP 2 CO:LV_HTTP_FT.remote.selectionName STRING:\"slow.bin\"\n"
                           "  action MOUSE_UP 2 CO:LV_HTTP_FT.cmd STRING:LFTCMD_COPY_RL\n"
                           "  repaint 1 STRING:\"Copy\"\nend\n";
  start(page, "");
  std::string bytes;
  for (int i = 0; i < 1500; ++i) bytes += static_cast<char>('a' + i % 26);
  std::system(("mkdir -p '" + pages_.file("webpages") + "' '" + local + "'").c_str());
  lvtest::writeFile(pages_.file("webpages/slow.bin"), bytes);
  sim_->option("file_rate", "100");
  launch();
  ASSERT_TRUE(click(120, 40));
  ASSERT_TRUE(asked("slow.bin")) << sim_->control("requests");
  EXPECT_EQ(keepsAnswering(6), 6) << logText();
  // The copy still ends whole, a quarter of a minute on.
  EXPECT_TRUE(waitFor([&] { return lvtest::readFile(local + "slow.bin") == bytes; }, 60)) << logText();
  sim_->option("file_rate", "0");
}

// A copy under way is the program's transfer, the list's file the page's: the list is
// read at once, not after the copy's quarter of a minute.
TEST_P(PeerWaits, AnEventListIsReadWhileACommanderCopyRuns) {
  const std::string local = app_.file("copies") + "/";
  std::string list = kEventList;
  const std::string unset = "if CO:AEL_EvtsListNr_INDCO.E == STRING:\"\"";
  list.replace(list.find(unset), unset.size(), "if CO:listOn == STRING:\"1\"");
  const std::string page = list + "painter EventP 0 0 1 1\n"
                           "  action REPAINT 2 CO:LV_HTTP_FT.local.path STRING:\"" + local + "\" if CO:go == STRING:\"\"\n"
                           "  action REPAINT 2 CO:LV_HTTP_FT.remote.path STRING:\"/webpages/\" if CO:go == STRING:\"\"\n"
                           "  action REPAINT 2 CO:LV_HTTP_FT.remote.selectionName STRING:\"slow.bin\" if CO:go == STRING:\"\"\n"
                           "  action REPAINT 2 CO:LV_HTTP_FT.cmd STRING:LFTCMD_COPY_RL if CO:go == STRING:\"\"\n"
                           "  action REPAINT 2 CO:go STRING:1 if CO:go == STRING:\"\"\nend\n";
  start(page, "EvtListName=EVLOG\nNT-Alarm2,2,sta=1\nNT-Alarm2,2,sta,log=1\n");
  ASSERT_EQ(sim_->control("vodu?reset=1&list=EVLOG&number=2&ram=5&file=D2020230&events=50&start=100"), "OK");
  std::system(("mkdir -p '" + pages_.file("webpages") + "' '" + local + "'").c_str());
  const std::string bytes(1500, 'c');
  lvtest::writeFile(pages_.file("webpages/slow.bin"), bytes);
  sim_->option("file_rate", "100");
  launch();
  ASSERT_TRUE(asked("slow.bin")) << sim_->control("requests");
  ASSERT_EQ(libraryCall("WriteContainer", "listOn", "1").first, 200);
  ASSERT_TRUE(waitFor([&] { return sim_->control("vodu_served").find("GET D2020230") != std::string::npos; }, 60))
      << logText();
  EXPECT_FALSE(lvtest::fileExists(local + "slow.bin")) << "the list was read only once the copy had ended";
  EXPECT_TRUE(waitFor([&] { return lvtest::readFile(local + "slow.bin") == bytes; }, 60)) << logText();
  sim_->option("file_rate", "0");
}

TEST_P(PeerWaits, AnAuditServerThatNeverAnswersABatch) {
  nettest::CorvaSim audit;
  audit.option("srvinfo", "AUDITTRAIL=1");
  audit.option("audit_framing", "silent");
  audit.option("silence_s", "120");
  const std::string page = "painter EventP 0 0 1 1\n"
                           "  action REPAINT 2 CO:AuditTrail.Enabled STRING:4 if CO:AuditTrail.Enabled == STRING:\"\"\n"
                           "  action REPAINT 2 CO:AuditTrail.UpdateFrequency STRING:1 if CO:AuditTrail.UpdateFrequency == STRING:\"\"\n"
                           "  action REPAINT 2 CO:AuditTrail.ServerURL STRING:\"http://" + audit.host() +
                           "/collect\" if CO:AuditTrail.ServerURL == STRING:\"\"\nend\n";
  start(page, "");
  launch();
  ASSERT_TRUE(waitFor([&] { return audit.control("requests").find("POST /collect") != std::string::npos; }))
      << audit.control("requests") << logText();
  EXPECT_EQ(keepsAnswering(4), 4) << logText();
  // The page change is a record of its own, its batch waits behind the one unanswered.
  changesPage();
  EXPECT_EQ(keepsAnswering(4), 4) << logText();
}

// A busy controller's Retry-After is kept in both its spellings: a number past int32 is
// the longest wait (not the one second of its low bits), a date two minutes ahead is two
// minutes. Each page start asks for the list's file afresh.
TEST_P(PeerWaits, ABusyServersRetryAfterIsKept) {
  start(kEventList, "EvtListName=EVLOG\nNT-Alarm2,2,sta=1\nNT-Alarm2,2,sta,log=1\n");
  ASSERT_EQ(sim_->control("vodu?reset=1&list=EVLOG&number=2&ram=5&file=D2020230&events=50&start=100"), "OK");
  const auto busyFor = [&](const std::string& retryAfter) {
    ASSERT_EQ(sim_->control("vodu?count=1&fault=503:" + retryAfter), "OK");
  };
  // The wait the log tells for the latest busy answer.
  const auto waitTold = [&](int answers) {
    const std::string marker = "asked again in ";
    std::string text;
    waitFor([&] {
      text = lvtest::readFile(log());
      int n = 0;
      for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) ++n;
      return n >= answers;
    });
    const size_t at = text.rfind(marker);
    return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + marker.size());
  };
  busyFor("4294967297");
  launch();
  EXPECT_EQ(waitTold(1), 600) << logText();

  char date[64];
  const time_t ahead = time(nullptr) + 120;
  std::strftime(date, sizeof date, "%a,%%20%d%%20%b%%20%Y%%20%H:%M:%S%%20GMT", std::gmtime(&ahead));
  busyFor(date);
  changesPage();
  const auto [status, took] = libraryCall("LoadTEQ", "Main.teq");
  ASSERT_EQ(status, 200);
  const int told = waitTold(2);
  EXPECT_GT(told, 60) << logText();  // not the 5 s of a value not understood
  EXPECT_LE(told, 120) << logText();
}

INSTANTIATE_TEST_SUITE_P(Engines, PeerWaits, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "OwnEngine" : "Libcurl");
                         });

}  // namespace
