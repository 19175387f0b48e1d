#include "core/profile.h"

#include <algorithm>
#include <cerrno>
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

struct NoCase {
  bool operator()(const std::string& a, const std::string& b) const {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
      int x = std::tolower(static_cast<unsigned char>(a[i])), y = std::tolower(static_cast<unsigned char>(b[i]));
      if (x != y) return x < y;
    }
    return a.size() < b.size();
  }
};

using Section = std::map<std::string, std::string, NoCase>;

struct ProfileState {
  std::string loadedFrom;
  bool loaded = false;
  std::map<std::string, Section, NoCase> sections;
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
    profile.sections[section][trimmed(line.substr(0, eq))] = unescaped(value);
  }
}

bool save() {
  const std::string& path = profile.loadedFrom;
  if (path.empty()) return false;
  // Its folders, made the first time, on the disk with it.
  const std::string folder = fs::path(path).parent_path().string();
  if (!folder.empty()) OS_makeFolders(folder);
  std::ostringstream text;
  for (const auto& [name, values] : profile.sections) {
    text << '[' << name << "]\n";
    for (const auto& [key, value] : values) text << key << '=' << escaped(value) << '\n';
    text << '\n';
  }
  // Replaced whole: a full disk or a power cut never leaves a cut or empty profile.
  if (OS_replaceFile(path, text.str(), OsReplaceOptions{.matchCase = false})) return true;
  LOG_print(1, "Failed to save the profile %s\n", path.c_str());
  return false;
}

bool store(const char* section, const char* name, const std::string& value) {
  if (!usableName(section) || !usableName(name)) return false;
  std::lock_guard lock(profileMutex);
  ensureLoaded();
  profile.sections[section][name] = value;
  return save();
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

void PRF_reset() {
  std::lock_guard lock(profileMutex);
  profile = ProfileState{};
}
