/*
 * Holds one table of replaceable functions through which network code reaches the rest of the
 * program. It starts with neutral answers (false, zero, empty text, null) plus working defaults
 * for the cnonce, the request URL and the INET back end. Other code overwrites members through
 * NET_hooks, and NET_resetHooks restores the whole set.
 */
#include "net/net_hooks.h"

#include <cstdio>

#include "core/config_record.h"
#include "net/http_types.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/srvr_files.h"
#include "net/srvr_host.h"
#include "platform/os_auth.h"

namespace {

bool notLoading() { return false; }
const char* emptyText() { return ""; }
char noLetter() { return 0; }
const char* noToken(const char*) { return nullptr; }
void nothing() {}
bool no() { return false; }

// Four 16-bit words at four hex digits each give 16 characters, so out must hold 17 bytes with the
// terminator.
void randomCnonce(char* out) {
  uint16_t words[4] = {};
  OS_randomBytes(words, sizeof words);
  std::snprintf(out, 17, "%04X%04X%04X%04X", words[0], words[1], words[2], words[3]);
}

// A file's name in a request URL: a '#' would end the path there (the rest a
// fragment no server sees), a control byte the request line; both go escaped, so
// the URL names the file and nothing else.
void appendName(std::string& url, const char* name) {
  for (; *name != '\0'; ++name) {
    // Unsigned, because a negative char from 0x80 up would pass the b < 0x20 test and be escaped.
    const auto b = static_cast<unsigned char>(*name);
    if (b == '#' || b < 0x20 || b == 0x7F) {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", b);
      url += escaped;
    } else {
      url += *name;
    }
  }
}

// Base and path are joined without a separator: "/web/" and "/a.htm" end as "web/a.htm", but
// "/web" would give "weba.htm". Either may be null.
std::string requestUrl(const char* base, const char* path) {
  std::string url = (cfg.optionBits & server_flags::Https) != 0 ? "https://" : "http://";
  url += SRVR_currentHostText();
  url += '/';
  if (base != nullptr) {
    while (*base == '/') ++base;
    appendName(url, base);
  }
  if (path != nullptr) {
    while (*path == '/') ++path;
    appendName(url, path);
  }
  return url;
}

// The RAM-file lambda is needed because INET_getToRamFile takes the URL first, the hook the RAM
// name.
NetHooks defaults() {
  return NetHooks{.startPageLoading = notLoading,
                  .refererText = emptyText,
                  .serverLetter = noLetter,
                  .s7SessionToken = noToken,
                  .initKeepAliveClient = nothing,
                  .makeCnonce = randomCnonce,
                  .makeRequestUrl = requestUrl,
                  .pageFolder = emptyText,
                  .setServerBase = [](const char*) {},
                  .dialogKindShown = [] { return int32_t{0}; },
                  .zipArchivesUnpacked = no,
                  .codesysV2StartPage = no,
                  .closeVnc = no,
                  .backEndGetToRamFile = [](const char* ramName, const char* url, int* error,
                                            int* status) { return INET_getToRamFile(url, ramName, error, status); },
                  .backEndRequestText = INET_requestText,
                  .backEndRun = INET_run,
                  .backEndOpenStream = INET_openStream,
                  .chooseUploadFile = [](char*, int) { return false; }};
}

NetHooks hooks = defaults();

}  // namespace

NetHooks& NET_hooks() { return hooks; }
// Assigns in place, so references from NET_hooks stay valid.
void NET_resetHooks() { hooks = defaults(); }
