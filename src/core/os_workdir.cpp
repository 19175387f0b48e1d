// The working folder chosen at start, the user's configuration folder and the
// copyright list.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/os_files.h"
#include "core/os_files_internal.h"
#include "core/profile.h"

namespace fs = std::filesystem;

namespace {

int32_t noArchive(const char*, const char*) { return 0; }
void noCopyrightStore(const char*, const char*) {}

const std::vector<std::string> DEFAULT_INSTALL_PREFIXES{"/usr", "/usr/local", "/opt"};

struct WorkingFolderState {
  OsHooks hooks{noArchive, noCopyrightStore};
  // Empty means no override: the environment then decides.
  std::string appDataOverride;
  std::vector<std::string> installPrefixes = DEFAULT_INSTALL_PREFIXES;
};
WorkingFolderState state;
std::mutex stateMutex;

constexpr const char* COPYRIGHT_FILE = "copyright_files.txt";
constexpr size_t COPYRIGHT_LINE_SIZE = 255;  // at most 254 characters
constexpr int COPYRIGHT_LOGGED_ENTRIES = 4;

// Start files of older versions that an update replaces.
constexpr const char* OLD_START_FILES[] = {"Start.html", "B_LUMA_K.gif", "LVCloseBtn.gif", "MsgBox.teq",
                                           "Start.itq",  "Start.prj",    "Start.tcr",      "Start01.teq"};

// The error code form reports a path that cannot be examined as absent instead of throwing.
bool exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(path, ec);
}

bool belowInstallPrefix(const std::string& folder) {
  std::lock_guard lock(stateMutex);
  for (std::string prefix : state.installPrefixes) {
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    if (prefix.empty()) continue;
    // The character after the prefix must be a slash, so "/opt" covers "/opt/app/" but not
    // "/optical/".
    if (folder.size() > prefix.size() && folder.compare(0, prefix.size(), prefix) == 0 && folder[prefix.size()] == '/')
      return true;
  }
  return false;
}

std::string currentFolder() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  // The current folder can be unreadable, for example after it was deleted; the root then stands
  // in.
  return ec ? std::string("/") : cwd.string();
}

std::string programFolder() {
  std::error_code ec;
  // The link names the running executable itself, whatever folder or command it was started from.
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !program.has_parent_path()) return "/";
  return program.parent_path().string();
}

}  // namespace

namespace os_files {
void resetWorkingFolder() {
  std::lock_guard lock(stateMutex);
  state = WorkingFolderState{};
}
}  // namespace os_files

OsHooks& OS_hooks() { return state.hooks; }

// Null or an empty name removes the override.
void OS_setAppDataFolder(const char* folder) {
  std::lock_guard lock(stateMutex);
  state.appDataOverride = folder != nullptr ? os_files::slashed(folder) : std::string();
}

