/*
 * Runs the tunnel agent on a thread of its own and lets another thread start and stop it. OXA_main
 * reads the settings, obtains and checks a tunnel id, then enters OXA_runLoop, which makes one
 * tunnel or polling round after another with a pause between them. A stop sets stopRequested,
 * clears the running flag, aborts the connections and wakes the pause, then waits a bounded time
 * for alive to become false. Settings and agent state are shared by all these steps, so a second
 * agent must not start while one is alive.
 */
#include "remote/oxa_agent.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "core/clock.h"
#include "core/digest.h"
#include "core/log.h"
#include "core/str.h"
#include "remote/oxa_io.h"
#include "remote/oxa_log.h"
#include "remote/oxa_settings.h"
#include "remote/oxa_tunnel.h"

namespace {

constexpr int32_t kTidTimeoutMs = 15000;
// Limits the whole answer line including "tid=", and also the copy into the caller's 40-byte
// buffer.
constexpr int kTidLineLimit = 40;
constexpr int kAuthorizationLimit = 254;
// How long a stop waits for the agent thread before leaving it.
constexpr auto kStopWait = std::chrono::seconds(5);
// The time at which this source file was compiled; a build that recompiles only other files leaves
// it unchanged.
constexpr const char* kBuild = __DATE__ " " __TIME__;

// `lock` is held through a whole start or stop, including the wait for the thread. `stateLock`
// guards the two flags and is held only briefly, because the ending thread needs it to clear
// `alive`. `changed` serves both the pause between attempts and the wait for the end.
struct ThreadControl {
  std::mutex lock;  // start and stop
  std::mutex stateLock;
  std::condition_variable changed;
  bool stopRequested = false;
  bool alive = false;
  std::thread thread;
};

// Never destroyed: an agent thread that a stop left alone may still use it while
// the program exits.
ThreadControl& control() {
  static ThreadControl* c = new ThreadControl;
  return *c;
}

bool stopRequested() {
  ThreadControl& c = control();
  std::lock_guard guard(c.stateLock);
  return c.stopRequested;
}

// Every form in which a secret of the settings could reach a line.
void registerSecrets() {
  const OxaSettings& s = OXA_settings();
  std::vector<std::string> secrets;
  char token[256];
  OXA_buildUnpwToken(token, s.user, s.pass);
  for (const char* value : {s.pass, s.aboKey, s.privateKey, static_cast<const char*>(token)}) {
    if (value[0] == '\0') continue;
    secrets.emplace_back(value);
    // A value with special characters looks different inside a query, so both spellings are
    // registered.
    secrets.push_back(OXA_escapeQueryValue(value));
  }
  const char* basic = std::strstr(OXA_state().authorization, "Basic ");
  if (basic != nullptr) {
    std::string value = basic + 6;
    while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
    // Registered without its line ending, so that it also matches where the encoded text stands in
    // the middle of a line.
    secrets.push_back(value);
  }
  OXA_setLogSecrets(secrets);
}

// A line on the console and in the agent log.
void printLine(const std::string& text) {
  // The text goes through "%s" because it may itself contain percent signs.
  OXA_console("%s", text.c_str());
  OXA_log(false, "%s", text.c_str());
}

// Stops the agent thread: true once none runs. A thread that does not end within
// the wait is left alone and counts as running until it ends by itself.
bool stopLocked() {
  ThreadControl& c = control();
  // Not joinable means never started, already joined, or detached by an earlier stop; only the
  // alive flag tells the last case apart.
  if (!c.thread.joinable()) return !OXA_agentThreadAlive();
  {
    std::lock_guard guard(c.stateLock);
    c.stopRequested = true;
  }
  OXA_state().running = false;
  OXA_abortConnections();
  c.changed.notify_all();
  std::unique_lock wait(c.stateLock);
  // The wait releases stateLock while it sleeps, which lets the thread clear `alive` and OXA_pause
  // see the stop.
  bool ended = c.changed.wait_for(wait, kStopWait, [&c] { return !c.alive; });
  wait.unlock();
  if (ended) {
    c.thread.join();
    return true;
  }
  LOG_print(1, "OXA: the agent thread does not end; it is left alone\n");
  // Detaching makes the thread object empty again. Assigning a new thread to one that is still
  // joinable would terminate the program.
  c.thread.detach();
  return false;
}

}  // namespace

