/*
 * Runs HTTP exchanges over a fixed table of connection slots: it connects, writes request heads,
 * sends them and delivers reply bodies without their framing. SRVR_connect hands out a slot number
 * that the other calls take, and SRVR_closeSlot or SRVR_releaseSlot gives it back. The request
 * line has to be written before the standard headers, because it may make the Digest value they
 * send. One CGI connection can be kept between requests. The send buffer is shared by all slots
 * while each counts its own fill, so one slot's queued data must be flushed before another slot
 * queues.
 */
#include "net/srvr_client.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/secret.h"
#include "core/str.h"
#include "core/trace.h"
#include "data/ppo_store.h"
#include "net/http_limits.h"
#include "net/net_hooks.h"
#include "net/srvr_auth.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "net/sock.h"

// Counts only the CGI and webvisu POST requests, so that SRVR_writePostHeader can stop tracing
// them after the first ten.
int32_t requestLogCount = 0;
int32_t sockSendErrno = 0;

namespace {

constexpr uint16_t kDefaultPort = 80;
constexpr int32_t kVncController = 14;
// Taken off the server's keep-alive time, so that a request is not started on a connection the
// server is about to close.
constexpr int64_t kAliveMarginMs = 100;
constexpr int kRefererSize = 260;
constexpr const char* kVersionText = "1.7.0.167.0";

struct ClientState {
  HttpConnSlot slots[SRVR_SLOT_COUNT];
  std::vector<char> receiveBuffer;
  std::vector<char> sendBuffer;
  // 0 means that no connection is kept; slot 0 itself is never handed out.
  int cgiSlot = 0;
  // Points either into receiveBuffer or to a buffer borrowed from a caller, and is never freed
  // here.
  char* cgiReply = nullptr;
  int32_t cgiReplySize = 0;
  bool initialised = false;
};
ClientState client;

bool traced() { return cfg.debug_level > 1 || TRACE_on(trace::HttpTrace); }

// Only resets the fields. An open socket has to be closed before, since its handle is lost here.
void clearSlot(HttpConnSlot& s) {
  s.inUse = 0;
  s.socket = -1;
  s.chunked = s.hasLength = s.contentLength = s.unframed = 0;
  s.keepAliveAllowed = s.keepAliveTimeout = 0;
  s.decoder = ChunkDecoder{};
  s.info = nullptr;
  s.location[0] = '\0';
  s.port = 0;
  s.ipv4 = 0;
  std::memset(s.ipv6, 0, sizeof s.ipv6);
  s.connectTick = s.lastUseTick = 0;
  s.sendFill = 0;
  s.bodyReceived = 0;
  s.failed = 0;
  s.peerClosed = 0;
  s.receiveWaitMs = 0;
}

bool validSlot(int slot) { return slot >= 1 && slot < SRVR_SLOT_COUNT; }

// Called by every method that uses the buffers, so they exist even without SRVR_init. The reply
// pointer falls back to the receive buffer whenever it is null, as it is after SRVR_resetClient.
void ensureBuffers() {
  if (client.receiveBuffer.empty()) client.receiveBuffer.assign(SRVR_SLOT_BUFFER_SIZE, '\0');
  if (client.sendBuffer.empty()) client.sendBuffer.assign(SRVR_SLOT_BUFFER_SIZE, '\0');
  if (client.cgiReply == nullptr) {
    client.cgiReply = client.receiveBuffer.data();
    client.cgiReplySize = SRVR_SLOT_BUFFER_SIZE;
  }
}

SocketHandle connectTo(HttpConnSlot& s, const char* hostForMessages) {
  // An IPv4 address of 0 stands for "none" and selects the IPv6 address, so SRVR_connect must fill
  // exactly one of the two.
  if (s.ipv4 != 0) return SRVR_connectIpv4(s.ipv4, s.port);
  return OpenSocket6(hostForMessages, s.port, s.ipv6);
}

// A kept socket the server has closed reads as readable (end of stream), and one
// holding bytes nobody asked for must not carry the next request either.
bool socketStillQuiet(SocketHandle socket) {
  OsSocketReady ready{};
  return OS_socketWait(socket, true, false, 0, false, &ready) == 0;
}

// "../" segments out of the path part (before any '?').
void removeDotDot(std::string& path) {
  // Only the path is worked on: "a/b/../c?x=../y" collects a and b, drops b at the "..", adds c
  // and becomes "a/c?x=../y" with its query unchanged.
  size_t query = path.find('?');
  std::string part = path.substr(0, query);
  std::string rest = query == std::string::npos ? std::string() : path.substr(query);
  std::vector<std::string> segments;
  size_t pos = 0;
  bool any = false;
  // Running up to and including the end yields an empty last segment for "a/", which keeps the
  // closing slash when the segments are joined again.
  while (pos <= part.size()) {
    size_t end = part.find('/', pos);
    if (end == std::string::npos) end = part.size();
    std::string seg = part.substr(pos, end - pos);
    bool last = end == part.size();
    if (seg == "..") {
      any = true;
      // A ".." with nothing in front of it is dropped, so "../../a" becomes "a" and the path
      // cannot climb above the root.
      if (!segments.empty()) segments.pop_back();
      // "a/.." names the folder: keep its closing slash.
      if (last) segments.push_back("");
    } else {
      segments.push_back(seg);
    }
    pos = end + 1;
  }
  if (!any) return;
  std::string out;
  for (size_t i = 0; i < segments.size(); ++i) out += (i ? "/" : "") + segments[i];
  path = out + rest;
}

int sendAll(int slot, const char* data, int length) { return SRVR_send(slot, data, length); }

}  // namespace

