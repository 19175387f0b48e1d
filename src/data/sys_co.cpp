/*
 * Answers reads and takes writes of COs whose names start with "LV_", turning them into settings,
 * actions and calls to the rest of the program. A read runs through the name tests of readSystem;
 * null means no answer. A write is looked up in the table of writes that page loading must not
 * trigger, then goes to writeSystem, where each name decides what loading means. Values live in
 * cfg, in the shared state or behind hooks, which start with defaults and can be replaced through
 * SYSCO_hooks. Many answers share one buffer, so a caller must use or copy an answer before the
 * next read.
 */
#include "data/sys_co.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/config_record.h"
#include "core/datetime.h"
#include "core/log.h"
#include "core/os_files.h"
#include "core/ramdisk.h"
#include "core/str.h"
#include "data/co_store.h"
#include "data/data_hooks.h"
#include "data/ppo_store.h"
#include "data/sv_calendar.h"
#include "data/sysvar.h"

namespace {

constexpr const char* COPYRIGHT_DETAIL_FILE = "RA://copyrights_detail.txt";
// Also the limit for writes through hooks.sessionId(), so a replacement hook must return a
// writable buffer of at least this size.
constexpr size_t SESSION_ID_SIZE = 80;
// Holds the form text, the escaped password and the terminator together.
constexpr size_t LOGIN_BODY_SIZE = 256;
constexpr size_t CDS3_FIELD = 32;

// Everything this module remembers between calls, apart from cfg and the hooks. The default hooks
// keep their integers and the session ID here as well.
struct SysCoState {
  // The buffer behind answer(). Its 256 bytes match the size that SV_readCalendar writes to.
  char result[256] = "";
  // Indexed by SysInt, with Count as the number of entries; used as long as the default getInt and
  // setInt are installed.
  int32_t ints[static_cast<int>(SysInt::Count)] = {};
  char sessionId[SESSION_ID_SIZE] = "";
  char message[2048] = "";
  int32_t messageVisible = 0;
  int32_t updateAfterPpoWrite = 0;
  int32_t updateAfterCoWrite = 0;
  int32_t copyrightCount = 0;
  bool copyrightsLoaded = false;
  int32_t lastPing = 0;
};
SysCoState state;

// ---------------------------------------------------------------- default hooks

SysCoHooks defaultHooks() {
  // Every hook gets a body here, so the code below calls them without testing for null. A default
  // does nothing, reports failure or "no", or works on the local state.
  SysCoHooks h{};
  h.getInt = [](SysInt which) { return state.ints[static_cast<int>(which)]; };
  h.setInt = [](SysInt which, int32_t value) { state.ints[static_cast<int>(which)] = value; };
  h.scaleFactor = [](int) { return 1.0; };
  h.sessionId = [] { return state.sessionId; };
  h.tooltipTouch = [] {};
  h.tooltipFont = [](char*, size_t) { return false; };
  h.setTooltipFont = [](const char*) {};
  h.tooltipColor = [](int which, char* out) { std::strcpy(out, which == 0 ? "#000000" : "#FFFFE1"); };
  h.setTooltipColor = [](int, const char*) {};
  h.focusMoveRunning = [] { return false; };
  // Stored in the same slot that a read of LV_FOCUS uses, so a written focus reads back even
  // without a view.
  h.setFocus = [](int16_t id) { state.ints[static_cast<int>(SysInt::FocusId)] = id; };
  h.imageCacheUsage = []() -> size_t { return 0; };
  h.imageCacheMax = []() -> size_t { return 0; };
  h.clearImageCache = [] {};
  h.reloadPage = [](int32_t) {};
  h.setViewStateLoaded = [] {};
  h.restartPageRun = [] {};
  h.dialogOpen = [] { return false; };
  h.closeMessageBox = [] {};
  h.closeNamedDialog = [] {};
  h.pushKey = [](const char*) {};
  h.pushChar = [](int32_t) {};
  h.saveScreenshot = [](const char*) {};
  h.setRedundantUrl = [](int, const char*) {};
  h.fileOpenCreate = [] { return false; };
  h.fileOpenGet = [](const char*) -> const char* { return nullptr; };
  h.fileOpenSet = [](const char*, const char*) { return 0; };
  h.applyAuthDialog = [](int) {};
  h.reloadAfterAuth = [] { return false; };
  h.submitForm = [](const char*, const char*) {};
  h.openKeypadView = [](const char*) {};
  h.closeKeypadView = [] {};
  h.writeEditedValue = [](const char*) {};
  h.postEditedText = [] {};
  h.endEdit = [] {};
  h.endTargetInput = [] {};
  h.notifyObject = [](int16_t, int32_t) {};
  h.vncSendKey = [](const char*, int32_t) { return false; };
  h.writeConfigVariable = [](const char*, const char*) { return 0; };
  h.sortAlarmTable = [](int32_t) {};
  h.readLocalFt = [](const char*) -> const char* { return nullptr; };
  h.readHttpFt = [](const char*) -> const char* { return nullptr; };
  h.writeLocalFt = [](const char*, const char*) { return 0; };
  h.writeHttpFt = [](const char*, const char*) { return 0; };
  h.udpGetVar = [](const char*) -> const char* { return nullptr; };
  h.udpSetVar = [](const char*, const char*) { return 0; };
  // Copies the text unchanged and cuts it to the buffer; the character set is ignored.
  h.convertCharset = [](char* out, const char* text, int size, const char*) {
    std::snprintf(out, static_cast<size_t>(size), "%s", text);
    return 1;
  };
  h.escapeValue = [](char* text, size_t size) {
    // Percent-escapes everything but unreserved characters.
    std::string escaped;
    for (const char* p = text; *p != '\0'; ++p) {
      auto c = static_cast<unsigned char>(*p);
      char hex[4];
      // strchr would also find the terminator, but the loop ends before a zero byte gets here.
      if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || std::strchr("-_.~", c)) {
        escaped += static_cast<char>(c);
      } else {
        // Each escaped byte becomes three characters, "+" turning into "%2B"; hex has room for
        // these and the terminator.
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        escaped += hex;
      }
    }
    // Escaping can triple the length, so the result tells the caller whether the whole text
    // fitted. loginAction sends the form only if it did.
    return STR_assignWhole(text, escaped, static_cast<int>(size)) != nullptr;
  };
  h.takeAuthHandler = [](const char*) { return false; };
  h.cds3LoginPending = [] { return false; };
  h.setCds3Login = [](const char*, const char*) {};
  return h;
}
// Defined after state because the default hooks refer to it.
SysCoHooks hooks = defaultHooks();

