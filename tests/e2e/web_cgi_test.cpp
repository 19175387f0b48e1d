// The real program's CGI interface with default settings: curl per command, who
// may change what (this machine, another address, a Digest login against an
// htdigest file), and the program's own CorvaLink client against its own server.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "net/net_peers.h"
#include "one_page_app.h"
#include "remote/web_client.h"
#include "support/required_peer.h"

namespace {


bool has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

int count500(const std::string& text) { return count(text, "500 General Error"); }

constexpr const char* kPage = "version 105\ndimension 640 400\nbackground #2050A0\n";

class WebCgi : public e2e::OnePageApp {
 protected:
  void startServing(const char* page = kPage, const std::string& more = "", std::vector<std::string> env = {}) {
    if (port_ == 0) port_ = webtest::freePort();
    writeApp(page, "  <httpd_enabled>1</httpd_enabled>\r\n  <http_port>" + std::to_string(port_) +
                       "</http_port>\r\n  <httpd_debug_level>2</httpd_debug_level>\r\n" + more);
    startApp(env);
    ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
    // The server is up before the start page: its load empties the RAM disk, so the
    // files a test makes there wait for the page.
    ASSERT_TRUE(waitRunning()) << logText();
  }
  std::string url(const std::string& path, const char* host = "127.0.0.1") const {
    return std::string("http://") + host + ":" + std::to_string(port_) + path;
  }
  std::string curl(const std::string& args) { return lvtest::commandOutput("curl -s -i --max-time 10 " + args + " 2>&1"); }
  // An htdigest file in the program's configuration folder, made by htdigest.
  void makeCredentials(const std::string& user, const std::string& password) {
    std::string folder = app_.path() + "/config/Corvane/Lumaview";
    std::filesystem::create_directories(folder);
    std::string command = "printf '" + password + "\\n" + password + "\\n' | setsid -w htdigest -c '" + folder +
                          "/WebUsers.htdigest' Panel " + user + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  void write(const std::string& name, const std::string& text) { lvtest::writeFile(app_.file(name), text); }
  std::string credentialsPath() const { return app_.path() + "/config/Corvane/Lumaview/WebUsers.htdigest"; }
  // The settings with the server on and, in place of the local start page and the
  // configuration page, the start page on the server at `startPort`, fetched with
  // the HTTP engine `engine` (mfc_http_en).
  void writeSettingsWithStartPage(uint16_t startPort, int engine = 3) {
    lvtest::writeFile(app_.file("LumaviewTor.xml"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
                      "  <version>148</version>\r\n  <start_page>http://127.0.0.1:" +
                          std::to_string(startPort) +
                          "/Start.html</start_page>\r\n  <config_page></config_page>\r\n  <mfc_http_en>" +
                          std::to_string(engine) +
                          "</mfc_http_en>\r\n  <debug_level>1</debug_level>\r\n  <httpd_enabled>1</httpd_enabled>\r\n  <http_port>" +
                          std::to_string(port_) +
                          "</http_port>\r\n  <httpd_debug_level>2</httpd_debug_level>\r\n</Lumvu>\r\n");
  }

  uint16_t port_ = 0;
};

TEST_F(WebCgi, CurlTablePerCommand) {
  write("form.htm", "<form method=post action=form.htm><INPUT TYPE=\"Text\" NAME=\"LV_DisableTouch\"></form>");
  startServing();
  struct Case {
    const char* name;
    std::string args;
    std::vector<std::string> contains;
  };
  const std::vector<Case> cases = {
      {"GetSrvInfo.exe", url("/cgi-bin/GetSrvInfo.exe"), {"200 OK", "CGI=1, V.2.00\r\nILR=1, V.1.0\r\n", "END\r\n"}},
      {"GetSrvInfo.cgi", url("/cgi-bin/GetSrvInfo.cgi"), {"200 OK", "ILR2=1, V.2.02, charset=utf-8"}},
      {"readVal of the touch lock", url("/cgi-bin/readVal.exe?LV_DisableTouch"), {"Content-Length: 1\r\n", "\r\n\r\n0"}},
      {"readVal of another name", url("/cgi-bin/readVal.cgi?Unknown"), {"200 OK", "Content-Length: 0\r\n"}},
      {"writeVal.exe", url("/cgi-bin/writeVal.exe?Param_0+LoadURL"), {"200 OK", "\r\n\r\nLoadURL"}},
      {"writeVal.cgi", url("/cgi-bin/writeVal.cgi?Param_1=x"), {"200 OK", "\r\n\r\nx"}},
      {"writeVal with blanks", url("/cgi-bin/writeVal.exe?A+b+c"), {"\r\n\r\nb c"}},
      {"writeVal posted", "--data-binary 'Param_2+y' " + url("/cgi-bin/writeVal.exe"), {"200 OK", "\r\n\r\ny"}},
      {"OrderValues", url("/cgi-bin/OrderValues.exe?L+x+y+LV_DisableTouch+B"), {"200 OK", "\r\n\r\nDone."}},
      {"ReadFile", url("/cgi-bin/ReadFile.exe?L.dat"), {"Content-Length: 21", "LV_DisableTouch=0\nB=\n"}},
      {"ReadFile again", url("/cgi-bin/ReadFile.cgi?L.dat"), {"LV_DisableTouch=0\nB=\n"}},
      // A list name is never cut: past 250 characters it names no list.
      {"a list of the longest name", url("/cgi-bin/OrderValues.exe?" + std::string(250, 'L') + "+x+y+B"), {"Done."}},
      {"its list read", url("/cgi-bin/ReadFile.exe?" + std::string(250, 'L') + ".dat"), {"200 OK", "\r\n\r\nB=\n"}},
      {"a longer name", url("/cgi-bin/ReadFile.exe?" + std::string(250, 'L') + "M.dat"), {"500 General Error"}},
      // The list of a file in a folder whose name holds a '.': that folder's list, never "sub.req".
      {"a list named like a folder", url("/cgi-bin/OrderValues.exe?sub+x+y+A"), {"Done."}},
      {"a list in that folder", url("/cgi-bin/OrderValues.exe?sub.d/L+x+y+B"), {"Done."}},
      {"the folder's list read", url("/cgi-bin/ReadFile.exe?sub.d/L.dat"), {"200 OK", "\r\n\r\nB=\n"}},
      {"no RAM file L.dat", url("/L.dat"), {"404 Not Found"}},
      {"the list stays", url("/L.req"), {"200 OK", "LV_DisableTouch B "}},
      {"an upload", "--data-binary 'stored text' " + url("/data.txt"), {"200 OK", "\r\n\r\nDone."}},
      {"the upload served", url("/data.txt"), {"200 OK", "stored text"}},
      // An upload of the name that breaks off (the client gone within its body).
      {"an upload cut off", "-H 'Content-Length: 1000' --data-binary 'cut' --max-time 2 " + url("/data.txt"), {}},
      {"the earlier upload stays", url("/data.txt"), {"200 OK", "stored text"}},
      {"an executable upload", "--data-binary x " + url("/upload.exe"), {"404 Not Found"}},
      {"a multipart upload", "-F f=@/dev/null " + url("/up.txt"), {"501 Not Implemented"}},
      {"100 Continue first", "-H 'Expect: 100-continue' --data-binary 'later' " + url("/later.txt"),
       {"HTTP/1.0 100 Continue\r\n", "Done."}},
      {"DeleteFile", url("/cgi-bin/DeleteFile.exe?data.txt"), {"200 OK", "Done."}},
      {"DeleteFile again", url("/cgi-bin/DeleteFile.cgi?data.txt"), {"500 General Error"}},
      {"a form posted", "--data 'LV_DisableTouch=1&submit=Set' " + url("/cgi-bin/form.htm"),
       {"200 OK", "<INPUT TYPE=\"text\" NAME=\"LV_DisableTouch\" VALUE=\"1\">"}},
      {"the touch lock read back", url("/cgi-bin/readVal.exe?LV_DisableTouch"), {"\r\n\r\n1"}},
      {"ILR read", "--data-binary '<body><item_list_size>1</item_list_size><i><n>LV_DisableTouch</n></i></body>' " +
                       url("/cgi-bin/ILRReadValues.exe"),
       {"Content-Type: text/xml; charset=utf-8", "Content-Length: 84\r\n",
        "<body><item_list_size>1</item_list_size><i><n>LV_DisableTouch</n><v>1</v></i></body>"}},
      {"a cut ILR body", "--data-binary '<body><i><n>A</n></i>' " + url("/cgi-bin/ILRWriteValues.cgi"),
       {"500 General Error"}},
      {"library call", "--data-binary '<body><n>Param_0</n><v>mult</v><n>Param_2</n><v>6</v><n>Param_3</n><v>7</v></body>' " +
                           url("/cgi-bin/LVLibService.cgi"),
       {"<item_list><i><n></n><v>42</v></i></item_list></body>"}},
  };
  for (const Case& c : cases) {
    std::string out = curl(c.args);
    for (const std::string& text : c.contains) EXPECT_TRUE(has(out, text)) << c.name << ":\n" << out;
  }
  EXPECT_EQ(count500(curl("--data-binary '<body><i><n>A</n></i>' " + url("/cgi-bin/ILRReadValues.exe"))), 1)
      << "one answer to a cut body";
}

// The ILR exchange spools its reply through the RAM disk for its client, so the
// spool takes only the clients' share: a reply larger than that fails for that
// client alone (a 500), and the RAM disk is never full for the worker.
TEST_F(WebCgi, AnIlrReplyTakesOnlyTheClientsShareOfTheRamDisk) {
  startServing(kPage, "  <mem_ramdisk_kb>96</mem_ramdisk_kb>\r\n");
  std::string reads;
  while (reads.size() < 60000) reads += "<n>a</n>";  // a reply of over 100 KB
  write("reads.xml", "<body>" + reads + "</body>");
  const std::string big = curl("--data-binary @" + app_.file("reads.xml") + " " + url("/cgi-bin/ILRReadValues.exe"));
  EXPECT_EQ(count500(big), 1) << big.substr(0, 200);
  EXPECT_TRUE(has(curl("--data-binary '<body><i><n>LV_DisableTouch</n></i></body>' " + url("/cgi-bin/ILRReadValues.exe")),
                  "<n>LV_DisableTouch</n><v>0</v>"));
  const std::string text = stopApp();
  EXPECT_FALSE(has(text, "Out of memory in Ramdisk")) << text;
}

// The remote library call from this machine, which needs no login: WriteContainer
// writes the page's containers, while the file commanders (and every other name of
// the program) are refused with a log line: no file is copied into the served
// folder, none is deleted.
TEST_F(WebCgi, WriteContainerReachesOnlyThePagesContainers) {
  lvtest::TempDir files;
  lvtest::writeFile(files.file("secret.txt"), "private");
  ASSERT_EQ(::chmod(files.file("secret.txt").c_str(), 0600), 0);
  startServing();
  auto call = [&](const std::string& function, const std::string& name, const std::string& value) {
    return curl("--data-binary '<body><n>Param_0</n><v>" + function + "</v><n>Param_2</n><v>" + name +
                "</v><n>Param_3</n><v>" + value + "</v></body>' " + url("/cgi-bin/LVLibService.cgi"));
  };
  const std::string folder = files.path() + "/";
  const std::pair<const char*, std::string> probes[] = {
      {"LV_LOCAL_FT.left.path", folder},
      {"LV_LOCAL_FT.left.selectionName", "secret.txt"},
      {"LV_LOCAL_FT.right.path", app_.path() + "/"},
      {"LV_LOCAL_FT.cmd", "LFTCMD_COPY_LR"},
      {"LV_LOCAL_FT.cmd", "LFTCMD_DELETE_LEFT_SELECTED"},
      {"LV_HTTP_FT.local.path", folder},
      {"LV_HTTP_FT.local.selectionName", "secret.txt"},
      {"LV_HTTP_FT.cmd", "LFTCMD_DELETE_LOCAL_SELECTED"},
  };
  for (const auto& [name, value] : probes)
    EXPECT_TRUE(has(call("WriteContainer", name, value), "<item_list><i><n></n><v>0</v></i>")) << name;
  EXPECT_EQ(lvtest::readFile(files.file("secret.txt")), "private");
  EXPECT_TRUE(has(curl(url("/secret.txt")), "404 Not Found"));
  EXPECT_FALSE(lvtest::fileExists(app_.file("secret.txt")));

  EXPECT_TRUE(has(call("WriteContainer", "Line.Mode", "auto"), "<v>1</v>"));
  EXPECT_TRUE(has(call("ReadContainer", "Line.Mode", ""), "<v>auto</v>"));
  const std::string text = stopApp();
  for (const char* name : {"LV_LOCAL_FT.left.path", "LV_LOCAL_FT.cmd", "LV_HTTP_FT.cmd"})
    EXPECT_TRUE(has(text, std::string("LVLib: WriteContainer refused [") + name + "]")) << name << "\n" << text;
}

// The project's page `project` as a start page names it.
std::string appletPage(const std::string& project) {
  return "<html><body>\n<applet code=\"PravonApplet.class\" width=\"640\" height=\"400\">\n"
         "<param name=\"ProjectName\" value=\"" + project + "\">\n<param name=\"Period\" value=\"200\">\n"
         "<param name=\"FirstFileIndex\" value=\"0\">\n<param name=\"LastFileIndex\" value=\"0\">\n"
         "<param name=\"Main\" value=\"0\">\n</applet>\n</body></html>\n";
}

// What a network client's library call may load, from this machine (no login): a
// page of the project, and the current server's pages shown as the page. A page
// from another folder or another host never runs (its action would start a
// program), nor a hidden one, nor one a client uploaded (under a new name or a
// project page's, or as data that a page name's spelling would reach once cut,
// split at its query or fragment, or decoded, nor as a file a project page names
// and the project lacks, such as a curve file), the desktop's opener is never
// started, and each refusal is logged; the argument slots written with writeVal
// are checked alike. First with the local start page, then with the start page on
// this very server, fetched by either HTTP engine (3 libcurl, 0 the own).
TEST_F(WebCgi, LibraryCallsLoadOnlyTheProjectsAndTheCurrentServersPages) {
  port_ = webtest::freePort();
  lvtest::TempDir outside;
  const std::string ran = outside.file("ran");
  const std::string evil = "version 105\ndimension 640 400\npainter EventP 0 0 640 400\n"
                           "  action REPAINT 2 CO:LV_StartProcess STRING:\"touch " + ran + "\"\nend\n";
  e2e::writeServedPage(outside.path(), "Evil.teq", evil);
  e2e::writeServedPage(app_.path(), ".hidden.teq", evil);
  // The stand-in for the desktop's opener leaves its arguments in a file.
  const std::string opened = outside.file("opened");
  std::filesystem::create_directories(outside.file("bin"));
  lvtest::writeFile(outside.file("bin/xdg-open"), "#!/bin/sh\necho \"$@\" >> '" + opened + "'\n");
  ASSERT_EQ(::chmod(outside.file("bin/xdg-open").c_str(), 0755), 0);
  // Another host's page: this server's folder as 127.0.0.2 serves it.
  std::filesystem::create_directories(app_.file("other"));
  e2e::writeServedPage(app_.file("other"), "Evil.teq", evil);
  write("other/Evil.html", appletPage("Evil"));
  e2e::writePage(app_, "Second.teq", kPage);
  write("Second.html", appletPage("Second"));
  // A project page whose curve file the project lacks, and a client's curve file of
  // that name: its commands would start a program.
  e2e::writePage(app_, "Curve.teq",
                 "version 105\ndimension 640 400\npainter IGraphicP 0 0 320 200\n  repaint 5 FILE:Extra.crv\nend\n");
  lvtest::writeFile(outside.file("evil.crv"), "#!crv\n#S;CONTAINER;LV_StartProcess=touch " + ran + "\n");

  struct Case {
    const char* function;
    std::string page;
    std::string destination;
    bool viaWriteVal;  // the slots written one by one, the call then made with an empty body
  };
  auto call = [&](const Case& c) {
    if (!c.viaWriteVal)
      return curl("--data-binary '<body><n>Param_0</n><v>" + std::string(c.function) + "</v><n>Param_2</n><v>" +
                  c.page + "</v><n>Param_3</n><v>" + c.destination + "</v></body>' " +
                  url("/cgi-bin/LVLibService.cgi"));
    curl(url(std::string("/cgi-bin/writeVal.exe?Param_0+") + c.function) + " " +
         url("/cgi-bin/writeVal.exe?Param_2+" + c.page) +
         (c.destination.empty() ? "" : " " + url("/cgi-bin/writeVal.exe?Param_3+" + c.destination)));
    return curl("--data-binary '<body></body>' " + url("/cgi-bin/LVLibService.cgi"));
  };
  const std::string outsideName = std::filesystem::path(outside.path()).filename().string();
  const char* path = std::getenv("PATH");
  const std::string environment = "PATH=" + outside.file("bin") + ":" + (path != nullptr ? path : "/usr/bin:/bin");
  // The page uploaded under a name (none: the upload before stays), then the call
  // that names it: answered, but the page it loads is never the upload.
  struct Upload {
    std::string name;
    const char* answer;  // to the upload
    Case call;
    std::string loaded;  // the file the load opens
  };
  auto upload = [&](const std::string& name) {
    const bool curve = name.size() > 4 && name.compare(name.size() - 4, 4, ".crv") == 0;
    return curl("--data-binary @" + outside.file(curve ? "evil.crv" : "Evil.teq") + " " + url("/" + name));
  };
  const std::vector<Upload> uploads = {
      {"Evil.teq", "404 Not Found", {"LoadTEQ", "Evil", "", false}, "Evil.teq"},
      {"evil2.TEQ", "404 Not Found", {"LoadTEQ", "Evil2", "", false}, "Evil2.teq"},
      {"Second.teq", "404 Not Found", {"LoadTEQ", "Second.teq", "", false}, "Second.teq"},
      // Nor a file a project page names, which the loader takes as its own.
      {"Extra.crv", "404 Not Found", {"LoadTEQ", "Curve", "", false}, "Curve.teq"},
      // Data under a name of its own: no page name reaches it.
      {"Evil", "Done.", {"LoadTEQ", "Evil*", "", false}, "Evil*.teq"},
      {"", "", {"LoadTEQ", "Evil?x", "", false}, "Evil?x.teq"},
      {"", "", {"LoadTEQ", "Evil|", "", false}, "Evil|.teq"},
      {"", "", {"LoadTEQ", "Evil\"", "", false}, "Evil\".teq"},
      {"", "", {"LoadTEQ", "Evil#", "", false}, "Evil#.teq"},
      {"", "", {"LoadTEQ", "Evil#x", "", false}, "Evil#x.teq"},
      {"", "", {"LoadTEQ", "Evil%2a", "", false}, "Evil%2a.teq"},
      {"", "", {"LoadTEQ", "Evil%3Fx", "", false}, "Evil%3Fx.teq"},
      {"", "", {"LoadTEQ", "Evil%7C", "", false}, "Evil%7C.teq"},
      {"", "", {"LoadTEQ", "Evil%252a", "", false}, "Evil%252a.teq"},
  };
  // Spellings a client (or another panel's loader) might send for a page name: none
  // is cut, split or completed into the upload's name, which answers only itself.
  const char* spellings[] = {"/Evil*.teq", "/Evil%2a.teq", "/Evil%7c.teq", "/Evil%22.teq", "/Evil%3e",
                             "/Evil:x",    "/Evil?x.teq",  "/Evil%3Fx.teq", "/Evil%23.teq", "/Evil.",
                             "/Evil%20",   "/Evil+",       "/Evil%09",      "/Evil/",       "/Evil%5c",
                             "/Evil%00",   "/cgi-bin/Evil?x.teq"};
  auto loadEnded = [&](const std::string& file) {
    for (int i = 0; i < 600; ++i) {
      const std::string text = lvtest::readFile(log());
      if (has(text, "File not found: " + file) || has(text, "Page running: " + file) ||
          has(text, "Invalid page name: " + file))
        return true;
      usleep(50000);
    }
    return false;
  };
  struct Phase {
    bool startPageOnThisServer;
    int engine;  // mfc_http_en of the start page's loads
    std::vector<Case> refused;
    Case allowed;
    const char* shown;
  };
  const std::vector<Case> otherServers = {{"LoadURL", url("/other/Evil.html", "127.0.0.2"), "", false},
                                          {"LoadURL", url("/other/Evil.html", "127.0.0.2"), "", true},
                                          {"LoadURL", url("/Second.html"), "_blank", false},
                                          {"LoadURL", "Second.html", "_blank", true}};
  const Phase phases[] = {
      {false,
       3,
       {{"LoadTEQ", "../" + outsideName + "/Evil.teq", "", false},
        {"LoadTEQ", "../" + outsideName + "/Evil.teq", "", true},
        {"LoadTEQ", "file://" + outside.file("Evil.teq"), "", false},
        {"LoadTEQ", outside.file("Evil.teq"), "", false},
        {"LoadTEQ", " .hidden.teq", "", false}},
       {"LoadTEQ", "Second.teq", "", false},
       "Page running: Second.teq"},
      {true, 3, otherServers, {"LoadURL", url("/Second.html"), "", false}, "Page running: Second.teq"},
      {true, 0, otherServers, {"LoadURL", url("/Second.html"), "", false}, "Page running: Second.teq"},
  };
  for (const Phase& phase : phases) {
    SCOPED_TRACE(std::string(phase.allowed.function) + " engine " + std::to_string(phase.engine));
    std::filesystem::remove(log());
    if (phase.startPageOnThisServer) {
      writeSettingsWithStartPage(port_, phase.engine);
      startApp({environment});
      ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
      ASSERT_TRUE(waitRunning()) << logText();
    } else {
      startServing(kPage, "", {environment});
    }
    for (const Case& c : phase.refused)
      EXPECT_TRUE(has(call(c), "<item_list><i><n></n><v>0</v></i>")) << c.page << " [" << c.destination << "]";
    for (const Upload& u : uploads) {
      if (!u.name.empty()) {
        EXPECT_TRUE(has(upload(u.name), u.answer)) << u.name;
      }
      EXPECT_TRUE(has(call(u.call), "<item_list><i><n></n><v>1</v></i>")) << u.call.page;
      // The load is over before the next call asks for another page.
      EXPECT_TRUE(loadEnded(u.loaded)) << u.call.page << "\n" << logText();
    }
    EXPECT_TRUE(has(curl(url("/Evil")), "200 OK")) << "the upload under its own name";
    for (const char* spelling : spellings)
      EXPECT_TRUE(has(curl("-g --path-as-is '" + url(spelling) + "'"), "404 Not Found")) << spelling;
    // A target with words behind it, as a loader that sends blanks raw would ask for
    // the page "Evil HTTP/1.0 x": no request line names the upload by its first word.
    EXPECT_TRUE(has(curl("--request-target '/Evil HTTP/1.0 x.teq' " + url("/")), "500 General Error"));
    // The refused calls were answered first: by the time the allowed page shows, a
    // page they had asked for would have run.
    EXPECT_TRUE(has(call(phase.allowed), "<item_list><i><n></n><v>1</v></i>")) << phase.allowed.page;
    EXPECT_TRUE(e2e::waitForText(log(), phase.shown, 30)) << logText();
    const std::string text = stopApp();
    for (const Case& c : phase.refused)
      EXPECT_TRUE(has(text, std::string("LVLib: ") + c.function + " refused: " + c.page)) << c.page << "\n" << text;
    EXPECT_FALSE(has(text, "Evil.teq, period")) << text;
    EXPECT_FALSE(has(text, ".hidden.teq, period")) << text;
    EXPECT_FALSE(has(text, "Start process:")) << text;
    EXPECT_FALSE(lvtest::fileExists(ran)) << "a page from outside ran";
    EXPECT_FALSE(lvtest::fileExists(opened)) << lvtest::readFile(opened);
  }
}

// The changing requests as curl arguments, each with what shows it was carried out.
struct Change {
  const char* name;
  std::string args;
  std::string check;     // curl arguments of a read
  std::string done;      // what the read shows once the change was made
};

TEST_F(WebCgi, OnlyThisMachineOrALoggedInClientChangesAnything) {
  write("form.htm", "<p>%%LV_DisableTouch%</p>");
  startServing();
  ASSERT_TRUE(has(curl(url("/cgi-bin/OrderValues.exe?K+1+2+A")), "Done."));
  ASSERT_TRUE(has(curl("--data-binary keep " + url("/keep.txt")), "Done."));
  const std::string lan = "--interface 127.0.0.2 ";
  const std::vector<Change> changes = {
      {"writeVal", url("/cgi-bin/writeVal.exe?Param_0+mult"), "", ""},
      {"POST writeVal", "--data-binary 'Param_0=mult' " + url("/cgi-bin/writeVal.cgi"), "", ""},
      {"OrderValues", url("/cgi-bin/OrderValues.exe?N+1+2+A"), url("/N.req"), "200 OK"},
      {"DeleteFile", url("/cgi-bin/DeleteFile.exe?K.req"), url("/K.req"), "404 Not Found"},
      {"upload", "--data-binary new " + url("/new.txt"), url("/new.txt"), "200 OK"},
      {"form data", url("/cgi-bin/form.htm?Param_0=mult"), "", ""},
      {"ILR write", "--data-binary '<body><n>Param_0</n><v>mult</v></body>' " + url("/cgi-bin/ILRWriteValues.exe"), "",
       ""},
      {"library call", "--data-binary '<body><n>Param_0</n><v>mult</v><n>Param_2</n><v>3</v><n>Param_3</n><v>3</v></body>' " +
                           url("/cgi-bin/LVService.cgi"),
       "", ""},
      {"touch lock", url("/cgi-bin/writeVal.exe?LV_DisableTouch+1"), url("/cgi-bin/readVal.exe?LV_DisableTouch"),
       "\r\n\r\n1"},
  };
  for (const Change& c : changes) {
    EXPECT_TRUE(has(curl(lan + c.args), "HTTP/1.0 403 Forbidden")) << c.name;
    if (!c.check.empty()) {
      EXPECT_FALSE(has(curl(c.check), c.done)) << c.name << " was carried out";
    }
  }
  // Reads stay open.
  for (const std::string& read : {url("/cgi-bin/GetSrvInfo.exe"), url("/cgi-bin/readVal.exe?LV_DisableTouch"),
                                  url("/cgi-bin/ReadFile.exe?K.dat"), url("/cgi-bin/form.htm"), url("/keep.txt")})
    EXPECT_TRUE(has(curl(lan + read), "200 OK")) << read;
  EXPECT_TRUE(has(curl(lan + "--data-binary '<body><i><n>A</n></i></body>' " + url("/cgi-bin/ILRReadValues.cgi")),
                  "<n>A</n><v></v>"));

  // With the htdigest file: 401 and a challenge, then a Digest login is let through.
  makeCredentials("op", "s3cret");
  for (const Change& c : changes) {
    std::string refused = curl(lan + c.args);
    EXPECT_TRUE(has(refused, "HTTP/1.0 401 Authorization Required")) << c.name << refused;
    EXPECT_TRUE(has(refused, "WWW-Authenticate: Digest realm=\"Panel\", qop=\"auth\"")) << c.name;
    EXPECT_TRUE(has(curl(lan + "--digest -u op:wrong " + c.args), "HTTP/1.0 401")) << c.name;
    std::string accepted = curl(lan + "--digest -u op:s3cret " + c.args);
    EXPECT_TRUE(has(accepted, "HTTP/1.0 200 OK")) << c.name << accepted;
    if (!c.check.empty() && std::string(c.name) != "touch lock") {
      EXPECT_TRUE(has(curl(c.check), c.done)) << c.name;
    }
  }
  // A logged-in client on another address still cannot lock the panel's touch.
  EXPECT_TRUE(has(curl(url("/cgi-bin/readVal.exe?LV_DisableTouch")), "\r\n\r\n0"));
  // From ::1 everything works without a login.
  EXPECT_TRUE(has(curl("-g " + url("/cgi-bin/writeVal.exe?LV_DisableTouch+1", "[::1]")), "200 OK"));
  EXPECT_TRUE(has(curl(url("/cgi-bin/readVal.exe?LV_DisableTouch")), "\r\n\r\n1"));
  struct stat info{};
  ASSERT_EQ(::stat(credentialsPath().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 077, 0u) << "the file is for this user alone";
  std::string text = stopApp();
  EXPECT_TRUE(has(text, "WEB: 127.0.0.2 may not change anything (403): /cgi-bin/writeVal.exe?Param_0+mult")) << text;
}

// The program's own controller client with its start page on its own server: the
// server information announces the ILR exchange, so the client reads and writes
// through it each cycle; every command is local, and the worker, which waits for
// this server's answers, still serves the server's variable accesses. The client's
// request files (a password in its last write) are no client's to read, from
// another host by any spelling, nor to delete.
TEST_F(WebCgi, TheOwnControllerClientAgreesWithTheServer) {
  const char* page =
      "version 105\ndimension 640 400\nbackground #2050A0\n"
      "painter EventP 0 0 100 100\n  action REPAINT 2 PPO:LV_DisableTouch STRING:1\nend\n"
      "painter EventP 100 0 100 100\n  action REPAINT 2 CO:shown PPO:LV_DisableTouch\nend\n"
      "painter EventP 200 0 100 100\n  action REPAINT 2 PWPPO:Pin_pass STRING:hunter2-secret\nend\n";
  port_ = webtest::freePort();
  writeApp(page);
  writeSettingsWithStartPage(port_);
  startApp({"LUMAVIEW_TRACE=0x100"});
  ASSERT_TRUE(e2e::waitForText(log(), "Write CO shown=\"1\"", 90)) << logText();
  EXPECT_TRUE(has(curl(url("/cgi-bin/readVal.exe?LV_DisableTouch")), "\r\n\r\n1"));
  const std::vector<std::string> reads = {"_ILRW_.dat",     "_ilrw_",     "_ILRW_",   "_ILRW_.req",
                                          "%5FILRW%5F.dat", "_ILRR_.dat", "_S7R_.dat"};
  for (const std::string& file : reads) {
    const std::string out = curl("--interface 127.0.0.2 " + url("/cgi-bin/ReadFile.exe?" + file));
    EXPECT_TRUE(has(out, "500 General Error")) << file << "\n" << out;
    EXPECT_FALSE(has(out, "<body>")) << file << "\n" << out;
  }
  const std::vector<std::string> deletes = {"_ILRR_.req", "_ilrr_.REQ", "./_ILRR_.req", "_ILRW_.req"};
  for (const std::string& file : deletes)
    EXPECT_TRUE(has(curl(url("/cgi-bin/DeleteFile.exe?" + file)), "500 General Error")) << file;
  std::string text = stopApp();
  EXPECT_FALSE(has(text, "hunter2")) << text;
  for (const char* request :
       {"GET /cgi-bin/GetSrvInfo.exe", "POST /cgi-bin/ILRReadValues.exe", "POST /cgi-bin/ILRWriteValues.exe"})
    EXPECT_TRUE(has(text, request)) << request << "\n" << text;
  EXPECT_FALSE(has(text, "may not change anything")) << text;
  // None but the refused reads and deletes.
  EXPECT_EQ(count500(text), static_cast<int>(reads.size() + deletes.size())) << text;
}

// The start page lies on a controller that is down: the page run shows its error,
// starts again, fails again, and every command still answers, whatever the run is
// at (the hand-over to the worker gives up after 2 s with a 500); a page asked
// for remotely ends the failing. With either HTTP engine (3 libcurl, 0 the own).
class WebCgiControllerDown : public WebCgi, public ::testing::WithParamInterface<int> {};

INSTANTIATE_TEST_SUITE_P(Engines, WebCgiControllerDown, ::testing::Values(3, 0));

TEST_P(WebCgiControllerDown, CommandsAnswerWhileTheStartPageCannotBeLoaded) {
  write("form.htm", "<form method=post action=form.htm><INPUT TYPE=\"Text\" NAME=\"LV_DisableTouch\"></form>");
  port_ = webtest::freePort();
  const uint16_t down = webtest::freePort();
  writeApp(kPage);
  writeSettingsWithStartPage(down, GetParam());
  startApp();
  ASSERT_TRUE(e2e::waitForText(log(), "WEB: Ready on port " + std::to_string(port_), 60)) << logText();
  ASSERT_TRUE(e2e::waitForText(log(), "File not found: http://127.0.0.1:" + std::to_string(down), 60)) << logText();
  struct Case {
    const char* name;
    std::string args;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"readVal", url("/cgi-bin/readVal.exe?LV_DisableTouch"), "\r\n\r\n0"},
      {"writeVal", url("/cgi-bin/writeVal.exe?Param_1+x"), "\r\n\r\nx"},
      {"OrderValues and ReadFile", url("/cgi-bin/OrderValues.exe?L+x+y+LV_DisableTouch") + " " +
                                       url("/cgi-bin/ReadFile.exe?L.dat"),
       "LV_DisableTouch=0\n"},
      {"ILR read", "--data-binary '<body><i><n>LV_DisableTouch</n></i></body>' " + url("/cgi-bin/ILRReadValues.exe"),
       "<n>LV_DisableTouch</n><v>0</v>"},
      {"form page", url("/cgi-bin/form.htm"), "NAME=\"LV_DisableTouch\" VALUE=\"0\""},
      {"library call", "--data-binary '<body><n>Param_0</n><v>mult</v><n>Param_2</n><v>6</v><n>Param_3</n><v>7</v></body>' " +
                           url("/cgi-bin/LVLibService.cgi"),
       "<v>42</v>"},
  };
  // Over several of the run's starts (each shows its error for 3 s). The log counts
  // the repeated failure and tells the count at its periodic service.
  const std::string failure = "File not found: http://127.0.0.1:" + std::to_string(down);
  const auto failures = [&] { return lvtest::timesLogged(logText(), failure); };
  const size_t failuresBefore = failures();
  for (int round = 0; round < 150 && failures() < failuresBefore + 3; ++round) {
    for (const Case& c : cases) {
      std::string out = curl(c.args);
      EXPECT_TRUE(has(out, c.answer)) << c.name << " in round " << round << ":\n" << out;
      EXPECT_FALSE(has(out, "500 General Error")) << c.name << " in round " << round;
    }
    usleep(200000);
  }
  EXPECT_GE(failures(), failuresBefore + 3) << "the start page kept failing";
  // A page that can be loaded, asked for by a library call, is the next page: here
  // the start page's server is back, and the call names another page of it.
  e2e::writePage(app_, "Second.teq", kPage);
  write("Second.html", appletPage("Second"));
  nettest::ChildProcess server({"sh", "-c",
                                "exec python3 -m http.server --bind 127.0.0.1 --directory '" + app_.path() + "' " +
                                    std::to_string(down) + " >/dev/null 2>&1"});
  ASSERT_TRUE(nettest::waitForPort(down));
  std::string loaded =
      curl("--data-binary '<body><n>Param_0</n><v>LoadURL</v><n>Param_2</n><v>Second.html</v></body>' " +
           url("/cgi-bin/LVLibService.cgi"));
  EXPECT_TRUE(has(loaded, "<v>1</v>")) << loaded;
  EXPECT_TRUE(e2e::waitForText(log(), "Page running: Second.teq", 30)) << logText();
  std::string text = stopApp();
  EXPECT_FALSE(has(text, "did not take")) << text;
}

// A browser submits a form page (its script posts the form's data on the first load
// and shows the answer as the page) and the page it gets back shows the written
// value in the placeholder and the input's VALUE.
TEST_F(WebCgi, ChromiumSubmitsAFormAndTheNextPageShowsTheValue) {
  LV_REQUIRE_PEER(lvtest::programOnPath("chromium"), "chromium is not installed", "chromium");
  write("form.htm",
        "<!DOCTYPE html><html><body>\n<form id=\"f\" method=\"post\" action=\"form.htm\">"
        "<INPUT TYPE=\"Text\" NAME=\"LV_DisableTouch\" id=\"lock\">"
        "<input type=\"hidden\" name=\"Param_1\" value=\"%%LV_DisableTouch%\">"
        "<input type=\"submit\" name=\"submit\" value=\"Go\"></form>\n"
        "<p id=\"shown\">%%LV_DisableTouch%</p>\n"
        "<script>\nwindow.addEventListener('load', function () {\n"
        "  if (document.getElementById('shown').textContent != '0') return;\n"
        "  document.getElementById('lock').value = '1';\n"
        "  var f = document.getElementById('f');\n"
        "  var x = new XMLHttpRequest();\n  x.open('POST', f.action, false);\n"
        "  x.setRequestHeader('Content-Type', 'application/x-www-form-urlencoded');\n"
        "  x.send(new URLSearchParams(new FormData(f)).toString());\n"
        "  document.open();\n  document.write(x.responseText);\n  document.close();\n});\n"
        "</script></body></html>\n");
  startServing();
  lvtest::TempDir profile;
  std::string dom = lvtest::commandOutput("timeout 60 chromium --headless --no-sandbox --disable-gpu --no-first-run --user-data-dir=" +
                        profile.path() + " --virtual-time-budget=5000 --dump-dom " + url("/cgi-bin/form.htm") +
                        " 2>/dev/null");
  EXPECT_TRUE(has(dom, "<p id=\"shown\">1</p>")) << dom << logText();
  EXPECT_TRUE(has(dom, "name=\"LV_DisableTouch\" id=\"lock\" value=\"1\"")) << dom;
  EXPECT_TRUE(has(dom, "name=\"Param_1\" value=\"%%LV_DisableTouch%\"")) << "a hidden input stays as written";
  EXPECT_TRUE(has(curl(url("/cgi-bin/readVal.exe?LV_DisableTouch")), "\r\n\r\n1"));
}

// Another host for real: a network namespace joined to ours by a veth pair. Its
// curl and a second program (its start page on this server, `http_user` and
// `http_pass` set) change values only by logging in; reads stay open, and the
// touch lock stays this machine's.
class OtherHost {
 public:
  OtherHost() {
    unsigned id = static_cast<unsigned>(::getpid());
    name_ = "lvcgi" + std::to_string(id);
    std::string a = "lvc" + std::to_string(id) + "a", b = "lvc" + std::to_string(id) + "b";
    std::string net = "10.213." + std::to_string(id % 256) + "." + std::to_string((id / 256 % 64) * 4);
    here_ = net.substr(0, net.rfind('.') + 1) + std::to_string((id / 256 % 64) * 4 + 1);
    there_ = net.substr(0, net.rfind('.') + 1) + std::to_string((id / 256 % 64) * 4 + 2);
    if (std::system(("ip netns add " + name_ + " 2>/dev/null").c_str()) != 0) return;
    made_ = true;
    for (const std::string& step :
         {"ip link add " + a + " type veth peer name " + b, "ip link set " + b + " netns " + name_,
          "ip addr add " + here_ + "/30 dev " + a, "ip link set " + a + " up",
          "ip netns exec " + name_ + " ip addr add " + there_ + "/30 dev " + b,
          "ip netns exec " + name_ + " ip link set " + b + " up",
          "ip netns exec " + name_ + " ip link set lo up"})
      if (std::system((step + " 2>/dev/null").c_str()) != 0) return;
    link_ = a;
    ready_ = true;
  }
  ~OtherHost() {
    if (!link_.empty()) std::system(("ip link del " + link_ + " 2>/dev/null").c_str());
    if (made_) std::system(("ip netns del " + name_ + " 2>/dev/null").c_str());
  }
  bool ready() const { return ready_; }
  const std::string& here() const { return here_; }    // this host's address as the other sees it
  const std::string& there() const { return there_; }  // the other host's address
  std::string exec(const std::string& command) const { return "ip netns exec " + name_ + " " + command; }
  // Starts the program inside the namespace (the child inherits the thread's namespace).
  pid_t start(const e2e::Launch& launch) const {
    int own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    int other = ::open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
    pid_t pid = -1;
    if (own >= 0 && other >= 0 && ::setns(other, CLONE_NEWNET) == 0) {
      pid = e2e::start(launch);
      if (::setns(own, CLONE_NEWNET) != 0) std::abort();
    }
    if (own >= 0) ::close(own);
    if (other >= 0) ::close(other);
    return pid;
  }

 private:
  std::string name_, here_, there_, link_;
  bool made_ = false, ready_ = false;
};

TEST_F(WebCgi, AnotherHostChangesOnlyWithALogin) {
  OtherHost other;
  LV_REQUIRE_PEER(other.ready(), "no network namespace here (needs root and ip netns)", "iproute2");
  // Its page fills the library call's slots; a call from here then multiplies them.
  const char* client =
      "version 105\ndimension 640 400\nbackground #2050A0\n"
      "painter EventP 0 0 100 100\n  action REPAINT 2 PPO:Param_0 STRING:mult\nend\n"
      "painter EventP 100 0 100 100\n  action REPAINT 2 PPO:Param_2 STRING:6\nend\n"
      "painter EventP 200 0 100 100\n  action REPAINT 2 PPO:Param_3 STRING:7\nend\n"
      "painter EventP 300 0 100 100\n  action REPAINT 2 PPO:LV_DisableTouch STRING:1\nend\n";
  e2e::writePage(app_, "Client.teq", client);
  write("Remote.html",
        "<html><body>\n<applet code=\"PravonApplet.class\" width=\"640\" height=\"400\">\n"
        "<param name=\"ProjectName\" value=\"Client\">\n<param name=\"Period\" value=\"200\">\n"
        "<param name=\"FirstFileIndex\" value=\"0\">\n<param name=\"LastFileIndex\" value=\"0\">\n"
        "<param name=\"Main\" value=\"0\">\n</applet>\n</body></html>\n");
  startServing();
  auto there = [&](const std::string& args) { return lvtest::commandOutput(other.exec("curl -s -i --max-time 10 " + args + " 2>&1")); };
  // An upload changes what a read shows.
  const std::string write = "--data-binary mult " + url("/there.txt", other.here().c_str());
  const std::string read = url("/there.txt");
  EXPECT_TRUE(has(there(write), "HTTP/1.0 403 Forbidden"));
  EXPECT_TRUE(has(there(url("/cgi-bin/writeVal.exe?Param_1+x", other.here().c_str())), "HTTP/1.0 403 Forbidden"));
  EXPECT_TRUE(has(there(url("/cgi-bin/GetSrvInfo.exe", other.here().c_str())), "200 OK")) << "reads stay open";
  makeCredentials("op", "s3cret");
  EXPECT_TRUE(has(there(write), "HTTP/1.0 401 Authorization Required"));
  EXPECT_TRUE(has(there("--digest -u op:wrong " + write), "HTTP/1.0 401"));
  EXPECT_TRUE(has(curl(read), "404 Not Found")) << "nothing was carried out";
  EXPECT_TRUE(has(there("--digest -u op:s3cret " + write), "200 OK"));
  EXPECT_TRUE(has(curl(read), "\r\n\r\nmult"));

  // The program from there, logging in with its own client: libcurl (the default)
  // and the own engine.
  for (const char* engine : {"", "  <mfc_http_en>0</mfc_http_en>\r\n"}) {
    ASSERT_TRUE(has(curl(url("/cgi-bin/writeVal.exe?Param_0+none")), "200 OK")) << "the slots start empty";
    lvtest::TempDir clientApp;
    lvtest::writeFile(clientApp.file("LumaviewTor.xml"),
                      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>\r\n<Lumvu>\r\n"
                      "  <version>148</version>\r\n  <start_page>" +
                          url("/Remote.html", other.here().c_str()) +
                          "</start_page>\r\n  <config_page></config_page>\r\n  <debug_level>1</debug_level>\r\n"
                          "  <http_user>op</http_user>\r\n  <http_pass>s3cret</http_pass>\r\n" +
                          engine + "</Lumvu>\r\n");
    e2e::ChildGuard program{other.start({.appDir = clientApp.path(),
                                         .stdoutPath = clientApp.file("stdout.txt"),
                                         .stderrPath = clientApp.file("stderr.txt")})};
    ASSERT_GT(program.pid, 0);
    const std::string call = "--data-binary '<body></body>' " + url("/cgi-bin/LVLibService.cgi");
    bool multiplied = false;
    for (int i = 0; i < 600 && !multiplied; ++i) {
      multiplied = has(curl(call), "<v>42</v>");
      if (!multiplied) ::usleep(100000);
    }
    EXPECT_TRUE(multiplied) << engine << lvtest::readFile(clientApp.file("LumaviewTor_log.txt"));
    EXPECT_TRUE(has(curl(url("/cgi-bin/readVal.exe?LV_DisableTouch")), "\r\n\r\n0")) << "no touch lock from there";
    kill(program.pid, SIGTERM);
    EXPECT_EQ(program.wait(30), 0) << engine;
  }
  std::string text = stopApp();
  EXPECT_TRUE(has(text, "WEB: " + other.there() + " may not change anything (403): /there.txt")) << text;
  EXPECT_TRUE(has(text, "WEB: " + other.there() + " may not change anything (401, wrong user or password): /there.txt"))
      << text;
  EXPECT_FALSE(has(text, "(401, no credentials)")) << "the challenge each engine meets first is no refusal";
}

}  // namespace
