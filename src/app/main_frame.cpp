/*
 * Builds the main window and runs its commands, whether they come from menu, tool bar or keyboard,
 * through one dispatcher keyed by command id. OnCreate must run before the other methods, since it
 * makes the actions, bars and view they use. The window placement is restored from the profile at
 * the first show and saved on closing, unless the window is full screen then. Full-screen mode is
 * kept in a global flag, mirrored in the platform's state, and the size limit is derived from it.
 * Closing shuts the request channel, stops the worker, saves the placement and then queues the end
 * of the message loop.
 */
#include "app/main_frame.h"

#include <QApplication>
#include <QCloseEvent>
#include <QResizeEvent>
#include <QDialog>
#include <QInputDevice>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointingDevice>
#include <QPointer>
#include <QScreen>
#include <QShortcut>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QWindow>
#include <atomic>
#include <cstdio>

#include "app/app_main.h"
#include "app/lumaview_app.h"
#include "app/lumaview_view.h"
#include "app/resource.h"
#include "app/shell.h"
#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"
#include "draw/draw_context.h"
#include "platform/os_inet.h"
#include "platform/os_socket.h"
#include "core/profile.h"
#include "platform/os_auth.h"
#include "platform/full_screen.h"
#include "platform/os_copydata.h"
#include "platform/os_windows.h"
#include "platform/window_requests.h"

// The values as kept in the profile. Toggling a bar from the menu changes only the widget;
// closeEvent copies the state back here.
int32_t statusBarVisible = 1;
int32_t toolBarVisible = 0;

namespace {

// Null before the frame is constructed and after it is destroyed, so the free functions below test
// it before use. Atomic, so it can be read from any thread.
std::atomic<CMainFrame*> theFrame{nullptr};

// Right and bottom lie one past the last pixel, so left 100 and right 900 mean a width of 800.
QRect placementRect(const WindowPlacement& p) { return QRect(p.left, p.top, p.right - p.left, p.bottom - p.top); }

// The format must hold exactly one %s. The order is top, left, width, height: a 1920 x 1080
// monitor starting at x 1920 is logged as 0,1920,1920,1080.
void logRectLine(const char* format, const QRect& r) {
  char text[64];
  std::snprintf(text, sizeof text, "%d,%d,%d,%d", r.top(), r.left(), r.width(), r.height());
  LOG_print(1, format, text);
}

// The lock-key panes: each shows its text while its lock is on.
constexpr const char* kLockPaneTexts[3] = {"CAP", "NUM", "SCRL"};
// Runs parallel to kLockPaneTexts; the same index also picks the label in lockPanes_.
constexpr int32_t kLockBits[3] = {OS_LOCK_CAPS, OS_LOCK_NUM, OS_LOCK_SCROLL};

}  // namespace

bool SHELL_hasMainWindow() { return theFrame.load() != nullptr; }
QWidget* SHELL_mainWindow() { return theFrame.load(); }

// Only names and registers the window; its menus, bars and view come with OnCreate.
CMainFrame::CMainFrame() {
  setObjectName("CMainFrame");
  // The title never carries a document name.
  setWindowTitle(text::APP_TITLE);
  theFrame = this;
  OS_setRequestReceiver(RequestReceiver::MainWindow, this,
                        [this](uint32_t message, uintptr_t, void* data) { return OnMainWindowRequest(message, data); });
}

CMainFrame::~CMainFrame() {
  // The receiver's lambda holds this object, so it has to go before the object does.
  OS_clearRequestReceiver(RequestReceiver::MainWindow);
  theFrame = nullptr;
}

// Makes the action and files it under its id, where action() finds it. The part of a label after
// the tab is only shown in the menu; the keys themselves are bound by addAccelerator. A null menu
// gives a command that exists for its state and its accelerator alone. The frame owns the action.
QAction* CMainFrame::addCommand(QMenu* menu, int id, const char* label) {
  auto* a = new QAction(QString::fromUtf8(label), this);
  a->setObjectName(QString::number(id));
  a->setData(id);
  connect(a, &QAction::triggered, this, [this, id]() { runCommand(id, false); });
  if (menu != nullptr) menu->addAction(a);
  actions_[id] = a;
  return a;
}

void CMainFrame::addAccelerator(const QKeySequence& keys, int id) {
  auto* shortcut = new QShortcut(keys, this);
  shortcut->setContext(Qt::WindowShortcut);
  connect(shortcut, &QShortcut::activated, this, [this, id]() {
    // Menus refresh their states when they open, but a key can come at any time, so the enabled
    // state is worked out now, before it is tested.
    UpdateCommandUi();
    QAction* a = action(id);
    if (a == nullptr || a->isEnabled()) runCommand(id, true);
  });
}

QAction* CMainFrame::action(int id) const {
  auto found = actions_.find(id);
  return found != actions_.end() ? found->second : nullptr;
}

