#pragma once
// One request exchange of the built-in web server: the connection context with
// its buffered input and output, the byte and token readers and the output.
//
// A context answers one request after another: the server keeps one per
// connection and gives it each request once the request is whole; the request loop
// below reads them itself. Input and output go through fixed buffers; the output is
// handed to `send` whenever it fills, and a served file follows the output from
// its descriptor, so a file of any size is sent without being held in memory.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/ramdisk.h"

constexpr int WEB_BUFFER_SIZE = 4096;
constexpr int WEB_TOKEN_SIZE = 4000;
constexpr int WEB_PATH_SIZE = 260;
constexpr int WEB_NAME_SIZE = 256;
constexpr int WEB_VALUE_SIZE = 4096;
constexpr int WEB_FIELD_SIZE = 128;
// The client 127.0.0.1 (also the IPv6 loopback address), host byte order.
constexpr uint32_t WEB_LOOPBACK = 0x7F000001;

namespace web_method {
constexpr uint8_t Get = 1;
constexpr uint8_t Post = 2;
constexpr uint8_t Head = 3;
}  // namespace web_method

// Values of WebConnection::error besides 0 and the Winsock codes (10060 time-out).
namespace web_error {
constexpr int Socket = -1;
constexpr int Method = -3;
constexpr int NoLineEnd = -4;
constexpr int BadRequest = -5;
constexpr int NotImplemented = -6;
}  // namespace web_error

// One file being served: a RAM-disk file (through a reader of its own, which
// takes none of the RAM disk's handles) or a descriptor.
struct WebFile {
  RamDiskReader ram;
  int fd = -1;
  int64_t size = 0;
};

struct WebConnection;

// What a request leaves for later when its context `defers`: a call handed to the
// worker, or an upload's body that is still to come. The server goes on with other
// clients meanwhile and finishes the request once it is ready (web_session.h).
class WebDeferred {
 public:
  virtual ~WebDeferred() = default;
  // Body bytes still to be read from the client (0: none), and where they go.
  virtual size_t bodyWanted() const { return 0; }
  virtual void takeBody(const char* data, size_t length) {
    (void)data;
    (void)length;
  }
  // True once finish() can answer without waiting.
  virtual bool ready() const = 0;
  // The tick by which ready() may change without a wake-up, 0 none.
  virtual int64_t deadline() const { return 0; }
  // Writes the reply (or leaves the error in `status`); false when it cannot yet
  // after all, and the request stays deferred.
  virtual bool finish(WebConnection& c) = 0;
};

// Appends received bytes to the input buffer: the count, or 0 with `error` set.
using WebReceive = int (*)(WebConnection& c);
// Sends bytes: 0 when all went out, else the error (also stored in `error`,
// and `sendFailed` set).
using WebSend = int (*)(WebConnection& c, const char* data, int length);

