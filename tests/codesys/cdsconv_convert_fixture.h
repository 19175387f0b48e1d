#pragma once
// Conversion tests of emulated elements: a visualization converted by the real
// driver and pass, its page read back with the test painters (polygons with their
// points), the objects in the order they were written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdsconv_page_fixture.h"
#include "codesys/cdsconv_frames.h"
#include "codesys/cdsconv_pass.h"
#include "core/os_files.h"
#include "data/tcr_table.h"
#include "page/object_table.h"
#include "page/painter_factory.h"
#include "widgets/painter_common.h"
#include "widgets/xpolygon.h"

namespace cdstest {

inline int pointsLoader(TeqSource& s, TeqAttrs* attrs, int variant) {
  const int result = pagetest::testLoader(s, attrs, variant);
  if (result != 0) return result;
  DefaultPolylineObject points{};
  DefaultPolylineP_readPoints(s, &points);
  return 0;
}

class CdsConvertTest : public CdsPageTest {
 protected:
  void SetUp() override {
    CdsPageTest::SetUp();
    CDSCONV_createSession();
    CDSCONV_wireFrames();
    CDSCONV_wirePass();
    TCR_reset();
    TCR_setActive(1);
    OS_setAppFolder(env.dir().c_str());
    TEQ_setPainterLoader(PL_XPolygoneP, pointsLoader);
  }
  void TearDown() override {
    TCR_reset();
    CdsPageTest::TearDown();
  }
  // Converts a visualization holding these elements: its objects in order.
  std::vector<pagetest::TestObject*> convert(const std::string& body) {
    lvtest::writeFile(env.dir() + "/main.xml",
                      "<?xml version=\"1.0\"?>\n<visualisation>\n<size>640,480</size>\n" + body + "</visualisation>\n");
    sink.bytes.clear();
    char name[64] = "main";
    EXPECT_EQ(CDSCONV_convertPage(name, sizeof name), 0) << env.log();
    const int32_t before = OB_table().count;
    EXPECT_EQ(pagetest::readPage(sink.bytes), 0) << env.log();
    std::vector<pagetest::TestObject*> out;
    for (int32_t id = before; id < OB_table().count; ++id) out.push_back(pagetest::object(id));
    return out;
  }
  // The actions of one trigger, as a loaded painter runs them.
  static void run(pagetest::TestObject* o, uint8_t trigger) {
    PAINTER_copyBox(&o->mp, &o->header);
    ACT_runPainterActionList(&o->header, &o->mp, trigger, o->mp.actions, o->mp.nActions, 1, nullptr);
  }
};

}  // namespace cdstest
