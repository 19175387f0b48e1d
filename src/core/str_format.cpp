// Printing one value with a printf-style format typed by a page author.
//
// The author's format is outside input: its conversion is parsed here and a fresh
// format is built from the parsed parts, so only conversions we read a matching value
// for ever reach printf (no %n, no %p, no pointer-sized or wide arguments), and widths
// and precisions are bounded by the output limit.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "core/str.h"
#include "core/str_internal.h"

using namespace str_detail;

namespace {

constexpr int kOutLimit = STR_FORMAT_OUT_SIZE - 1;
// Conversions longer than this (as written) are treated as literal text.
constexpr int kMaxConversionLength = 15;
// Width and precision digits saturate here; anything above kOutLimit is refused.
constexpr int kNumberCap = 100000;

struct FormatState {
  char spec[STR_SPEC_SIZE];
};
thread_local FormatState state;

struct Conversion {
  const char* start = nullptr;  // the '%'
  int length = 0;               // as written, '%' to conversion character
  char flag = 0;                // one of "-+ #0" or 0
  int width = -1;               // -1: none
  int precision = -1;           // -1: none ("%.f" is precision 0)
  char modifier[4] = {};        // "", "h", "hh", "l", "ll", "j", "z", "t", "L", "I64"
  char conversion = 0;          // as written
};

enum class ParseResult { ok, bad, star };

int readNumber(const char*& p) {
  int value = 0;
  while (isDigit(*p)) {
    value = value * 10 + (*p - '0');
    if (value > kNumberCap) value = kNumberCap;
    ++p;
  }
  return value;
}

// Parses the conversion whose '%' is at `start`. On ParseResult::bad, *bad points at
// the character that is not a conversion.
ParseResult parseAt(const char* start, Conversion& c, const char** bad) {
  c = Conversion{};
  c.start = start;
  const char* p = start + 1;
  if (*p && std::strchr("-+ #0", *p)) {
    c.flag = *p;
    while (*p == c.flag) ++p;
  }
  if (*p == '*') return ParseResult::star;
  if (isDigit(*p)) c.width = readNumber(p);
  if (*p == '.') {
    ++p;
    if (*p == '*') return ParseResult::star;
    c.precision = readNumber(p);
  }
  if ((p[0] == 'h' && p[1] == 'h') || (p[0] == 'l' && p[1] == 'l')) {
    c.modifier[0] = p[0];
    c.modifier[1] = p[1];
    p += 2;
  } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
    std::memcpy(c.modifier, "I64", 3);
    p += 3;
  } else if (*p && std::strchr("hljztL", *p)) {
    c.modifier[0] = *p++;
  }
  if (!*p || !std::strchr("diuoxXfFeEgGaAcspn", *p)) {
    *bad = p;
    return ParseResult::bad;
  }
  c.conversion = *p;
  c.length = static_cast<int>(p - start) + 1;
  return ParseResult::ok;
}

char normalised(char conversion) {
  if (std::strchr("FeEgGaA", conversion)) return 'f';
  if (std::strchr("uoxX", conversion)) return 'd';
  return conversion;
}

// Finds the first valid conversion; nullopt when there is none.
std::optional<Conversion> findValid(const char* format) {
  if (!format) return std::nullopt;
  const char* p = std::strchr(format, '%');
  while (p) {
    Conversion c;
    const char* bad = nullptr;
    ParseResult result = parseAt(p, c, &bad);
    if (result == ParseResult::ok) return c;
    if (result == ParseResult::star || *bad == '\0') return std::nullopt;
    // Go on at the next '%' behind the offending character; "%%" is a literal pair.
    const char* q = bad + 1;
    for (;;) {
      q = std::strchr(q, '%');
      if (!q || q[1] != '%') break;
      q += 2;
    }
    p = q;
  }
  return std::nullopt;
}

void writeSpec(const Conversion& c, char* spec) {
  char* s = spec;
  *s++ = '%';
  for (const char* m = c.modifier; *m; ++m) *s++ = *m;
  *s++ = normalised(c.conversion);
  *s = '\0';
}

