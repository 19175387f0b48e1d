// A gallery page of buttons written by teqwrite from its description, read and
// painted headless, compared with the reference under tests/data/widgets/
// (LV_UPDATE_REFERENCES=1 writes it anew).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

// Before Qt's headers: they define "slots", a field name of the object table.
#include "button_fixture.h"
#include "data/co_store.h"
#include "draw/draw_image_cache.h"
#include "draw/draw_shape_list.h"
#include "imaging/img_decoders.h"
#include "widgets/draw3d.h"
//
#include <QImage>

#include "platform/gfx_qt.h"
#include "support/reference_picture.h"

using namespace buttontest;

namespace {

// Text edges differ a little between font rasterisers.
constexpr lvtest::PictureTolerance kTolerance{24, 0.003};

// The pictures of the image buttons, written beside the page.
void writePictures(const std::string& folder) {
  QImage ramp(48, 48, QImage::Format_ARGB32);
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 48; ++x) ramp.setPixel(x, y, qRgba(200, 40, 40, x * 255 / 47));
  ASSERT_TRUE(ramp.save(QString::fromStdString(folder + "/ramp.png"), "PNG"));
  QImage ring(40, 40, QImage::Format_RGB32);
  ring.fill(Qt::white);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const int d = (x - 20) * (x - 20) + (y - 20) * (y - 20);
      if (d >= 100 && d < 324) ring.setPixel(x, y, qRgb(30, 60, 200));
    }
  ASSERT_TRUE(ring.save(QString::fromStdString(folder + "/ring.bmp"), "BMP"));
}

// Pictures and draw procedures reach the buttons as the program's wiring hands them over.
void wirePictureServices() {
  GW_registerImageHooks();
  IMG_registerDecoders();
  DRAW3D_registerHooks();
  PainterServiceHooks& services = PAINTER_services();
  services.drawImage = [](const char* name, int32_t x, int32_t y, int32_t w, int32_t h, int32_t mode, int32_t cx,
                          int32_t cy, double angle) {
    DRAW_image(name, x, y, w, h, static_cast<uint8_t>(mode != 0), cx, cy, angle);
  };
  services.setImageTransparentColor = [](int32_t colour) { DRAW_ctx().imageTransparentColor = colour; };
  services.callDrawProcedures = [](TeqObject* object, MPainter* painter, uint8_t alpha, int32_t x, int32_t y,
                                   int32_t w, int32_t h) {
    Draw_callFromObject(object, painter, alpha, static_cast<int16_t>(x), static_cast<int16_t>(y),
                        static_cast<int16_t>(w), static_cast<int16_t>(h));
  };
}

TEST_F(ButtonTest, GalleryMatchesItsReference) {
  makeBuffer(480, 270);
  writePictures(env.dir());
  wirePictureServices();
  CO_setValue("level", "12.5");
  CO_setValue("power", "1500");
  CO_setValue("fill", "0");
  std::string description = lvtest::sourceDir() + "/tests/widgets/button_gallery.txt";
  std::string page = env.dir() + "/button_gallery.teq";
  std::string command = std::string(TEQWRITE_BIN) + " '" + description + "' '" + page + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::string bytes = lvtest::readFile(page);
  ASSERT_EQ(pagetest::readPage(pagetest::Bytes(bytes.begin(), bytes.end()), "button_gallery.teq"), 0) << env.log();
  ASSERT_EQ(OB_table().count, 14);
  for (int16_t id = 0; id < OB_table().count; ++id) OB_notify(id, NE_PAINT, 0, nullptr);
  QImage shot = pgfx::toQImage(DRAW_ctx().bitmap);
  EXPECT_TRUE(lvtest::matchesReference(shot, "tests/data/widgets/button_gallery.png", "button_gallery", kTolerance));
}

}  // namespace
