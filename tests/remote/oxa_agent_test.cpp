// The agent's start against the portal simulator: tunnel id and settings file,
// the portal's certificate, the retry pause, and stops that end the thread.
#include "remote/oxa_agent.h"

#include <dirent.h>
#include <dlfcn.h>
#include <netdb.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstring>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "oxa_fixture.h"

namespace {

using oxatest::has;
using oxatest::quoted;

class AgentStart : public oxatest::AgentTest {
 protected:
  // The agent on its thread until it ends by itself (bounded; then stopped).
  ::testing::AssertionResult runToEnd(const char* target = "", int seconds = 60) {
    OXA_startAgentThread(target);
    for (int i = 0; i < seconds * 50 && OXA_agentThreadAlive(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!OXA_agentThreadAlive()) return ::testing::AssertionSuccess();
    OXA_stopAgent();
    return ::testing::AssertionFailure() << "the agent did not end\n" << agentLog();
  }
  bool waitFor(const std::function<bool()>& condition, int seconds = 30) {
    for (int i = 0; i < seconds * 50; ++i) {
      if (condition()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  std::string portalSettings(const oxatest::PortalSim& sim, const std::string& more) {
    return "tunnelhost=" + sim.host() + "\nlogFile=agent_log.txt\nfast=1\n" + more;
  }
};

TEST_F(AgentStart, AFirstStartGetsATunnelIdAndWritesTheSettingsFile) {
  oxatest::PortalSim sim(R"({"tid": "T-42.x_y", "fast": [{"line": "dummy"}], "fast_end": "ERROR OXA/1.0 9 Shutdown"})");
  ASSERT_TRUE(sim.started());
  trustByPin(sim);
  writeSettings(portalSettings(sim, "pass=plain old\naboKey=ABO-1\n"));
  ASSERT_TRUE(runToEnd());
  std::string text = settingsText();
  EXPECT_NE(text.find("\nfile_version=3\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\ntunnelId=T-42.x_y\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\npass=enc1:"), std::string::npos) << text;
  EXPECT_NE(text.find("\naboKey=enc1:"), std::string::npos) << text;
  EXPECT_EQ(text.find("plain old"), std::string::npos) << text;
  std::vector<std::string> requests = sim.events("request");
  ASSERT_EQ(requests.size(), 2u) << sim.recordText();
  EXPECT_TRUE(has(requests[0], "raw", quoted("/servlet/oxalogin?cmd=newtid"))) << requests[0];
  // The tunnel opens with the new id and the values as they were, the plain password included.
  EXPECT_TRUE(has(requests[1], "path", quoted("/uloopn.cgi"))) << requests[1];
  EXPECT_NE(requests[1].find(R"("tid": "T-42.x_y")"), std::string::npos) << requests[1];
  EXPECT_NE(requests[1].find(R"("pass": "plain old")"), std::string::npos) << requests[1];
  std::string log = agentLog();
  EXPECT_NE(log.find("Ready!"), std::string::npos) << log;
  EXPECT_NE(log.find("Tunnel shutdown!"), std::string::npos) << log;
}

TEST_F(AgentStart, AVersionTwoFileIsRewrittenWithItsValues) {
  oxatest::PortalSim sim(R"({"fast_end": "ERROR OXA/1.0 9 Shutdown"})");
  trustByPin(sim);
  writeSettings(portalSettings(sim, "file_version=2\ntunnelId=T-7\nperiod=9\nrelaysFile=relays.txt\nuser=op\n"));
  ASSERT_TRUE(runToEnd());
  std::string text = settingsText();
  for (const char* line : {"\nfile_version=3\n", "\ntunnelId=T-7\n", "\nperiod=9\n", "\nrelaysFile=relays.txt\n",
                           "\nuser=op\n", "\nfast=1\n", "\nlogFile=agent_log.txt\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  // No new id was asked for.
  EXPECT_EQ(sim.events("request").size(), 1u) << sim.recordText();
}

TEST_F(AgentStart, WithoutPortalHostOrWithABadTunnelIdTheAgentEndsAtOnce) {
  struct Case {
    std::string settings;
    int32_t result;
    const char* logged;
  } const cases[] = {
      {"tunnelId=T-1\nlogFile=agent_log.txt\n", OXA_NO_TUNNEL, "no portal host: set tunnelhost in OxaAgent.ini.txt"},
      {"tunnelhost=127.0.0.1:1\ntunnelId=T 1\nlogFile=agent_log.txt\n", OXA_INVALID_TUNNEL_ID, "Invalid tunnel id"},
      {"tunnelhost=127.0.0.1:1\ntunnelId=T/1\nlogFile=agent_log.txt\n", OXA_INVALID_TUNNEL_ID, "Invalid tunnel id"},
  };
  for (const Case& c : cases) {
    OXA_resetAgent();
    writeSettings(c.settings);
    EXPECT_EQ(OXA_main(""), c.result) << c.settings;
    EXPECT_NE(agentLog().find(c.logged), std::string::npos) << agentLog();
  }
  EXPECT_NE(programLog().find("OXA: no portal host: set tunnelhost in OxaAgent.ini.txt"), std::string::npos)
      << programLog();
}

// A refused or unusable tunnel id is never kept: the next start asks again.
TEST_F(AgentStart, ThePortalsErrorForATunnelIdLeavesTheAgentWithoutTunnel) {
  struct Case {
    const char* answer;
    const char* logged;
  } const cases[] = {
      {R"("tid_error": 17)", "Error 17: No tunnel id from the portal"},
      {R"("tid": "T 1")", "Invalid tunnel id from the portal: T 1"},
      {R"("tid": "T/../1")", "Invalid tunnel id from the portal: T/../1"},
      {R"("tid": "")", "Invalid tunnel id from the portal: "},
  };
  for (const Case& c : cases) {
    oxatest::PortalSim sim(std::string("{") + c.answer + "}");
    trustByPin(sim);
    for (int start = 0; start < 2; ++start) {
      OXA_resetAgent();
      writeSettings(portalSettings(sim, ""));
      EXPECT_EQ(OXA_main(""), OXA_NO_TUNNEL) << c.answer;
      EXPECT_NE(agentLog().find(c.logged), std::string::npos) << agentLog();
      EXPECT_NE(settingsText().find("\ntunnelId=\n"), std::string::npos) << settingsText();
    }
    EXPECT_EQ(sim.events("request").size(), 2u) << c.answer << sim.recordText();
  }
}

TEST_F(AgentStart, ThePortalsOwnCertificateIsRefusedUnlessTrusted) {
  oxatest::PortalSim sim(R"({"tid": "T-5", "fast_end": "ERROR OXA/1.0 9 Shutdown"})");
  writeSettings(portalSettings(sim, ""));
  EXPECT_EQ(OXA_main(""), OXA_NO_TUNNEL);
  ASSERT_EQ(sim.waitFor("handshake_failed", 1).size(), 1u) << sim.recordText();
  EXPECT_TRUE(sim.events("request").empty()) << sim.recordText();  // nothing was sent
  EXPECT_NE(agentLog().find("TLS connection to 127.0.0.1 failed!"), std::string::npos) << agentLog();
  EXPECT_NE(programLog().find("is not trusted"), std::string::npos) << programLog();

  for (const std::string& how : {"pin " + sim.certificate().fingerprint(), "ca " + sim.certificate().cert()}) {
    OXA_resetAgent();
    writeSettings(portalSettings(sim, ""));
    trust(sim, how);
    EXPECT_EQ(OXA_main(""), 0) << how << agentLog();
  }
  EXPECT_EQ(sim.events("request").size(), 4u) << sim.recordText();
}

// Seconds since 1970 of the time in front of the first line holding `text`.
int64_t lineTime(const std::string& log, const std::string& text) {
  size_t at = log.find(text);
  if (at == std::string::npos) return -1;
  size_t start = log.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  std::tm t{};
  if (std::sscanf(log.c_str() + start, "%d.%d.%d %d:%d:%d", &t.tm_mday, &t.tm_mon, &t.tm_year, &t.tm_hour, &t.tm_min,
                  &t.tm_sec) != 6)
    return -1;
  t.tm_mon -= 1;
  t.tm_year -= 1900;
  t.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&t));
}

// The pause the file asks for, but never less than a second: each attempt is a TLS
// connection to the portal.
TEST_F(AgentStart, AttemptsFollowEachOtherAfterTheRetryTime) {
  struct Case {
    const char* retryTimeMs;
    int64_t seconds;
  } const cases[] = {{"30000", 30}, {"0", 1}, {"1", 1}};
  for (const Case& c : cases) {
    OXA_resetAgent();
    std::remove(app_.file("agent_log.txt").c_str());
    lvtest::ManualClock clock(1700000000);
    writeSettings("tunnelhost=127.0.0.1:" + std::to_string(nettest::closedPort()) +
                  "\ntunnelId=T-1\nfast=1\nlogFile=agent_log.txt\nretryTimeMs=" + c.retryTimeMs + "\n");
    OXA_startAgentThread("");
    ASSERT_TRUE(waitFor([&] { return agentLog().find("Failed to connect (3)") != std::string::npos; })) << agentLog();
    OXA_stopAgent();
    std::string log = agentLog();
    int64_t first = lineTime(log, "Failed to connect (1), retry in 10 seconds...");
    int64_t second = lineTime(log, "Failed to connect (2), retry in 10 seconds...");
    int64_t third = lineTime(log, "Failed to connect (3), retry in 10 seconds...");
    ASSERT_GT(first, 0) << log;
    EXPECT_EQ(second - first, c.seconds) << c.retryTimeMs << log;
    EXPECT_EQ(third - second, c.seconds) << c.retryTimeMs << log;
    EXPECT_EQ(log.find("below the shortest pause") != std::string::npos, c.seconds == 1) << log;
  }
}

int threadCount() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d))
      if (e->d_name[0] != '.') ++n;
    ::closedir(d);
  }
  return n;
}

TEST_F(AgentStart, AStopEndsTheThreadWhereverItWaits) {
  struct Case {
    const char* name;
    std::string scenario;
    int fast;
    std::string more;
  } const cases[] = {
      {"fast tunnel", R"({"fast": [{"line": "dummy"}], "fast_end": "hold"})", 1, ""},
      {"polling wait", R"({"polling_hold": 600})", 0, ""},
      {"retry pause", "{}", 1, "retryTimeMs=600000\n"},
  };
  for (const Case& c : cases) {
    OXA_resetAgent();
    oxatest::PortalSim sim(c.scenario);
    trustByPin(sim);
    std::string host = c.more.empty() ? sim.host() : "127.0.0.1:" + std::to_string(nettest::closedPort());
    writeSettings("tunnelhost=" + host + "\ntunnelId=T-1\nlogFile=agent_log.txt\nfast=" + std::to_string(c.fast) +
                  "\n" + c.more);
    OXA_startAgentThread("");
    if (c.more.empty()) {
      ASSERT_TRUE(waitFor([] { return OXA_isRunning(); })) << c.name << agentLog();
      if (c.fast == 0) {
        ASSERT_EQ(sim.waitFor("request", 2).size(), 2u) << sim.recordText();
      }
    } else {
      ASSERT_TRUE(waitFor([&] { return agentLog().find("Failed to connect (1)") != std::string::npos; })) << c.name;
    }
    // Each of these waits lasts ten minutes unless the stop ends it.
    OXA_stopAgent();
    EXPECT_FALSE(OXA_agentThreadAlive()) << c.name;
    EXPECT_FALSE(OXA_isRunning()) << c.name;
    EXPECT_NE(agentLog().find("Tunnel shutdown!"), std::string::npos) << c.name << agentLog();
  }
}

// Counted from the first agent on: a sanitizer's own thread starts with the first
// thread of the process. A thread that was joined may still be listed for a moment.
TEST_F(AgentStart, RepeatedStartsNeverRunTwoAgents) {
  writeSettings("tunnelhost=127.0.0.1:" + std::to_string(nettest::closedPort()) +
                "\ntunnelId=T-1\nfast=1\nlogFile=agent_log.txt\nretryTimeMs=600000\n");
  ASSERT_TRUE(OXA_startAgentThread(""));
  const int withOne = threadCount();
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(OXA_startAgentThread(""));
  EXPECT_TRUE(waitFor([&] { return threadCount() == withOne; }, 5)) << threadCount() << " threads, not " << withOne;
  OXA_stopAgent();
  EXPECT_TRUE(waitFor([&] { return threadCount() == withOne - 1; }, 5)) << threadCount() << " threads";
}

// Name look-ups of one name that hang until the test lets them go, as under a name
// server that never answers: the one wait of the agent that no stop cuts short.
// Lives as long as the process, as a thread left alone may still be in it.
class HangingLookup {
 public:
  static constexpr const char* kName = "hanging-lookup.test";
  static HangingLookup& instance() {
    static HangingLookup* lookup = new HangingLookup;
    return *lookup;
  }
  // Called by every look-up of kName: waits until released.
  int hold() {
    std::unique_lock lock(mutex_);
    ++lookups_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return released_; });
    return EAI_AGAIN;
  }
  bool waitForLookups(int n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return lookups_ >= n; });
  }
  int lookups() {
    std::lock_guard lock(mutex_);
    return lookups_;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int lookups_ = 0;
  bool released_ = false;
};

