/*
 * Expands references inside names by repeated text substitution: a step finds the first matching
 * reference, works out its replacement, joins the pieces into a new text and searches that again
 * from the start. VAL_resolveName chains these steps by delimiter, and VAL_resolveNameWithPpo puts
 * the PPO steps in front of that chain. Intermediate texts and results lie in two rings of reused
 * buffers, so a caller that keeps a result for long must copy it. Every cut of a text raises one
 * shared counter, and VAL_resolveFileName compares it before and after a resolution to refuse a
 * shortened file name.
 */
#include "data/val_resolve.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/str.h"
#include "core/wnum_text.h"
#include "data/co_store.h"
#include "data/fmt_display.h"
#include "data/ppo_store.h"

namespace {

constexpr int kRing = 10;

// The substitution steps ignore the 0, so with this default "#HTML_Title#" simply becomes "Title".
int defaultHtmlLookup(const char* name, char* out) {
  STR_copy(out, name, VAL_TEXT_SIZE);
  return 0;
}

struct Ring {
  char buffers[kRing][VAL_TEXT_SIZE]{};
  int next = 0;
  // Nothing is given back: the eleventh call hands out the first buffer again, whoever still
  // points into it.
  char* take() {
    char* buffer = buffers[next];
    next = (next + 1) % kRing;
    return buffer;
  }
};

struct State {
  ValResolveHooks hooks{defaultHtmlLookup};
  Ring values;  // value and offset steps
  Ring cops;    // COP_ steps
  // Texts a step had to cut so far: a reference's name, its value or the result.
  uint32_t cuts = 0;
  // File names refused so far, each logged once; painters ask every cycle.
  std::vector<std::string> refused;
};
// One instance serves all callers and nothing here locks it, so resolutions must not run at the
// same time on several threads.
State state;

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isOperator(char c) { return c == '+' || c == '-' || c == '*' || c == '/' || c == '%'; }
bool hasDelimiter(const char* name) { return std::strpbrk(name, "#@$") != nullptr; }

// Integer arithmetic of the references: wraps like the 32-bit processor, and
// division or remainder by 0 (or of INT_MIN by -1) never traps.
int32_t combine(int32_t left, char op, int32_t right) {
  const uint32_t a = static_cast<uint32_t>(left), b = static_cast<uint32_t>(right);
  switch (op) {
    case '+': return static_cast<int32_t>(a + b);
    case '-': return static_cast<int32_t>(a - b);
    case '*': return static_cast<int32_t>(a * b);
    case '/':
      if (right == 0) return left;
      // Negating as unsigned wraps: INT_MIN / -1 gives INT_MIN, where the plain division would
      // overflow.
      if (right == -1) return static_cast<int32_t>(0u - a);
      return left / right;
    case '%':
      if (right == 0) return left;
      if (right == -1) return 0;
      return left % right;
  }
  return right;
}

// The pointers lead into the searched text, so a Reference is usable only while that text stays
// unchanged.
struct Reference {
  const char* start;      // the opening delimiter
  const char* name;       // behind the prefix
  size_t nameLength;
  const char* rest;       // behind the closing delimiter (the end when there is none)
  bool closed;
};

// The first reference of d + prefix in text. The closing delimiter is searched from
// the name's second character; a '@' that begins "@GV." belongs to the name.
bool findReference(const char* text, char d, const char* prefix, Reference* ref) {
  const size_t prefixLength = std::strlen(prefix);
  for (const char* p = std::strchr(text, d); p != nullptr; p = std::strchr(p + 1, d)) {
    if (std::strncmp(p + 1, prefix, prefixLength) != 0) continue;
    ref->start = p;
    ref->name = p + 1 + prefixLength;
    // Starting at the second character gives a name at least one character, even if that is the
    // delimiter itself. The test for the end keeps the search from starting behind the terminator.
    const char* close = ref->name[0] != '\0' ? std::strchr(ref->name + 1, d) : nullptr;
    while (close != nullptr && d == '@' && std::strncmp(close, "@GV.", 4) == 0) close = std::strchr(close + 4, '@');
    ref->closed = close != nullptr;
    ref->nameLength = close != nullptr ? static_cast<size_t>(close - ref->name) : std::strlen(ref->name);
    // An unclosed reference takes the whole remaining text as its name: "A#CO_Nr" has the name
    // "Nr" and an empty rest.
    ref->rest = close != nullptr ? close + 1 : ref->name + ref->nameLength;
    return true;
  }
  return false;
}

void copyName(const Reference& ref, char* name) {
  if (ref.nameLength > VAL_TEXT_SIZE - 1) ++state.cuts;
  size_t length = ref.nameLength < VAL_TEXT_SIZE - 1 ? ref.nameLength : VAL_TEXT_SIZE - 1;
  std::memcpy(name, ref.name, length);
  name[length] = '\0';
}

// out := text[0, cut) + middle + rest, at most 255 bytes.
void splice(char* out, const char* text, const char* cut, const char* middle, const char* rest) {
  // The text is joined in a local buffer because out may be the very buffer that text lies in,
  // once the ring has gone round.
  char result[VAL_TEXT_SIZE];
  size_t head = static_cast<size_t>(cut - text);
  // Counted from the full lengths before anything is shortened, as the result alone no longer
  // shows a cut.
  if (head + std::strlen(middle) + std::strlen(rest) > VAL_TEXT_SIZE - 1) ++state.cuts;
  if (head > VAL_TEXT_SIZE - 1) head = VAL_TEXT_SIZE - 1;
  std::memcpy(result, text, head);
  result[head] = '\0';
  STR_append(result, middle, VAL_TEXT_SIZE);
  STR_append(result, rest, VAL_TEXT_SIZE);
  std::memcpy(out, result, VAL_TEXT_SIZE);
}

// The decimal number that ends just before `end` (digits, then an optional '-'
// directly before them when signAllowed says so): its start, or null without digits.
const char* numberBefore(const char* text, const char* end, int32_t* value, bool (*signAllowed)(const char*, const char*)) {
  const char* p = end;
  while (p > text && isDigit(p[-1])) --p;
  if (p == end) return nullptr;
  // An accepted '-' becomes part of the number, and the returned start then points at it, so the
  // caller cuts the sign out too.
  if (p > text && p[-1] == '-' && signAllowed(text, p - 1)) --p;
  *value = WNUM_atol(p);
  return p;
}

bool anySign(const char*, const char*) { return true; }
// A '-' is a sign unless a digit stands before it (then it is an operator).
bool signNotAfterDigit(const char* text, const char* minus) { return minus == text || !isDigit(minus[-1]); }

// The callback's answer is ignored; value starts as an empty text so that there is something
// terminated to parse if the callback writes nothing.
int32_t textValue(ValTextCallback callback, const Reference& ref) {
  char name[VAL_TEXT_SIZE];
  char value[VAL_TEXT_SIZE] = "";
  copyName(ref, name);
  callback(name, value);
  return WNUM_atol(value);
}

// out needs 16 bytes; the longest number, "-2147483648", takes 12 with its terminator.
void printInt(char* out, int32_t value) { WNUM_printInt32(out, 16, value); }

const char* noteRunaway(const char* text) {
  LOG_print(1, "Too many substitutions in \"%s\"\n", text);
  return text;
}

}  // namespace

