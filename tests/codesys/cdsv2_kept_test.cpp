// The V2 variable requests on every transport (the request engine's two back
// ends, the kept connection with and without keep-alive) against the reply forms of
// the simulator (counted, chunked, closed; a longer field name before the framing's;
// bytes behind a counted body; a trailer that ends late on the kept connection; a line
// end behind the text), its
// faults, and the kept connection's one retry.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "codesys/cds2_transport_fixture.h"
#include "codesys/cdsv2_kept.h"
#include "codesys/cdsv2_protocol.h"
#include "data/ppo_store.h"

namespace {

struct Transport {
  const char* name;
  int32_t async;
  int32_t mfc;
  int32_t keepAlive;
};
constexpr Transport kTransports[] = {
    {"engine, own back end", 1, 0, 1},
    {"engine, other back end", 1, 3, 1},
    {"kept connection", 0, 3, 1},
    {"connection per request", 0, 0, 0},
    {"engine, no keep-alive", 1, 0, 0},
    {"engine, other back end, no keep-alive", 1, 3, 0},
};

class Cds2Kept : public cds2test::Cds2Transport {
 protected:
  void use(const Transport& t) {
    async_en = t.async;
    cfg.mfc_http_en = t.mfc;
    cfg.keep_alive = t.keepAlive;
    // Without keep-alive the requests are HTTP/1.0 ones, which the simulator answers and closes.
    cfg.http_version = t.keepAlive;
  }
  // A refresh of the PPO store, as the page cycle runs it.
  static int refresh() {
    PPO_link().controllerType = 11;
    PPO_link().linkMode = 1;
    return PPO_refreshByTarget(1, 1000);
  }
  void TearDown() override {
    PPO_link().controllerType = 0;
    PPO_link().linkMode = 0;
    Cds2Transport::TearDown();
  }
};

TEST_F(Cds2Kept, RequestBytesAndRepliesOnEveryTransportAndReplyForm) {
  cds2test::Cds2Sim sim;
  serve(sim);
  CODESYS_registerProtocol();
  // 1201 variables: 1200 numbers and the mirror variable of the page name.
  for (int32_t i = 0; i < 1200; ++i) ASSERT_EQ(PPO_register(("4," + std::to_string(i * 2) + ",2,5").c_str(), nullptr), 1);
  ASSERT_EQ(PPO_register("4,4000,20,8", nullptr), 1);
  params({{"MirrorPPOName", "4,4000,20,8"}});
  sim.control("set?4,0,2,5=first");
  sim.control("set?4,2398,2,5=x|y");
  for (const Transport& t : kTransports) {
    for (const char* form : {"length", "chunked", "close", "xlength", "xchunked", "longer", "crlf"}) {
      SCOPED_TRACE(std::string(t.name) + ", " + form);
      use(t);
      sim.control(std::string("option?form=") + form);
      sim.control("set?4,2,2,5=0");
      sim.control("clear");
      ASSERT_EQ(refresh(), 1) << logText();
      const std::vector<std::string> sent = sim.requests();
      ASSERT_EQ(sent.size(), 3u);
      EXPECT_EQ(sent[0].rfind("|0|500|0|4|0|2|5|1|4|2|2|5|", 0), 0u);
      EXPECT_NE(sent[0].find("|499|4|998|2|5|"), std::string::npos);
      EXPECT_EQ(sent[1].rfind("|0|500|0|4|1000|2|5|", 0), 0u);
      EXPECT_EQ(sent[2].rfind("|0|201|0|4|2000|2|5|", 0), 0u);
      EXPECT_NE(sent[2].find("|199|4|2398|2|5|200|4|4000|20|8|"), std::string::npos);
      EXPECT_EQ(value("4,0,2,5"), "first");
      EXPECT_EQ(value("4,2398,2,5"), "x|y");
      EXPECT_EQ(value("4,2,2,5"), "0");

      sim.control("clear");
      ASSERT_EQ(CODESYS_writeVariable(nullptr, "4,2,2,5", "a|b"), 1);
      ASSERT_EQ(CODESYS_writeVariable(nullptr, "4,4000,20,8", "main"), 1) << logText();
      EXPECT_EQ(sim.requests(), (std::vector<std::string>{"|1|1|0|4|2|2|5|a||b|", "|1|1|0|4|4000|20|8|MAIN|"}));
      EXPECT_NE(sim.control("store").find("4,2,2,5=a|b\n"), std::string::npos);
      // The written values stand at once, before the next read.
      EXPECT_EQ(value("4,2,2,5"), "a|b");
      EXPECT_EQ(value("4,4000,20,8"), "MAIN");
      EXPECT_EQ(sim.control("paths"), "/visu/webvisu.htm\n/visu/webvisu.htm\n");
    }
  }
}

TEST_F(Cds2Kept, ClientIdsOnEveryTransport) {
  cds2test::Cds2Sim sim({"client_ids=1"});
  serve(sim);
  CDSCONV_createSession();
  CDSCONV_session()->flags = CDS_FLAG_WRITE_ACCESS_LOCK;
  VM_state().period = 300;
  ASSERT_EQ(PPO_register("1,0,2,5", nullptr), 1);
  ASSERT_EQ(PPO_register("1,2,2,5", nullptr), 1);
  int32_t id = 40;
  for (const Transport& t : kTransports) {
    SCOPED_TRACE(t.name);
    use(t);
    CDSCONV_session()->clientId = id;
    sim.control("option?client_id=" + std::to_string(++id));
    sim.control("set?1,0,2,5=" + std::to_string(id * 10));
    sim.control("clear");
    ASSERT_EQ(CODESYS_readCycle(nullptr), 1) << logText();
    EXPECT_EQ(sim.requests(), std::vector<std::string>{"|b|" + std::to_string(id - 1) + "|0|300||2|0|1|0|2|5|1|1|2|2|5|"});
    EXPECT_EQ(value("1,0,2,5"), std::to_string(id * 10));
    EXPECT_EQ(CDSCONV_session()->clientId, id);
    sim.control("clear");
    ASSERT_EQ(CODESYS_writeVariable(nullptr, "1,2,2,5", "x|y"), 1);
    EXPECT_EQ(sim.requests(), std::vector<std::string>{"|c|" + std::to_string(id) + "||1|0|1|2|2|5|x||y|"});
    EXPECT_NE(sim.control("store").find("1,2,2,5=x|y\n"), std::string::npos);
  }
}

TEST_F(Cds2Kept, TheKeptConnectionCarriesTheWholeCycleAndIsReplacedOnceWhenItFails) {
  cds2test::Cds2Sim sim;
  serve(sim);
  use(kTransports[2]);
  for (int32_t i = 0; i < 1001; ++i) ASSERT_EQ(PPO_register(("1," + std::to_string(i) + ",1,0").c_str(), nullptr), 1);
  ASSERT_EQ(CODESYS_readCycle(nullptr), 1);
  EXPECT_EQ(sim.control("connections"), "1");
  ASSERT_EQ(CODESYS_readCycle(nullptr), 1);
  EXPECT_EQ(sim.control("connections"), "1") << "the second cycle reuses the kept connection";

  // A chunked reply whose trailer ends late is read to that end: the next request on
  // the kept connection finds its own reply, and nothing goes twice.
  sim.control("clear");
  sim.control("option?form=latetrailer");
  ASSERT_EQ(CODESYS_readCycle(nullptr), 1) << logText();
  ASSERT_EQ(CODESYS_readCycle(nullptr), 1) << logText();
  EXPECT_EQ(sim.requests().size(), 6u);
  EXPECT_EQ(sim.control("connections"), "0") << "no new connection";
  sim.control("option?form=length");

  // A reset answers nothing: the same request goes once more on a new connection.
  sim.control("clear");
  sim.control("option?fault=reset");
  sim.control("option?fault_times=1");
  sim.control("set?1,0,1,0=1");
  ASSERT_EQ(CODESYS_readCycle(nullptr), 1) << logText();
  const std::vector<std::string> sent = sim.requests();
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], sent[1]);
  EXPECT_EQ(value("1,0,1,0"), "1");

  // A write answered 500 is sent once more; the second answer counts.
  sim.control("clear");
  sim.control("option?status=500");
  sim.control("option?fault_times=1");
  ASSERT_EQ(CODESYS_writeVariable(nullptr, "1,5,1,0", "1"), 1) << logText();
  EXPECT_EQ(sim.requests(), (std::vector<std::string>{"|1|1|0|1|5|1|0|1|", "|1|1|0|1|5|1|0|1|"}));
  EXPECT_EQ(value("1,5,1,0"), "1");
  EXPECT_NE(logText().find("CODESYS_readValues() status: 500\n"), std::string::npos);
}

