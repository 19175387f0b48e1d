// Opening a name as the start request: shortcut files, URLs the shell turned
// into paths, local pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include <string>
#include <vector>

#include "app/app_main.h"
#include "app/lumaview_doc.h"
#include "core/log.h"
#include "core/os_files.h"
#include "support/test_support.h"

namespace {

std::vector<std::string> started;
int clears = 0;
void recordStart(const char* url) { started.emplace_back(url); }
void recordClear() { ++clears; }

class OpenDocumentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    lvtest::resetCoreState();
    APP_resetState();
    started.clear();
    clears = 0;
    APP_hooks().startUrl = recordStart;
    APP_hooks().clearServer = recordClear;
    OS_setAppFolder(dir.path().c_str());
    OS_setHmiPath(OS_getAppFolder());
    firstNewDocument = 1;
  }
  void TearDown() override {
    APP_resetState();
    lvtest::resetCoreState();
  }
  lvtest::TempDir dir;
};

TEST_F(OpenDocumentTest, NamesBecomeStartRequests) {
  // Past 259 characters a name requests nothing: cut, it would be "<242 q>.html".
  const std::string tooLong = "http://host/" + std::string(242, 'q') + ".htmlXXXXXXXXXX";
  struct Case {
    const char* path;
    const char* url;  // null: nothing requested
  } const cases[] = {
      {"http://host/page.html", "http://host/page.html"},
      // The shell made the URL into a path: the scheme is found anywhere, '\' becomes '/'.
      {"C:\\work\\http:\\host\\page.html", "http://host/page.html"},
      {"/home/op/http:/host/visu/start.html", "http://host/visu/start.html"},
      {"HTTPS://Host/A.html", "HTTPS://Host/A.html"},
      {"/x/https:/secure/a.html", "https://secure/a.html"},
      {"vnc://panel:5900", "vnc://panel:5900"},
      {"/cwd/rtsp:/cam/stream", "rtsp://cam/stream"},
      {"/cwd/http:host/x.html", "http:host/x.html"},  // no slash behind the colon: left as it is
      {"start.htm", "start.htm"},
      {"notes.txt", nullptr},
      {"picture.png", nullptr},
      {tooLong.c_str(), nullptr},
  };
  for (const Case& c : cases) {
    started.clear();
    CLumaviewDoc doc;
    EXPECT_TRUE(doc.OnOpenDocument(c.path)) << c.path;
    if (c.url == nullptr) {
      EXPECT_TRUE(started.empty()) << c.path;
    } else {
      ASSERT_EQ(started.size(), 1u) << c.path;
      EXPECT_EQ(started[0], c.url) << c.path;
    }
  }
}

TEST_F(OpenDocumentTest, LocalPageMakesItsFolderTheHmiPath) {
  struct Case {
    const char* path;
    const char* hmiPath;
    const char* start;
  } const cases[] = {
      {"/opt/visu/project/Start.html", "/opt/visu/project/", "Start.html"},
      {"C:\\visu\\Main.HTM", "C:/visu/", "Main.HTM"},  // the drive maps to its root when a file opens
  };
  for (const Case& c : cases) {
    started.clear();
    CLumaviewDoc doc;
    doc.OnOpenDocument(c.path);
    EXPECT_STREQ(OS_getHmiPath(), c.hmiPath) << c.path;
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0], c.start);
  }
}

TEST_F(OpenDocumentTest, InternetShortcutGivesTheUrlBehindItsSection) {
  struct Case {
    const char* content;
    const char* url;
  } const cases[] = {
      {"[InternetShortcut]\r\nURL=http://u:p@host/a.html\r\n", "http://u:p@host/a.html"},
      {"[Other]\nURL=http://wrong/\n[InternetShortcut]\nIconIndex=0\nurl=http://right/x?y=1\n", "http://right/x?y=1"},
      {"URL=http://before-the-section/\n", nullptr},
      {"[InternetShortcut]\nIconFile=x\n", nullptr},
  };
  for (const Case& c : cases) {
    started.clear();
    std::string file = dir.file("link.URL");
    lvtest::writeFile(file, c.content);
    CLumaviewDoc doc;
    doc.OnOpenDocument(file.c_str());
    if (c.url == nullptr) {
      EXPECT_TRUE(started.empty()) << c.content;
    } else {
      ASSERT_EQ(started.size(), 1u) << c.content;
      EXPECT_EQ(started[0], c.url);
    }
  }
}

// A shortcut that is a pipe or a device would hold up the start for good; one
// larger than any shortcut is no shortcut either. Each is reported.
TEST_F(OpenDocumentTest, AShortcutThatIsNoSmallRegularFileIsReported) {
  ASSERT_EQ(::mkfifo(dir.file("pipe.url").c_str(), 0600), 0);
  std::filesystem::create_symlink("/dev/zero", dir.file("zero.url"));
  lvtest::writeFile(dir.file("huge.url"), "[InternetShortcut]\r\nURL=http://x/" + std::string(OS_SMALL_FILE_MAX, 'a'));
  struct Case {
    const char* name;
    const char* reason;
  } const cases[] = {{"pipe.url", "not a regular file"}, {"zero.url", "not a regular file"}, {"huge.url", "too large"}};
  for (const Case& c : cases) {
    started.clear();
    CLumaviewDoc doc;
    EXPECT_TRUE(doc.OnOpenDocument(dir.file(c.name).c_str()));
    EXPECT_TRUE(started.empty()) << c.name;
    EXPECT_EQ(std::string(LOG_lastErrorText()),
              "Error: internet shortcut \"" + dir.file(c.name) + "\" is " + c.reason + "!\n");
  }
}

TEST_F(OpenDocumentTest, AUrlIsRequestedAsItIs) {
  CLumaviewDoc doc;
  EXPECT_TRUE(doc.OnOpenUrl("http://admin:pw@plc/start.html?lang=de"));
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0], "http://admin:pw@plc/start.html?lang=de");
  EXPECT_EQ(clears, 1);
}

TEST_F(OpenDocumentTest, FileNewAfterStartUpMakesNoDocument) {
  CLumaviewDoc doc;
  EXPECT_TRUE(doc.OnNewDocument()) << "the document made at start-up";
  appState.configDialogOpen = 1;  // the dialog is up already: nothing else happens
  EXPECT_FALSE(doc.OnNewDocument());
  EXPECT_TRUE(started.empty());
}

}  // namespace
