// A converted alarm table through the program's own wiring against the V2
// controller simulator: the project writer's visualization and alm_ini.xml are
// converted, the page's variables are read from the controller, the active
// alarms fill the rows, Acknowledge and Acknowledge All write the alarm objects'
// acknowledge members, and the native row sort orders the rows by date.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../page/page_test_support.h"
#include "codesys/cds2_sim.h"
#include "codesys/cdsconv.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "net/srvr_detect.h"
#include "page/act_engine.h"
#include "page/mpainter.h"
#include "page/teq_file_source.h"
#include "page/teq_reader.h"
#include "page/view_state.h"
#include "widgets/xpolygon.h"

namespace {

using pagetest::TestObject;

int pointsLoader(TeqSource& s, TeqAttrs* attrs, int variant) {
  const int result = pagetest::testLoader(s, attrs, variant);
  if (result != 0) return result;
  DefaultPolylineObject points{};
  DefaultPolylineP_readPoints(s, &points);
  return 0;
}

class CdsAlarmWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    OS_setAppFolder(dir_.path().c_str());
    OS_setHmiPath(dir_.path().c_str());
    std::strcpy(cfg.log_file, "alarm_log.txt");
    cfg.debug_level = 1;
    cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 5000;
    cfg.keep_alive = 1;
    cfg.http_version = 1;
    LOG_enable(true);
    RD_reset();
    PPO_reset();
    TCR_reset();
    CDSCONV_reset();
    PROGRAM_wireSubsystems();
    for (int id = 0; id < PL_COUNT; ++id) TEQ_setPainterLoader(static_cast<PainterLoaderId>(id), pagetest::testLoader);
    TEQ_setPainterLoader(PL_XPolygoneP, pointsLoader);
  }
  void TearDown() override {
    TEQ_resetPainterLoaders();
    PPO_reset();
    TCR_reset();
    CDSCONV_reset();
    PPO_link().controllerType = 0;
    PPO_link().linkMode = 0;
    RD_reset();
    LOG_reset();
  }
  std::string log() {
    LOG_flush();
    return lvtest::readFile(dir_.file("alarm_log.txt"));
  }
  void project(const std::string& options) {
    const std::string command =
        "python3 '" + lvtest::sourceDir() + "/tests/sim/cds2_project.py' '" + dir_.path() + "' " + options;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  // Converts the start visualization and reads the page back: its objects.
  void open() {
    TCR_setActive(1);
    CDSCONV_createSession();
    char name[64] = "plc_visu";
    ASSERT_EQ(CDSCONV_convertPage(name, sizeof name), 0) << log();
    FileHandle h = FS_open(name, "rb");
    ASSERT_GT(h, 0) << name;
    const int32_t before = OB_table().count;
    {
      TeqFileSource s(h);
      ASSERT_EQ(teqFileReader(s), 0) << log();
    }
    FS_close(h);
    for (int32_t id = before; id < OB_table().count; ++id) objects_.push_back(pagetest::object(id));
    for (TestObject* o : objects_) run(o, TRIG_GAINED_FOCUS);
  }
  // The simulator as the page's controller.
  static void serve(const cds2test::Cds2Sim& sim) {
    ASSERT_EQ(SRVR_setServer(sim.host().c_str()), 1);
    ViewState& vs = VM_state();
    vs.serverSelected = 1;
    std::strcpy(vs.serverHost, sim.host().c_str());
    std::strcpy(vs.pageFolder, "plc/");
    PPO_link().controllerType = 11;
    PPO_link().linkMode = 1;
  }
  // One page cycle: the controller's values, then every object's repaint actions.
  void cycle() {
    PPO_refreshByTarget(1, 1000);
    for (TestObject* o : objects_) run(o, TRIG_REPAINT);
  }
  static void run(TestObject* o, uint8_t trigger) {
    ACT_runPainterActionList(&o->header, &o->mp, trigger, o->mp.actions, o->mp.nActions, 1, nullptr);
  }
  TestObject* button(const char* caption) {
    for (TestObject* o : objects_)
      for (int i = 0; i < o->mp.nRepaints; ++i)
        if (o->mp.repaints[i].property == 1 && o->mp.repaints[i].value.value.text != nullptr &&
            std::strcmp(o->mp.repaints[i].value.value.text, caption) == 0)
          return o;
    return nullptr;
  }
  static std::vector<std::string> rows(int n) {
    std::vector<std::string> out;
    for (int r = 1; r <= n; ++r) out.push_back(CO_getValue(("$BS12_atblrow[" + std::to_string(r) + "].1").c_str()));
    return out;
  }
  lvtest::TempDir dir_;
  std::vector<TestObject*> objects_;
};

