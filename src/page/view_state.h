#pragma once
// The view manager: the state of the visualization between page runs and pages,
// the page run and its main cycle, page switching with its URL history, and the
// redraw of the page into the back buffer.
//
// Everything runs on the main worker thread; the window thread only writes the
// atomic flags below (stop, Home, print/capture, fit to window, repaint) and reads
// `workerIdle`.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

constexpr int32_t VM_PAGE_NAME_SIZE = 1024;
constexpr int32_t VM_FOLDER_SIZE = 1024;
constexpr int32_t VM_FILE_SIZE = 260;
constexpr int32_t VM_HOST_SIZE = 260;
constexpr int32_t VM_NAME_SIZE = 260;

// View states.
constexpr int32_t VS_NONE = 0;
constexpr int32_t VS_INITIALISED = 1;
constexpr int32_t VS_CLEARED = 2;
constexpr int32_t VS_REQUESTED = 3;
constexpr int32_t VS_LOADED = 4;
constexpr int32_t VS_DRAWN = 5;
constexpr int32_t VS_RUNNING = 100;

// Page-change kinds.
constexpr int32_t VM_CHANGE_URL = 1;
constexpr int32_t VM_CHANGE_PAGE = 2;
constexpr int32_t VM_CHANGE_RELOAD = 3;
constexpr int32_t VM_CHANGE_PAGE_KEEP_CURRENT = 4;
constexpr int32_t VM_CHANGE_FULL_RELOAD = 7;

// Answer bits of VmHooks::remoteViewStep.
constexpr int32_t VM_REMOTE_BUSY = 1;
constexpr int32_t VM_REMOTE_CLEAR = 2;

// Dialog kind of the message box (the other kinds: page/dialog.h).
constexpr int32_t VM_DIALOG_MESSAGE_BOX = 101;

// A page switch that keeps finding the RAM disk full is given up after this many
// repeats (the page or project does not fit at all).
constexpr int32_t VM_MAX_PURGE_REPEATS = 3;

struct ViewState {
  int32_t state = VS_NONE;
  // Written by the window thread too.
  std::atomic<uint8_t> running{0};
  std::atomic<uint8_t> leaveRequested{0};
  std::atomic<uint8_t> paintAllowed{1};
  std::atomic<int32_t> windowFitRequest{0};
  std::atomic<uint8_t> workerIdle{0};
  std::atomic<uint8_t> redrawRequest{0};
  // A full redraw asked for from any thread (a text field the window thread hides),
  // taken by the worker's next redraw.
  std::atomic<uint8_t> fullRedrawRequest{0};
  // File > Capture Screen: the worker saves the back buffer.
  std::atomic<uint8_t> captureRequested{0};
  // Set by the worker after each cycle: the page's values are current and no page
  // start is pending, so Capture Screen is offered.
  std::atomic<uint8_t> captureAllowed{0};
  // The view's client size changed since its last paint.
  std::atomic<uint8_t> clientResized{0};
  // View > Refresh: the worker empties the caches and reads the current page again.
  std::atomic<uint8_t> refreshRequested{0};
  // View > Fit to Window: clicks the worker has not taken yet; it turns the fit
  // over once for each (VmHooks::toggleWindowFit).
  std::atomic<uint32_t> windowFitToggles{0};
  // Set by the worker: the page is fitted to the window (the menu's check).
  std::atomic<uint8_t> windowFitted{0};
  // Shift '+' and '-': the scale the worker reads the page at next; negative: none.
  std::atomic<float> zoomRequest{-1.0f};
  uint8_t restartRequested = 0;

