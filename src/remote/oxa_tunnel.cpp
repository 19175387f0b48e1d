// The portal side of the tunnel agent: the fast tunnel's line protocol and the
// polling mode's registration, open and send requests.
#include "remote/oxa_tunnel.h"

#include <cstdio>
#include <cstring>

#include "core/clock.h"
#include "core/digest.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "remote/oxa_agent.h"
#include "remote/oxa_log.h"
#include "remote/oxa_settings.h"

namespace {

// Slept by OXA_runPollingRound after a reply whose status is neither 0 nor 200, with the run flag
// already cleared.
constexpr int32_t kShutdownPauseMs = 1000;
// Counts the joined text before encoding. "UNPW:" and the second colon take 6 characters, so user
// and password together may have 43: 6 + 43 = 49 still passes, 50 does not.
constexpr int kTokenLimit = 50;
// Pieces are read into OXA_headerBuffer(), so this must not exceed that buffer.
constexpr int kSpoolPiece = 16384;
// A portal is a current service: TLS at OpenSSL's usual level.
constexpr int32_t kPortalSecurityLevel = 2;
// Ends with the empty line that closes a request header, so it must be the last text of a request.
constexpr const char* kNoCache =
    "Pragma: no-cache\r\nCache-Control: private, max-age=0, no-store, no-cache, must-revalidate, post-check=0, "
    "pre-check=0\r\n\r\n";

// STR_startsWith takes the prefix first; this wrapper turns the order round.
bool startsWith(const char* text, const char* prefix) { return STR_startsWith(prefix, text) != 0; }

// The request line in the agent log: all at debug 2 and more, at debug 1 only
// those outside "cgi-bin".
void logRequestLine(const char* line) {
  int32_t debug = OXA_settings().debug;
  if (debug > 1 || (debug == 1 && std::strstr(line, "cgi-bin") == nullptr))
    OXA_log(true, "%s\n", line);
}

// Answers one request of the fast tunnel. When the dispatcher returns 0, the response file is sent
// as the answer; for other results only what the writer already holds is flushed.
void serveRequest(OxaTunnel* t, const char* line, int length) {
  OXA_state().fastState = 1;
  logRequestLine(line);
  OXA_collectRequest(&t->reader, line, length, &t->request);
  // The portal sends one line more behind each request's header.
  char extra[OXA_LINE_SIZE];
  // Left unread, it would reach OXA_serveTunnelLines as if it were the portal's next line.
  OXA_readLine(&t->reader, extra, sizeof extra);
  int result = OXA_dispatchRequest(t);
  if (result == 0) OXA_sendSpool(&t->writer);
  OXA_flush(&t->writer);
}

// "GET ..." / "POST ..." + the poller's request header lines (HTTP/1.1).
std::string pollerRequest(const OxaPoller& p, const char* method, const std::string& query) {
  // `query` must already be escaped. The header is left open after Host, so that a caller can add
  // its own lines and must add the closing empty line.
  return std::string(method) + " /oxaagent.cgi?" + query + " HTTP/1.1\r\nUser-Agent: " + OXA_USER_AGENT +
         "\r\nHost: " + p.host + "\r\n";
}

// Clearing `persistent` with the link makes OXA_connectPortal open a new one, which also sets up
// the writer and the reader again.
void closePortal(OxaPoller* p) {
  p->link.reset();
  p->persistent = false;
}

void reportReply(const char* format, const char* header) { OXA_reportError(0, format, header); }

}  // namespace

