#pragma once
// WAGO controllers: the CorvaLink CGIs with process-image addresses as variable
// names (MW12, IX0, QB3, MD4 ...), texts kept in consecutive 32-bit marker words,
// order lists split by the bytes they read, and ReadFile replies parsed by address.
// Main worker thread only, one request at a time under clBusy.
#include <cstdint>

// The order list's part sizes: the bytes one part may read.
constexpr int WAGO_PART_BYTES = 250;
constexpr uint32_t WAGO_ORDER_LIST_MIN = 100;
constexpr uint32_t WAGO_ORDER_LIST_MAX = 16384;
constexpr int WAGO_TEXT_MAX = 252;

struct WagoAddress {
  char name[256];    // as PPO_aliasName gives it
  int32_t kind;      // 0 invalid, 1 plain value, 2 text in MD words
  uint32_t word;     // first word number ('D' addresses)
  int32_t extraWord;  // always 0
  int32_t size;      // bytes
};

// "WAGO_WRITE_ALL_BYTES" of the start page (default 1).
extern int32_t wagoWriteAllBytes;
// Parts of the last order.
extern int32_t wagoOrderPartCount;

void WAGO_readSettings(char* buffer);
int WAGO_parseAddress(WagoAddress* result, const char* name);
int WAGO_writeValue(const char* host, const char* name, const char* value, int32_t size);
int WAGO_orderValues(const char* host, const char* orderText, char* reply);
int WAGO_readValues(const char* host, const char* clientId, char* reply);
// Walks one ReadFile reply from the cursor on (kept across the parts of a read);
// false when the reply was refused as a whole.
struct PpoNode;
bool WAGO_storeReply(const char* reply, PpoNode** cursor);

// Registers the WAGO operations (target state 5) with the PPO store.
void WAGO_registerProtocol();
// Back to program start (tests).
void WAGO_reset();
