// The real program on a CorvaLink controller (the simulator): what an operator enters
// through the window's edit control or the keypad pages reaches the controller as
// the number meant, or nothing is written and the field's report shows. A whole
// number the type does not hold (one digit too many, a minus on an unsigned field)
// is refused, never wrapped; a field with its own scale reads a number or nothing;
// a decimal comma is the point; a hexadecimal field confirmed unchanged writes its
// value. On a fast and on a slow controller, with both HTTP engines. A REAL with a
// gain is written with every digit it holds, and a stalled read leaves no value
// current for a redraw to copy.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QRect>
#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "controller_page.h"
#include "demo_app.h"
#include "net/s7_sim.h"
#include "screen_support.h"

namespace {

// Fields of every kind of entry, two columns of 400 x 50 from (40, 40) and (560, 40),
// 64 pixels apart: Sh (short, 0..1000), IntL (int, 0..1000), Int (int), UI
// (unsignedint), SymSh (its symbol: short, 0..1000), Scaled (scale 0.1), Hex
// (int2hex), Real (float), Lim (limits 0..1000, no format), NoMax (nothing), D0 (a
// date and time in seconds, date_0), T0 (a time of day in milliseconds, time_18).
struct Field {
  const char* name;
  const char* records;
};
constexpr Field kFields[] = {
    {"Sh", "  repaint 80 STRING:short\n  repaint 81 STRING:0\n  repaint 82 STRING:1000\n"},
    {"IntL", "  repaint 80 STRING:int\n  repaint 81 STRING:0\n  repaint 82 STRING:1000\n"},
    {"Int", "  repaint 80 STRING:int\n"},
    {"UI", "  repaint 80 STRING:unsignedint\n"},
    {"SymSh", ""},
    {"Scaled", "  repaint 94 STRING:0.1\n"},
    {"Hex", "  repaint 80 STRING:int2hex\n"},
    {"Real", "  repaint 80 STRING:float\n"},
    {"Lim", "  repaint 81 STRING:0\n  repaint 82 STRING:1000\n"},
    {"NoMax", ""},
    {"D0", "  repaint 80 STRING:date_0\n"},
    {"T0", "  repaint 80 STRING:time_18\n"},
};
constexpr int kFieldCount = sizeof kFields / sizeof kFields[0];

int fieldIndex(const std::string& name) {
  for (int i = 0; i < kFieldCount; ++i)
    if (name == kFields[i].name) return i;
  return -1;
}
QRect fieldBox(int index) { return QRect(index % 2 == 0 ? 40 : 560, 40 + 64 * (index / 2), 400, 50); }

std::string entryPage() {
  std::string page =
      "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
      "font \"Liberation Sans\" 1 24\ninterior on\ninterior-color #FFFFFF\noutline on\noutline-color #000000\n"
      "line-width 1\n";
  for (int i = 0; i < kFieldCount; ++i) {
    const QRect box = fieldBox(i);
    page += "painter TextFieldP " + std::to_string(box.x()) + " " + std::to_string(box.y()) + " 400 50 type=26 length\n"
            "  action MOUSE_UP 3 STRING:\"\" STRING:\"\"\n  repaint 5 PPO:" + kFields[i].name + "\n" +
            kFields[i].records + "end\n";
  }
  return page;
}

constexpr const char* kStartValues =
    "Sh=5\nIntL=5\nInt=5\nUI=5\nSymSh=5\nScaled=50\nHex=1234\nReal=5\nLim=65\nNoMax=6\nD0=1766572200\nT0=0\n";

// The numeric keypad (360 x 360) and the alphanumeric one (480 x 360) are laid in the
// middle of the 1024 x 768 page; the message box (480 x 360) at its corner, its OK
// button across its foot.
constexpr int kPadX = (1024 - 360) / 2, kPadY = (768 - 360) / 2;
constexpr int kAlphaX = (1024 - 480) / 2, kAlphaY = (768 - 360) / 2;
constexpr int kBoxOkX = 100, kBoxOkY = 332;
struct Key {
  int x, y;
};
// Centres of the keypad's buttons, in its own coordinates.
constexpr Key kSeven{40, 151}, kFive{105, 209}, kSign{170, 325}, kOk{310, 238};

// A key of the numeric keypad by its label ('~' the sign, 'A' the switch to the
// alphanumeric keypad, 'C' delete); a key of the alphanumeric one by its letter
// (shown in capitals) or sign, 'K' its OK.
Key numericKey(char c) {
  static constexpr Key kDigits[10] = {{40, 325},  {40, 267},  {105, 267}, {170, 267}, {40, 209},
                                      {105, 209}, {170, 209}, {40, 151},  {105, 151}, {170, 151}};
  if (c >= '0' && c <= '9') return kDigits[c - '0'];
  switch (c) {
    case '.': return {105, 325};
    case '~': return kSign;
    case 'C': return {234, 209};
    case 'A': return {234, 267};
    default: return kOk;
  }
}
Key alphaKey(char c) {
  if (c >= 'a' && c <= 'm') return {23 + 36 * (c - 'a'), 132};
  if (c >= '0' && c <= '9') return {23 + 36 * (c - '0'), 184};
  switch (c) {
    case ',': return {167, 236};
    case '.': return {239, 236};
    case 'x': return {383, 158};
    default: return {452, 329};
  }
}

// One entry: the field, what is typed (in the edit control) or pressed (on the
// keypads, OK last), and the write it makes ("" none: the field's report shows).
struct Row {
  const char* field;
  const char* typed;
  const char* written;
};

// Through the window's edit control (`sip` 1): the text typed over the field, ENTER.
constexpr Row kTypedRows[] = {
    // One digit too many, a minus on an unsigned field: never the wrapped number.
    {"Sh", "65636", ""},          {"Sh", "-65036", ""},        {"Sh", "999", "Sh=999"},
    {"IntL", "4294967297", ""},   {"IntL", "12abc", ""},       {"IntL", "1.5", ""},
    {"IntL", "1e3", "IntL=1000"}, {"Int", "3000000000", ""},   {"Int", "-2147483648", "Int=-2147483648"},
    {"UI", "-1", ""},             {"UI", "4294967295", "UI=4294967295"},
    {"SymSh", "65537", ""},       {"SymSh", "1000", "SymSh=1000"},
    // A field with its own scale reads a number or nothing; the decimal comma is the point.
    {"Scaled", "1,5", "Scaled=15"}, {"Scaled", "12abc", ""},   {"Scaled", "0x10", ""},
    {"Scaled", "nan", ""},        {"Scaled", "inf", ""},       {"Scaled", "1e400", ""},
    {"Scaled", "2.5", "Scaled=25"},
    {"Hex", "H 4D3", "Hex=1235"}, {"Hex", "zz", ""},           {"Real", "2,5", "Real=2.5"},
    // Dates and times are read whole: a text their variable cannot hold is refused,
    // never sent as typed (24.12.2026 10:30:00 UTC is 1798108200 s).
    {"D0", "24.12.2026", ""},     {"D0", "abc", ""},           {"D0", "24.12.2026 10:30:00", "D0=1798108200"},
    {"T0", "abc", ""},            {"T0", "1,5", ""},           {"T0", "01:02:03", "T0=3723000"},
};

// Through the keypad pages (`sip` 0): the first key replaces the start text.
constexpr Row kKeypadRows[] = {
    {"Sh", "65636", ""},          {"Sh", "~65036", ""},        {"Int", "30000000000", ""},
    {"IntL", "1.5", ""},          {"UI", "~1", ""},            {"SymSh", "65537", ""},
    // A sign first is the sign of the number typed; alone on the start text it is
    // refused by the minimum; sign, digit, sign is positive.
    {"Lim", "~", ""},             {"Lim", "~7~", "Lim=7"},     {"NoMax", "5", "NoMax=5"},
    {"Scaled", "1.5", "Scaled=15"},
    // The alphanumeric page: a decimal comma, and letters behind the digits.
    {"Scaled", "A2,5", "Scaled=25"}, {"IntL", "A12abc", ""},
    // A hexadecimal field confirmed unchanged writes its value.
    {"Hex", "", "Hex=1234"},      {"IntL", "7", "IntL=7"},
};

// Each table is entered in runs of the program of a few rows each, so that no run
// on a slow controller takes minutes.
constexpr size_t kTypedRowsPerRun = 8;
constexpr size_t kKeypadRowsPerRun = 5;

struct Run {
  int engine;
  bool slow = false;     // a controller answering each request in 1.5 s
  bool keypads = false;  // keypad pages in place of the edit control
  size_t part = 0;       // which run of the table's rows
};

std::string engineName(const ::testing::TestParamInfo<Run>& info) {
  return info.param.engine == 0 ? "OwnEngine" : "Libcurl";
}
std::string runName(const ::testing::TestParamInfo<Run>& info) {
  return engineName(info) + (info.param.slow ? "Slow" : "Fast") +
         (info.param.keypads ? "Keypads" : "EditControl") + "Part" + std::to_string(info.param.part + 1);
}

class KeypadEntries : public e2e::ProgramOnScreen, public ::testing::WithParamInterface<Run> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    lvtest::writeFile(pages_.file("Start.html"),
                      e2e::controllerStartPage("pravon5", "<param name=\"InitPPOASCIIName\" value=\"symbols.txt\">\n"));
    lvtest::writeFile(pages_.file("symbols.txt"), "#!-- N = 1\nSymSh;SymSh;0;1000;short\n");
    e2e::writePage(pages_, "Plant0.teq", entryPage().c_str());
  }
  static int reads(const nettest::ScriptSim& sim) {
    int n = 0;
    for (const std::string& r : sim.requests())
      if (r.find("ReadFile") != std::string::npos) ++n;
    return n;
  }
  // A few more reads (and so redraws) than now.
  void waitForReads(const nettest::ScriptSim& sim, int more) {
    const int before = reads(sim);
    EXPECT_TRUE(waitFor([&] { return reads(sim) >= before + more; })) << logText();
  }
  bool press(Key key) { return click(kPadX + key.x, kPadY + key.y); }
  // The program on the simulator with the run's settings, its page running.
  void startOn(nettest::ScriptSim& sim, bool keypads) {
    ASSERT_NE(sim.port(), 0);
    std::string settings = e2e::controllerSettings("http://" + sim.host() + "/Start.html", GetParam().engine);
    if (keypads) settings.replace(settings.find("</Lumvu>"), 8, "  <sip>0</sip>\r\n</Lumvu>\r\n");
    lvtest::writeFile(app_.file("LumaviewTor.xml"), settings);
    child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
    ASSERT_GT(child_.pid, 0);
    ASSERT_TRUE(waitFor([&] { return reads(sim) >= 3; })) << sim.control("requests") << logText();
    ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
    // No window manager hands out the focus: the keys need it given.
    ASSERT_TRUE(screen_.xdotool({"search", "--class", "lumaview", "windowfocus", "--sync"}));
    if (GetParam().slow) {
      sim.option("slow_ms", "1500");
      sim.control("fault?slow");
    }
  }
  // The message box that shows the field's report is open (the log counts a report
  // that comes again instead of writing it, so the screen tells each one).
  bool reportShown() { return shows(kBoxOkX, kBoxOkY, 0xD4D0C8); }
  bool shows(int x, int y, QRgb colour) {
    const QImage shot = e2e::captureScreen(screen_, app_.file("screen.png"));
    return !shot.isNull() && (shot.pixel(x, y) & 0xFFFFFF) == colour;
  }
  // Opens the field's entry: the edit control over it (its look differs from the
  // field's), or the numeric keypad.
  ::testing::AssertionResult open(int index, bool keypads) {
    const QRect box = fieldBox(index);
    if (keypads && !within([&] { return !shows(kPadX + 355, kPadY + 100, 0xE4E4E4); }))
      return ::testing::AssertionFailure() << "the last keypad stays\n" << logText();
    const QImage before = e2e::captureScreen(screen_, app_.file("field.png")).copy(box);
    // A busy panel drops a tap it takes more than 2 s late: nothing shows, and the
    // operator taps again.
    bool opened = false;
    for (int tap = 0; tap < 4 && !opened; ++tap) {
      if (!click(box.center().x(), box.center().y())) return ::testing::AssertionFailure() << "no click";
      opened = within(
          [&] {
            if (keypads) return shows(kPadX + 355, kPadY + 100, 0xE4E4E4);
            return e2e::differingShare(e2e::captureScreen(screen_, app_.file("field.png")).copy(box), before, 8) > 0.01;
          },
          8);
    }
    if (opened) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no entry opened over " << kFields[index].name << "\n" << logText();
  }
  // Presses the row's keys on the keypads, OK last.
  ::testing::AssertionResult pressKeys(const nettest::ScriptSim& sim, const std::string& keys) {
    bool alpha = false;
    for (char c : keys) {
      if (c == 'A' && !alpha) {
        if (!press(numericKey(c))) return ::testing::AssertionFailure() << "no click";
        alpha = true;
        if (!within([&] { return shows(kAlphaX + 476, kAlphaY + 100, 0xE4E4E4); }))
          return ::testing::AssertionFailure() << "no alphanumeric keypad\n" << logText();
        waitForReads(sim, 1);
        continue;
      }
      // A slow controller holds the worker for a read at a time, and a tap taken more
      // than 2 s late is dropped: the operator presses a key once the last one showed.
      if (GetParam().slow) waitForReads(sim, 1);
      const Key key = alpha ? alphaKey(c) : numericKey(c);
      if (!(alpha ? click(kAlphaX + key.x, kAlphaY + key.y) : press(key))) return ::testing::AssertionFailure();
    }
    if (GetParam().slow) waitForReads(sim, 1);
    const Key ok = alpha ? alphaKey('K') : numericKey('K');
    return (alpha ? click(kAlphaX + ok.x, kAlphaY + ok.y) : press(ok)) ? ::testing::AssertionSuccess()
                                                                         : ::testing::AssertionFailure();
  }
  // Every row of the table, one after the other on the running program: each entry
  // writes the number meant, or nothing and shows the report, which OK closes.
  void enterRows(const nettest::ScriptSim& sim, std::span<const Row> rows, bool keypads) {
    std::vector<std::string> written;
    int refused = 0;
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.field) + ": \"" + row.typed + "\"");
      const int index = fieldIndex(row.field);
      ASSERT_GE(index, 0);
      const size_t writesBefore = sim.writes().size();
      ASSERT_TRUE(open(index, keypads));
      if (keypads) {
        // A read after the keypad page came: the worker is done loading it.
        waitForReads(sim, 1);
        ASSERT_TRUE(pressKeys(sim, row.typed));
      } else {
        ASSERT_TRUE(screen_.xdotool({"type", "--delay", "50", "--", row.typed}));
        ASSERT_TRUE(screen_.xdotool({"key", "Return"}));
      }
      ASSERT_TRUE(within([&] { return sim.writes().size() > writesBefore || reportShown(); }))
          << "neither a write nor a report\n" << sim.control("requests") << logText();
      if (row.written[0] != '\0') {
        written.push_back(row.written);
        // The value read back before the next entry starts from it.
        waitForReads(sim, 2);
        EXPECT_EQ(sim.writes(), written) << logText();
        EXPECT_FALSE(reportShown()) << logText();
      } else {
        ++refused;
        EXPECT_EQ(sim.writes().size(), writesBefore) << logText();
        // The message box's OK returns to the page. A busy panel may drop a tap made
        // while it loads the box from a slow controller: the operator taps again.
        bool closed = false;
        for (int tap = 0; tap < 6 && !closed; ++tap) {
          ASSERT_TRUE(click(kBoxOkX, kBoxOkY));
          closed = within([&] { return !shows(kBoxOkX, kBoxOkY, 0xD4D0C8); }, 5);
        }
        ASSERT_TRUE(closed) << logText();
      }
    }
    // Nothing refused reached the controller later, and the reports are in the log.
    waitForReads(sim, 2);
    EXPECT_EQ(sim.writes(), written) << logText();
    if (refused > 0) {
      const std::string text = logText();
      EXPECT_TRUE(text.find("Invalid entry!") != std::string::npos ||
                  text.find("Value is out of range!") != std::string::npos)
          << text;
    }
  }
  lvtest::TempDir pages_;
};

