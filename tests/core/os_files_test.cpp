// Folders, path mapping, opens and the web-server confinement.
#include "core/os_files.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "files_fixture.h"

namespace {

namespace fs = std::filesystem;

// Runs fn on a thread marked as the web server's.
template <typename Fn>
void onWebServerThread(Fn fn) {
  // The marking call runs inside the new thread because the mark applies to the calling thread.
  // The join before returning keeps the captured references valid and lets callers check what fn
  // stored.
  std::thread t([&] {
    OS_setWebServerThread(1);
    fn();
  });
  t.join();
}

using PathTest = FilesTest;

// The folder goes in with a backslash and no trailing separator, and comes back with forward
// slashes and a closing one. Relative names can therefore be appended to it directly.
TEST_F(PathTest, AppRelativeNamesResolveAgainstTheApplicationFolder) {
  put(dir.file("app/sub/file.txt"), "relative");
  put(dir.file("elsewhere.txt"), "absolute");
  OS_setAppFolder((dir.path() + "\\app").c_str());
  EXPECT_EQ(std::string(OS_getAppFolder()), dir.path() + "/app/");

  EXPECT_EQ(readAndClose(OS_fopenAppRelative("sub\\file.txt", "rb")), "relative");
  EXPECT_EQ(readAndClose(OS_fopenAppRelative(dir.file("elsewhere.txt").c_str(), "rb")), "absolute");
  EXPECT_EQ(OS_fopenAppRelative("", "rb"), nullptr);

  // A joined path that reaches 260 characters is refused, not cut.
  char path[OS_MAX_PATH];
  // The length is chosen so that folder plus name comes to exactly 260 characters, which leaves no
  // room for the terminating zero. After pop_back the joined path has 259 characters and just
  // fills the buffer.
  std::string longName(OS_MAX_PATH - std::strlen(OS_getAppFolder()), 'n');
  OS_makeAppPath(path, longName.c_str());
  EXPECT_STREQ(path, "");
  longName.pop_back();
  OS_makeAppPath(path, longName.c_str());
  EXPECT_EQ(std::string(path), std::string(OS_getAppFolder()) + longName);
  // Here the name alone exceeds the limit, so the open fails whatever the length of the folder.
  EXPECT_EQ(OS_fopenAppRelative(std::string(300, 'n').c_str(), "rb"), nullptr);

  // A folder of 259 characters or more is ignored.
  OS_setAppFolder(std::string(259, 'f').c_str());
  // With its closing slash, a folder of 259 characters would need 260, so the previous setting
  // survives.
  EXPECT_EQ(std::string(OS_getAppFolder()), dir.path() + "/app/");
}

TEST_F(PathTest, BackslashesAndDriveLettersMapToTheDriveRoot) {
  struct Case {
    const char* path;
    std::string expected;
  };
  OS_setDriveRoot("/mnt/c");
  // The drive letter is dropped whatever it is, so C: and d: share one root. "C:rel\x" also starts
  // at that root, as there is no current folder per drive. Names without a drive only have their
  // backslashes turned.
  const Case cases[] = {
      {"C:\\Data\\x.csv", "/mnt/c/Data/x.csv"},
      {"d:/Data/x.csv", "/mnt/c/Data/x.csv"},
      {"C:", "/mnt/c/"},
      {"C:rel\\x", "/mnt/c/rel/x"},
      {"proj\\img\\a.gif", "proj/img/a.gif"},
      {"/usr/share/x", "/usr/share/x"},
  };
  for (const Case& c : cases) EXPECT_EQ(OS_toNativePath(c.path), c.expected) << c.path;

  // With the temporary folder as drive root, "C:\data\x.csv" becomes data/x.csv inside it, so the
  // mapping is also proved by a real open.
  OS_setDriveRoot(dir.path().c_str());
  put(dir.file("data/x.csv"), "drive");
  EXPECT_EQ(readAndClose(OS_fopenUtf8("C:\\data\\x.csv", "rb")), "drive");
}

// Two files share the relative name a/b.teq, one below the page folder and one directly below the
// HMI path. Their contents tell which of the two was opened.
TEST_F(PathTest, PageSideNamesJoinHmiPathAndPageFolderExceptOnTheWebServerThread) {
  OS_setDriveRoot(dir.path().c_str());
  put(dir.file("hmi/proj/a/b.teq"), "page folder");
  put(dir.file("hmi/a/b.teq"), "hmi path");
  OS_setHmiPath("D:\\hmi\\");
  OS_setPageFolder("proj/");

  // The return value is the length of the joined path, 19 here. The result still carries its drive
  // letter; the drive root comes in when the file is opened.
  EXPECT_EQ(OS_makeHmiPath("a/b.teq"), static_cast<int32_t>(std::strlen("D:/hmi/proj/a/b.teq")));
  EXPECT_STREQ(OS_hmiPathResult(), "D:/hmi/proj/a/b.teq");
  EXPECT_EQ(readAndClose(OS_openHmiFile("a\\b.teq")), "page folder");

  // Both results are copied into strings on the web-server thread, so the checks after the join
  // need nothing that belongs to that thread.
  std::string webPath, webContent;
  onWebServerThread([&] {
    OS_makeHmiPath("a/b.teq");
    webPath = OS_hmiPathResult();
    webContent = readAndClose(OS_openHmiFile("a/b.teq"));
  });
  EXPECT_EQ(webPath, "D:/hmi/a/b.teq");
  EXPECT_EQ(webContent, "hmi path");
  // The mark belongs to the thread that set it.
  EXPECT_EQ(OS_isWebServerThread(), 0);
  EXPECT_EQ(readAndClose(OS_openHmiFile("a/b.teq")), "page folder");

  // Absolute names are copied; over-long results are refused.
  EXPECT_GT(OS_makeHmiPath("E:\\other\\x.teq"), 0);
  EXPECT_STREQ(OS_hmiPathResult(), "E:/other/x.teq");
  // "D:/hmi/proj/" has 12 characters, so 250 more make 262, over the limit. The result is emptied
  // as well, so the path from the previous call can't be mistaken for this one.
  EXPECT_EQ(OS_makeHmiPath(std::string(250, 'n').c_str()), 0);
  EXPECT_STREQ(OS_hmiPathResult(), "");
  EXPECT_EQ(OS_openHmiFile(std::string(250, 'n').c_str()), nullptr);
  EXPECT_EQ(OS_openHmiFile(""), nullptr);
}

TEST_F(PathTest, FileUrlsOpenTheNamedFile) {
  OS_setDriveRoot(dir.path().c_str());
  // No file is put below this HMI path, so the opens succeed only if the URL's path is used as it
  // stands and not joined.
  OS_setHmiPath(dir.file("hmi").c_str());
  put(dir.file("data/x.csv"), "by drive");
  EXPECT_EQ(readAndClose(OS_openHmiFile("file:///C:/data/x.csv")), "by drive");
  EXPECT_EQ(readAndClose(OS_openHmiFile(("file://" + dir.file("data/x.csv")).c_str())), "by drive");
  EXPECT_EQ(OS_openHmiFile("file:///C:/data/missing.csv"), nullptr);
}

TEST_F(PathTest, SetHmiPathAppendsRelativeAndReplacesAbsoluteNames) {
  OS_setHmiPath("D:\\hmi\\");
  OS_setHmiPath("sub/dir");
  EXPECT_STREQ(OS_getHmiPath(), "D:/hmi/sub/dir/");
  OS_setHmiPath("C:/x");
  EXPECT_STREQ(OS_getHmiPath(), "C:/x/");
  // Too long, alone or joined: the path stays.
  OS_setHmiPath(std::string(259, 'a').c_str());
  // "C:/x/" plus 255 characters is already 260 before the closing slash, so the join is refused
  // although the name alone would fit.
  OS_setHmiPath(std::string(255, 'a').c_str());
  EXPECT_STREQ(OS_getHmiPath(), "C:/x/");
  EXPECT_NE(logText().find("Set HMI path [D:/hmi/sub/dir/]\n"), std::string::npos);
}

TEST_F(PathTest, MissingFilesAreRetriedIgnoringTheCaseOfEachPathPart) {
  put(dir.file("Proj/Images/Logo.GIF"), "logo");
  OS_setAppFolder(dir.path().c_str());
  // The folder on disk is "Proj", so the case of the HMI path itself must be matched too, not just
  // that of the name passed to the open.
  OS_setHmiPath(dir.file("proj").c_str());

  EXPECT_EQ(readAndClose(OS_fopenUtf8(dir.file("proj/images/logo.gif").c_str(), "rb")), "logo");
  EXPECT_EQ(readAndClose(OS_fopenAppRelative("PROJ\\IMAGES\\LOGO.gif", "rb")), "logo");
  EXPECT_EQ(readAndClose(OS_openHmiFile("images/logo.GIF")), "logo");
  EXPECT_EQ(OS_fopenUtf8(dir.file("proj/images/other.gif").c_str(), "rb"), nullptr);

  // Writing through a mis-cased name reaches the existing file and folder.
  FILE* f = OS_fopenUtf8(dir.file("PROJ/images/LOGO.gif").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("new logo", f);
  std::fclose(f);
  EXPECT_EQ(lvtest::readFile(dir.file("Proj/Images/Logo.GIF")), "new logo");
  // No file matches fresh.gif in any case, so only the folder parts are matched and the new file
  // keeps the spelling it was given.
  f = OS_fopenUtf8(dir.file("proj/IMAGES/fresh.gif").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_TRUE(lvtest::fileExists(dir.file("Proj/Images/fresh.gif")));
  // A second folder spelled "proj" must not appear beside the existing one. This check needs a
  // file system that distinguishes case.
  EXPECT_FALSE(lvtest::fileExists(dir.file("proj")));

  // An exact name wins over one that differs in case.
  put(dir.file("Proj/Images/logo.gif"), "exact");
  // Logo.GIF and logo.gif now sit side by side with different contents, so the text read shows
  // which one was picked.
  EXPECT_EQ(readAndClose(OS_fopenUtf8(dir.file("Proj/Images/logo.gif").c_str(), "rb")), "exact");
  // A folder is not a file.
  EXPECT_EQ(OS_fopenUtf8(dir.file("proj/images").c_str(), "rb"), nullptr);
}

TEST_F(PathTest, WebServerNamesAreConfinedToTheHmiPath) {
  put(dir.file("secret.txt"), "outside");
  put(dir.file("hmi/page.teq"), "inside");
  put(dir.file("hmi/a..b.teq"), "dots in a name");
  OS_setHmiPath(dir.file("hmi").c_str());
  // Mapping drives to the folder that holds secret.txt makes "C:\secret.txt" name an existing
  // file. Its refusal below then can't be explained by a missing file.
  OS_setDriveRoot(dir.path().c_str());
  ASSERT_EQ(readAndClose(OS_openHmiFile("../secret.txt")), "outside");  // the worker may

  // The names climb out with "..", start at a root or a drive, or use a file URL in either case.
  // "sub/../../secret.txt" goes down one level and up two, so it ends above the HMI path.
  const std::string refused[] = {
      "../secret.txt",     "sub/../../secret.txt", "..\\secret.txt", dir.file("secret.txt"),
      "\\secret.txt",      "C:\\secret.txt",       "C:secret.txt",   "file://" + dir.file("secret.txt"),
      "FILE:///C:/secret.txt", "..",
  };
  onWebServerThread([&] {
    for (const std::string& name : refused) {
      EXPECT_EQ(OS_openHmiFile(name.c_str()), nullptr) << name;
      // A null from the open could also mean that the file doesn't exist. The zero length and
      // empty result show that the name itself was refused.
      EXPECT_EQ(OS_makeHmiPath(name.c_str()), 0) << name;
      EXPECT_STREQ(OS_hmiPathResult(), "") << name;
    }
    EXPECT_EQ(readAndClose(OS_openHmiFile("page.teq")), "inside");
    // Two dots count only when they are a whole path part, so this name stays allowed.
    EXPECT_EQ(readAndClose(OS_openHmiFile("a..b.teq")), "dots in a name");
  });
  EXPECT_NE(logText().find("Refused file name outside the HMI path [../secret.txt]"), std::string::npos);
}

// Opens take regular files only, and never wait: a pipe would wait for its other
// end, a device such as /dev/zero never ends. A folder stays "is a folder".
TEST_F(PathTest, OnlyRegularFilesOpenAndNothingWaits) {
  put(dir.file("plain.txt"), "text");
  // Nothing ever opens the other end of this pipe, so an open that waited would hang the test
  // instead of failing it.
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  // The link leads to a device, so the check has to look at what the link points to and not at the
  // link.
  fs::create_symlink("/dev/zero", dir.file("zero"));
  fs::create_symlink(dir.file("plain.txt"), dir.file("link"));
  struct Case {
    const char* name;
    const char* mode;
    int error;  // 0: opens
  } const cases[] = {
      {"plain.txt", "rb", 0}, {"link", "rb", 0},       {"pipe", "rb", ENODEV}, {"pipe", "ab", ENODEV},
      {"pipe", "wb", ENODEV}, {"zero", "rb", ENODEV},  {"zero", "r+b", ENODEV}, {"", "rb", EISDIR},
  };
  for (const Case& c : cases) {
    errno = 0;
    FILE* f = OS_fopenUtf8(dir.file(c.name).c_str(), c.mode);
    // errno is read before fclose, which may change it.
    int error = f != nullptr ? 0 : errno;
    if (f != nullptr) std::fclose(f);
    EXPECT_EQ(error, c.error) << c.name << " " << c.mode;
  }
  // "w" cuts a file only once it is known to be one.
  FILE* w = OS_fopenUtf8(dir.file("link").c_str(), "wb");
  ASSERT_NE(w, nullptr);
  std::fclose(w);
  // The open went through the link, so plain.txt, which held "text", is the file that was emptied.
  EXPECT_EQ(lvtest::readFile(dir.file("plain.txt")), "");
}

TEST_F(PathTest, ALinkIsRefusedWhereLinksAreNotFollowed) {
  put(dir.file("target.txt"), "keep");
  fs::create_symlink(dir.file("target.txt"), dir.file("link"));
  const OsOpenOptions noLinks{.followLinks = false, .createMode = 0600};
  errno = 0;
  EXPECT_EQ(OS_fopenWith(dir.file("link").c_str(), "wb", noLinks), nullptr);
  EXPECT_EQ(errno, ELOOP);
  // The content must survive: the link has to be refused before "w" cuts anything.
  EXPECT_EQ(lvtest::readFile(dir.file("target.txt")), "keep");

  FILE* made = OS_fopenWith(dir.file("new.txt").c_str(), "wb", noLinks);
  ASSERT_NE(made, nullptr);
  std::fclose(made);
  // The mask keeps only the nine permission bits, leaving 0600 to compare. It shows that
  // createMode reached the new file.
  EXPECT_EQ(fs::status(dir.file("new.txt")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(PathTest, SmallFilesAreReadWholeAndBounded) {
  // The explicit length keeps the zero byte and the "b" after it; built from the bare literal, the
  // string would end after "a".
  put(dir.file("small"), std::string("a\0b", 3));
  put(dir.file("big"), std::string(100, 'x'));
  ASSERT_EQ(::mkfifo(dir.file("pipe").c_str(), 0600), 0);
  struct Case {
    std::string path;
    OsReadResult result;
    std::string content;
  } const cases[] = {
      {dir.file("small"), OsReadResult::Ok, std::string("a\0b", 3)},
      {dir.file("big"), OsReadResult::TooLarge, ""},
      {dir.file("missing"), OsReadResult::Missing, ""},
      {dir.file("missing/below"), OsReadResult::Missing, ""},
      {dir.file("pipe"), OsReadResult::NotRegular, ""},
      {"/dev/zero", OsReadResult::NotRegular, ""},
      {dir.path(), OsReadResult::NotRegular, ""},
  };
  for (const Case& c : cases) {
    // The old text must be gone after each call, so a failed read leaves an empty string and not
    // stale content.
    std::string content = "left over";
    // With a limit of 99, the 100-byte file is one byte too large and yields nothing, not its
    // first 99 bytes.
    EXPECT_EQ(OS_readSmallFile(c.path.c_str(), 99, &content), c.result) << c.path;
    EXPECT_EQ(content, c.content) << c.path;
  }
  // Root can read a file whatever its mode bits, so the case without read permission is skipped
  // there. For other users the file exists but can't be opened, which is reported as Failed and
  // not as Missing.
  if (::geteuid() != 0) {
    ::chmod(dir.file("small").c_str(), 0);
    std::string content;
    EXPECT_EQ(OS_readSmallFile(dir.file("small").c_str(), 99, &content), OsReadResult::Failed);
  }
}

}  // namespace
