// The text field's editing: the character editor, the cursor keys, committing,
// cancelling and writing an entry, and the end of an edit.
#include <cstdio>
#include <cstring>

#include "core/config_record.h"
#include "core/codepage.h"
#include "core/log.h"
#include "core/str.h"
#include "data/co_store.h"
#include "data/fmt_entry.h"
#include "data/val_access.h"
#include "page/keyboard.h"
#include "page/view_state.h"
#include "platform/edit_request.h"
#include "platform/window_requests.h"
#include "widgets/keypad.h"
#include "widgets/text_field.h"

namespace {

constexpr int16_t kMaxId = 9999;
// The log shows these eight stars for a password of whatever length, so the length does not show
// either.
constexpr const char* kMask = "********";

// Corner diameter of a rounding value: a quarter of the side without one, "px"
// values twice the pixels, others a percentage of half the side; never above it.
int32_t cornerDiameter(const ValueSource* value, int32_t size) {
  const char* text = value != nullptr ? MP_hooks().valueText(value) : nullptr;
  if (text == nullptr || text[0] == '\0') return size >> 2;
  double p = 0;
  if (std::sscanf(text, "%lf", &p) != 1) return size >> 2;
  // With a size of 40, "10px" gives 20, "25" gives 40 * 25 / 50 = 20, and "100" gives 80, which
  // the last line cuts to 40.
  double d = std::strstr(text, "px") != nullptr ? 2 * p : size * p / 50.0;
  auto r = static_cast<int32_t>(d < 0 ? d - 0.5 : d + 0.5);
  return r > size ? size : r;
}

TfHooks defaultHooks() {
  // With these defaults hasContentFrame answers false, so TF_keyChar sends typed keys to
  // shellChar, and a committed entry moves no focus.
  return TfHooks{
      .hasContentFrame = [] { return false; },
      .keyPressing = [] { return true; },
      .cornerDiameter = cornerDiameter,
      .drawShadow = [](uint32_t, const ValueSource*, int32_t, int32_t, int32_t, int32_t) {},
      .drawProcedures = [](TeqObject*, MPainter*, uint8_t, const MpBox*) {},
      .sendEditTextV3 = [](const char*, int32_t) {},
      .auditMouse = [](TeqObject*, int16_t, int16_t) {},
      .inputHandled = [] {},
      .focusMoveAfterEntry = []() -> int32_t { return 0; },
  };
}
TfHooks hooks = defaultHooks();
TfState state;

// UTF-8 bytes after the first of a character have the form 10xxxxxx; stepping over them keeps
// cursors and cuts on character borders.
bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool isStatic(const TextFieldObject* o) { return (o->header.flags & TF_FLAG_STATIC) != 0; }

// The field alone does not settle this: one without a password character may still have a password
// target open in the keypad state.
bool passwordEntry(const TextFieldObject* o) {
  int32_t kind = KP_state().targetKind;
  return o->passwordChar != 0 || kind == VK_PWPPO || kind == VK_PWCO;
}

// The length counts bytes, so "é" counts 2. appendChar and removeLast leave it stale, so their
// callers call this once the buffer is final.
void setLength(TextFieldObject* o) { o->length = static_cast<int16_t>(std::strlen(o->editBuffer)); }

void requestRedraw() { VM_state().redrawRequest = 1; }

TextFieldObject* textField(int16_t id) {
  if (id < 0 || id > kMaxId) return nullptr;
  TeqObject* o = OB_get(id);
  // The cast is valid only for objects with this notify handler; another kind of object gives
  // null, just as a missing one does.
  return o != nullptr && o->notify == TextFieldP_notify ? reinterpret_cast<TextFieldObject*>(o) : nullptr;
}

// Appends the UTF-8 form of c when it fits whole; false when refused.
bool appendChar(TextFieldObject* o, int32_t c) {
  char bytes[4];
  int n = STR_utf8EncodeBmp(bytes, static_cast<uint32_t>(c));
  size_t used = std::strlen(o->editBuffer);
  // A character goes in whole or not at all: with TF_TEXT_MAX - 1 bytes used, a two-byte one is
  // refused. The terminator needs one byte beyond TF_TEXT_MAX.
  if (used + static_cast<size_t>(n) > TF_TEXT_MAX) return false;
  std::memcpy(o->editBuffer + used, bytes, static_cast<size_t>(n));
  o->editBuffer[used + static_cast<size_t>(n)] = '\0';
  return true;
}

// Removes the last character (all bytes of a UTF-8 sequence).
void removeLast(TextFieldObject* o) {
  size_t n = std::strlen(o->editBuffer);
  if (n == 0) return;
  // For "aé", the bytes 61 C3 A9, n goes from 3 to 2, steps over A9 to 1 and stops at C3, which
  // leaves "a".
  --n;
  while (n > 0 && continuation(o->editBuffer[n])) --n;
  o->editBuffer[n] = '\0';
}

// Replaces the whole text and its length but not the cursor, selection or modified flag, which
// callers set themselves. The text must not overlap editBuffer, as memcpy copies it.
void setText(TextFieldObject* o, const char* text) {
  int n = EDIT_fitUtf8(text, TF_TEXT_MAX);
  std::memcpy(o->editBuffer, text, static_cast<size_t>(n));
  o->editBuffer[n] = '\0';
  setLength(o);
}

// Window's edit control mode.
void shellChar(TextFieldObject* o, int32_t c) {
  // The first key opens the control. A character replaces the old text, while a backspace keeps it
  // and takes off only its last character.
  if (!o->editing) {
    if (c == 8) {
      removeLast(o);
    } else {
      o->editBuffer[0] = '\0';
      appendChar(o, c);
    }
    setLength(o);
    o->modified = 1;
    // The key typed is the text now: the control opens with the caret behind it.
    o->selectAll = 0;
    // Opening comes last because it runs the field's actions, which then find the new text, its
    // length and the modified flag in place.
    TF_openInput(o);
    return;
  }
  // A key typed into a control that shows its start text selected replaces it.
  if (o->selectAll)
    o->editBuffer[0] = '\0';
  else if (c == 8)
    removeLast(o);
  // A backspace on selected text has already emptied the buffer above, so nothing is left to add
  // for it.
  if (c != 8) appendChar(o, c);
  setLength(o);
  OS_updateEditField(&KP_state().editRecord);
}

// In-place mode.
void inPlaceChar(TextFieldObject* o, int32_t c) {
  // The cursor can still be -1 after opening. The edit then works at the end of the text, and the
  // line that stores the cursor leaves it at -1.
  if (o->cursor == -1) TF_openInput(o);
  char* b = o->editBuffer;
  auto length = static_cast<int32_t>(std::strlen(b));
  int32_t cursor = o->cursor < 0 ? length : (o->cursor > length ? length : o->cursor);
  // Code 5 toggles the sign: "12" with the cursor at 2 becomes "-12" with it at 3, and a second
  // press undoes both. Text that starts with neither a minus nor a digit stays as it is.
  if (c == 5) {
    if (b[0] == '-') {
      std::memmove(b, b + 1, static_cast<size_t>(length));
      if (cursor > 0) --cursor;
    } else if (b[0] >= '0' && b[0] <= '9' && length < TF_TEXT_MAX) {
      std::memmove(b + 1, b, static_cast<size_t>(length) + 1);
      b[0] = '-';
      ++cursor;
    }
  } else if ((c == 8 || c == 127) && o->selectAll) {
    b[0] = '\0';
    cursor = 0;
  } else if (c == 8) {
    if (cursor > 0) {
      // The cursor sits on a character border, so the character before it starts at the nearest
      // byte to the left that is no continuation byte.
      int32_t start = cursor - 1;
      while (start > 0 && continuation(b[start])) --start;
      std::memmove(b + start, b + cursor, static_cast<size_t>(length - cursor) + 1);
      cursor = start;
    }
  } else if (c == 127) {
    if (cursor < length) {
      int32_t end = cursor + 1;
      while (end < length && continuation(b[end])) ++end;
      // The count takes the terminator along, so deleting the last character still leaves a closed
      // string.
      std::memmove(b + cursor, b + end, static_cast<size_t>(length - end) + 1);
    }
  } else {
    if (o->selectAll) {
      b[0] = '\0';
      // The length is cleared too, because the room check and the move below must count from the
      // emptied text.
      cursor = length = 0;
    }
    char bytes[4];
    int n = STR_utf8EncodeBmp(bytes, static_cast<uint32_t>(c));
    if (length + n <= TF_TEXT_MAX) {
      // The tail moves before the new bytes overwrite it. For "ac" with the cursor at 1 and "b"
      // typed, "c" and the terminator go to 2, "b" lands at 1 and the cursor ends at 2.
      std::memmove(b + cursor + n, b + cursor, static_cast<size_t>(length - cursor) + 1);
      std::memcpy(b + cursor, bytes, static_cast<size_t>(n));
      cursor += n;
    }
  }
  if (o->cursor >= 0) o->cursor = static_cast<int16_t>(cursor);
  setLength(o);
  requestRedraw();
}

void runInputEnd(int16_t id) {
  // Works from an id and looks the object up again, so an id that no longer names a text field is
  // passed over.
  if (TextFieldObject* o = textField(id); o != nullptr) MP_runInputEndActions(&o->header, &o->mpainter);
}

}  // namespace

