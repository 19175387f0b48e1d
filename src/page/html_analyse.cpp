// Start-page analysis: which construct the page holds and its parameters, and the
// probe that tells a URL jump what kind of page lies behind a link.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"
#include "data/co_store.h"
#include "data/ppo_store.h"
#include "page/html_page.h"
#include "page/start_page.h"
#include "page/view_state.h"

namespace {

constexpr uint32_t kStyleSheetBit = 0x1000000;
constexpr uint32_t kFamilyAppletBit = 0x2000000;
constexpr uint32_t kEditorPreviewBit = 0x2;
// Set on both routes to a V3 page, the applet tag and the webvisu.js script, before the start visu
// is read.
constexpr uint32_t kEncodeSpecialCharBit = 0x400;

// Target states the server detection chooses for CoDeSys pages.
constexpr int32_t kCodesysV2State = 11;
constexpr int32_t kCodesysV3State = 13;

void nothing() {}

// Stand-alone behaviour until other modules put in their own functions. The letter and target
// state fall back to the fields of PPO_link, and the readers of start visus return 0, which the
// analysis turns into HTML_INVALID. Designated initialisers must follow the member order of
// HtmlHooks, so a new hook has to be entered at the matching place.
HtmlHooks defaultHooks() {
  return HtmlHooks{
      .replyStatus = [] { return int32_t{0}; },
      .replyLocation = []() -> const char* { return nullptr; },
      .replyServer = [] { return ""; },
      .replyRetryAfter = [] { return int32_t{0}; },
      .dropAuthorization = nothing,
      .serverUnresolved = [] { return false; },
      .probeGet = [](const char*, char* body, int32_t) {
        // probe reads the body as a C string, so even a failing request leaves a terminator in the
        // caller's buffer.
        body[0] = '\0';
        return int32_t{-1};
      },
      .detectServerType = [](const char*) {},
      .serverLetter = [] { return PPO_link().serverLetter; },
      .setServerLetter = [](char letter) { PPO_link().serverLetter = letter; },
      .targetState = [] { return PPO_link().controllerType; },
      .setTargetState = [](int32_t state) { PPO_link().controllerType = state; },
      .applyServerSettings = [](char*) {},
      .setPpoPrefix = [](const char*) {},
      .s7FormLoginState = [] { return int32_t{0}; },
      .s7FormLogin = nothing,
      .s7StartUser = [](const char*, const char*, const char*) {},
      .s7OpenSession = [] { return int32_t{0}; },
      .opcKeepServicePath = [](const char*) {},
      .opcSetEndpointUrl = [](const char*) {},
      .cdsCreateSession = nothing,
      .cdsSetFlags = [](uint32_t) {},
      .cdsSelectEncoding = [](const char*) {},
      .cdsLoadProject = [] { return int32_t{0}; },
      .cds3ReadStartVisuFromParams = [](FileHandle) { return int32_t{0}; },
      .cds3ReadStartVisuFromJson = [](const char*) { return int32_t{0}; },
      .cds3Connect = [](const char*, int32_t) { return int32_t{-2}; },
      .cds3OpenFirstView = [](const char*) {},
      .vncOpenPage = [](const char*, const char*) { return int32_t{0}; },
      .languageText = [](const char*) -> const char* { return nullptr; },
      .resizeMainWindow = [](int32_t, int32_t) {},
      .showConnectingScreen = nothing,
      .openLoginDialog = [](int32_t) { return uint8_t{0}; },
      .registerStationList = nothing,
      .selectTlsEngine = nothing,
      .controllerLinkInUse = [] { return VM_state().serverSelected != 0; },
  };
}

// Built during static initialisation. The lambdas look up PPO_link and VM_state when they are
// called, not here.
HtmlHooks hooks = defaultHooks();

// The length test comes first because an empty text has no last character to look at.
bool endsWithPercent(const char* text) {
  size_t n = std::strlen(text);
  return n > 0 && text[n - 1] == '%';
}

// The rest of the current tag, up to its '>' (none when the last token ended it).
std::string readRestOfTag(FileHandle h) {
  std::string text;
  // The last token may already have consumed the '>'. Reading on would then swallow the text up to
  // the end of the next tag.
  if (HTML_tokenEnd() == '>') return text;
  for (int c; (c = FS_getc(h)) != -1 && c != '>';)
    if (text.size() < 4096) text.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return text;
}

// The value of attribute `key` ("width=") in a tag's text, quotes dropped.
std::string attributeOf(const std::string& tag, const char* key) {
  std::string lowered = tag;
  // Lowering works byte by byte, so positions found in the copy are valid in the original too. The
  // cast to unsigned char is needed because tolower is undefined for negative values.
  for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t at = lowered.find(key);
  if (at == std::string::npos) return "";
  size_t p = at + std::strlen(key);
  while (p < tag.size() && (tag[p] == ' ' || tag[p] == '\t')) ++p;
  if (p < tag.size() && tag[p] == '"') {
    size_t end = tag.find('"', p + 1);
    return tag.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
  }
  // An unquoted value ends at white space, a quote or an angle bracket. If nothing follows the
  // '=', p equals the tag's size and substr returns an empty string.
  size_t end = tag.find_first_of(" \t\r\n\"<>", p);
  return tag.substr(p, end == std::string::npos ? std::string::npos : end - p);
}

// A missing or percent size leaves the state as it is. HTML_analysePage has zeroed both sizes
// before, so width="100%" ends up as 0, which keeps HTML_readAppletParams from resizing the
// window.
void takeAppletSize(const std::string& tag) {
  HtmlState& s = HTML_state();
  std::string width = attributeOf(tag, "width=");
  std::string height = attributeOf(tag, "height=");
  if (!width.empty() && !endsWithPercent(width.c_str())) s.appletWidth = std::atoi(width.c_str());
  if (!height.empty() && !endsWithPercent(height.c_str())) s.appletHeight = std::atoi(height.c_str());
}

// Starts the target of a redirect or refresh, unless the chain has grown too long.
// A Location or refresh URL starting with '/' is on the current server's root.
bool startServerRelative(const char* url) {
  ViewState& vs = VM_state();
  if (url[0] == '/' && vs.serverSelected) {
    while (*url == '/') ++url;
    vs.pageFolder[0] = '\0';
  }
  return HTML_startRedirect(url);
}

// Expects the file just behind the opening of the meta tag. From content="0; url=/start.html" the
// search skips the delay and takes "/start.html"; blanks before the URL are skipped and the first
// blank or ';' behind it ends it.
int32_t analyseMetaRefresh(FileHandle h) {
  if (!HTML_seekString(h, "content=\"") || !HTML_seekString(h, "url=")) return HTML_INVALID;
  char token[1024];
  HTML_readToken(h, token, sizeof token);
  char* url = token;
  while (*url == ' ' || *url == '\t') ++url;
  url[std::strcspn(url, " ;")] = '\0';
  if (url[0] == '\0') return HTML_INVALID;
  return startServerRelative(url) ? HTML_REDIRECT : HTML_TOO_MANY_REDIRECTS;
}

// Accepts a form as the login page when its action is exactly login.cgi and a later input is named
// "pwd". Method and character set are stored on the way, before the password field has been found,
// so they may be set even when the result is HTML_INVALID.
int32_t analyseLoginForm(FileHandle h) {
  char token[256];
  if (!HTML_seekString(h, "action=")) return HTML_INVALID;
  HTML_readToken(h, token, sizeof token);
  if (std::strcmp(token, "login.cgi") != 0) return HTML_INVALID;
  // The rest of the form tag: method and character set.
  for (int guard = 0; guard < 64 && HTML_tokenEnd() != '>'; ++guard) {
    // An empty token, a '>' or the start of another tag ends the attributes. Together with the
    // limit of 64 rounds this stops the loop on a form tag that is cut off.
    if (HTML_readToken(h, token, sizeof token) == 0 || std::strcmp(token, ">") == 0 || token[0] == '<') break;
    if (strcasecmp(token, "method=") == 0) {
      HTML_readToken(h, token, sizeof token);
      STR_toUpper(token);
      CO_setValue("LV_LOGIN.method", token);
    } else if (strcasecmp(token, "accept-charset=") == 0) {
      HTML_readToken(h, token, sizeof token);
      CO_setValue("LV_LOGIN.encoding", token);
    }
  }
  while (HTML_seekString(h, "<input ")) {
    if (!HTML_seekString(h, "name=\"")) break;
    HTML_readToken(h, token, sizeof token);
    if (std::strcmp(token, "pwd") == 0) return HTML_LOGIN_FORM;
  }
  return HTML_INVALID;
}

int32_t analyseCodesysApplet(FileHandle h) {
  ViewState& vs = VM_state();
  std::string tag = readRestOfTag(h);
  std::string name = attributeOf(tag, "name=");
  // "WebVisu" is the general name, so the id, if there is one, replaces it as the applet name
  // given to the server detection.
  if (strcasecmp(name.c_str(), "WebVisu") == 0) {
    std::string id = attributeOf(tag, "id=");
    if (!id.empty()) name = id;
  }
  HTML_setAppletName(name.c_str());
  takeAppletSize(tag);
  HTML_addTag("MessageBox", "MsgBox.teq");
  vs.messageBoxEnabled = 1;
  // Detection has to run before the letter and the target state are read, because the branch below
  // depends on the state it chooses. In any other state no parameters are read and rc stays 0,
  // which becomes HTML_INVALID.
  hooks.detectServerType(HTML_state().appletName);
  vs.serverLetter = hooks.serverLetter();
  int32_t rc = 0;
  if (hooks.targetState() == kCodesysV2State) {
    vs.targetKind = 2;
    HTML_addTag("ProjectName", "CoDeSys");
    hooks.cdsCreateSession();
    rc = HTML_readCodesysParams(h);
  } else if (hooks.targetState() == kCodesysV3State) {
    CFG_setOptionBits(kEncodeSpecialCharBit);
    vs.targetKind = 3;
    HTML_addTag("ProjectName", "CoDeSysV3");
    rc = hooks.cds3ReadStartVisuFromParams(h);
  }
  if (rc == 0) rc = HTML_INVALID;
  HTML_resetAppletDefaults();
  return rc;
}

// Sorts applets by the start of their class name. HTML_setAppletName cuts the name at the first
// dot, so "pravon5.class" is passed to the server detection as "pravon5".
int32_t analyseApplet(FileHandle h) {
  if (HTML_seekStringBefore(h, "code=", '>') != 1) return HTML_INVALID;
  char code[256];
  HTML_readToken(h, code, sizeof code);
  if (STR_startsWithNoCase("pravon", code)) {
    HTML_setAppletName(code);
    hooks.detectServerType(HTML_state().appletName);
    VM_state().serverLetter = hooks.serverLetter();
    int32_t rc = HTML_readAppletParams(h);
    return rc == 0 ? HTML_INVALID : rc;
  }
  if (STR_startsWithNoCase("webvisu", code) || STR_startsWithNoCase("_3S", code)) return analyseCodesysApplet(h);
  LOG_error(1, "Error: Applet [%s] not supported!\n", code);
  return HTML_INVALID;
}

// Serves pages that load a script instead of an applet. The body tag stands in for the applet tag
// as the source of the size, and the start visu comes from a hook that gets the file name, not the
// open handle. Without a body tag it returns before any option or tag is set.
int32_t analyseWebvisuJs(FileHandle h, const char* file) {
  ViewState& vs = VM_state();
  if (!HTML_seekString(h, "<body")) return HTML_INVALID;
  CFG_setOptionBits(kEncodeSpecialCharBit);
  vs.targetKind = 3;
  HTML_addTag("encodeSpecialChar", "on");
  HTML_setAppletName("webvisu.js");
  hooks.detectServerType(HTML_state().appletName);
  takeAppletSize(readRestOfTag(h));
  HTML_addTag("ProjectName", "CoDeSysV3");
  int32_t rc = hooks.cds3ReadStartVisuFromJson(file);
  if (rc == 0) rc = HTML_INVALID;
  HTML_resetAppletDefaults();
  return rc;
}

void checkStyleSheet(const char* file) {
  FileHandle h = FS_openOnce(file, "rb");
  if (h <= 0) return;
  char text[1024];
  // One byte is kept back for the terminator, so at most the first 1023 bytes are searched. A
  // failed read with a negative count counts as an empty text.
  int32_t n = FS_read(text, 1023, h);
  text[n > 0 ? n : 0] = '\0';
  FS_close(h);
  if (std::strstr(text, "\"CV_Styles.css\"") != nullptr) CFG_setOptionBits(kStyleSheetBit);
}

bool isRedirectStatus(int32_t status) {
  return status == 301 || status == 302 || status == 303 || status == 305 || status == 307;
}

}  // namespace

