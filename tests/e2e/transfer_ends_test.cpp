// The real program's transfers end when they are whole, when their peer fails, or
// when their owner ends them, never because the page's cycle is long, on both HTTP
// engines: a commander copy over a slow link ends whole and fetched once whatever the
// page's Period; every operator write reaches an audit server once, a slow one and one
// that comes up after the panel; a file the controller answers 500 for gives the
// commander's message at once and the next copy works; an HD-Log day answered 500
// for good ends the trend's first load, and a 10 MB day comes whole where /tmp and
// TMPDIR take no file.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "demo_app.h"
#include "net/corva_sim.h"
#include "remote/web_client.h"
#include "screen_support.h"

namespace {

std::string startPage(int period) {
  return "<html><body>\n<applet code=\"pravon5.class\" width=\"1024\" height=\"768\">\n"
         "<param name=\"ProjectName\" value=\"Plant\">\n<param name=\"Period\" value=\"" +
         std::to_string(period) +
         "\">\n<param name=\"TargetTypeNr\" value=\"101\">\n"
         "<param name=\"MainTEQName\" value=\"Main.teq\">\n</applet></body></html>\n";
}

const char kHead[] = "version 105\ndimension 1024 768\nbackground #E8ECF0\n";

// A button at x, 20 (200 x 40) with these MOUSE_UP actions.
std::string button(int x, const std::string& actions, const std::string& label) {
  return "font \"Liberation Sans\" 1 16\ninterior-color #C8D0D8\noutline-color #000000\n"
         "painter IButtonP " + std::to_string(x) + " 20 150 40 type=22\n" + actions + "  repaint 1 STRING:\"" + label +
         "\"\nend\n";
}

// A button that copies /webpages/`name` of the controller into `local`.
std::string copyButton(int x, const std::string& local, const std::string& name) {
  return button(x,
                "  action MOUSE_UP 2 CO:LV_HTTP_FT.local.path STRING:\"" + local + "\"\n"
                "  action MOUSE_UP 2 CO:LV_HTTP_FT.remote.path STRING:\"/webpages/\"\n"
                "  action MOUSE_UP 2 CO:LV_HTTP_FT.remote.selectionName STRING:\"" + name + "\"\n"
                "  action MOUSE_UP 2 CO:LV_HTTP_FT.cmd STRING:LFTCMD_COPY_RL\n",
                name);
}

// The commander's message shown in a container (the log tells each write).
const char kMessage[] = "painter EventP 400 500 300 100\n  action REPAINT 2 CO:message CO:LV_HTTP_FT.messageId\nend\n";

// Bytes of a file with detail: every position tells its own letter.
std::string fileBytes(size_t size) {
  std::string bytes;
  for (size_t i = 0; i < size; ++i) bytes += static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return bytes;
}

class TransferEnds : public e2e::ProgramOnScreen {
 protected:
  // The controller serves Start.html (its Period `period`) and Main.teq (`page`).
  void start(int period, const std::string& page) {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    lvtest::writeFile(pages_.file("Start.html"), startPage(period));
    e2e::writeServedPage(pages_.path(), "Main.teq", kHead + page);
    std::system(("mkdir -p '" + pages_.file("webpages") + "' '" + local() + "'").c_str());
    sim_ = std::make_unique<nettest::CorvaSim>("Speed=5\n", std::vector<std::string>{"--pages", pages_.path()});
  }
  void launch(int engine) {
    const std::string url = "http://" + sim_->host() + "/Start.html";
    ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_, e2e::serverSettings(url, engine)), 0);
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Main.teq", 60)) << logText();
  }
  std::string local() const { return app_.file("copies") + "/"; }
  // Requests of the controller for this path.
  int fetches(const std::string& path) const {
    const std::vector<std::string> all = sim_->requests();
    return static_cast<int>(std::count(all.begin(), all.end(), path));
  }

  lvtest::TempDir pages_;
  std::unique_ptr<nettest::CorvaSim> sim_;
};

// Engine (mfc_http_en) and the page's Period.
class CopyOnAnyCycle : public TransferEnds, public ::testing::WithParamInterface<std::tuple<int, int>> {};

