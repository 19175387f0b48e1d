// Comparison, copy and edit, numbers and hexadecimal of the string module.
#include "core/str.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/str_internal.h"
#include "core/wnum_text.h"

using namespace str_detail;

// ---- Comparison and search ----

int STR_equal(const char* a, const char* b) {
  return a && b && std::strcmp(a, b) == 0 ? 1 : 0;
}

int STR_equalNoCase(const char* a, const char* b) {
  if (!a || !b) return 0;
  for (;; ++a, ++b) {
    if (lower(*a) != lower(*b)) return 0;
    if (*a == '\0') return 1;
  }
}

int STR_equalN(const char* a, const char* b, int n) {
  if (!a || !b) return 0;
  return n <= 0 || std::strncmp(a, b, static_cast<size_t>(n)) == 0 ? 1 : 0;
}

int STR_equalNNoCase(const char* a, const char* b, int n) {
  if (!a || !b) return 0;
  for (int i = 0; i < n; ++i) {
    if (lower(a[i]) != lower(b[i])) return 0;
    if (a[i] == '\0') break;
  }
  return 1;
}

int STR_startsWith(const char* prefix, const char* text) {
  if (!prefix || !text) return 0;
  for (; *prefix; ++prefix, ++text) {
    if (*prefix != *text) return 0;
  }
  return 1;
}

int STR_startsWithNoCase(const char* prefix, const char* text) {
  if (!prefix || !text) return 0;
  for (; *prefix; ++prefix, ++text) {
    if (lower(*prefix) != lower(*text)) return 0;
  }
  return 1;
}

int STR_charEqual(char c1, char c2) { return c1 == c2 ? 1 : 0; }

int STR_charEqualNoCase(char c1, char c2) { return lower(c1) == lower(c2) ? 1 : 0; }

const char* STR_findSuffix(const char* text, const char* suffix, StrCharPredicate predicate) {
  if (!text || !suffix || !*text || !*suffix) return nullptr;
  if (!predicate) predicate = STR_charEqual;
  size_t textLength = std::strlen(text);
  size_t suffixLength = std::strlen(suffix);
  if (textLength < suffixLength) return nullptr;
  const char* start = text + (textLength - suffixLength);
  for (size_t i = suffixLength; i-- > 0;) {
    if (!predicate(start[i], suffix[i])) return nullptr;
  }
  return start;
}

const char* STR_findNoCase(const char* text, const char* pattern) {
  if (!text || !pattern || !*text || !*pattern) return nullptr;
  for (const char* start = text; *start; ++start) {
    if (STR_startsWithNoCase(pattern, start)) return start;
  }
  return nullptr;
}

int STR_findEnd(const char* text, const char* pattern) {
  if (!text || !pattern || !*text || !*pattern) return -1;
  const char* found = std::strstr(text, pattern);
  if (!found) return -1;
  size_t end = static_cast<size_t>(found - text) + std::strlen(pattern);
  return end > INT_MAX ? -1 : static_cast<int>(end);
}

namespace {

// -1, 0 or 1 comparing bytes as signed 8-bit values, terminators included.
int compareSigned(const char* a, const char* b) {
  for (;; ++a, ++b) {
    auto ca = static_cast<int8_t>(*a);
    auto cb = static_cast<int8_t>(*b);
    if (ca != cb) return ca < cb ? -1 : 1;
    if (ca == 0) return 0;
  }
}

}  // namespace

int STR_lessThan(const char* a, const char* b) {
  if (!b) return 0;
  if (!a) return 1;
  return compareSigned(a, b) < 0 ? 1 : 0;
}

int STR_greaterThan(const char* a, const char* b) {
  if (!a) return 0;
  if (!b) return 1;
  return compareSigned(a, b) > 0 ? 1 : 0;
}

// ---- Copy and edit ----

char* STR_copy(char* destination, const char* source, int size) {
  if (!destination || !source || size <= 0) return destination;
  size_t length = strnlen(source, static_cast<size_t>(size) - 1);
  std::memmove(destination, source, length);
  destination[length] = '\0';
  return destination;
}

bool STR_copyWhole(char* destination, const char* source, int size) {
  if (!destination || size <= 0) return false;
  const size_t room = static_cast<size_t>(size) - 1;
  if (!source || strnlen(source, room + 1) > room) {
    destination[0] = '\0';
    return false;
  }
  std::memmove(destination, source, std::strlen(source) + 1);
  return true;
}

char* STR_assignWhole(char* destination, std::string_view text, int size) {
  if (!destination || size <= 0 || text.size() >= static_cast<size_t>(size)) return nullptr;
  std::memmove(destination, text.data(), text.size());
  destination[text.size()] = '\0';
  return destination;
}

char* STR_append(char* destination, const char* text, int size) {
  if (!destination || !text || size <= 0) return nullptr;
  size_t room = static_cast<size_t>(size);
  size_t length = strnlen(destination, room);
  if (length >= room) return nullptr;  // not terminated inside its buffer: leave it alone
  size_t textLength = std::strlen(text);
  size_t fits = room - 1 - length;
  size_t n = textLength < fits ? textLength : fits;
  std::memmove(destination + length, text, n);
  destination[length + n] = '\0';
  return n == textLength ? destination : nullptr;
}

