#pragma once
// Value access by source kind: page data names a value by a kind and a text (the
// page reader's ValueSource); this module reads such a source as a text, an integer
// or into a buffer, and assigns a text to a destination of any kind. For kind URL
// the assignment is the page jump with its document, download and scheme rules.
#include <cstdint>

struct OsMadeFile;

// Kind numbers of the page format (their names appear in messages).
enum ValKind : int {
  VAL_UNDEFINED = 0,
  VAL_PPO = 1,
  VAL_LANG = 2,
  VAL_STRING = 3,
  VAL_FILE = 4,
  VAL_CO = 5,
  VAL_TEQINDEX = 6,
  VAL_URL = 7,
  VAL_SYMBOL = 8,
  VAL_PWPPO = 9,
  VAL_PWCO = 10,
  VAL_COLOR = 11,
  VAL_FONT = 12,
  VAL_CGI = 14,
  VAL_LITERAL = 15,
};

// Services of later modules and of the desktop; each default logs and does nothing.
struct ValAccessHooks {
  // Language kind: references expanded, then the tag and language tables; default:
  // the resolved text.
  const char* (*htmlGetText)(const char* text);
  // Runs a page command ("@RELOAD", a dialog page, a page name).
  void (*pageCommand)(const char* text);
  // Starts a URL as the new page.
  void (*startUrl)(const char* url);
  // Hands a URL or document to the desktop's opener as one argument (no shell).
  void (*openWithDesktop)(const char* url);
  // Kind of page behind a URL: negative error codes or an HTTP status for failures.
  int (*probePageType)(const char* url);
  bool (*isHtmlUrl)(const char* url);
  void (*playSound)(const char* path);
  // Downloads url into the local file path: 0 done, else an error code.
  int (*download)(const char* url, const char* path);
  void (*showMessageBox)(const char* text, int style);
  // The system's save-file dialog: 1 and the chosen path in out (size bytes).
  int (*saveFileDialog)(char* out, int size, const char* name);
  // True while the action engine runs an action.
  bool (*actionRunning)();
  // The view's Ctrl state.
  bool (*ctrlHeld)();
  void (*clearCtrl)();
  // A relative URL on the current server.
  const char* (*makeServerUrl)(const char* url);
  // The page-load error code that LV_Config_Error reports.
  void (*setConfigError)(int32_t code);
};
ValAccessHooks& VAL_hooks();

constexpr int VAL_PATH_SIZE = 260;

// ---- reading a source
const char* VAL_getText(const char* text, int kind);
// out (256 bytes) := "" first; 1 when a value was produced.
int VAL_getTextCopy(const char* text, int kind, char* out);
// Leading decimal digits of VAL_getText; 0 and a log line when the source has none.
int32_t VAL_getInt(const char* text, int kind);
int32_t VAL_bufferSize(const char* name, int kind);
const char* VAL_getUnitText(const char* name, int kind);
const char* VAL_getFormatName(const char* name, int kind);
// The name of a kind in messages ("PPO", ...; the number above 14).
const char* VAL_kindName(int kind);

// ---- writing a destination
// 1 (or a protocol result) on success, 0 on failure or for kinds that take no writes.
int VAL_assign(const char* text, const char* name, int kind);
int VAL_loadFileInto(const char* name, int kind, const char* path);

// ---- files
// Whole text file as UTF-8 into out (size bytes with the terminator); *found := 1
// when it opened. Answers the byte count.
int VAL_readTextFile(int size, char* out, const char* path, int* found = nullptr);
// A RAM file that takes no more ends the copy: *whole (when given) tells whether all
// of the file went in.
int VAL_copyFileToRamUtf8(int32_t ramHandle, const char* path, int* found = nullptr, bool* whole = nullptr);
// Local path of a download in out (VAL_PATH_SIZE bytes); 0 when there is none.
// `made` (optional) records the empty file made there to try the folder, so that a
// failed download removes only a file it made.
int VAL_chooseStorePath(char* out, const char* name, OsMadeFile* made = nullptr);
void VAL_downloadToFile(const char* url);
const char* VAL_absoluteUrl(const char* url);
// The last name of a path or URL as a plain file name: no folder, no "." or "..".
void VAL_plainFileName(char* out, int size, const char* path);
// A file name that controller values helped to build stays among the page's
// files: false for an absolute name ("/x", "\\x"), a drive or scheme before the
// first separator ("C:x", "http://"), or a ".." part. The program's own RAM-disk
// lists ("RA://" and a confined name) are among them.
bool VAL_isConfinedFileName(const char* name);

// The page-load error code kept while no configuration variable takes it.
int32_t VAL_configError();
// Hooks back to the defaults (tests).
void VAL_resetAccess();
