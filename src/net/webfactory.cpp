#include "net/webfactory.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"
#include "core/xml_reader.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "net/http_limits.h"
#include "net/net_hooks.h"
#include "net/sock.h"
#include "net/srvr_auth.h"
#include "net/srvr_client.h"
#include "net/srvr_host.h"
#include "net/srvr_response.h"

char wfSessionId[WF_SESSION_SIZE] = "";
std::atomic<int32_t> wfLock{0};
char wfNamespace[WF_NAMESPACE_SIZE] = "";

namespace {

constexpr const char* kEnvelopeHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope "
    "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\" "
    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
    "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\"><soap:Body>";
constexpr const char* kEnvelopeTail = "</soap:Body></soap:Envelope>";
constexpr const char* kNamespaceTail = "/webfactory/webservices";

std::vector<char> replyBuffer;
int32_t replyLength = 0;
// host[:port] keys of the relay that issued the session id and that described the namespace.
std::string sessionHost;
std::string namespaceHost;
// Why reads fail, named when the reason changes.
LogOnChange readFailure;
// The error code each variable was last refused with: a variable the relay keeps
// refusing is named again only when its code changes.
std::unordered_map<std::string, long> refusedItems;
constexpr size_t kRefusedItemsMax = 4096;

char* reply() {
  if (replyBuffer.empty()) replyBuffer.assign(WF_BUFFER_SIZE, '\0');
  return replyBuffer.data();
}

class WfLock {
 public:
  WfLock() {
    int32_t expected = 0;
    while (!wfLock.compare_exchange_weak(expected, 1)) {
      expected = 0;
      CLK_sleepMs(5);
    }
  }
  ~WfLock() { wfLock.store(0); }
  WfLock(const WfLock&) = delete;
  WfLock& operator=(const WfLock&) = delete;
};

std::string escaped(const char* text) { return XML_escapedText(text != nullptr ? text : ""); }

std::string hostKey(const char* host) { return SRVR_hostKey(host != nullptr ? host : ""); }

// A session id or namespace of another relay is not this one's.
void forgetForeign(const char* host) {
  std::string key = hostKey(host);
  if (wfSessionId[0] != '\0' && sessionHost != key) {
    wfSessionId[0] = '\0';
    sessionHost.clear();
  }
  if (wfNamespace[0] != '\0' && namespaceHost != key) {
    wfNamespace[0] = '\0';
    namespaceHost.clear();
  }
}

// The body of the reply text: behind the head's first empty line (CR LF or a bare LF,
// as every other head reader ends a head), npos while there is none.
size_t bodyStart(std::string_view text) {
  const int end = SRVR_headEnd(text.data(), static_cast<int>(text.size()));
  return end < 0 ? std::string_view::npos : static_cast<size_t>(end);
}

// Relay address of a host text: IPv4 address (network order, 0 none) and port.
void relayAddress(const char* host, uint32_t* address, uint16_t* port) {
  *address = 0;
  *port = 80;
  if (host[0] == '[') return;
  std::string text = host;
  size_t colon = text.find(':');
  if (colon != std::string::npos) {
    int p = std::atoi(text.c_str() + colon + 1);
    if (p > 0 && p < 65536) *port = static_cast<uint16_t>(p);
    text.resize(colon);
  }
  uint32_t a = SRVR_ipv4FromText(text.c_str());
  *address = a == SRVR_NO_ADDRESS ? 0 : a;
}

std::string standardHeaders() {
  std::vector<char> buffer(4096);
  SRVR_writeStandardHeaders(0, buffer.data(), cfg.keep_alive);
  return buffer.data();
}

const char* operationOf(int command) {
  switch (command) {
    case wf_command::Write: return "WriteValueFromString";
    case wf_command::Read: return "ReadValuesToString";
    case wf_command::Connect: return "Connect";
    case wf_command::RequestAction: return "RequestActionFromString";
    default: return nullptr;
  }
}

std::string envelope(int command, const char* text, const char* value, const PpoList* list) {
  std::string e = kEnvelopeHead;
  switch (command) {
    case wf_command::Write:
      e += std::string("<WriteValueFromString xmlns=\"") + wfNamespace + "\">";
      e += "<SessionId>" + escaped(wfSessionId) + "</SessionId>";
      e += "<signalName>" + escaped(text) + "</signalName>";
      e += "<signalValue>" + escaped(value) + "</signalValue>";
      e += "</WriteValueFromString>";
      break;
    case wf_command::Read:
      e += std::string("<ReadValuesToString xmlns=\"") + wfNamespace + "\">";
      e += "<SessionId>" + escaped(wfSessionId) + "</SessionId><signalNames>";
      for (const PpoNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next)
        e += "<string>" + escaped(n->data->name) + "</string>";
      e += "</signalNames></ReadValuesToString>";
      break;
    case wf_command::Connect: e += std::string("<Connect xmlns=\"") + wfNamespace + "\" />"; break;
    case wf_command::RequestAction:
      e += std::string("<RequestActionFromString xmlns=\"") + wfNamespace + "/\">";
      e += "<SessionId>" + escaped(wfSessionId) + "</SessionId>";
      e += "<TagContent>" + escaped(text) + "</TagContent>";
      e += "</RequestActionFromString>";
      break;
  }
  e += kEnvelopeTail;
  return e;
}

struct SocketSource {
  SocketHandle socket;
  int64_t deadline;
};

int receiveFromSocket(void* context, char* buffer, int size, int* error) {
  auto* s = static_cast<SocketSource*>(context);
  if (CLK_tickMs() > s->deadline) {
    *error = wsa::TimedOut;
    return -1;
  }
  int n = SOCK_recv(s->socket, buffer, size, error);
  if (n == 0 && *error == wsa::TimedOut) return -1;
  return n;
}

// Sends the request text over a connection of its own and reads the reply.
int exchangeText(const char* host, const std::string& request) {
  uint32_t address = 0;
  uint16_t port = 80;
  relayAddress(host, &address, &port);
  SocketHandle socket = OS_socketCreate(4);
  if (socket < 0) {
    LOG_error(OS_socketLastError(), "Relay URL: socket creation failed !\n");
    return 0;
  }
  if (OS_socketSetLinger(socket, true, 1) != 0) LOG_error(0, "Relay URL: Unable to set SO_LINGER\n");
  OsSockAddr target{.family = 4, .address = {}, .port = port};
  std::memcpy(target.address, &address, 4);
  if (address == 0 || SOCK_connect(socket, target) != 0) {
    if (address != 0)
      LOG_error(sockLastError.load(), "Connection to host \"%s\" failed !\n", OS_formatAddress(4, target.address).c_str());
    else
      LOG_error(0, "No connection\n");
    OS_socketClose(socket);
    return 0;
  }
  int error = 0;
  if (SOCK_send(socket, request.data(), static_cast<int>(request.size()), &error) != static_cast<int>(request.size())) {
    LOG_error(error, "Relay URL: send failed !\n");
    SOCK_close(socket);
    return 0;
  }
  SocketSource source{socket, CLK_tickMs() + HTTP_requestDeadlineMs(0, SOCK_recvTimeoutMs())};
  bool ok = WF_receiveReply(receiveFromSocket, &source);
  SOCK_close(socket);
  if (!ok) {
    LOG_error(sockRecvErrno.load(), "Relay URL: E! recv failed !\n");
    return 0;
  }
  return 1;
}

// How far a reply has come: its head or counted body still short, whole (its
// Content-Length reached), without a length (the connection's end ends it), or framed
// by no length a body can have (logged).
enum class ReplyState { Short, Whole, Unframed, Broken };
ReplyState replyState(const char* text, int32_t length) {
  std::string_view t(text, static_cast<size_t>(length));
  const size_t end = bodyStart(t);
  if (end == std::string_view::npos) return ReplyState::Short;
  std::string lengthText;
  const int32_t wanted = SRVR_headContentLength(t.substr(0, end), &lengthText);
  if (wanted == SRVR_NO_LENGTH) return ReplyState::Unframed;
  if (wanted < 0) {
    LOG_print(1, "Invalid Content-Length: %s\n", LOG_excerpt(lengthText).c_str());
    return ReplyState::Broken;
  }
  return t.size() - end >= static_cast<size_t>(wanted) ? ReplyState::Whole : ReplyState::Short;
}

// The reply body from `from` as a log line may show it: the session id masked.
// The reply with its body as XML reads it (its head as it came): no element inside a
// comment or CDATA section, the letters of a declared encoding as that encoding's.
// A body that cannot be read so is left out, logged, and the reply fails for want of
// its result.
LogRateLimit unreadableLog("WEBfactory: reply not readable as XML");
std::string plainReply(std::string_view text) {
  const size_t body = bodyStart(text);
  if (body == std::string_view::npos) return std::string(text);
  std::string plain;
  std::string why;
  if (!XML_plainDocument(text.substr(body), &plain, &why)) {
    std::string note;
    if (unreadableLog.due(&note)) LOG_error(0, "WEBfactory: reply not readable as XML: %s%s\n", why.c_str(), note.c_str());
    plain.clear();
  }
  return std::string(text.substr(0, body)) + plain;
}

std::string bodyExcerpt(std::string_view text, size_t from) {
  // Only the start can show; the masks may shorten it.
  std::string shown(text.substr(std::min(from, text.size()), 16 * LOG_EXCERPT_BYTES));
  for (size_t at = 0; (at = shown.find("<SessionId>", at)) != std::string::npos;) {
    at += 11;
    size_t end = shown.find('<', at);
    if (end == std::string::npos) end = shown.size();
    if (end > at) shown.replace(at, end - at, "***");
  }
  return LOG_excerpt(shown);
}

// The integer an element of that local name at or after `from` holds; false when
// there is none or its text is no number. The service writes xsd:int, which is
// decimal however many zeros lead it: "08" is 8, never an octal 0 followed by a stray
// digit. *after is behind the element.
bool intAfter(std::string_view text, size_t from, std::string_view local, long* value, size_t* after) {
  const size_t at = XML_findElement(text, from, local);
  std::string_view content;
  size_t end = 0;
  if (at == std::string_view::npos || !XML_elementContent(text, at, &content, &end)) return false;
  if (after != nullptr) *after = end;
  const std::string digits = XML_contentText(content);
  char* stop = nullptr;
  *value = std::strtol(digits.c_str(), &stop, 10);
  if (stop == digits.c_str()) return false;
  // The number is the whole text, blanks around it aside: "0x8" or "0 8" is no 0.
  while (*stop == ' ' || *stop == '\t' || *stop == '\r' || *stop == '\n') ++stop;
  return *stop == '\0';
}

// Every <string> element of <signalValues> after `from`, in order: with text,
// empty, self-closing or nil alike. False when the list is missing or cut, or
// holds something other than strings.
bool signalValues(std::string_view text, size_t from, std::vector<std::string>* values) {
  const size_t at = XML_findElement(text, from, "signalValues");
  std::string_view name;
  size_t end = 0;
  bool empty = false;
  if (at == std::string_view::npos || !XML_tagAt(text, at, &name, &end, &empty)) return false;
  if (empty) return true;
  for (size_t p = end;;) {
    size_t open = text.find('<', p);
    if (open == std::string_view::npos) return false;
    if (text.substr(open).starts_with("<!--")) {
      size_t close = text.find("-->", open + 4);
      if (close == std::string_view::npos) return false;
      p = close + 3;
      continue;
    }
    if (text.substr(open).starts_with("</")) {
      if (!XML_tagAt(text, open + 1, &name, &end, &empty)) return false;
      return name == "signalValues";
    }
    if (!XML_tagAt(text, open, &name, &end, &empty) || name != "string") return false;
    std::string_view raw;
    if (!XML_elementContent(text, open, &raw, &p)) return false;
    values->push_back(XML_contentText(raw.substr(0, std::min<size_t>(raw.size(), 6 * PPO_VALUE_SIZE))));
  }
}

int readWf(const char* server, const char*) { return WF_readValues(server, const_cast<PpoList*>(&PPO_list())); }

int orderWf(const char* server, char*) {
  forgetForeign(server);
  return wfSessionId[0] == '\0' ? WF_connect(server, const_cast<PpoList*>(&PPO_list())) : 1;
}

int writeWf(const char* server, const char*, const char* alias, char* text, int32_t) {
  return WF_writeValue(server, alias, text);
}

constexpr PpoProtocol WF_PROTOCOL{PPO_refreshOrdered, nullptr, orderWf, readWf, writeWf, false};

const char* serverText() { return SRVR_currentAddressText(); }

bool setContainer(const char* name, const char* value) {
  const char* resolved = DATA_hooks().VAL_resolveName(name);
  return CO_setValue(resolved != nullptr ? resolved : name, value) != 0;
}

}  // namespace

