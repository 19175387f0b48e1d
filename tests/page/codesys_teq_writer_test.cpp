// The converter's page writer: exact bytes of its header, attributes, object
// headers and operands, and pages that the reader takes back.
#include "page/codesys_teq_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/ramdisk.h"
#include "page/view_state.h"
#include "page_test_support.h"

namespace {

using pagetest::Bytes;
using pagetest::operator+;

// Points at the sink of the running test's fixture. The writer owns the sink it gets from
// openOutput, so the bytes are kept outside it and can still be read after the page is closed.
TeqVectorSink* captured = nullptr;

// Handed to the writer in place of a file. It holds no bytes of its own, so its lifetime does not
// matter to the test.
class SharedSink final : public TeqSink {
 public:
  void put(uint8_t b) override { captured->put(b); }
};

class CodesysWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    captured = &sink;
    CODESYSTEQWRITER_hooks().openOutput = [](const char*) -> std::unique_ptr<TeqSink> {
      return std::make_unique<SharedSink>();
    };
  }
  // The target kind is shared program state; a test that switched to V2 mode would otherwise
  // change how operands are written in the next one.
  void TearDown() override { VM_state().targetKind = 0; }
  // The colour values differ from each other, so a swapped component shows up in the expected
  // bytes.
  TeqPageHeader header() {
    TeqPageHeader h{};
    h.pageWidth = 640, h.pageHeight = 480;
    h.bgRed = 1, h.bgGreen = 2, h.bgBlue = 3;
    h.fillRed = 4, h.fillGreen = 5, h.fillBlue = 6;
    h.lineRed = 7, h.lineGreen = 8, h.lineBlue = 9;
    std::strcpy(h.fontName, "Arial");
    h.fontStyle = 1, h.fontSize = 12;
    h.outline = 1, h.interior = 0;
    h.lineWidth = 2, h.lineStyle = 3;
    return h;
  }
  // Carries the same colours, line and font as header(). Right after the page header an element
  // therefore has no attribute to write, and each test changes just what it wants to see.
  TeqWriterElement element() {
    TeqWriterElement e{};
    e.x = 10, e.y = 20, e.w = 30, e.h = 40;
    e.style = 0x4;  // interior 0, outline 1
    e.fillRed = 4, e.fillGreen = 5, e.fillBlue = 6;
    e.lineRed = 7, e.lineGreen = 8, e.lineBlue = 9;
    e.lineStyle = 3, e.lineWidth = 2;
    std::strcpy(e.fontName, "Arial");
    e.fontStyle = 1, e.fontSize = 12;
    e.objectKind = 1;
    e.sourceName = "elem";
    return e;
  }
  // Empties the sink as well, so each expectation covers the bytes written since the last call.
  Bytes take() {
    Bytes b = sink.bytes;
    sink.bytes.clear();
    return b;
  }
  pagetest::PageEnv env;
  TeqVectorSink sink;
};

TEST_F(CodesysWriterTest, HeaderAndEndAreWrittenExactly) {
  ASSERT_EQ(CODESYSTEQWRITER_openTeq("page.teq"), 1);
  TeqPageHeader h = header();
  CODESYSTEQWRITER_emitTeqHeader(&h);
  EXPECT_EQ(CODESYSTEQWRITER_closeTeq(), 1);
  // 640 x 480 is a 3-byte point: (640 << 11 | 480) = 0x1401E0.
  const Bytes expected = Bytes{105, 16, 0x14, 0x01, 0xE0, 32, 0x11, 12, 0x00, 0x05} + pagetest::text("Arial") +
                         Bytes{22, 1, 2, 3, 4, 2, 6, 4, 5, 6, 3, 7, 8, 9, 30, 3, 31, 2, 35, 0xFF};
  // After the font record come 22 with the background, 4 for interior off, 2 for outline on, 6
  // with the fill colour, 3 with the line colour, 30 with the line style and 31 with the line
  // width. The pair 35, 0xFF is the end element that closing adds.
  EXPECT_EQ(sink.bytes, expected);

  // An empty page is the end element alone.
  sink.bytes.clear();
  // Opening writes nothing by itself: the version byte 105 comes with the page header, which this
  // page does not have.
  ASSERT_EQ(CODESYSTEQWRITER_openTeq("empty.teq"), 1);
  CODESYSTEQWRITER_closeTeq();
  EXPECT_EQ(sink.bytes, (Bytes{35, 0xFF}));
  // Without an open page nothing is written.
  CODESYSTEQWRITER_writeVarint(5);
  EXPECT_EQ(sink.bytes.size(), 2u);
}

