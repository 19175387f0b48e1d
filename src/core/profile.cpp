#include "core/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>

#include "core/log.h"
#include "core/os_disk.h"
#include "core/os_files.h"

namespace fs = std::filesystem;

namespace {

using Section = PrfValues;
using NoCase = PrfNameLess;

using Sections = std::map<std::string, Section, NoCase>;

struct ProfileState {
  std::string loadedFrom;
  bool loaded = false;
  Sections sections;
  // Values this process set that are not in the file yet (its lock was held): put
  // into what the file holds at the next save.
  Sections pending;
  // The line of a held profile was written (until a save lands).
  bool heldTold = false;
  // The last save that did not land met another instance (else it failed).
  bool lastHeld = false;
};
ProfileState profile;
// The window thread and the worker both use the profile.
std::mutex profileMutex;

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

std::string escaped(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

std::string unescaped(const std::string& value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    char next = value[++i];
    out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
  }
  return out;
}

bool usableName(const char* name) {
  if (name == nullptr || name[0] == '\0') return false;
  for (const char* p = name; *p != '\0'; ++p)
    if (static_cast<unsigned char>(*p) < 0x20 || *p == '=' || *p == '[' || *p == ']') return false;
  return trimmed(name) == name;
}

// The values of a profile file's text.
Sections parsed(const std::string& content) {
  Sections sections;
  std::istringstream in(content);
  std::string line, section;
  while (std::getline(in, line)) {
    std::string t = trimmed(line);
    if (t.empty() || t[0] == ';' || t[0] == '#') continue;
    if (t[0] == '[' && t.back() == ']') {
      section = trimmed(t.substr(1, t.size() - 2));
      continue;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos || section.empty()) continue;
    std::string value = line.substr(eq + 1);
    if (!value.empty() && value.back() == '\r') value.pop_back();
    sections[section][trimmed(line.substr(0, eq))] = unescaped(value);
  }
  return sections;
}

// Reads the file when the configuration folder changed since the last read.
void ensureLoaded() {
  std::string path = PRF_filePath();
  if (profile.loaded && profile.loadedFrom == path) return;
  profile = ProfileState{};
  profile.loaded = true;
  profile.loadedFrom = path;
  if (path.empty()) return;
  // Bounded, regular files only: a pipe in its place must not hold up the start.
  std::string content;
  if (OS_readSmallFile(path.c_str(), OS_SMALL_FILE_MAX, &content) != OsReadResult::Ok) return;
  profile.sections = parsed(content);
}

void putInto(Sections& to, const Sections& changes) {
  for (const auto& [name, values] : changes)
    for (const auto& [key, value] : values) to[name][key] = value;
}

// The lock of the profile's saves: every instance's save reads the file, puts its
// own values in and replaces it while it holds it, so that no save drops what
// another saved meanwhile. A lock of the folder, not of the file, which a save
// replaces. Tried once, or for at most `waitMs`; -2 when another process holds it,
// -1 when the folder has no locks (nothing to wait for), else the folder's descriptor.
int lockProfileFolder(const std::string& folder, int waitMs) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= end) break;
    ::usleep(10 * 1000);
  }
  const bool held = errno == EWOULDBLOCK;
  ::close(fd);
  return held ? -2 : -1;
}