TfHooks& TF_hooks() { return hooks; }
void TF_resetHooks() { hooks = defaultHooks(); }
TfState& TF_state() { return state; }
int16_t TF_editOwner() { return state.editOwner; }

// Hooks go back to their defaults as well, so those installed before this call have to be
// installed again.
void TF_reset() {
  state = TfState{};
  KP_reset();
  TF_resetHooks();
}

// Edits only the end of the text. It looks at neither focus, cursor nor selection, and leaves the
// modified flag alone.
void TextFieldP_typeChar(int16_t id, int32_t character) {
  TextFieldObject* o = textField(id);
  if (o == nullptr || isStatic(o)) return;
  if (character == 8)
    removeLast(o);
  else
    appendChar(o, character);
  setLength(o);
}

void TF_takeHandedOverText(TextFieldObject* o) {
  char text[EDIT_TEXT_SIZE];
  if (!EDIT_takeText(o->header.id, text) || isStatic(o)) return;
  // The control typed into its text: nothing of it is selected any longer.
  o->selectAll = 0;
  // Cutting comes before the comparison, so text that differs only beyond the allowed length does
  // not count as a change.
  KP_cutToMaxLength(text);
  if (std::strcmp(text, o->editBuffer) == 0) return;
  setText(o, text);
  o->modified = 1;
}

