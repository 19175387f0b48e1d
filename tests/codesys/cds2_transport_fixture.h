#pragma once
// The V2 request tests' fixture: clean core, page and client state, and the V2
// simulator as the page's server.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "codesys/cds2_sim.h"
#include "codesys/cds3_fixture.h"
#include "codesys/cdsconv.h"
#include "data/ppo_store.h"

namespace cds2test {

class Cds2Transport : public cds3test::Cds3Test {
 protected:
  void SetUp() override {
    Cds3Test::SetUp();
    PPO_clearList();
    CDSCONV_reset();
  }
  void TearDown() override {
    PPO_clearList();
    CDSCONV_reset();
    Cds3Test::TearDown();
  }
  void serve(const cds2test::Cds2Sim& sim) {
    ViewState& vs = VM_state();
    vs.serverSelected = 1;
    std::strcpy(vs.serverHost, sim.host().c_str());
    std::strcpy(vs.pageFolder, "visu/");
    ASSERT_EQ(SRVR_setServer(sim.host().c_str()), 1);
  }
  static std::string value(const std::string& name) {
    PpoEntry* e = PPO_find(name.c_str());
    return e != nullptr && e->value != nullptr ? e->value : "<none>";
  }
};

}  // namespace cds2test
