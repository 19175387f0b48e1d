// The real program on a CorvaLink controller (the simulator) that answers each
// request late, with the edit control of the default settings: an operator taps a
// field and types at once, as a barcode reader with its own ENTER does. The keys
// made while the panel was busy reach the field the tap opened as they would on a
// fast panel: the first replaces the value shown, and the controller gets the number
// typed. However long the panel was held, no tap or key is dropped for its age: two
// and three entries in a row, scans, increments and a page change just before an
// entry end where they end on a fast panel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller_page.h"
#include "demo_app.h"
#include "net/s7_sim.h"
#include "screen_support.h"

namespace {

// Plain over (40, 40) to (340, 100), Other over (40, 140) to (340, 200), Third over
// (40, 240) to (340, 300); a release on a field opens its edit. A "+1" button over
// (600, 40) to (900, 140) adds 1 to Taps; "Next" over (40, 400) to (340, 480) opens
// the second page, which has NewF where Plain is and "Back" where "Next" is.
std::string fieldsPage(bool second) {
  std::string page =
      "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
      "font \"Liberation Sans\" 1 24\ninterior on\ninterior-color #FFFFFF\noutline on\noutline-color #000000\n"
      "line-width 1\n"
      "painter TextFieldP 40 40 300 60 type=26 length\n"
      "  action MOUSE_UP 3 STRING:\"\" STRING:\"\"\n  repaint 5 PPO:";
  page += second ? "NewF" : "Plain";
  page += "\nend\n";
  if (!second)
    page +=
        "painter TextFieldP 40 140 300 60 type=26 length\n"
        "  action MOUSE_UP 3 STRING:\"\" STRING:\"\"\n  repaint 5 PPO:Other\nend\n"
        "painter TextFieldP 40 240 300 60 type=26 length\n"
        "  action MOUSE_UP 3 STRING:\"\" STRING:\"\"\n  repaint 5 PPO:Third\nend\n"
        "interior-color #C8D0D8\n"
        "painter IButtonP 600 40 300 100 type=22 length\n"
        "  action MOUSE_UP 14 PPO:Taps STRING:1\n  repaint 1 STRING:\"+1\"\nend\n";
  page += "interior-color #C8D0D8\npainter IButtonP 40 400 300 80 type=22 length\n  action MOUSE_UP 2 TEQINDEX:page STRING:";
  page += second ? "Plant0.teq\n  repaint 1 STRING:\"Back\"\nend\n" : "Plant1.teq\n  repaint 1 STRING:\"Next\"\nend\n";
  return page;
}

struct Controller {
  int engine;
  int replyMs;  // how late the controller answers each request, 0 at once
};

std::string runText(const Controller& run) {
  return std::string(run.engine == 0 ? "OwnEngine" : "Libcurl") +
         (run.replyMs == 0 ? "Fast" : "Replies" + std::to_string(run.replyMs) + "ms");
}
std::string runName(const ::testing::TestParamInfo<Controller>& info) { return runText(info.param); }

// The program on the controller's pages.
class PanelOnController : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    lvtest::writeFile(pages_.file("Start.html"), e2e::controllerStartPage("pravon5", ""));
    e2e::writePage(pages_, "Plant0.teq", fieldsPage(false).c_str());
    e2e::writePage(pages_, "Plant1.teq", fieldsPage(true).c_str());
  }
  int reads() const {
    int n = 0;
    for (const std::string& r : sim_->requests())
      if (r.find("ReadFile") != std::string::npos) ++n;
    return n;
  }
  // The program on the page with its values read on the controller; then each request
  // is answered `run.replyMs` late, and this returns as a new read reaches the
  // controller: the worker waits for its answer.
  void startAndWaitForARead(const Controller& run) {
    sim_ = std::make_unique<nettest::ScriptSim>("corvalink_sim.py", "Plain=5\nOther=6\nThird=7\nTaps=0\nNewF=8\n",
                                                std::vector<std::string>{"--pages", pages_.path()});
    ASSERT_NE(sim_->port(), 0);
    lvtest::writeFile(app_.file("LumaviewTor.xml"),
                      e2e::controllerSettings("http://" + sim_->host() + "/Start.html", run.engine));
    child_.pid = e2e::startDemo(screen_.display, app_, "0x100");
    ASSERT_GT(child_.pid, 0);
    ASSERT_TRUE(waitFor([&] { return reads() >= 3; })) << sim_->control("requests") << logText();
    ASSERT_TRUE(e2e::waitForTerminationHandler(child_.pid, 20));
    // No window manager hands out the focus: the keys need it given.
    ASSERT_TRUE(screen_.xdotool({"search", "--class", "lumaview", "windowfocus", "--sync"}));
    if (run.replyMs > 0) {
      sim_->option("slow_ms", std::to_string(run.replyMs));
      sim_->control("fault?slow");
    }
    ASSERT_NO_FATAL_FAILURE(waitForANewRead());
  }
  void waitForANewRead() {
    const int before = reads();
    ASSERT_TRUE(waitFor([&] { return reads() > before; }, 60)) << sim_->control("requests") << logText();
  }
  // The writes from the `from`th on, once `count` of them came and two reads more
  // passed (so nothing else followed).
  std::vector<std::string> writesFrom(size_t from, size_t count) {
    EXPECT_TRUE(waitFor([&] { return sim_->writes().size() >= from + count; }, 90))
        << sim_->control("requests") << logText();
    const int now = reads();
    EXPECT_TRUE(waitFor([&] { return reads() >= now + 2; }, 60)) << logText();
    const std::vector<std::string> all = sim_->writes();
    return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
  }
  // Types `keys` a key every `delayMs` ('<' the left arrow), then ENTER.
  bool type(const std::string& keys, int delayMs = 60) {
    for (size_t at = 0; at < keys.size();) {
      const size_t end = keys[at] == '<' ? at + 1 : std::min(keys.find('<', at), keys.size());
      const bool typed = keys[at] == '<' ? screen_.xdotool({"key", "Left"})
                                         : screen_.xdotool({"type", "--delay", std::to_string(delayMs),
                                                            keys.substr(at, end - at)});
      if (!typed) return false;
      at = end;
    }
    return screen_.xdotool({"key", "Return"});
  }
  lvtest::TempDir pages_;
  std::unique_ptr<nettest::ScriptSim> sim_;
};

