#include "remote/oxa_settings.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include <sys/stat.h>

#include "core/os_disk.h"
#include "core/os_files.h"
#include "core/secret.h"
#include "core/str.h"
#include "remote/oxa_log.h"

#ifndef LV_OXA_PORTAL_HOST
#define LV_OXA_PORTAL_HOST ""
#endif

namespace {

constexpr int kLineLimit = 1023;
constexpr size_t kTextWriteLimit = 300;

enum class Kind { Int, Uint, Uint16, Text };

struct Key {
  const char* name;
  Kind kind;
  size_t offset;
  size_t size;     // text fields: bytes with the terminator
  bool secret;     // written protected, masked in the banner
  bool written;    // retryTimeMs is read only
};

#define INT_KEY(field) Key{#field, Kind::Int, offsetof(OxaSettings, field), 0, false, true}
#define UINT_KEY(field) Key{#field, Kind::Uint, offsetof(OxaSettings, field), 0, false, true}
#define TEXT_KEY(field, secret) \
  Key{#field, Kind::Text, offsetof(OxaSettings, field), sizeof(OxaSettings::field), secret, true}

// In the order of the file.
const Key kKeys[] = {
    INT_KEY(file_version),
    INT_KEY(debug),
    TEXT_KEY(logFile, false),
    TEXT_KEY(tunnelhost, false),
    TEXT_KEY(tunnelId, false),
    INT_KEY(tunnelType),
    INT_KEY(managed),
    INT_KEY(fast),
    UINT_KEY(tunnelSoTimeout),
    UINT_KEY(period),
    Key{"forwardPort", Kind::Uint16, offsetof(OxaSettings, forwardPort), 0, false, true},
    TEXT_KEY(relaysFile, false),
    TEXT_KEY(aboKey, true),
    TEXT_KEY(user, false),
    TEXT_KEY(pass, true),
    TEXT_KEY(privateKey, true),
    Key{"retryTimeMs", Kind::Uint, offsetof(OxaSettings, retryTimeMs), 0, false, false},
};

struct SettingsModule {
  OxaSettings settings{};
  OxaAgentState state;
  // Protected values this user's key cannot read: written back unchanged while the
  // field stays empty, so that reading the file never loses them.
  std::map<std::string, std::string> unreadable;
};

SettingsModule& module() {
  static SettingsModule m;
  return m;
}

char* fieldOf(OxaSettings& record, const Key& key) { return reinterpret_cast<char*>(&record) + key.offset; }
char* fieldOf(const Key& key) { return fieldOf(module().settings, key); }

// Leading decimal digits with an optional sign, wrapping as the C runtime's reads do.
int64_t leadingNumber(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  uint64_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = (value * 10 + static_cast<uint64_t>(*text - '0')) & 0xFFFFFFFFu;
  return negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
}

std::string settingsPath() {
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, OXA_SETTINGS_FILE);
  return path;
}

// Each setting of the file's text as the agent takes it: the name trimmed of blanks
// and tabs, the value as written up to a NUL. The agent and the list of its files
// read the file through this one reading, so no spelling names a file to one of
// them and not to the other.
template <typename Fn>
void forEachSetting(const std::string& text, Fn setting) {
  OXA_forEachNameValue(text, kLineLimit, [&](std::string_view name, std::string_view value) {
    size_t first = name.find_first_not_of(" \t");
    size_t last = name.find_last_not_of(" \t");
    std::string key = first == std::string_view::npos ? "" : std::string(name.substr(first, last - first + 1));
    // A NUL ends the value, and so does a line end before it.
    std::string text(value.substr(0, value.find('\0')));
    while (!text.empty() && text.back() == '\r') text.pop_back();
    setting(key, text);
    return true;
  });
}

// Sets one key of `record`; false for an unknown key. Protected values are read
// only with `unreadable`, which keeps those this user's key cannot read.
bool assign(OxaSettings& record, std::map<std::string, std::string>* unreadable, const char* key, const char* value) {
  for (const Key& k : kKeys) {
    if (!STR_equalNoCase(key, k.name)) continue;
    char* field = fieldOf(record, k);
    int64_t number = leadingNumber(value);
    switch (k.kind) {
      case Kind::Int:
        *reinterpret_cast<int32_t*>(field) = static_cast<int32_t>(static_cast<uint32_t>(number));
        break;
      case Kind::Uint:
        *reinterpret_cast<uint32_t*>(field) = static_cast<uint32_t>(number);
        break;
      case Kind::Uint16:
        *reinterpret_cast<uint16_t*>(field) = static_cast<uint16_t>(number);
        break;
      case Kind::Text: {
        if (k.secret && unreadable == nullptr) break;
        if (k.secret) unreadable->erase(k.name);
        if (k.secret && SEC_isProtected(value)) {
          std::string plain = SEC_unprotect(value);
          if (plain.empty()) (*unreadable)[k.name] = value;
          STR_copy(field, plain.c_str(), static_cast<int>(k.size));
        } else {
          STR_copy(field, value, static_cast<int>(k.size));
        }
        break;
      }
    }
    return true;
  }
  return false;
}

}  // namespace

