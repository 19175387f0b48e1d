#include "net/s7_login.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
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
bool noRest(int64_t) { return false; }
constexpr S7Hooks kDefaultHooks{
    .reloadCurrentUrl = nothing, .openAuthPage = nothing, .closeLoginDialog = noDialog, .rest = noRest};
S7Hooks hooks = kDefaultHooks;

// The login dialog's confirm handler waits for LV_AUTH.action.
bool handlerPending = false;

// The S7 user of the start URL and the controller (host key) it was given for.
struct StartUser {
  std::string host;
  std::string user;
  std::string pass;
};
StartUser startUser;

// The last automatic login that did not take: when, and whether the controller
// refused its user and password (else it could not take it: busy, broken, silent).
struct FailedLogin {
  int64_t at = 0;
  bool refused = false;
  size_t credentials = 0;  // digest of the refused user and password
  int32_t refusals = 0;    // of these credentials in a row
};
std::optional<FailedLogin> lastFailure;

size_t credentialDigest(const std::string& user, const std::string& pass) {
  return std::hash<std::string>{}(user + '\0' + pass);
}

// The time until the next automatic login with these credentials is due (0: now).
int64_t loginDueIn(const std::string& user, const std::string& pass) {
  if (!lastFailure) return 0;
  // A user or password set anew is tried at once: a typo put right waits for nothing.
  if (lastFailure->refused && lastFailure->credentials != credentialDigest(user, pass)) return 0;
  // A web server that starts may answer its login page before it takes logins: only
  // a second refusal in a row is the user's or password's.
  const int64_t spacing = lastFailure->refusals >= 2 ? S7_REFUSED_LOGIN_SPACING_MS : S7_RELOGIN_SPACING_MS;
  return std::max<int64_t>(0, lastFailure->at + spacing - CLK_tickMs());
}

// Whether the controller refused these credentials twice in a row: the user's or
// password's to put right.
bool refusedTwice(const std::string& user, const std::string& pass) {
  return lastFailure && lastFailure->refusals >= 2 && lastFailure->credentials == credentialDigest(user, pass);
}

// Whether a post's result refuses the user or password: the controller answered, and
// set no session (a 401 or 403, or its login form again, or a redirect to it).
bool refusedResult(int result) { return result == 2 || result == 401 || result == 403; }

// Notes an automatic login that did not take and says why: a refusal once for its
// user and password (the operator's to put right), any other failure at each try.
// `next` says what follows a refusal of these credentials.
void noteFailure(int result, const std::string& user, const std::string& pass, const char* next) {
  const bool refused = refusedResult(result);
  const size_t digest = refused ? credentialDigest(user, pass) : 0;
  const bool again = lastFailure && lastFailure->refused && refused && lastFailure->credentials == digest;
  const int32_t refusals = refused ? (again ? lastFailure->refusals + 1 : 1) : 0;
  LOG_print(0, "S7 Authentication Failed (%d)!\n", ILR_statusReply());
  if (refusals == 2)
    LOG_error(0, "S7: the controller refused the login of user \"%s\": user or password refused. %s\n",
              LOG_excerpt(user).c_str(), next);
  else if (refusals < 2)
    LOG_print(0, "S7: the controller did not take the login: the next login in %d s\n",
              static_cast<int>(S7_RELOGIN_SPACING_MS / 1000));
  // The spacing counts from the failure: a login form that kept the worker until its
  // time-out is not asked again at once.
  lastFailure = FailedLogin{CLK_tickMs(), refused, digest, refusals};
}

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
void S7_resetHooks() { hooks = kDefaultHooks; }

namespace {

// The page loader's login with the S7 user: once it is due (the load rests until
// then; a user or password set meanwhile is due at once), posted; a failure reloads
// the page, which comes as the login page again and so tries again. Credentials the
// controller refused twice are not posted again: the dialog lets an operator give
// the right ones, the settings may give them too.
void automaticLogin(bool first) {
  const std::string host = currentPageHost();
  std::string user, pass;
  for (;;) {
    if (!S7_loginUser(host, &user, &pass)) return;
    const int64_t wait = loginDueIn(user, pass);
    if (wait == 0) break;
    const bool refused = refusedTwice(user, pass);
    wipe(pass);
    if (refused) {
      handlerPending = true;
      hooks.openAuthPage();
      return;
    }
    // In short rests, so that new credentials are taken at once.
    if (!hooks.rest(std::min<int64_t>(wait, 1000))) return;
  }
  std::string tried = pass;
  std::optional<int> posted = postLogin(user, pass);
  if (posted && *posted == 0) {
    wipe(tried);
    LOG_print(0, "S7 Authentication succeed\n");
    S7_formLoginSucceeded();
    return;
  }
  if (posted) noteFailure(*posted, user, tried, "The login dialog asks for them");
  wipe(tried);
  if (first) s7LoginState = 2;
  hooks.reloadCurrentUrl();
}

}  // namespace

void S7_formLogin() {
  std::string user, pass;
  const bool automatic = S7_loginUser(currentPageHost(), &user, &pass);
  wipe(pass);
  CO_setValue("LV_AUTH.cancel_en", "1");
  const bool first = cfg.s7LoginAttempts++ == 0;
  // Nobody may be at the panel (a power-up): a login with the S7 user does not wait
  // for the dialog while the controller may yet take it.
  if (automatic) {
    CO_setValue("LV_AUTH.user", user.c_str());
    handlerPending = false;
    automaticLogin(first);
    return;
  }
  handlerPending = true;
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
  lastFailure.reset();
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
  // A web server that restarts refuses logins for a moment, a wrong password for
  // good: the reads stay failed reads until the next try is due.
  if (loginDueIn(user, pass) > 0) {
    wipe(pass);
    return false;
  }
  LOG_print(0, "S7: the controller ended the session: logging in again\n");
  s7LoginState = 0;
  s7SessionCookie[0] = s7WebSecure[0] = s7Token[0] = '\0';
  cfg.s7LoginAttempts = 0;
  std::string tried = pass;
  std::optional<int> posted = postLogin(user, pass);
  if (posted && *posted == 0) {
    wipe(tried);
    LOG_print(0, "S7 Authentication succeed\n");
    S7_formLoginSucceeded();
    return true;
  }
  // Neither the dialog nor a reload: nobody may be at the panel, and the page runs on
  // with its values marked until a login takes.
  if (posted)
    noteFailure(*posted, user, tried,
                ("It is tried again in " + std::to_string(S7_REFUSED_LOGIN_SPACING_MS / 60000) +
                 " min, or at once when the S7 user or password changes")
                    .c_str());
  wipe(tried);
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
  lastFailure.reset();
  S7_resetHooks();
}
