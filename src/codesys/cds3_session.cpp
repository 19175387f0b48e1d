#include "codesys/cds3_session.h"

#include <strings.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <string>

#include "codesys/cds3_internal.h"
#include "codesys/cds3_paint.h"
#include "codesys/cds3_transport.h"
#include "core/clock.h"
#include "page/pointer_input.h"
#include "core/config_record.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/str.h"
#include "data/co_store.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/draw_prim.h"
#include "page/html_page.h"
#include "page/view_state.h"

extern ConfigRecord cfg;

namespace {

constexpr int32_t kServerInfoAttempts = 51;
constexpr int32_t kClientIdAttempts = 51;
constexpr int32_t kRegistrationQueries = 11;
constexpr int32_t kConnectRestarts = 3;
constexpr uint32_t kFailedCyclesRestart = 10;
constexpr uint8_t kEmptyPaintsRestart = 100;
constexpr uint32_t kClientIdErrors = 0xB0000000u;
constexpr int32_t kDialogKindDefault = 102;
// The event data of a text: its bytes, the terminator and padding.
constexpr int32_t kTextEventSize = HTML_TAG_TEXT_SIZE + 8;

Cds3Client client;

struct PaintRecord {
  int32_t count = 0;
  uint32_t lastSize = 0;
} paintRecord;

void recordPaint(const uint8_t*, uint32_t size, uint8_t) {
  ++paintRecord.count;
  paintRecord.lastSize = size;
}

Cds3Hooks hooks{recordPaint};

uint32_t littleU32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
  return 4;
}
uint32_t littleU16(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  return 2;
}

bool isFalse(const char* text) { return text != nullptr && strcasecmp(text, "false") == 0; }

// Sets the I/O buffers up in the server's byte order.
void setBuffers(uint8_t bigEndian) {
  client.send = ByteBuffer{client.io.data(), CDS3_IO_BUFFER_SIZE, 0, bigEndian};
  client.reader = ByteBuffer{client.io.data(), 0, 0, bigEndian};
  BB_setSendBuffer(&client.send);
}

// One service request: transport, frame, post, reply, close. The bytes received
// (0 none), -1 when no transport could be opened (the frame is then not built),
// -2 when the request was not sent or its engine failed it.
template <typename Build>
int32_t exchange(Build build) {
  client.lastStatus = 0;
  const int32_t handle = CDS3_openTransport();
  if (handle <= 0) return -1;
  const int32_t length = build();
  int32_t received = -2;
  if (length > 0 && CDS3_postRequest(handle, client.io.data(), length) != 0)
    received = CDS3_receive(handle, client.io.data(), &client.lastStatus);
  CDS3_closeTransport(handle);
  return received;
}

