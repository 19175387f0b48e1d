/*
 * Keeps one process-wide state of cookies and login values and turns it into header text for the
 * next request. Reply heads come in through SRVR_parseSetCookie and SRVR_onAuthRequired, and
 * header text goes out through SRVR_cookieHeaderText and SRVR_authorizationFor. Hosts are compared
 * in the form normalHost gives them. SRVR_setRequestTarget has to run before Set-Cookie lines are
 * parsed or a Cookie text is built, because both take the host from the state. A Digest challenge
 * must be parsed before SRVR_digestAuthHeader, which reads the nonce from the LV_AUTH containers.
 */
#include "net/srvr_auth.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/config_record.h"
#include "core/digest.h"
#include "core/http_head.h"
#include "core/log.h"
#include "core/str.h"
#include "data/co_store.h"
#include "net/net_hooks.h"
#include "platform/os_auth.h"

namespace {

constexpr const char* kSessionCookieName = "CvnSessionId";
// Compared with the length rounded up to base64 groups of 3, so 762 bytes of user, colon and
// password are the most that pass. They give 1016 characters; with the 6 of the scheme prefix and
// the closing zero, 1023 of the 1024 output bytes are used.
constexpr int kBasicLimit = 763;

// Entries with an empty host and entries with a host live in the same list, in order of arrival.
// The arrays use index 0 for Authorization and index 1 for Proxy-Authorization.
struct AuthState {
  bool jarMade = false;
  std::list<CookieEntry> jar;  // stable addresses for the entries handed out
  std::string targetHost;
  bool targetHttps = false;
  std::set<std::string> jarFullLogged;  // hosts whose oldest cookies were dropped
  char sessionCookie[SRVR_SESSION_COOKIE_SIZE] = "";
  // Goes into the nc field as eight hex digits, so the first Digest value carries 00000001. It is
  // raised after each value that is built.
  uint32_t nonceCount = 1;
  std::string boundHost[2];      // host each Authorization value was made for
  std::string boundValue[2];     // the value bound to it (another value has no host)
  // Digest values are bound to this host, because SRVR_digestAuthHeader is given only a method and
  // a URI.
  std::string challengeHost[2];  // host of the last 401 / 407
};
AuthState state;

bool isAttributeName(std::string_view name) {
  static constexpr const char* kAttributes[] = {"comment", "domain", "expires", "max-age", "path", "secure", "version"};
  // Equal length plus a matching prefix makes this an exact comparison without case: "Path"
  // matches "path", while "pathx" fails on its length.
  for (const char* a : kAttributes)
    if (name.size() == std::strlen(a) && STR_startsWithNoCase(a, std::string(name).c_str())) return true;
  return false;
}

bool isPasswordCookie(std::string_view name) { return name == "pwd" || name == "password"; }

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// host[:port] of a URL or host text, lower case, without a default ":80".
std::string normalHost(std::string_view text) {
  if (size_t scheme = text.find("://"); scheme != std::string_view::npos) text.remove_prefix(scheme + 3);
  text = text.substr(0, text.find_first_of("/?#"));
  if (size_t at = text.rfind('@'); at != std::string_view::npos) text.remove_prefix(at + 1);
  std::string host = lower(text);
  // The default ports name the same server as none.
  for (std::string_view port : {":80", ":443"})
    if (host.size() > port.size() && host.compare(host.size() - port.size(), port.size(), port) == 0)
      host.resize(host.size() - port.size());
  return host;
}

// At most one entry exists for a pair of name and host, since SRVR_setScopedCookie looks here
// before it adds one. An empty host finds only the cookies meant for every server.
CookieEntry* findScoped(std::string_view name, std::string_view host) {
  for (CookieEntry& e : state.jar)
    if (e.name == name && e.host == host) return &e;
  return nullptr;
}

// A server may keep SRVR_COOKIES_PER_HOST cookies: room for one more is made by
// dropping its oldest, so that no server can grow the jar (and the work per request)
// without end.
void dropOldestBeyondLimit(const std::string& host) {
  int count = 0;
  for (const CookieEntry& e : state.jar)
    if (e.host == host) ++count;
  // Called just before one entry is added: with 49 present nothing happens, with 50 one goes and
  // the new one makes 50 again.
  if (count < SRVR_COOKIES_PER_HOST) return;
  for (auto it = state.jar.begin(); it != state.jar.end(); ++it)
    if (it->host == host) {
      // New entries are appended and replaced ones keep their place, so the first match is the one
      // added earliest. The loop must end here, because erasing makes the iterator invalid.
      state.jar.erase(it);
      break;
    }
  // The insert succeeds only the first time for a host, which limits the message to one per host.
  if (state.jarFullLogged.insert(host).second)
    LOG_print(1, "Cookies of %s: more than %d, the oldest are dropped\n", LOG_excerpt(host.c_str()).c_str(),
              SRVR_COOKIES_PER_HOST);
}

bool nameInJar(std::string_view name) {
  for (const CookieEntry& e : state.jar)
    if (e.name == name) return true;
  return false;
}

// A cookie goes to the target when it is for every server or was set by it; a
// Secure one only over https; a host's own cookie hides a seeded one of its name.
bool sendsTo(const CookieEntry& e, const std::string& host, bool https) {
  // A Secure entry held back here must not hide a seeded one either, which is why the loop below
  // repeats the same test on the other entry. Over http, a host's Secure "a" is withheld and the
  // seeded "a" is still sent.
  if (e.secure && !https) return false;
  if (!e.host.empty()) return e.host == host;
  for (const CookieEntry& other : state.jar)
    if (&other != &e && other.name == e.name && other.host == host && !(other.secure && !https)) return false;
  return true;
}

char* authVar(const char* name) { return CO_getValue(name); }

void setAuthVar(const char* name, const char* text) { CO_setValue(name, text); }

void hexOf(const std::string& text, char out[33]) {
  uint8_t digest[16];
  SRVR_md5(digest, text.data(), text.size());
  SRVR_hexDigest(digest, out);
}

std::string format(const char* fmt, auto... args) {
  // The first pass only measures and the second writes. The string is given one byte more than its
  // size, the place of its own closing zero, which snprintf fills with zero again. A formatting
  // error gives an empty string.
  int n = std::snprintf(nullptr, 0, fmt, args...);
  std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, args...);
  return out;
}

}  // namespace