// The writer remembers the attributes it wrote last, beginning with those of the page header, and
// compares each element with them. A reader applies them in the same running way, so a change that
// was left out would give the following objects the old look.
TEST_F(CodesysWriterTest, AttributesAreWrittenOnlyWhenTheyChange) {
  CODESYSTEQWRITER_openTeq("p.teq");
  TeqPageHeader h = header();
  CODESYSTEQWRITER_emitTeqHeader(&h);
  take();
  TeqWriterElement e = element();
  CODESYSTEQWRITER_writeAttributes(&e);
  EXPECT_TRUE(take().empty());

  e.style = 0x1 | 0x0;  // interior on, outline off
  e.fillRed = 100;
  e.lineWidth = 5;
  e.hasText = 1;
  e.fontSize = 14;
  // One changed component rewrites the whole colour, here 6, 100, 5, 6. The records come in a
  // fixed order, font, interior, outline, fill and width, not in the order of the assignments
  // above. Line colour and line style are unchanged and do not appear.
  CODESYSTEQWRITER_writeAttributes(&e);
  EXPECT_EQ(take(), (Bytes{32, 0x11, 14, 0x00, 0x05} + pagetest::text("Arial") +
                     Bytes{5, 1, 6, 100, 5, 6, 31, 5}));
  CODESYSTEQWRITER_writeAttributes(&e);
  EXPECT_TRUE(take().empty());
  e.style = 0x2;  // interior mode 2 counts as off
  CODESYSTEQWRITER_writeAttributes(&e);
  EXPECT_EQ(take(), (Bytes{4}));
}

TEST_F(CodesysWriterTest, ObjectHeadersOperandsAndNumbers) {
  CODESYSTEQWRITER_openTeq("p.teq");
  // Both points pack x and y into three bytes as x << 11 | y: (10, 20) gives 0x005014 and the size
  // (30, 40) gives 0x00F028. Kind and painter type close the record.
  CODESYSTEQWRITER_writeObjectHeader(1, 20, 10, 20, 30, 40, 0);
  EXPECT_EQ(take(), (Bytes{23, 5, 0x00, 0x50, 0x14, 0x00, 0xF0, 0x28, 1, 20}));
  // A last argument other than 0 adds bit 16 to the flags, 5 becoming 21, and puts the number
  // before the kind. 200 takes the two-byte form 0x80, 0xC8.
  CODESYSTEQWRITER_writeObjectHeader(6, 27, 0, 0, 30, 20, 200);
  EXPECT_EQ(take(), (Bytes{23, 21, 0, 0, 0, 0x00, 0xF0, 0x14, 0x80, 0xC8, 6, 27}));
  const char rgb[] = {1, 2, 3};
  // A colour operand is three bare bytes without a length, so the array needs no terminator. Text
  // operands carry a two-byte length, and a null text is written as length 0.
  CODESYSTEQWRITER_writeOperand(VK_COLOR, rgb);
  CODESYSTEQWRITER_writeOperand(VK_STRING, "abc");
  CODESYSTEQWRITER_writeOperand(VK_CO, nullptr);
  EXPECT_EQ(take(), (Bytes{5, 11, 1, 2, 3, 5, 3, 0, 3, 'a', 'b', 'c', 5, 5, 0, 0}));
  CODESYSTEQWRITER_writeRaw4(0x01020304);
  // Numbers grow with their size: this one needs the prefix 0xF0 and four bytes, while -1 is the
  // single byte 0xFF.
  CODESYSTEQWRITER_writeVarint(0x10000000);
  CODESYSTEQWRITER_writeVarint(-1);
  // A negative coordinate makes the point five bytes long: 5 << 11 | 7 is 0x2807, the first byte
  // has its top bit set, and two more bytes follow.
  CODESYSTEQWRITER_writePoint(-5, 7);
  CODESYSTEQWRITER_writeString("x");
  EXPECT_EQ(take(), (Bytes{1, 2, 3, 4, 0xF0, 0x10, 0, 0, 0, 0xFF, 0x80, 0x28, 0x07, 0x80, 0x00, 0, 1, 'x'}));
}

