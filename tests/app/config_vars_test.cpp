// The configuration variables and their file, with the CO store and the view
// manager replaced by a small record of what they were asked.
#include "app/config_vars.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "app/app_main.h"
#include "app/settings.h"
#include "app/station_list.h"
#include "app/store_hooks.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/secret.h"
#include "platform/os_network.h"
#include "support/deployment.h"
#include "support/full_disk.h"
#include "support/test_support.h"

namespace {

// What the stand-ins of the store and the view manager saw.
struct Stage {
  std::map<std::string, std::string> cos;
  std::vector<std::string> started;
  // The tests use 2 for a shown page and 1 for a page not yet shown. Starting at 2 means that
  // writes after a load can count as modifications without further setup.
  int32_t viewState = 2;
  bool pointerHeld = false;
  std::vector<float> rescaled;
  std::vector<float> pageScales;
  int redraws = 0;
};
// The hooks below capture nothing and find the record through this pointer when they are called.
// It leads to the running test's stage_ and is null between tests, so no hook may run outside
// SetUp and TearDown.
Stage* stage = nullptr;

void installStage() {
  AppStoreHooks& h = APP_storeHooks();
  // Answers null for a name the store does not hold and, unlike readValue, adds no entry by
  // asking. The returned text belongs to the map and holds only until that entry is written again.
  h.findValue = [](const char* name) -> const char* {
    auto it = stage->cos.find(name);
    return it != stage->cos.end() ? it->second.c_str() : nullptr;
  };
  // The index operator adds an empty entry for an unknown name, so this never returns null.
  h.readValue = [](const char* name) -> const char* { return stage->cos[name].c_str(); };
  h.writeValue = [](const char* name, const char* text) {
    stage->cos[name] = text;
    return 1;
  };
  // Keeps the first text but drops the callback. A change made in stage->cos therefore reaches no
  // variable by itself; tests change variables through CFG_writeConfigVariable. The entry left
  // behind shows that a name was registered.
  h.watchValue = [](const char* name, const char* text, void (*)(const char*)) {
    stage->cos[name] = text;
    return true;
  };
  h.viewState = [] { return stage->viewState; };
  h.pointerHeld = [] { return stage->pointerHeld; };
  h.requestFullRedraw = [] { ++stage->redraws; };
  h.rescalePage = [](float scale) { stage->rescaled.push_back(scale); };
  h.setPageScale = [](float scale) { stage->pageScales.push_back(scale); };
  APP_hooks().startUrl = [](const char* url) { stage->started.emplace_back(url); };
  APP_hooks().clearServer = [] {};
  // Colours are "#rrggbb" here.
  CFG_hooks().parseColor = [](const char* text, uint32_t* colour, uint8_t*) -> int32_t {
    // Exactly '#' and six digits pass: "#102030" gives 0x102030, while "blue" returns 0 and leaves
    // the colour untouched.
    if (text[0] != '#' || std::strlen(text) != 7) return 0;
    *colour = static_cast<uint32_t>(std::strtoul(text + 1, nullptr, 16));
    return 1;
  };
}

// Turns a null answer into "(null)", so that a comparison can tell "no answer" from an empty value
// and never builds a string from null.
std::string value(const char* name) {
  const char* text = CFG_getConfigValue(name);
  return text != nullptr ? text : "(null)";
}

// Gives each test fresh module state, a temporary application folder for the configuration and log
// files, and a separate folder for the key. Nothing is loaded in SetUp: a test writes its file or
// changes cfg first and then calls load() itself.
class ConfigVars : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    CFG_reset();
    CFG_resetConfigVariables();
    ST_reset();
    APP_resetStoreHooks();
    SEC_reset();
    OS_resetNetwork();
    // The pointer is set before the hooks are installed, and both come after the resets, so that
    // the test starts with these hooks and not with what a reset leaves.
    stage = &stage_;
    installStage();
    OS_setAppFolder(app.path().c_str());
    SEC_setKeyFolder(keys.path().c_str());
    std::snprintf(cfg.config_file, sizeof cfg.config_file, "%s", CFG_DEFAULT_FILE);
    // With no file these adapter values become the defaults of the Eth variables, so several tests
    // expect exactly these addresses.
    std::snprintf(networkInfo.ip, sizeof networkInfo.ip, "%s", "192.168.1.20");
    std::snprintf(networkInfo.mask, sizeof networkInfo.mask, "%s", "255.255.255.0");
    std::snprintf(networkInfo.gateway, sizeof networkInfo.gateway, "%s", "192.168.1.1");
    networkInfo.dhcpEnabled = 0;
    networkInfo.configuredIface = 0;
  }
  void TearDown() override {
    CFG_resetConfigVariables();
    APP_resetStoreHooks();
    CFG_reset();
    SEC_reset();
    OS_resetNetwork();
    // Cleared only after the store hooks are reset, as those hooks read through it; stage_ itself
    // goes away with the fixture.
    stage = nullptr;
    lvtest::resetCoreState();
  }

  void writeConfig(const std::string& text, const char* name = CFG_DEFAULT_FILE) {
    lvtest::writeFile(app.file(name), text);
  }
  std::string savedConfig(const char* name = CFG_DEFAULT_FILE) { return lvtest::readFile(app.file(name)); }
  void load() { CFG_loadConfigVariables(); }
  // A start with fresh module state: what the next page run sees of the file.
  void restart() {
    CFG_resetConfigVariables();
    load();
  }
  void startLogging() {
    cfg.debug_level = 1;
    std::snprintf(cfg.log_file, sizeof cfg.log_file, "%s", "LumaviewTor_log.txt");
    LOG_enable(true);
  }
  std::string logText() {
    // Lines still waiting in the log must reach the file before it is read, or a search for them
    // would miss.
    LOG_flush();
    return lvtest::readFile(app.file("LumaviewTor_log.txt"));
  }

  Stage stage_;
  lvtest::TempDir app;
  lvtest::TempDir keys;
};

