// Server detection: applet names, GetSrvInfo capabilities, the CGI base path and
// the link mode.
#include "net/srvr_detect.h"

#include <map>

#include "core/file_handle.h"

#include "net/corva_fixture.h"

namespace nettest {
namespace {

// The hook lambdas capture nothing and reach the parameters through this function. The map
// outlives a single test, so SetUp has to empty it.
std::map<std::string, std::string>& pageParameters() {
  static std::map<std::string, std::string> p;
  return p;
}
std::string& currentFolder() {
  static std::string f;
  return f;
}

class DetectTest : public CorvaTest {
 protected:
  void SetUp() override {
    CorvaTest::SetUp();
    pageParameters().clear();
    currentFolder().clear();
    // A missing name gives null, which is different from a parameter that is present but empty.
    // The returned pointer stays good only until that entry is changed or cleared.
    SRVR_pageHooks().pageParameter = [](const char* name) -> const char* {
      auto it = pageParameters().find(name);
      return it != pageParameters().end() ? it->second.c_str() : nullptr;
    };
    // The folder is read at each call, so a test may assign currentFolder() after SetUp and the
    // next lookup sees it.
    SRVR_pageHooks().pageFolder = [] { return currentFolder().c_str(); };
  }
};

// Case counts after the prefix: "PravonVodu" gives letter e, while "pravonvodu" falls back to d
// and state 1, the same result as the unknown "other". The ending counts too: "webvisu" is state
// 11, "webvisu.js" is 13.
TEST_F(DetectTest, AppletNamesGiveLetterAndState) {
  struct Case {
    const char* name;
    char letter;
    int state;
  } cases[] = {
      {"pravon5", 'd', 1},          {"PravonVodu", 'e', 1},      {"pravonWago750", 'j', 5},
      {"pravonP2", 'n', 12},        {"pravonvodu", 'd', 1},      {"pravonBeckhoff", 'g', 3},
      {"pravonTBox", 'l', 8},       {"pravonSimatic", 'k', 7},   {"pravonWebFactory", 'f', 2},
      {"pravonCoDeSysV2_x", 'd', 11}, {"webvisuappletV3", 'd', 13}, {"webvisu.js", 'd', 13},
      {"webvisu", 'd', 11},         {"VNC", 'd', 14},            {"other", 'd', 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // State 12 turns http_version to 1. Without this line the "pravonP2" row would leave its 1 for
    // the next row, which expects 0.
    cfg.http_version = 0;
    SRVR_resetDetect();
    SRVR_detectServerType(c.name);
    EXPECT_EQ(PPO_link().serverLetter, c.letter);
    EXPECT_EQ(PPO_link().controllerType, c.state);
    EXPECT_EQ(cfg.http_version, c.state == 12 ? 1 : 0);
  }
  // No reset before this call: the state is already 1 from "other", so it is the log entry that
  // shows the name was recognised as unavailable.
  SRVR_detectServerType("WEBPLC");
  EXPECT_EQ(PPO_link().controllerType, 1);
  EXPECT_NE(logText().find("Unavailable service: WEBPLC"), std::string::npos);
}

// A version is packed as major * 256 + minor, so V.3.2 becomes 0x302. In the wrapping row 99999999
// * 256 + 1 keeps only its low 32 bits, which as a signed number is -169804031. That is below any
// real version, hence state 10, where V.4.0 gives 1.
TEST_F(DetectTest, CapabilityTexts) {
  struct Case {
    const char* text;
    int state;
    int cgiSuffix;
    int version;
    int utf8;
    // 1 stands for method=get, 3 for "heap", and 2 is what remains when the text names no method.
    int method;
    const char* path;
  } cases[] = {
      {"ILR3=1, V.3.2, charset=utf-8, method=get", 10, 1, 0x302, 1, 1, "cgi-bin/ILRReadValues.cgi"},
      {"ILR=1, V.4.0", 1, 0, 0x400, 0, 2, "cgi-bin/ILRReadValues.exe"},
      {"ilr2=1, name=\"/plc/read.exe\", method=\"heap\"", 10, 0, 0, 0, 3, "plc/read.exe"},
      {"ILR4=1, V.3.2", 1, 0, 0, 0, 2, "cgi-bin/ILRReadValues.exe"},
      {"ILR=0", 1, 0, 0, 0, 2, "cgi-bin/ILRReadValues.exe"},
      // A version past 32 bits wraps (and then reads as an old one).
      {"ILR=1, V.99999999.1", 10, 0, static_cast<int32_t>(99999999u * 256u + 1u), 0, 2, "cgi-bin/ILRReadValues.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    SRVR_resetDetect();
    // Known starting values: a state of 10 or a UTF-8 mark of 1 after the parse must come from
    // this row's text, not from the row before.
    PPO_link().controllerType = 1;
    PPO_link().serverUtf8 = 0;
    ILR_parseWebService(c.text);
    const ServerDetectState& d = SRVR_detect();
    EXPECT_EQ(PPO_link().controllerType, c.state);
    EXPECT_EQ(d.cgiSuffixCgi, c.cgiSuffix);
    EXPECT_EQ(d.ilrVersion, c.version);
    EXPECT_EQ(PPO_link().serverUtf8, c.utf8);
    EXPECT_EQ(d.ilrMethod, c.method);
    EXPECT_STREQ(d.ilrCgiPath, c.path);
  }
}

// UDP V.1.0 packs to 0x100 and brings the long list and 30 seconds; V.0.9 packs to 9 and brings
// neither. For LSWEBSERVER the long list starts between V.1.15 and V.1.16. "XUDP" must not match
// as UDP, and 16777216 * 256 is exactly 2^32, which wraps to 0 and counts as no UDP.
TEST_F(DetectTest, ServerInfoLines) {
  struct Case {
    const char* reply;
    int udpVersion;
    bool longList;
    int keep;
    bool lsWeb;
  } cases[] = {
      {"CGI=1, V.2.3\nUDP=1, V.1.0\n", 0x100, true, 30, false},
      {"UDP=1, V.0.9\r\n", 9, false, 0, false},
      {"LSWEBSERVER=1, V.1.16\n", 0, true, 0, true},
      {"LSWEBSERVER=1, V.1.15\n", 0, false, 0, true},
      {"XUDP=1, V.1.0\n", 0, false, 0, false},
      {"UDP=1, V.16777216.0\n", 0, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    SRVR_resetDetect();
    cfg.optionBits = 0;
    // Starts at 10 so that the 1 expected after a reply with a keep time proves the parser changed
    // it.
    PPO_link().controllerType = 10;
    ILR_parseServerInfo(c.reply);
    EXPECT_EQ(SRVR_detect().udpVersion, c.udpVersion);
    EXPECT_EQ((cfg.optionBits & server_flags::LongList) != 0, c.longList);
    EXPECT_EQ(SRVR_detect().udpKeepSeconds, c.keep);
    EXPECT_EQ((cfg.optionBits & server_flags::LsWebServer) != 0, c.lsWeb);
    if (c.keep != 0) {
      EXPECT_EQ(PPO_link().controllerType, 1);
    }
  }
}

// GetSrvInfo goes through the own engine even while the back end is chosen.
TEST_F(DetectTest, GetServerInfoFromSimulatorAlwaysOwnEngine) {
  CorvaSim sim("", {"--srvinfo", "CGI=1, V.2.3\nUDP=1, V.1.0\n"});
  connect(sim);
  cfg.mfc_http_en = 3;
  // This back end can only fail, so a result of 1 below means the request did not pass through it.
  CL_transport().getText = [](const char*, int*, int* error, int*) -> char* {
    *error = -1;
    return nullptr;
  };
  EXPECT_EQ(ILR_getServerInfo(nullptr), 1);
  EXPECT_EQ(SRVR_detect().protocolReady, 1);
  EXPECT_EQ(SRVR_detect().udpVersion, 0x100);
  EXPECT_EQ(sim.requests(), std::vector<std::string>{"/cgi-bin/GetSrvInfo.exe"});
  // Once ready, no further request.
  EXPECT_EQ(ILR_getServerInfo(nullptr), 1);
  EXPECT_EQ(sim.requests().size(), 1u);
}

TEST_F(DetectTest, GetServerInfoOutcomes) {
  CorvaSim sim;
  connect(sim);
  // The request path is built from this folder: "pages/" is cut off and "cgi-bin/" follows the
  // PLC7 part.
  currentFolder() = "remote/AB12/relay/PLC7/pages/";
  sim.option("srvinfo_status", "401");
  EXPECT_EQ(ILR_getServerInfo(nullptr), 0);
  EXPECT_EQ(SRVR_detect().protocolReady, 0) << "a challenge asks again next time";
  sim.option("srvinfo_status", "500");
  EXPECT_EQ(ILR_getServerInfo(nullptr), 0);
  EXPECT_EQ(SRVR_detect().protocolReady, 1) << "a failure still makes a plain server";
  EXPECT_EQ(sim.requests().back(), "/remote/AB12/relay/PLC7/cgi-bin/GetSrvInfo.exe");
  // Local HMI: nothing asked.
  SRVR_resetDetect();
  SRVR_setLinkMode(0);
  EXPECT_EQ(ILR_getServerInfo(nullptr), 1);
  // Still the two requests answered with 401 and 500; link mode 0 returned 1 without sending a
  // third.
  EXPECT_EQ(sim.requests().size(), 2u);
}

// A remote folder is cut after "remote/id/" or "remote/id/relay/name/", and without the closing
// slash there is no base. Other folders give an empty base unless the letter is e or the state is
// 5. The parameter overrides this: "./" means the page folder, other text is itself the base.
TEST_F(DetectTest, ServerBasePath) {
  struct Case {
    const char* folder;
    const char* relativeRoot;  // null: no parameter
    char letter;
    int state;
    const char* base;
  } cases[] = {
      {"remote/AB12/relay/PLC7/pages/", nullptr, 'd', 1, "remote/AB12/relay/PLC7/"},
      {"remote/AB12/pages/", nullptr, 'd', 1, "remote/AB12/"},
      {"remote/AB12", nullptr, 'd', 1, ""},
      {"remote/AB12/relay/PLC7", nullptr, 'd', 1, ""},
      {"pages/sub/", nullptr, 'd', 1, ""},
      {"pages/sub/", nullptr, 'e', 1, "pages/sub/"},
      {"pages/sub/", nullptr, 'd', 5, "pages/sub/"},
      {"pages/sub/", "./", 'd', 1, "pages/sub/"},
      {"pages/sub/", "plc/", 'd', 1, "plc/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    currentFolder() = c.folder;
    pageParameters().clear();
    // With a null root the entry stays absent, so the hook answers null instead of an empty text.
    if (c.relativeRoot != nullptr) pageParameters()["CGI_RELATIVTOROOT"] = c.relativeRoot;
    PPO_link().serverLetter = c.letter;
    PPO_link().controllerType = c.state;
    EXPECT_STREQ(ILR_serverBasePath(), c.base);
  }
}

// The remote-file mark is what the file layer reads: with it on, page names are
// fetched from the server instead of opened in the application folder.
TEST_F(DetectTest, LinkModeSetsTheFileLayersRemoteMode) {
  // With remote_mode 0 the mode is taken as it is and a nonzero one turns remote files on.
  // Remote_mode 1 keeps the mode but leaves files local; 2 also raises mode 1 to 2. Mode 0 gives 0
  // throughout.
  struct Case {
    int remoteMode, mode, linkMode, remoteFiles;
  } cases[] = {
      {0, 0, 0, 0}, {0, 1, 1, 1}, {0, 2, 2, 1}, {1, 1, 1, 0}, {1, 2, 2, 0}, {2, 1, 2, 0}, {2, 2, 2, 0}, {2, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "remote_mode " << c.remoteMode << ", mode " << c.mode);
    cfg.remote_mode = c.remoteMode;
    SRVR_setLinkMode(c.mode == 0 ? 1 : 0);  // the opposite first: every case must set both
    SRVR_setLinkMode(c.mode);
    EXPECT_EQ(PPO_link().linkMode, c.linkMode);
    EXPECT_EQ(SRVR_detect().remoteFiles, c.remoteFiles);
    EXPECT_EQ(FS_isRemoteMode(), c.remoteFiles);
  }
  cfg.remote_mode = 0;
  SRVR_setLinkMode(1);
  SRVR_setLinkMode(3);  // ignored
  EXPECT_EQ(PPO_link().linkMode, 1);
  EXPECT_EQ(FS_isRemoteMode(), 1);
}

TEST_F(DetectTest, ServerKeepsOrDropsTheLinkMode) {
  SRVR_setLinkMode(1);
  EXPECT_EQ(SRVR_setServer("127.0.0.1:8080"), 1);
  EXPECT_STREQ(numericHost, "127.0.0.1:8080");
  EXPECT_EQ(PPO_link().linkMode, 1);
  EXPECT_EQ(FS_isRemoteMode(), 1);
  EXPECT_EQ(SRVR_setServer("no-such-host.invalid"), 0);
  EXPECT_EQ(sockLastError.load(), -10);
  EXPECT_EQ(FS_isRemoteMode(), 1);  // an unknown host changes nothing
  // An empty name returns 0 just like an unknown host, but it also drops the link to local, so the
  // return value alone does not tell the two apart.
  EXPECT_EQ(SRVR_setServer(""), 0);
  EXPECT_EQ(PPO_link().linkMode, 0);
  EXPECT_EQ(SRVR_detect().remoteFiles, 0);
  EXPECT_EQ(FS_isRemoteMode(), 0);
}

TEST_F(DetectTest, SettingsFromPageParameters) {
  pageParameters()["cgiOrderListMaxSize"] = "50";
  pageParameters()["EncodingPPO"] = "UTF-8";
  // Letter l with state 8 is the pair "pravonTBox" yields; the return file name is read under it.
  PPO_link().serverLetter = 'l';
  PPO_link().controllerType = 8;
  pageParameters()["TBOXPPOFileName"] = "values.txt";
  SRVR_applyServerSettings(nullptr);
  EXPECT_EQ(cgiOrderListMaxSize, 100u);
  EXPECT_EQ(PPO_link().serverUtf8, 1);
  EXPECT_STREQ(SRVR_detect().tboxReturnFile, "values.txt");
  // The list size is held between 100 and 16384: 50 was raised to 100 above, and 99999 is cut to
  // 16384 here.
  pageParameters()["cgiOrderListMaxSize"] = "99999";
  CL_readCgiSettings(nullptr);
  EXPECT_EQ(cgiOrderListMaxSize, 16384u);
}

}  // namespace
}  // namespace nettest
