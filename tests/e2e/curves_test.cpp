// Graphs drawn from curve commands by the real program on a controller's pages
// (default settings) on a virtual screen: an XY plot from a ".crv" file of the
// server, and an IG stream whose arrays the simulator's ILR answers, reloaded on
// every draw, so that a changed controller value moves its polyline; a bitmap
// redrawn from a ".crv" file when a controller number changes, which it echoes.
#include <gtest/gtest.h>

#include <QImage>
#include <functional>
#include <string>

#include "demo_app.h"
#include "net/corva_sim.h"
#include "screen_support.h"

namespace {

// Serves a page and its curve files from a simulated controller, starts the real program against
// it and judges the result by the simulator's record and the screen. The fixture puts the files in
// place but starts neither simulator nor program, so a test can still replace a file or choose its
// own controller values first. From then on changes go in through the simulator's values or the
// served files, and come back as requests, writes and pixels. Each picture is compared after a
// wait on one of these signs, since drawing runs in another process.
constexpr const char* kXyPlot =
    "#!crv an XY plot\n"
    "#r;-10;10;-1;1\n#s;x;2\n#s;y;0.25\n"
    "#U;x;-10;10;Position\n#U0;y;-1;1;Force\n#q;h\n"
    "#S;Color f;#C00000;\n#S;LineAttr;0;2\n"
    "#c;?;-10,0;-8,0.6;-6,-0.3;-4,0.9;-2,-0.8;0,0;2,0.5;4,-0.6;6,0.8;8,-0.2;10,0.4\n"
    "#S;Color f;#0060C0;\n#S;LineAttr;0;1\n#d;l;-9;0.3;-5;-0.5;3;0.7;7;-0.4\n"
    "#k;0;0;0.5;0;360\n"
    "#t;a;120;6;XY plot \\; demo\n#t;r;5;1;peak\n";

// Two EventP painters each stand before the graph they feed: they fill the COs that the next
// IGraphicP names in its repaint 5. The names SyncNo and SyncBack must stay the same here, in the
// simulator's start values and in the writes the test looks for.
std::string page() {
  return "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
         "font \"Liberation Sans\" 0 12\ninterior on\ninterior-color #FFFFFF\noutline on\n"
         "outline-color #202020\nline-width 1\n"
         "painter IGraphicP 20 20 480 360\n  repaint 5 FILE:xy.crv\n  repaint 25 STRING:1\n  repaint 26 STRING:1\nend\n"
         "painter EventP 0 0 10 10\n  action REPAINT 2 CO:@IG_LOCALSTREAM_INDCO.1 STRING:\"#r;0;7;0;10#s;x;1#s;y;1\"\n"
         "end\n"
         "painter IGraphicP 520 20 480 360\n"
         "  action MOUSE_UP 21 CO:ig.none STRING:IG_ADD_CArray STRING:8 STRING: PPO:R@CO_IGINDEX@ STRING:0 "
         "STRING:1 STRING:\n"
         "  repaint 5 CO:@IG_LOCALSTREAM_INDCO.1\n  repaint 28 STRING:0\n  repaint 25 STRING:1\n"
         "  repaint 26 STRING:1\nend\n"
         "painter EventP 0 0 10 10\n  action REPAINT 2 CO:BO_Sync_INDCO.1 STRING:sync.crv\n"
         "  action REPAINT 2 CO:BO_DBLBUFFERF_INDCO.1 STRING:1\n"
         "  action REPAINT 2 CO:BO_SYNCPPONAME_INDCO.1 STRING:SyncNo\n"
         "  action REPAINT 2 CO:BO_SYNCRETURNPPONAME_INDCO.1 STRING:SyncBack\nend\n"
         "painter IGraphicP 20 400 480 300\n  repaint 5 CO:BO_Sync_INDCO.1\nend\n";
}

class Curves : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override {
    ASSERT_TRUE(screen_.start()) << "Xvfb did not start";
    lvtest::writeFile(pages_.file("Start.html"),
                      "<html><body>\n<applet code=\"pravon5.class\" width=\"1024\" height=\"768\">\n"
                      "<param name=\"ProjectName\" value=\"Plant\">\n<param name=\"Period\" value=\"200\">\n"
                      "<param name=\"MainTEQName\" value=\"Plot.teq\">\n</applet></body></html>\n");
    e2e::writeServedPage(pages_.path(), "Plot.teq", page());
    lvtest::writeFile(pages_.file("xy.crv"), kXyPlot);
    // The line rises to 9 in the middle of a 0 to 10 range. The test later swaps in one that falls
    // to 1 there, in another colour, so a stale bitmap differs in shape and colour.
    lvtest::writeFile(pages_.file("sync.crv"), "#!crv\n#r;0;10;0;10\n#S;Color f;#008000;\n#c;?;0,1;5,9;10,1\n");
  }
  // As a fixture member it outlives the simulator, a local of the test body that serves from this
  // folder.
  lvtest::TempDir pages_;
};

