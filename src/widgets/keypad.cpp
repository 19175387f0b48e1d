// How a text field's entry starts, and the keypad state behind the keypad variables.
#include "widgets/keypad.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/config_record.h"
#include "core/str.h"
#include "core/wnum_text.h"
#include "data/co_store.h"
#include "data/fmt_display.h"
#include "data/fmt_entry.h"
#include "data/keypad_var.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "data/val_access.h"
#include "page/act_engine.h"
#include "page/view_state.h"
#include "platform/window_requests.h"

namespace {

// One state serves every text field. It describes the entry opened last, and the next opening
// overwrites most of it.
KeypadState keypad;

// Only an answer of exactly 1 counts as true, so any other answer leaves the record or action out.
bool holds(const ConditionNode* node) { return MP_hooks().evaluateCondition(node, nullptr, 0) == 1; }

// A negative index stands for a record the field does not have and gives null, so callers can pass
// on their -1 defaults unchecked.
const char* recordText(const TextFieldObject* o, int index) {
  if (index < 0) return nullptr;
  return MP_hooks().valueText(&o->mpainter.repaints[index].value);
}

// `out` must hold KP_LIMIT_SIZE bytes. It is emptied first, so a missing record never leaves the
// text of an earlier entry behind.
void copyRecord(char* out, const TextFieldObject* o, int index) {
  out[0] = '\0';
  if (const char* text = recordText(o, index); text != nullptr) STR_copy(out, text, KP_LIMIT_SIZE);
}

// Compares the first six characters without regard to case, so "String20" counts as well as
// "string".
bool startsWithString(const char* format) { return strncasecmp(format, "string", 6) == 0; }

void setVar(const char* name, const char* text) { CO_setValue(name, text); }

void setVarInt(const char* name, int32_t value) {
  // The longest value, "-2147483648", takes 12 bytes with its terminator.
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  CO_setValue(name, text);
}

// Property 76 works through its condition alone; its value is not read.
bool multiLine(const TextFieldObject* o) {
  const MPainter& mp = o->mpainter;
  for (int i = 0; i < mp.nRepaints; ++i)
    if (mp.repaints[i].property == 76 && holds(&mp.repaints[i].condition)) return true;
  return false;
}

void fillEditRecord(TextFieldObject* o) {
  EditFieldRecord& r = keypad.editRecord;
  const TeqObject& h = o->header;
  // Cleared first because KP_setEditFont leaves the face, size and style untouched without a font,
  // and those of the previous field would remain.
  r = EditFieldRecord{};
  r.objectId = h.id;
  r.x = h.x, r.y = h.y, r.w = h.w, r.h = h.h;
  bool passwordKind = keypad.targetKind == VK_PWPPO || keypad.targetKind == VK_PWCO;
  // The field's own password character comes first, then '*' for a password variable; 0 means the
  // text is shown in clear.
  r.passwordChar = o->passwordChar != 0 ? o->passwordChar : passwordKind ? '*' : 0;
  r.valueKind = static_cast<uint8_t>(keypad.targetKind);
  // A limit outside 1 to TF_TEXT_MAX, including 0 for none, becomes TF_TEXT_MAX.
  r.maxLength = static_cast<uint16_t>(keypad.maxLength >= 1 && keypad.maxLength <= TF_TEXT_MAX ? keypad.maxLength
                                                                                                 : TF_TEXT_MAX);
  r.selectAll = o->selectAll;
  r.multiLine = multiLine(o) ? 1 : 0;
  r.targetName = keypad.targetName;
  r.text = o->editBuffer;
  KP_setEditFont(&r, h.font);
}

}  // namespace

KeypadState& KP_state() { return keypad; }

void KP_setEditFont(EditFieldRecord* record, const FontEntry* font) {
  record->font = font;
  if (font == nullptr) return;
  STR_copy(record->fontFace, font->name, sizeof record->fontFace);
  record->fontSize = font->size;
  record->fontStyle = font->style;
}
// Only this state is cleared; the keypad variables and the text field state keep their contents.
void KP_reset() { keypad = KeypadState{}; }

