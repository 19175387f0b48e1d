#include "platform/os_inet.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/body_spool.h"
#include "core/http_head.h"
#include "core/log.h"
#include "platform/os_socket.h"
#include "core/str.h"
#include "platform/os_tls_trust.h"

namespace {

constexpr long kPollMs = 200;
// Shorter slices on a thread that serves others between them.
constexpr long kHookedPollMs = 20;

struct ShareState {
  CURLSH* share = nullptr;
  CURLM* multi = nullptr;
  // Certificates the operator accepted (SHA-256), by "host:port".
  std::map<std::string, std::string> pins;
  // The certificate refused last, by "host:port".
  std::map<std::string, std::string> refused;
};
ShareState state;
// Guards the multi handle's life against a wake from another thread.
std::mutex wakeLock;

// The sockets the library opened and has not closed yet: a reply is looked at on
// its connection's socket, which the library does not name during a transfer.
struct LibrarySockets {
  std::mutex lock;
  std::set<curl_socket_t> open;
};
LibrarySockets& librarySockets() {
  static LibrarySockets& sockets = *new LibrarySockets;
  return sockets;
}

curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
  curl_socket_t socket = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
  if (socket == CURL_SOCKET_BAD) return socket;
  LibrarySockets& sockets = librarySockets();
  std::lock_guard<std::mutex> guard(sockets.lock);
  sockets.open.insert(socket);
  return socket;
}

int closeSocket(void*, curl_socket_t socket) {
  {
    LibrarySockets& sockets = librarySockets();
    std::lock_guard<std::mutex> guard(sockets.lock);
    sockets.open.erase(socket);
  }
  return ::close(socket);
}

std::string addressText(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = "";
  if (address.ss_family == AF_INET)
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  else if (address.ss_family == AF_INET6)
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text, sizeof text);
  return text;
}

int portOf(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// The library's socket whose local end is ip:port.
curl_socket_t socketWithLocalEnd(const std::string& ip, int port) {
  LibrarySockets& sockets = librarySockets();
  std::lock_guard<std::mutex> guard(sockets.lock);
  for (curl_socket_t socket : sockets.open) {
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length) != 0) continue;
    if (portOf(local) == port && addressText(local) == ip) return socket;
  }
  return CURL_SOCKET_BAD;
}