// Sends the response file as a decimal length, a line feed and the bytes; a 5-byte file goes out
// as "5\n" and its 5 bytes. A negative `frameLength` means the file's own size. Without a response
// file nothing is written.
void OXA_sendSpool(OxaWriter* writer, int64_t frameLength) {
  int32_t handle = RD_openForRead(OXA_RESP_FILE);
  if (handle < 0) return;
  int64_t frame = frameLength >= 0 ? frameLength : static_cast<uint32_t>(RD_handleSize(handle));
  OXA_writeText(writer, std::to_string(frame) + "\n");
  // The header buffer serves as copy space here, so the header text it held is gone afterwards.
  char* piece = OXA_headerBuffer();
  int32_t n;
  while (!writer->failed && (n = RD_read(handle, piece, kSpoolPiece)) > 0) OXA_write(writer, piece, n);
  // Reached after a failed write too, so that no answer stays behind for a later request.
  RD_closeHandle(handle);
  RD_deleteFile(OXA_RESP_FILE);
}

// Both modes connect through here, so they share the same TLS settings. The result is null when no
// connection comes about, and callers must test it.
OxaLinkPtr OXA_openPortal(const char* portalHost, uint32_t timeoutMs) {
  OxaLinkOptions options;
  options.defaultPort = OXA_PORTAL_PORT;
  options.tls = true;
  options.timeoutMs = static_cast<int32_t>(timeoutMs);
  options.securityLevel = kPortalSecurityLevel;
  return OXA_openLink(portalHost, options);
}

// Keeps letters, digits and "-._~" and writes every other byte as % and two hex digits: '+' is
// 0x2B and becomes "%2B". The loop variable is unsigned because a negative char would index
// outside `hex`; a UTF-8 character is escaped byte by byte.
std::string OXA_escapeQueryValue(const std::string& value) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// ---------------------------------------------------------------- fast tunnel

void OXA_runFastTunnel(const char* portalHost, const char* tunnelId, const char* aboKey, int32_t managed) {
  OxaSettings& s = OXA_settings();
  OXA_log(false, "\nTry to open %s tunnel...\n", managed != 0 ? "managed" : "ULO");
  OxaTunnel t;
  t.link = OXA_openPortal(portalHost, s.tunnelSoTimeout);
  if (!t.link) {
    // Unlike the 0 set at the tunnel's end, -1 tells that no connection was made.
    OXA_state().fastState = -1;
    return;
  }
  SOC_setSocketTimeouts(t.link->fd, static_cast<int32_t>(s.tunnelSoTimeout));
  OXA_writerFor(&t.writer, t.link.get(), OXA_WRITER_SIZE);
  OXA_readerFor(&t.reader, t.link.get(), OXA_READER_SIZE);
  std::string request;
  // A managed tunnel names only its id, in the path. The abo key and the password go out only with
  // the other form, and only when not empty.
  if (managed != 0) {
    request = "GET /open/" + OXA_escapeQueryValue(tunnelId);
  } else {
    request = "GET /uloopn.cgi?tid=" + OXA_escapeQueryValue(tunnelId);
    if (aboKey != nullptr && aboKey[0] != '\0') request += "&abo=" + OXA_escapeQueryValue(aboKey);
    if (s.pass[0] != '\0') request += "&pass=" + OXA_escapeQueryValue(s.pass);
  }
  request += std::string(" HTTP/1.0\r\nUser-Agent: ") + OXA_USER_AGENT + "\r\nHost: " + portalHost +
             "\r\nConnection: Keep-Alive\r\n";
  // Either empty or a whole header line with its CR LF, so it is added without a separator before
  // the closing empty line.
  request += OXA_state().authorization;
  request += "\r\n";
  OXA_writeText(&t.writer, request);
  OXA_flush(&t.writer);
  // Blocks until the tunnel ends. The result is not needed here, as a shutdown is passed on
  // through the run flag.
  if (!t.writer.failed) OXA_serveTunnelLines(&t);
  OXA_state().fastState = 0;
}

