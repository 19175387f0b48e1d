// The program on a CoDeSys V3 visualization of the simulator: the scripted paint
// data (tests/data/codesys/*.paint, made into buffers by the cds3paint tool)
// drawn on a virtual screen, a click answered with a new paint, and an edit
// field whose keypad entry reaches the simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "../../tools/cds3paint/cds3_paint_builder.h"
#include "codesys/codesys_sim.h"
#include "demo_app.h"
#include "screen_support.h"

namespace {

constexpr lvtest::PictureTolerance kTolerance{24, 0.004};

// The buffers of a paint script in a folder of their own.
void makePaint(const std::string& script, const std::string& folder) {
  const std::string command = std::string(CDS3PAINT_BIN) + " '" + lvtest::sourceDir() + "/tests/data/codesys/" +
                              script + "' '" + folder + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

class CodesysV3 : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    makePaint("visu.paint", visu_.path());
    makePaint("edit.paint", edit_.path());
    // The image pool of the application and its picture.
    QImage logo(40, 40, QImage::Format_RGB32);
    logo.fill(qRgb(200, 60, 40));
    ASSERT_TRUE(logo.save(QString::fromStdString(pages_.file("logo.png")), "PNG"));
    lvtest::writeFile(pages_.file("application.imagepoolcollection.csv"), "Pool;Ns;Logo;logo.png;\r\n");
    sim_ = std::make_unique<cds3test::CodesysSim>(std::vector<std::string>{
        "paint_dir=" + visu_.path(), "bestfit=false", "width=640", "height=480"}, false, pages_.path());
    sim_->control("clear");
  }
  void TearDown() override {
    ProgramOnScreen::TearDown();
    sim_.reset();
  }
  // `engine`: the setting mfc_http_en (0 our own HTTP engine, 3 the library's).
  void start(const std::string& startPage, int engine = 3) {
    ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_,
                                                  e2e::serverSettings(sim_->url(startPage), engine)),
              0);
  }
  // Whether an event of that kind (and data, when given) reached the simulator.
  bool received(const std::string& kind, const std::string& data = "") const {
    for (const std::string& e : sim_->events())
      if (e.rfind(kind + " ", 0) == 0 && (data.empty() || e.substr(e.rfind(' ') + 1).rfind(data, 0) == 0)) return true;
    return false;
  }
  bool waitFor(const std::function<bool()>& condition, int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (condition()) return true;
      usleep(50000);
    }
    return false;
  }
  std::string events() const {
    std::string out;
    for (const std::string& e : sim_->events()) out += e + "\n";
    return out;
  }
  // The presses and releases that reached the simulator, in order: "2 X,Y", "4 X,Y".
  std::vector<std::string> pressesAndReleases() const {
    std::vector<std::string> out;
    for (const std::string& e : sim_->events()) {
      const std::string kind = e.substr(0, e.find(' '));
      if (kind != "2" && kind != "4") continue;
      const long param = std::atol(e.c_str() + kind.size() + 1);
      out.push_back(kind + " " + std::to_string(param >> 16) + "," + std::to_string(param & 0xFFFF));
    }
    return out;
  }

  lvtest::TempDir pages_;
  lvtest::TempDir visu_;
  lvtest::TempDir edit_;
  std::unique_ptr<cds3test::CodesysSim> sim_;
};

// Over both HTTP engines.
class CodesysV3Engines : public CodesysV3, public ::testing::WithParamInterface<int> {};

