#include "history/audit_trail.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <string_view>
#include <utility>

#include <strings.h>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "core/secret.h"
#include "core/wnum_text.h"
#include "data/co_store.h"
#include "data/sysvar.h"
#include "net/http_limits.h"
#include "net/http_types.h"
#include "net/inet.h"
#include "net/srvr_detect.h"
#include "net/srvr_host.h"
#include "net/transfers.h"
#include "page/object_table.h"

namespace {

constexpr const char* kClientName = "LumaviewTor";
// GetSrvInfo is read into a buffer of this size; the batch reply may be this long.
constexpr int64_t kInfoReplyMax = 4095;
constexpr int64_t kBatchReplyMax = 2799999;

struct AuditState {
  std::atomic<bool> active{false};
  // The connection under way: its step, and the server's answers so far.
  int32_t connectStep = 0;
  std::string serverInfo;
  // Counts resets: work of a connection that ended (a batch posted, a connection
  // asked for) no longer touches the new one.
  uint32_t link = 0;
  bool connecting = false;
  // A batch on its way: the next waits for its answer.
  bool posting = false;
  bool batchFailed = false;
  AuditServerUrl server;
  int64_t timeOffset = 0;
  int32_t records = -1;
  int32_t batch = -1;  // RAM handle of the open batch file
  uint32_t cycle = 0;
  char record[AUDIT_RECORD_SIZE] = {};
  // Bytes of each record stored in the batch file, oldest first, and their sum
  // (the batch start not counted): the oldest go when the batch reaches its bound.
  std::deque<int32_t> stored;
  int64_t storedBytes = 0;
  // Records that could not be stored in the batch file, not yet reported.
  int32_t unstored = 0;
  int32_t lost = 0;
  bool lossReported = false;
  // A server that did not answer a batch holds the worker for the whole request time:
  // batches wait (on the tick) until then, the pause doubling while it stays silent.
  bool unanswered = false;
  int64_t quietUntilMs = 0;
  int32_t quietMs = 0;
  // Records made before the connection is made (it spans cycles, and a server not up
  // yet is asked again): they wait for it, oldest first, each with its running second.
  struct Waiting {
    int64_t seconds;
    std::string message;
  };
  std::deque<Waiting> waiting;
  int64_t waitingBytes = 0;
  // The server did not answer the connection: asked again from retryAtMs on, the
  // pause doubling while it stays away.
  bool connectUnanswered = false;
  int64_t retryAtMs = 0;
  int32_t retryMs = 0;
};
AuditState state;

std::string configText(const char* key) {
  const char* value = CO_getValueIfExists(key);
  return value != nullptr ? value : "";
}

int32_t enabledBits() { return WNUM_atol(configText("AuditTrail.Enabled").c_str()); }

// Whether `name` is one of the comma-separated entries of the list, compared exactly.
bool listed(const std::string& list, const char* name) {
  std::string_view rest = list;
  std::string_view wanted = name != nullptr ? name : "";
  for (;;) {
    size_t comma = rest.find(',');
    if (rest.substr(0, comma) == wanted) return true;
    if (comma == std::string_view::npos) return false;
    rest.remove_prefix(comma + 1);
  }
}

// Values go into element text: markup characters become entities, so a value can
// never close its element or open another. What XML 1.0 does not allow (control
// characters, bytes that are no UTF-8, U+FFFE and U+FFFF) becomes '?': one value
// must not make the whole batch unreadable.
void appendEscaped(std::string& out, const char* text) {
  const std::string_view t = text != nullptr ? text : "";
  for (size_t i = 0; i < t.size();) {
    uint32_t c = 0;
    const size_t n = OS_utf8SequenceAt(t, i, &c);
    const bool allowed = n != 0 && (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') && c != 0xFFFE && c != 0xFFFF;
    if (!allowed)
      out += '?';
    else if (c == '&')
      out += "&amp;";
    else if (c == '<')
      out += "&lt;";
    else if (c == '>')
      out += "&gt;";
    else
      out += t.substr(i, n);
    i += n != 0 ? n : 1;
  }
}

// Cuts escaped text to at most `size` bytes, never inside an entity or a UTF-8 character.
void cutEscaped(std::string& text, size_t size) {
  if (text.size() <= size) return;
  size_t end = size;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  size_t amp = text.rfind('&', end == 0 ? 0 : end - 1);
  if (amp != std::string::npos && text.find(';', amp) >= end) end = amp;
  text.resize(end);
}

// A reply that is one decimal number, blanks and line ends around it allowed.
bool wholeNumber(const std::string& text, int64_t* value) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return false;
  const size_t last = text.find_last_not_of(" \t\r\n");
  const std::string number = text.substr(first, last - first + 1);
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(number.c_str(), &end, 10);
  if (end == number.c_str() || *end != '\0' || errno == ERANGE) return false;
  *value = v;
  return true;
}

std::string baseUrl() {
  return std::string(state.server.https ? "https://" : "http://") + state.server.host + "/";
}

std::string cgiName(const char* name) {
  return std::string("cgi-bin/") + name + (SRVR_detect().cgiSuffixCgi != 0 ? ".cgi" : ".exe");
}

// A GET to the audit server, across cycles: false while its reply is still coming;
// then `ok` tells whether it answered 200, with its body, and `answered` whether it
// answered at all.
bool askServer(const std::string& path, std::string* body, bool* ok, bool* answered = nullptr) {
  HttpReply reply{};
  {
    HttpReplyScope scope(kInfoReplyMax, false);
    if (!XFER_request(XferRequest{baseUrl() + path, HTTP_GET, "", nullptr}, &reply)) return false;
  }
  *ok = reply.status == 200;
  if (answered != nullptr) *answered = reply.status > 0;
  if (*ok && reply.data != nullptr) body->assign(reply.data, static_cast<size_t>(reply.length));
  if (!*ok) LOG_print(0, "AuditTrail: %s failed (status %d)\n", path.c_str(), reply.status);
  std::free(reply.data);
  return true;
}

void noteLoss(int32_t count, const char* why) {
  if (count <= 0) return;
  state.lost += count;
  LOG_print(0, "AuditTrail: %d record(s) lost: %s\n", count, why);
  if (!state.lossReported) {
    state.lossReported = true;
    LOG_error(0, "AuditTrail: records lost: %s\n", why);
  }
}

void closeBatch() {
  if (state.batch >= 0) RD_closeHandle(state.batch);
  state.batch = -1;
}

bool writeBatch(std::string_view text) {
  if (state.batch < 0) return false;
  return RD_write(state.batch, text.data(), static_cast<int32_t>(text.size())) == static_cast<int32_t>(text.size());
}

std::string batchStart() {
  std::string start = "<body><version>1.0</version><client>";
  start += kClientName;
  start += "</client><client_ver>";
  start += LOG_VERSION_TEXT;
  start += "</client_ver><action>send</action><item_list>";
  return start;
}

bool openBatch() {
  closeBatch();
  state.stored.clear();
  state.storedBytes = 0;
  int32_t handle = RD_open(AUDIT_BATCH_FILE, "w", 1);
  if (handle < RD_FILE_HANDLE_BASE) return false;
  state.batch = handle - RD_FILE_HANDLE_BASE;
  return writeBatch(batchStart());
}

// The bytes the records of one batch may take: a sixteenth of the RAM disk, which
// stays the pages' however long no batch is sent (AuditTrail.UpdateFrequency 0, a
// server that never answers).
int64_t batchLimit() { return std::max<int64_t>(16 * 1024, static_cast<int64_t>(RD_getPoolSize() / 16)); }

// Makes room for a record of `bytes`: the oldest records go, down to three quarters
// of the bound so that the batch is not rewritten for every record; the loss is
// reported. False when the batch file could not be written again.
bool makeRoom(int64_t bytes) {
  const int64_t limit = batchLimit();
  if (state.storedBytes + bytes <= limit) return true;
  int64_t drop = 0;
  int32_t dropped = 0;
  while (!state.stored.empty() && state.storedBytes - drop + bytes > limit * 3 / 4) {
    drop += state.stored.front();
    state.stored.pop_front();
    ++dropped;
  }
  closeBatch();
  std::string kept;
  const int32_t handle = RD_open(AUDIT_BATCH_FILE, "r", 1);
  if (handle >= RD_FILE_HANDLE_BASE) {
    const int32_t ram = handle - RD_FILE_HANDLE_BASE;
    const int64_t skip = static_cast<int64_t>(batchStart().size()) + drop;
    RD_read(ram, nullptr, static_cast<int32_t>(skip));
    char block[4096];
    for (int32_t n; (n = RD_read(ram, block, sizeof block)) > 0;) kept.append(block, static_cast<size_t>(n));
    RD_closeHandle(ram);
  }
  state.storedBytes -= drop;
  state.records -= dropped;
  noteLoss(dropped, "the open batch reached its bound, the oldest records went");
  const auto keptSizes = state.stored;
  const int64_t keptBytes = state.storedBytes;
  const bool whole = static_cast<int64_t>(kept.size()) == keptBytes;
  if (!openBatch() || !whole || !writeBatch(kept)) {
    // What the file held is gone with it.
    noteLoss(static_cast<int32_t>(keptSizes.size()), "the batch file could not be written again");
    state.records -= static_cast<int32_t>(keptSizes.size());
    return state.batch >= 0;
  }
  state.stored = keptSizes;
  state.storedBytes = keptBytes;
  return true;
}

const char* userName() {
  static std::string user;
  user = configText("AuditTrail.UserName");
  return user.empty() ? "UNKNOWN" : user.c_str();
}

int32_t recordHeaderAt(int64_t runningSeconds);

// Keeps a record made before the connection for it, within the batch's bound.
void keepWaiting(const std::string& message) {
  state.waiting.push_back({static_cast<int64_t>(SV_runningSeconds()), message});
  state.waitingBytes += static_cast<int64_t>(message.size());
  int32_t dropped = 0;
  while (state.waitingBytes > batchLimit() && state.waiting.size() > 1) {
    state.waitingBytes -= static_cast<int64_t>(state.waiting.front().message.size());
    state.waiting.pop_front();
    ++dropped;
  }
  noteLoss(dropped, "the audit server was not reached yet, the oldest records went");
}

// The records that waited for a connection that will not come: the log says how many.
void dropWaiting(const char* why) {
  if (!state.waiting.empty())
    LOG_print(0, "AuditTrail: %d record(s) made before the connection not sent: %s\n",
              static_cast<int32_t>(state.waiting.size()), why);
  state.waiting.clear();
  state.waitingBytes = 0;
}

// One record: header, message, "</i>", cut to the record buffer; appended to the
// batch file when it is open, counted either way. Before the connection is made it
// waits for it.
void addRecordAt(int64_t runningSeconds, const std::string& message) {
  std::string record(state.record, static_cast<size_t>(recordHeaderAt(runningSeconds)));
  constexpr std::string_view kEnd = "</m></i>";
  std::string inner = message;
  size_t room = AUDIT_RECORD_SIZE - 1 - record.size() - 3 - kEnd.size();
  cutEscaped(inner, room);
  record += "<m>";
  record += inner;
  record += kEnd;
  std::memcpy(state.record, record.c_str(), record.size() + 1);
  ++state.records;
  if (state.batch < 0 || !makeRoom(static_cast<int64_t>(record.size())) || !writeBatch(record)) {
    ++state.unstored;
    return;
  }
  state.stored.push_back(static_cast<int32_t>(record.size()));
  state.storedBytes += static_cast<int64_t>(record.size());
}

void addRecord(const std::string& message) {
  if (!state.active.load()) {
    keepWaiting(message);
    return;
  }
  addRecordAt(static_cast<int64_t>(SV_runningSeconds()), message);
}

std::string change(const char* kind, const char* name, const char* oldValue, const char* newValue) {
  std::string m = "[";
  appendEscaped(m, userName());
  m += "] ";
  m += kind;
  m += ": ";
  appendEscaped(m, name);
  m += " = ";
  appendEscaped(m, newValue);
  m += " (";
  appendEscaped(m, oldValue);
  m += ")";
  return m;
}

// A server URL is set and its connection not yet made (under way, or asked again).
bool connectionAwaited() { return state.records < 0 && !configText("AuditTrail.ServerURL").empty(); }

bool recording(int32_t bit) { return (state.active.load() || connectionAwaited()) && (enabledBits() & bit) != 0; }

}  // namespace

