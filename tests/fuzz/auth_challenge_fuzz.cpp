// Arbitrary bytes as a login challenge line and as Set-Cookie headers: the
// challenge parse, the Digest value built from what it published, and the jar.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/config_record.h"
#include "data/co_store.h"
#include "net/srvr_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto buffer = std::make_unique<char[]>(size + 1);
  std::memcpy(buffer.get(), data, size);
  buffer[size] = '\0';
  SRVR_resetAuth();
  if (SRVR_onAuthRequired("127.0.0.1", buffer.get(), 0) == 1) {
    CO_setValue("LV_AUTH.user", "u");
    CO_setValue("LV_AUTH.pass", "p");
    SRVR_digestAuthHeader(1, "/index.html");
    if (SRVR_authorizationFor(0, "127.0.0.1").size() >= SRVR_AUTH_VALUE_SIZE) std::abort();
  }
  SRVR_setRequestTarget("127.0.0.1", size % 2 == 0);
  SRVR_parseSetCookie(buffer.get());
  if (std::strlen(SRVR_cookieHeaderText()) >= SRVR_COOKIE_TEXT_SIZE) std::abort();
  if (std::strlen(SRVR_sessionCookie()) >= SRVR_SESSION_COOKIE_SIZE) std::abort();
  return 0;
}
