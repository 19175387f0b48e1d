// Replies of a CoDeSys V2 controller as the variable protocol applies them. The
// first byte chooses the reply mode (0 values, 1 the write confirmation; other
// modes are left for their own cases), the second the session's state (client
// ids, the alarm rotation's request counter); the rest is the reply text. No
// field grows past its limit and no reply stores more values than were asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codesys/cdsconv.h"
#include "codesys/cdsv2_protocol.h"
#include "core/heap.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "fuzz_support.h"

namespace {

// The page's variables: plain ones and the three parts of an alarm object.
constexpr const char* kVariables[][2] = {
    {"4,0,2,5", nullptr},
    {"4,2,2,5", "alarmobject_1.btstate"},
    {"4,4,4,6", "alarmobject_1.dwdate"},
    {"4,8,4,6", "alarmobject_1.dwtime"},
    {"4,12,20,8", nullptr},
    {"4,32,1,0", "plc_prg.b"},
};
constexpr int32_t kCount = sizeof kVariables / sizeof kVariables[0];

void registerVariables() {
  TCR_reset();
  for (const auto& v : kVariables) {
    TcrEntry* symbol = v[1] != nullptr ? TCR_newEntry(v[1], v[0], "") : nullptr;
    PPO_register(v[0], symbol);
  }
}

void checkField() {
  if (std::strlen(CODESYS_replyField()) > static_cast<size_t>(CDS_FIELD_MAX)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram(4096);
  (void)started;
  if (size < 2 || size > 200000) return 0;
  const int mode = data[0] % 8;
  const uint8_t state = data[1];
  const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);

  // The page's heaps start empty, as at each page start.
  CDSCONV_reset();
  PPO_clearList();
  MU_clearHeap1();
  MU_clearHeap2();
  MU_clearHeap3();
  CDSCONV_createSession();
  CdsSession* session = CDSCONV_session();
  if (session == nullptr) std::abort();
  session->flags = (state & 1) != 0 ? CDS_FLAG_WRITE_ACCESS_LOCK : 0;
  session->requestCounter = static_cast<uint16_t>(state >> 1);
  session->alarmClasses.count = (state & 0x80) != 0 ? 1 : 0;
  registerVariables();
  // An empty field: what the last input left there does not count.
  CODESYS_readReplyField("");

  switch (mode) {
    case 0: {
      // The read request marks the alarm-object parts this reply leaves out.
      std::string request;
      CODESYS_writeReadList(request, PPO_list().head, kCount);
      // -1: the reply does not carry one value per variable asked for, and fills none.
      const int32_t stored = CODESYS_applyReply(nullptr, nullptr, text.c_str(), PPO_list().head, kCount, 0, 0);
      if (stored < -1 || stored > kCount) std::abort();
      checkField();
      break;
    }
    case 1: {
      // The groups of a write request, echoed into the variables they name.
      const int32_t n = static_cast<int32_t>(state % 4);
      const int32_t applied = CODESYS_parseValueReply(text.c_str(), n);
      if (applied < 0 || applied > n) std::abort();
      checkField();
      // One value stored under a name the reply gives.
      const size_t bar = text.find('|');
      const std::string name = text.substr(0, bar);
      const std::string value = bar == std::string::npos ? std::string() : text.substr(bar + 1);
      CODESYS_applyReply(name.c_str(), value.c_str(), nullptr, nullptr, 0, 0, 1);
      break;
    }
    default:
      break;
  }
  session->alarmClasses.count = 0;
  return 0;
}