TEST_F(CodesysWriterTest, GroupStartsLayersAndMarkers) {
  CODESYSTEQWRITER_openTeq("p.teq");
  CODESYSTEQWRITER_writeGroupStart(nullptr);
  EXPECT_TRUE(take().empty());
  int group = 0;
  CODESYSTEQWRITER_writeGroupStart(&group);
  EXPECT_EQ(take(), (Bytes{20} + Bytes(20, 0)));
  cfg.export_en = 1;
  // With export on, a null group also writes the start record, but once per page: two calls leave
  // 21 bytes, not 42. Opening the next page allows it again.
  CODESYSTEQWRITER_writeGroupStart(nullptr);
  CODESYSTEQWRITER_writeGroupStart(nullptr);
  EXPECT_EQ(take().size(), 21u);
  CODESYSTEQWRITER_openTeq("next.teq");
  CODESYSTEQWRITER_writeGroupStart(nullptr);
  EXPECT_EQ(take().size(), 21u);

  // The layer reference takes its name from this shared buffer, so the name has to be copied in
  // before the call.
  std::strcpy(CODESYSTEQWRITER_layerName(), "bg.teq");
  CODESYSTEQWRITER_writeLayerRef(1);
  EXPECT_EQ(take(), (Bytes{27, 1, 0, 6} + pagetest::text("bg.teq")));
  // The marked element's name is a string8, as the reader reads it.
  CODESYSTEQWRITER_writeMarker(1, 1, 2, 2, "");
  EXPECT_EQ(take(), (Bytes{18, 0x00, 0x08, 0x01, 0x00, 0x10, 0x02, 0}));
  int16_t size[2];
  TeqPageHeader h = header();
  CODESYSTEQWRITER_emitTeqHeader(&h);
  CODESYSTEQWRITER_getPageSize(size);
  EXPECT_EQ(size[0], 640);
  EXPECT_EQ(size[1], 480);
}

TEST_F(CodesysWriterTest, WrittenPageReadsBack) {
  CODESYSTEQWRITER_openTeq("p.teq");
  TeqPageHeader h = header();
  CODESYSTEQWRITER_emitTeqHeader(&h);
  TeqWriterElement e = element();
  // Differs from the header's 7, so the attribute record has to reach the object: the reader must
  // answer 200, 8, 9 below.
  e.lineRed = 200;
  CODESYSTEQWRITER_writeAttributes(&e);
  std::strcpy(CODESYSTEQWRITER_layerName(), "fg.teq");
  // With 0 the reader takes the name as the foreground layer and keeps it in pendingForeground.
  CODESYSTEQWRITER_writeLayerRef(0);
  CODESYSTEQWRITER_writeMarker(e.x, e.y, e.w, e.h, "");
  int group = 0;
  CODESYSTEQWRITER_writeGroupStart(&group);
  CODESYSTEQWRITER_writeObjectHeader(1, 20, e.x, e.y, e.w, e.h, 4);
  for (int v : {8, 0, 0, 0, 0}) CODESYSTEQWRITER_writeVarint(v);  // an empty common part
  CODESYSTEQWRITER_writeVarint(21);
  CODESYSTEQWRITER_closeTeq();

  ASSERT_EQ(pagetest::readPage(sink.bytes), 0) << env.log();
  ASSERT_EQ(OB_table().count, 1);
  const TeqObject* o = OB_get(0);
  EXPECT_EQ(o->x, 10);
  EXPECT_EQ(o->h, 40);
  EXPECT_EQ(o->painterType, 20);
  EXPECT_EQ(o->lineColor, TEQ_rgb(200, 8, 9));
  EXPECT_EQ(o->fillColor, TEQ_rgb(4, 5, 6));
  EXPECT_EQ(o->lineWidth, 2);
  EXPECT_EQ(o->flags & 0x83, 0x82);  // outline on, interior off, inside a marked group
  EXPECT_EQ(TEQ_hooks().pageWidth(), 640);
  EXPECT_STREQ(TEQ_reader().pendingForeground, "fg.teq");
  EXPECT_EQ(TEQ_reader().markedGroups, 1);
}

// The check changes the element's size in place; outW and outH are the size expected afterwards.
// An element out of view answers 0 and keeps its size.
struct ViewCase {
  const char* name;
  int16_t x, y, w, h;
  uint32_t style;
  uint8_t kind;
  bool clippingFrame;
  int result;
  int16_t outW, outH;
};