void startLibrary() {
  if (state.multi != nullptr) return;
  curl_global_init(CURL_GLOBAL_DEFAULT);
  state.share = curl_share_init();
  curl_share_setopt(state.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(state.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(state.share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  std::lock_guard<std::mutex> guard(wakeLock);
  state.multi = curl_multi_init();
}

std::string key(const std::string& host, uint16_t port) { return host + ":" + std::to_string(port); }

// What one handshake learnt about the server's certificate.
struct CertCheck {
  std::string pinKey;
  int32_t firstError = 0;  // X509 error of the leaf or chain
  std::string leafDigest;
};
thread_local CertCheck* currentCheck = nullptr;

std::string digestOf(X509* cert) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (cert == nullptr || X509_digest(cert, EVP_sha256(), digest, &length) != 1) return std::string();
  return std::string(reinterpret_cast<char*>(digest), length);
}

int recordingVerify(int ok, X509_STORE_CTX* store) {
  CertCheck* check = currentCheck;
  if (check == nullptr) return ok;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  if (check->leafDigest.empty()) check->leafDigest = digestOf(leaf);
  if (ok) return 1;
  auto pin = state.pins.find(check->pinKey);
  if (pin != state.pins.end() && pin->second == check->leafDigest) return 1;
  if (check->firstError == 0) check->firstError = X509_STORE_CTX_get_error(store);
  return 0;
}

struct Transfer {
  InetExchange* exchange = nullptr;
  CURL* easy = nullptr;
  CertCheck cert;
  bool headDone = false;
  bool headEnded = false;  // the current head's empty line came
  bool headFollows = false;  // another head may follow the one that ended (see onHeader)
  std::string fieldLine;   // the current head's last line that is not folded
  bool bodyWanted = false;
  bool refused = false;
  bool anyByte = false;
  bool sending = false;
  std::chrono::steady_clock::time_point lastByte;
  // The body's progress window: where it began and the bytes since.
  std::chrono::steady_clock::time_point windowAt;
  int64_t windowBytes = 0;
  // The library refuses a status code of more than three digits (controllers refuse
  // a visualization with 4000) before any callback sees the head. So every request
  // is held: the library sends it but reads nothing until the start of the reply has
  // been looked at (not taken) on the connection's socket.
  bool held = false;
  bool sendFreed = false;  // the held request's rest is being sent
  bool tls = false;     // the held request went over TLS
  std::string localIp;  // local end of the held request's connection
  int localPort = -1;
  curl_socket_t socket = CURL_SOCKET_BAD;
  size_t seenBytes = 0;   // reply bytes the last look found (the line was incomplete)
  bool lookAgain = false;  // the line was incomplete: look again after a short wait
  int32_t peekedStatus = 0;  // the status code of four or more digits seen
  std::string peekedLine;
  bool unasked = false;  // the connection held bytes before the request went out
  int32_t heads = 0;     // heads begun (a 100 Continue, a login round, the reply)
};

int peekTls(CURL* easy, curl_socket_t socket, char* out, int size);

int beforeRequest(void* user, char*, char* localIp, int, int localPort) {
  auto* t = static_cast<Transfer*>(user);
  t->held = true;
  char* scheme = nullptr;
  t->tls = curl_easy_getinfo(t->easy, CURLINFO_SCHEME, &scheme) == CURLE_OK && scheme != nullptr &&
           STR_startsWithNoCase("https", scheme);
  t->localIp = localIp;
  t->localPort = localPort;
  t->socket = CURL_SOCKET_BAD;
  // Bytes waiting before the request goes out answer no request of ours (the rest of a
  // reply longer than its framing said): the library would read them as this reply.
  if (const curl_socket_t socket = socketWithLocalEnd(localIp, localPort); socket != CURL_SOCKET_BAD) {
    char byte = 0;
    const long waiting = t->tls ? peekTls(t->easy, socket, &byte, 1) : recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (waiting > 0) {
      t->unasked = true;
      return CURL_PREREQFUNC_ABORT;
    }
  }
  t->seenBytes = 0;
  t->lookAgain = false;
  t->sendFreed = false;
  // Both ways: pausing one way alone lets the library read once more.
  curl_easy_pause(t->easy, CURLPAUSE_ALL);
  return CURL_PREREQFUNC_OK;
}

// Up to `size` decrypted reply bytes of a TLS connection, left in place for the
// library: the library's TLS object reads its records straight from the socket for
// once (the library's own path would need a call of the library in progress), then
// gets its own I/O back. -1 when nothing has come yet; -2 when the connection
// cannot be looked at (no finished OpenSSL connection, or it failed).
int peekTls(CURL* easy, curl_socket_t socket, char* out, int size) {
  curl_tlssessioninfo* info = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_TLS_SSL_PTR, &info) != CURLE_OK || info == nullptr ||
      info->backend != CURLSSLBACKEND_OPENSSL || info->internals == nullptr)
    return -2;
  SSL* ssl = static_cast<SSL*>(info->internals);
  if (!SSL_is_init_finished(ssl)) return -2;
  BIO* libraryRead = SSL_get_rbio(ssl);
  BIO* libraryWrite = SSL_get_wbio(ssl);
  BIO* direct = BIO_new_socket(socket, BIO_NOCLOSE);
  // Nothing is sent meanwhile: an alert about a connection the peer closed would
  // raise SIGPIPE here, outside the library's guarded sends.
  BIO* mute = BIO_new(BIO_s_null());
  if (libraryRead == nullptr || libraryWrite == nullptr || direct == nullptr || mute == nullptr) {
    BIO_free(direct);
    BIO_free(mute);
    return -2;
  }
  // Each slot holds one reference: keep the library's alive across the swap.
  BIO_up_ref(libraryRead);
  BIO_up_ref(libraryWrite);
  SSL_set0_rbio(ssl, direct);
  SSL_set0_wbio(ssl, mute);
  ERR_clear_error();
  int n = SSL_peek(ssl, out, size);
  if (n < 0) n = SSL_get_error(ssl, n) == SSL_ERROR_WANT_READ ? -1 : -2;
  ERR_clear_error();
  SSL_set0_rbio(ssl, libraryRead);
  SSL_set0_wbio(ssl, libraryWrite);
  return n;
}

