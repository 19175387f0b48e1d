// A page of every painter of the first set, written with the page-file writer,
// read and painted headless, and compared with its reference picture.
#include <gtest/gtest.h>

#include <cstdlib>

#include "shape_fixture.h"
#include "platform/gfx_qt.h"
#include "support/reference_picture.h"
#include "widgets/event_area.h"
#include "widgets/idegrade_hp.h"
#include "widgets/xdegrade_vp.h"
#include "widgets/xrectangle.h"

using namespace shapetest;

namespace {

// Turns a text description into a page file with the external page writer, reads it back, paints
// its objects into a memory buffer and compares the result with a stored picture. SetUp adds the
// painters that ShapeFixture does not register and replaces its 120 x 120 buffer with a larger one
// on a light grey ground.
class PaintersGallery : public ShapeFixture {
 protected:
  void SetUp() override {
    ShapeFixture::SetUp();
    XRECT_register();
    EVENTP_register();
    IDEGRADEHP_register();
    XDEGRADEVP_register();
    makeBuffer(480, 360);
    DRAW_ctx().memDc->fillRect({0, 0, 480, 360}, 0xF4F4F4);
  }
};

TEST_F(PaintersGallery, MatchesItsReferencePicture) {
  const std::string page = dir.file("gallery.teq");
  const std::string command = std::string(TEQWRITE_BIN) + " '" + lvtest::sourceDir() +
                              "/tests/data/widgets/painters_gallery.txt' '" + page + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string text = lvtest::readFile(page);
  ASSERT_EQ(pagetest::readPage(pagetest::Bytes(text.begin(), text.end()), "gallery.teq"), 0);
  // Stops before the picture check if an object is missing; the number has to follow any painter
  // added to or removed from the description.
  ASSERT_EQ(OB_table().count, 25) << "every painter of the page was loaded";
  // Ids rise in table order, so later objects paint over earlier ones.
  for (int16_t id = 0; id < OB_table().count; ++id) OB_notify(id, NE_PAINT, 0, nullptr);
  EXPECT_TRUE(lvtest::matchesReference(pgfx::toQImage(buffer()), "tests/data/widgets/painters_gallery.png",
                                       "widgets_painters_gallery_actual"));
}

}  // namespace