// The accepted characters need no escaping in a URL path, where OXA_printSettings inserts the id
// as it is. Null and empty texts are refused.
bool OXA_isValidTunnelId(const char* text) {
  static const char* allowed = "-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";
  if (text == nullptr || text[0] == '\0') return false;
  for (const char* p = text; *p != '\0'; ++p)
    if (std::strchr(allowed, *p) == nullptr) return false;
  return true;
}

// Reads the answer in order: status line, header lines up to the empty one, then the first line of
// the body, which holds either "tid=" or "error=". `tunnelId` is written only on success.
int32_t OXA_requestTunnelId(const char* portalHost, char* tunnelId) {
  OxaLinkPtr link = OXA_openPortal(portalHost, kTidTimeoutMs);
  if (!link) return -2;
  SOC_setSocketTimeouts(link->fd, kTidTimeoutMs);
  OxaWriter writer;
  OxaReader reader;
  OXA_writerFor(&writer, link.get(), OXA_WRITER_SIZE);
  OXA_readerFor(&reader, link.get(), OXA_TID_READER_SIZE);
  OXA_writeText(&writer, std::string("GET /servlet/oxalogin?cmd=newtid HTTP/1.0\r\nUser-Agent: ") + OXA_USER_AGENT +
                             "\r\nHost: " + portalHost +
                             "\r\nConnection: close\r\nPragma: no-cache\r\nCache-Control: private, max-age=0, "
                             "no-store, no-cache, must-revalidate, post-check=0, pre-check=0\r\n\r\n");
  OXA_flush(&writer);
  std::vector<char> line(OXA_TID_READER_SIZE + 1);
  int size = static_cast<int>(line.size());
  if (writer.failed || OXA_readLine(&reader, line.data(), size) == 0) return -2;
  if (std::strcmp(line.data(), "HTTP/1.0 200 OK") != 0 && std::strcmp(line.data(), "HTTP/1.1 200 OK") != 0) return -3;
  while (OXA_readLine(&reader, line.data(), size) > 0) {
  }
  int n = OXA_readLine(&reader, line.data(), size);
  if (STR_startsWith("tid=", line.data()) && n < kTidLineLimit) {
    // Checked before it is kept: a stored bad id would stop every later start.
    if (!OXA_isValidTunnelId(line.data() + 4)) {
      OXA_reportError(0, "Invalid tunnel id from the portal: %s", OXA_cleanOutsideText(line.data() + 4).c_str());
      return -1;
    }
    STR_copy(tunnelId, line.data() + 4, kTidLineLimit);
    return 0;
  }
  if (STR_startsWith("error=", line.data())) return std::atoi(line.data() + 6);
  return -1;
}

void OXA_authorizationHeader() {
  const OxaSettings& s = OXA_settings();
  char* out = OXA_state().authorization;
  // Emptied first, so that each early return leaves no header rather than one with former
  // credentials.
  out[0] = '\0';
  if (s.user[0] == '\0') return;
  std::string joined = std::string(s.user) + ":" + s.pass;
  // User "a" with password "b" is joined to "a:b" and encoded as "YTpi", giving "Authorization:
  // Basic YTpi". The fixed parts take 23 characters, so the limit of 254 leaves 231 for the
  // encoded text; a longer line is left out, not cut.
  char encoded[256];
  if (B64_encode(encoded, sizeof encoded, joined.data(), static_cast<int>(joined.size())) <= 0) return;
  std::string line = std::string("Authorization: Basic ") + encoded + "\r\n";
  if (static_cast<int>(line.size()) > kAuthorizationLimit) return;
  STR_copy(out, line.c_str(), sizeof OXA_state().authorization);
}

