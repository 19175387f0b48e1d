#pragma once
// The text field: shows one value with its format, scale and unit, and edits it
// through a keypad page, the window's edit control or in place with a cursor of
// its own. Also the module state that one edit at a time shares with the keypads.
#include <cstdint>

#include "page/mpainter.h"
#include "page/object_table.h"
#include "page/teq_source.h"

constexpr int16_t TF_CLASS = 101;
constexpr int TF_BUFFER_SIZE = 256;
// Text bytes the edit buffer holds at most (the terminator comes on top).
constexpr int TF_TEXT_MAX = TF_BUFFER_SIZE - 1;
constexpr uint8_t TF_FLAG_STATIC = 0x08;
constexpr uint8_t TF_FLAG_SUNKEN = 0x20;

struct TextFieldObject {
  TeqObject header;
  MPainter mpainter;  // reserved: the repaint snapshot of the last drawing
  int16_t cursor;     // byte offset while editing in place, else -1
  int16_t length;
  uint8_t selectAll;
  uint8_t modified;
  uint8_t pressed;
  uint8_t editing;
  uint8_t passwordChar;
  char* editBuffer;  // TF_BUFFER_SIZE bytes; the constant text of a static field
  uint64_t marqueeStart;
};

// Services of other subsystems; each slot has a safe default.
struct TfHooks {
  // A content frame is set: fields edit in place.
  bool (*hasContentFrame)();
  // A key press or character is being processed by the keyboard's queue.
  bool (*keyPressing)();
  // Corner diameter of a rounding value for a box whose smaller side is size.
  int32_t (*cornerDiameter)(const ValueSource* value, int32_t size);
  // Drop shadow under the box (fill on bit 0, outline on bit 1).
  void (*drawShadow)(uint32_t flags, const ValueSource* value, int32_t x, int32_t y, int32_t w, int32_t h);
  // The painter's draw procedures over its box.
  void (*drawProcedures)(TeqObject* object, MPainter* painter, uint8_t alpha, const MpBox* box);
  // The edit box text for the CoDeSys V3 client (mode 1 entry, else the modified flag).
  void (*sendEditTextV3)(const char* text, int32_t mode);
  // A press recorded in the audit trail while mouse auditing is on.
  void (*auditMouse)(TeqObject* object, int16_t x, int16_t y);
  // A release started an input: the view manager's input-handled flag.
  void (*inputHandled)();
  // Direction of the focus move after an entry (0 none).
  int32_t (*focusMoveAfterEntry)();
};
TfHooks& TF_hooks();
void TF_resetHooks();

// The one edit that runs at a time (worker thread).
struct TfState {
  int16_t editOwner = -1;     // owns the window's edit control
  int16_t keypadObject = -1;  // its keypad page is open
  char enterKeyName[32] = {};  // pending "ENTER=" key, empty when none
  char clipboard[TF_BUFFER_SIZE] = {};
};
TfState& TF_state();
// Module state, keypad state and hooks back to program start (tests).
void TF_reset();

int TextFieldP_load(TeqSource& s, TeqAttrs* attrs, int variant);
int16_t TextFieldP_notify(int16_t id, int16_t event, int32_t argument, void* pointer);
void TextFieldP_draw(TextFieldObject* object, int force);
void TextFieldP_typeChar(int16_t id, int32_t character);
int16_t TF_keyChar(TextFieldObject* object, int32_t character, int32_t modifiers);
void TF_writeValue(const char* text);
void TF_endEdit();
void TF_postEnterKey();
void TF_endEditControl(TextFieldObject* object);
void TF_setEditObjId(int16_t id);
TextFieldObject* TF_createTextField(int16_t w, int16_t h, const char* name, int hidden, int alphapad);

// Editing steps the keypads and the Notify handler share.
void TF_openInput(TextFieldObject* object);
void TF_bindEditKeys(TextFieldObject* object);
void TF_unbindEditKeys(TextFieldObject* object);
void TF_commitEdit(TextFieldObject* object);
void TF_commitModified(TextFieldObject* object);
void TF_cancelEdit(TextFieldObject* object);
// Cursor keys of the in-place editor: 210 right, 211 left, and "HOME", "END".
void TF_moveCursor(TextFieldObject* object, int32_t key);
// Takes a text the edit control handed over into the edit buffer (modified when it differs).
void TF_takeHandedOverText(TextFieldObject* object);
// The window's edit control (sip 1 and up) owned by an object, -1 none.
int16_t TF_editOwner();

// Puts the loader into the painter factory and the keypad slots into the action engine.
void TEXTFIELD_register();
