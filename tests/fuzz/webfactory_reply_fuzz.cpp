// Arbitrary bytes as WEBfactory replies: the reply read in pieces until its
// Content-Length, the read walk over a list, the action reply and the namespace
// of a service description. No value may outgrow its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/heap.h"
#include "data/ppo_store.h"
#include "data/val_wiring.h"
#include "fuzz_support.h"
#include "net/webfactory.h"

namespace {
struct Source {
  const uint8_t* data;
  size_t size;
  size_t at;
  size_t step;
};
int pieces(void* context, char* buffer, int room, int*) {
  auto* s = static_cast<Source*>(context);
  size_t n = std::min({s->size - s->at, s->step, static_cast<size_t>(room)});
  std::memcpy(buffer, s->data + s->at, n);
  s->at += n;
  return static_cast<int>(n);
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
  PPO_clearList();
  MU_clearHeap1();
  for (const char* name : {"A", "B", "C&", "D"}) PPO_registerName(name);
  Source source{data + 1, size - 1, 0, static_cast<size_t>(data[0] % 32) + 1};
  WF_receiveReply(pieces, &source);
  std::string_view reply(WF_replyText(), static_cast<size_t>(WF_replyLength()));
  WF_parseReadReply(reply, const_cast<PpoList*>(&PPO_list()));
  int id = 0;
  char action[256];
  WF_parseActionReply(reply, &id, action);
  if (::strnlen(action, sizeof action) >= sizeof action) std::abort();
  char ns[WF_NAMESPACE_SIZE];
  auto copy = std::make_unique<char[]>(size - 1);
  std::memcpy(copy.get(), data + 1, size - 1);
  WF_namespaceFromWsdl(std::string_view(copy.get(), size - 1), ns);
  for (PpoNode* n = PPO_list().head; n != nullptr; n = n->next)
    if (::strnlen(n->data->value, PPO_VALUE_SIZE) >= static_cast<size_t>(PPO_VALUE_SIZE)) std::abort();
  return 0;
}