void SRVR_init() {
  lastReplyInfo = HttpReplyInfo{};
  // Sockets are not closed here; for a client that has been in use, SRVR_resetClient does that
  // first.
  for (HttpConnSlot& s : client.slots) clearSlot(s);
  client.cgiSlot = 0;
  RLY_resetHandles();
  ensureBuffers();
  client.initialised = true;
}

void SRVR_initOnce() {
  if (!client.initialised) SRVR_init();
}

HttpConnSlot* SRVR_slot(int slot) { return validSlot(slot) ? &client.slots[slot] : nullptr; }
int SRVR_cgiSlot() { return client.cgiSlot; }
char* SRVR_receiveBuffer() {
  ensureBuffers();
  return client.receiveBuffer.data();
}
// The buffer is borrowed and must stay valid until another one is set. Null goes back to the
// internal receive buffer and its size, whatever `size` says.
void SRVR_setCgiReplyBuffer(char* buffer, int32_t size) {
  ensureBuffers();
  client.cgiReply = buffer != nullptr ? buffer : client.receiveBuffer.data();
  client.cgiReplySize = buffer != nullptr ? size : SRVR_SLOT_BUFFER_SIZE;
}
char* SRVR_cgiReplyBuffer() {
  ensureBuffers();
  return client.cgiReply;
}
int32_t SRVR_cgiReplySize() {
  ensureBuffers();
  return client.cgiReplySize;
}

// Takes the lowest free slot and wipes what its last user left behind. 0 tells that all are taken.
int SRVR_allocSlot() {
  for (int i = 1; i < SRVR_SLOT_COUNT; ++i) {
    HttpConnSlot& s = client.slots[i];
    if (s.inUse != 0) continue;
    clearSlot(s);
    s.inUse = 1;
    return i;
  }
  return 0;
}

// Answers a slot number, or 0 when no slot is free, the address cannot be read or the connection
// fails. `info` is only pointed to, so it must live until the slot is closed or cleared.
int SRVR_connect(const char* serverText, HttpReplyInfo* info) {
  if (!client.initialised) SRVR_init();
  int slot = SRVR_allocSlot();
  if (slot == 0) return 0;
  HttpConnSlot& s = client.slots[slot];
  uint8_t address[16] = {};
  uint16_t port = kDefaultPort;
  int family = SRVR_parseHostPort(serverText, address, &port);
  s.port = port;
  if (family == 4) {
    std::memcpy(&s.ipv4, address, 4);
  } else if (family == 6) {
    std::memcpy(s.ipv6, address, 16);
  }
  SocketHandle socket = family == 0 ? -1 : connectTo(s, serverText);
  if (socket < 0) {
    // Gives the slot back, as it was marked in use before the connection was tried.
    clearSlot(s);
    return 0;
  }
  s.socket = socket;
  s.info = info;
  s.connectTick = s.lastUseTick = CLK_tickMs();
  s.sendFill = 0;
  return slot;
}

int SRVR_reconnectSlot(int slot) {
  HttpConnSlot* s = SRVR_slot(slot);
  if (s == nullptr || s->inUse == 0 || s->socket < 0) return 0;
  SOCK_close(s->socket);
  // The address and port stored in the slot are used again; the host text serves only the IPv6 way
  // of connecting.
  s->socket = connectTo(*s, SRVR_currentHostText());
  if (s->socket < 0) {
    s->inUse = 0;
    s->ipv4 = 0;
    return 0;
  }
  s->connectTick = s->lastUseTick = CLK_tickMs();
  s->peerClosed = 0;
  return 1;
}

int SRVR_isSlotAlive(int slot) {
  HttpConnSlot* s = SRVR_slot(slot);
  // A reply that broke off may have left its rest on the connection.
  if (s == nullptr || s->inUse == 0 || s->socket < 0 || s->keepAliveAllowed == 0 || s->failed != 0) return 0;
  int64_t now = CLK_tickMs();
  // Counted from the time of connecting and not from the last use. With a time-out of 5 seconds
  // the connection is taken again until 4900 ms have gone by, and refused from 4901 ms on.
  if (s->keepAliveTimeout > 0 && now - s->connectTick + kAliveMarginMs > int64_t{s->keepAliveTimeout} * 1000) return 0;
  if (now - s->lastUseTick > SRVR_IDLE_LIMIT_MS) return 0;
  // The server may have closed the channel in between.
  if (!socketStillQuiet(s->socket)) return 0;
  // Taking the slot counts as use, so the idle time starts anew even before anything is sent.
  s->lastUseTick = now;
  return 1;
}

