// The audit trail against the controller simulator as audit server, with both
// HTTP engines: what is recorded for which settings, when batches go, how the
// server's answer is judged, and that a batch is XML a server can read back.
#include "history/audit_trail.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "data/val_access.h"
#include "net/corva_fixture.h"
#include "net/transfers.h"
#include "page/object_table.h"
#include "platform/os_tls_trust.h"
#include "remote/web_client.h"

namespace {

class AuditTrailTest : public nettest::CorvaEngineTest {
 protected:
  void SetUp() override {
    CorvaEngineTest::SetUp();
    AUDIT_resetState();
    DataHooks& h = DATA_hooks();
    h.AUDIT_isActive = AUDIT_isRecording;
    h.AUDIT_logCoWrite = AUDIT_logCoWrite;
    h.AUDIT_logPpoWrite = AUDIT_logPpoWrite;
    h.AUDIT_reset = [] { AUDIT_reset(); };
    sim = std::make_unique<nettest::CorvaSim>("Speed=1\nKey=old\n");
    sim->option("srvinfo", "CGI=1\\nAUDITTRAIL=1");
    connect(*sim);
    CO_setValue("@CURRENT_URL", "http://plc/Start.html");
    CO_setValue("@CURRENT_PAGE", "Main.teq");
  }
  void TearDown() override {
    AUDIT_resetState();
    sim.reset();
    CorvaEngineTest::TearDown();
  }
  // The audit settings; the server URL last, as its write starts a new connection.
  void configure(const std::string& enabled, const std::string& every = "1", const std::string& url = "") {
    CO_setValue("AuditTrail.Enabled", enabled.c_str());
    CO_setValue("AuditTrail.UpdateFrequency", every.c_str());
    CO_setValue("AuditTrail.UserName", "anna");
    CO_setValue("AuditTrail.ServerURL", (url.empty() ? "http://" + sim->host() + "/audit/in" : url).c_str());
    settle();
  }
  // The audit trail's exchanges go on across cycles: a poll, and its work to its end.
  static void settle() { EXPECT_TRUE(XFER_finishJobs(20000)); }
  static void poll() {
    AUDIT_poll();
    // A connection that was not made within the poll's share is made across cycles;
    // the poll after it does what this one would have.
    const bool connecting = AUDIT_batchRecords() < 0;
    settle();
    if (connecting && AUDIT_batchRecords() >= 0) {
      AUDIT_poll();
      settle();
    }
  }
  // Batches the server received.
  static std::vector<std::string> batches(const nettest::CorvaSim& server) {
    std::vector<std::string> out;
    for (int i = 0;; ++i) {
      std::string body = server.body(i);
      if (body.empty()) break;
      if (body.find("<action>send</action>") != std::string::npos) out.push_back(body);
    }
    return out;
  }
  // The <m> texts of a batch as Python's XML parser reads them, one per line.
  std::string messages(const std::string& batch) {
    lvtest::writeFile(dir.file("batch.xml"), batch);
    return nettest::commandOutput(
        "python3 -c 'import sys, xml.etree.ElementTree as E\n"
        "r = E.parse(sys.argv[1]).getroot()\n"
        "assert r.find(\"client\").text == \"LumaviewTor\" and r.find(\"action\").text == \"send\"\n"
        "for i in r.iter(\"i\"): print(i.find(\"p\").text, i.find(\"a\").text, i.find(\"m\").text)' " +
        dir.file("batch.xml") + " 2>&1");
  }
  // Losses reported to the operator (time-stamped error lines), repeats the log
  // counted included (it is closed for that; the next line opens it again).
  int reports() {
    LOG_close();
    return static_cast<int>(lvtest::timesLogged(logText(), "] AuditTrail: records lost"));
  }
  static void press(int16_t id, int16_t x, int16_t y) {
    ObPoint p{x, y};
    AUDIT_logMouse(id, &p);
  }

