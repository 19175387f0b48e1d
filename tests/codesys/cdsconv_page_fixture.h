#pragma once
// Page-writer tests: a page whose bytes are captured, programs written into it,
// read back and run by the action engine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "cdsconv_test_support.h"
#include "codesys/cdsconv_element.h"
#include "codesys/cdsconv_frames.h"
#include "codesys/cdsconv_pass.h"
#include "codesys/codesys_teq_actions.h"
#include "core/os_files.h"
#include "data/tcr_table.h"
#include "page/act_fixture.h"

namespace cdstest {

using pagetest::Bytes;
using pagetest::operator+;

inline TeqVectorSink* captured = nullptr;
class SharedSink final : public TeqSink {
 public:
  void put(uint8_t b) override { captured->put(b); }
};

inline pagetest::Bytes operand(int kind, const std::string& text) {
  return Bytes{5, static_cast<uint8_t>(kind), static_cast<uint8_t>(text.size() >> 8),
               static_cast<uint8_t>(text.size() & 0xFF)} +
         pagetest::text(text);
}
inline pagetest::Bytes compare(int op, int lk, const std::string& l, int rk, const std::string& r) {
  return Bytes{2, 1, 3, static_cast<uint8_t>(op)} + operand(lk, l) + operand(rk, r);
}

class CdsPageTest : public acttest::ActTest {
 protected:
  void SetUp() override {
    ActTest::SetUp();
    CDSCONV_reset();
    captured = &sink;
    CODESYSTEQWRITER_hooks().openOutput = [](const char*) -> std::unique_ptr<TeqSink> {
      return std::make_unique<SharedSink>();
    };
    ASSERT_EQ(CODESYSTEQWRITER_openTeq("t.teq"), 1);
    TeqPageHeader h{};
    h.pageWidth = 800, h.pageHeight = 600;
    std::strcpy(h.fontName, "Arial");
    CODESYSTEQWRITER_emitTeqHeader(&h);
    sink.bytes.clear();
  }
  void TearDown() override {
    CDSCONV_reset();
    ActTest::TearDown();
  }
  Bytes take() {
    Bytes b = sink.bytes;
    sink.bytes.clear();
    return b;
  }
  // A page with the header and what `body` writes, read back; its last object.
  pagetest::TestObject* program(const std::function<void()>& body) {
    CODESYSTEQWRITER_openTeq("t.teq");
    TeqPageHeader h{};
    h.pageWidth = 800, h.pageHeight = 600;
    std::strcpy(h.fontName, "Arial");
    CODESYSTEQWRITER_emitTeqHeader(&h);
    body();
    CODESYSTEQWRITER_closeTeq();
    const int32_t before = OB_table().count;  // the reader appends
    EXPECT_EQ(pagetest::readPage(sink.bytes), 0) << env.log();
    sink.bytes.clear();
    return OB_table().count > before ? pagetest::object(OB_table().count - 1) : nullptr;
  }
  // The repaint actions, as the page cycle runs them once the values are read.
  void run(pagetest::TestObject* o) {
    ACT_runPainterActionList(&o->header, &o->mp, TRIG_REPAINT, o->mp.actions, o->mp.nActions, 1, nullptr);
  }
  static double number(const char* name) {
    const char* v = CO_getValue(name);
    return v != nullptr ? std::atof(v) : NAN;
  }
  TeqVectorSink sink;
};

// The same with a session, the work buffers and a fresh element record.
class CdsElementPageTest : public CdsPageTest {
 protected:
  void SetUp() override {
    CdsPageTest::SetUp();
    CDSCONV_createSession();
    ASSERT_EQ(CDSCONV_allocBuffers(), 0);
    CDSCONV_resetPageState();
    e = CDSCONV_element();
    ASSERT_NE(e, nullptr);
  }
  void TearDown() override {
    CDSCONV_releaseBuffers();
    CdsPageTest::TearDown();
  }
  CdsElement* e = nullptr;
};

// The conversion pass wired as the program wires it, over files in the test's folder.
class CdsConversionTest : public CdsPageTest {
 protected:
  void SetUp() override {
    CdsPageTest::SetUp();
    CDSCONV_createSession();
    CDSCONV_wireFrames();
    CDSCONV_wirePass();
    TCR_reset();
    TCR_setActive(1);
    OS_setAppFolder(env.dir().c_str());
  }
  void TearDown() override {
    TCR_reset();
    CdsPageTest::TearDown();
  }
  // A controller variable the symbol table knows (an INT).
  static void symbol(const char* name) {
    char copy[64];
    std::snprintf(copy, sizeof copy, "%s", name);
    TCR_addEntry(copy, "4,0,2,3", "");
  }
  // The page written from <page>.xml of this text.
  Bytes convertBytes(const std::string& xml, const char* page = "main") {
    lvtest::writeFile(env.dir() + "/" + page + ".xml", xml);
    sink.bytes.clear();
    char name[64];
    std::snprintf(name, sizeof name, "%s", page);
    EXPECT_EQ(CDSCONV_convertPage(name, sizeof name), 0) << env.log();
    return sink.bytes;
  }
  // Converts <page>.xml of this text and reads the page back: its objects in order.
  std::vector<pagetest::TestObject*> convertObjects(const std::string& xml, const char* page = "main") {
    convertBytes(xml, page);
    const int32_t before = OB_table().count;
    EXPECT_EQ(pagetest::readPage(sink.bytes), 0) << env.log();
    std::vector<pagetest::TestObject*> out;
    for (int32_t id = before; id < OB_table().count; ++id) out.push_back(pagetest::object(id));
    return out;
  }
};

}  // namespace cdstest
