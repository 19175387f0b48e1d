// The web server's thread, listeners, connection slots and loop.
#include "remote/web_server.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "data/data_handover.h"
#include "data/lvlib.h"
#include "net/sock.h"
#include "platform/os_listen.h"
#include "remote/web_connection.h"
#include "remote/web_files.h"
#include "remote/web_session.h"

std::atomic<int32_t> WEB_state{0};
std::atomic<int32_t> WEB_stopRequested{0};

namespace {

constexpr int kBacklog = 20;
constexpr int kSocketBufferBytes = 65535;
constexpr int kMiniSleepMs = 10;
// The longest wait while connections are open: their idle time is checked after it.
constexpr int32_t kIdleCheckMs = 1000;
// A connection reads one RAM-disk file at a time: whatever content the worker's
// rewrites leave to the connections' readers has a slot.
static_assert(MAX_CONNS <= RD_DETACHED_CHAINS);

struct Statistics {
  uint32_t cycleBusyMs;
  uint32_t longestCycleMs;
  int32_t mostClients;
  uint32_t longestGapMs;
};

struct ServerState {
  WebConnSlot slots[MAX_CONNS];
  // Each open connection's requests and replies under way.
  std::unique_ptr<WebSession> sessions[MAX_CONNS];
  int carousel = 0;
  int listen4 = -1;
  int listen6 = -1;
  Statistics stats{};
  int64_t lastPollEnd = 0;
};
ServerState server;

std::atomic<bool> threadActive{false};

int wakeSignal() {
  static const int fd = OS_wakeCreate();
  return fd;
}

uint32_t tick() { return static_cast<uint32_t>(CLK_tickMs()); }

void freeSlots() {
  for (WebConnSlot& s : server.slots) s = WebConnSlot{-1, 0, 0};
  for (auto& session : server.sessions) session.reset();
}

void closeConnection(int socket) {
  OS_socketShutdownBoth(socket);
  OS_socketClose(socket);
}

void closeSlot(int index) {
  WebConnSlot& s = server.slots[index];
  server.sessions[index].reset();
  if (s.socket >= 0) closeConnection(s.socket);
  s = WebConnSlot{-1, 0, 0};
}

int occupiedSlots() {
  return static_cast<int>(std::count_if(std::begin(server.slots), std::end(server.slots),
                                        [](const WebConnSlot& s) { return s.socket >= 0; }));
}

uint32_t peerOf(const OsSockAddr& peer) {
  if (peer.family == 4)
    return (uint32_t{peer.address[0]} << 24) | (uint32_t{peer.address[1]} << 16) | (uint32_t{peer.address[2]} << 8) |
           peer.address[3];
  static const uint8_t loopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(peer.address, loopback6, 16) == 0 ? WEB_LOOPBACK : 0;
}

// The source a client's lines are bounded as: its address, or for IPv6 its /64
// network, which one host may fill with addresses of its own.
std::string sourceName(const OsSockAddr& peer) {
  static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (peer.family == 6 && std::memcmp(peer.address, mapped, sizeof mapped) == 0)
    return OS_formatAddress(4, peer.address + 12);
  if (peer.family != 6 || peerOf(peer) == WEB_LOOPBACK) return OS_formatAddress(peer.family, peer.address);
  uint8_t network[16] = {};
  std::memcpy(network, peer.address, 8);
  return OS_formatAddress(6, network) + "/64";
}

std::string clientName(const WebConnSlot& slot) {
  OsSockAddr peer{};
  if (slot.peerAddress != 0 && slot.peerAddress != WEB_LOOPBACK) {
    peer.family = 4;
    for (int i = 0; i < 4; ++i) peer.address[i] = static_cast<uint8_t>(slot.peerAddress >> (24 - 8 * i));
  } else if (slot.socket < 0 || !OS_socketPeerAddress(slot.socket, &peer)) {
    return "an unknown address";
  }
  return sourceName(peer);
}

// At each wrap of the scan: the busiest cycle and the most clients so far.
void cycleStatistics() {
  if (cfg.debug_level == 0) return;
  Statistics& st = server.stats;
  if (st.cycleBusyMs > st.longestCycleMs) {
    st.longestCycleMs = st.cycleBusyMs;
    if (st.cycleBusyMs > 100) LOG_print(1, "WEB: Cycle done in %u ms\n", st.cycleBusyMs);
  }
  st.cycleBusyMs = 0;
  int32_t clients = occupiedSlots();
  if (clients > st.mostClients) {
    st.mostClients = clients;
    if (clients > 5) LOG_print(1, "WEB: Number of clients: %d\n", clients);
  }
}

void advanceCarousel() {
  if (++server.carousel >= MAX_CONNS) {
    server.carousel = 0;
    cycleStatistics();
  }
}

bool quietError(int32_t result) {
  return result == wsa::NetReset || result == wsa::ConnAborted || result == wsa::ConnReset ||
         result == wsa::TimedOut;
}

// Answers the request that is whole in the slot's input; the reply goes out as
// the client takes it.
void serveSlot(int index) {
  WebConnSlot& slot = server.slots[index];
  WebSession& session = *server.sessions[index];
  slot.lastActivityTick = tick();
  int result = session.answer();
  // Finished later, when what it waits for is done.
  if (result == 0 && session.parked()) return;
  if (result < 0) {
    LOG_print(1, "WEB: Close connection on error: %d\n", result);
  } else if (result == 1) {
    // The reply ends the connection (a form page, a client that did not ask to
    // keep it, or keep_alive off): the client is told by the end of the stream.
    session.endAfterReply();
    return;
  } else if (result > 0) {
    if (!quietError(result)) LOG_print(1, "WEB: Close connection on error: %s\n", OS_formatSystemError(result).c_str());
  } else if (OS_socketPendingError(slot.socket) == 0) {
    return;
  }
  session.closeAfterReply();
}

// One slot after the wait: what came and what could be sent, then every request
// that is whole, then the deadlines.
void turnSlot(int index, const OsPollEntry* polled) {
  WebConnSlot& slot = server.slots[index];
  WebSession& session = *server.sessions[index];
  // Every line of this turn carries the client's words: they are the client's, and
  // bounded as such.
  LogSource source("client", clientName(slot), true);
  if (polled != nullptr) {
    if (polled->failed) {
      LOG_console("Close client socket on error %d!\n", OS_socketPendingError(slot.socket));
      closeSlot(index);
      return;
    }
    // Both directions gone: nothing more can be read, nothing sent.
    if (polled->hungUp && !session.wantsRead()) {
      closeSlot(index);
      return;
    }
    int32_t error = session.transfer(polled->readable || polled->hungUp, polled->writable || polled->hungUp);
    if (error != 0) {
      if (!quietError(error)) LOG_print(1, "WEB: Close connection on error: %s\n", OS_formatSystemError(error).c_str());
      closeSlot(index);
      return;
    }
  }
  while (session.hasRequest()) serveSlot(index);
  if (!session.settle() || (session.idle() && tick() - slot.lastActivityTick > WEB_IDLE_CLOSE_MS)) closeSlot(index);
}

// An error of a listening socket stops the server.
void listenFailed(int32_t error) {
  LOG_error(error, "WEB: Unexpected error on listen socket!\n");
  LOG_console("WEB: Error on listen socket: %d\n", error);
  WEB_stopRequested = 1;
}

bool transient(int32_t error) {
  // Out of descriptors or buffers: the pending connection waits for the next round.
  return error == 10024 || error == 10055;
}

// Handed over without waiting: a worker held by a page load must not keep the
// server from its first clients. Every call handed over later runs after it, so
// no client's slot is cleared once it is written.
void clearArgumentSlots() {
  DATA_startOnWorker([] { LVLIB_reset(); }, true, {});
}

// The wait's time-out: the nearest deadline of a connection or its idle close,
// checked at least once a second while connections are open; none without them.
int32_t waitTimeout() {
  int32_t timeout = -1;
  const int64_t now = CLK_tickMs();
  for (int i = 0; i < MAX_CONNS; ++i) {
    const WebConnSlot& s = server.slots[i];
    if (s.socket < 0) continue;
    const WebSession& session = *server.sessions[i];
    int64_t due = session.deadline();
    if (session.idle()) due = now + (WEB_IDLE_CLOSE_MS - std::min(WEB_IDLE_CLOSE_MS, tick() - s.lastActivityTick)) + 1;
    int32_t left = due == 0 ? kIdleCheckMs : static_cast<int32_t>(std::clamp<int64_t>(due - now, 0, kIdleCheckMs));
    timeout = timeout < 0 ? left : std::min(timeout, left);
  }
  return timeout;
}

// One wait over the stop signal, the listeners and the open connections (for
// what each wants: its request's bytes, room for its reply), then every
// connection in carousel order.
void runLoop() {
  std::vector<OsPollEntry> entries;
  std::vector<int> slotOf;
  while (WEB_stopRequested == 0) {
    if (cfg.debug_level > 4) LOG_print(1, "WEB: ServerConnectTask enters loop \n");
    entries.clear();
    slotOf.clear();
    entries.push_back(OsPollEntry{.fd = wakeSignal(), .read = true});
    slotOf.push_back(-1);
    for (int fd : {server.listen4, server.listen6}) {
      if (fd < 0) continue;
      entries.push_back(OsPollEntry{.fd = fd, .read = true});
      slotOf.push_back(-2);
    }
    for (int i = 0; i < MAX_CONNS; ++i) {
      const WebConnSlot& s = server.slots[i];
      if (s.socket < 0) continue;
      const WebSession& session = *server.sessions[i];
      entries.push_back(OsPollEntry{.fd = s.socket, .read = session.wantsRead(), .write = session.wantsWrite()});
      slotOf.push_back(i);
    }
    const int32_t timeout = waitTimeout();
    if (server.lastPollEnd != 0 && cfg.debug_level != 0) {
      uint32_t busy = static_cast<uint32_t>(CLK_tickMs() - server.lastPollEnd);
      server.stats.cycleBusyMs += busy;
      if (busy > server.stats.longestGapMs) {
        server.stats.longestGapMs = busy;
        if (busy > 50) LOG_print(1, "WEB: Max time between two requests: %u ms\n", busy);
      }
    }
    int ready = OS_pollSockets(entries.data(), static_cast<int>(entries.size()), timeout);
    server.lastPollEnd = CLK_tickMs();
    if (WEB_stopRequested != 0) break;
    if (ready < 0) continue;
    if (entries[0].readable) OS_wakeClear(wakeSignal());

    // What the wait saw of each slot, for the socket it watched.
    const OsPollEntry* seen[MAX_CONNS] = {};
    for (size_t e = 1; e < entries.size(); ++e) {
      if (slotOf[e] == -2) {
        if (entries[e].failed) {
          listenFailed(OS_socketPendingError(entries[e].fd));
        } else if (entries[e].readable && WEB_acceptClients(entries[e].fd) < 0) {
          break;
        }
      } else {
        seen[slotOf[e]] = &entries[e];
      }
    }
    if (WEB_stopRequested != 0) break;
    advanceCarousel();
    for (int n = 0; n < MAX_CONNS && WEB_stopRequested == 0; ++n) {
      int i = (server.carousel + n) % MAX_CONNS;
      if (n > 0 && i == 0) cycleStatistics();
      WebConnSlot& s = server.slots[i];
      if (s.socket < 0) continue;
      // A slot taken over by a new connection since the wait was not part of it.
      const OsPollEntry* polled = seen[i] != nullptr && seen[i]->fd == s.socket ? seen[i] : nullptr;
      turnSlot(i, polled);
    }
  }
}

}  // namespace

