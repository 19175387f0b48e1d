// A converted CoDeSys V2 array table: converting a visualization holding a
// 1000-row table of ten columns (the symbols of 9980 further elements continued
// from the first two of each column) beside reading the page it wrote; and one
// full repaint, with the real painters at 1280 x 800, of its page showing 20
// rows of 10 columns with a selected cell (the goal: at most 10 ms).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_frames.h"
#include "codesys/cdsconv_pass.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "page/codesys_teq_writer.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/teq_file_source.h"
#include "page/teq_reader.h"
#include "page/teq_scale.h"
#include "page/view_state.h"
#include "support/test_support.h"
#include "widgets/event_area.h"
#include "widgets/ibutton.h"
#include "widgets/text_field.h"
#include "widgets/xpolygon.h"
#include "widgets/xrectangle.h"

#include "bench_view.h"

namespace {

// Three stages in the life of one generated table are timed: the conversion, the reading of the
// page and the repaint. Each benchmark builds a Setup, whose flag chooses between the real
// painters and plain loaders that draw nothing, and calls firstSymbols before convert, because the
// conversion derives the symbols of the later rows from those of the first two. convert leaves
// main.teq on the RAM disk, and readPage loads it from there into the object table. The repaint
// benchmark goes on to store values and select a cell before its loop starts.
constexpr int kRows = 1000;
constexpr int kColumns = 10;

struct BenchObject {
  // The header stays the first member, so that the record loader gets from OB_LoadObj and casts to
  // this type begins with it.
  TeqObject header;
  MPainter mp;
};

int16_t notify(int16_t id, int16_t event, int32_t, void* pointer) { return OB_defaultNotify(id, event, pointer); }

// Takes the place of the real painters' loaders where nothing is drawn: it registers an object,
// applies the attributes and reads the common part of the record. The result is 0, -2 when no
// object could be had, or the error of the failed read.
int loader(TeqSource& s, TeqAttrs* attrs, int) {
  int16_t id;
  auto* o = reinterpret_cast<BenchObject*>(OB_LoadObj(sizeof(BenchObject), &id));
  if (o == nullptr) return -2;
  TEQ_applyAttributes(&o->header, attrs);
  int result = MP_loadMPainter(s, &o->header, &o->mp);
  if (result != 0) {
    teq_errno = result;
    OB_unregister(id);
  }
  o->header.notify = notify;
  return result;
}

// Polygon records carry their points after the common part. They are read into a local object and
// dropped, just to bring the source to the end of the record before the next one is read.
int pointsLoader(TeqSource& s, TeqAttrs* attrs, int variant) {
  const int result = loader(s, attrs, variant);
  if (result != 0) return result;
  DefaultPolylineObject points{};
  DefaultPolylineP_readPoints(s, &points);
  return 0;
}

// One table at 20,20 of 1100 x 420: a header row and 20 rows of 20 pixels.
std::string visualization() {
  std::string x = "<?xml version=\"1.0\"?>\n<visualisation>\n<size>1280,800</size>\n"
                  "<element type=\"array-table\"><rect>20,20,1120,440</rect>\n";
  x += "<row-count>" + std::to_string(kRows) +
       "</row-count><lower-bound>1</lower-bound><row-size>20</row-size><slider-size>20</slider-size>\n"
       "<has-first-column>true</has-first-column><has-first-row>true</has-first-row>"
       "<selection-color>255,0,0</selection-color>\n<column-list>\n";
  // The ten columns take 1000 of the table's 1100 pixels. The word INDEX in the placeholder stands
  // where the row's index goes, as in plc_prg.arr[7].c3.
  for (int c = 0; c < kColumns; ++c)
    x += "<column><column-text>C" + std::to_string(c) +
         "</column-text><column-size>100</column-size><expr-column-var><expr><placeholder>plc_prg.arr[INDEX].c" +
         std::to_string(c) + "</placeholder></expr></expr-column-var></column>\n";
  return x + "</column-list>\n</element>\n</visualisation>\n";
}

// The symbols of elements 1 and 2 of every column, as the project gives them.
void firstSymbols() {
  // Emptying the table also drops the symbols an earlier conversion has added, so that the next
  // one has to derive them again.
  TCR_reset();
  TCR_setActive(1);
  for (int c = 0; c < kColumns; ++c)
    for (int i = 1; i <= 2; ++i) {
      std::string name = "plc_prg.arr[" + std::to_string(i) + "].c" + std::to_string(c);
      // Neighbouring elements lie 40 apart, ten columns of 4 each. Element 2 of column 3 is at
      // 1000 + 40 + 12 = 1052, and by the same step element 1000 of column 9 comes to 40996.
      const std::string address = "4," + std::to_string(1000 + 40 * (i - 1) + 4 * c) + ",2,1";
      TCR_addEntry(name.data(), address.c_str(), "-32768;32767;int; ");
    }
}

struct Setup {
  lvtest::TempDir dir;
  explicit Setup(bool painters) {
    if (painters) {
      benchview::freshView("cdsconv_array_table_bench", 1280, 800);
      TEQ_resetReader();
      TEQ_resetScale();
      // Painter loaders outlast a benchmark, so the plain ones set by an earlier Setup are removed
      // before the real painters register.
      TEQ_resetPainterLoaders();
      XRECT_register();
      EVENTP_register();
      IBUTTON_register();
      TEXTFIELD_register();
      XPOLYGON_register();
    } else {
      for (int id = 0; id < PL_COUNT; ++id) TEQ_setPainterLoader(static_cast<PainterLoaderId>(id), loader);
      // This must follow the loop, which has just given the polygon the loader that does not read
      // points.
      TEQ_setPainterLoader(PL_XPolygoneP, pointsLoader);
    }
    // The sizes are set ahead of the resets below, so that these can work with them.
    cfg.mem_heap1_kb = 262144;
    cfg.mem_heap2_kb = 524288;  // the symbols of every iteration's conversion
    cfg.mem_heap3_kb = 65536;
    cfg.mem_ramdisk_kb = 262144;
    cfg.scaleMode = 1.0f;
    OB_reset();
    MU_resetAll();
    RD_reset();
    CO_resetStore();
    CO_initStore();
    PPO_reset();
    CODESYSTEQWRITER_reset();
    CDSCONV_reset();
    // The converter has to look for main.xml in the temporary directory, where the next line
    // writes it.
    OS_setHmiPath(dir.path().c_str());
    lvtest::writeFile(dir.file("main.xml"), visualization());
    CDSCONV_createSession();
    CDSCONV_wireFrames();
    CDSCONV_wirePass();
  }
  ~Setup() {
    CDSCONV_reset();
    TCR_reset();
  }
};

bool convert() {
  // A page left from the last run would be found and opened as it is, and no conversion would be
  // timed.
  RD_deleteFile("main.teq");
  char name[64] = "main";
  return CDSCONV_convertPage(name, sizeof name) == 0;
}

bool readPage() {
  // The objects are removed before heap 1 is cleared, so that the table does not keep entries
  // whose memory is gone.
  OB_deletePageObjects();
  MU_clearHeap1();
  FileHandle h = FS_open("main.teq", "rb");
  if (h <= 0) return false;
  int result;
  {
    TeqFileSource s(h);
    result = teqFileReader(s);
  }
  FS_close(h);
  // The 20 visible rows of 10 cells need at least 200 objects; headers and the slider may add
  // more, hence no exact count.
  return result == 0 && OB_table().count >= kColumns * 20;
}

void BM_ConvertA1000RowArrayTable(benchmark::State& state) {
  Setup setup(false);
  for (auto _ : state) {
    state.PauseTiming();
    firstSymbols();  // every conversion continues them anew
    state.ResumeTiming();
    // The symbol of the last row and column is the furthest from the two given ones, so finding it
    // shows that the continuation ran to the end.
    if (!convert() || TCR_findByName("plc_prg.arr[1000].c9") == nullptr) {
      state.SkipWithError("not converted");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kRows * kColumns);
}
// A fixed count: each conversion's symbols stay in heap 2.
BENCHMARK(BM_ConvertA1000RowArrayTable)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_ReadTheArrayTablePage(benchmark::State& state) {
  Setup setup(false);
  firstSymbols();
  if (!convert()) {
    state.SkipWithError("not converted");
    return;
  }
  for (auto _ : state) {
    if (!readPage()) {
      state.SkipWithError("page not read");
      break;
    }
  }
}
BENCHMARK(BM_ReadTheArrayTablePage)->Unit(benchmark::kMillisecond);

void BM_RepaintTheArrayTable20RowsBy10ColumnsWithASelection(benchmark::State& state) {
  Setup setup(true);
  firstSymbols();
  if (!convert() || !readPage()) {
    state.SkipWithError("not converted");
    return;
  }
  // The page open, the values read, a cell selected.
  OB_windowGainFocus();
  // Each visible cell gets a value of its own: row 5, column 3 holds 503.
  for (int r = 1; r <= 20; ++r)
    for (int c = 0; c < kColumns; ++c)
      PPO_storeByName(("plc_prg.arr[" + std::to_string(r) + "].c" + std::to_string(c)).c_str(),
                      std::to_string(r * 100 + c).c_str());
  // The stored values are refreshed and the focus event is sent a second time, so that the actions
  // it starts now find them.
  PPO_refresh(1);
  OB_windowGainFocus();
  // The selection follows the last focus event, so that nothing the page does on opening can
  // overwrite it.
  CO_setValue("$BS12_tblSelY.1", "5");
  CO_setValue("$BS12_tblSelX.1", "3");
  for (auto _ : state) {
    VM_state().fullRedraw = 1;
    VM_redraw();
  }
  state.counters["objects"] = OB_table().count;
}
BENCHMARK(BM_RepaintTheArrayTable20RowsBy10ColumnsWithASelection)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
