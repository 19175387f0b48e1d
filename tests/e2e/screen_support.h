#pragma once
// The real program on a virtual X screen: input through xdotool, the screen
// captured with ImageMagick and compared with a reference.
#include <gtest/gtest.h>

#include <QImage>
#include <QRect>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "e2e_support.h"
#include "support/reference_picture.h"
#include "virtual_screen.h"

namespace e2e {

// The whole screen; a null picture when the capture failed.
inline QImage captureScreen(const VirtualScreen& screen, const std::string& path) {
  if (runOnDisplay(screen.display, {"import", "-window", "root", path}) != 0) return QImage();
  return QImage(QString::fromStdString(path));
}

// Share of pixels differing by more than `channel` in any colour channel; 1 for different sizes.
inline double differingShare(const QImage& a, const QImage& b, int channel) {
  if (a.isNull() || b.isNull() || a.size() != b.size()) return 1.0;
  QImage x = a.convertToFormat(QImage::Format_RGB32);
  QImage y = b.convertToFormat(QImage::Format_RGB32);
  int64_t different = 0;
  for (int row = 0; row < x.height(); ++row) {
    auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
    auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
    for (int col = 0; col < x.width(); ++col)
      if (std::abs(qRed(p[col]) - qRed(q[col])) > channel || std::abs(qGreen(p[col]) - qGreen(q[col])) > channel ||
          std::abs(qBlue(p[col]) - qBlue(q[col])) > channel)
        ++different;
  }
  return double(different) / (double(x.width()) * x.height());
}

// Captures until the screen matches the reference (or, when references are being
// written, until two captures in a row agree), at most `seconds`; then compares the
// last capture with the reference, which fails for a missing one and saves a mismatch.
// With a `region` only that part of the screen is compared (small changes such as
// a few digits of a text are then more than the tolerance's share).
inline ::testing::AssertionResult screenMatches(const VirtualScreen& screen, const std::string& reference,
                                                const std::string& captureDir, const std::string& actualName,
                                                lvtest::PictureTolerance tolerance, int seconds = 30,
                                                const QRect& region = QRect()) {
  QImage expected(QString::fromStdString(lvtest::sourceDir() + "/" + reference));
  const char* update = std::getenv("LV_UPDATE_REFERENCES");
  bool writing = update != nullptr && std::string(update) == "1";
  QImage last;
  QImage previous;
  std::string path = captureDir + "/screen.png";
  for (int i = 0; i < seconds * 4; ++i) {
    last = captureScreen(screen, path);
    if (!last.isNull() && !region.isNull()) last = last.copy(region);
    if (!writing && !expected.isNull() && differingShare(last, expected, tolerance.channel) <= tolerance.share) break;
    if (writing && !previous.isNull() && differingShare(last, previous, 0) == 0.0) break;
    previous = last;
    usleep(250000);
  }
  if (last.isNull()) return ::testing::AssertionFailure() << "the screen could not be captured";
  return lvtest::matchesReference(last.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32),
                                  reference, actualName, tolerance);
}

// The program on a virtual screen with an application folder of its own; each
// test ends it with SIGTERM, which must close it with exit code 0.
class ProgramOnScreen : public ::testing::Test {
 protected:
  void TearDown() override {
    if (child_.pid <= 0) return;
    kill(child_.pid, SIGTERM);
    EXPECT_EQ(child_.wait(30), 0) << logText();
  }
  std::string log() const { return app_.file("LumaviewTor_log.txt"); }
  std::string logText() const { return lvtest::readFile(log()) + lvtest::readFile(app_.file("stderr.txt")); }
  // Polls `condition` until it holds or the time is up.
  static bool waitFor(const std::function<bool()>& condition, int seconds = 30) {
    for (int i = 0; i < seconds * 20; ++i) {
      if (condition()) return true;
      usleep(50000);
    }
    return false;
  }
  // Polls a condition that takes its own time (a screen capture) for `seconds` by the clock.
  static bool within(const std::function<bool()>& condition, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
      if (condition()) return true;
      usleep(100000);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  // Waits (bounded) until the screen shows `colour` at x, y.
  ::testing::AssertionResult showsColour(int x, int y, QRgb colour, int seconds = 30) {
    QRgb seen = 0;
    for (int i = 0; i < seconds * 4; ++i) {
      QImage shot = captureScreen(screen_, app_.file("screen.png"));
      if (!shot.isNull() && (seen = shot.pixel(x, y) & 0xFFFFFF) == colour) return ::testing::AssertionSuccess();
      usleep(250000);
    }
    char text[80];
    std::snprintf(text, sizeof text, "pixel %d,%d is #%06X, not #%06X\n", x, y, seen, colour);
    return ::testing::AssertionFailure() << text << logText();
  }
  // Pixels of `colour` in `area` of the screen as it is now (-1 when it cannot be captured).
  int pixelsOf(const QRect& area, QRgb colour) {
    const QImage shot = captureScreen(screen_, app_.file("screen.png"));
    if (shot.isNull()) return -1;
    int n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
      for (int x = area.left(); x <= area.right(); ++x)
        if (shot.valid(x, y) && (shot.pixel(x, y) & 0xFFFFFF) == colour) ++n;
    return n;
  }
  // Waits, at most `seconds` by the clock (each capture takes its time), until `area`
  // shows more than `least` pixels of `colour`.
  ::testing::AssertionResult showsPixels(const QRect& area, QRgb colour, int least, int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int seen = 0;
    do {
      if ((seen = pixelsOf(area, colour)) > least) return ::testing::AssertionSuccess();
      usleep(250000);
    } while (std::chrono::steady_clock::now() < end);
    char text[120];
    std::snprintf(text, sizeof text, "%d pixels of #%06X in %d,%d %dx%d, not more than %d\n", seen, colour, area.x(),
                  area.y(), area.width(), area.height(), least);
    return ::testing::AssertionFailure() << text << logText();
  }
  // A click; the pointer then waits in the corner, off the page's shapes.
  bool click(int x, int y) {
    return screen_.xdotool({"mousemove", std::to_string(x), std::to_string(y)}) && screen_.xdotool({"click", "1"}) &&
           screen_.xdotool({"mousemove", "1023", "767"});
  }

  VirtualScreen screen_;
  lvtest::TempDir app_;
  ChildGuard child_{-1};
};

}  // namespace e2e