// ------------------------------------------------------------------ reading the file

TEST_F(ConfigVars, FileLinesBecomeVariables) {
  // Forty digits, longer than the address field: the last case expects the first 31 to stay. The
  // user name in the same case goes from 50 characters to 39.
  const std::string ip40 = "1234567890123456789012345678901234567890";
  struct Case {
    const char* label;
    const char* file;
    std::string content;
    std::map<std::string, std::string> expected;  // "(none)": no such variable
  } cases[] = {
      {"lines with CR LF", "lv_config.ini", "LV_Config.Start.URL=http://10.0.0.5/a.htm\r\nLV_Config.Foo=bar\r\n",
       {{"LV_Config.Start.URL", "http://10.0.0.5/a.htm"}, {"LV_Config.Foo", "bar"}}},
      {"comments, short lines and lines without '='", "lv_config.ini",
       "#LV_Config.A=1\nx\n\nLV_Config.B\nLV_Config.C=3\n",
       {{"LV_Config.A", "(none)"}, {"LV_Config.B", "(none)"}, {"LV_Config.C", "3"}}},
      {"the first '=' splits", "lv_config.ini", "LV_Config.D=a=b", {{"LV_Config.D", "a=b"}}},
      {".csv uses ';'", "cfg.CSV", "LV_Config.E;5\nLV_Config.F=6\n",
       {{"LV_Config.E", "5"}, {"LV_Config.F=6", "(none)"}, {"LV_Config.F", "(none)"}}},
      {"an editor's byte-order mark", "lv_config.ini", "\xEF\xBB\xBFLV_Config.G=7\n", {{"LV_Config.G", "7"}}},
      {"both prefixes and any case name one variable", "lv_config.ini",
       "LV_Config_start.url=http://10.9.9.9/\n", {{"LV_Config.Start.URL", "http://10.9.9.9/"}}},
      {"values are cut to their capacity", "lv_config.ini",
       "LV_Config.Eth.IP=" + ip40 + "\nLV_Config.WWW_user=" + std::string(50, 'u') + "\n",
       {{"LV_Config.Eth.IP", ip40.substr(0, 31)}, {"LV_Config.WWW_user", std::string(39, 'u')}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Without this reset a variable from the case before could satisfy, or spoil, the "(none)"
    // checks of the next.
    CFG_resetConfigVariables();
    // The file's name is part of the case: its ending picks the separator, and "cfg.CSV" shows
    // that the ending's case does not matter.
    std::snprintf(cfg.config_file, sizeof cfg.config_file, "%s", c.file);
    writeConfig(c.content, c.file);
    load();
    for (const auto& [name, expected] : c.expected) {
      if (expected == "(none)")
        EXPECT_EQ(CFG_findConfigVariable(name.c_str()), nullptr) << name;
      else
        EXPECT_EQ(value(name.c_str()), expected) << name;
    }
  }
}

TEST_F(ConfigVars, AMissingFileLeavesTheDefaultsOfTheAdapter) {
  // No file was written, yet the phase must still reach CFG_LIST_LOADED: a missing file is a
  // normal first start, and the later reads and writes need the list.
  load();
  EXPECT_EQ(CFG_loadPhase(), CFG_LIST_LOADED);
  EXPECT_EQ(value("LV_Config.Start.Timeout"), "10");
  EXPECT_EQ(value("LV_Config.Start.URL"), "http://127.0.0.1/");
  EXPECT_EQ(value("LV_Config.Eth.IP"), "192.168.1.20");
  EXPECT_EQ(value("LV_Config.Eth.Subnet"), "255.255.255.0");
  EXPECT_EQ(value("LV_Config.Eth.Gateway"), "192.168.1.1");
}

TEST_F(ConfigVars, BeforeTheListExistsOnlyAnEmptyFileNameLoadsTheDefaultFile) {
  // A configured file that was not loaded yet: nothing is answered or taken.
  EXPECT_EQ(CFG_getConfigValue("LV_Config.Start.URL"), nullptr);
  EXPECT_EQ(CFG_writeConfigVariable("LV_Config.Start.URL", "http://x/"), 0);
  // Computed values answer all the same.
  EXPECT_EQ(value("LV_Config_Error"), "0");

  // There is no load() from here on. With an empty file name the read of the value below has to
  // load the default file by itself and put its name into cfg.
  cfg.config_file[0] = '\0';
  writeConfig("LV_Config.Start.URL=http://10.1.1.1/\n");
  EXPECT_EQ(value("LV_Config.Start.URL"), "http://10.1.1.1/");
  EXPECT_STREQ(cfg.config_file, "lv_config.ini");
}

// ------------------------------------------------------------------ saving

TEST_F(ConfigVars, SavedFileHoldsTheStoredVariablesInOrder) {
  struct Case {
    const char* file;
    char separator;
  } cases[] = {{"lv_config.ini", '='}, {"panel.csv", ';'}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    CFG_resetConfigVariables();
    std::snprintf(cfg.config_file, sizeof cfg.config_file, "%s", c.file);
    load();
    CFG_writeConfigVariable("LV_Config.Start.URL", "http://10.0.0.7/x.htm");
    CFG_writeConfigVariable("LV_Config_Note", "commands are not stored in the file");
    CFG_writeConfigVariable("LV_Config.Orientation", "90");
    CFG_writeConfigVariable("LV_Config_Counter", "5");
    ASSERT_EQ(CFG_saveConfigFile(), 1);
    const std::string s(1, c.separator);
    // Compares the whole file, so order counts as well. The eight built-in variables come first,
    // and Start.URL keeps its place although it was written later; Orientation, new in this run,
    // follows them. The two names beginning with "LV_Config_" must not appear.
    EXPECT_EQ(savedConfig(c.file), "# LumaviewTor Config\r\n#\r\n"
                                   "LV_Config.Start.Timeout" + s + "10\r\n"
                                   "LV_Config.Start.URL" + s + "http://10.0.0.7/x.htm\r\n"
                                   "LV_Config.Eth.Iface" + s + "0\r\n"
                                   "LV_Config.Eth.BootApply" + s + "0\r\n"
                                   "LV_Config.Eth.IP" + s + "192.168.1.20\r\n"
                                   "LV_Config.Eth.Subnet" + s + "255.255.255.0\r\n"
                                   "LV_Config.Eth.Gateway" + s + "192.168.1.1\r\n"
                                   "LV_Config.Eth.DHCP" + s + "0\r\n"
                                   "LV_Config.Orientation" + s + "90\r\n"
                                   "#EOF\r\n");
    // Read back as written.
    restart();
    EXPECT_EQ(value("LV_Config.Orientation"), "90");
  }
}

// A file the load could not read whole is kept beside it as "<name>.bad" when a save
// replaces it: the lines behind a fault are not lost under those of this run.
TEST_F(ConfigVars, AFileThatCouldNotBeReadIsKeptAsideBeforeASave) {
  // One good line for before the fault and one for behind it. The last case joins the two without
  // a fault and must leave no ".bad" file.
  const std::string head = "LV_Config.Orientation=90\r\n";
  const std::string tail = "LV_Config.Start.URL=http://10.0.0.9/plant.htm\r\n";
  struct Case {
    const char* label;
    std::string file;
    bool kept;
  } cases[] = {
      {"NUL bytes of a power cut", head + std::string(64, '\0') + tail, true},
      {"written in UTF-16", std::string("L\0V\0_\0C\0", 8) + "\r\0\n\0", true},
      {"larger than such a file can be", head + std::string(5 << 20, '#') + "\r\n" + tail, true},
      {"whole", head + tail, false},
  };
  const std::string bad = app.file(CFG_DEFAULT_FILE) + ".bad";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // A copy left by the case before would make the last case, which expects none, fail.
    std::filesystem::remove(bad);
    writeConfig(c.file);
    restart();
    CFG_writeConfigVariable("LV_Config.Eth.IP", "10.0.0.2");
    ASSERT_EQ(CFG_saveConfigFile(), 1);
    EXPECT_NE(savedConfig().find("10.0.0.2"), std::string::npos);
    EXPECT_EQ(lvtest::fileExists(bad), c.kept);
    if (c.kept) {
      // Compared as a plain bool, so that a failure does not print both texts: the largest case is
      // over 5 MiB (5 << 20 = 5242880 bytes of '#').
      EXPECT_TRUE(lvtest::readFile(bad) == c.file);
    }
  }
}

TEST_F(ConfigVars, ANewFileIsForTheUserOnly) {
  load();
  ASSERT_EQ(CFG_saveConfigFile(), 1);
  struct stat info {};
  ASSERT_EQ(::stat(app.file(CFG_DEFAULT_FILE).c_str(), &info), 0);
  // The mask drops the file type bits of st_mode; 0600 is reading and writing for the owner and
  // nothing for group and others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(ConfigVars, AValueWithALineBreakCannotAddLinesToTheFile) {
  load();
  CFG_writeConfigVariable("LV_Config.Start.URL", "http://x/\r\nLV_Config.StartScriptOnLongPress=rm -rf /");
  ASSERT_EQ(CFG_saveConfigFile(), 1);
  EXPECT_EQ(savedConfig().find("StartScriptOnLongPress"), std::string::npos) << savedConfig();
  restart();
  EXPECT_EQ(value("LV_Config.Start.URL"), "http://x/");
  EXPECT_STREQ(cfg.longPressScript, "");
}

TEST_F(ConfigVars, PasswordsAreStoredProtectedAndReadBack) {
  struct Case {
    const char* key;
    char* field;  // the settings field a first load fills, or null
  } cases[] = {{"LV_Config.WWW_pass", cfg.http_pass},
               {"LV_Config.Proxy_pass", cfg.proxy_pass},
               {"LV_Config.S7_pass", nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    CFG_resetConfigVariables();
    load();
    CFG_writeConfigVariable(c.key, "s3cr&t");
    ASSERT_EQ(CFG_saveConfigFile(), 1);
    const std::string file = savedConfig();
    EXPECT_EQ(file.find("s3cr&t"), std::string::npos) << file;
    EXPECT_NE(file.find(std::string(c.key) + "=" + std::string(SEC_PREFIX)), std::string::npos) << file;
    // Emptied before the restart, so that the password found there afterwards can only come from
    // the file. S7_pass has a null field here and is checked through its variable alone.
    if (c.field != nullptr) c.field[0] = '\0';
    restart();
    EXPECT_EQ(value(c.key), "s3cr&t");
    if (c.field != nullptr) {
      EXPECT_STREQ(c.field, "s3cr&t") << "a first load copies the credential";
    }
  }
}

TEST_F(ConfigVars, PlainPasswordsOfOlderFilesAreReadAndSavedProtected) {
  // The password carries no protection prefix, so the load takes it as it stands. The save then
  // has to replace it with its protected form, which is why "=plain" must be gone.
  writeConfig("LV_Config.WWW_user=op\nLV_Config.WWW_pass=plain\n");
  load();
  EXPECT_EQ(value("LV_Config.WWW_pass"), "plain");
  EXPECT_STREQ(cfg.http_user, "op");
  EXPECT_STREQ(cfg.http_pass, "plain");
  ASSERT_EQ(CFG_saveConfigFile(), 1);
  EXPECT_EQ(savedConfig().find("=plain"), std::string::npos);
}

TEST_F(ConfigVars, APasswordOfAnotherKeyIsKeptButNeverUsed) {
  load();
  CFG_writeConfigVariable("LV_Config.WWW_pass", "theirs");
  ASSERT_EQ(CFG_saveConfigFile(), 1);
  const std::string theirs = savedConfig();
  // Another user's key cannot read it.
  lvtest::TempDir otherKeys;
  SEC_reset();
  SEC_setKeyFolder(otherKeys.path().c_str());
  // The field still could hold the password from before; emptied, it shows whether the load under
  // the other key fills it.
  cfg.http_pass[0] = '\0';
  restart();
  EXPECT_STREQ(cfg.http_pass, "") << "an unreadable password is no password";
  ASSERT_EQ(CFG_saveConfigFile(), 1);
  // The file must match byte for byte: the protected text goes back as it was read, so its owner
  // can still open it with the first key.
  EXPECT_EQ(savedConfig(), theirs) << "and it is not lost";
}

// ------------------------------------------------------------------ variables with their own behaviour

TEST_F(ConfigVars, FileLinesActOnTheSettings) {
  struct Case {
    const char* label;
    std::string line;
    // Runs after the resets and before the load, for settings whose earlier value matters: window
    // mode 6, for example, must be in place for the load to turn it into 5. The loop does not call
    // CFG_reset, so a case must not rely on a setting left by another.
    std::function<void()> prepare;
    std::function<void()> check;
  } cases[] = {
      {"ScaleFactor 0 fits the page; window mode 6 becomes 5", "LV_Config.ScaleFactor=0",
       [] { cfg.kiosk = 6, cfg.view_alignment = 0, cfg.scaleMode = 1.0f; },
       [] {
         EXPECT_EQ(cfg.scaleMode, 0.0f);
         EXPECT_EQ(cfg.kiosk, 5);
         EXPECT_EQ(cfg.view_alignment, 4);
       }},
      {"ScaleFactor 2 keeps the window mode", "LV_Config.ScaleFactor=2", [] { cfg.kiosk = 6; },
       [] {
         EXPECT_EQ(cfg.scaleMode, 2.0f);
         EXPECT_EQ(cfg.kiosk, 6);
       }},
      {"AutoScaleEn 1 during the load sets the page scale", "LV_Config.AutoScaleEn=1", [] { cfg.kiosk = 6; },
       [] {
         EXPECT_EQ(cfg.scaleMode, 0.0f);
         EXPECT_EQ(cfg.kiosk, 5);
         // During the load the scale goes through setPageScale and not through rescalePage. After
         // the load it is the other way round, as the AutoScale test below checks.
         EXPECT_EQ(stage->pageScales, std::vector<float>{0.0f});
         EXPECT_TRUE(stage->rescaled.empty());
       }},
      {"ReturnToConfigInSec", "LV_Config.ReturnToConfigInSec=15", [] {},
       [] {
         EXPECT_EQ(cfg.return_to_config_page_sec, 15);
         EXPECT_EQ(value("LV_Config_ReturnToConfigInSec"), "15");
       }},
      {"CheckForUpdateMin is kept in seconds", "LV_Config.CheckForUpdateMin=3", [] {},
       [] {
         // 3 minutes times 60 are 180 seconds in cfg; reading the variable divides again and gives
         // "3".
         EXPECT_EQ(cfg.check_for_update, 180u);
         EXPECT_EQ(value("LV_Config.CheckForUpdateMin"), "3");
       }},
      {"a Start.Timeout that is no number is not taken", "LV_Config.Start.Timeout=soon", [] {},
       [] { EXPECT_EQ(value("LV_Config.Start.Timeout"), "10"); }},
      {"a colour", "LV_Config.BackgroundColor=#102030", [] {},
       [] {
         EXPECT_STREQ(cfg.bg_color, "#102030");
         EXPECT_EQ(cfg.bgColorValue, 0x102030u);
         EXPECT_EQ(stage->redraws, 1);
       }},
      {"no colour empties bg_color", "LV_Config.BackgroundColor=blue",
       [] { std::snprintf(cfg.bg_color, sizeof cfg.bg_color, "%s", "#000000"); },
       [] { EXPECT_STREQ(cfg.bg_color, ""); }},
      {"the start script comes from the file", "LV_Config.StartScriptOnLongPress=/opt/panel/menu --full", [] {},
       [] {
         EXPECT_STREQ(cfg.longPressScript, "/opt/panel/menu --full");
         EXPECT_EQ(value("LV_Config_StartScriptOnLongPress"), "/opt/panel/menu --full");
       }},
      {"the refresh period of the network information", "LV_Config_Eth.RefreshTimeSec=0", [] {},
       [] {
         EXPECT_EQ(OS_networkRefreshPeriod(), 0);
         EXPECT_EQ(value("LV_Config_Eth.RefreshTimeSec"), "0");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CFG_resetConfigVariables();
    OS_resetNetwork();
    // Assigning a new value keeps the address of stage_, so the global pointer and the installed
    // hooks stay valid.
    stage_ = Stage{};
    c.prepare();
    writeConfig(c.line + "\n");
    load();
    c.check();
  }
}

TEST_F(ConfigVars, AutoScaleAfterTheLoadRescalesTheShownPage) {
  load();
  CFG_writeConfigVariable("LV_Config.AutoScaleEn", "1");
  CFG_writeConfigVariable("LV_Config.AutoScaleEn", "0");
  // Switching on gives 0, the scale that fits the page; switching off gives 1, the page's own
  // size. Both go to the page at once and in the order written.
  EXPECT_EQ(stage_.rescaled, (std::vector<float>{0.0f, 1.0f}));
  EXPECT_TRUE(stage_.pageScales.empty());
}

TEST_F(ConfigVars, CredentialsReachTheSettingsOnlyWhileTheyAreToBeTaken) {
  load();
  // After the first load the page's edits stay in the variables...
  CFG_writeConfigVariable("LV_Config.WWW_user", "typed");
  EXPECT_STREQ(cfg.http_user, "");
  // ...until the page confirms them (Ready = 1, or a save of 2 and more).
  CFG_writeConfigVariable("LV_Config_Ready", "1");
  CFG_writeConfigVariable("LV_Config.WWW_user", "confirmed");
  // 60 characters are written and 39 arrive: the cut also holds on the way into the settings,
  // where a fixed field receives the text.
  CFG_writeConfigVariable("LV_Config.Proxy_user", std::string(60, 'p').c_str());
  EXPECT_STREQ(cfg.http_user, "confirmed");
  EXPECT_STREQ(cfg.proxy_user, std::string(39, 'p').c_str());
}

TEST_F(ConfigVars, FirstPageEmptiesTheSessionSlotsAndTheS7Login) {
  load();
  cfg.s7LoggedIn = 1;
  // Slot 7 holds text beforehand, so it shows that the first page really empties the slots; the
  // loop below goes through all twenty, 0 to 19.
  stage_.cos["_NOINITSESSCO_7"] = "kept from the last session";
  CFG_writeConfigVariable("LV_Config_IsFirstPage", "1");
  EXPECT_EQ(CFG_isFirstPage(), 1);
  EXPECT_EQ(cfg.s7LoggedIn, 0);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(stage_.cos["_NOINITSESSCO_" + std::to_string(i)], "") << i;
  CFG_writeConfigVariable("LV_Config_IsFirstPage", "0");
  EXPECT_EQ(CFG_isFirstPage(), 0);
}

TEST_F(ConfigVars, ThePageCannotSetTheStartScript) {
  writeConfig("LV_Config.StartScriptOnLongPress=/opt/panel/menu\n");
  load();
  // Logging starts after the load, which sets the script rightfully, so that the line searched for
  // below comes from the page's two attempts. Both spellings name the same variable and must meet
  // the same refusal.
  startLogging();
  CFG_writeConfigVariable("LV_Config.StartScriptOnLongPress", "/bin/sh -c evil");
  CFG_writeConfigVariable("LV_Config_startscriptonlongpress", "/bin/sh -c evil");
  EXPECT_STREQ(cfg.longPressScript, "/opt/panel/menu");
  EXPECT_EQ(value("LV_Config.StartScriptOnLongPress"), "/opt/panel/menu");
  EXPECT_NE(logText().find("StartScriptOnLongPress is set by the configuration file only"), std::string::npos);
}

TEST_F(ConfigVars, LoadFileTakesPlainNamesOfTheApplicationFolder) {
  lvtest::TempDir outside;
  // Each file sets Mark to a text of its own, so the value of Mark tells which file was read. This
  // one also carries a start script, which must not reach cfg from outside the folder.
  lvtest::writeFile(outside.file("evil.ini"), "LV_Config.StartScriptOnLongPress=evil\nLV_Config.Mark=outside\n");
  std::filesystem::create_directories(app.file("sub"));
  lvtest::writeFile(app.file("sub/x.ini"), "LV_Config.Mark=sub\n");
  writeConfig("LV_Config.Mark=plain\n", "other.ini");
  load();
  startLogging();
  // One name for each way out of the folder: an absolute path, a parent step, a subfolder with
  // either slash, a drive letter, the parent itself, and an empty name.
  const std::string refused[] = {outside.file("evil.ini"), "../" + std::filesystem::path(outside.path()).filename().string() + "/evil.ini",
                                 "sub/x.ini", "sub\\x.ini", "C:evil.ini", "..", ""};
  for (const std::string& name : refused) {
    CFG_writeConfigVariable("LV_Config_LoadFile", name.c_str());
    EXPECT_EQ(value("LV_Config.Mark"), "") << name;
  }
  EXPECT_STREQ(cfg.longPressScript, "");
  EXPECT_NE(logText().find("LV_Config_LoadFile takes a file name of the application folder"), std::string::npos);
  // The counterpart to the refusals: a plain name is taken, so the empty Mark above was no general
  // failure to load.
  CFG_writeConfigVariable("LV_Config_LoadFile", "other.ini");
  EXPECT_EQ(value("LV_Config.Mark"), "plain");
}

TEST_F(ConfigVars, AFileThatLoadsItselfEndsAtOnce) {
  // The first line asks for the very file being read. The line behind it must still be taken, so
  // the nested request may neither repeat without end nor break off the outer load.
  writeConfig("LV_Config_LoadFile=lv_config.ini\nLV_Config.After=1\n");
  load();
  EXPECT_EQ(value("LV_Config.After"), "1");
}

// ------------------------------------------------------------------ the main cycle's service

TEST_F(ConfigVars, ModificationsOfAShownPageAreSavedWhenAsked) {
  load();
  stage_.viewState = 1;  // no page shown yet: not a modification
  CFG_writeConfigVariable("LV_Config.Orientation", "0");
  EXPECT_EQ(value("LV_Config_Modified"), "0");
  stage_.viewState = 2;
  CFG_writeConfigVariable("LV_Config.Orientation", "0");
  EXPECT_EQ(value("LV_Config_Modified"), "0") << "the same text is no change";
  CFG_writeConfigVariable("LV_Config_Orientation", "90");
  EXPECT_EQ(value("LV_Config_Modified"), "0") << "only LV_Config. names count";
  CFG_writeConfigVariable("LV_Config.Orientation", "180");
  EXPECT_EQ(value("LV_Config_Modified"), "1");

  CFG_serviceConfigRequests();
  EXPECT_FALSE(lvtest::fileExists(app.file(CFG_DEFAULT_FILE))) << "saved only when asked";
  // A request of 1 saves only together with a modification, which the 180 above provides. Once the
  // file is written, both the request and the modified mark return to 0.
  CFG_writeConfigVariable("LV_Config_Save", "1");
  CFG_serviceConfigRequests();
  EXPECT_NE(savedConfig().find("LV_Config.Orientation=180\r\n"), std::string::npos);
  EXPECT_EQ(value("LV_Config_Modified"), "0");
  EXPECT_EQ(value("LV_Config_Save"), "0");
}

TEST_F(ConfigVars, SaveTwoSavesAtTheNextServiceEvenWithoutChanges) {
  load();
  // No variable was changed since the load, so the file below can only come from the request
  // itself: 2 does not wait for a modification.
  CFG_writeConfigVariable("LV_Config_Save", "2");
  CFG_serviceConfigRequests();
  EXPECT_TRUE(lvtest::fileExists(app.file(CFG_DEFAULT_FILE)));
}

TEST_F(ConfigVars, AFailedSaveIsTriedAgainAtTheNextService) {
  // The folder "later" does not exist yet, so the first save must fail. The request then stays at
  // 2 and the modified mark goes to 1, and the second service succeeds without being asked again
  // once the folder is there.
  std::snprintf(cfg.config_file, sizeof cfg.config_file, "%s", "later/lv_config.ini");
  load();
  CFG_writeConfigVariable("LV_Config_Save", "2");
  CFG_serviceConfigRequests();
  EXPECT_EQ(value("LV_Config_Modified"), "1");
  EXPECT_EQ(value("LV_Config_Save"), "2");
  std::filesystem::create_directories(app.file("later"));
  CFG_serviceConfigRequests();
  EXPECT_TRUE(lvtest::fileExists(app.file("later/lv_config.ini")));
  EXPECT_EQ(value("LV_Config_Modified"), "0");
}

// The file mounted on its own (saved in place) while another process holds it: the
// save is kept for a later service with one line, never a failure line each cycle,
// told at exit while kept, and saved once the file is free.
TEST_F(ConfigVars, AFileAnotherProcessHoldsKeepsTheSaveWithOneLine) {
  lvtest::TempDir volume;
  writeConfig("LV_Config.Start.URL=old\r\n");
  lvtest::writeFile(volume.file("lv_config.ini"), "LV_Config.Start.URL=old\r\n");
  // The mount and the lock-like hold are kept to a child process. Exit code 3 means that the file
  // could not be mounted, and the test is skipped; what the child prints reaches the parent as
  // run.output.
  const lvtest::ChildRun run = lvtest::runInChild([&] {
    const std::string holder = lvtest::mountFileOver(volume.file("lv_config.ini"), app.file(CFG_DEFAULT_FILE));
    if (holder.empty()) return 3;
    startLogging();
    load();
    const int reader = lvtest::heldByAnotherProcess(holder);
    CFG_writeConfigVariable("LV_Config.Start.URL", "http://panel/new.html");
    // Five cycles, each with a new request, while the file is held: the log may gain a single
    // "kept" line and not five.
    for (int cycle = 0; cycle < 5; ++cycle) {
      CFG_writeConfigVariable("LV_Config_Save", "1");
      CFG_serviceConfigRequests();
    }
    CFG_tellUnsavedConfigFile();
    lvtest::letGo(reader);
    // No new request is written after the release: the save kept from the cycles above has to go
    // through by itself.
    CFG_serviceConfigRequests();
    std::printf("%s", lvtest::readFile(holder).c_str());
    // The parent reads the log from the shared folder, so the child has to write out its waiting
    // lines before it ends.
    LOG_flush();
    return 0;
  });
  if (run.exitCode == 3) GTEST_SKIP() << "no mount here";
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_NE(run.output.find("LV_Config.Start.URL=http://panel/new.html"), std::string::npos) << run.output;
  const std::string log = logText();
  EXPECT_EQ(lvtest::timesLogged(log, "Failed to save configurations in file: "), 0u) << log;
  EXPECT_EQ(lvtest::timesLogged(log, "Configurations kept, saved once the file is free: "), 1u) << log;
  EXPECT_NE(log.find("Configurations not saved, the file is still held by another process: lv_config.ini"),
            std::string::npos)
      << log;
}

TEST_F(ConfigVars, AReloadReadsTheFileAgainAndTheStationList) {
  load();
  // Written only after the first load, which found no file, so that 270 can come from the reload
  // alone. The request must then go back to 0, or each later service would reload again.
  writeConfig("LV_Config.Orientation=270\n");
  CFG_writeConfigVariable("LV_Config_Reload", "1");
  CFG_serviceConfigRequests();
  EXPECT_EQ(value("LV_Config.Orientation"), "270");
  EXPECT_EQ(value("LV_Config_Reload"), "0");
  EXPECT_EQ(stage_.cos.count("LV_STATION_save"), 1u) << "the station list registered again";
}

// ------------------------------------------------------------------ the start count-down

TEST_F(ConfigVars, CountDownStartsTheUrlAndWaitsWhileAPointerIsHeld) {
  writeConfig("LV_Config.Start.Timeout=10\nLV_Config.Start.URL=http://10.0.0.9/Start.html\n");
  load();
  CFG_writeConfigVariable("LV_Config_Ready", "1");
  EXPECT_EQ(value("LV_Config_Counter"), "10");
  // From 10, six ticks leave 4. The thirty ticks under a held pointer change nothing, three more
  // leave 1, and the tenth counted tick starts the URL. The twenty after that must not start it
  // again.
  for (int second = 0; second < 6; ++second) CFG_tickStartCounter();
  stage_.pointerHeld = true;
  for (int second = 0; second < 30; ++second) CFG_tickStartCounter();
  EXPECT_EQ(value("LV_Config_Counter"), "4");
  EXPECT_TRUE(stage_.started.empty());
  stage_.pointerHeld = false;
  for (int second = 0; second < 3; ++second) CFG_tickStartCounter();
  EXPECT_TRUE(stage_.started.empty());
  CFG_tickStartCounter();
  EXPECT_EQ(stage_.started, std::vector<std::string>{"http://10.0.0.9/Start.html"});
  for (int second = 0; second < 20; ++second) CFG_tickStartCounter();
  EXPECT_EQ(stage_.started.size(), 1u) << "once";
}

TEST_F(ConfigVars, CountDownNeedsAReadyPageAndAUrl) {
  struct Case {
    const char* label;
    const char* url;
    std::function<void()> after;
  } cases[] = {
      {"a URL shorter than 9 characters", "http://x", [] {}},
      {"stopped by the Configuration dialog", "http://10.0.0.9/", CFG_resetConfigReady},
      {"Start.Timeout 0 never counts", "http://10.0.0.9/",
       [] {
         CFG_writeConfigVariable("LV_Config.Start.Timeout", "0");
         CFG_writeConfigVariable("LV_Config_Ready", "1");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    CFG_resetConfigVariables();
    stage_ = Stage{};
    load();
    CFG_writeConfigVariable("LV_Config.Start.URL", c.url);
    CFG_writeConfigVariable("LV_Config_Ready", "1");
    c.after();
    // Three times the default timeout of 10, so a count-down that was running would have ended
    // long before.
    for (int second = 0; second < 30; ++second) CFG_tickStartCounter();
    EXPECT_TRUE(stage_.started.empty());
  }
}

// ------------------------------------------------------------------ the network adapter

TEST_F(ConfigVars, AdapterSettingsComeFromTheAdapterAndGoToTheRecord) {
  // Two adapters that differ in every value, so that a mix-up shows. Eth.Iface counts from 0 in
  // the order of this list: "1" picks eth1, and its DHCP flag, true here, reads as "1".
  OS_networkHooks().listAdapters = [](std::vector<NetAdapter>& out) -> int32_t {
    out.clear();
    out.push_back({"eth0", "first", {"10.0.0.2"}, {"255.0.0.0"}, "10.0.0.1", {1, 2, 3, 4, 5, 6}, false});
    out.push_back({"eth1", "second", {"172.16.0.2"}, {"255.255.0.0"}, "172.16.0.1", {1, 2, 3, 4, 5, 7}, true});
    return 0;
  };
  load();
  CFG_writeConfigVariable("LV_Config.Eth.Iface", "1");
  EXPECT_EQ(networkInfo.configuredIface, 1);
  EXPECT_EQ(value("LV_Config.Eth.IP"), "172.16.0.2");
  EXPECT_EQ(value("LV_Config.Eth.Subnet"), "255.255.0.0");
  EXPECT_EQ(value("LV_Config.Eth.Gateway"), "172.16.0.1");
  EXPECT_EQ(value("LV_Config.Eth.DHCP"), "1");
  EXPECT_EQ(value("LV_Config_Eth.Name"), "eth1");

  // Eth.Apply puts the typed addresses into the record (the system is left alone).
  CFG_writeConfigVariable("LV_Config.Eth.IP", "172.16.0.99");
  CFG_writeConfigVariable("LV_Config.Eth.DHCP", "0");
  // Filled by hand, so that the check below can see Eth.Apply empty it.
  std::snprintf(networkInfo.clientId, sizeof networkInfo.clientId, "%s", "AC100002_001");
  CFG_writeConfigVariable("LV_Config_Eth.Apply", "1");
  EXPECT_STREQ(networkInfo.ip, "172.16.0.99");
  EXPECT_EQ(networkInfo.dhcpEnabled, 0u);
  EXPECT_STREQ(networkInfo.clientId, "") << "made again from the new address";
}

}  // namespace
