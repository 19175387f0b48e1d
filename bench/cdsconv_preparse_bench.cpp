// The preparse of a CoDeSys visualization: 500 elements with 50 groups nested in
// chains of five and a reference chain five files deep, preparsed and composed,
// beside the streaming XML reader going over the same files without callbacks
// (the goal: preparse and composition take at most three times the bare read);
// and 10000 elements written through the common painter record into a page.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_element.h"
#include "codesys/cdsconv_frames.h"
#include "codesys/codesys_teq_emitters.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "data/tcr_table.h"
#include "page/codesys_teq_writer.h"

namespace {

// The preparse with its composition, a bare read of the same files and the writing of painter
// records are timed side by side. setUp sizes and resets the memory, wires the converter, sets a
// parse mode without callbacks and writes six linked files to the RAM disk. It returns their total
// size, from which the first two benchmarks work out their byte rates. Each pass clears heap 3
// before it allocates the work buffers and releases them at its end. The third benchmark needs a
// session as well and ignores the files.
constexpr int kElements = 500;
constexpr int kGroups = 50;
constexpr int kLevels = 5;

std::string simple(int i) {
  std::string n = std::to_string(i);
  // The remainders keep the rectangles near the origin. Element 403 gets 3,103,43,123, and the
  // center written below, 23,113, is the middle of that rectangle.
  std::string s = "<element type=\"simple\">\n<rect>" + std::to_string(i % 400) + "," + std::to_string(i % 300) + "," +
                  std::to_string(i % 400 + 40) + "," + std::to_string(i % 300 + 20) + "</rect>\n";
  s += "<center>" + std::to_string(i % 400 + 20) + "," + std::to_string(i % 300 + 10) + "</center>\n";
  s += "<fill-color>255,0,0</fill-color>\n<text-format>%d</text-format>\n";
  // One element in four declares a variable. Its name and address use the element's number, so
  // they differ as long as the numbers do.
  if (i % 4 == 0) s += "<variable name=\".PLC_PRG.v" + n + "\">4," + n + ",2,2</variable>\n";
  return s + "</element>\n";
}

void put(const std::string& name, const std::string& text) {
  int32_t h = RD_createForWrite(name.c_str());
  RD_write(h, text.data(), static_cast<int32_t>(text.size()));
  RD_closeHandle(h);
}

size_t writeFiles() {
  size_t bytes = 0;
  auto file = [&](const std::string& name, const std::string& body) {
    const std::string text = "<?xml version=\"1.0\"?>\n<visualisation>\n" + body + "</visualisation>\n";
    put(name, text);
    bytes += text.size();
  };
  const int perLevel = 20;  // elements in each referenced file
  // Elements are numbered from 1000 times the level, such as 2000 to 2019 in ref2, which keeps
  // them apart from 0 to 399 in the main file. Each file refers to the next, and ref5 ends the
  // chain.
  for (int level = 1; level <= kLevels; ++level) {
    std::string body;
    for (int i = 0; i < perLevel; ++i) body += simple(level * 1000 + i);
    if (level < kLevels)
      body += "<element type=\"reference\">\n<rect>0,0,200,100</rect>\n<name>ref" + std::to_string(level + 1) +
              "</name>\n</element>\n";
    file("ref" + std::to_string(level) + ".xml", body);
  }
  std::string body;
  int element = 0;
  // The five referenced files hold 100 of the 500 elements, so 400 remain here. Ten chains of five
  // groups take 40 each, all of them inside the innermost group.
  const int inMain = kElements - kLevels * perLevel;
  for (int chain = 0; chain < kGroups / 5; ++chain) {
    for (int depth = 0; depth < 5; ++depth) body += "<element type=\"group\">\n<rect>10,10,300,200</rect>\n";
    for (int i = 0; i < inMain / (kGroups / 5) && element < inMain; ++i) body += simple(element++);
    for (int depth = 0; depth < 5; ++depth) body += "</element>\n";
  }
  body += "<element type=\"reference\">\n<rect>0,0,400,300</rect>\n<name>ref1</name>\n</element>\n";
  file("main.xml", body);
  return bytes;
}

size_t setUp() {
  // The sizes must be set before the two resets, which can then work with them.
  cfg.mem_heap1_kb = 16384;
  cfg.mem_heap2_kb = 16384;
  cfg.mem_heap3_kb = 16384;
  cfg.mem_ramdisk_kb = 65536;
  MU_resetAll();
  RD_reset();
  TCR_reset();
  CDSCONV_reset();
  CDSCONV_wireFrames();
  // Mode 4 has no callbacks, so a parse in this mode costs the bare reading. It is set after the
  // wiring, which therefore cannot overwrite it.
  CDSCONV_parseModes()[4] = {nullptr, nullptr, nullptr};
  // The files come last because the reset of the RAM disk would remove them.
  return writeFiles();
}

void BM_Preparse(benchmark::State& state) {
  const size_t bytes = setUp();
  for (auto _ : state) {
    MU_clearHeap3();
    if (CDSCONV_allocBuffers() != 0) state.SkipWithError("no work buffers");
    CDSCONV_resetParseState();
    ParseXML("main.xml", 3);
    CDSCONV_composeFrames();
    // The 50 groups and 5 references must give 55 frames. A smaller number would mean that the
    // chain of references was not followed to its end.
    if (CDSCONV_parseState().frameCount != kGroups + kLevels) state.SkipWithError("frames");
    CDSCONV_releaseBuffers();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_Preparse)->Unit(benchmark::kMillisecond);

void BM_BareRead(benchmark::State& state) {
  const size_t bytes = setUp();
  for (auto _ : state) {
    MU_clearHeap3();
    if (CDSCONV_allocBuffers() != 0) state.SkipWithError("no work buffers");
    ParseXML("main.xml", 4);
    // Without callbacks nothing follows the references, so the five files are read by name to
    // cover the same bytes as the preparse.
    for (int level = 1; level <= kLevels; ++level) ParseXML(("ref" + std::to_string(level) + ".xml").c_str(), 4);
    CDSCONV_releaseBuffers();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BareRead)->Unit(benchmark::kMillisecond);

void BM_CommonRecord(benchmark::State& state) {
  setUp();
  CDSCONV_createSession();
  for (auto _ : state) {
    // The tokens that the last pass added to its elements lie in heap 3 and are dropped here, so
    // that memory does not grow from pass to pass.
    MU_clearHeap3();
    if (CDSCONV_allocBuffers() != 0) state.SkipWithError("no work buffers");
    CDSCONV_resetPageState();
    RD_deleteFile("bench.teq");
    CODESYSTEQWRITER_openTeq("bench.teq");
    TeqPageHeader header{};
    header.pageWidth = 1280, header.pageHeight = 800;
    CODESYSTEQWRITER_emitTeqHeader(&header);
    // One element record serves all 10000 painters. It has to be reset for each, or the tokens and
    // actions of the one before would carry over.
    CdsElement* e = CDSCONV_element();
    for (int i = 0; i < 10000; ++i) {
      CDSCONV_resetElement(1);
      e->x = static_cast<int16_t>(i % 1200), e->y = static_cast<int16_t>(i % 760), e->width = 40, e->height = 20;
      e->style = 0x5;
      e->textKind = i % 3 == 0 ? 1 : 3;
      std::snprintf(e->text, sizeof e->text, "plc_prg.t%d", i);
      // The different steps mix the features. Element 140 gets a fill color expression, an action
      // and an access mask and is written as a button; element 141 has none of these and is a
      // rectangle. In all there are 2500 buttons and 7500 rectangles.
      if (i % 2 == 0) CDSCONV_appendToken(&e->dynamics[CDS_PROP_FILL_COLOR], "plc_prg.c", CDS_TOKEN_VAR);
      if (i % 5 == 0) CDSCONV_addAction(&e->actions, 2, CDS_TOKEN_VAR, "plc_prg.b", 0, "");
      e->accessMask = i % 7 == 0 ? 0x30u : 0u;
      if (i % 4 == 0) CODESYSTEQWRITER_emitButton(e);
      else CODESYSTEQWRITER_emitRectangle(e);
    }
    if (CODESYSTEQWRITER_closeTeq() != 1) state.SkipWithError("page not written");
    CDSCONV_releaseBuffers();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 10000));
}
BENCHMARK(BM_CommonRecord)->Unit(benchmark::kMillisecond);

}  // namespace
