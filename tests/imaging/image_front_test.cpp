// The image front end over the real decoders: every decoder reached by its
// extension gives the entry the decoder tool gives, and alpha pictures look
// alike whether the own PNG decoder or the system's decoded them.
#include <gtest/gtest.h>

#include <QImage>
#include <string>

#include "core/os_files.h"
#include "draw/draw_image_cache.h"
#include "imaging/img_decoders.h"
#include "imaging/png_decoder.h"
#include "imaging_fixture.h"

namespace {

using imgtest::Picture;

class ImageFront : public imgtest::DecoderFixture {
 protected:
  void SetUp() override {
    DecoderFixture::SetUp();
    makeBuffer(64, 48, 32);
    IMG_registerDecoders();
    OS_setHmiPath(dir.path().c_str());
    cfg.svg_enabled = 1;
  }
  // What the decoder tool wrote for the file, read back as a picture.
  Picture tool(const std::string& name, const std::string& size) {
    const std::string out = path(name + ".out.png");
    std::string command = std::string(IMGDECODE_BIN) + " '" + path(name) + "' '" + out + "' " + size + " >/dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    QImage image(QString::fromStdString(out));
    image = image.convertToFormat(QImage::Format_ARGB32);
    Picture p{image.width(), image.height(), {}};
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        QRgb c = image.pixel(x, y);
        p.pixels.push_back(imgtest::rgba(uint8_t(qRed(c)), uint8_t(qGreen(c)), uint8_t(qBlue(c)), uint8_t(qAlpha(c))));
      }
    return p;
  }
  // The cached entry's pixels, alpha from its mask or system image.
  static Picture cached(const std::string& name) {
    const ImageEntry* e = GW_FindImage(name.c_str(), 0, 0);
    if (e == nullptr) return {};
    if (!e->sysImage) return entryPicture(*e);
    Picture p{e->width, e->height, {}};
    for (int32_t y = 0; y < e->height; ++y)
      for (int32_t x = 0; x < e->width; ++x) {
        const uint8_t* q = e->sysImage.pixelAddress(x, y);
        p.pixels.push_back(imgtest::rgba(q[2], q[1], q[0], q[3]));
      }
    return p;
  }
};

TEST_F(ImageFront, EachDecoderByItsExtensionGivesWhatTheDecoderToolGives) {
  convert("-size 13x7 gradient:red-blue a.bmp");
  convert("-size 13x7 gradient:yellow-navy a.gif");
  convert("-size 13x7 gradient:green-white -quality 90 a.jpg");
  convert("-size 13x7 gradient:red-blue -type TrueColor -depth 8 a.png");  // opaque: equal through the system's decoder
  lvtest::writeFile(path("a.svg"),
                    "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='10'>"
                    "<rect x='2' y='1' width='9' height='6' fill='#c04020'/><circle cx='15' cy='5' r='4' fill='navy'/></svg>");
  struct Case {
    const char* name;
    int32_t w, h;  // the box; SVG pictures are drawn at it
  } cases[] = {{"a.bmp", 13, 7}, {"a.gif", 13, 7}, {"a.jpg", 13, 7}, {"a.png", 13, 7}, {"a.svg", 30, 15}};
  for (const Case& c : cases) {
    ASSERT_EQ(DRAW_image(c.name, 0, 0, c.w, c.h, 0, 0, 0, 0.0), 1) << c.name;
    const Picture got = cached(c.name);
    const Picture want = tool(c.name, std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_TRUE(got == want) << c.name << ": " << imgtest::firstDifference(got, want);
  }
}

TEST_F(ImageFront, AlphasLookAlikeThroughBothPngDecoders) {
  // One row: a colour at alphas 0, 1, 128 and 255, over white.
  QImage image(4, 1, QImage::Format_ARGB32);
  const int alphas[] = {0, 1, 128, 255};
  for (int i = 0; i < 4; ++i) image.setPixel(i, 0, qRgba(200, 40, 90, alphas[i]));
  ASSERT_TRUE(image.save(QString::fromStdString(path("alpha.png")), "PNG"));

  // The own decoder: an alpha mask, drawn pixel by pixel.
  ImageRequest request;
  request.name = "alpha.png";
  ASSERT_EQ(PNG_loadImage(&request), 0);
  ASSERT_EQ(request.entry->alphaKind, IMAGE_ALPHA_MASK);
  GW_BlitImageRotated(request.entry, 0, 0, 4, 1, 0, 0, 0, 0.0);
  // The system's: a premultiplied image, drawn as it is and through the rotation path.
  ASSERT_EQ(DRAW_image("alpha.png", 0, 2, 4, 1, 0, 0, 0, 0.0), 1);
  const ImageEntry* system = GW_FindImage("alpha.png", 0, 0);
  ASSERT_NE(system, nullptr);
  ASSERT_EQ(system->alphaKind, IMAGE_ALPHA_SYSTEM);
  GW_BlitImageRotated(system, 0, 4, 4, 1, 0, 0, 0, 0.0);

  for (int i = 0; i < 4; ++i) {
    const ColorRef own = at(i, 0);
    for (int row : {2, 4}) {
      const ColorRef other = at(i, row);
      if (alphas[i] == 0 || alphas[i] == 255) {
        EXPECT_EQ(other, own) << "alpha " << alphas[i] << ", row " << row;
        continue;
      }
      for (int shift : {0, 8, 16})
        EXPECT_LE(std::abs(int((own >> shift) & 0xFF) - int((other >> shift) & 0xFF)), 1)
            << "alpha " << alphas[i] << ", row " << row;
    }
  }
  EXPECT_EQ(at(0, 0), 0xFFFFFFu);
  EXPECT_EQ(at(3, 0), pgfx::rgb(200, 40, 90));
}

}  // namespace
