/*
 * Computes one operation on operand texts and leaves the result as text in a fixed buffer.
 * ACT_operation binds the input to an Op, sends a pair of integers to the exact int64 operations,
 * tries the symbolic operators on doubles, and otherwise walks the chain of names in named(),
 * which hands the longer work to helpers. The helpers parse the operands themselves, so an
 * unreadable number becomes 0 or an empty result depending on the reader used. The UTS2TXT and
 * TXT2UTS helpers switch the shared local-time setting and must put it back. ACT_inheritFormat
 * stands apart and only attaches or removes a display format.
 */
#include "data/act_operation.h"

#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "core/codepage.h"
#include "core/config_record.h"
#include "core/datetime.h"
#include "core/digest.h"
#include "core/log.h"
#include "core/str.h"
#include "core/wnum_text.h"
#include "data/act_time.h"
#include "data/co_store.h"
#include "data/cond_compare.h"
#include "data/sysvar.h"
#include "data/tcr_table.h"
#include "data/val_access.h"
#include "data/val_resolve.h"

namespace {

// Includes the terminator, so a result holds at most 255 bytes of text.
constexpr int N = ACT_RESULT_SIZE;

// ---- the four ways of reading a number; a text that does not parse is 0

int64_t int64Of(const char* t) {
  int64_t v = 0;
  return t != nullptr && WNUM_scanInt64(t, &v) ? v : 0;
}
double doubleOf(const char* t) {
  double v = 0.0;
  return t != nullptr && WNUM_scanDouble(t, &v) ? v : 0.0;
}
// Unlike doubleOf it tells an unreadable text from a real 0, which lets the callers answer an
// empty text instead of computing with 0.
bool readDouble(const char* t, double* v) { return t != nullptr && WNUM_scanDouble(t, v); }
int32_t int32Of(const char* t) {
  int32_t v = 0;
  return t != nullptr && WNUM_scanInt32(t, &v) ? v : 0;
}
uint32_t uint32Of(const char* t) { return COND_maskValue(t); }

// Wrapping int64 arithmetic: an overflow must not be undefined behaviour.
int64_t wrapAdd(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
// INT64_MIN - 1 gives INT64_MAX. wrapDiv also uses it to negate, which is how INT64_MIN / -1 stays
// defined.
int64_t wrapSub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t wrapMul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }
// INT64_MIN / -1 wraps to INT64_MIN and its remainder is 0 (the division would trap).
int64_t wrapDiv(int64_t a, int64_t b) { return b == -1 ? wrapSub(0, a) : a / b; }
// Like wrapDiv it needs a nonzero b, which the callers test first. The sign follows the dividend:
// -7 and 3 give -1.
int64_t wrapRem(int64_t a, int64_t b) { return b == -1 ? 0 : a % b; }

void printInt64(char* out, int64_t v) { WNUM_printInt64(out, N, v); }
void printInt32(char* out, int32_t v) { WNUM_printInt32(out, N, v); }
void printUInt32(char* out, uint32_t v) { WNUM_printUInt32(out, N, v); }

// The state of a single call: it refers to the caller's input and buffer and owns nothing. A is
// not null once an operation runs, since ACT_operation returns before that; B, C and D may be
// null.
struct Op {
  const ActOperationInput& in;
  char* out;
  const char* A;
  const char* B;
  const char* C;
  const char* D;

