// The program's wiring: the connections between system COs, dialogs, keypads and
// text fields whose two ends could be crossed without any module noticing.
#include "app/program_wiring.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <sstream>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "../page/page_test_support.h"
#include "../page/view_test_support.h"
#include "core/log.h"
#include "core/trace.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/fmt_entry.h"
#include "data/keypad_var.h"
#include "data/plcpost.h"
#include "data/val_access.h"
#include "net/corva_sim.h"
#include "page/start_page.h"
#include "net/http_types.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/net_hooks.h"
#include "data/sys_co.h"
#include "data/sys_wiring.h"
#include "data/tcr_table.h"
#include "data/val_access.h"
#include "draw/draw_context.h"
#include "draw/draw_frame.h"
#include "draw/gfx_font_cache.h"
#include "net/cl_request.h"
#include "net/corva_sim.h"
#include "net/inet.h"
#include "net/net_peers.h"
#include "net/srvr_auth.h"
#include "net/srvr_client.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "net/srvr_detect.h"
#include "page/gestures.h"
#include "page/html_page.h"
#include "page/teq_if.h"
#include "page/act_engine.h"
#include "page/dialog.h"
#include "page/keyboard.h"
#include "page/pointer_input.h"
#include "page/start_page.h"
#include "widgets/event_area.h"
#include "widgets/keypad.h"
#include "remote/vnc_viewer.h"
#include "draw/draw_pixel.h"
#include "widgets/text_field.h"
// After the page headers: the window headers make "slots" a keyword.
#include "app/app_main.h"
#include "app/edit_controls.h"
#include "app/lumaview_view.h"
#include "app/settings.h"
#include "platform/virtual_keys.h"
#include "support/qt_test_app.h"

namespace {

const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new lvtest::QtEnvironment);

// The program's own wiring over fresh stores, with recording painters for every
// class so that pages load without drawing.
class Wiring : public ::testing::Test {
 protected:
  viewtest::ViewEnv env;

  Wiring() {
    SYSCO_reset();
    SV_resetKeypad();
    TF_reset();
    DLG_reset();
    SV_installCallbacks();
    SYSCO_registerHooks();
    PROGRAM_wireViewManager();
    PROGRAM_wireSystemCos();
    TEQ_resetPainterLoaders();
    for (int id = 0; id < PL_COUNT; ++id) TEQ_setPainterLoader(static_cast<PainterLoaderId>(id), pagetest::testLoader);
    TEQ_hooks().loadTeqFile = [](const char* name) { return static_cast<int>(VM_loadTeqFile(name, 0, 0)); };
  }

  void loadPage() {
    auto bytes = pagetest::page(105, [](TeqWriter& w) {
      w.dimension(400, 300);
      TeqWPainter p;
      p.className = "XRectangleP", p.classNumber = 1, p.withLength = true;
      p.x = 10, p.y = 10, p.w = 50, p.h = 40;
      w.painterWithCommonPart(p, TeqWMPainter{});
      w.endMarker();
    });
    lvtest::writeFile(env.dir().file("Page.teq"), std::string(bytes.begin(), bytes.end()));
    ASSERT_EQ(VM_loadTeqFile("Page.teq", 1, 1), 0);
  }

  // A keypad edit of the CO "Target" as a text field starts it.
  static void editTarget() {
    KeypadState& kp = KP_state();
    std::snprintf(kp.targetName, sizeof kp.targetName, "Target");
    kp.targetKind = VK_CO;
    CO_setValue("Target", "old");
    CO_setValue("_KEYPAD", "42");
  }
};

TEST_F(Wiring, MessageBoxCloseActionClosesTheOpenBox) {
  loadPage();
  ASSERT_EQ(VM_setMessageBoxPage("MsgBox"), 1);
  ASSERT_EQ(VM_openMessageBox(), 1);
  ASSERT_EQ(VM_openDialogView(), 1);
  ASSERT_NE(VM_state().dialogKind, 0);
  CO_setValue("LV_MBox.action", "CLOSE");
  EXPECT_EQ(VM_state().dialogKind, 0);
  EXPECT_EQ(OB_table().count, 1) << "the page's own object stays";
}

TEST_F(Wiring, KeypadCloseMinusOneWritesTheValueAndEndsTheInput) {
  editTarget();
  CO_setValue("_KEYPADCLOSE", "-1");
  EXPECT_STREQ(CO_getValue("Target"), "42");
  EXPECT_TRUE(KP_state().writeDone);
  EXPECT_EQ(SV_keypadCloseMode(), 0) << "closing the keypad view ended the keypad input";
}

TEST_F(Wiring, KeypadCloseZeroDropsTheEntry) {
  editTarget();
  CO_setValue("_KEYPADCLOSE", "0");
  EXPECT_STREQ(CO_getValue("Target"), "old");
  EXPECT_FALSE(KP_state().writeDone);
  EXPECT_EQ(SV_keypadCloseMode(), 0);
}

TEST_F(Wiring, KeypadOpenNamesTheKeypadDialog) {
  loadPage();
  CO_setValue("_KEYPAD_OPEN", "alphapad.teq");
  EXPECT_EQ(VM_state().dialogKind, DLG_KIND_KEYPAD);
  EXPECT_STREQ(VM_state().dialogName, "alphapad.teq");
}

TEST_F(Wiring, FileOpenDialogVariablesReachTheDialogState) {
  EXPECT_STREQ(CO_getValue("LV_FileOpenDlg.filter"), "*.*");
  CO_setValue("LV_FileOpenDlg.filter", "*.csv");
  ASSERT_NE(DLG_fileOpenState(), nullptr);
  EXPECT_STREQ(DLG_fileOpenState()->filter, "*.csv");
  EXPECT_STREQ(CO_getValue("@LV_FileOpenDlg.filter"), "*.csv");
}

// ---------------------------------------------------------------- the whole program's wiring

std::string startPage(const std::string& params) {
  return "<html><body><applet code=\"pravonTest.class\" width=\"640\" height=\"480\">\n" + params +
         "</applet></body></html>\n";
}

std::string param(const char* name, const char* value) {
  return std::string("<param name=\"") + name + "\" value=\"" + value + "\">\n";
}

TeqWAction pageAction(uint16_t trigger, uint16_t code, TeqWValue destination = {}, TeqWValue source = {}) {
  TeqWAction a;
  a.trigger = trigger;
  a.code = code;
  a.destination = std::move(destination);
  a.source = std::move(source);
  return a;
}

