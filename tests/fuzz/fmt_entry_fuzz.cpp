// Entry conversion and display formats with any format name, limits and text: the
// 256-byte text is never written past, always stays terminated, and the same holds
// for the display rules applied to the result.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "data/fmt_display.h"
#include "data/fmt_entry.h"

namespace {

// The next line of the input (without its line feed).
std::string nextPart(const char*& p, const char* end) {
  const char* lf = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
  const char* stop = lf != nullptr ? lf : end;
  std::string part(p, static_cast<size_t>(stop - p));
  p = lf != nullptr ? lf + 1 : end;
  return part;
}

void checkText(const char* buffer) {
  if (std::memchr(buffer, '\0', FMT_TEXT_SIZE) == nullptr) __builtin_trap();
  for (int i = FMT_TEXT_SIZE; i < FMT_TEXT_SIZE + 16; ++i)
    if (buffer[i] != '\x5A') __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const char* p = reinterpret_cast<const char*>(data) + 1;
  const char* end = reinterpret_cast<const char*>(data) + size;
  const std::string format = nextPart(p, end);
  const std::string minimum = nextPart(p, end);
  const std::string maximum = nextPart(p, end);
  const std::string entry(p, static_cast<size_t>(end - p));

  FMT_setEntryErrorDisplay(data[0] & 1);
  FMT_hooks().setMessageBoxPending(0);
  char buffer[FMT_TEXT_SIZE + 16];
  std::memset(buffer, 0x5A, sizeof buffer);
  std::snprintf(buffer, FMT_TEXT_SIZE, "%s", entry.c_str());
  FMT_parseEntry(buffer, format.c_str(), minimum.c_str(), maximum.c_str(), (data[0] >> 1) & 1);
  checkText(buffer);
  FMT_formatValue(format.c_str(), buffer);
  checkText(buffer);
  std::snprintf(buffer, FMT_TEXT_SIZE, "%s", entry.c_str());
  FMT_formatValue(format.c_str(), buffer);
  checkText(buffer);
  std::snprintf(buffer, FMT_TEXT_SIZE, "%s", entry.c_str());
  FMT_numberFormatText(format.c_str(), buffer);
  checkText(buffer);
  const char* raw = FMT_limitToRaw(minimum.c_str(), format.c_str(), data[0] & 4);
  if (raw == nullptr || std::strlen(raw) >= FMT_TEXT_SIZE + minimum.size()) __builtin_trap();
  return 0;
}
