// The connect sequence, the first view and the refresh exchanges against the V3
// simulator, on the manual clock.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "codesys/cds3_fixture.h"
#include "core/clock.h"
#include "draw/draw_frame.h"

namespace cds3test {
namespace {

struct Recorded {
  int calls = 0;
  uint32_t lastSize = 0;
};
Recorded painted;
void recordPaint(const uint8_t*, uint32_t size, uint8_t) {
  ++painted.calls;
  painted.lastSize = size;
}

class Connect : public Cds3Test {
 protected:
  void SetUp() override {
    Cds3Test::SetUp();
    painted = Recorded{};
    CDS3_hooks().runPaintCommands = recordPaint;
    params({{"PLCADDRESS", "0000.0001"}, {"COMMBUFFERSIZE", "50000"}, {"USELOCALHOST", "TRUE"},
            {"APPLICATION", "Application"}});
  }
  int32_t connect(const CodesysSim& sim, const char* page = "applet.htm") {
    serveFrom(sim);
    return CDS3_connect(0, sim.url(page).c_str());
  }
  // The simulator's events, each "kind param1 param2 clientid data".
  static std::vector<std::string> kinds(const CodesysSim& sim) {
    std::vector<std::string> out;
    for (const std::string& e : sim.events()) out.push_back(e.substr(0, e.find(' ')));
    return out;
  }
  lvtest::ManualClock clock;
};

// The transports: request engine over the own engine and the back end, and the
// connection slot with and without keep-alive.
struct Transport {
  const char* name;
  int32_t httpsEn, mfcHttpEn, keepAlive;
};
class ConnectOver : public Connect, public ::testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override {
    Connect::SetUp();
    https_en = GetParam().httpsEn;
    cfg.mfc_http_en = GetParam().mfcHttpEn;
    cfg.keep_alive = GetParam().keepAlive;
  }
};

TEST_P(ConnectOver, ASessionWithoutLoginConnectsAndSkipsTheProcessVariables) {
  CodesysSim sim;
  EXPECT_EQ(connect(sim), 1);
  EXPECT_EQ(sim.requests(),
            (std::vector<std::string>{"/WebVisuV3.bin info", "/WebVisuV3.bin 1/2", "/WebVisuV3.bin 4/1",
                                      "/WebVisuV3.bin 4/3"}));
  EXPECT_STREQ(CO_getValue("LV_SkipPPORefresh"), "1");
  EXPECT_EQ(CDS3_session()->clientId, 7u);
  EXPECT_EQ(CDS3_session()->sessionId, 0x4242u);
  EXPECT_TRUE(CDS3_session()->connected);
  // The refresh exchanges go on over the same transport.
  EXPECT_EQ(CDS3_update(), 1);
  EXPECT_EQ(painted.calls, 1);
}
// Every transport hands the status 4000 of a refusing controller to the session.
TEST_P(ConnectOver, Status4000RefusesAtOnce) {
  CodesysSim sim({"srvinfo_status=4000"});
  EXPECT_EQ(connect(sim), -4);
  EXPECT_EQ(sim.requests().size(), 1u);
  EXPECT_STREQ(CO_getValue("cds3_error"), "The controller refused the visualization (HTTP status 4000)");
  EXPECT_NE(logText().find("Failed to get server parameters."), std::string::npos);
}
INSTANTIATE_TEST_SUITE_P(Transports, ConnectOver,
                         ::testing::Values(Transport{"Engine", 1, 0, 1}, Transport{"BackEnd", 1, 3, 1},
                                           Transport{"KeptSlot", 0, 3, 1}, Transport{"NewSlots", 0, 3, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Connect, TwinCatPagesUseTheirServicePath) {
  CodesysSim sim;
  EXPECT_EQ(connect(sim, "Tc3PlcHmiWeb/Port_851/Visu/webvisu.htm"), 1);
  ASSERT_FALSE(sim.requests().empty());
  EXPECT_EQ(sim.requests()[0], "/Tc3PlcHmiWebService info");
}

TEST_F(Connect, ServerInformation) {
  struct Case {
    const char* name;
    std::vector<std::string> options;
    int32_t result;
    uint8_t bigEndian, flag;
  } cases[] = {
      {"most significant byte first", {"order=1"}, 1, 1, 1},
      {"0 and false", {"srvinfo=1|0|3|false"}, 1, 0, 0},
      {"two values fail", {"srvinfo=1|0"}, -4, 0, 0},
  };
  for (const Case& c : cases) {
    CodesysSim sim(c.options);
    EXPECT_EQ(connect(sim), c.result) << c.name;
    if (c.result == 1) {
      EXPECT_EQ(CDS3_session()->serverBigEndian, c.bigEndian) << c.name;
      EXPECT_EQ(CDS3_session()->serverFlag, c.flag) << c.name;
    } else {
      EXPECT_EQ(sim.requests().size(), 51u) << c.name;
    }
  }
}


TEST_F(Connect, Login) {
  std::strcpy(cfg.cds3_key, kTestKey);
  std::strcpy(cfg.http_user, "operator");
  std::strcpy(cfg.http_pass, "secret");
  {
    CodesysSim sim({"login=1", std::string("key=") + kTestKey});
    EXPECT_EQ(connect(sim), 1);
    EXPECT_EQ(CDS3_session()->sessionId, 0x4242u);
  }
  // The pair the login page filled wins over the settings.
  CDS3_setLogin("operator", "wrong");
  {
    CodesysSim sim({"login=1", std::string("key=") + kTestKey});
    EXPECT_EQ(connect(sim), -7);
    std::vector<std::string> requests = sim.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "/WebVisuV3.bin 1/2"), 2);
  }
  EXPECT_EQ(logText().find("secret"), std::string::npos);
  EXPECT_EQ(logText().find(kTestKey), std::string::npos);
}

TEST_F(Connect, LoginWithoutKeyIsRefusedPagesWithoutLoginStillConnect) {
  {
    CodesysSim sim({"login=1"});
    EXPECT_EQ(connect(sim), -3);
    EXPECT_NE(std::string(CO_getValue("cds3_error")).find("cds3_key"), std::string::npos);
  }
  CodesysSim sim;
  EXPECT_EQ(connect(sim), 1);
}

TEST_F(Connect, ClientIdErrorsAreReportedAndTheSequenceGoesOn) {
  for (const auto& [value, text] : {std::pair{"0xFFFFFFFC", "No more memory on the plc."},
                                    std::pair{"0xFFFFFFFD", "Connection to invalid application."}}) {
    CodesysSim sim({std::string("client_id=") + value});
    EXPECT_EQ(connect(sim), 1) << value;
    EXPECT_EQ(CDS3_session()->clientId, 0u) << value;
    EXPECT_NE(logText().find(text), std::string::npos) << value;
  }
}

TEST_F(Connect, Registration) {
  {
    CodesysSim sim({"registration=1,1,0"});
    const int64_t before = CLK_tickMs();
    EXPECT_EQ(connect(sim), 1);
    EXPECT_GE(CLK_tickMs() - before, 2000);
  }
  CodesysSim sim({"registration=5"});
  const int64_t before = CLK_tickMs();
  EXPECT_EQ(connect(sim), -1);
  std::vector<std::string> requests = sim.requests();
  // The first sequence and three restarts, each a new session asked once.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/WebVisuV3.bin 1/2"), 4);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "/WebVisuV3.bin 4/3"), 4);
  EXPECT_GE(CLK_tickMs() - before, 4 * 7000);
  EXPECT_NE(logText().find("Failed to register client ID."), std::string::npos);
}

TEST_F(Connect, NoServerFailsWithinItsAttempts) {
  const uint16_t port = nettest::closedPort();
  ViewState& vs = VM_state();
  vs.serverSelected = 1;
  std::snprintf(vs.serverHost, sizeof vs.serverHost, "127.0.0.1:%u", port);
  ASSERT_EQ(SRVR_setServer(vs.serverHost), 1);
  EXPECT_EQ(CDS3_connect(0, "http://x/applet.htm"), -4);
}

// ---------------------------------------------------------------- first view and events

class Session : public Connect {
 protected:
  void SetUp() override {
    Connect::SetUp();
    sim = std::make_unique<CodesysSim>(std::vector<std::string>{"order=1"});
    ASSERT_EQ(connect(*sim), 1);
    sim->control("clear");
  }
  std::vector<std::string> events() const { return sim->events(); }
  std::unique_ptr<CodesysSim> sim;
};

TEST_F(Session, FirstViewSendsViewportInitAndStartVisualizationLittleEndian) {
  HTML_state().appletWidth = 640;
  HTML_state().appletHeight = 2000;
  EXPECT_EQ(CDS3_openFirstView("Visu"), 0);
  // The page takes the view's size with best fit.
  EXPECT_EQ(DRAW_ctx().pageWidth, 800);
  EXPECT_EQ(events(), (std::vector<std::string>{"516 7 0 7 000000001f0357020000803f",
                                                "1048576 0 0 7 0000030003000000",
                                                "1048576 0 0 7 010000005669737500000000"}));
}

TEST_F(Session, WithoutBestFitTheStartPageSizesThePageAndNoFitIsAsked) {
  CDS3_session()->bestFit = 0;
  HTML_state().appletWidth = 640;
  HTML_state().appletHeight = 2000;
  EXPECT_EQ(CDS3_openFirstView("Visu"), 0);
  EXPECT_EQ(DRAW_ctx().pageWidth, 640);
  EXPECT_EQ(DRAW_ctx().pageHeight, 600);
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(events()[0], "516 0 0 7 000000007f0257020000803f");
}

TEST_F(Session, AFirstViewWithoutReplyIsReported) {
  sim->option("event_result", "5");
  EXPECT_EQ(CDS3_openFirstView("Visu"), -1);
  EXPECT_NE(logText().find("Failed first view invalidation."), std::string::npos);
}

TEST_F(Session, EditTextMeasuresAndViewport) {
  DRAW_setPageSize(800, 600);
  CDS3_sendEditText("42", 1);
  CDS3_sendEditText("", 0);
  CDS3_refreshView();
  EXPECT_EQ(events(), (std::vector<std::string>{"512 1 0 7 34320000", "512 2 0 7 00000000",
                                                "516 7 0 7 000000001f0357020000803f"}));
  EXPECT_TRUE(CDS3_session()->editTextSent);
}

TEST_F(Session, MeasurementResultsGoInServerOrderAsManyWholeEntriesAsFit) {
  Cds3Measures& m = CDS3_measures();
  m.textCount = 2;
  m.textSizes[0] = 100;
  m.textSizes[1] = 14;
  m.textSizes[2] = 7;
  m.textSizes[3] = 15;
  CDS3_update();
  m.textCount = 0;
  m.charCount = 3;
  m.charValues[0] = 4;
  m.charValues[1] = 9;
  m.charValues[2] = 15;
  CDS3_update();
  m.charCount = 8190;
  CDS3_update();
  std::vector<std::string> e = events();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0], "518 0 0 7 0064000e0007000f");
  EXPECT_EQ(e[1], "519 0 0 7 00040009000f0000");
  // 8,178 values are 16,356 bytes, the most one container holds.
  EXPECT_EQ(e[2].size() - std::string("519 0 0 7 ").size(), 16356u * 2);
}

