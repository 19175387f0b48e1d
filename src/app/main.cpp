#include <QApplication>
#include <cstring>

#include "app/main_frame.h"
#include "app/settings.h"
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

bool settingsFileExists() {
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, CFG_FILE_NAME);
  FILE* f = path[0] != '\0' ? OS_fopenUtf8(path, "rb") : nullptr;
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// Settings, log and window profile, once the window system is up.
void startPlatform() {
  bool existed = settingsFileExists();
  bool read = CFG_load() != 0;
  // A missing or corrupt file is replaced by the defaults. This happens before the
  // log is opened, so that the log still starts afresh with its byte-order mark.
  bool saved = !read && CFG_save() != 0;
  LOG_enable(true);
  if (cfg.debug_level != 0) {
    CFG_reopenLog();
    // The error was reported while logging was still off.
    if (existed && !read) LOG_error(0, "Error: XML file \"%s\" is corrupt (or not a XML file)!\n", CFG_FILE_NAME);
    if (saved) LOG_print(0, "Save config file...\n");
    CFG_dumpToLog();
  }
  windowProfile = WindowProfile{};
  if (const XdDocument* profile = CFG_loadProfile())
    CFG_applyXmlTable(CFG_profileTable(), profile, CFG_PROFILE_ROWS, &windowProfile);
}
}  // namespace

int main(int argc, char** argv) {
  CFG_ensureInitialised();
  TRACE_initFromEnvironment();
  readAppFolder(argc, argv);

  PLAT_choosePlatformPlugin();
  QApplication app(argc, argv);

  startPlatform();

  CMainFrame frame;
  PLAT_closeOnTerminationSignals([&frame]() { frame.close(); });
  frame.show();
  // Start-up is complete: make its lines visible now rather than at the first idle flush.
  LOG_flush();
  int result = app.exec();
  LOG_close();
  return result;
}