// ---------------------------------------------------------------- cookies

void SRVR_setRequestTarget(const char* host, bool https) {
  state.targetHost = normalHost(host != nullptr ? host : "");
  state.targetHttps = https;
}

int SRVR_cookieJar() {
  if (state.jarMade) return static_cast<int>(state.jar.size());
  // Set before the loop because SRVR_setCookie comes back into this method through
  // SRVR_setScopedCookie. With the flag still false that call would start the seeding again
  // without end.
  state.jarMade = true;
  const char* p = cfg.cookie;
  for (;;) {
    while (*p == ' ') ++p;
    // For "a=1; b=2" the first pass takes "a" and "1", moves behind the ';' and skips the space;
    // the second takes "b" and "2" and stops, as no ';' follows. A rest without '=' ends the
    // seeding.
    const char* eq = std::strchr(p, '=');
    if (eq == nullptr) break;
    std::string name(p, static_cast<size_t>(eq - p));
    const char* v = eq + 1;
    while (*v == ' ') ++v;
    size_t len = std::strcspn(v, ";");
    std::string value(v, len);
    SRVR_setCookie(name.c_str(), value.c_str());
    if (v[len] != ';') break;
    p = v + len + 1;
  }
  return static_cast<int>(state.jar.size());
}

// Null means either a new cookie or refused input, so the result alone does not tell a caller that
// the cookie was stored. A returned entry already holds the new value, belongs to the jar and must
// not be deleted by the caller.
CookieEntry* SRVR_setScopedCookie(const char* name, const char* value, const char* host, bool secure) {
  if (name == nullptr || value == nullptr || name[0] == '\0') return nullptr;
  SRVR_cookieJar();
  std::string scope = host != nullptr ? normalHost(host) : std::string();
  CookieEntry* e = findScoped(name, scope);
  if (e != nullptr) {
    // Updated even when the value is the same, since a server may send a cookie again only to add
    // or remove Secure.
    e->secure = secure;
    if (e->value == value) return e;
    // Must run for every new or changed value, because SRVR_logCookie also keeps the session
    // cookie text. An unchanged value needs neither the log line nor the copy.
    SRVR_logCookie(name, value);
    e->value = value;
    return e;
  }
  SRVR_logCookie(name, value);
  // Only cookies with a host are limited. The seeded ones have an empty scope and are not counted
  // for any server.
  if (!scope.empty()) dropOldestBeyondLimit(scope);
  state.jar.push_back(CookieEntry{.name = name, .value = value, .host = scope, .secure = secure});
  return nullptr;
}

