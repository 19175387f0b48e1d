#include "platform/edit_request.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/config_record.h"
#include "core/log.h"

namespace {

// One text per object waits at most; a newer one replaces it, so a dropped event
// never leaves an old text behind for a later one.
constexpr int kSlots = 8;

struct Mailbox {
  std::mutex mutex;
  struct Entry {
    int16_t id = -1;
    char text[EDIT_TEXT_SIZE] = {};
  } entries[kSlots];
  int next = 0;
};
Mailbox& mailbox() {
  static Mailbox m;
  return m;
}

std::atomic<bool> entryConfirmed{false};

}  // namespace

int EDIT_fitUtf8(const char* text, int limit) {
  if (text == nullptr || limit <= 0) return 0;
  int length = static_cast<int>(std::strlen(text));
  if (length <= limit) return length;
  int cut = limit;
  // Step back over continuation bytes to the lead byte of the cut character.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return cut;
}

void EDIT_handOverText(int16_t id, const char* text) {
  if (id < 0) return;
  Mailbox& m = mailbox();
  std::lock_guard lock(m.mutex);
  Mailbox::Entry* slot = nullptr;
  for (auto& e : m.entries)
    if (e.id == id) slot = &e;
  if (slot == nullptr) {
    slot = &m.entries[m.next];
    m.next = (m.next + 1) % kSlots;
  }
  int length = EDIT_fitUtf8(text != nullptr ? text : "", EDIT_TEXT_SIZE - 1);
  if (length > 0) std::memcpy(slot->text, text, static_cast<size_t>(length));
  slot->text[length] = '\0';
  slot->id = id;
}

bool EDIT_takeText(int16_t id, char* out) {
  Mailbox& m = mailbox();
  std::lock_guard lock(m.mutex);
  for (auto& e : m.entries) {
    if (e.id != id || id < 0) continue;
    std::memcpy(out, e.text, EDIT_TEXT_SIZE);
    e.id = -1;
    e.text[0] = '\0';
    return true;
  }
  return false;
}

void EDIT_setEntryConfirmed(bool confirmed) { entryConfirmed = confirmed; }
bool EDIT_entryConfirmed() { return entryConfirmed; }

void OS_showSystemKeyboard() {
  if (cfg.debug_level > 0) LOG_print(1, "On-screen keyboard not available\n");
}

void EDIT_reset() {
  Mailbox& m = mailbox();
  std::lock_guard lock(m.mutex);
  for (auto& e : m.entries) {
    e.id = -1;
    e.text[0] = '\0';
  }
  m.next = 0;
  entryConfirmed = false;
}
