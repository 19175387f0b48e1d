// The working folder chosen at start, the copyright list and the profile store.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/os_files.h"
#include "core/profile.h"
#include "files_fixture.h"
#include "support/full_disk.h"

namespace {

namespace fs = std::filesystem;

// Filled by the two recorders below, which are free functions and cannot reach the fixture's
// members.
std::vector<std::pair<std::string, std::string>> extracted;
std::map<std::string, std::string> copyrightCos;

// Takes the place of the unpacker: it notes the call and writes no file, so whatever the tests
// find in the target folder came from elsewhere.
int32_t recordExtraction(const char* archive, const char* folder) {
  extracted.emplace_back(archive, folder);
  return 1;
}
void recordCopyright(const char* name, const char* text) { copyrightCos[name] = text; }

class WorkingFolderTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    // Both containers outlive the fixture and would still hold the previous test's entries.
    extracted.clear();
    copyrightCos.clear();
    OS_hooks().extractArchive = recordExtraction;
    OS_hooks().storeCopyrightEntry = recordCopyright;
    OS_setInstallPrefixes({install.path()});
    // The current folder belongs to the whole process, so it is kept here and restored in
    // TearDown.
    previousCwd = fs::current_path();
    put(install.file("Lumaview/lvstart.zip"), "zip");
    put(install.file("Lumaview/lv_config/lv_config.html"), "html");
    put(install.file("Lumaview/lv_config/style.css"), "css");
    fs::create_directories(install.file("Lumaview/lv_config/images"));
  }
  void TearDown() override {
    // Done before the temporary folders are destroyed as members, so the process is not left
    // standing in one of them.
    fs::current_path(previousCwd);
    FilesTest::TearDown();
  }
  // Ends with a slash, as the folder the program reports does; the tests compare the two as text
  // and append file names directly.
  std::string config() const { return appData.path() + "/Corvane/Lumaview/"; }

  lvtest::TempDir install;
  fs::path previousCwd;
};

TEST_F(WorkingFolderTest, InstalledProgramWorksInThePreparedConfigurationFolder) {
  fs::current_path(install.file("Lumaview"));
  OS_selectWorkingFolder();

  EXPECT_EQ(std::string(OS_getAppFolder()), config());
  EXPECT_TRUE(fs::is_directory(config() + "Local"));
  // Fatal, because the next lines index the first element.
  ASSERT_EQ(extracted.size(), 1u);
  EXPECT_EQ(extracted[0].first, install.file("Lumaview/lvstart.zip"));
  EXPECT_EQ(extracted[0].second, config());
  EXPECT_EQ(lvtest::readFile(config() + "lv_config/style.css"), "css");
  // The empty subfolder of the installed lv_config is not carried over; its files are.
  EXPECT_FALSE(lvtest::fileExists(config() + "lv_config/images"));
}

TEST_F(WorkingFolderTest, PreparedFolderDropsOldStartFilesAndKeepsAnUnpackedProject) {
  for (const char* old : {"Start.html", "MsgBox.teq", "Start01.teq"}) put(config() + old);
  put(config() + "mine.txt");
  put(config() + "Local/Start.html");
  char folder[OS_MAX_PATH];
  // The folder is passed with backslashes and must still be recognised below the prefix. The
  // buffer is both input and output: it comes back holding the configuration folder.
  std::snprintf(folder, sizeof folder, "%s", (install.path() + "\\Lumaview\\").c_str());

  EXPECT_EQ(OS_prepareWorkingFolder(folder), OS_WORKING_FOLDER_MOVED);
  EXPECT_EQ(std::string(folder), config());
  EXPECT_FALSE(lvtest::fileExists(config() + "Start.html"));
  EXPECT_FALSE(lvtest::fileExists(config() + "MsgBox.teq"));
  EXPECT_TRUE(lvtest::fileExists(config() + "mine.txt"));
  EXPECT_TRUE(extracted.empty());
  EXPECT_FALSE(lvtest::fileExists(config() + "lv_config"));
}

