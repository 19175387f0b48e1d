// Outside texts through the text conversions, the log masking and the reading of
// protected values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/os_files.h"
#include "core/secret.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = [] {
    SEC_setKeyFolder(fuzzsupport::tempFolder("lv-secret-fuzz").c_str());
    SEC_protect("make the key");
    SEC_markSecretName("Target");
    return true;
  }();
  (void)ready;
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string line = text.c_str();  // the functions take terminated texts

  std::u16string wide = OS_utf8ToWide(line.c_str());
  char utf8[64];
  OS_wideToUtf8(utf8, wide, sizeof utf8);
  static const int32_t codePages[] = {1252, 28591, 65001, 932, 1250, 936};
  OS_setServerCodePage(codePages[size % 6]);
  OS_serverTextToWide(wide, line.c_str());

  SEC_maskSecretsInText(text);
  SEC_unprotect(text);
  SEC_unprotect(std::string(SEC_PREFIX) + text);
  return 0;
}
