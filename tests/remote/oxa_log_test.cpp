// The agent's own log: secrets never reach a line, outside text is cleaned, and
// past its size the log goes on in a new file.
#include "remote/oxa_log.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "oxa_fixture.h"

namespace {

class AgentLog : public oxatest::AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    OXA_setLogFile("agent_log.txt");
  }
};

TEST_F(AgentLog, SecretsAndTheirQueryFormsAreMaskedInEveryLine) {
  OXA_setLogSecrets({"s3cr&t pw", "s3cr%26t%20pw", "ABOKEY-77", "x"});
  OXA_log(true, "GET /uloopn.cgi?tid=T1&abo=%s&pass=%s HTTP/1.0\n", "ABOKEY-77", "s3cr%26t%20pw");
  OXA_log(true, "GET /oxaagent.cgi?tid=T1&action=reg&bastr=VU5QVzp1OnA%%3D HTTP/1.1\n");
  OXA_reportError(0, "Authorization: Basic dTpz3cr\r\nfrom %s", "s3cr&t pw");
  std::string log = agentLog();
  for (const char* secret : {"s3cr&t pw", "s3cr%26t", "ABOKEY-77", "VU5QVzp1OnA", "dTpz3cr"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret << "\n" << log;
  EXPECT_NE(log.find("tid=T1"), std::string::npos) << log;
  // A one-character value is not a secret worth masking every letter for.
  EXPECT_NE(log.find("GET /oxaagent.cgi?tid=T1&action=reg"), std::string::npos) << log;
}

TEST_F(AgentLog, TheFileIsTheUsersAloneAndEachLineCarriesItsTime) {
  lvtest::ManualClock clock(1700000000);
  OXA_log(true, "Ready!\n");
  OXA_flushLog();
  struct stat st{};
  ASSERT_EQ(::stat(app_.file("agent_log.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string log = agentLog();
  // dd.mm.yyyy hh:mm:ss of local time, then ": ".
  ASSERT_GE(log.size(), 21u);
  EXPECT_EQ(log.substr(2, 1) + log.substr(5, 1) + log.substr(10, 1) + log.substr(13, 1) + log.substr(16, 1) +
                log.substr(19, 2),
            ".. ::: ");
  EXPECT_EQ(log.substr(21), "Ready!\n");
}

TEST_F(AgentLog, OutsideTextLosesItsControlBytesAndIsCut) {
  EXPECT_EQ(OXA_cleanOutsideText("LOG a\x1b[2Jb\rc\x07"), "LOG a[2Jbc");
  std::string cleaned = OXA_cleanOutsideText(std::string(5000, 'z'));
  EXPECT_EQ(cleaned, std::string(512, 'z') + "...");
}

TEST_F(AgentLog, ErrorsCarryTheirCodeAndATooLongMessageFallsBackToItsFormat) {
  OXA_reportError(10061, "Connection to host \"%s\" failed!", "10.0.0.1");
  OXA_reportError(0, "returned by the target: %s", std::string(900, 'h').c_str());
  std::string log = agentLog();
  EXPECT_NE(log.find(": Error 10061: Connection to host \"10.0.0.1\" failed!\n"), std::string::npos) << log;
  EXPECT_NE(log.find(": returned by the target: %s\n"), std::string::npos) << log;
}

// A line that repeats (a remote page polling a controller that is off, a link to
// a relay name no longer defined, a portal that cannot be reached) is written once
// and then counted: written each time, it filled the megabyte within hours and the
// logger stopped, so the line that the tunnel went down never reached the file.
TEST_F(AgentLog, ARepeatedLineIsWrittenOnceThenCountedAndTheLogGoesOn) {
  lvtest::ManualClock clock(1700000000);
  for (int i = 0; i < 20000; ++i) {
    OXA_reportError(0, "Unreachable target!\n host: %s\n", "10.0.0.9:80");
    OXA_reportError(0, "Undefined name in relay.txt");
    if (i < 3) OXA_log(false, "Build: %s\n", "of today");  // lines without their time go as they are
    if (i % 1000 == 999) clock.advanceSeconds(10);
  }
  EXPECT_EQ(OXA_logLevel(), 1) << "the logger goes on";
  OXA_reportError(0, "\nTunnel shutdown!");
  std::string log = agentLog();
  EXPECT_NE(log.find("Tunnel shutdown!\n"), std::string::npos);
  EXPECT_LT(log.size(), 8000u) << log.substr(0, 2000);
  EXPECT_EQ(lvtest::timesLogged(log, "Undefined name in relay.txt\n"), 1u) << log;
  // What was left over is told with its count at the close, the lines in pieces whole.
  OXA_closeLog();
  log = agentLog();
  size_t told = 0;
  EXPECT_EQ(lvtest::timesLogged(log, "Build: of today\n"), 3u);
  for (const char* line : {": Undefined name in relay.txt ... repeated ", " host: 10.0.0.9:80 ... repeated "})
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  for (size_t at = 0; (at = log.find("Undefined name in relay.txt ... repeated ", at)) != std::string::npos; ++at)
    told += std::strtoull(log.c_str() + at + std::strlen("Undefined name in relay.txt ... repeated "), nullptr, 10);
  EXPECT_EQ(told, 19999u) << log;
  EXPECT_NE(log.find("Bye.\n"), std::string::npos);
}

// A portal that cannot be reached for days: every attempt wrote its heading, its
// failure and its numbered retry line, up to 26,000 lines a day at the default
// pause, and the log stopped within a day, long before the portal came back. The
// heading and the failure are counted; the retry lines are written for the first
// ten attempts, each power of two and at least once an hour, so the number reached
// stays told.
TEST_F(AgentLog, DaysOfFailedAttemptsLeaveTheLogWriting) {
  lvtest::ManualClock clock(1700000000);
  OXA_log(false, "Build: %s\n\n", "of today");  // the banner goes as it is
  OXA_log(false, "Build: %s\n\n", "of today");
  OXA_countRepeatedLines();
  const uint32_t attempts = 30000;  // 3.5 days at 10 s
  for (uint32_t i = 1; i <= attempts; ++i) {
    OXA_log(false, "\nTry to open %s tunnel...\n", "ULO");
    OXA_reportError(10061, "Connection to host \"%s\" failed!", "10.0.0.1");
    OXA_retryMessage(i);
    clock.advanceSeconds(10);
  }
  EXPECT_EQ(OXA_logLevel(), 1);
  OXA_log(true, "Ready!\n\n");
  const std::string log = agentLog();
  EXPECT_NE(log.find("Ready!"), std::string::npos);
  EXPECT_LT(log.size(), 40000u);
  EXPECT_EQ(lvtest::timesLogged(log, "Build: of today\n"), 2u);
  for (uint32_t n : {1u, 2u, 10u, 16u, 16384u})
    EXPECT_NE(log.find("Failed to connect (" + std::to_string(n) + "), retry"), std::string::npos) << n;
  EXPECT_EQ(log.find("Failed to connect (11), retry"), std::string::npos);
  // An hour apart at the most: 360 attempts.
  size_t last = 0, at = 0;
  for (uint32_t n = 1; n <= attempts; ++n)
    if (log.find("Failed to connect (" + std::to_string(n) + "), retry") != std::string::npos) {
      EXPECT_LE(n - last, 360u) << n;
      last = n, ++at;
    }
  EXPECT_LT(at, 120u);
}

// The same line long after its last copy is written afresh, not only counted.
TEST_F(AgentLog, ALineAfterAQuietSpellIsWrittenAfresh) {
  lvtest::ManualClock clock(1700000000);
  OXA_log(true, "Ready!\n\n");
  clock.advanceSeconds(3600);
  OXA_log(true, "Ready!\n\n");
  EXPECT_EQ(lvtest::timesLogged(agentLog(), "Ready!\n"), 2u) << agentLog();
  EXPECT_EQ(agentLog().find("repeated"), std::string::npos) << agentLog();
}

// The agent's log never stops: past its size it goes on in a new file, the one before
// kept as an older generation; each start keeps the run before.
TEST_F(AgentLog, PastItsSizeTheLogGoesOnInANewFileAndAStartKeepsTheRunBefore) {
  // Lines of their own: a line that repeats is counted, not written again.
  std::string line(994, 'l');
  for (int i = 0; i < 2500; ++i) OXA_log(false, "%05d %s\n", i, line.c_str());
  EXPECT_EQ(OXA_logLevel(), 1);
  OXA_flushLog();
  const std::string log = agentLog(), before = lvtest::readFile(app_.file("agent_log.txt.1")),
                    oldest = lvtest::readFile(app_.file("agent_log.txt.2"));
  for (const std::string* file : {&log, &before, &oldest}) EXPECT_LT(file->size(), 1048576u + 40 * 1001u);
  EXPECT_NE(before.find(": Log: size limit reached, continued in a new file\n"), std::string::npos);
  EXPECT_NE(log.find(": Log: begun anew past 1048576 bytes; the lines before are in agent_log.txt.1\n"),
            std::string::npos)
      << log.substr(0, 200);
  EXPECT_NE(log.find("02499 lll"), std::string::npos);
  EXPECT_NE(oldest.find("00000 lll"), std::string::npos);
  EXPECT_EQ((log + before + oldest).find("STOP LOGGER"), std::string::npos);
  OXA_truncateLog();
  OXA_flushLog();
  EXPECT_NE(lvtest::readFile(app_.file("agent_log.txt.1")).find("02499 lll"), std::string::npos);
  EXPECT_NE(lvtest::readFile(app_.file("agent_log.txt.3")).find("00000 lll"), std::string::npos);
}

}  // namespace
