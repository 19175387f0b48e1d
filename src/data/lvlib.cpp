#include "data/lvlib.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "core/log.h"
#include "core/wnum_text.h"
#include "core/xml_reader.h"
#include "data/co_store.h"
#include "data/data_handover.h"
#include "data/data_hooks.h"
#include "data/sysvar.h"
#include "data/val_access.h"
#include "data/val_resolve.h"

namespace {

constexpr const char* kDisableTouch = "LV_DisableTouch";
constexpr const char* kResultName = "LVLib.GetFncResult";

// Worker state: the slots all clients share, and the two answer buffers of the
// local reads.
struct LvlibState {
  char slots[LVLIB_SLOT_COUNT][LVLIB_SLOT_SIZE];
  int32_t inUse;
  // A client other than this machine wrote a slot of the current call.
  bool remoteCaller;
  char local[2][LVLIB_SLOT_SIZE];
  int next;
};
LvlibState state{};

void copyCut(char* destination, const char* text, size_t size) {
  size_t n = strnlen(text, size - 1);
  std::memcpy(destination, text, n);
  destination[n] = '\0';
}

void setNumber(char* slot, int32_t value) { std::snprintf(slot, LVLIB_SLOT_SIZE, "%d", value); }

// "Param_" and a digit: the slot number behind it (which may lie outside 0..9).
bool paramIndex(const char* name, int32_t* index) {
  if (std::strncmp(name, "Param_", 6) != 0 || !std::isdigit(static_cast<unsigned char>(name[6]))) return false;
  *index = WNUM_atol(name + 6);
  return true;
}

// What a network client's WriteContainer may change: the page's own containers,
// and the touch lock from this machine alone. Every other name belongs to the
// program (files, folders, processes, settings, the audit server, exports).
bool isClientWritable(const char* name) {
  if (std::strcmp(name, kDisableTouch) == 0) return state.inUse > 0 && !state.remoteCaller;
  return CO_isPageContainer(name);
}

// Passwords a network client never reads: the named password variables and every
// CO a password destination wrote.
bool isPasswordRead(const char* nameText) {
  if (CO_isSecretName(nameText)) return true;
  const CoEntry* entry = CO_findEntry(nameText);
  return entry != nullptr && entry->password != 0;
}

// A page of the project: a plain name, never a path into another folder nor an
// absolute one (a page's actions start programs and move files), nor a hidden file.
bool isProjectPage(const char* name) {
  return name[0] != '\0' && name[0] != '.' && std::strpbrk(name, ":/\\") == nullptr &&
         std::strstr(name, "..") == nullptr;
}

// Scheme, host and port of an http(s) URL ("http://plc:80"), the host in lower case
// and the port spelled out; "" for anything else.
std::string webOrigin(std::string_view url) {
  std::string_view scheme;
  for (std::string_view s : {"http", "https"})
    if (url.size() > s.size() + 3 && strncasecmp(url.data(), s.data(), s.size()) == 0 &&
        url.substr(s.size(), 3) == "://")
      scheme = s;
  if (scheme.empty()) return "";
  std::string_view authority = url.substr(scheme.size() + 3);
  authority = authority.substr(0, authority.find_first_of("/\\?#"));
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority, port;
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return "";
    host = authority.substr(0, close + 1);
    port = authority.substr(close + 1);
    if (!port.empty() && port[0] != ':') return "";
  } else {
    host = authority.substr(0, authority.find(':'));
    port = authority.substr(host.size());
  }
  if (!port.empty()) port.remove_prefix(1);
  int32_t number = scheme == "http" ? 80 : 443;
  if (!port.empty()) {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return "";
    number = static_cast<int32_t>(WNUM_atol(std::string(port).c_str()));
  }
  if (host.empty() || number <= 0 || number > 65535) return "";
  std::string origin(scheme);
  origin += "://";
  for (char c : host) origin += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return origin + ":" + std::to_string(number);
}

// A server the panel already shows pages of: the current URL's, or one of the
// station list.
bool isKnownServer(const std::string& origin) {
  if (origin.empty()) return false;
  if (webOrigin(CO_currentUrl()) == origin) return true;
  const int32_t stations = DATA_hooks().ST_stationCount();
  for (int32_t i = 0; i < stations; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "LV_STATION.url[%d].href", i);
    const char* href = CO_getValueIfExists(name);
    if (href != nullptr && webOrigin(href) == origin) return true;
  }
  return false;
}

// What a network client's LoadURL may show: a page of the project, or a page of a
// server the panel already knows, shown as the page (no other window, no program
// of the desktop), and nothing a name reference would turn into another text (a
// variable's value sent along to a server).
bool isClientUrl(const char* url, const char* destination) {
  if (destination[0] != '\0' && std::strcmp(destination, "_self") != 0) return false;
  if (!isProjectPage(url) && !isKnownServer(webOrigin(url))) return false;
  const char* resolved = VAL_resolveName(url);
  return resolved != nullptr && std::strcmp(resolved, url) == 0;
}

