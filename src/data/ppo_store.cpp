#include "data/ppo_store.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/codepage.h"
#include "core/clock.h"
#include "core/config_record.h"
#include "core/secret.h"
#include "core/hash_table.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/log_once.h"
#include "core/str.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/fmt_entry.h"
#include "data/plcpost.h"
#include "data/tcr_table.h"
#include "platform/os_network.h"

namespace {

struct PpoState {
  PpoList ordered{};
  PpoList secondary{};
  HashTable table{};
  bool tableExists = false;
  int32_t dialogMark = 0;
  char* requestBuffer = nullptr;  // heap 2
  char* lastOrder = nullptr;      // heap 2
  int32_t listChanged = 0;
  int32_t cycleCounter = 0;
  int32_t failureCount = 0;
  // Why the refreshes fail, each reason named once while the failure lasts: a
  // controller that stays away, or goes back and forth between a time-out and a busy
  // reply, would have it logged every cycle.
  LogOncePerOutage updateFailure;
  uint8_t valuesCurrent = 0;
  // Counts the list clearings, so that a reply for an older list is told apart.
  int32_t counter = 0;
  int32_t registrations = 0;
  // Reads of marked values through PPO references in names.
  uint32_t markedRefReads = 0;
  // Variables once written as a secret: their later writes reach the audit trail
  // masked too, old value and new, whatever page wrote them.
  std::unordered_set<std::string> secretNames;
  // Variables whose values came too long and are shown cut (said once while it lasts).
  std::unordered_set<std::string> cutNames;
};

PpoState state;
// Set while a password source writes: the audit trail gets the mask.
bool secretWrite = false;
constexpr const char* kPasswordMask = "********";
PpoLink linkState{};

// ---------------------------------------------------------------- protocol tables

int refreshFails(int, uint32_t) { return 0; }
int orderFails(const char*, char*) { return 0; }
int readFails(const char*, const char*) { return 0; }
int writeFails(const char*, const char*, const char*, char*, int32_t) { return 0; }
int orderNothing(const char*, char*) { return 1; }
int readNothing(const char*, const char*) { return 1; }
int writeNothing(const char*, const char*, const char*, char*, int32_t) { return 1; }

// The protocol types until their modules register: every operation fails.
constexpr PpoProtocol ORDERED_UNAVAILABLE{PPO_refreshOrdered, nullptr, orderFails, readFails, writeFails, false};
constexpr PpoProtocol CORVALINK_UNAVAILABLE{PPO_refreshOrdered, [] { return 0; }, orderFails, readFails, writeFails,
                                            true};
constexpr PpoProtocol OPC_UNAVAILABLE{PPO_refreshOrdered, nullptr, nullptr, readFails, writeFails, false};
constexpr PpoProtocol NO_ORDER_UNAVAILABLE{PPO_refreshOrdered, nullptr, orderNothing, readFails, writeFails,
                                           false};
constexpr PpoProtocol TBOX_UNAVAILABLE{PPO_refreshOrdered, nullptr, orderNothing, readFails, writeFails, true};
constexpr PpoProtocol OWN_REFRESH_UNAVAILABLE{refreshFails, nullptr, nullptr, nullptr, writeFails, false};
// CoDeSys V3, VNC and unknown servers: nothing is read or written, and that succeeds.
constexpr PpoProtocol NOTHING_TO_DO{PPO_refreshOrdered, nullptr, orderNothing, readNothing, writeNothing,
                                    false};

const PpoProtocol* defaultProtocol(int32_t type) {
  switch (type) {
    case 1: return &CORVALINK_UNAVAILABLE;
    case 2:
    case 5: return &ORDERED_UNAVAILABLE;
    case 3: return &OPC_UNAVAILABLE;
    case 7: return &NO_ORDER_UNAVAILABLE;
    case 8: return &TBOX_UNAVAILABLE;
    case 10:
    case 11:
    case 20:
    case 22: return &OWN_REFRESH_UNAVAILABLE;
    case 12: return &PCV_PROTOCOL;
    default: return &NOTHING_TO_DO;
  }
}

const PpoProtocol* registered[PPO_MAX_CONTROLLER_TYPE + 1] = {};

const PpoProtocol& current() { return *PPO_protocol(linkState.controllerType); }
const char* serverOr(const char* server) { return server != nullptr ? server : linkState.currentServer; }

// ---------------------------------------------------------------- helpers

void copyCut(char* destination, const char* text, size_t size) {
  size_t n = std::strlen(text);
  if (n > size - 1) n = size - 1;
  std::memmove(destination, text, n);
  destination[n] = '\0';
}

bool symbolsActive() { return DATA_hooks().TCR_isActive(); }

// The controller address of a name when the active symbol table has it, else null.
const char* symbolAddress(const char* name, TcrEntry** entry = nullptr) {
  if (!symbolsActive()) return nullptr;
  TcrEntry* symbol = DATA_hooks().TCR_findByName(name);
  if (entry != nullptr) *entry = symbol;
  return symbol != nullptr ? DATA_hooks().TCR_address(symbol) : nullptr;
}

void listClear(PpoList& list) { list = PpoList{}; }

// Unlinks one key from the table. The bucket array holds each chain's first entry, so
// removing that one moves its successor's fields into the bucket.
void tableRemove(const char* name) {
  if (!state.tableExists) return;
  HashEntry* bucket = &state.table.buckets[HT_hash(&state.table, name)];
  HashEntry* previous = nullptr;
  for (HashEntry* e = bucket; e != nullptr; previous = e, e = e->next) {
    if (e->key == nullptr || std::strcmp(e->key, name) != 0) continue;
    if (e == bucket) {
      if (e->next != nullptr)
        *bucket = *e->next;
      else
        bucket->key = nullptr, bucket->value = nullptr;
    } else {
      previous->next = e->next;
    }
    state.table.count--;
    return;
  }
}

uint8_t elementCountFor(TcrEntry* symbol, uint8_t typeCode, const char* name) {
  if (symbol == nullptr) return 0;
  const char* maxField = DATA_hooks().TCR_field(symbol, 1);
  bool hasMax = maxField != nullptr && std::strtol(maxField, nullptr, 10) != 0;
  long maximum = hasMax ? std::strtol(maxField, nullptr, 10) : 0;
  if (typeCode == 15) {
    if (!hasMax) return 1;
    return static_cast<uint8_t>(maximum < 1 ? 1 : maximum > 128 ? 128 : maximum);
  }
  if (typeCode == 13 && linkState.serverLetter == 'j' && std::strncmp(name, "MD", 2) == 0) {
    if (!hasMax) return 8;
    long words = (maximum + 3) / 4;
    return static_cast<uint8_t>(words < 0 ? 0 : words > 64 ? 64 : words);
  }
  return 0;
}

bool ensureBuffers() {
  if (state.requestBuffer == nullptr) state.requestBuffer = static_cast<char*>(MU_allocHeap2(PPO_BUFFER_SIZE));
  if (state.lastOrder == nullptr) state.lastOrder = static_cast<char*>(MU_allocHeap2(PPO_BUFFER_SIZE));
  return state.requestBuffer != nullptr && state.lastOrder != nullptr;
}

}  // namespace

