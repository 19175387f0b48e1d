// Start-page loading and the request URLs of the current server.
#include "page/start_page.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/clock.h"
#include "core/codepage.h"
#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/heap.h"
#include "core/log.h"
#include "core/os_page_files.h"
#include "core/ramdisk.h"
#include "core/secret.h"
#include "core/str.h"
#include "data/co_store.h"
#include "data/data_handover.h"
#include "data/tcr_table.h"
#include "data/val_resolve.h"
#include "page/dialog.h"
#include "page/html_page.h"
#include "page/object_table.h"
#include "page/teq_scale.h"
#include "page/view_state.h"

namespace {

constexpr uint32_t kHttpsBit = 0x80;
constexpr uint32_t kEncodeSpecialCharBit = 0x400;
constexpr uint32_t kCsvVersion1Bit = 0x10000;
constexpr uint32_t kStyleSheetBit = 0x1000000;
constexpr uint32_t kPendingCredentialBits = 0x400000 | 0x800000;
// Each draw of the error page is followed by 500 ms of rest, cut into 20 ms slices, so what other
// threads hand over is served 25 times per draw instead of once.
constexpr int32_t kSleepMs = 500;
constexpr int64_t kServeSliceMs = 20;

// Null empties the name. Passing pageName itself changes nothing: the copy is skipped because
// source and target would be the same buffer.
void setPageName(const char* text) {
  ViewState& vs = VM_state();
  if (text != vs.pageName) STR_copy(vs.pageName, text != nullptr ? text : "", sizeof vs.pageName);
}

// After a failed start, pageName goes back to the page last shown. When "@CURRENT_PAGE" is missing
// or empty, pageName keeps what it holds.
void keepCurrentPage() {
  const char* current = CO_getValue("@CURRENT_PAGE");
  if (current != nullptr && current[0] != '\0') setPageName(current);
}

// Either bit is enough. While one is set, failed() and VM_loadHtmlPage skip VM_clearAll; an
// analysis that returns 1 clears both.
bool credentialsPending() { return (cfg.optionBits & kPendingCredentialBits) != 0; }

// A start request made while the error showed (a library call's LoadURL, served
// there) is the next page; the page run neither falls back nor starts over.
bool startRequestedMeanwhile() { return VM_state().changeKind == VM_CHANGE_URL; }

// The configured start page, or a restart of the page run.
void fallBack() {
  ViewState& vs = VM_state();
  if (VM_canReturnToStartPage()) {
    VM_gotoStartPage();
  } else {
    // Only a mark is left here. loadHtmlFile resets it, so a new load starts without an old
    // restart request.
    vs.restartRequested = 1;
    keepCurrentPage();
  }
}

// The file's text between two rules in the log.
void logFile(const char* file) {
  FileHandle h = FS_openOnce(file, "rt");
  if (h <= 0) return;
  LOG_print(0, "---------------\n");
  char line[8192];
  int32_t endOfFile = 0;
  // The flag is tested after printing, so text read together with the end of the file is still
  // logged.
  while (!endOfFile) {
    readln(line, sizeof line, h, &endOfFile);
    LOG_print(0, "%s\n", line);
  }
  LOG_print(0, "---------------\n");
  FS_close(h);
}

// A Siemens portal page: a single-quoted meta refresh to the portal behind </head>.
bool portalRefresh(const char* file) {
  FileHandle h = FS_openOnce(file, "rb");
  if (h <= 0) return false;
  // Only the first 8191 bytes are searched; the last byte is kept for the terminator that strstr
  // needs.
  char text[8192];
  int32_t n = FS_read(text, sizeof text - 1, h);
  FS_close(h);
  // A failed read gives a count of zero or less and leaves an empty string, which holds no meta
  // tag.
  text[n > 0 ? n : 0] = '\0';
  const char* head = std::strstr(text, "</head>");
  // Without a "</head>" the whole text is searched.
  const char* from = head != nullptr ? head : text;
  const char* meta = std::strstr(from, "<meta http-equiv='refresh' ");
  if (meta == nullptr) return false;
  // The tag is cut before its first '>', so a "portal.mwsl" elsewhere in the page does not count.
  std::string tag(meta, std::strcspn(meta, ">"));
  return STR_findNoCase(tag.c_str(), "portal.mwsl") != nullptr;
}

// The start page's own path for the analysis: beside its folder when it is local.
std::string analysedName(const char* file) {
  const ViewState& vs = VM_state();
  // With a server selected the bare file name is enough. For a local page, folder "proj/" and file
  // "index.html" give "proj/index.html".
  if (vs.serverSelected || vs.pageFolder[0] == '\0') return file;
  return std::string(vs.pageFolder) + file;
}

// ---- applet parameters

// Looks a parameter up after resolving its name.
bool param(const char* name, char* buffer) {
  // The name as given serves when it does not resolve. The buffer must hold HTML_TAG_TEXT_SIZE
  // bytes, and its content is meant to be used only when the answer is true.
  const char* key = VAL_resolveName(name);
  return HTML_lookupTag(0, key != nullptr ? key : name, buffer) == 1;
}

// The %i format takes the base from the text: "0x10" is 16 and "010" is 8. Text after the number
// is ignored, and text without a number gives the fallback.
int32_t scanInt(const char* text, int32_t fallback) {
  int32_t value = 0;
  return std::sscanf(text, "%i", &value) == 1 ? value : fallback;
}

void applyZipParameters() {
  ViewState& vs = VM_state();
  char value[HTML_TAG_TEXT_SIZE];
  // A first character other than a digit, so also an empty or negative value, means no archives at
  // all.
  if (!param("LASTZIPINDEX", value) || value[0] < '0' || value[0] > '9') return;
  int32_t last = static_cast<int16_t>(std::atoi(value));
  // The parameter is the last index, not a count: "2" tries ZIPNAME0, ZIPNAME1 and ZIPNAME2. A gap
  // in the names is skipped and does not end the loop.
  for (int32_t i = 0; i <= last; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "ZIPNAME%d", i);
    if (!param(name, value) || value[0] == '\0') continue;
    // Counts only the archives that were unpacked. VM_loadHtmlPage sets the count to zero before
    // each start page.
    if (VM_unzipProject(value) > 0) ++vs.zipCount;
  }
}

