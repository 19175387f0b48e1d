// Arbitrary bytes as the audit server's answer to a batch, read by the request
// engine and judged by the audit trail: only a whole 200 reply whose body begins
// "Done." accepts the batch.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "core/log.h"
#include "fuzz_support.h"
#include "history/audit_trail.h"
#include "net/http_types.h"
#include "net/lv_https.h"
#include "platform/os_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram();
  (void)started;
  if (size < 1) return 0;
  uint8_t mode = data[0];
  HttpRequest request{};
  request.method = HTTP_POST;
  request.url = "http://127.0.0.1:8080/audit";
  request.contentType = "text/xml";
  HttpReply reply{};
  HttpReplyInfo info{};
  bool timesOut = (mode & 1) != 0;
  fuzzsupport::Receives receives(fuzzsupport::pieces(data + 1, size - 1, 64), timesOut ? -1 : 0,
                                 timesOut ? wsa::TimedOut : 0);
  HttpsReplySource source{std::ref(receives), nullptr, false};
  bool keepAlive = false;
  int32_t error = HTTPS_readReply(&request, &reply, &info, source, "127.0.0.1:8080", &keepAlive);
  reply.status = info.status;
  int32_t accepted = error == 0 ? AUDIT_readReply(reply) : 0;
  if (accepted != 0 && (info.status != 200 || reply.length < 5 || std::memcmp(reply.data, "Done.", 5) != 0))
    std::abort();
  std::free(reply.data);
  return 0;
}
