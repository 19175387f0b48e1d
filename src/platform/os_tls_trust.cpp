/*
 * Looks up how a server's certificate is to be checked and sets an SSL_CTX up accordingly. The
 * trust file is read anew for each context, so an edit takes effect with the next one. The entry
 * found leads to one of three set-ups: no check, a comparison with a pinned digest in place of the
 * chain check, or a chain check against a CA file or the system's store together with a check of
 * the host. The pin is kept inside the SSL_CTX, where the verify callback finds it during the
 * handshake.
 */
#include "platform/os_tls_trust.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/log.h"
#include "core/os_files.h"
#include "platform/os_socket.h"

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// 64 hex digits, ':' between pairs allowed.
bool parsePin(const std::string& text, uint8_t out[32]) {
  // Works on pairs: "AB" gives 10 * 16 + 11 = 171. A bad digit halfway leaves out partly filled,
  // which does no harm because TLS_trustFor then does not switch to Pin mode.
  std::string digits;
  for (char c : text)
    if (c != ':') digits += c;
  if (digits.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    int hi = hexValue(digits[2 * i]), lo = hexValue(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

// "host:port", "[v6]:port", "host" (443).
bool splitHostPort(const std::string& text, std::string& host, uint16_t& port) {
  port = 443;
  std::string portText;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      portText = text.substr(close + 2);
    }
  } else {
    size_t colon = text.rfind(':');
    // A bare IPv6 address has several colons and no port.
    if (colon != std::string::npos && text.find(':') == colon) {
      host = text.substr(0, colon);
      portText = text.substr(colon + 1);
    } else {
      host = text;
    }
  }
  if (!portText.empty()) {
    char* end = nullptr;
    long value = std::strtol(portText.c_str(), &end, 10);
    // Anything left behind the digits is refused, as in "443x"; a number too large for long comes
    // back as LONG_MAX and fails the range test.
    if (*end != '\0' || value < 1 || value > 65535) return false;
    port = static_cast<uint16_t>(value);
  }
  return !host.empty();
}

// TLS_trustFor gives up before this when there is no configuration folder, so a relative path is
// put behind a real one.
std::string resolveRelative(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  std::string folder = OS_getConfigFolder();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + path;
}

int pinIndex() {
  // One slot number for the whole process, taken on first use. OpenSSL calls the lambda when an
  // SSL_CTX is freed, also with null for contexts without a pin, which delete[] accepts.
  static int index = SSL_CTX_get_ex_new_index(
      0, nullptr, nullptr, nullptr, [](void*, void* pointer, CRYPTO_EX_DATA*, int, long, void*) {
        delete[] static_cast<uint8_t*>(pointer);
      });
  return index;
}

// Pinned servers: the chain does not matter, the server's own certificate must be
// exactly the pinned one.
int verifyPinned(X509_STORE_CTX* store, void*) {
  auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const auto* pin = ssl != nullptr ? static_cast<const uint8_t*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), pinIndex()))
                                   : nullptr;
  X509* leaf = X509_STORE_CTX_get0_cert(store);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (pin != nullptr && leaf != nullptr && X509_digest(leaf, EVP_sha256(), digest, &length) == 1 && length == 32 &&
      std::memcmp(digest, pin, 32) == 0) {
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
  }
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_UNTRUSTED);
  return 0;
}

void requireHost(SSL_CTX* context, const char* host) {
  // The parameters belong to the context and are inherited by its sessions. Addresses and names
  // need different calls because a certificate lists them as different kinds of entry.
  X509_VERIFY_PARAM* param = SSL_CTX_get0_param(context);
  uint8_t address[16];
  if (OS_parseIpv4(host, address) || OS_parseIpv6(host, address))
    X509_VERIFY_PARAM_set1_ip_asc(param, host);
  else
    X509_VERIFY_PARAM_set1_host(param, host, 0);
}

}  // namespace

std::string TLS_trustFilePath() {
  std::string folder = OS_getConfigFolder();
  if (folder.empty()) return folder;
  if (folder.back() != '/') folder += '/';
  return folder + TLS_TRUST_FILE_NAME;
}

TlsTrust TLS_trustFor(const char* host, uint16_t port) {
  // Starts as System, so a missing file, or one without a fitting line, ends in the full check.
  TlsTrust trust;
  std::string path = TLS_trustFilePath();
  if (host == nullptr || path.empty()) return trust;
  std::ifstream file(path);
  std::string line;
  int lineNumber = 0;
  while (std::getline(file, line)) {
    ++lineNumber;
    if (size_t hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string server, mode, value;
    if (!(words >> server)) continue;
    // Words end at white space, so neither a CA path nor a pin may contain any. Missing words
    // leave mode or value empty.
    words >> mode >> value;
    std::string entryHost;
    uint16_t entryPort;
    if (!splitHostPort(server, entryHost, entryPort)) {
      LOG_print(1, "Trust file line %d: bad server '%s'\n", lineNumber, server.c_str());
      continue;
    }
    // The first fitting line that can be understood decides; later ones for the same server are
    // not looked at.
    if (entryPort != port || strcasecmp(entryHost.c_str(), host) != 0) continue;
    if (strcasecmp(mode.c_str(), "none") == 0) {
      trust.mode = TlsTrustMode::None;
    } else if (strcasecmp(mode.c_str(), "ca") == 0 && !value.empty()) {
      trust.mode = TlsTrustMode::CaFile;
      trust.caFile = resolveRelative(value);
    } else if (strcasecmp(mode.c_str(), "pin") == 0 && parsePin(value, trust.pin)) {
      trust.mode = TlsTrustMode::Pin;
    } else {
      // A line we cannot read must not weaken the check.
      LOG_print(1, "Trust file line %d: '%s' is not understood, the system's store is used\n", lineNumber,
                mode.c_str());
      continue;
    }
    return trust;
  }
  return trust;
}

int32_t TLS_applyTrust(ssl_ctx_st* context, const char* host, uint16_t port) {
  if (context == nullptr || host == nullptr) return 0;
  TlsTrust trust = TLS_trustFor(host, port);
  switch (trust.mode) {
    case TlsTrustMode::None:
      SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
      LOG_print(1, "Warning: the certificate of %s:%u is not checked (trust file)\n", host,
                static_cast<unsigned>(port));
      return 1;
    case TlsTrustMode::Pin: {
      // Must come from new[], since the context takes it over and the callback in pinIndex
      // releases it with delete[].
      auto* pin = new uint8_t[32];
      std::memcpy(pin, trust.pin, 32);
      SSL_CTX_set_ex_data(context, pinIndex(), pin);
      SSL_CTX_set_cert_verify_callback(context, verifyPinned, nullptr);
      // Without SSL_VERIFY_PEER a client would carry on with the handshake even after verifyPinned
      // answered 0.
      SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
      return 1;
    }
    case TlsTrustMode::CaFile:
      // Only this file is loaded, so the system's authorities do not count for this server.
      if (SSL_CTX_load_verify_locations(context, trust.caFile.c_str(), nullptr) != 1) {
        LOG_error(0, "Trusted CA file '%s' cannot be read\n", trust.caFile.c_str());
        return 0;
      }
      break;
    case TlsTrustMode::System:
      if (SSL_CTX_set_default_verify_paths(context) != 1) {
        LOG_error(0, "The system's certificate store cannot be read\n");
        return 0;
      }
      break;
  }
  // Reached by CaFile and System only: a valid chain proves who issued the certificate, and the
  // host check ties it to this server.
  requireHost(context, host);
  SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
  return 1;
}