int CMainFrame::OnCreate() {
  statusBarVisible = PRF_getInt("Settings", "status_bar", 1);
  toolBarVisible = PRF_getInt("Settings", "tool_bar", 0);

  QMenuBar* bar = menuBar();
  fileMenu_ = bar->addMenu("&File");
  addCommand(fileMenu_, res::ID_FILE_NEW, "&New\tAlt+N");
  addCommand(fileMenu_, res::ID_FILE_OPEN, "&Open...\tAlt+O");
  addCommand(fileMenu_, res::ID_FILE_SAVE, "&Save\tCtrl+S");
  addCommand(fileMenu_, res::ID_FILE_SAVE_AS, "Save &As...");
  fileMenu_->addSeparator();
  addCommand(fileMenu_, res::ID_FILE_OPEN_LOG, "Open Log File...");
  addCommand(fileMenu_, res::ID_FILE_OPEN_CONFIG, "Open Config File...");
  fileMenu_->addSeparator();
  addCommand(fileMenu_, res::ID_FILE_PRINT, "&Print...\tAlt+P");
  addCommand(fileMenu_, res::ID_FILE_PRINT_PREVIEW, "Print Pre&view");
  addCommand(fileMenu_, res::ID_FILE_PRINT_SETUP, "P&rint Setup...");
  fileMenu_->addSeparator();
  addCommand(fileMenu_, res::ID_FILE_CAPTURE_SCREEN, "&Capture Screen")->setStatusTip("Capture screen into bmp file");
  actions_[res::ID_FILE_CAPTURE_SCREEN]->setToolTip("Capture");
  recentSeparator_ = fileMenu_->addSeparator();
  // All entries are made once, hidden and with consecutive ids; UpdateRecentFileMenu later fills
  // and shows them, and runCommand gets the list index back by subtraction.
  for (int i = 0; i < res::RECENT_FILE_COUNT; ++i) {
    recentFiles_[i] = addCommand(fileMenu_, res::ID_FILE_MRU_FILE1 + i, "");
    recentFiles_[i]->setVisible(false);
  }
  fileMenu_->addSeparator();
  exitAction_ = addCommand(fileMenu_, res::ID_APP_EXIT, "E&xit\tAlt+X");

  QMenu* viewMenu = bar->addMenu("&View");
  addCommand(viewMenu, res::ID_VIEW_TOOLBAR, "&Toolbar")->setCheckable(true);
  addCommand(viewMenu, res::ID_VIEW_STATUS_BAR, "&Status Bar")->setCheckable(true);
  viewMenu->addSeparator();
  addCommand(viewMenu, res::ID_VIEW_HOME, "&Home\tAlt+F1");
  addCommand(viewMenu, res::ID_VIEW_REFRESH, "&Refresh\tAlt+F10")->setStatusTip(text::PROMPT_REFRESH);
  addCommand(viewMenu, res::ID_VIEW_FULL_SCREEN, "&Full Screen\tAlt+F11")->setCheckable(true);
  addCommand(viewMenu, res::ID_VIEW_FIT_TO_WINDOW, "Fit to &Window")->setCheckable(true);
  addCommand(viewMenu, res::ID_VIEW_KEYPAD, "&Keypad.teq\tCtrl+K")->setCheckable(true);
  actions_[res::ID_VIEW_KEYPAD]->setStatusTip(text::PROMPT_KEYPAD);
  viewMenu->addSeparator();
  addCommand(viewMenu, res::ID_VIEW_CONFIGURATION, "&Configuration\tAlt+N");

  QMenu* webMenu = bar->addMenu("&Web");
  addCommand(webMenu, res::ID_WEB_START_SERVER, "&Start Web Server");
  addCommand(webMenu, res::ID_WEB_STOP_SERVER, "Sto&p Web Server");
  addCommand(webMenu, res::ID_WEB_OXA_AGENT, "OXA-Agent");

  QMenu* helpMenu = bar->addMenu("&Help");
  addCommand(helpMenu, res::ID_APP_ABOUT, "&About Lumaview...\tAlt+I");

  // Commands without a menu item, reached by accelerator only.
  addCommand(nullptr, res::ID_VIEW_FULL_SCREEN_MONITOR2, "")->setCheckable(true);
  addCommand(nullptr, res::ID_VIEW_FULL_SCREEN_MONITOR3, "")->setCheckable(true);
  addCommand(nullptr, res::ID_FILE_PRINT_DIRECT, "");

  // States are computed just before a menu becomes visible, so changes made elsewhere need not
  // notify the menus.
  for (QMenu* menu : {fileMenu_, viewMenu, webMenu, helpMenu})
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUi);

  // Accelerator table: the first entry of a key wins (Alt+O opens a file).
  addAccelerator(QKeySequence(Qt::ALT | Qt::Key_I), res::ID_APP_ABOUT);
  addAccelerator(QKeySequence(Qt::ALT | Qt::Key_X), res::ID_APP_EXIT);
  addAccelerator(QKeySequence(Qt::ALT | Qt::Key_N), res::ID_FILE_NEW);
  addAccelerator(QKeySequence(Qt::ALT | Qt::Key_O), res::ID_FILE_OPEN);
  addAccelerator(QKeySequence(Qt::ALT | Qt::Key_P), res::ID_FILE_PRINT);
  addAccelerator(QKeySequence(Qt::ALT | Qt::Key_F11), res::ID_VIEW_FULL_SCREEN);
  addAccelerator(QKeySequence(Qt::ALT | Qt::Key_F12), res::ID_VIEW_FULL_SCREEN_MONITOR2);
  addAccelerator(QKeySequence(Qt::ALT | Qt::SHIFT | Qt::Key_F1), res::ID_VIEW_FULL_SCREEN_MONITOR3);
  addAccelerator(QKeySequence(Qt::ALT | Qt::Key_F13), res::ID_VIEW_FULL_SCREEN_MONITOR3);
  addAccelerator(QKeySequence(Qt::ALT | Qt::Key_F10), res::ID_VIEW_REFRESH);
  addAccelerator(QKeySequence(Qt::ALT | Qt::Key_F1), res::ID_VIEW_HOME);

  toolBar_ = new QToolBar("Standard", this);
  toolBar_->setObjectName(QString::number(res::IDR_MAINFRAME));
  toolBar_->setMovable(true);
  toolBar_->setAllowedAreas(Qt::AllToolBarAreas);
  QStyle* s = style();
  action(res::ID_FILE_NEW)->setIcon(s->standardIcon(QStyle::SP_FileIcon));
  action(res::ID_FILE_OPEN)->setIcon(s->standardIcon(QStyle::SP_DialogOpenButton));
  action(res::ID_FILE_SAVE)->setIcon(s->standardIcon(QStyle::SP_DialogSaveButton));
  action(res::ID_FILE_PRINT)->setIcon(s->standardIcon(QStyle::SP_FileDialogDetailedView));
  action(res::ID_APP_ABOUT)->setIcon(s->standardIcon(QStyle::SP_MessageBoxQuestion));
  // The buttons are the same action objects as the menu items, so a state set by UpdateCommandUi
  // shows in both.
  for (int id : {res::ID_FILE_NEW, res::ID_FILE_OPEN, res::ID_FILE_SAVE, res::ID_FILE_PRINT, res::ID_APP_ABOUT})
    toolBar_->addAction(action(id));
  addToolBar(Qt::TopToolBarArea, toolBar_);
  toolBar_->setVisible(toolBarVisible != 0);

  QStatusBar* status = statusBar();
  status->addWidget(new QLabel("Ready", status), 1);
  for (int i = 0; i < 3; ++i) {
    auto* pane = new QLabel(status);
    pane->setObjectName(kLockPaneTexts[i]);
    // Wide enough for its text, so that the bar does not shift when a lock goes on.
    pane->setMinimumWidth(pane->fontMetrics().horizontalAdvance(kLockPaneTexts[i]) + 8);
    status->addPermanentWidget(pane);
    lockPanes_[i] = pane;
  }
  // The locks are polled four times a second, so a pane can lag by about 250 ms. A hidden status
  // bar skips the query.
  lockTimer_ = new QTimer(this);
  connect(lockTimer_, &QTimer::timeout, this, [this]() {
    if (statusBar()->isVisible()) UpdateLockPanes(OS_keyboardLocks());
  });
  lockTimer_->start(250);
  status->setVisible(statusBarVisible != 0);

  view_ = new CLumaviewView(this);
  // The frame takes ownership of the view here.
  setCentralWidget(view_);
  return 0;
}

