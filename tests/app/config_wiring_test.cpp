// The configuration variables over the program's own wiring: pages read and write
// them as system COs, the one-second tick drives the start count-down on the
// manual clock, the main cycle's service saves and reloads, Refresh reloads the
// station list on the configuration page, a clear of heap 2 forgets the list, and
// the dialogs' focus drop reaches the worker.
#include "app/config_vars.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "../page/view_test_support.h"
#include "app/program_wiring.h"
#include "app/station_list.h"
#include "core/os_files.h"
#include "core/secret.h"
#include "data/lvlib.h"
#include "data/sys_co.h"
#include "data/sys_wiring.h"
#include "page/keyboard.h"
#include "page/pointer_input.h"
// After the page headers: the window headers make "slots" a keyword.
#include "app/app_main.h"
#include "app/lumaview_view.h"

namespace {

std::string co(const char* name) {
  const char* value = CO_getValue(name);
  return value != nullptr ? value : "(null)";
}

// A network client's WriteContainer call; the reply's first value.
std::string writeContainer(const char* name, const std::string& value, uint32_t peer = 0xC0A80105) {
  const LvlibPair pairs[] = {{"Param_0", "WriteContainer"}, {"Param_2", name}, {"Param_3", value.c_str()}};
  const LvlibConnection client{peer};
  char out[LVLIB_REPLY_SIZE] = "";
  LVLIB_remoteCall(pairs, std::size(pairs), &client, out);
  const std::string reply = out;
  const size_t v = reply.find("<v>");
  return v == std::string::npos ? reply : reply.substr(v + 3, reply.find("</v>", v) - v - 3);
}

// A page object that takes presses, so that a pointer can hold it.
int16_t pressableObject() {
  int16_t id = -1;
  TeqObject* object = OB_LoadObj(sizeof(TeqObject), &id);
  object->notify = [](int16_t objectId, int16_t event, int32_t, void* pointer) -> int16_t {
    return event == NE_PRESS ? 0 : OB_defaultNotify(objectId, event, pointer);
  };
  object->x = object->y = 0;
  object->w = object->h = 50;
  return id;
}

class ConfigWiring : public ::testing::Test {
 protected:
  viewtest::ViewEnv env;
  lvtest::TempDir keys;

  ConfigWiring() {
    SEC_reset();
    SEC_setKeyFolder(keys.path().c_str());
    ST_reset();
    CFG_resetConfigVariables();
    IN_reset();
    SYSCO_reset();
    SV_installCallbacks();
    std::snprintf(cfg.config_file, sizeof cfg.config_file, "%s", CFG_DEFAULT_FILE);
    PROGRAM_wireSubsystems();
    appState.running = 1;
    VM_state().running = 1;
  }
  ~ConfigWiring() override {
    appState.running = 0;
    IN_reset();
    ST_reset();
    CFG_resetConfigVariables();
    SEC_reset();
  }

