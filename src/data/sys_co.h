#pragma once
// System COs: the "LV_" names answered in code before the system-variable table and
// the stored COs. Settings pages may read and change at run time, views of internal
// state, names that trigger actions when written (reload, log in, send a key, ping,
// screen capture), the calendar ("LV_Calendar.") and the keypad ("_KEY") names.
#include <cstddef>
#include <cstdint>

// Integer values of other modules that system COs expose.
enum class SysInt : int {
  DisableTouch,
  TooltipOnTouch,
  ShowTooltips,
  TooltipDurationMs,
  DebugBoxLevel,  // the statistics box
  RedrawRequest,
  FocusId,
  ObjectCount,
  PageWidth,
  PageHeight,
  PointerX,  // last pointer position, unscaled
  PointerY,
  ControllerType,  // of the current page's server (14: VNC)
  Count
};

// Services of later modules. The defaults keep integers in a table of their own, take
// nothing and answer nothing, so that an unwired owner still reads back what was written.
struct SysCoHooks {
  int32_t (*getInt)(SysInt which);
  void (*setInt)(SysInt which, int32_t value);
  // Page scale factor of axis 0 (x) or 1 (y); default 1.
  double (*scaleFactor)(int axis);
  // The session-id text (80 bytes, owned by the HTTP client).
  char* (*sessionId)();

  // ---- pointer input and tooltips
  // Shows the touch tooltip without a press.
  void (*tooltipTouch)();
  // "name,style,size" of the tooltip font into out (size bytes); false when none is set.
  bool (*tooltipFont)(char* out, size_t size);
  void (*setTooltipFont)(const char* text);
  // Tooltip text (0) or background (1) colour as "#RRGGBB" into out (8 bytes).
  void (*tooltipColor)(int which, char* out);
  void (*setTooltipColor)(int which, const char* text);

  // ---- page, view manager and input
  bool (*focusMoveRunning)();
  void (*setFocus)(int16_t id);
  size_t (*imageCacheUsage)();
  size_t (*imageCacheMax)();
  void (*clearImageCache)();
  void (*reloadPage)(int32_t full);
  // View state := 4 (page loaded).
  void (*setViewStateLoaded)();
  void (*restartPageRun)();
  bool (*dialogOpen)();
  void (*closeMessageBox)();
  void (*closeNamedDialog)();
  void (*pushKey)(const char* name);
  void (*pushChar)(int32_t character);
  void (*saveScreenshot)(const char* name);
  // URL of redundant-server record 0 (first) or 1 (second).
  void (*setRedundantUrl)(int index, const char* url);

  // ---- dialogs
  // The file-open dialog's state exists (created when missing).
  bool (*fileOpenCreate)();
  const char* (*fileOpenGet)(const char* item);
  int (*fileOpenSet)(const char* item, const char* text);
  // Applies the authentication page's values; with reload the page is loaded again.
  void (*applyAuthDialog)(int reload);
  // The start page asked for a reload after authentication.
  bool (*reloadAfterAuth)();
  // Submits a login form body with a method ("POST", "GET").
  void (*submitForm)(const char* body, const char* method);

  // ---- keypad page and edited field
  void (*openKeypadView)(const char* page);
  void (*closeKeypadView)();
  void (*writeEditedValue)(const char* text);
  void (*postEditedText)();
  void (*endEdit)();
  void (*endTargetInput)();
  void (*notifyObject)(int16_t id, int32_t code);
  // Sends a keypad key to the VNC viewer; true when it was sent.
  bool (*vncSendKey)(const char* key, int32_t shift);

  // ---- settings, history, protocols
  int (*writeConfigVariable)(const char* name, const char* text);
  void (*sortAlarmTable)(int32_t column);
  const char* (*readLocalFt)(const char* item);
  const char* (*readHttpFt)(const char* item);
  int (*writeLocalFt)(const char* item, const char* text);
  int (*writeHttpFt)(const char* item, const char* text);
  const char* (*udpGetVar)(const char* item);
  int (*udpSetVar)(const char* item, const char* text);
  // UTF-8 text converted to the named charset into out (size bytes).
  int (*convertCharset)(char* out, const char* text, int size, const char* charset);
  // URL-escapes a form value in place when the escaped value fits in size bytes;
  // false (the text left as it was) when it does not.
  bool (*escapeValue)(char* text, size_t size);
  // A one-time authentication handler (a form login of a controller) took the text.
  bool (*takeAuthHandler)(const char* text);
  // CoDeSys V3 page whose login the loader asked for; the login's user and password.
  bool (*cds3LoginPending)();
  void (*setCds3Login)(const char* user, const char* password);
};
SysCoHooks& SYSCO_hooks();

// Text of a system CO ("@LV_" reads as "LV_"), or null when the name is none.
// Answers stay valid until the next call.
const char* SV_readSystemCo(const char* name);
// 1 when the write was taken (also when ignored during the initial-value load),
// 0 when the CO store goes on and stores it.
int SV_writeSystemCo(const char* name, const char* text);

// Switches read by the PPO writes and the CO writes of actions.
int32_t SV_updateAfterPpoWrite();
int32_t SV_updateAfterCoWrite();
// The program message box ("LV_MBox.").
const char* SV_messageBoxText();
int32_t SV_messageBoxVisible();
// The program message box shows this text (cut to 2047 bytes).
void SV_showMessageBoxText(const char* text);

// State and hooks as at program start (tests).
void SYSCO_reset();
