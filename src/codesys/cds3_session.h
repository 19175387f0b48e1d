#pragma once
// The CoDeSys V3 (and TwinCAT 3) web-visualization client, session side: the
// session record, the binary service frames with their base-128 tags, the connect
// sequence, the refresh exchange that fetches paint data and delivers pointer,
// text and view events, and the restart after errors. Main worker thread only.
#include <cstdint>

#include "core/byte_buffer.h"

constexpr int32_t CDS3_IO_BUFFER_SIZE = 2800000;
constexpr uint32_t CDS3_PAINT_BUFFER_SIZE = 80000;
// Tag contents are assembled here; an event container's two length bytes end at
// 16,383, so no content is larger.
constexpr int32_t CDS3_CONTENT_BLOCK_SIZE = 16384;
constexpr uint32_t CDS3_CONTAINER_MAX = 16383;
// The operator's presses, moves and releases that may wait for their exchanges.
constexpr int32_t CDS3_INPUT_QUEUE_SIZE = 64;
// A press that waited longer for a hung controller is not replayed on its screen.
constexpr uint32_t CDS3_STALE_PRESS_MS = 2000;
constexpr int32_t CDS3_LOGIN_FIELD = 33;
constexpr int32_t CDS3_KEY_SIZE = 32;

// Event kinds.
constexpr uint32_t CDS3_EV_IDLE = 0x01;
constexpr uint32_t CDS3_EV_PRESS = 0x02;
constexpr uint32_t CDS3_EV_RELEASE = 0x04;
constexpr uint32_t CDS3_EV_MOVE = 0x10;
constexpr uint32_t CDS3_EV_EDIT_TEXT = 0x200;
constexpr uint32_t CDS3_EV_VIEWPORT = 0x204;
constexpr uint32_t CDS3_EV_TEXT_MEASURES = 0x206;
constexpr uint32_t CDS3_EV_CHAR_MEASURES = 0x207;
constexpr uint32_t CDS3_EV_START = 0x100000;

// A press, move or release waiting for its exchange.
struct Cds3Input {
  uint32_t kind;  // CDS3_EV_PRESS, CDS3_EV_MOVE or CDS3_EV_RELEASE
  int16_t x;
  int16_t y;
  int64_t queuedAt = 0;  // tick when the operator made it
};

struct Cds3Session {
  const char* servicePath;
  uint8_t emptyPaintCount;
  uint8_t serverBigEndian;
  uint8_t serverFlag;
  uint8_t bestFit;
  uint8_t bestFitForDialogs;
  uint8_t scaleTypeIsotropic;
  uint8_t alphaEnabled;
  uint8_t connected;
  uint8_t editTextSent;
  uint32_t clientId;
  uint32_t clientInvalid;
  int32_t serverValue1;
  int32_t serverValue3;
  uint32_t failedCycles;
  uint32_t sessionId;
  uint32_t loginType;
  uint32_t loginChallenge;
  uint16_t loginResult;
  uint32_t registrationState;
};

struct Cds3PaintState {
  uint32_t totalSize;
  uint32_t received;
  uint32_t continuation;
  uint8_t pending;
  uint8_t buffer[CDS3_PAINT_BUFFER_SIZE];
};

struct Cds3Event {
  uint32_t kind;
  uint32_t param1;
  uint32_t param2;
  const uint8_t* data;
  int32_t dataLen;
};

// Measurement results the paint commands leave for the next exchange.
struct Cds3Measures {
  uint16_t textSizes[2 * 4096];  // width, height pairs
  int32_t textCount;             // pairs
  uint16_t charValues[8192];
  int32_t charCount;
};

// What the session hands on; the paint-command interpreter fills the slot.
struct Cds3Hooks {
  // Runs one complete paint buffer (in the server's byte order).
  void (*runPaintCommands)(const uint8_t* data, uint32_t size, uint8_t bigEndian);
};
Cds3Hooks& CDS3_hooks();
void CDS3_resetHooks();

