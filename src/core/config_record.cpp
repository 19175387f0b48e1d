/*
 * Holds the program's settings record and remembers which of its bytes were set for this run only.
 * For each such field a mutex-guarded list keeps the bytes found before and the bytes set, so that
 * a save can put the old ones into its copy while the live record stays unchanged.
 */
#include "core/config_record.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

ConfigRecord cfg{};

void CFG_ensureInitialised() {
  if (cfg.initMark == CFG_INIT_MARK) return;
  std::memset(&cfg, 0, sizeof cfg);
  cfg.initMark = CFG_INIT_MARK;
}

namespace {

struct RunOnly {
  size_t offset;
  std::vector<char> before;
  std::vector<char> forRun;
};
std::mutex runOnlyMutex;
std::vector<RunOnly> runOnly;

}  // namespace

void CFG_setForThisRun(void* field, const void* value, size_t size) {
  char* const base = reinterpret_cast<char*>(&cfg);
  char* const at = static_cast<char*>(field);
  // The whole range has to lie inside `cfg`; anything else is ignored without a message.
  if (at < base || size > sizeof cfg || at + size > base + sizeof cfg) return;
  const size_t offset = static_cast<size_t>(at - base);
  std::lock_guard lock(runOnlyMutex);
  std::vector<char> before(at, at + size);
  // A second value for the same field: the file still holds what was there first.
  for (const RunOnly& kept : runOnly)
    if (kept.offset == offset && kept.before.size() == size) before = kept.before;
  // Matching by offset alone keeps the list at one entry per starting place, whatever the sizes.
  std::erase_if(runOnly, [offset](const RunOnly& kept) { return kept.offset == offset; });
  std::memcpy(at, value, size);
  runOnly.push_back({offset, std::move(before), std::vector<char>(at, at + size)});
}

void CFG_keepRunOnlyValuesOut(ConfigRecord& saved) {
  std::lock_guard lock(runOnlyMutex);
  const char* live = reinterpret_cast<const char*>(&cfg);
  char* out = reinterpret_cast<char*>(&saved);
  for (const RunOnly& field : runOnly)
    if (std::memcmp(live + field.offset, field.forRun.data(), field.forRun.size()) == 0)
      std::memcpy(out + field.offset, field.before.data(), field.before.size());
}

void CFG_forgetRunOnlyValues() {
  std::lock_guard lock(runOnlyMutex);
  runOnly.clear();
}
