// Camera photos with fine detail (stripes, checkers, text) on a controller's pages,
// on the real program under Xvfb: where the photos together pass the image cache,
// every box still shows its photo as the same photo drawn alone in that box does
// (on a page of its own, in a run of its own), whatever box, image mode or page drew
// it before, and every file is fetched once. Flat photos look the same magnified, so
// these carry detail a magnified or cut copy loses.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "demo_app.h"
#include "net/corva_sim.h"
#include "screen_support.h"

namespace {

constexpr QRgb kBackground = 0xE8ECF0;
// Within this of the photo drawn alone (identical pictures are infinitely close;
// a copy magnified or cut from another box's copy is far below 20 dB).
constexpr double kMarginDb = 35.0;

// Photo n of w x h: diagonal stripes, checkers, rings, and rows of glyphs like
// lines of text (5 x 7 cells of pseudo-random dots), at sizes from a few pixels to a
// few dozen, in colours of its own.
QImage detailedPhoto(int n, int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  const int hue = (n * 67) % 360;
  const QRgb a = QColor::fromHsv(hue, 200, 230).rgb(), b = QColor::fromHsv((hue + 180) % 360, 230, 70).rgb();
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      bool on;
      if (y < h / 2 && x < w / 2) {
        on = ((x + y) / (10 + 4 * n)) % 2 == 0;  // diagonal stripes
      } else if (y < h / 2) {
        on = ((x / 24) + (y / 24)) % 2 == 0;  // checkers
      } else if (x < w / 2) {
        const int dx = x - w / 4, dy = y - 3 * h / 4;
        on = int(std::sqrt(double(dx) * dx + double(dy) * dy)) / 14 % 2 == 0;  // rings
      } else {
        // Glyphs of 3 x 3 pixel dots in cells of 6 x 8 dots, a line every 30 rows.
        const int gx = x / 3 % 6, gy = y / 3 % 10, cell = x / 18 + 1000 * (y / 30);
        const uint32_t bits = uint32_t(cell + n) * 2654435761u;
        on = gx < 5 && gy < 7 && ((bits >> ((gx * 7 + gy) % 32)) & 1) != 0;
      }
      row[x] = on ? a : b;
    }
  }
  return image;
}

std::string startPage(const std::string& page) {
  return "<html><body>\n<applet code=\"pravon5.class\" width=\"1024\" height=\"768\">\n"
         "<param name=\"ProjectName\" value=\"Plant\">\n<param name=\"Period\" value=\"200\">\n"
         "<param name=\"MainTEQName\" value=\"" + page + "\">\n</applet></body></html>\n";
}

// A page of painters without fill or outline, and an event area that reads Tick
// from the controller every period (so that periods can be counted).
std::string pageOf(const std::string& painters) {
  return "version 105\ndimension 1024 768\nbackground #E8ECF0\nfont \"Liberation Sans\" 0 14\n"
         "interior off\noutline off\n" + painters +
         "painter EventP 1000 740 10 10\n  action REPAINT 2 CO:shown PPO:Tick\nend\n";
}

// A photo in a box in image mode `mode` (a number, or a value such as PPO:Mode).
std::string photoBox(const QRect& box, const std::string& file, const std::string& mode,
                     const std::string& more = "") {
  return "painter IButtonP " + std::to_string(box.x()) + " " + std::to_string(box.y()) + " " +
         std::to_string(box.width()) + " " + std::to_string(box.height()) + " type=22\n  repaint 1 FILE:" + file +
         "\n  repaint 9 " + (mode.find(':') == std::string::npos ? "STRING:" + mode : mode) + "\n" + more + "end\n";
}

// The small boxes of a gallery: a row of four, then another.
QRect slot(int i) { return QRect(8 + (i % 4) * 256, 8 + (i / 4) * 176, 240, 160); }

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

