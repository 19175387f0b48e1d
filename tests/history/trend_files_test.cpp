// Trend exports and saved trend files: what the export writes (version 4 and the
// CSV form), reading it back (decimal commas, status points, CRLF), the version 2
// form, the reader's statuses and limits, the export names and the completion of
// the built-in file dialog.
#include "history/trend_files.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/str.h"
#include "data/lang_text.h"
#include "history/export_names.h"
#include "history/trend_props.h"
#include "page/dialog.h"
#include "page/object_table.h"
#include "support/deployment.h"
#include "support/full_disk.h"
#include "support/test_support.h"
#include "trend_fixture.h"
#include "trend_sim_support.h"

using namespace trendtest;

namespace {

constexpr int64_t S = static_cast<int64_t>(TREND_STATUS_BIT);
constexpr const char* kTrend = "@MACROOFSTActiveTrends.1";

// The numbered name the export takes, and a whole file another writer stores under
// it while the export runs.
std::string storedName;
void storeOverTheExport() { ::rename((storedName + ".other").c_str(), storedName.c_str()); }

class TrendFiles : public TrendTest {
 protected:
  void SetUp() override {
    TrendTest::SetUp();
    cfg.built_in_dialog = 0;
    set("@MACROOFSTActiveTrends.1", "Up\t0\t100\t255,0,0\nDown\t-5\t5\t0,0,255\n");
  }
  void TearDown() override {
    LANG_resetHeap();
    cfg.built_in_dialog = 0;
    TrendTest::TearDown();
  }
  std::string path(const std::string& name) const { return dir.path() + "/" + name; }
  // Two curves: Up 1.5 and 2 at kNow and kNow + 1, status 3 at kNow + 2; Down -3 at
  // kNow and 4 at kNow + 2.
  IGraphicP* filled() {
    IGraphicP* g = bound(kTrend);
    TrendRecord* r = g->trend;
    EM_storePoint(r, curve(r, 0), 1.5, kNow);
    EM_storePoint(r, curve(r, 0), 2, kNow + 1);
    EM_storePoint(r, curve(r, 0), 3, (kNow + 2) | S);
    EM_storePoint(r, curve(r, 1), -3, kNow);
    EM_storePoint(r, curve(r, 1), 4, kNow + 2);
    return g;
  }
  // A graph bound to a second trend record of the same kind, with no curves yet.
  IGraphicP* fresh(int n = 2) {
    const std::string name = "@MACROOFSTActiveTrends." + std::to_string(n);
    set(name, "");
    return bound(name.c_str());
  }
  static std::vector<std::string> rows(const std::string& text) {
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      out.push_back(text.substr(pos, end - pos));
      pos = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
  }
  static std::string dateTime(IGraphicP* g, int64_t t) {
    char date[64], time[64];
    EM_formatDate(g, t, date, sizeof date);
    EM_formatTime(g, t, time, sizeof time);
    return std::string(date) + ";" + time + ";";
  }
  static std::string savedV4(const std::vector<std::string>& descriptions, const std::vector<std::string>& lines) {
    std::string text = "#!Pravon_SavedTrendFile;Version_4;Start;LV_Ver.1;\n#!generated;\n";
    text += std::to_string(descriptions.size()) + ";\n";
    for (const std::string& d : descriptions) text += d + "\n";
    text += "\n#!(s);Date;Time;\n";
    for (const std::string& l : lines) text += l + "\n";
    return text;
  }
  lvtest::TempDir dir;
};

TEST_F(TrendFiles, AVersion4ExportReadsBackWithDecimalCommasStatusesAndCrlf) {
  LANG_initHeap();
  LANG_addText("DEC_SYMB", ",");
  IGraphicP* g = filled();
  ASSERT_EQ(EM_writeTrendFile(path("t.csv").c_str(), g, 0), 1) << env.log();
  const std::vector<std::string> lines = rows(lvtest::readFile(path("t.csv")));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0].rfind("#!Pravon_SavedTrendFile;Version_4;", 0), 0u);
  EXPECT_EQ(lines[1].rfind("#!Corvane Trends Log File generated on: ", 0), 0u);
  EXPECT_EQ(lines[2], "2;");
  EXPECT_EQ(lines[3], "Up\t0\t100\t255,0,0;");
  EXPECT_EQ(lines[4], "Down\t-5\t5\t0,0,255;");
  EXPECT_EQ(lines[5], "");
  EXPECT_EQ(lines[6], "#!(s);Date;Time;Up;Down;");
  const std::string t0 = std::to_string(kNow), t1 = std::to_string(kNow + 1), t2 = std::to_string(kNow + 2);
  EXPECT_EQ(lines[7], t0 + ";" + dateTime(g, kNow) + "1,5;-3;");
  EXPECT_EQ(lines[8], t1 + ";" + dateTime(g, kNow + 1) + "2; ;");
  // The status point and the plain one of the same second share the row.
  EXPECT_EQ(lines[9], t2 + ";" + dateTime(g, kNow + 2) + "S=3;4;");

  for (bool crlf : {false, true}) {
    std::string text = lvtest::readFile(path("t.csv"));
    if (crlf)
      for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) text.insert(at, "\r");
    lvtest::writeFile(path("back.csv"), text);
    IGraphicP* back = fresh(crlf ? 3 : 2);
    ASSERT_EQ(EM_readSavedTrendFile(back, path("back.csv").c_str()), 1) << EM_savedFileStatus() << env.log();
    TrendRecord* r = back->trend;
    ASSERT_EQ(r->curves->count, 2);
    EXPECT_STREQ(curve(r, 0)->name, "Up");
    EXPECT_EQ(times(curve(r, 0)), (std::vector<int64_t>{kNow, kNow + 1, (kNow + 2) | S}));
    EXPECT_EQ(values(curve(r, 0)), (std::vector<double>{1.5, 2, 3}));
    EXPECT_EQ(times(curve(r, 1)), (std::vector<int64_t>{kNow, kNow + 2}));
    EXPECT_EQ(values(curve(r, 1)), (std::vector<double>{-3, 4}));
    EXPECT_DOUBLE_EQ(curve(r, 1)->yMin, -5);
    EXPECT_EQ(get("@MACROOFSTAvailableTrends." + std::to_string(crlf ? 3 : 2)),
              "Up\t0\t100\t255,0,0\nDown\t-5\t5\t0,0,255\n");
  }
}