PpoLink& PPO_link() { return linkState; }

void PPO_setProtocol(int32_t controllerType, const PpoProtocol* protocol) {
  if (controllerType >= 0 && controllerType <= PPO_MAX_CONTROLLER_TYPE) registered[controllerType] = protocol;
}

const PpoProtocol* PPO_protocol(int32_t controllerType) {
  if (controllerType < 0 || controllerType > PPO_MAX_CONTROLLER_TYPE) return &NOTHING_TO_DO;
  return registered[controllerType] != nullptr ? registered[controllerType] : defaultProtocol(controllerType);
}

// ---------------------------------------------------------------- registration

PpoEntry* PPO_newEntry(const char* name) {
  auto* entry = static_cast<PpoEntry*>(MU_allocHeap1(sizeof(PpoEntry)));
  size_t length = std::strlen(name);
  auto* copy = entry != nullptr ? static_cast<char*>(MU_allocHeap1(length + 1)) : nullptr;
  auto* value = copy != nullptr ? static_cast<char*>(MU_allocHeap1(PPO_VALUE_SIZE)) : nullptr;
  if (value == nullptr) return nullptr;
  std::memcpy(copy, name, length + 1);
  entry->name = copy;
  entry->value = value;
  // No reply carried its value yet (its empty text is none): the mark without its
  // text, until the first read that carries it. Its age counts from here.
  entry->failedRead = ppo_failed::Marked | ppo_failed::Unread;
  entry->unanswered = 1;
  return entry;
}

int32_t PPO_listAppend(PpoList* list, PpoEntry* entry) {
  auto* node = static_cast<PpoNode*>(MU_allocHeap1(sizeof(PpoNode)));
  if (node == nullptr) return 0;
  node->data = entry;
  if (list->count == 0)
    list->head = node;
  else
    list->tail->next = node;
  list->tail = node;
  return ++list->count;
}

PpoEntry* PPO_find(const char* name) {
  if (name == nullptr) return nullptr;
  if (state.tableExists) return static_cast<PpoEntry*>(HT_get(&state.table, name));
  for (PpoNode* n = state.ordered.head; n != nullptr && state.ordered.count > 0; n = n->next)
    if (std::strcmp(n->data->name, name) == 0) return n->data;
  return nullptr;
}

int PPO_register(const char* name, TcrEntry* symbol) {
  if (name == nullptr || PPO_find(name) != nullptr) return 0;
  PpoEntry* entry = PPO_newEntry(name);
  if (entry == nullptr) return 0;
  state.registrations++;
  entry->symbol = symbol;
  if (PPO_listAppend(&state.ordered, entry) == 0) return 0;
  DataHooks& h = DATA_hooks();
  h.CLHTTP_resetReadFileLog();
  entry->typeCode = symbol != nullptr ? h.TCR_typeCode(symbol) : 0;
  entry->elementCount = elementCountFor(symbol, entry->typeCode, name);
  if (!state.tableExists) {
    if (HT_create(&state.table, PPO_BUCKETS, MU_allocHeap1) == nullptr) return 0;
    state.tableExists = true;
  }
  if (HT_put(&state.table, name, entry) == nullptr) {
    LOG_error(0, "Failed to add PPO name \"%s\"", name);
    return 0;
  }
  return 1;
}

const char* PPO_registerName(const char* name) {
  if (name == nullptr || name[0] == '\0') return nullptr;
  TcrEntry* symbol = nullptr;
  if (const char* address = symbolAddress(name, &symbol); address != nullptr) {
    name = address;
    DATA_hooks().TCR_registerFieldPpos(symbol);
  }
  if (PPO_register(name, symbol) != 0) state.listChanged = 1;
  return name;
}