HtmlHooks& HTML_hooks() { return hooks; }
void HTML_resetHooks() { hooks = defaultHooks(); }

int32_t HTML_isHtmlUrl(const char* name) {
  if (name == nullptr) return 0;
  if (STR_startsWithNoCase("vnc:", name)) return 1;
  const char* path = name;
  bool url = false;
  if (STR_startsWithNoCase("http://", name) || STR_startsWithNoCase("https://", name)) {
    url = true;
    const char* host = std::strstr(name, "://") + 3;
    const char* slash = std::strchr(host, '/');
    if (slash == nullptr) return 1;
    path = slash + 1;
  }
  std::string text(path, std::strcspn(path, "#?"));
  size_t slash = text.find_last_of('/');
  std::string last = slash == std::string::npos ? text : text.substr(slash + 1);
  size_t dot = last.find_last_of('.');
  if (dot == std::string::npos) return url ? 1 : 0;
  const char* ending = last.c_str() + dot;
  return strcasecmp(ending, ".html") == 0 || strcasecmp(ending, ".htm") == 0 ? 1 : 0;
}

void HTML_setAppletName(const char* name) {
  HtmlState& s = HTML_state();
  STR_copy(s.appletName, name != nullptr ? name : "", sizeof s.appletName);
  char* dot = std::strchr(s.appletName, '.');
  if (dot != nullptr) *dot = '\0';
}

