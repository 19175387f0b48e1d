#include "net/wago_cgi.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/codepage.h"
#include "core/log.h"
#include "core/secret.h"
#include "core/str.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "data/val_access.h"
#include "net/cl_lists.h"
#include "net/cl_request.h"
#include "net/srvr_detect.h"

int32_t wagoWriteAllBytes = 1;
int32_t wagoOrderPartCount = 0;

namespace {

constexpr int kOrderReplySize = 256;
constexpr int kWriteReplySize = 32;
constexpr int kDefaultTextSize = 32;

TcrEntry* symbolOf(const char* name, const char* alias) {
  if (PpoEntry* entry = PPO_find(name); entry != nullptr && entry->symbol != nullptr) return entry->symbol;
  DataHooks& h = DATA_hooks();
  return h.TCR_isActive() ? h.TCR_findByAddress(alias) : nullptr;
}

int32_t textSize(const char* maximum) {
  long n = maximum != nullptr ? std::strtol(maximum, nullptr, 10) : 0;
  if (n <= 0) return kDefaultTextSize;
  if (n > WAGO_PART_BYTES) return WAGO_TEXT_MAX;
  return static_cast<int32_t>((n + 3) / 4 * 4);
}

void reportInvalid(const char* name) {
  if (VAL_hooks().actionRunning())
    LOG_error(0, "Invalid PPO name: %s\n", name);
  else
    LOG_print(0, "Invalid PPO name: %s\n", name);
}

std::string partHeader(const std::string& client, int part) {
  return client + "_" + std::to_string(part) + "+dummy+" + std::to_string(DATA_hooks().VM_pagePeriodMs());
}

void storeText(PpoEntry* entry, const char* text) {
  if (PPO_link().serverUtf8 != 0) {
    STR_copy(entry->value, text, PPO_VALUE_SIZE);
    PPO_noteValueLength(entry, std::strlen(text));
  } else {
    PPO_noteValueLength(entry, PPO_fromServerText(entry->value, text));
  }
  PPO_reformatValue(entry);
  PPO_takeReadValue(entry);
}

// ---------------------------------------------------------------- protocol table

int orderWago(const char* server, char* reply) { return WAGO_orderValues(server, PPO_orderText(), reply); }

int readWago(const char* server, const char* clientId) {
  char* buffer = PPO_requestBuffer();
  return buffer != nullptr ? WAGO_readValues(server, clientId, buffer) : 0;
}

int writeWago(const char* server, const char* name, const char*, char* text, int32_t size) {
  return WAGO_writeValue(server, name, text, size);
}

constexpr PpoProtocol WAGO_PROTOCOL{PPO_refreshOrdered, nullptr, orderWago, readWago, writeWago, false};

}  // namespace

void WAGO_readSettings(char*) {
  wagoOrderPartCount = 0;
  ServerPageHooks& page = SRVR_pageHooks();
  if (const char* text = page.pageParameter("cgiOrderListMaxSize"); text != nullptr && text[0] != '\0') {
    unsigned size = 0;
    if (std::sscanf(text, "%u", &size) == 1)
      // The whole list goes into one GET request head: it must stay within what
      // the client and the server take.
      cgiOrderListMaxSize = std::clamp<uint32_t>(size, WAGO_ORDER_LIST_MIN, WAGO_ORDER_LIST_MAX);
  }
  wagoWriteAllBytes = 1;
  if (const char* text = page.pageParameter("WAGO_WRITE_ALL_BYTES"); text != nullptr)
    std::sscanf(text, "%d", &wagoWriteAllBytes);
}

int WAGO_parseAddress(WagoAddress* result, const char* name) {
  *result = WagoAddress{};
  const char* alias = PPO_aliasName(name);
  STR_copy(result->name, alias, sizeof result->name);
  char area = alias[0];
  if (area != 'I' && area != 'M' && area != 'Q') return 0;
  switch (alias[1]) {
    case 'B': result->size = 1; break;
    case 'W':
    case 'X': result->size = 2; break;
    case 'D':
      result->size = 4;
      result->word = static_cast<uint32_t>(std::strtoul(alias + 2, nullptr, 10));
      break;
    default: return 0;
  }
  result->kind = 1;
  TcrEntry* symbol = symbolOf(name, alias);
  const char* format = symbol != nullptr ? DATA_hooks().TCR_field(symbol, 2) : nullptr;
  if (format != nullptr && STR_startsWith("String", format) && alias[1] == 'D') {
    result->kind = 2;
    result->size = textSize(DATA_hooks().TCR_field(symbol, 1));
  }
  return result->kind;
}