bool WF_receiveReply(WfReceive receive, void* context) {
  char* text = reply();
  replyLength = 0;
  text[0] = '\0';
  // A chunked reply (a proxy may send one even to our HTTP/1.0 request) is decoded
  // as it comes, so that no size line ever stands inside a value; it is whole only
  // with its last chunk.
  bool headSeen = false;
  bool chunked = false;
  ChunkDecoder chunks{};
  for (;;) {
    int room = WF_REPLY_LIMIT - replyLength;
    if (room <= 0) {
      // A reply cut at the buffer is no reply.
      LOG_error(0, "Relay URL: reply longer than %d bytes\n", WF_REPLY_LIMIT);
      return false;
    }
    int error = 0;
    int n = receive(context, text + replyLength, room, &error);
    if (n < 0) {
      sockRecvErrno = error;
      return false;
    }
    if (n == 0) {
      // Closed: without a length that ends the reply; with one, or before the last
      // chunk, it came short.
      sockRecvErrno = 0;
      return !chunked && replyState(text, replyLength) == ReplyState::Unframed;
    }
    int32_t from = replyLength;
    replyLength += n;
    text[replyLength] = '\0';
    if (!headSeen) {
      std::string_view t(text, static_cast<size_t>(replyLength));
      size_t end = bodyStart(t);
      // Interim answers (100, 103) are no reply: they are passed over with their fields.
      int status = 0;
      while (end != std::string_view::npos && std::sscanf(text, "HTTP/%*d.%*d %d", &status) == 1 &&
             SRVR_isInterim(status)) {
        replyLength -= static_cast<int32_t>(end);
        std::memmove(text, text + end, static_cast<size_t>(replyLength) + 1);
        t = std::string_view(text, static_cast<size_t>(replyLength));
        end = bodyStart(t);
        status = 0;
      }
      if (end == std::string_view::npos) continue;
      // A NUL would end a field's value where no other reader ends it.
      if (!SRVR_headReadable(t.substr(0, end))) {
        sockRecvErrno = 0;
        return false;
      }
      headSeen = true;
      chunked = SRVR_headChunked(t.substr(0, end)) != 0;
      from = static_cast<int32_t>(end);
    }
    if (chunked) {
      // The data decoded so far ends where the new bytes begin.
      replyLength = from + SRVR_dechunk(&chunks, text + from, replyLength - from);
      text[replyLength] = '\0';
      if (chunks.failed != 0) {
        sockRecvErrno = 0;
        return false;
      }
      if (chunks.trailerDone != 0) return true;
      continue;
    }
    const ReplyState state = replyState(text, replyLength);
    if (state == ReplyState::Whole) return true;
    if (state == ReplyState::Broken) return false;
  }
}

