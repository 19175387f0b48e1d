#pragma once
// Start-page analysis: the program never renders HTML, it scans the start page as a
// character stream for the few constructs that say what to show (a family applet
// with its parameters, a CoDeSys V2 or V3 page, a login form, a meta refresh). The
// parameters land in the HTML-tag table, a name-to-text table on heap 2 that the
// loader, the protocols and the painters read afterwards.
#include <cstdint>

#include "core/file_handle.h"
#include "core/heap.h"
#include "core/name_value.h"

// Result codes of the analysis and the probe beyond HTTP statuses.
constexpr int32_t HTML_FAMILY_PAGE = 1;
constexpr int32_t HTML_REDIRECT = 301;
constexpr int32_t HTML_LOGIN_FORM = 10401;
constexpr int32_t HTML_NOT_FOUND = -1;
constexpr int32_t HTML_INVALID = -6;
// A chain of redirects or refreshes longer than HTML_MAX_REDIRECTS.
constexpr int32_t HTML_TOO_MANY_REDIRECTS = -8;
constexpr int32_t HTML_MAX_REDIRECTS = 10;

constexpr int32_t HTML_TAG_BUCKETS = 10000;
constexpr int32_t HTML_TAG_TEXT_SIZE = 256;

// Services of the HTTP client, the controller protocols, CoDeSys, VNC, the language
// table and the window; every default answers as when that part is absent.
struct HtmlHooks {
  // ---- reply of the last HTTP request
  int32_t (*replyStatus)();
  // Location header (null: none) and Server header ("" none).
  const char* (*replyLocation)();
  const char* (*replyServer)();
  // Retry-After of the last reply in seconds (0: none).
  int32_t (*replyRetryAfter)();
  // Forgets the kept Authorization value (new credentials came with the URL).
  void (*dropAuthorization)();
  // True when the server of the last request did not resolve.
  bool (*serverUnresolved)();
  // GET for the probe: up to size-1 body bytes into body (terminated); answers the
  // HTTP status, or a negative error code.
  int32_t (*probeGet)(const char* url, char* body, int32_t size);

  // ---- controller protocols
  // Server-type detection from the applet name (sets the letter and the target).
  void (*detectServerType)(const char* appletName);
  // The server letter and target state the detection chose.
  char (*serverLetter)();
  void (*setServerLetter)(char letter);
  int32_t (*targetState)();
  void (*setTargetState)(int32_t state);
  // Applies the server-type parameters of the start page (256-byte scratch buffer).
  void (*applyServerSettings)(char* buffer);
  // The PPO name prefix of the page (at most 19 characters).
  void (*setPpoPrefix)(const char* prefix);
  // Siemens: form-login state (0 not tried), form login, JSON-RPC session.
  int32_t (*s7FormLoginState)();
  void (*s7FormLogin)();
  // The S7 user and password the start URL gave, for the run (URL without its query).
  void (*s7StartUser)(const char* url, const char* user, const char* pass);
  int32_t (*s7OpenSession)();
  // OPC XML-DA service path and endpoint of a CoDeSys V2 page.
  void (*opcKeepServicePath)(const char* path);
  void (*opcSetEndpointUrl)(const char* url);

  // ---- CoDeSys
  void (*cdsCreateSession)();
  // Flag bits of the V2 client record.
  void (*cdsSetFlags)(uint32_t bits);
  void (*cdsSelectEncoding)(const char* name);
  int32_t (*cdsLoadProject)();
  // V3: start visu from the applet parameters (open handle) or the JSON page; > 0 found.
  int32_t (*cds3ReadStartVisuFromParams)(FileHandle handle);
  int32_t (*cds3ReadStartVisuFromJson)(const char* file);
  // 0 connected, -7 login needed, -1 registration failed, other negative failures.
  int32_t (*cds3Connect)(const char* url, int32_t cached);
  void (*cds3OpenFirstView)(const char* name);

  // ---- VNC
  // 1 when the VNC page opened.
  int32_t (*vncOpenPage)(const char* hostAndRest, const char* firstSlash);

  // ---- language table: its text of a name, or null
  const char* (*languageText)(const char* name);

  // ---- window and dialogs
  // Sizes the main window to the applet (kiosk mode 5).
  void (*resizeMainWindow)(int32_t width, int32_t height);
  // "Trying to connect..." while a controller link is in use.
  void (*showConnectingScreen)();
  // Opens the login page of kind 106 (HTTP) or 107 (login form); 1 when opened.
  uint8_t (*openLoginDialog)(int32_t kind);
  // Registers the station list when the page has no controller link.
  void (*registerStationList)();
  // Selects the request engine that speaks TLS (when none is selected).
  void (*selectTlsEngine)();
  // A controller link is in use (a web server is the page's server).
  bool (*controllerLinkInUse)();
};
HtmlHooks& HTML_hooks();
void HTML_resetHooks();

