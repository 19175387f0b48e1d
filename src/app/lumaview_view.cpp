/*
 * Links the thread that draws the page with the Qt widget that shows it, and turns Qt mouse, touch
 * and key events into page input. Requests from other threads store their data in atomics or under
 * a lock, then post a queued call, so that widgets are touched on the window thread. Frames arrive
 * in the client picture, whose change callback collects dirty parts until paintEvent copies them
 * out. A new viewport size brings a new picture, handed on through the hook table. Mouse and
 * finger positions pass through PagePoint, so the scroll position and alignment are already in
 * what the input code gets.
 */
#include "app/lumaview_view.h"

#include <QApplication>
#include <QRegion>
#include <algorithm>
#include <mutex>
#include <vector>
#include <QMessageBox>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>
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

// The hooks are called without a null test, so a field added to ViewHooks needs a callable entry
// here too. Only the three edit-field entries do real work by default; they drop the scroll origin
// where the edit control does not take it.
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
                .setWindowFitRequest = [](int32_t) {},
                .setViewOffset = [](int32_t, int32_t) {},
                .alignToScreen = [](int32_t*, int32_t*) {},
                .requestRedraw = nothing,
                .clientResized = nothing};

// The layout-refresh request: the back buffer's size as the worker made it. The
// next paint (or the queued call) sets the scroll sizes from it.
struct LayoutRequest {
  // Starts true, so the first paint runs OnUpdate even when no request has come. With width and
  // height still 0, that run changes the scroll sizes only if the configuration gives a size for
  // both axes.
  std::atomic<bool> pending{true};
  std::atomic<int32_t> width{0};
  std::atomic<int32_t> height{0};
};
LayoutRequest layoutRequest;

// Set by an invalidation, taken by the paint it causes. The worker's own frames
// repaint the view too, but they must not ask for another frame.
std::atomic<bool> invalidated{false};

// The view the worker's layout requests go to (window thread only).
QPointer<CLumaviewView> currentView;

// The parts of the client picture the drawing thread changed and the window has not
// repainted yet. They pass under our own lock, never inside a queued call, whose
// hand-over the thread checker cannot see.
struct ChangedParts {
  // Guards both region and posted; they must change together, or a part could be added with no
  // repaint on its way.
  std::mutex lock;
  QRegion region;
  // True from the moment a repaint is queued until it takes the region, which keeps at most one
  // such call waiting.
  bool posted = false;
};
ChangedParts changedParts;

// Takes the whole region and clears posted under one lock. A change that comes just after finds
// posted false and queues its own call, so it is not lost. The widget update runs outside the
// lock, so the drawing thread does not wait for it.
void repaintChangedParts() {
  QRegion region;
  {
    std::lock_guard hold(changedParts.lock);
    region.swap(changedParts.region);
    changedParts.posted = false;
  }
  if (!currentView.isNull()) currentView->viewport()->update(region);
}

constexpr int kLineStep = 20;

}  // namespace

ViewHooks& VIEW_hooks() { return hooks; }

// The sizes are stored before pending, so whoever takes the flag finds them in place. Either the
// queued call or an earlier paint takes it with exchange; the other then finds false and does
// nothing, and the page is not scrolled to the top twice for one request.
void VIEW_requestLayoutRefresh(int32_t backBufferWidth, int32_t backBufferHeight) {
  layoutRequest.width = backBufferWidth;
  layoutRequest.height = backBufferHeight;
  layoutRequest.pending = true;
  // Without an application no call can be queued; pending stays set and the first paint picks the
  // request up.
  if (QCoreApplication::instance() == nullptr) return;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [] {
        if (currentView.isNull() || !layoutRequest.pending.exchange(false)) return;
        currentView->OnUpdate();
        currentView->viewport()->update();
      },
      Qt::QueuedConnection);
}

