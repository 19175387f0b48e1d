/*
 * Works out what kind of controller server the pages talk to and keeps the answer in the file-wide
 * detect state and in the link record from PPO_link(). A server name gives a first letter and
 * controller type. Applying the settings then refines these from the letter, from a GetSrvInfo
 * request and from a page parameter, before the settings of the chosen type are read. Later steps
 * overwrite earlier ones, so their order decides the result. Page-dependent work goes through
 * replaceable hooks, and the server and link mode setters at the end keep the file layer in step
 * with the link.
 */
#include "net/srvr_detect.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/file_handle.h"
#include "core/log.h"
#include "core/str.h"
#include "data/ppo_store.h"
#include "net/cl_lists.h"
#include "net/http_types.h"
#include "net/lv_https.h"
#include "net/opc_xmlda.h"
#include "net/srvr_auth.h"
#include "net/srvr_host.h"
#include "net/sock.h"
#include "net/wago_cgi.h"

namespace {

constexpr const char* FAMILY_PREFIX = "pravon";
// Must equal the length of FAMILY_PREFIX: it is used to step past the prefix once a name has
// matched it.
constexpr size_t FAMILY_PREFIX_LENGTH = 6;
constexpr const char* DEFAULT_ILR_CGI = "cgi-bin/ILRReadValues.exe";

ServerDetectState detect{};
// Backs the pointer that ILR_serverBasePath returns, so each call overwrites the text handed out
// before.
char basePath[ILR_CGI_PATH_SIZE] = "";

const char* noParameter(const char*) { return nullptr; }
const char* rootFolder() { return ""; }
void nothing() {}
int32_t generationZero() { return 0; }

// The format supplies the slash after the host, so folder and path come without a leading one;
// null counts as empty. As with snprintf, the result is the full length, which can exceed size
// when the URL was cut.
int defaultServerUrl(const char* folder, const char* path, int, char* buffer, size_t size) {
  const char* scheme = (cfg.optionBits & server_flags::Https) != 0 ? "https" : "http";
  return std::snprintf(buffer, size, "%s://%s/%s%s", scheme, SRVR_currentHostText(), folder != nullptr ? folder : "",
                       path != nullptr ? path : "");
}

ServerPageHooks defaultPageHooks() {
  return ServerPageHooks{.pageParameter = noParameter,
                         .pageFolder = rootFolder,
                         .pageFile = rootFolder,
                         .makeServerUrl = defaultServerUrl,
                         .requestFullRedraw = nothing,
                         .openLoginDialog = nothing,
                         .createCodesysSession = nothing,
                         .viewGeneration = generationZero};
}

ServerPageHooks pageHooks = defaultPageHooks();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The mark is the file layer's remote mode: page files come from the server.
void setRemoteFiles(int32_t on) {
  detect.remoteFiles = on;
  FS_setRemoteMode(on);
}

// major * 256 + minor (minor kept as one byte), wrapping as 32-bit numbers do
// whatever a server announces.
int32_t versionNumber(int major, int minor) {
  // Version 1.2 becomes 258 and 4.0 becomes 1024, so versions compare as plain integers. Going
  // through uint32_t avoids signed overflow for a huge major.
  return static_cast<int32_t>(static_cast<uint32_t>(major) * 256u + static_cast<uint32_t>(minor & 0xFF));
}

// "V.major.minor" at text into its version number; -1 when absent.
int32_t parseVersion(const char* text) {
  const char* v = std::strstr(text, "V.");
  if (v == nullptr) return -1;
  int major = 0, minor = 0;
  if (std::sscanf(v + 2, "%d.%d", &major, &minor) != 2) return -1;
  return versionNumber(major, minor);
}

// The line of the reply that begins with key ("" when none), up to its end.
std::string findLine(const char* reply, const char* key) {
  // A hit in the middle of a line is passed over and the search resumes one character on. Only the
  // start of the reply or a preceding CR or LF counts as a line start.
  for (const char* p = std::strstr(reply, key); p != nullptr; p = std::strstr(p + 1, key)) {
    if (p != reply && p[-1] != '\n' && p[-1] != '\r') continue;
    size_t n = std::strcspn(p, "\r\n");
    return std::string(p, n);
  }
  return std::string();
}

// Cuts the text to fit and terminates it. The size must be at least 1, since size - 1 would wrap
// at 0.
void copyLimited(char* destination, const char* text, size_t length, size_t size) {
  if (length > size - 1) length = size - 1;
  std::memcpy(destination, text, length);
  destination[length] = '\0';
}

}  // namespace