int WAGO_writeValue(const char* host, const char* name, const char* value, int32_t) {
  if (name == nullptr || name[0] == '\0') return 0;
  if (value == nullptr) value = "";
  WagoAddress address;
  int kind = WAGO_parseAddress(&address, name);
  if (kind == 0) {
    reportInvalid(name);
    return 0;
  }
  if (kind == 1) {
    // The value goes into the query whole: escaped, so that it stays one argument.
    std::string io = CL_escapedArg(value);
    return CL_requestLocked(host, cl_kind::WriteVal, name, io.data(), static_cast<int>(io.size()) + 1);
  }
  // A text its words cannot hold is refused: a cut one would be another text.
  const size_t length = std::strlen(value);
  if (length > static_cast<size_t>(address.size)) return PPO_refuseTooLong(name, address.size);
  unsigned char bytes[WAGO_TEXT_MAX] = {};
  std::memcpy(bytes, value, length);
  int result = 0;
  for (int32_t i = 0; i < address.size / 4; ++i) {
    const unsigned char* b = bytes + 4 * i;
    uint32_t word = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<uint32_t>(b[3]) << 24);
    char io[kWriteReplySize];
    std::snprintf(io, sizeof io, "%u", word);
    std::string wordName = "MD" + std::to_string(address.word + static_cast<uint32_t>(i));
    // A password's words are the password: the log masks them as its own value.
    if (SEC_isSecretName(name)) SEC_markSecretName(wordName);
    result = CL_requestLocked(host, cl_kind::WriteVal, wordName.c_str(), io, sizeof io);
    if (result == 0) break;
    bool full = b[0] != 0 && b[1] != 0 && b[2] != 0 && b[3] != 0;
    if (wagoWriteAllBytes == 0 && !full) break;
  }
  return result;
}

int WAGO_orderValues(const char* host, const char* orderText, char* reply) {
  if (orderText == nullptr) return 0;
  const char* plus = std::strchr(orderText, '+');
  if (plus == nullptr) return 0;
  wagoOrderPartCount = 0;
  std::string client(orderText, static_cast<size_t>(plus - orderText));
  std::string text = partHeader(client, 0);
  size_t headerLength = text.size();
  int32_t bytes = 0;
  const size_t limit = cgiOrderListMaxSize;
  for (const PpoNode* n = PPO_list().head; n != nullptr; n = n->next) {
    if (n->data->name[0] == '\0') continue;
    WagoAddress address;
    if (WAGO_parseAddress(&address, n->data->name) == 0) {
      LOG_print(0, "Invalid PPO name: %s\n", n->data->name);
      continue;
    }
    std::string item;
    if (address.kind == 2) {
      for (int32_t w = 0; w < address.size / 4; ++w) item += "+MD" + std::to_string(address.word + static_cast<uint32_t>(w));
    } else {
      item = std::string("+") + address.name;
    }
    size_t room = address.kind == 2 ? std::max<size_t>(8 * static_cast<size_t>(address.size / 4), item.size())
                                    : std::max<size_t>(10, item.size());
    if (text.size() > headerLength && (bytes + address.size > WAGO_PART_BYTES || text.size() + room > limit)) {
      if (CL_requestLocked(host, cl_kind::OrderValues, text.c_str(), reply, kOrderReplySize) == 0) return 0;
      ++wagoOrderPartCount;
      text = partHeader(client, wagoOrderPartCount);
      headerLength = text.size();
      bytes = 0;
    }
    text += item;
    bytes += address.size;
  }
  ++wagoOrderPartCount;
  if (CL_requestLocked(host, cl_kind::OrderValues, text.c_str(), reply, kOrderReplySize) == 0) return 0;
  if (!STR_startsWith("Done.", reply)) {
    LOG_error(0, "OrderValues failed!\n%s\n", LOG_excerpt(reply).c_str());
    LOG_print(0, " Due to: %s\n", text.c_str());
    return 0;
  }
  return 1;
}

namespace {

// A controller that keeps answering without its values is named when the reason
// changes, not every cycle.
LogOnChange readFailure;

// Moves the cursor past the PPOs the order left out (no name, no valid address).
void skipUnordered(PpoNode** cursor, WagoAddress* address) {
  while (*cursor != nullptr &&
         ((*cursor)->data->name[0] == '\0' || WAGO_parseAddress(address, (*cursor)->data->name) == 0))
    *cursor = (*cursor)->next;
}

// The line at p: its text (without '\n') and whether a '\n' ended it.
std::string lineAt(const char* p, bool* ended) {
  const char* end = std::strchr(p, '\n');
  *ended = end != nullptr;
  return std::string(p, end != nullptr ? static_cast<size_t>(end - p) : std::strlen(p));
}

// Whether the line is "name=..."; *value the text after the '='.
bool linePair(const std::string& line, const std::string& name, std::string* value) {
  if (line.compare(0, name.size(), name) != 0 || line.size() <= name.size() || line[name.size()] != '=') return false;
  *value = line.substr(name.size() + 1);
  return true;
}

}  // namespace

