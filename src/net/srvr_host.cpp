/*
 * Splits host texts into address and port, asks the resolver when the host is no literal, and
 * escapes text for request paths and queries. The parsers build on one another: the port is cut
 * off first, then IPv6 and IPv4 literals are tried, and only what is left costs a name lookup. The
 * escapers differ in the character set and blank rule they pass to one shared routine. Outside a
 * login, SRVR_setHostText also clears the Authorization, so one set up before that call is lost.
 */
#include "net/srvr_host.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"
#include "net/http_types.h"
#include "platform/os_auth.h"

char hostText[SRVR_HOST_TEXT_SIZE] = "";
char numericHost[SRVR_NUMERIC_HOST_SIZE] = "";

namespace {

constexpr char kHex[] = "0123456789abcdef";

// How a blank is written: left as it is, as '+', or escaped as %20.
enum class Blank { Keep, Plus, Escape };

// Every byte of `chars`, every byte outside 32..126 when asked, and blanks as told,
// in one pass: the same text as escaping each character in turn, '%' first.
std::string escapedText(std::string_view text, std::string_view chars, bool nonPrintable, Blank blank) {
  // The output is never scanned again, so a '%' written here is not escaped twice: "a b%" with '%'
  // in the set and Blank::Escape gives "a%20b%25".
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    // Unsigned, because a byte such as 0xE9 could be negative as a plain char and would then index
    // kHex out of bounds.
    auto byte = static_cast<unsigned char>(c);
    bool escape = chars.find(c) != std::string_view::npos || (nonPrintable && (byte < 32 || byte > 126)) ||
                  (c == ' ' && blank == Blank::Escape);
    // Under Keep a blank is still escaped when the set names it, so SRVR_escapeChar can turn ' '
    // into %20.
    if (c == ' ' && blank == Blank::Plus) {
      out += '+';
    } else if (escape) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    } else {
      out += c;
    }
  }
  return out;
}

// Reading stops at the first non-digit, and text without digits gives 0.
uint16_t portFrom(const char* text) { return static_cast<uint16_t>(std::strtoul(text, nullptr, 10)); }

}  // namespace

const char* SRVR_currentHostText() { return hostText[0] != '\0' ? hostText : numericHost; }

const char* SRVR_currentAddressText() { return hostText[0] == '[' ? hostText : numericHost; }

int SRVR_resolveHost(const char* name, uint8_t address[16], int family) {
  std::vector<OsSockAddr> found;
  int32_t code = OS_resolveName(name, family, found);
  if (code != 0) {
    LOG_error(code, "Failed to resolve hostname [%s]\n", name);
    return 0;
  }
  const OsSockAddr* v4 = nullptr;
  const OsSockAddr* v6 = nullptr;
  // Later entries overwrite earlier ones, so the last address of each family is kept.
  for (const OsSockAddr& a : found) (a.family == 4 ? v4 : v6) = &a;
  // IPv4 wins when the name has both kinds, whatever order they were listed in.
  if (v4 != nullptr) {
    std::memcpy(address, v4->address, 4);
    return 4;
  }
  if (v6 != nullptr) {
    std::memcpy(address, v6->address, 16);
    return 6;
  }
  LOG_error(0, "Failed to resolve hostname [%s]\n", name);
  return 0;
}

int SRVR_parseHost(const char* text, uint8_t address[16]) {
  if (text == nullptr) return 0;
  if (OS_parseIpv6(text, address)) return 6;
  if (OS_parseIpv4(text, address)) return 4;
  return SRVR_resolveHost(text, address, 0);
}

int SRVR_parseHostPort(const char* text, uint8_t address[16], uint16_t* port) {
  if (text == nullptr) return 0;
  if (text[0] == '[') {
    const char* close = std::strchr(text, ']');
    if (close == nullptr) return 0;
    // For "[::1]:8080" the bracket closes at index 4, so 3 characters are the address and the port
    // is read from index 6.
    size_t length = static_cast<size_t>(close - text - 1);
    int result = 0;
    if (length >= 1 && length <= 48) result = SRVR_parseHost(std::string(text + 1, length).c_str(), address);
    if (close[1] == ':') *port = portFrom(close + 2);
    return result;
  }
  // Without brackets the first colon ends the host, so an IPv6 literal has to come bracketed.
  const char* colon = std::strchr(text, ':');
  if (colon == nullptr) return SRVR_parseHost(text, address);
  *port = portFrom(colon + 1);
  return SRVR_parseHost(std::string(text, static_cast<size_t>(colon - text)).c_str(), address);
}

