/*
 * Exercises the COs that the program answers itself rather than from the CO store. Tests write a
 * name with CO_setValue, then look for the effect in a read, in cfg, in the log, in a RAM file or
 * in the calls() list, which replaced hooks fill in the order they run. CO_findEntry tells the two
 * kinds apart: it returns null for a name the system COs took without storing it. The system COs
 * are global state, which the fixture resets before and after each test.
 */
#include "data/sys_co.h"

#include <gtest/gtest.h>

#include <string>

#include "core/datetime.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "sysco_fixture.h"

namespace {

using datatest::calls;

class SystemCoTest : public datatest::SysCoTest {
 protected:
  static std::string ramFile(const char* name) {
    int32_t handle = RD_open(name, "r", 1);
    if (handle < RD_FILE_HANDLE_BASE) return "<missing>";
    std::string text;
    char buffer[256];
    for (int32_t n; (n = RD_read(handle - RD_FILE_HANDLE_BASE, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    RD_closeHandle(handle - RD_FILE_HANDLE_BASE);
    return text;
  }
};

// The LV_ prefix has to match in case, with or without a leading @. For the rest of the name it
// depends on the entry: LV_systemticks is answered, LV_version is not.
TEST_F(SystemCoTest, NamesAreSystemCosOnlyWithTheExactPrefix) {
  struct Case {
    const char* name;
    bool answered;
  } const cases[] = {
      {"@LV_VERSION", true},     {"LV_VERSION", true},     {"lv_version", false},
      {"@lv_VERSION", false},    {"LV_SYSTEMTICKS", true}, {"lv_SystemTicks", false},
      {"LV_systemticks", true},  {"LV_version", false},    {"LV_NoSuchName", false},
      {"@LV_CONTACT_WWW", true}, {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SV_readSystemCo(c.name) != nullptr, c.answered) << c.name;
  EXPECT_STREQ(SV_readSystemCo("@LV_VERSION"), "148");
  EXPECT_EQ(value("@LV_VERSION"), "148");
  EXPECT_EQ(value("LV_BuildDateTime"), "Feb 17 2026 15:26:20");
  EXPECT_EQ(value("LV_TooltipFont"), "Arial,0,12");
  // 0 means not taken: with the @ this name is refused for writing, while the next test writes it
  // without the @.
  EXPECT_EQ(SV_writeSystemCo("@LV_MBox.message", "x"), 0);
}

TEST_F(SystemCoTest, WrittenSettingsReadBack) {
  struct Case {
    const char* name;
    const char* written;
    const char* read;
  } const cases[] = {
      {"LV_MBox.message", "Pump 3 stopped", "Pump 3 stopped"},
      {"LV_MBox.visible", "1", "1"},
      {"LV_UpdateAfterCoWrite", "1", "1"},
      {"LV_UpdateAfterPpoWrite", "2", "2"},
      {"LV_TooltipDurationSec", "2.5", "2.5"},
      {"LV_TooltipDurationSec", "soon", "2.5"},
      {"LV_DisableTouch", "1", "1"},
      {"LV_DebugBoxLevel", "3", "3"},
      {"LV_inactivity_to_sec", "60", "60"},
      {"LV_tmz_en", "1", "1"},
      {"LV_PollTimeSubstitute", "250", "250"},
      {"LV_ping_errno", "10060", "10060"},
      {"LV_CvnSessionId", "abc", "abc"},
      {"LV_SrvCodePage", "cp1252.txt", "cp1252.txt"},
      {"LV_copyright_files.size", "4", "4"},
  };
  // The rows run in order and share state: "soon" is accepted with 1 but is no number, so the 2.5
  // of the row before stays.
  for (const Case& c : cases) {
    EXPECT_EQ(CO_setValue(c.name, c.written), 1) << c.name;
    EXPECT_EQ(value(c.name), c.read) << c.name;
  }
  // Writes of these compare the rest of the name without case; reads do not.
  CO_setValue("LV_UPDATEAFTERCOWRITE", "5");
  CO_setValue("LV_debugboxlevel", "4");
  EXPECT_EQ(value("LV_DebugBoxLevel"), "4");
  EXPECT_EQ(value("LV_debugboxlevel"), "");
  EXPECT_EQ(SV_updateAfterCoWrite(), 5);
  EXPECT_EQ(DT_getLocalTime(), 1);
  EXPECT_EQ(cfg.inactivity_to_sec, 60);
  // Taken by the system COs, so none of them became a stored CO.
  EXPECT_EQ(CO_findEntry("LV_MBox.message"), nullptr);

  CO_setValue("LV_MBox.action", "CLOSE");
  EXPECT_EQ(value("LV_MBox.message"), "");
  EXPECT_EQ(value("LV_MBox.visible"), "0");
}

// While the initial values are loaded, writes of the first three names still return 1, so the
// names count as taken, but the settings keep their values.
TEST_F(SystemCoTest, TheInitialValueLoadLeavesSettingsAlone) {
  cfg.tmz_en = 1;
  CO_setInitialValueLoad(1);
  EXPECT_EQ(CO_setValue("LV_MBox.message", "from the page"), 1);
  EXPECT_EQ(CO_setValue("LV_DisableTouch", "1"), 1);
  EXPECT_EQ(CO_setValue("LV_tmz_en", "1"), 1);
  EXPECT_EQ(CO_setValue("LV_TooltipDurationSec", "4"), 1);  // taken even then
  CO_setInitialValueLoad(0);
  EXPECT_EQ(value("LV_MBox.message"), "");
  EXPECT_EQ(value("LV_DisableTouch"), "0");
  EXPECT_EQ(value("LV_tmz_en"), "0");
  EXPECT_EQ(value("LV_TooltipDurationSec"), "4");
}

TEST_F(SystemCoTest, ReadOnlyNamesAndRandomNumbers) {
  EXPECT_EQ(CO_setValue("LV_Random", "5"), 1);
  for (int i = 0; i < 20; ++i) {
    std::string r = value("LV_Random");
    EXPECT_LT(std::stol(r), 1000000) << r;
  }
  EXPECT_EQ(CO_setValue("LV_VERSION", "1"), 1);  // not read-only: stored, but the system CO answers
  EXPECT_EQ(value("LV_VERSION"), "148");
  EXPECT_EQ(CO_findEntry("LV_Random"), nullptr);
}

// Each hook is replaced by one that records its call, so a single comparison near the end checks
// arguments, order and the absence of further calls.
TEST_F(SystemCoTest, ActionsReachTheirOwners) {
  SysCoHooks& h = SYSCO_hooks();
  h.reloadPage = [](int32_t full) { calls().push_back("reload:" + std::to_string(full)); };
  h.clearImageCache = [] { calls().push_back("images"); };
  h.saveScreenshot = [](const char* name) { calls().push_back(std::string("shot:") + name); };
  h.pushKey = [](const char* name) { calls().push_back(std::string("key:") + name); };
  h.pushChar = [](int32_t c) { calls().push_back("char:" + std::to_string(c)); };
  h.setViewStateLoaded = [] { calls().push_back("loaded"); };
  cfg.show_selection = 1;
  CO_setValue("LV_clearFileCache", "14");
  EXPECT_EQ(cfg.show_selection, 0);
  CO_setValue("LV_RT.action", "reload");
  CO_setValue("LV_RT.action", "other");
  CO_setValue("LV_SEND_FKEY", "F5");
  // The two UTF-8 bytes of ü have to arrive as one call with the code point 252.
  CO_setValue("LV_send_char", "ü");
  CO_setValue("LV_SEND_CHAR_CODE", "65");
  CO_setValue("LV_DumpScreen", "shot.png");
  CO_setValue("LV_DumpScreen", "0");
  EXPECT_EQ(calls(), (std::vector<std::string>{"images", "reload:0", "reload:1", "loaded", "reload:1", "key:F5",
                                               "char:252", "char:65", "shot:shot.png"}));
  // "0" takes no capture and is stored as a plain CO.
  ASSERT_NE(CO_findEntry("LV_DumpScreen"), nullptr);
  EXPECT_STREQ(CO_findEntry("LV_DumpScreen")->value, "0");
}

TEST_F(SystemCoTest, LoginFormSendsTheUpperCasedPasswordAndNeverLogsIt) {
  // Tracing is turned up because the test asserts what the log lacks; with quiet settings that
  // would prove little.
  traceFlags = 0xFFFFFFFF;
  cfg.debug_level = 4;
  SYSCO_hooks().submitForm = [](const char* body, const char* method) {
    calls().push_back(std::string(method) + " " + body);
  };
  CO_setValue("LV_LOGIN.action", "user=op&pwd=");  // no LV_LOGIN.pwd yet: nothing sent
  EXPECT_TRUE(calls().empty());

  cfg.mfc_http_en = 3;
  std::strcpy(cfg.cookie, "sid=1; pwd=old");
  CO_setValue("LV_LOGIN.method", "POST");
  CO_setValue("LV_LOGIN.pwd", "Se cr&t");
  CO_setValue("LV_LOGIN.action", "user=op&pwd=");
  // The blank turns into %20 and the & into %26; a bare & would end the pwd field in a form body.
  EXPECT_EQ(calls(), std::vector<std::string>{"POST user=op&pwd=SE%20CR%26T"});
  EXPECT_STREQ(cfg.cookie, "");
  // Used once, then gone.
  EXPECT_STREQ(CO_findEntry("LV_LOGIN.pwd")->value, "");
  // A password goes whole into the 256-byte body, or the form is not sent: a cut
  // password would be another one.
  calls().clear();
  // Each & becomes three characters: 84 make 252, "pw=" brings that to 255, and the terminating
  // zero fills the 256th byte.
  CO_setValue("LV_LOGIN.pwd", std::string(84, '&').c_str());
  CO_setValue("LV_LOGIN.action", "pw=");
  ASSERT_EQ(calls().size(), 1u);
  EXPECT_EQ(calls()[0], "POST pw=" + [] {
    std::string s;
    for (int i = 0; i < 84; ++i) s += "%26";
    return s;
  }());
  calls().clear();
  // One more & needs 255 + 3 = 258 characters, which no longer fit.
  CO_setValue("LV_LOGIN.pwd", std::string(85, '&').c_str());
  CO_setValue("LV_LOGIN.action", "pw=");
  EXPECT_TRUE(calls().empty());
  EXPECT_NE(logText().find("Login form not sent: the password does not fit the form"), std::string::npos);
  EXPECT_STREQ(CO_findEntry("LV_LOGIN.pwd")->value, "");
  CO_dumpTable();
  std::string log = logText();
  // The list covers the password as typed, encoded, upper-cased and cut at the blank.
  for (const char* secret : {"Se cr&t", "SE%20CR", "SE CR", "cr&t"}) EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

TEST_F(SystemCoTest, AuthenticationPageActions) {
  SysCoHooks& h = SYSCO_hooks();
  h.applyAuthDialog = [](int reload) { calls().push_back("apply:" + std::to_string(reload)); };
  h.reloadAfterAuth = [] { return true; };
  h.closeNamedDialog = [] { calls().push_back("close"); };
  CO_setValue("LV_AUTH.scheme", "Basic");
  CO_setValue("LV_AUTH.pass", "secret");
  CO_setValue("LV_AUTH.action", "1");
  // With Basic the password CO is emptied once the action has run; with Digest below it stays.
  EXPECT_STREQ(CO_findEntry("LV_AUTH.pass")->value, "");

  CO_setValue("LV_AUTH.scheme", "Digest");  // later challenges need the password
  CO_setValue("LV_AUTH.pass", "secret");
  CO_setValue("LV_AUTH.action", "2");
  EXPECT_STREQ(CO_findEntry("LV_AUTH.pass")->value, "secret");
  CO_setValue("LV_AUTH.action", "9");
  CO_setValue("LV_AUTH.action", "7");
  // An action written during the load does nothing: the expected list holds one apply:1, from the
  // first write.
  CO_setInitialValueLoad(1);
  CO_setValue("LV_AUTH.action", "1");
  CO_setInitialValueLoad(0);
  EXPECT_EQ(calls(), (std::vector<std::string>{"apply:1", "apply:0", "close"}));

  // A pending form login of a controller takes the answer once.
  h.takeAuthHandler = [](const char* text) {
    calls().push_back(std::string("handler:") + text);
    return true;
  };
  calls().clear();
  CO_setValue("LV_AUTH.action", "1");
  // Returning true claims the answer, so neither the dialog hook nor the close hook is recorded.
  EXPECT_EQ(calls(), std::vector<std::string>{"handler:1"});
}

TEST_F(SystemCoTest, CodesysLoginTakesUserAndPasswordAndStartsTheUrlAgain) {
  SysCoHooks& h = SYSCO_hooks();
  h.cds3LoginPending = [] { return true; };
  h.setCds3Login = [](const char* user, const char* password) {
    calls().push_back(std::string(user) + "/" + password);
  };
  h.closeNamedDialog = [] { calls().push_back("close"); };
  h.restartPageRun = [] { calls().push_back("restart"); };
  DATA_hooks().VM_startUrl = [](const char* url) { calls().push_back(std::string("start:") + url); };
  // The user name is cut to 32 characters before it reaches the hook.
  std::string longUser(40, 'u');
  CO_setValue("LV_AUTH.user", longUser.c_str());
  CO_setValue("LV_AUTH.pass", "pw");
  CO_setValue("@CURRENT_URL", "http://plc/");
  CO_setValue("LV_AUTH.action", "1");
  // Without a current URL the page run is restarted instead of a URL started. The password is
  // empty in this second round because the first action wiped it, while the user name stayed.
  CO_setValue("@CURRENT_URL", "");
  CO_setValue("LV_AUTH.action", "1");
  EXPECT_EQ(calls(), (std::vector<std::string>{std::string(32, 'u') + "/pw", "close", "start:http://plc/",
                                               std::string(32, 'u') + "/", "close", "restart"}));
}

TEST_F(SystemCoTest, CopyrightDetailsComeOnlyFromTheApplicationFolder) {
  lvtest::writeFile(dir.file("LICENSE_zlib.txt"), "zlib terms");
  lvtest::writeFile(dir.file("other.txt"), "other terms");
  // Holds a file that exists and can be read, so an empty answer for its full path comes from the
  // refusal and not from a missing file.
  lvtest::TempDir outside;
  lvtest::writeFile(outside.file("secret.txt"), "not yours");
  struct Case {
    std::string name;
    const char* detail;
  } const cases[] = {
      {"LICENSE_zlib.txt", "zlib terms"},
      {"other.txt", "other terms"},
      {outside.file("secret.txt"), ""},
      {"../" + outside.path().substr(outside.path().rfind('/') + 1) + "/secret.txt", ""},
      {"sub\\..\\..\\secret.txt", ""},
      {"C:secret.txt", ""},
      {"missing.txt", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CO_setValue("LV_copyright_files.name", c.name.c_str()), 1) << c.name;
    // A refused or missing name leaves an empty RAM file, not the text loaded before; the two
    // readable files come first in the table, so stale text would show.
    EXPECT_EQ(ramFile("RA://copyrights_detail.txt"), c.detail) << c.name;
    EXPECT_EQ(value("LV_copyright_files.name"), c.name);  // also stored as a CO
  }
}

TEST_F(SystemCoTest, CopyrightListLoadsOnceAndAnswersAsStoredCos) {
  OS_hooks().storeCopyrightEntry = [](const char* name, const char* text) { CO_storeValue(name, text); };
  lvtest::writeFile(dir.file("copyright_files.txt"), "a.txt\nb.txt\n");
  EXPECT_EQ(value("LV_copyright_files[1]"), "b.txt");
  EXPECT_EQ(value("LV_copyright_files.size"), "2");
  // The list was loaded by the first read, so this new content must not show up in the read after
  // it.
  lvtest::writeFile(dir.file("copyright_files.txt"), "c.txt\n");
  EXPECT_EQ(value("LV_copyright_files[0]"), "a.txt");
}

}  // namespace
