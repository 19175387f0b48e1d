#pragma once
// Date and time texts of the action operations CONVERT_UTS2TXT and
// CONVERT_TXT2UTS: UTC arithmetic on seconds since 1970 in eight layouts
// (0..2 day.month.yy [hh:mm[:ss]], 3..5 the same with four-digit years,
// 6 hh:mm, 7 hh:mm:ss).
#include <cstdint>

// Room for the longest text of convertUTS2TXT.
constexpr int ACT_TIME_TEXT_SIZE = 64;

// Writes nothing when out is null or the time cannot be broken down.
void convertUTS2TXT(char* out, int layout, int64_t time);
// Fields the layout does not carry keep the base time's; *error becomes 1 (and the
// base time is answered) for a text that does not fill its layout, a month outside
// 1..12 or a layout outside 0..7. A result outside 0..2147483647 answers the base time.
int64_t convertTXT2UTS(const char* text, int layout, int64_t base, int32_t* error);
