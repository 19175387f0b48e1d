// Server texts, addresses and the escapers.
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "net/http_types.h"
#include "net/net_test_support.h"
#include "net/srvr_host.h"
#include "platform/os_auth.h"

namespace {

// Runs tables of texts through the server address parsers and the escapers and compares what comes
// out. The parsers write through pointers, so their outputs start from preset values that show
// what a call left alone. The in-place escapers have a buffer of fixed size that the grown text
// must fit, while SRVR_escapedValue returns a string without that limit. The host text, the login
// and the option bits are global state, so the tests that depend on them first set or clear them.
class HostTest : public nettest::NetTest {};

std::string hex(const uint8_t* bytes, int n) {
  std::string out;
  char two[3];
  for (int i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

TEST_F(HostTest, HostAndPortTexts) {
  struct Case {
    const char* text;
    int family;
    const char* address;  // hex of the 4 or 16 bytes
    uint16_t port;        // preset 80
  } const cases[] = {
      {"[fe80::1]:8080", 6, "fe800000000000000000000000000001", 8080},
      {"[fe80::1]", 6, "fe800000000000000000000000000001", 80},
      {"[::1]:", 6, "00000000000000000000000000000001", 0},
      {"10.0.0.5:81", 4, "0a000005", 81},
      {"10.0.0.5", 4, "0a000005", 80},
      {"localhost:81", 4, "7f000001", 81},  // both families: IPv4 wins
      {"::1", 0, nullptr, 0},  // without brackets the first colon splits
      {"[fe80::1", 0, nullptr, 80},
      {"[]:90", 0, nullptr, 90},  // the port is taken although the address failed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint8_t address[16] = {};
    uint16_t port = 80;
    EXPECT_EQ(SRVR_parseHostPort(c.text, address, &port), c.family);
    EXPECT_EQ(port, c.port);
    if (c.address != nullptr) {
      EXPECT_EQ(hex(address, c.family == 6 ? 16 : 4), c.address);
    }
  }
}

TEST_F(HostTest, NumericServerTexts) {
  struct Case {
    const char* host;
    uint32_t result;
    const char* numeric;
  } const cases[] = {
      {"10.0.0.5:80", 0x0500000Au, "10.0.0.5"},
      {"10.0.0.5:8080", 0x0500000Au, "10.0.0.5:8080"},
      {"[::1]:8080", 0, "[::1]:8080"},
      {"[::1]", 0, "[::1]"},
      {"[::1", SRVR_NO_ADDRESS, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    char numeric[SRVR_NUMERIC_HOST_SIZE] = "";
    EXPECT_EQ(SRVR_resolveHostText(numeric, c.host), c.result);
    EXPECT_STREQ(numeric, c.numeric);
  }
  EXPECT_EQ(SRVR_resolveHostText(nullptr, nullptr), SRVR_NO_ADDRESS);
}

TEST_F(HostTest, Ipv4HostAndPort) {
  struct Case {
    const char* text;
    uint32_t address;
    uint16_t port;
  } const cases[] = {
      {"127.0.0.1:8081", 0x0100007Fu, 8081},
      {"127.0.0.1:65536", 0x0100007Fu, 7},  // zero in its low 16 bits: the port stays
      {"[::1]:90", 0, 7},
      {"localhost", 0x0100007Fu, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    uint32_t address = 99;
    uint16_t port = 7;
    SRVR_parseIpv4HostPort(c.text, &address, &port);
    EXPECT_EQ(address, c.address);
    EXPECT_EQ(port, c.port);
  }
}

TEST_F(HostTest, SocketAddressTexts) {
  char buffer[60];
  OsSockAddr v4{.family = 4, .address = {192, 168, 1, 2}, .port = 502};
  EXPECT_STREQ(SRVR_formatSockAddr(v4, buffer), "192.168.1.2:502");
  OsSockAddr v6{.family = 6, .address = {0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, .port = 80};
  // The IPv6 text has no brackets, so only the last colon marks the port; SRVR_parseHostPort,
  // which splits such a text at its first colon, cannot read it back.
  EXPECT_STREQ(SRVR_formatSockAddr(v6, buffer), "fe80::1:80");
  OsSockAddr other{.family = 9, .address = {}, .port = 1};
  EXPECT_EQ(SRVR_formatSockAddr(other, buffer), nullptr);
}

TEST_F(HostTest, HostTextKeepsLoginWhileOneIsInProgress) {
  OS_setBasicAuth(u"op", u"pw", 0);
  // Has to follow OS_setBasicAuth, which raises this bit: with it set the new host text would keep
  // the login, as the last part of the test shows.
  CFG_clearOptionBits(server_flags::LoginInProgress);
  CFG_setOptionBits(server_flags::DigestActive);
  SRVR_setHostText(std::string(127, 'h').c_str());
  EXPECT_EQ(std::strlen(hostText), 127u);
  char text[OS_AUTH_TEXT_SIZE];
  EXPECT_EQ(OS_copyAuthorization(0, text, sizeof text), 0u) << "a server change forgets the login";
  EXPECT_EQ(cfg.optionBits & server_flags::DigestActive, 0u);

  SRVR_setHostText(std::string(128, 'h').c_str());
  EXPECT_STREQ(hostText, "") << "too long for the text";

  OS_setBasicAuth(u"op", u"pw", 0);  // raises the login field
  SRVR_setHostText("plc:8080");
  EXPECT_GT(OS_copyAuthorization(0, text, sizeof text), 0u);
  EXPECT_STREQ(SRVR_currentHostText(), "plc:8080");
}

// In place in a 256-byte buffer: the escaped text, or "<null>" (the text left as it was).
std::string escapedIn256(std::string text) {
  char buffer[256] = {};
  // The copy carries no NUL; the zeroed buffer ends the text, so the input must stay under 256
  // bytes. The longest here has 254.
  std::memcpy(buffer, text.data(), text.size());
  const char* out = SRVR_escapeValue(buffer, sizeof buffer);
  // A refusal must leave the input as it was, so a buffer changed halfway gets a text of its own
  // that no row expects.
  if (out == nullptr) return std::string(buffer) == text ? "<null>" : "<null, text changed>";
  return out;
}

TEST_F(HostTest, ValueAndCharacterEscapes) {
  const std::string cyrillic45 = [] {
    std::string s;
    for (int i = 0; i < 45; ++i) s += "\xD0\x96";
    return s;
  }();
  struct Case {
    std::string in, out;
  } const cases[] = {
      {"a b&c", "a+b%26c"},
      {"%20", "%2520"},  // '%' goes first, so earlier escapes are escaped again
      {"x=1/2?y#z+w\\", "x%3d1%2f2%3fy%23z%2bw%5c"},
      {"t\xC3\xA4\x01", "t%c3%a4%01"},
      {std::string(250, 'a') + "&", std::string(250, 'a') + "%26"},
      // Escaped whole where it fits, else not at all: never a character replaced or a UTF-8 one cut.
      {std::string(252, 'a') + "&", std::string(252, 'a') + "%26"},
      {std::string(253, 'a') + "&", "<null>"},
      {std::string(85, '&'), [] {
         // 85 escapes of three characters make 255, which with the NUL fill the 256 bytes; 86
         // would need 259 and are refused.
         std::string s;
         for (int i = 0; i < 85; ++i) s += "%26";
         return s;
       }()},
      {std::string(86, '&'), "<null>"},
      {cyrillic45, "<null>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(escapedIn256(c.in), c.out);
  }
  // Into a string there is no limit.
  std::string all;
  for (int i = 0; i < 45; ++i) all += "%d0%96";
  EXPECT_EQ(SRVR_escapedValue(cyrillic45), all);
  EXPECT_EQ(SRVR_escapedValue(std::string(90, '&')).size(), 270u);
}

TEST_F(HostTest, CgiArgumentEscapes) {
  struct Case {
    // Without the option a space becomes '+' and '/' stays. With it a space becomes %20 and '/'
    // becomes %2f, yet the cgi-bin row comes out the same either way. keepPlus spares '+';
    // spacesOnly spares '/' but still escapes 0x7f.
    bool option;
    int keepPlus, spacesOnly;
    const char* in;
    const char* out;
  } const cases[] = {
      {false, 0, 0, "a b/c", "a+b/c"},
      {true, 0, 0, "cgi-bin/readVal.exe?x y", "cgi-bin/readVal.exe?x+y"},
      {false, 0, 0, "cgi-bin/readVal.exe?x y", "cgi-bin/readVal.exe?x+y"},
      {true, 0, 0, "a b/c;d+e", "a%20b%2fc%3bd%2be"},
      {true, 1, 0, "a+b c", "a+b%20c"},
      {true, 0, 1, "a/b c\x7f", "a/b%20c%7f"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The bit is global, so each row sets or clears it; otherwise it would carry over from the row
    // before.
    if (c.option)
      CFG_setOptionBits(option_bits::EncodeSpecialChar);
    else
      CFG_clearOptionBits(option_bits::EncodeSpecialChar);
    char buffer[256] = {};
    std::strcpy(buffer, c.in);
    EXPECT_STREQ(SRVR_escapeCgiArgs(buffer, sizeof buffer, c.keepPlus, c.spacesOnly), c.out);
  }
}

}  // namespace