bool AUDIT_parseServerUrl(const char* url, AuditServerUrl* out) {
  if (url == nullptr || out == nullptr) return false;
  *out = AuditServerUrl{};
  std::string_view rest = url;
  if (rest.size() >= 7 && strncasecmp(url, "http://", 7) == 0) {
    rest.remove_prefix(7);
  } else if (rest.size() >= 8 && strncasecmp(url, "https://", 8) == 0) {
    rest.remove_prefix(8);
    out->https = true;
  } else {
    return false;
  }
  size_t slash = rest.find('/');
  out->host = rest.substr(0, slash);
  if (slash != std::string_view::npos) out->path = rest.substr(slash + 1);
  if (out->host.size() >= AUDIT_SERVER_TEXT_SIZE) out->host.resize(AUDIT_SERVER_TEXT_SIZE - 1);
  if (out->path.size() >= AUDIT_SERVER_TEXT_SIZE) out->path.resize(AUDIT_SERVER_TEXT_SIZE - 1);
  return true;
}

int32_t AUDIT_splitServerUrl(const char* url) {
  if (!AUDIT_parseServerUrl(url, &state.server)) return -1;
  if (state.server.host.empty()) return -1;
  return SRVR_resolveHostText(nullptr, state.server.host.c_str()) == SRVR_NO_ADDRESS ? -1 : 0;
}

