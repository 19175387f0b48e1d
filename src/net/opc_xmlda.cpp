#include "net/opc_xmlda.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"
#include "core/xml_reader.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "net/inet.h"
#include "net/net_hooks.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "net/srvr_host.h"

char opcHost[OPC_HOST_SIZE] = "";
char opcPath[OPC_PATH_SIZE] = "";
char opcItemPrefix[OPC_PREFIX_SIZE] = "";
uint8_t opcConnected = 0;
uint8_t opcErrorState = 0;
std::atomic<int32_t> opcLock{0};

namespace {

using namespace std::string_view_literals;

constexpr const char* kReadFailed = "OPC XML: Failed to read values from target!\n";
constexpr const char* kWriteFailed = "OPC XML: Write value failed!\n";
constexpr const char* kContentType = "text/xml; charset=utf-8";
// The connection test takes a head that ends within this many bytes, however many
// header lines a server writes; a longer one is taken for one that does not end.
constexpr int kConnectHeadSize = 16384;
constexpr const char* kKeptHeaders = "Accept-Language: *\r\nCache-Control: no-cache\r\nPragma: no-cache\r\nSOAPAction: \"";

std::string envelope;
std::vector<char> headBuffer;
int32_t replyLength = 0;
bool replyCut = false;
std::atomic<std::thread::id> lockOwner{};
// A server that keeps answering without the values would log a line each cycle.
LogRateLimit readFailureLog("OPC XML: Failed to read values from target");

bool noTypeRequest() { return false; }
OpcHooks hooks{.takeTypeRequest = noTypeRequest};

std::string escaped(std::string_view text) { return XML_escapedText(text); }
std::string unescaped(std::string_view text) { return XML_unescapedText(text); }

std::string envelopeStart() {
  std::string s = "<?xml version=\"1.0\" encoding=\"utf-8\"?><soap:Envelope xmlns:soap=\"";
  s += OPC_SOAP_NAMESPACE;
  s += "\" xmlns:xsi=\"";
  s += OPC_XSI_NAMESPACE;
  s += "\" xmlns:xsd=\"";
  s += OPC_XSD_NAMESPACE;
  s += "\"><soap:Body>";
  return s;
}

std::string keptHeaderLines(const char* operation) {
  return std::string(kKeptHeaders) + OPC_DA_NAMESPACE + operation + "\"\r\n";
}

bool codesysPage() { return DATA_hooks().VM_pageType() == 2; }

void closeFailed(int slot, bool kept) {
  if (kept && slot == SRVR_cgiSlot())
    SRVR_closeCgiSlot(cfg.debug_level > 1 ? 1 : 0);
  else
    SRVR_closeSlot(slot);
}

bool prefixChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_' || c == '.';
}

