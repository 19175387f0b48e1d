// The page-file reader: versions, elements, attributes, value sources, scaling,
// dialogs and layer references.
#include "page/teq_reader.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/trace.h"
#include "page_test_support.h"

namespace {

using pagetest::Bytes;
using pagetest::operator+;
using pagetest::readPage;
using pagetest::text;

// PageEnv is built before each test body. The tests that go through tables of files, line widths
// or scales build a further one per case, so that a case does not depend on the one before it.
class TeqReaderTest : public ::testing::Test {
 protected:
  pagetest::PageEnv env;
};

// The point of version 104: x in bits 11-21, y in bits 0-10 of three bytes.
Bytes p3(int x, int y) {
  // Nothing is masked, so y must stay at or below 2047: a larger one would be ORed into x. p3(400,
  // 300) is 400 << 11 | 300 = 819500 = 0x0C812C and gives the bytes 0C 81 2C.
  uint32_t v = static_cast<uint32_t>(x) << 11 | static_cast<uint32_t>(y);
  return Bytes{static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// A test painter record of version 104: box (1,1)-(2,2), class 1, no header
// value, type 0, a common part with nothing in it.
Bytes painter104() {
  Bytes mp{0x08, 0, 0, 0, 0, 0, 0, 0};  // flags 8, u32 0, three empty counts
  // The second point holds width and height, not the opposite corner: 00 10 02 is p3(2, 2), and
  // the scaling test expects a height of 2 times the y factor.
  return Bytes{23, 0x00, 0x08, 0x01, 0x00, 0x10, 0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x08} + mp;
}

// result is what readPage returns and error the teq_errno it leaves; a refused version gives -1
// with an error of 0. An empty logged list checks nothing, so such a case may still have logged
// something.
struct FileCase {
  const char* name;
  Bytes bytes;
  int result;
  int32_t error;
  std::vector<std::string> logged;  // fragments of the log, in order
  int objects;
};

TEST_F(TeqReaderTest, FileEdgeCases) {
  // Each element has its full length and painter104() follows the chain. One byte too many or too
  // few taken for an element would put the rest out of step, and the one expected object would not
  // appear.
  const Bytes discarded104 = Bytes{7, 0, 0, 1, 0, 0, 2} + Bytes{8, 0, 0, 1, 0, 0, 2} + Bytes{10, 0, 0, 1, 0, 0, 2} +
                             Bytes{9, 0x00, 0x01, 0x00, 0x02, 0, 0, 1, 0, 0, 2} + Bytes{12, 0, 0, 1, 2, 'a', 'b'} +
                             Bytes{13, 0, 0, 1, 0} + Bytes{14, 0, 0, 1, 0, 0, 2, 1, 'x'} +
                             Bytes{15, 0, 0, 1, 0, 0, 2, 0} + Bytes{17, 0, 0, 1, 0, 0, 2, 0} +
                             Bytes{19, 0, 0, 1, 0, 0, 2, 0} + Bytes{24, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0} +
                             Bytes{25, 0, 0, 1, 0, 0, 2, 9, 9, 0} + Bytes{33, 1, 2} + Bytes{34, 0, 0, 1, 0, 1, 'u'};
  const Bytes discarded105 = Bytes{7, 0x80, 0, 0, 0x81, 0x00, 0x40, 0, 0, 1} + Bytes{34, 0xC0, 0, 0, 1, 9, 9, 0, 0};
  // Element 35 ends a 105 file and needs 0xFF behind it, while 103 ends with its last byte and
  // fails with 255 on the same pair. A version with the top bit set takes two bytes: 0x81 0x00 is
  // (0x81 & 0x7F) << 8 | 0x00 = 256. A lone 0xFF counts as an empty file but leaves teq_errno at
  // 0, where a file of no bytes leaves 2.
  const FileCase cases[] = {
      {"105 ends at the end marker", Bytes{105, 1, 35, 0xFF}, 0, 0, {}, 0},
      {"105 without end marker", Bytes{105, 1, 2}, -1, -1, {"Error -1: Failed to load TEQ file:\n test.teq\n"}, 0},
      {"103 ends at the end of the file", Bytes{103, 1, 2}, 0, 0, {}, 0},
      {"103 with an end marker", Bytes{103, 1, 35, 0xFF}, -1, 255, {"Error 255: Failed to load TEQ file:"}, 0},
      {"end marker without 0xFF", Bytes{105, 35, 0xFE}, -1, -35, {"Error -35: Failed to load TEQ file:"}, 0},
      {"empty file", Bytes{}, -1, 2, {"TEQ file is empty, \"test.teq\"\n"}, 0},
      {"version byte 0xFF", Bytes{0xFF, 35, 0xFF}, -1, 0, {"TEQ file is empty, \"test.teq\"\n"}, 0},
      {"version 98", Bytes{98, 35, 0xFF}, -1, 0, {"Parsing TEQ file failed,\n invalid editor version: 98\n"}, 0},
      {"version 256", Bytes{0x81, 0x00, 35, 0xFF}, -1, 0, {"invalid editor version: 256\n"}, 0},
      {"version cut", Bytes{0x81}, -1, 2, {"invalid editor version: 0\n teq_errno: 2\n"}, 0},
      {"discarded elements, 104", Bytes{104} + discarded104 + painter104(), 0, 0, {}, 1},
      {"discarded elements, 105", Bytes{105} + discarded105 + Bytes{35, 0xFF}, 0, 0, {}, 0},
      {"element 26", Bytes{104, 1, 26, 2}, -1, 1, {"Parsing TEQ file failed,\n unknown element: H'1A\n", "Error 1:"}, 0},
      {"element 0", Bytes{104, 0}, -1, 1, {"unknown element: H'00\n"}, 0},
      {"manufacturer check", Bytes{105, 37, 35, 0xFF},
       -1, -3, {"Failed to parse TEQ file,\n due to unknown Manufacturer ID\n", "Error -3:"}, 0},
      {"extension element", Bytes{105, 36, 0x01, 0x05, 0x02, 1, 2, 35, 0xFF}, 0, 0, {}, 0},
      {"failing extension element", Bytes{105, 36, 0x01, 0xFF, 35, 0xFF}, -1, 1, {"Error 1:"}, 0},
      {"colour cut by the end", Bytes{103, 3, 1, 2}, -1, 2, {"Error 2: Failed to load TEQ file:"}, 0},
      {"point list cut by the end", Bytes{103, 9, 0, 0, 0, 5, 0, 0, 1}, -1, 2, {"Error 2:"}, 0},
      {"string cut by the end", Bytes{103, 12, 0, 0, 1, 9, 'a'}, -1, 2, {"EOF in TeqIF.readString()"}, 0},
      {"reading stops at the first error", Bytes{104, 26} + painter104(), -1, 1, {}, 0},
  };
  for (const FileCase& c : cases) {
    SCOPED_TRACE(c.name);
    pagetest::PageEnv fresh;
    EXPECT_EQ(readPage(c.bytes), c.result);
    EXPECT_EQ(teq_errno, c.error);
    EXPECT_EQ(OB_table().count, c.objects);
    // Must be 0 after failed reads as well, so an early return may not leave the critical state
    // entered.
    EXPECT_EQ(OB_IsCritical(), 0);
    std::string log = fresh.log();
    size_t at = 0;
    for (const std::string& fragment : c.logged) {
      // Searching from behind the previous match checks the order too. After a miss the position
      // stays, so one missing fragment does not hide the later ones.
      size_t found = log.find(fragment, at);
      EXPECT_NE(found, std::string::npos) << "missing: " << fragment << "\nin:\n" << log;
      if (found != std::string::npos) at = found + fragment.size();
    }
  }
}

// Attributes last until they are changed: the first object takes the colours, line and font set
// before it, then 2 and 5 switch outline and interior on again for the second. Colour bytes 10 20
// 30 become 0x302010, the first byte lowest.
TEST_F(TeqReaderTest, AttributeElementsReachTheNextObject) {
  TEQ_hooks().getFont = [](const char* name, int style, int size) -> FontEntry* {
    static FontEntry entry;
    entry.size = static_cast<int16_t>(size);
    entry.style = static_cast<int16_t>(style);
    std::snprintf(entry.name, sizeof entry.name, "%s", name);
    return &entry;
  };
  // Version 105 points below 2048 take the same three bytes as the old form.
  Bytes bytes = Bytes{105, 1, 3, 0x10, 0x20, 0x30, 4, 6, 0xA0, 0xB0, 0xC0, 30, 3, 31, 4} +
                Bytes{32, 0x11, 20, 0x00, 0x04} + text("Sans") +
                Bytes{23, 0x05} + p3(10, 20) + p3(32, 16) + Bytes{0x01, 0x09} + Bytes{8, 0, 0, 0, 0} +
                Bytes{2, 5, 23, 0x00, 0x01} + Bytes{8, 0, 0, 0, 0} + Bytes{35, 0xFF};
  ASSERT_EQ(readPage(bytes), 0);
  ASSERT_EQ(OB_table().count, 2);
  const TeqObject& a = OB_get(0)[0];
  EXPECT_EQ(a.x, 10);
  EXPECT_EQ(a.y, 20);
  EXPECT_EQ(a.w, 32);
  EXPECT_EQ(a.h, 16);
  EXPECT_EQ(a.lineColor, 0x302010u);
  EXPECT_EQ(a.fillColor, 0xC0B0A0u);
  EXPECT_EQ(a.flags & 7, 4);  // outline and interior off, bit 2 from the defaults
  EXPECT_EQ(a.lineStyle, 3);
  EXPECT_EQ(a.lineWidth, 4);
  EXPECT_EQ(a.painterType, 9);
  ASSERT_NE(a.font, nullptr);
  EXPECT_STREQ(a.font->name, "Sans");
  EXPECT_EQ(a.font->style, 1);
  EXPECT_EQ(a.font->size, 20);
  const TeqObject& b = OB_get(1)[0];
  EXPECT_EQ(b.flags & 7, 7);
  EXPECT_EQ(b.x, 0);
  EXPECT_EQ(b.w, 10);  // no box: 10 by 10
  EXPECT_EQ(b.h, 10);
}

// The smaller factor applies and the result must fit one byte: 4 with 0.5 and 2.0 gives 2, and 100
// with 9.0 would be 900 but gives 255. A width of 1 at 0.5 stays 1, yet a width of 0 stays 0.
TEST_F(TeqReaderTest, LineWidthFollowsTheSmallerFactorAndStaysAtLeastOne) {
  const std::tuple<float, float, int, int> cases[] = {
      {1.0f, 1.0f, 0, 0}, {0.5f, 0.5f, 1, 1}, {0.5f, 2.0f, 4, 2}, {3.0f, 2.0f, 3, 6}, {9.0f, 9.0f, 100, 255},
  };
  for (const auto& [fx, fy, width, expected] : cases) {
    SCOPED_TRACE(width);
    pagetest::PageEnv fresh;
    TEQ_pageScale().xFactor = fx;
    TEQ_pageScale().yFactor = fy;
    // The layer-page mode keeps the factors through element 16.
    TEQ_reader().loadMode = 1;
    ASSERT_EQ(readPage(Bytes{104, 31, static_cast<uint8_t>(width)} + painter104()), 0);
    EXPECT_EQ(OB_get(0)->lineWidth, expected);
  }
}

// The layout depends on the version and, for undefined values, on the painter type, so a case
// gives both. result is 1 on success and 0 on failure; the other expectations are compared for
// successes alone.
struct ValueCase {
  const char* name;
  int version;
  uint8_t painterType;
  Bytes bytes;
  int result;
  uint8_t kind;
  std::string text;
  ColorRef color;
};

TEST_F(TeqReaderTest, ValueSourcesInEveryVersion) {
  // Version 99 puts the kind behind the text, the later cases in front. A kind byte with 0x80 set
  // has a number after the text, four bytes in 104 and a varint in 105; the bit is not part of the
  // kind, so 0x85 reads as VK_CO. Bit 0x40 of the flags (0x45 against 0x05) announces an
  // extension, which comes before the kind.
  const ValueCase cases[] = {
      {"99: flags, text, kind", 99, 0, Bytes{0x05, 0x00, 0x03, 'a', 'b', 'c', 0x01}, 1, VK_PPO, "abc", 0},
      {"100: undefined of type 0 has no text", 100, 0, Bytes{0x05, 0x00}, 1, VK_UNDEFINED, "", 0},
      {"100: undefined of type 3 has a text", 100, 3, Bytes{0x05, 0x00, 0x00, 0x01, 'u'}, 1, VK_UNDEFINED, "u", 0},
      {"101: string", 101, 0, Bytes{0x05, 0x03, 0x00, 0x02, 'h', 'i'}, 1, VK_STRING, "hi", 0},
      {"104: trailing u32", 104, 0, Bytes{0x05, 0x85, 0x00, 0x01, 'c', 1, 2, 3, 4}, 1, VK_CO, "c", 0},
      {"105: trailing varint", 105, 0, Bytes{0x05, 0x85, 0x00, 0x01, 'c', 0x80, 0x01}, 1, VK_CO, "c", 0},
      {"105: colour", 105, 0, Bytes{0x05, 0x0B, 0x01, 0x02, 0x03}, 1, VK_COLOR, "", 0x030201},
      {"105: extension", 105, 0, Bytes{0x45, 0x01, 0x01, 0x01, 0xAA, 0x06, 0x00, 0x01, '3'}, 1, VK_TEQINDEX, "3", 0},
      {"kind missing", 105, 0, Bytes{0x05}, 0, 0, "", 0},
      {"colour cut", 105, 0, Bytes{0x05, 0x0B, 0x01}, 0, VK_COLOR, "", 0},
      {"extension fails", 105, 0, Bytes{0x45, 0x01, 0xFF}, 0, 0, "", 0},
      {"text cut", 105, 0, Bytes{0x05, 0x03, 0x00, 0x05, 'a'}, 0, VK_STRING, "", 0},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.name);
    teq_errno = 0;
    TEQ_reader().version = c.version;
    TEQ_reader().painterType = c.painterType;
    // The extra byte proves that a value takes exactly its own bytes, since the next getc() must
    // return it. Failing cases meet it as data: the cut colour then has 01 42, still one byte
    // short of three.
    Bytes withNext = c.bytes + Bytes{0x42};
    TeqMemorySource s(withNext);
    ValueSource v{};
    ASSERT_EQ(TEQ_readValueSource(s, &v), c.result);
    if (c.result != 1) continue;
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.flags, c.bytes[0]);
    if (c.kind == VK_COLOR) {
      EXPECT_EQ(v.value.color, c.color);
    } else if (!c.text.empty()) {
      EXPECT_STREQ(v.value.text, c.text.c_str());
    }
    EXPECT_EQ(s.getc(), 0x42);
  }
}

// Version 104 stores name length, name, style and size. Version 105 stores the style in the low
// four bits of a byte (0x11 gives 1), then the size, a two-byte name length and the name.
TEST_F(TeqReaderTest, FontValuesFollowTheVersion) {
  for (int version : {104, 105}) {
    TEQ_reader().version = version;
    Bytes bytes = version == 104 ? Bytes{0x05, 0x0C, 1, 'A', 1, 10} : Bytes{0x05, 0x0C, 0x11, 10, 0x00, 0x01, 'A'};
    TeqMemorySource s(bytes);
    ValueSource v{};
    ASSERT_EQ(TEQ_readValueSource(s, &v), 1);
    ASSERT_NE(v.value.font, nullptr);
    EXPECT_STREQ(v.value.font->name, "A");
    EXPECT_EQ(v.value.font->style, 1);
    EXPECT_EQ(v.value.font->size, 10);
  }
}

// The hooks below have no captures, so they append to this list. It outlives the test, which
// therefore clears it first.
std::vector<std::string> registered;

// For VK_PPO a first argument of 0 gives a substitute flag of 1, and 1 gives 0. For VK_PWPPO the
// flag follows targetIsOwnController, so the same call is made before and after that hook is
// replaced.
TEST_F(TeqReaderTest, ValueVariablesAreRegisteredByKind) {
  registered.clear();
  TEQ_hooks().registerPageName = [](char* name, size_t, int substitute) {
    registered.push_back(std::string("page:") + name + ":" + std::to_string(substitute));
  };
  // This scan reports at most one match per prefix and passes a length of 3 whatever the text
  // holds. The expected name:tan from @PPO_tank@ shows that the length counts, not the terminator.
  TEQ_hooks().forEachEmbeddedRef = [](const char* text, const char* prefix, void (*callback)(const char*, int)) {
    registered.push_back(std::string("scan:") + prefix);
    if (const char* at = std::strstr(text, prefix)) callback(at + std::strlen(prefix), 3);
  };
  TEQ_hooks().registerName = [](const char* name) { registered.push_back(std::string("name:") + name); };
  // Each text in a buffer of its own, as the page reader hands them over.
  std::vector<std::string> texts;
  // Growing the vector would move the strings and invalidate the pointers already handed out.
  // Eight texts are added, so 16 places are enough.
  texts.reserve(16);
  auto text = [&texts](const char* t) { return texts.emplace_back(t).data(); };
  TEQ_registerValuePpos(0, VK_PPO, text("motor"));
  TEQ_registerValuePpos(1, VK_PPO, text("pump"));
  TEQ_registerValuePpos(1, VK_PWPPO, text("secret"));
  TEQ_hooks().targetIsOwnController = [] { return true; };
  TEQ_registerValuePpos(1, VK_PWPPO, text("secret"));
  TEQ_registerValuePpos(1, VK_LANG, text("level @PPO_tank@ m"));
  TEQ_registerValuePpos(0, VK_LANG, text("level @PPO_tank@ m"));
  TEQ_registerValuePpos(1, VK_FILE, text("plain.png"));
  TEQ_registerValuePpos(1, VK_CO, text("@PPO_x@"));
  // A language text is scanned for four prefixes in this order. They appear once although VK_LANG
  // is passed twice, with 1 and with 0, and neither plain.png nor the VK_CO text adds an entry.
  const std::vector<std::string> expected = {
      "page:motor:1", "page:pump:0",   "page:secret:0", "page:secret:1",     "scan:#PPO_",
      "scan:#PPOFF_", "scan:@PPO_",    "name:tan",      "scan:@PPOFF_",
  };
  EXPECT_EQ(registered, expected);
}

struct ScaleCase {
  const char* name;
  float mode;
  int viewW, viewH;
  float fx, fy;
  int16_t pageW, pageH;
};

TEST_F(TeqReaderTest, DimensionSetsFactorsByScaleMode) {
  // The page is 400 x 300, so the axes allow 800 / 400 = 2 and 900 / 300 = 3. Mode 0 takes the
  // smaller for both and gives 800 x 600, -1 keeps both, and a positive mode is itself the factor:
  // 1.5 gives 600 x 450.
  const ScaleCase cases[] = {
      {"fit keeping proportions", 0.0f, 800, 900, 2.0f, 2.0f, 800, 600},
      {"fit each axis", -1.0f, 800, 900, 2.0f, 3.0f, 800, 900},
      {"natural size", 1.0f, 800, 900, 1.0f, 1.0f, 400, 300},
      {"fixed factor", 1.5f, 800, 900, 1.5f, 1.5f, 600, 450},
  };
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(c.name);
    pagetest::PageEnv fresh;
    cfg.scaleMode = c.mode;
    // Static because the hook has no captures, and assigned in a separate statement because an
    // initializer would run in the first round only.
    static int viewW, viewH;
    viewW = c.viewW, viewH = c.viewH;
    TEQ_hooks().screenSize = [](int* w, int* h) { *w = viewW, *h = viewH; };
    TEQ_pageScale().xFactor = 7.0f;  // replaced at element 16
    ASSERT_EQ(readPage((Bytes{104, 16} + p3(400, 300)) + painter104()), 0);  // 400 x 300
    EXPECT_FLOAT_EQ(TEQ_pageScale().xFactor, c.fx);
    EXPECT_FLOAT_EQ(TEQ_pageScale().yFactor, c.fy);
    EXPECT_EQ(TEQ_pageScale().pageWidth, 400);
    EXPECT_EQ(TEQ_pageScale().pageHeight, 300);
    EXPECT_EQ(TEQ_hooks().pageWidth(), c.pageW);
    EXPECT_EQ(TEQ_hooks().pageHeight(), c.pageH);
    // Objects read after element 16 are scaled: box (1,1)-(2,2).
    EXPECT_EQ(OB_get(0)->x, static_cast<int16_t>(std::round(c.fx)));
    EXPECT_EQ(OB_get(0)->h, static_cast<int16_t>(std::round(2 * c.fy)));
  }
}

