/*
 * Evaluates numbered comparison codes on two operands. COND_evalComparison fetches both texts,
 * reports through *stale whether a PPO was still unread or marked as failed, and passes the texts
 * to COND_compareTexts. That function picks the test by code: numeric or textual equality,
 * ordering as doubles, 32-bit masks, or the form of the left text. The name of the last failed PPO
 * and the replaceable pointer hook are kept between calls.
 */
#include "data/cond_compare.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/str.h"
#include "core/wnum_text.h"
#include "data/ppo_store.h"
#include "data/val_access.h"

namespace {

int noPointer() { return 0; }
bool isPpo(int kind) { return kind == VAL_PPO || kind == VAL_PWPPO; }
std::string lastFailed;
constexpr CondHooks defaultHooks{noPointer};
CondHooks hooks = defaultHooks;

// Null or unreadable text counts as 0, so the ordering codes always reach a decision.
double doubleOf(const char* text) {
  double v = 0.0;
  if (text == nullptr || !WNUM_scanDouble(text, &v)) return 0.0;
  return v;
}

// Exactly one number and nothing behind it, as "%d%c" / "%lf%c" reading one field.
bool isWholeInt(const char* text) {
  int32_t v;
  const char* end = nullptr;
  return text != nullptr && WNUM_scanInt32(text, &v, &end) && *end == '\0';
}
bool isWholeNumber(const char* text) {
  double v;
  const char* end = nullptr;
  return text != nullptr && WNUM_scanDouble(text, &v, &end) && *end == '\0';
}

bool strictNumber(const char* text, double* out) {
  if (text == nullptr) return false;
  // Success is judged by errno alone, and library calls do not reset it, so it has to be cleared
  // first.
  errno = 0;
  *out = STR_toDouble(text);
  return errno == 0;
}

}  // namespace

CondHooks& COND_hooks() { return hooks; }
void COND_resetHooks() { hooks = defaultHooks; }

uint32_t COND_maskValue(const char* text) {
  if (text == nullptr) return 0;
  // As the 32-bit C runtime's strtoul: blanks, a sign and the base prefixes are
  // taken; a magnitude beyond 32 bits reads as every bit set rather than wrapping,
  // and a negative one is negated in 32 bits.
  const char* p = text;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  const bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  // Stops a second sign or a blank after the sign, which strtoull would accept: "+-5" reads as 0.
  if (!std::isalnum(static_cast<unsigned char>(*p))) return 0;
  errno = 0;
  // Base 0 lets the prefix choose: "10" is 10, "0x10" is 16 and "010" is 8.
  unsigned long long magnitude = std::strtoull(p, nullptr, 0);
  if (errno == ERANGE || magnitude > UINT32_MAX) return UINT32_MAX;
  const auto value = static_cast<uint32_t>(magnitude);
  // "-1" becomes 0xFFFFFFFF.
  return negative ? 0u - value : value;
}

int COND_valuesEqual(const char* a, const char* b) {
  double x, y;
  // Only when both sides convert are they compared as numbers; otherwise the texts must match
  // exactly, including case.
  if (strictNumber(a, &x) && strictNumber(b, &y)) return x == y ? 1 : 0;
  return a != nullptr && b != nullptr && std::strcmp(a, b) == 0 ? 1 : 0;
}

int COND_compareTexts(int code, const char* a, const char* b) {
  switch (code) {
    case 0:
    case 2: return 1;
    case 1: return COND_valuesEqual(a, b);
    case 3: return COND_valuesEqual(a, b) ? 0 : 1;
    case 4: return doubleOf(a) > doubleOf(b) ? 1 : 0;
    case 5: return doubleOf(a) >= doubleOf(b) ? 1 : 0;
    case 6: return doubleOf(a) < doubleOf(b) ? 1 : 0;
    case 7: return doubleOf(a) <= doubleOf(b) ? 1 : 0;
    // Every bit of b must be set in a: 7 against 5 holds, 6 against 5 does not, and b = 0 always
    // holds.
    case 8: return (COND_maskValue(a) & COND_maskValue(b)) == COND_maskValue(b) ? 1 : 0;
    case 9: return (COND_maskValue(a) & COND_maskValue(b)) == 0 ? 1 : 0;
    case 10: return (COND_maskValue(a) & COND_maskValue(b)) != 0 ? 1 : 0;
    case 11: return a != nullptr && b != nullptr && STR_equalNoCase(a, b) ? 1 : 0;
    case 12: return a != nullptr && b != nullptr && STR_equalNoCase(a, b) ? 0 : 1;
    case 13: return isWholeInt(a) ? 1 : 0;
    case 14: return isWholeNumber(a) ? 1 : 0;
    case 15: return COND_maskValue(a) == 0 && COND_maskValue(b) == 0 ? 1 : 0;
    case 16: return COND_maskValue(a) != 0 || COND_maskValue(b) != 0 ? 1 : 0;
    case 17: return hooks.pointerOverCurrent() ? 1 : 0;
    default: return 0;
  }
}

// The pointer is valid until another failed name is recorded.
const char* COND_lastFailedPpo() { return lastFailed.c_str(); }

int COND_evalComparison(int code, int leftKind, const char* left, int rightKind, const char* right,
                        int32_t* stale) {
  // These codes hold without reading an operand, so *stale stays untouched.
  if (code == 0 || code == 2) return 1;
  const char* a = VAL_getText(left, leftKind);
  const char* b = VAL_getText(right, rightKind);
  if (!PPO_valuesCurrent()) {
    // Before the first good refresh a PPO's empty text stands for 0.
    if (leftKind == VAL_PPO && a != nullptr && a[0] == '\0') a = "0";
    if (rightKind == VAL_PPO && b != nullptr && b[0] == '\0') b = "0";
    if ((leftKind == VAL_PPO || rightKind == VAL_PPO) && stale != nullptr) *stale |= COND_STALE_UNREAD;
  }
  if (stale != nullptr) {
    // If both sides failed, the left name is the one recorded. Without a stale pointer the marks
    // are not checked at all.
    const char* failed = isPpo(leftKind) && PPO_nameHasFailedMark(left)     ? left
                         : isPpo(rightKind) && PPO_nameHasFailedMark(right) ? right
                                                                             : nullptr;
    if (failed != nullptr) {
      *stale |= COND_STALE_FAILED;
      lastFailed = failed;
    }
  }
  // If either side has no direct text, both are read again as copies.
  if (a != nullptr && b != nullptr) return COND_compareTexts(code, a, b);
  char copyA[256], copyB[256];
  VAL_getTextCopy(left, leftKind, copyA);
  VAL_getTextCopy(right, rightKind, copyB);
  return COND_compareTexts(code, copyA, copyB);
}