TEST_F(CodesysWriterTest, CheckInView) {
  TeqPageHeader h = header();
  // The view is the page size from the last header written, 640 x 480. That is why the element at
  // x 600 with width 100 is cut to 40, and at y 460 to 20.
  CODESYSTEQWRITER_emitTeqHeader(&h);
  const ViewCase cases[] = {
      {"inside", 10, 10, 30, 40, 0, 1, false, 1, 30, 40},
      {"always inside", 900, 900, 0, 0, 1u << 25, 1, false, 1, 0, 0},
      {"right of the page", 700, 10, 30, 40, 0, 1, false, 0, 30, 40},
      {"left of the page", -50, 10, 30, 40, 0, 1, false, 0, 30, 40},
      {"zero width", 10, 10, 0, -3, 0, 1, false, 1, 1, 1},
      {"polyline keeps zero", 10, 10, 0, 0, 0, 13, false, 1, 0, 0},
      {"cut at the page edge", 600, 460, 100, 100, 0, 1, false, 1, 40, 20},
      {"beyond a clipping frame", 250, 10, 30, 40, 0, 1, true, 0, 30, 40},
      {"cut by a clipping frame", 150, 150, 100, 100, 0, 1, true, 1, 50, 50},
  };
  // The frame ends at 200 in both directions: an element at 150 with size 100 keeps 50, and one at
  // x 250 is out although it lies on the page.
  const TeqWriterFrame frame{0, 0, 200, 200, 1};
  for (const ViewCase& c : cases) {
    SCOPED_TRACE(c.name);
    TeqWriterElement e = element();
    e.x = c.x, e.y = c.y, e.w = c.w, e.h = c.h;
    e.style = c.style;
    e.objectKind = c.kind;
    e.frame = c.clippingFrame ? &frame : nullptr;
    EXPECT_EQ(CODESYSTEQWRITER_checkInView(&e), c.result);
    EXPECT_EQ(e.w, c.outW);
    EXPECT_EQ(e.h, c.outH);
  }
  EXPECT_NE(env.log().find("CDS Emitter: object is out of the view: 1 (700, 10, 30, 40)\n"), std::string::npos);
}

TEST_F(CodesysWriterTest, LongArgumentsAreCutAndReported) {
  char out[200];
  CODESYSTEQWRITER_checkArgumentLength(out, "short");
  EXPECT_STREQ(out, "short");
  std::string longText(250, 'v');
  // The output keeps 199 characters and the terminator, while the log gives the full length of
  // 250.
  CODESYSTEQWRITER_checkArgumentLength(out, longText.c_str());
  EXPECT_EQ(std::string(out), longText.substr(0, 199));
  std::string log = env.log();
  EXPECT_NE(log.find("CoDeSysV2 parser failed, due to argument is too long: 250, (Max: 200-1)\n for 'vvv"),
            std::string::npos);
}

struct OperandCase {
  const char* name;
  int kind;
  const char* value;
  int outKind;
  const char* outText;
};

TEST_F(CodesysWriterTest, V2OperandsArePreparedForTheVariableProtocol) {
  VM_state().targetKind = 2;
  CodesysTeqWriterHooks& h = CODESYSTEQWRITER_hooks();
  // The hook is asked with '@' for a placeholder in plain text and with another form for one
  // inside a reference. "v=@PPO$rowconst$@ r=$rowconst$" therefore gets #ROW# first and @ROW@
  // second, as a nested '@' would end the outer reference early.
  h.rowReference = [](char form) { return form == '@' ? "@ROW@" : "#ROW#"; };
  // The name arrives already prepared: "Unknown.Var" is looked up as "unknown.var", and the
  // comparison here relies on that.
  h.knowsVariable = [](const char* name) { return std::strcmp(name, "unknown.var") != 0; };
  const OperandCase cases[] = {
      {"row placeholder in capitals", VK_PPO, "$ROWCONST$", VK_LANG, "@ROW@"},
      {"dot and blanks dropped, lower case", VK_PPO, ".PLC_PRG. Motor Speed", VK_PPO, "plc_prg.motorspeed"},
      {"empty name", VK_PPO, " ", VK_STRING, ""},
      {"row placeholder inside: the reference keeps its case", VK_PPO, "Table[$rowconst$].x", VK_PPO, "table[@ROW@].x"},
      {"reference ends the scan", VK_PPO, "A@CO$Name@", VK_PPO, "A@CO$Name@"},
      {"user name", VK_PPO, "CurrentUserName", VK_CO, "currentusername"},
      {"unknown variable as constant", VK_PPO, "Unknown.Var", VK_STRING, "unknown.var"},
      {"text row placeholder", VK_LANG, "$rowconst$", VK_LANG, "@ROW@"},
      {"text references", VK_LANG, "v=@PPO$rowconst$@ r=$rowconst$", VK_LANG, "v=@PPO#ROW#@ r=@ROW@"},
      {"text password", VK_LANG, "  currentpassword", VK_CO, "  currentpassword"},
      {"empty text", VK_LANG, "", VK_STRING, ""},
      {"constant entities", VK_STRING, "a &lt; b", VK_STRING, "a < b"},
      {"other kinds untouched", VK_CO, "$BS12_X", VK_CO, "$BS12_X"},
  };
  CODESYSTEQWRITER_openTeq("p.teq");
  for (const OperandCase& c : cases) {
    SCOPED_TRACE(c.name);
    CODESYSTEQWRITER_writeOperand(c.kind, c.value);
    const std::string t = c.outText;
    EXPECT_EQ(take(), (Bytes{5, static_cast<uint8_t>(c.outKind), 0, static_cast<uint8_t>(t.size())} +
                       pagetest::text(t)));
  }
  EXPECT_NE(env.log().find("Variable not found [unknown.var]\n"), std::string::npos);
  // Outside V2 mode nothing is prepared.
  VM_state().targetKind = 0;
  CODESYSTEQWRITER_writeOperand(VK_PPO, ".A B");
  EXPECT_EQ(take(), (Bytes{5, 1, 0, 4, '.', 'A', ' ', 'B'}));
}