// A rectangle on a 400 x 300 page, at (x, y) 50 x 40, with these actions.
struct PageRect {
  int x, y;
  std::vector<TeqWAction> actions;
  const char* className = "XRectangleP";
  int classNumber = 1;
};

// PROGRAM_wireSubsystems over fresh stores, with the real painters and a start page
// read from the application folder.
class Program : public ::testing::Test {
 protected:
  viewtest::ViewEnv env;

  Program() {
    cfg.conTimeoutMs = cfg.rcvTimeoutMs = cfg.sndTimeoutMs = 2000;
    SYSCO_reset();
    SV_resetKeypad();
    TF_reset();
    DLG_reset();
    TCR_reset();
    KB_reset();
    IN_reset();
    SRVR_resetAuth();
    SRVR_resetClient();
    SRVR_resetFiles();
    CL_resetRequests();
    PCV_resetTransport();
    SV_installCallbacks();
    TEQ_resetPainterLoaders();
    PROGRAM_wireSubsystems();
    // The page run belongs to a running program.
    appState.running = 1;
    VM_state().running = 1;
  }
  ~Program() override {
    appState.running = 0;
    traceFlags = 0;
    TCR_reset();
    SRVR_resetClient();
    SRVR_setHostText(nullptr);
  }

  void write(const std::string& name, const std::string& text) { lvtest::writeFile(env.dir().file(name), text); }

  void writePage(const std::string& name, const std::vector<PageRect>& rects) {
    auto bytes = pagetest::page(105, [&](TeqWriter& w) {
      w.dimension(400, 300);
      for (const PageRect& r : rects) {
        TeqWPainter p;
        p.className = r.className, p.classNumber = r.classNumber, p.withLength = true;
        p.x = r.x, p.y = r.y, p.w = 50, p.h = 40;
        TeqWMPainter mp;
        mp.actions = r.actions;
        w.painterWithCommonPart(p, mp);
      }
      w.endMarker();
    });
    write(name, std::string(bytes.begin(), bytes.end()));
  }

  // Loads Start.html with these applet parameters; its page is Page.teq.
  int32_t loadStart(const std::string& params, const std::vector<PageRect>& rects = {{10, 10, {}}}) {
    writePage("Page.teq", rects);
    write("Start.html", startPage(param("ProjectName", "Proj") + param("MainTEQName", "Page.teq") + params));
    std::snprintf(VM_state().pageName, sizeof VM_state().pageName, "%s", "Start.html");
    return loadHtmlFile(VM_state().pageName);
  }

  // The simulator as a plcpost controller (type 12), selected as a start URL's
  // server is (link mode 1).
  static void linkPlcpost(const nettest::CorvaSim& sim) {
    VM_selectServer(sim.host().c_str(), "");
    ASSERT_EQ(VM_state().serverSelected, 1);
    ASSERT_EQ(PPO_link().linkMode, 1);
    PPO_link().controllerType = 12;
  }

  static std::string co(const char* name) {
    const char* value = CO_getValue(name);
    return value != nullptr ? value : "(null)";
  }

  // A keypad edit of the CO "Target" that the text field `field` opened.
  static void editTargetOf(int16_t field) {
    KeypadState& kp = KP_state();
    std::snprintf(kp.targetName, sizeof kp.targetName, "Target");
    kp.targetKind = VK_CO;
    CO_setValue("Target", "old");
    CO_setValue("_KEYPAD_TF_FOCUS", std::to_string(field).c_str());
    CO_setValue("_KEYPAD", "42");
  }
};

constexpr const char* kSymbols =
    "#!-- VERSION = 4\n"
    "#!-- N = 2\n"
    "Temp;MW100;0;5000;dec.2;bar; ;2;0;0;4000\n"
    "Level;MW104;0;100;int;%;MW106\n";

TEST_F(Program, TheStartPagesSymbolTableMapsNamesFormatsAndChecksEntries) {
  write("symbols.txt", kSymbols);
  nettest::CorvaSim sim("MW100=1234\nMW104=7\n");
  ASSERT_EQ(loadStart(param("InitPPOASCIIName", "symbols.txt")), 1) << env.log();
  linkPlcpost(sim);

  EXPECT_STREQ(PPO_registerName("Temp"), "MW100");
  EXPECT_STREQ(PPO_registerName("Level"), "MW104");
  EXPECT_STREQ(PPO_registerName("Pressure"), "Pressure") << "a name without entry stays itself";

  ASSERT_EQ(PPO_refresh(1), 1) << env.log();
  // Raw 1234 with gain 2, shown with two decimals.
  EXPECT_STREQ(PPO_getValue("MW100"), "24.68");
  EXPECT_STREQ(PPO_getValue("MW104"), "7");
  EXPECT_STREQ(VAL_getUnitText("MW100", VK_PPO), "bar");
  EXPECT_STREQ(VAL_getUnitText("MW104", VK_PPO), "%");
  EXPECT_STREQ(TCR_getMax(TCR_findForName("MW100")), "50.00");
  EXPECT_STREQ(DATA_hooks().TCR_getWriteAddress("Level"), "MW106");

  // Entries are checked against the entry limits 0..40.00 and leave in raw units.
  struct EntryCase {
    const char* text;
    const char* written;  // null: refused
  } entries[] = {{"30", "MW100=1500"}, {"40", "MW100=2000"}, {"40.01", nullptr}, {"50", nullptr}, {"-1", nullptr}};
  for (const EntryCase& c : entries) {
    sim.control("clear");
    PPO_setValue("MW100", c.text, 256);
    std::vector<std::string> writes = sim.writes();
    if (c.written == nullptr)
      EXPECT_TRUE(writes.empty()) << c.text << " was written";
    else
      EXPECT_EQ(writes, std::vector<std::string>{c.written}) << c.text;
  }
}

