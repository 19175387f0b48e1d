// Page switching, page commands and the URL history.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/os_page_files.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "data/tcr_table.h"
#include "data/val_access.h"
#include "page/html_page.h"
#include "page/object_table.h"
#include "page/dialog.h"
#include "page/page_preload.h"
#include "page/painter_factory.h"
#include "page/start_page.h"
#include "page/teq_file_source.h"
#include "page/teq_if.h"
#include "page/teq_reader.h"
#include "page/teq_scale.h"
#include "page/view_state.h"

namespace {

bool endsWithNoCase(const char* text, const char* suffix) {
  size_t n = std::strlen(text), m = std::strlen(suffix);
  return n >= m && strcasecmp(text + n - m, suffix) == 0;
}

bool ignoredName(const char* name) {
  return static_cast<unsigned char>(name[0]) <= ' ' || std::strcmp(name, "???") == 0 || std::strcmp(name, "...") == 0;
}

void closeDialog() {
  ViewState& vs = VM_state();
  if (vs.dialogKind == 0) return;
  VM_hooks().closeDialogView();
  vs.dialogKind = 0;
  vs.dialogRequest = 0;
}

void setPageName(const char* text) {
  ViewState& vs = VM_state();
  if (text != vs.pageName) std::snprintf(vs.pageName, sizeof vs.pageName, "%s", text);
}

// A reload of the current page: kind 3 or 7.
void requestReload(int32_t kind) {
  ViewState& vs = VM_state();
  const char* current = CO_getValue("@CURRENT_PAGE");
  if (vs.state < VS_LOADED || vs.targetKind == 3 || current == nullptr || current[0] == '\0') return;
  setPageName(current);
  vs.state = VS_REQUESTED;
  VM_requestPageChange(kind);
  vs.changed = 1;
  vs.fullRedraw = 1;
  vs.repaintAll = 1;
}

bool isNumber(const char* text) {
  if (*text == '-') ++text;
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
  return true;
}

// A page is a file: a name with a byte no file name holds would reach a server as
// another request ("Evil?x.teq" asks for "Evil" with a query) or as no file at all.
bool isPageFileName(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char ch) {
    const auto b = static_cast<unsigned char>(ch);
    return b < 0x20 || b == 0x7F || std::strchr("*?\"<>|", b) != nullptr;
  });
}

FileHandle openPageFile(const char* name) {
  FileHandle handle = FS_open(name, "rb");
  ViewState& vs = VM_state();
  // A local start page in a folder keeps its pages beside it.
  if (handle <= 0 && !vs.serverSelected && vs.pageFolder[0] != '\0' && name[0] != '/') {
    std::string beside = std::string(vs.pageFolder) + name;
    handle = FS_open(beside.c_str(), "rb");
  }
  return handle;
}

// The page name as mirrored panels read it: without ".teq", in capitals for
// CoDeSys V2 targets.
std::string mirrorValue(const char* pageName) {
  std::string value = pageName;
  if (endsWithNoCase(value.c_str(), ".teq")) value.resize(value.size() - 4);
  if (VM_state().targetKind == 2)
    for (char& c : value) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return value;
}

// The message-box button never shrinks with the page. The message-box page itself
// gets none: reached as a page it is named as the dialog, so that it is no jump.
void addMessageBoxButton() {
  ViewState& vs = VM_state();
  if (strcasecmp(vs.pageName, vs.messageBoxName) == 0) {
    VM_setDialogName(vs.messageBoxName);
    return;
  }
  PageScale& scale = TEQ_pageScale();
  const float x = scale.xFactor, y = scale.yFactor;
  if (x < 1.0f || y < 1.0f) scale.xFactor = scale.yFactor = 1.0f;
  VM_hooks().createMessageBoxButton();
  scale.xFactor = x;
  scale.yFactor = y;
}

