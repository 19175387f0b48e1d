/*
 * Works out the system's version text and product name, and finds the folder of the running
 * program. The text getters lock one mutex, fill the shared state on first use and hand out
 * pointers into its fixed buffers. The number getters only report what such a read has left, so a
 * text has to be asked for first. Other sources can be put in place of the system's, which starts
 * the state afresh.
 */
#include "platform/os_version.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

#include "core/str.h"

namespace {

struct VersionState {
  bool read = false;
  char version[128] = "";
  char productName[128] = "";
  int32_t major = 0;
  int32_t minor = 0;
  std::string kernelOverride;
  std::string osReleaseOverride;
  char installPath[260] = "";
};
VersionState state;
// The worker reads the texts, the web server reads the variables.
std::mutex versionMutex;

// A value of os-release: KEY=value or KEY="value".
std::string osReleaseValue(const std::string& path, const char* key) {
  std::ifstream in(path);
  std::string line;
  // The "=" belongs to the prefix, so VERSION does not hit a VERSION_ID line; and because the
  // comparison starts at the line's first character, NAME does not hit PRETTY_NAME.
  std::string prefix = std::string(key) + "=";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::string value = line.substr(prefix.size());
    // Only a matching pair of quotes is removed; the size test keeps a lone quote from counting as
    // both ends.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
      value = value.substr(1, value.size() - 2);
    return value;
  }
  return std::string();
}

// The caller must hold versionMutex. The flag is set before reading, so a failed read is not tried
// again on each call.
void readOnce() {
  if (state.read) return;
  state.read = true;
  std::string release = state.kernelOverride;
  if (release.empty()) {
    utsname names{};
    if (::uname(&names) == 0) release = names.release;
  }
  // "6.1.0-18-amd64": 6, 1, build "0", update 18.
  int major = 0, minor = 0;
  char build[32] = "";
  int update = 0;
  const char* p = release.c_str();
  char* end = nullptr;
  major = static_cast<int>(std::strtol(p, &end, 10));
  if (end != p && *end == '.') {
    p = end + 1;
    minor = static_cast<int>(std::strtol(p, &end, 10));
    p = end;
    if (*p == '.') {
      ++p;
      size_t n = std::strspn(p, "0123456789");
      std::snprintf(build, sizeof build, "%.*s", static_cast<int>(std::min<size_t>(n, 31)), p);
      p += n;
    }
    if (const char* dash = std::strchr(p, '-'); dash != nullptr)
      update = static_cast<int>(std::strtol(dash + 1, nullptr, 10));
  }
  std::string osRelease = state.osReleaseOverride;
  if (osRelease.empty()) osRelease = "/etc/os-release";
  std::string display = osReleaseValue(osRelease, "VERSION_ID");
  // With this cut the whole text has at most 101 characters and fits the 128 bytes of version.
  if (display.size() > 31) display.resize(31);
  state.major = major;
  state.minor = minor;
  std::snprintf(state.version, sizeof state.version, "%d.%d.%s.%d (%s)", major, minor, build, update,
                display.c_str());
  // Filled only while empty, so a name already read outlasts OS_freeOsVersion, whereas the version
  // is put together again.
  if (state.productName[0] == '\0') {
    std::string name = osReleaseValue(osRelease, "PRETTY_NAME");
    if (name.empty()) name = osReleaseValue(osRelease, "NAME");
    STR_copy(state.productName, name.c_str(), sizeof state.productName);
  }
}

// Answers the place for the next text, so several can be packed in a row: "6.1" takes 4 bytes and
// gives destination + 4. The destination needs room for up to 128 bytes.
char* copyOut(char* destination, const char* text) {
  size_t n = std::strlen(text);
  std::memcpy(destination, text, n + 1);
  return destination + n + 1;
}

}  // namespace

const char* OS_readOsVersion() {
  std::lock_guard lock(versionMutex);
  readOnce();
  return state.version;
}

const char* OS_getOsVersion() { return OS_readOsVersion(); }

char* OS_copyOsVersion(char* destination) { return copyOut(destination, OS_readOsVersion()); }

const char* OS_getOsName() {
  std::lock_guard lock(versionMutex);
  readOnce();
  return state.productName;
}

char* OS_copyOsName(char* destination) { return copyOut(destination, OS_getOsName()); }

int32_t OS_getOsMajorVersion() {
  std::lock_guard lock(versionMutex);
  return state.major;
}

int32_t OS_getOsMinorVersion() {
  std::lock_guard lock(versionMutex);
  return state.minor;
}

void OS_freeOsVersion() {
  // The texts live in fixed buffers, so a late reader never meets freed memory.
  std::lock_guard lock(versionMutex);
  state.read = false;
}

const char* OS_getInstallPath() {
  std::lock_guard lock(versionMutex);
  char path[PATH_MAX];
  // readlink writes no terminator, so one byte is kept free for it.
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  state.installPath[0] = '\0';
  if (n <= 0) return state.installPath;
  path[n] = '\0';
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return state.installPath;
  slash[1] = '\0';
  // A folder too long for the buffer gives an empty text, not a shortened path that would name
  // another place.
  if (std::strlen(path) < sizeof state.installPath) STR_copy(state.installPath, path, sizeof state.installPath);
  return state.installPath;
}

void OS_setOsVersionSource(const char* kernelRelease, const char* osReleasePath) {
  std::lock_guard lock(versionMutex);
  // The reset comes first because it also wipes the overrides; a null argument therefore means the
  // system's own source.
  state = VersionState{};
  if (kernelRelease != nullptr) state.kernelOverride = kernelRelease;
  if (osReleasePath != nullptr) state.osReleaseOverride = osReleasePath;
}
