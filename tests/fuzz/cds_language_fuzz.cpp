// Arbitrary bytes as an INI-like CoDeSys language file in the RAM disk, read
// through the converter's language reader: every entry handed over has a
// bounded section name, a key without '=' and a decoded value no longer than its
// line in UTF-8; the entry indices count up from 0 in each section.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codesys/cdsconv.h"
#include "core/heap.h"
#include "core/ramdisk.h"
#include "fuzz_support.h"

namespace {

int32_t expected = 0;
std::string lastSection;
size_t inputSize = 0;

int32_t entry(int32_t index, const char* section, const char* key, const char* value) {
  if (section == nullptr || key == nullptr || value == nullptr) std::abort();
  if (std::strlen(section) > 79 || key[0] == '\0' || std::strchr(key, '=') != nullptr) std::abort();
  // Lines arrive as UTF-8: an 8-bit byte may become three.
  if (std::strlen(key) + std::strlen(value) > 3 * inputSize) std::abort();
  // A section starts again at 0 (a header may repeat its name); otherwise one more.
  if (section != lastSection || index == 0) {
    lastSection = section;
    expected = 0;
  }
  if (index != expected++) std::abort();
  return 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram();
  (void)started;
  if (size > 65536) return 0;
  RD_reset();
  MU_clearHeap3();
  int32_t handle = RD_createForWrite("lang.ini");
  if (handle < 0) return 0;
  RD_write(handle, data, static_cast<int32_t>(size));
  RD_closeHandle(handle);
  inputSize = size;
  expected = 0;
  lastSection.clear();
  const bool buffers = size % 2 == 0 && CDSCONV_allocBuffers() == 0;
  CDSCONV_readLanguageFile("lang.ini", entry);
  if (buffers) CDSCONV_releaseBuffers();
  // The decoder on its own: never longer than its input.
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();
  std::string copy = text;
  if (std::strlen(CDSCONV_unescapeStringLiteral(copy.data())) > text.size()) std::abort();
  return 0;
}
