#pragma once
// The tunnel agent's settings record and its file "OxaAgent.ini.txt" (application
// folder), and the agent's shared state: the run flag, the connection states and
// the default forwarding target.
//
// The file holds lines "key=value"; '#' lines and lines without '=' are ignored,
// keys are compared ignoring case, text values are cut to their field. The values
// of `pass`, `aboKey` and `privateKey` are written in the protected form
// (SEC_protect); plain values of older files are still read. The file is written
// whole, for the user only (mode 0600).
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr const char* OXA_SETTINGS_FILE = "OxaAgent.ini.txt";
constexpr int32_t OXA_FILE_VERSION = 3;
constexpr uint32_t OXA_DEFAULT_SO_TIMEOUT = 600000;
constexpr uint32_t OXA_DEFAULT_RETRY_MS = 10000;
// The shortest pause between two attempts, whatever the file says: each attempt is
// a TLS connection to the portal.
constexpr uint32_t OXA_MIN_RETRY_MS = 1000;
constexpr const char* OXA_DEFAULT_TARGET = "http://127.0.0.1";

struct OxaSettings {
  int32_t file_version;
  int32_t debug;
  char logFile[260];
  char tunnelhost[128];
  char tunnelId[40];
  int32_t tunnelType;
  int32_t managed;
  int32_t fast;
  uint32_t tunnelSoTimeout;
  uint32_t period;
  uint16_t forwardPort;
  char relaysFile[260];
  char aboKey[80];
  char user[40];
  char pass[40];
  char privateKey[80];
  uint32_t retryTimeMs;
};

// The agent's state beside its settings. The window thread reads the states and
// clears the run flag; everything else is written on the agent thread.
struct OxaAgentState {
  std::atomic<bool> running{false};
  // Fast tunnel: 0 idle, 1 running, -1 connection failed.
  std::atomic<int32_t> fastState{0};
  // Polling: 0 idle, 1 running, -9 shut down by the portal, -1 error.
  std::atomic<int32_t> pollingState{0};
  // The default forwarding target (a URL).
  char target[260] = "";
  // "Authorization: Basic ...\r\n" or empty.
  char authorization[256] = "";
  bool initialised = false;
};

OxaSettings& OXA_settings();
OxaAgentState& OXA_state();

// The built-in portal host of this build (empty unless the build names one).
const char* OXA_defaultPortalHost();

// Clears the record and sets the defaults (first start).
void OXA_defaultSettings();
// Reads the settings file of the application folder; a missing file changes nothing.
void OXA_readSettings();
// The same from a text (the file's content).
void OXA_readSettingsText(const std::string& text);
// Sets one key; false for an unknown key.
bool OXA_parseSettings(const char* key, const char* value);
// The file's text: comment lines, then one "key=value" line per key. With `masked`
// the protected values show as "****" (the agent log's banner).
std::string OXA_writeSettings(bool masked);
// Writes the file with `file_version` 3; false when it cannot be written (reported).
bool OXA_saveSettings();

// Calls `line` with the name and value of each "name=value" line of the text (lines
// cut to `lineLimit` characters, CR LF or LF ended; '#' lines and lines without
// '=' skipped); stops when it answers false.
template <typename Fn>
void OXA_forEachNameValue(std::string_view text, size_t lineLimit, Fn line) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view row = text.substr(pos, std::min(end - pos, lineLimit));
    pos = end + 1;
    while (!row.empty() && row.back() == '\r') row.remove_suffix(1);
    size_t eq = row.find('=');
    if (row.empty() || row[0] == '#' || eq == std::string_view::npos) continue;
    if (!line(row.substr(0, eq), row.substr(eq + 1))) return;
  }
}

// Record and state back to program start (tests).
void OXA_resetSettings();

// The files the settings file names for the agent (its log and relays files):
// the program's own files, which no page, controller or web client reaches.
// Appended to `names` as the file names them (relative to the application folder
// unless absolute); read again when the file changes.
void OXA_namedFiles(std::vector<std::string>& names);
