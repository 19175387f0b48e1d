/*
 * Loads offline trends from controller data blocks in stages that share the record's VoduBase and
 * each curve's VoduTrend. Reading the base gives the geometry of the history area, the parameter
 * calls place each curve's ring in it, EM_prepareVoduLoad turns the wanted range into readPos and
 * toRead, and EM_voduLoadStep is called until it returns 1. The order matters, since the later
 * stages refuse a base without a usable size. Positions are register numbers counted flat across
 * the blocks of the area; sampleName turns them back into a block and an element.
 */
#include "history/trend_vodu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/linked_list.h"
#include "core/log.h"
#include "core/str.h"
#include "core/wnum_text.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "history/trend_props.h"
#include "history/trend_records.h"
#include "history/trend_server.h"
#include "net/cl_request.h"

namespace {

constexpr const char* kStop = "STOPLOADINGDATAS";
constexpr int kReplySize = 256;

bool debug2() { return cfg.debug_level >= 2; }

bool s7Form(const TrendRecord* r) { return r->serverLetter == 'u'; }

// A readVal of one name on the target; the reply (256 bytes) or null.
const char* readTarget(TrendRecord* r, const char* name) {
  // The text stays in the record's shared replyBuffer and the next read overwrites it, so callers
  // scan what they need before they send another request.
  if (CL_readValText(nullptr, name, r->replyBuffer, kReplySize) == 0 || r->replyBuffer[0] == '\0') return nullptr;
  return r->replyBuffer;
}

// The sample form: through the process data's link, the whole reply.
bool readSamples(TrendRecord* r, const char* name, std::string* whole) {
  r->replyBuffer[0] = '\0';
  // replyBuffer has 256 bytes, too few for a chunk of up to 256 registers, so the full CGI reply
  // is taken when there is one and the buffer is only the fallback.
  if (PPO_readValText(name, r->replyBuffer, kReplySize) == 0) return false;
  *whole = lastCgiReply != nullptr ? CL_cgiReply() : r->replyBuffer;
  return !whole->empty();
}

// The ';'-separated fields of a sample reply's first line.
int32_t registersIn(const std::string& reply) {
  // Both "10;1.5;20;2.5" and "10;1.5;20;2.5;" give 4: the second has four separators, which makes
  // n 5, less one for the empty tail.
  const std::string line = reply.substr(0, reply.find_first_of("\r\n"));
  if (line.empty()) return 0;
  int32_t n = 1;
  for (char ch : line) n += ch == ';' ? 1 : 0;
  // A trailing separator ends the last field.
  return line.back() == ';' ? n - 1 : n;
}

template <class Visit>
void forCurves(TrendRecord* r, bool all, Visit visit) {
  if (r->curves == nullptr || r->curves->count == 0) return;
  for (ListNode* n = r->curves->head; n != nullptr; n = n->next) {
    auto* c = static_cast<TrendCurve*>(n->data);
    if (c->voduTrend == nullptr || (!all && c->hidden != 0)) continue;
    visit(c, c->voduTrend);
  }
}

void sampleName(const TrendRecord* r, int32_t reg, int32_t count, char* out, size_t size) {
  const VoduBase* b = r->voduBase;
  // With oneDBsize 1000 and firstHDA 50, register 2003 is element 3 of DB52; letter 'u' counts
  // bytes, four to a register, and asks for DBD12. The caller keeps count within the block.
  const auto db = static_cast<uint32_t>(reg / b->oneDBsize + b->firstHDA);
  const auto element = static_cast<uint32_t>(reg % b->oneDBsize);
  if (s7Form(r))
    std::snprintf(out, size, "PDP,,DB%u.DBD%u/%u,d", db, element * 4, static_cast<uint32_t>(count));
  else
    std::snprintf(out, size, "PDP,,DB%u.%u/%u,D", db, element, static_cast<uint32_t>(count));
}

void baseFailed(TrendRecord* r) {
  const char* name = EM_getProperty(r, "BasePPOName.");
  LOG_error(0, "Failed to read base PPO of the macro offline trend!\n %s\n", name != nullptr ? name : "");
}

int32_t readBaseBlock(TrendRecord* r, const char* request) {
  VoduBase* b = r->voduBase;
  const char* reply = readTarget(r, request);
  if (reply == nullptr) return 0;
  // The fields are scanned into locals first, so a reply that breaks off leaves the base as its
  // caller cleared it.
  int32_t v[6] = {};
  const char* p = reply;
  for (int i = 0; i < 6; ++i) {
    const char* end = nullptr;
    if (WNUM_scanInt32(p, &v[i], &end) == 0) return 0;
    p = end;
    if (i < 5) {
      if (*p != ';') return 0;
      ++p;
    }
  }
  b->version = v[0], b->maxKB = v[1], b->firstHDA = v[2], b->lastHDA = v[3], b->lastSize = v[4], b->trends = v[5];
  return 1;
}

void logBase(TrendRecord* r) {
  const VoduBase* b = r->voduBase;
  const char* name = EM_getProperty(r, "BasePPOName.");
  LOG_print(0, "\n *** Base '%s'\n", name != nullptr ? name : "");
  LOG_print(0, " version   : %d\n", b->version);
  LOG_print(0, " max. KB   : %d\n", b->maxKB);
  LOG_print(0, " firstHDA  : %d\n", b->firstHDA);
  LOG_print(0, " last HDA  : %d\n", b->lastHDA);
  LOG_print(0, " lastSize  : %d\n", b->lastSize);
  LOG_print(0, " trends    : %d\n", b->trends);
  LOG_print(0, " _nrOfDBs  : %d\n", b->nrOfDBs);
  LOG_print(0, " _oneDBsize: %d\n", b->oneDBsize);
}

void setColumns(TrendRecord* r, const TrendCurve* c) {
  if (c->number <= 0) return;
  char property[48], text[16];
  std::snprintf(property, sizeof property, "ActiveTrends[%d][%d].", c->number, 5);
  std::snprintf(text, sizeof text, "%d", c->voduTrend->firstIndex);
  EM_copyProperty(r, property, text);
  std::snprintf(property, sizeof property, "ActiveTrends[%d][%d].", c->number, 6);
  std::snprintf(text, sizeof text, "%d", c->voduTrend->lastIndex);
  EM_copyProperty(r, property, text);
}

// (offset, DB) packed as offset << 16 | DB into a register of the history area.
int32_t unpackRegister(const VoduBase* b, uint32_t packed) {
  // Positions count registers of four bytes, hence the division. With firstHDA 50 and oneDBsize
  // 1000, 0x00100034 is byte 16 of DB52: 2 * 1000 + 4 = 2004.
  const auto offset = static_cast<int32_t>(packed >> 16);
  const auto db = static_cast<int32_t>(packed & 0xFFFF);
  return (db - b->firstHDA) * b->oneDBsize + offset / 4;
}

bool usable(const VoduBase* b) { return b != nullptr && b->nrOfDBs > 0 && b->oneDBsize > 0; }

int32_t roundEven(int32_t n) { return n + (n & 1); }

}  // namespace

