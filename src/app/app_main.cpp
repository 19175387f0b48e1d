#include "app/app_main.h"

#include <cstdio>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <thread>

#include "app/config_dialog.h"
#include "app/lumaview_doc.h"
#include "app/settings.h"
#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/os_disk.h"
#include "core/os_files.h"
#include "core/secret.h"
#include "core/str.h"
#include "platform/os_network.h"
#include "platform/os_version.h"
#include "platform/window_requests.h"

AppState appState;

namespace {

void defaultPageRun() {
  if (cfg.singleRunCount > 0) return;
  while (appState.running.load() != 0) CLK_sleepMs(20);
}
void nothing() {}
void noUrl(const char*) {}
void noMode(int32_t) {}
int32_t webServerStopped() { return 0; }
bool notStarted() { return false; }
bool notRunning() { return false; }
bool nothingAborted() { return false; }
void noText(const char*) {}
void dropDeviceMessage(const char* content) { LOG_print(1, "Device message dropped: [%s]\n", content); }

struct SpineState {
  AppHooks hooks{.pageRun = defaultPageRun,
                 .clearServer = nothing,
                 .startUrl = noUrl,
                 .setLinkMode = noMode,
                 .resetConfigReady = nothing,
                 .dropPageFocus = nothing,
                 .webServerState = webServerStopped,
                 .startWebServerThread = notStarted,
                 .stopWebServer = nothing,
                 .stopWebServerAndWait = [](int32_t) { return true; },
                 .startTunnelAgent = notStarted,
                 .tunnelAgentRunning = notRunning,
                 .stopTunnelAgent = nothing,
                 .loadPlugins = nothing,
                 .unloadPlugins = nothing,
                 .abortInternetRequest = nothingAborted,
                 .cancelConnectAttempt = nothing,
                 .noteUserActivity = nothing,
                 .closeConnections = nothing,
                 .clearImageCache = nothing,
                 .registerSystemVariableHandlers = nothing,
                 .logWaveOutDevices = nothing,
                 .probeScreen = nothing,
                 .dumpPpoTable = nothing,
                 .dumpCoTable = nothing,
                 .dumpAlarmTables = nothing,
                 .runOnWorker = [](void (*call)()) {
                   call();
                   return true;
                 },
                 .copyData = noText,
                 .webfactoryDeviceMessage = dropDeviceMessage};
  std::unique_ptr<std::thread> worker;
  // The worker has finished its shutdown step (never cleared by the close wait).
  std::atomic<bool> workerDone{false};
  // The worker's thread procedure has returned.
  std::atomic<bool> workerReturned{false};
  // APP_shutdown runs once, whichever thread comes first.
  std::atomic<bool> shutdownStarted{false};
  std::atomic<bool> shutdownFinished{false};
};
SpineState spine;

void seedRandom() { std::srand(static_cast<unsigned>(CLK_wallMs() % 1000)); }

void copyCookie() { STR_copy(cfg.currentCookie, cfg.cookie, sizeof cfg.currentCookie); }

// Stops network waits of the worker: stop bit, then the HTTP back ends.
void abortNetworkWaits() {
  CFG_setOptionBits(option_bits::StopRequest);
  if (spine.hooks.abortInternetRequest()) CLK_sleepMs(100);
  spine.hooks.cancelConnectAttempt();
}

void logPlatformBlock() {
  int32_t digitizer = 0, slateMode = 1, mouse = 0;
  APP_readSystemMetrics(&digitizer, &slateMode, &mouse);
  LOG_print(0, "Platform  : %s\n", "LvXP");
  LOG_print(0, "AppPath   : %s\n", OS_getAppFolder());
  LOG_print(0, "Is Touch: %d\n", cfg.touchScreen);
  LOG_print(0, "Is Multi-Touch: %d\n", cfg.multiTouch);
  LOG_print(0, "SM_DIGITIZER: 0x%X\n", static_cast<unsigned>(digitizer));
  LOG_print(0, "SM_CONVERTIBLESLATEMODE: %d (0:Tablet, 1:Laptop)\n", slateMode);
  LOG_print(0, "SM_MOUSEPRESENT: %d\n", mouse);
  LOG_print(0, "Lumaview Installation Path:\n %s\n", OS_getInstallPath());
  if (cfg.mfc_http_en == 1)
    LOG_print(0, "\nWarning: Parameter mfc_http_en %d is not recommanded (use either 0 or 3)\n", 1);
}

void loadWindowProfile() {
  windowProfile = WindowProfile{};
  if (const XdDocument* profile = CFG_loadProfile(); profile != nullptr)
    CFG_applyXmlTable(CFG_profileTable(), profile, CFG_PROFILE_ROWS, &windowProfile);
}

void runWorker() {
  APP_workerThread(nullptr);
  spine.workerReturned = true;
}

}  // namespace

AppHooks& APP_hooks() { return spine.hooks; }