int SRVR_openCgiSlot(const char* serverText) {
  // Only the server in numericHost shares the kept connection. Other servers, or a setting without
  // keep-alive, get a slot of their own that SRVR_releaseSlot closes after the request.
  if (cfg.keep_alive == 0 || serverText != numericHost) return SRVR_connect(serverText, nullptr);
  if (client.cgiSlot != 0) {
    if (SRVR_isSlotAlive(client.cgiSlot)) return client.cgiSlot;
    SRVR_closeCgiSlot(0);
  }
  int slot = SRVR_connect(serverText, nullptr);
  // A failed connect stores 0, which is the mark for no kept connection.
  client.cgiSlot = slot;
  return slot;
}

// Called at the end of a request. The CGI slot stays open only without an error, with keep-alive
// switched on and when the last reply allowed it; each other slot is closed at once.
void SRVR_releaseSlot(int slot, int error) {
  if (slot != client.cgiSlot || slot == 0) {
    SRVR_closeSlot(slot);
    return;
  }
  if (error != 0 || cfg.keep_alive == 0) {
    SRVR_closeCgiSlot(cfg.debug_level > 1 ? 1 : 0);
  } else if (lastReplyInfo.keepAlive == 0) {
    SRVR_closeCgiSlot(0);
  }
}

void SRVR_closeCgiSlot(int log) {
  if (client.cgiSlot == 0) return;
  if (log != 0) LOG_print(0, " Close keep-alive socket\n");
  SRVR_closeSlot(client.cgiSlot);
  client.cgiSlot = 0;
}

int32_t SRVR_closeSlot(int32_t slot) {
  HttpConnSlot* s = SRVR_slot(slot);
  if (s == nullptr) return 0;
  if (s->socket >= 0) SOCK_close(s->socket);
  clearSlot(*s);
  // Keeps the CGI number from pointing to a free slot, which the next SRVR_allocSlot could hand to
  // somebody else.
  if (slot == client.cgiSlot) client.cgiSlot = 0;
  return 0;
}

// Closes the kept CGI connection and the VNC one. Slots of other requests stay as they are.
void SRVR_closeAll() {
  SRVR_closeCgiSlot(0);
  if (NET_hooks().closeVnc()) LOG_print(0, "VNC: closed\n");
}

void SRVR_setReceiveWait(int slot, int32_t waitMs) {
  // 0 or less returns the slot to the general receive time-out, which receiveOnce uses through
  // SOCK_recv.
  if (HttpConnSlot* s = SRVR_slot(slot); s != nullptr) s->receiveWaitMs = waitMs > 0 ? waitMs : 0;
}

// Answers from what earlier receives have noticed and does not ask the socket. SRVR_isSlotAlive is
// the test that does.
int SRVR_isSlotOpen(int slot) {
  HttpConnSlot* s = SRVR_slot(slot);
  return s != nullptr && s->inUse != 0 && s->socket >= 0 && s->peerClosed == 0 ? 1 : 0;
}

int SRVR_send(int slot, const char* data, int length) {
  HttpConnSlot* s = SRVR_slot(slot);
  if (s == nullptr || s->inUse == 0) return 0;
  int error = 0;
  int sent = length > 0 ? SOCK_send(s->socket, data, length, &error) : 0;
  if (error != 0) sockSendErrno = error;
  // A short send counts as a lost connection, because the rest of the request could not follow in
  // a known state. Success therefore means that all bytes were taken; a length of 0 also answers
  // 0.
  if (sent != length) {
    LOG_error(sockSendErrno, "%s",
              PPO_link().controllerType == kVncController ? "VNC: SRVR: Failed to send data (Connection lost)\n"
                                                          : "SRVR: Failed to send data (Connection lost)\n");
    return 0;
  }
  s->lastUseTick = CLK_tickMs();
  return sent;
}

namespace {

// A chunked reply ends with its trailer, so that nothing of it is left in front of
// the next reply on a kept connection.
bool bodyDone(const HttpConnSlot& s) {
  // A body with neither chunks nor a length is never done by this test; only the end of the
  // connection finishes it.
  return (s.chunked != 0 && s.decoder.trailerDone != 0) ||
         (s.hasLength != 0 && s.chunked == 0 && s.bodyReceived >= s.contentLength);
}

// How often a wait looks at the deadline and the stop request.
constexpr int32_t kDeadlineLookMs = 100;

// Waits until the socket has something to read (or an error to tell): true. False
// after one receive time-out of silence, or at once when the deadline has passed or
// the worker is asked to stop (then `passed` is set).
bool readableBy(SocketHandle socket, SrvrDeadline* d) {
  const int32_t timeout = SOCK_recvTimeoutMs();
  for (int32_t waited = 0;;) {
    const int64_t now = CLK_tickMs();
    const bool stopping = (cfg.optionBits.load() & option_bits::StopRequest) != 0;
    // Tested before every wait, so that a stop request is noticed within about one slice even when
    // the server stays silent.
    if (now > d->at || stopping) {
      d->passed = true;
      return false;
    }
    if (waited >= timeout) return false;
    // Takes the smallest of the look interval, the rest of the time-out and the time to the
    // deadline. A time-out of 250 ms is waited as 100, 100 and 50. The added 1 carries the wait
    // just past the deadline, where the test above sees it.
    const int32_t slice = static_cast<int32_t>(std::min<int64_t>({kDeadlineLookMs, timeout - waited, d->at - now + 1}));
    OsSocketReady ready{};
    if (OS_socketWait(socket, true, false, slice, false, &ready) != 0) return true;
    waited += slice;
  }
}

}  // namespace