CookieEntry* SRVR_setCookie(const char* name, const char* value) {
  return SRVR_setScopedCookie(name, value, "", false);
}

// Searches across all hosts in jar order, so when several servers set the same name the earliest
// entry is answered. The pointer stays good until that entry is removed.
CookieEntry* SRVR_findCookie(const char* name) {
  if (name == nullptr) return nullptr;
  SRVR_cookieJar();
  for (CookieEntry& e : state.jar)
    if (e.name == name) return &e;
  return nullptr;
}

void SRVR_freeCookie(CookieEntry* entry) {
  // Compares addresses and never reads through `entry`, so null or an entry that is no longer in
  // the jar removes nothing.
  state.jar.remove_if([entry](const CookieEntry& e) { return &e == entry; });
}

const char* SRVR_hostCookieValue(const char* name, const char* host) {
  if (name == nullptr || host == nullptr) return nullptr;
  std::string scope = normalHost(host);
  // An empty scope would match the seeded cookies, which do not belong to a server.
  // SRVR_dropHostCookie stops at the same point so that it cannot delete them.
  if (scope.empty()) return nullptr;
  const CookieEntry* e = findScoped(name, scope);
  return e != nullptr ? e->value.c_str() : nullptr;
}

void SRVR_dropHostCookie(const char* name, const char* host) {
  if (name == nullptr || host == nullptr) return;
  std::string scope = normalHost(host);
  if (scope.empty()) return;
  state.jar.remove_if([&](const CookieEntry& e) { return e.name == name && e.host == scope; });
}

// Looks at each part between semicolons and acts only on the two names that decide about the end.
// "Expires=<past date>; Max-Age=60" gives false, because the 60 decides although the date has
// already set `expired`.
bool SRVR_cookieEnded(std::string_view attributes) {
  bool expired = false;
  for (size_t at = 0; at < attributes.size();) {
    size_t end = attributes.find(';', at);
    if (end == std::string_view::npos) end = attributes.size();
    std::string_view part = attributes.substr(at, end - at);
    at = end + 1;
    while (!part.empty() && (part.front() == ' ' || part.front() == '\t')) part.remove_prefix(1);
    size_t eq = part.find('=');
    if (eq == std::string_view::npos) continue;
    std::string name = lower(part.substr(0, eq));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    std::string value(part.substr(eq + 1));
    if (name == "max-age") {
      // Max-Age wins over Expires.
      char* rest = nullptr;
      long long seconds = std::strtoll(value.c_str(), &rest, 10);
      // Text without digits leaves `rest` at the start and is passed over, so that a following
      // Expires still counts. With 0 or -1 the cookie has ended, with 1 it has not.
      if (rest != value.c_str()) return seconds <= 0;
    } else if (name == "expires") {
      int64_t when = HEAD_dateSeconds(value);
      // A negative time from HEAD_dateSeconds is not treated as a date, and the cookie is then
      // kept. A date equal to the current second counts as passed.
      expired = when >= 0 && when <= CLK_now();
    }
  }
  return expired;
}

void SRVR_logCookie(const char* name, const char* value) {
  if (name == nullptr || value == nullptr || isPasswordCookie(name)) return;
  // Session ids are credentials: the log shows only that one arrived.
  LOG_print(0, " Set-Cookie: %s=", LOG_excerpt(name).c_str());
  LOG_print(0, "%s\n", value[0] != '\0' ? "***" : "");
  // The session text is kept here and not in the jar code, so SRVR_sessionCookie shows the last
  // value that passed through this method, whichever host it came from. Longer values are cut to
  // the buffer.
  if (std::strcmp(name, kSessionCookieName) == 0) STR_copy(state.sessionCookie, value, SRVR_SESSION_COOKIE_SIZE);
}