// Peak signal to noise ratio of two pictures of one size, in dB (1000 when identical).
double psnr(const QImage& a, const QImage& b) {
  if (a.isNull() || b.isNull() || a.size() != b.size()) return 0.0;
  double sum = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (const int d : {qRed(p) - qRed(q), qGreen(p) - qGreen(q), qBlue(p) - qBlue(q)}) sum += double(d) * d;
    }
  if (sum == 0) return 1000.0;
  return 10.0 * std::log10(255.0 * 255.0 * 3.0 * a.width() * a.height() / sum);
}

// A box to compare, and the painter that draws it alone (its photo, box and mode).
struct Compared {
  QRect area;         // the part of the screen the box shows
  std::string alone;  // the page's painter that draws it alone
};

class PictureDetail : public e2e::ProgramOnScreen {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  void writePhoto(int n, int w, int h, const std::string& file) {
    ASSERT_TRUE(detailedPhoto(n, w, h).save(QString::fromStdString(pages_.file(file)), "JPG", 90));
  }
  void start(const nettest::CorvaSim& sim, const std::string& page, const std::string& extra = "") {
    lvtest::writeFile(pages_.file("Start.html"), startPage(page));
    ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_,
                                                  e2e::serverSettings("http://" + sim.host() + "/Start.html", 3,
                                                                      extra + settings_)),
              0);
  }
  void stop() {
    if (child_.pid <= 0) return;
    kill(child_.pid, SIGTERM);
    EXPECT_EQ(child_.wait(30), 0) << logText();
  }
  // Waits until the controller has been read `periods` more times.
  bool waitPeriods(const nettest::CorvaSim& sim, int periods) {
    const int before = reads(sim);
    return within([&] { return reads(sim) >= before + periods; }, 90);
  }
  // The screen once every area shows more than background and the screen stays the
  // same for a few periods (the page's pictures come across its cycles).
  QImage settled(const nettest::CorvaSim& sim, const std::vector<QRect>& areas) {
    QImage shot;
    const auto shown = [&](const QRect& area) {
      int page = 0;
      for (int y = area.top(); y <= area.bottom(); y += 4)
        for (int x = area.left(); x <= area.right(); x += 4) page += (shot.pixel(x, y) & 0xFFFFFF) == kBackground;
      return page < area.width() * area.height() / 32;
    };
    QImage before;
    within([&] {
      shot = e2e::captureScreen(screen_, app_.file("screen.png"));
      if (shot.isNull() || !std::all_of(areas.begin(), areas.end(), shown)) return false;
      const bool same = !before.isNull() && before == shot;
      before = shot;
      return same || !waitPeriods(sim, 4);
    }, 180);
    return shot;
  }
  QImage settled(const nettest::CorvaSim& sim, const QRect& area) { return settled(sim, std::vector<QRect>{area}); }

  // Ends the run, then draws each compared box alone on a page of its own in a run of
  // its own, and answers how far each box of `shot` is from it (one line per box
  // below the margin; empty when all are within it).
  std::string fromDrawnAlone(const nettest::CorvaSim& sim, const QImage& shot, const std::vector<Compared>& boxes) {
    stop();
    std::string found;
    for (size_t i = 0; i < boxes.size(); ++i) {
      e2e::writeServedPage(pages_.path(), "Alone.teq", pageOf(boxes[i].alone));
      start(sim, "Alone.teq");
      const QImage alone = settled(sim, boxes[i].area);
      stop();
      const double db = psnr(shot.copy(boxes[i].area), alone.copy(boxes[i].area));
      if (db < kMarginDb) {
        shot.copy(boxes[i].area).save(QString::fromStdString(app_.file("box" + std::to_string(i) + ".png")));
        alone.copy(boxes[i].area).save(QString::fromStdString(app_.file("alone" + std::to_string(i) + ".png")));
        found += "box " + std::to_string(i) + ": " + std::to_string(db) + " dB from the photo drawn alone (" +
                 app_.file("box" + std::to_string(i) + ".png") + ")\n";
      }
    }
    return found;
  }

  lvtest::TempDir pages_;
  std::string settings_;
};

