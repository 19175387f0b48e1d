// Static files: types and charsets, folders and their redirect, dot segments,
// links, the RAM disk, and every way of reaching a file the server must not give.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/ramdisk.h"
#include "remote/web_files.h"
#include "web_fixture.h"

namespace {

namespace fs = std::filesystem;
using webtest::Reply;
using webtest::WebTest;

// Checks the verdict of WEB_normalisePath and, for accepted paths, the text it writes. A dot-dot
// may cancel a name that stands before it, so "a/b/../c.htm" becomes "a/c.htm", while "a/../../x"
// fails at its second dot-dot, where no name is left to cancel.
TEST(WebPaths, NormalisingKeepsEveryNameBelowTheFolder) {
  struct Case {
    const char* path;
    bool below;
    const char* normalised;
  };
  // A backslash separates names as a slash does. Percent escapes are plain characters at this
  // level: "%2e%2e/x" comes back unchanged, so a caller has to decode the path first if an escaped
  // dot-dot is to be noticed.
  const Case cases[] = {
      {"a/b/../c.htm", true, "a/c.htm"},
      {"a/./b//c", true, "a/b/c"},
      {"sub/", true, "sub/"},
      {"a/b/..", true, "a"},
      {"a\\..\\b.txt", true, "b.txt"},
      {"", true, ""},
      {"../x", false, ""},
      {"a/../../x", false, ""},
      {"..", false, ""},
      {"%2e%2e/x", true, "%2e%2e/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string out;
    EXPECT_EQ(WEB_normalisePath(c.path, &out), c.below);
    // The output is compared for accepted paths only; the empty third column of the refused rows
    // says nothing about what the function leaves in the string.
    if (c.below) {
      EXPECT_EQ(out, c.normalised);
    }
  }
}

// Accepted targets are plain relative names. A browser would take "//host/x.htm" for a file of
// another host, and a line break inside a Location value would begin a header of its own, so such
// targets have to be refused as a whole rather than repaired.
TEST(WebPaths, ALoginRedirectNamesOnlyAFileOfTheFolder) {
  struct Case {
    const char* target;
    bool safe;
  };
  const Case cases[] = {{"index.htm", true},      {"sub/page.htm", true},  {"/index.htm", false},
                        {"//host/x.htm", false},  {"a//b.htm", false},     {"http:x.htm", false},
                        {"a\r\nX: y.htm", false}, {"a\tb.htm", false},     {"", false},
                        {"\\\\host\\x.htm", false}};
  for (const Case& c : cases) EXPECT_EQ(WEB_isSafeRedirect(c.target), c.safe) << c.target;
}

// The type follows the name's ending, ignoring case, and the charset follows the byte order mark
// at the start of the content. A file without a mark gets no charset, and a .gz file gets the type
// of the ending before .gz plus a gzip encoding.
TEST_F(WebTest, FilesAreServedWithTheTypeOfTheirNameAndTheCharsetOfTheirMark) {
  file("index.html", "\xEF\xBB\xBF<html>index</html>");
  // The length is given because the text holds zero bytes: built from the bare literal, the string
  // would end at the first of them and lose the rest of its UTF-16 content.
  file("le.txt", std::string("\xFF\xFEh\0i\0", 6));
  file("be.css", std::string("\xFE\xFF\0h", 4));
  file("plain.htm", "<p>no mark</p>");
  file("pic.PNG", "\x89PNG");
  file("x.svg.gz", "\x1F\x8B\x08\x00zz");
  file("app.js.gz", "\x1F\x8B\x08\x00zz");
  file("data.bin", "raw");
  file("page.teq", "teq");
  struct Case {
    const char* target;
    const char* type;
    const char* encoding;
  };
  // "(none)" is what Reply::header answers for a header that is not there, so the row of data.bin
  // demands that no Content-Type is sent at all.
  const Case cases[] = {
      {"/", "text/html; charset=utf-8", "(none)"},
      {"/le.txt", "text/plain; charset=utf-16LE", "(none)"},
      {"/be.css", "text/css; charset=utf-16BE", "(none)"},
      {"/plain.htm", "text/html", "(none)"},
      {"/pic.PNG", "image/png", "(none)"},
      {"/x.svg.gz", "image/svg+xml", "gzip"},
      {"/app.js.gz", "application/javascript", "gzip"},
      {"/data.bin", "(none)", "(none)"},
      {"/page.teq", "content/unknown", "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    Reply r = get(c.target);
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
    EXPECT_EQ(r.header("Content-Type"), c.type);
    EXPECT_EQ(r.header("Content-Encoding"), c.encoding);
    EXPECT_EQ(r.header("Cache-Control"), "max-age=0");
    EXPECT_EQ(r.header("Server"), "Lumaview/2.22, (Windows)");
  }
}

TEST_F(WebTest, APageGetsOneSessionCookieUnlessTheClientHasOne) {
  file("index.html", "<html></html>");
  file("style.css", "p {}");
  Reply page = get("/");
  EXPECT_EQ(page.count("Set-Cookie"), 1);
  // A search backwards from position 0 can match only at the start, so this reads as "begins
  // with"; the session number after the equals sign is left open.
  EXPECT_EQ(page.header("Set-Cookie").rfind("CvnSessionId=", 0), 0u);
  EXPECT_EQ(page.header("Set-Cookie").substr(page.header("Set-Cookie").size() - 8), "; path=/");
  // Each get() runs over a new connection and sends no cookie, so the missing Set-Cookie here
  // comes from the kind of file and not from the page asked for before.
  EXPECT_EQ(get("/style.css").count("Set-Cookie"), 0);
  std::vector<Reply> withCookie = webtest::parseReplies(
      exchange({"GET / HTTP/1.1\r\nCookie: a=1; CvnSessionId=77\r\n\r\n"}).reply);
  ASSERT_EQ(withCookie.size(), 1u);
  // The session cookie stands second in the request's list, so the server has to look through the
  // whole Cookie header and not just at its beginning.
  EXPECT_EQ(withCookie[0].count("Set-Cookie"), 0);
}

TEST_F(WebTest, FoldersRedirectAndServeTheirDefaultDocument) {
  file("sub/index.html", "sub index");
  file("sub/deeper/index.html", "deeper index");
  file("a/c.htm", "C");
  Reply redirect = get("/sub");
  EXPECT_EQ(redirect.statusLine, "HTTP/1.0 301 Moved Permanently");
  // Location holds the last segment only. A browser resolves it against the folder of the request,
  // so "deeper/" in answer to /sub/deeper leads to /sub/deeper/; a longer relative path would
  // repeat "sub".
  EXPECT_EQ(redirect.header("Location"), "sub/");
  EXPECT_EQ(redirect.header("Pragma"), "no-cache");
  EXPECT_EQ(get("/sub/").body, "sub index");
  EXPECT_EQ(get("/sub/deeper").header("Location"), "deeper/");
  EXPECT_EQ(get("/a/b/../c.htm").body, "C");
  EXPECT_EQ(get("/a/./c.htm").body, "C");
  EXPECT_EQ(get("/SUB/INDEX.HTML").body, "sub index") << "names are matched ignoring case when missing";
  // The same target is asked before and after its file exists. The second answer shows that both
  // the plus sign and %20 stand for a blank, and that the earlier miss is not remembered.
  EXPECT_EQ(get("/a+b%20c.txt").statusLine, "HTTP/1.0 404 Not Found");
  file("a b c.txt", "blanks");
  EXPECT_EQ(get("/a+b%20c.txt").body, "blanks");
}

TEST_F(WebTest, NoCacheInThePathTurnsCachingOff) {
  file("nocache/live.htm", "live");
  // The folder on disk is "nocache" and the request says "NoCache", so both the file look-up and
  // the test for this word have to ignore case.
  Reply r = get("/NoCache/live.htm");
  EXPECT_EQ(r.header("Pragma"), "no-cache");
  EXPECT_EQ(r.header("Cache-Control"), "no-cache");
}

TEST_F(WebTest, FilesOfTheRamDiskComeBeforeThoseOfTheFolder) {
  file("page.teq", "from the folder");
  int32_t h = RD_open("page.teq", "w");
  ASSERT_GE(h, RD_FILE_HANDLE_BASE);
  // RD_open answers a handle raised by RD_FILE_HANDLE_BASE, while RD_write and RD_closeHandle take
  // the bare one, hence the subtraction on each call.
  RD_write(h - RD_FILE_HANDLE_BASE, "from the RAM disk", 17);
  RD_closeHandle(h - RD_FILE_HANDLE_BASE);
  EXPECT_EQ(get("/page.teq").body, "from the RAM disk");
  EXPECT_EQ(get("/Page.TEQ").body, "from the RAM disk");
}

// The worker rewrites its RAM-disk file within one call (a file viewer's copy): a
// client asking meanwhile gets the new content once it is written, never a 404 and
// never the folder's file of that name.
TEST_F(WebTest, ARamFileTheWorkerIsRewritingIsServedOnceWritten) {
  file("page.teq", "from the folder");
  int32_t h = RD_open("page.teq", "w");
  ASSERT_GE(h, RD_FILE_HANDLE_BASE);
  RD_write(h - RD_FILE_HANDLE_BASE, "old", 3);
  RD_closeHandle(h - RD_FILE_HANDLE_BASE);
  // The file is opened for rewriting before the thread starts, so it is surely in the middle of
  // its rewrite when the request arrives. Opened inside the thread, it could still be the finished
  // "old" version at that moment.
  h = RD_open("page.teq", "w");
  ASSERT_GE(h, RD_FILE_HANDLE_BASE);
  std::thread worker([h] {
    // Still writing when the request comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    RD_write(h - RD_FILE_HANDLE_BASE, "the new copy", 12);
    RD_closeHandle(h - RD_FILE_HANDLE_BASE);
  });
  // The request runs on this thread while the worker sleeps. An answer given without waiting could
  // only be the old text, an empty file, a 404 or the folder's file, and the two checks below tell
  // each of these from the new copy.
  Reply r = get("/page.teq");
  worker.join();
  EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
  EXPECT_EQ(r.body, "the new copy");
}

// The redirect target is what follows "bauthlog_" in the name. Neither the login page nor
// index.htm exists here, so the target is not required to be a file that is there.
TEST_F(WebTest, ALoginPageThatIsMissingRedirectsToItsTarget) {
  Reply r = get("/bauthlog_index.htm");
  EXPECT_EQ(r.statusLine, "HTTP/1.0 301 Moved Permanently");
  EXPECT_EQ(r.header("Location"), "index.htm");
}

TEST_F(WebTest, NothingOutsideTheFolderNorAnyPrivateFileIsServed) {
  file("index.html", "<html>index</html>");
  file("inside.txt", "inside");
  file(".hidden", "hidden");
  file(".git/config", "hidden folder");
  file("secret.xml", "own file");
  file("web_log.txt", "the log");
  static WebHooks saved;
  // Assigned apart from the declaration, so that each run of the test takes a fresh copy; an
  // initialiser of a static would run once per process. The hook below captures nothing and
  // reaches the former hooks through this variable.
  saved = hooks;
  WEB_hooks().ownFiles = [](std::vector<std::string>& names) {
    saved.ownFiles(names);
    names.emplace_back("secret.xml");
  };
  fs::create_directory_symlink(dir->path(), root + "/up");
  fs::create_symlink(dir->file("outside.txt"), root + "/outlink.txt");
  // This link stays inside the folder but ends at a private file, so the check has to look at the
  // file a link leads to and not only at the name asked for.
  fs::create_symlink(root + "/secret.xml", root + "/alias.xml");
  fs::create_symlink(root + "/inside.txt", root + "/inlink.txt");
  fs::create_symlink("inside.txt", root + "/relative.txt");
  // The link's text begins with the folder's own path and still ends at outside.txt beside it.
  // Comparing beginnings before the dot-dots are resolved would let it through.
  fs::create_symlink(root + "/../hmi/../outside.txt", root + "/roundabout.txt");
  for (const char* spool : {"OXA_RESP_FILE", "ILR-12.tmp", "__audittrail__", "lv_http.tmp", "GZIPCONTENT.tmp",
                            "GZIPSTREAM.out", "_ILRR_.req", "_ILRW_.req", "_S7R_.req"}) {
    int32_t h = RD_open(spool, "w");
    ASSERT_GE(h, RD_FILE_HANDLE_BASE) << spool;
    RD_write(h - RD_FILE_HANDLE_BASE, "spool", 5);
    RD_closeHandle(h - RD_FILE_HANDLE_BASE);
  }
  // A client's upload answers its own name only: no spelling of a page name (cut,
  // split at its query, completed, trimmed) reaches it.
  const int32_t upload = RD_createUpload("Evil");
  // Unlike RD_open, RD_createUpload answers the bare handle, so it is checked against 0 and used
  // below without a subtraction.
  ASSERT_GE(upload, 0);
  RD_write(upload, "upload", 6);
  RD_closeHandle(upload);
  // Proves that the upload is there to be found; without this, the 404s for the other spellings of
  // its name would show nothing.
  EXPECT_EQ(get("/Evil").body, "upload");
  // Escapes are to be decoded once: "/%252e%252e/outside.txt" becomes a folder literally named
  // "%2e%2e", which does not exist. The bauthlog_ rows have targets that a redirect must not name,
  // so they end in a 404 as well.
  const char* refused[] = {
      "/../outside.txt",         "/%2e%2e/outside.txt",       "/%2E%2E/",
      "/..%5coutside.txt",       "/%252e%252e/outside.txt",   "/a/../../outside.txt",
      "/up/outside.txt",         "/outlink.txt",              "/%2fetc%2fpasswd",
      "//etc/passwd",            "/C:/Windows/win.ini",       "/file:///etc/passwd",
      "/.hidden",                "/.git/config",              "/secret.xml",
      "/SECRET.XML",             "/alias.xml",                "/secret.xml.bad",
      "/web_log.txt",            "/OXA_RESP_FILE",            "/ilr-12.TMP",
      "/__audittrail__",         "/lv_http.tmp",              "/bauthlog_//host/x.htm",
      "/bauthlog_%2f%2fhost/x.htm", "/bauthlog_%0d%0aSet-Cookie:%20x=1.htm", "/bauthlog_x%0d%0a.htm",
      "/roundabout.txt",         "/_ilrr_.REQ",               "/_ILRW_.req",
      "/_S7R_.req",              "/gzipcontent.tmp",          "/GZIPSTREAM.out",
      "/Evil*.teq",              "/Evil%2a.teq",              "/Evil%7c.teq",
      "/Evil%22.teq",            "/Evil%3c",                  "/Evil%3E.teq",
      "/Evil:x",                 "/Evil%3Fx.teq",             "/Evil?x.teq",
      "/Evil%23.teq",            "/Evil.",
      "/Evil%2e",                "/Evil%20",                  "/Evil+",
      "/Evil%09",                "/Evil%0d%0a",               "/Evil/",
      "/Evil%5c",                "/Evil%00",                  "/Evil%2500",
  };
  for (const char* target : refused) {
    SCOPED_TRACE(target);
    webtest::Exchange x = exchange({std::string("GET ") + target + " HTTP/1.1\r\n\r\n"});
    std::vector<Reply> replies = webtest::parseReplies(x.reply);
    ASSERT_EQ(replies.size(), 1u) << x.reply;
    EXPECT_EQ(replies[0].statusLine, "HTTP/1.0 404 Not Found");
    EXPECT_EQ(replies[0].header("Location"), "(none)");
    // A refusal is an ordinary reply: the call returns 0, where a form page, which ends with its
    // connection, returns 1.
    EXPECT_EQ(x.result, 0);
  }
  EXPECT_EQ(webtest::parseReplies(exchange({"HEAD /Evil*.teq HTTP/1.1\r\n\r\n"}).reply).at(0).statusLine,
            "HTTP/1.0 404 Not Found");
  EXPECT_EQ(get("/inlink.txt").body, "inside") << "links inside the folder are followed";
  EXPECT_EQ(get("/relative.txt").body, "inside");
}

}  // namespace
