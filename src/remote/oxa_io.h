#pragma once
// The tunnel agent's own HTTP layer: sockets with their options, a connection that
// is plain or TLS, a buffered writer that can switch to chunked encoding, a buffered
// reader with its line, response-header and body readers, and the length framing
// towards the portal.
//
// Writer and reader reach their connection through function pointers, so that a
// test or a fuzz target can put any byte source behind them.
//
// Tunnel-agent thread; the shared header buffer is a single instance of that thread.
// The window thread only aborts: OXA_abortConnections shuts down every socket the
// agent has open and makes connects in progress give up.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/os_socket.h"
#include "platform/os_tls.h"

constexpr int OXA_HEADER_BUFFER_SIZE = 16384;
constexpr int OXA_WRITER_SIZE = 3072;
constexpr int OXA_READER_SIZE = 2047;
constexpr int OXA_TID_READER_SIZE = 16383;
// Writer flags.
constexpr uint32_t OXA_WRITE_CHUNKED = 0x2;
// Reader response flags.
constexpr uint32_t OXA_HAS_LENGTH = 0x1;
constexpr uint32_t OXA_CHUNKED = 0x2;
// Chunked, with other transfer codings applied before it ("gzip, chunked").
constexpr uint32_t OXA_CODED = 0x4;
// A header that does not fit the header buffer, or whose values cannot be read
// (a Transfer-Encoding whose last coding is not a single chunked among them).
constexpr int OXA_BAD_HEADER = -1;
// The input ended (closed or timed out) inside the header, before its empty line.
constexpr int OXA_CUT_HEADER = -2;

// Bytes read (> 0), 0 when the peer closed, < 0 on failure.
using OxaReadFn = int (*)(void* link, char* buffer, int size);
// Bytes written (fewer than asked on failure).
using OxaWriteFn = int (*)(void* link, const char* data, int length);
using OxaCloseFn = void (*)(void* link);

struct OxaWriter {
  void* link = nullptr;
  OxaWriteFn write = nullptr;
  OxaCloseFn close = nullptr;
  std::vector<char> storage;
  char* buffer = nullptr;
  int capacity = 0;
  int fill = 0;
  uint32_t flags = 0;
  // A write function wrote less than asked; further flushes send nothing.
  bool failed = false;
};

struct OxaReader {
  void* link = nullptr;
  OxaReadFn read = nullptr;
  OxaCloseFn close = nullptr;
  std::vector<char> storage;
  char* buffer = nullptr;
  int capacity = 0;
  int position = 0;
  int fill = 0;
  bool end = false;
  // A read failed (time-out, reset), as opposed to the peer's orderly close.
  bool failed = false;
  bool persistent = false;
  uint32_t responseFlags = 0;
  uint32_t contentLength = 0;
  // Value of the Location header inside the header buffer, or null.
  const char* location = nullptr;
  uint32_t chunkLeft = 0;
  // The chunked body ended (zero chunk) or cannot be read on (bad chunk size).
  bool bodyDone = false;
  bool bodyMalformed = false;
};

void OXA_initWriter(OxaWriter* writer, void* link, OxaWriteFn write, OxaCloseFn close, int capacity);
void OXA_initReader(OxaReader* reader, void* link, OxaReadFn read, OxaCloseFn close, int capacity);

// The shared header buffer (OXA_HEADER_BUFFER_SIZE bytes).
char* OXA_headerBuffer();

// ---------------------------------------------------------------- sockets

// IPv4 stream socket with SO_LINGER (1 s) and SO_KEEPALIVE, connected to the
// address; with `remoteSource` an address of this machine (loopback, 0.0.0.0, its
// own interfaces) is reached from 127.0.0.2, so that its servers count the agent
// as a remote client. The connect gives up after
// `timeoutMs` or when the agent is aborted. -1 on failure (reported).
int SOC_OpenSocketIp(const OsSockAddr& address, int32_t timeoutMs, bool remoteSource = false);
// "host[:port]" (port 0 or absent: `defaultPort`): resolved (IPv4) and connected.
int OXA_openHost(const char* hostAndPort, uint16_t defaultPort = 80, int32_t timeoutMs = 30000,
                 bool remoteSource = false);
// Shuts down sending, then receiving, and closes.
void OXA_closeSocket(int fd);
// Bytes sent; a failure is reported with the Winsock code and the socket shut down.
int SOC_WriteBuffer(int fd, const char* data, int length);
// Bytes received, 0 when the peer closed, negative on failure (reported).
int SOC_ReadBuffer(int fd, char* buffer, int size);
// SO_RCVTIMEO and SO_SNDTIMEO to `ms`, read back and compared; failures reported.
void SOC_setSocketTimeouts(int fd, int32_t ms);

// Splits "host[:port]"; false for a host of 128 characters or more or a bad port.
bool OXA_splitHostPort(const char* hostAndPort, uint16_t defaultPort, std::string* host, uint16_t* port);

// Shuts down every socket of the agent and makes connects give up, until cleared.
void OXA_abortConnections();
void OXA_clearAbort();
bool OXA_aborted();

// ---------------------------------------------------------------- connections

