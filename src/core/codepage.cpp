/*
 * Converts text between UTF-8 and 8-bit bytes and walks UTF-8 by characters. Except where a caller
 * passes its own table, the byte conversions share one table of 128 code points, filled by
 * CP_setDefault or CP_loadFile, whose first entry doubles as the sign that it is in force.
 * Decoding runs through decodeAt, which takes the meaning of a lead byte from CP_utf8LeadBytes,
 * and encoding ends in STR_utf8EncodeBmp. Conversions that would write over their own source read
 * it from a copy.
 */
#include "core/codepage.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/log.h"

namespace {

// Code point of each byte 0x80 + i; an entry 0 for 0x80 means no table is in
// force. Only the worker writes it, while other threads convert through it.
struct CodePageTable {
  // Relaxed atomics make each entry whole, but give no order between entries: a reader during a
  // reload may meet old and new ones side by side.
  std::atomic<uint16_t> codePoint[CP_TABLE_SIZE];
  uint16_t get(int i) const { return codePoint[i].load(std::memory_order_relaxed); }
  void set(int i, uint16_t value) { codePoint[i].store(value, std::memory_order_relaxed); }
};

struct CodePageState {
  CodePageTable table;
};
// Zero-initialised, so no table is in force until CP_setDefault has run.
CodePageState state{};

// Windows-1252 where it differs from Latin-1; the five bytes it leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) keep their Latin-1 values.
struct Cp1252Entry {
  uint8_t byte;
  uint16_t codePoint;
};
constexpr Cp1252Entry kCp1252[] = {
    {0x80, 0x20AC}, {0x82, 0x201A}, {0x83, 0x0192}, {0x84, 0x201E}, {0x85, 0x2026}, {0x86, 0x2020},
    {0x87, 0x2021}, {0x88, 0x02C6}, {0x89, 0x2030}, {0x8A, 0x0160}, {0x8B, 0x2039}, {0x8C, 0x0152},
    {0x8E, 0x017D}, {0x91, 0x2018}, {0x92, 0x2019}, {0x93, 0x201C}, {0x94, 0x201D}, {0x95, 0x2022},
    {0x96, 0x2013}, {0x97, 0x2014}, {0x98, 0x02DC}, {0x99, 0x2122}, {0x9A, 0x0161}, {0x9B, 0x203A},
    {0x9C, 0x0153}, {0x9E, 0x017E}, {0x9F, 0x0178},
};

constexpr int kCodePageLineSize = 512;

// Entry 0 speaks for the whole table: a code-page file that maps 0x80 to 0 takes all of it out of
// force.
bool tableInForce() { return state.table.get(0) != 0; }

// Decodes one character at p. `consumed` is 0 at the end and 1 for an invalid
// sequence; a truncated sequence never reads past the terminator because the
// terminator is no continuation byte.
int32_t decodeAt(const unsigned char* p, int* consumed) {
  unsigned lead = p[0];
  if (lead == 0) {
    *consumed = 0;
    return 0;
  }
  uint32_t codePoint;
  int extra = CP_utf8LeadBytes(lead, &codePoint);
  if (extra < 0) {
    *consumed = 1;
    return -1;
  }
  for (int i = 1; i <= extra; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      *consumed = 1;
      return -1;
    }
    // Each continuation byte appends six bits: E2 82 AC starts with payload 2, which becomes 0x82
    // and then 0x20AC.
    codePoint = (codePoint << 6) | (p[i] & 0x3F);
  }
  *consumed = 1 + extra;
  return static_cast<int32_t>(codePoint);
}

// The code point of an 8-bit byte through a table entry; 0 means unmapped.
uint32_t mapByte(unsigned char byte, uint32_t entry) { return byte < 0x80 ? byte : entry; }

// UTF-8 of a mapped byte: unmapped and non-BMP entries become '?'.
int encodeMapped(char* out, uint32_t codePoint) {
  // The encoder adds a terminator and so needs four bytes here; only the n bytes of the character
  // reach `out`, and the caller terminates the text once at its end.
  char scratch[4];
  int n = STR_utf8EncodeBmp(scratch, codePoint);
  if (out != nullptr) std::memcpy(out, scratch, static_cast<size_t>(n));
  return n;
}