void applyMessageBox() {
  ViewState& vs = VM_state();
  char value[HTML_TAG_TEXT_SIZE];
  if (param("MessageBox", value)) {
    // A parameter that is present but empty differs from a missing one: it passes on an empty
    // name, and "MsgBox.teq" is not tried.
    if (value[0] == '\0') {
      VM_setMessageBoxPage("");
      return;
    }
    std::string name = value;
    // "Alarm" becomes "Alarm.teq", while "Alarm.TEQ" stays as it is. The size test comes first
    // because the comparison steps back four characters from the end.
    if (name.size() < 4 || strcasecmp(name.c_str() + name.size() - 4, ".teq") != 0) name += ".teq";
    STR_copy(vs.messageBoxName, name.c_str(), sizeof vs.messageBoxName);
    FS_prefetchRemoteFile(vs.messageBoxName);
    VM_setMessageBoxPage(name.c_str());
    return;
  }
  // A project's own "MsgBox.teq" goes to the RAM disk; else the built-in page serves.
  RD_copyLocalFileToRamdisk("MsgBox.teq", "MsgBox.teq");
  VM_setMessageBoxPage("MsgBox.teq");
}

// Reads a page only for its Gain Focus actions, then forgets its objects again.
void runInitialPage(const char* name) {
  ViewState& vs = VM_state();
  // Object count and heap position are noted before the load. Setting both back at the end drops
  // what the page added, and a failed load is undone in the same way.
  int16_t first = OB_table().count;
  uint32_t heap = MU_getHeapPosition();
  vs.initialisingValues = 1;
  CO_setInitialValueLoad(1);
  // Starts at the first object this page added, so the actions of objects already in the table do
  // not run.
  if (VM_loadTeqFile(name, 0, 0) == 0) OB_doGainFocusEventActionFromPosition(first);
  CO_setInitialValueLoad(0);
  vs.initialisingValues = 0;
  OB_table().count = first;
  MU_setHeapPosition(heap);
}