int PPO_registerPageName(char* nameBuffer, int useSymbols) {
  if (nameBuffer == nullptr || nameBuffer[0] == '\0') return 0;
  if (useSymbols != 0) {
    const char* address = symbolAddress(nameBuffer);
    if (address == nullptr) return 0;
    // The caller's buffer holds a name of at most 256 bytes.
    copyCut(nameBuffer, address, PPO_VALUE_SIZE);
    if (linkState.controllerType == 3) PPO_addSecondaryName(nameBuffer);
    return 1;
  }
  const char* used = PPO_registerName(nameBuffer);
  if (used != nullptr && used != nameBuffer && std::strcmp(used, nameBuffer) != 0)
    copyCut(nameBuffer, used, PPO_VALUE_SIZE);
  return 0;
}

void PPO_registerPageNameIn(char* name, size_t room, int useSymbols) {
  if (name == nullptr) return;
  char buffer[PPO_VALUE_SIZE], before[PPO_VALUE_SIZE];
  copyCut(buffer, name, sizeof buffer);
  std::memcpy(before, buffer, sizeof before);
  PPO_registerPageName(buffer, useSymbols);
  const size_t length = std::strlen(buffer);
  if (length <= room && std::strcmp(buffer, before) != 0) std::memcpy(name, buffer, length + 1);
}

PpoEntry* PPO_findByResolvedName(const char* text) {
  if (text == nullptr) return nullptr;
  for (PpoNode* n = state.ordered.head; n != nullptr && state.ordered.count > 0; n = n->next) {
    const char* resolved = DATA_hooks().VAL_resolveName(n->data->name);
    if (resolved != nullptr && std::strcmp(resolved, text) == 0) return n->data;
  }
  return nullptr;
}

int PPO_addSecondaryName(const char* name) {
  PpoEntry* entry = PPO_newEntry(name);
  if (entry == nullptr) return 0;
  return PPO_listAppend(&state.secondary, entry) != 0 ? 1 : 0;
}

PpoEntry* PPO_findSecondaryName(const char* name) {
  for (PpoNode* n = state.secondary.head; n != nullptr && state.secondary.count > 0; n = n->next)
    if (std::strcmp(n->data->name, name) == 0) return n->data;
  return nullptr;
}

const char* PPO_aliasName(const char* name) {
  const char* expanded = DATA_hooks().VAL_resolveName(name);
  if (expanded == nullptr) return name;
  const char* address = symbolAddress(expanded);
  return address != nullptr ? address : expanded;
}

void PPO_markDialogStart() { state.dialogMark = state.ordered.count; }

void PPO_truncateList() {
  int32_t keep = state.dialogMark;
  if (keep >= state.ordered.count) return;
  if (keep <= 0) {
    // The table was made for the dialog's own variables and goes with them.
    listClear(state.ordered);
    state.table = HashTable{};
    state.tableExists = false;
    return;
  }
  PpoNode* last = state.ordered.head;
  for (int32_t i = 1; i < keep; ++i) last = last->next;
  // The cut entries leave the table too: their memory goes back with the dialog's heap.
  for (PpoNode* n = last->next; n != nullptr; n = n->next) tableRemove(n->data->name);
  last->next = nullptr;
  state.ordered.tail = last;
  state.ordered.count = keep;
}

int PPO_clearList() {
  if (cfg.debug_level > 1) LOG_print(0, "Clear PPO list\n");
  DATA_hooks().resetReplyCounters();
  state.valuesCurrent = 0;
  listClear(state.ordered);
  listClear(state.secondary);
  state.table = HashTable{};
  state.tableExists = false;
  state.dialogMark = 0;
  ++state.counter;
  if (state.lastOrder != nullptr) state.lastOrder[0] = '\0';
  return 1;
}

int32_t PPO_counter() { return state.counter; }

int PPO_valuesCurrent() { return state.ordered.count == 0 || state.valuesCurrent != 0 ? 1 : 0; }

namespace {

// A variable holding a password: written as a secret once, or by the name it was
// registered under or, for one registered under its address, by its symbol's name.
bool isPasswordEntry(const PpoEntry* entry) {
  return state.secretNames.count(entry->name) != 0 || CO_isSecretName(entry->name) ||
         (entry->symbol != nullptr && CO_isSecretName(entry->symbol->name));
}

// A write that carries a password: written as a secret, or to a password variable.
bool isSecretWrite(const char* alias, const PpoEntry* entry) {
  return secretWrite || state.secretNames.count(alias) != 0 || CO_isSecretName(alias) ||
         (entry != nullptr && isPasswordEntry(entry));
}

}  // namespace

int PPO_dumpEntry(PpoEntry* entry) {
  if (entry == nullptr) return 0;
  LOG_print(0, "%s: ", entry->name);
  if (entry->value == nullptr)
    LOG_print(0, "null\n");
  else
    LOG_print(0, "'%s'\n", isPasswordEntry(entry) ? kPasswordMask : entry->value);
  return 0;
}

void PPO_dumpTable() {
  for (PpoNode* n = state.ordered.head; n != nullptr && state.ordered.count > 0; n = n->next) PPO_dumpEntry(n->data);
}

const PpoList& PPO_list() { return state.ordered; }
const PpoList& PPO_secondaryList() { return state.secondary; }
int32_t PPO_count() { return state.ordered.count; }
int32_t& PPO_registrationCount() { return state.registrations; }

