// The page's own files and pictures come across the worker's cycles on the real
// program, on both HTTP engines: while the next page's file and its photo come over a
// slow link, the page shown runs on (a web client's library calls are answered within
// a second, a live value is shown), and the photo shows once it has come, whole. Two
// galleries visited in turn fetch each unchanged photo once: the next visits ask with
// the photo's validators; a photo changed on the server is fetched again.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "demo_app.h"
#include "net/corva_sim.h"
#include "remote/web_client.h"
#include "screen_support.h"

namespace {

std::string startPage(const std::string& main, int period = 200) {
  return "<html><body>\n<applet code=\"pravon5.class\" width=\"1024\" height=\"768\">\n"
         "<param name=\"ProjectName\" value=\"Plant\">\n<param name=\"Period\" value=\"" +
         std::to_string(period) + "\">\n"
         "<param name=\"MainTEQName\" value=\"" + main + "\">\n</applet></body></html>\n";
}

const char kHead[] = "version 105\ndimension 1024 768\nbackground #E8ECF0\nfont \"Liberation Sans\" 0 14\n"
                     "interior off\noutline off\n";

// The live value: Speed copied into CO:shown at each redraw (the log tells each write).
const char kLiveValue[] = "painter EventP 900 700 10 10\n  action REPAINT 2 CO:shown PPO:Speed\nend\n";

std::string picture(const QRect& box, const std::string& file, int mode) {
  return "painter IButtonP " + std::to_string(box.x()) + " " + std::to_string(box.y()) + " " +
         std::to_string(box.width()) + " " + std::to_string(box.height()) + " type=22\n  repaint 1 FILE:" + file +
         "\n  repaint 9 STRING:" + std::to_string(mode) + "\nend\n";
}

// Stripes of `hue` with noise in every channel of every pixel: such a photo packs to
// about 3 bytes a pixel, so its file's size follows its area.
QImage noisyPhoto(int w, int h, int hue, unsigned seed) {
  QImage image(w, h, QImage::Format_RGB32);
  std::mt19937 random(seed);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      const QColor c = QColor::fromHsv(hue, 220, (x / 8 + y / 8) % 2 == 0 ? 90 : 200);
      const auto noisy = [&](int v) { return std::clamp(v - 24 + int(random() % 48), 0, 255); };
      row[x] = qRgb(noisy(c.red()), noisy(c.green()), noisy(c.blue()));
    }
  }
  return image;
}

// A camera photo of 1.3 MB: stripes of `hue` over its top 40 %, which keep their hue
// however it is scaled, and noise below them.
QImage cameraPhoto(int hue, unsigned seed) {
  constexpr int kW = 1000, kH = 700;
  QImage image(kW, kH, QImage::Format_RGB32);
  std::mt19937 random(seed);
  for (int y = 0; y < kH; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < kW; ++x)
      row[x] = y < kH * 2 / 5 ? QColor::fromHsv(hue, 220, (x / 16 + y / 16) % 2 == 0 ? 110 : 220).rgb()
                              : qRgb(int(random() % 256), int(random() % 256), int(random() % 256));
  }
  return image;
}

// Pixels of `area` on the screen that differ from the photo drawn there at its own
// scale (-1: no capture).
int differing(const QImage& shot, const QImage& photo, const QRect& area) {
  if (shot.isNull()) return -1;
  int n = 0;
  for (int y = 0; y < area.height(); ++y)
    for (int x = 0; x < area.width(); ++x)
      if ((shot.pixel(area.x() + x, area.y() + y) & 0xFFFFFF) != (photo.pixel(x, y) & 0xFFFFFF)) ++n;
  return n;
}

// The share of `area` on the screen in that hue (a stretched photo of it).
double hueShare(const QImage& shot, const QRect& area, int hue) {
  if (shot.isNull()) return 0;
  int n = 0;
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) {
      const QColor c(shot.pixel(x, y));
      const int d = std::abs(c.hsvHue() - hue);
      if (c.hsvSaturation() > 150 && std::min(d, 360 - d) <= 12) ++n;
    }
  return double(n) / (area.width() * area.height());
}