TEST_P(KeypadEntries, EveryEntryWritesTheNumberMeantOrNothingWithTheFieldsReport) {
  nettest::ScriptSim sim("corvalink_sim.py", kStartValues, {"--pages", pages_.path()});
  startOn(sim, GetParam().keypads);
  const std::span<const Row> rows = GetParam().keypads ? std::span<const Row>(kKeypadRows) : kTypedRows;
  const size_t perRun = GetParam().keypads ? kKeypadRowsPerRun : kTypedRowsPerRun;
  const size_t first = GetParam().part * perRun;
  enterRows(sim, rows.subspan(first, std::min(perRun, rows.size() - first)), GetParam().keypads);
}

std::vector<Run> entryRuns() {
  std::vector<Run> runs;
  for (bool keypads : {false, true})
    for (bool slow : {false, true})
      for (int engine : {3, 0})
        for (size_t part = 0, rows = keypads ? std::size(kKeypadRows) : std::size(kTypedRows),
                    perRun = keypads ? kKeypadRowsPerRun : kTypedRowsPerRun;
             part * perRun < rows; ++part)
          runs.push_back(Run{engine, slow, keypads, part});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Entries, KeypadEntries, ::testing::ValuesIn(entryRuns()), runName);

// On the keypad page (`sip` 0) keys typed on a keyboard or by a barcode reader reach
// the keypad's entry line as taps on its keys do: a scan with its own ENTER right
// after the tap that opens the keypad, then a key and ENTER at an operator's pace.
// The keys never reached the entry line, and ENTER confirmed the value shown.
class KeypadKeyboard : public KeypadEntries {};

