// Output buffer, status lines, content types, the common headers and the short
// replies of the built-in web server.
#include "remote/web_reply.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "remote/web_vars.h"

namespace {

// Carries its own CR LF, unlike the status lines below, so it goes out through WEB_putString and
// not putLine.
constexpr const char* kServerLine = "Server: Lumaview/2.22, (Windows)\r\n";

// The text has no line end; putLine adds it when the line is written.
struct StatusLine {
  int status;
  const char* line;
};
// The nine characters "HTTP/1.0 " must open each row: WEB_sendError logs `line + 9`, so 404 shows
// as "404 Not Found". The rows for 100, 200, 301 and 500 must stay, since their callers pass the
// looked-up text on without a null check.
constexpr StatusLine kStatusLines[] = {
    {100, "HTTP/1.0 100 Continue"},
    {200, "HTTP/1.0 200 OK"},
    {301, "HTTP/1.0 301 Moved Permanently"},
    {304, "HTTP/1.0 304 Not Modified"},
    {401, "HTTP/1.0 401 Authorization Required"},
    {403, "HTTP/1.0 403 Forbidden"},
    {404, "HTTP/1.0 404 Not Found"},
    {500, "HTTP/1.0 500 General Error"},
    {501, "HTTP/1.0 501 Not Implemented"},
};

// One row of the content types, tried in order: the extensions (separated by
// '|'), or a path ending.
struct TypeRow {
  const char* extensions;
  // Needed for double endings: "logo.svg.gz" has the extension "gz", which is in no list, so only
  // ".svg.gz" finds its row.
  const char* pathEnding;
  const char* type;
  bool text;
};
constexpr TypeRow kTypes[] = {
    {"htm|html", nullptr, "text/html", true},
    {"bmp", nullptr, "image/bmp", false},
    {"jpg|jpeg|jpe", nullptr, "image/jpeg", false},
    {"gif", nullptr, "image/gif", false},
    {"png", nullptr, "image/png", false},
    {"webp", nullptr, "image/webp", false},
    {"cvg", nullptr, "image/cvg+xml", true},
    {"svg", nullptr, "image/svg+xml", true},
    {"svgz", ".svg.gz", "image/svg+xml", false},
    {"req", nullptr, "text/plain", true},
    {"teq", nullptr, "content/unknown", false},
    {"css", nullptr, "text/css", true},
    {"xml", nullptr, "text/xml", true},
    {"wsdl", nullptr, "application/wsdl+xml", true},
    {"xsd", nullptr, "application/xsd+xml", true},
    {"xhtml", nullptr, "application/xhtml+xml", true},
    {"json", nullptr, "application/json", true},
    {"js|mjs", nullptr, "text/javascript", true},
    {"txt|tcr", nullptr, "text/plain", true},
    {"csv", nullptr, "text/csv", true},
    {"tsv", nullptr, "text/tsv", true},
    {"asv", nullptr, "text/asv", true},
    {"avi", nullptr, "video/x-msvideo", false},
    {"mp4", nullptr, "video/mp4", false},
    {"mpeg", nullptr, "video/mpeg", false},
    {"ogv", nullptr, "video/ogg", false},
    {"ts", nullptr, "video/mp2t", false},
    {"webm", nullptr, "video/webm", false},
    {"mov", nullptr, "video/quicktime", false},
    {"wmv", nullptr, "video/x-ms-wmv", false},
    {"aac", nullptr, "audio/aac", false},
    {"mp3", nullptr, "audio/mpeg", false},
    {"oga", nullptr, "audio/ogg", false},
    {"wav", nullptr, "audio/wav", false},
    {"weba", nullptr, "audio/webm", false},
    {"pdf", nullptr, "application/pdf", false},
    {"jar", nullptr, "application/java-archive", false},
    {"apk", nullptr, "application/vnd.android.package-archive", false},
    {"jsz", ".js.gz", "application/javascript", false},
    {"zip", nullptr, "application/zip", false},
    {"7z", nullptr, "application/x-7z-compressed", false},
};

// The sizes are compared first because the views need not end in a NUL, and strncasecmp may then
// read exactly that many characters.
bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool endsWithNoCase(std::string_view text, std::string_view ending) {
  return text.size() >= ending.size() && equalNoCase(text.substr(text.size() - ending.size()), ending);
}

// Compares whole entries, never prefixes: in "jpg|jpeg|jpe", the extension "jpe" passes over "jpg"
// and "jpeg" and matches the third. An empty extension matches none of the table's lists.
bool listHas(const char* list, std::string_view extension) {
  std::string_view rest(list);
  while (!rest.empty()) {
    size_t bar = rest.find('|');
    if (equalNoCase(rest.substr(0, bar), extension)) return true;
    if (bar == std::string_view::npos) break;
    rest.remove_prefix(bar + 1);
  }
  return false;
}

void putLine(WebConnection& c, const char* text) {
  WEB_putString(c, text);
  WEB_putBytes(c, "\r\n", 2);
}

// `format` must take exactly one long long and its result must stay below 64 bytes, as `n` is used
// as the count to send. The longest max-age line has 23 + 10 + 2 = 35 characters.
void putFormatted(WebConnection& c, const char* format, long long value) {
  char line[64];
  int n = std::snprintf(line, sizeof line, format, value);
  WEB_putBytes(c, line, n);
}

// A status line, the common headers and an empty body.
void sendEmpty(WebConnection& c, const char* statusLine, const char* location) {
  putLine(c, statusLine);
  WEB_writeCommonHeaders(c);
  if (location != nullptr) {
    WEB_putString(c, "Location: ");
    putLine(c, location);
  }
  // Ends the header too. The explicit zero tells a client on a kept connection that the reply is
  // over without waiting for the close.
  WEB_putString(c, "Content-Length: 0\r\n\r\n");
}

}  // namespace