// A KB holds 256 registers. The last block has a size of its own and the blocks before it share
// the rest equally: 40 KB, lastSize 240 and blocks 50 to 60 give (10240 - 240) / 10 = 1000
// registers each.
int32_t EM_voduComputeDbSize(VoduBase* b) {
  if (b->lastHDA < b->firstHDA) return 0;
  b->nrOfDBs = b->lastHDA - b->firstHDA + 1;
  if (b->nrOfDBs <= 1) {
    b->oneDBsize = b->lastSize;
  } else {
    const int64_t size = (int64_t{b->maxKB} * 256 - b->lastSize) / (b->nrOfDBs - 1);
    b->oneDBsize = size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(size);
  }
  // Controller values can give an area of no or negative size.
  return b->oneDBsize > 0 ? 1 : 0;
}

// Takes two reads: the property names a variable, its value is the number of the base block, and
// that block's first six registers describe the area. The base is cleared before them, so a failed
// read leaves a size that usable() refuses.
int32_t EM_readVoduBase(TrendRecord* r) {
  VoduBase* b = r->voduBase;
  if (b == nullptr) return 0;
  const char* baseVar = EM_getProperty(r, "BasePPOName.");
  if (baseVar == nullptr) return 0;
  std::memset(b, 0, sizeof *b);
  char name[TREND_NAME_SIZE];
  STR_copy(name, EM_aliasName(baseVar), sizeof name);
  int32_t db = 0;
  bool ok = false;
  if (const char* value = readTarget(r, name); value != nullptr && WNUM_scanInt32(value, &db) != 0) {
    char request[64];
    std::snprintf(request, sizeof request, "PDP,,DB%d.0/6,D", db);
    ok = readBaseBlock(r, request) != 0 && EM_voduComputeDbSize(b) != 0;
  }
  if (!ok) {
    baseFailed(r);
    return 0;
  }
  if (debug2()) logBase(r);
  return 1;
}

