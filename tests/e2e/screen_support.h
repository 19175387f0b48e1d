#pragma once
// The real program on a virtual X screen: Xvfb at a fixed size, input through
// xdotool, the screen captured with ImageMagick and compared with a reference.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QImage>
#include <csignal>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "support/reference_picture.h"

namespace e2e {

constexpr int SCREEN_WIDTH = 1024;
constexpr int SCREEN_HEIGHT = 768;

// Runs a program with its arguments on the display and waits for it (bounded): its exit status, -1 on time-out.
inline int runOnDisplay(const std::string& display, std::vector<std::string> args, int seconds = 20) {
  pid_t pid = fork();
  if (pid == 0) {
    setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  ChildGuard guard{pid};
  return guard.wait(seconds);
}

// An Xvfb server of SCREEN_WIDTH x SCREEN_HEIGHT x 24 on a free display number.
struct VirtualScreen {
  pid_t pid = -1;
  std::string display;
  ~VirtualScreen() {
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  bool start() {
    int fds[2];
    if (pipe(fds) != 0) return false;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      std::string fd = std::to_string(fds[1]);
      std::string size = std::to_string(SCREEN_WIDTH) + "x" + std::to_string(SCREEN_HEIGHT) + "x24";
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", size.c_str(), "-nolisten", "tcp",
             static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    while (poll(&wait, 1, 20000) > 0) {
      char c;
      if (read(fds[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (number.empty()) return false;
    display = ":" + number;
    return true;
  }
  // The whole screen; a null picture when the capture failed.
  QImage capture(const std::string& path) const {
    if (runOnDisplay(display, {"import", "-window", "root", path}) != 0) return QImage();
    return QImage(QString::fromStdString(path));
  }
  // xdotool with its arguments; true when it succeeded.
  bool xdotool(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return runOnDisplay(display, args) == 0;
  }
};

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
inline ::testing::AssertionResult screenMatches(const VirtualScreen& screen, const std::string& reference,
                                                const std::string& captureDir, const std::string& actualName,
                                                lvtest::PictureTolerance tolerance, int seconds = 30) {
  QImage expected(QString::fromStdString(lvtest::sourceDir() + "/" + reference));
  const char* update = std::getenv("LV_UPDATE_REFERENCES");
  bool writing = update != nullptr && std::string(update) == "1";
  QImage last;
  QImage previous;
  std::string path = captureDir + "/screen.png";
  for (int i = 0; i < seconds * 4; ++i) {
    last = screen.capture(path);
    if (!writing && !expected.isNull() && differingShare(last, expected, tolerance.channel) <= tolerance.share) break;
    if (writing && !previous.isNull() && differingShare(last, previous, 0) == 0.0) break;
    previous = last;
    usleep(250000);
  }
  if (last.isNull()) return ::testing::AssertionFailure() << "the screen could not be captured";
  return lvtest::matchesReference(last.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32),
                                  reference, actualName, tolerance);
}

}  // namespace e2e
