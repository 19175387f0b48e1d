#pragma once
// The response side of the keep-alive client: reading a response head from a
// connection slot, finding the status line and the end of the head, taking the
// headers, decoding chunked bodies in place, and the wildcard matcher of header
// values. The request engine uses the chunk decoder and the matcher too.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "net/http_types.h"
#include "net/sock.h"

// One line of chunk framing, read a byte at a time by every chunk reader (the
// decoder below and the tunnel's): a size line, or the line end behind a chunk's data.
// A size line holds hex digits (leading zeros count for nothing), then only blanks or
// tabs, then a ';' and an extension or the line end; a line ends with CR LF or a bare LF.
struct ChunkLine {
  uint32_t size;   // the size read so far
  int32_t state;   // where in the line the next byte stands
  int32_t bytes;   // bytes of the line so far
};
enum class ChunkLineStep : int32_t {
  More,       // the line goes on
  Done,       // the line has ended
  Malformed,  // a byte no such line may hold there
  TooLarge,   // a size above INT32_MAX
  TooLong,    // a line longer than SRVR_CHUNK_LINE_MAX bytes
};
ChunkLineStep SRVR_chunkSizeByte(ChunkLine* line, char c);
ChunkLineStep SRVR_chunkDataEndByte(ChunkLine* line, char c);

// Chunked-body decoder. A size line split between two inputs is carried over
// (digits and state), so the size is read whole. A size above INT32_MAX, a size line
// longer than SRVR_CHUNK_LINE_MAX bytes, a malformed size line or a chunk not followed
// by its line end fails the body (`failed`, logged once).
struct ChunkDecoder {
  int32_t inputLength;    // bytes in the buffer being decoded
  int32_t position;       // next input byte
  int32_t remaining;      // data bytes left in the current chunk
  int32_t lastChunkSeen;  // 1 after the chunk of size 0
  int32_t dataEndOpen;    // 1 while the line end behind a chunk's data is being read
  ChunkLine line;         // the framing line being read
  int32_t failed;         // 1 after framing no body can have
  // After the last chunk: 0 at a trailer line's start, 1 inside one; trailerDone
  // once the empty line that ends the message has been read.
  int32_t trailerState;
  int32_t trailerDone;
};

constexpr int SRVR_CHUNK_LINE_MAX = 4096;
constexpr int SRVR_LOCATION_SIZE = 256;
constexpr int SRVR_SLOT_BUFFER_SIZE = 2800000;

// One connection of the keep-alive client (its table comes with that client).
struct HttpConnSlot {
  int32_t inUse;
  SocketHandle socket;
  int32_t chunked;
  int32_t hasLength;
  int32_t contentLength;
  int32_t unframed;  // the reply has neither: its body ends with the connection alone
  int32_t keepAliveAllowed;
  int32_t keepAliveTimeout;  // seconds
  ChunkDecoder decoder;
  HttpReplyInfo* info;  // null: lastReplyInfo
  std::vector<char> receiveBuffer;  // SRVR_SLOT_BUFFER_SIZE bytes, made on first use
  char location[SRVR_LOCATION_SIZE];
  // Kept by the keep-alive client.
  uint16_t port;
  uint32_t ipv4;  // network order, 0 for IPv6
  uint8_t ipv6[16];
  int64_t connectTick;
  int64_t lastUseTick;
  int32_t sendFill;      // bytes queued in the shared send buffer
  int32_t bodyReceived;  // body bytes of the current response read so far
  int32_t failed;        // the current response broke off before its end
  int32_t peerClosed;    // a receive found the end of the peer's stream
  int32_t receiveWaitMs;  // the slot's own receive wait; 0: the program-wide one
};