  int32_t targetKind = 0;
  char serverLetter = 0;
  int32_t changeKind = 0;
  int32_t changePending = 0;
  int32_t changeInProgress = 0;
  char pageName[VM_PAGE_NAME_SIZE] = {};
  uint8_t dialogRequest = 0;
  int32_t dialogKind = 0;
  char dialogName[VM_NAME_SIZE] = {};
  // Marks taken when the dialog opened: its first object id (0 none), heap 1's
  // position and the PPO count; the foreground count and modal flag it replaced.
  int16_t dialogFirstId = 0;
  uint32_t dialogHeapMark = 0;
  int32_t dialogPpoCount = 0;
  int16_t dialogSavedForeground = 0;
  int32_t dialogSavedModal = 0;
  // Keeps a page release from clearing heap 1 while the dialog is loaded.
  uint8_t dialogKeepHeap = 0;
  // Logins are answered by the login pages; the page loader asked for a reload after one.
  uint8_t authByDialog = 0;
  uint8_t reloadAfterAuth = 0;
  uint8_t forceRefresh = 0;
  uint8_t pageStartPending = 0;
  uint8_t changed = 0;
  uint8_t fullRedraw = 0;
  uint8_t repaintAll = 0;
  uint8_t redrawBusy = 0;
  uint8_t redrawSuspended = 0;
  uint8_t messagePageMode = 0;
  uint8_t pageFresh = 0;
  std::atomic<uint8_t> loadingScreenShown{0};  // also read by the window thread (the cursor)
  uint8_t dialogRedrawPending = 0;
  int16_t lowestChangedId = -1;
  int32_t emptyHeapCycles = 0;
  uint32_t lastPollPeriod = 0;
  int32_t commTime = 0;
  int32_t drawTime = 0;
  int32_t cycleTime = 0;
  int32_t messageBoxPending = 0;
  int32_t viewGeneration = 0;
  // Consecutive switches of one request that found the RAM disk full.
  int32_t purgeRepeats = 0;

  // The start URL split by VM_parseUrl.
  uint8_t serverSelected = 0;
  const char* userInfo = nullptr;
  char serverHost[VM_HOST_SIZE] = {};
  char serverPath[VM_FOLDER_SIZE] = {};
  char pageFolder[VM_FOLDER_SIZE] = {};
  char pageFile[VM_FILE_SIZE] = {};
  const char* s7Login = nullptr;
  const char* s7Password = nullptr;

  // What the start page named.
  char projectName[VM_NAME_SIZE] = {};
  char mainTeqName[VM_NAME_SIZE] = {};
  char messageBoxName[VM_NAME_SIZE] = "MsgBox.teq";
  uint8_t messageBoxEnabled = 0;
  char mirrorName[VM_NAME_SIZE] = {};
  char pageBaseName[VM_NAME_SIZE] = {};
  int32_t period = 1000;
  int32_t pageIndex = -1;
  uint8_t timestampChanged = 0;
  uint32_t lastTimestampCheck = 0;

  // What the start-page loader took from the page.
  char cgiRoot[VM_FOLDER_SIZE] = {};
  char serverBase[VM_NAME_SIZE] = {};
  // Set while the start page is fetched and analysed.
  uint8_t startPageLoading = 0;
  int32_t preloadPhase = 0;
  int32_t initialisingValues = 0;
  uint32_t cgiFailUntilWarn = 3;
  int32_t displayWidth = 0;
  int32_t displayHeight = 0;
  int32_t zipCount = 0;
  uint8_t imageMapping = 0;
  uint8_t symbolTableLoaded = 0;
  uint8_t codesysV3Login = 0;

  // Newest at the back.
  std::deque<std::string> urlHistory;
};

ViewState& VM_state();
// Program start (tests).
void VM_resetState();

// Services of later modules; every slot has a safe default.
struct VmHooks {
  // ---- the page run belongs to the program run
  bool (*programRunning)();
  bool (*commandLineUrl)();

  // ---- drawing layer
  void (*beginFrame)();
  void (*presentFrame)();
  void (*initScreen)();
  void (*showLoadingScreen)();
  void (*clearPage)();
  void (*clearAllFrames)();
  void (*invalidateWindow)();
  // The error page: a big first line and a second line.
  void (*drawErrorPage)(const char* text, const char* secondLine);
  void (*clearFontCache)();
  void (*clearImageCache)();
  // The size of a picture, which is loaded into the image cache: 1 when it is known.
  int32_t (*imageSize)(const char* name, int16_t size[2]);

