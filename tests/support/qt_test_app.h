#pragma once
// The one Qt application object of a test program (offscreen platform), and a
// way to run the window thread's events while another thread works.
//
// A test program that uses it registers the environment once, at namespace scope:
//   const auto* qtEnvironment = ::testing::AddGlobalTestEnvironment(new lvtest::QtEnvironment);
// The object then ends after the last test, before the program's own exit, so
// that Qt releases what it holds (fonts) in order.
#include <gtest/gtest.h>

#include <QApplication>
#include <QThread>
#include <memory>

namespace lvtest {

inline std::unique_ptr<QApplication>& qtAppHolder() {
  static std::unique_ptr<QApplication> app;
  return app;
}

inline QApplication& qtApp() {
  static int argc = 1;
  static char name[] = "lvtest";
  static char* argv[] = {name, nullptr};
  auto& app = qtAppHolder();
  if (!app) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    app = std::make_unique<QApplication>(argc, argv);
  }
  return *app;
}

class QtEnvironment : public ::testing::Environment {
 public:
  void TearDown() override { qtAppHolder().reset(); }
};

// Handles events on this (the window) thread until done() holds; false when it
// did not within about ten seconds.
template <class Done>
bool pumpUntil(Done done) {
  for (int i = 0; i < 10000 && !done(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QThread::msleep(1);
  }
  return done();
}

}  // namespace lvtest