SrvrDeadline SRVR_requestDeadline() {
  SrvrDeadline d;
  d.ms = HTTP_requestDeadlineMs(SOCK_connectTimeoutMs(), SOCK_recvTimeoutMs());
  // An absolute tick, so one deadline can be passed through all reads of a request without
  // starting again.
  d.at = CLK_tickMs() + d.ms;
  return d;
}

int SRVR_readResponseHeadBy(int slot, char* buffer, int size, char** bodyStart, int* bodyBytes, int* status,
                            SrvrDeadline* deadline) {
  HttpConnSlot* s = SRVR_slot(slot);
  if (s == nullptr) return 0;
  SocketHandle socket = s->socket;
  return SRVR_readResponseHeadFrom(s, buffer, size, bodyStart, bodyBytes, status,
                                   [socket, deadline](char* into, int room, int* error) {
                                     *error = 0;
                                     if (!readableBy(socket, deadline)) {
                                       *error = wsa::TimedOut;
                                       // -1 tells the head reader that the whole time is used up,
                                       // 0 that only one receive time-out passed in silence. The
                                       // error is a time-out in both cases.
                                       return deadline->passed ? -1 : 0;
                                     }
                                     return SOCK_recvWithin(socket, into, room, 0, error);
                                   });
}

namespace {

// Chunk framing alone (size lines, the CR LF after data) for this many input bytes in
// a row, or for a receive time-out: no chunked body, however long the peer goes on.
constexpr int32_t kFramingRunMax = 4096;

// Lives only within one call of SRVR_recv or SRVR_recvBy. Each packet with body data ends that
// call, so the limits apply to framing without data in between.
struct FramingRun {
  int32_t bytes = 0;
  int64_t since = 0;  // the run's first packet
};

// Bytes of the body as they came off the connection: the framing taken off and the
// bytes counted. Answers the body bytes now at the buffer's start, -1 for a broken body.
int32_t takeReceived(HttpConnSlot* s, uint8_t* buffer, int32_t n) {
  if (s->chunked != 0) {
    // Works in place: the data moves to the front of the buffer and the count shrinks by the
    // framing, down to 0 for a packet of size lines alone.
    n = SRVR_dechunk(&s->decoder, reinterpret_cast<char*>(buffer), n);
    // A size no body can have: the reply is broken, whatever came before it.
    if (s->decoder.failed != 0) {
      s->failed = 1;
      return -1;
    }
  } else if (s->hasLength != 0 && n > s->contentLength - s->bodyReceived) {
    // Bytes behind the counted body belong to no reply that was asked for.
    SRVR_logBytesPastBody(s->contentLength, n - (s->contentLength - s->bodyReceived));
    // With a length of 100, 90 bytes received and 25 just arrived, 10 are delivered and 15 are
    // logged as lying past the body.
    n = s->contentLength - s->bodyReceived;
    // A kept slot is taken again only while it allows it (SRVR_isSlotAlive). Its reply
    // info may belong to a request that has ended: not touched here.
    s->keepAliveAllowed = 0;
  }
  s->bodyReceived += n;
  s->lastUseTick = CLK_tickMs();
  return n;
}

// One receive. Answers the body bytes it brought; 0 at the end of the body or of the
// stream and -1 on an error, the body's failure marked and logged when it broke off.
// A packet of chunk framing alone is no end: 0 with its input bytes in `*framing`.
int32_t receiveOnce(HttpConnSlot* s, uint8_t* buffer, int32_t size, int32_t* framing) {
  *framing = 0;
  // Must come before the receive: on a kept connection nothing follows a finished body, and the
  // call would wait for the full time-out.
  if (bodyDone(*s)) return 0;
  if (s->decoder.failed != 0) return -1;
  int error = 0;
  int n = s->receiveWaitMs > 0 ? SOCK_recvWithin(s->socket, buffer, size, s->receiveWaitMs, &error)
                              : SOCK_recv(s->socket, buffer, size, &error);
  sockRecvErrno = error;
  if (n > 0) {
    const int raw = n;
    n = takeReceived(s, buffer, n);
    if (n < 0) return -1;
    // Without this mark the caller would take the 0 for the end of the body, although only a
    // chunk's size line has arrived.
    if (n == 0 && !bodyDone(*s)) *framing = raw;
    return n;
  }
  // A receive into an empty buffer also answers 0, so only a real request for bytes shows that the
  // peer has closed.
  if (n == 0 && error == 0 && size > 0) s->peerClosed = 1;
  if (s->chunked != 0 && s->decoder.lastChunkSeen != 0) {
    // The data is whole; its trailer ends with the connection or the wait. The rest of
    // the trailer may still be on its way: the connection carries no further reply.
    s->decoder.trailerDone = 1;
    s->keepAliveAllowed = 0;
    return 0;
  }
  // The body broke off before its length or its last chunk: no whole file.
  bool incomplete = (s->chunked != 0 && s->decoder.lastChunkSeen == 0) ||
                    (s->chunked == 0 && s->hasLength != 0 && s->bodyReceived < s->contentLength);
  // Marked and logged once; further calls find `failed` set and stay quiet. SRVR_isSlotAlive later
  // refuses such a slot.
  if (incomplete && s->failed == 0) {
    s->failed = 1;
    LOG_error(error, "Connection closed before the end of the reply body (%d bytes read)\n", s->bodyReceived);
  }
  // Only the connection's end ends a body without length: silence or an error cuts it.
  if (s->unframed != 0 && s->peerClosed == 0 && s->failed == 0) {
    s->failed = 1;
    LOG_error(error, "No end of the reply body without length (%d bytes read)\n", s->bodyReceived);
  }
  return n < 0 ? -1 : 0;
}

// Adds a packet of framing to the run: true, with the body failed, once the run is too long.
bool framingRunTooLong(HttpConnSlot* s, FramingRun* run, int32_t framing) {
  // No bytes yet means that this is the first packet, which starts the clock. 4096 bytes in all
  // still pass and 4097 fail; so does a run lasting longer than the receive time-out, even if it
  // is made of few bytes.
  if (run->bytes == 0) run->since = CLK_tickMs();
  run->bytes += framing;
  if (run->bytes <= kFramingRunMax && CLK_tickMs() - run->since <= SOCK_recvTimeoutMs()) return false;
  s->failed = 1;
  LOG_error(0, "Chunked reply body without data in %d bytes (%d bytes read)\n", run->bytes, s->bodyReceived);
  return true;
}

}  // namespace

