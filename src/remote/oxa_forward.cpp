// Dispatch and forwarding of the portal's requests to the default target and the
// relay targets, for both portal modes.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "core/http_head.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "remote/oxa_log.h"
#include "remote/oxa_settings.h"
#include "remote/oxa_tunnel.h"

namespace {

constexpr int kMaxTargetHost = 126;
constexpr int kRelayLineLimit = 640;
constexpr int32_t kTargetTimeoutMs = 30000;
// Controllers' web servers are old: the same TLS level as the program's own engine.
constexpr int32_t kTargetSecurityLevel = 0;

constexpr const char* k501 = "HTTP/1.0 501 Not Implemented\r\nContent-Length: 0\r\n\r\n";
constexpr const char* k404 = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
constexpr const char* k400 = "HTTP/1.0 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
constexpr const char* k302 = "HTTP/1.0 302 Redirect\r\nLocation: /\r\nContent-Length: 0\r\n\r\n";
constexpr const char* k301 = "HTTP/1.0 301 Moved Permanently\r\nContent-Length: 0\r\nLocation: /\r\n\r\n";

// The RAM-disk spool of one response.
class Spool {
 public:
  Spool() {
    RD_init();
    RD_deleteFile(OXA_RESP_FILE);
    // The answer to a client: counted in the clients' share of the RAM disk.
    handle_ = RD_createClientSpool(OXA_RESP_FILE);
    failed_ = handle_ < 0;
  }
  ~Spool() { close(); }
  Spool(const Spool&) = delete;
  Spool& operator=(const Spool&) = delete;
  bool write(const char* data, int length) {
    if (failed_ || length <= 0) return !failed_;
    if (RD_write(handle_, data, length) != length) failed_ = true;
    return !failed_;
  }
  void close() {
    if (handle_ >= 0) RD_closeHandle(handle_);
    handle_ = -1;
  }
  bool failed() const { return failed_; }

