// Arbitrary bytes as an ILR reply: items matched in list order (with AW and MD
// words on their servers, a name prefix and quoted values) and by name, and handed
// to a caller's own item taker. No value may outgrow its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/heap.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "data/val_wiring.h"
#include "fuzz_support.h"
#include "net/cl_request.h"
#include "net/ilr_xml.h"
#include "net/srvr_detect.h"

namespace {

void symbol(const char* name, const char* address, const char* fields) {
  std::vector<char> key(name, name + std::strlen(name) + 1);
  TCR_addEntry(key.data(), address, fields);
}

int takeItem(void*, const char* name, const char* value, int32_t length) {
  if (name == nullptr || value == nullptr || length < 0 || std::strlen(value) != static_cast<size_t>(length)) std::abort();
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    fuzzsupport::startProgram(1024);
    // The throttle after a reply without <body> waits on the program clock.
    CLK_useManual(0);
    VAL_registerHooks();
    return true;
  }();
  (void)started;
  if (size < 1) return 0;
  uint8_t mode = data[0];
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  PPO_clearList();
  TCR_reset();
  MU_clearHeap1();
  static constexpr char kLetters[] = {'d', 'j', 'x', 'e'};
  PPO_link().serverLetter = kLetters[mode & 3];
  SRVR_detect().ilrUtf8 = (mode & 4) != 0 ? 1 : 0;
  if ((mode & 8) != 0)
    CP_setDefault();
  else
    CP_reset();
  std::strcpy(targetPpoPrefix, (mode & 16) != 0 ? "X_" : "");
  symbol("Text", "AW10", " ;4;MW_String; ");
  symbol("Long", "AW20", " ;128;MW_String; ");
  symbol("Name", "MD20", " ;8;String; ");
  symbol("Wide", "MD40", " ;255;String; ");
  TCR_setActive(1);
  for (const char* name : {"Text", "A", "Name", "Long", "B", "Wide", "\xC3\xA4pfel"}) PPO_registerName(name);
  switch ((mode >> 5) & 3) {
    case 0: ILR_parseReply(text.c_str(), const_cast<PpoList*>(&PPO_list()), nullptr); break;
    case 1: ILR_parseReply(text.c_str(), nullptr, nullptr); break;
    default: ILR_parseReply(text.c_str(), const_cast<PpoList*>(&PPO_list()), takeItem, nullptr); break;
  }
  for (PpoNode* n = PPO_list().head; n != nullptr; n = n->next)
    if (::strnlen(n->data->value, PPO_VALUE_SIZE) >= static_cast<size_t>(PPO_VALUE_SIZE)) std::abort();
  return 0;
}
