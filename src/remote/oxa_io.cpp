/*
 * Carries HTTP traffic over plain or TLS sockets through buffered readers and writers whose actual
 * I/O is done by callbacks. OXA_openLink connects a link, OXA_readerFor and OXA_writerFor put
 * buffers over it, OXA_readResponseHeader then parses a head and leaves the body's bytes in the
 * reader for OXA_readSome, OXA_readChunkedBody or a body reader from OXA_openBody. Parsed heads
 * and de-chunked data share one static buffer, so a head has to be used before the next such read.
 * Open sockets are kept in a locked registry, through which OXA_abortConnections ends blocked
 * calls from another thread.
 */
#include "remote/oxa_io.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "core/clock.h"
#include "core/http_head.h"
#include "core/str.h"
#include "net/srvr_response.h"
#include "platform/os_listen.h"
#include "platform/os_network.h"
#include "remote/oxa_log.h"

namespace {

// Room in front of the writer's buffer for a chunk-size line, and behind it for CR LF.
constexpr int kChunkHead = 16;
constexpr int kChunkTail = 2;
// The host part has to be shorter than this: 127 characters pass, 128 do not.
constexpr int kMaxHostLength = 128;
constexpr int kLingerSeconds = 1;
// The abort flag is looked at once per slice, so this bounds how long a waiting connect can
// overlook it.
constexpr int32_t kConnectSliceMs = 100;
constexpr uint32_t kMaxContentLength = 0x7FFFFFFF;

// Filled by OXA_readResponseHeader and OXA_readChunkedBody alike and handed out by
// OXA_headerBuffer, without a lock. The extra byte holds the NUL behind a head that fills the
// buffer.
char headerBuffer[OXA_HEADER_BUFFER_SIZE + 1];

// Every socket the agent has open, so that a stop from the window thread can shut
// them down; opens and closes go through the same lock, so a number is never
// shut down after it was closed and reused.
struct SocketRegistry {
  std::mutex lock;
  std::set<int> open;
  // Atomic because OXA_aborted and OXA_clearAbort use it without taking the lock.
  std::atomic<bool> aborted{false};
};

SocketRegistry& registry() {
  static SocketRegistry r;
  return r;
}

// The insert and the look at the flag share one lock with OXA_abortConnections: either the abort
// finds the socket in the set, or this call finds the flag set. Without that a socket could slip
// between the two and stay open.
void registerSocket(int fd) {
  SocketRegistry& r = registry();
  std::lock_guard guard(r.lock);
  r.open.insert(fd);
  // A stop that came while this socket was being made finds it shut at once.
  if (r.aborted) OS_socketShutdownBoth(fd);
}

// Refills an empty reader buffer: the bytes added, 0 at the end of input.
int refill(OxaReader* r) {
  // Unread bytes are kept and counted as they are; a read happens only once they are used up, so
  // nothing in the buffer is overwritten early.
  if (r->position < r->fill) return r->fill - r->position;
  if (r->end) return 0;
  int n = r->read(r->link, r->buffer, r->capacity);
  r->position = 0;
  r->fill = 0;
  // End of input and failure both give 0 here and both stick, so the link is not read again. Only
  // `failed` tells them apart, which OXA_readSome turns into -1.
  if (n <= 0) {
    r->end = true;
    r->failed = n < 0;
    return 0;
  }
  r->fill = n;
  return n;
}

int nextByte(OxaReader* r) {
  if (refill(r) == 0) return -1;
  // The cast keeps a byte of 0xFF at 255, apart from the -1 that means no more input.
  return static_cast<unsigned char>(r->buffer[r->position++]);
}

// The value of the line's field `name`, or null.
const char* headerValue(const char* line, const char* name) { return HEAD_fieldValue(line, name); }

// Decimal digits up to the end (blanks allowed behind); false for anything else or
// a value above 2^31 - 1.
bool readContentLength(const char* text, uint32_t* out) {
  uint64_t value = 0;
  int digits = 0;
  for (; *text >= '0' && *text <= '9'; ++text, ++digits) {
    value = value * 10 + static_cast<uint64_t>(*text - '0');
    // Tested after each digit, so the sum cannot overflow: 2147483648 is refused at its tenth
    // digit, 2147483647 passes.
    if (value > kMaxContentLength) return false;
  }
  while (*text == ' ' || *text == '\t') ++text;
  // Refuses an empty value and a list such as "12, 12", where the comma is left over.
  if (digits == 0 || *text != '\0') return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

// The line end behind a chunk's data next in the input.
bool readLineEnd(OxaReader* r) {
  // The state lives across bytes, so a CR and its LF may arrive in two different reads.
  ChunkLine line{};
  for (;;) {
    const int c = nextByte(r);
    if (c < 0) return false;
    const ChunkLineStep step = SRVR_chunkDataEndByte(&line, static_cast<char>(c));
    if (step != ChunkLineStep::More) return step == ChunkLineStep::Done;
  }
}

// Reads a chunk-size line by the rule of every chunk reader (SRVR_chunkSizeByte):
// false for anything else and at the end of input.
bool readChunkSize(OxaReader* r, uint32_t* size) {
  ChunkLine line{};
  for (;;) {
    const int c = nextByte(r);
    if (c < 0) return false;
    const ChunkLineStep step = SRVR_chunkSizeByte(&line, static_cast<char>(c));
    if (step == ChunkLineStep::More) continue;
    *size = line.size;
    // The size is stored even when the line is refused; callers use it only after true.
    return step == ChunkLineStep::Done;
  }
}

// Copies up to `size` buffered or newly received bytes.
int copyBody(OxaReader* r, char* out, int size) {
  // Makes at most one read, so the count may be short of `size`; callers loop. 0 stands for the
  // end of input or a failure.
  if (refill(r) == 0) return 0;
  int n = std::min(size, r->fill - r->position);
  std::memcpy(out, r->buffer + r->position, static_cast<size_t>(n));
  r->position += n;
  return n;
}

}  // namespace

void OXA_initWriter(OxaWriter* w, void* link, OxaWriteFn write, OxaCloseFn close, int capacity) {
  w->link = link;
  w->write = write;
  w->close = close;
  // One block laid out as 16 bytes for the chunk head, the data, and 2 bytes for CR LF, so that
  // OXA_flush can send a chunk with a single write. `buffer` points into this storage, which
  // therefore must not be resized afterwards.
  w->storage.assign(static_cast<size_t>(capacity + kChunkHead + kChunkTail), '\0');
  w->buffer = w->storage.data() + kChunkHead;
  w->capacity = capacity;
  w->fill = 0;
  w->flags = 0;
  w->failed = false;
}

void OXA_initReader(OxaReader* r, void* link, OxaReadFn read, OxaCloseFn close, int capacity) {
  *r = OxaReader{};
  r->link = link;
  r->read = read;
  r->close = close;
  r->storage.assign(static_cast<size_t>(capacity), '\0');
  r->buffer = r->storage.data();
  r->capacity = capacity;
}

char* OXA_headerBuffer() { return headerBuffer; }

// ---------------------------------------------------------------- sockets

int SOC_OpenSocketIp(const OsSockAddr& address, int32_t timeoutMs, bool remoteSource) {
  // Gives back a connected, blocking socket, or -1 with the socket already closed and the error
  // reported.
  int fd = OS_socketCreate(4);
  if (fd < 0) {
    OXA_reportError(OS_socketLastError(), "SOC OpenSocketIp: socket creation failed !");
    return -1;
  }
  // Registered before the connect, so that an abort reaches a socket still connecting. From here
  // on a failure has to leave through OXA_closeSocket, which takes it out of the registry again.
  registerSocket(fd);
  if (OS_socketSetLinger(fd, true, kLingerSeconds) != 0)
    OXA_reportError(OS_socketLastError(), "SOC OpenSocketIp: Unable to set SO_LINGER!");
  if (OS_socketSetKeepAlive(fd, true) != 0)
    OXA_reportError(OS_socketLastError(), "SOC OpenSocketIp: Unable to set SO_KEEPALIVE !");
  std::string dotted = OS_formatAddress(4, address.address);
  int32_t error = 0;
  // Any spelling of the panel itself (0.0.0.0, 127.x, its own addresses) would reach
  // its web server from 127.0.0.1, which has local rights.
  if (remoteSource && OS_isThisHostIpv4(address.address)) {
    OsSockAddr source{4, {127, 0, 0, 2}, 0};
    if (OS_socketBindSource(fd, source) != 0) error = OS_socketLastError();
  }
  // Non-blocking, so that a stop ends the wait at once.
  if (error == 0) OS_socketSetNonBlocking(fd, true);
  if (error == 0 && OS_socketConnect(fd, address) != 0) {
    error = OS_socketLastError();
    if (error == wsa::WouldBlock || error == wsa::InProgress) {
      // Stays in place when the loop runs out without an event, and so becomes the reported
      // result.
      error = wsa::TimedOut;
      // Time is counted in whole slices: a timeout of 250 ms allows three waits, at 0, 100 and
      // 200. A timeout of 0 or less waits until the connect settles or an abort comes.
      for (int32_t waited = 0; !OXA_aborted() && (timeoutMs <= 0 || waited < timeoutMs); waited += kConnectSliceMs) {
        OsSocketReady ready{};
        int r = OS_socketWait(fd, false, true, kConnectSliceMs, false, &ready);
        if (r < 0) {
          error = OS_socketLastError();
          break;
        }
        if (r > 0) {
          // Readiness alone does not mean connected: a refused connect wakes the wait too. The
          // pending error decides, and 0 is success.
          error = OS_socketPendingError(fd);
          break;
        }
      }
      // Overrides even a connect that succeeded meanwhile, so no socket is handed out after a
      // stop.
      if (OXA_aborted()) error = wsa::Interrupted;
    }
  }
  // The send and receive functions expect blocking calls limited by the socket timeouts, so the
  // mode is put back before the socket is handed out.
  OS_socketSetNonBlocking(fd, false);
  if (error != 0) {
    OXA_reportError(error, "Connection to host \"%s\" failed!", dotted.c_str());
    OXA_closeSocket(fd);
    return -1;
  }
  return fd;
}

bool OXA_splitHostPort(const char* hostAndPort, uint16_t defaultPort, std::string* host, uint16_t* port) {
  std::string text = hostAndPort != nullptr ? hostAndPort : "";
  size_t colon = text.find(':');
  *host = text.substr(0, colon);
  *port = defaultPort;
  if (host->empty() || host->size() >= kMaxHostLength) return false;
  if (colon == std::string::npos) return true;
  std::string portText = text.substr(colon + 1);
  uint32_t value = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
    // Checked per digit, so a long row of digits cannot wrap round to a valid port.
    if (value > 65535) return false;
  }
  if (value != 0) *port = static_cast<uint16_t>(value);
  return true;
}