 private:
  int32_t handle_ = -1;
  bool failed_ = false;
};

// One request being answered: framed to the portal (fast tunnel) or into the spool
// (polling).
struct Exchange {
  OxaReader* portal;
  OxaWriter* answer;  // null in polling mode
  OxaRequest* request;
  uint32_t bodyLeft = 0;  // bytes of a POST's body still in the portal's stream
};

bool polling(const Exchange& x) { return x.answer == nullptr; }

void spoolWhole(const char* header, int headerLength, const char* body, int bodyLength) {
  Spool spool;
  if (!spool.write(header, headerLength) || !spool.write(body, bodyLength)) {
    spool.close();
    RD_deleteFile(OXA_RESP_FILE);
    OXA_reportError(0, "The response does not fit the RAM disk!");
  }
}

// In place of an answer that cannot be given whole.
void spool404() { spoolWhole(k404, static_cast<int>(std::strlen(k404)), "", 0); }

// A complete response: framed at once, or the whole spool.
void answerWhole(Exchange& x, const char* header, int headerLength, const char* body, int bodyLength) {
  if (polling(x)) {
    spoolWhole(header, headerLength, body, bodyLength);
    return;
  }
  OXA_writeText(x.answer, std::to_string(headerLength + bodyLength) + "\n");
  OXA_write(x.answer, header, headerLength);
  if (bodyLength > 0) OXA_write(x.answer, body, bodyLength);
}

void answerText(Exchange& x, const char* text) { answerWhole(x, text, static_cast<int>(std::strlen(text)), "", 0); }

// The parts of the request line.
struct RequestLine {
  std::string method;
  std::string uri;
  std::string version;  // the rest of the line after the URI, without its blank
  const char* headers;  // behind the first line's CR LF
  int headersLength;
};

bool parseRequestLine(const OxaRequest& request, RequestLine* out) {
  std::string_view text(request.text, static_cast<size_t>(request.length));
  size_t end = text.find("\r\n");
  if (end == std::string_view::npos) return false;
  std::string_view line = text.substr(0, end);
  size_t first = line.find(' ');
  if (first == std::string_view::npos) return false;
  size_t second = line.find(' ', first + 1);
  if (second == std::string_view::npos) return false;
  out->method = std::string(line.substr(0, first));
  out->uri = std::string(line.substr(first + 1, second - first - 1));
  out->version = std::string(line.substr(second + 1));
  // Nothing behind the version: a server that takes the last word for it would read
  // another target than the one dispatched.
  if (out->version.find_first_of(" \t") != std::string::npos) return false;
  out->headers = request.text + end + 2;
  out->headersLength = request.length - static_cast<int>(end) - 2;
  return true;
}

// The value of a header field of the block (a whole name at a line's start, case
// ignored), or empty.
std::string headerField(const char* block, int length, const char* name) {
  const std::string_view text(block, static_cast<size_t>(std::max(length, 0)));
  const std::optional<HeadField> f = HEAD_findField(text, name);
  return f ? std::string(HEAD_fieldText(text, *f)) : std::string();
}

bool containsNoCase(std::string_view text, std::string_view pattern) {
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  return std::search(text.begin(), text.end(), pattern.begin(), pattern.end(),
                     [&](char a, char b) { return lower(a) == lower(b); }) != text.end();
}

// A Host value that may stand in a Location: a plain name or address with an
// optional port.
bool plainHostPort(const std::string& host) {
  if (host.empty() || host.size() > kMaxTargetHost) return false;
  size_t colon = host.find(':');
  std::string name = host.substr(0, colon);
  if (name.empty()) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
      return false;
  if (colon == std::string::npos) return true;
  std::string port = host.substr(colon + 1);
  if (port.empty() || port.size() > 5) return false;
  return std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void logUnreachable(const std::string& host) { OXA_reportError(0, "Unreachable target!\n host: %s\n", host.c_str()); }

// Sends the request line, the header block and a POST body: false when the request
// could not be sent whole.
bool sendRequest(Exchange& x, const RequestLine& line, const char* path, OxaWriter* target) {
  OXA_writeText(target, line.method + " /" + path + " " + line.version + "\r\n");
  OXA_write(target, line.headers, line.headersLength);
  if (line.method == "POST") {
    uint32_t sent = 0;
    char* piece = OXA_headerBuffer();
    while (x.bodyLeft > 0) {
      int n = OXA_readSome(x.portal, piece, static_cast<int>(std::min<uint32_t>(x.bodyLeft, OXA_HEADER_BUFFER_SIZE)));
      if (n <= 0) break;
      OXA_write(target, piece, n);
      sent += static_cast<uint32_t>(n);
      x.bodyLeft -= static_cast<uint32_t>(n);
    }
    if (OXA_settings().debug > 1) OXA_logInt("POST: %d bytes\n", sent);
    if (x.bodyLeft > 0) {
      // The portal's stream lost its place: the tunnel cannot go on.
      x.bodyLeft = 0;
      if (x.answer != nullptr) x.answer->failed = true;
      return false;
    }
  }
  OXA_flush(target);
  return !target->failed;
}

// The body behind the header: the bytes already received, then reads of up to
// 16384 bytes until the length is reached or, without one, until the target closes.
// `out` takes each piece; false when the body could not be read whole.
template <typename Out>
bool copyBody(OxaReader* reader, bool hasLength, uint32_t length, const char* received, int receivedBytes,
              const std::string& host, Out out) {
  uint64_t left = hasLength ? length : UINT64_MAX;
  int first = static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(receivedBytes), left));
  if (first > 0 && !out(received, first)) return false;
  reader->position += first;
  left -= static_cast<uint64_t>(first);
  char* piece = OXA_headerBuffer();
  while (left > 0) {
    int n = OXA_readSome(reader, piece, static_cast<int>(std::min<uint64_t>(left, OXA_HEADER_BUFFER_SIZE)));
    if (n < 0) {
      OXA_reportError(0, "Failed to read all content from the target, timeout!\n host: %s\n", host.c_str());
      return false;
    }
    if (n == 0) {
      if (!hasLength) return true;
      OXA_reportError(0, "Failed to read all content from the target!\n host: %s\n", host.c_str());
      return false;
    }
    if (!out(piece, n)) return false;
    left -= static_cast<uint64_t>(n);
  }
  return true;
}

