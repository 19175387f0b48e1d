// Start URLs split into server, folder and file.
#include <gtest/gtest.h>

#include <map>

#include "page/start_page.h"
#include "page/view_test_support.h"

namespace {

// The hook installed in SetUp captures nothing, so it reaches the map through this function. The
// static map outlives a single test, which is why SetUp empties it.
std::map<std::string, std::string>& cookies() {
  static std::map<std::string, std::string> c;
  return c;
}

class Url : public ::testing::Test {
 protected:
  // env_ is a member and therefore constructed before SetUp runs, so the hook is installed on top
  // of the state it leaves.
  void SetUp() override {
    cookies().clear();
    VM_hooks().setCookie = [](const char* name, const char* value) { cookies()[name] = value; };
  }
  viewtest::ViewEnv env_;
};

// url is the input. The parser edits its buffer in place, so urlAfter is what the buffer holds
// afterwards and path is the text at the returned pointer. In these cases path equals folder
// followed by file, and the query counts as part of the file.
struct ParseCase {
  const char* url;
  const char* urlAfter;
  const char* path;
  const char* host;
  const char* folder;
  const char* file;
};

// GoogleTest finds this overload by the argument's type and names a failing case by its URL
// instead of dumping the bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.url << '"'; }

class ParseUrl : public Url, public ::testing::WithParamInterface<ParseCase> {};

TEST_P(ParseUrl, SplitsHostFolderAndFile) {
  const ParseCase& c = GetParam();
  char buffer[VM_PAGE_NAME_SIZE];
  std::snprintf(buffer, sizeof buffer, "%s", c.url);
  char* path = VM_parseUrl(buffer, sizeof buffer);
  ASSERT_NE(path, nullptr);
  EXPECT_STREQ(buffer, c.urlAfter);
  EXPECT_STREQ(path, c.path);
  EXPECT_STREQ(VM_state().serverHost, c.host);
  EXPECT_STREQ(VM_state().pageFolder, c.folder);
  EXPECT_STREQ(VM_state().pageFile, c.file);
}

// A last segment without a dot is a folder and gains a '/': "dir/sub" becomes "dir/sub/" with an
// empty file. Backslashes turn into slashes, a port stays with the host, and pwd, login and
// password leave the URL together with their separator. A user part stays in the URL but not in
// the host.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseUrl,
    ::testing::Values(
        ParseCase{"http://plc", "http://plc/", "", "plc", "", ""},
        ParseCase{"http://plc/a/b/../c/page.htm?x=1#top", "http://plc/a/c/page.htm?x=1", "a/c/page.htm?x=1", "plc",
                  "a/c/", "page.htm?x=1"},
        ParseCase{"http://plc/dir/sub", "http://plc/dir/sub/", "dir/sub/", "plc", "dir/sub/", ""},
        // The fragment is no part of the path: a last segment without a dot before it is a folder.
        ParseCase{"http://plc/Evil#x.html", "http://plc/Evil/", "Evil/", "plc", "Evil/", ""},
        ParseCase{"http://plc/dir/Evil#", "http://plc/dir/Evil/", "dir/Evil/", "plc", "dir/Evil/", ""},
        ParseCase{"http://plc/Start.html#x.y", "http://plc/Start.html", "Start.html", "plc", "", "Start.html"},
        ParseCase{"HTTPS://plc:8443/Start.htm", "HTTPS://plc:8443/Start.htm", "Start.htm", "plc:8443", "", "Start.htm"},
        ParseCase{"http://plc\\visu\\main.html", "http://plc/visu/main.html", "visu/main.html", "plc", "visu/",
                  "main.html"},
        ParseCase{"http://plc/x.html?a=1&pwd=s&b=2", "http://plc/x.html?a=1&b=2", "x.html?a=1&b=2", "plc", "",
                  "x.html?a=1&b=2"},
        ParseCase{"http://plc/x.html?pwd=s", "http://plc/x.html", "x.html", "plc", "", "x.html"},
        ParseCase{"http://plc/awp/Page.htm?login=ad%20m&password=p%26w", "http://plc/awp/Page.htm",
                  "awp/Page.htm", "plc", "awp/", "Page.htm"},
        // An '@' behind the host belongs to the path, not to a user part.
        ParseCase{"http://plc/a@b/page.htm", "http://plc/a@b/page.htm", "a@b/page.htm", "plc", "a@b/", "page.htm"},
        ParseCase{"http://user:pw@plc/p/q.htm", "http://user:pw@plc/p/q.htm", "p/q.htm", "plc", "p/", "q.htm"}));

// The cases above show pwd removed from the URL; here its value has to arrive at the setCookie
// hook.
TEST_F(Url, PasswordParameterBecomesTheCookie) {
  char buffer[VM_PAGE_NAME_SIZE] = "http://plc/x.html?a=1&pwd=s&b=2";
  VM_parseUrl(buffer, sizeof buffer);
  EXPECT_EQ(cookies()["pwd"], "s");
}