// Saves the profile: what the file holds now, with this process's values and
// `change` (of one section) put in. Never waits past `waitMs` for another
// instance's save: the values then wait in `pending` for a later one.
bool save(const char* sectionName, const std::function<void(Section&)>& change, int waitMs) {
  const std::string& path = profile.loadedFrom;
  // The change counts now for this process, saved or not.
  const auto remember = [&](Sections& base) {
    if (sectionName == nullptr) return;
    Section& section = base[sectionName];
    Section before = section;
    change(section);
    for (const auto& [key, value] : section) {
      auto was = before.find(key);
      if (was == before.end() || was->second != value) profile.pending[sectionName][key] = value;
    }
  };
  if (path.empty()) {
    remember(profile.sections);
    return false;
  }
  // Its folders, made the first time, on the disk with it.
  const std::string folder = fs::path(path).parent_path().string();
  if (!folder.empty()) OS_makeFolders(folder);
  const int lock = lockProfileFolder(folder, waitMs);
  Sections now;
  bool merged = lock != -2;
  if (merged) {
    std::string content;
    const OsReadResult read = OS_readSmallFile(path.c_str(), OS_SMALL_FILE_MAX, &content);
    if (read == OsReadResult::Ok)
      now = parsed(content);
    else if (read == OsReadResult::Held)
      merged = false;
    else if (read != OsReadResult::Missing)
      now = profile.sections;  // a damaged file: what this process knows
  }
  if (!merged) {
    remember(profile.sections);
    if (lock >= 0) ::close(lock);
    if (!profile.heldTold) LOG_print(1, "Profile held by another process, saved once it is free: %s\n", path.c_str());
    profile.heldTold = true;
    profile.lastHeld = true;
    return false;
  }
  putInto(now, profile.pending);
  remember(now);
  std::ostringstream text;
  for (const auto& [name, values] : now) {
    text << '[' << name << "]\n";
    for (const auto& [key, value] : values) text << key << '=' << escaped(value) << '\n';
    text << '\n';
  }
  // Replaced whole: a full disk or a power cut never leaves a cut or empty profile.
  const bool saved = OS_replaceFile(path, text.str(), OsReplaceOptions{.matchCase = false});
  profile.lastHeld = !saved && errno == EAGAIN;
  if (lock >= 0) ::close(lock);
  profile.sections = std::move(now);
  if (saved) {
    profile.pending.clear();
    profile.heldTold = false;
    return true;
  }
  LOG_print(1, "Failed to save the profile %s\n", path.c_str());
  return false;
}

bool store(const char* section, const char* name, const std::string& value) {
  if (!usableName(section) || !usableName(name)) return false;
  std::lock_guard lock(profileMutex);
  ensureLoaded();
  return save(section, [&](Section& values) { values[name] = value; }, 0);
}

}  // namespace

std::string PRF_filePath() {
  std::string folder = OS_getConfigFolder();
  return folder.empty() ? folder : folder + "/profile.ini";
}

int32_t PRF_getInt(const char* section, const char* name, int32_t defaultValue) {
  std::string text = PRF_getString(section, name, nullptr);
  if (text.empty()) return defaultValue;
  char* end = nullptr;
  errno = 0;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (end == text.c_str() || errno != 0 || value < INT32_MIN || value > INT32_MAX) return defaultValue;
  return static_cast<int32_t>(value);
}

std::string PRF_getString(const char* section, const char* name, const char* defaultValue) {
  std::string fallback = defaultValue != nullptr ? defaultValue : "";
  if (section == nullptr || name == nullptr) return fallback;
  std::lock_guard lock(profileMutex);
  ensureLoaded();
  auto s = profile.sections.find(section);
  if (s == profile.sections.end()) return fallback;
  auto v = s->second.find(name);
  return v == s->second.end() ? fallback : v->second;
}

bool PRF_setInt(const char* section, const char* name, int32_t value) {
  return store(section, name, std::to_string(value));
}

bool PRF_setString(const char* section, const char* name, const char* value) {
  return store(section, name, value != nullptr ? value : "");
}

bool PRF_changeSection(const char* section, const std::function<void(PrfValues&)>& change) {
  if (!usableName(section) || !change) return false;
  std::lock_guard lock(profileMutex);
  ensureLoaded();
  return save(section, change, 0);
}

PrfPending PRF_savePending(int waitMs) {
  std::lock_guard lock(profileMutex);
  if (!profile.loaded || profile.pending.empty()) return PrfPending::Saved;
  if (save(nullptr, {}, waitMs)) return PrfPending::Saved;
  return profile.lastHeld ? PrfPending::Held : PrfPending::Failed;
}

void PRF_reset() {
  std::lock_guard lock(profileMutex);
  profile = ProfileState{};
}