// A CO's value for a client: "" for passwords, absent COs (none is created) and
// values of 256 bytes or more.
void readContainer(const char* name, char* out) {
  out[0] = '\0';
  if (isPasswordRead(name)) return;
  const char* value = CO_getValueIfExists(name);
  if (value != nullptr && std::strlen(value) < LVLIB_SLOT_SIZE) copyCut(out, value, LVLIB_SLOT_SIZE);
}

void appendEscaped(std::string& out, const char* text) {
  char escaped[LVLIB_SLOT_SIZE * 6 + 16] = "";
  XML_escape(escaped, sizeof escaped, text);
  out += escaped;
}

int32_t runOnWorker(char** firstResult) {
  char (&slot)[LVLIB_SLOT_COUNT][LVLIB_SLOT_SIZE] = state.slots;
  *firstResult = slot[4];
  if (state.inUse < 6) std::strcpy(slot[5], "0");
  const std::string_view function = slot[0];
  if (function == "LoadURL") {
    if (!isClientUrl(slot[2], slot[3])) {
      const std::string target = slot[3][0] != '\0' ? " [" + LOG_excerpt(slot[3]) + "]" : "";
      LOG_print(1, "LVLib: LoadURL refused: %s%s\n", LOG_excerpt(slot[2]).c_str(), target.c_str());
      std::strcpy(slot[5], "0");
      return 1;
    }
    DATA_hooks().VM_startUrl(slot[2]);
    std::strcpy(slot[5], "1");
    return 1;
  }
  if (function == "LoadTEQ") {
    // The name as the page command takes it, after its leading blanks.
    if (!isProjectPage(slot[2] + std::strspn(slot[2], " \t"))) {
      LOG_print(1, "LVLib: LoadTEQ refused: %s\n", LOG_excerpt(slot[2]).c_str());
      std::strcpy(slot[5], "0");
      return 1;
    }
    VAL_hooks().pageCommand(slot[2]);
    std::strcpy(slot[5], "1");
    return 1;
  }
  if (function == "WriteContainer") {
    const bool refused = !isClientWritable(slot[2]);
    if (refused) LOG_print(1, "LVLib: WriteContainer refused [%s]\n", LOG_excerpt(slot[2]).c_str());
    const int result = refused ? 0 : CO_setValue(slot[2], slot[3]);
    if (state.inUse == 6) {
      std::memcpy(slot[6], slot[5], LVLIB_SLOT_SIZE);
      setNumber(slot[5], result);
      if (refused)
        slot[7][0] = '\0';
      else
        readContainer(slot[2], slot[7]);
      return 2;
    }
    setNumber(slot[5], result);
    return 1;
  }
  if (function == "ReadContainer") {
    readContainer(slot[2], slot[5]);
    return 1;
  }
  if (function == "ping") {
    setNumber(slot[5], SV_ping(slot[2]));
    if (std::strncmp(slot[3], "RT0.", 4) != 0) return 1;
    std::memcpy(slot[6], slot[3], LVLIB_SLOT_SIZE);
    std::strcpy(slot[7], "1");
    return 2;
  }
  // Products and sums wrap in 32 bits.
  const auto a = static_cast<uint32_t>(WNUM_atol(slot[2]));
  const auto b = static_cast<uint32_t>(WNUM_atol(slot[3]));
  if (function == "mult") {
    setNumber(slot[5], static_cast<int32_t>(a * b));
    return 1;
  }
  if (function == "add") {
    setNumber(slot[5], static_cast<int32_t>(a + b));
    return 1;
  }
  return 0;
}

int resultOnWorker(char* out) {
  out[0] = '\0';
  if (state.inUse == 0) return 0;
  char* first = nullptr;
  const int32_t items = runOnWorker(&first);
  (void)first;
  if (items == 0) {
    std::fputs(LOG_formatLine("LVLib: Unsupported function [%s]\n", LOG_excerpt(state.slots[0]).c_str()).c_str(), stdout);
    std::fflush(stdout);
    return 0;
  }
  const std::string_view tail = "</item_list></body>";
  auto head = [](int32_t count) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "<body><version>1.0</version><client>Lumaview</client><client_ver>1.0</client_ver>"
                  "<file_name>Result</file_name><action>Write</action><item_list_size>%d</item_list_size>"
                  "\r\n<item_list>",
                  count);
    return std::string(text);
  };
  std::string list;
  int32_t listed = 0;
  for (int32_t i = 0; i < items; ++i) {
    std::string item = "<i><n>";
    appendEscaped(item, state.slots[4 + 2 * i]);
    item += "</n><v>";
    appendEscaped(item, state.slots[5 + 2 * i]);
    item += "</v></i>";
    // The whole body, its end and the terminator stay within the reply buffer.
    if (head(listed + 1).size() + list.size() + item.size() + tail.size() >= LVLIB_REPLY_SIZE) break;
    list += item;
    ++listed;
  }
  const std::string body = head(listed) + list + std::string(tail);
  copyCut(out, body.c_str(), LVLIB_REPLY_SIZE);
  return 1;
}