int OXA_openHost(const char* hostAndPort, uint16_t defaultPort, int32_t timeoutMs, bool remoteSource) {
  std::string host;
  uint16_t port = 0;
  if (!OXA_splitHostPort(hostAndPort, defaultPort, &host, &port)) {
    OXA_reportError(0, "Connection to host failed!");
    return -1;
  }
  OsSockAddr address{4, {}, port};
  // A dotted address needs no name lookup. For a name only the first IPv4 address found is tried;
  // there is no second attempt with the others.
  if (!OS_parseIpv4(host.c_str(), address.address)) {
    std::vector<OsSockAddr> found;
    int32_t error = OS_resolveName(host.c_str(), 4, found);
    if (error != 0 || found.empty()) {
      OXA_reportError(error, "Connection to host failed!");
      return -1;
    }
    std::memcpy(address.address, found.front().address, 4);
  }
  return SOC_OpenSocketIp(address, timeoutMs, remoteSource);
}

// Closing and erasing happen under one lock. Were the erase done after unlocking, another thread
// could already have registered the same reused number, and its entry would be lost. A negative
// number is ignored, which lets the link's destructor run after OXA_linkClose.
void OXA_closeSocket(int fd) {
  if (fd < 0) return;
  SocketRegistry& r = registry();
  std::lock_guard guard(r.lock);
  OS_socketShutdownSend(fd);
  OS_socketShutdownBoth(fd);
  OS_socketClose(fd);
  r.open.erase(fd);
}

