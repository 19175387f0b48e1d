// A folder copy of 1,000 and 8,000 files (4 KB each, 100 files a folder) put on
// the disk whole, beside `cp -r` of the same tree followed by one `sync -f` of its
// file system. Each copy goes into a fresh destination; the disk is synced before
// the clock runs, so no run pays for the one before. Our runs report `vs_cp_r`: the
// mean time divided by the mean of `cp -r` plus the sync of the same size, so 1.0
// means as fast.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "core/os_files.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

// The source tree of `files` files, made once a size, in a folder kept for the run.
const std::string& sourceTree(int files) {
  static lvtest::TempDir root;
  static std::map<int, std::string> made;
  auto found = made.find(files);
  if (found != made.end()) return found->second;
  const std::string tree = root.file("source-" + std::to_string(files));
  const std::string block(4096, 'v');
  for (int n = 0; n < files; ++n) {
    const std::string folder = tree + "/f" + std::to_string(n / 100);
    if (n % 100 == 0) fs::create_directories(folder);
    lvtest::writeFile(folder + "/value-" + std::to_string(n) + ".csv", block);
  }
  return made.emplace(files, tree).first->second;
}

std::map<int, double> cpSeconds;

// Runs `copy` into a fresh destination per iteration; answers the mean seconds.
template <typename Copy>
double timeCopies(benchmark::State& state, Copy copy) {
  const std::string& source = sourceTree(static_cast<int>(state.range(0)));
  lvtest::TempDir destinations;
  double total = 0;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string destination = destinations.file("copy-" + std::to_string(n++));
    ::sync();
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    copy(source, destination);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.PauseTiming();
    fs::remove_all(destination);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  return n > 0 ? total / n : 0;
}

void BM_CpRecursiveAndSync(benchmark::State& state) {
  cpSeconds[static_cast<int>(state.range(0))] = timeCopies(state, [&](const std::string& from, const std::string& to) {
    const std::string command = "cp -r '" + from + "' '" + to + "' && sync -f '" + to + "'";
    if (std::system(command.c_str()) != 0) state.SkipWithError("cp -r failed");
  });
}
BENCHMARK(BM_CpRecursiveAndSync)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_CopyFolder(benchmark::State& state) {
  int32_t toCopy = 0, copied = 0;
  const double seconds = timeCopies(state, [&](const std::string& from, const std::string& to) {
    Corva_copyFolder(from.c_str(), to.c_str(), &toCopy, &copied);
  });
  if (copied != state.range(0)) state.SkipWithError("not every file was copied");
  const double cp = cpSeconds[static_cast<int>(state.range(0))];
  if (cp > 0) state.counters["vs_cp_r"] = seconds / cp;
}
BENCHMARK(BM_CopyFolder)->Arg(1000)->Arg(8000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
