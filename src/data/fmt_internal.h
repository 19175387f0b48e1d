#pragma once
// Helpers shared by the display-format and entry-check sources (not for other modules).

// True for the two texts of values that could not be read.
bool FMT_isMarker(const char* text);
// "ADD%lf:GAIN%lf", "ADD%lf" or "GAIN%lf" of a format name; what does not read keeps
// the caller's value.
void FMT_readAddGain(const char* format, double* add, double* gain);
// The result buffer used while no action engine provides one.
char* FMT_defaultResultBuffer();
// Report mode and rotating buffers of the entry checks back to program start.
void FMT_resetEntryState();
// A product of a decimal text and a power of ten, truncated toward zero. The product
// of binary numbers lands just below a whole number for texts such as 12.34 or 0.29:
// within the rounding error of the input (relative) it counts as that number.
double FMT_truncDecimal(double product, double relativeError);
// "%lE" with the exponent trimmed, into text (FMT_TEXT_SIZE bytes).
void FMT_printETrimmed(char* text, double value);
