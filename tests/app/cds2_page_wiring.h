#pragma once
// A converted V2 page through the program's own wiring: the simulator's project
// writer's files converted and loaded with the real painters, the page's values
// read from the V2 simulator before the page opens.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "../page/view_test_support.h"
#include "app/program_wiring.h"
#include "codesys/cds2_sim.h"
#include "codesys/cdsconv.h"
#include "core/config_record.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "net/srvr_detect.h"
#include "page/html_page.h"
#include "page/object_table.h"
#include "page/pointer_input.h"
#include "page/view_state.h"

namespace cds2test {

class Cds2PageWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    CDSCONV_reset();
    TCR_reset();
    PROGRAM_wireSubsystems();
    cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 5000;
    cfg.keep_alive = 1;
    cfg.http_version = 1;
  }
  void TearDown() override {
    CDSCONV_reset();
    TCR_reset();
    PPO_link().controllerType = 0;
    PPO_link().linkMode = 0;
    VM_state().targetKind = 0;
    IN_reset();
  }
  void project(const std::string& options) {
    const std::string command = "python3 '" + lvtest::sourceDir() + "/tests/sim/cds2_project.py' '" +
                                env_.dir().path() + "' " + options;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // The start page and its visualization on the simulated controller, converted
  // and loaded; once the page's values are read, the page opens.
  void open(const cds2test::Cds2Sim& sim) {
    ASSERT_GT(HTML_analysePage("webvisu.htm"), 0) << env_.log();
    ViewState& vs = VM_state();
    vs.serverSelected = 1;
    std::strcpy(vs.serverHost, sim.host().c_str());
    ASSERT_EQ(SRVR_setServer(sim.host().c_str()), 1);
    PPO_link().controllerType = 11;
    PPO_link().linkMode = 1;
    TCR_setActive(1);  // as the start page's load leaves it
    ASSERT_EQ(VM_loadTeqFile("PLC_VISU.teq", 1, 0), 0) << env_.log();
    EXPECT_EQ(PPO_refreshByTarget(1, 1000), 1) << env_.log();
    ASSERT_TRUE(PPO_valuesCurrent());
    OB_windowGainFocus();
  }
  viewtest::ViewEnv env_;
};

}  // namespace cds2test
