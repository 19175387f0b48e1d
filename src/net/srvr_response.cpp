/*
 * Reads the head of an HTTP reply, decides how its body is framed and records the findings in the
 * connection slot and the reply info. SRVR_readResponseHeadFrom gathers bytes until
 * SRVR_parseStatusLine reports a whole final head, has SRVR_headReadable check it, and only then
 * looks at fields. Body bytes that came along are dechunked in place, and the slot's decoder keeps
 * its state so that SRVR_dechunk can go on with later receives. The version travels from the
 * status line parser to the head reader through the shared lastReplyInfo. A reply that cannot be
 * framed ends with status 0 and the slot marked failed.
 */
#include "net/srvr_response.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/http_head.h"
#include "core/log.h"
#include "platform/os_socket.h"
#include "core/str.h"
#include "core/trace.h"
#include "net/net_hooks.h"
#include "net/srvr_auth.h"

namespace {

// The decoder counts a chunk's remaining bytes in an int32_t, so no larger size can be taken.
constexpr uint32_t kMaxChunkSize = INT32_MAX;
constexpr int kMaxEmptyReads = 3;

// The -1 for any other character also tells SRVR_chunkSizeByte that the digits have ended.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A closing quote ends a value just as the NUL does, so quoted parameters can be matched in place.
bool valueEnded(const char* v) { return *v == '\0' || *v == '"'; }

bool sameChar(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

// Answers 0 for a match, as strcmp does. In the pattern '*' stands for any run of characters, '-'
// for exactly one, and letters match in either case. "gzip, chunked" matches "*chunked*": the
// first star tries each position until "chunked" fits, and the last star accepts the rest.
int match(const char* v, const char* p) {
  for (;;) {
    if (*p == '*') {
      while (*p == '*') ++p;
      if (*p == '\0') return 0;
      // The recursive call is made only where the next pattern character fits. The loop stops at
      // the value's end, so a character after '*' must really be present.
      for (const char* s = v; !valueEnded(s); ++s)
        if ((*p == '-' || sameChar(*s, *p)) && match(s, p) == 0) return 0;
      return 1;
    }
    if (*p == '\0') return valueEnded(v) ? 0 : 1;
    if (valueEnded(v)) return 1;
    if (*p != '-' && !sameChar(*v, *p)) return 1;
    ++v;
    ++p;
  }
}

// "HTTP/%d.%d %d" at the start of the buffer.
bool readStatusLine(const char* b, int length, int* major, int* minor, int* status) {
  if (length < 5 || std::strncmp(b, "HTTP/", 5) != 0) return false;
  // The receive buffer may hold much more than this line, so sscanf gets its own terminated copy
  // of at most 40 bytes.
  std::string line(b + 5, static_cast<size_t>(std::min(length - 5, 40)));
  return std::sscanf(line.c_str(), "%d.%d %d", major, minor, status) == 3;
}

// The text of a header value up to its line end, blanks behind it left out: they are
// no part of the value (a Location "a.htm " names "a.htm").
std::string lineValue(const char* value) {
  if (value == nullptr) return std::string();
  size_t n = std::strcspn(value, "\r\n");
  while (n > 0 && (value[n - 1] == ' ' || value[n - 1] == '\t')) --n;
  return std::string(value, n);
}

// Copies a value (cut at its line end) into the location buffer when it fits.
const char* keepLocation(const char* value, char* buffer) {
  std::string text = lineValue(value);
  // A location that is too long is given up rather than cut, since a shortened one would name
  // another page.
  if (text.size() >= SRVR_LOCATION_SIZE) return nullptr;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

std::string slotHost(const HttpConnSlot& s) {
  uint8_t address[16] = {};
  std::string host;
  // An `ipv4` of 0 marks a slot connected over IPv6.
  if (s.ipv4 != 0) {
    std::memcpy(address, &s.ipv4, 4);
    host = OS_formatAddress(4, address);
  } else {
    host = "[" + OS_formatAddress(6, s.ipv6) + "]";
  }
  return host + ":" + std::to_string(s.port);
}

void logChunkSize(uint32_t size) {
  if (!TRACE_on(trace::HttpTrace)) return;
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", size);
  LOG_print(0, " chunksize: H'%s,", hex);
  LOG_print(0, " %u bytes\n", size);
}

}  // namespace

const char* SRVR_findHeader(const char* head, const char* name) { return HEAD_fieldValue(head, name); }

// Gives the index just behind the empty line, or -1 while it has not arrived. Bare line feeds are
// accepted too. In "A\r\n\r\nB" the first '\n' is at 2 and the empty line's at 4, so the answer is
// 5, where B stands.
int SRVR_headEnd(const char* b, int length) {
  for (int i = 0; i < length; ++i) {
    if (b[i] != '\n') continue;
    if (i + 1 < length && b[i + 1] == '\n') return i + 2;
    if (i + 2 < length && b[i + 1] == '\r' && b[i + 2] == '\n') return i + 3;
  }
  return -1;
}

// Names the first packing found, or gives an empty text. Gzip is not in the list because
// SRVR_headGzip reports it to the reader, which can inflate it.
std::string SRVR_headUnreadCoding(std::string_view head) {
  // Only the packings: a made-up name some embedded server writes ("none", "utf-8")
  // labels a body sent as it is.
  for (const char* field : {"content-encoding", "transfer-encoding"})
    for (const char* packing : {"deflate", "br", "zstd", "compress", "x-compress"})
      if (HEAD_listsToken(head, field, packing)) return packing;
  return std::string();
}

bool SRVR_headReadable(std::string_view head) {
  if (const std::string coding = SRVR_headUnreadCoding(head); !coding.empty()) {
    LOG_print(1, "Reply body in a coding not read: %s\n", LOG_excerpt(coding).c_str());
    return false;
  }
  const char* why = nullptr;
  if (const size_t at = HEAD_faultyLine(head, &why); at != std::string_view::npos) {
    // When the faulty line has no line end, the count becomes huge and substr takes the rest of
    // the head.
    const std::string_view line = head.substr(at, head.find_first_of("\r\n", at) - at);
    LOG_print(1, "Reply head with %s: %s\n", why, LOG_excerpt(line.data(), line.size()).c_str());
    return false;
  }
  // Later lookups read the head as a C string, so fields behind a NUL would go unnoticed.
  if (head.find('\0') == std::string_view::npos) return true;
  const std::string_view first = head.substr(0, head.find_first_of("\r\n"));
  LOG_print(1, "Reply head with a NUL byte: %s\n", LOG_excerpt(first.data(), first.size()).c_str());
  return false;
}

void SRVR_logBytesPastBody(int32_t length, int bytes) {
  LOG_print(1, "%d bytes behind a reply body of Content-Length %d: the connection is not kept\n", bytes, length);
}

// Takes digits with blanks around them up to the line end; anything else gives -1, such as "-5",
// "12 34" or "12,12".
int32_t SRVR_contentLengthValue(const char* value) {
  if (value == nullptr) return -1;
  while (*value == ' ' || *value == '\t') ++value;
  int64_t n = 0;
  const char* p = value;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    // Tested after every digit, so `n` cannot overflow however long the number is: "2147483648" is
    // refused at its last digit.
    if (n > INT32_MAX) return -1;
  }
  if (p == value) return -1;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '\0' && *p != '\r' && *p != '\n') return -1;
  return static_cast<int32_t>(n);
}