// The file a page change by name loads, as VM_loadPageByName names it; "" for none.
std::string nextPageFile() {
  const ViewState& vs = VM_state();
  if (static_cast<unsigned char>(vs.pageName[0]) <= ' ' || vs.pageName[0] == '?' || std::strcmp(vs.pageName, "...") == 0)
    return "";
  if (isNumber(vs.pageName)) {
    const int32_t index = std::atoi(vs.pageName);
    return std::string(vs.projectName) + (index == -1 ? "" : std::to_string(index)) + ".teq";
  }
  std::string name = vs.pageName;
  if (!endsWithNoCase(name.c_str(), ".teq")) name += ".teq";
  return name;
}

// While the next page's file comes from the server, the page shown runs on: the change
// is made once it has come (its load then reads it at once).
bool nextPageFileComing(int32_t kind) {
  const ViewState& vs = VM_state();
  // A start URL and the converted pages of CoDeSys V2 are loaded as they always were.
  if (kind == VM_CHANGE_URL || vs.targetKind == 2 || !vs.serverSelected) return false;
  const std::string name = nextPageFile();
  if (name.empty() || name.size() + 1 > sizeof vs.pageName || !isPageFileName(name)) return false;
  return VM_hooks().pageFileComing(name.c_str());
}

}  // namespace

void VM_requestPageChange(int32_t kind) {
  ViewState& vs = VM_state();
  if (ignoredName(vs.pageName)) return;
  vs.changeKind = kind;
  vs.changePending = kind;
}

int32_t VM_switchPage() {
  ViewState& vs = VM_state();
  vs.changePending = 0;
  if (VM_hooks().pointerPressed() || vs.dialogKind != 0) return 0;
  if (nextPageFileComing(vs.changeKind)) return 0;
  vs.timestampChanged = 0;
  int32_t kind = vs.changeKind;
  vs.changeInProgress = kind;
  vs.changeKind = 0;
  vs.dialogName[0] = '\0';
  vs.loadingScreenShown = 1;
  VM_hooks().showLoadingScreen();
  switch (kind) {
    case VM_CHANGE_URL:
      if (cfg.teq_cache == 2)
        VM_preloadProject();
      else
        VM_loadWithFallback();
      break;
    case VM_CHANGE_PAGE:
    case VM_CHANGE_RELOAD:
    case VM_CHANGE_PAGE_KEEP_CURRENT:
    case VM_CHANGE_FULL_RELOAD: VM_loadPageByName(kind); break;
    default: break;
  }
  if (RD_isFull()) {
    // The cycle purges the cached files and the switch runs again, but a page that
    // does not fit even into an empty RAM disk must not be fetched without end.
    if (++vs.purgeRepeats <= VM_MAX_PURGE_REPEATS) {
      VM_requestPageChange(kind);
    } else {
      vs.purgeRepeats = 0;
      LOG_error(1, "Page does not fit into the RAM disk: %s\n", vs.pageName);
      VM_drawErrorPage("Failed to load!", vs.pageName);
    }
  } else {
    vs.purgeRepeats = 0;
  }
  vs.changeInProgress = 0;
  return 1;
}

void VM_pageFileName(int32_t index) {
  ViewState& vs = VM_state();
  if (index == -1)
    std::snprintf(vs.pageName, sizeof vs.pageName, "%s.teq", vs.projectName);
  else
    std::snprintf(vs.pageName, sizeof vs.pageName, "%s%i.teq", vs.projectName, index);
}

void VM_loadPageByName(int32_t kind) {
  ViewState& vs = VM_state();
  vs.messagePageMode = 0;
  if (static_cast<unsigned char>(vs.pageName[0]) <= ' ' || vs.pageName[0] == '?' || std::strcmp(vs.pageName, "...") == 0)
    return;
  if (isNumber(vs.pageName)) {
    vs.pageIndex = std::atoi(vs.pageName);
    VM_pageFileName(vs.pageIndex);
  } else if (!endsWithNoCase(vs.pageName, ".teq")) {
    size_t length = std::strlen(vs.pageName);
    if (length + 5 > sizeof vs.pageName) {
      LOG_error(1, "Invalid page name: %.80s...\n", vs.pageName);
      return;
    }
    std::memcpy(vs.pageName + length, ".teq", 5);
  }
  if (VM_loadPage(kind) == 0) {
    vs.state = VS_LOADED;
    if (vs.mirrorName[0] != '\0') PPO_register(vs.mirrorName, TCR_findByAddress(vs.mirrorName));
    return;
  }
  if (MU_getHeapUsed(1) > 0) return;
  VM_loadPage(kind);
  if (MU_getHeapUsed(1) == 0) LOG_print(1, "Critical error: empty heap1, unable to reload the previous TEQ file!\n");
}