// Conversions that write while they read need the source intact: when the two
// buffers overlap, the source is read from a copy.
const char* separateSource(const char* source, const char* destination, int size, std::string& copy) {
  size_t length = std::strlen(source);
  // std::less orders pointers into different arrays too, where the built-in comparison gives an
  // unspecified result.
  std::less<const char*> lt;
  // The source counts with its terminator and the destination with its full size, not with the
  // bytes that will really be written.
  bool overlap = lt(source, destination + size) && lt(destination, source + length + 1);
  if (!overlap) return source;
  copy.assign(source, length);
  // The answer may point into the caller's `copy`, which therefore has to outlive the walk over
  // the text.
  return copy.c_str();
}

// Shared walk of CP_utf8To8Bit and CP_utf8ToLatin1.
template <typename ToByte>
int utf8ToBytes(char* destination, const char* source, int size, ToByte toByte) {
  // Without a table the destination is left untouched, not even terminated.
  if (!tableInForce() || destination == nullptr || size <= 0) return 0;
  if (source == nullptr) {
    destination[0] = '\0';
    return 0;
  }
  std::string copy;
  const auto* p = reinterpret_cast<const unsigned char*>(separateSource(source, destination, size, copy));
  int out = 0;
  while (*p != 0 && out < size - 1) {
    int consumed = 0;
    int32_t codePoint = decodeAt(p, &consumed);
    char byte = '?';
    // A decoded 0 is an overlong NUL; writing it would cut the text.
    if (codePoint > 0) byte = toByte(static_cast<uint32_t>(codePoint));
    destination[out++] = byte;
    // At a non-zero byte decodeAt consumes at least 1, so the loop moves on. An invalid sequence
    // costs one '?' per byte skipped: a text ending in the cut sequence E2 82 gives two.
    p += consumed;
  }
  destination[out] = '\0';
  return out;
}

}  // namespace

bool CP_tableInForce() { return tableInForce(); }

uint32_t CP_mapByte(uint8_t byte) {
  if (byte < 0x80 || !tableInForce()) return 0;
  return state.table.get(byte - 0x80);
}

void CP_reset() {
  for (int i = 0; i < CP_TABLE_SIZE; ++i) state.table.set(i, 0);
}

void CP_setDefault() {
  // Latin-1 goes in first, each byte being its own code point; the second loop then overwrites the
  // bytes where Windows-1252 differs, so the order matters.
  for (int i = 0; i < CP_TABLE_SIZE; ++i) state.table.set(i, static_cast<uint16_t>(0x80 + i));
  for (const Cp1252Entry& e : kCp1252) state.table.set(e.byte - 0x80, e.codePoint);
}

int CP_loadFile(const char* name) {
  // Done before the file is opened: a file needs to list only the bytes it changes, and when it is
  // not found the default stays in force although the answer is -1.
  CP_setDefault();
  const char* shownName = name != nullptr ? name : "";
  int handle = -1;
  if (shownName[0] != '\0') {
    if (cfg.debug_level == 1) LOG_print(0, "Open Codepage File: %s\n", shownName);
    handle = FS_open(shownName, "r");
  }
  if (handle < 0) {
    LOG_print(0, "Codepage file not found [%s]\n", shownName);
    return -1;
  }
  char line[kCodePageLineSize];
  char separator = '\0';
  int32_t endOfFile = 0;
  while (!endOfFile) {
    readln(line, kCodePageLineSize, handle, &endOfFile);
    if (line[0] == '\0' || line[0] == '#') continue;
    if (char* comment = std::strchr(line, '#')) *comment = '\0';
    if (separator == '\0') {
      // The first line that holds one of these characters fixes the separator for the rest of the
      // file; a tab wins over ';' and ';' over ','. Later lines without it are skipped.
      for (char candidate : {'\t', ';', ','}) {
        if (std::strchr(line, candidate) != nullptr) {
          separator = candidate;
          break;
        }
      }
      if (separator == '\0') continue;
    }
    char* split = std::strchr(line, separator);
    if (split == nullptr) continue;
    *split = '\0';
    // Read as "%x" reads, without its undefined overflow.
    char* end = nullptr;
    // Base 16 also takes a leading 0x, so "80;20AC" and "0x80;0x20AC" both put 0x20AC into entry
    // 0. A byte too large for the type comes back as ULONG_MAX and fails the range test below.
    unsigned long byte = std::strtoul(line, &end, 16);
    if (end == line) continue;
    const char* codeText = split + 1;
    unsigned long codePoint = std::strtoul(codeText, &end, 16);
    if (end == codeText) continue;
    if (byte < 0x80 || byte > 0xFF) continue;
    state.table.set(static_cast<int>(byte - 0x80), static_cast<uint16_t>(codePoint));
  }
  FS_close(handle);
  return 0;
}