const char* WF_replyText() { return reply(); }
int32_t WF_replyLength() { return replyLength; }

int WF_copyElementText(char* dest, const char* text) {
  int n = 0;
  while (text[n] != '\0' && text[n] != '<' && n < 255) ++n;
  std::memcpy(dest, text, static_cast<size_t>(n));
  dest[n] = '\0';
  return n;
}

bool WF_namespaceFromWsdl(std::string_view wsdl, char* out) {
  // The first such attribute, in either quotes and with blanks around its '=' as XML
  // allows.
  size_t at = wsdl.find("targetNamespace");
  if (at == std::string_view::npos) return false;
  at += 15;
  const auto blanks = [&] {
    while (at < wsdl.size() && (wsdl[at] == ' ' || wsdl[at] == '\t' || wsdl[at] == '\r' || wsdl[at] == '\n')) ++at;
  };
  blanks();
  if (at >= wsdl.size() || wsdl[at] != '=') return false;
  ++at;
  blanks();
  if (at >= wsdl.size() || (wsdl[at] != '"' && wsdl[at] != '\'')) return false;
  const size_t end = wsdl.find(wsdl[at], at + 1);
  ++at;
  if (end == std::string_view::npos) return false;
  std::string_view value = wsdl.substr(at, end - at);
  if (value.size() > WF_NAMESPACE_SIZE - 1 || !value.starts_with("http://") || !value.ends_with(kNamespaceTail))
    return false;
  std::string_view host = value.substr(7, value.size() - 7 - std::strlen(kNamespaceTail));
  if (host.empty()) return false;
  for (char c : host)
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' || c == '[' || c == ']'))
      return false;
  std::memcpy(out, value.data(), value.size());
  out[value.size()] = '\0';
  return true;
}