// Takes the portal's lines one by one and picks the action by prefix. Returns 1 only for the
// portal's shutdown; a line length of 0, a failed writer or another ERROR line gives 0.
int OXA_serveTunnelLines(OxaTunnel* t) {
  char line[OXA_LINE_SIZE];
  for (;;) {
    // An answer that could not be completed ends the tunnel at once: the portal
    // waits for the rest of it, not with a next line.
    int n = t->writer.failed ? 0 : OXA_readLine(&t->reader, line, sizeof line);
    if (n == 0 || t->writer.failed) {
      OXA_state().fastState = 0;
      return 0;
    }
    if (std::strcmp(line, "dummy") == 0) {
      // The first "dummy" line marks the tunnel as ready. The log entry is made once per
      // OxaTunnel, while the state is set each time.
      OXA_state().fastState = 1;
      if (!t->readyLogged) {
        t->readyLogged = true;
        OXA_log(true, "Ready!\n\n");
        OXA_flushLog();
      }
    } else if (startsWith(line, "HANDSHAKE ")) {
      // 10 is the length of "HANDSHAKE ". ECHO gets its whole line back, prefix included; a
      // handshake of another kind gets no answer.
      if (startsWith(line + 10, "SESSKEY ")) {
        OXA_writeText(&t->writer, "HANDSHAKE OK\r\n");
        OXA_flush(&t->writer);
      } else if (startsWith(line + 10, "ECHO ")) {
        OXA_write(&t->writer, line, n);
        OXA_writeText(&t->writer, "\r\n");
        OXA_flush(&t->writer);
      }
    } else if (startsWith(line, "LOG ")) {
      OXA_log(true, "%s\n", OXA_cleanOutsideText(line).c_str());
    } else if (startsWith(line, "ERROR")) {
      OXA_console("%s: %s\n", OXA_CONSOLE_NAME, OXA_cleanOutsideText(line).c_str());
      OXA_state().fastState = 0;
      // Only this text clears the run flag; other ERROR lines end just this tunnel.
      if (std::strstr(line, "OXA/1.0 9 Shutdown") != nullptr) {
        OXA_log(true, "OXA/1.0 9 Shutdown\n");
        OXA_state().running = false;
        return 1;
      }
      return 0;
    } else if (startsWith(line, "GET ") || startsWith(line, "POST ") || startsWith(line, "HEAD ")) {
      serveRequest(t, line, n);
    } else {
      OXA_console("%s: T: Unknown line:\n %s\n", OXA_CONSOLE_NAME, OXA_cleanOutsideText(line).c_str());
    }
  }
}

// ---------------------------------------------------------------- polling

void OXA_buildUnpwToken(char* out, const char* user, const char* password) {
  // `out` must hold 256 bytes. It is emptied first, so an overlong name and password leave an
  // empty token, which OXA_registerPolling then omits from its query.
  out[0] = '\0';
  std::string joined = std::string("UNPW:") + (user != nullptr ? user : "") + ":" + (password != nullptr ? password : "");
  if (static_cast<int>(joined.size()) >= kTokenLimit) return;
  B64_encode(out, 256, joined.data(), static_cast<int>(joined.size()));
}

// Gives the link for the next request: the open one while the last reply left it persistent,
// otherwise a new one. The poller keeps ownership; the pointer ends with closePortal or the next
// reconnect.
OxaLink* OXA_connectPortal(OxaPoller* p) {
  if (p->link && p->persistent) return p->link.get();
  p->link.reset();
  p->link = OXA_openPortal(p->host.c_str(), p->soTimeout);
  // A second try is made only when polling already worked and the agent still runs; a failed first
  // connect is returned at once.
  if (!p->link && OXA_state().pollingState == 1 && OXA_state().running) {
    if (OXA_settings().debug > 1) OXA_log(true, " Portal retry to connect.\n");
    p->link = OXA_openPortal(p->host.c_str(), p->soTimeout);
  }
  if (!p->link) return nullptr;
  SOC_setSocketTimeouts(p->link->fd, static_cast<int32_t>(p->soTimeout));
  OXA_writerFor(&p->writer, p->link.get(), OXA_WRITER_SIZE);
  OXA_readerFor(&p->portal, p->link.get(), OXA_READER_SIZE);
  // Stays false until a reply's header says that the portal keeps the connection.
  p->persistent = false;
  return p->link.get();
}