// Works in place, so `text` must have room for KP_TEXT_SIZE bytes. A text without a leading number
// stays as it is. "250" with scale 0.1 and offset 5 becomes "30". The result carries at most six
// significant digits.
void KP_scaleText(char* text, double scale, double offset) {
  double value = 0;
  if (text == nullptr || std::sscanf(text, "%lf", &value) != 1) return;
  std::snprintf(text, KP_TEXT_SIZE, "%lG", value * scale + offset);
  if (char* e = std::strchr(text, 'E'); e != nullptr) FMT_trimExponentZeros(e);
}

// Answers 1 only when something was cut. The limit counts bytes: with a limit of 5, "abcd"
// followed by a two-byte character is cut to "abcd".
int KP_cutToMaxLength(char* text) {
  int32_t n = keypad.maxLength;
  if (text == nullptr || n < 1 || n > TF_TEXT_MAX || static_cast<int32_t>(std::strlen(text)) <= n) return 0;
  // Only whole characters stay.
  text[EDIT_fitUtf8(text, n)] = '\0';
  return 1;
}

// Answers 1 as soon as an input action applies, even when no target record holds and therefore
// nothing opens. 0 means that the field is already editing, is blocked or has no such action for
// this trigger.
int KP_openFromActions(TextFieldObject* o, int trigger) {
  if (o == nullptr || o->editing || ACT_isObjectBlocked(&o->header, &o->mpainter)) return 0;
  const MPainter& mp = o->mpainter;
  bool found = false;
  for (int i = 0; i < mp.nActions && !found; ++i) {
    const ActionRecord& a = mp.actions[i];
    found = a.trigger == trigger && (a.code == 3 || a.code == 4) && holds(&a.condition);
  }
  if (!found) return 0;
  int target = -1, format = -1, min = -1, max = -1, page = -1;
  const char* scaleText = nullptr;
  const char* offsetText = nullptr;
  for (int i = 0; i < mp.nRepaints; ++i) {
    const MpRepaint& r = mp.repaints[i];
    // Conditions are checked record by record, and a later record replaces an earlier one of the
    // same property: if two records of property 80 hold, the second gives the format.
    if (!holds(&r.condition)) continue;
    switch (r.property) {
      case 5: target = i; break;
      case 80: format = i; break;
      case 81: min = i; break;
      case 82: max = i; break;
      case 72: page = i; break;
      case 94: scaleText = MP_hooks().valueText(&r.value); break;
      case 95: offsetText = MP_hooks().valueText(&r.value); break;
      default: break;
    }
  }
  if (target < 0) return 1;
  // The state outlives an entry, so the factors of the previous field must go before this field's
  // are read.
  keypad.scale = 1.0;
  keypad.offset = 0.0;
  keypad.scaleActive = false;
  // Either factor alone is enough: with only an offset the scale stays 1.0. A factor text that is
  // no number also leaves its default in place.
  if ((scaleText != nullptr || offsetText != nullptr) && recordText(o, target) != nullptr) {
    if (scaleText != nullptr) std::sscanf(scaleText, "%lf", &keypad.scale);
    if (offsetText != nullptr) std::sscanf(offsetText, "%lf", &keypad.offset);
    keypad.scaleActive = true;
  }
  KP_openKeypad(o, target, format, min, max, page);
  return 1;
}