  // ---- input
  // Keys, queued pointer events and pointer moves.
  void (*inputPumps)();
  // One pump of the pointer queue; true when it processed input.
  bool (*inputPump)();
  // True while a pointer is held on an object.
  bool (*pointerHeld)();
  // True while any pointer slot is pressed, on an object or not.
  bool (*pointerPressed)();
  // Start tick (monotonic clock, ms) of a long press, 0 none; clearing it.
  int64_t (*longPressStart)();
  void (*clearLongPress)();
  void (*tooltipCheck)();
  // The mouse moved since the last redraw: its position; the mark is cleared.
  bool (*takeMouseMove)(int16_t* x, int16_t* y);
  // The hover found this tooltip text (null: none) at the mouse position.
  void (*hoverTooltip)(const char* text, int16_t x, int16_t y);

  // ---- painters
  // After a page other than the message-box page was loaded: the message-box button on top.
  void (*createMessageBoxButton)();

  // ---- dialogs
  void (*openDialogView)();
  void (*closeDialogView)();
  bool (*isLoginDialog)();

  // ---- services of the cycle
  void (*savePersistent)();
  // At the end of the view, after the last save: what a held file kept from being
  // written is told, as it is lost.
  void (*tellUnsavedAtExit)();
  void (*serviceConfigVariables)();
  void (*sampleTrends)();
  // A page is released (before heap 1 goes) and the view is destroyed: the trend
  // records let go of their graphs, and at the end of the view the records go.
  void (*releaseTrendGraphs)();
  void (*clearTrends)();
  void (*refreshNetworkInfo)();
  void (*stationSearch)();
  void (*auditPoll)();
  // Once a cycle: the transfers across cycles (the program's jobs go on, the page's
  // of a view left end).
  void (*serviceTransfers)();
  // True while a page file of the server is still coming (its transfer goes on across
  // cycles): the page shown runs meanwhile, and the change is made once it has come.
  bool (*pageFileComing)(const char* name);
  // While the cycle waits: the page's files and pictures under way go on (a slice).
  void (*stepFileFetches)();
  // After a page change: the new page's name for the audit trail.
  void (*auditJump)(const char* page);
  // The view goes: the audit trail sends its open batch and connects again later.
  void (*auditEnd)();
  void (*redundancySwitch)();
  // Refresh of the view, first step: the station list is read again while the
  // configuration's first page is shown.
  void (*refreshStationList)();
  // View > Fit to Window, taken by the worker: the fit turned over, the page read
  // again at its new scale, the choice kept in the profile.
  void (*toggleWindowFit)();

  // ---- servers and protocols
  // SRVR_setServer: 1 resolved and current, 0 empty host, -10 unresolved.
  int32_t (*setServer)(const char* host);
  void (*setLinkMode)(int32_t mode);
  // Logs in at the remote-access portal before a URL on its relay path is started
  // (OXA_loginIfRemote): 0 not a portal URL or failed, 1 or 3 logged in.
  int32_t (*loginIfRemote)(const char* url);
  void (*setCookie)(const char* name, const char* value);
  void (*closeConnections)();
  void (*formLogout)();
  // Saves the back buffer as a picture (asks for the file).
  void (*captureScreen)();
  // The configuration dialog on the window thread, saved when confirmed: its result (1 confirmed).
  int32_t (*configDialog)();
  // Builds the Basic Authorization value of the typed credentials for the server
  // (proxy 0) or the proxy that asked, and keeps it for that host.
  void (*applyBasicAuth)(int32_t proxy, const char* user, const char* password);
  // Ends the keypad's edit when the keypad page closes.
  void (*endKeypadInput)();
  // Page background colour (0x00BBGGRR) and setting it.
  uint32_t (*backgroundColor)();
  void (*setBackgroundColor)(uint32_t color);
  // The view's scroll position as it last recorded it.
  void (*viewScrollPosition)(int32_t* x, int32_t* y);

  // ---- VNC pages
  // One step of the VNC viewer per redraw: -1 when the page is no VNC page, 1 when
  // the page area must be cleared and drawn anew, else 0.
  int32_t (*vncStep)();
  // A dialog over a VNC page closed; its rectangle in view coordinates.
  void (*vncDialogClosed)(const int16_t rect[4]);

  // ---- processes
  // Runs a command text as the process starter does (a program with its
  // arguments, never through a shell, or one of its own requests).
  void (*startProcess)(const char* command);