namespace {

// The reply's header from the portal: its length as OXA_readResponseHeader gives it;
// the reply's body is then what p->reader reads.
int readReplyHeader(OxaPoller* p, int* status) {
  const char* body = nullptr;
  int bodyBytes = 0;
  // The header must be read before the body is opened, since both come from the same portal
  // reader.
  int length = OXA_readResponseHeader(&p->portal, &body, &bodyBytes, status);
  OXA_openBody(&p->reader, &p->bodySource, &p->portal);
  return length;
}

// The connection carries the next reply only when the portal keeps it and this
// reply's body was read to its end.
void keepIfWhole(OxaPoller* p) {
  // Unread bytes of this body would otherwise be taken for the start of the next reply's header.
  if (!OXA_finishBody(&p->reader, &p->bodySource)) p->persistent = false;
}

}  // namespace

// Returns 0 only when the portal reports "error=0". Another code is passed on as it is, and -1
// stands for a failed connection, request or reply header, or a reply without an error line.
int OXA_registerPolling(OxaPoller* p) {
  if (OXA_connectPortal(p) == nullptr) return -1;
  std::string query = "tid=" + OXA_escapeQueryValue(p->tunnelId) + "&action=reg";
  if (!p->token.empty()) query += "&bastr=" + OXA_escapeQueryValue(p->token);
  OXA_writeText(&p->writer, pollerRequest(*p, "GET", query) + kNoCache);
  OXA_flush(&p->writer);
  if (p->writer.failed) {
    closePortal(p);
    return -1;
  }
  int status = 0;
  int length = readReplyHeader(p, &status);
  if (length <= 0 || !STR_startsWith("HTTP/1.1 200 OK", OXA_headerBuffer())) {
    reportReply("Failed to register: %s", length > 0 ? OXA_cleanOutsideText(OXA_headerBuffer()).c_str() : "");
    closePortal(p);
    return -1;
  }
  p->persistent = p->portal.persistent;
  int result = -1;
  char line[OXA_LINE_SIZE];
  if (OXA_readLine(&p->reader, line, sizeof line) > 0 && startsWith(line, "OXA/1.0 200")) {
    while (OXA_readLine(&p->reader, line, sizeof line) > 0)
      if (startsWith(line, "error=")) result = std::atoi(line + 6);
  }
  if (result != 0) reportReply("Failed to register: %s", OXA_cleanOutsideText(line).c_str());
  keepIfWhole(p);
  if (!p->persistent) closePortal(p);
  return result;
}