// The client area is the view at first: 200 / 400 = 0.5. Once isFullScreen returns true, the
// client size is passed over and 1024 x 768 is expected.
TEST_F(TeqReaderTest, FittingSwitchesKioskSixToFiveAndUsesTheClientSize) {
  cfg.scaleMode = 0.0f;
  cfg.kiosk = 6;
  TEQ_hooks().clientSize = [](int* w, int* h) {
    *w = 200, *h = 150;
    return true;
  };
  EXPECT_EQ(TEQ_viewWidth(), 200);
  ASSERT_EQ(readPage((Bytes{104, 16} + p3(400, 300))), 0);
  EXPECT_FLOAT_EQ(TEQ_pageScale().xFactor, 0.5f);
  EXPECT_EQ(cfg.kiosk, 5);
  TEQ_hooks().isFullScreen = [] { return true; };
  EXPECT_EQ(TEQ_viewWidth(), 1024);
  EXPECT_EQ(TEQ_viewHeight(), 768);
}

// Fitting to a size of 0 x 0 has no usable quotient, so the factors must fall back to 1. In the
// second half the factor is 1000, where a coordinate of 33 would already be 33000; results must
// stop at INT16_MAX, 32767, instead of wrapping.
TEST_F(TeqReaderTest, HostileDimensionsKeepFactorsUsable) {
  cfg.scaleMode = 0.0f;
  ASSERT_EQ(readPage(Bytes{104, 16, 0x00, 0x00, 0x00} + painter104()), 0);  // 0 x 0
  EXPECT_FLOAT_EQ(TEQ_pageScale().xFactor, 1.0f);
  EXPECT_FLOAT_EQ(TEQ_pageScale().yFactor, 1.0f);
  // A huge factor still gives coordinates inside int16.
  pagetest::PageEnv fresh;
  cfg.scaleMode = 1000.0f;
  ASSERT_EQ(readPage(Bytes{105, 16, 0x7F, 0xFF, 0xFF, 0xFF, 23, 0x01, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x08, 0x01, 0x01} +
                     Bytes{8, 0, 0, 0, 0, 35, 0xFF}),
            0);
  EXPECT_EQ(TEQ_hooks().pageWidth(), INT16_MAX);
  EXPECT_EQ(OB_get(0)->x, INT16_MAX);
}