ServerDetectState& SRVR_detect() { return detect; }

void SRVR_resetDetect() {
  detect = ServerDetectState{};
  // The file layer holds its own copy of the mode, which clearing the struct does not reach.
  FS_setRemoteMode(0);
  // 2 is the value that "method=post" selects in ILR_parseWebService.
  detect.ilrMethod = 2;
  std::strcpy(detect.ilrCgiPath, DEFAULT_ILR_CGI);
  basePath[0] = '\0';
}

ServerPageHooks& SRVR_pageHooks() { return pageHooks; }
void SRVR_resetPageHooks() { pageHooks = defaultPageHooks(); }

// The prefix matches in any case, the rest of the name only as written. A foreign name, or one
// with a digit right after the prefix, keeps 'd'.
int SRVR_detectServerLetter(const char* name) {
  PpoLink& link = PPO_link();
  link.serverLetter = 'd';
  if (name == nullptr || !STR_startsWithNoCase(FAMILY_PREFIX, name) || isDigit(name[FAMILY_PREFIX_LENGTH]))
    return link.serverLetter;
  const char* rest = name + FAMILY_PREFIX_LENGTH;
  static constexpr struct {
    const char* text;
    char letter;
  } LETTERS[] = {{"Vodu", 'e'},     {"XX7_", 'u'},  {"WebFactory", 'f'}, {"Beckhoff", 'g'},
                 {"Wago", 'j'},     {"Simatic", 'k'}, {"TBox", 'l'},     {"Phoenix", 'm'}};
  for (const auto& entry : LETTERS)
    if (STR_startsWith(entry.text, rest)) return link.serverLetter = entry.letter;
  // "Phoenix" also starts with P but was taken by the table above; here a digit must follow, as in
  // "pravonP4".
  if (rest[0] == 'P' && isDigit(rest[1])) return link.serverLetter = 'n';
  if (STR_startsWith("Samson", rest)) return link.serverLetter = 'i';
  if (STR_startsWith("Selectron", rest)) return link.serverLetter = 'h';
  return link.serverLetter;
}

// Sets the letter first, then starts from controller type 1, so names without an entry of their
// own, such as the Samson and Selectron ones, stay at 1. The result is 0 on each path; callers
// read the outcome from the link record and the detect state.
int SRVR_detectServerType(const char* name) {
  PpoLink& link = PPO_link();
  SRVR_detectServerLetter(name);
  link.controllerType = 1;
  detect.cgiSuffixCgi = 0;
  if (name == nullptr) return 0;
  if (STR_startsWithNoCase(FAMILY_PREFIX, name)) {
    CFG_setOptionBits(server_flags::FamilyApplet);
    const char* rest = name + FAMILY_PREFIX_LENGTH;
    if (isDigit(rest[0])) return 0;
    static constexpr struct {
      const char* text;
      int32_t state;
    } STATES[] = {{"WebFactory", 2}, {"Wago", 5}, {"Vodu", 1},  {"Simatic", 7},
                  {"Beckhoff", 3},   {"TBox", 8}, {"Phoenix", 1}};
    if (STR_startsWith("CoDeSysV2_", rest)) {
      link.controllerType = 11;
      // A positive kind makes ILR_configure return early, so no server query or page parameter
      // replaces type 11 there.
      detect.codesysKind = 1;
      pageHooks.createCodesysSession();
      return 0;
    }
    for (const auto& entry : STATES)
      if (STR_startsWith(entry.text, rest)) {
        link.controllerType = entry.state;
        return 0;
      }
    if (rest[0] == 'P' && isDigit(rest[1])) {
      link.controllerType = 12;
      cfg.http_version = 1;
    }
    return 0;
  }
  // The longer names must be tested before plain "webvisu", which is a prefix of both and would
  // give them type 11.
  if (STR_startsWithNoCase("webvisuappletV3", name) || STR_startsWithNoCase("webvisu.js", name))
    link.controllerType = 13;
  else if (STR_startsWithNoCase("webvisu", name))
    link.controllerType = 11;
  else if (std::strcmp(name, "VNC") == 0)
    link.controllerType = 14;
  else if (std::strcmp(name, "WEBPLC") == 0)
    LOG_error(604, "Unavailable service: %s\n", name);
  return 0;
}