int32_t AUDIT_connectServer() {
  if (state.connectStep == 0) {
    state.active = false;
    state.server = AuditServerUrl{};
    state.serverInfo.clear();
    std::string url = configText("AuditTrail.ServerURL");
    if (url.empty()) return 0;
    if (AUDIT_splitServerUrl(url.c_str()) < 0) {
      LOG_print(0, "AuditTrail: no server at %s\n", url.c_str());
      return 0;
    }
    state.connectStep = 1;
  }
  bool ok = false;
  if (state.connectStep == 1) {
    bool answered = false;
    if (!askServer("cgi-bin/GetSrvInfo.exe", &state.serverInfo, &ok, &answered)) return AUDIT_PENDING;
    state.connectStep = 0;
    if (!answered) {
      // Not up yet, or too slow: asked again (AUDIT_poll).
      state.connectUnanswered = true;
      return 0;
    }
    if (!ok || state.serverInfo.find("AUDITTRAIL=1") == std::string::npos) {
      LOG_print(0, "AuditTrail: %s does not audit\n", state.server.host.c_str());
      return 0;
    }
    state.connectStep = 2;
  }
  std::string stamp;
  if (!askServer(cgiName("readTimestamp"), &stamp, &ok)) return AUDIT_PENDING;
  state.connectStep = 0;
  state.active = true;
  const bool asked = ok;
  int64_t serverTime = 0;
  if (!asked || !wholeNumber(stamp, &serverTime)) {
    // Records without the server's time would all carry a time near 1970: they carry
    // the panel's clock instead, and the log says so.
    LOG_print(0, "AuditTrail: readTimestamp answered no time (%s): the records carry the panel's clock\n",
              LOG_excerpt(stamp).c_str());
    serverTime = CLK_now();
  }
  state.timeOffset = serverTime - static_cast<int64_t>(SV_runningSeconds());
  return 1;
}