class BusyPanelKeys : public PanelOnController, public ::testing::WithParamInterface<Controller> {};

// A tap, 0.15 s, the keys a key every 60 ms, ENTER: the controller gets what a fast
// panel writes however late it answers. It got 54321 for "4321" when each answer took
// 1.5 s: the keys that waited behind the tap went behind the 5 shown; a left arrow to
// correct a digit moved the focus away instead of the caret. On a controller answering
// in 3 s the tap was dropped as taken more than 2 s late, and nothing was written.
TEST_P(BusyPanelKeys, TapAndTypeWritesWhatAFastPanelWrites) {
  struct Entry {
    int y;  // of the field tapped
    const char* keys;
  };
  const Entry entries[] = {{70, "4321"}, {170, "12<3"}};
  ASSERT_NO_FATAL_FAILURE(startAndWaitForARead(GetParam()));
  for (const Entry& entry : entries) {
    SCOPED_TRACE(entry.keys);
    const size_t before = sim_->writes().size();
    ASSERT_TRUE(click(190, entry.y));
    usleep(150000);
    ASSERT_TRUE(type(entry.keys));
    EXPECT_TRUE(waitFor([&] { return sim_->writes().size() > before; }, 60)) << sim_->control("requests") << logText();
    // The next entry's tap as a read begins, a few reads on.
    const int now = reads();
    EXPECT_TRUE(waitFor([&] { return reads() >= now + 2; }, 60)) << logText();
  }
  EXPECT_EQ(sim_->writes(), (std::vector<std::string>{"Plain=4321", "Other=132"})) << logText();
}

