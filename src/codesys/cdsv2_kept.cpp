// The V2 requests over the kept connection of the keep-alive client, and the
// switch between it and the request engine.
#include "codesys/cdsv2_kept.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "codesys/cdsv2_protocol.h"
#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "data/ppo_store.h"
#include "net/http_limits.h"
#include "net/sock.h"
#include "net/srvr_client.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "net/srvr_response.h"
#include "page/view_state.h"

extern ConfigRecord cfg;

namespace {

constexpr int kHeadBufferSize = 4096;
// Body pieces handed to the send buffer.
constexpr size_t kSendPiece = 306;
constexpr char kExtraHeaders[] = "Cache-Control: no-cache\r\nPragma: no-cache\r\n";

std::vector<char> replyBuffer;

char* buffer() {
  if (replyBuffer.empty()) replyBuffer.assign(CDS_REPLY_MAX + 1, '\0');
  return replyBuffer.data();
}

// Drops a connection that failed; the kept one is closed too, so that the retry connects afresh.
void drop(int32_t slot) {
  if (slot == SRVR_cgiSlot())
    SRVR_closeCgiSlot(0);
  else
    SRVR_closeSlot(slot);
}

bool post(int32_t slot, const std::string& body) {
  if (SRVR_writePostHeader(VM_state().pageFolder, slot, "webvisu.htm", "text/plain", static_cast<int>(body.size()),
                           kExtraHeaders, static_cast<int>(sizeof kExtraHeaders - 1)) <= 0)
    return false;
  for (size_t at = 0; at < body.size(); at += kSendPiece) {
    const size_t n = std::min(kSendPiece, body.size() - at);
    if (SRVR_queueSend(slot, body.data() + at, static_cast<int>(n)) == 0) return false;
  }
  return SRVR_flushSendBuffer(slot) != 0;
}

bool usable(int32_t status) { return status == 200 || status == 204; }

}  // namespace

char* CODESYS_replyBuffer() { return buffer(); }

int CODESYS_receiveReply(int32_t* status, int32_t slot) {
  char* out = buffer();
  out[0] = '\0';
  *status = 0;
  HttpConnSlot* s = SRVR_slot(slot);
  if (s == nullptr) return 0;
  char head[kHeadBufferSize + 1];
  char* early = nullptr;
  int earlyBytes = 0, code = 0;
  if (SRVR_readResponseHead(s, head, kHeadBufferSize, &early, &earlyBytes, &code) <= 0 || early == nullptr) return 0;
  *status = code;
  if (code == 204) return 1;
  if (code != 200) return 0;
  // Bytes behind a counted body belong to nothing that was asked for.
  if (s->hasLength != 0 && s->chunked == 0) earlyBytes = std::min(earlyBytes, s->contentLength);
  int32_t got = std::min<int32_t>(earlyBytes, CDS_REPLY_MAX);
  std::memcpy(out, early, static_cast<size_t>(got));
  s->bodyReceived = earlyBytes;
  s->failed = 0;
  // A reply that trickles in is bounded like the engines' requests.
  const int64_t deadline = CLK_tickMs() + HTTP_requestDeadlineMs(SOCK_connectTimeoutMs(), SOCK_recvTimeoutMs());
  // A reply that does not fit the buffer is no reply: one byte read past it tells.
  bool tooLong = s->hasLength != 0 && s->chunked == 0 && s->contentLength > CDS_REPLY_MAX;
  uint8_t past[1];
  auto receive = [&]() {
    if (got < CDS_REPLY_MAX) {
      const int32_t n = SRVR_recv(slot, reinterpret_cast<uint8_t*>(out + got), CDS_REPLY_MAX - got);
      if (n > 0) got += n;
      return n;
    }
    const int32_t n = SRVR_recv(slot, past, 1);
    if (n > 0) tooLong = true;
    return n;
  };
  bool whole = true;
  if (tooLong) {
    whole = false;
  } else if (s->hasLength != 0 && s->chunked == 0) {
    while (s->bodyReceived < s->contentLength) {
      if (receive() <= 0 || CLK_tickMs() > deadline) {
        whole = false;
        break;
      }
    }
  } else {
    while (SRVR_isResponseDone(s) == 0) {
      const int32_t n = receive();
      if (tooLong) {
        whole = false;
        break;
      }
      // A read of chunk framing alone brings no body bytes; the end or a time-out marks the slot failed.
      if (n == 0 && s->chunked != 0 && s->failed == 0 && CLK_tickMs() <= deadline) continue;
      if (n <= 0) {
        // Without a length the end of the connection ends the reply (silence cuts it); a
        // chunked one must reach its last chunk.
        whole = s->chunked == 0 && s->failed == 0;
        break;
      }
      if (CLK_tickMs() > deadline) {
        whole = false;
        break;
      }
    }
  }
  if (tooLong) LOG_error(0, "Reply body longer than %d bytes\n", CDS_REPLY_MAX);
  if (!whole) {
    out[0] = '\0';
    return 0;
  }
  out[got] = '\0';
  return 1;
}

