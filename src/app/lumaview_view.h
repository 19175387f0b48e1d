#pragma once
// The view: the main window's client area, with scroll bars for pages larger
// than the window. The worker draws through the view's client context into the
// client picture (a shared surface of the visible part, shifted by the scroll
// position); the view only copies the changed parts to the screen and carries
// out the worker's window requests. The page is never drawn here.
#include <QAbstractScrollArea>
#include <atomic>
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
  // The drawing layer's view offset: the scroll position the frames are shown at.
  void (*setViewOffset)(int32_t x, int32_t y);
  // Shifts a scroll position by the full-screen alignment of the page.
  void (*alignToScreen)(int32_t* x, int32_t* y);
  // The worker draws the page anew (after a scroll).
  void (*requestRedraw)();
  // The client size differs from the last paint's (a fitted page is read again).
  void (*clientResized)();
};
ViewHooks& VIEW_hooks();

// The view's layout-refresh request (any thread): the back buffer now has this
// size; the view sets its scroll sizes from it and scrolls to the top left.
void VIEW_requestLayoutRefresh(int32_t backBufferWidth, int32_t backBufferHeight);
// Any thread: the whole view (the main window while there is none) is painted
// again, and that paint asks the worker for a full redraw, as an expose does.
void VIEW_invalidateWindow();

class CLumaviewView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  explicit CLumaviewView(QWidget* parent);
  ~CLumaviewView() override;

  void OnInitialUpdate();
  // Scroll sizes from `set_width`, the display size or the back buffer; back to the top left.
  void OnUpdate();
  // The page point of a client point: the scroll position and the full-screen
  // alignment added (the offset is remembered).
  QPoint PagePoint(QPoint client);
  QPoint lastPageOffset() const { return pageOffset_; }
  QPoint scrollPosition() const;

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
  bool viewportEvent(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void ResetDeviceContext();
  // Total scroll size in page pixels; the page step follows the viewport.
  void SetScrollSizes(int32_t totalWidth, int32_t totalHeight);
  void UpdateScrollRanges();

  pgfx::Surface clientPicture_;
  QSize totalSize_{0, 0};
  QSize paintedClient_{0, 0};  // client size at the last paint; 0 before the first
  QPoint pageOffset_{0, 0};
  // Direction of the next wake-up move: the first goes -3.
  bool wakeUpPositive_ = false;
};
