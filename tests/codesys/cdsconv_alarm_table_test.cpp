// Converted alarm tables: a visualization with an alarm table and the project's
// alm_ini.xml are converted, the page is read back and its actions run as the
// page cycle runs them (page open, then every repaint) over the alarm objects'
// values: rows, scrolling, horizontal offsets, acknowledging, the class filter
// and priority range, the second table of a session and the message dialog.
#include "codesys/cdsconv_alarm_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cdsconv_page_fixture.h"
#include "codesys/cdsconv_frames.h"
#include "codesys/cdsconv_pass.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "page/act_engine.h"
#include "page/cond_eval.h"
#include "page/html_page.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "widgets/xpolygon.h"

namespace {

using pagetest::TestObject;

// One alarm of alm_ini.xml: class, alarm id, text id, acknowledge number, priority, group, message.
struct Alarm {
  // textId and ack together name the alarm's object in the controller, as in alarmobject_13_3; id
  // does not enter the name. cls must be 1 or 2, the classes almIni writes.
  int cls, id, textId, ack, priority;
  // Both go into the XML unescaped, so they must not contain markup characters. The group in
  // capitals and the text id form the message's key when a language file is used: Plant and 13
  // give PLANT.13.
  std::string group, message;
};

// Writes two classes and the given alarms. The classes differ in their id, name, bitmap and
// message flag: class 1 never raises the message dialog, class 2 does unless messageClass2 is
// false. The bitmaps carry a full path so that a test can see it reduced to the file name. Every
// alarm gets the same type, expression, target and deadband, so tests tell alarms apart by ids,
// priority, group and message.
std::string almIni(const std::vector<Alarm>& alarms, bool messageClass2 = true) {
  std::string x = "<?xml version=\"1.0\"?>\n<alarm-configuration>\n";
  for (int k = 1; k <= 2; ++k) {
    x += "<alarmclass>\n<alarmclass-name>Class" + std::to_string(k) + "</alarmclass-name>\n<alarmclass-id>" +
         std::to_string(k) +
         "</alarmclass-id>\n"
         "<alarmclass-textcolor-into>255,0,0</alarmclass-textcolor-into>\n"
         "<alarmclass-textcolor-ack>0,128,0</alarmclass-textcolor-ack>\n"
         "<alarmclass-textcolor-outof>0,0,0</alarmclass-textcolor-outof>\n"
         "<alarmclass-bgcolor-into>255,255,0</alarmclass-bgcolor-into>\n"
         "<alarmclass-bgcolor-ack>255,255,255</alarmclass-bgcolor-ack>\n"
         "<alarmclass-bgcolor-outof>200,200,200</alarmclass-bgcolor-outof>\n"
         "<alarmclass-bitmap-into>C:\\pics\\into" + std::to_string(k) + ".bmp</alarmclass-bitmap-into>\n"
         "<alarmaction type=\"message\">\n<alarmaction-alarm-event-flag>" +
         (k == 2 && messageClass2 ? "true" : "false") + "</alarmaction-alarm-event-flag>\n</alarmaction>\n"
         "</alarmclass>\n";
  }
  for (const Alarm& a : alarms) {
    // Must be built exactly as state() and acknowledge() build it, or the values a test stores
    // would belong to no alarm.
    const std::string object = "alarmobject_" + std::to_string(a.textId) + "_" + std::to_string(a.ack);
    x += "<alarm>\n<alarm-id>" + std::to_string(a.id) + "</alarm-id>\n<alarm-text-id>" + std::to_string(a.textId) +
         "</alarm-text-id>\n<alarm-alarmtype>4</alarm-alarmtype>\n<alarm-priority>" + std::to_string(a.priority) +
         "</alarm-priority>\n<alarm-alarmclass-id>" + std::to_string(a.cls) + "</alarm-alarmclass-id>\n<alarm-message>" +
         a.message +
         "</alarm-message>\n<alarm-expression>\n<expr><var>.PLC_PRG.Temp</var></expr>\n"
         "<expr-string>PLC_PRG.Temp &gt; 80</expr-string>\n</alarm-expression>\n"
         "<alarm-ack-var><expr><var>." + object + ".btoacknowledge</var></expr></alarm-ack-var>\n"
         "<alarm-targetvalue><expr><const>80</const></expr></alarm-targetvalue>\n"
         "<alarm-deadband><expr><const>2</const></expr></alarm-deadband>\n"
         "<alarm-alarmgroup-path>" + a.group + "</alarm-alarmgroup-path>\n</alarm>\n";
  }
  return x + "</alarm-configuration>\n";
}

// The defaults describe a table 400 wide and 200 high, since rect holds left, top, right and
// bottom. A test changes just the members it is about.
struct Table {
  std::string rect = "10,10,410,210";
  // Copied as it stands in front of the column list. A test that replaces it also loses the row
  // size and the priority range unless it writes them again.
  std::string extra =
      "<row-size>20</row-size>\n<priority-from>0</priority-from>\n<priority-to>9</priority-to>\n"
      "<sort-ascending>true</sort-ascending>\n";
  // The header takes one row off the height: with rows of 20, a height of 120 leaves five for
  // alarms.
  bool firstColumn = true, firstRow = true, statusLine = false;
  std::vector<std::pair<int, int>> columns = {{5, 150}, {9, 60}, {1, 80}};  // type, width
};

// Column texts are numbered from 0 in list order, Col0, Col1 and so on, which is how the tests
// find a header cell with shown().
std::string alarmTable(const Table& t) {
  auto flag = [](bool b) { return b ? "true" : "false"; };
  std::string x = "<element type=\"alarm-table\">\n<rect>" + t.rect + "</rect>\n<has-first-column>" +
                  flag(t.firstColumn) + "</has-first-column>\n<has-first-row>" + flag(t.firstRow) +
                  "</has-first-row>\n<has-status-line>" + flag(t.statusLine) + "</has-status-line>\n" +
                  "<slider-size>20</slider-size>\n<selection-color>0,0,255</selection-color>\n"
                  "<alarm-group>__ANY__</alarm-group>\n" + t.extra + "<column-list>\n";
  int c = 0;
  for (const auto& [type, width] : t.columns)
    x += "<alarm-column>\n<column-text>Col" + std::to_string(c++) + "</column-text>\n<column-size>" +
         std::to_string(width) + "</column-size>\n<column-alarm-type>" + std::to_string(type) +
         "</column-alarm-type>\n</alarm-column>\n";
  return x + "</column-list>\n</element>\n";
}

std::string state(int textId, int ack) {
  return "alarmobject_" + std::to_string(textId) + "_" + std::to_string(ack) + ".btstate";
}
std::string acknowledge(int textId, int ack) {
  return "alarmobject_" + std::to_string(textId) + "_" + std::to_string(ack) + ".btoacknowledge";
}

// Polygons (the scrollbars' arrows) carry their points after the painter record.
int pointsLoader(TeqSource& s, TeqAttrs* attrs, int variant) {
  // The points have to be consumed even though no test looks at them; otherwise the next object
  // would be read from the middle of the polygon's data. They are read only after the painter
  // record has loaded, and a failure of that is passed on unchanged.
  const int result = pagetest::testLoader(s, attrs, variant);
  if (result != 0) return result;
  DefaultPolylineObject points{};
  DefaultPolylineP_readPoints(s, &points);
  return 0;
}

// Tests go through a fixed order: writeIni, convert, setState, open, then cycle for each repaint
// of the page. The converted actions do the work and leave their results in COs, which co() and
// rows() read. States may change between cycles, but nothing on the page follows until the next
// cycle runs.
class CdsAlarmTable : public cdstest::CdsConversionTest {
 protected:
  void SetUp() override {
    CdsConversionTest::SetUp();
    RD_init();
    // Stored values are dropped here and again in TearDown, so no alarm state of one test is
    // active in the next.
    PPO_reset();
    PPO_link().linkMode = 1;  // values as the controller's last reply left them
    TEQ_setPainterLoader(PL_XPolygoneP, pointsLoader);
  }
  void TearDown() override {
    PPO_reset();
    PPO_link().linkMode = 0;
    CdsConversionTest::TearDown();
  }
  // Converts a visualization with these elements; the page's objects in order.
  std::vector<TestObject*> convert(const std::string& body, const char* page = "main") {
    // Replaces the objects of an earlier conversion: open, cycle and shown then work on the latest
    // page only.
    objects = convertObjects(
        "<?xml version=\"1.0\"?>\n<visualisation>\n<size>640,480</size>\n" + body + "</visualisation>\n", page);
    return objects;
  }
  // The file has to be in place before the first table of a session is converted, because later
  // tables reuse the alarms already read.
  void writeIni(const std::string& text) { lvtest::writeFile(env.dir() + "/alm_ini.xml", text); }
  // Runs the actions for gaining the focus, which set the COs the page starts from, such as the
  // class colours, messages and scroll offsets. It therefore comes before the first cycle.
  void open() {
    for (TestObject* o : objects) run(o, TRIG_GAINED_FOCUS);
  }
  // One page cycle: every object's repaint actions in page order.
  void cycle() {
    for (TestObject* o : objects) run(o, TRIG_REPAINT);
  }
  static void run(TestObject* o, uint8_t trigger) {
    // Runs those of the object's actions that belong to this trigger, the same way for page events
    // and for a simulated mouse click.
    ACT_runPainterActionList(&o->header, &o->mp, trigger, o->mp.actions, o->mp.nActions, 1, nullptr);
  }
  // Colour and font sources are sorted out by kind before value.text is read, and a null text
  // becomes an empty string, so callers can compare without checks of their own.
  static std::string text(const ValueSource& v) {
    return v.kind != VK_COLOR && v.kind != VK_FONT && v.value.text != nullptr ? v.value.text : "";
  }
  // The first object whose text source (property 1 or 5) is exactly `source`.
  TestObject* shown(const std::string& source) {
    // Compares the source as the converter wrote it, with references like @CO_...@ unresolved, and
    // not the text on the screen. A cell is thus found whatever alarm its row shows, and null
    // means the converter made no such object.
    for (TestObject* o : objects)
      for (int i = 0; i < o->mp.nRepaints; ++i)
        if ((o->mp.repaints[i].property == 1 || o->mp.repaints[i].property == 5) && text(o->mp.repaints[i].value) == source)
          return o;
    return nullptr;
  }
  // An object counts as hidden once one of its property 2 entries has a condition that is true
  // now. The conditions depend on current values, so the answer holds for the cycle just run.
  static bool hidden(const TestObject* o) {
    for (int i = 0; i < o->mp.nRepaints; ++i)
      if (o->mp.repaints[i].property == 2 && COND_evaluate(&o->mp.repaints[i].condition, nullptr, 0) == 1) return true;
    return false;
  }
  static bool blocked(TestObject* o) { return ACT_isObjectBlocked(&o->header, &o->mp) != 0; }
  // A CO that was never set and one that is empty both give an empty string; an expectation of ""
  // cannot tell them apart.
  static std::string co(const std::string& name) {
    const char* v = CO_getValue(name.c_str());
    return v != nullptr ? v : "";
  }
  void setState(int textId, int ack, const char* value) { PPO_storeByName(state(textId, ack).c_str(), value); }
  // Row numbers start at 1 and the table number is the suffix of the name. An entry is the alarm's
  // position in that table's list, also from 1, and "0" stands for an empty row.
  std::vector<std::string> rows(int n, int table = 1) {
    std::vector<std::string> out;
    for (int r = 1; r <= n; ++r) out.push_back(co("$BS12_atblrow[" + std::to_string(r) + "]." + std::to_string(table)));
    return out;
  }
  std::vector<TestObject*> objects;
};

// Alarm n has id n, text id 10 + n, acknowledge number n and priority n, so an expected number
// leads straight to its alarm. Classes run 1, 1, 2, 1, 2; only the third and fifth can raise the
// dialog.
const std::vector<Alarm> kFive = {{1, 1, 11, 1, 1, "Plant", "Pump hot"},  {1, 2, 12, 2, 2, "Plant", "Pump dry"},
                                  {2, 3, 13, 3, 3, "Plant", "Door open"}, {1, 4, 14, 4, 4, "Plant", "Fan"},
                                  {2, 5, 15, 5, 5, "Plant", "Belt"}};

TEST_F(CdsAlarmTable, ActiveAlarmsFillTheRowsInListOrderAndEmptyRowsAreHiddenAndBlocked) {
  writeIni(almIni(kFive));
  Table t;
  t.rect = "10,10,410,130";  // 120 high: 6 rows of 20, one of them the header
  convert(alarmTable(t));
  ASSERT_EQ(CDSCONV_session()->alarmTableCounter, 1);
  EXPECT_FALSE(RD_exists("alm_ini.xml"));
  // State 0 is inactive, while 1, 2 and 4 each count as active. Alarms 2, 4 and 5 should therefore
  // move up into rows 1 to 3 without holes.
  setState(11, 1, "0");
  setState(12, 2, "1");
  setState(13, 3, "0");
  setState(14, 4, "2");
  setState(15, 5, "4");
  open();
  cycle();
  EXPECT_EQ(rows(5), (std::vector<std::string>{"2", "4", "5", "0", "0"})) << env.log();
  EXPECT_EQ(co("$BS8_alr_state[2].1"), "1");
  EXPECT_EQ(co("$BS128_alr_msg[4].1"), "Fan");
  EXPECT_EQ(co("$BS12_alr_type[1].1"), "HI");
  EXPECT_EQ(co("$BS32_alr_cla[3].1"), "2");
  EXPECT_EQ(co("$BS32_alr_tar[1].1"), "80");
  EXPECT_EQ(co("$BS8_alrstate[4]"), "OUTOF");
  EXPECT_EQ(co("$BS12_aclass[1]fcolor[1]"), "255,0,0") << "the class's colours are set when the page opens";
  EXPECT_EQ(co("$BS128_aclass[1]bitmap[1]"), "into1.bmp");

  // Row 1's message cell shows alarm 2's message; rows 4 and 5 are hidden and take no input.
  for (int r = 1; r <= 5; ++r) {
    SCOPED_TRACE(r);
    TestObject* cell = shown("$BS128_alr_msg[@CO_$BS12_atblrow[" + std::to_string(r) + "].1@].1");
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(hidden(cell), r > 3);
    EXPECT_EQ(blocked(cell), r > 3);
  }
  EXPECT_EQ(shown("$BS128_alr_msg[@CO_$BS12_atblrow[6].1@].1"), nullptr) << "five visible rows";

  // A cell's toggle selects the alarm of its row; the selection colours the cell.
  TestObject* cell = shown("$BS128_alr_msg[@CO_$BS12_atblrow[2].1@].1");
  // Row 2 shows alarm 4, and the click changes entry 4 of the selection: it is kept by alarm and
  // not by row, so it stays with the alarm when rows shift.
  run(cell, TRIG_MOUSE_UP);
  EXPECT_EQ(co("$BS8_alr_sel[4].1"), "1");
  run(cell, TRIG_MOUSE_UP);
  EXPECT_EQ(co("$BS8_alr_sel[4].1"), "0");
}

TEST_F(CdsAlarmTable, AcknowledgeWritesTheSelectedAlarmsAndAcknowledgeAllEvery) {
  writeIni(almIni(kFive));
  Table t;
  t.statusLine = true;
  t.rect = "0,0,600,200";
  convert(alarmTable(t));
  for (const Alarm& a : kFive) setState(a.textId, a.ack, "1");
  open();
  cycle();
  TestObject* ack = shown("Acknowledge");
  TestObject* all = shown("Acknowledge All");
  ASSERT_NE(ack, nullptr);
  ASSERT_NE(all, nullptr);
  // Width B = (600 - 2 x (3 x 30 + 40)) / 3 = 113, each next button after a gap of 30.
  EXPECT_EQ(ack->header.w, 113);
  EXPECT_EQ(all->header.x, ack->header.x + 113 + 30);
  EXPECT_EQ(shown("Stop")->header.w, 40);

  // Acknowledge writes the selected alarms' acknowledge members, Acknowledge All every one
  // (run against the controller in the wiring test).
  auto writes = [](const TestObject* o) {
    // Collects the destinations of the actions with code 2 in list order, without running them.
    std::vector<std::string> out;
    for (int i = 0; i < o->mp.nActions; ++i)
      if (o->mp.actions[i].code == 2) out.push_back(text(o->mp.actions[i].destination));
    return out;
  };
  // Two writes for each of the five alarms: its acknowledge member, then its selection entry.
  // Alarm 2 thus sits at indexes 2 and 3. Acknowledge All has no selection to look after and gets
  // by with five.
  EXPECT_EQ(writes(ack).size(), 10u);
  EXPECT_EQ(writes(ack)[2], acknowledge(12, 2));
  EXPECT_EQ(writes(ack)[3], "$BS8_alr_sel[2].1");
  EXPECT_EQ(writes(all).size(), 5u);
  EXPECT_TRUE(writes(shown("History")).empty());
}

// Row r shows active alarm r plus the scroll index. With five alarms and three rows the index may
// run from 0 to 2; the test sets it too high by a little and by a lot, then lets the number of
// active alarms shrink below the number of rows.
TEST_F(CdsAlarmTable, ScrollingClampsOnTheReversedRangeAndShiftsTheRows) {
  writeIni(almIni(kFive));
  Table t;
  t.rect = "10,10,410,70";  // three rows of 20, no header
  t.firstRow = false;
  convert(alarmTable(t));
  for (const Alarm& a : kFive) setState(a.textId, a.ack, "1");
  open();
  cycle();
  EXPECT_EQ(rows(3), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(co("$BS12_alm_alarms.1"), "5");
  // Past the end of the reversed range (upper bound 0, lower bound 5 - 3): back to 2.
  CO_setValue("$BS12_alm_rowind.1", "3");
  cycle();
  EXPECT_EQ(co("$BS12_alm_rowind.1"), "2");
  // The previous cycle corrected the index; this one fills the rows from the corrected value.
  cycle();
  EXPECT_EQ(rows(3), (std::vector<std::string>{"3", "4", "5"}));
  // An index past every filled row starts at the top again.
  CO_setValue("$BS12_alm_rowind.1", "9");
  cycle();
  EXPECT_EQ(co("$BS12_alm_rowind.1"), "0");
  EXPECT_EQ(rows(3), (std::vector<std::string>{"1", "2", "3"}));
  CO_setValue("$BS12_alm_rowind.1", "1");
  cycle();
  EXPECT_EQ(rows(3), (std::vector<std::string>{"2", "3", "4"}));

  // Two active alarms fit: the scroll index goes back to the top.
  setState(11, 1, "0"), setState(12, 2, "0"), setState(13, 3, "0");
  cycle();
  // The index was still 1 from the step before. Two alarms in three rows leave nothing to scroll,
  // and keeping it would hide alarm 4.
  EXPECT_EQ(co("$BS12_alm_rowind.1"), "0");
  EXPECT_EQ(rows(3), (std::vector<std::string>{"4", "5", "0"}));
}

TEST_F(CdsAlarmTable, HorizontalScrollingMovesAndCutsTheColumns) {
  writeIni(almIni(kFive));
  Table t;
  t.rect = "0,0,300,100";
  t.columns = {{5, 150}, {9, 100}, {1, 100}};  // 40 + 1 + 350 > 300, 241 < 300: one step
  convert(alarmTable(t));
  // No cycle follows: the offsets of all positions are worked out during conversion and set when
  // the page opens.
  open();
  EXPECT_EQ(co("$BS12_atblColInd.1"), "0");
  EXPECT_EQ(co("$BS12_atblHSxOff[0].1"), "0");
  // At position 1 the columns move left by the width of the first one, 150.
  EXPECT_EQ(co("$BS12_atblHSxOff[1].1"), "-150");
  EXPECT_EQ(co("$BS12_atblHSxOff[2].1"), "") << "positions 0 and 1 only";
  // V = 300 - 40: at position 0 the third column starts at 250 and is cut to 260 - 250 - 100 - 1.
  EXPECT_EQ(co("$BS12_atblHSwOff[0][0].1"), "0");
  EXPECT_EQ(co("$BS12_atblHSwOff[0][2].1"), "-91");
  // The first column loses its width of 150 and one more pixel.
  EXPECT_EQ(co("$BS12_atblHSwOff[1][0].1"), "-151") << "a column left of the position shrinks away";
  // Moved left by 150, the third column runs from 100 to 200 and fits into the 260 available, so
  // nothing is cut.
  EXPECT_EQ(co("$BS12_atblHSwOff[1][2].1"), "0");
  TestObject* header = shown("Col2");
  ASSERT_NE(header, nullptr);
  bool moves = false;
  // The first index is the current scroll position, read through $BS12_atblColInd.1, and the
  // second the column counted from 0. Changing that one CO is enough to give the header another
  // width offset.
  for (int i = 0; i < header->mp.nRepaints; ++i)
    moves = moves || (header->mp.repaints[i].property == 54 &&
                      text(header->mp.repaints[i].value) == "$BS12_atblHSwOff[@COFF_$BS12_atblColInd.1@][2].1");
  EXPECT_TRUE(moves);
}

TEST_F(CdsAlarmTable, ASecondTableGetsTheNextNumberWithoutRereadingTheAlarms) {
  writeIni(almIni(kFive));
  convert(alarmTable(Table{}));
  EXPECT_EQ(CDSCONV_session()->alarmDefinitions.count, 5);
  // Another alm_ini.xml would be read if the table read it again.
  writeIni(almIni({{1, 9, 99, 9, 0, "Other", "x"}}));
  convert(alarmTable(Table{}), "second");
  // The number goes up with each table of the session and ends the names of its COs, so two tables
  // scroll and select independently.
  EXPECT_EQ(CDSCONV_session()->alarmTableCounter, 2);
  EXPECT_EQ(CDSCONV_session()->alarmDefinitions.count, 5);
  setState(12, 2, "1");
  open();
  cycle();
  // Only the second page's objects ran, and they filled the rows with suffix 2. The alarm is the
  // old number 2, not the one of the rewritten file.
  EXPECT_EQ(rows(2, 2), (std::vector<std::string>{"2", "0"}));
  EXPECT_NE(shown("$BS128_alr_msg[@CO_$BS12_atblrow[1].2@].2"), nullptr);
}

TEST_F(CdsAlarmTable, WithoutARowSizeTheTableHasNoRowsButItsFrameHeaderAndStatusLine) {
  writeIni(almIni(kFive));
  Table t;
  t.extra = "<priority-from>0</priority-from>\n<priority-to>9</priority-to>\n";
  t.statusLine = true;
  convert(alarmTable(t));
  EXPECT_NE(shown("Col0"), nullptr);
  EXPECT_NE(shown("Acknowledge"), nullptr);
  EXPECT_EQ(shown("$BS128_alr_msg[@CO_$BS12_atblrow[1].1@].1"), nullptr);
  open();
  cycle();
  // The row count is 1 and not 0 although no row cell was made.
  EXPECT_EQ(co("$BS12_alm_maxrow.1"), "1");
}

// Each case leaves out other settings to show their defaults: without a range both priority limits
// are 0, and without a lower limit it is 0 as well. The rows hold positions in the filtered list,
// so priorities 1 to 2 give rows 1 and 2 although those alarms have the ids 2 and 3.
TEST_F(CdsAlarmTable, TheClassFilterAndThePriorityRangeChooseTheAlarms) {
  const struct {
    const char* name;
    std::string extra;
    std::vector<std::string> rows;
  } cases[] = {
      {"no priority range: priority 0 only", "<row-size>20</row-size>\n", {"1", "0", "0", "0"}},
      {"priorities 1 to 2", "<row-size>20</row-size>\n<priority-from>1</priority-from>\n<priority-to>2</priority-to>\n",
       {"1", "2", "0", "0"}},
      {"class 2, then class 1, in that order", "<row-size>20</row-size>\n<priority-to>9</priority-to>\n"
       "<sort-table-column>2</sort-table-column>\n"
       "<alarm-class-id>2</alarm-class-id>\n<alarm-class-id>1</alarm-class-id>\n", {"1", "2", "3", "4"}},
  };
  const std::vector<Alarm> alarms = {{1, 1, 11, 1, 0, "A", "zero"}, {1, 2, 12, 2, 1, "A", "one"},
                                     {2, 3, 13, 3, 2, "A", "two"}, {2, 4, 14, 4, 3, "A", "three"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new session is needed for each case: alarms are read once per session, and the table
    // number has to start at 1 again for rows(4) to look at the right table. The hooks are wired
    // anew after the reset.
    CDSCONV_reset();
    CDSCONV_createSession();
    CDSCONV_wireFrames();
    CDSCONV_wirePass();
    writeIni(almIni(alarms));
    Table t;
    t.extra = c.extra;
    convert(alarmTable(t));
    // With all alarms active, the filled rows depend on the filter alone.
    for (const Alarm& a : alarms) setState(a.textId, a.ack, "1");
    open();
    cycle();
    EXPECT_EQ(rows(4), c.rows);
  }
  // The class filter lists class 2's alarms first.
  EXPECT_EQ(co("$BS128_alr_msg[1].1"), "two");
  // Class 2 supplies positions 1 and 2 with "two" and "three", so class 1 begins at 3 with "zero".
  // The values are those of the last case in the loop.
  EXPECT_EQ(co("$BS128_alr_msg[3].1"), "zero");
}

// The dialog reacts to an alarm becoming active, not to its being active. Confirming with OK
// empties the message, and while the state stays 1 further cycles do not bring it back; the state
// has to be seen at 0 in between.
TEST_F(CdsAlarmTable, AnAlarmOfAMessageClassRaisesTheDialogOnceAndOkHidesIt) {
  writeIni(almIni(kFive));
  convert(alarmTable(Table{}));
  TestObject* ok = shown("OK");
  ASSERT_NE(ok, nullptr) << "the page ends with the message dialog";
  for (const Alarm& a : kFive) setState(a.textId, a.ack, "0");
  open();
  cycle();
  EXPECT_EQ(co("$BS12_HideAlarmDlg"), "1");
  EXPECT_EQ(co("$BS512_alarmmsg"), "");
  setState(13, 3, "1");  // class 2 has the message flag
  setState(11, 1, "1");  // class 1 has not
  cycle();
  EXPECT_EQ(co("$BS12_HideAlarmDlg"), "0");
  EXPECT_EQ(co("$BS512_alarmmsg"), "Door open\n");
  cycle();
  EXPECT_EQ(co("$BS512_alarmmsg"), "Door open\n") << "once";
  run(ok, TRIG_MOUSE_UP);
  cycle();
  EXPECT_EQ(co("$BS12_HideAlarmDlg"), "1");
  EXPECT_EQ(co("$BS512_alarmmsg"), "");
  // Gone and back: the message comes again.
  setState(13, 3, "0");
  // This cycle lets the page notice state 0. The state 4 stored next then counts as a new arrival,
  // just as 1 did.
  cycle();
  setState(13, 3, "4");
  cycle();
  EXPECT_EQ(co("$BS512_alarmmsg"), "Door open\n");
}

TEST_F(CdsAlarmTable, WithALanguageFileTheMessagesAreStaticTextsOfStaticCsv) {
  writeIni(almIni(kFive));
  // Set before the conversion, since it decides whether messages are written as plain text or as
  // keys.
  CDSCONV_setFlags(CDS_FLAG_LANGUAGE_FILE);
  convert(alarmTable(Table{}));
  EXPECT_STREQ(HTML_getText("PLANT.13"), "Door open") << "static.csv is in the tag table";
  open();
  EXPECT_EQ(co("$BS128_alr_msg[3].1"), "PLANT.13") << "the message CO holds the key";
}

TEST_F(CdsAlarmTable, InAScaledGroupTheBoxRowsAndColumnsAreScaled) {
  writeIni(almIni(kFive));
  Table t;
  t.rect = "0,0,400,120";  // the group halves it: 200 x 60, rows of 10, columns of 75, 30 and 40
  // The inner table measures 400 x 120 and the group 200 x 60, which makes the factor one half in
  // both directions.
  const std::string group = "<element type=\"group\">\n<rect>10,20,210,80</rect>\n" + alarmTable(t) + "</element>\n";
  convert(group);
  TestObject* header = shown("Col1");
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->header.w, 31) << "the column's width + 1";
  EXPECT_EQ(header->header.h, 11) << "the row height + 1";
  TestObject* first = shown("$BS128_alr_msg[@CO_$BS12_atblrow[1].1@].1");
  ASSERT_NE(first, nullptr);
  // Alarm rows begin one scaled row height below the header.
  EXPECT_EQ(first->header.y, header->header.y + 10);
  EXPECT_EQ(first->header.x, 11 + 20 - 1) << "the group's x, then the first column of 40 / 2";
  EXPECT_NE(shown("$BS128_alr_msg[@CO_$BS12_atblrow[5].1@].1"), nullptr);
  EXPECT_EQ(shown("$BS128_alr_msg[@CO_$BS12_atblrow[6].1@].1"), nullptr) << "60 / 10 rows, one of them the header";
}

TEST_F(CdsAlarmTable, NoColumnListLeftIsReportedAndTheTableStillConverts) {
  writeIni(almIni(kFive));
  // The preparse sees no table: the nested element keeps it from the column lists.
  CDSCONV_frameHooks().installTableHooks = [](const char*) {};
  convert(alarmTable(Table{}));
  // The lost column list is reported in the log, but the header still appears because the table
  // element carries its own columns.
  EXPECT_NE(env.log().find("CoDeSys: Critical Error in TableInfo"), std::string::npos);
  EXPECT_NE(shown("Col0"), nullptr);
  // Narrower than its first column and without a list to scroll through.
  Table narrow;
  // Only 20 wide, less than the first column's 40. The hook above is still replaced, so this
  // conversion has no list either.
  narrow.rect = "0,0,20,100";
  convert(alarmTable(narrow), "narrow");
  EXPECT_NE(shown("Col0"), nullptr);
}

TEST_F(CdsAlarmTable, AlignmentAndTheAcknowledgeNumberAreReadAsWritten) {
  writeIni(almIni({{1, 1, 12, 5, 0, "G", "m"}}));
  Table t;
  t.extra = "<row-size>20</row-size>\n<text-align-horz>center</text-align-horz>\n";
  convert(alarmTable(t));
  // The file has a single alarm, so the head of the list is its definition; the values are checked
  // as the converter stored them, without running the page.
  const auto* d = static_cast<const AlarmDefinition*>(CDSCONV_session()->alarmDefinitions.head->data);
  EXPECT_EQ(d->ackNumber, 5);
  // The variable loses its leading dot and is put in lower case, while the expression below keeps
  // its spelling and has &gt; turned into a character.
  EXPECT_STREQ(d->expressionVariable, "plc_prg.temp");
  EXPECT_STREQ(d->expression, "PLC_PRG.Temp > 80");
  EXPECT_STREQ(d->target, "80");
  ASSERT_NE(d->alarmClass, nullptr);
  EXPECT_EQ(d->alarmClass->id, 1);
  // Centred before any column text: the table's default, which headers without their own alignment take.
  TestObject* header = shown("Col0");
  ASSERT_NE(header, nullptr);
  bool centred = false;
  // Looks only for the presence of a property 7 entry on the header, not for its value.
  for (int i = 0; i < header->mp.nRepaints; ++i) centred = centred || header->mp.repaints[i].property == 7;
  EXPECT_TRUE(centred);
}

}  // namespace