void VIEW_invalidateWindow() {
  if (QCoreApplication::instance() == nullptr) return;
  // Set before the call is queued, so the paint it causes finds the flag. With no view the flag
  // stays set until a view paints.
  invalidated = true;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [] {
        if (!currentView.isNull()) {
          currentView->viewport()->update();
          return;
        }
        for (QWidget* top : QApplication::topLevelWidgets())
          if (top->isVisible()) top->update();
      },
      Qt::QueuedConnection);
}

CLumaviewView::CLumaviewView(QWidget* parent) : QAbstractScrollArea(parent) {
  setObjectName("CLumaviewView");
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setMinimumSize(320, 240);
  QWidget* client = viewport();
  // Qt does not erase the client area before a paint, so paintEvent has to cover the whole part
  // itself, with white if there is no picture.
  client->setAttribute(Qt::WA_OpaquePaintEvent);
  // Without this Qt would offer a finger only as synthesised mouse events, which the mouse
  // handlers drop.
  client->setAttribute(Qt::WA_AcceptTouchEvents);
  // Moves must arrive with no button held as well: they update the cursor and the page's pointer
  // position.
  client->setMouseTracking(true);
  // Focus given to the client area (the edit controls give it back there) is the view's.
  client->setFocusProxy(this);
  horizontalScrollBar()->setSingleStep(kLineStep);
  verticalScrollBar()->setSingleStep(kLineStep);
  currentView = this;
  // The worker's window requests come here from now on.
  OS_setRequestReceiver(RequestReceiver::View, this, [this](uint32_t message, uintptr_t wParam, void* lParam) {
    return OnWindowRequest(message, wParam, lParam);
  });
  TF_createEditControls(client);
  ResetDeviceContext();
}

// The receiver and the change callback are removed first, as both lead back to this view's window.
// Unlike in ResetDeviceContext, the picture is then marked lost, because no new one follows it.
CLumaviewView::~CLumaviewView() {
  OS_clearRequestReceiver(RequestReceiver::View);
  clientPicture_.setShared(nullptr);
  clientPicture_.markLost();
}

// Replaces the client picture in a fixed order: detach the old one, make and blank the new one,
// attach the callback, hand it out. Blanking before the callback is attached keeps the white fill
// from being reported as a change, and handing out last means the drawing layer gets a finished
// picture.
void CLumaviewView::ResetDeviceContext() {
  // The old picture is no longer shown, but not lost: a copy the worker has
  // already begun lands there unseen instead of failing like a suspended desktop.
  if (clientPicture_) clientPicture_.setShared(nullptr);
  const QSize client = viewport()->size();
  // Each side is at least 1 pixel: a viewport of 0 x 300 gives a picture of 1 x 300.
  clientPicture_ =
      pgfx::Surface::create(std::max(client.width(), 1), std::max(client.height(), 1), pgfx::PixelFormat::Bgrx32);
  {
    pgfx::Dc blank(clientPicture_);
    blank.fillRect(pgfx::Rect{0, 0, clientPicture_.width(), clientPicture_.height()}, 0xFFFFFF);
  }
  // Runs on the drawing thread: only note what changed and post one repaint of it.
  clientPicture_.setShared([](const pgfx::Rect& changed) {
    {
      std::lock_guard hold(changedParts.lock);
      changedParts.region += QRect(changed.left, changed.top, changed.width(), changed.height());
      // A repaint is already queued and will take this part too. Three changes before the window
      // thread gets to run thus give one call with one joined region.
      if (changedParts.posted) return;
      changedParts.posted = true;
    }
    // A lambda without captures: the queued call carries no data of ours.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [] { repaintChangedParts(); }, Qt::QueuedConnection);
  });
  hooks.setDeviceContext(clientPicture_);
}

void CLumaviewView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  const QSize client = viewport()->size();
  // A resize event that leaves the viewport's size as it was keeps the picture and what is drawn
  // in it.
  if (clientPicture_.width() != client.width() || clientPicture_.height() != client.height()) ResetDeviceContext();
  UpdateScrollRanges();
}

