// Arbitrary bytes as a CoDeSys project's visu_ini.xml and as its XML and INI-like
// language files in the RAM disk, read by the converter's handlers: every known
// language is a plain RAM-disk file name "<name>.csv" of at most 103 characters,
// each CSV written starts with the UTF-8 byte-order mark, the display formats
// and the mirror variable stay inside their buffers, and receipt values are cut.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codesys/cdsconv.h"
#include "codesys/cdsconv_language.h"
#include "codesys/cdsv2_receipts.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "data/tcr_table.h"
#include "fuzz_cds_support.h"
#include "fuzz_support.h"
#include "page/html_page.h"

namespace {

std::string ramText(const char* name) {
  FileHandle h = RD_open(name, "rb", 1);
  if (h < 0) return "";
  std::string text;
  for (int32_t c; (c = FS_fileGetc(h)) >= 0 && text.size() < 3;) text += static_cast<char>(c);
  FS_fileClose(h);
  return text;
}

void checkSession() {
  const CdsSession* s = CDSCONV_session();
  if (s == nullptr) return;
  for (const char* format : {s->timeFormat, s->dateFormat, s->dateTimeFormat})
    if (strnlen(format, 16) >= 16) std::abort();
  for (const CdsTextNode* n = s->languages.head; n != nullptr; n = n->next) {
    const size_t length = std::strlen(n->data);
    if (length < 5 || length > CDS_LANGUAGE_BUFFER_SIZE + 3 || std::strcmp(n->data + length - 4, ".csv") != 0)
      std::abort();
    if (std::strchr(n->data, '/') != nullptr || std::strchr(n->data, '\\') != nullptr ||
        std::strstr(n->data, "..") != nullptr)
      std::abort();
    if (RD_exists(n->data) && ramText(n->data) != "\xEF\xBB\xBF") std::abort();
  }
  for (const ListNode* r = s->receipts.count > 0 ? s->receipts.head : nullptr; r != nullptr; r = r->next) {
    const auto* receipt = static_cast<const CdsReceipt*>(r->data);
    for (const ListNode* i = receipt->itemCount > 0 ? receipt->items.head : nullptr; i != nullptr; i = i->next)
      if (strnlen(static_cast<const CdsReceiptItem*>(i->data)->value, CDS_RECEIPT_VALUE_SIZE) >=
          static_cast<size_t>(CDS_RECEIPT_VALUE_SIZE))
        std::abort();
  }
  if (const char* mirror = HTML_tagText("MirrorPPOName"); mirror != nullptr && std::strlen(mirror) >= 260)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram(4096);
  (void)started;
  if (size > 65536) return 0;
  RD_reset();
  MU_clearHeap2();
  MU_clearHeap3();
  HTML_reset();
  TCR_reset();
  TCR_setActive(1);
  CDSCONV_reset();
  CDSCONV_parseModes()[1] = {CDSCONV_langStartElement, CDSCONV_langEndElement, CDSCONV_langTextCallback};
  CDSCONV_parseModes()[2] = {CDSCONV_visuIniStartElement, CDSCONV_visuIniEndElement, CDSCONV_visuIniTextCallback};
  CDSCONV_hooks().writeLanguageCsv = CDSCONV_writeLanguageCsv;
  CDSCONV_hooks().iniLanguageEntry = CDSCONV_iniLanguageEntry;
  CDSCONV_createSession();
  CDSCONV_setFlags(CDS_FLAG_CURRENT_VISU);
  if (CDSCONV_allocBuffers() != 0) return 0;
  fuzzcds::put("visu_ini.xml", data, size);
  ParseXML("visu_ini.xml", 2);
  checkSession();

  // The same bytes as an XML language file, then as an INI-like one in a new session.
  fuzzcds::put("texts.xml", data, size);
  CDSCONV_addLanguageFile("texts.xml");
  CDSCONV_convertLanguages();
  checkSession();
  CDSCONV_createSession();
  fuzzcds::put("lang.txt", data, size);
  CDSCONV_setIniLanguageFile("lang.txt");
  CDSCONV_convertLanguages();
  checkSession();
  CDSCONV_releaseBuffers();
  return 0;
}
