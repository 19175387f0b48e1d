// Cookie jar, Set-Cookie parsing and the Basic and Digest Authorization values.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config_record.h"
#include "data/co_store.h"
#include "net/net_hooks.h"
#include "net/net_test_support.h"
#include "net/srvr_auth.h"
#include "platform/os_auth.h"

namespace {

// The cookie jar, the stored Authorization values, the LV_AUTH variables and the option bits are
// shared by the whole process. They are cleared before each test, and all but the option bits
// again here after it, so no login or challenge leaks into the next one.
class SrvrAuthTest : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    CO_resetStore();
    SRVR_resetAuth();
    CFG_clearOptionBits(~0u);
  }
  void TearDown() override {
    SRVR_resetAuth();
    CO_resetStore();
    NetTest::TearDown();
  }
  // Asks for the Cookie text as a request to that host would send it. It also moves the request
  // target, so cookies parsed afterwards belong to this host until the target is set again.
  static std::string cookieFor(const char* host, bool https) {
    SRVR_setRequestTarget(host, https);
    return SRVR_cookieHeaderText();
  }
  static std::string var(const char* name) {
    const char* v = CO_getValue(name);
    return v != nullptr ? v : "<none>";
  }
};

TEST_F(SrvrAuthTest, SetCookieLinesAreReadAsPairsAndAttributes) {
  struct Case {
    const char* head;
    // Pairs read, not cookies left in the jar: g=7 followed by g=deleted with Max-Age=0 counts 2
    // and leaves nothing. In "c=3; d=4; Expires=...; e=5" the pair after Expires is not taken, so
    // the count is 2.
    int taken;
    // Empty when nothing may be sent. Max-Age outranks Expires: g=7 with Max-Age=60 and an Expires
    // in 1970 is kept. The word secure inside a cookie's name does not make it an https-only
    // cookie.
    const char* overHttp;   // Cookie text sent to the same host over http
    const char* overHttps;  // ... and over https
  } cases[] = {
      {"Set-Cookie: a=1; Path=/; HttpOnly\r\n", 1, "a=1;", "a=1;"},
      // Secure is an attribute: the cookie is kept and goes only over https.
      {"Set-Cookie: b=2; Secure\r\n", 1, "", "b=2;"},
      {"set-cookie: siemens_web_secure=7; path=/\r\n", 1, "siemens_web_secure=7;", "siemens_web_secure=7;"},
      {"Set-Cookie: c=3; d=4; Expires=Wed, 21 Oct 2099 07:28:00 GMT; e=5\r\n", 2, "c=3; d=4;", "c=3; d=4;"},
      {"Set-Cookie: HttpOnly; f=6\r\n", 1, "f=6;", "f=6;"},
      // A cookie set with an end that has come is dropped, not kept with its placeholder.
      {"Set-Cookie: g=7\r\nSet-Cookie: g=deleted; Max-Age=0; Path=/\r\n", 2, "", ""},
      {"Set-Cookie: g=7\r\nSet-Cookie: g=; expires=Thu, 01-Jan-70 00:00:01 GMT\r\n", 2, "", ""},
      {"Set-Cookie: g=7; Max-Age=60; Expires=Thu, 01 Jan 1970 00:00:00 GMT\r\n", 1, "g=7;", "g=7;"},
      {"X-Other: 1\r\n", 0, "", ""},
      // Only a line of its own: not a longer name, not another field's value.
      {"X-Set-Cookie: g=7\r\nX-Info: set-cookie: h=8\r\n", 0, "", ""},
  };
  for (const Case& c : cases) {
    SRVR_resetAuth();
    // Cleared along with the jar, so that no row sees a cookie of the row before it.
    cfg.currentCookie[0] = '\0';
    // The target at the time of parsing decides which host owns the cookies, so it is set before
    // the parse. The previous row's last check left it on https.
    SRVR_setRequestTarget("plc:8080", false);
    std::string head = std::string("HTTP/1.1 200 OK\r\n") + c.head + "\r\n";
    EXPECT_EQ(SRVR_parseSetCookie(head.c_str()), c.taken) << c.head;
    EXPECT_EQ(cookieFor("plc:8080", false), c.overHttp) << c.head;
    EXPECT_EQ(cookieFor("plc:8080", true), c.overHttps) << c.head;
  }
}