// ---- entry points
int32_t CDS3_connect(int32_t preloadImages, const char* pageUrl);
int32_t CDS3_openFirstView(const char* startVisuName);
int32_t CDS3_update();
// `madeMs`: when the operator made the input (monotonic tick), -1 now.
void CDS3_queuePointerEvent(int32_t kind, int16_t x, int16_t y, int64_t madeMs = -1);
void CDS3_sendEditText(const char* text, int32_t keepOpen);
void CDS3_refreshView();
void CDS3_onDialogViewClosed();
// A page jump the server's paint data ask for. It starts at once, unless an
// exchange or a dialog close of this client is running: the jump closes the open
// dialog, which sends requests of its own, so it waits until that has ended.
void CDS3_startPageJump(const char* url);
int32_t CDS3_readStartVisuFromParams(int32_t htmlHandle);
int32_t CDS3_readStartVisuFromJson(const char* pageName);
// The login copies (cut to 32 characters) the login page filled.
void CDS3_setLogin(const char* user, const char* password);

// Bits of CDS3_redrawStep.
constexpr int32_t CDS3_STEP_BUSY = 1;         // nothing to present
constexpr int32_t CDS3_STEP_CLEAR_PAGE = 2;   // clear the page area first
// One refresh exchange for the redraw and what the redraw should do after it.
int32_t CDS3_redrawStep();

// ---- state
Cds3Session* CDS3_session();  // null before the first connect
Cds3PaintState& CDS3_paintState();
Cds3Measures& CDS3_measures();
uint8_t* CDS3_ioBuffer();
ByteBuffer& CDS3_sendBuffer();
// Everything back to program start (tests; heap 2 cleared with it).
void CDS3_reset();

// ---- internal operations (frames and services)
int32_t CDS3_init();
int32_t CDS3_getServerInfo();
// The server-information text of `length` bytes (text[length] must be writable):
// 1 with the session's byte order and flag set, 0 when values are missing.
int32_t CDS3_parseServerInfo(char* text, int32_t length);
int32_t CDS3_openSession();
// Scrambled password into out (32 bytes); its length up to the first zero byte,
// -1 when the password does not fit or there is no key.
int32_t CDS3_scramblePassword(const char* password, uint32_t challenge, uint8_t out[CDS3_KEY_SIZE]);
// The effective 32-byte key from the stored text; false without a 32-character text.
bool CDS3_deriveKey(const char* stored, uint8_t key[CDS3_KEY_SIZE]);
int32_t CDS3_getClientId();
int32_t CDS3_checkRegistration();
int32_t CDS3_sendViewport(uint8_t bestFit, uint8_t bestFitForDialogs, uint8_t isotropic);
int32_t CDS3_sendInitEvent();
int32_t CDS3_sendStartVisu(const char* name);
int32_t CDS3_sendPointerEvent();
Cds3Event CDS3_makePointerEvent(uint32_t kind, int16_t x, int16_t y);
int32_t CDS3_parseReply(int32_t length);
void CDS3_readServiceHeader(ByteBuffer* reader);
uint32_t CDS3_readVarint(ByteBuffer* reader);
// Frame prefix and service header into the send buffer (emptied first).
void CDS3_writeServiceHeader(uint16_t group, uint16_t service, uint8_t frameKind, uint32_t contentSize);
// A whole tag: false (nothing written) when it cannot be written whole.
bool CDS3_writeTag(ByteBuffer* out, uint32_t id, const void* data, uint32_t length, int32_t width);
bool CDS3_writeTagHeader(ByteBuffer* out, uint32_t id, uint32_t length, int32_t width);
bool CDS3_writeVarintFixed(ByteBuffer* out, uint32_t value, int32_t width);
void CDS3_padToAlignment(ByteBuffer* out, int32_t alignment);
// Content size of an event request (container length + 4).
uint32_t CDS3_eventSize(const Cds3Event& event);
// Builders: the frame in the send buffer, its length; 0 when it cannot be built whole.
int32_t CDS3_buildServerInfo();
int32_t CDS3_buildOpenSession(const char* user, const uint8_t* scrambled, int32_t scrambledLength);
int32_t CDS3_buildGetClientId(const char* application);
int32_t CDS3_buildRegistration();
int32_t CDS3_buildEvent(const Cds3Event& event);
