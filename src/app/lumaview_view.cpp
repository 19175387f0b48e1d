#include "app/lumaview_view.h"

#include <QApplication>
#include <algorithm>
#include <vector>
#include <QMessageBox>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTouchEvent>

#include "app/app_main.h"
#include "app/edit_controls.h"
#include "app/view_input.h"
#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/profile.h"
#include "platform/gfx_dc.h"
#include "platform/gfx_qt.h"
#include "platform/qt_keys.h"
#include "platform/window_requests.h"

namespace {

void noDeviceContext(const pgfx::Surface&) {}
void nothing() {}
bool no() { return false; }

ViewHooks hooks{.setDeviceContext = noDeviceContext,
                .showEditField =
                    [](void* d, int32_t sx, int32_t sy) {
                      TF_showEditControl(static_cast<const EditFieldRecord*>(d), sx, sy);
                    },
                .hideEditFields = [] { TF_hideEditControls(); },
                .updateEditField = [](void* d, int32_t, int32_t) {
                  TF_updateEditControl(static_cast<const EditFieldRecord*>(d));
                },
                .refresh = nothing,
                .fitToWindow = nothing,
                .fitToWindowChecked = no,
                .captureScreen = nothing,
                .captureEnabled = no,
                .home = nothing,
                .homeEnabled = no,
                .print = nothing,
                .printDirect = nothing,
                .printPreview = nothing,
                .printSetup = nothing,
                .cursorHidden = no,
                .loadingScreenShown = no,
                .setWindowFitRequest = [](int32_t) {}};

}  // namespace

ViewHooks& VIEW_hooks() { return hooks; }

CLumaviewView::CLumaviewView(QWidget* parent) : QWidget(parent) {
  setObjectName("CLumaviewView");
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(320, 240);
  setAttribute(Qt::WA_AcceptTouchEvents);
  setMouseTracking(true);
  // The worker's window requests come here from now on.
  OS_setRequestReceiver(RequestReceiver::View, this, [this](uint32_t message, uintptr_t wParam, void* lParam) {
    return OnWindowRequest(message, wParam, lParam);
  });
  TF_createEditControls(this);
  ResetDeviceContext();
}

CLumaviewView::~CLumaviewView() {
  OS_clearRequestReceiver(RequestReceiver::View);
  clientPicture_.setShared(nullptr);
  clientPicture_.markLost();
}

void CLumaviewView::ResetDeviceContext() {
  // The old picture is no longer shown, but not lost: a copy the worker has
  // already begun lands there unseen instead of failing like a suspended desktop.
  if (clientPicture_) clientPicture_.setShared(nullptr);
  clientPicture_ = pgfx::Surface::create(std::max(width(), 1), std::max(height(), 1), pgfx::PixelFormat::Bgrx32);
  {
    pgfx::Dc blank(clientPicture_);
    blank.fillRect(pgfx::Rect{0, 0, clientPicture_.width(), clientPicture_.height()}, 0xFFFFFF);
  }
  // Runs on the drawing thread: only post a repaint of what changed. The guard is
  // read on the window thread, where the view may have gone meanwhile.
  QPointer<CLumaviewView> guard(this);
  clientPicture_.setShared([guard](const pgfx::Rect& changed) {
    QMetaObject::invokeMethod(
        qApp,
        [guard, changed]() {
          if (!guard.isNull()) guard->update(QRect(changed.left, changed.top, changed.width(), changed.height()));
        },
        Qt::QueuedConnection);
  });
  hooks.setDeviceContext(clientPicture_);
}

void CLumaviewView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (clientPicture_.width() != width() || clientPicture_.height() != height()) ResetDeviceContext();
}

void CLumaviewView::OnInitialUpdate() {
  int32_t digitizer = 0, slateMode = 1, mouse = 0;
  APP_readSystemMetrics(&digitizer, &slateMode, &mouse);
  cfg.touchScreen = (digitizer & 0x01) != 0 ? 1 : 0;
  cfg.multiTouch = (digitizer & 0x40) != 0 ? 1 : 0;
  hooks.setWindowFitRequest(PRF_getInt("Settings", "view_mode", 0));
}

void CLumaviewView::OnSetCursor() {
  if (hooks.loadingScreenShown()) return;
  if (hooks.cursorHidden())
    setCursor(Qt::BlankCursor);
  else
    unsetCursor();
}

intptr_t CLumaviewView::OnWindowRequest(uint32_t message, uintptr_t wParam, void* lParam) {
  switch (message) {
    case WM_USER_SHOW_EDIT_FIELD:
      hooks.showEditField(lParam, 0, 0);
      break;
    case WM_USER_HIDE_EDIT_FIELD:
      if (lParam != nullptr) *static_cast<int16_t*>(lParam) = -1;
      hooks.hideEditFields();
      break;
    case WM_USER_UPDATE_EDIT_FIELD:
      hooks.updateEditField(lParam, 0, 0);
      break;
    case WM_USER_WAKE_UP:
      OS_sendWakeUpInput(wakeUpPositive_ ? 3 : -3);
      wakeUpPositive_ = !wakeUpPositive_;
      break;
    case WM_USER_BRING_WINDOW_TO_TOP:
      OS_bringWindowToTop(static_cast<const char*>(lParam));
      break;
    case WM_USER_ALWAYS_ON_TOP:
      APP_setTopmost(static_cast<int32_t>(wParam));
      break;
    default:
      break;
  }
  return 0;
}

