#pragma once
// The request that a text field hands the window thread to show its in-place
// edit control, and the hand-over of what the operator typed there back to the
// worker. The worker fills the request before it asks for the control and leaves
// it alone while the control is shown; the window thread only reads it. Texts
// typed in the control travel back through a locked mailbox, never into the
// field's own buffer.
#include <cstdint>

struct FontEntry;

constexpr int EDIT_TEXT_SIZE = 256;
constexpr int EDIT_FACE_SIZE = 32;

struct EditFieldRecord {
  int16_t objectId = -1;  // the text field; a negative id reports nothing
  int16_t x = 0, y = 0, w = 0, h = 0;
  uint8_t passwordChar = 0;  // 0 none; 1 to 31 shown as '*'
  uint8_t valueKind = 0;     // kind of the edited value
  uint16_t maxLength = 255;  // bytes of UTF-8 the control may hand back
  uint8_t selectAll = 0;     // select the whole text when shown, else caret at the end
  uint8_t multiLine = 0;
  uint8_t zero = 0;
  const char* targetName = nullptr;
  char* text = nullptr;  // the field's edit buffer (read only here)
  const FontEntry* font = nullptr;
  // The font as the control needs it: face, pixel size and style bits (1 bold, 2 italic).
  char fontFace[EDIT_FACE_SIZE] = {};
  int16_t fontSize = 0;
  int16_t fontStyle = 0;
};

// Window thread: the text the control holds for object `id` (cut to whole UTF-8
// characters within EDIT_TEXT_SIZE - 1 bytes); replaces one not yet taken.
void EDIT_handOverText(int16_t id, const char* text);
// Worker: the handed-over text of object `id` into out (EDIT_TEXT_SIZE bytes);
// false when there is none. The text is taken.
bool EDIT_takeText(int16_t id, char* out);
// The operator confirmed an entry with ENTER in the control (read by the keypad
// variables and the painters).
void EDIT_setEntryConfirmed(bool confirmed);
bool EDIT_entryConfirmed();
// The longest prefix of text within `limit` bytes that ends on a character
// boundary: its byte count.
int EDIT_fitUtf8(const char* text, int limit);
// The system's on-screen keyboard: not available here, the request is logged.
void OS_showSystemKeyboard();
// Mailbox and flag back to program start (tests).
void EDIT_reset();