// Repeated fields are accepted when they agree: 10 and 10 give 10, 10 and 12 give -1. `text`
// collects all values for the log. SRVR_NO_LENGTH has to differ from -1, or a malformed length
// would pass for none.
int32_t SRVR_headContentLength(std::string_view head, std::string* text) {
  int32_t length = SRVR_NO_LENGTH;
  if (text != nullptr) text->clear();
  for (auto f = HEAD_findField(head, "content-length"); f; f = HEAD_findField(head, "content-length", f->end)) {
    const std::string value(HEAD_fieldText(head, *f));
    if (text != nullptr) *text += (text->empty() ? "" : ", ") + value;
    const int32_t n = SRVR_contentLengthValue(value.c_str());
    if (length == SRVR_NO_LENGTH)
      length = n;
    else if (n != length)
      length = -1;  // two lengths leave the body's end to a guess
  }
  return length;
}

int SRVR_headChunked(std::string_view head) {
  for (auto f = HEAD_findField(head, "transfer-encoding"); f; f = HEAD_findField(head, "transfer-encoding", f->end))
    if (SRVR_matchHeaderValue(std::string(HEAD_fieldText(head, *f)).c_str(), "*chunked*") == 0) return 1;
  return 0;
}

int SRVR_headGzip(std::string_view head, bool transferToo) {
  // Packed as its content, or for the transfer ("Transfer-Encoding: gzip, chunked"): the
  // chunks are read first, then the same inflating.
  for (const char* field : {"content-encoding", "transfer-encoding"}) {
    if (HEAD_listsToken(head, field, "gzip") || HEAD_listsToken(head, field, "x-gzip")) return 1;
    // Without `transferToo` only Content-Encoding is looked at.
    if (!transferToo) break;
  }
  return 0;
}