TEST_F(TrendFiles, FromAStartTimeAndTheCsvFormAtVersionSix) {
  IGraphicP* g = filled();
  ASSERT_EQ(EM_writeTrendFile(path("from.csv").c_str(), g, kNow + 1), 1);
  std::vector<std::string> lines = rows(lvtest::readFile(path("from.csv")));
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[7], std::to_string(kNow + 1) + ";" + dateTime(g, kNow + 1) + "2; ;");

  g->trend->version = 6;
  curve(g->trend, 0)->hidden = 1;
  ASSERT_EQ(EM_writeTrendFile(path("v6.csv").c_str(), g, 0), 1);
  lines = rows(lvtest::readFile(path("v6.csv")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Timestamp (s);Date;Time;Down;") << "hidden curves are left out";
  EXPECT_EQ(lines[1], std::to_string(kNow) + ";" + dateTime(g, kNow) + "-3;");
  // The CSV form reads back: its column names become the curves, each with the row
  // the graph's list has for it (a name it lacks comes alone).
  lvtest::writeFile(path("v6two.csv"), "Timestamp (s);Date;Time;Down;Other;\n" + std::to_string(kNow) + ";d;t;-3;7;\n" +
                                           std::to_string(kNow + 2) + ";d;t;4; ;\n");
  set("@MACROOFSTAvailableTrends.2", "Down\t-5\t5\t0,0,255\n");
  IGraphicP* back = fresh(2);
  ASSERT_EQ(EM_readSavedTrendFile(back, path("v6two.csv").c_str()), 1) << EM_savedFileStatus() << env.log();
  EXPECT_EQ(get("@MACROOFSTAvailableTrends.2"), "Down\t-5\t5\t0,0,255\nOther\n");
  TrendRecord* r = back->trend;
  ASSERT_EQ(r->curves->count, 2);
  EXPECT_EQ(times(curve(r, 0)), (std::vector<int64_t>{kNow, kNow + 2}));
  EXPECT_EQ(values(curve(r, 0)), (std::vector<double>{-3, 4}));
  EXPECT_DOUBLE_EQ(curve(r, 0)->yMin, -5);
  EXPECT_EQ(values(curve(r, 1)), std::vector<double>{7});

  // A name holding the separator or a quote is one quoted field, and reads back;
  // points that are no numbers are written as "%G" writes them and read back too.
  set("@MACROOFSTActiveTrends.5", "Flow;Rate\t0\t10\t1,2,3\nLevel\t0\t5\t4,5,6\nTank \"A\"\t0\t1\t7,8,9\n");
  IGraphicP* odd = bound("@MACROOFSTActiveTrends.5");
  odd->trend->version = 6;
  const double inf = std::numeric_limits<double>::infinity(), nan = std::numeric_limits<double>::quiet_NaN();
  EM_storePoint(odd->trend, curve(odd->trend, 0), 1.5, kNow);
  EM_storePoint(odd->trend, curve(odd->trend, 0), nan, kNow + 1);
  EM_storePoint(odd->trend, curve(odd->trend, 1), inf, kNow);
  EM_storePoint(odd->trend, curve(odd->trend, 1), -inf, kNow + 1);
  EM_storePoint(odd->trend, curve(odd->trend, 2), 7, kNow + 1);
  ASSERT_EQ(EM_writeTrendFile(path("names.csv").c_str(), odd, 0), 1);
  lines = rows(lvtest::readFile(path("names.csv")));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Timestamp (s);Date;Time;\"Flow;Rate\";Level;\"Tank \"\"A\"\"\";");
  EXPECT_EQ(lines[1], std::to_string(kNow) + ";" + dateTime(odd, kNow) + "1.5;INF; ;");
  EXPECT_EQ(lines[2], std::to_string(kNow + 1) + ";" + dateTime(odd, kNow + 1) + "NAN;-INF;7;");
  // Read back, with a quoted date whose line break and separator stay in its row.
  lvtest::writeFile(path("names2.csv"), lvtest::readFile(path("names.csv")) + std::to_string(kNow + 2) +
                                            ";\"a;\nb\";t;nan;+inf;8;\n");
  set("@MACROOFSTAvailableTrends.6", "");
  IGraphicP* read = fresh(6);
  ASSERT_EQ(EM_readSavedTrendFile(read, path("names2.csv").c_str()), 1) << EM_savedFileStatus() << env.log();
  r = read->trend;
  ASSERT_EQ(r->curves->count, 3);
  EXPECT_STREQ(curve(r, 0)->name, "Flow;Rate");
  EXPECT_STREQ(curve(r, 1)->name, "Level");
  EXPECT_STREQ(curve(r, 2)->name, "Tank \"A\"");
  EXPECT_EQ(times(curve(r, 0)), (std::vector<int64_t>{kNow, kNow + 1, kNow + 2}));
  const std::vector<double> flow = values(curve(r, 0));
  ASSERT_EQ(flow.size(), 3u);
  EXPECT_EQ(flow[0], 1.5);
  EXPECT_TRUE(std::isnan(flow[1]) && std::isnan(flow[2]));
  EXPECT_EQ(values(curve(r, 1)), (std::vector<double>{inf, -inf, inf}));
  EXPECT_EQ(times(curve(r, 2)), (std::vector<int64_t>{kNow + 1, kNow + 2}));
  EXPECT_EQ(values(curve(r, 2)), (std::vector<double>{7, 8}));

  EXPECT_EQ(EM_writeTrendFile((dir.path() + "/missing/x.csv").c_str(), g, 0), 0);
  EXPECT_NE(env.log().find("Failed to save file:"), std::string::npos);

  // On a full disk (writes fail past 64 bytes) the file written before stays whole.
  const std::string before = lvtest::readFile(path("names.csv"));
  const lvtest::ChildRun run = lvtest::runInChild([&] {
    lvtest::FileSizeLimit limit(64);
    return EM_writeTrendFile(path("names.csv").c_str(), odd, 0);
  });
  EXPECT_EQ(run.exitCode, 0) << run.output;
  EXPECT_EQ(lvtest::readFile(path("names.csv")), before);
}

