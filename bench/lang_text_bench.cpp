// Loading a 20000-line language file into the language table, with the plain and the
// quoted (version 1) reader, beside a standard-library yardstick that reads the same
// file with std::getline into a std::unordered_map. Each of ours also looks every name
// up once afterwards, as the yardstick does.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <unordered_map>

#include "core/config_record.h"
#include "data/lang_text.h"
#include "data/sys_wiring.h"
#include "support/test_support.h"

namespace {

constexpr int lineCount = 20000;

std::string nameOf(int i) { return "Text_" + std::to_string(i); }

// The file goes with the benchmark program.
struct TempFile {
  std::string path;
  ~TempFile() { std::remove(path.c_str()); }
};

const std::string& languageFile() {
  static const TempFile temp{[] {
    std::string file = "/tmp/lv_syscos_lang_bench_" + std::to_string(getpid()) + ".csv";
    std::FILE* f = std::fopen(file.c_str(), "wb");
    std::fputs("\xEF\xBB\xBF", f);
    for (int i = 0; i < lineCount; ++i)
      std::fprintf(f, "%s;Übersetzter Text Nummer %d für die Anzeige\n", nameOf(i).c_str(), i);
    std::fclose(f);
    return file;
  }()};
  return temp.path;
}

void prepare(bool quoted) {
  lvtest::resetCoreState();
  // 64-bit entries: 20000 lines need more than the 2 MB default.
  cfg.mem_lrheap_kb = 8192;
  cfg.optionBits = quoted ? 0x10000 : 0;
  LANG_resetAll();
  SYSCO_registerHooks();
}

void loadLanguage(benchmark::State& state, bool quoted) {
  prepare(quoted);
  const std::string& file = languageFile();
  for (auto _ : state) {
    int result = LANG_loadCsv(file.c_str());
    int found = 0;
    for (int i = 0; i < lineCount; ++i) found += LANG_getText(nameOf(i).c_str()) != nullptr ? 1 : 0;
    if (result != 0 || found != lineCount) state.SkipWithError("not every line was loaded");
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * lineCount);
  LANG_resetAll();
}

void BM_LanguageFilePlain(benchmark::State& state) { loadLanguage(state, false); }
void BM_LanguageFileQuoted(benchmark::State& state) { loadLanguage(state, true); }

void BM_YardstickGetlineUnorderedMap(benchmark::State& state) {
  const std::string& file = languageFile();
  for (auto _ : state) {
    std::unordered_map<std::string, std::string> table;
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      size_t separator = line.find(';');
      if (separator == std::string::npos || separator == 0) continue;
      table[line.substr(0, separator)] = line.substr(separator + 1);
    }
    int found = 0;
    for (int i = 0; i < lineCount; ++i) found += table.count(nameOf(i)) != 0 ? 1 : 0;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * lineCount);
}

BENCHMARK(BM_LanguageFilePlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LanguageFileQuoted)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_YardstickGetlineUnorderedMap)->Unit(benchmark::kMillisecond);

}  // namespace
