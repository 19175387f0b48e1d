#pragma once
// One HTTP exchange of the alternative HTTP back end, over libcurl: one easy handle
// per exchange on a program-wide share of connections, DNS answers and TLS
// sessions. Redirects are not followed unless asked; the caller reads the head and
// decides. Certificates are checked by TLS_applyTrust; a certificate the operator
// accepted is pinned for its host:port for the rest of the run.
// Exchanges run on the worker thread, one at a time; OS_inetWake may be called from
// any thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Error codes of the exchange (the numbering the back end reports).
namespace inet_error {
constexpr int32_t Timeout = 12002;
constexpr int32_t InternalError = 12004;
constexpr int32_t NameNotResolved = 12007;
constexpr int32_t CannotConnect = 12029;
constexpr int32_t ConnectionAborted = 12030;
constexpr int32_t CertDateInvalid = 12037;
constexpr int32_t CertNameInvalid = 12038;
constexpr int32_t InvalidCa = 12045;
constexpr int32_t NoResponse = 12152;
constexpr int32_t Cancelled = 1223;
constexpr int32_t Pending = 997;  // a resumable exchange goes on at the next call
}  // namespace inet_error

struct InetExchange {
  // In.
  std::string url;
  const char* verb = "GET";
  const char* body = nullptr;  // sent when bodyLength > 0
  int32_t bodyLength = 0;
  std::vector<std::string> headers;  // "Name: value"
  std::string cookie;                // Cookie header value, "" none
  std::string user, password;        // server credentials, "" none
  std::string proxyUser, proxyPassword;
  int32_t connectTimeoutMs = 0, receiveTimeoutMs = 0, sendTimeoutMs = 0;  // 0: library default
  bool followRedirects = false;
  bool reuseConnection = true;  // false: a fresh connection
  int32_t deadlineMs = 0;       // the whole exchange, 0: none
  int32_t maxHeadBytes = 0;     // a longer response head ends the exchange, 0: no limit
  const std::atomic<int32_t>* cancelled = nullptr;
  // Not empty: the exchange takes at most sliceMs per call and, not done by then,
  // answers inet_error::Pending and is held under this key; the same key asked again
  // goes on where it stopped. Meanwhile the reply is kept here (at most
  // maxHeldBodyBytes + 1 body bytes); wantBody and onBody see it once it has ended.
  std::string resumeKey;
  int64_t holdOwner = -1;  // who a held exchange is for (OS_inetDropHeld)
  // Not 0: once the head has come, the body is bounded by its progress (at least
  // minWindowBytes in every window of this length) instead of deadlineMs.
  int32_t progressWindowMs = 0;
  int64_t minWindowBytes = 0;
  int32_t sliceMs = 0;
  int64_t maxHeldBodyBytes = 0;
  // Body bytes of the final reply; answers the bytes taken (fewer ends the exchange).
  std::function<int32_t(const char* data, int32_t count)> onBody;
  // Called once the head is complete; false: the body is read and dropped.
  std::function<bool(int32_t status)> wantBody;

  // Out.
  int32_t status = 0;      // 0: no status line
  std::string head;        // the final reply's head, lines as received
  int32_t error = 0;       // 0, an inet_error code, or -2 when onBody refused bytes
  bool shortBody = false;  // the connection ended before Content-Length bytes
  int32_t certificateError = 0;  // certificate problem (an inet_error code) of a failed handshake
  bool deadlinePassed = false;   // ended by deadlineMs (error Timeout)
  bool tooSlow = false;          // ended by the progress bound (error Timeout)
  bool headTooLong = false;      // ended by maxHeadBytes (error InternalError)
  bool headFolded = false;       // ended by a head line no reader reads alike (error InternalError)
  std::string host;        // host (without brackets) and port the exchange went to
  uint16_t port = 0;
};

// Runs the exchange; answers exchange.error.
int32_t OS_inetExchange(InetExchange& exchange);
// Resumable exchanges held at once; a further one waits for its turn (Pending).
constexpr int32_t INET_MAX_HELD_EXCHANGES = 2;
// Drops the held exchanges whose owner `drop` names (their readers have gone); the log
// line says `why`. A held exchange ends so, or when it is whole or its peer falls silent
// or too slow: never because it was not asked for a while.
void OS_inetDropHeld(const std::function<bool(int64_t owner)>& drop, const char* why = "the view changed");
// Wakes a running exchange so that it sees its cancelled flag at once.
void OS_inetWake();
// Accepts the certificate last refused for host:port for the rest of the run.
bool OS_inetPinRefusedCertificate(const std::string& host, uint16_t port);
// The value of the first header `name` (case ignored) of a head; "" none.
std::string OS_inetHeaderValue(const std::string& head, const char* name);
// Drops pins, the share and its connections (tests; program end).
void OS_inetReset();

// The operator prompts, synchronous requests to the window thread (lParam the
// record below). The handler answers 1 for "retry with these credentials" or
// "accept the certificate"; anything else, and no handler, means cancel.
constexpr uint32_t WM_USER_ASK_CREDENTIALS = 0x0400 + 30;
constexpr uint32_t WM_USER_CERTIFICATE_PROBLEM = 0x0400 + 31;
constexpr int32_t INET_PROMPT_FIELD_SIZE = 50;

struct InetCredentialsPrompt {
  const char* server;  // "host:port" that asked
  int32_t isProxy;
  char user[INET_PROMPT_FIELD_SIZE];      // UTF-8, filled by the handler
  char password[INET_PROMPT_FIELD_SIZE];
};

struct InetCertificatePrompt {
  const char* server;  // "host:port"
  int32_t error;       // inet_error::InvalidCa, CertDateInvalid or CertNameInvalid
};