// The query must be split at '&' before its values are decoded: "p%26w" is one value that decodes
// to "p&w", while decoding first would cut it to "p".
TEST_F(Url, SiemensLoginIsDecoded) {
  char buffer[VM_PAGE_NAME_SIZE] = "http://plc/AWP/Page.htm?login=ad%20m&password=p%26w";
  VM_parseUrl(buffer, sizeof buffer);
  ASSERT_NE(VM_state().s7Login, nullptr);
  ASSERT_NE(VM_state().s7Password, nullptr);
  EXPECT_STREQ(VM_state().s7Login, "ad m");
  EXPECT_STREQ(VM_state().s7Password, "p&w");

  // The second URL has a login only, so the "p&w" of the first call must give way to an empty
  // string.
  char noPassword[VM_PAGE_NAME_SIZE] = "http://plc/awp/Page.htm?login=op";
  VM_parseUrl(noPassword, sizeof noPassword);
  EXPECT_STREQ(VM_state().s7Password, "");
}

// Only the first 8 characters, the length of "user:pw@", are compared; whatever follows them is
// left open.
TEST_F(Url, UserPartIsKeptInFrontOfTheHost) {
  char buffer[VM_PAGE_NAME_SIZE] = "https://user:pw@plc/p/q.htm";
  VM_parseUrl(buffer, sizeof buffer);
  ASSERT_NE(VM_state().userInfo, nullptr);
  EXPECT_EQ(std::string(VM_state().userInfo).substr(0, 8), "user:pw@");
}

// EXPECT_EQ on two char pointers compares addresses, so this demands the buffer itself as the
// result and not an equal copy.
TEST_F(Url, NameWithoutSchemeIsReturnedUnchanged) {
  char buffer[VM_PAGE_NAME_SIZE] = "Start.html";
  EXPECT_EQ(VM_parseUrl(buffer, sizeof buffer), buffer);
  EXPECT_STREQ(buffer, "Start.html");
}

TEST_F(Url, VncUrlGivesItsPath) {
  char buffer[VM_PAGE_NAME_SIZE] = "vnc://panel:5900/x";
  EXPECT_STREQ(VM_parseUrl(buffer, sizeof buffer), "x");
  EXPECT_STREQ(VM_state().serverHost, "panel:5900");
}

TEST_F(Url, UrlAtTheBuffersFullLength) {
  // The folder URL grows by its '/': it fits with one byte to spare, not without.
  for (size_t length : {VM_PAGE_NAME_SIZE - 2, VM_PAGE_NAME_SIZE - 1}) {
    std::string url = "http://plc/" + std::string(length - 11, 'd');
    char buffer[VM_PAGE_NAME_SIZE];
    std::snprintf(buffer, sizeof buffer, "%s", url.c_str());
    char* path = VM_parseUrl(buffer, sizeof buffer);
    // With SIZE - 2 characters the added '/' makes SIZE - 1, and the terminator fills the last
    // byte. One character more leaves no room for the '/'.
    if (length == VM_PAGE_NAME_SIZE - 2) {
      ASSERT_NE(path, nullptr);
      EXPECT_EQ(std::strlen(buffer), length + 1);
      EXPECT_EQ(buffer[length], '/');
    } else {
      EXPECT_EQ(path, nullptr);
      EXPECT_EQ(std::string(buffer), url) << "a refused URL is left as it was";
    }
  }
  // A small buffer (the 260 bytes of a file name) is guarded as well.
  std::string url = "http://plc/" + std::string(250, 'f');
  // The URL has 11 + 250 = 261 characters, so snprintf cuts it to 259. The buffer is then full and
  // the folder's '/' cannot be added.
  char small[260];
  std::snprintf(small, sizeof small, "%s", url.c_str());
  EXPECT_EQ(VM_parseUrl(small, sizeof small), nullptr);
  // So is a page file past 259 characters: cut, "<256 p>.html" would be the server's
  // "<256 p>.ht". A refused start changes nothing; a file that fits is taken.
  std::snprintf(VM_state().serverHost, sizeof VM_state().serverHost, "kept");
  // The limit counts the file alone: 256 + 5 = 261 characters are refused, 252 + 5 = 257 fit, and
  // 255 + 4 = 259 just fit because "#top" is dropped. The "dir/" in front does not count, but
  // "?x=1" does.
  const std::string stem(256, 'p');
  const struct {
    std::string name;
    bool fits;
  } files[] = {{stem + ".html", false},
               {"dir/" + stem + ".html?x=1", false},  // the query is a part of the file
               {stem.substr(4) + ".html", true},
               {stem.substr(1) + ".htm#top", true}};  // the fragment is not
  for (const auto& f : files) {
    // The names are over 250 characters long, so only the tail that tells them apart goes into the
    // trace.
    SCOPED_TRACE(f.name.substr(250));
    char buffer[VM_PAGE_NAME_SIZE];
    std::snprintf(buffer, sizeof buffer, "http://other/%s", f.name.c_str());
    EXPECT_EQ(VM_parseUrl(buffer, sizeof buffer) != nullptr, f.fits);
    if (!f.fits) {
      EXPECT_EQ(std::string(buffer), "http://other/" + f.name);
      EXPECT_STREQ(VM_state().serverHost, "kept");
    } else {
      // Without a '/' rfind gives npos, and npos + 1 wraps to 0, the start of the name. Without a
      // '#' find gives npos, which substr takes as "to the end". The count is right because the
      // names that fit start at 0.
      EXPECT_EQ(std::string(VM_state().pageFile), f.name.substr(f.name.rfind('/') + 1, f.name.find('#')));
    }
    // A name relative to the page folder the same way.
    if (f.name.find('#') != std::string::npos) continue;
    std::snprintf(buffer, sizeof buffer, "%s", f.name.c_str());
    // Parsing may have set the folder, so it is cleared to let the file name alone decide the
    // result.
    VM_state().pageFolder[0] = '\0';
    EXPECT_EQ(VM_resolveStartName(buffer, 1) != nullptr, f.fits);
  }
}