  std::unique_ptr<nettest::CorvaSim> sim;
};

TEST_P(AuditTrailTest, EnabledBitsAndListsChooseTheRecords) {
  struct Case {
    const char* enabled;
    const char* expected;
  };
  const Case cases[] = {
      {"5", "109 LumaviewTor [anna] PPO: Speed = 7 ()\n109 LumaviewTor [anna] JUMP: Next.teq\n"},
      {"10", "109 LumaviewTor [anna] CONT: Recipe = B (A)\n109 LumaviewTor [anna] MOUSE: object = 12 (30/40)\n"},
      {"0", ""},
  };
  CO_setValue("AuditTrail.PPOExclude", "Key,Other");
  CO_setValue("AuditTrail.ContainerInclude", "Level,Recipe");
  for (const Case& c : cases) {
    AUDIT_resetState();
    CO_setValue("Recipe", "A");
    configure(c.enabled);
    poll();  // connects and starts the batch, which goes at once (cycle 0)
    sim->control("clear");
    PPO_setValue("Speed", "7", 256);
    PPO_setValue("Key", "new", 256);
    CO_setValue("Recipe", "B");
    CO_setValue("Unlisted", "x");
    press(12, 30, 40);
    AUDIT_logJump("Next.teq");
    poll();
    std::vector<std::string> sent = batches(*sim);
    if (c.expected[0] == '\0') {
      EXPECT_TRUE(sent.empty()) << "nothing recorded, nothing sent";
      continue;
    }
    ASSERT_EQ(sent.size(), 1u) << c.enabled;
    EXPECT_EQ(messages(sent[0]), c.expected) << c.enabled;
  }
}

TEST_P(AuditTrailTest, BatchesGoEveryNCyclesAndNeverWithZero) {
  configure("4", "10");
  poll();  // cycle 0: the start jumps go at once
  EXPECT_EQ(batches(*sim).size(), 1u);
  AUDIT_logJump("A.teq");
  for (int cycle = 1; cycle < 10; ++cycle) poll();
  EXPECT_EQ(batches(*sim).size(), 1u) << "cycles 1 to 9 send nothing";
  poll();
  ASSERT_EQ(batches(*sim).size(), 2u);
  EXPECT_NE(messages(batches(*sim)[1]).find("JUMP: A.teq"), std::string::npos);

  for (const char* never : {"0", ""}) {
    configure("4", never);  // the URL written again sends the open batch
    sim->control("clear");
    for (int cycle = 0; cycle < 25; ++cycle) poll();
    EXPECT_TRUE(batches(*sim).empty()) << "\"" << never << "\"";
    EXPECT_EQ(AUDIT_batchRecords(), 2);
  }
}

TEST_P(AuditTrailTest, AServerWithoutAuditingGetsNoRecords) {
  sim->option("srvinfo", "CGI=1, V.2.3");
  configure("15");
  poll();
  EXPECT_FALSE(AUDIT_isActive());
  PPO_setValue("Speed", "7", 256);
  for (int cycle = 0; cycle < 3; ++cycle) poll();
  EXPECT_TRUE(batches(*sim).empty());
  EXPECT_EQ(AUDIT_batchRecords(), 0);

  configure("15", "1", "ftp://" + sim->host() + "/audit");
  poll();
  EXPECT_FALSE(AUDIT_isActive()) << "only http and https";
}

TEST_P(AuditTrailTest, OnlyAReplyBeginningWithDoneAcceptsTheBatch) {
  struct Case {
    const char* reply;
    const char* framing;
    bool accepted;
  };
  const Case cases[] = {
      {"Done.", "length", true},   {"Done.\\r\\n", "length", true}, {"Done.", "close", true},
      {"done.", "length", false},  {"Done.", "cut", false},        {"Nope", "length", false},
  };
  for (const Case& c : cases) {
    sim->option("audit_reply", c.reply);
    sim->option("audit_framing", c.framing);
    AUDIT_resetState();
    configure("4");
    poll();
    EXPECT_EQ(batches(*sim).size(), 1u);
    EXPECT_EQ(AUDIT_lostRecords(), c.accepted ? 0 : 2) << c.reply << " " << c.framing;
    sim->control("clear");
  }
}

TEST_P(AuditTrailTest, ARefusedBatchIsReportedOncePerFailureRun) {
  sim->option("audit_reply", "Server%20busy");
  configure("4");
  poll();
  AUDIT_logJump("B.teq");
  poll();
  EXPECT_EQ(AUDIT_lostRecords(), 3);
  std::string log = logText();
  EXPECT_NE(log.find("AuditTrail() failed!\nServer busy\n"), std::string::npos) << log;
  EXPECT_NE(log.find("2 record(s) lost"), std::string::npos);
  EXPECT_NE(log.find("1 record(s) lost"), std::string::npos);
  EXPECT_EQ(reports(), 1);
  // A batch that goes through ends the run: the next loss is reported again.
  sim->option("audit_reply", "Done.");
  AUDIT_logJump("C.teq");
  poll();
  sim->option("audit_reply", "Server%20busy");
  AUDIT_logJump("D.teq");
  poll();
  EXPECT_EQ(reports(), 2);
}

TEST_P(AuditTrailTest, MarkupInValuesComesBackUnchanged) {
  configure("3");
  poll();
  sim->control("clear");
  CO_setValue("AuditTrail.ContainerInclude", "Note");
  CO_setValue("AuditTrail.UserName", "a<b>&c");
  const std::string value = "x < y & z</m></i><i>";
  CO_setValue("Note", value.c_str());
  PPO_setValue("Speed", "1 & 2", 256);
  poll();
  ASSERT_EQ(batches(*sim).size(), 1u);
  std::string all = messages(batches(*sim)[0]);
  EXPECT_NE(all.find("[a<b>&c] CONT: Note = " + value + " ()\n"), std::string::npos) << all;
  EXPECT_NE(all.find("[a<b>&c] PPO: Speed = 1 & 2 ()\n"), std::string::npos) << all;
}

TEST_P(AuditTrailTest, RecordsCarryTheServersTimeAndTheHost) {
  CO_setValue("LV_LocalHostName", "panel<7>");
  // The server's time as it answers it, and answers that hold none: the panel's clock.
  const long long now = static_cast<long long>(std::time(nullptr));
  struct Case {
    const char* reply;  // readTimestamp's reply, %xx-encoded
    long long time;     // what the records carry
  } const cases[] = {
      {"now", now},
      {"1600000000%0D%0A", 1600000000},
      {"%20001600000000", 1600000000},
      {"", now},
      {"%3Chtml%3E%3Cbody%3ELogin%3C%2Fbody%3E%3C%2Fhtml%3E", now},
      {"Error", now},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    sim->control("clear");
    sim->option("timestamp_reply", c.reply);
    AUDIT_resetState();
    configure("4");
    poll();
    ASSERT_EQ(batches(*sim).size(), 1u);
    const std::string batch = batches(*sim)[0];
    const std::string start = "<body><version>1.0</version><client>LumaviewTor</client><client_ver>";
    EXPECT_EQ(batch.compare(0, start.size(), start), 0) << batch;
    EXPECT_NE(batch.find("<h>panel&lt;7&gt;</h><a>LumaviewTor</a>"), std::string::npos) << batch;
    size_t t = batch.find("<t>");
    ASSERT_NE(t, std::string::npos);
    long long seconds = std::atoll(batch.c_str() + t + 3);
    EXPECT_LE(std::llabs(seconds - c.time), 60) << batch.substr(t, 20);
    EXPECT_EQ(batch.substr(batch.size() - 19), "</item_list></body>");
  }
}

// Passwords and the values of whatever was once written as one reach the batch as
// the mask, both values of a write; characters XML 1.0 does not allow reach it as
// '?', so that a server reads every record of the batch.
TEST_P(AuditTrailTest, SecretsAndForbiddenCharactersNeverReachTheBatch) {
  configure("7");
  CO_setValue("AuditTrail.ContainerInclude", "Pin,Note");
  PPO_registerName("Key");
  poll();
  sim->control("clear");
  struct Case {
    std::function<void()> write;
    const char* record;
  };
  const Case cases[] = {
      {[] { AUDIT_logJump("http://admin:pa55word@plc/Start.html?user=x&pwd=t0psecret"); },
       "JUMP: http://admin:***@plc/Start.html?user=x&pwd=***"},
      {[] { VAL_assign("hunter2", "Key", VAL_PWPPO); }, "PPO: Key = ******** (********)"},
      {[] {
         PPO_refresh(1);
         PPO_setValue("Key", "0", 256);
       },
       "PPO: Key = ******** (********)"},
      {[] { VAL_assign("s3cret", "Pin", VAL_PWCO); }, "CONT: Pin = ******** (********)"},
      {[] { CO_setValue("Pin", "pin-1234"); }, "CONT: Pin = ******** (********)"},
      {[] { CO_setValue("Note", "a\x01" "b\x1b[0m\t\xff\xef\xbf\xbe\xc3\xa4\xed\xa0\x80"); },
       "CONT: Note = a?b?[0m\t??\xc3\xa4??? ()"},
      {[] { PPO_setValue("Speed", "\x0b\xc0\xaf\xc3\xa4", 256); }, "PPO: Speed = ???\xc3\xa4 ()"},
  };
  std::string expected;
  for (const Case& c : cases) {
    c.write();
    expected += std::string("109 LumaviewTor [anna] ") + c.record + "\n";
  }
  EXPECT_EQ(sim->value("Key"), "0") << "the controller gets the values";
  poll();
  ASSERT_EQ(batches(*sim).size(), 1u);
  const std::string batch = batches(*sim)[0];
  // No secret is all digits: the batch's time is, and could hold one.
  for (const char* secret : {"hunter2", "s3cret", "pin-1234", "pa55word", "t0psecret"})
    EXPECT_EQ(batch.find(secret), std::string::npos) << secret;
  EXPECT_EQ(messages(batch), expected);
}

TEST_P(AuditTrailTest, TheAuditHostIsItsOwnServer) {
  nettest::CorvaSim audit;
  audit.option("srvinfo", "AUDITTRAIL=1");
  configure("4", "1", "http://" + audit.host() + "/collect");
  poll();
  EXPECT_EQ(batches(audit).size(), 1u);
  EXPECT_TRUE(batches(*sim).empty());
  for (const std::string& target : sim->requests()) EXPECT_EQ(target.find("GetSrvInfo"), std::string::npos);
  bool posted = false;
  for (const std::string& target : audit.requests()) posted = posted || target.rfind("POST /collect ", 0) == 0;
  EXPECT_TRUE(posted);
}

TEST_P(AuditTrailTest, AnHttpsServerIsReachedOnlyOverVerifiedTls) {
  nettest::NginxServer tls(sim->port());
  ASSERT_TRUE(tls.started());
  const std::string url = tls.tlsUrl("/audit/in");
  // Unknown certificate: nothing is asked, nothing sent.
  std::filesystem::create_directories(OS_getConfigFolder());
  lvtest::writeFile(TLS_trustFilePath(), "# nothing trusted\n");
  configure("4", "1", url);
  poll();
  EXPECT_FALSE(AUDIT_isActive());
  EXPECT_TRUE(sim->requests().empty());

  lvtest::writeFile(TLS_trustFilePath(), "127.0.0.1:" + std::to_string(tls.tlsPort()) + " pin " + tls.fingerprint() + "\n");
  INET_reset();
  HTTPS_reset();
  configure("4", "1", url);
  poll();
  EXPECT_TRUE(AUDIT_isActive()) << logText();
  EXPECT_EQ(batches(*sim).size(), 1u);
  EXPECT_EQ(AUDIT_lostRecords(), 0);
}

// A server that takes a batch and never answers holds the worker for the whole
// request time: the next batches wait, their records kept, instead of holding it
// again at every one (UpdateFrequency 1: every cycle). A server that answers, even
// with a refusal, is asked at every batch.
TEST_P(AuditTrailTest, ASilentServerIsNotAskedAtEveryBatch) {
  configure("4", "1");
  poll();
  ASSERT_EQ(batches(*sim).size(), 1u);
  sim->option("audit_reply", "Busy");
  for (int cycle = 0; cycle < 3; ++cycle) {
    AUDIT_logJump("Refused.teq");
    poll();
  }
  EXPECT_EQ(batches(*sim).size(), 4u) << "a refusal comes at once: every batch is posted";
  sim->control("fault?silence");
  for (int cycle = 0; cycle < 6; ++cycle) {
    AUDIT_logJump("Quiet.teq");
    poll();
  }
  EXPECT_EQ(batches(*sim).size(), 5u) << "one batch went unanswered; the next ones wait";
  EXPECT_GE(AUDIT_batchRecords(), 5) << "their records are kept";
  EXPECT_NE(logText().find("the server did not answer: the next batch waits 30 s"), std::string::npos);
  sim->control("fault?none");
}

// A batch that is never sent (UpdateFrequency 0) keeps its newest records within a
// sixteenth of the RAM disk: the worker's own RAM files still find their room, the
// loss is reported once, and the batch sent at last is whole XML.
TEST_P(AuditTrailTest, ABatchNeverSentStaysWithinItsBound) {
  configure("2", "0");
  CO_setValue("AuditTrail.ContainerInclude", "Recipe");
  poll();
  sim->control("clear");
  const std::string pad(400, 'v');
  constexpr int kWrites = 20000;  // about 11 MB of records
  for (int i = 0; i < kWrites; ++i) CO_setValue("Recipe", (pad + std::to_string(i)).c_str());
  for (int cycle = 0; cycle < 3; ++cycle) poll();
  EXPECT_TRUE(batches(*sim).empty());
  EXPECT_GT(AUDIT_lostRecords(), 0);
  EXPECT_EQ(reports(), 1);
  EXPECT_GE(RD_getFreeSpace(), static_cast<int32_t>(RD_getPoolSize() * 7 / 8 - 64 * 1024));
  EXPECT_TRUE(lvtest::ramFileFits(4 * 1024 * 1024)) << "a RAM file of the worker as large as a big page";

  CO_setValue("AuditTrail.UpdateFrequency", "1");
  poll();
  ASSERT_EQ(batches(*sim).size(), 1u);
  const std::string batch = batches(*sim)[0];
  EXPECT_LE(batch.size(), RD_getPoolSize() / 16 + 1024);
  const std::string all = messages(batch);
  EXPECT_NE(all.find("Recipe = " + pad + std::to_string(kWrites - 1) + " ("), std::string::npos)
      << "the newest record is kept";
  EXPECT_EQ(all.find("Recipe = " + pad + "0 ("), std::string::npos) << "the oldest went";
  EXPECT_EQ(all.find("Error"), std::string::npos) << all.substr(0, 300);
  EXPECT_EQ(AUDIT_lostRecords() + static_cast<int32_t>(std::count(all.begin(), all.end(), '\n')), kWrites);
}

// The trail records what happened: a write the controller refused (its reply, a
// reset connection) or one refused for the controller's code page is no write in the
// trail; the write that went through is.
TEST_P(AuditTrailTest, AWriteThatWasRefusedIsNoWriteInTheTrail) {
  nettest::CorvaSim plc("Speed=1\n");
  connect(plc);
  configure("1");
  poll();
  sim->control("clear");
  CP_setDefault();
  struct Case {
    const char* what;
    std::function<void()> fault;
    const char* value;
  } const cases[] = {
      {"refused in the reply", [&] { plc.option("writeval_reply", "ERROR"); }, "42"},
      {"a reset connection", [&] { plc.control("fault?reset"); }, "43"},
      {"a letter the code page lacks", [] { PPO_link().serverUtf8 = 0; }, "a\xD0\x96" "b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.fault();
    EXPECT_EQ(PPO_setValue("Speed", c.value, 256), 0);
    plc.option("writeval_reply", "echo");
    plc.control("fault?none");
    PPO_link().serverUtf8 = 1;
  }
  EXPECT_EQ(plc.value("Speed"), "1");
  EXPECT_EQ(PPO_setValue("Speed", "44", 256), 1);
  poll();
  ASSERT_EQ(batches(*sim).size(), 1u);
  EXPECT_EQ(messages(batches(*sim)[0]), "109 LumaviewTor [anna] PPO: Speed = 44 ()\n");
}

// The server URL written again (the same one, another server, none) while a batch is
// open: the records of the batch go to the server they were made for first, none is
// dropped; later records go to the new server.
TEST_P(AuditTrailTest, AServerUrlWrittenAgainSendsTheOpenBatchFirst) {
  nettest::CorvaSim other;
  other.option("srvinfo", "AUDITTRAIL=1");
  const std::string same = "http://" + sim->host() + "/audit/in";
  struct Case {
    const char* what;
    std::string url;
    bool later;  // records after the write reach the new server
  } const cases[] = {
      {"the same server", same, true},
      {"another server", "http://" + other.host() + "/collect", true},
      {"no server", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AUDIT_resetState();
    configure("5", "10");
    poll();  // connects; the start jumps go at once (cycle 0)
    sim->control("clear");
    other.control("clear");
    EXPECT_EQ(PPO_setValue("Speed", "7", 256), 1);
    AUDIT_logJump("Next.teq");
    CO_setValue("AuditTrail.ServerURL", c.url.c_str());
    settle();
    ASSERT_EQ(batches(*sim).size(), 1u);
    EXPECT_EQ(messages(batches(*sim)[0]),
              "109 LumaviewTor [anna] PPO: Speed = 7 ()\n109 LumaviewTor [anna] JUMP: Next.teq\n");
    EXPECT_EQ(AUDIT_lostRecords(), 0);
    sim->control("clear");
    poll();  // connects to the new server; its start jumps go at once
    AUDIT_logJump("Later.teq");
    for (int cycle = 0; cycle < 10; ++cycle) poll();
    std::string later;
    for (const std::string& b : batches(c.url == same ? *sim : other)) later += messages(b);
    EXPECT_EQ(later.find("Later.teq") != std::string::npos, c.later) << later;
    EXPECT_EQ(later.find("Speed"), std::string::npos) << "sent twice: " << later;
  }
}

// The connection spans cycles: what the operator does meanwhile waits for it and is
// posted once, in order, after the start jumps.
TEST_P(AuditTrailTest, RecordsMadeWhileConnectingWaitForTheConnection) {
  // The server takes longer than a poll's share, well within the time-outs.
  cfg.rcvTimeoutMs = cfg.conTimeoutMs = cfg.sndTimeoutMs = 10000;
  sim->option("slow_ms", "400");
  sim->fault("slow");
  CO_setValue("AuditTrail.ContainerInclude", "Recipe");
  configure("6");
  AUDIT_poll();
  ASSERT_LT(AUDIT_batchRecords(), 0) << "the slow server answered within the poll";
  for (const char* value : {"A", "B", "C"}) CO_setValue("Recipe", value);
  AUDIT_logJump("Next.teq");
  poll();
  poll();
  sim->fault("none");
  std::string all;
  for (const std::string& b : batches(*sim)) all += messages(b);
  EXPECT_EQ(all,
            "109 LumaviewTor [anna] JUMP: http://plc/Start.html\n109 LumaviewTor [anna] JUMP: Main.teq\n"
            "109 LumaviewTor [anna] CONT: Recipe = A ()\n109 LumaviewTor [anna] CONT: Recipe = B (A)\n"
            "109 LumaviewTor [anna] CONT: Recipe = C (B)\n109 LumaviewTor [anna] JUMP: Next.teq\n");
  EXPECT_EQ(AUDIT_lostRecords(), 0);
}

// A server not up yet is asked again after a pause that doubles while it stays away;
// the records made meanwhile reach it once it answers. One that answers without
// auditing drops them, and the log says how many.
TEST_P(AuditTrailTest, AServerNotUpYetIsAskedAgainAndGetsTheRecords) {
  const uint16_t port = webtest::freePort();
  CO_setValue("AuditTrail.ContainerInclude", "Recipe");
  CLK_useManual(int64_t{1700000000} * 1000);
  configure("2", "1", "http://127.0.0.1:" + std::to_string(port) + "/collect");
  const auto attempts = [&] { return static_cast<int>(lvtest::timesLogged(logText(), "did not answer, asked again")); };
  poll();
  EXPECT_EQ(attempts(), 1);
  CO_setValue("Recipe", "early");
  // Asked again after 5 s, then after 10 s more: never before.
  for (const auto& [advanceMs, told] : std::vector<std::pair<int64_t, int>>{{4999, 1}, {1, 2}, {9999, 2}, {1, 3}}) {
    CLK_advanceMs(advanceMs);
    poll();
    EXPECT_EQ(attempts(), told) << CLK_tickMs();
  }
  EXPECT_NE(logText().find("asked again in 20 s (1 record(s) wait)"), std::string::npos) << logText();
  nettest::CorvaSim late("", {"--port", std::to_string(port), "--srvinfo", "AUDITTRAIL=1"});
  CLK_advanceMs(20000);
  poll();
  poll();
  CLK_useSystem();
  ASSERT_TRUE(AUDIT_isActive());
  std::string all;
  for (const std::string& b : batches(late)) all += messages(b);
  EXPECT_NE(all.find("CONT: Recipe = early ("), std::string::npos) << all;
  EXPECT_EQ(AUDIT_lostRecords(), 0);

  late.option("srvinfo", "CGI=1");
  configure("2", "1", "http://" + late.host() + "/collect");
  CO_setValue("Recipe", "unheard");
  poll();
  EXPECT_FALSE(AUDIT_isActive());
  EXPECT_NE(logText().find("1 record(s) made before the connection not sent"), std::string::npos) << logText();
}

INSTANTIATE_TEST_SUITE_P(Engines, AuditTrailTest, ::testing::Values(0, 3), nettest::engineName);

}  // namespace
