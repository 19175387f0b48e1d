#include "net/s7_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/codepage.h"
#include "core/log.h"
#include "core/log_once.h"
#include "core/str.h"
#include "data/fmt_display.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "net/cl_request.h"
#include "net/http_types.h"
#include "net/s7_login.h"
#include "net/srvr_detect.h"

namespace {

constexpr int32_t kBlockError = 7001;
constexpr const char* kContentType = "application/x-www-form-urlencoded";
// More part blocks than any block of S7_MAX_BLOCK_BYTES needs.
constexpr int32_t kMaxPartCount = S7_MAX_BLOCK_BYTES;

S7BlockSettings settings{};
uint16_t pduReference = S7_FIRST_PDU_REFERENCE;

struct KeptBlockReply {
  int32_t status = 0;
  int32_t length = 0;
  char* body = nullptr;
};
KeptBlockReply kept;
// A part that fails every cycle is named once for each reason, not every cycle (two
// parts failing for two reasons too); a cycle whose parts all came makes the next
// failure due again.
LogOncePerOutage partFailure;
bool cycleFailed = false;
// A part came with a fault that is logged but still read (more acknowledgement bytes).
bool cycleWarned = false;
// The login was started again for a login page, and no read came whole since.
bool loginRestarted = false;
// A variable in a part block without its flag was named (once per settings).
bool unreadPartLogged = false;

// Whether the failure of a part is to be logged (and the cycle counts as failed).
bool partLineDue(const char* reason) {
  cycleFailed = true;
  return partFailure.changed(reason);
}

// Whether a reply is the controller's login page (an ended session) rather than an
// S7 acknowledgement.
bool loginPageReply(const char* body, int32_t length) {
  if (body == nullptr || length <= 0) return false;
  const std::string text(body, static_cast<size_t>(std::min<int32_t>(length, 8192)));
  return STR_findNoCase(text.c_str(), "FormLogin") != nullptr || STR_findNoCase(text.c_str(), "<form") != nullptr;
}

// Whether a job's HTTP status tells that the session ended: a redirect (to the login
// form) or a 403, as many web servers answer a request without a live session.
bool endedSessionStatus(int32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 403;
}

// Whether bytes [offset, offset + size) of the image touch a part block whose flag
// says it holds no variable of the page (it is never read).
bool partOfUnflagged(int32_t offset, int32_t size) {
  for (int32_t at = offset; at < offset + size; ++at) {
    const int32_t part = at / settings.partSize;
    if (part >= settings.partCount || settings.partFlags[static_cast<size_t>(part)] == 0) return true;
  }
  return false;
}

void dropKept() {
  std::free(kept.body);
  kept = KeptBlockReply{};
}

int32_t parameter(const char* name) {
  const char* value = SRVR_pageHooks().pageParameter(name);
  return value != nullptr ? std::atoi(value) : 0;
}

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

uint32_t get16(const uint8_t* p) { return (static_cast<uint32_t>(p[0]) << 8) | p[1]; }
uint32_t get32(const uint8_t* p) { return (get16(p) << 16) | get16(p + 2); }

int fieldInt(const TcrEntry* symbol, int n, bool* present) {
  const char* text = TCR_field(symbol, n);
  if (present != nullptr) *present = text != nullptr;
  return text != nullptr ? std::atoi(text) : 0;
}

const TcrEntry* symbolOf(const char* name) {
  if (name == nullptr) return nullptr;
  if (PpoEntry* ppo = PPO_find(name); ppo != nullptr && ppo->symbol != nullptr) return ppo->symbol;
  if (const TcrEntry* e = TCR_findByAddress(name); e != nullptr) return e;
  return TCR_findByName(name);
}

// Sends one POST of a job to the service; the kept status (0 when none came).
int postJob(int kind, const char* verb, const uint8_t* job, int32_t length) {
  dropKept();
  char path[96];
  std::snprintf(path, sizeof path, "__S7Sys/%s/bin/rs/%d/%d/sps7", verb, settings.rack, settings.slot);
  int result = CLHTTP_sendHttpPostRequestWithBody(kind, path, reinterpret_cast<const char*>(job), length, kContentType,
                                                  nullptr, nullptr);
  PPO_link().lastHttpStatus = kept.status;
  return result;
}

// Whether a reply acknowledges the job's one item as done: an S7 acknowledgement
// with data (0x32, 3) without an error, of the job's function, whose item's return
// code is 0xFF. A 200 with anything else (a login page, an item that failed) is no
// answer to the job.
bool acknowledges(const uint8_t* body, int32_t length, uint8_t function) {
  return body != nullptr && length >= 15 && body[0] == 0x32 && body[1] == 0x03 && body[10] == 0 && body[11] == 0 &&
         body[12] == function && body[13] == 1 && body[14] == 0xFF;
}

// Whether a reply is the acknowledgement of this job: S7 answers a job under the
// job's PDU reference, so a reply under another one answers some other job.
bool answersJob(const uint8_t* job, const uint8_t* body, int32_t length) {
  return body != nullptr && length >= 6 && body[4] == job[4] && body[5] == job[5];
}

bool refuse(const char* what, int32_t value) {
  LOG_error(kBlockError, "S7: block read refused: %s (%d)\n", what, value);
  return false;
}

// Settings that cannot be walked safely are refused as a whole.
bool checkSettings(const S7BlockSettings& s) {
  if (s.block.count <= 0 || s.block.count > S7_MAX_BLOCK_BYTES) return refuse("block size", s.block.count);
  if (s.partSize <= 0 || s.partSize > S7_MAX_BLOCK_BYTES) return refuse("part block size", s.partSize);
  if (s.partCount < 0 || s.partCount > kMaxPartCount) return refuse("number of part blocks", s.partCount);
  if (s.block.byteOffset < 0 || s.block.byteOffset > S7_MAX_BLOCK_BYTES) return refuse("first byte", s.block.byteOffset);
  return true;
}

// A number as the operator wrote it (blanks around it allowed); false for any
// other text, which the controller would get as some number it never saw.
bool readNumber(const char* text, double* value) {
  while (*text == ' ' || *text == '\t') ++text;
  std::string number(text);
  while (!number.empty() && (number.back() == ' ' || number.back() == '\t')) number.pop_back();
  if (STR_isNumber(number.c_str()) == 0) return false;
  *value = std::strtod(number.c_str(), nullptr);
  return std::isfinite(*value);
}

// The whole numbers an integer type (and BOOL) holds as this client reads it back.
struct WholeRange {
  const char* type;
  int64_t low;
  int64_t high;
};
const WholeRange* wholeRange(int32_t type) {
  using namespace s7_type;
  static constexpr WholeRange kBool{"BOOL", 0, 1}, kByte{"BYTE", 0, 255}, kChar{"CHAR", 0, 255},
      kWord{"WORD", 0, 65535}, kInt{"INT", -32768, 32767}, kDword{"DWORD", 0, 4294967295LL},
      kDint{"DINT", -2147483648LL, 2147483647LL};
  switch (type) {
    case Bool: return &kBool;
    case Byte: return &kByte;
    case Char: return &kChar;
    case Word: return &kWord;
    case Int: return &kInt;
    case Dword: return &kDword;
    case Dint: return &kDint;
    default: return nullptr;
  }
}

bool wholeNumber(const char* text, const WholeRange& range, int64_t* whole) {
  double value = 0;
  if (!readNumber(text, &value) || value != std::trunc(value) || value < static_cast<double>(range.low) ||
      value > static_cast<double>(range.high))
    return false;
  *whole = static_cast<int64_t>(value);
  return true;
}

// Why a value was not encoded, in a line that names the variable (never the value,
// which may be a password).
int refuseValue(const char* name, const S7BlockItem& item) {
  if (item.type == s7_type::String && item.count - 2 >= 0 && item.count - 2 <= 254)
    return PPO_refuseTooLong(name, item.count - 2);
  const WholeRange* range = item.count == 1 ? wholeRange(item.type) : nullptr;
  if (range != nullptr)
    LOG_error(0, "Value not written on PPO \"%s\": an S7 %s holds whole numbers from %lld to %lld\n", name,
              range->type, static_cast<long long>(range->low), static_cast<long long>(range->high));
  else if (item.type == s7_type::Real && item.count == 1)
    LOG_error(0, "Value not written on PPO \"%s\": it is no number an S7 REAL holds\n", name);
  else
    LOG_error(0, "Value not written on PPO \"%s\": its S7 address cannot take it\n", name);
  return 0;
}

int readS7(const char* server, const char*) { return S7_readValues(server, PPO_requestBuffer()); }

int writeS7(const char* server, const char*, const char* alias, char* text, int32_t) {
  return S7_writeBlockValue(server, alias, text);
}

constexpr PpoProtocol S7_BLOCK_PROTOCOL{PPO_refreshOrdered, nullptr, nullptr, readS7, writeS7, false};

}  // namespace