TEST_F(CdsAlarmWiring, TheTableShowsTheControllersAlarmsAndAcknowledgesThem) {
  project("--alarm-table --alarm '2,1,11,1,5,Plant,Pump hot' --alarm '1,2,12,2,3,Plant,Door open' "
          "--alarm '2,3,13,3,4,Hall,Fire' --alarm '1,4,14,4,1,Hall,Fan' --alarm '1,5,15,5,2,Hall,Belt'");
  cds2test::Cds2Sim sim({}, dir_.path());
  open();  // the project's files from the local folder
  serve(sim);

  // Three active alarms of five (the writer's table sorts by date; all dates are equal).
  for (const char* name : {"alarmobject_12_2.btstate=1", "alarmobject_14_4.btstate=2", "alarmobject_15_5.btstate=4"})
    EXPECT_EQ(sim.control(std::string("alarm?") + name), "ok");
  cycle();  // the first repaint names the alarm objects the page reads
  cycle();
  EXPECT_EQ(rows(6), (std::vector<std::string>{"2", "4", "5", "0", "0", "0"})) << log();

  // Dates tell the native sort which is newest: it comes first.
  EXPECT_EQ(sim.control("alarm?alarmobject_14_4.atdate.dwdate=90000"), "ok");
  cycle();
  EXPECT_EQ(rows(3), (std::vector<std::string>{"4", "2", "5"}));

  // Acknowledge writes the selected alarm's acknowledge member, Acknowledge All every one.
  TestObject* ack = button("Acknowledge");
  TestObject* all = button("Acknowledge All");
  ASSERT_NE(ack, nullptr);
  ASSERT_NE(all, nullptr);
  CO_setValue("$BS8_alr_sel[2].1", "1");
  run(ack, TRIG_MOUSE_UP);
  EXPECT_EQ(sim.control("alarm_value?alarmobject_12_2.btoacknowledge"), "1") << sim.control("requests");
  EXPECT_EQ(sim.control("alarm_value?alarmobject_14_4.btoacknowledge"), "0");
  EXPECT_STREQ(CO_getValue("$BS8_alr_sel[2].1"), "0");
  run(all, TRIG_MOUSE_UP);
  for (const char* name : {"alarmobject_11_1", "alarmobject_13_3", "alarmobject_14_4", "alarmobject_15_5"})
    EXPECT_EQ(sim.control(std::string("alarm_value?") + name + ".btoacknowledge"), "1") << name;

  // The controller clears an alarm: its row goes.
  EXPECT_EQ(sim.control("alarm?alarmobject_12_2.btstate=0"), "ok");
  cycle();
  EXPECT_EQ(rows(3), (std::vector<std::string>{"4", "5", "0"}));
}

// With dynamic texts the message column names each alarm's static text by its
// key (group path and alarm id); the cell shows the text, not the key.
TEST_F(CdsAlarmWiring, WithDynamicTextsTheMessageColumnShowsTheStaticTexts) {
  project("--alarm-table --dynamic-texts --alarm '2,1,11,1,5,Plant,Pump hot' --alarm '1,2,12,2,3,Plant,Door open' "
          "--alarm '2,3,13,3,4,Hall,Fire'");
  cds2test::Cds2Sim sim({}, dir_.path());
  open();
  serve(sim);
  for (const char* name : {"alarmobject_12_2.btstate=1", "alarmobject_13_3.btstate=1"})
    EXPECT_EQ(sim.control(std::string("alarm?") + name), "ok");
  cycle();
  cycle();
  ASSERT_EQ(rows(3), (std::vector<std::string>{"2", "3", "0"})) << log();

  // The message cells of rows 1 and 2, in row order.
  std::vector<std::string> shown;
  for (TestObject* o : objects_)
    for (int i = 0; i < o->mp.nRepaints; ++i) {
      const MpRepaint& r = o->mp.repaints[i];
      if (r.property != 5 || r.value.value.text == nullptr || std::strstr(r.value.value.text, "alr_msg[") == nullptr)
        continue;
      EXPECT_EQ(r.value.kind, VK_LANG) << r.value.value.text;
      char text[256];
      MP_hooks().valueTextCopy(&r.value, text, sizeof text);
      shown.emplace_back(text);
    }
  ASSERT_GE(shown.size(), 2u) << log();
  EXPECT_EQ(shown[0], "Door open");
  EXPECT_EQ(shown[1], "Fire");
  EXPECT_STREQ(CO_getValue("$BS128_alr_msg[2].1"), "PLANT.2");
}

}  // namespace
