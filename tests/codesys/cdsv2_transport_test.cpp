// The V2 variable requests through the request engine (both back ends) against
// the V2 simulator: reads in blocks of 500, writes, client ids, error statuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "codesys/cds2_transport_fixture.h"
#include "codesys/cdsconv.h"
#include "codesys/cdsv2_protocol.h"
#include "data/ppo_store.h"

namespace {

using cds2test::Cds2Transport;

// The 1201 variables split into requests of 500, 500 and 201. Variable i has the offset 2 * i, so
// the blocks start at 4,0, 4,1000 and 4,2000, and the last address is 4,2400. The index in front
// of each address starts again at 0 in each block.
TEST_F(Cds2Transport, ReadsInBlocksOf500AndWritesOnBothEngines) {
  cds2test::Cds2Sim sim;
  serve(sim);
  for (int32_t i = 0; i < 1201; ++i) ASSERT_EQ(PPO_register(("4," + std::to_string(i * 2) + ",2,5").c_str(), nullptr), 1);
  sim.control("set?4,0,2,5=first");
  sim.control("set?4,2400,2,5=x|y");
  for (const int32_t mfc : {0, 3}) {
    SCOPED_TRACE(mfc);
    cfg.mfc_http_en = mfc;
    // The simulator's request log runs on over both passes. Without clearing it here, the second
    // pass would find more than its own three requests.
    sim.control("clear");
    ASSERT_EQ(CODESYS_readCycle(nullptr), 1);
    const std::vector<std::string> sent = sim.requests();
    ASSERT_EQ(sent.size(), 3u);
    // A find result of 0 means that the text starts with this head.
    EXPECT_EQ(sent[0].rfind("|0|500|0|4|0|2|5|1|4|2|2|5|", 0), 0u);
    EXPECT_NE(sent[0].find("|499|4|998|2|5|"), std::string::npos);
    EXPECT_EQ(sent[1].rfind("|0|500|0|4|1000|2|5|", 0), 0u);
    EXPECT_EQ(sent[2].rfind("|0|201|0|4|2000|2|5|", 0), 0u);
    EXPECT_NE(sent[2].find("|200|4|2400|2|5|"), std::string::npos);
    EXPECT_EQ(value("4,0,2,5"), "first");
    EXPECT_EQ(value("4,2400,2,5"), "x|y");

    sim.control("clear");
    // Each pass writes another value, so the second cannot succeed on what the first left in the
    // store. The bar in a|b goes out doubled but is stored as a single one.
    ASSERT_EQ(CODESYS_writeVariable(nullptr, "4,2,2,5", mfc == 0 ? "a|b" : "c"), 1);
    EXPECT_EQ(sim.requests(), std::vector<std::string>{mfc == 0 ? "|1|1|0|4|2|2|5|a||b|" : "|1|1|0|4|2|2|5|c|"});
    EXPECT_NE(sim.control("store").find(mfc == 0 ? "4,2,2,5=a|b\n" : "4,2,2,5=c\n"), std::string::npos);
    // The written value stands at once, before the next read.
    EXPECT_EQ(value("4,2,2,5"), mfc == 0 ? "a|b" : "c");
  }
}

TEST_F(Cds2Transport, ClientIdsStatusesAndOldLists) {
  cds2test::Cds2Sim sim({"client_ids=1", "client_id=42"});
  serve(sim);
  CDSCONV_createSession();
  CDSCONV_session()->flags = CDS_FLAG_WRITE_ACCESS_LOCK;
  CDSCONV_session()->clientId = 7;
  VM_state().period = 300;
  ASSERT_EQ(PPO_register("1,0,2,5", nullptr), 1);
  ASSERT_EQ(PPO_register("1,2,2,5", nullptr), 1);
  sim.control("set?1,0,2,5=5");
  sim.control("set?1,2,2,5=6");
  ASSERT_EQ(CODESYS_readCycle(nullptr), 1);
  // The fields after b are the client id 7, a 0, the period 300, an empty field and the number of
  // variables.
  EXPECT_EQ(sim.requests(), std::vector<std::string>{"|b|7|0|300||2|0|1|0|2|5|1|1|2|2|5|"});
  EXPECT_EQ(value("1,0,2,5"), "5");
  EXPECT_EQ(value("1,2,2,5"), "6");
  EXPECT_EQ(CDSCONV_session()->clientId, 42);

  // 500 is logged and changes nothing; 204 is an empty reply, which carries no values.
  sim.control("set?1,0,2,5=changed");
  // The simulator already holds "changed", so a variable still at 5 shows that the reply's values
  // were not taken.
  sim.control("option?status=500");
  EXPECT_EQ(CODESYS_readCycle(nullptr), 0);
  EXPECT_EQ(value("1,0,2,5"), "5");
  EXPECT_NE(logText().find("CODESYS_receiveData() status: 500\n"), std::string::npos);
  sim.control("option?status=204");
  EXPECT_EQ(CODESYS_readCycle(nullptr), 0);
  EXPECT_EQ(value("1,0,2,5"), "5");
  EXPECT_EQ(logText().find("status: 204"), std::string::npos);
  EXPECT_NE(logText().find("CDS: Failed to read values: not a value reply"), std::string::npos);
  sim.control("option?status=200");

  // A read reply that comes back after a page change, or for an older PPO list, is
  // dropped; the same reply for the current page and list is applied.
  struct Case {
    const char* name;
    int32_t generationBack;
    int32_t counterBack;
    const char* after;
  };
  // The current case comes last because it changes the value. Run earlier, it would leave "new"
  // where the older cases expect 5.
  for (const Case& c : {Case{"older page", 1, 0, "5"}, Case{"older list", 0, 1, "5"}, Case{"current", 0, 0, "new"}}) {
    SCOPED_TRACE(c.name);
    CdsReadBlock block{0, 2, PPO_counter() - c.counterBack};
    HttpRequest request{};
    request.kind = CDS_REQ_READ;
    request.context = &block;
    request.viewGeneration = VM_state().viewGeneration - c.generationBack;
    // The session still has its client-id flag, so 42 is read as the next id and only the two
    // fields after it are values. The length leaves out the terminating zero.
    char data[] = "|42|new|new|";
    HttpReply reply{200, static_cast<int32_t>(sizeof data - 1), data};
    CODESYS_receiveData(&request, &reply);
    EXPECT_EQ(value("1,0,2,5"), c.after);
  }
}

// The second variable is the control: its text must stay in lower case, as only the address in
// MirrorPPOName gets the conversion.
TEST_F(Cds2Transport, TheMirrorVariableIsWrittenInUpperCase) {
  cds2test::Cds2Sim sim;
  serve(sim);
  ASSERT_EQ(PPO_register("1,8,20,8", nullptr), 1);
  ASSERT_EQ(PPO_register("1,30,20,8", nullptr), 1);
  params({{"MirrorPPOName", "1,8,20,8"}});
  EXPECT_EQ(CODESYS_writeVariable(nullptr, "1,8,20,8", "main_visu"), 1);
  EXPECT_EQ(CODESYS_writeVariable(nullptr, "1,30,20,8", "other"), 1);
  EXPECT_EQ(sim.control("store"), "1,30,20,8=other\n1,8,20,8=MAIN_VISU\n");
}

TEST_F(Cds2Transport, NoServerFailsTheCycle) {
  ViewState& vs = VM_state();
  vs.serverSelected = 1;
  std::strcpy(vs.serverHost, "127.0.0.1:1");
  ASSERT_EQ(SRVR_setServer("127.0.0.1:1"), 1);
  // Both timeouts are short, so that a connection attempt that gets no answer cannot hold up the
  // test for long. Both engines must then report 0.
  cfg.conTimeoutMs = cfg.rcvTimeoutMs = 500;
  ASSERT_EQ(PPO_register("1,0,2,5", nullptr), 1);
  for (const int32_t mfc : {0, 3}) {
    cfg.mfc_http_en = mfc;
    EXPECT_EQ(CODESYS_readCycle(nullptr), 0) << mfc;
  }
}

}  // namespace