// Here the property text is itself the block number. One header per trend follows and is kept in
// the matching curves for EM_readVoduTrendParamsS7; a single header that fails makes the whole
// read fail.
int32_t EM_readVoduBaseS7(TrendRecord* r) {
  VoduBase* b = r->voduBase;
  if (b == nullptr) return 0;
  const char* baseVar = EM_getProperty(r, "BasePPOName.");
  if (baseVar == nullptr) return 0;
  std::memset(b, 0, sizeof *b);
  const int32_t db = WNUM_atol(baseVar);
  char request[64];
  std::snprintf(request, sizeof request, "PDP,,DB%u.DBD0/6,u", static_cast<uint32_t>(db));
  bool ok = readBaseBlock(r, request) != 0;
  // Header i lies at byte i * 16 + 8 of the base block, and block addresses are
  // 16-bit byte offsets: a larger count asks for headers no block holds.
  constexpr int32_t kMaxHeaders = (0xFFFF - 8 - 15) / 16;
  // The limit works out to 4094: that header ends at byte 65527, the next would end past 65535.
  // b->trends keeps the number the controller gave.
  int32_t headers = b->trends;
  if (ok && headers > kMaxHeaders) {
    LOG_print(0, " Base DB %d: %d trends, only the first %d headers can be read\n", db, headers, kMaxHeaders);
    headers = kMaxHeaders;
  }
  for (int32_t i = 1; ok && i <= headers; ++i) {
    std::snprintf(request, sizeof request, "PDP,,DB%d.DBD%d/4,u", db, i * 16 + 8);
    const char* reply = readTarget(r, request);
    uint32_t h[4] = {};
    const char* p = reply;
    for (int k = 0; p != nullptr && k < 4; ++k) {
      const char* end = nullptr;
      if (WNUM_scanUInt32(p, &h[k], &end) == 0) p = nullptr;
      else p = *end == ';' ? end + 1 : end;
    }
    if (p == nullptr) {
      ok = false;
      break;
    }
    // Curves are matched by the number in their name, hidden ones too, and several may share a
    // header. Clearing the trend drops its ring, so the parameters have to be read again
    // afterwards.
    forCurves(r, true, [&](TrendCurve* c, VoduTrend* v) {
      if (static_cast<uint32_t>(WNUM_atol(c->name)) != h[0]) return;
      std::memset(v, 0, sizeof *v);
      std::memcpy(v->header, h, sizeof v->header);
    });
  }
  ok = ok && EM_voduComputeDbSize(b) != 0;
  if (!ok) {
    baseFailed(r);
    return 0;
  }
  if (debug2()) logBase(r);
  return 1;
}

