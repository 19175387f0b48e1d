#include "data/csv_lines.h"

#include <cstring>
#include <string>
#include <vector>

#include "core/file_handle.h"

namespace {

constexpr size_t QUOTED_VALUE_MAX = CSV_QUOTED_LINE_SIZE - 1;

// Reads a quoted value that starts behind its opening quote; continues on the next
// lines while the closing quote is missing and the value has room.
void readQuotedValue(const char* p, std::vector<char>& line, int32_t handle, int32_t* endOfFile, std::string& value) {
  for (;;) {
    for (; *p != '\0'; ++p) {
      if (*p == '"') {
        if (p[1] != '"') return;
        ++p;
      }
      if (value.size() < QUOTED_VALUE_MAX) value.push_back(*p);
    }
    // The line ended inside the quotes: the value goes on with the next line.
    if (*endOfFile != 0 || value.size() + 1 > QUOTED_VALUE_MAX) return;
    value.push_back('\n');
    readln(line.data(), static_cast<int32_t>(line.size()), handle, endOfFile);
    p = line.data();
  }
}

}  // namespace

int32_t CSV_readQuoted(int32_t handle, CsvLineCallback callback) {
  std::vector<char> line(CSV_QUOTED_LINE_SIZE);
  std::string value;
  int32_t endOfFile = 0;
  while (endOfFile == 0) {
    readln(line.data(), static_cast<int32_t>(line.size()), handle, &endOfFile);
    if (std::strncmp(line.data(), "#!--", 4) == 0) continue;
    char* separator = std::strchr(line.data(), ';');
    if (separator == nullptr || separator == line.data()) continue;
    *separator = '\0';
    // The name is used after the line buffer may have been refilled.
    std::string name = line.data();
    const char* start = separator + 1;
    value.clear();
    if (*start == '"') {
      readQuotedValue(start + 1, line, handle, &endOfFile, value);
    } else {
      value.assign(start, std::strcspn(start, ";"));
    }
    int32_t result = callback(name.c_str(), value.c_str());
    if (result != 0) return result;
  }
  return 0;
}

int32_t CSV_readLines(int32_t handle, CsvLineCallback callback) {
  std::vector<char> line(CSV_PLAIN_LINE_SIZE);
  int32_t endOfFile = 0;
  while (endOfFile == 0) {
    readln(line.data(), static_cast<int32_t>(line.size()), handle, &endOfFile);
    char* separator = std::strchr(line.data(), ';');
    if (separator == nullptr || separator == line.data()) continue;
    *separator = '\0';
    int32_t result = callback(line.data(), separator + 1);
    if (result != 0) return result;
  }
  return 0;
}