uint32_t SRVR_resolveHostText(char* numeric, const char* host) {
  if (host == nullptr) return SRVR_NO_ADDRESS;
  LOG_print(0, "Host: %s\n", host);
  uint8_t address[16] = {};
  uint16_t port = 80;
  int family = SRVR_parseHostPort(host, address, &port);
  if (family == 0) return SRVR_NO_ADDRESS;
  std::string text = OS_formatAddress(family, address);
  if (family == 6) text = "[" + text + "]";
  if (port != 0 && port != 80) text += ":" + std::to_string(port);
  // A text that does not fit leaves `numeric` as it was. An IPv6 address of 39 characters with
  // brackets and ":65535" makes 47, which with the NUL fills the 48 bytes.
  if (numeric != nullptr && text.size() < SRVR_NUMERIC_HOST_SIZE) std::memcpy(numeric, text.c_str(), text.size() + 1);
  LOG_print(0, "IP  : %s\n", text.c_str());
  if (family == 6) return 0;
  uint32_t v4;
  std::memcpy(&v4, address, 4);
  return v4;
}

uint32_t SRVR_ipv4FromText(const char* text) {
  // Sixteen bytes, since SRVR_resolveHost may write an IPv6 address before its result is compared
  // with 4.
  uint8_t address[16];
  uint32_t v4;
  if (OS_parseIpv4(text, address) || SRVR_resolveHost(text, address, 4) == 4) {
    std::memcpy(&v4, address, 4);
    return v4;
  }
  return SRVR_NO_ADDRESS;
}

void SRVR_parseIpv4HostPort(const char* text, uint32_t* address, uint16_t* port) {
  *address = 0;
  if (text == nullptr || text[0] == '[') return;
  std::string host(text);
  if (size_t colon = host.find(':'); colon != std::string::npos) {
    uint16_t value = portFrom(host.c_str() + colon + 1);
    // Port 0 counts as none, so the caller's default stays.
    if (value != 0) *port = value;
    host.resize(colon);
  }
  uint32_t v4 = SRVR_ipv4FromText(host.c_str());
  *address = v4 == SRVR_NO_ADDRESS ? 0 : v4;
}

char* SRVR_formatSockAddr(const OsSockAddr& address, char* buffer) {
  if (address.family != 4 && address.family != 6) return nullptr;
  std::string text = OS_formatAddress(address.family, address.address);
  // At most 52 characters and ":65535" make 58, within the 60 bytes; a longer IPv6 text goes
  // without its port.
  if (address.family == 4 || text.size() < 53) text += ":" + std::to_string(address.port);
  STR_copy(buffer, text.c_str(), 60);
  return buffer;
}

void SRVR_setHostText(const char* text) {
  // A login in progress sets the host too and must keep the Authorization it is working with.
  if ((cfg.optionBits & server_flags::LoginInProgress) == 0) {
    OS_clearAuthorization(0);
    CFG_clearOptionBits(server_flags::DigestActive);
  }
  if (text != nullptr && std::strlen(text) < SRVR_HOST_TEXT_SIZE)
    std::memcpy(hostText, text, std::strlen(text) + 1);
  else
    hostText[0] = '\0';
}

std::string SRVR_escapedCgiArg(std::string_view text, int keepPlus, int spacesOnly) {
  if ((cfg.optionBits & option_bits::EncodeSpecialChar) == 0 || text.starts_with("cgi-bin/"))
    return escapedText(text, "", false, Blank::Plus);
  // `spacesOnly` overrides `keepPlus`, yet bytes outside 32..126 are escaped in either case. "a+b
  // c" becomes "a+b%20c" with `keepPlus` and "a%2Bb%20c" without.
  std::string_view chars = spacesOnly ? "" : keepPlus ? "%/\\=?&;#" : "%/\\=?&;#+";
  return escapedText(text, chars, true, Blank::Escape);
}

// A blank turns into '+', so a real '+' must be escaped to stay distinct: "a+b c" gives "a%2Bb+c".
std::string SRVR_escapedValue(std::string_view text) { return escapedText(text, "%/\\=?&+#", true, Blank::Plus); }

std::string SRVR_escapedQueryArg(std::string_view text) { return escapedText(text, "%&#=+", true, Blank::Plus); }

char* SRVR_escapeChar(char* text, size_t size, char c) {
  // When several characters are escaped by separate calls, '%' has to go first, or the signs
  // written by earlier calls are escaped again.
  return STR_assignWhole(text, escapedText(text, std::string_view(&c, 1), false, Blank::Keep), static_cast<int>(size));
}

char* SRVR_escapeNonPrintable(char* text, size_t size) {
  return STR_assignWhole(text, escapedText(text, "", true, Blank::Keep), static_cast<int>(size));
}

char* SRVR_escapeCgiArgs(char* text, size_t size, int keepPlus, int spacesOnly) {
  return STR_assignWhole(text, SRVR_escapedCgiArg(text, keepPlus, spacesOnly), static_cast<int>(size));
}

char* SRVR_escapeValue(char* text, size_t size) {
  return STR_assignWhole(text, SRVR_escapedValue(text), static_cast<int>(size));
}

std::string SRVR_urlHost(std::string_view url) {
  const size_t scheme = url.find("//");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 2);
  url = url.substr(0, url.find_first_of("/?#"));
  // Never a password in front of the host.
  if (const size_t at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  return std::string(url);
}