TEST_P(CodesysV3Engines, TheVisualizationIsDrawnAndAnswersClicksInTheirOrder) {
  start("applet.htm", GetParam());
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/codesys_v3_start.png", app_.path(), "codesys_v3_start_actual",
                                 kTolerance))
      << logText();
  // A press on the button: the simulator answers with the button pressed. The
  // pointer moves there and clicks at once, as a touch screen reports a tap: the
  // press goes before the release.
  ASSERT_TRUE(screen_.xdotool({"mousemove", "140", "80", "click", "1"}));
  ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  auto releases = [&](size_t n) {
    return [&, n] {
      const std::vector<std::string> all = pressesAndReleases();
      return static_cast<size_t>(std::count_if(all.begin(), all.end(), [](const std::string& e) { return e[0] == '4'; })) >= n;
    };
  };
  ASSERT_TRUE(waitFor(releases(1))) << events();
  EXPECT_EQ(pressesAndReleases(), (std::vector<std::string>{"2 140,80", "4 140,80"})) << events();
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/codesys_v3_pressed.png", app_.path(),
                                 "codesys_v3_pressed_actual", kTolerance))
      << logText();
  // Three quick clicks on the background: three pairs, in order.
  ASSERT_TRUE(screen_.xdotool({"mousemove", "450", "300", "click", "--repeat", "3", "--delay", "120", "1"}));
  EXPECT_TRUE(waitFor(releases(4), 20)) << events();
  EXPECT_EQ(pressesAndReleases(), (std::vector<std::string>{"2 140,80", "4 140,80", "2 450,300", "4 450,300",
                                                            "2 450,300", "4 450,300", "2 450,300", "4 450,300"}))
      << events();
  EXPECT_EQ(logText().find("did not take"), std::string::npos) << logText();
}
INSTANTIATE_TEST_SUITE_P(, CodesysV3Engines, ::testing::Values(0, 3),
                         [](const auto& info) { return info.param == 0 ? "OwnEngine" : "LibraryEngine"; });

TEST_F(CodesysV3, AnEditFieldOpensItsEntryAndTheTypedTextReachesTheServer) {
  start("webvisu.htm");
  ASSERT_TRUE(showsColour(450, 300, 0xE0E8F0)) << "the background";
  sim_->option("paint_dir", edit_.path());
  ASSERT_TRUE(click(400, 70));
  // The press opens the edit box and its entry; the typed value goes to the
  // server as event 0x200.
  ASSERT_TRUE(waitFor([&] { return received("2"); })) << events();
  ASSERT_TRUE(e2e::waitForText(log(), "Write CO cds3_editbox=\"12.5\"", 30)) << logText();
  // The entry (the window's edit control over the field, with the default settings) is
  // on the screen once the screen no longer shows the page alone.
  const QImage page(QString::fromStdString(lvtest::sourceDir() + "/tests/data/e2e/codesys_v3_start.png"));
  ASSERT_TRUE(waitFor([&] { return e2e::differingShare(e2e::captureScreen(screen_, app_.file("s.png")), page, 24) > 0.002; }, 20))
      << logText();
  ASSERT_TRUE(screen_.xdotool({"type", "--delay", "50", "77"}));
  ASSERT_TRUE(screen_.xdotool({"key", "Return"}));
  EXPECT_TRUE(waitFor([&] { return received("512", "3737"); })) << events() << logText();
}

// The largest resident size the process has had, in MB (0 when unknown).
long peakMegabytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6) / 1024;
  return 0;
}

// A controller's paint buffer of 79 KB: a font of size 1400 and 2,467 different
// characters, each drawn over the whole page. The font is taken at most as tall
// as the page and the glyphs kept stay bounded: the program stays small (unbounded
// it passed 1.4 GB) and the worker goes on with its exchanges (unbounded it spent
// some 50 s on the first buffer here).
TEST_F(CodesysV3, AHugeFontOfManyCharactersNeitherFillsTheMemoryNorHoldsTheWorker) {
  lvtest::TempDir hostile;
  cds3paint::Buffer b;
  b.add(cds3paint::invalidate(b, 0, 0, 639, 479));
  b.add(cds3paint::font(b, 0xFF000000, 0, 1400, "DejaVu Sans"));
  for (char16_t c = 0x100; c < 0x100 + 2467; ++c)
    b.add(b.record(11).points({0, 0, 639, 0, 639, 479, 0, 479}).u32(0).str16(std::u16string(1, c)));
  lvtest::writeFile(hostile.file("1048576.bin"), b.data());
  sim_->option("paint_dir", hostile.path());
  start("applet.htm");
  // The initialisation and the start of the visualization are both answered with
  // the buffer; then the idle exchanges go on.
  ASSERT_TRUE(waitFor([&] { return received("1048576", "00000300"); }, 60)) << events() << logText();
  const auto asked = std::chrono::steady_clock::now();
  auto idleAfterStart = [&] {
    const std::string all = events();
    const size_t start = all.find(" 01000000");
    return start != std::string::npos && all.find("\n1 0 0 ", start) != std::string::npos;
  };
  ASSERT_TRUE(waitFor(idleAfterStart, 300)) << events();
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count();
  const long peak = peakMegabytes(child_.pid);
  // Some 17 s and 90 MB here; a full suite on a loaded machine once saw 575 MB.
  // Unbounded, each of the two buffers took some 1.4 GB (and some 50 s): the memory
  // tells the bound; the time is only recorded, as a loaded machine stretches it.
  RecordProperty("seconds_to_idle", static_cast<int>(seconds));
  EXPECT_GT(peak, 0);
  EXPECT_LT(peak, 900) << seconds << " s";
}