// Polling: a chunked response as one with a Content-Length.
void spoolDechunked(OxaReader* reader, int headerLength, bool bodyless, const std::string& host) {
  std::string header(OXA_headerBuffer(), static_cast<size_t>(headerLength));
  std::string kept;
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find("\r\n", pos);
    if (end == std::string::npos) end = header.size();
    std::string line = header.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) break;
    if (HEAD_findField(line, "transfer-encoding") || HEAD_findField(line, "content-length")) continue;
    kept += line + "\r\n";
  }
  std::string body;
  bool fits = true;
  if (!bodyless) {
    const size_t room = static_cast<size_t>(RD_clientRoom(true));
    int n;
    while ((n = OXA_readChunkedBody(reader)) > 0) {
      if (body.size() + static_cast<size_t>(n) > room) {
        fits = false;
        break;
      }
      body.append(OXA_headerBuffer(), static_cast<size_t>(n));
    }
    if (reader->bodyMalformed) {
      OXA_reportError(0, "Failed to read all content from the target!\n host: %s\n", host.c_str());
      // What came is no whole answer: nothing of it goes out, an error does.
      spool404();
      return;
    }
  }
  if (!fits) {
    OXA_reportError(0, "The response does not fit the RAM disk!\n host: %s\n", host.c_str());
    spool404();
    return;
  }
  kept += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  spoolWhole(kept.data(), static_cast<int>(kept.size()), body.data(), static_cast<int>(body.size()));
}

// Fast tunnel: the header framed as ";CHUNK", then the body in chunks. False when
// the target's body broke off or was malformed: the transfer then ends without its
// last chunk, so that the portal sees it broken, and the tunnel is given up.
bool sendChunked(Exchange& x, OxaReader* reader, int headerLength, bool bodyless, const std::string& host) {
  OXA_writeText(x.answer, std::to_string(headerLength) + ";CHUNK\n");
  OXA_write(x.answer, OXA_headerBuffer(), headerLength);
  OXA_flush(x.answer);
  x.answer->flags |= OXA_WRITE_CHUNKED;
  if (!bodyless) {
    int n;
    while ((n = OXA_readChunkedBody(reader)) > 0 && !x.answer->failed) OXA_write(x.answer, OXA_headerBuffer(), n);
    if (reader->bodyMalformed) {
      OXA_reportError(0, "Failed to read all content from the target!\n host: %s\n", host.c_str());
      OXA_flush(x.answer);
      x.answer->failed = true;
      return false;
    }
  }
  OXA_finish(x.answer);
  return true;
}

