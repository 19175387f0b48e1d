#include "net/inet.h"

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "core/body_spool.h"
#include "core/clock.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/http_head.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "core/secret.h"
#include "core/str.h"
#include "core/trace.h"
#include "net/file_fetch.h"
#include "net/http_limits.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "net/sock.h"
#include "net/srvr_auth.h"
#include "net/srvr_client.h"
#include "net/srvr_files.h"
#include "net/stream_steps.h"
#include "net/transfers.h"
#include "net/srvr_host.h"
#include "platform/os_auth.h"
#include "platform/os_inet.h"
#include "platform/window_requests.h"

namespace {

constexpr const char* kVersionText = "1.7.0.167.0";
constexpr int kCookieHeaderSize = 256;
constexpr int kMaxFailedReplies = 4;
constexpr int32_t kSlowServerReceiveMs = 10000;

void noJump(const char*) {}
void noServerBase(const char*) {}
bool noStop() { return false; }
InetHooks hooks{noJump, noServerBase, noStop};

struct Credentials {
  std::string user, password;
};

// A GET answer kept for the cache modes (not kept between runs).
struct CacheEntry {
  std::string body;
  std::string etag, lastModified;
  int32_t gzip = 0;
};
constexpr size_t kCacheEntryMax = 1 << 20;
constexpr size_t kCacheTotalMax = 8 << 20;
// However small its answers: each entry costs its URL, its validators and the
// containers' own bytes too.
constexpr size_t kCacheEntriesMax = 512;
constexpr size_t kCacheEntryOverhead = 160;

struct State {
  std::map<std::string, CacheEntry> cache;
  std::deque<std::string> cacheOrder;  // the kept URLs, oldest first
  size_t cacheBytes = 0;
  bool cacheFullLogged = false;
  // Credentials the operator entered, bound to the "host:port" that asked for them.
  std::map<std::string, Credentials> bound;
  bool cookieLogged = false;
  int32_t cyclicRequestLogCount = 0;
};
State state;

// Publishing, clearing and aborting the running request happen under this lock.
std::mutex currentLock;
CMyHttp* currentInetRequest = nullptr;

// 206 comes only for a request that asked for a range.
bool statusCarriesData(int status) { return status == 200 || status == 204 || status == 206 || status == 4000; }
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 305 || status == 307;
}

const char* verbOf(int method) {
  switch (method) {
    case HTTP_POST: return "POST";
    case HTTP_GET: return "GET";
    case HTTP_HEAD: return "HEAD";
    case HTTP_PUT: return "PUT";
    case HTTP_DELETE: return "DELETE";
    default: return nullptr;
  }
}

