#include "data/fmt_entry.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cerrno>
#include <cctype>
#include <cmath>
#include <climits>
#include <cstring>
#include <ctime>
#include <limits>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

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

// ---- an entry's number, read whole by its type ----

// A number as the operator typed it: digits x 10^exponent, the digits without
// leading or trailing zeros (none for zero).
struct TypedNumber {
  bool negative = false;
  std::string digits;
  int64_t exponent = 0;
};

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The whole text, blanks around it aside: an optional sign, digits with at most one
// decimal point, an optional exponent. A decimal comma (what a German or French
// keyboard types) is the point. Nothing else: no "0x", "inf" or "nan", nothing behind.
bool readTyped(const char* text, TypedNumber* out) {
  if (text == nullptr) return false;
  const char* p = text;
  while (isBlank(*p)) ++p;
  TypedNumber n;
  if (*p == '+' || *p == '-') n.negative = *p++ == '-';
  std::string digits;
  int64_t fraction = 0;
  for (; isDigit(*p); ++p) digits += *p;
  if (*p == '.' || *p == ',') {
    for (++p; isDigit(*p); ++p, ++fraction) digits += *p;
  }
  if (digits.empty()) return false;
  int64_t exponent = 0;
  if (*p == 'e' || *p == 'E') {
    ++p;
    bool minus = false;
    if (*p == '+' || *p == '-') minus = *p++ == '-';
    if (!isDigit(*p)) return false;
    // Far beyond any type: held there, so that it cannot count round.
    for (; isDigit(*p); ++p) exponent = std::min<int64_t>(exponent * 10 + (*p - '0'), 1000000);
    if (minus) exponent = -exponent;
  }
  while (isBlank(*p)) ++p;
  if (*p != '\0') return false;
  const size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    n.negative = false;  // -0 is 0
  } else {
    const size_t last = digits.find_last_not_of('0');
    n.digits = digits.substr(first, last - first + 1);
    n.exponent = exponent - fraction + static_cast<int64_t>(digits.size() - 1 - last);
  }
  *out = n;
  return true;
}

// The number as the integer type T holds it. `truncate` cuts a fraction (the decimal
// formats cut what lies beyond their decimals); otherwise a fraction is no number of T.
template <typename T>
EntryRead readWhole(const TypedNumber& n, bool truncate, T* value) {
  uint64_t magnitude = 0;
  const int64_t whole = static_cast<int64_t>(n.digits.size()) + n.exponent;  // digits before the point
  if (n.exponent < 0 && !truncate) return EntryRead::NotNumber;
  if (whole > 20) return EntryRead::OutOfType;
  for (int64_t i = 0; i < whole; ++i) {
    const auto digit = static_cast<uint64_t>(i < static_cast<int64_t>(n.digits.size()) ? n.digits[i] - '0' : 0);
    if (magnitude > (UINT64_MAX - digit) / 10) return EntryRead::OutOfType;
    magnitude = magnitude * 10 + digit;
  }
  if (n.negative && magnitude != 0) {
    if constexpr (std::is_unsigned_v<T>) {
      return EntryRead::OutOfType;
    } else {
      if (magnitude - 1 > static_cast<uint64_t>(std::numeric_limits<T>::max())) return EntryRead::OutOfType;
      *value = static_cast<T>(-static_cast<int64_t>(magnitude - 1) - 1);
    }
  } else {
    if (magnitude > static_cast<uint64_t>(std::numeric_limits<T>::max())) return EntryRead::OutOfType;
    *value = static_cast<T>(magnitude);
  }
  return EntryRead::Number;
}

// The number as a double; beyond its range either way (1E400, 1E-400) it is none.
EntryRead readReal(const TypedNumber& n, double* value) {
  if (n.digits.empty()) {
    *value = 0;
    return EntryRead::Number;
  }
  const std::string text = n.digits + "e" + std::to_string(n.exponent);
  double magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error == std::errc::result_out_of_range || !std::isfinite(magnitude) || magnitude == 0)
    return EntryRead::OutOfType;
  if (error != std::errc() || end != text.data() + text.size()) return EntryRead::NotNumber;
  *value = n.negative ? -magnitude : magnitude;
  return EntryRead::Number;
}