// Called after the parameters of CoDeSys pages have been read, also when that failed. The cache
// setting is raised only from 0, so another configured value survives.
void HTML_resetAppletDefaults() {
  VM_state().messageBoxEnabled = 1;
  cfg.warn_btn.flag = 1;
  errorReporter.warnDisplayTime = 10;
  if (cfg.teq_cache == 0) cfg.teq_cache = 1;
  if (hooks.targetState() == 3) cfg.mfc_http_en = 3;
}

int32_t HTML_setRedundantHost(int32_t system, const char* url) {
  HtmlState& s = HTML_state();
  if (system < 0 || system > 1 || url == nullptr) return 0;
  const char* host = nullptr;
  if (STR_startsWithNoCase("http://", url)) host = url + 7;
  if (STR_startsWithNoCase("https://", url)) host = url + 8;
  if (host == nullptr) return 0;
  char* record = s.redundant[system].host;
  size_t length = std::min<size_t>(std::strcspn(host, "/"), sizeof s.redundant[system].host - 1);
  std::memcpy(record, host, length);
  record[length] = '\0';
  return 1;
}

bool HTML_startRedirect(const char* url) {
  HtmlState& s = HTML_state();
  // The count goes up before the test, so HTML_MAX_REDIRECTS starts succeed and the next one is
  // refused. It is not reset here, which lets it span the several pages of a chain.
  if (++s.redirectChain > HTML_MAX_REDIRECTS) {
    LOG_error(1, "Error: Too many redirects [%s]\n", url);
    return false;
  }
  s.redirectStarted = 1;
  VM_startUrl(url);
  return true;
}