void SRVR_applyServerSettings(char* buffer) {
  CL_readCgiSettings(buffer);
  // Has to run before the branches below, because it can change the controller type they test.
  ILR_configure(buffer);
  if (PPO_link().controllerType == 7) {
    // The S7 block settings come with the S7 module.
  } else if (PPO_link().controllerType == 3) {
    OPC_readEndpointSetting(buffer);
  } else if (PPO_link().controllerType == 5) {
    WAGO_readSettings(buffer);
  } else if (PPO_link().controllerType == 8) {
    const char* name = pageHooks.pageParameter("TBOXPPOFileName");
    copyLimited(detect.tboxReturnFile, name != nullptr ? name : "TBOXPPOFileName",
                std::strlen(name != nullptr ? name : "TBOXPPOFileName"), sizeof detect.tboxReturnFile);
  }
}

// Resets the protocol state, then settles it by server letter; letters without a case ask the
// server itself unless the type is already 10, 11 or 20. The buffer argument is not read.
void ILR_configure(char*) {
  PpoLink& link = PPO_link();
  detect.protocolReady = 0;
  detect.ilrUtf8 = 0;
  detect.ilrMethod = 2;
  if (detect.codesysKind > 0) return;
  switch (link.serverLetter) {
    case 'z':
      CFG_setOptionBits(server_flags::Utf8);
      link.controllerType = 22;
      detect.protocolReady = 1;
      link.serverUtf8 = 1;
      detect.ilrUtf8 = 1;
      // Returns instead of breaking, so the WebService page parameter cannot override this case.
      return;
    case 'x':
      CFG_setOptionBits(server_flags::Utf8);
      link.controllerType = 20;
      detect.protocolReady = 1;
      detect.ilrMethod = 1;
      link.serverUtf8 = 1;
      detect.ilrUtf8 = 1;
      break;
    case 'v':
      link.controllerType = 11;
      detect.protocolReady = 1;
      break;
    default:
      if (link.controllerType != 10 && link.controllerType != 11 && link.controllerType != 20)
        ILR_getServerInfo(SRVR_currentAddressText());
  }
  // Runs after the server's own answer, so a valid page parameter has the last word on the
  // settings it carries.
  if (const char* service = pageHooks.pageParameter("WebService"); service != nullptr) ILR_parseWebService(service);
}

// Asks the server for its service list once and feeds the reply to ILR_parseServerInfo. Returns 1
// when the answer was parsed, or without a request when the protocol is already settled or the
// link mode is 0.
int ILR_getServerInfo(const char*) {
  if (detect.protocolReady != 0 || PPO_link().linkMode == 0) {
    detect.protocolReady = 1;
    return 1;
  }
  std::string path = std::string(ILR_serverBasePath()) + "cgi-bin/GetSrvInfo.exe";
  char url[256];
  pageHooks.makeServerUrl("", path.c_str(), 0, url, sizeof url);
  // Always the own engine, whatever engine the other requests take.
  HttpRequest request{};
  request.method = HTTP_GET;
  request.url = url;
  HttpReply reply{};
  int error = HTTPS_execute(&request, &reply, &lastReplyInfo);
  int result = 0;
  if (error == 0 && reply.status == 200) {
    ILR_parseServerInfo(reply.data != nullptr ? reply.data : "");
    result = 1;
  }
  if (error == 0 && (reply.status == 401 || reply.status == 407)) {
    bool proxy = reply.status == 407;
    // A digest challenge is preferred when the server offered both kinds.
    const char* challenge = lastReplyInfo.digestChallenge != nullptr ? lastReplyInfo.digestChallenge
                                                                    : lastReplyInfo.basicChallenge;
    if (SRVR_onAuthRequired(SRVR_currentAddressText(), challenge != nullptr ? challenge : "", proxy ? 1 : 0) != 0)
      pageHooks.openLoginDialog();
    std::free(reply.data);
    // protocolReady stays 0 here, so a later call asks again once a login has been given. Other
    // failures fall through and set it, which stops repeated requests.
    return 0;
  }
  std::free(reply.data);
  detect.protocolReady = 1;
  return result;
}