// Works every state out afresh from the current settings and windows, so it can be called at any
// moment after OnCreate. Setting a check mark this way does not emit triggered, so no command runs
// as a result.
void CMainFrame::UpdateCommandUi() {
  auto enable = [this](int id, bool on) {
    if (QAction* a = action(id)) a->setEnabled(on);
  };
  auto check = [this](int id, bool on) {
    if (QAction* a = action(id)) a->setChecked(on);
  };
  int32_t monitors = CMonitors::GetMonitorCount();
  enable(res::ID_FILE_SAVE, false);
  enable(res::ID_FILE_SAVE_AS, false);
  // There must be both logging and a file name for the log to be opened.
  enable(res::ID_FILE_OPEN_LOG, cfg.debug_level != 0 && cfg.log_file[0] != '\0');
  check(res::ID_VIEW_TOOLBAR, toolBar_->isVisible());
  check(res::ID_VIEW_STATUS_BAR, statusBar()->isVisible());
  check(res::ID_VIEW_FULL_SCREEN, fullScreen != 0);
  // Each extra monitor command needs that many monitors: with two, the command for monitor 2 is
  // enabled and the one for monitor 3 is not. The check marks share the one full-screen flag,
  // whichever monitor is covered.
  enable(res::ID_VIEW_FULL_SCREEN_MONITOR2, monitors >= 2);
  check(res::ID_VIEW_FULL_SCREEN_MONITOR2, fullScreen != 0);
  enable(res::ID_VIEW_FULL_SCREEN_MONITOR3, monitors >= 3);
  check(res::ID_VIEW_FULL_SCREEN_MONITOR3, fullScreen != 0);
  check(res::ID_VIEW_FIT_TO_WINDOW, VIEW_hooks().fitToWindowChecked());
  check(res::ID_VIEW_KEYPAD, cfg.sip == 0);
  int32_t webState = APP_hooks().webServerState();
  enable(res::ID_WEB_START_SERVER, webState != 1);
  enable(res::ID_WEB_STOP_SERVER, webState == 1);
  enable(res::ID_FILE_CAPTURE_SCREEN, VIEW_hooks().captureEnabled());
  // Home needs a configured page as well as the page logic's consent.
  enable(res::ID_VIEW_HOME, cfg.config_page[0] != '\0' && VIEW_hooks().homeEnabled());
}