// The CSV form's header may be longer than any row: 20 curves of 60-character names
// mostly of quotes, doubled on write, read back whole from a local file and through
// the file layer, their UTF-8 as it was written. A header past the record bound, or one that ends inside quotes,
// fails with a log line.
TEST_F(TrendFiles, AWideCsvHeaderReadsBackAndABrokenOneFails) {
  std::string list;
  std::vector<std::string> names;
  for (int i = 0; i < EM_SAVED_MAX_CURVES; ++i) {
    std::string name = "C" + std::to_string(10 + i) + " \xC3\xA9";
    while (name.size() < 60) name += name.size() % 4 == 0 ? 'x' : '"';
    names.push_back(name);
    list += name + "\t0\t100\t1,2,3\n";
  }
  set("@MACROOFSTActiveTrends.7", list);
  IGraphicP* g = bound("@MACROOFSTActiveTrends.7");
  TrendRecord* r = g->trend;
  r->version = 6;
  for (int i = 0; i < EM_SAVED_MAX_CURVES; ++i) {
    EM_storePoint(r, curve(r, i), i, kNow);
    EM_storePoint(r, curve(r, i), i + 0.5, kNow + 1);
  }
  ASSERT_EQ(EM_writeTrendFile(path("wide.csv").c_str(), g, 0), 1);
  ASSERT_GT(lvtest::readFile(path("wide.csv")).find('\n'), size_t{EM_SAVED_LINE_SIZE}) << "a header longer than a row's line";
  // The file layer reads the page folder's files.
  lvtest::writeFile(env.dir() + "/wide.csv", lvtest::readFile(path("wide.csv")));
  for (uint8_t remote : {0, 1}) {
    SCOPED_TRACE(remote != 0 ? "through the file layer" : "a local file");
    set("@MACROOFSTAvailableTrends." + std::to_string(8 + remote), "");
    IGraphicP* back = fresh(8 + remote);
    back->trend->remoteMode = remote;
    ASSERT_EQ(EM_readSavedTrendFile(back, remote != 0 ? "wide.csv" : path("wide.csv").c_str()), 1)
        << EM_savedFileStatus() << env.log();
    TrendRecord* read = back->trend;
    ASSERT_EQ(read->curves->count, EM_SAVED_MAX_CURVES);
    for (int i = 0; i < EM_SAVED_MAX_CURVES; ++i) {
      EXPECT_EQ(curve(read, i)->name, names[static_cast<size_t>(i)]);
      EXPECT_EQ(values(curve(read, i)), (std::vector<double>{static_cast<double>(i), i + 0.5})) << i;
    }
  }
  EXPECT_EQ(env.log().find("buffer OVF"), std::string::npos) << env.log();

  const std::string row = std::to_string(kNow) + ";d;t;1;\n";
  // 20 names of 127 characters: the list would need 2560 bytes for them alone.
  std::string columns127;
  for (int i = 0; i < EM_SAVED_MAX_CURVES; ++i) columns127 += "C" + std::to_string(10 + i) + std::string(124, 'n') + ";";
  const struct {
    const char* name;
    std::string text;
    const char* logged;
  } broken[] = {
      {"past the record bound", "Timestamp (s);Date;Time;" + std::string(17000, 'n') + ";\n" + row,
       "a header line longer than 16384 bytes, not read"},
      {"a version 4 description past the bound",
       savedV4({std::string(17000, 'n') + "\t0\t1\t1,2,3;"}, {std::to_string(kNow) + ";d;t;1;"}),
       "a header line longer than 16384 bytes, not read"},
      {"ending inside quotes", "Timestamp (s);Date;Time;\"Open;\n" + row + row, "the column header ends inside quotes"},
      {"more curves than the list holds", "Timestamp (s);Date;Time;" + columns127 + "\n" + row,
       "its curve names do not fit the trend list"},
      {"more version 4 curves than the list holds",
       savedV4(std::vector<std::string>(EM_SAVED_MAX_CURVES, std::string(127, 'n') + "\t0\t1\t1,2,3;"),
               {std::to_string(kNow) + ";d;t;1;"}),
       "its curve names do not fit the trend list"},
      {"cut inside its curve descriptions", "#!Pravon_SavedTrendFile;Version_4;S;LV_Ver.1;\n3;\nA\t0\t1\t1,2,3;\n",
       "the file ends inside its curve descriptions"},
      {"cut before its column header", "#!Pravon_SavedTrendFile;Version_4;S;LV_Ver.1;\n1;\nA\t0\t1\t1,2,3;\n\n",
       "the file ends before its column header"},
      {"cut inside its column header", "#!Pravon_SavedTrendFile;Version_4;S;LV_Ver.1;\n1;\nA\t0\t1\t1,2,3;\n\n#!(s);Da",
       "the file ends inside its column header"},
      {"cut before its curve count", "#!Pravon_SavedTrendFile;Version_4;S;LV_Ver.1;\n#!Corvane Tre",
       "the file ends before its column header"},
      {"cut after its first line", "#!Pravon_SavedTrendFile;Version_4;S;LV_Ver.1;\n",
       "the file ends before its column header"},
      {"the CSV form cut inside its column header", "Timestamp (s);Date;Time;A;B",
       "the file ends inside its column header"},
      // The last value of a cut row would pass for the curve's value.
      {"cut inside a data row", savedV4({"A\t0\t1\t1,2,3;"}, {std::to_string(kNow) + ";d;t;1;"}) +
                                    std::to_string(kNow + 1) + ";d;t;2",
       "the file ends inside a data row"},
      {"the CSV form cut inside a data row", "Timestamp (s);Date;Time;A;B;\n" + row + std::to_string(kNow + 1) + ";d;t;2;3",
       "the file ends inside a data row"},
      {"a version 2 file cut inside a data row",
       "Pravon_SavedTrendFile;Version_2\n1;\nA\t0\t1\t1,2,3;\n\nDate;A\n01.01.2024 00:00:00;1",
       "the file ends inside a data row"},
  };
  // Each row's file has a name of its own, so each row's line is written (the log
  // counts a line repeated from the same place).
  int rowNr = 0;
  for (const auto& b : broken) {
    SCOPED_TRACE(b.name);
    const std::string file = path("broken" + std::to_string(rowNr++) + ".csv");
    lvtest::writeFile(file, b.text);
    const size_t logAt = env.log().size();
    IGraphicP* back = fresh(10);
    EXPECT_EQ(EM_readSavedTrendFile(back, file.c_str()), 0);
    for (int i = 0; back->trend->curves != nullptr && i < back->trend->curves->count; ++i)
      EXPECT_TRUE(times(curve(back->trend, i)).empty()) << "a point of a file not read";
    const std::string logged = env.log().substr(logAt);
    EXPECT_NE(logged.find("Trend file " + file + ": " + b.logged), std::string::npos) << logged;
  }
}