const S7BlockSettings& S7_blockSettings() { return settings; }

void S7_resetBlockState() {
  settings.rack = settings.slot = settings.partSize = settings.partCount = 0;
  settings.block = S7BlockItem{};
  settings.image.clear();
  settings.partFlags.clear();
  settings.imageRead.clear();
  settings.usable = false;
  dropKept();
  partFailure.reset();
  cycleFailed = false;
  loginRestarted = false;
  unreadPartLogged = false;
}

void S7_readBlockSettings(char*) {
  S7_resetBlockState();
  settings.rack = parameter("RACK");
  settings.slot = parameter("SLOT");
  settings.partSize = parameter("ONBLOCKREAD_PARTBLOCKSIZE");
  settings.block.type = parameter("ONBLOCKREADS7VARIABLETYPE0");
  settings.block.count = parameter("ONBLOCKREADS7REPFACTOR0");
  settings.block.area = S7_AREA_DATA_BLOCK;
  settings.block.dbNumber = parameter("ONBLOCKREADS7VARIABLESUBAREA0");
  settings.block.byteOffset = parameter("ONBLOCKREADS7VARIABLEBYTEADRESS0");
  settings.block.bitOffset = parameter("ONBLOCKREADS7VARIABLEBITADRESS0");
  settings.partCount = parameter("ONBLOCKREADNBROFPARTBLOCKS");
  if (!checkSettings(settings)) return;
  settings.image.assign(static_cast<size_t>(settings.block.count), 0);
  settings.imageRead.assign(static_cast<size_t>(settings.block.count), 0);
  settings.partFlags.assign(static_cast<size_t>(settings.partCount), 0);
  for (int32_t n = 0; n < settings.partCount; ++n) {
    char name[48];
    std::snprintf(name, sizeof name, "PPOINONBLOCKREADPARTBLOCK_%d", n);
    const char* value = SRVR_pageHooks().pageParameter(name);
    if (value != nullptr && std::strcmp(value, "YES") == 0) settings.partFlags[static_cast<size_t>(n)] = 1;
  }
  int32_t parts = (settings.block.count + settings.partSize - 1) / settings.partSize;
  if (parts > settings.partCount)
    LOG_error(kBlockError, "S7: %d part blocks have no flag and are not read\n", parts - settings.partCount);
  settings.usable = true;
}

