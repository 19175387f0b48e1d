// The real program with default settings on a controller's pages, the page
// setting up the audit trail as it opens: a press on a button and the value it
// writes reach a separate audit server as MOUSE and PPO records.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <string>

#include "demo_app.h"
#include "net/corva_sim.h"
#include "screen_support.h"

namespace {

std::string startPage() {
  return "<html><body>\n<applet code=\"pravon5.class\" width=\"1024\" height=\"768\">\n"
         "<param name=\"ProjectName\" value=\"Plant\">\n<param name=\"Period\" value=\"200\">\n"
         "<param name=\"MainTEQName\" value=\"Plant0.teq\">\n</applet></body></html>\n";
}

// The audit settings written as the page opens (a batch every `every` cycles, 0
// never), and a button that writes Target=42.
std::string pageText(const std::string& auditUrl, int every = 1) {
  return "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
         "painter EventP 600 600 10 10\n"
         "  action GAINED_FOCUS 2 CO:AuditTrail.Enabled STRING:9\n"
         "  action GAINED_FOCUS 2 CO:AuditTrail.UpdateFrequency STRING:" + std::to_string(every) + "\n"
         "  action GAINED_FOCUS 2 CO:AuditTrail.UserName STRING:operator\n"
         "  action GAINED_FOCUS 2 CO:AuditTrail.ServerURL STRING:\"" +
         auditUrl +
         "\"\nend\n"
         "font \"Liberation Sans\" 1 16\ninterior on\ninterior-color #C8D0D8\noutline-color #000000\nline-width 1\n"
         "painter IButtonP 40 300 200 80 type=22\n  action MOUSE_UP 2 PPO:Target STRING:42\n"
         "  repaint 1 STRING:\"Write\"\nend\n";
}

class AuditPress : public e2e::ProgramOnScreen {
 protected:
  bool waitFor(const std::function<bool()>& condition, int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (condition()) return true;
      usleep(50000);
    }
    return false;
  }
  // Every batch body the audit server received, joined.
  static std::string batches(const nettest::CorvaSim& audit) {
    std::string all;
    for (int i = 0;; ++i) {
      std::string body = audit.body(i);
      if (body.empty()) return all;
      all += body;
    }
  }
  lvtest::TempDir pages_;
};

TEST_F(AuditPress, APressAndItsWriteReachTheAuditServer) {
  ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
  nettest::CorvaSim audit;
  audit.option("srvinfo", "AUDITTRAIL=1");
  nettest::CorvaSim plc("Target=0\n", {"--pages", pages_.path()});
  lvtest::writeFile(pages_.file("Start.html"), startPage());
  e2e::writeServedPage(pages_.path(), "Plant0.teq", pageText("http://" + audit.host() + "/audit/collect"));
  ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_,
                                                e2e::serverSettings("http://" + plc.host() + "/Start.html", 3)),
            0);
  ASSERT_TRUE(waitFor([&] {
    for (const std::string& r : audit.requests())
      if (r.find("GetSrvInfo") != std::string::npos) return true;
    return false;
  })) << logText();
  ASSERT_TRUE(click(140, 340));
  EXPECT_TRUE(waitFor([&] { return plc.value("Target") == "42"; })) << logText();
  std::string sent;
  EXPECT_TRUE(waitFor([&] {
    sent = batches(audit);
    return sent.find("[operator] PPO: Target = 42") != std::string::npos &&
           sent.find("[operator] MOUSE: object = ") != std::string::npos;
  })) << sent << logText();
  EXPECT_NE(sent.find("(140/340)</m>"), std::string::npos) << sent;
  EXPECT_EQ(plc.body().find("<action>send</action>"), std::string::npos) << "batches go to the audit host only";
}

int count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A batch that is never sent by its cycle count (UpdateFrequency 0) goes to the
// audit server when the program ends, and it holds what happened: two presses, of
// which the first one's write the controller refused, give two MOUSE records and
// one PPO record. Both HTTP engines.
class AuditAtExit : public AuditPress, public ::testing::WithParamInterface<int> {};

TEST_P(AuditAtExit, TheOpenBatchGoesAtTheEndAndHoldsOnlyWritesDone) {
  ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
  nettest::CorvaSim audit;
  audit.option("srvinfo", "AUDITTRAIL=1");
  nettest::CorvaSim plc("Target=0\n", {"--pages", pages_.path()});
  plc.option("writeval_reply", "ERROR");
  lvtest::writeFile(pages_.file("Start.html"), startPage());
  e2e::writeServedPage(pages_.path(), "Plant0.teq", pageText("http://" + audit.host() + "/audit/collect", 0));
  ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_,
                                                e2e::serverSettings("http://" + plc.host() + "/Start.html",
                                                                    GetParam())),
            0);
  ASSERT_TRUE(waitFor([&] { return count(audit.control("requests"), "GetSrvInfo") > 0; })) << logText();
  const auto writesAsked = [&] { return count(plc.control("requests"), "writeVal"); };
  ASSERT_TRUE(click(140, 340));
  ASSERT_TRUE(waitFor([&] { return writesAsked() >= 1; })) << logText();
  plc.option("writeval_reply", "echo");
  ASSERT_TRUE(click(140, 340));
  ASSERT_TRUE(waitFor([&] { return plc.value("Target") == "42"; })) << logText();
  EXPECT_EQ(batches(audit), "") << "nothing goes by the cycle count";

  kill(child_.pid, SIGTERM);
  ASSERT_EQ(child_.wait(30), 0) << logText();
  const std::string sent = batches(audit);
  EXPECT_EQ(count(sent, "<action>send</action>"), 1) << sent;
  EXPECT_EQ(count(sent, "[operator] MOUSE: object = "), 2) << sent;
  EXPECT_EQ(count(sent, "[operator] PPO: Target = "), 1) << sent;
  EXPECT_NE(sent.find("[operator] PPO: Target = 42 ("), std::string::npos) << sent;
  EXPECT_EQ(sent.substr(sent.size() - std::min<size_t>(sent.size(), 19)), "</item_list></body>");
}

// An audit server that takes the batch at the end and never answers: the program
// still ends within its shutdown time, and the log tells the records lost, never
// sent. Both HTTP engines.
TEST_P(AuditAtExit, ASilentServerAtTheEndHoldsNeitherTheExitNorTheRecords) {
  ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
  nettest::CorvaSim audit;
  audit.option("srvinfo", "AUDITTRAIL=1");
  audit.option("silence_s", "300");
  nettest::CorvaSim plc("Target=0\n", {"--pages", pages_.path()});
  lvtest::writeFile(pages_.file("Start.html"), startPage());
  e2e::writeServedPage(pages_.path(), "Plant0.teq", pageText("http://" + audit.host() + "/audit/collect", 0));
  ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_,
                                                e2e::serverSettings("http://" + plc.host() + "/Start.html",
                                                                    GetParam())),
            0);
  ASSERT_TRUE(waitFor([&] { return count(audit.control("requests"), "readTimestamp") > 0; })) << logText();
  ASSERT_TRUE(click(140, 340));
  ASSERT_TRUE(waitFor([&] { return plc.value("Target") == "42"; })) << logText();
  audit.fault("silence");

  kill(child_.pid, SIGTERM);
  ASSERT_EQ(child_.wait(30), 0) << logText();
  const std::string log = logText();
  EXPECT_NE(log.find("record(s) lost"), std::string::npos) << log << audit.control("requests");
}

INSTANTIATE_TEST_SUITE_P(Engines, AuditAtExit, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) { return info.param == 0 ? "Own" : "Inet"; });

}  // namespace
