#pragma once
// What the drop-down list's two files share: reading its list file line by line
// and the redraw requests.
#include <cstdint>

#include "widgets/drop_down_list.h"

namespace ddl {

// Reads an open list file a block at a time, with escapes translated; one
// character of look-ahead of its own.
class ListReader {
 public:
  explicit ListReader(int32_t file) : handle(file) {}
  // A character, 0 for an escaped NUL, -1 at the end.
  inline int32_t next();
  // Counts the lines (line feeds) and the non-empty ones among them as next()
  // finds them, stopping after `limit` lines; true when it stopped there.
  bool count(int32_t limit, int32_t* lines, int32_t* entries);

 private:
  int32_t handle;
  int32_t pending = 0;  // -2 a pending NUL
  int32_t position = 0, length = 0;
  uint8_t buffer[4096];
  int32_t byte() { return position < length ? buffer[position++] : refill(); }
  int32_t refill();
};

// The next character of the list file with its escapes translated: "\n", "\r",
// "\t", "\0" and the pairs C2 A2 (line feed) and C2 A7 (tab).
inline int32_t ListReader::next() {
  if (pending != 0) {
    const int32_t c = pending;
    pending = 0;
    return c == -2 ? 0 : c;
  }
  const int32_t c = byte();
  if (c == '\\') {
    const int32_t d = byte();
    switch (d) {
      case '0': return 0;
      case 'n': return '\n';
      case 'r': return '\r';
      case 't': return '\t';
      default: pending = d == 0 ? -2 : d; return c;
    }
  }
  if (c == 0xC2) {
    const int32_t d = byte();
    if (d == 0xA2) return '\n';
    if (d == 0xA7) return '\t';
    pending = d == 0 ? -2 : d;
    return c;
  }
  return c;
}

// Calls `line(index, text, length)` for every line of the list file (text cut at
// 255 bytes, a carriage return before the line feed dropped) until it answers
// false; a last line without a line feed is not a line. False when the file
// could not be opened.
bool forEachLine(const DropDownListObject* o, bool (*line)(void* context, int32_t index, const char* text, int32_t length),
                 void* context);
// The entry (count of non-empty lines before it) of a non-empty line, -1 otherwise.
int32_t entryOfLine(DropDownListObject* o, int32_t line);

// This object drawn again at the next update.
void requestRedraw(int16_t id);
// _KEYPAD_LEAVE_WRITEDONE: 1 after a choice was written, 0 for a close without one.
void setWriteDone(int done);
// The whole page drawn again.
void requestFullRedraw();

bool holds(const ConditionNode& node);
DropDownListObject* objectOf(int16_t id);
bool isBlocked(DropDownListObject* o);

}  // namespace ddl
