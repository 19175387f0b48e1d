// Server files through the file layer and the RAM-disk cache, logins, export
// copies, streams and uploads, against nginx and the fault server.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "data/co_store.h"
#include "net/inet.h"
#include "net/net_hooks.h"
#include "net/net_test_support.h"
#include "net/srvr_auth.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "support/full_disk.h"

namespace {

std::string folder;  // the page folder the hooks answer

class SrvrFilesTest : public nettest::NetTest {
 protected:
  void SetUp() override {
    NetTest::SetUp();
    CO_resetStore();
    CFG_clearOptionBits(~0u);
    cfg.debug_level = 2;
    cfg.teq_cache = 1;
    cfg.mfc_http_en = 0;
    SRVR_registerFileHooks();
    FS_setRemoteMode(1);
    folder.clear();
    NET_hooks().pageFolder = [] { return folder.c_str(); };
  }
  void TearDown() override {
    FS_setRemoteMode(0);
    CO_resetStore();
    NetTest::TearDown();
  }
  static void useServer(uint16_t port) {
    std::snprintf(numericHost, sizeof numericHost, "127.0.0.1:%u", port);
    SRVR_setHostText(numericHost);
    std::snprintf(cfg.start_page, sizeof cfg.start_page, "http://127.0.0.1:%u/index.htm", port);
  }
  // The whole content of a handle of the file layer.
  static std::string readAll(FileHandle h) {
    std::string out;
    char buffer[700];
    for (int32_t n; (n = FS_read(buffer, sizeof buffer, h)) > 0;) out.append(buffer, static_cast<size_t>(n));
    return out;
  }
  static std::string ramFile(const char* name) { return nettest::ramFile(name); }
};

// Cases that go through the engine mfc_http_en picks: 0 the own engine, 3 the back end.
class SrvrFilesEngineTest : public SrvrFilesTest, public ::testing::WithParamInterface<int32_t> {
 protected:
  void SetUp() override {
    SrvrFilesTest::SetUp();
    INET_reset();
    cfg.mfc_http_en = GetParam();
  }
  void TearDown() override {
    INET_reset();
    SrvrFilesTest::TearDown();
  }
  static bool ownEngine() { return GetParam() == 0; }
};

TEST_P(SrvrFilesEngineTest, PageFilesAreFetchedOnceAndCachedByTheirKind) {
  nettest::NginxServer nginx;
  ASSERT_TRUE(nginx.started());
  ::mkdir((nginx.htmlDir() + "/plant").c_str(), 0755);
  lvtest::writeFile(nginx.htmlDir() + "/plant/main.teq", "TEQ page body");
  lvtest::writeFile(nginx.htmlDir() + "/plant/alarm.csv", "1;alarm");
  useServer(nginx.port());
  folder = "plant/";

  FileHandle h = FS_open("main.teq", "rb");
  ASSERT_GE(h, 1);
  ASSERT_LE(h, 9);
  EXPECT_EQ(FS_getSize(h), 13);
  EXPECT_EQ(readAll(h), "TEQ page body");
  FS_close(h);
  h = FS_open("main.teq", "rb");
  EXPECT_EQ(readAll(h), "TEQ page body");
  FS_close(h);
  EXPECT_NE(logText().find(" File in cache: main.teq"), std::string::npos);
  EXPECT_EQ(nginx.requestsFor("/plant/main.teq", 1), std::vector<std::string>{"200"});
  EXPECT_EQ(ramFile("main.teq"), "TEQ page body");

  h = FS_open("alarm.csv", "rb");
  EXPECT_EQ(readAll(h), "1;alarm");
  FS_close(h);
  EXPECT_EQ(RD_exists("alarm.csv"), 0);

  // A name is asked for as itself: behind a raw '#' its rest would reach no server.
  lvtest::writeFile(nginx.htmlDir() + "/plant/a#b.teq", "the page of that name");
  lvtest::writeFile(nginx.htmlDir() + "/plant/a", "another file");
  h = FS_open("a#b.teq", "rb");
  EXPECT_EQ(readAll(h), "the page of that name");
  FS_close(h);
  EXPECT_EQ(nginx.requestsFor("/plant/a%23b.teq", 1), std::vector<std::string>{"200"});

  // Nine handles are all there is.
  std::vector<FileHandle> open;
  for (int i = 0; i < 9; ++i) open.push_back(FS_open("main.teq", "rb"));
  for (FileHandle o : open) EXPECT_GT(o, 0);
  EXPECT_EQ(FS_open("main.teq", "rb"), -1);
  EXPECT_NE(logText().find("getFreeFileHandle() failed due to MAX_FILE_HANDLES reached!"), std::string::npos);
  for (FileHandle o : open) FS_close(o);
  EXPECT_GT(FS_open("main.teq", "rb"), 0);
}

// A client's upload into the RAM disk under a server page's name is never taken
// for the cached copy: the server is asked, and a page the server has not is missing.
TEST_P(SrvrFilesEngineTest, AClientsUploadIsNeverTheServersFile) {
  nettest::NginxServer nginx;
  ASSERT_TRUE(nginx.started());
  lvtest::writeFile(nginx.htmlDir() + "/main.teq", "TEQ page body");
  useServer(nginx.port());
  for (const char* name : {"MAIN.teq", "Evil.teq"}) {
    const int32_t h = RD_createUpload(name);
    ASSERT_GE(h, 0);
    RD_write(h, "upload", 6);
    RD_closeHandle(h);
  }
  FileHandle h = FS_open("main.teq", "rb");
  EXPECT_EQ(readAll(h), "TEQ page body");
  FS_close(h);
  EXPECT_EQ(nginx.requestsFor("/main.teq", 1), std::vector<std::string>{"200"});
  EXPECT_EQ(FS_open("Evil.teq", "rb"), -1);
  EXPECT_EQ(logText().find(" File in cache: Evil.teq"), std::string::npos);
  for (const char* name : {"main.teq", "Evil.teq"}) {
    FileHandle upload = FS_openUpload(name, "rb");
    EXPECT_EQ(readAll(upload), "upload") << name;
    FS_close(upload);
  }
}

std::string okUrl;
int32_t dialogKind;
bool zipUnpacked, codesysPage;

TEST_P(SrvrFilesEngineTest, ClosingKeepsOrDeletesTheCacheCopyByTheCacheRules) {
  nettest::FaultServer server;
  ASSERT_NE(server.port(), 0);
  useServer(server.port());
  okUrl = server.url("/ok");
  NET_hooks().makeRequestUrl = [](const char*, const char*) { return okUrl; };
  NET_hooks().dialogKindShown = [] { return dialogKind; };
  NET_hooks().zipArchivesUnpacked = [] { return zipUnpacked; };
  NET_hooks().codesysV2StartPage = [] { return codesysPage; };
  struct Case {
    const char* name;
    int teqCache;
    int32_t dialog;
    bool zip;
    bool codesys;
    bool kept;
  } cases[] = {
      {"a.teq", 1, 0, false, false, true},   {"a.csv", 1, 0, false, false, false},
      {"a.csv", 1, 0, true, false, true},    {"a.CSV", 1, 0, false, true, true},
      {"a.htm", 1, 0, false, true, false},   {"a.teq", 0, 0, false, false, false},
      {"a.csv", 0, 105, false, false, true}, {"a.csv", 1, 103, false, false, false},
  };
  for (const Case& c : cases) {
    cfg.teq_cache = c.teqCache;
    dialogKind = c.dialog;
    zipUnpacked = c.zip;
    codesysPage = c.codesys;
    FileHandle h = FS_open(c.name, "rb");
    ASSERT_GT(h, 0) << c.name;
    EXPECT_EQ(readAll(h), "hello");
    FS_close(h);
    EXPECT_EQ(RD_exists(c.name) != 0, c.kept) << c.name << " cache " << c.teqCache << " dialog " << c.dialog;
    RD_deleteFile(c.name);
  }
  // A discarding close deletes whatever the rules say.
  cfg.teq_cache = 1;
  FileHandle h = FS_open("b.teq", "rb");
  FS_closeDiscard(h);
  EXPECT_EQ(RD_exists("b.teq"), 0);
}

TEST_F(SrvrFilesTest, StoredCredentialsAreTriedOnceAndOnlyAtTheirOwnServer) {
  nettest::NginxServer nginx;
  ASSERT_TRUE(nginx.started());
  ::mkdir((nginx.htmlDir() + "/secure").c_str(), 0755);
  lvtest::writeFile(nginx.htmlDir() + "/secure/page.htm", "inside");
  useServer(nginx.port());
  std::strcpy(cfg.http_user, "operator");
  std::strcpy(cfg.http_pass, "s3cret");
  EXPECT_EQ(SRVR_loadFile(nullptr, "secure/", "page.htm", "page.htm", 0), 0);
  EXPECT_EQ(ramFile("page.htm"), "inside");
  EXPECT_EQ(nginx.requestsFor("/secure/page.htm", 2), (std::vector<std::string>{"401", "200"}));
  EXPECT_EQ(CO_getValue("LV_AUTH.hostname"), numericHost + std::string());

  // A wrong password fails after exactly one retry.
  RD_deleteFile("page.htm");
  SRVR_resetAuth();
  std::strcpy(cfg.http_pass, "wrong");
  EXPECT_NE(SRVR_loadFile(nullptr, "secure/", "page.htm", "page.htm", 0), 0);
  EXPECT_EQ(nginx.requestsFor("/secure/page.htm", 4), (std::vector<std::string>{"401", "200", "401", "401"}));
  EXPECT_EQ(RD_exists("page.htm"), 0);

  // Another server that asks gets nothing.
  nettest::FaultServer other;
  ASSERT_NE(other.port(), 0);
  std::strcpy(cfg.http_pass, "s3cret");
  std::snprintf(numericHost, sizeof numericHost, "127.0.0.1:%u", other.port());
  SRVR_setHostText(numericHost);
  EXPECT_NE(SRVR_loadFile(nullptr, "", "ask-basic", "ask-basic", 0), 0);
  EXPECT_EQ(lastReplyInfo.status, 401);
  EXPECT_EQ(other.stats(), "connections=1 bodies=0 requests=1");
  EXPECT_EQ(nettest::rawGet(other.port(), "/authcount"), "auth=0");
}

TEST_F(SrvrFilesTest, DigestLoginAnswersTheServerAndCountsNonces) {
  nettest::FaultServer server;
  ASSERT_NE(server.port(), 0);
  useServer(server.port());
  NET_hooks().makeCnonce = [](char* out) { std::strcpy(out, "0a4f113b"); };
  std::strcpy(cfg.http_user, "Mufasa");
  std::strcpy(cfg.http_pass, "Circle Of Life");
  EXPECT_EQ(SRVR_loadFile(nullptr, "dir/", "index.html", "index.html", 0), 0);
  EXPECT_EQ(ramFile("index.html"), "nc=00000001");
  EXPECT_STREQ(CO_getValue("LV_AUTH.realm"), "testrealm@host.com");
  EXPECT_STREQ(CO_getValue("LV_AUTH.scheme"), "Digest");
  RD_deleteFile("index.html");
  EXPECT_EQ(SRVR_loadFile(nullptr, "dir/", "index.html", "index.html", 0), 0);
  EXPECT_EQ(ramFile("index.html"), "nc=00000002");
  EXPECT_EQ(server.stats(), "connections=1 bodies=0 requests=3");
}

TEST_P(SrvrFilesEngineTest, CookiesOfAReplyGoBackToItsServer) {
  nettest::FaultServer server;
  ASSERT_NE(server.port(), 0);
  useServer(server.port());
  EXPECT_EQ(SRVR_loadFile(nullptr, "", "setcookie", "setcookie", 0), 0);
  EXPECT_EQ(SRVR_loadFile(nullptr, "", "echo-cookie", "echo-cookie", 0), 0);
  // tok came with Secure: not over plain http. (The own engine ends the text with ';'.)
  std::string sent = ramFile("echo-cookie");
  if (!sent.empty() && sent.back() == ';') sent.pop_back();
  EXPECT_EQ(sent, "sid=abc; lang=de");
}

TEST_P(SrvrFilesEngineTest, StreamsReadWholeOrFailAndLeaveNoCutCopy) {
  nettest::FaultServer server;
  ASSERT_NE(server.port(), 0);
  useServer(server.port());
  cfg.export_en = 1;
  std::snprintf(cfg.export_path, sizeof cfg.export_path, "%s/", dir.path().c_str());

  // The chunked body arrives with the head, in the middle of a chunk, or after it.
  for (const char* split : {"/split?at=71", "/split?at=60", "/split?at=20"}) {
    FileHandle h = FS_open(split, "ru");
    ASSERT_GE(h, ownEngine() ? FS_HTTP_FIRST : FS_MEMORY_FIRST) << split;
    EXPECT_EQ(readAll(h), "Wikipedia") << split;
    FS_close(h);
    EXPECT_EQ(lvtest::readFile(dir.file("split")), "Wikipedia") << split;
  }
  FileHandle h;

  h = FS_open("/big?n=5000", "ru");
  EXPECT_EQ(readAll(h).size(), 5000u);
  FS_close(h);
  EXPECT_EQ(lvtest::readFile(dir.file("big")).size(), 5000u);

  // A copy that does not fit on the disk (writes fail past 1 KB) keeps the one made
  // before; the stream itself is read whole.
  lvtest::writeFile(dir.file("big"), "the copy made before");
  const lvtest::ChildRun run = lvtest::runInChild([] {
    lvtest::FileSizeLimit limit(1024);
    FileHandle stream = FS_open("/big?n=5000", "ru");
    const size_t read = readAll(stream).size();
    FS_close(stream);
    return read == 5000u ? 0 : 1;
  });
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(lvtest::readFile(dir.file("big")) == "the copy made before") << "the old copy is whole";

  // The own engine hands out the stream while it arrives; the back end downloads it
  // first. A cut body is no copy: the one made before stays.
  for (const char* cut : {"/cutlen", "/cut"}) {
    lvtest::writeFile(dir.file(cut + 1), "the copy made before");
    h = FS_open(cut, "ru");
    if (ownEngine()) {
      ASSERT_GE(h, FS_HTTP_FIRST) << cut;
      readAll(h);
      FS_close(h);
    } else {
      EXPECT_LT(h, 0) << cut;
    }
    EXPECT_EQ(lvtest::readFile(dir.file(cut + 1)), "the copy made before") << cut;
    std::filesystem::remove(dir.file(cut + 1));
  }
  if (ownEngine()) {
    EXPECT_NE(logText().find("Connection closed before the end of the reply body"), std::string::npos);
  }
  // Part of a file (206) is no answer to a request for the whole file: no stream
  // (a file commander's download would store the part), and the copy made before stays.
  lvtest::writeFile(dir.file("status"), "the copy made before");
  for (const char* mode : {"ru", "r"}) {
    SCOPED_TRACE(mode);
    h = FS_open("/status?code=206", mode);
    EXPECT_LT(h, 0);
    if (h > 0) FS_close(h);
    EXPECT_EQ(lvtest::readFile(dir.file("status")), "the copy made before");
  }

  // A fetch into the cache that breaks off fails and leaves neither copy.
  for (const char* cut : {"cutlen", "cut"}) {
    EXPECT_NE(SRVR_loadFile(nullptr, "", cut, cut, 0), 0) << cut;
    EXPECT_EQ(RD_exists(cut), 0) << cut;
    EXPECT_FALSE(lvtest::fileExists(dir.file(cut))) << cut;
  }
}

TEST_P(SrvrFilesEngineTest, AGzipStreamIsInflatedOnTheWay) {
  nettest::NginxServer nginx;
  ASSERT_TRUE(nginx.started());
  useServer(nginx.port());
  std::string expected = lvtest::readFile(nginx.htmlDir() + "/page.txt");
  FileHandle h = FS_open("/page.txt", "ru");
  ASSERT_GT(h, 0);
  EXPECT_EQ(readAll(h), expected);
  FS_close(h);
}

TEST_F(SrvrFilesTest, HttpsServersAreNotStreamedInTheClear) {
  nettest::FaultServer server;
  ASSERT_NE(server.port(), 0);
  useServer(server.port());
  CFG_setOptionBits(server_flags::Https);
  EXPECT_EQ(FS_open("/ok", "ru"), -1);
  EXPECT_EQ(server.stats(), "connections=0 bodies=0 requests=0");
}

TEST_F(SrvrFilesTest, ExportNamesStayInsideTheExportFolder) {
  std::snprintf(cfg.export_path, sizeof cfg.export_path, "%s/", dir.path().c_str());
  struct Case {
    const char* path;
    const char* file;
  } cases[] = {{"dir/sub/a.htm?x=1", "dir.sub.a.htm"}, {"", "@default.html"}, {"../up.htm#top", "...up.htm"},
               {"a\\b.teq", "a.b.teq"}};
  for (const Case& c : cases) {
    FILE* f = SRVR_openExportFile(c.path, "wb");
    ASSERT_NE(f, nullptr) << c.path;
    std::fclose(f);
    EXPECT_EQ(std::string(SRVR_exportName()), dir.file(c.file));
    EXPECT_TRUE(lvtest::fileExists(dir.file(c.file))) << c.path;
  }

  // A copy that cannot be written whole (writes fail past 4 KB) fails, is logged and
  // keeps the copy made before.
  const int32_t ram = RD_open("page.htm", "w", 1);
  ASSERT_GE(ram, 0);
  const std::string page(20000, 'p');
  FS_fileWrite(page.data(), static_cast<int32_t>(page.size()), ram);
  FS_fileClose(ram);
  lvtest::writeFile(dir.file("dir.page.htm"), "the copy made before");
  const lvtest::ChildRun run = lvtest::runInChild([&] {
    lvtest::FileSizeLimit limit(4096);
    const int result = SRVR_exportRamFile("dir/page.htm", "page.htm");
    LOG_flush();
    return result == -1 ? 1 : 0;
  });
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(lvtest::readFile(dir.file("dir.page.htm")) == "the copy made before") << "the old copy is whole";
  EXPECT_NE(logText().find("Failed to write the export copy " + dir.file("dir.page.htm")), std::string::npos);
  EXPECT_EQ(SRVR_exportRamFile("dir/page.htm", "page.htm"), 0);
  EXPECT_TRUE(lvtest::readFile(dir.file("dir.page.htm")) == page);
}

// A "file://" name a server's page, a controller variable or a converted project
// gives opens a local file only among the project's files, whatever reader asks
// (trend files, code pages, texts): the server's own names are no way out.
TEST_F(SrvrFilesTest, LocalNamesOfAServersPagesStayAmongTheProjectsFiles) {
  std::filesystem::create_directories(dir.file("hmi"));
  OS_setHmiPath(dir.file("hmi").c_str());
  lvtest::writeFile(dir.file("secret.txt"), "top secret");
  lvtest::writeFile(dir.file("hmi/in.txt"), "from the project");
  const std::string cases[] = {"file://../secret.txt", "file://" + dir.file("secret.txt"),
                               "file://file://" + dir.file("secret.txt"), "file://hmi/../../secret.txt"};
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    const FileHandle h = FS_open(name.c_str(), "rb");
    EXPECT_LT(h, 0);
    if (h >= 0) FS_close(h);
  }
  EXPECT_NE(logText().find("File name refused, not one of the project's files: ../secret.txt"), std::string::npos)
      << logText();
  const FileHandle h = FS_open("file://in.txt", "rb");
  ASSERT_GE(h, 0);
  EXPECT_EQ(readAll(h), "from the project");
  FS_close(h);
  OS_setHmiPath("");
}