int32_t VM_loadPage(int32_t kind) {
  ViewState& vs = VM_state();
  vs.redrawSuspended = 1;
  int32_t result = VM_loadTeqFile(vs.pageName, 1, kind != VM_CHANGE_RELOAD ? 1 : 0);
  if (result == 0) {
    vs.dialogRedrawPending = 1;
    size_t length = std::strlen(vs.pageName);
    std::string base(vs.pageName, length > 4 ? length - 4 : 0);
    for (char& c : base)
      if (c == '+') c = '_';
    std::snprintf(vs.pageBaseName, sizeof vs.pageBaseName, "%s", base.c_str());
    TEQ_loadLayers();
    addMessageBoxButton();
    vs.changed = 1;
    vs.fullRedraw = 1;
    vs.repaintAll = 1;
    if (kind != VM_CHANGE_RELOAD) vs.pageStartPending = 1;
    if (vs.dialogName[0] == '\0' && kind != VM_CHANGE_RELOAD && kind != VM_CHANGE_PAGE_KEEP_CURRENT &&
        kind != VM_CHANGE_FULL_RELOAD) {
      std::string current = CO_getValue("@CURRENT_PAGE") != nullptr ? CO_getValue("@CURRENT_PAGE") : "";
      CO_setValue("@LAST_PAGE", current.c_str());
      CO_setValue("@CURRENT_PAGE", vs.pageName);
      VM_hooks().auditJump(vs.pageName);
    }
  } else if (RD_isFull()) {
    result = 0;
  } else {
    const char* current = CO_getValue("@CURRENT_PAGE");
    setPageName(current != nullptr ? current : "");
    // Mirrored panels go back to the page that stays.
    if (vs.mirrorName[0] != '\0') {
      std::string value = mirrorValue(vs.pageName);
      PPO_setValue(vs.mirrorName, value.c_str(), static_cast<int32_t>(value.size()) + 1);
    }
  }
  vs.redrawSuspended = 0;
  return result;
}

int32_t VM_loadTeqFile(const char* name, int32_t clearView, int32_t lostFocus) {
  ViewState& vs = VM_state();
  // Page names come from pages, page commands and controllers: a page of the
  // project (or the RAM disk, or the server), never a file from elsewhere.
  OsPageNames pageNames;
  if (cfg.debug_level == 1) LOG_print(1, "Open Teq File: %s\n", name);
  std::string fileName = name;  // `name` may be pageName, which the release below keeps
  // CoDeSys V2 pages are converted first (dialog pages are the program's own).
  const bool codesysPage = vs.targetKind == 2 && TEQ_reader().loadMode != 255;
  if (codesysPage) {
    char converted[sizeof vs.pageName];
    std::snprintf(converted, sizeof converted, "%s", fileName.c_str());
    int32_t rc = VM_hooks().convertCodesysPage(converted, sizeof converted);
    if (rc != 0) return rc == -2 ? -2 : 404;
    fileName = converted;
  }
  if (!isPageFileName(fileName)) {
    LOG_error(1, "Invalid page name: %s\n", LOG_excerpt(fileName).c_str());
    return 404;
  }
  FileHandle handle = openPageFile(fileName.c_str());
  if (handle <= 0) {
    if (!RD_isFull()) LOG_error(1, "File not found: %s\n", fileName.c_str());
    return 404;
  }
  if (lostFocus) OB_windowLostFocus();
  if (clearView) VM_clearView();
  const int16_t firstAdded = OB_table().count;
  std::snprintf(TEQ_reader().pageName, sizeof TEQ_reader().pageName, "%s", fileName.c_str());
  int32_t result;
  {
    TeqFileSource source(handle);
    result = teqFileReader(source);
    if (result != 0) result = teq_errno != 0 ? teq_errno : -1;
  }
  if (RD_isFull()) result = -2;
  if (result != 0) {
    FS_closeDiscard(handle);
    // A page read in place of the view goes whole. A file read into the view (a
    // layer, a dialog, the frame) takes back only its own objects: the page it
    // belongs to keeps what it has.
    if (clearView)
      VM_clearView();
    else
      OB_deleteObjectsFrom(firstAdded);
    LOG_error(1, "%d \"%s\"\n", result, fileName.c_str());
    return result;
  }
  FS_close(handle);
  vs.forceRefresh = 1;
  if (TEQ_reader().loadMode == 255) OB_fitDialogToView();
  if (codesysPage && TEQ_reader().loadMode == 0) VM_hooks().codesysPageOpened();
  return 0;
}

