// Protected passwords and masking of secrets in log lines.
#include "core/secret.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "files_fixture.h"

namespace {

std::mutex syncedMutex;
std::vector<std::string> synced;  // what fsync put on the disk, in order

}  // namespace

// Every fsync of the program goes through here: the test sees what was synced.
extern "C" int fsync(int fd) {
  static const auto real = reinterpret_cast<int (*)(int)>(::dlsym(RTLD_NEXT, "fsync"));
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target);
  if (n > 0) {
    std::lock_guard lock(syncedMutex);
    synced.emplace_back(target, static_cast<size_t>(n));
  }
  return real(fd);
}

namespace {

namespace fs = std::filesystem;

class SecretTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    SEC_reset();
  }
  void TearDown() override {
    SEC_reset();
    FilesTest::TearDown();
  }
  std::string keyFile() const { return appData.path() + "/Corvane/Lumaview/secret.key"; }
};

TEST_F(SecretTest, ProtectedPasswordsRoundTrip) {
  const std::string passwords[] = {"secret", "pässwörd €", std::string(500, 'p'), "enc1:looks-protected", "a"};
  for (const std::string& plain : passwords) {
    std::string stored = SEC_protect(plain);
    EXPECT_TRUE(SEC_isProtected(stored)) << stored;
    if (plain.size() > 3) {
      EXPECT_EQ(stored.find(plain), std::string::npos);
    }
    EXPECT_EQ(SEC_unprotect(stored), plain);
  }
  // A fresh nonce every time: equal passwords do not give equal texts.
  EXPECT_NE(SEC_protect("secret"), SEC_protect("secret"));
  EXPECT_EQ(SEC_protect(""), "");
}

TEST_F(SecretTest, PlainValuesOfOlderFilesPassThrough) {
  for (const char* plain : {"", "old-password", "enc1", "ENC1:abc", " enc1:abc"}) {
    EXPECT_FALSE(SEC_isProtected(plain)) << plain;
    EXPECT_EQ(SEC_unprotect(plain), plain);
  }
  EXPECT_FALSE(lvtest::fileExists(keyFile()));  // reading plain values makes no key
}