// A page's action that writes a password variable past its limits names the mask
// where the value would stand: in the error box of a press's action, and in the log
// line of an action of a list (a repaint's), where entry errors go to the log only.
// Both the limits of the symbol's range and its version-4 entry limits.
TEST_F(Program, APasswordAPageWritesPastItsLimitsIsReportedMasked) {
  // Limits that differ, so that each row has its own line.
  write("symbols.txt", "#!-- VERSION = 4\n#!-- N = 2\nPin;MW200;0;99;int\nCode;MW210;0;9999;int; ; ;1;0;0;98\n");
  nettest::CorvaSim sim("MW200=1\nMW210=1\n");
  auto writeOf = [](uint16_t trigger, const char* name) {
    return pageAction(trigger, 14, TeqWValue::of(VK_PWPPO, name), TeqWValue::of(VK_STRING, "314159"));
  };
  ASSERT_EQ(loadStart(param("InitPPOASCIIName", "symbols.txt"),
                      {{10, 10, {writeOf(TRIG_MOUSE_UP, "Pin")}},
                       {100, 10, {writeOf(TRIG_MOUSE_UP, "Code")}},
                       {200, 10, {writeOf(TRIG_REPAINT, "Pin")}},
                       {300, 10, {writeOf(TRIG_REPAINT, "Code")}}}),
            1)
      << env.log();
  linkPlcpost(sim);
  // A repaint runs its actions once the page's values are current.
  ASSERT_EQ(PPO_refresh(1), 1) << env.log();
  cfg.debug_level = 2;
  errorReporter.msgBoxPageAvailable = 1;
  LOG_hooks().messageBoxText = CO_messageBoxText;
  constexpr const char* kShownRange = "Value is out of range!\n ********\n (0 .. 99)\n";
  constexpr const char* kShownLimits = "Value is out of range!\n ********\n (0 .. 98)\n";
  constexpr const char* kLoggedRange = "Value (********) is out of range [0 .. 99]";
  constexpr const char* kLoggedLimits = "Value (********) is out of range [0 .. 98]";
  struct Case {
    const char* what;
    int16_t id;  // the page's objects in order, 50 wide, 100 apart
    bool pressed;  // else painted
    const char* report;
  } cases[] = {
      {"a press, the range", 0, true, kShownRange},
      {"a press, the entry limits", 1, true, kShownLimits},
      {"a repaint, the range", 2, false, kLoggedRange},
      {"a repaint, the entry limits", 3, false, kLoggedLimits},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CO_messageBoxText()[0] = '\0';
    VM_state().messageBoxPending = 0;
    // The increments compute from values a read carried.
    for (const char* address : {"MW200", "MW210"}) PPO_storeValue(PPO_find(address), nullptr, "1");
    const size_t logged = env.log().size();
    if (c.pressed) {
      const auto x = static_cast<int16_t>(c.id * 100 + 20);
      MH_mouseDown(x, 20, 0);
      MH_mouseUp(x, 20, 0);
    } else {
      OB_notify(c.id, NE_PAINT, 0, nullptr);
    }
    const std::string log = env.log().substr(logged);
    const std::string box = CO_messageBoxText();
    EXPECT_EQ(log.find("314159"), std::string::npos) << log;
    EXPECT_EQ(box.find("314159"), std::string::npos) << box;
    EXPECT_NE((c.pressed ? box : log).find(c.report), std::string::npos) << log << box;
  }
  errorReporter = ErrorReporterState{};
  LOG_hooks().messageBoxText = [] { return static_cast<char*>(nullptr); };
}

TEST_F(Program, ReleasingTheVisualizationForgetsTheSymbolTable) {
  write("symbols.txt", kSymbols);
  ASSERT_EQ(loadStart(param("InitPPOASCIIName", "symbols.txt")), 1) << env.log();
  ASSERT_STREQ(PPO_registerName("Temp"), "MW100");
  // The next start page has none: nothing of the old table answers.
  ASSERT_EQ(loadStart(""), 1) << env.log();
  EXPECT_STREQ(PPO_registerName("Temp"), "Temp");
  EXPECT_EQ(TCR_findByName("Temp"), nullptr);
  EXPECT_EQ(TCR_version(), 0);
}

// Refreshes that fail before the values turn "Not available".
TEST_F(Program, FailedRefreshesUntilAWarningFollowTheStartPage) {
  struct Case {
    std::string params;
    int failures;
  } cases[] = {{"", 3}, {param("CGIFAILNBR_UNTILWARN", "10"), 10}, {param("CGIFAILNBR_UNTILWARN", "1"), 1}};
  nettest::CorvaSim sim("Temp=7\n");
  sim.fault("reset");
  for (const Case& c : cases) {
    ASSERT_EQ(loadStart(c.params), 1) << env.log();
    linkPlcpost(sim);
    PPO_setFailureCount(0);  // the count outlives a start page
    PPO_registerName("Temp");
    PPO_storeByName("Temp", "7");
    int failed = 0;
    while (failed < 20 && std::string(PPO_getValue("Temp")) == "7") {
      EXPECT_EQ(PPO_refresh(1), 0);
      ++failed;
    }
    EXPECT_EQ(failed, c.failures) << c.params;
    EXPECT_STREQ(PPO_getValue("Temp"), "Not available");
  }
}

TEST_F(Program, PlcpostControllersReadWithThePageKeyAndWriteByPost) {
  nettest::CorvaSim sim("Temp=21.5\nLevel= 3 \n");
  ASSERT_EQ(loadStart(""), 1) << env.log();
  linkPlcpost(sim);
  PPO_registerName("Temp");
  PPO_registerName("Level");
  ASSERT_EQ(PPO_refresh(1), 1) << env.log();
  EXPECT_STREQ(PPO_getValue("Temp"), "21.5");
  EXPECT_STREQ(PPO_getValue("Level"), "3") << "values are trimmed";
  std::vector<std::string> requests = sim.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back(), "/plc?Page") << "the page key of Page.teq";

  EXPECT_EQ(PPO_setValue("Temp", "30", 256), 1) << env.log();
  EXPECT_EQ(sim.writes(), std::vector<std::string>{"Temp=30"});
  EXPECT_EQ(sim.value("Temp"), "30");
}

// A controller with more values than 16 KB of lines: the page's values are read
// from the whole reply, on both HTTP engines.
TEST_F(Program, PlcpostRepliesAreReadWhole) {
  std::string values = "Temp=21.5\n";
  for (int i = 0; i < 700; ++i) values += "Filler" + std::to_string(i) + "=" + std::string(20, 'x') + "\n";
  values += "Level=3\n";
  nettest::CorvaSim sim(values);
  ASSERT_EQ(loadStart(""), 1) << env.log();
  linkPlcpost(sim);
  PPO_registerName("Temp");
  PPO_registerName("Level");
  for (int engine : {0, 3}) {
    SCOPED_TRACE(engine);
    cfg.mfc_http_en = engine;
    sim.control("set?Level=" + std::to_string(4 + engine));
    EXPECT_EQ(PPO_refresh(1), 1) << env.log();
    EXPECT_STREQ(PPO_getValue("Temp"), "21.5");
    EXPECT_EQ(std::string(PPO_getValue("Level")), std::to_string(4 + engine));
  }
}