// The result is one of the HTML_ codes, the code of a parameter reader, or, when the page could
// not be opened, an HTTP status. The state of the previous page is reset only after a successful
// open; apart from the option bits cleared first, a failed open leaves it standing.
int32_t HTML_analysePage(const char* file) {
  ViewState& vs = VM_state();
  HtmlState& s = HTML_state();
  CFG_clearOptionBits(kStyleSheetBit | kFamilyAppletBit);
  int32_t previousAuth = vs.authByDialog;
  // Set just for the open and put back at once, before any return, so that later requests see the
  // earlier setting.
  vs.authByDialog = 1;
  FileHandle h = FS_openOnce(file, "rt");
  vs.authByDialog = previousAuth;
  if (h <= 0) {
    int32_t status = hooks.replyStatus();
    const char* location = hooks.replyLocation();
    if (FS_isRemoteMode() && location != nullptr && location[0] != '\0') {
      // The location is cut at the carriage return that ends a header line. Once the redirect has
      // started, the caller gets the HTTP status, not HTML_REDIRECT.
      std::string target(location, std::strcspn(location, "\r"));
      if (!startServerRelative(target.c_str())) return HTML_TOO_MANY_REDIRECTS;
      return status;
    }
    // Redirects without a usable location and requests for a login (401, 407) go back to the
    // caller without an error in the log.
    if (isRedirectStatus(status) || status == 401 || status == 407) return status;
    if (hooks.serverUnresolved())
      LOG_error(1, "Connection Failed!\n");
    else
      LOG_error(1, "File not found: %s\n", file);
    return HTML_NOT_FOUND;
  }
  const char* server = hooks.replyServer();
  if (server != nullptr && server[0] != '\0') LOG_print(1, "Server: %s\n", server);
  VM_setServerBase(nullptr);
  CFG_clearOptionBits(kEditorPreviewBit);
  s.appletName[0] = '\0';
  s.appletWidth = s.appletHeight = 0;
  vs.targetKind = 0;
  vs.serverLetter = 0;
  hooks.setServerLetter(0);
  if (std::strcmp(vs.pageFolder, "cvdefault/webeditor/") == 0) CFG_setOptionBits(kEditorPreviewBit);
  s.redundancyOn = 0;

  int32_t rc = HTML_INVALID;
  // The result is the number of the pattern met, counted from 1, and the file stands behind it,
  // which is where each analyser goes on reading. Only this one construct is analysed.
  switch (HTML_seekFirstOf(h, "<applet", "<meta http-equiv=\"refresh\"", "<form ", "src=\"webvisu.js\"")) {
    case 1: rc = analyseApplet(h); break;
    case 2: rc = analyseMetaRefresh(h); break;
    case 3: rc = analyseLoginForm(h); break;
    case 4: rc = analyseWebvisuJs(h, file); break;
    default: break;
  }
  if (rc == 0) rc = HTML_INVALID;
  FS_close(h);
  // The page is opened a second time, because its first handle has already been read past the head
  // and closed.
  if (rc == HTML_FAMILY_PAGE && (cfg.optionBits & kFamilyAppletBit) != 0) checkStyleSheet(file);
  return rc;
}