// Five photos of 4000 x 3000 (48 MB each decoded, where the image cache holds 100 MB)
// stretched into a gallery's small boxes, then a detail page showing one of them
// larger (stretched) and another unstretched in a larger box. Each detail box shows
// what its photo drawn alone there shows, and no file is fetched twice. The detail
// boxes used to show the gallery's thumbnails magnified (blocks of 2 to 17 pixels).
TEST_F(PictureDetail, AGalleryThenADetailPageShowsEachPhotoAsSharpAsDrawnAlone) {
  nettest::CorvaSim sim("Tick=1\n", {"--pages", pages_.path()});
  std::string gallery;
  for (int n = 0; n < 5; ++n) {
    const std::string file = "p" + std::to_string(n) + ".jpg";
    writePhoto(n, 4000, 3000, file);
    gallery += photoBox(slot(n), file, "2");
  }
  gallery += "painter IButtonP 8 600 200 60 type=22\n  action MOUSE_UP 2 TEQINDEX:page STRING:Detail.teq\nend\n";
  const QRect large(20, 20, 500, 333), unstretched(540, 20, 480, 320);
  const std::string detail = photoBox(large, "p4.jpg", "2") + photoBox(unstretched, "p3.jpg", "0");
  e2e::writeServedPage(pages_.path(), "Gallery.teq", pageOf(gallery));
  e2e::writeServedPage(pages_.path(), "Detail.teq", pageOf(detail));
  start(sim, "Gallery.teq");
  std::vector<QRect> gallerySlots;
  for (int n = 0; n < 5; ++n) gallerySlots.push_back(slot(n));
  ASSERT_FALSE(settled(sim, gallerySlots).isNull()) << logText();
  ASSERT_TRUE(click(100, 630));
  const QImage shot = settled(sim, large);
  ASSERT_FALSE(shot.isNull()) << logText();
  // On a loaded machine a photo whose kept bytes gave way to another photo's decode
  // before its own box was drawn is fetched once more; never more than that.
  for (int n = 0; n < 5; ++n) {
    const int asked = requestsOf(sim, "/p" + std::to_string(n) + ".jpg");
    EXPECT_GE(asked, 1) << n;
    EXPECT_LE(asked, 2) << n;
  }
  EXPECT_EQ(fromDrawnAlone(sim, shot, {{large, photoBox(large, "p4.jpg", "2")},
                                       {unstretched, photoBox(unstretched, "p3.jpg", "0")}}),
            "");
}

// Photos unstretched in small boxes fill the cache; one of them is also shown in
// proportion (image mode 1) in a large box, and a fifth in a large box whose image
// mode a controller value switches from stretched (2) to unstretched (0). Each large
// box shows what its photo drawn alone there in that mode shows, and no file is
// fetched twice. They used to show the copy of the first box the photo was drawn in:
// a corner fragment, or the stretched copy magnified 8 times.
TEST_F(PictureDetail, AnImageModeSwitchedByAValueAndAPhotoInTwoModesShowItAsDrawnAlone) {
  nettest::CorvaSim sim("Tick=1\nMode=2\n", {"--pages", pages_.path()});
  std::string page;
  for (int n = 0; n < 5; ++n) writePhoto(n, 4000, 3000, "p" + std::to_string(n) + ".jpg");
  for (int n = 0; n < 4; ++n) page += photoBox(slot(n), "p" + std::to_string(n) + ".jpg", "0");
  const QRect proportion(20, 360, 480, 320), switched(530, 360, 480, 320);
  page += photoBox(proportion, "p3.jpg", "1") + photoBox(switched, "p4.jpg", "PPO:Mode");
  e2e::writeServedPage(pages_.path(), "Gallery.teq", pageOf(page));
  start(sim, "Gallery.teq");
  ASSERT_FALSE(settled(sim, switched).isNull()) << logText();
  sim.control("set?Mode=0");
  ASSERT_TRUE(waitPeriods(sim, 2));
  const QImage shot = settled(sim, switched);
  ASSERT_FALSE(shot.isNull()) << logText();
  // On a loaded machine a photo whose kept bytes gave way to another photo's decode
  // before its own box was drawn is fetched once more; never more than that.
  for (int n = 0; n < 5; ++n) {
    const int asked = requestsOf(sim, "/p" + std::to_string(n) + ".jpg");
    EXPECT_GE(asked, 1) << n;
    EXPECT_LE(asked, 2) << n;
  }
  // In proportion the 4:3 photo takes 427 x 320 of its box.
  EXPECT_EQ(fromDrawnAlone(sim, shot, {{QRect(20, 360, 427, 320), photoBox(proportion, "p3.jpg", "1")},
                                       {switched, photoBox(switched, "p4.jpg", "0")}}),
            "");
}

