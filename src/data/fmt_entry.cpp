#include "data/fmt_entry.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <climits>
#include <cstring>
#include <ctime>
#include <limits>
#include <span>

#include "core/config_record.h"
#include "core/datetime.h"
#include "core/log.h"
#include "core/str.h"
#include "core/wnum_text.h"
#include "data/fmt_display.h"
#include "data/fmt_internal.h"
#include "data/tcr_table.h"
#include "platform/edit_request.h"

namespace {

constexpr int kLimitRing = 4;
constexpr const char* kMask = "********";

struct EntryState {
  int32_t shown = 1;
  bool masked = false;
  char limits[kLimitRing][FMT_LIMIT_TEXT_SIZE]{};
  int next = 0;
};
EntryState entryState;

bool startsNoCase(const char* prefix, const char* text) { return STR_startsWithNoCase(prefix, text) != 0; }
bool starts(const char* prefix, const char* text) { return STR_startsWith(prefix, text) != 0; }
bool startsAnyNoCase(const char* text, std::initializer_list<const char*> prefixes) {
  for (const char* prefix : prefixes)
    if (startsNoCase(prefix, text)) return true;
  return false;
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isBlankLimit(const char* limit) { return limit != nullptr && std::strcmp(limit, " ") == 0; }
const char* orEmpty(const char* text) { return text != nullptr ? text : ""; }

bool boxPending() { return FMT_hooks().messageBoxPending() != 0; }
int acceptUnlessPending() { return boxPending() ? 0 : 1; }

const char* translated(const char* key) {
  const char* text = FMT_hooks().translate(key);
  return text != nullptr ? text : key;
}

// A report the operator sees: the view manager opens the error box.
void markShown() {
  FMT_hooks().setMessageBoxPending(2);
  FMT_hooks().setCo("LV_ERRORTYPE", "1");
}

char* nextLimitBuffer() {
  char* buffer = entryState.limits[entryState.next];
  entryState.next = (entryState.next + 1) % kLimitRing;
  return buffer;
}

// Moves the point of a decimal text out: exactly n digits behind it, cut or filled
// with '0' (12.3 -> 1230, 12.345 -> 1234 with n = 2). Stays inside the text.
void shiftDecimals(char* text, int32_t n) {
  n = std::max(n, 0);
  const size_t room = FMT_TEXT_SIZE - 1;
  char* point = std::strchr(text, '.');
  size_t head, kept;
  if (point != nullptr) {
    head = static_cast<size_t>(point - text);
    size_t behind = std::strlen(point + 1);
    kept = std::min({behind, static_cast<size_t>(n), room - head});
    std::memmove(point, point + 1, kept);
  } else {
    head = std::strlen(text);
    kept = 0;
  }
  size_t total = std::min(head + static_cast<size_t>(n), room);
  std::memset(text + head + kept, '0', total - head - kept);
  text[total] = '\0';
}

// The row pattern of the integer and floating formats: read the text (unreadable:
// invalid entry), optionally print it back, compare with the limits that read.
template <typename T, typename Scan, typename Print>
int checkNumber(char* text, const char* minimum, const char* maximum, Scan scan, Print print) {
  T value;
  if (!scan(text, &value)) {
    FMT_reportInvalidEntry();
    return 0;
  }
  print(text, value);
  T low, high;
  const bool below = scan(minimum, &low) && value < low;
  const bool above = scan(maximum, &high) && value > high;
  if (below || above) FMT_reportOutOfRange(text, minimum, maximum);
  return acceptUnlessPending();
}

template <typename T>
void keepText(char*, T) {}

int checkInt32(char* text, const char* minimum, const char* maximum, bool printBack) {
  auto scan = [](const char* t, int32_t* v) { return WNUM_scanInt32(t, v) != 0; };
  if (printBack)
    return checkNumber<int32_t>(text, minimum, maximum, scan,
                                [](char* t, int32_t v) { WNUM_printInt32(t, FMT_TEXT_SIZE, v); });
  return checkNumber<int32_t>(text, minimum, maximum, scan, keepText<int32_t>);
}

int checkUInt32(char* text, const char* minimum, const char* maximum, bool printBack) {
  auto scan = [](const char* t, uint32_t* v) { return WNUM_scanUInt32(t, v) != 0; };
  if (printBack)
    return checkNumber<uint32_t>(text, minimum, maximum, scan,
                                 [](char* t, uint32_t v) { WNUM_printUInt32(t, FMT_TEXT_SIZE, v); });
  return checkNumber<uint32_t>(text, minimum, maximum, scan, keepText<uint32_t>);
}

int checkInt16(char* text, const char* minimum, const char* maximum) {
  return checkNumber<int16_t>(
      text, minimum, maximum, [](const char* t, int16_t* v) { return WNUM_scanInt16(t, v) != 0; },
      [](char* t, int16_t v) { WNUM_printInt32(t, FMT_TEXT_SIZE, v); });
}

int checkUInt16(char* text, const char* minimum, const char* maximum) {
  return checkNumber<uint16_t>(
      text, minimum, maximum, [](const char* t, uint16_t* v) { return WNUM_scanUInt16(t, v) != 0; },
      [](char* t, uint16_t v) { WNUM_printUInt32(t, FMT_TEXT_SIZE, v); });
}

int checkInt64(char* text, const char* minimum, const char* maximum) {
  return checkNumber<int64_t>(
      text, minimum, maximum, [](const char* t, int64_t* v) { return WNUM_scanInt64(t, v) != 0; },
      [](char* t, int64_t v) { WNUM_printInt64(t, FMT_TEXT_SIZE, v); });
}

int checkUInt64(char* text, const char* minimum, const char* maximum) {
  return checkNumber<uint64_t>(
      text, minimum, maximum, [](const char* t, uint64_t* v) { return WNUM_scanUInt64(t, v) != 0; },
      [](char* t, uint64_t v) { WNUM_printUInt64(t, FMT_TEXT_SIZE, v); });
}

// The text goes out as typed, so it must be a number and nothing else ("1.5x" would
// reach the controller as it is); the limits read as far as they are numbers.
int checkDouble(char* text, const char* minimum, const char* maximum) {
  const char* end = nullptr;
  double value;
  if (!WNUM_scanDouble(text, &value, &end) || end[std::strspn(end, " \t")] != '\0') {
    FMT_reportInvalidEntry();
    return 0;
  }
  return checkNumber<double>(
      text, minimum, maximum, [](const char* t, double* v) { return WNUM_scanDouble(t, v) != 0; },
      keepText<double>);
}

int checkString(char* text, const char* minimum, const char* maximum, bool twoByteElements) {
  const int32_t low = WNUM_atol(minimum);
  const int32_t high = WNUM_atol(maximum);
  if (low < 0 || high <= 0) return 1;
  const size_t length = std::strlen(text);
  const size_t count = twoByteElements ? (length + 1) / 2 : length;
  if (count < static_cast<size_t>(low)) {
    FMT_reportOutOfRange(text, minimum, maximum);
    return 0;
  }
  // Cut between letters: half a UTF-8 letter is a broken byte, no text of the operator's.
  if (count > static_cast<size_t>(high)) {
    text[EDIT_fitUtf8(text, twoByteElements ? 2 * high : high)] = '\0';
    // Said, not shown: the text may be a password.
    LOG_print(1, "Entry longer than its variable holds (%zu of at most %d characters): cut\n", count, high);
  }
  return acceptUnlessPending();
}

int parseDecimalRow(char* text, const char* format, const char* minimum, const char* maximum, int displayLimits) {
  const bool decimalPoint = startsNoCase("dec.", format);
  if (displayLimits && decimalPoint) {
    double value, low, high;
    if (!WNUM_scanDouble(text, &value)) {
      FMT_reportInvalidEntry();
      return 0;
    }
    const bool below = WNUM_scanDouble(minimum, &low) && value < low;
    const bool above = WNUM_scanDouble(maximum, &high) && value > high;
    if (below || above) FMT_reportOutOfRange(text, minimum, maximum);
    if (boxPending()) return 0;
  }
  int32_t decimals;
  if (decimalPoint && WNUM_scanInt32(format + 4, &decimals)) {
    shiftDecimals(text, decimals);
  } else if (startsNoCase("int2hex", format)) {
    const char* digits = (text[0] == 'h' || text[0] == 'H') && text[1] == ' ' ? text + 2 : text;
    uint32_t value;
    if (!WNUM_scanHex(digits, &value)) {
      FMT_reportInvalidEntry();
      return 0;
    }
    WNUM_printUInt32(text, FMT_TEXT_SIZE, value);
  }
  if (displayLimits) return 1;
  if (!startsNoCase("hex", format)) return checkInt32(text, minimum, maximum, false);
  return checkNumber<int32_t>(
      text, minimum, maximum,
      [](const char* t, int32_t* v) {
        uint32_t bits;
        if (!WNUM_scanHex(t, &bits)) return false;
        *v = static_cast<int32_t>(bits);
        return true;
      },
      keepText<int32_t>);
}

int checkCdsBoolean(char* text) {
  int16_t value;
  if (STR_equalNoCase(text, "true") || std::strcmp(text, "1") == 0) {
    value = 1;
  } else if (STR_equalNoCase(text, "false") || std::strcmp(text, "0") == 0) {
    value = 0;
  } else if (!WNUM_scanInt16(text, &value)) {
    FMT_reportInvalidEntry();
    return 0;
  }
  if (value < 0 || value > 1) FMT_reportOutOfRange(text, "0", "1");
  if (boxPending()) return 0;
  WNUM_printInt32(text, FMT_TEXT_SIZE, value);
  return 1;
}

// Single or double precision entries: clamped to the limits, sent as their bits.
template <typename T>
int checkBits(char* text, const char* minimum, const char* maximum) {
  T value, limit;
  auto scan = [](const char* t, T* v) {
    if constexpr (sizeof(T) == 4)
      return WNUM_scanFloat(t, v) != 0;
    else
      return WNUM_scanDouble(t, v) != 0;
  };
  if (!scan(text, &value)) {
    FMT_reportInvalidEntry();
    return 0;
  }
  if (scan(minimum, &limit) && value < limit) {
    FMT_reportOutOfRange(text, minimum, maximum);
    value = limit;
  } else if (scan(maximum, &limit) && value > limit) {
    FMT_reportOutOfRange(text, minimum, maximum);
    value = limit;
  }
  if (boxPending()) return 0;
  if constexpr (sizeof(T) == 4)
    WNUM_printInt32(text, FMT_TEXT_SIZE, std::bit_cast<int32_t>(value));
  else
    WNUM_printInt64(text, FMT_TEXT_SIZE, std::bit_cast<int64_t>(value));
  return 1;
}

int checkAddGain(char* text, const char* format, const char* minimum, const char* maximum) {
  double add = 0, gain = 1, value, low, high;
  FMT_readAddGain(format, &add, &gain);
  if (!WNUM_scanDouble(text, &value)) return 1;
  const bool below = WNUM_scanDouble(minimum, &low) && value < low;
  const bool above = WNUM_scanDouble(maximum, &high) && value > high;
  if (below || above) FMT_reportOutOfRange(text, minimum, maximum);
  if (boxPending()) return 0;
  // A gain of 0 would send "INF": the offset alone is undone then. The raw value as
  // every entry writes it: no digit lost, one the division left nearly whole whole.
  FMT_printRawEntry(text, FMT_TEXT_SIZE, FMT_unscaleEntry(value, add, gain));
  return 1;
}

// Time and date forms: digits at the positions of a pattern ('d' digit, 's' a
// separator from the set, every separator the same), copied in `order`.
bool matchForm(const char* text, const char* pattern, const char* separators, const char* order, char* out) {
  if (std::strlen(text) != std::strlen(pattern)) return false;
  char separator = 0;
  for (size_t i = 0; pattern[i] != '\0'; ++i) {
    if (pattern[i] == 'd') {
      if (!isDigit(text[i])) return false;
    } else {
      if (std::strchr(separators, text[i]) == nullptr || text[i] == '\0') return false;
      if (separator != 0 && text[i] != separator) return false;
      separator = text[i];
    }
  }
  // order: indexes into text, or '0' for a filled zero.
  size_t n = 0;
  for (const char* o = order; *o != '\0'; ++o) out[n++] = *o == 'z' ? '0' : text[*o - '0'];
  out[n] = '\0';
  return true;
}

struct Form {
  const char* pattern;
  const char* order;
};

int parseTimeRow(char* text, const char* minimum, const char* maximum, bool seconds) {
  static constexpr Form kHms[] = {{"ddsddsdd", "013467"}, {"dsddsdd", "z02356"}, {"sddsdd", "zz1245"}};
  static constexpr Form kHm[] = {{"ddsdd", "0134"}, {"dsdd", "z023"}, {"sdd", "zz12"}};
  const char* separators = seconds ? ":.- " : ":.- Hh";
  char digits[FMT_TEXT_SIZE];
  for (const Form& form : seconds ? std::span<const Form>(kHms) : std::span<const Form>(kHm)) {
    if (!matchForm(text, form.pattern, separators, form.order, digits)) continue;
    int result = seconds ? FMT_checkTimeHHMMSS(digits, minimum, maximum) : FMT_checkTimeHHMM(digits, minimum, maximum);
    if (result) STR_copy(text, digits, FMT_TEXT_SIZE);
    return result;
  }
  FMT_reportInvalidEntry();
  return 0;
}

bool zeroDateAllowed() {
  const char letter = FMT_hooks().serverLetter();
  return letter == 'e' || letter == 'u';
}

int parseDateRow(char* text, const char* minimum, const char* maximum, bool withYear) {
  if (zeroDateAllowed() && std::strcmp(text, "0") == 0 && minimum != nullptr && minimum[0] == ' ') return 1;
  static constexpr Form kDmy[] = {{"ddsddsdd", "673401"}, {"dsddsdd", "5623z0"}};
  static constexpr Form kDm[] = {{"ddsdd", "3401"}, {"dsdd", "23z0"}};
  char digits[8];
  for (const Form& form : withYear ? std::span<const Form>(kDmy) : std::span<const Form>(kDm)) {
    if (!matchForm(text, form.pattern, "./- ", form.order, digits)) continue;
    int result = withYear ? FMT_checkDateDDMMYY(digits, minimum, maximum) : FMT_checkDateDDMM(digits, minimum, maximum);
    if (result) STR_copy(text, digits, FMT_TEXT_SIZE);
    return result;
  }
  FMT_reportInvalidEntry();
  return 0;
}

// "%2u%2u[%2u]" of a time text into seconds (or minutes) since midnight.
bool readTime(const char* text, bool seconds, int32_t* value, bool* valid) {
  uint32_t part[3] = {0, 0, 0};
  const char* p = text;
  const int count = seconds ? 3 : 2;
  for (int i = 0; i < count; ++i) {
    if (!WNUM_scanUIntWidth(p, 2, &part[i], &p) || part[i] > 99) return false;
  }
  *valid = part[0] <= 23 && part[1] <= 59 && part[2] <= 59;
  *value = static_cast<int32_t>(seconds ? part[0] * 3600 + part[1] * 60 + part[2] : part[0] * 60 + part[1]);
  return true;
}

int checkTime(char* text, const char* minimum, const char* maximum, bool seconds) {
  const bool defaultRange = isBlankLimit(minimum) || isBlankLimit(maximum);
  int32_t value;
  bool valid;
  if (text == nullptr || !readTime(text, seconds, &value, &valid) || (defaultRange && !valid)) {
    if (defaultRange)
      FMT_reportOutOfDefaultRange();
    else
      FMT_reportInvalidEntry();
    return 0;
  }
  int32_t limit;
  bool limitValid;
  if (minimum != nullptr && readTime(minimum, seconds, &limit, &limitValid) && value < limit) {
    FMT_reportOutOfRange(text, minimum, maximum);
    value = limit;
  } else if (maximum != nullptr && readTime(maximum, seconds, &limit, &limitValid) && value > limit) {
    FMT_reportOutOfRange(text, minimum, maximum);
    value = limit;
  }
  if (seconds)
    std::snprintf(text, FMT_TEXT_SIZE, "%02d%02d%02d", value / 3600, value / 60 % 60, value % 60);
  else
    std::snprintf(text, FMT_TEXT_SIZE, "%02d%02d", value / 60, value % 60);
  return acceptUnlessPending();
}

int checkDate(const char* text, const char* minimum, const char* maximum, bool withYear) {
  if (text == nullptr) return 0;
  if (zeroDateAllowed() && std::strcmp(text, withYear ? "000000" : "0000") == 0) {
    if (minimum != nullptr && minimum[0] == ' ') return 1;
    FMT_reportInvalidEntry();
    return 0;
  }
  static constexpr int kMonthDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int32_t part[3] = {0, 0, 0};
  const char* p = text;
  const int count = withYear ? 3 : 2;
  bool readable = true;
  for (int i = 0; i < count && readable; ++i) readable = WNUM_scanIntWidth(p, 2, &part[i], &p) != 0;
  const int32_t month = part[count - 2];
  const int32_t day = part[count - 1];
  if (!readable || month < 1 || month > 12 || day < 1 || day > kMonthDays[month - 1]) {
    FMT_reportInvalidEntry();
    return 0;
  }
  const int32_t value = WNUM_atol(text);
  const int32_t low = WNUM_atol(minimum);
  const int32_t high = WNUM_atol(maximum);
  if ((low > 0 && value < low) || (high > 0 && value > high)) {
    FMT_reportOutOfRange(text, minimum, maximum);
    return 0;
  }
  return 1;
}

int parseMilliseconds(char* text, const char* format) {
  const int32_t layout = WNUM_atol(format + 5);
  char rest[FMT_TEXT_SIZE];
  STR_copy(rest, text, sizeof rest);
  int64_t milliseconds = 0;
  size_t length = std::strlen(rest);
  if (layout == 24) {
    if (length >= 2 && std::strcmp(rest + length - 2, "ms") == 0) {
      size_t digitsEnd = length - 2, start = digitsEnd;
      while (start > 0 && isDigit(rest[start - 1])) --start;
      if (start == digitsEnd || digitsEnd - start > 3) return 0;
      milliseconds = WNUM_atol(rest + start);
      if (milliseconds > 999) return 0;
      rest[start] = '\0';
    } else if (STR_isDigits(rest)) {
      WNUM_scanInt64(rest, &milliseconds);
      WNUM_printInt64(text, FMT_TEXT_SIZE, milliseconds);
      return acceptUnlessPending();
    }
  } else if (char* point = std::strrchr(rest, '.')) {
    if (std::strlen(point + 1) != 3 || !STR_isDigits(point + 1)) return 0;
    milliseconds = WNUM_atol(point + 1);
    *point = '\0';
  }
  std::tm tm{};
  tm.tm_mday = 1;
  if (!DT_parseTime(tm, rest, layout)) return 0;
  // Each part may be as large as a typed number gets: counted in 64 bits.
  const int64_t duration = ((static_cast<int64_t>(tm.tm_mday) - 1) * 86400 + int64_t{tm.tm_hour} * 3600 +
                            int64_t{tm.tm_min} * 60 + tm.tm_sec) *
                               1000 +
                           milliseconds;
  WNUM_printInt64(text, FMT_TEXT_SIZE, duration);
  return acceptUnlessPending();
}

int parseDate(char* text, const char* format) {
  std::tm tm{};
  tm.tm_mday = 1;
  if (!DT_parseDateTime(tm, text, WNUM_atol(format + 5))) return 1;
  WNUM_printInt64(text, FMT_TEXT_SIZE, DT_makeTime(tm));
  return acceptUnlessPending();
}

}  // namespace

void FMT_resetEntryState() { entryState = EntryState{}; }

void FMT_setEntryErrorDisplay(int32_t shown) { entryState.shown = shown; }
int32_t FMT_entryErrorDisplay() { return entryState.shown; }

int32_t FMT_setEntryMasked(int32_t masked) {
  const bool was = entryState.masked;
  entryState.masked = masked != 0;
  return was ? 1 : 0;
}

void FMT_reportOutOfRange(const char* value, const char* minimum, const char* maximum) {
  if (entryState.masked) value = kMask;
  if (entryState.shown) {
    LOG_error(LOG_ERROR_CODE_NONE, "%s", translated("Value is out of range!"));
    char line[3 * FMT_TEXT_SIZE + 16];
    std::snprintf(line, sizeof line, "\n %s\n (%s .. %s)\n", orEmpty(value), orEmpty(minimum), orEmpty(maximum));
    LOG_appendErrorText(line);
    markShown();
  } else if (cfg.debug_level >= 2) {
    LOG_print(1, "Value (%s) is out of range", orEmpty(value));
    LOG_print(0, " [%s .", orEmpty(minimum));
    LOG_print(0, ". %s]\n", orEmpty(maximum));
  }
}

void FMT_reportOutOfDefaultRange() {
  if (entryState.shown) {
    LOG_error(LOG_ERROR_CODE_NONE, "%s\n", translated("Value is out of default range!"));
    markShown();
  } else {
    LOG_print(1, "Value is out of default range!\n");
  }
}

void FMT_reportInvalidEntry() {
  if (entryState.shown) {
    LOG_error(LOG_ERROR_CODE_NONE, "%s\n", translated("Invalid entry!"));
    markShown();
  } else {
    LOG_print(1, "Invalid entry !\n");
  }
}

int FMT_checkNumberEntry(const char* text, const char* minimum, const char* maximum) {
  double value, limit;
  const char* end = nullptr;
  if (text == nullptr || !WNUM_scanDouble(text, &value, &end) || !std::isfinite(value)) {
    FMT_reportInvalidEntry();
    return 0;
  }
  while (*end == ' ' || *end == '\t') ++end;
  if (*end != '\0') {
    FMT_reportInvalidEntry();
    return 0;
  }
  if ((WNUM_scanDouble(minimum, &limit) && value < limit) || (WNUM_scanDouble(maximum, &limit) && value > limit)) {
    FMT_reportOutOfRange(text, orEmpty(minimum), orEmpty(maximum));
    return 0;
  }
  return acceptUnlessPending();
}

int FMT_checkTimeHHMM(char* text, const char* minimum, const char* maximum) {
  return checkTime(text, minimum, maximum, false);
}

int FMT_checkTimeHHMMSS(char* text, const char* minimum, const char* maximum) {
  return checkTime(text, minimum, maximum, true);
}

int FMT_checkDateDDMMYY(const char* text, const char* minimum, const char* maximum) {
  return checkDate(text, minimum, maximum, true);
}

int FMT_checkDateDDMM(const char* text, const char* minimum, const char* maximum) {
  return checkDate(text, minimum, maximum, false);
}

const char* FMT_limitToRaw(const char* limit, const char* format, int hexadecimal) {
  if (limit == nullptr || format == nullptr) return limit;
  if (startsNoCase("dec.", format)) {
    int32_t decimals;
    if (!WNUM_scanInt32(format + 4, &decimals) || decimals < 1 || decimals > 9) return limit;
    errno = 0;
    const double value = STR_toDouble(limit);
    if (errno != 0) return limit;
    char* out = nextLimitBuffer();
    WNUM_printInt32(out, FMT_LIMIT_TEXT_SIZE, FMT_truncInt32(FMT_truncDecimal(value * std::pow(10.0, decimals), 1e-9)));
    return out;
  }
  if (hexadecimal && (startsNoCase("int2hex", format) || startsNoCase("hex", format))) {
    const char* p = limit;
    while (*p != '\0' && !std::isxdigit(static_cast<unsigned char>(*p))) ++p;
    uint32_t value;
    if (!WNUM_scanHex(p, &value)) return limit;
    char* out = nextLimitBuffer();
    WNUM_printInt32(out, FMT_LIMIT_TEXT_SIZE, static_cast<int32_t>(value));
    return out;
  }
  return limit;
}

namespace {

// The rounding a sum or a quotient of doubles can carry: a few units in the last place
// of the magnitudes that went into it.
constexpr double kRounding = 4 * std::numeric_limits<double>::epsilon();

// The value as a REAL (float) holds it, when it holds it at all: beyond its range (or
// a value its float rounds to 0) the double goes out and the variable refuses it.
bool heldAsFloat(double value) {
  const auto single = static_cast<float>(value);
  return std::isfinite(single) && (single != 0 || value == 0);
}

}  // namespace

double FMT_unscaleEntry(double shown, double offset, double gain) {
  const double raw = gain != 0 ? (shown - offset) / gain : shown - offset;
  const double scale = gain != 0 ? std::fabs(gain) : 1.0;
  return WNUM_shortestWithin(raw, kRounding * ((std::fabs(shown) + std::fabs(offset)) / scale + std::fabs(raw)));
}

double FMT_scaleRaw(double raw, double gain, double offset) {
  const double shown = raw * gain + offset;
  return WNUM_shortestWithin(shown, kRounding * (std::fabs(raw * gain) + std::fabs(offset) + std::fabs(shown)));
}

void FMT_printRawEntry(char* out, size_t size, double value) {
  WNUM_printShortest(out, static_cast<int>(std::min<size_t>(size, INT32_MAX)), value);
}

void FMT_formatRawByType(const char* format, char* out, double value) {
  if (out == nullptr) return;
  // Without a type the number is written as an operator's entry is: no digit lost,
  // a whole number without an exponent.
  if (format == nullptr) {
    WNUM_printShortest(out, FMT_TEXT_SIZE, value);
    return;
  }
  // A REAL or LREAL gets the shortest text that reads back as the number it holds;
  // the forms with an exponent keep it.
  const bool single = startsAnyNoCase(format, {"float", "M_REAL", "MRL2DEC"}) && heldAsFloat(value);
  if (starts("METRIC", format) || starts("M_LREAL_M", format) || starts("M_REAL_M", format)) {
    WNUM_printShortestE(out, FMT_TEXT_SIZE, value, starts("M_REAL_M", format) && heldAsFloat(value));
    return;
  }
  if (single) {
    WNUM_printShortestFloat(out, FMT_TEXT_SIZE, static_cast<float>(value));
    return;
  }
  if (startsAnyNoCase(format, {"float", "double", "M_REAL", "M_LREAL", "MRL2DEC", "MLRL2DEC", "flt2dec"})) {
    WNUM_printShortest(out, FMT_TEXT_SIZE, value);
    return;
  }
  if (startsAnyNoCase(format, {"int", "hex", "M_DINT"})) {
    WNUM_printInt32(out, FMT_TEXT_SIZE, FMT_truncInt32(value));
  } else if (startsAnyNoCase(format, {"short", "M_INT", "bool"})) {
    WNUM_printInt32(out, FMT_TEXT_SIZE, static_cast<int16_t>(static_cast<uint16_t>(FMT_truncInt32(value))));
  } else if (startsAnyNoCase(format, {"unsignedint", "UDINT", "DWORD"})) {
    const bool inRange = value > -9.2e18 && value < 9.2e18;
    WNUM_printUInt32(out, FMT_TEXT_SIZE, inRange ? static_cast<uint32_t>(static_cast<int64_t>(value)) : 0u);
  } else if (startsNoCase("long", format)) {
    const bool inRange = value >= -9.2233720368547758e18 && value < 9.2233720368547758e18;
    WNUM_printInt64(out, FMT_TEXT_SIZE, inRange ? static_cast<int64_t>(value) : INT64_MIN);
  } else if (startsNoCase("unsignedlong", format)) {
    uint64_t bits = 0x8000000000000000u;
    if (value >= 0 && value < 1.8446744073709552e19)
      bits = static_cast<uint64_t>(value);
    else if (value < 0 && value >= -9.2233720368547758e18)
      bits = static_cast<uint64_t>(static_cast<int64_t>(value));
    WNUM_printUInt64(out, FMT_TEXT_SIZE, bits);
  } else {
    WNUM_printShortest(out, FMT_TEXT_SIZE, value);
  }
  FMT_formatValue(format, out);
}

int FMT_parseEntry(char* text, const char* format, const char* minimum, const char* maximum, int displayLimits) {
  if (text == nullptr || format == nullptr || format[0] == ' ' || format[0] == ';' || format[0] == '\0') return 1;
  if (startsNoCase("string", format)) return checkString(text, minimum, maximum, false);
  if (starts("MW_String", format)) return checkString(text, minimum, maximum, true);
  if (startsAnyNoCase(format, {"dec", "hex", "int2hex"}))
    return parseDecimalRow(text, format, minimum, maximum, displayLimits);
  if (startsAnyNoCase(format, {"int", "M_DINT"})) return checkInt32(text, minimum, maximum, true);
  if (startsAnyNoCase(format, {"unsignedint", "UDINT", "DWORD"})) return checkUInt32(text, minimum, maximum, true);
  if (startsNoCase("long", format)) return checkInt64(text, minimum, maximum);
  if (startsNoCase("unsignedlong", format)) return checkUInt64(text, minimum, maximum);
  if (startsNoCase("boolean", format)) {
    if (STR_equalNoCase(text, "false"))
      STR_copy(text, "0", FMT_TEXT_SIZE);
    else if (STR_equalNoCase(text, "true"))
      STR_copy(text, "1", FMT_TEXT_SIZE);
    return checkInt16(text, minimum, maximum);
  }
  if (startsAnyNoCase(format, {"short", "M_INT", "bool"})) return checkInt16(text, minimum, maximum);
  if (startsNoCase("cds_boolean", format)) return checkCdsBoolean(text);
  if (startsAnyNoCase(format, {"unsignedshort", "UINT", "WORD"})) return checkUInt16(text, minimum, maximum);
  if (startsNoCase("byte", format)) return checkInt32(text, minimum, maximum, false);
  if (startsNoCase("unsignedbyte", format)) return checkUInt32(text, minimum, maximum, false);
  if (startsAnyNoCase(format, {"float", "double", "flt2dec"}) || starts("METRIC", format) || starts("NDIGIT", format))
    return checkDouble(text, minimum, maximum);
  if (startsNoCase("HH:MM:SS", format)) return parseTimeRow(text, minimum, maximum, true);
  if (startsNoCase("HH:MM", format)) return parseTimeRow(text, minimum, maximum, false);
  if (startsNoCase("DD.MM.YY", format)) return parseDateRow(text, minimum, maximum, true);
  if (startsNoCase("DD.MM", format)) return parseDateRow(text, minimum, maximum, false);
  if (startsAnyNoCase(format, {"M_REAL", "MRL2DEC"})) return checkBits<float>(text, minimum, maximum);
  if (startsAnyNoCase(format, {"M_LREAL", "MLRL2DEC"})) return checkBits<double>(text, minimum, maximum);
  if (starts("ADD", format) || starts("GAIN", format)) return checkAddGain(text, format, minimum, maximum);
  if (starts("time_", format)) return parseMilliseconds(text, format);
  if (starts("date_", format)) return parseDate(text, format);
  return 1;
}

int FMT_checkAndConvertEntry(const char* name, char* text, int32_t* accept) {
  const TcrEntry* entry = TCR_findForName(name);
  if (entry == nullptr || entry->fields == nullptr || text == nullptr) return 0;
  const char* format = TCR_fieldPtr(entry, 2);
  int32_t ignored = 1;
  if (accept == nullptr) accept = &ignored;
  if (TCR_version() >= 4) {
    char lowText[TCR_FIELD_SIZE] = "", highText[TCR_FIELD_SIZE] = "";
    STR_copy(lowText, TCR_field(entry, TCR_typedField(7)), sizeof lowText);
    STR_copy(highText, TCR_field(entry, TCR_typedField(8)), sizeof highText);
    double low, high, value;
    const bool hasLow = WNUM_scanDouble(lowText, &low) != 0;
    const bool hasHigh = WNUM_scanDouble(highText, &high) != 0;
    if (hasLow || hasHigh) {
      const char* raw = FMT_limitToRaw(text, format, 1);
      if (!WNUM_scanDouble(raw, &value)) {
        *accept = 0;
        FMT_reportInvalidEntry();
        return 1;
      }
      if ((hasLow && value < low) || (hasHigh && value > high)) {
        *accept = 0;
        FMT_reportOutOfRange(raw, lowText, highText);
        return 1;
      }
    }
    double gain, offset;
    if (TCR_scaling(entry, &gain, &offset) && WNUM_scanDouble(FMT_limitToRaw(text, format, 1), &value)) {
      FMT_formatRawByType(format, text, FMT_unscaleEntry(value, offset, gain));
    }
  }
  if (format == nullptr) return 1;

  // Fields 0 and 1 are the limits; a missing one counts as blank (default range).
  char fields[TCR_FIELD_SIZE];
  STR_copy(fields, entry->fields, sizeof fields);
  char limits[2][TCR_FIELD_SIZE] = {" ", " "};
  char* piece = fields;
  for (int i = 0; i < 2; ++i) {
    while (*piece == ';') ++piece;
    if (*piece == '\0') break;
    char* end = std::strchr(piece, ';');
    if (end != nullptr) *end = '\0';
    STR_copy(limits[i], piece, TCR_FIELD_SIZE);
    if (end == nullptr) break;
    piece = end + 1;
  }
  static constexpr const char* kKeypadLimits[2] = {"_KEYPAD_MIN", "_KEYPAD_MAX"};
  for (int i = 0; i < 2; ++i) {
    if (!STR_startsWith("@PPO_", limits[i])) continue;
    // A limit no reply carried ("Not available") would read as no limit at all.
    if (const char* limit = TCR_limitWithoutValue(limits[i]); limit != nullptr) {
      LOG_print(1, "Entry for \"%s\" not written: its limit PPO \"%s\" holds no value the controller gave\n",
                LOG_excerpt(name).c_str(), LOG_excerpt(limit).c_str());
      *accept = 0;
      return 1;
    }
    const char* value = TCR_limitValue(limits[i]);
    if (value == nullptr || value[0] == '\0') value = FMT_limitToRaw(FMT_hooks().coValue(kKeypadLimits[i]), format, 0);
    STR_copy(limits[i], orEmpty(value), TCR_FIELD_SIZE);
  }
  *accept = FMT_parseEntry(text, format, limits[0], limits[1], 0);
  return 1;
}

void FMT_installEntryTexts() {
  struct Translation {
    const char* key;
    const char* text[4];  // fr, de, es, it
  };
  static constexpr Translation kTexts[] = {
      {"File not found:", {"Fichier non trouvé:", "Datei nicht gefunden:", "Archivo no encontrado:", "File non trovato:"}},
      {"Invalid entry!",
       {"Entrée non valide !", "Ungültiger Eintrag!", "¡Entrada no válida!", "Immissione non valida!"}},
      {"Value is out of range!",
       {"La valeur est en dehors des limites établies !", "Der Wert liegt außerhalb der gültigen Grenzen!",
        "¡El valor está fuera de los límites vigentes!", "Valore fuori campo!"}},
      {"Value is out of default range!",
       {"La valeur est en dehors des limites standard établies !",
        "Der Wert liegt außerhalb der gültigen Standard-Grenzen!",
        "¡El valor está fuera de los límites estándar vigentes!", "Valore fuori dal campo predefinito!"}},
  };
  static constexpr const char* kSymbols[4] = {"fr", "de", "es", "it"};
  const FmtHooks& hooks = FMT_hooks();
  const char* symbol = hooks.languageText("LANG_SYMB");
  if (symbol == nullptr) return;
  int language = -1;
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(symbol, kSymbols[i]) == 0) language = i;
  if (language < 0) return;
  for (const Translation& t : kTexts) {
    if (language >= 2)
      hooks.languageAddIfAbsent(t.key, t.text[language]);
    else if (hooks.languageText(t.key) == nullptr)
      hooks.languageAdd(t.key, t.text[language]);
  }
}