// The first call selects a server; the hook then makes the second one fail. Host and path must be
// kept as a pair, since the old host with the new "x/" would address a wrong place.
TEST_F(Url, UnresolvedHostKeepsThePreviousServer) {
  VM_selectServer("plc", "visu/");
  VM_hooks().setServer = [](const char*) { return -10; };
  VM_selectServer("nowhere", "x/");
  EXPECT_STREQ(VM_state().serverHost, "plc");
  EXPECT_STREQ(VM_state().serverPath, "visu/");
  EXPECT_EQ(VM_state().serverSelected, 1);
  EXPECT_STREQ(CO_getValue("IsWebBrowser"), "1");
}

struct DotCase {
  const char* in;
  const char* out;
};

void PrintTo(const DotCase& c, std::ostream* os) { *os << '"' << c.in << '"'; }

class RemoveDotDot : public ::testing::TestWithParam<DotCase> {};

TEST_P(RemoveDotDot, RemovesTheSegmentInFront) {
  std::string text = GetParam().in;
  // The text is shortened in place and the string's own size stays as it was, so the comparison
  // goes through c_str(), which ends at the terminator.
  VM_removeDotDot(text.data());
  EXPECT_STREQ(text.c_str(), GetParam().out);
}

// A ".." with nothing left in front of it is simply dropped: in "a/../../b" the first one removes
// "a", the second has no segment to remove, and "b" remains.
INSTANTIATE_TEST_SUITE_P(Cases, RemoveDotDot,
                         ::testing::Values(DotCase{"a/b/../c", "a/c"}, DotCase{"../x", "x"},
                                           DotCase{"a/../../b", "b"}, DotCase{"a/b/c/../../d", "a/d"},
                                           DotCase{"plain/path", "plain/path"}));

// A plain name gets host and page folder, with the '/' behind "visu" supplied. A name starting
// with ':' replaces the port and leaves out the folder, and one starting with '/' is stored as it
// is.
TEST_F(Url, RelativeNamesBecomeAbsoluteOnTheCurrentServer) {
  std::strcpy(VM_state().serverHost, "plc:8080");
  std::strcpy(VM_state().pageFolder, "visu");
  ASSERT_EQ(VM_absoluteUrl("p.htm"), 0);
  EXPECT_STREQ(VM_state().pageName, "http://plc:8080/visu/p.htm");
  ASSERT_EQ(VM_absoluteUrl(":9000/x\\y.htm"), 0);
  EXPECT_STREQ(VM_state().pageName, "http://plc:9000/x/y.htm");
  ASSERT_EQ(VM_absoluteUrl("/root.htm"), 0);
  EXPECT_STREQ(VM_state().pageName, "/root.htm");
  // A name as long as the whole buffer leaves no room for a terminator. It is refused with -1, and
  // the page name of the call before stays.
  std::string tooLong(VM_PAGE_NAME_SIZE, 'n');
  EXPECT_EQ(VM_absoluteUrl(tooLong.c_str()), -1);
  EXPECT_STREQ(VM_state().pageName, "/root.htm");
}

TEST_F(Url, StartUrlLogsNoSiemensPassword) {
  VM_startUrl("http://plc/awp/Page.htm?login=op&password=TopSecret7");
  EXPECT_EQ(VM_state().changeKind, VM_CHANGE_URL);
  std::string log = env_.log();
  // This check comes first because an empty log would also contain no password: the line must be
  // there, with the parameter's name but without its value.
  EXPECT_NE(log.find("Start: http://plc/awp/Page.htm?login=op&password="), std::string::npos) << log;
  EXPECT_EQ(log.find("TopSecret7"), std::string::npos) << log;
}

}  // namespace
