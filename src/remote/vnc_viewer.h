#pragma once
// The VNC viewer: a "vnc:" start URL turns the view into a client of a remote
// framebuffer server. The redraw drives one protocol step per page cycle; screen
// updates are drawn straight into the back buffer, and the operator's pointer,
// keys and keypad keys go to the server. Worker thread only.
#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_buffer.h"

// States of VNC_step.
enum : int32_t {
  VNC_CONNECTED = 0,
  VNC_SECURITY = 1,
  VNC_ASK_PASSWORD = 2,
  VNC_WAIT_PASSWORD = 4,
  VNC_AUTHENTICATE = 5,
  VNC_SECURITY_RESULT = 6,
  VNC_INITIALISE = 7,
  VNC_RUNNING = 8,
  VNC_CLOSING = 9,
  VNC_CLOSED = 10,
  VNC_READ_ERROR = 11,
  VNC_RECONNECT = 12,
};

constexpr int32_t VNC_HOST_PORT_SIZE = 260;
constexpr int32_t VNC_COLOUR_MAP_SIZE = 65536;
// Longest side of a framebuffer we take: the back buffer's limit.
constexpr int32_t VNC_MAX_SIDE = 8192;
// Server texts (desktop name, reasons) are kept up to this length.
constexpr int32_t VNC_TEXT_KEEP = 1024;
// Longer texts and cut texts are skipped up to this length; beyond it the stream
// is not worth reading.
constexpr int32_t VNC_SKIP_LIMIT = 1 << 20;
// A lost connection is tried again VNC_RECONNECT_QUICK_TRIES times this far apart,
// then for as long as the page runs, VNC_RECONNECT_SLOW_PAUSE_MS apart: a server that
// restarts slowly, or a machine that boots after the panel, is shown once it answers.
constexpr int64_t VNC_RECONNECT_PAUSE_MS = 5000;
constexpr int32_t VNC_RECONNECT_QUICK_TRIES = 5;
constexpr int64_t VNC_RECONNECT_SLOW_PAUSE_MS = 30000;
constexpr int64_t VNC_DRAIN_PAUSE_MS = 500;
// A step waits for the server at most this long, and takes what else has come
// within the same time; a message that has not come whole is read on in the next
// page cycles, so that input and the page's other work go on meanwhile.
constexpr int32_t VNC_RECEIVE_WAIT_MS = 300;
// While the connection is set up, a reply of which nothing arrives within this
// time fails the set-up (a server may be slow to check a password).
constexpr int32_t VNC_SETUP_WAIT_MS = 4000;
// A message is bounded by its silence and its pace, never by its size: a large
// screen on a slow honest link takes as long as its bytes need. One of which nothing
// comes for VNC_PROBE_AFTER_MS + VNC_PROBE_ANSWER_MS, or fewer than
// VNC_PACE_MIN_BYTES within a window of VNC_PACE_WINDOW_MS (a peer that trickles
// too slowly to be honest), takes the connection as lost, and it is made again.
constexpr int64_t VNC_PACE_WINDOW_MS = 30000;
constexpr int64_t VNC_PACE_MIN_BYTES = 1024;
// A running screen from which nothing has come for VNC_PROBE_AFTER_MS is asked for
// one pixel in full; a server that does not answer within VNC_PROBE_ANSWER_MS is
// taken as lost: the screen is cleared and the viewer reconnects.
constexpr int64_t VNC_PROBE_AFTER_MS = 10000;
constexpr int64_t VNC_PROBE_ANSWER_MS = 10000;

struct VncPixelFormat {
  uint8_t bitsPerPixel;
  uint8_t depth;
  uint8_t bigEndian;   // 0 or 1
  uint8_t trueColour;  // 0 or 1
  uint16_t redMax, greenMax, blueMax;
  uint8_t redShift, greenShift, blueShift;
};

struct VncServerInfo {
  int16_t width;
  int16_t height;
  VncPixelFormat format;
  char name[VNC_TEXT_KEEP + 1];
};

constexpr int32_t VNC_HEAD_UNDER_WAY = -2;

