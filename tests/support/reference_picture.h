#pragma once
// Compares a picture with the reference kept under tests/data/. A missing
// reference fails; references are (re)written only when the test runs with
// LV_UPDATE_REFERENCES=1. A failing comparison writes the picture it got next to
// the build (<actualName>.png) and names it in the failure.
#include <gtest/gtest.h>

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/test_support.h"

namespace lvtest {

struct PictureTolerance {
  int channel = 0;  // per-channel distance beyond which a pixel counts as different
  double share = 0.0;  // share of pixels that may differ
};

// `reference` is relative to the source tree (tests/data/...). Both pictures are
// compared as ARGB32, alpha included.
inline ::testing::AssertionResult matchesReference(const QImage& picture, const std::string& reference,
                                                   const std::string& actualName, PictureTolerance tolerance = {}) {
  QImage actual = picture.convertToFormat(QImage::Format_ARGB32);
  std::string path = sourceDir() + "/" + reference;
  const char* update = std::getenv("LV_UPDATE_REFERENCES");
  if (update != nullptr && std::string(update) == "1") {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    if (!actual.save(QString::fromStdString(path), "PNG")) {
      return ::testing::AssertionFailure() << "cannot write " << path;
    }
    std::printf("Reference written: %s\n", path.c_str());
    return ::testing::AssertionSuccess();
  }
  QImage expected(QString::fromStdString(path));
  if (expected.isNull()) {
    return ::testing::AssertionFailure() << "missing reference " << path
                                         << " (run with LV_UPDATE_REFERENCES=1 to create it)";
  }
  expected = expected.convertToFormat(QImage::Format_ARGB32);
  int64_t different = 0;
  if (expected.size() == actual.size()) {
    for (int y = 0; y < actual.height(); ++y) {
      const QRgb* e = reinterpret_cast<const QRgb*>(expected.constScanLine(y));
      const QRgb* g = reinterpret_cast<const QRgb*>(actual.constScanLine(y));
      for (int x = 0; x < actual.width(); ++x) {
        int d = std::max({std::abs(qRed(e[x]) - qRed(g[x])), std::abs(qGreen(e[x]) - qGreen(g[x])),
                          std::abs(qBlue(e[x]) - qBlue(g[x])), std::abs(qAlpha(e[x]) - qAlpha(g[x]))});
        if (d > tolerance.channel) ++different;
      }
    }
  }
  auto allowed = static_cast<int64_t>(tolerance.share * actual.width() * actual.height());
  if (expected.size() == actual.size() && different <= allowed) return ::testing::AssertionSuccess();
  std::string out = std::filesystem::absolute(actualName + ".png").string();
  actual.save(QString::fromStdString(out), "PNG");
  return ::testing::AssertionFailure() << (expected.size() == actual.size() ? different : actual.width() * actual.height())
                                       << " pixels differ (" << allowed << " allowed) from " << path
                                       << "; the picture drawn is " << out;
}

}  // namespace lvtest