TEST_P(KeypadKeyboard, AScanAndTypedKeysReachTheKeypadsEntryLine) {
  nettest::ScriptSim sim("corvalink_sim.py", kStartValues, {"--pages", pages_.path()});
  startOn(sim, true);
  const QRect box = fieldBox(fieldIndex("Int"));
  ASSERT_TRUE(click(box.center().x(), box.center().y()));
  usleep(150000);
  ASSERT_TRUE(screen_.xdotool({"type", "--delay", "5", "4006381"}));
  ASSERT_TRUE(screen_.xdotool({"key", "Return"}));
  ASSERT_TRUE(waitFor([&] { return !sim.writes().empty(); }, 60)) << sim.control("requests") << logText();
  waitForReads(sim, 2);
  ASSERT_TRUE(open(fieldIndex("Int"), true));
  waitForReads(sim, 1);
  ASSERT_TRUE(screen_.xdotool({"type", "--delay", "150", "7"}));
  ASSERT_TRUE(screen_.xdotool({"key", "BackSpace"}));
  ASSERT_TRUE(screen_.xdotool({"type", "--delay", "150", "89"}));
  ASSERT_TRUE(screen_.xdotool({"key", "Return"}));
  ASSERT_TRUE(waitFor([&] { return sim.writes().size() >= 2; }, 60)) << sim.control("requests") << logText();
  waitForReads(sim, 2);
  EXPECT_EQ(sim.writes(), (std::vector<std::string>{"Int=4006381", "Int=89"})) << logText();
}

