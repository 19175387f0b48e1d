#include "data/keypad_var.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/config_record.h"
#include "core/log.h"
#include "core/trace.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/sys_co.h"

namespace {

constexpr size_t KEYPAD_SIZE = 256;
constexpr int32_t VNC_CONTROLLER = 14;

struct KeypadState {
  int32_t cursor = 0;
  char destName[256] = "";
  int32_t destType = 0;
  int32_t shift = 0;
  int32_t specChars = 0;
  int32_t textFieldId = 0;
  char lastKey[16] = "";
  int16_t x = 0, y = 0;
  int16_t leaveWriteDone = 0;
  int32_t closeMode = 0;
  // Set when an entry opens: the first character typed replaces the start text.
  bool firstKeyReplaces = false;
  // "+/-" pressed while the start text stood: the sign is the operator's, for the
  // number about to be typed.
  bool signChosen = false;
};
KeypadState kp;

bool isContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

void copyCut(char* destination, const char* text, size_t size) {
  size_t n = std::strlen(text);
  if (n > size - 1) n = size - 1;
  // Never end inside a UTF-8 sequence.
  if (n < std::strlen(text))
    while (n > 0 && isContinuation(text[n])) --n;
  std::memmove(destination, text, n);
  destination[n] = '\0';
}

void scanInt(const char* text, auto* value) {
  int v = 0;
  if (std::sscanf(text, "%d", &v) == 1) *value = static_cast<std::remove_pointer_t<decltype(value)>>(v);
}

// Bytes of the UTF-8 character that starts at p (1 for a stray byte).
size_t characterLength(const char* p) {
  size_t n = 1;
  while (p[n] != '\0' && isContinuation(p[n])) ++n;
  return n;
}

void removeRange(char* text, size_t from, size_t to) { std::memmove(text + from, text + to, std::strlen(text + to) + 1); }

bool isEditKey(const char* key) {
  return std::strcmp(key, "bkspace") == 0 || std::strcmp(key, "BS") == 0 || std::strcmp(key, "CE") == 0;
}

// The sign goes in front; a cursor at a place in the text moves with it, one "at
// the end" (0) stays there: counting it up would make the sign alone the text
// (reading the keypad text cuts it at the cursor).
void plusMinus(char* text) {
  size_t length = std::strlen(text);
  if ((text[0] >= '0' && text[0] <= '9') || text[0] == '\0') {
    if (length + 1 >= KEYPAD_SIZE) return;
    std::memmove(text + 1, text, length + 1);
    text[0] = '-';
    if (kp.cursor > 0) kp.cursor++;
  } else if (text[0] == '-') {
    removeRange(text, 0, 1);
    if (kp.cursor > 0) kp.cursor--;
  } else {
    return;
  }
  if (kp.firstKeyReplaces) kp.signChosen = true;
}

// The first character after opening starts a new text: the start text goes, but a
// sign the operator chose for it stays ("+/-" then "7" is -7).
void startNewText(char* text) {
  const bool keepSign = kp.signChosen && text[0] == '-';
  kp.firstKeyReplaces = false;
  kp.signChosen = false;
  // An address being completed is no start text to replace.
  if (std::strcmp(text, "http://") == 0) return;
  std::strcpy(text, keepSign ? "-" : "");
  kp.cursor = 0;
}

// Removes the whole character before the cursor.
void backspaceAtCursor(char* text) {
  if (kp.cursor < 1) return;
  auto length = static_cast<int32_t>(std::strlen(text));
  size_t end = static_cast<size_t>(kp.cursor < length ? kp.cursor : length);
  // A cursor inside a character takes that character whole.
  while (text[end] != '\0' && isContinuation(text[end])) ++end;
  if (end == 0) return;
  size_t start = end - 1;
  while (start > 0 && isContinuation(text[start])) --start;
  removeRange(text, start, end);
  kp.cursor = static_cast<int32_t>(start);
}

void appendKey(char* text, const char* key) {
  size_t length = std::strlen(text);
  if (length > 253) return;
  char piece[8] = "";
  size_t keyLength = std::strlen(key);
  if (characterLength(key) == keyLength && keyLength <= 4) {
    std::memcpy(piece, key, keyLength + 1);
    if (keyLength == 1) {
      char c = piece[0];
      if (kp.shift != 0 && c >= 'A' && c <= 'Z') piece[0] = static_cast<char>(c - 'A' + 'a');
      if (kp.shift == 0 && c >= 'a' && c <= 'z') piece[0] = static_cast<char>(c - 'a' + 'A');
    }
  } else {
    // Named keys give their first three bytes, never half a character.
    size_t n = keyLength < 3 ? keyLength : 3;
    while (n > 0 && n < keyLength && isContinuation(key[n])) --n;
    std::memcpy(piece, key, n);
    piece[n] = '\0';
  }
  if (length + std::strlen(piece) >= KEYPAD_SIZE) return;
  std::strcat(text, piece);
}

void keyEvent(char* text, const char* key) {
  if (std::strcmp(key, "plusminus") == 0) {
    plusMinus(text);
    return;
  }
  // An editing key takes the start text as the operator's own.
  if (key[0] != '\0') kp.firstKeyReplaces = kp.firstKeyReplaces && !isEditKey(key);
  if (std::strcmp(key, "bkspace") == 0) {
    size_t length = std::strlen(text);
    if (length == 0) return;
    size_t start = length - 1;
    while (start > 0 && isContinuation(text[start])) --start;
    text[start] = '\0';
  } else if (std::strcmp(key, "BS") == 0) {
    backspaceAtCursor(text);
  } else if (std::strcmp(key, "CE") == 0) {
    text[0] = '\0';
  } else if (key[0] != '\0') {
    if (kp.firstKeyReplaces) startNewText(text);
    appendKey(text, key);
  }
}

void closeKeypad(const char* text) {
  char* keypad = CO_keypadText();
  SysCoHooks& h = SYSCO_hooks();
  if (std::strcmp(text, "0") == 0) {
    kp.closeMode = 1;
    kp.leaveWriteDone = 0;
  } else if (std::strcmp(text, "-1") == 0) {
    kp.leaveWriteDone = 1;
    h.writeEditedValue(keypad);
    kp.cursor = 0;
    kp.closeMode = 2;
  } else if (text[0] != '\0') {
    h.openKeypadView(text);
    return;
  }
  keypad[0] = '\0';
  h.closeKeypadView();
}

}  // namespace