// Parameters in the order the page run needs them; 0 when ProjectName is missing.
int32_t applyAppletParameters(const char* url, int32_t* first, int32_t* last, int32_t* main) {
  // One buffer serves all the lookups below, so each value must be used or copied before the next
  // call of param.
  ViewState& vs = VM_state();
  char value[HTML_TAG_TEXT_SIZE];
  if (param("CsvFileVersion", value) && std::strcmp(value, "1") == 0)
    CFG_setOptionBits(kCsvVersion1Bit);
  else
    CFG_clearOptionBits(kCsvVersion1Bit);
  applyZipParameters();
  applyMessageBox();
  if (!param("ProjectName", value)) {
    LOG_error(1, "Undefined param=\"ProjectName\" in html file\n %s\n", url);
    STR_copy(vs.projectName, "ProjectName", sizeof vs.projectName);
    VM_setConfigError(LV_CONFIG_INVALID);
    return 0;
  }
  STR_copy(vs.projectName, value, sizeof vs.projectName);
  // A missing Period keeps the period already set; one that is no number gives 1000.
  if (param("Period", value)) vs.period = scanInt(value, 1000);
  *last = param("LastFileIndex", value) ? scanInt(value, 0) : 0;
  *first = param("FirstFileIndex", value) ? scanInt(value, 0) : 0;
  *main = param("Main", value) ? scanInt(value, 0) : 0;
  if (param("encodeSpecialChar", value) && strcasecmp(value, "on") == 0)
    CFG_setOptionBits(kEncodeSpecialCharBit);
  else
    CFG_clearOptionBits(kEncodeSpecialCharBit);
  if (param("TEQDISPLAYFACTOR", value)) {
    float factor = 1.0f;
    if (std::sscanf(value, "%f", &factor) != 1) {
      LOG_print(1, "Failed to parse HTML param.=\"TEQDISPLAYFACTOR\":\n value=\"%s\"", value);
    } else if (cfg.scaleMode == 1.0f && factor >= 0.0f) {
      // The page's factor counts only while the configured scale mode is exactly 1 and the factor
      // is not negative. Both axes get the same value.
      TEQ_pageScale().xFactor = TEQ_pageScale().yFactor = factor;
    }
  }
  if (param("CGIFAILNBR_UNTILWARN", value)) {
    unsigned count = 0;
    if (std::sscanf(value, "%u", &count) == 1) vs.cgiFailUntilWarn = count;
  }
  if (param("WARNDISPLAYTIME_UNTILCLEARMSGBOX", value)) {
    int32_t seconds = scanInt(value, 0);
    int32_t configured = errorReporter.warnDisplayTime;
    // The page can shorten a configured time but not lengthen it: with 10 configured, 5 is taken
    // and 20 is ignored. A configured time of 0 or less counts as unset and gives way to any
    // positive value.
    if (seconds > 0 && (configured <= 0 || seconds < configured)) errorReporter.warnDisplayTime = seconds;
  }
  // Emptied first, so that a page without the parameter does not inherit the root of the page
  // before it.
  vs.cgiRoot[0] = '\0';
  if (param("CGI_RELATIVTOROOT", value)) {
    size_t length = std::strlen(value);
    if (length >= 1 && length <= 1023) {
      STR_copy(vs.cgiRoot, value, sizeof vs.cgiRoot);
      // The root ends in a slash so that a name can follow it directly: "cgi" becomes "cgi/". The
      // size test leaves room for the slash and the terminator.
      if (vs.cgiRoot[length - 1] != '/' && length + 1 < sizeof vs.cgiRoot) std::strcat(vs.cgiRoot, "/");
    }
  }
  vs.mainTeqName[0] = '\0';
  if (param("MainTEQName", value)) STR_copy(vs.mainTeqName, value, sizeof vs.mainTeqName);
  // Read as decimal, unlike the values that go through scanInt: "010" is 10 here. Zero means no
  // size was given.
  vs.displayWidth = param("CV_Display_W", value) ? static_cast<int32_t>(std::strtol(value, nullptr, 10)) : 0;
  vs.displayHeight = param("CV_Display_H", value) ? static_cast<int32_t>(std::strtol(value, nullptr, 10)) : 0;
  bool csvInitial = false;
  // Depends on the CsvFileVersion bit set at the top of this function. When a CSV file is named
  // here, InitCoTEQName is not looked at.
  if ((cfg.optionBits & kCsvVersion1Bit) != 0 && param("InitCoCsvName", value) && value[0] != '\0') {
    csvInitial = true;
    vs.initialisingValues = 1;
    CO_setInitialValueLoad(1);
    CO_loadCsvFile(value);
    CO_setInitialValueLoad(0);
    vs.initialisingValues = 0;
  }
  if (!csvInitial && param("InitCoTEQName", value) && value[0] != '\0') runInitialPage(value);
  if (cfg.debug_level > 0) {
    LOG_print(1, " ProjectName      : %s\n", vs.projectName);
    LOG_print(1, " TargetType       : %d\n", static_cast<int32_t>(vs.serverLetter));
    LOG_print(1, " Period           : %d\n", vs.period);
    LOG_print(1, " Nr.of TEQ files  : %d\n", *last + 1);
    LOG_print(1, " encodeSpecialChar: %d\n", (cfg.optionBits & kEncodeSpecialCharBit) != 0 ? 1 : 0);
    if (param("SOAPIF", value)) LOG_print(1, " SOAPIF           : %s\n", value);
    LOG_print(1, " MainTEQName      : %s\n", vs.mainTeqName);
    LOG_print(1, " MessageBox       : %s\n", vs.messageBoxEnabled ? vs.messageBoxName : "disabled");
    LOG_print(1, " Nr.Errors/Warn   : %u\n", vs.cgiFailUntilWarn);
    LOG_print(1, " Warn display time: %d\n", errorReporter.warnDisplayTime);
    LOG_print(1, " TEQ disp. factor : %f / %f\n", static_cast<double>(TEQ_pageScale().xFactor),
              static_cast<double>(TEQ_pageScale().yFactor));
    if (vs.displayWidth != 0 || vs.displayHeight != 0) {
      LOG_print(1, " CV_Display_W     : %d\n", vs.displayWidth);
      LOG_print(1, " CV_Display_H     : %d\n", vs.displayHeight);
    }
  }
  return 1;
}

// The user and password in front of '@' of the URL's host part.
void takeUrlCredentials() {
  ViewState& vs = VM_state();
  // loadHtmlFile clears the pointer before it resolves the name, so null means this URL brought no
  // user part.
  if (vs.userInfo == nullptr) return;
  const char* at = std::strchr(vs.userInfo, '@');
  if (at == nullptr) return;
  std::string user(vs.userInfo, static_cast<size_t>(at - vs.userInfo));
  // The first colon divides the two, so "op:a:b@" gives user "op" and password "a:b". Without a
  // colon nothing is taken and the configured login stays in use.
  size_t colon = user.find(':');
  if (colon == std::string::npos) return;
  std::string password = user.substr(colon + 1);
  user.resize(colon);
  // The URL's own: used while it is shown, never saved as the operator's.
  char field[sizeof cfg.http_pass] = {};
  STR_copy(field, password.c_str(), sizeof field);
  CFG_setForThisRun(cfg.http_pass, field, sizeof field);
  std::fill(password.begin(), password.end(), '\0');
  char userField[sizeof cfg.http_user] = {};
  STR_copy(userField, user.c_str(), sizeof userField);
  CFG_setForThisRun(cfg.http_user, userField, sizeof userField);
  std::memset(field, 0, sizeof field);
  // The hook may be unset. It runs only after both fields hold the URL's values.
  if (HTML_hooks().dropAuthorization != nullptr) HTML_hooks().dropAuthorization();
}