// A REAL with a gain in the symbol table: the entry goes out as the raw number with
// every digit the REAL holds ("%G" wrote Temp=1.23457E6 for 123456.7 with a gain of 0.1).
class ScaledReal : public KeypadEntries {};

TEST_P(ScaledReal, AScaledRealEntryIsWrittenWithEveryDigit) {
  lvtest::writeFile(pages_.file("Start.html"),
                    e2e::controllerStartPage("pravon5", "<param name=\"InitPPOASCIIName\" value=\"symbols.txt\">\n"));
  lvtest::writeFile(pages_.file("symbols.txt"), "#!-- VERSION = 4\n#!-- N = 1\nTemp;Temp; ; ;float; ; ;0.1;0\n");
  e2e::writePage(pages_, "Plant0.teq",
                 "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
                 "font \"Liberation Sans\" 1 24\ninterior on\ninterior-color #FFFFFF\noutline on\n"
                 "outline-color #000000\nline-width 1\n"
                 "painter TextFieldP 40 40 300 60 type=26 length\n"
                 "  action MOUSE_UP 3 STRING:\"\" STRING:\"\"\n  repaint 5 PPO:Temp\n"
                 "  repaint 81 STRING:0\n  repaint 82 STRING:10000000\nend\n");
  nettest::ScriptSim sim("corvalink_sim.py", "Temp=10\n", {"--pages", pages_.path()});
  ASSERT_NE(sim.port(), 0);
  std::string settings = e2e::controllerSettings("http://" + sim.host() + "/Start.html", GetParam().engine);
  settings.replace(settings.find("</Lumvu>"), 8, "  <sip>0</sip>\r\n</Lumvu>\r\n");
  lvtest::writeFile(app_.file("LumaviewTor.xml"), settings);
  child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
  ASSERT_GT(child_.pid, 0);
  ASSERT_TRUE(waitFor([&] { return reads(sim) >= 3; })) << sim.control("requests") << logText();
  ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
  ASSERT_TRUE(click(190, 70));
  waitForReads(sim, 2);
  // DELETE, then 1 2 3 4 5 6 . 7 on the keypad's buttons.
  for (Key key : {Key{234, 209}, Key{40, 267}, Key{105, 267}, Key{170, 267}, Key{40, 209}, kFive, Key{170, 209}, Key{105, 325},
                  kSeven})
    ASSERT_TRUE(press(key));
  ASSERT_TRUE(press(kOk));
  EXPECT_TRUE(waitFor([&] { return !sim.writes().empty(); })) << sim.control("requests") << logText();
  EXPECT_EQ(sim.writes(), std::vector<std::string>{"Temp=1234567"});
}

