/*
 * Checks a library file through an open descriptor, has the loader open that same descriptor, and
 * keeps it in a table under the library handle until unloading. Entry points are looked up on the
 * handle and must not be used after the unload. The table is guarded by a mutex. Separately, a
 * trial bind tells whether a TCP port is available.
 */
#include "platform/os_plugin.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/os_socket.h"

namespace {

// The checked descriptor of each loaded library stays open while it is loaded:
// the loader knows a library by its name, and a descriptor number handed out
// again would name the library loaded before.
std::mutex pinnedMutex;
std::map<void*, int> pinned;

}  // namespace

void* OS_loadPluginLibrary(const char* path, PluginLoad* result, std::string* why) {
  // Common failure exit: fills whichever outputs the caller supplied and yields the null handle.
  auto answer = [&](PluginLoad r, std::string text) -> void* {
    if (result != nullptr) *result = r;
    if (why != nullptr) *why = std::move(text);
    return nullptr;
  };
  if (path == nullptr || path[0] != '/') return answer(PluginLoad::Refused, "not an absolute path");
  // The descriptor pins the file that was checked: the loader reads that one,
  // whatever happens to the name meanwhile.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return answer(PluginLoad::Missing, "no such file");
    // With O_NOFOLLOW, open reports ELOOP when the last path component is a symbolic link.
    return answer(PluginLoad::Refused, errno == ELOOP ? "a symbolic link" : std::strerror(errno));
  }
  struct stat info{};
  std::string problem;
  if (::fstat(fd, &info) != 0)
    problem = std::strerror(errno);
  else if (!S_ISREG(info.st_mode))
    problem = "not a regular file";
  else if (info.st_uid != ::geteuid() && info.st_uid != 0)
    problem = "owned by another user";
  else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    problem = "writable by others";
  if (!problem.empty()) {
    ::close(fd);
    return answer(PluginLoad::Refused, problem);
  }
  // Descriptor 7 becomes "/proc/self/fd/7", which leads to the checked file even if its path was
  // replaced since.
  std::string name = "/proc/self/fd/" + std::to_string(fd);
  // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL keeps
  // the library's symbols from serving libraries loaded later.
  void* library = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    ::close(fd);
    const char* error = ::dlerror();
    return answer(PluginLoad::Failed, error != nullptr ? error : "cannot be loaded");
  }
  {
    std::lock_guard lock(pinnedMutex);
    pinned[library] = fd;
  }
  if (result != nullptr) *result = PluginLoad::Loaded;
  if (why != nullptr) why->clear();
  return library;
}

void* OS_pluginEntry(void* library, const char* name) {
  return library != nullptr && name != nullptr ? ::dlsym(library, name) : nullptr;
}

void OS_unloadPluginLibrary(void* library) {
  if (library == nullptr) return;
  ::dlclose(library);
  // The descriptor is released only after dlclose, so its number stays taken until then.
  std::lock_guard lock(pinnedMutex);
  auto found = pinned.find(library);
  if (found == pinned.end()) return;
  ::close(found->second);
  pinned.erase(found);
}

// Binds without listening and closes again, so nothing stays reserved for the caller. Port 0
// succeeds whenever the system has some port to give.
int32_t EXT_isPortFree(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  int32_t answer = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int error = errno;
    answer = OS_winsockFromErrno(error);
    // Falls back to the plain errno when there is no positive translation, so a failed bind cannot
    // read as 0.
    if (answer <= 0) answer = error;
  }
  ::close(fd);
  return answer;
}
