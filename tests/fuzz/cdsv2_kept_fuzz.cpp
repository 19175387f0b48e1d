// Arbitrary bytes as what a CoDeSys V2 controller sends back on the kept
// connection: up to three replies read one after the other from the same slot, as
// the requests of a cycle read them, each sent just before its read (pieces split
// at the marker). The first byte chooses whether the peer closes after the last
// piece or falls silent. Only a whole 200 or 204 reply is usable, the body stays
// within its buffer and a broken reply leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "codesys/cdsv2_kept.h"
#include "fuzz_slot_support.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram();
  (void)started;
  if (size < 1) return 0;
  const std::vector<std::string> replies = fuzzsupport::pieces(data + 1, size - 1, 3);
  fuzzslot::ServedSlot served;
  if (served.slot() == 0) return 0;
  for (size_t i = 0; i < replies.size(); ++i) {
    served.send(replies[i]);
    if (i + 1 == replies.size() && (data[0] & 1) != 0) served.close();
    int32_t status = -1;
    const int ok = CODESYS_receiveReply(&status, served.slot());
    if (ok != 0 && status != 200 && status != 204) __builtin_trap();
    const char* reply = CODESYS_replyBuffer();
    if (::strnlen(reply, CDS_REPLY_MAX + 1) > static_cast<size_t>(CDS_REPLY_MAX)) __builtin_trap();
    if (ok == 0 && reply[0] != '\0') __builtin_trap();
  }
  return 0;
}