void setAuthUri(const char* url) {
  // The CO is filled only where it already exists; it is not created here.
  if (CO_getValue("LV_AUTH.uri") == nullptr) return;
  int32_t https = 0;
  const char* rest = VM_skipScheme(url, &https);
  if (rest == nullptr || STR_startsWithNoCase("vnc:", url)) {
    CO_setValue("LV_AUTH.uri", "");
    return;
  }
  // Never the user part: the URI is shown on the login page.
  const char* at = std::strchr(rest, '@');
  // An '@' marks a user part only before the first '/', '?' or '#'; in "host/a@b" it belongs to
  // the path and stays.
  if (at != nullptr && at < rest + std::strcspn(rest, "/?#")) rest = at + 1;
  std::string text = std::string(https ? "https" : "http") + "://" + std::string(rest, std::strcspn(rest, "#"));
  if (text.size() > 255) text.resize(255);
  CO_setValue("LV_AUTH.uri", text.c_str());
}

// Common end of a start page that could not be analysed: it sets the error code, shows the error
// page for its full time and then falls back. The answer is 0, which the caller passes on.
int32_t failed(int32_t rc, const char* url, const char* file) {
  ViewState& vs = VM_state();
  if (cfg.config_page[0] != '\0') {
    if (!credentialsPending()) VM_clearAll();
    VM_hooks().clearPage();
  }
  // Set after the release above, because that starts the CO store afresh and would lose the code.
  // The more exact codes further down replace this one.
  VM_setConfigError(LV_CONFIG_NOT_FOUND);
  if (vs.serverSelected && HTML_hooks().serverUnresolved()) VM_setConfigError(LV_CONFIG_CONNECTION);
  const char* text;
  if (rc == HTML_INVALID) {
    text = "Invalid HTML file!";
    LOG_error(1, "Invalid HTML file!\n %s\n", url);
    VM_setConfigError(LV_CONFIG_INVALID);
    if (cfg.debug_level > 1) logFile(file);
  } else if (rc == HTML_TOO_MANY_REDIRECTS) {
    text = "Too many redirects!";
    VM_setConfigError(LV_CONFIG_INVALID);
  } else {
    // Reads back the code set just above to choose between the two texts.
    text = VM_configError() == LV_CONFIG_CONNECTION ? "Connection Failed!" : "File not found!";
    LOG_error(1, "File not found: %s\n", url);
  }
  VM_showErrorPage(text, url);
  if (!startRequestedMeanwhile()) fallBack();
  return 0;
}

// Answers 1 when the load may go on and 0 when it must end, either with the login dialog open or
// after an error page with a restart requested.
int32_t openCodesysV3(const char* url) {
  ViewState& vs = VM_state();
  CFG_setOptionBits(kEncodeSpecialCharBit);
  int32_t result = HTML_hooks().cds3Connect(url, cfg.teq_cache == 2 ? 1 : 0);
  if (result == -7) {
    vs.targetKind = 0;
    vs.codesysV3Login = 1;
    vs.authByDialog = 1;
    HTML_hooks().openLoginDialog(106);
    return 0;
  }
  if (result == -1) {
    static constexpr char kBusy[] = "CoDeSys V3 Client registration failed. Maybe client is busy ...";
    LOG_error(1, "%s\n", kBusy);
    VM_showErrorPage(kBusy, "");
    if (!startRequestedMeanwhile()) vs.restartRequested = 1;
    return 0;
  }
  if (result < 0) {
    // The error text from the CO is shown when there is one, otherwise the URL.
    const char* detail = CO_getValue("cds3_error");
    VM_showErrorPage("CoDeSys V3 Failed!", detail != nullptr && detail[0] != '\0' ? detail : url);
    if (!startRequestedMeanwhile()) vs.restartRequested = 1;
    LOG_error(1, "CoDeSys V3 Failed!\n %s\n", url);
    return 0;
  }
  return 1;
}

}  // namespace

// Blocks the caller for VM_ERROR_PAGE_REPEATS rounds of draw and rest. The end of the run is
// checked between rounds, not within one. The first text is not copied, so it must stay valid the
// whole time.
void VM_showErrorPage(const char* text, const char* secondLine) {
  ViewState& vs = VM_state();
  vs.messagePageMode = 1;
  OB_table().focusId = -1;
  // Copied because the handover served below can change the buffer behind the pointer, for example
  // the value of a CO.
  std::string second = secondLine != nullptr ? secondLine : "";
  for (int32_t i = 0; i < VM_ERROR_PAGE_REPEATS && VM_isRunning(); ++i) {
    VM_drawErrorPage(text, second.c_str());
    // The page run rests here: what other threads hand over (the web server's
    // commands, library calls too) is served while the error stays up.
    for (int64_t left = kSleepMs; left > 0; left -= kServeSliceMs) {
      DATA_serviceHandover();
      CLK_sleepMs(std::min<int64_t>(left, kServeSliceMs));
    }
  }
  vs.messagePageMode = 0;
  vs.dialogName[0] = '\0';
}

// Answers true when the time has run out, and false when the run ends or another start page was
// asked for. The handover is served at least once, even for a time of 0.
bool VM_restServing(int64_t ms) {
  const int64_t end = CLK_tickMs() + ms;
  for (;;) {
    if (!VM_isRunning() || startRequestedMeanwhile()) return false;
    DATA_serviceHandover();
    // The time left is measured after the handover, so a slow one shortens the sleep instead of
    // lengthening the whole wait.
    const int64_t left = end - CLK_tickMs();
    if (left <= 0) return true;
    CLK_sleepMs(std::min<int64_t>(left, kServeSliceMs));
  }
}