// A version 4 export read back: its description rows rebuild the curves through
// the graph's curve list (2047 bytes). Every curve the program wrote comes back with
// its points; rows the list cannot hold whole lose their colours, then their ranges,
// with a line saying so.
TEST_F(TrendFiles, AVersion4ExportReadsBackWhole) {
  struct Case {
    int curves;
    size_t nameLength;
    const char* columns;  // after each name in the graph's list
    const char* shortened;  // the line of rows read without some columns
  } cases[] = {
      // 20 rows of 102 bytes: the list holds them, one ';' more per row it would not.
      {20, 91, "\t0\t1\t1,2,3", nullptr},
      // Colours the list left to the defaults are written out: the rows do not fit
      // whole, their names and ranges do.
      {19, 100, "\t5\t99", "without their colours"},
      {15, 127, "\t5\t99", "without their colours"},
      {19, 106, "", "by their names alone"},
  };
  int record = 20;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.curves) + " curves of " + std::to_string(c.nameLength) + " characters");
    std::string list;
    std::vector<std::string> names;
    for (int i = 0; i < c.curves; ++i) {
      std::string name = "C" + std::to_string(10 + i);
      name += std::string(c.nameLength - name.size(), 'n');
      names.push_back(name);
      list += name + c.columns + "\n";
    }
    ASSERT_LT(list.size(), TREND_LIST_TEXT_SIZE);
    const std::string trend = "@MACROOFSTActiveTrends." + std::to_string(record++);
    set(trend, list);
    IGraphicP* g = bound(trend.c_str());
    ASSERT_EQ(g->trend->curves->count, c.curves);
    for (int i = 0; i < c.curves; ++i) EM_storePoint(g->trend, curve(g->trend, i), i + 0.5, kNow + i);
    // A file of its own per row: the log counts a line repeated from the same place.
    const std::string file = path("long" + std::to_string(record) + ".csv");
    ASSERT_EQ(EM_writeTrendFile(file.c_str(), g, 0), 1);

    IGraphicP* back = fresh(record++);
    const size_t logAt = env.log().size();
    EXPECT_EQ(EM_readSavedTrendFile(back, file.c_str()), 1) << env.log().substr(logAt);
    TrendRecord* r = back->trend;
    EXPECT_EQ(r->curves->count, c.curves);
    for (int i = 0; i < std::min(c.curves, r->curves->count); ++i) {
      EXPECT_EQ(curve(r, i)->name, names[static_cast<size_t>(i)]);
      EXPECT_EQ(times(curve(r, i)), std::vector<int64_t>{kNow + i});
      EXPECT_EQ(values(curve(r, i)), std::vector<double>{i + 0.5});
      if (c.shortened == nullptr) {
        EXPECT_EQ(curve(r, i)->red + curve(r, i)->green + curve(r, i)->blue, 6);
      }
      if (c.shortened == nullptr || std::string(c.shortened) == "without their colours") {
        EXPECT_EQ(curve(r, i)->yMax, c.shortened == nullptr ? 1 : 99);
        EXPECT_EQ(curve(r, i)->yMin, c.shortened == nullptr ? 0 : 5);
      }
    }
    const std::string logged = env.log().substr(logAt);
    if (c.shortened == nullptr) {
      EXPECT_EQ(logged.find("do not fit"), std::string::npos) << logged;
    } else {
      EXPECT_NE(logged.find("Trend file " + file + ": its curve descriptions do not fit the trend list whole, read " +
                            c.shortened),
                std::string::npos)
          << logged;
    }
  }

  // A name the curve list reads otherwise (a row break inside it, a leading '#') or
  // holds once for two curves cannot come back with its points: the file fails
  // rather than lose them.
  for (const char* odd : {"Up\xC2\xA2" "x", "#Up", "Up\\nx", "Down"}) {
    SCOPED_TRACE(odd);
    set(kTrend, "Up\t0\t100\t255,0,0\nDown\t-5\t5\t0,0,255\n");
    IGraphicP* g = filled();
    STR_copy(curve(g->trend, 0)->name, odd, TREND_NAME_SIZE);
    ASSERT_EQ(EM_writeTrendFile(path("odd.csv").c_str(), g, 0), 1);
    const size_t logAt = env.log().size();
    EXPECT_EQ(EM_readSavedTrendFile(fresh(record++), path("odd.csv").c_str()), 0);
    EXPECT_NE(env.log().find("does not read back into the trend list, not read", logAt), std::string::npos)
        << env.log().substr(logAt);
  }
}