// The log shows the first ten ReadFile requests of a variable list: a variable
// registered starts the count again. (The libcurl back end counts them; the own
// engine logs no request lines of its own at this level.)
TEST_F(Program, ARegisteredVariableLogsTheNextCyclicRequestsAgain) {
  nettest::CorvaSim sim;
  ASSERT_EQ(loadStart(""), 1) << env.log();
  linkPlcpost(sim);
  cfg.debug_level = 2;
  cfg.mfc_http_en = 3;
  INET_reset();
  auto read = [] { CLHTTP_sendCgi("GET", "cgi-bin/ReadFile.exe?Panel"); };
  for (int i = 0; i < 12; ++i) read();
  PPO_registerName("Fresh");
  read();
  // Ten of the first twelve, and the one after the new variable (the log counts a
  // line the same as the last one of its call, written at the close).
  LOG_close();
  const std::string text = lvtest::readFile(env.dir().file("view_log.txt"));
  EXPECT_EQ(lvtest::timesLogged(text, "GET: http://" + sim.host() + "/cgi-bin/ReadFile.exe?Panel\n"), 11u) << text;
  INET_reset();
}

TEST_F(Program, ThePointerPositionReadsScaledAndUnscaled) {
  struct Case {
    double factor;
    const char* x;
    const char* y;
  } cases[] = {{1.0, "120", "60"}, {2.0, "60", "30"}, {0.5, "240", "120"}};
  IN_setMousePosition(120, 60);  // as the view's move handler does
  for (const Case& c : cases) {
    TEQ_pageScale().xFactor = TEQ_pageScale().yFactor = c.factor;
    EXPECT_EQ(co("LV_MOUSE.move.x"), c.x) << c.factor;
    EXPECT_EQ(co("LV_MOUSE.move.y"), c.y) << c.factor;
    EXPECT_EQ(co("LV_MOUSE.move.px"), "120");
    EXPECT_EQ(co("LV_MOUSE.move.py"), "60");
  }
}

// Closing the keypad hands the focus back to the text field it edited.
TEST_F(Program, ClosingTheKeypadFocusesItsTextField) {
  struct Case {
    const char* close;
    int showSelection;
    bool moves;
  } cases[] = {{"-1", 1, true}, {"0", 1, true}, {"0", 0, false}};
  for (const Case& c : cases) {
    OB_reset();
    viewtest::record().notifies.clear();
    cfg.show_selection = c.showSelection;
    const int16_t button = viewtest::addObject();
    const int16_t field = viewtest::addObject();
    OB_table().focusId = button;
    editTargetOf(field);
    CO_setValue("_KEYPADCLOSE", c.close);
    const auto& seen = viewtest::record().notifies;
    if (c.moves) {
      EXPECT_EQ(OB_table().focusId, field) << c.close;
      EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(button, int16_t{NE_FOCUS_LOST})), seen.end());
      EXPECT_NE(std::find(seen.begin(), seen.end(), std::make_pair(field, int16_t{NE_FOCUS_GAINED})), seen.end());
    } else {
      EXPECT_EQ(OB_table().focusId, button) << "without the selection frame the focus stays";
    }
  }
}

TEST_F(Program, AStartUrlsPasswordBecomesTheCookie) {
  struct Case {
    const char* url;
    const char* cookie;  // null: none set
  } cases[] = {{"http://plc/x.html?pwd=s3cret", "s3cret"},
               {"http://plc/x.html?a=1&pwd=two&b=2", "two"},
               {"http://plc/x.html?a=1", nullptr}};
  for (const Case& c : cases) {
    SRVR_resetAuth();
    char url[1024];
    std::snprintf(url, sizeof url, "%s", c.url);
    VM_parseUrl(url, sizeof url);
    const CookieEntry* cookie = SRVR_findCookie("pwd");
    if (c.cookie == nullptr) {
      EXPECT_EQ(cookie, nullptr) << c.url;
    } else {
      ASSERT_NE(cookie, nullptr) << c.url;
      EXPECT_EQ(cookie->value, c.cookie);
    }
    EXPECT_EQ(env.log().find("s3cret"), std::string::npos) << "the password is never logged";
  }
}

// A press on an object that holds a long-press action (code 45) times the long press.
TEST_F(Program, ALongPressActionStartsTheLongPress) {
  cfg.return_to_config_page_sec = 2;
  const TeqWAction longPress = pageAction(TRIG_MOUSE_DOWN, 45);
  const TeqWAction write = pageAction(TRIG_MOUSE_UP, 14, TeqWValue::of(VK_CO, "count"), TeqWValue::of(VK_STRING, "1"));
  ASSERT_EQ(loadStart("", {{10, 10, {longPress}}, {100, 10, {write}}, {200, 10, {longPress, write}}}), 1) << env.log();
  struct Case {
    int16_t x, y;
    bool times;
    const char* what;
  } cases[] = {{20, 20, true, "long-press action only"},
               {110, 20, false, "an ordinary action takes the press"},
               {210, 20, false, "an ordinary action wins over the long press"},
               {350, 250, true, "no object under the press"}};
  for (const Case& c : cases) {
    MH_mouseDown(c.x, c.y, 0);
    EXPECT_EQ(IN_longPressStart() != 0, c.times) << c.what;
    MH_mouseUp(c.x, c.y, 0);
  }
  // Held long enough, the long press leaves for the configuration page.
  MH_mouseDown(20, 20, 0);
  CLK_advanceMs(3000);
  IN_longPressTimer();
  EXPECT_EQ(IN_longPressStart(), 0);
  EXPECT_NE(VM_state().leaveRequested, 0);
}

TEST_F(Program, EventAreasStayFreeUnderAnOpenDialog) {
  ASSERT_EQ(loadStart("", {{10, 10, {}, "EventP", 6}, {100, 10, {}}}), 1) << env.log();
  auto* area = OB_get(0);
  auto* rect = OB_get(1);
  ASSERT_TRUE(area != nullptr && area->notify == EventP_notify);
  ASSERT_NE(rect, nullptr);
  OB_setModal(1);
  OB_table().foregroundCount = 0;
  struct Case {
    int32_t dialog;
    bool areaBlocked;
  } cases[] = {{0, true}, {DLG_KIND_KEYPAD, false}};
  for (const Case& c : cases) {
    VM_state().dialogKind = c.dialog;
    EXPECT_EQ(ACT_isObjectBlocked(area, nullptr) != 0, c.areaBlocked) << c.dialog;
    EXPECT_NE(ACT_isObjectBlocked(rect, nullptr), 0) << "other objects stay blocked";
  }
  VM_state().dialogKind = 0;
  OB_setModal(0);
}

