// Pages of camera photos on a controller's web server, on the real program under
// Xvfb with default settings: large photos in small boxes in every image mode and
// in every format the program decodes, a level and a tank drawn from pictures whose
// box follows a value, and photos that together pass the image cache. Each picture
// is shown in its box and nowhere else, and fetched from the controller once; X
// bitmaps too.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "demo_app.h"
#include "net/corva_sim.h"
#include "screen_support.h"

namespace {

constexpr QRgb kBackground = 0xE8ECF0;
constexpr QRgb kPlaceholder = 0x808080;
constexpr int kBoxW = 240;
constexpr int kBoxH = 160;

// The boxes of a page: a grid of 4 x 4 with gaps of page background between them.
QRect slot(int i) { return QRect(8 + (i % 4) * 256, 8 + (i / 4) * 192, kBoxW, kBoxH); }

// Photo n: four quadrants of flat colours, its top-left one its own.
std::array<QRgb, 4> quadrantsOf(int n) {
  return {qRgb(30 + 40 * n, 40, 150), qRgb(220, 50, 40), qRgb(40, 190, 70), qRgb(250, 210, 40)};
}

QImage photo(int n, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  const std::array<QRgb, 4> q = quadrantsOf(n);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) row[x] = q[(y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0)];
  }
  return image;
}

// An 8-bit BMP compressed with runs (RLE8): a photo of 3000 x 3000 in a few kilobytes.
std::string rle8Bmp(const QImage& image) {
  std::vector<QRgb> palette;
  std::string data;
  for (int y = image.height() - 1; y >= 0; --y) {  // rows bottom-up
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width();) {
      const QRgb c = row[x] & 0xFFFFFF;
      size_t index = size_t(std::find(palette.begin(), palette.end(), c) - palette.begin());
      if (index == palette.size()) palette.push_back(c);
      int n = 1;
      while (x + n < image.width() && n < 255 && (row[x + n] & 0xFFFFFF) == c) ++n;
      data += char(n);
      data += char(index);
      x += n;
    }
    data += std::string("\0\0", 2);  // end of line
  }
  data += std::string("\0\1", 2);  // end of bitmap
  auto u16 = [](uint32_t v) { return std::string{char(v), char(v >> 8)}; };
  auto u32 = [](uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; };
  const uint32_t offset = 14 + 40 + 256 * 4;
  std::string out = "BM" + u32(offset + uint32_t(data.size())) + u32(0) + u32(offset);
  out += u32(40) + u32(uint32_t(image.width())) + u32(uint32_t(image.height())) + u16(1) + u16(8) + u32(1) +
         u32(uint32_t(data.size())) + u32(2835) + u32(2835) + u32(256) + u32(0);
  for (size_t i = 0; i < 256; ++i) {
    const QRgb c = i < palette.size() ? palette[i] : 0;
    out += std::string{char(qBlue(c)), char(qGreen(c)), char(qRed(c)), '\0'};
  }
  return out + data;
}

// A GIF of a picture of few colours, written with giflib.
bool writeGif(const QImage& image, const std::string& path) {
  std::vector<QRgb> palette;
  std::vector<GifPixelType> row(size_t(image.width()));
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (gif == nullptr) return false;
  std::vector<std::vector<GifPixelType>> rows;
  for (int y = 0; y < image.height(); ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      const QRgb c = line[x] & 0xFFFFFF;
      size_t index = size_t(std::find(palette.begin(), palette.end(), c) - palette.begin());
      if (index == palette.size()) palette.push_back(c);
      row[size_t(x)] = GifPixelType(index);
    }
    rows.push_back(row);
  }
  GifColorType colours[256] = {};
  for (size_t i = 0; i < palette.size() && i < 256; ++i)
    colours[i] = {GifByteType(qRed(palette[i])), GifByteType(qGreen(palette[i])), GifByteType(qBlue(palette[i]))};
  ColorMapObject* map = GifMakeMapObject(256, colours);
  bool ok = map != nullptr && EGifPutScreenDesc(gif, image.width(), image.height(), 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, image.width(), image.height(), false, nullptr) == GIF_OK;
  for (size_t y = 0; ok && y < rows.size(); ++y) ok = EGifPutLine(gif, rows[y].data(), image.width()) == GIF_OK;
  GifFreeMapObject(map);
  return EGifCloseFile(gif, &error) == GIF_OK && ok;
}