int32_t AUDIT_recordHeader() { return recordHeaderAt(static_cast<int64_t>(SV_runningSeconds())); }

namespace {

int32_t recordHeaderAt(int64_t runningSeconds) {
  std::string h = "<i><p>109</p><t>";
  h += std::to_string(runningSeconds + state.timeOffset);
  h += "</t><h>";
  const char* host = CO_getValue("LV_LocalHostName");
  if (host == nullptr || host[0] == '\0') host = CO_getValue("LV_IpAddress");
  if (host == nullptr || host[0] == '\0') host = "Unknown";
  std::string escaped;
  appendEscaped(escaped, host);
  cutEscaped(escaped, 255);
  h += escaped;
  h += "</h><a>";
  h += kClientName;
  h += "</a>";
  std::memcpy(state.record, h.c_str(), h.size() + 1);
  return static_cast<int32_t>(h.size());
}

}  // namespace

const char* AUDIT_recordBuffer() { return state.record; }

bool AUDIT_isActive() { return state.active.load(); }
bool AUDIT_isRecording() { return state.active.load() || connectionAwaited(); }
bool AUDIT_mouseEnabled() { return recording(audit_bits::Presses); }

void AUDIT_logPpoWrite(const char* name, const char* oldValue, const char* newValue) {
  if (!recording(audit_bits::PpoWrites)) return;
  if (listed(configText("AuditTrail.PPOExclude"), name)) return;
  addRecord(change("PPO", name, oldValue, newValue));
}

