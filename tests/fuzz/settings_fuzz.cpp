// Bytes as a settings file: every key is read through the parameter table into a
// scratch record and printed again. Texts must stay within their fields and printed
// values within their buffers; a box text is also fed to its parser directly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "app/settings.h"
#include "core/secret.h"
#include "core/xml_doc.h"

namespace {

const CfgParam& warnButtonRow() {
  for (const CfgParam& row : CFG_settingsTable())
    if (std::strcmp(row.key, "warn_btn") == 0) return row;
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Protected passwords of the input are never readable: no key is looked up or made.
  SEC_setKeyFolder("/nonexistent-lumaview-fuzz-keys");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto record = std::make_unique<ConfigRecord>();
  XdDocument doc;
  XD_docLoadBuffer(&doc, data, size);
  CFG_applyXmlTable(CFG_settingsTable(), &doc, CFG_SETTINGS_ROWS, record.get());

  for (const CfgParam& row : CFG_settingsTable()) {
    if (std::strcmp(row.format, "%s") == 0 &&
        strnlen(reinterpret_cast<const char*>(record.get()) + row.offset, row.size) >= row.size)
      std::abort();
    char small[16];
    row.print(row, small, sizeof small, record.get());
    if (std::strlen(small) >= sizeof small) std::abort();
  }

  // Exactly sized copy so that a read past the end is seen.
  auto text = std::make_unique<char[]>(size + 1);
  std::memcpy(text.get(), data, size);
  text[size] = '\0';
  CFG_parseBoxRecord(warnButtonRow(), text.get(), record.get());
  if (strnlen(record->warn_btn.text, sizeof record->warn_btn.text) >= sizeof record->warn_btn.text) std::abort();
  return 0;
}
