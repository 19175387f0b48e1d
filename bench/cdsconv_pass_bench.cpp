// A 500-element CoDeSys V2 visualization converted into a page in the RAM disk
// (preparse, conversion pass and writer) beside reading the page it wrote, and
// the cached second open (the goal: at most 50 ms and at most ten times the read).
// The heap-3 use at the page's end is reported as "heap3_kb".
#include <benchmark/benchmark.h>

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
#include "page/codesys_teq_writer.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/teq_file_source.h"
#include "page/teq_reader.h"
#include "support/test_support.h"

#include "bench_painter_record.h"

namespace {

// One generated visualization is taken through a fresh conversion, a read of the resulting page
// and a second open that finds the page already there. Setup writes the source to a temporary
// directory and prepares memory and converter, and convert either deletes the old page first or
// leaves it, which decides between conversion and cached open. The conversion also records the
// heap 3 use through a hook at the page's end, and the first benchmark reports it.
constexpr int kElements = 500;


// Rectangles, texts, buttons with actions, circles and groups of two, in turn.
std::string visualization() {
  std::string x = "<?xml version=\"1.0\"?>\n<visualisation>\n<size>1280,800</size>\n";
  for (int i = 0; i < kElements; ++i) {
    // The two steps scatter the elements over the page. Element 100 gets the corners 100,740 and
    // 160,770. The largest possible corner is 1259,789, so nothing leaves the 1280 x 800 page.
    const int px = (i * 37) % 1200, py = (i * 53) % 760;
    const std::string rect = "<rect>" + std::to_string(px) + "," + std::to_string(py) + "," + std::to_string(px + 60) +
                             "," + std::to_string(py + 30) + "</rect>\n";
    // Each of the five kinds occurs 100 times. A group holds a rectangle of its own, so the file
    // has 600 elements in all, while the item rate counts the 500 outer ones.
    switch (i % 5) {
      case 0:
        x += "<element type=\"simple\"><simple-shape>rectangle</simple-shape>" + rect +
             "<has-inside-color>true</has-inside-color><fill-color>0,0,255</fill-color>"
             "<expr-invisible><expr><var>plc_prg.hide</var></expr></expr-invisible></element>\n";
        break;
      case 1:
        x += "<element type=\"simple\"><simple-shape>rectangle</simple-shape>" + rect +
             "<text-display><expr><var>plc_prg.v</var></expr></text-display><text-format>V=%d</text-format></element>\n";
        break;
      case 2:
        x += "<element type=\"button\">" + rect +
             "<text-format>Go</text-format><expr-tap-var><expr><var>plc_prg.t</var></expr></expr-tap-var>"
             "<expr-fill-color><expr><var>plc_prg.c</var></expr></expr-fill-color></element>\n";
        break;
      case 3:
        // The expression is in postfix order: the circle's left edge follows a * 2.
        x += "<element type=\"simple\"><simple-shape>circle</simple-shape>" + rect +
             "<expr-left><expr><var>plc_prg.a</var><const>2</const><op>*</op></expr></expr-left></element>\n";
        break;
      default:
        x += "<element type=\"group\">" + rect + "<element type=\"simple\"><simple-shape>rectangle</simple-shape>" +
             rect + "</element></element>\n";
        break;
    }
  }
  return x + "</visualisation>\n";
}

// Kept outside Setup because the hook is a lambda without captures and can reach nothing but
// globals.
uint32_t heap3AtEnd = 0;

struct Setup {
  // Declared as a member, the directory is there before the constructor's body writes into it and
  // is removed only after the destructor's body has reset the converter.
  lvtest::TempDir dir;
  Setup() {
    benchpage::resetPageMemory(65536);
    CDSCONV_reset();
    OS_setHmiPath(dir.path().c_str());
    lvtest::writeFile(dir.file("main.xml"), visualization());
    CDSCONV_createSession();
    CDSCONV_wireFrames();
    CDSCONV_wirePass();
    // The hook is replaced after both wirings, so that they cannot set it back. It reads the heap
    // use before it calls the regular finish, which might release memory, and it must make that
    // call for the page to be completed.
    CDSCONV_hooks().finishPage = [] {
      heap3AtEnd = MU_getHeapUsed(3);
      CDSCONV_finishPage();
    };
  }
  ~Setup() { CDSCONV_reset(); }
};

bool convert(bool fresh) {
  // With the old page gone the converter has to do its full work. Without the deletion the call
  // ends at the page it finds, which is what the cached open measures.
  if (fresh) RD_deleteFile("main.teq");
  char name[64] = "main";
  return CDSCONV_convertPage(name, sizeof name) == 0;
}

bool readPage() { return benchpage::readRamPage("main.teq", kElements); }

void BM_ConvertAVisualization(benchmark::State& state) {
  Setup setup;
  for (auto _ : state) {
    if (!convert(true)) {
      state.SkipWithError("not converted");
      break;
    }
  }
  // The figure comes from the last conversion and is no average; dividing the bytes by 1024 gives
  // KB.
  state.counters["heap3_kb"] = heap3AtEnd / 1024.0;
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_ConvertAVisualization)->Unit(benchmark::kMillisecond);

void BM_ReadTheConvertedPage(benchmark::State& state) {
  Setup setup;
  if (!convert(true)) {
    state.SkipWithError("not converted");
    return;
  }
  for (auto _ : state) {
    if (!readPage()) {
      state.SkipWithError("page not read");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kElements);
}
BENCHMARK(BM_ReadTheConvertedPage)->Unit(benchmark::kMillisecond);

void BM_OpenTheConvertedPageAgain(benchmark::State& state) {
  Setup setup;
  // The first conversion stands outside the loop, so that each timed call finds a finished page.
  if (!convert(true)) {
    state.SkipWithError("not converted");
    return;
  }
  for (auto _ : state) {
    if (!convert(false)) {
      state.SkipWithError("not found");
      break;
    }
  }
}
BENCHMARK(BM_OpenTheConvertedPageAgain)->Unit(benchmark::kMicrosecond);

}  // namespace
