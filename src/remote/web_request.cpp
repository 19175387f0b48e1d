// Reading a request: the receive and send over the socket, the byte and token
// readers, the request line and header, and the dispatch by method.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "net/sock.h"
#include "remote/web_connection.h"
#include "remote/web_files.h"
#include "remote/web_hooks.h"
#include "remote/web_reply.h"
#include "remote/web_vars.h"

namespace {

// The client of the last logged request line (server thread only).
uint32_t lastLoggedPeer = 0;

int32_t msUntil(int64_t deadline) {
  int64_t left = deadline - CLK_tickMs();
  return static_cast<int32_t>(std::clamp<int64_t>(left, 0, INT32_MAX));
}

bool isBlank(int b) { return b == ' ' || b == '\t'; }
bool endsToken(int b) { return b == '\r' || b == '\n' || b == ' ' || b == '\t' || b == 0; }

void pushBack(WebConnection& c, int b) {
  if (b >= 0) c.pushedBack = b;
}

// Skips blanks and line ends; false at the empty line that ends the header (or
// at the end of the input), true with the first byte of a token in *first.
bool skipToToken(WebConnection& c, int* first) {
  int lineEnds = 0;
  for (;;) {
    int b = WEB_getByte(c);
    if (b < 0) return false;
    if (b == '\n') {
      if (++lineEnds == 2) return false;
    } else if (isBlank(b)) {
      lineEnds = 0;
    } else if (b != '\r') {
      *first = b;
      return true;
    }
  }
}

void append(WebConnection& c, int* n, int b) {
  c.token[(*n)++] = static_cast<char>(b);
  c.token[*n] = '\0';
}

bool startsWithNoCase(const char* text, const char* prefix) { return strncasecmp(text, prefix, std::strlen(prefix)) == 0; }

bool copyCut(char* destination, size_t size, const char* text) {
  size_t n = std::strlen(text);
  if (n >= size) {
    destination[0] = '\0';
    return false;
  }
  std::memcpy(destination, text, n + 1);
  return true;
}

// The digits of a Content-Length value; false for a sign, garbage or an overflow.
bool parseLength(const char* text, const char* end, int* out) {
  while (text < end && isBlank(*text)) ++text;
  int64_t value = 0;
  const char* digits = text;
  while (text < end && *text >= '0' && *text <= '9') {
    value = value * 10 + (*text - '0');
    if (value > INT32_MAX) return false;
    ++text;
  }
  if (text == digits) return false;
  while (text < end && (isBlank(*text) || *text == '\r')) ++text;
  if (text != end) return false;
  *out = static_cast<int>(value);
  return true;
}

int leadingNumber(const char* text, const char* end) {
  while (text < end && isBlank(*text)) ++text;
  int64_t value = 0;
  while (text < end && *text >= '0' && *text <= '9' && value < INT32_MAX) value = value * 10 + (*text++ - '0');
  return static_cast<int>(std::min<int64_t>(value, INT32_MAX));
}

// A field's value, when it fits.
void copyField(char* destination, const char* value, const char* end) {
  size_t n = static_cast<size_t>(end - value);
  if (n < WEB_FIELD_SIZE) {
    std::memcpy(destination, value, n);
    destination[n] = '\0';
  }
}

// The tokens of a Connection header: "close" and "keep-alive" (any case) as seen.
void connectionTokens(const char* value, const char* end, bool* close, bool* keep) {
  while (value < end) {
    const char* comma = static_cast<const char*>(std::memchr(value, ',', static_cast<size_t>(end - value)));
    const char* tokenEnd = comma != nullptr ? comma : end;
    const char* from = value;
    while (from < tokenEnd && isBlank(*from)) ++from;
    const char* to = tokenEnd;
    while (to > from && (isBlank(to[-1]) || to[-1] == '\r' || to[-1] == '\n')) --to;
    const size_t n = static_cast<size_t>(to - from);
    if (n == 5 && strncasecmp(from, "close", 5) == 0) *close = true;
    if (n == 10 && strncasecmp(from, "keep-alive", 10) == 0) *keep = true;
    value = tokenEnd + 1;
  }
}

// A character of a field name (a token).
bool isNameChar(unsigned char b) {
  return std::isalnum(b) != 0 || (b != 0 && std::strchr("!#$%&'*+-.^_`|~", b) != nullptr);
}

// One field line of the head.
struct FieldLine {
  std::string_view name;
  const char* value;  // blanks around it left out
  const char* valueEnd;
};

// Splits the line [line, stop) (without its line end) into name and value: false
// for a line that is no field, which nobody can frame alike (a blank or another
// byte before the colon, no colon, a folded line, a CR or NUL in it).
bool splitField(const char* line, const char* stop, FieldLine* out) {
  const char* colon = line;
  while (colon < stop && isNameChar(static_cast<unsigned char>(*colon))) ++colon;
  if (colon == line || colon == stop || *colon != ':') return false;
  const char* value = colon + 1;
  if (std::memchr(value, '\r', static_cast<size_t>(stop - value)) != nullptr ||
      std::memchr(value, '\0', static_cast<size_t>(stop - value)) != nullptr)
    return false;
  while (value < stop && isBlank(*value)) ++value;
  while (stop > value && isBlank(stop[-1])) --stop;
  *out = FieldLine{std::string_view(line, static_cast<size_t>(colon - line)), value, stop};
  return true;
}

bool isName(const FieldLine& f, std::string_view name) {
  return f.name.size() == name.size() && strncasecmp(f.name.data(), name.data(), name.size()) == 0;
}

// The first line of the request, for the log and the 501 reply.
std::string firstLine(const WebConnection& c) {
  size_t n = std::strcspn(c.input, "\r\n");
  return std::string(c.input, std::min<size_t>(n, WEB_PATH_SIZE - 1));
}

void logRequestLine(const WebConnection& c) {
  std::string line = firstLine(c);
  if (c.peerAddress != 0 && c.peerAddress != lastLoggedPeer) {
    uint32_t a = c.peerAddress;
    LOG_print(1, "%u.%u.%u.%u - %s\n", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF,
              WEB_loggedRequest(line).c_str());
    // Lines without an address are the last named client's: only one the log holds.
    if (LOG_lastLineWritten()) lastLoggedPeer = c.peerAddress;
  } else {
    LOG_print(1, "%s\n", WEB_loggedRequest(line).c_str());
  }
}

void dispatch(WebConnection& c) {
  c.status = 0;
  WEB_readToken(c, '+');
  if (cfg.httpd_debug_level > 1) logRequestLine(c);
  // The method as the request line was read: "GET" behind which a tab stands is no
  // method there, so it is none here (nor a HEAD answered with a body).
  if (c.method == web_method::Get || c.method == web_method::Head) {
    WEB_readToken(c, '?');
    WEB_handleGet(c);
  } else if (c.method == web_method::Post) {
    // The body follows the header: the readers may go on past it.
    c.inputLimit = -1;
    WEB_readToken(c, '?');
    WEB_hooks().post(c);
  } else {
    copyCut(c.path, sizeof c.path, firstLine(c).c_str());
    c.status = 501;
    if (c.error == 0) c.error = web_error::NotImplemented;
  }
  if (c.status != 0) WEB_sendError(c);
}

void endAnswer(WebConnection& c) {
  if (c.status != 0) c.token[0] = '\0';
}

}  // namespace