// Turns the ring's registers into sample indices from 0 to lastIndex. A full ring from register 0
// to 1999 has the last offset 1999, halved to index 999, and adds 1000 samples to the total; a
// ring not yet full ends at memPos instead.
void EM_voduReadTrendState(TrendRecord* r, TrendCurve* c, int64_t* total) {
  VoduTrend* v = c->voduTrend;
  v->firstIndex = 0;
  if (v->buffType == 0) {
    v->lastIndex = v->memPos;
    v->isFull = v->memPos + v->memStart == v->memEnd ? 1 : 0;
  } else {
    v->lastIndex = v->memEnd - v->memStart;
    // readPos is scratch here and points at the time register of the ring's last pair. A time
    // other than 0 means that the writer has reached the end, so the whole ring holds samples.
    v->readPos = v->memEnd - 1;
    if (v->readPos >= 0 && usable(r->voduBase)) {
      char request[64];
      sampleName(r, v->readPos, 1, request, sizeof request);
      std::string whole;
      if (readSamples(r, request, &whole)) {
        int32_t value = 0;
        WNUM_scanInt32(whole.c_str(), &value);
        v->isFull = value != 0 ? 1 : 0;
      }
    }
    if (v->isFull == 0) v->lastIndex = v->memPos;
  }
  // -1 is kept because the division would round it to 0, a valid index; EM_prepareVoduLoad reads
  // the state again for a negative one.
  if (v->lastIndex != -1) v->lastIndex /= 2;
  if (v->lastIndex > 0 && total != nullptr) *total += v->lastIndex + 1;
  v->toRead = 0;
  v->readPos = 0;
  setColumns(r, c);
  if (debug2()) {
    LOG_print(0, "\n * Trend \"%s\"\n", c->name);
    LOG_print(0, " nElements : %d\n", v->memEnd - v->memStart + 1);
    LOG_print(0, "     size  : %d points\n", (v->memEnd - v->memStart + 1) / 2);
    LOG_print(0, " buffType  : %s\n", v->buffType != 0 ? "Ring Buffer" : "Full & Stop");
    LOG_print(0, " memStart  : %d\n", v->memStart);
    LOG_print(0, " memEnd    : %d\n", v->memEnd);
    LOG_print(0, " memPos    : %d (relative to memStart)\n", v->memPos);
    LOG_print(0, " absPos    : %d\n", v->memStart + v->memPos);
    LOG_print(0, " isFull    : %d\n\n", v->isFull);
  }
}

// The result counts the curves asked, failed ones included. A curve whose parameters do not come
// keeps a zeroed ring, for which EM_prepareVoduLoad arrives at nothing to read.
int32_t EM_readVoduTrendParams(TrendRecord* r, int32_t all, int64_t* total) {
  if (!usable(r->voduBase)) return 0;
  int32_t asked = 0;
  forCurves(r, all != 0, [&](TrendCurve* c, VoduTrend* v) {
    ++asked;
    std::memset(v, 0, sizeof *v);
    char name[TREND_NAME_SIZE];
    STR_copy(name, EM_curveVariable(c), sizeof name);
    int32_t db = 0;
    const char* value = readTarget(r, name);
    bool ok = value != nullptr && WNUM_scanInt32(value, &db) != 0;
    if (ok) {
      char request[64];
      std::snprintf(request, sizeof request, "PDP,,DB%d.10/6,d", db);
      const char* reply = readTarget(r, request);
      const char* p = reply;
      const char* end = nullptr;
      int32_t ints[5] = {};
      ok = p != nullptr && WNUM_scanDouble(p, &v->real, &end) != 0;
      for (int k = 0; ok && k < 5; ++k) {
        p = end;
        ok = *p == ';' && WNUM_scanInt32(p + 1, &ints[k], &end) != 0;
      }
      if (ok) v->integer = ints[0], v->memStart = ints[1], v->memEnd = ints[2], v->memPos = ints[3], v->buffType = ints[4];
    }
    if (!ok) {
      LOG_error(0, "Failed to read trend parameters!\n %s\n", c->name);
      return;
    }
    EM_voduReadTrendState(r, c, total);
  });
  return asked;
}

