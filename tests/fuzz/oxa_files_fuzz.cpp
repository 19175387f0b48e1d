// Bytes as the agent's settings file and as its relays file: what the settings
// file holds is written back and reads as the same record (protected secrets are
// their own inverse), and a relay is found exactly where a line names it.
#include <stdlib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "core/os_files.h"
#include "core/secret.h"
#include "fuzz_support.h"
#include "remote/oxa_settings.h"
#include "remote/oxa_tunnel.h"

namespace {

std::string appFolder;

// The written settings without their "# Date:" line.
std::string withoutDate(const std::string& text) {
  size_t date = text.find("# Date: ");
  return date == std::string::npos ? text : text.substr(0, date) + text.substr(text.find('\n', date));
}

// The first name of a "name=" line of the text, as the fuzzer chose it.
std::string firstName(const std::string& text) {
  size_t eq = text.find('=');
  size_t start = text.rfind('\n', eq == std::string::npos ? 0 : eq);
  start = start == std::string::npos ? 0 : start + 1;
  return eq == std::string::npos ? "" : text.substr(start, eq - start);
}

// The URL of the first line "name=..." (the same reading rules, written plainly).
const std::string* expectedRelay(const std::string& text, const std::string& name, std::string* out) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, std::min<size_t>(end - pos, 640));
    pos = end + 1;
    while (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line.find('=') == std::string::npos) continue;
    if (line.substr(0, line.find('=')) == name) {
      *out = line.substr(line.find('=') + 1);
      return out;
    }
  }
  return nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  appFolder = fuzzsupport::tempFolder("lv-oxa-fuzz");
  fuzzsupport::startProgram();
  OS_setAppFolder(appFolder.c_str());
  SEC_setKeyFolder((appFolder + "/keys").c_str());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  OXA_defaultSettings();
  OXA_readSettingsText(text);
  const OxaSettings first = OXA_settings();
  const std::string shown = withoutDate(OXA_writeSettings(true));
  std::string written = OXA_writeSettings(false);
  OXA_defaultSettings();
  OXA_readSettingsText(written);
  const OxaSettings& second = OXA_settings();
  if (withoutDate(OXA_writeSettings(true)) != shown || std::strcmp(first.pass, second.pass) != 0 ||
      std::strcmp(first.aboKey, second.aboKey) != 0 || std::strcmp(first.privateKey, second.privateKey) != 0)
    std::abort();

  {
    std::ofstream out(appFolder + "/relays.txt", std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  OXA_forgetRelay();
  std::string name = firstName(text);
  if (name.find('\0') != std::string::npos) return 0;
  std::string url;
  const std::string* expected = expectedRelay(text, name, &url);
  const char* found = OXA_lookupRelay("relays.txt", name.c_str());
  if ((found == nullptr) != (expected == nullptr || name.empty())) std::abort();
  // A NUL in the line ends the URL, as it ends any text of the program.
  if (found != nullptr && std::strcmp(url.c_str(), found) != 0) std::abort();
  return 0;
}