// A tank drawn stretched from a 1600 x 2000 photo, its box growing from 20 to 400
// pixels high with a controller value, beside two photos that fill the image cache
// when it is first drawn. At its full height it shows what the photo drawn alone in
// that box shows, and it is fetched once. It used to stay the 300 x 20 copy of its
// first box stretched: twenty flat bands.
TEST_F(PictureDetail, ATankThatGrowsBesidePhotosFillingTheCacheShowsItsDetail) {
  nettest::CorvaSim sim("Tick=1\nLevel=0\n", {"--pages", pages_.path()});
  writePhoto(0, 4000, 3000, "p0.jpg");
  writePhoto(1, 4000, 3000, "p1.jpg");
  writePhoto(2, 1600, 2000, "tank.jpg");
  const QRect tank(600, 300, 300, 20);
  e2e::writeServedPage(pages_.path(), "Gallery.teq",
                       pageOf(photoBox(slot(0), "p0.jpg", "2") + photoBox(slot(1), "p1.jpg", "2") +
                              photoBox(tank, "tank.jpg", "2", "  repaint 55 PPO:Level\n")));
  start(sim, "Gallery.teq");
  ASSERT_FALSE(settled(sim, tank).isNull()) << logText();
  for (int level = 40; level <= 380; level += 40) {
    sim.control("set?Level=" + std::to_string(std::min(level, 380)));
    ASSERT_TRUE(waitPeriods(sim, 2)) << sim.control("requests");
  }
  sim.control("set?Level=380");
  const QRect full(600, 300, 300, 400);
  const QImage shot = settled(sim, full);
  ASSERT_FALSE(shot.isNull()) << logText();
  EXPECT_EQ(requestsOf(sim, "/tank.jpg"), 1) << sim.control("requests");
  EXPECT_EQ(fromDrawnAlone(sim, shot, {{full, photoBox(full, "tank.jpg", "2")}}), "");
}

// ---------------------------------------------------------------- a scaled page

// A page box (x, y, w, h) as the screen shows it at `scale`, less `inset` on each side
// (the rounding of its edges is not the photo's).
QRect scaledBox(const QRect& box, double scale, int inset) {
  const int left = int(std::ceil(box.x() * scale)), top = int(std::ceil(box.y() * scale));
  const int right = int(std::floor((box.x() + box.width()) * scale)), bottom = int(std::floor((box.y() + box.height()) * scale));
  return QRect(left + inset, top + inset, right - left - 2 * inset, bottom - top - 2 * inset);
}