TEST_F(SrvrFilesTest, UploadsCarryTheFileBytesAndFailOnTimeOut) {
  nettest::FaultServer server;
  ASSERT_NE(server.port(), 0);
  useServer(server.port());
  folder = "upload/";
  std::string bytes("line 1\r\n\0\xff binary", 17);
  for (int i = 0; i < 1000; ++i) bytes += "0123456789";  // longer than one block
  lvtest::writeFile(dir.file("recipe.dat"), bytes);
  EXPECT_EQ(HTTPS_uploadFile(dir.file("recipe.dat").c_str(), nullptr), 1);
  EXPECT_EQ(nettest::rawGet(server.port(), "/uploaded?name=recipe.dat"), "unknown/unknown\n" + bytes);
  EXPECT_EQ(HTTPS_uploadFile(dir.file("missing.dat").c_str(), nullptr), 0);
  EXPECT_EQ(HTTPS_uploadFile("", nullptr), 0);

  folder = "";
  cfg.rcvTimeoutMs = 300;
  EXPECT_EQ(HTTPS_uploadFile(dir.file("recipe.dat").c_str(), "slow"), 0);
}

TEST_P(SrvrFilesEngineTest, DownloadToFileWritesOnlyASuccessfulBody) {
  nettest::FaultServer server;
  ASSERT_NE(server.port(), 0);
  EXPECT_EQ(HTTPS_downloadToFile(server.url("/ok").c_str(), dir.file("ok.txt").c_str()), 0);
  EXPECT_EQ(lvtest::readFile(dir.file("ok.txt")), "hello");
  for (const char* cut : {"/cutlen", "/cut"}) {
    SCOPED_TRACE(cut);
    EXPECT_NE(HTTPS_downloadToFile(server.url(cut).c_str(), dir.file("cut.txt").c_str()), 0);
    EXPECT_FALSE(lvtest::fileExists(dir.file("cut.txt")));
    lvtest::writeFile(dir.file("kept.txt"), "the old values");
    EXPECT_NE(HTTPS_downloadToFile(server.url(cut).c_str(), dir.file("kept.txt").c_str()), 0);
    EXPECT_EQ(lvtest::readFile(dir.file("kept.txt")), "the old values");
  }
  // A reply without the whole file stores nothing and is no download: no body
  // (204), part of the file (206), a page of another status.
  for (const char* code : {"204", "206", "203", "304", "404"}) {
    SCOPED_TRACE(code);
    lvtest::writeFile(dir.file("kept.txt"), "the old values");
    EXPECT_NE(HTTPS_downloadToFile(server.url(std::string("/status?code=") + code).c_str(), dir.file("kept.txt").c_str()),
              0);
    EXPECT_EQ(lvtest::readFile(dir.file("kept.txt")), "the old values");
  }
  EXPECT_EQ(HTTPS_downloadToFile(server.url("/big?n=0").c_str(), dir.file("kept.txt").c_str()), 0);
  EXPECT_EQ(lvtest::readFile(dir.file("kept.txt")), "") << "an empty file is a file";

  // A full disk (writes fail past 2 bytes) is a failed download that keeps the file
  // it would have replaced and leaves nothing beside it.
  lvtest::TempDir store;
  lvtest::writeFile(store.file("values.csv"), "the old values");
  const lvtest::ChildRun run = lvtest::runInChild([&] {
    lvtest::FileSizeLimit limit(2);
    return HTTPS_downloadToFile(server.url("/ok").c_str(), store.file("values.csv").c_str()) != 0 ? 1 : 0;
  });
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_EQ(lvtest::readFile(store.file("values.csv")), "the old values");
  EXPECT_EQ(lvtest::entriesOf(store.path()), std::vector<std::string>{"values.csv"});
}

INSTANTIATE_TEST_SUITE_P(Engines, SrvrFilesEngineTest, ::testing::Values(0, 3),
                         [](const auto& info) { return info.param == 0 ? "Own" : "Inet"; });

}  // namespace