int SRVR_matchHeaderValue(const char* value, const char* pattern) {
  // A missing header counts as no match, so callers can pass a lookup result on directly.
  if (value == nullptr || pattern == nullptr) return 1;
  return match(value, pattern);
}

namespace {

// States of a size line.
enum : int32_t { kSizeStart, kSizeDigits, kSizeBlanks, kSizeExtension, kLineCr };

// The body cannot be framed: nothing more of it is taken.
void failChunk(ChunkDecoder* d, const char* why) {
  d->failed = 1;
  // Marking the input as used up ends the caller's loop, and `failed` makes later SRVR_dechunk
  // calls return 0.
  d->position = d->inputLength;
  LOG_error(0, "Chunked reply body: %s\n", why);
}

}  // namespace

// Takes the size line one byte at a time, so it may be split anywhere between two receives. For
// "1A;x\r\n" the size goes from 1 to 1 * 16 + 10 = 26, ";x" is passed over as an extension, and
// '\n' answers Done.
ChunkLineStep SRVR_chunkSizeByte(ChunkLine* line, char c) {
  // Every byte counts, including leading zeros and extensions, so a line that never ends is given
  // up.
  if (++line->bytes > SRVR_CHUNK_LINE_MAX) return ChunkLineStep::TooLong;
  const int digit = hexDigit(c);
  switch (line->state) {
    case kSizeStart:
      // A size needs at least one digit; an empty line here is no size of 0, which would end the
      // body early.
      if (digit < 0) return ChunkLineStep::Malformed;
      line->size = static_cast<uint32_t>(digit);
      line->state = kSizeDigits;
      return ChunkLineStep::More;
    case kSizeDigits:
      // The limit is tested before multiplying. 0x7FFFFFF followed by F is just allowed and gives
      // 0x7FFFFFFF, while 0x8000000 followed by any digit is refused.
      if (digit >= 0) {
        // Leading zeros keep the value at 0 and so count for nothing.
        if (line->size > (kMaxChunkSize - static_cast<uint32_t>(digit)) / 16) return ChunkLineStep::TooLarge;
        line->size = line->size * 16 + static_cast<uint32_t>(digit);
        return ChunkLineStep::More;
      }
      // The first byte after the digits follows the same rules as one after blanks.
      [[fallthrough]];
    case kSizeBlanks:
      // "0 5", "0x5": a size followed by more than blanks is not the size.
      if (c == ' ' || c == '\t') {
        line->state = kSizeBlanks;
      } else if (c == ';') {
        line->state = kSizeExtension;
      } else if (c == '\r') {
        line->state = kLineCr;
      } else {
        return c == '\n' ? ChunkLineStep::Done : ChunkLineStep::Malformed;
      }
      return ChunkLineStep::More;
    case kSizeExtension:
      if (c == '\n') return ChunkLineStep::Done;
      if (c == '\r') line->state = kLineCr;
      return ChunkLineStep::More;
    // After '\r' only '\n' may come.
    default:
      return c == '\n' ? ChunkLineStep::Done : ChunkLineStep::Malformed;
  }
}