// Asks the portal for work. Returns 1 when a request was dispatched and its response is due;
// otherwise 0, with the reason left in `pollingState` and `lastStatus`.
int OXA_openPolling(OxaPoller* p) {
  OxaAgentState& state = OXA_state();
  if (OXA_connectPortal(p) == nullptr) {
    state.pollingState = -1;
    return 0;
  }
  std::string query = "tid=" + OXA_escapeQueryValue(p->tunnelId) + "&action=open&impl=3";
  // With `managed` 2 the token replaces the managed parameter; 1, for example, is sent as
  // "&managed=1".
  if (p->managed == 2)
    query += "&bastr=" + OXA_escapeQueryValue(p->token);
  else
    query += "&managed=" + std::to_string(p->managed);
  if (!p->aboKey.empty()) query += "&abo=" + OXA_escapeQueryValue(p->aboKey);
  // The condition covers both tests before the "?". Until a reply made polling ready the period is
  // 1, then the configured one: with 30 set, the first open sends 1 and later ones 30. A
  // configured 0 omits the parameter.
  uint32_t period = state.pollingState != 1 || p->firstRequest ? 1 : p->period;
  if (period != 0) query += "&period=" + std::to_string(period);
  if (!p->password.empty()) query += "&pass=" + OXA_escapeQueryValue(p->password);
  if (OXA_settings().debug > 1) query += "&debug=" + std::to_string(OXA_settings().debug);
  OXA_writeText(&p->writer, pollerRequest(*p, "GET", query) + kNoCache);
  OXA_flush(&p->writer);
  if (p->writer.failed) {
    closePortal(p);
    return 0;
  }
  int status = 0;
  int length = readReplyHeader(p, &status);
  p->lastStatus = status;
  int result = 0;
  std::string header = length > 0 ? OXA_cleanOutsideText(OXA_headerBuffer()) : std::string();
  // `pollingState` is left as it was, so after a timeout the round can ask again on a new
  // connection.
  if (length <= 0 && status == 0) {
    OXA_reportError(0, "Receive timeout. Increase \"tunnelSoTimeout\"?");
    closePortal(p);
    return 0;
  }
  if (status == 200) {
    p->persistent = p->portal.persistent;
    p->firstRequest = false;
    char line[OXA_LINE_SIZE];
    int n = OXA_readLine(&p->reader, line, sizeof line);
    if (n == 0 && OXA_settings().debug > 1) OXA_console("OXA: null\n");
    if (startsWith(line, "OXA/1.") && state.pollingState != 1) {
      state.pollingState = 1;
      OXA_log(true, "Ready!\n");
    }
    if (startsWith(line, "OXA/1.0 200")) {
      while (OXA_readLine(&p->reader, line, sizeof line) > 0)
        if (startsWith(line, "ticket=")) p->ticket = std::atoi(line + 7);
      // OXA_runPollingRound clears the ticket before each open, so a positive one belongs to this
      // reply. The loop above has used up the lines before the request line.
      if (p->ticket > 0) {
        n = OXA_readLine(&p->reader, line, sizeof line);
        if (startsWith(line, "GET ") || startsWith(line, "POST ") || startsWith(line, "HEAD ")) {
          logRequestLine(line);
          OXA_collectRequest(&p->reader, line, n, &p->request);
          char extra[OXA_LINE_SIZE];
          OXA_readLine(&p->reader, extra, sizeof extra);
          OXA_dispatchPolled(p);
          result = 1;
        } else {
          OXA_reportError(0, "Failed to parse HTTP GET Response:\n%s\n", OXA_cleanOutsideText(line).c_str());
        }
      }
    } else if (startsWith(line, "OXA/1.0 0 ") || startsWith(line, "OXA/1.0 5 ")) {
      // Nothing to do.
    } else if (startsWith(line, "OXA/1.0 9 ")) {
      // The negative state ends the loop of OXA_runPollingRound.
      state.pollingState = -9;
      state.running = false;
      OXA_log(true, "OXA/1.0 9 Shutdown\n");
    } else {
      OXA_reportError(0, "Failed to parse HTTP GET Response:\n%s\n", OXA_cleanOutsideText(line).c_str());
    }
    // Comes after the dispatch, because the polled request is itself read from this reply's body.
    keepIfWhole(p);
  } else if (status <= 200) {
    state.pollingState = -1;
    OXA_reportError(0, "Failed to parse HTTP GET Response:\n%s\n", header.c_str());
  } else {
    OXA_console("OXA: HTTP/1.1 %d\n", status);
    state.pollingState = -1;
    OXA_reportError(0, "Invalid HTTP GET Response:\n%s\n", header.c_str());
  }
  if (!p->persistent) closePortal(p);
  return result;
}