void SRVR_mergeCookieText(char* text) {
  if (text == nullptr) return;
  const char* p = text;
  for (;;) {
    while (*p == ' ') ++p;
    const char* eq = std::strchr(p, '=');
    if (eq == nullptr) break;
    // A pair counts only when a ';' closes it. "a=1; b=2;" yields both, "a=1; b=2" only the first.
    // SRVR_buildCookieHeader ends its text with a ';', so such text can be read back whole.
    const char* end = std::strchr(eq, ';');
    if (end == nullptr) break;
    std::string name(p, static_cast<size_t>(eq - p));
    std::string value(eq + 1, static_cast<size_t>(end - eq - 1));
    if (!name.empty() && !nameInJar(name)) SRVR_setCookie(name.c_str(), value.c_str());
    p = end + 1;
  }
  text[0] = '\0';
}

void SRVR_buildCookieHeader(char* out) {
  out[0] = '\0';
  if (!state.jarMade) return;
  std::string text;
  for (const CookieEntry& e : state.jar) {
    if (!sendsTo(e, state.targetHost, state.targetHttps)) continue;
    // The 4 covers '=', ';', the space and the closing zero. The first cookie that does not fit
    // ends the text, so later and shorter ones are left out too; no cookie is ever cut in the
    // middle.
    if (text.size() + e.name.size() + e.value.size() + 4 >= static_cast<size_t>(SRVR_COOKIE_TEXT_SIZE)) break;
    text += e.name + "=" + e.value + "; ";
  }
  // Removes only the last space: two cookies give "a=1; b=2;".
  if (!text.empty()) text.pop_back();
  STR_copy(out, text.c_str(), SRVR_COOKIE_TEXT_SIZE);
}

// Reads each Set-Cookie line in two steps: the pairs are collected first and put into the jar
// afterwards, since Secure and the end of life stand behind the pairs they apply to. A line may
// carry several pairs, and ended cookies are counted in the result as well.
int SRVR_parseSetCookie(const char* head) {
  if (head == nullptr) return 0;
  SRVR_cookieJar();
  int taken = 0;
  const std::string_view text(head);
  for (auto f = HEAD_findField(text, "set-cookie"); f; f = HEAD_findField(text, "set-cookie", f->end)) {
    // 11 is the length of "set-cookie:" with its colon. The line is then cut at its CR or LF, so
    // that the next header is not read as part of it.
    const char* p = head + f->line + 11;
    std::string line(p, std::strcspn(p, "\r\n"));
    struct Pair {
      std::string name, value;
    };
    std::vector<Pair> pairs;
    bool secure = false;
    bool attributes = false;
    const bool ended = SRVR_cookieEnded(line);
    size_t pos = 0;
    while (pos <= line.size()) {
      size_t end = line.find(';', pos);
      if (end == std::string::npos) end = line.size();
      std::string part = line.substr(pos, end - pos);
      pos = end + 1;
      size_t start = part.find_first_not_of(' ');
      if (start == std::string::npos) continue;
      part.erase(0, start);
      size_t eq = part.find('=');
      std::string name = part.substr(0, eq);
      while (!name.empty() && name.back() == ' ') name.pop_back();
      // Stays true for the rest of the line once an attribute is seen. In "a=1; Path=/; b=2" only
      // "a" becomes a cookie.
      if (isAttributeName(name)) attributes = true;
      if (attributes) {
        // Secure is an attribute of the whole line, not a reason to drop it.
        if (STR_equalNoCase(name.c_str(), "secure")) secure = true;
        continue;
      }
      // A bare word (HttpOnly) is no name=value pair.
      if (eq == std::string::npos || name.empty()) continue;
      pairs.push_back({name, part.substr(eq + 1)});
    }
    for (const Pair& pair : pairs) {
      if (ended)
        SRVR_dropHostCookie(pair.name.c_str(), state.targetHost.c_str());
      else
        SRVR_setScopedCookie(pair.name.c_str(), pair.value.c_str(), state.targetHost.c_str(), secure);
      ++taken;
    }
  }
  // The Cookie text is rebuilt from the jar for the target; merging it back would
  // turn one server's cookies into everyone's.
  if (taken > 0) SRVR_cookieHeaderText();
  return taken;
}

const char* SRVR_cookieHeaderText() {
  // Built afresh for each request: the text of another server (left by the other
  // engine or a previous request) must not be sent here.
  SRVR_cookieJar();
  // The jar must exist by now, because the builder leaves the text empty while it has not been
  // made. The result lies in cfg.currentCookie and is overwritten by the next call.
  SRVR_buildCookieHeader(cfg.currentCookie);
  return cfg.currentCookie;
}