struct WebConnection {
  uint8_t method;  // web_method, 0 before the request line is read
  int socket;
  uint32_t peerAddress;  // IPv4 of the client in host order (0 for other IPv6 clients)
  // 0 reply sent; 1 a form page was sent (the connection closes); else the HTTP
  // status the error reply still owes.
  int status;
  int headerLength;   // request line and header with the empty line
  int contentLength;  // -1 when absent
  char contentType[WEB_FIELD_SIZE];
  char cookie[WEB_FIELD_SIZE];
  int expect;
  bool continueSent;  // "100 Continue" went out: the body is on its way
  // A head whose body's end or fields would be a guess: a Content-Length that is not
  // a number, two of different values, one beside a Transfer-Encoding, a line that
  // is no field (a blank before the colon, no colon, a folded line, a bare CR or a
  // NUL). Answered 500 and closed.
  bool badHead;
  bool transferCoded;  // a Transfer-Encoding header (this server reads no coded body)
  // The first Authorization field's value in `input` (-1: none).
  int authorizationAt;
  int authorizationLength;
  // The connection may carry a further request: the client asked for it (HTTP/1.1
  // unless "Connection: close", HTTP/1.0 with "Connection: keep-alive") and
  // keep_alive is on. Otherwise the reply says "Connection: close" and ends it.
  bool keepAlive;
  WebReceive receive;  // cleared once the whole body is in the buffer
  WebSend send;
  void* stream;  // what receive and send work on when it is not the socket
  int error;
  bool sendFailed;  // the output goes nowhere once a send failed
  bool endOfInput;
  char input[WEB_BUFFER_SIZE];  // always NUL-terminated
  int inputFill;
  int inputPos;
  // The readers stop here (-1: none): a GET or HEAD is read up to its empty line.
  int inputLimit;
  int bodyRead;  // body bytes WEB_readBody has taken
  int pushedBack;  // -1 none
  int nextRequest;  // offset in `input` of a further request, -1 none
  char output[WEB_BUFFER_SIZE];
  int outputFill;
  bool noCache;
  bool writesAllowed;
  char token[WEB_TOKEN_SIZE];
  char path[WEB_PATH_SIZE];
  char name[WEB_NAME_SIZE];
  char value[WEB_VALUE_SIZE];
  // Tick by which the request must be in (the whole header, however it arrives).
  int64_t receiveDeadline;
  // The file whose bytes follow the reply's head, the bytes still to send and the
  // tick its sending began.
  WebFile bodyFile;
  int64_t bodyFileLeft;
  int64_t bodyFileStart;
  // Set by the owner that finishes deferred work (a session); the handlers then
  // leave what would wait in `deferred` instead of waiting for it.
  bool defers;
  std::unique_ptr<WebDeferred> deferred;
};

// A fresh context over a connected socket: the receive waits on the socket up to
// the request's deadline; the owner gives it a send.
void WEB_initConnection(WebConnection& c, int socket, uint32_t peerAddress);
// Starts a request: fields back to zero, a new receive deadline.
void WEB_beginRequest(WebConnection& c);
// Receives from the socket, waiting up to `receiveDeadline`.
int WEB_receiveFromSocket(WebConnection& c);

// Where the request head at the start of `text` ends: behind its first empty line
// (CR LF or a bare LF alone) after the request line, 0 while it is incomplete.
int WEB_headerEnd(const char* text, int length);
// Answers the request whose head (headerLength bytes) starts the input: the reply
// goes to the output, a served file is left in `bodyFile`. With `defers` set the
// answer may be left in `deferred`.
void WEB_answerRequest(WebConnection& c);
// Finishes a deferred answer once it is ready: false while it still waits.
bool WEB_finishDeferred(WebConnection& c);
// The request loop over a prepared context, reading and sending through its
// hooks until the input holds no further request: 0 keep the connection, 1 the
// reply ends it (a form page, or a request that did not ask to keep it), else
// `error` (negative or a Winsock code).
int WEB_readRequestHeader(WebConnection& c);
// Bytes of the empty lines (CR LF or LF) in front of a request line, which a client
// may send after a body: passed over, never read as the request.
size_t WEB_emptyLinesBefore(const char* text, size_t length);
void WEB_parseRequestLine(WebConnection& c);
void WEB_handleGet(WebConnection& c);
// True for the client 127.0.0.1 or ::1 (not other loopback addresses: the tunnel
// agent relays from 127.0.0.2).
bool WEB_isLocalPeer(const WebConnection& c);

// The byte reader: the pushed-back byte first, then the input, receiving more when
// it is used up; -1 at the end (`endOfInput` set).
int WEB_getByte(WebConnection& c);
// Token readers (their texts in `token`): answer the token's length.
int WEB_readToken(WebConnection& c, char delimiter);
int WEB_readValueToken(WebConnection& c);
int WEB_readQueryToken(WebConnection& c);
int WEB_readListItem(WebConnection& c);
int WEB_readBody(WebConnection& c);
// Copies of `token`: false (and the field emptied) when it does not fit.
bool WEB_copyTokenToName(WebConnection& c);
bool WEB_copyTokenToValue(WebConnection& c);
bool WEB_copyTokenToPath(WebConnection& c);

// Output into the buffer, sent whenever it is full; nothing once a send failed.
void WEB_putChar(WebConnection& c, char ch);
void WEB_putBytes(WebConnection& c, const char* data, int length);
void WEB_putString(WebConnection& c, const char* text);
// Sends what the buffer holds.
void WEB_flush(WebConnection& c);