// With two files in the list, entries 0 and 1 are shown and the rest hidden; a hidden entry keeps
// its old text until it is used again.
void CMainFrame::UpdateRecentFileMenu() {
  const auto& files = theApp.RecentFiles();
  for (int i = 0; i < res::RECENT_FILE_COUNT; ++i) {
    bool used = i < static_cast<int>(files.size());
    recentFiles_[i]->setVisible(used);
    // The ampersand makes the digit the menu key, as in "1 name" chosen with 1. The path is
    // inserted last, so a percent sign and digit inside it are not taken for a placeholder.
    if (used) recentFiles_[i]->setText(QString("&%1 %2").arg(i + 1).arg(QString::fromStdString(files[i])));
  }
}

// The one place where ids become actions. The recent-file range is tested first because its ids
// have no case labels of their own. How the command was given matters only to OnFullScreen.
void CMainFrame::runCommand(int id, bool fromAccelerator) {
  ViewHooks& viewHooks = VIEW_hooks();
  if (id >= res::ID_FILE_MRU_FILE1 && id < res::ID_FILE_MRU_FILE1 + res::RECENT_FILE_COUNT) {
    theApp.OnOpenRecentFile(id - res::ID_FILE_MRU_FILE1);
    return;
  }
  switch (id) {
    case res::ID_FILE_NEW:
      theApp.OnFileNew();
      break;
    case res::ID_FILE_OPEN:
      theApp.OnFileOpen();
      break;
    case res::ID_FILE_OPEN_LOG:
      theApp.OnOpenLogFile();
      break;
    case res::ID_FILE_OPEN_CONFIG:
      theApp.OnOpenConfigFile();
      break;
    case res::ID_FILE_PRINT:
      viewHooks.print();
      break;
    case res::ID_FILE_PRINT_DIRECT:
      viewHooks.printDirect();
      break;
    case res::ID_FILE_PRINT_PREVIEW:
      viewHooks.printPreview();
      break;
    case res::ID_FILE_PRINT_SETUP:
      viewHooks.printSetup();
      break;
    case res::ID_FILE_CAPTURE_SCREEN:
      view_->OnCaptureScreen();
      break;
    case res::ID_APP_EXIT:
      // closeEvent does the shutdown work. The frame object outlives it, so refreshing the states
      // after the switch is still valid.
      close();
      break;
    case res::ID_VIEW_TOOLBAR:
      toolBar_->setVisible(!toolBar_->isVisible());
      break;
    case res::ID_VIEW_STATUS_BAR:
      statusBar()->setVisible(!statusBar()->isVisible());
      break;
    case res::ID_VIEW_HOME:
      view_->OnHome();
      break;
    case res::ID_VIEW_REFRESH:
      view_->OnViewRefresh();
      break;
    case res::ID_VIEW_FULL_SCREEN:
      OnFullScreen(fromAccelerator);
      break;
    case res::ID_VIEW_FULL_SCREEN_MONITOR2:
      OnFullScreenMonitor2();
      break;
    case res::ID_VIEW_FULL_SCREEN_MONITOR3:
      OnFullScreenMonitor3();
      break;
    case res::ID_VIEW_FIT_TO_WINDOW:
      view_->OnFitToWindow();
      break;
    case res::ID_VIEW_KEYPAD:
      view_->OnKeypadToggle();
      break;
    case res::ID_VIEW_CONFIGURATION:
      OnConfiguration();
      break;
    case res::ID_WEB_START_SERVER:
      view_->OnStartWebServer();
      break;
    case res::ID_WEB_STOP_SERVER:
      view_->OnStopWebServer();
      break;
    case res::ID_WEB_OXA_AGENT:
      theApp.OnOxaAgent();
      break;
    case res::ID_APP_ABOUT:
      theApp.OnAbout();
      break;
    default:
      break;
  }
  // A click flips the check mark of a checkable action by itself, even if the command was refused
  // or changed nothing; this puts the mark back to the real state.
  UpdateCommandUi();
}