enum class Format { Jpeg, Png, Bmp, Gif };

struct Kind {
  Format format;
  const char* extension;
  int width, height;  // of its photos
  int engine;         // mfc_http_en: 0 the own HTTP engine, 3 libcurl
  int channel;        // tolerance per colour channel (JPEG is lossy)
};

// Writes photo n of the kind into `path`.
void writePhoto(const Kind& kind, int n, const std::string& path) {
  const QImage image = photo(n, kind.width, kind.height);
  switch (kind.format) {
    case Format::Jpeg: ASSERT_TRUE(image.save(QString::fromStdString(path), "JPG", 92)); break;
    case Format::Png: ASSERT_TRUE(image.save(QString::fromStdString(path), "PNG")); break;
    case Format::Bmp: lvtest::writeFile(path, rle8Bmp(image)); break;
    case Format::Gif: ASSERT_TRUE(writeGif(image, path)); break;
  }
}

std::string startPage(const std::string& page) {
  return "<html><body>\n<applet code=\"pravon5.class\" width=\"1024\" height=\"768\">\n"
         "<param name=\"ProjectName\" value=\"Plant\">\n<param name=\"Period\" value=\"200\">\n"
         "<param name=\"MainTEQName\" value=\"" + page + "\">\n</applet></body></html>\n";
}

// A page of pictures in boxes without fill or outline, and an event area that reads
// Tick from the controller every period (so that periods can be counted).
std::string pageOf(const std::string& painters) {
  return "version 105\ndimension 1024 768\nbackground #E8ECF0\nfont \"Liberation Sans\" 0 14\n"
         "interior off\noutline off\n" + painters +
         "painter EventP 300 180 10 10\n  action REPAINT 2 CO:shown PPO:Tick\nend\n";
}

std::string pictureButton(const QRect& box, const std::string& file, const std::string& more = "") {
  return "painter IButtonP " + std::to_string(box.x()) + " " + std::to_string(box.y()) + " " +
         std::to_string(box.width()) + " " + std::to_string(box.height()) + " type=22\n  repaint 1 FILE:" + file +
         "\n" + more + "end\n";
}

int requestsOf(const nettest::CorvaSim& sim, const std::string& target) {
  const std::vector<std::string> all = sim.requests();
  return int(std::count(all.begin(), all.end(), target));
}

int reads(const nettest::CorvaSim& sim) {
  int n = 0;
  for (const std::string& r : sim.requests())
    if (r.rfind("UDP readFile?", 0) == 0 || r.find("cgi-bin/ReadFile") != std::string::npos) ++n;
  return n;
}

bool near(QRgb a, QRgb b, int channel) {
  return std::abs(qRed(a) - qRed(b)) <= channel && std::abs(qGreen(a) - qGreen(b)) <= channel &&
         std::abs(qBlue(a) - qBlue(b)) <= channel;
}

// Where a photo is drawn in its box and what it shows there: the rectangle of the
// picture and the colour of each of its quadrants' middles.
struct Shown {
  QRect area;
  std::array<QRgb, 4> quadrants;
};

