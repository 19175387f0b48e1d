#pragma once
// Readers of "name;value" text files (language texts, CO initial values). Each calls
// back every name and value until the callback answers nonzero, which ends the reading
// and is answered; 0 at the end of the file.
#include <cstdint>

using CsvLineCallback = int32_t (*)(const char* name, const char* value);

constexpr int32_t CSV_QUOTED_LINE_SIZE = 32767;
constexpr int32_t CSV_PLAIN_LINE_SIZE = 4096;

// Version-1 files: UTF-8 lines of up to 32767 bytes; "#!--" lines are comments; the
// name ends at the first ';'. A value in double quotes may hold ';', doubled quotes
// and line ends (kept as '\n'), up to 32766 bytes; an unquoted value ends at the next ';'.
int32_t CSV_readQuoted(int32_t handle, CsvLineCallback callback);
// Plain files: lines of up to 4096 bytes, the value the rest of the line; lines
// without ';' or with an empty name are skipped.
int32_t CSV_readLines(int32_t handle, CsvLineCallback callback);
