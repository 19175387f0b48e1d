#include "platform/os_process.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>

#include "core/log.h"
#include "core/os_page_files.h"
#include "core/str.h"
#include "platform/full_screen.h"
#include "platform/window_requests.h"

extern char** environ;

namespace {

constexpr size_t kCommandLimit = 259;

void noExit() { LOG_print(1, "Start process: no one to end the program\n"); }
void noConfigPage() { LOG_print(1, "Start process: no configuration page to return to\n"); }
void noCapture(const char*) { LOG_print(1, "Start process: no screen capture\n"); }

ProcessHooks defaultHooks() { return ProcessHooks{noExit, noConfigPage, noCapture}; }
ProcessHooks hooks = defaultHooks();

std::atomic<int32_t> runningChildren{0};

// "scheme:" of two or more characters (a single letter would be a drive).
bool isUrl(const std::string& word) {
  size_t colon = word.find(':');
  if (colon == std::string::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(word[0]))) return false;
  for (size_t i = 1; i < colon; ++i) {
    char c = word[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

// A file or folder that exists and is not a program: the desktop opens it.
bool isDocument(const std::string& word) {
  struct stat info{};
  if (::stat(word.c_str(), &info) != 0) return false;
  if (S_ISDIR(info.st_mode)) return true;
  return S_ISREG(info.st_mode) && ::access(word.c_str(), X_OK) != 0;
}

void reapLater(pid_t pid) {
  ++runningChildren;
  // One small waiter per child: it reaps exactly its own child, never another
  // part's, and leaves no zombie behind.
  std::thread([pid] {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    --runningChildren;
  }).detach();
}

}  // namespace

ProcessHooks& OS_processHooks() { return hooks; }
void OS_resetProcessHooks() { hooks = defaultHooks(); }

std::vector<std::string> OS_splitCommandLine(const char* text) {
  std::vector<std::string> words;
  if (text == nullptr) return words;
  const char* p = text;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0') break;
    std::string word;
    bool quoted = false;
    for (; *p != '\0'; ++p) {
      if (*p == '"') {
        quoted = !quoted;
        continue;
      }
      if (!quoted && (*p == ' ' || *p == '\t')) break;
      word += *p;
    }
    words.push_back(std::move(word));
  }
  return words;
}

bool OS_spawnProcess(const char* const* argv) {
  if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') return false;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Nothing of ours but the standard streams reaches the child.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child starts with the usual signals: SIGPIPE is ignored here, not there.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int error = posix_spawnp(&pid, argv[0], &actions, &attributes, const_cast<char* const*>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return false;
  reapLater(pid);
  return true;
}

bool OS_openWithDesktop(const char* url) {
  if (url == nullptr || url[0] == '\0') return false;
  LOG_print(1, "Start process: [%s]\n", url);
  // The URL stays one argument: no shell ever reads it.
  const char* argv[] = {"xdg-open", url, nullptr};
  if (OS_spawnProcess(argv)) return true;
  LOG_print(1, "Failed to start: '%s'\n", url);
  return false;
}

void OS_startProcess(const char* command) {
  if (command == nullptr || command[0] == '\0') return;
  LOG_print(1, "Start process: [%s]\n", command);
  if (std::strcmp(command, "killme") == 0) {
    hooks.requestExit();
    return;
  }
  if (std::strcmp(command, "rebootme") == 0) {
    hooks.returnToConfigPage();
    return;
  }
  if (std::strncmp(command, "capture", 7) == 0) {
    // "capture", or "capture" and one more character: the operator names the file.
    hooks.saveScreenshot(std::strlen(command) > 8 ? command + 8 : nullptr);
    return;
  }
  if (std::strncmp(command, "android.", 8) == 0) {
    LOG_print(1, "Not supported: [%s]\n", command);
    return;
  }
  std::string text(command, std::min(std::strlen(command), kCommandLimit));
  std::vector<std::string> words = OS_splitCommandLine(text.c_str());
  if (words.empty()) return;
  size_t blank = text.find(' ');
  std::string parameters = blank != std::string::npos ? text.substr(blank + 1) : std::string();
  bool started;
  if (isUrl(words[0]) || isDocument(words[0])) {
    // The desktop's opener never gets the program's own files (settings, keys).
    std::string local;
    if (OS_localFileOfUrl(words[0].c_str(), &local) && !local.empty() && OS_isOwnFile(local)) {
      LOG_print(1, "Not opened, one of the program's own files: %s\n", LOG_excerpt(words[0]).c_str());
      return;
    }
    const char* argv[] = {"xdg-open", words[0].c_str(), nullptr};
    started = OS_spawnProcess(argv);
  } else {
    std::vector<const char*> argv;
    for (const std::string& word : words) argv.push_back(word.c_str());
    argv.push_back(nullptr);
    started = OS_spawnProcess(argv.data());
  }
  if (!started) {
    LOG_print(1, "Failed to start: '%s'\n", words[0].c_str());
    if (!parameters.empty()) LOG_print(0, " with parameters '%s'\n", parameters.c_str());
    return;
  }
  // The started program must be able to come in front of a full-screen panel.
  if (PLAT_fullScreenState().fullScreen != 0) OS_sendToView(WM_USER_ALWAYS_ON_TOP, 0);
}

int32_t OS_getProcessExeName(uint32_t pid, char* out, size_t size) {
  if (out == nullptr || size == 0) return 0;
  out[0] = '\0';
  std::string proc = "/proc/" + std::to_string(pid);
  std::string name;
  char target[4096];
  ssize_t n = ::readlink((proc + "/exe").c_str(), target, sizeof target - 1);
  if (n > 0) {
    name.assign(target, static_cast<size_t>(n));
    constexpr const char kDeleted[] = " (deleted)";
    if (name.size() > sizeof kDeleted - 1 && name.compare(name.size() - (sizeof kDeleted - 1), std::string::npos, kDeleted) == 0)
      name.resize(name.size() - (sizeof kDeleted - 1));
  } else {
    // Another user's process: its command line still names the program.
    std::ifstream cmdline(proc + "/cmdline", std::ios::binary);
    std::getline(cmdline, name, '\0');
  }
  size_t slash = name.rfind('/');
  if (slash != std::string::npos) name.erase(0, slash + 1);
  if (name.empty()) return 0;
  STR_copy(out, name.c_str(), static_cast<int>(std::min<size_t>(size, 260)));
  return 1;
}

int32_t OS_runningChildren() { return runningChildren.load(); }
