#pragma once
// Set-up of the condition and action tests: the page modules and the process data
// at program start, the engine's hooks filled, a manual clock, and pages written
// with the page writer and read through the test painter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "data/co_store.h"
#include "data/cond_compare.h"
#include "data/data_hooks.h"
#include "data/fmt_display.h"
#include "data/ppo_store.h"
#include "data/sysvar.h"
#include "data/val_access.h"
#include "data/val_resolve.h"
#include "page/act_engine.h"
#include "page/cond_eval.h"
#include "page_test_support.h"

namespace acttest {

// What the hooks were asked, in order.
inline std::vector<std::string>& calls() {
  static std::vector<std::string> c;
  return c;
}

// A controller (type 5, in the link) that answers every write with `controllerTakes`
// (1 taken, 0 refused); its writes are "name=value" in order.
inline std::vector<std::string> controllerWrites;
inline int controllerTakes = 1;
inline void useRecordingController() {
  static constexpr PpoProtocol controller{
      PPO_refreshOrdered, nullptr, nullptr, nullptr,
      [](const char*, const char* name, const char*, char* text, int32_t) {
        controllerWrites.push_back(std::string(name) + "=" + text);
        return controllerTakes;
      },
      false};
  controllerWrites.clear();
  controllerTakes = 1;
  PPO_link().linkMode = 1;
  PPO_link().controllerType = 5;
  PPO_link().serverUtf8 = 1;
  PPO_setProtocol(5, &controller);
}

class ActTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    DATA_resetHooks();
    CO_resetStore();
    SV_reset();
    PPO_reset();
    VAL_resetAccess();
    VAL_resetResolver();
    FMT_reset();
    COND_resetHooks();
    ACT_resetHooks();
    OS_setHmiPath(env.dir().c_str());
    CO_initStore();
    ACT_registerHooks();
    TEQ_hooks().registerName = [](const char* name) { PPO_registerName(name); };
    calls().clear();
  }
  void TearDown() override {
    CO_resetStore();
    PPO_reset();
    ACT_resetHooks();
    COND_resetHooks();
    cfg.optionBits = 0;
  }

  // An action record built in code; parameters are STRING values.
  ActionRecord act(uint16_t code, uint8_t destKind, const char* dest, uint8_t srcKind, const char* src,
                   std::vector<const char*> params = {}, uint16_t trigger = TRIG_MOUSE_UP) {
    return pagetest::builtAction(trigger, code, destKind, dest, srcKind, src, params);
  }

  // Reads a version-105 page of one painter holding mp; answers its object.
  pagetest::TestObject* readPainter(const TeqWMPainter& mp, int version = 105) {
    TeqWPainter p;
    p.classNumber = 3;
    p.className = "XRectangleP";
    p.x = 10, p.y = 20, p.w = 30, p.h = 40;
    pagetest::Bytes bytes = pagetest::page(version, [&](TeqWriter& w) {
      w.painterWithCommonPart(p, mp);
      if (version >= 105) w.endMarker();
    });
    EXPECT_EQ(pagetest::readPage(bytes), 0);
    return pagetest::object(OB_table().count - 1);
  }

  static std::string co(const char* name) {
    const char* v = CO_getValue(name);
    return v != nullptr ? v : "(none)";
  }

  pagetest::PageEnv env;
  lvtest::ManualClock clock{1700000000};
};

inline TeqWValue value(uint8_t kind, const char* text) { return TeqWValue::of(kind, text); }

inline TeqWAction action(uint16_t trigger, uint16_t code, TeqWValue dest, TeqWValue src,
                         std::vector<TeqWValue> params = {}, TeqWCondition condition = {}) {
  TeqWAction a;
  a.trigger = trigger;
  a.code = code;
  a.destination = std::move(dest);
  a.source = std::move(src);
  a.params = std::move(params);
  a.condition = std::move(condition);
  return a;
}

}  // namespace acttest
