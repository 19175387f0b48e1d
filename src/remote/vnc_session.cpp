// VNC viewer: page set-up from the URL, the connection and its reads and sends,
// the version and security handshake, initialisation, and the state machine that
// the redraw drives once per page cycle.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/des.h"
#include "core/log.h"
#include "core/str.h"
#include "data/co_store.h"
#include "draw/draw_frame.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "page/html_page.h"
#include "page/object_table.h"
#include "page/pointer_input.h"
#include "page/start_page.h"
#include "page/teq_scale.h"
#include "remote/vnc_internal.h"

namespace vnc {

Module& state() {
  static Module m;
  return m;
}

}  // namespace vnc

using vnc::state;

namespace {

constexpr int32_t kSendCapacity = 4096;
// The page result of a password the server refused.
constexpr int32_t kPageResultRefused = 4;
constexpr int32_t kDrainLimit = 16 << 20;
constexpr const char* kMaskedPassword = "***";

// The built-in client formats (true colour, little-endian).
constexpr VncPixelFormat kFormat32{32, 24, 0, 1, 255, 255, 255, 0, 8, 16};
constexpr VncPixelFormat kFormat16_15{16, 15, 0, 1, 31, 31, 31, 0, 5, 10};
constexpr VncPixelFormat kFormat16_16{16, 16, 0, 1, 31, 63, 31, 0, 5, 11};
constexpr VncPixelFormat kFormat8_3{8, 3, 0, 1, 1, 1, 1, 2, 1, 0};
constexpr VncPixelFormat kFormat8_6{8, 6, 0, 1, 3, 3, 3, 4, 2, 0};
constexpr VncPixelFormat kFormat8_8{8, 8, 0, 1, 7, 7, 3, 0, 3, 6};

// The built-in format the last URL chose; a URL without one keeps it.
VncPixelFormat lastBuiltin = kFormat16_16;
// Passwords that came with a URL, by host:port, for this run only: the URL copies
// the program keeps show "***" in their place.
std::map<std::string, std::string> urlPasswords;

bool sameLayout(const VncPixelFormat& a, const VncPixelFormat& b) {
  return a.redMax == b.redMax && a.greenMax == b.greenMax && a.blueMax == b.blueMax && a.redShift == b.redShift &&
         a.greenShift == b.greenShift && a.blueShift == b.blueShift;
}

int16_t defaultPasswordField(int16_t, int16_t, const char*) { return -1; }
void nothing() {}
bool noDialog(int16_t*) { return false; }

VncHooks defaultHooks() {
  return VncHooks{
      .createPasswordField = defaultPasswordField,
      .createMessageBoxButton = nothing,
      .bell = nothing,
      .dialogRect = noDialog,
      .placePasswordField = [](int16_t, int16_t, int16_t) {},
  };
}
VncHooks hooks = defaultHooks();

// Nothing within the wait is 0; a connection the server closed or that failed is -1.
int32_t slotReceive(int32_t slot, uint8_t* buffer, int32_t size) {
  const int32_t n = SRVR_recv(slot, buffer, size);
  return n == 0 && !SRVR_isSlotOpen(slot) ? -1 : n;
}

// The wait the viewer's slot has.
int32_t slotWaitMs = VNC_RECEIVE_WAIT_MS;

VncTransport defaultTransport() {
  return VncTransport{
      .connect =
          [](const char* hostPort) {
            return SRVR_connect(hostPort, nullptr);
          },
      .receive = slotReceive,
      .receiveNow =
          [](int32_t slot, uint8_t* buffer, int32_t size) {
            SRVR_setReceiveWait(slot, 1);
            int32_t n = slotReceive(slot, buffer, size);
            SRVR_setReceiveWait(slot, slotWaitMs);
            return n;
          },
      .send = [](int32_t slot, const uint8_t* data,
                 int32_t length) { return SRVR_send(slot, reinterpret_cast<const char*>(data), length); },
      .close = [](int32_t slot) { SRVR_closeSlot(slot); },
      // The viewer's waits belong to its slot alone.
      .setWait =
          [](int32_t slot, int32_t waitMs) {
            slotWaitMs = waitMs;
            SRVR_setReceiveWait(slot, waitMs);
          },
  };
}
VncTransport transport = defaultTransport();

VncSession* current() { return state().session.get(); }

std::string coText(const char* name) {
  const char* text = CO_getValue(name);
  return text != nullptr ? text : "";
}
int32_t coInt(const char* name) { return static_cast<int32_t>(std::strtol(coText(name).c_str(), nullptr, 10)); }

void setCoInt(const char* name, int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  CO_setValue(name, text);
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The input grows in pieces of this size up to the largest message taken whole (a
// server name or reason of VNC_SKIP_LIMIT bytes behind its head).
constexpr int32_t kInputPiece = 64 * 1024;
constexpr int32_t kInputLimit = VNC_SKIP_LIMIT + kInputPiece;

// ---- URL

struct UrlParts {
  std::string host;
  std::string format;
  std::string password;
  bool hasPassword = false;
};

UrlParts splitUrl(const char* hostAndRest, const char* firstSlash) {
  UrlParts parts;
  std::string text = hostAndRest != nullptr ? hostAndRest : "";
  size_t slash = firstSlash != nullptr && hostAndRest != nullptr && firstSlash >= hostAndRest &&
                         static_cast<size_t>(firstSlash - hostAndRest) <= text.size()
                     ? static_cast<size_t>(firstSlash - hostAndRest)
                     : text.find('/');
  parts.host = text.substr(0, slash);
  if (slash == std::string::npos || slash >= text.size()) return parts;
  std::string rest = text.substr(slash + 1);
  size_t second = rest.find('/');
  parts.format = rest.substr(0, second);
  if (second != std::string::npos) {
    parts.password = rest.substr(second + 1);
    parts.hasPassword = !parts.password.empty() && parts.password != kMaskedPassword;
  }
  return parts;
}

bool hostHasPort(const std::string& host) {
  if (!host.empty() && host[0] == '[') return host.find("]:") != std::string::npos;
  return host.find(':') != std::string::npos;
}

// Step 3 of the set-up: the format the URL asks for.
void chooseFormat(VncSession& s, const std::string& format) {
  int32_t bpp = std::atoi(format.c_str());
  size_t dot = format.find('.');
  int32_t depth = dot != std::string::npos ? std::atoi(format.c_str() + dot + 1) : 0;
  if (bpp == 24) bpp = 32;
  if (bpp == 32) {
    lastBuiltin = kFormat32;
  } else if (bpp == 16) {
    lastBuiltin = depth == 15 ? kFormat16_15 : kFormat16_16;
  } else if (bpp == 8) {
    lastBuiltin = depth == 3 ? kFormat8_3 : depth == 6 ? kFormat8_6 : kFormat8_8;
  } else {
    s.requestedBpp = s.requestedDepth = 0;
    return;
  }
  s.requestedBpp = lastBuiltin.bitsPerPixel;
  s.requestedDepth = lastBuiltin.depth;
}

// ---- steps

bool serverFormatSupported(const VncPixelFormat& f) {
  switch (f.bitsPerPixel) {
    case 32:
      return (f.depth == 32 || f.depth == 24) && f.trueColour && f.redMax == 255 && f.greenMax == 255 &&
             f.blueMax == 255 && f.redShift <= 24 && f.greenShift <= 24 && f.blueShift <= 24;
    case 16: {
      // Every channel within the pixel's 16 bits.
      auto fits = [](uint32_t max, uint32_t shift) { return shift < 16 && (uint32_t{max} << shift) <= 0xFFFF; };
      return fits(f.redMax, f.redShift) && fits(f.greenMax, f.greenShift) && fits(f.blueMax, f.blueShift);
    }
    case 8: {
      // Our 8-bit colour tables follow the built-in layouts: a true-colour format
      // of another layout would show wrong colours.
      const VncPixelFormat* builtin = f.depth == 8 ? &kFormat8_8 : f.depth == 6 ? &kFormat8_6 : f.depth == 3 ? &kFormat8_3 : nullptr;
      return builtin != nullptr && (!f.trueColour || sameLayout(f, *builtin));
    }
    default: return false;
  }
}

void logSetFormat(const VncPixelFormat& f) {
  if (f.bitsPerPixel == 8)
    LOG_print(1, "VNC: Set Pixel format %u bpp, depth: %u bit (%u colors)\n", f.bitsPerPixel, f.depth,
              f.depth == 3 ? 8u : f.depth == 6 ? 64u : 256u);
  else if (f.bitsPerPixel == 16)
    LOG_print(1, "VNC: Set Pixel format %u bpp, depth: %u bit (%d)\n", f.bitsPerPixel, f.depth,
              f.depth == 15 ? 555 : 565);
  else
    LOG_print(1, "VNC: Set Pixel format %u bpp, depth: %u bit\n", f.bitsPerPixel, f.depth);
}

void viewRect(const VncSession& s, int16_t rect[4]) {
  rect[0] = s.scrollX;
  rect[1] = s.scrollY;
  rect[2] = s.viewWidth;
  rect[3] = s.viewHeight;
}

// Clamps a scroll variable to 0 .. limit and writes a clamped value back.
int16_t takeScroll(const char* name, int32_t limit) {
  int32_t value = coInt(name);
  int32_t clamped = std::clamp(value, 0, std::max(limit, 0));
  if (clamped != value) setCoInt(name, clamped);
  return static_cast<int16_t>(clamped);
}

// The step's first part of an update cycle: the scroll position and view the page
// asks for, then the update request. 1 when the page must be drawn from clear.
int32_t requestStep(VncSession& s) {
  const VncServerInfo& info = state().server;
  if (s.retryPending) {
    std::memcpy(s.requestRect, s.retryRect, sizeof s.requestRect);
    s.retryPending = 0;
    s.updateComplete = 0;
  }
  if (s.updateComplete) {
    if (coInt("vnc_reset_view") != 0) {
      s.fullRefresh = 1;
      s.scrollX = s.scrollY = 0;
      viewRect(s, s.requestRect);
      CO_setValue("vnc_reset_view", "0");
      CO_setValue("vnc_scroll_x", "0");
      CO_setValue("vnc_scroll_y", "0");
    } else if (!s.fullRefresh) {
      if (coText("vnc_clear_toolbar") == "1") {
        if (coText("vnc_scroll_dis") == "1") viewRect(s, s.requestRect);
        CO_setValue("vnc_clear_toolbar", "0");
        // What the toolbar covered comes again in full, asked for by the next step:
        // this one's redraw starts from a clear page.
        s.fullRefresh = 1;
        return 1;
      } else {
        int16_t x = takeScroll("vnc_scroll_x", info.width - s.viewWidth);
        int16_t y = takeScroll("vnc_scroll_y", info.height - s.viewHeight);
        if (x != s.scrollX || y != s.scrollY) {
          s.scrollX = x;
          s.scrollY = y;
          viewRect(s, s.requestRect);
          // The screen moved under the view: nothing of it may be taken as known.
          s.fullRefresh = 1;
        }
      }
    }
  }
  // A server that has sent nothing for a while is asked for one pixel in full, which
  // it must answer even when its screen stands still.
  const int64_t now = CLK_tickMs();
  if (s.probeSince == 0 && now - s.lastInputTick >= VNC_PROBE_AFTER_MS) {
    const int16_t pixel[4] = {s.scrollX, s.scrollY, 1, 1};
    if (VNC_requestUpdate(0, pixel) == 0) return 0;
    s.probeSince = now;
  }
  VNC_requestUpdate(s.updateComplete && !s.fullRefresh ? 1 : 0, s.requestRect);
  return 0;
}

int32_t runningStep(VncSession& s) {
  const int64_t now = CLK_tickMs();
  if (s.drainDue != 0) {
    // The input after an unknown message is dropped once the pause has passed.
    if (now < s.drainDue) return 0;
    s.drainDue = 0;
    VNC_drainAfterError();
  }
  if (s.incoming.type == -1) {
    if (s.probeSince != 0 && now - s.probeSince >= VNC_PROBE_ANSWER_MS) {
      // Connected but silent: what the view shows is no longer the server's screen.
      LOG_error(0, "VNC: no answer from %s for %d s\n", s.hostPort,
                static_cast<int>((now - s.lastInputTick) / 1000));
      vnc::lostConnection(s);
      return 0;
    }
    if (requestStep(s) != 0) return 1;
    if (s.state != VNC_RUNNING) return 0;
  }
  const int32_t processed = VNC_processServerMessage();
  if (s.incoming.type != -1) {
    // A message under way is read on in the next cycles for as long as its bytes keep
    // coming. One that stops (the link went down in the middle of it) or trickles too
    // slowly is a lost connection, as the same silence between two messages is: the
    // screen is cleared and the viewer connects again.
    const int64_t after = CLK_tickMs();
    if (s.state != VNC_RUNNING) return 0;
    if (after - s.lastInputTick >= VNC_PROBE_AFTER_MS + VNC_PROBE_ANSWER_MS) {
      LOG_error(0, "VNC: no answer from %s for %d s\n", s.hostPort, static_cast<int>((after - s.lastInputTick) / 1000));
      vnc::lostConnection(s);
    } else if (vnc::tooSlow(s, after)) {
      LOG_error(0, "VNC: a message of %s comes too slowly (under %d bytes in %d s)\n", s.hostPort,
                static_cast<int>(VNC_PACE_MIN_BYTES), static_cast<int>(VNC_PACE_WINDOW_MS / 1000));
      vnc::lostConnection(s);
    }
    return 0;
  }
  if (processed == 1) {
    s.idleUpdates = 0;
  } else if (++s.idleUpdates > 200) {
    if (!s.updateComplete && s.state == VNC_RUNNING) vnc::lostConnection(s);
    s.updateComplete = 0;
    s.idleUpdates = 0;
  }
  viewRect(s, s.requestRect);
  if (s.state == VNC_RUNNING) {
    s.readErrors = 0;
    s.reconnectFailures = 0;
  }
  return 0;
}

// A failed reconnection: counted; past the quick tries the next ones come slower,
// never ending while the page runs.
void reconnectFailed(VncSession& s) {
  VNC_close();
  s.state = VNC_RECONNECT;
  if (s.reconnectFailures < UINT16_MAX) ++s.reconnectFailures;
  const bool slow = s.reconnectFailures >= VNC_RECONNECT_QUICK_TRIES;
  if (s.reconnectFailures == VNC_RECONNECT_QUICK_TRIES)
    LOG_print(1, "VNC: %s does not answer: trying again every %d s\n", s.hostPort,
              static_cast<int>(VNC_RECONNECT_SLOW_PAUSE_MS / 1000));
  s.reconnectDue = CLK_tickMs() + (slow ? VNC_RECONNECT_SLOW_PAUSE_MS : VNC_RECONNECT_PAUSE_MS);
}

// A set-up step failed. When the connection failed (nothing came, it closed, a send
// failed) on the way back after a lost connection, that is one failed attempt of the
// reconnection; a server that refused the viewer, or a first connection, closes it.
void setUpFailed(VncSession& s, bool connectionFault) {
  if (connectionFault && s.ranOnce)
    reconnectFailed(s);
  else
    s.state = VNC_CLOSING;
}

int32_t reconnectStep(VncSession& s) {
  if (s.reconnectDue == 0) {
    VNC_close();
    s.send.length = 0;
    // The pause runs on the program clock across page cycles, so input and a page
    // change are served meanwhile.
    s.reconnectDue = CLK_tickMs() + VNC_RECONNECT_PAUSE_MS;
    if (s.reconnectDue == 0) s.reconnectDue = 1;
    // The connection is lost: the view no longer shows the server's screen.
    return 1;
  }
  if (CLK_tickMs() < s.reconnectDue) return 0;
  s.reconnectDue = 0;
  if (VNC_connect() < 0) {
    reconnectFailed(s);
    return 0;
  }
  // The versions are exchanged by the steps that follow, as at the first connection.
  s.reconnecting = 1;
  s.state = VNC_CONNECTED;
  return 0;
}

// The line of a ServerInit that did not come whole: how far it came.
void logInitShortfall(const VncSession& s) {
  const int32_t have = s.inputEnd - s.inputPos;
  const uint8_t* p = s.input.data() + s.inputPos;
  if (have < 4)
    LOG_error(0, "VNC: Failed to read framebuffer parameters from server\n");
  else if (have < 20)
    LOG_error(0, "VNC: Failed to read pixel format from server\n");
  else
    LOG_error(0, "VNC: Failed to read server name, with len: %d\n", have < 24 ? -1 : static_cast<int32_t>(be32(p + 20)));
}

// Outcome of a set-up step that reads a message from the server.
enum class Await { Taken, Waiting, Failed };

// Runs `read` once the message it reads has come whole, taking what the connection
// has within the step's wait; `read` must change nothing before its last read.
// Waiting while it has not come whole; Failed when the connection ended, nothing of
// it came within the set-up wait, or it comes too slowly.
template <typename Read>
Await awaitMessage(VncSession& s, Read read) {
  const int32_t before = s.state;
  const int64_t budgetEnd = CLK_tickMs() + VNC_RECEIVE_WAIT_MS;
  for (bool waited = false;;) {
    if (vnc::whole(s, read)) return Await::Taken;
    if (s.state != before) return Await::Failed;
    if (waited && CLK_tickMs() >= budgetEnd) break;
    const int32_t n = vnc::receiveInput(s, !waited);
    waited = true;
    if (n < 0) {
      LOG_print(1, "VNC: %s closed the connection\n", s.hostPort);
      return Await::Failed;
    }
    if (n == 0) break;
  }
  const int64_t now = CLK_tickMs();
  if (now - std::max(s.lastInputTick, s.messageSince) >= VNC_SETUP_WAIT_MS || vnc::tooSlow(s, now)) {
    LOG_print(1, "VNC: no answer from %s\n", s.hostPort);
    return Await::Failed;
  }
  return Await::Waiting;
}

void pressPasswordField(VncSession& s) {
  hooks.placePasswordField(s.passwordBox, 40, 40);
  if (!s.sipSaved) {
    s.savedSip = cfg.sip;
    s.sipSaved = 1;
  }
  cfg.sip = 0;
  CO_setValue("_KEYPAD_TEXT", "Authentication");
  TeqObject* field = s.passwordBox >= 0 ? OB_get(s.passwordBox) : nullptr;
  if (field == nullptr) return;
  auto cx = static_cast<int16_t>(field->x + field->w / 2);
  auto cy = static_cast<int16_t>(field->y + field->h / 2);
  MH_mouseDown(cx, cy, 0);
  MH_mouseUp(cx, cy, 0);
}

void restoreSip(VncSession& s) {
  if (!s.sipSaved) return;
  cfg.sip = s.savedSip;
  s.sipSaved = 0;
}

}  // namespace

// ---------------------------------------------------------------- module services

namespace vnc {

void beginMessage() {
  if (VncSession* s = current(); s != nullptr) s->send.length = 0;
}
void putU8(uint8_t value) {
  if (VncSession* s = current(); s != nullptr) BB_putBytes(&s->send, &value, 1);
}
void putU16(uint16_t value) {
  if (VncSession* s = current(); s != nullptr) BB_putU16(&s->send, value);
}
void putU32(uint32_t value) {
  if (VncSession* s = current(); s != nullptr) BB_putU32(&s->send, value);
}

int32_t flushMessage() {
  VncSession* s = current();
  if (s == nullptr) return 0;
  int32_t length = s->send.length;
  s->send.length = 0;
  if (length == 0) return 0;
  int32_t sent = s->slot > 0 ? transport.send(s->slot, s->send.data, length) : 0;
  if (sent != length) {
    lostConnection(*s);
    return 0;
  }
  return sent;
}

void readError() {
  VncSession* s = current();
  if (s == nullptr || s->state == VNC_READ_ERROR) return;
  s->state = VNC_READ_ERROR;
  s->incoming = VncIncoming{};
  s->drainDue = std::max<int64_t>(CLK_tickMs() + VNC_DRAIN_PAUSE_MS, 1);
}

int32_t available() {
  VncSession* s = current();
  return s != nullptr ? s->inputEnd - s->inputPos : 0;
}

int32_t receiveInput(VncSession& s, bool wait) {
  if (s.slot <= 0) return -1;
  if (s.inputPos == s.inputEnd) {
    s.inputPos = s.inputEnd = 0;
  } else if (s.inputPos > 0 && static_cast<int32_t>(s.input.size()) - s.inputEnd < kInputPiece) {
    std::memmove(s.input.data(), s.input.data() + s.inputPos, static_cast<size_t>(s.inputEnd - s.inputPos));
    s.inputEnd -= s.inputPos;
    s.inputPos = 0;
  }
  const auto capacity = static_cast<int32_t>(s.input.size());
  if (capacity - s.inputEnd < kInputPiece && capacity < kInputLimit)
    s.input.resize(static_cast<size_t>(std::min(kInputLimit, std::max(kInputPiece, capacity * 2))));
  const int32_t room = static_cast<int32_t>(s.input.size()) - s.inputEnd;
  if (room <= 0) return 0;
  uint8_t* into = s.input.data() + s.inputEnd;
  const int32_t n = wait ? transport.receive(s.slot, into, room) : transport.receiveNow(s.slot, into, room);
  if (n <= 0) return n < 0 ? -1 : 0;
  s.inputEnd += std::min(n, room);
  s.receivedBytes += n;
  s.lastInputTick = CLK_tickMs();
  s.probeSince = 0;
  return n;
}

void lostConnection(VncSession& s) {
  if (s.state == VNC_RECONNECT) return;
  s.state = VNC_RECONNECT;
  s.reconnectDue = 0;
}

bool tooSlow(VncSession& s, int64_t now) {
  if (now - s.messageSince < VNC_PACE_WINDOW_MS) return false;
  if (s.receivedBytes - s.messageBytes < VNC_PACE_MIN_BYTES) return true;
  s.messageSince = now;
  s.messageBytes = s.receivedBytes;
  return false;
}

void finishMessage(VncSession& s) {
  s.incoming = VncIncoming{};
  s.messageSince = CLK_tickMs();
  s.messageBytes = s.receivedBytes;
}

void askAgain(VncSession& s, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
  if (x1 <= x0 || y1 <= y0) return;
  if (s.retryPending) {
    const int16_t* r = s.retryRect;
    x0 = std::min<int32_t>(x0, r[0]);
    y0 = std::min<int32_t>(y0, r[1]);
    x1 = std::max<int32_t>(x1, r[0] + r[2]);
    y1 = std::max<int32_t>(y1, r[1] + r[3]);
  }
  s.retryPending = 1;
  s.retryRect[0] = static_cast<int16_t>(x0);
  s.retryRect[1] = static_cast<int16_t>(y0);
  s.retryRect[2] = static_cast<int16_t>(x1 - x0);
  s.retryRect[3] = static_cast<int16_t>(y1 - y0);
}

void queuePointer(int32_t mask, int32_t x, int32_t y) {
  putU8(5);
  putU8(static_cast<uint8_t>(mask));
  putU16(static_cast<uint16_t>(std::clamp(x, 0, 0xFFFF)));
  putU16(static_cast<uint16_t>(std::clamp(y, 0, 0xFFFF)));
}

}  // namespace vnc

VncSession* VNC_session() { return current(); }
const VncServerInfo& VNC_serverInfo() { return state().server; }
const VncPixelFormat& VNC_clientFormat() { return state().client; }

VncHooks& VNC_hooks() { return hooks; }
void VNC_resetHooks() { hooks = defaultHooks(); }
VncTransport& VNC_transport() { return transport; }
void VNC_resetTransport() { transport = defaultTransport(); }

void VNC_reset() {
  VNC_teardown();
  state().server = VncServerInfo{};
  state().client = kFormat16_16;
  state().lut.clear();
  state().modifiers = state().buttons = 0;
  lastBuiltin = kFormat16_16;
  urlPasswords.clear();
  VNC_resetHooks();
  VNC_resetTransport();
  VNC_setPasswordFile(nullptr);
}

// ---------------------------------------------------------------- reads

int32_t VNC_readBytes(void* buffer, int32_t n) {
  VncSession* s = current();
  if (s == nullptr || s->state == VNC_READ_ERROR || n > s->inputEnd - s->inputPos) {
    if (s != nullptr && s->state != VNC_READ_ERROR) s->inputShort = 1;
    if (buffer != nullptr && n > 0) std::memset(buffer, 0, static_cast<size_t>(n));
    return 0;
  }
  if (n <= 0) return 1;
  if (buffer != nullptr) std::memcpy(buffer, s->input.data() + s->inputPos, static_cast<size_t>(n));
  s->inputPos += n;
  return 1;
}

uint8_t VNC_readU8() {
  uint8_t b = 0;
  VNC_readBytes(&b, 1);
  return b;
}

uint16_t VNC_readU16() {
  uint8_t b[2];
  VNC_readBytes(b, 2);
  return be16(b);
}

uint32_t VNC_readU32() {
  uint8_t b[4];
  VNC_readBytes(b, 4);
  return be32(b);
}

int32_t VNC_readReason(char* out) {
  out[0] = '\0';
  uint32_t length = VNC_readU32();
  VncSession* s = current();
  if (s == nullptr || s->state == VNC_READ_ERROR || s->inputShort) return 0;
  if (length > static_cast<uint32_t>(VNC_SKIP_LIMIT)) {
    vnc::readError();
    return 0;
  }
  auto keep = static_cast<int32_t>(std::min<uint32_t>(length, VNC_TEXT_KEEP));
  if (!VNC_readBytes(out, keep) || !VNC_readBytes(nullptr, static_cast<int32_t>(length) - keep)) {
    out[0] = '\0';
    return 0;
  }
  out[keep] = '\0';
  // Server text goes into log lines and message boxes: no control characters.
  for (int32_t i = 0; i < keep; ++i)
    if (static_cast<unsigned char>(out[i]) < 0x20) out[i] = ' ';
  return 1;
}

void VNC_drainAfterError() {
  VncSession* s = current();
  if (s == nullptr) return;
  s->inputPos = s->inputEnd = 0;
  if (s->slot <= 0) return;
  uint8_t scratch[16384];
  int32_t total = 0;
  while (total < kDrainLimit) {
    int32_t n = transport.receiveNow(s->slot, scratch, sizeof scratch);
    if (n <= 0) break;
    total += n;
  }
}

// ---------------------------------------------------------------- page set-up and connection

int32_t VNC_openPage(const char* hostAndRest, const char* firstSlash) {
  UrlParts url = splitUrl(hostAndRest, firstSlash);
  std::string hostPort = url.host;
  if (!hostHasPort(hostPort)) hostPort += ":5900";
  if (url.host.empty() || hostPort.size() >= VNC_HOST_PORT_SIZE) {
    LOG_error(0, "VNC: no server in the URL\n");
    return -1;
  }
  VNC_teardown();
  // 1. The viewer.
  auto session = std::make_unique<VncSession>();
  VncSession& s = *session;
  s.state = VNC_CLOSED;
  s.passwordBox = -1;
  s.sendBytes.assign(kSendCapacity, 0);
  s.send = ByteBuffer{s.sendBytes.data(), kSendCapacity, 0, 1};
  s.colourMap.assign(VNC_COLOUR_MAP_SIZE, 0);
  STR_copy(s.hostPort, hostPort.c_str(), sizeof s.hostPort);
  state().session = std::move(session);
  state().modifiers = state().buttons = 0;
  state().server = VncServerInfo{};
  // 2. A VNC page for the view manager.
  SRVR_detectServerType("VNC");
  HTML_addTag("ProjectName", "VNC");
  HTML_addTag("Period", "500");
  // 3. The pixel format.
  chooseFormat(s, url.format);
  // 4. Page variables. The password: the URL's, the one this URL brought earlier in
  // this run, the password file's, else the keypad asks.
  std::string password;
  if (url.hasPassword) {
    password = url.password;
    urlPasswords[hostPort] = password;
  } else if (auto known = urlPasswords.find(hostPort); known != urlPasswords.end()) {
    password = known->second;
  } else {
    password = VNC_storedPassword(hostPort.c_str());
  }
  CO_setValue("vnc_password", password.c_str());
  std::fill(password.begin(), password.end(), '\0');
  CO_setValue("vnc_reset_view", "0");
  CO_setValue("vnc_scroll_x", "0");
  CO_setValue("vnc_scroll_y", "0");
  CO_setValue("vnc_scroll_dis", "1");
  CO_setValue("LV_SkipPPORefresh", "1");
  TEQ_pageScale().xFactor = TEQ_pageScale().yFactor = 1.0f;
  // 5. The password field (kept out of sight until a password is asked) and the
  // message-box button.
  s.passwordBox = hooks.createPasswordField(40, 40, "vnc_editbox");
  hooks.placePasswordField(s.passwordBox, -32000, -32000);
  hooks.createMessageBoxButton();
  // 7. Connect; a failure is retried by the reconnection.
  if (VNC_connect() < 0) {
    LOG_error(0, "VNC: connection failed, %s\n", s.hostPort);
    s.state = VNC_RECONNECT;
    s.reconnectDue = 0;
  } else {
    s.state = VNC_CONNECTED;
  }
  return 0;
}

int32_t VNC_connect() {
  VncSession* s = current();
  if (s == nullptr) return -1;
  int32_t slot = transport.connect(s->hostPort);
  if (slot <= 0) return -1;
  transport.setWait(slot, VNC_RECEIVE_WAIT_MS);
  s->slot = slot;
  s->inputPos = s->inputEnd = 0;
  s->inputShort = 0;
  s->clientInitSent = 0;
  s->retryPending = 0;
  s->probeSince = 0;
  s->drainDue = 0;
  s->lastInputTick = CLK_tickMs();
  vnc::finishMessage(*s);
  return slot;
}

void VNC_close() {
  VncSession* s = current();
  if (s == nullptr) return;
  if (s->slot > 0) transport.close(s->slot);
  s->slot = 0;
  s->inputPos = s->inputEnd = 0;
  s->incoming = VncIncoming{};
}

void VNC_teardown() {
  VncSession* s = current();
  if (s == nullptr) return;
  VNC_close();
  restoreSip(*s);
  state().session.reset();
  state().modifiers = state().buttons = 0;
}

// ---------------------------------------------------------------- handshake

int32_t VNC_exchangeVersion() {
  VncSession* s = current();
  if (s == nullptr) return -1;
  char version[13] = {};
  if (!VNC_readBytes(version, 12)) return -1;
  if (std::memcmp(version, "RFB", 3) != 0) {
    LOG_print(1, "VNC: no VNC server at %s\n", s->hostPort);
    return -1;
  }
  int32_t major = std::atoi(version + 4);
  int32_t minor = std::atoi(version + 8);
  if (major > 3 || (major == 3 && minor > 7)) {
    major = 3;
    minor = 8;
  }
  s->versionMajor = major;
  s->versionMinor = minor;
  char reply[16];
  std::snprintf(reply, sizeof reply, "RFB %.3d.%.3d\n", major % 1000, minor % 1000);
  vnc::beginMessage();
  BB_putBytes(&s->send, reply, 12);
  if (vnc::flushMessage() == 0) return -1;
  version[11] = '\0';
  for (char& c : version)
    if (c != '\0' && static_cast<unsigned char>(c) < 0x20) c = ' ';
  LOG_print(1, "VNC: version %s\n", LOG_excerpt(version).c_str());
  return 0;
}

int32_t VNC_negotiateSecurity() {
  VncSession* s = current();
  if (s == nullptr) return 0;
  char reason[VNC_TEXT_KEEP + 1];
  if (s->versionMajor == 3 && s->versionMinor < 7) {
    uint32_t type = VNC_readU32();
    if (s->state == VNC_READ_ERROR || s->inputShort) return 0;
    if (type == 0) {
      if (VNC_readReason(reason)) LOG_error(0, "VNC: %s\n", LOG_excerpt(reason).c_str());
      return 0;
    }
    if (type == 1 || type == 2) return static_cast<int32_t>(type);
    LOG_error(0, "VNC: no supported security type, offered: %u\n", type);
    return 0;
  }
  uint8_t count = VNC_readU8();
  if (s->state == VNC_READ_ERROR || s->inputShort) return 0;
  if (count == 0) {
    if (VNC_readReason(reason)) LOG_error(0, "VNC: %s\n", LOG_excerpt(reason).c_str());
    return 0;
  }
  uint8_t types[255];
  if (!VNC_readBytes(types, count)) return 0;
  const uint8_t* end = types + count;
  // Only what the server offers: VNC authentication first, else None.
  const uint8_t* begin = types;
  uint8_t chosen = std::find(begin, end, uint8_t{2}) != end ? 2 : std::find(begin, end, uint8_t{1}) != end ? 1 : 0;
  if (chosen == 0) {
    std::string offered;
    for (const uint8_t* t = types; t != end; ++t) offered += (offered.empty() ? "" : " ") + std::to_string(*t);
    LOG_error(0, "VNC: no supported security type, offered: %s\n", offered.c_str());
    return 0;
  }
  vnc::beginMessage();
  vnc::putU8(chosen);
  return vnc::flushMessage() != 0 ? chosen : 0;
}

void VNC_sendAuthResponse(const char* password) {
  uint8_t challenge[16];
  if (!VNC_readBytes(challenge, 16)) return;
  uint8_t key[8] = {};
  for (int i = 0; i < 8 && password != nullptr && password[i] != '\0'; ++i) key[i] = static_cast<uint8_t>(password[i]);
  DES_setKey(key);
  for (int half = 0; half < 2; ++half) {
    uint8_t* p = challenge + half * 8;
    uint32_t block[2] = {be32(p), be32(p + 4)};
    DES_processBlock(block);
    for (int w = 0; w < 2; ++w)
      for (int b = 0; b < 4; ++b) p[w * 4 + b] = static_cast<uint8_t>(block[w] >> (24 - 8 * b));
  }
  std::memset(key, 0, sizeof key);
  vnc::beginMessage();
  VncSession* s = current();
  if (s != nullptr) BB_putBytes(&s->send, challenge, 16);
  vnc::flushMessage();
}

int32_t VNC_readSecurityResult() {
  VncSession* s = current();
  if (s == nullptr) return -1;
  uint32_t result = VNC_readU32();
  if (s->state == VNC_READ_ERROR || s->inputShort) return -1;
  if (result != 0 && s->versionMajor == 3 && s->versionMinor >= 8) {
    char reason[VNC_TEXT_KEEP + 1];
    if (VNC_readReason(reason)) LOG_error(0, "VNC: %s\n", LOG_excerpt(reason).c_str());
  }
  return static_cast<int32_t>(result);
}

int32_t VNC_initSession() {
  VncSession* s = current();
  if (s == nullptr) return -1;
  if (!s->clientInitSent) {
    vnc::beginMessage();
    vnc::putU8(1);
    if (vnc::flushMessage() == 0) {
      LOG_error(0, "VNC: Failed to read framebuffer parameters from server (Share desktop flag)\n");
      return -1;
    }
    s->clientInitSent = 1;
  }
  // The whole ServerInit is read before anything of it is kept: one that has not
  // come whole is read again once more of it is there.
  uint16_t width = VNC_readU16();
  uint16_t height = VNC_readU16();
  uint8_t f[16];
  VNC_readBytes(f, 16);
  auto nameLength = static_cast<int32_t>(VNC_readU32());
  if (s->inputShort) return -1;
  if (s->state == VNC_READ_ERROR || static_cast<int16_t>(width) < 0 || static_cast<int16_t>(height) < 0) {
    LOG_error(0, "VNC: Failed to read framebuffer parameters from server\n");
    return -1;
  }
  if (width > VNC_MAX_SIDE || height > VNC_MAX_SIDE) {
    LOG_error(0, "VNC: framebuffer %u x %u is larger than the view can take\n", width, height);
    return -1;
  }
  if (nameLength < 0 || nameLength > VNC_SKIP_LIMIT) {
    LOG_error(0, "VNC: Failed to read server name, with len: %d\n", nameLength);
    return -1;
  }
  char name[VNC_TEXT_KEEP + 1];
  int32_t keep = std::min(nameLength, VNC_TEXT_KEEP);
  if (!VNC_readBytes(name, keep) || !VNC_readBytes(nullptr, nameLength - keep)) return -1;
  VncServerInfo& info = state().server;
  info.width = static_cast<int16_t>(width);
  info.height = static_cast<int16_t>(height);
  info.format = VncPixelFormat{f[0],     f[1],     uint8_t(f[2] != 0), uint8_t(f[3] != 0), be16(f + 4),
                               be16(f + 6), be16(f + 8), f[10],         f[11],              f[12]};
  std::memcpy(info.name, name, static_cast<size_t>(keep));
  info.name[keep] = '\0';
  for (int32_t i = 0; i < keep; ++i)
    if (static_cast<unsigned char>(info.name[i]) < 0x20) info.name[i] = ' ';
  return 0;
}

int32_t VNC_setPixelFormat(const VncPixelFormat& f) {
  vnc::beginMessage();
  vnc::putU8(0);
  vnc::putU8(0);
  vnc::putU16(0);
  vnc::putU8(f.bitsPerPixel);
  vnc::putU8(f.depth);
  vnc::putU8(f.bigEndian);
  vnc::putU8(f.trueColour);
  vnc::putU16(f.redMax);
  vnc::putU16(f.greenMax);
  vnc::putU16(f.blueMax);
  vnc::putU8(f.redShift);
  vnc::putU8(f.greenShift);
  vnc::putU8(f.blueShift);
  vnc::putU8(0);
  vnc::putU16(0);
  return vnc::flushMessage() != 0 ? 0 : -1;
}

int32_t VNC_setEncodings() {
  vnc::beginMessage();
  vnc::putU8(2);
  vnc::putU8(0);
  vnc::putU16(3);
  for (uint32_t encoding : {5u, 2u, 0u}) vnc::putU32(encoding);
  if (vnc::flushMessage() != 0) return 0;
  LOG_error(0, "VNC: Failed to set encoding\n");
  return -1;
}

int32_t VNC_setupPixelFormat() {
  VncSession* s = current();
  if (s == nullptr || VNC_initSession() != 0) return -1;
  const VncServerInfo& info = state().server;
  s->scrollX = s->scrollY = 0;
  int32_t width = info.width, height = info.height;
  while (width > 2879) width /= 2;
  while (height > 2047) height /= 2;
  s->viewWidth = static_cast<int16_t>(width);
  s->viewHeight = static_cast<int16_t>(height);
  DRAW_setPageSize(width, height);
  viewRect(*s, s->requestRect);
  s->updateComplete = 0;
  LOG_print(1, "VNC: server [%s]\n", LOG_excerpt(info.name).c_str());
  LOG_print(1, "VNC: screen %d x %d, %u bpp, depth: %u bit\n", info.width, info.height, info.format.bitsPerPixel,
            info.format.depth);
  LOG_print(1, "VNC: Framebuffer %d x %d\n", width, height);
  if (s->requestedBpp == 0 && serverFormatSupported(info.format)) {
    state().client = info.format;
    LOG_print(1, "VNC: Pixel format from the server is supported: %u bpp, depth: %u bit\n", info.format.bitsPerPixel,
              info.format.depth);
  } else {
    state().client = lastBuiltin;
    if (VNC_setPixelFormat(lastBuiltin) != 0) {
      LOG_error(0, "VNC: Failed to set pixel format, %u bpp, depth: %u bit\n", lastBuiltin.bitsPerPixel,
                lastBuiltin.depth);
      return -1;
    }
    logSetFormat(lastBuiltin);
  }
  s->colourMapInUse = 0;
  std::fill(s->colourMap.begin(), s->colourMap.end(), 0u);
  vnc::rebuildColourTable();
  return VNC_setEncodings();
}

int32_t VNC_requestUpdate(int32_t incremental, const int16_t rect[4]) {
  vnc::beginMessage();
  vnc::putU8(3);
  vnc::putU8(incremental != 0 ? 1 : 0);
  for (int i = 0; i < 4; ++i) vnc::putU16(static_cast<uint16_t>(std::max<int16_t>(rect[i], 0)));
  return vnc::flushMessage();
}

// ---------------------------------------------------------------- state machine

int32_t VNC_step() {
  VncSession* s = current();
  if (s == nullptr) return 0;
  // The server's words (its name, its reasons, its faults) are its own lines, bounded as such.
  LogSource source("VNC server", s->hostPort);
  const int32_t before = s->state;
  // A read or send failing inside a handshake step moved the state on: that step failed.
  auto stepFailed = [s, before] { return s->state != before; };
  // A state that awaits a message times it from its first step (also when another
  // path, the password keypad, moved the state on).
  if (s->state != s->clockState) {
    if (s->incoming.type == -1) vnc::finishMessage(*s);
    s->clockState = s->state;
  }
  int32_t result = 0;
  switch (s->state) {
    case VNC_CONNECTED: {
      int32_t exchanged = -1;
      const Await outcome = awaitMessage(*s, [&] { exchanged = VNC_exchangeVersion(); });
      if (outcome == Await::Waiting) break;
      if (outcome == Await::Taken && exchanged == 0 && !stepFailed()) {
        s->reconnecting = 0;
        s->state = VNC_SECURITY;
      } else if (s->reconnecting) {
        // A server that takes the connection but does not answer is a failed attempt.
        reconnectFailed(*s);
      } else {
        s->state = VNC_CLOSING;
      }
      break;
    }
    case VNC_SECURITY: {
      int32_t type = 0;
      const Await outcome = awaitMessage(*s, [&] { type = VNC_negotiateSecurity(); });
      if (outcome == Await::Waiting) break;
      if (outcome == Await::Failed || stepFailed()) {
        setUpFailed(*s, outcome == Await::Failed || s->state == VNC_RECONNECT);
        break;
      }
      if (type == 1)
        s->state = s->versionMajor == 3 && s->versionMinor >= 8 ? VNC_SECURITY_RESULT : VNC_INITIALISE;
      else if (type == 2)
        s->state = coText("vnc_password").empty() ? VNC_ASK_PASSWORD : VNC_AUTHENTICATE;
      else
        s->state = VNC_CLOSING;
      break;
    }
    case VNC_ASK_PASSWORD:
      s->state = VNC_WAIT_PASSWORD;
      pressPasswordField(*s);
      result = 1;
      break;
    case VNC_WAIT_PASSWORD: break;
    case VNC_AUTHENTICATE: {
      const Await outcome = awaitMessage(*s, [&] {
        // Nothing happens before the challenge is there.
        if (vnc::available() < 16) {
          s->inputShort = 1;
          return;
        }
        LOG_print(1, "VNC: Authentication\n");
        restoreSip(*s);
        hooks.placePasswordField(s->passwordBox, -32000, -32000);
        std::string password = coText("vnc_password");
        VNC_sendAuthResponse(password.c_str());
        std::fill(password.begin(), password.end(), '\0');
      });
      if (outcome == Await::Waiting) break;
      if (outcome == Await::Failed || stepFailed())
        setUpFailed(*s, outcome == Await::Failed || s->state == VNC_RECONNECT);
      else
        s->state = VNC_SECURITY_RESULT;
      break;
    }
    case VNC_SECURITY_RESULT: {
      int32_t securityResult = -1;
      const Await outcome = awaitMessage(*s, [&] { securityResult = VNC_readSecurityResult(); });
      if (outcome == Await::Waiting) break;
      if (outcome == Await::Taken && !stepFailed() && securityResult == 0) {
        s->state = VNC_INITIALISE;
      } else {
        if (outcome == Await::Taken && !stepFailed()) VM_setConfigError(kPageResultRefused);
        setUpFailed(*s, outcome == Await::Failed || s->state == VNC_RECONNECT);
      }
      break;
    }
    case VNC_INITIALISE: {
      int32_t initialised = -1;
      const Await outcome = awaitMessage(*s, [&] { initialised = VNC_setupPixelFormat(); });
      if (outcome == Await::Waiting) break;
      if (outcome == Await::Failed) logInitShortfall(*s);
      if (outcome == Await::Failed || initialised != 0 || stepFailed()) {
        setUpFailed(*s, outcome == Await::Failed || s->state == VNC_RECONNECT);
        break;
      }
      s->state = VNC_RUNNING;
      s->ranOnce = 1;
      vnc::beginMessage();
      vnc::queuePointer(0, 10, 10);
      vnc::flushMessage();
      CLK_sleepMs(50);
      vnc::beginMessage();
      vnc::queuePointer(0, state().server.width / 2, state().server.height / 2);
      vnc::flushMessage();
      result = 1;
      break;
    }
    case VNC_RUNNING: result = runningStep(*s); break;
    case VNC_CLOSING:
      SRVR_detectServerType("");
      VNC_teardown();
      LOG_error(0, "VNC connection closed.\n");
      return 1;
    case VNC_READ_ERROR:
      // The input is dropped once the pause of a fault has passed on the program clock.
      if (s->drainDue != 0 && CLK_tickMs() < s->drainDue) break;
      s->drainDue = 0;
      VNC_drainAfterError();
      CO_setValue("vnc_reset_view", "1");
      s->updateComplete = 0;
      if (s->readErrors < 10) {
        ++s->readErrors;
        s->state = VNC_RUNNING;
      } else {
        s->readErrors = 0;
        vnc::lostConnection(*s);
      }
      break;
    case VNC_RECONNECT: result = reconnectStep(*s); break;
    default: break;
  }
  return result;
}
