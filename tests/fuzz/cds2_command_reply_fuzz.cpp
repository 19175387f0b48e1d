// Arbitrary bytes as the controller's answer to a V2 system command, applied as
// a login answer, a directory listing and a receipt's values: the listing file
// holds only non-empty lines without a bar, no more than the reply has fields,
// and every receipt value stays within its 255 characters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codesys/cdsconv.h"
#include "codesys/cdsv2_protocol.h"
#include "codesys/cdsv2_receipts.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "data/tcr_table.h"
#include "fuzz_support.h"

namespace {

CdsReceipt* receipt = nullptr;

void setUp() {
  TCR_reset();
  TCR_setActive(1);
  CDSCONV_createSession();
  CO_setValue("$BS64_receipt", "R");
  receipt = CODESYS_addReceipt("R");
  const char* names[] = {"currentuserid", "currentuserlevel", "a", "b"};
  for (const char* name : names) {
    char copy[32];
    std::strcpy(copy, name);
    CODESYS_addReceiptItem(receipt, TCR_addEntry(copy, "4,0,2,3", ""), "preset");
  }
}

std::string ramFile(const char* name) {
  std::string text;
  const int32_t handle = RD_open(name, "r", 1);
  if (handle < RD_FILE_HANDLE_BASE) return text;
  char block[512];
  for (int32_t n; (n = RD_read(handle - RD_FILE_HANDLE_BASE, block, sizeof block)) > 0;)
    text.append(block, static_cast<size_t>(n));
  RD_closeHandle(handle - RD_FILE_HANDLE_BASE);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram(4096) && (setUp(), true);
  (void)started;
  if (size > 65536) return 0;
  const std::string reply(reinterpret_cast<const char*>(data), size);
  const char* text = reply.c_str();

  CODESYS_applyReply(nullptr, nullptr, text, nullptr, 0, 0, 2);

  RD_deleteFile("RA://_dirlist_");
  CODESYS_applyReply("RA://_dirlist_", nullptr, text, nullptr, 0, 0, 3);
  const std::string listing = ramFile("RA://_dirlist_");
  size_t lines = 0;
  for (size_t pos = 0; pos < listing.size(); ++lines) {
    const size_t end = listing.find('\n', pos);
    if (end == std::string::npos || end == pos) std::abort();
    if (listing.find('|', pos) < end) std::abort();
    pos = end + 1;
  }
  size_t fields = 1;
  for (const char* p = text; *p != '\0'; ++p) fields += *p == '|' || *p == '\r' || *p == '\n' ? 1 : 0;
  if (lines > fields) std::abort();

  // -1: the reply does not carry one value per item, and changes none.
  const int32_t applied = CODESYS_applyReply(nullptr, nullptr, text, nullptr, 0, 0, 4);
  if (applied < -1 || applied > receipt->itemCount) std::abort();
  for (int32_t i = 0; i < receipt->itemCount; ++i)
    if (strnlen(static_cast<CdsReceiptItem*>(LL_getAt(&receipt->items, i))->value, CDS_RECEIPT_VALUE_SIZE) >=
        static_cast<size_t>(CDS_RECEIPT_VALUE_SIZE))
      std::abort();
  return 0;
}