const char* SRVR_sessionCookie() { return state.sessionCookie; }
char* SRVR_sessionCookieText() { return state.sessionCookie; }

// ---------------------------------------------------------------- authentication

namespace {
// The challenge lines outlive the response head they came from (callers read them after
// the request has ended), so they are kept here; the buffers never move.
char basicChallengeLine[1024];
char digestChallengeLine[1024];

// Each scheme has one buffer, so a later challenge replaces the text that an earlier reply info
// still points to. Lines are cut to 1023 characters.
const char* keepChallenge(char (&buffer)[1024], const std::string& line) {
  std::snprintf(buffer, sizeof buffer, "%s", line.c_str());
  return buffer;
}
}  // namespace

// The info keeps the last line of each scheme, while the result counts every line recognised: two
// Basic lines give 2 with only the second one kept. Other schemes are skipped.
int SRVR_parseAuthenticateHeaders(HttpReplyInfo* info, const char* head, int proxy) {
  if (info == nullptr || head == nullptr) return 0;
  const char* name = proxy != 0 ? "proxy-authenticate:" : "www-authenticate:";
  int found = 0;
  const std::string_view text(head);
  for (auto f = HEAD_findField(text, name); f; f = HEAD_findField(text, name, f->end)) {
    const char* p = head + f->line;
    std::string line(p, std::strcspn(p, "\r\n"));
    // The scheme is the value's first word, not a word anywhere in it (a realm "Basic area").
    const std::string_view value = HEAD_fieldText(text, *f);
    const std::string scheme(value.substr(0, value.find_first_of(" \t,")));
    if (STR_equalNoCase(scheme.c_str(), "basic")) {
      info->basicChallenge = keepChallenge(basicChallengeLine, line);
      ++found;
    } else if (STR_equalNoCase(scheme.c_str(), "digest")) {
      info->digestChallenge = keepChallenge(digestChallengeLine, line);
      ++found;
    }
  }
  return found;
}

int SRVR_onAuthRequired(const char* host, const char* line, int isProxy) {
  // The user name is offered from the settings and the rest is emptied before the line is checked,
  // so a refused challenge does not leave the scheme, password or realm of an earlier login on
  // show.
  setAuthVar("LV_AUTH.user", isProxy != 0 ? cfg.proxy_user : cfg.http_user);
  setAuthVar("LV_AUTH.scheme", "");
  setAuthVar("LV_AUTH.cancel_en", "");
  setAuthVar("LV_AUTH.pass", "");
  setAuthVar("LV_AUTH.realm", "");
  setAuthVar("LV_AUTH.isProxy", isProxy != 0 ? "1" : "0");
  setAuthVar("LV_AUTH.hostname", host != nullptr ? host : "");
  int target = isProxy != 0 ? 1 : 0;
  state.challengeHost[target] = normalHost(host != nullptr ? host : "");
  // A value made for another host must not become this host's: the next login
  // (typed in, or the stored one) makes a new one.
  if (!state.boundHost[target].empty() && state.boundHost[target] != state.challengeHost[target]) {
    OS_clearAuthorization(target);
    state.boundHost[target].clear();
  }
  if (NET_hooks().startPageLoading()) {
    OS_clearAuthorization(isProxy != 0 ? 1 : 0);
    state.boundHost[isProxy != 0 ? 1 : 0].clear();
  }
  if (line == nullptr || STR_findNoCase(std::string(line, std::strcspn(line, "\r\n")).c_str(), "-authenticate:") ==
                             nullptr) {
    LOG_error(0, "LV: Invalid HTTP Authenticate field [%s]\n",
              line != nullptr ? LOG_excerpt(line, std::strcspn(line, "\r\n")).c_str() : "null");
    return 0;
  }
  std::string challenge(line, std::strcspn(line, "\r\n"));
  int proxy = isProxy;
  // The field name outranks the caller's flag: a line that starts with "proxy-" is published as a
  // proxy login even when isProxy was 0.
  if (STR_startsWithNoCase("proxy-", challenge.c_str())) {
    proxy = 1;
    setAuthVar("LV_AUTH.isProxy", "1");
  }
  AuthParams params{};
  SRVR_loadAuthVars(&params);
  params.proxy = proxy;
  return SRVR_parseAuthenticate(&params, challenge.c_str());
}