TEST_F(CodesysWriterTest, BeckhoffNamesGetTheirPrefixWhenItFits) {
  CodesysTeqWriterHooks& h = CODESYSTEQWRITER_hooks();
  h.isBeckhoff = [] { return true; };
  h.variablePrefix = [] { return "MAIN"; };
  const struct {
    const char* in;
    size_t capacity;
    const char* out;
  } cases[] = {{"motor", 11, "MAIN.motor"},     // exactly fits with its terminator
               {"motor", 10, "motor"},          // one short: unchanged
               {".motor", 11, "MAIN.motor"},    // no second dot
               {"main.motor", 32, "main.motor"},  // already prefixed, any case
               {"$BS12_x", 32, "$BS12_x"},
               {"1234", 32, "1234"}};
  for (const auto& c : cases) {
    // Larger than the capacities passed in, so the limit tested is the argument. "MAIN." and
    // "motor" need 10 characters and the terminator, hence 11 fits and 10 leaves the name as it
    // is.
    char name[64];
    std::strcpy(name, c.in);
    CODESYSTEQWRITER_prefixBeckhoffName(name, c.capacity);
    EXPECT_STREQ(name, c.out) << c.in << " in " << c.capacity;
  }
  // A Beckhoff server knows no symbol table: its names are never constants.
  VM_state().targetKind = 2;
  h.knowsVariable = [](const char*) { return false; };
  CODESYSTEQWRITER_openTeq("p.teq");
  CODESYSTEQWRITER_writeOperand(VK_PPO, "Motor");
  EXPECT_EQ(take(), (Bytes{5, 1, 0, 10} + pagetest::text("MAIN.motor")));
  VM_state().targetKind = 0;
  h.isBeckhoff = [] { return false; };
  char plain[16] = "motor";
  CODESYSTEQWRITER_prefixBeckhoffName(plain, sizeof plain);
  EXPECT_STREQ(plain, "motor");
}

TEST_F(CodesysWriterTest, ByDefaultPagesGoIntoTheRamDisk) {
  // Drops the openOutput hook filled in SetUp; otherwise the bytes would go to the fixture's sink
  // and the RAM disk would stay empty.
  CODESYSTEQWRITER_reset();
  RD_reset();
  ASSERT_EQ(CODESYSTEQWRITER_openTeq("conv.teq"), 1);
  TeqPageHeader h = header();
  CODESYSTEQWRITER_emitTeqHeader(&h);
  EXPECT_EQ(CODESYSTEQWRITER_closeTeq(), 1);
  int32_t handle = RD_openForRead("conv.teq");
  ASSERT_GE(handle, 0);
  Bytes bytes(static_cast<size_t>(RD_handleSize(handle)));
  RD_read(handle, bytes.data(), static_cast<int32_t>(bytes.size()));
  RD_closeHandle(handle);
  EXPECT_EQ(bytes.front(), 105);
  EXPECT_EQ(bytes.back(), 0xFF);
  EXPECT_EQ(pagetest::readPage(bytes), 0);
  RD_reset();
}

}  // namespace