int WF_readNamespace(const char* host) {
  if (host == nullptr) return 0;
  std::string request = "GET /wfmobile/MainService.asmx?WSDL HTTP/1.0\r\n" + standardHeaders() + "\r\n";
  if (exchangeText(host, request) == 0) return 0;
  const std::string plain = plainReply(std::string_view(WF_replyText(), static_cast<size_t>(replyLength)));
  std::string_view text = plain;
  size_t body = bodyStart(text);
  char taken[WF_NAMESPACE_SIZE];
  if (body == std::string_view::npos || !WF_namespaceFromWsdl(text.substr(body), taken)) {
    LOG_error(0, "WEBfactory: no usable service namespace from \"%s\"\n", host);
    return 0;
  }
  STR_copy(wfNamespace, taken, WF_NAMESPACE_SIZE);
  namespaceHost = hostKey(host);
  return 1;
}

int WF_exchange(const char* host, int command, const char* text, const char* value, char*, PpoList* list) {
  reply()[0] = '\0';
  replyLength = 0;
  NET_hooks().initKeepAliveClient();
  if (host == nullptr) {
    LOG_error(0, "Relay URL: Undefined host !\n");
    return 0;
  }
  const char* operation = operationOf(command);
  if (operation == nullptr) {
    LOG_error(0, "Relay URL: Undefined command !\n");
    return 0;
  }
  if (command == wf_command::Connect && wfSessionId[0] != '\0') return 1;
  std::string body = envelope(command, text, value, list);
  std::string request = command == wf_command::RequestAction
                            ? "POST /SampleRequestAction/RequestAction.asmx HTTP/1.0\r\n"
                            : "POST /wfmobile/MainService.asmx HTTP/1.0\r\n";
  request += standardHeaders();
  request += "Content-Type: text/xml; charset=utf-8\r\nSOAPAction: \"";
  request += wfNamespace;
  request += "/";
  request += operation;
  request += "\"\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  request += body;
  return exchangeText(host, request);
}