bool WAGO_storeReply(const char* reply, PpoNode** cursor) {
  // A part answers each of its addresses in order, each word on a line ended by
  // '\n'. A reply short of that (empty, another address, a line without its value
  // or its end) would leave values of the page as they were: it fails the read, and
  // what it brought whole before is stored.
  if (reply == nullptr || reply[0] == '\0') {
    if (readFailure.changed("empty")) LOG_error(0, "readValues() failed!\n no values in the reply\n");
    return false;
  }
  if (reply[0] != 'I' && reply[0] != 'M' && reply[0] != 'Q') {
    if (readFailure.changed("no list")) LOG_error(0, "readValues() failed!\n%s\n", LOG_excerpt(reply).c_str());
    return false;
  }
  const char* p = reply;
  WagoAddress address;
  for (skipUnordered(cursor, &address); *cursor != nullptr && *p != '\0'; skipUnordered(cursor, &address)) {
    PpoEntry* entry = (*cursor)->data;
    const int32_t words = address.kind == 2 ? address.size / 4 : 1;
    char text[WAGO_TEXT_MAX + 1] = {};
    int32_t filled = 0;
    std::string value;
    std::string badWord;  // the first word of the text that held no number
    for (int32_t w = 0; w < words; ++w) {
      const std::string name =
          address.kind == 2 ? "MD" + std::to_string(address.word + static_cast<uint32_t>(w)) : address.name;
      bool ended = false;
      const std::string line = lineAt(p, &ended);
      if (!linePair(line, name, &value)) {
        if (readFailure.changed("missmatch " + name))
          LOG_error(0, "readValues() failed!\n variable missmatch by reading: %s\n", name.c_str());
        return false;
      }
      // A line may end with CR LF: a CR of the value itself comes percent-encoded.
      if (!value.empty() && value.back() == '\r') value.pop_back();
      // A line not ended by its line end came cut off, and so may its value.
      if (!ended) {
        if (readFailure.changed("cut " + name)) LOG_error(0, "readValues() failed!\n the value of %s is cut\n", name.c_str());
        return false;
      }
      p += line.size() + 1;
      if (address.kind == 2) {
        uint32_t word = 0;
        if (!CL_readTextWord(value, 32, &word) && badWord.empty()) badWord = name + "=" + value;
        for (int b = 0; b < 4 && filled < WAGO_TEXT_MAX; ++b) text[filled++] = static_cast<char>((word >> (8 * b)) & 0xFF);
      }
    }
    if (address.kind == 2 && !badWord.empty()) {
      // The reply answered the text's words, one of them without its bytes: a failed
      // read of this text, the walk goes on.
      if (PPO_markFailed(entry))
        LOG_print(1, "readValues: a word of PPO \"%s\" holds no number (%s): not available\n",
                  LOG_excerpt(entry->name).c_str(), LOG_excerpt(badWord).c_str());
    } else if (address.kind == 2) {
      storeText(entry, text);
    } else {
      if (!value.empty() && value.back() == ' ') value.pop_back();
      // Decoded whole first: escaped, a value that fits may take three times its bytes.
      value.resize(std::strlen(STR_urlDecode(value.data())));
      const size_t length = PPO_serverTextLength(value.c_str());
      if (length < PPO_VALUE_SIZE)
        storeText(entry, value.c_str());
      else
        PPO_markTooLong(entry, "readValues", length);
    }
    *cursor = (*cursor)->next;
  }
  return true;
}

int WAGO_readValues(const char* host, const char* clientId, char* reply) {
  if (wagoOrderPartCount == 0) return 0;
  PpoNode* cursor = PPO_list().head;
  int result = 0;
  for (int32_t part = 0; part < wagoOrderPartCount; ++part) {
    std::string name = std::string(clientId != nullptr ? clientId : "") + "_" + std::to_string(part);
    result = CL_requestLocked(host, cl_kind::ReadFile, name.c_str(), reply, PPO_BUFFER_SIZE);
    if (result == 0) break;
    if (!WAGO_storeReply(reply, &cursor)) return 0;
  }
  if (result == 0) return 0;
  // Every address ordered must have had its line.
  WagoAddress address;
  skipUnordered(&cursor, &address);
  if (cursor != nullptr) {
    if (readFailure.changed(std::string("unread ") + address.name))
      LOG_error(0, "readValues() failed!\n no value for %s\n", address.name);
    return 0;
  }
  readFailure.reset();
  return 1;
}

void WAGO_registerProtocol() { PPO_setProtocol(5, &WAGO_PROTOCOL); }

void WAGO_reset() {
  wagoWriteAllBytes = 1;
  wagoOrderPartCount = 0;
  readFailure.reset();
}
