#pragma once
// The alternative HTTP back end (the default while mfc_http_en is not 0): the same
// HttpRequest and HttpReply as the request engine, with redirects, Retry-After,
// the password and certificate prompts and a small URL cache handled inside.
// Main worker thread, except INET_abort (window thread).
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "net/http_types.h"

// The back end's own request record (zeroed by the caller; gzip, status and
// retryAfter are results).
struct InetRequest {
  const char* url;        // absolute http(s) URL, or null: built from host, directory, path
  const char* host;       // host, optionally with ":port"
  const char* path;       // without its leading '/'
  const char* directory;  // folder between host and path; "" or null for none
  const char* referer;
  void* sinkContext;
  int32_t gzip;
  int32_t status;
  int32_t retryAfter;
  int32_t flags;  // INET_FOLLOW_REDIRECTS
  int32_t method;
  const char* body;
  int32_t bodyLength;
  const char* soapAction;
  const char* contentType;
  const char* authToken;
  const char* extraHeaders;  // more "Name: value\r\n" lines for the first hop, null none
  std::string* replyHead;    // out: the final reply's head, null: not wanted
  void (*onLength)(int32_t length);
  int32_t (*sink)(void* context, const char* data, int32_t count);
  // For a reply without framing (neither a Content-Length nor chunks): true once what
  // the sink holds is the whole reply, which ends the transfer there instead of at the
  // connection's end; null: such a reply runs to the end of its connection.
  bool (*unframedWhole)(void* context);
  // Not null: each exchange takes at most a step's share and, not done by then, the
  // request answers status HTTP_STATUS_PENDING and goes on when asked again with the
  // same key (see InetExchange::resumeKey).
  const char* resumeKey;
  int64_t holdOwner;  // who a resumable request is for (XFER_ownerTag)
};
constexpr int32_t INET_FOLLOW_REDIRECTS = 1;

// One running request: a copy of the record and its cancel mark.
class CMyHttp {
 public:
  explicit CMyHttp(const InetRequest& r) : request(r) {}
  virtual ~CMyHttp() = default;
  CMyHttp(const CMyHttp&) = delete;
  CMyHttp& operator=(const CMyHttp&) = delete;
  InetRequest request;
  std::atomic<int32_t> cancelled{0};
};

// The session of one transaction: agent text and what the transaction counted.
class CMyHttpSession {
 public:
  CMyHttpSession();
  const std::string& agent() const { return agent_; }
  int32_t failedReplies = 0;  // non-success replies so far

 private:
  std::string agent_;
};

// Services of later modules; safe defaults until they register.
struct InetHooks {
  // Hands a redirect target to the view manager (default: nothing).
  void (*jumpToUrl)(const char* url);
  // Makes the URL the server base of relative page requests (default: nothing).
  void (*setServerBase)(const char* url);
  // True when the operator stopped a running history data load (default: false).
  bool (*stopLoadingRequested)();
};
InetHooks& INET_hooks();
void INET_resetHooks();

// Adapters, the request engine's contracts.
int INET_run(HttpRequest* request);
int INET_execute(HttpRequest* request, HttpReply* reply);
char* INET_requestText(const char* url, int* length, int* error, int* status);
int INET_getToRamFile(const char* url, const char* ramName, int* error, int* status);
int32_t INET_appendBody(HttpReply* reply, const char* data, int32_t count);

// Transaction layer.
int INET_request(InetRequest* request);
int INET_perform(CMyHttp* http, const std::string& url, uint32_t openFlags);
// Cancels the running request; true when one ran.
bool INET_abort();
// The running request, or null.
CMyHttp* INET_currentRequest();
void INET_logText(const char* text, int isError);
void INET_showError(int32_t code);
int INET_askCredentials(CMyHttp* http, const char* server, int isProxy);

// The cookie store, keyed by server URL ("http://host[:port]").
int32_t INET_setSessionCookie(const char* serverUrl, const char* text);
int32_t INET_getSessionCookie(const char* serverUrl);
// The Cookie header text of both engines (cut to 255 bytes).
void INET_takeCookieHeader(const char* text, int logCookie);

// Downloads a server file through the back end into a memory stream (redirects
// followed, a gzip body inflated): 0 with the stream in request->handle, else the
// status (-1 without one).
struct StreamRequest;
int INET_openStream(StreamRequest* request);

// Readers of a reply, as the transaction layer uses them: the cookies of the
// Set-Cookie lines of a head (a Secure one only over TLS), a Location made absolute
// from the request URL, whether a URL names an http(s) resource, and a gzip body
// inflated in place (false leaves it as it was).
std::vector<std::pair<std::string, std::string>> INET_setCookiesOfHead(const std::string& head, bool overTls);
std::string INET_absoluteLocation(const std::string& url, const std::string& location);
bool INET_isHttpUrl(const std::string& url);
// An inflated size past `limit` bytes fails.
bool INET_gunzipInPlace(HttpReply* reply, int64_t limit);

// Forgets cookies, bound credentials, the cache, pins and connections (tests; program end).
void INET_reset();
// Logs the cyclic CGI requests again, the next ten of them; both engines share the count.
void INET_resetRequestLog();

// Engine choice of the callers that may use either engine (mfc_http_en).
int HTTP_run(HttpRequest* request);
char* HTTP_requestText(const char* url, int* length, int* error, int* status);
int HTTP_getToRamFile(const char* url, const char* ramName, int* error, int* status);