// Lets the look-ups go also when a test ends early.
struct ReleaseLookups {
  ~ReleaseLookups() { HangingLookup::instance().release(); }
};

TEST_F(AgentStart, NoNewAgentStartsWhileOneAStopLeftAloneStillRuns) {
  HangingLookup& lookup = HangingLookup::instance();
  ReleaseLookups releaseAtTheEnd;
  writeSettings(std::string("tunnelhost=") + HangingLookup::kName +
                ":443\ntunnelId=T-1\nfast=1\nlogFile=agent_log.txt\nretryTimeMs=600000\n");
  ASSERT_TRUE(OXA_startAgentThread(""));
  ASSERT_TRUE(lookup.waitForLookups(1));
  OXA_stopAgent();  // gives up after its wait
  EXPECT_TRUE(OXA_agentThreadAlive());
  EXPECT_NE(programLog().find("OXA: the agent thread does not end; it is left alone"), std::string::npos)
      << programLog();

  EXPECT_FALSE(OXA_startAgentThread(""));
  EXPECT_NE(programLog().find("OXA: the agent thread left alone still runs; no new agent is started"),
            std::string::npos)
      << programLog();
  EXPECT_EQ(lookup.lookups(), 1) << "a second agent ran";

  // Once the first agent has ended, a start works again.
  lookup.release();
  ASSERT_TRUE(waitFor([] { return !OXA_agentThreadAlive(); }));
  EXPECT_TRUE(OXA_startAgentThread(""));
  ASSERT_TRUE(lookup.waitForLookups(2));
  OXA_stopAgent();
  EXPECT_FALSE(OXA_agentThreadAlive());
}

}  // namespace

// The process's look-up: HangingLookup's name hangs, every other goes to the C library.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto next = reinterpret_cast<Lookup>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node != nullptr && std::strcmp(node, HangingLookup::kName) == 0) return HangingLookup::instance().hold();
  return next(node, service, hints, result);
}
