// Arbitrary bytes as the reply of an S7 block read: the part's data into the image
// and every kind of variable decoded from it (STRING lengths from the image
// included). No value may outgrow its buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/heap.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "data/val_wiring.h"
#include "fuzz_support.h"
#include "net/s7_blocks.h"
#include "net/srvr_detect.h"

namespace {
// The hook below answers from these page parameters and gives null for a name not listed. The part
// block size of 64 is the same 64 that is passed along with the reply.
std::map<std::string, std::string> params = {
    {"ONBLOCKREAD_PARTBLOCKSIZE", "64"},     {"ONBLOCKREADS7VARIABLETYPE0", "2"},
    {"ONBLOCKREADS7REPFACTOR0", "64"},       {"ONBLOCKREADS7VARIABLESUBAREA0", "5"},
    {"ONBLOCKREADS7VARIABLEBYTEADRESS0", "0"}, {"ONBLOCKREADNBROFPARTBLOCKS", "1"},
    {"PPOINONBLOCKREADPARTBLOCK_0", "YES"}};

// Joins the values into one semicolon-separated field text: T, with type 19, count 2, byte 62 and
// bit 0, ends in ";19;2;132;5;62;0".
void symbol(const char* name, int type, int count, int byte, int bit) {
  std::string fields = " x; x; x; x;1; x;" + std::to_string(type) + ";" + std::to_string(count) + ";132;5;" +
                       std::to_string(byte) + ";" + std::to_string(bit);
  std::vector<char> key(name, name + std::strlen(name) + 1);
  TCR_addEntry(key.data(), name, fields.c_str());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = [] {
    fuzzsupport::startProgram(1024);
    VAL_registerHooks();
    SRVR_pageHooks().pageParameter = [](const char* name) -> const char* {
      auto it = params.find(name);
      return it != params.end() ? it->second.c_str() : nullptr;
    };
    return true;
  }();
  (void)started;
  PPO_clearList();
  TCR_reset();
  MU_clearHeap1();
  TCR_setActive(1);
  // S at byte 20 has room for two length bytes and 40 characters, which reaches T at 62. T's own
  // length bytes are the last two of the 64-byte part, so its characters lie past it.
  const struct {
    const char* name;
    int type, count, byte, bit;
  } vars[] = {{"B", 1, 1, 0, 5}, {"Y", 2, 1, 1, 0}, {"C", 3, 1, 2, 0}, {"W", 4, 1, 3, 0}, {"I", 5, 1, 5, 0},
              {"D", 6, 1, 7, 0}, {"L", 7, 1, 11, 0}, {"R", 8, 1, 15, 0}, {"S", 19, 40, 20, 0}, {"T", 19, 2, 62, 0}};
  for (const auto& v : vars) {
    symbol(v.name, v.type, v.count, v.byte, v.bit);
    PPO_registerName(v.name);
  }
  char buffer[256];
  S7_readBlockSettings(buffer);
  // The heap copy is exactly as long as the input, so the sanitizer sees a read past the reply's
  // end.
  auto copy = std::make_unique<uint8_t[]>(size);
  std::memcpy(copy.get(), data, size);
  S7_takePartReply(0, 64, copy.get(), static_cast<int32_t>(size));
  S7_decodeImage();
  // strnlen stops at PPO_VALUE_SIZE, so a value without a terminating zero aborts here instead of
  // being read further.
  for (PpoNode* n = PPO_list().head; n != nullptr; n = n->next)
    if (::strnlen(n->data->value, PPO_VALUE_SIZE) >= static_cast<size_t>(PPO_VALUE_SIZE)) std::abort();
  return 0;
}