// The indexes point into the field's repaint records, -1 where one is absent. The scale, offset
// and scaleActive must be set beforehand, because they are used here but not reset.
void KP_openKeypad(TextFieldObject* o, int target, int format, int min, int max, int page) {
  TfState& tf = TF_state();
  // A second input action of the same entry changes nothing.
  if (o->editing || tf.keypadObject == o->header.id) return;
  const int16_t id = o->header.id;
  // A keypad page is the default only with a `sip` setting of 0. A page named by the field forces
  // one under any setting, except "alphapad.teq", which is taken only where a keypad page was
  // wanted anyway.
  bool wanted = cfg.sip == 0;
  char pageName[KP_TEXT_SIZE] = "";
  if (const char* named = recordText(o, page); named != nullptr && named[0] != '\0') {
    if (std::strcmp(named, "alphapad.teq") != 0) {
      STR_copy(pageName, named, sizeof pageName);
      wanted = true;
    } else if (wanted) {
      STR_copy(pageName, named, sizeof pageName);
    }
  }

  o->header.state |= OB_STATE_FOCUS;
  const ValueSource* value = target >= 0 ? &o->mpainter.repaints[target].value : nullptr;
  STR_copy(keypad.targetName, value != nullptr && TEQ_sourceText(*value) != nullptr ? TEQ_sourceText(*value) : "",
           sizeof keypad.targetName);
  keypad.targetKind = value != nullptr ? value->kind : 0;
  copyRecord(keypad.format, o, format);
  copyRecord(keypad.minimum, o, min);
  copyRecord(keypad.maximum, o, max);
  keypad.limitWithoutValue[0] = '\0';
  // If both limits carry the failed-read mark, the name of the maximum is the one that stays.
  for (int index : {min, max}) {
    const ValueSource* limit = index >= 0 ? &o->mpainter.repaints[index].value : nullptr;
    const char* name = limit != nullptr ? TEQ_sourceText(*limit) : nullptr;
    if (name != nullptr && (limit->kind == VK_PPO || limit->kind == VK_PWPPO) && PPO_nameHasFailedMark(name))
      STR_copy(keypad.limitWithoutValue, name, sizeof keypad.limitWithoutValue);
  }
  if (keypad.scaleActive) {
    // The limits in display units with every digit: "%G" would move a limit of seven
    // digits and more (a raw maximum of 12345678 by 0.1 showed 1.23457E6, and let
    // 1234570 pass).
    for (char* limit : {keypad.minimum, keypad.maximum}) {
      double raw = 0;
      if (WNUM_scanDouble(limit, &raw) != 0)
        FMT_printRawEntry(limit, KP_LIMIT_SIZE, FMT_scaleRaw(raw, keypad.scale, keypad.offset));
    }
  }

  TF_setEditObjId(id);
  OB_table().focusId = id;
  for (int i = 0; i < o->mpainter.nFKeys; ++i) {
    const char* key = o->mpainter.fkeys != nullptr ? o->mpainter.fkeys[i] : nullptr;
    // "ENTER=F5" stores "F5" as the name; the last such entry in the list wins.
    if (key != nullptr && std::strncmp(key, "ENTER=", 6) == 0) STR_copy(tf.enterKeyName, key + 6, sizeof tf.enterKeyName);
  }

  keypad.maxLength = 0;
  char shownFormat[KP_LIMIT_SIZE] = "";
  // Emptied first, then filled from the symbol table, then from the field's own records. This
  // order lets the field override its symbol and keeps the limits of the previous entry from
  // showing.
  setVar("_KEYPAD_MIN", "");
  setVar("_KEYPAD_MAX", "");
  setVar("_KEYPAD_FORMAT", "");
  if (keypad.targetKind == VK_PPO || keypad.targetKind == VK_PWPPO) {
    if (TcrEntry* entry = TCR_findForName(keypad.targetName); entry != nullptr) {
      if (const char* t = TCR_getMin(entry); t != nullptr) setVar("_KEYPAD_MIN", t);
      if (const char* t = TCR_getMax(entry); t != nullptr) setVar("_KEYPAD_MAX", t);
      if (const char* t = TCR_field(entry, 2); t != nullptr) {
        setVar("_KEYPAD_FORMAT", t);
        STR_copy(shownFormat, t, sizeof shownFormat);
      }
    }
  }
  if (keypad.format[0] != '\0') {
    setVar("_KEYPAD_FORMAT", keypad.format);
    STR_copy(shownFormat, keypad.format, sizeof shownFormat);
  }
  if (keypad.minimum[0] != '\0') setVar("_KEYPAD_MIN", keypad.minimum);
  if (keypad.maximum[0] != '\0') setVar("_KEYPAD_MAX", keypad.maximum);
  bool stringFormat = startsWithString(shownFormat);
  keypad.textFormat = stringFormat;
  // For a string format the maximum is a length and not a value: "20" allows 20 bytes. A maximum
  // that is no number gives 0, which means no limit.
  if (stringFormat && keypad.maximum[0] != '\0') keypad.maxLength = std::atoi(keypad.maximum);
  setVarInt("_KEYPAD_TF_FOCUS", id);

  bool passwordKind = keypad.targetKind == VK_PWPPO || keypad.targetKind == VK_PWCO;
  keypad.password = passwordKind || o->passwordChar != 0;
  keypad.entryMask = keypad.password ? static_cast<char>(o->passwordChar != 0 ? o->passwordChar : '*') : '\0';
  // Stays empty for a password, so the stored one is never put into the keypad variables or the
  // edit buffer.
  char start[KP_TEXT_SIZE] = "";
  // A variable with the failed-read mark holds no value to start from: the
  // entry starts empty rather than from "Not available" (scaled, it would be a number).
  const bool failed = (keypad.targetKind == VK_PPO || keypad.targetKind == VK_PWPPO) &&
                      PPO_nameHasFailedMark(keypad.targetName);
  if (!keypad.password && !failed) {
    VAL_getTextCopy(keypad.targetName, keypad.targetKind, start);
    // The entry starts from the value with all its digits: confirmed unchanged, it
    // writes back what was there.
    double read = 0;
    if (keypad.scaleActive && std::sscanf(start, "%lf", &read) == 1)
      FMT_printRawEntry(start, sizeof start, FMT_scaleRaw(read, keypad.scale, keypad.offset));
    // Formatting comes after scaling, so that the format is applied to the value in display units.
    if (const char* f = recordText(o, format); f != nullptr) {
      FMT_formatValue(f, start);
      if (std::strcmp(f, "cds_boolean") == 0) FMT_boolText(start);
    }
  }
  // A buffer already marked as modified, or one of a field with TF_FLAG_STATIC, is kept. Otherwise
  // the start text is cut at a whole character within TF_TEXT_MAX bytes.
  if (!o->modified && (o->header.flags & TF_FLAG_STATIC) == 0) {
    int n = EDIT_fitUtf8(start, TF_TEXT_MAX);
    std::memcpy(o->editBuffer, start, static_cast<size_t>(n));
    o->editBuffer[n] = '\0';
  }
  setVar("_KEYPADORG", start);
  setVar("_KEYPAD", start);
  SV_startKeypadEntry();
  setVar("_KEYPOS", "0");
  keypad.writeDone = false;

  if (wanted) {
    // On this path `editing` stays unset. The id stored here is what makes a second opening of the
    // same field return early.
    tf.keypadObject = id;
    // Must come before the type is published below, so that the keypad variables name the password
    // kind for a plain variable behind a masked field.
    if (o->passwordChar != 0) {
      if (keypad.targetKind == VK_CO) keypad.targetKind = VK_PWCO;
      if (keypad.targetKind == VK_PPO) keypad.targetKind = VK_PWPPO;
    }
    setVar("_KEYPAD_DEST_NAME", keypad.targetName);
    setVarInt("_KEYPAD_DEST_TYPE", keypad.targetKind);
    // The page is chosen in this order: the one the field names, "alphapad.teq" for a string
    // format, the one in _KEYPADNAME, and last "keypad.teq".
    if (pageName[0] == '\0') {
      if (stringFormat) {
        STR_copy(pageName, "alphapad.teq", sizeof pageName);
      } else {
        CO_getValueCopy("_KEYPADNAME", pageName);
        if (pageName[0] == '\0') STR_copy(pageName, "keypad.teq", sizeof pageName);
      }
    }
    setVar("_KEYPAD_OPEN", pageName);
    // The numeric limits mean nothing for a string; its length limit lives on in keypad.maxLength.
    if (stringFormat) {
      setVar("_KEYPAD_FORMAT", "");
      setVar("_KEYPAD_MIN", "");
      setVar("_KEYPAD_MAX", "");
    }
    return;
  }
  tf.keypadObject = -1;
  tf.editOwner = id;
  TF_bindEditKeys(o);
  if (!TF_hooks().hasContentFrame()) {
    // Reads the target kind, name and length limit from the keypad state and the text from the
    // edit buffer, so it must run after all of them are set.
    fillEditRecord(o);
    // Only what the control types from now on is this edit's: a text of an earlier
    // one whose events the queue could not take is no longer anyone's.
    char earlier[EDIT_TEXT_SIZE];
    EDIT_takeText(id, earlier);
    OS_showEditField(&keypad.editRecord);
    if (cfg.sip == 1 || cfg.sip == 3) OS_showSystemKeyboard();
    o->editing = 1;
    // The keys typed behind the input that opened the edit: the control typed them as
    // it was shown, ahead of every key the worker has yet to take.
    TF_takeHandedOverText(o);
    return;
  }
  // With a content frame the field is edited in place: no window control owns the edit, the whole
  // text starts out selected, and a redraw is requested to show it.
  tf.editOwner = -1;
  o->selectAll = 1;
  o->modified = 0;
  VM_state().redrawRequest = 1;
  o->editing = 1;
}
