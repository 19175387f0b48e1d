// The settings file: defaults, reading, migrations of older files, writing,
// protected passwords, the dump into the log and the window profile.
#include "app/settings.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/os_files.h"
#include "core/secret.h"
#include "support/deployment.h"
#include "support/full_disk.h"
#include "support/test_support.h"

namespace {

const CfgParam& rowOf(const char* key) {
  for (const CfgParam& row : CFG_settingsTable())
    if (std::strcmp(row.key, key) == 0) return row;
  ADD_FAILURE() << "no row " << key;
  return CFG_settingsTable()[0];
}

std::string printed(const char* key, const ConfigRecord& record = cfg) {
  char buffer[CFG_VALUE_SIZE];
  const CfgParam& row = rowOf(key);
  row.print(row, buffer, sizeof buffer, &record);
  return buffer;
}

std::string crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\r\n";
  return out;
}

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    CFG_reset();
    SEC_reset();
    OS_setAppDataFolder(appData.path().c_str());
    SEC_setKeyFolder(keys.path().c_str());
    OS_setAppFolder(app.path().c_str());
  }
  void TearDown() override {
    CFG_reset();
    SEC_reset();
    lvtest::resetCoreState();
  }

  std::string settingsPath() const { return app.file("LumaviewTor.xml"); }
  std::string settingsText() const { return lvtest::readFile(settingsPath()); }
  // A settings file with the given elements under the root.
  void writeSettings(const std::string& elements) {
    lvtest::writeFile(settingsPath(),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n" + elements +
                          "</Lumvu>\r\n");
  }
  // Logging on into LumaviewTor_log.txt of the application folder.
  void startLogging() {
    cfg.debug_level = cfg.debug_level != 0 ? cfg.debug_level : 1;
    std::snprintf(cfg.log_file, sizeof cfg.log_file, "%s", "LumaviewTor_log.txt");
    LOG_enable(true);
  }
  std::string logText() {
    LOG_flush();
    return lvtest::readFile(app.file("LumaviewTor_log.txt"));
  }

  lvtest::TempDir app;
  lvtest::TempDir keys;
  lvtest::TempDir appData;
};

// ------------------------------------------------------------------ defaults

