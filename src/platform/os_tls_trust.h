#pragma once
// Which servers' certificates are trusted and how: one routine for every TLS
// client of the program (the own request engine and the alternative back end).
//
// The trust file "tls_trust.txt" in the user's configuration folder holds one line
// per server, '#' starts a comment:
//     <host>:<port>  ca    <PEM file>       trust this CA (path relative to the folder)
//     <host>:<port>  pin   <SHA-256 hex>    trust exactly this certificate (':' allowed)
//     <host>:<port>  none                   no check at all (logged as a warning)
// The port may be left out (443). Servers without a line are checked against the
// system's store, and their certificate must name the host or IP address.
#include <cstdint>
#include <string>

enum class TlsTrustMode { System, CaFile, Pin, None };

struct TlsTrust {
  TlsTrustMode mode = TlsTrustMode::System;
  std::string caFile;     // CaFile: absolute path
  uint8_t pin[32] = {};   // Pin: SHA-256 of the certificate (DER)
};

constexpr const char* TLS_TRUST_FILE_NAME = "tls_trust.txt";

// Path of the trust file; empty when no configuration folder is known.
std::string TLS_trustFilePath();
// The entry for host:port (host without brackets, case ignored); System when none.
TlsTrust TLS_trustFor(const char* host, uint16_t port);

struct ssl_ctx_st;
// Sets up certificate checking on an OpenSSL client context (SSL_CTX*) for the
// server host:port as the trust file says. 1 done; 0 when the entry cannot be
// applied (unreadable CA file), logged, and the context must not be used.
int32_t TLS_applyTrust(ssl_ctx_st* context, const char* host, uint16_t port);
