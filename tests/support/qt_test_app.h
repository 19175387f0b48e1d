#pragma once
// The one Qt application object of a test program (offscreen platform), and a
// way to run the window thread's events while another thread works.
#include <QApplication>
#include <QThread>

namespace lvtest {

inline QApplication& qtApp() {
  static int argc = 1;
  static char name[] = "lvtest";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return new QApplication(argc, argv);
  }();
  return *app;
}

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