class PictureGallery : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  void start(const nettest::CorvaSim& sim, int engine, const std::string& extra = "") {
    lvtest::writeFile(pages_.file("Start.html"), startPage("Gallery.teq"));
    ASSERT_GT(child_.pid = e2e::startWithSettings(
                  screen_.display, app_,
                  e2e::serverSettings("http://" + sim.host() + "/Start.html", engine, extra)),
              0);
  }
  // Every photo in its area with its quadrants, and every pixel outside the areas
  // (and outside `others`) the page's background: at once, on one capture.
  std::string mismatches(const QImage& shot, const std::vector<Shown>& shown, int channel,
                         const std::vector<QRect>& others = {}) {
    if (shot.isNull()) return "no capture";
    std::string found;
    for (size_t i = 0; i < shown.size(); ++i) {
      const QRect& a = shown[i].area;
      for (int q = 0; q < 4; ++q) {
        const int x = a.x() + a.width() * (q % 2 == 0 ? 1 : 3) / 4, y = a.y() + a.height() * (q < 2 ? 1 : 3) / 4;
        const QRgb seen = shot.pixel(x, y) & 0xFFFFFF;
        if (!near(seen, shown[i].quadrants[size_t(q)], channel))
          found += "box " + std::to_string(i) + " quadrant " + std::to_string(q) + ": " +
                   QColor(seen).name().toStdString() + "\n";
      }
    }
    int outside = 0;
    for (int y = 0; y < shot.height(); ++y)
      for (int x = 0; x < shot.width(); ++x) {
        const QPoint p(x, y);
        auto in = [&](const QRect& r) { return r.contains(p); };
        if (std::any_of(shown.begin(), shown.end(), [&](const Shown& s) { return in(s.area); }) ||
            std::any_of(others.begin(), others.end(), in))
          continue;
        if ((shot.pixel(x, y) & 0xFFFFFF) != kBackground && outside++ == 0)
          found += "outside the boxes at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                   QColor(shot.pixel(x, y)).name().toStdString() + "\n";
      }
    if (outside > 0) found += std::to_string(outside) + " pixels outside the boxes\n";
    return found;
  }
  // Waits (bounded) until the screen shows exactly that; the last mismatches when not.
  std::string waitShown(const std::vector<Shown>& shown, int channel, const std::vector<QRect>& others = {},
                        int seconds = 120) {
    std::string last;
    within([&] {
      last = mismatches(e2e::captureScreen(screen_, app_.file("screen.png")), shown, channel, others);
      return last.empty();
    }, seconds);
    return last;
  }
  // Waits until the controller has been read `periods` more times.
  bool waitPeriods(const nettest::CorvaSim& sim, int periods) {
    const int before = reads(sim);
    return within([&] { return reads(sim) >= before + periods; }, 60);
  }

  lvtest::TempDir pages_;
};

// ---------------------------------------------------------------- galleries

class Galleries : public PictureGallery, public ::testing::WithParamInterface<Kind> {};

// Five photos in each image mode (none: the top-left part at the photo's own scale;
// 1: kept in proportion; 2: stretched), fifteen files of 36 MB (3000 x 3000) or 24 MB
// (3000 x 2000, PNG) each as decoded, where the image cache holds 100 MB: the photos
// that find no room whole are kept at their box. Each is shown in its box, nothing
// else of the page changes, and each file is fetched once while the page runs.
// The photos past the cache used to be drawn at their own size from the box's corner
// over the rest of the page and fetched every period, or left out.
TEST_P(Galleries, EveryPhotoIsShownInItsBoxOnlyAndFetchedOnce) {
  const Kind kind = GetParam();
  nettest::CorvaSim sim("Tick=1\n", {"--pages", pages_.path()});
  std::string painters;
  std::vector<Shown> shown;
  std::vector<std::string> files;
  for (int i = 0; i < 15; ++i) {
    const int mode = i / 5, n = i % 5;
    const std::string file = "m" + std::to_string(mode) + "_" + std::to_string(n) + kind.extension;
    // Five photos, a file of each per mode; one PNG ends as some encoders write it:
    // without the CRC of its last chunk.
    if (mode == 0) writePhoto(kind, n, pages_.file(file));
    const std::string bytes = lvtest::readFile(pages_.file(files.empty() || mode == 0 ? file : files[size_t(n)]));
    const bool cut = kind.format == Format::Png && i == 7;
    if (cut) {
      ASSERT_EQ(bytes.substr(bytes.size() - 8, 4), "IEND");
    }
    if (mode != 0) lvtest::writeFile(pages_.file(file), cut ? bytes.substr(0, bytes.size() - 4) : bytes);
    files.push_back(file);
    const QRect box = slot(i);
    painters += pictureButton(box, file, "  repaint 9 STRING:" + std::to_string(mode) + "\n");
    const std::array<QRgb, 4> q = quadrantsOf(n);
    if (mode == 0) {
      shown.push_back({box, {q[0], q[0], q[0], q[0]}});  // its top-left part
    } else if (mode == 1 && kind.width * kBoxH > kind.height * kBoxW) {
      const int h = kBoxW * kind.height / kind.width;
      shown.push_back({QRect(box.x(), box.y(), kBoxW, h), q});
    } else if (mode == 1) {
      const int w = (kBoxH * kind.width + kind.height / 2) / kind.height;
      shown.push_back({QRect(box.x(), box.y(), w, kBoxH), q});
    } else {
      shown.push_back({box, q});
    }
  }
  e2e::writeServedPage(pages_.path(), "Gallery.teq", pageOf(painters));
  start(sim, kind.engine);
  const std::string missing = waitShown(shown, kind.channel);
  EXPECT_EQ(missing, "") << logText();
  ASSERT_TRUE(waitPeriods(sim, 10)) << sim.control("requests");
  for (const std::string& file : files) EXPECT_EQ(requestsOf(sim, "/" + file), 1) << file << logText();
  EXPECT_EQ(mismatches(e2e::captureScreen(screen_, app_.file("screen.png")), shown, kind.channel), "");
}