enum class Look { Wait, Refused, Pass };

// Looks at the start of the held request's reply. Refused: a status of four or
// more digits (kept in the transfer); Pass: anything else, or nothing to be learnt
// (the library reads and judges it); Wait: no reply yet.
Look lookAtReply(Transfer& t) {
  if (t.socket == CURL_SOCKET_BAD) t.socket = socketWithLocalEnd(t.localIp, t.localPort);
  if (t.socket == CURL_SOCKET_BAD) return Look::Pass;
  char line[64];
  int n = -2;
  if (t.tls) {
    n = peekTls(t.easy, t.socket, line, sizeof line - 1);
  } else {
    n = static_cast<int>(recv(t.socket, line, sizeof line - 1, MSG_PEEK | MSG_DONTWAIT));
    if (n < 0) n = errno == EAGAIN || errno == EWOULDBLOCK ? -1 : -2;
  }
  if (n == -1) return t.seenBytes > 0 ? Look::Pass : Look::Wait;
  if (n < 0) return Look::Pass;
  if (n == 0) return Look::Pass;  // closed: the library reports it
  line[n] = '\0';
  const size_t length = static_cast<size_t>(n);
  // "HTTP/x.y " and the digits up to the first byte behind them.
  size_t digits = 0;
  const bool prefix = length >= 9 && std::strncmp(line, "HTTP/", 5) == 0;
  if (prefix)
    while (9 + digits < length && line[9 + digits] >= '0' && line[9 + digits] <= '9') ++digits;
  if (!prefix && length >= 9) return Look::Pass;
  if (!prefix || 9 + digits == length) {
    // The line is not complete yet; a reply that stops growing is the library's to judge.
    if (length == t.seenBytes || length == sizeof line - 1) return Look::Pass;
    t.seenBytes = length;
    t.lookAgain = true;
    return Look::Wait;
  }
  int major = 0, minor = 0, code = 0;
  if (digits < 4 || digits > 9 || std::sscanf(line, "HTTP/%1d.%1d %9d", &major, &minor, &code) != 3)
    return Look::Pass;
  t.peekedStatus = code;
  t.peekedLine.assign(line, std::strcspn(line, "\r\n"));
  return Look::Refused;
}

CURLcode sslContext(CURL*, void* sslCtx, void* user) {
  auto* t = static_cast<Transfer*>(user);
  auto* context = static_cast<SSL_CTX*>(sslCtx);
  if (TLS_applyTrust(context, t->exchange->host.c_str(), t->exchange->port) != 1) return CURLE_SSL_CERTPROBLEM;
  // A context the trust file leaves unchecked stays so; otherwise record why a
  // certificate failed and let an accepted one through.
  if (SSL_CTX_get_verify_mode(context) != SSL_VERIFY_NONE)
    SSL_CTX_set_verify(context, SSL_CTX_get_verify_mode(context), recordingVerify);
  return CURLE_OK;
}

