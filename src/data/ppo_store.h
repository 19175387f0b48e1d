#pragma once
// The PPO store: the process variables of the current page, in registration order
// (the order in which they are requested from the controller) and in a hash table,
// both in heap 1. Once per main cycle the refresh reads them with the protocol of
// the current controller type; writes go through the same per-type dispatch table.
//
// Threads: the store belongs to the worker; other threads use DATA_runOnWorker.
#include <cstddef>
#include <cstdint>
#include <string>

struct TcrEntry;

struct PpoEntry {
  char* name;
  char* value;  // char[256], the current display text
  TcrEntry* symbol;
  uint8_t alarmObject;
  uint8_t typeCode;
  uint8_t elementCount;
  uint8_t spare;
  // The failed-read mark and its companions (ppo_failed bits); see PPO_markFailed.
  uint8_t failedRead;
  // 1 + the reads in a row that did not carry this value (saturates at 255); see PPO_ageUnanswered.
  uint8_t unanswered;
};

namespace ppo_failed {
constexpr uint8_t Marked = 1;    // no reply carried the value: it shows PPO_NOT_AVAILABLE
constexpr uint8_t Reported = 2;  // a refused use of the marked value was logged
constexpr uint8_t Unread = 4;    // with Marked: no reply carried a value yet (the text stays empty)
}  // namespace ppo_failed

// What a variable with the failed-read mark shows.
constexpr const char* PPO_NOT_AVAILABLE = "Not available";

struct PpoNode {
  PpoEntry* data;
  PpoNode* next;
};

struct PpoList {
  int32_t count;
  PpoNode* head;
  PpoNode* tail;
};

constexpr int32_t PPO_BUCKETS = 10000;
constexpr int32_t PPO_VALUE_SIZE = 256;
constexpr int32_t PPO_BUFFER_SIZE = 16384;
// The order text stops taking names once it would pass this length.
constexpr int32_t PPO_ORDER_LIMIT = 16373;
constexpr int32_t PPO_MAX_CONTROLLER_TYPE = 31;

// What the server detection and the HTTP client set (plain worker state).
struct PpoLink {
  int32_t controllerType;
  char serverLetter;
  int32_t linkMode;  // 0 local, 1 controller list, 2 other
  char currentServer[256];
  int32_t serverUtf8;  // 0: the server speaks 8-bit texts in the loaded code page
  int32_t lastHttpStatus;
};
PpoLink& PPO_link();

// One controller type's operations. A slot left null in a type's table fails, except
// where noted. Protocol modules register their table with PPO_setProtocol.
struct PpoProtocol {
  // One refresh; PPO_refreshOrdered for the types that send an order and then read.
  int (*refresh)(int force, uint32_t periodMs);
  // Asked before each refresh until the server information is known; 0: still missing.
  int (*serverInfo)();
  // Sends the order text (PPO_orderText()); reply is a 256-byte area. Null: no order step.
  int (*order)(const char* server, char* reply);
  int (*read)(const char* server, const char* clientId);
  // name is the registered name, alias the expanded and symbol-mapped one; text may be rewritten.
  int (*write)(const char* server, const char* name, const char* alias, char* text, int32_t size);
  // True for the types whose writes are escaped for a CGI argument first.
  bool escapeCgi;
};
void PPO_setProtocol(int32_t controllerType, const PpoProtocol* protocol);
const PpoProtocol* PPO_protocol(int32_t controllerType);

// ---- registration and lookup
const char* PPO_registerName(const char* name);
int PPO_registerPageName(char* nameBuffer, int useSymbols);
// PPO_registerPageName for a page's own name buffer of `room` characters: the
// address the name stands for replaces it when it fits.
void PPO_registerPageNameIn(char* name, size_t room, int useSymbols);
int PPO_register(const char* name, TcrEntry* symbol);
PpoEntry* PPO_newEntry(const char* name);
int32_t PPO_listAppend(PpoList* list, PpoEntry* entry);
PpoEntry* PPO_find(const char* name);
PpoEntry* PPO_findByResolvedName(const char* text);
int PPO_addSecondaryName(const char* name);
PpoEntry* PPO_findSecondaryName(const char* name);
const char* PPO_aliasName(const char* name);
// Remembers the count at which a dialog page starts (taken when it opens).
void PPO_markDialogStart();
void PPO_truncateList();
int PPO_clearList();
// The next refresh sends a full order (server or link mode changed).
void PPO_markListChanged();
int PPO_valuesCurrent();
// Changes with every PPO_clearList.
int32_t PPO_counter();
int PPO_dumpEntry(PpoEntry* entry);
void PPO_dumpTable();
const PpoList& PPO_list();
// The OPC item names kept beside the refresh list.
const PpoList& PPO_secondaryList();
int32_t PPO_count();
// Registrations since the count was last reset (the text-field loader's count).
int32_t& PPO_registrationCount();