// 20 KB over 2 KB/s: ten seconds of transfer, asked for once a cycle.
TEST_P(CopyOnAnyCycle, ACopyOverASlowLinkEndsWholeFetchedOnce) {
  const auto [engine, period] = GetParam();
  start(period, copyButton(20, local(), "slow.bin"));
  const std::string bytes = fileBytes(20000);
  lvtest::writeFile(pages_.file("webpages/slow.bin"), bytes);
  sim_->option("file_rate", "2000");
  launch(engine);
  ASSERT_TRUE(click(95, 40));
  // The copy needs its transfer's ten seconds and the cycle that asks for it last.
  EXPECT_TRUE(waitFor([&] { return lvtest::readFile(local() + "slow.bin") == bytes; }, 30 + 2 * period / 1000))
      << logText();
  EXPECT_EQ(fetches("/webpages/slow.bin"), 1) << sim_->control("requests");
  EXPECT_EQ(lvtest::readFile(log()).find("no longer asked for"), std::string::npos) << logText();
  sim_->option("file_rate", "0");
}

INSTANTIATE_TEST_SUITE_P(Engines, CopyOnAnyCycle,
                         ::testing::Combine(::testing::Values(0, 3), ::testing::Values(1000, 20000, 60000)),
                         [](const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
                           return std::string(std::get<0>(info.param) == 0 ? "OwnEngine" : "Libcurl") + "_Period" +
                                  std::to_string(std::get<1>(info.param));
                         });

class Engines : public TransferEnds, public ::testing::WithParamInterface<int> {};

// The controller cannot open the file (locked by its runtime): its 500 is the copy's
// failure, told at once, and the commander copies the next file.
TEST_P(Engines, AFileAnswered500FailsTheCopyAndTheNextCopyWorks) {
  start(1000, copyButton(20, local(), "locked.bin") + copyButton(200, local(), "free.bin") + kMessage);
  const std::string bytes = fileBytes(3000);
  lvtest::writeFile(pages_.file("webpages/locked.bin"), bytes);
  lvtest::writeFile(pages_.file("webpages/free.bin"), bytes);
  std::string forGood = "500";
  for (int i = 0; i < 40; ++i) forGood += ",500";
  ASSERT_EQ(sim_->control("hdlog?file=webpages/locked.bin&fail=" + forGood), "OK");
  launch(GetParam());
  ASSERT_TRUE(click(95, 40));
  EXPECT_TRUE(e2e::waitForText(log(), "Write CO message=\"204\"", 20)) << logText();
  EXPECT_EQ(fetches("/webpages/locked.bin"), 1) << sim_->control("requests");
  EXPECT_FALSE(lvtest::fileExists(local() + "locked.bin"));
  ASSERT_TRUE(click(275, 40));
  EXPECT_TRUE(waitFor([&] { return lvtest::readFile(local() + "free.bin") == bytes; }, 20)) << logText();
  EXPECT_TRUE(e2e::waitForText(log(), "Write CO message=\"104\"", 20)) << logText();
}

// The audit settings given by the page, its server at `url`, and six buttons that each
// write their own value into an audited container.
std::string auditedPage(const std::string& url) {
  std::string page = "painter EventP 0 0 1 1\n";
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"AuditTrail.Enabled", "2"},
           {"AuditTrail.ContainerInclude", "Level"},
           {"AuditTrail.UpdateFrequency", "1"},
           {"AuditTrail.ServerURL", "\"" + url + "\""}})
    page += "  action REPAINT 2 CO:" + name + " STRING:" + value + " if CO:" + name + " == STRING:\"\"\n";
  page += "end\n";
  for (int i = 1; i <= 6; ++i)
    page += button(20 + 160 * (i - 1), "  action MOUSE_UP 2 CO:Level STRING:" + std::to_string(i) + "\n",
                   "Set " + std::to_string(i));
  return page;
}

class AuditedWrites : public Engines {
 protected:
  // Six writes, 2 s apart, from half a second after the page runs.
  void write() {
    for (int i = 0; i < 6; ++i) {
      usleep(i == 0 ? 500000 : 2000000);
      ASSERT_TRUE(click(95 + 160 * i, 40));
    }
  }
  // How often the server received each write, "1 1 1 1 1 1" when each came once.
  static std::string received(const nettest::CorvaSim& server) {
    std::string all;
    for (int n = 0;; ++n) {
      const std::string body = server.body(n);
      if (body.empty()) break;
      all += body;
    }
    std::string counts;
    for (int i = 1; i <= 6; ++i) {
      const std::string record = "CONT: Level = " + std::to_string(i) + " (";
      int seen = 0;
      for (size_t at = all.find(record); at != std::string::npos; at = all.find(record, at + 1)) ++seen;
      counts += (i > 1 ? " " : "") + std::to_string(seen);
    }
    return counts;
  }
  bool eachOnce(const nettest::CorvaSim& server, int seconds) {
    return waitFor([&] { return received(server) == "1 1 1 1 1 1"; }, seconds);
  }
};

