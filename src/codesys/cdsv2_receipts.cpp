// The receipt records of the session.
#include "codesys/cdsv2_receipts.h"

#include <cstring>

#include "codesys/cdsconv.h"
#include "core/heap.h"
#include "core/str.h"
#include "data/co_store.h"

namespace {

// Builds the session's receipt records in heap 2 and finds one by its name. A receipt is created
// and linked into the session's list first, items are then appended to it one at a time, and the
// lookup walks that list. The node allocator and the empty releaser defined here are given to each
// receipt's item list, so its nodes come from heap 2 and are not handed back one by one.
void* heap2Node(size_t size) { return MU_allocHeap2(size); }
void keepNode(void*) {}

}  // namespace

CdsReceipt* CODESYS_addReceipt(const char* name) {
  CdsSession* session = CDSCONV_session();
  if (session == nullptr || name == nullptr) return nullptr;
  auto* receipt = static_cast<CdsReceipt*>(MU_allocHeap2(sizeof(CdsReceipt)));
  const size_t length = std::strlen(name);
  char* copy = static_cast<char*>(MU_allocHeap2(length + 1));
  if (receipt == nullptr || copy == nullptr) return nullptr;
  std::memcpy(copy, name, length + 1);
  // Clears the whole record, so it has to run before the name and the item list are filled in.
  std::memset(receipt, 0, sizeof *receipt);
  receipt->name = copy;
  LL_init(&receipt->items);
  receipt->items.allocator = heap2Node;
  receipt->items.releaser = keepNode;
  if (LL_append(&session->receipts, receipt) == nullptr) return nullptr;
  return receipt;
}

CdsReceiptItem* CODESYS_addReceiptItem(CdsReceipt* receipt, const TcrEntry* symbol, const char* value) {
  if (receipt == nullptr || symbol == nullptr) return nullptr;
  auto* item = static_cast<CdsReceiptItem*>(MU_allocHeap2(sizeof(CdsReceiptItem)));
  if (item == nullptr) return nullptr;
  item->symbol = symbol;
  STR_copy(item->value, value != nullptr ? value : "", static_cast<int>(sizeof item->value));
  if (LL_append(&receipt->items, item) == nullptr) return nullptr;
  ++receipt->itemCount;
  return item;
}

CdsReceipt* CODESYS_findReceipt() {
  CdsSession* session = CDSCONV_session();
  if (session == nullptr) return nullptr;
  const char* wanted = CO_getValueIfExists("$BS64_receipt");
  if (wanted == nullptr || wanted[0] == '\0') return nullptr;
  // Names may repeat: the first match in list order is returned.
  for (ListNode* node = session->receipts.count > 0 ? session->receipts.head : nullptr; node != nullptr;
       node = node->next) {
    auto* receipt = static_cast<CdsReceipt*>(node->data);
    if (receipt != nullptr && std::strcmp(receipt->name, wanted) == 0) return receipt;
  }
  return nullptr;
}