void OXA_printBanner() {
  OXA_log(true, "Started\nOxaAgent (Windows)\n");
  OXA_log(false, "Version: %s\n", OXA_VERSION);
  OXA_log(false, "Build: %s\n\n", kBuild);
  OXA_log(false, "%s\n", std::string(40, '-').c_str());
  OXA_log(false, "%s", OXA_writeSettings(true).c_str());
  OXA_log(false, "\n");
}

void OXA_printVersion() {
  printLine(std::string(62, '-') + "\n");
  printLine(std::string("OxaAgent V.") + OXA_VERSION + " \n");
  printLine(std::string("Build: ") + kBuild + "\n\n");
}

// The key and the password appear only as "yes" or as asterisks. The tunnel id goes into the
// address unescaped, so check it with OXA_isValidTunnelId first, as OXA_main does.
void OXA_printSettings() {
  const OxaSettings& s = OXA_settings();
  printLine(std::string("OXA-Portal: ") + s.tunnelhost + "\n");
  printLine(std::string("tunnelId  : ") + s.tunnelId + "\n");
  printLine("managed   : " + std::to_string(s.managed) + "\n");
  printLine("fast      : " + std::to_string(s.fast) + "\n");
  if (s.aboKey[0] != '\0') printLine("abo_key   : yes\n");
  if (s.pass[0] != '\0' && s.managed == 0) printLine("password  : yes\n");
  // The portal is spoken to over TLS only, so its remote-access address is https.
  std::string address = std::string("https://") + s.tunnelhost + "/remote/" + s.tunnelId + "/" +
                        (s.pass[0] != '\0' ? "?pass=****" : "");
  printLine("\n" + address + "\n");
  OXA_flushLog();
  LOG_print(1, "OXA: %s\n", address.c_str());
}

void OXA_pause(int64_t ms) {
  // On the manual clock real time does not count, so waiting for it would only delay the caller.
  if (CLK_isManual()) {
    CLK_sleepMs(ms);
    return;
  }
  ThreadControl& c = control();
  std::unique_lock wait(c.stateLock);
  // The condition makes a stop requested before the pause end it at once, and lets a wake-up
  // without a stop go back to waiting.
  c.changed.wait_for(wait, std::chrono::milliseconds(ms), [&c] { return c.stopRequested; });
}

void OXA_runLoop() {
  OxaSettings& s = OXA_settings();
  OxaAgentState& state = OXA_state();
  // Taken from the stop flag and not simply set to true, because a stop may have arrived while
  // OXA_main was still busy with settings or the tunnel id.
  state.running = !stopRequested();
  OXA_countRepeatedLines();
  uint32_t attempts = 0;
  while (state.running) {
    // Must come before registerSecrets, which takes the encoded credentials out of the finished
    // header.
    OXA_authorizationHeader();
    registerSecrets();
    const char* abo = s.aboKey[0] != '\0' ? s.aboKey : nullptr;
    if (s.fast != 0)
      OXA_runFastTunnel(s.tunnelhost, s.tunnelId, abo, s.managed);
    else
      OXA_runPollingRound(s.tunnelhost, s.tunnelId, abo, s.managed);
    // A stop or shutdown during the round leaves here, without a retry message or another pause.
    if (!state.running) break;
    OXA_retryMessage(++attempts);
    OXA_pause(std::max(s.retryTimeMs, OXA_MIN_RETRY_MS));
  }
  OXA_reportError(0, "\nTunnel shutdown!");
}