int32_t APP_initPlatform() {
  if (logState.loggingEnabled) return 1;
  ::tzset();
  std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  appState.tzBiasSeconds = static_cast<int32_t>(std::mktime(&utc) - now);
  seedRandom();
  if (OS_getAppFolder()[0] == '\0') OS_selectWorkingFolder();
  // A local page opened from the command line has set its own folder already.
  if (OS_getHmiPath()[0] == '\0') OS_setHmiPath(OS_getAppFolder());
  bool read = CFG_load() != 0;
  // A missing or corrupt file is replaced by the defaults before the log opens, so
  // that the log of a first start also begins afresh with its byte-order mark.
  // A file another process holds is there: it is read at the next reload.
  bool saved = !read && !CFG_settingsFileHeld() && CFG_save() != 0;
  // The http_port flag holds until the first reload of the worker, not only until this load.
  if (appState.commandLineHttpPort > 0) {
    const int32_t port = appState.commandLineHttpPort;
    CFG_setForThisRun(&cfg.http_port, &port, sizeof port);
  }
  LOG_enable(true);
  if (cfg.debug_level != 0) {
    CFG_reopenLog();
    // Reported while logging was still off (damaged files and keys, a failed save).
    LOG_writeKeptErrors();
    if (saved) LOG_print(1, "Save config file...\n");
    CFG_dumpToLog();
  }
  copyCookie();
  logPlatformBlock();
  OS_loadNetworkSettings();
  spine.hooks.registerSystemVariableHandlers();
  APP_logTimeInfo();
  LOG_printHeapSizes();
  spine.hooks.logWaveOutDevices();
  loadWindowProfile();
  return 1;
}

bool APP_dumpTablesToLog() {
  // The worker writes these stores while the window thread asks: the dump is its job.
  bool ran = APP_hooks().runOnWorker([] {
    AppHooks& hooks = APP_hooks();
    LOG_print(0, "----------------------------------------------\n");
    LOG_print(0, "PPO variables:\n--------------\n");
    hooks.dumpPpoTable();
    LOG_print(0, "----------------------------------------------\n");
    LOG_print(0, "Container variables:\n--------------------\n");
    hooks.dumpCoTable();
    hooks.dumpAlarmTables();
    LOG_print(0, "----------------------------------------------\n");
  });
  if (!ran) LOG_print(0, "Open Log File: the page run did not take the dump of its tables\n");
  return ran;
}

int32_t start_Lumvu() {
  if (APP_initPlatform() == 0) return 0;
  if (cfg.debug_level > 1)
    LOG_print(1, "start_Lumvu() with %s\n", SEC_maskSecretsInText(appState.commandLineUrl).c_str());
  if (cfg.boot_delay_sec > 0)
    LOG_print(1, " Sleep %d second(s) from parameter boot_delay_sec done.\n", static_cast<int32_t>(cfg.boot_delay_sec));
  if (cfg.kiosk > 0 && cfg.kiosk != 5 && cfg.kiosk != 6) APP_applyWindowMode(cfg.kiosk);
  // The URL of one run: shown, never saved as the operator's start page.
  if (appState.commandLineUrl[0] != '\0') {
    char url[sizeof cfg.start_page] = {};
    STR_copy(url, appState.commandLineUrl, sizeof url);
    CFG_setForThisRun(cfg.start_page, url, sizeof url);
  }
  if (cfg.httpd_enabled) {
    APP_startWebServerThread();
    LOG_print(1, "\nStart web server on port: %d\n", cfg.http_port);
  }
  if (cfg.oxaagent_en) {
    spine.hooks.startTunnelAgent();
    LOG_print(1, "\nStart OxaAgent\n");
  }
  // A termination signal during the start: no worker is started, the start ends.
  if (CLK_sleepsInterrupted()) return 0;
  // The worker never waits for a lock another process holds.
  OS_waitForLocksAtStart(false);
  appState.workerRunning = 1;
  // The worker's first step, taken before the thread exists: a close that comes
  // before the thread has run (a signal pending at start) must not be undone by it.
  appState.running = 1;
  spine.workerDone = false;
  spine.workerReturned = false;
  spine.worker = std::make_unique<std::thread>(runWorker);
  return 1;
}

uint32_t APP_workerThread(void*) {
  // `running` was set by start_Lumvu.
  bool loop = true;
  if (cfg.singleRunCount > 0) {
    seedRandom();
    spine.hooks.pageRun();
    if (cfg.singleRunCount > 0) {
      appState.exitRequested = 1;
      loop = false;
    }
  }
  for (int start = 0; loop && appState.running; ++start) {
    // A start that comes again (a start page that keeps failing, every few seconds)
    // writes its whole start again, each start at its time: those lines are the
    // page's, bounded as such for each start, until its page runs.
    std::optional<LogSource> again;
    if (start > 0) {
      again.emplace("page", cfg.config_page[0] != '\0' ? cfg.config_page : cfg.start_page, true);
      again->beginAnew();
    }
    if (cfg.prompt_url == 0) {
      if (cfg.config_page[0] != '\0') {
        spine.hooks.clearServer();
        spine.hooks.startUrl(cfg.config_page);
      } else {
        APP_loadStartPage();
      }
    }
    if (cfg.prompt_url != 0 && CFG_runConfigDialogAndSave() == 0) {
      appState.exitRequested = 1;
      break;
    }
    seedRandom();
    spine.hooks.pageRun();
    if (!appState.running) break;
    CFG_load();
    copyCookie();
  }
  appState.workerRunning = 0;
  APP_shutdown();
  spine.workerDone = true;
  appState.workerEnded = 1;
  if (appState.exitRequested) OS_sendToMainWindow(WM_CLOSE);
  return 0;
}

