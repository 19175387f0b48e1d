#pragma once
// Code pages and UTF-8. Every text inside the program is UTF-8; 8-bit texts from
// servers and files pass through one program-wide table of the upper half
// (bytes 0x80-0xFF), by default Windows-1252, replaceable from a code-page file.
// Unmappable characters become '?' in every direction; conversions never fail.
#include <cstdint>

constexpr int CP_TABLE_SIZE = 128;
// Longest output (without terminator) of CP_to8BitUtf8Table into a buffer.
constexpr int CP_TABLE_CONVERT_MAX = 8191;

// Loads the Windows-1252 table.
void CP_setDefault();
// Default table, then the mappings of the code-page file `name`, opened through the
// file-handle layer (RAM disk first, then the local file): 0 loaded, -1 not found.
int CP_loadFile(const char* name);
// True while a table is in force.
bool CP_tableInForce();
// Code point of a byte 0x80..0xFF through the table; 0 when unmapped or no table.
uint32_t CP_mapByte(uint8_t byte);
// Empties the table as at program start (tests).
void CP_reset();

// 8-bit text to UTF-8 through the table; answers the length written. A character
// is only written while a 3-byte one would still fit before the terminator.
// Without a table: a bounded copy. The buffers may be the same.
int CP_to8BitUtf8(char* destination, const char* source, int size);
// UTF-8 to 8-bit through the table, at most size - 1 characters; 0 without a table.
int CP_utf8To8Bit(char* destination, const char* source, int size);
// UTF-8 to the low byte of each code point, at most size - 1 characters; 0 without a table.
int CP_utf8ToLatin1(char* destination, const char* source, int size);
// 8-bit text to UTF-8 through an explicit table of 128 code points (null: Latin-1).
// A null destination only measures; otherwise at most CP_TABLE_CONVERT_MAX bytes
// are written and the result is terminated.
int CP_to8BitUtf8Table(char* destination, const char* source, const int32_t* table);

// The code point of the first character: 0 at the end, -1 for an invalid sequence.
// Adds the bytes consumed to *byteCount when it is not null: 0 at the end, 1 for an
// invalid sequence (so that callers skip exactly its first byte).
int32_t CP_utf8Decode(const char* text, int* byteCount);
// Characters before the end or the first invalid sequence.
int CP_utf8Length(const char* text);
// Pointer behind the first n characters (n <= 0 counts as 1); stops at the end or
// just behind the first byte of an invalid sequence.
const char* CP_utf8CharAt(const char* text, int n);
// Code point of character n (0-based): 0 when n < 0, n >= byte length or the text
// ends first; -1 at an invalid sequence.
int32_t CP_utf8CodePointAt(const char* text, int n);
// Characters from .. to - 1 (0-based) into destination, which holds maximum + 1
// bytes; only whole characters are copied. Answers destination.
char* CP_utf8Substring(char* destination, int maximum, const char* text, int from, int to);

// One code point as 1 to 3 UTF-8 bytes and a terminator (destination of 4 bytes or
// null to measure); 0 and code points above U+FFFF become '?'. Answers the bytes.
int STR_utf8EncodeBmp(char* destination, uint32_t codePoint);
// Continuation bytes a UTF-8 lead byte announces (0 for ASCII) with its payload bits
// in *payload; -1 for a byte that cannot lead a sequence.
int CP_utf8LeadBytes(uint32_t lead, uint32_t* payload);
