// VNC viewer: the operator's pointer, keys and keypad keys as pointer and key
// events with X11 keysyms, the modifier keys, and what a closing dialog asks for.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "core/codepage.h"
#include "core/config_record.h"
#include "core/log.h"
#include "data/co_store.h"
#include "page/keyboard.h"
#include "remote/vnc_internal.h"

using vnc::state;

namespace {

constexpr uint32_t kBackSpace = 0xFF08;
constexpr uint32_t kDelete = 0xFFFF;
constexpr uint32_t kAltLeft = 0xFFE9;
// Shift_L, Control_L, Alt_L, Alt_R for the modifier bits 0 to 3.
constexpr uint32_t kModifierKeys[4] = {0xFFE1, 0xFFE3, 0xFFE9, 0xFFEA};

struct NamedKey {
  const char* name;
  uint32_t keysym;
};
constexpr NamedKey kNamedKeys[] = {
    {"bkspace", 0xFF08},   {"TAB", 0xFF09},       {"ENTER", 0xFF0D},    {"ESC", 0xFF1B},
    {"INSERT", 0xFF63},    {"DELETE", 0xFFFF},    {"HOME", 0xFF50},     {"END", 0xFF57},
    {"PAGEUP", 0xFF55},    {"PAGEDOWN", 0xFF56},  {"LEFT", 0xFF51},     {"UP", 0xFF52},
    {"RIGHT", 0xFF53},     {"DOWN", 0xFF54},      {"LEFTMETA", 0xFFE7}, {"RIGHTMETA", 0xFFE8},
    {"COMPOSE", 0xFF67},   {"LEFTALT", 0xFFE9},   {"RIGHTALT", 0xFFEA},
};

// The keysym of a character: Latin-1 characters are their own keysyms, others are
// Unicode keysyms (0x01000000 + the code point). Codes of the function-key block are
// keysyms already.
uint32_t characterKeysym(int32_t code) {
  if (code < 0x100 || (code >= 0xFF00 && code <= 0xFFFF) || code > 0x10FFFF) return static_cast<uint32_t>(code);
  return 0x01000000u | static_cast<uint32_t>(code);
}

// The screen runs: also while the input is held after a fault in what the server
// sent, since the connection stands (a release the server did not get would leave its
// button or key down there).
VncSession* running() {
  VncSession* s = state().session.get();
  return s != nullptr && (s->state == VNC_RUNNING || s->state == VNC_READ_ERROR) ? s : nullptr;
}

// Once the screen ran, a lost connection is being set up again: a press or key the
// operator makes meanwhile cannot reach the server, and is said dropped (the log
// counts the repeats). Before the first screen (the password keypad among it)
// nothing is said.
void sayDropped() {
  const VncSession* s = state().session.get();
  if (s != nullptr && s->ranOnce != 0 && s->state != VNC_WAIT_PASSWORD)
    LOG_error(0, "VNC: input dropped: no connection to %s\n", s->hostPort);
}

}  // namespace

uint32_t VNC_keysymOf(int32_t code, const char* name) {
  if (name != nullptr && name[0] != '\0') {
    for (const NamedKey& key : kNamedKeys)
      if (std::strcmp(key.name, name) == 0) return key.keysym;
    if (std::strncmp(name, "FKEY_", 5) == 0) {
      int n = std::atoi(name + 5);
      if (n >= 1 && n <= 12) return 0xFFBDu + static_cast<uint32_t>(n);
    }
  }
  switch (code) {
    case 8: return 0xFF08;
    case 9: return 0xFF09;
    case 13: return 0xFF0D;
    case 27: return 0xFF1B;
    default: return characterKeysym(code);
  }
}

void VNC_sendKeyEvent(uint32_t keysym, int32_t down) {
  vnc::putU8(4);
  vnc::putU8(down != 0 ? 1 : 0);
  vnc::putU16(0);
  vnc::putU32(keysym);
  if (cfg.debug_level >= 2) LOG_print(1, "VNC: Key event 0x%X, down:%hu\n", keysym, static_cast<unsigned short>(down != 0));
}

void VNC_syncModifiers(int32_t modifiers) {
  int32_t& kept = state().modifiers;
  for (int bit = 0; bit < 4; ++bit) {
    const int32_t mask = 1 << bit;
    if ((kept & mask) != (modifiers & mask)) VNC_sendKeyEvent(kModifierKeys[bit], (modifiers & mask) != 0);
  }
  kept = modifiers & 0xF;
}