// Needs the header that EM_readVoduBaseS7 stored, so the trend is not cleared first as in the 'e'
// form. Its third word packs the address of the parameters: 0x00640033 is byte 100 of DB51, and
// the read starts 40 bytes on, at DBD140.
int32_t EM_readVoduTrendParamsS7(TrendRecord* r, int32_t all, int64_t* total) {
  VoduBase* b = r->voduBase;
  if (!usable(b)) return 0;
  int32_t asked = 0;
  forCurves(r, all != 0, [&](TrendCurve* c, VoduTrend* v) {
    ++asked;
    uint32_t h[4];
    std::memcpy(h, v->header, sizeof h);
    const auto offset = static_cast<int32_t>(h[2] >> 16);
    const auto db = static_cast<int32_t>(h[2] & 0xFFFF);
    char request[64];
    std::snprintf(request, sizeof request, "PDP,,DB%d.DBD%d/6,u", db, offset + 40);
    const char* p = readTarget(r, request);
    const char* end = nullptr;
    uint32_t packed[3] = {};
    int32_t ring = 0;
    bool ok = p != nullptr && WNUM_scanDouble(p, &v->real, &end) != 0;
    ok = ok && *end == ';' && WNUM_scanInt32(end + 1, &v->integer, &end) != 0;
    for (int k = 0; ok && k < 3; ++k) ok = *end == ';' && WNUM_scanUInt32(end + 1, &packed[k], &end) != 0;
    ok = ok && *end == ';' && WNUM_scanInt32(end + 1, &ring, &end) != 0;
    if (!ok) {
      LOG_error(0, "Failed to read trend parameters!\n %s\n", c->name);
      return;
    }
    v->startOffset = static_cast<int32_t>(packed[0] >> 16), v->startDb = static_cast<int32_t>(packed[0] & 0xFFFF);
    v->endOffset = static_cast<int32_t>(packed[1] >> 16), v->endDb = static_cast<int32_t>(packed[1] & 0xFFFF);
    v->posOffset = static_cast<int32_t>(packed[2] >> 16), v->posDb = static_cast<int32_t>(packed[2] & 0xFFFF);
    v->buffType = ring == 0 ? 1 : 0;
    v->memStart = unpackRegister(b, packed[0]);
    v->memEnd = unpackRegister(b, packed[1]);
    // The addresses name the first register of a pair, the fields the last. An end of 1998 becomes
    // 1999, for a size of 2000; a position of 10 becomes 11, which halves to index 5 and rounds up
    // to 12 registers.
    if (v->memStart < v->memEnd) v->memEnd += 1;
    v->memPos = unpackRegister(b, packed[2]) - v->memStart;
    if (v->memPos > 0) v->memPos += 1;
    EM_voduReadTrendState(r, c, total);
  });
  return asked;
}

// Counts back from the write position. In a full ring from 0 to 1999 with memPos 100, n = 400
// gives readPos -300, moved by the size to 1700: 300 registers up to the end, then 100 from the
// start. If the ring is not full, the read starts at memStart and takes just the 100 written.
void EM_voduLimitLoad(VoduTrend* v, int32_t n) {
  const int32_t size = v->memEnd - v->memStart + 1;
  v->toRead = std::min(size, n);
  const int32_t p = roundEven(v->memPos);
  v->readPos = v->memStart + p - v->toRead;
  if (v->readPos < v->memStart) {
    if (v->isFull != 0) {
      v->readPos += size;
    } else {
      v->readPos = v->memStart;
      v->toRead = p;
    }
  }
}

