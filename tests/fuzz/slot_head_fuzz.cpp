// Arbitrary bytes as the receives of a keep-alive client slot: the response head
// read into a small or the slot's own buffer (interim 100 answers passed over), its
// headers taken into the slot and the reply info, the first chunk bytes decoded.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/config_record.h"
#include "fuzz_support.h"
#include "net/http_types.h"
#include "net/srvr_auth.h"
#include "net/srvr_response.h"
#include "platform/os_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram();
  (void)started;
  if (size < 1) return 0;
  uint8_t mode = data[0];
  SRVR_resetAuth();
  cfg.keep_alive = mode & 1;
  static HttpConnSlot slot{};
  slot.inUse = 1;
  slot.socket = 0;
  HttpByteRange range{-1, -1, 0, 0};
  HttpReplyInfo info{};
  info.range = &range;
  slot.info = &info;
  // A time-out, a close or a reset after the last piece.
  constexpr int kEndErrors[] = {wsa::TimedOut, 0, wsa::ConnReset, wsa::TimedOut};
  int endError = kEndErrors[(mode >> 1) & 3];
  fuzzsupport::Receives receives(fuzzsupport::pieces(data + 1, size - 1, 64), endError == wsa::ConnReset ? -1 : 0,
                                 endError);
  // The 1024-byte buffer of the streams, exactly sized so that a write past it shows.
  std::vector<char> small(1024);
  bool own = (mode & 8) != 0;
  char* buffer = own ? nullptr : small.data();
  int bufferSize = own ? 0 : static_cast<int>(small.size());
  char* body = nullptr;
  int bodyBytes = 0, status = 0;
  int used = SRVR_readResponseHeadFrom(&slot, buffer, bufferSize, &body, &bodyBytes, &status, std::ref(receives));
  const char* start = own ? slot.receiveBuffer.data() : small.data();
  int capacity = own ? SRVR_SLOT_BUFFER_SIZE : bufferSize;
  if (used < 0 || used >= capacity) std::abort();
  if (body != nullptr && (body < start || body > start + used)) std::abort();
  if (body != nullptr && (bodyBytes < 0 || body + bodyBytes > start + used)) std::abort();
  if (std::strlen(slot.location) >= sizeof slot.location) std::abort();
  if (info.location != nullptr && info.location != slot.location) std::abort();
  if (std::strlen(info.serverName) >= sizeof info.serverName) std::abort();
  return 0;
}
