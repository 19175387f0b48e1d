// Column lists of the preparse: one per alarm or array table in document order,
// columns with width and alignment, nested template elements ignored, the cursor
// handing the lists out again, and the frame extent still counting the table.
#include "codesys/cdsconv_columns.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdsconv_test_support.h"
#include "codesys/cdsconv_frames.h"
#include "data/tcr_table.h"

namespace {

// Adds the prolog and root element, so a test body consists of bare elements, each ending in a
// newline.
std::string visu(const std::string& body) { return "<?xml version=\"1.0\"?>\n<visualisation>\n" + body + "</visualisation>\n"; }

class CdsColumns : public ::testing::Test {
 protected:
  void SetUp() override {
    CDSCONV_wireFrames();
    TCR_reset();
    // A fatal check: without the buffers the test body does not run.
    ASSERT_EQ(CDSCONV_allocBuffers(), 0);
  }
  void TearDown() override {
    CDSCONV_releaseBuffers();
    TCR_reset();
    MU_clearHeap3();
  }
  // The order matters: the reset drops the previous page's state, the parse collects frames and
  // column lists, and composing needs the frames collected. Composing also runs after a failed
  // parse; the parse's own code is what returns.
  int32_t preparse(const char* name) {
    CDSCONV_hooks().resetParseState();
    int32_t rc = ParseXML(name, 3);
    CDSCONV_hooks().composeFrames();
    return rc;
  }
  // "width/alignment" per column of every list.
  static std::vector<std::vector<std::string>> lists() {
    std::vector<std::vector<std::string>> out;
    for (const TableColumnList* l = CDSCONV_columnLists(); l != nullptr; l = l->next) {
      std::vector<std::string> cols;
      for (const TableColumnInfo* c = l->head; c != nullptr; c = c->next)
        cols.push_back(std::to_string(c->width) + "/" + std::to_string(c->alignment));
      // Compares the stored count with the nodes actually linked, so each use of lists also checks
      // that the two agree.
      EXPECT_EQ(l->columnCount, static_cast<int16_t>(cols.size()));
      out.push_back(cols);
    }
    return out;
  }
  cdstest::CdsEnv env;
};

// The table's own "right" stands before the columns, and the first column names no alignment: it
// must come out as 0, not inherit 2. Centre is 1 and right is 2.
const char* kAlarmTable =
    "<element type=\"alarm-table\">\n<rect>0,0,300,200</rect>\n<text-align-horz>right</text-align-horz>\n"
    "<column-list>\n"
    "<alarm-column>\n<column-text>Date</column-text>\n<column-size>80</column-size>\n</alarm-column>\n"
    "<alarm-column>\n<column-size>120</column-size>\n<text-align-horz>center</text-align-horz>\n</alarm-column>\n"
    "<alarm-column>\n<column-size>60</column-size>\n<text-align-horz>right</text-align-horz>\n</alarm-column>\n"
    "</column-list>\n</element>\n";
// The template inside the first column has a size of 7 and an empty column of its own. Were they
// taken for the table's, the first width would be 7 instead of 33, or a third column would appear.
const char* kArrayTable =
    "<element type=\"array-table\">\n<rect>0,0,100,100</rect>\n<column-list>\n"
    "<column>\n<column-size>33</column-size>\n"
    "<element type=\"simple\">\n<rect>0,0,900,900</rect>\n<column-size>7</column-size>\n"
    "<column>\n</column>\n</element>\n"
    "</column>\n<column>\n<column-size>44</column-size>\n</column>\n</column-list>\n</element>\n";

TEST_F(CdsColumns, EveryTableGetsItsListInDocumentOrder) {
  // The plain element after the tables must not add a list of its own.
  env.write("t.xml", visu(std::string(kAlarmTable) + kArrayTable +
                          "<element type=\"simple\">\n<rect>0,0,50,50</rect>\n</element>\n"));
  ASSERT_EQ(preparse("t.xml"), 0);
  EXPECT_EQ(lists(), (std::vector<std::vector<std::string>>{{"80/0", "120/1", "60/2"}, {"33/0", "44/0"}}))
      << "the table's own alignment is no column's; a template element's tags are its own";
  ASSERT_EQ(CDSCONV_columnListCount(), 2);
  EXPECT_EQ(CDSCONV_columnLists()->tableId, 0);
  EXPECT_EQ(CDSCONV_columnLists()->next->tableId, 1);
  EXPECT_EQ(CDSCONV_columnAt(CDSCONV_columnLists(), 2)->width, 60);
  // Positions count from 0, so 3 is one past the last of three columns and gives null.
  EXPECT_EQ(CDSCONV_columnAt(CDSCONV_columnLists(), 3), nullptr);
  EXPECT_EQ(CDSCONV_parseState().startHook, nullptr) << "the hooks go with the table";

  // The conversion takes them again in the same order, then none.
  EXPECT_EQ(CDSCONV_nextColumnList(), CDSCONV_columnLists());
  EXPECT_EQ(CDSCONV_nextColumnList(), CDSCONV_columnLists()->next);
  EXPECT_EQ(CDSCONV_nextColumnList(), nullptr);
  // Asked again after the end, the cursor stays there and does not start over.
  EXPECT_EQ(CDSCONV_nextColumnList(), nullptr);

  // The lists are the page's: the next preparse starts empty.
  env.write("u.xml", visu("<element type=\"simple\">\n<rect>0,0,50,50</rect>\n</element>\n"));
  // The cursor had run to its end on the first page; the reset in preparse has to clear the old
  // lists as well.
  ASSERT_EQ(preparse("u.xml"), 0);
  EXPECT_EQ(CDSCONV_columnListCount(), 0);
  EXPECT_EQ(CDSCONV_nextColumnList(), nullptr);
}

TEST_F(CdsColumns, TablesStillCountForTheirGroupsExtentAndTheDumpShowsAlignment) {
  env.write("g.xml", visu(std::string("<element type=\"group\">\n<rect>0,0,150,100</rect>\n") + kAlarmTable +
                          "</element>\n"));
  ASSERT_EQ(preparse("g.xml"), 0);
  ASSERT_NE(CDSCONV_parseState().head, nullptr);
  // The group is 150 wide and the table inside it 300, so the scale is 150 * 1000 / 300 = 500, in
  // thousandths.
  EXPECT_EQ(CDSCONV_parseState().head->frame->scaleX, 500) << "the table's rectangle sizes its group";
  const std::string log = env.log();
  // The dump places each width in four characters by its alignment: 80 to the left, 120 centred,
  // 60 to the right.
  EXPECT_NE(log.find("Table list size: 1\n Table ID: 0, m_nrOfColumns: 3\n|80  | 120 |  60|\n"), std::string::npos)
      << log;
}

}  // namespace