// Repeats partial sends until all is out. A result below `length` means failure, and the socket is
// then shut both ways so that a reader of the same connection ends as well.
int SOC_WriteBuffer(int fd, const char* data, int length) {
  int sent = 0;
  while (sent < length) {
    int n = OS_socketSend(fd, data + sent, length - sent);
    if (n <= 0) {
      OXA_reportError(OS_socketLastError(), "SOC_WriteBuffer: send failed !");
      OS_socketShutdownBoth(fd);
      break;
    }
    sent += n;
  }
  return sent;
}

int SOC_ReadBuffer(int fd, char* buffer, int size) {
  int n = OS_socketRecv(fd, buffer, size);
  // 0 is the peer's orderly end; a timeout counts as an error and gives -1 like the rest.
  if (n >= 0) return n;
  int32_t code = OS_socketLastError();
  if (code == wsa::TimedOut || code == wsa::WouldBlock)
    OXA_reportError(0, "SOC_ReadBuffer: timeout in recv() !");
  else
    OXA_reportError(code, "SOC_ReadBuffer: recv failed !");
  return -1;
}

// Failures are reported but not returned, so a caller cannot rely on the timeouts being in force.
void SOC_setSocketTimeouts(int fd, int32_t ms) {
  struct Option {
    const char* name;
    int (*set)(int, int32_t);
    int32_t (*get)(int);
  };
  for (const Option& o : {Option{"SO_RCVTIMEO", OS_socketSetRecvTimeout, OS_socketGetRecvTimeout},
                          Option{"SO_SNDTIMEO", OS_socketSetSendTimeout, OS_socketGetSendTimeout}}) {
    if (o.set(fd, ms) != 0) {
      OXA_reportError(OS_socketLastError(), "Failed to set socket option %s", o.name);
      continue;
    }
    // Read back because a setting that was accepted may still differ from the one asked for; a
    // difference is reported, not corrected.
    int32_t read = o.get(fd);
    if (read < 0)
      OXA_reportError(OS_socketLastError(), "Failed to get socket option %s", o.name);
    else if (read != ms)
      OXA_reportError(0, "Failed to set or get socket option %s!\n Values do not match!", o.name);
  }
}