int WF_connect(const char* host, PpoList* list) {
  WfLock lock;
  forgetForeign(host);
  if (wfSessionId[0] != '\0') return 1;
  if (wfNamespace[0] == '\0' && WF_readNamespace(host) == 0) return 1;  // again next cycle
  if (WF_exchange(host, wf_command::Connect, nullptr, nullptr, nullptr, list) != 0) {
    const std::string plain = plainReply(std::string_view(WF_replyText(), static_cast<size_t>(replyLength)));
    std::string_view text = plain;
    size_t body = bodyStart(text);
    long code = 0;
    size_t after = 0;
    if (body == std::string_view::npos || !intAfter(text, body, "ConnectResult", &code, &after)) {
      LOG_error(0, "<ConnectResult> tag not found !\n");
    } else if (code != 0) {
      LOG_error(static_cast<int32_t>(code), "Connect failed to read the Session Id\n");
    } else {
      const size_t open = XML_findElement(text, after, "SessionId");
      std::string_view content;
      size_t end = 0;
      if (open == std::string_view::npos) {
        LOG_error(0, "<SessionId> tag not found !\n");
      } else if (!XML_elementContent(text, open, &content, &end)) {
        LOG_error(0, "</SessionId> end of tag not found !\n");
      } else {
        std::string id = XML_contentText(content);
        STR_copy(wfSessionId, id.c_str(), WF_SESSION_SIZE);
        sessionHost = hostKey(host);
      }
    }
    // The id is a credential: the line tells only whether one came, as the cookie lines do.
    LOG_print(1, "SessionId: \"%s\"\n", wfSessionId[0] != '\0' ? "***" : "");
    if (wfSessionId[0] == '\0' && body != std::string_view::npos) LOG_print(0, "%s\n", bodyExcerpt(text, body).c_str());
    LOG_flush();
  }
  return 1;
}