// ---------------------------------------------------------------- values

namespace {

// A read of a name met for the first time registers it, so the next refresh reads it.
PpoEntry* findOrRegister(const char* name, bool* registered) {
  PpoEntry* entry = PPO_find(name);
  *registered = entry == nullptr;
  if (entry != nullptr) return entry;
  LOG_print(0, "Undefined PPO \"%s\"\n", name);
  return PPO_find(PPO_registerName(name));
}

}  // namespace

char* PPO_getValue(const char* name) {
  if (name == nullptr) return nullptr;
  DataHooks& h = DATA_hooks();
  if (linkState.linkMode == 1) {
    bool registered = false;
    PpoEntry* entry = findOrRegister(name, &registered);
    return entry != nullptr ? entry->value : nullptr;
  }
  static char local[PPO_VALUE_SIZE];
  const char* alias = PPO_aliasName(name);
  h.LVLIB_readLocalPpo(alias, local);
  h.FMT_applyTcrScaling(symbolsActive() ? h.TCR_findByAddress(alias) : nullptr, local);
  return local;
}

int PPO_getValueCopy(const char* name, char* out) {
  out[0] = '\0';
  if (name == nullptr) return 0;
  DataHooks& h = DATA_hooks();
  if (linkState.linkMode == 1) {
    bool registered = false;
    PpoEntry* entry = findOrRegister(name, &registered);
    if (entry == nullptr) return 0;
    if (!registered) copyCut(out, entry->value, PPO_VALUE_SIZE);
    return 1;
  }
  const char* alias = PPO_aliasName(name);
  int result = h.LVLIB_readLocalPpo(alias, out);
  if (result != 0) h.FMT_applyTcrScaling(symbolsActive() ? h.TCR_findByAddress(alias) : nullptr, out);
  return result;
}

int PPO_readCopy(const char* name, char* out) {
  PpoEntry* entry = PPO_find(name);
  if (entry == nullptr) {
    LOG_print(0, "Undefined PPO \"%s\"\n", name != nullptr ? name : "");
    out[0] = '\0';
    return 0;
  }
  copyCut(out, entry->value, PPO_VALUE_SIZE);
  return 1;
}

int PPO_setSecretValue(const char* name, const char* text, int32_t size) {
  secretWrite = true;
  int result = PPO_setValue(name, text, size);
  secretWrite = false;
  return result;
}

namespace {
int storeText(PpoEntry* entry, const char* name, const char* text, bool utf8);
}  // namespace

int PPO_setValue(const char* name, const char* text, int32_t size) {
  if (name == nullptr) return 0;
  if (text == nullptr) text = "";
  // A value the write buffer cannot hold whole is refused: a cut one would be another value.
  if (::strnlen(text, PPO_VALUE_SIZE) >= static_cast<size_t>(PPO_VALUE_SIZE))
    return PPO_refuseTooLong(name, PPO_VALUE_SIZE - 1);
  char value[PPO_VALUE_SIZE];
  copyCut(value, text, sizeof value);
  DataHooks& h = DATA_hooks();
  int32_t accept = 1;
  // A password's own checks report the mask, as a typed password's do.
  const char* alias = PPO_aliasName(name);
  const bool secret = isSecretWrite(alias, PPO_find(alias));
  const int32_t wasMasked = secret ? FMT_setEntryMasked(1) : 0;
  h.FMT_checkAndConvertEntry(name, value, &accept);
  if (secret) FMT_setEntryMasked(wasMasked);
  if (accept == 0) return 0;
  if (linkState.linkMode != 1 && linkState.linkMode != 2) return 0;
  // What the controller took is the variable's value until the next read brings its
  // own: an action that computes from it again (a second "+1" before the read-back)
  // starts from what it wrote, not from the value before. It is the raw value the
  // entry check made, shown through the symbol of its address as a read of it is.
  const std::string written = value;
  const int result = PPO_writeByTarget(nullptr, name, value, size);
  if (result != 0) storeText(PPO_find(alias), alias, written.c_str(), true);
  if (linkState.linkMode == 1) {
    if (result == 0) LOG_error(0, "CL: Failed to write on PPO !\n \"%s\"\n", name);
    const char* update = CO_getValue("LV_UpdateAfterPpoWrite");
    if (update != nullptr && std::atoi(update) != 0) h.VM_setRedrawNeeded();
  }
  return result;
}

bool PPO_toServerText(std::string& text) {
  if (linkState.serverUtf8 != 0 || !CP_tableInForce()) return true;
  std::string converted(text.size() + 1, '\0');
  CP_utf8To8Bit(converted.data(), text.c_str(), static_cast<int>(converted.size()));
  // Back to UTF-8: a character without a byte came back as '?', which is another text.
  std::string back(3 * text.size() + 4, '\0');
  CP_to8BitUtf8(back.data(), converted.c_str(), static_cast<int>(back.size()));
  const bool whole = std::strcmp(back.c_str(), text.c_str()) == 0;
  if (whole) text.assign(converted.c_str());
  explicit_bzero(converted.data(), converted.size());
  explicit_bzero(back.data(), back.size());
  return whole;
}

std::string PPO_utf8OfServerText(const char* text) {
  // Each 8-bit character takes at most three bytes in UTF-8; the conversion keeps room
  // for a 3-byte character at every step.
  std::string utf8(3 * std::strlen(text) + 4, '\0');
  CP_to8BitUtf8(utf8.data(), text, static_cast<int>(utf8.size()));
  utf8.resize(std::strlen(utf8.c_str()));
  return utf8;
}