// The value as a REAL (float) holds it, when it holds it at all: beyond its range (or
// a value its float rounds to 0) the double goes out and the variable refuses it.
bool heldAsFloat(double value) {
  const auto single = static_cast<float>(value);
  return std::isfinite(single) && (single != 0 || value == 0);
}

EntryRead readFloat(const TypedNumber& n, double* value) {
  const EntryRead read = readReal(n, value);
  return read == EntryRead::Number && !heldAsFloat(*value) ? EntryRead::OutOfType : read;
}

// A hexadecimal entry: the whole text, blanks around it aside, of at most 32 bits.
// `prefixed` (a field shown as "H 4D2") also takes that "H" or a "0x" in front.
EntryRead readHex(const char* text, bool prefixed, uint32_t* value) {
  if (text == nullptr) return EntryRead::NotNumber;
  const char* p = text;
  while (isBlank(*p)) ++p;
  if (prefixed && (*p == 'h' || *p == 'H')) {
    for (++p; isBlank(*p);) ++p;
  } else if (prefixed && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
  }
  const char* digits = p;
  while (std::isxdigit(static_cast<unsigned char>(*p))) ++p;
  const char* end = p;
  while (isBlank(*p)) ++p;
  if (digits == end || *p != '\0') return EntryRead::NotNumber;
  while (digits + 1 < end && *digits == '0') ++digits;
  if (end - digits > 8) return EntryRead::OutOfType;
  uint32_t bits = 0;
  WNUM_scanHex(std::string(digits, end).c_str(), &bits);
  *value = bits;
  return EntryRead::Number;
}

// A limit reads as far as it is a number (page data and symbol files write it); a
// blank or a word is no limit.
bool readLimit(const char* limit, long double* value) {
  double read;
  if (limit == nullptr || !WNUM_scanDouble(limit, &read)) return false;
  *value = read;
  return true;
}

bool outOfLimits(long double value, const char* minimum, const char* maximum) {
  long double limit;
  return (readLimit(minimum, &limit) && value < limit) || (readLimit(maximum, &limit) && value > limit);
}

// An entry that is no number of its type is refused with the report of an invalid
// entry; one beyond the type's range with the out-of-range report, naming the type's
// bounds where no narrower limit was given.
template <typename T>
int refuse(EntryRead read, const char* text, const char* minimum, const char* maximum) {
  if (read != EntryRead::OutOfType || !std::is_integral_v<T>) {
    FMT_reportInvalidEntry();
    return 0;
  }
  long double limit;
  const long double low = static_cast<long double>(std::numeric_limits<T>::min());
  const long double high = static_cast<long double>(std::numeric_limits<T>::max());
  const std::string lowText =
      readLimit(minimum, &limit) && limit >= low ? orEmpty(minimum) : std::to_string(std::numeric_limits<T>::min());
  const std::string highText =
      readLimit(maximum, &limit) && limit <= high ? orEmpty(maximum) : std::to_string(std::numeric_limits<T>::max());
  FMT_reportOutOfRange(text, lowText.c_str(), highText.c_str());
  return 0;
}

int refuseOutOfLimits(const char* text, const char* minimum, const char* maximum) {
  FMT_reportOutOfRange(text, minimum, maximum);
  return 0;
}

template <typename T>
void printWhole(char* text, T value) {
  if constexpr (std::is_signed_v<T>)
    WNUM_printInt64(text, FMT_TEXT_SIZE, value);
  else
    WNUM_printUInt64(text, FMT_TEXT_SIZE, value);
}

