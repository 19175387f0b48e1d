#pragma once
// The leaves of page conditions: two values named by kind and text, read through
// the value access and compared by one of the comparison codes 0..17.
#include <cstdint>

// Services of later modules; each default answers as when the module is absent.
struct CondHooks {
  // 1 when the hover point lies inside the object handling the current Notify event.
  int (*pointerOverCurrent)();
};
CondHooks& COND_hooks();
void COND_resetHooks();

// What *stale reports, as bits: a PPO side took part before the PPO store's values were
// current (an empty PPO text then counts as "0"), or a PPO side has the failed-read mark
// (its text is "Not available", no value the controller gave).
constexpr int32_t COND_STALE_UNREAD = 1;
constexpr int32_t COND_STALE_FAILED = 2;
// 1 or 0. Adds the COND_STALE_* bits to *stale (when given).
int COND_evalComparison(int code, int leftKind, const char* left, int rightKind, const char* right,
                        int32_t* stale);
// The name of the last variable with the failed-read mark a comparison met.
const char* COND_lastFailedPpo();
// 1 when the texts A and B satisfy the comparison code, else 0.
int COND_compareTexts(int code, const char* a, const char* b);
// Equal as numbers when both read strictly as numbers, else byte for byte (both present).
int COND_valuesEqual(const char* a, const char* b);
// A text read as an unsigned 32-bit number with the base taken from the text
// ("0x" hexadecimal, a leading 0 octal, else decimal); 0 when it does not parse,
// every bit set when it does not fit 32 bits.
uint32_t COND_maskValue(const char* text);
