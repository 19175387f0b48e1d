// Frames and the preparse: the scale of a group from its content, iso and
// unscaled frames, point mapping, composition of nested groups, references read
// recursively with their cycles and depth refused, the variables registered in
// the symbol table, and the element hooks of table elements.
#include "codesys/cdsconv_frames.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdsconv_test_support.h"
#include "codesys/cdsconv.h"
#include "codesys/cdsconv_language.h"
#include "core/ramdisk.h"
#include "data/tcr_table.h"

namespace {

std::string visu(const std::string& body) { return "<?xml version=\"1.0\"?>\n<visualisation>\n" + body + "</visualisation>\n"; }
// The extra tags go between the rectangle and the nested elements, so the frame's own settings are
// read before its content.
std::string group(const char* rect, const std::string& inner, const std::string& extra = "") {
  return std::string("<element type=\"group\">\n<rect>") + rect + "</rect>\n" + extra + inner + "</element>\n";
}
std::string simple(const char* rect) { return std::string("<element type=\"simple\">\n<rect>") + rect + "</rect>\n</element>\n"; }
std::string reference(const char* name, const char* rect = "0,0,100,100") {
  return std::string("<element type=\"reference\">\n<rect>") + rect + "</rect>\n<name>" + name + "</name>\n</element>\n";
}

// Collects the frames in list order, which is the order in which they were opened, an outer frame
// before its inner ones. The pointers still belong to the parse state, so the tests call this
// again after each preparse and don't hold on to an older result.
std::vector<CdsFrame*> frames() {
  std::vector<CdsFrame*> out;
  for (CdsFrameNode* n = CDSCONV_parseState().head; n != nullptr; n = n->next) out.push_back(n->frame);
  return out;
}

class CdsFrames : public ::testing::Test {
 protected:
  // The hooks are wired before anything else because preparse() goes through CDSCONV_hooks(). The
  // assertion ends the test at once if the buffers can't be had.
  void SetUp() override {
    CDSCONV_wireFrames();
    TCR_reset();
    TCR_setActive(1);
    ASSERT_EQ(CDSCONV_allocBuffers(), 0);
  }
  // Runs while env still exists, since members are destroyed after TearDown. Clearing heap 3 comes
  // last, once the buffers have been released.
  void TearDown() override {
    CDSCONV_releaseBuffers();
    TCR_reset();
    MU_clearHeap3();
  }
  // The driver's order: reset, preparse, compose.
  int32_t preparse(const char* name) {
    // Frames, depth and current frame would otherwise carry over from the previous page, as
    // several tests preparse more than once.
    CDSCONV_hooks().resetParseState();
    int32_t rc = ParseXML(name, 3);
    // Composing needs the complete list, because a nested frame is worked out from its parent. The
    // result of the parse is kept in rc and returned unchanged.
    CDSCONV_hooks().composeFrames();
    return rc;
  }
  cdstest::CdsEnv env;
};

TEST_F(CdsFrames, AGroupScalesItsContentIntoItsRectangle) {
  // Scales are in thousandths. The rectangle is 100 by 50 and the content 200 by 50, which gives
  // 100 * 1000 / 200 = 500 across and 1000 down. An iso frame uses 500, here the smaller, for both
  // axes; an original frame stays at 1000 even when iso is also set.
  const struct {
    const char* flags;
    uint16_t scaleX, scaleY;
  } cases[] = {
      {"", 500, 1000},
      {"<iso-frame>true</iso-frame>\n", 500, 500},
      {"<iso-frame>TRUE</iso-frame>\n<original-frame>true</original-frame>\n", 1000, 1000},
      {"<iso-frame>false</iso-frame>\n", 500, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    env.write("g.xml", visu(group("10,20,110,70", simple("0,0,200,50"), c.flags)));
    ASSERT_EQ(preparse("g.xml"), 0);
    auto f = frames();
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0]->scaleX, c.scaleX);
    EXPECT_EQ(f[0]->scaleY, c.scaleY);
    EXPECT_EQ(f[0]->x, 11);
    EXPECT_EQ(f[0]->y, 21);
    EXPECT_EQ(f[0]->width, 100);
    EXPECT_EQ(f[0]->height, 50);
    // Depth 0 and no current frame show that each frame opened during the pass was closed again.
    EXPECT_EQ(CDSCONV_parseState().depth, 0);
    EXPECT_EQ(CDSCONV_parseState().current, nullptr);
  }
}

