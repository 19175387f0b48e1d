// Listings, copies, moves, deletes, folder creation and numbered file names.
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/os_files.h"
#include "files_fixture.h"
#include "support/deployment.h"
#include "support/full_disk.h"

namespace {

namespace fs = std::filesystem;

using FolderTest = FilesTest;

TEST_F(FolderTest, ListFilesMatchesPatternsAndLeavesOutFoldersAndHiddenFiles) {
  put(dir.file("list/a.txt"));
  put(dir.file("list/B.TXT"));
  put(dir.file("list/c.csv"));
  put(dir.file("list/.hidden.txt"));
  fs::create_directories(dir.file("list/d.txt"));
  fs::create_directories(dir.file("empty"));
  std::string folder = dir.file("list") + "/";

  struct Case {
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {"*.txt", "a.txt\nB.TXT"}, {"*", "a.txt\nB.TXT\nc.csv"}, {"", "a.txt\nB.TXT\nc.csv"},
      {"*.*", "a.txt\nB.TXT\nc.csv"}, {"?.csv", "c.csv"},      {"*.TXT", "a.txt\nB.TXT"},
      {"*.xml", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(OS_listFiles(folder.c_str(), c.pattern), c.expected) << c.pattern;

  // The list buffer is emptied by a listing of an empty folder.
  EXPECT_STRNE(OS_listFiles(folder.c_str(), "*"), "");
  EXPECT_STREQ(OS_listFiles((dir.file("empty") + "/").c_str(), "*"), "");
  EXPECT_STREQ(OS_listFiles((dir.file("missing") + "/").c_str(), "*"), "");
  // Backslashes and a mis-cased folder name are accepted.
  EXPECT_STREQ(OS_listFiles((dir.path() + "\\LIST\\").c_str(), "*.csv"), "c.csv");
}

TEST_F(FolderTest, FindListsEntriesWithFolderFlagAndNestedListingsStayApart) {
  put(dir.file("tree/a.txt"));
  put(dir.file("tree/sub/inner.txt"));
  put(dir.file("tree/.git/config"));

  std::vector<std::pair<std::string, int32_t>> seen;
  int32_t isFolder = -1;
  for (int32_t more = Corva_findFirst((dir.file("tree") + "/*").c_str(), &isFolder); more;
       more = Corva_findNext(&isFolder)) {
    seen.emplace_back(Corva_findName(), isFolder);
    if (isFolder && Corva_findData().name[0] != '.') {
      // A listing of the sub-folder with its own handle leaves the outer one going.
      std::string sub = dir.file("tree/") + Corva_findName() + "/*";
      CorvaFindHandle inner = Corva_findFirstFile(sub.c_str());
      ASSERT_NE(inner, CORVA_NO_LISTING);
      EXPECT_STREQ(Corva_findName(), "inner.txt");
      EXPECT_EQ(Corva_findNextFile(inner), 0);
      Corva_findClose(inner);
    }
  }
  Corva_findEnd();
  const std::vector<std::pair<std::string, int32_t>> expected{{".git", 1}, {"a.txt", 0}, {"sub", 1}};
  EXPECT_EQ(seen, expected);
  EXPECT_STREQ(Corva_findName(), "");

  EXPECT_EQ(Corva_findFirst((dir.file("tree") + "/*.none").c_str()), 0);
  EXPECT_EQ(Corva_findNext(), 0);
  EXPECT_EQ(Corva_findNextFile(12345), 0);
  ASSERT_EQ(Corva_findFirst((dir.file("tree") + "/a.TXT").c_str()), 1);
  EXPECT_EQ(Corva_findData().size, 1u);
  EXPECT_NE(Corva_findData().attributes & CORVA_ATTR_DIRECTORY, CORVA_ATTR_DIRECTORY);
}

TEST_F(FolderTest, NumberedFileNamesFollowTheHighestExistingNumber) {
  struct Case {
    std::vector<std::string> existing;
    const char* pattern;
    const char* expected;
  };
  const Case cases[] = {
      {{"trend3.csv", "trend12.csv", "other7.csv"}, "C:\\t\\trend*.csv", "C:\\t\\trend13.csv"},
      {{}, "C:\\t\\trend*.csv", "C:\\t\\trend1.csv"},
      {{"trend.csv"}, "C:/t/trend*.csv", "C:/t/trend1.csv"},
      {{"Alr_main_9.tsv", "alr_main_10.TSV"}, "C:/t/Alr_main_*.tsv", "C:/t/Alr_main_11.tsv"},
      {{"trend5.csv"}, "C:\\t*\\trend.csv", "C:\\t*\\trend.csv"},  // no '*' in the file name
  };
  for (const Case& c : cases) {
    lvtest::TempDir root;
    OS_setDriveRoot(root.path().c_str());
    for (const std::string& name : c.existing) put(root.file("t/" + name));
    fs::create_directories(root.file("t/trend99.csv"));  // folders do not count
    char pattern[OS_MAX_PATH];
    std::snprintf(pattern, sizeof pattern, "%s", c.pattern);
    EXPECT_EQ(OS_nextNumberedFileName(pattern), static_cast<int32_t>(std::strlen(c.expected))) << c.pattern;
    EXPECT_STREQ(pattern, c.expected);
  }

  // The number must fit into the 260 characters.
  OS_setDriveRoot(dir.path().c_str());
  put(dir.file("t/x9.csv"));
  std::string longPattern = "C:/t/x*" + std::string(OS_MAX_PATH - 1 - 7, 'c');
  put(dir.file("t/x9" + longPattern.substr(7)));
  char pattern[OS_MAX_PATH];
  std::snprintf(pattern, sizeof pattern, "%s", longPattern.c_str());
  EXPECT_EQ(OS_nextNumberedFileName(pattern), 0);
  EXPECT_EQ(std::string(pattern), longPattern);
}

TEST_F(FolderTest, CopyMoveAndDeleteFiles) {
  std::string a = dir.file("a.txt"), b = dir.file("b.txt"), c = dir.file("c.txt");
  put(a, "first");
  put(b, "second");

  EXPECT_EQ(Corva_copyFile(a.c_str(), b.c_str()), 1);
  EXPECT_EQ(lvtest::readFile(b), "first");
  // Copying a file onto itself would empty it.
  EXPECT_EQ(Corva_copyFile(a.c_str(), a.c_str()), 0);
  EXPECT_EQ(lvtest::readFile(a), "first");
  EXPECT_EQ(Corva_copyFile(dir.file("missing").c_str(), c.c_str()), 0);
  EXPECT_FALSE(lvtest::fileExists(c));

  put(b, "second");
  EXPECT_EQ(Corva_moveFile(a.c_str(), b.c_str()), 0);  // no overwrite
  EXPECT_EQ(lvtest::readFile(b), "second");
  EXPECT_EQ(Corva_moveFile(a.c_str(), c.c_str()), 1);
  EXPECT_FALSE(lvtest::fileExists(a));
  EXPECT_EQ(lvtest::readFile(c), "first");
  fs::create_directories(dir.file("folder/inside"));
  EXPECT_EQ(Corva_moveFile(dir.file("folder").c_str(), dir.file("renamed").c_str()), 1);
  EXPECT_TRUE(fs::is_directory(dir.file("renamed/inside")));

  EXPECT_EQ(Corva_deleteFile(c.c_str()), 1);
  EXPECT_FALSE(lvtest::fileExists(c));
  EXPECT_EQ(Corva_deleteFile(c.c_str()), 0);
  EXPECT_EQ(Corva_deleteFile(dir.file("renamed").c_str()), 0);  // not a file
  EXPECT_TRUE(fs::is_directory(dir.file("renamed")));
  EXPECT_EQ(Corva_deleteFile(""), 0);
  EXPECT_NE(logText().find("Corva_deleteFile failed for Path [" + c + "] with error [2]\n"), std::string::npos);
}

// A move never replaces a file: two writers moving files to one name at once (two
// instances on a shared folder), one of them gets it, the other keeps its file.
TEST_F(FolderTest, MovesToOneNameAtOnceReplaceNoFile) {
  constexpr int kRounds = 3000;
  const std::string go = dir.file("go"), to = dir.file("to");
  const auto mover = [&](const std::string& who) {
    return [&, who] {
      while (!lvtest::fileExists(go)) ::usleep(1000);
      const std::string from = dir.file(who);
      int replaced = 0;
      for (int i = 0; i < kRounds; ++i) {
        lvtest::writeFile(from, who);
        if (Corva_moveFile(from.c_str(), to.c_str()) == 0) continue;
        // Moved: the name holds this file until this writer takes it away.
        std::FILE* file = std::fopen(to.c_str(), "rb");
        char text[8] = "";
        const size_t n = file != nullptr ? std::fread(text, 1, sizeof text - 1, file) : 0;
        if (file != nullptr) std::fclose(file);
        if (std::string(text, n) != who) ++replaced;
        std::remove(to.c_str());
      }
      return replaced == 0 ? 0 : 1;
    };
  };
  const pid_t one = lvtest::startAsFirstProcess(mover("a"));
  const pid_t two = lvtest::startAsFirstProcess(mover("b"));
  lvtest::writeFile(go, "");
  EXPECT_EQ(lvtest::waitForChild(one), 0) << "a moved file replaced";
  EXPECT_EQ(lvtest::waitForChild(two), 0) << "a moved file replaced";

  // From another file system (a copy and a delete), where no file has the name only.
  char shm[] = "/dev/shm/lv-move-XXXXXX";
  if (!fs::is_directory("/dev/shm") || ::mkdtemp(shm) == nullptr) return;
  const std::string far = std::string(shm) + "/far.txt";
  lvtest::writeFile(far, "far");
  lvtest::writeFile(to, "here");
  EXPECT_EQ(Corva_moveFile(far.c_str(), to.c_str()), 0);
  EXPECT_EQ(lvtest::readFile(to), "here");
  std::remove(to.c_str());
  EXPECT_EQ(Corva_moveFile(far.c_str(), to.c_str()), 1);
  EXPECT_EQ(lvtest::readFile(to), "far");
  EXPECT_FALSE(lvtest::fileExists(far));
  fs::remove_all(shm);
}

// Names typed with other letter cases than the disk's reach the existing files; a copy
// whose destination turns out to be its own source must leave that file alone.
TEST_F(FolderTest, CopyOntoItsOwnSourceThroughAMiscasedNameKeepsTheFile) {
  struct Case {
    const char* source;
    const char* destination;
  };
  const Case cases[] = {
      {"Data/X.TXT", "Data/x.txt"},     // source name miscased
      {"Data/x.txt", "DATA/x.txt"},     // destination folder miscased
      {"DATA/X.TXT", "data/x.txt"},     // both
  };
  for (const Case& c : cases) {
    lvtest::TempDir root;
    put(root.file("Data/x.txt"), "stored values");
    EXPECT_EQ(Corva_copyFile(root.file(c.source).c_str(), root.file(c.destination).c_str()), 0) << c.source;
    EXPECT_EQ(lvtest::readFile(root.file("Data/x.txt")), "stored values") << c.source << " -> " << c.destination;
  }

  // The same through a folder copy and a copy of a folder's files.
  put(dir.file("Data/sub/x.txt"), "stored values");
  int32_t toCopy = 0, copied = 0;
  Corva_copyFolder(dir.file("Data/sub").c_str(), dir.file("data/sub").c_str(), &toCopy, &copied);
  EXPECT_EQ(copied, 0);
  EXPECT_EQ(lvtest::readFile(dir.file("Data/sub/x.txt")), "stored values");
  EXPECT_EQ(OS_copyFolderFiles(dir.file("DATA/SUB/").c_str(), dir.file("Data/sub/").c_str()), 0);
  EXPECT_EQ(lvtest::readFile(dir.file("Data/sub/x.txt")), "stored values");

  // A copy to a new name that differs only in case is an ordinary copy.
  EXPECT_EQ(Corva_copyFile(dir.file("Data/sub/x.txt").c_str(), dir.file("Data/sub/X.txt").c_str()), 1);
  EXPECT_EQ(lvtest::readFile(dir.file("Data/sub/X.txt")), "stored values");
  EXPECT_EQ(lvtest::readFile(dir.file("Data/sub/x.txt")), "stored values");
}

// A copy that cannot be written whole (writes fail past 16 KB, as on a full disk)
// keeps the file it would have replaced, whichever way it was asked for, leaves no
// temporary file and is logged.
TEST_F(FolderTest, ACopyThatFailsKeepsTheFileItWouldHaveReplaced) {
  const std::string recipe(8192, 'r');
  struct Case {
    const char* label;
    int32_t (*copy)(const std::string& from, const std::string& to);  // files copied
  } cases[] = {
      {"Corva_copyFile",
       [](const std::string& from, const std::string& to) {
         return Corva_copyFile((from + "/recipe.csv").c_str(), (to + "/recipe.csv").c_str());
       }},
      {"Corva_copyFolder",
       [](const std::string& from, const std::string& to) {
         int32_t toCopy = 0, copied = 0;
         Corva_copyFolder(from.c_str(), to.c_str(), &toCopy, &copied);
         return copied;
       }},
      {"OS_copyFolderFiles",
       [](const std::string& from, const std::string& to) {
         return OS_copyFolderFiles((to + "/").c_str(), (from + "/").c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    lvtest::TempDir root;
    put(root.file("src/recipe.csv"), std::string(65536, 'n'));
    put(root.file("dst/recipe.csv"), recipe);
    const lvtest::ChildRun run = lvtest::runInChild([&] {
      lvtest::FileSizeLimit limit(16384);
      const int32_t copied = c.copy(root.file("src"), root.file("dst"));
      LOG_flush();
      return copied;
    });
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(lvtest::readFile(root.file("dst/recipe.csv")) == recipe) << "the old file is whole";
    EXPECT_EQ(lvtest::entriesOf(root.file("dst")), std::vector<std::string>{"recipe.csv"});
    EXPECT_NE(logText().find("Copy failed for [" + root.file("dst/recipe.csv") + "] with error ["), std::string::npos)
        << logText();
  }
}

TEST_F(FolderTest, CopyFolderCopiesTheTreeWithoutDotNames) {
  put(dir.file("src/a.txt"), "a");
  put(dir.file("src/sub/b.txt"), "b");
  put(dir.file("src/sub/deeper/c.txt"), "c");
  put(dir.file("src/.git/config"), "hidden");
  put(dir.file("dst/old.txt"), "kept");

  int32_t toCopy = -1, copied = -1;
  Corva_copyFolder(dir.file("src").c_str(), dir.file("dst").c_str(), &toCopy, &copied);
  EXPECT_EQ(toCopy, 3);
  EXPECT_EQ(copied, 3);
  EXPECT_EQ(lvtest::readFile(dir.file("dst/sub/deeper/c.txt")), "c");
  EXPECT_EQ(lvtest::readFile(dir.file("dst/old.txt")), "kept");
  EXPECT_FALSE(lvtest::fileExists(dir.file("dst/.git")));

  // A destination inside the source is not copied into itself again and again.
  Corva_copyFolder(dir.file("src").c_str(), dir.file("src/backup").c_str());
  EXPECT_EQ(lvtest::readFile(dir.file("src/backup/sub/b.txt")), "b");
  EXPECT_FALSE(lvtest::fileExists(dir.file("src/backup/backup")));

  // Only the files of the top folder, overwriting.
  put(dir.file("flat/a.txt"), "old");
  EXPECT_EQ(OS_copyFolderFiles((dir.file("flat") + "/").c_str(), (dir.file("src") + "/").c_str()), 1);
  EXPECT_EQ(lvtest::readFile(dir.file("flat/a.txt")), "a");
  EXPECT_FALSE(lvtest::fileExists(dir.file("flat/sub")));
}

// A link back up the tree would otherwise be copied level after level (with two such
// links the copy never ends); a link to a folder elsewhere is copied as a folder.
TEST_F(FolderTest, CopyFolderFollowsLinksButNotLoops) {
  put(dir.file("src/a.txt"), "a");
  put(dir.file("src/sub/b.txt"), "b");
  put(dir.file("shared/logo.gif"), "logo");
  fs::create_directory_symlink(dir.file("src"), dir.file("src/sub/up"));
  fs::create_directory_symlink(dir.file("src/sub"), dir.file("src/sub/self"));
  fs::create_directory_symlink(dir.file("shared"), dir.file("src/images"));

  int32_t toCopy = 0, copied = 0;
  Corva_copyFolder(dir.file("src").c_str(), dir.file("dst").c_str(), &toCopy, &copied);
  EXPECT_EQ(toCopy, 3);
  EXPECT_EQ(copied, 3);
  EXPECT_EQ(lvtest::readFile(dir.file("dst/sub/b.txt")), "b");
  EXPECT_EQ(lvtest::readFile(dir.file("dst/images/logo.gif")), "logo");
  EXPECT_FALSE(fs::exists(dir.file("dst/sub/up")));
  EXPECT_FALSE(fs::exists(dir.file("dst/sub/self")));
}

// Devices, pipes and sockets are no files to copy: /dev/zero would never end, a pipe
// would wait for a writer.
TEST_F(FolderTest, OnlyRegularFilesAreCopied) {
  EXPECT_EQ(Corva_copyFile("/dev/null", dir.file("null.copy").c_str()), 0);
  EXPECT_FALSE(lvtest::fileExists(dir.file("null.copy")));

  put(dir.file("src/a.txt"), "a");
  fs::create_symlink("/dev/null", dir.file("src/device"));
  int32_t toCopy = 0, copied = 0;
  Corva_copyFolder(dir.file("src").c_str(), dir.file("dst").c_str(), &toCopy, &copied);
  EXPECT_EQ(toCopy, 2);
  EXPECT_EQ(copied, 1);
  EXPECT_EQ(lvtest::readFile(dir.file("dst/a.txt")), "a");
  EXPECT_FALSE(lvtest::fileExists(dir.file("dst/device")));
  fs::create_directories(dir.file("flat"));
  EXPECT_EQ(OS_copyFolderFiles((dir.file("flat") + "/").c_str(), (dir.file("src") + "/").c_str()), 1);
}

TEST_F(FolderTest, FoldersOfAPathAreCreated) {
  OS_setDriveRoot(dir.path().c_str());
  EXPECT_EQ(Corva_createPath("C:\\a\\b\\file.txt"), 0);
  EXPECT_TRUE(fs::is_directory(dir.file("a/b")));
  EXPECT_FALSE(lvtest::fileExists(dir.file("a/b/file.txt")));
  Corva_createPath("C:\\a\\c\\");
  EXPECT_TRUE(fs::is_directory(dir.file("a/c")));

  // OS_createDirectories creates the whole of the first n characters.
  std::string path = dir.file("x/y/z/w");
  EXPECT_EQ(OS_createDirectories(path.c_str(), static_cast<int32_t>(path.size() - 2)), 0);
  EXPECT_TRUE(fs::is_directory(dir.file("x/y/z")));
  EXPECT_FALSE(lvtest::fileExists(dir.file("x/y/z/w")));
  EXPECT_EQ(OS_createDirectories("D:\\x\\y\\z\\w", 100), 0);
  EXPECT_TRUE(fs::is_directory(dir.file("x/y/z/w")));
  // A file in the way stops the walk with "path not found".
  put(dir.file("blocked"));
  std::string blocked = dir.file("blocked/sub/more");
  EXPECT_EQ(OS_createDirectories(blocked.c_str(), static_cast<int32_t>(blocked.size())), 3);
}

TEST_F(FolderTest, CreateFileMakesAWritableFileWithoutTruncating) {
  std::string fresh = dir.file("new/folders/file.csv");
  EXPECT_NE(OS_createFile(fresh.c_str()), 0);
  EXPECT_TRUE(lvtest::fileExists(fresh));
  put(dir.file("kept.csv"), "content");
  EXPECT_NE(OS_createFile(dir.file("kept.csv").c_str()), 0);
  EXPECT_EQ(lvtest::readFile(dir.file("kept.csv")), "content");
  EXPECT_EQ(OS_createFile(dir.file("new").c_str()), 0);
  EXPECT_EQ(OS_createFile(""), 0);
}

TEST_F(FolderTest, JoinPathAddsOneSeparator) {
  struct Case {
    std::string folder, name;
    const char* expected;  // null: refused
  };
  const std::string folder254(254, 'f'), name(200, 'n');
  const std::string edge = folder254 + "/";
  const std::string dirName = "dir/" + name;
  const Case cases[] = {{"dir", "x", "dir/x"},
                        {"dir\\", "x", "dir\\x"},
                        {"dir/", "x", "dir/x"},
                        {"", "x", "x"},
                        {folder254, "", edge.c_str()},
                        {"dir/", name, dirName.c_str()},
                        // Past 255 characters a join is refused: cut, it would name another file.
                        {folder254, "x", nullptr},
                        {std::string(56, 'd') + "/", name, nullptr}};
  for (const Case& c : cases) {
    char out[256] = "old";
    EXPECT_EQ(Corva_joinPath(out, c.folder.c_str(), c.name.c_str()), c.expected != nullptr ? 1 : 0) << c.folder;
    EXPECT_STREQ(out, c.expected != nullptr ? c.expected : "") << c.folder;
  }
}

}  // namespace