size_t PPO_fromServerText(char* value, const char* text) {
  // Converted apart: into a value itself the conversion would cut a text of 253 bytes
  // or more that fits whole.
  const std::string utf8 = PPO_utf8OfServerText(text);
  size_t n = utf8.size();
  if (n > static_cast<size_t>(PPO_VALUE_SIZE - 1)) {
    // Too long for a value: cut before the character that would not fit whole.
    n = PPO_VALUE_SIZE - 1;
    while (n > 0 && (static_cast<unsigned char>(utf8[n]) & 0xC0) == 0x80) --n;
  }
  std::memmove(value, utf8.data(), n);
  value[n] = '\0';
  return utf8.size();
}

void PPO_noteValueLength(const PpoEntry* entry, size_t length) {
  if (entry == nullptr || entry->name == nullptr) return;
  if (length < static_cast<size_t>(PPO_VALUE_SIZE)) {
    if (!state.cutNames.empty()) state.cutNames.erase(entry->name);
    return;
  }
  // As many names as the pages hold; a run of other ones starts the count afresh.
  if (state.cutNames.size() >= 4096) state.cutNames.clear();
  if (state.cutNames.insert(entry->name).second)
    LOG_print(1, "The value of PPO \"%s\" is %zu bytes long, more than a value holds: shown cut to %d bytes\n",
              LOG_excerpt(entry->name).c_str(), length, PPO_VALUE_SIZE - 1);
}

int PPO_refuseTooLong(const char* name, int32_t most) {
  LOG_error(0, "Value too long to write on PPO \"%s\" (at most %d bytes)\n", name != nullptr ? name : "", most);
  return 0;
}

namespace {

// The write as the audit trail records it, taken before the write: the value as
// typed and the value before. Recorded only once the controller took the write.
struct AuditedWrite {
  bool active = false;
  bool defined = false;
  std::string alias, before, value;
  bool secret = false;
  ~AuditedWrite() {
    explicit_bzero(before.data(), before.size());
    explicit_bzero(value.data(), value.size());
  }
  void record() const {
    if (!active) return;
    // The audit trail is a record on disk: passwords go there masked.
    DataHooks& h = DATA_hooks();
    if (secret)
      h.AUDIT_logPpoWrite(alias.c_str(), defined ? kPasswordMask : nullptr, kPasswordMask);
    else
      h.AUDIT_logPpoWrite(alias.c_str(), defined ? before.c_str() : nullptr, value.c_str());
  }
};

}  // namespace

int PPO_writeByTarget(const char* server, const char* name, char* text, int32_t size) {
  DataHooks& h = DATA_hooks();
  // Whole, however long: a cut name would name another variable.
  const std::string aliasText = PPO_aliasName(name);
  const char* alias = aliasText.c_str();
  if (secretWrite) state.secretNames.insert(alias);
  const bool secret = isSecretWrite(alias, PPO_find(alias));
  // Whatever the protocol's request and its traces look like, the log masks the
  // value of a name it knows as a password's.
  if (secret) {
    SEC_markSecretName(alias);
    SEC_markSecretName(name);
  }
  AuditedWrite audited;
  if (h.AUDIT_isActive()) {
    LOG_suppressBox();
    PpoEntry* entry = PPO_find(alias);
    if (entry == nullptr) LOG_print(0, "Undefined PPO \"%s\"\n", alias);
    LOG_allowBox();
    audited.active = true;
    audited.alias = aliasText;
    audited.defined = entry != nullptr;
    audited.secret = secret;
    if (!secret) {
      if (entry != nullptr) audited.before = entry->value;
      audited.value = text;
    }
  }
  // The one conversion to the server's code page: writers get the converted text
  // (the audit trail records the text as typed, like the stored values).
  std::string converted = text;
  if (!PPO_toServerText(converted)) {
    LOG_error(0, "The value for PPO \"%s\" holds characters the controller's code page cannot hold: not written\n",
              alias);
    return 0;
  }
  std::memcpy(text, converted.c_str(), converted.size() + 1);
  explicit_bzero(converted.data(), converted.size());
  const PpoProtocol& protocol = current();
  if (protocol.write == nullptr) return 0;
  int result;
  if (!protocol.escapeCgi) {
    result = protocol.write(serverOr(server), name, alias, text, size) != 0 ? 1 : 0;
  } else {
    // Escaped, each byte takes up to three: the writer gets a buffer that holds the whole value.
    std::vector<char> escaped(3 * std::strlen(text) + 1);
    std::memcpy(escaped.data(), text, std::strlen(text) + 1);
    if (h.SRVR_escapeCgiArgs(escaped.data(), static_cast<int32_t>(escaped.size())) == 0) {
      LOG_error(0, "The value for PPO \"%s\" could not be escaped: not written\n", alias);
      return 0;
    }
    const int32_t room = static_cast<int32_t>(escaped.size());
    result = protocol.write(serverOr(server), name, alias, escaped.data(), room) != 0 ? 1 : 0;
  }
  // The trail holds what happened: a write the controller refused is no write.
  if (result != 0) audited.record();
  return result;
}

