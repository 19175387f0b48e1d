#pragma once
// What the drop-down list's two files share: reading its list file line by line
// and the redraw requests.
#include <cstdint>

#include "widgets/drop_down_list.h"

namespace ddl {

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