void AUDIT_logCoWrite(const char* name, const char* oldValue, const char* newValue) {
  if (!recording(audit_bits::ContainerWrites)) return;
  if (!listed(configText("AuditTrail.ContainerInclude"), name)) return;
  addRecord(change("CONT", name, oldValue, newValue));
}

void AUDIT_logJump(const char* text) {
  if (!recording(audit_bits::Jumps)) return;
  std::string m = "[";
  appendEscaped(m, userName());
  m += "] JUMP: ";
  // A URL's login ("user:password@", "pwd=") goes to the audit server masked, as in
  // every log line: the trail is a record on disk, posted over the network.
  appendEscaped(m, SEC_maskSecretsInText(text != nullptr ? text : "").c_str());
  addRecord(m);
}

void AUDIT_logMouse(int16_t id, const ObPoint* point) {
  if (!recording(audit_bits::Presses)) return;
  std::string m = "[";
  appendEscaped(m, userName());
  m += "] MOUSE: object = " + std::to_string(id) + " (" + std::to_string(point != nullptr ? point->x : 0) + "/" +
       std::to_string(point != nullptr ? point->y : 0) + ")";
  addRecord(m);
}

int32_t AUDIT_readReply(const HttpReply& reply) {
  if (reply.status != 200) {
    LOG_print(0, " HTTP status %d\n", reply.status);
    return 0;
  }
  const char* body = reply.data != nullptr ? reply.data : "";
  if (reply.length < 5 || std::memcmp(body, "Done.", 5) != 0) {
    LOG_print(0, "AuditTrail() failed!\n%s\n",
              LOG_excerpt(body, static_cast<size_t>(reply.length > 0 ? reply.length : 0)).c_str());
    return 0;
  }
  return 1;
}

std::string AUDIT_readBatchFile() {
  std::string batch;
  int32_t handle = RD_open(AUDIT_BATCH_FILE, "r", 1);
  if (handle < RD_FILE_HANDLE_BASE) return batch;
  char block[4096];
  for (int32_t n; (n = RD_read(handle - RD_FILE_HANDLE_BASE, block, sizeof block)) > 0;)
    batch.append(block, static_cast<size_t>(n));
  RD_closeHandle(handle - RD_FILE_HANDLE_BASE);
  return batch;
}

int32_t AuditTrail(const std::string& url, const std::string& batch, bool* unanswered) {
  HttpReply reply{};
  {
    HttpReplyScope scope(kBatchReplyMax, false);
    if (!XFER_request(XferRequest{url, HTTP_POST, batch, "text/xml"}, &reply)) return AUDIT_PENDING;
  }
  // No status at all: the server did not answer (or broke off).
  *unanswered = reply.status <= 0;
  const int32_t accepted = reply.status > 0 ? AUDIT_readReply(reply) : 0;
  if (reply.status <= 0) LOG_print(0, "AuditTrail: sending the batch failed (error %d)\n", reply.status);
  std::free(reply.data);
  return accepted;
}

