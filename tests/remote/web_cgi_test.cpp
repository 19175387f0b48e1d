// The CGI commands over a memory connection: each command in its ".exe" and
// ".cgi" forms, GET and POST, what they store, and the requests they refuse.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <thread>

#include "cgi_fixture.h"

namespace {

using webtest::CgiTest;
using webtest::Reply;

TEST_F(CgiTest, ServerInformationNamesTheServices) {
  // One target ends in ".exe", the other in upper-case ".CGI" with a lower-case name, so a match
  // that minded case or took one ending alone would fail here.
  for (const char* target : {"/cgi-bin/GetSrvInfo.exe", "/cgi-bin/getsrvinfo.CGI"}) {
    Reply r = get(target);
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK") << target;
    EXPECT_EQ(r.header("Content-Type"), "text/plain");
    EXPECT_EQ(r.header("Pragma"), "no-cache");
    // regex_match has to cover the whole body, so a further line or a lost final CRLF fails too.
    // The date changes from run to run and is checked for its shape alone.
    EXPECT_TRUE(std::regex_match(r.body, std::regex("Server: Lumaview/2\\.22, \\(Windows\\)\r\n"
                                                    "Date: [A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT\r\n"
                                                    "CGI=1, V\\.2\\.00\r\nILR=1, V\\.1\\.0\r\n"
                                                    "ILR2=1, V\\.2\\.02, charset=utf-8\r\nEND\r\n")))
        << r.body;
  }
}

TEST_F(CgiTest, ReadValAnswersTheTouchLockAndNothingElse) {
  // The refused variables are given values first: an empty answer below then comes from a refusal
  // and not from a variable that was never set.
  CO_setValue("Line.Speed", "42");
  CO_setValue("LV_AUTH.pass", "secret");
  ASSERT_EQ(LVLIB_writeVariable("Param_1", "slot", &webtest::kLocalConnection), 1);
  struct Case {
    const char* target;
    const char* body;
  };
  // A refused name answers 200 with an empty body, just as a name nobody has set, so the reply
  // does not give away that the variable exists. "LV%5FDisableTouch" decodes to the lock's own
  // name, and "%25%25LV_AUTH.pass" to "%%LV_AUTH.pass", the way a form page writes a placeholder.
  const Case cases[] = {
      {"/cgi-bin/readVal.exe?LV_DisableTouch", "0"},
      {"/cgi-bin/READVAL.cgi?LV%5FDisableTouch", "0"},
      {"/cgi-bin/readVal.exe?Line.Speed", ""},
      {"/cgi-bin/readVal.exe?LV_AUTH.pass", ""},
      {"/cgi-bin/readVal.exe?%25%25LV_AUTH.pass", ""},
      {"/cgi-bin/readVal.cgi?Param_1", ""},
      {"/cgi-bin/readVal.exe?Unknown", ""},
  };
  for (const Case& c : cases) {
    Reply r = get(c.target);
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK") << c.target;
    EXPECT_EQ(r.body, c.body) << c.target;
    // The length is sent for an empty body as well: "0" for the refused names, "1" for the lock's
    // single digit.
    EXPECT_EQ(r.header("Content-Length"), std::to_string(std::strlen(c.body))) << c.target;
  }
  // Written through the local connection because the lock is not taken from other hosts; the
  // second read shows that the answer follows the variable and is no fixed "0".
  LVLIB_writeVariable("LV_DisableTouch", "1", &webtest::kLocalConnection);
  EXPECT_EQ(get("/cgi-bin/readVal.exe?LV_DisableTouch").body, "1");
}

// Secrets stay on the panel whichever way a client asks for them.
TEST_F(CgiTest, NoPathServesAPasswordVariable) {
  CO_setValue("LV_AUTH.pass", "secret");
  CO_setValue("vnc_password", "secret");
  // The page asks in two ways: by placeholder, and by an input field of the variable's name, which
  // a form would fill with the current value.
  file("pw.htm", "%%LV_AUTH.pass% <input type=text name=vnc_password> %%vnc_password%");
  struct Case {
    const char* name;
    Reply reply;
  };
  // The requests run while this array is being built, in the order written and after both
  // variables are set; the loop below merely looks at the replies.
  const Case cases[] = {
      {"readVal", get("/cgi-bin/readVal.exe?vnc_password")},
      {"a form page", get("/cgi-bin/pw.htm")},
      {"an ILR read", post("/cgi-bin/ILRReadValues.exe",
                           "<body><i><n>vnc_password</n></i><i><n>LV_AUTH.pass</n></i></body>")},
      {"ReadContainer of vnc_password",
       post("/cgi-bin/LVLibService.cgi",
            "<body><n>Param_0</n><v>ReadContainer</v><n>Param_2</n><v>vnc_password</v><n>Param_5</n><v>r</v></body>")},
      {"ReadContainer of LV_AUTH.pass",
       post("/cgi-bin/LVLibService.cgi",
            "<body><n>Param_0</n><v>ReadContainer</v><n>Param_2</n><v>LV_AUTH.pass</v><n>Param_5</n><v>r</v></body>")},
  };
  // Status 200 is required along with the absence of the value: a command that failed outright
  // would not contain "secret" either and would prove nothing.
  for (const Case& c : cases) {
    EXPECT_EQ(c.reply.statusLine, "HTTP/1.0 200 OK") << c.name << "\n" << c.reply.body;
    EXPECT_EQ(c.reply.body.find("secret"), std::string::npos) << c.name << "\n" << c.reply.body;
  }
}

TEST_F(CgiTest, WriteValStoresAndEchoes) {
  struct Case {
    const char* name;
    // For a GET this is the target with its query, for a POST just the body, whose target the loop
    // works out.
    std::string request;  // after the method
    bool post;
    const char* echo;
    // -1 stands for a name that is no slot; the check of the stored value is then left out.
    int slot;
    const char* stored;
  };
  // The ".exe" form parts name and value at the first plus and reads later ones as blanks:
  // "Param_3+b+c" stores "b c". The ".cgi" form parts them at "=". An escaped plus stays a plus,
  // so "a%2Bb%20c" becomes "a+b c". An unknown name is still echoed with 200.
  const Case cases[] = {
      {"exe", "/cgi-bin/writeVal.exe?Param_1+5", false, "5", 1, "5"},
      {"cgi", "/cgi-bin/writeVal.cgi?Param_2=six", false, "six", 2, "six"},
      {"plus is a blank", "/cgi-bin/writeVal.exe?Param_3+b+c", false, "b c", 3, "b c"},
      {"escapes", "/cgi-bin/writeVal.exe?Param%5F4+a%2Bb%20c", false, "a+b c", 4, "a+b c"},
      {"POST exe", "Param_5+x+y", true, "x y", 5, "x y"},
      {"POST cgi", "Param_6=z", true, "z", 6, "z"},
      {"unknown name", "/cgi-bin/writeVal.exe?A+b+c", false, "b c", -1, ""},
  };
  for (const Case& c : cases) {
    // The separator in the body picks the command: "Param_6=z" goes to writeVal.cgi, "Param_5+x+y"
    // to writeVal.exe. The wrong pairing would be answered with 500.
    Reply r = c.post ? post(std::string("/cgi-bin/writeVal.") + (c.request.find('=') != std::string::npos ? "cgi" : "exe"),
                            c.request)
                     : get(c.request);
    EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK") << c.name;
    EXPECT_EQ(r.header("Content-Type"), "text/plain") << c.name;
    EXPECT_EQ(r.body, c.echo) << c.name;
    if (c.slot >= 0) {
      EXPECT_EQ(slot(c.slot), c.stored) << c.name;
    }
  }
  // Param_0 starts a new call: every other slot is cleared.
  EXPECT_EQ(get("/cgi-bin/writeVal.exe?Param_0+LoadURL").body, "LoadURL");
  EXPECT_EQ(slot(0), "LoadURL");
  // Slots 1 to 6 still hold the values of the cases above, which is what makes the clearing
  // visible; slots 7 to 9 were not written in this test.
  for (int i = 1; i < 10; ++i) EXPECT_EQ(slot(i), "") << i;
}

// A written password shows in no log line: not in the request line, the path, the
// trace, a refusal nor the request the debug level 4 writes out, in any spelling,
// through writeVal or the ILR exchange.
TEST_F(CgiTest, AWrittenPasswordIsMaskedInEveryLogLine) {
  // Raised before the first request: at a lower level the requests would not be written out whole,
  // and the search for the password would pass without having tested the masking.
  cfg.debug_level = 4;
  get("/cgi-bin/writeVal.exe?Pin_pass+hunter2");
  get("/cgi-bin/writeVal.cgi?Pin_pass=hunter2");
  get("/cgi-bin/WriteVal.EXE?Pin%5Fpass+hunter2+more");
  get("/cgi-bin/writeVal.exe?LV_STATION.url%5B0%5D.pwd+hunter2");
  // With no credential file a LAN client's write is refused with 403, and that log line quotes the
  // target, so the password could appear there as well.
  getFrom("/cgi-bin/writeVal.exe?LV_AUTH.user+hunter2", webtest::kLanPeer);
  // Here the password travels in the body, which the masking of the request line does not reach.
  post("/cgi-bin/writeVal.exe", "Pin_pass+hunter2");
  post("/cgi-bin/writeVal.cgi", "Pin_pass=hunter2");
  // ILR writes, the request written out whole.
  post("/cgi-bin/ILRWriteValues.exe", "<body><item_list><i><n>Pin_pass</n><v>hunter2</v></i></item_list></body>");
  // The delay element stands between name and value, so masking must not count on the value
  // following its name directly.
  post("/cgi-bin/ILRWriteValues.cgi", "<body><i><n>Op.pwd</n><delay>5</delay><v>hunter2</v></i></body>");
  get("/cgi-bin/writeVal.exe?Param_1+shown");
  // The log is read once, after all requests, so a single search covers each spelling above.
  const std::string text = logText();
  EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
  // These checks guard the one before: an empty log would also lack the password. The lines have
  // to be there, with the name kept and just the value masked.
  EXPECT_NE(text.find(" writeVal:Pin_pass = \"***\""), std::string::npos) << text;
  EXPECT_NE(text.find("writeVal.exe?Pin_pass+***"), std::string::npos) << text;
  EXPECT_NE(text.find(" writeVal:Param_1 = \"shown\""), std::string::npos) << "other values stay in the trace";
}

TEST_F(CgiTest, TheTouchLockIsTakenFromThisMachineOnly) {
  // The credential file lets the LAN client log in. Without it the write would end in 403 before
  // the rule for the lock came into play.
  credentials(userLine("op", "Panel", "pw"));
  EXPECT_EQ(get("/cgi-bin/writeVal.exe?LV_DisableTouch+1").body, "1");
  EXPECT_STREQ(CO_getValue("LV_DisableTouch"), "1");
  // A logged-in LAN client is echoed too, but the lock stays.
  Reply challenge = getFrom("/cgi-bin/writeVal.exe?LV_DisableTouch+0", webtest::kLanPeer);
  // The first request carried no login; its 401 reply supplies the nonce that the login below is
  // computed with.
  std::string nonce = webtest::challengeParam(challenge.header("WWW-Authenticate"), "nonce");
  std::string uri = "/cgi-bin/writeVal.exe?LV_DisableTouch+0";
  // The digest covers the method and the URI, so `uri` must be the very text that is requested.
  // The 1 is the use count of the nonce, here its first use.
  Reply r = getFrom(uri, webtest::kLanPeer,
                    "Authorization: " + webtest::digestAuthorization("op", "pw", "Panel", nonce, "GET", uri, 1) + "\r\n");
  EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
  // The echo repeats the value sent, not the one stored: the client reads "0" while the variable
  // stays "1".
  EXPECT_EQ(r.body, "0");
  EXPECT_STREQ(CO_getValue("LV_DisableTouch"), "1");
}

TEST_F(CgiTest, MalformedCommandsAnswer500AndClose) {
  const std::string name256(256, 'n');
  // Each entry runs on to the end of the request line, so the version can be wrong too. The rows
  // are: no value, "=" for the ".exe" form, "+" for the ".cgi" form, a name of 256 characters,
  // versions that are not accepted, and a word after the version.
  for (const std::string& target :
       {std::string("/cgi-bin/writeVal.exe?Param_1 HTTP/1.1"), std::string("/cgi-bin/writeVal.exe?Param_1=5 HTTP/1.1"),
        std::string("/cgi-bin/writeVal.cgi?Param_1+5 HTTP/1.1"), "/cgi-bin/readVal.exe?" + name256 + " HTTP/1.1",
        std::string("/cgi-bin/readVal.exe?A HTTP/2"), std::string("/cgi-bin/GetSrvInfo.exe FTP/1.0"),
        std::string("/cgi-bin/ReadFile.exe?L.dat HTTP/1.1 x")}) {
    webtest::Exchange e = exchange({"GET " + target + "\r\nHost: x\r\n\r\n"});
    std::vector<Reply> replies = webtest::parseReplies(e.reply);
    // Exactly one reply: after the refusal the connection must not go on to answer anything else.
    ASSERT_EQ(replies.size(), 1u) << target;
    if (target.find("ReadFile") != std::string::npos) continue;  // no list: 500 as well
    EXPECT_EQ(replies[0].statusLine, "HTTP/1.0 500 General Error") << target;
    EXPECT_EQ(replies[0].header("Connection"), "close") << target;
    EXPECT_EQ(e.result, web_error::BadRequest) << target;
  }
  // The two rows with the wrong separator named Param_1 with the value 5, and neither may have
  // stored it.
  EXPECT_EQ(slot(1), "");
}

TEST_F(CgiTest, OrderedValuesAreReadBackWithoutAFile) {
  for (const char* form : {"exe", "cgi"}) {
    SCOPED_TRACE(form);
    // The first word names the list, so "L" makes L.req. The next two, x and y, do not get into
    // it; the remaining words are the variables, stored with a blank after each.
    Reply order = get(std::string("/cgi-bin/OrderValues.") + form + "?L+x+y+LV_DisableTouch+B");
    EXPECT_EQ(order.body, "Done.");
    EXPECT_EQ(ramFile("L.req"), "LV_DisableTouch B ");
    // Two rounds show that reading a list does not use it up.
    for (int round = 0; round < 2; ++round) {
      Reply r = get(std::string("/cgi-bin/ReadFile.") + form + "?L.dat");
      EXPECT_EQ(r.statusLine, "HTTP/1.0 200 OK");
      EXPECT_EQ(r.body, "LV_DisableTouch=0\nB=\n");
      // "LV_DisableTouch=0\n" is 18 bytes and "B=\n" is 3. B has no value but keeps its line.
      EXPECT_EQ(r.header("Content-Length"), "21");
      EXPECT_EQ(r.header("Pragma"), "no-cache");
      EXPECT_EQ(RD_exists("L.dat"), 0) << "no RAM file is made for the answer";
    }
    EXPECT_EQ(ramFile("L.req"), "LV_DisableTouch B ") << "the list stays for the next read";
  }
  // The names are written as listed and read decoded; a name of the file's type
  // decides the Content-Type as a file of that name would.
  get("/cgi-bin/OrderValues.exe?M+1+2+LV%5FDisableTouch");
  // The list is still M.req: the ending in the request does not choose another list, it merely
  // sets the type of the answer.
  Reply typed = get("/cgi-bin/ReadFile.exe?M.txt");
  // The answer repeats the name in its escaped spelling, while the 0 shows that the value was
  // looked up under the decoded name.
  EXPECT_EQ(typed.body, "LV%5FDisableTouch=0\n");
  EXPECT_EQ(typed.header("Content-Type"), "text/plain");
  EXPECT_EQ(get("/cgi-bin/ReadFile.exe?Missing.dat").statusLine, "HTTP/1.0 500 General Error");
  // A client may upload a list too.
  ASSERT_EQ(post("/U.req", "B LV_DisableTouch ").body, "Done.");
  // The answer keeps the order of the list, B first, here the reverse of the list ordered above.
  EXPECT_EQ(get("/cgi-bin/ReadFile.exe?U.dat").body, "B=\nLV_DisableTouch=0\n");
}

// A client that names its lists per session orders a new one each time: the lists
// are kept within a bound of their own, the least recently used going, so reads
// that need a spool and uploads of other clients keep their room.
TEST_F(CgiTest, OrderedListsHaveABoundOfTheirOwnAndReadsKeepTheirRoom) {
  ASSERT_EQ(get("/cgi-bin/OrderValues.exe?Kept+1+2+LV_DisableTouch").body, "Done.");
  // 300 lists are far beyond the bound of 64. Kept and S0 to S63 make 65, so ordering S63 is the
  // first time one has to go, and that is S0, since Kept was read at i = 48.
  for (int i = 0; i < 300; ++i) {
    const std::string list = "S" + std::to_string(i);
    ASSERT_EQ(get("/cgi-bin/OrderValues.exe?" + list + "+1+2+LV_DisableTouch").body, "Done.") << list;
    // One list in use all along.
    if (i % 16 == 0) {
      // Reading counts as use. At most 16 new lists come between two reads, well under the bound
      // of 64, so Kept does not become the least recently used one.
      ASSERT_EQ(get("/cgi-bin/ReadFile.exe?Kept.dat").body, "LV_DisableTouch=0\n") << i;
    }
  }
  // This read needs a spool and the upload after it needs room of its own; both would fail if the
  // 300 lists had eaten into either.
  const Reply read = post("/cgi-bin/ILRReadValues.exe", "<body><i><n>LV_DisableTouch</n></i></body>");
  EXPECT_EQ(read.statusLine, "HTTP/1.0 200 OK") << read.body;
  EXPECT_EQ(read.body, "<body><i><n>LV_DisableTouch</n><v>0</v></i></body>");
  EXPECT_EQ(post("/up.txt", "uploaded").body, "Done.");
  EXPECT_EQ(uploadFile("up.txt"), "uploaded");
  EXPECT_EQ(get("/cgi-bin/ReadFile.exe?Kept.dat").body, "LV_DisableTouch=0\n") << "a list in use stays";
  EXPECT_EQ(get("/cgi-bin/ReadFile.exe?S299.dat").body, "LV_DisableTouch=0\n") << "the newest list stays";
  // A removed list answers as one that was never ordered. The RAM disk is asked as well, to show
  // that the file itself is gone.
  EXPECT_EQ(get("/cgi-bin/ReadFile.exe?S0.dat").statusLine, "HTTP/1.0 500 General Error") << "the oldest went";
  EXPECT_EQ(RD_exists("S0.req"), 0);
  const std::string log = logText();
  // The message names the first list removed, so S0.req here also confirms the order in which they
  // go.
  EXPECT_NE(log.find("WEB: more than 64 ordered lists; the least recently used ones are removed, first S0.req"),
            std::string::npos)
      << log;
}

// Uploads that fill the clients' share leave a reply's spool its room.
TEST_F(CgiTest, UploadsLeaveAReadItsSpool) {
  // Counts the uploads accepted; refusals are expected once the clients' share is full, so a
  // failed post does not end the loop.
  int stored = 0;
  for (int i = 0; i < 400; ++i)
    if (post("/u" + std::to_string(i) + ".txt", "x").body == "Done.") ++stored;
  // The exact bound is left open. More than 200 shows that uploads work at all, fewer than 400
  // that the share was full before the read below, without which that read would prove nothing.
  ASSERT_GT(stored, 200);
  ASSERT_LT(stored, 400) << "the uploads reach the clients' bound";
  const Reply read = post("/cgi-bin/ILRReadValues.exe", "<body><i><n>LV_DisableTouch</n></i></body>");
  EXPECT_EQ(read.statusLine, "HTTP/1.0 200 OK") << read.body;
  EXPECT_EQ(read.body, "<body><i><n>LV_DisableTouch</n><v>0</v></i></body>");
}

// The program's request files (the last ILR write holds its values, passwords too)
// are no client's to replace, read or delete, by any spelling and from any host.
TEST_F(CgiTest, NoClientReplacesReadsOrDeletesTheProgramsRequestFiles) {
  // The files are put on the RAM disk directly, as the program would do it, because no client
  // request may create them.
  const std::string spool = "<body><i><n>Pin_pass</n><v>hunter2</v></i></body>";
  for (const char* file : {"_ILRR_.req", "_ILRW_.req", "_S7R_.req"}) putRamFile(file, spool);
  struct Case {
    const char* name;
    Reply reply;
  };
  // The spellings vary case, a leading "./" and escapes: "%5FILRR%5F.dat" decodes to "_ILRR_.dat".
  // ReadFile looks for the ".req" of the name it is given, whatever the ending, so ".dat", ".x"
  // and no ending all aim at the same file. Reads need no login, so the LAN rows are refused for
  // the name and not for the caller.
  const Case cases[] = {
      {"OrderValues", get("/cgi-bin/OrderValues.exe?_ILRR_+1+2+A")},
      {"OrderValues in another case", get("/cgi-bin/OrderValues.cgi?_ilrw_+1+2+A")},
      {"OrderValues below a dot", get("/cgi-bin/OrderValues.exe?./_S7R_+1+2+A")},
      {"ReadFile", getFrom("/cgi-bin/ReadFile.exe?_ILRW_.dat", webtest::kLanPeer)},
      {"ReadFile in lower case", getFrom("/cgi-bin/ReadFile.cgi?_ilrw_", webtest::kLanPeer)},
      {"ReadFile of the list itself", getFrom("/cgi-bin/ReadFile.exe?_ILRW_.req", webtest::kLanPeer)},
      {"ReadFile escaped", getFrom("/cgi-bin/ReadFile.exe?%5FILRR%5F.dat", webtest::kLanPeer)},
      {"ReadFile from this machine", get("/cgi-bin/ReadFile.exe?_S7R_.x")},
      {"DeleteFile", get("/cgi-bin/DeleteFile.exe?_ILRW_.req")},
      {"DeleteFile in another case", get("/cgi-bin/DeleteFile.cgi?_ilrr_.REQ")},
      {"DeleteFile below a dot", get("/cgi-bin/DeleteFile.exe?./_S7R_.req")},
      {"DeleteFile escaped", get("/cgi-bin/DeleteFile.exe?%5FILRW%5F.req")},
      {"GET", get("/_ILRW_.req")},
  };
  // The commands may refuse with different statuses, so anything but 200 will do; what counts is
  // that no reply carries the value.
  for (const Case& c : cases) {
    EXPECT_NE(c.reply.statusLine, "HTTP/1.0 200 OK") << c.name << "\n" << c.reply.body;
    EXPECT_EQ(c.reply.body.find("hunter2"), std::string::npos) << c.name;
  }
  // Checked after all requests: the same content means that no row replaced, emptied or deleted a
  // file.
  for (const char* file : {"_ILRR_.req", "_ILRW_.req", "_S7R_.req"}) EXPECT_EQ(ramFile(file), spool) << file;
}

TEST_F(CgiTest, DeleteFileTakesOnlyClosedFiles) {
  putRamFile("old.txt", "x");
  EXPECT_EQ(get("/cgi-bin/DeleteFile.exe?old.txt").body, "Done.");
  EXPECT_EQ(RD_exists("old.txt"), 0);
  // A second delete finds nothing and reports an error, so "Done." means that a file really went.
  EXPECT_EQ(get("/cgi-bin/DeleteFile.cgi?old.txt").statusLine, "HTTP/1.0 500 General Error");
  // The file stays open across the request, which must then be refused and leave it in place.
  int reading = RD_open("open.txt", "w");
  // Handles from RD_open start at this base; a lower number could not be turned into the index
  // that RD_closeHandle takes below.
  ASSERT_GE(reading, RD_FILE_HANDLE_BASE);
  EXPECT_EQ(get("/cgi-bin/DeleteFile.exe?open.txt").statusLine, "HTTP/1.0 500 General Error");
  RD_closeHandle(reading - RD_FILE_HANDLE_BASE);
  EXPECT_EQ(RD_exists("open.txt"), 1);
  // A client's upload goes as well.
  ASSERT_EQ(post("/up.txt", "u").body, "Done.");
  EXPECT_EQ(get("/cgi-bin/DeleteFile.exe?up.txt").body, "Done.");
  // uploadFile gives "(none)" for a name without an upload, which tells it apart from an empty
  // one.
  EXPECT_EQ(uploadFile("up.txt"), "(none)");
}

// An upload is kept apart from the program's RAM-disk files: the program's openers
// never see it, and it never takes a name the program, the served folder or a page
// loader has.
TEST_F(CgiTest, UploadsGoToTheRamDiskUnlessRefused) {
  // These two names are taken beforehand, one on the RAM disk and one in the served folder, for
  // the rows that try to upload over them.
  putRamFile("cached.png", "the server's");
  file("served.txt", "the folder's");
  struct Case {
    const char* name;
    std::string target;
    std::string extra;
    const char* status;
    const char* stored;  // the upload afterwards, "" none
  };
  // Names are judged after one decoding: "/a%2fstart.HTM" counts as "a/start.HTM" and is refused
  // as a page, while "/a%252fb.txt" becomes "a%2fb.txt" and is stored under that name, not as
  // b.txt in a folder a. Endings are compared without regard to case.
  const Case cases[] = {
      {"a text file", "/data.txt", "", "HTTP/1.0 200 OK", "data.txt"},
      {"in a folder", "/sub/data.csv", "", "HTTP/1.0 200 OK", "sub/data.csv"},
      {"a page", "/Evil.teq", "", "HTTP/1.0 404 Not Found", ""},
      {"a page in any case and folder", "/sub/EVIL.Teq", "", "HTTP/1.0 404 Not Found", ""},
      {"a start page", "/Start.html", "", "HTTP/1.0 404 Not Found", ""},
      {"an escaped folder, a short ending", "/a%2fstart.HTM", "", "HTTP/1.0 404 Not Found", ""},
      {"a project archive", "/Demo.zip", "", "HTTP/1.0 404 Not Found", ""},
      {"a CoDeSys page", "/visu.XML", "", "HTTP/1.0 404 Not Found", ""},
      {"a curve file", "/sub/xy.crv", "", "HTTP/1.0 404 Not Found", ""},
      {"a picture", "/pictures/logo.Gif", "", "HTTP/1.0 404 Not Found", ""},
      {"a picture the system decodes", "/logo.ico", "", "HTTP/1.0 404 Not Found", ""},
      {"a style sheet", "/CV_Styles.css", "", "HTTP/1.0 404 Not Found", ""},
      {"a file the program holds", "/CACHED.png", "", "HTTP/1.0 404 Not Found", ""},
      {"a file of the served folder", "/./served.txt", "", "HTTP/1.0 404 Not Found", ""},
      {"an executable", "/upload.exe", "", "HTTP/1.0 404 Not Found", ""},
      {"a script in any case", "/run.SH", "", "HTTP/1.0 404 Not Found", ""},
      {"a request file of the program", "/_S7R_.REQ", "", "HTTP/1.0 404 Not Found", ""},
      {"a spool file", "/ILR-7.tmp", "", "HTTP/1.0 404 Not Found", ""},
      {"a step out", "/a/../../x.txt", "", "HTTP/1.0 404 Not Found", ""},
      {"a multipart form", "/up.txt", "Content-Type: multipart/form-data; boundary=x\r\n", "HTTP/1.0 501 Not Implemented",
       ""},
      {"decoded once", "/a%252fb.txt", "", "HTTP/1.0 200 OK", "a%2fb.txt"},
      {"a name no served file holds", "/Evil%2a", "", "HTTP/1.0 404 Not Found", ""},
      {"a query mark in the name", "/Evil%3Fx.txt", "", "HTTP/1.0 404 Not Found", ""},
      {"a bar in the name", "/a%7cb.txt", "", "HTTP/1.0 404 Not Found", ""},
      {"a line end in the name", "/x%0d%0a.txt", "", "HTTP/1.0 404 Not Found", ""},
      {"a trailing dot", "/Evil.", "", "HTTP/1.0 404 Not Found", ""},
      {"a trailing blank", "/Evil%20", "", "HTTP/1.0 404 Not Found", ""},
      {"a form target", "/cgi-bin/other.txt", "", "HTTP/1.0 501 Not Implemented", ""},
  };
  for (const Case& c : cases) {
    Reply r = post(c.target, "payload", WEB_LOOPBACK, c.extra);
    EXPECT_EQ(r.statusLine, c.status) << c.name;
    // Refused rows have an empty name here and are checked by status; the list after the loop
    // looks for what they might have left behind.
    if (c.stored[0] != '\0') {  // stored
      EXPECT_EQ(r.body, "Done.") << c.name;
      EXPECT_EQ(uploadFile(c.stored), "payload") << c.name;
      EXPECT_EQ(RD_exists(c.stored), 0) << c.name << ": the program sees no upload";
      // Read back through the same target it was sent to, so storing and reading must decode the
      // name alike.
      EXPECT_EQ(get(c.target).body, "payload") << c.name << ": clients read it";
    }
  }
  // The names are given decoded, as they would have been stored: "/Evil%2a" would have left
  // "Evil*", and the step out of the folder "x.txt".
  for (const char* refused : {"upload.exe", "x.txt", "Evil.teq", "Start.html", "served.txt", "Evil*", "Evil?x.txt", "Evil."})
    EXPECT_EQ(uploadFile(refused), "(none)") << refused;
  // Served under its own name only, never for a page name's spelling.
  ASSERT_EQ(post("/Evil", "payload").body, "Done.");
  // A name without an ending is accepted and served under exactly that name.
  EXPECT_EQ(get("/Evil").body, "payload");
  // Each of these has "*", "?" or "/" right after "Evil". A lookup that cut the name at that
  // character would find the upload and hand it out, for most of them in the place of a page.
  for (const char* other : {"/Evil*.teq", "/Evil?x.teq", "/cgi-bin/Evil?x.teq", "/cgi-bin/Evil%2a.teq", "/Evil%2f"})
    EXPECT_EQ(get(other).statusLine, "HTTP/1.0 404 Not Found") << other;
  EXPECT_EQ(ramFile("cached.png"), "the server's");
  EXPECT_EQ(uploadFile("cached.png"), "(none)");
  // The multipart row is turned down with 501 and leaves this line, with the name of the file in
  // brackets.
  EXPECT_TRUE(logText().find("File upload service [up.txt] is not enabled!") != std::string::npos) << logText();
}

TEST_F(CgiTest, TheBodyIsAwaitedAfterContinueAndTakenInPieces) {
  // The strings arrive one after the other: the head, then two halves of five bytes that together
  // make the announced length of 10. Answering after the first half would store "01234".
  webtest::Exchange e =
      exchange({"POST /data.txt HTTP/1.1\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n", "01234", "56789"});
  std::vector<Reply> replies = webtest::parseReplies(e.reply);
  // The interim 100 counts as a reply of its own, so the real answer is the second.
  ASSERT_EQ(replies.size(), 2u) << e.reply;
  // Finding the text at position 0 means that the reply starts with it: the interim answer comes
  // first, with a Server line and nothing more before the blank line.
  EXPECT_EQ(e.reply.rfind("HTTP/1.0 100 Continue\r\nServer: Lumaview/2.22, (Windows)\r\n\r\n", 0), 0u) << e.reply;
  EXPECT_EQ(replies[1].body, "Done.");
  EXPECT_EQ(uploadFile("data.txt"), "0123456789");
}

TEST_F(CgiTest, PostLimitsAreCheckedBeforeTheBody) {
  struct Case {
    const char* name;
    std::string head;
    const char* status;
  };
  // The sizes lie just past their limits: "/" and 259 letters make a URI of 260, 4000 is one over
  // 3999, and 65537 is 64 x 1024 + 1. Apart from the two transfer-coding rows no body is sent, so
  // a server that waited for one before checking would not give the expected answer.
  const Case cases[] = {
      {"a URI of 260 characters", "POST /" + std::string(259, 'u') + " HTTP/1.1\r\nContent-Length: 1\r\n\r\n",
       "HTTP/1.0 500 General Error"},
      {"an upload without a length", "POST /a.txt HTTP/1.1\r\n\r\n", "HTTP/1.0 500 General Error"},
      {"an upload beyond the free room", "POST /a.txt HTTP/1.1\r\nContent-Length: 2000000000\r\n\r\n",
       "HTTP/1.0 500 General Error"},
      {"a form beyond 3999", "POST /cgi-bin/f.htm HTTP/1.1\r\nContent-Length: 4000\r\n\r\n", "HTTP/1.0 500 General Error"},
      {"an ILR body beyond 64 KB", "POST /cgi-bin/ILRReadValues.exe HTTP/1.1\r\nContent-Length: 65537\r\n\r\n",
       "HTTP/1.0 500 General Error"},
      {"an absolute URI", "POST http://x/a.txt HTTP/1.1\r\nContent-Length: 1\r\n\r\n", "HTTP/1.0 501 Not Implemented"},
      {"an upload with a length and a transfer coding",
       "POST /a.txt HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.0 500 General Error"},
      {"a library call with a length and a transfer coding",
       "POST /cgi-bin/LVLibService.cgi HTTP/1.1\r\nTransfer-Encoding: chunked\r\nContent-Length: 13\r\n\r\n"
       "<body></body>",
       "HTTP/1.0 500 General Error"},
  };
  for (const Case& c : cases) {
    webtest::Exchange e = exchange({c.head});
    std::vector<Reply> replies = webtest::parseReplies(e.reply);
    // In the transfer-coding rows bytes follow the head. A second reply would mean that they had
    // been taken for another request.
    ASSERT_EQ(replies.size(), 1u) << c.name << "\n" << e.reply;
    EXPECT_EQ(replies[0].statusLine, c.status) << c.name;
    // The body was not read, so the connection has to close; kept open, what is left of the body
    // would be read as the next request.
    EXPECT_EQ(replies[0].header("Connection"), "close") << c.name;
  }
  EXPECT_EQ(uploadFile("a.txt"), "(none)");
}

// ---------------------------------------------------------------- who may write

struct ChangingRequest {
  // Shown in the failure messages to tell which of the changes went wrong.
  const char* name;
  // The head contains a line "AUTH", which withAuth() turns into a login or takes out. The target
  // is already written out in full.
  std::string request;  // whole text; "URI" in it stands for the target below
  // The target exactly as the request line has it, query included, because the digest is computed
  // over it.
  std::string uri;
  // Looks at the stored state, not at the reply, for the effect of the request. It tells something
  // only if resetState() has cleared the effect beforehand.
  std::function<bool(CgiTest&)> carriedOut;
};

// Runs one set of changing requests against different callers, so that each kind of change meets
// the same access rule. A test takes the set from changing() once; then, for each request,
// resetState() clears old effects, withAuth() fills in or removes the login, and carriedOut tells
// whether the change happened. A new command that changes something belongs in changing(), and its
// effect has to be undone in resetState().
class CgiAccess : public CgiTest {
 protected:
  // Besides building the set this creates what it works on, the file to delete and the form page,
  // so it must be called before the first request is sent.
  std::vector<ChangingRequest> changing() {
    putRamFile("keep.txt", "k");
    file("form.htm", "<input type=text name=Param_1>");
    // The length is taken from the body itself, and the AUTH line stands last in the head,
    // directly before the blank line.
    auto postOf = [](const std::string& uri, const std::string& body) {
      return "POST " + uri + " HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\nAUTH\r\n\r\n" + body;
    };
    auto getOf = [](const std::string& uri) { return "GET " + uri + " HTTP/1.1\r\nAUTH\r\n\r\n"; };
    // The same body goes to the write and to the read command: a write hidden in a read must need
    // the same right as an open one.
    const std::string ilrWrite = "<body><n>Param_1</n><v>w</v></body>";
    // The call leaves its name in slot 0, which is how carriedOut recognises that it ran.
    const std::string lib = "<body><n>Param_0</n><v>add</v><n>Param_2</n><v>1</v><n>Param_4</n><v>s</v></body>";
    return {
        {"writeVal", getOf("/cgi-bin/writeVal.exe?Param_1+w"), "/cgi-bin/writeVal.exe?Param_1+w",
         [](CgiTest& t) { return t.slot(1) == "w"; }},
        {"POST writeVal", postOf("/cgi-bin/writeVal.cgi", "Param_1=w"), "/cgi-bin/writeVal.cgi",
         [](CgiTest& t) { return t.slot(1) == "w"; }},
        {"OrderValues", getOf("/cgi-bin/OrderValues.exe?Z+1+2+A"), "/cgi-bin/OrderValues.exe?Z+1+2+A",
         [](CgiTest&) { return RD_exists("Z.req") != 0; }},
        {"DeleteFile", getOf("/cgi-bin/DeleteFile.exe?keep.txt"), "/cgi-bin/DeleteFile.exe?keep.txt",
         [](CgiTest&) { return RD_exists("keep.txt") == 0; }},
        {"upload", postOf("/new.txt", "n"), "/new.txt", [](CgiTest&) { return uploadFile("new.txt") == "n"; }},
        {"form data in the query", getOf("/cgi-bin/form.htm?Param_1=w"), "/cgi-bin/form.htm?Param_1=w",
         [](CgiTest& t) { return t.slot(1) == "w"; }},
        {"form data posted", postOf("/cgi-bin/form.htm", "Param_1=w"), "/cgi-bin/form.htm",
         [](CgiTest& t) { return t.slot(1) == "w"; }},
        {"ILR write", postOf("/cgi-bin/ILRWriteValues.exe", ilrWrite), "/cgi-bin/ILRWriteValues.exe",
         [](CgiTest& t) { return t.slot(1) == "w"; }},
        {"a write inside an ILR read", postOf("/cgi-bin/ILRReadValues.cgi", ilrWrite), "/cgi-bin/ILRReadValues.cgi",
         [](CgiTest& t) { return t.slot(1) == "w"; }},
        {"library call", postOf("/cgi-bin/LVLibService.cgi", lib), "/cgi-bin/LVLibService.cgi",
         [](CgiTest& t) { return t.slot(0) == "add"; }},
    };
  }
  // Works on a copy, so one entry can be sent several times with different logins.
  static std::string withAuth(std::string request, const std::string& authorization) {
    size_t at = request.find("AUTH\r\n");
    // The 6 characters are "AUTH" and its line end. Taking the line end too matters when there is
    // no login: "AUTH\r\n\r\n" shrinks to "\r\n", the blank line that ends the head, with no stray
    // line left behind.
    request.replace(at, 6, authorization.empty() ? "" : "Authorization: " + authorization + "\r\n");
    return request;
  }
  static const char* methodOf(const std::string& request) { return request.rfind("POST", 0) == 0 ? "POST" : "GET"; }
  // Undoes each effect that carriedOut looks for: the slots are emptied, the ordered list and the
  // upload removed, and keep.txt put back if it was deleted. Otherwise the success of one request
  // would pass for that of the next, as several of them write "w" to slot 1.
  void resetState() {
    LVLIB_reset();
    RD_deleteFile("Z.req");
    RD_deleteUpload("new.txt");
    if (RD_exists("keep.txt") == 0) putRamFile("keep.txt", "k");
  }
};

TEST_F(CgiAccess, WithoutACredentialFileOnlyThisMachineChanges) {
  for (const ChangingRequest& r : changing()) {
    resetState();
    Reply refused = request(withAuth(r.request, ""), webtest::kLanPeer);
    // 403 and not 401: with no credential file there is nobody to log in as, so no challenge is
    // sent.
    EXPECT_EQ(refused.statusLine, "HTTP/1.0 403 Forbidden") << r.name;
    EXPECT_FALSE(r.carriedOut(*this)) << r.name;
    // Cleared again, so that the effect found below can come from the local request alone.
    resetState();
    Reply local = request(withAuth(r.request, ""), WEB_LOOPBACK);
    EXPECT_EQ(local.statusLine, "HTTP/1.0 200 OK") << r.name;
    EXPECT_TRUE(r.carriedOut(*this)) << r.name;
  }
  EXPECT_NE(logText().find("WEB: 192.168.1.5 may not change anything (403): /cgi-bin/writeVal.exe?Param_1+w"),
            std::string::npos)
      << logText();
}

TEST_F(CgiAccess, WithACredentialFileALoggedInClientChanges) {
  // The same user stands in the file under two realms; the server's challenge names the first,
  // "Panel".
  credentials(userLine("op", "Panel", "secret") + userLine("op", "Other", "x"));
  for (const ChangingRequest& r : changing()) {
    resetState();
    Reply challenge = request(withAuth(r.request, ""), webtest::kLanPeer);
    // An ASSERT, as the nonce for all the logins below is taken from this reply.
    ASSERT_EQ(challenge.statusLine, "HTTP/1.0 401 Authorization Required") << r.name;
    const std::string header = challenge.header("WWW-Authenticate");
    EXPECT_EQ(header.rfind("Digest realm=\"Panel\", qop=\"auth\", algorithm=MD5, nonce=\"", 0), 0u) << header;
    EXPECT_FALSE(r.carriedOut(*this)) << r.name;
    const std::string nonce = webtest::challengeParam(header, "nonce");
    const std::string method = methodOf(r.request);
    // Wrong password, another URI, another method: refused, nothing done.
    for (const std::string& wrong :
         {webtest::digestAuthorization("op", "guess", "Panel", nonce, method, r.uri, 1),
          webtest::digestAuthorization("op", "secret", "Panel", nonce, method, r.uri + "x", 1),
          webtest::digestAuthorization("op", "secret", "Panel", nonce, method == "GET" ? "POST" : "GET", r.uri, 1),
          webtest::digestAuthorization("op", "x", "Other", nonce, method, r.uri, 1)}) {
      // The fourth login is right for the entry in the realm "Other", but that is not the realm of
      // the challenge. All four use count 1 of the one nonce.
      EXPECT_EQ(request(withAuth(r.request, wrong), webtest::kLanPeer).statusLine, "HTTP/1.0 401 Authorization Required")
          << r.name << ": " << wrong;
      EXPECT_FALSE(r.carriedOut(*this)) << r.name;
    }
    // Count 1 once more, and it is accepted: failed logins must not use up a count, or a mistyped
    // password would spoil the nonce for the right one.
    const std::string good = webtest::digestAuthorization("op", "secret", "Panel", nonce, method, r.uri, 1);
    EXPECT_EQ(request(withAuth(r.request, good), webtest::kLanPeer).statusLine, "HTTP/1.0 200 OK") << r.name;
    EXPECT_TRUE(r.carriedOut(*this)) << r.name;
    // The same count again is a replay.
    resetState();
    // The very same header is sent again. The state was cleared just before, so carriedOut would
    // notice if the replay ran.
    EXPECT_EQ(request(withAuth(r.request, good), webtest::kLanPeer).statusLine, "HTTP/1.0 401 Authorization Required")
        << r.name;
    EXPECT_FALSE(r.carriedOut(*this)) << r.name;
  }
}

TEST_F(CgiAccess, ReadsStayOpen) {
  // With a credential file present a LAN client would be challenged for a change, so the 200 below
  // shows that reading asks for no login.
  credentials(userLine("op", "Panel", "secret"));
  putRamFile("L.req", "LV_DisableTouch ");
  file("form.htm", "<p>%%LV_DisableTouch%</p>");
  file("page.html", "page");
  const std::string ilrRead = "<body><i><n>LV_DisableTouch</n></i></body>";
  // A query alone does not make a change: form.htm?submit=Go is answered without a login, while
  // form.htm?Param_1=w in changing() needs one.
  for (const std::string& text :
       {std::string("GET /cgi-bin/GetSrvInfo.exe HTTP/1.1\r\n\r\n"), std::string("GET /cgi-bin/readVal.exe?A HTTP/1.1\r\n\r\n"),
        std::string("GET /cgi-bin/ReadFile.exe?L.dat HTTP/1.1\r\n\r\n"), std::string("GET /cgi-bin/form.htm HTTP/1.1\r\n\r\n"),
        std::string("GET /cgi-bin/form.htm?submit=Go HTTP/1.1\r\n\r\n"), std::string("GET /page.html HTTP/1.1\r\n\r\n"),
        "POST /cgi-bin/ILRReadValues.exe HTTP/1.1\r\nContent-Length: " + std::to_string(ilrRead.size()) + "\r\n\r\n" +
            ilrRead}) {
    std::vector<Reply> replies = webtest::parseReplies(exchange({text}, webtest::kLanPeer).reply);
    ASSERT_FALSE(replies.empty()) << text;
    EXPECT_EQ(replies[0].statusLine, "HTTP/1.0 200 OK") << text;
  }
}

TEST_F(CgiAccess, AStaleNonceIsAskedAgainWithStaleSet) {
  credentials(userLine("op", "Panel", "secret"));
  // The clock is set by hand before the nonce is made, so that its age is counted on the clock
  // that is moved on below, without waiting for the lifetime to pass.
  CLK_useManual(1700000000000, 1000000);
  const std::string uri = "/cgi-bin/writeVal.exe?Param_1+w";
  Reply challenge = getFrom(uri, webtest::kLanPeer);
  const std::string nonce = webtest::challengeParam(challenge.header("WWW-Authenticate"), "nonce");
  // One millisecond past the lifetime. The login that follows is right in all else, so its age is
  // the sole reason for the refusal.
  CLK_advanceMs(WEB_NONCE_LIFETIME_MS + 1);
  Reply stale = getFrom(uri, webtest::kLanPeer,
                        "Authorization: " + webtest::digestAuthorization("op", "secret", "Panel", nonce, "GET", uri, 1) +
                            "\r\n");
  EXPECT_EQ(stale.statusLine, "HTTP/1.0 401 Authorization Required");
  // "stale" tells the client to try again with the new nonce instead of asking its user for the
  // password.
  EXPECT_EQ(webtest::challengeParam(stale.header("WWW-Authenticate"), "stale"), "true");
  EXPECT_EQ(slot(1), "");
  // A nonce the server never made fails however good the rest.
  std::string forged = nonce;
  // Swaps one character for a different one, "a" for "b" and anything else for "a", so the result
  // cannot equal the real nonce by chance.
  forged[30] = forged[30] == 'a' ? 'b' : 'a';
  Reply bad = getFrom(uri, webtest::kLanPeer,
                      "Authorization: " + webtest::digestAuthorization("op", "secret", "Panel", forged, "GET", uri, 1) +
                          "\r\n");
  // No "stale" for a forged nonce: it counts as a failed login, not as one that came too late.
  EXPECT_EQ(webtest::challengeParam(bad.header("WWW-Authenticate"), "stale"), "");
  const std::string fresh = webtest::challengeParam(stale.header("WWW-Authenticate"), "nonce");
  // The first use of the fresh nonce carries count 7: a count has to be unused, but it need not
  // start at 1.
  EXPECT_EQ(getFrom(uri, webtest::kLanPeer,
                    "Authorization: " + webtest::digestAuthorization("op", "secret", "Panel", fresh, "GET", uri, 7) +
                        "\r\n")
                .statusLine,
            "HTTP/1.0 200 OK");
  EXPECT_EQ(slot(1), "w");
  // A failed login is written as such; the challenge every client meets first, and
  // the new one a stale nonce gets, are no refusals.
  const std::string log = logText();
  // This line comes from the forged nonce, the one attempt here that was neither a first contact
  // nor late.
  EXPECT_NE(log.find("WEB: 192.168.1.5 may not change anything (401, wrong user or password): " + uri),
            std::string::npos)
      << log;
  for (const char* verdict : {"no credentials", "stale nonce"})
    EXPECT_EQ(log.find(std::string("may not change anything (401, ") + verdict), std::string::npos) << verdict << "\n" << log;
  // Gives the system clock back, so that the set time does not stay on after this test.
  CLK_useSystem();
}

// The login is read from the head as its other fields are, wherever it stands: behind
// a short field, a bare line feed or one with blanks around its value.
TEST_F(CgiAccess, TheLoginIsReadWhereverItStandsInTheHead) {
  credentials(userLine("op", "Panel", "secret"));
  const std::string uri = "/cgi-bin/writeVal.exe?Param_1+w";
  // One nonce serves all the rows; the count goes up with each, as a repeated one would be refused
  // as a replay.
  const std::string nonce =
      webtest::challengeParam(getFrom(uri, webtest::kLanPeer).header("WWW-Authenticate"), "nonce");
  // `before` is header text placed ahead of the login, `blank` what stands between its colon and
  // its value. "a:\n" is a field with no value and a bare line feed, the shortest thing a search
  // for the login could trip over.
  const struct {
    const char* before;
    const char* blank;
  } rows[] = {{"", " "}, {"a:\n", " "}, {"X-Empty:\r\n", "\t"}, {"x: y\n", "  "}};
  int count = 1;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.before);
    // Empties slot 1, so that the "w" found below was written by this row.
    LVLIB_reset();
    const std::string login = webtest::digestAuthorization("op", "secret", "Panel", nonce, "GET", uri, count++);
    // The login also ends in a blank before its line end, which must not become part of the last
    // value.
    EXPECT_EQ(getFrom(uri, webtest::kLanPeer, std::string(row.before) + "Authorization:" + row.blank + login + " \r\n")
                  .statusLine,
              "HTTP/1.0 200 OK");
    EXPECT_EQ(slot(1), "w");
  }
}