// The server answers every request after 3 s: the connection spans cycles, the writes
// made meanwhile wait for it.
TEST_P(AuditedWrites, EachWriteReachesASlowServerOnceOnALongCycle) {
  nettest::CorvaSim audit;
  audit.option("srvinfo", "AUDITTRAIL=1");
  audit.option("slow_ms", "3000");
  audit.fault("slow");
  start(20000, auditedPage("http://" + audit.host() + "/collect"));
  launch(GetParam());
  ASSERT_NO_FATAL_FAILURE(write());
  // Connected and posted within the cycles that ask for it (20 s each).
  EXPECT_TRUE(eachOnce(audit, 100)) << received(audit) << "\n" << logText();
}

// The server comes up 10 s after the panel: it is asked again, and gets every write.
TEST_P(AuditedWrites, EachWriteReachesAServerThatComesUpLater) {
  const uint16_t port = webtest::freePort();
  start(20000, auditedPage("http://127.0.0.1:" + std::to_string(port) + "/collect"));
  launch(GetParam());
  ASSERT_NO_FATAL_FAILURE(write());
  // Up now, more than 10 s after the panel asked first.
  nettest::CorvaSim audit("", {"--port", std::to_string(port), "--srvinfo", "AUDITTRAIL=1"});
  EXPECT_TRUE(eachOnce(audit, 100)) << received(audit) << "\n" << logText();
  EXPECT_TRUE(e2e::waitForText(log(), "did not answer, asked again in 5 s", 1)) << logText();
}

INSTANTIATE_TEST_SUITE_P(Engines, AuditedWrites, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "OwnEngine" : "Libcurl");
                         });

// An HD-Log trend of one day (base name TEMP, column 1, day files in the controller's
// folder /webpages/hdlog, named by its variable HdFolder).
std::string hdlogPage() {
  std::string page = "painter EventP 0 0 1 1\n";
  for (const auto& [property, value] : std::vector<std::pair<std::string, std::string>>{{"T[1][12]", "TEMP"},
                                                                                      {"T[1][2]", "Day"},
                                                                                      {"T[1][4]", "1"},
                                                                                      {"T[1][0]", "HdFolder"},
                                                                                      {"T[1][1]", "internal"},
                                                                                      {"T[1][11]", "1"},
                                                                                      {"DispTS", "86400"}}) {
    // Once: the trend's properties read back their defaults, never "".
    page += "  action REPAINT 2 CO:ROFST_" + property + "_INDCO.1 STRING:" + value + " if CO:set == STRING:\"\"\n";
  }
  return page + "  action REPAINT 2 CO:set STRING:1 if CO:set == STRING:\"\"\nend\npainter IGraphicP 20 100 640 340\n  repaint 5 CO:ROFST_Edit_INDCO.1\nend\n";
}

// A day file from `day` (00:00 UTC) on, a row every `step` seconds with ten columns.
std::string dayFile(int64_t day, int64_t step) {
  std::string text = "#!HD-Log TEMP\n";
  for (int64_t t = day; t < day + 86400; t += step) {
    char line[160];
    int n = std::snprintf(line, sizeof line, "%lld;05.03.30;00:00:00", static_cast<long long>(t));
    for (int column = 0; column < 10; ++column)
      n += std::snprintf(line + n, sizeof line - static_cast<size_t>(n), ";%02d,%05lld", column,
                         static_cast<long long>((t - day) % 100000));
    text.append(line, static_cast<size_t>(n));
    text += '\n';
  }
  return text;
}