int CP_to8BitUtf8(char* destination, const char* source, int size) {
  if (destination == nullptr || size <= 0) return 0;
  if (source == nullptr) {
    destination[0] = '\0';
    return 0;
  }
  if (!tableInForce()) {
    if (destination != source) {
      size_t n = std::strlen(source);
      if (n > static_cast<size_t>(size - 1)) n = static_cast<size_t>(size - 1);
      // memmove, because the buffers may overlap without being the same.
      std::memmove(destination, source, n);
      destination[n] = '\0';
    }
    return static_cast<int>(std::strlen(destination));
  }
  std::string copy;
  const auto* p = reinterpret_cast<const unsigned char*>(separateSource(source, destination, size, copy));
  int out = 0;
  // Three bytes are reserved even for ASCII: with size 4, "abc" stops after 'a', since 1 + 3
  // exceeds 3. For an upper byte `*p & 0x7F` equals `*p - 0x80`; for ASCII the entry is read but
  // mapByte ignores it.
  for (; *p != 0 && out + 3 <= size - 1; ++p)
    out += encodeMapped(destination + out, mapByte(*p, state.table.get(*p & 0x7F)));
  destination[out] = '\0';
  return out;
}

int CP_utf8To8Bit(char* destination, const char* source, int size) {
  return utf8ToBytes(destination, source, size, [](uint32_t codePoint) -> char {
    if (codePoint < 0x80) return static_cast<char>(codePoint);
    // A linear search backwards through the table; when two bytes share a code point, the lower
    // byte is answered.
    for (int i = 0; i < CP_TABLE_SIZE; ++i)
      if (state.table.get(i) == codePoint) return static_cast<char>(0x80 + i);
    return '?';
  });
}

int CP_utf8ToLatin1(char* destination, const char* source, int size) {
  return utf8ToBytes(destination, source, size, [](uint32_t codePoint) -> char {
    // A low byte of 0 (U+0100, U+0200, ...) would end the text early.
    uint32_t low = codePoint & 0xFF;
    // The upper bits are simply dropped, so U+20AC becomes the byte 0xAC.
    return low == 0 ? '?' : static_cast<char>(low);
  });
}

int CP_to8BitUtf8Table(char* destination, const char* source, const int32_t* table) {
  if (source == nullptr) {
    if (destination != nullptr) destination[0] = '\0';
    return 0;
  }
  std::string copy;
  // There is no size argument, so the overlap test takes the destination to be as long as the
  // largest output with its terminator.
  if (destination != nullptr) source = separateSource(source, destination, CP_TABLE_CONVERT_MAX + 1, copy);
  int out = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(source); *p != 0; ++p) {
    uint32_t codePoint = *p;
    if (*p >= 0x80 && table != nullptr) {
      int32_t entry = table[*p - 0x80];
      // Entries of 0 or below become 0, which the encoder turns into '?'.
      codePoint = entry > 0 ? static_cast<uint32_t>(entry) : 0;
    }
    int n = STR_utf8EncodeBmp(nullptr, codePoint);
    if (destination != nullptr) {
      // The length is measured before anything is written, so a character that would pass the
      // limit is left out whole.
      if (out + n > CP_TABLE_CONVERT_MAX) break;
      encodeMapped(destination + out, codePoint);
    }
    out += n;
  }
  if (destination != nullptr) destination[out] = '\0';
  return out;
}