// "HTTP/", a digit, '.', a digit, a blank and three digits: the start of a status line.
bool isStatusLine(const std::string& line) {
  const auto digit = [&](size_t i) { return i < line.size() && line[i] >= '0' && line[i] <= '9'; };
  return line.compare(0, 5, "HTTP/") == 0 && digit(5) && line.size() > 6 && line[6] == '.' && digit(7) &&
         line.size() > 8 && line[8] == ' ' && digit(9) && digit(10) && digit(11);
}

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->lastByte = std::chrono::steady_clock::now();
  t->anyByte = true;
  std::string line(data, n);
  if (t->headEnded) {
    // Behind an ended head only a status line starts a new one, and only before the
    // body: the reply behind an interim head (1xx), a redirect the library follows or
    // a login it answers (401, 407). Any other line is the trailer of a chunked body, a
    // field named "HTTP/1.1" too: it belongs to no head, so a coding, a length or a
    // cookie in it changes nothing.
    if (!isStatusLine(line) || t->headDone || !t->headFollows) return n;
    ++t->heads;
    t->exchange->head.clear();
    t->headEnded = false;
    t->headFollows = false;
    t->fieldLine.clear();
  }
  if (line == "\r\n" || line == "\n") {
    t->headEnded = true;
    t->windowAt = t->lastByte;
    t->windowBytes = 0;
    long code = 0;
    std::sscanf(t->exchange->head.c_str(), "HTTP/%*s %ld", &code);
    t->headFollows =
        code / 100 == 1 || code == 401 || code == 407 || (t->exchange->followRedirects && code / 100 == 3);
  }
  // A line the library reads otherwise than the other readers (a folded one as a field of
  // its own, a blank before the colon as no field): they refuse the head, so does this one.
  std::string text = line.substr(0, line.find('\n'));
  while (!text.empty() && text.back() == '\r') text.pop_back();
  // The status line too: a bare CR in it puts a field behind it for one reader.
  if (const char* fault = HEAD_lineFault(text, t->fieldLine)) {
    t->exchange->headFolded = true;
    LOG_print(1, "Reply head with %s: %s\n", fault, LOG_excerpt(text).c_str());
    return 0;
  }
  if (text.empty() || (text[0] != ' ' && text[0] != '\t')) t->fieldLine = text;
  t->exchange->head += line;
  if (t->exchange->maxHeadBytes > 0 && t->exchange->head.size() > static_cast<size_t>(t->exchange->maxHeadBytes)) {
    t->exchange->headTooLong = true;
    return 0;
  }
  return n;
}

size_t onWrite(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  size_t n = size * count;
  t->lastByte = std::chrono::steady_clock::now();
  t->windowBytes += static_cast<int64_t>(n);
  InetExchange& e = *t->exchange;
  if (e.cancelled != nullptr && e.cancelled->load() != 0) return 0;
  if (!t->headDone) {
    t->headDone = true;
    long code = 0;
    // The status of the head the body belongs to.
    std::sscanf(e.head.c_str(), "HTTP/%*s %ld", &code);
    t->bodyWanted = !e.wantBody || e.wantBody(static_cast<int32_t>(code));
  }
  if (!t->bodyWanted || !e.onBody) return n;
  int32_t taken = e.onBody(data, static_cast<int32_t>(n));
  if (taken < static_cast<int32_t>(n)) {
    t->refused = true;
    return 0;
  }
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return t->exchange->cancelled != nullptr && t->exchange->cancelled->load() != 0 ? 1 : 0;
}

int32_t certificateCode(int32_t x509Error) {
  switch (x509Error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return inet_error::CertDateInvalid;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return inet_error::CertNameInvalid;
    default:
      return inet_error::InvalidCa;
  }
}

// Host and port of an http or https URL, for the trust file and the pins.
void parseHostPort(InetExchange& e) {
  CURLU* u = curl_url();
  e.host.clear();
  e.port = 0;
  if (curl_url_set(u, CURLUPART_URL, e.url.c_str(), 0) == CURLUE_OK) {
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
      e.host = host;
      if (e.host.size() > 1 && e.host.front() == '[') e.host = e.host.substr(1, e.host.size() - 2);
    }
    if (curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
      e.port = static_cast<uint16_t>(std::atoi(port));
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
}

}  // namespace