int SV_cutKeypadAtCursor(char* text) {
  auto length = static_cast<int32_t>(std::strlen(text));
  if (kp.cursor <= 0 || kp.cursor >= length || kp.cursor > 255) return 0;
  // A cursor a page put inside a letter keeps the letters before it whole.
  int32_t cut = kp.cursor;
  while (cut > 0 && isContinuation(text[cut])) --cut;
  text[cut] = '\0';
  return 1;
}

int SV_readKeypadVar(const char* nameText, char* out) {
  std::string_view name = nameText;
  auto print = [out](int32_t value) {
    std::snprintf(out, KEYPAD_SIZE, "%d", value);
    return 1;
  };
  if (name == "_KEYPAD") {
    copyCut(out, CO_keypadText(), KEYPAD_SIZE);
    DATA_hooks().KP_cutAtCursor(out);
    DATA_hooks().KP_cutToMaxLength(out);
    return 1;
  }
  if (name == "_KEYPAD_EN") return print(cfg.sip == 0 ? 1 : 0);
  if (name == "_KEYPOS") return print(kp.cursor);
  if (name == "_KEYPAD_DEST_NAME") {
    copyCut(out, kp.destName, KEYPAD_SIZE);
    return 1;
  }
  if (name == "_KEYPAD_DEST_TYPE") return print(kp.destType);
  if (name == "_KEYPAD_SHIFT") return print(kp.shift);
  if (name == "_KEYPAD_SPECCHARS") return print(kp.specChars);
  if (name == "_KEYPAD_TF_FOCUS") return print(kp.textFieldId);
  if (name == "_KEYEVENT") {
    copyCut(out, kp.lastKey, KEYPAD_SIZE);
    return 1;
  }
  if (name == "_KEYPAD_X") return print(kp.x);
  if (name == "_KEYPAD_Y") return print(kp.y);
  if (name == "_KEYPAD_LEAVE_WRITEDONE") return print(kp.leaveWriteDone);
  return CO_readCopy(nameText, out) != nullptr ? 1 : 0;
}

