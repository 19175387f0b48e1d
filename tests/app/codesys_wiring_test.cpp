// The CoDeSys V3 client through the program's own wiring, against the simulator.
#include "app/program_wiring.h"

#include "app/app_main.h"

#include <string>
#include <vector>

#include "codesys/cds3_fixture.h"
#include "core/log.h"
#include "data/sys_co.h"
#include "page/pointer_input.h"
#include "widgets/text_field.h"

namespace cds3test {
namespace {

class CodesysWiring : public Cds3Test {
 protected:
  void SetUp() override {
    Cds3Test::SetUp();
    IN_reset();
    PROGRAM_wireSubsystems();
    appState.running = 1;
    VM_state().running = 1;
    HTML_state().lookupsEnabled = 1;
    params({{"APPLICATION", "Application"}});
    serveFrom(sim);
    VM_state().targetKind = 3;
    ASSERT_EQ(HTML_hooks().cds3Connect(sim.url("applet.htm").c_str(), 0), 1);
    HTML_hooks().cds3OpenFirstView("Visu");
    sim.control("clear");
  }
  void TearDown() override {
    appState.running = 0;
    IN_reset();
    Cds3Test::TearDown();
  }
  std::vector<std::string> sent() const {
    std::vector<std::string> out;
    for (const std::string& e : sim.events()) out.push_back(e.substr(0, e.find(' ', e.find(' ') + 1)));
    return out;
  }
  lvtest::ManualClock clock;
  CodesysSim sim;
};

TEST_F(CodesysWiring, PointerInputNoObjectTookReachesTheServerOnePerRedraw) {
  MH_mouseDown(10, 20, 0);
  VM_hooks().remoteViewStep();
  IN_postPointerMove(11, 21, 0);
  MH_pumpPointerMoves();
  VM_hooks().remoteViewStep();
  MH_mouseUp(12, 22, 0);
  VM_hooks().remoteViewStep();
  EXPECT_EQ(sent(), (std::vector<std::string>{"2 655380", "16 720917", "4 786454"}));
}

TEST_F(CodesysWiring, NothingIsQueuedUnderADialogOrFromOtherSlots) {
  VM_state().dialogKind = 102;
  MH_mouseDown(10, 20, 0);
  MH_mouseUp(10, 20, 0);
  VM_state().dialogKind = 0;
  MH_mouseDown(10, 20, 1);
  MH_mouseUp(10, 20, 1);
  VM_hooks().remoteViewStep();
  EXPECT_EQ(sent(), (std::vector<std::string>{"1 0"}));
}

TEST_F(CodesysWiring, TextsRepairsAndTheLogin) {
  TF_hooks().sendEditTextV3("42", 1);
  LOG_hooks().repairAfterMessageBox();
  EXPECT_EQ(sent(), (std::vector<std::string>{"512 1", "516 7"}));
  EXPECT_TRUE(MU_hooks().isCds3Page());
  VM_state().codesysV3Login = 1;
  EXPECT_TRUE(SYSCO_hooks().cds3LoginPending());
}

TEST_F(CodesysWiring, TheTeardownReleasesTheKeptConnection) {
  https_en = 0;
  VM_hooks().remoteViewStep();
  const int32_t slot = CDS3_keptSlot();
  ASSERT_GT(slot, 0);
  VM_destroy();
  EXPECT_EQ(CDS3_keptSlot(), -1);
  EXPECT_EQ(SRVR_isSlotOpen(slot), 0);
}

}  // namespace
}  // namespace cds3test