int32_t S7_transportSize(int32_t type) {
  using namespace s7_type;
  switch (type) {
    case Bool: return 3;
    case Byte:
    case Word:
    case Dword:
    case Date:
    case TimeOfDay:
    case Time:
    case S5Time:
    case DateAndTime:
    case String: return 4;
    case Int:
    case Dint: return 5;
    case Real: return 7;
    case Char:
    case Counter:
    case Timer: return 9;
    default: return 0;
  }
}

int32_t S7_typeBits(int32_t type) {
  using namespace s7_type;
  switch (type) {
    case Bool: return 1;
    case Byte:
    case Char:
    case String: return 8;
    case Word:
    case Int:
    case Date:
    case S5Time:
    case 23:
    case 24:
    case 25:
    case 26:
    case Counter:
    case Timer: return 16;
    case Dword:
    case Dint:
    case Real:
    case TimeOfDay:
    case Time: return 32;
    case DateAndTime: return 64;
    default: return 0;
  }
}

int32_t S7_itemByteLength(const S7BlockItem* item) {
  if (item == nullptr || item->count <= 0) return 0;
  int64_t bits = static_cast<int64_t>(S7_typeBits(item->type)) * item->count;
  return static_cast<int32_t>(std::min<int64_t>((bits + 7) / 8, INT32_MAX));
}

