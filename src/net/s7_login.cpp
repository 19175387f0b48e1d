#include "net/s7_login.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/clock.h"
#include "core/config_record.h"
#include "core/log.h"
#include "core/str.h"
#include "data/co_store.h"
#include "net/cl_request.h"
#include "net/ilr_xml.h"
#include "net/s7_jsonrpc.h"
#include "net/srvr_auth.h"

int32_t& s7LoginState = cfg.s7LoggedIn;
char s7SessionCookie[S7_COOKIE_SIZE] = "";
char s7WebSecure[S7_COOKIE_SIZE] = "";
char s7Token[S7_COOKIE_SIZE] = "";

namespace {

constexpr int kBodyLimit = 4096;
constexpr const char* kFormType = "application/x-www-form-urlencoded";

void nothing() {}
bool noDialog() { return false; }
S7Hooks hooks{.reloadCurrentUrl = nothing, .openAuthPage = nothing, .closeLoginDialog = noDialog};

// The login dialog's confirm handler waits for LV_AUTH.action.
bool handlerPending = false;

// The S7 user of the start URL and the controller (host key) it was given for.
struct StartUser {
  std::string host;
  std::string user;
  std::string pass;
};
StartUser startUser;

// The last new login after an ended session failed at this tick.
std::optional<int64_t> reloginFailedAt;

std::string coText(const char* name) {
  const char* value = CO_getValue(name);
  return value != nullptr ? value : "";
}

void wipe(std::string& s) { std::fill(s.begin(), s.end(), '\0'); }

std::string formEncoded(const std::string& text) {
  std::string out(static_cast<size_t>(ILR_urlEncode(nullptr, text.c_str())) + 1, '\0');
  ILR_urlEncode(out.data(), text.c_str());
  out.resize(out.size() - 1);
  return out;
}

// Where the host of an http:// or https:// URL ends; npos for other texts.
size_t hostEnd(const std::string& url) {
  size_t start;
  if (STR_startsWithNoCase("http://", url.c_str()))
    start = 7;
  else if (STR_startsWithNoCase("https://", url.c_str()))
    start = 8;
  else
    return std::string::npos;
  size_t slash = url.find('/', start);
  return slash == std::string::npos ? url.size() : slash;
}

// The session cookies of both forms the controller sets at a login.
constexpr const char* kLoginCookies[] = {"siemens_ad_session", "siemens_web_secure", "token"};

// The value of cookie `name` the host set, at most 127 characters; false when it
// set none or an empty one (which clears a session rather than opening one).
bool hostCookie(const char* name, const std::string& host, char* out) {
  const char* value = SRVR_hostCookieValue(name, host.c_str());
  if (value == nullptr || value[0] == '\0') return false;
  STR_copy(out, value, S7_COOKIE_SIZE);
  return true;
}

// The host key of the current page's controller ("" when the page is no http(s) URL).
std::string currentPageHost() {
  const std::string url = coText("@CURRENT_URL");
  return hostEnd(url) != std::string::npos ? SRVR_hostKey(url) : std::string();
}

// Posts the login form with user and password to the current page's controller:
// the post's result (0: the login took), or nothing when no form could be made
// (logged). The password is wiped.
std::optional<int> postLogin(const std::string& user, std::string& pass) {
  std::string url = coText("@CURRENT_URL");
  size_t end = hostEnd(url);
  if (end == std::string::npos) {
    wipe(pass);
    LOG_print(0, "S7 Authentication Failed (%d)!\n", 0);
    return std::nullopt;
  }
  // The password goes only over TLS, whichever engine carries it.
  if (STR_startsWithNoCase("http://", url.c_str())) {
    url.replace(0, 7, "https://");
    end += 1;
  }
  std::string loginUrl = url.substr(0, end) + "/FormLogin";
  std::string body = "Redirection=&Login=" + formEncoded(user) + "&Password=" + formEncoded(pass);
  wipe(pass);
  if (body.size() > static_cast<size_t>(kBodyLimit)) {
    wipe(body);
    LOG_error(0, "S7: login form too long\n");
    return std::nullopt;
  }
  LOG_print(0, "S7: POST %s ", loginUrl.c_str());
  LOG_print(0, "(%u bytes)\n", static_cast<unsigned>(body.size()));
  int result = S7_takeLoginCookies(loginUrl.c_str(), body.c_str());
  wipe(body);
  return result;
}

}  // namespace