// An integer type's row: the whole number the type holds, within the limits given,
// printed back as its digits.
template <typename T>
int checkWhole(char* text, const char* minimum, const char* maximum) {
  TypedNumber typed;
  T value{};
  const EntryRead read = readTyped(text, &typed) ? readWhole(typed, false, &value) : EntryRead::NotNumber;
  if (read != EntryRead::Number) return refuse<T>(read, text, minimum, maximum);
  if (outOfLimits(static_cast<long double>(value), minimum, maximum))
    return refuseOutOfLimits(text, minimum, maximum);
  printWhole(text, value);
  return acceptUnlessPending();
}

// The number's text as it goes out: no blanks around it, a point for a comma.
void normaliseTyped(char* text) {
  const char* start = text;
  while (isBlank(*start)) ++start;
  size_t length = std::strlen(start);
  while (length > 0 && isBlank(start[length - 1])) --length;
  std::memmove(text, start, length);
  text[length] = '\0';
  if (char* comma = std::strchr(text, ','); comma != nullptr) *comma = '.';
}

// A REAL (`single`) or LREAL row: the text goes out as typed, so it must be a finite
// number the type holds and nothing else.
int checkReal(char* text, const char* minimum, const char* maximum, bool single) {
  TypedNumber typed;
  double value = 0;
  const EntryRead read =
      !readTyped(text, &typed) ? EntryRead::NotNumber : single ? readFloat(typed, &value) : readReal(typed, &value);
  if (read != EntryRead::Number) return refuse<double>(read, text, minimum, maximum);
  if (outOfLimits(value, minimum, maximum)) return refuseOutOfLimits(text, minimum, maximum);
  normaliseTyped(text);
  return acceptUnlessPending();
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

// A hexadecimal limit: display texts show "H 3E8", raw ones the digits alone.
bool readHexLimit(const char* limit, int32_t* value) {
  if (limit == nullptr) return false;
  const char* p = limit;
  while (*p != '\0' && !std::isxdigit(static_cast<unsigned char>(*p))) ++p;
  uint32_t bits;
  if (!WNUM_scanHex(p, &bits)) return false;
  *value = static_cast<int32_t>(bits);
  return true;
}

// "hex" (the controller's text is hexadecimal digits) and "int2hex" (shown as
// "H 4D2", written as the 32-bit integer): limits in hexadecimal where they are in
// the field's units, compared as 32-bit integers.
int checkHex(char* text, const char* minimum, const char* maximum, int displayLimits, bool toInteger) {
  uint32_t bits = 0;
  const EntryRead read = readHex(text, toInteger, &bits);
  if (read != EntryRead::Number) return refuse<uint32_t>(read, text, minimum, maximum);
  const auto value = static_cast<int32_t>(bits);
  int32_t low, high;
  bool below, above;
  if (toInteger && !displayLimits) {
    long double limit;
    below = readLimit(minimum, &limit) && value < limit;
    above = readLimit(maximum, &limit) && value > limit;
  } else {
    below = readHexLimit(minimum, &low) && value < low;
    above = readHexLimit(maximum, &high) && value > high;
  }
  if (below || above) return refuseOutOfLimits(text, minimum, maximum);
  if (toInteger)
    WNUM_printInt32(text, FMT_TEXT_SIZE, value);
  else
    normaliseTyped(text);
  return displayLimits ? 1 : acceptUnlessPending();
}

int parseDecimalRow(char* text, const char* format, const char* minimum, const char* maximum, int displayLimits) {
  if (startsNoCase("int2hex", format) || startsNoCase("hex", format))
    return checkHex(text, minimum, maximum, displayLimits, startsNoCase("int2hex", format));
  TypedNumber typed;
  if (!readTyped(text, &typed)) return refuse<int32_t>(EntryRead::NotNumber, text, minimum, maximum);
  int32_t decimals = 0;
  const bool shifted = startsNoCase("dec.", format) && WNUM_scanInt32(format + 4, &decimals);
  if (displayLimits && startsNoCase("dec.", format)) {
    double shown = 0;
    const EntryRead read = readReal(typed, &shown);
    if (read != EntryRead::Number) return refuse<double>(read, text, minimum, maximum);
    if (outOfLimits(shown, minimum, maximum)) return refuseOutOfLimits(text, minimum, maximum);
    if (boxPending()) return 0;
  }
  // "dec.N" sends the number in units of its last decimal, cutting what lies beyond.
  if (shifted) typed.exponent += std::clamp(decimals, 0, 1000);
  int32_t raw = 0;
  const EntryRead read = readWhole(typed, shifted, &raw);
  if (read != EntryRead::Number) return refuse<int32_t>(read, text, minimum, maximum);
  if (!displayLimits && outOfLimits(raw, minimum, maximum)) return refuseOutOfLimits(text, minimum, maximum);
  WNUM_printInt32(text, FMT_TEXT_SIZE, raw);
  return displayLimits ? 1 : acceptUnlessPending();
}

int checkCdsBoolean(char* text) {
  int16_t value = 0;
  TypedNumber typed;
  if (STR_equalNoCase(text, "true")) {
    value = 1;
  } else if (STR_equalNoCase(text, "false")) {
    value = 0;
  } else if (!readTyped(text, &typed) || readWhole(typed, false, &value) != EntryRead::Number) {
    FMT_reportInvalidEntry();
    return 0;
  }
  if (value < 0 || value > 1) return refuseOutOfLimits(text, "0", "1");
  if (boxPending()) return 0;
  WNUM_printInt32(text, FMT_TEXT_SIZE, value);
  return 1;
}

// Single or double precision entries: clamped to the limits, sent as their bits.
template <typename T>
int checkBits(char* text, const char* minimum, const char* maximum) {
  TypedNumber typed;
  double read = 0;
  const EntryRead result = !readTyped(text, &typed)  ? EntryRead::NotNumber
                           : sizeof(T) == 4          ? readFloat(typed, &read)
                                                     : readReal(typed, &read);
  if (result != EntryRead::Number) return refuse<T>(result, text, minimum, maximum);
  T value = static_cast<T>(read), limit;
  auto scan = [](const char* t, T* v) {
    if constexpr (sizeof(T) == 4)
      return WNUM_scanFloat(t, v) != 0;
    else
      return WNUM_scanDouble(t, v) != 0;
  };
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
  double add = 0, gain = 1, value = 0;
  FMT_readAddGain(format, &add, &gain);
  TypedNumber typed;
  const EntryRead read = readTyped(text, &typed) ? readReal(typed, &value) : EntryRead::NotNumber;
  if (read != EntryRead::Number) return refuse<double>(read, text, minimum, maximum);
  if (outOfLimits(value, minimum, maximum)) return refuseOutOfLimits(text, minimum, maximum);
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

// A duration that does not read is refused with the report, as every entry is.
int refuseDuration() {
  FMT_reportInvalidEntry();
  return 0;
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
      if (start == digitsEnd || digitsEnd - start > 3) return refuseDuration();
      milliseconds = WNUM_atol(rest + start);
      if (milliseconds > 999) return refuseDuration();
      rest[start] = '\0';
    } else if (STR_isDigits(rest)) {
      WNUM_scanInt64(rest, &milliseconds);
      WNUM_printInt64(text, FMT_TEXT_SIZE, milliseconds);
      return acceptUnlessPending();
    }
  } else if (char* point = std::strrchr(rest, '.')) {
    if (std::strlen(point + 1) != 3 || !STR_isDigits(point + 1)) return refuseDuration();
    milliseconds = WNUM_atol(point + 1);
    *point = '\0';
  }
  std::tm tm{};
  tm.tm_mday = 1;
  if (!DT_parseTime(tm, rest, layout)) return refuseDuration();
  // Each part may be as large as a typed number gets: counted in 64 bits.
  const int64_t duration = ((static_cast<int64_t>(tm.tm_mday) - 1) * 86400 + int64_t{tm.tm_hour} * 3600 +
                            int64_t{tm.tm_min} * 60 + tm.tm_sec) *
                               1000 +
                           milliseconds;
  WNUM_printInt64(text, FMT_TEXT_SIZE, duration);
  return acceptUnlessPending();
}