// While one lives, a page jump of the paint data waits: no exchange may start
// inside another's reply, nor a dialog close inside the close that sent it. A
// jump started here waits the same way: the dialog its start closes may bring
// another jump, which goes after it, so that the later jump is the page shown.
class BusyScope {
 public:
  BusyScope() { ++client.busy; }
  ~BusyScope() {
    if (--client.busy > 0) return;
    while (!client.pendingJump.empty()) {
      const std::string url = std::move(client.pendingJump);
      client.pendingJump.clear();
      ++client.busy;
      VM_startUrl(url.c_str());
      --client.busy;
    }
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
};

// A line for an operator's input the controller did not take; `received` as
// exchange() gave it.
void reportLostInput(const char* input, int32_t received, const char* why = nullptr) {
  char reason[48];
  if (why != nullptr)
    STR_copy(reason, why, sizeof reason);
  else if (received == -1)
    STR_copy(reason, "no connection", sizeof reason);
  else if (received < 0)
    STR_copy(reason, "the request failed", sizeof reason);
  else if (received == 0 && client.lastStatus == 200)
    STR_copy(reason, "an empty reply", sizeof reason);
  else if (received == 0 && client.lastStatus == 0)
    STR_copy(reason, "no reply", sizeof reason);
  else if (received == 0)
    std::snprintf(reason, sizeof reason, "HTTP status %d", client.lastStatus);
  else if (client.replyResult != 0)
    std::snprintf(reason, sizeof reason, "result %u", client.replyResult);
  else
    STR_copy(reason, "a reply without its answer", sizeof reason);
  LOG_error(0, "CDS3: The controller did not take the %s (%s)\n", input, reason);
}

// An event request and its reply parsed: 1 answered, 0 not. `input` names the
// operator's input the event carries (null: none); a line says when the
// controller did not take it, as the sender does not try it again.
int32_t sendEvent(const Cds3Event& event, const char* input = nullptr) {
  // The container would carry the continuation in its place.
  if (input != nullptr && client.paint.pending) {
    reportLostInput(input, 0, "paint data still coming");
    return 0;
  }
  BusyScope busy;
  // Paint commands of the reply may send a text of their own.
  const uint32_t outerResult = client.replyResult;
  const bool outerInput = client.inputInRequest;
  client.replyResult = 0;
  client.inputInRequest = input != nullptr;
  ++client.readingReply;
  const int32_t received = exchange([&] { return CDS3_buildEvent(event); });
  const int32_t answered = received > 0 ? CDS3_parseReply(received) : 0;
  --client.readingReply;
  if (input != nullptr && (answered != 1 || client.replyResult != 0)) reportLostInput(input, received);
  client.replyResult = outerResult;
  client.inputInRequest = outerInput;
  return answered;
}

Cds3Event eventOf(uint32_t kind, uint32_t param1, const uint8_t* data, int32_t length) {
  return Cds3Event{kind, param1, 0, data, length};
}

bool measuresPending() { return client.measures.textCount > 0 || client.measures.charCount > 0; }

// The measurement results as their event: whole entries only, as many as one
// container holds.
int32_t sendMeasures() {
  static uint8_t data[CDS3_CONTAINER_MAX];
  const uint32_t room = CDS3_CONTAINER_MAX - 24;
  ByteBuffer out{data, static_cast<int32_t>(room & ~3u), 0, client.session->serverBigEndian};
  Cds3Measures& m = client.measures;
  uint32_t kind;
  if (m.textCount > 0) {
    kind = CDS3_EV_TEXT_MEASURES;
    for (int32_t i = 0; i < m.textCount && out.capacity - out.length >= 4; ++i) {
      BB_putU16(&out, m.textSizes[2 * i]);
      BB_putU16(&out, m.textSizes[2 * i + 1]);
    }
  } else {
    kind = CDS3_EV_CHAR_MEASURES;
    for (int32_t i = 0; i < m.charCount && out.capacity - out.length >= 2; ++i) BB_putU16(&out, m.charValues[i]);
  }
  return sendEvent(eventOf(kind, 0, data, out.length));
}

// ---- the operator's pointer inputs, oldest first

Cds3Input& inputAt(int32_t i) { return client.inputs[(client.inputFirst + i) % CDS3_INPUT_QUEUE_SIZE]; }

Cds3Input takeOldestInput() {
  const Cds3Input input = client.inputs[client.inputFirst];
  client.inputFirst = (client.inputFirst + 1) % CDS3_INPUT_QUEUE_SIZE;
  --client.inputCount;
  return input;
}

// "press at 10,20" for the log.
void nameInput(const Cds3Input& input, char* out, size_t size) {
  const char* kind = input.kind == CDS3_EV_PRESS ? "press" : input.kind == CDS3_EV_RELEASE ? "release" : "move";
  std::snprintf(out, size, "%s at %d,%d", kind, input.x, input.y);
}

void clearQueuedInputs() {
  client.inputFirst = client.inputCount = 0;
  client.pressRefused = false;
  client.pressNotSent = false;
  client.pressStale = false;
  client.pressOpen = false;
}

// Forgets the queued inputs, with a line when presses or releases were among them.
// A pointer still held then is let go without a word to the new session: its
// release is refused as its press was.
void dropQueuedInputs(const char* why) {
  int32_t dropped = 0;
  for (int32_t i = 0; i < client.inputCount; ++i)
    if (inputAt(i).kind != CDS3_EV_MOVE) ++dropped;
  if (dropped > 0) LOG_error(0, "CDS3: Inputs not sent, %s: %d presses or releases\n", why, dropped);
  const bool held = client.pressOpen || client.pressRefused;
  clearQueuedInputs();
  client.pressRefused = held;
}

// An input that goes at once (a typed text) goes after those queued before it, so
// that the controller sees them in the operator's order. Not from inside a reply
// (the queue is the refresh's then), and no further once the controller stops
// answering: what is left waits for the refresh exchanges.
void sendQueuedInputs() {
  if (client.readingReply > 0) return;
  // Each input once, and the parts of paint data announced before them.
  constexpr int32_t kMostExchanges = CDS3_INPUT_QUEUE_SIZE + 8;
  for (int32_t n = 0; n < kMostExchanges && (client.inputCount > 0 || client.paint.pending); ++n)
    if (CDS3_sendPointerEvent() != 1) break;
}

void reportRefusal(const char* text) {
  LOG_error(0, "CDS3: %s\n", text);
  CO_setValue("cds3_error", text);
}

// Connect steps 1 to 9 once; 1 connected, 0 registration left without success
// (a restart may follow), negative failures.
int32_t connectOnce(const char* pageUrl) {
  if (CDS3_init() != 0) {
    LOG_error(0, "Failed to initialize variables.\n");
    return -6;
  }
  Cds3Session* s = client.session;
  if (pageUrl != nullptr && STR_findNoCase(pageUrl, "Tc3PlcHmiWeb") != nullptr) {
    s->servicePath = "Tc3PlcHmiWebService";
    if (cfg.debug_level >= 2) LOG_print(1, "Detected Beckhoff Twincat 3 SPS\n");
  } else {
    s->servicePath = "WebVisuV3.bin";
    LOG_print(1, "Detected CoDeSys 3 SPS\n");
  }
  CDS3_setServicePath(s->servicePath);

  int32_t info = 0;
  for (int32_t attempt = 0; attempt < kServerInfoAttempts && info == 0; ++attempt) {
    if (attempt > 0) {
      if (!VM_isRunning()) break;
      CLK_sleepMs(100);
    }
    info = CDS3_getServerInfo();
  }
  if (info != 1) {
    LOG_error(0, "Failed to get server parameters.\n");
    return -4;
  }
  setBuffers(s->serverBigEndian);

  int32_t opened = CDS3_openSession();
  if (opened < 0) return opened;
  if (s->loginType != 0 && s->loginResult != 0) {
    CLK_sleepMs(100);
    opened = CDS3_openSession();
    if (opened < 0) return opened;
    if (s->loginType != 0 && s->loginResult != 0) return -7;
  }

  int32_t answered = 0;
  for (int32_t attempt = 0; attempt < kClientIdAttempts && answered != 1 && VM_isRunning(); ++attempt)
    answered = CDS3_getClientId();
  if (answered != 1) {
    LOG_error(0, "Failed to get client ID.\n");
    return -2;
  }

  for (int32_t query = 0; query < kRegistrationQueries && VM_isRunning(); ++query) {
    const int32_t replied = CDS3_checkRegistration();
    if (replied <= 0) continue;
    if (s->registrationState == 0) {
      CO_setValue("LV_SkipPPORefresh", "1");
      if (cfg.debug_level >= 1) LOG_printInt(1, "CDS3: client registration succeeded: %d \n", s->clientId);
      s->connected = 1;
      return 1;
    }
    if (s->registrationState != 1) {
      CLK_sleepMs(7000);
      break;
    }
    CLK_sleepMs(1000);
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- state

Cds3Client& CDS3_client() { return client; }
Cds3Hooks& CDS3_hooks() { return hooks; }
void CDS3_resetHooks() { hooks = Cds3Hooks{recordPaint}; }
Cds3Session* CDS3_session() { return client.session; }
Cds3PaintState& CDS3_paintState() { return client.paint; }
Cds3Measures& CDS3_measures() { return client.measures; }
ByteBuffer& CDS3_sendBuffer() { return client.send; }

uint8_t* CDS3_ioBuffer() {
  if (client.io.empty()) client.io.assign(static_cast<size_t>(CDS3_IO_BUFFER_SIZE) + 1, 0);
  return client.io.data();
}

void CDS3_clearPaintState() {
  Cds3PaintState& p = client.paint;
  p.totalSize = p.received = p.continuation = 0;
  p.pending = 0;
  std::memset(p.buffer, 0, sizeof p.buffer);
}

void CDS3_reset() {
  if (BB_sendBuffer() == &client.send) BB_setSendBuffer(nullptr);
  std::memset(client.loginPassword, 0, sizeof client.loginPassword);
  client.session = nullptr;
  client.send = client.reader = ByteBuffer{};
  client.loginUser[0] = '\0';
  client.loginCopied = false;
  client.lastStatus = 0;
  client.pendingJump.clear();
  client.measures.textCount = client.measures.charCount = 0;
  clearQueuedInputs();
  CDS3_clearPaintState();
  paintRecord = PaintRecord{};
  CDS3_resetDrawing();
  CDS3_resetTransport();
}

void CDS3_setLogin(const char* user, const char* password) {
  STR_copy(client.loginUser, user != nullptr ? user : "", sizeof client.loginUser);
  STR_copy(client.loginPassword, password != nullptr ? password : "", sizeof client.loginPassword);
  client.loginCopied = true;
}

void CDS3_fillMargins() {
  int32_t viewWidth = 0, viewHeight = 0;
  DRAW_viewSize(&viewWidth, &viewHeight);
  const DrawContext& c = DRAW_ctx();
  const int32_t pageWidth = c.pageWidth, pageHeight = c.pageHeight;
  if (viewWidth > pageWidth && viewHeight > 0)
    GW_FillRect(pageWidth, 0, viewWidth - pageWidth, viewHeight, c.backgroundColor);
  if (viewHeight > pageHeight && pageWidth > 0)
    GW_FillRect(0, pageHeight, pageWidth, viewHeight - pageHeight, c.backgroundColor);
}

// ---------------------------------------------------------------- services

int32_t CDS3_init() {
  auto* s = static_cast<Cds3Session*>(MU_allocHeap2(sizeof(Cds3Session)));
  if (s == nullptr) return -6;
  CDS3_ioBuffer();
  client.session = s;
  s->sessionId = 0xABCD;
  s->servicePath = "WebVisuV3.bin";
  s->bestFit = isFalse(HTML_getText("BESTFIT")) ? 0 : 1;
  s->bestFitForDialogs = isFalse(HTML_getText("BESTFITFORDIALOGS")) ? 0 : 1;
  s->scaleTypeIsotropic = isFalse(HTML_getText("SCALETYPEISOTROPIC")) ? 0 : 1;
  CDS3_clearPaintState();
  client.measures.textCount = client.measures.charCount = 0;
  // Inputs given to the old session's visualization mean nothing to the new one.
  dropQueuedInputs("the visualization starts again");
  setBuffers(0);
  return 0;
}

int32_t CDS3_getServerInfo() {
  setBuffers(0);
  const int32_t received = exchange([] { return CDS3_buildServerInfo(); });
  if (received <= 0) {
    if (client.lastStatus == 4000) {
      reportRefusal("The controller refused the visualization (HTTP status 4000)");
      return -1;
    }
    return 0;
  }
  return CDS3_parseServerInfo(reinterpret_cast<char*>(client.io.data()), received);
}

int32_t CDS3_parseServerInfo(char* text, int32_t length) {
  Cds3Session* s = client.session;
  text[length] = '\0';
  LOG_print(1, "CDS3: Server info [%s]\n", LOG_excerpt(text).c_str());
  char* values[4] = {};
  int32_t count = 0;
  for (char* p = text; count < 4;) {
    values[count++] = p;
    char* bar = std::strchr(p, '|');
    if (bar == nullptr) break;
    *bar = '\0';
    p = bar + 1;
  }
  if (count < 4) return 0;
  // The last value may end the reply with a line end.
  values[3][std::strcspn(values[3], "|\r\n \t")] = '\0';
  s->serverValue1 = std::atoi(values[0]);
  s->serverBigEndian = std::atoi(values[1]) != 0 ? 1 : 0;
  s->serverValue3 = std::atoi(values[2]);
  s->serverFlag = isFalse(values[3]) ? 0 : 1;
  return 1;
}

int32_t CDS3_openSession() {
  Cds3Session* s = client.session;
  uint8_t scrambled[CDS3_KEY_SIZE] = {};
  int32_t scrambledLength = 0;
  if (s->loginType != 0) {
    if (!client.loginCopied) {
      CDS3_setLogin(cfg.http_user, cfg.http_pass);
    }
    uint8_t key[CDS3_KEY_SIZE];
    if (!CDS3_deriveKey(cfg.cds3_key, key)) {
      reportRefusal("Login refused: no scrambling key (cds3_key) is set");
      return -3;
    }
    std::memset(key, 0, sizeof key);
    scrambledLength = CDS3_scramblePassword(client.loginPassword, s->loginChallenge, scrambled);
    if (scrambledLength < 0) {
      reportRefusal("Login refused: the password is longer than 31 characters");
      return -3;
    }
  }
  const int32_t received =
      exchange([&] { return CDS3_buildOpenSession(client.loginUser, scrambled, scrambledLength); });
  std::memset(scrambled, 0, sizeof scrambled);
  if (received <= 0) return 0;
  return CDS3_parseReply(received);
}

int32_t CDS3_getClientId() {
  Cds3Session* s = client.session;
  const int32_t received = exchange([] { return CDS3_buildGetClientId(HTML_getText("APPLICATION")); });
  if (received <= 0 || CDS3_parseReply(received) != 1) return 0;
  if (s->clientId >= kClientIdErrors) {
    if (s->clientId == 0xFFFFFFFCu)
      LOG_error(0, "No more memory on the plc.\n");
    else if (s->clientId == 0xFFFFFFFDu)
      LOG_error(0, "Connection to invalid application.\n");
    else
      LOG_error(0, "Unknown error.\n");
    s->clientId = 0;
  }
  return 1;
}

int32_t CDS3_checkRegistration() {
  const int32_t received = exchange([] { return CDS3_buildRegistration(); });
  if (received <= 0) return 0;
  CDS3_parseReply(received);
  return 1;
}

int32_t CDS3_sendViewport(uint8_t bestFit, uint8_t bestFitForDialogs, uint8_t isotropic) {
  Cds3Session* s = client.session;
  if (s == nullptr || !s->connected) return 0;
  uint32_t flags = 0;
  if (bestFit) flags = 1u | (isotropic ? 2u : 0u) | (bestFitForDialogs ? 4u : 0u);
  const DrawContext& c = DRAW_ctx();
  uint8_t data[12];
  uint32_t n = littleU32(data, 0);
  n += littleU16(data + n, static_cast<uint16_t>(c.pageWidth - 1));
  n += littleU16(data + n, static_cast<uint16_t>(c.pageHeight - 1));
  littleU32(data + n, std::bit_cast<uint32_t>(1.0f));
  const int32_t answered = sendEvent(eventOf(CDS3_EV_VIEWPORT, flags, data, sizeof data));
  if (!bestFit) CDS3_fillMargins();
  return answered;
}

int32_t CDS3_sendInitEvent() {
  uint8_t data[8];
  littleU32(data, 0x30000);
  littleU32(data + 4, 3);
  return sendEvent(eventOf(CDS3_EV_START, 0, data, sizeof data));
}

int32_t CDS3_sendStartVisu(const char* name) {
  uint8_t data[4 + kTextEventSize] = {};
  littleU32(data, 1);
  const char* visu = name != nullptr ? name : "";
  const size_t length = std::strlen(visu) < static_cast<size_t>(HTML_TAG_TEXT_SIZE - 1) ? std::strlen(visu)
                                                                                       : HTML_TAG_TEXT_SIZE - 1;
  std::memcpy(data + 4, visu, length);
  return sendEvent(eventOf(CDS3_EV_START, 0, data, static_cast<int32_t>(4 + length + 1)));
}

Cds3Event CDS3_makePointerEvent(uint32_t kind, int16_t x, int16_t y) {
  // Each coordinate keeps its own 16 bits: a negative y must not run into x.
  const uint32_t param1 = static_cast<uint32_t>(static_cast<uint16_t>(x)) << 16 | static_cast<uint16_t>(y);
  return Cds3Event{kind, param1, 0, nullptr, 0};
}

int32_t CDS3_sendPointerEvent() {
  if (measuresPending()) sendMeasures();
  // While paint data are still coming the container carries only the continuation:
  // the pointer event waits for a later exchange instead of being lost.
  if (client.paint.pending) return sendEvent(eventOf(CDS3_EV_IDLE, 0, nullptr, 0));
  if (client.inputCount == 0) return 0;
  const Cds3Input input = takeOldestInput();
  char name[40];
  nameInput(input, name, sizeof name);
  // The release of a press that did not reach the controller is no input of its own.
  if (input.kind == CDS3_EV_RELEASE && client.pressNotSent) {
    client.pressNotSent = false;
    if (std::exchange(client.pressStale, false)) return 1;
    LOG_error(0, "CDS3: The %s is not sent: its press did not reach the controller\n", name);
    return 1;
  }
  // A press that waited past the bound (the controller hung) is not what the
  // operator sees now: dropped with its release rather than replayed late.
  if (input.kind == CDS3_EV_PRESS && CLK_tickMs() - input.queuedAt > static_cast<int64_t>(CDS3_STALE_PRESS_MS)) {
    client.pressNotSent = true;
    client.pressStale = true;
    LOG_error(0, "CDS3: The %s is not sent: it waited more than %u ms for the controller\n", name, CDS3_STALE_PRESS_MS);
    return 1;
  }
  // A move lost is made good by the next one; a press or release is not.
  const int32_t sent =
      sendEvent(CDS3_makePointerEvent(input.kind, input.x, input.y), input.kind == CDS3_EV_MOVE ? nullptr : name);
  if (input.kind == CDS3_EV_PRESS) client.pressNotSent = sent != 1;
  if (input.kind == CDS3_EV_PRESS) client.pressStale = false;
  return sent;
}

// ---------------------------------------------------------------- entry points

int32_t CDS3_connect(int32_t preloadImages, const char* pageUrl) {
  CO_setValue("cds3_error", "");
  for (int32_t restart = 0;; ++restart) {
    const int32_t result = connectOnce(pageUrl);
    if (result == 1) CDS3_loadImagePool(preloadImages);
    if (result != 0) return result;
    if (restart >= kConnectRestarts || !VM_isRunning()) break;
  }
  LOG_error(0, "Failed to register client ID.\n");
  return -1;
}

int32_t CDS3_openFirstView(const char* startVisuName) {
  Cds3Session* s = client.session;
  if (s == nullptr || !s->connected) return -1;
  int32_t viewWidth = 0, viewHeight = 0;
  DRAW_viewSize(&viewWidth, &viewHeight);
  // A V3 start page has no page file to size the view: without a set size the screen's.
  const DrawContext& c = DRAW_ctx();
  int32_t width = viewWidth > 0 ? viewWidth : c.screenWidth.load();
  int32_t height = viewHeight > 0 ? viewHeight : c.screenHeight.load();
  if (!s->bestFit) {
    // A start page without a size keeps the view's.
    const HtmlState& h = HTML_state();
    if (h.appletWidth > 0 && h.appletWidth < width) width = h.appletWidth;
    if (h.appletHeight > 0 && h.appletHeight < height) height = h.appletHeight;
  }
  DRAW_setPageSize(width, height);
  VM_clearScreen();
  CDS3_resetDrawingState();
  CDS3_createEditBox();
  VM_hooks().createMessageBoxButton();
  CDS3_sendViewport(s->bestFit, s->bestFitForDialogs, s->scaleTypeIsotropic);
  CDS3_sendInitEvent();
  if (CDS3_sendStartVisu(startVisuName) != 1) {
    LOG_error(0, "Failed first view invalidation.\n");
    return -1;
  }
  return 0;
}

int32_t CDS3_update() {
  Cds3Session* s = client.session;
  if (s == nullptr || !s->connected) return 0;
  if (client.inputCount > 0) {
    CDS3_sendPointerEvent();
    return 1;
  }
  int32_t answered;
  if (client.paint.pending || !measuresPending())
    answered = sendEvent(eventOf(CDS3_EV_IDLE, 0, nullptr, 0));
  else
    answered = sendMeasures();
  if (answered == 1)
    s->failedCycles = 0;
  else
    ++s->failedCycles;
  if (s->clientInvalid != 0 || s->failedCycles >= kFailedCyclesRestart || s->emptyPaintCount >= kEmptyPaintsRestart) {
    LOG_error(0, "An error happened. Will automatically restart.\n");
    std::string url = CO_getValue("@CURRENT_URL") != nullptr ? CO_getValue("@CURRENT_URL") : "";
    VM_startUrl(url.c_str());
  }
  return answered;
}

int32_t CDS3_redrawStep() {
  CDS3_update();
  const Cds3Session* s = client.session;
  if (s == nullptr) return CDS3_STEP_BUSY;
  int32_t step = 0;
  if (s->emptyPaintCount > 0 || client.paint.pending) step |= CDS3_STEP_BUSY;
  if (s->loginResult != 0) step |= CDS3_STEP_CLEAR_PAGE;
  return step;
}

void CDS3_queuePointerEvent(int32_t kind, int16_t x, int16_t y, int64_t madeMs) {
  Cds3Session* s = client.session;
  if (kind < 0 || kind > 2) return;
  // Without a session no input reaches the controller: said once per outage.
  if (s == nullptr || !s->connected) {
    if (kind != 1 && client.inputsWithoutSession++ == 0)
      LOG_error(0, "CDS3: No session with the controller: the operator's input is not sent\n");
    // The release of a press no session got is not sent to one that comes up meanwhile.
    if (kind != 1) client.pressRefused = kind == 0;
    client.pressOpen = false;
    return;
  }
  client.inputsWithoutSession = 0;
  constexpr uint32_t kKinds[] = {CDS3_EV_PRESS, CDS3_EV_MOVE, CDS3_EV_RELEASE};
  // Aged from when it was made: the page's queue hands it on however late.
  const Cds3Input input{kKinds[kind], x, y, madeMs >= 0 ? madeMs : CLK_tickMs()};
  char name[40];
  if (input.kind == CDS3_EV_RELEASE && client.pressRefused) {
    client.pressRefused = false;
    nameInput(input, name, sizeof name);
    LOG_error(0, "CDS3: The %s is dropped with its press\n", name);
    return;
  }
  if (input.kind == CDS3_EV_PRESS) client.pressRefused = false;
  // A move still waiting only tells where the pointer is: the next input, which
  // brings its own position, takes its place.
  if (client.inputCount > 0 && inputAt(client.inputCount - 1).kind == CDS3_EV_MOVE) {
    inputAt(client.inputCount - 1) = input;
    if (input.kind != CDS3_EV_MOVE) client.pressOpen = input.kind == CDS3_EV_PRESS;
    return;
  }
  // The last place is kept for a release, so that no press queued waits without one.
  const int32_t room = CDS3_INPUT_QUEUE_SIZE - client.inputCount - (input.kind == CDS3_EV_RELEASE ? 0 : 1);
  if (room <= 0) {
    if (input.kind == CDS3_EV_MOVE) return;
    if (input.kind == CDS3_EV_PRESS) client.pressRefused = true;
    nameInput(input, name, sizeof name);
    LOG_error(0, "CDS3: %d inputs wait for the controller; the %s is dropped\n", client.inputCount, name);
    return;
  }
  inputAt(client.inputCount++) = input;
  if (input.kind != CDS3_EV_MOVE) client.pressOpen = input.kind == CDS3_EV_PRESS;
}

void CDS3_sendEditText(const char* text, int32_t keepOpen) {
  Cds3Session* s = client.session;
  if (s == nullptr || !s->connected) return;
  BusyScope busy;  // the text counts as sent before a jump closes the entry
  sendQueuedInputs();
  uint8_t data[kTextEventSize] = {};
  const char* t = text != nullptr ? text : "";
  const size_t length = std::strlen(t) < static_cast<size_t>(HTML_TAG_TEXT_SIZE) ? std::strlen(t)
                                                                                : HTML_TAG_TEXT_SIZE;
  std::memcpy(data, t, length);
  // The text itself may be a password: the line names its length only.
  char name[40];
  std::snprintf(name, sizeof name, "typed text of %zu bytes", length);
  sendEvent(eventOf(CDS3_EV_EDIT_TEXT, keepOpen != 0 ? 1 : 2, data, static_cast<int32_t>(length + 1)), name);
  s->editTextSent = 1;
  if (keepOpen == 0) CDS3_setEditBox(0, nullptr, 0, nullptr);
}

void CDS3_refreshView() {
  Cds3Session* s = client.session;
  if (s == nullptr || !s->connected) return;
  CDS3_sendViewport(s->bestFit, s->bestFitForDialogs, s->scaleTypeIsotropic);
}

void CDS3_onDialogViewClosed() {
  Cds3Session* s = client.session;
  if (s == nullptr || !s->connected) return;
  BusyScope busy;
  const ViewState& vs = VM_state();
  // The edit box's variable exists once the server opened the box.
  const char* edited = CO_getValueIfExists("cds3_editbox");
  if (vs.dialogKind == kDialogKindDefault && vs.dialogRequest == 0 && edited != nullptr && s->editTextSent == 0)
    CDS3_sendEditText(edited, 1);
  CDS3_sendViewport(s->bestFit, s->bestFitForDialogs, s->scaleTypeIsotropic);
}

void CDS3_startPageJump(const char* url) {
  if (url == nullptr || url[0] == '\0') return;
  if (client.busy > 0) {
    client.pendingJump = url;
    return;
  }
  VM_startUrl(url);
}
