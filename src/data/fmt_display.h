#pragma once
// Display formats: raw value texts from the controllers (integers with implied
// decimals, IEEE bit patterns, packed times and dates, milliseconds) rewritten in
// place as the texts a page shows. Format names are prefixes compared without letter
// case, except "METRIC", "M_REAL_M", "M_LREAL_M", "time_", "date_", "ADD" and
// "GAIN"; a number a name carries is read right behind its prefix, so a symbol
// entry's format field followed by ";..." works as a name.
//
// Texts rewritten in place must have room for FMT_TEXT_SIZE bytes.
#include <cstdint>

struct TcrEntry;

constexpr int FMT_TEXT_SIZE = 256;
// Texts the protocols store for values that could not be read.
constexpr const char* FMT_SYNTAX_ERROR_TEXT = "syntax error in tag";
constexpr const char* FMT_NOT_AVAILABLE_TEXT = "Not available";

// Services of later modules.
struct FmtHooks {
  // The action engine's result buffer (FMT_TEXT_SIZE bytes); the default is one of
  // this module.
  char* (*actionResultBuffer)();
  // Language table: the translated text of key (the key itself when untranslated).
  const char* (*translate)(const char* key);
  // Language table: the text of key, null when the table has none.
  const char* (*languageText)(const char* key);
  // Language table: adds key with text (replacing) / only when key is absent.
  void (*languageAdd)(const char* key, const char* text);
  void (*languageAddIfAbsent)(const char* key, const char* text);
  // CO store: the value of a CO (null when none) and a write.
  const char* (*coValue)(const char* name);
  void (*setCo)(const char* name, const char* text);
  // The view manager's pending message-box flag (0 none, 2 error box to open); the
  // defaults keep it in this module.
  int32_t (*messageBoxPending)();
  void (*setMessageBoxPending)(int32_t value);
  // Server-type letter of the current controller, 0 while unknown.
  char (*serverLetter)();
};
FmtHooks& FMT_hooks();
// Hooks, report mode and buffers back to program start (tests).
void FMT_reset();

// 0 for a marker text, or a text that could not be converted where a rule says so;
// else 1 (also when no rule applied). A null format leaves the text.
int FMT_formatValue(const char* format, char* text);
// Scaling of the entry's gain and offset (VERSION 4 files), then its format:
// 0 nothing done, 1 scaled or formatted, 2 both.
int FMT_applyTcrScaling(const TcrEntry* entry, char* text);
// Rewrites the action result buffer as a number of the format's type; answers it.
char* FMT_numberFormatForType(const char* format);
// The same on any text (FMT_TEXT_SIZE bytes).
char* FMT_numberFormatText(const char* format, char* text);
// "false" for exactly "0", else "true"; answers 1.
int FMT_boolText(char* text);
// Given the 'E' of a number text: "1.5E+005" -> "1.5E5", "1E-005" -> "1E-5".
void FMT_trimExponentZeros(char* exponent);
// A text of exactly n digits: the last n characters of a longer text (text not
// changed), or the text left-padded in place with '0'.
char* FMT_padDigits(char* text, int n);
// 1 when the number text was rewritten with n decimals ("%1.nlf"), 0 when n is
// outside 0..6 or the text is not a number.
int FMT_fixDecimals(char* text, int n);
// "%lG" of value with the exponent trimmed, into text (FMT_TEXT_SIZE bytes).
void FMT_printG(char* text, double value);
// A double truncated toward zero to int32; out-of-range and NaN give INT32_MIN, as
// the processor's conversion does.
int32_t FMT_truncInt32(double value);
