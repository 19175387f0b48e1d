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
#include "net/srvr_auth.h"
#include "net/srvr_client.h"
#include "net/srvr_detect.h"
#include "net/srvr_host.h"

namespace {

// The keep-alive client's request and head buffers of a portal exchange.
constexpr int kSlotBufferSize = 1024;

bool inetEnabled() { return (cfg.mfc_http_en & 1) != 0; }

// A GET through the back end in use; the HTTP status, or 0 when nothing came back.
int portalGet(const std::string& url) {
  int length = 0, error = 0, status = 0;
  char* text = inetEnabled() ? INET_requestText(url.c_str(), &length, &error, &status)
                             : HTTPS_requestText(url.c_str(), &length, &error, &status);
  std::free(text);
  return status > 0 && status < 1000 ? status : 0;
}

// A GET over a fresh slot of the keep-alive client, its head read within the
// engines' request deadline and the slot closed; false when no slot connects or the
// head did not come in time.
bool slotGet(const char* host, const char* path) {
  SrvrDeadline deadline = SRVR_requestDeadline();
  int slot = SRVR_connect(host, nullptr);
  if (slot == 0) return false;
  char buffer[kSlotBufferSize + 1];
  if (SRVR_WriteGetHeader(slot, "GET", nullptr, path, nullptr, 0, buffer, kSlotBufferSize) > 0) {
    char* body = nullptr;
    int bodyBytes = 0, status = 0;
    SRVR_readResponseHeadBy(slot, buffer, kSlotBufferSize, &body, &bodyBytes, &status, &deadline);
  }
  SRVR_closeSlot(slot);
  if (deadline.passed) LOG_print(1, "No complete reply within %d ms: %s\n", deadline.ms, host);
  return !deadline.passed;
}

// The session cookie text the portal's host gets.
bool haveSession(const char* host, bool https) {
  SRVR_setRequestTarget(host, https);
  const char* text = SRVR_cookieHeaderText();
  return text != nullptr && text[0] != '\0';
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
  SRVR_initOnce();
  if (SRVR_setServer(host) == 0) {
    LOG_error(0, "Unreachable host\n %s\n", host);
    return 0;
  }
  // An https portal is only ever spoken to over TLS, by either engine; the
  // keep-alive client speaks plain http only.
  std::string root = std::string(https ? "https://" : "http://") + host + "/";
  LOG_print(0, "OXA-Login, %sservlet/oxalogin\n", root.c_str());
  // The account goes escaped into the query; the log masks the password.
  std::string login =
      "servlet/oxalogin?user=" + SRVR_escapedValue(cfg.oxa_user) + "&password=" + SRVR_escapedValue(cfg.oxa_pass);
  bool answered = https ? portalGet(root + login) != 0 : slotGet(host, login.c_str());
  if (!answered) {
    LOG_error(0, "Unreachable host\n %s\n", host);
    return 0;
  }
  int result = 0;
  if (haveSession(host, https)) {
    result = https && inetEnabled() ? 3 : 1;
    // The back end keeps cookies of its own: it logs in too, so that its requests
    // carry the session.
    if (!https && inetEnabled()) {
      portalGet(root + login);
      result = haveSession(host, https) ? 3 : 1;
    }
  }
  if (https)
    portalGet(root + "servlet/oxahome");
  else
    slotGet(host, "servlet/oxahome");
  if (result == 0) LOG_error(0, "Login failed on OXA-Portal %s\n", host);
  return result;
}
