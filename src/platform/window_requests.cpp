/*
 * Passes messages and calls from other threads to the window thread and waits for the answer. A
 * sender copies the receiver, and runOn queues a Call on the event loop of the receiver's thread,
 * then sleeps until it is Done, or until closing or clearing releases it while still Queued. The
 * shared channel holds the receivers, the closed flag and the pending calls, all changed under its
 * mutex. Where both are needed, channel.mutex is taken before a Call's mutex. The last functions
 * act directly on windows and the pointer and belong on the window thread.
 */
#include "platform/window_requests.h"

#include <QApplication>
#include <QCursor>
#include <QPointer>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"
#include "platform/os_windows.h"

namespace {

// One request on its way to the window thread.
struct Call {
  // Goes from Queued to Running to Done, or from Queued to Dropped. Both steps out of Queued are
  // made under the call's mutex, so either the window thread or the leaving sender wins, not both.
  enum class State { Queued, Running, Done, Dropped };
  std::mutex mutex;
  std::condition_variable done;
  State state = State::Queued;
  bool cancelled = false;  // its receiver went away
  QObject* context = nullptr;
};

// The QPointer turns null by itself when the window is destroyed, so a receiver that was not
// cleared is still noticed.
struct Receiver {
  QPointer<QObject> context;
  WindowRequestHandler handler;
};

struct ChannelState {
  std::mutex mutex;
  // Atomic because the wait in runOn reads it while holding only the call's mutex.
  std::atomic<bool> closed{false};
  Receiver receivers[2];
  std::vector<std::shared_ptr<Call>> pending;
  char titleBuffer[128] = "";
  // Held while a request is posted and taken before it runs: orders the posting
  // before the run in a way ThreadSanitizer sees (Qt's own queue lock it does not).
  std::mutex handOff;
};
ChannelState channel;

// Taking and releasing each mutex before notifying makes sure that a sender which has just tested
// its condition is really asleep. Without it the notification could fall between test and sleep
// and be lost.
void wake(const std::vector<std::shared_ptr<Call>>& calls) {
  for (const auto& call : calls) {
    { std::lock_guard lock(call->mutex); }
    call->done.notify_all();
  }
}

// Runs `work` on the thread of `context` and waits for it, unless the channel
// closes or the receiver goes away before it started.
bool runOn(QObject* context, const std::function<void()>& work) {
  if (context == nullptr) return false;
  // Queueing to our own thread and then waiting would block forever. This path does not look at
  // the closed flag, so the window thread can still use its handlers while closing.
  if (context->thread() == QThread::currentThread()) {
    work();
    return true;
  }
  auto call = std::make_shared<Call>();
  call->context = context;
  {
    std::lock_guard lock(channel.mutex);
    // Tested under the same lock that adds the call: a concurrent close either finds the call in
    // the pending list and wakes it, or is seen here.
    if (channel.closed) return false;
    channel.pending.push_back(call);
  }
  std::unique_lock handOff(channel.handOff);
  // The lambda owns a share of the call and a copy of the work, since it may come up in the event
  // loop after the sender has gone. It then finds the state Dropped and returns without touching
  // the sender's data.
  QMetaObject::invokeMethod(
      context,
      [call, work]() {
        { std::lock_guard posted(channel.handOff); }
        {
          std::lock_guard lock(call->mutex);
          if (call->state != Call::State::Queued) return;
          call->state = Call::State::Running;
        }
        work();
        {
          std::lock_guard lock(call->mutex);
          call->state = Call::State::Done;
        }
        call->done.notify_all();
      },
      Qt::QueuedConnection);
  handOff.unlock();
  bool handled;
  {
    std::unique_lock lock(call->mutex);
    // A request the window thread already runs is waited for: its data lives on our stack.
    call->done.wait(lock, [&]() {
      return call->state == Call::State::Done ||
             (call->state == Call::State::Queued && (channel.closed || call->cancelled));
    });
    handled = call->state == Call::State::Done;
    if (!handled) call->state = Call::State::Dropped;
  }
  // The call's mutex is already released here; holding it would reverse the lock order of
  // OS_clearRequestReceiver and could deadlock.
  std::lock_guard lock(channel.mutex);
  channel.pending.erase(std::remove(channel.pending.begin(), channel.pending.end(), call), channel.pending.end());
  return handled;
}

// The lambda may refer to locals of this function because runOn does not return while the handler
// runs. A handler that itself answers -1 cannot be told from a request that was not sent.
intptr_t send(Receiver receiver, uint32_t message, uintptr_t wParam, void* lParam) {
  if (receiver.context.isNull() || !receiver.handler) return OS_REQUEST_NOT_SENT;
  intptr_t result = OS_REQUEST_NOT_SENT;
  auto handler = receiver.handler;
  bool ran = runOn(receiver.context.data(), [&result, &handler, message, wParam, lParam]() {
    result = handler(message, wParam, lParam);
  });
  return ran ? result : OS_REQUEST_NOT_SENT;
}

// Returns a copy, so that the handler later runs without channel.mutex held and may send requests
// or change receivers itself.
Receiver receiverFor(RequestReceiver which) {
  std::lock_guard lock(channel.mutex);
  return channel.receivers[static_cast<int>(which)];
}

QWidget* mainWindow() {
  std::lock_guard lock(channel.mutex);
  return qobject_cast<QWidget*>(channel.receivers[static_cast<int>(RequestReceiver::MainWindow)].context.data());
}

}  // namespace

QWidget* OS_mainWindowWidget() { return mainWindow(); }

