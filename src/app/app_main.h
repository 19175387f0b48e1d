#pragma once
// The program's spine: the platform start, the main worker thread that runs one
// page run after another, and the one-time shutdown.
//
// The window thread starts everything (CLumaviewApp::InitInstance, start_Lumvu)
// and handles window messages only; every page, every drawing and all controller
// traffic run in the worker. Closing the main window stops the worker and waits
// a bounded time for it.
#include <atomic>
#include <cstdint>

struct AppState {
  // Set just before the worker starts; cleared by the worker when it leaves its loop.
  std::atomic<int32_t> workerRunning{0};
  // Set by the worker after its shutdown step; cleared by the close wait before it waits.
  std::atomic<int32_t> workerEnded{0};
  // The worker closes the main window when it ends.
  std::atomic<int32_t> exitRequested{0};
  // The Configuration dialog is up.
  std::atomic<int32_t> configDialogOpen{0};
  // The page run goes on while this is set; clearing it ends the run.
  std::atomic<int32_t> running{0};
  // URL or file named on the command line (UTF-8), empty when none.
  char commandLineUrl[260] = "";
  // Local time minus UTC, negated (seconds), computed at platform start.
  int32_t tzBiasSeconds = 0;
  // The http_port flag of the command line (0: none).
  int32_t commandLineHttpPort = 0;
};
extern AppState appState;

// Services of later subsystems; each has a safe default.
struct AppHooks {
  // One page run; returns when it ends. Default: nothing can be shown yet, so the
  // run waits while `running` is set (20 ms steps of the program clock); a single
  // command-line run has nothing to wait for and ends at once.
  void (*pageRun)();
  // Forget the current server / request a page at the view manager.
  void (*clearServer)();
  void (*startUrl)(const char* url);
  // Controller link for http, https and vnc start pages.
  void (*setLinkMode)(int32_t mode);
  // Configuration variables: clear LV_Config_Ready, set LV_Config_Counter to -10.
  void (*resetConfigReady)();
  // Take the keyboard focus from the page's focused object (focus-lost notify).
  void (*dropPageFocus)();
  // Built-in web server: its state (1 running), its thread, its stop flag.
  int32_t (*webServerState)();
  bool (*startWebServerThread)();
  void (*stopWebServer)();
  // Stops the server and waits up to `ms` for its thread to end: false when it
  // still runs. Default: true (no server).
  bool (*stopWebServerAndWait)(int32_t ms);
  // Tunnel agent.
  bool (*startTunnelAgent)();
  bool (*tunnelAgentRunning)();
  void (*stopTunnelAgent)();
  // Plug-in libraries: load at start, stop and unload at shutdown.
  void (*loadPlugins)();
  void (*unloadPlugins)();
  // Aborts a running request of the alternative HTTP back end; true when one ran.
  bool (*abortInternetRequest)();
  // Cancels a connection attempt of the own HTTP client in progress.
  void (*cancelConnectAttempt)();
  // Restarts the inactivity counters and switches the backlight on.
  void (*noteUserActivity)();
  // Logs out of a controller web login and closes kept and VNC connections.
  void (*closeConnections)();
  void (*clearImageCache)();
  void (*registerSystemVariableHandlers)();
  void (*logWaveOutDevices)();
  // Reads the screen's colour depth and size for the drawing layer.
  void (*probeScreen)();
  // Dumps of the process-variable, container and alarm tables into the log.
  void (*dumpPpoTable)();
  void (*dumpCoTable)();
  void (*dumpAlarmTables)();
  // Runs the call on the worker that owns the stores and waits for it (bounded);
  // false when it did not run. Default: runs it at once.
  bool (*runOnWorker)(void (*call)());
  // A text another program sent (UTF-8, at most 255 bytes): CO_RFID and device messages.
  void (*copyData)(const char* text);
  // The content of a scanned tag of the WEBfactory mobile hardware (default: logged, dropped).
  void (*webfactoryDeviceMessage)(const char* content);
};
AppHooks& APP_hooks();

// 0 also when a termination signal came during the start (CLK_sleepsInterrupted).
// The PPO, CO and alarm-table dumps of Open Log File, run on the worker.
// False when the worker did not take them.
bool APP_dumpTablesToLog();

int32_t start_Lumvu();
int32_t APP_initPlatform();
uint32_t APP_workerThread(void* mainWindow);
void APP_loadStartPage();
int32_t CFG_runConfigDialogAndSave();
void APP_stopWorkerAndWait();
void APP_requestExit();
int32_t APP_startWebServerThread();
void APP_shutdown();
void APP_logTimeInfo();

// Window side (window shell): full screen by window mode and always-on-top.
void APP_applyWindowMode(int32_t mode);
void APP_setTopmost(int32_t on);
// System metrics for the start-up log: digitizer bits, convertible mode, mouse.
void APP_readSystemMetrics(int32_t* digitizer, int32_t* slateMode, int32_t* mousePresent);

// After the window closed: waits up to `ms` for the worker thread to return and
// joins it. False when it still runs (it is then left alone, and the windows it
// might still reach must stay).
bool APP_joinWorker(int32_t ms);

// Back to program start (tests); the worker must have returned.
void APP_resetState();