void CLumaviewView::SetScrollSizes(int32_t totalWidth, int32_t totalHeight) {
  totalSize_ = QSize(totalWidth, totalHeight);
  UpdateScrollRanges();
}

// The range is the part of the page that does not fit: a page 1280 wide in a client 800 wide
// scrolls from 0 to 480, while one 640 wide gets 0 to 0. Showing or hiding a bar changes the
// viewport, and resizeEvent then comes back here with the new size.
void CLumaviewView::UpdateScrollRanges() {
  const QSize client = viewport()->size();
  QScrollBar* h = horizontalScrollBar();
  QScrollBar* v = verticalScrollBar();
  h->setPageStep(std::max(client.width(), 1));
  v->setPageStep(std::max(client.height(), 1));
  h->setRange(0, std::max(totalSize_.width() - client.width(), 0));
  v->setRange(0, std::max(totalSize_.height() - client.height(), 0));
}

QPoint CLumaviewView::scrollPosition() const {
  return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

// The deltas are ignored because the drawing layer takes the absolute position. Nothing is moved
// on screen here.
void CLumaviewView::scrollContentsBy(int, int) {
  const QPoint at = scrollPosition();
  hooks.setViewOffset(at.x(), at.y());
  // The client picture shows the old position until the worker presents anew.
  hooks.requestRedraw();
}

// The hook changes x and y in place before they are added. Scrolled to (100, 40) with no
// alignment, client point (10, 5) becomes page point (110, 45).
QPoint CLumaviewView::PagePoint(QPoint client) {
  int32_t x = horizontalScrollBar()->value(), y = verticalScrollBar()->value();
  hooks.alignToScreen(&x, &y);
  pageOffset_ = QPoint(x, y);
  return client + pageOffset_;
}

// Also called directly, so it clears pending itself. Each axis takes the first size of at least 1
// from the configured size, the display size and the back buffer: set_width 0, displayWidth 1024
// and a back buffer of 800 give 1024.
void CLumaviewView::OnUpdate() {
  layoutRequest.pending = false;
  const int32_t w = cfg.set_width >= 1 ? cfg.set_width : cfg.displayWidth >= 1 ? cfg.displayWidth : layoutRequest.width.load();
  const int32_t h =
      cfg.set_height >= 1 ? cfg.set_height : cfg.displayHeight >= 1 ? cfg.displayHeight : layoutRequest.height.load();
  // Both axes must be known; otherwise the earlier scroll sizes stay.
  if (w >= 1 && h >= 1) SetScrollSizes(w, h);
  // Moving a bar runs scrollContentsBy, which passes the new offset on and asks for a redraw; a
  // view already at the top left skips that.
  if (scrollPosition() != QPoint(0, 0)) {
    horizontalScrollBar()->setValue(0);
    verticalScrollBar()->setValue(0);
  }
}

void CLumaviewView::OnInitialUpdate() {
  // A provisional size until OnUpdate learns the real one.
  SetScrollSizes(640, 480);
  int32_t digitizer = 0, slateMode = 1, mouse = 0;
  APP_readSystemMetrics(&digitizer, &slateMode, &mouse);
  // The bits are those APP_readSystemMetrics sets: 0x01 for a touch screen, 0x40 for one that
  // takes several points. A value of 0x81 gives touchScreen 1 and multiTouch 0.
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
    case WM_USER_SHOW_EDIT_FIELD: {
      // The page point of the client's top left corner is the offset between page and client
      // coordinates, which the edit field needs to be placed over its spot on the page.
      const QPoint origin = PagePoint(QPoint(0, 0));
      hooks.showEditField(lParam, origin.x(), origin.y());
      break;
    }
    case WM_USER_HIDE_EDIT_FIELD:
      // The caller's 16-bit value is reset to -1 before the fields are hidden; a null pointer
      // means there is none to reset.
      if (lParam != nullptr) *static_cast<int16_t*>(lParam) = -1;
      hooks.hideEditFields();
      break;
    case WM_USER_UPDATE_EDIT_FIELD: {
      const QPoint origin = PagePoint(QPoint(0, 0));
      hooks.updateEditField(lParam, origin.x(), origin.y());
      break;
    }
    case WM_USER_WAKE_UP:
      // The steps alternate, -3 then 3, so each pair adds up to no movement.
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

// The bookkeeping comes before the drawing: offset, waiting layout request, size change, then the
// redraw request, so that a new frame is asked for with the current values. The picture copied
// below is the one that exists now; the new frame causes its own paint later.
void CLumaviewView::paintEvent(QPaintEvent* event) {
  const QPoint at = scrollPosition();
  hooks.setViewOffset(at.x(), at.y());
  if (layoutRequest.pending.exchange(false)) OnUpdate();
  const QSize client = viewport()->size();
  // An empty paintedClient_ means nothing was painted yet, so the first paint does not count as a
  // resize.
  if (!paintedClient_.isEmpty() && client != paintedClient_) hooks.clientResized();
  paintedClient_ = client;
  if (invalidated.exchange(false)) hooks.requestRedraw();
  QPainter painter(viewport());
  QRect part = event->rect();
  // QRect's right and bottom are the last pixels inside, while pgfx::Rect ends one past them: left
  // 10 with width 5 has right() 14 and needs 15.
  QImage picture = pgfx::toQImage(clientPicture_, pgfx::Rect{part.left(), part.top(), part.right() + 1, part.bottom() + 1});
  if (picture.isNull())
    painter.fillRect(part, Qt::white);
  else
    painter.drawImage(part.topLeft(), picture);
}

void CLumaviewView::CommitEditField() { TF_commitEditField(); }

void CLumaviewView::OnViewRefresh() {
  // Erased at once; the worker draws the page anew.
  ResetDeviceContext();
  hooks.refresh();
}

void CLumaviewView::OnFitToWindow() { hooks.fitToWindow(); }

void CLumaviewView::OnKeypadToggle() {
  // Zero is the state the menu shows as checked (see UpdateCommandUi); any other value goes back
  // to 0.
  cfg.sip = cfg.sip == 0 ? 1 : 0;
  if (cfg.debug_level != 0) {
    LOG_print(1, "sip: %d\n", cfg.sip.load());
    LOG_flush();
  }
}

// Blocks the window thread while the server comes up. State 0 means not decided yet, so the waits
// go on only while it is 0: at most 30 + 100 + 200 + 400 = 730 ms. State 1 is success; anything
// else at the end is reported as a failure. A server already running gives no message.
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

// Copied at each left press or double click, so a size changed in the configuration counts from
// the next press. Index 0 holds the display size, index 1 the configured one.
void applyLimits(ViewInput& in) {
  in.limitWidth[0] = cfg.displayWidth;
  in.limitWidth[1] = cfg.set_width;
  in.limitHeight[0] = cfg.displayHeight;
  in.limitHeight[1] = cfg.set_height;
}

}  // namespace

void CLumaviewView::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (synthesised(event)) return;
  const QPoint c = event->position().toPoint();
  const QPoint p = PagePoint(c);
  ViewInput& in = VIEW_input();
  switch (event->button()) {
    case Qt::LeftButton:
      applyLimits(in);
      in.leftDown(c.x(), c.y(), p.x(), p.y());
      break;
    // The codes pair up with mouseReleaseEvent: 501 and 502 are press and release of the right
    // button, 503 and 504 those of the middle one.
    case Qt::RightButton: in.otherButton(501, p.x(), p.y()); break;
    case Qt::MiddleButton: in.otherButton(503, p.x(), p.y()); break;
    default: break;
  }
}