// Posts the response file under the ticket of the request it answers. Returns 1 only when the
// portal's body begins with the line "Done".
int OXA_sendPollingResponse(OxaPoller* p) {
  int32_t handle = RD_openForRead(OXA_RESP_FILE);
  if (handle < 0) return 0;
  int result = 0;
  if (OXA_connectPortal(p) != nullptr) {
    int32_t size = RD_handleSize(handle);
    std::string query = "tid=" + OXA_escapeQueryValue(p->tunnelId) + "&action=send&impl=3&ticket=" +
                        std::to_string(p->ticket);
    OXA_writeText(&p->writer, pollerRequest(*p, "POST", query) + "Content-Type: text/plain\r\nContent-Length: " +
                                  std::to_string(size) + "\r\n\r\n");
    // Shared with the reply: the file's pieces overwrite it, then readReplyHeader fills it anew.
    // The error text below therefore uses it only when `length` is positive.
    char* piece = OXA_headerBuffer();
    int32_t n;
    while (!p->writer.failed && (n = RD_read(handle, piece, kSpoolPiece)) > 0) OXA_write(&p->writer, piece, n);
    OXA_flush(&p->writer);
    int status = 0;
    int length = p->writer.failed ? 0 : readReplyHeader(p, &status);
    char line[OXA_LINE_SIZE] = "";
    if (length > 0 && STR_startsWith("HTTP/1.1 200 OK", OXA_headerBuffer())) {
      p->persistent = p->portal.persistent;
      OXA_readLine(&p->reader, line, sizeof line);
      if (std::strcmp(line, "Done") == 0) result = 1;
      keepIfWhole(p);
    }
    if (result != 1)
      OXA_reportError(0, "Failed to POST response: %s\n",
                      OXA_cleanOutsideText(length > 0 ? OXA_headerBuffer() : line).c_str());
    if (!p->persistent || result != 1) closePortal(p);
  }
  // The file goes even when the post failed, so a response is tried only once.
  RD_closeHandle(handle);
  RD_deleteFile(OXA_RESP_FILE);
  return result;
}

void OXA_runPollingRound(const char* portalHost, const char* tunnelId, const char* aboKey, int32_t managed) {
  OxaSettings& s = OXA_settings();
  OxaAgentState& state = OXA_state();
  OxaPoller p;
  p.host = portalHost;
  p.tunnelId = tunnelId;
  p.aboKey = aboKey != nullptr ? aboKey : "";
  p.managed = managed;
  p.period = s.period;
  p.soTimeout = s.tunnelSoTimeout;
  p.user = s.user;
  p.userPassword = s.pass;
  // The password itself is sent only with `managed` 0; with 2 it travels inside the token.
  if (managed == 0) p.password = s.pass;
  if (managed == 2) {
    char token[256];
    OXA_buildUnpwToken(token, s.user, s.pass);
    p.token = token;
    if (OXA_registerPolling(&p) != 0) {
      state.pollingState = 0;
      return;
    }
  }
  while (state.running) {
    p.ticket = 0;
    const int64_t opened = CLK_tickMs();
    if (OXA_openPolling(&p) == 1) {
      // A failed post is reported there and does not end the round; the loop opens again.
      OXA_sendPollingResponse(&p);
    } else if (p.lastStatus != 0 && p.lastStatus != 200) {
      state.running = false;
      CLK_sleepMs(kShutdownPauseMs);
    } else if (state.pollingState >= 0) {
      // A portal that answers at once without a request (or with nothing the agent
      // can read) is not asked again at once: it would be asked, and the answer
      // logged, as fast as the line allows.
      const int64_t spent = CLK_tickMs() - opened;
      // A portal that held the request at least this long is asked again without a pause.
      if (spent < OXA_MIN_POLL_MS) OXA_pause(OXA_MIN_POLL_MS - spent);
    }
    if (state.pollingState < 0) break;
  }
  // Resets -1 and -9 as well, so a later round starts from idle.
  state.pollingState = 0;
}

// Counts only state 1, so idle and failed states give false. The run flag is not looked at.
bool OXA_isRunning() { return OXA_state().fastState == 1 || OXA_state().pollingState == 1; }
