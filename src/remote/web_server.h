#pragma once
// The built-in web server: its thread, the listening sockets on IPv4 and IPv6, up
// to MAX_CONNS kept client connections served one request at a time from one wait
// over the listeners, the connections and a stop signal. No client is waited on:
// each connection gathers its request and sends its reply as far as its socket
// allows (web_session.h).
//
// Threads: everything here runs on the web-server thread except the start, the
// stop request and the state, which the window thread uses.
#include <atomic>
#include <cstdint>

constexpr int MAX_CONNS = 20;
// A connection without a request for longer than this is closed.
constexpr uint32_t WEB_IDLE_CLOSE_MS = 120000;

struct WebConnSlot {
  int socket;                 // -1 free
  uint32_t lastActivityTick;  // accept or last served request
  uint32_t peerAddress;       // IPv4 host order; 127.0.0.1 for ::1, 0 other IPv6
};

// 0 not running (also while starting), 1 running, -1 the start failed.
extern std::atomic<int32_t> WEB_state;
extern std::atomic<int32_t> WEB_stopRequested;

// Starts the server thread: false while one still runs (also one starting), so
// only one server exists at a time. A thread that is stopping is waited for.
bool WEB_startServerThread();
// Asks the server to stop; its wait ends at once.
void WEB_requestStop();
// Asks the server to stop and waits up to `ms` for its thread to end: false when
// it still runs.
bool WEB_stopServerAndWait(int32_t ms);
// Ends the server wait at once from another thread (work it waits for is done).
void WEB_wakeServer();
int32_t WEB_getState();
// True from the start until the thread has ended.
bool WEB_threadRunning();

// The thread procedure: marks the thread, serves http_port until stopped.
uint32_t WEB_serverThread(void* mainWindow);
// Listeners, the loop, and the close of everything; the outcome is WEB_state.
void ServerConnectTask(int32_t port);
// Takes the pending connections of a listening socket into slots; -1 when the
// listening socket failed (the server then stops), else the number taken.
int WEB_acceptClients(int listenSocket);
// The slot for a new connection, evicting the longest idle one when all are taken.
int32_t WEB_takeConnectionSlot();
void WEB_setListenSocketOptions(int socket);

// The slot table and the carousel (the slot the next scan starts at).
const WebConnSlot& WEB_slot(int index);
int32_t WEB_carouselIndex();