void APP_loadStartPage() {
  spine.hooks.clearServer();
  // A local start page named by its full path is opened as a document is: from
  // its own folder, where the files it names lie.
  OpenRequest local;
  if (OS_isAbsolutePath(cfg.start_page)) local = DOC_resolveOpenPath(cfg.start_page);
  if (local.kind == OpenRequest::Kind::LocalPage) {
    OS_setHmiPath(local.hmiPath.c_str());
    spine.hooks.startUrl(local.url.c_str());
  } else {
    spine.hooks.startUrl(cfg.start_page);
  }
  if (STR_startsWithNoCase("http://", cfg.start_page) || STR_startsWithNoCase("https://", cfg.start_page) ||
      STR_startsWithNoCase("vnc:", cfg.start_page))
    spine.hooks.setLinkMode(1);
}

int32_t CFG_runConfigDialogAndSave() {
  // The window thread (menu) and the worker (prompt) may both ask: one dialog at a time.
  if (appState.configDialogOpen.exchange(1) != 0) return 0;
  if (appState.workerEnded) {
    appState.configDialogOpen = 0;
    return 1;
  }
  CFG_clearOptionBits(option_bits::StopRequest);
  cfg.singleRunCount = 0;
  if (CFG_runConfigDialog() != 1) {
    appState.configDialogOpen = 0;
    return 0;
  }
  cfg.s7LoggedIn = 0;
  copyCookie();
  if (cfg.debug_level > 0) LOG_print(1, "Save config file...\n");
  CFG_save();
  appState.configDialogOpen = 0;
  return 1;
}

void APP_stopWorkerAndWait() {
  if (!appState.workerRunning) return;
  CFG_setOptionBits(option_bits::StopRequest);
  appState.running = 0;
  appState.workerEnded = 0;
  // A worker that finished its shutdown just before the clear above counts as ended.
  auto ended = []() { return appState.workerEnded != 0 || spine.workerDone; };
  int sleeps = 0;
  do {
    CLK_sleepMs(100);
    ++sleeps;
  } while (sleeps < 12 && !ended());
  abortNetworkWaits();
  if (!ended() && sleeps < 13) CLK_sleepMs(100);
}

void APP_requestExit() {
  CFG_setOptionBits(option_bits::StopRequest);
  appState.exitRequested = 1;
  appState.running = 0;
  abortNetworkWaits();
}

int32_t APP_startWebServerThread() {
  if (spine.hooks.webServerState() == 1) return 0;
  return spine.hooks.startWebServerThread() ? 1 : 0;
}

void APP_shutdown() {
  if (spine.shutdownStarted.exchange(true)) {
    // The other thread is at it: give it a moment to finish (the log, the libraries).
    for (int i = 0; i < 200 && !spine.shutdownFinished; ++i) CLK_sleepMs(10);
    return;
  }
  // Read only by the thread that won above: the other one's shutdown writes it.
  if (!logState.loggingEnabled) {
    spine.shutdownStarted = false;  // the platform never started: nothing was done
    return;
  }
  spine.hooks.noteUserActivity();
  CFG_setOptionBits(option_bits::StopRequest);
  cfg.soc_contimeo_ms = 1000;
  cfg.soc_rcvtimeo_ms = 1000;
  // The socket layer waits by the effective time-outs, which the settings load computed.
  cfg.conTimeoutMs = 1000;
  cfg.rcvTimeoutMs = 1000;
  spine.hooks.closeConnections();
  spine.hooks.clearImageCache();
  LOG_suspend();
  OS_freeOsVersion();
  spine.hooks.unloadPlugins();
  LOG_enable(false);
  spine.shutdownFinished = true;
}

bool APP_joinWorker(int32_t ms) {
  if (!spine.worker) return true;
  for (int32_t waited = 0; !spine.workerReturned && waited < ms; waited += 10) CLK_sleepMs(10);
  if (!spine.workerReturned) return false;
  spine.worker->join();
  spine.worker.reset();
  return true;
}

void APP_resetState() {
  if (spine.worker && spine.worker->joinable()) spine.worker->join();
  spine.worker.reset();
  spine.hooks = SpineState{}.hooks;
  spine.workerDone = false;
  spine.workerReturned = false;
  spine.shutdownStarted = false;
  spine.shutdownFinished = false;
  appState.workerRunning = 0;
  appState.workerEnded = 0;
  appState.exitRequested = 0;
  appState.configDialogOpen = 0;
  appState.running = 0;
  appState.commandLineUrl[0] = '\0';
  appState.tzBiasSeconds = 0;
  appState.commandLineHttpPort = 0;
}
