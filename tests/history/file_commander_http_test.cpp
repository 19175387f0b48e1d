// The local/HTTP file commander against the controller simulator, with both HTTP
// engines: uploads of files and folders, downloads, the rdir transfer list and
// the FileOps delete and rename, on a temporary drive root.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "history/file_commander.h"
#include "net/corva_fixture.h"
#include "net/transfers.h"
#include "support/full_disk.h"

namespace {

namespace fs = std::filesystem;

class HttpCommander : public nettest::CorvaEngineTest {
 protected:
  void SetUp() override {
    CorvaEngineTest::SetUp();
    RD_reset();
    LFT_reset();
    OS_setDriveRoot(drive.path().c_str());
    SRVR_registerFileHooks();
    sim = std::make_unique<nettest::CorvaSim>("", std::vector<std::string>{"--pages", server.path()});
    connect(*sim);
  }
  void TearDown() override {
    sim.reset();
    FS_resetAll();
    OS_setDriveRoot("/");
    LFT_reset();
    cfg.optionBits &= ~option_bits::EncodeSpecialChar;
    CorvaEngineTest::TearDown();
  }
  static void put(const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(path).parent_path());
    lvtest::writeFile(path, content);
  }
  // A command's copy goes on across cycles: it is stepped to its end here.
  static void write(const std::string& name, const std::string& value) {
    EXPECT_EQ(LFT_writeHttpVar(name.c_str(), value.c_str()), 1) << name;
    if (name == "cmd") {
      EXPECT_TRUE(XFER_finishJobs(60000));
    }
  }
  static std::string read(const std::string& name) {
    char out[LFT_TEXT_SIZE] = "";
    LFT_readHttpVar(name.c_str(), out);
    return out;
  }
  std::string message() { return read("messageId"); }
  std::string counts() { return read("numCopy") + "/" + read("numCopied"); }
  // CGI and upload requests the simulator received, each target without a POST body.
  std::vector<std::string> targets() {
    std::vector<std::string> out;
    for (const std::string& r : sim->requests()) out.push_back(r.substr(0, r.find(' ', r.rfind("POST ", 0) == 0 ? 5 : 0)));
    return out;
  }
  bool received(const std::string& target) {
    std::vector<std::string> t = targets();
    return std::find(t.begin(), t.end(), target) != t.end();
  }

  lvtest::TempDir drive;
  lvtest::TempDir server;
  std::unique_ptr<nettest::CorvaSim> sim;
};

TEST_P(HttpCommander, AFolderUploadLandsAtItsRelativePaths) {
  put(drive.file("data/logs/a.log"), "alpha");
  put(drive.file("data/logs/sub dir/b c.log"), std::string("be\0ta", 5));
  put(drive.file("data/logs/\xC3\xA4rger.txt"), "umlaut");
  write("local.path", "C:\\data\\");
  write("remote.path", "/webpages/");
  write("local.selectionName", "/logs");
  write("cmd", "LFTCMD_COPY_LR");
  EXPECT_EQ(message(), "104");
  EXPECT_EQ(counts(), "3/3");
  EXPECT_EQ(lvtest::readFile(server.file("webpages/logs/a.log")), "alpha");
  EXPECT_EQ(lvtest::readFile(server.file("webpages/logs/sub dir/b c.log")), std::string("be\0ta", 5));
  EXPECT_EQ(lvtest::readFile(server.file("webpages/logs/\xC3\xA4rger.txt")), "umlaut");
  EXPECT_TRUE(received("POST /webpages/logs/sub+dir/b+c.log")) << ::testing::PrintToString(targets());
  EXPECT_TRUE(received("POST /webpages/logs/%C3%A4rger.txt"));
  EXPECT_FALSE(RD_exists("RA://HTTP_FT_ListingTemp.txt")) << "the transfer list goes after the transfer";
}

TEST_P(HttpCommander, BlanksTravelAsPercentEscapesInPercentMode) {
  cfg.optionBits |= option_bits::EncodeSpecialChar;
  put(drive.file("data/my file.txt"), "text");
  write("local.path", "C:\\data\\");
  write("remote.path", "/webpages/");
  write("local.selectionName", "my file.txt");
  write("cmd", "LFTCMD_COPY_LR");
  EXPECT_EQ(message(), "104");
  EXPECT_EQ(counts(), "1/1");
  EXPECT_TRUE(received("POST /webpages/my%20file.txt")) << ::testing::PrintToString(targets());
  EXPECT_EQ(lvtest::readFile(server.file("webpages/my file.txt")), "text");

  write("local.selectionName", "missing.txt");
  write("cmd", "LFTCMD_COPY_LR");
  EXPECT_EQ(message(), "204");
  EXPECT_EQ(counts(), "1/0");
}

