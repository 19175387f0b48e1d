// The converter's expression compiler: 10000 mixed expressions compiled into
// event painters of one page in the RAM disk, beside reading that page back
// (the goal: compiling takes at most five times the read).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "codesys/cdsconv.h"
#include "codesys/codesys_teq_actions.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "page/codesys_teq_writer.h"
#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "page/teq_file_source.h"
#include "page/teq_reader.h"
#include "page/teq_scale.h"

#include "bench_painter_record.h"

namespace {

// The expression compiler and the page reader are timed on the same page. expressions builds token
// lists in postfix order, compilePage writes one event painter for each list, and readPage loads
// the file back and checks the number of objects. setUp must run before the lists are built, since
// their tokens lie in memory that it resets.
constexpr int kExpressions = 10000;
constexpr const char* kPage = "bench.teq";

// Every operator class in turn, over controller variables, COs and constants.
std::vector<CdsTokenList> expressions() {
  using Items = std::vector<std::pair<int32_t, const char*>>;
  // Operands come before their operator, so the second row means (a + 2) * $BS12_c. An operator
  // takes as many operands as it needs from those before it: NOT one, SEL three, and MUX(4 the
  // four values k, 1, 2 and 3.
  const Items shapes[] = {
      {{101, "plc_prg.a"}, {101, "plc_prg.b"}, {102, "+"}},
      {{101, "plc_prg.a"}, {100, "2"}, {102, "+"}, {103, "$BS12_c"}, {102, "*"}},
      {{101, "plc_prg.run"}, {102, "NOT"}},
      {{101, "plc_prg.a"}, {101, "plc_prg.b"}, {102, "MAX"}},
      {{101, "plc_prg.g"}, {100, "10"}, {100, "20"}, {102, "SEL"}},
      {{100, "0"}, {101, "plc_prg.v"}, {100, "100"}, {102, "LIMIT"}},
      {{101, "plc_prg.k"}, {100, "1"}, {100, "2"}, {100, "3"}, {102, "MUX(4"}},
      {{101, "plc_prg.a"}, {101, "plc_prg.b"}, {102, "AND"}},
      {{105, "plc_prg.a"}, {101, "plc_prg.b"}, {102, "XNOR"}},
      {{101, "plc_prg.a"}, {100, "5"}, {102, "<"}, {101, "plc_prg.b"}, {102, "OR"}},
      {{101, "plc_prg.angle"}, {102, "SIN"}},
  };
  std::vector<CdsTokenList> lists;
  for (int i = 0; i < kExpressions; ++i) {
    CdsTokenList l{};
    // The 11 shapes take turns. As 10000 is 909 * 11 + 1, the first is used 910 times and the
    // others 909 times.
    for (const auto& [kind, text] : shapes[i % std::size(shapes)]) CDSCONV_appendToken(&l, text, kind);
    lists.push_back(l);
  }
  return lists;
}

void setUp() { benchpage::resetPageMemory(65536); }

bool compilePage(const std::vector<CdsTokenList>& lists) {
  RD_deleteFile(kPage);
  if (CODESYSTEQWRITER_openTeq(kPage) != 1) return false;
  TeqPageHeader header{};
  header.pageWidth = 1280, header.pageHeight = 800;
  CODESYSTEQWRITER_emitTeqHeader(&header);
  int i = 0;
  for (const CdsTokenList& l : lists) {
    // The writer's calls take a pointer to a list they could change, so they get a copy of the
    // record and not the caller's constant one.
    CdsTokenList list = l;
    // The number of actions goes out with the painter's head, before the actions themselves, so it
    // has to be worked out ahead of the compilation. Painter 100 is placed at 100, 740.
    CODESYSTEQWRITER_emitEventP(CODESYSTEQWRITER_expressionActionCount(&list), (i * 37) % 1200, (i * 53) % 760, 0);
    // The counter moves on here, after the position has used it, so painter and result CO share a
    // number: the first result goes to $BS12_r.0.
    CODESYSTEQWRITER_compileExpression(&list, ("$BS12_r." + std::to_string(i++)).c_str(), 5, 2, 0);
    CODESYSTEQWRITER_writeVarint(0);
    CODESYSTEQWRITER_writeVarint(0);
  }
  return CODESYSTEQWRITER_closeTeq() == 1;
}

bool readPage() {
  OB_deletePageObjects();
  MU_clearHeap1();
  FileHandle h = FS_open(kPage, "rb");
  if (h <= 0) return false;
  int result;
  {
    TeqFileSource s(h);
    result = teqFileReader(s);
  }
  FS_close(h);
  // One painter was written for each expression, so any other number means that the page was not
  // read whole.
  return result == 0 && OB_table().count == kExpressions;
}

void BM_CompileExpressionsIntoARamPage(benchmark::State& state) {
  setUp();
  // The lists are built once, outside the loop, so that the time covers compiling and writing but
  // no building of tokens.
  const std::vector<CdsTokenList> lists = expressions();
  for (auto _ : state) {
    if (!compilePage(lists)) {
      state.SkipWithError("page not written");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kExpressions);
}
BENCHMARK(BM_CompileExpressionsIntoARamPage)->Unit(benchmark::kMillisecond);

void BM_ReadTheCompiledPageBack(benchmark::State& state) {
  setUp();
  // The page is written once and stays on the RAM disk; each pass reads the same file.
  if (!compilePage(expressions())) {
    state.SkipWithError("page not written");
    return;
  }
  for (auto _ : state) {
    if (!readPage()) {
      state.SkipWithError("page not read");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kExpressions);
}
BENCHMARK(BM_ReadTheCompiledPageBack)->Unit(benchmark::kMillisecond);

}  // namespace