// Values keep every digit that reading them back needs, in the same "%G" form.
TEST_F(TrendFiles, ValuesReadBackAsTheyWereSaved) {
  struct Case {
    double value;
    const char* text;
    bool status = false;
    double readBack = 0;  // of a status value that does not fit its whole number
  } cases[] = {{123456.789, "123456.789"}, {0.1, "0.1"}, {20, "20"}, {1.0 / 3, "0.3333333333333333"},
               {-2.5e-7, "-2.5E-007"},     {1e300, "1E+300"},
               // Status values are whole numbers of 32 bits; one that is no number stays so.
               {3, "S=3", true, 3},        {1e12, "S=2147483647", true, 2147483647},
               {std::nan(""), "S=NAN", true, std::nan("")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    set(kTrend, "Up\t0\t100\t255,0,0\n");
    IGraphicP* g = bound(kTrend);
    EM_releaseTrendBuffers(g);
    EM_storePoint(g->trend, curve(g->trend, 0), c.value, c.status ? kNow | S : kNow);
    ASSERT_EQ(EM_writeTrendFile(path("digits.csv").c_str(), g, 0), 1);
    const std::vector<std::string> lines = rows(lvtest::readFile(path("digits.csv")));
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[6], std::to_string(kNow) + ";" + dateTime(g, kNow) + c.text + ";");
    IGraphicP* back = fresh(4);
    ASSERT_EQ(EM_readSavedTrendFile(back, path("digits.csv").c_str()), 1) << env.log();
    const std::vector<double> got = values(curve(back->trend, 0));
    ASSERT_EQ(got.size(), 1u);
    const double want = c.status ? c.readBack : c.value;
    EXPECT_TRUE(got[0] == want || (std::isnan(got[0]) && std::isnan(want))) << got[0];
    EXPECT_EQ(times(curve(back->trend, 0)), std::vector<int64_t>{c.status ? kNow | S : kNow});
  }
}

