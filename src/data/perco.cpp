#include "data/perco.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_disk.h"
#include "core/os_files.h"
#include "core/xml_reader.h"
#include "data/co_store.h"
#include "data/val_access.h"

namespace {

constexpr const char* PREFIX = "LV_PERCO_";
// Worst case of an escaped 256-byte value.
constexpr int32_t ESCAPED_SIZE = 256 * 6 + 16;

bool saveRequested = false;
// What the last save wrote, and where: a request whose values are the same (a value
// changed and back within a cycle, one written with the text it had) writes nothing.
std::string lastSaved;
// Tick of the first failure of a run of failed saves (-1: the last save worked),
// and of its last log line.
int64_t failingSince = -1;
int64_t lastFailureLog = -1;
constexpr int64_t FAILURE_LOG_INTERVAL_MS = 60000;
// The file the last load found but could not read whole: kept aside before a save
// replaces it.
std::string unreadFile;
// The last load found the file held by another process (a save of another
// instance, or one stopped in the middle of it): the load is tried again each
// cycle, and no save goes over the values it has not given yet.
bool loadHeld = false;
int64_t heldSince = -1;
// The containers' values when the load found the file held: a value this run
// changed since then is the newer one, and the late load leaves it.
std::vector<std::string> valuesWhenHeld;

std::string valueOf(int n) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%d", PREFIX, n);
  const char* value = CO_getValueIfExists(name);
  return value != nullptr ? value : "";
}

}  // namespace

void PCO_loadPersistentCO() {
  if (cfg.perco_file[0] == '\0') return;
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, cfg.perco_file);
  unreadFile.clear();
  loadHeld = false;
  if (path[0] == '\0') return;
  std::string text;
  const OsReadResult read = OS_readSmallFile(path, OS_SMALL_FILE_MAX, &text);
  if (read == OsReadResult::Held) {
    // One line while it lasts.
    if (heldSince < 0) {
      valuesWhenHeld.clear();
      for (int n = 0; n < PCO_COUNT; ++n) valuesWhenHeld.push_back(valueOf(n));
      LOG_print(1, "LV_PERCO file %s is held by another process: read once it is free\n", cfg.perco_file);
      heldSince = CLK_tickMs();
    }
    loadHeld = true;
    return;
  }
  if (heldSince >= 0)
    LOG_print(1, "LV_PERCO file %s read after %lld s\n", cfg.perco_file,
              static_cast<long long>((CLK_tickMs() - heldSince) / 1000));
  heldSince = -1;
  if (read == OsReadResult::TooLarge || read == OsReadResult::Failed) {
    LOG_error(0, "Error: LV_PERCO file %s is %s!\n", cfg.perco_file, OS_readResultText(read));
    unreadFile = path;
  } else if (read == OsReadResult::Ok && !text.empty()) {
    if (cfg.debug_level > 1) LOG_print(0, "Load LV_PERCO file %s\n", cfg.perco_file);
    if (!PCO_readPersistentText(text)) unreadFile = path;
  }
  valuesWhenHeld.clear();
}

bool PCO_readPersistentText(const std::string& text) {
  size_t pos = text.find("<Values>");
  if (pos == std::string::npos) {
    LOG_error(0, "PCO_loadPersistentCO() failed,\n <Values> tag not found !\n");
    // The file may be megabytes of anything: an excerpt, never the whole log.
    LOG_print(0, "%s\n", LOG_excerpt(text).c_str());
    return false;
  }
  constexpr std::string_view open = "<string>", close = "</string>";
  for (int n = 0;; ++n) {
    size_t start = text.find(open, pos);
    if (start == std::string::npos) break;
    start += open.size();
    size_t end = text.find(close, start);
    // An item cut off: the file ends inside its values.
    if (end == std::string::npos) return false;
    pos = end + close.size();
    if (end == start) continue;
    std::string value = text.substr(start, end - start);
    auto length = static_cast<int32_t>(value.size());
    XML_unescape(value.data(), &length);
    value.resize(static_cast<size_t>(length));
    // Read late (the file was held): a value the run changed meanwhile stays.
    if (n < static_cast<int>(valuesWhenHeld.size()) && valueOf(n) != valuesWhenHeld[static_cast<size_t>(n)]) continue;
    char name[32];
    std::snprintf(name, sizeof name, "%s%d", PREFIX, n);
    VAL_assign(value.c_str(), name, VAL_CO);
  }
  return true;
}