// ---------------------------------------------------------------- helpers

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }
// The rest after "LV_" compared without letter case (the prefix itself is exact).
bool equalNoCase(std::string_view name, const char* expected) { return strcasecmp(name.data(), expected) == 0; }
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  // The length test comes first, so a name shorter than the prefix does not match.
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}
// True for a name such as "LV_Heap[0]", where a digit follows the bracket directly; "LV_Heap[]"
// does not match.
bool prefixDigit(std::string_view name, std::string_view prefix) {
  return startsWith(name, prefix) && name.size() > prefix.size() && name[prefix.size()] >= '0' &&
         name[prefix.size()] <= '9';
}

int32_t toInt(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }

// Copies as much as fits and always terminates. The size must be at least 1, or size - 1 would
// wrap around. memmove allows the text to lie in the destination itself, as when a value is
// written back from its own buffer.
void copyCut(char* destination, const char* text, size_t size) {
  size_t n = std::strlen(text);
  if (n > size - 1) n = size - 1;
  std::memmove(destination, text, n);
  destination[n] = '\0';
}

// Wipes a buffer that held a password; the compiler may not drop the stores.
void wipe(char* buffer, size_t size) {
  volatile char* p = buffer;
  for (size_t i = 0; i < size; ++i) p[i] = 0;
}

// Overwrites the previous answer, so two answers cannot be held at the same time.
const char* answer(const char* format, auto value) {
  std::snprintf(state.result, sizeof state.result, format, value);
  return state.result;
}

int32_t intOf(SysInt which) { return hooks.getInt(which); }

// A name of the application folder: relative, no "..", no drive or scheme.
bool isApplicationFileName(const char* text, char* out, size_t size) {
  // A name that is too long is refused, not cut, because a cut name could point to another file.
  if (text == nullptr || text[0] == '\0' || std::strlen(text) >= size) return false;
  // Works on a copy with "/" as the one separator, so the tests below see "a\..\b" as "a/../b" and
  // refuse it.
  copyCut(out, text, size);
  for (char* p = out; *p != '\0'; ++p)
    if (*p == '\\') *p = '/';
  if (out[0] == '/' || std::strchr(out, ':') != nullptr) return false;
  for (const char* part = out; part != nullptr;) {
    const char* slash = std::strchr(part, '/');
    std::string_view piece = slash != nullptr ? std::string_view(part, static_cast<size_t>(slash - part)) : part;
    // Compares whole path pieces, so "a/../b" is refused while "a..b" passes.
    if (piece == "..") return false;
    part = slash != nullptr ? slash + 1 : nullptr;
  }
  return true;
}

