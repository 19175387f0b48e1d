/*
 * Decides whether a web request may change state by checking its HTTP Digest login against a
 * credential file. WEB_accessOf copies what is needed from the request header, WEB_isAllowed has
 * judge compare the login with the file and remembers the verdict, and WEB_refuse turns a failed
 * verdict into a 403 or a 401 challenge with a new nonce. Making and checking nonces share a
 * secret, a sequence number and a table of used counts, all behind one mutex. WEB_accessOf has to
 * run while the header still stands in the input buffer.
 */
#include "remote/web_access.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/digest.h"
#include "core/log.h"
#include "core/os_files.h"
#include "platform/os_auth.h"
#include "platform/os_listen.h"
#include "platform/os_private_file.h"
#include "remote/web_reply.h"
#include "remote/web_vars.h"

namespace {

// Challenge: the request carried no login; WrongLogin: it carried one that failed
// (an unknown user, a wrong password, a made-up or replayed nonce).
enum Verdict { Unknown = 0, Allowed, NoCredentials, Challenge, WrongLogin, StaleNonce };

// Must not be smaller than a SHA-256 digest (32 bytes): ensureSecret may let SHA256_digest write
// straight into the secret.
constexpr size_t kSecretSize = 32;
constexpr size_t kCredentialsMax = 1 << 20;

// The tick a nonce was made at and the highest count taken from it so far.
struct NonceUse {
  int64_t issued;
  uint32_t count;
};

// Whoever uses the fields below holds the mutex; ensureSecret and nonceCode rely on their caller
// for that.
struct AccessState {
  std::mutex mutex;
  bool haveSecret = false;
  uint8_t secret[kSecretSize] = {};
  uint32_t sequence = 0;
  // Holds nonces that passed at least once; one that was handed out but never used takes no room
  // here.
  std::map<std::string, NonceUse> used;
  // Nonces made up to this tick and no longer remembered count as stale.
  int64_t forgottenUpTo = -1;
};
AccessState& state() {
  static AccessState s;
  return s;
}

// Makes the secret on first need, so WEB_resetAccess has just to clear the flag to get a new one.
void ensureSecret(AccessState& s) {
  if (s.haveSecret) return;
  if (!OS_randomBytes(s.secret, sizeof s.secret)) {
    // Still unique per run: nonces of an earlier run must not pass.
    LOG_error(0, "WEB: No random source for the login nonces\n");
    int64_t t[2] = {CLK_wallMs(), CLK_tickMs()};
    SHA256_digest(t, sizeof t, s.secret);
  }
  s.haveSecret = true;
}

std::string hex(const uint8_t* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string md5Hex(const std::string& text) {
  Md5Context ctx{};
  MD5_append(&ctx, text.data(), text.size());
  uint8_t digest[16];
  MD5_finish(&ctx, digest);
  return hex(digest, sizeof digest);
}

// Hashes secret, tick and sequence into the code that ends a nonce. Checking needs no list of
// issued nonces: WEB_takeNonce computes the code again and compares.
std::string nonceCode(const AccessState& s, int64_t issued, uint32_t sequence) {
  uint8_t input[kSecretSize + 12];
  std::memcpy(input, s.secret, kSecretSize);
  // Tick and sequence go in highest byte first, 8 and 4 bytes, so the input has a fixed layout:
  // sequence 258 becomes 0, 0, 1, 2.
  for (int i = 0; i < 8; ++i) input[kSecretSize + i] = static_cast<uint8_t>(static_cast<uint64_t>(issued) >> (56 - 8 * i));
  for (int i = 0; i < 4; ++i) input[kSecretSize + 8 + i] = static_cast<uint8_t>(sequence >> (24 - 8 * i));
  uint8_t digest[32];
  SHA256_digest(input, sizeof input, digest);
  // Half of the digest is kept: 16 bytes give 32 hex digits.
  return hex(digest, 16);
}

bool isHex(std::string_view text) {
  // True for an empty text as well, so callers check the length too. The cast keeps negative char
  // values out of isxdigit, where they are undefined.
  return std::all_of(text.begin(), text.end(), [](char ch) { return std::isxdigit(static_cast<unsigned char>(ch)); });
}

bool sameText(const std::string& a, const std::string& b) {
  // Whole length always compared: the time taken tells nothing of the match.
  if (a.size() != b.size()) return false;
  // Gathers the differing bits of all positions; one mismatch anywhere leaves it nonzero.
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string lowerText(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

struct Credential {
  std::string user, realm, hash;
};

// The file's entries; empty when there is none to use (reported).
std::vector<Credential> loadCredentials() {
  std::vector<Credential> out;
  const std::string path = WEB_credentialsPath();
  if (path.empty()) return out;
  std::string text;
  switch (OS_readPrivateFile(path.c_str(), &text, kCredentialsMax)) {
    case OsPrivateFile::Missing:
      return out;
    case OsPrivateFile::Refused:
      LOG_error(0, "WEB: %s is not used: not a regular file of this user, or too large\n", path.c_str());
      return out;
    case OsPrivateFile::Tightened:
      // The file is still used for this request; only Missing and Refused end without entries
      // here.
      LOG_print(1, "WEB: %s could be read by others: its mode is now 0600\n", path.c_str());
      break;
    case OsPrivateFile::Read:
      break;
  }
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // The last line counts even without a line feed at its end.
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t first = line.find(':');
    size_t last = line.rfind(':');
    // Skips lines without a colon, with an empty user or with a single colon.
    if (first == std::string::npos || first == 0 || last == first) continue;
    // The user ends at the first colon and the hash starts after the last, so a realm may hold
    // colons itself: "ann:Hall:2:<hash>" gives the realm "Hall:2". The hash is lowered because it
    // goes into another MD5 as text, where case matters.
    Credential c{line.substr(0, first), line.substr(first + 1, last - first - 1), lowerText(line.substr(last + 1))};
    if (c.hash.size() != 32 || !isHex(c.hash)) continue;
    out.push_back(std::move(c));
  }
  if (out.empty()) LOG_error(0, "WEB: %s holds no user:realm:hash line\n", path.c_str());
  return out;
}

// The name goes into the hash that judge computes, so it must be spelled as the client spelled it
// in its own.
const char* methodName(uint8_t method) {
  switch (method) {
    case web_method::Post:
      return "POST";
    case web_method::Head:
      return "HEAD";
    default:
      return "GET";
  }
}

Verdict judge(const WebAccess& a, std::string* realm) {
  // The file is read again for each request judged, so a changed user list takes effect without a
  // restart.
  std::vector<Credential> users = loadCredentials();
  if (users.empty()) return NoCredentials;
  *realm = users.front().realm;
  DigestFields f;
  // The realm is already set at this point, since WEB_refuse needs it for the challenge and
  // answers 403 when it is empty.
  if (a.authorization.empty()) return Challenge;
  if (!WEB_parseDigestAuthorization(a.authorization, &f)) return WrongLogin;
  // The response hash covers the uri field, not the request line, so the two must be equal;
  // otherwise a login made for one target would pass for another. A missing algorithm means MD5.
  if (f.realm != *realm || f.uri != a.uri || f.qop != "auth" || f.cnonce.empty() || f.nc.size() != 8 ||
      !isHex(f.nc) || (!f.algorithm.empty() && strcasecmp(f.algorithm.c_str(), "MD5") != 0))
    return WrongLogin;
  const Credential* user = nullptr;
  // Users of other realms in the file are passed over, and the first matching line wins.
  for (const Credential& c : users)
    if (c.realm == *realm && c.user == f.username) {
      user = &c;
      break;
    }
  if (user == nullptr) return WrongLogin;
  const std::string ha2 = md5Hex(std::string(methodName(a.method)) + ":" + f.uri);
  // The file's hash is already MD5(user:realm:password), the first part of the Digest formula, so
  // the password itself is never needed.
  const std::string expected = md5Hex(user->hash + ":" + f.nonce + ":" + f.nc + ":" + f.cnonce + ":" + f.qop + ":" + ha2);
  if (!sameText(expected, lowerText(f.response))) return WrongLogin;
  // Comes after the response check, so that a request with a wrong password cannot use up a count
  // of someone else's nonce.
  switch (WEB_takeNonce(f.nonce, f.nc)) {
    case WebNonce::Fresh:
      return Allowed;
    case WebNonce::Stale:
      return StaleNonce;
    default:
      return WrongLogin;
  }
}

std::string clientText(const WebConnection& c) {
  // The IPv4 address has its first octet in the top byte: 0x7F000001 prints as 127.0.0.1. Zero
  // means there is none, and the socket is asked instead.
  if (c.peerAddress != 0) {
    uint32_t a = c.peerAddress;
    char text[20];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24, (a >> 16) & 0xFF, (a >> 8) & 0xFF, a & 0xFF);
    return text;
  }
  OsSockAddr peer{};
  if (c.socket >= 0 && OS_socketPeerAddress(c.socket, &peer)) return OS_formatAddress(peer.family, peer.address);
  return "an IPv6 client";
}

// Escapes quotes and backslashes, the reverse of what WEB_parseDigestAuthorization undoes, so a
// realm comes back equal to the one sent.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    if (ch == '"' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "\"";
}

// Writes the whole 401 reply with an empty body. stale=true tells the client that just the nonce
// was too old, so it can retry with the same password without asking its user.
void sendChallenge(WebConnection& c, const std::string& realm, bool stale) {
  WEB_putString(c, WEB_statusText(401));
  WEB_putString(c, "\r\n");
  WEB_writeCommonHeaders(c);
  std::string line = "WWW-Authenticate: Digest realm=" + quoted(realm) + ", qop=\"auth\", algorithm=MD5, nonce=\"" +
                     WEB_makeNonce() + "\"" + (stale ? ", stale=true" : "") + "\r\n";
  WEB_putString(c, line.c_str());
  WEB_putString(c, "Content-Length: 0\r\n\r\n");
}

}  // namespace