// A page that copies Speed into Mirror at every redraw, while the controller's reads
// hang (each times out after 10 s) and its writes still pass: the value the last
// reply carried is not current past one read time-out, so no redraw copies it.
class StalledReads : public KeypadEntries {};

TEST_P(StalledReads, ARedrawCopyWritesNothingFromAValueNoLongerRead) {
  e2e::writePage(pages_, "Plant0.teq",
                 "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
                 "font \"Liberation Sans\" 1 24\ninterior-color #C8D0D8\noutline-color #000000\nline-width 1\n"
                 "painter IButtonP 40 40 300 100 type=22\n  repaint 1 PPO:Speed\nend\n"
                 "painter EventP 400 40 300 200\n  action REPAINT 2 PPO:Mirror PPO:Speed\nend\n");
  nettest::ScriptSim sim("corvalink_sim.py", "Speed=75\nMirror=0\n", {"--pages", pages_.path()});
  ASSERT_NE(sim.port(), 0);
  lvtest::writeFile(app_.file("LumaviewTor.xml"),
                    e2e::controllerSettings("http://" + sim.host() + "/Start.html", GetParam().engine));
  child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
  ASSERT_GT(child_.pid, 0);
  ASSERT_TRUE(waitFor([&] { return reads(sim) >= 3 && !sim.writes().empty(); })) << sim.control("requests") << logText();
  EXPECT_EQ(sim.writes().front(), "Mirror=75");
  sim.option("readfile_stall", "1");
  // The read under way when the stall began may still bring a redraw; then the next
  // read hangs.
  const int before = reads(sim);
  ASSERT_TRUE(waitFor([&] { return reads(sim) >= before + 1; })) << logText();
  usleep(1000000);
  sim.control("clear");
  // Two time-outs into the stall.
  ASSERT_TRUE(waitFor([&] { return reads(sim) >= 2; }, 40)) << sim.control("requests") << logText();
  EXPECT_TRUE(waitFor([&] { return logText().find("Failed to update PPOs!") != std::string::npos; }, 40))
      << logText();
  EXPECT_EQ(sim.writes(), std::vector<std::string>{}) << logText();
  // Reads answer again: the copy is written again.
  sim.option("readfile_stall", "0");
  EXPECT_TRUE(waitFor([&] { return !sim.writes().empty(); }, 40)) << sim.control("requests") << logText();
  EXPECT_EQ(sim.writes().front(), "Mirror=75");
}

INSTANTIATE_TEST_SUITE_P(Controllers, KeypadKeyboard,
                         ::testing::Values(Run{3}, Run{3, true}, Run{0}, Run{0, true}),
                         [](const ::testing::TestParamInfo<Run>& info) {
                           return engineName(info) + (info.param.slow ? "Slow" : "Fast");
                         });
INSTANTIATE_TEST_SUITE_P(Engines, ScaledReal, ::testing::Values(Run{3}, Run{0}), engineName);
INSTANTIATE_TEST_SUITE_P(Engines, StalledReads, ::testing::Values(Run{3}, Run{0}), engineName);

}  // namespace
