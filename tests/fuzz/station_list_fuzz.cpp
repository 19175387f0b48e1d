// Bytes as the station list file, read into entries kept by a small stand-in of
// the CO store: names and values stay within their limits, and what a save
// writes reads back as the same entries (escaping and protected passwords are
// their own inverse), whatever the file held.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "app/station_list.h"
#include "app/store_hooks.h"
#include "core/os_files.h"
#include "core/secret.h"
#include "fuzz_support.h"

namespace {

std::string appFolder;
std::map<std::string, std::string> cos;

void installStore() {
  AppStoreHooks& h = APP_storeHooks();
  h.findValue = [](const char* name) -> const char* {
    auto it = cos.find(name);
    return it != cos.end() ? it->second.c_str() : nullptr;
  };
  h.readValue = [](const char* name) -> const char* { return cos[name].c_str(); };
  // Values are cut as the CO store cuts them.
  h.writeValue = [](const char* name, const char* text) {
    cos[name] = std::string(text, strnlen(text, 255));
    return 1;
  };
  h.watchValue = [](const char* name, const char* text, void (*)(const char*)) {
    cos[name] = text;
    return true;
  };
  h.swapValues = [](const char* a, const char* b) {
    std::swap(cos[a], cos[b]);
    return true;
  };
  h.forEachValue = [](const char* prefix, void (*visit)(const char*, const char*, void*), void* context) {
    const size_t length = std::strlen(prefix);
    for (const auto& [name, value] : cos)
      if (name.compare(0, length, prefix) == 0) visit(name.c_str(), value.c_str(), context);
  };
}

// The entries as a page sees them: every non-empty value of an entry CO.
std::map<std::string, std::string> entries() {
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : cos) {
    if (name.size() > 96) std::abort();
    if (name.rfind("LV_STATION.url[", 0) == 0 && !value.empty()) out[name] = value;
  }
  return out;
}

void load() {
  cos.clear();
  ST_reset();
  ST_register();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  appFolder = fuzzsupport::tempFolder("lv-station-fuzz");
  OS_setAppFolder(appFolder.c_str());
  SEC_setKeyFolder((appFolder + "/keys").c_str());
  installStore();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = appFolder + "/" + ST_FILE_NAME;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  load();
  if (ST_stationCount() < 0) std::abort();
  if (ST_saveFile() != 1) std::abort();
  load();
  const auto saved = entries();
  if (ST_saveFile() != 1) std::abort();
  load();
  if (entries() != saved) std::abort();
  return 0;
}
