// The redundant CoDeSys V2 systems through the program's wiring: the system COs
// that name them, the PPO store's failover and the main cycle's switch all work on
// the records the start-page analysis keeps.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include <string>

#include "../page/view_test_support.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "data/sys_co.h"
#include "data/val_access.h"
#include "page/html_page.h"
#include "page/view_state.h"

namespace {

constexpr const char* kUrlA = "http://plc-a/visu.htm";
constexpr const char* kUrlB = "http://plc-b:8080/visu.htm";

int readResult = 1;
// The CoDeSys V2 reads, answering readResult.
constexpr PpoProtocol kCodesysReads{[](int, uint32_t) { return readResult; }, nullptr, nullptr, nullptr, nullptr,
                                    false};

class RedundancyWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    SYSCO_reset();
    PROGRAM_wireSubsystems();
    readResult = 1;
  }
  // Both systems named by the start page and reached, B shown.
  static void redundantPair() {
    HtmlState& s = HTML_state();
    s.redundancyOn = 1;
    s.redundancyState = 3;
    for (int i = 0; i < 2; ++i) {
      std::snprintf(s.redundant[i].url, sizeof s.redundant[i].url, "%s", i == 0 ? kUrlA : kUrlB);
      std::snprintf(s.redundant[i].watchAddress, sizeof s.redundant[i].watchAddress, "%%MX0.%d", i);
      s.redundant[i].watchValue = 1;
    }
    std::snprintf(s.redundantVariable[0], sizeof s.redundantVariable[0], ".active");
    PPO_link().controllerType = 11;
    PPO_link().linkMode = 1;
    PPO_setProtocol(11, &kCodesysReads);
    PPO_registerName(".active");
    CO_setValue("@CURRENT_URL", kUrlB);
  }
  viewtest::ViewEnv env_;
};

TEST_F(RedundancyWiring, TheSystemCosNameTheRecords) {
  ASSERT_EQ(VAL_assign(kUrlB, "LV_redundant.MasterAddress", VAL_CO), 1);
  ASSERT_EQ(VAL_assign(kUrlA, "LV_redundant.SlaveAddress", VAL_CO), 1);
  const HtmlState& s = HTML_state();
  EXPECT_STREQ(s.redundant[1].url, kUrlB);
  EXPECT_STREQ(s.redundant[1].host, "plc-b:8080");
  EXPECT_STREQ(s.redundant[0].url, kUrlA);
  EXPECT_STREQ(s.redundant[0].host, "plc-a");
  // A text beyond the record is cut, and a URL without a scheme has no host.
  std::string longUrl = "plc-c/" + std::string(2000, 'x');
  VAL_assign(longUrl.c_str(), "LV_redundant.MasterAddress", VAL_CO);
  EXPECT_EQ(std::string(s.redundant[1].url), longUrl.substr(0, sizeof s.redundant[1].url - 1));
  EXPECT_STREQ(s.redundant[1].host, "");
}

TEST_F(RedundancyWiring, AFailedReadStartsTheOtherSystem) {
  redundantPair();
  readResult = 0;
  EXPECT_EQ(PPO_refresh(1), 0);
  const HtmlState& s = HTML_state();
  EXPECT_EQ(s.redundancyState, 1) << "B's bit goes";
  EXPECT_STREQ(s.redundant[1].watchAddress, "");
  EXPECT_EQ(s.redundant[1].watchValue, 0);
  EXPECT_STREQ(s.redundant[0].watchAddress, "%MX0.0") << "A's record stays";
  EXPECT_EQ(VM_state().changeKind, VM_CHANGE_URL);
  EXPECT_STREQ(VM_state().pageName, kUrlA);

  // On A the reads go well: the watch value comes from A.
  VM_state().changeKind = 0;
  CO_setValue("@CURRENT_URL", kUrlA);
  readResult = 1;
  PPO_storeValue(PPO_find(".active"), nullptr, "0");
  PPO_refresh(1);
  EXPECT_EQ(s.redundant[0].watchValue, 0);
  EXPECT_EQ(VM_state().changeKind, 0);

  // The main cycle's switch then decides on those values: A is not active, and B was
  // forgotten, so B is tried again.
  VM_state().period = 1000;
  for (int cycle = 0; cycle < 6; ++cycle) VM_hooks().redundancySwitch();
  EXPECT_STREQ(VM_state().pageName, kUrlB);
  EXPECT_EQ(VM_state().changeKind, VM_CHANGE_URL);
}

TEST_F(RedundancyWiring, WithoutCompleteParametersAFailedReadSwitchesNothing) {
  redundantPair();
  HTML_state().redundancyOn = 0;
  readResult = 0;
  PPO_refresh(1);
  EXPECT_EQ(HTML_state().redundancyState, 3);
  EXPECT_STREQ(HTML_state().redundant[1].watchAddress, "%MX0.1");
  EXPECT_EQ(VM_state().changeKind, 0);
}

}  // namespace