  void write(const char* name, const std::string& text) { lvtest::writeFile(env.dir().file(name), text); }
  // The store starts as a page run starts it, which loads the variables.
  void startStore() {
    MU_clearHeap2();
    CO_resetStore();
    CO_initStore();
  }
};

TEST_F(ConfigWiring, PagesReadAndWriteTheVariablesAsSystemCos) {
  write(CFG_DEFAULT_FILE, "LV_Config.Start.URL=http://10.0.0.9/Start.html\n");
  startStore();
  EXPECT_EQ(co("LV_Config.Start.URL"), "http://10.0.0.9/Start.html");
  EXPECT_EQ(co("@LV_Config_Start.URL"), "http://10.0.0.9/Start.html");
  CO_setValue("LV_Config.Orientation", "90");
  EXPECT_EQ(co("LV_Config_orientation"), "90");
  EXPECT_EQ(CO_findEntry("LV_Config.Orientation"), nullptr) << "kept by the variables, not as a CO";
  // The page run resets the error of the last start page through the same path.
  CO_setValue("LV_Config_Error", "0");
  EXPECT_EQ(co("LV_Config_Error"), "0");
  // Written during a page's initial values: accepted and ignored.
  CO_setInitialValueLoad(1);
  CO_setValue("LV_Config.Orientation", "180");
  CO_setInitialValueLoad(0);
  EXPECT_EQ(co("LV_Config.Orientation"), "90");
}

TEST_F(ConfigWiring, CountDownOnTheClockPausesWhileAPointerHoldsAnObject) {
  write(CFG_DEFAULT_FILE, "LV_Config.Start.Timeout=10\nLV_Config.Start.URL=http://10.0.0.9/Start.html\n");
  startStore();
  const int16_t id = pressableObject();
  CO_setValue("LV_Config_Ready", "1");
  auto seconds = [](int n) {
    for (int i = 0; i < n; ++i) {
      CLK_advanceMs(1000);
      SV_tick();
    }
  };
  SV_tick();  // the tick's first call marks the second
  seconds(7);
  EXPECT_EQ(co("LV_Config_Counter"), "3");
  ASSERT_EQ(MH_mouseDown(10, 10, 0), 1);
  ASSERT_EQ(MH_isHeldByPointer(id), 1);
  seconds(20);
  EXPECT_EQ(co("LV_Config_Counter"), "3");
  EXPECT_EQ(VM_state().changeKind, 0) << "nothing started while the pointer holds";
  MH_mouseUp(10, 10, 0);
  seconds(2);
  EXPECT_EQ(VM_state().changeKind, 0);
  seconds(1);
  EXPECT_NE(VM_state().changeKind, 0);
  EXPECT_STREQ(VM_state().pageName, "http://10.0.0.9/Start.html");
  EXPECT_NE(env.log().find("LV_Config_Counter == 0\n"), std::string::npos);
}

TEST_F(ConfigWiring, TheConfigurationDialogStopsTheCountDown) {
  startStore();
  CO_setValue("LV_Config.Start.URL", "http://10.0.0.9/Start.html");
  CO_setValue("LV_Config_Ready", "1");
  APP_hooks().resetConfigReady();
  EXPECT_EQ(co("LV_Config_Counter"), "-10");
  for (int i = 0; i < 15; ++i) CFG_tickStartCounter();
  EXPECT_EQ(VM_state().changeKind, 0);
}

// The Configuration and About dialogs take the keyboard focus from the page. The
// objects belong to the worker: the window thread hands the drop over to it.
TEST_F(ConfigWiring, TheDialogsFocusDropRunsOnTheWorker) {
  static std::thread::id lostOn;
  lostOn = std::thread::id{};
  int16_t id = -1;
  TeqObject* object = OB_LoadObj(sizeof(TeqObject), &id);
  object->notify = [](int16_t objectId, int16_t event, int32_t, void* pointer) -> int16_t {
    if (event == NE_FOCUS_LOST) lostOn = std::this_thread::get_id();
    return OB_defaultNotify(objectId, event, pointer);
  };
  OB_setFocus(id, 1);
  ASSERT_EQ(OB_table().focusId, id);
  std::atomic<bool> stop{false};
  std::atomic<bool> ready{false};
  std::thread::id workerId;
  std::thread worker([&] {
    workerId = std::this_thread::get_id();
    DATA_setWorkerThread();
    ready = true;
    while (!stop) {
      DATA_serviceHandover();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  while (!ready) std::this_thread::yield();
  APP_hooks().dropPageFocus();
  const int16_t focusAfterDrop = OB_table().focusId;
  stop = true;
  worker.join();
  DATA_resetHandover();
  EXPECT_EQ(focusAfterDrop, -1);
  EXPECT_EQ(lostOn, workerId);
}

TEST_F(ConfigWiring, TheMainCycleSavesAndReloads) {
  startStore();
  CO_setValue("LV_Config_Save", "2");
  VM_hooks().serviceConfigVariables();
  EXPECT_TRUE(lvtest::fileExists(env.dir().file(CFG_DEFAULT_FILE)));

  write(CFG_DEFAULT_FILE, "LV_Config.Orientation=270\n");
  write(ST_FILE_NAME, "<s><station><name>New</name></station></s>");
  CO_setValue("LV_Config_Reload", "1");
  VM_hooks().serviceConfigVariables();
  EXPECT_EQ(co("LV_Config.Orientation"), "270");
  EXPECT_EQ(co("LV_STATION.url[0].name"), "New");
  EXPECT_EQ(co("LV_STATION_Nr"), "1");
}

TEST_F(ConfigWiring, RefreshReloadsTheStationListOnlyOnTheConfigurationPage) {
  startStore();
  write(ST_FILE_NAME, "<s><station><name>Old</name></station></s>");
  ST_register();
  write(ST_FILE_NAME, "<s><station><name>New</name></station></s>");
  VIEW_hooks().refresh();
  EXPECT_EQ(VM_state().refreshRequested, 1) << "the worker serves the refresh";
  VM_hooks().refreshStationList();
  EXPECT_EQ(co("LV_STATION.url[0].name"), "Old") << "not on the configuration page";

  CO_setValue("LV_Config_IsFirstPage", "1");
  VM_hooks().refreshStationList();
  EXPECT_EQ(co("LV_STATION.url[0].name"), "New");
}

TEST_F(ConfigWiring, HomeWaitsWhileTheConfigurationPageIsShown) {
  startStore();
  std::snprintf(cfg.config_page, sizeof cfg.config_page, "%s", "lv_config/lv_config.html");
  CO_setValue("LV_Config_IsFirstPage", "1");
  EXPECT_FALSE(VIEW_hooks().homeEnabled());
  VIEW_hooks().home();
  EXPECT_EQ(VM_state().leaveRequested, 0);
  CO_setValue("LV_Config_IsFirstPage", "0");
  EXPECT_TRUE(VIEW_hooks().homeEnabled());
  VIEW_hooks().home();
  EXPECT_EQ(VM_state().leaveRequested, 1);
}

TEST_F(ConfigWiring, AClearOfHeapTwoForgetsTheList) {
  write(CFG_DEFAULT_FILE, "LV_Config.Orientation=90\n");
  startStore();
  ASSERT_EQ(CFG_loadPhase(), CFG_LIST_LOADED);
  MU_clearHeap2();
  EXPECT_EQ(CFG_loadPhase(), CFG_LIST_NONE);
  // Something else takes the heap's memory meanwhile.
  std::memset(MU_allocHeap2(4096), 'x', 4096);
  EXPECT_EQ(CFG_getConfigValue("LV_Config.Orientation"), nullptr);
  CO_initStore();
  EXPECT_EQ(co("LV_Config.Orientation"), "90");
}

TEST_F(ConfigWiring, LocalVariablesComeFromTheRemoteLibrary) {
  startStore();
  PPO_link().linkMode = 0;
  CO_setValue("LV_DisableTouch", "1");
  EXPECT_STREQ(PPO_getValue("LV_DisableTouch"), "1");
  EXPECT_STREQ(PPO_getValue("PLC_PRG.x"), "");
  CO_setValue("LV_DisableTouch", "0");
}

// The owners of system COs as the program wires them: no name of theirs is
// reached by a network client's WriteContainer, which still writes the page's own
// containers and, from this machine, the touch lock.
TEST_F(ConfigWiring, WriteContainerOfANetworkClientReachesNoSystemCo) {
  startStore();
  ST_register();
  lvtest::TempDir drive;
  lvtest::writeFile(drive.file("keep.txt"), "private");
  const std::string folder = drive.path() + "/";
  const std::pair<const char*, std::string> refused[] = {
      {"LV_LOCAL_FT.left.path", folder},
      {"LV_LOCAL_FT.left.selectionName", "keep.txt"},
      {"LV_LOCAL_FT.right.path", env.dir().path() + "/"},
      {"LV_LOCAL_FT.cmd", "LFTCMD_COPY_LR"},
      {"LV_LOCAL_FT.cmd", "LFTCMD_DELETE_LEFT_SELECTED"},
      {"Lv_Http_Ft.local.path", folder},
      {"LV_HTTP_FT.local.selectionName", "keep.txt"},
      {"LV_HTTP_FT.cmd", "LFTCMD_DELETE_LOCAL_SELECTED"},
      {"LV_Config_Save", "2"},
      {"LV_Config.Orientation", "90"},
      {"LV_Config.StartScriptOnLongPress", "/bin/sh"},
      {"LV_STATION.url[0].href", "http://10.9.9.9/"},
      {"LV_STATION_save", "1"},
      {"AuditTrail.ServerURL", "http://10.9.9.9/audit"},
      {"LV_StartProcess", "/bin/sh"},
      {"#LV_StartProcess", "/bin/sh"},
      {"@LANGUAGE", "other.csv"},
      {"LV_PERCO_1", "x"},
      {"LV_DisableTouch", "1"},
  };
  for (const auto& [name, value] : refused) {
    SCOPED_TRACE(name);
    const std::string before = co(name);
    EXPECT_EQ(writeContainer(name, value), "0");
    EXPECT_EQ(co(name), before);
  }
  VM_hooks().serviceConfigVariables();
  EXPECT_EQ(lvtest::readFile(drive.file("keep.txt")), "private");
  for (const char* made : {"keep.txt", CFG_DEFAULT_FILE, ST_FILE_NAME})
    EXPECT_FALSE(lvtest::fileExists(env.dir().file(made))) << made;
  const std::string log = env.log();
  for (const char* name : {"LV_LOCAL_FT.cmd", "Lv_Http_Ft.local.path", "LV_Config_Save", "AuditTrail.ServerURL"})
    EXPECT_NE(log.find("LVLib: WriteContainer refused [" + std::string(name) + "]"), std::string::npos) << name;

  EXPECT_EQ(writeContainer("Line.Mode", "auto"), "1");
  EXPECT_EQ(co("Line.Mode"), "auto");
  EXPECT_EQ(writeContainer("LV_DisableTouch", "1", LVLIB_LOOPBACK), "1");
  EXPECT_EQ(co("LV_DisableTouch"), "1");
  CO_setValue("LV_DisableTouch", "0");
}

}  // namespace