S7Hooks& S7_hooks() { return hooks; }
void S7_resetHooks() { hooks = S7Hooks{.reloadCurrentUrl = nothing, .openAuthPage = nothing, .closeLoginDialog = noDialog}; }

void S7_formLogin() {
  std::string user, pass;
  if (S7_loginUser(currentPageHost(), &user, &pass)) {
    CO_setValue("LV_AUTH.user", user.c_str());
    CO_setValue("LV_AUTH.pass", pass.c_str());
  }
  wipe(pass);
  handlerPending = true;
  CO_setValue("LV_AUTH.cancel_en", "1");
  bool first = cfg.s7LoginAttempts++ == 0;
  if (first && !user.empty()) {
    handlerPending = false;
    S7_formLoginRun("1");
    if (s7LoginState != 0) return;
    handlerPending = true;
  }
  hooks.openAuthPage();
}

void S7_formLoginRun(const char* result) {
  if (result != nullptr && std::strcmp(result, "9") == 0) {
    S7_formLoginAborted();
    return;
  }
  std::string user = coText("LV_AUTH.user");
  std::string pass = coText("LV_AUTH.pass");
  // The password has done its work once the form is built.
  if (!pass.empty()) CO_setValue("LV_AUTH.pass", "");
  bool first = cfg.s7LoginAttempts <= 1;
  std::optional<int> posted = postLogin(user, pass);
  if (!posted) return;
  if (*posted != 0) {
    LOG_print(0, "S7 Authentication Failed (%d)!\n", ILR_statusReply());
    if (first) s7LoginState = 2;
    hooks.reloadCurrentUrl();
    return;
  }
  LOG_print(0, "S7 Authentication succeed\n");
  S7_formLoginSucceeded();
}

void S7_formLoginSucceeded() {
  s7LoginState = 1;
  reloginFailedAt.reset();
  hooks.reloadCurrentUrl();
  LOG_print(0, "S7-Login succeed\n");
}

void S7_formLoginAborted() {
  LOG_print(0, "S7-Login aborted\n");
  s7LoginState = 9;
  handlerPending = false;
  if (!hooks.closeLoginDialog()) hooks.reloadCurrentUrl();
}

int S7_postForm(const char* url, const char* body) {
  ILR_clearStatusReply();
  int result = CLHTTP_sendHttpPostRequestWithBody(21, url, body, static_cast<int>(std::strlen(body)), kFormType,
                                                  nullptr, nullptr);
  int status = ILR_statusReply();
  if (status >= 200 && status < 400) return 0;
  if (status >= 400) return status;
  return result != 0 && result != -1 ? result : -1;
}

int S7_takeLoginCookies(const char* url, const char* body) {
  s7SessionCookie[0] = s7WebSecure[0] = s7Token[0] = '\0';
  std::string text = url != nullptr ? url : "";
  if (hostEnd(text) == std::string::npos) return 2;
  // Only what this reply sets tells a taken login: a session cookie kept from an
  // earlier login would make a refusal (the form again, a redirect to it) a success.
  std::string host = SRVR_hostKey(text);
  for (const char* name : kLoginCookies) SRVR_dropHostCookie(name, host.c_str());
  int result = S7_postForm(text.c_str(), body != nullptr ? body : "");
  if (result != 0) return result;
  if (hostCookie("siemens_ad_session", host, s7SessionCookie)) return 0;
  hostCookie("siemens_web_secure", host, s7WebSecure);
  hostCookie("token", host, s7Token);
  return s7WebSecure[0] != '\0' && s7Token[0] != '\0' ? 0 : 2;
}