// Fills the output buffer and flushes only when more bytes come than it has room for, so the last
// part stays there until a later WEB_flush. With 10 bytes of room and 12 to write, 10 go in, the
// buffer is flushed and 2 follow. Once sendFailed is set the rest is dropped.
void WEB_putBytes(WebConnection& c, const char* data, int length) {
  while (length > 0 && !c.sendFailed) {
    int room = WEB_BUFFER_SIZE - c.outputFill;
    if (room == 0) {
      WEB_flush(c);
      continue;
    }
    int n = length < room ? length : room;
    std::memcpy(c.output + c.outputFill, data, static_cast<size_t>(n));
    c.outputFill += n;
    data += n;
    length -= n;
  }
}

void WEB_putChar(WebConnection& c, char ch) { WEB_putBytes(c, &ch, 1); }

void WEB_putString(WebConnection& c, const char* text) {
  WEB_putBytes(c, text, static_cast<int>(std::strlen(text)));
}

void WEB_flush(WebConnection& c) {
  if (c.outputFill > 0 && !c.sendFailed && c.send != nullptr) c.send(c, c.output, c.outputFill);
  // Emptied even when nothing could be sent: WEB_putBytes would otherwise find no room forever on
  // a connection without a send function.
  c.outputFill = 0;
}

const char* WEB_statusText(int status) {
  for (const StatusLine& s : kStatusLines)
    if (s.status == status) return s.line;
  return nullptr;
}

const char* WEB_typeOfPath(const char* path, bool* isText) {
  std::string_view p(path);
  size_t dot = p.rfind('.');
  size_t slash = p.rfind('/');
  std::string_view extension;
  // A dot counts only behind the last slash: "v1.2/readme" has no extension, not "2/readme".
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) extension = p.substr(dot + 1);
  for (const TypeRow& row : kTypes) {
    if (listHas(row.extensions, extension) || (row.pathEnding != nullptr && endsWithNoCase(p, row.pathEnding))) {
      if (isText != nullptr) *isText = row.text;
      return row.type;
    }
  }
  // Also set for an unknown type, so the caller's flag has a defined value on both ways out.
  if (isText != nullptr) *isText = false;
  return nullptr;
}

void WEB_contentType(WebConnection& c, const char* path, const char* charset) {
  bool text = false;
  const char* type = WEB_typeOfPath(path, &text);
  if (type == nullptr) return;
  WEB_putString(c, "Content-Type: ");
  WEB_putString(c, type);
  if (text && charset != nullptr && charset[0] != '\0') {
    WEB_putString(c, "; charset=");
    WEB_putString(c, charset);
  }
  WEB_putBytes(c, "\r\n", 2);
}

void WEB_writeDateHeader(WebConnection& c) {
  // Formatted once a second: every reply carries it.
  static thread_local int64_t formattedSecond = -1;
  // One line and second per thread, so no lock is needed.
  static thread_local char line[64];
  int64_t now = CLK_now();
  if (now != formattedSecond) {
    std::time_t t = static_cast<std::time_t>(now);
    std::tm utc{};
    gmtime_r(&t, &utc);
    // The day and month names follow the process's time locale; HTTP wants the English ones, which
    // the "C" locale gives.
    std::strftime(line, sizeof line, "Date: %a, %d %b %Y %H:%M:%S GMT\r\n", &utc);
    formattedSecond = now;
  }
  WEB_putString(c, line);
}

void WEB_writeCacheHeader(WebConnection& c, int32_t maxAge) {
  if (maxAge >= 0) putFormatted(c, "Cache-Control: max-age=%lld\r\n", maxAge);
}

