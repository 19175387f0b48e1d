// The real program on a CoDeSys V2.3 project whose start visualization holds an
// alarm table, served with its variables by the V2 controller simulator with
// default settings: the active alarms are shown in the table's rows; a click
// selects one, a click on Acknowledge writes its acknowledge member, and the
// controller's acknowledged state shows in the class's colours.
#include <gtest/gtest.h>

#include <string>

#include "codesys/cds2_sim.h"
#include "demo_app.h"
#include "screen_support.h"

namespace {

class CodesysAlarmTable : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  void project(const std::string& options) {
    const std::string command = "python3 '" + lvtest::sourceDir() + "/tests/sim/cds2_project.py' '" +
                                pages_.path() + "' " + options;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  lvtest::TempDir pages_;
};

TEST_F(CodesysAlarmTable, ActiveAlarmsAreShownAndAClickAcknowledges) {
  project("--alarm-table --width 1024 --height 768 --alarm '1,1,11,1,5,Plant,Pump hot' "
          "--alarm '1,2,12,2,3,Plant,Door open' --alarm '1,3,13,3,4,Hall,Fan stopped' --alarm '1,4,14,4,1,Hall,Belt'");
  cds2test::Cds2Sim sim({}, pages_.path());
  for (const char* raised : {"alarmobject_11_1.btstate=1", "alarmobject_13_3.btstate=1", "alarmobject_14_4.btstate=4"})
    ASSERT_EQ(sim.control(std::string("alarm?") + raised), "ok");
  ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_,
                                                e2e::serverSettings("http://" + sim.host() + "/webvisu.htm", 3)),
            0);
  // The controller's values are in: row 1 has the INTO background of its class.
  EXPECT_TRUE(showsColour(300, 57, 0xFFFFA0));
  const lvtest::PictureTolerance tolerance{24, 0.01};
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/codesys_alarm_table.png", app_.path(),
                                 "codesys_alarm_table_actual", tolerance))
      << logText();

  // Row 1 (the first active alarm) is selected, then acknowledged.
  ASSERT_TRUE(click(200, 57));
  ASSERT_TRUE(click(100, 230));
  EXPECT_TRUE(waitFor([&] { return sim.control("alarm_value?alarmobject_11_1.btoacknowledge") == "1"; }))
      << sim.control("requests") << logText();
  EXPECT_EQ(sim.control("alarm_value?alarmobject_13_3.btoacknowledge"), "0");
  // The controller takes the acknowledgement: the alarm's state becomes ACK.
  ASSERT_EQ(sim.control("alarm?alarmobject_11_1.btstate=2"), "ok");
  EXPECT_TRUE(showsColour(300, 57, 0xFFFFFF)) << "the ACK background, no longer selected";
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/codesys_alarm_table_acked.png", app_.path(),
                                 "codesys_alarm_table_acked_actual", tolerance))
      << logText();
}

}  // namespace