void WEB_beginRequest(WebConnection& c) {
  c.method = 0;
  c.status = 0;
  c.headerLength = 0;
  c.contentLength = -1;
  c.contentType[0] = '\0';
  c.cookie[0] = '\0';
  c.expect = 0;
  c.continueSent = false;
  c.badHead = false;
  c.transferCoded = false;
  c.authorizationAt = -1;
  c.authorizationLength = 0;
  c.keepAlive = false;
  c.endOfInput = false;
  c.inputPos = 0;
  c.inputLimit = -1;
  c.bodyRead = 0;
  c.pushedBack = -1;
  c.nextRequest = -1;
  c.noCache = false;
  c.token[0] = '\0';
  c.path[0] = '\0';
  c.name[0] = '\0';
  c.value[0] = '\0';
  c.receiveDeadline = CLK_tickMs() + SOCK_recvTimeoutMs();
}

int WEB_receiveFromSocket(WebConnection& c) {
  int room = WEB_BUFFER_SIZE - 1 - c.inputFill;
  if (room <= 0) return 0;
  int32_t wait = msUntil(c.receiveDeadline);
  int error = 0;
  int n = wait > 0 ? SOCK_recvWithin(c.socket, c.input + c.inputFill, room, wait, &error) : 0;
  if (wait <= 0) error = wsa::TimedOut;
  if (n > 0) {
    c.inputFill += n;
    c.input[c.inputFill] = '\0';
    return n;
  }
  // Nothing with no error: the client closed its side.
  if (error != 0) c.error = error;
  return 0;
}

int WEB_headerEnd(const char* text, int length) {
  const char* end = text + length;
  const char* lf = static_cast<const char*>(std::memchr(text, '\n', static_cast<size_t>(length)));
  while (lf != nullptr) {
    const char* line = lf + 1;
    if (line < end && *line == '\n') return static_cast<int>(line + 1 - text);
    if (end - line >= 2 && line[0] == '\r' && line[1] == '\n') return static_cast<int>(line + 2 - text);
    lf = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
  }
  return 0;
}