int S7_parseItemAddress(S7BlockItem* item, const TcrEntry* symbol) {
  if (item == nullptr || symbol == nullptr) return 0;
  bool present = false;
  if (fieldInt(symbol, 4, &present) != 1 || !present) return 0;
  *item = S7BlockItem{};
  item->type = fieldInt(symbol, 6, nullptr);
  item->count = fieldInt(symbol, 7, nullptr);
  item->area = fieldInt(symbol, 8, nullptr);
  item->dbNumber = fieldInt(symbol, 9, nullptr);
  item->byteOffset = fieldInt(symbol, 10, nullptr);
  if (item->type == s7_type::Bool) item->bitOffset = fieldInt(symbol, 11, nullptr);
  if (item->type == s7_type::String) item->count += 2;
  // A count or offset outside what a data block can hold is no address.
  if (item->count <= 0 || item->count > S7_MAX_BLOCK_BYTES || item->byteOffset < 0 ||
      item->byteOffset > S7_MAX_BLOCK_BYTES || item->dbNumber < 0 || item->dbNumber > 0xFFFF)
    return 0;
  return 1;
}

int32_t S7_buildJobPdu(int32_t function, const S7BlockItem* item, uint8_t* out, int32_t count, const uint8_t* data,
                       int32_t dataLength) {
  if (data == nullptr) dataLength = 0;
  std::memset(out, 0, S7_JOB_HEAD_SIZE);
  out[0] = 0x32;
  out[1] = 0x01;
  put16(out + 4, pduReference++);
  put16(out + 6, 14);
  put16(out + 8, static_cast<uint32_t>(dataLength));
  out[10] = static_cast<uint8_t>(function);
  out[11] = 1;
  out[12] = 0x12;
  out[13] = 0x0A;
  out[14] = 0x10;
  out[15] = static_cast<uint8_t>(item->type == s7_type::String ? s7_type::Byte : item->type);
  put16(out + 16, static_cast<uint32_t>(count));
  put16(out + 18, static_cast<uint32_t>(item->dbNumber));
  out[20] = static_cast<uint8_t>(S7_AREA_DATA_BLOCK);
  uint32_t bitAddress = static_cast<uint32_t>(item->byteOffset) * 8 + static_cast<uint32_t>(item->bitOffset & 7);
  out[21] = static_cast<uint8_t>(bitAddress >> 16);
  out[22] = static_cast<uint8_t>(bitAddress >> 8);
  out[23] = static_cast<uint8_t>(bitAddress);
  if (dataLength > 0) std::memcpy(out + S7_JOB_HEAD_SIZE, data, static_cast<size_t>(dataLength));
  return S7_JOB_HEAD_SIZE + dataLength;
}