// Runs once before the load steps. It fixes the range of each visible curve and picks the one with
// the most registers to measure progress; it returns 1 even when there is nothing to read.
int32_t EM_prepareVoduLoad(TrendRecord* r) {
  VoduBase* b = r->voduBase;
  if (!usable(b)) return 0;
  EM_setProperty(r, "LoadDatasBargraphValue.", "0");
  b->referenceCurve = nullptr;
  const char* last = EM_getProperty(r, "ActiveTrendsLoadLastSamplesNbr.");
  const int32_t lastSamples = last != nullptr ? WNUM_atol(last) : 0;
  int32_t largest = 0;
  forCurves(r, false, [&](TrendCurve* c, VoduTrend* v) {
    c->loadedCount = 0;
    c->insertCursor = nullptr;
    if (v->firstIndex < 0 || v->lastIndex < 0) EM_voduReadTrendState(r, c, nullptr);
    const int32_t size = v->memEnd - v->memStart + 1;
    v->toRead = 0;
    if (lastSamples > 0) {
      EM_voduLimitLoad(v, lastSamples > INT32_MAX / 2 ? INT32_MAX : 2 * lastSamples);
    } else {
      // Registers of an index range with both ends included: 10 to 19 gives 38 - 20 + 2 = 20. A
      // range as large as the ring goes through EM_voduLimitLoad, which starts a full ring at its
      // oldest sample.
      const int64_t e = 2 * int64_t{v->lastIndex} - 2 * int64_t{v->firstIndex} + 2;
      if (e <= 0) {
        v->toRead = 0;
      } else if (e < size) {
        v->toRead = static_cast<int32_t>(e);
        v->readPos = v->memStart + 2 * v->firstIndex;
      } else {
        EM_voduLimitLoad(v, size);
      }
    }
    // Rounding keeps the reads in whole pairs, or EM_parseVoduReply would take values for times. A
    // ring that ends before it starts is left with nothing to read.
    v->readPos = roundEven(v->readPos);
    v->toRead = std::min(roundEven(v->toRead), std::max(size, 0));
    if (v->toRead > largest) {
      largest = v->toRead;
      b->referenceCurve = c;
    }
  });
  return 1;
}

int64_t EM_voduSampleTime(int64_t t, int64_t now) {
  if (t >= 0) return t;
  // A set bit 31 may be a status mark or a time past 2038. While the clock is before 2038,
  // -1147483648 has the low bits 1000000000, after 1990, and becomes that time with the status
  // bit; -1647483648 leaves 500000000, before 1990, and is read as the unsigned time 2647483648.
  const int64_t low = t & 0x7FFFFFFF;
  if (now > VODU_TIME_2038 || low < VODU_TIME_1990) return t & 0xFFFFFFFF;
  return low | static_cast<int64_t>(TREND_STATUS_BIT);
}

int32_t EM_parseVoduReply(TrendRecord* r, TrendCurve* c, const char* text, int64_t now) {
  const char* p = text;
  // "1000;1.5;0;7;2000;2.5" stores two points and passes over the pair with time 0. Points stored
  // before a failure stay in the curve and in loadedCount.
  while (*p != '\0' && *p != '\n' && *p != '\r') {
    const char* fieldEnd = p + std::strcspn(p, ";\r\n");
    int64_t t = 0;
    WNUM_scanInt64(p, &t);
    if (*fieldEnd != ';') {
      // A time without its value.
      if (t == 0 && fieldEnd == p) break;
      EM_setProperty(r, "ActiveTrendsLoadDatas.", kStop);
      return 1;
    }
    const char* value = fieldEnd + 1;
    const char* valueEnd = value + std::strcspn(value, ";\r\n");
    std::string valueText(value, static_cast<size_t>(valueEnd - value));
    p = *valueEnd == ';' ? valueEnd + 1 : valueEnd;
    const int64_t time = EM_voduSampleTime(t, now);
    if (time == 0) {
      if (debug2()) LOG_print(0, "Skip point with null timestamp!\n value: '%s'\n", valueText.c_str());
      continue;
    }
    double v = 0;
    if (valueText.empty() || WNUM_scanDouble(valueText.c_str(), &v) == 0 || EM_storePointCounted(r, c, v, time) == 0) {
      EM_setProperty(r, "ActiveTrendsLoadDatas.", kStop);
      return 1;
    }
    ++c->loadedCount;
  }
  return 0;
}