// ---- values
char* PPO_getValue(const char* name);
int PPO_getValueCopy(const char* name, char* out);
int PPO_readCopy(const char* name, char* out);
int PPO_setValue(const char* name, const char* text, int32_t size);
// The same write of a password: the audit trail records it masked.
int PPO_setSecretValue(const char* name, const char* text, int32_t size);
int PPO_storeValue(PpoEntry* entry, const char* name, const char* text);
// The same for a text that is UTF-8 whatever the server's code page (an XML reply).
int PPO_storeUtf8Value(PpoEntry* entry, const char* name, const char* text);
// A value a reply carried, stored as PPO_storeValue does when it fits a value whole
// (once in UTF-8); one that does not is a failed read of that variable: it gets the
// mark, with a line led by `reader` (once per outage). 1 stored, 0 marked.
int PPO_storeWholeValue(PpoEntry* entry, const char* name, const char* text, const char* reader);
// The bytes a text from the server takes as a value (in UTF-8).
size_t PPO_serverTextLength(const char* text);
// A value of `length` bytes came, too long for a value: the failed read of it (the
// mark, with a line led by `reader` once per outage); 0.
int PPO_markTooLong(PpoEntry* entry, const char* reader, size_t length);
// A received "name=value" line's value (URL-encoded) by name, registering the name
// when absent; decoded whole, then stored as PPO_storeWholeValue does.
int PPO_storeByName(const char* name, const char* text);
// A text in the server's 8-bit code page as UTF-8, whole.
std::string PPO_utf8OfServerText(const char* text);
// A text in the server's 8-bit code page into a value (PPO_VALUE_SIZE bytes) as
// UTF-8, whole when it fits; answers the length of the whole UTF-8 text.
size_t PPO_fromServerText(char* value, const char* text);
// A reader's text of `length` bytes went into the entry's value: when it did not
// fit, it is kept cut and a line says so, once while it stays too long.
void PPO_noteValueLength(const PpoEntry* entry, size_t length);
int PPO_reformatValue(PpoEntry* entry);

// ---- the failed-read mark
// A value on screen is one a reply carried. A variable whose read failed, that the
// replies left out for more than a few reads, or whose value the controller called
// bad gets the failed-read mark: its value shows "Not available" and no action
// computes or writes from it. A variable newly registered has the mark too (with its
// empty text) until a reply carries its value. A reply that carries the value clears the mark: every
// PPO_store* does; a protocol that decodes into the value buffer itself calls
// PPO_takeReadValue.
// Sets the mark and its text; true when that starts an outage of the variable (it had
// a value, or none was read yet), so that a line once per outage is due.
bool PPO_markFailed(PpoEntry* entry);
bool PPO_hasFailedMark(const PpoEntry* entry);
// The same by registered name (as PPO_getValue finds it); false for an unknown name.
bool PPO_nameHasFailedMark(const char* name);
// The value buffer holds what a reply carried: clears the mark and the age.
void PPO_takeReadValue(PpoEntry* entry);
// A use of the marked value was refused: true the first time after the mark was
// set, so that the refusal is logged once per outage of the variable.
bool PPO_firstRefusalSinceMark(PpoEntry* entry);
// Every variable of the list gets the mark (a refresh failed past the warning count).
void PPO_markAllUnavailable();
// After a good read whose replies may leave variables out (datagrams, return files,
// value lists): every registered variable the read did not carry grows one read
// older, and one not carried for `reads` reads in a row gets the mark; the newly
// marked are named in one line, led by `reader`. Returns how many got the mark now.
int32_t PPO_ageUnanswered(const char* reader, int32_t reads);
// The reads a reply may leave a variable out before it gets the mark (the page's
// failure count until warning, at least 1).
int32_t PPO_unansweredReadsAllowed();
// Counts the reads of marked values through PPO references in names: a name built
// from one is no name (VAL_resolveNameWithPpo).
uint32_t PPO_markedRefReads();
int PPO_resolveCallback(const char* name, char* out);
// Reads the redundancy watch variable into the watch value of system index (0 A, 1 B).
void PPO_readWatchValue(int index);
// CorvaLink readVal of a '+'-joined list (the trend module's offline data); 0 in link mode 0.
int PPO_readValText(const char* names, char* out, int32_t size);

// ---- refresh and dispatch
int PPO_refresh(int force);
int PPO_isRefreshSkipped();
int PPO_refreshByTarget(int force, uint32_t periodMs);
int PPO_refreshOrdered(int force, uint32_t periodMs);
int PPO_buildOrderList(const char* clientId, uint32_t periodMs);
int PPO_orderByTarget(const char* server, char* reply);
int PPO_readByTarget(const char* server, const char* clientId);
int PPO_writeByTarget(const char* server, const char* name, char* text, int32_t size);
// The text as the current server takes it: converted to its 8-bit code page unless it
// speaks UTF-8. False, the text left as it was, when a character has no byte there.
bool PPO_toServerText(std::string& text);
// The refusal of a value longer than what takes it (`most` bytes): logged, answers 0.
int PPO_refuseTooLong(const char* name, int32_t most);
int PPO_takeLateUdpReply();
int PPO_sendCgiByMethod(const char* method, const char* command);

// The last order text and the request buffer (16384 bytes each, heap 2; null before first use).
const char* PPO_orderText();
char* PPO_requestBuffer();
// Failures in a row, the cycle counter (0..20).
int32_t PPO_failureCount();
void PPO_setFailureCount(int32_t count);

// Heap 2 was cleared: the request and order buffers are made again at next use.
void PPO_forgetHeap2Buffers();
// Forgets everything, the protocol tables included (tests).
void PPO_reset();