TEST_F(Program, FocusRankAndTheModalLayerReachTheObjectTable) {
  viewtest::addObject();
  const int16_t second = viewtest::addObject();
  // Its tab index is 7.
  OB_get(second)->notify = [](int16_t id, int16_t event, int32_t, void* pointer) -> int16_t {
    return event == NE_TAB_INDEX ? int16_t{7} : OB_defaultNotify(id, event, pointer);
  };
  OB_table().focusId = second;
  EXPECT_EQ(co("_RANK"), "7");
  CO_setValue("@MODAL_FOREGROUND", "1");
  EXPECT_EQ(OB_table().modal, 1);
  EXPECT_EQ(co("@MODAL_FOREGROUND"), "1");
  // A store started afresh ends the modal layer and gives the focus back.
  CO_initStore();
  EXPECT_EQ(OB_table().modal, 0);
  EXPECT_EQ(OB_table().focusId, second);
}

TEST_F(Program, FocusWritesDuringAFocusMoveAreIgnored) {
  const int16_t a = viewtest::addObject();
  const int16_t b = viewtest::addObject();
  const int16_t c = viewtest::addObject();
  static int16_t redirect = -1;
  redirect = c;
  // b's gained-focus handler asks for c while the move to b runs.
  OB_get(b)->notify = [](int16_t id, int16_t event, int32_t, void* pointer) -> int16_t {
    if (event == NE_FOCUS_GAINED) CO_setValue("LV_FOCUS", std::to_string(redirect).c_str());
    return OB_defaultNotify(id, event, pointer);
  };
  OB_table().focusId = a;
  CO_setValue("LV_FOCUS", std::to_string(b).c_str());
  EXPECT_EQ(OB_table().focusId, b);
  CO_setValue("LV_FOCUS", std::to_string(c).c_str());
  EXPECT_EQ(OB_table().focusId, c) << "outside a move the write moves the focus";
}

TEST_F(Program, TheSessionIdIsTheServersSessionCookie) {
  SRVR_logCookie("CvnSessionId", "AB12");
  EXPECT_EQ(co("LV_CvnSessionId"), "AB12");
  CO_setValue("LV_CvnSessionId", "CD34");
  EXPECT_STREQ(SRVR_sessionCookie(), "CD34");
}

TEST_F(Program, ReleasingThePageRunEmptiesTheFontCache) {
  GFX_getFont("Arial", 0, 12);
  GFX_getFont("Arial", 1, 20);
  ASSERT_GE(GFX_fontCount(), 2);
  VM_state().state = VS_LOADED;
  VM_destroy();
  EXPECT_EQ(GFX_fontCount(), 0);
}

TEST_F(Program, KeyEventsAreTracedUnderTheirSwitch) {
  for (uint32_t flags : {0u, trace::KeyEvents}) {
    traceFlags = flags;
    LV_OnKeyDown(0x41);
    LV_OnKeyUp(0x41);
  }
  const std::string log = env.log();
  size_t first = log.find("LV_OnKeyDown(0x41)");
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("LV_OnKeyDown(0x41)", first + 1), std::string::npos) << "only while the switch is on";
  EXPECT_NE(log.find("  LV_OnKeyUp(0x41)"), std::string::npos);
}

// ---------------------------------------------------------------- requests on the controller's server

// Request URLs of the protocols are built on the start page's server, in the
// page's folder, the name percent-encoded unless it carries a query.
TEST_F(Program, ProtocolRequestUrlsAreBuiltOnTheStartPagesServer) {
  VM_selectServer("127.0.0.1:8080", "");  // nothing is connected yet
  ASSERT_EQ(VM_state().serverSelected, 1);
  std::snprintf(VM_state().pageFolder, sizeof VM_state().pageFolder, "%s", "plant/");
  struct Case {
    bool https;
    const char* path;
    const char* url;
  } cases[] = {
      {false, "cgi-bin/readVal.exe?Temp Level", "http://127.0.0.1:8080/cgi-bin/readVal.exe?Temp+Level"},
      {false, "plcpost", "http://127.0.0.1:8080/plcpost"},
      {false, "trend&data #1.csv", "http://127.0.0.1:8080/plant/trend%26data+%231.csv"},
      {false, ":8081/files/x.csv", "http://127.0.0.1:8081/files/x.csv"},
      {false, ":80/x.csv", "http://127.0.0.1/x.csv"},
      {true, "plcpost", "https://127.0.0.1:8080/plcpost"},
      {false, "http://other/x.csv", "http://other/x.csv"},
  };
  for (const Case& c : cases) {
    if (c.https)
      CFG_setOptionBits(option_bits::Https);
    else
      CFG_clearOptionBits(option_bits::Https);
    char* url = CLHTTP_buildUrl(c.path);
    ASSERT_NE(url, nullptr) << c.path;
    EXPECT_STREQ(url, c.url) << c.path;
    std::free(url);
  }
  CFG_clearOptionBits(option_bits::Https);
}

TEST_F(Program, AChallengeToTheCapabilityRequestOpensTheLoginPage) {
  nettest::CorvaSim sim;
  sim.option("srvinfo_status", "401");
  ASSERT_EQ(loadStart(""), 1) << env.log();
  VM_selectServer(sim.host().c_str(), "");
  SRVR_resetDetect();
  EXPECT_EQ(ILR_getServerInfo(sim.host().c_str()), 0);
  EXPECT_EQ(sim.requests(), std::vector<std::string>{"/cgi-bin/GetSrvInfo.exe"});
  EXPECT_EQ(VM_state().dialogKind, DLG_KIND_HTTP_AUTH);
  EXPECT_STREQ(VM_state().dialogName, DLG_loginDialogPage(DLG_KIND_HTTP_AUTH));
  EXPECT_EQ(SRVR_detect().protocolReady, 0) << "the next refresh asks again";
}