ChunkLineStep SRVR_chunkDataEndByte(ChunkLine* line, char c) {
  ++line->bytes;
  if (c == '\n') return ChunkLineStep::Done;
  // `state` only remembers here that one '\r' was seen, so "\r\n" and a bare '\n' pass but a
  // second '\r' does not.
  if (c != '\r' || line->state == kLineCr) return ChunkLineStep::Malformed;
  line->state = kLineCr;
  return ChunkLineStep::More;
}

// Decodes in place: the data moves to the front of the buffer and its length is returned.
// "4\r\ndata\r\n0\r\n\r\n" returns 4 with "data" in front. All progress is kept in the decoder, so
// the input may break off at any byte and the next call goes on from there.
int SRVR_dechunk(ChunkDecoder* d, char* buffer, int length) {
  if (d == nullptr || buffer == nullptr || length <= 0 || d->failed != 0) return 0;
  d->inputLength = length;
  d->position = 0;
  int out = 0;
  // The loop also ends at `trailerDone`, and `position` then shows where bytes behind the body
  // begin.
  while (d->position < d->inputLength && d->trailerDone == 0) {
    if (d->lastChunkSeen != 0) {
      // Trailer lines up to the empty line: nothing of them is data.
      char c = buffer[d->position++];
      if (c == '\n') {
        // `trailerState` is 0 while the current line is empty, so a '\n' met then is the line that
        // ends the body.
        if (d->trailerState == 0) d->trailerDone = 1;
        d->trailerState = 0;
      } else if (c != '\r') {
        d->trailerState = 1;
      }
      continue;
    }
    if (d->remaining > 0) {
      // A chunk can reach beyond this input; `remaining` carries the rest into the next call.
      int n = std::min(d->remaining, d->inputLength - d->position);
      // memmove, because source and target overlap. `out` never passes `position`, so no unread
      // input is overwritten.
      std::memmove(buffer + out, buffer + d->position, static_cast<size_t>(n));
      out += n;
      d->position += n;
      d->remaining -= n;
      if (d->remaining == 0) {
        // The line end behind the data must be consumed before a size is read, or its '\r' would
        // be taken for a malformed size.
        d->dataEndOpen = 1;
        d->line = ChunkLine{};
      }
      continue;
    }
    const char c = buffer[d->position++];
    if (d->dataEndOpen != 0) {
      // What follows a chunk's data is its line end; anything else means the chunk is
      // longer than its size, and no size read from it is one.
      const ChunkLineStep step = SRVR_chunkDataEndByte(&d->line, c);
      if (step == ChunkLineStep::Malformed) {
        failChunk(d, "chunk longer than its size");
        // Data decoded before the fault is still returned, so callers have to look at `failed` as
        // well.
        return out;
      }
      if (step == ChunkLineStep::Done) {
        d->dataEndOpen = 0;
        d->line = ChunkLine{};
      }
      continue;
    }
    switch (SRVR_chunkSizeByte(&d->line, c)) {
      case ChunkLineStep::More:
        continue;
      case ChunkLineStep::TooLarge:
        failChunk(d, "chunk size too large");
        return out;
      case ChunkLineStep::TooLong:
        failChunk(d, "chunk size line without end");
        return out;
      case ChunkLineStep::Malformed:
        failChunk(d, "chunk size malformed");
        return out;
      case ChunkLineStep::Done:
        break;
    }
    // The cast keeps the value, since SRVR_chunkSizeByte refuses sizes above INT32_MAX.
    d->remaining = static_cast<int32_t>(d->line.size);
    logChunkSize(d->line.size);
    d->line = ChunkLine{};
    // The last chunk has no data and so no data line end; the trailer follows at once.
    if (d->remaining == 0) d->lastChunkSeen = 1;
  }
  return out;
}

int SRVR_dechunkStart(ChunkDecoder* decoder, char* buffer, int length) {
  if (buffer == nullptr || length <= 0) return 0;
  return SRVR_dechunk(decoder, buffer, length);
}

int32_t SRVR_versionNumber(int major, int minor) {
  // HTTP/1.0 becomes 100 and HTTP/1.1 becomes 101. The unsigned arithmetic lets absurd numbers
  // wrap instead of overflowing a signed int.
  return static_cast<int32_t>(static_cast<uint32_t>(major) * 100u + static_cast<uint32_t>(minor));
}