INSTANTIATE_TEST_SUITE_P(Controllers, BusyPanelKeys,
                         ::testing::Values(Controller{3, 0}, Controller{3, 1500}, Controller{3, 3000}, Controller{0, 0}, Controller{0, 1500},
                                           Controller{0, 3000}),
                         runName);

// The controller answers each read after 6 s. A tap on Plain as a read begins, a tap
// on Other 5 s after the read began, "78", ENTER: both taps act in the order made, as
// on a fast panel (the first opens Plain's edit, the second leaves it unchanged and
// opens Other's), however late the worker takes them; none is dropped for its age.
class LateFirstTap : public BusyPanelKeys {};

TEST_P(LateFirstTap, BothTapsActAndTheKeysReachTheSecondField) {
  ASSERT_NO_FATAL_FAILURE(startAndWaitForARead(GetParam()));
  const auto readBegan = std::chrono::steady_clock::now();
  ASSERT_TRUE(click(190, 70));
  std::this_thread::sleep_until(readBegan + std::chrono::milliseconds(GetParam().replyMs - 1000));
  ASSERT_TRUE(click(190, 170));
  ASSERT_TRUE(type("78"));
  EXPECT_EQ(writesFrom(0, 1), std::vector<std::string>{"Other=78"}) << logText();
  EXPECT_EQ(logText().find("dropped"), std::string::npos) << logText();
}

INSTANTIATE_TEST_SUITE_P(Controllers, LateFirstTap, ::testing::Values(Controller{3, 6000}, Controller{0, 6000}), runName);

// Entries in a row at an operator's pace, begun as a read begins: each step a token,
// 150 ms after the one before. "A", "B", "C" tap Plain, Other, Third; "+" taps "+1";
// "#digits" types them a key every 60 ms; "$digits" is a barcode reader's burst with
// its own RETURN; "R" is RETURN; "L" a line feed (a reader that ends its code so);
// "~ms" waits that long in place of 150 ms.
struct Sequence {
  const char* name;
  const char* steps;
  std::vector<std::string> written;  // what a fast panel writes
};

const Sequence kSequences[] = {
    {"ThreeEntries", "A #11 R B #22 R A #33 R", {"Plain=11", "Other=22", "Plain=33"}},
    {"ThreeEntriesInABurst", "A ~0 $11 ~0 B ~0 $22 ~0 A ~0 $33", {"Plain=11", "Other=22", "Plain=33"}},
    {"TwoScans", "A $4006381333931 B $12345670", {"Plain=4006381333931", "Other=12345670"}},
    {"TapsCommitTheEntryBefore", "A #123 B #456 C #789 R", {"Plain=123", "Other=456", "Third=789"}},
    {"ThreeQuickIncrements", "+ ~120 + ~120 +", {"Taps=1", "Taps=2", "Taps=3"}},
    {"ScanEndingInALineFeed", "A #4006381333931 L", {"Plain=4006381333931"}},
};

struct SequenceRun {
  Controller run;
  size_t sequence;
};

class EntrySequences : public PanelOnController, public ::testing::WithParamInterface<SequenceRun> {
 protected:
  bool step(const std::string& token) {
    switch (token[0]) {
      case 'A': return click(190, 70);
      case 'B': return click(190, 170);
      case 'C': return click(190, 270);
      case '+': return click(750, 90);
      case 'R': return screen_.xdotool({"key", "Return"});
      case 'L': return screen_.xdotool({"key", "Linefeed"});
      case '#': return screen_.xdotool({"type", "--delay", "60", token.substr(1)});
      case '$': return type(token.substr(1), 5);
      default: return false;
    }
  }
};

std::string sequenceName(const ::testing::TestParamInfo<SequenceRun>& info) {
  return runText(info.param.run) + kSequences[info.param.sequence].name;
}

