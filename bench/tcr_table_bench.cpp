// Symbol tables: loading a 100000-line symbol file, looking names up in it, and the
// display and entry conversions that every value read and write runs, each beside a
// yardstick in the same run (reading the file's lines alone; snprintf).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/os_files.h"
#include "data/fmt_display.h"
#include "data/fmt_entry.h"
#include "data/tcr_table.h"

namespace {

constexpr int kLines = 100000;

// A VERSION 4 symbol file in a folder of its own, written once.
const char* symbolFile() {
  // The string is both the marker that the set-up has run and the owner of the path. Being static,
  // it keeps the pointer given to OS_setHmiPath valid.
  static std::string folder;
  if (folder.empty()) {
    folder = std::filesystem::temp_directory_path().string() + "/lv_tcr_bench";
    std::filesystem::create_directories(folder);
    // Truncates what an earlier run left behind. The stream closes at the end of this block, so
    // the file is complete before a caller opens it.
    std::ofstream out(folder + "/symbols.txt", std::ios::trunc);
    out << "#!-- VERSION = 4\n#!-- N = " << kLines << "\n";
    // Every line gets a name and an address of its own: i = 12345 gives Line25.Motor12345.Speed at
    // DB123.DBW90.
    for (int i = 0; i < kLines; ++i)
      out << "Line" << i % 40 << ".Motor" << i << ".Speed;DB" << i / 100 << ".DBW" << (i % 100) * 2
          << ";0;3000;dec.1;rpm; ;2;0;0;30000\n";
    // The heap sizes are set here because each benchmark calls symbolFile() before it clears heap
    // 2.
    cfg.mem_heap2_kb = 65536;
    cfg.mem_ramdisk_kb = 1024;
    OS_setHmiPath(folder.c_str());
  }
  return "symbols.txt";
}

void BM_LoadSymbolFile(benchmark::State& state) {
  const char* name = symbolFile();
  for (auto _ : state) {
    // Heap and table are emptied before each load, so that every pass starts from nothing instead
    // of adding to the last one. Both calls are part of the measured time.
    MU_clearHeap2();
    TCR_reset();
    if (TCR_loadFile(name) != 0) state.SkipWithError("load failed");
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_LoadSymbolFile)->Unit(benchmark::kMillisecond);

// Yardstick: the same file's lines through the same line reader, nothing stored.
void BM_ReadSymbolFileLinesOnly(benchmark::State& state) {
  const char* name = symbolFile();
  char line[TCR_LINE_SIZE];
  for (auto _ : state) {
    FileHandle h = FS_open(name, "rt");
    int32_t endOfFile = 0;
    int64_t bytes = 0;
    while (!endOfFile) bytes += readln(line, sizeof line, h, &endOfFile);
    FS_close(h);
    // Using the sum keeps the compiler from treating the reading loop's result as unneeded.
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}
BENCHMARK(BM_ReadSymbolFileLinesOnly)->Unit(benchmark::kMillisecond);

// The table is loaded once, outside the loop. Building the key with snprintf is timed together
// with the lookup.
void BM_FindByName(benchmark::State& state) {
  const char* name = symbolFile();
  MU_clearHeap2();
  TCR_reset();
  TCR_loadFile(name);
  TCR_setActive(1);
  char key[64];
  int i = 0;
  for (auto _ : state) {
    std::snprintf(key, sizeof key, "Line%d.Motor%d.Speed", i % 40, i);
    benchmark::DoNotOptimize(TCR_findByName(key));
    // 7919 shares no factor with 100000, so the steps (0, 7919, 15838 and so on) reach every line
    // once before any repeats, and neighbouring lookups land far apart in the file.
    i = (i + 7919) % kLines;
  }
}
BENCHMARK(BM_FindByName);

// A million formattings per iteration.
constexpr int kValues = 1000000;

void BM_FormatDec2(benchmark::State& state) {
  char text[FMT_TEXT_SIZE];
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      // The call below gets its input in text and has no other buffer, so the number is written
      // afresh each time, from -500000 to 499999.
      std::snprintf(text, sizeof text, "%d", i - 500000);
      FMT_formatValue("dec.2", text);
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_FormatDec2)->Unit(benchmark::kMillisecond);

void BM_FormatMReal(benchmark::State& state) {
  char text[FMT_TEXT_SIZE];
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      float f = static_cast<float>(i) * 0.37f;
      uint32_t bits;
      // M_REAL gets the float's bit pattern as an unsigned decimal number; 1.0, for instance,
      // would be 1065353216. Copying the bytes avoids reading a float through an integer pointer,
      // which C++ does not allow.
      std::memcpy(&bits, &f, sizeof bits);
      std::snprintf(text, sizeof text, "%u", bits);
      FMT_formatValue("M_REAL", text);
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_FormatMReal)->Unit(benchmark::kMillisecond);

// Yardstick: the input text alone, then one snprintf of the result's kind.
void BM_SnprintfYardstick(benchmark::State& state) {
  char text[FMT_TEXT_SIZE];
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      std::snprintf(text, sizeof text, "%d", i - 500000);
      std::snprintf(text, sizeof text, "%G", static_cast<double>(i) * 0.37);
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_SnprintfYardstick)->Unit(benchmark::kMillisecond);

void BM_EntryDec2(benchmark::State& state) {
  FMT_setEntryErrorDisplay(0);
  char text[FMT_TEXT_SIZE];
  for (auto _ : state) {
    for (int i = 0; i < kValues; ++i) {
      // The fraction is not padded: i = 105 gives "105.5", not "105.05". The largest entry is
      // "2999.99"; its digits without the point, 299999, stay below the upper limit passed in the
      // next line.
      std::snprintf(text, sizeof text, "%d.%d", i % 3000, i % 100);
      FMT_parseEntry(text, "dec.2", "0", "300000", 0);
    }
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}
BENCHMARK(BM_EntryDec2)->Unit(benchmark::kMillisecond);

}  // namespace
