#pragma once
// The process-data fixture with the system COs, keypad variables, calendar and
// language table wired into the CO store, all back to program start.
#include "data/keypad_var.h"
#include "data/lang_text.h"
#include "data/perco.h"
#include "data/sv_calendar.h"
#include "data/sys_co.h"
#include "data/sys_wiring.h"
#include "data_fixture.h"

namespace datatest {

class SysCoTest : public DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    resetSystemCos();
    SYSCO_registerHooks();
  }
  void TearDown() override {
    resetSystemCos();
    DataTest::TearDown();
  }
  static void resetSystemCos() {
    SYSCO_reset();
    SV_resetKeypad();
    SV_resetCalendar();
    LANG_resetAll();
    PCO_reset();
  }
  static std::string value(const char* name) {
    const char* v = CO_getValue(name);
    return v != nullptr ? v : "<null>";
  }
};

}  // namespace datatest
