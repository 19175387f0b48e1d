#include "codesys/cds3_transport.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"
#include "net/http_limits.h"
#include "net/http_types.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/sock.h"
#include "net/srvr_client.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "net/srvr_response.h"
#include "page/start_page.h"
#include "page/view_state.h"

extern ConfigRecord cfg;

namespace {

constexpr int kHeadBufferSize = 4096;
constexpr char kContentType[] = "application/octet-stream";
constexpr char kExtraHeaders[] = "Cache-Control: no-cache\r\nPragma: no-cache\r\n";

struct TransportState {
  char servicePath[32] = "WebVisuV3.bin";
  // Request engine: the reply taken over by the completion callback.
  int32_t keptStatus = 0;
  int32_t keptLength = 0;
  char* keptBody = nullptr;
  // Connection slot kept between requests with keep-alive, -1 none.
  int32_t keptSlot = -1;
  // The last reply on a slot was read to the end of its framing: nothing of it is
  // left in front of the next one.
  bool replyWhole = false;
};
TransportState state;

bool engineTransport() { return https_en != 0; }

void freeKeptReply() {
  std::free(state.keptBody);
  state.keptBody = nullptr;
  state.keptStatus = 0;
  state.keptLength = 0;
}

// The slot's request closed: its socket, then the record.
void closeSlot(int32_t slot) {
  HttpConnSlot* s = SRVR_slot(slot);
  if (s == nullptr) return;
  SRVR_closeSlot(slot);
}

int32_t openSlot() {
  const char* host = hostText[0] == '[' ? hostText : numericHost;
  if (cfg.keep_alive != 0) {
    if (state.keptSlot > 0 && SRVR_isSlotOpen(state.keptSlot)) return state.keptSlot;
    int32_t slot = SRVR_connect(host, nullptr);
    state.keptSlot = slot > 0 ? slot : -1;
    return slot;
  }
  return SRVR_connect(host, nullptr);
}

int32_t postOnSlot(int32_t slot, const uint8_t* frame, int32_t length) {
  const char* folder = VM_state().pageFolder;
  if (SRVR_writePostHeader(folder, slot, state.servicePath, kContentType, length, kExtraHeaders,
                           static_cast<int>(sizeof kExtraHeaders - 1)) <= 0)
    return 0;
  if (SRVR_queueSend(slot, reinterpret_cast<const char*>(frame), length) == 0) return 0;
  if (SRVR_flushSendBuffer(slot) != 0) return 1;
  if (cfg.keep_alive == 0) return 0;
  // The kept connection may have been closed by the server since the last exchange.
  return SRVR_reconnectSlot(slot) != 0 && SRVR_flushSendBuffer(slot) != 0 ? 1 : 0;
}

}  // namespace

void CDS3_setServicePath(const char* path) { STR_copy(state.servicePath, path, sizeof state.servicePath); }

int32_t CDS3_keptSlot() { return state.keptSlot; }

// ---------------------------------------------------------------- request engine

int32_t CDS3_checkRoute() {
  const char* host = hostText[0] != '\0' ? hostText : numericHost;
  uint32_t address = 0;
  uint16_t port = 80;
  // A bracketed IPv6 host never has an IPv4 address: the engine's requests go without it.
  SRVR_parseIpv4HostPort(host, &address, &port);
  if (address == 0 || address == SRVR_NO_ADDRESS) {
    LOG_error(0, "No route to host '%s'\n", host);
    return 0;
  }
  return 1;
}

int CDS3_SOCK_onReply(HttpRequest* request, HttpReply* reply) {
  if (request == nullptr || reply == nullptr || request->kind != CDS3_REQUEST_KIND) return 0;
  freeKeptReply();
  state.keptStatus = reply->status;
  state.keptLength = reply->length;
  state.keptBody = reply->data;
  reply->data = nullptr;
  return 0;
}

int32_t CDS3_SOCK_send(const uint8_t* frame, int32_t length) {
  int32_t size = VM_makeServerUrl(nullptr, 0, nullptr, state.servicePath, 0);
  if (size <= 0) return 0;
  std::vector<char> url(static_cast<size_t>(size) + 1);
  if (VM_makeServerUrl(url.data(), static_cast<uint32_t>(url.size()), nullptr, state.servicePath, 0) <= 0) return 0;
  HttpRequest request{};
  request.kind = CDS3_REQUEST_KIND;
  request.method = HTTP_POST;
  request.body = reinterpret_cast<const char*>(frame);
  request.bodyLength = length;
  request.url = url.data();
  request.contentType = kContentType;
  request.onComplete = CDS3_SOCK_onReply;
  // One byte more than a reply may bring, so that a longer one is still told apart.
  HttpReplyScope scope(CDS3_ENGINE_BODY_MAX + 1, false);
  int result = (cfg.mfc_http_en & 1) != 0 ? INET_run(&request) : HTTPS_run(&request);
  return result == 0 ? 1 : 0;
}

int32_t CDS3_SOCK_receiveExt(uint8_t* buffer, int32_t* status) {
  buffer[0] = 0;
  if (status != nullptr) *status = state.keptStatus;
  if (state.keptBody != nullptr && state.keptLength >= 1 && state.keptLength <= CDS3_ENGINE_BODY_MAX) {
    std::memcpy(buffer, state.keptBody, static_cast<size_t>(state.keptLength));
    buffer[state.keptLength] = 0;
    return state.keptLength;
  }
  if (state.keptStatus != 200)
    LOG_errorInt(0, "CDS3 SOCK receiveExt failed with HTTP result code %d\n", state.keptStatus);
  else
    LOG_printInt(1, "CDS3 SOCK receiveExt done with %d bytes\n", state.keptLength);
  return 0;
}