namespace {

// One exchange under way: its easy handle on the multi handle and what its callbacks
// learnt. A held (resumable) one writes into its own copy of the exchange.
struct Running {
  Transfer t;
  InetExchange own;
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::chrono::steady_clock::time_point started;
  CURLcode code = CURLE_OK;
  bool held = false;
  BodySpool body;  // a held exchange's reply body (a large one in a temporary file)
  bool bodyCame = false;
  bool overLimit = false;
  bool spoolFailed = false;  // the body's temporary file could not take it (logged)
  int32_t bodyHead = 0;  // the head the body kept belongs to
  std::string key;
  Running() = default;
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;
  ~Running() {
    if (easy != nullptr) {
      curl_multi_remove_handle(state.multi, easy);
      curl_easy_cleanup(easy);
    }
    curl_slist_free_all(headers);
  }
};

// Sets up the exchange and puts it on the multi handle; `e` is the exchange the
// callbacks write into.
void begin(Running& run, InetExchange& e) {
  Transfer& t = run.t;
  e.status = 0;
  e.head.clear();
  e.error = 0;
  e.shortBody = false;
  e.certificateError = 0;
  e.deadlinePassed = false;
  e.tooSlow = false;
  e.headTooLong = false;
  e.headFolded = false;
  parseHostPort(e);
  run.started = std::chrono::steady_clock::now();

  t.exchange = &e;
  t.lastByte = std::chrono::steady_clock::now();
  t.cert.pinKey = key(e.host, e.port);
  CURL* easy = curl_easy_init();
  run.easy = easy;
  t.easy = easy;
  curl_easy_setopt(easy, CURLOPT_URL, e.url.c_str());
  curl_easy_setopt(easy, CURLOPT_SHARE, state.share);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, e.followRedirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 3L);
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, openSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, beforeRequest);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onWrite);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  // The trust routine decides; the library's own checks stay off so that one rule applies.
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, sslContext);
  curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &t);
  if (!e.reuseConnection) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  // A held exchange's connection ends with it: a peer that answered it and then went
  // silent on that connection must not hold the next request, which would wait there
  // for its whole receive time-out.
  if (run.held) curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  if (e.connectTimeoutMs > 0) {
    // The library counts the TLS handshake into the connect; its reads get the receive time-out.
    long limit = e.connectTimeoutMs;
    if (STR_startsWithNoCase("https:", e.url.c_str())) limit += e.receiveTimeoutMs;
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, limit);
  }
  if (std::strcmp(e.verb, "GET") == 0) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (std::strcmp(e.verb, "HEAD") == 0) {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (std::strcmp(e.verb, "POST") == 0) {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(e.body != nullptr ? e.bodyLength : 0));
    if (run.held)
      curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, e.body != nullptr ? e.body : "");
    else
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, e.body != nullptr ? e.body : "");
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, e.verb);
  }
  curl_slist*& headers = run.headers;
  for (const std::string& h : e.headers) headers = curl_slist_append(headers, h.c_str());
  // No "Expect: 100-continue" round trip for larger POSTs.
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
  if (!e.cookie.empty()) curl_easy_setopt(easy, CURLOPT_COOKIE, e.cookie.c_str());
  if (!e.user.empty()) {
    curl_easy_setopt(easy, CURLOPT_USERNAME, e.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, e.password.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC | CURLAUTH_DIGEST));
  }
  if (!e.proxyUser.empty()) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, e.proxyUser.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, e.proxyPassword.c_str());
  }

  curl_multi_add_handle(state.multi, easy);
}

