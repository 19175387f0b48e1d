// Date and time texts come from operators, pages and controllers: every parser and the
// time-stamp formatter must cope with any bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/datetime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int32_t layout = static_cast<int32_t>(data[0] % 40) - 2;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  const char* p = text.c_str();

  std::tm tm{};
  tm.tm_mday = 1;
  DT_parseDate(tm, p, layout);
  DT_parseTime(tm, p, layout);
  if (DT_parseDateTime(tm, p, layout) != 0) {
    char out[DT_TEXT_SIZE];
    DT_formatDateTime(out, sizeof out, tm, layout);
    DT_tmToSeconds(tm);
  }
  DT_parseLocalDateTime(p);

  char stamp[64];
  const size_t split = text.find('|');
  const std::string format = text.substr(0, split);
  const std::string value = split == std::string::npos ? std::string("0") : text.substr(split + 1);
  DT_formatTimestamp(stamp, format.c_str(), value.c_str(), sizeof stamp, data[0] & 1, data[0] & 2);
  return 0;
}