namespace {

// A reply's text into the entry: converted from the server's code page unless it
// is UTF-8 already; then scaled and formatted by its symbol.
int storeText(PpoEntry* entry, const char* name, const char* text, bool utf8) {
  if (entry == nullptr) return 1;
  if (text == nullptr) text = "";
  if (utf8) {
    copyCut(entry->value, text, PPO_VALUE_SIZE);
    PPO_noteValueLength(entry, std::strlen(text));
  } else {
    PPO_noteValueLength(entry, PPO_fromServerText(entry->value, text));
  }
  PPO_takeReadValue(entry);
  DataHooks& h = DATA_hooks();
  TcrEntry* symbol = entry->symbol;
  if (symbol != nullptr) {
    const char* expanded = h.VAL_resolveName(entry->name);
    if (expanded != nullptr && std::strcmp(expanded, entry->name) != 0 && symbolsActive())
      if (TcrEntry* other = h.TCR_findByName(expanded); other != nullptr) symbol = other;
  } else if (name != nullptr) {
    symbol = symbolsActive() ? h.TCR_findByAddress(name) : nullptr;
    if (symbol == nullptr) return 1;
  } else if (h.VM_pageType() == 2) {
    symbol = h.TCR_findByAddress(PPO_aliasName(entry->name));
    if (symbol == nullptr) return 1;
  } else {
    return 1;
  }
  h.FMT_applyTcrScaling(symbol, entry->value);
  return 1;
}

}  // namespace

int PPO_storeValue(PpoEntry* entry, const char* name, const char* text) {
  return storeText(entry, name, text, linkState.serverUtf8 != 0);
}

int PPO_storeUtf8Value(PpoEntry* entry, const char* name, const char* text) { return storeText(entry, name, text, true); }

int PPO_storeByName(const char* name, const char* text) {
  PpoEntry* entry = PPO_find(name);
  if (entry == nullptr) {
    PPO_register(name, nullptr);
    entry = PPO_find(name);
  }
  if (entry == nullptr) {
    LOG_error(2002, "Failed to write on PPO !\n \"%s\"\n", name != nullptr ? name : "");
    return 0;
  }
  // Decoded whole first: the escaped text of a value that fits may be three times as long.
  std::string decoded = text != nullptr ? text : "";
  decoded.resize(std::strlen(STR_urlDecode(decoded.data())));
  PPO_storeWholeValue(entry, nullptr, decoded.c_str(), "Reply");
  return 1;
}

int PPO_storeWholeValue(PpoEntry* entry, const char* name, const char* text, const char* reader) {
  if (entry == nullptr) return 1;
  if (text == nullptr) text = "";
  const size_t length = PPO_serverTextLength(text);
  if (length < static_cast<size_t>(PPO_VALUE_SIZE)) return PPO_storeValue(entry, name, text);
  return PPO_markTooLong(entry, reader, length);
}

size_t PPO_serverTextLength(const char* text) {
  if (text == nullptr) return 0;
  return linkState.serverUtf8 != 0 ? std::strlen(text) : PPO_utf8OfServerText(text).size();
}

int PPO_markTooLong(PpoEntry* entry, const char* reader, size_t length) {
  if (entry == nullptr) return 0;
  if (PPO_markFailed(entry))
    LOG_print(1, "%s: the value of PPO \"%s\" is %zu bytes long, more than a value holds: not available\n", reader,
              LOG_excerpt(entry->name).c_str(), length);
  return 0;
}

int PPO_reformatValue(PpoEntry* entry) {
  if (entry == nullptr) return 1;
  DataHooks& h = DATA_hooks();
  TcrEntry* symbol = entry->symbol;
  const char* expanded = h.VAL_resolveName(entry->name);
  if (expanded != nullptr && std::strcmp(expanded, entry->name) != 0 && symbolsActive())
    if (TcrEntry* other = h.TCR_findByName(expanded); other != nullptr) symbol = other;
  h.FMT_applyTcrScaling(symbol, entry->value);
  return 1;
}

bool PPO_markFailed(PpoEntry* entry) {
  if (entry == nullptr) return false;
  const uint8_t was = entry->failedRead;
  const bool starts = (was & ppo_failed::Marked) == 0 || (was & ppo_failed::Unread) != 0;
  // An outage that starts is reported afresh, whatever was reported before it.
  entry->failedRead = starts ? ppo_failed::Marked : static_cast<uint8_t>(was | ppo_failed::Marked);
  if (entry->value != nullptr) copyCut(entry->value, PPO_NOT_AVAILABLE, PPO_VALUE_SIZE);
  return starts;
}

bool PPO_hasFailedMark(const PpoEntry* entry) {
  return entry != nullptr && (entry->failedRead & ppo_failed::Marked) != 0;
}

bool PPO_nameHasFailedMark(const char* name) {
  return linkState.linkMode == 1 && name != nullptr && PPO_hasFailedMark(PPO_find(name));
}

void PPO_takeReadValue(PpoEntry* entry) {
  if (entry == nullptr) return;
  entry->failedRead = 0;
  entry->unanswered = 0;
}

bool PPO_firstRefusalSinceMark(PpoEntry* entry) {
  if (!PPO_hasFailedMark(entry) || (entry->failedRead & ppo_failed::Reported) != 0) return false;
  entry->failedRead |= ppo_failed::Reported;
  return true;
}

void PPO_markAllUnavailable() {
  for (PpoNode* n = state.ordered.head; n != nullptr && state.ordered.count > 0; n = n->next) PPO_markFailed(n->data);
}

