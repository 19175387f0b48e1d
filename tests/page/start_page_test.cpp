// The start-page loader on pages written by the page-file writer, with the
// controller side, the login pages and the window faked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/heap.h"
#include "data/ppo_store.h"
#include "page/html_page.h"
#include "page/start_page.h"
#include "page/teq_scale.h"
#include "page/view_test_support.h"

using viewtest::record;

namespace {

struct Fake {
  std::vector<int32_t> loginDialogs;
  int32_t status = 0;
  int32_t cds3Result = 0;
  int32_t vncResult = 0;
  std::vector<std::string> vncOpened;
  int authorizationDrops = 0;
};
Fake& fake() {
  static Fake f;
  return f;
}

std::string startPage(const std::string& params, const char* code = "pravonTest.class") {
  return std::string("<html><body><applet code=\"") + code + "\" width=\"640\" height=\"480\">\n" + params +
         "</applet></body></html>\n";
}

std::string param(const char* name, const char* value) {
  return std::string("<param name=\"") + name + "\" value=\"" + value + "\">\n";
}

class Loader : public ::testing::Test {
 protected:
  void SetUp() override {
    fake() = Fake();
    PPO_reset();
    TEQ_setPainterLoader(PL_XRectangleP, viewtest::rectLoader);
    // Page n of the project holds n + 1 rectangles, so the object count names the page.
    for (int n = 0; n < 3; ++n) writePage("Proj" + std::to_string(n) + ".teq", n + 1);
    writePage("Proj.teq", 5);
    writePage("Main.teq", 7);
    VM_state().running = 1;
    VM_hooks().setServer = [](const char* host) { return host != nullptr && host[0] != '\0' ? 1 : 0; };
    HtmlHooks& h = HTML_hooks();
    h.openLoginDialog = [](int32_t kind) {
      fake().loginDialogs.push_back(kind);
      return uint8_t{1};
    };
    h.replyStatus = [] { return fake().status; };
    h.cds3Connect = [](const char*, int32_t) { return fake().cds3Result; };
    h.cds3ReadStartVisuFromJson = [](const char*) { return int32_t{1}; };
    h.vncOpenPage = [](const char* host, const char*) {
      fake().vncOpened.emplace_back(host);
      return fake().vncResult;
    };
    h.dropAuthorization = [] { ++fake().authorizationDrops; };
  }

  void writePage(const std::string& name, int rectangles) {
    ASSERT_TRUE(viewtest::writeRectanglePage(env_.dir(), name, rectangles)) << name;
  }

  void write(const char* name, const std::string& html) { lvtest::writeFile(env_.dir().file(name), html); }

  int32_t load(const char* url) {
    std::snprintf(VM_state().pageName, sizeof VM_state().pageName, "%s", url);
    return loadHtmlFile(VM_state().pageName);
  }

  std::string current() const {
    const char* page = CO_getValue("@CURRENT_PAGE");
    return page != nullptr ? page : "";
  }