class PageTransfers : public e2e::ProgramOnScreen, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override { ASSERT_TRUE(screen_.start()) << "Xvfb did not start"; }
  void launch(const std::string& extra = "", int period = 200) {
    port_ = webtest::freePort();
    lvtest::writeFile(pages_.file("Start.html"), startPage("Main.teq", period));
    const std::string url = "http://" + sim_->host() + "/Start.html";
    const std::string web = "  <httpd_enabled>1</httpd_enabled>\r\n  <http_port>" + std::to_string(port_) +
                            "</http_port>\r\n" + extra;
    ASSERT_GT(child_.pid = e2e::startWithSettings(screen_.display, app_, e2e::serverSettings(url, GetParam(), web)), 0);
    ASSERT_TRUE(e2e::waitForText(log(), "Page running: Main.teq", 60)) << logText();
  }
  // A library call of a web client: its HTTP status and the seconds it took.
  std::pair<int, double> libraryCall(const std::string& function, const std::string& name) {
    const std::string out = lvtest::commandOutput(
        "curl -s -o /dev/null -w '%{http_code} %{time_total}' --max-time 10 --data-binary '<body><n>Param_0</n><v>" +
        function + "</v><n>Param_2</n><v>" + name + "</v></body>' http://127.0.0.1:" + std::to_string(port_) +
        "/cgi-bin/LVLibService.cgi");
    int status = 0;
    double seconds = 99;
    std::sscanf(out.c_str(), "%d %lf", &status, &seconds);
    return {status, seconds};
  }
  // Until `done` holds (at most `seconds`): each library call answered 200 within a
  // second and each new value of Speed shown. The calls made.
  int answersUntil(const std::function<bool()>& done, int seconds) {
    int calls = 0;
    for (int i = 0; i < seconds && !done(); ++i, ++calls) {
      const auto [status, took] = libraryCall("ReadContainer", "shown");
      EXPECT_EQ(status, 200) << "call " << i;
      EXPECT_LT(took, 1.0) << "call " << i;
      const std::string value = std::to_string(100 + i);
      sim_->control("set?Speed=" + value);
      EXPECT_TRUE(e2e::waitForText(log(), "Write CO shown=\"" + value + "\"", 10)) << "value " << value;
    }
    return calls;
  }
  // Changes to `page` through a library call and waits until it runs.
  void visit(const std::string& page, int times) {
    const auto [status, took] = libraryCall("LoadTEQ", page);
    ASSERT_EQ(status, 200);
    EXPECT_LT(took, 1.0);
    ASSERT_TRUE(waitFor([&] { return lvtest::timesLogged(logText(), "Page running: " + page) >= size_t(times); }, 60))
        << logText();
  }
  int served(const std::string& line) {
    const std::string all = sim_->control("served");
    int n = 0;
    for (size_t at = all.find(line + "\n"); at != std::string::npos; at = all.find(line + "\n", at + 1))
      if (at == 0 || all[at - 1] == '\n') ++n;
    return n;
  }

  lvtest::TempDir pages_;
  std::unique_ptr<nettest::CorvaSim> sim_;
  uint16_t port_ = 0;
};

// A page file of 10 KB at 1 KB/s and then its photo of 48 KB at 4 KB/s (a 50 KB page
// file at 2 KB/s and a 2.4 MB photo at 30 KB/s, only quicker): the page shown runs
// on while each comes. The worker used to be held for the whole of each (the library
// calls not taken in time, no value read), and a file that took longer than the
// request's deadline was cut there and never shown.
TEST_P(PageTransfers, APageFileAndItsPhotoComeWhileThePageRuns) {
  sim_ = std::make_unique<nettest::CorvaSim>("Speed=5\n", std::vector<std::string>{"--pages", pages_.path()});
  const QRect box(40, 40, 200, 100);
  const QImage photo = noisyPhoto(box.width(), box.height(), 200, 7);
  ASSERT_TRUE(photo.save(QString::fromStdString(pages_.file("photo.png")), "PNG"));
  ASSERT_GT(lvtest::readFile(pages_.file("photo.png")).size(), 45000u);
  e2e::writeServedPage(pages_.path(), "Main.teq", std::string(kHead) + kLiveValue);
  // The photo's page: its picture and many small painters that make its file 10 KB.
  std::string photoPage = std::string(kHead) + picture(box, "photo.png", 0) + kLiveValue;
  for (int i = 0; i < 200; ++i)
    photoPage += "painter EventP " + std::to_string(600 + i) + " 600 1 1\n  action REPAINT 2 CO:pad" +
                 std::to_string(i) + " STRING:\"a value of the page\"\nend\n";
  e2e::writeServedPage(pages_.path(), "Photo.teq", photoPage);
  ASSERT_GT(lvtest::readFile(pages_.file("Photo.teq")).size(), 9000u);
  launch();
  sim_->option("page_rate", "1000");
  sim_->option("file_rate", "4000");
  const auto [status, took] = libraryCall("LoadTEQ", "Photo.teq");
  ASSERT_EQ(status, 200);
  EXPECT_LT(took, 1.0);
  const auto photoShown = [&] {
    return differing(e2e::captureScreen(screen_, app_.file("screen.png")), photo, box) == 0;
  };
  // The page file comes, then the photo: values go on meanwhile.
  const auto running = [&] { return logText().find("Page running: Photo.teq") != std::string::npos; };
  EXPECT_GE(answersUntil(running, 30), 5) << logText();
  EXPECT_GE(answersUntil(photoShown, 40), 8) << logText();
  EXPECT_TRUE(within(photoShown, 20)) << logText();
  EXPECT_EQ(served("200 /photo.png"), 1) << sim_->control("served");
  EXPECT_EQ(served("200 /Photo.teq"), 1) << sim_->control("served");
  sim_->option("page_rate", "0");
  sim_->option("file_rate", "0");
}

