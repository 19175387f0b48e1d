/*
 * Manages the single dialog that can lie over a page. Most open functions only post a request, a
 * page name and a kind in the ViewState; VM_openDialogView later loads that page behind the
 * objects already in the table, after marking the heap position, object count and PPO list.
 * Closing rewinds to those marks, so page and dialog share their storage like a stack. The rest
 * serves particular dialogs: logins, the message box, the file-open page with its own state
 * record, and built-in pages copied to the RAM disk on demand. DLG_registerHooks connects all this
 * to the other modules.
 */
#include "page/dialog.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "core/trace.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/fmt_display.h"
#include "data/ppo_store.h"
#include "data/sys_co.h"
#include "data/val_access.h"
#include "page/keyboard.h"
#include "page/object_table.h"
#include "page/teq_hooks.h"
#include "page/teq_if.h"
#include "page/teq_scale.h"
#include "page/view_state.h"

namespace {

constexpr const char* KEYPAD_PAGE = "keypad.teq";
constexpr const char* ALPHAPAD_PAGE = "alphapad.teq";
constexpr const char* FILE_OPEN_PAGE = "LVFileOpenDlg.teq";
constexpr const char* AUTH_PAGE = "LVAuthentDlg.teq";
constexpr const char* LOGIN_FORM_PAGE = "LVLoginForm.teq";
constexpr const char* OWN_MESSAGE_BOX_PAGE = "MsgBox.teq";
constexpr ColorRef WHITE = 0xFFFFFF;

// Holds just the end marker, so the search in findBuiltin stops at once and needs no null check.
const BuiltinPage noPages[] = {{nullptr, nullptr, 0}};

// State that belongs to the dialogs but not to the view: the built-in page table, the requested
// position and the file-open dialog. DLG_reset renews everything except the page table.
struct DialogModule {
  const BuiltinPage* pages = noPages;
  // Position given with a named dialog's request (kind 105) or computed for the
  // program message box (kind 104).
  int16_t requestX = 0, requestY = 0;
  // Set on first use by DLG_fileOpenCreate; until then DLG_fileOpenState answers null.
  bool fileOpenMade = false;
  FileOpenDlgState fileOpen{};
  // Owns the text that fileOpen.fileList points into. Whoever assigns this string must set that
  // pointer again, because the buffer may move.
  std::string fileList;
  // The program's own message box is being opened in place of a project's.
  bool ownMessageBoxOpening = false;
};
DialogModule module;

bool tracing() { return TRACE_on(trace::KeypadWrite); }

// The flag is raised before the dialog's page is loaded and lowered on a failed load or at the end
// of a close, so it also counts as open during both.
bool dialogOpen() { return VM_state().dialogKeepHeap != 0; }

void copyName(char* destination, size_t size, const char* text) {
  STR_copy(destination, text != nullptr ? text : "", static_cast<int>(size));
}

// Drops every object from `first` on: the dialog's memory goes back with heap 1.
void truncateObjects(int16_t first) {
  ObjectTable& t = OB_table();
  for (int32_t id = first; id < t.count && id < OB_MAX_OBJECTS; ++id) t.slots[id] = nullptr;
  if (first < t.count) t.count = first;
  // An id in the dropped range would now name an empty slot, so capture and focus fall back to -1,
  // none.
  if (t.capturingId >= first) t.capturingId = -1;
  if (t.focusId >= first) t.focusId = -1;
}

// Undoes everything the dialog added. It needs the marks that VM_openDialogView took and zeroes
// them afterwards, so it must run once per opening: a second call would truncate from object 0 and
// take the page's own objects with it.
void rewindToMarks() {
  ViewState& vs = VM_state();
  truncateObjects(vs.dialogFirstId);
  PPO_truncateList();
  MU_setHeapPosition(vs.dialogHeapMark);
  vs.dialogFirstId = 0;
  vs.dialogHeapMark = 0;
  vs.dialogPpoCount = 0;
}

void redrawEverything() {
  ViewState& vs = VM_state();
  vs.changed = 1;
  vs.fullRedraw = 1;
  vs.repaintAll = 1;
}

// A missing variable and a text without a leading number both give 0.
int keypadVar(const char* name) {
  const char* text = CO_getValue(name);
  return text != nullptr ? std::atoi(text) : 0;
}

const BuiltinPage* findBuiltin(const char* name) {
  if (name == nullptr) return nullptr;
  for (const BuiltinPage* page = module.pages; page->name != nullptr; ++page) {
    if (std::strcmp(page->name, name) != 0) continue;
    // The file-open page is offered only where the program's own dialog is chosen.
    if (std::strcmp(name, FILE_OPEN_PAGE) == 0 && cfg.built_in_dialog == 0) return nullptr;
    return page;
  }
  return nullptr;
}

bool endsWithTeq(const char* name) {
  size_t n = std::strlen(name);
  return n >= 4 && strcasecmp(name + n - 4, ".teq") == 0;
}

// ---------------------------------------------------------------- file-open dialog

std::string withSlash(const char* folder) {
  std::string out = folder != nullptr ? folder : "";
  if (!out.empty() && out.back() != '/' && out.back() != '\\') out += '/';
  return out;
}

void listFolder(const char* folder) {
  FileOpenDlgState& d = module.fileOpen;
  module.fileList = OS_listFiles(withSlash(folder).c_str(), d.filter);
  // The assignment above may have moved the buffer, so the page's pointer is fetched anew.
  d.fileList = module.fileList.c_str();
}

std::string joinedSelection() {
  const FileOpenDlgState& d = module.fileOpen;
  return withSlash(d.path) + d.selectedFile;
}

// The page writes both the folder and the file name: only a plain name inside the
// storage folder may be deleted, never a path that climbs out or starts elsewhere.
bool deletableName(const char* name) {
  if (name[0] == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return false;
  return std::strpbrk(name, "/\\:") == nullptr;
}

void deleteSelection() {
  FileOpenDlgState& d = module.fileOpen;
  if (d.selectedFile[0] == '\0') return;
  // Folders are compared as text once both end in a slash, so "data" equals "data/", but another
  // spelling of the same folder does not match. Without a configured storage path every delete is
  // refused.
  if (cfg.storage_path[0] == '\0' || !deletableName(d.selectedFile) || withSlash(d.path) != withSlash(cfg.storage_path)) {
    LOG_error(0, "Delete refused: \"%s\" is no file of the storage folder\n", d.selectedFile);
    return;
  }
  std::string full = withSlash(cfg.storage_path) + d.selectedFile;
  if (std::remove(OS_toNativePath(full.c_str()).c_str()) != 0) LOG_print(1, "Failed to delete: %s\n", full.c_str());
  // The listing is read again after a failed delete too, so the page shows what is really there.
  listFolder(d.path);
}

// Reports the outcome to whoever opened the dialog; a null path means that no file was chosen.
// Without an owner or callback the outcome is dropped.
void callOwner(const char* path) {
  FileOpenOwner* owner = module.fileOpen.owner;
  if (owner != nullptr && owner->callback != nullptr) owner->callback(owner->userData, path);
}

// Posts the request only; the page is loaded when VM_openDialogView runs. The position is taken
// now, so x and y must be set before the dialog is opened.
void openFileDialogPage() {
  FileOpenDlgState& d = module.fileOpen;
  module.requestX = d.x;
  module.requestY = d.y;
  ViewState& vs = VM_state();
  copyName(vs.dialogName, sizeof vs.dialogName, d.pageName);
  vs.dialogRequest = static_cast<uint8_t>(DLG_KIND_NAMED);
  vs.dialogKind = DLG_KIND_NAMED;
}

// Carries out what the page writes to the "action" field. APPLY hands over the selection and
// leaves the dialog open, OK hands it over and closes, CANCEL reports null and closes. Other words
// are ignored.
void fileOpenAction(const char* action) {
  FileOpenDlgState& d = module.fileOpen;
  bool selected = d.selectedFile[0] != '\0';
  if (std::strcmp(action, "OPEN") == 0) {
    // A repeated OPEN must not post a second request for a dialog that is already showing.
    if (d.open) return;
    d.open = 1;
    listFolder(cfg.storage_path);
    openFileDialogPage();
  } else if (std::strcmp(action, "APPLY") == 0) {
    if (selected && d.owner != nullptr) callOwner(joinedSelection().c_str());
  } else if (std::strcmp(action, "DELETE") == 0) {
    deleteSelection();
  } else if (std::strcmp(action, "RELOAD") == 0) {
    listFolder(d.path);
  } else if (std::strcmp(action, "OK") == 0) {
    if (d.open) {
      // The owner is called before the selection is cleared below, because joinedSelection reads
      // it. The path is a temporary that lives only for this call, so a callback that needs it
      // later must copy it.
      callOwner(selected ? joinedSelection().c_str() : nullptr);
      VM_closeNamedDialog();
    }
    d.selectedFile[0] = '\0';
    d.owner = nullptr;
    d.open = 0;
  } else if (std::strcmp(action, "CANCEL") == 0) {
    d.selectedFile[0] = '\0';
    if (d.open) {
      callOwner(nullptr);
      VM_closeNamedDialog();
    }
    d.owner = nullptr;
    d.open = 0;
  }
}

// A project's message-box page that cannot be read would leave the "!" button
// showing nothing: the program's own page takes its place in the RAM disk, once.
bool provideOwnMessageBox(const std::string& failed) {
  const BuiltinPage* own = findBuiltin(OWN_MESSAGE_BOX_PAGE);
  // The flag ends the recursion: if the program's own page fails to load as well, the nested
  // VM_openDialogView comes here again and gets false.
  if (own == nullptr || module.ownMessageBoxOpening) return false;
  // The page that failed may have had this very name, so an existing RAM disk file must make way
  // for the built-in bytes.
  RD_deleteFile(OWN_MESSAGE_BOX_PAGE);
  const int32_t handle = RD_createForWrite(OWN_MESSAGE_BOX_PAGE);
  if (handle < 0) return false;
  // A short write would leave a truncated page behind, so the file is removed again.
  if (RD_write(handle, own->bytes, static_cast<int32_t>(own->size)) != static_cast<int32_t>(own->size)) {
    RD_closeAndDelete(handle);
    return false;
  }
  RD_closeHandle(handle);
  LOG_print(1, "Message box page %s cannot be read: the program's own message box is shown\n",
            LOG_excerpt(failed).c_str());
  ViewState& vs = VM_state();
  copyName(vs.messageBoxName, sizeof vs.messageBoxName, OWN_MESSAGE_BOX_PAGE);
  vs.messageBoxEnabled = 1;
  errorReporter.msgBoxPageAvailable = 1;
  return true;
}

}  // namespace

// ---------------------------------------------------------------- opening and closing

void VM_setDialogName(const char* name) {
  ViewState& vs = VM_state();
  copyName(vs.dialogName, sizeof vs.dialogName, name);
}

// Loads the page named in dialogName as a dialog of kind dialogKind and answers 1, or 0 after
// putting the view back. The steps depend on their order: close an older dialog, take the marks,
// load, then switch the object table to the new objects.
uint8_t VM_openDialogView() {
  ViewState& vs = VM_state();
  PageScale& scale = TEQ_pageScale();
  const float savedX = scale.xFactor, savedY = scale.yFactor;
  TeqReader& reader = TEQ_reader();
  vs.dialogRedrawPending = 1;
  vs.redrawSuspended = 1;
  vs.changed = 0;
  vs.redrawRequest = 0;
  if (tracing()) LOG_print(0, "\nVM_openDialogView(%s)\n", vs.dialogName);
  if (dialogOpen()) {
    if (tracing()) LOG_print(0, "DLG_nObjects: %d -> VM_closeDialogView()\n", OB_table().count - vs.dialogFirstId);
    std::string name = vs.dialogName;  // the close empties it when nothing is requested
    // Dialogs do not stack: the older one is closed first, which frees its objects and makes its
    // marks available for the new one.
    VM_closeDialogView();
    copyName(vs.dialogName, sizeof vs.dialogName, name.c_str());
    // The close has set dialogKind to 0; the request still holds the wanted kind.
    vs.dialogKind = vs.dialogRequest;
  }
  // The marks must be taken before the load, as they tell rewindToMarks where the page ends and
  // the dialog begins.
  vs.dialogHeapMark = MU_getHeapPosition();
  vs.dialogFirstId = OB_table().count;
  PPO_markDialogStart();
  vs.dialogPpoCount = PPO_count();
  vs.dialogKeepHeap = 1;
  // Under the fit modes a dialog keeps its own size over a shrunken page.
  if (cfg.scaleMode <= 0.0f) {
    // A page shrunk to 0.5 gets its dialog at 1.0, while a factor of 1.5 is kept. The factors are
    // put back after the load.
    if (scale.xFactor < 1.0f) scale.xFactor = 1.0f;
    if (scale.yFactor < 1.0f) scale.yFactor = 1.0f;
  }
  reader.dialogKind = vs.dialogKind;
  reader.loadMode = 255;
  // The failure path empties vs.dialogName but still needs the name for the log and for
  // provideOwnMessageBox.
  std::string name = vs.dialogName;
  int32_t result = VM_loadTeqFile(name.c_str(), 0, 0);
  reader.loadMode = 0;
  auto restoreScale = [&] {
    // Only factors that were not negative on entry are put back; otherwise the current value
    // stays.
    if (savedX >= 0.0f) scale.xFactor = savedX;
    if (savedY >= 0.0f) scale.yFactor = savedY;
  };
  if (result != 0) {
    if (tracing()) LOG_print(0, "VM_loadTeqFile(%s) Failed!\n", name.c_str());
    rewindToMarks();
    vs.dialogKeepHeap = 0;
    // Read before the kind is cleared, because the choice of fallback below depends on it.
    const bool messageBox = vs.dialogKind == DLG_KIND_MESSAGE_BOX;
    vs.dialogKind = 0;
    vs.dialogRequest = 0;
    vs.dialogName[0] = '\0';
    reader.dialogKind = 0;
    restoreScale();
    vs.redrawSuspended = 0;
    // A failed message-box page is replaced and opened by one nested call, which starts from the
    // clean state restored above. VM_openMessageBox posts the new name and kind for it.
    if (messageBox && provideOwnMessageBox(name)) {
      module.ownMessageBoxOpening = true;
      VM_openMessageBox();
      const uint8_t opened = VM_openDialogView();
      module.ownMessageBoxOpening = false;
      return opened;
    }
    // A message box that cannot be shown must not ask for a message box again, so the error type
    // is reset instead of raising messageBoxPending.
    if (messageBox)
      CO_setValue("LV_ERRORTYPE", "0");
    else
      vs.messageBoxPending = 1;  // the message box shows why
    return 0;
  }
  // An opening without a kind is treated as a keypad.
  if (vs.dialogKind == 0) vs.dialogKind = DLG_KIND_KEYPAD;
  ObjectTable& t = OB_table();
  // The page's modal state and foreground count are kept for the close, so they must be saved
  // before the next lines change them.
  vs.dialogSavedModal = t.modal;
  vs.dialogSavedForeground = t.foregroundCount;
  // The dialog's objects are the last ones in the table: with 40 objects on the page and 12 in the
  // dialog, the count is 52 and the foreground 12.
  t.foregroundCount = static_cast<int16_t>(t.count - vs.dialogFirstId);
  if (tracing()) {
    LOG_print(0, "DLG_isModal:        %d\n", vs.dialogSavedModal);
    LOG_print(0, "DLG_nFrgndElements: %d\n", vs.dialogSavedForeground);
    LOG_print(0, "frgndElements     : %d\n...\n", t.foregroundCount);
  }
  // The modal switch takes the focus from the page (255) and, with selection
  // frames, gives it to the dialog's first focusable object.
  if (!t.modal) OB_setModal(1);
  OB_doGainFocusEventActionFromPosition(vs.dialogFirstId);
  vs.dialogRequest = 0;
  vs.redrawSuspended = 0;
  restoreScale();
  redrawEverything();
  return 1;
}

// Computes the box around all objects of the open dialog as x, y, width, height. Objects at 10,20
// and 60,40, both 100 by 50, span 10..160 and 20..90, which gives 10, 20, 150, 70. When it answers
// false, rect is left untouched.
bool VM_openDialogRect(int16_t rect[4]) {
  const ViewState& vs = VM_state();
  if (!dialogOpen()) return false;
  const ObjectTable& t = OB_table();
  int32_t left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
  for (int16_t id = vs.dialogFirstId; id < t.count; ++id) {
    const TeqObject* o = OB_get(id);
    if (o == nullptr) continue;
    left = std::min<int32_t>(left, o->x);
    top = std::min<int32_t>(top, o->y);
    right = std::max<int32_t>(right, o->x + o->w);
    bottom = std::max<int32_t>(bottom, o->y + o->h);
  }
  // Without a single object the start values remain, left is greater than right and there is no
  // box.
  if (left > right || top > bottom) return false;
  rect[0] = static_cast<int16_t>(left);
  rect[1] = static_cast<int16_t>(top);
  // Two 16-bit positions can lie further apart than 32767, so the extent is clamped before it is
  // narrowed.
  rect[2] = static_cast<int16_t>(std::min(right - left, 32767));
  rect[3] = static_cast<int16_t>(std::min(bottom - top, 32767));
  return true;
}

// Closes whatever dialog is open and gives the table back to the page; it does nothing when none
// is open. Everything that needs the dialog's objects, the covered box and the lost-focus events,
// has to come before rewindToMarks removes them.
void VM_closeDialogView() {
  ViewState& vs = VM_state();
  if (!dialogOpen()) return;
  ObjectTable& t = OB_table();
  const int16_t first = vs.dialogFirstId;
  // What the dialog covered, for a VNC page to ask its server for again.
  int16_t covered[4] = {0, 0, 0, 0};
  VM_openDialogRect(covered);
  if (tracing()) LOG_print(0, "VM_closeDialogView()\nDLG_nObjects: %d\n", t.count - first);
  if (t.count > first) {
    if (tracing()) LOG_print(0, " -> OB_doLostFocusEventActionFromPosition(%d)\n", first);
    OB_doLostFocusEventActionFromPosition(first);
  }
  t.foregroundCount = vs.dialogSavedForeground;
  if (tracing()) {
    LOG_print(0, "Set DLG_isModal:        %d\n", vs.dialogSavedModal);
    LOG_print(0, "Set DLG_nFrgndElements: %d\n", vs.dialogSavedForeground);
    LOG_print(0, "Set frgndElements     : %d\n...\n", t.foregroundCount);
  }
  OB_setModal(vs.dialogSavedModal);
  rewindToMarks();
  // The focus that the dialog had is gone with its objects: with selection frames the page gets a
  // new one, otherwise nothing has it.
  if (cfg.show_selection)
    OB_focusFirst();
  else
    t.focusId = -1;
  redrawEverything();
  vs.dialogKeepHeap = 0;
  if (vs.targetKind == 3) VM_hooks().remoteDialogClosed();
  vs.dialogKind = 0;
  TEQ_reader().dialogKind = 0;
  // A pending request means that the name already belongs to the next dialog, so it must survive
  // this close.
  if (!vs.dialogRequest) vs.dialogName[0] = '\0';
  VM_hooks().vncDialogClosed(covered);
}

// Posts a request for the page chosen with VM_setMessageBoxPage; answers 0 when no usable page is
// set.
uint8_t VM_openMessageBox() {
  ViewState& vs = VM_state();
  if (!vs.messageBoxEnabled || vs.messageBoxName[0] == '\0') return 0;
  VM_setDialogName(vs.messageBoxName);
  vs.dialogRequest = static_cast<uint8_t>(DLG_KIND_MESSAGE_BOX);
  vs.dialogKind = DLG_KIND_MESSAGE_BOX;
  return 1;
}

void VM_closeMessageBox() { VM_closeDialogView(); }
void VM_closeNamedDialog() { VM_closeDialogView(); }
void VM_closeMBox() { VM_closeDialogView(); }

void VM_setKeyPadView(const char* name) {
  // While a login is up or requested, a keypad would overwrite its name and kind, so the call is
  // dropped.
  if (VM_isLoginDialog()) return;
  ViewState& vs = VM_state();
  if (tracing()) LOG_print(0, "VM_setKeyPadView(%s)\n", name != nullptr ? name : "");
  VM_setDialogName(name != nullptr && name[0] != '\0' ? name : KEYPAD_PAGE);
  vs.dialogRequest = static_cast<uint8_t>(DLG_KIND_KEYPAD);
  vs.dialogKind = DLG_KIND_KEYPAD;
}

// Ends keypad input as well as the dialog. The limits and the format are emptied last, so those of
// this input do not carry over to the next one; this happens even if no dialog was open.
void VM_closeKeyPadView() {
  ViewState& vs = VM_state();
  if (tracing()) LOG_print(0, "VM_closeKeyPadView(), %s\n", vs.dialogName);
  if (CO_findEntry("_KEYPAD_TEXT") != nullptr) CO_setValue("_KEYPAD_TEXT", "");
  VM_closeDialogView();
  VM_hooks().endKeypadInput();
  CO_setValue("_KEYPAD_MIN", "");
  CO_setValue("_KEYPAD_MAX", "");
  CO_setValue("_KEYPAD_FORMAT", "");
}

uint8_t VM_openNamedDialog(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  ViewState& vs = VM_state();
  // The position goes back to 0,0 here, so VM_setDialogPosition takes effect only when called
  // after this function.
  module.requestX = module.requestY = 0;
  VM_setDialogName(name);
  vs.dialogRequest = static_cast<uint8_t>(DLG_KIND_NAMED);
  vs.dialogKind = DLG_KIND_NAMED;
  return 1;
}

// Closes the dialog in the way its kind needs and returns that kind. Kinds without a case, the
// logins among them, are not closed here, but dialogKind is still cleared.
int32_t VM_closeDialogOfKind() {
  ViewState& vs = VM_state();
  int32_t kind = vs.dialogKind;
  switch (kind) {
    case DLG_KIND_MESSAGE_BOX: VM_closeMessageBox(); break;
    case DLG_KIND_KEYPAD: VM_closeKeyPadView(); break;
    case DLG_KIND_PROGRAM_BOX: VM_closeMBox(); break;
    case DLG_KIND_NAMED: VM_closeNamedDialog(); break;
    default: break;
  }
  vs.dialogKind = 0;
  return kind;
}

// The name only selects between the keypad's close, which also ends the input, and the plain one;
// it is not compared with the name of the open dialog.
void VM_closeDialogByName(const char* name) {
  if (!dialogOpen() || name == nullptr) return;
  if (strcasecmp(name, KEYPAD_PAGE) == 0 || strcasecmp(name, ALPHAPAD_PAGE) == 0)
    VM_closeKeyPadView();
  else
    VM_closeDialogView();
}

// ---------------------------------------------------------------- logins

int32_t VM_isLoginDialog() {
  int32_t kind = VM_state().dialogKind;
  return kind == DLG_KIND_HTTP_AUTH || kind == DLG_KIND_LOGIN_FORM ? 1 : 0;
}

uint8_t VM_openLoginDialog(int32_t kind) {
  ViewState& vs = VM_state();
  if (kind != DLG_KIND_HTTP_AUTH && kind != DLG_KIND_LOGIN_FORM) return 0;
  if (vs.authByDialog && cfg.sip == 0) {
    // The login page is then read locally.
    VM_selectServer("", "");
    vs.pageFolder[0] = '\0';
  }
  CFG_setOptionBits(option_bits::EncodeSpecialChar);
  vs.period = 500;
  const char* page = DLG_loginDialogPage(kind);
  // With no objects loaded there is no page to lie over, so the login page is opened as the page
  // itself and no dialog request is posted.
  if (OB_table().count == 0) {
    vs.dialogName[0] = '\0';
    VM_pageCommand(page);
    VM_hooks().invalidateWindow();
    vs.authByDialog = 1;
    return 1;
  }
  if (VM_hooks().backgroundColor() != WHITE) {
    VM_hooks().setBackgroundColor(WHITE);
    // A configured background colour makes the repaint unnecessary here.
    if (cfg.bg_color[0] == '\0') VM_hooks().invalidateWindow();
  }
  VM_setDialogName(page);
  vs.dialogRequest = static_cast<uint8_t>(kind);
  vs.dialogKind = kind;
  return 1;
}

// Takes the login data from the page's variables, passes them on and closes the dialog; with
// reload set, the current address is then requested again. The values are copied first, so they do
// not depend on the variables during the steps that follow.
void VM_applyAuthDialog(uint8_t reload) {
  ViewState& vs = VM_state();
  auto text = [](const char* name) {
    const char* value = CO_getValue(name);
    return std::string(value != nullptr ? value : "");
  };
  std::string scheme = text("LV_AUTH.scheme");
  std::string user = text("LV_AUTH.user");
  std::string password = text("LV_AUTH.pass");
  const int32_t proxy = std::atoi(text("LV_AUTH.isProxy").c_str()) != 0 ? 1 : 0;
  CFG_setOptionBits(proxy ? 0x800000u : 0x400000u);
  if (strcasecmp(scheme.c_str(), "basic") == 0) {
    VM_hooks().applyBasicAuth(proxy, user.c_str(), password.c_str());
    // The typed password has become the Authorization value: it does not stay
    // readable in the page's variables. (Digest still needs it for the retry.)
    if (CO_findEntry("LV_AUTH.pass") != nullptr) CO_setValue("LV_AUTH.pass", "");
  }
  std::fill(password.begin(), password.end(), '\0');
  VM_closeDialogView();
  vs.dialogKind = 0;
  if (reload) VM_reloadCurrentUrl(1, 1);
}

// Sends a form request relative to the folder of the current page: the address is cut behind its
// last '/', the request is appended, the result is assigned as a CGI value and the page is
// reloaded. Without a current address containing a '/', nothing happens.
void VM_submitForm(const char* request, const char* method) {
  const char* current = CO_getValue("@CURRENT_URL");
  if (current == nullptr || std::strchr(current, '/') == nullptr || request == nullptr) return;
  std::string url = current;
  // Behind the scheme's "//" the last '/' ends the folder of the current page.
  size_t hostStart = url.find("//");
  size_t slash = url.find_last_of('/');
  // An address without a folder has its last '/' inside the "//": with "//" at 5 that slash is at
  // 6, and 6 <= 5 + 1 leads to an appended '/' instead of a cut that would lose the host.
  if (hostStart != std::string::npos && slash <= hostStart + 1) {
    url += '/';
  } else {
    url.resize(slash + 1);
  }
  url += request;
  // The comparison is case-sensitive, so "get" is sent as POST, as is a null method.
  const char* verb = method != nullptr && (std::strcmp(method, "POST") == 0 || std::strcmp(method, "GET") == 0) ? method : "POST";
  VAL_assign(url.c_str(), verb, VAL_CGI);
  VM_reloadCurrentUrl(1, 1);
}

// ---------------------------------------------------------------- the message-box page

int32_t VM_setMessageBoxPage(const char* name) {
  ViewState& vs = VM_state();
  vs.messageBoxEnabled = 0;
  errorReporter.msgBoxPageAvailable = 0;
  if (name == nullptr || name[0] == '\0') {
    vs.messageBoxName[0] = '\0';
    return 0;
  }
  std::string page = name;
  if (!endsWithTeq(page.c_str())) page += ".teq";
  // A name as long as the buffer would leave no room for the terminator and is refused rather than
  // cut.
  if (page.size() >= sizeof vs.messageBoxName) return 0;
  copyName(vs.messageBoxName, sizeof vs.messageBoxName, page.c_str());
  bool available = DLG_provideBuiltinPage(page.c_str()) != 0;
  if (!available) {
    // The file is opened just to learn that it exists, and closed at once.
    FileHandle handle = FS_open(page.c_str(), "rb");
    if (handle > 0) {
      FS_close(handle);
      available = true;
    }
  }
  vs.messageBoxEnabled = available ? 1 : 0;
  errorReporter.msgBoxPageAvailable = available ? 1 : 0;
  return available ? 1 : 0;
}

// ---------------------------------------------------------------- file-open dialog

FileOpenDlgState* DLG_fileOpenCreate() {
  if (module.fileOpenMade) return &module.fileOpen;
  FileOpenDlgState& d = module.fileOpen;
  d = FileOpenDlgState{};
  copyName(d.path, sizeof d.path, cfg.storage_path);
  copyName(d.filter, sizeof d.filter, "*.*");
  d.scrollerType = 1;
  d.pageName = FILE_OPEN_PAGE;
  module.fileList.clear();
  d.fileList = module.fileList.c_str();
  module.fileOpenMade = true;
  return &d;
}

FileOpenDlgState* DLG_fileOpenState() { return module.fileOpenMade ? &module.fileOpen : nullptr; }

// Reads a field by name for the page; an unknown name gives null. Numbers are formatted into the
// shared numberText buffer, so a returned number is valid only until the next one is asked for.
const char* DLG_fileOpenGet(const char* name) {
  if (name == nullptr || DLG_fileOpenCreate() == nullptr) return nullptr;
  FileOpenDlgState& d = module.fileOpen;
  if (std::strcmp(name, "path") == 0) return d.path;
  if (std::strcmp(name, "filter") == 0) return d.filter;
  if (std::strcmp(name, "fileList") == 0) return d.fileList;
  if (std::strcmp(name, "selectedFile") == 0) return d.selectedFile;
  auto number = [&](int32_t value) {
    std::snprintf(d.numberText, sizeof d.numberText, "%d", value);
    return static_cast<const char*>(d.numberText);
  };
  if (std::strcmp(name, "enableEditBox") == 0) return number(d.enableEditBox);
  if (std::strcmp(name, "scrollerType") == 0) return number(d.scrollerType);
  if (std::strcmp(name, "x") == 0) return number(d.x);
  if (std::strcmp(name, "y") == 0) return number(d.y);
  if (std::strcmp(name, "action") == 0) return "";
  return nullptr;
}

// Writes a field by name and answers 1 for a known one, 0 otherwise. A null value counts as empty
// text, and a write to "action" runs fileOpenAction at once. A write to "fileList" is accepted but
// ignored.
int32_t DLG_fileOpenSet(const char* name, const char* value) {
  if (name == nullptr || DLG_fileOpenCreate() == nullptr) return 0;
  if (value == nullptr) value = "";
  FileOpenDlgState& d = module.fileOpen;
  if (std::strcmp(name, "path") == 0) {
    copyName(d.path, sizeof d.path, value);
  } else if (std::strcmp(name, "filter") == 0) {
    copyName(d.filter, sizeof d.filter, value);
  } else if (std::strcmp(name, "selectedFile") == 0) {
    copyName(d.selectedFile, sizeof d.selectedFile, value);
  } else if (std::strcmp(name, "enableEditBox") == 0) {
    d.enableEditBox = std::atoi(value);
  } else if (std::strcmp(name, "scrollerType") == 0) {
    d.scrollerType = std::atoi(value);
  } else if (std::strcmp(name, "x") == 0) {
    d.x = static_cast<int16_t>(std::atoi(value));
  } else if (std::strcmp(name, "y") == 0) {
    d.y = static_cast<int16_t>(std::atoi(value));
  } else if (std::strcmp(name, "fileList") == 0) {
    // the listing is the program's, not the page's
  } else if (std::strcmp(name, "action") == 0) {
    fileOpenAction(value);
  } else {
    return 0;
  }
  return 1;
}

// Opens the file dialog for CSV files on behalf of owner. The pointer is kept until OK or CANCEL,
// so the owner must live that long. A null or empty folder keeps the one used before.
int32_t DLG_openCsvFileDialog(FileOpenOwner* owner, const char* folder) {
  if (DLG_fileOpenCreate() == nullptr) return 0;
  FileOpenDlgState& d = module.fileOpen;
  d.owner = owner;
  copyName(d.filter, sizeof d.filter, "*.csv");
  if (folder != nullptr && folder[0] != '\0') copyName(d.path, sizeof d.path, folder);
  listFolder(d.path);
  d.open = 1;
  openFileDialogPage();
  return 1;
}

// ---------------------------------------------------------------- built-in pages

void DLG_setBuiltinPages(const BuiltinPage* table) { module.pages = table != nullptr ? table : noPages; }

// Makes sure that a built-in page can be read from the RAM disk. A file already there wins, then
// the project's own file, and only then the built-in bytes. The answer 1 means that the name is a
// built-in page, and it is given even when writing the copy failed.
int32_t DLG_provideBuiltinPage(const char* name) {
  const BuiltinPage* page = findBuiltin(name);
  if (page == nullptr) return 0;
  RD_init();
  if (RD_exists(name)) return 1;
  // A project may replace the page with its own file of that name.
  if (RD_copyLocalFileToRamdisk(name, name) == 1) return 1;
  int32_t handle = RD_createForWrite(name);
  if (handle < 0) return 1;
  bool written = RD_write(handle, page->bytes, static_cast<int32_t>(page->size)) == static_cast<int32_t>(page->size);
  if (written)
    RD_closeHandle(handle);
  else
    RD_closeAndDelete(handle);
  return 1;
}

// Maps a login kind to its page and provides that page on the way; other kinds give null.
const char* DLG_loginDialogPage(int32_t kind) {
  const char* name = kind == DLG_KIND_HTTP_AUTH ? AUTH_PAGE : kind == DLG_KIND_LOGIN_FORM ? LOGIN_FORM_PAGE : nullptr;
  if (name != nullptr) DLG_provideBuiltinPage(name);
  return name;
}

// ---------------------------------------------------------------- wiring

void DLG_registerHooks() {
  VmHooks& vm = VM_hooks();
  vm.openDialogView = [] { VM_openDialogView(); };
  vm.closeDialogView = VM_closeDialogView;
  vm.isLoginDialog = [] { return VM_isLoginDialog() != 0; };

  FsPageHooks& fs = FS_pageHooks();
  fs.provideBuiltinPage = DLG_provideBuiltinPage;
  fs.pageLoadMode = [] { return TEQ_reader().loadMode; };

  LogHooks& log = LOG_hooks();
  log.messageBoxText = CO_messageBoxText;
  log.focusMessageBox = [] {
    OB_dropFocus();
    OB_focusLast();
  };
  log.dialogPagePending = [] {
    const ViewState& vs = VM_state();
    return vs.dialogRequest != 0 && vs.dialogName[0] != '\0';
  };

  ObHooks& ob = OB_hooks();
  // Without a dialog the answer is the object count, an id behind the last object, so no object
  // passes for part of a dialog.
  ob.dialogFirstId = [] { return dialogOpen() ? VM_state().dialogFirstId : OB_table().count; };
  // The object id is not used, since the position belongs to the request and not to an object.
  ob.dialogPosition = [](int32_t, int16_t* x, int16_t* y) {
    *x = module.requestX;
    *y = module.requestY;
  };

  TEQ_hooks().keypadPosition = [](int16_t* x, int16_t* y) {
    *x = static_cast<int16_t>(keypadVar("_KEYPAD_X"));
    *y = static_cast<int16_t>(keypadVar("_KEYPAD_Y"));
  };
  TEQ_hooks().messageBoxPage = [] { return static_cast<const char*>(VM_state().messageBoxName); };

  DATA_hooks().VM_closeMessageBox = VM_closeMessageBox;
  FMT_hooks().setMessageBoxPending = [](int32_t value) { VM_state().messageBoxPending = value; };
  FMT_hooks().messageBoxPending = [] { return VM_state().messageBoxPending; };
}

// Centres the 320 by 100 program box on the page: 800 by 480 gives x = 240 and y = 190. If the
// page is wider than the view, the scroll offset is added, so a scrollX of 50 makes x 290. A page
// no larger than the box gets x = 1 or y = 0.
void DLG_programBoxPosition(int32_t pageWidth, int32_t pageHeight, int32_t viewWidth, int32_t viewHeight,
                            int32_t scrollX, int32_t scrollY, int16_t* x, int16_t* y) {
  constexpr int32_t kBoxWidth = 320, kBoxHeight = 100;
  int32_t bx = pageWidth > kBoxWidth ? (pageWidth - kBoxWidth) / 2 : 1;
  int32_t by = pageHeight > kBoxHeight ? (pageHeight - kBoxHeight) / 2 : 0;
  if (pageWidth > viewWidth) bx += scrollX;
  if (pageHeight > viewHeight) by += scrollY;
  *x = static_cast<int16_t>(bx);
  *y = static_cast<int16_t>(by);
}

// Shows a program message in one of two ways. A style whose low four bits are 2 or more is logged
// as an error and raises the project's message box; the others get the program's own box, placed
// by DLG_programBoxPosition and posted as a request.
void OS_showMessageBox(int32_t style, const char* text) {
  if (text == nullptr) text = "";
  if ((style & 0xF) >= 2) {
    // The message's own line break stays; what the lines hold is escaped.
    const char* lineEnd = std::strchr(text, '\n');
    if (lineEnd != nullptr)
      LOG_error(0, "%.*s\n%s", static_cast<int>(lineEnd - text), text, lineEnd + 1);
    else
      LOG_error(0, "%s", text);
    VM_state().messageBoxPending = 1;
    return;
  }
  SV_showMessageBoxText(text);
  const int32_t pageWidth = TEQ_hooks().pageWidth(), pageHeight = TEQ_hooks().pageHeight();
  int viewWidth = pageWidth, viewHeight = pageHeight;
  // Without a client size the view counts as large as the page, so no scroll offset is added.
  if (!TEQ_hooks().clientSize(&viewWidth, &viewHeight)) viewWidth = pageWidth, viewHeight = pageHeight;
  int32_t scrollX = 0, scrollY = 0;
  VM_hooks().viewScrollPosition(&scrollX, &scrollY);
  int16_t x = 0, y = 0;
  DLG_programBoxPosition(pageWidth, pageHeight, viewWidth, viewHeight, scrollX, scrollY, &x, &y);
  VM_setDialogPosition(x, y);
  VM_setDialogName("LVBox.teq");
  ViewState& vs = VM_state();
  vs.dialogRequest = static_cast<uint8_t>(DLG_KIND_PROGRAM_BOX);
  vs.dialogKind = DLG_KIND_PROGRAM_BOX;
}

void VM_setDialogPosition(int16_t x, int16_t y) {
  module.requestX = x;
  module.requestY = y;
}

// Returns the module to its start state, dropping the file-open state and its owner. The built-in
// page table is carried over, because it is installed separately by DLG_setBuiltinPages.
void DLG_reset() {
  const BuiltinPage* pages = module.pages;
  module = DialogModule{};
  module.pages = pages;
}