class DialogTest : public TeqReaderTest {
 protected:
  // Fits an 800 x 600 page into 1600 x 1200 at factor 2. loadMode becomes 255 after this read, so
  // that the next page, not this one, is taken as a dialog. A failed ASSERT leaves this function
  // but not the calling test.
  void readMainPage() {
    cfg.scaleMode = 0.0f;
    TEQ_hooks().screenSize = [](int* w, int* h) { *w = 1600, *h = 1200; };
    ASSERT_EQ(readPage(Bytes{104, 16} + p3(800, 600)), 0);  // 800 x 600
    ASSERT_FLOAT_EQ(TEQ_pageScale().xFactor, 2.0f);
    ASSERT_EQ(TEQ_hooks().pageWidth(), 1600);
    TEQ_reader().loadMode = 255;
  }
};

// At factor 2 the dialog would be 2000 wide on a page of 1600, so it gets 1600 / 1000 = 1.6: the
// height becomes 160 and the object's x 100 * 1.6 = 160.
TEST_F(DialogTest, LargeDialogIsFittedAndThePageFactorsComeBack) {
  readMainPage();
  float during = 0.0f;
  static float* seen;
  seen = &during;
  // The dialog's factor is gone after the read, so a loader samples it in the middle and then lets
  // testLoader read the record.
  TEQ_setPainterLoader(PL_XRectangleP, [](TeqSource& s, TeqAttrs* attrs, int variant) {
    *seen = TEQ_pageScale().xFactor;
    return pagetest::testLoader(s, attrs, variant);
  });
  // Dialog 1000 x 100 with one object at (100, 10).
  ASSERT_EQ(readPage(Bytes{104, 16} + p3(1000, 100) + Bytes{23} + p3(100, 10) + p3(1, 1) +
                     Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x08, 8, 0, 0, 0, 0, 0, 0, 0}),
            0);
  EXPECT_FLOAT_EQ(during, 1.6f);
  EXPECT_EQ(TEQ_reader().dialogWidth, 1600);
  EXPECT_EQ(TEQ_reader().dialogHeight, 160);
  EXPECT_EQ(OB_get(0)->x, 160);
  EXPECT_FLOAT_EQ(TEQ_pageScale().xFactor, 2.0f);
  EXPECT_FLOAT_EQ(TEQ_pageScale().yFactor, 2.0f);
}

