// Arbitrary bytes as a controller's "plc?" reply (values after the "#!-- N = " line),
// read into a page with a few registered variables, some of them 8-bit names.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "data/co_store.h"
#include "data/plcpost.h"
#include "data/ppo_store.h"

namespace {

std::string reply;

int32_t cannedReply(int32_t, const char*, std::string* out) {
  *out = reply;
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool once = [] {
    std::memset(&cfg, 0, sizeof cfg);
    CFG_ensureInitialised();
    cfg.mem_heap1_kb = 1024;
    cfg.mem_heap2_kb = 1024;
    PCV_transport().request = cannedReply;
    return true;
  }();
  (void)once;
  // The page goes, the visualization (and its request buffer) stays.
  PPO_clearList();
  MU_clearHeap1();
  PPO_link().linkMode = 1;
  PPO_link().controllerType = 12;
  PPO_link().serverUtf8 = size > 0 && data[0] % 2 == 0;
  for (const char* name : {"A", "B", "Motor.Speed", "\xE4pfel"}) PPO_registerName(name);
  reply.assign(reinterpret_cast<const char*>(data), size);
  PPO_refresh(1);
  for (PpoNode* n = PPO_list().head; n != nullptr; n = n->next)
    if (std::strlen(n->data->value) >= PPO_VALUE_SIZE) std::abort();
  return 0;
}