// A drag: press, moves and release at page coordinates (param1 = x << 16 | y).
TEST_F(CodesysV3, ADragReachesTheServerAsPressMovesAndRelease) {
  start("webvisu.htm");
  ASSERT_TRUE(showsColour(450, 300, 0xE0E8F0)) << "the background";
  ASSERT_TRUE(screen_.xdotool({"mousemove", "100", "300"}));
  ASSERT_TRUE(screen_.xdotool({"mousedown", "1"}));
  ASSERT_TRUE(waitFor([&] { return received("2"); })) << events();
  ASSERT_TRUE(screen_.xdotool({"mousemove", "150", "320"}));
  ASSERT_TRUE(waitFor([&] { return received("16"); })) << events();
  ASSERT_TRUE(screen_.xdotool({"mousemove", "200", "350"}));
  ASSERT_TRUE(screen_.xdotool({"mouseup", "1"}));
  ASSERT_TRUE(waitFor([&] { return received("4"); })) << events();
  auto param = [](int x, int y) { return std::to_string(x << 16 | y); };
  const std::string all = events();
  EXPECT_NE(all.find("2 " + param(100, 300) + " "), std::string::npos) << all;
  EXPECT_NE(all.find("4 " + param(200, 350) + " "), std::string::npos) << all;
}

// The presses the log says were not sent: those the session did not send ("CDS3: The
// press at x,y is not sent: ...", a line the log may fold into "... repeated N times"
// after its first, and "...; the press at x,y is dropped").
int pressesSaidDropped(const std::string& log) {
  int n = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    const size_t folded = line.find(" ... repeated ");
    if (line.find("CDS3: The press at ") != std::string::npos && line.find(" is not sent") != std::string::npos)
      n += folded != std::string::npos ? std::atoi(line.c_str() + folded + 14) : 1;
    else if (line.find("; the press at ") != std::string::npos && line.find(" is dropped") != std::string::npos)
      ++n;
  }
  return n;
}

// A controller that answers nothing for seconds while the operator taps: each tap
// either reaches it as a press with its release right after, at the same place, or
// is said dropped in the log; none is lost without a word, no release goes alone,
// and taps made well before the controller came back are not replayed late. After
// the stall a tap goes through as usual.
TEST_F(CodesysV3, TapsDuringAStalledControllerGoInPairsOrAreSaidDropped) {
  constexpr int kTaps = 5;
  constexpr double kHoldSeconds = 5.0;
  start("webvisu.htm");
  ASSERT_TRUE(showsColour(450, 300, 0xE0E8F0)) << "the background";
  const auto holdSet = std::chrono::steady_clock::now();
  sim_->option("hold", std::to_string(kHoldSeconds));
  // The program's exchange is held: the worker waits on the controller.
  ASSERT_TRUE(waitFor([&] { return sim_->held() > 0; })) << events() << logText();
  ASSERT_TRUE(screen_.xdotool({"mousemove", "450", "300", "click", "--repeat", std::to_string(kTaps), "--delay", "100", "1"}));
  const double tapsDone = std::chrono::duration<double>(std::chrono::steady_clock::now() - holdSet).count();
  ASSERT_TRUE(screen_.xdotool({"mousemove", "1023", "767"}));
  auto count = [&](char kind) {
    const std::vector<std::string> all = pressesAndReleases();
    return static_cast<int>(std::count_if(all.begin(), all.end(), [kind](const std::string& e) { return e[0] == kind; }));
  };
  // Every tap is accounted for once the controller answers again, and every press sent has its release.
  ASSERT_TRUE(waitFor([&] { return count('2') + pressesSaidDropped(logText()) >= kTaps; }, 90))
      << events() << logText();
  ASSERT_TRUE(waitFor([&] { return count('4') >= count('2'); }, 60)) << events() << logText();
  const std::vector<std::string> stalled = pressesAndReleases();
  ASSERT_EQ(stalled.size() % 2, 0u) << events();
  for (size_t i = 0; i < stalled.size(); i += 2) {
    EXPECT_EQ(stalled[i], "2 450,300") << events();
    EXPECT_EQ(stalled[i + 1], "4 450,300") << events();
  }
  EXPECT_EQ(count('2') + pressesSaidDropped(logText()), kTaps) << events() << logText();
  EXPECT_EQ(logText().find("not sent: its press did not reach"), std::string::npos) << logText();
  // Taps all made more than 2 s before the controller came back: none replayed late.
  if (tapsDone < kHoldSeconds - 2.5) {
    EXPECT_EQ(count('2'), 0) << events();
    EXPECT_EQ(pressesSaidDropped(logText()), kTaps) << logText();
  }
  // The stall over, a tap reaches the controller as a pair.
  ASSERT_TRUE(click(450, 300));
  ASSERT_TRUE(waitFor([&] { return count('4') > static_cast<int>(stalled.size() / 2); })) << events() << logText();
  std::vector<std::string> expected = stalled;
  expected.insert(expected.end(), {"2 450,300", "4 450,300"});
  EXPECT_EQ(pressesAndReleases(), expected) << events();
}

