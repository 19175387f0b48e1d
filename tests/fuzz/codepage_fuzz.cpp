// Code-page and UTF-8 routines on arbitrary text: every output must stay inside
// a buffer of exactly the size given and be terminated.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/codepage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int outSize = data[0] % 64;  // small sizes reach the limits
  bool withTable = (data[1] & 1) != 0;
  std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
  const char* source = text.c_str();

  CP_reset();
  if (withTable) CP_setDefault();

  std::vector<char> out(static_cast<size_t>(outSize) + 1);
  int n = CP_to8BitUtf8(out.data(), source, outSize);
  if (outSize > 0 && (n < 0 || n >= outSize || out[static_cast<size_t>(n)] != '\0')) __builtin_trap();
  n = CP_utf8To8Bit(out.data(), source, outSize);
  if (outSize > 0 && withTable && (n < 0 || n >= outSize || out[static_cast<size_t>(n)] != '\0')) __builtin_trap();
  CP_utf8ToLatin1(out.data(), source, outSize);

  int measured = CP_to8BitUtf8Table(nullptr, source, nullptr);
  std::vector<char> big(CP_TABLE_CONVERT_MAX + 1);
  int written = CP_to8BitUtf8Table(big.data(), source, nullptr);
  if (written > measured || written > CP_TABLE_CONVERT_MAX) __builtin_trap();

  int length = CP_utf8Length(source);
  const char* end = CP_utf8CharAt(source, length + 1);
  if (end < source || end > source + text.size()) __builtin_trap();
  for (int i = -1; i <= length + 1; ++i) CP_utf8CodePointAt(source, i);
  std::vector<char> part(static_cast<size_t>(outSize) + 1);
  CP_utf8Substring(part.data(), outSize, source, data[1] >> 4, (data[1] >> 4) + outSize);
  // Only whole, valid characters are copied: walking them reaches the terminator.
  int partLength = CP_utf8Length(part.data());
  if (std::strlen(part.data()) > static_cast<size_t>(outSize)) __builtin_trap();
  if (*CP_utf8CharAt(part.data(), partLength > 0 ? partLength : 1) != '\0') __builtin_trap();
  return 0;
}
