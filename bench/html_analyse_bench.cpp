// The start-page analysis of a 1 MB family page (half text in front of the applet,
// half parameters), next to the yardsticks of just reading the same file character
// by character through the file layer, and of a plain search in memory.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/os_files.h"
#include "data/co_store.h"
#include "page/html_page.h"
#include "page/view_state.h"
#include "support/test_support.h"

namespace {

// Builds a page text once, writes it to a temporary folder as Start.html and times three passes
// over it: the analysis, a read through the file layer, and a substring search on the copy in
// memory. They share one static Folder, whose constructor sets the paths and the CO store before
// the first pass. Each reports its bytes from the same text length, so the rates can be compared
// directly.
std::string bigPage() {
  std::string text = "<html><head><title>Plant</title></head><body>\n";
  while (text.size() < 512 * 1024) text += "<p>Line of text that tells the operator about the plant and its pumps.</p>\n";
  text += "<applet code=\"pravonVodu.class\" width=\"1024\" height=\"768\">\n";
  text += "<param name=\"ProjectName\" value=\"Plant\">\n";
  for (int i = 0; text.size() < 1024 * 1024; ++i)
    text += "<param name=\"Tag" + std::to_string(i) + "\" value=\"A value of tag " + std::to_string(i) + "\">\n";
  text += "</applet></body></html>\n";
  return text;
}

struct Folder {
  lvtest::TempDir dir;
  // Members are initialised before the constructor body runs, so the text is complete by the time
  // it is written to the file.
  std::string text = bigPage();
  Folder() {
    lvtest::resetCoreState();
    cfg.mem_heap2_kb = 16384;
    OS_setAppFolder(dir.path().c_str());
    OS_setHmiPath(dir.path().c_str());
    lvtest::writeFile(dir.file("Start.html"), text);
    CO_initStore();
  }
};

Folder& folder() {
  static Folder f;
  return f;
}

void BM_AnalyseOneMegabytePage(benchmark::State& state) {
  Folder& f = folder();
  VM_state().running = 1;
  for (auto _ : state) {
    // What the last round left is dropped first, so that heap 2 does not fill up over the rounds
    // and each analysis starts without a table.
    MU_clearHeap2();
    HTML_dropTable();
    if (HTML_analysePage("Start.html") != 1) state.SkipWithError("the page was not analysed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}
BENCHMARK(BM_AnalyseOneMegabytePage)->Unit(benchmark::kMillisecond);

void BM_YardstickReadCharacters(benchmark::State& state) {
  Folder& f = folder();
  for (auto _ : state) {
    FileHandle h = FS_openOnce("Start.html", "rt");
    int64_t count = 0;
    while (FS_getc(h) != -1) ++count;
    FS_close(h);
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}
BENCHMARK(BM_YardstickReadCharacters)->Unit(benchmark::kMillisecond);

void BM_YardstickFindInMemory(benchmark::State& state) {
  Folder& f = folder();
  for (auto _ : state) {
    int count = 0;
    // The search resumes one character after each hit, so a match is counted once, and the loop
    // ends when npos comes back.
    for (size_t at = f.text.find("<param name="); at != std::string::npos; at = f.text.find("<param name=", at + 1))
      ++count;
    benchmark::DoNotOptimize(count);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.text.size()));
}
BENCHMARK(BM_YardstickFindInMemory)->Unit(benchmark::kMillisecond);

}  // namespace
