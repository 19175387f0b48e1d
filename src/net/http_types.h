#pragma once
// The request descriptor of both HTTP engines, its reply, and the parsed response
// head, shared by the whole HTTP client and the controller protocols.
#include <cstdint>

// Bits of the settings record's `optionBits` (the server flags) used by the HTTP client.
namespace server_flags {
constexpr uint32_t Https = 0x80;
constexpr uint32_t Utf8 = 0x100;
constexpr uint32_t CgiEscape = 0x400;
constexpr uint32_t StopRequest = 0x80000;
constexpr uint32_t DigestActive = 0x200000;
// Two-bit field: 1 server login, 2 proxy login.
constexpr uint32_t LoginInProgress = 0xC00000;
}  // namespace server_flags

enum HttpMethod : int32_t { HTTP_POST = 0, HTTP_GET = 1, HTTP_HEAD = 2, HTTP_PUT = 3, HTTP_LINK = 4, HTTP_DELETE = 5 };

struct HttpRequest;
struct HttpReply {
  int32_t status;  // 0 when no status line was read
  int32_t length;  // bytes in data
  char* data;      // heap text (malloc), NUL-terminated, or null
};

// Zeroed by the caller, filled by it, read by the engine and the callbacks.
struct HttpRequest {
  int32_t kind;  // the caller's request code (read by its own callback only)
  int32_t method;
  int32_t bodyLength;  // set to 0 by the engine when body is null
  const char* body;
  const char* url;      // absolute "http://" or "https://" URL
  const char* outFile;  // RAM-disk file for a successful body; null: in memory
  const char* contentType;
  const char* authToken;  // value of an X-Auth-Token header
  void* context;
  void* itemFn;
  int (*onComplete)(HttpRequest* request, HttpReply* reply);
  void (*onCleanup)(HttpRequest* request);
  int32_t counter;
  int32_t unused;
  int32_t itemCount;
  int32_t viewGeneration;  // page-load counter when the request was made
};

// Byte range of a 206 reply (caller-owned).
struct HttpByteRange {
  int32_t start;  // -1 open
  int32_t end;    // -1 open
  int32_t reserved;
  int32_t total;
};

constexpr int HTTP_SERVER_NAME_SIZE = 80;
// A reply's validators (ETag, Last-Modified) are kept up to this size; a longer one is none.
constexpr int HTTP_VALIDATOR_SIZE = 128;
// The status of a stream's reply that is still on its way (see BIS_PENDING).
constexpr int32_t HTTP_STATUS_PENDING = -100;

struct HttpReplyInfo {
  int32_t status;
  int32_t version;  // major * 100 + minor
  int32_t retryAfter;
  int32_t chunked;
  int32_t keepAlive;
  int32_t keepAliveTimeout;  // seconds
  int32_t refresh;           // seconds
  int32_t gzip;
  const char* location;
  const char* basicChallenge;
  const char* digestChallenge;
  char serverName[HTTP_SERVER_NAME_SIZE];
  int32_t contentLength;
  char acceptRanges;
  HttpByteRange* range;
  // The validators of a reply that carries a file ("" none).
  char etag[HTTP_VALIDATOR_SIZE];
  char lastModified[HTTP_VALIDATOR_SIZE];
};

// The program-wide reply info of the wrappers and most callers.
extern HttpReplyInfo lastReplyInfo;
// The Server header of the start page's server.
extern char serverName[HTTP_SERVER_NAME_SIZE];
