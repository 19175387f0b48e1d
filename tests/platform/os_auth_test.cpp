// Basic authorization texts for a server and a proxy.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/config_record.h"
#include "platform/os_auth.h"
#include "support/test_support.h"

namespace {

// Reads back the stored text for one target: 0 is the server, 1 the proxy. The buffer must come
// back zero-terminated, also when there is no text.
std::string authorization(int32_t proxy) {
  char text[OS_AUTH_TEXT_SIZE];
  OS_copyAuthorization(proxy, text, sizeof text);
  return text;
}

class BasicAuthTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    // Both texts start empty; the check that a proxy call leaves the server text untouched relies
    // on it.
    OS_clearAuthorization(0);
    OS_clearAuthorization(1);
  }
};

// The text is "Basic " plus the Base64 form of "user:password". With both parts empty the colon
// alone is encoded, giving "Og==".
TEST_F(BasicAuthTest, TextsForServerAndProxy) {
  struct Case {
    std::u16string user, password;
    const char* expected;
  } const cases[] = {
      {u"Aladdin", u"open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
      {u"admin", u"", "Basic YWRtaW46"},            // an empty password still gives "user:"
      {u"", u"", "Basic Og=="},
      {u"M\u00FCller", u"x", "Basic TfxsbGVyOng="},  // the ANSI code page: u-umlaut is one byte 0xFC
  };
  for (const Case& c : cases) {
    for (int32_t proxy : {0, 1}) {
      OS_setBasicAuth(c.user, c.password, proxy);
      EXPECT_EQ(authorization(proxy), c.expected) << "proxy " << proxy;
    }
  }
}

TEST_F(BasicAuthTest, EachTargetRaisesItsOwnPendingMark) {
  OS_setBasicAuth(u"proxyuser", u"pw", 1);
  EXPECT_NE(cfg.optionBits & option_bits::ProxyCredentialsPending, 0u);
  EXPECT_EQ(cfg.optionBits & option_bits::ServerCredentialsPending, 0u)
      << "proxy credentials must not be marked for the server";
  EXPECT_EQ(authorization(0), "") << "the server text stays untouched";

  OS_setBasicAuth(u"user", u"pw", 0);
  EXPECT_NE(cfg.optionBits & option_bits::ServerCredentialsPending, 0u);
  // The proxy mark was raised by the first call, so this shows that setting one target also takes
  // back the other's mark.
  EXPECT_EQ(cfg.optionBits & option_bits::ProxyCredentialsPending, 0u);
}

TEST_F(BasicAuthTest, CredentialsAreKeptInTheTargetsSettings) {
  OS_setBasicAuth(u"operator", u"s3cret", 0);
  OS_setBasicAuth(u"gate", u"keeper", 1);
  EXPECT_STREQ(cfg.http_user, "operator");
  EXPECT_STREQ(cfg.http_pass, "s3cret");
  EXPECT_STREQ(cfg.proxy_user, "gate");
  EXPECT_STREQ(cfg.proxy_pass, "keeper");
  // A name of 60 characters is cut to 39 in the settings rather than refused.
  OS_setBasicAuth(std::u16string(60, u'u'), u"p", 0);
  EXPECT_EQ(std::strlen(cfg.http_user), 39u) << "cut to the field";
}

TEST_F(BasicAuthTest, TooLongForTheTextLeavesItEmptyButStoresTheCredentials) {
  OS_setBasicAuth(u"old", u"pw", 0);
  // 6 + 4 * ceil((n + 2) / 3) must stay below 1024: n = 760 gives 1022, n = 761 gives 1026.
  std::u16string fits(760, u'a'), tooLong(761, u'a');
  OS_setBasicAuth(fits, u"", 0);
  EXPECT_EQ(authorization(0).size(), 1022u);
  // Removes the mark raised by the call that fitted, so the check below sees only what the
  // overlong call does.
  cfg.optionBits = 0;
  OS_setBasicAuth(tooLong, u"", 0);
  // The previous call left a text of 1022 characters, so an empty result means the old text is
  // dropped, not kept.
  EXPECT_EQ(authorization(0), "");
  EXPECT_EQ(cfg.optionBits & option_bits::ServerCredentialsPending, 0u) << "nothing to send";
  EXPECT_EQ(std::string(cfg.http_user), std::string(39, 'a'));
}

}  // namespace