// Running work is told to stop before the dialog opens: first the stop request, then the transfer,
// then a connection attempt. The 100 ms pause is taken only when abortInternetRequest reports
// success, to give the aborted request time to end.
void CMainFrame::OnConfiguration() {
  CFG_setOptionBits(option_bits::StopRequest);
  if (APP_hooks().abortInternetRequest()) CLK_sleepMs(100);
  APP_hooks().cancelConnectAttempt();
  CFG_runConfigDialogAndSave();
}

void CMainFrame::OnFullScreen(bool fromAccelerator) {
  // The question is asked only on entering from the menu or by a click; a keyboard command and
  // leaving full screen go ahead at once.
  if (!fullScreen && !fromAccelerator) {
    auto answer = QMessageBox::question(this, text::APP_TITLE, text::FULL_SCREEN_QUESTION,
                                        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes) return;
  }
  ToggleFullScreen(0);
}

void CMainFrame::OnFullScreenMonitor2() { ToggleFullScreen(2); }
void CMainFrame::OnFullScreenMonitor3() { ToggleFullScreen(3); }

// Describes the window in the Win32 manner, with the rectangle it has, or would return to, in its
// normal state. Used for saving, for full screen and for re-showing the window in APP_setTopmost.
WindowPlacement CMainFrame::GetWindowPlacement() const {
  WindowPlacement p;
  Qt::WindowStates states = windowState();
  // Tested first because a minimized window can carry the maximized state as well; that one is
  // then kept as a flag, so OnDestroy can save it as maximized.
  if (states & Qt::WindowMinimized) {
    p.showCmd = SW_SHOWMINIMIZED;
    if (states & Qt::WindowMaximized) p.flags |= WPF_RESTORETOMAXIMIZED;
  } else if (states & Qt::WindowMaximized) {
    p.showCmd = SW_SHOWMAXIMIZED;
  } else {
    p.showCmd = SW_SHOWNORMAL;
  }
  QRect r = (states & (Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen)) ? normalGeometry()
                                                                                          : geometry();
  // Qt has no normal geometry for a window that was never shown in its normal state; the current
  // one is used instead.
  if (!r.isValid()) r = geometry();
  p.left = r.left();
  p.top = r.top();
  // Not r.right(), which is the last pixel inside and would lose one pixel each time a placement
  // is read and applied.
  p.right = r.left() + r.width();
  p.bottom = r.top() + r.height();
  return p;
}

// A rectangle without width or height leaves the geometry alone, but the show command still
// applies. Minimized, maximized and full-screen states are all cleared first, so any command other
// than those two gives a normal window.
void CMainFrame::SetWindowPlacement(const WindowPlacement& p) {
  QRect r = placementRect(p);
  if (r.width() > 0 && r.height() > 0) setGeometry(r);
  Qt::WindowStates states = windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
  if (p.showCmd == SW_SHOWMAXIMIZED) states |= Qt::WindowMaximized;
  if (p.showCmd == SW_SHOWMINIMIZED) states |= Qt::WindowMinimized;
  setWindowState(states);
}

