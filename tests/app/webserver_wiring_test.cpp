// The built-in web server through the program's own wiring: the frame's start and
// stop commands reach it, and none of the program's own files is served from an
// application folder that is also the HMI folder.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../remote/web_client.h"
#include "app/program_wiring.h"
#include "app/settings.h"
#include "app/station_list.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/os_page_files.h"
#include "core/ramdisk.h"
#include "remote/web_files.h"
#include "remote/web_server.h"
#include "support/test_support.h"
// After the other headers: the window headers make "slots" a keyword.
#include "app/app_main.h"

namespace {

class WebServerWiring : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    WEB_resetFiles();
    app = dir.path() + "/";
    OS_setAppFolder(app.c_str());
    OS_setHmiPath(app.c_str());
    OS_setAppDataFolder((app + "config").c_str());
    cfg.debug_level = 1;
    cfg.keep_alive = 1;
    cfg.http_port = webtest::freePort();
    std::strcpy(cfg.log_file, "LumaviewTor_log.txt");
    std::strcpy(cfg.config_file, "lv_config.ini");
    std::strcpy(cfg.perco_file, "LumaviewTor_perco.xml");
    LOG_enable(true);
    PROGRAM_wireSubsystems();
  }
  void TearDown() override {
    APP_hooks().stopWebServer();
    EXPECT_TRUE(webtest::waitUntil([] { return !WEB_threadRunning(); }));
    LOG_reset();
  }
  std::string get(const std::string& path) {
    webtest::Client client(static_cast<uint16_t>(cfg.http_port));
    client.send("GET " + path + " HTTP/1.1\r\n\r\n");
    std::string reply = client.reply();
    return reply.substr(0, reply.find("\r\n"));
  }
  void write(const std::string& name, const std::string& text = "private") {
    std::filesystem::create_directories(std::filesystem::path(app + name).parent_path());
    lvtest::writeFile(app + name, text);
  }

  lvtest::TempDir dir;
  std::string app;
};

TEST_F(WebServerWiring, TheFrameStartsAndStopsTheServer) {
  write("index.html", "<html></html>");
  ASSERT_EQ(APP_startWebServerThread(), 1);
  ASSERT_TRUE(webtest::waitUntil([] { return APP_hooks().webServerState() == 1; }));
  EXPECT_EQ(APP_startWebServerThread(), 0) << "a running server is not started twice";
  EXPECT_EQ(get("/"), "HTTP/1.0 200 OK");
  APP_hooks().stopWebServer();
  EXPECT_TRUE(webtest::waitUntil([] { return APP_hooks().webServerState() == 0; }));
}

TEST_F(WebServerWiring, NoneOfTheProgramsOwnFilesIsServed) {
  write("index.html", "<html></html>");
  write("plant/pump.teq", "a page");
  write(CFG_FILE_NAME);
  write(std::string(CFG_FILE_NAME) + ".bad");
  write(CFG_PROFILE_FILE_NAME);
  write(ST_FILE_NAME);
  write("LumaviewTor_log.txt");
  write("lv_config.ini");
  write("LumaviewTor_perco.xml");
  write("OxaAgent.ini.txt", "# OXA Agent properties\nlogFile=agent/agent_log.txt\nrelaysFile=relays.txt\n");
  write("agent/agent_log.txt");
  write("relays.txt");
  write("config/Corvane/Lumaview/secret.key");
  ASSERT_EQ(APP_startWebServerThread(), 1);
  ASSERT_TRUE(webtest::waitUntil([] { return APP_hooks().webServerState() == 1; }));
  EXPECT_EQ(get("/plant/pump.teq"), "HTTP/1.0 200 OK");
  for (std::string name : {std::string(CFG_FILE_NAME), std::string(CFG_FILE_NAME) + ".bad",
                           std::string(CFG_PROFILE_FILE_NAME), std::string(ST_FILE_NAME), std::string("lumaviewtor.XML"),
                           std::string("LumaviewTor_log.txt"), std::string("lv_config.ini"),
                           std::string("LumaviewTor_perco.xml"), std::string("OxaAgent.ini.txt"),
                           std::string("agent/agent_log.txt"), std::string("relays.txt"),
                           std::string("config/Corvane/Lumaview/secret.key")})
    EXPECT_EQ(get("/" + name), "HTTP/1.0 404 Not Found") << name;
}

