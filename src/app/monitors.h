#pragma once
// The display monitors, in the order the window system lists them, and the
// choices full screen makes among them.
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class QWidget;

// What a device context of a monitor tells the drawing layer.
struct MonitorDc {
  int32_t planes = 1;
  int32_t bitsPerPixel = 32;
  int32_t width = 0;
  int32_t height = 0;
  int32_t originX = 0;  // viewport origin: minus the monitor's left and top
  int32_t originY = 0;
};

class CMonitor {
 public:
  CMonitor() = default;
  explicit CMonitor(QScreen* screen);
  // The monitor nearest to a window.
  static CMonitor FromWindow(const QWidget* window);
  // The monitor is among the current monitors.
  bool IsPresent() const;
  void GetRect(QRect* rect) const;
  MonitorDc MakeDc() const;
  QScreen* screen() const { return screen_.data(); }

 private:
  QPointer<QScreen> screen_;
};

class CMonitors {
 public:
  CMonitors();
  int32_t GetCount() const { return static_cast<int32_t>(monitors_.size()); }
  // index 0 .. count-1.
  const CMonitor& MonitorAt(int32_t index) const;
  static int32_t GetMonitorCount();

 private:
  std::vector<std::unique_ptr<CMonitor>> monitors_;
};

// Which monitor full screen takes: `monitor` 0 means the one nearest the frame
// (`nearestIndex`), 1 to 3 count through the monitors (modulo their number).
// index -1 means the whole desktop; screenSizeFixed is what the drawing layer is told.
struct FullScreenChoice {
  int32_t index;
  int32_t screenSizeFixed;
};
FullScreenChoice MON_chooseFullScreenMonitor(int32_t monitor, int32_t count, int32_t nearestIndex);

// The 44-byte window placement record kept in the profile.
struct WindowPlacement {
  uint32_t length = 44;
  uint32_t flags = 0;
  uint32_t showCmd = 1;
  int32_t minX = -1, minY = -1;
  int32_t maxX = -1, maxY = -1;
  int32_t left = 0, top = 0, right = 0, bottom = 0;
};
static_assert(sizeof(WindowPlacement) == 44);

constexpr uint32_t WPF_RESTORETOMAXIMIZED = 0x2;
constexpr uint32_t SW_SHOWNORMAL = 1;
constexpr uint32_t SW_SHOWMINIMIZED = 2;
constexpr uint32_t SW_SHOWMAXIMIZED = 3;
constexpr uint32_t SW_SHOW = 5;

// Screen sizes the saved placement is checked against.
struct ScreenMetrics {
  int32_t virtualWidth, virtualHeight;        // the whole desktop
  int32_t fullClientWidth, fullClientHeight;  // client area of a full-screen window
  int32_t screenWidth, screenHeight;          // the primary monitor
};
// A saved placement whose left or top edge lies beyond the screens is moved to 10.
void MON_adjustPlacementToScreens(WindowPlacement& placement, const ScreenMetrics& metrics);
// A window of a page's size (a page may declare 32767 x 32767 or be scaled a
// hundredfold) is held to `maxSide` pixels each way: the stored placement is cut
// to it, and one stored past it (by an older run) is not taken.
void MON_limitPlacementSize(WindowPlacement& placement, int32_t maxSide);
bool MON_placementFits(const WindowPlacement& placement, int32_t maxSide);
// The record as profile text (hex of its 44 bytes) and back; false for a text
// that is not such a record.
std::string MON_placementToText(const WindowPlacement& placement);
bool MON_placementFromText(const std::string& text, WindowPlacement& placement);