// 101 is left out because it is a final answer: no second HTTP reply follows it on the connection.
bool SRVR_isInterim(int status) { return status >= 100 && status < 200 && status != 101; }

// Answers 1 once a final head is whole and 0 when more must be read. `status` may already be set
// on a 0, and it stays untouched when an empty line came without a readable status line.
int SRVR_parseStatusLine(char* buffer, int length, char** bodyStart, int* status) {
  int end = SRVR_headEnd(buffer, length);
  bool complete = end >= 0;
  int major, minor, code;
  // "HTTP/1.1 200" has 12 characters; with fewer, a code cut off by the receive, such as "20",
  // would be read as the status.
  if (length > 11 && readStatusLine(buffer, length, &major, &minor, &code)) {
    lastReplyInfo.version = SRVR_versionNumber(major, minor);
    *status = code;
    if (code >= 400) {
      if (complete) *bodyStart = buffer + end;
      return complete ? 1 : 0;
    }
    if (SRVR_isInterim(code)) {
      // `bodyStart` is set only when the next reply's first 'H' is already there; the head reader
      // takes that as the sign to move on to it.
      if (complete && end < length && buffer[end] == 'H') *bodyStart = buffer + end;
      return 0;
    }
  }
  if (!complete) return 0;
  *bodyStart = buffer + end;
  return 1;
}

// A missing, unused or closed slot counts as done. Otherwise only a chunked body can be seen to
// end here; for a counted one the answer stays 0.
int SRVR_isResponseDone(const HttpConnSlot* slot) {
  if (slot == nullptr || slot->inUse == 0 || slot->socket == 0) return 1;
  return slot->chunked != 0 && slot->decoder.trailerDone != 0 ? 1 : 0;
}

void SRVR_takeStatusHeaders(HttpReplyInfo* info, const char* head, int status, bool engine, char* location) {
  bool carriesData = status == 200 || status == 206 || (engine && (status == 204 || status == 4000));
  if (carriesData) {
    if (const char* v = SRVR_findHeader(head, "refresh:")) {
      info->refresh = std::atoi(v);
      // Cut at the line end first, so that "url=" is not found in a later header. "5; url=/a.htm"
      // gives a refresh of 5 and the location "/a.htm".
      std::string line = lineValue(v);
      if (const char* url = STR_findNoCase(line.c_str(), "url=")) info->location = keepLocation(url + 4, location);
    }
    // Only the first character is kept, 'b' for "bytes" or 'n' for "none".
    if (const char* v = SRVR_findHeader(head, "accept-ranges:")) info->acceptRanges = *v;
    if (status == 206 && info->range != nullptr) {
      const char* v = SRVR_findHeader(head, "content-range:");
      if (v != nullptr && STR_startsWithNoCase("bytes ", v)) {
        int start = -1, end = -1, total = 0;
        if (std::sscanf(v + 6, "%d-%d/%d", &start, &end, &total) >= 2) {
          info->range->start = start;
          info->range->end = end;
          info->range->total = total;
        }
      }
    }
    SRVR_parseSetCookie(head);
    return;
  }
  switch (status) {
    case 301:
    case 302:
    case 303:
    case 305:
    case 307:
      if (const char* v = SRVR_findHeader(head, "location:")) info->location = keepLocation(v, location);
      SRVR_parseSetCookie(head);
      break;
    case 401:
    case 407:
      SRVR_parseAuthenticateHeaders(info, head, status == 407);
      // The last argument tells a proxy's challenge (407) from the server's own (401).
      break;
    case 429:
    case 503:
      if (const char* v = SRVR_findHeader(head, "retry-after:"))
        info->retryAfter = HEAD_retryAfterSeconds(std::string_view(v, std::strcspn(v, "\r\n")), CLK_wallMs() / 1000);
      break;
    default:
      break;
  }
}

int SRVR_readResponseHead(HttpConnSlot* slot, char* buffer, int size, char** bodyStart, int* bodyBytes,
                          int* status) {
  if (slot == nullptr) return 0;
  SocketHandle socket = slot->socket;
  // Passing the receive step as a function lets the same head reader work on bytes that do not
  // come from SOCK_recv.
  return SRVR_readResponseHeadFrom(
      slot, buffer, size, bodyStart, bodyBytes, status,
      [socket](char* into, int room, int* error) { return SOCK_recv(socket, into, room, error); });
}