int CODESYS_readValues(const char*, int32_t* status, const std::string& body) {
  *status = 0;
  buffer()[0] = '\0';
  if (body.empty()) return 0;
  const bool kept = cfg.keep_alive != 0;
  const char* host = SRVR_currentAddressText();
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int32_t slot = kept ? SRVR_openCgiSlot(numericHost) : SRVR_connect(host, nullptr);
    if (slot == 0) return 0;
    if (!post(slot, body)) {
      drop(slot);
      if (attempt == 0) continue;
      LOG_printFormatted(0, "CODESYS_readValues() failed!\n Failed to send POST command\n");
      return 0;
    }
    const int ok = CODESYS_receiveReply(status, slot);
    if (*status == 0) {
      // A kept connection the server had closed meanwhile answers nothing: once more on a new one.
      drop(slot);
      continue;
    }
    // The body of a refusal is not read: that connection cannot carry the next request.
    SRVR_releaseSlot(slot, ok != 0 && *status == 200 ? 0 : 1);
    if (!usable(*status)) LOG_printFormatted(0, "CODESYS_readValues() status: %d\n", *status);
    return ok;
  }
  LOG_printFormatted(0, "CODESYS_readValues() failed!\n No reply\n");
  return 0;
}

int CODESYS_sendBlock(int32_t start, int32_t count, const PpoNode* first, const std::string& body) {
  if (async_en != 0) return CODESYS_sendRequestAsync(CDS_REQ_READ, start, count, body);
  int32_t status = 0;
  if (CODESYS_readValues(nullptr, &status, body) == 0) return 0;
  return CODESYS_applyReply(nullptr, nullptr, buffer(), first, count, 0, 0) >= 0 ? 1 : 0;
}

int CODESYS_sendRequest(int32_t kind, const std::string& body, const char* name, const char* value) {
  // `name` names the listing's RAM file for a listing request.
  if (async_en != 0) return CODESYS_sendRequestAsync(kind, 0, 0, body, name);
  int32_t status = 0;
  int ok = CODESYS_readValues(nullptr, &status, body);
  if (!usable(status)) ok = CODESYS_readValues(nullptr, &status, body);
  // A write or command is done only when the controller answered it.
  if (ok != 0 && kind != CDS_REQ_READ && kind != CDS_REQ_READ_RECEIPT && !CODESYS_isAnswer(buffer())) return 0;
  if (ok == 0 || kind < CDS_REQ_READ || kind > CDS_REQ_READ_RECEIPT) return ok;
  const int32_t applied = CODESYS_applyReply(name, value, buffer(), PPO_list().head, 0, 0, kind - 1);
  // A receipt read is good only with one value per item.
  return kind == CDS_REQ_READ_RECEIPT && applied < 0 ? 0 : ok;
}
