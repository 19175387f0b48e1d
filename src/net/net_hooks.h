#pragma once
// Services of later modules that the HTTP client calls; each has a safe default
// until its module registers itself.
#include <cstdint>

struct NetHooks {
  // True while the view manager loads a start page (default: false).
  bool (*startPageLoading)();
  // The Referer text of the current page, "" for none (default: "").
  const char* (*refererText)();
  // The server-type letter of the current server, 0 before detection (default: 0).
  char (*serverLetter)();
  // The Siemens S7 session token, or null while there is none (default: null).
  const char* (*s7SessionToken)();
  // Starts the keep-alive client when it has not started (default: nothing).
  void (*initKeepAliveClient)();
};
NetHooks& NET_hooks();
void NET_resetHooks();