int32_t OXA_main(const char* target) {
  OxaSettings& s = OXA_settings();
  OxaAgentState& state = OXA_state();
  if (!state.initialised) {
    OXA_defaultSettings();
    STR_copy(state.target, OXA_DEFAULT_TARGET, sizeof state.target);
    state.initialised = true;
  }
  OXA_readSettings();
  OXA_forgetRelay();
  if (target != nullptr && target[0] != '\0') STR_copy(state.target, target, sizeof state.target);
  OXA_setLogFile(s.logFile);
  // Needs the settings just read, and must come before the banner, which writes those settings to
  // the log.
  registerSecrets();
  if (s.logFile[0] != '\0') {
    OXA_truncateLog();
    OXA_printBanner();
    OXA_flushLog();
  }
  // Asked for only when none is stored; saving it lets the next start use the same id.
  if (s.tunnelId[0] == '\0' && s.tunnelhost[0] != '\0') {
    int32_t result = OXA_requestTunnelId(s.tunnelhost, s.tunnelId);
    if (result == 0)
      OXA_saveSettings();
    else
      OXA_reportError(result, "No tunnel id from the portal %s", s.tunnelhost);
  }
  if (s.file_version < OXA_FILE_VERSION) OXA_saveSettings();
  if (s.tunnelhost[0] == '\0') {
    const char* text = "no portal host: set tunnelhost in OxaAgent.ini.txt";
    OXA_reportError(0, "%s", text);
    LOG_print(1, "OXA: %s\n", text);
    OXA_closeLog();
    return OXA_NO_TUNNEL;
  }
  if (s.tunnelId[0] == '\0') {
    OXA_closeLog();
    return OXA_NO_TUNNEL;
  }
  // The check in OXA_requestTunnelId covers only a new id; this one may come from the settings
  // file.
  if (!OXA_isValidTunnelId(s.tunnelId)) {
    OXA_reportError(0, "Invalid tunnel id: %s", s.tunnelId);
    OXA_closeLog();
    return OXA_INVALID_TUNNEL_ID;
  }
  OXA_printVersion();
  if (s.debug != 0 || OXA_logLevel() != 0) OXA_printSettings();
  // Only a notice: the setting stays as it is, and OXA_runLoop applies the minimum at each pause.
  if (s.retryTimeMs < OXA_MIN_RETRY_MS)
    OXA_reportError(0, "retryTimeMs=%u is below the shortest pause: the attempts are %u ms apart", s.retryTimeMs,
                    OXA_MIN_RETRY_MS);
  OXA_runLoop();
  OXA_closeLog();
  return 0;
}

uint32_t OXA_agentThread(const std::string& startPage) {
  OXA_main(startPage.c_str());
  return 0;
}

bool OXA_startAgentThread(const char* startPage) {
  ThreadControl& c = control();
  std::lock_guard guard(c.lock);
  // Two agents would share the log and the agent state.
  if (!stopLocked()) {
    LOG_print(1, "OXA: the agent thread left alone still runs; no new agent is started\n");
    return false;
  }
  // Undoes the abort that stopLocked may have made, before the new agent opens connections.
  OXA_clearAbort();
  {
    std::lock_guard state(c.stateLock);
    c.stopRequested = false;
    // Set before the thread exists. If the thread set it itself, a stop right after the start
    // could read false, take the thread for ended and join it without a time limit.
    c.alive = true;
  }
  // The thread gets its own copy, as the caller's text may be gone by the time it is read.
  std::string page = startPage != nullptr ? startPage : "";
  c.thread = std::thread([page] {
    OXA_agentThread(page);
    ThreadControl& ctl = control();
    {
      std::lock_guard state(ctl.stateLock);
      // Cleared only after OXA_main has returned and closed its log, so a new agent does not
      // overlap with the old one.
      ctl.alive = false;
    }
    ctl.changed.notify_all();
  });
  return true;
}

// May return with the thread still running, when it outlasts the wait; OXA_agentThreadAlive tells.
void OXA_stopAgent() {
  ThreadControl& c = control();
  std::lock_guard guard(c.lock);
  stopLocked();
}

// Takes only stateLock: stopLocked calls it with `lock` already held, and locking that again would
// deadlock.
bool OXA_agentThreadAlive() {
  ThreadControl& c = control();
  std::lock_guard guard(c.stateLock);
  return c.alive;
}

void OXA_resetAgent() {
  OXA_stopAgent();
  OXA_clearAbort();
  {
    std::lock_guard state(control().stateLock);
    // A flag left by the stop would make a direct call of OXA_runLoop end before its first round.
    control().stopRequested = false;
  }
  OXA_resetSettings();
  OXA_resetLog();
  OXA_forgetRelay();
}