  // ---- views a server draws (CoDeSys V3)
  // One exchange with the view's server per redraw while no dialog is open; bits
  // VM_REMOTE_BUSY (nothing to present) and VM_REMOTE_CLEAR (clear the page first).
  int32_t (*remoteViewStep)();
  // A dialog view closed over such a view.
  void (*remoteDialogClosed)();
  // The view goes: its server connection is released.
  void (*releaseRemoteView)();

  // ---- CoDeSys V2 pages
  // Converts the page whose name the buffer holds before it is opened; the buffer
  // then holds the page file's name. 0 ready, 404 not found, -2 no room.
  int32_t (*convertCodesysPage)(char* name, size_t size);
  // A converted main page was read.
  void (*codesysPageOpened)();
  // The project's download id changed since the last poll.
  bool (*codesysDownloadChanged)();
};
VmHooks& VM_hooks();
void VM_resetHooks();

// True while the page run goes on (own flag and the program's).
bool VM_isRunning();

// ---- core
void VM_init();
void VM_clearAll();
void VM_clearView();
void VM_destroy();
void VM_resetPageSettings();
void VM_newUrlStack();
int32_t VM_pushUrl(const char* url);
void VM_clearUrlStack();
void VM_setCurrentUrl(const char* url);
int32_t VM_isAbsoluteUrl(const char* name);
int32_t VM_returnToConfigPage();
int32_t VM_canReturnToStartPage();
void VM_gotoStartPage();
void VM_redraw();
void VM_redrawLocked();
int32_t VM_dialogNeedsRedraw();
void VM_clearScreen();
int32_t VM_unzipProject(const char* zipName);
int32_t VM_readStyleSheet();
int32_t VM_applyCssRule(char* text);
void VM_drawErrorPage(const char* text, const char* secondLine);

// ---- page run
int32_t DefaultStart();
// Runs the long-press script of the configuration variables: split at blanks into
// the program and its arguments. False when there is none or it did not start.
void VM_runLongPressScript(const char* script);
// A long press ran out: the long-press script, or back to the configuration.
void VM_longPressFired();
void VM_mainCycle();
// Takes the view's resize note: a fitted, running page is read again for the new
// client size. True when a reload was requested.
bool VM_takeClientResize();
// Takes the window's view commands (Fit to Window, the zoom keys) and publishes
// whether the page is fitted. Worker only.
void VM_takeViewCommands();
// After the RAM disk ran full: its closed page files go (for CoDeSys V2 targets also
// the XML and zip files) and the full mark is cleared.
void VM_purgeFullRamDisk();
int32_t VM_idleWait();
int32_t VM_refreshFirst();

// ---- URLs
char* VM_skipScheme(const char* name, int32_t* isHttps);
// Splits a start URL in place inside its buffer of `capacity` bytes; null (and the
// URL untouched) when the URL with its added '/' would not fit.
char* VM_parseUrl(char* url, size_t capacity);
void VM_removeDotDot(char* path);
void VM_selectServer(const char* host, const char* path);
void VM_clearServer();
// 0, or -1 when the result would not fit into `pageName`.
int32_t VM_absoluteUrl(const char* name);

// ---- switching
void VM_requestPageChange(int32_t kind);
int32_t VM_switchPage();
void VM_loadPageByName(int32_t kind);
int32_t VM_loadPage(int32_t kind);
int32_t VM_loadTeqFile(const char* name, int32_t clearView, int32_t lostFocus);
void VM_pageFileName(int32_t index);
void VM_pageCommand(const char* command);
void VM_reloadPage(int32_t full);
// Serves View > Refresh on the worker: the picture cache and the RAM disk start
// empty, and the current page is read again.
void VM_refreshView();
// Closes a dialog and starts the current URL again (restart 0: the page run restarts).
void VM_reloadCurrentUrl(int32_t restart, int32_t dropNewest);
// Both page scale factors := factor (when 0 or more), then the current page is loaded again.
void VM_rescalePage(float factor);
void VM_startUrl(const char* name);
int32_t VM_back();
void VM_pollTimestamp();
// Switches to the page a mirrored panel names in the mirror variable.
void VM_followMirrorPage();

// ---- the start page: page/start_page.h
