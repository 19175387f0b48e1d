#include <QApplication>
#include <cstring>

#include "app/main_frame.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/trace.h"
#include "platform/qt_host.h"

namespace {
// Takes "-appDir <folder>" (or "/appDir") from the command line.
void readAppFolder(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    const char* a = argv[i];
    if ((a[0] == '-' || a[0] == '/') && std::strcmp(a + 1, "appDir") == 0) OS_setAppFolder(argv[i + 1]);
  }
}
}  // namespace

int main(int argc, char** argv) {
  CFG_ensureInitialised();
  cfg.debug_level = 1;
  std::snprintf(cfg.log_file, sizeof cfg.log_file, "%s", "LumaviewTor_log.txt");
  TRACE_initFromEnvironment();
  readAppFolder(argc, argv);

  PLAT_choosePlatformPlugin();
  QApplication app(argc, argv);

  LOG_truncateWithBom();
  LOG_enable(true);
  LOG_open(true);

  CMainFrame frame;
  PLAT_closeOnTerminationSignals([&frame]() { frame.close(); });
  frame.show();
  // Start-up is complete: make its lines visible now rather than at the first idle flush.
  LOG_flush();
  int result = app.exec();
  LOG_close();
  return result;
}