// Returns 1 only when no visible curve had registers left at the start or the area is unusable.
// The step that reads the last chunk still returns 0, and the next call reports the end.
int32_t EM_readVoduPoints(TrendRecord* r) {
  VoduBase* b = r->voduBase;
  if (!usable(b)) return 1;
  const int64_t now = CLK_now();
  int32_t result = 1;
  forCurves(r, false, [&](TrendCurve* c, VoduTrend* v) {
    if (v->toRead <= 0) return;
    result = 0;
    c->insertCursor = nullptr;
    if (v->readPos > v->memEnd) v->readPos = v->memStart;
    const int32_t element = v->readPos >= 0 ? v->readPos % b->oneDBsize : -1;
    // A request may not cross a data block, the chunk limit, the wanted range or the ring's end.
    // With blocks of 1000, readPos 1900, memEnd 1999 and toRead 500 the count is 100, and the next
    // step wraps to memStart.
    const int32_t count = std::min({b->oneDBsize - element, VODU_CHUNK, v->toRead, v->memEnd - v->readPos + 1});
    // A broken ring (end before start, position past the end) would never finish.
    if (element < 0 || count <= 0) {
      v->toRead = 0;
      EM_setProperty(r, "ActiveTrendsLoadDatas.", kStop);
      return;
    }
    char request[64];
    sampleName(r, v->readPos, count, request, sizeof request);
    std::string whole;
    // A reply short of the registers asked for would leave their samples out of the
    // curve unseen: the load stops with a line, as for no reply at all.
    const int32_t fields = readSamples(r, request, &whole) ? registersIn(whole) : 0;
    if (fields < count) {
      LOG_print(0, " Trend %s: %d of %d registers came for %s, loading stopped\n", LOG_excerpt(c->name).c_str(),
                fields, count, request);
      EM_setProperty(r, "ActiveTrendsLoadDatas.", kStop);
      v->toRead = 0;
      return;
    }
    EM_parseVoduReply(r, c, whole.c_str(), now);
    // Advances by the registers asked for, not the points stored, so pairs skipped for a null time
    // do not shift the next chunk.
    v->readPos += count;
    v->toRead -= count;
  });
  return result;
}

int32_t EM_voduLoadStep(TrendRecord* r) {
  VoduBase* b = r->voduBase;
  // Without an area there is nothing to read: finished, not a load that never ends.
  if (b == nullptr || b->nrOfDBs <= 0) return 1;
  if (b->oneDBsize == 0 || EM_readVoduPoints(r) == 1) return 1;
  const TrendCurve* ref = b->referenceCurve;
  if (ref != nullptr && ref->voduTrend != nullptr) {
    const VoduTrend* v = ref->voduTrend;
    // Progress follows the reference curve alone, scaled to 99: indices 0 to 999 are 2000
    // registers, and with 500 left the bar shows 1500 * 99 / 2000 = 74.
    const int64_t total = (int64_t{v->lastIndex} - v->firstIndex) * 2 + 2;
    int64_t progress = 0;
    if (v->lastIndex == v->firstIndex || total <= 0) LOG_print(0, "Range is null!\n");
    else progress = (total - v->toRead) * 99 / total;
    char text[24];
    std::snprintf(text, sizeof text, "%d", static_cast<int32_t>(progress));
    EM_setProperty(r, "LoadDatasBargraphValue.", text);
  }
  return 0;
}
