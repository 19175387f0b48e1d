/*
 * Wraps the screens Qt reports and does the arithmetic for choosing a full-screen monitor and
 * keeping a saved window placement usable. A monitor holds a guarded pointer to its screen, so one
 * unplugged later reads as null and gives an empty rectangle or a default device context. The MON_
 * functions query no screens themselves: counts, metrics and limits come from the caller.
 */
#include "app/monitors.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cstring>

#include "core/str.h"

CMonitor::CMonitor(QScreen* screen) : screen_(screen) {}

CMonitor CMonitor::FromWindow(const QWidget* window) {
  QScreen* screen = window != nullptr ? window->screen() : nullptr;
  if (screen == nullptr) screen = QGuiApplication::primaryScreen();
  return CMonitor(screen);
}

bool CMonitor::IsPresent() const {
  return !screen_.isNull() && QGuiApplication::screens().contains(screen_.data());
}

void CMonitor::GetRect(QRect* rect) const {
  if (rect != nullptr) *rect = screen_.isNull() ? QRect() : screen_->geometry();
}

MonitorDc CMonitor::MakeDc() const {
  MonitorDc dc;
  if (screen_.isNull()) return dc;
  QRect r = screen_->geometry();
  dc.bitsPerPixel = screen_->depth();
  dc.width = r.width();
  dc.height = r.height();
  // The sign flip maps desktop coordinates onto the monitor: one whose left edge is 1920 gets
  // -1920, so x 1920 lands on 0.
  dc.originX = -r.left();
  dc.originY = -r.top();
  return dc;
}

CMonitors::CMonitors() {
  for (QScreen* screen : QGuiApplication::screens()) monitors_.push_back(std::make_unique<CMonitor>(screen));
}

const CMonitor& CMonitors::MonitorAt(int32_t index) const { return *monitors_.at(static_cast<size_t>(index)); }

int32_t CMonitors::GetMonitorCount() { return static_cast<int32_t>(QGuiApplication::screens().size()); }

// With two monitors, asking for 3 gives index (3 - 1) % 2 = 0 and passes 3 on as screenSizeFixed.
FullScreenChoice MON_chooseFullScreenMonitor(int32_t monitor, int32_t count, int32_t nearestIndex) {
  if (count < 2) return {-1, 0};
  if (monitor <= 0) return nearestIndex >= 0 && nearestIndex < count ? FullScreenChoice{nearestIndex, 1}
                                                                     : FullScreenChoice{-1, 0};
  return {(monitor - 1) % count, monitor};
}

void MON_adjustPlacementToScreens(WindowPlacement& p, const ScreenMetrics& m) {
  if (p.left > m.virtualWidth + m.fullClientWidth - m.screenWidth - 32) p.left = 10;
  if (p.top > m.virtualHeight + m.fullClientHeight - m.screenHeight - 2) p.top = 10;
}

void MON_limitPlacementSize(WindowPlacement& p, int32_t maxSide) {
  // The difference is taken in 64 bits because edges read from a profile may be extreme enough to
  // overflow 32.
  if (int64_t{p.right} - p.left > maxSide) p.right = p.left + maxSide;
  if (int64_t{p.bottom} - p.top > maxSide) p.bottom = p.top + maxSide;
}

bool MON_placementFits(const WindowPlacement& p, int32_t maxSide) {
  return int64_t{p.right} - p.left <= maxSide && int64_t{p.bottom} - p.top <= maxSide;
}

std::string MON_placementToText(const WindowPlacement& placement) {
  uint8_t bytes[sizeof placement];
  std::memcpy(bytes, &placement, sizeof placement);
  char text[sizeof placement * 2 + 1];
  STR_hexEncode(text, bytes, static_cast<int>(sizeof placement));
  return text;
}

bool MON_placementFromText(const std::string& text, WindowPlacement& placement) {
  // The length test comes first so that decoding cannot overrun the buffer. The caller's placement
  // stays untouched until every check has passed.
  if (text.size() != sizeof placement * 2) return false;
  uint8_t bytes[sizeof placement + 8];
  if (STR_hexDecode(bytes, text.c_str()) != static_cast<int>(sizeof placement)) return false;
  WindowPlacement read;
  std::memcpy(&read, bytes, sizeof read);
  if (read.length != sizeof read) return false;
  placement = read;
  return true;
}