int forward(Exchange& x, const char* path, const char* target) {
  RD_init();
  RD_deleteFile(OXA_RESP_FILE);
  RequestLine line;
  if (!parseRequestLine(*x.request, &line)) return OXA_BAD_REQUEST;
  bool tls = STR_startsWith("https://", target) != 0;
  if (!tls && !STR_startsWith("http://", target)) {
    answerText(x, k404);
    logUnreachable(target);
    return OXA_UNREACHABLE;
  }
  const char* hostStart = target + (tls ? 8 : 7);
  const char* slash = std::strchr(hostStart, '/');
  size_t hostLength = slash != nullptr ? static_cast<size_t>(slash - hostStart) : std::strlen(hostStart);
  if (hostLength > kMaxTargetHost) return OXA_NAME_TOO_LONG;
  std::string basePath = slash != nullptr ? slash + 1 : "";
  if (line.method == "GET" && path[0] == '\0' && !basePath.empty()) {
    std::string relayedHost = headerField(line.headers, line.headersLength, "host:");
    if (!plainHostPort(relayedHost)) return OXA_BAD_REQUEST;
    std::string answer = "HTTP/1.0 307 Temporary Redirect\r\nContent-Length: 0\r\nLocation: https://" + relayedHost +
                         "/" + basePath + "\r\n\r\n";
    answerText(x, answer.c_str());
    return 1;
  }
  std::string host(hostStart, hostLength);
  uint16_t forwardPort = OXA_settings().forwardPort;
  if (std::strcmp(target, OXA_DEFAULT_TARGET) == 0 && forwardPort != 0 && forwardPort != 80)
    host = "127.0.0.1:" + std::to_string(forwardPort);
  if (host.empty()) return OXA_BAD_REQUEST;

  OxaLinkOptions options;
  options.defaultPort = tls ? 443 : 80;
  options.tls = tls;
  options.timeoutMs = kTargetTimeoutMs;
  options.remoteSource = true;
  options.securityLevel = kTargetSecurityLevel;
  OxaLinkPtr link = OXA_openLink(host.c_str(), options);
  OxaWriter writer;
  if (link) {
    OXA_holdToPace(link.get());
    SOC_setSocketTimeouts(link->fd, kTargetTimeoutMs);
    OXA_writerFor(&writer, link.get());
  }
  if (!link || !sendRequest(x, line, path, &writer)) {
    if (x.answer == nullptr || !x.answer->failed) answerText(x, k404);
    logUnreachable(host);
    return OXA_UNREACHABLE;
  }

  OxaReader reader;
  OXA_readerFor(&reader, link.get());
  const char* received = nullptr;
  int receivedBytes = 0, status = 0;
  int headerLength = OXA_readResponseHeader(&reader, &received, &receivedBytes, &status);
  if (headerLength == OXA_BAD_HEADER) {
    answerText(x, k404);
    OXA_reportError(0, "The response header of the target cannot be read!\n host: %s\n", host.c_str());
    return OXA_UNREACHABLE;
  }
  if (headerLength == OXA_CUT_HEADER) {
    // As a cut body: polling answers the error, the fast tunnel is given up.
    OXA_reportError(0, "Failed to read all content from the target!\n host: %s\n", host.c_str());
    if (polling(x))
      spool404();
    else
      x.answer->failed = true;
    return OXA_UNREACHABLE;
  }
  if (status == 0) {
    answerText(x, k404);
    OXA_reportError(0, "Failed to send request on target!\n host: %s\n", host.c_str());
    return OXA_UNREACHABLE;
  }
  const char* header = OXA_headerBuffer();
  bool bodyless = line.method == "HEAD" || (status >= 100 && status < 200) || status == 204 || status == 304;
  if (reader.responseFlags & OXA_CHUNKED) {
    if (polling(x) && (reader.responseFlags & OXA_CODED) != 0) {
      // Its other codings cannot be named beside the Content-Length a polled answer has.
      answerText(x, k404);
      OXA_reportError(0, "The transfer codings of the target cannot be passed on!\n host: %s\n", host.c_str());
      return OXA_UNREACHABLE;
    }
    if (polling(x))
      spoolDechunked(&reader, headerLength, bodyless, host);
    else if (!sendChunked(x, &reader, headerLength, bodyless, host))
      return OXA_UNREACHABLE;
    return 0;
  }
  bool hasLength = (reader.responseFlags & OXA_HAS_LENGTH) != 0;
  if (!hasLength && status != 200) {
    answerWhole(x, header, headerLength, "", 0);
    if (status != 304) OXA_reportError(status, "returned by the target: %s", host.c_str());
    return 1;
  }
  if (status >= 400) OXA_reportError(status, "returned by the target: %s", host.c_str());
  if (bodyless) {
    answerWhole(x, header, headerLength, "", 0);
    return 1;
  }
  if (hasLength && static_cast<uint32_t>(receivedBytes) == reader.contentLength) {
    answerWhole(x, header, headerLength, received, receivedBytes);
    return 1;
  }
  if (!hasLength && containsNoCase(headerField(header, headerLength, "content-type:"), "text/html") &&
      containsNoCase(std::string_view(received, static_cast<size_t>(receivedBytes)), "</html>")) {
    answerWhole(x, header, headerLength, received, receivedBytes);
    return 1;
  }
  if (polling(x) || !hasLength || reader.contentLength <= OXA_SPOOL_LIMIT) {
    Spool spool;
    bool whole = spool.write(header, headerLength) &&
                 copyBody(&reader, hasLength, reader.contentLength, received, receivedBytes, host,
                          [&](const char* data, int n) { return spool.write(data, n); });
    if (spool.failed()) {
      spool.close();
      RD_deleteFile(OXA_RESP_FILE);
      OXA_reportError(0, "The response does not fit the RAM disk!\n host: %s\n", host.c_str());
      answerText(x, k404);
      return OXA_UNREACHABLE;
    }
    // Without a length the body ends where the target stops; with one, short of it is no answer.
    if (!whole && hasLength) {
      spool.close();
      if (polling(x)) {
        RD_deleteFile(OXA_RESP_FILE);
        spool404();
        return OXA_UNREACHABLE;
      }
      // The frame of the whole answer goes out but cannot be completed: the tunnel is
      // given up and reopened.
      OXA_sendSpool(x.answer, static_cast<int64_t>(headerLength) + reader.contentLength);
      OXA_flush(x.answer);
      x.answer->failed = true;
      return OXA_UNREACHABLE;
    }
    return 0;
  }
  // Larger than the spool: streamed behind its frame length.
  uint64_t frame = static_cast<uint64_t>(headerLength) + reader.contentLength;
  OXA_writeText(x.answer, std::to_string(frame) + "\n");
  OXA_write(x.answer, header, headerLength);
  bool whole = copyBody(&reader, true, reader.contentLength, received, receivedBytes, host, [&](const char* data, int n) {
    OXA_write(x.answer, data, n);
    return !x.answer->failed;
  });
  if (!whole) {
    // The frame can no longer be completed: the tunnel is given up and reopened.
    x.answer->failed = true;
    return OXA_UNREACHABLE;
  }
  return 0;
}