TEST_F(Curves, AnXyPlotFileAndAnIgStreamOverTheControllersIlr) {
  // Eight values fit the stream's x range 0 to 7, and the numbers stay within its y range 0 to 10,
  // also after R7 becomes 9. R5 covers an element that is not a number.
  nettest::CorvaSim sim("R0=1\nR1=3\nR2=2\nR3=6\nR4=5\nR5=NaN\nR6=8\nR7=4\nSyncNo=1\nSyncBack=0\n",
                        {"--pages", pages_.path(), "--srvinfo", "CGI=1\\nILR=1, V.1.2"});
  ASSERT_NE(sim.port(), 0);
  // The pid is stored inside the assertion, so the guard already holds the process when a later
  // check ends the test.
  ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_,
                                                e2e::serverSettings("http://" + sim.host() + "/Start.html", 3)),
            0);
  ASSERT_TRUE(e2e::waitForText(log(), "Page running: Plot.teq", 60)) << logText();
  // Counts requests that name R7, the last element; a request counts once however often it names
  // it.
  auto streamReads = [&] {
    int n = 0;
    for (const std::string& r : sim.requests()) n += r.find("<n>R7</n>") != std::string::npos ? 1 : 0;
    return n;
  };
  // One load at the start would give a count of 1; three show that the array is read again while
  // the page runs.
  ASSERT_TRUE(waitFor([&] { return streamReads() >= 3; })) << sim.control("requests") << logText();
  EXPECT_EQ(logText().find("File not found"), std::string::npos) << logText();
  // Searches all writes since the start for an exact match, so an old echo would satisfy it too;
  // each call therefore needs a value not yet echoed.
  auto echoed = [&](const std::string& write) {
    return waitFor([&] {
      for (const std::string& w : sim.writes())
        if (w == write) return true;
      return false;
    });
  };
  ASSERT_TRUE(echoed("SyncBack=1")) << sim.control("writes") << logText();
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/curves_plots.png", app_.path(), "curves_plots_actual",
                                 {.channel = 8, .share = 0.002}));

  // A changed element is in the next draw's file.
  sim.control("set?R7=9");
  // Taken after the value is set, so the reads waited for come after the change: from 5, the wait
  // ends at 8.
  const int before = streamReads();
  ASSERT_TRUE(waitFor([&] { return streamReads() >= before + 3; })) << sim.control("requests");
  // A new number redraws the bitmap from the file as it is now, and is echoed.
  lvtest::writeFile(pages_.file("sync.crv"), "#!crv\n#r;0;10;0;10\n#S;Color f;#800080;\n#c;?;0,9;5,1;10,9\n");
  // The number changes after the file is rewritten; the other way round, the redraw could still
  // load the old curve.
  sim.control("set?SyncNo=2");
  ASSERT_TRUE(echoed("SyncBack=2")) << sim.control("writes");
  int writes = 0;
  for (const std::string& w : sim.writes()) writes += w.rfind("SyncBack=", 0) == 0 ? 1 : 0;
  // One echo for number 1 and one for number 2; an echo per draw would give far more, as the page
  // has been redrawn many times by now.
  EXPECT_EQ(writes, 2) << "only a changed number redraws";
  EXPECT_TRUE(e2e::screenMatches(screen_, "tests/data/e2e/curves_plots_moved.png", app_.path(),
                                 "curves_plots_moved_actual", {.channel = 8, .share = 0.002}));
}

// A curve command asks for a pen of 30000 pixels: the line fills its graph of
// 100 x 80 and nothing beyond it.
TEST_F(Curves, APenWiderThanItsGraphPaintsOnlyTheGraph) {
  // Replaces the page from SetUp, which works because the program has not started yet. The graph
  // covers x 300 to 399 and y 300 to 379.
  e2e::writeServedPage(pages_.path(), "Plot.teq",
                       "version 105\ndimension 1024 768\nbackground #E8ECF0\n"
                       "interior on\ninterior-color #FFFFFF\noutline on\noutline-color #202020\nline-width 1\n"
                       "painter IGraphicP 300 300 100 80\n  repaint 5 FILE:pen.crv\nend\n");
  lvtest::writeFile(pages_.file("pen.crv"),
                    "#!crv\n#r;0;10;0;10\n#S;Color f;#C00000;\n#S;LineAttr;0;30000\n#c;2;0,5;10,5\n");
  nettest::CorvaSim sim("", {"--pages", pages_.path(), "--srvinfo", "CGI=1"});
  ASSERT_NE(sim.port(), 0);
  ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_,
                                                e2e::serverSettings("http://" + sim.host() + "/Start.html", 3)),
            0);
  ASSERT_TRUE(e2e::waitForText(log(), "Page running: Plot.teq", 60)) << logText();
  // The middle of the graph, 300 + 50 and 300 + 40. Waiting for the pen's colour here gives the
  // zero counts below their meaning: before the line is drawn they would hold anyway.
  ASSERT_TRUE(showsColour(350, 340, 0xC00000));
  // The four areas above, below, left and right of the graph cover the rest of the page: 778432
  // pixels, and with the graph's 8000 the full 1024 x 768.
  EXPECT_EQ(pixelsOf(QRect(0, 0, 1024, 300), 0xC00000), 0);
  EXPECT_EQ(pixelsOf(QRect(0, 380, 1024, 388), 0xC00000), 0);
  EXPECT_EQ(pixelsOf(QRect(0, 300, 300, 80), 0xC00000), 0);
  EXPECT_EQ(pixelsOf(QRect(400, 300, 624, 80), 0xC00000), 0);
}

}  // namespace