// A fixed factor is not reduced for a wide dialog. 1000 * 2 = 2000 exceeds the page's 1600, so the
// page grows to 2000; 100 * 2 = 200 fits, so the height stays 1200.
TEST_F(DialogTest, PositiveScaleModeEnlargesThePage) {
  readMainPage();
  cfg.scaleMode = 2.0f;
  ASSERT_EQ(readPage(Bytes{104, 16} + p3(1000, 100)), 0);  // scaled by 2
  EXPECT_EQ(TEQ_hooks().pageWidth(), 2000);
  EXPECT_EQ(TEQ_hooks().pageHeight(), 1200);
  EXPECT_FLOAT_EQ(TEQ_pageScale().xFactor, 2.0f);
}

// Load mode 255 draws a rectangle of the scaled dialog size (50 * 2 = 100), 1 does nothing and 0
// sets the page background. background starts at 1, which neither colour produces, so an unwanted
// call would show.
TEST_F(DialogTest, BackgroundColourMakesTheDialogRectangle) {
  readMainPage();
  static std::vector<std::tuple<int, int, int, int, ColorRef>> rectangles;
  rectangles.clear();
  TEQ_hooks().createRectangle = [](int16_t x, int16_t y, int16_t w, int16_t h, ColorRef fill,
                                   ColorRef line) -> TeqObject* {
    EXPECT_EQ(fill, line);
    rectangles.emplace_back(x, y, w, h, fill);
    return nullptr;
  };
  static ColorRef background = 1;
  TEQ_hooks().setBackgroundColor = [](ColorRef c) { background = c; };
  ASSERT_EQ(readPage(Bytes{104, 16} + p3(50, 50) + Bytes{22, 0x10, 0x20, 0x30}), 0);  // scaled by 2
  ASSERT_EQ(rectangles.size(), 1u);
  EXPECT_EQ(rectangles[0], std::make_tuple(0, 0, 100, 100, ColorRef{0x302010}));
  EXPECT_EQ(background, 1u);  // the page background stays
  // Layer pages ignore the element; a page takes it as its background.
  TEQ_reader().loadMode = 1;
  ASSERT_EQ(readPage(Bytes{104, 22, 1, 2, 3}), 0);
  EXPECT_EQ(rectangles.size(), 1u);
  EXPECT_EQ(background, 1u);
  TEQ_reader().loadMode = 0;
  ASSERT_EQ(readPage(Bytes{104, 22, 1, 2, 3}), 0);
  EXPECT_EQ(background, 0x030201u);
}