// Output cursor over the 256-byte destination: never more than kOutLimit characters.
struct Output {
  char* out;
  int pos = 0;
  int room() const { return kOutLimit - pos; }
  void put(char c) {
    if (pos < kOutLimit) out[pos++] = c;
    out[pos] = '\0';
  }
  // snprintf into the room left; a cut result keeps what fits.
  template <typename... Args>
  void print(const char* format, Args... args) {
    int n = std::snprintf(out + pos, static_cast<size_t>(room()) + 1, format, args...);
    if (n > 0) pos += n < room() ? n : room();
    out[pos] = '\0';
  }
};

// Literal text: "%%" becomes '%', a lone '%' is dropped.
void copyLiteral(Output& o, const char* begin, const char* end) {
  for (const char* p = begin; p < end; ++p) {
    if (*p != '%') {
      o.put(*p);
    } else if (p + 1 < end && p[1] == '%') {
      o.put('%');
      ++p;
    }
  }
}

// Builds "%<flag><width>.<precision><length><conversion>" from parsed parts only.
std::string buildFormat(const Conversion& c, const char* flags, const char* length, char conversion) {
  std::string f = "%";
  if (c.flag && std::strchr(flags, c.flag)) f += c.flag;
  if (c.width >= 0) f += std::to_string(c.width);
  if (c.precision >= 0) f += "." + std::to_string(c.precision);
  f += length;
  f += conversion;
  return f;
}

std::optional<long long> readInteger(const char* text) {
  char* end = nullptr;
  long long value = std::strtoll(text, &end, 10);
  if (end == text) return std::nullopt;
  return value;
}

// UTF-8 of a code point of the basic plane; 0 and others become '?'.
int encodeBmp(long long codePoint, char* out) {
  if (codePoint <= 0 || codePoint > 0xFFFF) {
    out[0] = '?';
    out[1] = '\0';
    return 1;
  }
  int n = STR_utf8Encode(static_cast<uint32_t>(codePoint), out);
  out[n] = '\0';
  return n;
}

enum class Printed { done, readFailed, refused };

Printed printInteger(Output& o, const Conversion& c, const char* valueText) {
  enum class Width { i8, i16, i32, i64 } width;
  const std::string_view m = c.modifier;
  if (m.empty() || m == "l" || m == "z" || m == "t") {
    width = Width::i32;  // long is 32 bits in page formats
  } else if (m == "h") {
    width = Width::i16;
  } else if (m == "hh") {
    width = Width::i8;
  } else if (m == "ll" || m == "j" || m == "I64") {
    width = Width::i64;
  } else {
    return Printed::refused;
  }
  std::optional<long long> read = readInteger(valueText);
  if (!read) return Printed::readFailed;
  const bool isSigned = c.conversion == 'd' || c.conversion == 'i';
  const char* flags = isSigned || c.conversion == 'u' ? "-+ 0" : "-+ #0";
  long long v = *read;
  switch (width) {
    case Width::i8: {
      auto value = static_cast<int8_t>(v);
      std::string f = buildFormat(c, flags, "hh", c.conversion);
      if (isSigned) o.print(f.c_str(), static_cast<int>(value));
      else o.print(f.c_str(), static_cast<unsigned>(static_cast<uint8_t>(value)));
      break;
    }
    case Width::i16: {
      auto value = static_cast<int16_t>(v);
      std::string f = buildFormat(c, flags, "h", c.conversion);
      if (isSigned) o.print(f.c_str(), static_cast<int>(value));
      else o.print(f.c_str(), static_cast<unsigned>(static_cast<uint16_t>(value)));
      break;
    }
    case Width::i32: {
      auto value = static_cast<int32_t>(v);
      std::string f = buildFormat(c, flags, "", c.conversion);
      if (isSigned) o.print(f.c_str(), static_cast<int>(value));
      else o.print(f.c_str(), static_cast<unsigned>(value));
      break;
    }
    case Width::i64: {
      std::string f = buildFormat(c, flags, "ll", c.conversion);
      if (isSigned) o.print(f.c_str(), v);
      else o.print(f.c_str(), static_cast<unsigned long long>(v));
      break;
    }
  }
  return Printed::done;
}