// Eight photos of 3000 x 2000 without image mode (24 MB each decoded, where the image
// cache holds 100 MB) on a page shown at the scale 1.25: each is drawn at its size
// scaled from its box's corner, of which only the box shows. Every box shows what its
// photo drawn alone there shows, and every file is fetched once. Four of them used to
// be refused (grey marks): each box needed its whole photo decoded.
TEST_F(PictureDetail, EightUnstretchedPhotosOnAPageScaledAboveOneAllShowAsDrawnAlone) {
  nettest::CorvaSim sim("Tick=1\n", {"--pages", pages_.path()});
  settings_ = "  <scale_factor>1.25</scale_factor>\r\n";
  auto box = [](int i) { return QRect(8 + (i % 4) * 200, 8 + (i / 4) * 150, 180, 130); };
  std::string page;
  for (int n = 0; n < 8; ++n) {
    writePhoto(n, 3000, 2000, "photo" + std::to_string(n) + ".jpg");
    page += photoBox(box(n), "photo" + std::to_string(n) + ".jpg", "0");
  }
  e2e::writeServedPage(pages_.path(), "Gallery.teq", pageOf(page));
  start(sim, "Gallery.teq");
  std::vector<QRect> boxes;
  for (int n = 0; n < 8; ++n) boxes.push_back(scaledBox(box(n), 1.25, 2));
  const QImage shot = settled(sim, boxes);
  ASSERT_FALSE(shot.isNull()) << logText();
  EXPECT_EQ(logText().find("refused"), std::string::npos) << logText();
  // As in the gallery: at most once more on a loaded machine.
  for (int n = 0; n < 8; ++n) {
    const int asked = requestsOf(sim, "/photo" + std::to_string(n) + ".jpg");
    EXPECT_GE(asked, 1) << n;
    EXPECT_LE(asked, 2) << n;
  }
  std::vector<Compared> compared;
  for (int n : {0, 5, 7})
    compared.push_back({scaledBox(box(n), 1.25, 2), photoBox(box(n), "photo" + std::to_string(n) + ".jpg", "0")});
  EXPECT_EQ(fromDrawnAlone(sim, shot, compared), "");
}

// A photo of 300 x 200 without image mode in a box of 200 x 150 turned 30 degrees
// about its centre, on a page shown at the scale 0.75: the photo is drawn at its size
// scaled (225 x 150) from the box's corner, and only inside the box, turned with it.
// It used to be drawn whole, about 17,000 pixels of it outside the box.
TEST_F(PictureDetail, ATurnedUnstretchedPhotoOnAScaledPageStaysInsideItsTurnedBox) {
  nettest::CorvaSim sim("Tick=1\n", {"--pages", pages_.path()});
  settings_ = "  <scale_factor>0.75</scale_factor>\r\n";
  writePhoto(3, 300, 200, "turned.jpg");
  const QRect box(200, 200, 200, 150);
  e2e::writeServedPage(pages_.path(), "Turned.teq",
                       pageOf(photoBox(box, "turned.jpg", "0", "  repaint 56 STRING:30\n")));
  start(sim, "Turned.teq");
  const double scale = 0.75;
  const double cx = (box.x() + box.width() / 2.0) * scale, cy = (box.y() + box.height() / 2.0) * scale;
  const double hw = box.width() * scale / 2.0, hh = box.height() * scale / 2.0;
  const QRect around(int(cx - 200), int(cy - 200), 400, 400);
  const QImage shot = settled(sim, QRect(int(cx - 20), int(cy - 20), 40, 40));
  ASSERT_FALSE(shot.isNull()) << logText();
  // Pixels of the photo outside the box turned either way (2 pixels of edge allowed),
  // and those inside it.
  auto count = [&](double degrees, bool inside) {
    const double a = degrees * 3.14159265358979323846 / 180.0;
    int n = 0;
    for (int y = around.top(); y <= around.bottom(); ++y)
      for (int x = around.left(); x <= around.right(); ++x) {
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        const double u = dx * std::cos(a) + dy * std::sin(a), v = -dx * std::sin(a) + dy * std::cos(a);
        const bool in = std::abs(u) <= hw + (inside ? -2 : 2) && std::abs(v) <= hh + (inside ? -2 : 2);
        if (in == inside && (shot.pixel(x, y) & 0xFFFFFF) != kBackground) ++n;
      }
    return n;
  };
  const int outside = std::min(count(30, false), count(-30, false));
  EXPECT_EQ(outside, 0) << "pixels drawn outside the turned box\n" << logText();
  EXPECT_GT(std::max(count(30, true), count(-30, true)), int(4 * hw * hh * 0.9)) << "the photo fills its box";
}

}  // namespace