// Returns 1 when a ProjectName parameter was found and 0 otherwise, which analyseApplet turns into
// HTML_INVALID. Parameters met before are already stored as tags by then.
int32_t HTML_readAppletParams(FileHandle h) {
  ViewState& vs = VM_state();
  HtmlState& s = HTML_state();
  vs.targetKind = 0;
  takeAppletSize(readRestOfTag(h));
  if (s.appletWidth > 0 && s.appletHeight > 0 && cfg.kiosk == 5) hooks.resizeMainWindow(s.appletWidth, s.appletHeight);
  if (cfg.debug_level > 0) {
    LOG_print(1, " Applet           : %s ", s.appletName);
    LOG_print(0, "(%d x ", s.appletWidth);
    LOG_print(0, "%d)\n", s.appletHeight);
  }
  bool projectName = false;
  char name[256];
  char value[1024];
  while (HTML_seekString(h, "<param name=")) {
    HTML_readToken(h, name, sizeof name);
    if (std::strcmp(name, "ProjectName") == 0) projectName = true;
    // The list of page files is read by the preload from the page itself.
    bool pageList = (name[0] == 'T' || name[0] == 't') && (name[1] == 'E' || name[1] == 'e') &&
                    (name[2] == 'Q' || name[2] == 'q') && std::isdigit(static_cast<unsigned char>(name[3]));
    if (pageList) continue;
    value[0] = '\0';
    if (HTML_seekStringBefore(h, "value=", '>') == 1) HTML_readToken(h, value, sizeof value);
    // A result other than 0 from HTML_addTag ends the reading, but the tags stored so far are
    // still used.
    if (HTML_addTag(name, value) != 0) break;
  }
  if (!projectName) return 0;
  s.lookupsEnabled = 1;
  if (cfg.export_en) {
    std::string project = std::string(HTML_getText("ProjectName")) + ".prj";
    // Nothing is read from the project file; with export on, only the opening itself matters.
    FileHandle prj = FS_open(project.c_str(), "rb");
    if (prj > 0) FS_close(prj);
  }
  const char* type = HTML_findText("TargetTypeNr");
  if (type != nullptr && type[0] != '\0') {
    int32_t number = static_cast<int32_t>(std::strtol(type, nullptr, 10));
    // The number is the character code of the server letter: 120 gives 'x' and 122 gives 'z'.
    // These two also choose target states 20 and 22 and set the HTTP version. Without the
    // parameter the detected letter stays.
    char letter = static_cast<char>(number);
    vs.serverLetter = letter;
    hooks.setServerLetter(letter);
    if (number == 120 || number == 122) {
      hooks.setTargetState(number == 120 ? 20 : 22);
      cfg.http_version = 1;
    }
  }
  // A page without the parameter must not keep the prefix of the page before.
  const char* prefix = HTML_findText("TargetPPOPrefix");
  // At most 19 characters of the prefix are passed on.
  char cut[20];
  STR_copy(cut, prefix != nullptr ? prefix : "", sizeof cut);
  hooks.setPpoPrefix(cut);
  return 1;
}

