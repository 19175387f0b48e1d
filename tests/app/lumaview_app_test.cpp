// Command-line URLs that travel as an internet shortcut file.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

TEST(UrlShortcut, WrittenForTheUserOnlyAndReplacingWhatWasThere) {
  lvtest::TempDir dir;
  std::string path = dir.file("lv_http.url");
  lvtest::writeFile(path, "old content that is much longer than the new one ......................");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(APP_writeUrlShortcut(path, "http://admin:pw@plc/start.html"));
  EXPECT_EQ(lvtest::readFile(path), "[InternetShortcut]\r\nURL=http://admin:pw@plc/start.html");
  struct stat info{};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "the URL may hold a password";

  ASSERT_TRUE(APP_writeUrlShortcut(path, "http://plc/" + std::string(2000, 'x')));
  EXPECT_EQ(lvtest::readFile(path).size(), std::string("[InternetShortcut]\r\nURL=").size() + 1000)
      << "at most 1000 bytes of the URL";
}

TEST(UrlShortcut, ALinkInItsPlaceIsNotFollowed) {
  lvtest::TempDir dir;
  std::string target = dir.file("elsewhere.txt");
  lvtest::writeFile(target, "keep");
  std::string path = dir.file("lv_http.url");
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  ASSERT_TRUE(APP_writeUrlShortcut(path, "http://plc/?a=b"));
  EXPECT_EQ(lvtest::readFile(target), "keep");
}

}  // namespace