  // Error lines of an object appear while its paint counter is below 20.
  void traceBelowLevel3() const {
    if (cfg.debug_level < 3 && in.trace != nullptr) in.trace(in.traceContext);
  }
  // From debug level 3 on, each division by 0 is logged. Below it, counters 0 to 19 log the line
  // and call the trace, 20 logs a line ending in dots to show that more are held back, and later
  // ones are silent. The result is an empty text in all cases.
  void divisionByZero(const char* tag) const {
    const char* b = B != nullptr ? B : "";
    if (cfg.debug_level >= 3) {
      LOG_print(0, "%s: division by 0, with argument \"%s\"\n", tag, b);
    } else if (in.paintCounter < 20) {
      LOG_print(0, "%s: division by 0, with argument \"%s\"\n", tag, b);
      traceBelowLevel3();
    } else if (in.paintCounter == 20) {
      LOG_print(0, "%s: division by 0, ...\n", tag);
    }
    out[0] = '\0';
  }
  // Here the paint counter alone decides on the log line, whatever the debug level, and nothing
  // marks the point where logging stops.
  void remainderByZero() const {
    if (in.paintCounter < 20) {
      LOG_print(0, "OP: Wrong argument \"%s\" in modulo!\n", B != nullptr ? B : "");
      traceBelowLevel3();
    }
    out[0] = '\0';
  }
  // Reaches parameters beyond the four held in A to D, as the placeholders of PRINTF need.
  const char* param(int i) const { return i < in.nParams ? in.params[i] : nullptr; }
  // A computed number: "%G" for a text on the page, every digit for the controller.
  void number(char* to, double v) const {
    if (in.written)
      WNUM_printGWritten(to, N, v);
    else
      WNUM_printGTrimmed(to, N, v);
  }
};

// Symbolic operators on doubles ('+', '-', '*', '/') and the int64 remainder '%'.
// Answers false when the character is none of them.
bool symbolic(Op& op, char c) {
  // Integer pairs for '+', '-' and '*' have been diverted before this point, but '/' has not: 7 /
  // 2 gives 3.5 here, while DIV gives 3.
  switch (c) {
    case '+': op.number(op.out, doubleOf(op.A) + doubleOf(op.B)); return true;
    case '-': op.number(op.out, doubleOf(op.A) - doubleOf(op.B)); return true;
    case '*': op.number(op.out, doubleOf(op.A) * doubleOf(op.B)); return true;
    case '/': {
      const double b = doubleOf(op.B);
      // A divisor that does not parse is read as 0 and ends up here too.
      if (b == 0.0) {
        op.divisionByZero("OP");
      } else {
        op.number(op.out, doubleOf(op.A) / b);
      }
      return true;
    }
    case '%': {
      const int64_t b = int64Of(op.B);
      if (b == 0) {
        op.remainderByZero();
      } else {
        printInt64(op.out, wrapRem(int64Of(op.A), b));
      }
      return true;
    }
    default: return false;
  }
}

// Cuts the range from B up to but not including C. Out-of-range ends are pulled in rather than
// refused: on "HELLO", 1 and 3 give "EL", and -2 and 9 give the whole text. A missing or negative
// C means the end of the text.
void substring(Op& op) {
  const int length = CP_utf8Length(op.A);
  int from = op.B != nullptr ? int32Of(op.B) : 0;
  if (from < 0) from = 0;
  if (from > length) from = length;
  int to = op.C != nullptr ? int32Of(op.C) : length;
  if (to < 0 || to > length) to = length;
  if (to < from) to = from;
  op.out[0] = '\0';
  // A range of more than 255 characters gives an empty text, not a shortened one.
  if (to == from || to - from > N - 1) return;
  CP_utf8Substring(op.out, N - 1, op.A, from, to);
}

// Goes through A once from left to right and never searches inserted text again: "aaa" with "aa"
// replaced by "b" gives "ba". D limits the number of replacements; absent or negative means no
// limit, and 0 copies A unchanged.
void strReplace(Op& op) {
  op.out[0] = '\0';
  if (op.B == nullptr || op.C == nullptr) return;
  const int32_t limit = op.D != nullptr ? int32Of(op.D) : -1;
  const size_t findLength = std::strlen(op.B), replacementLength = std::strlen(op.C);
  int32_t done = 0;
  size_t n = 0;
  for (const char* p = op.A; *p != '\0';) {
    // An empty search text must not match: p would then never advance.
    const bool replace = findLength > 0 && (limit < 0 || done < limit) && std::strncmp(p, op.B, findLength) == 0;
    if (replace) {
      // A replacement that does not fit ends the result before it instead of being split. Both
      // length tests keep n at 255 or less, which leaves room for the terminator.
      if (n + replacementLength >= static_cast<size_t>(N)) break;
      std::memcpy(op.out + n, op.C, replacementLength);
      n += replacementLength;
      p += findLength;
      ++done;
    } else {
      if (n + 1 >= static_cast<size_t>(N)) break;
      op.out[n++] = *p++;
    }
  }
  op.out[n] = '\0';
}

// A is the template and parameter 0 at once, so placeholders count from 1, which is B. Inserted
// texts are not scanned for further placeholders.
void printfTemplate(Op& op) {
  std::string result;
  auto put = [&result](std::string_view s) {
    for (char c : s) {
      // Once 255 bytes are collected the rest is dropped, while the template is still read to its
      // end.
      if (result.size() + 1 >= static_cast<size_t>(N)) return;
      result += c;
    }
  };
  for (const char* p = op.A; *p != '\0';) {
    if (*p != '%') {
      put(std::string_view(p, 1));
      ++p;
      continue;
    }
    if (p[1] == '%') {
      put("%");
      p += 2;
      continue;
    }
    // Up to nine digits and a closing '%', or a single digit.
    int digits = 0;
    while (digits < 9 && p[1 + digits] >= '0' && p[1 + digits] <= '9') ++digits;
    // A '%' with no digit after it stands for itself.
    if (digits == 0) {
      put("%");
      ++p;
      continue;
    }
    int length;  // of the whole placeholder
    // The closing '%' decides how many digits count: "%12%" is parameter 12, but "%12" is
    // parameter 1 followed by a literal 2.
    if (p[1 + digits] == '%') {
      length = digits + 2;
    } else {
      digits = 1;
      length = 2;
    }
    const long n = std::strtol(std::string(p + 1, static_cast<size_t>(digits)).c_str(), nullptr, 10);
    // A number with no parameter behind it leaves the placeholder in the text as typed; a
    // parameter that is in range but null inserts nothing.
    if (n < 1 || n >= op.in.nParams) {
      put(std::string_view(p, static_cast<size_t>(length)));
    } else {
      const char* text = op.param(static_cast<int>(n));
      if (text != nullptr) put(text);
    }
    p += length;
  }
  STR_copy(op.out, result.c_str(), N);
}

// Changes ASCII letters only. Bytes of multi-byte UTF-8 characters lie outside both ranges and
// pass through untouched.
void changeCase(Op& op, bool upper) {
  int i = 0;
  for (; op.A[i] != '\0' && i < N - 1; ++i) {
    char c = op.A[i];
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    op.out[i] = c;
  }
  op.out[i] = '\0';
}

// The time base chosen by C ("localtime" or "gmt"); answers the seconds C adds
// when it is a number instead.
int64_t timeBase(const char* c) {
  // The two words change the shared time setting and leave it changed, so a caller saves the
  // setting before this call and restores it after its conversion. Any other text leaves the
  // setting alone: "3600" just answers 3600.
  if (c == nullptr) return 0;
  if (std::strcmp(c, "localtime") == 0) {
    DT_setLocalTime(1);
    return 0;
  }
  if (std::strcmp(c, "gmt") == 0) {
    DT_setLocalTime(0);
    return 0;
  }
  return int64Of(c);
}

// Without a layout in B the system variable's layout applies, in both directions of the
// conversion.
int32_t layoutOf(const char* b) { return b != nullptr && b[0] != '\0' ? int32Of(b) : SV_dateTimeLayout(); }

void uts2txt(Op& op) {
  const int32_t saved = DT_getLocalTime();
  const int64_t seconds = static_cast<int64_t>(int32Of(op.A)) + timeBase(op.C);
  std::tm* tm = DT_breakDownTime(seconds);
  op.out[0] = '\0';
  if (tm != nullptr) DT_formatDateTime(op.out, N, *tm, layoutOf(op.B));
  DT_setLocalTime(saved);
}

void txt2uts(Op& op) {
  const int32_t saved = DT_getLocalTime();
  const int64_t offset = timeBase(op.C);
  std::tm tm{};
  // Days of the month count from 1 in std::tm, so a zeroed structure holds no valid day; this one
  // stays if the parser sets none.
  tm.tm_mday = 1;
  op.out[0] = '\0';
  if (DT_parseDateTime(tm, op.A, layoutOf(op.B))) {
    // The local rules decide on daylight-saving time for the date read.
    tm.tm_isdst = -1;
    // The offset that uts2txt adds is taken off here, so the same C in both directions cancels
    // out.
    printInt64(op.out, wrapSub(DT_makeTime(tm), offset));
  }
  DT_setLocalTime(saved);
}

void base64(Op& op, const uint8_t* data, int length) {
  // Whole groups of four characters that leave room for the terminator.
  const int maxBytes = (N - 1) / 4 * 3;
  // 255 / 4 is 63 whole groups, so at most 189 bytes go in and 252 characters come out. Longer
  // input is cut there.
  if (length > maxBytes) length = maxBytes;
  if (B64_encode(op.out, N, data, length) < 0) op.out[0] = '\0';
}

// Digest length asked for by B: 32, or B when it begins with a digit and is 0..31.
int digestLength(const Op& op, bool honourDestination) {
  if (op.B == nullptr || op.B[0] < '0' || op.B[0] > '9') return 32;
  // When parameter 1 is the destination, B holds the destination's old text and not a length, so
  // the full digest is used.
  if (honourDestination && op.in.param1IsDestination) return 32;
  const int32_t n = int32Of(op.B);
  // The count is in bytes of the digest: "16" keeps 16, "0" keeps none, and "40" falls back to 32.
  return n >= 0 && n <= 31 ? n : 32;
}

// Hashes the whole of A without its terminator, then keeps the leading bytes. In hex each byte
// takes two digits, so a length of 16 gives 32 characters.
void sha256(Op& op, bool asBase64) {
  uint8_t digest[32];
  SHA256_digest(op.A, std::strlen(op.A), digest);
  const int n = digestLength(op, !asBase64);
  if (asBase64) {
    base64(op, digest, n);
  } else {
    STR_hexEncode(op.out, digest, n);
  }
}

// A holds bytes written as hex digits, two for each: "4142" stands for the bytes of "AB" and gives
// "QUI=". An empty or odd-length text gives an empty result.
void base64Hex(Op& op) {
  op.out[0] = '\0';
  const size_t length = std::strlen(op.A);
  if (length == 0 || length % 2 != 0) return;
  std::vector<uint8_t> bytes(length / 2);
  if (STR_hexDecode(bytes.data(), op.A) < 0) {
    LOG_error(0, "OP(BASE64HENC): Invalid input !");
    return;
  }
  base64(op, bytes.data(), static_cast<int>(bytes.size()));
}

bool math(Op& op, const char* name) {
  using Fn = double (*)(double);
  // The lambdas pick the double overload of each function, since the bare name of an overloaded
  // function has no single address. Angles are in radians.
  static constexpr struct {
    const char* name;
    Fn fn;
  } functions[] = {{"SIN", [](double x) { return std::sin(x); }},   {"COS", [](double x) { return std::cos(x); }},
                   {"TAN", [](double x) { return std::tan(x); }},   {"ASIN", [](double x) { return std::asin(x); }},
                   {"ACOS", [](double x) { return std::acos(x); }}, {"SINH", [](double x) { return std::sinh(x); }},
                   {"COSH", [](double x) { return std::cosh(x); }}, {"TANH", [](double x) { return std::tanh(x); }},
                   {"SQRT", [](double x) { return std::sqrt(x); }}, {"EXP", [](double x) { return std::exp(x); }},
                   {"LOG", [](double x) { return std::log(x); }},   {"LOG10", [](double x) { return std::log10(x); }}};
  for (const auto& f : functions) {
    if (std::strcmp(name, f.name) != 0) continue;
    double a;
    // The operation counts as handled even when A does not parse. The empty text avoids a false
    // value such as COS giving 1 for a word.
    if (!readDouble(op.A, &a)) {
      op.out[0] = '\0';
    } else {
      op.number(op.out, f.fn(a));
    }
    return true;
  }
  return false;
}

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3. NaN is turned away first because
// converting it to an integer is undefined.
void roundHalfAway(Op& op) {
  double a;
  op.out[0] = '\0';
  if (!readDouble(op.A, &a) || std::isnan(a)) return;
  const double r = std::round(a);
  // Beyond the int32 range the result is the nearest end of it.
  const int32_t v = r >= 2147483647.0 ? INT32_MAX : r <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(r);
  printInt32(op.out, v);
}

// Named operations; false when the name is unknown or its operands are missing.
bool named(Op& op, const char* name) {
  const bool hasB = op.B != nullptr;
  auto is = [name](const char* n) { return std::strcmp(name, n) == 0; };
  char* out = op.out;
  if (is("ADD") || is("SUB") || is("MULT") || is("DIV")) {
    if (!hasB) return false;
    // Works in whole numbers throughout, so DIV cuts toward zero: -7 and 2 give -3.
    const int64_t a = int64Of(op.A), b = int64Of(op.B);
    if (is("ADD")) printInt64(out, wrapAdd(a, b));
    else if (is("SUB")) printInt64(out, wrapSub(a, b));
    else if (is("MULT")) printInt64(out, wrapMul(a, b));
    else if (b == 0) op.divisionByZero("OP(DIV)");
    else printInt64(out, wrapDiv(a, b));
    return true;
  }
  if (is("AND") || is("NAND") || is("OR") || is("NOR") || is("XOR") || is("XNOR")) {
    if (!hasB) return false;
    const uint32_t a = uint32Of(op.A), b = uint32Of(op.B);
    // Each negated name shares the base result and is inverted below. The first letter N finds
    // NAND and NOR, while XNOR needs its own test. Values 12 and 10 give 8 for AND and 4294967287
    // for NAND.
    uint32_t r = is("AND") || is("NAND") ? a & b : is("OR") || is("NOR") ? a | b : a ^ b;
    if (name[0] == 'N' || is("XNOR")) r = ~r;
    printUInt32(out, r);
    return true;
  }
  if (is("NOT")) {
    printUInt32(out, ~uint32Of(op.A));
    return true;
  }
  if (is("!")) {
    STR_copy(out, int32Of(op.A) == 0 ? "1" : "0", N);
    return true;
  }
  if (is("LSL") || is("ASL") || is("LSR") || is("ASR")) {
    if (!hasB) return false;
    // Shifting 32 bits or more is undefined in C++, so the count wraps: 33 shifts by 1.
    const uint32_t shift = uint32Of(op.B) % 32;
    if (is("ASR")) {
      printInt32(out, int32Of(op.A) >> shift);
    } else {
      const uint32_t a = uint32Of(op.A);
      // ASR has been dealt with above, so the two letters tested can only mean LSR. The result
      // prints as signed: the value 1 shifted left by 31 gives -2147483648.
      printInt32(out, static_cast<int32_t>(name[1] == 'S' && name[2] == 'R' ? a >> shift : a << shift));
    }
    return true;
  }
  if (is("BSET") || is("BCLR")) {
    // A is a bit mask applied to the destination's own value: with 5 there, BSET 2 gives 7 and
    // BCLR 4 gives 1.
    const uint32_t current = uint32Of(op.in.destinationValue), a = uint32Of(op.A);
    printUInt32(out, is("BSET") ? current | a : current & ~a);
    return true;
  }
  if (is("ABS")) {
    // Works on the text and never parses it, so all digits survive as written: "-007.50" gives
    // "007.50".
    const char* p = op.A;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    if (*p == '+' || *p == '-') ++p;
    STR_copy(out, p, N);
    STR_trim(out);
    return true;
  }
  if (is("ABSI")) {
    const int32_t a = int32Of(op.A);
    // The absolute value of INT32_MIN wraps to itself, as the processor's does.
    printInt32(out, a < 0 ? static_cast<int32_t>(0u - static_cast<uint32_t>(a)) : a);
    return true;
  }
  if (is("ABSF")) {
    // Does not use op.number, because the form for the page is WNUM_printG here and not the
    // trimmed one.
    if (op.in.written)
      WNUM_printGWritten(out, N, std::fabs(doubleOf(op.A)));
    else
      WNUM_printG(out, N, std::fabs(doubleOf(op.A)));
    return true;
  }
  if (is("STRLEN")) {
    printInt32(out, CP_utf8Length(op.A));
    return true;
  }
  if (is("GETCHAR2STR") || is("GETCHAR2INT")) {
    const int32_t cp = CP_utf8CodePointAt(op.A, hasB ? int32Of(op.B) : 0);
    if (is("GETCHAR2INT")) {
      printInt32(out, cp);
    } else if (cp <= 0) {
      out[0] = '\0';
    } else {
      STR_utf8EncodeBmp(out, static_cast<uint32_t>(cp));
    }
    return true;
  }
  if (is("WRITEINT2CHAR")) {
    const int n = STR_utf8Encode(uint32Of(op.A), out);
    out[n] = '\0';
    return true;
  }
  if (is("GETINDEXOF")) {
    const int32_t from = op.C != nullptr ? int32Of(op.C) : 0;
    const int32_t length = static_cast<int32_t>(std::strlen(op.A));
    // A start that is negative or not inside the text gives -1, which also keeps strstr within A.
    // The answer counts bytes from the beginning of A, not from the start position: "b" in
    // "abcabc" from 2 gives 4.
    const char* found = hasB && from >= 0 && from < length ? std::strstr(op.A + from, op.B) : nullptr;
    printInt32(out, found != nullptr ? static_cast<int32_t>(found - op.A) : -1);
    return true;
  }
  if (is("SUBSTRING")) return substring(op), true;
  if (is("STREPLACE")) return strReplace(op), true;
  if (is("PRINTF")) return printfTemplate(op), true;
  if (is("UPPER_CASE")) return changeCase(op, true), true;
  if (is("LOWER_CASE")) return changeCase(op, false), true;
  if (is("ROUND")) return roundHalfAway(op), true;
  if (math(op, name)) return true;
  if (is("POW")) {
    double a, b;
    if (!hasB) return false;
    if (readDouble(op.A, &a) && readDouble(op.B, &b)) {
      op.number(out, std::pow(a, b));
    } else {
      out[0] = '\0';
    }
    return true;
  }
  if (is("CONVERT_UTS2TXT")) {
    if (!hasB) return false;
    // Must begin empty, because convertUTS2TXT leaves the buffer untouched when the time cannot be
    // broken down.
    char text[ACT_TIME_TEXT_SIZE] = "";
    convertUTS2TXT(text, int32Of(op.B), int32Of(op.A));
    STR_copy(out, text, N);
    return true;
  }
  if (is("CONVERT_TXT2UTS")) {
    if (!hasB) return false;
    int32_t error = 0;
    // C is the text typed in, B the layout, and A the present time stamp that supplies the fields
    // the layout lacks. On an error A goes back out, so the destination gets that stamp rather
    // than an empty text.
    const int64_t t = convertTXT2UTS(op.C != nullptr ? op.C : "", int32Of(op.B), int64Of(op.A), &error);
    if (error) {
      STR_copy(out, op.A, N);
      LOG_error(0, "OP(CONVERT_TXT2UTS): Problem while converting user input string to time stamp! "
                   "(User Input String '%s')\n", op.C != nullptr ? op.C : "");
    } else {
      printInt64(out, t);
    }
    return true;
  }
  if (is("UTS2TXT")) return uts2txt(op), true;
  if (is("TXT2UTS")) return txt2uts(op), true;
  if (is("BASE64ENC")) {
    out[0] = '\0';
    if (op.A[0] != '\0') base64(op, reinterpret_cast<const uint8_t*>(op.A), static_cast<int>(std::strlen(op.A)));
    return true;
  }
  if (is("BASE64HENC")) return base64Hex(op), true;
  if (is("BASE64DEC")) {
    out[0] = '\0';
    return true;
  }
  if (is("SHA256")) return sha256(op, false), true;
  if (is("SHA256B64")) return sha256(op, true), true;
  return false;
}

}  // namespace

