// Converted array tables: the layout and its scrollbars, the symbol entries of
// the shown elements, and the page read back and run: the rows name their
// elements through the scroll index, a click selects a cell and lights what the
// force bits say, scrolling moves every row on, template columns write per row.
#include "codesys/cdsconv_array_table.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cdsconv_convert_fixture.h"
#include "data/tcr_table.h"
#include "data/val_resolve.h"
#include "page/cond_eval.h"
#include "page/view_state.h"

namespace {

using pagetest::TestObject;

// A missing text reads as "", so results can go straight into strcmp or a std::string, neither of
// which takes a null pointer.
const char* text(const ValueSource& v) { return v.value.text != nullptr ? v.value.text : ""; }

// The value of repaint `property` (the first one), "" when none.
std::string shown(const TestObject* o, int property) {
  // The first record of the property wins whatever its condition says; whoever needs conditions
  // respected must test them, as lit does.
  for (int i = 0; i < o->mp.nRepaints; ++i)
    if (o->mp.repaints[i].property == property) return text(o->mp.repaints[i].value);
  return "";
}

// Whether the selection colour is on: a fill-colour record whose condition holds.
bool lit(const TestObject* o) {
  // Records whose condition fails are passed over, since a cell may carry several for the fill
  // colour. Conditions are evaluated at the moment of the call, so a changed store value shows
  // here without another repaint.
  for (int i = 0; i < o->mp.nRepaints; ++i)
    if (o->mp.repaints[i].property == 39 && COND_isTrue(&o->mp.repaints[i].condition)) return true;
  return false;
}

// The defaults give a table that scrolls down but not sideways: 125 high less a header of 25
// leaves 100, which is four of the ten rows, while 40 for the first column plus 100 stay well
// inside the width of 300.
struct Table {
  int rows = 10, lower = 1, rowSize = 25;
  int height = 125;  // with the header row: four rows of 25
  bool firstColumn = true, firstRow = true, forceRow = false, forceColumn = false;
  std::vector<std::string> columns = {"<column-text>M</column-text><column-size>100</column-size>"
                                      "<expr-column-var><expr><placeholder>arr[INDEX].m</placeholder></expr></expr-column-var>"};
  std::string extra;
};

// The rectangle is written as left, top, right, bottom, so the table starts at 10,10, is 300 wide
// and ends at 10 + height.
std::string xml(const Table& t) {
  std::string s = "<element type=\"array-table\">\n<rect>10,10,310," + std::to_string(10 + t.height) + "</rect>\n";
  s += "<row-count>" + std::to_string(t.rows) + "</row-count><lower-bound>" + std::to_string(t.lower) + "</lower-bound>\n";
  // A row size of 0 leaves the tag out altogether, which is how a test gets a table without a row
  // height.
  if (t.rowSize > 0) s += "<row-size>" + std::to_string(t.rowSize) + "</row-size>\n";
  s += "<slider-size>20</slider-size><selection-color>255,0,0</selection-color>\n";
  s += std::string("<has-first-column>") + (t.firstColumn ? "true" : "false") + "</has-first-column>\n";
  s += std::string("<has-first-row>") + (t.firstRow ? "true" : "false") + "</has-first-row>\n";
  s += std::string("<has-force-select-row>") + (t.forceRow ? "true" : "false") + "</has-force-select-row>\n";
  // Written in capitals on purpose of coverage: the force-column cases pass only if the converter
  // takes "TRUE" as well as "true".
  s += std::string("<has-force-select-column>") + (t.forceColumn ? "TRUE" : "false") + "</has-force-select-column>\n";
  s += t.extra;
  s += "<column-list>\n";
  for (const std::string& c : t.columns) s += "<column>" + c + "</column>\n";
  s += "</column-list>\n</element>\n";
  return s;
}

// The entry is added from a writable copy of the name, which has room for 95 characters and the
// terminator.
void symbol(const char* name, const char* address) {
  char copy[96];
  std::strcpy(copy, name);
  TCR_addEntry(copy, address, " ; ; ; ");
}

class CdsArrayTable : public cdstest::CdsConvertTest {
 protected:
  // The symbols must come after the base SetUp, which resets the symbol table and would drop them.
  void SetUp() override {
    CdsConvertTest::SetUp();
    VM_state().targetKind = 2;  // a CoDeSys V2 controller: operands are prepared for it
    // These two entries lie 4 apart, and that distance is the stride from which the conversion
    // continues: arr[3].m lands at 108.
    symbol("arr[1].m", "4,100,2,3");
    symbol("arr[2].m", "4,104,2,3");
  }
  void TearDown() override {
    // The target kind is global state, so it goes back to 0 here or it would carry over into later
    // tests.
    VM_state().targetKind = 0;
    CdsConvertTest::TearDown();
  }
  // Keeps the order in which the objects were written, so the tests can address buttons and cells
  // by position.
  static std::vector<TestObject*> ofType(const std::vector<TestObject*>& objects, int type) {
    std::vector<TestObject*> out;
    for (TestObject* o : objects)
      if (o->header.painterType == type) out.push_back(o);
    return out;
  }
  // Page open, then one repaint of every object, as the page cycle runs them.
  static void open(const std::vector<TestObject*>& objects) {
    // The focus trigger runs through the whole page before the first repaint, so an object
    // repainted early already sees start values that a later object set.
    for (TestObject* o : objects) run(o, TRIG_GAINED_FOCUS);
    repaint(objects);
  }
  static void repaint(const std::vector<TestObject*>& objects) {
    for (TestObject* o : objects) run(o, TRIG_REPAINT);
  }
  // The cells: the text fields, column by column.
  static std::vector<TestObject*> cells(const std::vector<TestObject*>& objects) { return ofType(objects, 26); }
  // Resolves against the store as it is now: "0+@COFF_$BS12_tblRowInd.1@" gives "1" while the
  // scroll index is 1 and "2" after one step down, with no repaint between.
  static std::string resolved(const TestObject* o, int property) { return VAL_resolveName(shown(o, property).c_str()); }
  // The scrollbar's knob: the button with the slider action.
  static const ActionRecord* knob(const std::vector<TestObject*>& objects, bool horizontal) {
    // The parameter count is tested before params[2] is read; that parameter tells a horizontal
    // bar ("1") from a vertical one ("0"). The result points into the object's own action list and
    // is null when the table has no such bar.
    for (const TestObject* o : objects)
      for (int i = 0; i < o->mp.nActions; ++i)
        if (o->mp.actions[i].code == 38 && o->mp.actions[i].nParams == 5 &&
            std::strcmp(text(o->mp.actions[i].params[2]), horizontal ? "1" : "0") == 0)
          return &o->mp.actions[i];
    return nullptr;
  }
};

TEST_F(CdsArrayTable, RowsScrollbarAndFirstColumnFollowTheArray) {
  const auto objects = convert(xml(Table{}));
  const ActionRecord* k = knob(objects, false);
  ASSERT_NE(k, nullptr) << env.log();
  EXPECT_STREQ(text(k->params[0]), "1") << "the top shows the lower bound";
  EXPECT_STREQ(text(k->params[1]), "7") << "the bottom the last page: 1 + 10 - 4";
  EXPECT_STREQ(text(k->destination), "$BS12_tblRowInd.1");
  EXPECT_EQ(knob(objects, true), nullptr) << "the columns fit";
  open(objects);
  EXPECT_STREQ(CO_getValue("$BS12_tblRowInd.1"), "1");
  const auto buttons = ofType(objects, 22);
  // A lower bound, not an exact count: the first column supplies five buttons, its header and four
  // row indices, and the column header and scrollbar arrows are buttons of the same type.
  ASSERT_GE(buttons.size(), 5u);
  EXPECT_EQ(shown(buttons[0], 1), "") << "the header of the first column";
  EXPECT_EQ(resolved(buttons[1], 1), "1") << "index of the first row at page open";
  EXPECT_EQ(resolved(buttons[4], 1), "4");
  const auto c = cells(objects);
  ASSERT_EQ(c.size(), 4u);
  // Row r holds the fixed offset r and adds the scroll index, so at index 1 the four rows name
  // arr[1] to arr[4].
  for (int r = 0; r < 4; ++r) EXPECT_EQ(resolved(c[r], 5), "arr[" + std::to_string(1 + r) + "].m") << r;
  EXPECT_EQ(c[0]->header.y, 35) << "below the header row";
  // Table left 10 plus 40 for the first column, less the one pixel by which neighbouring cells
  // share their border.
  EXPECT_EQ(c[0]->header.x, 10 + 40 - 1) << "right of the first column";
}

TEST_F(CdsArrayTable, SymbolEntriesContinueAtTheStrideOfTheFirstTwo) {
  convert(xml(Table{}));
  // SetUp entered elements 1 and 2, so everything from 3 on comes from the conversion: element 3
  // at 100 + 4 * 2 = 108, element 10 at 136.
  for (int i = 3; i <= 10; ++i) {
    const TcrEntry* entry = TCR_findByName(("arr[" + std::to_string(i) + "].m").c_str());
    ASSERT_NE(entry, nullptr) << i;
    EXPECT_EQ(std::string(entry->address), "4," + std::to_string(100 + 4 * (i - 1)) + ",2,3") << i;
  }
  EXPECT_EQ(TCR_findByName("arr[11].m"), nullptr) << "the table's ten rows only";
}

TEST_F(CdsArrayTable, WithoutTheSecondEntryNothingIsAddedAndOneLineIsLogged) {
  // Drops both entries from SetUp and enters the first alone, which leaves no second address to
  // take a stride from.
  TCR_reset();
  TCR_setActive(1);
  symbol("arr[1].m", "4,100,2,3");
  convert(xml(Table{}));
  EXPECT_EQ(TCR_findByName("arr[3].m"), nullptr);
  const std::string log = env.log();
  const std::string line = "no symbols for 'arr[1].m' and 'arr[2].m'";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  // The second search starts one character past the first hit, so finding nothing proves the line
  // was logged a single time although many elements lack symbols.
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "once";
}

TEST_F(CdsArrayTable, FewerRowsThanFitAndNoRowSize) {
  Table few;
  // Three rows of 25 need 75 of the 100 available.
  few.rows = 3;
  auto objects = convert(xml(few));
  EXPECT_EQ(cells(objects).size(), 3u);
  EXPECT_EQ(knob(objects, false), nullptr) << "nothing to scroll";
  Table unsized;
  unsized.rowSize = 0;
  // convert returns just the objects added by its own call, so the cells of the first table are
  // not counted again.
  objects = convert(xml(unsized));
  EXPECT_TRUE(cells(objects).empty()) << "no row height: no rows";
  EXPECT_EQ(knob(objects, false), nullptr);
  EXPECT_EQ(ofType(objects, 22).size(), 2u) << "the first column's header and the column header stay";
}

TEST_F(CdsArrayTable, ScrollingMovesEveryRowToItsNextElement) {
  const auto objects = convert(xml(Table{}));
  open(objects);
  // The vertical bar's second arrow moves down: the second button with an INCREMENT.
  std::vector<TestObject*> arrows;
  // The scrollbar's arrows are picked out by their action, as they share the painter type with the
  // header and index buttons; they come in writing order, up before down.
  for (TestObject* o : ofType(objects, 22))
    for (int i = 0; i < o->mp.nActions; ++i)
      if (o->mp.actions[i].code == 14) arrows.push_back(o);
  ASSERT_EQ(arrows.size(), 2u);
  run(arrows[1], TRIG_MOUSE_UP);
  EXPECT_STREQ(CO_getValue("$BS12_tblRowInd.1"), "2");
  const auto c = cells(objects);
  for (int r = 0; r < 4; ++r) EXPECT_EQ(resolved(c[r], 5), "arr[" + std::to_string(2 + r) + "].m") << r;
  // Ten more steps from 2 would reach 12 without a limit; the last page starts at 7.
  for (int i = 0; i < 10; ++i) run(arrows[1], TRIG_MOUSE_UP);
  repaint(objects);
  EXPECT_STREQ(CO_getValue("$BS12_tblRowInd.1"), "7") << "held at the last page";
  // One step back giving 6 shows that the stored index itself stopped at 7. Had it run on to 12,
  // this would read 11.
  run(arrows[0], TRIG_MOUSE_UP);
  EXPECT_STREQ(CO_getValue("$BS12_tblRowInd.1"), "6");
}

TEST_F(CdsArrayTable, AClickLightsWhatTheForceBitsSay) {
  const struct {
    const char* name;
    bool forceRow, forceColumn;
    // Both numbers count from 0 on screen. The pairs must be listed by column, then row, because
    // the loop below collects them in that order and the vectors are compared element by element.
    std::vector<std::pair<int, int>> lit;  // (column, row) after a click on column 1, row 2
  } cases[] = {
      {"the cell", false, false, {{1, 2}}},
      {"the row", true, false, {{0, 2}, {1, 2}}},
      {"the column", false, true, {{1, 0}, {1, 1}, {1, 2}, {1, 3}}},
      {"row or column", true, true, {{0, 2}, {1, 0}, {1, 1}, {1, 2}, {1, 3}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the selection left by the previous case; it has to happen before open, which writes
    // the start values of the new table.
    CO_resetStore();
    CO_initStore();
    Table t;
    t.forceRow = c.forceRow, t.forceColumn = c.forceColumn;
    t.columns.push_back(
        "<column-text>N</column-text><column-size>80</column-size>"
        "<expr-column-var><expr><placeholder>arr[INDEX].n</placeholder></expr></expr-column-var>");
    const auto objects = convert(xml(t));
    open(objects);
    const auto all = cells(objects);
    ASSERT_EQ(all.size(), 8u);
    // Cells come column by column with four rows in a column, so 4 + 2 is column 1, row 2.
    TestObject* clicked = all[4 + 2];
    run(clicked, TRIG_MOUSE_DOWN);
    // Every case converts another table in the same session, so the number that ends its variable
    // names is taken from the counter.
    const std::string table = std::to_string(CDSCONV_session()->arrayTableCounter);
    // Row 2 at scroll index 1 is element 3, whereas the column is kept as its plain number from 0.
    EXPECT_STREQ(CO_getValue(("$BS12_tblSelY." + table).c_str()), "3") << "the element index of the row";
    EXPECT_STREQ(CO_getValue(("$BS12_tblSelX." + table).c_str()), "1");
    std::vector<std::pair<int, int>> on;
    for (int col = 0; col < 2; ++col)
      for (int r = 0; r < 4; ++r)
        if (lit(all[col * 4 + r])) on.emplace_back(col, r);
    EXPECT_EQ(on, c.lit);
  }
}

TEST_F(CdsArrayTable, TheSelectionStaysWithTheElementAsRowsScroll) {
  Table t;
  t.forceRow = true;
  const auto objects = convert(xml(t));
  open(objects);
  const auto c = cells(objects);
  // Row 1 at scroll index 1 selects element 2. With the index at 2, row 0 shows 0 + 2 = 2 and row
  // 1 shows element 3, so the light moves up.
  run(c[1], TRIG_MOUSE_DOWN);
  EXPECT_TRUE(lit(c[1]));
  CO_setValue("$BS12_tblRowInd.1", "2");
  EXPECT_FALSE(lit(c[1])) << "element 2 moved up a row";
  EXPECT_TRUE(lit(c[0]));
}

TEST_F(CdsArrayTable, ATemplateColumnWritesItsElementPerRow) {
  Table t;
  t.columns = {
      "<column-text>T</column-text><column-size>100</column-size>"
      "<element type=\"simple\"><simple-shape>rectangle</simple-shape><rect>0,0,10,10</rect>"
      "<expr-fill-color><expr><placeholder>arr[$rowconst$].color</placeholder></expr></expr-fill-color>"
      "<expr-invisible><expr><placeholder>arr[$rowconst$].off_$colconst$</placeholder></expr></expr-invisible>"
      "</element>"};
  // Entries 8 apart, a different stride from the one in SetUp: arr[4].color comes to 200 + 3 * 8 =
  // 224.
  symbol("arr[1].color", "4,200,4,4");
  symbol("arr[2].color", "4,208,4,4");
  const auto objects = convert(xml(t));
  open(objects);
  // One rectangle per row beyond the background; each reads its own element.
  std::vector<TestObject*> rows;
  // The background is a rectangle too; a fill colour that names an array element marks those
  // written from the template.
  for (TestObject* o : ofType(objects, 20))
    if (shown(o, 39).find("arr[") != std::string::npos) rows.push_back(o);
  ASSERT_EQ(rows.size(), 4u) << env.log();
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(resolved(rows[r], 39), "arr[" + std::to_string(1 + r) + "].color") << r;
    // An empty result also comes from a missing record, so the loop further down checks that the
    // hide record exists.
    EXPECT_EQ(resolved(rows[r], 2).size(), 0u);
  }
  EXPECT_NE(TCR_findByName("arr[10].color"), nullptr) << "the template's elements got their symbols";
  EXPECT_STREQ(TCR_findByName("arr[4].color")->address, "4,224,4,4");
  bool column = false;
  for (int i = 0; i < rows[1]->mp.nRepaints; ++i)
    if (rows[1]->mp.repaints[i].property == 2) column = true;
  EXPECT_TRUE(column) << "the hide record";
}

TEST_F(CdsArrayTable, RowReferencesResolveInsideNestedReferences) {
  // A template showing a dynamic text of its row's element: the element's name
  // sits inside the text's own reference, so its row reference takes the '#' form.
  Table t;
  t.columns = {
      "<column-text>T</column-text><column-size>100</column-size>"
      "<element type=\"simple\"><simple-shape>rectangle</simple-shape><rect>0,0,10,10</rect>"
      "<text-display><expr><placeholder>arr[$rowconst$].m</placeholder></expr></text-display>"
      "<text-format>%&lt;TXT&gt;</text-format></element>"};
  const auto objects = convert(xml(t));
  open(objects);
  const auto c = cells(objects);
  ASSERT_EQ(c.size(), 4u) << env.log();
  // Row 2 is written as arr[2+#COFF_$BS12_tblRowInd.1#].m and resolves to arr[3].m. An '@' inside
  // would end the surrounding @PPO_ reference early; that outer reference is still there after
  // resolving.
  for (int r = 0; r < 4; ++r) {
    const std::string raw = shown(c[r], 5);
    EXPECT_NE(raw.find("@PPO_arr[" + std::to_string(r) + "+#COFF_$BS12_tblRowInd.1#].m@"), std::string::npos) << raw;
    EXPECT_EQ(resolved(c[r], 5), "TXT.@PPO_arr[" + std::to_string(1 + r) + "].m@") << r;
  }
  // Outside a reference the '@' form: the first column's index.
  const auto buttons = ofType(objects, 22);
  EXPECT_EQ(shown(buttons[1], 1), "0+@COFF_$BS12_tblRowInd.1@");
  // The buffer is rewritten in place, and outside a table the placeholder is replaced by nothing.
  char outside[64] = "$rowconst$.x";
  CDSCONV_rowReference(outside, sizeof outside, '@');
  EXPECT_STREQ(outside, ".x") << "no row is being written once the table is done";
}

TEST_F(CdsArrayTable, ColumnsWiderThanTheTableScrollSideways) {
  // 40 + 1 + 3 x 150 = 491 against 300: two steps take the first two columns out.
  Table t;
  t.columns.clear();
  for (const char* m : {"a", "b", "c"})
    t.columns.push_back(std::string("<column-text>") + m + "</column-text><column-size>150</column-size>"
                        "<expr-column-var><expr><placeholder>arr[INDEX]." + m + "</placeholder></expr></expr-column-var>");
  const auto objects = convert(xml(t));
  const ActionRecord* k = knob(objects, true);
  ASSERT_NE(k, nullptr) << env.log();
  EXPECT_STREQ(text(k->params[0]), "0");
  // After one step 491 - 150 = 341 is still wider than 300; after two, 191 fits.
  EXPECT_STREQ(text(k->params[1]), "2");
  EXPECT_STREQ(text(k->destination), "$BS12_tblColInd.1");
  ASSERT_NE(knob(objects, false), nullptr) << "and the rows still scroll";
  open(objects);
  EXPECT_STREQ(CO_getValue("$BS12_tblColInd.1"), "0");
  // The index is the scroll step, and one offset serves all columns: step 2 shifts by 2 * 150.
  EXPECT_STREQ(CO_getValue("$BS12_tblHSxOff[1].1"), "-150");
  EXPECT_STREQ(CO_getValue("$BS12_tblHSxOff[2].1"), "-300");
  // First index the scroll step, second the column: at step 1 column 0 is gone, its width reduced
  // by 150 + 1.
  EXPECT_STREQ(CO_getValue("$BS12_tblHSwOff[1][0].1"), "-151") << "a column scrolled out";
  const auto c = cells(objects);
  ASSERT_EQ(c.size(), 12u);
  const std::string column = VAL_resolveName(shown(c[0], 52).c_str());
  EXPECT_EQ(column, "$BS12_tblHSxOff[0].1");
  CO_setValue("$BS12_tblColInd.1", "1");
  // Cell 4 is the top row of column 1. Property 52 follows the x offset by step alone, property 54
  // the width offset by step and column.
  EXPECT_STREQ(VAL_resolveName(shown(c[4], 52).c_str()), "$BS12_tblHSxOff[1].1");
  EXPECT_STREQ(VAL_resolveName(shown(c[4], 54).c_str()), "$BS12_tblHSwOff[1][1].1");
}

}  // namespace