void WEB_initConnection(WebConnection& c, int socket, uint32_t peerAddress) {
  c.socket = socket;
  c.peerAddress = peerAddress;
  c.receive = WEB_receiveFromSocket;
  c.send = nullptr;
  c.stream = nullptr;
  c.error = 0;
  c.sendFailed = false;
  c.inputFill = 0;
  c.input[0] = '\0';
  c.outputFill = 0;
  c.writesAllowed = true;
  c.bodyFile = WebFile{};
  c.bodyFileLeft = 0;
  c.bodyFileStart = 0;
  c.defers = false;
  c.deferred.reset();
  WEB_beginRequest(c);
}

bool WEB_isLocalPeer(const WebConnection& c) { return c.peerAddress == WEB_LOOPBACK; }

int WEB_getByte(WebConnection& c) {
  if (c.pushedBack >= 0) {
    int b = c.pushedBack;
    c.pushedBack = -1;
    return b;
  }
  if (c.inputLimit >= 0 && c.inputPos >= c.inputLimit) {
    c.endOfInput = true;
    return -1;
  }
  if (c.inputPos >= c.inputFill) {
    if (c.receive == nullptr || c.error != 0) {
      c.endOfInput = true;
      return -1;
    }
    // Everything in the buffer was read: start it over for what comes.
    if (c.inputFill >= WEB_BUFFER_SIZE - 1 && c.nextRequest < 0) {
      c.inputFill = c.inputPos = 0;
      c.input[0] = '\0';
    }
    if (c.receive(c) <= 0) {
      c.endOfInput = true;
      return -1;
    }
  }
  return static_cast<unsigned char>(c.input[c.inputPos++]);
}

namespace {

// Collects a token from its first byte on: up to a line end, blank, tab, NUL or
// the delimiter (-1: none), which is pushed back, except a '?', which ends the
// token and stays in it.
int collectToken(WebConnection& c, int b, int delimiter) {
  int n = 0;
  for (;;) {
    if (endsToken(b)) {
      pushBack(c, b);
      break;
    }
    if (b == delimiter) {
      if (delimiter == '?')
        append(c, &n, b);
      else
        pushBack(c, b);
      break;
    }
    append(c, &n, b);
    if (n >= WEB_TOKEN_SIZE - 1) break;
    b = WEB_getByte(c);
    if (b < 0) break;
  }
  return n;
}

}  // namespace

int WEB_readToken(WebConnection& c, char delimiter) {
  c.token[0] = '\0';
  int b;
  if (!skipToToken(c, &b)) return 0;
  if (b == delimiter) {
    int n = 0;
    append(c, &n, b);
    return n;
  }
  return collectToken(c, b, delimiter);
}

int WEB_readValueToken(WebConnection& c) {
  int n = 0;
  c.token[0] = '\0';
  while (n < WEB_TOKEN_SIZE - 1) {
    int b = WEB_getByte(c);
    if (b < 0 || endsToken(b)) break;
    append(c, &n, b == '+' ? ' ' : b);
  }
  return n;
}

int WEB_readQueryToken(WebConnection& c) {
  c.token[0] = '\0';
  int b;
  if (!skipToToken(c, &b)) return 0;
  return collectToken(c, b, -1);
}

int WEB_readListItem(WebConnection& c) {
  int n = 0;
  c.token[0] = '\0';
  int b = WEB_getByte(c);
  if (b == '+') {
    append(c, &n, b);
    return n;
  }
  while (b >= 0 && !endsToken(b) && b != '+') {
    append(c, &n, b);
    if (b == '?' || n >= WEB_TOKEN_SIZE - 1) return n;
    b = WEB_getByte(c);
  }
  pushBack(c, b);
  return n;
}

int WEB_readBody(WebConnection& c) {
  int n = 0;
  c.token[0] = '\0';
  while (c.bodyRead < c.contentLength && n < WEB_TOKEN_SIZE - 1) {
    int b = WEB_getByte(c);
    if (b < 0) break;
    ++c.bodyRead;
    append(c, &n, b);
  }
  return n;
}

bool WEB_copyTokenToName(WebConnection& c) { return copyCut(c.name, sizeof c.name, c.token); }
bool WEB_copyTokenToValue(WebConnection& c) { return copyCut(c.value, sizeof c.value, c.token); }
bool WEB_copyTokenToPath(WebConnection& c) {
  return copyCut(c.path, sizeof c.path, c.token[0] == '/' ? c.token + 1 : c.token);
}