// The HTTP codes for too many requests and for a service that is unavailable for now.
bool VM_isBusyStatus(int32_t status) { return status == 429 || status == 503; }

// Waits here and then starts the same URL again. The answer is 0 in every case, so VM_loadHtmlPage
// can return it directly as "not loaded".
int32_t VM_loadAgainLater(int32_t status, const char* url, const char* what) {
  // As a transfer waits for a busy server: its Retry-After, within reason. A failure
  // is asked again as a failed login is.
  constexpr int32_t kBusyWaitS = 5;
  constexpr int32_t kLongestBusyWaitS = 600;
  constexpr int32_t kFailedWaitS = 10;
  const bool busy = VM_isBusyStatus(status);
  const int32_t retryAfter = busy ? HTML_hooks().replyRetryAfter() : 0;
  // A busy server without a Retry-After is given 5 s, one that asks for 3600 is given 600 s, and
  // any other failure waits 10 s.
  const int32_t waitS =
      busy ? std::clamp(retryAfter >= 1 ? retryAfter : kBusyWaitS, 1, kLongestBusyWaitS) : kFailedWaitS;
  if (busy)
    LOG_print(1, "HTTP %d (Retry-After %d) for %s: the controller is busy, %s is loaded again in %d s\n", status,
              retryAfter, LOG_excerpt(what != nullptr ? what : "").c_str(),
              LOG_excerpt(url != nullptr ? url : "").c_str(), waitS);
  else
    LOG_print(1, "%s failed (%d): %s is loaded again in %d s\n", LOG_excerpt(what != nullptr ? what : "").c_str(),
              status, LOG_excerpt(url != nullptr ? url : "").c_str(), waitS);
  // Copied before the wait, since the caller's buffer may change while the handover is served.
  const std::string again = url != nullptr ? url : "";
  // When the wait is cut short, the run is ending or another page has been requested, and this URL
  // is dropped.
  if (VM_restServing(int64_t{waitS} * 1000)) VM_startUrl(again.c_str());
  return 0;
}

void VM_setConfigError(int32_t code) {
  char text[16];
  // The code is kept as decimal text in the CO, and VM_configError turns it back into a number. A
  // missing CO reads as 0.
  std::snprintf(text, sizeof text, "%d", code);
  CO_setValue("LV_Config_Error", text);
}

int32_t VM_configError() {
  const char* text = CO_getValue("LV_Config_Error");
  return text != nullptr ? static_cast<int32_t>(std::strtol(text, nullptr, 10)) : 0;
}

int32_t loadHtmlFile(char* name) {
  ViewState& vs = VM_state();
  if (cfg.debug_level > 1) LOG_print(1, "loadHtmlFile(%s)\n", name != nullptr ? name : "");
  vs.restartRequested = 0;
  VM_setConfigError(LV_CONFIG_OK);
  // Noted before VM_resolveStartName runs, because that can rewrite the name in place.
  bool https = name != nullptr && STR_startsWithNoCase("https://", name);
  // A rejected name shows no error page and asks for no restart: the error code is set and the
  // page last shown stays the current one.
  auto invalid = [&vs, name]() {
    LOG_error(1, "Error: Invalid URL or HTML file [%s]\n", name != nullptr ? name : "");
    VM_setConfigError(LV_CONFIG_INVALID);
    keepCurrentPage();
    (void)vs;
    return 0;
  };
  if (name == nullptr || !HTML_isHtmlUrl(name)) return invalid();
  // A chain of redirects goes on only while the analysis itself started the next page.
  HtmlState& html = HTML_state();
  if (!html.redirectStarted) html.redirectChain = 0;
  // The mark holds for one load only. Unless the analysis sets it again, the next load starts a
  // new chain.
  html.redirectStarted = 0;
  vs.mirrorName[0] = '\0';
  OB_windowLostFocus();
  if (HTML_hooks().controllerLinkInUse()) HTML_hooks().showConnectingScreen();
  // Cleared before the URL is parsed, so that a login from the previous URL cannot be used for
  // this one.
  vs.userInfo = vs.s7Login = vs.s7Password = nullptr;
  char* file = VM_resolveStartName(name, 1);
  if (file == nullptr) return invalid();
  if (https) {
    // VM_makeServerUrl takes the scheme of its URLs from this bit, so it must be right before the
    // page is loaded.
    CFG_setOptionBits(kHttpsBit);
    HTML_hooks().selectTlsEngine();
  } else {
    CFG_clearOptionBits(kHttpsBit);
  }
  return VM_loadHtmlPage(name, file);
}