// Only shuts the sockets down. Their owners still hold the numbers and close them once their
// blocked calls return; closing here would free numbers still in use.
void OXA_abortConnections() {
  SocketRegistry& r = registry();
  std::lock_guard guard(r.lock);
  r.aborted = true;
  for (int fd : r.open) OS_socketShutdownBoth(fd);
}

// Needed before connecting again after an abort: while the flag is set, new sockets are shut at
// registration and connects end as interrupted.
void OXA_clearAbort() { registry().aborted = false; }

bool OXA_aborted() { return registry().aborted; }

// ---------------------------------------------------------------- connections

OxaLink::~OxaLink() {
  // The TLS goodbye needs the socket, so it comes before the close; after an abort the socket is
  // already shut and it is left out.
  if (session && fd >= 0 && !OXA_aborted()) OS_tlsShutdown(session.get());
  session.reset();
  context.reset();
  OXA_closeSocket(fd);
}

// The caller owns the link. On each failure path null is returned and the link's destructor closes
// whatever socket was opened.
OxaLinkPtr OXA_openLink(const char* hostAndPort, const OxaLinkOptions& options) {
  auto link = std::make_unique<OxaLink>();
  if (!OXA_splitHostPort(hostAndPort, options.defaultPort, &link->host, &link->port)) {
    OXA_reportError(0, "Connection to host failed!");
    return nullptr;
  }
  link->fd = OXA_openHost(hostAndPort, options.defaultPort, options.timeoutMs, options.remoteSource);
  if (link->fd < 0) return nullptr;
  if (!options.tls) return link;
  // Set before the handshake, which would otherwise have no time limit from here. A plain link
  // returns above without timeouts, so its caller sets them, as the forwarding code does.
  SOC_setSocketTimeouts(link->fd, options.timeoutMs);
  OS_tlsClearErrors();
  link->context = OS_tlsNewClientContext(link->host.c_str(), link->port, options.securityLevel);
  if (link->context) link->session = OS_tlsNewSession(link->context.get(), link->fd);
  int error = 0;
  if (!link->session || OS_tlsConnect(link->session.get(), &error) != 1) {
    OXA_reportError(error, "TLS connection to %s failed!", link->host.c_str());
    // Dropped first so that the destructor does not send a TLS shutdown on a session whose
    // handshake did not complete.
    link->session.reset();
    return nullptr;
  }
  return link;
}

void OXA_holdToPace(OxaLink* link) {
  // At least 1, because 0 in this field means that the link is not held to any pace.
  link->pacedSince = std::max<int64_t>(CLK_tickMs(), 1);
  link->pacedBytes = 0;
  link->paceReported = false;
}

namespace {

// True (reported once) when the link's exchange has fallen behind its pace.
bool behindPace(OxaLink* link) {
  if (link->pacedSince == 0) return false;
  const int64_t elapsed = CLK_tickMs() - link->pacedSince;
  // Each byte moved, in either direction, earns one millisecond on top of the grace time: 5000
  // bytes allow 5 s more. This asks for about 1000 bytes a second, and the fixed limit ends the
  // exchange however much has moved.
  if (elapsed <= OXA_EXCHANGE_GRACE_MS + link->pacedBytes && elapsed <= OXA_EXCHANGE_LIMIT_MS) return false;
  if (!link->paceReported) {
    OXA_reportError(0, "The exchange with %s did not keep its pace: given up after %d s", link->host.c_str(),
                    static_cast<int>(elapsed / 1000));
    link->paceReported = true;
  }
  return true;
}

// The timeout message is given even during an abort; other TLS read errors are then expected and
// stay silent.
int readLink(OxaLink* link, char* buffer, int size) {
  if (!link->session) return SOC_ReadBuffer(link->fd, buffer, size);
  int error = 0;
  int n = OS_tlsRead(link->session.get(), buffer, size, &error);
  if (n < 0) {
    if (error == wsa::TimedOut)
      OXA_reportError(0, "SOC_ReadBuffer: timeout in recv() !");
    else if (!OXA_aborted())
      OXA_reportError(error, "SOC_ReadBuffer: recv failed !");
  }
  return n;
}

}  // namespace

int OXA_linkRead(void* p, char* buffer, int size) {
  auto* link = static_cast<OxaLink*>(p);
  // The pace is checked before the call, not during it; a read that blocks is ended by the
  // socket's timeout or an abort.
  if (behindPace(link)) return -1;
  const int n = readLink(link, buffer, size);
  if (n > 0) link->pacedBytes += n;
  return n;
}

