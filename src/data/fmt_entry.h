#pragma once
// Entry checks: an operator's or an action's text in display units is checked
// against the variable's limits and converted into the raw text the controller
// expects (the reverse of the display formats). Rejections are shown to the
// operator in a message box in the loaded language, or only logged while a list
// action runs (report mode off).
//
// Limits are raw-unit texts; a limit that is a single blank means "default range".
#include <cstddef>
#include <cstdint>

constexpr int FMT_LIMIT_TEXT_SIZE = 32;

// Report mode: 1 (start) shows reports to the operator, 0 only logs them.
void FMT_setEntryErrorDisplay(int32_t shown);
int32_t FMT_entryErrorDisplay();

// Checks and converts a write to a variable in place (text of FMT_TEXT_SIZE bytes).
// 0 when the variable has no symbol entry or no field text (text untouched), else 1;
// *accept becomes 0 when the entry was rejected.
int FMT_checkAndConvertEntry(const char* name, char* text, int32_t* accept);
// Converts an entry by its format name: 1 accepted (text converted), 0 rejected.
// displayLimits: the limits are in display units ("dec." and hexadecimal formats).
// A numeric format takes only a whole number of its type (a fraction, a letter
// behind the digits or a number beyond the type is refused with a report), within
// the limits given, in either report mode.
int FMT_parseEntry(char* text, const char* format, const char* minimum, const char* maximum, int displayLimits);

// Time texts are rewritten in place (FMT_TEXT_SIZE bytes).
int FMT_checkTimeHHMM(char* text, const char* minimum, const char* maximum);
int FMT_checkTimeHHMMSS(char* text, const char* minimum, const char* maximum);
int FMT_checkDateDDMMYY(const char* text, const char* minimum, const char* maximum);
int FMT_checkDateDDMM(const char* text, const char* minimum, const char* maximum);

// A limit in display units converted to raw units by the format (one of four
// rotating FMT_LIMIT_TEXT_SIZE-byte buffers), or the limit itself.
const char* FMT_limitToRaw(const char* limit, const char* format, int hexadecimal);
// value printed by the format's type into out (FMT_TEXT_SIZE bytes), in display units.
void FMT_formatRawByType(const char* format, char* out, double value);
// The raw value an entry in display units stands for, (shown - offset) / gain (no
// division by a gain of 0), taken as the number with the fewest digits within the
// rounding of that computation: 0.7 / 0.1 is 7 (not 6.999999999999999), while a
// true fraction or a tiny value (5E-7 / 1000) keeps every digit.
double FMT_unscaleEntry(double shown, double offset, double gain);
// The other way, raw * gain + offset, as meant (a keypad's start text and limits).
double FMT_scaleRaw(double raw, double gain, double offset);
// A raw value as every written number is printed: the shortest text that reads back
// as it, a whole number as its digits.
void FMT_printRawEntry(char* out, size_t size, double value);

// While set, reports name a password mask in place of the refused text (a password
// field's entry, a password written by a page). Answers the setting it replaced.
int32_t FMT_setEntryMasked(int32_t masked);

void FMT_reportOutOfRange(const char* value, const char* minimum, const char* maximum);
void FMT_reportOutOfDefaultRange();
void FMT_reportInvalidEntry();
// An entry checked against limits without a format: the whole text must read as
// one number (as FMT_readEntryNumber reads it), within each limit that reads as one
// (an empty limit is no limit); it is then written as that number's text (a decimal
// comma becomes the point). Reports as FMT_parseEntry does; 1 accepted, 0 refused.
int FMT_checkNumberEntry(char* text, const char* minimum, const char* maximum);

// How an operator's entry reads as a number of a type.
enum class EntryRead { Number, NotNumber, OutOfType };
// Every entry's number is read one way: the whole text, blanks around it aside, an
// optional sign, digits with at most one decimal point, an optional exponent; a
// decimal comma is the point. "0x10", "nan", "inf", "12abc" and "1,5.0" are no
// number; 1E400 and 1E-400 are beyond a double (OutOfType). Here as a double.
EntryRead FMT_readEntryNumber(const char* text, double* value);

// Adds the French, German, Spanish or Italian entry messages that a loaded language
// file does not define itself.
void FMT_installEntryTexts();