// Enters or leaves, depending on the flag; when leaving, the monitor argument is ignored. The
// global flag and the one in the platform state must change together.
void CMainFrame::ToggleFullScreen(int32_t monitor) {
  FullScreenState& screen = PLAT_fullScreenState();
  if (fullScreen) {
    // In this kiosk mode full screen cannot be left.
    if (cfg.kiosk == 3) return;
    fullScreen = 0;
    screen.fullScreen = 0;
    menuBar()->show();
    statusBar()->show();
    setWindowState(windowState() & ~Qt::WindowFullScreen);
    // Runs after the flag is cleared, since the limit is derived from it. The limit has to be
    // lifted before the old placement returns, or a window larger than the monitor would be cut to
    // the monitor's size.
    applyMinMaxInfo();
    SetWindowPlacement(savedPlacement);
    return;
  }

  statusBar()->hide();
  toolBar_->hide();
  // Taken before anything below moves the window; this is what leaving full screen goes back to.
  WindowPlacement current = GetWindowPlacement();
  savedNormalRect = placementRect(current);

  QScreen* primary = QGuiApplication::primaryScreen();
  // The fallback is the area of all screens together. It stays in force with a single monitor, or
  // when the choice below names none that is present.
  QRect target = primary != nullptr ? primary->virtualGeometry() : geometry();
  QScreen* chosen = nullptr;
  screen.screenSizeFixed = 0;
  int32_t count = CMonitors::GetMonitorCount();
  if (count < 2) {
    LOG_print(1, "Number of monitors: %d\n", 1);
  } else {
    CMonitors monitors;
    // Gives -1 if the window's monitor is not in Qt's list.
    int32_t nearest = static_cast<int32_t>(QGuiApplication::screens().indexOf(CMonitor::FromWindow(this).screen()));
    FullScreenChoice choice = MON_chooseFullScreenMonitor(monitor, monitors.GetCount(), nearest);
    LOG_print(1, "Number of monitors: %d\n", monitors.GetCount());
    if (choice.index >= 0 && monitors.MonitorAt(choice.index).IsPresent()) {
      const CMonitor& m = monitors.MonitorAt(choice.index);
      m.GetRect(&target);
      chosen = m.screen();
      screen.screenSizeFixed = choice.screenSizeFixed;
      MonitorDc dc = m.MakeDc();
      screen.colorDepth = dc.planes * dc.bitsPerPixel;
      // Rounded up to whole bytes: 24 bits give 3, 15 bits give 2.
      screen.bytesPerPixel = (screen.colorDepth + 7) / 8;
      screen.width = target.width();
      screen.height = target.height();
    }
  }
  logRectLine("Adjust Window Rect(%s)\n", target);
  // The frame's own parts (border, title, menu) lie outside the monitor.
  QMargins frame = frameGeometry().isValid() ? QMargins(geometry().left() - frameGeometry().left(),
                                                        geometry().top() - frameGeometry().top(),
                                                        frameGeometry().right() - geometry().right(),
                                                        frameGeometry().bottom() - geometry().bottom())
                                             : QMargins();
  int menuHeight = menuBar()->isVisible() ? menuBar()->height() : 0;
  // Grown so that the client area alone would fill the target. With a border of 8, a title of 30
  // and a menu of 20, a 1920 x 1080 target at (0, 0) becomes 1936 x 1138 at (-8, -50).
  fullScreenRect = target.marginsAdded(QMargins(frame.left(), frame.top() + menuHeight, frame.right(), frame.bottom()));

  savedPlacement = current;
  // This placement goes to the log; the window itself is set to the target further down.
  WindowPlacement next = current;
  next.showCmd = SW_SHOWNORMAL;
  next.left = fullScreenRect.left();
  next.top = fullScreenRect.top();
  next.right = fullScreenRect.left() + fullScreenRect.width();
  next.bottom = fullScreenRect.top() + fullScreenRect.height();
  char text[160];
  std::snprintf(text, sizeof text, "0x%X,%u,(%d,%d),(%d,%d),(%d,%d,%d,%d),%u", next.flags, next.length, next.minX,
                next.minY, next.maxX, next.maxY, next.left, next.top, next.right, next.bottom, next.showCmd);
  LOG_print(1, "Set Window placement: %s\n", text);
  // The flag and fullScreenTarget_ must both be set before applyMinMaxInfo, which reads them to
  // limit the window to the monitor's size.
  fullScreen = 1;
  screen.fullScreen = 1;
  fullScreenTarget_ = target;
  applyMinMaxInfo();

  // Here the monitor is covered by hiding the menu rather than pushing it off-screen.
  menuBar()->hide();
  // There is no window handle until the native window exists.
  if (chosen != nullptr && windowHandle() != nullptr) windowHandle()->setScreen(chosen);
  // Puts the window on the target first, since Qt's full-screen state covers the screen the window
  // is on.
  setGeometry(target);
  setWindowState((windowState() & ~(Qt::WindowMinimized | Qt::WindowMaximized)) | Qt::WindowFullScreen);
}

// Each numbered instance has its own value: "WP" for number 0, "WP2" for number 2. The text lives
// in a buffer of the calling thread and is overwritten by that thread's next call.
const char* CMainFrame::placementValueName() const {
  static thread_local char name[32];
  if (cfg.instanceNumber > 0)
    std::snprintf(name, sizeof name, "%s%d", "WP", cfg.instanceNumber);
  else
    std::snprintf(name, sizeof name, "%s", "WP");
  return name;
}

void CMainFrame::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  if (firstShow) OnShowWindow();
}