int32_t SRVR_recvBy(int32_t slot, uint8_t* buffer, int32_t size, SrvrDeadline* deadline) {
  HttpConnSlot* s = SRVR_slot(slot);
  // An unusable slot or a finished body is answered without waiting on the socket, which could
  // otherwise use up the deadline for nothing.
  if (s == nullptr || s->inUse == 0 || bodyDone(*s)) return SRVR_recv(slot, buffer, size);
  for (FramingRun run;;) {
    // Silence alone goes on to the read below, which reports it in the usual way and marks a body
    // that broke off. Only a passed deadline or a stop request ends here, and the failed mark
    // keeps the connection from being taken again.
    if (!readableBy(s->socket, deadline) && deadline->passed) {
      s->failed = 1;
      return -1;
    }
    // The wait is done: the read takes what is there, or ends as a time-out does.
    const int32_t saved = s->receiveWaitMs;
    s->receiveWaitMs = 1;
    int32_t framing = 0;
    const int32_t n = receiveOnce(s, buffer, size, &framing);
    // Put back before any of the returns, so the caller's own wait set by SRVR_setReceiveWait
    // survives this call.
    s->receiveWaitMs = saved;
    if (framing == 0) return n;
    if (framingRunTooLong(s, &run, framing)) return -1;
  }
}

// Takes off the framing and counts bytes that already lie in the caller's buffer, without a
// receive. They must pass through here once and in order, or the chunk decoder and the length
// count lose their place. -1 tells that the body is broken.
int32_t SRVR_takeReceived(int32_t slot, uint8_t* buffer, int32_t count) {
  HttpConnSlot* s = SRVR_slot(slot);
  if (s == nullptr || s->inUse == 0 || count <= 0) return 0;
  return takeReceived(s, buffer, count);
}

int32_t SRVR_recv(int32_t slot, uint8_t* buffer, int32_t size) {
  HttpConnSlot* s = SRVR_slot(slot);
  if (s == nullptr || s->inUse == 0) return 0;
  // Repeats while packets bring framing only, so that 0 for the caller means an end and not an
  // empty packet.
  for (FramingRun run;;) {
    int32_t framing = 0;
    const int32_t n = receiveOnce(s, buffer, size, &framing);
    if (framing == 0) return n;
    if (framingRunTooLong(s, &run, framing)) return -1;
  }
}

int SRVR_queueSend(int slot, const char* data, int length) {
  HttpConnSlot* s = SRVR_slot(slot);
  if (s == nullptr || s->inUse == 0 || length < 0) return 0;
  ensureBuffers();
  // What is queued goes out first, which keeps the bytes in order. A piece larger than the limit
  // then bypasses the buffer. The sum is made in 64 bits so that a large length cannot overflow
  // it.
  if (int64_t{s->sendFill} + length > SRVR_SEND_LIMIT) {
    if (s->sendFill > 0) {
      if (SRVR_send(slot, client.sendBuffer.data(), s->sendFill) == 0) return 0;
      s->sendFill = 0;
    }
    if (length > SRVR_SEND_LIMIT) return SRVR_send(slot, data, length);
  }
  std::memcpy(client.sendBuffer.data() + s->sendFill, data, static_cast<size_t>(length));
  s->sendFill += length;
  // An empty piece answers 1, because 0 is the sign of failure.
  return length > 0 ? length : 1;
}

