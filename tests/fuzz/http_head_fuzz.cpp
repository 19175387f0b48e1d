// Arbitrary bytes as a response head: the status-line scan and the header parse of
// the request engine.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "net/http_types.h"
#include "net/lv_https.h"
#include "net/srvr_response.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Exactly sized copy with its terminator, so the sanitizer sees any read past it.
  auto buffer = std::make_unique<char[]>(size + 1);
  std::memcpy(buffer.get(), data, size);
  buffer[size] = '\0';
  char* body = nullptr;
  int status = 0;
  int complete = SRVR_parseStatusLine(buffer.get(), static_cast<int>(size), &body, &status);
  if (body != nullptr && (body < buffer.get() || body > buffer.get() + size)) std::abort();
  if (complete == 1 && body == nullptr) std::abort();

  HttpByteRange range{-1, -1, 0, 0};
  HttpReplyInfo info{};
  info.range = &range;
  for (int code : {200, 206, 302, 401, 503}) {
    int length = HTTPS_parseResponseHead(&info, buffer.get(), code);
    if (length < -1 && info.contentLength != length) std::abort();
    if (std::strlen(info.serverName) >= sizeof info.serverName) std::abort();
  }
  return 0;
}
