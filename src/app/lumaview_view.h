#pragma once
// The view: the main window's client area. It shows the frames the worker
// presents and carries out the worker's window requests; the page is never drawn
// here.
#include <QImage>
#include <QWidget>
#include <cstdint>

// Services of later modules the view calls; each has a safe default (nothing).
struct ViewHooks {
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

  // A request of the worker (WM_USER+6 .. +13); answers 0.
  intptr_t OnWindowRequest(uint32_t message, uintptr_t wParam, void* lParam);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QImage frame_;
  // Direction of the next wake-up move: the first goes -3.
  bool wakeUpPositive_ = false;
};
