#include "net/cl_lists.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "net/cl_request.h"
#include "net/inet.h"
#include "net/srvr_detect.h"
#include "net/srvr_host.h"
#include "platform/os_socket.h"

uint32_t cgiOrderListMaxSize = 1500;
int32_t orderPartCount = 0;
char udpReply[CL_UDP_REPLY_SIZE] = "";

namespace {

constexpr int UDP_TIMEOUT_MS = 100;
constexpr int UDP_MAX_PART_NAME = 118;

struct UdpState {
  int socket = 0;  // 0 none
  OsSockAddr destination{};
  // Times on the program's tick (ms), which a wall clock set back or forward leaves alone.
  int64_t lastReplyTime = 0;  // the last non-empty reply
  int64_t silentSince = -1;   // the first request after the last non-empty reply (-1: none waiting)
  int32_t previousSize = 0;
};
UdpState udp;

std::string destinationText() {
  char buffer[60];
  return SRVR_formatSockAddr(udp.destination, buffer) != nullptr ? buffer : "";
}

void closeSocket() {
  if (udp.socket != 0) OS_socketClose(udp.socket);
  udp.socket = 0;
}

int failSocket(int32_t code) {
  closeSocket();
  udp.lastReplyTime = 0;
  return code != 0 ? code : -1;
}

bool timedOut(int32_t code) { return code == wsa::WouldBlock || code == wsa::TimedOut; }

// The datagrams of the kept socket; without `wait` only those already there.
int receiveParts(char* reply, int limit, bool wait, int32_t* error) {
  return CLUDP_assembleParts(reply, limit, error, [wait](char* into, int room, int32_t* code) {
    if (!wait) {
      OsSocketReady ready{};
      if (OS_socketWait(udp.socket, true, false, 0, false, &ready) <= 0 || !ready.readable) return -1;
    }
    int n = OS_socketRecv(udp.socket, into, room);
    if (n < 0) {
      int32_t e = OS_socketLastError();
      if (!timedOut(e)) *code = e != 0 ? e : -1;
    }
    return n;
  });
}

bool sameName(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

// Length of the text that CL_storeReadFileReply parses (-1: up to its terminator).
int32_t udpReplyLength = -1;

// How many names each part of the last order holds, in the order of the list: a
// part's reply must bring a line for each of them.
std::vector<int32_t> orderedPartSizes;
// The variables the replies stored so far brought a line for.
std::unordered_set<const PpoEntry*> answered;
// A controller that keeps answering without its values is named when the reason
// changes, not every cycle.
LogOnChange readFailure;

// The first of `count` ordered variables from *node on that no line answered
// (null: each had one), with how many more; *node moves past them.
const PpoEntry* firstUnanswered(PpoNode** node, int32_t count, int32_t* more) {
  const PpoEntry* first = nullptr;
  *more = 0;
  for (; *node != nullptr && count > 0; *node = (*node)->next) {
    const PpoEntry* entry = (*node)->data;
    if (entry->name[0] == '\0') continue;
    --count;
    if (answered.count(entry) != 0) continue;
    if (first == nullptr)
      first = entry;
    else
      ++*more;
  }
  return first;
}

int readPart(const char* host, const char* partName, char* reply) {
  if (SRVR_detect().udpVersion == 0) return CL_requestLocked(host, cl_kind::ReadFile, partName, reply, PPO_BUFFER_SIZE);
  // The datagram reply is in reply, not in the buffer of an earlier CGI request.
  lastCgiReply = nullptr;
  return CLUDP_readFile(host, partName, reply);
}

int sendOrderPart(const char* host, std::string& text, char* reply) {
  bool longList = (cfg.optionBits & server_flags::LongList) != 0;
  if (longList) {
    text += '\n';
    return CL_requestLocked(host, cl_kind::OrderPost, text.c_str(), reply, 256);
  }
  return CL_requestLocked(host, cl_kind::OrderValues, text.c_str(), reply, 256);
}

}  // namespace

int CL_readCgiSettings(char*) {
  cgiOrderListMaxSize = 1500;
  orderPartCount = 0;
  const char* size = SRVR_pageHooks().pageParameter("cgiOrderListMaxSize");
  if (size != nullptr && size[0] != '\0') {
    unsigned value = 0;
    if (std::sscanf(size, "%u", &value) == 1) cgiOrderListMaxSize = value < 100 ? 100 : value > 16384 ? 16384 : value;
  }
  PPO_link().serverUtf8 = 0;
  const char* encoding = SRVR_pageHooks().pageParameter("EncodingPPO");
  if (encoding != nullptr && STR_equalNoCase(encoding, "utf-8")) PPO_link().serverUtf8 = 1;
  return PPO_link().serverUtf8;
}

int CL_orderValues(const char* host, const char* orderText, char* reply) {
  orderPartCount = 0;
  orderedPartSizes.clear();
  int32_t inPart = 0;
  std::string clientId = orderText != nullptr ? orderText : "";
  if (size_t plus = clientId.find('+'); plus != std::string::npos) clientId.resize(plus);
  uint32_t period = DATA_hooks().VM_pagePeriodMs();
  auto header = [&](int part) {
    char text[64];
    std::snprintf(text, sizeof text, "_%d+dummy+%u", part, period);
    return clientId + text;
  };
  std::string text = header(0);
  bool longList = (cfg.optionBits & server_flags::LongList) != 0;
  for (PpoNode* n = PPO_list().head; n != nullptr; n = n->next) {
    if (n->data->name[0] == '\0') continue;
    const std::string name = CL_escapedArg(PPO_aliasName(n->data->name));
    size_t length = name.size();
    bool full = longList ? text.size() + length + 2 > 16383 : text.size() + length + 1 >= cgiOrderListMaxSize;
    if (full) {
      orderedPartSizes.push_back(inPart);
      inPart = 0;
      if (sendOrderPart(host, text, reply) == 0) return 0;
      ++orderPartCount;
      text = header(orderPartCount);
    }
    text += '+';
    text += name;
    ++inPart;
  }
  orderedPartSizes.push_back(inPart);
  ++orderPartCount;
  int ok = sendOrderPart(host, text, reply);
  if (ok == 0) return 0;
  if (!STR_startsWith("Done.", reply)) {
    LOG_error(0, "orderValues() failed!\n%s\n", LOG_excerpt(reply).c_str());
    return 0;
  }
  return 1;
}

int CL_readFileValues(const char* host, const char* clientId, char* reply) {
  PpoNode* cursor = PPO_list().head;
  PpoNode* partStart = PPO_list().head;
  int result = 1;
  for (int i = 0; i < orderPartCount; ++i) {
    char part[160];
    std::snprintf(part, sizeof part, "%s_%d", clientId != nullptr ? clientId : "", i);
    const int32_t names = static_cast<size_t>(i) < orderedPartSizes.size() ? orderedPartSizes[static_cast<size_t>(i)] : 0;
    reply[0] = '\0';
    result = readPart(host, part, reply);
    if (result == 0) break;
    // Over UDP an empty reply is a time-out, which CLUDP_readFile judges.
    const bool udp = SRVR_detect().udpVersion != 0;
    const char* text = lastCgiReply != nullptr ? lastCgiReply : reply;
    int32_t more = 0;
    if (text[0] == '\0' && udp) {
      firstUnanswered(&partStart, names, &more);
      continue;
    }
    // A 200 without a line for each name of the part (a login page, other names, a
    // cut reply) is no read: the values it lacks would stand as current. A datagram
    // may be the late reply of another part or cycle, and one that does not come is
    // a time-out: over UDP the lines are taken as they come.
    const std::string excerpt = LOG_excerpt(text);
    answered.clear();
    if (std::strchr(text, '=') != nullptr) CL_storeReadFileReply(reply, &cursor);
    const PpoEntry* missing = firstUnanswered(&partStart, names, &more);
    if (udp) missing = nullptr;
    if (missing != nullptr || answered.empty()) {
      std::string reason = "no values in the reply of " + std::string(part);
      if (missing != nullptr)
        reason = LOG_formatLine("the reply of %s brings no value for \"%s\"", part, PPO_aliasName(missing->name)) +
                 (more > 0 ? LOG_formatLine(" and %d more", more) : std::string());
      if (readFailure.changed(reason)) LOG_print(1, "ReadFile: %s: %s\n", reason.c_str(), excerpt.c_str());
      reply[0] = '\0';
      result = 0;
      break;
    }
  }
  if (result != 0) readFailure.reset();
  // Datagrams are taken as they come, late ones too: a variable none of them carries
  // for a few reads gets the failed-read mark.
  if (result != 0 && SRVR_detect().udpVersion != 0) PPO_ageUnanswered("UDP", PPO_unansweredReadsAllowed());
  return result;
}

int CL_storeReadFileReply(char* reply, PpoNode** cursor) {
  char* text = lastCgiReply != nullptr ? const_cast<char*>(lastCgiReply) : reply;
  int32_t length = lastCgiReply != nullptr ? CL_cgiReplyLength() : udpReplyLength;
  const char* end = length >= 0 ? text + length : text + std::strlen(text);
  udpReplyLength = -1;
  int stored = 0;
  char* p = text;
  while (*cursor != nullptr) {
    char* equals = std::strchr(p, '=');
    if (equals == nullptr) break;
    *equals = '\0';
    char* name = p;
    char* value = equals + 1;
    size_t nameLength = static_cast<size_t>(equals - name);
    // Values of ",n" names may hold NUL bytes: they become 1 up to the line end.
    if (nameLength > 1 && name[nameLength - 2] == ',' && name[nameLength - 1] == 'n') {
      for (char* c = value; c < end && *c != '\n'; ++c)
        if (*c == '\0') *c = 1;
    }
    // Every line ends with '\n': a last one without it was cut, and its value may be too.
    char* lineEnd = std::strchr(value, '\n');
    if (lineEnd == nullptr) break;
    *lineEnd = '\0';
    // A line may end with CR LF: a CR of the value itself comes percent-encoded.
    if (lineEnd > value && lineEnd[-1] == '\r') lineEnd[-1] = '\0';
    PpoEntry* own = (*cursor)->data;
    PpoEntry* entry = nullptr;
    // The server answers a name as it was ordered: escaped where it had to be.
    std::string ordered(name);
    ordered.resize(std::strlen(STR_urlDecode(ordered.data())));
    const char* alias = PPO_aliasName(own->name);
    bool ownEntry = sameName(alias, name) || sameName(alias, ordered.c_str());
    if (ownEntry) {
      entry = own;
    } else {
      entry = PPO_find(name);
      if (entry == nullptr && ordered != name) entry = PPO_find(ordered.c_str());
      if (entry == nullptr && cfg.debug_level > 1) {
        LOG_print(1, "ReadFile: Variable missmatch [%s] <->", PPO_aliasName(own->name));
        LOG_print(0, " [%s]\n", LOG_excerpt(name).c_str());
      }
    }
    // Decoded whole first: escaped, a value that fits may take three times its bytes.
    // A value too long for a value still answers its name, and is a failed read of it.
    if (entry != nullptr) {
      answered.insert(entry);
      STR_urlDecode(value);
      if (PPO_storeWholeValue(entry, entry->name, value, "ReadFile") != 0) ++stored;
    }
    if (ownEntry) *cursor = (*cursor)->next;
    p = lineEnd + 1;
  }
  reply[0] = '\0';
  return stored;
}

int CLUDP_assembleParts(char* reply, int limit, int32_t* error, const ClDatagramSource& next) {
  int total = 0;
  *error = 0;
  for (;;) {
    int n = next(reply + total, limit - total, error);
    if (n < 0) break;
    total += n;
    if (n != CL_UDP_PART || total >= limit || (total > 0 && reply[total - 1] == '\n')) break;
  }
  return total;
}

int CLUDP_readFile(const char* host, const char* partName, char* reply) {
  if (std::strlen(partName) > UDP_MAX_PART_NAME) return 0;
  uint32_t address = 0;
  uint16_t port = 80;
  SRVR_parseIpv4HostPort(host != nullptr ? host : "", &address, &port);
  if (address == 0 || address == SRVR_NO_ADDRESS) return 0;
  std::string datagram = std::string("readFile?") + partName;
  int size = CL_UDP_REPLY_SIZE - 1;
  if (CLUDP_request(address, port, datagram.c_str(), static_cast<int>(datagram.size()), reply, &size) != 0) return 0;
  reply[size] = '\0';
  udpReplyLength = size;
  if (size > 0) {
    udp.silentSince = -1;
    return 1;
  }
  // Time-outs are no errors (the reply may come late), but a server that stays
  // silent must not leave stale values looking current.
  const int64_t now = CLK_tickMs();
  if (udp.silentSince < 0) udp.silentSince = now;
  if (now - udp.silentSince >= CL_UDP_SILENCE_SECONDS * int64_t{1000}) {
    LOG_print(1, "UDP: no reply from [%s] for %d s\n", destinationText().c_str(), CL_UDP_SILENCE_SECONDS);
    return 0;
  }
  return 1;
}

int CLUDP_request(uint32_t ipv4, uint16_t port, const char* data, int length, char* reply, int* size) {
  OsSockAddr target{};
  target.family = 4;
  std::memcpy(target.address, &ipv4, 4);
  target.port = port;
  const int64_t now = CLK_tickMs();
  if (udp.socket != 0) {
    bool same = std::memcmp(udp.destination.address, target.address, 4) == 0 && udp.destination.port == port;
    if (!same || now - udp.lastReplyTime > SRVR_detect().udpKeepSeconds * int64_t{1000}) closeSocket();
  }
  if (udp.socket == 0) {
    int fd = OS_datagramSocketCreate();
    if (fd < 0) {
      int32_t code = OS_socketLastError();
      LOG_errorIntFormatted(code, "UDP: Failed to obtain new socket!\n");
      return code != 0 ? code : -1;
    }
    udp.socket = fd;
    WEB_setSocketTimeouts(fd, UDP_TIMEOUT_MS, UDP_TIMEOUT_MS);
    udp.destination = target;
    if (OS_socketConnect(fd, target) != 0) {
      int32_t code = OS_socketLastError();
      LOG_error(code, "UDP: Failed to connect [%s]\n", destinationText().c_str());
      return failSocket(code);
    }
    // A fresh socket counts as a reply for the keep time.
    udp.lastReplyTime = now;
  }
  if (OS_socketSend(udp.socket, data, length) != length) {
    int32_t code = OS_socketLastError();
    LOG_error(code, "UDP: Failed to write onto [%s]\n", destinationText().c_str());
    return failSocket(code);
  }
  int32_t error = 0;
  int n = receiveParts(reply, *size, true, &error);
  if (error != 0) {
    LOG_error(error, "UDP: Failed to read data from [%s]\n", destinationText().c_str());
    return failSocket(error);
  }
  if (cfg.debug_level > 1) LOG_print(1, "UDP nread: %d bytes\n", n);
  *size = n;
  if (n > 0) CLUDP_logReadSize(n);
  if (SRVR_detect().udpKeepSeconds == 0) {
    closeSocket();
  } else if (n > 0) {
    udp.lastReplyTime = now;
  }
  return 0;
}

int CLUDP_readReply() {
  if (udp.socket == 0) return 0;
  int32_t error = 0;
  int n = receiveParts(udpReply, CL_UDP_REPLY_SIZE - 1, false, &error);
  udpReply[n] = '\0';
  if (n > 0) {
    CLUDP_logReadSize(n);
    udp.lastReplyTime = CLK_tickMs();
    udp.silentSince = -1;
  }
  return n;
}

void CLUDP_logReadSize(int size) {
  if (size != udp.previousSize && cfg.debug_level > 1) LOG_print(1, "UDP: read %d bytes\n", size);
  udp.previousSize = size;
}

bool CLUDP_isOpen() { return udp.socket != 0; }
void CLUDP_close() { closeSocket(); }

// ---------------------------------------------------------------- the PPO store's operations

namespace {

int corvaServerInfo() { return ILR_getServerInfo(nullptr); }

int corvaOrder(const char* server, char* reply) { return CL_orderValues(server, PPO_orderText(), reply); }

int corvaRead(const char* server, const char* clientId) {
  char* buffer = PPO_requestBuffer();
  if (buffer == nullptr) return 0;
  return CL_readFileValues(server, clientId, buffer);
}

int corvaWrite(const char* server, const char*, const char* alias, char* text, int32_t size) {
  return CL_requestLocked(server, cl_kind::WriteVal, alias, text, size);
}

int tboxRead(const char* server, const char*) {
  char name[256];
  char* buffer = PPO_requestBuffer();
  if (buffer == nullptr) return 0;
  const int result = CL_readReturnValues(server, name, buffer);
  // A return file may leave variables out: one it does not carry for a few reads
  // gets the failed-read mark.
  if (result != 0) PPO_ageUnanswered("TBox", PPO_unansweredReadsAllowed());
  return result;
}

int tboxWrite(const char* server, const char*, const char* alias, char* text, int32_t size) {
  return CL_requestLocked(server, cl_kind::TBoxWrite, alias, text, size);
}

int orderNothing(const char*, char*) { return 1; }

constexpr PpoProtocol CORVALINK{PPO_refreshOrdered, corvaServerInfo, corvaOrder, corvaRead, corvaWrite, true};
constexpr PpoProtocol TBOX{PPO_refreshOrdered, nullptr, orderNothing, tboxRead, tboxWrite, true};

}  // namespace

void CL_registerProtocols() {
  PPO_setProtocol(1, &CORVALINK);
  PPO_setProtocol(8, &TBOX);
  DataHooks& h = DATA_hooks();
  h.SRVR_escapeCgiArgs = [](char* text, int32_t size) -> int32_t {
    return STR_assignWhole(text, CL_escapedArg(text), size) != nullptr ? 1 : 0;
  };
  h.CLHTTP_sendCgi = CLHTTP_sendCgi;
  h.CLHTTP_resetReadFileLog = INET_resetRequestLog;
  h.CLUDP_isActive = [] { return SRVR_detect().udpVersion != 0 && CLUDP_isOpen(); };
  h.CLUDP_readReply = [](char* buffer, int32_t size) -> int32_t {
    int n = CLUDP_readReply();
    if (n <= 0 || size <= 0) return 0;
    if (n > size) n = size;
    std::memcpy(buffer, udpReply, static_cast<size_t>(n));
    return n;
  };
  h.CL_storeReadFileReply = [](PpoNode* from, const char* reply) {
    std::vector<char> copy(reply, reply + std::strlen(reply) + 1);
    const char* saved = lastCgiReply;
    lastCgiReply = nullptr;
    int stored = CL_storeReadFileReply(copy.data(), &from);
    lastCgiReply = saved;
    return stored;
  };
  h.CL_readValText = [](const char* names, char* out, int32_t size) {
    return CL_readValText(nullptr, names, out, size);
  };
}

void CL_resetLists() {
  closeSocket();
  udp = UdpState{};
  cgiOrderListMaxSize = 1500;
  orderPartCount = 0;
  orderedPartSizes.clear();
  answered.clear();
  readFailure.reset();
  udpReply[0] = '\0';
}
