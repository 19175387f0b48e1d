#pragma once
// Which controller protocol the current server speaks: the server-type letter from
// the start page's applet name, the capabilities that GetSrvInfo announces, the
// current server and the link mode. The protocol selector itself (`targetState`),
// the letter, the link mode and `serverUtf8` live in PpoLink, where the PPO
// dispatchers read them. Main worker thread only.
#include <cstddef>
#include <cstdint>

// Bits of the server flags (cfg.optionBits) set here.
namespace server_flags {
constexpr uint32_t LsWebServer = 0x1;
constexpr uint32_t LongList = 0x4;
constexpr uint32_t FamilyApplet = 0x2000000;
}  // namespace server_flags

constexpr int ILR_CGI_PATH_SIZE = 260;

struct ServerDetectState {
  int32_t protocolReady;
  int32_t cgiSuffixCgi;
  int32_t remoteFiles;
  int32_t ilrUtf8;
  int32_t ilrVersion;  // major * 256 + minor
  int32_t udpVersion;
  int32_t udpKeepSeconds;
  int32_t ilrMethod;  // 1 get, 2 post, 3 heap
  int32_t ilrDelayEnabled;
  int32_t codesysKind;
  char ilrCgiPath[ILR_CGI_PATH_SIZE];
  char tboxReturnFile[256];
};
ServerDetectState& SRVR_detect();
// Back to program start (tests).
void SRVR_resetDetect();

// What the page analysis and the view manager offer the detection; every slot has a
// default that answers as for a page without parameters on the server root.
struct ServerPageHooks {
  // A start-page parameter's text, or null when the page has none (HTML_lookupTag).
  const char* (*pageParameter)(const char* name);
  // The folder of the current page on the server ("" for the root), ending in '/'.
  const char* (*pageFolder)();
  // The file name of the current page on the server ("" none).
  const char* (*pageFile)();
  // Absolute URL of folder + path on the current server into buffer (size bytes);
  // answers the length it needs (VM_makeServerUrl).
  int (*makeServerUrl)(const char* folder, const char* path, int hasQuery, char* buffer, size_t size);
  void (*requestFullRedraw)();
  // Opens the built-in login page after a challenge.
  void (*openLoginDialog)();
  // Starts the CoDeSys V2 session of a "CoDeSysV2_" applet.
  void (*createCodesysSession)();
  // The page counter that a reply must still match (view generation).
  int32_t (*viewGeneration)();
};
ServerPageHooks& SRVR_pageHooks();
void SRVR_resetPageHooks();

int SRVR_detectServerLetter(const char* name);
int SRVR_detectServerType(const char* name);
void SRVR_applyServerSettings(char* buffer);
void ILR_configure(char* buffer);
int ILR_getServerInfo(const char* host);
int ILR_parseServerInfo(const char* reply);
int ILR_parseWebService(const char* text);
int SRVR_setServer(const char* hostText);
void SRVR_setLinkMode(int mode);
const char* ILR_serverBasePath();
