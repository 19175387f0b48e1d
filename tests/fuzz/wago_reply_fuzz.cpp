// Arbitrary bytes as the ReadFile replies of a WAGO controller's ordered parts:
// each piece is one part, walked by address with one cursor over the list (plain
// values, texts in MD words, invalid names passed over). No value may outgrow its
// buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/codepage.h"
#include "core/heap.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "data/val_wiring.h"
#include "fuzz_support.h"
#include "net/wago_cgi.h"

namespace {

void text(const char* address, const char* maximum) {
  std::string fields = std::string(" ;") + maximum + ";String; ";
  std::vector<char> key(address, address + std::strlen(address) + 1);
  TCR_addEntry(key.data(), address, fields.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    fuzzsupport::startProgram(1024);
    VAL_registerHooks();
    return true;
  }();
  (void)started;
  if (size < 1) return 0;
  uint8_t mode = data[0];
  PPO_clearList();
  TCR_reset();
  MU_clearHeap1();
  PPO_link().serverLetter = 'j';
  PPO_link().serverUtf8 = (mode & 1) != 0 ? 1 : 0;
  if ((mode & 2) != 0)
    CP_setDefault();
  else
    CP_reset();
  text("MD4", "10");
  text("MD8", "0");
  text("MD100", "300");
  TCR_setActive(1);
  for (const char* name : {"MW1", "KW1", "MW12", "MD4", "IX0", "MD8", "QB3", "", "MD100", "MD9"}) PPO_registerName(name);
  PpoNode* cursor = PPO_list().head;
  for (const std::string& part : fuzzsupport::pieces(data + 1, size - 1, 8))
    if (!WAGO_storeReply(part.c_str(), &cursor)) break;
  for (PpoNode* n = PPO_list().head; n != nullptr; n = n->next)
    if (::strnlen(n->data->value, PPO_VALUE_SIZE) >= static_cast<size_t>(PPO_VALUE_SIZE)) std::abort();
  return 0;
}