TEST_P(HttpCommander, DownloadsAreEqualOnDisk) {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>(i * 7);
  put(server.file("webpages/set/raw.bin"), bytes);
  put(server.file("webpages/set/deep/notes one.txt"), "deep");
  write("local.path", "C:\\data\\");
  write("remote.path", "/webpages/");
  write("remote.selectionName", "/set");
  write("cmd", "LFTCMD_COPY_RL");
  EXPECT_EQ(message(), "104");
  EXPECT_EQ(counts(), "2/2");
  EXPECT_TRUE(lvtest::readFile(drive.file("data/set/raw.bin")) == bytes);
  EXPECT_EQ(lvtest::readFile(drive.file("data/set/deep/notes one.txt")), "deep");
  EXPECT_FALSE(RD_exists("RA://HTTP_FT_ListingTemp.txt"));

  write("remote.path", "/webpages/set/");
  write("remote.selectionName", "raw.bin");
  write("local.path", "C:\\copy\\");
  write("cmd", "LFTCMD_COPY_RL");
  EXPECT_EQ(counts(), "1/1");
  EXPECT_TRUE(lvtest::readFile(drive.file("copy/raw.bin")) == bytes);

  write("remote.selectionName", "nothing.bin");
  write("cmd", "LFTCMD_COPY_RL");
  EXPECT_EQ(message(), "204");
  EXPECT_FALSE(fs::exists(drive.file("copy/nothing.bin")));
}

TEST_P(HttpCommander, TransferListLinesOutsideTheFolderAreSkipped) {
  put(server.file("webpages/set/ok.txt"), "ok");
  put(server.file("etc/passwd"), "secret");
  sim->option("rdir_reply",
              "/webpages/set/ok.txt\\n/etc/passwd\\n/webpages/set/../../etc/passwd\\n/webpages/set\\n"
              "/webpages/settings/x.txt\\n/webpages/set/..\\\\..\\\\x.txt\\n");
  write("local.path", "C:\\data\\in\\");
  write("remote.path", "/webpages/");
  write("remote.selectionName", "/set");
  write("cmd", "LFTCMD_COPY_RL");
  EXPECT_EQ(counts(), "6/1");
  EXPECT_EQ(message(), "204") << "not every file was copied";
  EXPECT_EQ(lvtest::readFile(drive.file("data/in/set/ok.txt")), "ok");
  std::vector<std::string> written;
  for (const auto& e : fs::recursive_directory_iterator(drive.path()))
    if (e.is_regular_file()) written.push_back(fs::relative(e.path(), drive.path()).string());
  EXPECT_EQ(written, std::vector<std::string>{"data/in/set/ok.txt"});

  sim->option("rdir_reply", "");
  write("remote.selectionName", "/nothing");
  write("cmd", "LFTCMD_COPY_RL");
  EXPECT_EQ(message(), "204") << "a folder the server cannot list";

  // A list that broke off after its first line names only part of the folder: no
  // transfer of that part is the folder copied.
  put(server.file("webpages/set/zz.txt"), "zz");
  sim->option("rdir_cut", "1");
  write("remote.selectionName", "/set");
  write("cmd", "LFTCMD_COPY_RL");
  EXPECT_EQ(message(), "204") << "a list that broke off";
  sim->option("rdir_cut", "0");
}

// A folder transfer is "copied" only when every file was. A download that does not
// fit on the disk (writes fail past 1 KB) keeps the local file it would have
// replaced and leaves no temporary file; an upload the server refuses file by file
// fails as a whole.
TEST_P(HttpCommander, AFolderTransferWithFailedFilesIsAFailure) {
  std::string bytes(3000, 'n');
  put(server.file("webpages/set/raw.bin"), bytes);
  put(server.file("webpages/set/notes.txt"), "notes");
  put(drive.file("data/set/raw.bin"), "the local copy");
  write("local.path", "C:\\data\\");
  write("remote.path", "/webpages/");
  write("remote.selectionName", "/set");
  const lvtest::ChildRun run = lvtest::runInChild([&] {
    lvtest::FileSizeLimit limit(1024);
    write("cmd", "LFTCMD_COPY_RL");
    std::printf("%s %s", message().c_str(), counts().c_str());
    return 0;
  });
  EXPECT_EQ(run.output, "204 2/1");
  EXPECT_TRUE(lvtest::readFile(drive.file("data/set/raw.bin")) == "the local copy") << "the local file is whole";
  EXPECT_EQ(lvtest::readFile(drive.file("data/set/notes.txt")), "notes");
  EXPECT_EQ(lvtest::entriesOf(drive.file("data/set")), (std::vector<std::string>{"notes.txt", "raw.bin"}));

  // The server has folders where the files would go: it refuses every one.
  put(drive.file("data/logs/a.log"), "alpha");
  put(drive.file("data/logs/b.log"), "beta");
  fs::create_directories(server.file("webpages/logs/a.log"));
  fs::create_directories(server.file("webpages/logs/b.log"));
  write("local.selectionName", "/logs");
  write("cmd", "LFTCMD_COPY_LR");
  EXPECT_EQ(message(), "204");
  EXPECT_EQ(counts(), "2/0");

  // A RAM disk too small for the whole transfer list: the files it holds are no folder.
  for (int i = 0; i < 40; ++i) put(drive.file("data/many/file number " + std::to_string(i) + ".txt"), "x");
  cfg.mem_ramdisk_kb = 1;
  RD_reset();
  RD_init();
  write("local.selectionName", "/many");
  write("cmd", "LFTCMD_COPY_LR");
  EXPECT_EQ(message(), "204") << counts();
  cfg.mem_ramdisk_kb = 0;
  RD_reset();
  RD_init();

  // Nor is a list of a tree deeper than the walk goes.
  std::string deep = "data/deep/";
  put(drive.file(deep + "top.txt"), "top");
  for (int level = 0; level < 70; ++level) deep += "d/";
  put(drive.file(deep + "bottom.txt"), "bottom");
  write("local.selectionName", "/deep");
  write("cmd", "LFTCMD_COPY_LR");
  EXPECT_EQ(message(), "204") << counts();
}