TEST_F(SrvrAuthTest, CookiesGoOnlyToTheHostThatSetThemWhileSeededOnesGoEverywhere) {
  // Seeded cookies have no owning host. They lead the text for every target, and the closing
  // semicolon is added although the setting has none.
  std::strcpy(cfg.cookie, "lang=de; site=1");
  SRVR_setRequestTarget("plc-a", false);
  SRVR_parseSetCookie("HTTP/1.1 200 OK\r\nSet-Cookie: CvnSessionId=s3cr3t\r\n\r\n");
  EXPECT_EQ(cookieFor("plc-a", false), "lang=de; site=1; CvnSessionId=s3cr3t;");
  EXPECT_EQ(cookieFor("plc-b", false), "lang=de; site=1;");
  // Port 80 is the default for http, so "plc-a:80" and "plc-a" are one host.
  EXPECT_EQ(cookieFor("plc-a:80", false), "lang=de; site=1; CvnSessionId=s3cr3t;");
  EXPECT_STREQ(SRVR_sessionCookie(), "s3cr3t");
}

TEST_F(SrvrAuthTest, TheLaterValueWinsAndEveryChangeIsLoggedMasked) {
  SRVR_setRequestTarget("plc", false);
  // The lines come without a status line or closing empty line, and the parser takes them all the
  // same. The second session id replaces the first in place, so the text holds that name once.
  SRVR_parseSetCookie("Set-Cookie: CvnSessionId=first-id\r\nSet-Cookie: CvnSessionId=second-id\r\n"
                      "Set-Cookie: password=hunter2\r\n");
  EXPECT_EQ(cookieFor("plc", false), "CvnSessionId=second-id; password=hunter2;");
  std::string log = logText();
  // Neither the replaced value nor the current one may reach the log. For a cookie other than the
  // session id even the name stays out.
  EXPECT_EQ(log.find("first-id"), std::string::npos);
  EXPECT_EQ(log.find("second-id"), std::string::npos);
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  EXPECT_EQ(log.find("password"), std::string::npos);
  // Both changes of the session id are logged (the second, the same masked line, in
  // its counted form), the password cookie not at all.
  EXPECT_EQ(timesLogged("Set-Cookie:"), 2u) << log;
}

// A pair that does not fit whole is left out rather than cut, since a shortened value would be a
// wrong cookie.
TEST_F(SrvrAuthTest, TheCookieTextKeepsOnlyTheLeadingPairsThatFit) {
  std::string value(60, 'v');
  for (int i = 0; i < 6; ++i) SRVR_setCookie(("n" + std::to_string(i)).c_str(), value.c_str());
  std::string text = cookieFor("plc", false);
  // Each pair takes 2 + 1 + 60 + 2 characters: three fit below 256, the fourth does not.
  EXPECT_EQ(text.size(), 3u * 65u - 1u);
  // The pairs go out in the order they were set. Three take 195 characters, 194 without the last
  // blank; a fourth would bring the text to 259.
  EXPECT_EQ(text.substr(0, 4), "n0=v");
  EXPECT_EQ(text.back(), ';');
  EXPECT_EQ(text.find("n3="), std::string::npos);
}