std::string nameOf(const Kind& kind) {
  static const char* const names[] = {"Jpeg", "Png", "Bmp", "Gif"};
  return std::string(names[int(kind.format)]) + (kind.engine == 0 ? "OwnEngine" : "Libcurl");
}

void PrintTo(const Kind& kind, std::ostream* os) {
  *os << nameOf(kind) << " " << kind.width << " x " << kind.height;
}

std::string kindName(const ::testing::TestParamInfo<Kind>& info) { return nameOf(info.param); }

INSTANTIATE_TEST_SUITE_P(Formats, Galleries,
                         ::testing::Values(Kind{Format::Jpeg, ".jpg", 3000, 3000, 0, 24},
                                           Kind{Format::Png, ".png", 3000, 2000, 3, 0},
                                           Kind{Format::Bmp, ".bmp", 3000, 3000, 3, 0},
                                           Kind{Format::Gif, ".gif", 3000, 3000, 0, 0}),
                         kindName);

// ---------------------------------------------------------------- boxes following a value

class FollowingBoxes : public PictureGallery, public ::testing::WithParamInterface<int> {};

// A level drawn from a 400 x 40 bar whose width follows a value (stretched) and a
// tank from a 1000 x 1000 photo whose height follows it (in proportion), the value
// changing every period: each picture is fetched once and drawn at every size from
// its one copy. Each new size used to be a new entry, fetched and decoded again.
TEST_P(FollowingBoxes, APictureWhoseBoxFollowsAValueIsFetchedOnce) {
  nettest::CorvaSim sim("Tick=1\nLevel=0\n", {"--pages", pages_.path()});
  const Kind bar{Format::Bmp, ".bmp", 400, 40, 0, 0};
  const Kind tank{Format::Jpeg, ".jpg", 1000, 1000, 0, 24};
  writePhoto(bar, 0, pages_.file("bar.bmp"));
  writePhoto(tank, 1, pages_.file("tank.jpg"));
  e2e::writeServedPage(pages_.path(), "Gallery.teq",
                       pageOf(pictureButton(QRect(20, 20, 100, 40), "bar.bmp",
                                            "  repaint 9 STRING:2\n  repaint 54 PPO:Level\n") +
                              pictureButton(QRect(600, 100, 200, 100), "tank.jpg", "  repaint 55 PPO:Level\n")));
  start(sim, GetParam());
  // The value changes every period for a while.
  for (int level = 0; level <= 300; level += 10) {
    sim.control("set?Level=" + std::to_string(level));
    ASSERT_TRUE(waitPeriods(sim, 1)) << sim.control("requests");
  }
  sim.control("set?Level=150");
  // At 150: the bar 250 x 40 stretched, the tank 250 x 250 kept square.
  const std::array<QRgb, 4> b = quadrantsOf(0), t = quadrantsOf(1);
  EXPECT_EQ(waitShown({{QRect(20, 20, 250, 40), b}, {QRect(600, 100, 250, 250), t}}, 24), "") << logText();
  EXPECT_EQ(requestsOf(sim, "/bar.bmp"), 1) << sim.control("requests");
  EXPECT_EQ(requestsOf(sim, "/tank.jpg"), 1) << sim.control("requests");
}

std::string engineName(const ::testing::TestParamInfo<int>& info) {
  return info.param == 0 ? "OwnEngine" : "Libcurl";
}