char* VM_resolveStartName(char* name, int32_t apply) {
  ViewState& vs = VM_state();
  if (!HTML_isHtmlUrl(name)) return nullptr;
  // Without apply this is only a test of the name, and no state changes.
  if (!apply) return name;
  if (VM_isAbsoluteUrl(name)) {
    if (VM_parseUrl(name, VM_PAGE_NAME_SIZE) == nullptr) return nullptr;
    return vs.pageFile;
  }
  std::string text = name;  // name is often pageName itself
  const std::string asGiven = text;
  std::string path;
  if (text[0] == '/') {
    // A leading slash leaves the current folder out: "/a/b.html" gives folder "a/" and file
    // "b.html". With folder "a/", both "x.html" and "./x.html" give "a/x.html".
    path = text.substr(1);
  } else {
    if (text.compare(0, 2, "./") == 0) text.erase(0, 2);
    path = std::string(vs.pageFolder) + text;
  }
  for (char& c : path)
    if (c == '\\') c = '/';
  size_t slash = path.find_last_of('/');
  std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  std::string fileName = slash == std::string::npos ? path : path.substr(slash + 1);
  // Cut, the file name would be another file of the server.
  if (path.size() >= sizeof vs.pageFolder || path.size() >= VM_PAGE_NAME_SIZE || fileName.size() >= sizeof vs.pageFile) {
    LOG_print(1, "Page name too long: %s\n", LOG_excerpt(path).c_str());
    return nullptr;
  }
  // Comes after the length checks, so a name that is too long leaves the server, folder and file
  // as they were.
  VM_selectServer("", asGiven.c_str());
  // The path can be longer than the name that came in, because the folder is put in front. The
  // caller's buffer must therefore hold VM_PAGE_NAME_SIZE bytes.
  std::memcpy(name, path.c_str(), path.size() + 1);
  STR_copy(vs.pageFolder, folder.c_str(), sizeof vs.pageFolder);
  STR_copy(vs.pageFile, fileName.c_str(), sizeof vs.pageFile);
  return vs.pageFile;
}