std::string WEB_credentialsPath() {
  std::string folder = OS_getConfigFolder();
  // An empty path makes loadCredentials return no users, which ends in a 403 for clients that are
  // not local.
  if (folder.empty()) return folder;
  if (folder.back() != '/') folder += '/';
  return folder + WEB_CREDENTIALS_FILE;
}

// The texts are copied, not viewed, because receiving the body reuses the input buffer.
WebAccess WEB_accessOf(const WebConnection& c) {
  WebAccess a;
  a.local = WEB_isLocalPeer(c);
  a.method = c.method;
  const char* text = c.input;
  // Stays within the header when its length is known, and never passes the bytes received: header
  // 300 of 512 received gives 300, header 0 gives 512.
  const int length = std::min(c.headerLength > 0 ? c.headerLength : c.inputFill, c.inputFill);
  const char* end = text + length;
  const char* lineEnd = static_cast<const char*>(std::memchr(text, '\n', static_cast<size_t>(length)));
  if (lineEnd == nullptr) lineEnd = end;
  std::string_view first(text, static_cast<size_t>(lineEnd - text));
  size_t blank = first.find(' ');
  if (blank != std::string_view::npos) {
    std::string_view rest = first.substr(blank + 1);
    // Takes what stands between the first two blanks: "POST /a.htm HTTP/1.1" gives "/a.htm".
    // Without a second blank the rest of the line is taken.
    a.uri = std::string(rest.substr(0, rest.find_first_of(" \r")));
  }
  // The head's own reading of its fields found it.
  if (c.authorizationAt >= 0 && c.authorizationAt + c.authorizationLength <= length)
    a.authorization = std::string(text + c.authorizationAt, static_cast<size_t>(c.authorizationLength));
  return a;
}

