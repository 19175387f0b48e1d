#pragma once
// ASV alarm-text files: one text file per list and language ("<prefix>_<symbol>.asv")
// with the short, long and help text and the state texts of every alarm number, and
// default state texts. A file is read once per language into the language-text
// table, where the lists look their texts up by key.
//
// Worker thread only.
#include <cstdint>
#include <string>

#include "core/file_handle.h"

// Lines of an ASV file (and of event files) are read up to this many bytes.
constexpr int32_t AEL_LINE_SIZE = 8192;

// Loads the file of the current language unless it was tried before: 0 when there was
// nothing to do or the file read cleanly, -1 when it cannot be opened, else the
// reader's code. `tried` (optional) becomes 1 when a file name was tried now.
int32_t AEL_openAsvFile(const char* prefix, int32_t* tried = nullptr);
// Reads an open file into the language table: 0, -2 when the table refuses a text,
// -6 for a bad version or a bad default-state line.
int32_t AEL_readAsvFile(const char* prefix, FileHandle file);
// The text of a state of an alarm: its own text, the default text of the state, or
// the state number.
std::string AEL_stateText(const char* prefix, int32_t alarm, int32_t state);
// The alarm's text under a key ("%s_%d_LONG", "_SHORT", "_HELP"): the language text,
// which is the key itself when the table has none; empty without a prefix.
std::string AEL_alarmText(const char* prefix, int32_t alarm, const char* which);