TEST_F(WorkingFolderTest, OtherFoldersStayUnchanged) {
  // The second path begins with the prefix as text but names a sibling folder: with prefix /tmp/ab
  // it would be /tmp/abx/Lumaview/. A match must therefore end at a folder boundary.
  const std::string cases[] = {dir.path() + "/", install.path() + "x/Lumaview/"};
  for (const std::string& c : cases) {
    char folder[OS_MAX_PATH];
    std::snprintf(folder, sizeof folder, "%s", c.c_str());
    EXPECT_EQ(OS_prepareWorkingFolder(folder), 0) << c;
    EXPECT_EQ(std::string(folder), c);
  }
  // Without any configuration folder the installed program keeps its folder.
  OS_setAppDataFolder("");
  const char* home = std::getenv("HOME");
  std::string savedHome = home != nullptr ? home : "";
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string savedXdg = xdg != nullptr ? xdg : "";
  // With the set folder empty and both variables gone there is nowhere to move to. The values were
  // copied first, because the pointers from getenv need not outlive a change of the environment.
  unsetenv("HOME");
  unsetenv("XDG_CONFIG_HOME");
  char folder[OS_MAX_PATH];
  std::snprintf(folder, sizeof folder, "%s", (install.path() + "/Lumaview/").c_str());
  EXPECT_EQ(OS_prepareWorkingFolder(folder), 0);
  if (home != nullptr) setenv("HOME", savedHome.c_str(), 1);
  if (xdg != nullptr) setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
}

TEST_F(WorkingFolderTest, ProfileChoosesTheCurrentOrTheProgramFolder) {
  fs::current_path(dir.path());
  OS_selectWorkingFolder();
  // Compared with the path the system reports, not with dir.path(), which may differ if a link is
  // resolved. No cwd_en is stored yet, so the current folder is chosen.
  EXPECT_EQ(std::string(OS_getAppFolder()), fs::current_path().string() + "/");

  ASSERT_TRUE(PRF_setInt("Settings", "cwd_en", 0));
  OS_selectWorkingFolder();
  // On Linux this link names the running executable; the chosen folder must contain a file of that
  // name.
  std::string program = fs::read_symlink("/proc/self/exe").filename().string();
  EXPECT_TRUE(lvtest::fileExists(std::string(OS_getAppFolder()) + program)) << OS_getAppFolder();
}

TEST_F(WorkingFolderTest, CopyrightListFillsOneCoPerEntry) {
  OS_setAppFolder(dir.path().c_str());
  EXPECT_EQ(OS_loadCopyrightFiles(), 0);
  EXPECT_NE(logText().find("File not found [" + dir.file("copyright_files.txt") + "]\n"), std::string::npos);

  // A piece holds at most 254 characters, so this line makes two entries: 254 + 46 = 300. With the
  // five names that gives 7; the comment and the blank line do not count, and the carriage return
  // is dropped.
  std::string longLine(300, 'L');
  put(dir.file("copyright_files.txt"),
      "# third-party licences\nzlib\n\nminizip\r\nOpenSSL\nQt\nfonts\n" + longLine + "\n");
  EXPECT_EQ(OS_loadCopyrightFiles(), 7);
  const std::map<std::string, std::string> expected{
      {"LV_copyright_files[0]", "zlib"},  {"LV_copyright_files[1]", "minizip"},
      {"LV_copyright_files[2]", "OpenSSL"}, {"LV_copyright_files[3]", "Qt"},
      {"LV_copyright_files[4]", "fonts"}, {"LV_copyright_files[5]", std::string(254, 'L')},
      {"LV_copyright_files[6]", std::string(46, 'L')},
  };
  EXPECT_EQ(copyrightCos, expected);
  std::string log = logText();
  EXPECT_NE(log.find("LV_copyright_files[3]: Qt\n"), std::string::npos);
  // Only entries 0 to 3 are logged by name; an ellipsis stands for the rest, though all seven are
  // stored.
  EXPECT_EQ(log.find("LV_copyright_files[4]: "), std::string::npos);
  EXPECT_NE(log.find("...\n"), std::string::npos);
  EXPECT_NE(log.find("7 vaiables initialized\n"), std::string::npos);
}