TEST_F(SettingsTest, EveryKeyHasItsDefaultAndKeysWithoutOneKeepTheirValue) {
  // Keys without a default and the parts of loading_msg without one keep what they had.
  std::snprintf(cfg.proxy_user, sizeof cfg.proxy_user, "%s", "puser");
  std::snprintf(cfg.http_bind_ip, sizeof cfg.http_bind_ip, "%s", "10.0.0.1");
  std::snprintf(cfg.cookie, sizeof cfg.cookie, "%s", "a=b");
  std::snprintf(cfg.bg_color, sizeof cfg.bg_color, "%s", "");
  cfg.version = 77;
  cfg.httpd_enabled = 1;
  cfg.remote_mode = 2;
  cfg.boot_delay_sec = 4;
  cfg.set_width = 640;
  cfg.soc_rcvtimeo_ms = 2500;
  cfg.oxaagent_en = 1;
  cfg.loading_msg.box[2] = 99;
  cfg.loading_msg.color1 = 0x123456;
  // Run-time fields that belong to other modules.
  cfg.singleRunCount = 3;
  std::snprintf(cfg.currentCookie, sizeof cfg.currentCookie, "%s", "run=1");
  cfg.optionBits = option_bits::Bit40 | option_bits::StopRequest;

  EXPECT_EQ(CFG_load(), 0);

  struct Case {
    const char* key;
    std::string expected;
  };
  const Case cases[] = {
      {"version", "77"},
      {"start_page", "http://localhost/"},
      {"log_file", "LumaviewTor_log.txt"},
      {"proxy_host", ""},
      {"proxy_port", "80"},
      {"proxy_user", "puser"},
      {"prompt_url", "0"},
      {"full_redraw", "1"},
      {"debug_level", "1"},
      {"kiosk", "6"},
      {"keep_alive", "1"},
      {"httpd_enabled", "1"},
      {"http_port", "8085"},
      {"http_bind_ip", "10.0.0.1"},
      {"sip", "1"},
      {"img_mem_max", "104857600"},
      {"temp_dir", "~lv~"},
      {"warn_btn", "1;5;!;1,1,50,50;255,128,64;0,0,0;"},
      {"remote_mode", "2"},
      {"teq_cache", "1"},
      {"loading_msg", "1;0;Loading...;0,0,99,0;86,52,18;0,0,0;"},
      {"config_page", "lv_config/lv_config.html"},
      {"config_file", "lv_config.ini"},
      {"boot_delay_sec", "4"},
      {"set_width", "640"},
      {"tmz_en", "0"},
      {"mem_ramdisk_kb", "8196"},
      {"mem_heap1_kb", "10240"},
      {"mem_heap2_kb", "10240"},
      {"mem_heap3_kb", "40960"},
      {"mem_heap4_kb", "10240"},
      {"mem_lrheap_kb", "2048"},
      {"mem_utils_kb", "10240"},
      {"mfc_http_en", "3"},
      {"mfc_http_cache", "1"},
      {"http_version", "1"},
      {"shift_hotkeys_en", "1"},
      {"perco_file", "LumaviewTor_perco.xml"},
      {"storage_path", ""},
      {"built_in_dialog", "0"},
      {"scale_factor", "1"},
      {"export_en", "0"},
      {"export_path", ""},
      {"check_for_update", "0"},
      {"cookie", "a=b"},
      {"soc_contimeo_ms", "3000"},
      {"soc_rcvtimeo_ms", "2500"},
      {"view_alignment", "0"},
      {"optimize_first_redraw", "1"},
      {"return_to_config_page_sec", "10"},
      {"storage_file_ext", ""},
      {"oxaagent_en", "1"},
      {"swipe_detection_delay_ms", "150"},
      {"svg_enabled", "1"},
      {"srv_code_page_file", ""},
      {"cds3_key", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(printed(c.key), c.expected) << c.key;
  EXPECT_EQ(cfg.scale_factor, 1.0f);
  EXPECT_EQ(cfg.warn_btn.color1, 0x004080FFu);

  EXPECT_EQ(cfg.initMark, CFG_INIT_MARK);
  EXPECT_EQ(cfg.debugLevel2, 0);
  EXPECT_EQ(cfg.bgColorValue, 0u);
  EXPECT_EQ(cfg.tooltipTimeMs, 4000);
  EXPECT_EQ(cfg.tooltipTextColor, 0u);
  EXPECT_EQ(cfg.tooltipBackColor, 0xFFFFFFu);
  EXPECT_EQ(cfg.pageStartDefault, 3);
  EXPECT_EQ(cfg.serverOption, 1);
  EXPECT_EQ(cfg.optionBits, option_bits::StopRequest | option_bits::Bit800 | option_bits::Bit20000 |
                                option_bits::Bit40000);
  EXPECT_EQ(cfg.conTimeoutMs, 3000);
  EXPECT_EQ(cfg.rcvTimeoutMs, 2500);
  EXPECT_EQ(cfg.sndTimeoutMs, 10000);
  EXPECT_EQ(cfg.singleRunCount, 3);
  EXPECT_STREQ(cfg.currentCookie, "run=1");
}

TEST_F(SettingsTest, AMissingFileLeavesDefaultsAndWritesNothing) {
  EXPECT_EQ(CFG_load(), 0);
  EXPECT_FALSE(lvtest::fileExists(settingsPath()));
}

TEST_F(SettingsTest, AReloadReturnsMissingKeysToTheirDefaults) {
  writeSettings("<version>148</version><kiosk>2</kiosk><http_user>op</http_user>\r\n");
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_EQ(cfg.kiosk, 2);
  writeSettings("<version>148</version>\r\n");
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_EQ(cfg.kiosk, 6);
  EXPECT_STREQ(cfg.http_user, "op");  // no default: keeps what it had
}

// A URL's credentials hold for its run only: a reload of a file without those keys
// gives them back what they held before the run, and a save never writes the URL's.
TEST_F(SettingsTest, AReloadEndsTheCredentialsOfTheRunsUrl) {
  for (const char* before : {"", "op"}) {
    SCOPED_TRACE(std::string("held before the run: '") + before + "'");
    writeSettings("<version>148</version>\r\n");
    ASSERT_EQ(CFG_load(), 1);
    std::snprintf(cfg.http_user, sizeof cfg.http_user, "%s", before);
    char user[sizeof cfg.http_user] = "opuser", password[sizeof cfg.http_pass] = "Pw91secret";
    CFG_setForThisRun(cfg.http_user, user, sizeof user);
    CFG_setForThisRun(cfg.http_pass, password, sizeof password);
    ASSERT_EQ(CFG_load(), 1);
    EXPECT_STREQ(cfg.http_user, before);
    EXPECT_STREQ(cfg.http_pass, "");
    ASSERT_EQ(CFG_save(), 1);
    EXPECT_EQ(settingsText().find("opuser"), std::string::npos) << settingsText();
    ASSERT_EQ(CFG_load(), 1);
    EXPECT_STREQ(cfg.http_user, before);
    EXPECT_STREQ(cfg.http_pass, "") << "no password of the URL saved";
  }
}

// ------------------------------------------------------------------ the file's values

TEST_F(SettingsTest, ValuesAreReadAndPrintedByTheirFormat) {
  struct Case {
    const char* key;
    const char* text;
    int32_t parsed;
    const char* printed;
  };
  const Case cases[] = {
      {"http_port", "0x1F90", 1, "8080"},        // hexadecimal for "%d"
      {"mem_heap1_kb", "0x100", 1, "256"},       // and for "%u"
      {"img_mem_max", "0x100", 1, "0"},          // not for "%lu": the 0 in front is the number
      {"http_port", "12abc", 1, "12"},
      // Out of the key's range or type: refused, the default stays.
      {"http_port", "-21", 0, "8085"},
      {"http_port", "0", 0, "8085"},
      {"http_port", "65536", 0, "8085"},
      {"http_port", "0xFFFFFFFF", 0, "8085"},
      {"http_port", "65535", 1, "65535"},
      {"proxy_port", "0", 0, "80"},
      {"boot_delay_sec", "-1", 0, "0"},          // not 4294967295
      {"mem_heap1_kb", "4294967296", 0, "10240"},
      {"debug_level", "-1", 0, "1"},             // not 255
      {"debug_level", "513", 1, "513"},
      {"kiosk", "7", 0, "6"},
      {"kiosk", "0", 1, "0"},
      {"soc_contimeo_ms", "-5", 0, "3000"},
      {"version", "4294967295", 0, "0"},          // beyond an int32
      {"http_port", "abc", 0, "8085"},           // unreadable: unchanged
      {"http_port", "0x", 0, "8085"},
      {"http_port", "99999999999", 0, "8085"},   // no 32-bit number
      {"mem_heap1_kb", "4294967295", 1, "4294967295"},
      {"scale_factor", "1.5", 1, "1.5"},
      {"scale_factor", "1.0", 1, "1"},
      {"scale_factor", "0.25", 1, "0.25"},
      {"scale_factor", "+2", 1, "2"},
      {"scale_factor", "nan", 0, "1"},
      {"scale_factor", "x", 0, "1"},
      {"temp_dir", "C:\\temp", 1, "C:\\temp"},
  };
  for (const Case& c : cases) {
    CFG_load();
    const CfgParam& row = rowOf(c.key);
    EXPECT_EQ(CFG_parseValue(row, c.text, &cfg), c.parsed) << c.key << " " << c.text;
    EXPECT_EQ(printed(c.key), c.printed) << c.key << " " << c.text;
  }
  CFG_parseValue(rowOf("boot_delay_sec"), "-1", &cfg);
  EXPECT_STREQ(LOG_lastErrorText(),
               "Error: settings value boot_delay_sec \"-1\" is out of range (0 to 4294967295) and not taken!\n");
}

// A bad value in the file is refused where it stands; the other keys are read.
TEST_F(SettingsTest, AnOutOfRangeValueOfTheFileKeepsTheDefault) {
  writeSettings("<version>148</version><boot_delay_sec>-1</boot_delay_sec><debug_level>-1</debug_level>"
                "<http_port>70000</http_port><kiosk>2</kiosk>\r\n");
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_EQ(cfg.boot_delay_sec, 0u);
  EXPECT_EQ(cfg.debug_level, 1);
  EXPECT_EQ(cfg.debugLevel2, 0);
  EXPECT_EQ(cfg.http_port, 8085);
  EXPECT_EQ(cfg.kiosk, 2);
}

// A text longer than its field is not taken (cut, a start page or a path would name
// another page or file); prints are cut to their buffer.
TEST_F(SettingsTest, TextsLongerThanTheirFieldAreNotTakenAndPrintsAreCut) {
  std::string longText(400, 'x');
  std::snprintf(cfg.bg_color, sizeof cfg.bg_color, "kept");
  EXPECT_EQ(CFG_parseValue(rowOf("bg_color"), longText.c_str(), &cfg), 0);
  EXPECT_STREQ(cfg.bg_color, "kept");
  EXPECT_STREQ(LOG_lastErrorText(), "Error: settings value bg_color of 400 bytes is too long (at most 31) and not taken!\n");
  ASSERT_EQ(CFG_parseValue(rowOf("bg_color"), std::string(31, 'x').c_str(), &cfg), 1);
  EXPECT_EQ(std::string(cfg.bg_color), std::string(31, 'x'));
  ASSERT_EQ(CFG_parseValue(rowOf("start_page"), std::string(259, 'x').c_str(), &cfg), 1);
  EXPECT_EQ(std::strlen(cfg.start_page), 259u);

  char small[8];
  CFG_printValue(rowOf("start_page"), small, sizeof small, &cfg);
  EXPECT_STREQ(small, "xxxxxxx");
  // A field without its terminator is still read only within the field.
  std::memset(cfg.bg_color, 'y', sizeof cfg.bg_color);
  EXPECT_EQ(printed("bg_color"), std::string(32, 'y'));

  // From the file: "<243 q>.htmlXXXXXXXXXX" cut to 259 characters would start "<243 q>.html".
  const std::string page = "http://plc/" + std::string(243, 'q') + ".htmlXXXXXXXXXX";
  writeSettings("<version>148</version><start_page>" + page + "</start_page><kiosk>2</kiosk>\r\n");
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_STREQ(cfg.start_page, "http://localhost/");
  EXPECT_EQ(cfg.kiosk, 2);
  EXPECT_STREQ(LOG_lastErrorText(),
               "Error: settings value start_page of 269 bytes is too long (at most 259) and not taken!\n");
}

TEST_F(SettingsTest, FileValuesAreDecodedAndEmptyElementsEmptyOnlyTexts) {
  writeSettings(
      "  <version>148</version>\r\n  <start_page></start_page>\r\n  <http_port/>\r\n"
      "  <config_file>a &amp; b &lt;c&gt; &#233;</config_file>\r\n  <kiosk>  3 </kiosk>\r\n"
      "  <unknown_key>1</unknown_key>\r\n  <temp_dir>&#32;t</temp_dir>\r\n");
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_STREQ(cfg.start_page, "");
  EXPECT_EQ(cfg.http_port, 8085);
  EXPECT_STREQ(cfg.config_file, "a & b <c> \xC3\xA9");
  EXPECT_EQ(cfg.kiosk, 3);
  EXPECT_STREQ(cfg.temp_dir, " t");
}

TEST_F(SettingsTest, DebugLevelCarriesTheSecondLevelInItsHighByte) {
  writeSettings("<version>148</version><debug_level>513</debug_level>\r\n");
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_EQ(cfg.debug_level, 1);
  EXPECT_EQ(cfg.debugLevel2, 2);
  ASSERT_EQ(CFG_save(), 1);
  EXPECT_NE(settingsText().find("  <debug_level>513</debug_level>\r\n"), std::string::npos);
  EXPECT_EQ(cfg.debug_level, 1);  // the record itself never holds the combined value
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_EQ(cfg.debug_level, 1);
  EXPECT_EQ(cfg.debugLevel2, 2);
}

// ------------------------------------------------------------------ older files

TEST_F(SettingsTest, OlderFilesAreMigratedAndWrittenBack) {
  struct Case {
    int version;
    uint32_t imgIn;
    int teqIn;
    uint32_t imgOut;
    int teqOut;
  };
  const Case cases[] = {
      {132, 2097152, 0, 104857600, 1},
      {133, 2097152, 0, 2097152, 1},
      {143, 5000000, 0, 5000000, 1},
      {144, 2097152, 0, 2097152, 0},
      {148, 2097152, 0, 2097152, 0},
  };
  for (const Case& c : cases) {
    writeSettings("<version>" + std::to_string(c.version) + "</version><img_mem_max>" + std::to_string(c.imgIn) +
                  "</img_mem_max><teq_cache>" + std::to_string(c.teqIn) + "</teq_cache>\r\n");
    std::string before = settingsText();
    ASSERT_EQ(CFG_load(), 1);
    EXPECT_EQ(cfg.img_mem_max, c.imgOut) << c.version;
    EXPECT_EQ(cfg.teq_cache, c.teqOut) << c.version;
    std::string after = settingsText();
    if (c.version < 148) {
      EXPECT_NE(after.find("<version>148</version>"), std::string::npos) << c.version;
      EXPECT_NE(after.find("<img_mem_max>" + std::to_string(c.imgOut) + "</img_mem_max>"), std::string::npos);
      EXPECT_EQ(cfg.version, 148);
    } else {
      EXPECT_EQ(after, before);
    }
  }
}

TEST_F(SettingsTest, StartPageOfVersion147AndOlderGetsItsCapital) {
  struct Case {
    int version;
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {147, "/start.html", "Start.html"}, {147, "START.HTML", "Start.html"}, {100, "start.html", "Start.html"},
      {148, "start.html", "start.html"},  {147, "//start.html", "//start.html"}, {147, "x/start.html", "x/start.html"},
  };
  for (const Case& c : cases) {
    writeSettings("<version>" + std::to_string(c.version) + "</version><start_page>" + c.in + "</start_page>\r\n");
    ASSERT_EQ(CFG_load(), 1);
    EXPECT_STREQ(cfg.start_page, c.out) << c.version << " " << c.in;
  }
}

TEST_F(SettingsTest, LoadingFixesPathsSmallWarningButtonAndWindowMode) {
  std::string full(259, 'p');
  writeSettings("<version>148</version><storage_path>/data</storage_path><export_path>exp\\</export_path>"
                "<scale_factor>0</scale_factor><kiosk>6</kiosk>"
                "<warn_btn>1;7;Hi;1,1,23,23;10,20,30;1,2,3;</warn_btn>"
                "<srv_code_page_file>x</srv_code_page_file><perco_file>" +
                full + "</perco_file>\r\n");
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_STREQ(cfg.storage_path, "/data\\");
  EXPECT_STREQ(cfg.export_path, "exp\\");
  EXPECT_EQ(cfg.kiosk, 5);
  EXPECT_EQ(printed("warn_btn"), "1;7;Hi;1,1,50,50;10,20,30;1,2,3;");

  writeSettings("<version>148</version><storage_path>" + full + "</storage_path><kiosk>6</kiosk>"
                "<warn_btn>1;7;Hi;1,1,23,24;10,20,30;1,2,3;</warn_btn>\r\n");
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_EQ(std::string(cfg.storage_path), full);  // no room for the separator
  EXPECT_EQ(cfg.kiosk, 6);
  EXPECT_EQ(printed("warn_btn"), "1;7;Hi;1,1,23,24;10,20,30;1,2,3;");
}

// ------------------------------------------------------------------ box records

TEST_F(SettingsTest, BoxRecordTextRoundTrips) {
  const char* texts[] = {
      "1;5;!;1,1,50,50;255,128,64;0,0,0;",
      "1;0;;0,0,0,0;0,0,0;0,0,0;",
      "0;2;logo.png;-10,20,300,400;1,2,3;4,5,6;",
  };
  for (const char* text : texts) {
    ASSERT_EQ(CFG_parseBoxRecord(rowOf("loading_msg"), text, &cfg), 1) << text;
    EXPECT_EQ(printed("loading_msg"), text);
  }
  EXPECT_EQ(cfg.loading_msg.color2, 0x060504u);
}

TEST_F(SettingsTest, BoxRecordTextIsCheckedStepByStep) {
  // Colour parts are cut to 8 bits, the label to 39 bytes.
  std::string label(50, 'L');
  ASSERT_EQ(CFG_parseBoxRecord(rowOf("warn_btn"), ("1;5;" + label + ";1,2,3,4;256,257,511;0,0,0;").c_str(), &cfg),
            1);
  EXPECT_EQ(std::string(cfg.warn_btn.text), std::string(39, 'L'));
  EXPECT_EQ(cfg.warn_btn.color1, 0xFF0100u);

  struct Case {
    const char* text;
    const char* printed;  // what was taken before the step that failed
  };
  const Case cases[] = {
      {"", "1;5;!;1,1,50,50;255,128,64;0,0,0;"},
      {"x;5;a;1,1,1,1;1,1,1;1,1,1;", "1;5;!;1,1,50,50;255,128,64;0,0,0;"},
      {"0", "0;5;!;1,1,50,50;255,128,64;0,0,0;"},
      {"0;9", "0;9;!;1,1,50,50;255,128,64;0,0,0;"},
      {"0;9;label", "0;9;!;1,1,50,50;255,128,64;0,0,0;"},
      {"0;9;new;1,2", "0;9;new;1,1,50,50;255,128,64;0,0,0;"},
      {"0;9;new;1,2,3,4;", "0;9;new;1,2,3,4;255,128,64;0,0,0;"},
      {"0;9;new;1,2,3,4;7,8,9;", "0;9;new;1,2,3,4;7,8,9;0,0,0;"},
  };
  for (const Case& c : cases) {
    CFG_load();
    EXPECT_EQ(CFG_parseBoxRecord(rowOf("warn_btn"), c.text, &cfg), 0) << c.text;
    EXPECT_EQ(printed("warn_btn"), c.printed) << c.text;
  }
}

// ------------------------------------------------------------------ writing

TEST_F(SettingsTest, DefaultsAreWrittenByteForByte) {
  ASSERT_EQ(CFG_load(), 0);
  ASSERT_EQ(CFG_save(), 1);
  const std::string expected = crlf({
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>",
      "<Lumvu>",
      "  <!--Configuration file of the LumaviewTor-->",
      "  <version>148</version>",
      "  <start_page>http://localhost/</start_page>",
      "  <log_file>LumaviewTor_log.txt</log_file>",
      "  <proxy_host></proxy_host>",
      "  <proxy_port>80</proxy_port>",
      "  <proxy_user></proxy_user>",
      "  <proxy_pass></proxy_pass>",
      "  <http_user></http_user>",
      "  <http_pass></http_pass>",
      "  <oxa_user></oxa_user>",
      "  <oxa_pass></oxa_pass>",
      "  <prompt_url>0</prompt_url>",
      "  <full_redraw>1</full_redraw>",
      "  <debug_level>1</debug_level>",
      "  <kiosk>6</kiosk>",
      "  <keep_alive>1</keep_alive>",
      "  <httpd_enabled>0</httpd_enabled>",
      "  <http_port>8085</http_port>",
      "  <http_bind_ip></http_bind_ip>",
      "  <sip>1</sip>",
      "  <img_mem_max>104857600</img_mem_max>",
      "  <temp_dir>~lv~</temp_dir>",
      "  <warn_btn>1;5;!;1,1,50,50;255,128,64;0,0,0;</warn_btn>",
      "  <remote_mode>0</remote_mode>",
      "  <teq_cache>1</teq_cache>",
      "  <loading_msg>1;0;Loading...;0,0,0,0;0,0,0;0,0,0;</loading_msg>",
      "  <show_selection>0</show_selection>",
      "  <config_page>lv_config/lv_config.html</config_page>",
      "  <config_file>lv_config.ini</config_file>",
      "  <httpd_debug_level>0</httpd_debug_level>",
      "  <boot_delay_sec>0</boot_delay_sec>",
      "  <set_width>0</set_width>",
      "  <set_height>0</set_height>",
      "  <inactivity_to_sec>0</inactivity_to_sec>",
      "  <inactivity_pts_ms>0</inactivity_pts_ms>",
      "  <tmz_en>0</tmz_en>",
      "  <mem_ramdisk_kb>8196</mem_ramdisk_kb>",
      "  <mem_heap1_kb>10240</mem_heap1_kb>",
      "  <mem_heap2_kb>10240</mem_heap2_kb>",
      "  <mem_heap3_kb>40960</mem_heap3_kb>",
      "  <mem_heap4_kb>10240</mem_heap4_kb>",
      "  <mem_lrheap_kb>2048</mem_lrheap_kb>",
      "  <mem_utils_kb>10240</mem_utils_kb>",
      "  <mfc_http_en>3</mfc_http_en>",
      "  <mfc_http_cache>1</mfc_http_cache>",
      "  <http_version>1</http_version>",
      "  <shift_hotkeys_en>1</shift_hotkeys_en>",
      "  <perco_file>LumaviewTor_perco.xml</perco_file>",
      "  <storage_path></storage_path>",
      "  <built_in_dialog>0</built_in_dialog>",
      "  <scale_factor>1</scale_factor>",
      "  <export_en>0</export_en>",
      "  <export_path></export_path>",
      "  <check_for_update>0</check_for_update>",
      "  <cookie></cookie>",
      "  <soc_contimeo_ms>3000</soc_contimeo_ms>",
      "  <soc_rcvtimeo_ms>0</soc_rcvtimeo_ms>",
      "  <soc_sndtimeo_ms>0</soc_sndtimeo_ms>",
      "  <view_alignment>0</view_alignment>",
      "  <bg_color></bg_color>",
      "  <optimize_first_redraw>1</optimize_first_redraw>",
      "  <return_to_config_page_sec>10</return_to_config_page_sec>",
      "  <storage_file_ext></storage_file_ext>",
      "  <oxaagent_en>0</oxaagent_en>",
      "  <swipe_detection_delay_ms>150</swipe_detection_delay_ms>",
      "  <svg_enabled>1</svg_enabled>",
      "  <srv_code_page_file></srv_code_page_file>",
      "  <cds3_key></cds3_key>",
      "</Lumvu>",
  });
  EXPECT_EQ(settingsText(), expected);
  EXPECT_FALSE(lvtest::fileExists(app.file("LumaviewTor.xml.new")));
}

TEST_F(SettingsTest, LoadSaveLoadKeepsEveryValue) {
  writeSettings(
      "<version>148</version><start_page>http://plc:8080/a b?x=1&amp;y=&lt;2&gt;</start_page>"
      "<proxy_host>&#32;lead</proxy_host><http_user>op</http_user><http_pass>pw</http_pass>"
      "<kiosk>2</kiosk><img_mem_max>4000000000</img_mem_max><scale_factor>0.75</scale_factor>"
      "<warn_btn>0;3;W&amp;;2,3,40,41;1,2,3;4,5,6;</warn_btn><loading_msg>1;2;img.png;5,6,7,8;9,9,9;8,8,8;</loading_msg>"
      "<cookie>a=1; b=2</cookie><soc_sndtimeo_ms>-1</soc_sndtimeo_ms><config_file>\xC3\xA4.ini</config_file>"
      "<set_height>-5</set_height><debug_level>770</debug_level>\r\n");
  ASSERT_EQ(CFG_load(), 1);
  std::vector<std::string> first;
  for (const CfgParam& row : CFG_settingsTable()) first.push_back(printed(row.key));
  ASSERT_EQ(CFG_save(), 1);

  lvtest::resetCoreState();
  OS_setAppFolder(app.path().c_str());
  ASSERT_EQ(CFG_load(), 1);
  size_t i = 0;
  for (const CfgParam& row : CFG_settingsTable()) EXPECT_EQ(printed(row.key), first[i++]) << row.key;
  EXPECT_STREQ(cfg.proxy_host, " lead");
  EXPECT_STREQ(cfg.start_page, "http://plc:8080/a b?x=1&y=<2>");
  EXPECT_EQ(cfg.debug_level, 2);
  EXPECT_EQ(cfg.debugLevel2, 3);
}

TEST_F(SettingsTest, PasswordsAreStoredProtectedAndReadBack) {
  CFG_load();
  std::snprintf(cfg.http_pass, sizeof cfg.http_pass, "%s", "s3cret<&>");
  std::snprintf(cfg.proxy_pass, sizeof cfg.proxy_pass, "%s", "proxy-pw");
  std::snprintf(cfg.oxa_pass, sizeof cfg.oxa_pass, "%s", std::string(39, 'o').c_str());
  ASSERT_EQ(CFG_save(), 1);
  std::string text = settingsText();
  for (const char* secret : {"s3cret", "proxy-pw", "ooooooooo"}) EXPECT_EQ(text.find(secret), std::string::npos);
  for (const char* key : {"<http_pass>enc1:", "<proxy_pass>enc1:", "<oxa_pass>enc1:"})
    EXPECT_NE(text.find(key), std::string::npos) << key;

  std::memset(cfg.http_pass, 0, sizeof cfg.http_pass);
  std::memset(cfg.proxy_pass, 0, sizeof cfg.proxy_pass);
  std::memset(cfg.oxa_pass, 0, sizeof cfg.oxa_pass);
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_STREQ(cfg.http_pass, "s3cret<&>");
  EXPECT_STREQ(cfg.proxy_pass, "proxy-pw");
  EXPECT_EQ(std::string(cfg.oxa_pass), std::string(39, 'o'));
}

TEST_F(SettingsTest, PlainPasswordOfAnOlderFileIsReadAndSavedProtected) {
  writeSettings("<version>148</version><proxy_pass>old-plain</proxy_pass><http_pass></http_pass>\r\n");
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_STREQ(cfg.proxy_pass, "old-plain");
  EXPECT_STREQ(cfg.http_pass, "");
  ASSERT_EQ(CFG_save(), 1);
  std::string text = settingsText();
  EXPECT_EQ(text.find("old-plain"), std::string::npos);
  EXPECT_NE(text.find("<proxy_pass>enc1:"), std::string::npos);
  EXPECT_NE(text.find("<http_pass></http_pass>"), std::string::npos);
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_STREQ(cfg.proxy_pass, "old-plain");
}

TEST_F(SettingsTest, APasswordUnderAnotherKeyIsNeverShownAndAReloadKeepsTheOneInUse) {
  CFG_load();
  std::snprintf(cfg.http_pass, sizeof cfg.http_pass, "%s", "first-key-pw");
  ASSERT_EQ(CFG_save(), 1);
  lvtest::TempDir otherKeys;
  SEC_setKeyFolder(otherKeys.path().c_str());
  SEC_protect("make the other key");
  // A value that cannot be read is like one that does not parse: the field keeps
  // what it had, so a reload never wipes the password in use.
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_STREQ(cfg.http_pass, "first-key-pw");
  EXPECT_EQ(std::string(LOG_lastErrorText()).find("first-key-pw"), std::string::npos);
  // A fresh start has nothing to keep.
  lvtest::resetCoreState();
  OS_setAppFolder(app.path().c_str());
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_STREQ(cfg.http_pass, "");
}

TEST_F(SettingsTest, APasswordThatCannotBeProtectedFailsTheSaveAndKeepsTheFile) {
  CFG_load();
  std::snprintf(cfg.http_pass, sizeof cfg.http_pass, "%s", "stored-pw");
  ASSERT_EQ(CFG_save(), 1);
  const std::string before = settingsText();

  // A damaged key: the password can be neither protected nor written in clear.
  lvtest::TempDir damagedKeys;
  lvtest::writeFile(damagedKeys.file("secret.key"), "short");
  SEC_setKeyFolder(damagedKeys.path().c_str());
  std::snprintf(cfg.http_pass, sizeof cfg.http_pass, "%s", "changed-pw");
  cfg.kiosk = 3;
  EXPECT_EQ(CFG_save(), 0);
  EXPECT_EQ(settingsText(), before);
  EXPECT_EQ(settingsText().find("changed-pw"), std::string::npos);
  EXPECT_FALSE(lvtest::fileExists(app.file("LumaviewTor.xml.new")));

  // Without a password to protect the key is not needed.
  cfg.http_pass[0] = '\0';
  EXPECT_EQ(CFG_save(), 1);
  EXPECT_NE(settingsText().find("<kiosk>3</kiosk>"), std::string::npos);
}

TEST_F(SettingsTest, SavingKeepsTheFilesModeAndALinkInsideTheFolder) {
  namespace fs = std::filesystem;
  // A new file names users and hosts: for the user only.
  CFG_load();
  ASSERT_EQ(CFG_save(), 1);
  EXPECT_EQ(fs::status(settingsPath()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A mode the operator gave the file stays.
  fs::permissions(settingsPath(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  cfg.kiosk = 3;
  ASSERT_EQ(CFG_save(), 1);
  EXPECT_EQ(fs::status(settingsPath()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

  // A settings file kept in a sub-folder (a persistent partition) through a link.
  fs::create_directory(app.file("store"));
  fs::rename(settingsPath(), app.file("store/LumaviewTor.xml"));
  fs::create_symlink("store/LumaviewTor.xml", settingsPath());
  cfg.kiosk = 4;
  ASSERT_EQ(CFG_save(), 1);
  EXPECT_TRUE(fs::is_symlink(settingsPath()));
  EXPECT_NE(lvtest::readFile(app.file("store/LumaviewTor.xml")).find("<kiosk>4</kiosk>"), std::string::npos);
  EXPECT_FALSE(lvtest::fileExists(app.file("store/LumaviewTor.xml.new")));
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_EQ(cfg.kiosk, 4);
}

// A link out of the folder is never written through: the file it points to (here
// any file of the user's) is not replaced by the settings, and the link stays.
TEST_F(SettingsTest, ALinkOutOfTheFolderIsNotWrittenThrough) {
  namespace fs = std::filesystem;
  lvtest::TempDir elsewhere;
  const std::string outside = elsewhere.file("notes.txt");
  lvtest::writeFile(outside, "the user's notes");
  fs::create_symlink(outside, settingsPath());
  EXPECT_EQ(CFG_load(), 0) << "not a settings file";
  EXPECT_EQ(CFG_save(), 0);
  EXPECT_EQ(lvtest::readFile(outside), "the user's notes");
  EXPECT_TRUE(fs::is_symlink(settingsPath()));
  EXPECT_EQ(std::string(LOG_lastErrorText()),
            "Error: settings file \"" + settingsPath() + "\" is a link out of the application folder; not written!\n");
  // Through a link to a link inside the folder it still points out.
  fs::remove(settingsPath());
  fs::create_symlink(outside, app.file("hop"));
  fs::create_symlink("hop", settingsPath());
  EXPECT_EQ(CFG_save(), 0);
  EXPECT_EQ(lvtest::readFile(outside), "the user's notes");
}

TEST_F(SettingsTest, AFileThatCannotBeWrittenIsReportedAndLeftAlone) {
  writeSettings("<version>148</version><kiosk>2</kiosk>\r\n");
  std::string before = settingsText();
  ASSERT_EQ(CFG_load(), 1);
  // A full disk: writes fail past 100 bytes.
  cfg.kiosk = 3;
  const lvtest::ChildRun run = lvtest::runInChild([&] {
    lvtest::FileSizeLimit limit(100);
    return CFG_save() == 0 && std::string(LOG_lastErrorText()) ==
                                  "Failed to save config. file,\n \"" + app.path() + "/LumaviewTor.xml\"\n"
               ? 1
               : 0;
  });
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(settingsText(), before);
  EXPECT_EQ(lvtest::entriesOf(app.path()), std::vector<std::string>{"LumaviewTor.xml"});

  // The user's own files of the names a save might have used are none of its business.
  lvtest::writeFile(app.file("LumaviewTor.xml.new"), "the user's own");
  std::filesystem::create_directory(app.file(".LumaviewTor.xml.new"));
  EXPECT_EQ(CFG_save(), 1);
  EXPECT_NE(settingsText().find("<kiosk>3</kiosk>"), std::string::npos);
  EXPECT_EQ(lvtest::readFile(app.file("LumaviewTor.xml.new")), "the user's own");

  OS_setAppFolder((app.path() + "/missing/folder").c_str());
  EXPECT_EQ(CFG_save(), 0);
}

// A settings file mounted on its own (as a container mounts it) cannot be replaced
// by a rename: it is written in place, whole, with a line, and reads back. A save
// that meets another process's lock of it never waits: it is kept for later.
TEST_F(SettingsTest, AFileMountedOnItsOwnIsWrittenInPlace) {
  lvtest::TempDir volume;
  const std::string mounted = volume.file("LumaviewTor.xml");
  writeSettings("<version>148</version><kiosk>2</kiosk>\r\n");
  std::filesystem::copy_file(settingsPath(), mounted);
  ASSERT_EQ(CFG_load(), 1);
  cfg.kiosk = 3;
  const lvtest::ChildRun run = lvtest::runInChild([&] {
    logState.consoleCopy = 1;
    const std::string holder = lvtest::mountFileOver(mounted, settingsPath());
    if (holder.empty()) return 2;
    const int32_t saved = CFG_save();
    std::printf("holder=%s\n", holder.c_str());
    if (saved != 1 || CFG_load() != 1 || cfg.kiosk != 3) return 1;
    // A reader holds the file (any user who may read it can): the save is refused
    // at once, the file stays whole, the settings in force stay through a reload,
    // and a later cycle saves them once the file is free.
    const int reader = ::open(holder.c_str(), O_RDONLY | O_CLOEXEC);
    struct flock lock {};
    lock.l_type = F_RDLCK;
    lock.l_whence = SEEK_SET;
    if (reader < 0 || ::fcntl(reader, F_OFD_SETLK, &lock) != 0) return 3;
    cfg.kiosk = 4;
    const bool kept = CFG_save() == 0 && CFG_saveIfKept() == 0 && CFG_load() == 1 && cfg.kiosk == 4 &&
                      lvtest::readFile(holder).find("<kiosk>3</kiosk>") != std::string::npos;
    // Told at exit while kept.
    CFG_tellKeptSettings();
    ::close(reader);
    return kept && CFG_saveIfKept() == 1 && CFG_saveIfKept() == 0 ? 0 : 4;
  });
  EXPECT_EQ(run.exitCode, 0) << run.output;
  const std::string holder = run.output.find("holder=" + mounted) != std::string::npos ? mounted : settingsPath();
  EXPECT_NE(lvtest::readFile(holder).find("<kiosk>4</kiosk>"), std::string::npos) << lvtest::readFile(holder);
  EXPECT_NE(run.output.find("File written in place, not atomically (the file is a mount point): " + settingsPath()),
            std::string::npos)
      << run.output;
  const std::string kept = "Settings kept, saved once the file is free: ";
  ASSERT_NE(run.output.find(kept), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find(kept, run.output.find(kept) + 1), std::string::npos) << "one line while it lasts";
  EXPECT_NE(run.output.find("Settings not saved, the file is still held by another process: \"LumaviewTor.xml\""),
            std::string::npos)
      << run.output;
  EXPECT_EQ(lvtest::entriesOf(app.path()), std::vector<std::string>{"LumaviewTor.xml"});
}

TEST_F(SettingsTest, AFileMadeReadOnlyIsLeftAlone) {
  if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write any file";
  writeSettings("<version>148</version><kiosk>2</kiosk>\r\n");
  std::filesystem::permissions(settingsPath(), std::filesystem::perms::owner_read);
  const std::string before = settingsText();
  ASSERT_EQ(CFG_load(), 1);
  cfg.kiosk = 3;
  EXPECT_EQ(CFG_save(), 0);
  EXPECT_EQ(settingsText(), before);
  EXPECT_EQ(std::filesystem::status(settingsPath()).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read);
}

TEST_F(SettingsTest, ACorruptFileIsReportedAndTheDefaultsStay) {
  writeSettings("<version>148</version><kiosk>2</kiosk>\r\n");
  ASSERT_EQ(CFG_load(), 1);
  ASSERT_EQ(cfg.kiosk, 2);
  lvtest::writeFile(settingsPath(), "<?xml version=\"1.0\"?>\r\n<Lumvu>\r\n  <kiosk>3</kiosk>\r\n");
  EXPECT_EQ(CFG_load(), 0);
  EXPECT_STREQ(LOG_lastErrorText(), "Error: XML file \"LumaviewTor.xml\" is corrupt (or not a XML file)!\n");
  EXPECT_EQ(cfg.kiosk, 6);
}

TEST_F(SettingsTest, AFileWhoseRootCannotBeFoundIsCorruptNotEmpty) {
  // Taken as an empty file, it would be written over at once as a file of an old version.
  const std::string text =
      "<?xml version=\"1.0\"?>\r\n<!-- kiosk was 3\r\n<Lumvu>\r\n  <kiosk>2</kiosk>\r\n</Lumvu>\r\n";
  lvtest::writeFile(settingsPath(), text);
  EXPECT_EQ(CFG_load(), 0);
  EXPECT_STREQ(LOG_lastErrorText(), "Error: XML file \"LumaviewTor.xml\" is corrupt (or not a XML file)!\n");
  EXPECT_EQ(settingsText(), text);
}

TEST_F(SettingsTest, ACorruptFileIsKeptAsideBeforeTheDefaultsReplaceIt) {
  const std::string corrupt = "<?xml version=\"1.0\"?>\r\n<Lumvu>\r\n  <kiosk>3</kiosk><http_user>op</http_user>\r\n";
  lvtest::writeFile(settingsPath(), corrupt);
  EXPECT_EQ(CFG_load(), 0);
  ASSERT_EQ(CFG_save(), 1);
  EXPECT_EQ(lvtest::readFile(app.file("LumaviewTor.xml.bad")), corrupt);
  EXPECT_NE(settingsText().find("<kiosk>6</kiosk>"), std::string::npos);

  // A sound file is replaced without a copy.
  ASSERT_EQ(CFG_load(), 1);
  cfg.kiosk = 2;
  ASSERT_EQ(CFG_save(), 1);
  EXPECT_EQ(lvtest::readFile(app.file("LumaviewTor.xml.bad")), corrupt);

  // On a full disk (writes fail past 4 KB) neither the copy kept before nor the
  // corrupt file is cut: the save fails and leaves both as they were.
  const std::string larger = corrupt + std::string(20000, ' ');
  lvtest::writeFile(settingsPath(), larger);
  EXPECT_EQ(CFG_load(), 0);
  const lvtest::ChildRun run = lvtest::runInChild([] {
    lvtest::FileSizeLimit limit(4096);
    return CFG_save();
  });
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(lvtest::readFile(app.file("LumaviewTor.xml.bad")) == corrupt) << "the copy kept before is whole";
  EXPECT_TRUE(settingsText() == larger);
  EXPECT_EQ(lvtest::entriesOf(app.path()), (std::vector<std::string>{"LumaviewTor.xml", "LumaviewTor.xml.bad"}));
}

// Bytes that are no settings at all are corrupt, not "usable defaults": reported,
// and kept as .bad when the defaults replace them. Only a missing file is quiet.
TEST_F(SettingsTest, AFileWithoutMarkupIsCorruptAndKeptAside) {
  const std::string valid = "<?xml version=\"1.0\"?>\r\n<Lumvu><kiosk>3</kiosk></Lumvu>\r\n";
  struct Case {
    const char* name;
    std::string bytes;
  } const cases[] = {
      {"empty", ""},
      {"plain text", "kiosk = 3\r\n"},
      {"random bytes", std::string("\x9f\x13\xfe\x01\x80\xc3\x28", 7)},
      {"valid file behind two NULs", std::string(2, '\0') + valid},
      {"larger than a settings file can be", "<Lumvu>" + std::string(OS_SMALL_FILE_MAX, ' ') + "</Lumvu>"},
  };
  for (const Case& c : cases) {
    lvtest::writeFile(settingsPath(), c.bytes);
    std::remove(app.file("LumaviewTor.xml.bad").c_str());
    LOG_errorText(0, "");
    EXPECT_EQ(CFG_load(), 0) << c.name;
    EXPECT_STREQ(LOG_lastErrorText(), "Error: XML file \"LumaviewTor.xml\" is corrupt (or not a XML file)!\n") << c.name;
    ASSERT_EQ(CFG_save(), 1) << c.name;
    EXPECT_TRUE(lvtest::readFile(app.file("LumaviewTor.xml.bad")) == c.bytes) << c.name;
    EXPECT_NE(settingsText().find("<kiosk>6</kiosk>"), std::string::npos) << c.name;
  }
}

// A pipe or a device in the settings file's place neither holds up the load nor
// is written over.
TEST_F(SettingsTest, APipeOrDeviceInPlaceOfTheFileIsReportedAndLeftAlone) {
  ASSERT_EQ(::mkfifo(settingsPath().c_str(), 0600), 0);
  EXPECT_EQ(CFG_load(), 0);
  EXPECT_STREQ(LOG_lastErrorText(), "Error: settings file \"LumaviewTor.xml\" is not a regular file!\n");
  EXPECT_EQ(CFG_save(), 0);
  EXPECT_TRUE(std::filesystem::is_fifo(settingsPath()));

  std::filesystem::remove(settingsPath());
  std::filesystem::create_symlink("/dev/zero", settingsPath());
  EXPECT_EQ(CFG_load(), 0);
  EXPECT_EQ(CFG_save(), 0) << "a link out of the folder";
  EXPECT_TRUE(std::filesystem::is_symlink(settingsPath()));
}

// Protected passwords that the key in use cannot read stay in the file as they were,
// also through the automatic save of an older file, until a new password is set.
TEST_F(SettingsTest, PasswordsAKeyCannotReadSurviveTheNextSave) {
  CFG_load();
  std::snprintf(cfg.http_pass, sizeof cfg.http_pass, "%s", "stored-pw");
  std::snprintf(cfg.oxa_pass, sizeof cfg.oxa_pass, "%s", "portal-pw");
  ASSERT_EQ(CFG_save(), 1);
  std::string saved = settingsText();
  auto valueOf = [](const std::string& text, const std::string& key) {
    size_t begin = text.find("<" + key + ">");
    size_t end = text.find("</" + key + ">");
    return begin == std::string::npos || end == std::string::npos ? std::string()
                                                                  : text.substr(begin + key.size() + 2, end - begin - key.size() - 2);
  };
  const std::string httpStored = valueOf(saved, "http_pass");
  ASSERT_EQ(httpStored.rfind("enc1:", 0), 0u);
  // An older file: its load writes it back at once.
  size_t version = saved.find("<version>148</version>");
  ASSERT_NE(version, std::string::npos);
  saved.replace(version, 22, "<version>147</version>");
  const std::string keyFile = keys.file("secret.key");
  const std::string goodKey = lvtest::readFile(keyFile);

  struct Case {
    const char* name;
    const char* key;  // null: no key file
  } const cases[] = {
      {"garbage of the right length", "0123456789abcdef0123456789abcdef"},
      {"wrong length", "short"},
      {"empty", ""},
      {"missing", nullptr},
  };
  for (const Case& c : cases) {
    lvtest::resetCoreState();
    SEC_reset();
    SEC_setKeyFolder(keys.path().c_str());
    OS_setAppFolder(app.path().c_str());
    std::filesystem::remove(keyFile);
    if (c.key != nullptr) lvtest::writeFile(keyFile, c.key);
    lvtest::writeFile(settingsPath(), saved);
    ASSERT_EQ(CFG_load(), 1) << c.name;
    EXPECT_STREQ(cfg.http_pass, "") << c.name;
    EXPECT_EQ(valueOf(settingsText(), "version"), "148") << c.name << ": written back";
    EXPECT_EQ(valueOf(settingsText(), "http_pass"), httpStored) << c.name;
    EXPECT_EQ(valueOf(settingsText(), "oxa_pass").rfind("enc1:", 0), 0u) << c.name;
  }
  // The right key reads them again.
  lvtest::writeFile(keyFile, goodKey);
  SEC_reset();
  SEC_setKeyFolder(keys.path().c_str());
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_STREQ(cfg.http_pass, "stored-pw");
  EXPECT_STREQ(cfg.oxa_pass, "portal-pw");
}

// ------------------------------------------------------------------ concurrency

TEST_F(SettingsTest, ReadersNeverSeeDefaultsWhileTheFileIsReloaded) {
  writeSettings("<version>148</version><kiosk>2</kiosk><http_port>9000</http_port>"
                "<start_page>http://plc/</start_page>\r\n");
  ASSERT_EQ(CFG_load(), 1);
  std::atomic<bool> stop{false};
  std::atomic<int> defaultsSeen{0};
  std::thread reader([&] {
    while (!stop.load()) {
      int32_t kiosk = cfg.kiosk.load();
      int32_t port = std::atomic_ref<int32_t>(cfg.http_port).load();
      if (kiosk != 2 || port != 9000) defaultsSeen++;
    }
  });
  for (int i = 0; i < 300; ++i) CFG_load();
  stop = true;
  reader.join();
  EXPECT_EQ(defaultsSeen.load(), 0);
}

// ------------------------------------------------------------------ log

TEST_F(SettingsTest, DumpListsEveryKeyAndNeverAPassword) {
  writeSettings("<version>148</version><debug_level>255</debug_level>"
                "<start_page>http://admin:topsecret@plc/</start_page><cookie>SID=abc123; lang=de</cookie>\r\n");
  ASSERT_EQ(CFG_load(), 1);
  const char* passwords[] = {"p", "medium-pw", "a-long-password-of-39-characters-xxxxxx"};
  std::snprintf(cfg.proxy_pass, sizeof cfg.proxy_pass, "%s", passwords[0]);
  std::snprintf(cfg.http_pass, sizeof cfg.http_pass, "%s", passwords[1]);
  std::snprintf(cfg.oxa_pass, sizeof cfg.oxa_pass, "%s", passwords[2]);
  std::snprintf(cfg.cds3_key, sizeof cfg.cds3_key, "%s", "scrambling-key-text-of-32-chars!");
  startLogging();
  CFG_saveWithLog();
  CFG_dumpToLog();
  CFG_load();
  std::string log = logText();

  EXPECT_NE(log.find("\nConfiguration File: \"LumaviewTor.xml\"\n\n- version\t\t: \"148\"\n"), std::string::npos);
  for (const char* line : {"- proxy_pass\t\t: \"********\"\n", "- http_pass\t\t: \"********\"\n",
                           "- oxa_pass\t\t: \"********\"\n", "- sip\t\t\t: \"1\"\n", "- kiosk\t\t\t: \"6\"\n",
                           "- httpd_enabled\t\t: \"0\"\n", "- show_selection\t: \"0\"\n",
                           "- debug_level\t\t: \"255\"\n", "- start_page\t\t: \"http://admin:***@plc/\"\n",
                           "- cookie\t\t: \"SID=***; lang=***\"\n",
                           "- srv_code_page_file\t: \"\"\n", "- cds3_key\t\t: \"********\"\n\n"})
    EXPECT_NE(log.find(line), std::string::npos) << line;
  for (const char* secret : {"medium-pw", "a-long-password", "topsecret", "abc123", "scrambling-key"})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
  size_t lines = 0;
  for (const CfgParam& row : CFG_settingsTable())
    lines += log.find(std::string("- ") + row.key + "\t") != std::string::npos;
  EXPECT_EQ(lines, CFG_settingsTable().size());
}

TEST_F(SettingsTest, ReopeningTheLogStartsItAfreshWithTheBanner) {
  lvtest::writeFile(app.file("LumaviewTor_log.txt"), "old run\n");
  CFG_load();
  LOG_enable(true);
  LOG_suspend();
  CFG_reopenLog();
  std::string log = logText();
  EXPECT_EQ(log.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_EQ(log.find("old run"), std::string::npos);
  EXPECT_NE(log.find("Start LumaviewTor (LvXP)..."), std::string::npos);
  // Open already: the lines of this run stay.
  LOG_print(0, "this run\n");
  CFG_reopenLog();
  EXPECT_NE(logText().find("this run"), std::string::npos);
}

TEST_F(SettingsTest, ServiceKeysToggleLoggingAndFullRedraw) {
  int redraws = 0;
  static int* counter = nullptr;
  counter = &redraws;
  CFG_hooks().requestFullRedraw = [] { ++*counter; };
  CFG_load();
  startLogging();

  CFG_toggleDebugLevel();
  EXPECT_EQ(cfg.debug_level, 0);
  EXPECT_FALSE(LOG_isOpen());
  std::string log = logText();
  EXPECT_NE(log.find("] debug_level: 0\n["), std::string::npos);
  EXPECT_NE(log.find("-- closed --\n"), std::string::npos);
  LOG_print(0, "not written\n");
  CFG_toggleDebugLevel();
  EXPECT_EQ(cfg.debug_level, 1);
  log = logText();
  EXPECT_NE(log.find("] debug_level: 1\n"), std::string::npos);
  EXPECT_EQ(log.find("not written"), std::string::npos);

  CFG_toggleFullRedraw();
  EXPECT_EQ(cfg.full_redraw, 0);
  EXPECT_EQ(redraws, 0);
  CFG_toggleFullRedraw();
  EXPECT_EQ(cfg.full_redraw, 1);
  EXPECT_EQ(redraws, 1);
  log = logText();
  EXPECT_NE(log.find("full_redraw: 0\nfull_redraw: 1\n"), std::string::npos);
}

// ------------------------------------------------------------------ hooks

TEST_F(SettingsTest, LaterModulesAreCalledThroughTheirHooks) {
  static int resets = 0, statsBoxes = 0;
  resets = statsBoxes = 0;
  CFG_hooks().resetPageSettings = [] { ++resets; };
  CFG_hooks().enableStatsBox = [] { ++statsBoxes; };
  writeSettings("<version>148</version><bg_color>#102030</bg_color><debug_level>2</debug_level>\r\n");

  // Until the drawing layer registers its parser no text is a colour.
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_STREQ(cfg.bg_color, "");
  EXPECT_EQ(cfg.bgColorValue, 0u);
  EXPECT_GE(resets, 1);
  EXPECT_EQ(statsBoxes, 1);

  CFG_hooks().parseColor = [](const char* text, uint32_t* color, uint8_t*) -> int32_t {
    if (std::strcmp(text, "#102030") != 0) return 0;
    *color = 0x302010;
    return 1;
  };
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_STREQ(cfg.bg_color, "#102030");
  EXPECT_EQ(cfg.bgColorValue, 0x302010u);

  writeSettings("<version>148</version><bg_color>bad</bg_color>\r\n");
  ASSERT_EQ(CFG_load(), 1);
  EXPECT_STREQ(cfg.bg_color, "");
  EXPECT_EQ(cfg.bgColorValue, 0u);
  EXPECT_EQ(statsBoxes, 2);  // debug_level 1 again
}

// ------------------------------------------------------------------ window profile

TEST_F(SettingsTest, WindowProfileIsReadIntoItsRecord) {
  EXPECT_EQ(CFG_loadProfile(), nullptr);  // no file, no message
  lvtest::writeFile(app.file("LV_Profile.xml"),
                    "<?xml version=\"1.0\"?>\r\n<profile><version>2</version><background_teq>" +
                        std::string(80, 'b') +
                        "</background_teq><wnd_x>10</wnd_x><wnd_y>-20</wnd_y><wnd_w>300</wnd_w>"
                        "<wnd_h>200</wnd_h><width>1024</width><height>0x300</height></profile>\r\n");
  const XdDocument* profile = CFG_loadProfile();
  ASSERT_NE(profile, nullptr);
  CFG_applyXmlTable(CFG_profileTable(), profile, CFG_PROFILE_ROWS, &windowProfile);
  EXPECT_EQ(windowProfile.version, 2);
  EXPECT_STREQ(windowProfile.background_teq, "") << "a page name past its 63 bytes is not taken";
  EXPECT_EQ(windowProfile.wnd_x, 10);
  EXPECT_EQ(windowProfile.wnd_y, -20);
  EXPECT_EQ(windowProfile.wnd_w, 300);
  EXPECT_EQ(windowProfile.wnd_h, 200);
  EXPECT_EQ(windowProfile.width, 1024);
  EXPECT_EQ(windowProfile.height, 768);

  CFG_load();
  startLogging();
  lvtest::writeFile(app.file("LV_Profile.xml"), "<?xml version=\"1.0\"?>\r\n<profile><width>1</width>\r\n");
  EXPECT_EQ(CFG_loadProfile(), nullptr);
  EXPECT_NE(logText().find("Error: XML file \"LV_Profile.xml\" is corrupt (or not a XML file)!\n"),
            std::string::npos);
}

}  // namespace