// An exchange with a target has this long, plus one millisecond for each byte it moved
// (a pace of a thousand bytes a second), and never more than OXA_EXCHANGE_LIMIT_MS:
// a target that trickles its answer would otherwise hold the tunnel, and every portal
// user behind it, for as long as it likes. Past that its reads and writes fail.
constexpr int64_t OXA_EXCHANGE_GRACE_MS = 30000;
constexpr int64_t OXA_EXCHANGE_LIMIT_MS = 30 * 60 * 1000;

// A connection of the agent, plain or TLS.
struct OxaLink {
  int fd = -1;
  TlsContextPtr context;
  TlsSessionPtr session;
  std::string host;
  uint16_t port = 0;
  // An exchange held to a pace (a target's): it began at this tick (0: not held), and
  // the bytes moved since. See OXA_EXCHANGE_GRACE_MS.
  int64_t pacedSince = 0;
  int64_t pacedBytes = 0;
  bool paceReported = false;
  ~OxaLink();
};
using OxaLinkPtr = std::unique_ptr<OxaLink>;

struct OxaLinkOptions {
  uint16_t defaultPort = 80;
  bool tls = false;
  // Connect and handshake time-out; also set as the socket's time-outs.
  int32_t timeoutMs = 30000;
  bool remoteSource = false;
  // OpenSSL security level of a TLS connection.
  int32_t securityLevel = 2;
};
// Opens "host[:port]"; with `tls` the server's certificate is checked as the trust
// file says for host:port (a refused check is a failed connect, never plain). Null
// on failure (reported).
OxaLinkPtr OXA_openLink(const char* hostAndPort, const OxaLinkOptions& options);
// Holds the link's exchange to the pace from now on.
void OXA_holdToPace(OxaLink* link);
// Read, write and close functions over an OxaLink.
int OXA_linkRead(void* link, char* buffer, int size);
int OXA_linkWrite(void* link, const char* data, int length);
void OXA_linkClose(void* link);
void OXA_writerFor(OxaWriter* writer, OxaLink* link, int capacity = OXA_WRITER_SIZE);
void OXA_readerFor(OxaReader* reader, OxaLink* link, int capacity = OXA_READER_SIZE);

// ---------------------------------------------------------------- writer

// Appends, flushing whenever the buffer is full; answers `length`.
int OXA_write(OxaWriter* writer, const char* data, int length);
int OXA_writeText(OxaWriter* writer, const std::string& text);
// Sends the buffered bytes (in chunked mode as one chunk "%x\r\n" ... "\r\n").
void OXA_flush(OxaWriter* writer);
// Sends what is left; in chunked mode then "0\r\n\r\n" and back to plain mode.
void OXA_finish(OxaWriter* writer);

// ---------------------------------------------------------------- reader

// One line up to LF (a CR before it dropped), at most size - 1 characters kept
// (the rest consumed); 0 for an empty line or at the end of input (end flag set).
int OXA_readLine(OxaReader* reader, char* buffer, int size);
// The same; `*cut` tells whether characters were dropped.
int OXA_readLineCut(OxaReader* reader, char* buffer, int size, bool* cut);
// Reads a response header into the header buffer: its length, OXA_BAD_HEADER when
// it does not fit or its framing cannot be read, OXA_CUT_HEADER (status 0) when the
// input ended inside it. The bytes received behind the header are reported as body
// start and count; length and status 0 when nothing came.
int OXA_readResponseHeader(OxaReader* reader, const char** bodyStart, int* bodyBytes, int* status);
// Body bytes into the header buffer (at most OXA_HEADER_BUFFER_SIZE per call),
// following the chunk sizes in chunked mode; 0 when the body ended.
int OXA_readChunkedBody(OxaReader* reader);
// Up to `size` body bytes, first those buffered, else one read: > 0, 0 at the end,
// < 0 on failure.
int OXA_readSome(OxaReader* reader, char* buffer, int size);

// The body of the response whose header `outer` has just read, as the byte source of
// a reader of its own: its reads end where the body ends (its Content-Length, its
// last chunk, else the end of the connection), so that a reply cut short is no wait
// for bytes the peer will not send, and nothing behind it is taken for its part.
struct OxaBodySource {
  OxaReader* outer = nullptr;
  uint64_t left = 0;  // bytes of the counted body, or of the current chunk, still to come
  bool counted = false;
  bool chunked = false;
  bool ended = false;      // read to its end
  bool malformed = false;  // cut, or a chunk framing that cannot be read
};
void OXA_openBody(OxaReader* body, OxaBodySource* source, OxaReader* outer);
// Passes over what is left of the body as far as it has come already: true when it
// was read to its end, whole (the connection may carry the next reply).
bool OXA_finishBody(OxaReader* body, OxaBodySource* source);
// Bytes buffered but not read yet.
int OXA_buffered(const OxaReader* reader);

// ---------------------------------------------------------------- framing

// "%d\n" with the length, then the data.
void OXA_sendFramed(OxaWriter* portal, const char* data, int length);
// "%d\n" with header length + body length, the header (from the header buffer)
// and the body.
void OXA_sendFramedResponse(OxaWriter* portal, int headerLength, const char* body, int bodyLength);