OxaSettings& OXA_settings() { return module().settings; }
OxaAgentState& OXA_state() { return module().state; }

const char* OXA_defaultPortalHost() { return LV_OXA_PORTAL_HOST; }

void OXA_defaultSettings() {
  OxaSettings& s = module().settings;
  s = OxaSettings{};
  s.tunnelSoTimeout = OXA_DEFAULT_SO_TIMEOUT;
  s.retryTimeMs = OXA_DEFAULT_RETRY_MS;
  STR_copy(s.tunnelhost, OXA_defaultPortalHost(), sizeof s.tunnelhost);
  module().unreadable.clear();
}

bool OXA_parseSettings(const char* key, const char* value) {
  return assign(module().settings, &module().unreadable, key, value);
}

void OXA_readSettingsText(const std::string& text) {
  forEachSetting(text, [](const std::string& key, const std::string& value) {
    OXA_parseSettings(key.c_str(), value.c_str());
  });
}

void OXA_readSettings() {
  std::string content;
  std::string path = settingsPath();
  OsReadResult result = OS_readSmallFile(path.c_str(), OS_SMALL_FILE_MAX, &content);
  if (result == OsReadResult::Missing) return;
  if (result != OsReadResult::Ok) {
    OXA_reportError(0, "Cannot read %s: %s", OXA_SETTINGS_FILE, OS_readResultText(result));
    return;
  }
  OXA_readSettingsText(content);
}

std::string OXA_writeSettings(bool masked) {
  std::string out = "# OXA Agent properties\n# Date: " + OXA_localTimeText() + "\n";
  for (const Key& k : kKeys) {
    if (!k.written) continue;
    const char* field = fieldOf(k);
    char number[24];
    std::string value;
    switch (k.kind) {
      case Kind::Int:
        std::snprintf(number, sizeof number, "%d", *reinterpret_cast<const int32_t*>(field));
        value = number;
        break;
      case Kind::Uint:
        std::snprintf(number, sizeof number, "%u", *reinterpret_cast<const uint32_t*>(field));
        value = number;
        break;
      case Kind::Uint16:
        std::snprintf(number, sizeof number, "%hu", *reinterpret_cast<const uint16_t*>(field));
        value = number;
        break;
      case Kind::Text:
        value = field;
        if (value.size() >= kTextWriteLimit) value.clear();
        if (k.secret && masked) {
          if (!value.empty()) value = "****";
        } else if (k.secret && !value.empty()) {
          value = SEC_protect(value);
        } else if (k.secret) {
          auto kept = module().unreadable.find(k.name);
          if (kept != module().unreadable.end()) value = kept->second;
        }
        break;
    }
    out += std::string(k.name) + "=" + value + "\n";
  }
  return out;
}

bool OXA_saveSettings() {
  module().settings.file_version = OXA_FILE_VERSION;
  std::string path = settingsPath();
  if (OS_replaceFile(path.c_str(), OXA_writeSettings(false), 0600)) return true;
  OXA_reportError(0, "Cannot write %s", OXA_SETTINGS_FILE);
  return false;
}

void OXA_resetSettings() {
  SettingsModule& m = module();
  m.settings = OxaSettings{};
  m.unreadable.clear();
  m.state.running = false;
  m.state.fastState = 0;
  m.state.pollingState = 0;
  m.state.target[0] = '\0';
  m.state.authorization[0] = '\0';
  m.state.initialised = false;
}

void OXA_namedFiles(std::vector<std::string>& names) {
  // Read again only when the file changed: the page-name check asks at each open.
  static std::mutex mutex;
  static struct stat seen {};
  static std::vector<std::string> known;
  const std::string path = settingsPath();
  struct stat now {};
  const bool found = !path.empty() && ::stat(path.c_str(), &now) == 0;
  std::lock_guard lock(mutex);
  // A file removed after the agent read it leaves the agent's files as they were.
  if (found && (now.st_ino != seen.st_ino || now.st_dev != seen.st_dev || now.st_size != seen.st_size ||
      now.st_mtim.tv_sec != seen.st_mtim.tv_sec || now.st_mtim.tv_nsec != seen.st_mtim.tv_nsec)) {
    // A file that cannot be read now keeps the names read before.
    std::string content;
    if (OS_readSmallFile(path.c_str(), OS_SMALL_FILE_MAX, &content) == OsReadResult::Ok) {
      seen = now;
      known.clear();
      // The names exactly as the agent will open them.
      OxaSettings named{};
      forEachSetting(content, [&named](const std::string& key, const std::string& value) {
        assign(named, nullptr, key.c_str(), value.c_str());
      });
      for (const char* name : {named.logFile, named.relaysFile})
        if (name[0] != '\0') known.emplace_back(name);
      if (named.logFile[0] != '\0') LOG_addGenerationNames(named.logFile, known);
    }
  }
  names.insert(names.end(), known.begin(), known.end());
}