// The first read has to fail: a length of 4 cuts f.teq to f.te, and the q left over is taken as an
// unknown element. Lengths are one byte in 104 and two in 105. An entry numbered 2 is skipped
// without failing the read.
TEST_F(TeqReaderTest, LayerReferences) {
  ASSERT_EQ(readPage(Bytes{104, 27, 0, 4} + text("f.teq") + Bytes{27, 1, 4} + text("b.teq") + Bytes{27, 2, 1, 'x'}), -1);
  // The string8 length of 4 cut the names: the reader must not run past them.
  pagetest::PageEnv fresh;
  ASSERT_EQ(readPage(Bytes{104, 27, 0, 5} + text("f.teq") + Bytes{27, 1, 5} + text("b.teq") + Bytes{27, 2, 1, 'x'}), 0);
  EXPECT_STREQ(TEQ_reader().pendingForeground, "f.teq");
  EXPECT_STREQ(TEQ_reader().pendingBackground, "b.teq");
  ASSERT_EQ(readPage(Bytes{105, 27, 1, 0, 6} + text("bb.teq") + Bytes{35, 0xFF}), 0);
  EXPECT_STREQ(TEQ_reader().pendingBackground, "bb.teq");

  // A foreground named by a background page is ignored with a warning.
  TEQ_reader().pendingForeground[0] = '\0';
  TEQ_reader().loadMode = 1;
  ASSERT_EQ(readPage(Bytes{104, 27, 0, 5} + text("g.teq"), "back.teq"), 0);
  EXPECT_STREQ(TEQ_reader().pendingForeground, "");
  EXPECT_NE(fresh.log().find("Warning: Ignore Foreground TEQ in Background TEQ (back.teq)\n"), std::string::npos);
}

