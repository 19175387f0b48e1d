/*
 * Keeps one ready-made authorization text for the server and one for the proxy, in fixed buffers
 * shared by threads under a mutex. Setting credentials builds the Basic text, raises a pending
 * mark in the option bits and can also store the credentials in the configuration. Other calls
 * copy, replace or clear a text without touching the marks. A separate helper fills buffers with
 * random bytes.
 */
#include "platform/os_auth.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

#include <sys/random.h>

#include "core/config_record.h"
#include "core/digest.h"
#include "core/os_files.h"
#include "core/str.h"

namespace {

struct AuthState {
  char server[OS_AUTH_TEXT_SIZE];
  char proxy[OS_AUTH_TEXT_SIZE];
};
// Zero-initialized, so both texts start as empty strings, which stand for no authorization.
AuthState state{};
// Set by whichever thread ran the request that needed the dialog, read by others.
std::mutex authMutex;

// Callers hold authMutex for as long as they use the returned pointer.
char* target(int32_t proxy) { return proxy != 0 ? state.proxy : state.server; }

}  // namespace

void OS_setBasicAuth(std::u16string_view user, std::u16string_view password, int32_t proxy, bool keep) {
  {
    std::lock_guard lock(authMutex);
    char* text = target(proxy);
    text[0] = '\0';
    // The size is checked before anything is built. Base64 turns each started group of 3 bytes
    // into 4 characters: 4 + 6 characters give joined 12 and encoded 16, or 22 with the prefix.
    // User and password may have 760 UTF-16 units together; beyond that the text stays empty and
    // no mark is raised.
    size_t joined = user.size() + password.size() + 2;
    size_t encoded = (joined + 2) / 3 * 4;
    if (std::strlen("Basic ") + encoded < OS_AUTH_TEXT_SIZE) {
      std::string plain(user.size() + 1, '\0');
      // Each UTF-16 unit becomes at most one ANSI byte.
      int32_t n = OS_wideToAnsi(plain.data(), user, user.size() + 1);
      plain.resize(static_cast<size_t>(n));
      plain += ':';
      std::string pass(password.size() + 1, '\0');
      pass.resize(static_cast<size_t>(OS_wideToAnsi(pass.data(), password, password.size() + 1)));
      plain += pass;
      std::memcpy(text, "Basic ", 7);
      if (B64_encode(text + 6, static_cast<int>(OS_AUTH_TEXT_SIZE - 6), plain.data(),
                     static_cast<int>(plain.size())) < 0)
        text[0] = '\0';
      std::fill(plain.begin(), plain.end(), '\0');
      std::fill(pass.begin(), pass.end(), '\0');
      // Each target has its own mark: proxy credentials must not be sent to the server.
      if (proxy != 0) {
        CFG_setOptionBits(option_bits::ProxyCredentialsPending);
      } else {
        // Server credentials also withdraw a waiting proxy mark, while the proxy branch leaves the
        // server mark alone.
        CFG_setOptionBits(option_bits::ServerCredentialsPending);
        CFG_clearOptionBits(option_bits::ProxyCredentialsPending);
      }
    }
  }
  if (!keep) return;
  if (proxy != 0) {
    OS_wideToUtf8(cfg.proxy_user, user, sizeof cfg.proxy_user);
    OS_wideToUtf8(cfg.proxy_pass, password, sizeof cfg.proxy_pass);
  } else {
    OS_wideToUtf8(cfg.http_user, user, sizeof cfg.http_user);
    OS_wideToUtf8(cfg.http_pass, password, sizeof cfg.http_pass);
  }
}

// The length is measured on the copy, not on the stored text. A missing destination answers 0,
// just as an empty text does.
size_t OS_copyAuthorization(int32_t proxy, char* destination, size_t size) {
  if (destination == nullptr || size == 0) return 0;
  std::lock_guard lock(authMutex);
  STR_copy(destination, target(proxy), static_cast<int>(size));
  return std::strlen(destination);
}

void OS_clearAuthorization(int32_t proxy) {
  std::lock_guard lock(authMutex);
  target(proxy)[0] = '\0';
}

void OS_setAuthorization(int32_t proxy, const char* text) {
  std::lock_guard lock(authMutex);
  // A null text clears the target.
  STR_copy(target(proxy), text != nullptr ? text : "", static_cast<int>(OS_AUTH_TEXT_SIZE));
}

bool OS_randomBytes(void* buffer, size_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  size_t done = 0;
  while (done < length) {
    // getrandom may deliver fewer bytes than asked, so the loop continues from where it stopped.
    // On false the buffer may be partly filled; a length of 0 succeeds at once.
    ssize_t n = ::getrandom(out + done, length - done, 0);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}
