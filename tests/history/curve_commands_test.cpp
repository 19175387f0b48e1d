// Curve commands drawn into a graph whose data units are pixels: the argument
// readers, polylines, point series, texts, axis labels, settings, includes and
// their limits, and files that cannot be opened.
#include "history/curve_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/os_files.h"
#include "core/ramdisk.h"
#include "draw/draw_text.h"
#include "curve_fixture.h"
#include "support/test_support.h"

using namespace trendtest;

namespace {

// Feeds command texts to the curve interpreter and checks what they leave behind: pixels in the
// buffer, fields of the graph, values and log lines. Most tests go through run(); over() instead
// gives the argument readers an input of their own, and files and inline values enter by
// IG_openCurveFile and IG_parseInlineCurve. inked() takes data units and at() takes pixels.
// Settings such as the curve colour last from one run to the next within a test, so the order of
// the runs matters.
class Curves : public CurveTest {
 protected:
  void run(const std::string& text) { IG_runCurveText(g, text.c_str()); }
  // Runs the readers over a text.
  template <class F>
  static void over(const char* text, F f) {
    IgInput in;
    in.text = text;
    // The length leaves out the closing NUL.
    in.len = static_cast<int32_t>(std::strlen(text));
    IG_resetCurveState(kBlack, kWhite);
    f(in);
  }
};

TEST_F(Curves, ReadersTakeOctalSkipSingleSemicolonsAndKeepEscapedOnes) {
  struct IntCase {
    const char* text;
    int32_t value;
    int32_t terminator;
  };
  // One leading ';' is passed over, but the second of ";;" ends an empty argument, which reads as
  // -1. "0x10" gives 0 and stops at the 'x': a leading 0 means octal, never hexadecimal.
  for (const IntCase& c : {IntCase{"010;", 8, ';'}, IntCase{";?;", 0, '?'}, IntCase{" -5,", -5, ','},
                           IntCase{";;7", -1, ';'}, IntCase{"0x10;", 0, 'x'}, IntCase{"12#c", 12, '#'}}) {
    over(c.text, [&](IgInput& in) {
      int32_t t = 0;
      EXPECT_EQ(IG_readInt(in, &t), c.value) << c.text;
      EXPECT_EQ(t, c.terminator) << c.text;
    });
  }
  over("1.5e2,-3;", [](IgInput& in) {
    double v = 0;
    int32_t t = 0;
    // A failed ASSERT returns from the lambda only; the rest of the test still runs.
    ASSERT_NE(IG_readNumber(in, &v, &t), 0);
    EXPECT_DOUBLE_EQ(v, 150);
    EXPECT_EQ(t, ',');
    ASSERT_NE(IG_readNumber(in, &v, &t), 0);
    EXPECT_DOUBLE_EQ(v, -3);
    EXPECT_EQ(IG_readNumber(in, &v, &t), 0) << "the end of input";
  });
  over("\n\rA#B\\;C\\\\D;next\n", [](IgInput& in) {
    char field[32];
    // Seven is the length after unescaping, from nine characters of text. The line ends before the
    // field are skipped, and a '#' inside it does not end it.
    EXPECT_EQ(IG_readField(in, field, 31), 7);
    EXPECT_STREQ(field, "A#B;C\\D");
    EXPECT_EQ(IG_readField(in, field, 31), 4);
    EXPECT_STREQ(field, "next");
    EXPECT_EQ(IG_readField(in, field, 31), -1);
  });
  over("abcdefgh;", [](IgInput& in) {
    // The size passed does not count the NUL: size 4 fills field[0] to field[3] and the NUL goes
    // into field[4], so a buffer needs one character more than the size.
    char field[8];
    EXPECT_EQ(IG_readField(in, field, 4), 4) << "cut at the size, the rest of the field consumed";
    EXPECT_STREQ(field, "abcd");
  });
}

TEST_F(Curves, PolylinesAndPointSeries) {
  struct Case {
    const char* text;
    // Points in data units that must have ink and points that must have none.
    std::vector<std::pair<int, int>> inked, clear;
  };
  // In the "#d;4;8;" case the mark reaches two units from its point, to (2,8) and (4,10), but not
  // three, to (7,8).
  const Case cases[] = {
      // A doubled '#' is no command; the next one still runs.
      {"##c;2;0,5;20,5;#c;2;0,2;20,2;", {{0, 2}, {19, 2}}, {{10, 5}}},
      // An unknown count reads points until a number fails; the '#' that ended it starts "d".
      {"#c;?;0,5;10,5;20,5#d;4;8;", {{0, 5}, {20, 5}, {4, 8}, {2, 8}, {4, 10}}, {{7, 8}}},
      // Count 3 with four points: two segments, the fourth point is text.
      {"#c;3;0,1;10,1;10,9;20,9;", {{0, 1}, {10, 1}, {10, 9}}, {{15, 9}, {20, 9}}},
      // "010" is eight points: the ninth is not joined.
      {"#c;010;0,0;1,0;2,0;3,0;4,0;5,0;6,0;7,0;20,9;", {{0, 0}, {7, 0}}, {{14, 5}, {20, 9}}},
      // Stems join each point to y = 0.
      {"#d;l;5;6;15;8;", {{5, 6}, {5, 0}, {15, 3}}, {{10, 3}}},
      // "LineAttr" style 8 draws no line.
      {"#S;LineAttr;8;1;#c;2;0,5;20,5;", {}, {{10, 5}}},
      {"#c;0;0,5;20,5;#c;-1;0,5;20,5;", {}, {{10, 5}}},
  };
  for (const Case& c : cases) {
    clear();
    IgDrawState& d = IG_drawState();
    // Put back for each case: the "LineAttr" case leaves style 8 behind, and the case after it
    // would then draw nothing whatever its count.
    d.lineStyle = 0, d.lineWidth = 1;
    run(c.text);
    for (auto [x, y] : c.inked) EXPECT_TRUE(inked(x, y)) << c.text << " at " << x << "," << y << picture();
    for (auto [x, y] : c.clear) EXPECT_FALSE(inked(x, y)) << c.text << " at " << x << "," << y << picture();
  }
}

TEST_F(Curves, SettingsColourTextsAndWrites) {
  run("#S;color f;#FF0000;#c;2;0,5;20,5;");
  // Data point (10,5) is pixel (10 + 1, 11 - 5) = (11,6).
  EXPECT_EQ(at(11, 6), kRed) << "the key is compared ignoring case";
  run("#S;Colorf;0,0,255;#c;2;0,3;20,3;");
  EXPECT_EQ(at(11, 8), kBlue);
  run("#S;Color b;#00FF00;#c;2;0,1;20,1;");
  // Blue is left over from the run before.
  EXPECT_EQ(at(11, 10), kBlue) << "the background colour is ignored";

  run("#S;CONTAINER;Mode=7;#S;CONTAINER;NoEquals;#S;Unknown;x=1;#SCONTAINER;Mode=9");
  // Still 7: "#SCONTAINER", without the ';' after the S, writes nothing.
  EXPECT_EQ(get("Mode"), "7");
  EXPECT_EQ(get("NoEquals"), "");

  // Text may hold '#' and escaped semicolons; mode 'a' is placed in box pixels.
  clear();
  run("#t;a;2;1;A#B\\;C;");
  const std::string drawn = picture();
  clear();
  // The reference picture: the same text without its backslash, drawn directly at pixel (2,1).
  DRAW_text("A#B;C", 2, 1, 20, IG_lineHeight(g), 0, kBlack);
  EXPECT_EQ(drawn, picture());
  EXPECT_STREQ(IG_drawState().text, "") << "cleared after use";
}

TEST_F(Curves, AxisLabelsByRangeAndByStep) {
  run("#U;x;0;100;Time;");
  EXPECT_DOUBLE_EQ(g->xAxis.min, 0);
  EXPECT_DOUBLE_EQ(g->xAxis.step, 10) << "the grid step is a tenth of the span";
  EXPECT_STREQ(g->xAxis.title, "Time");
  EXPECT_NE(g->flags & IG_FLAG_X_LABELS, 0u);

  run("#s;x;5;#U;x;0;100;;");
  // A grid step of 5 cuts the x range 0 to 20 into four parts, and 100 over four parts is 25.
  EXPECT_DOUBLE_EQ(g->xAxis.step, 25) << "a grid step set before counts";

  EXPECT_EQ(IG_ownAxes(g), 0);
  run("#U2;y;0;1;Volt;");
  // Only axis 2 was named, yet the count is three: it runs from axis 0 up to the one named.
  EXPECT_EQ(IG_ownAxes(g), 3);
  EXPECT_STREQ(g->valueAxes[2].title, "Volt");
  run("#U3;y;0;1;Fourth;");
  EXPECT_EQ(IG_ownAxes(g), 3) << "a fourth axis leaves the count at three";

  // "#u" takes the title first, then the start and the step, where "#U" takes the range and then
  // the title. Without a number after the letter the axis is 0.
  run("#u;y;Bar;-5;2;");
  EXPECT_DOUBLE_EQ(g->valueAxes[0].min, -5);
  EXPECT_DOUBLE_EQ(g->valueAxes[0].step, 2);
  EXPECT_DOUBLE_EQ(g->valueAxes[0].max, 20);
  EXPECT_STREQ(g->valueAxes[0].title, "Bar");

  run("#r;10;30;-1;1#q;h#q;v");
  EXPECT_DOUBLE_EQ(g->xMin, 10);
  EXPECT_DOUBLE_EQ(g->yMax, 1);
  // A tenth of the new span, (30 - 10) / 10, in place of the step 5 that "#s" asked for.
  EXPECT_DOUBLE_EQ(g->xGridStep, 2);
  EXPECT_NE(g->flags & IG_FLAG_X_AXIS_LINE, 0u);
  EXPECT_NE(g->flags & IG_FLAG_Y_AXIS_LINE, 0u);
  run("#r;0;50;");
  EXPECT_DOUBLE_EQ(g->xMin, 0);
  EXPECT_DOUBLE_EQ(g->xMax, 50);
  // A tenth of the new span would be 5.
  EXPECT_DOUBLE_EQ(g->xGridStep, 2) << "a short range command recomputes nothing";
}

TEST_F(Curves, ArcsAreHeldToOneTurn) {
  run("#k;10;5;3;0;360;");
  const auto circle = ink();
  EXPECT_FALSE(circle.empty());
  EXPECT_FALSE(inked(10, 5)) << "the centre stays clear";
  clear();
  // The sweep is no multiple of 360: taken modulo 360 it would leave an arc of 240 degrees. Only a
  // sweep cut to one full turn gives the same pixels as the circle.
  run("#k;10;5;3;720;9008888888888880;");
  EXPECT_EQ(ink(), circle) << "a sweep of many turns is the circle, drawn at once";
  clear();
  // The radius fits a double but no integer type, so it must not reach pixel arithmetic unchecked;
  // neither this arc nor the incomplete one may leave ink.
  run("#k;10;5;1e308;0;90;#k;;;3;0;");
  EXPECT_TRUE(ink().empty()) << "an arc missing its sweep draws nothing";
}

TEST_F(Curves, InlineValuesRunOnlyWithTheirMarker) {
  set("Shape", "#!crv\n#c;2;0,5;20,5;");
  // Null means that the value was run as commands. Without the marker the value itself comes back
  // and nothing is drawn.
  EXPECT_EQ(IG_parseInlineCurve(g, VK_CO, "Shape"), nullptr);
  EXPECT_TRUE(inked(10, 5));
  clear();
  set("Shape", "#c;2;0,5;20,5;");
  const char* value = IG_parseInlineCurve(g, VK_CO, "Shape");
  ASSERT_NE(value, nullptr);
  EXPECT_STREQ(value, "#c;2;0,5;20,5;") << "a live value";
  EXPECT_FALSE(inked(10, 5));
}

TEST_F(Curves, FilesIncludeOneLevelDeepAndValuesStopAtTheirLimit) {
  // The height of a line tells which file drew it: 1 for top.crv, 3 and 4 for mid.crv, 5 for
  // low.crv.
  writeRam("top.crv", "#c;2;0,1;20,1;#FILE;mid.crv\n");
  writeRam("mid.crv", "#c;2;0,3;20,3;#FILE;low.crv\n#c;2;0,4;20,4;");
  writeRam("low.crv", "#c;2;0,5;20,5;");
  IG_openCurveFile(g, "top.crv");
  EXPECT_TRUE(inked(10, 1));
  EXPECT_TRUE(inked(10, 3));
  EXPECT_FALSE(inked(10, 5)) << "an include does not include";
  EXPECT_TRUE(inked(10, 4)) << "the include goes on after the ignored command";

  clear();
  set("Loop", "#c;2;0,7;20,7;#CONTAINER;Loop\n#c;2;0,8;20,8;");
  run("#CONTAINER;Loop");
  EXPECT_TRUE(inked(10, 7));
  EXPECT_TRUE(inked(10, 8)) << "each level goes on after the stopped include";
  EXPECT_NE(env.log().find("too deep"), std::string::npos) << env.log();
  // Each level entered was given back, also when the include at the limit was refused.
  EXPECT_EQ(IG_curveState().valueDepth, 0);

  // Eight includes of itself at each of eight levels would be 8^8 runs.
  clear();
  std::string fan;
  // The depth limit alone does not bound this one, since each level branches eight ways; a limit
  // on the total number of includes has to stop it.
  for (int i = 0; i < 8; ++i) fan += "#CONTAINER;Fan\n";
  set("Fan", "#c;2;0,6;20,6;" + fan);
  run("#CONTAINER;Fan\n#c;2;0,9;20,9;");
  EXPECT_TRUE(inked(10, 6));
  EXPECT_TRUE(inked(10, 9)) << "the text goes on after its includes";
  EXPECT_NE(env.log().find("Curve include of \"Fan\" beyond 256 includes: stopped"), std::string::npos);
  EXPECT_EQ(IG_curveState().valueDepth, 0);

  // A name past 255 characters includes nothing: cut, "<255 n>.old" would be "<255 n>".
  clear();
  // A file and a value both exist under the cut name, so an include that shortened the long name
  // would find one and draw at height 2.
  const std::string cut(255, 'n');
  writeRam(cut.c_str(), "#c;2;0,2;20,2;");
  set(cut, "#c;2;0,2;20,2;");
  run("#FILE;" + cut + ".old\n#CONTAINER;" + cut + ".old\n");
  EXPECT_FALSE(inked(10, 2));
  // Matched by the first 100 characters of the name only, which leaves open how much of it the log
  // line shows.
  EXPECT_NE(env.log().find("Curve include: name too long: \"" + cut.substr(0, 100)), std::string::npos);
}

TEST_F(Curves, AMissingFileShowsItsName) {
  IG_openCurveFile(g, "missing.crv");
  // Any ink will do here; the name itself is checked in the log.
  EXPECT_FALSE(ink().empty());
  EXPECT_NE(env.log().find("File not found: \"missing.crv\""), std::string::npos) << env.log();
}

// A graph's FILE source and a curve file's includes come from pages and
// controllers: a file outside the project folder is not read, by whatever spelling
// (its settings would reach the variables, and through them a controller).
TEST_F(Curves, CurveFilesOutsideTheProjectFolderAreNotRead) {
  lvtest::TempDir dir;
  // The folder "sub" has to exist, or "sub/../../secret.crv" could fail for want of a folder
  // instead of being refused.
  std::filesystem::create_directories(dir.file("hmi/sub"));
  OS_setHmiPath(dir.file("hmi").c_str());
  // A real, readable file just above the project folder: if it were run, it would leave its mark
  // in Secret.
  lvtest::writeFile(dir.file("secret.crv"), "#S;CONTAINER;Secret=read;");
  lvtest::writeFile(dir.file("hmi/in.crv"), "#S;CONTAINER;Own=read;#FILE;../secret.crv\n");
  const std::string cases[] = {"../secret.crv", "sub/../../secret.crv", "..\\secret.crv",
                               "file://" + dir.file("secret.crv"), "file://file://" + dir.file("secret.crv"),
                               "file://../secret.crv", "in.crv"};
  for (const std::string& name : cases) {
    SCOPED_TRACE(name);
    IG_openCurveFile(g, name.c_str());
    // Secret is not cleared between the names, so the first name reported is the one that let the
    // file in; later ones may only repeat it.
    EXPECT_EQ(get("Secret"), "");
  }
  EXPECT_EQ(get("Own"), "read") << "the project's own file is read, its include outside is not";
  EXPECT_NE(env.log().find("File name refused, not one of the project's files: ../secret.crv"), std::string::npos)
      << env.log();
  OS_setHmiPath("");
}

}  // namespace