// A server message read across page cycles: how far it has come.
struct VncIncoming {
  // The message under way: its type, VNC_HEAD_UNDER_WAY while its head has not come
  // whole, -1 none.
  int32_t type = -1;
  int32_t result = 0;
  // FramebufferUpdate: the rectangles, the next one, and the one under way (screen
  // position, size, encoding).
  uint16_t rectangles = 0;
  uint16_t rectangle = 0;
  bool rectOpen = false;
  int32_t x = 0, y = 0, w = 0, h = 0;
  uint32_t encoding = 0;
  // Raw: the next row; Hextile: the next tile and the colours kept from tile to
  // tile; RRE: its head was read.
  int32_t row = 0;
  int32_t tileX = 0, tileY = 0;
  uint32_t background = 0, foreground = 0;
  bool headRead = false;
  // RRE subrectangles or colour-map entries still to come, the first entry's index,
  // and bytes still to be passed over (cut text, rows below the view).
  uint32_t left = 0;
  uint32_t first = 0;
  int64_t skip = 0;
  // Pixels the update has painted so far.
  int64_t painted = 0;
};

struct VncSession {
  int32_t state;
  uint8_t fullRefresh;
  int32_t versionMajor, versionMinor;
  int32_t slot;
  // What the server sent that no step has taken yet: input[inputPos, inputEnd).
  std::vector<uint8_t> input;
  int32_t inputPos, inputEnd;
  // A read found fewer bytes than it needed: the reads of that piece are taken back
  // and the piece waits for more.
  uint8_t inputShort;
  ByteBuffer send;
  std::vector<uint8_t> sendBytes;
  uint8_t updateComplete;
  int16_t scrollX, scrollY;
  int16_t requestRect[4];
  int16_t passwordBox;  // object id of the "vnc_editbox" field, -1 none
  char hostPort[VNC_HOST_PORT_SIZE];
  uint16_t requestedBpp, requestedDepth;
  uint8_t colourMapInUse;
  std::vector<uint32_t> colourMap;  // 0x00BBGGRR
  uint16_t idleUpdates;
  uint16_t readErrors;
  uint16_t reconnectFailures;
  // The view: the page size the framebuffer was given.
  int16_t viewWidth, viewHeight;
  // A paused reconnection runs once the program clock reaches this tick (0: none yet).
  int64_t reconnectDue;
  // The sip setting while the password keypad is up.
  int32_t savedSip;
  uint8_t sipSaved;
  // What is asked for again in full by the next update request (a CopyRect the server
  // sent, the area under a closed dialog), also when it was asked while a message was
  // being read.
  uint8_t retryPending;
  int16_t retryRect[4];
  uint8_t copyRectReported;
  // The message under way; when the awaited message (or the step's wait) began, or
  // its current pace window, and the bytes received by then; the tick of the last
  // byte that came.
  VncIncoming incoming;
  int32_t clockState;  // the state the message clock was started for
  int64_t messageSince;
  int64_t messageBytes;
  int64_t receivedBytes;
  int64_t lastInputTick;
  // The one-pixel request that asks a silent server whether it is still there (0 none).
  int64_t probeSince;
  // A drain of the input after a fault runs once the program clock reaches this (0 none).
  int64_t drainDue;
  // ClientInit went out: a ServerInit that comes in pieces is not asked for again.
  uint8_t clientInitSent;
  // The version exchange belongs to a reconnection: its failure is a failed attempt.
  uint8_t reconnecting;
  // The screen ran once: input while it does not is dropped with a line.
  uint8_t ranOnce;
};

// The current viewer (null when no VNC page runs) and the server it talks to.
VncSession* VNC_session();
const VncServerInfo& VNC_serverInfo();
// The client pixel format in use (the one chosen last, 16/16 at program start).
const VncPixelFormat& VNC_clientFormat();

// ---- page set-up, connection and state machine
int32_t VNC_openPage(const char* hostAndRest, const char* firstSlash);
int32_t VNC_step();
// Closes the connection (the viewer stays); VNC_teardown also forgets the viewer.
void VNC_close();
void VNC_teardown();
int32_t VNC_connect();
int32_t VNC_exchangeVersion();
int32_t VNC_negotiateSecurity();
void VNC_sendAuthResponse(const char* password);
int32_t VNC_readSecurityResult();
int32_t VNC_initSession();
int32_t VNC_setupPixelFormat();
int32_t VNC_setPixelFormat(const VncPixelFormat& format);
int32_t VNC_setEncodings();
int32_t VNC_requestUpdate(int32_t incremental, const int16_t rect[4]);