int32_t VM_loadHtmlPage(char* url, char* file) {
  ViewState& vs = VM_state();
  HtmlHooks& hooks = HTML_hooks();
  // The page file name lives in pageFile, which the release below keeps; the URL
  // may be pageName itself, which the fallbacks change.
  std::string fileName = file != nullptr ? file : "";
  std::string urlText = url;
  // The release is skipped while credentials are pending, so a reload after a login keeps the
  // state.
  if (!credentialsPending()) VM_clearAll();
  // The release starts the CO store afresh.
  if (CO_getValue("LV_Config_Error") == nullptr || CO_getValue("LV_Config_Error")[0] == '\0')
    VM_setConfigError(LV_CONFIG_OK);
  vs.codesysV3Login = 0;
  takeUrlCredentials();
  setAuthUri(urlText.c_str());
  // Held by the login for the run: the reloads after each login start from the URL
  // without its query and the CO store afresh.
  if (vs.s7Login != nullptr && vs.s7Password != nullptr) hooks.s7StartUser(urlText.c_str(), vs.s7Login, vs.s7Password);
  CFG_clearOptionBits(kEncodeSpecialCharBit);
  vs.zipCount = 0;

  if (STR_startsWithNoCase("vnc:", urlText.c_str())) {
    const char* rest = urlText.c_str() + 4;
    while (*rest == '/') ++rest;
    std::string hostAndRest = rest;
    // Points into hostAndRest, so that string must outlive the call that uses it. Null when the
    // URL has no path.
    const char* slash = std::strchr(hostAndRest.c_str(), '/');
    // The viewer took the password; the copies of the URL the program keeps
    // (page name, history, "@CURRENT_URL") show "***" in its place.
    const std::string masked = SEC_maskSecretsInText(urlText);
    if (std::strcmp(vs.pageName, urlText.c_str()) == 0) STR_copy(vs.pageName, masked.c_str(), sizeof vs.pageName);
    // Written back in place, so only where the text fits into the room of the URL that was there.
    if (url != vs.pageName && std::strcmp(url, urlText.c_str()) == 0 && masked.size() <= urlText.size())
      std::memcpy(url, masked.c_str(), masked.size() + 1);
    if (hooks.vncOpenPage(hostAndRest.c_str(), slash) > 0) {
      vs.period = 50;
      VM_hooks().invalidateWindow();
      vs.state = VS_RUNNING;
      VM_setCurrentUrl(masked.c_str());
      return 1;
    }
    VM_setConfigError(LV_CONFIG_CONNECTION);
    return 0;
  }

  HtmlState& html = HTML_state();
  // Parameter lookups and the symbol table are off while the page is analysed. Both are on again
  // before the first return below, so no way out leaves them off.
  html.lookupsEnabled = 0;
  TCR_setActive(0);
  std::string analysed = analysedName(fileName.c_str());
  vs.startPageLoading = 1;
  int32_t rc = HTML_analysePage(analysed.c_str());
  vs.startPageLoading = 0;
  html.lookupsEnabled = 1;
  TCR_setActive(1);
  // Zero is turned into HTML_INVALID so that the tests below and failed() treat it as a bad page.
  if (rc == 0) rc = HTML_INVALID;
  if (!VM_isRunning()) return rc;
  // For a redirect the analysis has already dealt with the next page, so this load just ends.
  if (rc == 301 || rc == 302 || rc == 303 || rc == 305 || rc == 307) return 0;
  if (rc == HTML_LOGIN_FORM || rc == 401 || rc == 407) {
    VM_setCurrentUrl(urlText.c_str());
    vs.authByDialog = 1;
    hooks.openLoginDialog(rc == HTML_LOGIN_FORM ? 107 : 106);
    return 0;
  }
  // Two cases lead to the form login instead of an error: a page under "awp/" that refreshes to
  // the portal, and server letter 'x' while the login state is 0.
  if (rc == HTML_INVALID && ((STR_startsWithNoCase("awp/", vs.pageFolder) && portalRefresh(analysed.c_str())) ||
                             (vs.serverLetter == 'x' && hooks.s7FormLoginState() == 0))) {
    VM_setCurrentUrl(urlText.c_str());
    hooks.s7FormLogin();
    vs.authByDialog = 1;
    return 0;
  }
  if (rc < 1) return failed(rc, urlText.c_str(), analysed.c_str());
  // A page that was analysed ends the chain of redirects, so the next one counts from zero.
  html.redirectChain = 0;

  if (vs.serverSelected) {
    const char* server = hooks.replyServer();
    // The reply header decides between two server letters: 'd' becomes 'j' when the server names
    // itself "WAGO_Webs...". The state and the hook are changed together so that they agree.
    if (vs.targetKind == 0 && server != nullptr && STR_startsWith("WAGO_Webs", server) && vs.serverLetter == 'd') {
      vs.serverLetter = 'j';
      hooks.setServerLetter('j');
    }
    VM_setConfigError(LV_CONFIG_OK);
  }
  if (rc == 1 && vs.serverLetter == 'z') {
    int32_t code = hooks.s7OpenSession();
    if (code != 0) {
      LOG_error(code, "Invalid target number found in html file, for S7 JSON RPC (1...\n");
      return VM_loadAgainLater(code, urlText.c_str(), "the web API session");
    }
  }
  VM_setCurrentUrl(urlText.c_str());
  if (cfg.srv_code_page_file[0] != '\0') CP_loadFile(cfg.srv_code_page_file);
  // From here on the next load releases the old page in full again.
  if (rc == 1) CFG_clearOptionBits(kPendingCredentialBits);
  if (vs.targetKind == 2) hooks.cdsLoadProject();
  if (vs.targetKind == 3 && openCodesysV3(urlText.c_str()) == 0) return 0;
  vs.imageMapping = 0;
  if (vs.serverLetter == 'e' || vs.serverLetter == 'u') vs.imageMapping = HTML_loadImageMapping() > 0 ? 1 : 0;

  // The files the start page names (tables, initial values, archives, pages) are
  // the project's: a start page from a controller reaches no other file of the panel.
  OsPageNames pageNames;
  int32_t first = 0, last = 0, main = 0;
  if (applyAppletParameters(urlText.c_str(), &first, &last, &main) == 0) return 0;
  CO_setValue("IsWebBrowser", vs.serverSelected ? "1" : "0");
  CO_setValue("Lumvu.VERSION", "148");
  if (!hooks.controllerLinkInUse()) hooks.registerStationList();

  char value[HTML_TAG_TEXT_SIZE];
  vs.symbolTableLoaded = 0;
  if (param("InitPPOASCIIName", value) && value[0] != '\0') {
    if (TCR_loadFile(value) >= 0) vs.symbolTableLoaded = 1;
    // Without its symbols the page could read no value: a busy server's file is asked
    // for again with the page, not left out for the run.
    if (TCR_openFailed() && VM_isBusyStatus(hooks.replyStatus()))
      return VM_loadAgainLater(hooks.replyStatus(), urlText.c_str(), value);
  }
  if (vs.targetKind == 2) vs.symbolTableLoaded = 1;
  if ((cfg.optionBits & kStyleSheetBit) != 0) VM_readStyleSheet();
  vs.mirrorName[0] = '\0';
  if (param("MirrorPPOName", value) && value[0] != '\0' && std::strlen(value) < 259) {
    const TcrEntry* entry = TCR_findByAddress(value);
    // The address is taken from the table entry, not from the parameter. An unknown name leaves
    // mirrorName empty.
    if (entry != nullptr) STR_copy(vs.mirrorName, entry->address, sizeof vs.mirrorName);
  }
  char scratch[HTML_TAG_TEXT_SIZE] = {};
  hooks.applyServerSettings(scratch);

  // With a single file the Main index is not used and -1 stands in for it.
  if (last == first) main = -1;
  setPageName(vs.mainTeqName);
  // MainTEQName goes before the index; the page name is built from the index only when that
  // parameter is missing or empty.
  if (vs.pageName[0] == '\0') {
    vs.pageIndex = main;
    VM_pageFileName(main);
  }
  if (param("PRAVONHTMLTAGSFILEName", value)) {
    std::string language = value;
    if (language.size() < 4 || strcasecmp(language.c_str() + language.size() - 4, ".csv") != 0) language += ".csv";
    CO_setValue("@LANGUAGE", language.c_str());
  }
  if (param("StaticHTMLTagsFileName", value) && value[0] != '\0') HTML_loadStaticCsv(value);
  HTML_readPmAm();

  vs.state = VS_REQUESTED;
  if (vs.targetKind == 3) {
    hooks.cds3OpenFirstView(HTML_getText("MainTEQName"));
    vs.fullRedraw = 1;
    vs.redrawRequest = 1;
    return 1;
  }
  if (!vs.preloadPhase) {
    if (vs.pageName[0] != '\0') {
      CO_setValue("@CURRENT_PAGE", vs.pageName);
      VM_loadPageByName(VM_CHANGE_PAGE);
      // The page has been loaded directly just above, so no change may stay marked, or it would be
      // taken for one still to be done.
      vs.changeKind = 0;
      vs.changePending = 0;
    } else {
      VM_requestPageChange(VM_CHANGE_PAGE);
    }
  }
  vs.fullRedraw = 1;
  vs.redrawRequest = 1;
  return 1;
}

// ---------------------------------------------------------------- request URLs

