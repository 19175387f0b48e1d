#include "data/val_access.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/file_handle.h"
#include "core/os_page_files.h"
#include "core/ramdisk.h"
#include "data/val_resolve.h"
#include "data_fixture.h"

namespace {

using datatest::calls;

int probeAnswer = 200;
bool ctrl = false;
bool running = false;
int downloadAnswer = 0;
// How another writer stores a whole file at the download's path while the download
// runs: 1 by a rename over it, 2 by writing into the file there.
int storedMeanwhile = 0;

class ValueAccess : public datatest::DataTest {
 protected:
  void SetUp() override {
    DataTest::SetUp();
    VAL_resetAccess();
    VAL_resetResolver();
    cfg.mem_ramdisk_kb = 64;
    OS_setHmiPath(dir.path().c_str());
    CO_initStore();
    CO_setValue("Nr", "3");
    probeAnswer = 200;
    ctrl = running = false;
    downloadAnswer = 0;
    storedMeanwhile = 0;
    ValAccessHooks& h = VAL_hooks();
    h.openWithDesktop = [](const char* url) { calls().push_back(std::string("open:") + url); };
    h.startUrl = [](const char* url) { calls().push_back(std::string("start:") + url); };
    h.pageCommand = [](const char* text) { calls().push_back(std::string("page:") + text); };
    h.playSound = [](const char* path) { calls().push_back(std::string("sound:") + path); };
    h.probePageType = [](const char* url) {
      calls().push_back(std::string("probe:") + url);
      return probeAnswer;
    };
    h.download = [](const char* url, const char* path) {
      calls().push_back(std::string("download:") + url + ">" + path);
      if (storedMeanwhile == 1) {
        lvtest::writeFile(std::string(path) + ".other", "another writer's whole file");
        std::filesystem::rename(std::string(path) + ".other", path);
      } else if (storedMeanwhile == 2) {
        lvtest::writeFile(path, "another writer's whole file");
      }
      return downloadAnswer;
    };
    h.showMessageBox = [](const char* text, int style) {
      calls().push_back("box" + std::to_string(style) + ":" + text);
    };
    h.ctrlHeld = [] { return ctrl; };
    h.clearCtrl = [] { ctrl = false; };
    h.actionRunning = [] { return running; };
    h.makeServerUrl = [](const char* url) -> const char* {
      static std::string made;
      made = std::string("http://plc/") + url;
      return made.c_str();
    };
    DATA_hooks().VM_setRedrawNeeded = [] { calls().push_back("redraw"); };
  }
  void TearDown() override {
    VAL_resetAccess();
    VAL_resetResolver();
    DataTest::TearDown();
  }
  std::string ramFile(const char* name) {
    FileHandle h = RD_open(name, "rb", 1);
    if (h < 0) return "(none)";
    std::string text;
    for (int32_t c; (c = FS_readByte(h)) >= 0;) text += static_cast<char>(c);
    FS_close(h);
    return text;
  }
};

TEST_F(ValueAccess, UrlJumps) {
  struct Case {
    std::string url;
    const char* target;
    bool ctrlHeld;
    std::vector<std::string> seen;
  };
  const std::string local = dir.path() + "/";
  OS_setOwnFileNames({"LumaviewTor.xml"});
  // A local file the desktop opens is one of the project's: none outside its folder
  // (by any spelling of the URL), none of the program's own.
  const Case cases[] = {
      {"file://" + local + "manual.pdf", "", false, {"open:file://" + local + "manual.pdf"}},
      {"file:///etc/passwd", "", false, {}},
      {"file://" + local + "%2e%2e/x.pdf", "", false, {}},
      {"file://nas/share/x.pdf", "", false, {}},
      {"FILE:" + local + "../out.sh", "", false, {}},
      {"file:///tmp/out.sh", "_self", true, {}},
      {"/etc/x.pdf", "_blank", false, {}},
      {"../../outside.pdf", "", false, {}},
      {"LumaviewTor.xml", "", false, {}},
      {"file://" + local + "LumaviewTor.xml", "_blank", false, {}},
      {"http://a/b.html", "_blank", false, {"open:http://a/b.html"}},
      {"http://a/b.html", "_self", false, {"probe:http://a/b.html", "start:http://a/b.html"}},
      {"http://a/b.html", "_self", true, {"open:http://a/b.html"}},
      {"manual.PDF", "", false, {"open:" + local + "manual.PDF"}},
      {"mailto:ops@plant", "", false, {"open:mailto:ops@plant"}},
      {"alarm.WAV", "", false, {"probe:alarm.WAV", "sound:alarm.WAV"}},
      {"page#CO_Nr#.html", "", false, {"probe:page3.html", "start:page3.html"}},
      {"", "_blank", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.target);
    calls().clear();
    ctrl = c.ctrlHeld;
    EXPECT_NE(VAL_assign(c.url.c_str(), c.target, VAL_URL), 0);
    EXPECT_EQ(calls(), c.seen);
  }
  EXPECT_FALSE(ctrl) << "the Ctrl state is cleared once used";
  OS_setOwnFileNames({});
}

TEST_F(ValueAccess, ProbeErrorsSetTheConfigurationError) {
  struct Case {
    int probe;
    int32_t code;
    const char* line;
  };
  const Case cases[] = {
      {-1, 1, " No connection to host!\n"}, {-10, 10, " No route to host!\n"}, {401, 4, " Error: 401\n"},
      {407, 4, " Error: 407\n"},            {404, 2, " Error: 404\n"},          {503, 2, " Error: 503\n"},
      {-3, 5, " Empty file!\n"},            {-6, 5, " Invalid HTML file!\n"},   {-7, 5, " Invalid HTML file!\n"},
      {-14, 8, " Invalid URL!\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.probe);
    calls().clear();
    probeAnswer = c.probe;
    EXPECT_EQ(VAL_assign("http://a/b.html", "_self", VAL_URL), c.probe);
    EXPECT_EQ(VAL_configError(), c.code);
    EXPECT_NE(logText().find(c.line), std::string::npos);
    EXPECT_EQ(calls(), std::vector<std::string>{"probe:http://a/b.html"}) << "a failed probe starts nothing";
  }
}

TEST_F(ValueAccess, DownloadsStayInTheStorageFolder) {
  const std::string storage = dir.path() + "/storage/";
  std::snprintf(cfg.storage_path, sizeof cfg.storage_path, "%s", storage.c_str());
  std::strcpy(cfg.storage_file_ext, ".bin;;.dat");
  cfg.built_in_dialog = 1;
  PPO_link().linkMode = 1;
  struct Case {
    const char* url;
    std::string seen;
  };
  const Case cases[] = {
      {"http://srv/files/x.BIN", "download:http://srv/files/x.BIN>" + storage + "x.BIN"},
      {"../../etc/passwd.dat", "download:http://plc/../../etc/passwd.dat>" + storage + "passwd.dat"},
      {"sub\\..\\..\\evil.dat", "download:http://plc/sub\\..\\..\\evil.dat>" + storage + "evil.dat"},
      {"http://srv/dir/..dat", "download:http://srv/dir/..dat>" + storage + "..dat"},
      {"http://srv/get?f=a.bin", "download:http://srv/get?f=a.bin>" + storage + "get"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    calls().clear();
    EXPECT_EQ(VAL_assign(c.url, "", VAL_URL), 1);
    EXPECT_EQ(calls(), std::vector<std::string>{c.seen});
  }
  // A URL its references make longer than 255 characters is not fetched: cut,
  // "http://srv/<238 d>/x.bin.old" would replace the stored "x.bin".
  CO_setValue("Deep", std::string(238, 'd').c_str());
  calls().clear();
  EXPECT_EQ(VAL_assign("http://srv/#CO_Deep#/x.bin.old", "", VAL_URL), 1);
  EXPECT_TRUE(calls().empty()) << ::testing::PrintToString(calls());
  // An action hears of the result; elsewhere a failure is reported.
  calls().clear();
  running = true;
  VAL_downloadToFile("http://srv/x.bin");
  EXPECT_EQ(calls().back(), "box1:File successfully saved\n" + storage + "x.bin");
  running = false;
  downloadAnswer = 12;
  VAL_downloadToFile("http://srv/x.bin");
  EXPECT_NE(logText().find("Error 12: Failed to save file:\n" + storage + "x.bin"), std::string::npos);
  // The empty file that tried the folder goes with a failed download; a file that
  // was there stays.
  lvtest::writeFile(storage + "kept.bin", "old");
  VAL_downloadToFile("http://srv/new.bin");
  VAL_downloadToFile("http://srv/kept.bin");
  EXPECT_FALSE(lvtest::fileExists(storage + "new.bin"));
  EXPECT_EQ(lvtest::readFile(storage + "kept.bin"), "old");
  // Only the very file it made: a whole file another writer stored under the name
  // while the download ran stays, stored by a rename or written into that file.
  for (const int how : {1, 2}) {
    SCOPED_TRACE(how == 1 ? "stored by a rename" : "written into the file made");
    storedMeanwhile = how;
    std::filesystem::remove(storage + "meanwhile.bin");
    VAL_downloadToFile("http://srv/meanwhile.bin");
    EXPECT_EQ(lvtest::readFile(storage + "meanwhile.bin"), "another writer's whole file");
  }
  storedMeanwhile = 0;
  // Without a server link a relative URL is not downloaded.
  calls().clear();
  PPO_link().linkMode = 0;
  VAL_downloadToFile("x.bin");
  EXPECT_TRUE(calls().empty());

  // A store path past 259 characters is refused: cut, "x.bin.old" would be "x.bin".
  const std::string deep = storage + std::string(253 - storage.size(), 'd') + "/";  // 254 characters
  ASSERT_LT(deep.size(), sizeof cfg.storage_path);
  std::filesystem::create_directories(deep);
  std::snprintf(cfg.storage_path, sizeof cfg.storage_path, "%s", deep.c_str());
  lvtest::writeFile(deep + "x.bin", "kept");
  calls().clear();
  downloadAnswer = 0;
  VAL_downloadToFile("http://srv/x.bin.old");
  EXPECT_TRUE(calls().empty()) << ::testing::PrintToString(calls());
  EXPECT_EQ(lvtest::readFile(deep + "x.bin"), "kept");
  EXPECT_NE(logText().find("Failed to save file:\n" + deep + "x.bin.old"), std::string::npos);
}

TEST_F(ValueAccess, FileDestinations) {
  const std::string storage = dir.path() + "/storage/";
  std::snprintf(cfg.storage_path, sizeof cfg.storage_path, "%s", storage.c_str());
  EXPECT_EQ(VAL_assign("ram text", "note.txt", VAL_FILE), 1);
  EXPECT_EQ(ramFile("note.txt"), "ram text");

  EXPECT_EQ(VAL_assign("disk text", (storage + "sub/out.txt").c_str(), VAL_FILE), 1);
  EXPECT_EQ(lvtest::readFile(storage + "sub/out.txt"), "disk text");
  EXPECT_EQ(VAL_assign("page text", (dir.path() + "/page.txt").c_str(), VAL_FILE), 1) << "the project folder";
  EXPECT_EQ(lvtest::readFile(dir.path() + "/page.txt"), "page text");

  lvtest::TempDir elsewhere;
  lvtest::writeFile(elsewhere.file("keep.txt"), "keep");
  EXPECT_EQ(VAL_assign("x", elsewhere.file("keep.txt").c_str(), VAL_FILE), 0);
  EXPECT_EQ(lvtest::readFile(elsewhere.file("keep.txt")), "keep") << "never truncated without writing";
  EXPECT_EQ(VAL_assign("x", (storage + "../escape.txt").c_str(), VAL_FILE), 0);
  EXPECT_FALSE(lvtest::fileExists(dir.path() + "/escape.txt"));
  EXPECT_EQ(VAL_assign("x", "../up.txt", VAL_FILE), 0);
  // Nor one of the program's own files in the project folder.
  OS_setOwnFileNames({"LumaviewTor.xml"});
  lvtest::writeFile(dir.file("LumaviewTor.xml"), "settings");
  EXPECT_EQ(VAL_assign("x", (dir.path() + "/LumaviewTor.xml").c_str(), VAL_FILE), 0);
  EXPECT_EQ(VAL_assign("x", (dir.path() + "/data_log.txt").c_str(), VAL_FILE), 0);
  EXPECT_EQ(lvtest::readFile(dir.file("LumaviewTor.xml")), "settings");
  OS_setOwnFileNames({});
  // Nor a name the program makes beside a file for itself: records kept for a held
  // file, which a later run would move into the file it names, or a save's temporary.
  for (const char* name : {"/.page.txt.lumaview-0123456789abcdef.kept", "/.page.txt.lumaview-0123456789abcdef.new"}) {
    EXPECT_EQ(VAL_assign("LUMAVIEW KEPT RECORDS 1\nfile LumaviewTor.xml\n", (dir.path() + name).c_str(), VAL_FILE), 0);
    EXPECT_FALSE(lvtest::fileExists(dir.path() + name)) << name;
  }
}

TEST_F(ValueAccess, CoDestinationsAndPageCommands) {
  EXPECT_EQ(VAL_assign("on", "Motor#CO_Nr#", VAL_CO), 1);
  EXPECT_STREQ(CO_getValue("Motor3"), "on");
  CO_setValue("LV_UpdateAfterCoWrite", "1");
  calls().clear();
  VAL_assign("x", "A", VAL_CO);
  EXPECT_TRUE(calls().empty()) << "only while an action runs";
  running = true;
  VAL_assign("y", "A", VAL_CO);
  EXPECT_EQ(calls(), std::vector<std::string>{"redraw"});

  VAL_assign("secret", "Pin", VAL_PWCO);
  CoEntry* pin = CO_findEntry("Pin");
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->password, 1);

  calls().clear();
  EXPECT_EQ(VAL_assign("page#CO_Nr#", "", VAL_TEQINDEX), 1);
  EXPECT_EQ(calls(), std::vector<std::string>{"page:page3"});
  // A page name its references make longer than 255 characters is no page: cut,
  // "<251 p>.teq.old" would be "<251 p>.teq".
  CO_setValue("Long", std::string(251, 'p').c_str());
  calls().clear();
  EXPECT_EQ(VAL_assign("#CO_Long#.teq.old", "", VAL_TEQINDEX), 1);
  EXPECT_TRUE(calls().empty() || calls() == std::vector<std::string>{"page:"}) << ::testing::PrintToString(calls());
  for (int kind : {+VAL_LANG, +VAL_STRING, +VAL_SYMBOL, +VAL_COLOR, +VAL_FONT, +VAL_LITERAL, 13, 99})
    EXPECT_EQ(VAL_assign("x", "B", kind), 0) << kind;
}

TEST_F(ValueAccess, ReadingSources) {
  EXPECT_STREQ(VAL_getText("#CO_Nr#x", VAL_STRING), "#CO_Nr#x");
  CO_setValue("Motor3", "7");
  EXPECT_STREQ(VAL_getText("Motor#CO_Nr#", VAL_CO), "7");
  EXPECT_EQ(VAL_getInt("Motor#CO_Nr#", VAL_PWCO), 7);
  EXPECT_EQ(VAL_getInt("x", VAL_SYMBOL), 0);
  EXPECT_NE(logText().find("Undefined source \"x\" of type \"SYMBOL\"\n"), std::string::npos);
  EXPECT_EQ(VAL_getInt("x", 20), 0);
  EXPECT_NE(logText().find("of type \"20\"\n"), std::string::npos);

  char out[256];
  std::string longText(300, 'z');
  EXPECT_EQ(VAL_getTextCopy(longText.c_str(), VAL_LITERAL, out), 1);
  EXPECT_EQ(std::strlen(out), 255u);
  EXPECT_EQ(VAL_getTextCopy("Motor#CO_Nr#", VAL_CO, out), 1);
  EXPECT_STREQ(out, "7");
  lvtest::writeFile(dir.file("v3.txt"), "from file");
  EXPECT_EQ(VAL_getTextCopy("v#CO_Nr#.txt", VAL_FILE, out), 1);
  EXPECT_STREQ(out, "from file");
  EXPECT_EQ(VAL_getTextCopy("absent.txt", VAL_FILE, out), 0);
  EXPECT_STREQ(out, "");
  // A file name too long for its path is refused: cut, it would be this other file.
  const std::string cutName(VAL_PATH_SIZE - 1, 'r');
  const int32_t h = RD_open(cutName.c_str(), "w", 1);
  ASSERT_GE(h, RD_FILE_HANDLE_BASE);
  RD_write(h - RD_FILE_HANDLE_BASE, "other", 5);
  RD_closeHandle(h - RD_FILE_HANDLE_BASE);
  EXPECT_EQ(VAL_getTextCopy(cutName.c_str(), VAL_FILE, out), 1);
  EXPECT_EQ(VAL_getTextCopy((cutName + ".txt").c_str(), VAL_FILE, out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(VAL_loadFileInto("Loaded", VAL_CO, (cutName + ".txt").c_str()), 0);
  EXPECT_STREQ(CO_getValue("Loaded"), "");
  EXPECT_NE(logText().find("File name too long: " + cutName.substr(0, 100)), std::string::npos);
  // So is one its references make longer than the resolver's 255 characters: cut,
  // "<251 q>.txt.old" would be "<251 q>.txt".
  const std::string stem(251, 'q');
  const int32_t sibling = RD_open((stem + ".txt").c_str(), "w", 1);
  ASSERT_GE(sibling, RD_FILE_HANDLE_BASE);
  RD_write(sibling - RD_FILE_HANDLE_BASE, "other", 5);
  RD_closeHandle(sibling - RD_FILE_HANDLE_BASE);
  CO_setValue("Stem", stem.c_str());
  EXPECT_EQ(VAL_getTextCopy("#CO_Stem#.txt.old", VAL_FILE, out), 0);
  EXPECT_STREQ(out, "");
  EXPECT_EQ(VAL_loadFileInto("Loaded", VAL_CO, "#CO_Stem#.txt.old"), 0);
  EXPECT_STREQ(CO_getValue("Loaded"), "");
  EXPECT_EQ(VAL_getTextCopy("x", VAL_URL, out), 0);
  // A colour's bits share the slot of the text: kinds without a text are never read as one.
  const char* colourBits = reinterpret_cast<const char*>(uintptr_t{0xFF0000});
  for (int kind : {+VAL_COLOR, +VAL_FONT, 13}) {
    EXPECT_EQ(VAL_getTextCopy(colourBits, kind, out), 0) << kind;
    EXPECT_STREQ(out, "");
  }

  EXPECT_EQ(VAL_bufferSize("LV_ERRORTYPE", VAL_CO), 10);
  EXPECT_EQ(VAL_bufferSize("NoSuchCo", VAL_CO), 256);
  EXPECT_EQ(VAL_bufferSize("X", VAL_PPO), 256);
  EXPECT_EQ(VAL_bufferSize("X", VAL_URL), 0);
}

// A FILE source names a file of the project folder (its page folder within) or of
// the RAM disk, after "file://" is taken off and the name joined: no other file of
// the panel, and none of the program's own files, reaches a page or a controller.
TEST_F(ValueAccess, FileSourcesStayAmongThePagesFiles) {
  const std::string outside = dir.path() + "/", hmi = outside + "hmi/";
  std::filesystem::create_directories(hmi + "sub");
  OS_setHmiPath(hmi.c_str());
  OS_setAppFolder(hmi.c_str());
  OS_setOwnFileNames({"LumaviewTor.xml"});
  lvtest::writeFile(hmi + "in.txt", "inside");
  lvtest::writeFile(outside + "secret.txt", "secret");
  lvtest::writeFile(hmi + "LumaviewTor.xml", "settings");
  lvtest::writeFile(hmi + "data_log.txt", "log");
  // Links: to a folder outside (which holds the project), to an own file (also
  // another name of it), and one to a file of the project.
  std::filesystem::create_symlink(outside, hmi + "lnkdir");
  std::filesystem::create_symlink(hmi + "LumaviewTor.xml", hmi + "panel.xml");
  std::filesystem::create_hard_link(hmi + "LumaviewTor.xml", hmi + "sub/copy.xml");
  std::filesystem::create_symlink("../in.txt", hmi + "sub/up_link.txt");
  FileHandle ram = RD_open("ram.txt", "w", 1);
  FS_fileWriteString("in ram", ram);
  FS_close(ram);
  // Not the name of a row: the log tells each refused name once, then counts it.
  CO_setValue("Path", ("file://" + outside + "./secret.txt").c_str());
  // A controller variable's write passes the entry check first: it shows what would be sent.
  DATA_hooks().FMT_checkAndConvertEntry = [](const char* name, char* value, int32_t* accept) {
    calls().push_back(std::string(name) + "=" + value);
    *accept = 0;
    return 0;
  };
  const std::pair<std::string, const char*> cases[] = {
      {"in.txt", "inside"},
      {"sub/../in.txt", "inside"},
      {"file://" + hmi + "in.txt", "inside"},
      {"ram.txt", "in ram"},
      {"sub/up_link.txt", "inside"},
      {"file://lnkdir/secret.txt", ""},
      // A link the project's owner put into the project is part of it.
      {"lnkdir/secret.txt", "secret"},
      {"LNKDIR/secret.txt", "secret"},
      {"lnkdir/hmi/LumaviewTor.xml", ""},
      {"PANEL.xml", ""},
      {"sub/copy.xml", ""},
      {"panel.xml", ""},
      {"../secret.txt", ""},
      {"sub/../../secret.txt", ""},
      {"..\\secret.txt", ""},
      {"file://" + outside + "secret.txt", ""},
      {"file://" + hmi + "../secret.txt", ""},
      {"file://file://" + outside + "secret.txt", ""},
      {"file://../secret.txt", ""},
      {"#CO_Path#", ""},
      {"LumaviewTor.xml", ""},
      {"sub/../lumaviewtor.XML", ""},
      {"file://" + hmi + "data_log.txt", ""},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    const size_t logBefore = logText().size();
    char out[256];
    VAL_getTextCopy(name.c_str(), VAL_FILE, out);
    EXPECT_STREQ(out, text);
    CO_setValue("Leak", "");
    VAL_loadFileInto("Leak", VAL_CO, name.c_str());
    EXPECT_STREQ(CO_getValue("Leak"), text);
    FileHandle copy = RD_open("copy.txt", "w", 1);
    VAL_copyFileToRamUtf8(copy, name.c_str());
    FS_close(copy);
    EXPECT_EQ(ramFile("copy.txt"), text);
    // Nothing for the controller, not even an empty value.
    calls().clear();
    VAL_loadFileInto("Target", VAL_PPO, name.c_str());
    EXPECT_EQ(calls(), text[0] != '\0' ? std::vector<std::string>{std::string("Target=") + text}
                                         : std::vector<std::string>{});
    if (text[0] == '\0') {
      EXPECT_NE(logText().find("File name refused, not one of the project's files: ", logBefore), std::string::npos);
    }
  }
  OS_setOwnFileNames({});
}

TEST_F(ValueAccess, TextFilesInEveryEncodingUpToTheLimit) {
  // "ab€c": the euro sign is three bytes of UTF-8.
  const std::string utf8 = "\xEF\xBB\xBF" "ab\xE2\x82\xAC" "c";
  const std::string utf16le = std::string("\xFF\xFE", 2) + std::string("a\0b\0\xAC\x20" "c\0", 8);
  const std::string utf16be = std::string("\xFE\xFF", 2) + std::string("\0a\0b\x20\xAC\0c", 8);
  struct Case {
    int size;
    const char* text;
  };
  const Case cases[] = {{64, "ab\xE2\x82\xAC" "c"}, {6, "ab\xE2\x82\xAC"}, {5, "ab"}, {3, "ab"}, {2, "a"}, {1, ""}};
  for (const auto& [name, content] : {std::pair<const char*, std::string>{"u8.txt", utf8},
                                      {"le.txt", utf16le},
                                      {"be.txt", utf16be}}) {
    lvtest::writeFile(dir.file(name), content);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(name) + " size " + std::to_string(c.size));
      char out[64];
      std::memset(out, '#', sizeof out);
      int found = 0;
      EXPECT_EQ(VAL_readTextFile(c.size, out, name, &found), static_cast<int>(std::strlen(c.text)));
      EXPECT_EQ(found, 1);
      EXPECT_STREQ(out, c.text);
    }
  }
  char out[16] = "x";
  int found = 1;
  EXPECT_EQ(VAL_readTextFile(sizeof out, out, "missing.txt", &found), 0);
  EXPECT_EQ(found, 0);
  EXPECT_STREQ(out, "");
  EXPECT_NE(logText().find("File not found: \"missing.txt\""), std::string::npos);
}

TEST_F(ValueAccess, FilesIntoDestinations) {
  lvtest::writeFile(dir.file("v3.txt"), std::string("\xFF\xFE", 2) + std::string("4\0" "2\0", 4));
  // An existing CO takes the file up to its own buffer size.
  CO_setValue("$BS4_small", "");
  EXPECT_EQ(VAL_loadFileInto("$BS4_small", VAL_CO, "v#CO_Nr#.txt"), 2);
  EXPECT_STREQ(CO_getValue("$BS4_small"), "42");
  lvtest::writeFile(dir.file("long.txt"), "abcdefgh");
  EXPECT_EQ(VAL_loadFileInto("$BS4_small", VAL_CO, "long.txt"), 3) << "4 bytes with the end";
  EXPECT_STREQ(CO_getValue("$BS4_small"), "abc");
  EXPECT_EQ(VAL_loadFileInto("Fresh", VAL_CO, "long.txt"), 8);
  EXPECT_STREQ(CO_getValue("Fresh"), "abcdefgh");
  EXPECT_EQ(VAL_loadFileInto("Fresh", VAL_URL, "long.txt"), 0);

  FileHandle ram = RD_open("copy.txt", "w", 1);
  ASSERT_GE(ram, FS_RAM_FIRST);
  EXPECT_EQ(VAL_copyFileToRamUtf8(ram, "v3.txt"), 2);
  FS_close(ram);
  EXPECT_EQ(ramFile("copy.txt"), "42");
  EXPECT_EQ(VAL_copyFileToRamUtf8(ram, "missing.txt"), 0);

  // Without a byte-order mark bytes are characters: NUL becomes '?', the upper
  // half two UTF-8 bytes, over several blocks.
  std::string raw, utf8;
  for (int i = 0; i < 3000; ++i) raw += std::string("a\0\xE9", 3), utf8 += "a?\xC3\xA9";
  lvtest::writeFile(dir.file("latin.txt"), raw);
  ram = RD_open("latin_copy.txt", "w", 1);
  EXPECT_EQ(VAL_copyFileToRamUtf8(ram, "latin.txt"), static_cast<int>(utf8.size()));
  FS_close(ram);
  EXPECT_EQ(ramFile("latin_copy.txt"), utf8);
}

// A file value reads a web client's upload of its name, when neither the program
// nor the project has a file of that name: uploads are data for the pages.
TEST_F(ValueAccess, FileValuesReadAClientsUploadLast) {
  auto putUpload = [](const char* name, const std::string& text) {
    const int32_t h = RD_createUpload(name);
    ASSERT_GE(h, 0) << name;
    RD_write(h, text.data(), static_cast<int32_t>(text.size()));
    RD_closeHandle(h);
  };
  putUpload("status.txt", "\xEF\xBB\xBFuploaded");
  putUpload("v3.txt", "uploaded");
  lvtest::writeFile(dir.file("v3.txt"), "project");
  putUpload("r.txt", "uploaded");
  FileHandle own = RD_open("r.txt", "w", 1);
  FS_fileWriteString("written by a page", own);
  FS_close(own);
  struct Case {
    const char* value;
    const char* text;
  };
  const Case cases[] = {{"status.txt", "uploaded"}, {"v#CO_Nr#.txt", "project"}, {"r.txt", "written by a page"}};
  for (const Case& c : cases) {
    char out[256];
    EXPECT_EQ(VAL_getTextCopy(c.value, VAL_FILE, out), 1) << c.value;
    EXPECT_STREQ(out, c.text) << c.value;
    FileHandle ram = RD_open("copy.txt", "w", 1);
    ASSERT_GE(ram, FS_RAM_FIRST);
    VAL_copyFileToRamUtf8(ram, VAL_resolveName(c.value));
    FS_close(ram);
    EXPECT_EQ(ramFile("copy.txt"), c.text) << c.value;
  }
}

// The RAM copy goes over whole blocks: it must give what the reader of one
// character at a time gives, in both byte-wise modes and across block ends.
TEST_F(ValueAccess, RamCopiesEqualTheCharacterReader) {
  const std::string padding(65535, 'a');  // the next character straddles the first block's end
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"ascii", "line 1\nline 2\r\n"},
      {"utf8 with a mark", "\xEF\xBB\xBF" "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end"},
      {"latin1 and a NUL", std::string("caf\xE9\0x", 6)},
      {"a broken lead ends the text", "\xEF\xBB\xBF" "ok\xFFgone"},
      {"a cut sequence at the end", "\xEF\xBB\xBF" "ok\xE2\x82"},
      {"a character across blocks", "\xEF\xBB\xBF" + padding.substr(3) + "\xE2\x82\xAC tail"},
      {"latin1 across blocks", padding + "\xE9 tail"},
  };
  std::vector<char> expected(1 << 18);
  for (int32_t diskKb : {1024, 16}) {
    // A disk too small for the long cases keeps what fits, as the reader would.
    cfg.mem_ramdisk_kb = diskKb;
    RD_reset();
    for (const Case& c : cases) {
      lvtest::writeFile(dir.file("source.txt"), c.bytes);
      const int n = VAL_readTextFile(static_cast<int>(expected.size()), expected.data(), "source.txt");
      FileHandle ram = RD_open("copy.txt", "w", 1);
      ASSERT_GE(ram, FS_RAM_FIRST);
      // A full disk ends the copy: what it handled is then short of the reader's text.
      bool whole = false;
      const int got = VAL_copyFileToRamUtf8(ram, "source.txt", nullptr, &whole);
      if (whole)
        EXPECT_EQ(got, n) << c.name;
      else
        EXPECT_TRUE(diskKb == 16 && got < n) << c.name << ": " << got << " of " << n << " on " << diskKb << " KB";
      FS_close(ram);
      const std::string copied = ramFile("copy.txt");
      EXPECT_EQ(copied, std::string(expected.data(), copied.size())) << c.name;
      EXPECT_TRUE(copied.size() == static_cast<size_t>(n) || (diskKb == 16 && RD_getFreeSpace() < 256))
          << c.name << ": " << copied.size() << " bytes copied, " << n << " read";
    }
  }
}

}  // namespace

TEST(ValueAccessNames, NamesBuiltFromControllerValuesStayAmongThePagesFiles) {
  const std::pair<const char*, bool> cases[] = {
      {"list.txt", true},          {"lists/a.txt", true},     {"lists\\a.txt", true},  {"a..b.txt", true},
      {"..a/b.txt", true},         {"../a.txt", false},       {"lists/../../a", false}, {"lists\\..\\a", false},
      {"..", false},               {"/etc/passwd", false},    {"\\share\\a", false},   {"C:/a.txt", false},
      {"http://host/a.txt", false}, {"lists/a:b.txt", true},  {"", true},              {nullptr, false},
      {"..hidden", true},          {"d:x.txt", false},        {"sub/..", false},       {"sub\\..\\x", false},
  };
  for (const auto& [name, confined] : cases)
    EXPECT_EQ(VAL_isConfinedFileName(name), confined) << (name != nullptr ? name : "(null)");
}