void WEB_parseRequestLine(WebConnection& c) {
  const char* text = c.input;
  const char* end = c.input + c.headerLength;
  size_t skip = 0;
  if (std::strncmp(text, "GET ", 4) == 0) {
    c.method = web_method::Get, skip = 4;
  } else if (std::strncmp(text, "POST ", 5) == 0) {
    c.method = web_method::Post, skip = 5;
  } else if (std::strncmp(text, "HEAD ", 5) == 0) {
    c.method = web_method::Head, skip = 5;
  } else {
    c.error = web_error::Method;
  }
  if (skip > 0) {
    size_t n = std::strcspn(text + skip, " \r\n");
    if (n < WEB_PATH_SIZE) {
      std::memcpy(c.path, text + skip, n);
      c.path[n] = '\0';
    }
  }
  if (c.method != web_method::Post && c.inputFill > c.headerLength) c.nextRequest = c.headerLength;
  // The protocol version ends the request line.
  const char* firstEnd = static_cast<const char*>(std::memchr(text, '\n', static_cast<size_t>(end - text)));
  std::string_view requestLine(text, static_cast<size_t>((firstEnd != nullptr ? firstEnd : end) - text));
  if (!requestLine.empty() && requestLine.back() == '\r') requestLine.remove_suffix(1);
  // A CR inside the request line ends it for a server that takes it for a line end,
  // whose head then holds fields that this one reads as the request line.
  if (requestLine.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) c.badHead = true;
  while (!requestLine.empty() && isBlank(requestLine.back())) requestLine.remove_suffix(1);
  // The method, the target and the version, one blank apart and nothing behind: a
  // further word would make the target another name for a server that reads it so
  // ("GET /Evil HTTP/1.0 x.teq HTTP/1.1" would be answered with the file "Evil").
  if (std::count_if(requestLine.begin(), requestLine.end(), [](char ch) { return isBlank(ch); }) != 2)
    c.badHead = true;
  const bool http11 = requestLine.size() > 9 && requestLine.substr(requestLine.size() - 9) == " HTTP/1.1";
  bool askedClose = false, askedKeep = false;
  bool seenLength = false, seenType = false, seenCookie = false, seenExpect = false;
  // Every line up to the empty one is a field; the first of each of these counts,
  // every Connection line adds its tokens, and two lengths must agree.
  for (const char* line = firstEnd != nullptr ? firstEnd + 1 : end; line < end;) {
    const char* lineEnd = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(end - line)));
    const char* next = lineEnd != nullptr ? lineEnd + 1 : end;
    const char* stop = lineEnd != nullptr ? lineEnd : end;
    if (stop > line && stop[-1] == '\r') --stop;
    if (stop == line) break;
    FieldLine f;
    if (!splitField(line, stop, &f)) {
      c.badHead = true;
      break;
    }
    if (isName(f, "content-length")) {
      int length = -1;
      if (!parseLength(f.value, f.valueEnd, &length) || (seenLength && length != c.contentLength)) c.badHead = true;
      seenLength = true;
      c.contentLength = length;
    } else if (isName(f, "content-type")) {
      if (!seenType) copyField(c.contentType, f.value, f.valueEnd);
      seenType = true;
    } else if (isName(f, "cookie")) {
      if (!seenCookie) copyField(c.cookie, f.value, f.valueEnd);
      seenCookie = true;
    } else if (isName(f, "expect")) {
      if (!seenExpect) c.expect = leadingNumber(f.value, f.valueEnd);
      seenExpect = true;
    } else if (isName(f, "connection")) {
      connectionTokens(f.value, f.valueEnd, &askedClose, &askedKeep);
    } else if (isName(f, "transfer-encoding")) {
      c.transferCoded = true;
    } else if (isName(f, "authorization") && c.authorizationAt < 0) {
      c.authorizationAt = static_cast<int>(f.value - c.input);
      c.authorizationLength = static_cast<int>(f.valueEnd - f.value);
    }
    line = next;
  }
  // With both, which one ends the body is a guess that a client and a server in
  // between may make differently: refused.
  if (seenLength && c.transferCoded) c.badHead = true;
  // Only a POST has a body here: what follows another request's head is the next
  // request, so a head that announces a body would have it answered as one.
  if (c.method != web_method::Post && (c.transferCoded || c.contentLength > 0)) c.badHead = true;
  c.keepAlive = cfg.keep_alive != 0 && !askedClose && (http11 || askedKeep);
}