// A folder of more files than a transfer list holds, on either side, is not
// transferred (the list would name part of it), and the list never takes the RAM
// disk from the pages: it is not full afterwards, and the worker's files fit.
TEST_P(HttpCommander, AHugeFolderTransferLeavesTheRamDiskToThePages) {
  const std::string pad(120, 'n');
  fs::create_directories(drive.file("data/huge"));
  fs::create_directories(server.file("webpages/huge"));
  for (int i = 0; i < 8000; ++i) {
    const std::string name = pad + std::to_string(10000 + i);
    lvtest::writeFile(drive.file("data/huge/" + name), "");
    lvtest::writeFile(server.file("webpages/huge/" + name), "");
  }
  cfg.mem_ramdisk_kb = 1024;  // either list takes more than this
  RD_reset();
  RD_init();
  write("local.path", "C:\\data\\");
  write("remote.path", "/webpages/");
  for (const char* command : {"LFTCMD_COPY_LR", "LFTCMD_COPY_RL"}) {
    SCOPED_TRACE(command);
    sim->control("clear");
    write("local.selectionName", "/huge");
    write("remote.selectionName", "/huge");
    write("cmd", command);
    EXPECT_EQ(message(), "204") << counts();
    EXPECT_FALSE(RD_isFull());
    EXPECT_TRUE(lvtest::ramFileFits(512 * 1024));
    for (const std::string& t : targets())
      EXPECT_TRUE(t.find(pad) == std::string::npos) << "no file of the folder goes: " << t.substr(0, 80);
  }
  cfg.mem_ramdisk_kb = 0;
  RD_reset();
  RD_init();
}