// The agent reads its settings file as it was written by hand: blanks and tabs
// around a name, any case, CR LF, a value with blanks in it. Each spelling names the
// same file to the agent and to the list of files no client and no page reaches.
TEST_F(WebServerWiring, TheAgentsFilesAreNoneOfTheClientsUnderAnySpelling) {
  write("index.html", "<html></html>");
  ASSERT_EQ(APP_startWebServerThread(), 1);
  ASSERT_TRUE(webtest::waitUntil([] { return APP_hooks().webServerState() == 1; }));
  struct Case {
    const char* line;  // the settings file's line
    const char* file;  // the file the agent opens for it
    const char* get;   // the request for that file
  };
  const Case cases[] = {
      {"logFile =agent2.log\n", "agent2.log", "/agent2.log"},
      {"relaysFile\t=relays3.txt\n", "relays3.txt", "/relays3.txt"},
      {"logFile = agent.log\n", " agent.log", "/%20agent.log"},
      {"  LOGFILE=agent4.log\r\n", "agent4.log", "/agent4.log"},
      {"relaysfile=relays5.txt \r\n", "relays5.txt ", "/relays5.txt%20"},
      {"\tlogFile\t=\tagent6.log\n", "\tagent6.log", "/%09agent6.log"},
  };
  for (const Case& c : cases) {
    write(c.file, "the agent's own");
    write("OxaAgent.ini.txt", std::string("# OXA Agent properties\nfile_version=3\n") + c.line);
    EXPECT_FALSE(OS_isPageSidePath(app + c.file, c.file)) << c.line;
    // The server looks its own files up again within a second of a change.
    EXPECT_TRUE(webtest::waitUntil([&] { return get(c.get) == "HTTP/1.0 404 Not Found"; }, 5)) << c.line;
  }
  // What the agent does not take for its files stays the project's.
  write("agent7.log", "a project's file");
  write("agent8.log", "a project's file");
  write("OxaAgent.ini.txt", "# OXA Agent properties\nlog File=agent7.log\n#logFile=agent8.log\n");
  for (const char* file : {"agent7.log", "agent8.log"}) {
    EXPECT_TRUE(webtest::waitUntil([&] { return get(std::string("/") + file) == "HTTP/1.0 200 OK"; }, 5)) << file;
    EXPECT_TRUE(OS_isPageSidePath(app + file, file)) << file;
  }
}

// An installed program works in its configuration folder. The project there (the
// folder itself, or a folder of it holding the start page) is the project's for
// pages and clients alike; the key, the trust list, the profile and the settings
// stay private by any name, and the rest of the folder stays out of a project in a
// folder of it.
TEST_F(WebServerWiring, AProjectInTheConfigurationFolderLeavesItsPrivateFilesPrivate) {
  namespace fs = std::filesystem;
  struct Layout {
    const char* name;
    const char* project;  // below the configuration folder
    std::vector<std::string> allowed, refused;
  };
  const std::vector<Layout> layouts = {
      {"the folder itself", "", {"pic.png", "notes.txt", "sub/pic.png"},
       {"secret.key", "SECRET.KEY", "keylink.txt", "trust.txt", "sub/../tls_trust.txt", "profile.ini",
        CFG_FILE_NAME, "LumaviewTor_log.txt"}},
      {"a folder of it", "Local/", {"pic.png", "sub/pic.png"},
       {"keylink.txt", "trust.txt", "cfg/secret.key", "cfg/notes.txt", "notes.txt", "sub/../cfg/profile.ini"}},
  };
  ASSERT_EQ(APP_startWebServerThread(), 1);
  ASSERT_TRUE(webtest::waitUntil([] { return APP_hooks().webServerState() == 1; }));
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    lvtest::TempDir xdg;
    OS_setAppDataFolder(xdg.path().c_str());
    const std::string config = OS_getConfigFolder() + "/", project = config + layout.project;
    fs::create_directories(project + "sub");
    for (const char* name : {"secret.key", "tls_trust.txt", "profile.ini", CFG_FILE_NAME, "LumaviewTor_log.txt",
                             "notes.txt"})
      lvtest::writeFile(config + name, "private");
    lvtest::writeFile(project + "pic.png", "picture");
    lvtest::writeFile(project + "sub/pic.png", "picture");
    fs::create_symlink(config + "secret.key", project + "keylink.txt");
    fs::create_hard_link(config + "tls_trust.txt", project + "trust.txt");
    if (project != config) {
      fs::create_directory_symlink(config, project + "cfg");
      // Another name of a file of the folder outside the project.
      fs::create_hard_link(config + "notes.txt", project + "notes.txt");
    }
    OS_setAppFolder(config.c_str());
    OS_setHmiPath(project.c_str());
    for (const std::string& name : layout.allowed) {
      EXPECT_TRUE(OS_isPageSidePath(project + name, name.c_str())) << name;
      EXPECT_EQ(get("/" + name), "HTTP/1.0 200 OK") << name;
    }
    for (const std::string& name : layout.refused) {
      EXPECT_FALSE(OS_isPageSidePath(project + name, name.c_str())) << name;
      EXPECT_EQ(get("/" + name), "HTTP/1.0 404 Not Found") << name;
    }
  }
  OS_setAppDataFolder(nullptr);
}

}  // namespace