// "http://host[:port]": the URL cut before the first '/' from its eleventh character on.
std::string serverUrlOf(const std::string& url) {
  size_t slash = url.size() > 10 ? url.find('/', 10) : std::string::npos;
  return slash == std::string::npos ? url : url.substr(0, slash);
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string hostKey(const std::string& host, uint16_t port) { return lower(host) + ":" + std::to_string(port); }

// The configured credentials belong to the current server only.
bool configuredFor(const std::string& host, uint16_t port) {
  if (cfg.http_user[0] == '\0') return false;
  std::string text = SRVR_currentHostText() != nullptr ? SRVR_currentHostText() : "";
  if (text.empty()) return false;
  uint16_t wanted = 0;
  std::string name = text;
  if (name[0] == '[') {
    size_t close = name.find(']');
    if (close == std::string::npos) return false;
    if (close + 1 < name.size() && name[close + 1] == ':') wanted = static_cast<uint16_t>(std::atoi(name.c_str() + close + 2));
    name = name.substr(1, close - 1);
  } else if (size_t colon = name.find(':'); colon != std::string::npos) {
    wanted = static_cast<uint16_t>(std::atoi(name.c_str() + colon + 1));
    name.resize(colon);
  }
  return lower(name) == lower(host) && (wanted == 0 || wanted == port);
}

// The stored pair (http_user) is the start page's server's, or the current server's.
bool ownsStoredCredentials(const char* server) {
  std::string key = SRVR_hostKey(server);
  const char* current = SRVR_currentHostText();
  return key == SRVR_hostKey(cfg.start_page) || (current != nullptr && current[0] != '\0' && key == SRVR_hostKey(current));
}

// Time-stamped when debug_level is above 2.
void requestLog(const char* verb, const std::string& url) {
  LOG_print(cfg.debug_level > 2 ? 1 : 0, "%s: %s\n", verb, SEC_maskSecretsInText(url).c_str());
}

bool shouldLogRequest(int method, const std::string& url) {
  if (cfg.debug_level <= 1 && !TRACE_on(trace::HttpTrace)) return false;
  bool cyclic = false;
  if (method == HTTP_GET)
    cyclic = url.find("cgi-bin/ReadFile.") != std::string::npos;
  else if (method == HTTP_POST)
    cyclic = url.find("cgi-bin/") != std::string::npos || url.find("webvisu.htm") != std::string::npos ||
             url.find("WebVisuV3.bin") != std::string::npos;
  if (!cyclic) return true;
  return state.cyclicRequestLogCount++ < 10;
}

// True when the attributes of a Set-Cookie value hold "Secure".
bool isSecureCookie(const std::string& value) {
  size_t pos = value.find(';');
  while (pos != std::string::npos) {
    size_t start = value.find_first_not_of(" \t", pos + 1);
    if (start == std::string::npos) break;
    size_t end = value.find_first_of(";\r", start);
    std::string attribute = value.substr(start, end == std::string::npos ? std::string::npos : end - start);
    while (!attribute.empty() && (attribute.back() == ' ' || attribute.back() == '\t')) attribute.pop_back();
    if (lower(attribute) == "secure") return true;
    pos = end;
  }
  return false;
}

struct SetCookie {
  std::string name, value;
  bool secure;
  bool ended;  // its attributes end the cookie rather than set it
};

// Set-Cookie headers of a head: each cookie's name, value and Secure mark. A cookie
// marked Secure that came over plain http is dropped: it must never travel in the clear.
std::vector<SetCookie> setCookies(const std::string& head, bool overTls) {
  std::vector<SetCookie> out;
  for (auto f = HEAD_findField(head, "set-cookie"); f; f = HEAD_findField(head, "set-cookie", f->end)) {
    std::string value = head.substr(f->value, f->end - f->value);
    bool secure = isSecureCookie(value);
    if (!overTls && secure) continue;
    const bool ended = SRVR_cookieEnded(value.substr(0, value.find('\r')));
    value = value.substr(0, value.find_first_of(";\r"));
    size_t eq = value.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    out.push_back(SetCookie{value.substr(0, eq), value.substr(eq + 1), secure, ended});
  }
  return out;
}

// Cookies live in the one jar of both engines, each bound to the server that set it.
void storeCookie(const std::string& serverUrl, const std::string& name, const std::string& value) {
  SRVR_setScopedCookie(name.c_str(), value.c_str(), serverUrl.c_str(), false);
}

// The Cookie value for a server: its own cookies and those of the `cookie` setting,
// at most 255 characters.
std::string cookieText(const std::string& serverUrl) {
  SRVR_setRequestTarget(serverUrl.c_str(), STR_startsWithNoCase("https:", serverUrl.c_str()));
  std::string text = SRVR_cookieHeaderText();
  if (!text.empty() && text.back() == ';') text.pop_back();
  return text;
}

// A Location made absolute from the request URL.
std::string absoluteLocation(const std::string& url, const std::string& location) {
  if (STR_startsWithNoCase("http://", location.c_str()) || STR_startsWithNoCase("https://", location.c_str()))
    return location;
  if (!location.empty() && location[0] == '/') {
    size_t slash = url.size() > 8 ? url.find('/', 8) : std::string::npos;
    return (slash == std::string::npos ? url : url.substr(0, slash)) + location;
  }
  size_t last = url.rfind('/');
  std::string base = last != std::string::npos && last >= 8 ? url.substr(0, last) : url;
  return base + "/" + location;
}

bool validUrl(const std::string& url) {
  size_t rest;
  if (STR_startsWithNoCase("http://", url.c_str()))
    rest = 7;
  else if (STR_startsWithNoCase("https://", url.c_str()))
    rest = 8;
  else
    return false;
  if (rest >= url.size() || url[rest] == '/') return false;
  if (url[rest] == '[' && url.find(']', rest) == std::string::npos) return false;
  return true;
}

// Inflates a gzip body in place; false leaves it as it was. An output past `limit`
// bytes fails (and sets *tooLarge) as soon as it gets there.
bool gunzipInPlace(HttpReply* reply, int64_t limit, bool* tooLarge) {
  *tooLarge = false;
  if (reply->data == nullptr || reply->length <= 0) return true;
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return false;
  std::string out;
  char buffer[16384];
  z.next_in = reinterpret_cast<Bytef*>(reply->data);
  z.avail_in = static_cast<uInt>(reply->length);
  int result = Z_OK;
  while (result == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buffer);
    z.avail_out = sizeof buffer;
    result = inflate(&z, Z_NO_FLUSH);
    size_t produced = sizeof buffer - z.avail_out;
    if (static_cast<int64_t>(out.size() + produced) > limit) {
      *tooLarge = true;
      break;
    }
    out.append(buffer, produced);
    if (result == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  inflateEnd(&z);
  if (result != Z_STREAM_END || *tooLarge) return false;
  char* data = static_cast<char*>(std::malloc(out.size() + 1));
  if (data == nullptr) return false;
  std::memcpy(data, out.data(), out.size());
  data[out.size()] = '\0';
  std::free(reply->data);
  reply->data = data;
  reply->length = static_cast<int32_t>(out.size());
  return true;
}

// Room kept for a body of `length` bytes: doubling steps, so that a body of many
// blocks is not copied once per block.
size_t bodyRoom(int64_t length) {
  if (length <= 0) return 0;
  return std::max<size_t>(size_t{1} << 16, std::bit_ceil(static_cast<size_t>(length) + 1));
}

void logTooLarge(const std::string& url, int64_t limit) {
  LOG_print(1, "Reply body larger than %lld bytes: %s\n", static_cast<long long>(limit),
            SEC_maskSecretsInText(url).c_str());
}

size_t cacheCost(const std::string& url, const CacheEntry& entry) {
  return url.size() + entry.body.size() + entry.etag.size() + entry.lastModified.size() + kCacheEntryOverhead;
}

void cacheDrop(std::map<std::string, CacheEntry>::iterator at) {
  state.cacheBytes -= cacheCost(at->first, at->second);
  state.cacheOrder.erase(std::find(state.cacheOrder.begin(), state.cacheOrder.end(), at->first));
  state.cache.erase(at);
}

// A URL with a query asks a program (a value read or write, a list), not for a
// file: its answer is neither kept nor served again.
bool namesAFile(const std::string& url) { return url.find('?') == std::string::npos; }

void cacheStore(const std::string& url, CacheEntry entry) {
  if (auto old = state.cache.find(url); old != state.cache.end()) cacheDrop(old);
  const size_t cost = cacheCost(url, entry);
  // Full in bytes or in entries: the oldest answers go first.
  while (!state.cacheOrder.empty() &&
         (state.cacheBytes + cost > kCacheTotalMax || state.cache.size() >= kCacheEntriesMax)) {
    if (!state.cacheFullLogged) {
      LOG_print(1, "HTTP cache full (%zu answers, %zu bytes): the oldest are dropped\n", state.cache.size(),
                state.cacheBytes);
      state.cacheFullLogged = true;
    }
    cacheDrop(state.cache.find(state.cacheOrder.front()));
  }
  state.cacheBytes += cost;
  state.cacheOrder.push_back(url);
  state.cache.emplace(url, std::move(entry));
}

// Hands a kept answer to the request as if it had just arrived: 200, or -2 when the sink refused it.
int serveFromCache(InetRequest& r, const CacheEntry& entry) {
  if (TRACE_on(trace::HttpTrace)) LOG_print(0, "  from the cache, %d bytes\n", static_cast<int>(entry.body.size()));
  int32_t length = static_cast<int32_t>(entry.body.size());
  if (r.onLength != nullptr) r.onLength(length);
  r.gzip = entry.gzip;
  r.status = 200;
  if (r.sink != nullptr && length > 0 && r.sink(r.sinkContext, entry.body.data(), length) < length) return -2;
  return 200;
}

}  // namespace

CMyHttpSession::CMyHttpSession() : agent_(std::string(HTTPS_AGENT_NAME) + "/V." + kVersionText) {}

InetHooks& INET_hooks() { return hooks; }
void INET_resetHooks() { hooks = InetHooks{noJump, noServerBase, noStop}; }

void INET_logText(const char* text, int isError) {
  std::string line = text != nullptr ? text : "";
  if (line.size() >= 2 && line.compare(line.size() - 2, 2, "\r\n") == 0) line.resize(line.size() - 2);
  if (isError)
    LOG_error(0, "Error: %s\n", line.c_str());
  else
    LOG_print(0, "%s\n", line.c_str());
}

void INET_showError(int32_t code) {
  // No message box from the worker: the operator sees the error in the log.
  LOG_error(0, "Error %lu: %s\n", static_cast<unsigned long>(code), OS_formatSystemError(code).c_str());
}

int INET_askCredentials(CMyHttp*, const char* server, int isProxy) {
  InetCredentialsPrompt prompt{};
  prompt.server = server;
  prompt.isProxy = isProxy;
  intptr_t answer = OS_sendToMainWindow(WM_USER_ASK_CREDENTIALS, 0, &prompt);
  if (answer != 1) return 0;
  prompt.user[INET_PROMPT_FIELD_SIZE - 1] = '\0';
  prompt.password[INET_PROMPT_FIELD_SIZE - 1] = '\0';
  // What the operator typed belongs to the host that asked: it becomes the stored
  // pair only for the server that pair is for, and its value goes to that host alone.
  bool storedPair = isProxy != 0 || (server != nullptr && ownsStoredCredentials(server));
  OS_setBasicAuth(OS_utf8ToWide(prompt.user), OS_utf8ToWide(prompt.password), isProxy, storedPair);
  char value[OS_AUTH_TEXT_SIZE];
  OS_copyAuthorization(isProxy, value, sizeof value);
  SRVR_setAuthorization(isProxy, value, server != nullptr ? server : "");
  std::memset(value, 0, sizeof value);
  if (!isProxy && server != nullptr) state.bound[lower(server)] = Credentials{prompt.user, prompt.password};
  std::memset(prompt.password, 0, sizeof prompt.password);
  return 1;
}

int32_t INET_setSessionCookie(const char* serverUrl, const char* text) {
  if (serverUrl == nullptr || text == nullptr) return 0;
  const char* p = text;
  for (;;) {
    while (*p == ' ') ++p;
    if (*p == '\0') break;
    const char* end = std::strchr(p, ';');
    std::string part = end != nullptr ? std::string(p, static_cast<size_t>(end - p)) : std::string(p);
    size_t eq = part.find('=');
    if (eq != std::string::npos && eq > 0) storeCookie(serverUrl, part.substr(0, eq), part.substr(eq + 1));
    if (end == nullptr) break;
    p = end + 1;
  }
  return 0;
}

int32_t INET_getSessionCookie(const char* serverUrl) {
  if (serverUrl == nullptr) return 0;
  std::string text = cookieText(serverUrl);
  if (text.empty()) return 0;
  INET_takeCookieHeader(text.c_str(), state.cookieLogged ? 0 : 1);
  state.cookieLogged = true;
  return 0;
}

void INET_takeCookieHeader(const char* text, int logCookie) {
  if (text == nullptr) return;
  STR_copy(cfg.currentCookie, text, kCookieHeaderSize);
  if (logCookie) {
    // The value is the session's key: only its name reaches the log.
    const char* eq = std::strchr(text, '=');
    size_t name = eq != nullptr ? static_cast<size_t>(eq - text) : std::strlen(text);
    LOG_print(0, "Cookie: %s=***\n", LOG_excerpt(text, name).c_str());
  }
}

CMyHttp* INET_currentRequest() {
  std::lock_guard<std::mutex> guard(currentLock);
  return currentInetRequest;
}

bool INET_abort() {
  std::lock_guard<std::mutex> guard(currentLock);
  if (currentInetRequest == nullptr) return false;
  currentInetRequest->cancelled = 1;
  OS_inetWake();
  return true;
}

int INET_perform(CMyHttp* http, const std::string& urlIn, uint32_t openFlags) {
  InetRequest& r = http->request;
  CMyHttpSession session;
  sockLastError = 0;
  std::string url = urlIn;
  if (!validUrl(url)) {
    LOG_error(0, "Error: %s\n", "can only use URLs beginning with http://");
    return 0;
  }
  const char* verb = verbOf(r.method);
  if (verb == nullptr) {
    LOG_error(0, "Error: %s\n", "can only use URLs beginning with http://");
    return 0;
  }

  InetExchange e;
  e.verb = verb;
  e.cancelled = &http->cancelled;
  // Redirects are followed here even when the caller leaves them to the transport,
  // so that each hop carries only its own server's cookies and no credentials.
  e.followRedirects = false;
  const bool followQuietly = openFlags == 0;
  e.connectTimeoutMs = SOCK_connectTimeoutMs();
  e.receiveTimeoutMs = SOCK_recvTimeoutMs();
  char letter = NET_hooks().serverLetter();
  if (letter == 'e' || letter == 'u') e.receiveTimeoutMs = kSlowServerReceiveMs;
  e.sendTimeoutMs = SOCK_sendTimeoutMs();
  const int32_t deadlineMs = HTTP_requestDeadlineMs(e.connectTimeoutMs, e.receiveTimeoutMs);
  const int64_t deadlineAt = CLK_tickMs() + deadlineMs;
  const int64_t maxBody = HTTP_maxBodyBytes();
  // No longer a head than the own engine reads: both engines take the same replies.
  e.maxHeadBytes = HTTPS_BLOCK_SIZE - 1;
  if (r.method == HTTP_POST && r.body != nullptr && r.bodyLength > 0) {
    e.body = r.body;
    e.bodyLength = r.bodyLength;
  }
  e.headers.push_back("User-Agent: " + session.agent());
  e.headers.push_back("Accept-Encoding: gzip, deflate");
  if (r.method == HTTP_POST) {
    if (r.soapAction != nullptr) e.headers.push_back(std::string("SOAPAction: ") + r.soapAction);
    if (r.contentType != nullptr) e.headers.push_back(std::string("Content-Type: ") + r.contentType);
  }
  const char* token = r.authToken;
  if (token == nullptr && letter == 'z') token = NET_hooks().s7SessionToken(url.c_str());
  if (token != nullptr) e.headers.push_back(std::string("X-Auth-Token: ") + token);
  if (r.referer != nullptr && r.referer[0] != '\0') e.headers.push_back(std::string("Referer: ") + r.referer);
  for (const char* line = r.extraHeaders; line != nullptr && *line != '\0';) {
    const size_t n = std::strcspn(line, "\r\n");
    if (n > 0) e.headers.emplace_back(line, n);
    line += n;
    line += std::strspn(line, "\r\n");
  }
  if (cfg.proxy_user[0] != '\0') {
    // The library sends these to a proxy only.
    e.proxyUser = cfg.proxy_user;
    e.proxyPassword = cfg.proxy_pass;
  }

  // Cache mode: 1 revalidates kept answers, 2 serves them; never for the start page,
  // a POST, https or a URL with a query.
  // Nor with extra header lines: a range or a no-cache is no request the cache can answer.
  int cacheMode = NET_hooks().startPageLoading() || r.method != HTTP_GET || r.extraHeaders != nullptr ? 0 : cfg.mfc_http_cache;
  bool cacheable = (cacheMode == 1 || cacheMode == 2) && STR_startsWithNoCase("http://", url.c_str()) && namesAFile(url);
  const std::string cacheKey = url;
  if (cacheable) {
    auto hit = state.cache.find(cacheKey);
    if (hit != state.cache.end()) {
      if (cacheMode == 2) return serveFromCache(r, hit->second);
      if (!hit->second.etag.empty()) e.headers.push_back("If-None-Match: " + hit->second.etag);
      if (!hit->second.lastModified.empty()) e.headers.push_back("If-Modified-Since: " + hit->second.lastModified);
    }
  }
  std::string captured;

  int result = 0;
  int total = 0;
  unsigned char firstBytes[3] = {};
  bool stopped = false;
  bool tooLarge = false;
  bool triedBound = false;
  bool triedConfigured = false;
  // The request to a redirect's target carries none of the extra headers and no credentials.
  auto nextHop = [&](const std::string& next) {
    url = next;
    e.headers.resize(2);
    e.user.clear();
    e.password.clear();
    triedBound = triedConfigured = false;
  };
  for (;;) {
    std::string serverUrl = serverUrlOf(url);
    e.url = url;
    e.cookie = cookieText(serverUrl);
    total = 0;
    int32_t expected = -1;
    bool badLength = false;
    bool unframed = false;
    bool endedWhole = false;
    bool headJudged = false;
    e.wantBody = [&](int32_t status) {
      headJudged = true;
      if (!statusCarriesData(status)) return false;
      std::string length;
      expected = SRVR_headContentLength(e.head, &length);
      const bool chunked = SRVR_headChunked(e.head) != 0;
      unframed = expected == SRVR_NO_LENGTH && !chunked;
      // Chunks frame the body whatever length stands beside them: the library reads it
      // by its chunks, and a length that is one is no measure of it.
      if (expected == SRVR_NO_LENGTH || (chunked && expected >= 0)) {
        expected = -1;
      } else if (expected < 0) {
        // The library takes a length past 2^63 as none and reads to the close: a cut
        // body would pass as whole. The own engine's rule: no reply.
        badLength = true;
        LOG_print(1, "Invalid Content-Length: %s\n", LOG_excerpt(length).c_str());
        return true;
      }
      if (r.onLength != nullptr) r.onLength(expected);
      return true;
    };
    e.deadlineMs = static_cast<int32_t>(std::max<int64_t>(deadlineAt - CLK_tickMs(), 1));
    if (r.resumeKey != nullptr) {
      e.resumeKey = r.resumeKey;
      e.holdOwner = r.holdOwner;
      e.progressWindowMs = static_cast<int32_t>(STRM_PROGRESS_WINDOW_MS);
      e.minWindowBytes = STRM_MIN_WINDOW_BYTES;
      e.sliceMs = STRM_SLICE_MS;
      e.maxHeldBodyBytes = maxBody;
    }
    e.onBody = [&](const char* data, int32_t count) -> int32_t {
      if (badLength) return 0;
      if (total + static_cast<int64_t>(count) > maxBody) {
        tooLarge = true;
        logTooLarge(url, maxBody);
        return 0;
      }
      for (int i = 0; i < 3 && total + i < 3 && i < count; ++i) firstBytes[total + i] = static_cast<unsigned char>(data[i]);
      total += count;
      if (cacheable && captured.size() + static_cast<size_t>(count) <= kCacheEntryMax) captured.append(data, static_cast<size_t>(count));
      if (hooks.stopLoadingRequested()) {
        stopped = true;
        return 0;
      }
      if (r.sink == nullptr) return count;
      const int32_t taken = r.sink(r.sinkContext, data, count);
      if (taken == count && unframed && r.unframedWhole != nullptr && r.unframedWhole(r.sinkContext)) {
        // The reply's own end: stop here rather than wait for the connection's.
        endedWhole = true;
        return 0;
      }
      return taken;
    };

    int32_t error = OS_inetExchange(e);
    if (http->cancelled.load() != 0) return -1;
    if (error == inet_error::Pending) {
      r.status = HTTP_STATUS_PENDING;
      return HTTP_STATUS_PENDING;
    }
    if (e.tooSlow)
      LOG_print(1, "Reply slower than %lld bytes in %d s, transfer given up: %s\n",
                static_cast<long long>(e.minWindowBytes), e.progressWindowMs / 1000, SEC_maskSecretsInText(url).c_str());
    else if (error == inet_error::Timeout && !e.deadlinePassed && r.resumeKey != nullptr)
      LOG_print(1, "No reply byte within %d ms, transfer given up: %s\n", e.receiveTimeoutMs,
                SEC_maskSecretsInText(url).c_str());
    // A head whose length the library read as 0 ("0x64", "0, 100", a second length)
    // brought no body to judge it by: it is judged all the same. A HEAD's reply has no
    // body whatever length it names.
    if (!headJudged && r.method != HTTP_HEAD && e.status != 0 && !e.headTooLong && !e.headFolded)
      e.wantBody(e.status);
    if (e.deadlinePassed)
      LOG_print(1, "No complete reply within %d ms: %s\n", deadlineMs, SEC_maskSecretsInText(url).c_str());
    if (e.headTooLong)
      LOG_print(1, "Response head longer than %d bytes: %s\n", e.maxHeadBytes, SEC_maskSecretsInText(url).c_str());
    if (error == inet_error::CannotConnect || error == inet_error::Timeout) {
      sockLastError = -1;
      r.status = -1;
      r.retryAfter = 0;
      return -1;
    }
    if (e.certificateError != 0) {
      std::string server = hostKey(e.host, e.port);
      InetCertificatePrompt prompt{server.c_str(), e.certificateError};
      if (OS_sendToMainWindow(WM_USER_CERTIFICATE_PROBLEM, 0, &prompt) == 1 &&
          OS_inetPinRefusedCertificate(e.host, e.port)) {
        LOG_print(0, "Certificate of %s accepted by the operator for this run\n", server.c_str());
        continue;
      }
      http->cancelled = 1;
      return -1;
    }
    r.status = e.status;
    r.retryAfter = 0;
    if (error != 0 && error != -2 && e.status == 0) return error;
    if (e.status == 0) return -10;

    std::string server = OS_inetHeaderValue(e.head, "Server");
    if (NET_hooks().startPageLoading()) STR_copy(serverName, server.c_str(), HTTP_SERVER_NAME_SIZE);
    STR_copy(lastReplyInfo.serverName, server.c_str(), HTTP_SERVER_NAME_SIZE);

    for (const auto& c : setCookies(e.head, STR_startsWithNoCase("https:", url.c_str()))) {
      if (c.ended)
        SRVR_dropHostCookie(c.name.c_str(), serverUrl.c_str());
      else
        SRVR_setScopedCookie(c.name.c_str(), c.value.c_str(), serverUrl.c_str(), c.secure);
    }
    INET_getSessionCookie(serverUrl.c_str());
    std::string firstSetCookie = OS_inetHeaderValue(e.head, "Set-Cookie");
    if (size_t at = firstSetCookie.find("CvnSessionId="); at != std::string::npos) {
      std::string value = firstSetCookie.substr(at);
      INET_takeCookieHeader(value.substr(0, value.find(';')).c_str(), 1);
    }

    int status = e.status;
    if (status == 304 && cacheable && url == cacheKey) {
      auto hit = state.cache.find(cacheKey);
      if (hit != state.cache.end()) return serveFromCache(r, hit->second);
    }
    std::string key = hostKey(e.host, e.port);
    if (status == 407) {
      OS_clearAuthorization(1);
      if (INET_askCredentials(http, key.c_str(), 1) == 1) {
        char user[64], password[64];
        // The entered pair is stored in the settings by OS_setBasicAuth.
        STR_copy(user, cfg.proxy_user, sizeof user);
        STR_copy(password, cfg.proxy_pass, sizeof password);
        e.proxyUser = user;
        e.proxyPassword = password;
        continue;
      }
      INET_logText("Proxy authentication is required", 1);
    } else if (status == 401 && token == nullptr) {
      // Not for a request with a session token: a 401 to it refuses the token, not
      // an HTTP login; its caller logs in again and the operator is not asked.
      OS_clearAuthorization(0);
      // Credentials go only to the server they belong to, and only after its challenge.
      auto bound = state.bound.find(key);
      if (bound != state.bound.end() && !triedBound && e.user != bound->second.user) {
        triedBound = true;
        e.user = bound->second.user;
        e.password = bound->second.password;
        continue;
      }
      if (!triedConfigured && e.user.empty() && configuredFor(e.host, e.port)) {
        triedConfigured = true;
        e.user = cfg.http_user;
        e.password = cfg.http_pass;
        continue;
      }
      if (INET_askCredentials(http, key.c_str(), 0) == 1) {
        triedBound = true;
        e.user = state.bound[key].user;
        e.password = state.bound[key].password;
        continue;
      }
      INET_logText("Access to the secured http site is denied!", 1);
    }
    if (isRedirect(status) || status == 503 || status == 429) {
      r.retryAfter = HEAD_retryAfterSeconds(OS_inetHeaderValue(e.head, "Retry-After"), CLK_wallMs() / 1000);
    }
    if (!statusCarriesData(status) && ++session.failedReplies >= kMaxFailedReplies) return status;
    // A busy server's wait (503 with Retry-After) is the caller's: it asks again at a
    // later cycle. Waiting here would hold the worker past its cycle.

    if (isRedirect(status) && followQuietly) {
      std::string location = OS_inetHeaderValue(e.head, "Location");
      std::string next = location.empty() ? std::string() : absoluteLocation(url, location);
      if (validUrl(next)) {
        LOG_print(0, "Caution: redirected to %s\n", SEC_maskSecretsInText(next).c_str());
        nextHop(next);
        continue;
      }
    }
    if (isRedirect(status) && !followQuietly) {
      std::string location = OS_inetHeaderValue(e.head, "Location");
      if (location.empty()) {
        LOG_error(0, "Error: Site redirects with no new location\n");
        return status;
      }
      if (location.find("?InvalidLogin=true") != std::string::npos) location.clear();
      if (size_t at = firstSetCookie.find("siemens_ad_session"); at != std::string::npos) {
        std::string value = firstSetCookie.substr(at);
        INET_takeCookieHeader(value.substr(0, value.find(';')).c_str(), 1);
        location.clear();
        status = 200;
        r.status = 200;
      }
      if (url.find("/FormLogin") != std::string::npos) location.clear();
      // A post sent to the login form has met a session that ended (an S7 job): its
      // caller logs in again; the login form is no page to show.
      if (r.method == HTTP_POST && location.find("/FormLogin") != std::string::npos) location.clear();
      if (!location.empty()) {
        std::string next = absoluteLocation(url, location);
        LOG_print(0, "Caution: redirected to %s\n", SEC_maskSecretsInText(next).c_str());
        if (!validUrl(next)) {
          LOG_error(0, "Error: the redirected URL does not reference a HTTP resource\n");
          return status;
        }
        if (NET_hooks().startPageLoading() || r.method == HTTP_POST) {
          hooks.jumpToUrl(next.c_str());
          return status;
        }
        nextHop(next);
        continue;
      }
    }

    // Final reply.
    result = status;
    if (r.replyHead != nullptr) *r.replyHead = e.head;
    if (SRVR_headGzip(e.head, false) != 0) r.gzip = 1;
    if (statusCarriesData(status)) {
      if (e.error == -2 && !endedWhole) result = stopped ? -3 : -2;
      if (cfg.debug_level > 1 || TRACE_on(trace::HttpTrace)) LOG_print(0, "  %d bytes\n", total);
      if (e.shortBody || (expected >= 0 && total < expected)) result = -1;
      // A reset, a broken head or a body the transport could not frame is no reply.
      if (error != 0 && error != -2) result = error;
      if (badLength) result = inet_error::InternalError;
      // The library passes a body in a coding it was not asked to undo on as it came.
      if (const std::string coding = SRVR_headUnreadCoding(e.head); !coding.empty()) {
        LOG_print(1, "Reply body in a coding not read: %s\n", LOG_excerpt(coding).c_str());
        result = inet_error::InternalError;
      }
      if (total >= 3 && firstBytes[0] == 0x1F && firstBytes[1] == 0x8B && firstBytes[2] == 0x08) r.gzip = 1;
      if (result == 200 && cacheable && url == cacheKey && captured.size() == static_cast<size_t>(total))
        cacheStore(cacheKey, CacheEntry{std::move(captured), OS_inetHeaderValue(e.head, "ETag"),
                                        OS_inetHeaderValue(e.head, "Last-Modified"), r.gzip});
    } else if (error != 0 && error != -2) {
      result = error;
    }
    return result;
  }
}

int INET_request(InetRequest* request) {
  sockLastError = 0;
  std::string url;
  if (request->url != nullptr) {
    url = request->url;
  } else {
    if (request->host == nullptr) return 0;
    std::string scheme = (cfg.optionBits & server_flags::Https) != 0 ? "https:" : "http:";
    std::string dir = request->directory != nullptr ? request->directory : "";
    std::string path = request->path != nullptr ? request->path : "";
    if (dir.empty())
      url = scheme + "//" + request->host + "/" + path;
    else if (dir.back() == '/')
      url = scheme + "//" + request->host + "/" + dir + path;
    else
      url = scheme + "//" + request->host + "/" + dir + "/" + path;
  }
  if (shouldLogRequest(request->method, url)) {
    const char* verb = verbOf(request->method);
    requestLog(verb != nullptr ? verb : "?", url);
  }

  // The controller's words in this exchange are its own lines, bounded as such.
  LogSource source("controller", SRVR_urlHost(url));
  CMyHttp http(*request);
  {
    std::lock_guard<std::mutex> guard(currentLock);
    currentInetRequest = &http;
  }
  int result = INET_perform(&http, url, (request->flags & INET_FOLLOW_REDIRECTS) != 0 ? 0u : 1u);
  {
    std::lock_guard<std::mutex> guard(currentLock);
    currentInetRequest = nullptr;
  }
  request->gzip = http.request.gzip;
  request->retryAfter = http.request.retryAfter;
  request->status = result;
  if (http.cancelled.load() != 0 || result == HTTP_STATUS_PENDING) return 0;
  if (isRedirect(result)) {
    if (request->method == HTTP_GET) hooks.setServerBase(url.c_str());
    return 1;
  }
  if (statusCarriesData(result)) {
    if (request->method == HTTP_GET && NET_hooks().startPageLoading()) hooks.setServerBase(url.c_str());
    return 1;
  }
  // A file unchanged since the copy its reader holds (asked with its validators).
  if (result == 304) return 0;
  LOG_print(1, "Error %d: ", result);
  LOG_print(0, "Failed to load %s\n", SEC_maskSecretsInText(url).c_str());
  if (result == 0) request->status = -1;
  return 0;
}

int32_t INET_appendBody(HttpReply* reply, const char* data, int32_t count) {
  if (reply == nullptr || count <= 0) return 0;
  int64_t length = static_cast<int64_t>(reply->length) + count;
  if (length >= INT32_MAX) return 0;
  char* grown = reply->data;
  if (grown == nullptr || bodyRoom(length) > bodyRoom(reply->length)) {
    grown = static_cast<char*>(std::realloc(reply->data, bodyRoom(length)));
    if (grown == nullptr) return 0;
  }
  std::memcpy(grown + reply->length, data, static_cast<size_t>(count));
  reply->data = grown;
  reply->length += count;
  grown[reply->length] = '\0';
  return count;
}

int INET_execute(HttpRequest* request, HttpReply* reply) {
  lastReplyInfo = HttpReplyInfo{};
  *reply = HttpReply{};
  InetRequest r{};
  r.url = request->url;
  r.method = request->method;
  r.body = request->body;
  r.bodyLength = request->bodyLength;
  r.contentType = request->contentType;
  r.authToken = request->authToken;
  r.referer = NET_hooks().refererText();
  r.sinkContext = reply;
  r.sink = [](void* context, const char* data, int32_t count) {
    return INET_appendBody(static_cast<HttpReply*>(context), data, count);
  };
  if (request->url == nullptr) {
    LOG_error(0, "Error: %s\n", "can only use URLs beginning with http://");
    r.status = 0;
  } else {
    INET_request(&r);
  }
  reply->status = r.status;
  lastReplyInfo.status = r.status;
  lastReplyInfo.retryAfter = r.retryAfter;
  lastReplyInfo.gzip = r.gzip;
  // Callers expect a body as the server meant it; the flag still tells it came packed.
  bool tooLarge = false;
  if (r.gzip && statusCarriesData(r.status) && !gunzipInPlace(reply, HTTP_maxBodyBytes(), &tooLarge)) {
    if (tooLarge)
      logTooLarge(request->url, HTTP_maxBodyBytes());
    else
      LOG_print(1, "gzip body of %s cannot be inflated\n", SEC_maskSecretsInText(request->url).c_str());
    LOG_print(1, "Error %d: ", -1);
    LOG_print(0, "Failed to load %s\n", SEC_maskSecretsInText(request->url).c_str());
    std::free(reply->data);
    reply->data = nullptr;
    reply->length = 0;
    reply->status = -1;
    return -1;
  }
  return statusCarriesData(r.status) ? 0 : -1;
}

int INET_run(HttpRequest* request) {
  if (request == nullptr) return -1;
  HttpReply reply{};
  int result = INET_execute(request, &reply);
  if (request->onComplete != nullptr) request->onComplete(request, &reply);
  if (request->onCleanup != nullptr) request->onCleanup(request);
  std::free(reply.data);
  return result;
}

char* INET_requestText(const char* url, int* length, int* error, int* status) {
  std::string copy = url != nullptr ? url : "";
  HttpRequest request{};
  request.method = HTTP_GET;
  request.url = url != nullptr ? copy.c_str() : nullptr;
  HttpReply reply{};
  int result = INET_execute(&request, &reply);
  if (status != nullptr) *status = reply.status;
  if (error != nullptr) *error = result != 0 ? result : (reply.status == 200 || reply.status == 204 ? 0 : -1);
  if (length != nullptr) *length = reply.length;
  return reply.data;
}

int INET_getToRamFile(const char* url, const char* ramName, int* error, int* status) {
  int length = 0;
  int localStatus = 0;
  char* data;
  {
    HttpReplyScope file(0, true);
    data = INET_requestText(url, &length, error, &localStatus);
  }
  if (status != nullptr) *status = localStatus;
  int handle = ramName != nullptr ? RD_open(ramName, "wb", 1) : -1;
  bool opened = handle >= RD_FILE_HANDLE_BASE;
  bool stored = opened && data != nullptr && length > 0 &&
                RD_write(handle - RD_FILE_HANDLE_BASE, data, length) == length;
  if (opened) RD_closeHandle(handle - RD_FILE_HANDLE_BASE);
  std::free(data);
  bool ok = stored && (localStatus == 200 || localStatus == 204);
  // A file the RAM disk could not take whole, or a failed reply, must not stay behind
  // as if it were the page.
  if (opened && !ok) RD_deleteFile(ramName);
  if (opened && data != nullptr && length > 0 && !stored) {
    LOG_error(0, "RAM disk full: %s not stored\n", ramName);
    if (error != nullptr) *error = HTTPS_ERR_DISK_FULL;
  }
  return ok ? 1 : 0;
}

namespace {

// The size, range and Accept-Ranges of a reply that carries data, as the own engine
// takes them from its head.
void takeRangeHeaders(const std::string& head, int32_t status, HttpReplyInfo* info) {
  const std::string ranges = OS_inetHeaderValue(head, "Accept-Ranges");
  if (!ranges.empty()) info->acceptRanges = ranges[0];
  const std::string length = OS_inetHeaderValue(head, "Content-Length");
  const long long n = length.empty() ? -1 : std::strtoll(length.c_str(), nullptr, 10);
  if (n >= 0 && n <= INT32_MAX) info->contentLength = static_cast<int32_t>(n);
  if (status != 206 || info->range == nullptr) return;
  // The unit's case is the server's ("bytes", "Bytes", "BYTES"), as the own engine reads it.
  const std::string contentRange = OS_inetHeaderValue(head, "Content-Range");
  int start = -1, end = -1, total = 0;
  if (STR_startsWithNoCase("bytes ", contentRange.c_str()) &&
      std::sscanf(contentRange.c_str() + 6, "%d-%d/%d", &start, &end, &total) >= 2) {
    info->range->start = start;
    info->range->end = end;
    info->range->total = total;
  }
}

}  // namespace

int INET_openStream(StreamRequest* r) {
  if (r == nullptr) return -1;
  HttpReplyInfo* info = r->replyInfo != nullptr ? r->replyInfo : &lastReplyInfo;
  HttpByteRange* range = info->range;
  *info = HttpReplyInfo{};
  info->range = range;
  const char* path = r->path != nullptr ? r->path : "";
  BodySpool body;
  InetRequest request{};
  request.host = r->server;
  request.path = path[0] == '/' ? path + 1 : path;
  request.directory = path[0] == '/' ? nullptr : r->base;
  request.referer = NET_hooks().refererText();
  request.flags = INET_FOLLOW_REDIRECTS;
  // A HEAD and a byte range as the own engine sends them (the event files are read so).
  request.method = r->method != nullptr && std::strcmp(r->method, "HEAD") == 0 ? HTTP_HEAD : HTTP_GET;
  std::string extra = r->extraHeaders != nullptr ? r->extraHeaders : "";
  if (range != nullptr) extra += SRVR_rangeHeaderLine(*range);
  request.extraHeaders = extra.empty() ? nullptr : extra.c_str();
  std::string head;
  request.replyHead = &head;
  // Inside a step scope the transfer goes on across calls, keyed by the request.
  const std::string resumeKey = BIS_stepping() ? STRM_requestKey(*r) : std::string();
  if (!resumeKey.empty()) {
    request.resumeKey = resumeKey.c_str();
    request.holdOwner = XFER_ownerTag();
  }
  request.sinkContext = &body;
  request.sink = [](void* context, const char* data, int32_t count) {
    return static_cast<BodySpool*>(context)->append(data, static_cast<size_t>(count)) ? count : 0;
  };
  {
    // A file across cycles is held in a temporary file once it is large, so its size
    // is bounded by that file, not by what memory or the RAM disk takes.
    HttpReplyScope file(resumeKey.empty() ? 0 : SPOOL_MOST_BYTES, true);
    INET_request(&request);
  }
  info->status = request.status;
  if (request.status == HTTP_STATUS_PENDING) return BIS_PENDING;
  info->retryAfter = request.retryAfter;
  info->gzip = request.gzip;
  // A part of the file (206) answers only a request for a range.
  const bool carriesData = request.status == 200 || (request.status == 206 && range != nullptr);
  if (carriesData) {
    takeRangeHeaders(head, request.status, info);
    FETCH_noteValidators(head, info);
  }
  bool tooLarge = false;
  HttpReply packed{};
  if (carriesData && request.gzip != 0) {
    // A packed body is inflated in memory: no more of it than a reply may bring.
    tooLarge = body.size() > HTTP_maxBodyBytes();
    if (!tooLarge)
      body.forEach([&packed](const char* data, size_t n) {
        return INET_appendBody(&packed, data, static_cast<int32_t>(n)) == static_cast<int32_t>(n);
      });
  }
  bool whole = carriesData && (request.gzip == 0 || (!tooLarge && gunzipInPlace(&packed, HTTP_maxBodyBytes(), &tooLarge)));
  if (tooLarge) logTooLarge(path, HTTP_maxBodyBytes());
  FileHandle stream = 0;
  if (whole && request.gzip == 0 && body.spooled()) {
    if (cfg.export_en != 0)
      SRVR_writeExportCopy(path, [&](FILE* copy) {
        return body.forEach([copy](const char* data, size_t n) { return std::fwrite(data, 1, n, copy) == n; });
      });
    stream = body.openFileStream();
    if (stream != 0) {
      r->handle = stream;
      return 0;
    }
  } else if (whole) {
    stream = FS_openMemoryStream(nullptr);
  }
  const char* data = request.gzip != 0 ? packed.data : body.memory().data();
  const int32_t length = request.gzip != 0 ? packed.length : static_cast<int32_t>(body.memory().size());
  if (stream != 0 && length > 0 && FS_chainAppend(stream, data, length) == nullptr) {
    FS_close(stream);
    stream = 0;
  }
  if (stream == 0) {
    std::free(packed.data);
    // A range past the end and a busy server are answers the caller handles; a file
    // unchanged since the copy its reader holds is the answer asked for.
    if (request.status == 416 || XFER_busyWaitS(request.status, 0) > 0)
      LOG_print(1, "HTTP %d: %s\n", request.status, SEC_maskSecretsInText(path).c_str());
    else if (request.status != 304)
      LOG_error(request.status, " Failed to download file:\n %s\n", SEC_maskSecretsInText(path).c_str());
    return carriesData || request.status == 0 ? -1 : request.status;
  }
  if (cfg.export_en != 0) {
    const auto size = static_cast<size_t>(length);
    SRVR_writeExportCopy(path, [&](FILE* copy) { return std::fwrite(data, 1, size, copy) == size; });
  }
  std::free(packed.data);
  BIS_rewindMemoryStream(stream);
  r->handle = stream;
  return 0;
}

void INET_reset() {
  state = State{};
  cfg.currentCookie[0] = '\0';
  SRVR_resetAuth();
  OS_inetReset();
}

void INET_resetRequestLog() {
  state.cyclicRequestLogCount = 0;
  requestLogCount = 0;
}

std::vector<std::pair<std::string, std::string>> INET_setCookiesOfHead(const std::string& head, bool overTls) {
  std::vector<std::pair<std::string, std::string>> out;
  for (SetCookie& c : setCookies(head, overTls)) out.emplace_back(std::move(c.name), std::move(c.value));
  return out;
}
std::string INET_absoluteLocation(const std::string& url, const std::string& location) {
  return absoluteLocation(url, location);
}
bool INET_isHttpUrl(const std::string& url) { return validUrl(url); }
bool INET_gunzipInPlace(HttpReply* reply, int64_t limit) {
  bool tooLarge = false;
  return gunzipInPlace(reply, limit, &tooLarge);
}

int HTTP_run(HttpRequest* request) { return cfg.mfc_http_en != 0 ? INET_run(request) : HTTPS_run(request); }

char* HTTP_requestText(const char* url, int* length, int* error, int* status) {
  return cfg.mfc_http_en != 0 ? INET_requestText(url, length, error, status)
                              : HTTPS_requestText(url, length, error, status);
}

int HTTP_getToRamFile(const char* url, const char* ramName, int* error, int* status) {
  return cfg.mfc_http_en != 0 ? INET_getToRamFile(url, ramName, error, status)
                              : HTTPS_getToRamFile(ramName, url, error, status);
}