// An empty queue is a success. After a failed send the fill is left unchanged.
int SRVR_flushSendBuffer(int slot) {
  HttpConnSlot* s = SRVR_slot(slot);
  if (s == nullptr || s->inUse == 0) return 0;
  if (s->sendFill == 0) return 1;
  if (SRVR_send(slot, client.sendBuffer.data(), s->sendFill) == 0) return 0;
  s->sendFill = 0;
  return 1;
}

int SRVR_writeUserAgent(char* buffer) {
  if (cfg.http_version != 0)
    return std::sprintf(buffer, "User-Agent: Lumaview/%s (%s)\r\n", kVersionText, "Windows");
  return std::sprintf(buffer, "User-Agent: Corvane/1.0\r\n");
}

std::string SRVR_rangeHeaderLine(const HttpByteRange& r) {
  std::string t = "Range: bytes=";
  // -1 leaves a side open: start 100 and end -1 give "bytes=100-", while start -1 and end 500 give
  // "bytes=-500", the last 500 bytes.
  if (r.start != -1) t += std::to_string(r.start);
  t += "-";
  if (r.end != -1) t += std::to_string(r.end);
  return t + "\r\n";
}

// Writes the headers that follow the request line, but not the empty line that ends a head;
// callers add their own fields and then that line.
int SRVR_writeStandardHeaders(int slot, char* buffer, int keepAlive) {
  HttpConnSlot* s = SRVR_slot(slot);
  std::string out;
  char agent[96];
  SRVR_writeUserAgent(agent);
  out += agent;
  const char* host = SRVR_currentHostText();
  out += std::string("Host: ") + host + "\r\n";
  HttpReplyInfo* info = s != nullptr && s->info != nullptr ? s->info : nullptr;
  if (info != nullptr && info->range != nullptr) {
    const std::string line = SRVR_rangeHeaderLine(*info->range);
    out += line;
    LOG_print(0, " %s", line.c_str());
  }
  // Has to come before the cookie text, which is built for this target. With https false, Secure
  // cookies are held back.
  SRVR_setRequestTarget(host, false);
  const char* cookie = SRVR_cookieHeaderText();
  if (cookie[0] != '\0') out += std::string("Cookie: ") + cookie + "\r\n";
  if (std::string v = SRVR_authorizationFor(0, host); !v.empty()) out += "Authorization: " + v + "\r\n";
  if (std::string v = SRVR_authorizationFor(1, host); !v.empty()) out += "Proxy-Authorization: " + v + "\r\n";
  // The view manager's Referer text, as far as the 260-byte value holds it.
  if (const char* referer = NET_hooks().refererText();
      referer != nullptr && referer[0] != '\0' && !NET_hooks().startPageLoading())
    out += "Referer: " + std::string(referer, ::strnlen(referer, kRefererSize - 1)) + "\r\n";
  out += "Accept-Encoding: gzip, deflate\r\n";
  if (keepAlive != 0) out += "Connection: keep-alive\r\n";
  std::memcpy(buffer, out.c_str(), out.size() + 1);
  return static_cast<int>(out.size());
}

// The numbers are those SRVR_digestAuthHeader turns back into names, GET 1 to DELETE 5, so the
// order of the two tables must agree. Names are compared with case.
int SRVR_methodCode(const char* name) {
  if (name == nullptr) return 0;
  static constexpr const char* kNames[] = {"GET", "POST", "HEAD", "PUT", "DELETE"};
  for (int i = 0; i < 5; ++i)
    if (std::strcmp(name, kNames[i]) == 0) return i + 1;
  return 0;
}

int SRVR_writeRequestLine(char* buffer, const char* method, const char* base, const char* path) {
  buffer[0] = '\0';
  if (method == nullptr || path == nullptr) return 0;
  // 14 stands for the fixed text: " /" takes 2, the version with its space and CR LF 11, and the
  // closing zero 1.
  size_t total = std::strlen(path) + std::strlen(method) + (base != nullptr ? std::strlen(base) : 0) + 14;
  if (total > static_cast<size_t>(SRVR_SEND_LIMIT)) return 0;
  std::string target;
  // A path with a leading slash ignores `base`, and its slash is dropped because the line below
  // writes one itself. Otherwise both are joined before ".." is resolved: "pics/" and "../a.htm"
  // give "a.htm".
  if (path[0] == '/') {
    target = path + 1;
  } else {
    if (base != nullptr) target = base;
    target += path;
  }
  removeDotDot(target);
  if ((cfg.optionBits & server_flags::Utf8) == 0) {
    std::string converted(target.size() + 1, '\0');
    // Without a loaded code page the text stays as it is.
    if (CP_utf8To8Bit(converted.data(), target.c_str(), static_cast<int>(converted.size())) > 0)
      target = converted.c_str();
  }
  // With CgiEscape set, "my file.htm" becomes "my%20file.htm"; without it, or below cgi-bin, it
  // becomes "my+file.htm". A '%' is passed through, so escapes already in the text are not escaped
  // twice.
  if ((cfg.optionBits & server_flags::CgiEscape) == 0 || target.compare(0, 8, "cgi-bin/") == 0) {
    for (char& c : target)
      if (c == ' ') c = '+';
  } else {
    std::string escaped;
    for (unsigned char c : target) {
      if (c == ' ' || c < 0x21 || c >= 0x7F) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        escaped += hex;
      } else {
        escaped += static_cast<char>(c);
      }
    }
    target = escaped;
  }
  // Comes after all changes to the target, since the hash has to cover the URI exactly as it is
  // sent. The value is stored for SRVR_writeStandardHeaders, which picks it up for the same
  // request.
  if ((cfg.optionBits & server_flags::DigestActive) != 0) {
    int code = SRVR_methodCode(method);
    if (code == 0) return 0;
    SRVR_digestAuthHeader(code, ("/" + target).c_str());
  }
  char letter = NET_hooks().serverLetter();
  std::string line = std::string(method) + " /" + target +
                     (cfg.http_version == 1 || letter == 'e' || letter == 'u' ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n");
  std::memcpy(buffer, line.c_str(), line.size() + 1);
  return static_cast<int>(line.size());
}