void VM_pageCommand(const char* command) {
  ViewState& vs = VM_state();
  while (*command == ' ' || *command == '\t') ++command;
  if (*command == '\0') return;
  if (std::strcmp(command, "@RELOAD") == 0 || std::strcmp(command, "@FULLRELOAD") == 0) {
    closeDialog();
    requestReload(command[1] == 'R' ? VM_CHANGE_RELOAD : VM_CHANGE_FULL_RELOAD);
    return;
  }
  if (strcasecmp(command, vs.pageName) == 0) return;
  closeDialog();
  if (vs.messageBoxName[0] != '\0' && strcasecmp(command, vs.messageBoxName) == 0) {
    VM_openMessageBox();
    return;
  }
  if (strcasecmp(command, "keypad.teq") == 0 || strcasecmp(command, "alphapad.teq") == 0) {
    VM_setKeyPadView(command);
    return;
  }
  vs.state = VS_REQUESTED;
  setPageName(command);
  VM_requestPageChange(VM_CHANGE_PAGE);
  if (vs.mirrorName[0] != '\0') VAL_assign(mirrorValue(vs.pageName).c_str(), vs.mirrorName, VAL_PPO);
}

void VM_reloadPage(int32_t full) { requestReload(full ? VM_CHANGE_FULL_RELOAD : VM_CHANGE_RELOAD); }

void VM_refreshView() {
  ViewState& vs = VM_state();
  VM_hooks().refreshStationList();
  cfg.show_selection = 0;
  VM_hooks().clearImageCache();
  // Pages, pictures and side files are fetched anew; files another thread reads stay.
  RD_deleteEverything();
  VM_hooks().invalidateWindow();
  requestReload(VM_CHANGE_RELOAD);
  vs.fullRedraw = 1;
  vs.redrawRequest = 1;
}

void VM_reloadCurrentUrl(int32_t restart, int32_t dropNewest) {
  ViewState& vs = VM_state();
  closeDialog();
  if (!vs.dialogRequest) vs.dialogName[0] = '\0';
  const char* current = CO_getValue("@CURRENT_URL");
  std::string url = current != nullptr ? current : "";
  if (restart && !url.empty()) {
    // Starting it again puts it back on the history.
    if (dropNewest && !vs.urlHistory.empty()) vs.urlHistory.pop_back();
    VM_startUrl(url.c_str());
    return;
  }
  if (cfg.prompt_url != 0 || cfg.config_page[0] != '\0') vs.restartRequested = 1;
}

void VM_rescalePage(float factor) {
  if (factor >= 0.0f) {
    TEQ_pageScale().xFactor = factor;
    TEQ_pageScale().yFactor = factor;
  }
  // A page change asked for already reads its page at the new scale: a reload of
  // the current page in its place would lose a jump.
  if (VM_state().changeKind != 0) return;
  requestReload(VM_CHANGE_FULL_RELOAD);
}