namespace {

constexpr int32_t kFirstQuietMs = 30000;
constexpr int32_t kLongestQuietMs = 480000;
// A server that did not answer the connection is asked again after this pause,
// doubling up to the longest while it stays away.
constexpr int32_t kFirstRetryMs = 5000;
constexpr int32_t kLongestRetryMs = 320000;
// At the program's end the worker has little more than a second before the log
// closes and the process goes: the last batch's answer must come within this, so
// that its outcome is logged either way.
constexpr int32_t kLastBatchMs = 700;

// While a server that did not answer is given its pause, no batch is posted.
bool serverQuiet() { return state.quietUntilMs != 0 && CLK_tickMs() < state.quietUntilMs; }

// What the answer to a batch of `sent` records (`unstored` of them never in it)
// means for them and for the next batch.
void batchAnswered(int32_t accepted, bool unanswered, int32_t sent, int32_t unstored) {
  state.unanswered = unanswered;
  if (accepted != 0) {
    if (unstored == 0) state.lossReported = false;
  } else {
    noteLoss(sent - unstored, "the audit server did not accept the batch");
  }
  if (state.unanswered) {
    state.quietMs = std::clamp(state.quietMs * 2, kFirstQuietMs, kLongestQuietMs);
    state.quietUntilMs = CLK_tickMs() + state.quietMs;
    LOG_print(0, "AuditTrail: the server did not answer: the next batch waits %d s\n", state.quietMs / 1000);
  } else {
    state.quietMs = 0;
    state.quietUntilMs = 0;
  }
}

// Ends the open batch and posts it, across cycles: the page runs on meanwhile and
// later records go into the next batch. Its records are lost (and reported) when the
// server does not accept it. The batch is then empty and closed.
void sendBatch() {
  writeBatch("</item_list></body>");
  closeBatch();
  const int32_t sent = state.records;
  const int32_t unstored = state.unstored;
  state.unstored = 0;
  noteLoss(unstored, "the batch file could not take them");
  state.records = 0;
  state.stored.clear();
  state.storedBytes = 0;
  state.posting = true;
  const std::string url = baseUrl() + state.server.path;
  const std::string batch = AUDIT_readBatchFile();
  const uint32_t link = state.link;
  XFER_startJob("Audit trail batch", [=] {
    bool unanswered = false;
    const int32_t accepted = AuditTrail(url, batch, &unanswered);
    if (accepted == AUDIT_PENDING) return false;
    // A pause or a loss is the connection's it was posted for; the batch is told either way.
    if (link == state.link) {
      state.posting = false;
      batchAnswered(accepted, unanswered, sent, unstored);
    } else if (accepted == 0) {
      noteLoss(sent - unstored, "the audit server did not accept the batch");
    }
    return true;
  });
}

// The connection, asked for across cycles; the first records go once it is made.
void connect() {
  state.connecting = true;
  const uint32_t link = state.link;
  state.connectUnanswered = false;
  XFER_startJob("Audit trail connection", [link] {
    if (link != state.link) return true;
    if (AUDIT_connectServer() == AUDIT_PENDING) return false;
    state.connecting = false;
    if (state.connectUnanswered) {
      state.retryMs = std::clamp(state.retryMs * 2, kFirstRetryMs, kLongestRetryMs);
      state.retryAtMs = CLK_tickMs() + state.retryMs;
      LOG_print(0, "AuditTrail: %s did not answer, asked again in %d s (%d record(s) wait)\n",
                state.server.host.c_str(), state.retryMs / 1000, static_cast<int32_t>(state.waiting.size()));
      return true;
    }
    state.retryMs = 0;
    state.retryAtMs = 0;
    state.records = 0;
    if (!state.active.load()) {
      dropWaiting("no audit server took them");
      return true;
    }
    if (!openBatch()) {
      LOG_print(0, "AuditTrail: cannot create %s\n", AUDIT_BATCH_FILE);
      closeBatch();
      state.active = false;
      state.batchFailed = true;
      dropWaiting("no batch file");
      return true;
    }
    AUDIT_logJump(CO_getValue("@CURRENT_URL"));
    AUDIT_logJump(CO_getValue("@CURRENT_PAGE"));
    // Then what was done while the connection was made, in order, at its own time.
    std::deque<AuditState::Waiting> waiting;
    waiting.swap(state.waiting);
    state.waitingBytes = 0;
    for (const AuditState::Waiting& w : waiting) addRecordAt(w.seconds, w.message);
    return true;
  });
}

}  // namespace