INSTANTIATE_TEST_SUITE_P(Engines, FollowingBoxes, ::testing::Values(0, 3), engineName);

// ---------------------------------------------------------------- a cache that cannot hold them

// Three photos stretched into their boxes where the image cache holds two copies of
// a box: the third is shown as a grey frame with its diagonals in its box, with its
// line in the log, and fetched once while the others are shown.
TEST_F(PictureGallery, APhotoWithNoRoomEvenAtItsBoxIsMarkedInItsBoxAndFetchedOnce) {
  nettest::CorvaSim sim("Tick=1\n", {"--pages", pages_.path()});
  const Kind kind{Format::Jpeg, ".jpg", 3000, 3000, 0, 24};
  std::string painters;
  for (int i = 0; i < 3; ++i) {
    writePhoto(kind, i, pages_.file("p" + std::to_string(i) + ".jpg"));
    painters += pictureButton(slot(i), "p" + std::to_string(i) + ".jpg", "  repaint 9 STRING:2\n");
  }
  e2e::writeServedPage(pages_.path(), "Gallery.teq", pageOf(painters));
  // Room for two box copies (240 x 160 x 4 bytes and a little) and not three.
  start(sim, 3, "  <img_mem_max>400000</img_mem_max>\r\n");
  const QRect third = slot(2);
  const std::string line = "Picture p2.jpg refused: the pictures shown with it fill the image cache (390 KB)";
  ASSERT_TRUE(e2e::waitForText(log(), line, 120)) << logText();
  EXPECT_EQ(waitShown({{slot(0), quadrantsOf(0)}, {slot(1), quadrantsOf(1)}}, kind.channel, {third}), "");
  ASSERT_TRUE(waitPeriods(sim, 10));
  const QImage shot = e2e::captureScreen(screen_, app_.file("screen.png"));
  for (const QPoint& p : {third.topLeft(), third.bottomRight(), third.center(), QPoint(third.left(), third.bottom())})
    EXPECT_EQ(shot.pixel(p) & 0xFFFFFF, kPlaceholder) << p.x() << "," << p.y();
  EXPECT_EQ(shot.pixel(third.center() + QPoint(0, 20)) & 0xFFFFFF, kBackground);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(requestsOf(sim, "/p" + std::to_string(i) + ".jpg"), 1) << i;
  EXPECT_EQ(lvtest::timesLogged(logText(), line), 1u);
}

// ---------------------------------------------------------------- X bitmaps

class XBitmaps : public PictureGallery, public ::testing::WithParamInterface<int> {};

// An X bitmap with a row of as many values as its width takes.
std::string xbitmap(int width, int rows, const char* value) {
  std::string text = "#define b_width " + std::to_string(width) + "\n#define b_height " + std::to_string(rows) +
                     "\nstatic unsigned char b_bits[] = {\n";
  for (int i = 0; i < rows * ((width + 7) / 8); ++i) text += std::string(i == 0 ? "" : ", ") + value;
  return text + " };\n";
}

// A 64 x 64 X bitmap of set bits in a box of 20 x 20 shows its top-left part inside
// the box only, and one of alternate bits in a larger stretched box shows them at
// their own scale from its corner, the unset bits leaving the page as it was. Each
// file is fetched once while the page runs. X bitmaps used to be drawn whole over
// the page around their box and fetched in every period.
TEST_P(XBitmaps, AnXBitmapIsDrawnInsideItsBoxAndFetchedOnce) {
  nettest::CorvaSim sim("Tick=1\n", {"--pages", pages_.path()});
  lvtest::writeFile(pages_.file("full.xbm"), xbitmap(64, 64, "0xFF"));
  lvtest::writeFile(pages_.file("alternate.xbm"), xbitmap(16, 16, "0x55"));
  const QRect small(100, 100, 20, 20), large(400, 100, 200, 100);
  e2e::writeServedPage(pages_.path(), "Gallery.teq",
                       pageOf(pictureButton(small, "full.xbm") +
                              pictureButton(large, "alternate.xbm", "  repaint 9 STRING:2\n")));
  start(sim, GetParam());
  const std::array<QRgb, 4> black{0, 0, 0, 0};
  EXPECT_EQ(waitShown({{small, black}}, 0, {large}), "") << logText();
  ASSERT_TRUE(waitPeriods(sim, 10)) << sim.control("requests");
  const QImage shot = e2e::captureScreen(screen_, app_.file("screen.png"));
  std::string wrong;
  for (int y = large.top(); y <= large.bottom(); ++y)
    for (int x = large.left(); x <= large.right(); ++x) {
      const bool set = x - large.left() < 16 && y - large.top() < 16 && (x - large.left()) % 2 == 0;
      if ((shot.pixel(x, y) & 0xFFFFFF) != (set ? 0u : kBackground) && wrong.empty())
        wrong = std::to_string(x) + "," + std::to_string(y) + ": " + QColor(shot.pixel(x, y)).name().toStdString();
    }
  EXPECT_EQ(wrong, "");
  EXPECT_EQ(requestsOf(sim, "/full.xbm"), 1) << sim.control("requests");
  EXPECT_EQ(requestsOf(sim, "/alternate.xbm"), 1) << sim.control("requests");
}

