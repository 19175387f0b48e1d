#pragma once
// Dialogs over the page: a second page file whose objects are appended behind the
// page's, become the modal foreground layer and are removed again by rewinding
// heap 1, the object table and the PPO list to the marks taken at opening. The
// message boxes, keypads, login pages and the file-open dialog are dialogs; seven
// of their pages are kept in the program and written into the RAM disk on demand.
#include <cstddef>
#include <cstdint>

// Dialog kinds.
constexpr int32_t DLG_KIND_MESSAGE_BOX = 101;
constexpr int32_t DLG_KIND_KEYPAD = 102;
constexpr int32_t DLG_KIND_PROGRAM_BOX = 104;
constexpr int32_t DLG_KIND_NAMED = 105;
constexpr int32_t DLG_KIND_HTTP_AUTH = 106;
constexpr int32_t DLG_KIND_LOGIN_FORM = 107;

// ---- opening and closing
void VM_setDialogName(const char* name);
// Loads the requested dialog page over the page; 1 on success.
uint8_t VM_openDialogView();
void VM_closeDialogView();
// The rectangle the open dialog's objects cover (view coordinates); false when no
// dialog is open.
bool VM_openDialogRect(int16_t rect[4]);
uint8_t VM_openMessageBox();
void VM_closeMessageBox();
void VM_setKeyPadView(const char* name);
void VM_closeKeyPadView();
uint8_t VM_openNamedDialog(const char* name);
void VM_closeNamedDialog();
void VM_closeMBox();
// Position of the next named dialog (kind 105) or program message box (kind 104).
void VM_setDialogPosition(int16_t x, int16_t y);
// The program message box: a style whose low four bits are 2 or more is reported
// as an error instead; otherwise the text shows in "LVBox.teq", a 320 x 100 box
// centred on the page (plus the scroll position where the page is larger than the view).
void OS_showMessageBox(int32_t style, const char* text);
// Where that box goes on a page seen through a view scrolled to (scrollX, scrollY).
void DLG_programBoxPosition(int32_t pageWidth, int32_t pageHeight, int32_t viewWidth, int32_t viewHeight,
                            int32_t scrollX, int32_t scrollY, int16_t* x, int16_t* y);
// The kind that was open; 0 afterwards.
int32_t VM_closeDialogOfKind();
void VM_closeDialogByName(const char* name);

// ---- logins
uint8_t VM_openLoginDialog(int32_t kind);
// 1 while the authentication page or the login form is open.
int32_t VM_isLoginDialog();
// Takes the credentials of the authentication page (LV_AUTH.*) and, with reload,
// starts the current URL again.
void VM_applyAuthDialog(uint8_t reload);
void VM_submitForm(const char* request, const char* method);

// ---- the message-box page of the start page
// Names the page's message box ("" disables it; ".teq" is added when missing) and
// enables message boxes when that page can be had; the error reporter fills the
// box only then. 1 when enabled.
int32_t VM_setMessageBoxPage(const char* name);

// ---- the file-open dialog (the LV_FileOpenDlg. variables)
// Called back with the chosen full path, or null when the dialog was cancelled.
struct FileOpenOwner {
  void (*callback)(void* userData, const char* path);
  void* userData;
};

struct FileOpenDlgState {
  int32_t open;
  int32_t scrollerType;
  int32_t enableEditBox;
  const char* pageName;
  int16_t x, y;
  char path[260];
  char filter[32];
  char selectedFile[50];
  const char* fileList;
  char numberText[16];
  FileOpenOwner* owner;
};

// The record (heap 2), made on first use; null when heap 2 is exhausted.
FileOpenDlgState* DLG_fileOpenCreate();
// Null before DLG_fileOpenCreate.
FileOpenDlgState* DLG_fileOpenState();
const char* DLG_fileOpenGet(const char* name);
// 1 when the name is a variable of the dialog, else 0.
int32_t DLG_fileOpenSet(const char* name, const char* value);
int32_t DLG_openCsvFileDialog(FileOpenOwner* owner, const char* folder);

// ---- built-in pages
struct BuiltinPage {
  const char* name;
  const unsigned char* bytes;
  size_t size;
};
// The pages kept in the program (a table ending with a null name). The program
// and the tests hand in the table that the build made from the page descriptions.
void DLG_setBuiltinPages(const BuiltinPage* table);
const BuiltinPage* DLG_builtinPageTable();
// 1 when the name is a built-in page, which is then present in the RAM disk.
int32_t DLG_provideBuiltinPage(const char* name);
// The login page of kind 106 or 107 (made present in the RAM disk), null otherwise.
const char* DLG_loginDialogPage(int32_t kind);

// Puts the dialogs into the hook tables of the logger, the file layer, the page
// reader, the object table, the view manager and the stores.
void DLG_registerHooks();
// Dialog state and the file-open record back to program start (tests).
void DLG_reset();