int STR_replaceChar(char* text, char from, char to) {
  if (!text || from == '\0') return 0;
  int count = 0;
  for (; *text; ++text) {
    if (*text == from) {
      *text = to;
      ++count;
    }
  }
  return count;
}

int STR_replaceFirst(char* text, const char* find, const char* replacement, int capacity) {
  if (!text || !find || !*find || capacity <= 0) return 0;
  if (!replacement) replacement = "";
  char* found = std::strstr(text, find);
  if (!found) return 0;
  size_t length = std::strlen(text);
  size_t findLength = std::strlen(find);
  size_t replacementLength = std::strlen(replacement);
  if (length - findLength + replacementLength + 1 > static_cast<size_t>(capacity)) return 0;
  // The replacement may point into text; keep a copy before moving the tail.
  std::string copy(replacement, replacementLength);
  std::memmove(found + replacementLength, found + findLength,
               length - static_cast<size_t>(found - text) - findLength + 1);
  std::memcpy(found, copy.data(), replacementLength);
  return 1;
}

char* STR_trim(char* text) {
  if (!text || !*text) return text;
  char* start = text;
  while (isSpace(*start)) ++start;
  size_t length = std::strlen(start);
  while (length > 0 && isSpace(start[length - 1])) --length;
  std::memmove(text, start, length);
  text[length] = '\0';
  return text;
}

void STR_removeBlanks(char* text) {
  if (!text) return;
  while (*text && !isSpace(*text)) ++text;
  char* out = text;
  for (; *text; ++text) {
    if (!isSpace(*text)) *out++ = *text;
  }
  *out = '\0';
}

char* STR_toLower(char* text) {
  if (text) {
    for (char* p = text; *p; ++p) *p = lower(*p);
  }
  return text;
}

char* STR_toUpper(char* text) {
  if (text) {
    for (char* p = text; *p; ++p) *p = upper(*p);
  }
  return text;
}

namespace {

// Puts `prefix` (prefixLength bytes, not inside text) before text, cutting the end.
int insertFront(const char* prefix, size_t prefixLength, char* text, int capacity) {
  size_t room = static_cast<size_t>(capacity) - 1;
  size_t length = strnlen(text, room);
  bool whole = prefixLength + length <= room && text[length] == '\0';
  if (prefixLength >= room) {
    std::memcpy(text, prefix, room);
    text[room] = '\0';
    return whole ? 1 : 0;
  }
  size_t keep = length < room - prefixLength ? length : room - prefixLength;
  std::memmove(text + prefixLength, text, keep);
  std::memcpy(text, prefix, prefixLength);
  text[prefixLength + keep] = '\0';
  return whole ? 1 : 0;
}

}  // namespace

int STR_prependChar(char c, char* text, int capacity) {
  if (!text || capacity <= 0 || c == '\0') return 0;
  return insertFront(&c, 1, text, capacity);
}

int STR_prepend(const char* prefix, char* text, int capacity) {
  if (!prefix || !text || capacity <= 0) return 0;
  // The prefix may be part of the buffer being moved.
  std::string copy(prefix);
  return insertFront(copy.data(), copy.size(), text, capacity);
}

int STR_replaceExtension(char* name, const char* extension, int capacity) {
  if (!name || !extension || capacity <= 0) return 0;
  size_t length = strnlen(name, static_cast<size_t>(capacity));
  if (length >= static_cast<size_t>(capacity) || length <= 4) return 0;
  if (*extension == '.') ++extension;
  size_t extensionLength = std::strlen(extension);
  size_t stem = length - 3;
  if (stem + extensionLength + 1 > static_cast<size_t>(capacity)) return 0;
  std::memmove(name + stem, extension, extensionLength);
  name[stem + extensionLength] = '\0';
  return 1;
}

void STR_removeLine(char* text, int n) {
  if (!text) return;
  constexpr char kPageBreak = static_cast<char>(0xA2);
  const char* read = text;
  char* write = text;
  int counted = 0;
  bool spacingLineSeen = false;
  while (*read) {
    const char* end = read;
    while (*end && *end != '\n' && *end != kPageBreak) ++end;
    bool hasFeed = *end != '\0';
    bool remove;
    if (std::strncmp(read, "#sp;", 4) == 0) {
      remove = spacingLineSeen;
      spacingLineSeen = true;
    } else {
      remove = counted == n;
      ++counted;
    }
    if (!remove) {
      size_t lineLength = static_cast<size_t>(end - read);
      std::memmove(write, read, lineLength);
      write += lineLength;
      if (hasFeed) *write++ = '\n';
    }
    read = hasFeed ? end + 1 : end;
  }
  *write = '\0';
}

// ---- Numbers ----