void CMainFrame::OnShowWindow() {
  // Cleared before anything else, so a show event caused by applying the placement does not start
  // this again.
  firstShow = 0;
  std::string text = PRF_getString("Settings", placementValueName(), "");
  WindowPlacement placement;
  // With no saved text, or one that cannot be read, the window stays where Qt put it.
  if (!MON_placementFromText(text, placement)) return;
  if (!MON_placementFits(placement, DRAW_MAX_BUFFER_SIDE)) {
    LOG_print(1, "Saved window placement of %d x %d pixels not taken (at most %d x %d)\n",
              placement.right - placement.left, placement.bottom - placement.top, DRAW_MAX_BUFFER_SIDE,
              DRAW_MAX_BUFFER_SIDE);
    return;
  }
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary == nullptr) return;
  // Three width and height pairs: all screens together, the primary screen without its reserved
  // areas, and the whole primary screen.
  ScreenMetrics metrics{primary->virtualSize().width(), primary->virtualSize().height(),
                        primary->availableSize().width(), primary->availableSize().height(), primary->size().width(),
                        primary->size().height()};
  MON_adjustPlacementToScreens(placement, metrics);
  SetWindowPlacement(placement);
}

void CMainFrame::OnDestroy() {
  // The geometry is the monitor's now, so the placement saved earlier is kept.
  if (fullScreen) return;
  WindowPlacement placement = GetWindowPlacement();
  // A program closed while minimized should not start minimized: it is saved as maximized if it
  // would have returned to that, otherwise as simply shown.
  if (placement.flags & WPF_RESTORETOMAXIMIZED)
    placement.showCmd = SW_SHOWMAXIMIZED;
  else if (windowState() & Qt::WindowMinimized)
    placement.showCmd = SW_SHOW;
  // The same limit that OnShowWindow checks, so that the next start does not turn the saved size
  // down.
  MON_limitPlacementSize(placement, DRAW_MAX_BUFFER_SIDE);
  PRF_setString("Settings", placementValueName(), MON_placementToText(placement).c_str());
}

void CMainFrame::closeEvent(QCloseEvent* event) {
  // A modal dialog's loop is still on the stack: end it first, then close.
  QWidget* modal = QApplication::activeModalWidget();
  if (modal != nullptr && modal != this) {
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      dialog->reject();
    else
      modal->close();
    // This close is given up and tried again from the event loop, once the dialog's own loop has
    // returned. Dialogs opened on top of each other are ended one per round.
    event->ignore();
    QTimer::singleShot(0, this, [this]() { close(); });
    return;
  }
  // In the other kiosk modes the bars' state is not written, so the profile keeps what it had.
  if (cfg.kiosk == 0 || cfg.kiosk == 5) {
    statusBarVisible = statusBar()->isVisible() ? 1 : 0;
    toolBarVisible = toolBar_ != nullptr && toolBar_->isVisible() ? 1 : 0;
    PRF_setInt("Settings", "status_bar", statusBarVisible);
    PRF_setInt("Settings", "tool_bar", toolBarVisible);
  }
  // A worker waiting for this window must not hold up the bounded wait below.
  OS_closeWindowRequests();
  APP_stopWorkerAndWait();
  OnDestroy();
  // The loop must be ended explicitly, because main switches off quitting on the last closed
  // window. The quit is queued, so this handler returns first.
  event->accept();
  // The window object itself stays until the worker is gone (see main).
  QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

// Answers 1 only when the user agreed or entered something to use; a cancelled prompt, an unknown
// message or missing data gives 0. WM_CLOSE carries no answer.
intptr_t CMainFrame::OnMainWindowRequest(uint32_t message, void* data) {
  if (message == WM_CLOSE) close();
  // Without a screen nobody can answer: the prompts count as cancelled.
  if (QGuiApplication::platformName() == "offscreen" || data == nullptr) return 0;
  if (message == WM_USER_ASK_CREDENTIALS) {
    auto* prompt = static_cast<InetCredentialsPrompt*>(data);
    QString where = QString::fromUtf8(prompt->server != nullptr ? prompt->server : "");
    QString title = prompt->isProxy != 0 ? QStringLiteral("Proxy login") : QStringLiteral("Login");
    bool ok = false;
    QString user = QInputDialog::getText(this, title, QStringLiteral("User name for ") + where, QLineEdit::Normal,
                                         QString(), &ok);
    if (!ok) return 0;
    QString password = QInputDialog::getText(this, title, QStringLiteral("Password for ") + where,
                                             QLineEdit::Password, QString(), &ok);
    if (!ok) return 0;
    // Copied only after both questions were answered, so cancelling the second leaves the caller's
    // record untouched. The field sizes bound the copies.
    STR_copy(prompt->user, user.toUtf8().constData(), sizeof prompt->user);
    STR_copy(prompt->password, password.toUtf8().constData(), sizeof prompt->password);
    return 1;
  }
  if (message == WM_USER_CERTIFICATE_PROBLEM) {
    auto* prompt = static_cast<InetCertificatePrompt*>(data);
    QString text = QString::fromUtf8(OS_formatSystemError(prompt->error).c_str()) + "\n\n" +
                   QString::fromUtf8(prompt->server != nullptr ? prompt->server : "") +
                   "\n\nAccept this certificate for this server until the program ends?";
    // No is the default button, so pressing Enter by habit refuses the certificate.
    return QMessageBox::warning(this, QStringLiteral("Security warning"), text, QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::No) == QMessageBox::Yes
               ? 1
               : 0;
  }
  return 0;
}

// An empty size means there is no limit.
QSize CMainFrame::OnGetMinMaxInfo() const { return fullScreen ? fullScreenTarget_.size() : QSize(); }

void CMainFrame::applyMinMaxInfo() {
  QSize largest = OnGetMinMaxInfo();
  // Qt's own maximum removes the limit again.
  setMaximumSize(largest.isEmpty() ? QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX) : largest);
}