TEST_F(Session, PointerArbitration) {
  struct Case {
    const char* name;
    std::vector<std::array<int, 3>> queued;  // kind, x, y
    std::vector<std::string> sent;           // kind and param1 of each event, in order
  } cases[] = {
      {"a press queued first goes first, a move before the release is dropped",
       {{0, 10, 20}, {1, 11, 21}, {2, 12, 22}},
       {"2 655380", "4 786454"}},
      {"a newer move replaces the pending one", {{1, 1, 1}, {1, 5, 6}}, {"16 327686"}},
      {"a release older than a move goes before it", {{2, 3, 3}, {1, 4, 4}}, {"4 196611", "16 262148"}},
      {"a negative y keeps x", {{0, 3, -1}}, {"2 262143"}},
  };
  for (const Case& c : cases) {
    sim->control("clear");
    for (const auto& q : c.queued) CDS3_queuePointerEvent(q[0], static_cast<int16_t>(q[1]), static_cast<int16_t>(q[2]));
    for (size_t i = 0; i < c.sent.size() + 1; ++i) EXPECT_EQ(CDS3_update(), 1) << c.name;
    std::vector<std::string> got;
    for (const std::string& e : events()) got.push_back(e.substr(0, e.find(' ', e.find(' ') + 1)));
    std::vector<std::string> expected = c.sent;
    expected.push_back("1 0");  // then an idle exchange
    EXPECT_EQ(got, expected) << c.name;
  }
}