bool WEB_isAllowed(WebAccess& a) {
  if (a.local) return true;
  // Judging twice would fail a good login: the first pass takes the nonce count, and the second
  // would find it replayed. Hence the kept verdict.
  if (a.verdict == Unknown) a.verdict = judge(a, &a.realm);
  return a.verdict == Allowed;
}

void WEB_refuse(WebConnection& c, WebAccess& a) {
  c.writesAllowed = false;
  if (a.verdict == NoCredentials || a.realm.empty()) {
    LOG_refusal(LogRefusal::RefusedWrite, "WEB: %s may not change anything (403): %s\n", clientText(c).c_str(),
                WEB_loggedRequest(a.uri).c_str());
    c.status = 403;
    return;
  }
  // A request without credentials, or with a nonce that aged, meets the challenge: the
  // protocol's first step, which every Digest client takes, not a refusal.
  if (a.verdict == WrongLogin)
    LOG_refusal(LogRefusal::FailedLogin, "WEB: %s may not change anything (401, wrong user or password): %s\n",
                clientText(c).c_str(), WEB_loggedRequest(a.uri).c_str());
  else if (cfg.httpd_debug_level > 1)
    LOG_print(1, "WEB: %s is asked to log in (401%s): %s\n", clientText(c).c_str(),
              a.verdict == StaleNonce ? ", stale nonce" : "", WEB_loggedRequest(a.uri).c_str());
  sendChallenge(c, a.realm, a.verdict == StaleNonce);
  // The 401 is already written in full, so no status is left to be answered, unlike the 403 above.
  c.status = 0;
}