// Two galleries of three camera photos each, whose decoded copies do not fit the image
// cache together, visited in turn: each photo is fetched once while it is unchanged (the
// next visits are answered 304 to its validators), and a photo changed on the server
// is fetched again and shown as it now is. Each photo used to be fetched at each visit.
TEST_P(PageTransfers, GalleriesVisitedInTurnFetchEachUnchangedPhotoOnce) {
  sim_ = std::make_unique<nettest::CorvaSim>("Speed=5\n", std::vector<std::string>{"--pages", pages_.path()});
  sim_->option("validators", "1");
  e2e::writeServedPage(pages_.path(), "Main.teq", std::string(kHead) + kLiveValue);
  std::vector<int> hues;
  std::vector<QRect> boxes;
  for (const char* gallery : {"A", "B"}) {
    std::string page = std::string(kHead) + kLiveValue;
    for (int i = 0; i < 3; ++i) {
      const QRect box(20 + 330 * i, 100, 300, 200);
      const std::string file = std::string(gallery) + std::to_string(i) + ".png";
      hues.push_back(50 * int(hues.size()));
      boxes.push_back(box);
      ASSERT_TRUE(cameraPhoto(hues.back(), unsigned(hues.size())).save(QString::fromStdString(pages_.file(file)), "PNG"));
      // Past what the library engine's own cache of answers keeps.
      ASSERT_GT(lvtest::readFile(pages_.file(file)).size(), 1100000u);
      page += picture(box, file, 2);
    }
    e2e::writeServedPage(pages_.path(), std::string("Gallery") + gallery + ".teq", page);
  }
  // Room for one gallery's three photos (2.8 MB each decoded), not for two.
  launch("  <img_mem_max>9000000</img_mem_max>\r\n");
  const auto shows = [&](int first) {
    return within([&] {
      const QImage shot = e2e::captureScreen(screen_, app_.file("screen.png"));
      for (int i = first; i < first + 3; ++i) {
        const QRect& box = boxes[size_t(i)];
        if (hueShare(shot, QRect(box.x(), box.y(), box.width(), box.height() * 7 / 20), hues[size_t(i)]) < 0.95)
          return false;
      }
      return true;
    }, 60);
  };
  for (int visit = 1; visit <= 3; ++visit) {
    SCOPED_TRACE(visit);
    this->visit("GalleryA.teq", visit);
    EXPECT_TRUE(shows(0)) << logText();
    this->visit("GalleryB.teq", visit);
    EXPECT_TRUE(shows(3)) << logText();
  }
  for (const char* file : {"A0", "A1", "A2", "B0", "B1", "B2"}) {
    EXPECT_EQ(served(std::string("200 /") + file + ".png"), 1) << file << "\n" << sim_->control("served");
    EXPECT_GE(served(std::string("304 /") + file + ".png"), 1) << file << "\n" << sim_->control("served");
  }
  // A photo changed on the server is fetched again at the next visit, and shown so.
  hues[0] = 300;
  ASSERT_TRUE(cameraPhoto(hues[0], 99).save(QString::fromStdString(pages_.file("A0.png")), "PNG"));
  visit("GalleryA.teq", 4);
  EXPECT_TRUE(shows(0)) << logText();
  EXPECT_EQ(served("200 /A0.png"), 2) << sim_->control("served");
  EXPECT_EQ(served("200 /A1.png"), 1) << sim_->control("served");
}

// A page of a Period of 20 s whose photo takes 12 s to come (12 KB at 1 KB/s): it
// comes at the link's pace and shows. Asked for once a Period, its transfer was
// dropped as no longer asked for and begun anew every time, never shown.
TEST_P(PageTransfers, APhotoComesOnAPageOfALongPeriod) {
  sim_ = std::make_unique<nettest::CorvaSim>("Speed=5\n", std::vector<std::string>{"--pages", pages_.path()});
  const QRect box(40, 40, 80, 50);
  const QImage photo = noisyPhoto(box.width(), box.height(), 120, 3);
  ASSERT_TRUE(photo.save(QString::fromStdString(pages_.file("photo.png")), "PNG"));
  e2e::writeServedPage(pages_.path(), "Main.teq", std::string(kHead) + picture(box, "photo.png", 0) + kLiveValue);
  sim_->option("file_rate", "1000");
  launch("", 20000);
  EXPECT_TRUE(within([&] { return differing(e2e::captureScreen(screen_, app_.file("screen.png")), photo, box) == 0; },
                     45))
      << logText();
  EXPECT_EQ(served("200 /photo.png"), 1) << sim_->control("served");
  sim_->option("file_rate", "0");
}

INSTANTIATE_TEST_SUITE_P(Engines, PageTransfers, ::testing::Values(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return std::string(info.param == 0 ? "OwnEngine" : "Libcurl");
                         });

}  // namespace