TEST_F(Session, PaintDataOverThreeRepliesAndPointerEventsWaitForThem) {
  sim->option("paint_bytes", "48");
  sim->option("paint_parts", "3");
  CDS3_update();
  CDS3_queuePointerEvent(0, 5, 5);
  CDS3_update();
  EXPECT_EQ(painted.calls, 0);
  CDS3_update();
  EXPECT_EQ(painted.calls, 1);
  EXPECT_EQ(painted.lastSize, 48u);
  CDS3_update();
  EXPECT_EQ(kinds(*sim), (std::vector<std::string>{"1", "continue", "continue", "2"}));
}

TEST_F(Session, RestartsAfterFailuresEmptyPaintsAndAnInvalidClient) {
  CO_setValue("@CURRENT_URL", sim->url("applet.htm").c_str());
  struct Case {
    const char* name;
    const char* option;
    int updates;  // the exchanges up to the restart
  } cases[] = {
      {"ten cycles without answer", "event_result=5", 10},
      {"a hundred empty paints", "paint_bytes=0", 100},
      {"an invalid client", "event_result=65535", 1},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(connect(*sim), 1);
    std::string option = c.option;
    sim->option(option.substr(0, option.find('=')), option.substr(option.find('=') + 1));
    VM_state().pageName[0] = '\0';
    for (int i = 0; i < c.updates - 1; ++i) CDS3_update();
    EXPECT_STREQ(VM_state().pageName, "") << c.name;
    CDS3_update();
    EXPECT_STREQ(VM_state().pageName, sim->url("applet.htm").c_str()) << c.name;
    sim->option("event_result", "0");
    sim->option("paint_bytes", "16");
  }
  EXPECT_NE(logText().find("An error happened. Will automatically restart."), std::string::npos);
}

TEST_F(Session, DialogClosedSendsTheEditTextOnceAndTheViewport) {
  DRAW_setPageSize(800, 600);
  CO_setValue("cds3_editbox", "17");
  VM_state().dialogKind = 102;
  CDS3_onDialogViewClosed();
  CDS3_onDialogViewClosed();
  EXPECT_EQ(kinds(*sim), (std::vector<std::string>{"512", "516", "516"}));
}

TEST_F(Session, NothingIsSentBeforeTheConnect) {
  CDS3_reset();
  CDS3_queuePointerEvent(0, 1, 1);
  CDS3_sendEditText("x", 1);
  CDS3_refreshView();
  EXPECT_EQ(CDS3_update(), 0);
  EXPECT_TRUE(events().empty());
}

}  // namespace
}  // namespace cds3test