// ---- reads of what the server sent: a read that finds too few bytes there sets
// `inputShort` (the piece waits for more); none reads in state 11
uint8_t VNC_readU8();
uint16_t VNC_readU16();
uint32_t VNC_readU32();
// A null buffer skips n bytes. 1 when all n bytes were there.
int32_t VNC_readBytes(void* buffer, int32_t n);
// A u32 length and that many bytes; up to VNC_TEXT_KEEP of them are kept in out
// (size VNC_TEXT_KEEP + 1). 0 when the text could not be read.
int32_t VNC_readReason(char* out);
// Drops what the server sent and what the connection has at once (after the pause
// of a fault, VNC_DRAIN_PAUSE_MS on the program clock, which the callers keep).
void VNC_drainAfterError();

// ---- screen updates
// Takes the next server message, or the next pieces of the one under way, as far as
// they have come within the step's wait: 1 once a FramebufferUpdate with rectangles
// or a ServerCutText is whole, else 0 (`incoming.type` is not -1 while it goes on).
int32_t VNC_processServerMessage();
uint32_t VNC_readRawPixel();
uint32_t VNC_readPixel();
// Decode the rectangle under way (x, y: screen position) as far as its bytes have
// come: 1 once it is whole, 0 while more is to come (or after a read error).
int32_t VNC_decodeRaw(int32_t x, int32_t y, int32_t w, int32_t h);
int32_t VNC_decodeRre(int32_t x, int32_t y, int32_t w, int32_t h);
int32_t VNC_decodeHextile(int32_t x, int32_t y, int32_t w, int32_t h);

// ---- input
void VNC_sendPointerEvent(int32_t buttonMask, int32_t x, int32_t y);
void VNC_sendNamedKey(int32_t flags, int32_t code, const char* name);
int32_t VNC_sendKeypadKey(const char* keyText, int32_t lowerCase);
void VNC_sendKeyEvent(uint32_t keysym, int32_t down);
void VNC_syncModifiers(int32_t modifiers);
void VNC_sendKey(uint32_t keysym, int32_t modifiers, int32_t down);
void VNC_setViewport(int32_t x, int32_t y, int32_t w, int32_t h);
// A dialog closed over the page: `cancelled` when its keypad was left without a value.
void VNC_onPasswordEntered(const int16_t dialogRect[4], int32_t cancelled);
// The keysym of a key: a name from the key table, else the character code.
uint32_t VNC_keysymOf(int32_t code, const char* name);

// ---- the password file of the configuration folder
// Lines "host:port=password"; the password in protected form. Plain passwords a
// person wrote are protected when the file is read. "" when host:port has none.
std::string VNC_storedPassword(const char* hostPort);
// The file's path (tests point it elsewhere with VNC_setPasswordFile).
std::string VNC_passwordFile();
void VNC_setPasswordFile(const char* path);

// Services of later subsystems; each has a safe default.
struct VncHooks {
  // Creates the password field (a text field with the alphapad) at x, y showing the
  // CO `name`: its object id, -1 when it could not be made.
  int16_t (*createPasswordField)(int16_t x, int16_t y, const char* name);
  void (*createMessageBoxButton)();
  // The bell: a short tone that never holds up the worker.
  void (*bell)();
  // The rectangle of the open dialog over the page; false when none is open.
  bool (*dialogRect)(int16_t rect[4]);
  // Moves the password field: into the view while a password is asked, out of it
  // otherwise, so that it never covers the remote screen.
  void (*placePasswordField)(int16_t id, int16_t x, int16_t y);
};
VncHooks& VNC_hooks();
void VNC_resetHooks();

// The connection under the viewer: the keep-alive client's slots by default.
struct VncTransport {
  // A connected slot for "host:port", 0 on failure.
  int32_t (*connect)(const char* hostPort);
  // Receives up to size bytes within the slot's wait: 0 when none came, less than 0
  // once the connection has ended.
  int32_t (*receive)(int32_t slot, uint8_t* buffer, int32_t size);
  // The same for what is there at once, without waiting.
  int32_t (*receiveNow)(int32_t slot, uint8_t* buffer, int32_t size);
  // Bytes sent (all of them), 0 on failure.
  int32_t (*send)(int32_t slot, const uint8_t* data, int32_t length);
  void (*close)(int32_t slot);
  // Sets the slot's receive wait.
  void (*setWait)(int32_t slot, int32_t waitMs);
};
VncTransport& VNC_transport();
void VNC_resetTransport();

// Viewer, modifiers, pixel format, remembered passwords and hooks back to program start (tests).
void VNC_reset();
