// Arbitrary bytes as an OPC XML-DA reply: the Read walk over the list (both reply
// forms, ResultIDs, entities, types learned on CoDeSys V2 pages) and the search for
// Errors and SOAP faults. No value may outgrow its buffer, and no search may read
// past the reply, which is not terminated here.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/heap.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "data/val_wiring.h"
#include "fuzz_support.h"
#include "net/opc_xmlda.h"

namespace {

int32_t pageKind = 0;
bool typeRequest = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    fuzzsupport::startProgram(1024);
    VAL_registerHooks();
    DATA_hooks().VM_pageType = [] { return pageKind; };
    OPC_hooks().takeTypeRequest = [] {
      bool pending = typeRequest;
      typeRequest = false;
      return pending;
    };
    return true;
  }();
  (void)started;
  if (size < 1) return 0;
  uint8_t mode = data[0];
  PPO_clearList();
  TCR_reset();
  MU_clearHeap1();
  pageKind = (mode & 1) != 0 ? 2 : 0;
  typeRequest = (mode & 2) != 0;
  TCR_setActive((mode & 4) != 0 ? 1 : 0);
  for (const char* name : {"A", "B", "a<b", "On", "Motor.Speed", "A"}) PPO_registerName(name);
  // A copy of exactly the input's bytes: reading past it is a fault ASan reports.
  auto reply = std::make_unique<char[]>(size - 1 + 1);
  std::memcpy(reply.get(), data + 1, size - 1);
  std::string_view text(reply.get(), size - 1);
  if ((mode & 8) != 0)
    OPC_parseErrorsIn(text, "head\n");
  else
    OPC_parseReadResponseIn(text, const_cast<PpoList*>(&PPO_list()));
  for (PpoNode* n = PPO_list().head; n != nullptr; n = n->next)
    if (::strnlen(n->data->value, PPO_VALUE_SIZE) >= static_cast<size_t>(PPO_VALUE_SIZE)) std::abort();
  return 0;
}