// The numbers and the words of a text, in order (separators and blanks aside): "24.12.2026
// 9:05:00 pm" reads 24 12 2026 9 5 0 and PM.
struct TextReading {
  std::vector<int64_t> numbers;
  std::string words;
};
TextReading readingOf(const char* text) {
  TextReading r;
  for (const char* p = text; *p != '\0';) {
    if (isDigit(*p)) {
      int64_t n = 0;
      for (; isDigit(*p); ++p) n = std::min<int64_t>(n * 10 + (*p - '0'), INT32_MAX);
      r.numbers.push_back(n);
    } else {
      if (std::isalpha(static_cast<unsigned char>(*p))) r.words += static_cast<char>(std::toupper(*p));
      ++p;
    }
  }
  return r;
}

// A date and time is taken whole: the text must read as one of the layout and say no
// more and no other than the layout writes for the time it names (no 31 February moved
// into March, no time left out, nothing behind it). Anything else is refused with the
// report, never sent as text to a variable that holds seconds.
int parseDate(char* text, const char* format) {
  const int32_t layout = WNUM_atol(format + 5);
  std::tm tm{};
  tm.tm_mday = 1;
  bool whole = DT_parseDateTime(tm, text, layout) != 0;
  int64_t seconds = 0;
  if (whole) {
    seconds = DT_makeTime(tm);
    const std::tm* back = DT_breakDownTime(seconds);
    char written[FMT_TEXT_SIZE] = "";
    if (back != nullptr) DT_formatDateTime(written, sizeof written, *back, layout);
    const TextReading typed = readingOf(text), shown = readingOf(written);
    whole = back != nullptr && typed.numbers == shown.numbers && typed.words == shown.words;
  }
  if (!whole) {
    FMT_reportInvalidEntry();
    return 0;
  }
  WNUM_printInt64(text, FMT_TEXT_SIZE, seconds);
  return acceptUnlessPending();
}