int32_t AUDIT_poll() {
  if (state.records < 0 && !state.connecting && CLK_tickMs() >= state.retryAtMs) connect();
  // The cycles of a connection still being asked for are not counted: its first batch
  // goes at the poll after it, as it would have at the poll that made it.
  if (state.records < 0) return 0;
  if (!state.active.load()) {
    ++state.cycle;
    // The connection was made, its batch file could not be (told once).
    return std::exchange(state.batchFailed, false) ? -1 : 0;
  }
  if (state.records > 0) {
    int32_t every = WNUM_atol(configText("AuditTrail.UpdateFrequency").c_str());
    // The records of a pause, or of a batch still on its way, stay in the batch
    // (within its bound) for the next one.
    if (every > 0 && state.cycle % static_cast<uint32_t>(every) == 0 && !serverQuiet() && !state.posting) {
      sendBatch();
      if (!openBatch()) {
        LOG_print(0, "AuditTrail: cannot create %s\n", AUDIT_BATCH_FILE);
        closeBatch();
        state.active = false;
      }
    }
  }
  ++state.cycle;
  return 0;
}

int32_t AUDIT_reset() {
  // The batch lives in the RAM disk and was made for the server of the connection
  // ending: what it holds goes there now, whatever AuditTrail.UpdateFrequency says
  // (a page that writes the server URL again would drop it at every write).
  if (state.active.load() && state.batch >= 0 && state.records > state.unstored && !serverQuiet()) sendBatch();
  closeBatch();
  ++state.link;
  state.connecting = false;
  state.connectStep = 0;
  state.posting = false;
  noteLoss(state.unstored, "the batch file could not take them");
  // A batch not sent yet goes with the reset: said, not reported as an error.
  if (state.records > state.unstored)
    LOG_print(0, "AuditTrail: %d record(s) of the open batch not sent\n", state.records - state.unstored);
  state.unstored = 0;
  state.records = -1;
  state.stored.clear();
  state.storedBytes = 0;
  state.quietMs = 0;
  state.quietUntilMs = 0;
  // A new server is asked at once; records still waiting wait for it.
  state.retryMs = 0;
  state.retryAtMs = 0;
  state.active = false;
  return 1;
}

// The RAM disk goes with the view and the program: the open batch is sent first.
// At the program's end the post may not outlast what the shutdown gives the
// worker: a server that does not answer within it has its records told lost.
int32_t AUDIT_end() {
  const bool ending = (cfg.optionBits.load() & option_bits::StopRequest) != 0;
  HttpDeadlineScope last(ending ? kLastBatchMs : 0);
  AUDIT_reset();
  if (ending) dropWaiting("the program ends");
  // At the end the batch's answer is waited for, within the post's own deadline.
  if (ending) XFER_finishJobs(kLastBatchMs + 100);
  return 1;
}

int32_t AUDIT_batchRecords() { return state.records; }
int32_t AUDIT_lostRecords() { return state.lost; }

void AUDIT_resetState() {
  closeBatch();
  ++state.link;
  state.connecting = false;
  state.connectStep = 0;
  state.posting = false;
  state.serverInfo.clear();
  state.active = false;
  state.server = AuditServerUrl{};
  state.timeOffset = 0;
  state.records = -1;
  state.cycle = 0;
  state.record[0] = '\0';
  state.unstored = 0;
  state.stored.clear();
  state.storedBytes = 0;
  state.lost = 0;
  state.lossReported = false;
  state.unanswered = false;
  state.quietMs = 0;
  state.quietUntilMs = 0;
  state.waiting.clear();
  state.waitingBytes = 0;
  state.connectUnanswered = false;
  state.retryMs = 0;
  state.retryAtMs = 0;
}
