#pragma once
// Who may change state through the built-in web server. Reading is open; a
// request that writes a variable, stores or deletes a file, orders a list or
// calls the library is carried out only for the client 127.0.0.1 (or ::1) or for
// a client that logs in with HTTP Digest (MD5, qop=auth) as a user of the
// credential file. Without that file other clients get 403; with it, 401 and a
// challenge. Nothing of a refused request is carried out, and its client is logged.
//
// The credential file lies in the configuration folder and holds
// "user:realm:MD5(user:realm:password)" lines as `htdigest` writes them; the realm
// of its first line is the one the server asks for. It must be a regular file of
// this user; one that others could read is made 0600 first.
//
// Nonces carry the time they were made and a code of a secret made at start, so
// they cannot be forged; one older than WEB_NONCE_LIFETIME_MS is stale, and each
// nonce count is taken once.
#include <cstdint>
#include <string>
#include <string_view>

#include "remote/web_connection.h"

constexpr const char* WEB_CREDENTIALS_FILE = "WebUsers.htdigest";
constexpr int64_t WEB_NONCE_LIFETIME_MS = 300000;
// Nonces whose counts are remembered; beyond it the oldest are treated as stale.
constexpr size_t WEB_NONCES_KEPT = 1024;

// What the rule needs of a request, taken from its header before the body is read.
struct WebAccess {
  bool local = false;
  uint8_t method = 0;
  std::string uri;            // the request line's target, as sent
  std::string authorization;  // the Authorization header's value
  int verdict = 0;            // worked out once, on first need
  std::string realm;          // the realm asked for
};
WebAccess WEB_accessOf(const WebConnection& c);

// True when the request may change state.
bool WEB_isAllowed(WebAccess& access);
// Refuses the request: 401 with a challenge is answered, 403 left in c.status;
// the client is logged and c.writesAllowed cleared.
void WEB_refuse(WebConnection& c, WebAccess& access);
// WEB_isAllowed, refusing when it is not.
bool WEB_mayChange(WebConnection& c, WebAccess& access);

// The fields of a Digest Authorization value.
struct DigestFields {
  std::string username, realm, nonce, uri, response, qop, nc, cnonce, algorithm;
};
// Reads "Digest name=value, name=\"value\", ..."; false for another scheme, a
// repeated or malformed parameter.
bool WEB_parseDigestAuthorization(std::string_view value, DigestFields* out);

// A fresh nonce.
std::string WEB_makeNonce();
enum class WebNonce { Fresh, Stale, Invalid, Replayed };
// Checks a nonce and takes its count (8 hex digits) when fresh.
WebNonce WEB_takeNonce(const std::string& nonce, const std::string& count);

// The credential file's path ("" when no configuration folder is known).
std::string WEB_credentialsPath();
// A new secret, no counts remembered (tests).
void WEB_resetAccess();