// The override wins, then an absolute XDG_CONFIG_HOME, then .config below HOME. Empty when none of
// them is set, which callers must check.
std::string OS_getAppDataFolder() {
  std::string folder;
  {
    std::lock_guard lock(stateMutex);
    folder = state.appDataOverride;
  }
  if (folder.empty()) {
    // A relative $XDG_CONFIG_HOME is invalid and ignored.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (xdg != nullptr && xdg[0] == '/')
      folder = xdg;
    else if (home != nullptr && home[0] != '\0')
      folder = std::string(home) + "/.config";
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string OS_getConfigFolder() {
  std::string appData = OS_getAppDataFolder();
  if (appData.empty()) return std::string();
  // Trailing slashes are already cut, so only the root folder "/" still ends in one here.
  if (appData.back() != '/') appData += '/';
  return appData + "Corvane/Lumaview";
}

// Replaces the whole list, defaults included; an empty list means that no folder counts as
// installed.
void OS_setInstallPrefixes(const std::vector<std::string>& prefixes) {
  std::lock_guard lock(stateMutex);
  state.installPrefixes = prefixes;
}

int32_t OS_loadCopyrightFiles() {
  char path[OS_MAX_PATH];
  OS_makeAppPath(path, COPYRIGHT_FILE);
  FILE* file = OS_fopenAppRelative(COPYRIGHT_FILE, "r");
  if (file == nullptr) {
    LOG_print(1, "File not found [%s]\n", path);
    return 0;
  }
  LOG_print(1, "Init container from file [%s]\n", path);
  char line[COPYRIGHT_LINE_SIZE];
  int32_t count = 0;
  while (std::fgets(line, sizeof line, file) != nullptr) {
    if (line[0] == '#') continue;
    size_t n = std::strlen(line);
    // The newline goes first, as the carriage return of a Windows line end only then becomes the
    // last character.
    if (n > 0 && line[n - 1] == '\n') line[--n] = '\0';
    if (n > 0 && line[n - 1] == '\r') line[--n] = '\0';  // files written on Windows
    if (n == 0) continue;
    char name[48];
    // Comments and blank lines are skipped before this point, so the indexes run from 0 without
    // gaps.
    std::snprintf(name, sizeof name, "LV_copyright_files[%d]", count);
    OS_hooks().storeCopyrightEntry(name, line);
    // Entries 0 to 3 are logged in full, entry 4 leaves only the dots, and later ones are stored
    // silently.
    if (count < COPYRIGHT_LOGGED_ENTRIES) {
      LOG_print(1, "%s: ", name);
      LOG_print(0, "%s\n", line);
    } else if (count == COPYRIGHT_LOGGED_ENTRIES) {
      LOG_print(1, "...\n");
    }
    ++count;
  }
  std::fclose(file);
  LOG_printInt(1, "%d vaiables initialized\n", count);
  return count;
}

void OS_selectWorkingFolder() {
  std::string folder = PRF_getInt("Settings", "cwd_en", 1) != 0 ? currentFolder() : programFolder();
  if (folder.empty() || folder.back() != '/') folder += '/';
  char buffer[OS_MAX_PATH];
  std::snprintf(buffer, sizeof buffer, "%s", folder.c_str());
  // Must come before OS_setAppFolder, as it may change the buffer. The result can be ignored: the
  // buffer holds the folder to use either way.
  OS_prepareWorkingFolder(buffer);
  OS_setAppFolder(buffer);
}

// The buffer must hold OS_MAX_PATH bytes, since a longer path may be written back. A result of 0
// leaves it unchanged.
int32_t OS_prepareWorkingFolder(char* folder) {
  if (folder == nullptr) return 0;
  std::string given = os_files::slashed(folder);
  // The closing slash lets the prefix test match the prefix folder itself and the file names below
  // be appended directly.
  if (!given.empty() && given.back() != '/') given += '/';
  if (!belowInstallPrefix(given)) return 0;
  std::string config = OS_getConfigFolder();
  if (config.empty()) return 0;
  std::string next = config + "/";
  // Refused before anything is created, so a path too long for the buffer is never cut.
  if (next.size() >= OS_MAX_PATH) return 0;
  std::error_code ec;
  fs::create_directories(config, ec);

  if (exists(next + "Start.html"))
    for (const char* old : OLD_START_FILES) fs::remove(next + old, ec);

  // This file marks a folder already set up: while it exists, later starts neither unpack nor copy
  // again, which keeps what the user changed there.
  if (!exists(next + "Local/Start.html")) {
    fs::create_directory(next + "Local", ec);
    // Creation errors are not reported above, so the folder is checked before the archive is
    // unpacked.
    if (os_files::isFolder(next + "Local") && exists(given + "lvstart.zip"))
      OS_hooks().extractArchive((given + "lvstart.zip").c_str(), next.c_str());
    if (exists(given + "lv_config/lv_config.html")) {
      fs::create_directory(next + "lv_config", ec);
      OS_copyFolderFiles((next + "lv_config/").c_str(), (given + "lv_config/").c_str());
    }
  }
  std::snprintf(folder, OS_MAX_PATH, "%s", next.c_str());
  return OS_WORKING_FOLDER_MOVED;
}