// ---------------------------------------------------------------- connection slot

namespace {

void logUnendedHead(int bytes) {
  const int32_t error = sockRecvErrno;
  if (bytes >= kHeadBufferSize - 1)
    LOG_error(0, "Reply head longer than %d bytes\n", kHeadBufferSize - 1);
  else if (error == wsa::TimedOut)
    LOG_error(error, "No end of the reply head within the receive time-out (%d bytes read)\n", bytes);
  else
    LOG_error(error, "Connection closed before the end of the reply head (%d bytes read)\n", bytes);
}

}  // namespace

int32_t CDS3_readReply(int32_t slot, uint8_t* buffer, int32_t* status) {
  if (status != nullptr) *status = 0;
  buffer[0] = 0;
  state.replyWhole = false;
  HttpConnSlot* s = SRVR_slot(slot);
  if (s == nullptr) return 0;
  CLK_sleepMs(1);
  char head[kHeadBufferSize + 1];
  char* early = nullptr;
  int earlyBytes = 0, code = 0;
  const int headBytes = SRVR_readResponseHead(s, head, kHeadBufferSize, &early, &earlyBytes, &code);
  if (early == nullptr) {
    // The head never ended: no reply, whatever status line came.
    logUnendedHead(headBytes);
    return 0;
  }
  if (status != nullptr) *status = code;
  if (code != 200) return 0;
  auto fail = [&] {
    buffer[0] = 0;
    return 0;
  };
  // A body cut at the buffer is no reply.
  auto tooLong = [&] {
    LOG_error(0, "Reply body longer than %d bytes\n", CDS3_SLOT_BODY_MAX);
    return fail();
  };
  const bool counted = s->hasLength != 0 && s->chunked == 0;
  if (counted && s->contentLength > CDS3_SLOT_BODY_MAX) return tooLong();
  int32_t got = 0;
  if (early != nullptr && earlyBytes > 0) {
    // Bytes behind a counted body belong to nothing that was asked for.
    got = std::min(earlyBytes, counted ? s->contentLength : CDS3_SLOT_BODY_MAX);
    std::memcpy(buffer, early, static_cast<size_t>(got));
  }
  s->bodyReceived = got;
  // A body that keeps trickling in is bounded like the engines' requests.
  const int64_t started = CLK_tickMs();
  const int64_t deadline = HTTP_requestDeadlineMs(SOCK_connectTimeoutMs(), SOCK_recvTimeoutMs());
  if (counted) {
    // The time-out counts from the start of the body read, not from the last byte.
    while (got < s->contentLength) {
      int32_t n = SRVR_recv(slot, buffer + got, s->contentLength - got);
      const int64_t elapsed = CLK_tickMs() - started;
      if (n > 0) {
        got += n;
        if (elapsed > deadline) return fail();
        continue;
      }
      if (elapsed > CDS3_BODY_TIMEOUT_MS || SRVR_isSlotOpen(slot) == 0 || n < 0) return fail();
    }
  } else {
    // A chunked body ends with its trailer; without framing the end of the connection
    // ends it. One byte past the buffer tells a body that does not fit.
    uint8_t past[1];
    while (SRVR_isResponseDone(s) == 0) {
      const bool full = got >= CDS3_SLOT_BODY_MAX;
      int32_t n = full ? SRVR_recv(slot, past, 1) : SRVR_recv(slot, buffer + got, CDS3_SLOT_BODY_MAX - got);
      if (n <= 0) {
        // The last chunk may come alone: it brings no body bytes. A body without
        // framing that did not end with the connection is cut.
        if (s->failed != 0 || (s->chunked != 0 && SRVR_isResponseDone(s) == 0)) return fail();
        break;
      }
      if (full) return tooLong();
      got += n;
      if (CLK_tickMs() - started > deadline) return fail();
    }
  }
  buffer[got] = 0;
  state.replyWhole = true;
  return got;
}

// ---------------------------------------------------------------- the five operations

int32_t CDS3_openTransport() { return engineTransport() ? CDS3_checkRoute() : openSlot(); }

int32_t CDS3_postRequest(int32_t handle, const uint8_t* frame, int32_t length) {
  if (handle <= 0) return 0;
  return engineTransport() ? CDS3_SOCK_send(frame, length) : postOnSlot(handle, frame, length);
}

int32_t CDS3_receive(int32_t handle, uint8_t* buffer, int32_t* status) {
  if (engineTransport()) {
    if (handle <= 0) {
      buffer[0] = 0;
      if (status != nullptr) *status = 0;
      return 0;
    }
    return CDS3_SOCK_receiveExt(buffer, status);
  }
  return CDS3_readReply(handle, buffer, status);
}

void CDS3_closeTransport(int32_t handle) {
  if (engineTransport()) {
    freeKeptReply();
    return;
  }
  if (cfg.keep_alive != 0 && state.keptSlot > 0 && handle == state.keptSlot && state.replyWhole &&
      SRVR_isSlotAlive(handle))
    return;
  if (handle == state.keptSlot) state.keptSlot = -1;
  closeSlot(handle);
}

void CDS3_releaseTransport() {
  freeKeptReply();
  if (state.keptSlot > 0) {
    SRVR_closeSlot(state.keptSlot);
    state.keptSlot = -1;
  }
}

void CDS3_resetTransport() {
  freeKeptReply();
  state = TransportState{};
}