int32_t VM_percentEncode(char* dst, const char* src) {
  // The percent sign is in the list, so text that is already encoded is encoded again: "%20"
  // becomes "%2520". Slash and colon are not in it and pass unchanged.
  static constexpr char kSpecial[] = "%\"#&'+=?\\;<>`{|}";
  bool spaceEncoded = (cfg.optionBits & kEncodeSpecialCharBit) != 0;
  int32_t length = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(src); *p != '\0'; ++p) {
    unsigned char c = *p;
    // A space becomes '+' by default, so "a b" gives "a+b"; with the encodeSpecialChar option on,
    // it gives "a%20b".
    if (c == ' ' && !spaceEncoded) {
      if (dst != nullptr) dst[length] = '+';
      ++length;
    } else if (c < 0x20 || c >= 0x7F || c == ' ' || std::strchr(kSpecial, c) != nullptr) {
      // Writes three characters and a terminator, which the next character overwrites. The target
      // therefore needs the returned length plus one byte, and a first call with a null target
      // measures it.
      if (dst != nullptr) std::snprintf(dst + length, 4, "%%%2.2x", c);
      length += 3;
    } else {
      if (dst != nullptr) dst[length] = static_cast<char>(c);
      ++length;
    }
  }
  if (dst != nullptr) dst[length] = '\0';
  return length;
}

// Gives the length without the terminator, or 0 when the URL does not fit. With a null target it
// only measures.
int32_t VM_makeServerUrl(char* dst, uint32_t dstSize, const char* folder, const char* name, int32_t raw) {
  ViewState& vs = VM_state();
  if (name == nullptr) name = "";
  if (folder == nullptr) {
    // With no folder given, a leading slash means the root of the server; any other name is
    // relative to the folder of the current page.
    if (name[0] == '/') {
      ++name;
      folder = "";
    } else {
      folder = vs.pageFolder;
    }
  }
  if (HTML_hooks().controllerLinkInUse() && vs.serverHost[0] != '\0') {
    const char* scheme = (cfg.optionBits & kHttpsBit) != 0 ? "https://" : "http://";
    std::string host = vs.serverHost;
    // A name such as ":8080/x.cgi" picks another port of the same host: host "plc:81" becomes
    // "plc:8080", the folder is dropped and the name that remains is "x.cgi". Port 80 is left out
    // of the URL.
    if (name[0] == ':' && name[1] >= '0' && name[1] <= '9') {
      int32_t port = static_cast<int32_t>(std::strtol(name + 1, nullptr, 10));
      size_t colon = host.find(':');
      if (colon != std::string::npos) host.resize(colon);
      if (port != 80) host += ":" + std::to_string(port);
      folder = "";
      ++name;
      while (*name >= '0' && *name <= '9') ++name;
      while (*name == '/') ++name;
    }
    size_t nameLength = raw ? std::strlen(name) : static_cast<size_t>(VM_percentEncode(nullptr, name));
    // The one added is the slash between host and folder. The sum must match the format string
    // below, as the size check rests on it.
    size_t length = std::strlen(scheme) + host.size() + std::strlen(folder) + 1 + nameLength;
    if (dst == nullptr) return static_cast<int32_t>(length);
    if (length >= dstSize) return 0;
    int32_t n = std::snprintf(dst, dstSize, "%s%s/%s", scheme, host.c_str(), folder);
    if (raw) {
      std::strcpy(dst + n, name);
      // Replaces one character by one, so the length computed above still holds.
      for (char* p = dst; *p != '\0'; ++p)
        if (*p == ' ') *p = '+';
    } else {
      VM_percentEncode(dst + n, name);
    }
    return static_cast<int32_t>(length);
  }
  // Without a controller link the result is a plain file path, so nothing in it is encoded.
  size_t length = std::strlen(folder) + std::strlen(name);
  if (dst == nullptr) return static_cast<int32_t>(length);
  if (length >= dstSize) return 0;
  std::snprintf(dst, dstSize, "%s%s", folder, name);
  return static_cast<int32_t>(length);
}

int32_t VM_makeRequestUrl(char* dst, uint32_t dstSize, const char* folder, const char* name) {
  // A name with a query is passed raw, because encoding would turn its '?', '=' and '&' into
  // percent codes and the server would see no query.
  return VM_makeServerUrl(dst, dstSize, folder, name, name != nullptr && std::strchr(name, '?') != nullptr ? 1 : 0);
}

void VM_setServerBase(const char* url) {
  ViewState& vs = VM_state();
  if (url == nullptr) {
    // Nothing to do when the base already equals the page name.
    if (std::strcmp(vs.serverBase, vs.pageName) == 0) return;
    url = vs.pageName;
  }
  std::string text = url;  // url may be serverBase itself
  // Emptied before the checks, so a page that is not on an HTTP server, or a base that is too
  // long, leaves no base instead of the old one.
  vs.serverBase[0] = '\0';
  const char* scheme = nullptr;
  if (STR_startsWithNoCase("http://", text.c_str())) scheme = "http://";
  if (STR_startsWithNoCase("https://", text.c_str())) scheme = "https://";
  if (scheme == nullptr) return;
  const char* rest = text.c_str() + std::strlen(scheme);
  const char* at = std::strchr(rest, '@');
  if (at != nullptr && at < rest + std::strcspn(rest, "/?#")) rest = at + 1;
  std::string base = std::string(text.c_str(), std::strlen(scheme)) + std::string(rest, std::strcspn(rest, "?"));
  if (base.size() < sizeof vs.serverBase) STR_copy(vs.serverBase, base.c_str(), sizeof vs.serverBase);
}