TEST_F(Cds2Kept, StatusRepliesOnTheKeptConnection) {
  cds2test::Cds2Sim sim;
  serve(sim);
  use(kTransports[2]);
  ASSERT_EQ(PPO_register("1,0,2,5", nullptr), 1);
  sim.control("set?1,0,2,5=5");
  ASSERT_EQ(CODESYS_readCycle(nullptr), 1);
  sim.control("set?1,0,2,5=6");
  // 204 is an empty reply, which carries no values; 500 fails the cycle, is logged and
  // changes nothing.
  sim.control("option?status=204");
  EXPECT_EQ(CODESYS_readCycle(nullptr), 0);
  EXPECT_EQ(value("1,0,2,5"), "5");
  sim.control("option?status=500");
  EXPECT_EQ(CODESYS_readCycle(nullptr), 0);
  EXPECT_EQ(value("1,0,2,5"), "5");
  EXPECT_NE(logText().find("CODESYS_readValues() status: 500\n"), std::string::npos);
  sim.control("option?status=200");
  EXPECT_EQ(CODESYS_readCycle(nullptr), 1);
  EXPECT_EQ(value("1,0,2,5"), "6");
}

// Each fault ends the cycle within the time-outs as a failed refresh, on every
// transport; the next cycle, with the fault gone, reads again. A 200 that does not
// carry one value per variable (empty, a page, a blank or line end before the values,
// one value too many) is such a fault too, logged, and a write it answers is not done.
class Cds2KeptFaults : public Cds2Kept, public ::testing::WithParamInterface<Transport> {};

