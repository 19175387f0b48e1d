// One full repaint at 1280 x 800 of a converted CoDeSys page holding an alarm
// table of 10 rows and 12 columns (every column type) over 100 alarms, all of
// them active (the event painters fill the rows, the cells resolve their COs),
// beside the full repaint of a page of as many page-file rectangles. The goal:
// at most 10 ms. The object count is reported as "objects".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_frames.h"
#include "codesys/cdsconv_pass.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "page/act_engine.h"
#include "page/object_table.h"
#include "page/teq_file_source.h"
#include "page/teq_if.h"
#include "page/teq_reader.h"
#include "page/teq_scale.h"
#include "page/teq_writer.h"
#include "page/view_state.h"
#include "widgets/event_area.h"
#include "widgets/file_viewer.h"
#include "widgets/ibutton.h"
#include "widgets/text_field.h"
#include "widgets/xpolygon.h"
#include "widgets/xrectangle.h"

#include "bench_view.h"

namespace {

// Two pages with the same number of objects are built and a forced full redraw of each is timed.
// freshView puts the view, the stores and heap 2 back to a known state and registers the painters,
// and loadAlarmPage then converts two generated XML sources, reads the resulting page into the
// object table and feeds the alarm states in. The count it returns also sizes the rectangle page,
// so that the two timings differ by the kind of object and not by the number. The page and its
// values live in process-wide state, so each benchmark has to begin with freshView.
constexpr int32_t kWidth = 1280;
constexpr int32_t kHeight = 800;
constexpr int kAlarms = 100;

void freshView() {
  benchview::freshView("cdsconv_alarm_table_bench", kWidth, kHeight);
  TEQ_resetReader();
  TEQ_resetScale();
  CO_resetStore();
  PPO_reset();
  // Heap 2 is cleared between the reset of the CO store and its initialisation, so that nothing
  // the initialisation sets up can be wiped again.
  MU_clearHeap2();
  CO_initStore();
  ACT_registerHooks();
  TF_reset();
  XRECT_register();
  IBUTTON_register();
  TEXTFIELD_register();
  EVENTP_register();
  XPOLYGON_register();
  FILEVIEWER_register();
}

void put(const char* name, const std::string& text) {
  const int32_t handle = RD_createForWrite(name);
  // Without its source file the page could not be converted, so a negative handle ends the program
  // instead of giving a meaningless timing.
  if (handle < 0) std::abort();
  RD_write(handle, text.data(), static_cast<int32_t>(text.size()));
  RD_closeHandle(handle);
}

std::string almIni() {
  std::string x = "<?xml version=\"1.0\"?>\n<alarm-configuration>\n";
  for (int k = 1; k <= 2; ++k)
    x += "<alarmclass><alarmclass-name>C" + std::to_string(k) + "</alarmclass-name><alarmclass-id>" +
         std::to_string(k) +
         "</alarmclass-id><alarmclass-textcolor-into>255,0,0</alarmclass-textcolor-into>"
         "<alarmclass-bgcolor-into>255,255,160</alarmclass-bgcolor-into>"
         "<alarmclass-bitmap-into>into.bmp</alarmclass-bitmap-into></alarmclass>\n";
  // Priorities run from 0 to 9 and so stay within the table's limit of 10. Alarm 7, for example,
  // gets priority 7 and class 2, and alarm 10 gets priority 0 and class 1.
  for (int a = 1; a <= kAlarms; ++a) {
    // The id stands twice in the name. loadAlarmPage builds the same name, without the leading
    // dot, when it stores the alarm's state, so both places must change together.
    const std::string object = ".alarmobject_" + std::to_string(a) + "_" + std::to_string(a);
    x += "<alarm><alarm-id>" + std::to_string(a) + "</alarm-id><alarm-text-id>" + std::to_string(a) +
         "</alarm-text-id><alarm-alarmtype>4</alarm-alarmtype><alarm-priority>" + std::to_string(a % 10) +
         "</alarm-priority><alarm-alarmclass-id>" + std::to_string(1 + a % 2) +
         "</alarm-alarmclass-id><alarm-message>Alarm number " + std::to_string(a) +
         "</alarm-message><alarm-expression><expr><var>.PLC_PRG.v</var></expr><expr-string>PLC_PRG.v</expr-string>"
         "</alarm-expression><alarm-ack-var><expr><var>" + object + ".btoacknowledge</var></expr></alarm-ack-var>"
         "<alarm-alarmgroup-path>Plant</alarm-alarmgroup-path></alarm>\n";
  }
  return x + "</alarm-configuration>\n";
}

// 10 rows of 30 under a header of 30, a status line, 12 columns of 80 (types 0 to 11).
std::string visualization() {
  std::string x = "<?xml version=\"1.0\"?>\n<visualisation>\n<size>1280,800</size>\n"
                  "<element type=\"alarm-table\"><rect>20,20,1040,350</rect><has-first-column>true</has-first-column>"
                  "<has-first-row>true</has-first-row><has-status-line>true</has-status-line><row-size>30</row-size>"
                  "<slider-size>18</slider-size><priority-to>10</priority-to><alarm-group>__ANY__</alarm-group>"
                  "<sort-table-column>2</sort-table-column><column-list>";
  // The index serves as title and as alarm type, which gives each type from 0 to 11 one column.
  // Together the columns take 960 of the 1020 pixels between x 20 and x 1040.
  for (int c = 0; c < 12; ++c)
    x += "<alarm-column><column-text>Column " + std::to_string(c) + "</column-text><column-size>80</column-size>"
         "<column-alarm-type>" + std::to_string(c) + "</column-alarm-type></alarm-column>";
  return x + "</column-list></element>\n</visualisation>\n";
}

int32_t loadAlarmPage() {
  RD_reset();
  CDSCONV_reset();
  CDSCONV_createSession();
  CDSCONV_wireFrames();
  CDSCONV_wirePass();
  put("alm_ini.xml", almIni());
  put("bench.xml", visualization());
  // The buffer goes in as the name of the visualization and is opened below as the page file, so
  // the conversion is relied on to leave the file's name in it. It must therefore be writable and
  // longer than the name.
  char name[64] = "bench";
  if (CDSCONV_convertPage(name, sizeof name) != 0) std::abort();
  FileHandle h = FS_open(name, "rb");
  if (h <= 0) std::abort();
  int result;
  {
    // The inner block ends the life of the source before its handle is closed.
    TeqFileSource s(h);
    // The reader gets a source and no file name, so the page name has to be set beside it.
    std::strcpy(TEQ_reader().pageName, "bench.teq");
    result = teqFileReader(s);
  }
  FS_close(h);
  if (result != 0) std::abort();
  PPO_link().linkMode = 1;
  char state[64];
  for (int a = 1; a <= kAlarms; ++a) {
    std::snprintf(state, sizeof state, "alarmobject_%d_%d.btstate", a, a);
    // Alarms with an id divisible by 3 get state 2, the others state 1: 33 and 67 of the 100.
    PPO_storeByName(state, a % 3 == 0 ? "2" : "1");
  }
  // As after a controller's reply: the values are current.
  PPO_link().linkMode = 0;
  PPO_refresh(1);
  PPO_link().linkMode = 1;
  // The page opens: its page-open actions set the classes, texts and counters.
  for (int32_t id = 0; id < OB_table().count; ++id) OB_notify(static_cast<int16_t>(id), NE_WINDOW_GAIN_FOCUS, 0, nullptr);
  return OB_table().count;
}

void BM_FullRepaintAlarmTable100Alarms10x12(benchmark::State& state) {
  freshView();
  const int32_t objects = loadAlarmPage();
  for (auto _ : state) {
    // Set again in each pass, so that the next redraw is a full one even if the last has cleared
    // the flag.
    VM_state().fullRedraw = 1;
    VM_redraw();
  }
  // The tenth row is the last one shown. The test for null comes first because strcmp needs a
  // string, and the check stands after the loop so that it adds nothing to the measured time.
  if (CO_getValue("$BS12_atblrow[10].1") == nullptr || std::strcmp(CO_getValue("$BS12_atblrow[10].1"), "10") != 0)
    std::abort();  // the rows are filled
  state.counters["objects"] = objects;
  PPO_link().linkMode = 0;
}
BENCHMARK(BM_FullRepaintAlarmTable100Alarms10x12)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same number of page-file rectangles (30 x 30 in a grid), repainted whole.
void BM_FullRepaintAsManyRectangles(benchmark::State& state) {
  freshView();
  // The alarm page is loaded for its object count alone; the second freshView then clears the way
  // for the rectangles.
  const int32_t count = loadAlarmPage();
  freshView();
  TeqVectorSink sink;
  TeqWriter w(sink, 105);
  w.header();
  w.interior(true);
  w.outline(true);
  w.interiorColor(0x3060C0);
  w.outlineColor(0x202020);
  w.lineWidth(2);
  for (int i = 0; i < count; ++i) {
    TeqWPainter p;
    // Rectangle 45 lands at x 160, y 32. The row offset wraps at 768, so after 24 rows, or 960
    // rectangles, the grid starts again at the top and later ones lie over the first. The largest
    // corner is 1278, 766, which keeps them all inside the page.
    p.x = (i % 40) * 32, p.y = (i / 40) * 32 % 768, p.w = 30, p.h = 30;
    p.className = "XRectangleP";
    p.classNumber = 1;
    // The body is written into a sink of its own first, because the page writer takes it as
    // finished bytes. It uses the page's version so that both parts agree.
    TeqVectorSink body;
    TeqWriter b(body, w.version());
    b.mpainter(TeqWMPainter{}, 0);
    w.painter(p, body.bytes);
  }
  w.endMarker();
  std::strcpy(TEQ_reader().pageName, "rects.teq");
  TeqMemorySource s(sink.bytes);
  // A differing count would make the comparison with the alarm table worthless.
  if (teqFileReader(s) != 0 || OB_table().count != count) std::abort();
  for (auto _ : state) {
    VM_state().fullRedraw = 1;
    VM_redraw();
  }
  state.counters["objects"] = count;
}
BENCHMARK(BM_FullRepaintAsManyRectangles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
