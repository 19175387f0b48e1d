// The CoDeSys V2 variable requests through the program's own wiring: a refresh
// of controller type 11 reads the converted page's variables from the
// controller, and a write of one of them reaches it.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codesys/cds2_sim.h"
#include "codesys/cdsconv.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "data/ppo_store.h"
#include "net/srvr_detect.h"
#include "net/srvr_files.h"
#include "page/view_state.h"

namespace {

// Each test starts from reset stores and a fresh log in its own temporary folder. The simulator
// belongs to the test body, so the body also selects the server and sets the link fields that
// TearDown puts back to 0.
class CdsV2Wiring : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    OS_setAppFolder(dir_.path().c_str());
    std::strcpy(cfg.log_file, "v2_log.txt");
    cfg.debug_level = 1;
    cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 5000;
    cfg.keep_alive = 1;
    cfg.http_version = 1;
    LOG_enable(true);
    PPO_reset();
    CDSCONV_reset();
    PROGRAM_wireSubsystems();
  }
  void TearDown() override {
    PPO_reset();
    CDSCONV_reset();
    PPO_link().controllerType = 0;
    PPO_link().linkMode = 0;
    LOG_reset();
  }
  std::string log() {
    // Flush first, so that lines still buffered are in the file when it is read.
    LOG_flush();
    return lvtest::readFile(dir_.file("v2_log.txt"));
  }
  lvtest::TempDir dir_;
};

TEST_F(CdsV2Wiring, ARefreshReadsAndAWriteReachesTheController) {
  cds2test::Cds2Sim sim;
  ViewState& vs = VM_state();
  vs.serverSelected = 1;
  std::strcpy(vs.serverHost, sim.host().c_str());
  std::strcpy(vs.pageFolder, "plc/");
  ASSERT_EQ(SRVR_setServer(sim.host().c_str()), 1);
  PPO_link().controllerType = 11;
  PPO_link().linkMode = 1;
  ASSERT_EQ(PPO_register("4,0,2,2", nullptr), 1);
  // This changes only the simulator's value; the registered variable gets 17 through the refresh
  // below.
  sim.control("set?4,0,2,2=17");
  EXPECT_EQ(PPO_refreshByTarget(1, 1000), 1);
  EXPECT_STREQ(PPO_getValue("4,0,2,2"), "17") << sim.control("requests") << log();

  // Drops the refresh's read from the recorded requests, as the comparison below expects the write
  // alone.
  sim.control("clear");
  char text[] = "23";
  EXPECT_EQ(PPO_setValue("4,0,2,2", text, sizeof text), 1) << log();
  // Fields are 1 for a write, 1 variable, index 0, the address 4,0,2,2 with its commas turned into
  // bars, then the value 23.
  EXPECT_EQ(sim.requests(), std::vector<std::string>{"|1|1|0|4|0|2|2|23|"});
  EXPECT_NE(sim.control("store").find("4,0,2,2=23\n"), std::string::npos);
  EXPECT_EQ(PPO_refreshByTarget(1, 1000), 1);
  EXPECT_STREQ(PPO_getValue("4,0,2,2"), "23");

  // Without asynchronous requests the same goes over the kept connection.
  async_en = 0;
  sim.control("clear");
  sim.control("set?4,0,2,2=31");
  EXPECT_EQ(PPO_refreshByTarget(1, 1000), 1);
  EXPECT_STREQ(PPO_getValue("4,0,2,2"), "31") << log();
  char other[] = "37";
  EXPECT_EQ(PPO_setValue("4,0,2,2", other, sizeof other), 1) << log();
  // No refresh runs after the write, so 37 is what the write itself left in the PPO store.
  EXPECT_STREQ(PPO_getValue("4,0,2,2"), "37");
  // A read starts with 0 and ends after the address, with no value.
  EXPECT_EQ(sim.requests(), (std::vector<std::string>{"|0|1|0|4|0|2|2|", "|1|1|0|4|0|2|2|37|"}));
  EXPECT_EQ(sim.control("connections"), "1");
  // TearDown does not restore this global; the checks since it was cleared are EXPECTs, so a
  // failed one still gets here.
  async_en = 1;
}

}  // namespace
