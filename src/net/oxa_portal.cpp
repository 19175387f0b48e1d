#include "net/oxa_portal.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"
#include "net/inet.h"
#include "net/lv_https.h"
#include "net/sock.h"
#include "net/srvr_host.h"

namespace {

// Room for a 39-byte setting with every byte escaped.
constexpr size_t kEscapedRoom = 160;

std::string escaped(const char* value) {
  char buffer[kEscapedRoom];
  STR_copy(buffer, value, 40);
  return SRVR_escapeValue(buffer);
}

bool inetEnabled() { return (cfg.mfc_http_en & 1) != 0; }

// A GET through the back end in use; the HTTP status, or 0 when nothing came back.
int portalGet(const std::string& url) {
  int length = 0, error = 0, status = 0;
  char* text = inetEnabled() ? INET_requestText(url.c_str(), &length, &error, &status)
                             : HTTPS_requestText(url.c_str(), &length, &error, &status);
  std::free(text);
  return status > 0 && status < 1000 ? status : 0;
}

}  // namespace

int OXA_loginIfRemote(int result, const char* url) {
  if (cfg.oxa_user[0] == '\0') return result;
  if (url == nullptr) return 0;
  bool https;
  const char* host;
  if (STR_startsWithNoCase("http://", url)) {
    https = false;
    host = url + 7;
  } else if (STR_startsWithNoCase("https://", url)) {
    https = true;
    host = url + 8;
  } else {
    return 0;
  }
  const char* slash = std::strchr(host, '/');
  if (slash == nullptr || std::strncmp(slash, "/remote/", 8) != 0) return 0;
  return OXA_portalLogin(std::string(host, static_cast<size_t>(slash - host)).c_str(), https);
}

int OXA_portalLogin(const char* host, bool https) {
  if (host == nullptr || host[0] == '\0') return 0;
  STR_copy(cfg.currentCookie, cfg.cookie, sizeof cfg.currentCookie);
  SRVR_setHostText(host);
  // An https portal is only ever spoken to over TLS, by either engine.
  std::string root = std::string(https ? "https://" : "http://") + host + "/";
  LOG_print(0, "OXA-Login, %sservlet/oxalogin\n", root.c_str());
  // The account goes escaped into the query; the log masks the password.
  std::string login = root + "servlet/oxalogin?user=" + escaped(cfg.oxa_user) + "&password=" + escaped(cfg.oxa_pass);
  int result = 0;
  if (portalGet(login) == 0) {
    LOG_error(0, "Unreachable host\n %s\n", host);
    return 0;
  }
  if (cfg.currentCookie[0] != '\0') result = inetEnabled() ? 3 : 1;
  portalGet(root + "servlet/oxahome");
  if (result == 0) LOG_error(0, "Login failed on OXA-Portal %s\n", host);
  return result;
}