TEST_F(SecretTest, KeyFileIsMadeOnFirstUseForTheUserAlone) {
  EXPECT_EQ(SEC_keyFilePath(), keyFile());
  SEC_protect("secret");
  struct stat info{};
  ASSERT_EQ(::stat(keyFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(info.st_size, 32);
  std::string key = lvtest::readFile(keyFile());
  SEC_reset();
  SEC_protect("again");
  EXPECT_EQ(lvtest::readFile(keyFile()), key);

  lvtest::TempDir other;
  SEC_setKeyFolder(other.path().c_str());
  SEC_protect("x");
  EXPECT_TRUE(lvtest::fileExists(other.file("secret.key")));
}

// The key and the folders made for it are on the disk once it is made: a power cut
// never loses the key the saved passwords were protected under.
TEST_F(SecretTest, TheKeyAndTheFoldersMadeForItAreSynced) {
  {
    std::lock_guard lock(syncedMutex);
    synced.clear();
  }
  SEC_protect("secret");
  ASSERT_TRUE(lvtest::fileExists(keyFile()));
  std::lock_guard lock(syncedMutex);
  const auto syncedAt = [](const std::string& path) {
    return std::find(synced.begin(), synced.end(), fs::canonical(path).string()) - synced.begin();
  };
  const std::string keyFolder = fs::path(keyFile()).parent_path().string();
  // The key's name in its folder, after its content; each folder made, in its parent.
  for (const std::string& folder : {keyFolder, fs::path(keyFolder).parent_path().string(), appData.path()})
    EXPECT_LT(syncedAt(folder), static_cast<ptrdiff_t>(synced.size())) << folder << " not synced";
  EXPECT_EQ(synced.size() - static_cast<size_t>(syncedAt(keyFolder)), 1u) << "the key's folder synced last";
}

TEST_F(SecretTest, TamperedOrForeignValuesAreRefusedWithoutShowingThem) {
  std::string stored = SEC_protect("hunter2-secret");
  std::string key = lvtest::readFile(keyFile());

  std::string flipped = stored;
  flipped[10] = flipped[10] == 'A' ? 'B' : 'A';
  const std::string bad[] = {flipped, stored.substr(0, stored.size() - 4), stored + "AAAA", "enc1:", "enc1:!!!!",
                             "enc1:QUJD"};
  for (const std::string& text : bad) EXPECT_EQ(SEC_unprotect(text), "") << text;

  // Another user's key (here: a new key) cannot read the value.
  fs::remove(keyFile());
  SEC_reset();
  EXPECT_EQ(SEC_unprotect(stored), "");
  SEC_protect("new");  // makes a new key
  EXPECT_EQ(SEC_unprotect(stored), "");

  std::string log = logText();
  EXPECT_NE(log.find("protected password cannot be read"), std::string::npos);
  EXPECT_EQ(log.find("hunter2"), std::string::npos);
  EXPECT_EQ(log.find(key), std::string::npos);
}

TEST_F(SecretTest, KeyFileLeftEmptyByAnInterruptedStartIsMadeAgain) {
  // Nothing was ever protected under an empty key file.
  FilesTest::put(keyFile(), "");
  std::string stored = SEC_protect("secret");
  ASSERT_TRUE(SEC_isProtected(stored));
  struct stat info{};
  ASSERT_EQ(::stat(keyFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 32);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  SEC_reset();
  EXPECT_EQ(SEC_unprotect(stored), "secret");
  // The key is made beside its place and linked in whole: nothing else stays behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(fs::path(keyFile()).parent_path())) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(SecretTest, KeyFileOpenToOthersIsMadePrivateAgain) {
  std::string stored = SEC_protect("secret");
  // For instance restored from a backup with the default mode.
  fs::permissions(keyFile(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                 fs::perms::others_read);
  SEC_reset();
  EXPECT_EQ(SEC_unprotect(stored), "secret");
  EXPECT_EQ(fs::status(keyFile()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(std::string(LOG_lastErrorText()),
            "Warning: password key file [" + keyFile() + "] was open to other users; it is now private.\n");
}

TEST_F(SecretTest, DamagedKeyFileIsReportedAndNeverReplaced) {
  FilesTest::put(keyFile(), "short");
  EXPECT_EQ(SEC_protect("secret"), "");
  EXPECT_EQ(lvtest::readFile(keyFile()), "short");
  EXPECT_NE(std::string(LOG_lastErrorText()).find("password could not be protected"), std::string::npos);
}

TEST(SecretMask, PasswordsInUrlsAndParametersAreMasked) {
  struct Case {
    const char* line;
    const char* expected;
  };
  const Case cases[] = {
      {"GET http://admin:s3cret@10.0.0.5/visu.htm", "GET http://admin:***@10.0.0.5/visu.htm"},
      {"proxy https://u:p@ss/w@proxy:8080 ok", "proxy https://u:***@proxy:8080 ok"},
      {"ftp://user@host/file", "ftp://user@host/file"},
      {"http://host:80/a?mail=x@y", "http://host:80/a?mail=x@y"},
      {"login.cgi?user=op&pwd=1234&x=1", "login.cgi?user=op&pwd=***&x=1"},
      {"PWD=abc; Pwd=def", "PWD=***; Pwd=***"},
      {"pwd=&next", "pwd=&next"},
      {"two: vnc://a:b@h1 and http://c:d@h2/", "two: vnc://a:***@h1 and http://c:***@h2/"},
      {"nothing secret here", "nothing secret here"},
      // A VNC start URL: host, pixel format, password (which may hold '/').
      {"start vnc://panel:5901/32/geheim now", "start vnc://panel:5901/32/*** now"},
      {"VNC:panel/16.15/pa/ss", "VNC:panel/16.15/***"},
      {"vnc://panel/16 and vnc://panel//", "vnc://panel/16 and vnc://panel//"},
      // Other names of the parameter, in any case.
      {"a?password=abc&PassWd=def&pass=ghi", "a?password=***&PassWd=***&pass=***"},
      // A user part without a scheme.
      {"open admin:secret@192.168.0.10/start.html", "open admin:***@192.168.0.10/start.html"},
      {"URL=admin:pw@plc/x", "URL=admin:***@plc/x"},
      {"mail op@plant.example at 10:30", "mail op@plant.example at 10:30"},
      {"[14.12.2026 10:20:30] op@host", "[14.12.2026 10:20:30] op@host"},
      // Values written to or read from variables named as passwords', in the requests
      // of each protocol, raw or as an excerpt shows them (cut too); others stay.
      {"GET: http://plc/cgi-bin/writeVal.exe?Pin_pass+hunter2", "GET: http://plc/cgi-bin/writeVal.exe?Pin_pass+***"},
      {"GET /cgi-bin/WriteVal.CGI?LV_STATION.url%5B0%5D.pwd=hunter2 HTTP/1.1",
       "GET /cgi-bin/WriteVal.CGI?LV_STATION.url%5B0%5D.pwd=*** HTTP/1.1"},
      {"GET /cgi-bin/writeVal.exe?Speed+5 HTTP/1.1", "GET /cgi-bin/writeVal.exe?Speed+5 HTTP/1.1"},
      {"POST /cgi-bin/writeVal.exe HTTP/1.1\\x0D\\x0AContent-Length: 16\\x0D\\x0A\\x0D\\x0AOp_password+hunter2",
       "POST /cgi-bin/writeVal.exe HTTP/1.1\\x0D\\x0AContent-Length: 16\\x0D\\x0A\\x0D\\x0AOp_password+***"},
      {"<i><n>Pin_pass</n><delay>30</delay><v>hunter2</v></i><i><n>Speed</n><v>5</v></i>",
       "<i><n>Pin_pass</n><delay>30</delay><v>***</v></i><i><n>Speed</n><v>5</v></i>"},
      {"<i><n>Speed</n></i><i><n>Pin_pass</n></i><i><n>X</n><v>1</v></i>",
       "<i><n>Speed</n></i><i><n>Pin_pass</n></i><i><n>X</n><v>1</v></i>"},
      {"<item_list><i><n>Pin_pass</n><v>hunt...", "<item_list><i><n>Pin_pass</n><v>***"},
      {"<i><n>Pin&#95;pass</n>\\x0A<v xml:space=\"preserve\">hunter2</v></i><i><n>Op_pwd</n><v/></i>",
       "<i><n>Pin&#95;pass</n>\\x0A<v xml:space=\"preserve\">***</v></i><i><n>Op_pwd</n><v/></i>"},
      {"<Items ItemPath=\"\" ItemName=\"Pin_pass\"><Value xsi:type=\"xsd:string\">hunter2</Value></Items>"
       "<Items ItemName='Speed'><Value>5</Value></Items>",
       "<Items ItemPath=\"\" ItemName=\"Pin_pass\"><Value xsi:type=\"xsd:string\">***</Value></Items>"
       "<Items ItemName='Speed'><Value>5</Value></Items>"},
  };
  for (const Case& c : cases) EXPECT_EQ(SEC_maskSecretsInText(c.line), c.expected) << c.line;
}

// A variable a password was written to, whatever its name: from then on its values
// are masked in every form, and only its own.
TEST(SecretMask, AVariableAPasswordWasWrittenToIsMaskedFromThenOn) {
  SEC_reset();
  const std::string line = "GET /cgi-bin/writeVal.exe?Target+hunter2 HTTP/1.1 <n>Target</n><v>hunter2</v>";
  EXPECT_EQ(SEC_maskSecretsInText(line), line);
  SEC_markSecretName("Target");
  EXPECT_EQ(SEC_maskSecretsInText(line), "GET /cgi-bin/writeVal.exe?Target+*** HTTP/1.1 <n>Target</n><v>***</v>");
  EXPECT_EQ(SEC_maskSecretsInText("writeVal.exe?Targets+x"), "writeVal.exe?Targets+x");
  EXPECT_TRUE(SEC_isSecretName("@Target"));
  SEC_reset();
  EXPECT_FALSE(SEC_isSecretName("Target"));
}

}  // namespace
