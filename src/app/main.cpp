#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/app_main.h"
#include "app/lumaview_app.h"
#include "app/main_frame.h"
#include "app/program_wiring.h"
#include "core/log.h"
#include "core/trace.h"
#include "platform/qt_host.h"
#include "platform/window_requests.h"

namespace {

[[noreturn]] void endWithoutExitHandlers(int result) {
  std::fflush(nullptr);
  std::_Exit(result);
}

// The display went away under a running program (Qt would end the process from
// inside its message loop): end as a termination signal ends it (the worker's
// shutdown closes the log, the web server and the agent stop, pending profile values
// are saved), then without the exit handlers, which would take the windows down
// under a window system that is gone.
[[noreturn]] void endAfterTheDisplayWentAway() {
  LOG_print(1, "The display went away: the program ends\n");
  OS_closeWindowRequests();
  APP_stopWorkerAndWait();
  theApp.ExitInstance();
  if (APP_joinWorker(200)) APP_hooks().stopWebServerAndWait(0);
  endWithoutExitHandlers(1);
}

}  // namespace

int main(int argc, char** argv) {
  TRACE_initFromEnvironment();
  PLAT_choosePlatformPlugin();
  QApplication application(argc, argv);
  // The main window closes as the window thread decides, not when it is hidden.
  QApplication::setQuitOnLastWindowClosed(false);
  PLAT_onDisplayLost(endAfterTheDisplayWentAway);
  PROGRAM_wireSubsystems();
  // Caught from the start; handled once the message loop runs, when the window exists.
  PLAT_closeOnTerminationSignals([]() {
    if (CMainFrame* frame = theApp.MainFrame(); frame != nullptr) frame->close();
  });
  if (!theApp.InitInstance(argc, argv)) {
    theApp.ExitInstance();
    if (!APP_hooks().stopWebServerAndWait(0)) endWithoutExitHandlers(theApp.StartExitCode());
    if (APP_joinWorker(0)) theApp.DestroyWindows();
    return theApp.StartExitCode();
  }
  QApplication::exec();
  int result = theApp.ExitInstance();
  // The windows must outlive the worker: a worker that did not stop in time may
  // still reach them, so the process then ends without taking them down. The
  // same for the web server's thread and the state it serves from.
  if (!APP_joinWorker(200) || !APP_hooks().stopWebServerAndWait(0)) endWithoutExitHandlers(result);
  theApp.DestroyWindows();
  return result;
}