// Hands out the container pointers and not copies, and SRVR_parseAuthenticate writes its results
// through them. A pointer may be null, which the users of the struct test for.
void SRVR_loadAuthVars(AuthParams* p) {
  *p = AuthParams{};
  p->nonceCount = state.nonceCount;
  p->scheme = authVar("LV_AUTH.scheme");
  p->user = authVar("LV_AUTH.user");
  p->pass = authVar("LV_AUTH.pass");
  p->realm = authVar("LV_AUTH.realm");
  p->nonce = authVar("LV_AUTH.nonce");
  p->uri = authVar("LV_AUTH.uri");
  p->qop = authVar("LV_AUTH.qop");
  p->response = authVar("LV_AUTH.response");
  p->algorithm = authVar("LV_AUTH.algorithm");
  p->opaque = authVar("LV_AUTH.opaque");
  p->charset = authVar("LV_AUTH.charset");
  const char* proxy = authVar("LV_AUTH.isProxy");
  p->proxy = proxy != nullptr && proxy[0] == '1' ? 1 : 0;
}

// A quoted value runs to the next quotation mark and may hold commas; a bare one ends at the
// comma. From "Hall, east", in quotes, comes Hall, east with its comma; from auth, comes auth. An
// unclosed quote gives 0 and empty text, and long values are cut to 255 characters.
int SRVR_authParamValue(const char* text, char* out) {
  out[0] = '\0';
  const char* end;
  if (*text == '"') {
    ++text;
    end = std::strchr(text, '"');
    if (end == nullptr) return 0;
  } else {
    end = text + std::strcspn(text, ",");
  }
  size_t n = std::min(static_cast<size_t>(end - text), static_cast<size_t>(SRVR_AUTH_PARAM_SIZE - 1));
  std::memcpy(out, text, n);
  out[n] = '\0';
  return 1;
}

int SRVR_parseAuthenticate(AuthParams* params, const char* line) {
  if (params->scheme == nullptr) return 0;
  // Cleared first and set again only after a complete Digest challenge, so every early return
  // leaves requests without a Digest value.
  CFG_clearOptionBits(server_flags::DigestActive);
  const char* colon = std::strchr(line, ':');
  if (colon == nullptr) return 0;
  const char* word = colon + 1;
  while (*word == ' ') ++word;
  const char* space = std::strchr(word, ' ');
  std::string scheme = space != nullptr ? std::string(word, static_cast<size_t>(space - word)) : std::string(word);
  bool digest = scheme == "Digest";
  if (space == nullptr || (scheme != "Basic" && !digest)) {
    STR_copy(params->scheme, scheme.c_str(), CO_DEFAULT_SIZE);
    return 0;
  }
  STR_copy(params->scheme, scheme.c_str(), CO_DEFAULT_SIZE);
  const char* rest = space;
  // Each parameter is looked up by its name after a space or a comma.
  auto take = [rest](const char* name, char* out) {
    if (out == nullptr) return false;
    out[0] = '\0';
    size_t n = std::strlen(name);
    for (const char* p = rest; (p = STR_findNoCase(p, name)) != nullptr; p += n) {
      // Reading one character back is within the text, because `rest` starts at the space before
      // the parameters. The test keeps "nonce=" from matching inside "cnonce=".
      char before = p[-1];
      if (before != ' ' && before != ',' && before != '\t') continue;
      char value[SRVR_AUTH_PARAM_SIZE];
      if (SRVR_authParamValue(p + n, value) == 0) return false;
      STR_copy(out, value, CO_DEFAULT_SIZE);
      return true;
    }
    return false;
  };
  take("realm=", params->realm);
  take("charset=", params->charset);
  if (digest) {
    take("opaque=", params->opaque);
    // A missing qop is accepted and leads to the shorter response form. If present, it must be
    // auth or a list that begins with it, such as "auth,auth-int". The algorithm below follows the
    // same pattern with MD5.
    if (take("qop=", params->qop) && !STR_equal(params->qop, "auth") && !STR_startsWith("auth,", params->qop))
      return 0;
    if (take("algorithm=", params->algorithm) && !STR_equal(params->algorithm, "MD5") &&
        !STR_startsWith("MD5,", params->algorithm))
      return 0;
    if (!take("nonce=", params->nonce) || params->nonce[0] == '\0') return 0;
    CFG_setOptionBits(server_flags::DigestActive);
  }
  return 1;
}