namespace {

bool isTrue(const char* value) { return strcasecmp(value, "TRUE") == 0; }

// The start URL's query: the text behind '?' in the page file.
const char* startQuery() {
  const char* q = std::strchr(VM_state().pageFile, '?');
  return q != nullptr ? q + 1 : nullptr;
}

void setMainTeqName(const char* text) {
  std::string name = text;
  name += ".teq";
  HTML_addTag("MainTEQName", name.c_str());
}

// Replaces a script placeholder of the start visu by the start URL's query.
bool replaceQuery(std::string& value) {
  static constexpr const char* kPlaceholders[] = {"' + query + '", "\" + query + \""};
  for (const char* placeholder : kPlaceholders) {
    const char* found = STR_findNoCase(value.c_str(), placeholder);
    if (found == nullptr) continue;
    const char* query = startQuery();
    if (query == nullptr) return false;
    // The offset is taken before the replacement, since changing the string makes the found
    // pointer invalid.
    size_t at = static_cast<size_t>(found - value.c_str());
    value.replace(at, std::strlen(placeholder), query);
  }
  return true;
}

}  // namespace

// Returns 1 once a start visu is known, from a parameter or from the page's script, and 0
// otherwise. Parameters handled by name go to their hooks or state; the others become tags.
int32_t HTML_readCodesysParams(FileHandle h) {
  HtmlState& s = HTML_state();
  int32_t rc = 0;
  int32_t redundancyParts = 0;
  bool scriptVisu = false, scriptPlc = false, ended = false;
  char name[256];
  char value[2048];
  for (;;) {
    int32_t found = HTML_seekFirstOf(h, "<param name=", "</applet>", nullptr, nullptr);
    if (found != 1) {
      ended = found == 2;
      break;
    }
    HTML_readToken(h, name, sizeof name);
    value[0] = '\0';
    if (HTML_seekStringBefore(h, "value=", '>') == 1) HTML_readToken(h, value, sizeof value);
    if (value[0] == '\0') continue;
    if (std::strcmp(name, "STARTVISU") == 0) {
      std::string visu = value;
      // The page's script supplies the name here. It is noted and looked up in the body tag once
      // the applet has ended.
      if (visu == "\" + startVisu + \"") {
        scriptVisu = true;
        continue;
      }
      if (!replaceQuery(visu)) continue;
      setMainTeqName(visu.c_str());
      rc = 1;
    } else if (std::strcmp(name, "UPDATETIME") == 0) {
      HTML_addTag("Period", value);
    } else if (std::strcmp(name, "USECURRENTVISU") == 0) {
      if (isTrue(value)) hooks.cdsSetFlags(0x2);
    } else if (std::strcmp(name, "USECURRENTLANGUAGE") == 0) {
      if (isTrue(value)) hooks.cdsSetFlags(0x4);
    } else if (std::strcmp(name, "WRITEACCESSLOCK") == 0) {
      if (isTrue(value)) hooks.cdsSetFlags(0x20);
    } else if (std::strcmp(name, "OLDSPACEMASK") == 0) {
      if (isTrue(value)) hooks.cdsSetFlags(0x8);
    } else if (std::strcmp(name, "PLC") == 0) {
      if (strcasecmp(value, "\" + plc + \"") == 0)
        scriptPlc = true;
      else
        hooks.opcKeepServicePath(value);
    } else if (std::strcmp(name, "OPC") == 0) {
      static constexpr const char* kPrefixes[] = {"http://\" + address + \"", "https://\" + address + \""};
      const char* endpoint = value;
      for (const char* prefix : kPrefixes)
        if (STR_startsWithNoCase(prefix, value)) endpoint = value + std::strlen(prefix);
      hooks.opcSetEndpointUrl(endpoint);
    } else if (std::strcmp(name, "ENCODINGSTRING") == 0) {
      hooks.cdsSelectEncoding(value);
    } else if (std::strcmp(name, "FORCEDLOAD") == 0) {
      HTML_addTag("FORCEDLOAD", value);
    } else if (std::strcmp(name, "REDUNDANTSYSTEMSSYSTEMA") == 0 || std::strcmp(name, "REDUNDANTSYSTEMSSYSTEMB") == 0) {
      int system = name[std::strlen(name) - 1] == 'A' ? 0 : 1;
      if (std::strlen(value) < sizeof s.redundant[system].url) {
        STR_copy(s.redundant[system].url, value, sizeof s.redundant[system].url);
        HTML_setRedundantHost(system, value);
        ++redundancyParts;
      }
    } else if (std::strcmp(name, "REDUNDANTSYSTEMSVARIABLENAMES") == 0) {
      std::string text = value;
      // From "A:Var1|B:Var2" the first name is what stands between colon and bar, the second what
      // follows the next colon: "var1" and "var2" after lowering. Names of 128 characters or more
      // are dropped and not counted.
      size_t colon = text.find(':'), bar = text.find('|');
      if (colon != std::string::npos && bar != std::string::npos && colon < bar) {
        std::string a = text.substr(colon + 1, bar - colon - 1);
        size_t colonB = text.find(':', bar);
        if (a.size() < 128) {
          STR_copy(s.redundantVariable[0], a.c_str(), HTML_REDUNDANT_NAME_SIZE);
          STR_toLower(s.redundantVariable[0]);
          ++redundancyParts;
        }
        if (colonB != std::string::npos && text.size() - colonB - 1 < 128) {
          STR_copy(s.redundantVariable[1], text.c_str() + colonB + 1, HTML_REDUNDANT_NAME_SIZE);
          STR_toLower(s.redundantVariable[1]);
          ++redundancyParts;
        }
      }
    } else if (HTML_addTag(name, value) != 0) {
      break;
    }
  }
  // Needs the applet's end to have been reached and both values to be scripted. The first argument
  // of show is the service path, the second the start visu.
  if (ended && scriptVisu && scriptPlc && HTML_seekString(h, "<body onload=\"") && HTML_seekString(h, "show('")) {
    char token[1024];
    HTML_readToken(h, token, sizeof token);
    token[std::strcspn(token, "'")] = '\0';
    hooks.opcKeepServicePath(token);
    HTML_readToken(h, token, sizeof token);
    if (token[0] != '\0') {
      // The first character is skipped as the opening quote, so 'main') leaves "main" and the tag
      // becomes "main.teq".
      char* visu = token + 1;
      visu[std::strcspn(visu, "'")] = '\0';
      setMainTeqName(visu);
      rc = 1;
    }
  }
  // The four parts are two URLs and two variable names. With fewer, redundancy stays off and the
  // stored hosts and URLs are wiped.
  if (redundancyParts == 4) {
    s.redundancyOn = 1;
  } else {
    std::memset(s.redundant, 0, sizeof s.redundant);
    s.redundancyOn = 0;
    s.redundancyState = 0;
  }
  return rc;
}

