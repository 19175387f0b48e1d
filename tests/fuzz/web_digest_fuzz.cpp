// Bytes as the value of an Authorization header and a nonce count: the Digest
// reader answers within the text, and no nonce the server did not make is fresh.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "remote/web_access.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  DigestFields f;
  if (WEB_parseDigestAuthorization(text, &f)) {
    if (f.username.empty() || f.nonce.empty() || f.response.empty()) std::abort();
    if (f.username.size() + f.nonce.size() + f.response.size() > size) std::abort();
    if (WEB_takeNonce(f.nonce, f.nc) == WebNonce::Fresh) std::abort();
  }
  return 0;
}