bool WEB_mayChange(WebConnection& c, WebAccess& a) {
  if (WEB_isAllowed(a)) return true;
  WEB_refuse(c, a);
  return false;
}

// Each round skips blanks and commas, reads a name up to '=' and then a quoted or bare value. On
// false, out may be partly filled and is not to be used.
bool WEB_parseDigestAuthorization(std::string_view value, DigestFields* out) {
  *out = DigestFields{};
  // The length check comes first, as value[6], the blank after the scheme, is read here.
  if (value.size() < 7 || strncasecmp(value.data(), "Digest", 6) != 0 || (value[6] != ' ' && value[6] != '\t'))
    return false;
  std::string_view rest = value.substr(7);
  // Unknown names are noted too, so a repeated one fails even when its value is not kept.
  std::vector<std::string> seen;
  for (;;) {
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t' || rest.front() == ',')) rest.remove_prefix(1);
    if (rest.empty()) break;
    size_t eq = rest.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    std::string name = lowerText(std::string(rest.substr(0, eq)));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
    // Catches a parameter without a value: in "foo, realm=x" the name read is "foo, realm", and
    // its comma fails it.
    if (name.empty() || name.find_first_of(" \t,\"") != std::string::npos) return false;
    rest.remove_prefix(eq + 1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    std::string text;
    if (!rest.empty() && rest.front() == '"') {
      rest.remove_prefix(1);
      bool closed = false;
      while (!rest.empty()) {
        char ch = rest.front();
        rest.remove_prefix(1);
        if (ch == '"') {
          closed = true;
          break;
        }
        // A backslash makes the next character plain text, so an escaped quote does not end the
        // value.
        if (ch == '\\') {
          if (rest.empty()) return false;
          ch = rest.front();
          rest.remove_prefix(1);
        }
        text += ch;
      }
      if (!closed) return false;
    } else {
      size_t stop = rest.find_first_of(", \t");
      text = std::string(rest.substr(0, stop));
      rest.remove_prefix(stop == std::string_view::npos ? rest.size() : stop);
      // A bare value may not be empty, while a quoted one may; judge rejects an empty qop or
      // cnonce later.
      if (text.empty() || text.find('"') != std::string::npos) return false;
    }
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) return false;
    seen.push_back(name);
    struct Field {
      const char* name;
      std::string DigestFields::*member;
    };
    // Maps names to members; parameters not listed are read and dropped.
    static const Field fields[] = {
        {"username", &DigestFields::username}, {"realm", &DigestFields::realm},   {"nonce", &DigestFields::nonce},
        {"uri", &DigestFields::uri},           {"response", &DigestFields::response}, {"qop", &DigestFields::qop},
        {"nc", &DigestFields::nc},             {"cnonce", &DigestFields::cnonce}, {"algorithm", &DigestFields::algorithm},
    };
    for (const Field& f : fields)
      if (name == f.name) out->*f.member = std::move(text);
  }
  // Only what every login needs is demanded here; judge checks the other fields.
  return !out->username.empty() && !out->nonce.empty() && !out->response.empty();
}