// What is left of a POST's body in the portal's stream, read and dropped.
void dropBody(Exchange& x) {
  char* piece = OXA_headerBuffer();
  while (x.bodyLeft > 0) {
    int n = OXA_readSome(x.portal, piece, static_cast<int>(std::min<uint32_t>(x.bodyLeft, OXA_HEADER_BUFFER_SIZE)));
    if (n <= 0) {
      // The portal's stream lost its place: the tunnel cannot go on.
      if (x.answer != nullptr) x.answer->failed = true;
      break;
    }
    x.bodyLeft -= static_cast<uint32_t>(n);
  }
  x.bodyLeft = 0;
}

// Answers one of the portal's requests with `answer`. Whatever it is answered with,
// a POST's body leaves the portal's stream (forwarded, or read and dropped), so that
// no body is ever read as the next request; a POST whose head did not fit whole is
// not forwarded, since the head the target would get is not the one of its body.
template <typename Answer>
int answerRequest(Exchange& x, Answer answer) {
  if (x.request->unframed) {
    // Nothing behind this head can be told from a request: the fast tunnel is given
    // up once the answer is out, and is opened again.
    answerText(x, k400);
    OXA_reportError(0, "400 Bad Request!");
    if (x.answer != nullptr) {
      OXA_flush(x.answer);
      x.answer->failed = true;
    }
    return OXA_BAD_REQUEST;
  }
  // A GET's or HEAD's body leaves the stream too: only a POST is forwarded with one.
  x.bodyLeft = x.request->bodyLength;
  int result;
  if ((x.request->post && x.request->cut) || (!x.request->post && x.request->bodyLength > 0)) {
    answerText(x, k400);
    OXA_reportError(0, "400 Bad Request!");
    result = OXA_BAD_REQUEST;
  } else {
    result = answer(x);
  }
  dropBody(x);
  return result;
}