Printed printFloating(Output& o, const Conversion& c, const char* valueText) {
  const std::string_view m = c.modifier;
  if (!m.empty() && m != "l" && m != "L") return Printed::refused;
  char* end = nullptr;
  // Without 'l' the value is read as float32, so such formats carry 7 significant digits.
  double value = m.empty() ? static_cast<double>(std::strtof(valueText, &end)) : std::strtod(valueText, &end);
  if (end == valueText) return Printed::readFailed;
  o.print(buildFormat(c, "-+ #0", "", c.conversion).c_str(), value);
  return Printed::done;
}

Printed printValue(Output& o, const Conversion& c, const char* valueText) {
  if (c.width > kOutLimit || c.precision > kOutLimit) return Printed::refused;
  switch (c.conversion) {
    case 'd': case 'i': case 'u': case 'o': case 'x': case 'X':
      return printInteger(o, c, valueText);
    case 'f': case 'F': case 'e': case 'E': case 'g': case 'G': case 'a': case 'A':
      return printFloating(o, c, valueText);
    case 's':
      o.print(buildFormat(c, "-", "", 's').c_str(), valueText);
      return Printed::done;
    case 'c': {
      std::optional<long long> read = readInteger(valueText);
      if (!read) return Printed::readFailed;
      char bytes[8];
      int n = encodeBmp(static_cast<int32_t>(*read), bytes);
      if (n > o.room()) return Printed::done;  // a character is never cut
      Conversion asText = c;
      asText.precision = -1;
      o.print(buildFormat(asText, "-", "", 's').c_str(), bytes);
      return Printed::done;
    }
    default:  // 'n', 'p': not a value conversion
      return Printed::refused;
  }
}

bool overlaps(const char* text, const char* buffer) {
  if (!text) return false;
  std::less_equal<const char*> le;
  const char* bufferEnd = buffer + STR_FORMAT_OUT_SIZE;
  return le(buffer, text + std::strlen(text)) && le(text, bufferEnd);
}

}  // namespace

char STR_findConversion(const char* format) {
  if (!format) return 0;
  static constexpr char kConversions[] = "aAcdeEfFgGinopsuxX";
  const char* p = std::strchr(format, '%');
  while (p) {
    const char* q = p + 1;
    for (;;) {
      if (*q && (std::strchr("hjlLz%", *q) || *q == '.')) {
        ++q;
      } else if (*q >= '1' && *q <= '9') {
        while (isDigit(*q)) ++q;
      } else {
        break;
      }
    }
    if (*q && std::strchr(kConversions, *q)) return *q;
    if (*q == 't' && q[1] == '%') return 't';
    if (!*q) return 0;
    // Every '%' skipped above ends at this same character, so go on behind it.
    p = std::strchr(q, '%');
  }
  return 0;
}

const char* STR_extractConversion(const char* format, char* spec, int* specLength) {
  if (specLength) *specLength = 0;
  if (spec) spec[0] = '\0';
  std::optional<Conversion> c = findValid(format);
  if (!c) return nullptr;
  if (specLength) *specLength = c->length;
  if (spec) writeSpec(*c, spec);
  return c->start;
}

const char* STR_formatValue(char* out, const char* format, const char* valueText) {
  if (!out) return nullptr;
  // Either text may live in the destination; work on copies then.
  std::string formatCopy, valueCopy;
  if (overlaps(format, out)) format = (formatCopy = format).c_str();
  if (overlaps(valueText, out)) valueText = (valueCopy = valueText).c_str();
  if (!valueText) valueText = "";
  Output o{out};
  out[0] = '\0';
  if (!format) return nullptr;

  const char* formatEnd = format + std::strlen(format);
  std::optional<Conversion> c = findValid(format);
  if (c) writeSpec(*c, state.spec);
  else state.spec[0] = '\0';
  if (!c || c->length > kMaxConversionLength) {
    copyLiteral(o, format, formatEnd);
    return nullptr;
  }
  copyLiteral(o, format, c->start);
  Printed printed = printValue(o, *c, valueText);
  copyLiteral(o, c->start + c->length, formatEnd);
  return printed == Printed::refused ? nullptr : state.spec;
}
