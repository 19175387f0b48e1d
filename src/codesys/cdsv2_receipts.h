#pragma once
// Receipts (recipes) of a CoDeSys V2 visualization: named lists of variables with
// value texts, read from and written to the controller as one request. They
// come from visu_ini.xml, live in heap 2 and hang in the session's receipt list
// in document order; the INTERN commands pick one by the CO "$BS64_receipt".
#include <cstdint>

#include "core/linked_list.h"

struct TcrEntry;

// Characters of a receipt value kept (plus the terminating zero).
constexpr int32_t CDS_RECEIPT_VALUE_SIZE = 256;

struct CdsReceiptItem {
  const TcrEntry* symbol;  // name and address text "area,offset,size,type"
  char value[CDS_RECEIPT_VALUE_SIZE];
};

struct CdsReceipt {
  char* name;
  int32_t itemCount;
  LinkedList items;  // of CdsReceiptItem*, in document order
};

// A new empty receipt appended to the session's list (name copied to heap 2);
// null without a session or when heap 2 is exhausted.
CdsReceipt* CODESYS_addReceipt(const char* name);
// Appends an item for symbol with its preset value (cut to 255 characters);
// null when receipt or symbol is null or heap 2 is exhausted.
CdsReceiptItem* CODESYS_addReceiptItem(CdsReceipt* receipt, const TcrEntry* symbol, const char* value);
// The receipt named exactly by the CO "$BS64_receipt"; null when that CO is empty,
// names no receipt, or there is no session.
CdsReceipt* CODESYS_findReceipt();
