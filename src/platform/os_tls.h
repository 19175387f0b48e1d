#pragma once
// TLS client connections over our sockets (OpenSSL 3 behind our own interface).
//
// Every context checks the server's certificate as the trust file says for its
// host and port (see os_tls_trust.h): by default against the system's store with
// the host name or IP address checked.
#include <cstdint>
#include <memory>

struct TlsContext;
struct TlsSession;
struct TlsContextFree {
  void operator()(TlsContext* context) const;
};
struct TlsSessionFree {
  void operator()(TlsSession* session) const;
};
using TlsContextPtr = std::unique_ptr<TlsContext, TlsContextFree>;
using TlsSessionPtr = std::unique_ptr<TlsSession, TlsSessionFree>;

// Library start (error strings, ciphers, digests, configuration); once per process.
void OS_tlsInit();
// "OpenSSL 3.0.x ..." of the library in use.
const char* OS_tlsVersionText();
// Empties the calling thread's TLS error queue.
void OS_tlsClearErrors();

// A client context for the server host:port (host without brackets) at the given
// security level, its certificate checks set up from the trust file. Null when the
// context cannot be made or the trust file's entry cannot be applied (logged).
TlsContextPtr OS_tlsNewClientContext(const char* host, uint16_t port, int32_t securityLevel);
int32_t OS_tlsSecurityLevel(const TlsContext* context);

// A session on a connected blocking socket; null when it cannot be made.
TlsSessionPtr OS_tlsNewSession(TlsContext* context, int fd);
// Handshake: 1 done; else the library's result with *error its error code. A
// refused certificate is logged with the reason.
int OS_tlsConnect(TlsSession* session, int* error);
// Bytes read (> 0), 0 when the peer closed, -1 on failure with *error the
// library's error code (a receive time-out of the socket gives 10060).
int OS_tlsRead(TlsSession* session, void* buffer, int size, int* error);
// Bytes written, or -1 with *error set as for OS_tlsRead.
int OS_tlsWrite(TlsSession* session, const void* data, int length, int* error);
// Sends the close notification (does not wait for the peer's).
void OS_tlsShutdown(TlsSession* session);
