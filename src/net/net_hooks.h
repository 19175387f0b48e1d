#pragma once
// Services of later modules that the HTTP client calls; each has a safe default
// until its module registers itself.
#include <cstdint>
#include <string>

struct HttpRequest;
struct StreamRequest;

struct NetHooks {
  // True while the view manager loads a start page (default: false).
  bool (*startPageLoading)();
  // The Referer text of the current page, "" for none (default: "").
  const char* (*refererText)();
  // The server-type letter of the current server, 0 before detection (default: 0).
  char (*serverLetter)();
  // The Siemens S7 session token for a request to host (a URL or host[:port]), or
  // null while there is none for that server (default: null).
  const char* (*s7SessionToken)(const char* host);
  // Starts the keep-alive client when it has not started (default: nothing).
  void (*initKeepAliveClient)();
  // Writes the client nonce of a Digest answer (default: 64 random bits in hex).
  void (*makeCnonce)(char* out);
  // The absolute URL of a file of the current server in a folder (default:
  // scheme of the server flags, the current host text, base and path).
  std::string (*makeRequestUrl)(const char* base, const char* path);
  // The folder of the current page, "" or ending with '/' (default: "").
  const char* (*pageFolder)();
  // A start page fetched from this URL: its server becomes the page's server (default: nothing).
  void (*setServerBase)(const char* url);
  // Kind of the dialog page shown over the page, 0 none (default: 0).
  int32_t (*dialogKindShown)();
  // True when a ZIP archive of the page parameters was unpacked (default: false).
  bool (*zipArchivesUnpacked)();
  // True while the start page is a CoDeSys V2 visualization (default: false).
  bool (*codesysV2StartPage)();
  // Closes the VNC connection; true when one existed (default: false).
  bool (*closeVnc)();
  // The back end the server files use while mfc_http_en is not 0 (default: the
  // libcurl back end of inet.h).
  int (*backEndGetToRamFile)(const char* ramName, const char* url, int* error, int* status);
  char* (*backEndRequestText)(const char* url, int* length, int* error, int* status);
  int (*backEndRun)(HttpRequest* request);
  // Opens a stream through the back end (default: INET_openStream).
  int (*backEndOpenStream)(StreamRequest* request);
  // Lets the operator choose a local file to upload; false when none was chosen
  // (default: false).
  bool (*chooseUploadFile)(char* path, int size);
};
NetHooks& NET_hooks();
void NET_resetHooks();
