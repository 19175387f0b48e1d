#pragma once
// The CoDeSys V3 request transport: every service frame is the body of one HTTP
// POST to the service file in the page's folder on the current server; the reply
// body comes back into the session's I/O buffer. The settings record's `https_en`
// chooses the request engine (a whole exchange per call) or a keep-alive
// connection slot driven step by step. Main worker thread only.
#include <cstdint>

// The largest body the request engine's reply may bring (one byte stays for the
// terminator behind it).
constexpr int32_t CDS3_ENGINE_BODY_MAX = 2799998;
// What a connection-slot read takes at most.
constexpr int32_t CDS3_SLOT_BODY_MAX = 2799999;
// A slot's body read gives up this long after it began when nothing more comes.
constexpr int64_t CDS3_BODY_TIMEOUT_MS = 7000;
constexpr int32_t CDS3_REQUEST_KIND = 30;

// The service file of the session ("WebVisuV3.bin" until a session says otherwise).
void CDS3_setServicePath(const char* path);

int32_t CDS3_openTransport();
int32_t CDS3_postRequest(int32_t handle, const uint8_t* frame, int32_t length);
// Body bytes received into buffer (zero-terminated behind them); the HTTP status
// into *status (0 when none).
int32_t CDS3_receive(int32_t handle, uint8_t* buffer, int32_t* status);
void CDS3_closeTransport(int32_t handle);
void CDS3_releaseTransport();

// ---- request engine
int32_t CDS3_checkRoute();
int32_t CDS3_SOCK_send(const uint8_t* frame, int32_t length);
struct HttpRequest;
struct HttpReply;
int CDS3_SOCK_onReply(HttpRequest* request, HttpReply* reply);
int32_t CDS3_SOCK_receiveExt(uint8_t* buffer, int32_t* status);

// ---- connection slot
int32_t CDS3_readReply(int32_t slot, uint8_t* buffer, int32_t* status);
// The kept slot (1..3), -1 none.
int32_t CDS3_keptSlot();

// Forgets kept replies and slots without closing anything (tests).
void CDS3_resetTransport();