INSTANTIATE_TEST_SUITE_P(Engines, XBitmaps, ::testing::Values(0, 3), engineName);

// ---------------------------------------------------------------- a transfer that stalls

class StalledPictures : public PictureGallery, public ::testing::WithParamInterface<int> {};

// A photo whose transfer stalls after its first 100 bytes: each of its three tries
// asks for it once and fails at the engine's time-out, and the page then runs on.
// Every decoder used to open it again after the failed read, each waiting for the
// time-out: three times the fetches, which held the page run for a minute and more;
// the own engine's open asked twice after a broken transfer.
TEST_P(StalledPictures, AStalledPictureIsFetchedOncePerTry) {
  nettest::CorvaSim sim("Tick=1\n", {"--pages", pages_.path()});
  const Kind kind{Format::Jpeg, ".jpg", 300, 200, 0, 24};
  writePhoto(kind, 0, pages_.file("stalled.jpg"));
  e2e::writeServedPage(pages_.path(), "Gallery.teq",
                       pageOf(pictureButton(slot(0), "stalled.jpg", "  repaint 9 STRING:2\n")));
  // The picture's first 100 bytes, then nothing (the page files come whole).
  sim.option("trickle_s", "600");
  sim.option("file_stall", "100");
  start(sim, GetParam());
  ASSERT_TRUE(within([&] { return requestsOf(sim, "/stalled.jpg") >= 3; }, 300)) << sim.control("requests");
  // Past the tries the page runs again.
  ASSERT_TRUE(within([&] { return waitPeriods(sim, 20); }, 300)) << sim.control("requests");
  EXPECT_EQ(requestsOf(sim, "/stalled.jpg"), 3) << sim.control("requests") << logText();
}

INSTANTIATE_TEST_SUITE_P(Engines, StalledPictures, ::testing::Values(0, 3), engineName);

// ---------------------------------------------------------------- a scaled page

// A page shown at the scale factor 0.5: a photo of 600 x 400 without image mode in
// a box of 440 x 280 is drawn at its size scaled (300 x 200) from the box's corner
// and shows only inside the box (220 x 140), as at scale 1. It used to be drawn whole
// over the page below and right of its box.
TEST_F(PictureGallery, AnUnstretchedPictureOfAScaledPageStaysInItsBox) {
  nettest::CorvaSim sim("Tick=1\n", {"--pages", pages_.path()});
  const Kind kind{Format::Png, ".png", 600, 400, 3, 0};
  writePhoto(kind, 0, pages_.file("photo.png"));
  e2e::writeServedPage(pages_.path(), "Gallery.teq",
                       pageOf(pictureButton(QRect(100, 100, 440, 280), "photo.png", "  repaint 9 STRING:0\n")));
  start(sim, kind.engine, "  <scale_factor>0.5</scale_factor>\r\n");
  // The page takes the window's top-left 512 x 384; the rest is not the page's.
  const std::vector<QRect> notThePage{QRect(510, 0, 514, 768), QRect(0, 382, 1024, 386)};
  EXPECT_EQ(waitShown({{QRect(50, 50, 220, 140), quadrantsOf(0)}}, kind.channel, notThePage), "") << logText();
}

}  // namespace