TEST_F(CdsFrames, ScaleEdges) {
  // The group is 100 by 1000. Content one unit wide would need 100 * 1000 / 1 = 100000, which does
  // not fit 16 bits and would wrap to 34464, so it is held at 65535. Where one axis has no extent
  // it borrows the other's scale instead of dividing by zero.
  const struct {
    const char* content;
    uint16_t scaleX, scaleY;
  } cases[] = {
      {"<element type=\"line\">\n<point>0,0</point>\n<point>1,1</point>\n</element>\n", 65535, 65535},  // would wrap
      {"<element type=\"line\">\n<point>200,0</point>\n</element>\n", 500, 500},  // one axis gives both
      {"<element type=\"line\">\n<point>0,0</point>\n</element>\n", 1000, 1000},  // no extent: unscaled
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    env.write("g.xml", visu(group("0,0,100,1000", c.content)));
    ASSERT_EQ(preparse("g.xml"), 0);
    ASSERT_EQ(frames().size(), 1u);
    EXPECT_EQ(frames()[0]->scaleX, c.scaleX);
    EXPECT_EQ(frames()[0]->scaleY, c.scaleY);
  }
}

TEST_F(CdsFrames, PointsAndSizesMapThroughAFrame) {
  CdsFrame f{};
  f.x = 11, f.y = 21, f.scaleX = 500, f.scaleY = 1000;
  // The results fit (value * scale + 500) / 1000 plus the frame's origin, with the division
  // cutting towards zero. So 1 gives 1000 / 1000 + 11 = 12, and -100 gives -49500 / 1000 = -49,
  // then -38. The row with 32767 needs a product wider than 16 bits.
  const struct {
    int16_t x, y, mx, my;
  } cases[] = {{100, 40, 61, 61}, {0, 0, 11, 21}, {1, 1, 12, 22}, {-100, -40, -38, -18}, {32767, 0, 16395, 21}};
  for (const auto& c : cases) {
    int16_t x = c.x, y = c.y;
    CDSCONV_mapPoint(&x, &y, &f);
    EXPECT_EQ(x, c.mx) << c.x;
    EXPECT_EQ(y, c.my) << c.y;
  }
  int16_t x = 7;
  // Either coordinate may be left out: 7 gives (3500 + 500) / 1000 = 4, and 4 + 11 = 15. Without a
  // frame the value stays as it is.
  CDSCONV_mapPoint(&x, nullptr, &f);
  EXPECT_EQ(x, 15);
  CDSCONV_mapPoint(&x, nullptr, nullptr);
  EXPECT_EQ(x, 15);
  int16_t w = 101, h = 101;
  CDSCONV_scaleX(&w, &f);
  CDSCONV_scaleY(&h, &f);
  // Sizes are scaled with the same rounding but without the origin: 101 gives (50500 + 500) / 1000
  // = 51.
  EXPECT_EQ(w, 51);
  EXPECT_EQ(h, 101);
}

TEST_F(CdsFrames, NestedGroupsMultiplyAndMapThroughTheirParent) {
  // The outer group measures its direct content: the 200 wide element decides, giving 500. The 400
  // wide one belongs to the inner group and gives that one 250; had it counted outside as well,
  // the outer scale would be 250. The last element stands in no group and makes no frame.
  env.write("n.xml", visu(group("0,0,100,100", group("20,20,120,120", simple("0,0,400,400")) + simple("0,0,200,200")) +
                          simple("0,0,10,10")));
  ASSERT_EQ(preparse("n.xml"), 0);
  auto f = frames();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1]->parent, f[0]);
  EXPECT_EQ(f[0]->index, 0);
  EXPECT_EQ(f[1]->index, 1);
  EXPECT_EQ(f[0]->scaleX, 500);
  EXPECT_EQ(f[1]->scaleX, 125);  // 500 ‰ of 250 ‰
  EXPECT_EQ(f[1]->scaleY, 125);
  EXPECT_EQ(f[1]->x, 11);  // 21 through the outer frame
  EXPECT_EQ(f[1]->y, 11);
  EXPECT_EQ(f[1]->width, 50);
  EXPECT_EQ(CDSCONV_parseState().depth, 0);

  // The conversion pass meets the same frames in the same order.
  EXPECT_EQ(CDSCONV_nextFrame(), f[0]);
  EXPECT_EQ(CDSCONV_parseState().current, f[0]);
  EXPECT_EQ(CDSCONV_nextFrame(), f[1]);
  EXPECT_EQ(CDSCONV_nextFrame(), nullptr);
  EXPECT_EQ(CDSCONV_nextFrame(), nullptr);
}