void CLumaviewView::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (synthesised(event)) return;
  const QPoint p = PagePoint(event->position().toPoint());
  ViewInput& in = VIEW_input();
  switch (event->button()) {
    case Qt::LeftButton: in.leftUp(p.x(), p.y()); break;
    case Qt::RightButton: in.otherButton(502, p.x(), p.y()); break;
    case Qt::MiddleButton: in.otherButton(504, p.x(), p.y()); break;
    default: break;
  }
}

void CLumaviewView::mouseDoubleClickEvent(QMouseEvent* event) {
  event->accept();
  if (synthesised(event) || event->button() != Qt::LeftButton) return;
  const QPoint c = event->position().toPoint();
  const QPoint p = PagePoint(c);
  ViewInput& in = VIEW_input();
  applyLimits(in);
  // Qt sends the double click in place of the second press; its release follows as usual.
  in.leftDoubleClick(c.x(), c.y(), p.x(), p.y());
  // mousePressEvent does not see this second press, so it is counted here.
  if (in.mouseActive) ++in.mouseButtonsDown;
}

void CLumaviewView::mouseMoveEvent(QMouseEvent* event) {
  event->accept();
  if (synthesised(event)) return;
  OnSetCursor();
  const QPoint p = PagePoint(event->position().toPoint());
  VIEW_input().mouseMove(p.x(), p.y());
}

