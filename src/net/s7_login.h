#pragma once
// The form login of Siemens S7 web servers (family applet suffix "Simatic"): the
// panel posts the login form before the controller's pages and services answer,
// keeps the session cookies the server sets, and logs out at shutdown or when it
// leaves the controller's pages. Main worker thread only.
#include <cstdint>
#include <string>

constexpr int32_t S7_COOKIE_SIZE = 128;
// A controller that refused a new login, or could not take it (its web server
// restarting), is asked again once this much time has passed: neither every cycle
// nor never. The web API's new sessions keep the same spacing.
constexpr int64_t S7_RELOGIN_SPACING_MS = 10000;
// A login the controller refused twice in a row for its user or password is tried
// again only after this long (or at once when the S7 user or password changes): a
// panel with a typo must not lock out an account that locks after a few failures.
constexpr int64_t S7_REFUSED_LOGIN_SPACING_MS = 15 * 60 * 1000;

// 0 none, 1 logged in, 2 the first automatic attempt failed, 9 aborted by the operator.
extern int32_t& s7LoginState;
// Cookie values kept after the login (at most 127 characters, up to the first ';').
extern char s7SessionCookie[S7_COOKIE_SIZE];
extern char s7WebSecure[S7_COOKIE_SIZE];
extern char s7Token[S7_COOKIE_SIZE];

// What the login needs of the view manager; safe defaults until it registers.
struct S7Hooks {
  // Starts the current URL again (default: nothing).
  void (*reloadCurrentUrl)();
  // Opens the authentication page (dialog kind 106) over the page (default: nothing).
  void (*openAuthPage)();
  // Closes the login dialog when one is open over a page; false when none was (default: false).
  bool (*closeLoginDialog)();
  // The page load rests this long, serving what other threads hand over; false when
  // the program ends or another page was asked for meanwhile (default: false at once).
  bool (*rest)(int64_t ms);
};
S7Hooks& S7_hooks();
void S7_resetHooks();

// The page loader's login: with an S7 user (the start URL's or the configured one)
// the form is posted by itself, each time the page comes as the login page, and a
// login that failed is tried again once its spacing has passed, not by the dialog.
// Without one, and once the controller refused the user's password twice, the login
// dialog asks the operator.
void S7_formLogin();
void S7_formLoginRun(const char* result);
void S7_formLoginSucceeded();
void S7_formLoginAborted();
// Posts the login form and takes the session cookies its reply set: 0 success, 2
// no session cookie, else the post's result.
int S7_takeLoginCookies(const char* url, const char* body);
int S7_postForm(const char* url, const char* body);
int S7_formLogout();
// A service of the controller answered with its login page, a redirect to it or a
// 403: the session has ended. Forgets it and logs in again with the automatic login's
// user, unless a login waits for the operator or was cancelled; a login that failed is
// tried again once its spacing has passed (a refused one's, or at once with a new user
// or password). True when a new login took (or no user is there to log in with).
bool S7_formLoginAgain();
// The start URL named an S7 user ("login=" and "password=" of its query): it holds
// for the run, for that URL's controller only, whatever reloads the page; it never
// joins the configuration variables, so no save writes it into a file.
void S7_holdStartUser(const char* url, const char* user, const char* pass);
// The user the automatic login logs in with at `host` (a host key): the start URL's
// when it was given for that controller, else the configured LV_Config.S7_user (when
// `configured`). False when there is none.
bool S7_loginUser(const std::string& host, std::string* user, std::string* pass, bool configured = true);
// The login dialog's confirm handler is pending: it takes the text written to
// LV_AUTH.action once (true when it did).
bool S7_takeAuthAction(const char* text);

// Back to program start (tests).
void S7_resetLogin();