// The back end leaves a redirect of a POST to the view manager, which starts the
// target as the next page; a GET it follows itself.
TEST_F(Program, ARedirectedPostStartsItsTargetAsTheNextPage) {
  cfg.mfc_http_en = 3;
  nettest::FaultServer server;
  const std::string redirect = server.url("/redirect?to=/next.html");
  struct Case {
    bool post;
    const char* started;  // the page the view manager goes to, "" none
  } cases[] = {{true, "/next.html"}, {false, ""}};
  for (const Case& c : cases) {
    VM_state().pageName[0] = '\0';
    VM_state().changeKind = 0;
    int length = 0, error = 0, status = 0;
    char* body = c.post ? CL_transport().postText(redirect.c_str(), "a=1", 3, "text/plain", &length, &error, &status)
                        : CL_transport().getText(redirect.c_str(), &length, &error, &status);
    std::free(body);
    if (c.started[0] == '\0') {
      EXPECT_EQ(VM_state().changeKind, 0) << "GET";
    } else {
      EXPECT_EQ(status, 302);
      EXPECT_EQ(std::string(VM_state().pageName), server.url(c.started));
      EXPECT_EQ(VM_state().changeKind, VM_CHANGE_URL);
    }
  }
}

// ... and switches the controller requests back to the request engine, which speaks TLS.
TEST_F(Program, AnHttpsStartPageSelectsTheTlsEngine) {
  const uint16_t port = nettest::closedPort();
  struct Case {
    const char* scheme;
    int32_t engine;
  } cases[] = {{"http", 0}, {"https", 1}};
  for (const Case& c : cases) {
    https_en = 0;
    async_en = 0;
    std::snprintf(VM_state().pageName, sizeof VM_state().pageName, "%s://127.0.0.1:%u/Start.html", c.scheme, port);
    EXPECT_EQ(loadHtmlFile(VM_state().pageName), 0) << "nothing listens";
    EXPECT_EQ(https_en, c.engine) << c.scheme;
    EXPECT_EQ(async_en, c.engine) << c.scheme;
  }
  https_en = 1;
  async_en = 1;
}

// ---------------------------------------------------------------- page reading

// A code-38 action makes a button a selection area; rectangles take only drags and swipes.
TEST_F(Program, ButtonsAreTheSelectionAreas) {
  const TeqWAction select = pageAction(0, 38);
  ASSERT_EQ(loadStart("", {{10, 10, {select}, "IButtonP", 3}, {100, 10, {select}}}), 1) << env.log();
  EXPECT_EQ(MH_selectionAreaAt(20, 20), OB_get(0) != nullptr ? OB_get(0)->id : -2);
  EXPECT_EQ(MH_selectionAreaAt(110, 20), -1);
  EXPECT_EQ(MH_selectionAreaAt(300, 200), -1);
}

// A page's FILE value: its text as the page reader leaves it.
std::string readFileValue(const char* name) {
  const size_t length = std::strlen(name);
  std::vector<uint8_t> bytes{static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<uint8_t>(name[i]));
  TeqMemorySource source(bytes);
  char* out = nullptr;
  return TeqIF_readUtfAlloc(source, &out, VK_FILE) != nullptr ? out : "(not read)";
}

// "$$ImageMapping.csv" of a Vodu or XX7 start page maps GIF names to SVG pictures.
TEST_F(Program, TheImageMappingOfTheStartPageTurnsGifNamesIntoSvgPictures) {
  cfg.svg_enabled = 2;
  write("$$ImageMapping.csv", "images/pump.svg;pump.gif;\nvalve.svg;valve.gif;\n");
  writePage("Page.teq", {{10, 10, {}}});
  struct Case {
    const char* applet;
    const char* name;
    const char* read;
  } cases[] = {{"pravonVodu", "pump.gif", "pump.svg"}, {"pravonXX7_", "valve.gif", "valve.svg"},
               {"pravonVodu", "pump.png", "pump.png"}, {"pravonVodu", "other.gif", "other.gif"},
               {"pravonTest", "pump.gif", "pump.gif"}};
  for (const Case& c : cases) {
    write("Start.html", "<html><body><applet code=\"" + std::string(c.applet) + ".class\">\n" +
                            param("ProjectName", "Proj") + param("MainTEQName", "Page.teq") + "</applet></body></html>\n");
    std::snprintf(VM_state().pageName, sizeof VM_state().pageName, "%s", "Start.html");
    ASSERT_EQ(loadHtmlFile(VM_state().pageName), 1) << env.log();
    EXPECT_EQ(readFileValue(c.name), c.read) << c.applet << " " << c.name;
  }
}

// A password variable on the family's own pages is not read back from the
// controller; on converted CoDeSys pages it is registered like any other.
TEST_F(Program, PasswordVariablesOfTheFamilysPagesAreNotReadBack) {
  write("symbols.txt", "#!-- VERSION = 4\n#!-- N = 1\nPw;MW200;0;9999;int\n");
  ASSERT_EQ(loadStart(param("InitPPOASCIIName", "symbols.txt")), 1) << env.log();
  ASSERT_NE(TCR_findByName("Pw"), nullptr) << env.log();
  struct Case {
    int32_t targetKind;
    bool registered;
  } cases[] = {{0, false}, {2, true}};
  for (const Case& c : cases) {
    PPO_reset();
    VM_state().targetKind = c.targetKind;
    char name[PPO_VALUE_SIZE] = "Pw";
    TEQ_registerValuePpos(1, VK_PWPPO, name);
    EXPECT_EQ(PPO_find("MW200") != nullptr, c.registered) << c.targetKind;
    EXPECT_EQ(PPO_find("Pw"), nullptr);
  }
  VM_state().targetKind = 0;
}

