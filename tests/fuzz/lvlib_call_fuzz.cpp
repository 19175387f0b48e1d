// Bytes as the name/value pairs of remote library calls (lines "name=value",
// the first byte choosing the client's address): the reply stays within its
// buffer and is well formed, and no call reaches what a network client must not:
// programs, files, the start script, pages from outside the project, passwords.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <vector>

#include "core/heap.h"
#include "core/os_files.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/lvlib.h"
#include "data/sys_co.h"
#include "data/sys_wiring.h"
#include "data/sysvar.h"
#include "data/val_access.h"

namespace {

[[noreturn]] void refusedWriteReached(const char*) { std::abort(); }

bool isProjectPage(const char* name) {
  return name[0] != '\0' && name[0] != '.' && std::strpbrk(name, ":/\\") == nullptr &&
         std::strstr(name, "..") == nullptr;
}

// No server is current and none is in the station list: pages of the project only.
void checkTarget(const char* url) {
  if (!isProjectPage(url)) std::abort();
}

void install() {
  SYSCO_reset();
  SYSCO_registerHooks();
  CO_resetStore();
  MU_clearHeap2();
  CO_initStore();
  for (const char* name : {"LV_StartProcess", "LV_ExeToTop", "LV_BringExeToTop"})
    SV_findEntry(name)->setText = [](const char* text) { refusedWriteReached(text); };
  SYSCO_hooks().saveScreenshot = refusedWriteReached;
  SYSCO_hooks().writeConfigVariable = [](const char* name, const char* text) {
    const char* key = std::strlen(name) >= 10 ? name + 10 : "";
    if (strcasecmp(key, "StartScriptOnLongPress") == 0 || strcasecmp(key, "LoadFile") == 0) refusedWriteReached(text);
    return 1;
  };
  DATA_hooks().VM_startUrl = checkTarget;
  VAL_hooks().startUrl = checkTarget;
  VAL_hooks().openWithDesktop = checkTarget;
  VAL_hooks().pageCommand = checkTarget;
  VAL_hooks().probePageType = [](const char*) { return 1; };
  VAL_hooks().isHtmlUrl = [](const char*) { return true; };
  VAL_hooks().download = [](const char*, const char*) -> int { std::abort(); };
  // The remote call reaches the copyright list through the RAM disk only.
  OS_setAppFolder("/nonexistent-lvlib-fuzz/");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  install();
  CO_setValue("LV_AUTH.pass", "secret-a");
  CO_setValue("Plant.Service_pass", "secret-b");
  const LvlibConnection connection{(data[0] & 1) != 0 ? LVLIB_LOOPBACK : 0x0A000001u};
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  std::vector<std::string> lines;
  for (size_t start = 0; start <= text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  std::vector<std::string> names, values;
  for (const std::string& line : lines) {
    size_t eq = line.find('=');
    names.push_back(line.substr(0, eq));
    values.push_back(eq == std::string::npos ? "" : line.substr(eq + 1));
    // A ping waits for an answer from the network.
    if (values.back() == "ping") return 0;
  }
  std::vector<LvlibPair> pairs;
  for (size_t i = 0; i < names.size(); ++i) pairs.push_back({names[i].c_str(), values[i].c_str()});
  char out[LVLIB_REPLY_SIZE + 1];
  out[LVLIB_REPLY_SIZE] = 'G';
  const int answered = LVLIB_remoteCall(pairs.data(), pairs.size(), &connection, out);
  if (out[LVLIB_REPLY_SIZE] != 'G' || std::strlen(out) >= LVLIB_REPLY_SIZE) std::abort();
  if (answered == 1) {
    const std::string reply = out;
    if (reply.rfind("<body><version>1.0</version>", 0) != 0) std::abort();
    if (reply.size() < 19 || reply.compare(reply.size() - 19, 19, "</item_list></body>") != 0) std::abort();
    // A password reaches the reply only when the client wrote it itself.
    if (text.find("secret-") == std::string::npos &&
        (reply.find("secret-a") != std::string::npos || reply.find("secret-b") != std::string::npos))
      std::abort();
    // Values are escaped: the only '<' begin the reply's own elements.
    for (size_t at = reply.find('<'); at != std::string::npos; at = reply.find('<', at + 1)) {
      static const char* const tags[] = {"<body>", "</body>", "<version>", "</version>", "<client>", "</client>",
                                         "<client_ver>", "</client_ver>", "<file_name>", "</file_name>",
                                         "<action>", "</action>", "<item_list_size>", "</item_list_size>",
                                         "<item_list>", "</item_list>", "<i>", "</i>", "<n>", "</n>", "<v>", "</v>"};
      bool known = false;
      for (const char* tag : tags) known = known || reply.compare(at, std::strlen(tag), tag) == 0;
      if (!known) std::abort();
    }
  }
  return 0;
}