int readOnWorker(const char* name, char* out) {
  out[0] = '\0';
  if (std::strcmp(name, kDisableTouch) == 0) {
    // Answered, yet not taken: the web server goes on with its other sources.
    const char* value = CO_getValue(kDisableTouch);
    copyCut(out, value != nullptr ? value : "", LVLIB_REPLY_SIZE);
    return 0;
  }
  int32_t index = 0;
  if (paramIndex(name, &index)) {
    if (index < 0 || index >= LVLIB_SLOT_COUNT) return 0;
    copyCut(out, state.slots[index], LVLIB_REPLY_SIZE);
    return 1;
  }
  if (std::strcmp(name, kResultName) == 0) return resultOnWorker(out);
  return 0;
}

int writeOnWorker(const char* name, const char* text, const LvlibConnection* connection) {
  if (std::strcmp(name, kDisableTouch) == 0) {
    if (connection != nullptr && connection->peerAddress == LVLIB_LOOPBACK) {
      char value[16];
      setNumber(value, WNUM_atol(text));
      CO_setValue(kDisableTouch, value);
    }
    return 0;
  }
  int32_t index = 0;
  if (connection == nullptr || !paramIndex(name, &index)) return 0;
  if (index == 0) {
    std::memset(state.slots, 0, sizeof state.slots);
    state.inUse = 0;
    state.remoteCaller = false;
  }
  if (index < 0 || index >= LVLIB_SLOT_COUNT) return 0;
  if (connection->peerAddress != LVLIB_LOOPBACK) state.remoteCaller = true;
  if (state.inUse < index + 1) state.inUse = index + 1;
  if (std::strlen(text) >= LVLIB_SLOT_SIZE) return 0;
  copyCut(state.slots[index], text, LVLIB_SLOT_SIZE);
  return 1;
}

const char* localOnWorker(const char* name) {
  char* buffer = state.local[state.next];
  state.next ^= 1;
  buffer[0] = '\0';
  if (name != nullptr && std::strcmp(name, kDisableTouch) == 0) {
    const char* value = CO_getValue(kDisableTouch);
    copyCut(buffer, value != nullptr ? value : "", LVLIB_SLOT_SIZE);
  }
  return buffer;
}

}  // namespace

int LVLIB_readVariable(const char* name, char* out) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  if (name == nullptr) return 0;
  int result = 0;
  DATA_runOnWorker([&] { result = readOnWorker(name, out); });
  return result;
}

int LVLIB_writeVariable(const char* name, const char* text, const LvlibConnection* connection) {
  if (name == nullptr) return 0;
  if (text == nullptr) text = "";
  int result = 0;
  DATA_runOnWorker([&] { result = writeOnWorker(name, text, connection); });
  return result;
}

const char* LVLIB_readLocalPpo(const char* name) {
  const char* result = "";
  DATA_runOnWorker([&] { result = localOnWorker(name); });
  return result;
}

int LVLIB_readLocalPpoInto(const char* name, char* out) {
  if (name == nullptr || out == nullptr || std::strcmp(name, kDisableTouch) != 0) return 0;
  DATA_runOnWorker([&] { copyCut(out, localOnWorker(name), LVLIB_SLOT_SIZE); });
  return 0;
}

int LVLIB_getFncResult(char* out) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  int result = 0;
  DATA_runOnWorker([&] { result = resultOnWorker(out); });
  return result;
}

int32_t LVLIB_runFunction(char** firstResult) {
  int32_t items = 0;
  char* first = state.slots[4];
  DATA_runOnWorker([&] { items = runOnWorker(&first); });
  if (firstResult != nullptr) *firstResult = first;
  return items;
}

int LVLIB_remoteCall(const LvlibPair* pairs, size_t count, const LvlibConnection* connection, char* out) {
  if (out == nullptr) return 0;
  out[0] = '\0';
  int result = 0;
  DATA_runOnWorker([&] {
    for (size_t i = 0; i < count; ++i)
      if (pairs[i].name != nullptr) writeOnWorker(pairs[i].name, pairs[i].value != nullptr ? pairs[i].value : "", connection);
    result = readOnWorker(kResultName, out);
  });
  return result;
}

int32_t LVLIB_slotsInUse() {
  int32_t inUse = 0;
  DATA_runOnWorker([&] { inUse = state.inUse; });
  return inUse;
}

void LVLIB_reset() { state = LvlibState{}; }
