// Request texts and value replies of the CoDeSys V2 web visualization.
#include "codesys/cdsv2_protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "codesys/cdsconv.h"
#include "core/log.h"
#include "data/tcr_table.h"
#include "data/val_resolve.h"
#include "page/view_state.h"

namespace {

// One reply field (and a spare for the longest escape).
char fieldBuffer[424];
// A controller that keeps answering without values would log a line each cycle.
LogRateLimit readFailureLog("CDS: Failed to read values");

// "§§RS§§" in Windows-1252: a '|' inside a value.
constexpr unsigned char BAR_ESCAPE[] = {0xA7, 0xA7, 0x52, 0x53, 0xA7, 0xA7};

bool usesClientIds(const CdsSession* session) {
  return session != nullptr && (session->flags & CDS_FLAG_WRITE_ACCESS_LOCK) != 0;
}

void appendInt(std::string& body, int32_t value) { body += std::to_string(value); }

// The address text a variable is requested under.
const char* addressOf(const PpoEntry* entry) {
  const char* expanded = VAL_resolveName(entry->name);
  if (expanded == nullptr) return entry->name;
  if (std::strcmp(expanded, entry->name) != 0) {
    const TcrEntry* symbol = TCR_findByName(expanded);
    if (symbol != nullptr && symbol->address != nullptr) return symbol->address;
  }
  return expanded;
}

const char* symbolName(const PpoEntry* entry) { return entry->symbol != nullptr ? entry->symbol->name : nullptr; }

bool startsWith(const char* text, const char* prefix) {
  return text != nullptr && std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Marks the alarm-object parts this request leaves out; returns the entries kept.
int32_t markAlarmRotation(const PpoNode* first, int32_t count, uint16_t requestCounter) {
  static const char* const parts[] = {nullptr, ".btstate", ".dwdate", ".dwtime"};
  const char* part = parts[(requestCounter - 1) % 4];
  int32_t kept = 0;
  const PpoNode* node = first;
  for (int32_t i = 0; i < count && node != nullptr; ++i, node = node->next) {
    PpoEntry* entry = node->data;
    const char* symbol = symbolName(entry);
    entry->alarmObject = 0;
    if (startsWith(symbol, "alarmobject_") && (part == nullptr || std::strstr(symbol, part) == nullptr))
      entry->alarmObject = 1;
    if (entry->alarmObject == 0) ++kept;
  }
  return kept;
}

void storeField(PpoEntry* entry, char* field) {
  const char* symbol = symbolName(entry);
  if (symbol != nullptr) CDSCONV_onSystemVariableRead(symbol, field, sizeof fieldBuffer);
  // Longer than a value holds (or than a field, which cuts it): a failed read of it.
  PPO_storeWholeValue(entry, entry->name, field, "CDS");
}

// A value as a write request carries it: "||" is one '|' of the value, a single '|' ends it.
const char* readRequestValue(const char* p) {
  int32_t n = 0;
  for (; *p != '\0'; ++p) {
    if (*p == '|') {
      if (p[1] != '|') {
        ++p;
        break;
      }
      ++p;
    }
    if (n < CDS_FIELD_MAX) fieldBuffer[n++] = *p;
  }
  fieldBuffer[n] = '\0';
  return p;
}

// A read reply that carries no values, or not one for each variable asked for: the
// read fails, nothing is stored, and the reason goes into the log.
int32_t failedRead(const char* reason, const char* reply) {
  std::string note;
  if (readFailureLog.due(&note))
    LOG_print(1, "CDS: Failed to read values: %s [%s]%s\n", reason,
              LOG_excerpt(reply != nullptr ? reply : "").c_str(), note.c_str());
  return -1;
}

// The fields from p to the end of the reply.
int32_t fieldCount(const char* p) {
  int32_t n = 0;
  while (*p != '\0') {
    p = CODESYS_readReplyField(p);
    ++n;
  }
  return n;
}

}  // namespace

void CODESYS_writeReadHeader(std::string& body, int32_t count) {
  const CdsSession* session = CDSCONV_session();
  if (usesClientIds(session)) {
    body += "|b|";
    appendInt(body, session->clientId);
    body += "|0|";
    appendInt(body, VM_state().period);
    body += "||";
  } else {
    body += "|0|";
  }
  appendInt(body, count);
  body += '|';
}

void CODESYS_writeWriteHeader(std::string& body, int32_t count) {
  const CdsSession* session = CDSCONV_session();
  if (usesClientIds(session)) {
    body += "|c|";
    appendInt(body, session->clientId);
    body += "||";
  } else {
    body += "|1|";
  }
  appendInt(body, count);
  body += '|';
}

void CODESYS_writeVariableAddress(std::string& body, int32_t index, const char* address) {
  appendInt(body, index);
  body += '|';
  const size_t length = address != nullptr ? strnlen(address, 305) : 0;
  size_t commas = 0;
  for (size_t i = 0; i < length; ++i) commas += address[i] == ',' ? 1 : 0;
  if (commas != 3) {
    body += "0|0|0|0|";
    return;
  }
  for (size_t i = 0; i < length; ++i) body += address[i] == ',' ? '|' : address[i];
  body += '|';
}

void CODESYS_writeEscapedValue(std::string& body, const char* value) {
  for (const char* p = value != nullptr ? value : ""; *p != '\0'; ++p) {
    body += *p;
    if (*p == '|') body += '|';
  }
  body += '|';
}

int32_t CODESYS_writeReadList(std::string& body, const PpoNode* first, int32_t count) {
  CdsSession* session = CDSCONV_session();
  const bool rotate = session != nullptr && session->requestCounter != 0 && session->alarmClasses.count != 0;
  int32_t sent = count;
  if (rotate) {
    sent = markAlarmRotation(first, count, session->requestCounter);
    if (session->requestCounter < 5)
      LOG_printFormatted(session->requestCounter == 1 ? 1 : 0, "CDS: Read %d variables\n", sent);
    session->requestCounter = session->requestCounter == 65535 ? 1 : session->requestCounter + 1;
  }
  CODESYS_writeReadHeader(body, sent);
  int32_t index = 0;
  const PpoNode* node = first;
  for (int32_t i = 0; i < count && node != nullptr; ++i, node = node->next) {
    if (rotate && node->data->alarmObject != 0) continue;
    CODESYS_writeVariableAddress(body, index++, addressOf(node->data));
  }
  return index;
}

const char* CODESYS_skipClientId(const char* reply, int32_t expected) {
  const char* p = reply;
  if (*p != '\0') ++p;
  CdsSession* session = CDSCONV_session();
  if (usesClientIds(session)) {
    session->clientId = static_cast<int32_t>(std::strtol(p, nullptr, 10));
    const char* bar = std::strchr(p, '|');
    p = bar != nullptr ? bar + 1 : p + std::strlen(p);
  }
  int32_t bars = 0;
  for (const char* q = p; *q != '\0'; ++q) bars += *q == '|' ? 1 : 0;
  if (bars > expected && *p != '\0') ++p;
  return p;
}

const char* CODESYS_readReplyField(const char* pos) {
  int32_t n = 0;
  const char* p = pos;
  while (*p != '\0' && *p != '|') {
    char c = *p;
    if (std::strncmp(p, reinterpret_cast<const char*>(BAR_ESCAPE), sizeof BAR_ESCAPE) == 0) {
      c = '|';
      p += sizeof BAR_ESCAPE;
    } else {
      ++p;
    }
    if (n < CDS_FIELD_MAX) fieldBuffer[n++] = c;
  }
  fieldBuffer[n] = '\0';
  return *p == '|' ? p + 1 : p;
}

const char* CODESYS_replyField() { return fieldBuffer; }

int32_t CODESYS_applyReply(const char* name, const char* value, const char* reply, const PpoNode* first,
                           int32_t count, int32_t running, int mode) {
  if (mode == 1) {
    PpoEntry* entry = PPO_find(name);
    if (entry == nullptr) return running;
    if (value != fieldBuffer) std::snprintf(fieldBuffer, sizeof fieldBuffer, "%s", value != nullptr ? value : "");
    PPO_storeValue(entry, entry->name, fieldBuffer);
    VM_state().changed = 3;
    return running + 1;
  }
  if (mode >= 2 && mode <= 4) return CODESYS_applyCommandReply(name, reply, running, mode);
  if (mode != 0) return running;
  CdsSession* session = CDSCONV_session();
  if (reply != nullptr && std::strncmp(reply, "|???|???|???|", 13) == 0) {
    // The controller refused the request as too large: no values, and smaller requests from now on.
    LOG_printFormatted(0, "CDS: Too many variables: %d\n", PPO_list().count);
    if (session != nullptr) session->requestCounter = 1;
    return -1;
  }
  const bool skipMarked = session != nullptr && session->requestCounter != 0;
  int32_t asked = 0;
  const PpoNode* node = first;
  for (int32_t i = 0; i < count && node != nullptr; ++i, node = node->next)
    if (!skipMarked || node->data->alarmObject == 0) ++asked;
  const char* p = CODESYS_valuesOf(reply, count, asked);
  if (p == nullptr) return -1;
  node = first;
  for (int32_t i = 0; i < count && node != nullptr; ++i, node = node->next) {
    if (skipMarked && node->data->alarmObject != 0) continue;
    p = CODESYS_readReplyField(p);
    storeField(node->data, fieldBuffer);
    ++running;
  }
  return running;
}

const char* CODESYS_valuesOf(const char* reply, int32_t expected, int32_t asked) {
  if (reply == nullptr || reply[0] != '|') {
    failedRead("not a value reply", reply);
    return nullptr;
  }
  const char* p = CODESYS_skipClientId(reply, expected);
  // A line end behind the last value ends the reply as the controller wrote it: it is
  // no value. The fields are walked up to it and read as they stand.
  size_t length = std::strlen(reply);
  while (length > 0 && (reply[length - 1] == '\r' || reply[length - 1] == '\n')) --length;
  const size_t valuesAt = static_cast<size_t>(p - reply);
  const std::string values(reply + std::min(valuesAt, length), reply + length);
  // Values go by position: one more or fewer than asked for (a raw '|' inside a value)
  // would put each into another variable.
  if (const int32_t fields = fieldCount(values.c_str()); fields != asked) {
    failedRead(LOG_formatLine("%d values for %d variables", fields, asked).c_str(), reply);
    return nullptr;
  }
  // Every value ends with its '|': text behind the last one is a value cut short.
  if (!values.empty() && values.back() != '|') {
    failedRead("cut before its last '|'", reply);
    return nullptr;
  }
  readFailureLog.reset();
  return p;
}

void CODESYS_resetReplyLog() { readFailureLog.reset(); }

bool CODESYS_isAnswer(const char* reply) {
  if (reply != nullptr && reply[0] == '|') return true;
  LOG_print(1, "CDS: Write not taken, the reply is no answer of the controller [%s]\n",
            LOG_excerpt(reply != nullptr ? reply : "").c_str());
  return false;
}

int32_t CODESYS_parseValueReply(const char* text, int32_t count) {
  int32_t applied = 0;
  const char* p = text;
  while (p != nullptr && *p != '\0' && applied < count) {
    p = CODESYS_readReplyField(p);
    char* end = nullptr;
    const long index = std::strtol(fieldBuffer, &end, 10);
    if (end == fieldBuffer || index != applied) break;
    std::string address;
    for (int part = 0; part < 4; ++part) {
      if (*p == '\0') return applied;
      p = CODESYS_readReplyField(p);
      if (part > 0) address += ',';
      address += fieldBuffer;
    }
    p = readRequestValue(p);
    CODESYS_applyReply(address.c_str(), fieldBuffer, nullptr, nullptr, 0, 0, 1);
    ++applied;
  }
  return applied;
}