TEST_F(CdsFrames, CenterBecomesRelativeToTheFrameMiddle) {
  env.write("c.xml", visu(group("10,20,110,70", simple("0,0,100,50"), "<center>70,50</center>\n<clip-frame>true</clip-frame>\n")));
  ASSERT_EQ(preparse("c.xml"), 0);
  auto f = frames();
  ASSERT_EQ(f.size(), 1u);
  // The middle of the frame is its origin plus half its size, 11 + 50 = 61 and 21 + 25 = 46, so
  // the centre 70,50 is stored as 9,4.
  EXPECT_EQ(f[0]->centerX, 70 - (11 + 50));
  EXPECT_EQ(f[0]->centerY, 50 - (21 + 25));
  EXPECT_EQ(f[0]->clip, 1);
}

TEST_F(CdsFrames, ReferencesAreReadRecursivelyToTheEndOfTheChain) {
  // References say V1 while the files are called v1.xml, so the lookup must not depend on the case
  // of the name.
  for (int i = 0; i < 5; ++i)
    env.write(("v" + std::to_string(i) + ".xml").c_str(), visu(reference(("V" + std::to_string(i + 1)).c_str())));
  env.write("v5.xml", visu(simple("0,0,400,200")));
  ASSERT_EQ(preparse("v0.xml"), 0);
  auto f = frames();
  ASSERT_EQ(f.size(), 5u);
  for (size_t i = 1; i < f.size(); ++i) EXPECT_EQ(f[i]->parent, f[i - 1]);
  // The last frame fits 400 by 200 into 100 by 100. The frames above it hold a reference of their
  // own size and so stay at 1000, which leaves the product at 250 and 500.
  EXPECT_EQ(f[4]->scaleX, 250);
  EXPECT_EQ(f[4]->scaleY, 500);
  EXPECT_EQ(CDSCONV_parseState().depth, 0);
  EXPECT_EQ(CDSCONV_parseState().current, nullptr);
  EXPECT_EQ(env.log().find("not read"), std::string::npos);
}

// Each row's page has its own name: a line repeated from the same place is counted, not written.
TEST_F(CdsFrames, CyclicReferencesAreRefusedAndTheRestOfThePageStays) {
  const struct {
    const char* name;
    std::vector<std::pair<const char*, std::string>> files;  // the first is the page read
    // A refused reference still has its own frame. For a-b-a that makes three: the reference to b,
    // the refused reference back to a, and the group that follows in the first page.
    size_t frames;
  } cases[] = {
      {"self", {{"s.xml", visu(reference("S") + group("0,0,10,10", simple("0,0,20,20")))}}, 2},
      {"a-b-a",
       {{"a.xml", visu(reference("b") + group("0,0,10,10", simple("0,0,20,20")))},
        {"b.xml", visu(reference("a") + simple("0,0,50,50"))}},
       3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [name, text] : c.files) env.write(name, text);
    // The log keeps growing over the rows, so the line count below looks just at what this row
    // added.
    const size_t before = env.log().size();
    ASSERT_EQ(preparse(c.files[0].first), 0);
    auto f = frames();
    ASSERT_EQ(f.size(), c.frames);
    EXPECT_EQ(f.back()->parent, nullptr) << "the group after the cycle stands at top level";
    EXPECT_EQ(f.back()->scaleX, 500);
    EXPECT_EQ(CDSCONV_parseState().depth, 0);
    const std::string log = env.log().substr(before);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find(std::string("'") + c.files[0].first + "' is already being read"), std::string::npos) << log;
  }
}

TEST_F(CdsFrames, AChainBeyondTheDepthLimitStops) {
  // The chain is longer than the limit, so it is the depth that stops the reading and not the file
  // missing at its end.
  const int n = CDS_MAX_REFERENCE_DEPTH + 3;
  for (int i = 0; i < n; ++i)
    env.write(("d" + std::to_string(i) + ".xml").c_str(), visu(reference(("d" + std::to_string(i + 1)).c_str())));
  ASSERT_EQ(preparse("d0.xml"), 0);
  // One frame for each reference that was followed, plus one for the reference that was refused:
  // its frame opens and closes, but its file isn't read.
  EXPECT_EQ(frames().size(), static_cast<size_t>(CDS_MAX_REFERENCE_DEPTH + 1));
  EXPECT_EQ(CDSCONV_parseState().depth, 0);
  EXPECT_NE(env.log().find("nested too deep"), std::string::npos);
}