int dispatch(Exchange& x) {
  RequestLine line;
  if (!parseRequestLine(*x.request, &line)) {
    answerText(x, k400);
    OXA_reportError(0, "400 Bad Request!");
    return OXA_BAD_REQUEST;
  }
  if (line.method != "GET" && line.method != "POST" && line.method != "HEAD") {
    answerText(x, k501);
    OXA_reportError(0, "501 Not Implemented");
    return OXA_NOT_IMPLEMENTED;
  }
  if (line.uri.empty() || line.uri[0] != '/') {
    answerText(x, k400);
    OXA_reportError(0, "400 Bad Request!");
    return OXA_BAD_REQUEST;
  }
  int result;
  if (line.uri.rfind("/relay/", 0) == 0) {
    std::string rest = line.uri.substr(7);
    size_t slash = rest.find('/');
    std::string name = rest.substr(0, slash);
    if (slash == std::string::npos) {
      if (name.empty()) {
        answerText(x, k404);
        if (polling(x)) OXA_reportError(0, "404 Not Found!");
      } else {
        answerText(x, polling(x) ? k301 : k302);
      }
      return 1;
    }
    const char* relay = OXA_lookupRelay(OXA_settings().relaysFile, name.c_str());
    if (relay == nullptr) {
      answerText(x, k404);
      OXA_reportError(0, polling(x) ? "404 Undefined name in relay.txt" : "Undefined name in relay.txt");
      return 1;
    }
    if (!STR_startsWith("http://", relay) && !STR_startsWith("https://", relay)) {
      answerText(x, k501);
      OXA_reportError(0, "501 Not Implemented");
      return OXA_NOT_IMPLEMENTED;
    }
    std::string target = relay;
    result = forward(x, rest.c_str() + slash + 1, target.c_str());
  } else {
    std::string target = OXA_state().target;
    result = forward(x, line.uri.c_str() + 1, target.c_str());
  }
  switch (result) {
    case OXA_BAD_REQUEST:
      answerText(x, k400);
      OXA_reportError(0, "400 Bad Request!");
      break;
    case OXA_NOT_IMPLEMENTED:
      answerText(x, k501);
      break;
    case OXA_NAME_TOO_LONG:
      answerText(x, k404);
      OXA_reportError(0, "Undefined name in relay.txt");
      break;
    default:
      break;
  }
  return result;
}

// A line without a CR or NUL inside, which servers would read as a line end or an end.
bool isWholeLine(const char* line, int length) {
  return std::memchr(line, '\r', static_cast<size_t>(length)) == nullptr &&
         std::memchr(line, '\0', static_cast<size_t>(length)) == nullptr;
}

// A header line as every server reads one: a name of token characters and its
// colon right behind it (no blank before it, no folded line).
bool isFieldLine(const char* line, int length) {
  if (!isWholeLine(line, length)) return false;
  const char* p = line;
  while (*p != '\0' && (std::isalnum(static_cast<unsigned char>(*p)) != 0 || std::strchr("!#$%&'*+-.^_`|~", *p) != nullptr))
    ++p;
  return p != line && *p == ':';
}

// A Content-Length value: decimal digits between blanks, at most 2^32 - 1.
bool plainLength(const char* value, uint32_t* out) {
  while (*value == ' ' || *value == '\t') ++value;
  uint64_t n = 0;
  const char* digits = value;
  for (; *value >= '0' && *value <= '9'; ++value) {
    n = n * 10 + static_cast<uint64_t>(*value - '0');
    if (n > UINT32_MAX) return false;
  }
  if (value == digits) return false;
  while (*value == ' ' || *value == '\t') ++value;
  *out = static_cast<uint32_t>(n);
  return *value == '\0';
}

