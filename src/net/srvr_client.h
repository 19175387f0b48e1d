#pragma once
// The keep-alive client: three connection slots over plain TCP that share one
// receive and one send buffer (one exchange at a time), one slot kept open as the
// CGI channel, request heads composed here and bodies queued and sent in pieces.
// Main worker thread only.
#include <cstdint>
#include <string>

#include "net/http_types.h"
#include "net/srvr_response.h"

constexpr int SRVR_SLOT_COUNT = 4;  // slot 0 is never handed out
constexpr int32_t SRVR_SEND_LIMIT = SRVR_SLOT_BUFFER_SIZE - 1;
constexpr int64_t SRVR_IDLE_LIMIT_MS = 30000;

extern int32_t requestLogCount;
extern int32_t sockSendErrno;

void SRVR_init();
// SRVR_init unless the client has started.
void SRVR_initOnce();
int SRVR_allocSlot();
int SRVR_connect(const char* serverText, HttpReplyInfo* info);
int SRVR_reconnectSlot(int slot);
int SRVR_isSlotAlive(int slot);
int SRVR_openCgiSlot(const char* serverText);
void SRVR_releaseSlot(int slot, int error);
void SRVR_closeCgiSlot(int log);
int32_t SRVR_closeSlot(int32_t slot);
void SRVR_closeAll();
// 1 while the slot is in use with a socket whose peer has not ended its stream.
int SRVR_isSlotOpen(int slot);
// Gives the slot a receive wait of its own (0: back to the program-wide one).
void SRVR_setReceiveWait(int slot, int32_t waitMs);
int SRVR_send(int slot, const char* data, int length);
// Body bytes of the slot's reply: 0 at the end of the body or of the stream, -1 on an
// error. A packet of chunk framing alone is read past, never taken for the end.
int32_t SRVR_recv(int32_t slot, uint8_t* buffer, int32_t size);
// The request deadline of an exchange over a slot (CLK_tickMs), as the engines have
// it: the connect time-out and six receive time-outs from now. `passed` is set once a
// read found it passed or the worker asked to stop.
struct SrvrDeadline {
  int64_t at = 0;
  int32_t ms = 0;
  bool passed = false;
};
SrvrDeadline SRVR_requestDeadline();
// SRVR_readResponseHead and SRVR_recv within a deadline: a head or body that trickles
// in, or an endless run of interim heads, ends like a receive time-out once it has
// passed; each wait still ends after one receive time-out without a byte.
int SRVR_readResponseHeadBy(int slot, char* buffer, int size, char** bodyStart, int* bodyBytes, int* status,
                            SrvrDeadline* deadline);
int32_t SRVR_recvBy(int32_t slot, uint8_t* buffer, int32_t size, SrvrDeadline* deadline);
// Body bytes of the slot's reply that were read from its connection by other means
// (behind its head): framing taken off and counted as SRVR_recv does. Answers the
// body bytes now at the buffer's start, -1 for a body that cannot be framed.
int32_t SRVR_takeReceived(int32_t slot, uint8_t* buffer, int32_t count);
int SRVR_queueSend(int slot, const char* data, int length);
int SRVR_flushSendBuffer(int slot);
int SRVR_writeUserAgent(char* buffer);
int SRVR_writeStandardHeaders(int slot, char* buffer, int keepAlive);
// The Range header line of a byte range (-1: an open end), CRLF included; both engines send it.
std::string SRVR_rangeHeaderLine(const HttpByteRange& range);
int SRVR_writeRequestLine(char* buffer, const char* methodName, const char* base, const char* path);
int SRVR_methodCode(const char* methodName);
int SRVR_WriteGetHeader(int slot, const char* methodName, const char* base, const char* path,
                        const char* extraHeaders, int extraLength, char* buffer, int bufferSize);
int SRVR_writePostHeader(const char* base, int slot, const char* path, const char* contentType,
                         int contentLength, const char* extraHeaders, int extraLength);
int SRVR_appendPath(char* text, const char* path);
void SRVR_logRequest(uint32_t ipv4, uint16_t port, const char* requestText, const char* methodLabel);
int SRVR_fetchUrl(const char* methodName, const char* url);

// The slot (1..3) or null.
HttpConnSlot* SRVR_slot(int slot);
// The kept CGI channel, 0 none.
int SRVR_cgiSlot();
// The shared receive buffer (the CGI reply buffer by default).
char* SRVR_receiveBuffer();
// Points the CGI reply buffer elsewhere (null: back to the receive buffer).
void SRVR_setCgiReplyBuffer(char* buffer, int32_t size);
char* SRVR_cgiReplyBuffer();
int32_t SRVR_cgiReplySize();
// Closes every slot and forgets the client's state (tests; program end).
void SRVR_resetClient();
