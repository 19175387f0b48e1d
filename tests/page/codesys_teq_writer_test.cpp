// The converter's page writer: exact bytes of its header, attributes, object
// headers and operands, and pages that the reader takes back.
#include "page/codesys_teq_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "page_test_support.h"

namespace {

using pagetest::Bytes;
using pagetest::operator+;

TeqVectorSink* captured = nullptr;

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
  EXPECT_EQ(sink.bytes, expected);

  // An empty page is the end element alone.
  sink.bytes.clear();
  ASSERT_EQ(CODESYSTEQWRITER_openTeq("empty.teq"), 1);
  CODESYSTEQWRITER_closeTeq();
  EXPECT_EQ(sink.bytes, (Bytes{35, 0xFF}));
  // Without an open page nothing is written.
  CODESYSTEQWRITER_writeVarint(5);
  EXPECT_EQ(sink.bytes.size(), 2u);
}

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
  CODESYSTEQWRITER_writeObjectHeader(1, 20, 10, 20, 30, 40, 0);
  EXPECT_EQ(take(), (Bytes{23, 5, 0x00, 0x50, 0x14, 0x00, 0xF0, 0x28, 1, 20}));
  CODESYSTEQWRITER_writeObjectHeader(6, 27, 0, 0, 30, 20, 200);
  EXPECT_EQ(take(), (Bytes{23, 21, 0, 0, 0, 0x00, 0xF0, 0x14, 0x80, 0xC8, 6, 27}));
  const char rgb[] = {1, 2, 3};
  CODESYSTEQWRITER_writeOperand(VK_COLOR, rgb);
  CODESYSTEQWRITER_writeOperand(VK_STRING, "abc");
  CODESYSTEQWRITER_writeOperand(VK_CO, nullptr);
  EXPECT_EQ(take(), (Bytes{5, 11, 1, 2, 3, 5, 3, 0, 3, 'a', 'b', 'c', 5, 5, 0, 0}));
  CODESYSTEQWRITER_writeRaw4(0x01020304);
  CODESYSTEQWRITER_writeVarint(0x10000000);
  CODESYSTEQWRITER_writeVarint(-1);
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
  CODESYSTEQWRITER_writeGroupStart(nullptr);
  CODESYSTEQWRITER_writeGroupStart(nullptr);
  EXPECT_EQ(take().size(), 21u);
  CODESYSTEQWRITER_openTeq("next.teq");
  CODESYSTEQWRITER_writeGroupStart(nullptr);
  EXPECT_EQ(take().size(), 21u);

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
  e.lineRed = 200;
  CODESYSTEQWRITER_writeAttributes(&e);
  std::strcpy(CODESYSTEQWRITER_layerName(), "fg.teq");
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
  CODESYSTEQWRITER_checkArgumentLength(out, longText.c_str());
  EXPECT_EQ(std::string(out), longText.substr(0, 199));
  std::string log = env.log();
  EXPECT_NE(log.find("CoDeSysV2 parser failed, due to argument is too long: 250, (Max: 200-1)\n for 'vvv"),
            std::string::npos);
}

}  // namespace