void VNC_sendKey(uint32_t keysym, int32_t modifiers, int32_t down) {
  // Alt_L travels with the modifier synchronisation alone.
  const bool ownEvent = keysym != 0 && keysym != kAltLeft;
  vnc::beginMessage();
  if (down) {
    VNC_syncModifiers(modifiers);
    if (ownEvent) VNC_sendKeyEvent(keysym, 1);
  } else {
    if (ownEvent) VNC_sendKeyEvent(keysym, 0);
    VNC_syncModifiers(0);
  }
  vnc::flushMessage();
}

void VNC_sendNamedKey(int32_t flags, int32_t code, const char* name) {
  if (running() == nullptr) {
    sayDropped();
    return;
  }
  VNC_sendKey(VNC_keysymOf(code, name), flags & 0x3F, (flags & 0x80) != 0);
}

int32_t VNC_sendKeypadKey(const char* keyText, int32_t lowerCase) {
  if (keyText == nullptr) return 0;
  if (running() == nullptr) {
    sayDropped();
    return 0;
  }
  uint32_t keysym = 0;
  if (std::strcmp(keyText, "bkspace") == 0)
    keysym = kBackSpace;
  else if (std::strcmp(keyText, "CE") == 0)
    keysym = kDelete;
  else if (std::strcmp(keyText, "plusminus") != 0 && std::strcmp(keyText, "BS") != 0 && keyText[0] != '\0') {
    // The key's first character (its texts are UTF-8); a byte that starts none is taken
    // as it is.
    int bytes = 0;
    int32_t character = CP_utf8Decode(keyText, &bytes);
    if (character <= 0) character = static_cast<unsigned char>(keyText[0]);
    if (character < 0x80) character = lowerCase ? std::tolower(character) : std::toupper(character);
    keysym = characterKeysym(character);
  }
  if (keysym != 0) {
    // A keypad key is a tap: a key the server was told is down and never up stays
    // held there (repeated by servers that repeat held keys).
    vnc::beginMessage();
    VNC_sendKeyEvent(keysym, 1);
    VNC_sendKeyEvent(keysym, 0);
    vnc::flushMessage();
  }
  return 1;
}

void VNC_sendPointerEvent(int32_t buttonMask, int32_t x, int32_t y) {
  VncSession* s = running();
  if (s == nullptr) {
    if (buttonMask != 0) sayDropped();
    return;
  }
  // Over an open dialog the pointer is the dialog's; only the release of a button the
  // server holds still goes, or the server keeps it down.
  int16_t dialog[4];
  if (VNC_hooks().dialogRect(dialog) && x >= dialog[0] && y >= dialog[1] && x < dialog[0] + dialog[2] &&
      y < dialog[1] + dialog[3] && !(buttonMask == 0 && state().buttons != 0))
    return;
  vnc::beginMessage();
  const int32_t keyboard = KB_windowModifiers() & 0xF;
  if (buttonMask != 0 && keyboard != 0) VNC_syncModifiers(keyboard);
  vnc::queuePointer(buttonMask, x + s->scrollX, y + s->scrollY);
  state().buttons = buttonMask;
  if (buttonMask == 0) VNC_syncModifiers(0);
  vnc::flushMessage();
}

void VNC_setViewport(int32_t x, int32_t y, int32_t w, int32_t h) {
  VncSession* s = state().session.get();
  if (s == nullptr) return;
  const VncServerInfo& info = state().server;
  // The request stays inside the framebuffer, which is all a server can send.
  int32_t x0 = std::clamp(x + s->scrollX, 0, int32_t{info.width});
  int32_t y0 = std::clamp(y + s->scrollY, 0, int32_t{info.height});
  int32_t x1 = std::clamp(x + s->scrollX + std::max(w, 0), x0, int32_t{info.width});
  int32_t y1 = std::clamp(y + s->scrollY + std::max(h, 0), y0, int32_t{info.height});
  // Asked by the next request, also when a message is still being read: the request
  // made after it would otherwise ask only for what changed.
  vnc::askAgain(*s, x0, y0, x1, y1);
}

void VNC_onPasswordEntered(const int16_t dialogRect[4], int32_t cancelled) {
  VncSession* s = state().session.get();
  if (s == nullptr) return;
  if (s->state == VNC_WAIT_PASSWORD) {
    if (cancelled) return;
    std::string password = CO_getValue("vnc_editbox") != nullptr ? CO_getValue("vnc_editbox") : "";
    CO_setValue("vnc_password", password.c_str());
    std::fill(password.begin(), password.end(), '\0');
    CO_setValue("vnc_editbox", "");
    CO_setValue("_KEYPAD_TEXT", "");
    s->state = VNC_AUTHENTICATE;
  } else if (s->state == VNC_RUNNING && dialogRect != nullptr) {
    VNC_setViewport(dialogRect[0], dialogRect[1], dialogRect[2], dialogRect[3]);
  }
}