ValResolveHooks& VAL_resolveHooks() { return state.hooks; }

void VAL_resetResolver() { state = State{}; }

int VAL_substituteValueRef(char* out, const char* text, char d, const char* prefix, ValTextCallback callback) {
  Reference ref;
  if (text == nullptr || !findReference(text, d, prefix, &ref)) return 0;
  char name[VAL_TEXT_SIZE];
  char value[VAL_TEXT_SIZE] = "";
  copyName(ref, name);
  callback(name, value);
  // A text that fills the buffer may have been longer.
  if (std::strlen(value) >= VAL_TEXT_SIZE - 1) ++state.cuts;
  splice(out, text, ref.start, value, ref.rest);
  return 1;
}

// With N = 5, "Axis10+#COFF_N#" becomes "Axis15": the number and operator before the reference are
// folded in and cut out. Without a digit before the operator nothing is folded, so "A+#COFF_N#"
// becomes "A+5". When no reference is found, out stays untouched.
int VAL_substituteOffsetRef(char* out, const char* text, char d, const char* prefix, ValTextCallback callback) {
  Reference ref;
  if (text == nullptr || !findReference(text, d, prefix, &ref)) return 0;
  int32_t value = textValue(callback, ref);
  const char* cut = ref.start;
  int32_t left;
  if (cut - text >= 2 && isOperator(cut[-1]) && isDigit(cut[-2])) {
    if (const char* number = numberBefore(text, cut - 1, &left, anySign)) {
      value = combine(left, cut[-1], value);
      cut = number;
    }
  }
  char digits[16];
  printInt(digits, value);
  splice(out, text, cut, digits, ref.rest);
  return 1;
}