int ILR_parseServerInfo(const char* reply) {
  PpoLink& link = PPO_link();
  detect.ilrUtf8 = 0;
  std::strcpy(detect.ilrCgiPath, DEFAULT_ILR_CGI);
  // Each matching line is parsed in turn and resets the CGI path, so with several present the last
  // of them decides path and controller type.
  for (const char* key : {"ILR=1", "ILR2=1", "ILR3=1"})
    if (std::string line = findLine(reply, key); !line.empty()) ILR_parseWebService(line.c_str());
  if (std::string line = findLine(reply, "UDP=1"); !line.empty()) {
    int32_t version = parseVersion(line.c_str());
    if (version >= 0) {
      detect.udpVersion = version;
      // Above 255 means version 1.0 or later. Type 1 then replaces whatever the ILR lines chose,
      // which is why this block follows them.
      if (version > 255) {
        CFG_setOptionBits(server_flags::LongList);
        link.controllerType = 1;
        detect.udpKeepSeconds = 30;
      }
    }
  }
  if (std::string line = findLine(reply, "LSWEBSERVER=1"); !line.empty()) {
    // The key takes 13 characters and one separator follows; the length check keeps the offset
    // inside the string. The limit 271 is version 1.15, so 1.16 (272) is the first to get the long
    // list.
    int32_t version = line.size() > 14 ? parseVersion(line.c_str() + 14) : -1;
    if (version > 271) CFG_setOptionBits(server_flags::LongList);
    CFG_setOptionBits(server_flags::LsWebServer);
  }
  if (cfg.debug_level >= 2) LOG_print(1, " .../cgi-bin/GetSrvInfo.exe\n%s\n", LOG_excerpt(reply).c_str());
  return 0;
}

// Reads an entry such as "ILR3=1,V.4.0,method=get": the 3 picks the .cgi path, 4.0 gives 1024 and
// so type 1 instead of 10, and get sets method 1. A missing digit counts as 1. Text that is not an
// enabled ILR entry changes nothing; the result is 0 either way.
int ILR_parseWebService(const char* text) {
  if (text == nullptr || !STR_startsWithNoCase("ILR", text)) return 0;
  const char* p = text + 3;
  int n = 1;
  if (isDigit(*p)) {
    n = *p - '0';
    if (n < 1 || n > 3) return 0;
    ++p;
  }
  if (*p != '=' || p[1] != '1') return 0;
  p += 2;
  PpoLink& link = PPO_link();
  link.controllerType = 10;
  std::strcpy(detect.ilrCgiPath, DEFAULT_ILR_CGI);
  if (n == 3) {
    detect.cgiSuffixCgi = 1;
    std::strcpy(detect.ilrCgiPath, "cgi-bin/ILRReadValues.cgi");
  }
  // Each round handles one comma-separated item and then jumps to the next comma. Unknown items
  // are skipped.
  while (*p != '\0') {
    if (*p == ',') ++p;
    while (*p == ' ') ++p;
    if (STR_startsWithNoCase("V.", p)) {
      int major = 0, minor = 0;
      if (std::sscanf(p + 2, "%d.%d", &major, &minor) == 2) {
        detect.ilrVersion = versionNumber(major, minor);
        if (detect.ilrVersion >= 1024) link.controllerType = 1;
      }
    } else if (STR_startsWithNoCase("delay_en=", p)) {
      detect.ilrDelayEnabled = std::atoi(p + 9) != 0 ? 1 : 0;
    } else if (STR_startsWithNoCase("charset=", p)) {
      const char* v = p + 8;
      if (*v == '"') ++v;
      int utf8 = STR_startsWithNoCase("utf-8", v) ? 1 : 0;
      detect.ilrUtf8 = utf8;
      link.serverUtf8 = utf8;
    } else if (STR_startsWithNoCase("name=", p)) {
      const char* v = p + 5;
      const char* end;
      if (*v == '"') {
        ++v;
        end = std::strchr(v, '"');
      } else {
        end = std::strchr(v, ',');
      }
      if (end == nullptr) end = v + std::strlen(v);
      // The leading slash is dropped because the path is kept relative, like the default one. An
      // empty name leaves the default in place.
      if (*v == '/') ++v;
      if (end > v) copyLimited(detect.ilrCgiPath, v, static_cast<size_t>(end - v), ILR_CGI_PATH_SIZE);
      // Continues behind the closing quote, so a comma inside a quoted name is not taken for the
      // next item.
      if (*end == '"') p = end + 1;
    } else if (STR_startsWithNoCase("method=", p)) {
      const char* v = p + 7;
      if (*v == '"') ++v;
      if (STR_startsWithNoCase("get", v))
        detect.ilrMethod = 1;
      else if (STR_startsWithNoCase("post", v))
        detect.ilrMethod = 2;
      else if (STR_startsWithNoCase("heap", v))
        detect.ilrMethod = 3;
    }
    const char* comma = std::strchr(p, ',');
    if (comma == nullptr) break;
    p = comma;
  }
  return 0;
}

