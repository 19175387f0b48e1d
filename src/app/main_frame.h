#pragma once
// The main window: menus, accelerators, tool bar, status bar, full screen over
// several monitors and the window placement kept in the profile.
#include <QMainWindow>
#include <QRect>
#include <cstdint>
#include <map>

#include "app/monitors.h"

class QAction;
class QLabel;
class QMenu;
class QToolBar;
class QTimer;
class CLumaviewView;

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  CMainFrame();
  ~CMainFrame() override;

  // Builds menus, bars and accelerators; -1 on failure.
  int OnCreate();
  // The action of a command id (menu item); null when there is none.
  QAction* action(int id) const;
  CLumaviewView* view() const { return view_; }

  // Full screen on monitor 1..3, or 0 the monitor nearest the frame; toggles.
  void ToggleFullScreen(int32_t monitor);
  bool isFullScreen() const { return fullScreen != 0; }

  // Placement as the profile keeps it, and applying one.
  WindowPlacement GetWindowPlacement() const;
  void SetWindowPlacement(const WindowPlacement& placement);

  // Commands handled here.
  void OnConfiguration();
  void OnFullScreen(bool fromAccelerator);
  void OnFullScreenMonitor2();
  void OnFullScreenMonitor3();
  // Enables and checks the menu items as their update handlers say.
  void UpdateCommandUi();

  // Refreshes the recent-file entries of the File menu.
  void UpdateRecentFileMenu();

  // WM_GETMINMAXINFO: the largest size the window may take; empty when there is
  // no limit. In full screen it is the monitor's.
  QSize OnGetMinMaxInfo() const;
  // The lock-key panes of the status bar (OS_LOCK_* bits, -1 unknown).
  void UpdateLockPanes(int32_t locks);
  // The texts the lock-key panes show now (tests).
  QString LockPaneText(int pane) const;

  // A data block another program sent (any thread): a non-empty one goes on as text.
  static void OnCopyData(const char* data, size_t size);

  int32_t fullScreen = 0;
  WindowPlacement savedPlacement;
  QRect savedNormalRect;
  QRect fullScreenRect;
  int32_t firstShow = 1;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void OnDestroy();
  void OnShowWindow();
  QAction* addCommand(QMenu* menu, int id, const char* text);
  void addAccelerator(const QKeySequence& keys, int id);
  void runCommand(int id, bool fromAccelerator);
  intptr_t OnMainWindowRequest(uint32_t message, void* data);
  const char* placementValueName() const;

  CLumaviewView* view_ = nullptr;
  QToolBar* toolBar_ = nullptr;
  QMenu* fileMenu_ = nullptr;
  QAction* recentSeparator_ = nullptr;
  QAction* exitAction_ = nullptr;
  QAction* recentFiles_[10] = {};
  std::map<int, QAction*> actions_;
  bool toolBarVisibleBeforeFullScreen_ = false;
  QRect fullScreenTarget_;
  QLabel* lockPanes_[3] = {};
  QTimer* lockTimer_ = nullptr;
  void applyMinMaxInfo();
};

// Bar visibility kept in the profile (Settings\status_bar, Settings\tool_bar).
extern int32_t statusBarVisible;
extern int32_t toolBarVisible;
