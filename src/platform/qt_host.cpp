#include "platform/qt_host.h"

#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>
#include <QtGlobal>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

#include "core/clock.h"

namespace {
int signalPipe[2] = {-1, -1};
std::function<void()> displayLost;
QtMessageHandler qtHandler = nullptr;

// Qt's platform plug-ins say so on a warning, then call exit(1) from inside the
// message loop, with the worker running and the windows still up.
void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (qtHandler != nullptr) qtHandler(type, context, message);
  if (type != QtWarningMsg || !displayLost) return;
  const QByteArray text = message.toUtf8();
  if (std::strstr(text.constData(), "connection broke") == nullptr) return;
  std::function<void()> lost = std::move(displayLost);
  displayLost = nullptr;
  lost();
}

void onTerminationSignal(int) {
  char byte = 1;
  // Only async-signal-safe work here: end the sleeps of a start-up that has not
  // reached the message loop yet, and wake the window thread.
  CLK_interruptSleeps();
  [[maybe_unused]] ssize_t n = ::write(signalPipe[1], &byte, 1);
}
}  // namespace

const char* PLAT_choosePlatformPlugin() {
  const char* chosen = std::getenv("QT_QPA_PLATFORM");
  if (chosen != nullptr && *chosen != '\0') return chosen;
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  bool hasDisplay = (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
  if (hasDisplay) return "";
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  return "offscreen";
}

void PLAT_closeOnTerminationSignals(std::function<void()> onSignal) {
  if (signalPipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
  // Owned by the application object, so it ends with it.
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
  QObject::connect(notifier, &QSocketNotifier::activated, [callback = std::move(onSignal)]() {
    char buffer[16];
    [[maybe_unused]] ssize_t n = ::read(signalPipe[0], buffer, sizeof buffer);
    // The message loop runs: the close takes its ordinary bounded waits.
    CLK_resumeSleeps();
    callback();
  });
  struct sigaction action{};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

void PLAT_onDisplayLost(std::function<void()> onLost) {
  displayLost = std::move(onLost);
  QtMessageHandler previous = qInstallMessageHandler(onQtMessage);
  if (previous != onQtMessage) qtHandler = previous;
}