void WEB_handleGet(WebConnection& c) {
  char* text = c.token;
  const char* cgi = std::strstr(text, "cgi-bin/");
  if (cgi != nullptr && cgi != text) std::memmove(text, cgi, std::strlen(cgi) + 1);
  const char* uri = text[0] == '/' ? text + 1 : text;
  if (startsWithNoCase(uri, "http://") || startsWithNoCase(uri, "https://")) {
    c.status = 501;
    if (c.error == 0) c.error = web_error::NotImplemented;
    return;
  }
  if (std::strncmp(uri, "cgi-bin/", 8) == 0) {
    std::string command(uri + 8);
    WEB_hooks().cgiGet(c, command.c_str());
    return;
  }
  if (!WEB_copyTokenToPath(c)) {
    c.status = 500;
    c.error = web_error::BadRequest;
    return;
  }
  size_t length = std::strlen(c.path);
  if (length > 0 && c.path[length - 1] == '?') {
    c.path[length - 1] = '\0';
    WEB_readQueryToken(c);
    WEB_copyTokenToValue(c);
  }
  WEB_readToken(c, ' ');
  if (std::strcmp(c.token, "HTTP/1.0") != 0 && std::strcmp(c.token, "HTTP/1.1") != 0) {
    c.status = 500;
    c.error = web_error::BadRequest;
    return;
  }
  WEB_serveFile(c);
}

void WEB_answerRequest(WebConnection& c) {
  if (cfg.debug_level > 3)
    LOG_print(1, "%s\n", WEB_loggedRequest(std::string_view(c.input, static_cast<size_t>(c.inputFill))).c_str());
  WEB_parseRequestLine(c);
  if (cfg.httpd_debug_level > 1) LOG_print(1, "WEB: [%s]\n", WEB_loggedRequest(c.path).c_str());
  if (c.method != web_method::Post) c.inputLimit = c.headerLength;
  if (c.badHead) {
    c.status = 500;
    c.error = web_error::BadRequest;
    WEB_sendError(c);
  } else {
    dispatch(c);
  }
  endAnswer(c);
}

bool WEB_finishDeferred(WebConnection& c) {
  if (!c.deferred) return true;
  if (!c.deferred->finish(c)) return false;
  c.deferred.reset();
  if (c.status != 0) WEB_sendError(c);
  endAnswer(c);
  return true;
}

size_t WEB_emptyLinesBefore(const char* text, size_t length) {
  size_t n = 0;
  for (;;) {
    if (n < length && text[n] == '\n') {
      ++n;
    } else if (n + 1 < length && text[n] == '\r' && text[n + 1] == '\n') {
      n += 2;
    } else {
      return n;
    }
  }
}

namespace {

void dropEmptyLinesBefore(WebConnection& c) {
  const size_t skip = WEB_emptyLinesBefore(c.input, static_cast<size_t>(c.inputFill));
  if (skip == 0) return;
  std::memmove(c.input, c.input + skip, static_cast<size_t>(c.inputFill) - skip);
  c.inputFill -= static_cast<int>(skip);
  c.input[c.inputFill] = '\0';
}

}  // namespace

int WEB_readRequestHeader(WebConnection& c) {
  for (;;) {
    dropEmptyLinesBefore(c);
    // The whole header first, however it arrives, within the request's deadline.
    while ((c.headerLength = WEB_headerEnd(c.input, c.inputFill)) == 0) {
      if (c.inputFill >= WEB_BUFFER_SIZE - 1) {
        // Larger than the buffer: refused, and the connection closes.
        c.path[0] = '\0';
        c.status = 500;
        c.error = web_error::BadRequest;
        WEB_sendError(c);
        WEB_flush(c);
        return c.error;
      }
      int n = c.receive != nullptr ? c.receive(c) : 0;
      if (c.error != 0) return c.error;
      dropEmptyLinesBefore(c);
      if (n == 0) {
        if (std::memchr(c.input, '\n', static_cast<size_t>(c.inputFill)) == nullptr) {
          c.error = web_error::NoLineEnd;
          return c.error;
        }
        c.headerLength = c.inputFill;
        break;
      }
    }
    WEB_answerRequest(c);
    WEB_sendFileBody(c);
    WEB_flush(c);
    if (c.error != 0) return c.error;
    // A reply that ends the connection is the last one answered.
    if (c.status == 1 || !c.keepAlive) return 1;
    if (c.nextRequest < 0) return 0;
    int rest = c.inputFill - c.nextRequest;
    std::memmove(c.input, c.input + c.nextRequest, static_cast<size_t>(rest));
    c.inputFill = rest;
    c.input[rest] = '\0';
    WEB_beginRequest(c);
  }
}