// Must name the same operations that use destinationValue in named(); a new one of that kind has
// to be added in both places.
bool ACT_operationReadsDestination(const char* operation) {
  return operation != nullptr && (std::strcmp(operation, "BSET") == 0 || std::strcmp(operation, "BCLR") == 0);
}

int ACT_operation(const ActOperationInput& in, char* out) {
  out[0] = '\0';
  auto param = [&in](int i) { return i < in.nParams && in.params != nullptr ? in.params[i] : nullptr; };
  Op op{in, out, param(0), param(1), param(2), param(3)};
  if (in.operation == nullptr || op.A == nullptr) return 0;
  const char* name = in.operation;
  if (op.B != nullptr) {
    const char c = name[0];
    // Two integers are computed as int64 to stay exact: 9007199254740993 + 0 keeps its last digit,
    // which a double would lose. Without B this block is skipped, and a bare symbol such as "+" is
    // then unknown to named().
    const bool integers = STR_isInteger(op.A) && STR_isInteger(op.B);
    if (integers && c == '*') name = "MULT";
    else if (integers && c == '+') name = "ADD";
    else if (integers && c == '-') name = "SUB";
    else if (symbolic(op, c)) return 1;
  }
  return named(op, name) ? 1 : 0;
}

void ACT_inheritFormat(int sourceKind, const char* source, int destinationKind, const char* destination,
                       int32_t flags) {
  if ((destinationKind != VAL_CO && destinationKind != VAL_PWCO) || destination == nullptr) return;
  const char* name = VAL_resolveName(destination);
  if (name == nullptr) return;
  // Stays null for sources other than PPO and PWPPO, and a null entry is what takes an existing
  // format away.
  TcrEntry* entry = nullptr;
  if ((sourceKind == VAL_PPO || sourceKind == VAL_PWPPO) && source != nullptr) entry = TCR_findForName(source);
  CO_attachFormat(name, entry, flags);
}