int keyPadWriteVal(const char* nameText, const char* text) {
  if (nameText == nullptr) return 0;
  if (text == nullptr) text = "";
  if (TRACE_on(trace::KeypadWrite)) {
    // Password destinations (PWPPO, PWCO) never show their keys.
    bool secret = kp.destType == 9 || kp.destType == 10;
    LOG_print(0, "keyPadWriteVal('%s', ", nameText);
    LOG_print(0, "'%s') \n", secret ? "********" : text);
  }
  std::string_view name = nameText;
  DataHooks& data = DATA_hooks();
  SysCoHooks& h = SYSCO_hooks();
  char* keypad = CO_keypadText();
  if (name == "_KEYPAD") {
    copyCut(keypad, text, KEYPAD_SIZE);
    // A text the page puts there is the one the next keys edit.
    kp.firstKeyReplaces = false;
    kp.signChosen = false;
    data.VM_setRedrawNeeded();
  } else if (name == "_KEYPAD_EN") {
    cfg.sip = std::strtol(text, nullptr, 10) != 1 ? 1 : 0;
  } else if (name == "_KEYPOS") {
    scanInt(text, &kp.cursor);
  } else if (name == "_KEYPAD_DEST_TYPE") {
    scanInt(text, &kp.destType);
  } else if (name == "_KEYPAD_DEST_NAME") {
    copyCut(kp.destName, text, sizeof kp.destName);
  } else if (name == "_KEYPAD_TF_FOCUS") {
    kp.textFieldId = static_cast<int32_t>(std::strtol(text, nullptr, 10));
  } else if (name == "_KEYPAD_OPEN") {
    kp.leaveWriteDone = 0;
    h.openKeypadView(text[0] != '\0' ? text : "keypad.teq");
  } else if (name == "_KEYPAD_SHIFT" || name == "_KEYPAD_SPECCHARS") {
    (name == "_KEYPAD_SHIFT" ? kp.shift : kp.specChars) = static_cast<int32_t>(std::strtol(text, nullptr, 10));
    data.VM_setRedrawNeeded();
  } else if (name == "_KEYPADCLOSE") {
    closeKeypad(text);
  } else if (name == "_KEYEVENT") {
    copyCut(kp.lastKey, text, sizeof kp.lastKey);
    if (h.getInt(SysInt::ControllerType) == VNC_CONTROLLER && h.vncSendKey(text, kp.shift)) return 1;
    data.VM_setRedrawNeeded();
    keyEvent(keypad, text);
  } else if (name == "_KEYPAD_X") {
    scanInt(text, &kp.x);
  } else if (name == "_KEYPAD_Y") {
    scanInt(text, &kp.y);
  } else if (name == "_KEYPAD_LEAVE_WRITEDONE") {
    scanInt(text, &kp.leaveWriteDone);
  } else {
    return CO_storeValue(nameText, text);
  }
  return 1;
}

void SV_endKeypadInput() {
  if (kp.closeMode == 0) return;
  SysCoHooks& h = SYSCO_hooks();
  if (cfg.show_selection != 0 && kp.textFieldId >= 0) {
    h.notifyObject(static_cast<int16_t>(h.getInt(SysInt::FocusId)), 202);
    h.setInt(SysInt::FocusId, kp.textFieldId);
    h.notifyObject(static_cast<int16_t>(kp.textFieldId), 205);
    if (kp.closeMode == 2) h.endTargetInput();
  }
  if (kp.closeMode == 2)
    h.postEditedText();
  else
    h.endEdit();
  kp.closeMode = 0;
}

void SV_startKeypadEntry() {
  kp.firstKeyReplaces = true;
  kp.signChosen = false;
}

int32_t SV_keypadCursor() { return kp.cursor; }
int32_t SV_keypadCloseMode() { return kp.closeMode; }
void SV_resetKeypad() { kp = KeypadState{}; }