int STR_isDigits(const char* text) {
  if (!text || !*text) return 0;
  for (; *text; ++text) {
    if (!isDigit(*text)) return 0;
  }
  return 1;
}

int STR_isInteger(const char* text) {
  if (!text) return 0;
  if (*text == '+' || *text == '-') ++text;
  return STR_isDigits(text);
}

int STR_isNumber(const char* text) {
  if (!text) return 0;
  if (*text == '+' || *text == '-') ++text;
  int digits = 0;
  bool point = false;
  for (; *text; ++text) {
    if (isDigit(*text)) {
      ++digits;
    } else if (*text == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits < 1 || digits > 20) return 0;
  if (*text == 'e' || *text == 'E') {
    ++text;
    if (*text == '+' || *text == '-') ++text;
    int exponentDigits = 0;
    while (isDigit(*text)) {
      ++text;
      ++exponentDigits;
    }
    if (exponentDigits < 1 || exponentDigits > 3) return 0;
  }
  return *text == '\0' ? 1 : 0;
}

int STR_parseInt(const char* text, int32_t* result) {
  if (!STR_isInteger(text)) return 0;
  bool negative = *text == '-';
  if (*text == '+' || *text == '-') ++text;
  int64_t value = 0;
  for (; *text; ++text) {
    value = value * 10 + (*text - '0');
    if (value > int64_t{INT32_MAX} + 1) return 0;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return 0;
  if (result) *result = static_cast<int32_t>(value);
  return 1;
}

double STR_toDouble(const char* text) {
  if (!text) {
    errno = EINVAL;
    return 0;
  }
  while (isSpace(*text)) ++text;
  const char* start = text;
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  int digits = 0;
  while (isDigit(*p)) ++p, ++digits;
  if (*p == '.') {
    ++p;
    while (isDigit(*p)) ++p, ++digits;
  }
  if (digits == 0) {
    errno = EINVAL;
    return 0;
  }
  if (*p == 'e' || *p == 'E') {
    ++p;
    if (*p == '+' || *p == '-') ++p;
    if (!isDigit(*p)) {
      errno = EINVAL;
      return 0;
    }
    while (isDigit(*p)) ++p;
  }
  if (*p != '\0') {
    errno = EINVAL;
    return 0;
  }
  double value = std::strtod(start, nullptr);
  errno = std::isinf(value) ? ERANGE : 0;
  return value;
}

char* STR_formatDouble(char* out, double value) {
  if (!out) return out;
  if (value >= INT32_MIN && value <= INT32_MAX && value == static_cast<double>(static_cast<int32_t>(value))) {
    std::snprintf(out, STR_DOUBLE_TEXT_SIZE, "%d", static_cast<int32_t>(value));
    return out;
  }
  WNUM_printGTrimmed(out, STR_DOUBLE_TEXT_SIZE, value);
  return out;
}

uint32_t STR_hexValue(const char* text) {
  if (!text) return 0;
  uint32_t value = 0;
  for (; *text; ++text) value = value * 16 + static_cast<uint32_t>(hexNibble(*text));
  return value;
}

int STR_hexDecode(uint8_t* out, const char* hex) {
  if (!hex) return -1;
  size_t length = std::strlen(hex);
  if (length % 2 != 0 || length / 2 > INT_MAX) return -1;
  for (size_t i = 0; i < length; i += 2) {
    int high = hexDigit(hex[i]);
    int low = hexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return -1;
    if (out) out[i / 2] = static_cast<uint8_t>(high * 16 + low);
  }
  return static_cast<int>(length / 2);
}

char* STR_hexEncode(char* out, const uint8_t* data, int length) {
  if (!out) return out;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char* p = out;
  if (data) {
    for (int i = 0; i < length; ++i) {
      *p++ = kDigits[data[i] >> 4];
      *p++ = kDigits[data[i] & 0x0F];
    }
  }
  *p = '\0';
  return out;
}

int STR_hexDecode64(uint8_t* out, const char* hex) {
  if (!out) return 0;
  std::memset(out, 0, 8);
  if (!hex) return 0;
  int count = 0;
  for (; count < 8 && hex[0] && hex[1]; hex += 2, ++count) {
    int high = hexDigit(hex[0]);
    int low = hexDigit(hex[1]);
    out[count] = static_cast<uint8_t>((high < 0 ? 0 : high) * 16 + (low < 0 ? 0 : low));
  }
  return count;
}

// ---- UTF-8 ----

int STR_utf8Encode(uint32_t codePoint, char* out) {
  char bytes[4];
  int count;
  if (codePoint < 0x80) {
    bytes[0] = static_cast<char>(codePoint);
    count = 1;
  } else if (codePoint < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    bytes[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    count = 2;
  } else if (codePoint < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    bytes[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    count = 3;
  } else if (codePoint <= 0x10FFFF) {
    bytes[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    bytes[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    count = 4;
  } else {
    return 0;
  }
  if (out) std::memcpy(out, bytes, static_cast<size_t>(count));
  return count;
}