// Empty or null text takes the link down and returns 0. An address that cannot be resolved also
// returns 0, but sets sockLastError and leaves the current server and link mode as they were.
int SRVR_setServer(const char* text) {
  PpoLink& link = PPO_link();
  if (text == nullptr || text[0] == '\0') {
    link.linkMode = 0;
    setRemoteFiles(0);
    PPO_markListChanged();
    pageHooks.requestFullRedraw();
    return 0;
  }
  if (SRVR_resolveHostText(numericHost, text) == SRVR_NO_ADDRESS) {
    sockLastError = -10;
    return 0;
  }
  SRVR_setHostText(text);
  std::snprintf(link.currentServer, sizeof link.currentServer, "%s", SRVR_currentAddressText());
  // Applies the same mode again for its side effects: the list is marked changed and the page
  // redrawn for the new server.
  if (link.linkMode > 0) SRVR_setLinkMode(link.linkMode);
  return 1;
}

void SRVR_setLinkMode(int mode) {
  if (mode < 0 || mode > 2) return;
  PpoLink& link = PPO_link();
  link.linkMode = mode;
  bool remoteFiles = mode != 0;
  // A configured remote mode keeps page files local even while linked, and the value 2 also forces
  // link mode 2.
  if (mode != 0 && cfg.remote_mode != 0) {
    remoteFiles = false;
    if (cfg.remote_mode == 2) link.linkMode = 2;
  }
  setRemoteFiles(remoteFiles ? 1 : 0);
  PPO_markListChanged();
  pageHooks.requestFullRedraw();
}

// Gives the folder that is put before CGI paths, valid until the next call. A CGI_RELATIVTOROOT
// page parameter comes first, with "./" standing for the page folder; then come the types and
// letters that use the whole page folder; otherwise only a "remote/" prefix is kept.
const char* ILR_serverBasePath() {
  const char* folder = pageHooks.pageFolder();
  if (folder == nullptr) folder = "";
  if (const char* root = pageHooks.pageParameter("CGI_RELATIVTOROOT"); root != nullptr && root[0] != '\0') {
    if (std::strcmp(root, "./") == 0) root = folder;
    copyLimited(basePath, root, std::strlen(root), sizeof basePath);
    return basePath;
  }
  int32_t state = PPO_link().controllerType;
  char letter = PPO_link().serverLetter;
  if (state == 5 || state == 20 || letter == 'e' || letter == 'u') {
    copyLimited(basePath, folder, std::strlen(folder), sizeof basePath);
    return basePath;
  }
  basePath[0] = '\0';
  if (!STR_startsWith("remote/", folder)) return basePath;
  // For "remote/a/pages/" the result is "remote/a/". For "remote/a/relay/b/pages/" the relay
  // element is kept too, giving "remote/a/relay/b/". A folder that lacks a needed slash gives an
  // empty base.
  const char* element = folder + 7;
  const char* slash = std::strchr(element, '/');
  if (slash == nullptr) return basePath;
  const char* end = slash + 1;
  if (STR_startsWith("/relay/", slash)) {
    const char* after = slash + 7;
    const char* next = std::strchr(after, '/');
    if (next == nullptr) return basePath;
    end = next + 1;
  }
  copyLimited(basePath, folder, static_cast<size_t>(end - folder), sizeof basePath);
  return basePath;
}