// Runs the exchange until it ends (true) or, with a limit, until the limit (false).
bool advance(Running& run, bool limited, std::chrono::steady_clock::time_point until) {
  Transfer& t = run.t;
  InetExchange& e = *t.exchange;
  CURL* easy = run.easy;
  CURLcode& code = run.code;
  const auto started = run.started;
  currentCheck = &t.cert;
  struct ClearCheck {
    ~ClearCheck() { currentCheck = nullptr; }
  } clearCheck;
  for (;;) {
    int running = 0;
    curl_multi_perform(state.multi, &running);
    int left = 0;
    bool done = false;
    while (CURLMsg* m = curl_multi_info_read(state.multi, &left)) {
      if (m->msg == CURLMSG_DONE && m->easy_handle == easy) {
        code = m->data.result;
        done = true;
      }
    }
    if (done || running == 0) return true;
    if (e.cancelled != nullptr && e.cancelled->load() != 0) {
      code = CURLE_ABORTED_BY_CALLBACK;
      return true;
    }
    // Receive time-out: no byte for that long once the request is on its way (until
    // then the connect may also take its time).
    if (!t.sending) {
      curl_off_t pretransfer = 0;
      curl_easy_getinfo(easy, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
      if (pretransfer > 0) {
        t.sending = true;
        if (!t.anyByte) t.lastByte = std::chrono::steady_clock::now();
      }
    }
    if (t.held && !t.sendFreed && e.body != nullptr) {
      // What did not go out with the head (a large body) goes out now; the reply is
      // hardly there before the body is.
      curl_off_t sent = 0;
      curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &sent);
      if (sent < e.bodyLength) {
        t.sendFreed = true;
        curl_easy_pause(easy, CURLPAUSE_RECV);
        continue;
      }
    }
    if (t.held && !t.lookAgain) {
      long statusSoFar = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &statusSoFar);
      const Look look = statusSoFar != 0 ? Look::Pass : lookAtReply(t);
      if (look == Look::Refused) return true;
      if (look == Look::Pass) {
        t.held = false;
        t.lastByte = std::chrono::steady_clock::now();
        curl_easy_pause(easy, CURLPAUSE_CONT);
        continue;
      }
    }
    // A reply that trickles in ends too: by its progress once its head has come, when
    // the exchange asks so, else by its deadline.
    const auto now = std::chrono::steady_clock::now();
    if (e.progressWindowMs > 0 && t.headEnded) {
      if (now - t.windowAt >= std::chrono::milliseconds(e.progressWindowMs)) {
        if (t.windowBytes < e.minWindowBytes) {
          e.tooSlow = true;
          code = CURLE_OPERATION_TIMEDOUT;
          return true;
        }
        t.windowAt = now;
        t.windowBytes = 0;
      }
    } else if (e.deadlineMs > 0 && now - started > std::chrono::milliseconds(e.deadlineMs)) {
      e.deadlinePassed = true;
      code = CURLE_OPERATION_TIMEDOUT;
      return true;
    }
    int32_t limitMs = e.receiveTimeoutMs + (t.anyByte || t.sending ? 0 : e.connectTimeoutMs);
    if (e.receiveTimeoutMs > 0 &&
        std::chrono::steady_clock::now() - t.lastByte > std::chrono::milliseconds(limitMs)) {
      code = CURLE_OPERATION_TIMEDOUT;
      return true;
    }
    if (limited && std::chrono::steady_clock::now() >= until) return false;
    // The library does not wait on a held reply's socket: this loop does. A reply
    // whose first line is not complete yet is looked at again after a short wait.
    curl_waitfd reply{t.socket, CURL_WAIT_POLLIN, 0};
    const bool watchReply = t.held && !t.lookAgain && t.socket != CURL_SOCKET_BAD;
    const bool shortWait = t.lookAgain || OS_threadWaitHook() != nullptr;
    t.lookAgain = false;
    long waitMs = shortWait ? kHookedPollMs : kPollMs;
    if (limited)
      waitMs = std::min<long>(
          waitMs, std::max<long>(0, std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count()));
    curl_multi_poll(state.multi, watchReply ? &reply : nullptr, watchReply ? 1 : 0, static_cast<int>(waitMs), nullptr);
    if (OsWaitHook hook = OS_threadWaitHook()) hook();
  }
}