// The stamp is read as hexadecimal, so "1F" gives 31. A file that cannot be opened and a page
// without the parameter both give 0. Export is off during the open and restored before the result
// is checked.
uint32_t HTML_readTimestampParam(const char* file) {
  int32_t exportWas = cfg.export_en;
  cfg.export_en = 0;
  FileHandle h = FS_openOnce(file, "rt");
  cfg.export_en = exportWas;
  if (h <= 0) return 0;
  uint32_t stamp = 0;
  if (HTML_seekString(h, "<param name=\"generate_timestamp\"") && HTML_seekStringBefore(h, "value=", '>') == 1) {
    char token[64];
    HTML_readToken(h, token, sizeof token);
    stamp = static_cast<uint32_t>(std::strtoul(token, nullptr, 16));
  }
  FS_close(h);
  return stamp;
}

// ---------------------------------------------------------------- the probe

namespace {

const char* findNoCase(const char* text, const char* pattern) { return STR_findNoCase(text, pattern); }

// The first matching prefix wins, so the longer ones must stand before "pravon": "pravon5.class"
// gives 1005, while with "pravon" first it would give 1000.
int32_t appletKind(const char* body) {
  const char* applet = findNoCase(body, "<applet");
  if (applet == nullptr) return 0;
  const char* code = findNoCase(applet, "code=");
  if (code == nullptr) return 0;
  code += 5;
  if (*code == '"') ++code;
  static constexpr struct {
    const char* prefix;
    int32_t kind;
  } kCodes[] = {{"pravonsaia", 1006}, {"pravonxx7", 1007}, {"pravon5", 1005},
                {"pravon", 1000},     {"webvisu", 2000},   {"_3S", 3000}};
  for (const auto& entry : kCodes)
    if (STR_startsWithNoCase(entry.prefix, code)) return entry.kind;
  return 0;
}

// Results of 1000 and more name the kind of page, and 0 is a login form. Any status other than 200
// is returned as it came from the hook, -3 is an empty body, and -7 a page not recognised or a
// chain too long. Only what fits into the 4096-byte buffer is examined.
int32_t probe(const std::string& url, int32_t depth) {
  if (depth > HTML_MAX_REDIRECTS) {
    LOG_error(1, "Error: Too many redirects [%s]\n", url.c_str());
    return -7;
  }
  char body[4096];
  body[0] = '\0';
  int32_t status = hooks.probeGet(url.c_str(), body, sizeof body);
  body[sizeof body - 1] = '\0';
  if (status != 200) return status;
  if (body[0] == '\0') return -3;
  int32_t kind = appletKind(body);
  if (kind != 0) return kind;
  if (const char* form = findNoCase(body, "<form "); form != nullptr) {
    const char* end = findNoCase(form, "</form>");
    // The form's text is copied so that the search for the password field cannot run on into a
    // later form.
    std::string text(form, end != nullptr ? static_cast<size_t>(end - form) : std::strlen(form));
    const char* action = findNoCase(text.c_str(), "action=\"");
    if (action != nullptr && STR_startsWithNoCase("login.cgi", action + 8) &&
        findNoCase(text.c_str(), "name=\"pwd\"") != nullptr)
      return 0;
    return -7;
  }
  if (findNoCase(body, "src=\"webvisu.js\"") != nullptr) return 4000;
  if (const char* meta = findNoCase(body, "<meta http-equiv=\"refresh\""); meta != nullptr) {
    const char* content = findNoCase(meta, " content=\"");
    const char* at = content != nullptr ? findNoCase(content, "url=") : nullptr;
    if (at != nullptr) {
      at += 4;
      std::string target(at, std::strcspn(at, "\""));
      std::string next;
      if (VM_isAbsoluteUrl(target.c_str())) {
        next = target;
      } else if (!target.empty() && target[0] == '/') {
        size_t scheme = url.find("://");
        size_t hostEnd = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
        next = url.substr(0, hostEnd) + target;
      } else {
        size_t slash = url.find_last_of('/');
        next = url.substr(0, slash) + "/" + target;
      }
      return probe(next, depth + 1);
    }
  }
  return -7;
}

}  // namespace

// Returns 0 without a request for a null or vnc URL and when mfc_http_en is 0. A name without
// scheme is first made into a request URL; if that fails or gives something other than http or
// https, the result is -14.
int32_t HTML_probePageType(const char* url) {
  if (url == nullptr || STR_startsWithNoCase("vnc://", url)) return 0;
  if (cfg.mfc_http_en == 0) return 0;
  std::string target;
  if (STR_startsWithNoCase("http://", url) || STR_startsWithNoCase("https://", url)) {
    target = url;
    if (std::strchr(std::strstr(url, "://") + 3, '/') == nullptr) target += '/';
  } else {
    if (std::strstr(url, "://") != nullptr) return -14;
    char buffer[1024];
    if (VM_makeRequestUrl(buffer, sizeof buffer, nullptr, url) <= 0) return -14;
    if (!STR_startsWithNoCase("http://", buffer) && !STR_startsWithNoCase("https://", buffer)) return -14;
    target = buffer;
  }
  return probe(target, 0);
}
