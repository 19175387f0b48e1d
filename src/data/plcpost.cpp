#include "data/plcpost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/codepage.h"
#include "core/log.h"
#include "core/str.h"
#include "data/data_hooks.h"

namespace {

PcvTransport defaults() {
  PcvTransport t{};
  t.acquireBusy = [] {};
  t.releaseBusy = [] {};
  t.request = [](int32_t, const char*, std::string* reply) -> int32_t {
    reply->clear();
    return 0;
  };
  t.post = [](int32_t, const char*, const char*, const char*) -> int32_t { return 0; };
  return t;
}

PcvTransport transport = defaults();
int32_t lastWriteStatus = 0;

constexpr const char* VALUES_MARK = "#!-- N = ";

// A server that keeps answering without its values is named when the reason
// changes, not every cycle.
LogOnChange readFailure;

// Stores one "name=value" line (without its line end); whether it named a variable
// of the page. A line holding a NUL byte is none: its value would end there, cut.
bool storeLine(std::string line) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  size_t equals = line.find('=');
  if (equals == std::string::npos || line.find('\0') != std::string::npos) return false;
  char name[PPO_VALUE_SIZE];
  std::snprintf(name, sizeof name, "%s", line.substr(0, equals).c_str());
  bool eightBit = false;
  for (const char* p = name; *p != '\0'; ++p)
    if (static_cast<unsigned char>(*p) >= 0x80) eightBit = true;
  if (eightBit) CP_to8BitUtf8(name, name, sizeof name);
  DataHooks& h = DATA_hooks();
  const char* lookup = name;
  if (h.TCR_isActive())
    if (TcrEntry* symbol = h.TCR_findByName(name); symbol != nullptr && h.TCR_address(symbol) != nullptr)
      lookup = h.TCR_address(symbol);
  PpoEntry* entry = PPO_find(lookup);
  if (entry == nullptr) return false;
  // Whole: a value longer than a value holds is a failed read of it, not a cut one.
  std::string value = line.substr(equals + 1);
  const char* format = entry->symbol != nullptr ? h.TCR_field(entry->symbol, 2) : nullptr;
  if (format == nullptr || std::strcmp(format, "string") != 0) value.resize(std::strlen(STR_trim(value.data())));
  PPO_storeWholeValue(entry, nullptr, value.c_str(), "PCV");
  return true;
}

int refreshPlcpost(int, uint32_t) { return PCV_readValues(PPO_link().currentServer) > 0 ? 1 : 0; }

int writePlcpost(const char*, const char*, const char* alias, char* text, int32_t) { return PCV_writeValue(alias, text); }

}  // namespace

const PpoProtocol PCV_PROTOCOL{refreshPlcpost, nullptr, nullptr, nullptr, writePlcpost, false};

PcvTransport& PCV_transport() { return transport; }
void PCV_resetTransport() {
  transport = defaults();
  lastWriteStatus = 0;
  readFailure.reset();
}

int PCV_readValues(const char*) {
  std::string path = std::string("plc?") + DATA_hooks().VM_pageKey();
  for (char& c : path)
    if (c == '+') c = '_';
  // The reply is read whole: a controller with many values sends more than any
  // fixed buffer holds, and the lines past its end would never be read.
  std::string reply;
  transport.acquireBusy();
  int32_t result = transport.request(PCV_READ_KIND, path.c_str(), &reply);
  transport.releaseBusy();
  if (result <= 0) return result;

  std::string_view rest = reply;
  bool found = false;
  long announced = 0;
  while (!rest.empty() && !found) {
    found = rest.starts_with(VALUES_MARK);
    if (found) announced = std::strtol(std::string(rest.substr(std::strlen(VALUES_MARK), 24)).c_str(), nullptr, 10);
    const size_t end = rest.find('\n');
    rest.remove_prefix(end != std::string_view::npos ? end + 1 : rest.size());
  }
  // A 200 without the values asked for (no mark: an empty body, a login page; fewer
  // whole lines than the mark announces; none of the page's names) is no read: the
  // page's values would stand as current.
  std::string failure;
  if (!found) {
    failure = "holds no values";
  } else {
    // Only lines ended by '\n' count: a cut-off last line is not stored.
    long lines = 0;
    bool ours = false;
    for (size_t end; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1), ++lines)
      if (storeLine(std::string(rest.substr(0, end)))) ours = true;
    if (lines < announced)
      failure = LOG_formatLine("announces %ld values and brings %ld", announced, lines);
    else if (!ours && PPO_count() > 0)
      failure = "names no variable of the page";
  }
  if (failure.empty()) {
    readFailure.reset();
    // A reply may leave variables out: one it does not carry for a few reads gets
    // the failed-read mark.
    PPO_ageUnanswered("PCV", PPO_unansweredReadsAllowed());
    return result;
  }
  if (readFailure.changed(failure))
    LOG_print(1, "PCV: the reply of %s %s: %s\n", LOG_excerpt(path).c_str(), failure.c_str(),
              LOG_excerpt(reply.data(), reply.size()).c_str());
  return 0;
}

const char* PCV_getWriteAddress(const char* address) {
  static char field[PPO_VALUE_SIZE];
  DataHooks& h = DATA_hooks();
  if (address != nullptr && h.TCR_isActive()) {
    TcrEntry* symbol = h.TCR_findByAddress(address);
    const char* write = symbol != nullptr ? h.TCR_field(symbol, 4) : nullptr;
    if (write != nullptr) {
      std::snprintf(field, sizeof field, "%s", write);
      STR_trim(field);
      if (field[0] != '\0') return field;
    }
  }
  return address;
}

int PCV_onWriteReply(const char*, int32_t status) {
  lastWriteStatus = status;
  return status;
}

int PCV_writeValue(const char* address, const char* value) {
  if (address == nullptr || address[0] == '\0') return 0;
  const char* writeAddress = PCV_getWriteAddress(address);
  if (writeAddress == nullptr || writeAddress[0] == '\0') return 0;
  if (value == nullptr) value = "";
  // Assembled as data: the "%s" the body carries never meets a format function.
  std::string body = writeAddress;
  if (size_t at = body.find("_4109_%s"); at != std::string::npos)
    body = body.substr(0, at + 1) + std::to_string(4096 + std::strlen(value)) + "_%s}";
  body += '=';
  body += value;
  lastWriteStatus = 0;
  PCV_onWriteReply(body.c_str(), transport.post(PCV_WRITE_KIND, "plcpost", body.c_str(), "text/xml"));
  if (lastWriteStatus == 200) return 1;
  LOG_errorInt(0, "PCV_writeValue failed (HTTP response code: '%i')\n", lastWriteStatus);
  return 0;
}
