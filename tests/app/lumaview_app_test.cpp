// Command-line URLs handed over as they are, and the folder of the appDir flag.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "app/lumaview_app.h"
#include "support/test_support.h"

namespace {

TEST(UrlShortcut, NamesWithAUserPartOrAQueryNeedIt) {
  struct Case {
    const char* name;
    bool needed;
  } const cases[] = {
      {"http://admin:pw@plc/start.html", true},
      {"http://plc/start.html?lang=de", true},
      {"http://plc/start.html", false},
      {"Start.html", false},
      {"user@host", false},       // no ':' at all
      {":@x", false},             // ':' at index 0 does not count
      {"a:@", true},
      {"a:?", true},
      {"@a:b", false},            // '@' at index 0 does not count
  };
  for (const Case& c : cases) EXPECT_EQ(APP_needsUrlShortcut(c.name), c.needed) << c.name;
}

// The appDir flag names the folder of every file the program keeps; one it cannot
// work in ends the start with a reason.
TEST(AppFolderFlag, AFolderThatCannotBeTheApplicationFolderIsNamedWithItsReason) {
  lvtest::TempDir dir;
  lvtest::writeFile(dir.file("file"), "x");
  ASSERT_EQ(::mkdir(dir.file("locked").c_str(), 0500), 0);
  struct Case {
    std::string folder;
    const char* reason;  // "" when usable
  } const cases[] = {
      {dir.path(), ""},
      {"", "-appDir needs a folder"},
      {dir.file("missing"), "does not exist"},
      {dir.file("file"), "is not a folder"},
      {dir.file("locked"), ::geteuid() == 0 ? "" : "is not writable"},
      {"/" + std::string(300, 'a'), "path too long"},
  };
  for (const Case& c : cases) {
    std::string problem = APP_checkAppFolder(c.folder);
    if (c.reason[0] == '\0')
      EXPECT_EQ(problem, "") << c.folder;
    else
      EXPECT_NE(problem.find(c.reason), std::string::npos) << c.folder << ": " << problem;
  }
}

}  // namespace