// Converts UTF-8 text to the charset the server asked for and answers the length in bytes. Any
// other charset name, or none, leaves the text as UTF-8. Output is cut to `size` with its closing
// zero.
int SRVR_convertCharset(char* out, const char* text, int size, const char* charset) {
  if (size <= 0) return 0;
  if (charset != nullptr &&
      (STR_equalNoCase(charset, "iso-8859-1") || STR_equalNoCase(charset, "iso8859_1"))) {
    // By code point; needs no loaded code page.
    int n = 0;
    for (const char* p = text; *p != '\0' && n < size - 1;) {
      int bytes = 0;
      int32_t c = CP_utf8Decode(p, &bytes);
      // The bytes C3 A9 decode to E9 and become one byte; a code point above FF becomes '?'. The
      // step below is at least one byte, so that undecodable input cannot hold the loop in place.
      out[n++] = c < 0 || c > 0xFF ? '?' : static_cast<char>(c);
      p += bytes > 0 ? bytes : 1;
    }
    out[n] = '\0';
  } else if (charset != nullptr && (STR_equalNoCase(charset, "cp1252") || STR_equalNoCase(charset, "cp-1252") ||
                                    STR_equalNoCase(charset, "windows-1252"))) {
    if (CP_utf8To8Bit(out, text, size) == 0) STR_copy(out, text, size);
  } else {
    STR_copy(out, text, size);
  }
  return static_cast<int>(std::strlen(out));
}

void SRVR_basicAuthHeader(const char* user, const char* password, char* out) {
  out[0] = '\0';
  if (user == nullptr || password == nullptr) return;
  const char* charset = authVar("LV_AUTH.charset");
  size_t joined = std::strlen(user) + std::strlen(password) + 1;
  // Rounds up to whole groups: 763 becomes 765 and is refused, 762 stays and passes. A refused
  // pair leaves `out` empty, as does a failed encoding.
  if ((joined + 2) / 3 * 3 > static_cast<size_t>(kBasicLimit)) return;
  std::string plain = std::string(user) + ":" + password;
  char converted[SRVR_AUTH_VALUE_SIZE - 1];
  int n = SRVR_convertCharset(converted, plain.c_str(), sizeof converted, charset);
  std::memcpy(out, "Basic ", 7);
  if (B64_encode(out + 6, SRVR_AUTH_VALUE_SIZE - 6, converted, n) < 0) out[0] = '\0';
  std::fill(plain.begin(), plain.end(), '\0');
  std::memset(converted, 0, sizeof converted);
}

void SRVR_md5(uint8_t out[16], const void* data, size_t length) {
  Md5Context context{};
  MD5_append(&context, data, length);
  MD5_finish(&context, out);
}