TEST_F(CgiAccess, ACredentialFileOthersCanReadIsClosedFirst) {
  // Mode 0644 lets the group and others read the file.
  credentials(userLine("op", "Panel", "secret"), 0644);
  Reply challenge = getFrom("/cgi-bin/DeleteFile.exe?x", webtest::kLanPeer);
  // 401 rather than 403: the file is still used, once its mode has been narrowed.
  EXPECT_EQ(challenge.statusLine, "HTTP/1.0 401 Authorization Required");
  struct stat info{};
  ASSERT_EQ(::stat(WEB_credentialsPath().c_str(), &info), 0);
  // The mask keeps the permission bits and drops the file type, which st_mode holds as well.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A link is never followed: as if there were no file.
  std::filesystem::rename(WEB_credentialsPath(), WEB_credentialsPath() + ".real");
  // The link leads to the real credentials, which worked a moment ago. A 403 therefore shows that
  // the link itself was turned down, not what it points to.
  std::filesystem::create_symlink(WEB_credentialsPath() + ".real", WEB_credentialsPath());
  EXPECT_EQ(getFrom("/cgi-bin/DeleteFile.exe?x", webtest::kLanPeer).statusLine, "HTTP/1.0 403 Forbidden");
}

TEST_F(CgiTest, ARequestTheWorkerDoesNotTakeAnswers500) {
  // Shared by two threads without a lock, hence atomic.
  std::atomic<bool> stop{false};
  // The thread registers as the worker and then just sleeps, so a call handed over to it is never
  // picked up.
  std::thread worker([&] {
    DATA_setWorkerThread();
    while (!stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // never serves
  });
  while (DATA_onWorkerThread()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // The handover has to give up by itself: the reply comes back while the worker is still running
  // and has taken nothing.
  EXPECT_EQ(get("/cgi-bin/writeVal.exe?Param_1+5").statusLine, "HTTP/1.0 500 General Error");
  stop = true;
  worker.join();
  // Reset after the join, when the thread that registered as the worker has ended, so that its
  // registration does not outlast it.
  DATA_resetHandover();
  EXPECT_EQ(slot(1), "") << "a withdrawn call never runs";
}

}  // namespace