void copyrightDetail(const char* text) {
  char name[OS_MAX_PATH];
  // An empty name keeps the detail of the previous file.
  if (text[0] == '\0') return;
  // The previous detail goes first: the copy keeps a RAM file that already holds data.
  RD_deleteFile(COPYRIGHT_DETAIL_FILE);
  if (isApplicationFileName(text, name, sizeof name) && RD_copyLocalFileToRamdisk(COPYRIGHT_DETAIL_FILE, name) != 0)
    return;
  if (!isApplicationFileName(text, name, sizeof name))
    LOG_print(0, "Refused copyright file outside the application folder: %s\n", text);
  // Reached when the name was refused or the copy failed. Opening for writing and closing again
  // leaves an empty file in place of the old detail.
  int32_t handle = RD_open(COPYRIGHT_DETAIL_FILE, "w", 1);
  // RD_open returns the handle with the base added, while RD_closeHandle takes it without.
  if (handle >= RD_FILE_HANDLE_BASE) RD_closeHandle(handle - RD_FILE_HANDLE_BASE);
}

// The value of a CO, or "" when it has none.
const char* coText(const char* name) {
  // Returns a pointer into the entry, not a copy, so the text changes with the CO and is gone
  // after forgetPassword.
  const CoEntry* entry = CO_findEntry(name);
  return entry != nullptr ? entry->value : "";
}

void forgetPassword(const char* name) {
  CoEntry* entry = CO_findEntry(name);
  // Clears the whole buffer and not just the current text, so the tail of an earlier, longer value
  // goes too. The entry itself stays and reads as empty.
  if (entry != nullptr) wipe(entry->value, static_cast<size_t>(entry->bufferSize));
}

// Handles the buttons of the login dialog. A pending CDS3 login is completed first, even while a
// page loads its initial values; otherwise loading has no effect. The result is always 1, so the
// action text is not stored as a CO.
int authAction(const char* text, bool load) {
  DataHooks& data = DATA_hooks();
  if (hooks.cds3LoginPending()) {
    char user[CDS3_FIELD + 1], password[CDS3_FIELD + 1];
    // User and password are copied out before the CO is wiped, because coText points into the
    // entry. Each is cut to 32 bytes.
    copyCut(user, coText("LV_AUTH.user"), sizeof user);
    copyCut(password, coText("LV_AUTH.pass"), sizeof password);
    hooks.setCds3Login(user, password);
    wipe(password, sizeof password);
    forgetPassword("LV_AUTH.pass");
    hooks.closeNamedDialog();
    // With a current URL that page is started again; without one the page run restarts.
    const char* url = CO_currentUrl();
    if (url[0] != '\0')
      data.VM_startUrl(url);
    else
      hooks.restartPageRun();
    return 1;
  }
  if (load) return 1;
  // An installed handler gets the first chance and ends the action by returning true.
  if (hooks.takeAuthHandler(text)) return 1;
  bool apply = std::strcmp(text, "1") == 0 || std::strcmp(text, "2") == 0;
  if (apply) {
    // "1" and "2" both apply the login, but only "1" asks for a reload, and then only if
    // reloadAfterAuth agrees.
    hooks.applyAuthDialog(std::strcmp(text, "1") == 0 && hooks.reloadAfterAuth() ? 1 : 0);
    // A Digest login answers every later challenge from the page's values; a Basic
    // login has its Authorization value now and needs the password no more.
    if (strcasecmp(coText("LV_AUTH.scheme"), "digest") != 0) forgetPassword("LV_AUTH.pass");
  } else if (std::strcmp(text, "9") == 0) {
    hooks.closeNamedDialog();
  }
  return 1;
}