// An unreadable file does not fail the page. The reference's frame must still be closed, or the
// following group would become its child and be scaled through it.
TEST_F(CdsFrames, AMissingReferenceStillClosesItsFrame) {
  env.write("m.xml", visu(reference("absent") + group("0,0,10,10", simple("0,0,20,20"))));
  ASSERT_EQ(preparse("m.xml"), 0);
  auto f = frames();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1]->parent, nullptr);
  EXPECT_EQ(CDSCONV_parseState().depth, 0);
}

// Names past their buffers are not read as their cut, which names another file: a
// reference past 244 characters (".xml" is appended) and a dynamic text file past 259.
TEST_F(CdsFrames, NamesTooLongAreNotReadAsTheirCut) {
  CDSCONV_createSession();
  // This is the longest name that fits, and the page refers to it with one more character. If the
  // long name were cut, this file would open and its group would show up as a second frame.
  const std::string referenced(CDS_REFERENCE_NAME_MAX, 'r');
  // In the RAM disk: with the folder before it, the name would not open from disk.
  const std::string inner = visu(group("0,0,10,10", simple("0,0,20,20")));
  const int32_t h = RD_open((referenced + ".xml").c_str(), "w", 1);
  // RD_open returns a handle offset by the base, while RD_write and RD_closeHandle take the number
  // without it, hence the subtraction.
  ASSERT_GE(h, RD_FILE_HANDLE_BASE);
  RD_write(h - RD_FILE_HANDLE_BASE, inner.data(), static_cast<int32_t>(inner.size()));
  RD_closeHandle(h - RD_FILE_HANDLE_BASE);
  // Together with ".xml" this is RD_NAME_SIZE - 1 characters, which leaves room for the
  // terminator; the x appended in the page makes it one too long.
  const std::string language = std::string(RD_NAME_SIZE - 5, 'l') + ".xml";
  env.write("long.xml", visu(reference((referenced + "x").c_str()) + "<dynamic-text-file>" + language +
                             "x</dynamic-text-file>\n"));
  ASSERT_EQ(preparse("long.xml"), 0);
  EXPECT_EQ(frames().size(), 1u) << "the reference's own frame, nothing read into it";
  // The result 1 stands for a newly added name. Had the page's name been cut and stored, this same
  // name would already be in the list.
  EXPECT_EQ(CDSCONV_addLanguageFile(language.c_str()), 1) << "not taken before";
  EXPECT_NE(env.log().find("CoDeSys: reference name too long, not read"), std::string::npos) << env.log();
  EXPECT_NE(env.log().find("CoDeSys: dynamic text file name too long, not read"), std::string::npos);
  RD_deleteFile((referenced + ".xml").c_str());
  CDSCONV_dropSession();
}

TEST_F(CdsFrames, AGroupWithNoElementsStillClosesAtItsEnd) {
  // With no elements inside, the group's end tag is what has to close the frame. If it did not,
  // the second group would get the first as its parent.
  env.write("e.xml", visu(group("0,0,10,10", "") + group("0,0,100,100", simple("0,0,200,200"))));
  ASSERT_EQ(preparse("e.xml"), 0);
  auto f = frames();
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[1]->parent, nullptr) << "the second group is not nested in the empty one";
  EXPECT_EQ(f[1]->scaleX, 500);
  EXPECT_EQ(CDSCONV_parseState().depth, 0);
}