// One of the two redundant CoDeSys V2 systems (A and B).
constexpr int32_t HTML_REDUNDANT_NAME_SIZE = 128;
struct RedundantSystem {
  char url[1024];  // empty when not configured
  char host[HTML_REDUNDANT_NAME_SIZE];
  // The watch variable's symbol address on this system, set by the page conversion;
  // not empty once the system has been reached.
  char watchAddress[HTML_REDUNDANT_NAME_SIZE];
  // The watch variable's last value read from this system; 1: this system is active.
  int32_t watchValue;
};

// Analysis state shared with the loader and the protocols.
struct HtmlState {
  int32_t lookupsEnabled = 0;
  char appletName[64] = {};
  int32_t appletWidth = 0;
  int32_t appletHeight = 0;
  int32_t pmAm = 0;
  // Redundant CoDeSys V2 systems.
  RedundantSystem redundant[2] = {};
  // The two state-variable names, lower case; the first is the watch variable of both.
  char redundantVariable[2][HTML_REDUNDANT_NAME_SIZE] = {};
  int32_t redundancyOn = 0;
  // Bit 0 system A reached, bit 1 system B reached.
  int32_t redundancyState = 0;
  // Main cycles since the last decision of the redundancy switch.
  int32_t redundancyCycles = 0;
  // Consecutive redirects and refreshes started by the analysis.
  int32_t redirectChain = 0;
  // Set when the analysis started the URL the loader gets next.
  int32_t redirectStarted = 0;
  // The tag table (heap 2), null before the first addition.
  void* table = nullptr;
};
HtmlState& HTML_state();
// Program start (tests); heap 2 must be cleared with it.
void HTML_reset();
// The tag table is gone with heap 2.
void HTML_dropTable();

// ---- records and lists
NameValue* HTML_newNameValue(MuAllocator allocator, const char* name, int32_t nameSize, const char* value,
                             int32_t valueLength);
void CFG_appendSetting(NameValue* record);
NameValueList& CFG_settingList();
int32_t LL_appendNode(NameValueList* list, void* data, NameValueNode* node);

// ---- the HTML-tag table
int32_t HTML_addTag(const char* name, const char* text);
int32_t HTML_lookupTag(int32_t useLanguage, const char* name, char* buf256);
int32_t HTML_lookupRef(const char* name, char* buf256);
const char* HTML_getText(const char* name);
const char* HTML_findText(const char* name);
// The table's own text under exactly that key, or null.
const char* HTML_tagText(const char* name);
void HTML_readPmAm();

// ---- stream scanners
int32_t HTML_seekString(FileHandle h, const char* s);
int32_t HTML_seekStringBefore(FileHandle h, const char* s, int32_t stop);
int32_t HTML_seekFirstOf(FileHandle h, const char* s1, const char* s2, const char* s3, const char* s4);
int32_t HTML_skipBlanks(FileHandle h);
int32_t HTML_readToken(FileHandle h, char* buf, int32_t size);
// The character that ended the last unquoted token ('>', '<', '"', a blank; -1 none).
int32_t HTML_tokenEnd();

// ---- CSV readers: callback(name, value) per line until it answers nonzero
using HtmlCsvCallback = int32_t (*)(const char* name, const char* value);
int32_t HTML_readCsvQuoted(FileHandle h, HtmlCsvCallback callback);
int32_t HTML_readCsvLines(FileHandle h, HtmlCsvCallback callback);
int32_t HTML_loadStaticCsv(const char* file);
int32_t HTML_loadImageMapping();

// ---- analysis
int32_t HTML_isHtmlUrl(const char* name);
int32_t HTML_analysePage(const char* file);
// Starts a URL the start page redirects to, while fewer than HTML_MAX_REDIRECTS came
// in a row; false (reported) past them.
bool HTML_startRedirect(const char* url);
int32_t HTML_readAppletParams(FileHandle h);
int32_t HTML_readCodesysParams(FileHandle h);
uint32_t HTML_readTimestampParam(const char* file);
int32_t HTML_probePageType(const char* url);
void HTML_setAppletName(const char* name);
void HTML_resetAppletDefaults();
int32_t HTML_setRedundantHost(int32_t system, const char* url);