TEST_F(TrendFiles, Version2RowsAndTheReadersStatuses) {
  const std::string v2 =
      "Pravon_SavedTrendFile;Version_2\n#!header\n2;\nUp\t0\t100\t255,0,0;\nDown\t0\t10\t0,0,255;\nDate;Up;Date;Down\n"
      "14.11.2023 22:13:20;1.5;14.11.2023 22:13:20;S=2\n"
      "14.11.2023 22:13:30;2,5; ;7\n";
  lvtest::writeFile(path("v2.csv"), v2);
  IGraphicP* g = fresh();
  ASSERT_EQ(EM_readSavedTrendFile(g, path("v2.csv").c_str()), 1) << EM_savedFileStatus() << env.log();
  TrendRecord* r = g->trend;
  const int64_t t = DT_parseLocalDateTime("14.11.2023 22:13:20");
  ASSERT_GT(t, 0);
  EXPECT_EQ(times(curve(r, 0)), (std::vector<int64_t>{t, t + 10}));
  EXPECT_EQ(values(curve(r, 0)), (std::vector<double>{1.5, 2.5})) << "a decimal comma";
  EXPECT_EQ(times(curve(r, 1)), (std::vector<int64_t>{t | S}));

  lvtest::writeFile(path("v2bad.csv"), v2 + "no separator here\n");
  EXPECT_EQ(EM_readSavedTrendFile(fresh(3), path("v2bad.csv").c_str()), 0);
  EXPECT_EQ(EM_savedFileStatus(), EM_SAVED_NO_SEPARATOR);

  lvtest::writeFile(path("odd.csv"), "SomethingElse;Version_9\n1;\n");
  EXPECT_EQ(EM_readSavedTrendFile(fresh(4), path("odd.csv").c_str()), 0);
  EXPECT_NE(env.log().find("Unsupported file version!\n SomethingElse;Version_9..."), std::string::npos);

  // A description the curve list takes for its header: no curve of that name.
  lvtest::writeFile(path("ghost.csv"), savedV4({"#sp;Ghost\t0\t1\t1,2,3;"}, {std::to_string(kNow) + ";d;t;1;"}));
  EXPECT_EQ(EM_readSavedTrendFile(fresh(6), path("ghost.csv").c_str()), 0);
  EXPECT_EQ(EM_savedFileStatus(), EM_SAVED_NO_MATCH);

  // A heap that takes no point: -2, the file closed.
  lvtest::writeFile(path("v4.csv"), savedV4({"Up\t0\t1\t1,2,3;"}, {std::to_string(kNow) + ";d;t;1;"}));
  IGraphicP* starved = fresh(5);
  starve(starved->trend);
  EXPECT_EQ(EM_readSavedTrendFile(starved, path("v4.csv").c_str()), 0);
  EXPECT_EQ(EM_savedFileStatus(), EM_SAVED_HEAP_FULL);
}

TEST_F(TrendFiles, TwentyFiveCurvesLoadTwentyAndALongLineIsCut) {
  std::vector<std::string> descriptions;
  std::string row = std::to_string(kNow) + ";d;t;";
  for (int i = 1; i <= 25; ++i) {
    descriptions.push_back("C" + std::to_string(i) + "\t0\t100\t1,2,3;");
    row += std::to_string(i) + ";";
  }
  const std::string longRow = std::to_string(kNow + 1) + ";d;t;" + std::string(3000, '7') + ";";
  const std::string last = std::to_string(kNow + 2) + ";d;t;9;";
  lvtest::writeFile(path("wide.csv"), savedV4(descriptions, {row, longRow, last}));
  IGraphicP* g = fresh();
  ASSERT_EQ(EM_readSavedTrendFile(g, path("wide.csv").c_str()), 1) << EM_savedFileStatus() << env.log();
  TrendRecord* r = g->trend;
  ASSERT_EQ(r->curves->count, 25) << "every described curve is listed";
  for (int i = 0; i < 25; ++i)
    EXPECT_EQ(values(curve(r, i)).size(), i < 20 ? (i == 0 ? 2u : 1u) : 0u) << "curve " << i + 1;
  EXPECT_EQ(values(curve(r, 0)).back(), 9) << "the row after the cut line is read";
  EXPECT_NE(env.log().find("buffer OVF in EM_fileReadln()!"), std::string::npos);
}

// A saved file of the controller read through both HTTP engines: a transfer that
// broke off is no file (nothing of it reaches the curves, and the operator is told),
// the next whole one reads back every point.
class SavedFilesOfTheController : public trendtest::WithServedPages<TrendFiles>,
                                  public ::testing::WithParamInterface<int32_t> {
 protected:
  static void SetUpTestSuite() { startServing(); }
  void SetUp() override {
    TrendFiles::SetUp();
    trendtest::serveFilesFromSimulator(sim->host(), GetParam(), host, sizeof host);
    sim->control("hdlog?reset=1");
  }
  void TearDown() override {
    trendtest::stopServingFiles();
    TrendFiles::TearDown();
  }
};

TEST_P(SavedFilesOfTheController, ATransferThatBrokeOffIsNoFile) {
  IGraphicP* g = filled();
  ASSERT_EQ(EM_writeTrendFile(pages->file("saved.csv").c_str(), g, 0), 1);
  sim->control("hdlog?file=saved.csv&fail=cut");
  IGraphicP* back = fresh(30);
  back->trend->remoteMode = 1;
  const size_t logAt = env.log().size();
  LOG_clearErrors();
  EXPECT_EQ(EM_readSavedTrendFile(back, "saved.csv"), 0);
  EXPECT_NE(env.log().find("Trend file saved.csv: the transfer broke off, not read", logAt), std::string::npos)
      << env.log().substr(logAt);
  EXPECT_NE(std::string(LOG_lastErrorText() != nullptr ? LOG_lastErrorText() : "").find("the transfer broke off"),
            std::string::npos)
      << "the operator is told";
  for (int i = 0; back->trend->curves != nullptr && i < back->trend->curves->count; ++i)
    EXPECT_TRUE(times(curve(back->trend, i)).empty()) << "a point of a file not read";
  // Whole, it reads back.
  EXPECT_EQ(EM_readSavedTrendFile(back, "saved.csv"), 1) << env.log().substr(logAt);
  ASSERT_EQ(back->trend->curves->count, 2);
  EXPECT_EQ(times(curve(back->trend, 0)), (std::vector<int64_t>{kNow, kNow + 1, (kNow + 2) | S}));
  EXPECT_EQ(values(curve(back->trend, 1)), (std::vector<double>{-3, 4}));
}