// Each line is searched from the start of the log, so order is not checked. The font byte 0x12 is
// traced whole and by its low four bits, as #12:2.
TEST_F(TeqReaderTest, PageFileTraceLines) {
  traceFlags = trace::PageFileRead;
  ASSERT_EQ(readPage(Bytes{104, 1, 2, 4, 5, 3, 1, 2, 3, 16} + p3(400, 300) + Bytes{30, 2, 27, 2, 0}), 0);
  ASSERT_EQ(readPage(Bytes{105, 32, 0x12, 9, 0x00, 0x01, 'F', 11, 1, 'G', 1, 8, 35, 0xFF}), 0);
  traceFlags = 0;
  std::string log = env.log();
  for (const char* line : {"\nTEQ === [test.teq] ===\n", "TEQ Outline OFF\n", "TEQ Outline ON\n",
                           "TEQ Interior OFF\n", "TEQ Interior ON\n", "TEQ Outline Color #030201\n",
                           "TEQ Dimension (400, 300)\n", "TEQ Line style: 2\n", "TEQ Invalid layer teq: 2\n",
                           "TEQ Nr. of painters: 0\n", "TEQ End of file, err: 0\n======\n",
                           "TEQ UTF Font (F, #12:2, 9)\n", "TEQ Font (G, 1, 8)\n"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

}  // namespace
