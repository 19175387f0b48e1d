#pragma once
// One request exchange of the built-in web server: the connection context with
// its buffered input and output, the byte and token readers and the output.
//
// A context lives for one call of WEB_serveConnection and answers every request
// the client sent in that packet, one after another. Input and output go through
// fixed buffers; the output is sent whenever it fills, so a file of any size is
// streamed without being held in memory.
#include <cstdint>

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

struct WebConnection;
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
  bool badLength;  // a Content-Length that is not a number: 500 and close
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
  // Tick by which the reply must be out; set when its first byte is sent.
  int64_t sendDeadline;
};

// A fresh context over a connected socket: the receive waits up to the request's
// deadline, the send up to the reply's.
void WEB_initConnection(WebConnection& c, int socket, uint32_t peerAddress);
// Starts a request: fields back to zero, a new receive deadline.
void WEB_beginRequest(WebConnection& c);

// Serves what the client sent: 0 keep the connection,
// 1 a form page was answered, else `error` (negative or a Winsock code).
int WEB_serveConnection(int socket, uint32_t peerAddress);
// The request loop over a prepared context; the same results.
int WEB_readRequestHeader(WebConnection& c);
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