void VM_startUrl(const char* name) {
  ViewState& vs = VM_state();
  if (name == nullptr || name[0] == '\0' || std::strcmp(name, "http://") == 0) return;
  std::string text = name;  // name may be pageName itself
  LOG_print(1, "----\nStart: %s\n", text.c_str());
  closeDialog();
  if (VM_isAbsoluteUrl(text.c_str())) {
    if (text.size() >= sizeof vs.pageName) {
      LOG_error(1, "Error: Invalid URL or HTML file [%.80s...]\n", text.c_str());
      return;
    }
    VM_setConfigError(0);
    setPageName(text.c_str());
    for (char* p = vs.pageName; *p != '\0'; ++p)
      if (*p == '\\') *p = '/';
    // A portal relay URL needs the portal's session first; the page is asked for
    // whatever the login gives.
    VM_hooks().loginIfRemote(vs.pageName);
  } else {
    if (VM_absoluteUrl(text.c_str()) != 0) return;
    LOG_print(1, "%s\n", vs.pageName);
  }
  VM_requestPageChange(VM_CHANGE_URL);
  LOG_flush();
}

int32_t VM_back() {
  ViewState& vs = VM_state();
  if (vs.dialogKind != 0) {
    bool login = vs.dialogKind == 106 || vs.dialogKind == 107;
    closeDialog();
    if (!login) return 1;
  }
  auto& history = vs.urlHistory;
  if (history.size() > 1) {
    history.pop_back();
    std::string previous = history.back();
    history.pop_back();
    VM_startUrl(previous.c_str());
    return 2;
  }
  if (history.size() == 1 && !VM_hooks().commandLineUrl() && cfg.config_page[0] != '\0') {
    VM_clearUrlStack();
    VM_gotoStartPage();
    return 2;
  }
  return 0;
}

void VM_pollTimestamp() {
  ViewState& vs = VM_state();
  if (!vs.serverSelected || cfg.check_for_update == 0) return;
  uint32_t now = static_cast<uint32_t>(CLK_tickMs() / 1000);
  if (now - vs.lastTimestampCheck < cfg.check_for_update) return;
  vs.lastTimestampCheck = now;
  // A change noticed at the check before reloads the project now.
  if (vs.timestampChanged) {
    const char* url = CO_getValue("@CURRENT_URL");
    if (url != nullptr && url[0] != '\0') VM_startUrl(url);
  }
  // CoDeSys V2 projects carry a download id instead.
  if (vs.targetKind == 2) {
    if (VM_hooks().codesysDownloadChanged()) vs.timestampChanged = 1;
    return;
  }
  if (vs.pageFile[0] == '\0') return;
  const char* kept = HTML_findText("GENERATE_TIMESTAMP");
  uint32_t loaded = kept != nullptr ? static_cast<uint32_t>(std::strtoul(kept, nullptr, 16)) : 0;
  uint32_t served = HTML_readTimestampParam(vs.pageFile);
  if (loaded != 0 && served != 0 && loaded != served) vs.timestampChanged = 1;
}

void VM_followMirrorPage() {
  ViewState& vs = VM_state();
  if (vs.changeKind != 0 || vs.mirrorName[0] == '\0' || vs.dialogKind != 0) return;
  char value[PPO_VALUE_SIZE];
  PPO_getValueCopy(vs.mirrorName, value);
  if (ignoredName(value) || value[0] == '?' || std::strcmp(value, "Not available") == 0) return;
  std::string page = value;
  if (!endsWithNoCase(page.c_str(), ".teq")) page += ".teq";
  const char* current = CO_getValue("@CURRENT_PAGE");
  if (current == nullptr || current[0] == '\0' || strcasecmp(page.c_str(), current) == 0) return;
  if (page.size() >= sizeof vs.pageName) return;
  if (vs.targetKind == 2)
    for (char& c : page) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  setPageName(page.c_str());
  VM_requestPageChange(VM_CHANGE_PAGE);
}
