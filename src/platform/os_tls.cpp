/*
 * Wraps OpenSSL so that the program can talk TLS to a server over a socket it has already
 * connected. A context is made first and carries the certificate checks; sessions are made from
 * it, one per socket, and handshake, reads, writes and the close notification run on a session in
 * that order. Host and port are copied from context to session, so a refused certificate can be
 * logged with its server. Failed reads and writes go through one translation into error numbers.
 */
#include "platform/os_tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cerrno>
#include <mutex>
#include <string>

#include "core/log.h"
#include "platform/os_socket.h"
#include "platform/os_tls_trust.h"

struct TlsContext {
  SSL_CTX* ctx = nullptr;
  std::string host;
  uint16_t port = 0;
};

struct TlsSession {
  SSL* ssl = nullptr;
  std::string host;
  uint16_t port = 0;
};

// Sessions hold their own reference to the SSL_CTX, so a context may be released while sessions
// made from it are still open.
void TlsContextFree::operator()(TlsContext* context) const {
  if (context == nullptr) return;
  SSL_CTX_free(context->ctx);
  delete context;
}

void TlsSessionFree::operator()(TlsSession* session) const {
  if (session == nullptr) return;
  SSL_free(session->ssl);
  delete session;
}

namespace {

// A library failure: SSL_ERROR_SYSCALL with a receive or send time-out of the
// socket becomes 10060, the other socket errors their Winsock number.
int libraryError(SSL* ssl, int result) {
  // On a blocking socket the "want" results appear when its time-out ran out in mid-operation,
  // hence TimedOut.
  int error = SSL_get_error(ssl, result);
  if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return wsa::TimedOut;
  // The callers set errno to 0 before the operation, so a nonzero value here stems from it.
  if (error == SSL_ERROR_SYSCALL && errno != 0) {
    int32_t code = OS_winsockFromErrno(errno);
    if (code == wsa::WouldBlock) return wsa::TimedOut;
    if (code > 0) return code;
  }
  return error;
}

}  // namespace

void OS_tlsInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_ADD_ALL_CIPHERS |
                         OPENSSL_INIT_ADD_ALL_DIGESTS | OPENSSL_INIT_LOAD_CONFIG,
                     nullptr);
  });
}

const char* OS_tlsVersionText() { return OpenSSL_version(OPENSSL_VERSION); }

// SSL_get_error consults this queue, which is shared by all sessions of a thread, so an entry left
// behind can colour the verdict on a later call.
void OS_tlsClearErrors() { ERR_clear_error(); }

TlsContextPtr OS_tlsNewClientContext(const char* host, uint16_t port, int32_t securityLevel) {
  OS_tlsInit();
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return nullptr;
  TlsContextPtr context(new TlsContext{ctx, host != nullptr ? host : "", port});
  SSL_CTX_set_security_level(ctx, securityLevel);
  // From here on the smart pointer owns ctx, so a null return frees it, and a context whose checks
  // could not be set up does not reach the caller.
  if (TLS_applyTrust(ctx, context->host.c_str(), port) != 1) return nullptr;
  return context;
}

int32_t OS_tlsSecurityLevel(const TlsContext* context) {
  return context != nullptr ? SSL_CTX_get_security_level(context->ctx) : 0;
}

TlsSessionPtr OS_tlsNewSession(TlsContext* context, int fd) {
  if (context == nullptr) return nullptr;
  SSL* ssl = SSL_new(context->ctx);
  if (ssl == nullptr) return nullptr;
  TlsSessionPtr session(new TlsSession{ssl, context->host, context->port});
  // SSL_set_fd does not take over the descriptor: freeing the session leaves the socket open, and
  // closing it stays with the caller.
  if (SSL_set_fd(ssl, fd) != 1) return nullptr;
  uint8_t address[16];
  // Server name indication goes with names only, never with literal addresses.
  if (!context->host.empty() && !OS_parseIpv4(context->host.c_str(), address) &&
      !OS_parseIpv6(context->host.c_str(), address))
    SSL_set_tlsext_host_name(ssl, context->host.c_str());
  return session;
}

int OS_tlsConnect(TlsSession* session, int* error) {
  errno = 0;
  int result = SSL_connect(session->ssl);
  if (result == 1) return 1;
  *error = SSL_get_error(session->ssl, result);
  // Stays X509_V_OK when the handshake failed for another reason, such as a lost connection, so
  // nothing is logged then.
  long verify = SSL_get_verify_result(session->ssl);
  if (verify != X509_V_OK)
    LOG_error(0, "TLS: the certificate of %s:%u is not trusted: %s\n", session->host.c_str(),
              static_cast<unsigned>(session->port), X509_verify_cert_error_string(verify));
  return result;
}

int OS_tlsRead(TlsSession* session, void* buffer, int size, int* error) {
  errno = 0;
  int n = SSL_read(session->ssl, buffer, size);
  if (n > 0) return n;
  int code = SSL_get_error(session->ssl, n);
  if (code == SSL_ERROR_ZERO_RETURN || (code == SSL_ERROR_SYSCALL && errno == 0 && ERR_peek_error() == 0)) {
    // A clean close, or a peer that closed without a close notification.
    ERR_clear_error();
    return 0;
  }
  *error = libraryError(session->ssl, n);
  return -1;
}

int OS_tlsWrite(TlsSession* session, const void* data, int length, int* error) {
  errno = 0;
  int n = SSL_write(session->ssl, data, length);
  // Partial writes are not enabled, so a positive result means the whole length was accepted.
  if (n > 0) return n;
  *error = libraryError(session->ssl, n);
  return -1;
}

void OS_tlsShutdown(TlsSession* session) {
  if (session != nullptr && session->ssl != nullptr) SSL_shutdown(session->ssl);
}