// Takes the exchange's outcome into `e` (status, head, error) and frees its handle.
void end(Running& run, InetExchange& e, bool* unasked) {
  Transfer& t = run.t;
  CURL* easy = run.easy;
  CURLcode code = run.code;
  *unasked = t.unasked;
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  e.status = static_cast<int32_t>(status);
  if (t.peekedStatus != 0) {
    // Removing the held transfer closes its connection with the reply unread.
    e.status = t.peekedStatus;
    e.head = t.peekedLine + "\r\n\r\n";
    code = CURLE_OK;
  }
  curl_multi_remove_handle(state.multi, easy);
  curl_easy_cleanup(easy);
  run.easy = nullptr;

  bool cancelled = e.cancelled != nullptr && e.cancelled->load() != 0;
  if (cancelled) {
    e.error = inet_error::Cancelled;
  } else if (e.headTooLong || e.headFolded) {
    e.error = inet_error::InternalError;
  } else if (t.refused) {
    e.error = -2;
  } else {
    // The library takes a connection that ends inside the head for a whole reply.
    if (code == CURLE_OK && !t.headEnded && t.peekedStatus == 0) code = CURLE_RECV_ERROR;
    switch (code) {
      case CURLE_OK: break;
      case CURLE_PARTIAL_FILE: e.shortBody = true; break;
      case CURLE_COULDNT_RESOLVE_HOST: e.error = inet_error::NameNotResolved; break;
      case CURLE_COULDNT_CONNECT: e.error = inet_error::CannotConnect; break;
      case CURLE_OPERATION_TIMEDOUT: e.error = inet_error::Timeout; break;
      case CURLE_GOT_NOTHING: e.error = inet_error::NoResponse; break;
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR: e.error = e.status != 0 ? inet_error::ConnectionAborted : inet_error::NoResponse; break;
      case CURLE_SSL_CONNECT_ERROR:
      case CURLE_PEER_FAILED_VERIFICATION:
      case CURLE_SSL_CERTPROBLEM:
        if (t.cert.firstError != 0) {
          e.error = certificateCode(t.cert.firstError);
          e.certificateError = e.error;
          LOG_error(0, "TLS: the certificate of %s is not trusted: %s\n", t.cert.pinKey.c_str(),
                    X509_verify_cert_error_string(t.cert.firstError));
          state.refused[t.cert.pinKey] = t.cert.leafDigest;
        } else {
          e.error = inet_error::ConnectionAborted;
        }
        break;
      default: e.error = inet_error::InternalError; break;
    }
  }
}

int32_t exchangeOnce(InetExchange& e, bool* unasked) {
  Running run;
  begin(run, e);
  advance(run, false, {});
  end(run, e, unasked);
  return e.error;
}

// Resumable exchanges under way, by key.
std::vector<std::unique_ptr<Running>> heldRuns;

// Starts a held exchange: its callbacks keep the reply in the run.
std::unique_ptr<Running> beginHeld(const InetExchange& e, bool reuse) {
  auto run = std::make_unique<Running>();
  run->held = true;
  run->own = e;
  run->own.cancelled = nullptr;
  run->own.reuseConnection = reuse;
  Running* r = run.get();
  run->own.wantBody = nullptr;
  run->own.onBody = [r](const char* data, int32_t count) -> int32_t {
    if (r->t.heads != r->bodyHead) {
      // The body of an earlier head (a login round) is no part of the reply's.
      r->body.clear();
      r->overLimit = false;
      r->spoolFailed = false;
      r->bodyHead = r->t.heads;
    }
    r->bodyCame = true;
    if (!r->body.append(data, static_cast<size_t>(count))) {
      r->spoolFailed = true;
      return 0;
    }
    if (r->body.size() > r->own.maxHeldBodyBytes) {
      // Past what the caller takes: it refuses the body when it sees it.
      r->overLimit = true;
      return 0;
    }
    return count;
  };
  begin(*run, run->own);
  return run;
}

// Hands a held exchange's reply to the caller's exchange and callbacks.
void deliverHeld(Running& run, InetExchange& e, bool* unasked) {
  end(run, run.own, unasked);
  InetExchange& own = run.own;
  e.status = own.status;
  e.head = own.head;
  e.error = own.error;
  e.shortBody = own.shortBody;
  e.certificateError = own.certificateError;
  e.deadlinePassed = own.deadlinePassed;
  e.tooSlow = own.tooSlow;
  e.headTooLong = own.headTooLong;
  e.headFolded = own.headFolded;
  e.host = own.host;
  e.port = own.port;
  if (run.overLimit && e.error == -2) e.error = 0;
  if (!run.bodyCame) return;
  // A body not held whole is no reply.
  if (run.spoolFailed) {
    e.error = inet_error::InternalError;
    return;
  }
  long code = 0;
  std::sscanf(e.head.c_str(), "HTTP/%*s %ld", &code);
  if (e.wantBody && !e.wantBody(static_cast<int32_t>(code))) return;
  if (!e.onBody) return;
  // In pieces: a large body is read back from its temporary file.
  const bool allTaken = run.body.forEach([&e](const char* data, size_t n) {
    return e.onBody(data, static_cast<int32_t>(n)) == static_cast<int32_t>(n);
  });
  if (!allTaken && e.error == 0) e.error = -2;
}

