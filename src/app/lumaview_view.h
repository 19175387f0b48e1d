#pragma once
// The view: the main window's client area. The worker draws through the
// view's client context into the client picture (a shared surface); the view
// only copies the changed parts to the screen and carries out the worker's
// window requests. The page is never drawn here.
#include <QWidget>
#include <cstdint>

#include "platform/gfx_surface.h"

// Services of later modules the view calls; each has a safe default (nothing).
struct ViewHooks {
  // Hands the client picture to the drawing layer (made at creation and anew
  // when the view's size changes).
  void (*setDeviceContext)(const pgfx::Surface& clientPicture);
  // The in-place text-entry field (show, hide, update).
  void (*showEditField)(void* descriptor, int32_t scrollX, int32_t scrollY);
  void (*hideEditFields)();
  void (*updateEditField)(void* descriptor, int32_t scrollX, int32_t scrollY);
  // View commands of the page logic.
  void (*refresh)();
  void (*fitToWindow)();
  bool (*fitToWindowChecked)();
  void (*captureScreen)();
  bool (*captureEnabled)();
  void (*home)();
  bool (*homeEnabled)();
  // Printing through the back buffer.
  void (*print)();
  void (*printDirect)();
  void (*printPreview)();
  void (*printSetup)();
  // The cursor: hidden (`LV_CursorHide`), or left alone while the loading screen shows.
  bool (*cursorHidden)();
  bool (*loadingScreenShown)();
  // Fit to Window's request as the profile keeps it (`view_mode`).
  void (*setWindowFitRequest)(int32_t request);
};
ViewHooks& VIEW_hooks();

class CLumaviewView : public QWidget {
  Q_OBJECT
 public:
  explicit CLumaviewView(QWidget* parent);
  ~CLumaviewView() override;

  void OnInitialUpdate();

  // View commands.
  void OnViewRefresh();
  void OnFitToWindow();
  void OnKeypadToggle();
  void OnStartWebServer();
  void OnStopWebServer();
  void OnCaptureScreen();
  void OnHome();
  // The cursor for the page: hidden or the arrow; unchanged while loading.
  void OnSetCursor();

  // Commits a visible in-place edit control before a press reaches the page.
  void CommitEditField();

  // A request of the worker (WM_USER+6 .. +13); answers 0.
  intptr_t OnWindowRequest(uint32_t message, uintptr_t wParam, void* lParam);

  // The picture the worker's client context draws into.
  const pgfx::Surface& clientPicture() const { return clientPicture_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  void ResetDeviceContext();

  pgfx::Surface clientPicture_;
  // Direction of the next wake-up move: the first goes -3.
  bool wakeUpPositive_ = false;
};