TEST_F(SrvrAuthTest, BasicValueEncodesUserColonPassword) {
  // With the colon these are 764 bytes, which Base64 turns into 1020 characters, 1026 with "Basic
  // " in front. The row expects an empty value, not a truncated one.
  const std::string longUser(763, 'u');
  struct Case {
    const char* user;
    const char* pass;
    const char* charset;
    const char* value;
  } cases[] = {
      {"admin", "", "", "Basic YWRtaW46"},
      {"Aladdin", "open sesame", "", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      // "ü" as Latin-1 is one byte.
      {"\xc3\xbc", "x", "iso-8859-1", "Basic /Dp4"},
      {longUser.c_str(), "", "", ""},
  };
  for (const Case& c : cases) {
    // The charset variable decides which bytes are encoded: as Latin-1 the user "ü" gives FC 3A 78
    // for "ü:x", hence "/Dp4". It is written for each row, so the Latin-1 setting does not carry
    // over.
    CO_setValue("LV_AUTH.charset", c.charset);
    char out[SRVR_AUTH_VALUE_SIZE];
    SRVR_basicAuthHeader(c.user, c.pass, out);
    EXPECT_STREQ(out, c.value) << c.user;
  }
}

TEST_F(SrvrAuthTest, ChallengesArePublishedAndParsed) {
  struct Case {
    const char* line;
    // 1 when the challenge can be answered. Digest needs a nonce, plain auth among any qop
    // offered, and no SHA-256; rows that miss one of these give 0 but still publish scheme and
    // realm.
    int result;
    const char* scheme;
    const char* realm;
    bool digest;
  } cases[] = {
      {"WWW-Authenticate: Digest realm=\"plc\", qop=\"auth\", nonce=\"abc\", opaque=\"xyz\"", 1, "Digest", "plc", true},
      {"WWW-Authenticate: Basic realm=\"cabinet 4\"", 1, "Basic", "cabinet 4", false},
      {"WWW-Authenticate: Negotiate", 0, "Negotiate", "", false},
      {"WWW-Authenticate: Digest realm=\"plc\", qop=\"auth-int\", nonce=\"abc\"", 0, "Digest", "plc", false},
      {"WWW-Authenticate: Digest realm=\"plc\", algorithm=SHA-256, nonce=\"abc\"", 0, "Digest", "plc", false},
      {"WWW-Authenticate: Digest realm=\"plc\"", 0, "Digest", "plc", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SRVR_onAuthRequired("10.0.0.5", c.line, 0), c.result) << c.line;
    EXPECT_EQ(var("LV_AUTH.scheme"), c.scheme) << c.line;
    // Each challenge replaces the last one's values: the Negotiate row, coming after "cabinet 4",
    // must read an empty realm.
    EXPECT_EQ(var("LV_AUTH.realm"), c.realm) << c.line;
    EXPECT_EQ(var("LV_AUTH.hostname"), "10.0.0.5");
    EXPECT_EQ(var("LV_AUTH.isProxy"), "0");
    // The bit has to go off again as well as on, since the first row sets it and the Basic row
    // after it expects it clear.
    EXPECT_EQ((cfg.optionBits & server_flags::DigestActive) != 0, c.digest) << c.line;
  }
  // Sent again because the later rows have overwritten the variables.
  SRVR_onAuthRequired("10.0.0.5", cases[0].line, 0);
  EXPECT_EQ(var("LV_AUTH.opaque"), "xyz");
  EXPECT_EQ(var("LV_AUTH.nonce"), "abc");
  EXPECT_EQ(var("LV_AUTH.qop"), "auth");
  EXPECT_EQ(SRVR_onAuthRequired("10.0.0.5", "garbage", 0), 0);
  EXPECT_NE(logText().find("LV: Invalid HTTP Authenticate field [garbage]"), std::string::npos);
}

// A challenge is a line of its own: the authenticate name inside a longer one or in
// another field's value is none.
TEST_F(SrvrAuthTest, OnlyAuthenticateLinesOfTheirOwnAreChallenges) {
  HttpReplyInfo info{};
  const char* head =
      "HTTP/1.1 401 Unauthorized\r\nX-WWW-Authenticate: Digest realm=\"x\", nonce=\"1\"\r\n"
      "X-Info: www-authenticate: Digest realm=\"y\"\r\nWWW-Authenticate: Basic realm=\"plc\"\r\n\r\n";
  // The result counts the challenges found. Only the last of the three lines that contain the
  // authenticate name is one.
  EXPECT_EQ(SRVR_parseAuthenticateHeaders(&info, head, 0), 1);
  EXPECT_EQ(info.digestChallenge, nullptr);
  ASSERT_NE(info.basicChallenge, nullptr);
  // Handed over as a terminated string of one line, with the field name in front and the line end
  // removed.
  EXPECT_STREQ(info.basicChallenge, "WWW-Authenticate: Basic realm=\"plc\"");
  // The scheme is the value's first word: a realm naming the other scheme is no such challenge.
  info = HttpReplyInfo{};
  const char* both =
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"Basic area\", nonce=\"1\"\r\n"
      "WWW-Authenticate: Basic realm=\"digest\"\r\n\r\n";
  // Both schemes are found, each in its own field, though each realm contains the other's name.
  EXPECT_EQ(SRVR_parseAuthenticateHeaders(&info, both, 0), 2);
  ASSERT_NE(info.digestChallenge, nullptr);
  EXPECT_STREQ(info.digestChallenge, "WWW-Authenticate: Digest realm=\"Basic area\", nonce=\"1\"");
  ASSERT_NE(info.basicChallenge, nullptr);
  EXPECT_STREQ(info.basicChallenge, "WWW-Authenticate: Basic realm=\"digest\"");
}

// RFC 2617, section 3.5.
TEST_F(SrvrAuthTest, DigestAnswerMatchesTheRfcExampleAndCountsNonces) {
  // The response hash covers the client nonce, so it must be the RFC's fixed value for the result
  // to be comparable.
  NET_hooks().makeCnonce = [](char* out) { std::strcpy(out, "0a4f113b"); };
  ASSERT_EQ(SRVR_onAuthRequired("127.0.0.1:8080",
                                "WWW-Authenticate: Digest realm=\"testrealm@host.com\", qop=\"auth,auth-int\", "
                                "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
                                "opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"",
                                0),
            1);
  CO_setValue("LV_AUTH.user", "Mufasa");
  CO_setValue("LV_AUTH.pass", "Circle Of Life");
  // Method 1 is GET; the method is part of the hash, and the RFC's response is computed for GET.
  // Of the offered "auth,auth-int" the answer takes auth.
  ASSERT_EQ(SRVR_digestAuthHeader(1, "/dir/index.html"), 1);
  std::string value = SRVR_authorizationFor(0, "127.0.0.1:8080");
  EXPECT_EQ(value,
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", "
            "uri=\"/dir/index.html\", qop=auth, nc=00000001, cnonce=\"0a4f113b\", "
            "response=\"6629fae49393a05397450978507c4ef1\", opaque=\"5ccc069c403ebaf9f0171e9517f40e41\"");
  // A second answer to the same nonce must raise the count, as a server may reject a repeated one
  // as a replay.
  ASSERT_EQ(SRVR_digestAuthHeader(1, "/dir/index.html"), 1);
  EXPECT_NE(SRVR_authorizationFor(0, "127.0.0.1:8080").find("nc=00000002"), std::string::npos);
  // The value belongs to the host that asked.
  EXPECT_EQ(SRVR_authorizationFor(0, "127.0.0.1:8081"), "");
  // The first argument picks the kind: 1 asks for the proxy value, and only the server's was
  // built.
  EXPECT_EQ(SRVR_authorizationFor(1, "127.0.0.1:8080"), "");
}

TEST_F(SrvrAuthTest, DigestAnswerToAProxyGoesIntoProxyAuthorization) {
  NET_hooks().makeCnonce = [](char* out) { std::strcpy(out, "00000000"); };
  // This challenge offers no qop, the older form of Digest, and must be accepted too. The last
  // argument marks it as the proxy's.
  ASSERT_EQ(SRVR_onAuthRequired("proxy:3128", "Proxy-Authenticate: Digest realm=\"p\", nonce=\"n\"", 1), 1);
  CO_setValue("LV_AUTH.user", "u");
  CO_setValue("LV_AUTH.pass", "p");
  ASSERT_EQ(SRVR_digestAuthHeader(1, "/x"), 1);
  EXPECT_EQ(SRVR_authorizationFor(0, "proxy:3128"), "");
  // Only the beginning is compared: rfind with position 0 matches nowhere else.
  EXPECT_EQ(SRVR_authorizationFor(1, "proxy:3128").rfind("Digest username=\"u\"", 0), 0u);
}

TEST_F(SrvrAuthTest, ATypedLoginGoesToTheHostThatAskedNotToAnEarlierOne) {
  char value[SRVR_AUTH_VALUE_SIZE];
  SRVR_basicAuthHeader("stored", "pw", value);
  SRVR_setAuthorization(0, value, "plc-a");
  EXPECT_EQ(SRVR_authorizationFor(0, "plc-a"), value);
  EXPECT_EQ(SRVR_authorizationFor(0, "plc-b"), "");
  SRVR_onAuthRequired("plc-b", "WWW-Authenticate: Basic realm=\"b\"", 0);
  // The login page answers the challenge for the host that asked.
  SRVR_basicAuthHeader("typed", "pw2", value);
  // The host comes from the challenge recorded just above, not from the request target. The new
  // value replaces the one held for plc-a, which therefore gets nothing any more.
  SRVR_setAuthorization(0, value, SRVR_challengeHost(0));
  EXPECT_EQ(SRVR_authorizationFor(0, "plc-a"), "");
  EXPECT_EQ(SRVR_authorizationFor(0, "plc-b"), "Basic dHlwZWQ6cHcy");
  // A value made for no host in particular goes nowhere, not even to the start page's.
  std::strcpy(cfg.start_page, "http://plc-a/index.htm");
  // This call names no host. Its value must match none, not even the empty name, and the typed
  // value for plc-b must be gone as well.
  OS_setBasicAuth(u"loose", u"pw3", 0, false);
  for (const char* host : {"plc-a", "plc-b", ""}) EXPECT_EQ(SRVR_authorizationFor(0, host), "") << host;
}

// Unknown method numbers (0 and 7), an empty user and an empty URI must each stop the build, as
// the hash would lack a part.
TEST_F(SrvrAuthTest, DigestIsNotBuiltWithoutItsParts) {
  struct Case {
    int method;
    const char* user;
    const char* uri;
  } cases[] = {{0, "u", "/x"}, {7, "u", "/x"}, {1, "", "/x"}, {1, "u", ""}};
  for (const Case& c : cases) {
    // Each row starts from a fresh, answerable challenge, so the refusal can only come from the
    // row's own values.
    SRVR_onAuthRequired("h", "WWW-Authenticate: Digest realm=\"r\", nonce=\"n\"", 0);
    CO_setValue("LV_AUTH.user", c.user);
    CO_setValue("LV_AUTH.pass", "p");
    EXPECT_EQ(SRVR_digestAuthHeader(c.method, c.uri), 0) << c.method << c.user << c.uri;
  }
  // A refused build does not use up a count: the first real answer still goes out as 00000001.
  EXPECT_EQ(SRVR_nonceCount(), 1u);
}

TEST_F(SrvrAuthTest, CnonceComesFromTheRandomSourceAsHex) {
  char a[64] = "", b[64] = "";
  SRVR_makeCnonce(a);
  SRVR_makeCnonce(b);
  // Sixteen upper-case hex digits, that is 8 random bytes. Two equal results in a row are
  // practically impossible unless the source is stuck.
  EXPECT_EQ(std::strlen(a), 16u);
  EXPECT_EQ(std::strspn(a, "0123456789ABCDEF"), 16u);
  EXPECT_STRNE(a, b);
}

}  // namespace
