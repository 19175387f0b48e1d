// Converted trend elements: what a trend's keys make of its record, which trends
// fit their plot, the property variables written at page open, the graph with
// its frame, grids, ticks and labels, and axes that give no usable step.
#include "codesys/cdsconv_trend_element.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdsconv_page_fixture.h"
#include "codesys/cdsconv_frames.h"
#include "codesys/cdsconv_pass.h"
#include "core/config_record.h"
#include "core/os_files.h"
#include "core/str.h"
#include "data/co_store.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "widgets/xpolygon.h"

namespace {

// A trend element as a CoDeSys V2.3 project writes it.
struct Trend {
  // Left, top, right and bottom edges, not a width and height: this box is 400 wide and 300 high
  // at (10, 10). The size tests below rely on that, so "10,10,101,310" is a box 91 wide.
  std::string rect = "10,10,410,310";
  // Type 1 leaves ReverseDirection unwritten, while the tested case with type 0 expects it as 1.
  int adjustment = 1;
  int recordType = 0;
  bool database = false;
  // Times are in milliseconds here and come out in seconds: a length of 30000 is expected as
  // DisplayedTime 30, and an accuracy of 1000 as UpdateTime 1.
  int timeLength = 30000;
  int accuracy = 1000;
  const char* timeFormat = "true";
  const char* dateFormat = "false";
  // Milliseconds as well, so with the 30000 window the main ticks stand 5 s apart and the small
  // ones 1 s apart.
  int timeScale = 5000, timeSub = 1000, timeLabel = 5000, timeLine = 5000;
  const char* timeBar = "false";
  double start = 0, end = 100;
  double valueScale = 20, valueSub = 5, valueLabel = 20, valueLine = 20;
  const char* valueBar = "false";
  const char* grid = "true";
  int fontHeight = -13;
  // The leading dot and the capitals are deliberate input: the list texts are expected to hold
  // "plc_prg.speed" for this name.
  std::vector<std::string> variables = {".PLC_PRG.Speed"};
  bool slider = false;