int OXA_linkWrite(void* p, const char* data, int length) {
  auto* link = static_cast<OxaLink*>(p);
  // A return of 0 is short of the length, which OXA_flush takes as failure, so a link behind its
  // pace marks its writer failed.
  if (behindPace(link)) return 0;
  // Credited before sending, unlike a read, which counts only what arrived.
  link->pacedBytes += length;
  if (!link->session) return SOC_WriteBuffer(link->fd, data, length);
  int sent = 0;
  while (sent < length) {
    int error = 0;
    int n = OS_tlsWrite(link->session.get(), data + sent, length - sent, &error);
    if (n <= 0) {
      OXA_reportError(error, "SOC_WriteBuffer: send failed !");
      break;
    }
    sent += n;
  }
  return sent;
}

// Setting `fd` to -1 makes a second call, and the destructor's own close, do nothing.
void OXA_linkClose(void* p) {
  auto* link = static_cast<OxaLink*>(p);
  if (link == nullptr || link->fd < 0) return;
  if (link->session && !OXA_aborted()) OS_tlsShutdown(link->session.get());
  link->session.reset();
  OXA_closeSocket(link->fd);
  link->fd = -1;
}

// Reader and writer of one link only point to it; it has to outlive both.
void OXA_writerFor(OxaWriter* writer, OxaLink* link, int capacity) {
  OXA_initWriter(writer, link, OXA_linkWrite, OXA_linkClose, capacity);
}

void OXA_readerFor(OxaReader* reader, OxaLink* link, int capacity) {
  OXA_initReader(reader, link, OXA_linkRead, OXA_linkClose, capacity);
}

// ---------------------------------------------------------------- writer

int OXA_write(OxaWriter* w, const char* data, int length) {
  // The result is the full length even after a failure, when flushes drop the data. Errors show in
  // `failed`, which callers test.
  int done = 0;
  while (done < length) {
    // A buffer filled exactly stays unsent until the next write or flush.
    if (w->fill == w->capacity) OXA_flush(w);
    int n = std::min(length - done, w->capacity - w->fill);
    std::memcpy(w->buffer + w->fill, data + done, static_cast<size_t>(n));
    w->fill += n;
    done += n;
  }
  return length;
}

int OXA_writeText(OxaWriter* w, const std::string& text) {
  return OXA_write(w, text.data(), static_cast<int>(text.size()));
}

void OXA_flush(OxaWriter* w) {
  // An empty flush must send nothing: in chunked mode it would write a chunk of size 0, which ends
  // the body.
  if (w->fill == 0) return;
  int length = w->fill;
  // Emptied before the test for failure, since the loop in OXA_write needs the room to go on.
  w->fill = 0;
  if (w->failed) return;
  const char* start = w->buffer;
  // The flag applies to the whole buffer, so plain data written earlier has to be flushed before
  // it is set.
  if (w->flags & OXA_WRITE_CHUNKED) {
    char head[kChunkHead];
    // For 300 bytes the head is "12c\r\n", 5 bytes placed right in front of the data, and 300 + 5
    // + 2 = 307 bytes go out. Eight hex digits, CR LF and the NUL need 11 bytes, so the 16 in
    // front are enough.
    int n = std::snprintf(head, sizeof head, "%x\r\n", static_cast<unsigned>(length));
    std::memcpy(w->buffer - n, head, static_cast<size_t>(n));
    std::memcpy(w->buffer + length, "\r\n", kChunkTail);
    start -= n;
    length += n + kChunkTail;
  }
  if (w->write(w->link, start, length) < length) w->failed = true;
}

// Sends the rest and, in chunked mode, the closing chunk, then clears the mode so that the next
// answer goes out plain. After a failure the closing chunk is withheld, so the receiver does not
// take the body for whole.
void OXA_finish(OxaWriter* w) {
  OXA_flush(w);
  if ((w->flags & OXA_WRITE_CHUNKED) == 0) return;
  w->flags &= ~OXA_WRITE_CHUNKED;
  if (!w->failed && w->write(w->link, "0\r\n\r\n", 5) < 5) w->failed = true;
}

// ---------------------------------------------------------------- reader

int OXA_readLineCut(OxaReader* r, char* out, int size, bool* cut) {
  // Returns the length without CR LF, and 0 both for an empty line and at the end of input; `end`
  // together with an empty buffer tells the two apart.
  int length = 0;
  int previous = -1;
  *cut = false;
  while (refill(r) > 0) {
    const char* start = r->buffer + r->position;
    int available = r->fill - r->position;
    const char* lf = static_cast<const char*>(std::memchr(start, '\n', static_cast<size_t>(available)));
    int take = lf != nullptr ? static_cast<int>(lf - start) : available;
    // One byte is kept for the NUL. The CR needs room too: with a size of 5, "abcd" followed by CR
    // LF counts as cut.
    int room = size - 1 - length;
    int copy = std::min(take, std::max(room, 0));
    std::memcpy(out + length, start, static_cast<size_t>(copy));
    length += copy;
    // The rest of a cut line is still consumed, so the next call starts at the next line.
    if (copy < take) *cut = true;
    // Remembered across reads, since the CR may end one fill and the LF start the next.
    if (take > 0) previous = static_cast<unsigned char>(start[take - 1]);
    r->position += take;
    if (lf != nullptr) {
      ++r->position;
      // The CR before the LF, when it was kept.
      if (previous == '\r' && !*cut && length > 0) --length;
      out[length] = '\0';
      return length;
    }
  }
  out[length] = '\0';
  return length;
}