TEST_P(Cds2KeptFaults, FailTheRefreshAndTheNextCycleRecovers) {
  cds2test::Cds2Sim sim;
  serve(sim);
  CODESYS_registerProtocol();
  cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 1000;
  SOCK_reset();
  use(GetParam());
  ASSERT_EQ(PPO_register("1,0,2,5", nullptr), 1);
  ASSERT_EQ(PPO_register("1,2,2,5", nullptr), 1);
  struct Fault {
    const char* name;
    const char* control;
    const char* line;     // the line it logs, null: not checked
    bool noWriteAnswer;   // a write it answers is not done either
  } const faults[] = {
      {"silence", "option?fault=silence", nullptr, false},
      {"stall", "option?fault=stall", nullptr, false},
      {"stall without length", "option?fault=stallunframed", nullptr, false},
      {"reset", "option?fault=reset", nullptr, false},
      {"garbage", "option?fault=garbage", nullptr, false},
      {"401", "option?status=401", nullptr, false},
      {"empty 200", "option?reply=", "CDS: Failed to read values: not a value reply []", true},
      {"HTML page", "option?reply=<html>busy</html>",
       "CDS: Failed to read values: not a value reply [<html>busy</html>]", true},
      {"leading blank", "option?reply=%20|changed|changed|", "CDS: Failed to read values: not a value reply [ |changed",
       true},
      {"leading CR LF", "option?reply=\\r\\n|changed|changed|", "not a value reply [\\x0D\\x0A|changed", true},
      {"one field too many", "option?reply=|changed|changed|7|", "CDS: Failed to read values: 3 values for 2 variables",
       false},
      {"cut inside the last value", "option?reply=|changed|chan", "CDS: Failed to read values: cut before its last '|'",
       false},
  };
  int32_t n = 0;
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    const std::string before = std::to_string(++n);
    sim.control("set?1,0,2,5=" + before);
    ASSERT_EQ(refresh(), 1);
    ASSERT_EQ(value("1,0,2,5"), before);
    const int32_t failures = PPO_failureCount();
    sim.control("set?1,0,2,5=changed");
    sim.control(fault.control);
    EXPECT_EQ(refresh(), 0) << logText();
    EXPECT_EQ(PPO_failureCount(), failures + 1);
    EXPECT_EQ(value("1,0,2,5"), before);
    if (fault.line != nullptr) {
      EXPECT_NE(logText().find(fault.line), std::string::npos) << logText();
    }
    if (fault.noWriteAnswer) {
      EXPECT_EQ(CODESYS_writeVariable(nullptr, "1,2,2,5", "w"), 0);
      EXPECT_NE(value("1,2,2,5"), "w") << "a write not taken is not shown as done";
      EXPECT_NE(logText().find("CDS: Write not taken, the reply is no answer of the controller"), std::string::npos);
    }
    sim.control("option?fault=none");
    sim.control("option?status=200");
    sim.control("option?reply=none");
    EXPECT_EQ(refresh(), 1) << logText();
    EXPECT_EQ(value("1,0,2,5"), "changed");
  }
}

INSTANTIATE_TEST_SUITE_P(Transports, Cds2KeptFaults, ::testing::ValuesIn(kTransports),
                         [](const ::testing::TestParamInfo<Transport>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

}  // namespace