// Answers -1 only without focus. Otherwise it answers the id, also for keys it ignores, such as
// those of a static field or with Alt held.
int16_t TF_keyChar(TextFieldObject* o, int32_t c, int32_t modifiers) {
  if (!(o->header.state & OB_STATE_FOCUS)) return -1;
  int16_t id = o->header.id;
  if (modifiers & KB_ALT) return id;
  if (isStatic(o)) return id;
  if (modifiers & KB_CTRL) {
    if (c == 'a') {
      o->selectAll = 1;
    } else if (c == 'c') {
      // A password copied would show up wherever it is pasted.
      if (!passwordEntry(o)) STR_copy(state.clipboard, o->editBuffer, sizeof state.clipboard);
    } else if (c == 'v') {
      // Pasting replaces the whole text rather than inserting at the cursor, which then goes to
      // the end if there is one.
      setText(o, state.clipboard);
      o->selectAll = 0;
      o->modified = 1;
      if (o->cursor >= 0) o->cursor = o->length;
      if (o->editing && !hooks.hasContentFrame()) OS_updateEditField(&KP_state().editRecord);
      requestRedraw();
    }
    return id;
  }
  if (c == 27) {
    TF_cancelEdit(o);
    return id;
  }
  if (c == 13 || c == 9) {
    TF_commitEdit(o);
    return id;
  }
  // 0 only announces a text handed over by the edit control.
  if (c == 0) return id;
  if (!hooks.hasContentFrame()) {
    shellChar(o, c);
  } else {
    if (!hooks.keyPressing()) return id;
    inPlaceChar(o, c);
  }
  // Cleared only now, because both typing paths read the flag to decide whether the key replaces
  // the text.
  o->selectAll = 0;
  o->modified = 1;
  return id;
}