int32_t PPO_unansweredReadsAllowed() {
  const int32_t reads = DATA_hooks().VM_failuresUntilWarn();
  return reads < 1 ? 1 : reads > 254 ? 254 : reads;
}

int32_t PPO_ageUnanswered(const char* reader, int32_t reads) {
  const PpoEntry* first = nullptr;
  int32_t marked = 0;
  for (PpoNode* n = state.ordered.head; n != nullptr && state.ordered.count > 0; n = n->next) {
    PpoEntry* entry = n->data;
    if (entry->name[0] == '\0') continue;
    if (entry->unanswered < 255) ++entry->unanswered;
    if (entry->unanswered <= reads || !PPO_markFailed(entry)) continue;
    if (marked++ == 0) first = entry;
  }
  if (first != nullptr) {
    const std::string more = marked > 1 ? LOG_formatLine(" and %d more", marked - 1) : std::string();
    LOG_print(1, "%s: no value for PPO \"%s\"%s in %d reads: not available\n", reader,
              LOG_excerpt(first->name).c_str(), more.c_str(), reads);
  }
  return marked;
}

uint32_t PPO_markedRefReads() { return state.markedRefReads; }

int PPO_resolveCallback(const char* name, char* out) {
  static char address[PPO_VALUE_SIZE];
  const char* mapped = symbolAddress(name);
  copyCut(address, mapped != nullptr ? mapped : name, sizeof address);
  if (PPO_nameHasFailedMark(address)) ++state.markedRefReads;
  if (PPO_getValueCopy(address, out) == 0) {
    out[0] = '\0';
    return 0;
  }
  return 1;
}

void PPO_readWatchValue(int index) {
  DataHooks& h = DATA_hooks();
  char* name = h.redundancyWatchName();
  if (name == nullptr || name[0] == '\0') return;
  PpoEntry* entry = PPO_find(name);
  if (entry == nullptr) {
    LOG_print(0, "Undefined PPO \"%s\"\n", name);
    // Once more under the symbol address, which then stands for the name.
    if (const char* address = symbolAddress(name); address != nullptr) {
      copyCut(name, address, DATA_WATCH_NAME_SIZE);
      entry = PPO_find(name);
    }
  }
  // A variable without a value read (the failed-read mark) says nothing of the system:
  // the watch value read last stays.
  if (entry != nullptr && !PPO_hasFailedMark(entry)) h.setRedundantWatchValue(index, std::atoi(entry->value));
}

int PPO_readValText(const char* names, char* out, int32_t size) {
  if (linkState.linkMode == 0) return 0;
  return DATA_hooks().CL_readValText(names, out, size);
}

// ---------------------------------------------------------------- refresh

namespace {

// After a CoDeSys V2 read with redundant systems: a good read refreshes the watch value of
// the system in use; a failed one forgets that system and starts the other.
void redundancySwitch(int success) {
  DataHooks& h = DATA_hooks();
  int32_t* stateBits = h.redundancyState();
  if (stateBits == nullptr) return;
  const char* current = CO_getValue("@CURRENT_URL");
  if (current == nullptr || current[0] == '\0') return;
  int index = -1;
  for (int i = 0; i < 2; ++i)
    if (std::strcmp(current, h.redundantUrl(i)) == 0) index = i;
  if (index < 0) return;
  if (success != 0) {
    if (*stateBits != 0) PPO_readWatchValue(index);
    return;
  }
  // The failing system's own bit goes (bit 0 A, bit 1 B).
  *stateBits &= ~(1 << index);
  h.clearRedundantSystem(index);
  char other[1024];
  copyCut(other, h.redundantUrl(1 - index), sizeof other);
  h.VM_startUrl(other);
}

}  // namespace

void PPO_markListChanged() { state.listChanged = 1; }

int PPO_isRefreshSkipped() {
  CoEntry* skip = CO_findEntry("LV_SkipPPORefresh");
  return skip != nullptr && std::strcmp(skip->value, "1") == 0 ? 1 : 0;
}

int PPO_refresh(int force) {
  if (linkState.linkMode != 1) {
    state.valuesCurrent = 1;
    return 1;
  }
  if (PPO_isRefreshSkipped() != 0) return 0;
  if (state.cycleCounter++ >= 20) {
    state.cycleCounter = 0;
    state.listChanged = 1;
  }
  bool forced = force != 0 || state.listChanged != 0;
  int result = PPO_refreshByTarget(forced ? 1 : 0, DATA_hooks().VM_pagePeriodMs());
  if (result != 0) {
    state.listChanged = 0;
  } else {
    state.cycleCounter = 0;
    state.listChanged = 1;
  }
  return result;
}