int32_t S7_encodeValue(uint8_t* out, const S7BlockItem* item, const char* text) {
  using namespace s7_type;
  if (out == nullptr || item == nullptr) return 0;
  if (text == nullptr) text = "";
  int32_t transport = S7_transportSize(item->type);
  int64_t bits = static_cast<int64_t>(S7_typeBits(item->type)) * item->count;
  int64_t length = transport == 7 || transport == 9 ? (bits + 7) / 8 : bits;
  out[0] = 0xFF;
  out[1] = static_cast<uint8_t>(transport);
  put16(out + 2, static_cast<uint32_t>(std::clamp<int64_t>(length, 0, 0xFFFF)));
  uint8_t* v = out + 4;
  // An array, or a type without value bytes here, would go out as a job that carries
  // none of the value (or one element of it): none is encoded.
  if (item->type != String && item->count != 1) return 0;
  // A number the type cannot hold would arrive as another number: none is encoded.
  int64_t whole = 0;
  if (const WholeRange* range = wholeRange(item->type); range != nullptr && !wholeNumber(text, *range, &whole))
    return 0;
  switch (item->type) {
    case Bool: v[0] = static_cast<uint8_t>(whole); return 5;
    case Byte:
    case Char: v[0] = static_cast<uint8_t>(whole); return 5;
    case Word:
    case Int: put16(v, static_cast<uint32_t>(whole)); return 6;
    case Dword:
    case Dint: {
      uint32_t x = static_cast<uint32_t>(whole);
      put16(v, x >> 16);
      put16(v + 2, x);
      return 8;
    }
    case Real: {
      double d = 0;
      // Past the float's range either way (1e40, 1e-50) would arrive as infinity or 0.
      if (!readNumber(text, &d) || !std::isfinite(static_cast<float>(d)) || (d != 0 && static_cast<float>(d) == 0))
        return 0;
      float f = static_cast<float>(d);
      uint32_t x;
      std::memcpy(&x, &f, 4);
      put16(v, x >> 16);
      put16(v + 2, x);
      return 8;
    }
    case String: {
      int32_t max = item->count - 2;
      // A STRING holds at most 254 characters; a longer text would arrive cut.
      if (max < 0 || max > 254) return 0;
      size_t actual = std::strlen(text);
      if (actual > static_cast<size_t>(max)) return 0;
      v[0] = static_cast<uint8_t>(max);
      v[1] = static_cast<uint8_t>(actual);
      std::memset(v + 2, '0', static_cast<size_t>(max));
      std::memcpy(v + 2, text, actual);
      return 4 + 2 + max;
    }
    default: return 0;
  }
}

float S7_swapReal(const uint8_t* bytes) {
  uint32_t x = get32(bytes);
  float f;
  std::memcpy(&f, &x, 4);
  return f;
}

void S7_decodeValue(const S7BlockItem* item, char* text, const uint8_t* data, int32_t available) {
  using namespace s7_type;
  if (item == nullptr || text == nullptr || data == nullptr) return;
  if (item->type != String && item->count != 1) return;
  int32_t need = item->type == String ? 2 : std::max<int32_t>(1, S7_typeBits(item->type) / 8);
  if (available < need) return;
  constexpr size_t kSize = PPO_VALUE_SIZE;
  switch (item->type) {
    case Bool: std::snprintf(text, kSize, "%d", (data[0] >> (item->bitOffset & 7)) & 1); break;
    case Byte: std::snprintf(text, kSize, "%u", data[0]); break;
    case Char: std::snprintf(text, kSize, "%d", data[0]); break;
    case Word: std::snprintf(text, kSize, "%hu", static_cast<unsigned short>(get16(data))); break;
    case Int: std::snprintf(text, kSize, "%hd", static_cast<short>(get16(data))); break;
    case Dword: std::snprintf(text, kSize, "%lu", static_cast<unsigned long>(get32(data))); break;
    case Dint: std::snprintf(text, kSize, "%ld", static_cast<long>(static_cast<int32_t>(get32(data)))); break;
    case Real: std::snprintf(text, kSize, "%g", static_cast<double>(S7_swapReal(data))); break;
    case String: {
      // The length byte comes from the controller: never past the declared
      // length, the bytes at hand or the value text.
      int32_t length = std::min<int32_t>({data[1], item->count - 2, available - 2, PPO_VALUE_SIZE - 1});
      if (length < 0) length = 0;
      std::memcpy(text, data + 2, static_cast<size_t>(length));
      text[length] = '\0';
      break;
    }
    default: break;
  }
}

int S7_onBlockReply(HttpRequest*, HttpReply* reply) {
  dropKept();
  kept.status = reply != nullptr ? reply->status : 0;
  if (reply != nullptr && reply->data != nullptr) {
    kept.body = reply->data;
    kept.length = reply->length;
    reply->data = nullptr;
  }
  return 0;
}

int S7_getBlock(const uint8_t* job, int32_t length, char** body, int32_t* bodyLength) {
  *body = nullptr;
  *bodyLength = 0;
  postJob(19, "get", job, length);
  if (kept.status != 200 || kept.body == nullptr) {
    dropKept();
    return 0;
  }
  *body = kept.body;
  *bodyLength = kept.length;
  kept.body = nullptr;
  return 1;
}

