// The drop-down list: its list file, the field, opening, choosing by pointer
// and keys, scrolling and the files that controller values name.
#include "widgets/drop_down_list.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "button_fixture.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "page/keyboard.h"
#include "page/pointer_input.h"
#include "support/draw_recorder.h"
#include "support/test_support.h"

using namespace buttontest;

namespace {

// The field covers rows 20 to 39, so a list opening below it starts at y 40.
constexpr Box kField{20, 20, 100, 20};

class DropDown : public ButtonTest {
 protected:
  // The open list, the key bindings and the pointer state outlive a single test and are reset
  // first. The RAM disk has to be up before a list is painted, since the list file is kept there.
  // The page height of 400 is what the placement cases reckon with.
  void SetUp() override {
    ButtonTest::SetUp();
    DDL_reset();
    KB_reset();
    IN_reset();
    RD_init();
    DROPDOWN_register();
    makeBuffer(200, 400);
  }
  // The list and key state are reset while the base fixture's environment still stands.
  void TearDown() override {
    DDL_reset();
    KB_reset();
    ButtonTest::TearDown();
  }

  // The usual list painter: entries from `params`, the index into CO "choice",
  // the text into CO "chosen", the field showing CO "choice".
  DropDownListObject* make(std::vector<TeqWValue> params, Box b = kField, std::vector<TeqWRepaint> repaints = {}) {
    TeqWMPainter mp;
    mp.actions = {action(TRIG_MOUSE_DOWN, 8, value(VK_STRING, ""), value(VK_STRING, ""), std::move(params)),
                  action(TRIG_MOUSE_UP, 6, value(VK_CO, "choice"), value(VK_STRING, "")),
                  action(TRIG_MOUSE_UP, 7, value(VK_CO, "chosen"), value(VK_STRING, ""))};
    // The repaint that ties the field to "choice" comes first; those passed by a test are added
    // behind it.
    mp.repaints = {repaint(5, value(VK_CO, "choice"))};
    for (TeqWRepaint& r : repaints) mp.repaints.push_back(std::move(r));
    TeqWPainter p;
    p.classNumber = 15;
    p.className = "DropDownListP";
    p.x = b.x, p.y = b.y, p.w = b.w, p.h = b.h;
    p.typeCode = 22;
    pagetest::Bytes bytes = pagetest::page(105, [&](TeqWriter& w) {
      w.interior(true);
      w.interiorColor(kWhite);
      w.outline(true);
      w.outlineColor(kBlack);
      w.lineWidth(1);
      w.painterWithCommonPart(p, mp);
      w.endMarker();
    });
    EXPECT_EQ(pagetest::readPage(bytes), 0) << env.log();
    // The list is the last object of the page. Its notify function confirms the class before a
    // test relies on the cast.
    auto* o = reinterpret_cast<DropDownListObject*>(OB_get(OB_table().count - 1));
    EXPECT_TRUE(o != nullptr && o->header.notify == DropDownListP_notify);
    return o;
  }
  static std::vector<TeqWValue> texts(std::initializer_list<const char*> lines) {
    std::vector<TeqWValue> out;
    for (const char* l : lines) out.push_back(value(VK_STRING, l));
    return out;
  }
  static void paint(DropDownListObject* o) { OB_notify(o->header.id, NE_PAINT, 0, nullptr); }
  // A press and a release through the pointer dispatch, as a click.
  static void click(int16_t x, int16_t y) {
    // Press and release happen at the same point without a move between them, so a click can never
    // count as a drag.
    MH_mouseDown(x, y, 0);
    MH_mouseUp(x, y, 0);
  }
  static void key(const char* name, int32_t kind = KB_PRESS) {
    // Keys are queued first and reach the list only when the queue is dispatched, which is done
    // here so that a test can check the effect at once.
    KB_pushNamedKey(name, kind);
    KB_dispatchQueue();
  }
  static std::vector<std::string> lines(DropDownListObject* o) {
    std::vector<std::string> out;
    for (int32_t i = 0; i < o->lineCount; ++i) out.push_back(DropDownListP_copyLine(o, i));
    return out;
  }
  // The file is written into the page's folder, but the bare name is returned, as list parameters
  // give names relative to that folder.
  std::string fileIn(const char* name, const std::string& text) {
    lvtest::writeFile(env.dir() + "/" + name, text);
    return name;
  }
  // The shared record and the object's own flag have to agree; a test that finds the list closed
  // may have met either of them cleared.
  static bool open(const DropDownListObject* o) { return DDL_shared().openId == o->header.id && o->open; }
};

TEST_F(DropDown, EntriesComeFromTextsWholeFilesAndMaskedPasswords) {
  fileIn("three.txt", "one\ntwo\nthree\n");
  CO_setValue("secret", "hidden");
  // The six letters of "hidden" come out as four asterisks, so the mask does not give away the
  // length of the password.
  DropDownListObject* o = make({value(VK_STRING, "Red"), value(VK_FILE, "three.txt"), value(VK_PWCO, "secret")});
  paint(o);
  // The file ends in its own line feed, so its parameter's line feed adds an empty line.
  EXPECT_EQ(lines(o), (std::vector<std::string>{"Red", "one", "two", "three", "", "****"}));
  // Empty lines count as lines but not as entries: six lines, five entries.
  EXPECT_EQ(o->entryCount, 5);
  // The list file is named after the object's id in hex, so an id of 10 gives "_DLa" and each list
  // on the page has a file of its own.
  EXPECT_EQ(std::string(o->fileName), "_DL" + [&] {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%hx", static_cast<unsigned short>(o->header.id));
    return std::string(hex);
  }());
  EXPECT_EQ(DropDownListP_lineOfEntry(o, 4), 5) << "entries skip the empty line";
  EXPECT_EQ(DropDownListP_nextEntryLine(o, 3), 5);
  EXPECT_EQ(DropDownListP_prevEntryLine(o, 5), 3);
  // -1 means that there is no entry in that direction.
  EXPECT_EQ(DropDownListP_prevEntryLine(o, 0), -1);
}

TEST_F(DropDown, EscapesInTheListSplitAndTranslate) {
  // These are the characters backslash and n, not a line feed. The written \n and the byte pair C2
  // A2 both split a line, \t becomes a tab, and a doubled backslash stays doubled.
  DropDownListObject* o = make(texts({"a\\nb", "c\\td", "e\\\\f", "g\xC2\xA2h"}));
  paint(o);
  EXPECT_EQ(lines(o), (std::vector<std::string>{"a", "b", "c\td", "e\\\\f", "g", "h"}));
}

TEST_F(DropDown, CountsSeeEscapesAcrossBlocksAndLinesOfCarriageReturnsAsEmpty) {
  // The backslash is the last byte of the first 4096-byte block, its "n" the first of the next.
  fileIn("blocks.txt", std::string(4095, 'A') + "\\nB\r\n\r\nC\xC2\xA2" "D\n");
  DropDownListObject* o = make({value(VK_FILE, "blocks.txt")});
  paint(o);
  EXPECT_EQ(o->lineCount, 6);
  EXPECT_EQ(o->entryCount, 4);
  EXPECT_EQ(std::string(DropDownListP_copyLine(o, 1)), "B");
  EXPECT_EQ(std::string(DropDownListP_copyLine(o, 4)), "D");
  EXPECT_EQ(DropDownListP_lineOfEntry(o, 3), 4);
}

struct SelectionCase {
  const char* content;
  const char* shown;  // the text drawn in the field, "" none
};

class DropDownSelection : public DropDown, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(DropDownSelection, TheContentVariableChoosesTheLineShown) {
  CO_setValue("choice", GetParam().content);
  DropDownListObject* o = make(texts({"Red", "", "Blue"}));
  lvtest::DrawRecorder rec;
  paint(o);
  std::vector<std::string> drawn = rec.named("DRAW_textAlpha");
  // The recorded call begins with DRAW_textAlpha(" which is 16 characters long; the text runs from
  // there to the next quote.
  std::string shown = drawn.empty() ? "" : drawn[0].substr(16, drawn[0].find('"', 16) - 16);
  EXPECT_EQ(shown, GetParam().shown) << rec.dump();
}

// "2" picks "Blue" because the index counts the empty line in the middle. Hexadecimal is accepted,
// while text that is no number, an empty value and a negative index show nothing.
INSTANTIATE_TEST_SUITE_P(Cases, DropDownSelection,
                         ::testing::Values(SelectionCase{"2", "Blue"}, SelectionCase{"0x0", "Red"},
                                           SelectionCase{"x", ""}, SelectionCase{"", ""}, SelectionCase{"-1", ""},
                                           // The index of the line count itself selects, and shows nothing.
                                           SelectionCase{"3", ""}, SelectionCase{"4", ""}));

TEST_F(DropDown, TheOpeningPressChoosesNothingAndASecondClickWritesTheLine) {
  CO_setValue("choice", "0");
  DropDownListObject* o = make(texts({"Red", "", "Blue", "Green"}));
  paint(o);
  click(50, 30);
  ASSERT_TRUE(open(o)) << "a press on the field opens the list";
  EXPECT_EQ(co("choice"), "0") << "the release of the opening press chooses nothing";
  // While open, the list captures the pointer, so that clicks outside the field reach it as well.
  EXPECT_EQ(OB_table().capturingId, o->header.id);
  paint(o);
  // Below the field, entries 16 pixels high from y 40: Red, Blue, Green.
  EXPECT_EQ(o->listTop, 40);
  // y 64 lies in the second 16-pixel row from 40, which is "Blue", as the empty line takes no row.
  // The value written is its line index 2, not its row 1.
  click(50, 40 + 16 + 8);
  EXPECT_EQ(co("choice"), "2") << "the line index counts the empty line";
  EXPECT_EQ(co("chosen"), "Blue");
  EXPECT_EQ(co("_KEYPAD_LEAVE_WRITEDONE"), "1");
  EXPECT_FALSE(open(o));
  EXPECT_EQ(OB_table().capturingId, -1);
}

TEST_F(DropDown, AClickOutsideTheListClosesItWithoutAChoice) {
  DropDownListObject* o = make(texts({"Red", "Blue"}));
  paint(o);
  click(50, 30);
  ASSERT_TRUE(open(o));
  // Set to 1 beforehand, so that the 0 found later must have been written by closing without a
  // choice.
  CO_setValue("_KEYPAD_LEAVE_WRITEDONE", "1");
  click(180, 300);
  EXPECT_FALSE(open(o));
  EXPECT_EQ(co("choice"), "");
  EXPECT_EQ(co("_KEYPAD_LEAVE_WRITEDONE"), "0");
  // And ESC closes the same way.
  click(50, 30);
  ASSERT_TRUE(open(o));
  key("ESC");
  EXPECT_FALSE(open(o));
}

TEST_F(DropDown, KeysOpenMoveAndWriteOnTheirPressOnly) {
  CO_setValue("choice", "0");
  DropDownListObject* o = make(texts({"Red", "", "Blue", "Green"}));
  paint(o);
  // With the focus on the field, ENTER goes to this list and opens it, starting from the line that
  // "choice" names.
  OB_table().focusId = o->header.id;
  key("ENTER");
  ASSERT_TRUE(open(o));
  EXPECT_EQ(o->highlightedLine, 0);
  key("DOWN");
  EXPECT_EQ(o->highlightedLine, 2) << "the empty line is stepped over";
  key("DOWN", KB_RELEASE);
  EXPECT_EQ(o->highlightedLine, 2) << "a release does nothing";
  key("DOWN");
  key("DOWN");
  EXPECT_EQ(o->highlightedLine, 3) << "the last line stays";
  key("UP");
  paint(o);
  EXPECT_EQ(o->highlightedLine, 2) << "a drawing keeps the highlight";
  key("ENTER");
  EXPECT_FALSE(open(o));
  EXPECT_EQ(co("choice"), "2");
  EXPECT_EQ(co("chosen"), "Blue");
  EXPECT_EQ(co("_KEYPAD_LEAVE_WRITEDONE"), "1");
  // The keys went back to the focus.
  const KeyBinding* down = KB_binding("DOWN");
  ASSERT_NE(down, nullptr);
  EXPECT_NE(down->object, o->header.id);
}

struct PlaceCase {
  const char* name;
  int16_t fieldY;
  int entries;
  int16_t listTop;
  bool scrollbar;
};

// Makes the test framework print a case by its name instead of its raw bytes.
void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class DropDownPlaces : public DropDown, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(DropDownPlaces, TheListOpensWhereItFits) {
  const PlaceCase& c = GetParam();
  std::vector<TeqWValue> params;
  std::vector<std::string> names;
  // All names are built before c_str() is taken from any: growing the vector moves the strings and
  // would invalidate earlier pointers.
  for (int i = 0; i < c.entries; ++i) names.push_back("Entry " + std::to_string(i));
  for (const std::string& n : names) params.push_back(value(VK_STRING, n.c_str()));
  DropDownListObject* o = make(params, Box{20, c.fieldY, 100, 20});
  paint(o);
  click(50, static_cast<int16_t>(c.fieldY + 10));
  ASSERT_TRUE(open(o));
  paint(o);
  EXPECT_EQ(o->listTop, c.listTop);
  EXPECT_EQ(SB_isValid(&DDL_shared().scrollbar), c.scrollbar);
  if (c.scrollbar) {
    // The room on the chosen side, less 2 pixels, gives whole 16-pixel rows: above a field at 360
    // it is 358 / 16 = 22, below one at 100 it is 278 / 16 = 17. The scrollbar takes the rightmost
    // 20 pixels of the field's width.
    const int space = c.listTop > c.fieldY ? 400 - c.fieldY - 20 - 2 : c.fieldY - 2;
    EXPECT_EQ(o->visibleCount, space / 16);
    EXPECT_EQ(DDL_shared().scrollbar.x, 20 + 100 - 20);
  }
}

// Below is preferred when everything fits there. Twenty entries need 320 pixels and fit above a
// field at 360; when neither side holds all 480 pixels, the roomier side is used with a scrollbar.
INSTANTIATE_TEST_SUITE_P(
    Cases, DropDownPlaces,
    ::testing::Values(PlaceCase{"below", 20, 5, 40, false},
                      // 30 entries of 16 pixels near the bottom of a 400-pixel page: 480 fit neither way.
                      PlaceCase{"above with a scrollbar", 360, 30, 360 - 22 * 16, true},
                      PlaceCase{"above without one", 360, 20, 360 - 320, false},
                      PlaceCase{"below with a scrollbar", 100, 30, 120, true}),
    [](const ::testing::TestParamInfo<PlaceCase>& info) {
      // Test names may hold only letters, digits and underscores, so the blanks are replaced.
      std::string n = info.param.name;
      for (char& ch : n)
        if (ch == ' ') ch = '_';
      return n;
    });

TEST_F(DropDown, ADragOfMoreThanTwentyPixelsScrollsAndChoosesNothing) {
  std::vector<TeqWValue> params;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("E" + std::to_string(i));
  for (const std::string& n : names) params.push_back(value(VK_STRING, n.c_str()));
  DropDownListObject* o = make(params, Box{20, 100, 100, 20});
  paint(o);
  click(50, 110);
  paint(o);
  ASSERT_TRUE(open(o));
  ASSERT_EQ(o->listTop, 120);
  const int16_t first = o->firstVisible;
  MH_mouseDown(50, 130, 0);
  // The fourth value is the distance from the press at y 130: 300 - 130 = 170, well past the 20
  // pixels at which a press turns into a drag. From then on no line is highlighted, so the release
  // has nothing to choose.
  MoveRecord move{50, 300, 0, 170, 1, 0};
  OB_notify(o->header.id, NE_MOVE, 0, &move);
  EXPECT_EQ(o->dragging, 1);
  EXPECT_EQ(o->highlightedLine, -1);
  move = MoveRecord{50, 320, 0, 190, 1, 0};
  OB_notify(o->header.id, NE_MOVE, 0, &move);
  EXPECT_GT(o->firstVisible, first) << "the list scrolled";
  MH_mouseUp(50, 320, 0);
  EXPECT_EQ(co("choice"), "");
  EXPECT_TRUE(open(o)) << "the drag ends, the list stays open";
}

TEST_F(DropDown, ScrollbarArithmeticNeverDividesByAnEmptyTrack) {
  std::vector<TeqWValue> params;
  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("E" + std::to_string(i));
  for (const std::string& n : names) params.push_back(value(VK_STRING, n.c_str()));
  DropDownListObject* o = make(params);
  paint(o);
  // The scroll functions are called directly with geometry set by hand; the list does not need to
  // be open for that.
  DDL_shared().scrollbar.w = 20;
  o->visibleCount = 3;
  // A list exactly three scrollbar widths high: t is 0 for the drag, 1 for the track.
  o->listTop = 100;
  o->listBottom = 160;
  // The range goes 5 pixels beyond both ends of the list. -1 stands for no usable position; the
  // track of one pixel may also give a result, but only within 0 to the entry count.
  for (int32_t y = 95; y <= 165; ++y) {
    EXPECT_EQ(DropDownListP_firstFromDrag(o, y), -1) << y;
    int32_t f = DropDownListP_firstFromThumb(o, y);
    EXPECT_GE(f, -1) << y;
    EXPECT_LE(f, o->entryCount) << y;
  }
  o->listBottom = 150;  // shorter still: t below 0
  for (int32_t y = 95; y <= 165; ++y) {
    EXPECT_EQ(DropDownListP_firstFromDrag(o, y), -1) << y;
    EXPECT_EQ(DropDownListP_firstFromThumb(o, y), -1) << y;
  }
  // A sound track: the ends map to the first and the last window.
  o->listBottom = 260;
  // The middle of the thumb at the first window is one 20-pixel button plus half a thumb below the
  // top: 100 + 20 + 10. At the far end, 10 entries with 3 visible make 10 - 3 = 7 the last first
  // line.
  EXPECT_EQ(DropDownListP_thumbFromFirst(o, 0), 100 + 30);
  EXPECT_EQ(DropDownListP_firstFromDrag(o, 259 - 20), 7);
}

TEST_F(DropDown, FileNamesThatControllerValuesLeadOutOfThePageAreRefused) {
  fileIn("list.txt", "inside\n");
  // This file really exists outside the page's folder, so an empty line later shows a refusal and
  // not just a missing file.
  lvtest::writeFile(env.dir() + "/../dd_outside.txt", "outside\n");
  DropDownListObject* o = make({value(VK_FILE, "#CO_which#")});
  // One plain name is accepted; a leading "..", an absolute path and a ".." hidden behind a folder
  // name are refused. Each painting reads the variable again, so one list serves all four.
  for (auto [name, expected] : {std::pair{"list.txt", "inside"}, std::pair{"../dd_outside.txt", ""},
                                std::pair{"/etc/hostname", ""}, std::pair{"sub/../../dd_outside.txt", ""}}) {
    CO_setValue("which", name);
    paint(o);
    EXPECT_EQ(std::string(DropDownListP_copyLine(o, 0)), expected) << name;
  }
  EXPECT_NE(env.log().find("DDL: file name outside the page's files refused [../dd_outside.txt]"), std::string::npos)
      << env.log();
}

TEST_F(DropDown, ListsStopAtTheLineLimitLoggedOnce) {
  std::string big;
  // One hundred lines more than the limit, so the cut has to happen while the file is being read
  // in.
  for (int i = 0; i < DDL_MAX_LINES + 100; ++i) big += "x\n";
  fileIn("big.txt", big);
  DropDownListObject* o = make({value(VK_FILE, "big.txt")});
  paint(o);
  EXPECT_EQ(o->lineCount, DDL_MAX_LINES);
  EXPECT_EQ(o->entryCount, DDL_MAX_LINES);
  paint(o);
  const std::string log = env.log();
  // The number is spelled out in the message, so this text has to change together with
  // DDL_MAX_LINES.
  const std::string line = "DDL: list cut at 32767 lines";
  ASSERT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << "logged once";
}

TEST_F(DropDown, DeletionTakesTheListFileAlong) {
  DropDownListObject* o = make(texts({"Red"}));
  paint(o);
  // The name is copied because the object's own fields cannot be relied on once it is deleted.
  const std::string name = o->fileName;
  ASSERT_TRUE(RD_exists(name.c_str()));
  OB_notify(o->header.id, NE_DELETE, 0, nullptr);
  EXPECT_FALSE(RD_exists(name.c_str()));
}

TEST_F(DropDown, AnActionWithoutEntriesNeverOpens) {
  // The entry action is still on the page, only its parameter list is empty. The object paints and
  // answers the class query as usual; it just has nothing to open.
  DropDownListObject* o = make({});
  paint(o);
  click(50, 30);
  EXPECT_FALSE(open(o)) << "an entry action without parameters is no candidate";
  EXPECT_EQ(OB_notify(o->header.id, NE_CLASS, 0, nullptr), DDL_CLASS);
}

}  // namespace