void CMainFrame::resizeEvent(QResizeEvent* event) {
  QMainWindow::resizeEvent(event);
  // Where no window manager keeps the limit, a size forced from outside is taken back.
  QSize largest = OnGetMinMaxInfo();
  if (!largest.isEmpty() && (width() > largest.width() || height() > largest.height()))
    resize(size().boundedTo(largest));
}

// A value of 0 or below blanks all panes. With Caps Lock and Num Lock on, the labels read CAP, NUM
// and nothing. The text is set only when it differs, so the timer does not cause a repaint on
// every tick.
void CMainFrame::UpdateLockPanes(int32_t locks) {
  for (int i = 0; i < 3; ++i) {
    bool on = locks > 0 && (locks & kLockBits[i]) != 0;
    QString text = on ? QString(kLockPaneTexts[i]) : QString();
    if (lockPanes_[i] != nullptr && lockPanes_[i]->text() != text) lockPanes_[i]->setText(text);
  }
}

QString CMainFrame::LockPaneText(int pane) const {
  return pane >= 0 && pane < 3 && lockPanes_[pane] != nullptr ? lockPanes_[pane]->text() : QString();
}

void CMainFrame::OnCopyData(const char* data, size_t size) {
  if (size == 0) return;
  // An empty result stands for text that could not be taken; a message of size 0 was already
  // ignored above without a log line.
  std::string text = OS_copyDataText(data, size);
  if (text.empty()) {
    LOG_print(1, "Text from another program dropped: not UTF-8\n");
    return;
  }
  // The pointer is valid only during the call, so the hook has to copy what it wants to keep.
  APP_hooks().copyData(text.c_str());
}

// ---------------------------------------------------------------- window side of the spine

void APP_applyWindowMode(int32_t mode) {
  // Modes 1 to 4 toggle full screen, and 2 and 3 also keep the window on top; other values do
  // nothing. Being a toggle, a second call would leave full screen again.
  CMainFrame* frame = theFrame.load();
  if (frame == nullptr) return;
  if (mode == 1 || mode == 4) {
    frame->ToggleFullScreen(1);
  } else if (mode == 2 || mode == 3) {
    frame->ToggleFullScreen(1);
    // Comes after the toggle, so that APP_setTopmost finds the window full screen and shows it
    // again that way.
    APP_setTopmost(1);
  }
}

void APP_setTopmost(int32_t on) {
  CMainFrame* frame = theFrame.load();
  if (frame == nullptr) return;
  // Read beforehand, because changing a window flag makes Qt hide the window, and it has to be put
  // back and shown again below.
  WindowPlacement placement = frame->GetWindowPlacement();
  bool fullScreenNow = frame->isFullScreen();
  frame->setWindowFlag(Qt::WindowStaysOnTopHint, on != 0);
  if (fullScreenNow) {
    frame->showFullScreen();
    return;
  }
  frame->setGeometry(placementRect(placement));
  frame->show();
}

// Fills in the values in the form of the Windows system metrics. A touch screen with one point
// gives 0x81, one with several 0xC1, none gives 0. A touch pad counts as a mouse. Each pointer may
// be null if that value is not wanted.
void APP_readSystemMetrics(int32_t* digitizer, int32_t* slateMode, int32_t* mousePresent) {
  int32_t bits = 0, mouse = 0;
  for (const QInputDevice* device : QInputDevice::devices()) {
    if (device->type() == QInputDevice::DeviceType::TouchScreen) {
      bits |= 0x01 | 0x80;  // integrated touch, ready
      if (auto* pointing = qobject_cast<const QPointingDevice*>(device); pointing && pointing->maximumPoints() > 1)
        bits |= 0x40;  // several touch points
    } else if (device->type() == QInputDevice::DeviceType::Mouse ||
               device->type() == QInputDevice::DeviceType::TouchPad) {
      mouse = 1;
    }
  }
  if (digitizer != nullptr) *digitizer = bits;
  if (slateMode != nullptr) *slateMode = 1;
  if (mousePresent != nullptr) *mousePresent = mouse;
}