// Submits a login form: the text is the body up to the password's value.
void loginAction(const char* text) {
  if (text[0] == '\0') return;
  const CoEntry* pwdEntry = CO_findEntry("LV_LOGIN.pwd");
  // Without a password CO nothing is sent and the cookie stays as it is.
  if (pwdEntry == nullptr) return;
  // With both low bits set, a cookie that still carries a password is dropped before the new
  // login.
  if ((cfg.mfc_http_en & 3) == 3 && std::strstr(cfg.cookie, "pwd=") != nullptr) cfg.cookie[0] = '\0';
  const char* encoding = coText("LV_LOGIN.encoding");
  if (encoding[0] == '\0') encoding = "iso-8859-1";
  char body[LOGIN_BODY_SIZE];
  copyCut(body, text, sizeof body);
  // The password gets the space behind the text: with 200 bytes of text, 56 remain, which is 55
  // characters and the terminator.
  size_t head = std::strlen(body);
  // The password is converted, upper-cased (the controllers compare it so) and escaped.
  char password[1024];
  hooks.convertCharset(password, pwdEntry->value, static_cast<int>(sizeof password), encoding);
  for (char* p = password; *p != '\0'; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  // A password the body cannot hold whole is not sent: a cut one is another password.
  if (hooks.escapeValue(password, sizeof body - head)) {
    copyCut(body + head, password, sizeof body - head);
    hooks.submitForm(body, coText("LV_LOGIN.method"));
  } else {
    LOG_error(0, "Login form not sent: the password does not fit the form (at most %d bytes escaped)\n",
              static_cast<int>(sizeof body - head - 1));
  }
  // Both paths end here, so the copies and the CO are cleared whether or not the form was sent.
  // submitForm must be finished with the body when it returns.
  wipe(password, sizeof password);
  wipe(body, sizeof body);
  forgetPassword("LV_LOGIN.pwd");
}

// The first character of a UTF-8 text.
int32_t firstCharacter(const char* text) {
  if (text[0] == '\0') return 0;
  int bytes = 0;
  int32_t c = CP_utf8Decode(text, &bytes);
  // Bytes that do not decode as UTF-8 are passed on as the plain value of the first byte.
  return c >= 0 ? c : static_cast<unsigned char>(text[0]);
}

// Tests the names from top to bottom; the first match wins. The view must cover a whole terminated
// string, because name and the comparisons without letter case read up to the terminator.
const char* readSystem(std::string_view n) {
  const char* name = n.data();
  // Answers are writable buffers: callers of the CO store may change a value in place.
  if (n == "LV_CvnSessionId") return hooks.sessionId();
  if (n == "LV_InstanceNr") return answer("%d", cfg.instanceNumber);
  if (n == "LV_DisableTouch") return answer("%d", intOf(SysInt::DisableTouch));
  if (n == "LV_TooltipOnTouch") return answer("%d", intOf(SysInt::TooltipOnTouch));
  if (n == "LV_ShowTooltips") return answer("%d", intOf(SysInt::ShowTooltips));
  // Kept in milliseconds and shown in seconds: 1500 reads as "1.5".
  if (n == "LV_TooltipDurationSec") return answer("%g", intOf(SysInt::TooltipDurationMs) / 1000.0);
  if (n == "LV_TooltipFont") {
    if (!hooks.tooltipFont(state.result, sizeof state.result)) std::strcpy(state.result, "Arial,0,12");
    return state.result;
  }
  if (n == "LV_TooltipTextColor" || n == "LV_TooltipBackgroundColor") {
    hooks.tooltipColor(n == "LV_TooltipTextColor" ? 0 : 1, state.result);
    return state.result;
  }
  if (startsWith(n, "LV_Config")) return DATA_hooks().CFG_getConfigValue(name);
  if (n == "LV_VERSION") return answer("%s", "148");
  if (n == "LV_BuildDateTime") return answer("%s", "Feb 17 2026 15:26:20");
  if (n == "LV_CONTACT_NAME") return answer("%s", "Corvane Automation Support");
  if (n == "LV_CONTACT_EMAIL") return answer("%s", "support@corvane.example");
  if (n == "LV_CONTACT_WWW") return answer("%s", "www.corvane.example");
  if (n == "LV_BrowserTypeID") return answer("%s", "20");
  if (n == "LV_TEQ_WIDTH") return answer("%hu", static_cast<unsigned short>(intOf(SysInt::PageWidth)));
  if (n == "LV_TEQ_HEIGHT") return answer("%hu", static_cast<unsigned short>(intOf(SysInt::PageHeight)));
  if (n == "LV_ScaleFactorX") return answer("%f", hooks.scaleFactor(0));
  if (n == "LV_ScaleFactorY") return answer("%f", hooks.scaleFactor(1));
  if (n == "LV_Random") {
    auto r1 = static_cast<uint32_t>(std::rand()), r2 = static_cast<uint32_t>(std::rand());
    // Six bits of one number and fifteen of the other give 0 to 2097151, reduced to 0..999999.
    // rand() guarantees no more than fifteen bits per call.
    return answer("%u", (((r1 & 0x3F) << 15) | (r2 & 0x7FFF)) % 1000000);
  }
  if (n == "LV_IsApp") return answer("%s", "0");
  if (n == "LV_MOUSE.move.x" || n == "LV_MOUSE.move.y") {
    int axis = n.back() == 'x' ? 0 : 1;
    double factor = hooks.scaleFactor(axis);
    int32_t position = intOf(axis == 0 ? SysInt::PointerX : SysInt::PointerY);
    // Converts the pointer from screen to page units: position 300 at factor 1.5 reads as 200. A
    // factor of 0 or less would make the division meaningless, so the raw position is used.
    return answer("%d", factor > 0 ? static_cast<int32_t>(position / factor) : position);
  }
  if (n == "LV_MOUSE.move.px") return answer("%d", intOf(SysInt::PointerX));
  if (n == "LV_MOUSE.move.py") return answer("%d", intOf(SysInt::PointerY));
  if (n == "LV_PollTimeSubstitute") return answer("%u", static_cast<uint32_t>(SV_pollPeriodSubstitute()));
  if (n == "LV_Period") return SV_getPollPeriod();
  if (n == "LV_Timestamp") return answer("%" PRId64, CLK_now());
  if (n == "LV_Timestamp_ms") return SV_getTimestampMs();
  if (n == "LV_Timestamp_us") return SV_getTimestampUs();
  if (equalNoCase(n, "LV_SystemTicks")) return answer("%u", static_cast<uint32_t>(CLK_tickMs()));
  if (n == "LV_MBox.message") return state.message;
  if (n == "LV_MBox.visible") return answer("%d", state.messageVisible);
  if (n == "LV_UpdateAfterPpoWrite") return answer("%d", state.updateAfterPpoWrite);
  if (n == "LV_UpdateAfterCoWrite") return answer("%d", state.updateAfterCoWrite);
  if (n == "LV_inactivity_to_sec") return answer("%d", cfg.inactivity_to_sec);
  if (n == "LV_inactivity_pts_ms") return answer("%u", static_cast<uint32_t>(cfg.inactivity_pts_ms));
  if (n == "LV_tmz_en") return answer("%hd", static_cast<short>(DT_getLocalTime()));
  if (equalNoCase(n, "LV_FOCUS")) return answer("%hd", static_cast<short>(intOf(SysInt::FocusId)));
  if (equalNoCase(n, "LV_HowManyObjects")) return answer("%hd", static_cast<short>(intOf(SysInt::ObjectCount)));
  if (equalNoCase(n, "LV_ConcecutivUpdatePPOCGIErrorsCount"))
    return answer("%u", static_cast<uint32_t>(PPO_failureCount()));
  if (n == "LV_imageCacheUsage") return answer("%zu", hooks.imageCacheUsage());
  if (n == "LV_imageCacheMax") return answer("%zu", hooks.imageCacheMax());
  if (n == "LV_DebugBoxLevel") return answer("%u", static_cast<uint32_t>(intOf(SysInt::DebugBoxLevel)));
  if (n == "LV_SrvCodePage" || n == "LV_LdSrvCodePage") return cfg.srv_code_page_file;
  // The numbers added to name here and below are the prefix lengths, so the hook gets just the
  // part after the dot.
  if (startsWith(n, "LV_FileOpenDlg.")) return hooks.fileOpenCreate() ? hooks.fileOpenGet(name + 15) : nullptr;
  if (startsWithNoCase(n, "LV_LOCAL_FT.")) return hooks.readLocalFt(name + 12);
  if (startsWithNoCase(n, "LV_HTTP_FT.")) return hooks.readHttpFt(name + 11);
  if (startsWith(n, "LV_Calendar.")) return SV_readCalendar(name + 12, state.result) != 0 ? state.result : nullptr;
  if (prefixDigit(n, "LV_Heap[")) return SV_getHeapInfo(name, state.result);
  if (prefixDigit(n, "LV_copyright_files[")) {
    if (!state.copyrightsLoaded) {
      // Set before loading, so the files are loaded once, and a read made during the load does not
      // start another. The null result leaves the entry to the CO store.
      state.copyrightsLoaded = true;
      state.copyrightCount = OS_loadCopyrightFiles();
    }
    return nullptr;
  }
  if (n == "LV_copyright_files.size") return answer("%d", state.copyrightCount);
  if (startsWith(n, "LV_UDP.")) return hooks.udpGetVar(name + 7);
  if (n == "LV_ping_errno") return answer("%d", state.lastPing);
  return nullptr;
}

// Writes to these names are accepted and dropped, so a page cannot store a CO under a name whose
// value the program supplies.
bool isReadOnly(std::string_view n) {
  static constexpr std::string_view kNames[] = {
      "LV_BrowserTypeID", "LV_Random",       "LV_IsApp",         "LV_App.full",      "LV_App.menu_enabled",
      "LV_App.isPaused",  "LV_TEQ_WIDTH",    "LV_TEQ_HEIGHT",    "LV_ScaleFactorX",  "LV_ScaleFactorY",
      "LV_MOUSE.move.x",  "LV_MOUSE.move.y", "LV_MOUSE.move.px", "LV_MOUSE.move.py", "LV_InstanceNr",
      "LV_SystemTicks"};
  for (std::string_view k : kNames)
    if (n == k) return true;
  return false;
}

void clearFileCache(int32_t bits) {
  // 0 leaves everything alone. The bits can be combined: 3 empties the RAM disk and the image
  // cache without a reload, 5 empties the RAM disk and then calls reloadPage(0).
  if (bits == 0) return;
  cfg.show_selection = 0;
  // Files still open stay; the rest of the RAM disk starts empty.
  if ((bits & 1) != 0) RD_deleteAll(nullptr);
  if ((bits & 2) != 0) hooks.clearImageCache();
  if ((bits & 4) != 0) hooks.reloadPage(0);
  if ((bits & 8) != 0) hooks.reloadPage(1);
}

void setCodePageFile(const char* text) { copyCut(cfg.srv_code_page_file, text, sizeof cfg.srv_code_page_file); }

// Writes that are ignored while a page loads its initial values.
struct LoadableWrite {
  const char* name;
  bool noCase;  // the part after "LV_" compares without letter case
  void (*apply)(const char* text);
};
// A name listed here never reaches writeSystem. During an initial load the write still counts as
// taken, but apply is not called.
constexpr LoadableWrite kLoadableWrites[] = {
    {"LV_PollTimeSubstitute", false, [](const char* t) { SV_setPollPeriodSubstitute(toInt(t)); }},
    {"LV_CvnSessionId", false, [](const char* t) { copyCut(hooks.sessionId(), t, SESSION_ID_SIZE); }},
    {"LV_DisableTouch", false, [](const char* t) { hooks.setInt(SysInt::DisableTouch, toInt(t)); }},
    {"LV_ShowTooltips", false, [](const char* t) { hooks.setInt(SysInt::ShowTooltips, toInt(t)); }},
    {"LV_TooltipOnTouch", false,
     [](const char* t) {
       // Stored first, so that the hook called next finds the new value.
       hooks.setInt(SysInt::TooltipOnTouch, toInt(t));
       hooks.tooltipTouch();
     }},
    {"LV_sort_atblrow", false, [](const char* t) { hooks.sortAlarmTable(toInt(t)); }},
    {"LV_clearFileCache", false, [](const char* t) { clearFileCache(toInt(t)); }},
    {"LV_copyright_files.size", false, [](const char* t) { state.copyrightCount = toInt(t); }},
    {"LV_MBox.message", false, [](const char* t) { copyCut(state.message, t, sizeof state.message); }},
    {"LV_MBox.action", false,
     [](const char* t) {
       // Other action texts are ignored. The message is cleared even when no dialog is open.
       if (std::strcmp(t, "CLOSE") != 0) return;
       state.message[0] = '\0';
       state.messageVisible = 0;
       if (hooks.dialogOpen()) hooks.closeMessageBox();
     }},
    {"LV_LOGIN.action", false, loginAction},
    {"LV_REQ_REDRAW", false, [](const char* t) { hooks.setInt(SysInt::RedrawRequest, static_cast<uint8_t>(toInt(t))); }},
    {"LV_UpdateAfterPpoWrite", true, [](const char* t) { state.updateAfterPpoWrite = toInt(t); }},
    {"LV_UpdateAfterCoWrite", true, [](const char* t) { state.updateAfterCoWrite = toInt(t); }},
    {"LV_inactivity_to_sec", true, [](const char* t) { cfg.inactivity_to_sec = toInt(t); }},
    {"LV_inactivity_pts_ms", true, [](const char* t) { cfg.inactivity_pts_ms = toInt(t); }},
    {"LV_FOCUS", true,
     [](const char* t) {
       // A written focus is dropped while a focus move is running, so the two do not compete.
       if (!hooks.focusMoveRunning()) hooks.setFocus(static_cast<int16_t>(toInt(t)));
     }},
    {"LV_ConcecutivUpdatePPOCGIErrorsCount", true, [](const char* t) { PPO_setFailureCount(toInt(t)); }},
    {"LV_DebugBoxLevel", true, [](const char* t) { hooks.setInt(SysInt::DebugBoxLevel, toInt(t)); }},
    {"LV_SrvCodePage", false, setCodePageFile},
    {"LV_LdSrvCodePage", false,
     [](const char* t) {
       // Remembers the file name and loads the file. LV_SrvCodePage only remembers the name, and
       // LV_LoadSrvCodePage only loads.
       setCodePageFile(t);
       if (t[0] != '\0') CP_loadFile(t);
     }},
    {"LV_SEND_FKEY", true, [](const char* t) { hooks.pushKey(t); }},
    {"LV_SEND_CHAR", true, [](const char* t) { hooks.pushChar(firstCharacter(t)); }},
    {"LV_SEND_CHAR_CODE", true, [](const char* t) { hooks.pushChar(toInt(t)); }},
};

// Returns a pointer into the constant table, valid for the whole run, or null when writeSystem has
// to decide.
const LoadableWrite* findLoadable(std::string_view n) {
  for (const LoadableWrite& w : kLoadableWrites)
    if (w.noCase ? equalNoCase(n, w.name) : n == w.name) return &w;
  return nullptr;
}

// Returns 1 when the write is taken, 0 when the value should be stored as a CO, and -1 when the
// name is not known here. Each branch decides itself whether an initial load may act.
int writeSystem(std::string_view n, const char* text) {
  const char* name = n.data();
  const bool load = CO_isInitialValueLoad() != 0;
  // Written in the same order as the reads: prefixes come before the names they cover.
  if (n == "LV_TooltipDurationSec") {
    float seconds = 0;
    // Text that does not start with a number leaves the duration as it was; "1.5" sets 1500
    // milliseconds.
    if (std::sscanf(text, "%f", &seconds) == 1) hooks.setInt(SysInt::TooltipDurationMs, static_cast<int32_t>(seconds * 1000));
    return 1;
  }
  if (n == "LV_TooltipFont") {
    hooks.setTooltipFont(text);
    return 1;
  }
  if (n == "LV_TooltipTextColor" || n == "LV_TooltipBackgroundColor") {
    hooks.setTooltipColor(n == "LV_TooltipTextColor" ? 0 : 1, text);
    return 1;
  }
  // Comes before the prefix tests, so a read-only name is dropped before a hook can see it.
  if (isReadOnly(n)) return 1;
  if (startsWith(n, "LV_Config")) return load ? 1 : hooks.writeConfigVariable(name, text);
  if (n == "LV_RT.action") {
    if (std::strcmp(text, "reload") == 0) {
      hooks.setViewStateLoaded();
      hooks.reloadPage(1);
    }
    return 1;
  }
  if (startsWith(n, "LV_Calendar.")) {
    // Initial values must not change the calendar or start one of its actions.
    if (load) return 1;
    if (cfg.debug_level > 1) {
      LOG_print(0, "WR: %s: ", name);
      LOG_print(0, "%s\n", text);
    }
    return SV_writeCalendar(name + 12, text);
  }
  if (prefixDigit(n, "LV_Heap[")) return 1;
  // Initial values are dropped, while later writes go to the CO store, from which these entries
  // are also read.
  if (prefixDigit(n, "LV_copyright_files[")) return load ? 1 : 0;
  if (n == "LV_copyright_files.name") {
    // Prepares the detail file during an initial load too; the 0 then lets the name be stored as a
    // CO.
    copyrightDetail(text);
    return 0;
  }
  if (n == "LV_MBox.visible") {
    state.messageVisible = toInt(text);
    return 1;
  }
  if (n == "LV_AUTH.action") return authAction(text, load);
  if (equalNoCase(n, "LV_tmz_en")) {
    // An initial value counts only while the configuration holds 0, so a page load does not
    // override a configured setting. Later writes always apply.
    if (!load || cfg.tmz_en == 0) DT_setLocalTime(toInt(text));
    return 1;
  }
  if (equalNoCase(n, "LV_HowManyObjects")) return 1;
  if (n == "LV_LoadSrvCodePage") {
    CP_loadFile(text);
    return 0;
  }
  if (n == "LV_redundant.MasterAddress" || n == "LV_redundant.SlaveAddress") {
    hooks.setRedundantUrl(n == "LV_redundant.MasterAddress" ? 1 : 0, text);
    return 1;
  }
  if (startsWith(n, "LV_FileOpenDlg.")) {
    if (load) return 1;
    // The comma expression drops the result of fileOpenSet: with a dialog the write counts as
    // taken, without one the value is left to the CO store.
    return hooks.fileOpenCreate() ? (hooks.fileOpenSet(name + 15, text), 1) : 0;
  }
  if (startsWithNoCase(n, "LV_LOCAL_FT.")) return hooks.writeLocalFt(name + 12, text) != 0 ? 1 : 0;
  if (startsWithNoCase(n, "LV_HTTP_FT.")) return hooks.writeHttpFt(name + 11, text) != 0 ? 1 : 0;
  if (startsWith(n, "LV_UDP.")) return hooks.udpSetVar(name + 7, text);
  // On other page types the name falls through to the end and is treated as an ordinary CO.
  if (startsWith(n, "LV_CDS_") && DATA_hooks().VM_pageType() == 2) {
    PPO_setValue(name, text, 256);
    return 1;
  }
  if (n == "LV_ping") {
    // An initial load sends no ping and just clears the last result.
    state.lastPing = load ? 0 : SV_ping(text);
    return 1;
  }
  if (n == "LV_ping_errno") {
    state.lastPing = toInt(text);
    return 1;
  }
  if (n == "LV_DumpScreen") {
    // "0" asks for no screenshot and is stored as a plain value.
    if (std::strcmp(text, "0") == 0) return 0;
    hooks.saveScreenshot(text);
    return 1;
  }
  return -1;
}

}  // namespace

