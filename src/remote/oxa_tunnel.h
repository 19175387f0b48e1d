#pragma once
// The tunnel agent's portal protocol: the fast tunnel (one long-lived connection
// that carries control lines and forwarded requests, answered length-framed) and
// the polling mode ("oxaagent.cgi" open and send), and the forwarding of a request
// to the default target or to a target named in the relays file.
//
// The portal is reached over TLS only (default port 443); "https://" targets too.
// Query values sent to the portal are %-escaped.
//
// Tunnel-agent thread only.
#include <cstdint>
#include <string>

#include "remote/oxa_io.h"

constexpr int OXA_REQUEST_BUFFER_SIZE = 4096;
constexpr int OXA_LINE_SIZE = 16384;
constexpr uint16_t OXA_PORTAL_PORT = 443;
// The RAM-disk spool of one forwarded response.
constexpr const char* OXA_RESP_FILE = "OXA_RESP_FILE";
// Responses of at most this size are spooled, larger ones streamed.
constexpr uint32_t OXA_SPOOL_LIMIT = 1048576;
constexpr const char* OXA_USER_AGENT = "OxaAgent/1.25 (Windows)";
// Polling asks the portal at most once a second when an open brings no request.
constexpr int64_t OXA_MIN_POLL_MS = 1000;

// Results of the forwarding besides 1 (answered) and 0 (answer in the spool or streamed).
constexpr int OXA_UNREACHABLE = -1;
constexpr int OXA_NAME_TOO_LONG = -2;
constexpr int OXA_BAD_REQUEST = -400;
constexpr int OXA_NOT_IMPLEMENTED = -501;

// One request from the portal: its request line and header lines, each ended with
// CR LF, and the final CR LF; the portal's reader holds a POST body behind it.
struct OxaRequest {
  char text[OXA_REQUEST_BUFFER_SIZE];
  int length = 0;
  // The body length as the portal frames it (a POST's is forwarded, any other's
  // dropped): its first "content-length:" line, whether or not that line fitted the text.
  bool post = false;
  uint32_t bodyLength = 0;
  bool cut = false;  // a line did not fit the text and was dropped
  // The head tells no body length that the agent and the servers behind it read
  // alike (a Transfer-Encoding, lengths that differ or are no plain number, a line
  // that is no field or longer than a line the agent reads): where the next request
  // begins is a guess.
  bool unframed = false;
};

// The fast tunnel's connection.
struct OxaTunnel {
  OxaLinkPtr link;
  OxaWriter writer;
  OxaReader reader;
  OxaRequest request;
  bool readyLogged = false;
};

struct OxaPoller {
  std::string host;
  std::string tunnelId;
  std::string aboKey;
  std::string password;  // sent with each open request (mode 0 only)
  std::string user;
  std::string userPassword;  // for the registration token
  std::string token;
  int32_t managed = 0;
  uint32_t period = 0;
  uint32_t soTimeout = 0;
  int32_t ticket = 0;
  // No reply with status 200 yet: the open asks for period 1.
  bool firstRequest = true;
  int32_t lastStatus = 0;
  OxaLinkPtr link;
  bool persistent = false;
  OxaWriter writer;
  // The connection, and the body of the reply read last, which every line and request
  // of the reply is read from.
  OxaReader portal;
  OxaBodySource bodySource;
  OxaReader reader;
  OxaRequest request;
};

// A TLS connection to the portal host ("host[:port]", default port 443) with the
// time-out for connect and handshake; null on failure (reported).
OxaLinkPtr OXA_openPortal(const char* portalHost, uint32_t timeoutMs);

// %-escapes a query value (everything but letters, digits and "-._~").
std::string OXA_escapeQueryValue(const std::string& value);

// ---------------------------------------------------------------- fast tunnel

void OXA_runFastTunnel(const char* portalHost, const char* tunnelId, const char* aboKey, int32_t managed);
// Serves control lines and requests until the tunnel ends: 0, or non-zero after the
// portal's shutdown line.
int OXA_serveTunnelLines(OxaTunnel* tunnel);

// ---------------------------------------------------------------- polling

void OXA_runPollingRound(const char* portalHost, const char* tunnelId, const char* aboKey, int32_t managed);
// 0 on success, else the portal's error number (or -1 without an answer).
int OXA_registerPolling(OxaPoller* poller);
// 1 when a request was received and forwarded into the spool.
int OXA_openPolling(OxaPoller* poller);
// 1 when the portal answered "Done".
int OXA_sendPollingResponse(OxaPoller* poller);
// The kept connection, else a new one (one retry while polling runs); null on failure.
OxaLink* OXA_connectPortal(OxaPoller* poller);
// base64 of "UNPW:" user ":" password into `out` (256 bytes); empty when the joined
// text would reach 50 characters.
void OXA_buildUnpwToken(char* out, const char* user, const char* password);

// ---------------------------------------------------------------- forwarding

// Dispatch of the request held by the tunnel (answers go framed to the portal) or
// by the poller (answers go into the spool).
int OXA_dispatchRequest(OxaTunnel* tunnel);
int OXA_dispatchPolled(OxaPoller* poller);
int OXA_forwardRequest(OxaTunnel* tunnel, const char* path, const char* target);
int OXA_forwardPolled(OxaPoller* poller, const char* path, const char* target);

// The target URL of `name` in the relays file (relative to the application folder),
// or null. The last name found is answered again without reading the file.
const char* OXA_lookupRelay(const char* relaysFile, const char* name);
// Forgets the cached relay (tests, and a new settings file).
void OXA_forgetRelay();

// Sends the spool behind the frame line "%u\n" of `frameLength` (the spool's size
// when negative), then deletes it. Nothing when there is none.
void OXA_sendSpool(OxaWriter* writer, int64_t frameLength = -1);

// Collects the request line `firstLine` and the header lines up to the empty line
// from `portal` into `request` (a line that does not fit is dropped).
void OXA_collectRequest(OxaReader* portal, const char* firstLine, int firstLength, OxaRequest* request);

// 1 while connected: the fast tunnel's or the polling state is 1.
bool OXA_isRunning();