std::string WEB_makeNonce() {
  AccessState& s = state();
  std::lock_guard lock(s.mutex);
  ensureSecret(s);
  const int64_t issued = CLK_tickMs();
  // Keeps two nonces made in the same tick apart.
  const uint32_t sequence = ++s.sequence;
  char head[32];
  // 16 digits of tick and 8 of sequence, followed by the 32 of the code, make the 56 WEB_takeNonce
  // expects. Tick 1000 with sequence 1 starts "00000000000003e800000001".
  std::snprintf(head, sizeof head, "%016llx%08x", static_cast<unsigned long long>(issued), sequence);
  return head + nonceCode(s, issued, sequence);
}

WebNonce WEB_takeNonce(const std::string& nonce, const std::string& count) {
  // With these lengths and digits settled, the conversions below can neither throw nor overflow.
  if (nonce.size() != 56 || !isHex(nonce) || count.size() != 8 || !isHex(count)) return WebNonce::Invalid;
  AccessState& s = state();
  std::lock_guard lock(s.mutex);
  ensureSecret(s);
  const int64_t issued = static_cast<int64_t>(std::stoull(nonce.substr(0, 16), nullptr, 16));
  const uint32_t sequence = static_cast<uint32_t>(std::stoul(nonce.substr(16, 8), nullptr, 16));
  // The tick and sequence come from the client, so they count for nothing until the code matches.
  if (!sameText(nonceCode(s, issued, sequence), lowerText(nonce.substr(24)))) return WebNonce::Invalid;
  const int64_t now = CLK_tickMs();
  if (issued > now) return WebNonce::Invalid;
  // With a lifetime of 300000, a nonce of tick 1000 passes up to tick 301000 and is stale from
  // 301001.
  if (now - issued > WEB_NONCE_LIFETIME_MS) return WebNonce::Stale;
  const uint32_t n = static_cast<uint32_t>(std::stoul(count, nullptr, 16));
  auto it = s.used.find(nonce);
  if (it == s.used.end()) {
    // An unremembered nonce this old may be one whose counts were dropped, so it cannot be told
    // from a replay; the client gets a new one instead.
    if (issued <= s.forgottenUpTo) return WebNonce::Stale;
    // Nonces past their life need no count any more.
    for (auto old = s.used.begin(); old != s.used.end();)
      old = now - old->second.issued > WEB_NONCE_LIFETIME_MS ? s.used.erase(old) : std::next(old);
    if (s.used.size() >= WEB_NONCES_KEPT) {
      auto oldest = std::min_element(s.used.begin(), s.used.end(),
                                     [](const auto& x, const auto& y) { return x.second.issued < y.second.issued; });
      // Dropping a nonce of tick 5000 also makes an unused one of tick 4800 stale, while those
      // still in the table go on working.
      s.forgottenUpTo = std::max(s.forgottenUpTo, oldest->second.issued);
      s.used.erase(oldest);
    }
    if (n == 0) return WebNonce::Replayed;
    s.used.emplace(nonce, NonceUse{issued, n});
    return WebNonce::Fresh;
  }
  // Counts must rise but may skip: after 3, a 5 passes, and a 4 arriving later is Replayed.
  if (n <= it->second.count) return WebNonce::Replayed;
  it->second.count = n;
  return WebNonce::Fresh;
}

// Nonces handed out before this no longer match the new secret and come back Invalid.
void WEB_resetAccess() {
  AccessState& s = state();
  std::lock_guard lock(s.mutex);
  s.haveSecret = false;
  s.sequence = 0;
  s.used.clear();
  s.forgottenUpTo = -1;
}
