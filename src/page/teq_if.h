#pragma once
// Stream primitives of the page format, shared by the page-file reader, the
// painter loaders and the condition reader, and the reader's module-wide state.
//
// Numbers are big-endian. Every read is bounded by the stream: a read that the end
// of the stream cuts sets teq_errno (2 unless a more specific code is named) and
// yields what the comment says; nothing is allocated beyond what the stream holds.
#include <cstddef>
#include <cstdint>

#include "page/teq_source.h"
#include "page/teq_values.h"

// 0 no error; 1 unknown element, failed extension skip, font cut short; 2 end of
// the stream inside an element; 255 the end marker was met; -35 a bad end marker;
// -3 a manufacturer check element; -1 a missing end marker or a painter whose
// common part could not be read; -2 heap 1 exhausted in a painter.
extern int32_t teq_errno;

constexpr int TEQ_NAME_SIZE = 260;

// State of the page file being read; one page at a time.
struct TeqReader {
  int32_t version;        // editor version of the file
  uint8_t loadMode;       // 0 page, 1 background page, 2 foreground page, 255 dialog page
  uint8_t containerInit;  // the container-initialisation page is being read
  int32_t dialogKind;     // the view manager's dialog kind (102 the on-screen keypad)
  uint8_t painterType;    // type code of the painter being read
  int16_t groupDepth;
  uint16_t markedDepth;   // depth of the open marked group, 0 none
  int16_t markedGroups;   // count of marked groups read
  uint8_t markPending;    // element 18 met, waiting for the next group begin
  char pendingForeground[TEQ_NAME_SIZE];
  char pendingBackground[TEQ_NAME_SIZE];
  int16_t dialogWidth, dialogHeight;
  int16_t dialogX, dialogY;  // dialog offset
  int16_t keypadWidth, keypadHeight;
  char pageName[TEQ_NAME_SIZE];  // file being read, for messages
  float savedXFactor, savedYFactor;  // page factors kept while a dialog is fitted
  int32_t fontFlags;  // flags of the last font read in the new form (for the trace)
};

namespace teq_detail {
extern TeqReader reader;
}
inline TeqReader& TEQ_reader() { return teq_detail::reader; }
// Everything back to program start, teq_errno included (tests).
void TEQ_resetReader();

// ---- bytes and numbers ----

// Notes that the stream ended inside an element (teq_errno 2 unless a code is set).
void TeqIF_cut();

// One byte, or -1 (and teq_errno 2) at the end.
inline int TeqIF_readByte(TeqSource& s) {
  int c = s.getc();
  if (c < 0) TeqIF_cut();
  return c;
}

// The varint of the page format; false at the end of the stream (value 0, teq_errno 2).
// Most varints are one byte: that case stays inline.
bool TeqIF_varintLong(TeqSource& s, int32_t* value);
inline bool TeqIF_varint(TeqSource& s, int32_t* value) {
  if (s.windowSize() != 0 && s.window()[0] < 0x80) {
    *value = s.window()[0];
    s.consume(1);
    return true;
  }
  return TeqIF_varintLong(s, value);
}
// Value of a varint (-1 for 0xFF); 0 and teq_errno 2 at the end.
inline int32_t TeqIF_readVarint(TeqSource& s) {
  int32_t v;
  TeqIF_varint(s, &v);
  return v;
}
// 4 bytes big-endian; 0 when cut.
uint32_t TeqIF_readU32(TeqSource& s);
void TeqIF_skip4(TeqSource& s);
// 3 bytes red, green, blue; false when cut.
bool TeqIF_readColor(TeqSource& s, ColorRef* color);
// Skips n bytes; false when the stream ends first.
bool TeqIF_skipBytes(TeqSource& s, int64_t n);

// ---- texts ----

// string8 into buffer (null skips): keeps size-1 bytes, always terminates.
char* TeqIF_readString(TeqSource& s, char* buffer, int size);
// Skips a string8; answers the length byte (-1 at the end).
int TeqIF_skipString(TeqSource& s);
// count bytes into buffer (count+1 bytes, terminated; null discards); answers the
// count read, fewer when the stream ends.
int TeqIF_readChars(TeqSource& s, char* buffer, int count);
// utf (u16 length, bytes): read whole, keeps size-1 bytes, terminates.
char* TeqIF_readUtf(TeqSource& s, char* buffer, int size);
void TeqIF_skipUtf(TeqSource& s);
// utf into a new heap-1 buffer stored in *out; null when heap 1 is exhausted.
// Kind PPO/PWPPO leaves room for a symbol address (TeqIF_ppoNameRoom), so that
// the registration can put the address in its place; kind FILE applies image mapping.
char* TeqIF_readUtfAlloc(TeqSource& s, char** out, int kind);
// The characters a PPO name's buffer needs: the name, or the longer controller
// address the symbol table maps it to.
size_t TeqIF_ppoNameRoom(const char* name);

// ---- points ----

// The 3-byte point of version 104 and older; answers 3, 0 when cut.
int TeqIF_readPoint3(TeqSource& s, int16_t* x, int16_t* y);
// The packed point of version 105 and newer; answers the bytes read (3-6), 0 when cut.
int TeqIF_readPackedPoint(TeqSource& s, int16_t* x, int16_t* y);
// The point of the file's version, unscaled.
int TeqIF_readRawPoint(TeqSource& s, int16_t* x, int16_t* y);
// The point of the file's version scaled by the page factors; 0 when cut.
int TeqIF_readPoint(TeqSource& s, int16_t* x, int16_t* y);

// ---- blocks ----

// Skips an extension block: 0, or -1 when a tag, a length or a byte is missing or negative.
int TeqIF_skipExtension(TeqSource& s);
// Font of form 11 (old) or 32 (new) from the font cache; null on a read error.
FontEntry* TeqIF_readFont(TeqSource& s, int form);
// Skips a font of the form the file's version uses.
void TeqIF_skipFont(TeqSource& s);