// The '<' of the first element of that local name at or after `from`, whatever
// prefix it has; npos for none.
size_t elementStart(std::string_view text, std::string_view local, size_t from = 0) {
  for (size_t at = text.find(local, from); at != std::string_view::npos; at = text.find(local, at + 1)) {
    const size_t after = at + local.size();
    if (after >= text.size() || std::strchr(" \t\r\n/>", text[after]) == nullptr) continue;
    size_t p = at;
    if (p > 0 && text[p - 1] == ':') {
      --p;
      while (p > 0 && prefixChar(text[p - 1])) --p;
    }
    if (p > 0 && text[p - 1] == '<') return p - 1;
  }
  return std::string_view::npos;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where an attribute of that name starts at or after `from`, blanks allowed around
// its '=' as XML allows; *quote (when given) gets where its quoted value starts.
size_t attributeAt(std::string_view text, std::string_view name, size_t from = 0, size_t* quote = nullptr) {
  for (size_t at = text.find(name, from); at != std::string_view::npos; at = text.find(name, at + 1)) {
    if (at == 0 || !blank(text[at - 1])) continue;
    size_t p = at + name.size();
    while (p < text.size() && blank(text[p])) ++p;
    if (p >= text.size() || text[p] != '=') continue;
    ++p;
    while (p < text.size() && blank(text[p])) ++p;
    if (p >= text.size() || (text[p] != '"' && text[p] != '\'')) continue;
    if (quote != nullptr) *quote = p;
    return at;
  }
  return std::string_view::npos;
}

// The value of the attribute of that local name in a start tag, whatever prefix it
// has (an empty prefix for an unprefixed name; "*" any but none), quoted either way
// with blanks around its '=' as XML allows; nullopt when the tag has none.
std::optional<std::string_view> attributeValue(std::string_view tag, std::string_view local,
                                               std::string_view prefix = "") {
  size_t p = 0;
  while (p < tag.size() && !blank(tag[p])) ++p;  // '<' and the element's name
  for (;;) {
    while (p < tag.size() && blank(tag[p])) ++p;
    const size_t nameAt = p;
    while (p < tag.size() && !blank(tag[p]) && tag[p] != '=' && tag[p] != '/' && tag[p] != '>') ++p;
    const std::string_view name = tag.substr(nameAt, p - nameAt);
    while (p < tag.size() && blank(tag[p])) ++p;
    if (name.empty() || p >= tag.size() || tag[p] != '=') return std::nullopt;
    ++p;
    while (p < tag.size() && blank(tag[p])) ++p;
    if (p >= tag.size() || (tag[p] != '"' && tag[p] != '\'')) return std::nullopt;
    const size_t end = tag.find(tag[p], p + 1);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view value = tag.substr(p + 1, end - p - 1);
    p = end + 1;
    const size_t colon = name.find(':');
    const std::string_view own = colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
    const std::string_view rest = colon == std::string_view::npos ? name : name.substr(colon + 1);
    if (rest == local && (prefix == "*" ? !own.empty() : own == prefix)) return value;
  }
}

// The local part of a QName value ("xsd:boolean" -> "boolean").
std::string_view localPart(std::string_view qname) {
  const size_t colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

// The type a Value tag names by its xsi:type, whatever prefixes the server binds:
// "boolean", "string", ...; "" without one.
std::string_view valueType(std::string_view valueTag) {
  return localPart(attributeValue(valueTag, "type", "*").value_or(""));
}

// Finds the start tags of the elements of one local name, whatever prefix they
// have and however their name ends (a blank, a line end, '/' or '>'), in order.
class ElementFinder {
 public:
  ElementFinder(std::string_view text, std::string_view local) : text_(text), local_(local) {}
  size_t next(size_t from) {
    if (searched_ && searchedFrom_ <= from && (found_ == std::string_view::npos || found_ >= from)) return found_;
    found_ = elementStart(text_, local_, from);
    searchedFrom_ = from;
    searched_ = true;
    return found_;
  }

 private:
  std::string_view text_;
  std::string_view local_;
  size_t found_ = std::string_view::npos;
  size_t searchedFrom_ = 0;
  bool searched_ = false;
};

// The qualified name of the element whose start tag begins at `at` ("ns1:Value").
std::string_view elementName(std::string_view text, size_t at) {
  const std::string_view rest = text.substr(at + 1);
  return rest.substr(0, rest.find_first_of(" \t\r\n/>"));
}

// Whether an item's ResultID tells an error ("E_...") or a clamped value (S_CLAMP).
// The attribute is a QName: its value may carry a prefix ("ns1:E_BADTYPE").
bool refusedResult(std::string_view text) {
  size_t p = 0;
  for (size_t at = attributeAt(text, "ResultID", 0, &p); at != std::string_view::npos;
       at = attributeAt(text, "ResultID", at + 1, &p)) {
    const size_t end = text.find(text[p], p + 1);
    if (end == std::string_view::npos) continue;
    std::string_view code = text.substr(p + 1, end - p - 1);
    while (!code.empty() && blank(code.front())) code.remove_prefix(1);
    if (size_t colon = code.find(':'); colon != std::string_view::npos) code.remove_prefix(colon + 1);
    if (code.substr(0, 2) == "E_" || code.substr(0, 7) == "S_CLAMP") return true;
  }
  return false;
}

// Where the CDATA section or comment open at `from` ends (npos: it does not), for
// `from` at "<![CDATA[" or "<!--"; else `from` itself.
size_t markupEnd(std::string_view text, size_t from) {
  if (text.compare(from, 9, "<![CDATA[") == 0) {
    const size_t end = text.find("]]>", from + 9);
    return end == std::string_view::npos ? end : end + 3;
  }
  if (text.compare(from, 4, "<!--") == 0) {
    const size_t end = text.find("-->", from + 4);
    return end == std::string_view::npos ? end : end + 3;
  }
  return from;
}

// Whether the end of the text lies outside every CDATA section and comment: an end
// tag inside one is text of a value, not markup.
bool endsOutsideMarkup(std::string_view text) {
  for (size_t at = text.find("<!"); at != std::string_view::npos; at = text.find("<!", at)) {
    const size_t end = markupEnd(text, at);
    if (end == std::string_view::npos) return false;
    at = end == at ? at + 2 : end;
  }
  return true;
}

// The next `tag` at or after `from` that is markup, not the text of a CDATA section
// or comment; npos when none.
size_t findTag(std::string_view text, std::string_view tag, size_t from) {
  for (;;) {
    const size_t at = text.find(tag, from);
    const size_t open = text.find("<!", from);
    if (at == std::string_view::npos || open == std::string_view::npos || open > at) return at;
    const size_t end = markupEnd(text, open);
    if (end == std::string_view::npos) return end;
    from = end == open ? open + 2 : end;
  }
}

// The '>' that ends the start tag at `at`, past any '>' inside its quoted attribute
// values; npos when it does not end.
size_t startTagEnd(std::string_view text, size_t at) {
  std::string_view name;
  size_t end = 0;
  bool selfClosing = false;
  return XML_tagAt(text, at, &name, &end, &selfClosing) ? end - 1 : std::string_view::npos;
}

// The next end tag of the element named `qname` at or after `from` ("</ns1:Value>",
// blanks before its '>' allowed), outside CDATA sections and comments when the text
// holds any; *length gets its length. npos when there is none.
size_t endTagAt(std::string_view text, std::string_view qname, size_t from, bool markup, size_t* length) {
  const std::string open = "</" + std::string(qname);
  for (;;) {
    const size_t at = markup ? findTag(text, open, from) : text.find(open, from);
    if (at == std::string_view::npos) return at;
    size_t p = at + open.size();
    while (p < text.size() && blank(text[p])) ++p;
    if (p < text.size() && text[p] == '>') {
      *length = p + 1 - at;
      return at;
    }
    from = at + 1;
  }
}

// The text without what XML allows behind its root element: blanks, comments and
// processing instructions (and NUL bytes some servers pad a reply with).
std::string_view withoutTrailingMisc(std::string_view text) {
  for (;;) {
    while (!text.empty() && (blank(text.back()) || text.back() == '\0')) text.remove_suffix(1);
    size_t open = std::string_view::npos;
    if (text.ends_with("-->"))
      open = text.rfind("<!--", text.size() - 3);
    else if (text.ends_with("?>"))
      open = text.rfind("<?", text.size() - 2);
    if (open == std::string_view::npos) return text;
    text = text.substr(0, open);
  }
}

// The text ends with the envelope's end tag, whatever prefix the server gives it
// ("soapenv:", "SOAP-ENV:", "soap:" or none) and with blanks before its '>', only
// blanks, comments or processing instructions behind it; and that tag is markup:
// "</soap:Envelope>" inside a CDATA value ends nothing.
bool endsWithEnvelope(const char* reply, int32_t length) {
  std::string_view text = withoutTrailingMisc(std::string_view(reply, static_cast<size_t>(std::max(length, 0))));
  const size_t tagEnd = text.size();
  if (text.empty() || text.back() != '>') return false;
  text.remove_suffix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  static constexpr std::string_view kName = "Envelope";
  if (text.size() < kName.size() + 2 ||
      STR_equalNNoCase(text.data() + text.size() - kName.size(), kName.data(), static_cast<int>(kName.size())) == 0)
    return false;
  text.remove_suffix(kName.size());
  if (text.back() == ':') {
    text.remove_suffix(1);
    const size_t before = text.size();
    while (!text.empty() && prefixChar(text.back())) text.remove_suffix(1);
    if (text.size() == before) return false;
  }
  return text.size() >= 2 && text.substr(text.size() - 2) == "</" &&
         endsOutsideMarkup(std::string_view(reply, tagEnd));
}

// A read whose reply does not carry the values: logged (at most once a minute while it
// lasts) after the read failure head.
void failedRead(const char* reason, std::string_view reply) {
  std::string note;
  if (readFailureLog.due(&note))
    LOG_error(0, "OPC XML: Failed to read values from target!\n %s [%s]%s\n", reason,
              LOG_excerpt(reply.data(), reply.size()).c_str(), note.c_str());
}

// The QualityField of the Quality element in text[from, to), "" without one (the
// quality is then good).
// Only a Quality of the item's own namespace counts, wherever it stands among the
// item's elements.
std::string qualityIn(std::string_view text, size_t from, size_t to, XmlNamespaceWalk& walk,
                      const std::string& itemNamespace) {
  if (from >= text.size() || from >= to) return "";
  const std::string_view part = text.substr(0, std::min(to, text.size()));
  size_t at = elementStart(part, "Quality", from);
  while (at != std::string_view::npos && walk.namespaceAt(at) != itemNamespace)
    at = elementStart(part, "Quality", at + 1 + elementName(part, at).size());
  if (at == std::string_view::npos) return "";
  const std::string_view tag = part.substr(at, part.find('>', at) - at);
  size_t quote = 0;
  if (attributeAt(tag, "QualityField", 0, &quote) == std::string_view::npos) return "";
  const size_t end = tag.find(tag[quote], quote + 1);
  return end == std::string_view::npos ? "" : std::string(tag.substr(quote + 1, end - quote - 1));
}

// An XML Schema boolean: "true", "false", "1" or "0" with blanks around it (the case of
// the words aside, as servers write "True"); nullopt for any other text.
std::optional<bool> booleanValue(std::string_view text) {
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  if (text == "1" || (text.size() == 4 && STR_equalNNoCase(text.data(), "true", 4) != 0)) return true;
  if (text == "0" || (text.size() == 5 && STR_equalNNoCase(text.data(), "false", 5) != 0)) return false;
  return std::nullopt;
}

// Whether a Value tag says it holds no value (xsi:nil="true", whatever prefix the
// server binds to the schema instance namespace, blanks around the word allowed).
bool nilValue(std::string_view valueTag) {
  std::string_view word = attributeValue(valueTag, "nil", "*").value_or("");
  while (!word.empty() && blank(word.front())) word.remove_prefix(1);
  while (!word.empty() && blank(word.back())) word.remove_suffix(1);
  return word == "true" || word == "1";
}

// Whether an item's ResultID is an error code ("E_...", a prefix allowed): the item
// failed, whatever else it carries.
bool errorResult(std::string_view itemTag) {
  std::string_view code = localPart(attributeValue(itemTag, "ResultID").value_or(""));
  while (!code.empty() && blank(code.front())) code.remove_prefix(1);
  return code.starts_with("E_");
}

// An item the server answered without a good value (a bad or uncertain quality, a nil
// value, no value at all) is a failed read of its variable: the mark, with a line
// once per outage.
void itemWithoutValue(PpoEntry* ppo, const std::string& name, const std::string& why) {
  if (PPO_markFailed(ppo))
    LOG_print(1, "OPC XML: item \"%s\" holds no good value (%s): not available\n", LOG_excerpt(name).c_str(),
              LOG_excerpt(why).c_str());
}

std::string trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  size_t a = s.find_first_not_of(' ');
  size_t b = s.find_last_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::string writeType(const char* ppoName, const char* itemName) {
  DataHooks& h = DATA_hooks();
  TcrEntry* symbol = nullptr;
  if (PpoEntry* ppo = PPO_find(ppoName); ppo != nullptr)
    symbol = ppo->symbol;
  else
    symbol = h.TCR_findByAddress(ppoName);
  if (codesysPage() && itemName != nullptr && std::strcmp(ppoName, itemName) != 0)
    if (PpoEntry* secondary = PPO_findSecondaryName(itemName); secondary != nullptr && secondary->symbol != nullptr)
      symbol = secondary->symbol;
  std::string format = trimmed(symbol != nullptr ? h.TCR_field(symbol, 2) : nullptr);
  if (format.empty()) return "string";
  if (format.rfind("FLT2DEC", 0) == 0) return "float";
  if (format.rfind("DEC", 0) == 0) return "int";
  return format;
}

// CoDeSys V2 pages learn the XML Schema type of an item from the reply.
void learnType(PpoEntry* ppo, const std::string& name, std::string_view valueTag) {
  bool oneShot = hooks.takeTypeRequest();
  bool make = oneShot;
  if (ppo->symbol == nullptr) {
    PpoEntry* secondary = PPO_findSecondaryName(name.c_str());
    if (secondary == nullptr)
      PPO_addSecondaryName(name.c_str());
    else if (secondary->symbol == nullptr)
      make = true;
  }
  if (!make) return;
  const std::string typeName(valueType(valueTag));
  if (typeName.empty()) return;
  std::string fields = " ; ;" + typeName + "; ";
  std::vector<char> key(name.begin(), name.end());
  key.push_back('\0');
  TcrEntry* entry = TCR_addEntry(key.data(), name.c_str(), fields.c_str());
  if (entry == nullptr) return;
  PpoEntry* owner = PPO_find(name.c_str());
  if (owner == nullptr) owner = PPO_findSecondaryName(name.c_str());
  if (owner != nullptr) owner->symbol = entry;
}

bool matches(const PpoEntry* entry, const std::string& name) {
  if (name == entry->name) return true;
  const char* resolved = DATA_hooks().VAL_resolveName(entry->name);
  return (resolved != nullptr && name == resolved) || name == PPO_aliasName(entry->name);
}

void logFault(std::string_view text, size_t at, const char* messageHead) {
  size_t end = text.find("</SOAP-ENV:Fault>", at);
  std::string_view fault = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
  if (messageHead != nullptr) LOG_error(0, "%s", messageHead);
  LOG_error(0, " %s\n", "<SOAP-ENV:Fault>");
  bool any = false;
  for (const char* element : {"faultcode", "faultstring", "faultactor"}) {
    std::string open = std::string("<") + element + ">";
    size_t p = fault.find(open);
    if (p == std::string_view::npos) continue;
    std::string_view rest = fault.substr(p + open.size());
    std::string value(rest.substr(0, rest.find("</")));
    LOG_error(0, " %s: %s\n", element, LOG_excerpt(value).c_str());
    any = true;
  }
  if (!any) LOG_error(0, " %s\n", LOG_excerpt(std::string(fault.substr(std::strlen("<SOAP-ENV:Fault>")))).c_str());
}

void logDeadline(const SrvrDeadline& deadline, const char* server) {
  if (deadline.passed) LOG_print(1, "No complete reply within %d ms: %s\n", deadline.ms, server);
}

int postSocket(const char* host, const char* headerLines) {
  char* reply = OPC_replyText();
  reply[0] = '\0';
  replyLength = 0;
  const char* server = host != nullptr && host[0] != '\0' ? host : numericHost;
  if (opcConnected == 0) OPC_connect(server);
  if (opcConnected == 0) return 0;
  // A reply that trickles in, or an endless run of interim heads, must not hold the worker.
  SrvrDeadline deadline = SRVR_requestDeadline();
  // The kept channel serves the page's own server only.
  bool kept = cfg.keep_alive != 0 && std::strcmp(server, numericHost) == 0;
  int headerLength = static_cast<int>(std::strlen(headerLines));
  int slot = 0;
  for (int attempt = 0;; ++attempt) {
    slot = kept ? SRVR_openCgiSlot(numericHost) : SRVR_connect(server, nullptr);
    if (slot == 0) {
      opcErrorState = 1;
      return 0;
    }
    bool sent = SRVR_writePostHeader(ILR_serverBasePath(), slot, opcPath, kContentType,
                                     static_cast<int>(envelope.size()), headerLines, headerLength) > 0 &&
                SRVR_queueSend(slot, envelope.data(), static_cast<int>(envelope.size())) > 0;
    if (sent && cfg.debug_level > 1) {
      const char* action = std::strstr(headerLines, "SOAPAction");
      LOG_print(0, "%s", action != nullptr ? action : headerLines);
      LOG_print(0, " %s\n", envelope.c_str());
    }
    if (sent && SRVR_flushSendBuffer(slot) != 0) break;
    closeFailed(slot, kept);
    if (attempt == 1) {
      opcErrorState = 2;
      LOG_error(0, "OPC XML: Failed to read values from target!\n Unreachable!\n");
      return 0;
    }
  }
  HttpConnSlot* s = SRVR_slot(slot);
  if (headBuffer.empty()) headBuffer.assign(OPC_BUFFER_SIZE, '\0');
  char* body = nullptr;
  int bodyBytes = 0, status = 0;
  int got = SRVR_readResponseHeadBy(slot, headBuffer.data(), OPC_BUFFER_SIZE, &body, &bodyBytes, &status, &deadline);
  logDeadline(deadline, server);
  if (body == nullptr) {
    if (status > 0) {
      opcErrorState = 4;
      LOG_errorInt(0, "OPC XML: Failed to read values from target!\n HTTP code: %d\n", status);
      LOG_error(0, " Nr. of bytes returned = %u\n\n", static_cast<unsigned>(got));
    } else {
      opcErrorState = 3;
      LOG_error(0, "OPC XML: Failed to read values from target!\n No response from \"%s\"\n", server);
    }
    SRVR_releaseSlot(slot, 1);
    return 0;
  }
  PPO_link().lastHttpStatus = status;
  if (status != 200) {
    const char* cr = std::strchr(headBuffer.data(), '\r');
    if (cr != nullptr)
      LOG_error(0, "OPC XML: Failed to read values from target!\n %s\n\n",
                LOG_excerpt(headBuffer.data(), static_cast<size_t>(cr - headBuffer.data())).c_str());
    else
      LOG_error(0, "%s", kReadFailed);
    // The body of the refusal was not read: the channel cannot carry the next request.
    SRVR_releaseSlot(slot, 1);
    return 0;
  }
  int32_t first = std::min<int32_t>(bodyBytes, OPC_REPLY_LIMIT);
  std::memcpy(reply, body, static_cast<size_t>(first));
  replyLength = first;
  reply[replyLength] = '\0';
  s->bodyReceived = bodyBytes;
  s->failed = 0;
  if (opcErrorState != 0) {
    LOG_print(1, " OPC XML: Is running again\n");
    opcErrorState = 0;
  }
  int result = 1;
  auto receive = [&](int32_t room) {
    int32_t n = SRVR_recvBy(slot, reinterpret_cast<uint8_t*>(reply + replyLength), room, &deadline);
    if (n > 0) {
      replyLength += n;
      reply[replyLength] = '\0';
    }
    return n;
  };
  if (s->hasLength != 0 && s->chunked == 0) {
    uint32_t wanted = static_cast<uint32_t>(s->contentLength);
    if (wanted > static_cast<uint32_t>(OPC_REPLY_LIMIT) || bodyBytes > OPC_REPLY_LIMIT) {
      LOG_error(0, "OPC XML: Failed to read values from target!\n Reply too long (%u bytes)\n", wanted);
      result = 0;
    }
    while (result != 0 && static_cast<uint32_t>(replyLength) < wanted) {
      if (receive(static_cast<int32_t>(wanted) - replyLength) <= 0) {
        LOG_error(0, "OPC XML: Failed to read values from target!\nContent-Length not reached\n");
        LOG_error(0, " - Nr. of bytes read: %u\n", static_cast<unsigned>(replyLength));
        LOG_error(0, " - Content-Length   : %u\n", wanted);
        result = 0;
      }
    }
  } else {
    const bool chunked = s->chunked != 0;
    // A chunked reply is whole at its last chunk, whatever pieces it comes in; without
    // framing the end of the connection or of the envelope ends it.
    while (chunked ? SRVR_isResponseDone(s) == 0 : !endsWithEnvelope(reply, replyLength)) {
      int32_t room = OPC_REPLY_LIMIT - replyLength;
      // A reply cut at the buffer is no whole reply.
      if (room <= 0) {
        LOG_error(0, "OPC XML: Failed to read values from target!\n Reply too long (%u bytes)\n",
                  static_cast<unsigned>(replyLength));
        result = 0;
        break;
      }
      // The last chunk may come alone: it brings no text.
      if (receive(room) > 0 || (chunked && SRVR_isResponseDone(s) != 0)) continue;
      if (chunked) {
        LOG_error(0, "OPC XML: Failed to read values from target!\n Reply ended before its last chunk (%u bytes)\n",
                  static_cast<unsigned>(replyLength));
      } else if (!deadline.passed) {
        // Closed or silent before its envelope's end: a cut reply, and a channel that
        // cannot carry the next request.
        LOG_error(0, "OPC XML: Failed to read values from target!\n Reply ended before its envelope end (%u bytes)\n",
                  static_cast<unsigned>(replyLength));
      }
      result = 0;
      break;
    }
  }
  logDeadline(deadline, server);
  reply[replyLength] = '\0';
  // Trailer bytes may still be on their way: such a channel cannot carry the next request.
  bool unread = s->chunked != 0 && s->decoder.trailerDone == 0;
  SRVR_releaseSlot(slot, result == 0 || unread ? 1 : 0);
  return result;
}

int readOpc(const char* server, const char*) {
  return OPC_readValues(server, const_cast<PpoList*>(&PPO_list()));
}

int writeOpc(const char* server, const char* name, const char* alias, char* text, int32_t) {
  return OPC_writeValue(server, name, alias, text);
}

constexpr PpoProtocol OPC_PROTOCOL{PPO_refreshOrdered, nullptr, nullptr, readOpc, writeOpc, false};

class LockGuard {
 public:
  LockGuard() : taken_(OPC_lock()) {}
  ~LockGuard() {
    if (taken_) OPC_unlock();
  }
  LockGuard(const LockGuard&) = delete;
  LockGuard& operator=(const LockGuard&) = delete;
  bool taken() const { return taken_; }

 private:
  bool taken_;
};

}  // namespace

OpcHooks& OPC_hooks() { return hooks; }
void OPC_resetHooks() { hooks = OpcHooks{.takeTypeRequest = noTypeRequest}; }

void OPC_readEndpointSetting(char* buffer) {
  opcConnected = 0;
  const char* name = DATA_hooks().VAL_resolveName("XMLOPCWebserviceAdress");
  const char* value = SRVR_pageHooks().pageParameter(name != nullptr ? name : "XMLOPCWebserviceAdress");
  if (value == nullptr) return;
  if (buffer != nullptr) STR_copy(buffer, value, 256);
  while (*value == '/') ++value;
  if (*value != '\0') STR_copy(opcPath, value, OPC_PATH_SIZE);
}

void OPC_setEndpointUrl(const char* text) {
  PPO_link().controllerType = 3;
  if (text != nullptr && STR_startsWithNoCase("http://", text)) {
    const char* host = text + 7;
    const char* slash = std::strchr(host, '/');
    if (slash == nullptr || slash - host > OPC_HOST_SIZE - 1) return;
    std::memcpy(opcHost, host, static_cast<size_t>(slash - host));
    opcHost[slash - host] = '\0';
    STR_copy(opcPath, slash + 1, OPC_PATH_SIZE);
    return;
  }
  STR_copy(opcHost, hostText[0] != '\0' ? hostText : numericHost, OPC_HOST_SIZE);
  if (text == nullptr) return;
  if (*text == '/') ++text;
  STR_copy(opcPath, text, OPC_PATH_SIZE);
}

void OPC_keepItemPrefix(const char* text) { STR_copy(opcItemPrefix, text != nullptr ? text : "", OPC_PREFIX_SIZE); }

bool OPC_lock() {
  if (opcLock.load() != 0 && lockOwner.load() == std::this_thread::get_id()) {
    // A completion callback calling back in would wait for itself.
    LOG_print(1, "OPC XML: request refused: another request is still running\n");
    return false;
  }
  int32_t expected = 0;
  while (!opcLock.compare_exchange_weak(expected, 1)) {
    expected = 0;
    CLK_sleepMs(5);
  }
  lockOwner.store(std::this_thread::get_id());
  return true;
}

void OPC_unlock() {
  lockOwner.store(std::thread::id{});
  opcLock.store(0);
}

const char* OPC_buildReadEnvelope(const PpoList* list) {
  envelope = envelopeStart();
  envelope += "<Read xmlns=\"";
  envelope += OPC_DA_NAMESPACE;
  envelope +=
      "\"><Options ReturnErrorText=\"true\" ReturnDiagnosticInfo=\"false\" ReturnItemTime=\"false\" "
      "ReturnItemPath=\"true\" ReturnItemName=\"true\" /><ItemList>";
  for (const PpoNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) {
    envelope += "<Items ItemPath=\"\" ItemName=\"";
    envelope += escaped(PPO_aliasName(n->data->name));
    envelope += "\" />";
  }
  envelope += "</ItemList></Read></soap:Body></soap:Envelope>\r\n";
  return envelope.c_str();
}

const char* OPC_buildWriteEnvelope(const char* itemName, const char* type, const char* value) {
  envelope = envelopeStart();
  envelope += "<Write ReturnValuesOnReply=\"false\" xmlns=\"";
  envelope += OPC_DA_NAMESPACE;
  envelope +=
      "\"><Options ReturnDiagnosticInfo=\"true\" ReturnItemTime=\"false\" ReturnItemPath=\"true\" "
      "ReturnItemName=\"true\" /><ItemList><Items ItemPath=\"\" ItemName=\"";
  envelope += escaped(itemName != nullptr ? itemName : "");
  envelope += "\"><Value xsi:type=\"xsd:";
  envelope += escaped(type != nullptr ? type : "string");
  envelope += "\">";
  // Every value is escaped: a number field may hold any text the operator typed.
  envelope += escaped(value != nullptr ? value : "");
  envelope += "</Value></Items></ItemList></Write></soap:Body></soap:Envelope>\r\n";
  return envelope.c_str();
}

int OPC_post(const char* host, const char* headerLines, bool write) {
  if (codesysPage()) {
    std::string action = std::string(OPC_DA_NAMESPACE) + (write ? "Write" : "Read");
    int result = OPC_postInet(envelope.c_str(), action.c_str(), OPC_replyText());
    if (result == 0)
      LOG_error(0, write ? "OPC XML: Write value failed!\n from \"%s\"\n" : "OPC XML: Failed to read values from target!\n from \"%s\"\n",
                host != nullptr ? host : "");
    return result;
  }
  return postSocket(host, headerLines);
}

int OPC_postInet(const char* body, const char* action, char* reply) {
  if ((cfg.mfc_http_en & 2) == 0) return 0;
  reply[0] = '\0';
  replyLength = 0;
  replyCut = false;
  InetRequest request{};
  request.host = opcHost;
  request.path = opcPath;
  request.referer = NET_hooks().refererText();
  request.method = HTTP_POST;
  request.body = body;
  request.bodyLength = static_cast<int32_t>(std::strlen(body));
  request.soapAction = action;
  request.contentType = kContentType;
  request.sink = OPC_appendReply;
  // Without framing the envelope's end ends the reply, as on the socket path.
  request.unframedWhole = [](void*) { return endsWithEnvelope(OPC_replyText(), replyLength); };
  INET_request(&request);
  PPO_link().lastHttpStatus = request.status;
  return !replyCut && request.status == 200 ? 1 : 0;
}

int OPC_connect(const char* host) {
  if (opcConnected != 0) return 1;
  int status = 0;
  if (codesysPage()) {
    opcConnected = static_cast<uint8_t>(OPC_connectInet());
  } else {
    int slot = SRVR_connect(host, nullptr);
    if (slot != 0) {
      static constexpr char kExtra[] = "Cache-Control: no-cache\r\nPragma: no-cache\r\n";
      char request[2048];
      if (SRVR_WriteGetHeader(slot, "GET", ILR_serverBasePath(), opcPath, kExtra, sizeof kExtra - 1, request,
                              sizeof request) > 0) {
        if (headBuffer.empty()) headBuffer.assign(OPC_BUFFER_SIZE, '\0');
        char* body = nullptr;
        int bodyBytes = 0;
        SrvrDeadline deadline = SRVR_requestDeadline();
        int got = SRVR_readResponseHeadBy(slot, headBuffer.data(), kConnectHeadSize, &body, &bodyBytes, &status,
                                          &deadline);
        logDeadline(deadline, host != nullptr ? host : "");
        if (body == nullptr) {
          // A head that never ended is no answer, whatever its status line said.
          if (got >= kConnectHeadSize - 1)
            LOG_print(1, "OPC XML: response head longer than %d bytes\n", kConnectHeadSize - 1);
          status = 0;
        }
        if (status == 200 && !deadline.passed) opcConnected = 1;
      }
      SRVR_closeSlot(slot);
    }
  }
  if (opcConnected == 0) {
    if (status > 0)
      LOG_errorInt(0, "OPC XML: Failed to connect on target!\n HTTP code: %d\n", status);
    else
      LOG_error(0, "OPC XML: Failed to connect on target!\n No response from \"%s\"\n", host != nullptr ? host : "");
  }
  return opcConnected;
}

int OPC_connectInet() {
  if ((cfg.mfc_http_en & 2) == 0) return 0;
  InetRequest request{};
  request.host = opcHost;
  request.path = opcPath;
  request.referer = NET_hooks().refererText();
  request.method = HTTP_GET;
  request.sink = [](void*, const char*, int32_t count) { return count; };
  INET_request(&request);
  return request.status == 200 ? 1 : 0;
}

int32_t OPC_appendReply(void*, const char* bytes, int32_t count) {
  char* reply = OPC_replyText();
  if (count < 0) return 0;
  if (replyLength + count > OPC_REPLY_LIMIT) {
    count = OPC_REPLY_LIMIT - replyLength;
    replyCut = true;
  }
  std::memcpy(reply + replyLength, bytes, static_cast<size_t>(count));
  replyLength += count;
  reply[replyLength] = '\0';
  return count;
}

char* OPC_replyText() { return SRVR_receiveBuffer(); }
int32_t OPC_replyLength() { return replyLength; }

int OPC_readValues(const char* host, PpoList* list) {
  if (list == nullptr || list->count == 0) return 1;
  LockGuard lock;
  if (!lock.taken()) return 0;
  OPC_buildReadEnvelope(list);
  if (OPC_post(host, keptHeaderLines("Read").c_str(), false) == 0) return 0;
  // Good only when every entry got its result; the others would show old values as current.
  return OPC_parseReadResponse(list) == list->count ? 1 : 0;
}

int OPC_writeValue(const char* host, const char* ppoName, const char* itemName, const char* value) {
  LockGuard lock;
  if (!lock.taken()) return 0;
  std::string type = writeType(ppoName != nullptr ? ppoName : "", itemName);
  // The envelope is UTF-8 whatever code page the write converted the value to: its
  // bytes in another code page would reach the server as other letters or none.
  const char* plain = value != nullptr ? value : "";
  const std::string sent = PPO_link().serverUtf8 == 0 ? PPO_utf8OfServerText(plain) : plain;
  OPC_buildWriteEnvelope(itemName, type.c_str(), sent.c_str());
  if (OPC_post(host, keptHeaderLines("Write").c_str(), true) == 0) return 0;
  const std::string_view reply(OPC_replyText(), static_cast<size_t>(replyLength));
  // An Errors element or a result inside a comment or CDATA section is text.
  std::string document;
  std::string why;
  if (!XML_plainDocument(reply, &document, &why)) {
    LOG_error(0, "OPC XML: Write value failed!\n %s [%s]\n", why.c_str(), LOG_excerpt(reply.data(), reply.size()).c_str());
    return 0;
  }
  if (OPC_parseErrorsIn(document, kWriteFailed) != 0) return 0;
  // Done only when the server answered the Write: a whole envelope with its WriteResponse.
  const std::string_view text = document;
  // An item whose result is an error code ("E_...") was not written, Errors element or
  // not; one clamped (S_CLAMP) holds another value than the one sent.
  if (refusedResult(text)) {
    LOG_error(0, "OPC XML: Write value failed!\n the item's result is an error or a clamped value [%s]\n",
              LOG_excerpt(reply.data(), reply.size()).c_str());
    return 0;
  }
  if (endsWithEnvelope(reply.data(), replyLength) && elementStart(text, "WriteResponse") != std::string_view::npos)
    return 1;
  LOG_error(0, "OPC XML: Write value failed!\n no WriteResponse in the reply [%s]\n",
            LOG_excerpt(reply.data(), reply.size()).c_str());
  return 0;
}

int OPC_parseReadResponse(PpoList* list) {
  return OPC_parseReadResponseIn(std::string_view(OPC_replyText(), static_cast<size_t>(replyLength)), list);
}

int OPC_parseReadResponseIn(std::string_view reply, PpoList* list) {
  // A reply is whole at its envelope's end; before it, a value may be cut.
  if (reply.empty()) {
    failedRead("empty reply", reply);
    return 0;
  }
  if (!endsWithEnvelope(reply.data(), static_cast<int32_t>(reply.size()))) {
    failedRead("reply ended before its envelope end", reply);
    return 0;
  }
  // Elements are what XML reads as elements: none inside a comment or a CDATA section,
  // and the letters of a declared encoding read as such.
  std::string plain;
  std::string why;
  if (!XML_plainDocument(reply, &plain, &why)) {
    failedRead(why.c_str(), reply);
    return 0;
  }
  const std::string_view text = plain;
  size_t pos = elementStart(text, "ReadResponse");
  if (pos == std::string_view::npos) {
    if (OPC_parseErrorsIn(text, kReadFailed) == 0) failedRead("no ReadResponse in the reply", reply);
    return 0;
  }
  // The entries that got their result: a value, or "Not available" for an item's ResultID.
  std::unordered_set<const PpoEntry*> answered;
  ElementFinder items(text, "Items");
  ElementFinder values(text, "Value");
  // A Value or Quality of another namespace than its item's is none of the item's.
  XmlNamespaceWalk valueNamespaces(text);
  XmlNamespaceWalk qualityNamespaces(text);
  int32_t count = 0;
  bool codesys = codesysPage();
  int32_t listCount = list != nullptr ? list->count : 0;
  for (PpoNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next) {
    size_t item = items.next(pos);
    if (item == std::string_view::npos) break;
    size_t tagEnd = startTagEnd(text, item);
    if (tagEnd == std::string_view::npos) {
      LOG_error(0, "OPC XML: Failed to read values from target!\n syntax error near \"%s\" !\n",
                LOG_excerpt(std::string(text.substr(item))).c_str());
      break;
    }
    std::string_view tag = text.substr(item, tagEnd - item);
    const std::string itemNamespace = valueNamespaces.namespaceAt(item);
    // The item ends where the next one starts: a value behind that is the next item's.
    const size_t itemEnd = items.next(tagEnd);
    size_t valueAt = values.next(tagEnd);
    while (valueAt != std::string_view::npos && valueAt < itemEnd &&
           valueNamespaces.namespaceAt(valueAt) != itemNamespace)
      valueAt = values.next(valueAt + 1 + elementName(text, valueAt).size());
    if (valueAt != std::string_view::npos && valueAt > itemEnd) valueAt = std::string_view::npos;
    if (size_t rid = attributeAt(tag, "ResultID"); rid != std::string_view::npos) {
      LOG_error(0, "OPC XML: Failed to read values from target!\n %s\n\n", LOG_excerpt(std::string(tag.substr(rid))).c_str());
      // An error result is no value of the controller, even where the server puts
      // a value (its default) beside it.
      if (valueAt == std::string_view::npos || errorResult(tag)) {
        PPO_markFailed(n->data);
        answered.insert(n->data);
        pos = tagEnd + 1;
        ++count;
        continue;
      }
    }
    const std::optional<std::string_view> itemName = attributeValue(tag, "ItemName");
    if (!itemName) break;
    std::string name = unescaped(*itemName);
    if (valueAt == std::string_view::npos) {
      // No value of its own (servers leave it out for a bad quality): past the
      // last item, the walk ends; otherwise the item is answered without a value.
      if (itemEnd == std::string_view::npos && !tag.ends_with('/') &&
          text.find("Items>", tagEnd) == std::string_view::npos)
        break;
      PpoEntry* ppo = matches(n->data, name) ? n->data : PPO_findByResolvedName(name.c_str());
      pos = tagEnd + 1;
      ++count;
      if (ppo == nullptr) continue;
      const std::string quality = qualityIn(text, tagEnd, itemEnd, qualityNamespaces, itemNamespace);
      itemWithoutValue(ppo, name, quality.empty() ? "no value" : "quality " + quality);
      answered.insert(ppo);
      continue;
    }
    size_t valueTagEnd = startTagEnd(text, valueAt);
    if (valueTagEnd == std::string_view::npos) break;
    std::string_view valueTag = text.substr(valueAt, valueTagEnd - valueAt);
    std::string_view value;
    if (valueTag.ends_with('/')) {
      // <Value ... /> holds the empty text.
      pos = valueTagEnd + 1;
    } else {
      // The end tag of a value is markup: one inside a CDATA section is its text.
      size_t closeLength = 0;
      const size_t close = endTagAt(text, elementName(text, valueAt), valueTagEnd, false, &closeLength);
      if (close == std::string_view::npos) {
        pos = valueTagEnd + 1;
        ++count;
        continue;
      }
      value = text.substr(valueTagEnd + 1, close - valueTagEnd - 1);
      pos = close + closeLength;
    }
    ++count;
    PpoEntry* ppo = matches(n->data, name) ? n->data : PPO_findByResolvedName(name.c_str());
    if (ppo == nullptr) {
      LOG_error(0, "OPC XML: Failed to read values from target!\n undefined PPO name \"%s\" !\n", LOG_excerpt(name).c_str());
      continue;
    }
    if (codesys) learnType(ppo, name, valueTag);
    // A value the server calls bad or uncertain, or nil, is no value of the controller.
    const std::string quality = qualityIn(text, tagEnd, itemEnd, qualityNamespaces, itemNamespace);
    if (!quality.empty() && !quality.starts_with("good")) {
      itemWithoutValue(ppo, name, "quality " + quality);
      answered.insert(ppo);
      continue;
    }
    if (nilValue(valueTag)) {
      itemWithoutValue(ppo, name, "nil value");
      answered.insert(ppo);
      continue;
    }
    std::string stored;
    const std::string_view typeName = valueType(valueTag);
    if (typeName == "boolean") {
      const std::optional<bool> truth = booleanValue(XML_contentText(value));
      if (!truth) {
        itemWithoutValue(ppo, name, "no boolean");
        answered.insert(ppo);
        continue;
      }
      stored = *truth ? "1" : "0";
    } else {
      // Every value is XML content, typed or not: entities and CDATA sections are read
      // as such ("&amp;" is '&'), a text stored cut is said by the store.
      stored = XML_contentText(value.substr(0, std::min<size_t>(value.size(), 6 * PPO_VALUE_SIZE)));
    }
    // The reply is XML in UTF-8, whatever code page the server's other texts use.
    PPO_storeUtf8Value(ppo, name.c_str(), stored.c_str());
    answered.insert(ppo);
  }
  if (count != listCount) LOG_error(0, "OPC XML: Failed to read values from target!\n counter missmatch\n");
  OPC_parseErrorsIn(text, kReadFailed);
  int32_t results = 0;
  for (const PpoNode* n = list != nullptr ? list->head : nullptr; n != nullptr; n = n->next)
    results += answered.count(n->data) != 0 ? 1 : 0;
  if (results == listCount) readFailureLog.reset();
  return results;
}

int OPC_parseErrors(const char* messageHead) {
  return OPC_parseErrorsIn(std::string_view(OPC_replyText(), static_cast<size_t>(replyLength)), messageHead);
}

int OPC_parseErrorsIn(std::string_view text, const char* messageHead) {
  int found = 0;
  // An Errors element under whatever prefix the server gives it: each names a refusal.
  size_t errors = elementStart(text, "Errors");
  if (errors != std::string_view::npos) {
    std::string_view name = text.substr(errors + 1);
    name = name.substr(0, name.find_first_of(" \t\r\n/>"));
    size_t end = text.find("</" + std::string(name), errors);
    if (messageHead != nullptr) LOG_error(0, "%s", messageHead);
    LOG_error(0, "%s\n", LOG_excerpt(std::string(text.substr(errors, end == std::string_view::npos ? end : end - errors))).c_str());
    found = 1;
  }
  size_t fault = text.find("<SOAP-ENV:Fault>");
  if (fault == std::string_view::npos) return found;
  logFault(text, fault, messageHead);
  return found + 1;
}

void OPC_registerProtocol() { PPO_setProtocol(3, &OPC_PROTOCOL); }

void OPC_reset() {
  opcHost[0] = opcPath[0] = opcItemPrefix[0] = '\0';
  opcConnected = 0;
  opcErrorState = 0;
  opcLock.store(0);
  lockOwner.store(std::thread::id{});
  envelope.clear();
  replyLength = 0;
  replyCut = false;
  readFailureLog.reset();
  OPC_resetHooks();
}