int S7_formLogout() {
  int result = 0;
  std::string url = coText("@CURRENT_URL");
  size_t end = hostEnd(url);
  if (s7LoginState == 1 && s7SessionCookie[0] != '\0') {
    std::string body = std::string("Redirection=&Cookie=") + s7SessionCookie;
    s7SessionCookie[0] = '\0';
    s7LoginState = 0;
    if (url.find("/awp/") != std::string::npos && end != std::string::npos) {
      std::string logoutUrl = url.substr(0, end) + "/FormLogin?LOGOUT";
      result = S7_postForm(logoutUrl.c_str(), body.c_str());
      if (result == 0)
        LOG_print(0, "S7 Logout done (%d)\n", ILR_statusReply());
      else
        LOG_print(0, "S7 Logout failed (%d)\n", ILR_statusReply());
    }
    wipe(body);
  }
  if (s7SessionToken != nullptr && url.find("/~") != std::string::npos && end != std::string::npos) {
    if (S7_apiLogout() == 0) S7_forgetSession();
  }
  return result;
}

bool S7_formLoginAgain() {
  if (handlerPending || s7LoginState == 9) return false;
  // Only the operator could answer a login without a user to log in with, and a
  // background read never asks the operator: the part stays a failed read (marked),
  // told once until the reads come whole again.
  std::string user, pass;
  if (!S7_loginUser(currentPageHost(), &user, &pass)) {
    LOG_print(0, "S7: the controller answered a block read with its login page and no S7 user is set: "
                 "the part is not available\n");
    return true;
  }
  // A web server that restarts refuses logins for a moment: the reads stay failed
  // reads until the next try is due.
  const int64_t now = CLK_tickMs();
  if (reloginFailedAt && now - *reloginFailedAt < S7_RELOGIN_SPACING_MS) {
    wipe(pass);
    return false;
  }
  LOG_print(0, "S7: the controller answered with its login page: logging in again\n");
  s7LoginState = 0;
  s7SessionCookie[0] = s7WebSecure[0] = s7Token[0] = '\0';
  cfg.s7LoginAttempts = 0;
  std::optional<int> posted = postLogin(user, pass);
  if (posted && *posted == 0) {
    LOG_print(0, "S7 Authentication succeed\n");
    S7_formLoginSucceeded();
    return true;
  }
  // Neither the dialog nor a reload: nobody may be at the panel, and the page runs on
  // with its values marked until a login takes.
  if (posted) LOG_print(0, "S7 Authentication Failed (%d)!\n", ILR_statusReply());
  LOG_print(0, "S7: the values stay unavailable, the next login in %d s\n",
            static_cast<int>(S7_RELOGIN_SPACING_MS / 1000));
  // The spacing counts from the failure: a login form that kept the worker until its
  // time-out is not asked again at once.
  reloginFailedAt = CLK_tickMs();
  return false;
}

void S7_holdStartUser(const char* url, const char* user, const char* pass) {
  if (url == nullptr || user == nullptr || user[0] == '\0') return;
  wipe(startUser.pass);
  startUser = StartUser{SRVR_hostKey(url), user, pass != nullptr ? pass : ""};
}

bool S7_loginUser(const std::string& host, std::string* user, std::string* pass, bool configured) {
  if (!startUser.user.empty() && !host.empty() && host == startUser.host) {
    *user = startUser.user;
    *pass = startUser.pass;
    return true;
  }
  if (!configured) return false;
  *user = coText("LV_Config.S7_user");
  if (user->empty()) return false;
  *pass = coText("LV_Config.S7_pass");
  return true;
}

bool S7_takeAuthAction(const char* text) {
  if (!handlerPending) return false;
  handlerPending = false;
  S7_formLoginRun(text);
  return true;
}

void S7_resetLogin() {
  s7LoginState = 0;
  cfg.s7LoginAttempts = 0;
  s7SessionCookie[0] = s7WebSecure[0] = s7Token[0] = '\0';
  handlerPending = false;
  wipe(startUser.pass);
  startUser = StartUser{};
  reloginFailedAt.reset();
  S7_resetHooks();
}