int PPO_refreshByTarget(int force, uint32_t periodMs) {
  bool stopping = (cfg.optionBits & option_bits::StopRequest) != 0;
  if (state.ordered.count == 0 || stopping) {
    state.valuesCurrent = 1;
    return 1;
  }
  LOG_suppressBox();
  if (linkState.controllerType == 1 && current().serverInfo != nullptr && current().serverInfo() == 0) {
    LOG_allowBox();
    return 0;
  }
  linkState.lastHttpStatus = 0;
  int result;
  bool stalled = false;
  if (linkState.controllerType == 12 && state.requestBuffer == nullptr &&
      (state.requestBuffer = static_cast<char*>(MU_allocHeap2(PPO_BUFFER_SIZE))) == nullptr) {
    result = 1;
  } else {
    const PpoProtocol& protocol = current();
    const int64_t begun = CLK_tickMs();
    result = protocol.refresh != nullptr && protocol.refresh(force, periodMs) != 0 ? 1 : 0;
    // A read that waited out its time-out leaves values at least that old: they are
    // not shown as current any longer (a redraw would copy them as the controller's).
    stalled = result == 0 && CLK_tickMs() - begun >= DATA_hooks().NET_readTimeoutMs();
    if (linkState.controllerType == 11) redundancySwitch(result);
  }
  if (result != 0) {
    state.failureCount = 0;
    state.updateFailure.reset();
  } else {
    state.failureCount++;
  }
  LOG_allowBox();
  if (result != 0 || (cfg.optionBits & option_bits::StopRequest) != 0) {
    state.valuesCurrent = 1;
    return 1;
  }
  if (state.failureCount < DATA_hooks().VM_failuresUntilWarn() && !stalled) return 0;
  PPO_markAllUnavailable();
  if (!state.updateFailure.changed(std::to_string(std::max(linkState.lastHttpStatus, 0)))) return 0;
  if (linkState.lastHttpStatus <= 0)
    LOG_error(0, "Failed to update PPOs!\n");
  else
    LOG_errorInt(0, "Failed to update PPOs!\n HTTP code: %d\n", linkState.lastHttpStatus);
  return 0;
}

int PPO_refreshOrdered(int force, uint32_t periodMs) {
  if (!ensureBuffers()) return 0;
  state.requestBuffer[0] = '\0';
  const char* clientId = OS_getClientId();
  if (linkState.controllerType != 3) {
    int changed = PPO_buildOrderList(clientId, periodMs);
    if (changed != 0 || force != 0) {
      char reply[256] = "";
      if (PPO_orderByTarget(nullptr, reply) == 0) return 0;
      linkState.lastHttpStatus = 0;
    }
  }
  state.requestBuffer[0] = '\0';
  return PPO_readByTarget(nullptr, clientId) != 0 ? 1 : 0;
}

int PPO_buildOrderList(const char* clientId, uint32_t periodMs) {
  if (!ensureBuffers()) return 0;
  char* order = state.requestBuffer;
  int written = std::snprintf(order, PPO_BUFFER_SIZE, "%s+dummy+%u+", clientId != nullptr ? clientId : "", periodMs);
  // The prefix counts towards the limit, so the text always fits its buffer.
  size_t length = written < PPO_BUFFER_SIZE ? static_cast<size_t>(written) : PPO_BUFFER_SIZE - 1;
  DataHooks& h = DATA_hooks();
  for (PpoNode* n = state.ordered.head; n != nullptr && state.ordered.count > 0; n = n->next) {
    if (n->data->name[0] == '\0') continue;
    const char* name = h.VAL_resolveName(n->data->name);
    if (name == nullptr) continue;
    if (const char* address = symbolAddress(name); address != nullptr) name = address;
    size_t nameLength = std::strlen(name);
    if (length + nameLength + 1 > static_cast<size_t>(PPO_ORDER_LIMIT)) break;
    std::memcpy(order + length, name, nameLength);
    length += nameLength;
    order[length++] = '+';
  }
  if (length > 0) --length;
  order[length] = '\0';
  if (std::strcmp(order, state.lastOrder) == 0) return 0;
  std::memcpy(state.lastOrder, order, length + 1);
  return 1;
}

int PPO_orderByTarget(const char* server, char* reply) {
  const PpoProtocol& protocol = current();
  if (protocol.order == nullptr) return 1;
  return protocol.order(serverOr(server), reply);
}

int PPO_readByTarget(const char* server, const char* clientId) {
  const PpoProtocol& protocol = current();
  if (protocol.read == nullptr) return 0;
  return protocol.read(serverOr(server), clientId);
}

int PPO_takeLateUdpReply() {
  DataHooks& h = DATA_hooks();
  if (linkState.controllerType != 1 || !h.CLUDP_isActive() || state.ordered.count == 0) return 0;
  if (!ensureBuffers()) return 0;
  char* reply = state.requestBuffer;
  int32_t length = h.CLUDP_readReply(reply, PPO_BUFFER_SIZE - 1);
  if (length <= 0) return 0;
  reply[length < PPO_BUFFER_SIZE ? length : PPO_BUFFER_SIZE - 1] = '\0';
  const char* equals = std::strchr(reply, '=');
  if (equals == nullptr) return 0;
  size_t nameLength = static_cast<size_t>(equals - reply);
  for (PpoNode* n = state.ordered.head; n != nullptr; n = n->next) {
    const char* alias = PPO_aliasName(n->data->name);
    if (std::strncmp(alias, reply, nameLength) == 0) {
      h.CL_storeReadFileReply(n, reply);
      return 1;
    }
  }
  return 0;
}

int PPO_sendCgiByMethod(const char* method, const char* command) { return DATA_hooks().CLHTTP_sendCgi(method, command); }

const char* PPO_orderText() { return state.lastOrder != nullptr ? state.lastOrder : ""; }
char* PPO_requestBuffer() { return state.requestBuffer; }
int32_t PPO_failureCount() { return state.failureCount; }
void PPO_setFailureCount(int32_t count) { state.failureCount = count; }

void PPO_forgetHeap2Buffers() {
  state.requestBuffer = nullptr;
  state.lastOrder = nullptr;
}

void PPO_reset() {
  state = PpoState{};
  linkState = PpoLink{};
  for (auto& p : registered) p = nullptr;
}
