// Bytes as the configuration-variable file (".ini" or ".csv" by the first byte):
// every value stays within its capacity, and what a save writes reads back as the
// same variables, passwords included. Only the file's own lines reach the list.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "app/config_vars.h"
#include "app/store_hooks.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "core/os_files.h"
#include "core/secret.h"
#include "fuzz_support.h"
#include "platform/os_network.h"

namespace {

std::string appFolder;

void freshList(const char* file) {
  CFG_resetConfigVariables();
  MU_clearHeap2();
  std::snprintf(cfg.config_file, sizeof cfg.config_file, "%s", file);
  CFG_loadConfigVariables();
  if (CFG_loadPhase() != CFG_LIST_LOADED) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  appFolder = fuzzsupport::tempFolder("lv-config-fuzz");
  OS_setAppFolder(appFolder.c_str());
  SEC_setKeyFolder((appFolder + "/keys").c_str());
  OS_networkHooks().listAdapters = [](std::vector<NetAdapter>& out) -> int32_t {
    out.clear();
    return 0;
  };
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char* file = (data[0] & 1) != 0 ? "fuzz.csv" : "fuzz.ini";
  {
    std::ofstream out(appFolder + "/" + file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  freshList(file);
  for (const char* name : {"LV_Config.Start.URL", "LV_Config.WWW_pass", "LV_Config.S7_pass", "LV_Config.Foo"}) {
    const char* value = CFG_getConfigValue(name);
    if (value == nullptr || std::strlen(value) >= static_cast<size_t>(CFG_configValueCapacity(name))) std::abort();
  }
  // Every record as loaded, then as the saved file gives it back.
  auto records = [] {
    std::map<std::string, std::string> out;
    for (const char* name : {"LV_Config.Start.Timeout", "LV_Config.Start.URL", "LV_Config.Eth.IP",
                             "LV_Config.WWW_pass", "LV_Config.S7_pass", "LV_Config.Foo", "LV_Config.Orientation"}) {
      const NameValue* record = CFG_findConfigVariable(name);
      if (record != nullptr && std::strncmp(record->name, "LV_Config.", 10) == 0) out[name] = record->value;
    }
    return out;
  };
  const std::map<std::string, std::string> first = records();
  if (CFG_saveConfigFile() != 1) std::abort();
  freshList(file);
  if (records() != first) std::abort();
  if (cfg.longPressScript[0] != '\0' && std::strlen(cfg.longPressScript) >= sizeof cfg.longPressScript) std::abort();
  return 0;
}