// A saved file the controller sends slowly is read on across cycles: an ask takes no
// more than its share and says the file is still coming, a later one reads it whole.
TEST_P(SavedFilesOfTheController, AFileThatComesSlowlyIsReadOnAcrossCycles) {
  CLK_useSystem();
  IGraphicP* g = filled();
  ASSERT_EQ(EM_writeTrendFile(pages->file("saved.csv").c_str(), g, 0), 1);
  IGraphicP* back = fresh(30);
  back->trend->remoteMode = 1;
  sim->option("file_rate", "200");
  std::vector<int32_t> results;
  for (int i = 0; i < 2000 && (results.empty() || EM_savedFileStatus() == EM_SAVED_UNDER_WAY); ++i)
    results.push_back(EM_readSavedTrendFile(back, "saved.csv"));
  sim->option("file_rate", "0");
  ASSERT_GE(results.size(), 2u);
  EXPECT_EQ(results.front(), 0);
  EXPECT_EQ(results.back(), 1);
  ASSERT_EQ(back->trend->curves->count, 2);
  EXPECT_EQ(times(curve(back->trend, 0)), (std::vector<int64_t>{kNow, kNow + 1, (kNow + 2) | S}));
}

// A busy server (429, 503; with its Retry-After or without) is asked again after its
// wait, across cycles: the file is never taken for one that is missing, and reads whole
// at last. A 500 is the server's own error: the read fails at once.
TEST_P(SavedFilesOfTheController, ABusyServerIsWaitedForAcrossCycles) {
  IGraphicP* g = filled();
  ASSERT_EQ(EM_writeTrendFile(pages->file("saved.csv").c_str(), g, 0), 1);
  IGraphicP* back = fresh(30);
  back->trend->remoteMode = 1;
  CLK_useManual(int64_t{1709640000} * 1000);
  sim->control("hdlog?file=saved.csv&fail=429:2,503,503");
  LOG_clearErrors();
  int32_t result = 0;
  int asks = 0;
  for (; asks < 200; ++asks) {
    result = EM_readSavedTrendFile(back, "saved.csv");
    if (EM_savedFileStatus() != EM_SAVED_UNDER_WAY) break;
    CLK_advanceMs(500);
  }
  CLK_useSystem();
  EXPECT_EQ(result, 1) << env.log();
  EXPECT_GE(asks, 23) << "each wait is waited for: 2, 5 and 5 s";
  EXPECT_EQ(std::string(LOG_lastErrorText() != nullptr ? LOG_lastErrorText() : ""), "") << "no file not found";
  ASSERT_EQ(back->trend->curves->count, 2);
  EXPECT_EQ(times(curve(back->trend, 0)), (std::vector<int64_t>{kNow, kNow + 1, (kNow + 2) | S}));

  IGraphicP* failed = fresh(30);
  failed->trend->remoteMode = 1;
  sim->control("hdlog?file=saved.csv&fail=500,500");
  for (asks = 0; asks < 10; ++asks) {
    result = EM_readSavedTrendFile(failed, "saved.csv");
    if (EM_savedFileStatus() != EM_SAVED_UNDER_WAY) break;
  }
  EXPECT_NE(result, 1);
  EXPECT_LT(asks, 10) << "not waited for";
  sim->control("hdlog?reset=1");
}

INSTANTIATE_TEST_SUITE_P(Engines, SavedFilesOfTheController, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int32_t>& i) { return i.param == 0 ? "Own" : "Inet"; });

TEST_F(TrendFiles, ExportNames) {
  CLK_useManual(int64_t{1709640000} * 1000);  // 2024-03-05 12:00 UTC
  char chosen[EM_NAME_SIZE] = {};
  EXPECT_EQ(EM_chooseTrendExportFile(chosen), 0) << "no screen: the save dialog counts as cancelled";
  EXPECT_STREQ(EM_exportName(), "Trd_2024-03-05.csv");
  CLK_useSystem();

  cfg.built_in_dialog = 1;
  std::snprintf(cfg.storage_path, sizeof cfg.storage_path, "%s/", dir.path().c_str());
  ASSERT_EQ(EM_chooseTrendExportFile(chosen), 1) << env.log();
  EXPECT_EQ(std::string(chosen).rfind(dir.path() + "/Trd_", 0), 0u) << chosen;
  EXPECT_TRUE(lvtest::fileExists(chosen));

  // An export that fails on a full disk gives the numbered name back, but a whole
  // file another writer stored under it meanwhile stays.
  IGraphicP* g = filled();
  for (const bool meanwhile : {false, true}) {
    SCOPED_TRACE(meanwhile ? "a file stored meanwhile" : "nothing else written");
    char next[EM_NAME_SIZE] = {};
    ASSERT_NE(EM_numberedExportName(next, "Trd_", ".csv"), 0);
    storedName = next;
    lvtest::writeFile(storedName + ".other", "another writer's");
    const lvtest::ChildRun run = lvtest::runInChild([&] {
      lvtest::FileSizeLimit limit(64, meanwhile ? storeOverTheExport : nullptr);
      return EM_exportTrends(g);
    });
    EXPECT_EQ(run.exitCode, 0) << run.output;
    if (meanwhile) {
      EXPECT_EQ(lvtest::readFile(storedName), "another writer's") << storedName;
    } else {
      EXPECT_FALSE(lvtest::fileExists(storedName)) << storedName;
      std::filesystem::remove(storedName + ".other");
    }
  }
  cfg.storage_path[0] = '\0';
}

