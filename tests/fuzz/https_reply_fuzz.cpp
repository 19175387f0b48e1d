// Arbitrary bytes as the receives of the own request engine after it sent a request:
// the head (100 Continue passed over), then the body by length, chunked or to the
// end, into memory or a RAM-disk file, inflated when gzip. A failed read keeps
// nothing; a good one hands out exactly what it stored.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/ramdisk.h"
#include "fuzz_support.h"
#include "net/http_types.h"
#include "net/lv_https.h"
#include "net/srvr_auth.h"
#include "platform/os_socket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram();
  (void)started;
  if (size < 1) return 0;
  uint8_t mode = data[0];
  SRVR_resetAuth();
  constexpr int32_t kMethods[] = {HTTP_GET, HTTP_POST, HTTP_HEAD, HTTP_GET};
  HttpRequest request{};
  request.method = kMethods[mode & 3];
  request.url = "http://127.0.0.1:8080/dir/page.htm";
  const char* outFile = (mode & 4) != 0 ? "fuzz_out.htm" : nullptr;
  request.outFile = outFile;
  HttpReply reply{};
  HttpByteRange range{-1, -1, 0, 0};
  HttpReplyInfo info{};
  info.range = &range;
  // After the last piece: the peer closed, or the receive timed out.
  bool timesOut = (mode & 8) != 0;
  fuzzsupport::Receives receives(fuzzsupport::pieces(data + 1, size - 1, 64), timesOut ? -1 : 0,
                                 timesOut ? wsa::TimedOut : 0);
  HttpsReplySource source{std::ref(receives), nullptr, (mode & 16) != 0};
  bool keepAlive = true;
  int32_t error = HTTPS_readReply(&request, &reply, &info, source, "127.0.0.1:8080", &keepAlive);

  if (RD_exists(HTTPS_GZIP_FILE) != 0 || RD_exists(HTTPS_DEFAULT_FILE) != 0) std::abort();
  if (error != 0) {
    if (reply.data != nullptr) std::abort();
    if (outFile != nullptr && RD_exists(outFile) != 0) std::abort();
  }
  if (reply.data != nullptr && (reply.length < 0 || reply.data[reply.length] != '\0')) std::abort();
  if (std::strlen(info.serverName) >= sizeof info.serverName) std::abort();
  std::free(reply.data);
  if (outFile != nullptr) RD_deleteFile(outFile);
  return 0;
}