// The end of a head in the buffer: just behind its first empty line (a line ends with
// LF or CR LF; a bare CR ends none); -1 while the head is not complete.
int SRVR_headEnd(const char* buffer, int length);
// False, logged, for a head that no reader can take alike: one holding a NUL byte, a
// folded line, a blank before a field's colon or a bare CR (HEAD_faultyLine), or a body
// coding none undoes (SRVR_headUnreadCoding).
bool SRVR_headReadable(std::string_view head);
// The first packing a Content-Encoding or Transfer-Encoding field of the head lists that
// no reader here undoes (deflate, br, zstd, compress, x-compress), or empty: such a body
// is no reply, its packed bytes are never taken for it.
std::string SRVR_headUnreadCoding(std::string_view head);
// Logs the bytes a reply brought behind its counted body: no request asked for them, so
// its connection is not kept.
void SRVR_logBytesPastBody(int32_t length, int bytes);

// The value of the first header `name` (with its ':', case ignored) of the head, a
// whole field name at a line's start, after leading spaces; null when absent.
const char* SRVR_findHeader(const char* head, const char* name);
// A Content-Length value (decimal digits to the line end): 0 .. INT32_MAX, or -1
// for anything else (a sign, other characters, a length the engines cannot hold).
int32_t SRVR_contentLengthValue(const char* value);
// The Content-Length of a head, read from all its Content-Length fields: their one
// value, -1 when one of them is no length or two name different lengths, -2 without
// any. `text` (when given) takes their values joined by ", ", for messages.
constexpr int32_t SRVR_NO_LENGTH = -2;
int32_t SRVR_headContentLength(std::string_view head, std::string* text);
// 1 when a Transfer-Encoding field of the head (any of its lines) names chunked
// ("*chunked*", SRVR_matchHeaderValue), else 0.
int SRVR_headChunked(std::string_view head);
// 1 when a Content-Encoding field of the head (any of its lines), or with `transferToo`
// a Transfer-Encoding field, lists gzip or its old name x-gzip, however the value is
// spaced or cased, else 0. The library undoes a transfer coding itself.
int SRVR_headGzip(std::string_view head, bool transferToo);

// The headers that depend on the status: refresh, accept-ranges and the byte range
// of data replies (200 and 206; with `engine` also 204 and 4000), the location of
// redirects, the login challenges of 401 and 407, retry-after of 503. A location is
// kept (cut at its line end) in the 256-byte buffer, or left out when longer.
void SRVR_takeStatusHeaders(HttpReplyInfo* info, const char* head, int status, bool engine, char* location);
// Bytes read into the buffer (head plus any body bytes with it); 0 when the slot is
// not in use or size < 2. A null buffer uses the slot's receive buffer.
int SRVR_readResponseHead(HttpConnSlot* slot, char* buffer, int size, char** bodyStart, int* bodyBytes,
                          int* status);
// The same with the bytes taken from `receive` in place of the slot's socket.
int SRVR_readResponseHeadFrom(HttpConnSlot* slot, char* buffer, int size, char** bodyStart, int* bodyBytes,
                              int* status, const SockReceive& receive);
// major * 100 + minor of a status line, wrapping as 32-bit numbers do whatever a
// server writes there.
int32_t SRVR_versionNumber(int major, int minor);
// An interim answer (1xx but 101 Switching Protocols): its head is passed over and the
// reply's own head follows it.
bool SRVR_isInterim(int status);
// 1 when the head in the buffer is complete (bodyStart set), else 0. For an interim head
// 0, with bodyStart set at the next head when its first byte has come.
int SRVR_parseStatusLine(char* buffer, int length, char** bodyStart, int* status);
// 1 when the slot is not in use or has no socket, or its chunked reply has ended:
// its trailer read to its end, which the connection's end or silence after the last
// chunk stands in for (see SRVR_recv).
int SRVR_isResponseDone(const HttpConnSlot* slot);
// Data bytes now at the start of the buffer (decoded in place); once the decoder
// has failed, 0 and nothing more is taken.
int SRVR_dechunk(ChunkDecoder* decoder, char* buffer, int length);
int SRVR_dechunkStart(ChunkDecoder* decoder, char* buffer, int length);
// 0 when the value matches the pattern ('-' any one character, '*' any run; case
// ignored; the value ends at its terminator or a '"'), else non-zero.
int SRVR_matchHeaderValue(const char* value, const char* pattern);