TEST_F(CdsFrames, VariablesAreRegisteredWithTheirRange) {
  CDSCONV_createSession();
  // The names carry a leading dot in places and mixed case, yet are found below in lower case
  // without the dot. A complex variable is stored with "complex," in front of its address, which
  // marks it off from a plain one.
  env.write("v.xml",
            visu("<element type=\"simple\">\n<rect>0,0,10,10</rect>\n"
                 "<variable name=\".PLC_PRG.Counter\">4,0,2,2</variable>\n"
                 "<variable name=\"PLC_PRG.Mode\">4,10,2,2,0:Off,1:On</variable>\n"
                 "<complexvariable name=\".PLC_PRG.Pump\">20,12,3</complexvariable>\n"
                 "<use-language-file>true</use-language-file>\n<use-dynamic-text>true</use-dynamic-text>\n"
                 "<dynamic-text-file>Texts.XML</dynamic-text-file>\n</element>\n"));
  ASSERT_EQ(preparse("v.xml"), 0);
  const TcrEntry* counter = TCR_findByName("plc_prg.counter");
  ASSERT_NE(counter, nullptr);
  EXPECT_STREQ(counter->address, "4,0,2,2");
  const TcrEntry* mode = TCR_findByName("plc_prg.mode");
  ASSERT_NE(mode, nullptr);
  EXPECT_STREQ(mode->address, "4,10,2,2") << "the enumeration texts are cut off";
  EXPECT_EQ(CDSCONV_enumCount(), 1);
  EXPECT_EQ(CDSCONV_findEnumValue("On"), 1);
  const TcrEntry* pump = TCR_findByName("plc_prg.pump");
  ASSERT_NE(pump, nullptr);
  EXPECT_STREQ(pump->address, "complex,20,12,3");
  CdsSession* s = CDSCONV_session();
  EXPECT_EQ(s->flags & (CDS_FLAG_LANGUAGE_FILE | CDS_FLAG_DYNAMIC_TEXT), CDS_FLAG_LANGUAGE_FILE | CDS_FLAG_DYNAMIC_TEXT);
  ASSERT_EQ(s->languageFiles.count, 1);
  EXPECT_STREQ(s->languageFiles.head->data, "texts.xml");

  // A Beckhoff server registers nothing.
  TCR_reset();
  // The table was emptied first, because entries left from the earlier pass would be found no
  // matter what this one does.
  PPO_link().serverLetter = 'g';
  ASSERT_EQ(preparse("v.xml"), 0);
  EXPECT_EQ(TCR_findByName("plc_prg.counter"), nullptr);
}

// Stands outside the test because the hook lambdas capture nothing and so could not reach a local
// vector.
std::vector<std::string> hookCalls;

TEST_F(CdsFrames, TableElementsInstallTheirHooksUntilTheirEnd) {
  hookCalls.clear();
  // The hook table outlives this test, so the previous entry is kept and put back after the
  // preparse.
  const auto kept = CDSCONV_frameHooks().installTableHooks;
  CDSCONV_frameHooks().installTableHooks = [](const char* kind) {
    hookCalls.push_back(std::string("install ") + kind);
    CdsParseState& s = CDSCONV_parseState();
    s.startHook = [](const char* tag) {
      hookCalls.push_back(std::string("<") + tag);
      return 0;
    };
    s.textHook = [](const char* element, const char* text) {
      hookCalls.push_back(std::string(element) + "=" + text);
      // Returning 0 keeps the text from the usual handling. The table is 400 wide: were it
      // counted, the group's scale would be 250 and not 500.
      return 0;  // the table's rectangle is its own
    };
    s.endHook = [](const char* tag) {
      hookCalls.push_back(std::string("/") + tag);
      // The end hook gets the bare tag name, so a plain comparison works. Its 2 at the end of the
      // element goes with the hooks being taken off; the inner end tags answer 0.
      return std::strcmp(tag, "element") == 0 ? 2 : 0;
    };
  };
  env.write("t.xml", visu(group("0,0,100,100", "<element type=\"alarm-table\">\n<rect>0,0,400,400</rect>\n</element>\n" +
                                                    simple("0,0,200,200"))));
  ASSERT_EQ(preparse("t.xml"), 0);
  CDSCONV_frameHooks().installTableHooks = kept;
  // The hooks are installed before the table's own start tag is passed on, and that tag arrives
  // with its attributes. Nothing after "/element" is recorded, although another element follows in
  // the group.
  EXPECT_EQ(hookCalls, (std::vector<std::string>{"install alarm-table", "<element type=\"alarm-table\"", "<rect",
                                                 "rect=0,0,400,400", "/rect", "/element"}));
  ASSERT_EQ(frames().size(), 1u);
  EXPECT_EQ(frames()[0]->scaleX, 500) << "the hooks are gone after the table: the next element counts";
  EXPECT_EQ(CDSCONV_parseState().startHook, nullptr);
}

}  // namespace