struct RelayCache {
  std::string name;
  std::string url;
};

RelayCache& relayCache() {
  static RelayCache c;
  return c;
}

}  // namespace

int OXA_dispatchRequest(OxaTunnel* tunnel) {
  Exchange x{&tunnel->reader, &tunnel->writer, &tunnel->request};
  return answerRequest(x, dispatch);
}

// Polling: what follows an unframed request in the portal's reply is no answer of
// the portal either, so its connection is not kept.
int OXA_dispatchPolled(OxaPoller* poller) {
  Exchange x{&poller->reader, nullptr, &poller->request};
  const int result = answerRequest(x, dispatch);
  if (poller->request.unframed) poller->persistent = false;
  return result;
}

int OXA_forwardRequest(OxaTunnel* tunnel, const char* path, const char* target) {
  Exchange x{&tunnel->reader, &tunnel->writer, &tunnel->request};
  return answerRequest(x, [&](Exchange& e) { return forward(e, path, target); });
}

int OXA_forwardPolled(OxaPoller* poller, const char* path, const char* target) {
  Exchange x{&poller->reader, nullptr, &poller->request};
  const int result = answerRequest(x, [&](Exchange& e) { return forward(e, path, target); });
  if (poller->request.unframed) poller->persistent = false;
  return result;
}

const char* OXA_lookupRelay(const char* relaysFile, const char* name) {
  RelayCache& cache = relayCache();
  if (name == nullptr || name[0] == '\0') return nullptr;
  if (!cache.name.empty() && cache.name == name) return cache.url.c_str();
  if (relaysFile == nullptr || relaysFile[0] == '\0') return nullptr;
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, relaysFile);
  std::string content;
  if (OS_readSmallFile(path, OS_SMALL_FILE_MAX, &content) != OsReadResult::Ok) return nullptr;
  const char* found = nullptr;
  OXA_forEachNameValue(content, kRelayLineLimit, [&](std::string_view key, std::string_view url) {
    if (key != name) return true;
    cache.name = name;
    cache.url = std::string(url);
    found = cache.url.c_str();
    return false;
  });
  return found;
}

void OXA_forgetRelay() { relayCache() = RelayCache{}; }

void OXA_collectRequest(OxaReader* portal, const char* firstLine, int firstLength, OxaRequest* request) {
  request->length = 0;
  request->post = STR_startsWith("POST ", firstLine) != 0;
  request->bodyLength = 0;
  request->cut = false;
  auto add = [request](const char* text, int length) {
    if (request->length + length + 2 > OXA_REQUEST_BUFFER_SIZE - 2) {  // room for the final CR LF
      request->cut = true;
      return;
    }
    std::memcpy(request->text + request->length, text, static_cast<size_t>(length));
    std::memcpy(request->text + request->length + length, "\r\n", 2);
    request->length += length + 2;
  };
  request->unframed = !isWholeLine(firstLine, firstLength);
  add(firstLine, firstLength);
  char line[OXA_LINE_SIZE];
  bool hasLength = false;
  for (;;) {
    bool lineCut = false;
    int n = OXA_readLineCut(portal, line, sizeof line, &lineCut);
    if (n == 0) break;
    // The body's length from the head as the portal sent it, dropped lines too. A
    // line longer than the line buffer was read in part: its field is not known
    // (a length's last digits behind leading zeros were never seen).
    uint32_t length = 0;
    if (lineCut || !isFieldLine(line, n)) {
      request->unframed = true;
    } else if (STR_equalNNoCase(line, "content-length:", 15)) {
      if (!plainLength(line + 15, &length) || (hasLength && length != request->bodyLength)) request->unframed = true;
      if (!hasLength) request->bodyLength = length;
      hasLength = true;
    } else if (STR_equalNNoCase(line, "transfer-encoding:", 18)) {
      request->unframed = true;
    }
    add(line, n);
  }
  std::memcpy(request->text + request->length, "\r\n", 2);
  request->length += 2;
}