  viewtest::ViewEnv env_;
};

struct FirstPageCase {
  const char* label;
  std::string params;
  const char* page;
  int objects;
};

void PrintTo(const FirstPageCase& c, std::ostream* os) { *os << c.label; }

class FirstPage : public Loader, public ::testing::WithParamInterface<FirstPageCase> {};

TEST_P(FirstPage, IsOpenedAtOnce) {
  const FirstPageCase& c = GetParam();
  write("Start.html", startPage(c.params));
  ASSERT_EQ(load("Start.html"), 1) << env_.log();
  EXPECT_EQ(current(), c.page);
  EXPECT_EQ(OB_table().count, c.objects);
  EXPECT_EQ(VM_state().state, VS_LOADED);
  EXPECT_EQ(VM_state().changeKind, 0);
  EXPECT_STREQ(CO_getValue("@CURRENT_URL"), "Start.html");
  EXPECT_STREQ(CO_getValue("LV_Config_Error"), "0");
}

INSTANTIATE_TEST_SUITE_P(
    Names, FirstPage,
    ::testing::Values(
        FirstPageCase{"ByMainTEQName", param("ProjectName", "Proj") + param("MainTEQName", "Main.teq"), "Main.teq", 7},
        FirstPageCase{"ByProjectNameAndMain",
                      param("ProjectName", "Proj") + param("LastFileIndex", "2") + param("Main", "2"), "Proj2.teq", 3},
        FirstPageCase{"ByProjectNameAlone", param("ProjectName", "Proj"), "Proj.teq", 5}));

TEST_F(Loader, AppletParametersReachTheView) {
  write("Start.html", startPage(param("ProjectName", "Proj") + param("Period", "0x100") +
                                param("MessageBox", "") + param("TEQDISPLAYFACTOR", "1.5") +
                                param("CGI_RELATIVTOROOT", "cgi") + param("CGIFAILNBR_UNTILWARN", "7") +
                                param("encodeSpecialChar", "ON") + param("CV_Display_W", "800px")));
  cfg.scaleMode = 1.0f;
  ASSERT_EQ(load("Start.html"), 1) << env_.log();
  ViewState& vs = VM_state();
  EXPECT_EQ(vs.period, 256) << "Period reads like %i";
  EXPECT_EQ(vs.messageBoxEnabled, 0) << "an empty MessageBox switches message boxes off";
  EXPECT_STREQ(vs.cgiRoot, "cgi/");
  EXPECT_EQ(vs.cgiFailUntilWarn, 7u);
  EXPECT_EQ(vs.displayWidth, 800);
  EXPECT_NE(cfg.optionBits & 0x400, 0u);
  EXPECT_NE(env_.log().find(" TEQ disp. factor : 1.500000 / 1.500000\n"), std::string::npos);
  EXPECT_STREQ(CO_getValue("Lumvu.VERSION"), "148");
  EXPECT_NE(env_.log().find(" ProjectName      : Proj\n"), std::string::npos);
}

TEST_F(Loader, PeriodIsKeptWithoutTheParameterAndFactorIgnoredWhenFitting) {
  write("Start.html", startPage(param("ProjectName", "Proj") + param("TEQDISPLAYFACTOR", "1.5")));
  VM_state().period = 333;
  cfg.scale_factor = 0.0f;  // fitted: each page starts with this scale mode
  ASSERT_EQ(load("Start.html"), 1);
  EXPECT_EQ(VM_state().period, 333);
  // The configured scale until the page is fitted, not the parameter's.
  EXPECT_NE(env_.log().find(" TEQ disp. factor : 0.000000 / 0.000000\n"), std::string::npos) << env_.log();
}

TEST_F(Loader, LocalStartPageInAFolderKeepsItsPagesBeside) {
  std::filesystem::create_directories(env_.dir().file("sub"));
  write("sub/Start.html", startPage(param("ProjectName", "Proj") + param("MainTEQName", "Inner.teq")));
  writePage("sub/Inner.teq", 2);
  ASSERT_EQ(load("sub/Start.html"), 1) << env_.log();
  EXPECT_STREQ(VM_state().pageFolder, "sub/");
  EXPECT_STREQ(VM_state().pageFile, "Start.html");
  EXPECT_EQ(OB_table().count, 2);
}

// The files a start page names are the project's, also when the start page comes
// from a controller: no table or initial value is read from elsewhere.
TEST_F(Loader, FilesTheStartPageNamesStayInTheProject) {
  lvtest::TempDir other;
  lvtest::writeFile(other.file("secret.csv"), "Secret;leaked\n");
  const std::string outside = "file://" + other.file("secret.csv");
  const std::string up = "../" + std::filesystem::path(other.path()).filename().string() + "/secret.csv";
  for (const std::string& name : {outside, up}) {
    SCOPED_TRACE(name);
    write("Start.html", startPage(param("ProjectName", "Proj") + param("CsvFileVersion", "1") +
                                  param("InitCoCsvName", name.c_str()) +
                                  param("StaticHTMLTagsFileName", name.c_str())));
    ASSERT_EQ(load("Start.html"), 1) << env_.log();
    EXPECT_STREQ(HTML_getText("Secret"), "Secret");
    const char* initial = CO_getValue("Secret");
    EXPECT_STRNE(initial != nullptr ? initial : "", "leaked");
  }
  EXPECT_NE(env_.log().find("File name refused, not one of the project's files: " + up), std::string::npos);
}

TEST_F(Loader, UrlUserAndPasswordFillTheServerLogin) {
  write("Start.html", startPage(param("ProjectName", "Proj")));
  ASSERT_EQ(load("http://op:se%3Acret@10.0.0.7/Start.html"), 1) << env_.log();
  EXPECT_STREQ(cfg.http_user, "op");
  EXPECT_STREQ(cfg.http_pass, "se%3Acret");
  EXPECT_EQ(fake().authorizationDrops, 1);
  EXPECT_STREQ(VM_state().serverHost, "10.0.0.7");
  EXPECT_STREQ(CO_getValue("IsWebBrowser"), "1");

  cfg.http_user[0] = cfg.http_pass[0] = '\0';
  ASSERT_EQ(load("http://op@10.0.0.7/Start.html"), 1);
  EXPECT_STREQ(cfg.http_user, "") << "a user without ':' changes nothing";
  EXPECT_EQ(fake().authorizationDrops, 1);
}

TEST_F(Loader, AuthUriNeverCarriesTheUserPart) {
  write("Start.html", startPage(param("ProjectName", "Proj")));
  // The CO exists once a login page has used it.
  HTML_hooks().replyStatus = [] { return int32_t{401}; };
  CO_setValue("LV_AUTH.uri", "old");
  EXPECT_EQ(load("https://op:secret@10.0.0.7/Absent.html#top"), 0);
  EXPECT_STREQ(CO_getValue("LV_AUTH.uri"), "https://10.0.0.7/Absent.html");
}

TEST_F(Loader, LoginRepliesOpenTheLoginPages) {
  struct Case {
    int32_t status;
    const char* html;
    int32_t kind;
  };
  const Case cases[] = {{401, nullptr, 106},
                        {407, nullptr, 106},
                        {0, "<form action=\"login.cgi\"><input name=\"pwd\"></form>", 107}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    fake() = Fake();
    fake().status = c.status;
    const char* name = c.html != nullptr ? "Form.html" : "Secret.html";
    if (c.html != nullptr) write(name, c.html);
    VM_state().authByDialog = 0;
    EXPECT_EQ(load(name), 0);
    EXPECT_EQ(fake().loginDialogs, std::vector<int32_t>{c.kind});
    EXPECT_STREQ(CO_getValue("@CURRENT_URL"), name) << "the login reloads the current URL";
    EXPECT_EQ(VM_state().authByDialog, 1);
    EXPECT_TRUE(record().errorPages.empty());
  }
}

TEST_F(Loader, MissingStartPageShowsItsErrorThenTheConfiguredStartPage) {
  std::strcpy(cfg.config_page, "Start.html");
  int64_t before = CLK_tickMs();
  EXPECT_EQ(load("Absent.html"), 0);
  EXPECT_EQ(record().errorPages, std::vector<std::string>(6, "File not found!|Absent.html"));
  EXPECT_GE(CLK_tickMs() - before, 3000);
  EXPECT_STREQ(VM_state().pageName, "Start.html");
  EXPECT_EQ(VM_state().changeKind, VM_CHANGE_URL);
  EXPECT_EQ(VM_state().restartRequested, 0);
  EXPECT_NE(env_.log().find("File not found: Absent.html"), std::string::npos);
}

TEST_F(Loader, FailingConfiguredStartPageRestartsTheRun) {
  std::strcpy(cfg.config_page, "Absent.html");
  EXPECT_EQ(load("Absent.html"), 0);
  EXPECT_EQ(VM_state().restartRequested, 1);
  EXPECT_STREQ(CO_getValue("LV_Config_Error"), "2");
}

// The worker's loop over page runs while the project's first page file is missing:
// each run waits its four quiet cycles and shows the error before it starts again,
// so a minute brings a handful of runs and a few lines of log each, and the page
// is shown once it is there.
TEST_F(Loader, MissingFirstPageRestartsTheRunAtTheCyclesPace) {
  write("Start.html", startPage(param("ProjectName", "Gone") + param("Period", "1000")));
  std::strcpy(cfg.config_page, "Start.html");
  static int shownObjects;
  shownObjects = 0;
  VM_hooks().auditPoll = [] { shownObjects = std::max(shownObjects, static_cast<int>(OB_table().count)); };
  auto runFor = [](int64_t ms) {
    const int64_t end = CLK_tickMs() + ms;
    record().stopAtMs = end - record().startTick;
    int runs = 0;
    while (CLK_tickMs() < end && runs < 1000) {
      VM_clearServer();
      VM_startUrl(cfg.config_page);
      DefaultStart();
      ++runs;
    }
    return runs;
  };
  const size_t logBefore = env_.log().size();
  const int runs = runFor(60000);
  // Each run: four quiet cycles of 1000 ms, then the error page for its time.
  EXPECT_GE(runs, 2) << "the page is tried again";
  EXPECT_LE(runs, 60000 / (4000 + 500 * VM_ERROR_PAGE_REPEATS) + 1);
  EXPECT_LT(env_.log().size() - logBefore, static_cast<size_t>(runs) * 2048) << env_.log();
  ASSERT_FALSE(record().errorPages.empty());
  EXPECT_EQ(record().errorPages.back(), "Failed to load!|Gone.teq");
  EXPECT_EQ(shownObjects, 0);

  writePage("Gone.teq", 2);
  runFor(10000);
  EXPECT_EQ(shownObjects, 2) << env_.log();
}

TEST_F(Loader, ErrorPageMasksTheUrlsSecrets) {
  EXPECT_EQ(load("http://op:topsecret@10.0.0.7/Absent.html?pwd=hidden1&password=hidden2"), 0);
  ASSERT_FALSE(record().errorPages.empty());
  const std::string& page = record().errorPages.front();
  EXPECT_EQ(page.find("topsecret"), std::string::npos) << page;
  EXPECT_EQ(page.find("hidden1"), std::string::npos) << page;
  EXPECT_EQ(page.find("hidden2"), std::string::npos) << page;
  EXPECT_NE(page.find("10.0.0.7"), std::string::npos) << page;
  EXPECT_EQ(env_.log().find("topsecret"), std::string::npos);
}

TEST_F(Loader, SelfRefreshingPageEndsOnAnErrorPage) {
  write("Loop.html", "<meta http-equiv=\"refresh\" content=\"0; url=Loop.html\">");
  int loads = 0;
  load("Loop.html");
  while (VM_state().changeKind == VM_CHANGE_URL && loads < 100) {
    VM_state().changeKind = 0;
    loadHtmlFile(VM_state().pageName);
    ++loads;
  }
  EXPECT_EQ(loads, HTML_MAX_REDIRECTS);
  EXPECT_EQ(record().errorPages.back(), "Too many redirects!|Loop.html");
  EXPECT_EQ(VM_state().restartRequested, 1);

  // A new start by the operator begins a new chain.
  record().errorPages.clear();
  VM_state().changeKind = 0;
  load("Loop.html");
  EXPECT_EQ(VM_state().changeKind, VM_CHANGE_URL);
  EXPECT_TRUE(record().errorPages.empty());
}

TEST_F(Loader, InvalidNamesKeepTheCurrentPage) {
  CO_setValue("@CURRENT_PAGE", "Proj1.teq");
  EXPECT_EQ(load("notes.txt"), 0);
  EXPECT_STREQ(VM_state().pageName, "Proj1.teq");
  EXPECT_STREQ(CO_getValue("LV_Config_Error"), "5");
  // A relative name that would not fit behind the page folder is refused.
  std::snprintf(VM_state().pageFolder, sizeof VM_state().pageFolder, "%s/", std::string(100, 'f').c_str());
  CO_setValue("LV_Config_Error", "0");
  EXPECT_EQ(load((std::string(1000, 'b') + ".html").c_str()), 0);
  EXPECT_STREQ(CO_getValue("LV_Config_Error"), "5");
  EXPECT_EQ(VM_state().pageFolder[0], 'f');
}

TEST_F(Loader, PortalPageStartsTheFormLogin) {
  static int logins;
  logins = 0;
  HTML_hooks().s7FormLogin = [] { ++logins; };
  std::filesystem::create_directories(env_.dir().file("awp"));
  write("awp/Start.html", "<html><head></head><body><meta http-equiv='refresh' content='0; URL=/Portal/Portal.MWSL'>");
  EXPECT_EQ(load("awp/Start.html"), 0);
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(VM_state().authByDialog, 1);
  EXPECT_TRUE(record().errorPages.empty());
  write("awp/Other.html", "<html><body>nothing</body></html>");
  EXPECT_EQ(load("Other.html"), 0);
  EXPECT_EQ(logins, 1);
  EXPECT_EQ(record().errorPages.back(), "Invalid HTML file!|awp/Other.html");
}

TEST_F(Loader, VncPageHandsItsHostOn) {
  fake().vncResult = 1;
  EXPECT_EQ(load("vnc://panel:5901/x"), 1);
  EXPECT_EQ(fake().vncOpened, std::vector<std::string>{"panel:5901/x"});
  EXPECT_EQ(VM_state().state, VS_RUNNING);
  EXPECT_EQ(VM_state().period, 50);
  fake().vncResult = 0;
  EXPECT_EQ(load("vnc://panel"), 0);
  EXPECT_STREQ(CO_getValue("LV_Config_Error"), "1");
}

TEST_F(Loader, CodesysV3Outcomes) {
  write("Visu.html", "<script src=\"webvisu.js\"></script><body>");
  struct Case {
    int32_t connect;
    int32_t result;
    const char* errorPage;
    std::vector<int32_t> logins;
    uint8_t restart;
  };
  const Case cases[] = {
      {0, 1, nullptr, {}, 0},
      {-7, 0, nullptr, {106}, 0},
      {-1, 0, "CoDeSys V3 Client registration failed. Maybe client is busy ...|", {}, 1},
      {-3, 0, "CoDeSys V3 Failed!|Visu.html", {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.connect);
    fake() = Fake();
    fake().cds3Result = c.connect;
    record().errorPages.clear();
    EXPECT_EQ(load("Visu.html"), c.result);
    EXPECT_EQ(fake().loginDialogs, c.logins);
    EXPECT_EQ(VM_state().restartRequested, c.restart);
    if (c.errorPage != nullptr) {
      ASSERT_FALSE(record().errorPages.empty());
      EXPECT_EQ(record().errorPages.back(), c.errorPage);
    }
  }
}

// ---------------------------------------------------------------- request URLs

TEST(RequestUrl, PercentEncoding) {
  cfg.optionBits = 0;
  char out[64];
  EXPECT_EQ(VM_percentEncode(out, "a b&c"), 7);
  EXPECT_STREQ(out, "a+b%26c");
  EXPECT_EQ(VM_percentEncode(nullptr, "a b&c"), 7);
  cfg.optionBits = 0x400;
  VM_percentEncode(out, "a b&c");
  EXPECT_STREQ(out, "a%20b%26c");
  cfg.optionBits = 0;
  VM_percentEncode(out, "\x01\x7f\xc3\xa4?=#%");
  EXPECT_STREQ(out, "%01%7f%c3%a4%3f%3d%23%25");
}

TEST_F(Loader, ServerUrls) {
  VM_state().serverSelected = 1;
  std::strcpy(VM_state().serverHost, "plc:8000");
  std::strcpy(VM_state().pageFolder, "web/");
  struct Case {
    const char* folder;
    const char* name;
    int32_t raw;
    const char* url;
  };
  const Case cases[] = {
      {nullptr, "a b.html", 0, "http://plc:8000/web/a+b.html"},
      {nullptr, "/top.html", 0, "http://plc:8000/top.html"},
      {nullptr, ":8080/x.html", 0, "http://plc:8080/x.html"},
      {nullptr, ":80/x.html", 0, "http://plc/x.html"},
      {"cgi/", "q?a=1 2", 1, "http://plc:8000/cgi/q?a=1+2"},
  };
  char out[256];
  for (const Case& c : cases) {
    int32_t length = VM_makeServerUrl(out, sizeof out, c.folder, c.name, c.raw);
    EXPECT_STREQ(out, c.url) << c.name;
    EXPECT_EQ(length, static_cast<int32_t>(std::strlen(c.url))) << c.name;
    EXPECT_EQ(VM_makeServerUrl(nullptr, 0, c.folder, c.name, c.raw), length);
  }
  EXPECT_EQ(VM_makeServerUrl(out, 10, nullptr, "a.html", 0), 0) << "too small a buffer";
  VM_state().serverSelected = 0;
  EXPECT_EQ(VM_makeRequestUrl(out, sizeof out, nullptr, "a b.html"), 12);
  EXPECT_STREQ(out, "web/a b.html") << "without a server only folder and name";
}

TEST_F(Loader, ServerBaseDropsUserPartAndQuery) {
  VM_setServerBase("http://op:pw@plc/dir/Start.html?x=1");
  EXPECT_STREQ(VM_state().serverBase, "http://plc/dir/Start.html");
  VM_setServerBase("Start.html");
  EXPECT_STREQ(VM_state().serverBase, "");
}

}  // namespace