  // Builds the element in a fixed order: its own keys, the optional database, the time axis, the
  // value axis, then one variable-info per curve. The curves come after the value axis whose range
  // their list lines carry, so start and end are already read when a curve is closed.
  std::string xml() const {
    auto key = [](const char* k, const std::string& v) { return "<" + std::string(k) + ">" + v + "</" + k + ">\n"; };
    // %g drops trailing zeros, so 100.0 becomes "100", and it switches to an exponent for extreme
    // values: the 1e12 and 1e-6 of the tiny-step case reach the converter as "1e+12" and "1e-06".
    auto num = [](double v) {
      char t[32];
      std::snprintf(t, sizeof t, "%g", v);
      return std::string(t);
    };
    // Both axes get this same font block, so changing fontHeight moves the room taken by the
    // labels of the time axis and the value axis together.
    std::string font = key("font-name", "Arial") + key("font-height", std::to_string(fontHeight)) +
                       key("font-weight", "400") + key("font-color", "0,0,0");
    std::string s = "<element type=\"trend\">\n" + key("rect", rect) + key("has-frame-color", "true") +
                    key("frame-color", "0,0,0") + key("adjustment-type", std::to_string(adjustment)) +
                    key("record-type", std::to_string(recordType));
    if (database) s += "<database type=\"filesystem\"></database>\n";
    s += "<horizontal-axis>\n" + key("scale-length", std::to_string(timeLength)) + key("has-time-format", timeFormat) +
         key("has-date-format", dateFormat) + key("scale-divisions", std::to_string(timeScale)) +
         key("scale-subdivisions", std::to_string(timeSub)) + key("label-divisions", std::to_string(timeLabel)) +
         key("line-divisions", std::to_string(timeLine)) + key("accuracy", std::to_string(accuracy)) + font +
         key("line-type", "0") + key("visible", grid) + key("color", "192,192,192") +
         key("has-symbol-bar", timeBar) + "</horizontal-axis>\n";
    s += "<vertical-axis>\n" + key("scale-start", num(start)) + key("scale-end", num(end)) +
         key("scale-divisions", num(valueScale)) + key("scale-subdivisions", num(valueSub)) +
         key("label-divisions", num(valueLabel)) + key("line-divisions", num(valueLine)) + font +
         key("line-type", "0") + key("visible", grid) + key("color", "192,192,192") +
         key("has-symbol-bar", valueBar) + "</vertical-axis>\n";
    const char* colours[] = {"255,0,0", "0,0,255", "0,128,0"};
    int i = 0;
    // The colour index wraps after three, so a fourth variable would be red again. The first two
    // curves are red and blue, which the expected list texts depend on.
    for (const std::string& v : variables)
      s += "<variable-info>\n" + key("color", colours[i++ % 3]) + key("line-type", "0") + "<trend-variable>\n" +
           key("var", v) + "</trend-variable>\n</variable-info>\n";
    // The slider has a variable-info of its own with neither a colour nor a trend-variable, so it
    // must change the mouse-down properties without adding a curve.
    if (slider) s += "<variable-info>\n<slider-variable>\n" + key("var", ".PLC_PRG.Cursor") + "</slider-variable>\n</variable-info>\n";
    return s + "</element>\n";
  }
};

// Lines carry their points after the painter record.
int pointsLoader(TeqSource& s, TeqAttrs* attrs, int variant) {
  // The general loader has to run first because the points follow what it reads. If it fails, its
  // result is passed on and no points are read. The points themselves are dropped: reading them
  // moves the source past them, so that whatever is read next does not start in the middle of this
  // object.
  const int result = pagetest::testLoader(s, attrs, variant);
  if (result != 0) return result;
  DefaultPolylineObject points{};
  DefaultPolylineP_readPoints(s, &points);
  return 0;
}

// The page is 640 by 480, larger than the default trend box, whose right and bottom edges are at
// 410 and 310.
std::string visu(const std::string& body) {
  return "<?xml version=\"1.0\"?>\n<visualisation>\n<size>640,480</size>\n" + body + "</visualisation>\n";
}

// A flat copy of the header values the tests compare, with a pointer back to the loaded object for
// its actions. The pointer is borrowed, so it must not be used after the fixture has dropped that
// object.
struct Object {
  int type;
  int16_t x, y, w, h;
  const pagetest::TestObject* object;
  std::string text;  // the shown text or variable (repaint 5, or 1 on buttons)
};

class CdsTrend : public cdstest::CdsConversionTest {
 protected:
  // The loader is set after the base set-up, so nothing done there can replace it.
  void SetUp() override {
    CdsConversionTest::SetUp();
    TEQ_setPainterLoader(PL_XPolygoneP, pointsLoader);
  }
  // Converts a whole page and returns its objects in the order convertObjects gives them. Objects
  // without a matching repaint stay in the result with an empty text, so counts by type include
  // them.
  std::vector<Object> convert(const std::string& xml) {
    std::vector<Object> out;
    for (const pagetest::TestObject* o : convertObjects(xml)) {
      Object w{o->header.painterType, o->header.x, o->header.y, o->header.w, o->header.h, o, ""};
      for (int i = 0; i < o->mp.nRepaints; ++i) {
        const MpRepaint& r = o->mp.repaints[i];
        // Colours are skipped because they are no text to show, and a null text would be undefined
        // behaviour when assigned to a std::string. If several repaints match, the last one wins.
        if ((r.property == 5 || r.property == 1) && r.value.kind != VK_COLOR && r.value.value.text != nullptr)
          w.text = r.value.value.text;
      }
      out.push_back(w);
    }
    return out;
  }
  std::vector<Object> convertTrend(const Trend& t) { return convert(visu(t.xml())); }
  // Keeps the order of the input, which the tests need where they compare whole lists of
  // rectangles, labels or buttons.
  static std::vector<Object> ofType(const std::vector<Object>& all, int type) {
    std::vector<Object> out;
    for (const Object& o : all)
      if (o.type == type) out.push_back(o);
    return out;
  }
  static std::string co(const char* name) {
    const char* v = CO_getValueIfExists(name);
    return v != nullptr ? v : "<none>";
  }
  // The page-open writes of the trend's event painter, "destination=value".
  static std::vector<std::string> pageOpenWrites(const std::vector<Object>& all) {
    std::vector<std::string> out;
    // The number is kEvent, written out because that constant is declared further down and is not
    // yet known inside this class. The two must stay equal.
    for (const Object& o : ofType(all, 27))
      for (int i = 0; i < o.object->mp.nActions; ++i) {
        const ActionRecord& a = o.object->mp.actions[i];
        // Other triggers are left out. The order of the actions is kept, so a test can also check
        // which write comes last.
        if (a.trigger == TRIG_GAINED_FOCUS) out.push_back(std::string(a.destination.value.text) + "=" + a.source.value.text);
      }
    return out;
  }
};

constexpr int kLine = 34, kText = 26, kGraph = 31, kButton = 22, kEvent = 27, kRect = 20;

// The cases come in pairs around a limit, three of them one pixel apart. Without bars a box 90
// wide leaves no plot and 91 leaves one pixel, which agrees with the 400 wide box below having a
// plot of 310.
TEST_F(CdsTrend, OnlyATrendWithRoomForItsPlotIsWritten) {
  const struct {
    const char* name;
    const char* rect;
    const char* valueBar;
    const char* timeBar;
    const char* dateFormat;
    bool written;
  } cases[] = {
      {"120 wide with a value-axis bar", "10,10,130,310", "true", "false", "false", false},
      {"125 wide with a value-axis bar", "10,10,135,310", "true", "false", "false", true},
      {"91 wide without bars", "10,10,101,310", "false", "false", "false", true},
      {"90 wide without bars", "10,10,100,310", "false", "false", "false", false},
      {"74 high with a time-axis bar", "10,10,410,84", "false", "true", "false", false},
      {"75 high with a time-axis bar", "10,10,410,85", "false", "true", "false", true},
      {"54 high with both formats (a 12-pixel font)", "10,10,410,64", "false", "false", "true", false},
      {"55 high with both formats", "10,10,410,65", "false", "false", "true", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CO_resetStore();
    CO_initStore();
    CDSCONV_createSession();  // trend 1 again
    Trend t;
    t.rect = c.rect, t.valueBar = c.valueBar, t.timeBar = c.timeBar, t.dateFormat = c.dateFormat;
    t.fontHeight = -12;  // size 12
    const auto objects = convertTrend(t);
    EXPECT_EQ(ofType(objects, kGraph).size(), c.written ? 1u : 0u);
    // A refused trend must leave nothing behind: no frame or label on the page and no variable in
    // the store, not just a missing graph.
    if (!c.written) {
      EXPECT_TRUE(objects.empty()) << objects.size();
      EXPECT_EQ(co("@MACROActiveTrends.1"), "<none>") << "nothing is written for it";
    }
  }
}

TEST_F(CdsTrend, TheCurvesMakeTheListTextsAndThePropertiesAreWrittenAtOnceAndAtPageOpen) {
  Trend t;
  t.variables = {".PLC_PRG.Speed", "PLC_PRG.Level"};
  // The range belongs to the value axis, not to a curve, so both curves are expected to carry the
  // same -5 and 250.
  t.start = -5, t.end = 250;
  const auto objects = convertTrend(t);
  // The active list opens with a settings line and puts "#sfc;0,0,0#" and a tab before each curve.
  // The available list has the same curve fields without either. In both, names lose their leading
  // dot and are lower-cased.
  const std::string list = "#sp;120,0,30,50,70\n#sfc;0,0,0#\tplc_prg.speed\t-5\t250\t255,0,0\n"
                           "#sfc;0,0,0#\tplc_prg.level\t-5\t250\t0,0,255\n";
  const std::string available = "plc_prg.speed\t-5\t250\t255,0,0\nplc_prg.level\t-5\t250\t0,0,255\n";
  EXPECT_EQ(co("@MACROActiveTrends.1"), list);
  EXPECT_EQ(co("@MACROAvailableTrends.1"), available);
  EXPECT_EQ(co("@MACROActiveTrendsMouseDownAction.1"), "DISABLE");
  EXPECT_EQ(co("@MACROXAutoUpdate.1"), "1");
  EXPECT_EQ(co("@MACROReverseDirection.1"), "<none>") << "adjustment type 1";
  EXPECT_EQ(co("@MACROActiveTrends[][]Update.1"), "<none>") << "asked for only once the page is open";
  // Compared as a sequence, so the order counts: the update request must come last, after the
  // lists and times it is to act on have been written.
  const std::vector<std::string> writes = pageOpenWrites(objects);
  const std::vector<std::string> expected = {"@MACROActiveTrends.1=" + list,
                                             "@MACROAvailableTrends.1=" + available,
                                             "@MACRODisplayedTime.1=30",
                                             "@MACROMaxStoreTime.1=30",
                                             "@MACROUpdateTime.1=1",
                                             "@MACROActiveTrendsMouseDownAction.1=DISABLE",
                                             "@MACROXAutoUpdate.1=1",
                                             "@MACROActiveTrends[][]Update.1=UPDATE"};
  EXPECT_EQ(writes, expected);
  // The graph shows the trend.
  const auto graphs = ofType(objects, kGraph);
  ASSERT_EQ(graphs.size(), 1u);
  // The graph is bound to the variable's name rather than to a copy of the list text, so it
  // follows later writes to that variable.
  EXPECT_EQ(graphs[0].text, "@MACROActiveTrends.1");
}

// The time-axis bar raises the stored time to at least 600 s: 30 s displayed gives 600 with the
// bar and 30 without, while 900 s stays 900. The slider turns the mouse-down action from DISABLE
// to 0 and adds an empty mouse-down value.
TEST_F(CdsTrend, TimesSliderAndDirectionGiveTheirProperties) {
  const struct {
    const char* name;
    int length, accuracy, adjustment;
    const char* timeBar;
    bool slider;
    std::vector<std::string> writes;  // besides the lists, the auto update and the update request
  } cases[] = {
      {"30 s with a time-axis bar", 30000, 1000, 1, "true", false,
       {"DisplayedTime.1=30", "MaxStoreTime.1=600", "UpdateTime.1=1", "ActiveTrendsMouseDownAction.1=DISABLE"}},
      {"30 s without", 30000, 1000, 1, "false", false,
       {"DisplayedTime.1=30", "MaxStoreTime.1=30", "UpdateTime.1=1", "ActiveTrendsMouseDownAction.1=DISABLE"}},
      {"900 s with a bar", 900000, 5000, 1, "true", false,
       {"DisplayedTime.1=900", "MaxStoreTime.1=900", "UpdateTime.1=5", "ActiveTrendsMouseDownAction.1=DISABLE"}},
      {"a slider, adjustment 0", 60000, 2000, 0, "false", true,
       {"DisplayedTime.1=60", "MaxStoreTime.1=60", "UpdateTime.1=2", "ActiveTrendsMouseDownAction.1=0",
        "ActiveTrendsMouseDownVal.1=", "ReverseDirection.1=1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Restarts the numbering, so the names keep the suffix ".1". The store needs no reset here
    // because the checks read the page-open actions and not the store.
    CDSCONV_createSession();  // trend 1 again
    Trend t;
    t.timeLength = c.length, t.accuracy = c.accuracy, t.adjustment = c.adjustment, t.timeBar = c.timeBar;
    t.slider = c.slider;
    std::vector<std::string> writes;
    // "Trends.1=" drops both the active and the available list but keeps
    // ActiveTrendsMouseDownAction.1, where "Trends" is not followed by the number. The "[][]" test
    // drops the update request.
    for (const std::string& w : pageOpenWrites(convertTrend(t)))
      if (w.find("Trends.1=") == std::string::npos && w.find("XAutoUpdate") == std::string::npos &&
          w.find("[][]") == std::string::npos)
        writes.push_back(w.substr(std::strlen("@MACRO")));
    // The order within a case matters too, since whole vectors are compared.
    EXPECT_EQ(writes, c.writes);
  }
}

// Feeds the start, text and end callbacks by hand instead of converting a page, so the record can
// be examined between two keys. The start callback takes the tag with its attributes, as in the
// type of the element.
TEST_F(CdsTrend, AxisKeysFillTheirStyle) {
  CDSCONV_trendStartElement("element type=\"trend\"");
  TrendElementRecord* r = CDSCONV_trendRecord();
  ASSERT_NE(r, nullptr);
  // The settings line is there before any curve is read; curves are appended behind it.
  EXPECT_STREQ(r->listText, "#sp;120,0,30,50,70\n");
  const struct {
    const char* axis;
    const char* key;
    const char* text;
    // A pointer to member lets one loop check either the font size or the style of whichever axis
    // the row names.
    int16_t TrendAxisStyle::*field;
    int16_t expected;
  } cases[] = {
      {"horizontal-axis", "font-height", "-16", &TrendAxisStyle::fontSize, 15},
      {"horizontal-axis", "font-height", "12", &TrendAxisStyle::fontSize, 12},
      {"vertical-axis", "font-height", "-9", &TrendAxisStyle::fontSize, 9},
      {"vertical-axis", "font-weight", "700", &TrendAxisStyle::style, 1},
      {"vertical-axis", "font-italic", "true", &TrendAxisStyle::style, 3},
      {"vertical-axis", "font-strike-out", "true", &TrendAxisStyle::style, 11},
      {"horizontal-axis", "font-weight", "499", &TrendAxisStyle::style, 0},
  };
  // The rows share one record, so their order matters. The style bits of the value axis add up:
  // bold gives 1, italic makes it 3 and strike-out 11. Weight 499 is tried on the time axis, whose
  // style is still 0, and must not count as bold.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.axis) + " " + c.key + " " + c.text);
    // Both axes use the same key names, so the open section alone decides which style a key fills.
    // The end call must bring the record back to the element section, or the next row would land
    // in the wrong axis.
    CDSCONV_trendStartElement(c.axis);
    EXPECT_EQ(CDSCONV_trendTextCallback(c.key, c.text), 0);
    const TrendAxisStyle& a = std::strcmp(c.axis, "vertical-axis") == 0 ? r->valueAxis : r->timeAxis;
    EXPECT_EQ(a.*c.field, c.expected);
    CDSCONV_trendEndElement(c.axis);
    EXPECT_EQ(r->section, TREND_SECTION_ELEMENT);
  }
  // A leading '@' of the font name is dropped.
  CDSCONV_trendStartElement("vertical-axis");
  CDSCONV_trendTextCallback("font-name", "@Courier New");
  EXPECT_STREQ(r->valueAxis.fontName, "Courier New");
  CDSCONV_trendEndElement("vertical-axis");
  // The element's own keys: the pass reads the common ones.
  EXPECT_EQ(CDSCONV_trendTextCallback("rect", "0,0,10,10"), 1);
  // A result of 0 means the key was taken here, whereas the 1 for "rect" hands the key back to the
  // pass.
  EXPECT_EQ(CDSCONV_trendTextCallback("record-type", "2"), 0);
  EXPECT_EQ(r->recordType, 2);
  EXPECT_EQ(CDSCONV_trendTextCallback("text-format", "x"), 0);
  // The database is recognised from the attribute in the start tag; no text key follows.
  CDSCONV_trendStartElement("database type=\"filesystem\"");
  EXPECT_EQ(r->fileSystemDatabase, 1);
}

// The list text must stay below 2048 characters. It starts with 19, and each line here has 128, so
// 15 curves make 1939 and a sixteenth would make 2067. Twenty are offered, so the last five must
// be refused whole.
TEST_F(CdsTrend, ACurveThatWouldFillTheListIsLeftOutAndNotCounted) {
  CDSCONV_trendStartElement("element type=\"trend\"");
  TrendElementRecord* r = CDSCONV_trendRecord();
  ASSERT_NE(r, nullptr);
  std::string expected = r->listText;
  int written = 0;
  for (int i = 0; i < 20; ++i) {
    // Counting from 100 keeps the names three digits long at the end, so the lines are equally
    // long and once one does not fit, no later one does.
    std::string name = "." + std::string(100, 'V') + std::to_string(100 + i);
    CDSCONV_trendStartElement("variable-info");
    CDSCONV_trendTextCallback("color", "255,0,0");
    CDSCONV_trendStartElement("trend-variable");
    CDSCONV_trendTextCallback("var", name.c_str());
    CDSCONV_trendEndElement("trend-variable");
    CDSCONV_trendEndElement("variable-info");
    // The range is 0 to 0 because no value axis has been read into this record.
    const std::string line = "#sfc;0,0,0#\t" + std::string(100, 'v') + std::to_string(100 + i) + "\t0\t0\t255,0,0\n";
    // The strict comparison leaves room for the terminating zero within 2048 characters.
    if (expected.size() + line.size() < 2048) expected += line, ++written;
  }
  ASSERT_LT(written, 20) << "the case must fill the list";
  // The counter must agree with the lines in the text, so a refused curve may not raise it.
  EXPECT_EQ(r->curveCount, written);
  EXPECT_EQ(std::string(r->listText), expected);
  EXPECT_LT(std::strlen(r->listText), 2048u);
}

TEST_F(CdsTrend, ThePlotItsFrameGridsTicksAndLabelsStandWhereTheBoxPutsThem) {
  Trend t;  // 400 x 300 at (10, 10): plot 310 x 260 at (55, 20)
  const auto objects = convertTrend(t);
  const auto graph = ofType(objects, kGraph);
  ASSERT_EQ(graph.size(), 1u);
  EXPECT_EQ((std::vector<int16_t>{graph[0].x, graph[0].y, graph[0].w, graph[0].h}),
            (std::vector<int16_t>{55, 20, 310, 260}));
  std::vector<std::vector<int16_t>> rects;
  for (const Object& o : ofType(objects, kRect)) rects.push_back({o.x, o.y, o.w, o.h});
  // The first rectangle is the element's box. The second frames the plot: it starts one pixel
  // further left and up and is one pixel wider and higher than the graph.
  EXPECT_EQ(rects, (std::vector<std::vector<int16_t>>{{10, 10, 400, 300}, {54, 19, 311, 261}}));
  // Value labels every 20 of 0..100 from the plot bottom up, right of x.
  std::vector<std::string> values;
  std::vector<std::string> times;
  for (const Object& o : ofType(objects, kText)) {
    // Value labels start at the left edge of the box, x = 10, which tells them from the time
    // labels.
    if (o.x == 10) values.push_back(o.text + "@" + std::to_string(o.y));
    else times.push_back(o.text);
  }
  // Twenty units are 260 * 20 / 100 = 52 pixels, hence the steps from 274 up to 14. The text
  // starts 6 pixels above its value's position: 0 lies on the plot bottom at 280, 100 on its top
  // at 20.
  EXPECT_EQ(values, (std::vector<std::string>{"0@274", "20@222", "40@170", "60@118", "80@66", "100@14"}));
  // Time labels every fourth tenth of the window (1000 / 310 + 1), centred below the plot.
  EXPECT_EQ(times, (std::vector<std::string>{"@MACROONTXTime[0].1", "@MACROONTXTime[4].1", "@MACROONTXTime[8].1"}));
  // Grid lines: 6 vertical (every 5 s of 30 s), 4 horizontal (every 20 of 100); ticks: 7 + 31 on the
  // time axis, 6 + 21 on the value axis.
  int vertical = 0, horizontal = 0;
  // The width decides the direction: a line at most one pixel wide counts as vertical, so even the
  // short ticks of the value axis must be wider than that.
  for (const Object& o : ofType(objects, kLine)) (o.w <= 1 ? vertical : horizontal)++;
  // Ticks stand at both ends of an axis, so 30 s in steps of 5 gives 7 and in steps of 1 gives 31.
  // On the value axis, steps of 20 and 5 over 100 give 6 and 21.
  EXPECT_EQ(vertical, 6 + 7 + 31);
  EXPECT_EQ(horizontal, 4 + 6 + 21);
}

// An unusable step must cost the trend its lines and labels but not its graph, and must not keep
// the conversion looping.
TEST_F(CdsTrend, AxesWithoutAUsableStepGetNoGridTicksOrLabelsAndTheConversionEnds) {
  const struct {
    const char* name;
    void (*change)(Trend&);
  } cases[] = {
      {"zero divisions", [](Trend& t) {
         t.timeScale = t.timeSub = t.timeLine = 0;
         t.valueScale = t.valueSub = t.valueLabel = t.valueLine = 0;
       }},
      {"no time length and start = end", [](Trend& t) {
         t.timeLength = 0;
         // With start equal to end the span is zero although the values are not, so scaling by the
         // span would divide by zero.
         t.start = t.end = 50;
       }},
      {"divisions far below a pixel", [](Trend& t) {
         // Still fits a 32-bit int. With a step of 1 this would be two billion ticks on a few
         // hundred pixels, and the value axis asks for 1e12 / 1e-6 = 1e18 steps.
         t.timeLength = 2000000000;
         t.timeScale = t.timeSub = t.timeLine = 1;
         t.end = 1e12;
         t.valueScale = t.valueSub = t.valueLabel = t.valueLine = 1e-6;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Trend t;
    // Switches the time labels off, since timeLabel keeps its usable 5000 in these cases and would
    // otherwise put texts on the page.
    t.timeFormat = "false";
    c.change(t);
    const auto objects = convertTrend(t);
    EXPECT_EQ(ofType(objects, kGraph).size(), 1u);
    EXPECT_EQ(ofType(objects, kLine).size(), 0u);
    EXPECT_EQ(ofType(objects, kText).size(), 0u);
  }
}

TEST_F(CdsTrend, TheSaveButtonAndTheBarsStandAtTheBoxEdges) {
  Trend t;
  t.recordType = 1, t.database = true;
  t.timeBar = "true", t.valueBar = "true";
  t.variables = {"a", "b"};
  const auto objects = convertTrend(t);
  std::vector<std::string> buttons;
  for (const Object& o : ofType(objects, kButton))
    buttons.push_back(o.text + "@" + std::to_string(o.x) + "," + std::to_string(o.y) + "," + std::to_string(o.w));
  // The buttons are 34 wide but stand 33 apart, so neighbours share a pixel column or row: 91,
  // 124, 157 along the time axis and 10, 43, 76 down the value axis. The right-hand column ends at
  // 376 + 34 = 410, the edge of the box.
  EXPECT_EQ(buttons, (std::vector<std::string>{
                         "S@376,276,34",            "leftleft.bmp@91,276,34", "left.bmp@124,276,34",
                         "right.bmp@157,276,34",    "rightrig.bmp@190,276,34", "rightest.bmp@223,276,34",
                         "loupe_b.bmp@256,276,34",  "loupe__b.bmp@289,276,34", "loupe__b.bmp@376,10,34",
                         "loupe_b.bmp@376,43,34",   "upup.bmp@376,76,34",      "up.bmp@376,109,34",
                         "down.bmp@376,142,34",     "downdown.bmp@376,175,34", "home.bmp@376,208,34"}));
  // The value labels show the first curve's range through the label variables.
  std::vector<std::string> labels;
  for (const Object& o : ofType(objects, kText))
    if (o.x == 10) labels.push_back(o.text);
  ASSERT_FALSE(labels.empty());
  // With the bars the labels are bound to variables, not to fixed numbers as in the plot test
  // above, so the shown range can change at run time.
  EXPECT_EQ(labels[0], "@MACROActiveTrends[1][2].1");
  EXPECT_EQ(labels[1], "$BS12_trend_ylabel[1].1");
  EXPECT_EQ(ofType(objects, kEvent).size(), 2u) << "the properties and the label values";
}

}  // namespace

namespace {

TEST_F(CdsTrend, EachCurveGetsANumberedLineInTheTrendConfiguration) {
  cfg.export_en = 1;
  // The path ends in a slash, and the file is then expected directly in the test's temporary
  // folder.
  STR_copy(cfg.export_path, (env.dir() + "/").c_str(), sizeof cfg.export_path);
  Trend t;
  t.variables = {".PLC_PRG.Speed", "PLC_PRG.Level"};
  convertTrend(t);
  // cfg is shared by the whole test program, so the export is switched off again as soon as the
  // conversion is done.
  cfg.export_en = 0;
  // The curve lines are numbered from 1 in the order of the variables and use the same lower-case
  // names without a leading dot as the list texts.
  EXPECT_EQ(lvtest::readFile(env.dir() + "/TrdCfg.csv"),
            "TRDCFG\n5\nTRDLIST_CDS\n50;100;1;\nX\n1;0;0;1.0;10;plc_prg.speed\n2;0;0;1.0;10;plc_prg.level\n");
}

}  // namespace
