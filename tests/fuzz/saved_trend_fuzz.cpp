// Arbitrary bytes as a saved trend file read into a trend graph, then written out
// again. Mode byte: 0-1 version 4 or 2 in front of the input (or none), bit 2
// remote load mode off, bit 3 a heap that takes no point.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/heap.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "fuzz_page_support.h"
#include "fuzz_support.h"
#include "history/igraphic.h"
#include "history/trend_files.h"
#include "history/trend_props.h"
#include "history/trend_records.h"

namespace {

// Takes the place of a trend's point allocator and fails whatever size is asked for.
void* refuse(size_t) { return nullptr; }

std::string tempName(const char* stem) {
  static const std::string folder = fuzzsupport::tempFolder("lv-saved-trend-fuzz");
  return folder + "/" + stem + ".csv";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    fuzzpage::startPainters(96, 64);
    DATA_hooks().EM_readMacroCO = EM_readMacroCO;
    DATA_hooks().EM_writeMacroCO = EM_writeMacroCO;
    MU_hooks().beforeHeap3Cleared = EM_beforeHeap3Cleared;
    return true;
  }();
  (void)started;
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  // Modes 2 and 3 add no head, so the input has to bring its own. A mode byte of 9 gives the
  // Version_2 head (9 & 3 is 1) and the refusing allocator (9 & 8 is set).
  static const char* heads[] = {"#!Pravon_SavedTrendFile;Version_4;A;LV_Ver.1;\n", "Pravon_SavedTrendFile;Version_2\n",
                                "", ""};
  const std::string in = tempName("saved_in"), out = tempName("saved_out");
  FILE* f = std::fopen(in.c_str(), "wb");
  if (f == nullptr) return 0;
  std::fputs(heads[mode & 3], f);
  std::fwrite(data + 1, 1, size - 1, f);
  // Closing flushes the buffered bytes, so the reader, which opens the file by name, finds all of
  // them.
  std::fclose(f);

  MU_clearHeap3();
  static IGraphicP g{};
  // The graph is static, so the last run's trend pointer is dropped here before a new trend is
  // bound.
  g = IGraphicP{};
  g.header.w = 90, g.header.h = 60;
  IGraphicP_init(&g);
  CO_setValue("@MACROOFSTActiveTrends.1", "");
  if (EM_bindTrend(&g, "@MACROOFSTActiveTrends.1") != 1 || g.trend == nullptr) return 0;
  g.trend->remoteMode = 0;
  MuAllocator saved = g.trend->pointAlloc;
  // The refusing allocator stays in place for both the read and the write; the saved one is put
  // back after them.
  if ((mode & 8) != 0) g.trend->pointAlloc = refuse;
  EM_readSavedTrendFile(&g, in.c_str());
  // A status other than these four aborts. The write below follows each of the four, not only 0.
  const int32_t status = EM_savedFileStatus();
  if (status != 0 && status != 10 && status != 11 && status != -2) std::abort();
  EM_writeTrendFile(out.c_str(), &g, 0);
  g.trend->pointAlloc = saved;
  std::remove(in.c_str());
  std::remove(out.c_str());
  return 0;
}