// Formats whose raw value is a whole number.
constexpr std::initializer_list<const char*> kWholeFormats = {
    "int", "hex", "M_DINT", "short", "M_INT", "bool", "unsigned", "UDINT", "DWORD", "UINT", "WORD", "long", "byte", "dec."};

// An entry in raw units by its format, read whole as every entry is: "dec.N" in
// units of its last decimal, the hexadecimal formats as their 32 bits.
EntryRead rawEntryValue(const char* text, const char* format, double* value) {
  if (format != nullptr && (startsNoCase("int2hex", format) || startsNoCase("hex", format))) {
    uint32_t bits = 0;
    const EntryRead read = readHex(text, startsNoCase("int2hex", format), &bits);
    *value = static_cast<int32_t>(bits);
    return read;
  }
  TypedNumber typed;
  if (!readTyped(text, &typed)) return EntryRead::NotNumber;
  int32_t decimals = 0;
  if (format != nullptr && startsNoCase("dec.", format) && WNUM_scanInt32(format + 4, &decimals) && decimals >= 1 &&
      decimals <= 9) {
    typed.exponent += decimals;
    int64_t raw = 0;
    const EntryRead read = readWhole(typed, true, &raw);
    *value = static_cast<double>(raw);
    return read;
  }
  return readReal(typed, value);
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
  } else {
    // Said at every level: in an action too the number is not written (a time or
    // REAL goes out held at its limit).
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

int FMT_checkNumberEntry(char* text, const char* minimum, const char* maximum) {
  return checkReal(text, orEmpty(minimum), orEmpty(maximum), false);
}

EntryRead FMT_readEntryNumber(const char* text, double* value) {
  TypedNumber typed;
  double read = 0;
  if (!readTyped(text, &typed)) return EntryRead::NotNumber;
  const EntryRead result = readReal(typed, &read);
  if (result == EntryRead::Number && value != nullptr) *value = read;
  return result;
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
  if (startsNoCase("hex", format) && value >= INT32_MIN && value <= UINT32_MAX) {
    // The hexadecimal row reads hexadecimal digits.
    WNUM_printHexUpper(out, FMT_TEXT_SIZE, static_cast<uint32_t>(static_cast<int64_t>(value)));
  } else if (startsAnyNoCase(format, kWholeFormats)) {
    // As its digits, never wrapped into the type: the entry check refuses a number
    // the type does not hold rather than write another one.
    WNUM_printShortest(out, FMT_TEXT_SIZE, std::trunc(value));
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
  if (startsAnyNoCase(format, {"int", "M_DINT"})) return checkWhole<int32_t>(text, minimum, maximum);
  if (startsAnyNoCase(format, {"unsignedint", "UDINT", "DWORD"})) return checkWhole<uint32_t>(text, minimum, maximum);
  if (startsNoCase("long", format)) return checkWhole<int64_t>(text, minimum, maximum);
  if (startsNoCase("unsignedlong", format)) return checkWhole<uint64_t>(text, minimum, maximum);
  if (startsNoCase("boolean", format)) {
    if (STR_equalNoCase(text, "false"))
      STR_copy(text, "0", FMT_TEXT_SIZE);
    else if (STR_equalNoCase(text, "true"))
      STR_copy(text, "1", FMT_TEXT_SIZE);
    return checkWhole<int16_t>(text, minimum, maximum);
  }
  if (startsAnyNoCase(format, {"short", "M_INT", "bool"})) return checkWhole<int16_t>(text, minimum, maximum);
  if (startsNoCase("cds_boolean", format)) return checkCdsBoolean(text);
  if (startsAnyNoCase(format, {"unsignedshort", "UINT", "WORD"})) return checkWhole<uint16_t>(text, minimum, maximum);
  if (startsNoCase("byte", format)) return checkWhole<int8_t>(text, minimum, maximum);
  if (startsNoCase("unsignedbyte", format)) return checkWhole<uint8_t>(text, minimum, maximum);
  if (startsNoCase("float", format)) return checkReal(text, minimum, maximum, true);
  if (startsAnyNoCase(format, {"double", "flt2dec"}) || starts("METRIC", format) || starts("NDIGIT", format))
    return checkReal(text, minimum, maximum, false);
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
    double low, high, gain, offset, value = 0;
    const bool hasLow = WNUM_scanDouble(lowText, &low) != 0;
    const bool hasHigh = WNUM_scanDouble(highText, &high) != 0;
    const bool scaled = TCR_scaling(entry, &gain, &offset);
    if (hasLow || hasHigh || scaled) {
      // The entry in raw units, read whole: a text a scaling or a limit cannot read
      // would otherwise go out as it is.
      if (rawEntryValue(text, format, &value) != EntryRead::Number) {
        *accept = 0;
        FMT_reportInvalidEntry();
        return 1;
      }
      if ((hasLow && value < low) || (hasHigh && value > high)) {
        *accept = 0;
        char raw[FMT_LIMIT_TEXT_SIZE];
        FMT_printRawEntry(raw, sizeof raw, value);
        FMT_reportOutOfRange(raw, lowText, highText);
        return 1;
      }
    }
    if (scaled) {
      // A whole-number variable takes the raw value only when it is one: a fraction
      // cut off would be another number than the one entered.
      const double raw = FMT_unscaleEntry(value, offset, gain);
      const bool whole = format != nullptr && startsAnyNoCase(format, kWholeFormats);
      // These pass the display format again, which reads 32 bits.
      const bool decimal = format != nullptr && (startsNoCase("dec.", format) || startsNoCase("int2hex", format));
      if ((whole && raw != std::trunc(raw)) || (decimal && (raw < INT32_MIN || raw > INT32_MAX))) {
        *accept = 0;
        char shown[FMT_LIMIT_TEXT_SIZE];
        FMT_printRawEntry(shown, sizeof shown, raw);
        if (whole && raw != std::trunc(raw))
          FMT_reportInvalidEntry();
        else
          FMT_reportOutOfRange(shown, "-2147483648", "2147483647");
        return 1;
      }
      FMT_formatRawByType(format, text, raw);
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