int PCO_savePersistentCO() {
  if (cfg.perco_file[0] == '\0') return 0;
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, cfg.perco_file);
  std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<LumvuCo>\n";
  char line[ESCAPED_SIZE + 64];
  std::snprintf(line, sizeof line, "<!--Persistent Containers \"%sn\" with n:[0..%d] -->\n", PREFIX, PCO_COUNT - 1);
  text += line;
  std::snprintf(line, sizeof line, "<size>%d</size>\n", PCO_COUNT);
  text += line;
  text += "<Values>\n";
  for (int n = 0; n < PCO_COUNT; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%d", PREFIX, n);
    const CoEntry* entry = CO_findEntry(name);
    char escaped[ESCAPED_SIZE] = "";
    if (entry != nullptr) XML_escape(escaped, sizeof escaped, entry->value);
    text.append("<string>").append(escaped).append("</string>\n");
  }
  text += "</Values>\n</LumvuCo>\n";
  const std::string saved = std::string(path) + '\n' + text;
  if (path[0] != '\0' && saved == lastSaved) return 1;
  // Written whole or not at all: a full disk must not cut the operator's values.
  OsFileReplacement replacement(path[0] != '\0' ? OS_toNativePath(path) : std::string());
  FILE* file = replacement.stream();
  // Another process holds the file, which goes in place (the file layer tells it
  // once): the request stays for a later cycle, and nothing was written for it.
  if (file == nullptr && errno == EAGAIN) return 0;
  if (file != nullptr) {
    if (cfg.debug_level > 1) LOG_print(0, "Save LV_PERCO file %s\n", cfg.perco_file);
    std::fwrite(text.data(), 1, text.size(), file);
  }
  // A file the load could not read keeps what it held beside it: the values it did
  // not give are not lost under this run's.
  const bool kept = unreadFile.empty() || unreadFile != path || OS_keepUnreadFile(OS_toNativePath(path));
  if (kept && replacement.commit()) {
    failingSince = -1;
    lastSaved = saved;
    unreadFile.clear();
    return 1;
  }
  const bool held = kept && errno == EAGAIN;
  replacement.abandon();
  if (held) return 0;
  // The main cycle tries again every cycle: the first failure is reported, the
  // rest of a run of failures is logged once a minute.
  const int64_t now = CLK_tickMs();
  if (failingSince < 0) {
    LOG_error(0, "Failed to save LV_PERCO file %s\n", cfg.perco_file);
    failingSince = lastFailureLog = now;
  } else if (now - lastFailureLog >= FAILURE_LOG_INTERVAL_MS) {
    LOG_print(1, "Failed to save LV_PERCO file %s (since %lld s)\n", cfg.perco_file,
              static_cast<long long>((now - failingSince) / 1000));
    lastFailureLog = now;
  }
  return 0;
}

void PCO_requestSave() { saveRequested = true; }

int PCO_saveIfRequested() {
  if (loadHeld) PCO_loadPersistentCO();
  // The file's values first: a save meanwhile would put this run's over them.
  if (loadHeld || !saveRequested) return 0;
  // A failed save keeps the request, so that a later cycle writes the values.
  const int saved = PCO_savePersistentCO();
  if (saved != 0 || cfg.perco_file[0] == '\0') saveRequested = false;
  return saved;
}

void PCO_tellUnsaved() {
  if (saveRequested && cfg.perco_file[0] != '\0')
    LOG_print(1, "LV_PERCO file %s still held by another process: the persistent values were not saved\n",
              cfg.perco_file);
}

void PCO_reset() {
  saveRequested = false;
  loadHeld = false;
  heldSince = -1;
  valuesWhenHeld.clear();
  lastSaved.clear();
  unreadFile.clear();
  failingSince = lastFailureLog = -1;
}
