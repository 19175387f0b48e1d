#pragma once
// Cookies and HTTP authentication shared by both HTTP clients: the cookie jar and
// its Cookie header text, the login challenges of 401 and 407 replies published in
// the LV_AUTH.* containers, and the Basic and Digest Authorization values.
//
// Scope: a cookie a server set goes back only to that server (and, when it came
// with Secure, only over https); cookies of the `cookie` setting go to every
// server. An Authorization value goes only to the host it was made for, a
// Proxy-Authorization value only to the proxy that asked for it.
// Main worker thread only.
#include <cstdint>
#include <string>
#include <string_view>

#include "net/http_types.h"

struct CookieEntry {
  std::string name;
  std::string value;
  std::string host;  // "" for every server (seeded), else the host that set it
  bool secure = false;
};

constexpr int SRVR_COOKIE_TEXT_SIZE = 256;
// Cookies kept per server; beyond it the oldest of that server go.
constexpr int SRVR_COOKIES_PER_HOST = 50;
constexpr int SRVR_SESSION_COOKIE_SIZE = 80;
constexpr int SRVR_AUTH_VALUE_SIZE = 1024;
constexpr int SRVR_AUTH_PARAM_SIZE = 256;

// ---------------------------------------------------------------- cookies

// The server (host[:port]) and scheme of the exchange under way: Set-Cookie lines
// are scoped to it and the Cookie header text is built for it.
void SRVR_setRequestTarget(const char* host, bool https);
// Creates the jar on first use, seeded from the `cookie` setting; answers its size.
int SRVR_cookieJar();
// Sets or replaces a cookie for every server; the replaced entry, or null when new.
CookieEntry* SRVR_setCookie(const char* name, const char* value);
// The same for one host (empty: every server) with the Secure attribute.
CookieEntry* SRVR_setScopedCookie(const char* name, const char* value, const char* host, bool secure);
// The first entry of that name (exact case), or null.
CookieEntry* SRVR_findCookie(const char* name);
void SRVR_freeCookie(CookieEntry* entry);
// The value of the cookie `name` that the server (host[:port] or URL) set itself,
// null when it set none; cookies of the `cookie` setting are not the server's.
const char* SRVR_hostCookieValue(const char* name, const char* host);
// Forgets the cookie `name` that the server set; those of the setting stay.
void SRVR_dropHostCookie(const char* name, const char* host);
// Whether the attributes of a Set-Cookie ("; Max-Age=0; path=/" ...) end the cookie
// rather than set it: a Max-Age of 0 or less or, without a Max-Age, an Expires date
// that has passed. Such a cookie is dropped, never kept with its placeholder value.
bool SRVR_cookieEnded(std::string_view attributes);
// Logs the name and a masked value; password cookies not at all.
void SRVR_logCookie(const char* name, const char* value);
// Adds the name=value; pairs the jar lacks (for every server); empties the text.
void SRVR_mergeCookieText(char* text);
// The Cookie header text for the current request target (at most 255 characters).
void SRVR_buildCookieHeader(char* out);
// Number of cookies taken from the Set-Cookie headers of a head.
int SRVR_parseSetCookie(const char* head);
// The Cookie header text for the current request target ("" for none); rebuilt
// when the target changed.
const char* SRVR_cookieHeaderText();
// The value of the cookie named "CvnSessionId" ("" for none).
const char* SRVR_sessionCookie();
// The same text for "LV_CvnSessionId" writes (SRVR_SESSION_COOKIE_SIZE bytes).
char* SRVR_sessionCookieText();

// ---------------------------------------------------------------- authentication

struct AuthParams {
  uint32_t nonceCount;
  int32_t proxy;
  int32_t stale;
  char* scheme;
  char* user;
  char* pass;
  char* realm;
  char* nonce;
  char* uri;
  char* qop;
  char* response;
  char* algorithm;
  char* opaque;
  char* charset;
};

// Number of www- (or proxy-) authenticate challenges recorded in the info.
int SRVR_parseAuthenticateHeaders(HttpReplyInfo* info, const char* head, int proxy);
// Publishes the login request in LV_AUTH.*; 1 when the challenge was parsed.
int SRVR_onAuthRequired(const char* hostText, const char* challengeLine, int isProxy);
void SRVR_loadAuthVars(AuthParams* params);
int SRVR_authParamValue(const char* text, char* out);
int SRVR_parseAuthenticate(AuthParams* params, const char* challengeLine);
// "Basic " + base64(user ":" password) in the LV_AUTH.charset into `out` (1024 bytes).
void SRVR_basicAuthHeader(const char* user, const char* password, char* out);
// Builds the Digest value into the Authorization value (Proxy-Authorization after a
// 407); 1 when built.
int SRVR_digestAuthHeader(int methodCode, const char* uri);
void SRVR_md5(uint8_t out[16], const void* data, size_t length);
void SRVR_hexDigest(const uint8_t digest[16], char out[33]);
void SRVR_makeCnonce(char* out);
int SRVR_convertCharset(char* out, const char* text, int size, const char* charsetName);
// Forgets the Authorization value and the Digest-active bit unless a login is in progress.
void SRVR_clearAuthorization();

// Stores an Authorization (proxy 0) or Proxy-Authorization value for one host.
void SRVR_setAuthorization(int proxy, const char* value, const char* host);
// The value to send to `host` ("" when there is none for it).
std::string SRVR_authorizationFor(int proxy, const char* host);
// The host the last challenge of that kind came from ("" none).
const char* SRVR_challengeHost(int proxy);
// The Digest nonce count of the next value.
uint32_t SRVR_nonceCount();

// host[:port] of a URL or host text, lower case, without a default ":80": the key
// that cookies and credentials are bound to.
std::string SRVR_hostKey(std::string_view urlOrHost);

// Back to program start: jar, session cookie, values, nonce count (tests).
void SRVR_resetAuth();