bool WEB_startServerThread() {
  // A server that was asked to stop is given a moment to finish.
  for (int i = 0; i < 100 && threadActive && WEB_stopRequested != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  bool expected = false;
  if (!threadActive.compare_exchange_strong(expected, true)) return false;
  WEB_state = 0;
  WEB_stopRequested = 0;
  OS_wakeClear(wakeSignal());
  try {
    std::thread(WEB_serverThread, nullptr).detach();
  } catch (...) {
    threadActive = false;
    return false;
  }
  return true;
}

void WEB_requestStop() {
  WEB_stopRequested = 1;
  OS_wakeRaise(wakeSignal());
}

bool WEB_stopServerAndWait(int32_t ms) {
  if (!threadActive) return true;
  WEB_requestStop();
  for (int32_t waited = 0; threadActive && waited < ms; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return !threadActive;
}

void WEB_wakeServer() { OS_wakeRaise(wakeSignal()); }

int32_t WEB_getState() { return WEB_state; }
bool WEB_threadRunning() { return threadActive; }

const WebConnSlot& WEB_slot(int index) { return server.slots[index]; }
int32_t WEB_carouselIndex() { return server.carousel; }

uint32_t WEB_serverThread(void*) {
  OS_setWebServerThread(1);
  // What a client gets wrong is the log's, not the operator's message box.
  LOG_keepThreadErrorsInLog(true);
  WEB_setDefaultDocument("index.html");
  ServerConnectTask(cfg.http_port);
  LOG_console("WEB: Exited\n");
  WEB_resetFiles();
  threadActive = false;
  return 0;
}

void WEB_setListenSocketOptions(int socket) {
  if (OS_socketSetRecvBuffer(socket, kSocketBufferBytes) != 0)
    LOG_error(OS_socketLastError(), "Unable set size of receive buffer\n");
  if (OS_socketSetSendBuffer(socket, kSocketBufferBytes) != 0)
    LOG_error(OS_socketLastError(), "Unable set size of send buffer\n");
  if (cfg.debug_level > 2) {
    LOG_print(1, "recv timeout: %u ms\n", static_cast<uint32_t>(cfg.soc_rcvtimeo_ms));
    LOG_print(1, "send timeout: %u ms\n", static_cast<uint32_t>(cfg.soc_sndtimeo_ms));
  }
  if (cfg.keep_alive != 0 && OS_socketSetKeepAlive(socket, true) != 0)
    LOG_error(OS_socketLastError(), "ServerConnectTask: Unable set SO_KEEPALIVE\n");
}

int32_t WEB_takeConnectionSlot() {
  int start = server.carousel >= 0 && server.carousel < MAX_CONNS ? server.carousel : 0;
  for (int n = 0; n < MAX_CONNS; ++n) {
    int i = (start + n) % MAX_CONNS;
    if (server.slots[i].socket < 0) return i;
  }
  if (cfg.debug_level > 0)
    LOG_error(0, "CAROUSEL_SOCKS_EN: ring buffer is full (%d)!\n", MAX_CONNS);
  else
    LOG_console("CAROUSEL_SOCKS_EN: ring buffer is full (%d)!\n", MAX_CONNS);
  const uint32_t now = tick();
  int oldest = 0;
  for (int i = 1; i < MAX_CONNS; ++i)
    if (now - server.slots[i].lastActivityTick > now - server.slots[oldest].lastActivityTick) oldest = i;
  // Browsers that keep more connections than there are slots take one every few
  // seconds, all day: the line is routine then, written once a minute with a count.
  static LogRateLimit slotTaken("CAROUSEL_SOCKS_EN: connections freed");
  std::string more;
  if (slotTaken.due(&more)) {
    LOG_print(1, "CAROUSEL_SOCKS_EN: free and use socket %d", server.slots[oldest].socket);
    LOG_print(0, " (last access time %lu ms)%s\n", static_cast<unsigned long>(now - server.slots[oldest].lastActivityTick),
              more.c_str());
  }
  closeSlot(oldest);
  return oldest;
}

int WEB_acceptClients(int listenSocket) {
  int taken = 0;
  for (int n = 0; n < MAX_CONNS; ++n) {
    OsSockAddr peer{};
    int32_t error = 0;
    int socket = OS_socketAccept(listenSocket, &peer, &error);
    if (socket < 0) {
      if (error == 0) break;
      if (transient(error)) {
        OsPollEntry pause{.fd = wakeSignal(), .read = true};
        OS_pollSockets(&pause, 1, kMiniSleepMs);
        break;
      }
      listenFailed(error);
      return -1;
    }
    // A slot taken from another connection is this one's doing: its lines are this client's.
    LogSource source("client", sourceName(peer), true);
    int index = WEB_takeConnectionSlot();
    server.slots[index] = WebConnSlot{socket, tick(), peerOf(peer)};
    server.sessions[index] = std::make_unique<WebSession>(socket, server.slots[index].peerAddress);
    ++taken;
  }
  return taken;
}

void ServerConnectTask(int32_t port) {
  WEB_state = 0;
  freeSlots();
  server.carousel = 0;
  server.stats = Statistics{};
  server.lastPollEnd = 0;
  if (cfg.debug_level > 0) {
    LOG_print(1, "WEB: MAX_CONNS: %i\n", MAX_CONNS);
    LOG_print(1, "WEB: srv_mini_sleep: %i\n", kMiniSleepMs);
  }
  OsSockAddr address4{.family = 4, .address = {}, .port = static_cast<uint16_t>(port)};
  OsSockAddr address6{.family = 6, .address = {}, .port = static_cast<uint16_t>(port)};
  int s4 = OS_listenSocketCreate(4);
  if (s4 < 0) {
    LOG_error(OS_socketLastError(), "WEB: Failed to create SOCK_STREAM socket for AF_INET\n");
    return;
  }
  int s6 = OS_listenSocketCreate(6);
  if (s6 < 0) LOG_error(OS_socketLastError(), "WEB: Failed to create SOCK_STREAM socket for AF_INET6\n");
  auto closeSocket = [](int& fd) {
    if (fd >= 0) OS_socketClose(fd);
    fd = -1;
  };
  bool given4 = false, given6 = false;
  if (cfg.http_bind_ip[0] != '\0') {
    if (cfg.debug_level > 0) LOG_print(1, "WEB: http_bind_ip [%s]\n", cfg.http_bind_ip);
    std::string list(cfg.http_bind_ip, strnlen(cfg.http_bind_ip, sizeof cfg.http_bind_ip));
    size_t start = 0;
    while (start <= list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      std::string entry = list.substr(start, end - start);
      entry.erase(0, entry.find_first_not_of(" \t"));
      entry.erase(entry.find_last_not_of(" \t") + 1);
      start = end + 1;
      if (entry.empty()) continue;
      if (OS_parseIpv4(entry.c_str(), address4.address)) {
        given4 = true;
        if (cfg.debug_level > 0) LOG_print(0, " IPv4(%s)\n", entry.c_str());
      } else if (OS_parseIpv6(entry.c_str(), address6.address)) {
        given6 = true;
        if (cfg.debug_level > 0) LOG_print(0, " IPv6(%s)\n", entry.c_str());
      } else {
        LOG_print(1, "WEB: Wrong IP (%s)\n", entry.c_str());
      }
    }
    if (given4) {
      int32_t error = OS_listenSocketBind(s4, address4);
      if (error != 0) {
        LOG_error(error, "WEB: Unable to bind IPv4 address on port %d\n", port);
        WEB_stopRequested = 1;
      }
    }
    if (!given6) closeSocket(s6);
    if (given6 && WEB_stopRequested == 0) {
      if (s6 < 0) {
        WEB_stopRequested = 1;
      } else {
        int32_t error = OS_listenSocketBind(s6, address6);
        if (error != 0) {
          LOG_error(error, "WEB: Unable to bind IPv6 address on port %d\n", port);
          WEB_stopRequested = 1;
        }
      }
    }
    if (!given4) closeSocket(s4);
  } else {
    int32_t error = OS_listenSocketBind(s4, address4);
    if (error != 0) {
      LOG_error(error, "WEB: Unable to bind IPv4 address on port %d\n", port);
      closeSocket(s4);
    }
    if (s6 >= 0) {
      error = OS_listenSocketBind(s6, address6);
      if (error != 0) {
        LOG_error(error, "WEB: Unable to bind IPv6 address on port %d\n", port);
        closeSocket(s6);
      }
    }
  }
  for (int* fd : {&s4, &s6}) {
    if (*fd < 0) continue;
    WEB_setListenSocketOptions(*fd);
    int32_t error = OS_listenSocketListen(*fd, kBacklog);
    if (error != 0) {
      LOG_error(error, fd == &s4 ? "WEB: listen socket on IPv4: %s\n" : "WEB: listen socket on IPv6: %s\n",
                OS_formatSystemError(error).c_str());
      closeSocket(*fd);
    }
  }
  if ((s4 < 0 && s6 < 0) || WEB_stopRequested != 0) {
    closeSocket(s4);
    closeSocket(s6);
    WEB_state = -1;
    LOG_error(0, "WEB: ServerConnectTask: EXIT !\n");
    return;
  }
  server.listen4 = s4;
  server.listen6 = s6;
  LOG_print(1, "WEB: Init seems successful.\n");
  if (given4) {
    const uint8_t* a = address4.address;
    LOG_print(1, "WEB: Started on IP address %u.%u.%u.%u:%u\n", a[0], a[1], a[2], a[3], static_cast<unsigned>(port));
  }
  LOG_print(1, "WEB: Ready on port %d\n\n", port);
  WEB_state = 1;
  LOG_flush();
  clearArgumentSlots();

  runLoop();

  for (int i = 0; i < MAX_CONNS; ++i) closeSlot(i);
  closeSocket(server.listen4);
  closeSocket(server.listen6);
  WEB_state = 0;
  if (cfg.debug_level >= 2) LOG_print(1, "WEB: Quit ServerConnectTask()\n");
  LOG_console("WEB: Exit from accept()\n");
}