// The entry line of a keypad opened for a password shows masks while it is open,
// for the VNC password field, a V3 edit box in password mode and a password text field.
TEST_F(Program, AKeypadOpenedForAPasswordMasksItsEntryLine) {
  ASSERT_EQ(loadStart(""), 1) << env.log();
  DrawContext& dc = DRAW_ctx();
  dc.bitsPerPixel = 32, dc.bytesPerPixel = 4, dc.displaySetupPending = 0;
  GW_DetectPixelFormat();
  dc.width = dc.pageWidth = 400, dc.height = dc.pageHeight = 300;
  ASSERT_EQ(GW_CreateVirtualHDC(), 1);
  CO_setValue("secret", "");
  struct Case {
    const char* caller;
    TextFieldObject* (*make)();
    const char* shown;  // entry line after typing "a", "b"
  } cases[] = {
      {"vnc password field",
       [] {
         int16_t id = VNC_hooks().createPasswordField(40, 40, "secret");
         return reinterpret_cast<TextFieldObject*>(OB_get(id));
       },
       "**"},
      {"v3 password edit box",
       [] {
         TextFieldObject* o = TF_createTextField(80, 20, "secret", 0, 1);
         o->mpainter.repaints[0].value.kind = VK_PWCO;
         return o;
       },
       "**"},
      {"text field with a mask character",
       [] {
         // Its second record (made for hiding) becomes the mask character.
         TextFieldObject* o = TF_createTextField(80, 20, "secret", 1, 1);
         MP_setRepaintSource(1, o->mpainter.repaints, 118, VK_STRING, "#");
         return o;
       },
       "##"},
      {"plain text field",
       [] { return TF_createTextField(80, 20, "secret", 0, 1); },
       "AB"},
  };
  for (const Case& c : cases) {
    cfg.sip = 0;
    TextFieldObject* field = c.make();
    ASSERT_NE(field, nullptr) << c.caller;
    // The page paints the field before it is pressed.
    OB_notify(field->header.id, NE_PAINT, 0, nullptr);
    TF_openInput(field);
    ASSERT_EQ(VM_state().dialogKind, DLG_KIND_KEYPAD) << c.caller;
    ASSERT_EQ(VM_openDialogView(), 1) << c.caller;
    CO_setValue("_KEYEVENT", "a");
    CO_setValue("_KEYEVENT", "b");
    // The entry line: the dialog's text field that shows the keypad text.
    TextFieldObject* line = nullptr;
    for (int16_t id = 0; id < OB_table().count && line == nullptr; ++id) {
      TeqObject* o = OB_get(id);
      auto* tf = reinterpret_cast<TextFieldObject*>(o);
      if (o == nullptr || o->notify != TextFieldP_notify || tf->mpainter.nRepaints == 0) continue;
      for (int i = 0; i < tf->mpainter.nRepaints; ++i) {
        const MpRepaint& r = tf->mpainter.repaints[i];
        const char* name = TEQ_sourceText(r.value);
        if (r.property == 5 && r.value.kind == VK_CO && name != nullptr && std::strcmp(name, "_KEYPAD") == 0) line = tf;
      }
    }
    ASSERT_NE(line, nullptr) << c.caller;
    for (int round = 0; round < 2; ++round) {
      OB_notify(line->header.id, NE_PAINT, 0, nullptr);
      EXPECT_STREQ(line->editBuffer, c.shown) << c.caller << ", paint " << round;
    }
    CO_setValue("_KEYPADCLOSE", "-1");
    EXPECT_EQ(VM_state().dialogKind, 0) << c.caller;
    EXPECT_STREQ(CO_getValue("secret"), "AB") << c.caller << ": the entry reaches its field's variable";
    CO_setValue("secret", "");
  }
}

// ---------------------------------------------------------------- the window

// The real view in a window; the worker's requests come from another thread.
class ProgramWindow : public Program {
 protected:
  void SetUp() override {
    lvtest::qtApp();
    window = std::make_unique<QWidget>();
    view = new CLumaviewView(window.get());
    view->setGeometry(0, 0, 400, 300);
    window->resize(400, 300);
    window->show();
    QCoreApplication::processEvents();
  }
  void TearDown() override {
    window.reset();
    DRAW_ctx().windowDc.reset();
    QCoreApplication::processEvents();
  }
  // Runs `work` on a thread of its own, as the worker does.
  static void onWorker(void (*work)()) { std::thread(work).join(); }

  // Counts the paints of a widget.
  struct PaintCounter : QObject {
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) ++paints;
      return false;
    }
  };

  std::unique_ptr<QWidget> window;
  CLumaviewView* view = nullptr;  // owned by the window
};

// An invalidated window paints again, and that paint asks the worker for the page.
TEST_F(ProgramWindow, AnInvalidatedWindowRepaintsAndTheWorkerRedraws) {
  PaintCounter counter;
  view->viewport()->installEventFilter(&counter);
  VM_state().redrawRequest = 0;
  onWorker([] { GW_InvalidateWindow(); });
  ASSERT_TRUE(lvtest::pumpUntil([&] { return counter.paints > 0; }));
  EXPECT_EQ(VM_state().redrawRequest, 1);

  // The worker's own frames repaint the view without asking for another.
  VM_state().redrawRequest = 0;
  view->viewport()->repaint();
  EXPECT_EQ(VM_state().redrawRequest, 0);

  // With a frame page configured the frame page's own repaints do it.
  std::snprintf(windowProfile.background_teq, sizeof windowProfile.background_teq, "%s", "Frame.teq");
  onWorker([] { GW_InvalidateWindow(); });
  QCoreApplication::processEvents();
  view->viewport()->repaint();
  EXPECT_EQ(VM_state().redrawRequest, 0);
  windowProfile.background_teq[0] = '\0';
  view->viewport()->removeEventFilter(&counter);
}

// The edit control shown over a text field stays painted over each frame the
// worker presents (the window system composes it above the view's picture).
TEST_F(ProgramWindow, APresentedFrameRepaintsTheShownEditControl) {
  static char buffer[EDIT_TEXT_SIZE] = "12";
  static EditFieldRecord request{};
  request.objectId = 3, request.x = 20, request.y = 30, request.w = 120, request.h = 24, request.text = buffer;
  TF_showEditControl(&request, 0, 0);
  QWidget* control = TF_editControl(0)->widget();
  ASSERT_TRUE(control->isVisible());
  QCoreApplication::processEvents();
  PaintCounter counter;
  control->installEventFilter(&counter);
  onWorker([] {
    DRAW_initScreen();
    GW_BeginFrame();
    GW_PresentFrame();
  });
  EXPECT_TRUE(lvtest::pumpUntil([&] { return counter.paints > 0; }));
  control->removeEventFilter(&counter);
  TF_hideEditControls();
}

