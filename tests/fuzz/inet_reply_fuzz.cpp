// Arbitrary bytes as what the libcurl back end gets from a server: a reply head (its
// header values, Set-Cookie lines into the cookie store, the Location made absolute)
// and the body in pieces, appended as they arrive and inflated when it is gzip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "fuzz_support.h"
#include "net/http_types.h"
#include "net/inet.h"
#include "platform/os_inet.h"

namespace {

constexpr const char* kRequestUrls[] = {"http://127.0.0.1/a/b.htm", "https://[::1]:8443/x?y=/z", "http://h", "http://"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool started = fuzzsupport::startProgram();
  (void)started;
  if (size < 1) return 0;
  uint8_t mode = data[0];
  std::vector<std::string> parts = fuzzsupport::pieces(data + 1, size - 1, 32);
  INET_reset();

  const std::string& head = parts[0];
  for (const char* name : {"Server", "Content-Length", "Content-Encoding", "Retry-After", "ETag", "Last-Modified"}) {
    std::string value = OS_inetHeaderValue(head, name);
    if (value.size() > head.size()) std::abort();
  }
  bool overTls = (mode & 1) != 0;
  std::string serverUrl = overTls ? "https://127.0.0.1" : "http://127.0.0.1";
  for (const auto& [name, value] : INET_setCookiesOfHead(head, overTls)) {
    if (name.empty()) std::abort();
    INET_setSessionCookie(serverUrl.c_str(), (name + "=" + value).c_str());
  }
  INET_getSessionCookie(serverUrl.c_str());
  if (::strnlen(cfg.currentCookie, sizeof cfg.currentCookie) >= sizeof cfg.currentCookie) std::abort();

  const char* requestUrl = kRequestUrls[(mode >> 1) % 4];
  std::string location = OS_inetHeaderValue(head, "Location");
  std::string next = INET_absoluteLocation(requestUrl, location);
  INET_isHttpUrl(next);

  // The body as the sink gets it, piece by piece.
  HttpReply reply{};
  int64_t total = 0;
  for (size_t i = 1; i < parts.size(); ++i) {
    int32_t count = static_cast<int32_t>(parts[i].size());
    if (INET_appendBody(&reply, parts[i].data(), count) != count) std::abort();
    total += count;
  }
  if (reply.length != total || (reply.data != nullptr && reply.data[reply.length] != '\0')) std::abort();
  if ((mode & 8) != 0) {
    std::string before(reply.data != nullptr ? reply.data : "", static_cast<size_t>(reply.length));
    bool inflated = INET_gunzipInPlace(&reply, int64_t{1} << 24);
    if (reply.length < 0 || (reply.data != nullptr && reply.data[reply.length] != '\0')) std::abort();
    // A body that cannot be inflated stays as it came.
    if (!inflated && std::string(reply.data != nullptr ? reply.data : "", static_cast<size_t>(reply.length)) != before)
      std::abort();
  }
  std::free(reply.data);
  return 0;
}