// The right side is computed first, then the left, with no operator precedence: for N = 3,
// "X2*#COP_N#+1" gives 3+1 = 4, then 2*4 = 8, so "X8".
int VAL_substituteCop(char* out, const char* text, char d) {
  Reference ref;
  if (text == nullptr || !findReference(text, d, "COP_", &ref)) return 0;
  char name[VAL_TEXT_SIZE];
  copyName(ref, name);
  int32_t value;
  // An empty name fails the first test, which keeps name + 1 from pointing behind the terminator.
  const bool literal = (isDigit(name[0]) || name[0] == '-' || name[0] == '+') &&
                       std::strspn(name + 1, "0123456789") == std::strlen(name + 1);
  if (literal) {
    value = WNUM_atol(name);
  } else {
    char text256[VAL_TEXT_SIZE] = "";
    CO_getValueCopy(name, text256);
    value = WNUM_atol(text256);
  }
  // Right side: an operator and digits directly behind the closing delimiter.
  const char* rest = ref.rest;
  if (ref.closed && isOperator(rest[0]) && isDigit(rest[1])) {
    const char op = rest[0];
    const int32_t number = WNUM_atol(rest + 1);
    rest += 1;
    while (isDigit(*rest)) ++rest;
    // A right-hand "/0" or "%0" leaves the value as it is, but its characters are still dropped
    // from the text: "#COP_8#/0" becomes "8".
    if (!((op == '/' || op == '%') && number == 0)) value = combine(value, op, number);
  }
  // Left side: up to two numbers with their operators, the nearest first.
  const char* cut = ref.start;
  for (int fold = 0; fold < 2; ++fold) {
    if (cut - text < 2 || !isOperator(cut[-1]) || !isDigit(cut[-2])) break;
    int32_t left;
    // The nearer number must leave a '-' behind a digit to the next fold. "10-2*#COP_3#" folds 2*3
    // = 6, then 10-6 = 4; reading -2 at once would end in "10-6".
    const char* number = numberBefore(text, cut - 1, &left, fold == 0 ? signNotAfterDigit : anySign);
    if (number == nullptr) break;
    value = combine(left, cut[-1], value);
    cut = number;
  }
  char digits[16];
  printInt(digits, value);
  splice(out, text, cut, digits, rest);
  return 1;
}

const char* VAL_expandCop(const char* text, char d) {
  if (text == nullptr) return nullptr;
  const char pattern[] = {d, 'C', 'O', 'P', '_', '\0'};
  // Without a reference the caller's own pointer is answered and no buffer is used.
  const char* current = text;
  for (int i = 0; std::strstr(current, pattern) != nullptr; ++i) {
    if (i == VAL_MAX_SUBSTITUTIONS) return noteRunaway(current);
    char* out = state.cops.take();
    if (!VAL_substituteCop(out, current, d)) break;
    current = out;
  }
  return current;
}

const char* VAL_expandPrefix(char d, const char* offsetPrefix, ValTextCallback callback, const char* text,
                             const char* valuePrefix, int valuePrefixLength) {
  if (text == nullptr) return nullptr;
  char prefix[VAL_TEXT_SIZE];
  // The size includes the terminator, so the 5 characters of "HTML_" need 6.
  STR_copy(prefix, valuePrefix, valuePrefixLength + 1 < VAL_TEXT_SIZE ? valuePrefixLength + 1 : VAL_TEXT_SIZE);
  const char* current = text;
  int count = 0;
  // Values go first, so an offset reference brought in by a value's text is still expanded in the
  // second pass.
  for (bool offsets : {false, true}) {
    const char* wanted = offsets ? offsetPrefix : prefix;
    // An empty prefix would match at every delimiter, so that pass is left out.
    if (wanted == nullptr || wanted[0] == '\0') continue;
    for (;;) {
      // A search that finds nothing uses up a buffer too, though it leaves it unwritten. The chain
      // in VAL_resolveName takes at least ten, so out can come round to the buffer current points
      // to.
      char* out = state.values.take();
      int replaced = offsets ? VAL_substituteOffsetRef(out, current, d, wanted, callback)
                             : VAL_substituteValueRef(out, current, d, wanted, callback);
      if (!replaced) break;
      // The count runs across both passes. At the limit the text before the latest substitution is
      // answered, with references still in it.
      if (++count > VAL_MAX_SUBSTITUTIONS) return noteRunaway(current);
      current = out;
    }
  }
  return current;
}

