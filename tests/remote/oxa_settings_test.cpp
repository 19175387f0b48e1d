// The agent's settings file: the bytes it writes, what it reads from older and
// hand-written files, and secrets that stay protected.
#include "remote/oxa_settings.h"

#include <sys/stat.h>

#include <ctime>
#include <string>

#include "oxa_fixture.h"

namespace {

// Checks saving and reading of the agent's settings through a real file. Each test starts from the
// defaults, fills the shared settings directly or reads a file it wrote itself, then looks at the
// fields in memory, the saved text or the banner. Secrets are plain in memory and protected in the
// file, so the tests compare both sides.
class SettingsFile : public oxatest::AgentTest {
 protected:
  void SetUp() override {
    AgentTest::SetUp();
    // Keys a test leaves alone take their values from here, such as tunnelSoTimeout=600000 in the
    // first test.
    OXA_defaultSettings();
  }
  // The value of `key=` in the written file.
  std::string written(const std::string& key) {
    std::string text = settingsText();
    // The leading line break ties the match to a whole key at the start of a line; a key on the
    // very first line would not be found.
    size_t at = text.find("\n" + key + "=");
    if (at == std::string::npos) return "<missing>";
    // Skips the line break and the equals sign as well as the key.
    at += key.size() + 2;
    return text.substr(at, text.find('\n', at) - at);
  }
};

TEST_F(SettingsFile, TheFileHoldsEveryKeyInItsOrderWithSecretsProtected) {
  // Holds the time still, so the Date line can be predicted to the second.
  lvtest::ManualClock clock(1700000000);
  OxaSettings& s = OXA_settings();
  s.debug = 2;
  std::strcpy(s.logFile, "agent.log");
  std::strcpy(s.tunnelhost, "portal.example:8443");
  std::strcpy(s.tunnelId, "T-1.a_b");
  s.managed = 1;
  s.fast = 1;
  s.period = 5;
  s.forwardPort = 8080;
  std::strcpy(s.relaysFile, "relays.txt");
  std::strcpy(s.aboKey, "ABO&KEY");
  std::strcpy(s.user, "operator");
  std::strcpy(s.pass, "p&w+%x y");
  // Set here but absent from the expected text below: the exact comparison also shows that this
  // key is not written.
  s.retryTimeMs = 30000;
  ASSERT_TRUE(OXA_saveSettings());

  std::time_t now = 1700000000;
  std::tm t{};
  localtime_r(&now, &t);
  char date[40];
  std::snprintf(date, sizeof date, "%.2d.%.2d.%d %.2d:%.2d:%.2d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900, t.tm_hour,
                t.tm_min, t.tm_sec);
  std::string text = settingsText();
  // The protected texts are taken from the file itself to complete the expected text, then checked
  // on their own by unprotecting them.
  std::string aboKey = written("aboKey");
  std::string pass = written("pass");
  EXPECT_EQ(text, std::string("# OXA Agent properties\n# Date: ") + date +
                      "\nfile_version=3\ndebug=2\nlogFile=agent.log\ntunnelhost=portal.example:8443\n"
                      "tunnelId=T-1.a_b\ntunnelType=0\nmanaged=1\nfast=1\ntunnelSoTimeout=600000\nperiod=5\n"
                      "forwardPort=8080\nrelaysFile=relays.txt\naboKey=" +
                      aboKey + "\nuser=operator\npass=" + pass + "\nprivateKey=\n");
  EXPECT_TRUE(SEC_isProtected(aboKey)) << aboKey;
  EXPECT_TRUE(SEC_isProtected(pass)) << pass;
  EXPECT_EQ(SEC_unprotect(aboKey), "ABO&KEY");
  EXPECT_EQ(SEC_unprotect(pass), "p&w+%x y");
  struct stat st{};
  ASSERT_EQ(::stat(app_.file(OXA_SETTINGS_FILE).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SettingsFile, OlderAndHandWrittenFilesAreRead) {
  std::string protectedKey = SEC_protect("private-77");
  writeSettings(
      "# written by hand\r\n"
      "file_version=2\r\n"
      "TUNNELHOST=portal.example\r\n"
      "tunnelid=T-9\n"
      "no equals sign here\n"
      "#pass=commented\n"
      "pass=plain old\n"
      "privateKey=" + protectedKey + "\n"
      "fast=1\n"
      "tunnelSoTimeout=45000\n"
      "forwardPort=70000\n"
      "retryTimeMs=30000\n"
      "unknownKey=1\n"
      "user=" + std::string(100, 'u') + "\n");
  OXA_readSettings();
  const OxaSettings& s = OXA_settings();
  EXPECT_EQ(s.file_version, 2);
  EXPECT_STREQ(s.tunnelhost, "portal.example");
  EXPECT_STREQ(s.tunnelId, "T-9");
  EXPECT_STREQ(s.pass, "plain old");
  EXPECT_STREQ(s.privateKey, "private-77");
  EXPECT_EQ(s.fast, 1);
  EXPECT_EQ(s.tunnelSoTimeout, 45000u);
  // The port wraps to 16 bits: 70000 - 65536 = 4464.
  EXPECT_EQ(s.forwardPort, static_cast<uint16_t>(70000));
  EXPECT_EQ(s.retryTimeMs, 30000u);
  EXPECT_EQ(std::string(s.user), std::string(39, 'u'));  // cut to its field

  ASSERT_TRUE(OXA_saveSettings());
  // Saving raises the version read as 2 to 3 and protects the password that stood in plain text.
  EXPECT_EQ(written("file_version"), "3");
  EXPECT_EQ(written("retryTimeMs"), "<missing>");  // read, never written
  EXPECT_TRUE(SEC_isProtected(written("pass")));
  EXPECT_EQ(settingsText().find("plain old"), std::string::npos);
}

TEST_F(SettingsFile, ASecretThisUsersKeyCannotReadIsKeptAsItStands) {
  lvtest::TempDir otherKeys;
  // The key folder is switched, with a reset each time, so the secret is made with a key that the
  // reading below does not have.
  SEC_reset();
  SEC_setKeyFolder(otherKeys.path().c_str());
  std::string foreign = SEC_protect("someone else's");
  SEC_reset();
  SEC_setKeyFolder(keys_.path().c_str());
  writeSettings("tunnelhost=portal.example\npass=" + foreign + "\n");
  OXA_readSettings();
  EXPECT_STREQ(OXA_settings().pass, "");
  ASSERT_TRUE(OXA_saveSettings());
  // The unreadable secret is empty in memory, yet saving puts the stored text back unchanged
  // instead of losing it.
  EXPECT_EQ(written("pass"), foreign);
}

TEST_F(SettingsFile, TheBannerShowsWhetherASecretIsSetButNeverItsValue) {
  std::strcpy(OXA_settings().pass, "hidden-pw");
  std::string banner = OXA_writeSettings(true);
  EXPECT_NE(banner.find("\npass=****\n"), std::string::npos) << banner;
  // A secret that is not set shows an empty value, so the asterisks tell the two cases apart.
  EXPECT_NE(banner.find("\naboKey=\n"), std::string::npos) << banner;
  EXPECT_EQ(banner.find("hidden-pw"), std::string::npos);
}

}  // namespace