// A busy panel wrote only the first of three entries (the next tap was taken more
// than 2 s after it was made and dropped with the keys behind it), lost a second scan,
// showed "456" in Other and never wrote it, counted three quick taps as one; a line
// feed at the end of a scan went into the text written.
TEST_P(EntrySequences, EveryEntryIsWrittenAsOnAFastPanel) {
  const Sequence& sequence = kSequences[GetParam().sequence];
  ASSERT_NO_FATAL_FAILURE(startAndWaitForARead(GetParam().run));
  const size_t before = sim_->writes().size();
  std::string steps = sequence.steps;
  for (size_t at = 0; at < steps.size();) {
    const size_t end = std::min(steps.find(' ', at), steps.size());
    const std::string token = steps.substr(at, end - at);
    at = end + 1;
    if (token[0] == '~') {
      usleep(static_cast<useconds_t>(std::stoi(token.substr(1)) * 1000));
      continue;
    }
    ASSERT_TRUE(step(token)) << token;
    if (at < steps.size() && steps[at] != '~') usleep(150000);
  }
  EXPECT_EQ(writesFrom(before, sequence.written.size()), sequence.written) << logText();
}

std::vector<SequenceRun> sequenceRuns() {
  std::vector<SequenceRun> runs;
  for (int engine : {3, 0})
    for (int replyMs : {0, 1500, 3000})
      for (size_t s = 0; s < std::size(kSequences); ++s) runs.push_back(SequenceRun{Controller{engine, replyMs}, s});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Controllers, EntrySequences, ::testing::ValuesIn(sequenceRuns()), sequenceName);

// "Next" as a read begins; `tapAfterMs` later a tap where the second page's field is
// (the first page has its own field there), then the keys: the switch asked for by
// the first tap takes effect before the tap after it, so the entry goes whole to the
// second page's variable, as on a fast panel. A busy panel wrote "Plain=12" then
// "Plain=1234", or "Plain=55" into the first page's variable, or nothing.
struct PageChangeCase {
  const char* name;
  int tapAfterMs;
  int typeAfterMs;  // after the field's tap
  int keyDelayMs;
  const char* keys;
};

const PageChangeCase kPageChanges[] = {
    {"SlowKeys", 200, 0, 500, "1234"},
    {"QuickKeys", 300, 0, 60, "55"},
    {"KeysASecondLater", 200, 1200, 60, "55"},
};

struct PageChangeRun {
  Controller run;
  size_t change;
};

class PageChangeThenEntry : public PanelOnController, public ::testing::WithParamInterface<PageChangeRun> {};

std::string pageChangeName(const ::testing::TestParamInfo<PageChangeRun>& info) {
  return runText(info.param.run) + kPageChanges[info.param.change].name;
}

TEST_P(PageChangeThenEntry, TheEntryGoesWholeToTheNewPagesVariable) {
  const PageChangeCase& c = kPageChanges[GetParam().change];
  ASSERT_NO_FATAL_FAILURE(startAndWaitForARead(GetParam().run));
  ASSERT_TRUE(click(190, 440));
  usleep(static_cast<useconds_t>(c.tapAfterMs * 1000));
  ASSERT_TRUE(click(190, 70));
  usleep(static_cast<useconds_t>(c.typeAfterMs * 1000));
  ASSERT_TRUE(type(c.keys, c.keyDelayMs));
  EXPECT_EQ(writesFrom(0, 1), std::vector<std::string>{std::string("NewF=") + c.keys}) << logText();
}

std::vector<PageChangeRun> pageChangeRuns() {
  std::vector<PageChangeRun> runs;
  for (int engine : {3, 0})
    for (int replyMs : {0, 1500, 3000})
      for (size_t c = 0; c < std::size(kPageChanges); ++c) runs.push_back(PageChangeRun{Controller{engine, replyMs}, c});
  return runs;
}

INSTANTIATE_TEST_SUITE_P(Controllers, PageChangeThenEntry, ::testing::ValuesIn(pageChangeRuns()), pageChangeName);

}  // namespace