void CLumaviewView::keyPressEvent(QKeyEvent* event) {
  if (cfg.debug_level > 1)
    LOG_print(0, "OnKeyDown(0x%x, %d, %d)\n", static_cast<unsigned>(event->key()), event->isAutoRepeat() ? 1 : 0,
              static_cast<int>(event->nativeScanCode()));
  // Key code and text are sent separately: a key without a virtual code still delivers its
  // characters, and a key without text only its code.
  if (int32_t vk = PLAT_virtualKey(event->key()); vk != 0) VIEW_inputHooks().keyDown(vk);
  const QString text = event->text();
  // Going through UCS-4 sends a character outside the basic plane once, not as two surrogate
  // halves.
  for (char32_t ch : text.toUcs4()) VIEW_input().character(static_cast<int32_t>(ch), cfg.kiosk, cfg.shift_hotkeys_en != 0);
}

void CLumaviewView::keyReleaseEvent(QKeyEvent* event) {
  // A held key gives repeated keyDown calls but a single keyUp, when it is really let go.
  if (event->isAutoRepeat()) return;
  if (int32_t vk = PLAT_virtualKey(event->key()); vk != 0) VIEW_inputHooks().keyUp(vk);
}

// TAB belongs to the page, not to Qt's focus chain.
bool CLumaviewView::focusNextPrevChild(bool) { return false; }

bool CLumaviewView::viewportEvent(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      // An actual touch proves there is a touch screen, even if OnInitialUpdate found none.
      cfg.touchScreen = 1;
      auto* touch = static_cast<QTouchEvent*>(event);
      std::vector<TouchPoint> points;
      for (const QEventPoint& p : touch->points()) {
        TouchKind kind = TouchKind::Move;
        // The cancel test comes before the Stationary one, so a finger resting when the sequence
        // is cancelled still gets its Up. In other events resting fingers are left out, and the
        // list may then be empty.
        if (p.state() == QEventPoint::Pressed) kind = TouchKind::Down;
        else if (p.state() == QEventPoint::Released || event->type() == QEvent::TouchCancel) kind = TouchKind::Up;
        else if (p.state() == QEventPoint::Stationary) continue;
        // The same page origin as the mouse, so that a finger lands where the page is shown.
        const QPoint at = PagePoint(p.position().toPoint());
        points.push_back({p.id(), kind, at.x(), at.y()});
      }
      VIEW_input().touch(points.data(), static_cast<int>(points.size()));
      // Accepting TouchBegin is what makes Qt deliver the updates and the end of the same touch.
      event->accept();
      return true;
    }
    default: return QAbstractScrollArea::viewportEvent(event);
  }
}