void SRVR_logRequest(uint32_t ipv4, uint16_t port, const char* request, const char* label) {
  int stamped = cfg.debug_level > 2 ? 1 : 0;
  std::string text;
  if (label != nullptr) text += std::string(label) + ": ";
  text += "http://";
  if (ipv4 != 0) {
    const auto* b = reinterpret_cast<const uint8_t*>(&ipv4);
    text += std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
    if (port != 80) text += ":" + std::to_string(port);
  } else {
    text += SRVR_currentHostText();
  }
  if (request != nullptr) {
    // The path is what stands between the first two spaces: "GET /a.htm HTTP/1.1" adds "/a.htm".
    const char* first = std::strchr(request, ' ');
    if (first != nullptr) {
      const char* second = std::strchr(first + 1, ' ');
      text.append(first + 1, second != nullptr ? static_cast<size_t>(second - first - 1) : std::strlen(first + 1));
    }
  }
  text += "\n";
  // Passed as an argument and not as the format, because escaped paths contain '%'. Secrets are
  // masked after the text is complete, so a query is covered as well.
  LOG_print(stamped, "%s", SEC_maskSecretsInText(text).c_str());
}

int SRVR_WriteGetHeader(int slot, const char* method, const char* base, const char* path, const char* extra,
                        int extraLength, char* buffer, int bufferSize) {
  HttpConnSlot* s = SRVR_slot(slot);
  if (s == nullptr || s->inUse == 0) return 0;
  std::vector<char> line(std::strlen(path != nullptr ? path : "") + std::strlen(method != nullptr ? method : "") +
                         (base != nullptr ? std::strlen(base) : 0) + 64);
  if (SRVR_writeRequestLine(line.data(), method, base, path) == 0) return 0;
  if (traced()) SRVR_logRequest(s->ipv4, s->port, line.data(), nullptr);
  std::string head = line.data();
  char headers[4096];
  SRVR_writeStandardHeaders(slot, headers, cfg.keep_alive);
  head += headers;
  // Fewer than 3 bytes are taken as no extra headers at all, and the head is closed at once.
  if (extra == nullptr || extraLength < 3) {
    head += "\r\n";
    // When the head does not fit the caller's buffer it is sent from the string, and the buffer is
    // left without a copy.
    if (head.size() >= static_cast<size_t>(bufferSize)) return sendAll(slot, head.data(), static_cast<int>(head.size()));
    std::memcpy(buffer, head.c_str(), head.size() + 1);
    return sendAll(slot, buffer, static_cast<int>(head.size()));
  }
  std::string extraText(extra, static_cast<size_t>(extraLength));
  // Completes the head to exactly one empty line: "X: 1" gets both line ends, "X: 1" with a line
  // end gets one more, and a text that already ends with an empty line gets nothing.
  const char* closing = "\r\n\r\n";
  if (extraText.size() >= 4 && extraText.compare(extraText.size() - 4, 4, "\r\n\r\n") == 0)
    closing = "";
  else if (extraText.back() == '\n')
    closing = "\r\n";
  if (head.size() + extraText.size() + 4 > static_cast<size_t>(bufferSize)) {
    int sent = sendAll(slot, head.data(), static_cast<int>(head.size()));
    if (sent <= 0) return sent;
    int more = sendAll(slot, extraText.data(), static_cast<int>(extraText.size()));
    if (more <= 0) return sent;
    int last = closing[0] != '\0' ? sendAll(slot, closing, static_cast<int>(std::strlen(closing))) : 0;
    return sent + more + last;
  }
  head += extraText + closing;
  std::memcpy(buffer, head.c_str(), head.size() + 1);
  return sendAll(slot, buffer, static_cast<int>(head.size()));
}

