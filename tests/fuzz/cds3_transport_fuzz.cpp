// Arbitrary bytes as what a CoDeSys V3 controller sends back on a connection slot:
// up to three replies read one after the other from the same slot, as the kept
// connection of successive exchanges reads them, each sent just before its read
// (pieces split at the marker). A body is returned only with status 200, its
// length stays within the slot's limit and the buffer is terminated behind it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codesys/cds3_session.h"
#include "codesys/cds3_transport.h"
#include "fuzz_slot_support.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram();
  (void)started;
  // The session's I/O buffer.
  static std::vector<uint8_t> buffer(CDS3_IO_BUFFER_SIZE + 1);
  const std::vector<std::string> replies = fuzzsupport::pieces(data, size, 3);
  // The peer never closes: one that closes within a counted body is waited for 7 s,
  // as meant, while a silent one ends the read at the receive time-out.
  fuzzslot::ServedSlot served;
  if (served.slot() == 0) return 0;
  for (const std::string& reply : replies) {
    served.send(reply);
    int32_t status = -1;
    const int32_t got = CDS3_readReply(served.slot(), buffer.data(), &status);
    if (got < 0 || got > CDS3_SLOT_BODY_MAX || buffer[static_cast<size_t>(got)] != 0) __builtin_trap();
    if (got > 0 && status != 200) __builtin_trap();
  }
  return 0;
}