int VAL_csvTextCallback(const char* name, char* out) {
  const char* text = FMT_hooks().languageText(name);
  STR_copy(out, text != nullptr ? text : name, VAL_TEXT_SIZE);
  return text != nullptr ? 1 : 0;
}

const char* VAL_resolveName(const char* name) {
  if (name == nullptr || !hasDelimiter(name)) return name;
  const char* t = name;
  // All '#' steps come before the '@' steps, so a '#' reference may build an '@' name: with Nr =
  // 3, "@CO_Motor#CO_Nr#@" first becomes "@CO_Motor3@". A '#' reference that an '@' value brings
  // in stays unexpanded.
  for (char d : {'#', '@'}) {
    t = VAL_expandPrefix(d, "HTMLOFFSET_", state.hooks.htmlLookupRef, t, "HTML_", 5);
    t = VAL_expandPrefix(d, "COFF_", CO_getValueCopy, t, "CO_", 3);
    t = VAL_expandCop(t, d);
  }
  return VAL_expandPrefix('$', "CSVFF_", VAL_csvTextCallback, t, "CSV_", 4);
}

const char* VAL_expandPpoRefs(const char* name) {
  if (name == nullptr) return nullptr;
  const char* t = VAL_expandPrefix('#', "PPOFF_", PPO_resolveCallback, name, "PPO_", 4);
  t = VAL_expandPrefix('@', "PPOFF_", PPO_resolveCallback, t, "PPO_", 4);
  return VAL_expandPrefix('$', "CSVFF_", VAL_csvTextCallback, t, "CSV_", 4);
}

const char* VAL_resolveNameWithPpo(const char* name) {
  if (name == nullptr || !hasDelimiter(name)) return name;
  // Names without PPO references skip the check below, so they resolve even while PPO values are
  // not current.
  if (std::strstr(name, "@PPO_") == nullptr && std::strstr(name, "@PPOFF_") == nullptr &&
      std::strstr(name, "#PPO_") == nullptr && std::strstr(name, "#PPOFF_") == nullptr)
    return VAL_resolveName(name);
  if (!PPO_valuesCurrent()) return nullptr;
  // A name built from a value no reply carried ("Not available") names nothing.
  const uint32_t marked = PPO_markedRefReads();
  const char* expanded = VAL_expandPpoRefs(name);
  if (PPO_markedRefReads() != marked) return nullptr;
  // The second run also expands references that came in with a PPO value.
  return VAL_resolveName(expanded);
}

const char* VAL_resolveFileName(const char* name, bool withPpo) {
  const uint32_t cuts = state.cuts;
  const char* resolved = withPpo ? VAL_resolveNameWithPpo(name) : VAL_resolveName(name);
  // A null name leaves here as well, so the search and the log below always have a text.
  if (resolved == nullptr || state.cuts == cuts) return resolved;
  constexpr size_t kRefusedKept = 32;  // beyond that many names, no more lines
  if (state.refused.size() < kRefusedKept &&
      std::find(state.refused.begin(), state.refused.end(), name) == state.refused.end()) {
    LOG_print(1, "File name too long once its references are resolved: %s\n", LOG_excerpt(name).c_str());
    state.refused.emplace_back(name);
  }
  return "";
}

int VAL_forEachEmbeddedRef(const char* text, const char* prefix, void (*callback)(const char* name, int length)) {
  if (text == nullptr || prefix == nullptr || prefix[0] == '\0') return 0;
  const size_t prefixLength = std::strlen(prefix);
  int count = 0;
  // The search goes on directly behind the prefix, not behind the closing delimiter, so a
  // reference nested in a name is reported too.
  for (const char* p = std::strstr(text, prefix); p != nullptr; p = std::strstr(p + prefixLength, prefix)) {
    const char* name = p + prefixLength;
    const char* close = std::strchr(name, prefix[0]);
    // name points into text and is not terminated at length; with a null callback the references
    // are only counted.
    if (callback != nullptr) callback(name, close != nullptr ? static_cast<int>(close - name) : 0);
    ++count;
  }
  return count;
}
