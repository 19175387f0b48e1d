// Bytes as a settings file: every key is read through the parameter table into a
// scratch record and printed again. Texts must stay within their fields and printed
// values within their buffers; a box text is also fed to its parser directly.
// The same bytes are then the settings file on disk, XML or not: a load that
// refuses them must report it, and the save that follows keeps them as .bad.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/settings.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/secret.h"
#include "core/xml_doc.h"
#include "fuzz_support.h"

namespace {

std::string appFolder;

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The bytes as "LumaviewTor.xml" of the application folder, loaded and saved.
void loadAndSaveAsFile(const uint8_t* data, size_t size) {
  const std::string settings = appFolder + "/LumaviewTor.xml";
  const std::string bad = settings + ".bad";
  std::remove(bad.c_str());
  {
    std::ofstream out(settings, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  LOG_errorText(0, "");
  bool read = CFG_load() != 0;
  // Without any markup the bytes are no settings, whatever else they hold.
  if (read && XD_bytesToUtf8(data, size).find('<') == std::string::npos) std::abort();
  if (read) return;
  // Refused, and told so.
  if (std::strstr(LOG_lastErrorText(), "LumaviewTor.xml") == nullptr) std::abort();
  // Nothing of the user's is lost under the defaults.
  if (CFG_save() != 1 || readWhole(bad) != bytes) std::abort();
}

const CfgParam& warnButtonRow() {
  for (const CfgParam& row : CFG_settingsTable())
    if (std::strcmp(row.key, "warn_btn") == 0) return row;
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  appFolder = fuzzsupport::tempFolder("lv-settings-fuzz");
  OS_setAppFolder(appFolder.c_str());
  // A key of its own, which no protected value of the input was made with.
  SEC_setKeyFolder((appFolder + "/keys").c_str());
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

  loadAndSaveAsFile(data, size);
  return 0;
}