int SRVR_readResponseHeadFrom(HttpConnSlot* slot, char* buffer, int size, char** bodyStart, int* bodyBytes,
                              int* status, const SockReceive& receive) {
  // One byte is reserved for the NUL, so a buffer below 2 bytes could receive nothing.
  if (slot == nullptr || slot->inUse == 0 || size < 2) return 0;
  // The controller's words in its reply are its own lines, bounded as such.
  LogSource source("controller", slotHost(*slot));
  // Without a caller's buffer the slot's own is used, and `bodyStart` then points into the slot.
  if (buffer == nullptr) {
    if (slot->receiveBuffer.size() < SRVR_SLOT_BUFFER_SIZE) slot->receiveBuffer.assign(SRVR_SLOT_BUFFER_SIZE, '\0');
    buffer = slot->receiveBuffer.data();
    size = SRVR_SLOT_BUFFER_SIZE;
  }
  HttpReplyInfo* info = slot->info != nullptr ? slot->info : &lastReplyInfo;
  // The slot may have carried an earlier reply; framing left from it would misread this body.
  slot->decoder = ChunkDecoder{};
  slot->chunked = slot->hasLength = slot->contentLength = slot->unframed = slot->keepAliveAllowed = 0;
  info->keepAlive = info->retryAfter = 0;
  info->basicChallenge = info->digestChallenge = nullptr;
  info->acceptRanges = 0;
  info->version = 0;
  info->gzip = 0;
  // Cleared even when `info` is another record, because SRVR_parseStatusLine stores the version
  // here and it is copied to `info` below.
  lastReplyInfo.version = 0;

  *status = 0;
  *bodyBytes = 0;
  *bodyStart = nullptr;
  int used = 0;
  int failures = 0;
  buffer[0] = '\0';
  while (used < size - 1) {
    int error = 0;
    int n = receive(buffer + used, size - 1 - used, &error);
    sockRecvErrno = error;
    if (n <= 0) {
      ++failures;
      // Only timeouts and empty reads without an error are tried again, up to three in all; any
      // other error ends the reading at once.
      if (failures >= kMaxEmptyReads || (error != wsa::TimedOut && error != 0)) break;
      if (error == 0 && NET_hooks().serverLetter() == 'x') break;
      continue;
    }
    used += n;
    buffer[used] = '\0';
    char* start = nullptr;
    // The whole buffer is parsed again after each receive, since the empty line may be split
    // between two of them.
    if (SRVR_parseStatusLine(buffer, used, &start, status) == 1) {
      *bodyStart = start;
      *bodyBytes = static_cast<int>(buffer + used - start);
      break;
    }
    if (SRVR_isInterim(*status)) {
      // Interim answers (100 Continue, 103 Early Hints, ...) are passed over, however many
      // came in this receive.
      bool whole = false;
      // With "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK..." in one receive, the second reply is
      // moved to the front and parsed as if it had come alone.
      while (start != nullptr && !whole) {
        int rest = static_cast<int>(buffer + used - start);
        std::memmove(buffer, start, static_cast<size_t>(rest));
        used = rest;
        buffer[used] = '\0';
        *status = 0;
        start = nullptr;
        whole = SRVR_parseStatusLine(buffer, used, &start, status) == 1;
      }
      if (whole) {
        *bodyStart = start;
        *bodyBytes = static_cast<int>(buffer + used - start);
        break;
      }
      // An interim head that is whole with no further reply behind it is dropped; an incomplete
      // one stays for the next receive to finish.
      if (SRVR_isInterim(*status) && SRVR_headEnd(buffer, used) >= 0) {
        used = 0;
        buffer[0] = '\0';
      }
      *status = 0;
      // An interim answer shows that the server is at work, so the count of empty reads starts
      // anew.
      failures = 0;
    }
  }

  info->status = *status;
  info->serverName[0] = '\0';
  bool startPage = NET_hooks().startPageLoading();
  if (startPage) serverName[0] = '\0';
  // When the buffer fills or reading ends before the head is whole, `status` may be set while
  // `bodyStart` is null, so callers must check both.
  if (*status <= 0 || *bodyStart == nullptr) return used;

  char* head = buffer;
  if (!SRVR_headReadable(std::string_view(head, static_cast<size_t>(*bodyStart - head)))) {
    slot->failed = 1;
    *status = 0;
    info->status = 0;
    return used;
  }
  // The head's last byte becomes a NUL so that the text searches below do not run on into the
  // body. Each return from here on has to put the saved byte back.
  char saved = (*bodyStart)[-1];
  (*bodyStart)[-1] = '\0';
  info->version = lastReplyInfo.version;
  // Above 100 means newer than HTTP/1.0, where connections stay open unless told otherwise.
  if (cfg.keep_alive != 0 && info->version > 100 && *status >= 100 && *status != 400) info->keepAlive = 1;
  // A "close" on any Connection line ends the connection, whatever stands before it.
  if (HEAD_listsToken(head, "connection", "close")) {
    slot->keepAliveAllowed = 0;
    info->keepAlive = 0;
  } else if (HEAD_listsToken(head, "connection", "keep-alive")) {
    slot->keepAliveAllowed = 1;
    info->keepAlive = 1;
  }
  if (const char* v = SRVR_findHeader(head, "keep-alive:")) {
    std::string text = lineValue(v);
    if (const char* t = STR_findNoCase(text.c_str(), "timeout=")) slot->keepAliveTimeout = std::atoi(t + 8);
    if (const char* m = STR_findNoCase(text.c_str(), "max=")) {
      // "timeout=5, max=0" announces that no further request is taken, so the connection is not
      // used again.
      if (std::atoi(m + 4) < 1) info->keepAlive = 0;
    }
  }
  std::string lengthText;
  if (const int32_t length = SRVR_headContentLength(head, &lengthText); length != SRVR_NO_LENGTH) {
    slot->hasLength = 1;
    slot->contentLength = length;
    // Negative stands for a malformed value or for several that disagree.
    if (slot->contentLength < 0) {
      // A length that wraps or is negative would frame the body wrongly: no reply.
      LOG_print(1, "Invalid Content-Length: %s\n", LOG_excerpt(lengthText).c_str());
      slot->contentLength = 0;
      slot->failed = 1;
      *status = 0;
      info->status = 0;
      (*bodyStart)[-1] = saved;
      return used;
    }
  }
  const bool chunked = SRVR_headChunked(head) != 0;
  // Bytes behind a counted body belong to no reply that was asked for.
  if (!chunked && slot->hasLength != 0 && *bodyBytes > slot->contentLength) {
    SRVR_logBytesPastBody(slot->contentLength, *bodyBytes - slot->contentLength);
    *bodyBytes = slot->contentLength;
    slot->keepAliveAllowed = 0;
    info->keepAlive = 0;
  }
  if (chunked) {
    // From here `bodyBytes` counts decoded data, no longer the bytes received.
    slot->chunked = 1;
    *bodyBytes = SRVR_dechunkStart(&slot->decoder, *bodyStart, *bodyBytes);
    if (slot->decoder.failed != 0) {
      // The body cannot be framed: no reply, as with a length that cannot be.
      slot->failed = 1;
      *status = 0;
      info->status = 0;
      (*bodyStart)[-1] = saved;
      return used;
    }
  }
  // With neither chunks nor a length, only the closing of the connection marks the body's end.
  slot->unframed = slot->chunked == 0 && slot->hasLength == 0 ? 1 : 0;
  if (const char* v = SRVR_findHeader(head, "server:")) {
    STR_copy(info->serverName, lineValue(v).c_str(), HTTP_SERVER_NAME_SIZE);
    if (startPage) STR_copy(serverName, info->serverName, HTTP_SERVER_NAME_SIZE);
  }
  info->gzip = SRVR_headGzip(head, true);

  // `info->location` will point into the slot's buffer, so it holds only until the slot takes its
  // next location.
  SRVR_takeStatusHeaders(info, head, *status, false, slot->location);
  (*bodyStart)[-1] = saved;
  return used;
}
