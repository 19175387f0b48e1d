// The connect sequence, the first view and the refresh exchanges against the V3
// simulator, on the manual clock.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "codesys/cds3_fixture.h"
#include "core/clock.h"
#include "draw/draw_frame.h"
#include "page/pointer_input.h"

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
  // A simulator of big-endian frames the session is connected to, its records cleared.
  std::unique_ptr<CodesysSim> connectedSim() {
    auto sim = std::make_unique<CodesysSim>(std::vector<std::string>{"order=1"});
    EXPECT_EQ(connect(*sim), 1);
    sim->control("clear");
    return sim;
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
const auto kTransports = ::testing::Values(Transport{"Engine", 1, 0, 1}, Transport{"BackEnd", 1, 3, 1},
                                           Transport{"KeptSlot", 0, 3, 1}, Transport{"NewSlots", 0, 3, 0});
std::string transportName(const ::testing::TestParamInfo<Transport>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Transports, ConnectOver, kTransports, transportName);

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
    sim = connectedSim();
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

// A text typed after a tap goes after the tap's press and release, and after the
// parts of paint data announced before it, which its request could not carry.
TEST_F(Session, ATypedTextGoesAfterTheInputsAndPaintDataBeforeIt) {
  sim->option("paint_bytes", "48");
  sim->option("paint_parts", "2");
  CDS3_update();
  CDS3_queuePointerEvent(0, 5, 5);
  CDS3_queuePointerEvent(2, 5, 5);
  CDS3_sendEditText("42", 1);
  EXPECT_EQ(kinds(*sim), (std::vector<std::string>{"1", "continue", "2", "continue", "4", "continue", "512"}));
  EXPECT_EQ(logText().find("did not take"), std::string::npos);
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
      {"a move then a tap within one cycle: the press before the release, the move taken into the press",
       {{1, 9, 9}, {0, 10, 20}, {2, 10, 20}},
       {"2 655380", "4 655380"}},
      {"release, press, release: each once, in order",
       {{2, 1, 1}, {0, 2, 2}, {2, 3, 3}},
       {"4 65537", "2 131074", "4 196611"}},
      {"three quick taps: three pairs in order",
       {{0, 1, 1}, {2, 1, 1}, {0, 2, 2}, {2, 2, 2}, {0, 3, 3}, {2, 3, 3}},
       {"2 65537", "4 65537", "2 131074", "4 131074", "2 196611", "4 196611"}},
      {"a move between taps waits between them", {{0, 1, 1}, {2, 1, 1}, {1, 4, 4}}, {"2 65537", "4 65537", "16 262148"}},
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

// Taps of a touch screen (move, press, release) while the controller is not asked:
// whole taps wait, in order, as many as the queue holds; a press that finds it full
// is dropped with its release, each with a line, and the queue takes taps again
// once it has gone out.
TEST_F(Session, AFullInputQueueDropsWholeTapsWithALine) {
  auto tap = [](int16_t at) {
    CDS3_queuePointerEvent(1, at, at);
    CDS3_queuePointerEvent(0, at, at);
    CDS3_queuePointerEvent(2, at, at);
  };
  for (int16_t i = 0; i < 40; ++i) tap(i);
  tap(99);
  std::vector<std::string> expected;
  for (int i = 0; i < CDS3_INPUT_QUEUE_SIZE / 2; ++i)
    for (const char* kind : {"2 ", "4 "}) expected.push_back(kind + std::to_string(i << 16 | i));
  for (size_t i = 0; i < expected.size(); ++i) CDS3_update();
  tap(77);
  CDS3_update();
  CDS3_update();
  expected.push_back("2 " + std::to_string(77 << 16 | 77));
  expected.push_back("4 " + std::to_string(77 << 16 | 77));
  std::vector<std::string> got;
  for (const std::string& e : events()) got.push_back(e.substr(0, e.find(' ', e.find(' ') + 1)));
  EXPECT_EQ(got, expected);
  const std::string log = logText();
  EXPECT_NE(log.find("CDS3: 64 inputs wait for the controller; the press at 32,32 is dropped"), std::string::npos)
      << log;
  EXPECT_NE(log.find("CDS3: The release at 32,32 is dropped with its press"), std::string::npos) << log;
  EXPECT_NE(log.find("the press at 99,99 is dropped"), std::string::npos) << log;
}

// Taps made while the controller hung are not replayed seconds later: a press that
// waited past the bound goes with its release, with a line; the taps after it go.
TEST_F(Session, APressThatWaitedTooLongIsNotReplayed) {
  lvtest::ManualClock clock;
  CDS3_queuePointerEvent(0, 3, 3);
  CDS3_queuePointerEvent(2, 3, 3);
  clock.advanceMs(CDS3_STALE_PRESS_MS + 1000);
  CDS3_queuePointerEvent(0, 4, 4);
  CDS3_queuePointerEvent(2, 4, 4);
  for (int i = 0; i < 4; ++i) CDS3_update();
  std::vector<std::string> got;
  for (const std::string& e : events()) got.push_back(e.substr(0, e.find(' ', e.find(' ') + 1)));
  const std::string at4 = std::to_string(4 << 16 | 4);
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(got[0], "2 " + at4);
  EXPECT_EQ(got[1], "4 " + at4);
  for (const std::string& e : got) EXPECT_EQ(e.find(std::to_string(3 << 16 | 3)), std::string::npos) << e;
  EXPECT_NE(logText().find("CDS3: The press at 3,3 is not sent: it waited more than 2000 ms for the controller"),
            std::string::npos)
      << logText();
}

// Inputs while no session is up reach nothing: a line says so, once per outage.
TEST_F(Connect, InputsWithoutASessionAreSaidOnce) {
  CDS3_queuePointerEvent(0, 1, 1);
  CDS3_queuePointerEvent(2, 1, 1);
  CDS3_queuePointerEvent(0, 2, 2);
  const std::string log = logText();
  const std::string line = "CDS3: No session with the controller: the operator's input is not sent";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << "once";
}

// A new session (a restart, another page) sends nothing queued for the old one,
// and says so.
TEST_F(Session, InputsOfAnOldSessionAreDroppedWithALine) {
  CDS3_queuePointerEvent(0, 1, 1);
  CDS3_queuePointerEvent(1, 2, 2);
  ASSERT_EQ(connect(*sim), 1);
  sim->control("clear");
  EXPECT_EQ(CDS3_update(), 1);
  EXPECT_EQ(kinds(*sim), std::vector<std::string>{"1"});
  EXPECT_NE(logText().find("CDS3: Inputs not sent, the visualization starts again: 1 presses or releases"), std::string::npos);
}

// The release of a press the new session never got (dropped with the old session's
// queue, or made while no session was up) does not reach the controller alone.
TEST_F(Connect, AReleaseWhosePressNoSessionGotIsNotSent) {
  struct Case {
    const char* name;
    bool pressBeforeTheSession;  // else the press waits in a session that starts again
  };
  size_t cases = 0;
  for (const Case c : {Case{"press without a session", true}, Case{"press of the old session", false}}) {
    CodesysSim sim({"order=1"});
    if (c.pressBeforeTheSession) {
      CDS3_queuePointerEvent(0, 1, 1);
      ASSERT_EQ(connect(sim), 1) << c.name;
    } else {
      ASSERT_EQ(connect(sim), 1) << c.name;
      CDS3_queuePointerEvent(0, 1, 1);
      ASSERT_EQ(connect(sim), 1) << c.name;
    }
    sim.control("clear");
    CDS3_queuePointerEvent(2, 1, 1);
    CDS3_queuePointerEvent(0, 5, 5);
    CDS3_queuePointerEvent(2, 5, 5);
    for (int i = 0; i < 4; ++i) CDS3_update();
    std::vector<std::string> got;
    for (const std::string& k : kinds(sim))
      if (k == "2" || k == "4") got.push_back(k);
    EXPECT_EQ(got, (std::vector<std::string>{"2", "4"})) << c.name << ": the tap after it goes whole";
    ++cases;
    EXPECT_EQ(timesLogged("CDS3: The release at 1,1 is dropped with its press"), cases) << c.name << "\n" << logText();
  }
}

// A press, release or typed text the controller does not take (a failed exchange,
// an empty reply, an error result) is named in a line; the inputs after it still go,
// and an input's error result is not taken for a failed initialisation.
class SessionOver : public ConnectOver {
 protected:
  void SetUp() override {
    ConnectOver::SetUp();
    sim = connectedSim();
  }
  std::unique_ptr<CodesysSim> sim;
};

TEST_P(SessionOver, AnInputTheControllerDoesNotTakeIsNamedInTheLog) {
  struct Case {
    const char* refuse;  // the simulator's option
    const char* input;   // as the line names it
    const char* reason;
    // The library engine fails a request answered with an error status itself
    // (and logs the status): the session only learns that it failed.
    const char* libraryReason;
  } cases[] = {
      {"2:500", "press at 5,6", "HTTP status 500", "the request failed"},
      {"2:403", "press at 5,6", "HTTP status 403", "the request failed"},
      {"2:empty", "press at 5,6", "an empty reply", "an empty reply"},
      {"2:r5", "press at 5,6", "result 5", "result 5"},
      {"4:500", "release at 5,6", "HTTP status 500", "the request failed"},
      {"512:500", "typed text of 2 bytes", "HTTP status 500", "the request failed"},
      {"512:empty", "typed text of 2 bytes", "an empty reply", "an empty reply"},
      {"512:r9", "typed text of 2 bytes", "result 9", "result 9"},
  };
  const bool library = GetParam().httpsEn != 0 && (GetParam().mfcHttpEn & 1) != 0;
  for (const Case& c : cases) {
    sim->option("refuse", c.refuse);
    sim->control("clear");
    const std::string line = std::string("CDS3: The controller did not take the ") + c.input + " (" +
                             (library ? c.libraryReason : c.reason) + ")\n";
    const std::string releaseLine = "CDS3: The release at 5,6 is not sent: its press did not reach the controller";
    const size_t logged = timesLogged(line), releasesLogged = timesLogged(releaseLine);
    const bool text = std::string(c.refuse).rfind("512:", 0) == 0;
    if (text) {
      CDS3_sendEditText("42", 1);
    } else {
      CDS3_queuePointerEvent(0, 5, 6);
      CDS3_queuePointerEvent(2, 5, 6);
      CDS3_update();
      CDS3_update();
    }
    CDS3_update();
    EXPECT_EQ(timesLogged(line), logged + 1) << c.refuse << "\n" << logText();
    const std::string log = logText();
    EXPECT_EQ(log.find("Error during initializing visualization"), std::string::npos) << c.refuse << "\n" << log;
    // The input was tried once; what came after it went, but never the release of a
    // press the controller did not take: a release alone is no input of the operator's.
    const bool pressRefused = std::string(c.refuse).rfind("2:", 0) == 0;
    const std::vector<std::string> expected = text           ? std::vector<std::string>{"512", "1"}
                                              : pressRefused ? std::vector<std::string>{"2", "1"}
                                                             : std::vector<std::string>{"2", "4", "1"};
    EXPECT_EQ(kinds(*sim), expected) << c.refuse;
    EXPECT_EQ(timesLogged(releaseLine), releasesLogged + (pressRefused ? 1 : 0)) << c.refuse << "\n" << log;
  }
  // An idle exchange's error result keeps its own line.
  sim->option("refuse", "1:r7");
  CDS3_update();
  EXPECT_NE(logText().find("CDS3: Error during initializing visualization 7"), std::string::npos);
}
INSTANTIATE_TEST_SUITE_P(Transports, SessionOver, kTransports, transportName);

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