// A download whose body breaks off before its end keeps the local file it would
// have replaced: a cut file is never stored under the name or shown as copied.
TEST_P(HttpCommander, ADownloadThatBreaksOffKeepsTheLocalFile) {
  put(server.file("webpages/set/raw.bin"), std::string(3000, 'n'));
  put(drive.file("data/raw.bin"), "the local copy");
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> options;
  } cases[] = {
      {"counted, closed before its length", {{"chunked", "0"}, {"split", "halfcut"}}},
      {"chunked, closed before the end chunk", {{"chunked", "1"}, {"split", "cut"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& [key, value] : c.options) sim->option(key, value);
    sim->option("split_ms", "0");
    write("local.path", "C:\\data\\");
    write("remote.path", "/webpages/set/");
    write("remote.selectionName", "raw.bin");
    write("cmd", "LFTCMD_COPY_RL");
    EXPECT_EQ(message() + " " + counts(), "204 1/0");
    EXPECT_TRUE(lvtest::readFile(drive.file("data/raw.bin")) == "the local copy") << "the local file is whole";
    EXPECT_EQ(lvtest::entriesOf(drive.file("data")), std::vector<std::string>{"raw.bin"});
  }
}

TEST_P(HttpCommander, DeleteAndRenameGoEscapedAndReportFailures) {
  put(server.file("webpages/a&b c.txt"), "x");
  put(server.file("webpages/one.txt"), "1");
  put(server.file("webpages/two.txt"), "2");
  write("remote.path", "/webpages/");
  write("remote.selectionName", "a&b c.txt");
  write("cmd", "LFTCMD_DELETE_REMOTE_SELECTED");
  EXPECT_EQ(message(), "106");
  EXPECT_TRUE(received("/cgi-bin/FileOps.exe?cmd=del&path=/webpages/a%26b+c.txt")) << ::testing::PrintToString(targets());
  EXPECT_FALSE(fs::exists(server.file("webpages/a&b c.txt")));
  EXPECT_EQ(read("remote.selectionName"), "");

  write("remote.selectionName", "a&b c.txt");
  write("cmd", "LFTCMD_DELETE_REMOTE_SELECTED");
  EXPECT_EQ(message(), "205");

  write("remote.selectionName", "one.txt");
  write("remote.newName", "two.txt");
  EXPECT_EQ(message(), "203") << "the server never overwrites";
  EXPECT_EQ(lvtest::readFile(server.file("webpages/two.txt")), "2");
  write("remote.newName", "uno = 1.txt");
  EXPECT_EQ(message(), "103");
  EXPECT_TRUE(received("/cgi-bin/FileOps.exe?cmd=move&src=/webpages/one.txt&dest=/webpages/uno+%3D+1.txt"));
  EXPECT_EQ(lvtest::readFile(server.file("webpages/uno = 1.txt")), "1");
  EXPECT_EQ(read("remote.selectionName"), "");
  EXPECT_EQ(read("remote.newName"), "uno = 1.txt");
}

TEST_P(HttpCommander, RequestsTooLongAreRefusedUnsent) {
  const std::string folder = "/" + std::string(100, 'f') + "/";
  write("remote.path", folder);
  write("remote.selectionName", "name.txt");
  sim->control("clear");
  write("remote.newName", "other.txt");
  EXPECT_EQ(message(), "206");
  write("remote.selectionName", std::string(140, 's'));
  write("cmd", "LFTCMD_DELETE_REMOTE_SELECTED");
  EXPECT_EQ(message(), "206");
  EXPECT_EQ(read("cmdResult"), "0");
  EXPECT_TRUE(sim->requests().empty());
}

// Joined past 255 characters, "log.txt.old" in a 248-character folder would be cut
// to its sibling "log.txt": an upload's source, its server path and a download's
// target are refused instead, nothing is sent and no file changes.
TEST_P(HttpCommander, APathPastItsLimitNamesNoOtherFile) {
  const std::string folder(244, 'f');
  const std::string longLocal = "C:\\" + folder + "\\";
  const std::string longRemote = "/" + std::string(246, 'r') + "/";
  ASSERT_EQ(longLocal.size(), 248u);
  ASSERT_EQ(longRemote.size(), 248u);
  const std::vector<std::pair<std::string, std::string>> files = {
      {drive.file(folder + "/log.txt"), "new"},
      {drive.file(folder + "/log.txt.old"), "old"},
      {drive.file("short/log.txt.old"), "local"},
      {server.file("webpages/log.txt"), "server new"},
      {server.file("webpages/log.txt.old"), "server old"},
      {server.file(longRemote.substr(1) + "log.txt"), "deep new"},
      {server.file(longRemote.substr(1) + "log.txt.old"), "deep old"}};
  for (const auto& [path, content] : files) put(path, content);
  struct Case {
    const char* what;
    std::string local, remote, selectionVar, command;
  };
  const Case cases[] = {
      {"an upload's source", longLocal, "/webpages/", "local.selectionName", "LFTCMD_COPY_LR"},
      {"an upload's server path", "C:\\short\\", longRemote, "local.selectionName", "LFTCMD_COPY_LR"},
      {"a download's target", longLocal, "/webpages/", "remote.selectionName", "LFTCMD_COPY_RL"},
      {"a download's source", "C:\\short\\", longRemote, "remote.selectionName", "LFTCMD_COPY_RL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write("local.path", c.local);
    write("remote.path", c.remote);
    write(c.selectionVar, "log.txt.old");
    sim->control("clear");
    write("cmd", c.command);
    EXPECT_EQ(message(), "204");
    EXPECT_EQ(read("cmdResult"), "0");
    EXPECT_TRUE(sim->requests().empty()) << ::testing::PrintToString(targets());
    for (const auto& [path, content] : files) EXPECT_EQ(lvtest::readFile(path), content) << path;
  }
}

TEST_P(HttpCommander, RemoteFoldersAreEnteredAndLeftAtSlashes) {
  write("remote.path", "/webpages/");
  write("remote.selectionName", "/logs");
  write("cmd", "LFTCMD_GOTO_REMOTE_DIR");
  EXPECT_EQ(read("remote.path"), "/webpages/logs/");
  EXPECT_EQ(read("cmdResult"), "0") << "the server's folders are not local ones";
  EXPECT_EQ(message(), "0") << "and that is said by no message";
  for (const char* expected : {"/webpages/", "/", "/"}) {
    write("cmd", "LFTCMD_REMOTE_UP_DIR");
    EXPECT_EQ(read("remote.path"), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, HttpCommander, ::testing::Values(0, 3), nettest::engineName);

}  // namespace