int OXA_readLine(OxaReader* r, char* out, int size) {
  bool cut = false;
  return OXA_readLineCut(r, out, size, &cut);
}

namespace {

// The codings of the Transfer-Encoding lines of one header, in order.
struct TransferCodings {
  bool seen = false;
  int chunked = 0;      // how often "chunked" was named
  bool chunkedLast = false;
  bool others = false;  // codings other than chunked ("identity" is none)

  // Called once per Transfer-Encoding line, so several lines add up as one list. "gzip, chunked"
  // leaves `others` set and chunked last, which is readable; "chunked, gzip" clears `chunkedLast`
  // and is not.
  void add(const char* value) {
    seen = true;
    for (const char* p = value; *p != '\0';) {
      while (*p == ' ' || *p == '\t' || *p == ',') ++p;
      const char* start = p;
      while (*p != '\0' && *p != ',' && *p != ';' && *p != ' ' && *p != '\t') ++p;
      const std::string coding(start, static_cast<size_t>(p - start));
      while (*p != '\0' && *p != ',') ++p;  // parameters
      if (coding.empty() || STR_equalNoCase(coding.c_str(), "identity")) continue;
      chunkedLast = STR_equalNoCase(coding.c_str(), "chunked") != 0;
      if (chunkedLast)
        ++chunked;
      else
        others = true;
    }
  }
  // Chunked is the last coding and named once (RFC 9112 6.1); no codings at all
  // frame nothing.
  bool readable() const { return !seen || (chunked == 0 && !others) || (chunked == 1 && chunkedLast); }
  uint32_t flags() const {
    if (chunked == 0) return 0;
    return OXA_CHUNKED | (others ? OXA_CODED : 0);
  }
};

}  // namespace

// Leaves the head, with its empty line, in the shared buffer and returns its length, or a code for
// a bad or cut head. `bodyStart` points at body bytes already received; they are not consumed, so
// a caller using them advances the reader's position itself, and they last only until the reader
// is refilled.
int OXA_readResponseHeader(OxaReader* r, const char** bodyStart, int* bodyBytes, int* status) {
  r->contentLength = 0;
  r->responseFlags = 0;
  r->location = nullptr;
  r->persistent = false;
  r->chunkLeft = 0;
  r->bodyDone = false;
  r->bodyMalformed = false;
  *status = 0;
  *bodyStart = nullptr;
  *bodyBytes = 0;
  char* hb = headerBuffer;
  int length = 0;
  bool awaitingStatus = false;
  bool interimSeen = false;
  bool lengthSeen = false;
  TransferCodings codings;
  std::string fieldLine;  // the last line of the head that is not folded
  for (;;) {
    // Two bytes are held back for the CR LF put behind the line. The length thus stays within the
    // buffer size and the final NUL fits the extra byte.
    int room = OXA_HEADER_BUFFER_SIZE - length - 2;
    if (room <= 0) return OXA_BAD_HEADER;
    bool cut = false;
    char* line = hb + length;
    int n = OXA_readLineCut(r, line, room + 1, &cut);
    if (cut) return OXA_BAD_HEADER;
    // A NUL ends a value here where the head passed on goes further: no head, as on
    // every other reader.
    if (std::memchr(line, '\0', static_cast<size_t>(n)) != nullptr) return OXA_BAD_HEADER;
    // A folded line or a blank before a colon is read alike by no two readers: no head either.
    const std::string_view text(line, static_cast<size_t>(n));
    if (HEAD_lineFault(text, fieldLine) != nullptr) return OXA_BAD_HEADER;
    if (length > 0 && !STR_startsWith("HTTP/", line)) {
      if (text.empty() || (text[0] != ' ' && text[0] != '\t')) fieldLine = text;
    }
    // `end` is set only by a read that brought nothing, so a real empty line, even as the last
    // bytes before the close, does not match.
    if (n == 0 && r->end && r->position >= r->fill) {
      if (length == 0 && !interimSeen) break;  // nothing came: no status
      // A header without its empty line is no answer, whatever its status line said.
      *status = 0;
      return OXA_CUT_HEADER;
    }
    if (n == 0) {
      // An interim status (1xx) is no answer: its block and its fields are passed over
      // (the portal gets the final head alone) and the next status line is awaited.
      if (awaitingStatus) {
        awaitingStatus = false;
        interimSeen = true;
        // The final head is written over the interim one from the buffer's start.
        length = 0;
        lengthSeen = false;
        codings = TransferCodings{};
        fieldLine.clear();
        r->contentLength = 0;
        r->responseFlags = 0;
        r->location = nullptr;
        continue;
      }
      std::memcpy(hb + length, "\r\n", 2);
      length += 2;
      break;
    }
    int minor = 0, code = 0;
    const char* value;
    // Only the first final status counts. A status line that does not parse leaves 0, which the
    // forwarding code treats as no answer.
    if (*status == 0 && STR_startsWith("HTTP/1.", line)) {
      if (std::sscanf(line, "HTTP/1.%d %d", &minor, &code) == 2) {
        if (SRVR_isInterim(code)) {
          awaitingStatus = true;
        } else {
          *status = code;
          // The default before any Connection field: kept open only for a 200 from HTTP/1.1 or a
          // later minor version. The tokens checked at the end may change it either way.
          r->persistent = code == 200 && minor > 0;
        }
      }
    } else if ((value = headerValue(line, "transfer-encoding:")) != nullptr) {
      codings.add(value);
    } else if ((value = headerValue(line, "content-length:")) != nullptr) {
      uint32_t contentLength = 0;
      if (!readContentLength(value, &contentLength)) return OXA_BAD_HEADER;
      // A repeated length is accepted when equal, such as 10 and 10; with 10 and 12 the body's end
      // would be ambiguous.
      if (lengthSeen && contentLength != r->contentLength) return OXA_BAD_HEADER;
      lengthSeen = true;
      r->contentLength = contentLength;
      r->responseFlags |= OXA_HAS_LENGTH;
    } else if ((value = headerValue(line, "location:")) != nullptr) {
      r->location = value;
    }
    length += n;
    // Overwrites the NUL behind the line, so code that needs the line terminated has to run before
    // this.
    std::memcpy(hb + length, "\r\n", 2);
    length += 2;
  }
  if (!codings.readable()) return OXA_BAD_HEADER;
  r->responseFlags |= codings.flags();
  hb[length] = '\0';
  // A "close" on any Connection line ends the connection, whatever stands before it.
  const std::string_view head(hb, static_cast<size_t>(length));
  if (HEAD_listsToken(head, "connection", "close"))
    r->persistent = false;
  else if (HEAD_listsToken(head, "connection", "keep-alive"))
    r->persistent = true;
  *bodyStart = r->buffer + r->position;
  *bodyBytes = r->fill - r->position;
  return length;
}

