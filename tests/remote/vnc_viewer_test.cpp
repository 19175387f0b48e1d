// The VNC viewer against the scripted server of tests/sim: the handshake bytes,
// the pixel formats, what updates draw into the back buffer, the faults a server
// can make, the reconnection on the program clock, and the input it sends.
#include "remote/vnc_viewer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/heap.h"
#include "core/secret.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "draw/draw_fixture.h"
#include "net/net_peers.h"
#include "net/sock.h"
#include "net/srvr_client.h"
#include "page/html_page.h"
#include "remote/rfb_peer.h"

namespace {

using drawtest::DrawFixture;

using namespace rfbtest;

int bells = 0;

class Viewer : public DrawFixture {
 protected:
  void SetUp() override {
    DrawFixture::SetUp();
    // The tag table lived in the heap 2 that the reset cleared.
    HTML_reset();
    CO_initStore();
    SRVR_resetClient();
    VNC_reset();
    VNC_setPasswordFile(dir.file("vnc_passwords.txt").c_str());
    bells = 0;
    VNC_hooks().bell = [] { ++bells; };
    makeBuffer(320, 240);
  }
  void TearDown() override {
    VNC_reset();
    SRVR_resetClient();
    DrawFixture::TearDown();
  }

  void open(const RfbServer& server, const std::string& rest = "") {
    std::string url = server.host() + rest;
    size_t slash = url.find('/');
    VNC_openPage(url.c_str(), slash == std::string::npos ? nullptr : url.c_str() + slash);
  }
  int32_t state() const { return VNC_session() != nullptr ? VNC_session()->state : -1; }
  // Steps until the state is reached (at most 40 steps).
  bool stepUntil(int32_t wanted) {
    for (int i = 0; i < 40 && state() != wanted; ++i) VNC_step();
    return state() == wanted;
  }
  std::string co(const char* name) { return CO_getValue(name) != nullptr ? CO_getValue(name) : ""; }
  lvtest::ManualClock clock;
};

Connection plain32(int w = 64, int h = 32) {
  Connection c;
  c.init = serverInit(w, h, kServer32);
  return c;
}

// ---------------------------------------------------------------- handshake

TEST_F(Viewer, AnswersEachServerVersionAndTakesTheOfferedSecurity) {
  struct Case {
    const char* version;
    std::string security;
    std::string result;
    const char* answered;
    const char* choice;  // "" none sent
  } cases[] = {
      {"RFB 003.003\n", u32(1), "", "version RFB 003.003", ""},
      {"RFB 003.007\n", "0101", "", "version RFB 003.007", "choice 01"},
      {"RFB 003.008\n", "0101", "00000000", "version RFB 003.008", "choice 01"},
      {"RFB 004.000\n", "0101", "00000000", "version RFB 003.008", "choice 01"},
  };
  for (const Case& c : cases) {
    Connection connection = plain32();
    connection.version = c.version;
    connection.security = c.security;
    connection.result = c.result;
    RfbServer server({connection});
    open(server, "/32");
    EXPECT_TRUE(stepUntil(VNC_RUNNING)) << c.version << " state " << state();
    VNC_step();
    EXPECT_TRUE(server.waitFor("clientinit 01")) << c.version;
    EXPECT_TRUE(server.saw(c.answered)) << c.version;
    bool sawChoice = false;
    for (const std::string& line : server.record()) sawChoice = sawChoice || line.rfind("choice", 0) == 0;
    EXPECT_EQ(sawChoice, c.choice[0] != '\0') << c.version;
    if (c.choice[0] != '\0') {
      EXPECT_TRUE(server.saw(c.choice)) << c.version;
    }
    VNC_teardown();
  }
}

TEST_F(Viewer, RefusedOrUnusableSecurityClosesThePageWithTheReason) {
  struct Case {
    std::string security;
    const char* logged;
  } cases[] = {
      {"00" + u32(7) + text("go away"), "VNC: go away"},
      {"0110", "VNC: no supported security type, offered: 16"},
      {"02100f", "offered: 16 15"},
  };
  for (const Case& c : cases) {
    Connection connection;
    connection.security = c.security;
    connection.result = "";
    RfbServer server({connection});
    open(server);
    for (int i = 0; i < 5 && VNC_session() != nullptr; ++i) VNC_step();
    EXPECT_EQ(VNC_session(), nullptr) << c.logged;
    std::string log = logText();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_NE(log.find("VNC connection closed."), std::string::npos);
    // Never a type the server did not offer.
    for (const std::string& line : server.record()) EXPECT_EQ(line.rfind("choice", 0), std::string::npos) << line;
  }
}

TEST_F(Viewer, AnswersTheChallengeWithTheUrlPasswordAndAWrongOneGivesPageResult4) {
  Connection good = plain32();
  good.security = "021002";
  good.auth = true;
  RfbServer server({good});
  open(server, "/32/secret");
  EXPECT_EQ(co("vnc_password"), "secret");
  ASSERT_TRUE(stepUntil(VNC_RUNNING));
  EXPECT_TRUE(server.saw("choice 02"));
  EXPECT_TRUE(server.saw("auth 40152a0ae7f651f3c3f87899857b8737"));
  VNC_teardown();

  Connection refused;
  refused.security = "0102";
  refused.auth = true;
  refused.result = u32(1) + u32(13) + text("wrong secret!");
  RfbServer refusing({refused});
  open(refusing, "/32/nope");
  for (int i = 0; i < 6 && VNC_session() != nullptr; ++i) VNC_step();
  EXPECT_EQ(VNC_session(), nullptr);
  EXPECT_EQ(co("LV_Config_Error"), "4");
  std::string log = logText();
  EXPECT_NE(log.find("VNC: wrong secret!"), std::string::npos) << log;
  EXPECT_EQ(log.find("nope"), std::string::npos) << "the password reached the log";
}

TEST_F(Viewer, WithoutAPasswordTheKeypadAsksAndACancelKeepsWaiting) {
  Connection c = plain32();
  c.security = "0102";
  c.auth = true;
  RfbServer server({c});
  open(server);
  ASSERT_TRUE(stepUntil(VNC_WAIT_PASSWORD));
  EXPECT_EQ(co("_KEYPAD_TEXT"), "Authentication");
  const int16_t box[4] = {0, 0, 100, 50};
  CO_setValue("vnc_editbox", "typed");
  VNC_onPasswordEntered(box, 1);
  EXPECT_EQ(state(), VNC_WAIT_PASSWORD);
  CO_setValue("vnc_editbox", "secret");
  VNC_onPasswordEntered(box, 0);
  EXPECT_EQ(state(), VNC_AUTHENTICATE);
  EXPECT_EQ(co("vnc_editbox"), "");
  EXPECT_EQ(co("_KEYPAD_TEXT"), "");
  ASSERT_TRUE(stepUntil(VNC_RUNNING));
  EXPECT_TRUE(server.saw("auth 40152a0ae7f651f3c3f87899857b8737"));
}

TEST_F(Viewer, ThePasswordFileAnswersForItsServerAndKeepsThePasswordProtected) {
  Connection c = plain32();
  c.security = "0102";
  c.auth = true;
  RfbServer server({c});
  const std::string file = dir.file("vnc_passwords.txt");
  SEC_setKeyFolder(dir.path().c_str());
  lvtest::writeFile(file, "# servers\nother:5900=wrong\n" + server.host() + " = secret\n");
  open(server);
  EXPECT_EQ(co("vnc_password"), "secret");
  ASSERT_TRUE(stepUntil(VNC_RUNNING));
  EXPECT_TRUE(server.saw("auth 40152a0ae7f651f3c3f87899857b8737"));
  std::string stored = lvtest::readFile(file);
  EXPECT_EQ(stored.find("secret"), std::string::npos) << stored;
  EXPECT_NE(stored.find(server.host() + "=enc1:"), std::string::npos) << stored;
  EXPECT_NE(stored.find("# servers"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(file.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Read back from its protected form.
  EXPECT_EQ(VNC_storedPassword(server.host().c_str()), "secret");
  SEC_reset();
}

// ---------------------------------------------------------------- pixel formats

TEST_F(Viewer, ChoosesTheClientPixelFormat) {
  const std::string set32 = "00000000" + pixelFormat(32, 24, 0, 1, 255, 255, 255, 0, 8, 16);
  const std::string set16 = "00000000" + pixelFormat(16, 16, 0, 1, 31, 63, 31, 0, 5, 11);
  const std::string set15 = "00000000" + pixelFormat(16, 15, 0, 1, 31, 31, 31, 0, 5, 10);
  const std::string set8_6 = "00000000" + pixelFormat(8, 6, 0, 1, 3, 3, 3, 4, 2, 0);
  const std::string encodings = "02000003" + u32(5) + u32(2) + u32(0);
  // An 8-bit true-colour format of a layout our tables do not follow.
  const std::string odd8 = pixelFormat(8, 8, 0, 1, 3, 7, 7, 6, 3, 0);
  struct Case {
    std::string serverFormat;
    const char* url;
    std::string expected;  // "" : the server's own format, no SetPixelFormat
  } cases[] = {
      {kServer32, "", ""},
      {kServer32, "/32", set32},
      {kServer32, "/24", set32},
      {kServer32, "/16.15", set15},
      {kServer32, "/8.6", set8_6},
      {odd8, "/12", set8_6},  // no usable format in the URL: the one chosen last
      {pixelFormat(16, 16, 1, 1, 31, 63, 31, 11, 5, 0), "", ""},
      // A 16-bit format with a channel beyond its 16 bits: not taken.
      {pixelFormat(16, 16, 0, 1, 31, 63, 31, 105, 5, 0), "", set8_6},
      {pixelFormat(16, 16, 0, 1, 0xFFFF, 63, 31, 11, 5, 0), "", set8_6},
      {kMapped8, "", ""},
  };
  for (const Case& c : cases) {
    Connection connection;
    connection.init = serverInit(64, 32, c.serverFormat);
    RfbServer server({connection});
    open(server, c.url);
    ASSERT_TRUE(stepUntil(VNC_RUNNING)) << c.url;
    VNC_step();
    ASSERT_TRUE(server.waitFor("msg " + encodings)) << c.url;
    std::vector<std::string> messages = server.messages();
    if (c.expected.empty())
      EXPECT_EQ(messages.front(), encodings) << c.url;
    else
      EXPECT_EQ(messages.front(), c.expected) << c.url << " " << c.serverFormat;
    VNC_teardown();
  }
  // A URL without a format after all that keeps the one chosen last (8/6 above).
  Connection odd;
  odd.init = serverInit(64, 32, odd8);
  RfbServer server({odd});
  open(server);
  ASSERT_TRUE(stepUntil(VNC_RUNNING));
  VNC_step();
  ASSERT_TRUE(server.waitFor("msg " + encodings));
  EXPECT_EQ(server.messages().front(), set8_6);
}

// ---------------------------------------------------------------- drawing

TEST_F(Viewer, DrawsRawHextileAndRreRectangles) {
  Connection c = plain32(64, 48);
  // Raw 2 x 1 at (1, 1).
  std::string raw = update(1) + rect(1, 1, 2, 1, 0) + px32(0x112233) + px32(0x445566);
  // Hextile 32 x 16: a raw tile, then a tile with background, foreground and
  // subrectangles in the foreground, then one with coloured subrectangles.
  std::string tileRaw;
  for (int i = 0; i < 16 * 16; ++i) tileRaw += px32(i == 0 ? 0xABCDEF : 0x000010);
  std::string hextile = update(1) + rect(0, 16, 48, 16, 5) + "01" + tileRaw + "0e" + px32(0x0000FF) +
                        px32(0xFF0000) + "01" + "22" + "11" +  // (2,2) 2x2 in the foreground
                        "1a" + px32(0x00FF00) + "01" + px32(0x123456) + "f0" + "00";  // (15,0) 1x1 coloured
  // RRE 8 x 8 at (50, 0): background and one subrectangle.
  std::string rre = update(1) + rect(50, 0, 8, 8, 2) + u32(1) + px32(0x808080) + px32(0xFFFFFF) + u16(2) + u16(3) +
                    u16(1) + u16(2);
  c.replies = {raw, hextile, rre};
  RfbServer server({c});
  open(server);
  ASSERT_TRUE(stepUntil(VNC_RUNNING));
  for (int i = 0; i < 4; ++i) VNC_step();
  EXPECT_EQ(at(1, 1), ref(0x112233));
  EXPECT_EQ(at(2, 1), ref(0x445566));
  EXPECT_EQ(at(0, 16), ref(0xABCDEF));
  EXPECT_EQ(at(5, 20), ref(0x000010));
  EXPECT_EQ(at(16, 16), ref(0x0000FF)) << "background";
  EXPECT_EQ(at(18, 18), ref(0xFF0000)) << "foreground subrectangle";
  EXPECT_EQ(at(19, 19), ref(0xFF0000));
  EXPECT_EQ(at(20, 20), ref(0x0000FF));
  EXPECT_EQ(at(32, 16), ref(0x00FF00)) << "background of the third tile";
  EXPECT_EQ(at(47, 16), ref(0x123456)) << "coloured subrectangle";
  EXPECT_EQ(at(50, 0), ref(0x808080));
  EXPECT_EQ(at(52, 3), ref(0xFFFFFF));
  EXPECT_EQ(at(52, 4), ref(0xFFFFFF));
  EXPECT_EQ(at(53, 3), ref(0x808080));
  EXPECT_EQ(VNC_session()->updateComplete, 1);
}

TEST_F(Viewer, ColourMapEntriesColourRawAndRrePixels) {
  Connection c;
  c.init = serverInit(32, 16, kMapped8);
  // Entries 16 and 17, then a Raw row and an RRE rectangle that use them.
  std::string map = "01" "00" + u16(16) + u16(2) + "ff00" "0000" "0000" + "0000" "8000" "ff00";
  c.replies = {map, update(1) + rect(0, 0, 2, 1, 0) + "1011",
               update(1) + rect(4, 4, 4, 4, 2) + u32(1) + "11" + "10" + u16(1) + u16(1) + u16(1) + u16(1)};
  RfbServer server({c});
  open(server);
  ASSERT_TRUE(stepUntil(VNC_RUNNING));
  for (int i = 0; i < 4; ++i) VNC_step();
  EXPECT_EQ(VNC_session()->colourMap[16], 0x0000FFu);
  EXPECT_EQ(VNC_session()->colourMap[17], 0xFF8000u);
  EXPECT_EQ(at(0, 0), ref(0xFF0000));
  EXPECT_EQ(at(1, 0), ref(0x0080FF));
  EXPECT_EQ(at(4, 4), ref(0x0080FF)) << "RRE background through the colour map";
  EXPECT_EQ(at(5, 5), ref(0xFF0000));
}

TEST_F(Viewer, QuantisedFormatsSpreadTheirChannels) {
  struct Case {
    const char* url;
    std::string pixel;  // raw bytes of one pixel
    uint32_t rgb;
  } cases[] = {
      // 16/16: red 31, green 0, blue 0 -> 248; 565 green 63 -> 252.
      {"/16.16", "1f00", 0xF80000},
      {"/16.16", "e007", 0x00FC00},
      {"/16.15", "e003", 0x00F800},
      // 8/8: red bits 0-2, green 3-5, blue 6-7, scaled to the nearest integer.
      {"/8.8", "07", 0xFF0000},
      {"/8.8", "c0", 0x0000FF},
      {"/8.8", "09", 0x242400},
      {"/8.3", "04", 0xFF0000},
      {"/8.6", "30", 0xFF0000},
      {"/8.6", "15", 0x555555},
  };
  for (const Case& c : cases) {
    Connection connection = plain32(16, 8);
    connection.replies = {update(1) + rect(3, 2, 1, 1, 0) + c.pixel};
    RfbServer server({connection});
    open(server, c.url);
    ASSERT_TRUE(stepUntil(VNC_RUNNING)) << c.url;
    VNC_step();
    EXPECT_EQ(at(3, 2), ref(c.rgb)) << c.url << " " << c.pixel;
    VNC_teardown();
  }
}

// ---------------------------------------------------------------- server faults

TEST_F(Viewer, RectanglesItCannotPlaceAreReadErrors) {
  struct Case {
    const char* what;
    std::string reply;
  } cases[] = {
      {"beyond the framebuffer", update(1) + rect(60, 0, 8, 1, 0) + std::string(8 * 8, '0')},
      {"RRE count beyond its area", update(1) + rect(0, 0, 2, 2, 2) + u32(5) + px32(0)},
      {"RRE subrectangle outside", update(1) + rect(0, 0, 2, 2, 2) + u32(1) + px32(0) + px32(1) + u16(1) + u16(0) +
                                       u16(2) + u16(1)},
      {"hextile subrectangle outside its tile", update(1) + rect(0, 0, 4, 4, 5) + "0a" + px32(0) + "01" + "30" + "10"},
      {"hextile subencoding bits", update(1) + rect(0, 0, 4, 4, 5) + "20"},
      {"unknown encoding", update(1) + rect(0, 0, 1, 1, 7) + px32(0)},
      // Work a few bytes buy: an update that paints the view more than 16 times over.
      {"RRE subrectangles painting the view again and again", [] {
         std::string r = update(1) + rect(0, 0, 64, 32, 2) + u32(40) + px32(0);
         for (int i = 0; i < 40; ++i) r += px32(0x010101u * i) + u16(0) + u16(0) + u16(64) + u16(32);
         return r;
       }()},
      {"RRE rectangles painting the view again and again", [] {
         std::string r = update(40);
         for (int i = 0; i < 40; ++i) r += rect(0, 0, 64, 32, 2) + u32(0) + px32(0x010101u * i);
         return r;
       }()},
  };
  for (const Case& c : cases) {
    Connection connection = plain32(64, 32);
    connection.replies = {c.reply};
    RfbServer server({connection});
    open(server);
    ASSERT_TRUE(stepUntil(VNC_RUNNING)) << c.what;
    VNC_step();
    EXPECT_EQ(state(), VNC_READ_ERROR) << c.what;
    // The pause before the input is dropped runs on the program clock: no step sleeps it.
    const int64_t before = CLK_tickMs();
    VNC_step();
    EXPECT_EQ(CLK_tickMs(), before) << c.what;
    EXPECT_EQ(state(), VNC_READ_ERROR) << c.what;
    clock.advanceMs(VNC_DRAIN_PAUSE_MS);
    VNC_step();
    EXPECT_EQ(state(), VNC_RUNNING) << c.what;
    EXPECT_EQ(co("vnc_reset_view"), "1") << c.what;
    VNC_teardown();
  }
}

TEST_F(Viewer, CopyRectIsReadPastReportedOnceAndAskedForAgain) {
  Connection c = plain32(64, 32);
  std::string copy = update(2) + rect(4, 4, 8, 8, 1) + u16(0) + u16(0) + rect(0, 0, 1, 1, 0) + px32(0x010203);
  c.replies = {copy, copy};
  RfbServer server({c});
  open(server);
  ASSERT_TRUE(stepUntil(VNC_RUNNING));
  VNC_step();
  EXPECT_EQ(state(), VNC_RUNNING);
  EXPECT_EQ(at(0, 0), ref(0x010203)) << "the rectangle after it was read";
  VNC_step();
  VNC_step();
  // The next request: that rectangle, in full.
  ASSERT_TRUE(server.waitFor("msg 03000004000400080008"));
  std::string log = logText();
  size_t first = log.find("vnc_update_copyrect() not supported");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(log.find("vnc_update_copyrect() not supported", first + 1), std::string::npos);
}

// What the view asks for again (the area under a closed dialog, a CopyRect) is asked
// for in full once the message under way is read, however many asked meanwhile.
TEST_F(Viewer, AreasAskedForAgainWhileAMessageIsReadAreAskedForAfterIt) {
  std::string raw = update(1) + rect(0, 0, 64, 32, 0);
  for (int i = 0; i < 64 * 32; ++i) raw += px32(0x203040);
  const std::string copies =
      update(2) + rect(4, 4, 8, 8, 1) + u16(0) + u16(0) + rect(30, 20, 10, 6, 1) + u16(0) + u16(0);
  struct Case {
    const char* what;
    std::string reply;
    std::vector<std::vector<int16_t>> dialogs;  // closed while the reply is read
    std::string asked;                          // the request behind it
  } cases[] = {
      {"a dialog closed while an update trickles in", raw, {{10, 5, 20, 10}}, u16(10) + u16(5) + u16(20) + u16(10)},
      {"two dialogs closed while an update trickles in", raw, {{10, 5, 20, 10}, {2, 12, 4, 4}},
       u16(2) + u16(5) + u16(28) + u16(11)},
      {"two CopyRect rectangles in one update", copies, {}, u16(4) + u16(4) + u16(36) + u16(22)},
  };
  for (const Case& c : cases) {
    Connection connection = plain32();
    connection.replies = {c.reply};
    connection.trickleBytes = 64;
    connection.trickleEveryMs = 50;
    connection.trickleForMs = 1500;
    RfbServer server({connection});
    open(server);
    ASSERT_TRUE(stepUntil(VNC_RUNNING)) << c.what;
    VNC_step();
    if (!c.dialogs.empty()) {
      ASSERT_NE(VNC_session()->incoming.type, -1) << c.what << ": the update came at once";
      for (const std::vector<int16_t>& d : c.dialogs) VNC_onPasswordEntered(d.data(), 0);
    }
    std::vector<std::string> requests;
    for (int i = 0; i < 100 && requests.size() < 2 && state() == VNC_RUNNING; ++i) {
      VNC_step();
      requests.clear();
      for (const std::string& m : server.messages())
        if (m.rfind("03", 0) == 0) requests.push_back(m);
    }
    ASSERT_GE(requests.size(), 2u) << c.what;
    EXPECT_EQ(requests[1], "0300" + c.asked) << c.what;
    VNC_teardown();
  }
}

TEST_F(Viewer, BellCutTextAndUnknownMessages) {
  Connection c = plain32();
  c.replies = {"02", "03000000" + u32(5) + text("hello") + update(1) + rect(0, 0, 1, 1, 0) + px32(0x0A0B0C)};
  RfbServer server({c});
  open(server);
  ASSERT_TRUE(stepUntil(VNC_RUNNING));
  VNC_step();
  EXPECT_EQ(bells, 1);
  VNC_step();
  VNC_step();
  EXPECT_EQ(state(), VNC_RUNNING);
  EXPECT_EQ(at(0, 0), ref(0x0A0B0C)) << "the update after the cut text";
}

TEST_F(Viewer, AHugeCutTextReconnects) {
  Connection c = plain32();
  c.replies = {"03000000" + u32(2u << 20)};
  RfbServer server({c});
  open(server);
  ASSERT_TRUE(stepUntil(VNC_RUNNING));
  VNC_step();
  EXPECT_EQ(state(), VNC_RECONNECT);
}

TEST_F(Viewer, ReadErrorsRecoverTenTimesThenReconnect) {
  Connection c = plain32(64, 32);
  // Each reply holds a rectangle of an encoding that was not offered.
  for (int i = 0; i < 11; ++i) c.replies.push_back(update(1) + rect(0, 0, 1, 1, 7) + px32(0));
  RfbServer server({c});
  open(server);
  ASSERT_TRUE(stepUntil(VNC_RUNNING));
  for (int i = 0; i < 10; ++i) {
    VNC_step();
    ASSERT_EQ(state(), VNC_READ_ERROR) << i;
    clock.advanceMs(VNC_DRAIN_PAUSE_MS);
    VNC_step();
    ASSERT_EQ(state(), VNC_RUNNING) << i;
  }
  VNC_step();
  EXPECT_EQ(state(), VNC_READ_ERROR);
  clock.advanceMs(VNC_DRAIN_PAUSE_MS);
  VNC_step();
  EXPECT_EQ(state(), VNC_RECONNECT);
}

// A server that sends its message slowly, or an honest one on a slow link, never
// holds a step: the step takes what has come and the message is read on in the next
// ones, so the operator's pointer reaches the server while the message still comes,
// and the message is taken whole once it is there. `trickle end` is where the server
// stops trickling and sends the rest at once: a viewer that waits for the whole
// message sends the pointer only after it.
TEST_F(Viewer, ASlowServerNeverHoldsAStepAndItsMessageIsReadOnAcrossSteps) {
  std::string cutText = "03000000" + u32(1 << 20);
  cutText.append(2 << 20, 'a');
  std::string raw = update(1) + rect(0, 0, 64, 32, 0);
  for (int i = 0; i < 64 * 32; ++i) raw += px32(0x203040);
  std::string large = update(1) + rect(0, 0, 512, 256, 0);
  for (int i = 0; i < 512 * 256; ++i) large += px32(0x405060);
  struct Case {
    const char* what;
    int width, height;
    std::string reply;  // trickled; behind it an update of one pixel
    int bytes, everyMs, forMs;
    int64_t stepMs;  // the program clock's move per step: a slow link keeps within its time
  } cases[] = {
      {"a cut text of a megabyte, four bytes at a time", 64, 32, cutText, 4, 50, 6000, 0},
      {"a full-screen Raw rectangle, four bytes at a time", 64, 32, raw, 4, 50, 6000, 0},
      {"a large update on a link of 100 KB/s", 512, 256, large, 10000, 100, 0, 1000},
  };
  for (const Case& c : cases) {
    Connection connection = plain32(c.width, c.height);
    connection.replies = {c.reply, update(1) + rect(7, 3, 1, 1, 0) + px32(0xABCDEF)};
    connection.trickleBytes = c.bytes;
    connection.trickleEveryMs = c.everyMs;
    connection.trickleForMs = c.forMs;
    RfbServer server({connection});
    open(server);
    ASSERT_TRUE(stepUntil(VNC_RUNNING)) << c.what;
    VNC_step();
    ASSERT_TRUE(server.waitFor("trickle start")) << c.what;
    VNC_sendPointerEvent(1, 5, 6);
    const std::string press = "msg 0501" + u16(5) + u16(6);
    ASSERT_TRUE(server.waitFor(press, 30)) << c.what;
    const int end = server.indexOf("trickle end");
    EXPECT_TRUE(end < 0 || end > server.indexOf(press)) << c.what << ": the pointer waited for the message";
    // Read on step by step, then taken whole: the update behind it is drawn where it
    // belongs.
    for (int i = 0; i < 2000 && at(7, 3) != ref(0xABCDEF) && state() == VNC_RUNNING; ++i) {
      clock.advanceMs(c.stepMs);
      VNC_step();
    }
    EXPECT_EQ(at(7, 3), ref(0xABCDEF)) << c.what;
    EXPECT_EQ(state(), VNC_RUNNING) << c.what;
    VNC_teardown();
  }
}

// The connection's receives as a link of 30 KB/s carries them: at most a tenth of a
// second's worth at a time, with the program clock moved by the time it took.
struct SlowLink {
  static constexpr int32_t kBytesPerMs = 30;
  int32_t (*receive)(int32_t, uint8_t*, int32_t) = nullptr;
  int32_t (*receiveNow)(int32_t, uint8_t*, int32_t) = nullptr;
  int32_t carry(int32_t (*through)(int32_t, uint8_t*, int32_t), int32_t slot, uint8_t* into, int32_t size) const {
    const int32_t n = through(slot, into, std::min(size, 100 * kBytesPerMs));
    if (n > 0) CLK_advanceMs(n / kBytesPerMs);
    return n;
  }
} slowLink;

// A message is bounded by its pace, not by its size: a 2560 x 1440 screen of the
// server's 32 bits (14.7 MB of Raw) over an honest link of 30 KB/s takes eight
// minutes, and comes whole.
TEST_F(Viewer, ALargeScreenOverASlowHonestLinkComesWhole) {
  constexpr int kWidth = 2560, kHeight = 1440;
  slowLink.receive = VNC_transport().receive;
  slowLink.receiveNow = VNC_transport().receiveNow;
  VNC_transport().receive = [](int32_t slot, uint8_t* into, int32_t size) {
    return slowLink.carry(slowLink.receive, slot, into, size);
  };
  VNC_transport().receiveNow = [](int32_t slot, uint8_t* into, int32_t size) {
    return slowLink.carry(slowLink.receiveNow, slot, into, size);
  };
  Connection c = plain32(kWidth, kHeight);
  std::string raw = update(1) + rect(0, 0, kWidth, kHeight, 0);
  const std::string row = [] {
    std::string r;
    for (int x = 0; x < kWidth; ++x) r += px32(0x102030 + (x & 0xF));
    return r;
  }();
  raw.reserve(raw.size() + row.size() * kHeight);
  for (int y = 0; y < kHeight; ++y) raw += row;
  c.replies = {raw, update(1) + rect(7, 3, 1, 1, 0) + px32(0xABCDEF)};
  RfbServer server({c});
  open(server);
  ASSERT_TRUE(stepUntil(VNC_RUNNING));
  const int64_t start = CLK_tickMs();
  for (int i = 0; i < 100000 && at(7, 3) != ref(0xABCDEF) && state() == VNC_RUNNING; ++i) VNC_step();
  EXPECT_EQ(state(), VNC_RUNNING) << logText();
  EXPECT_EQ(at(7, 3), ref(0xABCDEF));
  EXPECT_EQ(at(100, 100), ref(0x102034));
  EXPECT_GT(CLK_tickMs() - start, 300000) << "the link was faster than the case needs";
  EXPECT_EQ(server.indexOf("connection 2"), -1);
}

// The same while the connection is set up: a server name that trickles in does not
// hold the step that waits for it.
TEST_F(Viewer, ASlowServerInitDoesNotHoldTheSetUp) {
  Connection c;
  c.init = serverInit(64, 32, kServer32, std::string(400, 'n'));
  c.trickleInit = true;
  c.trickleBytes = 4;
  c.trickleEveryMs = 250;
  c.trickleForMs = 6000;
  RfbServer server({c});
  open(server);
  ASSERT_TRUE(stepUntil(VNC_INITIALISE));
  VNC_step();
  ASSERT_TRUE(server.waitFor("trickle start"));
  EXPECT_EQ(state(), VNC_INITIALISE);
  EXPECT_LT(server.indexOf("trickle end"), 0) << "the step waited for the whole init";
  for (int i = 0; i < 200 && state() == VNC_INITIALISE; ++i) VNC_step();
  EXPECT_EQ(state(), VNC_RUNNING);
  EXPECT_EQ(std::string(VNC_serverInfo().name), std::string(400, 'n'));
}

// A message that stops in the middle (the link went down: 20 s without a byte, as
// between two messages) or trickles too slowly to be honest (under a kilobyte in
// 30 s) is a lost connection: until then it is read on and no further request goes
// out; then a line says why, the screen is cleared and the viewer connects again,
// never closing for good.
TEST_F(Viewer, AMessageCutOrTooSlowIsALostConnectionAndTheViewerConnectsAgain) {
  struct Case {
    const char* what;
    std::string reply;
    int trickleBytes, trickleEveryMs;
    const char* line;
  } cases[] = {
      {"an update that stops short", update(1) + rect(0, 0, 4, 1, 0) + px32(0), 0, 0, "VNC: no answer from"},
      {"a cut text that stops short", "03000000" + u32(100) + text("0123456789"), 0, 0, "VNC: no answer from"},
      {"colour-map entries that stop short", "01" "00" + u16(0) + u16(3) + "ff00" "0000" "0000", 0, 0,
       "VNC: no answer from"},
      {"a cut text that keeps coming too slowly", "03000000" + u32(1000000) + std::string(2000000, '0'), 4, 50,
       "comes too slowly (under 1024 bytes in 30 s)"},
  };
  for (const Case& c : cases) {
    const size_t logBefore = logText().size();
    Connection connection = plain32(64, 32);
    connection.replies = {c.reply};
    connection.silent = true;
    connection.trickleBytes = c.trickleBytes;
    connection.trickleEveryMs = c.trickleEveryMs;
    Connection again = plain32(64, 32);
    again.replies = {update(1) + rect(7, 3, 1, 1, 0) + px32(0xABCDEF)};
    RfbServer server({connection, again});
    open(server);
    ASSERT_TRUE(stepUntil(VNC_RUNNING)) << c.what;
    VNC_step();
    ASSERT_TRUE(server.waitFor("msg 0300" + u16(0) + u16(0) + u16(64) + u16(32))) << c.what;
    const size_t requests = server.messages().size();
    for (int i = 0; i < 3; ++i) {
      VNC_step();
      clock.advanceMs(5000);
    }
    EXPECT_EQ(state(), VNC_RUNNING) << c.what;
    EXPECT_NE(VNC_session()->incoming.type, -1) << c.what;
    EXPECT_EQ(server.messages().size(), requests) << c.what;
    for (int i = 0; i < 8 && state() == VNC_RUNNING; ++i) {
      clock.advanceMs(5000);
      VNC_step();
    }
    ASSERT_EQ(state(), VNC_RECONNECT) << c.what << logText();
    EXPECT_EQ(VNC_step(), 1) << c.what << ": the screen of the lost connection stays as if it were live";
    const std::string log = logText().substr(logBefore);
    EXPECT_NE(log.find(c.line), std::string::npos) << c.what << log;
    clock.advanceMs(VNC_RECONNECT_PAUSE_MS);
    ASSERT_TRUE(stepUntil(VNC_RUNNING)) << c.what << logText();
    for (int i = 0; i < 40 && at(7, 3) != ref(0xABCDEF); ++i) VNC_step();
    EXPECT_EQ(at(7, 3), ref(0xABCDEF)) << c.what;
    EXPECT_NE(server.indexOf("connection 2"), -1) << c.what;
    EXPECT_EQ(logText().find("VNC connection closed.", logBefore), std::string::npos) << c.what;
    VNC_teardown();
  }
}

// The link fails again while a lost connection is set up anew (the server takes it,
// then nothing more comes, at each step of the set-up): that is one failed attempt of
// the five, not the end of the viewer; the next attempt shows the screen again. A
// server that refuses the viewer still closes it.
TEST_F(Viewer, ASetUpCutWhileConnectingAgainIsAFailedAttempt) {
  struct Case {
    const char* what;
    Connection stalls;
  } cases[] = {
      {"no security types", [] {
         Connection c;
         c.security = "";
         return c;
       }()},
      {"no security result", [] {
         Connection c;
         c.result = "";
         return c;
       }()},
      {"no ServerInit", [] {
         Connection c;
         c.result = "00000000";
         return c;
       }()},
  };
  for (const Case& c : cases) {
    const size_t logBefore = logText().size();
    Connection first = plain32();
    first.replies = {update(0)};
    first.close = true;
    Connection again = plain32();
    again.replies = {update(1) + rect(7, 3, 1, 1, 0) + px32(0xABCDEF)};
    RfbServer server({first, c.stalls, again});
    open(server);
    ASSERT_TRUE(stepUntil(VNC_RUNNING)) << c.what;
    VNC_step();
    ASSERT_TRUE(server.waitFor("closed")) << c.what;
    ASSERT_TRUE(stepUntil(VNC_RECONNECT)) << c.what;
    for (int i = 0; i < 200 && state() != -1 && !server.saw("connection 3"); ++i) {
      clock.advanceMs(1000);
      VNC_step();
    }
    ASSERT_TRUE(server.saw("connection 3")) << c.what << logText();
    ASSERT_TRUE(stepUntil(VNC_RUNNING)) << c.what << logText();
    for (int i = 0; i < 40 && at(7, 3) != ref(0xABCDEF); ++i) VNC_step();
    EXPECT_EQ(at(7, 3), ref(0xABCDEF)) << c.what;
    EXPECT_EQ(logText().find("VNC connection closed.", logBefore), std::string::npos) << c.what;
    VNC_teardown();
  }
}

// A connected server from which nothing comes is asked for one pixel; one that does
// not answer that is lost: the view is cleared and the viewer reconnects. A still
// screen answers it and stays.
TEST_F(Viewer, ASilentServerIsAskedOnceAndThenTakenAsLost) {
  for (const bool still : {false, true}) {
    const size_t logBefore = logText().size();
    Connection c = plain32(64, 32);
    c.replies = {update(1) + rect(0, 0, 64, 32, 2) + u32(0) + px32(0xFF0000)};
    c.silent = !still;
    c.still = still;
    RfbServer server({c});
    open(server);
    ASSERT_TRUE(stepUntil(VNC_RUNNING));
    VNC_step();
    ASSERT_EQ(at(10, 10), ref(0xFF0000));
    clock.advanceMs(VNC_PROBE_AFTER_MS);
    VNC_step();
    // The one pixel at the view's corner, in full.
    EXPECT_TRUE(server.waitFor("msg 0300" + u16(0) + u16(0) + u16(1) + u16(1))) << still;
    VNC_step();
    clock.advanceMs(VNC_PROBE_ANSWER_MS);
    int32_t redraw = 0;
    for (int i = 0; i < 3; ++i) redraw |= VNC_step();
    if (still) {
      EXPECT_EQ(state(), VNC_RUNNING);
      EXPECT_EQ(logText().find("VNC: no answer from", logBefore), std::string::npos) << logText();
    } else {
      EXPECT_EQ(state(), VNC_RECONNECT);
      EXPECT_EQ(redraw, 1) << "the last screen stays as if it were live";
      EXPECT_NE(logText().find("VNC: no answer from " + server.host()), std::string::npos) << logText();
    }
    VNC_teardown();
  }
}

// A server gone for good is tried five times 5 s apart, then every 30 s for as long
// as the page runs (a machine that boots after the panel is shown once it answers),
// with a line when the tries slow down; no step sleeps through a pause.
TEST_F(Viewer, ADroppedConnectionIsTriedQuicklyThenSlowlyWithoutEndAndWithoutHoldingTheWorker) {
  Connection c = plain32();
  c.replies = {update(0)};
  c.close = true;
  RfbServer server({c}, 1);
  open(server);
  ASSERT_TRUE(stepUntil(VNC_RUNNING));
  VNC_step();
  // The server is gone for good (it takes no further connection).
  ASSERT_TRUE(server.waitFor("closed"));
  ASSERT_TRUE(stepUntil(VNC_RECONNECT));
  std::vector<int64_t> attempts;
  while (VNC_session() != nullptr && attempts.size() < 8) {
    const int64_t before = CLK_tickMs();
    const int32_t failures = VNC_session()->reconnectFailures;
    VNC_step();
    // A step never sleeps through the pause: the worker serves input meanwhile.
    EXPECT_EQ(CLK_tickMs(), before);
    if (VNC_session() != nullptr && VNC_session()->reconnectFailures != failures) attempts.push_back(before);
    clock.advanceMs(100);
  }
  ASSERT_EQ(attempts.size(), 8u) << logText();
  for (size_t i = 1; i < attempts.size(); ++i)
    EXPECT_EQ(attempts[i] - attempts[i - 1], i < 5 ? VNC_RECONNECT_PAUSE_MS : VNC_RECONNECT_SLOW_PAUSE_MS) << i;
  EXPECT_EQ(state(), VNC_RECONNECT);
  EXPECT_NE(logText().find("VNC: " + server.host() + " does not answer: trying again every 30 s"), std::string::npos)
      << logText();
  EXPECT_EQ(logText().find("VNC connection closed."), std::string::npos);
}

// Taps and keys made while a lost connection is set up again cannot reach the
// server: they are said dropped, not lost without a word, and input goes again once
// the screen runs.
TEST_F(Viewer, InputWhileTheConnectionIsDownIsSaidDropped) {
  Connection c = plain32();
  c.replies = {update(0)};
  c.close = true;
  RfbServer server({c, plain32()});
  open(server);
  ASSERT_TRUE(stepUntil(VNC_RUNNING));
  VNC_step();
  ASSERT_TRUE(server.waitFor("closed"));
  ASSERT_TRUE(stepUntil(VNC_RECONNECT));
  VNC_sendPointerEvent(1, 5, 6);
  VNC_sendPointerEvent(0, 5, 6);
  VNC_sendNamedKey(0x80, 'a', nullptr);
  VNC_sendNamedKey(0x00, 'a', nullptr);
  EXPECT_EQ(VNC_sendKeypadKey("b", 1), 0);
  LOG_close();
  // The press, the key's press and release and the keypad key; pointer moves and
  // releases pass unsaid.
  EXPECT_EQ(lvtest::timesLogged(logText(), "VNC: input dropped: no connection to " + server.host() + "\n"), 4u)
      << logText();
  for (int i = 0; i < 200 && state() != VNC_RUNNING; ++i) {
    VNC_step();
    clock.advanceMs(100);
  }
  ASSERT_EQ(state(), VNC_RUNNING);
  VNC_sendPointerEvent(1, 7, 8);
  EXPECT_TRUE(server.waitFor("msg 0501" + u16(7) + u16(8)));
  VNC_teardown();
}

// ---------------------------------------------------------------- view, scrolling and waits

TEST_F(Viewer, AScreenTooLargeForTheViewIsHalvedAndScrolledWithinItsBounds) {
  Connection c;
  c.init = serverInit(3840, 2160, kServer32);
  c.replies = {update(1) + rect(0, 0, 1, 1, 0) + px32(0)};
  RfbServer server({c});
  open(server);
  ASSERT_TRUE(stepUntil(VNC_RUNNING));
  EXPECT_EQ(DRAW_ctx().pageWidth, 1920);
  EXPECT_EQ(DRAW_ctx().pageHeight, 1080);
  VNC_step();
  ASSERT_EQ(VNC_session()->updateComplete, 1);
  CO_setValue("vnc_scroll_x", "5000");
  CO_setValue("vnc_scroll_y", "-3");
  VNC_step();
  EXPECT_EQ(co("vnc_scroll_x"), "1920");
  EXPECT_EQ(co("vnc_scroll_y"), "0");
  // The scrolled view is asked for in full.
  EXPECT_TRUE(server.waitFor("msg 03000780000007800438"));
  // A step waits 300 ms, and only on this slot: every other receive keeps the
  // configured wait.
  EXPECT_EQ(SRVR_slot(VNC_session()->slot)->receiveWaitMs, VNC_RECEIVE_WAIT_MS);
  EXPECT_EQ(SOCK_recvTimeoutMs(), 10000);
}

TEST_F(Viewer, RefusesAFramebufferBeyondTheBackBufferLimit) {
  Connection c;
  c.init = serverInit(9000, 100, kServer32);
  RfbServer server({c});
  open(server);
  for (int i = 0; i < 8 && VNC_session() != nullptr; ++i) VNC_step();
  EXPECT_EQ(VNC_session(), nullptr);
  EXPECT_NE(logText().find("9000 x 100"), std::string::npos);
}

// ---------------------------------------------------------------- input

TEST_F(Viewer, SendsKeysWithTheirKeysymsAndModifiers) {
  RfbServer server({plain32()});
  open(server);
  ASSERT_TRUE(stepUntil(VNC_RUNNING));
  VNC_sendNamedKey(0x80, 0, "FKEY_12");
  VNC_sendNamedKey(0x00, 0, "FKEY_12");
  VNC_sendNamedKey(0x81, 'A', nullptr);  // Shift+a
  VNC_sendNamedKey(0x01, 'A', nullptr);
  VNC_sendNamedKey(0x80, 13, nullptr);
  EXPECT_EQ(VNC_sendKeypadKey("bkspace", 0), 1);
  EXPECT_EQ(VNC_sendKeypadKey("plusminus", 0), 1);
  EXPECT_EQ(VNC_sendKeypadKey("x", 0), 1);
  // Characters beyond Latin-1 go as Unicode keysyms, from the window's keys and from a
  // keypad's UTF-8 key texts alike; codes of the function-key block stay keysyms.
  for (int32_t code : {0xE4, 0x3A9, 0x20AC, 0xFF0D}) {  // ä, Ω, €
    VNC_sendNamedKey(0x80, code, nullptr);
    VNC_sendNamedKey(0x00, code, nullptr);
  }
  EXPECT_EQ(VNC_sendKeypadKey("\xC3\xA4", 0), 1);      // ä
  EXPECT_EQ(VNC_sendKeypadKey("\xCE\xA9", 1), 1);      // Ω
  EXPECT_EQ(VNC_sendKeypadKey("\xE2\x82\xAC", 0), 1);  // €
  const std::vector<std::string> expected = {
      "04010000" + u32(0xFFC9), "04000000" + u32(0xFFC9),                           // FKEY_12
      "04010000" + u32(0xFFE1), "04010000" + u32('A'),                              // Shift down, key down
      "04000000" + u32('A'),    "04000000" + u32(0xFFE1),                           // key up, Shift up
      "04010000" + u32(0xFF0D),                                                     // Return
      // Keypad keys are taps: each down has its up.
      "04010000" + u32(0xFF08), "04000000" + u32(0xFF08),                           // keypad bkspace
      "04010000" + u32('X'),    "04000000" + u32('X'),                              // upper-cased
      "04010000" + u32(0xE4),   "04000000" + u32(0xE4),                             // ä
      "04010000" + u32(0x10003A9), "04000000" + u32(0x10003A9),                     // Ω
      "04010000" + u32(0x10020AC), "04000000" + u32(0x10020AC),                     // €
      "04010000" + u32(0xFF0D), "04000000" + u32(0xFF0D),
      "04010000" + u32(0xE4),   "04000000" + u32(0xE4),                             // keypad ä
      "04010000" + u32(0x10003A9), "04000000" + u32(0x10003A9),                     // keypad Ω
      "04010000" + u32(0x10020AC), "04000000" + u32(0x10020AC),                     // keypad €
  };
  ASSERT_TRUE(server.waitFor("msg " + expected.back()));
  std::vector<std::string> keys;
  for (const std::string& m : server.messages())
    if (m.rfind("04", 0) == 0) keys.push_back(m);
  EXPECT_EQ(keys, expected);
}

TEST_F(Viewer, SendsPointerEventsOutsideAnOpenDialogWithTheScrollOffset) {
  static bool dialogOpen = false;
  dialogOpen = false;
  VNC_hooks().dialogRect = [](int16_t r[4]) {
    r[0] = 10, r[1] = 10, r[2] = 50, r[3] = 40;
    return dialogOpen;
  };
  RfbServer server({plain32(640, 480)});
  open(server);
  ASSERT_TRUE(stepUntil(VNC_RUNNING));
  VNC_session()->scrollX = 100;
  VNC_sendPointerEvent(1, 20, 20);
  dialogOpen = true;
  VNC_sendPointerEvent(1, 30, 30);  // inside the dialog: not sent
  VNC_sendPointerEvent(0, 70, 20);  // beside it
  // A press before the dialog opened: its release over the dialog still lets the
  // button go; a move over it after that does not go.
  dialogOpen = false;
  VNC_sendPointerEvent(1, 80, 20);
  dialogOpen = true;
  VNC_sendPointerEvent(0, 30, 30);
  VNC_sendPointerEvent(0, 40, 40);
  VNC_sendPointerEvent(0, 90, 20);
  ASSERT_TRUE(server.waitFor("msg 0500" + u16(190) + u16(20)));
  std::vector<std::string> pointers;
  for (const std::string& m : server.messages())
    if (m.rfind("05", 0) == 0) pointers.push_back(m);
  // The two moves of the initialisation, then the presses and releases.
  const std::vector<std::string> expected = {"0500" + u16(10) + u16(10),  "0500" + u16(320) + u16(240),
                                             "0501" + u16(120) + u16(20), "0500" + u16(170) + u16(20),
                                             "0501" + u16(180) + u16(20), "0500" + u16(130) + u16(30),
                                             "0500" + u16(190) + u16(20)};
  EXPECT_EQ(pointers, expected);
}

// A fault in what the server sent pauses the reading, not the connection: a button or
// key the operator lets go meanwhile is let go on the server too, and a new press goes.
TEST_F(Viewer, InputDuringTheReadErrorPauseIsSent) {
  Connection c = plain32();
  c.replies = {update(1) + rect(0, 0, 100, 1, 0)};  // wider than the screen
  RfbServer server({c});
  open(server);
  ASSERT_TRUE(stepUntil(VNC_RUNNING));
  VNC_sendPointerEvent(1, 5, 6);
  VNC_sendNamedKey(0x80, 'a', nullptr);
  VNC_step();
  ASSERT_EQ(state(), VNC_READ_ERROR);
  VNC_sendPointerEvent(0, 5, 6);
  VNC_sendNamedKey(0x00, 'a', nullptr);
  VNC_sendPointerEvent(1, 7, 8);
  VNC_sendPointerEvent(0, 7, 8);
  const std::vector<std::string> expected = {"0501" + u16(5) + u16(6), "04010000" + u32('a'),
                                             "0500" + u16(5) + u16(6), "04000000" + u32('a'),
                                             "0501" + u16(7) + u16(8), "0500" + u16(7) + u16(8)};
  server.waitFor("msg " + expected.back());
  std::vector<std::string> input;
  for (const std::string& m : server.messages())
    if ((m.rfind("04", 0) == 0 || m.rfind("05", 0) == 0) && m != "0500" + u16(10) + u16(10) &&
        m != "0500" + u16(32) + u16(16))
      input.push_back(m);
  EXPECT_EQ(input, expected);
}

TEST_F(Viewer, InputBeforeTheScreenRunsIsNotSent) {
  Connection c = plain32();
  c.security = "0102";
  c.auth = true;
  RfbServer server({c});
  open(server);
  ASSERT_TRUE(stepUntil(VNC_WAIT_PASSWORD));
  VNC_sendPointerEvent(1, 5, 5);
  VNC_sendNamedKey(0x80, 'a', nullptr);
  EXPECT_EQ(VNC_sendKeypadKey("a", 1), 0);
  EXPECT_TRUE(server.messages().empty());
}

}  // namespace