class HdlogDays : public Engines {
 protected:
  // The controller's clock at `date`, `time` (UTC), the trend's page (Period 1000).
  void start(const std::string& date, const std::string& time) {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    lvtest::writeFile(pages_.file("Start.html"), startPage(1000));
    e2e::writeServedPage(pages_.path(), "Main.teq", kHead + hdlogPage());
    std::system(("mkdir -p '" + pages_.file("hdlog") + "'").c_str());
    sim_ = std::make_unique<nettest::CorvaSim>(
        "SYS-Rtc,Date=" + date + "\nSYS-Rtc,Time=" + time + "\nHdFolder=/webpages/hdlog\n",
        std::vector<std::string>{"--pages", pages_.path()});
  }
  // The program at debug level 2 (the trend's points are logged), its environment and
  // what its child does before it runs.
  void launch(const std::vector<std::string>& environment = {}, const std::function<void()>& inChild = {}) {
    std::string settings = e2e::serverSettings("http://" + sim_->host() + "/Start.html", GetParam());
    const std::string level = "<debug_level>1</debug_level>";
    settings.replace(settings.find(level), level.size(), "<debug_level>2</debug_level>");
    lvtest::writeFile(app_.file("LumaviewTor.xml"), settings);
    std::vector<std::string> env{"DISPLAY=" + screen_.display, "LUMAVIEW_TRACE=0x100"};
    env.insert(env.end(), environment.begin(), environment.end());
    ASSERT_GT(child_.pid = e2e::start({.appDir = app_.path(),
                                       .environment = env,
                                       .platform = "xcb",
                                       .stdoutPath = app_.file("stdout.txt"),
                                       .stderrPath = app_.file("stderr.txt"),
                                       .inChild = inChild}),
              0);
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Main.teq", 60)) << logText();
  }
};

// The controller cannot give today's file (500 for good): the file is given up within
// the trend's passes, yesterday's loads, and the first load ends.
TEST_P(HdlogDays, ADayAnswered500ForGoodEndsTheFirstLoad) {
  start("31.01.2024", "12:00:00");
  const int64_t today = 1706659200;  // 2024-01-31 00:00 UTC
  lvtest::writeFile(pages_.file("hdlog/TEMP_D240130.csv"), dayFile(today - 86400, 600));
  lvtest::writeFile(pages_.file("hdlog/TEMP_D240131.csv"), dayFile(today, 600));
  std::string forGood = "500";
  for (int i = 0; i < 40; ++i) forGood += ",500";
  ASSERT_EQ(sim_->control("hdlog?reset=1&file=hdlog/TEMP_D240131.csv&fail=" + forGood), "OK");
  launch();
  EXPECT_TRUE(e2e::waitForText(log(), "File not found: hdlog/TEMP_D240131.csv", 60)) << logText();
  EXPECT_TRUE(e2e::waitForText(log(), "size  : 144 points", 30)) << logText();
  EXPECT_LE(fetches("/hdlog/TEMP_D240131.csv"), 3) << sim_->control("requests");
}

// A day of one row a second (10 MB, past the RAM disk) in a panel whose /tmp is
// read-only and whose TMPDIR takes no file: its body is held in memory, the day whole.
TEST_P(HdlogDays, ATenMegabyteDayComesWholeWhereNoTemporaryFileCanBeMade) {
  start("05.03.2030", "23:59:59");
  const std::string day = dayFile(1898899200, 1);  // 2030-03-05 00:00 UTC
  ASSERT_GT(day.size(), 10000000u);
  lvtest::writeFile(pages_.file("hdlog/TEMP_D300305.csv"), day);
  const std::string app = app_.path();
  const std::string marker = app_.file("tmp-read-only");
  launch({"TMPDIR=" + pages_.path()}, [app, marker] {
    // /tmp read-only in a mount namespace of the program's own, its application
    // folder writable; the marker says it was made.
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(app.c_str(), app.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        ::mount("/tmp", "/tmp", nullptr, MS_BIND, nullptr) == 0 &&
        ::mount(nullptr, "/tmp", nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0 &&
        ::mount(app.c_str(), app.c_str(), nullptr, MS_BIND, nullptr) == 0 &&
        ::mount(nullptr, app.c_str(), nullptr, MS_REMOUNT | MS_BIND, nullptr) == 0)
      lvtest::writeFile(marker, "made");
  });
  if (!lvtest::fileExists(marker)) GTEST_SKIP() << "no mount namespace for a read-only /tmp here";
  EXPECT_TRUE(e2e::waitForText(log(), "size  : 86400 points", 90)) << logText().substr(0, 20000);
  const std::string text = lvtest::readFile(log());
  EXPECT_NE(text.find("no temporary file for it"), std::string::npos) << "the body found a file after all";
  EXPECT_EQ(text.find("read again"), std::string::npos) << logText().substr(0, 20000);
}

INSTANTIATE_TEST_SUITE_P(Engines, HdlogDays, ::testing::Values(0, 3), [](const ::testing::TestParamInfo<int>& info) {
  return std::string(info.param == 0 ? "OwnEngine" : "Libcurl");
});

INSTANTIATE_TEST_SUITE_P(Engines, Engines, ::testing::Values(0, 3), [](const ::testing::TestParamInfo<int>& info) {
  return std::string(info.param == 0 ? "OwnEngine" : "Libcurl");
});

}  // namespace
