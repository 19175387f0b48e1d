#pragma once
// The form login of Siemens S7 web servers (family applet suffix "Simatic"): the
// panel posts the login form before the controller's pages and services answer,
// keeps the session cookies the server sets, and logs out at shutdown or when it
// leaves the controller's pages. Main worker thread only.
#include <cstdint>

constexpr int32_t S7_COOKIE_SIZE = 128;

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
};
S7Hooks& S7_hooks();
void S7_resetHooks();

void S7_formLogin();
void S7_formLoginRun(const char* result);
void S7_formLoginSucceeded();
void S7_formLoginAborted();
// Posts the login form and takes the session cookies its reply set: 0 success, 2
// no session cookie, else the post's result.
int S7_takeLoginCookies(const char* url, const char* body);
int S7_postForm(const char* url, const char* body);
int S7_formLogout();
// A service of the controller answered with its login page: the session has ended.
// Forgets it and starts the login again (the automatic one first), unless a login
// waits for the operator, was cancelled, or failed automatically; true when started.
bool S7_formLoginAgain();
// The login dialog's confirm handler is pending: it takes the text written to
// LV_AUTH.action once (true when it did).
bool S7_takeAuthAction(const char* text);

// Back to program start (tests).
void S7_resetLogin();