void CLumaviewView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  QRect part = event->rect();
  QImage picture = pgfx::toQImage(clientPicture_, pgfx::Rect{part.left(), part.top(), part.right() + 1, part.bottom() + 1});
  if (picture.isNull())
    painter.fillRect(part, Qt::white);
  else
    painter.drawImage(part.topLeft(), picture);
}

void CLumaviewView::CommitEditField() { TF_commitEditField(); }

void CLumaviewView::OnViewRefresh() { hooks.refresh(); }

void CLumaviewView::OnFitToWindow() { hooks.fitToWindow(); }

void CLumaviewView::OnKeypadToggle() {
  cfg.sip = cfg.sip == 0 ? 1 : 0;
  if (cfg.debug_level != 0) {
    LOG_print(1, "sip: %d\n", cfg.sip);
    LOG_flush();
  }
}

void CLumaviewView::OnStartWebServer() {
  AppHooks& app = APP_hooks();
  if (app.webServerState() == 1) return;
  if (APP_startWebServerThread() == 1) {
    CLK_sleepMs(30);
    for (int32_t wait : {100, 200, 400}) {
      if (app.webServerState() != 0) break;
      CLK_sleepMs(wait);
    }
  }
  if (app.webServerState() == 1)
    QMessageBox::information(this, "Lumaview", QString::asprintf("Starting web server on port %i succeed", cfg.http_port));
  else
    QMessageBox::critical(this, "Lumaview", QString::asprintf("Failed to start web server on port %i", cfg.http_port));
}

void CLumaviewView::OnStopWebServer() { APP_hooks().stopWebServer(); }

void CLumaviewView::OnCaptureScreen() { hooks.captureScreen(); }

void CLumaviewView::OnHome() { hooks.home(); }

namespace {

// The view's copy of the system's mouse messages for a finger: the touch path has it already.
bool synthesised(const QMouseEvent* event) { return event->source() != Qt::MouseEventNotSynthesized; }

void applyLimits(ViewInput& in) {
  in.limitWidth[0] = cfg.displayWidth;
  in.limitWidth[1] = cfg.set_width;
  in.limitHeight[0] = cfg.displayHeight;
  in.limitHeight[1] = cfg.set_height;
}

}  // namespace

void CLumaviewView::mousePressEvent(QMouseEvent* event) {
  if (synthesised(event)) return;
  const QPoint p = event->position().toPoint();
  ViewInput& in = VIEW_input();
  switch (event->button()) {
    case Qt::LeftButton:
      applyLimits(in);
      in.leftDown(p.x(), p.y(), p.x(), p.y());
      break;
    case Qt::RightButton: in.otherButton(501, p.x(), p.y()); break;
    case Qt::MiddleButton: in.otherButton(503, p.x(), p.y()); break;
    default: break;
  }
}

void CLumaviewView::mouseReleaseEvent(QMouseEvent* event) {
  if (synthesised(event)) return;
  const QPoint p = event->position().toPoint();
  ViewInput& in = VIEW_input();
  switch (event->button()) {
    case Qt::LeftButton: in.leftUp(p.x(), p.y()); break;
    case Qt::RightButton: in.otherButton(502, p.x(), p.y()); break;
    case Qt::MiddleButton: in.otherButton(504, p.x(), p.y()); break;
    default: break;
  }
}

void CLumaviewView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (synthesised(event) || event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
  ViewInput& in = VIEW_input();
  applyLimits(in);
  // Qt sends the double click in place of the second press; its release follows as usual.
  in.leftDoubleClick(p.x(), p.y(), p.x(), p.y());
  if (in.mouseActive) ++in.mouseButtonsDown;
}

void CLumaviewView::mouseMoveEvent(QMouseEvent* event) {
  if (synthesised(event)) return;
  OnSetCursor();
  const QPoint p = event->position().toPoint();
  VIEW_input().mouseMove(p.x(), p.y());
}

void CLumaviewView::keyPressEvent(QKeyEvent* event) {
  if (cfg.debug_level > 1)
    LOG_print(0, "OnKeyDown(0x%x, %d, %d)\n", static_cast<unsigned>(event->key()), event->isAutoRepeat() ? 1 : 0,
              static_cast<int>(event->nativeScanCode()));
  if (int32_t vk = PLAT_virtualKey(event->key()); vk != 0) VIEW_inputHooks().keyDown(vk);
  const QString text = event->text();
  for (char32_t ch : text.toUcs4()) VIEW_input().character(static_cast<int32_t>(ch), cfg.kiosk, cfg.shift_hotkeys_en != 0);
}

void CLumaviewView::keyReleaseEvent(QKeyEvent* event) {
  if (event->isAutoRepeat()) return;
  if (int32_t vk = PLAT_virtualKey(event->key()); vk != 0) VIEW_inputHooks().keyUp(vk);
}

// TAB belongs to the page, not to Qt's focus chain.
bool CLumaviewView::focusNextPrevChild(bool) { return false; }

bool CLumaviewView::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      cfg.touchScreen = 1;
      auto* touch = static_cast<QTouchEvent*>(event);
      std::vector<TouchPoint> points;
      for (const QEventPoint& p : touch->points()) {
        TouchKind kind = TouchKind::Move;
        if (p.state() == QEventPoint::Pressed) kind = TouchKind::Down;
        else if (p.state() == QEventPoint::Released || event->type() == QEvent::TouchCancel) kind = TouchKind::Up;
        else if (p.state() == QEventPoint::Stationary) continue;
        const QPoint at = p.position().toPoint();
        points.push_back({p.id(), kind, at.x(), at.y()});
      }
      VIEW_input().touch(points.data(), static_cast<int>(points.size()));
      event->accept();
      return true;
    }
    default: return QWidget::event(event);
  }
}