void TF_moveCursor(TextFieldObject* o, int32_t key) {
  // A negative cursor means that no in-place edit is open, so there is nothing to move.
  if (o->cursor < 0 || !(o->header.state & OB_STATE_FOCUS)) return;
  const char* b = o->editBuffer;
  auto length = static_cast<int32_t>(std::strlen(b));
  int32_t cursor = o->cursor > length ? length : o->cursor;
  const int32_t before = o->cursor;
  if (key == NE_KEY_EVENT_210) {
    if (cursor < length) {
      auto lead = static_cast<unsigned char>(b[cursor]);
      // The first byte tells the character's size: C3 moves the cursor by 2 and E2 by 3. The clamp
      // below catches a sequence cut short by the end of the text.
      cursor += lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (cursor > length) cursor = length;
    }
  } else if (key == NE_KEY_EVENT_211) {
    if (o->selectAll) cursor = 0;
    if (cursor > 0) {
      --cursor;
      while (cursor > 0 && continuation(b[cursor])) --cursor;
    }
  } else if (key == 36) {
    cursor = 0;
  } else if (key == 35) {
    if (length > 0) cursor = length;
  }
  o->selectAll = 0;
  o->cursor = static_cast<int16_t>(cursor);
  if (o->cursor != before) requestRedraw();
}

void TF_bindEditKeys(TextFieldObject* o) {
  // Only a cursor of -1 lets the keys be bound, so a second call during an edit neither rebinds
  // them nor moves the cursor.
  if (o->cursor != -1) return;
  int16_t id = o->header.id;
  KB_rebindKey("ENTER", NE_ACTIVATE, id, nullptr, nullptr);
  KB_rebindKey("ESC", NE_END_INPUT, id, nullptr, nullptr);
  KB_rebindKey("LEFT", NE_KEY_EVENT_211, id, nullptr, nullptr);
  KB_rebindKey("RIGHT", NE_KEY_EVENT_210, id, nullptr, nullptr);
  setLength(o);
  o->cursor = o->length;
}

void TF_unbindEditKeys(TextFieldObject* o) {
  // The cursor doubles as the sign that this field holds the keys; without one the bindings stay
  // untouched and only the editing flag is cleared.
  if (o->cursor >= 0) {
    KB_bindKeyEvent("ENTER", NE_ACTIVATE);
    KB_bindKeyEvent("ESC", NE_END_INPUT);
    KB_bindKeyEvent("LEFT", NE_FOCUS_NEXT);
    KB_bindKeyEvent("RIGHT", NE_FOCUS_NEXT);
    o->cursor = -1;
  }
  o->editing = 0;
}

// Plays a full press on the field, down and then up. For each trigger the keypad is opened from
// the actions before they run.
void TF_openInput(TextFieldObject* o) {
  KP_openFromActions(o, TRIG_MOUSE_DOWN);
  MP_runActions(&o->header, &o->mpainter, TRIG_MOUSE_DOWN, nullptr);
  KP_openFromActions(o, TRIG_MOUSE_UP);
  MP_runActions(&o->header, &o->mpainter, TRIG_MOUSE_UP, nullptr);
}

void TF_commitEdit(TextFieldObject* o) {
  o->selectAll = 0;
  // The first Enter on a focused field only opens it; one during the edit commits. Without a
  // change the edit ends and nothing is written.
  if (!o->editing) {
    TF_openInput(o);
    return;
  }
  if (!o->modified) {
    TF_unbindEditKeys(o);
    return;
  }
  // Cleared before the write, since TF_writeValue can run input-end actions and these should find
  // the entry already taken.
  o->modified = 0;
  TF_writeValue(o->editBuffer);
  KP_state().maxLength = 0;
  VM_state().changed = 1;
  TF_postEnterKey();
  if (state.editOwner >= 0 && OB_get(state.editOwner) != nullptr) OB_notify(state.editOwner, NE_END_INPUT, 0, nullptr);
  if (int32_t direction = hooks.focusMoveAfterEntry(); direction != 0) KB_moveFocus(direction);
}

// Writes as TF_commitEdit does, but posts no Enter key, notifies no owner and moves no focus.
void TF_commitModified(TextFieldObject* o) {
  o->modified = 0;
  TF_writeValue(o->editBuffer);
  KP_state().maxLength = 0;
  VM_state().changed = 1;
}

void TF_cancelEdit(TextFieldObject* o) {
  // This has to precede TF_endEditControl, which can set editOwner to -1 and so make the test
  // fail.
  if (VM_state().targetKind == 3 && state.editOwner >= 0) hooks.sendEditTextV3("", o->modified);
  TF_endEditControl(o);
  TF_unbindEditKeys(o);
  o->selectAll = 0;
  o->modified = 0;
}

