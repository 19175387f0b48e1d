#include "net/s7_jsonrpc.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "net/cl_request.h"
#include "net/http_types.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/s7_login.h"
#include "net/srvr_auth.h"
#include "net/srvr_detect.h"
#include "net/srvr_host.h"

char* s7SessionToken = nullptr;
uint32_t s7Permissions = 0;

namespace {

uint32_t callId = 0;
int32_t bulkReadsLogged = 0;
// Why bulk reads fail, named when the reason changes.
LogOnChange bulkFailure;
constexpr int32_t kLoggedBulkReads = 3;

// What the completion callback kept of the last post.
struct KeptReply {
  int32_t status = 0;
  int32_t length = 0;
  char* body = nullptr;
};
KeptReply kept;
// host[:port] of the server that issued the token.
std::string tokenHost;

// A session the controller ended (a call answered 401) is logged in again, at most
// once per S7_RELOGIN_SPACING_MS: a controller that refuses the new login too is not
// asked every cycle, and reads fail without a request meanwhile.
constexpr int kRefusedSession = 401;
// Whether a call's result tells that the session ended: a 401 refusing the token, or
// what many web servers answer in front of an ended session (a 403, a redirect to
// the login form).
bool endedSession(int result) {
  return result == kRefusedSession || result == 403 || result == 301 || result == 302 || result == 303 ||
         result == 307;
}
struct Renewal {
  bool lost = false;   // the controller refused the session: a new login is due
  bool tried = false;  // a new login was tried at lastTryMs and failed
  int64_t lastTryMs = 0;
};
Renewal renewal;
// The last Api.Login came back with a JSON-RPC reply (a token or a refusal), not
// without an answer (a busy or failing server, a link down).
bool loginAnswered = false;

void dropKeptBody() {
  std::free(kept.body);
  kept.body = nullptr;
  kept.length = 0;
}

std::string currentServerKey() { return SRVR_hostKey(SRVR_currentHostText()); }

void setToken(std::string_view token) {
  std::free(s7SessionToken);
  s7SessionToken = static_cast<char*>(std::malloc(token.size() + 1));
  if (s7SessionToken == nullptr) return;
  std::memcpy(s7SessionToken, token.data(), token.size());
  s7SessionToken[token.size()] = '\0';
  tokenHost = currentServerKey();
}

// ---- scanner

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view skipSpace(std::string_view t) {
  size_t i = 0;
  while (i < t.size() && isSpace(t[i])) ++i;
  return t.substr(i);
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void appendUtf8(std::string* out, uint32_t cp) {
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

int readHex4(std::string_view t, size_t at) {
  if (at + 4 > t.size()) return -1;
  int v = 0;
  for (size_t k = 0; k < 4; ++k) {
    int h = hexValue(t[at + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// A string starting at its opening quote; decoded into *out (may be null). The
// length of the string with its quotes, 0 when it does not end or holds a NUL
// (raw or escaped): our texts end at a NUL, so such a string would be read cut.
size_t scanString(std::string_view t, std::string* out) {
  size_t i = 1;
  while (i < t.size()) {
    char c = t[i];
    if (c == '"') return i + 1;
    if (c == '\0') return 0;
    if (c != '\\') {
      if (out != nullptr) out->push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= t.size()) return 0;
    char e = t[i + 1];
    i += 2;
    char plain = 0;
    switch (e) {
      case '"': plain = '"'; break;
      case '\\': plain = '\\'; break;
      case '/': plain = '/'; break;
      case 'b': plain = '\b'; break;
      case 'f': plain = '\f'; break;
      case 'n': plain = '\n'; break;
      case 'r': plain = '\r'; break;
      case 't': plain = '\t'; break;
      case 'u': {
        int v = readHex4(t, i);
        if (v < 0) return 0;
        i += 4;
        uint32_t cp = static_cast<uint32_t>(v);
        if (cp >= 0xD800 && cp < 0xDC00 && i + 6 <= t.size() && t[i] == '\\' && t[i + 1] == 'u') {
          int low = readHex4(t, i + 2);
          if (low >= 0xDC00 && low < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<uint32_t>(low) - 0xDC00);
            i += 6;
          }
        }
        if (cp == 0) return 0;
        if (cp >= 0xD800 && cp < 0xE000) cp = '?';
        if (out != nullptr) appendUtf8(out, cp);
        continue;
      }
      default: return 0;
    }
    if (out != nullptr) out->push_back(plain);
  }
  return 0;
}

// The length of the value at the start of t (an object or array with everything
// inside it, a string, or a scalar up to its delimiter); 0 when it does not end.
size_t valueLength(std::string_view t) {
  if (t.empty()) return 0;
  if (t[0] == '"') return scanString(t, nullptr);
  if (t[0] != '{' && t[0] != '[') {
    size_t n = t.find_first_of(",:]}");
    n = n == std::string_view::npos ? t.size() : n;
    // A NUL would cut the scalar's text where it is stored.
    return t.substr(0, n).find('\0') == std::string_view::npos ? n : 0;
  }
  int depth = 0;
  size_t i = 0;
  while (i < t.size()) {
    char c = t[i];
    if (c == '"') {
      size_t n = scanString(t.substr(i), nullptr);
      if (n == 0) return 0;
      i += n;
      continue;
    }
    if (c == '{' || c == '[') {
      // Nesting deeper than any reply of these calls is refused rather than walked.
      if (++depth > 64) return 0;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return 0;
}

// A reply's text behind the UTF-8 byte order mark some servers put first (JSON lets
// a reader pass over it).
std::string_view replyText(const char* body, int32_t length) {
  std::string_view t(body, static_cast<size_t>(std::max(length, 0)));
  if (t.starts_with("\xEF\xBB\xBF")) t.remove_prefix(3);
  return t;
}

std::string_view trimRight(std::string_view t) {
  while (!t.empty() && isSpace(t.back())) t.remove_suffix(1);
  return t;
}

// Skips a ',' or ':' (and the blanks around it) after a token.
std::string_view afterSeparator(std::string_view t) {
  t = skipSpace(t);
  if (!t.empty() && (t[0] == ',' || t[0] == ':')) t = skipSpace(t.substr(1));
  return t;
}

// A member name and the text of its value; false at the end of the object or on
// malformed text. *rest is after the value and its ','.
struct Member {
  std::string name;
  std::string_view value;
};
bool nextMember(std::string_view t, Member* m, std::string_view* rest, bool* end) {
  *end = false;
  t = skipSpace(t);
  if (!t.empty() && t[0] == '}') {
    *end = true;
    *rest = t.substr(1);
    return false;
  }
  if (t.empty() || t[0] != '"') return false;
  m->name.clear();
  size_t n = scanString(t, &m->name);
  if (n == 0) return false;
  t = skipSpace(t.substr(n));
  if (t.empty() || t[0] != ':') return false;
  t = skipSpace(t.substr(1));
  size_t v = valueLength(t);
  if (v == 0) return false;
  m->value = trimRight(t.substr(0, v));
  t = skipSpace(t.substr(v));
  if (!t.empty() && t[0] == ',') t = t.substr(1);
  *rest = t;
  return true;
}

// A scalar value's text: strings decoded, others as they stand.
std::string scalarText(std::string_view value) {
  std::string out;
  if (!value.empty() && value[0] == '"')
    scanString(value, &out);
  else
    out = std::string(value);
  return out;
}

// Walks an object's members; false when it is malformed or does not end.
template <typename Fn>
bool forEachMember(std::string_view object, Fn fn, std::string_view* rest = nullptr) {
  object = skipSpace(object);
  if (object.empty() || object[0] != '{') return false;
  std::string_view t = object.substr(1);
  Member m;
  bool end = false;
  while (nextMember(t, &m, &t, &end))
    if (!fn(m)) return true;
  if (rest != nullptr) *rest = t;
  return end;
}

bool isJsonNumber(const char* s) {
  if (*s == '-') ++s;
  if (*s == '0') {
    ++s;
  } else if (*s >= '1' && *s <= '9') {
    while (*s >= '0' && *s <= '9') ++s;
  } else {
    return false;
  }
  if (*s == '.') {
    ++s;
    if (*s < '0' || *s > '9') return false;
    while (*s >= '0' && *s <= '9') ++s;
  }
  if (*s == 'e' || *s == 'E') {
    ++s;
    if (*s == '+' || *s == '-') ++s;
    if (*s < '0' || *s > '9') return false;
    while (*s >= '0' && *s <= '9') ++s;
  }
  return *s == '\0';
}

// The quoted and escaped form of a text.
std::string quoted(const char* text) {
  std::string out(std::strlen(text) * 6 + 3, '\0');
  out[0] = '"';
  int32_t n = S7_jsonEscape(out.data() + 1, static_cast<int32_t>(out.size() - 2), text);
  out.resize(static_cast<size_t>(n < 0 ? 0 : n) + 1);
  out += '"';
  return out;
}

// Members whose values are credentials (names compared decoded, without case).
bool isSecretName(const std::string& name) {
  std::string lower;
  for (char c : name) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* part : {"token", "cookie", "session", "secret", "password", "auth"})
    if (lower.find(part) != std::string::npos) return true;
  return false;
}

// Collects the secret members' values inside a value (views into it, in order),
// nested objects and arrays too; false when the value cannot be walked.
bool collectSecretSpans(std::string_view value, std::vector<std::string_view>* spans, int depth = 0) {
  value = skipSpace(value);
  if (value.empty() || (value[0] != '{' && value[0] != '[')) return true;
  if (depth > 64) return false;
  if (value[0] == '{') {
    bool walked = true;
    bool ended = forEachMember(value, [&](const Member& m) {
      if (isSecretName(m.name))
        spans->push_back(m.value);
      else if (!collectSecretSpans(m.value, spans, depth + 1))
        walked = false;
      return walked;
    });
    return walked && ended;
  }
  std::string_view t = skipSpace(value.substr(1));
  while (!t.empty() && t[0] != ']') {
    size_t n = valueLength(t);
    if (n == 0 || !collectSecretSpans(t.substr(0, n), spans, depth + 1)) return false;
    t = skipSpace(t.substr(n));
    if (!t.empty() && t[0] == ',') t = skipSpace(t.substr(1));
  }
  return !t.empty();
}

// The login result as the log may show it: the value of every member that holds
// a credential masked, wherever it stands; a result that cannot be walked, or a
// bare text (which may be the token itself), not at all.
std::string maskedLoginResult(const S7JsonReply& reply) {
  if (!reply.resultIsText) return reply.result.empty() ? std::string() : std::string("***");
  std::string_view text = reply.result;
  std::vector<std::string_view> spans;
  if (!collectSecretSpans(text, &spans)) return "***";
  std::string out;
  size_t at = 0;
  for (std::string_view span : spans) {
    size_t start = static_cast<size_t>(span.data() - text.data());
    out.append(text.substr(at, start - at));
    out += "\"***\"";
    at = start + span.size();
  }
  out.append(text.substr(at));
  return out;
}

int errorResult(const S7JsonReply& reply) { return reply.errorCode != 0 ? reply.errorCode : -1; }

// Reports an error reply as "<what>: message" or "<what> failed".
void reportError(const char* what, const S7JsonReply& reply) {
  if (!reply.errorMessage.empty())
    LOG_error(reply.errorCode, "S7: %s: %s\n", what, LOG_excerpt(reply.errorMessage).c_str());
  else
    LOG_error(reply.errorCode, "S7: %s failed\n", what);
}

int simpleCall(const char* method, const S7JsonParam* params, S7JsonReply* reply) {
  S7JsonCall call{method, "2.0", params};
  return S7_jsonCall(&call, reply);
}

// Api.Browse and Api.GetPermissions: an array of {"name": ...} objects.
int namesCall(const char* method, const char* logLabel, S7NameList* list) {
  S7JsonReply reply;
  int result = simpleCall(method, nullptr, &reply);
  if (result != 0) return result;
  if (reply.hasError) {
    reportError(method, reply);
    return errorResult(reply);
  }
  if (!reply.resultIsText || reply.result.empty() || reply.result[0] != '[') return -1;
  if (list != nullptr)
    S7_jsonCollectNames(reply.result, list);
  else
    LOG_print(0, "S7: %s: %s\n", logLabel, LOG_excerpt(reply.result).c_str());
  return 0;
}

std::string makeUrl() {
  char small[512];
  int need = SRVR_pageHooks().makeServerUrl("", "api/jsonrpc", 0, small, sizeof small);
  if (need < static_cast<int>(sizeof small)) return need > 0 ? std::string(small) : std::string();
  std::string big(static_cast<size_t>(need) + 1, '\0');
  SRVR_pageHooks().makeServerUrl("", "api/jsonrpc", 0, big.data(), big.size());
  big.resize(std::strlen(big.c_str()));
  return big;
}

// ---- the bulk read

struct BulkItem {
  uint16_t id;
  PpoEntry* entry;
};

// The RAM-disk text of the bulk request; false when it cannot be written or read back.
bool writeBulkRequest(PpoList* list, std::vector<BulkItem>* items, std::string* text) {
  int32_t file = RD_open(S7_REQUEST_FILE, "wb", 1);
  if (file < RD_FILE_HANDLE_BASE) return false;
  RD_write(file - RD_FILE_HANDLE_BASE, "[\n", 2);
  bool first = true;
  for (const PpoNode* n = list->head; n != nullptr; n = n->next) {
    if (n->data == nullptr || n->data->name == nullptr || n->data->name[0] == '\0') continue;
    uint16_t id = S7_jsonReadItem(n, file, first);
    items->push_back({id, n->data});
    first = false;
  }
  RD_write(file - RD_FILE_HANDLE_BASE, "\n]", 2);
  RD_closeHandle(file - RD_FILE_HANDLE_BASE);
  int32_t in = RD_open(S7_REQUEST_FILE, "rb", 1);
  if (in < RD_FILE_HANDLE_BASE) return false;
  int32_t size = RD_handleSize(in - RD_FILE_HANDLE_BASE);
  text->assign(static_cast<size_t>(size > 0 ? size : 0), '\0');
  int32_t got = size > 0 ? RD_read(in - RD_FILE_HANDLE_BASE, text->data(), size) : 0;
  RD_closeHandle(in - RD_FILE_HANDLE_BASE);
  return size > 0 && got == size;
}

// The index of the element's item by its id (items.size() for none): the ids of
// one bulk read are consecutive (mod 2^16).
size_t itemIndex(const std::vector<BulkItem>& items, int64_t id) {
  if (items.empty() || id < 0 || id > 0xFFFF) return items.size();
  size_t at = static_cast<uint16_t>(static_cast<uint16_t>(id) - items.front().id);
  return at < items.size() && items[at].id == id ? at : items.size();
}

void storeElement(PpoEntry* entry, const S7JsonReply& reply) {
  const char* alias = PPO_aliasName(entry->name);
  if (reply.hasError) {
    // The controller could not read the variable: no value (its error text would read
    // as one), and the reason in the log once per outage of the variable.
    if (PPO_markFailed(entry))
      LOG_print(1, "S7: PlcProgram.Read of \"%s\" failed: %s (%d): not available\n", LOG_excerpt(alias).c_str(),
                reply.errorMessage.empty() ? "no message" : LOG_excerpt(reply.errorMessage).c_str(), reply.errorCode);
  } else if (reply.hasResult) {
    PPO_storeValue(entry, alias, reply.result.c_str());
  }
}

// Stores a bulk reply when it answers every item: "" then, else why it does not
// (and no PPO changes). JSON-RPC answers a batch in any order, so each element
// goes to the PPO of its id.
std::string storeBulkReply(std::string_view text, const std::vector<BulkItem>& items) {
  std::string_view t = skipSpace(text);
  if (t.empty() || t[0] != '[') return "the reply is no JSON array";
  t = t.substr(1);
  std::vector<S7JsonReply> answers(items.size());
  std::vector<bool> answered(items.size(), false);
  size_t elements = 0;
  for (;;) {
    t = skipSpace(t);
    if (!t.empty() && t[0] == ']') break;
    S7JsonReply reply;
    std::string_view rest;
    if (t.empty() || S7_jsonParseReply(&reply, t, &rest) != 0)
      return "the array breaks off or is malformed after " + std::to_string(elements) + " element(s)";
    ++elements;
    // A null result brings no value: the variable is left without a reply.
    const bool brings = reply.hasError || (reply.hasResult && !reply.resultIsNull);
    if (size_t at = itemIndex(items, reply.id); brings && at < items.size() && !answered[at]) {
      answers[at] = std::move(reply);
      answered[at] = true;
    }
    t = rest;
  }
  size_t missing = static_cast<size_t>(std::count(answered.begin(), answered.end(), false));
  if (missing > 0)
    return std::to_string(missing) + " of " + std::to_string(items.size()) + " variable(s) without a reply";
  for (size_t i = 0; i < items.size(); ++i) storeElement(items[i].entry, answers[i]);
  CL_transport().valuesChanged();
  return "";
}

int readJson(const char*, const char*) { return S7_readValuesJson(const_cast<PpoList*>(&PPO_list())); }

int writeJson(const char*, const char*, const char* alias, char* text, int32_t) {
  return S7_plcProgramWrite(alias, text) == 0 ? 1 : 0;
}

int refreshJson(int, uint32_t) {
  if (PPO_count() == 0) return 1;
  return readJson(nullptr, nullptr);
}

constexpr PpoProtocol S7_JSON_PROTOCOL{refreshJson, nullptr, nullptr, readJson, writeJson, false};

}  // namespace

// ---------------------------------------------------------------- calls

int32_t S7_jsonEscape(char* destination, int32_t size, const char* text) {
  if (destination == nullptr || size <= 0) return -1;
  int32_t n = 0;
  auto put = [&](const char* s, int32_t k) {
    if (n + k >= size) return false;
    std::memcpy(destination + n, s, static_cast<size_t>(k));
    n += k;
    return true;
  };
  for (const auto* p = reinterpret_cast<const unsigned char*>(text != nullptr ? text : ""); *p != 0; ++p) {
    char c = static_cast<char>(*p);
    bool ok;
    if (c == '"' || c == '\\') {
      char pair[2] = {'\\', c};
      ok = put(pair, 2);
    } else if (*p < 0x20) {
      // Control characters are not allowed raw inside a JSON string.
      char esc[8];
      switch (c) {
        case '\n': std::memcpy(esc, "\\n", 3); break;
        case '\r': std::memcpy(esc, "\\r", 3); break;
        case '\t': std::memcpy(esc, "\\t", 3); break;
        case '\b': std::memcpy(esc, "\\b", 3); break;
        case '\f': std::memcpy(esc, "\\f", 3); break;
        default: std::snprintf(esc, sizeof esc, "\\u%04x", *p);
      }
      ok = put(esc, static_cast<int32_t>(std::strlen(esc)));
    } else {
      ok = put(&c, 1);
    }
    if (!ok) {
      destination[0] = '\0';
      return -1;
    }
  }
  destination[n] = '\0';
  return n;
}

bool S7_jsonNeedsQuotes(const char* text) {
  if (text == nullptr) return true;
  if (std::strcmp(text, "true") == 0 || std::strcmp(text, "false") == 0 || std::strcmp(text, "null") == 0)
    return false;
  // Only what is a number in both senses goes bare: "+5" or ".5" would break the call.
  return !(STR_isNumber(text) != 0 && isJsonNumber(text));
}

int32_t S7_jsonWriteParams(char* buffer, int32_t size, const S7JsonParam* pairs) {
  if (buffer == nullptr || size <= 0) return 0;
  std::string text;
  for (const S7JsonParam* p = pairs; p != nullptr; p = p->next) {
    if (!text.empty()) text += ',';
    text += quoted(p->name != nullptr ? p->name : "");
    text += ':';
    const char* value = p->value != nullptr ? p->value : "";
    text += S7_jsonNeedsQuotes(value) ? quoted(value) : std::string(value);
  }
  if (text.size() + 1 > static_cast<size_t>(size)) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<int32_t>(text.size());
}

int S7_jsonCall(const S7JsonCall* call, S7JsonReply* reply) {
  if (call == nullptr) return -1;
  ++callId;
  // The call is built whole, however long its parameters: a call cut to a buffer
  // would reach the controller without them.
  size_t room = 128 + std::strlen(call->version) + std::strlen(call->method);
  for (const S7JsonParam* p = call->params; p != nullptr; p = p->next)
    room += 6 * (std::strlen(p->name != nullptr ? p->name : "") + std::strlen(p->value != nullptr ? p->value : "")) + 8;
  std::string text;
  // Room for the whole call at once: no copy of a password is left behind by growing.
  text.reserve(room);
  text += "{\"id\":" + std::to_string(callId) + ",\"jsonrpc\":\"" + call->version + "\",\"method\":\"" +
          call->method + "\"";
  if (call->params != nullptr) {
    text += ",\"params\":{";
    for (const S7JsonParam* p = call->params; p != nullptr; p = p->next) {
      if (p != call->params) text += ',';
      text += quoted(p->name != nullptr ? p->name : "");
      text += ':';
      const char* value = p->value != nullptr ? p->value : "";
      text += S7_jsonNeedsQuotes(value) ? quoted(value) : std::string(value);
    }
    text += '}';
  }
  text += '}';
  int result = S7_jsonPost(text.data(), static_cast<int32_t>(text.size()));
  explicit_bzero(text.data(), text.size());  // a login's password
  if (result != 0) {
    dropKeptBody();
    return result;
  }
  int32_t length = 0;
  char* body = S7_takeReplyBody(&length);
  if (body == nullptr) return -1;
  S7JsonReply local;
  S7JsonReply* record = reply != nullptr ? reply : &local;
  std::string_view rest;
  int parsed = S7_jsonParseReply(record, replyText(body, length), &rest);
  std::free(body);
  if (parsed != 0) {
    LOG_print(1, "S7: %s: no JSON-RPC reply\n", call->method);
    return -1;
  }
  // A reply is this call's only by its id; an error the server could not tie to a
  // call comes with a null id and fails the call all the same.
  if (record->id != static_cast<int64_t>(callId) && !(record->hasError && record->id == -1)) {
    LOG_print(1, "S7: %s: the reply is for call %lld, not %u\n", call->method, static_cast<long long>(record->id),
              callId);
    *record = S7JsonReply{};
    return -1;
  }
  return 0;
}

int S7_jsonPost(const char* body, int32_t length) {
  dropKeptBody();
  kept.status = 0;
  std::string url = makeUrl();
  if (url.empty()) return S7_OUT_OF_MEMORY;
  HttpRequest request{};
  request.kind = 32;
  request.method = HTTP_POST;
  request.url = url.c_str();
  request.body = body;
  request.bodyLength = length;
  request.contentType = "application/json";
  request.authToken = S7_sessionTokenFor(url.c_str());
  request.onComplete = S7_onJsonReply;
  int result = cfg.mfc_http_en != 0 ? INET_run(&request) : HTTPS_run(&request);
  if (kept.status == 200) return 0;
  if (kept.status > 200) return kept.status;
  return result != 0 ? result : -1;
}

int S7_onJsonReply(HttpRequest*, HttpReply* reply) {
  dropKeptBody();
  kept.status = reply != nullptr ? reply->status : 0;
  if (reply != nullptr && reply->data != nullptr) {
    kept.body = reply->data;
    kept.length = reply->length;
    reply->data = nullptr;  // ours now: the runner must not free it
  }
  return 0;
}

char* S7_takeReplyBody(int32_t* length) {
  char* body = kept.body;
  if (length != nullptr) *length = kept.length;
  kept.body = nullptr;
  kept.length = 0;
  return body;
}

int32_t S7_lastStatus() { return kept.status; }

// ---------------------------------------------------------------- scanner

S7Token S7_jsonNextToken(std::string_view text, std::string* token, std::string_view* rest) {
  if (token != nullptr) token->clear();
  std::string_view t = skipSpace(text);
  if (t.empty()) {
    *rest = t;
    return S7Token::End;
  }
  if (t[0] == '{' || t[0] == '[') {
    *rest = t;
    return t[0] == '{' ? S7Token::Object : S7Token::Array;
  }
  if (t[0] == '"') {
    size_t n = scanString(t, token);
    if (n == 0) {
      *rest = std::string_view();
      return S7Token::End;
    }
    *rest = afterSeparator(t.substr(n));
    return S7Token::String;
  }
  size_t n = t.find_first_of(",:]}");
  std::string_view value = trimRight(t.substr(0, n == std::string_view::npos ? t.size() : n));
  if (token != nullptr) token->assign(value);
  *rest = n == std::string_view::npos ? std::string_view() : skipSpace(t.substr(n + 1));
  return S7Token::Other;
}

int S7_jsonParseResult(S7JsonReply* record, std::string_view text, std::string_view* rest) {
  std::string_view t = skipSpace(text);
  size_t n = valueLength(t);
  if (n == 0) return -1;
  std::string_view value = trimRight(t.substr(0, n));
  record->hasResult = true;
  record->resultIsText = false;
  record->result.clear();
  if (value[0] == '{') {
    // An object whose first member is "value" stands for that value.
    std::string_view inner;
    Member m;
    bool end = false;
    if (nextMember(value.substr(1), &m, &inner, &end) && m.name == "value" && m.value[0] != '{' &&
        m.value[0] != '[') {
      record->result = scalarText(m.value);
    } else {
      record->result = std::string(value);
      record->resultIsText = true;
    }
  } else if (value[0] == '[') {
    record->result = std::string(value);
    record->resultIsText = true;
  } else {
    record->result = scalarText(value);
    record->resultIsNull = value == "null";
  }
  if (rest != nullptr) *rest = t.substr(n);
  return 0;
}

int S7_jsonParseError(S7JsonReply* record, std::string_view text, std::string_view* rest) {
  record->hasError = true;
  record->errorCode = 0;
  record->errorMessage.clear();
  std::string_view after;
  bool ok = forEachMember(
      text,
      [&](const Member& m) {
        if (m.name == "code")
          record->errorCode = std::atoi(scalarText(m.value).c_str());
        else if (m.name == "message" && !m.value.empty() && m.value[0] == '"')
          record->errorMessage = scalarText(m.value);
        return true;
      },
      &after);
  if (rest != nullptr) *rest = after;
  return ok ? 0 : -1;
}

int S7_jsonParseReply(S7JsonReply* record, std::string_view text, std::string_view* rest) {
  *record = S7JsonReply{};
  std::string_view t = skipSpace(text);
  if (t.empty() || t[0] != '{') {
    if (rest != nullptr) *rest = t;
    return -1;
  }
  bool idSeen = false;
  bool malformed = false;
  std::string_view after;
  bool ended = forEachMember(
      t,
      [&](const Member& m) {
        if (m.name == "jsonrpc") {
          record->jsonrpc = scalarText(m.value);
        } else if (m.name == "id") {
          std::string id = scalarText(m.value);
          char* end = nullptr;
          long long v = std::strtoll(id.c_str(), &end, 10);
          if (end != id.c_str() && *end == '\0') {
            record->id = v;
            idSeen = true;
          }
        } else if (m.name == "result") {
          if (S7_jsonParseResult(record, m.value, nullptr) != 0) malformed = true;
        } else if (m.name == "error") {
          if (S7_jsonParseError(record, m.value, nullptr) != 0) malformed = true;
        }
        return true;
      },
      &after);
  after = skipSpace(after);
  if (!after.empty() && after[0] == ',') after = after.substr(1);
  if (rest != nullptr) *rest = after;
  if (!ended || malformed || !(record->hasResult || record->hasError)) return -1;
  // An error reply may carry a null id (the server could not read ours).
  return idSeen || record->hasError ? 0 : -1;
}

int S7_jsonCollectNames(std::string_view text, S7NameList* list) {
  std::string_view t = skipSpace(text);
  if (t.empty() || t[0] != '[') return -1;
  t = skipSpace(t.substr(1));
  int added = 0;
  while (!t.empty() && t[0] == '{') {
    size_t n = valueLength(t);
    if (n == 0) break;
    forEachMember(t.substr(0, n), [&](const Member& m) {
      if (m.name != "name") return true;
      if (list != nullptr) list->push_back(scalarText(m.value));
      ++added;
      return false;
    });
    t = skipSpace(t.substr(n));
    if (!t.empty() && t[0] == ',') t = skipSpace(t.substr(1));
  }
  return added;
}

void S7_logNameList(const S7NameList& list) {
  LOG_print(0, "[");
  for (const std::string& name : list) LOG_print(0, " %s,", LOG_excerpt(name).c_str());
  LOG_print(0, "]\n");
}

uint16_t S7_jsonReadItem(const PpoNode* node, int32_t file, bool first) {
  ++callId;
  uint16_t id = static_cast<uint16_t>(callId);
  char head[96];
  int n = std::snprintf(head, sizeof head, "%s{\"id\":%hu,\"jsonrpc\":\"2.0\",\"method\":\"PlcProgram.Read\",\"params\":{",
                        first ? "" : ",\n", id);
  std::string element(head, static_cast<size_t>(n));
  element += "\"var\":";
  element += quoted(PPO_aliasName(node->data->name));
  element += "}}";
  RD_write(file - RD_FILE_HANDLE_BASE, element.data(), static_cast<int32_t>(element.size()));
  return id;
}

// ---------------------------------------------------------------- API

const char* S7_sessionTokenFor(const char* host) {
  if (s7SessionToken == nullptr || host == nullptr) return nullptr;
  return SRVR_hostKey(host) == tokenHost ? s7SessionToken : nullptr;
}

void S7_forgetSession() {
  std::free(s7SessionToken);
  s7SessionToken = nullptr;
  tokenHost.clear();
  s7Permissions = 0;
}

int S7_apiVersion() {
  S7JsonReply reply;
  int result = simpleCall("Api.Version", nullptr, &reply);
  if (result != 0) return result;
  if (reply.hasError) {
    reportError("Api.Version", reply);
    return errorResult(reply);
  }
  LOG_print(0, "S7: Api.Version: '%s'\n", LOG_excerpt(reply.result).c_str());
  return 0;
}

int S7_apiBrowse(S7NameList* list) { return namesCall("Api.Browse", "Api.Browse", list); }
int S7_apiGetPermissions(S7NameList* list) { return namesCall("Api.GetPermissions", "Api.GetPermissions", list); }

int S7_apiLogin(const char* user, const char* password) {
  S7JsonParam pass{"password", password != nullptr ? password : "", nullptr};
  S7JsonParam name{"user", user != nullptr ? user : "", &pass};
  S7JsonReply reply;
  int result = simpleCall("Api.Login", &name, &reply);
  loginAnswered = result == 0;
  if (result != 0) return result;
  if (reply.hasError) {
    reportError("Api.Login", reply);
    return errorResult(reply);
  }
  LOG_print(0, "S7: Api.Login: %s\n", LOG_excerpt(maskedLoginResult(reply)).c_str());
  if (reply.resultIsText && !reply.result.empty() && reply.result[0] == '{') {
    forEachMember(reply.result, [](const Member& m) {
      if (m.name == "token") {
        std::string token = scalarText(m.value);
        if (!token.empty()) setToken(token);
        return true;
      }
      return m.name == "web_application_cookie";
    });
  }
  return 0;
}

int S7_apiLogout() {
  S7JsonReply reply;
  int result = simpleCall("Api.Logout", nullptr, &reply);
  if (result != 0) return result;
  if (reply.hasError) {
    reportError("Api.Logout", reply);
    return errorResult(reply);
  }
  LOG_print(0, "S7: Api.Logout: %s\n", LOG_excerpt(reply.result).c_str());
  return 0;
}

void S7_permissionBits(const S7NameList& list, uint32_t* set) {
  static constexpr struct {
    const char* name;
    uint32_t bit;
  } kBits[] = {{"read_diagnostics", s7_permission::ReadDiagnostics},
               {"read_value", s7_permission::ReadValue},
               {"write_value", s7_permission::WriteValue},
               {"acknowledge_alarms", s7_permission::AcknowledgeAlarms},
               {"open_user_pages", s7_permission::OpenUserPages},
               {"read_file", s7_permission::ReadFile},
               {"write_file", s7_permission::WriteFile},
               {"change_operating_mode", s7_permission::ChangeOperatingMode},
               {"flash_leds", s7_permission::FlashLeds}};
  for (const std::string& name : list)
    for (const auto& b : kBits)
      if (name == b.name) *set |= b.bit;
}

int S7_readPermissions() {
  S7NameList list;
  int result = S7_apiGetPermissions(&list);
  if (result != 0) return result;
  LOG_print(0, "S7: Api.Permissions\n");
  S7_logNameList(list);
  S7_permissionBits(list, &s7Permissions);
  return 0;
}

namespace {

// The logins of a session: anonymous first, then the configured user when the
// anonymous rights lack reading or writing. A kept token the controller refuses
// (its session ended) is dropped for a new login. 0, or the failure of a login that
// got no answer (the session is not there yet; a refused one is answered).
int logIn() {
  if (s7SessionToken != nullptr && endedSession(S7_readPermissions())) S7_forgetSession();
  if (s7SessionToken == nullptr) {
    s7Permissions = 0;
    const int anonymous = S7_apiLogin("Anonymous", "");
    if (anonymous != 0 && !loginAnswered) return anonymous;
    if (s7SessionToken != nullptr) S7_readPermissions();
  }
  constexpr uint32_t kReadWrite = s7_permission::ReadValue | s7_permission::WriteValue;
  if ((s7Permissions & kReadWrite) == kReadWrite) return 0;
  std::string name, password;
  if (!S7_loginUser(currentServerKey(), &name, &password, cfg.config_file[0] != '\0')) return 0;
  int login = S7_apiLogin(name.c_str(), password.c_str());
  std::fill(password.begin(), password.end(), '\0');
  if (login == 0) S7_readPermissions();
  return login != 0 && !loginAnswered ? login : 0;
}

// A new session after the controller refused the token: true when one is there.
// Tried at once, and after a failed try only once its spacing has passed.
bool renewSession(int status = kRefusedSession) {
  const int64_t now = CLK_tickMs();
  if (renewal.tried && now - renewal.lastTryMs < S7_RELOGIN_SPACING_MS) return false;
  LOG_print(1, "S7: the controller refused the session (HTTP %d): logging in again\n", status);
  S7_forgetSession();
  logIn();
  if (s7SessionToken == nullptr) {
    LOG_error(0, "S7: the new login failed: the values stay unavailable, the next login in %d s\n",
              static_cast<int>(S7_RELOGIN_SPACING_MS / 1000));
    renewal.tried = true;
    // From the failure: a login that kept the worker until its time-out is not
    // followed by the next at once.
    renewal.lastTryMs = CLK_tickMs();
    return false;
  }
  renewal = Renewal{};
  return true;
}

// One post of a call whose session the controller may have ended: a 401 logs in
// again and posts once more with the new token. Without a session (a new login
// is not due yet) nothing is sent and the result is 401.
template <typename Post>
int postInSession(Post post) {
  if (renewal.lost && !renewSession()) return kRefusedSession;
  int result = post();
  if (!endedSession(result)) return result;
  renewal.lost = true;
  if (!renewSession(result)) return kRefusedSession;
  result = post();
  if (endedSession(result)) {
    // The new session is refused too: the next login waits its spacing, as after a
    // failed one, rather than coming every cycle.
    LOG_error(0, "S7: the controller refused the new session as well: the values stay unavailable, the next login in "
                 "%d s\n", static_cast<int>(S7_RELOGIN_SPACING_MS / 1000));
    renewal.lost = true;
    renewal.tried = true;
    renewal.lastTryMs = CLK_tickMs();
  }
  return result;
}

}  // namespace

int S7_openSession() {
  // A token is only good at the server that issued it.
  if (s7SessionToken != nullptr && tokenHost != currentServerKey()) S7_forgetSession();
  int result = S7_apiVersion();
  if (endedSession(result) && s7SessionToken != nullptr) {
    // The kept token's session has ended: the page starts a new one.
    S7_forgetSession();
    result = S7_apiVersion();
  }
  if (result != 0) return result;
  if (cfg.debug_level > 1) {
    S7NameList list;
    if (S7_apiBrowse(&list) == 0) {
      LOG_print(0, "S7: Api.Browse\n");
      S7_logNameList(list);
    }
  }
  // A login without an answer leaves no session to read in: the page waits for one.
  if (const int failed = logIn(); failed != 0) return failed;
  if (s7SessionToken != nullptr) renewal = Renewal{};
  return 0;
}

int S7_plcProgramWrite(const char* name, const char* value) {
  S7JsonParam v{"value", value != nullptr ? value : "", nullptr};
  S7JsonParam var{"var", name != nullptr ? name : "", &v};
  S7JsonReply reply;
  int result = postInSession([&] { return simpleCall("PlcProgram.Write", &var, &reply); });
  if (result != 0) {
    LOG_error(result, "S7: PlcProgram.Write failed\n");
    return result;
  }
  if (reply.hasError) {
    reportError("PlcProgram.Write", reply);
    return errorResult(reply);
  }
  LOG_print(0, "S7: PlcProgram.Write: %s\n", LOG_excerpt(reply.result).c_str());
  // Only a true result says the controller took the value.
  if (reply.resultIsText || reply.result != "true") {
    LOG_error(0, "S7: PlcProgram.Write: the value was not taken\n");
    return -1;
  }
  return 0;
}

int S7_readValuesJson(PpoList* list) {
  if (list == nullptr) return 0;
  std::vector<BulkItem> items;
  items.reserve(static_cast<size_t>(list->count > 0 ? list->count : 0));
  std::string request;
  if (!writeBulkRequest(list, &items, &request)) return 0;
  bool logged = bulkReadsLogged < kLoggedBulkReads;
  if (logged) {
    LOG_print(0, "S7: JSON bulk request:\n");
    LOG_print(0, "%s", request.c_str());
    LOG_print(0, "\n");
  }
  int result = postInSession([&] { return S7_jsonPost(request.data(), static_cast<int32_t>(request.size())); });
  PPO_link().lastHttpStatus = result == kRefusedSession ? kRefusedSession : kept.status;
  int32_t length = 0;
  char* body = S7_takeReplyBody(&length);
  bool taken = result == 0 && body != nullptr;
  if (taken) {
    std::string_view text = replyText(body, length);
    if (logged) {
      LOG_print(0, "S7: JSON bulk response:\n");
      LOG_print(0, "%s", LOG_excerpt(text.data(), text.size()).c_str());
      LOG_print(0, "\n\n");
    }
    std::string failure = storeBulkReply(text, items);
    taken = failure.empty();
    // A controller that keeps answering so would fill the log every cycle: the
    // reason is logged when it changes.
    if (taken)
      bulkFailure.reset();
    else if (bulkFailure.changed(failure))
      LOG_print(1, "S7: JSON bulk read failed, %s: %s\n", failure.c_str(),
                LOG_excerpt(text.data(), text.size()).c_str());
  }
  std::free(body);
  ++bulkReadsLogged;
  return taken ? 1 : 0;
}

void S7_registerJsonProtocol() { PPO_setProtocol(22, &S7_JSON_PROTOCOL); }

void S7_resetJson() {
  S7_forgetSession();
  dropKeptBody();
  kept.status = 0;
  callId = 0;
  bulkReadsLogged = 0;
  bulkFailure.reset();
  renewal = Renewal{};
}