// Queues the head and does not send the last of it: the caller adds the body and then calls
// SRVR_flushSendBuffer. The answer is the number of bytes waiting, or 0 for a failure.
int SRVR_writePostHeader(const char* base, int slot, const char* path, const char* contentType, int contentLength,
                         const char* extra, int extraLength) {
  HttpConnSlot* s = SRVR_slot(slot);
  if (s == nullptr || s->inUse == 0) return 0;
  // Sends what is left from an earlier request, so that the fill answered at the end covers this
  // head only.
  if (!SRVR_flushSendBuffer(slot)) return 0;
  std::vector<char> line(std::strlen(path != nullptr ? path : "") + (base != nullptr ? std::strlen(base) : 0) + 64);
  if (SRVR_writeRequestLine(line.data(), "POST", base, path) == 0) return 0;
  bool quiet = std::strstr(line.data(), "cgi-bin/") != nullptr || std::strstr(line.data(), "webvisu.htm") != nullptr;
  if (traced() && (!quiet || requestLogCount < 10)) SRVR_logRequest(s->ipv4, s->port, line.data(), nullptr);
  if (quiet) ++requestLogCount;
  std::string head = line.data();
  char headers[4096];
  SRVR_writeStandardHeaders(slot, headers, cfg.keep_alive);
  head += headers;
  head += std::string("Content-Type: ") + (contentType != nullptr ? contentType : "");
  head += "\r\nContent-Length: " + std::to_string(contentLength) + "\r\n";
  if (SRVR_queueSend(slot, head.data(), static_cast<int>(head.size())) == 0) return 0;
  // The extra lines must end with their own CR LF, because only the empty line follows them.
  if (extra != nullptr && extraLength >= 4 && SRVR_queueSend(slot, extra, extraLength) == 0) return 0;
  if (SRVR_queueSend(slot, "\r\n", 2) == 0) return 0;
  return s->sendFill;
}

// Leading slashes are dropped, so the text decides about the separator: "a/" with "//b c" becomes
// "a/b+c" and 3 is answered. `text` must have room for the addition.
int SRVR_appendPath(char* text, const char* path) {
  while (*path == '/') ++path;
  size_t start = std::strlen(text);
  size_t n = std::strlen(path);
  for (size_t i = 0; i < n; ++i) text[start + i] = path[i] == ' ' ? '+' : path[i];
  text[start + n] = '\0';
  return static_cast<int>(n);
}

int SRVR_fetchUrl(const char* method, const char* url) {
  if (url == nullptr || method == nullptr) return 0;
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) return 0;
  if (STR_startsWithNoCase("https://", url)) {
    // This client has no TLS: an https URL must not go out in the clear.
    LOG_error(0, "HTTPS is not supported here, request not sent: %s\n", SEC_maskSecretsInText(url).c_str());
    return 0;
  }
  if (!STR_startsWithNoCase("http://", url)) return 0;
  const char* hostStart = url + 7;
  const char* slash = std::strchr(hostStart, '/');
  if (slash == nullptr) return 0;
  std::string host(hostStart, static_cast<size_t>(slash - hostStart));
  HttpReplyInfo info{};
  int slot = SRVR_connect(host.c_str(), &info);
  if (slot == 0) return 0;
  ensureBuffers();
  char* buffer = client.cgiReply;
  int n = SRVR_writeRequestLine(buffer, method, nullptr, slash);
  bool written = false;
  if (n > 0) {
    // Copied out because the same buffer receives the reply later. Only the agent and the host are
    // added, so no cookie or login value goes to the URL's server.
    std::string head = buffer;
    char agent[96];
    SRVR_writeUserAgent(agent);
    head += agent;
    head += "Host: " + host + "\r\n\r\n";
    written = SRVR_send(slot, head.data(), static_cast<int>(head.size())) > 0;
    if (traced()) SRVR_logRequest(client.slots[slot].ipv4, client.slots[slot].port, head.c_str(), nullptr);
  }
  if (written) {
    std::memset(buffer, 0, static_cast<size_t>(std::min<int32_t>(client.cgiReplySize, 4096)));
    char* body = nullptr;
    int bodyBytes = 0, status = 0;
    SRVR_readResponseHead(&client.slots[slot], buffer, client.cgiReplySize, &body, &bodyBytes, &status);
    LOG_print(0, "nreadData: %d\n", bodyBytes);
  } else {
    buffer[0] = '\0';
  }
  // Must happen before the return: the slot points to `info`, which lives on this stack.
  SRVR_closeSlot(slot);
  // 1 means that the request was sent; whether a usable reply came must be read from the CGI reply
  // buffer.
  return written ? 1 : 0;
}

void SRVR_resetClient() {
  for (int i = 1; i < SRVR_SLOT_COUNT; ++i)
    if (client.slots[i].inUse != 0 && client.slots[i].socket >= 0) SOCK_close(client.slots[i].socket);
  for (HttpConnSlot& s : client.slots) clearSlot(s);
  client.cgiSlot = 0;
  // Drops a borrowed buffer, so that nothing writes to it after the reset. The next use points
  // back to the internal one.
  client.cgiReply = nullptr;
  client.cgiReplySize = 0;
  client.initialised = false;
  requestLogCount = 0;
  sockSendErrno = 0;
}
