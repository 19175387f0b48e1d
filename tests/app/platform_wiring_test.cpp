// The platform's system variables as the program wires them: the panel values
// read back what pages wrote, the backlight starts awake, the cursor switch takes
// the initial values of a page, and the volume is clamped.
#include "app/platform_wiring.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/platform_callbacks.h"
#include "app/program_wiring.h"
#include "core/config_record.h"
#include "core/log.h"
#include "data/co_store.h"
#include "data/sysvar.h"
#include "support/test_support.h"

namespace {

// Checks the platform's system variables by name, through the same store calls that pages use.
// Each test starts from reset stores and full program wiring, then registers the platform's
// handlers itself where it needs them. Writes go in through SV_setValue and come back through
// read() or a PL_ getter, which shows that both ends meet.
class PlatformVariables : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::writeFile(dir_.file("asound.conf"), "pcm.!default { type null }\n");
    // ALSA takes its configuration from this path, so the host's own sound setup stays out of the
    // result.
    setenv("ALSA_CONFIG_PATH", dir_.file("asound.conf").c_str(), 1);
    lvtest::resetCoreState();
    SV_reset();
    PL_reset();
    cfg.debug_level = 1;
    std::snprintf(cfg.log_file, sizeof cfg.log_file, "%s", dir_.file("log.txt").c_str());
    LOG_enable(true);
    PROGRAM_wireSubsystems();
    SV_installCallbacks();
  }
  void TearDown() override {
    SV_reset();
    PL_reset();
    // The environment belongs to the whole process and would otherwise keep naming a file in the
    // removed folder.
    unsetenv("ALSA_CONFIG_PATH");
    lvtest::resetCoreState();
  }
  std::string read(const char* name) {
    char out[256] = "";
    const char* value = SV_getValue(name, out);
    return value != nullptr ? value : "<none>";
  }
  lvtest::TempDir dir_;
};

TEST_F(PlatformVariables, PanelValuesReadBackWhatPagesWrote) {
  // Starting from 0 proves that the registration, not a leftover value, yields the 1 read below.
  PL_setBacklight(0);
  PL_registerSystemVariableHandlers();
  EXPECT_EQ(read("LV_Backlight"), "1") << "the display starts awake";
  struct Case {
    const char* name;
    const char* written;
    const char* read;
  };
  const Case cases[] = {
      {"LV_Backlight", "0", "0"},  // the inactivity time-out puts the display to sleep
      {"LV_Backlight", "1", "1"},   {"LV_Buzzer", "3", "3"},       {"LV_HornState", "2", "2"},
      {"LV_Brightness", "80", "80"}, {"LV_CursorHide", "1", "1"},
  };
  for (const Case& c : cases) {
    SV_setValue(c.name, c.written);
    EXPECT_EQ(read(c.name), c.read) << c.name << " = " << c.written;
  }
  EXPECT_EQ(PL_getCursorHide(), 1);
  EXPECT_EQ(read("LV_SerNumber"), "");
  EXPECT_EQ(read("LV_DeviceName"), "");
  EXPECT_EQ(read("LV_ColorDepth"), read("LV_SCREEN_BPP"));
  // Two empty texts would also pass the comparison above.
  EXPECT_NE(read("LV_ColorDepth"), "");
}

TEST_F(PlatformVariables, OnlyTheCursorSwitchTakesAPagesInitialValues) {
  PL_registerSystemVariableHandlers();
  CO_setInitialValueLoad(1);
  SV_setValue("LV_CursorHide", "1");
  SV_setValue("LV_Buzzer", "5");
  CO_setInitialValueLoad(0);
  EXPECT_EQ(PL_getCursorHide(), 1);
  // The 5 written during the initial load was dropped.
  EXPECT_EQ(PL_getBuzzer(), 0);
}

TEST_F(PlatformVariables, TheVolumeIsClampedWithoutASoundCard) {
  PL_logWaveOutDevices();
  EXPECT_EQ(read("LV_Volume"), "-1") << "no device: not read";
  SV_setValue("LV_Volume", "150");
  EXPECT_EQ(read("LV_Volume"), "100");
  SV_setValue("LV_Volume", "-5");
  EXPECT_EQ(read("LV_Volume"), "0");
}

}  // namespace