// Fills the shared buffer, replacing the head, and returns the bytes stored. 0 comes at the end
// and after broken framing alike, so callers check `bodyMalformed` afterwards. Data read ahead of
// a fault is still returned first.
int OXA_readChunkedBody(OxaReader* r) {
  char* hb = headerBuffer;
  int n = 0;
  // Without chunking this reads until the input ends; a Content-Length is not looked at.
  if ((r->responseFlags & OXA_CHUNKED) == 0) {
    while (n < OXA_HEADER_BUFFER_SIZE) {
      int got = copyBody(r, hb + n, OXA_HEADER_BUFFER_SIZE - n);
      if (got == 0) break;
      n += got;
    }
    return n;
  }
  while (n < OXA_HEADER_BUFFER_SIZE && !r->bodyDone) {
    if (r->chunkLeft == 0) {
      uint32_t size = 0;
      if (!readChunkSize(r, &size)) {
        r->bodyDone = true;
        r->bodyMalformed = true;
        break;
      }
      // Trailer lines and the closing empty line stay unread in the input here, whereas bodyRead
      // consumes them.
      if (size == 0) {
        r->bodyDone = true;
        break;
      }
      r->chunkLeft = size;
    }
    // A chunk may span calls: with a buffer of 16384 bytes, one of 20000 gives 16384 now and
    // leaves 3616 in `chunkLeft` for the next call.
    int want = static_cast<int>(std::min<uint32_t>(r->chunkLeft, static_cast<uint32_t>(OXA_HEADER_BUFFER_SIZE - n)));
    int got = copyBody(r, hb + n, want);
    if (got == 0) {
      // The input ended inside a chunk.
      r->bodyDone = true;
      r->bodyMalformed = true;
      break;
    }
    n += got;
    r->chunkLeft -= static_cast<uint32_t>(got);
    // The data of a chunk ends with CR LF.
    if (r->chunkLeft == 0 && !readLineEnd(r)) {
      r->bodyDone = true;
      r->bodyMalformed = true;
      break;
    }
  }
  return n;
}