void SRVR_hexDigest(const uint8_t digest[16], char out[33]) {
  // Each call writes two digits and a zero, which the next call overwrites. The last one leaves
  // its zero at out[32], hence the 33 bytes.
  for (int i = 0; i < 16; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
}

void SRVR_makeCnonce(char* out) { NET_hooks().makeCnonce(out); }

// Hashes user, realm and password into ha1 and method and URI into ha2, then joins both with the
// nonce into the response. `uri` has to be the exact text of the request line, or the server
// computes another hash. Without a user or nonce nothing is changed and 0 is returned.
int SRVR_digestAuthHeader(int methodCode, const char* uri) {
  static constexpr const char* kMethods[] = {nullptr, "GET", "POST", "HEAD", "PUT", "DELETE", "LINK"};
  if (methodCode < 1 || methodCode > 6) return 0;
  const char* method = kMethods[methodCode];
  AuthParams p{};
  SRVR_loadAuthVars(&p);
  if (p.user == nullptr || p.user[0] == '\0' || p.pass == nullptr || p.nonce == nullptr || p.nonce[0] == '\0' ||
      uri == nullptr || uri[0] == '\0')
    return 0;
  // A qop list that offers auth is answered with auth.
  bool qop = p.qop != nullptr && p.qop[0] != '\0';
  if (qop && !STR_equal(p.qop, "auth") && !STR_startsWith("auth,", p.qop)) return 0;
  const char* realm = p.realm != nullptr ? p.realm : "";
  char cnonce[64] = "";
  SRVR_makeCnonce(cnonce);
  char ha1[33], ha2[33], response[33];
  std::string a1 = format("%s:%s:%s", p.user, realm, p.pass);
  hexOf(a1, ha1);
  std::fill(a1.begin(), a1.end(), '\0');
  hexOf(format("%s:%s", method, uri), ha2);
  uint32_t nc = state.nonceCount;
  if (qop)
    hexOf(format("%s:%s:%08x:%s:%s:%s", ha1, p.nonce, nc, cnonce, "auth", ha2), response);
  else
    hexOf(format("%s:%s:%s", ha1, p.nonce, ha2), response);
  std::string value =
      qop ? format("Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", qop=%s, nc=%08x, cnonce=\"%s\", "
                   "response=\"%s\"",
                   p.user, realm, p.nonce, uri, "auth", nc, cnonce, response)
          : format("Digest username=\"%s\", realm=\"%s\", nonce=\"%s\", uri=\"%s\", nc=%08x, cnonce=\"%s\", "
                   "response=\"%s\"",
                   p.user, realm, p.nonce, uri, nc, cnonce, response);
  if (p.opaque != nullptr && p.opaque[0] != '\0') {
    std::string opaque = format(", opaque=\"%s\"", p.opaque);
    // An opaque text that would make the value too long is left out whole, since a shortened one
    // would not match what the server sent.
    if (value.size() + opaque.size() < static_cast<size_t>(SRVR_AUTH_VALUE_SIZE)) value += opaque;
  }
  ++state.nonceCount;
  // A Digest answer to a proxy goes into Proxy-Authorization.
  int proxy = p.proxy != 0 ? 1 : 0;
  if (value.size() >= static_cast<size_t>(SRVR_AUTH_VALUE_SIZE - 1)) {
    LOG_error(0, "HTTP Digest Authorization field is too long [%s]\n", LOG_excerpt(value).c_str());
    // An empty value replaces the old one, so that a Digest answer made for an earlier request is
    // not sent again.
    SRVR_setAuthorization(proxy, "", state.challengeHost[proxy].c_str());
    return 0;
  }
  SRVR_setAuthorization(proxy, value.c_str(), state.challengeHost[proxy].c_str());
  return 1;
}

void SRVR_clearAuthorization() {
  // During a login the value just made is still needed for the repeated request. The proxy value
  // is not touched in either case.
  if ((cfg.optionBits & server_flags::LoginInProgress) != 0) return;
  OS_clearAuthorization(0);
  state.boundHost[0].clear();
  CFG_clearOptionBits(server_flags::DigestActive);
}

void SRVR_setAuthorization(int proxy, const char* value, const char* host) {
  int i = proxy != 0 ? 1 : 0;
  OS_setAuthorization(i, value != nullptr ? value : "");
  state.boundHost[i] = normalHost(host != nullptr ? host : "");
  // A second copy besides the one in the OS store. SRVR_authorizationFor compares the two, so a
  // text put into the store by another way loses its host and is not sent.
  state.boundValue[i] = value != nullptr ? value : "";
}

std::string SRVR_authorizationFor(int proxy, const char* host) {
  int i = proxy != 0 ? 1 : 0;
  char value[OS_AUTH_TEXT_SIZE];
  if (OS_copyAuthorization(i, value, sizeof value) == 0) return std::string();
  // Every value is made for one host (the one that asked, or the one the stored
  // pair belongs to); a value without a host goes nowhere.
  const std::string& owner = state.boundHost[i];
  if (owner.empty() || state.boundValue[i] != value || owner != normalHost(host != nullptr ? host : ""))
    return std::string();
  return value;
}

const char* SRVR_challengeHost(int proxy) { return state.challengeHost[proxy != 0 ? 1 : 0].c_str(); }

uint32_t SRVR_nonceCount() { return state.nonceCount; }

void SRVR_resetAuth() {
  // Destroys every jar entry, so CookieEntry pointers handed out before must not be used
  // afterwards. The jar is seeded again at its next use.
  state = AuthState{};
  OS_clearAuthorization(0);
  OS_clearAuthorization(1);
}

std::string SRVR_hostKey(std::string_view urlOrHost) { return normalHost(urlOrHost); }