int32_t exchangeHeld(InetExchange& e) {
  const auto now = std::chrono::steady_clock::now();
  const std::string key = e.resumeKey + "\n" + e.verb + "\n" + e.url;
  auto found = std::find_if(heldRuns.begin(), heldRuns.end(), [&](const auto& r) { return r->key == key; });
  if (found == heldRuns.end()) {
    if (heldRuns.size() >= static_cast<size_t>(INET_MAX_HELD_EXCHANGES)) {
      e.error = inet_error::Pending;
      return e.error;
    }
    parseHostPort(e);
    heldRuns.push_back(beginHeld(e, e.reuseConnection));
    heldRuns.back()->key = key;
    found = heldRuns.end() - 1;
  }
  Running* run = found->get();
  const auto until = now + std::chrono::milliseconds(std::max<int32_t>(e.sliceMs, 1));
  for (;;) {
    if (!advance(*run, true, until)) {
      e.error = inet_error::Pending;
      return e.error;
    }
    bool unasked = false;
    std::unique_ptr<Running> done = std::move(*found);
    heldRuns.erase(found);
    deliverHeld(*done, e, &unasked);
    if (!unasked) return e.error;
    // A kept connection with such bytes was closed unused: once more on a new one.
    LOG_print(1, "Bytes no request asked for on the kept connection to %s: it is closed\n", e.host.c_str());
    heldRuns.push_back(beginHeld(e, false));
    heldRuns.back()->key = key;
    found = heldRuns.end() - 1;
    run = found->get();
  }
}

}  // namespace

int32_t OS_inetExchange(InetExchange& e) {
  startLibrary();
  if (!e.resumeKey.empty()) return exchangeHeld(e);
  bool unasked = false;
  const int32_t error = exchangeOnce(e, &unasked);
  if (!unasked) return error;
  // A kept connection with such bytes was closed unused: once more on a new one.
  LOG_print(1, "Bytes no request asked for on the kept connection to %s: it is closed\n", e.host.c_str());
  const bool reuse = e.reuseConnection;
  e.reuseConnection = false;
  exchangeOnce(e, &unasked);
  e.reuseConnection = reuse;
  return e.error;
}

void OS_inetDropHeld(const std::function<bool(int64_t owner)>& drop, const char* why) {
  for (size_t i = heldRuns.size(); i-- > 0;) {
    if (!drop(heldRuns[i]->own.holdOwner)) continue;
    LOG_print(0, " Transfer of %s no longer asked for (%s), dropped\n", LOG_excerpt(heldRuns[i]->own.url).c_str(), why);
    heldRuns.erase(heldRuns.begin() + static_cast<std::ptrdiff_t>(i));
  }
}

void OS_inetWake() {
  std::lock_guard<std::mutex> guard(wakeLock);
  if (state.multi != nullptr) curl_multi_wakeup(state.multi);
}

bool OS_inetPinRefusedCertificate(const std::string& host, uint16_t port) {
  auto it = state.refused.find(key(host, port));
  if (it == state.refused.end() || it->second.empty()) return false;
  state.pins[it->first] = it->second;
  return true;
}

std::string OS_inetHeaderValue(const std::string& head, const char* name) {
  const std::optional<HeadField> f = HEAD_findField(head, name);
  return f ? std::string(HEAD_fieldText(head, *f)) : std::string();
}

void OS_inetReset() {
  heldRuns.clear();
  state.pins.clear();
  state.refused.clear();
  std::lock_guard<std::mutex> guard(wakeLock);
  if (state.multi != nullptr) curl_multi_cleanup(state.multi);
  if (state.share != nullptr) curl_share_cleanup(state.share);
  state.multi = nullptr;
  state.share = nullptr;
}
