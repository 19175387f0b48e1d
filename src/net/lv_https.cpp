/*
 * Carries out one HTTP or HTTPS request at a time over a single shared connection and delivers the
 * reply as a RAM-disk file or as allocated text. HTTPS_execute takes the URL apart, reuses or
 * replaces the connection, sends the request and passes a source of bytes to HTTPS_readReply,
 * which frames, stores and, for gzip, inflates the body. A body that is kept goes through the RAM
 * disk even when the caller wants it in memory. Connection, counter and reply details are
 * file-wide state without a lock, so requests must run one after another.
 */
#include "net/lv_https.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/http_head.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/secret.h"
#include "core/str.h"
#include "core/trace.h"
#include "core/zip.h"
#include "net/http_limits.h"
#include "net/inet.h"
#include "net/net_hooks.h"
#include "net/srvr_auth.h"
#include "net/srvr_host.h"
#include "net/srvr_response.h"

// Filled by HTTPS_run and HTTPS_getToRamFile; HTTPS_requestText uses a record of its own and
// leaves this one alone.
HttpReplyInfo lastReplyInfo{};
// Emptied when an exchange begins during the start of a page load, then filled from that reply if
// its status carries data.
char serverName[HTTP_SERVER_NAME_SIZE] = "";
// Counts exchanges, failed ones included. While it is 0, a new TLS context also logs the library
// version and security level.
int32_t requestCounter = 0;
char locationUrl[256] = "";

namespace {

// The request head of the trace, one log line per header line.
void logRequestHead(const std::string& head) {
  LOG_print(1, "Request:\n");
  for (size_t pos = 0; pos < head.size();) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos) end = head.size();
    LOG_print(0, "%s\n", head.substr(pos, end - pos).c_str());
    // After the last line this may point past the text, which the loop condition catches. The
    // blank line that closes the head is logged as an empty line.
    pos = end + 2;
  }
}

constexpr int32_t kDefaultPort = 80;
// A kept connection idle for longer than this is replaced before the next request; one idle for
// exactly 10 is still used.
constexpr int32_t kIdleLimitSeconds = 10;
// The eleventh empty read in a row ends the wait as a time-out; a read that brings bytes starts
// the count again.
constexpr int kMaxEmptyReads = 11;
constexpr int kMaxHostPart = 8191;
constexpr int kTlsSecurityLevel = 0;
constexpr int kRefererRoom = 14;  // "Referer: " + "\r\n" + the closing "\r\n" + spare
constexpr const char* kVersionText = "1.7.0.167.0";

// The one connection every request here shares. Socket 0 means not connected, which is what
// openSocketAndTls and the reuse checks test.
HttpsConnection connection{.socket = 0, .ipv4 = {}, .ipv6 = {}, .port = kDefaultPort};

// Decides whether a reply gets an output file at all, and whether the wrappers below report
// success. A 204 counts as success although its file receives no bytes.
bool statusCarriesData(int status) { return status == 200 || status == 204 || status == 4000; }