void TF_writeValue(const char* entered) {
  KeypadState& kp = KP_state();
  // Set before any check, so it also holds for an entry that is refused.
  kp.writeDone = true;
  char text[TF_BUFFER_SIZE];
  STR_copy(text, entered != nullptr ? entered : "", sizeof text);
  if (cfg.debug_level >= 2) {
    LOG_print(0, "TF: Write: \"%s\" to: %s(\"%s\") ", kp.password ? kMask : text, VAL_kindName(kp.targetKind),
              kp.targetName);
    LOG_print(0, "\n");
  }
  bool accepted = true;
  // The checks' reports name no password, also those of the target's own limits.
  FMT_setEntryMasked(kp.password ? 1 : 0);
  if (kp.limitWithoutValue[0] != '\0') {
    LOG_print(1, "Entry for \"%s\" not written: its limit PPO \"%s\" holds no value the controller gave\n",
              LOG_excerpt(kp.targetName).c_str(), LOG_excerpt(kp.limitWithoutValue).c_str());
    accepted = false;
  }
  // An empty limit is no limit: the checks spell that as one blank.
  if (accepted && kp.format[0] != '\0')
    accepted = FMT_parseEntry(text, kp.format, kp.minimum[0] != '\0' ? kp.minimum : " ",
                              kp.maximum[0] != '\0' ? kp.maximum : " ", 1) != 0;
  // Limits without a format still make the entry a number: a lone "-", an empty or
  // a cut entry is none, and no limit is passed by writing one.
  else if (accepted && !kp.textFormat && (kp.minimum[0] != '\0' || kp.maximum[0] != '\0'))
    accepted = FMT_checkNumberEntry(text, kp.minimum, kp.maximum) != 0;
  // A field with its own scale takes a number, read as every entry is, or nothing.
  double value = 0;
  // A scale of 0 counts as no scale: the entry is then neither required to be a number here nor
  // converted.
  if (accepted && kp.scaleActive && kp.scale != 0) {
    accepted = FMT_readEntryNumber(text, &value) == EntryRead::Number;
    if (!accepted) FMT_reportInvalidEntry();
  }
  if (accepted) {
    // The raw number replaces the typed text, so VAL_assign and the V3 client both get the
    // unscaled value.
    if (kp.scaleActive && kp.scale != 0)
      FMT_printRawEntry(text, sizeof text, FMT_unscaleEntry(value, kp.offset, kp.scale));
    // A password field's entry is a password whatever kind of PPO or CO takes it.
    int32_t kind = kp.targetKind;
    if (kp.password && kind == VK_PPO) kind = VK_PWPPO;
    if (kp.password && kind == VK_CO) kind = VK_PWCO;
    VAL_assign(text, kp.targetName, kind);
    // A refused entry never reaches the controller, also not through the V3 client.
    if (VM_state().targetKind == 3 && state.editOwner >= 0) hooks.sendEditTextV3(text, 1);
  }
  // Masking is global to the checks, so it ends here for accepted and refused entries alike,
  // before any actions run.
  FMT_setEntryMasked(0);
  if (state.keypadObject >= 0) {
    int16_t id = state.keypadObject;
    // The id is cleared before the actions run, so an action that leads back here or into
    // TF_endEdit does not run them again.
    state.keypadObject = -1;
    runInputEnd(id);
  }
}

void TF_endEdit() {
  state.enterKeyName[0] = '\0';
  if (state.keypadObject < 0) return;
  int16_t id = state.keypadObject;
  state.keypadObject = -1;
  runInputEnd(id);
}

void TF_postEnterKey() {
  if (state.enterKeyName[0] == '\0') return;
  // The key is pushed first because TF_endEdit empties enterKeyName.
  KB_pushKey(KB_BOTH, 0, state.enterKeyName);
  TF_endEdit();
}

void TF_endEditControl(TextFieldObject* o) {
  if (state.editOwner == o->header.id) {
    MP_runInputEndActions(&o->header, &o->mpainter);
    // The input-end actions have just run. Without this line TF_endEdit would run those of a
    // remembered keypad object as well.
    state.keypadObject = -1;
    OS_hideEditField(nullptr);
    o->editing = 0;
    TF_endEdit();
    state.editOwner = -1;
  }
  // Written even when this field is not the owner, whose state above then stays as it was.
  CO_setValue("LV_EditObjId", "-1");
}

// Only publishes the id as text; state.editOwner is not changed.
void TF_setEditObjId(int16_t id) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", id);
  CO_setValue("LV_EditObjId", text);
}
