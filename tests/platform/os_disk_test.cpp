// Replacing a file whole: what is at the path decides whether it is written.
#include "platform/os_disk.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace {

// Checks OS_replaceFile against what can sit at the target path: nothing, a regular file, a
// symbolic link, a folder, a pipe, or a path whose parent folder is missing. The first test runs
// these cases from one table in one temporary folder, so each row clears what the row before it
// left. The second test takes the link case alone and looks at both the link and the file behind
// it. Modes are read with lstat, so a link shows as itself and not as its target, and a failed
// lookup gives mode 0.
mode_t modeOf(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

TEST(ReplaceFile, WritesRegularFilesWholeAndNothingElse) {
  lvtest::TempDir dir;
  const std::string target = dir.file("target.txt");
  struct Case {
    const char* label;
    void (*prepare)(const std::string& dir, const std::string& path);
    bool written;
    mode_t mode;  // of the file afterwards, when written
  } cases[] = {
      {"a new file gets the mode asked for", [](const std::string&, const std::string&) {}, true, 0600},
      {"a replaced file keeps the operator's mode",
       [](const std::string&, const std::string& path) {
         lvtest::writeFile(path, "old");
         ::chmod(path.c_str(), 0640);
       },
       true, 0640},
      {"a link is not written through",
       [](const std::string& d, const std::string& path) {
         lvtest::writeFile(d + "/elsewhere", "keep");
         ::symlink((d + "/elsewhere").c_str(), path.c_str());
       },
       false, 0},
      {"a folder", [](const std::string&, const std::string& path) { std::filesystem::create_directory(path); },
       false, 0},
      {"a pipe", [](const std::string&, const std::string& path) { ::mkfifo(path.c_str(), 0600); }, false, 0},
      {"a missing folder", [](const std::string&, const std::string&) {}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(target);
    std::filesystem::remove(dir.file("elsewhere"));
    c.prepare(dir.path(), target);
    // This row is picked by its label. With another label it would use the plain target path,
    // where a new file is written, and the row would fail.
    const std::string path = std::string(c.label) == "a missing folder" ? dir.file("none/target.txt") : target;
    EXPECT_EQ(OS_replaceFile(path.c_str(), "new\r\n", 0600), c.written);
    if (c.written) {
      EXPECT_EQ(lvtest::readFile(path), "new\r\n");
      // The mask drops the file type bits, so a regular file's 0100640 compares as 0640.
      EXPECT_EQ(modeOf(path) & 0777, c.mode);
    }
    EXPECT_FALSE(lvtest::fileExists(path + ".new")) << "no temporary file is left behind";
  }
}

TEST(ReplaceFile, TheLinksTargetStaysAsItWas) {
  lvtest::TempDir dir;
  lvtest::writeFile(dir.file("elsewhere"), "keep");
  ASSERT_EQ(::symlink(dir.file("elsewhere").c_str(), dir.file("link").c_str()), 0);
  EXPECT_FALSE(OS_replaceFile(dir.file("link").c_str(), "new", 0600));
  EXPECT_EQ(lvtest::readFile(dir.file("elsewhere")), "keep");
  EXPECT_TRUE(S_ISLNK(modeOf(dir.file("link"))));
}

}  // namespace
