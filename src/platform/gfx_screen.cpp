/*
 * Reads the primary screen's metrics through Qt and keeps the newest reading behind a mutex. A
 * call on the application's thread refreshes that copy first; other calls, and ones that find no
 * primary screen, go straight to the copy.
 */
#include "platform/gfx_screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QThread>
#include <mutex>

namespace pgfx {

namespace {
std::mutex lastMutex;
bool haveLast = false;
ScreenInfo last;
}  // namespace

bool probeScreen(ScreenInfo& out) {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  // QScreen belongs to the application's thread; elsewhere the last reading serves.
  if (app != nullptr && QThread::currentThread() == app->thread()) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen != nullptr) {
      ScreenInfo info;
      info.width = screen->size().width();
      info.height = screen->size().height();
      // Depths of 15 and 16 report 16; 24 reports 32.
      info.bitsPerPixel = screen->depth() <= 16 ? 16 : 32;
      info.logicalDpiX = int32_t(screen->logicalDotsPerInchX() + 0.5);
      info.logicalDpiY = int32_t(screen->logicalDotsPerInchY() + 0.5);
      info.monitorCount = int32_t(QGuiApplication::screens().size());
      info.virtualWidth = screen->virtualSize().width();
      info.virtualHeight = screen->virtualSize().height();
      // This lock ends with the block, so the second one below cannot deadlock.
      std::lock_guard<std::mutex> lock(lastMutex);
      last = info;
      haveLast = true;
    }
  }
  std::lock_guard<std::mutex> lock(lastMutex);
  if (!haveLast) return false;
  out = last;
  return true;
}

}  // namespace pgfx