int WF_parseReadReply(std::string_view reply, PpoList* list) {
  const std::string plain = plainReply(reply);
  const std::string_view text = plain;
  size_t body = bodyStart(text);
  long code = 0;
  size_t pos = 0;
  // A relay that keeps answering so would log the same lines every cycle: each
  // failure is named when it differs from the last one.
  auto fresh = [](const std::string& reason) { return readFailure.changed(reason); };
  if (body == std::string_view::npos || !intAfter(text, body, "ReadValuesToStringResult", &code, &pos)) {
    // A result without its number says no more than a missing one.
    if (body == std::string_view::npos || XML_findElement(text, body, "ReadValuesToStringResult") == std::string_view::npos) {
      if (fresh("result")) LOG_error(0, "<ReadValuesToStringResult> tag not found !\n");
    } else if (fresh("result number")) {
      LOG_error(0, "ReadValuesToString failed,\n <ReadValuesToStringResult> holds no number !\n");
      LOG_print(0, "%s\n", bodyExcerpt(text, body).c_str());
    }
    return 0;
  }
  if (code != 0) {
    if (fresh("code " + std::to_string(code))) LOG_error(static_cast<int32_t>(code), "ReadValuesToString failed !\n");
    return 0;
  }
  size_t errors = XML_findElement(text, body, "errors");
  if (errors == std::string_view::npos) {
    if (fresh("errors")) LOG_error(0, "ReadValuesToString failed,\n <errors> tag not found !\n");
    return 0;
  }
  int32_t count = list != nullptr ? list->count : 0;
  std::vector<long> codes;
  codes.reserve(static_cast<size_t>(std::max<int32_t>(count, 0)));
  pos = errors;
  for (int32_t i = 0; i < count; ++i) {
    long v = 0;
    size_t after = 0;
    if (!intAfter(text, pos, "int", &v, &after)) break;
    codes.push_back(v);
    pos = after;
  }
  if (static_cast<int32_t>(codes.size()) < count) {
    if (fresh("codes " + std::to_string(codes.size()))) {
      LOG_error(0, "ReadValuesToString failed,\n %d error code(s) missing !\n", count - static_cast<int32_t>(codes.size()));
      LOG_print(0, "%s\n", bodyExcerpt(text, body).c_str());
    }
    return 0;
  }
  std::vector<std::string> values;
  if (!signalValues(text, pos, &values)) {
    if (fresh("values")) {
      LOG_error(0, "ReadValuesToString failed,\n <signalValues> tag not found !\n");
      LOG_print(0, "%s\n", bodyExcerpt(text, body).c_str());
    }
    return 0;
  }
  // Values go to the names by position: one more or one fewer would put every later
  // value into the wrong variable, so such a reply fills none.
  int32_t got = static_cast<int32_t>(values.size());
  if (got != count) {
    if (fresh("strings " + std::to_string(got) + " of " + std::to_string(count))) {
      if (got < count)
        LOG_error(0, "ReadValuesToString failed,\n %d <string> token(s) missing !\n", count - got);
      else
        LOG_error(0, "ReadValuesToString failed,\n %d <string> token(s) too many !\n", got - count);
      LOG_print(0, "%s\n", bodyExcerpt(text, body).c_str());
    }
    return 0;
  }
  readFailure.reset();
  size_t i = 0;
  for (PpoNode* n = list != nullptr ? list->head : nullptr; n != nullptr && i < values.size(); n = n->next, ++i) {
    if (codes[i] == 0) {
      refusedItems.erase(n->data->name);
    } else {
      // More refused names than any page holds: they are named afresh.
      if (refusedItems.size() >= kRefusedItemsMax) refusedItems.clear();
      auto [at, added] = refusedItems.try_emplace(n->data->name, codes[i]);
      if (added || at->second != codes[i]) {
        at->second = codes[i];
        LOG_error(static_cast<int32_t>(codes[i]), "Failed to read PPO:\n \"%s\"\n", n->data->name);
      }
      // A signal the service could not read has no value, whatever text stands for it.
      PPO_markFailed(n->data);
      continue;
    }
    if (values[i].size() >= PPO_VALUE_SIZE) {
      PPO_markTooLong(n->data, "ReadValuesToString", values[i].size());
      continue;
    }
    STR_copy(n->data->value, values[i].c_str(), PPO_VALUE_SIZE);
    PPO_reformatValue(n->data);
    PPO_takeReadValue(n->data);
  }
  return 1;
}

int WF_readValues(const char* host, PpoList* list) {
  WfLock lock;
  forgetForeign(host);
  if (wfSessionId[0] == '\0') return 0;
  if (WF_exchange(host, wf_command::Read, nullptr, nullptr, nullptr, list) == 0) return 0;
  return WF_parseReadReply(std::string_view(WF_replyText(), static_cast<size_t>(replyLength)), list);
}