int S7_putBlock(const uint8_t* job, int32_t length) {
  postJob(20, "put", job, length);
  const auto* body = reinterpret_cast<const uint8_t*>(kept.body);
  bool taken = kept.status == 200 && acknowledges(body, kept.length, 5) && answersJob(job, body, kept.length);
  if (kept.status == 200 && !taken)
    LOG_error(kBlockError, "S7: the controller did not take the block write: %s\n",
              LOG_excerpt(kept.body, static_cast<size_t>(kept.length > 0 ? kept.length : 0)).c_str());
  dropKept();
  return taken ? 1 : 0;
}

int S7_readValues(const char*, char* reply) {
  if (reply != nullptr) reply[0] = '\0';
  if (!settings.usable) return 1;
  cycleFailed = false;
  cycleWarned = false;
  bool loginPage = false;
  bool sessionAnswered = false;
  const int32_t total = settings.block.count;
  std::fill(settings.imageRead.begin(), settings.imageRead.end(), 0);
  uint8_t job[S7_MAX_JOB_SIZE];
  int32_t part = 0;
  for (int32_t position = 0; position < total; position += settings.partSize, ++part) {
    int32_t bytes = std::min(settings.partSize, total - position);
    bool flagged = part < settings.partCount && settings.partFlags[static_cast<size_t>(part)] != 0;
    if (!flagged) continue;
    S7BlockItem item = settings.block;
    item.byteOffset = settings.block.byteOffset + position;
    int32_t jobLength = S7_buildJobPdu(4, &item, job, bytes, nullptr, 0);
    char* body = nullptr;
    int32_t length = 0;
    if (S7_getBlock(job, jobLength, &body, &length) == 0) {
      if (partLineDue("request")) LOG_error(kBlockError, "error during s7Targetrequest in S7 readValues()\n");
      if (endedSessionStatus(PPO_link().lastHttpStatus)) loginPage = true;
      continue;
    }
    const auto* reply = reinterpret_cast<const uint8_t*>(body);
    // A reply in S7's own form comes from within a session, whatever it says.
    if (length >= 2 && reply[0] == 0x32 && reply[1] == 0x03) sessionAnswered = true;
    if (acknowledges(reply, length, 4) && !answersJob(job, reply, length)) {
      if (partLineDue("other job"))
        LOG_error(kBlockError, "error in s7Targetrequest in S7 readValues(): the reply answers another job: %s\n",
                  LOG_excerpt(body, static_cast<size_t>(length > 0 ? length : 0)).c_str());
      std::free(body);
      continue;
    }
    if (!S7_takePartReply(position, bytes, reply, length) && loginPageReply(body, length)) loginPage = true;
    std::free(body);
  }
  if (!cycleFailed && !cycleWarned) partFailure.reset();
  // The login took once the controller answers in its own form (a stopped one too):
  // when that session ends in turn, its login page logs in again.
  if (!cycleFailed || (sessionAnswered && !loginPage)) loginRestarted = false;
  S7_decodeImage();
  // An ended session answers with the login page: log in again, once until a read
  // comes whole again.
  if (loginPage && !loginRestarted) loginRestarted = S7_formLoginAgain();
  CL_transport().valuesChanged();
  return cycleFailed ? 0 : 1;
}

