// One CoDeSys V2 expression of 440 and 880 KB (a sum of variables, as a served
// visualization may hold it): the whole visualization converted into a page in
// the RAM disk, the expression compiled into the actions of a page, and beside
// them the yardstick, reading that page back. Compiling grows with the length
// only: twice the text takes twice the time, as reading twice the page does.
#include <benchmark/benchmark.h>

#include <string>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_frames.h"
#include "codesys/cdsconv_pass.h"
#include "codesys/codesys_teq_actions.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "page/codesys_teq_writer.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "support/test_support.h"

#include "bench_painter_record.h"

namespace {

constexpr const char* kTerm = "<var>plc_prg.b</var><op>+</op>";
constexpr const char* kPage = "expr.teq";

int64_t termsOf(int64_t kb) { return kb * 1024 / static_cast<int64_t>(std::char_traits<char>::length(kTerm)); }

std::string visualization(int64_t kb) {
  std::string x =
      "<?xml version=\"1.0\"?>\n<visualisation>\n<size>1280,800</size>\n<element type=\"simple\">"
      "<simple-shape>rectangle</simple-shape><rect>10,10,110,60</rect>\n<expr-fill-color><expr><var>plc_prg.a</var>";
  const int64_t terms = termsOf(kb);
  x.reserve(static_cast<size_t>(kb * 1024 + 512));
  for (int64_t i = 0; i < terms; ++i) x += kTerm;
  return x + "</expr></expr-fill-color>\n</element>\n</visualisation>\n";
}

struct Setup {
  lvtest::TempDir dir;
  explicit Setup(int64_t kb) {
    benchpage::resetPageMemory(262144);
    CDSCONV_reset();
    OS_setHmiPath(dir.path().c_str());
    lvtest::writeFile(dir.file("main.xml"), visualization(kb));
    CDSCONV_createSession();
    CDSCONV_wireFrames();
    CDSCONV_wirePass();
  }
  ~Setup() { CDSCONV_reset(); }
};

// The sum as the conversion keeps it: tokens in heap 3.
CdsTokenList sum(int64_t kb) {
  CdsTokenList list{};
  CDSCONV_appendToken(&list, "plc_prg.a", 101);
  for (int64_t i = termsOf(kb); i > 0; --i) {
    CDSCONV_appendToken(&list, "plc_prg.b", 101);
    CDSCONV_appendToken(&list, "+", 102);
  }
  return list;
}

// The expression compiled into one event painter of a page; the page's size.
int64_t compilePage(CdsTokenList list) {
  RD_deleteFile(kPage);
  if (CODESYSTEQWRITER_openTeq(kPage) != 1) return 0;
  TeqPageHeader header{};
  header.pageWidth = 1280, header.pageHeight = 800;
  CODESYSTEQWRITER_emitTeqHeader(&header);
  CODESYSTEQWRITER_emitEventP(CODESYSTEQWRITER_expressionActionCount(&list), 10, 10, 0);
  CODESYSTEQWRITER_compileExpression(&list, "$BS12_intColRes.1", 5, 2, 0);
  CODESYSTEQWRITER_writeVarint(0);
  CODESYSTEQWRITER_writeVarint(0);
  if (CODESYSTEQWRITER_closeTeq() != 1) return 0;
  const FileHandle h = FS_open(kPage, "rb");
  if (h <= 0) return 0;
  const int64_t size = FS_fileSize(h);
  FS_close(h);
  return size;
}

void BM_ConvertAVisualizationWithALongExpression(benchmark::State& state) {
  Setup setup(state.range(0));
  for (auto _ : state) {
    RD_deleteFile("main.teq");
    char name[64] = "main";
    if (CDSCONV_convertPage(name, sizeof name) != 0) {
      state.SkipWithError("not converted");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * state.range(0) * 1024);
}
BENCHMARK(BM_ConvertAVisualizationWithALongExpression)->Arg(440)->Arg(880)->Unit(benchmark::kMillisecond);

void BM_CompileALongExpressionIntoAPage(benchmark::State& state) {
  Setup setup(state.range(0));
  const CdsTokenList list = sum(state.range(0));
  int64_t bytes = 0;
  for (auto _ : state) {
    bytes = compilePage(list);
    if (bytes <= 0) {
      state.SkipWithError("page not written");
      break;
    }
  }
  state.counters["page_kb"] = static_cast<double>(bytes) / 1024.0;
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_CompileALongExpressionIntoAPage)->Arg(440)->Arg(880)->Unit(benchmark::kMillisecond);

// The yardstick: the page the compiler wrote, read back.
void BM_ReadTheCompiledPage(benchmark::State& state) {
  Setup setup(state.range(0));
  const int64_t bytes = compilePage(sum(state.range(0)));
  if (bytes <= 0) {
    state.SkipWithError("page not written");
    return;
  }
  for (auto _ : state) {
    if (!benchpage::readRamPage(kPage, 1)) {
      state.SkipWithError("page not read");
      break;
    }
  }
  state.counters["page_kb"] = static_cast<double>(bytes) / 1024.0;
  state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_ReadTheCompiledPage)->Arg(440)->Arg(880)->Unit(benchmark::kMillisecond);

}  // namespace