int WF_writeValue(const char* host, const char* signalName, const char* value) {
  forgetForeign(host);
  if (wfSessionId[0] == '\0') return 0;
  WfLock lock;
  // The envelope is UTF-8 whatever code page the write converted the value to: its
  // bytes in another code page would reach the service as other letters or none.
  const char* plain = value != nullptr ? value : "";
  const std::string sent = PPO_link().serverUtf8 == 0 ? PPO_utf8OfServerText(plain) : plain;
  if (WF_exchange(host, wf_command::Write, signalName, sent.c_str(), nullptr, nullptr) == 0) return 0;
  const std::string reply = plainReply(std::string_view(WF_replyText(), static_cast<size_t>(replyLength)));
  std::string_view text = reply;
  size_t body = bodyStart(text);
  long code = 0;
  if (body == std::string_view::npos || !intAfter(text, body, "WriteValueFromStringResult", &code, nullptr)) {
    LOG_error(0, "<WriteValueFromStringResult> tag not found !\n");
    return 0;
  }
  if (code != 0) {
    LOG_error(static_cast<int32_t>(code), "WriteValueFromString failed\n");
    return 0;
  }
  return 1;
}

int WF_parseActionReply(std::string_view reply, int* actionId, char* actionString) {
  actionString[0] = '\0';
  const std::string plain = plainReply(reply);
  const std::string_view text = plain;
  size_t body = bodyStart(text);
  constexpr std::string_view kResult = "RequestActionFromStringResult";
  size_t result = body == std::string_view::npos ? body : XML_findElement(text, body, kResult);
  if (result == std::string_view::npos) {
    size_t fault = body == std::string_view::npos ? body : XML_findElement(text, body, "Fault");
    if (fault != std::string_view::npos)
      LOG_error(0, "RequestActionFromString failed!\n%s\n", bodyExcerpt(text, fault).c_str());
    else
      LOG_error(0, "%s tag not found !\n", "<RequestActionFromStringResult>");
    return 0;
  }
  long code = 0;
  size_t pos = result;
  if (!intAfter(text, result, kResult, &code, &pos) || code != 0) {
    LOG_error(static_cast<int32_t>(code), "RequestActionFromString failed\n");
    return 0;
  }
  long id = 0;
  size_t after = pos;
  if (intAfter(text, pos, "ActionId", &id, &after)) {
    *actionId = static_cast<int>(id);
    pos = after;
  } else {
    LOG_error(0, "%s tag not found !\n", "<ActionId>");
  }
  const size_t tag = XML_findElement(text, pos, "ActionString");
  std::string_view content;
  size_t end = 0;
  if (tag != std::string_view::npos && XML_elementContent(text, tag, &content, &end)) {
    const std::string value = XML_contentText(content.substr(0, std::min<size_t>(content.size(), 6 * 256)));
    STR_copy(actionString, value.c_str(), 256);
  } else {
    LOG_error(0, "%s tag not found !\n", "<ActionString>");
  }
  return 1;
}

int WF_requestAction(const char* tagContent, int* actionId, char* actionString) {
  actionString[0] = '\0';
  const char* host = serverText();
  forgetForeign(host);
  if (wfSessionId[0] == '\0') {
    LOG_error(0, "RequestActionFromString failed,\n Invalid Session ID !\n");
    return 0;
  }
  WfLock lock;
  if (WF_exchange(host, wf_command::RequestAction, tagContent, nullptr, nullptr, nullptr) == 0) return 0;
  return WF_parseActionReply(std::string_view(WF_replyText(), static_cast<size_t>(replyLength)), actionId,
                             actionString);
}

void WF_handleDeviceMessage(const char* tagContent) {
  if (tagContent == nullptr) return;
  if (std::strlen(tagContent) < 256) setContainer("TagContent", tagContent);
  const char* host = serverText();
  forgetForeign(host);
  if (wfSessionId[0] == '\0') WF_connect(host, const_cast<PpoList*>(&PPO_list()));
  int id = 0;
  char action[256];
  if (WF_requestAction(tagContent, &id, action) != 1) return;
  setContainer("ActionString", action);
  char number[16];
  std::snprintf(number, sizeof number, "%d", id);
  setContainer("ActionId", number);
}

void WF_registerProtocol() { PPO_setProtocol(2, &WF_PROTOCOL); }

void WF_reset() {
  wfSessionId[0] = '\0';
  wfNamespace[0] = '\0';
  sessionHost.clear();
  namespaceHost.clear();
  readFailure.reset();
  unreadableLog.reset();
  refusedItems.clear();
  wfLock.store(0);
  replyLength = 0;
  if (!replyBuffer.empty()) replyBuffer[0] = '\0';
}