bool S7_takePartReply(int32_t position, int32_t bytes, const uint8_t* body, int32_t length) {
  if (!settings.usable || position < 0 || bytes <= 0 || position + bytes > settings.block.count) return false;
  uint8_t* into = settings.image.data() + position;
  if (!acknowledges(body, length, 4)) {
    if (partLineDue("no acknowledgement"))
      LOG_error(kBlockError, "error in s7Targetrequest in S7 readValues(): the reply is no S7 acknowledgement: %s\n",
                LOG_excerpt(reinterpret_cast<const char*>(body), static_cast<size_t>(length > 0 ? length : 0)).c_str());
    return false;
  }
  // The data item says how much it carries (in bits for bits and integers): bytes
  // copied from a reply that carries fewer would be bytes of its head. One that ends
  // before the item's length carries none.
  // Its transport size and length lie within the acknowledgement's 18 bytes: a
  // shorter reply is read no further than it goes.
  const bool whole = length >= S7_ACK_SIZE;
  const uint32_t declared = whole ? get16(body + 16) : 0;
  const uint32_t carried = whole && (body[15] == 3 || body[15] == 4 || body[15] == 5) ? (declared + 7) / 8 : declared;
  if (carried != static_cast<uint32_t>(bytes)) {
    if (partLineDue("carried bytes"))
      LOG_error(kBlockError, "error in s7Targetrequest in S7 readValues(): the reply carries %u of the %d bytes asked\n",
                carried, bytes);
    return false;
  }
  // The data follows the acknowledgement whole: a reply that ends before it would
  // give the item's own head as the first values.
  if (length < bytes + S7_ACK_SIZE) {
    if (partLineDue("count"))
      LOG_error(kBlockError,
                "error in s7Targetrequest in S7 readValues() returned bytes count not correct (%d of %d data bytes)\n",
                length - S7_ACK_SIZE, bytes);
    return false;
  }
  if (length != bytes + S7_ACK_SIZE && (cycleWarned = true, partFailure.changed("offset")))
    LOG_error(kBlockError,
              "error in s7Targetrequest in S7 readValues() returned bytes s7offset not correct (not equal 18)\n");
  std::memcpy(into, body + length - bytes, static_cast<size_t>(bytes));
  std::fill_n(settings.imageRead.begin() + position, bytes, 1);
  return true;
}

void S7_decodeImage() {
  if (!settings.usable) return;
  const int32_t total = settings.block.count;
  for (const PpoNode* n = PPO_list().head; n != nullptr; n = n->next) {
    PpoEntry* ppo = n->data;
    if (ppo == nullptr || ppo->name == nullptr || ppo->name[0] == '\0') continue;
    const TcrEntry* symbol = symbolOf(PPO_aliasName(ppo->name));
    S7BlockItem item{};
    if (S7_parseItemAddress(&item, symbol) == 0) continue;
    if (item.area != S7_AREA_DATA_BLOCK || item.dbNumber != settings.block.dbNumber) continue;
    int32_t offset = item.byteOffset - settings.block.byteOffset;
    int32_t size = std::max<int32_t>(1, S7_itemByteLength(&item));
    if (offset < 0 || offset + size > total) continue;
    // A value is one this cycle's replies carried, every byte of it.
    const auto read = settings.imageRead.begin() + offset;
    if (std::find(read, read + size, 0) != read + size) {
      if (!unreadPartLogged && partOfUnflagged(offset, size)) {
        unreadPartLogged = true;
        LOG_print(1, "S7: PPO \"%s\" lies in a part block that is not read\n", LOG_excerpt(ppo->name).c_str());
      }
      PPO_markFailed(ppo);
      continue;
    }
    S7_decodeValue(&item, ppo->value, settings.image.data() + offset, total - offset);
    // A STRING holds the controller's code page, which writes convert to: read back,
    // its text is converted as every other reader's is.
    if (item.type == s7_type::String && PPO_link().serverUtf8 == 0) {
      const std::string raw = ppo->value;
      PPO_noteValueLength(ppo, PPO_fromServerText(ppo->value, raw.c_str()));
    }
    FMT_applyTcrScaling(symbol, ppo->value);
    PPO_takeReadValue(ppo);
  }
}

int S7_writeBlockValue(const char*, const char* name, const char* value) {
  S7BlockItem item{};
  if (S7_parseItemAddress(&item, symbolOf(name)) == 0) return 0;
  uint8_t data[S7_MAX_JOB_SIZE];
  int32_t dataLength = S7_encodeValue(data, &item, value);
  if (dataLength == 0) return refuseValue(name, item);
  uint8_t job[S7_JOB_HEAD_SIZE + S7_MAX_JOB_SIZE];
  int32_t length = S7_buildJobPdu(5, &item, job, item.count, data, dataLength);
  // The write counts once the controller took it.
  return S7_putBlock(job, length);
}

void S7_registerBlockProtocol() { PPO_setProtocol(7, &S7_BLOCK_PROTOCOL); }

void S7_resetBlocks() {
  S7_resetBlockState();
  pduReference = S7_FIRST_PDU_REFERENCE;
}