// A character typed into the edit control ends the key the view held: a click
// after typing is no longer swallowed as one made while a key is held.
TEST_F(ProgramWindow, TypingIntoTheEditControlEndsTheViewsHeldKey) {
  static char buffer[EDIT_TEXT_SIZE] = "";
  static EditFieldRecord request{};
  request.objectId = 3, request.x = 20, request.y = 30, request.w = 120, request.h = 24, request.text = buffer;
  TF_showEditControl(&request, 0, 0);
  LV_OnKeyDown(VK_SHIFT);
  LV_OnKeyDown('B');
  ASSERT_TRUE(KB_keyHeld());
  QKeyEvent press(QEvent::KeyPress, Qt::Key_B, Qt::ShiftModifier, "B");
  QApplication::sendEvent(TF_editControl(0)->widget(), &press);
  EXPECT_FALSE(KB_keyHeld());
  EXPECT_NE(KB_windowModifiers() & KB_SHIFT, 0) << "Shift is still down";
  LV_OnKeyUp(VK_SHIFT);
  TF_hideEditControls();
}

// URL values that leave the program go to the desktop's opener as one argument.
class DesktopOpener : public Program {
 protected:
  void SetUp() override {
    const char* path = std::getenv("PATH");
    savedPath_ = path != nullptr ? path : "";
    const std::string opener = env.dir().file("xdg-open");
    write("xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" + env.dir().file("opened") + "'\n");
    ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
    setenv("PATH", (env.dir().path() + ":" + savedPath_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", savedPath_.c_str(), 1); }

  // The arguments the opener got, once it has written them.
  std::string opened(size_t lines) {
    const std::string file = env.dir().file("opened");
    for (int i = 0; i < 500; ++i) {
      if (lvtest::fileExists(file)) {
        std::string text = lvtest::readFile(file);
        if (static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return lvtest::fileExists(file) ? lvtest::readFile(file) : "(nothing opened)";
  }
  // A URL value assigned with its target, and the one argument the opener gets.
  struct OpenCase {
    const char* url;
    const char* target;
    const char* argument;
  };
  void expectOpened(std::initializer_list<OpenCase> cases) {
    std::vector<std::string> expected;
    for (const OpenCase& c : cases) {
      EXPECT_EQ(VAL_assign(c.url, c.target, VK_URL), 1) << c.url;
      expected.push_back(c.argument);
    }
    // Each opener runs on its own, so their lines come in any order.
    std::vector<std::string> got;
    std::istringstream text(opened(cases.size()));
    for (std::string line; std::getline(text, line);) got.push_back(line);
    std::sort(expected.begin(), expected.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, expected);
  }

 private:
  std::string savedPath_;
};

TEST_F(DesktopOpener, TakesBlankTargetsDocumentsAndOwnSchemes) {
  expectOpened({{"http://a/b.html", "_blank", "http://a/b.html"},
                {"mailto:op@example.com", "", "mailto:op@example.com"},
                {"tel:+4930123", "", "tel:+4930123"},
                {"http://a/manual.pdf", "", "http://a/manual.pdf"},
                {"http://a/x.html; rm -rf ~", "_blank", "http://a/x.html; rm -rf ~"}});
}

// Relative documents and pages of a controller's page open on its server.
TEST_F(DesktopOpener, RelativeUrlsOpenOnTheStartPagesServer) {
  VM_selectServer("127.0.0.1:8080", "");
  std::snprintf(VM_state().pageFolder, sizeof VM_state().pageFolder, "%s", "plant/");
  expectOpened({{"docs/manual.pdf", "", "http://127.0.0.1:8080/plant/docs/manual.pdf"},
                {"/top.pdf", "", "http://127.0.0.1:8080/top.pdf"},
                {"help.html?topic=a b", "_blank", "http://127.0.0.1:8080/plant/help.html?topic=a+b"}});
}

TEST_F(DesktopOpener, CtrlClickOpensASelfTargetOnceAndIsForgotten) {
  LV_OnKeyDown(VK_CONTROL);
  ASSERT_NE(KB_windowModifiers() & KB_CTRL, 0);
  EXPECT_EQ(VAL_assign("http://a/c.html", "_self", VK_URL), 1);
  EXPECT_EQ(KB_windowModifiers() & KB_CTRL, 0) << "the Ctrl state is cleared";
  EXPECT_EQ(opened(1), "http://a/c.html\n");
}

}  // namespace

// The HTTP client after the whole program's wiring, on both engines (mfc_http_en 0
// and 3): the start page's fetch keeps its server's name (which the WAGO check
// reads), every request names the page's server base as its Referer, and a listed
// file type downloads into the storage folder.
TEST(HttpWiring, TheClientFollowsTheViewManager) {
  lvtest::resetCoreState();
  lvtest::TempDir dir;
  OS_setAppFolder(dir.path().c_str());
  VM_resetState();
  NET_resetHooks();
  INET_reset();
  HTTPS_reset();
  PROGRAM_wireSubsystems();
  nettest::CorvaSim sim("Speed=5\n", {"--pages", dir.path()});
  ASSERT_NE(sim.port(), 0);
  sim.option("server", "WAGO_Webs");
  const std::string root = "http://" + sim.host() + "/";
  lvtest::writeFile(dir.file("values.csv"), "a;b\n");
  for (int32_t engine : {0, 3}) {
    SCOPED_TRACE(engine);
    cfg.mfc_http_en = engine;
    auto fetch = [&](const std::string& path) {
      int length = 0, error = 0, status = 0;
      std::free(HTTP_requestText((root + path).c_str(), &length, &error, &status));
      return status;
    };
    serverName[0] = '\0';
    VM_state().startPageLoading = 1;
    EXPECT_EQ(fetch("values.csv"), 200);
    EXPECT_STREQ(serverName, "WAGO_Webs");
    VM_state().startPageLoading = 0;
    serverName[0] = '\0';
    EXPECT_EQ(fetch("values.csv"), 200);
    EXPECT_STREQ(serverName, "") << "only the start page's server is kept";

    VM_setServerBase((root + "remote/plc1/Start.html?x=1").c_str());
    EXPECT_EQ(fetch("cgi-bin/readVal.exe?Speed"), 200);
    auto referers = sim.headers("referer");
    ASSERT_FALSE(referers.empty());
    EXPECT_EQ(referers.back().second, root + "remote/plc1/Start.html");
    VM_setServerBase("");
  }

  cfg.built_in_dialog = 1;
  std::snprintf(cfg.storage_path, sizeof cfg.storage_path, "%s", dir.file("store").c_str());
  ASSERT_EQ(::mkdir(dir.file("store").c_str(), 0700), 0);
  VAL_downloadToFile((root + "values.csv").c_str());
  EXPECT_EQ(lvtest::readFile(dir.file("store/values.csv")), "a;b\n");
  NET_resetHooks();
  INET_resetHooks();
  INET_reset();
  HTTPS_reset();
}
