#pragma once
// The tunnel agent's thread: settings, tunnel id, banner, the run loop that keeps
// a tunnel open (fast mode) or keeps polling until the portal shuts it down, and
// the window thread's start and stop.
//
// One agent thread at a time: a start first stops a thread that still runs (also
// one waiting between two attempts); a stop shuts down the agent's sockets, wakes
// the pause between attempts and waits for the thread. A thread that does not end
// within that wait is left alone, and no new one starts until it has ended.
#include <cstdint>
#include <string>

constexpr int32_t OXA_NO_TUNNEL = -21;
constexpr int32_t OXA_INVALID_TUNNEL_ID = -22;
constexpr const char* OXA_VERSION = "1.25";

// Runs the agent with `target` as its default forwarding target (empty: the
// built-in one): 0 after the run loop ended, -21 without tunnel id or portal host,
// -22 for an invalid tunnel id.
int32_t OXA_main(const char* target);
// The thread procedure: OXA_main with the start page as the target; 0.
uint32_t OXA_agentThread(const std::string& startPage);

// Asks the portal for a tunnel id: 0 (stored in `tunnelId`, 40 bytes), the portal's
// error number, -1 (no id in the answer), -2 (no answer) or -3 (not "200 OK").
int32_t OXA_requestTunnelId(const char* portalHost, char* tunnelId);
bool OXA_isValidTunnelId(const char* text);
// Builds the Authorization line of the settings' user and password.
void OXA_authorizationHeader();
void OXA_runLoop();
void OXA_printBanner();
void OXA_printVersion();
void OXA_printSettings();

// Window thread: starts the agent thread with the start page as target (a thread
// still running is stopped first); false when the thread could not be made or an
// earlier thread that was left alone still runs.
bool OXA_startAgentThread(const char* startPage);
// Clears the run flag, shuts down the agent's sockets, wakes its pause and waits
// (bounded) for the thread to end.
void OXA_stopAgent();
// True while an agent thread exists.
bool OXA_agentThreadAlive();

// The pause between two attempts; ends early when the agent is stopped. On the
// manual clock the clock is advanced instead.
void OXA_pause(int64_t ms);

// Everything back to program start; no agent thread may run (tests).
void OXA_resetAgent();