int OXA_readSome(OxaReader* r, char* out, int size) {
  // Buffered bytes are returned alone, without a read to top them up, so a short count is normal
  // and does not mean the end.
  if (r->position < r->fill) {
    int n = std::min(size, r->fill - r->position);
    std::memcpy(out, r->buffer + r->position, static_cast<size_t>(n));
    r->position += n;
    return n;
  }
  if (r->end) return r->failed ? -1 : 0;
  // With nothing buffered the data goes straight into the caller's memory, past the reader's own
  // buffer.
  int n = r->read(r->link, out, size);
  if (n <= 0) {
    r->end = true;
    r->failed = n < 0;
  }
  return n;
}

int OXA_buffered(const OxaReader* r) { return r->fill - r->position; }

namespace {

// Bounds the trailer: after 64 lines the body counts as ended even if no empty line has come.
constexpr int kTrailerLines = 64;

// The read callback of the reader made by OXA_openBody. It takes no more than the body's remaining
// bytes from the outer reader, so whatever follows a counted or chunked body stays there.
int bodyRead(void* link, char* buffer, int size) {
  auto* b = static_cast<OxaBodySource*>(link);
  if (b->ended) return 0;
  if (b->malformed) return -1;
  OxaReader* r = b->outer;
  if (b->chunked) {
    if (b->left == 0) {
      uint32_t chunk = 0;
      if (!readChunkSize(r, &chunk)) {
        b->malformed = true;
        return -1;
      }
      if (chunk == 0) {
        // The trailer up to its empty line.
        char line[256];
        int lines = 0;
        while (OXA_readLine(r, line, sizeof line) > 0 && ++lines < kTrailerLines) {
        }
        b->ended = true;
        return 0;
      }
      b->left = chunk;
    }
    const int n = copyBody(r, buffer, static_cast<int>(std::min<uint64_t>(b->left, static_cast<uint64_t>(size))));
    if (n == 0) {
      b->malformed = true;
      return -1;
    }
    b->left -= static_cast<uint64_t>(n);
    // The data already copied is still delivered; the missing line end shows as -1 on the next
    // call.
    if (b->left == 0 && !readLineEnd(r)) b->malformed = true;
    return n;
  }
  if (b->counted && b->left == 0) {
    b->ended = true;
    return 0;
  }
  const int want = b->counted ? static_cast<int>(std::min<uint64_t>(b->left, static_cast<uint64_t>(size))) : size;
  const int n = OXA_readSome(r, buffer, want);
  if (n <= 0) {
    // A counted body that broke off is no whole body; one without length ends here.
    if (b->counted || n < 0) b->malformed = true;
    b->ended = !b->malformed;
    return n;
  }
  if (b->counted) {
    b->left -= static_cast<uint64_t>(n);
    // Set with the last byte, so a fully read counted body is known to be finished without another
    // read.
    b->ended = b->left == 0;
  }
  return n;
}

}  // namespace

void OXA_openBody(OxaReader* body, OxaBodySource* source, OxaReader* outer) {
  *source = OxaBodySource{};
  source->outer = outer;
  source->chunked = (outer->responseFlags & OXA_CHUNKED) != 0;
  // Chunking wins when the head carries both, so the length is then ignored.
  source->counted = !source->chunked && (outer->responseFlags & OXA_HAS_LENGTH) != 0;
  source->left = source->counted ? outer->contentLength : 0;
  source->ended = source->counted && source->left == 0;
  // The body reader keeps pointers to `source` and, through it, to `outer`; both must outlive it.
  // It has no close callback, since the connection belongs to the outer reader.
  OXA_initReader(body, source, bodyRead, nullptr, OXA_READER_SIZE);
}

// True when the outer reader stands right behind the body. The verdict comes from the source's
// flags, not from how much the caller read; a body that only the close ends is not drained here.
bool OXA_finishBody(OxaReader* body, OxaBodySource* source) {
  body->position = body->fill;
  // Only what has come: a peer that said more than it sent is not waited for.
  char scratch[OXA_READER_SIZE];
  while (!source->ended && !source->malformed && OXA_buffered(source->outer) > 0 &&
         (source->counted || source->chunked))
    if (bodyRead(source, scratch, sizeof scratch) <= 0) break;
  return source->ended && !source->malformed;
}

// ---------------------------------------------------------------- framing

void OXA_sendFramed(OxaWriter* portal, const char* data, int length) {
  // The number counts the data alone, not its own line: 300 bytes go out behind "300\n". Nothing
  // is flushed here.
  OXA_writeText(portal, std::to_string(length) + "\n");
  OXA_write(portal, data, length);
}

void OXA_sendFramedResponse(OxaWriter* portal, int headerLength, const char* body, int bodyLength) {
  // One frame covers both parts: a head of 120 bytes and a body of 380 are announced as 500. The
  // head is taken from the shared buffer, so no other head or chunked body may be read before this
  // call.
  OXA_writeText(portal, std::to_string(headerLength + bodyLength) + "\n");
  OXA_write(portal, headerBuffer, headerLength);
  if (bodyLength > 0) OXA_write(portal, body, bodyLength);
}
