#pragma once
// The program's own HTTP/HTTPS request engine: one request over plain TCP or TLS,
// the reply into the RAM disk or into memory, and one connection kept open for
// the next request to the same server. Main worker thread only.
#include <cstdint>
#include <string>

#include "net/http_types.h"
#include "net/sock.h"
#include "platform/os_tls.h"

// The kept connection.
struct HttpsConnection {
  SocketHandle socket;  // 0 none
  uint8_t ipv4[4];
  uint8_t ipv6[16];
  uint16_t port;
  uint8_t https;
  uint8_t ipv6Flag;
  TlsContextPtr tlsContext;
  TlsSessionPtr tlsSession;
  int64_t lastUse;      // seconds since 1970
  int64_t connectTime;  // seconds since 1970
  int32_t serverKeepAliveTimeout;  // seconds, 0 none
  std::string tlsHost;  // the name the TLS session checked the certificate for
};

// Runs since start or since the last start-page load.
extern int32_t requestCounter;
// Redirect or refresh target of the last reply (when shorter than 256 bytes).
extern char locationUrl[256];

// Texts the engine writes.
constexpr const char* HTTPS_AGENT_NAME = "LumaviewTor";
constexpr const char* HTTPS_DEFAULT_FILE = "lv_http.tmp";
constexpr const char* HTTPS_GZIP_FILE = "GZIPCONTENT.tmp";
// Block size of body reads and room for a response head (one byte for the terminator).
constexpr int HTTPS_BLOCK_SIZE = 8192;
// A request head may grow past one block (long order lists in a GET); beyond this
// it is refused.
constexpr int HTTPS_MAX_REQUEST_HEAD = 65536;
// Engine results besides 0, -1 and the Winsock codes.
constexpr int32_t HTTPS_ERR_INVALID_RESPONSE = 5;
constexpr int32_t HTTPS_ERR_REOPEN = 2;
constexpr int32_t HTTPS_ERR_NO_MEMORY = 12;
constexpr int32_t HTTPS_ERR_DISK_FULL = 112;
// A body (or its inflated form) larger than the request may take.
constexpr int32_t HTTPS_ERR_TOO_LARGE = 27;
// The operator stopped the history data load the body belonged to.
constexpr int32_t HTTPS_ERR_CANCELLED = 995;

// NULL request -1; otherwise runs the request, calls onComplete and onCleanup, frees
// the reply data and answers the engine's result.
int HTTPS_run(HttpRequest* request);
// The engine proper; a null info uses a local record.
int HTTPS_execute(HttpRequest* request, HttpReply* reply, HttpReplyInfo* info);
// A GET into memory: the body (malloc, the caller frees) or null.
char* HTTPS_requestText(const char* url, int* length, int* error, int* status);
// A GET into a RAM-disk file: 1 when the status is 200, 204 or 4000.
int HTTPS_getToRamFile(const char* ramName, const char* url, int* error, int* status);
// Where a reply is read from: the kept connection, or any other stream of bytes.
struct HttpsReplySource {
  // Bytes read into buffer (at most size); 0 when nothing came (the peer closed);
  // below 0 with *error set (a time-out too).
  SockReceive receive;
  // The connection's pending error after an empty read (0 none); may be empty.
  std::function<int32_t()> pendingError;
  // A kept connection: one closed before any byte of the reply counts as reset.
  bool reused;
  // CLK_tickMs by which the whole reply must be in, and the span it came from (for
  // the log); 0 sets no deadline.
  int64_t deadline = 0;
  int32_t deadlineMs = 0;
};
// Reads the reply to `request` from the source: the head into info (the 100
// Continue passed over), the body into request->outFile or reply->data (a gzip body
// inflated). 0 or the engine's error; after an error nothing of the reply is kept.
// *keepAlive (in: as asked) answers whether the connection may stay open.
int32_t HTTPS_readReply(HttpRequest* request, HttpReply* reply, HttpReplyInfo* info, const HttpsReplySource& source,
                        const char* hostPart, bool* keepAlive);
// Writes the request head; answers its length, or -1 for an unsupported method or a
// head longer than HTTPS_MAX_REQUEST_HEAD.
int HTTPS_writeRequestHead(HttpRequest* request, std::string& head, const char* hostText, const char* path,
                           int keepAlive);
// Takes the headers into the info; answers the Content-Length value, -1 when there
// is none, or HTTPS_INVALID_LENGTH for one outside 0 .. INT32_MAX or not a number.
constexpr int HTTPS_INVALID_LENGTH = -2;
int HTTPS_parseResponseHead(HttpReplyInfo* info, const char* head, int status);
// Closes the kept connection; keepAddress keeps its server fields.
void HTTPS_closeConnection(HttpsConnection* connection, int keepAddress);
// Digest method code of a request method.
int HTTPS_authMethodCode(int method);

// The kept connection (tests and the statistics look at it).
const HttpsConnection& HTTPS_connection();
// Closes the kept connection and clears the engine's state (tests; program end).
void HTTPS_reset();
