// Runs a fuzz target once on each input it is given, so the ordinary build trees
// replay the seeds and the saved crash, time-out and leak inputs as tests.
//   <target> PATH...   a file is one input; a folder gives all its files, by name.
// A path that does not exist fails the run: a moved folder must not pass unseen.
// The name of each input goes to stderr before it runs, so a crash names it.
//   -rss_limit_mb=N    as libFuzzer's: an input after which the process's peak memory
//                      passes N MB fails the run (a reader that takes memory by a
//                      length a file declares).
#include <sys/resource.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
// Only some targets prepare the process once.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

bool collect(const fs::path& path, std::vector<fs::path>& inputs) {
  std::error_code error;
  if (fs::is_regular_file(path, error)) {
    inputs.push_back(path);
    return true;
  }
  if (!fs::is_directory(path, error)) {
    std::fprintf(stderr, "no such input or folder: %s\n", path.c_str());
    return false;
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(path, error))
    if (entry.is_regular_file()) files.push_back(entry.path());
  if (error) {
    std::fprintf(stderr, "cannot read %s: %s\n", path.c_str(), error.message().c_str());
    return false;
  }
  std::sort(files.begin(), files.end());
  inputs.insert(inputs.end(), files.begin(), files.end());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> inputs;
  bool allFound = true;
  long rssLimitMb = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.starts_with("-rss_limit_mb=")) {
      rssLimitMb = std::stol(arg.substr(14));
      continue;
    }
    allFound = collect(argv[i], inputs) && allFound;
  }
  if (!allFound) return 2;
  if (inputs.empty()) {
    std::fprintf(stderr, "no inputs\n");
    return 2;
  }
  for (const fs::path& input : inputs) {
    std::ifstream file(input, std::ios::binary);
    if (!file) {
      std::fprintf(stderr, "cannot open %s\n", input.c_str());
      return 2;
    }
    const std::vector<char> read{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A buffer of exactly the input's size, as libFuzzer hands it over, so that the
    // sanitizer sees a read past its end (a vector's spare room would hide it).
    const size_t size = read.size();
    const auto bytes = std::make_unique<uint8_t[]>(size);
    std::copy(read.begin(), read.end(), bytes.get());
    std::fprintf(stderr, "running %s (%zu bytes)\n", input.c_str(), size);
    LLVMFuzzerTestOneInput(bytes.get(), size);
    rusage usage{};
    if (rssLimitMb > 0 && getrusage(RUSAGE_SELF, &usage) == 0 && usage.ru_maxrss / 1024 > rssLimitMb) {
      std::fprintf(stderr, "%s: peak memory %ld MB passes the limit of %ld MB\n", input.c_str(),
                   usage.ru_maxrss / 1024, rssLimitMb);
      return 1;
    }
  }
  std::fprintf(stderr, "%zu inputs ran\n", inputs.size());
  return 0;
}