TEST_F(CodesysV3, ARefusedVisualizationShowsItsFailure) {
  sim_->option("srvinfo_status", "4000");
  start("applet.htm");
  EXPECT_TRUE(e2e::waitForText(log(), "CoDeSys V3 Failed!", 30)) << logText();
  // The failure page (its title in red at the top) comes and goes with the restarts.
  auto redTitle = [&] {
    const QImage shot = e2e::captureScreen(screen_, app_.file("s.png"));
    for (int y = 0; y < 40 && y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        const QRgb p = shot.pixel(x, y);
        if (qRed(p) > 150 && qGreen(p) < 90 && qBlue(p) < 90) return true;
      }
    return false;
  };
  EXPECT_TRUE(waitFor(redTitle, 60)) << logText();
}

// A controller that sends its image-name table with every idle reply: each table's
// entries were added to the visualization's heap again, 1,000 entries a reply, and
// within some 40 replies every allocation of the visualization failed ("Out of
// memory in heap 2"). The entries are kept once; the run goes on.
TEST_F(CodesysV3, AnImageNameTableSentWithEveryPaintKeepsTheVisualizationsHeap) {
  lvtest::TempDir hostile;
  cds3paint::Buffer b;
  b.add(cds3paint::invalidate(b, 0, 0, 639, 479));
  cds3paint::Record table = b.record(49).u16(1000);
  for (int i = 0; i < 1000; ++i) table.str8("area" + std::to_string(i));
  table.u16(1000);
  for (int i = 0; i < 1000; ++i) table.u16(1).u16(i).u16(i);
  b.add(table);
  lvtest::writeFile(hostile.file("1.bin"), b.data());
  sim_->option("paint_dir", hostile.path());
  start("applet.htm");
  auto idles = [&](size_t n) {
    return [&, n] {
      size_t count = 0;
      for (const std::string& e : sim_->events()) count += e.rfind("1 ", 0) == 0 ? 1 : 0;
      return count >= n;
    };
  };
  ASSERT_TRUE(waitFor(idles(120), 120)) << events() << logText();
  EXPECT_EQ(logText().find("Out of memory in heap 2"), std::string::npos) << logText();
  EXPECT_EQ(logText().find("image name table holds"), std::string::npos) << logText();
}

// A connect that hangs in a stalled reply: SIGTERM still ends the program with
// exit code 0 within the close's bound (the fixture's tear-down checks both).
TEST_F(CodesysV3, SigtermDuringAStalledConnectEndsTheProgram) {
  sim_->fault("stall");
  start("applet.htm");
  ASSERT_TRUE(waitFor([&] { return !sim_->requests().empty(); })) << logText();
}

}  // namespace