// A numbered export takes a number no other file has: one taken by another
// instance on a shared folder between the listing and the making, or by a folder,
// is passed over, never written over.
TEST_F(TrendFiles, EveryExportTakesANumberOfItsOwn) {
  cfg.built_in_dialog = 1;
  std::snprintf(cfg.storage_path, sizeof cfg.storage_path, "%s/", dir.path().c_str());
  IGraphicP* g = filled();
  char first[EM_NAME_SIZE] = {};
  ASSERT_NE(EM_numberedExportName(first, "Trd_", ".csv"), 0);
  lvtest::writeFile(first, "an earlier export");
  char next[EM_NAME_SIZE] = {};
  ASSERT_NE(EM_numberedExportName(next, "Trd_", ".csv"), 0);
  std::filesystem::create_directory(next);
  char chosen[EM_NAME_SIZE] = {};
  ASSERT_EQ(EM_chooseTrendExportFile(chosen), 1) << env.log();
  EXPECT_STRNE(chosen, next) << "a folder has that name";
  EXPECT_TRUE(std::filesystem::is_regular_file(chosen)) << chosen;
  ASSERT_EQ(EM_writeTrendFile(chosen, g, 0), 1);
  EXPECT_EQ(lvtest::readFile(first), "an earlier export");
  const std::string whole = lvtest::readFile(chosen);
  std::filesystem::remove(chosen);
  std::filesystem::remove(first);
  std::filesystem::remove(next);

  // Two instances export into one folder at once: every export they were told was
  // saved is a file of its own, whole.
  constexpr int kExports = 60;
  const std::string go = path("go");
  const auto exporter = [&] {
    while (!lvtest::fileExists(go)) ::usleep(1000);
    int saved = 0;
    for (int i = 0; i < kExports; ++i) saved += EM_exportTrends(g);
    return saved == kExports ? 0 : 1;
  };
  const pid_t one = lvtest::startAsFirstProcess(exporter);
  const pid_t two = lvtest::startAsFirstProcess(exporter);
  lvtest::writeFile(go, "");
  EXPECT_EQ(lvtest::waitForChild(one), 0);
  EXPECT_EQ(lvtest::waitForChild(two), 0);
  std::vector<std::string> exports;
  for (const std::string& name : lvtest::entriesOf(dir.path()))
    if (name.rfind("Trd_", 0) == 0) exports.push_back(name);
  EXPECT_EQ(exports.size(), 2u * kExports) << "an export written over another";
  for (const std::string& name : exports) EXPECT_EQ(lvtest::readFile(path(name)), whole) << name;
  cfg.storage_path[0] = '\0';
}

TEST_F(TrendFiles, TheBuiltInDialogsCompletionFindsItsGraphAgain) {
  cfg.built_in_dialog = 1;
  lvtest::writeFile(path("pick.csv"), savedV4({"Up\t0\t1\t1,2,3;"}, {std::to_string(kNow) + ";d;t;1;"}));
  IGraphicP* g = fresh();
  g->header.notify = IGraphicP_notify;
  OB_register(&g->header);
  set("@MACROOFSTActiveTrendsLoadDatas.2", "0");
  auto complete = [&] {
    EXPECT_EQ(EM_loadRemoteSavedFile(g), 0) << "the dialog answers later";
    FileOpenDlgState* d = DLG_fileOpenState();
    return d != nullptr ? d->owner : nullptr;
  };
  // The page went before the dialog ended: nothing happens.
  FileOpenOwner* owner = complete();
  ASSERT_NE(owner, nullptr);
  EM_dropSavedFileDialog();
  owner->callback(owner->userData, path("pick.csv").c_str());
  EXPECT_EQ(g->trend->curves->count, 0);

  // Another object under that number: nothing.
  owner = complete();
  const auto notify = g->header.notify;
  g->header.notify = [](int16_t, int16_t, int32_t, void*) -> int16_t { return -1; };
  owner->callback(owner->userData, path("pick.csv").c_str());
  EXPECT_EQ(g->trend->curves->count, 0);
  g->header.notify = notify;

  owner = complete();
  owner->callback(owner->userData, path("pick.csv").c_str());
  ASSERT_EQ(g->trend->curves->count, 1);
  EXPECT_EQ(values(curve(g->trend, 0)), std::vector<double>{1});
  EXPECT_EQ(get("@MACROOFSTActiveTrendsLoadDatas.2"), "UPDATE_ACTV_TRENDS");
  owner->callback(owner->userData, path("pick.csv").c_str());
  EXPECT_EQ(values(curve(g->trend, 0)).size(), 1u) << "one completion per dialog";
  OB_reset();
}

}  // namespace
