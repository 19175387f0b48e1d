/*
 * Runs the life of the page view: start, clearing, teardown, URL history, redraw, and the loading
 * of project archives and style sheets. One `ViewState` and one table of hooks are shared with the
 * rest of the program through `VM_state` and `VM_hooks`. `VM_init` takes the state from `VS_NONE`
 * to `VS_INITIALISED`, `VM_clearAll` to `VS_CLEARED`, and `VM_redraw` turns `VS_LOADED` into
 * `VS_DRAWN`; `VM_destroy` leads back to `VS_NONE`. Page objects live in heap 1, so whatever
 * points into it has to be dropped before that heap is emptied.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/ramdisk.h"
#include "core/secret.h"
#include "core/str.h"
#include "core/zip.h"
#include "data/co_store.h"
#include "data/lang_text.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "page/frame_page.h"
#include "page/html_page.h"
#include "page/gestures.h"
#include "page/keyboard.h"
#include "page/object_table.h"
#include "page/pointer_input.h"
#include "page/teq_if.h"
#include "page/teq_scale.h"
#include "page/view_state.h"

namespace {

void nothing() {}
bool no() { return false; }
bool yes() { return true; }
int64_t noLongPress() { return 0; }
bool noMouseMove(int16_t*, int16_t*) { return false; }

VmHooks defaultHooks() {
  return VmHooks{
      .programRunning = yes,
      .commandLineUrl = no,
      .beginFrame = nothing,
      .presentFrame = nothing,
      .initScreen = nothing,
      .showLoadingScreen = nothing,
      .clearPage = nothing,
      .clearAllFrames = nothing,
      .invalidateWindow = nothing,
      .drawErrorPage = [](const char*, const char*) {},
      .clearFontCache = nothing,
      .clearImageCache = nothing,
      .imageSize = [](const char*, int16_t*) { return int32_t{0}; },
      .inputPumps = nothing,
      .inputPump = no,
      .pointerHeld = no,
      .pointerPressed = no,
      .longPressStart = noLongPress,
      .clearLongPress = nothing,
      .tooltipCheck = nothing,
      .takeMouseMove = noMouseMove,
      .hoverTooltip = [](const char*, int16_t, int16_t) {},
      .createMessageBoxButton = nothing,
      .openDialogView = nothing,
      .closeDialogView = nothing,
      .isLoginDialog = no,
      .savePersistent = nothing,
      .tellUnsavedAtExit = nothing,
      .serviceConfigVariables = nothing,
      .sampleTrends = nothing,
      .releaseTrendGraphs = nothing,
      .clearTrends = nothing,
      .refreshNetworkInfo = nothing,
      .stationSearch = nothing,
      .auditPoll = nothing,
      .serviceTransfers = nothing,
      .pageFileComing = [](const char*) { return false; },
      .stepFileFetches = nothing,
      .auditJump = [](const char*) {},
      .auditEnd = nothing,
      .redundancySwitch = nothing,
      .refreshStationList = nothing,
      .toggleWindowFit = nothing,
      .setServer = [](const char* host) { return host != nullptr && host[0] != '\0' ? 1 : 0; },
      .setLinkMode = [](int32_t) {},
      .loginIfRemote = [](const char*) { return int32_t{0}; },
      .setCookie = [](const char*, const char*) {},
      .closeConnections = nothing,
      .formLogout = nothing,
      .captureScreen = nothing,
      .configDialog = [] { return int32_t{0}; },
      .applyBasicAuth = [](int32_t, const char*, const char*) {},
      .endKeypadInput = nothing,
      .backgroundColor = [] { return uint32_t{0xFFFFFF}; },
      .setBackgroundColor = [](uint32_t) {},
      .viewScrollPosition = [](int32_t* x, int32_t* y) { *x = *y = 0; },
      .vncStep = [] { return int32_t{-1}; },
      .vncDialogClosed = [](const int16_t*) {},
      .startProcess = [](const char*) {},
      .remoteViewStep = [] { return int32_t{0}; },
      .remoteDialogClosed = nothing,
      .releaseRemoteView = nothing,
      .convertCodesysPage = [](char*, size_t) { return int32_t{0}; },
      .codesysPageOpened = nothing,
      .codesysDownloadChanged = [] { return false; },
  };
}

VmHooks hooks = defaultHooks();
ViewState* viewState = new ViewState();  // lives for the program: the window thread may read it late

}  // namespace

ViewState& VM_state() { return *viewState; }
VmHooks& VM_hooks() { return hooks; }
// Replaces the whole table, so hooks installed before are gone and have to be set again.
void VM_resetHooks() { hooks = defaultHooks(); }

// Works in place because other code holds references to this one object. Each field is reset by
// name, so a new field of `ViewState` needs a line here or keeps its old value. Pointers such as
// `userInfo` are only set to null, nothing is freed, and the heaps are not touched.
void VM_resetState() {
  ViewState& vs = *viewState;
  vs.running = 0;
  vs.leaveRequested = 0;
  vs.paintAllowed = 1;
  vs.windowFitRequest = 0;
  vs.workerIdle = 0;
  vs.redrawRequest = 0;
  vs.captureRequested = 0;
  vs.captureAllowed = 0;
  vs.clientResized = 0;
  vs.refreshRequested = 0;
  vs.windowFitToggles = 0;
  vs.windowFitted = 0;
  vs.zoomRequest = -1.0f;
  // The atomics are not assignable as a whole: reset the rest field by field.
  ViewState fresh;
  vs.state = fresh.state;
  vs.restartRequested = 0;
  vs.targetKind = 0;
  vs.serverLetter = 0;
  vs.changeKind = vs.changePending = vs.changeInProgress = 0;
  std::memset(vs.pageName, 0, sizeof vs.pageName);
  vs.dialogRequest = 0;
  vs.dialogKind = 0;
  vs.dialogName[0] = '\0';
  vs.dialogFirstId = 0;
  vs.dialogHeapMark = 0;
  vs.dialogPpoCount = 0;
  vs.dialogSavedForeground = 0;
  vs.dialogSavedModal = 0;
  vs.dialogKeepHeap = 0;
  vs.authByDialog = 0;
  vs.reloadAfterAuth = 0;
  vs.forceRefresh = vs.pageStartPending = vs.changed = vs.fullRedraw = vs.repaintAll = vs.redrawBusy = 0;
  vs.redrawSuspended = vs.messagePageMode = vs.pageFresh = vs.loadingScreenShown = vs.dialogRedrawPending = 0;
  vs.lowestChangedId = -1;
  vs.emptyHeapCycles = 0;
  vs.lastPollPeriod = 0;
  vs.commTime = vs.drawTime = vs.cycleTime = 0;
  vs.messageBoxPending = 0;
  vs.viewGeneration = 0;
  vs.purgeRepeats = 0;
  vs.serverSelected = 0;
  vs.userInfo = nullptr;
  vs.serverHost[0] = vs.serverPath[0] = vs.pageFolder[0] = vs.pageFile[0] = '\0';
  vs.s7Login = vs.s7Password = nullptr;
  vs.projectName[0] = vs.mainTeqName[0] = vs.mirrorName[0] = vs.pageBaseName[0] = '\0';
  std::snprintf(vs.messageBoxName, sizeof vs.messageBoxName, "MsgBox.teq");
  vs.messageBoxEnabled = 0;
  vs.period = 1000;
  vs.pageIndex = -1;
  vs.timestampChanged = 0;
  vs.lastTimestampCheck = 0;
  vs.cgiRoot[0] = vs.serverBase[0] = '\0';
  vs.authByDialog = vs.preloadPhase = vs.initialisingValues = 0;
  vs.cgiFailUntilWarn = 3;
  vs.displayWidth = vs.displayHeight = vs.zipCount = 0;
  vs.imageMapping = vs.symbolTableLoaded = vs.codesysV3Login = 0;
  vs.urlHistory.clear();
}

// The hook is asked only while the `running` flag is set; either of the two can end the program's
// loops.
bool VM_isRunning() { return viewState->running.load() != 0 && hooks.programRunning(); }

// ---------------------------------------------------------------- lifecycle

void VM_init() {
  // Safe to call on a view that is already set up: the flags and key bindings start afresh, while
  // heaps and caches are emptied only when the state is `VS_NONE`.
  ViewState& vs = *viewState;
  vs.running = 1;
  vs.restartRequested = 0;
  vs.leaveRequested = 0;
  vs.mainTeqName[0] = '\0';
  vs.dialogKind = 0;
  vs.dialogRequest = 0;
  // Each start counts its own cycles without a page: a count carried over from the
  // run before would restart this one at its first cycle, without end.
  vs.emptyHeapCycles = 0;
  KB_resetBindings();
  if (vs.state == VS_NONE) {
    MU_clearHeap1();
    MU_clearHeap2();
    HTML_dropTable();
    MU_clearHeap3();
    MU_clearHeap4();
    hooks.clearFontCache();
    MH_initGestures();
    vs.state = VS_INITIALISED;
  }
}

void VM_resetPageSettings() {
  ViewState& vs = *viewState;
  CFG_clearOptionBits(0x1 | 0x4 | 0x10000);
  vs.targetKind = 0;
  vs.serverLetter = 0;
  vs.cgiRoot[0] = '\0';
  vs.cgiFailUntilWarn = 3;
  // The configured scale: 0 fits the page to the view, -1 stretches it.
  cfg.scaleMode = cfg.scale_factor;
  // A setting of 0 is copied to both axes too. Only a negative one leaves the axis factors as they
  // were.
  if (cfg.scale_factor >= 0.0f) TEQ_pageScale().xFactor = TEQ_pageScale().yFactor = cfg.scale_factor;
  vs.displayWidth = vs.displayHeight = 0;
}

void VM_clearAll() {
  ViewState& vs = *viewState;
  // Nothing has been loaded since the last clearing, so a repeated call costs nothing.
  if (vs.state == VS_CLEARED) return;
  if (cfg.debug_level > 1) LOG_print(1, "Clear All...\n");
  // `VM_destroy` leaves `VS_NONE`, so the next test then holds and heaps 2 to 4 are emptied as
  // well. Coming from `VS_INITIALISED`, that step is skipped, since `VM_init` has already emptied
  // them.
  if (vs.state > VS_CLEARED) VM_destroy();
  if (vs.state != VS_INITIALISED) {
    MU_clearHeap2();
    MU_clearHeap3();
    MU_clearHeap4();
  }
  vs.state = VS_INITIALISED;
  // The symbol tables live in heap 2: forget them with it.
  TCR_setActive(0);
  TCR_clear();
  VM_resetPageSettings();
  // Nothing of the visualization before may serve the next one: its language
  // texts, its cached pages and side files, its parameters, symbols and code page.
  LANG_resetHeap();
  RD_deleteEverything();
  HTML_dropTable();
  HTML_state().lookupsEnabled = 0;
  TCR_setActive(0);
  TCR_clear();
  CO_initStore();
  CP_setDefault();
  VM_resetFramePage();
  VM_loadFramePage();
  // Set last, because the early return at the top takes this state as proof that all the steps
  // above have run.
  vs.state = VS_CLEARED;
}

void VM_clearView() {
  ViewState& vs = *viewState;
  if (vs.dialogKeepHeap) {
    // A dialog page that fails half-read must not take the page below with it: the
    // dialog's own failure path rewinds to its marks.
    if (TEQ_reader().loadMode == 255) return;
    // Any other clearing with a dialog open closes the dialog first, before the objects go.
    hooks.closeDialogView();
  }
  ++vs.viewGeneration;
  vs.pageFresh = 1;
  if (cfg.debug_level > 1) LOG_print(1, "Clear View...\n");
  // Objects, lists, gestures, focus links and trend graphs are let go first, and heap 1 is emptied
  // after them. In the reverse order these steps would work on memory that is already released.
  OB_deletePageObjects();
  PPO_clearList();
  // The gesture lists point into heap 1.
  MH_initGestures();
  KB_clearFocusLinks();
  // The trend records point at graphs in heap 1.
  hooks.releaseTrendGraphs();
  MU_clearHeap1();
  // The id belonged to an object that no longer exists; -1 stands for no focus.
  OB_table().focusId = -1;
}

void VM_destroy() {
  ViewState& vs = *viewState;
  LOG_print(1, "VM: on detroy\n");
  // Values are saved and unsaved ones reported while the page and its connections still exist.
  hooks.savePersistent();
  hooks.tellUnsavedAtExit();
  hooks.closeDialogView();
  vs.dialogKind = 0;
  VM_clearView();
  hooks.clearTrends();
  hooks.closeConnections();
  hooks.releaseRemoteView();
  hooks.clearImageCache();
  hooks.auditEnd();
  hooks.clearFontCache();
  // Heaps 2 to 4 are still filled here. `VM_clearAll` or the next `VM_init` empties them on seeing
  // this state.
  vs.state = VS_NONE;
}

// ---------------------------------------------------------------- URL history

void VM_newUrlStack() {
  if (cfg.debug_level > 1) LOG_print(1, "-- VM_clearUrlStack() --\n");
  viewState->urlHistory.clear();
}

int32_t VM_pushUrl(const char* url) {
  // A null pointer is stored as an empty entry, because a `std::string` cannot be built from null.
  viewState->urlHistory.emplace_back(url != nullptr ? url : "");
  return 0;
}

void VM_clearUrlStack() { viewState->urlHistory.clear(); }

// Reaching the configured start page empties the history and does not add the page itself; any
// other URL is appended. The comparison is exact, so another spelling of the same address counts
// as another page. `url` must not be null.
void VM_setCurrentUrl(const char* url) {
  CO_setValue("@CURRENT_URL", url);
  if (std::strcmp(url, cfg.config_page) == 0)
    VM_newUrlStack();
  else
    VM_pushUrl(url);
}

int32_t VM_isAbsoluteUrl(const char* name) {
  return name != nullptr && (STR_startsWithNoCase("http://", name) || STR_startsWithNoCase("https://", name) ||
                             STR_startsWithNoCase("vnc:", name))
             ? 1
             : 0;
}

// ---------------------------------------------------------------- start page and configuration

int32_t VM_returnToConfigPage() {
  // Gives 0 when the URL came from the command line, the dialog's own result when the user is to
  // be prompted, and otherwise asks for the view to be left and gives 1.
  if (hooks.commandLineUrl()) return 0;
  if (cfg.prompt_url != 0) return hooks.configDialog();
  viewState->leaveRequested = 1;
  return 1;
}

// Also 0 when the start page is the one being shown, so there is nothing to return to.
int32_t VM_canReturnToStartPage() {
  return cfg.prompt_url == 0 && !hooks.commandLineUrl() && cfg.config_page[0] != '\0' &&
                 std::strcmp(cfg.config_page, viewState->pageName) != 0
             ? 1
             : 0;
}

void VM_gotoStartPage() {
  // `VM_init` withdraws an earlier request to leave and sets `running` again. Server and folder
  // are emptied before the start, so that nothing of the page before is left in them. The error
  // type is set after `VM_startUrl` and so overrides what the start stored there.
  VM_init();
  VM_selectServer("", "");
  viewState->pageFolder[0] = '\0';
  VM_startUrl(cfg.config_page);
  CO_setValue("LV_ERRORTYPE", "0");
}

// ---------------------------------------------------------------- redraw

int32_t VM_dialogNeedsRedraw() {
  const ViewState& vs = *viewState;
  if (vs.dialogKind == 0 || vs.fullRedraw) return 0;
  // With the layer starting at id 40, a lowest change of 45 limits the redraw to the dialog. A
  // change at 12 lies in the page below, so all objects are visited; -1 means no change.
  return vs.lowestChangedId > OB_firstOfLayer() ? 1 : 0;
}

namespace {

// Hover: the topmost object of the current layer under the mouse gives the tooltip.
void hoverStep() {
  int16_t x = 0, y = 0;
  // A touch tooltip stays where the finger asked for it.
  if (IN_switches().tooltipOnTouch != 0) return;
  // The move is taken only when there are objects, and without a new move the tooltip stays as it
  // is.
  if (OB_table().count <= 0 || !hooks.takeMouseMove(&x, &y)) return;
  ObPoint point{x, y};
  int16_t first = OB_firstOfLayer();
  // Objects are painted in rising id order, so the search runs downwards to meet the topmost one
  // first.
  for (int16_t id = static_cast<int16_t>(OB_table().count - 1); id >= first; --id) {
    if (OB_notify(id, NE_HIT_TEST, 0, &point) != id) continue;
    const TeqObject* object = OB_get(id);
    const char* text = nullptr;
    if (object != nullptr && object->tooltip != nullptr && OB_hooks().valueText != nullptr)
      text = OB_hooks().valueText(object->tooltip);
    // An object without a tooltip passes null here and still ends the search, so it hides the
    // tooltips of objects beneath it.
    hooks.hoverTooltip(text, x, y);
    return;
  }
  hooks.hoverTooltip(nullptr, x, y);
}

}  // namespace

void VM_redraw() {
  ViewState& vs = *viewState;
  // Returns before the request is taken, so a full redraw asked for meanwhile is not lost.
  if (vs.redrawSuspended) return;
  // Reading and clearing in one atomic step keeps a request that another thread makes during this
  // pass; it is served by the next one.
  if (vs.fullRedrawRequest.exchange(0) != 0) vs.fullRedraw = 1;
  hooks.beginFrame();
  if (!vs.messagePageMode) {
    int16_t count = OB_table().count;
    int16_t from = 0;
    vs.repaintAll = 0;
    if (VM_dialogNeedsRedraw()) from = OB_firstOfLayer();
    if (cfg.debug_level > 2) LOG_print(1, "VM_redraw() from %d..%d\n", from, count);
    // The object that holds the pointer is left out of the loop and drawn last, so it ends up on
    // top of the others.
    int16_t captured = OB_table().capturingId;
    // A VNC page draws the remote screen first; its objects are painted over it.
    const int32_t vnc = hooks.vncStep();
    bool full = vs.fullRedraw != 0 || vnc >= 0;
    // A view its server draws (CoDeSys V3): one exchange, then the page's own objects on top.
    bool remote = vs.targetKind == 3 && vs.dialogKind == 0;
    if (remote) {
      const int32_t step = hooks.remoteViewStep();
      // `fullRedraw` is still set at this point, so the full paint is made up for in a later call.
      if ((step & VM_REMOTE_BUSY) != 0) return;
      if ((step & VM_REMOTE_CLEAR) != 0 && !full) hooks.clearPage();
    }
    // What a server drew stays. A CoDeSys V3 view is cleared only when its step asks; a
    // VNC screen is the page's background: a full redraw paints the objects over it, and
    // only a step that changed the view (1) starts from a clear page.
    if (!remote && ((vs.fullRedraw != 0 && vnc < 0) || vnc == 1)) hooks.clearPage();
    // A view drawn by its server has its objects painted in every pass, since the exchange may
    // have drawn over them.
    const bool paint = full || remote;
    for (int16_t id = from; id < count; ++id) {
      // Only a pass over changed objects may be cut short by input; a full paint runs to its end,
      // or part of the page would stay empty.
      if (!paint && hooks.inputPump()) break;
      if (id == captured) continue;
      OB_notify(id, paint ? NE_PAINT : NE_REPAINT_CHANGED, 0, nullptr);
    }
    // The range is checked because the captured id may be -1 or lie past the end of the table.
    if (captured >= 0 && captured < OB_table().count)
      OB_notify(captured, full ? NE_PAINT : NE_REPAINT_CHANGED, 0, nullptr);
    // Cleared before the loop, so it is set here only if something asked for it during this pass.
    // The next pass then paints everything.
    if (vs.repaintAll) {
      vs.repaintAll = 0;
      vs.fullRedraw = 1;
    } else {
      vs.fullRedraw = 0;
    }
    hoverStep();
  }
  hooks.presentFrame();
  if (vs.state == VS_LOADED) vs.state = VS_DRAWN;
  vs.pageFresh = 0;
}

void VM_redrawLocked() {
  // Polls every 20 ms until the pass under way is over. It must not be called from inside a redraw
  // on the same thread, as the flag would then never drop and the wait would not end.
  ViewState& vs = *viewState;
  while (vs.redrawBusy) CLK_sleepMs(20);
  vs.redrawBusy = 1;
  VM_redraw();
  vs.dialogRedrawPending = 0;
  vs.redrawBusy = 0;
  // Reset after the drawing, because `VM_dialogNeedsRedraw` reads it during the pass.
  vs.lowestChangedId = -1;
}

// Objects and redraw flags stay untouched, so pending changes are left for the next `VM_redraw`.
void VM_clearScreen() {
  hooks.beginFrame();
  hooks.clearPage();
  hooks.presentFrame();
}

void VM_drawErrorPage(const char* text, const char* secondLine) {
  ViewState& vs = *viewState;
  // With the flag left set, the next `VM_redraw` could paint the page over the error.
  vs.fullRedraw = 0;
  std::snprintf(vs.dialogName, sizeof vs.dialogName, "dummy.teq");
  // The second line is often the URL: its passwords are masked as in the log.
  std::string masked = SEC_maskSecretsInText(secondLine != nullptr ? secondLine : "");
  hooks.drawErrorPage(text != nullptr ? text : "", masked.c_str());
}

// ---------------------------------------------------------------- project files

int32_t VM_unzipProject(const char* zipName) {
  // Gives the number of files extracted. 0 covers three cases: the RAM disk already holds the
  // name, the archive cannot be opened, or extraction failed.
  RD_init();
  if (RD_exists(zipName)) return 0;
  LOG_print(1, "Open File: %s\n", zipName);
  FileHandle handle = FS_open(zipName, "rb");
  if (handle <= 0) {
    LOG_print(1, " ZIP File not found: %s\n", zipName);
    return 0;
  }
  if (cfg.teq_cache == 0) cfg.teq_cache = 1;
  // The file was opened only to see that it exists; the extraction works from the name.
  FS_close(handle);
  int32_t count = ZIP_extractAll(zipName, "", viewState->serverLetter == 'v' ? 1 : 0, nullptr);
  if (count <= 0)
    LOG_print(1, "Decompression of '%s' failed!\n", zipName);
  else
    LOG_print(1, " Decompress %d file(s)\n", count);
  return count > 0 ? count : 0;
}

// Stores the `filter:` part of one rule as a value under the rule's name and returns how many
// characters the rule takes, or 0 if it does not match or has no closing brace. For
// "css_cvdropshadow1 { filter: a; }" it stores "filter: a;" under "css_cvdropshadow1" and returns
// 32. The text must end in a zero byte and is not changed.
int32_t VM_applyCssRule(char* text) {
  static constexpr char PREFIX[] = "css_cvdropshadow";
  constexpr size_t prefixLength = sizeof PREFIX - 1;
  if (std::strncmp(text, PREFIX, prefixLength) != 0) return 0;
  char* open = std::strchr(text, '{');
  if (open == nullptr) return 0;
  char* close = std::strchr(open, '}');
  if (close == nullptr) return 0;
  size_t nameEnd = prefixLength;
  while (text + nameEnd < open && text[nameEnd] != ' ') ++nameEnd;
  std::string name(text, nameEnd);
  std::string body(open + 1, close);
  size_t filter = body.find("filter:");
  if (filter != std::string::npos) {
    size_t semicolon = body.find(';', filter);
    // The value keeps the word `filter:` and its semicolon. Without a semicolon it runs to the
    // closing brace.
    std::string value = semicolon == std::string::npos ? body.substr(filter) : body.substr(filter, semicolon - filter + 1);
    CO_setValue(name.c_str(), value.c_str());
  }
  // A rule without a filter is consumed too, so the caller goes on behind it.
  return static_cast<int32_t>(close - text + 1);
}

// Gives -1 only when the file cannot be opened; a sheet without a matching rule still gives 0.
int32_t VM_readStyleSheet() {
  FileHandle handle = FS_open("CV_Styles.css", "rb");
  if (handle <= 0) {
    LOG_print(1, "File not found: \"%s\"\n", "CV_Styles.css");
    LOG_flush();
    return -1;
  }
  std::string text;
  char chunk[4096];
  for (int32_t n; (n = FS_read(chunk, static_cast<int32_t>(sizeof chunk), handle)) > 0;) text.append(chunk, static_cast<size_t>(n));
  FS_close(handle);
  // Comments out, white space to single blanks.
  std::string clean;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "/*") == 0) {
      size_t end = text.find("*/", i + 2);
      // Lands on the closing slash, and the loop's own step moves past it. A comment that is never
      // closed drops the rest of the file.
      i = end == std::string::npos ? text.size() : end + 1;
      continue;
    }
    char c = text[i];
    if (c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') c = ' ';
    // Keeps the first blank of a run, so a tab, a line break and a blank in a row become one
    // blank. `VM_applyCssRule` relies on this, as it ends a name at a blank only.
    if (c == ' ' && !clean.empty() && clean.back() == ' ') continue;
    clean.push_back(c);
  }
  std::vector<char> buffer(clean.begin(), clean.end());
  // `strstr` and `VM_applyCssRule` need the terminating zero.
  buffer.push_back('\0');
  for (char* at = std::strstr(buffer.data(), "css_cv"); at != nullptr; at = std::strstr(at, "css_cv")) {
    int32_t used = VM_applyCssRule(at);
    // A name that is no usable rule is stepped over by the six characters of "css_cv"; without
    // that the search would find the same place again and never end.
    at += used > 0 ? used : 6;
  }
  return 0;
}