// The host part without brackets, as certificates name it.
std::string certificateHost(const std::string& hostPart) {
  // "[fe80::1]:443" gives "fe80::1" and "plc:8443" gives "plc". Brackets are handled first,
  // because the colons inside an IPv6 address would otherwise be taken for the start of a port.
  std::string host = hostPart;
  if (!host.empty() && host[0] == '[') {
    size_t close = host.find(']');
    return host.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  if (size_t colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  return host;
}

// A kept socket the server has closed (or that holds bytes nobody asked for) must
// not carry the next request.
bool keptSocketUsable(const HttpsConnection& c) {
  OsSocketReady ready{};
  // A wait of no length: an idle, open connection has nothing to report and answers 0. A closed
  // one or one with stray bytes is readable, and a failed wait is not 0 either, so both are
  // refused.
  int result = OS_socketWait(c.socket, true, false, 0, false, &ready);
  return result == 0;
}

int connRecv(HttpsConnection& c, char* buffer, int size, int* error) {
  *error = 0;
  if (c.tlsSession) return OS_tlsRead(c.tlsSession.get(), buffer, size, error);
  int n = OS_socketRecv(c.socket, buffer, size);
  if (n < 0) {
    int32_t e = OS_socketLastError();
    // A blocking receive that ran into SO_RCVTIMEO.
    *error = e == wsa::WouldBlock ? wsa::TimedOut : e;
  }
  return n;
}

// Sends everything; answers 0 or the error. *sent counts what went out.
int32_t connSendAll(HttpsConnection& c, const char* data, int length, int* sent) {
  int done = 0;
  while (done < length) {
    int error = 0;
    int n;
    if (c.tlsSession) {
      n = OS_tlsWrite(c.tlsSession.get(), data + done, length - done, &error);
    } else {
      n = OS_socketSend(c.socket, data + done, length - done);
      if (n < 0) error = OS_socketLastError() == wsa::WouldBlock ? wsa::TimedOut : OS_socketLastError();
    }
    // A write that takes nothing also counts as a failure, or the loop would never end. Without an
    // error code it becomes -1, so that the caller cannot read it as success. The partial count in
    // *sent stays valid and later decides whether a POST may be repeated.
    if (n <= 0) return error != 0 ? error : -1;
    done += n;
    *sent += n;
  }
  return 0;
}

// Non-blocking connect with the connect time-out, abortable; the final error.
int32_t connectSocket(HttpsConnection& c, const OsSockAddr& target) {
  int32_t error = SOCK_connectError(c.socket, target, HTTPS_ERR_INVALID_RESPONSE);
  // The code -1 alone does not tell an abort from other failures; the abort flag does.
  if (error == -1 && sockUserAbort != 0) LOG_console("Connection aborted by the user (Ctrl+C)!\n");
  return error;
}

// The state of one exchange. HTTPS_execute fills one record for the sending side, and
// HTTPS_readReply builds a second one for the reply, so output fields set there are not seen by
// HTTPS_execute. Only the keep-alive decision travels back.
struct RunState {
  HttpRequest* request;
  HttpReply* reply;
  HttpReplyInfo* info;
  std::string url;
  std::string hostPart;
  std::string path;
  std::string head;
  OsSockAddr target;
  bool https;
  bool keepAlive;
  int bytesSent;
  // Set only by HTTPS_readReply; readHead and readResponse need it.
  const HttpsReplySource* source = nullptr;
  int ramHandle = -1;  // RAM handle of the output file
  std::string outName;
  // The caller named no output file: the body goes to HTTPS_DEFAULT_FILE and from there into
  // reply->data.
  bool wroteDefault = false;
  bool bodyOk = true;
  int64_t deadline = 0;  // CLK_tickMs by which the whole reply must be in
  int32_t deadlineMs = 0;
  int64_t maxBody = 0;   // body bytes the reply may bring
  // Lets dropOutput tell a RAM disk that was full already from one this body filled.
  bool diskFullBefore = false;
  int64_t bodyBytes = 0;
};

// A reply that keeps trickling in ends like a silent one.
bool pastDeadline(const RunState& run) {
  // Asked between receives, so a receive already waiting may pass the deadline by up to the
  // socket's own time-out.
  if (CLK_tickMs() <= run.deadline) return false;
  LOG_print(1, "No complete reply within %d ms: %s\n", run.deadlineMs, SEC_maskSecretsInText(run.url).c_str());
  return true;
}

// Brings the shared connection up in steps: TLS context, socket, connect, handshake. Each step is
// skipped when the connection already has its result, so a kept connection only gets its time-outs
// renewed. Answers 0 or an error that is never 0.
int32_t openSocketAndTls(RunState& run) {
  HttpsConnection& c = connection;
  if (run.https && !c.tlsContext) {
    // Remembered beside the context so that HTTPS_execute can check later whether a kept session
    // belongs to the same host name.
    c.tlsHost = certificateHost(run.hostPart);
    c.tlsContext = OS_tlsNewClientContext(c.tlsHost.c_str(), run.target.port, kTlsSecurityLevel);
    if (!c.tlsContext) return -1;
    if (requestCounter == 0) {
      LOG_print(0, "OpenSSL version %s\n", OS_tlsVersionText());
      LOG_print(0, "SSL Security level %d\n", OS_tlsSecurityLevel(c.tlsContext.get()));
    }
  }
  bool fresh = c.socket == 0;
  if (fresh) {
    int fd = OS_socketCreate(run.target.family);
    if (fd < 0) {
      LOG_error(OS_socketLastError(), "Failed to create a SOCK_STREAM of %s\n",
                run.target.family == 6 ? "AF_INET6" : "AF_INET");
      return OS_socketLastError();
    }
    c.socket = fd;
    c.connectTime = CLK_now();
    if (run.keepAlive && OS_socketSetKeepAlive(fd, true) != 0) LOG_print(0, "setsockopt(SO_KEEPALIVE)\n");
    if (OS_socketSetReuseAddress(fd, true) != 0) LOG_print(0, "setsockopt(SO_REUSEADDR)\n");
    // A body too long to share the head's block goes out in a second write, which
    // must not wait for the server's delayed acknowledgement of the head.
    if (OS_socketSetNoDelay(fd, true) != 0) LOG_print(0, "setsockopt(TCP_NODELAY)\n");
  }
  // Non-blocking only for the connect, so that it can time out or be aborted. Afterwards the
  // socket blocks again, because the handshake and the transfers rely on the send and receive
  // time-outs.
  OS_socketSetNonBlocking(c.socket, true);
  // One wait never outlasts the whole request's time.
  WEB_setSocketTimeouts(c.socket, std::min(SOCK_recvTimeoutMs(), run.deadlineMs),
                        std::min(SOCK_sendTimeoutMs(), run.deadlineMs));
  if (fresh) {
    int32_t error = connectSocket(c, run.target);
    if (error != 0) return error;
  }
  OS_socketSetNonBlocking(c.socket, false);
  if (run.https && !c.tlsSession) {
    c.tlsSession = OS_tlsNewSession(c.tlsContext.get(), c.socket);
    // Starts at -1 so that a session that could not be created is reported as an error too.
    int tlsError = -1;
    int result = c.tlsSession ? OS_tlsConnect(c.tlsSession.get(), &tlsError) : -1;
    if (result != 1) {
      LOG_console("SSL_connect() %d, err: %d\n", result, tlsError);
      LOG_console("Error: Could not build a SSL session to https://%s\n", run.hostPart.c_str());
      return tlsError != 0 ? tlsError : -1;
    }
  }
  return 0;
}

// Sends head and body and adds the bytes that went out to run.bytesSent, also when it fails half
// way.
int32_t sendRequest(RunState& run) {
  HttpsConnection& c = connection;
  HttpRequest* r = run.request;
  // A short POST body shares the first write with the head. With a head of 300 bytes, the body
  // must be shorter than HTTPS_BLOCK_SIZE - 300; a longer one follows separately below.
  bool appended = r->method == HTTP_POST && r->bodyLength > 0 &&
                  r->bodyLength < HTTPS_BLOCK_SIZE - static_cast<int>(run.head.size());
  std::string first = run.head;
  if (appended) first.append(r->body, static_cast<size_t>(r->bodyLength));
  int32_t error = connSendAll(c, first.data(), static_cast<int>(first.size()), &run.bytesSent);
  // A successful send only means that the system took the bytes; the pending error shows a
  // connection that has broken meanwhile.
  if (error == 0) error = OS_socketPendingError(c.socket);
  if (error != 0) {
    LOG_console(" Failed to send request with error: %d\n", error);
    return error;
  }
  if (r->method == HTTP_POST && r->bodyLength > 0 && !appended) {
    error = connSendAll(c, r->body, r->bodyLength, &run.bytesSent);
    if (error != 0) {
      LOG_console(" Failed to send body, with error: %d\n", error);
      return error;
    }
  }
  return 0;
}

// Reads until a whole head (a 100 Continue is passed over). Fills head text and
// the body bytes that came with it.
int32_t readHead(RunState& run, std::string& head, std::string& bodyStart) {
  const HttpsReplySource& source = *run.source;
  char buffer[HTTPS_BLOCK_SIZE];
  // Stays at HTTPS_BLOCK_SIZE - 1 or less, which leaves room for the terminator written at the top
  // of the loop.
  int used = 0;
  int empty = 0;
  for (;;) {
    // Is a head complete in what we have?
    buffer[used] = '\0';
    if (const int end = SRVR_headEnd(buffer, used); end >= 0) {
      const size_t endAt = static_cast<size_t>(end);
      head.assign(buffer, endAt);
      bodyStart.assign(buffer + endAt, static_cast<size_t>(used) - endAt);
      int major, minor, status;
      if (head.compare(0, 5, "HTTP/") == 0 && std::sscanf(head.c_str() + 5, "%d.%d %d", &major, &minor, &status) == 3 &&
          SRVR_isInterim(status)) {
        // An interim answer: the real head follows.
        std::memcpy(buffer, bodyStart.data(), bodyStart.size());
        // What followed the interim head is now at the front and is searched before the next
        // receive; a final head that came in the same read would otherwise wait for bytes that
        // never arrive. Example: a 25-byte "HTTP/1.1 100 Continue" head with 200 bytes behind it
        // leaves used at 200.
        used = static_cast<int>(bodyStart.size());
        empty = 0;
        continue;
      }
      return 0;
    }
    if (used >= HTTPS_BLOCK_SIZE - 1) {
      // A head this long leaves its unread rest in front of the next reply.
      LOG_print(1, "Response head longer than %d bytes: %s\n", HTTPS_BLOCK_SIZE - 1, run.url.c_str());
      return HTTPS_ERR_INVALID_RESPONSE;
    }
    if (pastDeadline(run)) return wsa::TimedOut;
    int error = 0;
    int n = source.receive(buffer + used, HTTPS_BLOCK_SIZE - 1 - used, &error);
    if (n > 0) {
      used += n;
      empty = 0;
      continue;
    }
    if (n < 0) return error != 0 ? error : -1;
    // An empty read may hide a socket error, so the source is asked for one if it can tell.
    int32_t pending = source.pendingError ? source.pendingError() : 0;
    if (pending != 0) return pending;
    // A reused connection the server closed before answering: as a reset.
    if (used == 0 && source.reused) return wsa::ConnReset;
    if (++empty >= kMaxEmptyReads) return wsa::TimedOut;
  }
}

int32_t writeBody(RunState& run, const char* data, int length) {
  // Without an open output the bytes are dropped, not refused: the text of a 404 page is read off
  // the connection but kept nowhere.
  if (run.ramHandle < 0 || length <= 0) return 0;
  run.bodyBytes += length;
  // Exactly the limit is allowed: with a limit of 1000 and 900 bytes stored, 100 more fit and 101
  // fail. For gzip this counts compressed bytes; readResponse checks the inflated size afterwards.
  if (run.bodyBytes > run.maxBody) {
    LOG_print(1, "Reply body larger than %lld bytes: %s\n", static_cast<long long>(run.maxBody),
              SEC_maskSecretsInText(run.url).c_str());
    return HTTPS_ERR_TOO_LARGE;
  }
  if (RD_write(run.ramHandle, data, length) < 0) return HTTPS_ERR_DISK_FULL;
  return 0;
}

// Size of a RAM-disk file, -1 when it cannot be opened.
int32_t ramFileSize(const char* name) {
  int handle = RD_openForRead(name);
  if (handle < 0) return -1;
  int32_t size = RD_handleSize(handle);
  RD_closeHandle(handle);
  return size;
}

void closeOutput(RunState& run) {
  if (run.ramHandle >= 0) RD_closeHandle(run.ramHandle);
  // Marks the output as closed, so that dropOutput may call this again after readResponse already
  // did.
  run.ramHandle = -1;
}

// Takes the reply from head to stored body: reads and checks the head, opens the output, reads the
// body by chunks, by count or to the end of the connection, then inflates it and loads it into
// memory where asked. On an error it may leave files behind, which HTTPS_readReply removes through
// dropOutput.
int32_t readResponse(RunState& run) {
  HttpRequest* r = run.request;
  HttpReplyInfo* info = run.info;
  std::string head, body;
  int32_t error = readHead(run, head, body);
  if (error != 0) return error;
  if (!SRVR_headReadable(head)) return HTTPS_ERR_INVALID_RESPONSE;

  int major = 0, minor = 0, status = 0;
  if (head.compare(0, 5, "HTTP/") != 0 || std::sscanf(head.c_str() + 5, "%d.%d %d", &major, &minor, &status) != 3) {
    LOG_console("Error: Invalid response!\n");
    return HTTPS_ERR_INVALID_RESPONSE;
  }
  if (status != 200) LOG_console("HTTP: %d, %s\n", status, run.url.c_str());
  run.reply->status = status;
  info->status = status;
  // Must be set before the head is parsed: without a Connection line, HTTPS_parseResponseHead
  // decides on keeping the connection from this number.
  info->version = SRVR_versionNumber(major, minor);
  int contentLength = HTTPS_parseResponseHead(info, head.c_str(), status);
  if (contentLength == HTTPS_INVALID_LENGTH) {
    // A negative or wrapping length, or two, would frame the body wrongly.
    std::string text;
    SRVR_headContentLength(head, &text);
    LOG_print(1, "Invalid Content-Length: %s\n", LOG_excerpt(text).c_str());
    return HTTPS_ERR_INVALID_RESPONSE;
  }
  // Kept only when both sides want it: a server may answer HTTP/1.1 without a
  // Connection line and still close after a request that did not ask to keep.
  run.keepAlive = run.keepAlive && info->keepAlive != 0;

  if (NET_hooks().startPageLoading() && statusCarriesData(status))
    STR_copy(serverName, info->serverName, HTTP_SERVER_NAME_SIZE);
  // No body for HEAD, nor for the statuses that never carry one.
  const bool bodyless = r->method == HTTP_HEAD || status == 204 || status == 304;
  // 0 means no body, -1 a body of unknown length, anything else the exact count. A HEAD reply with
  // "Content-Length: 500" still expects 0, since waiting for those 500 bytes would end in a
  // time-out.
  int expected = bodyless ? 0 : contentLength;
  if (statusCarriesData(status)) {
    run.outName = r->outFile != nullptr ? r->outFile : HTTPS_DEFAULT_FILE;
    run.wroteDefault = r->outFile == nullptr;
    // A gzip body is collected in a file of its own and inflated into outName once it is complete.
    const char* name = info->gzip ? HTTPS_GZIP_FILE : run.outName.c_str();
    int handle = RD_open(name, "wb");
    // RD_open numbers its files from RD_FILE_HANDLE_BASE, while the calls that write and close
    // here take the number without that base. A lower answer becomes -1, no output.
    run.ramHandle = handle >= RD_FILE_HANDLE_BASE ? handle - RD_FILE_HANDLE_BASE : -1;
  } else if ((status == 401 && r->authToken == nullptr) || status == 407) {
    // A 401 to a request with a session token refuses the token: its caller logs in again.
    const char* challenge = info->digestChallenge != nullptr ? info->digestChallenge : info->basicChallenge;
    // A digest challenge is preferred over a basic one when the server offers both. The last
    // argument tells a proxy's demand from the server's.
    SRVR_onAuthRequired(run.hostPart.c_str(), challenge, status == 407);
  }

  ChunkDecoder decoder{};
  // Chunks frame the body whatever length the head names beside them, 0 included.
  bool chunked = info->chunked != 0 && !bodyless;
  int received = 0;
  if (!body.empty() && (expected != 0 || chunked)) {
    // These bytes arrived together with the head. If 120 came for a body of 100, then 100 are
    // stored, 20 are logged, and received equals expected, so the loop below does not start.
    received = static_cast<int>(body.size());
    int n = chunked ? SRVR_dechunkStart(&decoder, body.data(), received) : received;
    if (expected >= 0 && !chunked && n > expected) {
      SRVR_logBytesPastBody(expected, n - expected);
      n = received = expected;
      run.keepAlive = false;
    }
    error = decoder.failed != 0 ? HTTPS_ERR_INVALID_RESPONSE : writeBody(run, body.data(), n);
  }
  char block[HTTPS_BLOCK_SIZE];
  int empty = 0;
  // A chunked body is read to the end of its trailer, so nothing of it is left in
  // front of the next reply on a kept connection.
  while (error == 0 && (chunked ? decoder.trailerDone == 0 : (received < expected || expected < 0))) {
    if (pastDeadline(run)) {
      error = wsa::TimedOut;
      break;
    }
    int n = run.source->receive(block, sizeof block, &error);
    if (n > 0) {
      empty = 0;
      // With 900 of 1000 bytes in and a block of 150, 50 are reported as surplus and 100 are
      // stored. The surplus makes the position in the stream uncertain, so the connection is not
      // kept.
      if (!chunked && expected >= 0 && n > expected - received) {
        // Bytes behind the counted body belong to no reply that was asked for.
        SRVR_logBytesPastBody(expected, n - (expected - received));
        n = expected - received;
        run.keepAlive = false;
      }
      received += n;
      // For a chunked body, received counts raw bytes with their framing, while data is what
      // decoding left at the front of the block to be written.
      int data = chunked ? SRVR_dechunk(&decoder, block, n) : n;
      error = decoder.failed != 0 ? HTTPS_ERR_INVALID_RESPONSE : writeBody(run, block, data);
      // Asked after each stored block, so an operator's stop takes effect in the middle of a long
      // body.
      if (error == 0 && INET_hooks().stopLoadingRequested()) error = HTTPS_ERR_CANCELLED;
      continue;
    }
    // The end of the connection or an empty read ends a body of unknown length, and
    // the trailer of a chunked body that reached its last chunk; a counted one must
    // reach its length.
    const bool inTrailer = chunked && decoder.lastChunkSeen != 0;
    if (n < 0 && !inTrailer) break;
    if ((expected < 0 && !chunked) || inTrailer) {
      // The body itself is complete at this point, so an error while waiting for the trailer does
      // not spoil the reply.
      if (inTrailer) error = 0;
      run.keepAlive = false;
      break;
    }
    if (++empty >= kMaxEmptyReads) error = wsa::TimedOut;
  }
  // Closed before the file is opened again below for inflating or loading.
  closeOutput(run);
  if (error != 0) return error;

  // Only a 200 reply brings data to the caller. A 204 asked for in memory therefore ends with null
  // data, length 0 and its temporary file deleted.
  int dataBytes = status == 200 ? received : 0;
  if (info->gzip && run.outName.size() > 0) {
    if (dataBytes > 0) {
      if (ZIP_gunzipFile(HTTPS_GZIP_FILE, run.outName.c_str()) != 0) {
        RD_deleteFile(HTTPS_GZIP_FILE);
        LOG_print(1, "gzip body of %s cannot be inflated\n", SEC_maskSecretsInText(run.url).c_str());
        return HTTPS_ERR_INVALID_RESPONSE;
      }
      // Inflating is bounded by the RAM disk; a narrower limit is checked here.
      if (ramFileSize(run.outName.c_str()) > run.maxBody) {
        RD_deleteFile(HTTPS_GZIP_FILE);
        LOG_print(1, "Reply body larger than %lld bytes: %s\n", static_cast<long long>(run.maxBody),
                  SEC_maskSecretsInText(run.url).c_str());
        return HTTPS_ERR_TOO_LARGE;
      }
    }
    RD_deleteFile(HTTPS_GZIP_FILE);
  }
  if (run.wroteDefault) {
    if (dataBytes > 0) {
      int handle = RD_openForRead(HTTPS_DEFAULT_FILE);
      if (handle < 0) return HTTPS_ERR_REOPEN;
      int32_t size = RD_handleSize(handle);
      // One byte more than the file, for a terminator that makes the data usable as a C string;
      // reply->length does not count it. The block comes from malloc, so its owner releases it
      // with free.
      char* data = static_cast<char*>(std::malloc(static_cast<size_t>(size) + 1));
      if (data == nullptr) {
        RD_closeAndDelete(handle);
        return HTTPS_ERR_NO_MEMORY;
      }
      int32_t got = RD_read(handle, data, size);
      data[got > 0 ? got : 0] = '\0';
      run.reply->data = data;
      run.reply->length = got > 0 ? got : 0;
      RD_closeAndDelete(handle);
    } else {
      RD_deleteFile(HTTPS_DEFAULT_FILE);
    }
    r->outFile = nullptr;
  }
  return 0;
}

// Errors after which the same request goes out once more on a new connection.
bool isResetError(int32_t error) {
  // A time-out is not in this list: a server that is merely slow is not asked a second time.
  return error == wsa::NetReset || error == wsa::ConnAborted || error == wsa::ConnReset;
}

// Removes a file the caller named as well, so a broken download leaves no partial content under
// that name. If the reply failed before its output was opened, outName is empty and an existing
// file of that name stays.
void dropOutput(RunState& run) {
  closeOutput(run);
  RD_deleteFile(HTTPS_GZIP_FILE);
  if (!run.outName.empty()) RD_deleteFile(run.outName.c_str());
  // A body meant for memory that ran the RAM disk full gave its blocks back: purging
  // the cached pages would not help it, and a page loaded next would be taken for
  // one that did not fit.
  if (run.wroteDefault && !run.diskFullBefore) RD_clearFull();
  run.outName.clear();
  run.wroteDefault = false;
  run.bodyBytes = 0;
}

void startLibrary() {
  static bool started = false;
  if (started) return;
  OS_tlsInit();
  started = true;
}

}  // namespace

// Reads one reply from any source of bytes, not only the shared connection. On entry *keepAlive
// says whether the request asked to keep the connection, on return whether it may carry another
// one. A source deadline of 0 means no deadline.
int32_t HTTPS_readReply(HttpRequest* request, HttpReply* reply, HttpReplyInfo* info, const HttpsReplySource& source,
                        const char* hostPart, bool* keepAlive) {
  RunState run{};
  run.request = request;
  run.reply = reply;
  run.info = info;
  run.url = request->url != nullptr ? request->url : "";
  run.hostPart = hostPart != nullptr ? hostPart : "";
  run.keepAlive = *keepAlive;
  run.source = &source;
  run.deadline = source.deadline != 0 ? source.deadline : INT64_MAX;
  run.deadlineMs = source.deadlineMs;
  run.maxBody = HTTP_maxBodyBytes();
  // Taken before the first write, otherwise it could no longer tell whose data filled the disk.
  run.diskFullBefore = RD_isFull();
  int32_t error = readResponse(run);
  // Nothing of a broken reply stays behind.
  if (error != 0) dropOutput(run);
  *keepAlive = run.keepAlive;
  return error;
}

// The method numbers SRVR_digestAuthHeader is given. PUT, LINK and DELETE have one although
// HTTPS_writeRequestHead refuses those methods; anything unknown gives 0.
int HTTPS_authMethodCode(int method) {
  switch (method) {
    case HTTP_POST: return 2;
    case HTTP_GET: return 1;
    case HTTP_HEAD: return 3;
    case HTTP_PUT: return 4;
    case HTTP_LINK: return 6;
    case HTTP_DELETE: return 5;
    default: return 0;
  }
}

// Builds the whole head and answers its length, or -1 for an unsupported method or a head that is
// too long. It also changes the request: bodyLength and authToken may be different afterwards.
int HTTPS_writeRequestHead(HttpRequest* r, std::string& head, const char* host, const char* path, int keepAlive) {
  head.clear();
  switch (r->method) {
    case HTTP_POST: head = "POST "; break;
    case HTTP_GET: head = "GET "; break;
    case HTTP_HEAD: head = "HEAD "; break;
    default:
      std::fputs("Invalid http request or not supported yet\n", stderr);
      return -1;
  }
  std::string p = path != nullptr && path[0] != '\0' ? path : "/";
  // A space would end the target early in the request line: "/a b" goes out as "/a+b".
  for (char& ch : p)
    if (ch == ' ') ch = '+';
  head += p;
  char letter = NET_hooks().serverLetter();
  head += cfg.http_version == 1 || letter == 'e' || letter == 'u' ? " HTTP/1.1\r\n" : " HTTP/1.0\r\n";
  head += "Host: " + std::string(host != nullptr ? host : "").substr(0, 128) + "\r\n";
  head += std::string("User-Agent: ") + HTTPS_AGENT_NAME + "/" + kVersionText + "\r\n";
  // sendRequest relies on this: a bodyLength above 0 then implies a body to read from.
  if (r->body == nullptr) r->bodyLength = 0;
  if (r->method == HTTP_POST) {
    if (r->contentType != nullptr) head += std::string("Content-Type: ") + r->contentType + "\r\n";
    if (r->bodyLength != 0) head += "Content-Length: " + std::to_string(static_cast<uint32_t>(r->bodyLength)) + "\r\n";
  }
  // The token is stored in the request, not just written out, because readResponse looks at it to
  // tell a refused token from a missing login.
  if (r->authToken == nullptr && letter == 'z') r->authToken = NET_hooks().s7SessionToken(host);
  if (r->authToken != nullptr) head += std::string("X-Auth-Token: ") + r->authToken + "\r\n";
  head += "Accept-Encoding: gzip, deflate\r\n";
  if (keepAlive) head += "Connection: keep-alive\r\n";
  // Credentials go only to the host they were made for.
  if (std::string value = SRVR_authorizationFor(0, host); !value.empty())
    head += "Authorization: " + value + "\r\n";
  if (std::string value = SRVR_authorizationFor(1, host); !value.empty())
    head += "Proxy-Authorization: " + value + "\r\n";
  const char* cookie = SRVR_cookieHeaderText();
  if (cookie != nullptr && cookie[0] != '\0') head += std::string("Cookie: ") + cookie + "\r\n";
  const char* referer = NET_hooks().refererText();
  // The Referer is optional: one that does not fit is left out instead of failing the request. A
  // referer of 100 characters needs 114 bytes of room.
  if (referer != nullptr && referer[0] != '\0' &&
      head.size() + std::strlen(referer) + kRefererRoom < static_cast<size_t>(HTTPS_MAX_REQUEST_HEAD))
    head += std::string("Referer: ") + referer + "\r\n";
  head += "\r\n";
  if (head.size() > static_cast<size_t>(HTTPS_MAX_REQUEST_HEAD)) {
    LOG_error(0, "Request head of %d bytes is too long\n", static_cast<int>(head.size()));
    head.clear();
    return -1;
  }
  return static_cast<int>(head.size());
}

// Fills info from the head and answers the body length, -1 when none is given, or
// HTTPS_INVALID_LENGTH. The caller sets info->version beforehand.
int HTTPS_parseResponseHead(HttpReplyInfo* info, const char* head, int status) {
  int result = -1;
  info->keepAlive = 0;
  if (const char* v = SRVR_findHeader(head, "server:")) {
    size_t n = std::min(std::strcspn(v, "\r\n"), static_cast<size_t>(HTTP_SERVER_NAME_SIZE - 1));
    std::memcpy(info->serverName, v, n);
    info->serverName[n] = '\0';
  }
  if (const int32_t length = SRVR_headContentLength(head, nullptr); length != SRVR_NO_LENGTH) {
    // Any negative value other than SRVR_NO_LENGTH stands for a length that cannot be used.
    result = length < 0 ? HTTPS_INVALID_LENGTH : length;
    info->contentLength = result;
  }
  // A "close" on any Connection line ends the connection, whatever stands before it.
  if (HEAD_findField(head, "connection"))
    info->keepAlive = HEAD_listsToken(head, "connection", "keep-alive") && !HEAD_listsToken(head, "connection", "close");
  else
    info->keepAlive = info->version > 100 ? 1 : 0;
  // Can only take the permission to keep the connection away, never grant it. "timeout=5, max=0"
  // sets the time-out to 5 and still ends the connection, since no further request is allowed on
  // it.
  if (const char* v = SRVR_findHeader(head, "keep-alive:")) {
    std::string line(v, std::strcspn(v, "\r\n"));
    if (const char* t = STR_findNoCase(line.c_str(), "timeout=")) info->keepAliveTimeout = std::atoi(t + 8);
    if (const char* m = STR_findNoCase(line.c_str(), "max="))
      if (std::atoi(m + 4) < 1) info->keepAlive = 0;
  }
  if (SRVR_headChunked(head) != 0) info->chunked = 1;
  info->gzip = SRVR_headGzip(head, true);
  SRVR_takeStatusHeaders(info, head, status, true, locationUrl);
  return result;
}

// Closes the connection and drops its TLS state. With keepAddress the address, port, times and
// host name stay; without it the record goes back to its initial values. Calling it on a closed
// connection does no harm.
void HTTPS_closeConnection(HttpsConnection* c, int keepAddress) {
  if (c->socket != 0) {
    // A connect that failed may have left the socket non-blocking.
    OS_socketSetNonBlocking(c->socket, false);
    // The TLS farewell travels over the socket, so it has to come before the close.
    if (c->tlsSession) OS_tlsShutdown(c->tlsSession.get());
    OS_socketClose(c->socket);
  }
  c->tlsSession.reset();
  c->tlsContext.reset();
  c->socket = 0;
  c->lastUse = 0;
  if (keepAddress) return;
  c->connectTime = 0;
  c->serverKeepAliveTimeout = 0;
  std::memset(c->ipv4, 0, sizeof c->ipv4);
  std::memset(c->ipv6, 0, sizeof c->ipv6);
  c->port = kDefaultPort;
  c->https = 0;
  c->ipv6Flag = 0;
  c->tlsHost.clear();
}

// Runs one exchange, with one repeat after a reset. The result 0 only says that a whole reply was
// read, so a 404 gives 0 too and callers must look at reply->status. The request must not be null.
// *reply is overwritten without being freed, and afterwards the caller owns reply->data.
int HTTPS_execute(HttpRequest* r, HttpReply* reply, HttpReplyInfo* infoIn) {
  startLibrary();
  // The controller's words in this exchange are its own lines, bounded as such.
  LogSource source("controller", SRVR_urlHost(r != nullptr && r->url != nullptr ? r->url : ""));
  HttpReplyInfo localInfo{};
  HttpReplyInfo* info = infoIn != nullptr ? infoIn : &localInfo;
  sockLastError = 0;
  *reply = HttpReply{};
  // The range is the one field the caller passes in through info, so it is carried across the
  // clearing.
  HttpByteRange* range = info->range;
  *info = HttpReplyInfo{};
  info->range = range;
  if (NET_hooks().startPageLoading()) {
    serverName[0] = '\0';
    requestCounter = 0;
  }
  RunState run{};
  run.request = r;
  run.reply = reply;
  run.info = info;
  run.url = r->url != nullptr ? r->url : "";
  run.keepAlive = cfg.keep_alive != 0;
  HttpReplyScope fileScope(0, HTTP_isFileDownload() || r->outFile != nullptr);
  run.deadlineMs = HTTP_requestDeadlineMs(SOCK_connectTimeoutMs(), SOCK_recvTimeoutMs());
  // Set once, before the attempts: a repeat gets only the time the first try left over.
  run.deadline = CLK_tickMs() + run.deadlineMs;

  int32_t error = 0;
  HttpsConnection& c = connection;
  const char* rest = nullptr;
  uint16_t port = 80;
  if (STR_startsWithNoCase("http://", run.url.c_str())) {
    rest = run.url.c_str() + 7;
    run.https = false;
  } else if (STR_startsWithNoCase("https://", run.url.c_str())) {
    rest = run.url.c_str() + 8;
    run.https = true;
    port = 443;
    OS_tlsClearErrors();
  } else {
    std::string scheme = run.url.substr(0, run.url.find(':'));
    LOG_error(0, "Protocol '%s' not supported!\n", scheme.c_str());
    error = -1;
  }

  if (error == 0) {
    size_t slash = std::strcspn(rest, "/");
    run.hostPart.assign(rest, std::min(slash, static_cast<size_t>(kMaxHostPart)));
    if (size_t at = run.hostPart.rfind('@'); at != std::string::npos) run.hostPart.erase(0, at + 1);
    run.path = rest[slash] == '/' ? std::string(rest + slash) : std::string("/");
    uint8_t address[16] = {};
    // The port goes in as the scheme's default, 80 or 443, and may be replaced by the one in the
    // host part. Family 0 means no address was found.
    int family = SRVR_parseHostPort(run.hostPart.c_str(), address, &port);
    if (family == 0) {
      std::fprintf(stderr, "No route to host '%s'\n", LOG_excerpt(run.hostPart).c_str());
      sockLastError = -10;
      error = -1;
    } else {
      run.target = OsSockAddr{.family = family, .address = {}, .port = port};
      std::memcpy(run.target.address, address, family == 6 ? 16 : 4);
    }
  }

  if (error == 0) {
    bool v6 = run.target.family == 6;
    // For HTTPS the host name must match as well: two names can share one address, but the TLS
    // session was made for only one of them.
    bool same = c.socket != 0 && c.ipv6Flag == v6 && c.port == run.target.port && c.https == run.https &&
                std::memcmp(v6 ? c.ipv6 : c.ipv4, run.target.address, v6 ? 16 : 4) == 0 &&
                (!run.https || c.tlsHost == certificateHost(run.hostPart));
    if (!same) {
      HTTPS_closeConnection(&c, 1);
      c.ipv6Flag = v6;
      c.port = run.target.port;
      c.https = run.https;
      std::memset(c.ipv4, 0, 4);
      std::memset(c.ipv6, 0, 16);
      std::memcpy(v6 ? c.ipv6 : c.ipv4, run.target.address, v6 ? 16 : 4);
      c.serverKeepAliveTimeout = 0;
    }

    // Target and digest value are prepared before the head is written, because the head takes its
    // Authorization lines from the same module.
    SRVR_setRequestTarget(run.hostPart.c_str(), run.https);
    if ((cfg.optionBits & server_flags::DigestActive) != 0)
      SRVR_digestAuthHeader(HTTPS_authMethodCode(r->method), run.path.c_str());
    if (HTTPS_writeRequestHead(r, run.head, run.hostPart.c_str(), run.path.c_str(), run.keepAlive ? 1 : 0) < 0)
      error = -1;
    else if (TRACE_on(trace::HttpTrace) || cfg.debug_level > 2)
      logRequestHead(run.head);
  }

  if (error == 0 && run.keepAlive && c.socket != 0) {
    int64_t now = CLK_now();
    // The server's own limit counts from the connect, not from the last use: with a time-out of 5
    // and a connect at 100, the connection is replaced at 105 even if it was used at 104.
    if ((c.serverKeepAliveTimeout > 0 && now - c.connectTime >= c.serverKeepAliveTimeout) ||
        now - c.lastUse > kIdleLimitSeconds || !keptSocketUsable(c))
      HTTPS_closeConnection(&c, 1);
  }

  for (int attempt = 0; error == 0; ++attempt) {
    // Noted before the socket is opened: on a reused connection, a close before the first byte
    // counts as a reset and so leads to the repeat.
    bool reused = c.socket != 0;
    run.bytesSent = 0;
    error = openSocketAndTls(run);
    if (error == 0) error = sendRequest(run);
    if (error == 0) {
      HttpsReplySource source{[](char* buffer, int size, int* e) { return connRecv(connection, buffer, size, e); },
                              [] { return OS_socketPendingError(connection.socket); }, reused, run.deadline,
                              run.deadlineMs};
      error = HTTPS_readReply(r, reply, info, source, run.hostPart.c_str(), &run.keepAlive);
      c.serverKeepAliveTimeout = info->keepAliveTimeout;
    }
    if (error == 0) break;
    // A POST is repeated only if none of its bytes went out, since the server may already have
    // acted on it. GET and HEAD may be sent twice.
    bool mayRepeat = r->method == HTTP_GET || r->method == HTTP_HEAD || run.bytesSent == 0;
    if (attempt > 0 || !isResetError(error) || !mayRepeat) break;
    // The connection was reset: once more on a new one.
    HTTPS_closeConnection(&c, 1);
    *reply = HttpReply{};
    // Lets the loop run again; the attempt number stops it after the second try.
    error = 0;
  }

  if (error != 0) {
    // Only positive codes have a system text; the others are logged by number alone.
    std::string text = error >= 1 ? OS_formatSystemError(error) : std::string();
    LOG_console(" Error: %d, %s\n", error, text.c_str());
    LOG_print(1, "Failed to load %s\n", run.url.c_str());
    LOG_print(0, "Error %d, %s\n", error, text.c_str());
    std::free(reply->data);
    reply->data = nullptr;
    reply->length = 0;
    // After a failure the stream may hold half a reply, so nothing of this connection is used
    // again.
    HTTPS_closeConnection(&c, 0);
  } else if (!run.keepAlive || (reply->status == 404 && NET_hooks().serverLetter() == 'x')) {
    HTTPS_closeConnection(&c, 1);
  } else {
    // The idle limit of the next request is measured from here.
    c.lastUse = CLK_now();
  }
  ++requestCounter;
  return error;
}

// The callbacks also run after a failed exchange, then with null data. The reply is freed once
// both have returned, so they must copy what they want to keep. A null request answers -1 and
// calls nothing.
int HTTPS_run(HttpRequest* request) {
  if (request == nullptr) return -1;
  HttpReply reply{};
  int result = HTTPS_execute(request, &reply, &lastReplyInfo);
  if (request->onComplete != nullptr) request->onComplete(request, &reply);
  if (request->onCleanup != nullptr) request->onCleanup(request);
  std::free(reply.data);
  return result;
}

// The caller frees the returned text, which may be null. A 404 answers null with *error at -1 and
// *status at 404, so a refused page can be told from a failed transfer.
char* HTTPS_requestText(const char* url, int* length, int* error, int* status) {
  std::string copy = url != nullptr ? url : "";
  HttpRequest request{};
  request.method = HTTP_GET;
  request.url = copy.c_str();
  HttpReply reply{};
  HttpReplyInfo info{};
  int result = HTTPS_execute(&request, &reply, &info);
  if (error != nullptr) *error = result != 0 ? result : (statusCarriesData(reply.status) ? 0 : -1);
  if (status != nullptr) *status = reply.status;
  if (length != nullptr) *length = reply.length;
  return reply.data;
}

// Answers 1 for success and 0 for failure, unlike the 0 for success of HTTPS_execute. A status
// without data, such as 404, never opens the output, so a file already stored under ramName stays
// as it was.
int HTTPS_getToRamFile(const char* ramName, const char* url, int* error, int* status) {
  HttpRequest request{};
  request.method = HTTP_GET;
  request.url = url;
  request.outFile = ramName;
  HttpReply reply{};
  int result = HTTPS_execute(&request, &reply, &lastReplyInfo);
  std::free(reply.data);
  bool ok = result == 0 && statusCarriesData(reply.status);
  if (error != nullptr) *error = result != 0 ? result : (ok ? 0 : -1);
  if (status != nullptr) *status = reply.status;
  return ok ? 1 : 0;
}

const HttpsConnection& HTTPS_connection() { return connection; }

// Back to the state at program start: the next request connects anew, and the next TLS context
// logs its versions again.
void HTTPS_reset() {
  HTTPS_closeConnection(&connection, 0);
  requestCounter = 0;
  locationUrl[0] = '\0';
  serverName[0] = '\0';
  lastReplyInfo = HttpReplyInfo{};
}