SysCoHooks& SYSCO_hooks() { return hooks; }

// Entry point for reads. A leading "@" is skipped, and names without "LV_" get null at once. The
// view passed on covers the whole terminated name, which readSystem relies on.
const char* SV_readSystemCo(const char* name) {
  if (name == nullptr) return nullptr;
  if (name[0] == '@') ++name;
  if (std::strncmp(name, "LV_", 3) != 0) return nullptr;
  return readSystem(name);
}

int SV_writeSystemCo(const char* name, const char* text) {
  if (name == nullptr || std::strncmp(name, "LV_", 3) != 0) return 0;
  // With null turned into an empty text here, the handlers can use the text without a test.
  if (text == nullptr) text = "";
  std::string_view n = name;
  if (const LoadableWrite* w = findLoadable(n); w != nullptr) {
    // Only the call is skipped during an initial load; the result stays 1, so the page's initial
    // value is not stored as a CO either.
    if (CO_isInitialValueLoad() == 0) w->apply(text);
    return 1;
  }
  int result = writeSystem(n, text);
  // Unknown names, marked by -1, are reported as 0 like values meant for the store.
  return result >= 0 ? result : 0;
}

int32_t SV_updateAfterPpoWrite() { return state.updateAfterPpoWrite; }
int32_t SV_updateAfterCoWrite() { return state.updateAfterCoWrite; }
const char* SV_messageBoxText() { return state.message; }
int32_t SV_messageBoxVisible() { return state.messageVisible; }
void SV_showMessageBoxText(const char* text) {
  // Null shows an empty message, and a long text is cut to the buffer.
  copyCut(state.message, text != nullptr ? text : "", sizeof state.message);
  state.messageVisible = 1;
}

// Pointers returned by earlier reads of the state now show the cleared contents. Installed hooks
// are replaced by the defaults, so a caller that needs its own must set them again.
void SYSCO_reset() {
  state = SysCoState{};
  hooks = defaultHooks();
}