// Leaves the header open: the caller still adds its own fields and the empty line. `noCache` is
// read here, so it must be set before the call.
void WEB_writeCommonHeaders(WebConnection& c) {
  WEB_putString(c, kServerLine);
  WEB_writeDateHeader(c);
  if (c.noCache) WEB_putString(c, "Pragma: no-cache\r\nCache-Control: no-cache\r\n");
  // A form page (status 1) runs to the close.
  const bool closing = !c.keepAlive || c.error != 0 || c.status == 1;
  WEB_putString(c, closing ? "Connection: close\r\n" : "Connection: keep-alive\r\n");
  size_t pathLength = std::strlen(c.path);
  // The ending is compared with its case and without a dot: "index.html" counts as a page,
  // "index.htm" and "INDEX.HTML" do not.
  bool page = pathLength == 0 || (pathLength >= 4 && std::strcmp(c.path + pathLength - 4, "html") == 0);
  if (std::strstr(c.cookie, "CvnSessionId=") == nullptr && page) {
    uint64_t ms = static_cast<uint64_t>(CLK_wallMs());
    char line[80];
    // The value is bits 32 to 39 of the time in milliseconds, then its low 32 bits, both in hex
    // without leading zeros: 0x18C00000005 gives "8C5".
    int n = std::snprintf(line, sizeof line, "Set-Cookie: CvnSessionId=%X%X; path=/\r\n",
                          static_cast<unsigned>((ms >> 32) & 0xFF), static_cast<unsigned>(ms & 0xFFFFFFFFu));
    WEB_putBytes(c, line, n);
  }
}

void WEB_sendError(WebConnection& c) {
  if (c.status == 1) return;
  const char* line = WEB_statusText(c.status);
  if (line == nullptr) {
    LOG_error(0, "WEB: No status line for %d [%s]\n", c.status, WEB_loggedRequest(c.path).c_str());
    // Only the line sent changes; c.status keeps the unknown number.
    line = WEB_statusText(500);
  } else {
    // Each error reply names its request, which a client chooses: the log bounds the
    // lines of each client (the server thread names it as their source). A request
    // refused (403) or failed (500) is written every time.
    if (c.status == 403 || c.status == 500)
      LOG_refusal(LogRefusal::SecurityRefusal, "WEB: %s, %s\n", line + 9, WEB_loggedRequest(c.path).c_str());
    else
      LOG_print(1, "WEB: %s, %s\n", line + 9, WEB_loggedRequest(c.path).c_str());
  }
  sendEmpty(c, line, nullptr);
}

void WEB_sendDone(WebConnection& c) {
  putLine(c, WEB_statusText(200));
  c.noCache = true;
  WEB_writeCommonHeaders(c);
  // The length counts the five characters of "Done." and must change with them.
  WEB_putString(c, "Content-Type: text/plain\r\nContent-Length: 5\r\n\r\nDone.");
}

void WEB_sendContinue(WebConnection& c) {
  putLine(c, WEB_statusText(100));
  WEB_putString(c, kServerLine);
  WEB_putBytes(c, "\r\n", 2);
  // Flushed at once, since a client that asked for this reply may hold back its body until it
  // arrives.
  WEB_flush(c);
  c.continueSent = true;
}

void WEB_redirectToFolder(WebConnection& c, const char* path) {
  if (cfg.httpd_debug_level > 1) LOG_print(1, "Redirect To Folder [%s]\n", LOG_excerpt(path).c_str());
  // The Location is relative to the requested address: for "docs/img" it is "img/", which a
  // browser at /docs/img resolves to /docs/img/. The path should not end in '/', as its last
  // segment would be empty and the answer just "/".
  const char* slash = std::strrchr(path, '/');
  const char* last = slash != nullptr ? slash + 1 : path;
  // A folder's name goes into the header: bytes that could end or bend it are escaped.
  std::string location;
  for (const char* p = last; *p != '\0'; ++p) {
    // Unsigned, so that bytes from 0x80 on do not turn negative, pass the `<= 0x20` test and get
    // escaped; they are copied as they are.
    unsigned char b = static_cast<unsigned char>(*p);
    // '%' is escaped as well, so a name holding "%20" literally becomes "%2520" and decodes back
    // to itself. A blank becomes "%20".
    if (b <= 0x20 || b == 0x7F || b == '%') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", b);
      location += escaped;
    } else {
      location += static_cast<char>(b);
    }
  }
  location += '/';
  c.noCache = true;
  sendEmpty(c, WEB_statusText(301), location.c_str());
}

// Unlike WEB_redirectToFolder this escapes nothing, so a line end in `target` would end the
// Location field early.
void WEB_redirectToFile(WebConnection& c, const char* target) {
  LOG_print(1, "Redirect To File [%s]\n", LOG_excerpt(target).c_str());
  c.noCache = true;
  sendEmpty(c, WEB_statusText(301), target);
}