int32_t CP_utf8Decode(const char* text, int* byteCount) {
  // A null text leaves *byteCount as it was.
  if (text == nullptr) return 0;
  int consumed = 0;
  int32_t codePoint = decodeAt(reinterpret_cast<const unsigned char*>(text), &consumed);
  if (byteCount != nullptr) *byteCount += consumed;
  return codePoint;
}

int CP_utf8Length(const char* text) {
  if (text == nullptr) return 0;
  int count = 0;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0;) {
    int consumed = 0;
    if (decodeAt(p, &consumed) < 0) break;
    p += consumed;
    ++count;
  }
  return count;
}

const char* CP_utf8CharAt(const char* text, int n) {
  if (text == nullptr) return nullptr;
  if (n <= 0) n = 1;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (int i = 0; i < n && *p != 0; ++i) {
    int consumed = 0;
    int32_t codePoint = decodeAt(p, &consumed);
    p += consumed;
    if (codePoint < 0) break;
  }
  return reinterpret_cast<const char*>(p);
}

int32_t CP_utf8CodePointAt(const char* text, int n) {
  // A text has no more characters than bytes, so an index at or past the byte length cannot exist.
  if (text == nullptr || n < 0 || static_cast<size_t>(n) >= std::strlen(text)) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  for (int i = 0; i < n; ++i) {
    int consumed = 0;
    int32_t codePoint = decodeAt(p, &consumed);
    if (codePoint <= 0) return codePoint;
    p += consumed;
  }
  int consumed = 0;
  // When the steps above ended exactly at the terminator this answers 0: index 1 in a text of one
  // two-byte character passes the length test but finds the end here.
  return decodeAt(p, &consumed);
}

char* CP_utf8Substring(char* destination, int maximum, const char* text, int from, int to) {
  if (destination == nullptr) return nullptr;
  destination[0] = '\0';
  if (text == nullptr || maximum <= 0 || to <= from) return destination;
  // Only the start is raised, `to` keeps its meaning: from -2 to 3 copies characters 0, 1 and 2.
  if (from < 0) from = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  int out = 0;
  // `index` counts characters, while `out` and `maximum` count bytes.
  for (int index = 0; index < to && *p != 0; ++index) {
    int consumed = 0;
    if (decodeAt(p, &consumed) < 0) break;
    if (index >= from) {
      // Whole characters only: a cut one would leave invalid UTF-8 behind.
      if (out + consumed > maximum) break;
      std::memcpy(destination + out, p, static_cast<size_t>(consumed));
      out += consumed;
    }
    p += consumed;
  }
  destination[out] = '\0';
  return destination;
}

int CP_utf8LeadBytes(uint32_t lead, uint32_t* payload) {
  if (lead < 0x80) {
    *payload = lead;
    return 0;
  }
  if ((lead & 0xE0) == 0xC0) {
    *payload = lead & 0x1F;
    return 1;
  }
  if ((lead & 0xF0) == 0xE0) {
    *payload = lead & 0x0F;
    return 2;
  }
  if ((lead & 0xF8) == 0xF0) {
    *payload = lead & 0x07;
    return 3;
  }
  // Left over are the continuation bytes 0x80 to 0xBF and the bytes from 0xF8 up.
  return -1;
}

int STR_utf8EncodeBmp(char* destination, uint32_t codePoint) {
  char bytes[3];
  int n;
  if (codePoint == 0 || codePoint > 0xFFFF) {
    bytes[0] = '?';
    n = 1;
  } else if (codePoint < 0x80) {
    bytes[0] = static_cast<char>(codePoint);
    n = 1;
  } else if (codePoint < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (codePoint >> 6));
    bytes[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
    n = 2;
  } else {
    // U+20AC splits into 2, 0x02 and 0x2C, which gives the bytes E2 82 AC.
    bytes[0] = static_cast<char>(0xE0 | (codePoint >> 12));
    bytes[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
    n = 3;
  }
  if (destination != nullptr) {
    std::memcpy(destination, bytes, static_cast<size_t>(n));
    destination[n] = '\0';
  }
  return n;
}