TEST_F(FilesTest, ProfileValuesSurviveAReload) {
  EXPECT_EQ(PRF_getInt("Settings", "cwd_en", 1), 1);
  EXPECT_EQ(PRF_getString("Settings", "WP", "none"), "none");

  ASSERT_TRUE(PRF_setInt("Settings", "view_mode", -3));
  ASSERT_TRUE(PRF_setString("Settings", "AppVersion", "1.7 [test]\\path\nsecond line=x"));
  ASSERT_TRUE(PRF_setString("Other", "view_mode", "7"));
  ASSERT_TRUE(PRF_setString("Settings", "notANumber", "abc"));
  // From here on the values have to come from the file, not from memory.
  PRF_reset();

  EXPECT_EQ(PRF_filePath(), appData.path() + "/Corvane/Lumaview/profile.ini");
  EXPECT_TRUE(lvtest::fileExists(PRF_filePath()));
  // Section and key are found whatever their case, yet the same key in "Other" keeps its own
  // value.
  EXPECT_EQ(PRF_getInt("settings", "VIEW_MODE", 0), -3);
  EXPECT_EQ(PRF_getInt("Other", "view_mode", 0), 7);
  // Brackets, a backslash, a line break and an equals sign have a meaning in an ini file, so the
  // value must be stored in a form that restores them exactly.
  EXPECT_EQ(PRF_getString("Settings", "AppVersion", ""), "1.7 [test]\\path\nsecond line=x");
  // Text that is not a number yields the caller's default, not 0.
  EXPECT_EQ(PRF_getInt("Settings", "notANumber", 42), 42);

  // Each is refused both as section and as key: such a name could not be told apart from the
  // file's own syntax when read back.
  for (const char* bad : {"", "a=b", "[x]", "line\nbreak", " padded"}) {
    EXPECT_FALSE(PRF_setInt(bad, "name", 1)) << bad;
    EXPECT_FALSE(PRF_setInt("Settings", bad, 1)) << bad;
  }

  // A value that does not fit on the disk (writes fail past 4 KB) is not stored: the
  // profile stays whole, nothing is left beside it, and the failure is logged.
  const std::string before = lvtest::readFile(PRF_filePath());
  // The size limit applies to a whole process, so a child takes it and the test's own writes stay
  // unaffected. The child flushes its log before it ends, since the parent looks for the message
  // there.
  const lvtest::ChildRun run = lvtest::runInChild([] {
    lvtest::FileSizeLimit limit(4096);
    const bool stored = PRF_setString("Recent", "File1", std::string(8000, 'f').c_str());
    LOG_flush();
    return stored ? 1 : 0;
  });
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(lvtest::readFile(PRF_filePath()), before);
  // A leftover temporary file would show up in this listing.
  EXPECT_EQ(lvtest::entriesOf(fs::path(PRF_filePath()).parent_path()), std::vector<std::string>{"profile.ini"});
  EXPECT_NE(logText().find("Failed to save the profile " + PRF_filePath()), std::string::npos);
}

}  // namespace

// Values of the window kept at exit are told by why they were not saved: another
// instance's save holding the profile, or a configuration folder that takes no
// file (read-only), which is no other process's doing.
TEST_F(FilesTest, ValuesLeftAtExitAreToldByWhyTheyWereNotSaved) {
  const std::string folder = appData.path() + "/Corvane/Lumaview";
  fs::create_directories(folder);
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "another instance saving" : "a read-only configuration folder");
    // The child reports by exit code: 2 when the setup failed, 1 when the value was stored after
    // all, and 10, 11 or 12 for what PRF_savePending answered.
    const lvtest::ChildRun run = lvtest::runInChild([&] {
      PRF_reset();
      const int other = held ? ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
      // A flock belongs to the open file description, so this lock blocks a save that opens the
      // folder anew, even within the same process.
      if (held && ::flock(other, LOCK_EX) != 0) return 2;
      // Root ignores permission bits, so a child running as root also gives up its ids. The group
      // goes first, because without the root user id it could no longer be changed.
      if (!held && (::chmod(folder.c_str(), 0555) != 0 ||
                    (::geteuid() == 0 && (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0))))
        return 2;
      // The refused value stays pending, and PRF_savePending then tells why it is still unsaved.
      if (PRF_setInt("Window", "x", 5)) return 1;
      const PrfPending left = PRF_savePending(0);
      return left == PrfPending::Held ? 10 : left == PrfPending::Failed ? 11 : 12;
    });
    ::chmod(folder.c_str(), 0755);
    EXPECT_EQ(run.exitCode, held ? 10 : 11) << run.output;
  }
}
