#pragma once
// Keypads: how a text field's entry starts (keypad page, the window's edit
// control, or in place), the keypad state that the keypad variables and the
// final write read, and the shared record of the window's edit control.
#include <cstdint>

#include "platform/edit_request.h"
#include "widgets/text_field.h"

constexpr int KP_TEXT_SIZE = 256;
constexpr int KP_LIMIT_SIZE = 32;

struct KeypadState {
  char targetName[KP_TEXT_SIZE] = {};
  int32_t targetKind = 0;
  char format[KP_LIMIT_SIZE] = {};
  char minimum[KP_LIMIT_SIZE] = {};
  char maximum[KP_LIMIT_SIZE] = {};
  // A limit taken from a PPO that held no value a reply carried: its name; the
  // entry is then not written (its "Not available" would be no limit at all).
  char limitWithoutValue[KP_TEXT_SIZE] = {};
  bool scaleActive = false;
  double scale = 1.0;
  double offset = 0.0;
  int32_t maxLength = 0;  // string length limit, 0 none
  bool textFormat = false;  // the entry's format (the field's or its symbol's) is a "string" one
  bool password = false;  // a password entry: its text is never logged
  char entryMask = 0;     // the keypad's entry line shows this for each byte while open, 0 in clear
  bool writeDone = false;
  EditFieldRecord editRecord;
};
KeypadState& KP_state();
void KP_reset();

int KP_openFromActions(TextFieldObject* object, int trigger);
void KP_openKeypad(TextFieldObject* object, int target, int format, int min, int max, int page);
void KP_scaleText(char* text, double scale, double offset);
int KP_cutToMaxLength(char* text);
// The edit control's font: the entry and its face, size and style.
void KP_setEditFont(EditFieldRecord* record, const FontEntry* font);