void OS_setRequestReceiver(RequestReceiver which, QObject* context, WindowRequestHandler handler) {
  std::lock_guard lock(channel.mutex);
  channel.receivers[static_cast<int>(which)] = Receiver{context, std::move(handler)};
}

// Call it while the context object still exists: pending calls are found by its address, and a
// null context matches none of them. A call already running is still waited for by its sender.
void OS_clearRequestReceiver(RequestReceiver which) {
  std::vector<std::shared_ptr<Call>> affected;
  {
    std::lock_guard lock(channel.mutex);
    Receiver& receiver = channel.receivers[static_cast<int>(which)];
    QObject* context = receiver.context.data();
    receiver = Receiver{};
    for (const auto& call : channel.pending) {
      if (call->context != context) continue;
      std::lock_guard callLock(call->mutex);
      call->cancelled = true;
      affected.push_back(call);
    }
  }
  wake(affected);
}

intptr_t OS_sendToView(uint32_t message, uintptr_t wParam, void* lParam) {
  Receiver view = receiverFor(RequestReceiver::View);
  if (view.context.isNull()) return OS_sendToMainWindow(message, wParam, lParam);
  return send(view, message, wParam, lParam);
}

intptr_t OS_sendToMainWindow(uint32_t message, uintptr_t wParam, void* lParam) {
  return send(receiverFor(RequestReceiver::MainWindow), message, wParam, lParam);
}

// The application object serves as context, so this works without a registered receiver, and
// clearing a window does not cancel such calls.
bool OS_callOnWindowThread(const std::function<void()>& call) {
  return runOn(QCoreApplication::instance(), call);
}

void OS_closeWindowRequests() {
  std::vector<std::shared_ptr<Call>> waiting;
  {
    std::lock_guard lock(channel.mutex);
    channel.closed = true;
    // The copy keeps the calls alive while they are woken after the lock is released; the woken
    // senders need that lock to remove themselves from the list.
    waiting = channel.pending;
  }
  wake(waiting);
}

bool OS_windowRequestsClosed() { return channel.closed; }

int32_t OS_pendingWindowRequests() {
  std::lock_guard lock(channel.mutex);
  return static_cast<int32_t>(channel.pending.size());
}

// Only later requests profit: a call dropped by the close stays dropped.
void OS_reopenWindowRequests() {
  std::lock_guard lock(channel.mutex);
  channel.closed = false;
}

void OS_showEditField(void* fieldDescriptor) {
  OS_sendToView(WM_USER_SHOW_EDIT_FIELD, 0, fieldDescriptor);
}

void OS_hideEditField(int16_t* fieldMark) { OS_sendToView(WM_USER_HIDE_EDIT_FIELD, 0, fieldMark); }

void OS_updateEditField(void* settings) { OS_sendToView(WM_USER_UPDATE_EDIT_FIELD, 0, settings); }

void OS_onWakeUp(const char*) { OS_sendToView(WM_USER_WAKE_UP); }

void OS_onBringWindowToTop(const char* title) {
  // The worker is the only writer and waits while the window thread reads it.
  STR_copy(channel.titleBuffer, title != nullptr ? title : "", sizeof channel.titleBuffer);
  OS_sendToView(WM_USER_BRING_WINDOW_TO_TOP, 0, channel.titleBuffer);
}

// A null text or one without a leading number gives 0.
void OS_onAlwaysOnTop(const char* text) {
  OS_sendToView(WM_USER_ALWAYS_ON_TOP, static_cast<uintptr_t>(text != nullptr ? std::atoi(text) : 0));
}

void OS_sendWakeUpInput(int32_t d) {
  QPoint at = QCursor::pos();
  // The way back is set as an absolute position, so the pointer returns exactly even if a screen
  // edge cut the first move short.
  QCursor::setPos(at + QPoint(d, d));
  QCursor::setPos(at);
}

void OS_bringWindowToTop(const char* title) {
  if (title == nullptr) return;
  QWidget* found = nullptr;
  if (std::strcmp(title, "_self") == 0) {
    found = mainWindow();
    if (found == nullptr) {
      // Another program's window, through the window system.
      if (OS_bringForeignWindowToTop(title)) {
        if (cfg.debug_level >= 2) LOG_print(1, "Bring Window to Top \"%s\" done.\n\n", title);
      } else {
        LOG_print(1, "Bring Window to Top \"%s\" failed!\n\n", title);
      }
      return;
    }
  } else {
    if (cfg.debug_level >= 2) LOG_print(1, "\nBring Window to Top: \"%s\"\n", title);
    QString wanted = QString::fromUtf8(title);
    for (QWidget* w : QApplication::topLevelWidgets()) {
      // The first visible match wins, and the comparison is case-sensitive: "Plan" finds "Floor
      // Plan 2" but not "floor plan".
      if (w->isVisible() && w->windowTitle().contains(wanted)) {
        found = w;
        break;
      }
    }
    if (found == nullptr) {
      // Another program's window, through the window system.
      if (OS_bringForeignWindowToTop(title)) {
        if (cfg.debug_level >= 2) LOG_print(1, "Bring Window to Top \"%s\" done.\n\n", title);
      } else {
        LOG_print(1, "Bring Window to Top \"%s\" failed!\n\n", title);
      }
      return;
    }
  }
  // Reached only with a window of this program. Raising changes the stacking order; activating
  // asks for the keyboard focus as well.
  found->raise();
  found->activateWindow();
  if (cfg.debug_level >= 2) LOG_print(1, "Bring Window to Top \"%s\" done.\n\n", title);
}
