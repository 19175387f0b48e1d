// A gallery page of buttons written by teqwrite from its description, read and
// painted headless, compared with the reference under tests/data/widgets/
// (LV_UPDATE_REFERENCES=1 writes it anew).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Before Qt's headers: they define "slots", a field name of the object table.
#include "button_fixture.h"
#include "data/co_store.h"
//
#include <QImage>

#include "platform/gfx_qt.h"
#include "support/reference_picture.h"

using namespace buttontest;

namespace {

// Text edges differ a little between font rasterisers.
constexpr lvtest::PictureTolerance kTolerance{24, 0.003};

TEST_F(ButtonTest, GalleryMatchesItsReference) {
  makeBuffer(480, 200);
  CO_setValue("level", "12.5");
  CO_setValue("power", "1500");
  CO_setValue("fill", "0");
  std::string description = lvtest::sourceDir() + "/tests/widgets/button_gallery.txt";
  std::string page = env.dir() + "/button_gallery.teq";
  std::string command = std::string(TEQWRITE_BIN) + " '" + description + "' '" + page + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::string bytes = lvtest::readFile(page);
  ASSERT_EQ(pagetest::readPage(pagetest::Bytes(bytes.begin(), bytes.end()), "button_gallery.teq"), 0) << env.log();
  ASSERT_EQ(OB_table().count, 11);
  for (int16_t id = 0; id < OB_table().count; ++id) OB_notify(id, NE_PAINT, 0, nullptr);
  QImage shot = pgfx::toQImage(DRAW_ctx().bitmap);
  EXPECT_TRUE(lvtest::matchesReference(shot, "tests/data/widgets/button_gallery.png", "button_gallery", kTolerance));
}

}  // namespace
